// The rich-text control's stand-in at the Qt level, for platform/ code only.
// Program code includes platform/rtf/richtext.h, never this header.
//
// RTF here is the 7-bit text the control reads and writes: Windows-1251
// bytes as \'xx, other characters as \uN with their \ucN fallback, and raw
// 8-bit bytes read as Windows-1251 where a writer put them unescaped.
// Texts of the program (Text, SelText, font names) are Windows-1251.
#pragma once
#include <QFont>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <string_view>

class QMimeData;
class QTextEdit;

namespace rtf {

// Results: 0 success, negative failure.
enum {
    kOk = 0,
    kErrArgument = -2,   // null widget or document, negative position or length
    kErrNoData = -3,     // no RTF on the clipboard or in the MIME data
    kErrNoClipboard = -4 // no application, hence no clipboard
};

// The text begins with "{\rtf" (blanks and line ends before it allowed):
// the control takes such a text as rich text wherever text is set.
bool IsRtf(std::string_view text);

// Reader. Malformed input never fails: what can be read is kept.
// ReadDocument replaces the whole document; the last \par of the text is
// the document's own end mark and adds no empty paragraph.
int ReadDocument(QTextDocument &doc, std::string_view rtf);
// Read replaces the cursor's selection (or inserts at it) and leaves the
// cursor after the inserted text; the last \par is the end mark here too.
int Read(QTextCursor &cursor, std::string_view rtf);

// Writer. Every paragraph is closed by \par, the last one included, so a
// written text read back gives the same paragraphs.
std::string WriteDocument(const QTextDocument &doc);
std::string WriteSelection(const QTextCursor &cursor);
std::string WriteRange(const QTextDocument &doc, int from, int to);

// Character positions as the control counts them: offsets into Text, where
// each paragraph break is CR LF (two positions).
int CtrlFromDoc(const QTextDocument &doc, int docPos);
int DocFromCtrl(const QTextDocument &doc, long long ctrlPos);

// The point size text without one of its own is shown in.
double DefaultPoints(const QFont &font);

// The automation properties on the control's widget. Positions in control
// units; colours 0x00BBGGRR (Windows colour values, red in the low byte),
// as the control takes them. Getters over a mixed selection answer what the
// control answers for "Null": -1 for SelBold, SelItalic and SelColor, 0 for
// SelFontSize, an empty SelFontName.
int GetTextRTF(QTextEdit *edit, std::string &rtf);
int SetTextRTF(QTextEdit *edit, std::string_view rtf);   // non-RTF: as Text
int GetText(QTextEdit *edit, std::string &text);         // lines end CR LF
int SetText(QTextEdit *edit, std::string_view text);     // CR LF, CR, LF break lines
int GetSelStart(QTextEdit *edit, int *start);
int SetSelStart(QTextEdit *edit, int start);             // caret there, nothing selected
int GetSelLength(QTextEdit *edit, int *length);
int SetSelLength(QTextEdit *edit, int length);           // from SelStart, clamped to the end
int GetSelText(QTextEdit *edit, std::string &text);
int SetSelText(QTextEdit *edit, std::string_view text);  // RTF text: as SelRTF
int GetSelRTF(QTextEdit *edit, std::string &rtf);
int SetSelRTF(QTextEdit *edit, std::string_view rtf);    // non-RTF: as SelText
int GetSelColor(QTextEdit *edit, int *color);
int SetSelColor(QTextEdit *edit, int color);
int GetSelBold(QTextEdit *edit, int *bold);
int SetSelBold(QTextEdit *edit, int bold);
int GetSelItalic(QTextEdit *edit, int *italic);
int SetSelItalic(QTextEdit *edit, int italic);
int GetSelFontSize(QTextEdit *edit, double *points);
int SetSelFontSize(QTextEdit *edit, double points);
int GetSelFontName(QTextEdit *edit, std::string &name);
int SetSelFontName(QTextEdit *edit, std::string_view name);

// "Rich Text Format" on the clipboard: MIME type text/rtf (what LibreOffice
// and the desktop's editors read), also offered as application/rtf, with the
// plain text beside it. The caller owns the returned data.
extern const char *const kMimeRtf;
QMimeData *MakeMimeData(std::string_view rtf, std::string_view plainText);
int ReadMimeData(const QMimeData *data, std::string &rtf);
int PutClipboard(std::string_view rtf, std::string_view plainText);
int GetClipboard(std::string &rtf);

}  // namespace rtf
