// Graphs (line plots with axes, painted here) and gauges with a colour ramp.
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstring>

#include "platform/ui/ui_internal.h"

namespace ui {

namespace {
// Picks a tick step of 1, 2, 5 or 10 times a power of ten that cuts the span into about five
// parts. Span 10 gives 10 / 5 = 2, so e = 1, m = 2 and the step is 2; span 0.7 gives e = 0.1, m =
// 1.4 and a step of 0.1.
double Nice(double span) {
  if (span <= 0) return 1;
  double e = std::pow(10.0, std::floor(std::log10(span / 5)));
  double m = span / 5 / e;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * e;
}
// Manual and locked axes use their stored limits; otherwise the finite samples of the plots passed
// in are scanned. The caller chooses the list: paintEvent passes what it draws, GetAxisScalingMode
// the live plots.
void Range(const GraphData &g, const std::vector<Plot> &plots, int axis, double *lo, double *hi) {
  const Axis &a = g.axes[axis];
  if (a.mode == VAL_MANUAL || a.mode == VAL_LOCK) {
    *lo = a.min;
    *hi = a.max;
  } else {
    double mn = INFINITY, mx = -INFINITY;
    for (const Plot &p : plots)
      for (double v : axis == VAL_XAXIS ? p.x : p.y)
        if (std::isfinite(v)) {
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
    // With no finite sample mn is still infinite, so the axis falls back to 0..10.
    if (!std::isfinite(mn)) {
      mn = 0;
      mx = 10;
    }
    // Flat data has no span to scale by: samples that are all 5 get the axis 4..6.
    if (mx - mn < 1e-300) {
      mn -= 1;
      mx += 1;
    }
    *lo = mn;
    *hi = mx;
  }
  // X and Y in paintEvent divide by hi - lo, so an equal or reversed stored pair is replaced: 5, 5
  // becomes 5, 6.
  if (*hi <= *lo) *hi = *lo + 1;
}

class Graph : public QWidget {
 public:
  // Handles rather than a Control pointer: each paint looks the control up again and draws nothing
  // when it is not found.
  int panel, ctrl;
  Graph(QWidget *parent, int p, int c) : QWidget(parent), panel(p), ctrl(c) {}
  void paintEvent(QPaintEvent *) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c || !c->graph) return;
    GraphData &g = *c->graph;
    // Carries out a delayed deletion from DeleteGraphPlot. Several deletions made before this
    // paint are shown by the one copy.
    if (g.redrawPending) {
      g.shown = g.plots;
      g.redrawPending = false;
    }
    const std::vector<Plot> &plots = g.autoRefresh ? g.plots : g.shown;
    QPainter p(this);
    // White, the default textBg, is painted as light grey here; other colours are used as they
    // are.
    p.fillRect(rect(), ColorOf(c->textBg == 0xFFFFFF ? 0xE0E0E0 : c->textBg));
    QFont f = MakeFont(c->font, c->pointSize ? c->pointSize : 11, false, false, false);
    p.setFont(f);
    QFontMetrics fm(f);
    // The left margin fits a typical y tick label and the bottom one a line of x tick labels; an x
    // axis name takes one more line below.
    QRect area = rect().adjusted(fm.horizontalAdvance("-0.0000") + 8, 6, -10, -(fm.height() + 8));
    if (!g.axes[VAL_XAXIS].name.empty()) area.adjust(0, 0, 0, -fm.height());
    // Leaves just the background when there is no room, before any mapping is made with a tiny or
    // negative size.
    if (area.width() < 10 || area.height() < 10) return;
    p.fillRect(area, ColorOf(g.plotBg));
    double x0, x1, y0, y1;
    Range(g, plots, VAL_XAXIS, &x0, &x1);
    Range(g, plots, VAL_LEFT_YAXIS, &y0, &y1);
    auto X = [&](double v) { return area.left() + (v - x0) / (x1 - x0) * area.width(); };
    // Subtracted from the bottom because widget y grows downwards while values grow upwards.
    auto Y = [&](double v) { return area.bottom() - (v - y0) / (y1 - y0) * area.height(); };
    p.setPen(ColorOf(c->textColor));
    double dx = Nice(x1 - x0), dy = Nice(y1 - y0);
    // Starts at the first multiple of dx not below x0: for 3..13 the step is 2, so ceil(1.5) * 2 =
    // 4 and the ticks run 4 to 12. The small allowance keeps a last tick that rounding has pushed
    // just past x1.
    for (double v = std::ceil(x0 / dx) * dx; v <= x1 + dx * 1e-9; v += dx) {
      int px = int(X(v));
      if (g.xGrid) {
        p.setPen(QPen(ColorOf(g.gridColor), 1, Qt::DotLine));
        p.drawLine(px, area.top(), px, area.bottom());
      }
      p.setPen(ColorOf(c->textColor));
      // xOffset changes the printed number only; ticks, grid and plots stay where the raw x values
      // put them.
      QString t = QString::number(v + g.xOffset, 'g', 5);
      p.drawText(QRect(px - 40, area.bottom() + 2, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop, t);
    }
    for (double v = std::ceil(y0 / dy) * dy; v <= y1 + dy * 1e-9; v += dy) {
      int py = int(Y(v));
      if (g.yGrid) {
        p.setPen(QPen(ColorOf(g.gridColor), 1, Qt::DotLine));
        p.drawLine(area.left(), py, area.right(), py);
      }
      p.setPen(ColorOf(c->textColor));
      p.drawText(QRect(0, py - fm.height() / 2, area.left() - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                 QString::number(v, 'g', 5));
    }
    if (!g.axes[VAL_XAXIS].name.empty())
      p.drawText(QRect(area.left(), height() - fm.height() - 2, area.width(), fm.height()), Qt::AlignHCenter, Q(g.axes[VAL_XAXIS].name));
    // Clipping starts after the labels, which lie outside the area, and keeps plots that exceed a
    // manual range from painting over them.
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Plot &pl : plots) {
      int w = pl.style == VAL_FAT_LINE ? 3 : 1;
      Qt::PenStyle ps = pl.lineStyle == VAL_DASH ? Qt::DashLine : pl.lineStyle == VAL_DOT ? Qt::DotLine
                        : pl.lineStyle == VAL_DASH_DOT ? Qt::DashDotLine : Qt::SolidLine;
      QPen pen(ColorOf(pl.color), w, ps);
      p.setPen(pen);
      // Only indexes present in both x and y are drawn.
      size_t n = std::min(pl.x.size(), pl.y.size());
      if (pl.style != VAL_SCATTER && n > 1) {
        QPainterPath path;
        path.moveTo(X(pl.x[0]), Y(pl.y[0]));
        for (size_t i = 1; i < n; ++i) path.lineTo(X(pl.x[i]), Y(pl.y[i]));
        p.drawPath(path);
      }
      bool points = pl.style == VAL_SCATTER || pl.style == VAL_CONNECTED_POINTS;
      if (points && pl.pointStyle != VAL_NO_POINT) {
        // A plain thin pen, so a fat or dashed line style does not carry over to the markers.
        p.setPen(QPen(ColorOf(pl.color), 1));
        // A step of 0 would never end the loop below, so anything under 1 marks every point. With
        // freq 3 and 10 points, indexes 0, 3, 6 and 9 are marked.
        int freq = std::max(1, pl.freq);
        for (size_t i = 0; i < n; i += size_t(freq)) {
          QPointF q(X(pl.x[i]), Y(pl.y[i]));
          if (pl.pointStyle == VAL_SIMPLE_DOT) p.drawPoint(q);
          else p.drawRect(QRectF(q.x() - 2, q.y() - 2, 4, 4));
        }
      }
    }
    // The frame runs along the edge of the clip area, so clipping goes off first to draw its
    // outline whole.
    p.setClipping(false);
    p.setPen(ColorOf(c->frameColor));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
  }
};

// Finds the ramp entries around v by a linear scan, which relies on the ascending order made by
// SetNumericColorRamp. Without a ramp the answer is onColor, with the default green replaced by
// blue.
int RampColor(Control *c, double v) {
  if (c->ramp.empty()) return c->onColor == 0x00FF00 ? 0x0000FF : c->onColor;
  const auto &r = c->ramp;
  if (v <= r.front().dataValue) return r.front().color;
  for (size_t i = 1; i < r.size(); ++i)
    if (v <= r[i].dataValue) {
      // Without interpolation each band takes the colour of its lower entry, up to and including
      // the upper entry's value.
      if (!c->rampInterpolate) return r[i - 1].color;
      // The share of the way from the lower entry to the upper one, applied to red, green and blue
      // apart. Between red 0 at value 0 and red 100 at value 10, v = 2.5 gives t = 0.25 and red
      // 25.
      double t = (v - r[i - 1].dataValue) / std::max(1e-300, r[i].dataValue - r[i - 1].dataValue);
      QColor a = ColorOf(r[i - 1].color), b = ColorOf(r[i].color);
      return RgbOf(QColor(int(a.red() + t * (b.red() - a.red())), int(a.green() + t * (b.green() - a.green())),
                          int(a.blue() + t * (b.blue() - a.blue()))));
    }
  // Above the last entry; a rampHi of 0 counts as not set and the last entry's colour stays.
  return c->rampHi ? c->rampHi : r.back().color;
}

class Gauge : public QWidget {
 public:
  int panel, ctrl;
  Gauge(QWidget *parent, int p, int c) : QWidget(parent), panel(p), ctrl(c) {}
  void paintEvent(QPaintEvent *) override {
    Control *c = GetCtrl(panel, ctrl);
    if (!c) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double v = c->val.IsReal() ? c->val.d : double(c->val.i);
    // Keeps the division below from being by zero when the limits are equal.
    double span = std::max(1e-300, c->maxV - c->minV);
    // Limits only the arc; the colour and the printed number still use the raw v, so a value above
    // the maximum can show rampHi.
    double t = std::clamp((v - c->minV) / span, 0.0, 1.0);
    // Only the upper half of the circle is drawn, so it may be about twice as wide as the widget
    // is high: 200 by 80 gives min(200, 150) = 150.
    int side = std::min(width(), height() * 2 - 10);
    QRectF box((width() - side) / 2.0 + 6, 6, side - 12, side - 12);
    QPen track(QColor(200, 200, 200), std::max(6, side / 10));
    // A flat cap ends the arc exactly at its angle; Qt's default square cap would extend past it.
    track.setCapStyle(Qt::FlatCap);
    p.setPen(track);
    // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise: from 9
    // o'clock over the top to 3 o'clock.
    p.drawArc(box, 180 * 16, -180 * 16);
    QPen fill(ColorOf(RampColor(c, v)), track.widthF());
    fill.setCapStyle(Qt::FlatCap);
    p.setPen(fill);
    // The same start as the track, so the fill covers its first part: t = 0.25 sweeps 45 degrees.
    p.drawArc(box, 180 * 16, int(-180 * 16 * t));
    p.setPen(ColorOf(c->textColor));
    p.setFont(MakeFont(c->font, c->pointSize, c->bold, false, false));
    p.drawText(QRectF(0, box.center().y() - 4, width(), height() - box.center().y() + 4), Qt::AlignHCenter | Qt::AlignTop,
               QString::number(v, 'f', IsIntType(c->dataType) ? 0 : c->precision));
  }
};
}  // namespace

// The panel and its canvas must exist already, since the canvas becomes the widget's Qt parent.
QWidget *MakeGraph(Control *c) { return new Graph(GetPanel(c->panel)->canvas, c->panel, c->id); }
QWidget *MakeGauge(Control *c) { return new Gauge(GetPanel(c->panel)->canvas, c->panel, c->id); }
// Nothing is copied into the widget, as paintEvent reads the model; scheduling a paint is enough.
void SyncGraph(Control *c) {
  if (c->w) c->w->update();
}
void SyncGauge(Control *c) {
  if (c->w) c->w->update();
}

// The result says whether the attribute belongs to this family, and rc whether the value could be
// used. A value of the wrong kind returns true with UIE_WRONG_TYPE and leaves the model unchanged.
bool GraphSetAttr(Control *c, int attr, const UiValue &v, int *rc) {
  long long n = 0;
  double d = 0;
  std::string s;
  bool isInt = InInt(v, &n), isNum = InDouble(v, &d), isText = InText(v, &s);
  *rc = 0;
  // Gauges are answered before c->graph is dereferenced below; a control that gets past this
  // branch must have its GraphData.
  if (FamilyOf(c->style) == F_GAUGE) {
    if (attr == ATTR_COLOR_RAMP_INTERPOLATE) {
      if (!isInt) *rc = UIE_WRONG_TYPE;
      else c->rampInterpolate = n;
      RepaintCtrl(c);
      return true;
    }
    // Stored in onColor, which RampColor uses only while the ramp is empty.
    if (attr == ATTR_FILL_COLOR) {
      if (!isInt) *rc = UIE_WRONG_TYPE;
      else c->onColor = int(n);
      RepaintCtrl(c);
      return true;
    }
    return false;
  }
  GraphData &g = *c->graph;
  switch (attr) {
    case ATTR_XAXIS_OFFSET: if (!isNum) *rc = UIE_WRONG_TYPE; else g.xOffset = d; break;
    case ATTR_REFRESH_GRAPH:
      if (!isInt) *rc = UIE_WRONG_TYPE;
      else {
        // Taking the snapshot on either change means that switching auto-refresh off freezes the
        // picture at the current plots.
        g.autoRefresh = n;
        g.shown = g.plots;
        g.redrawPending = false;
      }
      break;
    case ATTR_PLOT_BGCOLOR: if (!isInt) *rc = UIE_WRONG_TYPE; else g.plotBg = int(n); break;
    case ATTR_GRID_COLOR: if (!isInt) *rc = UIE_WRONG_TYPE; else g.gridColor = int(n); break;
    case ATTR_XGRID_VISIBLE: if (!isInt) *rc = UIE_WRONG_TYPE; else g.xGrid = n; break;
    case ATTR_YGRID_VISIBLE: if (!isInt) *rc = UIE_WRONG_TYPE; else g.yGrid = n; break;
    case ATTR_XNAME: if (!isText) *rc = UIE_WRONG_TYPE; else g.axes[VAL_XAXIS].name = s; break;
    case ATTR_YNAME: if (!isText) *rc = UIE_WRONG_TYPE; else g.axes[VAL_LEFT_YAXIS].name = s; break;
    // Leaves before the repaint with rc still 0, so the caller can tell that the attribute was not
    // taken.
    default: return false;
  }
  RepaintCtrl(c);
  return true;
}
// Mirrors GraphSetAttr, but rc is written only when the attribute is taken.
bool GraphGetAttr(Control *c, int attr, UiOut out, int *rc) {
  if (FamilyOf(c->style) == F_GAUGE) {
    if (attr == ATTR_COLOR_RAMP_INTERPOLATE) { *rc = WriteInt(out, c->rampInterpolate); return true; }
    if (attr == ATTR_FILL_COLOR) { *rc = WriteInt(out, c->onColor); return true; }
    return false;
  }
  GraphData &g = *c->graph;
  switch (attr) {
    case ATTR_XAXIS_OFFSET: *rc = WriteDouble(out, g.xOffset); return true;
    case ATTR_REFRESH_GRAPH: *rc = WriteInt(out, g.autoRefresh); return true;
    case ATTR_PLOT_BGCOLOR: *rc = WriteInt(out, g.plotBg); return true;
    case ATTR_GRID_COLOR: *rc = WriteInt(out, g.gridColor); return true;
    case ATTR_XGRID_VISIBLE: *rc = WriteInt(out, g.xGrid); return true;
    case ATTR_YGRID_VISIBLE: *rc = WriteInt(out, g.yGrid); return true;
    case ATTR_XNAME: *rc = WriteText(out, g.axes[VAL_XAXIS].name); return true;
    case ATTR_YNAME: *rc = WriteText(out, g.axes[VAL_LEFT_YAXIS].name); return true;
    // Counts the live plots, which can differ from those on the screen while auto-refresh is off.
    case ATTR_NUM_PLOTS: *rc = WriteInt(out, int(g.plots.size())); return true;
  }
  return false;
}

}  // namespace ui

using namespace ui;

namespace {
// Lookup shared by the graph functions below. err must not be null, because a control of another
// family is reported through it.
Control *GraphCtrl(int panel, int control, int *err) {
  Control *c = GetCtrl(panel, control, err);
  if (c && FamilyOf(c->style) != F_GRAPH) {
    *err = UIE_NOT_SUPPORTED;
    return nullptr;
  }
  return c;
}
// Widens n elements of the given type to double. The type is checked per element, so with n = 0
// any type passes and a is never read; on false, out holds no usable data.
bool ReadArray(const void *a, int type, int n, std::vector<double> *out) {
  out->resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    double v = 0;
    switch (type) {
      case VAL_DOUBLE: v = static_cast<const double *>(a)[i]; break;
      case VAL_FLOAT: v = static_cast<const float *>(a)[i]; break;
      case VAL_INTEGER: v = static_cast<const int *>(a)[i]; break;
      case VAL_UNSIGNED_INTEGER: v = static_cast<const unsigned *>(a)[i]; break;
      case VAL_SHORT_INTEGER: v = static_cast<const short *>(a)[i]; break;
      case VAL_UNSIGNED_SHORT_INTEGER: v = static_cast<const unsigned short *>(a)[i]; break;
      // Signed is spelled out because the sign of plain char depends on the platform.
      case VAL_CHAR: v = static_cast<const signed char *>(a)[i]; break;
      case VAL_UNSIGNED_CHAR: v = static_cast<const unsigned char *>(a)[i]; break;
      // Integers beyond 2^53 may be rounded, as a double cannot hold them all.
      case VAL_INT64: v = double(static_cast<const long long *>(a)[i]); break;
      default: return false;
    }
    (*out)[size_t(i)] = v;
  }
  return true;
}
}  // namespace

// Copies the samples, so the caller's arrays are free after the call. Returns the new plot's
// handle, or an error code with the graph unchanged.
int PlotXY(int panel, int control, const void *x, const void *y, int n, int xt, int yt, int style, int pointStyle,
           int lineStyle, int freq, int color) {
  int err = 0;
  Control *c = GraphCtrl(panel, control, &err);
  if (!c) return err;
  if (n < 0 || (n > 0 && (!x || !y))) return UIE_INVALID_VALUE;
  Plot p;
  if (!ReadArray(x, xt, n, &p.x) || !ReadArray(y, yt, n, &p.y)) return UIE_WRONG_TYPE;
  p.style = style;
  p.pointStyle = pointStyle;
  p.lineStyle = lineStyle;
  p.freq = freq;
  p.color = color;
  // Handles only count up, so a deleted plot's handle is not given out again.
  p.handle = c->graph->nextPlot++;
  // without auto-refresh a new plot is still drawn at once, over what is shown
  if (!c->graph->autoRefresh) c->graph->shown.push_back(p);
  // The move comes last because it empties p: the copy for shown must be made before it, and the
  // handle is then read from the stored plot.
  c->graph->plots.push_back(std::move(p));
  RepaintCtrl(c);
  return c->graph->plots.back().handle;
}
// Uses the indexes 0..n-1 as x. A negative n makes an empty x and is passed on for PlotXY to
// reject.
int PlotY(int panel, int control, const void *y, int n, int yt, int style, int pointStyle, int lineStyle, int freq,
          int color) {
  std::vector<double> x(size_t(std::max(0, n)));
  for (int i = 0; i < n; ++i) x[size_t(i)] = i;
  return PlotXY(panel, control, x.data(), y, n, VAL_DOUBLE, yt, style, pointStyle, lineStyle, freq, color);
}
int DeleteGraphPlot(int panel, int control, int handle, int refresh) {
  int err = 0;
  Control *c = GraphCtrl(panel, control, &err);
  if (!c) return err;
  auto &v = c->graph->plots;
  // Clearing succeeds even when there are no plots, while an unknown single handle is an error.
  if (handle == VAL_ALL_PLOTS) v.clear();
  else {
    auto it = std::find_if(v.begin(), v.end(), [handle](const Plot &p) { return p.handle == handle; });
    if (it == v.end()) return UIE_INVALID_VALUE;
    v.erase(it);
  }
  // without auto-refresh a deletion shows when the graph is next drawn afresh:
  // at once, at the next drawing (delayed), or at RefreshGraph (no draw)
  if (refresh == VAL_IMMEDIATE_DRAW) {
    c->graph->shown = v;
    c->graph->redrawPending = false;
    // repaint() draws before returning, where update() would wait for the event loop.
    if (c->w) c->w->repaint();
  } else if (refresh == VAL_DELAYED_DRAW) {
    c->graph->redrawPending = true;
    RepaintCtrl(c);
  }
  return 0;
}
int SetAxisScalingMode(int panel, int control, int axis, int mode, double min, double max) {
  int err = 0;
  Control *c = GraphCtrl(panel, control, &err);
  if (!c) return err;
  // Also guards the index into the three-element axes array.
  if (axis < VAL_XAXIS || axis > VAL_RIGHT_YAXIS) return UIE_INVALID_VALUE;
  // Written as a negation so that NaN limits are refused along with equal and reversed ones.
  if (mode == VAL_MANUAL && !(max > min)) return UIE_INVALID_VALUE;
  Axis &a = c->graph->axes[axis];
  a.mode = mode;
  // Other modes leave the stored limits as they were.
  if (mode == VAL_MANUAL) {
    a.min = min;
    a.max = max;
  }
  RepaintCtrl(c);
  return 0;
}
// Reports the range in effect, computed from the live plots for an autoscaled axis. Output
// pointers may be null.
int GetAxisScalingMode(int panel, int control, int axis, int *mode, double *min, double *max) {
  int err = 0;
  Control *c = GraphCtrl(panel, control, &err);
  if (!c) return err;
  if (axis < VAL_XAXIS || axis > VAL_RIGHT_YAXIS) return UIE_INVALID_VALUE;
  double lo, hi;
  Range(*c->graph, c->graph->plots, axis, &lo, &hi);
  if (mode) *mode = c->graph->axes[axis].mode;
  if (min) *min = lo;
  if (max) *max = hi;
  return 0;
}
int RefreshGraph(int panel, int control) {
  int err = 0;
  Control *c = GraphCtrl(panel, control, &err);
  if (!c) return err;
  // Brings the snapshot up to date, including deletions made without a draw, and so settles any
  // pending delayed one.
  c->graph->shown = c->graph->plots;
  c->graph->redrawPending = false;
  if (c->w) c->w->update();
  return 0;
}
// x and y need room for the whole plot; a first call with both null gives the count in n.
int GetPlotData(int panel, int control, int handle, int *n, double *x, double *y) {
  int err = 0;
  Control *c = GraphCtrl(panel, control, &err);
  if (!c) return err;
  for (const Plot &p : c->graph->plots)
    if (p.handle == handle) {
      if (n) *n = int(p.x.size());
      if (x) std::copy(p.x.begin(), p.x.end(), x);
      if (y) std::copy(p.y.begin(), p.y.end(), y);
      return 0;
    }
  return UIE_INVALID_VALUE;
}
int SetNumericColorRamp(int panel, int control, const ColorMapEntry *e, int hi, int count) {
  int err = 0;
  // GetCtrl rather than GraphCtrl, which would refuse a gauge.
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  // A null e is accepted with count 0, which empties the ramp and returns the gauge to its fill
  // colour.
  if (count < 0 || (count && !e)) return UIE_INVALID_VALUE;
  c->ramp.assign(e, e + count);
  // Entries may come in any order, but RampColor needs them ascending.
  std::sort(c->ramp.begin(), c->ramp.end(), [](const ColorMapEntry &a, const ColorMapEntry &b) { return a.dataValue < b.dataValue; });
  c->rampHi = hi;
  RepaintCtrl(c);
  return 0;
}
