// The start-up window: the product picture, the start-up log and a status box.
#include <cstdio>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"

int StartPanel = 0;
int StartLogBox = 0;
int StartStatusBox = 0;
int StartOkButton = 0;
char* StartStatusText = nullptr;

namespace {

// The log's height while a start-up runs; the finished window gives it the
// status box's room.
constexpr int kLogHeight = 303;

int TextBox(int top, int left, int height, int width, int bold) {
    int box = NewCtrl(StartPanel, CTRL_TEXT_BOX, "", top, left);
    SetCtrlAttribute(StartPanel, box, ATTR_LABEL_VISIBLE, 0);
    SetCtrlAttribute(StartPanel, box, ATTR_WIDTH, width);
    SetCtrlAttribute(StartPanel, box, ATTR_HEIGHT, height);
    SetCtrlAttribute(StartPanel, box, ATTR_TEXT_FONT, "Arial");
    SetCtrlAttribute(StartPanel, box, ATTR_TEXT_POINT_SIZE, 14);
    SetCtrlAttribute(StartPanel, box, ATTR_TEXT_BOLD, bold);
    SetCtrlAttribute(StartPanel, box, ATTR_NO_EDIT_TEXT, 1);
    return box;
}

void BuildStartPanel(const char* title) {
    StartPanel = NewPanel(0, title ? title : "", 19, 3, 476, 697);
    if (StartPanel <= 0) {
        StartPanel = 0;
        return;
    }
    char picture[MAX_PATHNAME_LEN + 32];
    char folder[MAX_PATHNAME_LEN] = "";
    GetProjectDir(folder);
    std::snprintf(picture, sizeof picture, "%s/StartPict.png", folder);
    bool withPicture = QueryFileSize(picture) > 0;
    if (withPicture) {
        int pict = NewCtrl(StartPanel, CTRL_PICTURE, "", 0, 0);
        SetCtrlAttribute(StartPanel, pict, ATTR_LABEL_VISIBLE, 0);
        SetCtrlAttribute(StartPanel, pict, ATTR_FIT_MODE, VAL_SIZE_TO_PICTURE);
        SetCtrlAttribute(StartPanel, pict, ATTR_WIDTH, 697);
        SetCtrlAttribute(StartPanel, pict, ATTR_HEIGHT, 476);
        if (DisplayImageFile(StartPanel, pict, picture) < 0) withPicture = false;
    }
    StartLogBox = TextBox(0, 2, kLogHeight, 693, withPicture ? 1 : 0);
    StartStatusBox = TextBox(310, 3, 180, 690, 1);
    if (withPicture) {
        // The texts stand on the picture.
        SetCtrlAttribute(StartPanel, StartLogBox, ATTR_TEXT_BGCOLOR, VAL_TRANSPARENT);
        SetCtrlAttribute(StartPanel, StartStatusBox, ATTR_TEXT_BGCOLOR, VAL_TRANSPARENT);
    }
    StartOkButton = NewCtrl(StartPanel, CTRL_SQUARE_COMMAND_BUTTON, "OK", 447, 329);
    SetCtrlAttribute(StartPanel, StartOkButton, ATTR_WIDTH, 40);
    SetCtrlAttribute(StartPanel, StartOkButton, ATTR_HEIGHT, 23);
    SetCtrlAttribute(StartPanel, StartOkButton, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
    SetPanelAttribute(StartPanel, ATTR_CLOSE_CTRL, StartOkButton);
    SetPanelAttribute(StartPanel, ATTR_DEFAULT_CTRL, StartOkButton);  // Enter closes it too
    if (CoreHooks.startPanelOk) InstallCtrlCallback(StartPanel, StartOkButton, CoreHooks.startPanelOk, nullptr);

    StartStatusText = static_cast<char*>(MemCalloc(MEM_HERE, START_STATUS_TEXT_SIZE));
}

}  // namespace

void CreateStartPanel(const char* title) {
    if (StartPanel <= 0) BuildStartPanel(title);
    else SetPanelAttribute(StartPanel, ATTR_TITLE, title ? title : "");
    if (StartPanel <= 0) return;
    SetCtrlAttribute(StartPanel, StartOkButton, ATTR_DIMMED, 1);
    // A window finished before and shown again would cover the status box
    // with its log.
    SetCtrlAttribute(StartPanel, StartLogBox, ATTR_HEIGHT, kLogHeight);
    SetCtrlAttribute(StartPanel, StartStatusBox, ATTR_VISIBLE, 1);
    ResetTextBox(StartPanel, StartLogBox, "");
    ShowStartStatus();
    ProcessSystemEvents();
    DisplayPanel(StartPanel);
}

void ShowStartStatus() {
    if (StartPanel <= 0) return;
    ResetTextBox(StartPanel, StartStatusBox, StartStatusText ? StartStatusText : "");
}

