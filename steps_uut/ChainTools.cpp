// The chain-list editor's automatic chain search: its dialog and the
// connector and contact lists it picks the reference point from.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/vq6483vxi_32.h"
#include "measure/GroupSearch.h"
#include "measure/MultimeterPanel.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "stepTranslateCha.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

int g_afp = 0;
int g_afpResult = 0;

const ChannelRecord* MainChan(int32_t c) {
    return instr6483 && c >= 0 && c < instr6483->chanCount ? &instr6483->chans[c] : nullptr;
}

// The connector part of a UUT name ("X1" of "X1:5").
bool ConnectorOf(const char* name, char* out, size_t size) {
    const char* colon = std::strchr(name, ':');
    if (!colon) return false;
    std::snprintf(out, size, "%.*s", static_cast<int>(colon - name), name);
    return true;
}

void PickFromLists(int panel, int control) {
    if (control == AFP_LISTX1) {
        int index = -1, jack = -1;
        GetCtrlIndex(panel, AFP_LISTX1, &index);
        if (index >= 0 && GetValueFromIndex(panel, AFP_LISTX1, index, &jack) >= 0) {
            char label[256] = "";
            GetLabelFromIndex(panel, AFP_LISTX1, index, label);
            SetCtrlVal(panel, AFP_X1, label);
            FillPairContactList(panel, AFP_LISTX1_C1, jack);
        }
    }
    int index = -1;
    GetCtrlIndex(panel, AFP_LISTX1_C1, &index);
    char pin[256] = "";
    if (index >= 0) GetLabelFromIndex(panel, AFP_LISTX1_C1, index, pin);
    SetCtrlVal(panel, AFP_X1_C1, pin);
}

void DimBasePoint(int panel) {
    int base = 0, mx = 0;
    GetCtrlVal(panel, AFP_USEBASEPOINT, &base);
    GetCtrlVal(panel, AFP_MXCHECK, &mx);
    SetCtrlAttribute(panel, AFP_MXCHECK, ATTR_DIMMED, base);
    SetCtrlAttribute(panel, AFP_USEBASEPOINT, ATTR_DIMMED, mx);
    for (int c : {AFP_X1, AFP_X1_C1, AFP_LISTX1, AFP_LISTX1_C1}) SetCtrlAttribute(panel, c, ATTR_DIMMED, base ? 0 : 1);
}

}  // namespace

int FillPairConnectorList(int panel, int control, int minimum) {
    ClearListCtrl(panel, control);
    int inserted = 0;
    for (int32_t j = 0; j < JackCount; ++j) {
        if (JackTable[j].contactCount < minimum) continue;
        bool wired = false;
        for (int32_t c = 0; !wired && instr6483 && c < instr6483->chanCount; ++c) {
            const ChannelRecord* ch = MainChan(c);
            wired = ch->contactIndex >= 0 && ch->contactIndex < ContactCount && ch->uutName[0] &&
                    ContactTable[ch->contactIndex].jack == j;
        }
        if (wired) InsertListItem(panel, control, -1, JackTable[j].name, j), ++inserted;
    }
    return inserted;
}

int FillPairContactList(int panel, int control, int jack) {
    ClearListCtrl(panel, control);
    if (jack < 0 || jack >= JackCount || !instr6483) return 0;
    int inserted = 0;
    for (int32_t c = 0; c < instr6483->chanCount; ++c) {
        const ChannelRecord* ch = MainChan(c);
        char connector[64];
        if (!ConnectorOf(ch->uutName, connector, sizeof connector)) continue;
        if (CollateUutNames(connector, JackTable[jack].name) != 0) continue;
        InsertListItem(panel, control, -1, std::strchr(ch->uutName, ':') + 1, ++inserted);
    }
    return inserted;
}

void PanelAutoFindChains(int panel, int control) {
    if (EnsureInstrConnTranslated() == 0) return;
    if (g_afp <= 0) {
        g_afp = LoadPanel(0, "stepTranslateCha.uir", AFP);
        if (g_afp <= 0) return;
        SetCtrlVal(g_afp, AFP_RN, FormatOhms(10.0));
    }
    FillPairConnectorList(g_afp, AFP_LISTX1, 2);
    PumpEvents();
    SetCtrlIndex(g_afp, AFP_LISTX1, 0);
    PickFromLists(g_afp, AFP_LISTX1);
    DimBasePoint(g_afp);

    g_afpResult = 0;
    InstallPopup(g_afp);
    while (g_afpResult == 0) {
        Delay(0.02);
        PumpEvents();
    }
    RemovePopup(0);
    if (g_afpResult < 0) return;

    int base = 0, matrix = 0;
    GetCtrlVal(g_afp, AFP_USEBASEPOINT, &base);
    int32_t basePoint = -1;
    if (!base) {
        GetCtrlVal(g_afp, AFP_MXCHECK, &matrix);
    } else {
        char connector[64] = "", pin[64] = "", name[160] = "";
        GetCtrlVal(g_afp, AFP_X1, connector);
        GetCtrlVal(g_afp, AFP_X1_C1, pin);
        if (static_cast<unsigned char>(pin[0]) > ' ') std::snprintf(name, sizeof name, "%s:%s", connector, pin);
        else std::snprintf(name, sizeof name, "%s", connector);
        for (int32_t c = 0; connector[0] && instr6483 && c < instr6483->chanCount && basePoint < 0; ++c)
            if (MainChan(c)->uutName[0] && CollateUutNames(MainChan(c)->uutName, name) == 0) basePoint = c;
        if (basePoint < 0) {
            ShowStatus("Не найдена опорная точка для автопоиска");
            return;
        }
    }
    char rn[64] = "";
    GetCtrlVal(g_afp, AFP_RN, rn);
    double threshold = 10.0, aperture = 0.002;
    ParseOhms(rn, &threshold);
    GetCtrlVal(g_afp, AFP_APER, &aperture);
    WithoutHardware = instr6483 && instr6483->session ? 0 : 1;
    AutoFindChains(panel, control, matrix, basePoint, threshold, aperture);
}

int afp_Start(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_afpResult = 1;
    return 0;
}

int afp_Cancel(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) g_afpResult = -1;
    return 0;
}

int afp_UseBasePoint(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimBasePoint(panel);
    return 0;
}

int afp_UseMxCheck(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DimBasePoint(panel);
    return 0;
}

int afp_Change(int, int, int, void*, int, int) { return 0; }

int afp_ListChange(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_VAL_CHANGED) PickFromLists(panel, control);
    return 0;
}

int tchp_AutoFind(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    void* record = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &record);
    if (record) PanelAutoFindChains(panel, TCHP_TEXTBOX);
    return 0;
}

int TranslateQuietlyForMultimeter(int (*translate)(StepRecord*), StepRecord* record) {
    StopRequested = 0;
    // translated as the editor's check does, measured as the station is
    const int32_t withoutHardware = WithoutHardware;
    WithoutHardware = 1;
    LogSuppressed = 1;
    const int rc = translate(record);
    LogSuppressed = 0;
    WithoutHardware = withoutHardware;
    return rc;
}

void OpenMultimeterAfterReset(bool chains) {
    SetWaitCursor(1);
    ResetAllInstruments();
    if (instr6483 && instr6483->session) vq6483_setExtR(instr6483->session, nullptr, nullptr, nullptr, 0);
    SetWaitCursor(0);
    if (chains) DisplayMultimeterChains(0, 0);
    else DisplayMultimeter(0, 0);
}
