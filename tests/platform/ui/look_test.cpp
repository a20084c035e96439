// What a person sees: the pixels the panels are drawn with and the sizes of
// their windows, not only the values the model keeps. With QRX_UI_SHOTS set to
// a folder the tests leave their pictures there to be looked at.
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "looks.h"
#include "platform/ui/ui_qt.h"
#include "qrx_consts.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

int Gray(QRgb c) { return qGray(c); }
// The darkest pixel in a rectangle of an image.
int Darkest(const QImage &img, QRect r) {
  int m = 255;
  r &= img.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) m = std::min(m, Gray(img.pixel(x, y)));
  return m;
}
QRect Inner(int panel, int control) {
  QWidget *w = UiCtrlWidget(panel, control);
  return w ? w->geometry().adjusted(5, 5, -5, -5) : QRect();
}
void Keep(const QImage &img, const char *name) {
  if (const char *dir = std::getenv("QRX_UI_SHOTS")) img.save(QString::fromLocal8Bit(dir) + "/" + name);
}
QImage Shot(int panel) {
  UiTestPump(30);
  return UiPanelWidget(panel)->grab().toImage();
}
std::string TempPng(const char *tag) { return TestScratchDir() + "/look_" + tag + ".png"; }

TEST(Looks, DimmedTextIsGreyedInTheRenderedPanel) {
  std::string png = TempPng("dimmed");
  ASSERT_EQ(RunUirender("looks.uir", "LOOK", png), 0);
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  Keep(img, "dimmed_and_enabled.png");
  std::remove(png.c_str());
  // the same controls loaded here tell where the renderer put them
  int p = LoadPanel(0, Path("looks.uir").c_str(), LOOK);
  ASSERT_GT(p, 0) << GetUILastErrorText();
  struct Pair { int on, off; const char *what; } pairs[] = {
      {LOOK_ON, LOOK_OFF, "button"}, {LOOK_MSGON, LOOK_MSGOFF, "text message"}, {LOOK_CON, LOOK_COFF, "coloured button"}};
  int back = Gray(img.pixel(295, 125));  // the panel around the controls
  for (auto &c : pairs) {
    int on = Darkest(img, Inner(p, c.on)), off = Darkest(img, Inner(p, c.off));
    EXPECT_LT(on, 70) << c.what << ": enabled text is dark";
    EXPECT_GT(off, on + 40) << c.what << ": dimmed text is greyed, not drawn like the enabled one";
    EXPECT_LT(off, back - 30) << c.what << ": dimmed text is still readable";
  }
  // dimming at run time greys the text too, and undimming brings it back
  DisplayPanel(p);
  SetCtrlAttribute(p, LOOK_ON, ATTR_DIMMED, 1);
  SetCtrlAttribute(p, LOOK_OFF, ATTR_DIMMED, 0);
  QImage now = Shot(p);
  EXPECT_GT(Darkest(now, Inner(p, LOOK_ON)), 110);
  EXPECT_LT(Darkest(now, Inner(p, LOOK_OFF)), 70);
  DiscardPanel(p);
}

// Rows of a rectangle that hold dark (text) pixels.
int InkHeight(const QImage &img, QRect r) {
  r &= img.rect();
  int top = -1, bottom = -1;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (Gray(img.pixel(x, y)) < 90) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
  return top < 0 ? 0 : bottom - top + 1;
}

// A button coloured at run time (a measure button turning into its stop
// state) keeps the size and weight of its text.
TEST(Looks, ColouringAButtonKeepsItsFont) {
  int p = LoadPanel(0, Path("looks.uir").c_str(), BTN);
  ASSERT_GT(p, 0) << GetUILastErrorText();
  DisplayPanel(p);
  for (int c : {BTN_BOLD, BTN_SIZED}) {
    const int plain = InkHeight(Shot(p), Inner(p, c));
    SetCtrlAttribute(p, c, ATTR_CMD_BUTTON_COLOR, 0xC0E0FF);
    SetCtrlAttribute(p, c, ATTR_LABEL_TEXT, "ПУСК");
    const int coloured = InkHeight(Shot(p), Inner(p, c));
    EXPECT_GT(plain, 6) << c;
    EXPECT_NEAR(coloured, plain, 1) << c;
  }
  DiscardPanel(p);
}

TEST(Looks, StatusLineOfTheMainWindowIsAsWideAsItsFileSays) {
  int mp = LoadPanel(0, "QRX.uir", kQrxMP);
  ASSERT_GT(mp, 0) << GetUILastErrorText();
  const char *text = "Проверка целостности цепей: X1:1 - X2:15, сопротивление 0.12 Ом, норма";
  ASSERT_EQ(SetCtrlVal(mp, kQrxMP_MSG, text), 0);
  int width = 0;
  GetCtrlAttribute(mp, kQrxMP_MSG, ATTR_WIDTH, &width);
  EXPECT_EQ(width, 900);
  QWidget *w = UiCtrlWidget(mp, kQrxMP_MSG);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->geometry(), QRect(0, 580, 900, 20));
  DisplayPanel(mp);
  QImage img = Shot(mp);
  Keep(img, "main_window.png");
  // the text is drawn along the line, far beyond its first letters (the
  // picture holds the menu bar above the controls)
  int menu = 0;
  GetPanelAttribute(mp, ATTR_MENU_HEIGHT, &menu);
  EXPECT_LT(Darkest(img, QRect(250, 580 + menu, 150, 20)), 80);
  EXPECT_EQ(UiTestShownText(mp, kQrxMP_MSG), text);
  DiscardPanel(mp);
}

int CVICALLBACK msgp_ESC_standin(int, int, int, void *, int, int) { return 0; }

TEST(Looks, OneLineWaitPanelIsOneLineHigh) {
  UiRegisterCtrlCallback("msgp_ESC", msgp_ESC_standin);
  int p = LoadPanel(0, "QRX.uir", kQrxMSGP);
  ASSERT_GT(p, 0) << GetUILastErrorText();
  // as the wait panel is shown: the message sizes itself to one line of text,
  // at least 400 wide, and the panel takes its size with a small margin
  int msg = kQrxMSGP_MSG;
  SetCtrlAttribute(p, msg, ATTR_TEXT_POINT_SIZE, 12);
  SetCtrlAttribute(p, msg, ATTR_SIZE_TO_TEXT, 1);
  SetCtrlVal(p, msg, "Поиск файлов...");
  int h = 0, w = 0;
  GetCtrlAttribute(p, msg, ATTR_HEIGHT, &h);
  GetCtrlAttribute(p, msg, ATTR_WIDTH, &w);
  SetCtrlAttribute(p, msg, ATTR_SIZE_TO_TEXT, 0);
  EXPECT_GT(h, 8);
  EXPECT_LT(h, 24);
  if (w < 400) SetCtrlAttribute(p, msg, ATTR_WIDTH, 400);
  SetPanelAttribute(p, ATTR_HEIGHT, h + 8);
  SetPanelAttribute(p, ATTR_WIDTH, 412);
  DisplayPanel(p);
  QImage img = Shot(p);
  Keep(img, "wait_panel.png");
  int ph = 0, pw = 0;
  GetPanelAttribute(p, ATTR_HEIGHT, &ph);
  GetPanelAttribute(p, ATTR_WIDTH, &pw);
  EXPECT_EQ(ph, h + 8);
  EXPECT_EQ(pw, 412);
  EXPECT_EQ(img.size(), QSize(412, h + 8));
  EXPECT_LT(Darkest(img, QRect(6, 0, 100, h + 8)), 80);  // the text shows
  DiscardPanel(p);
}

TEST(Looks, RawAttributes606And610BringAChildPanelForward) {
  int parent = NewPanel(0, "", 100, 100, 200, 300);
  int a = NewPanel(parent, "", 10, 10, 100, 100), b = NewPanel(parent, "", 50, 50, 100, 100);
  SetPanelAttribute(a, ATTR_BACKCOLOR, 0xFF0000);
  SetPanelAttribute(b, ATTR_BACKCOLOR, 0x0000FF);
  DisplayPanel(parent);
  DisplayPanel(a);
  DisplayPanel(b);
  EXPECT_EQ(Shot(parent).pixel(80, 80) & 0xFFFFFF, 0x0000FFu);  // the later one in front
  int par = -1;
  GetPanelAttribute(a, 606, &par);
  EXPECT_EQ(par, parent);
  GetPanelAttribute(parent, 606, &par);
  EXPECT_EQ(par, 0);
  EXPECT_EQ(SetPanelAttribute(a, 606, 0), UIE_INVALID_ATTRIBUTE);  // the parent is only read
  // the live plot's rule: a panel that has a parent is brought to z-plane 0
  ASSERT_EQ(SetPanelAttribute(a, 610, 0), 0);
  EXPECT_EQ(Shot(parent).pixel(80, 80) & 0xFFFFFF, 0xFF0000u);
  int za = -1, zb = -1;
  GetPanelAttribute(a, ATTR_ZPLANE_POSITION, &za);
  GetPanelAttribute(b, ATTR_ZPLANE_POSITION, &zb);
  EXPECT_EQ(za, 0);
  EXPECT_EQ(zb, 1);
  SetPanelAttribute(a, ATTR_ZPLANE_POSITION, 1);  // behind again
  EXPECT_EQ(Shot(parent).pixel(80, 80) & 0xFFFFFF, 0x0000FFu);
  DiscardPanel(parent);
}

// Rows of a column of the graph that show the plot's green, and how many
// pixels thick the line is there (its green summed, partly covered rows too).
std::vector<int> GreenRows(const QImage &img, int x, double *thickness = nullptr) {
  std::vector<int> rows;
  double sum = 0;
  for (int y = 0; y < img.height(); ++y) {
    QRgb c = img.pixel(x, y);
    if (qGreen(c) > 40 && qRed(c) < 40 && qBlue(c) < 40) {
      rows.push_back(y);
      sum += qGreen(c) / 128.0;
    }
  }
  if (thickness) *thickness = sum;
  return rows;
}

TEST(Looks, LivePlotWithoutAutoRefreshShowsEachNewReadingOnly) {
  int p = NewPanel(0, "", 50, 50, 240, 340);
  int g = NewCtrl(p, CTRL_GRAPH, "", 10, 10);
  SetCtrlAttribute(p, g, ATTR_WIDTH, 320);
  SetCtrlAttribute(p, g, ATTR_HEIGHT, 220);
  DisplayPanel(p);
  // the plot's start: all plots gone, auto-refresh (raw 1147) off
  DeleteGraphPlot(p, g, -1, VAL_IMMEDIATE_DRAW);
  SetCtrlAttribute(p, g, 1147, 0);
  double t[2] = {0, 10};
  auto reading = [&](double v) {
    double y[2] = {v, v};
    DeleteGraphPlot(p, g, -1, VAL_DELAYED_DRAW);
    SetAxisScalingMode(p, g, VAL_LEFT_YAXIS, VAL_MANUAL, 0, 10);
    return PlotXY(p, g, t, y, 2, VAL_DOUBLE, VAL_DOUBLE, 5, 2, VAL_SOLID, 1, 0x008000);
  };
  ASSERT_GT(reading(8), 0);
  UiTestPump(30);
  QImage first = UiCtrlWidget(p, g)->grab().toImage();
  int x = first.width() / 2;
  double thick = 0;
  std::vector<int> rows = GreenRows(first, x, &thick);
  ASSERT_FALSE(rows.empty()) << "the first reading shows";
  EXPECT_LT(rows.back(), first.height() / 2);
  EXPECT_GT(thick, 2.5) << "plot style 5 is the fat line";
  ASSERT_GT(reading(2), 0);
  UiTestPump(30);
  QImage second = UiCtrlWidget(p, g)->grab().toImage();
  Keep(second, "live_plot.png");
  rows = GreenRows(second, x);
  ASSERT_FALSE(rows.empty()) << "the new reading shows";
  EXPECT_GT(rows.front(), second.height() / 2) << "and the old one is gone";
  DiscardPanel(p);
}

TEST(Handles, RunningOutOfPanelsSaysSo) {
  std::vector<int> made;
  for (;;) {
    int h = NewPanel(0, "", 0, 0, 10, 10);
    if (h < 0) {
      EXPECT_EQ(h, UIE_TOO_MANY_PANELS);
      break;
    }
    made.push_back(h);
  }
  ASSERT_GT(made.size(), 1000u);
  DiscardPanel(made.back());
  made.pop_back();
  // the panel takes the last handle, its tab pages find none
  EXPECT_EQ(LoadPanel(0, Path("looks.uir").c_str(), STEP), UIE_TOO_MANY_PANELS);
  EXPECT_NE(std::string(GetUILastErrorText()).find("STEP_P1"), std::string::npos) << GetUILastErrorText();
  int again = NewPanel(0, "", 0, 0, 10, 10);  // nothing was left half-built
  EXPECT_GT(again, 0);
  made.push_back(again);
  for (int h : made) DiscardPanel(h);
  UiTestPump(0);
}

TEST(Handles, TwoCopiesOfEveryStepPanelWithTheirPagesFit) {
  std::vector<int> copies;
  for (int i = 0; i < 57 * 2; ++i) {
    int h = LoadPanel(0, Path("looks.uir").c_str(), STEP);
    ASSERT_GT(h, 0) << i << ": " << GetUILastErrorText();
    copies.push_back(h);
  }
  int pages = 0, last = 0;
  GetNumTabPages(copies.back(), STEP_TAB, &pages);
  GetPanelHandleFromTabPage(copies.back(), STEP_TAB, pages - 1, &last);
  EXPECT_GT(last, 255);       // more than the old budget of handles
  EXPECT_LT(copies.front(), 256);  // the first panels keep small handles
  for (int h : copies) DiscardPanel(h);
}

TEST(QtDialogs, FileSelectionSpeaksRussian) {
  UiSetPopupHook({});
  UiEnsureApplication();
  QStringList buttons;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget *d = QApplication::activeModalWidget();
    if (!d) return;
    for (QPushButton *b : d->findChildren<QPushButton *>())
      if (b->isVisible()) buttons << b->text().remove('&');
    poll.stop();
    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
  });
  poll.start(20);
  char path[512] = "x";
  int rc = FileSelectPopup("/tmp", "*.txt", "", "Сохранить протокол", VAL_SAVE_BUTTON, 0, 0, 1, 1, path);
  EXPECT_EQ(rc, VAL_NO_FILE_SELECTED);
  EXPECT_TRUE(buttons.contains(UiToQString("Отмена"))) << buttons.join(", ").toStdString();
  EXPECT_TRUE(buttons.contains(UiToQString("Сохранить"))) << buttons.join(", ").toStdString();
  EXPECT_FALSE(buttons.contains("Cancel"));
}

}  // namespace

namespace {

// An indicator floating over the active panel (ATTR_ACTIVATE_WHEN_CLICKED_ON
// 0) asks the window system for no focus at all, shown or clicked, so that
// it never takes the focus from the panel the person works in (offscreen,
// where every window shown is activated, only the request can be seen; the
// desk's hold counts what a window manager does with it).
TEST_F(PanelTest, AnIndicatorPanelAsksForNoFocus) {
  const int small = LoadPanel(0, Path("uitest.uir").c_str(), SMALL);
  QWidget *w = UiPanelWidget(small);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  SetPanelAttribute(small, ATTR_ACTIVATE_WHEN_CLICKED_ON, 0);
  int takes = -1;
  GetPanelAttribute(small, ATTR_ACTIVATE_WHEN_CLICKED_ON, &takes);
  EXPECT_EQ(takes, 0);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  DisplayPanel(small);
  EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(w->isVisible());
  DiscardPanel(small);
}


// What the program gives up outside any event (its start-up, its own loop)
// is deleted by the next pass of events, where Qt, waiting for an event
// loop the program never runs, would keep it (and look it over again at
// every pass); given up inside a callback it stays until the callback has
// returned, since the widget whose event called it may still be in use.
int g_doomed = 0;
QPointer<QWidget> g_doomedWidget;
bool g_aliveInside = false;
int CVICALLBACK discard_Cb(int panel, int, int event, void *, int, int) {
  if (event != EVENT_COMMIT) return 0;
  DiscardCtrl(panel, g_doomed);
  ProcessSystemEvents();
  g_aliveInside = !g_doomedWidget.isNull();
  return 0;
}

TEST_F(PanelTest, WhatIsGivenUpOutsideAnEventIsDeletedByTheNextPass) {
  int led = NewCtrl(main, CTRL_SQUARE_LED, "", 5, 5);
  QPointer<QWidget> w = UiCtrlWidget(main, led);
  ASSERT_FALSE(w.isNull());
  DiscardCtrl(main, led);
  ProcessSystemEvents();
  EXPECT_TRUE(w.isNull());

  g_doomed = NewCtrl(main, CTRL_SQUARE_LED, "", 5, 30);
  g_doomedWidget = UiCtrlWidget(main, g_doomed);
  const int button = NewCtrl(main, CTRL_SQUARE_COMMAND_BUTTON, "Убрать", 40, 5);
  InstallCtrlCallback(main, button, discard_Cb, nullptr);
  UiTestClick(main, button);
  EXPECT_TRUE(g_aliveInside);
  ProcessSystemEvents();
  EXPECT_TRUE(g_doomedWidget.isNull());
  DiscardCtrl(main, button);
}

}  // namespace
