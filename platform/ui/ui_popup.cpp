// The run time's modal popups. Every one of them asks the popup hook first, so
// a test answers them; without a hook they are Qt dialogs.
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_internal.h"

namespace ui {
namespace {
// Shows modal message, confirm, prompt, file and folder popups and turns the user's choice into
// return codes and caller-supplied char buffers. A popup function fills a UiPopupRequest and
// passes it to HookAnswer; if a hook is installed, its UiPopupAnswer replaces the dialog,
// otherwise a Qt dialog runs. In the single-file and folder popups both routes then meet in the
// same checks, so a scripted path is also tested for length and remembered. The hook, the request
// log and the folder history are process-wide statics, and UiPopupScript installs itself as the
// hook for its own lifetime.
struct HookState {
  UiPopupHook hook;
  std::vector<UiPopupRequest> log;
};
// The static is built on first use, so a hook can be set from another file's static initialiser
// without depending on initialisation order.
HookState &H() {
  static HookState h;
  return h;
}
std::vector<std::string> &DirHistory() {
  static std::vector<std::string> h;
  return h;
}
// A positive max counts characters without the terminator, so dst needs max + 1 bytes: with max 3,
// "abcdef" is stored as "abc" plus the zero, four bytes. With max zero or negative nothing is cut,
// and dst must have room for all of s. A null dst is ignored.
void CopyOut(char *dst, const std::string &s, int max) {
  if (!dst) return;
  size_t n = s.size();
  if (max > 0 && n > size_t(max)) n = size_t(max);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}
QWidget *DialogParent() {
  int ap = GetActivePanel();
  Panel *p = GetPanel(TopPanelOf(ap));
  // Without an active panel (another application has the focus) a dialog
  // still belongs to the main window, above it.
  return p ? p->win.data() : MainWindowWidget();
}
// "*.txt;*.rtf" and a pattern "*.ok" into Qt name filters, the pattern first.
QStringList Filters(const char *pattern, const char *typeList) {
  QStringList out;
  QString s = pattern ? Q(pattern) : QString();
  // A pattern without '*' is a plain file name, not a filter, so it is left out here.
  if (!s.isEmpty() && s.contains('*')) out << s;
  for (const QString &t : Q(typeList ? typeList : "").split(';', Qt::SkipEmptyParts)) {
    QString x = t.trimmed();
    if (!x.isEmpty() && !out.contains(x)) out << x;
  }
  // A catch-all is added at the end unless one is already listed: pattern "*.ok" with types
  // "*.txt;*.rtf" gives "*.ok", "*.txt", "*.rtf", "*".
  if (!out.contains("*.*") && !out.contains("*")) out << "*";
  return out;
}
// The extension the pattern asks for ("*.txt" -> "txt"), empty when it asks for none.
QString PatternExtension(const char *pattern) {
  QString s = pattern ? Q(pattern) : QString();
  int dot = int(s.lastIndexOf('.'));
  // Only a pattern that starts with '*' imposes an extension; a default name such as "report.txt"
  // does not.
  if (dot < 0 || !s.startsWith('*')) return QString();
  QString e = s.mid(dot + 1);
  // The text after the last dot counts only if it is literal: "*.*" leaves "*" and so asks for
  // nothing.
  return e.contains('*') || e.contains('?') ? QString() : e;
}
std::string EnforceExtension(const std::string &path, const char *pattern, int restrictExt) {
  if (!restrictExt || path.empty()) return path;
  QString e = PatternExtension(pattern);
  if (e.isEmpty()) return path;
  // A matching suffix is kept whatever its case, and a different one is extended, not replaced:
  // for "*.txt", "A.TXT" stays as it is and "a.dat" becomes "a.dat.txt".
  if (QFileInfo(Q(path)).suffix().compare(e, Qt::CaseInsensitive) == 0) return path;
  return path + "." + W(e);
}
void RememberDir(const std::string &file, bool isDir) {
  // For a file its folder is remembered, for a directory the path itself.
  QString d = isDir ? Q(file) : QFileInfo(Q(file)).path();
  if (!d.isEmpty()) AddFileSelectDirHistory(W(d).c_str());
}
}  // namespace

// Returns false, logging nothing, when no hook is set, and the caller then shows its dialog. The
// request is logged before the hook runs, so the hook already finds it as the last entry of
// UiPopupLog().
bool HookAnswer(UiPopupRequest &req, UiPopupAnswer &ans) {
  if (!H().hook) return false;
  H().log.push_back(req);
  // Calling through the copy keeps the running callable alive if it installs another hook or
  // clears this one.
  UiPopupHook hook = H().hook;  // the hook may replace itself
  hook(req, ans);
  return true;
}
}  // namespace ui

using namespace ui;

// An empty hook brings the Qt dialogs back; the log is kept either way.
void UiSetPopupHook(UiPopupHook hook) { H().hook = std::move(hook); }
bool UiPopupHookSet() { return bool(H().hook); }
// The reference is to the live log, so a later popup or UiClearPopupLog() changes what it shows
// and can invalidate its elements.
const std::vector<UiPopupRequest> &UiPopupLog() { return H().log; }
void UiClearPopupLog() { H().log.clear(); }

// The hook captures this, so the object must stay where it is while the hook is installed. Answers
// are used up in the order they were queued, one per popup.
UiPopupScript::UiPopupScript() {
  UiSetPopupHook([this](const UiPopupRequest &r, UiPopupAnswer &a) {
    shown_.push_back(r);
    if (answers_.empty()) {
      // Once the queue is empty, further popups get a default-constructed answer instead of
      // blocking on a dialog.
      a = UiPopupAnswer{};
      return;
    }
    a = answers_.front();
    answers_.erase(answers_.begin());
  });
}
// Clears the hook so that it cannot run on a destroyed object. A hook that was set before the
// script is not restored.
UiPopupScript::~UiPopupScript() { UiSetPopupHook(nullptr); }
UiPopupScript &UiPopupScript::Answer(int result, std::string text) {
  UiPopupAnswer a;
  a.result = result;
  a.text = std::move(text);
  answers_.push_back(a);
  return *this;
}
UiPopupScript &UiPopupScript::AnswerFiles(std::vector<std::string> files) {
  UiPopupAnswer a;
  // The count has to be taken before the move on the next line empties files.
  a.result = int(files.size());
  a.files = std::move(files);
  answers_.push_back(a);
  return *this;
}

int MessagePopup(const char *title, const char *message) {
  EnsureApp();
  UiPopupRequest r;
  r.kind = UI_POPUP_MESSAGE;
  r.title = title ? title : "";
  r.text = message ? message : "";
  r.buttons = {"OK"};
  UiPopupAnswer a;
  // There is nothing to choose, so the hook's answer is ignored.
  if (HookAnswer(r, a)) return 0;
  QMessageBox box(QMessageBox::NoIcon, Q(title), Q(message), QMessageBox::Ok, DialogParent());
  box.exec();
  return 0;
}

int ConfirmPopup(const char *title, const char *message) {
  EnsureApp();
  UiPopupRequest r;
  r.kind = UI_POPUP_CONFIRM;
  r.title = title ? title : "";
  r.text = message ? message : "";
  r.buttons = {"\xC4\xE0", "\xCD\xE5\xF2"};  // "Да", "Нет"
  UiPopupAnswer a;
  if (HookAnswer(r, a)) return a.result ? 1 : 0;
  QMessageBox box(QMessageBox::Question, Q(title), Q(message), QMessageBox::NoButton, DialogParent());
  QPushButton *yes = box.addButton(Q(r.buttons[0]), QMessageBox::YesRole);
  box.addButton(Q(r.buttons[1]), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.exec();
  // exec() returns an opaque value for buttons added with custom text, so the clicked button is
  // compared instead. Closing the box without choosing yes gives 0.
  return box.clickedButton() == yes ? 1 : 0;
}

int GenericMessagePopup(const char *title, const char *message, const char *b1, const char *b2, const char *b3,
                        char *response, int maxLength, int, int activeControl, int enterButton, int escapeButton) {
  EnsureApp();
  UiPopupRequest r;
  r.kind = UI_POPUP_GENERIC;
  r.title = title ? title : "";
  r.text = message ? message : "";
  const char *bs[3] = {b1, b2, b3};
  // Maps a position in r.buttons back to the caller's button number. With b1 "Yes", b2 empty and
  // b3 "No", the buttons are "Yes" and "No" and numbers is {1, 3}, so pressing "No" returns 3.
  std::vector<int> numbers;
  for (int i = 0; i < 3; ++i)
    if (bs[i] && *bs[i]) {
      r.buttons.push_back(bs[i]);
      numbers.push_back(i + 1);
    }
  r.maxLength = response ? maxLength : 0;
  r.enterButton = enterButton;
  r.escapeButton = escapeButton;
  UiPopupAnswer a;
  if (HookAnswer(r, a)) {
    if (response) CopyOut(response, a.text, maxLength);
    return a.result;
  }
  QDialog d(DialogParent());
  d.setWindowTitle(Q(title));
  auto *lay = new QVBoxLayout(&d);
  lay->addWidget(new QLabel(Q(message)));
  QLineEdit *input = nullptr;
  if (response) {
    input = new QLineEdit;
    if (maxLength > 0) input->setMaxLength(maxLength);
    // The buffer is input as well as output: it must hold a terminated string on entry, which
    // becomes the initial text.
    input->setText(Q(response));
    lay->addWidget(input);
  }
  auto *row = new QHBoxLayout;
  int pressed = 0;
  QPushButton *focus = nullptr;
  for (size_t i = 0; i < numbers.size(); ++i) {
    auto *b = new QPushButton(Q(r.buttons[i]));
    int num = numbers[i];
    // pressed is captured by reference, which holds because exec() below returns before the local
    // goes out of scope. num is copied, since it changes with each pass.
    QObject::connect(b, &QPushButton::clicked, &d, [&d, &pressed, num] {
      pressed = num;
      d.accept();
    });
    // The button constants are taken to be consecutive, starting at VAL_GENERIC_POPUP_BTN1 for
    // button 1.
    if (enterButton == VAL_GENERIC_POPUP_BTN1 + (num - 1)) b->setDefault(true);
    if (activeControl == VAL_GENERIC_POPUP_BTN1 + (num - 1)) focus = b;
    row->addWidget(b);
  }
  // Joining the dialog's layout makes the buttons children of d, which then destroys them.
  lay->addLayout(row);
  if (focus) focus->setFocus();
  else if (input) input->setFocus();
  int rc = d.exec();
  if (rc != QDialog::Accepted) {
    // Escape or closing the window counts as pressing the escape button: VAL_GENERIC_POPUP_BTN1 +
    // 1 returns 2. A value below VAL_GENERIC_POPUP_BTN1 leaves 0.
    if (escapeButton >= VAL_GENERIC_POPUP_BTN1) pressed = escapeButton - VAL_GENERIC_POPUP_BTN1 + 1;
  }
  // The text is copied back whichever way the dialog ended, so the caller must look at the
  // returned number before using it.
  if (response && input) CopyOut(response, W(input->text()), maxLength);
  return pressed;
}

int PromptPopup(const char *title, const char *message, char *response, int maxLength) {
  EnsureApp();
  UiPopupRequest r;
  r.kind = UI_POPUP_PROMPT;
  r.title = title ? title : "";
  r.text = message ? message : "";
  r.maxLength = maxLength;
  r.buttons = {"OK", "Отмена"};
  UiPopupAnswer a;
  if (HookAnswer(r, a)) {
    // On cancel, here and in the dialog below, response is left untouched.
    if (!a.result) return UIE_USER_CANCEL;
    CopyOut(response, a.text, maxLength);
    return 0;
  }
  QInputDialog d(DialogParent());
  d.setWindowTitle(Q(title));
  d.setLabelText(Q(message));
  d.setInputMode(QInputDialog::TextInput);
  // QInputDialog has no length setter of its own, so the limit goes on its inner line edit, looked
  // up after text mode is set.
  if (auto *le = d.findChild<QLineEdit *>()) le->setMaxLength(maxLength > 0 ? maxLength : 32767);
  if (d.exec() != QDialog::Accepted) return UIE_USER_CANCEL;
  CopyOut(response, W(d.textValue()), maxLength);
  return 0;
}

// What the test hook sees of a file-selection popup.
static UiPopupRequest FileRequest(int kind, const char *defaultDirectory, const char *defaultFileSpec,
                                  const char *fileTypeList, const char *title, int restrictDirectory,
                                  int restrictExtension, int allowCancel, int allowMakeDirectory) {
  UiPopupRequest r;
  r.kind = kind;
  r.title = title ? title : "";
  r.defaultText = defaultDirectory ? defaultDirectory : "";
  r.defaultName = defaultFileSpec ? defaultFileSpec : "";
  r.typeList = fileTypeList ? fileTypeList : "";
  r.restrictDirectory = restrictDirectory;
  r.restrictExtension = restrictExtension;
  r.allowCancel = allowCancel;
  r.allowMakeDirectory = allowMakeDirectory;
  return r;
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char *pathName) {
  EnsureApp();
  UiPopupRequest r = FileRequest(UI_POPUP_FILE_SELECT, defaultDirectory, defaultFileSpec, fileTypeList, title,
                                 restrictDirectory, restrictExtension, allowCancel, allowMakeDirectory);
  r.buttonLabel = buttonLabel;
  UiPopupAnswer a;
  std::string chosen;
  int result = VAL_NO_FILE_SELECTED;
  if (HookAnswer(r, a)) {
    result = a.result;
    chosen = a.text;
  } else {
    QFileDialog d(DialogParent(), Q(title));
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    QString dir = QPath(defaultDirectory);
    if (dir.isEmpty()) dir = QDir::currentPath();
    d.setDirectory(dir);
    QStringList hist;
    // History entries are kept in CP1251, while fromStdString expects UTF-8.
    for (auto &h : DirHistory()) hist << QString::fromStdString(cp1251::ToUtf8(h));
    d.setHistory(hist);
    d.setNameFilters(Filters(defaultFileSpec, fileTypeList));
    bool save = buttonLabel == VAL_SAVE_BUTTON;
    d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(save ? QFileDialog::AnyFile : buttonLabel == VAL_LOAD_BUTTON ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    d.setOption(QFileDialog::ReadOnly, !allowMakeDirectory);
    QString ext = PatternExtension(defaultFileSpec);
    if (!ext.isEmpty() && restrictExtension) d.setDefaultSuffix(ext);
    QString pattern = Q(defaultFileSpec ? defaultFileSpec : "");
    // A spec without wildcards is a proposed file name and is preselected; one with wildcards is
    // not.
    if (!pattern.isEmpty() && !pattern.contains('*') && !pattern.contains('?')) d.selectFile(QPath(defaultFileSpec));
    d.setLabelText(QFileDialog::Accept, Q(buttonLabel == VAL_SAVE_BUTTON     ? "Сохранить"
                                          : buttonLabel == VAL_LOAD_BUTTON   ? "Загрузить"
                                          : buttonLabel == VAL_SELECT_BUTTON ? "Выбрать"
                                                                             : "OK"));
    // The same dialog is shown again until it yields an acceptable file or a permitted cancel.
    // With restrictDirectory, a file outside the starting folder, even in a subfolder of it,
    // reopens it.
    for (;;) {
      if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) {
        if (!allowCancel) continue;
        result = VAL_NO_FILE_SELECTED;
        break;
      }
      QString f = d.selectedFiles().first();
      if (restrictDirectory && QFileInfo(f).absolutePath() != QFileInfo(dir).absoluteFilePath()) continue;
      chosen = W(f);
      result = QFileInfo::exists(f) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
      break;
    }
  }
  // Common exit for hook and dialog: an empty path counts as no selection whatever the result code
  // says.
  if (result == VAL_NO_FILE_SELECTED || chosen.empty()) {
    if (pathName) pathName[0] = 0;
    return VAL_NO_FILE_SELECTED;
  }
  // The extension is added before the length check, because it can push the path over the limit.
  chosen = EnforceExtension(chosen, defaultFileSpec, restrictExtension);
  // The buffers hold MAX_PATHNAME_LEN: a longer path is refused by name.
  if (!PathFits(chosen.c_str())) {
    // This message goes through the hook too, so a script needs a further answer queued for it and
    // the log gains a second entry.
    MessagePopup("Файл не выбран", PathTooLongText(chosen.c_str()).c_str());
    if (pathName) pathName[0] = 0;
    return VAL_NO_FILE_SELECTED;
  }
  // pathName must have room for MAX_PATHNAME_LEN bytes, terminator included.
  CopyOut(pathName, chosen, MAX_PATHNAME_LEN - 1);
  RememberDir(chosen, false);
  return result;
}

int MultiFileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                         const char *title, int restrictDirectory, int restrictExtension, int allowCancel,
                         int allowMakeDirectory, int *numSelected, char *fileList, int fileListSize) {
  EnsureApp();
  UiPopupRequest r = FileRequest(UI_POPUP_MULTI_FILE_SELECT, defaultDirectory, defaultFileSpec, fileTypeList, title,
                                 restrictDirectory, restrictExtension, allowCancel, allowMakeDirectory);
  UiPopupAnswer a;
  std::vector<std::string> files;
  if (HookAnswer(r, a)) files = a.files;
  else {
    QFileDialog d(DialogParent(), Q(title));
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setDirectory(defaultDirectory && *defaultDirectory ? QPath(defaultDirectory) : QDir::currentPath());
    d.setNameFilters(Filters(defaultFileSpec, fileTypeList));
    d.setFileMode(QFileDialog::ExistingFiles);
    if (d.exec() == QDialog::Accepted)
      for (const QString &f : d.selectedFiles()) files.push_back(W(f));
  }
  std::string packed;
  int n = 0;
  for (auto &f : files) {
    // The 2 covers this name's terminator and the final one that closes the list. With
    // fileListSize 16 and two 8-character names, the first needs 10 and fits; the second needs 9 +
    // 8 + 2 = 19 and ends the loop.
    if (int(packed.size() + f.size() + 2) > fileListSize) break;
    packed += f;
    packed += '\0';
    ++n;
  }
  // An empty string ends the list, so a reader walks the names until it meets two zeros in a row;
  // with no files the buffer holds a single zero.
  packed += '\0';
  if (fileList && fileListSize > 0) std::memcpy(fileList, packed.data(), std::min(packed.size(), size_t(fileListSize)));
  if (numSelected) *numSelected = n;
  // n above zero means at least one file was packed, so front() exists.
  if (n) RememberDir(files.front(), false);
  return n ? VAL_EXISTING_FILE_SELECTED : VAL_NO_FILE_SELECTED;
}

int DirSelectPopup(const char *defaultDirectory, const char *title, int allowCancel, int allowMakeDirectory,
                   char *pathName) {
  EnsureApp();
  UiPopupRequest r;
  r.kind = UI_POPUP_DIR_SELECT;
  r.title = title ? title : "";
  r.defaultText = defaultDirectory ? defaultDirectory : "";
  r.allowCancel = allowCancel;
  r.allowMakeDirectory = allowMakeDirectory;
  UiPopupAnswer a;
  std::string chosen;
  int result = VAL_NO_DIRECTORY_SELECTED;
  if (HookAnswer(r, a)) {
    result = a.result;
    chosen = a.text;
  } else {
    QFileDialog d(DialogParent(), Q(title));
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly, true);
    d.setOption(QFileDialog::ReadOnly, !allowMakeDirectory);
    d.setDirectory(defaultDirectory && *defaultDirectory ? QPath(defaultDirectory) : QDir::currentPath());
    for (;;) {
      if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) {
        QString f = d.selectedFiles().first();
        // Checked before mkpath, since afterwards a new folder could not be told from an existing
        // one.
        bool existed = QFileInfo(f).isDir();
        if (!existed && allowMakeDirectory) QDir().mkpath(f);
        chosen = W(f);
        result = existed ? VAL_DIRECTORY_SELECTED : VAL_NEW_DIRECTORY_SELECTED;
        break;
      }
      // result still holds VAL_NO_DIRECTORY_SELECTED here; without allowCancel the dialog opens
      // again.
      if (allowCancel) break;
    }
  }
  if (result == VAL_NO_DIRECTORY_SELECTED || chosen.empty()) {
    if (pathName) pathName[0] = 0;
    return VAL_NO_DIRECTORY_SELECTED;
  }
  if (!PathFits(chosen.c_str())) {
    MessagePopup("Папка не выбрана", PathTooLongText(chosen.c_str()).c_str());
    if (pathName) pathName[0] = 0;
    return VAL_NO_DIRECTORY_SELECTED;
  }
  CopyOut(pathName, chosen, MAX_PATHNAME_LEN - 1);
  RememberDir(chosen, true);
  return result;
}

int GetFileSelectDirHistoryCount(void) { return int(DirHistory().size()); }
int GetFileSelectDirHistory(int index, char *folder, int size) {
  auto &h = DirHistory();
  if (index < 0 || index >= int(h.size())) return UIE_INDEX_OUT_OF_RANGE;
  if (!folder || size <= 0) return UIE_INVALID_VALUE;
  CopyOut(folder, h[size_t(index)], size - 1);
  // Returns the full length of the entry, which can exceed what was copied to folder.
  return int(h[size_t(index)].size());
}
int ClearFileSelectDirHistory(void) {
  DirHistory().clear();
  return 0;
}
int AddFileSelectDirHistory(const char *folder) {
  if (!folder || !*folder) return UIE_INVALID_VALUE;
  auto &h = DirHistory();
  std::string f = folder;
  // Removing an equal entry first keeps the list free of duplicates and in most-recent-first
  // order: adding C to A, B, C gives C, A, B. The comparison is exact, so paths differing in case
  // are separate entries.
  h.erase(std::remove(h.begin(), h.end(), f), h.end());
  h.insert(h.begin(), f);
  // New entries go in at the front, so the cut drops the oldest.
  if (h.size() > 32) h.resize(32);
  return 0;
}
