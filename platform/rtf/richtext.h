// The rich-text control on a panel (the report viewer, the protocol and
// help views), through the automation properties the program uses.
//
// Texts are Windows-1251; TextRTF and SelRTF are 7-bit RTF. Positions
// (SelStart, SelLength) are offsets into Text, whose lines end with CR LF:
// a paragraph break counts two positions. A position past the end means
// the end (SelStart 9999999 puts the caret there and scrolls to it).
// Colours are Windows colour values, 0x00BBGGRR (red in the low byte), as
// the options hold them (LOG_ERRCOLOR 0xD0 is red 208); RichTextColor makes
// one from red, green and blue. A text set through SelText that is itself
// an RTF document ("{\rtf...") is taken as rich text, as the control does.
//
// Getters over a selection whose characters differ answer the control's
// "Null": -1 for SelBold, SelItalic and SelColor, 0 for SelFontSize, an
// empty SelFontName. Results: 0 success, negative failure.
#pragma once
#include <string>

enum {
    RICHTEXT_ERR_NOT_RICHTEXT = -1,  // no such control, or a plain text box
    RICHTEXT_ERR_ARGUMENT = -2,      // negative position or length, bad value
    RICHTEXT_ERR_NO_DATA = -3,       // the clipboard holds no "Rich Text Format"
    RICHTEXT_ERR_NO_CLIPBOARD = -4
};

constexpr int RichTextColor(int red, int green, int blue) {
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16);
}

// 1 when the control is the rich-text host, 0 for a plain text box or any
// other control. Every caller also serves a plain text box in its place.
int IsRichTextCtrl(int panel, int control);

int RichTextGetTextRTF(int panel, int control, std::string &rtf);
int RichTextSetTextRTF(int panel, int control, const char *rtf);  // not RTF: set as Text
int RichTextGetText(int panel, int control, std::string &text);
int RichTextSetText(int panel, int control, const char *text);
int RichTextGetSelStart(int panel, int control, int *start);
int RichTextSetSelStart(int panel, int control, int start);     // caret, nothing selected
int RichTextGetSelLength(int panel, int control, int *length);
int RichTextSetSelLength(int panel, int control, int length);   // clamped to the end
int RichTextGetSelText(int panel, int control, std::string &text);
int RichTextSetSelText(int panel, int control, const char *text);  // replaces the selection
int RichTextGetSelRTF(int panel, int control, std::string &rtf);
int RichTextSetSelRTF(int panel, int control, const char *rtf);
int RichTextGetSelColor(int panel, int control, int *color);
int RichTextSetSelColor(int panel, int control, int color);
int RichTextGetSelBold(int panel, int control, int *bold);
int RichTextSetSelBold(int panel, int control, int bold);
int RichTextGetSelItalic(int panel, int control, int *italic);
int RichTextSetSelItalic(int panel, int control, int italic);
int RichTextGetSelFontSize(int panel, int control, double *points);
int RichTextSetSelFontSize(int panel, int control, double points);
int RichTextGetSelFontName(int panel, int control, std::string &name);
int RichTextSetSelFontName(int panel, int control, const char *name);

// The clipboard format "Rich Text Format", with the plain text beside it.
int ClipboardPutRichText(const char *rtf, const char *plainText);
int ClipboardGetRichText(std::string &rtf);
