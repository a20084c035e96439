// The picture message step: the message window step with a picture under the
// message, kept in the program file as hexadecimal text and shown in the
// step's own window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "QRX.h"
#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "stepPicturePopup.h"
#include "steps/OperatorDialogs.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Stops the run with a message and an optional picture, and passes the operator's button or the
// end of a countdown on to ActOnMessageAnswer. In the editor, LoadCallback reads an image file
// into the record, Save and Load carry its bytes as hexadecimal text, and Fill draws them again.
// During a run, Run expands the text, has BuildWindow size and place the controls, and then pumps
// events until g_answer is set or a stop is requested. RunButton, OfferToHook and the countdown
// all write g_answer, so it must be reset before the window starts to wait. FirstLoad must also
// precede Layout, which restores the box height recorded there.
constexpr char kTitle[] = "Окно сообщения с рисунком";
constexpr char kKey[] = "picturepopup";
constexpr char kNoMemory[] = "Недостаточно памяти для выполнения операции!";

// Passes itself to the base as a template argument. Functions declared here hide the base's
// versions, so FirstLoad, Release and CopyInto call the base explicitly to keep its part of the
// work.
struct PicPopup : MessageStepBase<PicPopup> {
    struct Record {
        StepRecord head;
        MESSAGE_STEP_FIELDS(256);
        char bmpExt[16];
        // The number of bytes at picture. The loading code sets it after the buffer is filled, so
        // a failed load leaves it at 0.
        int32_t pictureSize;
        // Set when the operator picks a file, then added to the change count and cleared by Read.
        int32_t pictureChanged;
        // Owned by the record: allocated with MemAlloc and freed with MemFree.
        unsigned char* picture;
        STEP_TEXT_FIELDS;  // text: the message
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepPicturePopup.uir";
    static constexpr int kPanel = PICPOPP;
    static constexpr int kTextBox = PICPOPP_TEXTBOX, kTitleCtrl = PICPOPP_TITLE, kTypeCtrl = PICPOPP_TYPE;
    static constexpr int kMaxType = 4, kMaxPitch = 24, kTimerType = 4;
    static constexpr MsgFlagsCtrls kFlags{PICPOPP_ALIGN, PICPOPP_FONT, PICPOPP_BOLD, PICPOPP_PITCH};

    static void FirstLoad(StepPanels& panels);
    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void Layout(Record*, int p);
    static void ShowTypeFields(int p, const Record* r, int type);
    static int BoxPitch(int pitch) { return pitch; }
    static void Fill(Record* r, int p);
    static int Read(Record* r, int p);
    static int Save(Record* r, XmlElemHandle params);
    static int Load(Record* r, XmlElemHandle params);
    static int Run(Record* r);
};
using PicturePopupRecord = PicPopup::Record;
auto& g_panels = StepType<PicPopup>::panels;

// The text box's height as the panel was loaded, before fonts are applied.
int g_boxHeight = 0;
// The answer of the run's window: 0 while it waits.
int32_t g_answer = 0;

constexpr MessageTypeCtrls kTypeFields{PICPOPP_TIMER,    PICPOPP_NORMMSG,  PICPOPP_ERRMSG,
                                       PICPOPP_BUTTON_1, PICPOPP_BUTTON_2, PICPOPP_LABEL};
void PicPopup::ShowTypeFields(int p, const Record* r, int type) { ShowMessageTypeFields(p, kTypeFields, r, type); }

// Writes straight into the attached record instead of waiting for Read. Cancelling the file dialog
// leaves the present picture as it is.
int LoadCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    PicturePopupRecord* r = PicPopup::Attached(panel);
    if (!r) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    const int chosen = FileSelectPopup("", "*.*", "*.tif;*.pcx;*.bmp;*.dib;*.rle;*.ico;*.jpg;*.png;*.wmf;*.emf",
                                       "Выберите файл изображения", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    if (chosen != VAL_EXISTING_FILE_SELECTED || !FileExists(path, nullptr)) return 0;
    // Set before the file is read, because the old picture is dropped even when the new one fails,
    // and that too is a change.
    r->pictureChanged = 1;
    MemFree(r->picture);
    r->picture = nullptr;
    r->pictureSize = 0;
    std::string bytes;
    if (SysReadWholeFile(path, &bytes, 0) == 0 && !bytes.empty()) {
        r->picture = static_cast<unsigned char*>(MemAlloc(MEM_HERE, bytes.size()));
        if (r->picture) {
            std::memcpy(r->picture, bytes.data(), bytes.size());
            r->pictureSize = static_cast<int32_t>(bytes.size());
        }
    }
    // The extension of the file's own name (a point in a folder name is none).
    const char* name = PathFileName(path);
    const char* dot = std::strrchr(name, '.');
    char ext[16] = "";
    // An extension of 16 characters or more is left empty and not cut, since a shortened one would
    // name another format. "photo.jpg" gives "jpg".
    if (dot && std::strlen(dot + 1) < sizeof ext) std::snprintf(ext, sizeof ext, "%s", dot + 1);
    // The bytes, the extension and the display must all succeed. Otherwise both the record and the
    // panel end without a picture, so the editor does not show an image the record lacks.
    if (!r->picture || !PictureExtensionIsSafe(ext) || DisplayImageFile(panel, PICPOPP_PICTURE, path) < 0) {
        MemFree(r->picture);
        r->picture = nullptr;
        r->pictureSize = 0;
        DeleteImage(panel, PICPOPP_PICTURE);
        return 0;
    }
    std::snprintf(r->bmpExt, sizeof r->bmpExt, "%s", ext);
    return 0;
}

void PicPopup::FirstLoad(StepPanels& panels) {
    // Uses the edit panel when it is loaded, otherwise the view panel.
    GetCtrlAttribute(panels.edit > 0 ? panels.edit : panels.view, PICPOPP_TEXTBOX, ATTR_HEIGHT, &g_boxHeight);
    panels.Install({{PICPOPP_TYPE, TypeCallback},
                    {PICPOPP_LOAD, LoadCallback},
                    {PICPOPP_PITCH, FontCallback},
                    {PICPOPP_BOLD, FontCallback}});
    MessageStepBase::FirstLoad(panels);
}

void PicPopup::Release(Record* r) {
    MemFree(r->picture);
    r->picture = nullptr;
    MessageStepBase::Release(r);
}

// The copy holds its own picture.
void PicPopup::CopyInto(Record* r, const Record* src) {
    MessageStepBase::CopyInto(r, src);
    // The pointer is dropped and not freed, because after the base's copy it may be the source's
    // own buffer. The size goes to 0 as well, so a failed allocation leaves a copy without a
    // picture and not a size without bytes.
    r->picture = nullptr;
    r->pictureSize = 0;
    if (src->picture && src->pictureSize > 0) {
        r->picture = static_cast<unsigned char*>(MemAlloc(MEM_HERE, static_cast<size_t>(src->pictureSize)));
        if (r->picture) {
            std::memcpy(r->picture, src->picture, static_cast<size_t>(src->pictureSize));
            r->pictureSize = src->pictureSize;
        }
    }
}

void PicPopup::Layout(Record*, int p) {
    ApplyBoxFont(p);
    int w = 0;
    GetPanelAttribute(p, ATTR_WIDTH, &w);
    SetCtrlAttribute(p, PICPOPP_TEXTBOX, ATTR_WIDTH, w - 24);
    // Puts the loaded height back after ApplyBoxFont, so a change of font does not leave the box
    // covering the controls below it.
    SetCtrlAttribute(p, PICPOPP_TEXTBOX, ATTR_HEIGHT, g_boxHeight);
}

void PicPopup::Fill(Record* r, int p) {
    ShowMessageFields(p, r);
    ShowTypeFields(p, r, r->type);
    // Clears the image first, so a record without a picture does not show the one drawn before it.
    DeleteImage(p, PICPOPP_PICTURE);
    if (r->pictureSize > 0) ShowPictureBytes(p, PICPOPP_PICTURE, r->picture, r->pictureSize, r->bmpExt);
}

int PicPopup::Read(Record* r, int p) {
    int changes = ReadMessageFields(p, r);
    changes += ReadMessageTypeFields(p, kTypeFields, r);
    // The load button has already changed the record, so comparing controls with fields would not
    // find this change. Clearing the flag makes it count once.
    changes += r->pictureChanged;
    r->pictureChanged = 0;
    ReadMessagePlace(p, r);
    return changes;
}

int PicPopup::Save(Record* r, XmlElemHandle params) {
    SaveMessageStep(r, params, kTimerType, nullptr, true);
    XmlSetAttrStr(params, "bmpExt", r->bmpExt);
    // A record without a picture gets no hexadecimal text, which Load reads back as no picture.
    if (r->pictureSize > 0 && r->picture) XmlSetHexText(params, r->picture, r->pictureSize);
    r->pictureChanged = 0;
    return 0;
}

int PicPopup::Load(Record* r, XmlElemHandle params) {
    LoadMessageStep(r, params);
    // When txtcenter gives 0 and no flags are set, bit 1 is turned on, which BuildWindow shows as
    // left-justified text.
    if (LoadDlgInt(params, "txtcenter") == 0 && r->msgflags == 0) r->msgflags = 1;
    LoadDlgStr(params, "bmpExt", r->bmpExt, sizeof r->bmpExt);
    // An extension becomes part of a file name when the picture is shown.
    if (!PictureExtensionIsSafe(r->bmpExt)) r->bmpExt[0] = '\0';
    MemFree(r->picture);
    r->picture = nullptr;
    r->pictureSize = 0;
    int count = 0;
    // Called first without a buffer to learn the size: a negative result with a positive count
    // means there are bytes to fetch. The second call decodes into a buffer of exactly that size.
    if (XmlGetHexText(params, nullptr, &count) < 0 && count > 0) {
        r->picture = static_cast<unsigned char*>(MemAlloc(MEM_HERE, static_cast<size_t>(count)));
        int capacity = count;
        if (r->picture && XmlGetHexText(params, r->picture, &capacity) == 0 && capacity == count) {
            r->pictureSize = count;
        } else {
            // A decode that fails or gives another length is thrown away whole, and pictureSize
            // stays 0.
            MemFree(r->picture);
            r->picture = nullptr;
        }
    }
    r->pictureChanged = 0;
    return 0;
}

// Answers by position, 1 for the first button and 2 for the second, even when the second is the
// only one visible.
int RunButton(int, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_answer = control == PICRUNP_BUT_1 ? 1 : 2;
    return 0;
}

// Writes the control only when the rounded text differs from the last one, so the many passes of
// the wait loop do not redraw it. Both 5.04 and 4.96 give "5.0", so the second is skipped.
void CountdownText(int p, double left, std::string* shown) {
    char line[64];
    std::snprintf(line, sizeof line, "продолжение через %.1f с", left);
    if (*shown == line) return;
    *shown = line;
    SetCtrlVal(p, PICRUNP_TMSG, line);
}

// Builds the window: fonts, texts, picture, buttons, and a size fitted to them.
void BuildWindow(int p, const PicturePopupRecord* r, const char* text, bool* withPicture) {
    SetPanelAttribute(p, ATTR_TITLE, r->title);
    const int type = r->type;
    std::string shown;
    SetCtrlAttribute(p, PICRUNP_TMSG, ATTR_VISIBLE, type == 4 ? 1 : 0);
    const uint32_t f = r->msgflags;
    // Bits 8 to 15 hold the point size, and 0 there means 12. Flags of 0x1207 give 18 points with
    // left-justified, bold Courier New.
    const int size = (f >> 8) & 0xFF ? static_cast<int>((f >> 8) & 0xFF) : 12;
    SetCtrlAttribute(p, PICRUNP_MSG, ATTR_TEXT_FONT, (f & 2) ? "Courier New" : "Arial");
    SetCtrlAttribute(p, PICRUNP_MSG, ATTR_TEXT_JUSTIFY, (f & 1) ? VAL_LEFT_JUSTIFIED : VAL_CENTER_JUSTIFIED);
    SetCtrlAttribute(p, PICRUNP_MSG, ATTR_TEXT_BOLD, (f & 4) ? 1 : 0);
    SetCtrlAttribute(p, PICRUNP_TMSG, ATTR_TEXT_BOLD, (f & 4) ? 1 : 0);
    SetCtrlAttribute(p, PICRUNP_MSG, ATTR_TEXT_POINT_SIZE, size);
    SetCtrlAttribute(p, PICRUNP_TMSG, ATTR_TEXT_POINT_SIZE, std::max(size - 2, 1));
    // Sizing to the text is turned on before the text is set, so the heights and widths read
    // further down are the fitted ones.
    SetCtrlAttribute(p, PICRUNP_MSG, ATTR_SIZE_TO_TEXT, 1);
    SetCtrlAttribute(p, PICRUNP_TMSG, ATTR_SIZE_TO_TEXT, 1);
    SetCtrlVal(p, PICRUNP_MSG, text ? text : "");
    // Starts with the full time, so the width measured below has room for the shorter remaining
    // times too.
    if (type == 4) CountdownText(p, r->timer, &shown);

    *withPicture = r->pictureSize > 0 && ShowPictureBytes(p, PICRUNP_PICTURE, r->picture, r->pictureSize, r->bmpExt);

    const MessageButtons buttons = MessageButtonsFor(type, 4, r->butt1, r->butt2, r->timer);
    const char* b1 = buttons.b1;
    const char* b2 = buttons.b2;
    // The two tests are separate because a window may have just the second button, which is then
    // centred alone.
    const bool one = !b2 || !b2[0];
    const bool none1 = !b1[0];
    int b1w = 0, b2w = 0;
    // Each button as wide as its text first.
    for (int c : {PICRUNP_BUT_1, PICRUNP_BUT_2}) {
        const char* label = c == PICRUNP_BUT_1 ? b1 : (one ? "" : b2);
        SetCtrlAttribute(p, c, ATTR_SIZE_TO_TEXT, 1);
        SetCtrlAttribute(p, c, ATTR_LABEL_TEXT, label);
        GetCtrlAttribute(p, c, ATTR_WIDTH, c == PICRUNP_BUT_1 ? &b1w : &b2w);
        // Turned off again so that the widths set below are kept.
        SetCtrlAttribute(p, c, ATTR_SIZE_TO_TEXT, 0);
    }
    // An empty second button must not widen the window.
    if (one) b2w = 0;
    SetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_VISIBLE, none1 ? 0 : 1);
    SetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_VISIBLE, one ? 0 : 1);

    int h = 0, w = 0, ph = 0, pw = 0;
    GetCtrlAttribute(p, PICRUNP_MSG, ATTR_HEIGHT, &h);
    GetCtrlAttribute(p, PICRUNP_MSG, ATTR_WIDTH, &w);
    int W = w + 24;
    if (*withPicture) {
        GetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_HEIGHT, &ph);
        GetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_WIDTH, &pw);
        W = std::max(pw, w) + 24;
        SetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_TOP, h + 4);
    }
    SetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_VISIBLE, *withPicture ? 1 : 0);
    char title[256] = "";
    GetPanelAttribute(p, ATTR_TITLE, title);
    W = std::max({W, 250, WindowWidthForTitle(title)});
    // Without a picture ph is 0 and the buttons follow the message. With h = 40 and ph = 100 the
    // picture starts at 44 and ends at 144, and the buttons start at 148.
    SetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_TOP, h + 8 + ph);
    SetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_TOP, h + 8 + ph);
    b1w = std::max(b1w, 80);
    // Two buttons share the larger width: texts 60 and 110 wide first give 80 and 110, then 110
    // for both.
    if (!one) {
        b2w = std::max(std::max(b2w, 80), b1w);
        b1w = b2w;
        SetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_WIDTH, b2w);
    }
    SetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_WIDTH, b1w);
    // Each half of the window must hold a button and 20 more. With W = 250 and a button of 130,
    // 105 is too little, so W becomes 280.
    if (W / 2 - 20 < b1w) W = 2 * b1w + 20;
    if (W / 2 - 20 < b2w) W = 2 * b2w + 20;
    if (one) {
        SetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_LEFT, W / 2 - b1w / 2);
    } else if (none1) {
        SetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_LEFT, W / 2 - b2w / 2);
    } else {
        // The buttons are centred on the first and third quarter. With W = 280 and widths of 130
        // they start at 5 and 145, which leaves 10 between them.
        SetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_LEFT, W / 4 - b1w / 2);
        SetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_LEFT, 3 * W / 4 - b2w / 2);
    }
    SetCtrlAttribute(p, PICRUNP_MSG, ATTR_LEFT, W / 2 - w / 2);
    if (*withPicture) SetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_LEFT, W / 2 - pw / 2);
    int bh = 0;
    GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_HEIGHT, &bh);
    // Room under the buttons also when they are taller than usual.
    int H = h + ph + std::max(38, bh + 12);
    if (type == 4) {
        int th = 0, tw = 0;
        GetCtrlAttribute(p, PICRUNP_TMSG, ATTR_HEIGHT, &th);
        GetCtrlAttribute(p, PICRUNP_TMSG, ATTR_WIDTH, &tw);
        W = std::max(W, tw + 24);
        // The countdown gets a row of its own at the bottom: H = 200 and th = 16 give a height of
        // 216 with the row at 200.
        H += th;
        SetCtrlAttribute(p, PICRUNP_TMSG, ATTR_TOP, H - th);
        SetCtrlAttribute(p, PICRUNP_TMSG, ATTR_LEFT, W / 2 - tw / 2);
    }
    SetPanelSize(p, H, W);
    const ScreenBox m = MonitorOfPanel(MainPanel);
    // Centred on the main panel's monitor. A window taller than the monitor is aligned with its
    // bottom edge instead, so the buttons stay in view and the top runs off: 700 on a monitor of
    // 600 starts 100 above it.
    SetPanelPos(p, H > m.height ? m.top + m.height - H : m.top + (m.height - H) / 2, m.left + (m.width - W) / 2);
}

// In a test the window is offered to the popup hook as a message popup: an
// answer of 1 or 2 presses that button, a negative one leaves it open.
void OfferToHook(int p, const char* title, const char* text) {
    // Without a hook the call below would open a real popup over the window.
    if (!UiPopupHookSet()) return;
    int v1 = 0, v2 = 0;
    char l1[256] = "", l2[256] = "";
    GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_VISIBLE, &v1);
    GetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_VISIBLE, &v2);
    if (v1) GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_LABEL_TEXT, l1);
    if (v2) GetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_LABEL_TEXT, l2);
    // The popup numbers just the buttons it is given. When the second button stands alone it is
    // the popup's button 1, and the table turns that into answer 2.
    const int answers[2] = {v1 ? 1 : 2, 2};
    const int r = GenericMessagePopup(title, text, v1 ? l1 : l2, v1 && v2 ? l2 : nullptr, nullptr, nullptr, 0, 0,
                                      VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_NO_CTRL);
    if (r == 1 || r == 2) g_answer = answers[r - 1];
}

// Returns -1 if the text or the panel cannot be had. The expanded text belongs to this function
// and is freed on each path after it is obtained.
int PicPopup::Run(Record* r) {
    char* text = ExpandOperatorMessage(r->text);
    if (!text) return -1;
    ShowStatus("%s", "запрос оператору...");
    const int p = LoadPanel(0, "stepPicturePopup.uir", PICRUNP);
    if (p <= 0) {
        MemFree(text);
        ShowStatus("%s", kNoMemory);
        return -1;
    }
    InstallCtrlCallback(p, PICRUNP_BUT_1, RunButton, nullptr);
    InstallCtrlCallback(p, PICRUNP_BUT_2, RunButton, nullptr);
    bool withPicture = false;
    BuildWindow(p, r, text, &withPicture);

    // Reset before the window can answer, since a value left here would end the wait at once.
    g_answer = 0;
    const bool stopDimmed = DimStopWhilePopupWaits();
    int b1 = 0;
    GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_VISIBLE, &b1);
    // The focus goes to a visible button, so the keyboard can answer at once.
    SetActiveCtrl(p, b1 ? PICRUNP_BUT_1 : PICRUNP_BUT_2);
    DisplayPanel(p);
    MakeApplicationActive();
    SetActivePanel(p);
    const double start = Timer();
    OfferToHook(p, r->title, text);
    std::string shown;
    // A stop request closes the window: a run that is stopping waits for nobody.
    while (g_answer == 0 && !StopRequested) {
        PumpEventsWait(kPumpWaitSlice);
        // The answer is tested again because a button may have been pressed while events were
        // pumped. Otherwise a countdown ending in the same pass would replace answer 2 with 1.
        if (r->type == 4 && g_answer == 0) {
            const double left = r->timer - (Timer() - start);
            if (left > 0) CountdownText(p, left, &shown);
            else g_answer = 1;
        }
    }
    HidePanel(p);
    UndimStopAfterPopup(stopDimmed);
    MemFree(text);
    DiscardPanel(p);
    // Copied after the window is gone and before the reset. It is 0 when a stop request ended the
    // wait without a button.
    const int answer = g_answer;
    g_answer = 0;
    return ActOnMessageAnswer(r, answer);
}

}  // namespace

static intptr_t picturepopup_Query(int index) { return StepType<PicPopup>::Query(index); }
static const StepTypeRegistrar registered({.query = picturepopup_Query, .menuGroup = STEP_MENU_FLOW, .menuPlace = 60});
