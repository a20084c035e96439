// The clipboard: 8-bit text, the locale mark, named formats ("Rich Text
// Format" and others) and table values.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdlib>
#include <cstring>

#include "platform/ui/ui_internal.h"

namespace ui {
std::string CellText(Control *c, int row, int col);
namespace {
const char kLocaleMime[] = "application/x-qrx-locale";

// Both names for rich text share the standard MIME type, so other programs can exchange it.
// Another name is wrapped in a private type, and a null format counts as an empty name.
QString MimeOf(const char *format) {
  std::string f = format ? format : "";
  if (f == "Rich Text Format" || f == "RTF") return "text/rtf";
  return QString("application/x-qrx-format;value=\"%1\"").arg(Q(f));
}
// What the clipboard holds now, as a new QMimeData to add to.
QMimeData *CopyCurrent() {
  // The caller owns the object until setMimeData takes it over. The bytes are copied because
  // replacing the clipboard contents drops the old object.
  auto *m = new QMimeData;
  const QMimeData *cur = QGuiApplication::clipboard()->mimeData();
  if (cur)
    for (const QString &f : cur->formats()) m->setData(f, cur->data(f));
  return m;
}
// The copy includes the closing zero and comes from malloc, so it is released with free; the
// result is null when memory runs out.
char *Dup(const std::string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}
}  // namespace
}  // namespace ui

using namespace ui;

// Putting text starts new clipboard contents; the calls below add to them.
int ClipboardPutText(const char *text) {
  EnsureApp();
  auto *m = new QMimeData;
  m->setText(Q(text ? text : ""));
  QGuiApplication::clipboard()->setMimeData(m);
  return 0;
}
int ClipboardGetText(char **text, int *available) {
  EnsureApp();
  const QMimeData *m = QGuiApplication::clipboard()->mimeData();
  bool has = m && m->hasText();
  if (available) *available = has ? 1 : 0;
  if (text) *text = has ? Dup(W(m->text())) : nullptr;
  return 0;
}
int ClipboardSetLocale(int localeId) {
  EnsureApp();
  // setMimeData replaces the whole clipboard, so the present formats are copied first; without
  // that, marking the locale would drop the text.
  QMimeData *m = CopyCurrent();
  m->setData(kLocaleMime, QByteArray::number(localeId));
  QGuiApplication::clipboard()->setMimeData(m);
  return 0;
}
int ClipboardGetLocale(int *localeId) {
  EnsureApp();
  const QMimeData *m = QGuiApplication::clipboard()->mimeData();
  *localeId = m && m->hasFormat(kLocaleMime) ? m->data(kLocaleMime).toInt() : 0;
  return 0;
}
int ClipboardPutData(const char *format, const void *data, size_t size) {
  EnsureApp();
  // A null pointer is accepted with size 0, which stores an empty entry.
  if (!format || !*format || (size && !data)) return UIE_INVALID_VALUE;
  QMimeData *m = CopyCurrent();
  m->setData(MimeOf(format), QByteArray(static_cast<const char *>(data), qsizetype(size)));
  QGuiApplication::clipboard()->setMimeData(m);
  return 0;
}
int ClipboardGetData(const char *format, void **data, size_t *size) {
  EnsureApp();
  *data = nullptr;
  if (size) *size = 0;
  const QMimeData *m = QGuiApplication::clipboard()->mimeData();
  QString mime = MimeOf(format);
  if (!m || !m->hasFormat(mime)) return UIE_CLIPBOARD;
  QByteArray b = m->data(mime);
  // One spare byte holds a closing zero, so text formats can be read as C strings; the reported
  // size leaves it out.
  void *p = std::malloc(size_t(b.size()) + 1);
  if (!p) return UIE_OUT_OF_MEMORY;
  std::memcpy(p, b.constData(), size_t(b.size()));
  static_cast<char *>(p)[b.size()] = 0;
  *data = p;
  if (size) *size = size_t(b.size());
  return 0;
}
// Rows end in CR LF and cells are separated by tabs, as spreadsheets take them.
int ClipboardPutTableVals(int panel, int control, Rect r) {
  int err = 0;
  Control *c = GetCtrl(panel, control, &err);
  if (!c) return err;
  if (!c->table) return UIE_NOT_SUPPORTED;
  TableData *t = c->table.get();
  int nr = int(t->rows.size()), nc = int(t->cols.size());
  // An empty rectangle means the active cell alone.
  if (r.height == 0 || r.width == 0) r = Rect{t->active.y, t->active.x, 1, 1};
  // A negative height or width reaches to the last row or column. Otherwise the end is inclusive:
  // top 2 with height 3 gives rows 2 to 4.
  int r1 = r.height < 0 ? nr : r.top + r.height - 1, c1 = r.width < 0 ? nc : r.left + r.width - 1;
  if (r.top < 1 || r.left < 1 || r1 > nr || c1 > nc) return UIE_INDEX_OUT_OF_RANGE;
  std::string out;
  for (int i = r.top; i <= r1; ++i) {
    for (int k = r.left; k <= c1; ++k) {
      if (k > r.left) out += '\t';
      out += CellText(c, i, k);
    }
    out += "\r\n";
  }
  return ClipboardPutText(out.c_str());
}
