// The program among the other windows of a desktop: its main window and the
// panels stacked above it, the focus it takes only while it holds it, the
// pump's sleep between events, delayed calls, and the termination signals
// that reach the program through its event loop.
#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QWindow>
#include <cerrno>
#include <cmath>

#include <xcb/xcb.h>

#include "platform/sys/systime.h"
#include "platform/ui/ui_internal.h"

namespace ui {

namespace {

int g_mainPanel = 0;
// Set once one of the program's windows had the focus; until then (the
// program was just started) its first windows may take it.
bool g_hadFocus = false;
bool g_focusWatched = false;

void WatchFocus() {
  if (g_focusWatched || !qApp) return;
  g_focusWatched = true;
  if (QGuiApplication::focusWindow()) g_hadFocus = true;
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow *w) {
    if (w) g_hadFocus = true;
  });
}

// WM_TRANSIENT_FOR on the X11 window. Qt writes it itself only for tool
// windows and dialogs; a panel of the ordinary kind gets it here.
void SetTransientFor(QWindow *w, QWindow *parent) {
  auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t *c = x11 ? x11->connection() : nullptr;
  if (!c || !w) return;
  const xcb_window_t win = static_cast<xcb_window_t>(w->winId());
  const xcb_window_t owner = parent ? static_cast<xcb_window_t>(parent->winId()) : 0;
  if (owner)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
  else
    xcb_delete_property(c, win, XCB_ATOM_WM_TRANSIENT_FOR);
  xcb_flush(c);
}

Panel *MainWindowPanel() {
  Panel *m = g_mainPanel ? GetPanel(g_mainPanel) : nullptr;
  return m && !m->parent && m->win ? m : nullptr;
}

}  // namespace

bool ProgramHoldsFocus() {
  EnsureApp();
  // Without a window system there is no other application.
  static const bool alone = QGuiApplication::platformName() == "offscreen";
  if (alone) return true;
  WatchFocus();
  return QGuiApplication::focusWindow() != nullptr || !g_hadFocus;
}

void BeforeShowingWindow(Panel *p) {
  if (!p || p->parent || !p->win) return;
  WatchFocus();
  // Shown while the person works in another application, a window comes up
  // without the focus (the window manager leaves the focus where it is).
  p->win->setAttribute(Qt::WA_ShowWithoutActivating, !ProgramHoldsFocus() || !TakesFocus(p));
  Panel *m = MainWindowPanel();
  if (!m || m == p) return;
  // Over the main window while it is up: a window manager keeps a transient
  // window above the window it belongs to.
  QWindow *mainWindow = m->win->isVisible() ? m->win->windowHandle() : nullptr;
  if (!p->win->windowHandle()) p->win->winId();
  if (QWindow *w = p->win->windowHandle())
    if (w->transientParent() != mainWindow) w->setTransientParent(mainWindow);
}

void AfterShowingWindow(Panel *p) {
  if (!p || p->parent || !p->win) return;
  // Qt's own show clears the hint of an ordinary window; the window manager
  // reads it as it maps the window, which it does after this request.
  Panel *m = MainWindowPanel();
  if (m && m != p)
    if (QWindow *w = p->win->windowHandle()) SetTransientFor(w, w->transientParent());
  KeepFrameOnScreen(p);
}

void KeepFrameOnScreen(Panel *p) {
  if (!p || p->parent || !p->win || !p->titleBar) return;
  // Without a window system no window manager frames it.
  if (QGuiApplication::platformName() == "offscreen") return;
  QWidget *w = p->win;
  QPointer<QWidget> guard(w);
  // The frame is known once the window manager has framed the window: its
  // title bar must lie on the screen, or the window cannot be moved by it.
  auto check = [guard]() {
    if (!guard || !guard->isVisible()) return;
    QScreen *s = guard->screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QRect frame = guard->frameGeometry();
    if (frame.top() >= area.top() && frame.left() >= area.left()) return;
    const int dy = frame.top() < area.top() ? area.top() - frame.top() : 0;
    const int dx = frame.left() < area.left() ? area.left() - frame.left() : 0;
    guard->move(guard->pos() + QPoint(dx, dy));
  };
  for (int ms : {0, 150, 600}) QTimer::singleShot(ms, w, check);
}

QWidget *MainWindowWidget() {
  Panel *m = MainWindowPanel();
  return m && m->win->isVisible() ? m->win.data() : nullptr;
}

}  // namespace ui

using namespace ui;

int UiSetMainPanel(int panel) {
  if (panel && !GetPanel(panel)) return UIE_INVALID_PANEL;
  g_mainPanel = panel;
  return 0;
}

int UiProgramHasFocus(void) { return ProgramHoldsFocus() ? 1 : 0; }

// ---------------------------------------------------------------- waits and delayed calls

namespace {
// Set by a wake from another thread, taken by the wait it ends (or the next).
std::atomic<bool> g_woken{false};
}  // namespace

namespace {

// The waits below; onClock: on a thread timed by a clock of its own a wait
// nobody ended passes its seconds there.
int WaitForEvents(double seconds, bool onClock) {
  EnsureApp();
  // Another thread has no events of the window system to wait for.
  if (QThread::currentThread() != qApp->thread()) {
    if (seconds > 0.0) QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
    return 0;
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // A wake that came before (its own may have gone with the events just
  // processed) ends the wait at once.
  if (g_woken.exchange(false)) return 1;
  if (seconds <= 0.0) return 0;
  // The dispatcher sleeps until something comes: an event of the window
  // system, a timer (this one at the latest), a call posted from a thread.
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(std::max(1, int(std::lround(seconds * 1000.0))));
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents();
  if (g_woken.exchange(false)) return 1;
  // A thread timed on a clock of its own (a test's) lets the wait pass on it
  // too, or a loop waiting by that clock would never end; what came meanwhile
  // is handled at once. A wake passes nothing there: what the thread waited
  // for came, however long the host took to do it.
  if (onClock && SysWaitOnThreadClock(seconds)) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (g_woken.exchange(false)) return 1;
  }
  return 0;
}

}  // namespace

int ProcessSystemEventsWait(double seconds) { return WaitForEvents(seconds, true); }

int ProcessSystemEventsUntilWoken(double seconds) { return WaitForEvents(seconds, false); }

int WakeSystemEvents(void) {
  g_woken.store(true);
  // Thread-safe, and nothing to wake before the run time exists.
  if (QCoreApplication *app = QCoreApplication::instance())
    if (QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance(app->thread())) d->wakeUp();
  return 0;
}

int PostDelayedCall(double seconds, DeferredCallbackPtr fn, void *data) {
  if (!fn) return UIE_INVALID_VALUE;
  EnsureApp();
  QTimer::singleShot(std::max(0, int(std::lround(seconds * 1000.0))), qApp, [fn, data] { fn(data); });
  return 0;
}

int UiCancelModalDialogs(void) {
  EnsureApp();
  int n = 0;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible()) {
      d->reject();
      ++n;
    }
  return n;
}

// ---------------------------------------------------------------- termination signals

namespace {

int g_signalPipe[2] = {-1, -1};
void (*g_terminationHandler)(int) = nullptr;

// Only what is safe in a signal handler: the number into the pipe.
extern "C" void NoteTerminationSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_signalPipe[1] >= 0) {
    ssize_t written = write(g_signalPipe[1], &b, 1);
    (void)written;
  }
  errno = saved;
}

}  // namespace

int InstallTerminationHandler(void (*handler)(int signal)) {
  EnsureApp();
  g_terminationHandler = handler;
  if (g_signalPipe[0] >= 0) return 0;
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(UIE_GENERAL, "no pipe for the signals");
  auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    unsigned char b[16];
    ssize_t n = 0;
    while ((n = read(g_signalPipe[0], b, sizeof b)) > 0)
      for (ssize_t i = 0; i < n; ++i)
        if (g_terminationHandler) g_terminationHandler(b[i]);
  });
  struct sigaction sa = {};
  sa.sa_handler = NoteTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
  return 0;
}

const char *TerminationSignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "?";
  }
}
