// Window looks that the window system may or may not honour: a constant
// opacity and a shaped window (a polygon or an ellipse).
#include <QPolygon>
#include <QRegion>
#include <QWidget>

#include "platform/ui/ui.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/ui_test.h"

// Qt applies opacity to top-level windows, so window() finds the one that holds the panel: setting
// it on an embedded panel fades the whole surrounding window. Out-of-range values are clamped, so
// 1.7 acts as 1.0.
int SetPanelWindowOpacity(int panel, double opacity) {
  QWidget *w = UiPanelWidget(panel);
  if (!w) return UIE_INVALID_PANEL;
  if (opacity < 0.0) opacity = 0.0;
  if (opacity > 1.0) opacity = 1.0;
  w->window()->setWindowOpacity(opacity);
  return 0;
}

int SetPanelWindowShape(int panel, const Point *points, int count) {
  QWidget *w = UiPanelWidget(panel);
  if (!w) return UIE_INVALID_PANEL;
  // Zero points or a null list removes the shape and counts as success; the minimum of three must
  // therefore be tested after this.
  if (count <= 0 || !points) {
    w->clearMask();
    return 0;
  }
  if (count < 3) return UIE_INVALID_VALUE;
  QPolygon polygon;
  for (int i = 0; i < count; ++i) polygon << QPoint(points[i].x, points[i].y);
  // Winding fill keeps the middle of a self-crossing outline, such as a five-pointed star, inside
  // the window; odd-even filling would leave a hole.
  w->setMask(QRegion(polygon, Qt::WindingFill));
  return 0;
}

int SetPanelWindowEllipse(int panel, Rect r) {
  QWidget *w = UiPanelWidget(panel);
  if (!w) return UIE_INVALID_PANEL;
  if (r.width <= 0 || r.height <= 0) return UIE_INVALID_VALUE;
  w->setMask(QRegion(r.left, r.top, r.width, r.height, QRegion::Ellipse));
  return 0;
}

int GetPanelWindowShape(int panel, Rect *bounds) {
  QWidget *w = UiPanelWidget(panel);
  if (!w) return UIE_INVALID_PANEL;
  QRect b = w->mask().boundingRect();
  // MakeRect takes top, left, height, width, unlike QRegion's order of left, top, width, height.
  if (bounds) *bounds = MakeRect(b.top(), b.left(), b.height(), b.width());
  return w->mask().isEmpty() ? 0 : 1;
}

int UiTestCtrlScreenRect(int panel, int control, Rect *drawn) {
  QWidget *w = UiCtrlWidget(panel, control);
  if (!w) return UIE_INVALID_CONTROL;
  // Mapping the widget's own origin gives screen coordinates, whereas geometry() in UiTestCtrlRect
  // is relative to the parent widget.
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  if (drawn) *drawn = MakeRect(at.y(), at.x(), w->height(), w->width());
  return 0;
}

int UiTestCtrlRect(int panel, int control, Rect *drawn) {
  QWidget *w = UiCtrlWidget(panel, control);
  if (!w) return UIE_INVALID_CONTROL;
  QRect g = w->geometry();
  if (drawn) *drawn = MakeRect(g.top(), g.left(), g.height(), g.width());
  return 0;
}

