// Helpers that treat a plain text box and the rich-text control alike, and
// the one way a step's picture bytes reach a picture control.
#include <algorithm>
#include <cstring>

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/sys/tempfile.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"

namespace {

// Code page 1251, Russian, Lucida Console in the Cyrillic set, one colour: black.
const char kEmptyRichText[] =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deflangfe1049{\\fonttbl{\\f0\\fnil\\fcharset204 Lucida "
    "Console;}{\\f1\\fnil\\fcharset204 Lucida Console;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue0;}\r\n"
    "\\viewkind4\\uc1\\pard\\cf0\\f0\r\n"
    "\\par }\r\n";

}  // namespace

std::string CtrlText(int panel, int control) {
    int length = 0;
    if (GetCtrlValStringLength(panel, control, &length) < 0 || length < 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (GetCtrlVal(panel, control, text.data()) < 0) return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

double RichTextFontSize(int uiTextSize) { return std::clamp(uiTextSize, 10, 24) - 3.0; }

void ClearTextCtrl(int panel, int control, const char* firstText) {
    if (IsRichTextCtrl(panel, control)) {
        RichTextSetTextRTF(panel, control, kEmptyRichText);
        if (firstText && *firstText) {
            RichTextSetSelStart(panel, control, 9999999);
            RichTextSetSelLength(panel, control, 0);
            RichTextSetSelColor(panel, control, RichTextColor(0, 0, 0));
            RichTextSetSelBold(panel, control, 0);
            RichTextSetSelText(panel, control, firstText);
        }
    } else {
        ResetTextBox(panel, control, firstText ? firstText : "");
    }
    // The text-box extension keeps its undo history and modified flag through
    // the callback.
    CtrlCallbackPtr callback = nullptr;
    void* data = nullptr;
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_FUNCTION_POINTER, &callback);
    GetCtrlAttribute(panel, control, ATTR_CALLBACK_DATA, &data);
    if (callback && data) callback(panel, control, EVENT_VAL_CHANGED, data, 0, 0);
}

void ScrollTextToOffset(int panel, int control, int offset) {
    if (IsRichTextCtrl(panel, control)) {
        RichTextSetSelStart(panel, control, offset);
        return;
    }
    int line = 0, lines = 0, visible = 0, first = 0;
    GetTextBoxLineIndexFromOffset(panel, control, offset, &line);
    GetNumTextBoxLines(panel, control, &lines);
    GetCtrlAttribute(panel, control, ATTR_VISIBLE_LINES, &visible);
    GetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, &first);
    if (lines > visible) {
        if (line < first) {
            SetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, line);
        } else if (line > first + visible - 1) {
            int top = lines - line < visible ? lines - visible : line;
            SetCtrlAttribute(panel, control, ATTR_FIRST_VISIBLE_LINE, top);
        }
    }
    SetActiveCtrl(panel, control);
    int panelVisible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &panelVisible);
    if (panelVisible) {
        SetActivePanel(panel);
        int start = 0, length = 0, noEdit = 0;
        GetTextBoxLineOffset(panel, control, line, &start);
        GetTextBoxLineLength(panel, control, line, &length);
        GetCtrlAttribute(panel, control, ATTR_NO_EDIT_TEXT, &noEdit);
        // Read-only while the line is lit, so that a key pressed meanwhile
        // cannot replace the selection.
        if (!noEdit) SetCtrlAttribute(panel, control, ATTR_NO_EDIT_TEXT, 1);
        SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_START, start);
        SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_LENGTH, length);
        ProcessDrawEvents();
        Sleep(666);
        if (!noEdit) SetCtrlAttribute(panel, control, ATTR_NO_EDIT_TEXT, 0);
    }
    SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_START, offset);
    SetCtrlAttribute(panel, control, ATTR_TEXT_SELECTION_LENGTH, 0);
}

void SetClipboardLocaleRu() { ClipboardSetLocale(0x19); }

bool PictureExtensionIsSafe(const char* ext) {
    if (!ext || !ext[0] || std::strlen(ext) > 15) return false;
    for (const char* c = ext; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

bool ShowPictureBytes(int panel, int control, const void* bytes, int size, const char* ext) {
    if (!bytes || size <= 0 || !PictureExtensionIsSafe(ext)) return false;
    char path[MAX_PATHNAME_LEN];
    if (SysWriteTempFile("qrxpic", ext, bytes, static_cast<size_t>(size), path) != 0) return false;
    const int status = DisplayImageFile(panel, control, path);
    DeleteFile(path);
    return status >= 0;
}
