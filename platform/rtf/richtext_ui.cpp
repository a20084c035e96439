// The rich-text control's properties on (panel, control), for program code.
#include <QTextEdit>

#include <string_view>

#include "platform/rtf/richtext.h"
#include "platform/rtf/rtf_qt.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_qt.h"

namespace {

// The control's editor, or null when it is not the rich-text host: a
// plain text box may be a QTextEdit too, so the style decides.
QTextEdit *RichEdit(int panel, int control) {
    int style = 0;
    // A failed attribute read counts as not rich text, the same as any other style.
    if (GetCtrlAttribute(panel, control, ATTR_CTRL_STYLE, &style) < 0 || style != CTRL_ACTIVEX) return nullptr;
    // The cast also gives null when the widget is missing or is not a QTextEdit, so callers need
    // only one null test.
    return qobject_cast<QTextEdit *>(UiCtrlWidget(panel, control));
}

// Maps the argument error of the rtf layer to the public code; every other value passes through
// unchanged.
int Result(int r) { return r == rtf::kErrArgument ? RICHTEXT_ERR_ARGUMENT : r; }

// The common path of the property functions below: find the editor, run f on it, translate the
// result. f never sees a null editor, and a wrong control is reported before any argument is
// checked.
template <class F>
int OnCtrl(int panel, int control, F &&f) {
    QTextEdit *e = RichEdit(panel, control);
    if (!e) return RICHTEXT_ERR_NOT_RICHTEXT;
    return Result(f(e));
}

// Building a string_view from a null pointer is undefined, so null becomes an empty text.
std::string_view Text(const char *s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

int IsRichTextCtrl(int panel, int control) { return RichEdit(panel, control) ? 1 : 0; }

int RichTextGetTextRTF(int panel, int control, std::string &rtf) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetTextRTF(e, rtf); });
}
// A null or empty rtf is not RTF, so it goes the plain text way and empties the control.
int RichTextSetTextRTF(int panel, int control, const char *rtf) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetTextRTF(e, Text(rtf)); });
}
int RichTextGetText(int panel, int control, std::string &text) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetText(e, text); });
}
int RichTextSetText(int panel, int control, const char *text) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetText(e, Text(text)); });
}
// A null start is caught in the rtf layer and comes back as RICHTEXT_ERR_ARGUMENT.
int RichTextGetSelStart(int panel, int control, int *start) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelStart(e, start); });
}
int RichTextSetSelStart(int panel, int control, int start) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelStart(e, start); });
}
int RichTextGetSelLength(int panel, int control, int *length) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelLength(e, length); });
}
// Counts from the current selection start, so call RichTextSetSelStart first to select a given
// range.
int RichTextSetSelLength(int panel, int control, int length) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelLength(e, length); });
}
int RichTextGetSelText(int panel, int control, std::string &text) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelText(e, text); });
}
// A null text works as an empty one and deletes the selection.
int RichTextSetSelText(int panel, int control, const char *text) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelText(e, Text(text)); });
}
int RichTextGetSelRTF(int panel, int control, std::string &rtf) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelRTF(e, rtf); });
}
int RichTextSetSelRTF(int panel, int control, const char *rtf) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelRTF(e, Text(rtf)); });
}
// A mixed selection is still a success: the result is 0 and color is -1, so callers must look at
// both. The bold and italic getters work the same way.
int RichTextGetSelColor(int panel, int control, int *color) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelColor(e, color); });
}
int RichTextSetSelColor(int panel, int control, int color) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelColor(e, color); });
}
int RichTextGetSelBold(int panel, int control, int *bold) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelBold(e, bold); });
}
// With nothing selected this sets the caret's format for text inserted next. Moving the caret in
// between loses it, so set the position first, then the format, then the text.
int RichTextSetSelBold(int panel, int control, int bold) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelBold(e, bold); });
}
int RichTextGetSelItalic(int panel, int control, int *italic) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelItalic(e, italic); });
}
int RichTextSetSelItalic(int panel, int control, int italic) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelItalic(e, italic); });
}
// Mixed sizes give 0 points with a success result, which RichTextSetSelFontSize would refuse if
// passed back.
int RichTextGetSelFontSize(int panel, int control, double *points) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelFontSize(e, points); });
}
int RichTextSetSelFontSize(int panel, int control, double points) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelFontSize(e, points); });
}
int RichTextGetSelFontName(int panel, int control, std::string &name) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::GetSelFontName(e, name); });
}
// A null name becomes empty and is refused as a bad argument, leaving the font as it was.
int RichTextSetSelFontName(int panel, int control, const char *name) {
    return OnCtrl(panel, control, [&](QTextEdit *e) { return rtf::SetSelFontName(e, Text(name)); });
}

int ClipboardPutRichText(const char *rtf, const char *plainText) {
    // Must come first: PutClipboard refuses to work until a GUI application object exists.
    UiEnsureApplication();
    int r = rtf::PutClipboard(Text(rtf), Text(plainText));
    // The clipboard functions do not go through OnCtrl, so they translate their own error codes.
    return r == rtf::kErrNoClipboard ? RICHTEXT_ERR_NO_CLIPBOARD : r;
}

int ClipboardGetRichText(std::string &rtf) {
    UiEnsureApplication();
    int r = rtf::GetClipboard(rtf);
    // Keeps an unavailable clipboard apart from one that merely holds no RTF; in both cases rtf is
    // left unchanged.
    if (r == rtf::kErrNoClipboard) return RICHTEXT_ERR_NO_CLIPBOARD;
    return r == rtf::kErrNoData ? RICHTEXT_ERR_NO_DATA : r;
}
