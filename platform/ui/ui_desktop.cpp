// The program among the other windows of a desktop: its main window and the
// panels stacked above it, the focus it takes only while it holds it, the
// pump's sleep between events, delayed calls, and the termination signals
// that reach the program through its event loop.
#include <memory>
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
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <vector>

#include <xcb/xcb.h>

#include "platform/sys/lastresort.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui_internal.h"

namespace ui {

namespace {

int g_mainPanel = 0;
// Set once one of the program's windows had the focus; until then (the
// program was just started) its first windows may take it.
bool g_hadFocus = false;
bool g_focusWatched = false;
// The program's windows open below the others (UiOpenBeneath).
bool g_beneath = false;
// The window that held the focus was hidden by the program: the window
// manager may then give the focus to no window at all, and the focus is
// still the program's until one of its windows or another application
// takes it.
bool g_focusLeftWithOwnWindow = false;

void WatchFocus() {
  if (g_focusWatched || !qApp) return;
  g_focusWatched = true;
  if (QGuiApplication::focusWindow()) g_hadFocus = true;
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow *w) {
    if (!w) return;
    g_hadFocus = true;
    g_focusLeftWithOwnWindow = false;
  });
}

xcb_connection_t *Connection() {
  auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

xcb_window_t RootOf(xcb_connection_t *c) {
  const xcb_setup_t *setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  return it.rem ? it.data->root : XCB_NONE;
}

// Whether the X server has the input focus on a window of another
// application now. Qt hears of a focus that left the program only some
// time after it left (it waits for a focus that may come back), and a panel
// activated meanwhile would take the focus back.
bool FocusWithAnotherApplication() {
  xcb_connection_t *c = Connection();
  if (!c || xcb_connection_has_error(c)) return false;
  xcb_get_input_focus_reply_t *r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  if (!r) return false;
  xcb_window_t w = r->focus;
  free(r);
  const xcb_window_t root = RootOf(c);
  if (w == XCB_NONE || w == XCB_INPUT_FOCUS_POINTER_ROOT || w == root) return false;
  // The window manager's own window holds the focus when it gave it to no
  // client (a focused window was unmapped): no application has it.
  if (const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK"); check != XCB_ATOM_NONE) {
    xcb_get_property_reply_t *p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool wm = p && xcb_get_property_value_length(p) == 4 &&
                    *static_cast<xcb_window_t *>(xcb_get_property_value(p)) == w;
    free(p);
    if (wm) return false;
  }
  std::vector<xcb_window_t> own;
  for (QWindow *q : QGuiApplication::allWindows())
    if (q->handle()) own.push_back(static_cast<xcb_window_t>(q->winId()));
  // The focus window, or one it lies in, is the program's.
  for (int depth = 0; depth < 16 && w != XCB_NONE && w != root; ++depth) {
    if (std::find(own.begin(), own.end(), w) != own.end()) return false;
    xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!t) return false;
    w = t->parent;
    free(t);
  }
  return true;
}

// _NET_WM_STATE_BELOW: before a window is mapped on its property (Qt's own
// states are added to what is there), after by a request to the window
// manager.
void SetBelowState(QWindow *w, bool below) {
  xcb_connection_t *c = Connection();
  if (!c || !w) return;
  const xcb_window_t win = static_cast<xcb_window_t>(w->winId());
  const xcb_atom_t state = Atom(c, "_NET_WM_STATE"), atom = Atom(c, "_NET_WM_STATE_BELOW");
  if (state == XCB_ATOM_NONE || atom == XCB_ATOM_NONE) return;
  if (!w->isVisible()) {
    if (below) xcb_change_property(c, XCB_PROP_MODE_APPEND, win, state, XCB_ATOM_ATOM, 32, 1, &atom);
  } else {
    xcb_client_message_event_t ev = {};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = state;
    ev.data.data32[0] = below ? 1 : 0;  // add, remove
    ev.data.data32[1] = atom;
    ev.data.data32[3] = 1;  // from an application
    xcb_send_event(c, 0, RootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
  }
  xcb_flush(c);
}

void EndBeneath() {
  g_beneath = false;
  for (QWindow *w : QGuiApplication::topLevelWindows())
    if (w->isVisible()) SetBelowState(w, false);
}

// WM_TRANSIENT_FOR on the X11 window. Qt writes it itself only for tool
// windows and dialogs; a panel of the ordinary kind gets it here.
void SetTransientFor(QWindow *w, QWindow *parent) {
  xcb_connection_t *c = Connection();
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
  if (g_beneath) return false;
  if (!g_hadFocus) return true;
  return (QGuiApplication::focusWindow() != nullptr || g_focusLeftWithOwnWindow) && !FocusWithAnotherApplication();
}

void BeforeHidingWindow(Panel *p) {
  if (!p || p->parent || !p->win || !p->win->isVisible()) return;
  WatchFocus();
  if (p->win->isActiveWindow()) g_focusLeftWithOwnWindow = true;
}

namespace {
QPointer<QWidget> g_askedActive;
}  // namespace

void ActivateWindow(QWidget *w) {
  if (!w) return;
  g_askedActive = w;
  w->activateWindow();
}

bool ActiveAsAsked(QWidget *w) { return w && w == g_askedActive && w->isActiveWindow(); }

void BeforeShowingWindow(Panel *p) {
  if (!p || p->parent || !p->win) return;
  WatchFocus();
  // Shown while the person works in another application, a window comes up
  // without the focus (the window manager leaves the focus where it is).
  p->win->setAttribute(Qt::WA_ShowWithoutActivating, !ProgramHoldsFocus() || !TakesFocus(p));
  if (g_beneath && !p->win->isVisible()) {
    p->win->winId();
    SetBelowState(p->win->windowHandle(), true);
  }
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
  if (!p || p->parent || !p->win) return;
  // Without a window system no window manager frames it.
  if (QGuiApplication::platformName() == "offscreen") return;
  QWidget *w = p->win;
  QPointer<QWidget> guard(w);
  const int handle = p->handle;
  // The frame is known once the window manager has framed the window (Qt
  // reads _NET_FRAME_EXTENTS): the whole frame must lie on the screen, its
  // title bar above all, or the window cannot be reached or moved by it.
  // Once fitted in its frame the window is the operator's: a later check
  // must not take back a move made meanwhile.
  auto fitted = std::make_shared<bool>(false);
  auto check = [guard, handle, fitted]() {
    Panel *q = GetPanel(handle);
    if (*fitted || !guard || !q || q->win != guard || !guard->isVisible()) return;
    if (guard->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    QScreen *s = guard->screen();
    if (!s) return;
    const QRect frame = guard->frameGeometry(), client = guard->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    // Not framed yet: a later check sees the frame.
    if (margins.isNull()) return;
    FitWindowToArea(q, margins, s->availableGeometry());
    *fitted = true;
  };
  // A loaded machine frames a window late: checked again for some seconds.
  for (int ms : {0, 150, 600, 1500, 3000}) QTimer::singleShot(ms, w, check);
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

int UiOpenBeneath(int on) {
  EnsureApp();
  if (QGuiApplication::platformName() == "offscreen") return 0;
  WatchFocus();
  if (on) g_beneath = true;
  else if (g_beneath) EndBeneath();
  return 0;
}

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
  // Another thread has no events of the window system to wait for; without
  // the display there are none to process.
  if (QThread::currentThread() != qApp->thread() || DisplayGone()) {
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
  SysNoteTerminationSignal(sig);
  if (g_signalPipe[1] >= 0) {
    ssize_t written = write(g_signalPipe[1], &b, 1);
    (void)written;
  }
  errno = saved;
}

// The few whose default action neither ends nor dumps: left to it.
bool DefaultIgnoresOrStops(int sig) {
  switch (sig) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
    case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
      return true;
    default:
      return false;
  }
}

// The names, made once: the system's own abbreviations, the real-time
// signals counted from SIGRTMIN.
struct SignalNames {
  char text[NSIG][24] = {};
  SignalNames() {
    for (int s = 1; s < NSIG; ++s) {
      if (const char *abbrev = sigabbrev_np(s)) std::snprintf(text[s], sizeof text[s], "SIG%s", abbrev);
      else if (s >= SIGRTMIN && s <= SIGRTMAX) std::snprintf(text[s], sizeof text[s], "SIGRTMIN+%d", s - SIGRTMIN);
      else std::snprintf(text[s], sizeof text[s], "SIG%d", s);
    }
  }
};

const SignalNames &Names() {
  static const SignalNames names;
  return names;
}

}  // namespace

int InstallTerminationHandler(void (*handler)(int signal)) {
  EnsureApp();
  g_terminationHandler = handler;
  if (g_signalPipe[0] >= 0) return 0;
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(UIE_GENERAL, "no pipe for the signals");
  Names();
  auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    unsigned char b[16];
    ssize_t n = 0;
    while ((n = read(g_signalPipe[0], b, sizeof b)) > 0)
      for (ssize_t i = 0; i < n; ++i)
        if (g_terminationHandler) g_terminationHandler(b[i]);
  });
  SysStartTerminationWatch();
  struct sigaction sa = {};
  sa.sa_handler = NoteTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Every signal whose default would end the process on the spot, as the
  // system numbers them (those it keeps for itself refuse a handler); a
  // crash keeps its own path (lastresort.h). One a library handles itself
  // is left to it.
  sigset_t caught;
  sigemptyset(&caught);
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGPIPE || DefaultIgnoresOrStops(s) || SysIsCrashSignal(s)) continue;
    struct sigaction now = {};
    if (sigaction(s, nullptr, &now) != 0) continue;
    const bool plain = !(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN);
    if (!plain || sigaction(s, &sa, nullptr) != 0) continue;
    sigaddset(&caught, s);
  }
  // Blocked by whoever started the program, they would wait unseen.
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
  // A write to a connection its peer closed (a socket of an instrument, of
  // the print server) is an error of the call that wrote, never an end.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return 0;
}

const char *TerminationSignalName(int signal) {
  return signal > 0 && signal < NSIG ? Names().text[signal] : "?";
}

// ---------------------------------------------------------------- the display

namespace {

std::atomic<bool> g_displayLost{false};
void (*g_displayLostHandler)(void) = nullptr;
QtMessageHandler g_qtMessages = nullptr;

bool ConnectionBroken() {
  if (!qApp) return false;
  static const bool x11 = QGuiApplication::platformName() == "xcb";
  if (!x11) return false;
  xcb_connection_t *c = Connection();
  return c && xcb_connection_has_error(c) != 0;
}

// Once, on the main thread (which sees the connection broken itself): the
// handler ends the process in its own order.
void NoteDisplayLost() {
  if (QThread::currentThread() != qApp->thread() || g_displayLost.exchange(true)) return;
  if (g_displayLostHandler) g_displayLostHandler();
}

// The window system's layer tells of a broken connection in a warning just
// before it ends the process: the program's own end comes first.
void OnQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
  if (g_qtMessages) g_qtMessages(type, context, text);
  else fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (!g_displayLost.load() && ConnectionBroken()) NoteDisplayLost();
}

}  // namespace

namespace ui {

bool DisplayGone() {
  if (g_displayLost.load()) return true;
  if (!ConnectionBroken()) return false;
  NoteDisplayLost();
  return g_displayLost.load();
}

}  // namespace ui

int InstallDisplayLostHandler(void (*handler)(void)) {
  EnsureApp();
  g_displayLostHandler = handler;
  static bool installed = false;
  if (!installed) {
    installed = true;
    g_qtMessages = qInstallMessageHandler(OnQtMessage);
  }
  return 0;
}

int UiDisplayLost(void) { return g_displayLost.load() ? 1 : 0; }
