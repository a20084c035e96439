// Printing: text buffers and files in one font, and pages drawn with text and
// lines, through Qt's print support. SetPrintOutputFile (or QRX_PRINT_PDF)
// sends everything to a PDF file without the printer dialog.
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>
#include <map>
#include <sstream>

#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_internal.h"

namespace ui {
namespace {
// Prints whole texts in one go and builds documents page by page, on a printer or into a PDF. One
// shared settings record, filled through the attribute calls, is read when a print job sets up its
// printer. Whole texts go through a single function that expands tabs, wraps lines, breaks pages
// and finishes the job itself. Page documents stay in a map under a number: PrintDocBegin returns
// it, the page, font, measuring and drawing calls look it up, and PrintDocEnd or PrintDocAbort
// removes it, after which that number is refused.
struct PrintState {
  std::string font = "Courier New";
  int pointSize = 10;
  bool bold = false, italic = false, wrap = true, eject = true;
  int tab = 4;
  std::string printer;
  int orientation = VAL_PORTRAIT;
  int topMargin = 15, leftMargin = 15;
  std::string outputFile;  // Windows-1251 path of the PDF, empty: the printer
  int jobs = 0;
};
PrintState &P() {
  static PrintState p;
  return p;
}
struct Job {
  std::unique_ptr<QPrinter> printer;
  // Declared after the printer so that it is destroyed first: a QPainter must not outlive the
  // device it paints on.
  std::unique_ptr<QPainter> painter;
  int pages = 0;
  bool pageOpen = false;
};
std::map<int, Job> &Jobs() {
  static std::map<int, Job> j;
  return j;
}
// Numbers start at 1, which leaves 0 free for PrintDocBegin to report a cancelled dialog.
int g_nextJob = 1;

// The PDF a job goes to: the set path, "%d" replaced by the job's number.
std::string PdfPath() {
  std::string out = P().outputFile;
  if (out.empty()) {
    QByteArray env = qgetenv("QRX_PRINT_PDF");
    if (!env.isEmpty()) out = cp1251::FromUtf8(env.toStdString());
  }
  if (out.empty()) return out;
  // Counted only when there is a PDF path, so one call per job is the rule. With "out%d.pdf" the
  // first job writes out1.pdf and the second out2.pdf; without "%d" the jobs share one name.
  ++P().jobs;
  size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(P().jobs));
  return out;
}

std::unique_ptr<QPrinter> MakePrinter(const std::string &pdf) {
  auto pr = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!pdf.empty()) {
    pr->setOutputFormat(QPrinter::PdfFormat);
    pr->setOutputFileName(QPath(pdf.c_str()));
  } else if (!P().printer.empty()) pr->setPrinterName(Q(P().printer));
  pr->setPageOrientation(P().orientation == VAL_LANDSCAPE ? QPageLayout::Landscape : QPageLayout::Portrait);
  // QMarginsF takes left, top, right, bottom. Only left and top can be set; right and bottom stay
  // at 15 mm.
  pr->setPageMargins(QMarginsF(P().leftMargin, P().topMargin, 15, 15), QPageLayout::Millimeter);
  return pr;
}

// The printer for a job: the PDF file, else the printer dialog (answered by the
// popup hook in tests). Null when cancelled.
std::unique_ptr<QPrinter> AskPrinter(const std::string &title, bool dialog, int *rc) {
  *rc = 0;
  std::string pdf = PdfPath();
  if (!pdf.empty()) return MakePrinter(pdf);
  if (!dialog) {
    if (QPrinterInfo::availablePrinters().isEmpty()) {
      *rc = Fail(UIE_PRINT_FAILED, "no printer is installed");
      return nullptr;
    }
    return MakePrinter(std::string());
  }
  UiPopupRequest req;
  req.kind = UI_POPUP_PRINT_DIALOG;
  req.title = title;
  UiPopupAnswer ans;
  if (HookAnswer(req, ans)) {
    if (!ans.result) {
      *rc = UIE_USER_CANCEL;
      return nullptr;
    }
    // The hook's text is taken as a PDF path; an empty text means the real printer, as MakePrinter
    // decides.
    return MakePrinter(ans.text);
  }
  // The dialog edits this printer object in place, so the user's choices are already in it when it
  // is returned.
  auto pr = MakePrinter(std::string());
  QPrintDialog d(pr.get());
  d.setOptions(QAbstractPrintDialog::PrintToFile);  // no selection, no page range, no current page
  if (d.exec() != QDialog::Accepted) {
    *rc = UIE_USER_CANCEL;
    return nullptr;
  }
  return pr;
}

QFont PrintFont(const std::string &family, double points, bool bold, bool italic) {
  QFont f(Q(family.empty() ? std::string("Courier New") : family));
  // The hint matters when the named family is not installed: Qt then looks for a fixed-width
  // substitute, which keeps columns aligned.
  if (family == "Courier New" || family == "Lucida Console" || family.empty()) f.setStyleHint(QFont::Monospace);
  f.setPointSizeF(points > 0 ? points : 10);
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

std::string ExpandTabs(const std::string &line, int tab) {
  if (tab <= 0) tab = 4;
  std::string r;
  for (char ch : line) {
    if (ch == '\t') {
      // Fills up to the next tab stop, counted in the expanded text. With tab 4, "ab" is at column
      // 2 and gets 2 spaces, while "abcd" is at column 4 and gets a full 4.
      size_t n = size_t(tab) - r.size() % size_t(tab);
      r.append(n, ' ');
    } else if (ch != '\r') r += ch;
  }
  return r;
}

int PrintWholeText(const std::string &text, const std::string &title) {
  int rc = 0;
  auto pr = AskPrinter(title, false, &rc);
  if (!pr) return rc;
  QPainter g;
  if (!g.begin(pr.get())) return Fail(UIE_PRINT_FAILED, "the printer cannot be opened");
  QFont f = PrintFont(P().font, P().pointSize, P().bold, P().italic);
  g.setFont(f);
  // Metrics are taken against the printer, so widths and line heights are in its pixels, the same
  // units as the viewport.
  QFontMetrics fm(f, pr.get());
  QRect page = g.viewport();
  int lh = fm.lineSpacing(), y = 0;
  std::istringstream in(text);
  std::string raw;
  bool first = true;
  auto newPage = [&] {
    pr->newPage();
    y = 0;
  };
  while (std::getline(in, raw)) {
    // a form feed starts a new page
    size_t ff;
    while ((ff = raw.find('\f')) != std::string::npos) {
      std::string head = raw.substr(0, ff);
      if (!head.empty()) {
        g.drawText(0, y + fm.ascent(), Q(ExpandTabs(head, P().tab)));
        y += lh;
      }
      newPage();
      raw.erase(0, ff + 1);
    }
    std::string line = ExpandTabs(raw, P().tab);
    QString q = Q(line);
    // The body runs at least once, so an empty line still takes up one line height on the page.
    do {
      QString part = q;
      if (P().wrap) {
        // Wrapping cuts at the last character that fits, not at a word. Stopping at one character
        // makes sure the remaining text gets shorter on each pass, even if a single character is
        // wider than the page.
        int n = int(q.size());
        while (n > 1 && fm.horizontalAdvance(q.left(n)) > page.width()) --n;
        part = q.left(n);
      }
      // With a page height of 1000 and lines of 300, lines start at 0, 300 and 600; the fourth
      // would end at 1200 and moves to a new page. The first line is exempt, or a very large font
      // would leave a blank page in front.
      if (y + lh > page.height() && !first) newPage();
      g.drawText(0, y + fm.ascent(), part);
      y += lh;
      first = false;
      q = P().wrap ? q.mid(part.size()) : QString();
    } while (!q.isEmpty());
  }
  g.end();
  return 0;
}
}  // namespace
}  // namespace ui

using namespace ui;

int UiSetPrintAttribute(int attr, UiValue v) {
  long long n = 0;
  std::string s;
  bool isInt = InInt(v, &n), isText = InText(v, &s);
  auto &p = P();
  switch (attr) {
    case ATTR_PRINT_FONT_NAME: if (!isText) return UIE_WRONG_TYPE; p.font = s; return 0;
    case ATTR_PRINT_POINT_SIZE: if (!isInt || n < 1) return UIE_INVALID_VALUE; p.pointSize = int(n); return 0;
    case ATTR_PRINT_BOLD: if (!isInt) return UIE_WRONG_TYPE; p.bold = n; return 0;
    case ATTR_PRINT_ITALIC: if (!isInt) return UIE_WRONG_TYPE; p.italic = n; return 0;
    case ATTR_TEXT_WRAP: if (!isInt) return UIE_WRONG_TYPE; p.wrap = n; return 0;
    case ATTR_EJECT_AFTER: if (!isInt) return UIE_WRONG_TYPE; p.eject = n; return 0;
    case ATTR_TAB_INTERVAL: if (!isInt) return UIE_WRONG_TYPE; p.tab = int(n); return 0;
    case ATTR_PRINTER_NAME: if (!isText) return UIE_WRONG_TYPE; p.printer = s; return 0;
    case ATTR_ORIENTATION:
      if (!isInt) return UIE_WRONG_TYPE;
      if (n != VAL_PORTRAIT && n != VAL_LANDSCAPE) return UIE_INVALID_VALUE;
      p.orientation = int(n);
      return 0;
    case ATTR_PRINT_TOP_MARGIN: if (!isInt) return UIE_WRONG_TYPE; p.topMargin = int(n); return 0;
    case ATTR_PRINT_LEFT_MARGIN: if (!isInt) return UIE_WRONG_TYPE; p.leftMargin = int(n); return 0;
  }
  return UIE_INVALID_ATTRIBUTE;
}
int UiGetPrintAttribute(int attr, UiOut out) {
  auto &p = P();
  switch (attr) {
    case ATTR_PRINT_FONT_NAME: return WriteText(out, p.font);
    case ATTR_PRINT_POINT_SIZE: return WriteInt(out, p.pointSize);
    case ATTR_PRINT_BOLD: return WriteInt(out, p.bold);
    case ATTR_PRINT_ITALIC: return WriteInt(out, p.italic);
    case ATTR_TEXT_WRAP: return WriteInt(out, p.wrap);
    case ATTR_EJECT_AFTER: return WriteInt(out, p.eject);
    case ATTR_TAB_INTERVAL: return WriteInt(out, p.tab);
    case ATTR_PRINTER_NAME: {
      std::string name = p.printer;
      if (name.empty()) {
        // Qt's printer queries need the application object, and this getter may be the first call
        // into the layer.
        EnsureApp();
        name = W(QPrinterInfo::defaultPrinterName());
      }
      return WriteText(out, name);
    }
    case ATTR_ORIENTATION: return WriteInt(out, p.orientation);
    case ATTR_PRINT_TOP_MARGIN: return WriteInt(out, p.topMargin);
    case ATTR_PRINT_LEFT_MARGIN: return WriteInt(out, p.leftMargin);
  }
  return UIE_INVALID_ATTRIBUTE;
}

int SetPrintOutputFile(const char *pdfPath) {
  P().outputFile = pdfPath ? pdfPath : "";
  // Restarts the "%d" numbering, so the next job to the new path is number 1 again.
  P().jobs = 0;
  return 0;
}

// An output file name writes the text there instead of printing it.
int PrintTextBuffer(const char *buffer, const char *outputFile) {
  EnsureApp();
  std::string text = buffer ? buffer : "";
  if (outputFile && *outputFile) {
    if (SysWriteWholeFile(outputFile, text.data(), text.size(), 0))
      return Fail(UIE_PRINT_FAILED, std::string("cannot write ") + outputFile);
    return 0;
  }
  return ui::PrintWholeText(text, "");
}
int PrintTextFile(const char *fileName, const char *outputFile) {
  std::string text;
  if (!fileName || SysReadWholeFile(fileName, &text, 1))
    return Fail(UIE_FILE_NOT_FOUND, std::string("cannot read ") + (fileName ? fileName : ""));
  return PrintTextBuffer(text.c_str(), outputFile);
}

int PrintDocBegin(const char *documentName) {
  EnsureApp();
  int rc = 0;
  auto pr = AskPrinter(documentName ? documentName : "", true, &rc);
  // Cancelling is not an error here: the caller gets 0, which is no valid document number, and
  // other failures keep their code.
  if (!pr) return rc == UIE_USER_CANCEL ? 0 : rc;
  // The name has to be set before the painter begins, because that is when the print job starts.
  pr->setDocName(Q(documentName ? documentName : ""));
  Job j;
  j.printer = std::move(pr);
  j.painter = std::make_unique<QPainter>();
  if (!j.painter->begin(j.printer.get())) return Fail(UIE_PRINT_FAILED, "the printer cannot be opened");
  j.painter->setFont(PrintFont("Courier New", 10, false, false));
  int id = g_nextJob++;
  Jobs()[id] = std::move(j);
  return id;
}
namespace {
Job *GetJob(int id) {
  auto it = Jobs().find(id);
  return it == Jobs().end() ? nullptr : &it->second;
}
}  // namespace
int PrintDocInfo(int id, int *w, int *h, int *dx, int *dy) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  QRect r = j->painter->viewport();
  if (w) *w = r.width();
  if (h) *h = r.height();
  // Callers need the resolution to turn physical sizes into page units: at 1200 dpi a 10 point
  // height is 10 * 1200 / 72, about 167 pixels.
  if (dx) *dx = j->printer->logicalDpiX();
  if (dy) *dy = j->printer->logicalDpiY();
  return 0;
}
int PrintPageBegin(int id) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  // Beginning the painter already supplies the first sheet, so only later pages ask for a new one:
  // three pages make two newPage calls.
  if (j->pages > 0) j->printer->newPage();
  j->pages++;
  j->pageOpen = true;
  return 0;
}
int PrintPageEnd(int id) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  // Nothing is sent out here. The flag makes the next PrintText or PrintLine start a new page if
  // the caller has not done so.
  j->pageOpen = false;
  return 0;
}
int PrintSetFont(int id, const char *font, double points, int bold, int italic) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  j->painter->setFont(PrintFont(font ? font : "", points, bold, italic));
  return 0;
}
int PrintFontMetrics(int id, int *lineHeight, int *ascent, int *avg) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  QFontMetrics fm(j->painter->font(), j->printer.get());
  if (lineHeight) *lineHeight = fm.lineSpacing();
  if (ascent) *ascent = fm.ascent();
  if (avg) *avg = fm.horizontalAdvance('M');
  return 0;
}
int PrintTextExtent(int id, const char *text, int *w, int *h) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  QFontMetrics fm(j->painter->font(), j->printer.get());
  if (w) *w = fm.horizontalAdvance(Q(text));
  if (h) *h = fm.height();
  return 0;
}
int PrintSetPen(int id, int width, int color) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  // Width 0, which negative widths become, is Qt's thinnest line, one pixel at any scale. The
  // pen's colour also applies to text drawn later.
  j->painter->setPen(QPen(ColorOf(color), std::max(0, width)));
  return 0;
}
int PrintText(int id, int x, int y, const char *text, int align) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  if (!j->pageOpen) PrintPageBegin(id);
  QFontMetrics fm(j->painter->font(), j->printer.get());
  QString t = Q(text);
  int w = fm.horizontalAdvance(t);
  // x is the right edge, the middle or the left edge of the text. For x 1000 and a width of 300,
  // drawing starts at 700, 850 or 1000.
  int x0 = align == VAL_PRINT_RIGHT ? x - w : align == VAL_PRINT_CENTER ? x - w / 2 : x;
  // Callers give the top of the line but drawText wants the baseline, hence the added ascent.
  j->painter->drawText(x0, y + fm.ascent(), t);
  return 0;
}
int PrintLine(int id, int x1, int y1, int x2, int y2) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  if (!j->pageOpen) PrintPageBegin(id);
  j->painter->drawLine(x1, y1, x2, y2);
  return 0;
}
int PrintDocEnd(int id) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  // Ending the painter finishes the job, and its result must be kept before erase destroys the
  // painter.
  bool ok = j->painter->end();
  Jobs().erase(id);
  return ok ? 0 : UIE_PRINT_FAILED;
}
int PrintDocAbort(int id) {
  Job *j = GetJob(id);
  if (!j) return UIE_INVALID_VALUE;
  // Abort comes before end, since ending the painter first would complete the document.
  j->printer->abort();
  j->painter->end();
  Jobs().erase(id);
  return 0;
}
