// Printing to a PDF file, read back with pdftotext.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fixture.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// The program's path of a new PDF in the scratch folder; SysDiskPath gives
// the disk's to the tools that read it.
std::string TempPdf(const char *tag) {
  return Cp1251Path(TestScratchDir(), "/print_") + tag + ".pdf";
}
// The text of a PDF, in Windows-1251 like the literals it is compared with.
std::string PdfText(const std::string &pdf) {
  std::string cmd = "pdftotext -enc UTF-8 -layout '" + SysDiskPath(pdf.c_str()) + "' -";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return std::string();
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return cp1251::FromUtf8(out);
}

// The page size pdfinfo reads from a PDF, in points.
bool PdfPageSize(const std::string &pdf, double *w, double *h) {
  std::string cmd = "pdfinfo '" + SysDiskPath(pdf.c_str()) + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512];
  bool found = false;
  while (fgets(line, sizeof line, p))
    if (std::sscanf(line, "Page size: %lf x %lf", w, h) == 2) found = true;
  pclose(p);
  return found;
}

TEST(Printing, TextBufferReachesThePdfWithItsSettings) {
  std::string pdf = TempPdf("buffer");
  ASSERT_EQ(SetPrintOutputFile(pdf.c_str()), 0);
  // the report viewer's settings by the run time's numbers: point size 12,
  // landscape (1300), text wrap (1311)
  SetPrintAttribute(ATTR_PRINT_FONT_NAME, "Courier New");
  SetPrintAttribute(1322, 12);
  SetPrintAttribute(1300, 1);
  SetPrintAttribute(1311, 1);
  int size = 0, orientation = 0, wrap = 0, eject = 0;
  GetPrintAttribute(ATTR_PRINT_POINT_SIZE, &size);
  GetPrintAttribute(ATTR_ORIENTATION, &orientation);
  GetPrintAttribute(ATTR_TEXT_WRAP, &wrap);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(orientation, VAL_LANDSCAPE);
  EXPECT_EQ(wrap, 1);
  EXPECT_EQ(SetPrintAttribute(1310, 1), 0);  // eject after
  GetPrintAttribute(ATTR_EJECT_AFTER, &eject);
  EXPECT_EQ(eject, 1);
  EXPECT_EQ(SetPrintAttribute(ATTR_ORIENTATION, 7), UIE_INVALID_VALUE);
  // a line far longer than the page continues on the next line
  std::string longLine(60, '-');
  longLine += "КОНЕЦ";
  longLine = std::string(60, '=') + longLine;
  ASSERT_EQ(PrintTextBuffer(("          \" ОК-1 \" Лист 1, Листов 1\n\n      Проверка целостности цепей\n"
                             "      Status\tOK\n" + longLine + "\n").c_str(),
                            ""),
            0);
  std::string text = PdfText(pdf);
  EXPECT_NE(text.find("Проверка целостности цепей"), std::string::npos) << text;
  EXPECT_NE(text.find("Лист 1, Листов 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Status"), std::string::npos);
  size_t end = text.find("КОНЕЦ");
  ASSERT_NE(end, std::string::npos) << text;
  size_t from = text.rfind('\n', end);
  std::string tail = text.substr(from == std::string::npos ? 0 : from + 1, end - (from == std::string::npos ? 0 : from + 1));
  EXPECT_EQ(tail.find('='), std::string::npos) << tail;  // the end of the line went on to the next line
  double w = 0, h = 0;
  ASSERT_TRUE(PdfPageSize(pdf, &w, &h));
  EXPECT_GT(w, h);  // landscape
  DeleteFile(pdf.c_str());

  SetPrintAttribute(ATTR_ORIENTATION, VAL_PORTRAIT);
  ASSERT_EQ(PrintTextBuffer("портрет\n", ""), 0);
  ASSERT_TRUE(PdfPageSize(pdf, &w, &h));
  EXPECT_LT(w, h);
  SetPrintOutputFile("");
  DeleteFile(pdf.c_str());
}

TEST(Printing, PagesWithPlacedTextAndLines) {
  std::string pdf = TempPdf("pages");
  SetPrintOutputFile(pdf.c_str());
  int job = PrintDocBegin("QRX-6483Printing...");
  ASSERT_GT(job, 0);
  int w = 0, h = 0, dx = 0, dy = 0;
  PrintDocInfo(job, &w, &h, &dx, &dy);
  EXPECT_GT(w, 0);
  EXPECT_GT(dx, 0);
  PrintSetFont(job, "Lucida Console", 10, 0, 0);
  int lh = 0, asc = 0, cw = 0;
  PrintFontMetrics(job, &lh, &asc, &cw);
  EXPECT_GT(lh, 0);
  for (int page = 1; page <= 2; ++page) {
    PrintPageBegin(job);
    char foot[64];
    std::snprintf(foot, sizeof foot, "лист %d, листов %d", page, 2);
    PrintText(job, 0, 0, " Заголовок ", VAL_PRINT_LEFT);
    PrintText(job, w, 0, foot, VAL_PRINT_RIGHT);
    PrintSetPen(job, 3, 0x000000);
    PrintLine(job, 0, lh * 2, w, lh * 2);
    PrintPageEnd(job);
  }
  ASSERT_EQ(PrintDocEnd(job), 0);
  std::string text = PdfText(pdf);
  EXPECT_NE(text.find("лист 1, листов 2"), std::string::npos) << text;
  EXPECT_NE(text.find("лист 2, листов 2"), std::string::npos) << text;
  EXPECT_NE(text.find('\f'), std::string::npos);  // two pages
  SetPrintOutputFile("");
  DeleteFile(pdf.c_str());
}

TEST(Printing, ThePrinterDialogGoesThroughTheHook) {
  SetPrintOutputFile("");
  UiPopupScript script;
  script.Answer(0);
  EXPECT_EQ(PrintDocBegin("doc"), 0);  // cancelled
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].kind, UI_POPUP_PRINT_DIALOG);
  std::string pdf = TempPdf("dialog");
  script.Answer(1, pdf);
  int job = PrintDocBegin("doc");
  ASSERT_GT(job, 0);
  PrintText(job, 10, 10, "через диалог", VAL_PRINT_LEFT);
  PrintDocEnd(job);
  EXPECT_NE(PdfText(pdf).find("через диалог"), std::string::npos);
  DeleteFile(pdf.c_str());
}

}  // namespace
