// The first step of every program, "mainparams": the UUT, the protocol
// options, the summary logs and what the operator is asked for them, the
// fixture corrections and meter limits, and the report-template parameters.
// Its run slot prepares the report destinations of the run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "steps/ImportRecords.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepMainParams.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

// Zero while the popup waits, 1 after its OK, -1 after its cancel. AskSummaryInfo resets it and
// then polls it.
int32_t InfoPopupAnswer = 0;
// Copy of the record's ItogLogMode for the current run. OpenSummary reads it, so Run sets it
// before any summary log is opened.
int32_t RunSummaryMode = 0;
int32_t LogSetupsNoDetail = 0;
// Both paths are emptied at the start of OpenSummaryLogs, so they stay empty when the run keeps no
// summary log.
char SummaryLogPath[MAX_PATHNAME_LEN] = "";
char FullSummaryLogPath[MAX_PATHNAME_LEN] = "";
// Size of the log file when this run opened it, which is where the run's own text starts. It is 0
// for a new or replaced file.
long SummaryLogStartPos = 0;
long FullSummaryLogStartPos = 0;

namespace {

struct MainParams {
    struct Record {
        // Must stay the first member: step pointers of the program are cast between StepRecord and
        // this record.
        StepRecord head;
        char OKname[256];
        char BarCode[64];
        // 2 puts only errors in the protocol and 1 is the default. Run treats 0 as 1.
        int32_t LogLevel;
        int32_t LogComment;
        int32_t log_setups_no_detail;
        char ItoglogTxt[1024];
        // Bit 0 asks for the main summary log and bit 1 for the full one, so 3 means both.
        uint32_t summaryFlags;
        // 0 gives every run its own file named by date and time, 1 continues a single file, 2
        // replaces that single file.
        int32_t ItogLogMode;
        int32_t areItogLogSN;
        int32_t areItogLogTxt;
        // Held in ohms, farads and henries. The controls show nanofarads and microhenries, so Fill
        // and ReadCorrections convert.
        double R_DIFF, C_DIFF, L_DIFF;
        // Volts, amperes and volts. The current limit is shown in milliamperes.
        double R_MAX_U, R_MAX_I, RIZ_MAX_U;
        // Both texts are heap blocks owned by this record and freed in Release. Null stands for no
        // text.
        char* comment;
        char* LogTemplVars;
        // editor state, never saved
        UndoHistory* commentUndo;
        UndoHistory* templUndo;
        int32_t activeCtrl;
        // Index 0 is the comment box and index 1 the template parameter box, as in the boxes
        // tables of Fill and Read.
        int32_t firstLine[2], selStart[2], selLength[2];
    };
    static constexpr const char* kTitle = "Общие параметры";
    static constexpr const char* kKey = "mainparams";
    static constexpr const char* kPanelFile = "stepMainParams.uir";
    static constexpr int kPanel = P;

    static void FirstLoad(StepPanels& panels);
    static void Created(Record* r);
    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void ViewMode(int viewOnly);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using MainParamsRecord = MainParams::Record;
auto& g_panels = StepType<MainParams>::panels;

// Borrowed, not owned. Release clears it when that record goes, so MainParamsLogComments does not
// read freed memory.
MainParamsRecord* g_current = nullptr;  // the record of the last run
// Heights of the two text boxes as designed, taken once in FirstLoad and restored by Layout.
int g_commentHeight = 0, g_itogHeight = 0;

// The tab pages of the copy shown.
int Page(int panel, int index) {
    int page = 0;
    GetPanelHandleFromTabPage(panel, P_TAB, index, &page);
    return page;
}
int LTab(int panel) { return Page(panel, 0); }
int TlTab(int panel) { return Page(panel, 1); }

// Tests the instrument, while the settings block d6483 is a separate pointer. CopyToConfig
// therefore checks d6483 for itself.
bool MainUnitConfigured() { return instr6483 != nullptr; }

// Hands the values to the measuring code. The three fixture corrections go to MeasCorr in any
// case, the meter limits only to d6483 when it exists.
void CopyToConfig(const MainParamsRecord* r) {
    MeasCorr.fixtureR = r->R_DIFF;
    MeasCorr.fixtureC = r->C_DIFF;
    MeasCorr.fixtureL = r->L_DIFF;
    if (!d6483) return;
    d6483->fixtureR = r->R_DIFF;
    d6483->fixtureC = r->C_DIFF;
    d6483->fixtureL = r->L_DIFF;
    d6483->ohmmeterMaxU = r->R_MAX_U;
    d6483->ohmmeterMaxI = r->R_MAX_I;
    d6483->megohmmeterMaxU = r->RIZ_MAX_U;
}

// Takes the panel that holds the tab control, not a tab page. With a summary kind chosen and the
// text switch off, the four option controls are live and only the text box is dimmed.
void ApplyDimming(int panel) {
    int lt = LTab(panel);
    if (lt <= 0) return;
    int todo = 0, txt = 0;
    GetCtrlVal(lt, LTAB_ITOGLOG_TODO, &todo);
    GetCtrlVal(lt, LTAB_AREITOGLOG_TXT, &txt);
    for (int c : {LTAB_ITOGLOG_FMODE, LTAB_ITOGLOG_SN, LTAB_ITOGLOG_SN_LABEL2, LTAB_AREITOGLOG_TXT})
        SetCtrlAttribute(lt, c, ATTR_DIMMED, todo == 0 ? 1 : 0);
    SetCtrlAttribute(lt, LTAB_ITOGLOG_TXT, ATTR_DIMMED, (todo == 0 || !txt) ? 1 : 0);
}

// The six values of the controls, scaled back to ohms, farads, henries,
// volts and amperes.
void ReadCorrections(int panel, double v[6]) {
    GetCtrlVal(panel, P_R_DIFF, &v[0]);
    GetCtrlVal(panel, P_C_DIFF, &v[1]);
    GetCtrlVal(panel, P_L_DIFF, &v[2]);
    GetCtrlVal(panel, P_R_MAX_U, &v[3]);
    GetCtrlVal(panel, P_R_MAX_I, &v[4]);
    GetCtrlVal(panel, P_RIZ_MAX_U, &v[5]);
    // The control holds nanofarads: 4.7 on the panel becomes 4.7e-9 F. The next two lines do the
    // same for microhenries and milliamperes.
    v[1] /= 1e9;
    v[2] /= 1e6;
    v[4] /= 1e3;
}

// Makes an edited correction or limit effective at once, before Read stores it in the record. The
// temporary record only carries the six values to CopyToConfig and owns nothing that needs
// freeing.
int CorrectionCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    double v[6];
    ReadCorrections(panel, v);
    MainParamsRecord tmp{};
    tmp.R_DIFF = v[0], tmp.C_DIFF = v[1], tmp.L_DIFF = v[2];
    tmp.R_MAX_U = v[3], tmp.R_MAX_I = v[4], tmp.RIZ_MAX_U = v[5];
    CopyToConfig(&tmp);
    return 0;
}

// The event arrives with the tab page as its panel, while ApplyDimming looks the page up from the
// panel above it, hence the step to the parent.
int DimCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int parent = 0;
    GetPanelAttribute(panel, ATTR_PANEL_PARENT, &parent);
    ApplyDimming(parent > 0 ? parent : panel);
    return 0;
}

int ScanCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char code[128] = "";
    // A failed scan or an empty code leaves the bar code already in the control untouched.
    if (StepsHooks.waitBarCodeScan(code, sizeof code) == 0 && code[0]) SetCtrlVal(panel, P_BARCODE, code);
    return 0;
}

// Called for the edit and the view copy alike. A panel handle of 0 or below means that copy is not
// there and is skipped.
void InstallCallbacks(int panel) {
    if (panel <= 0) return;
    for (int c : {P_R_DIFF, P_C_DIFF, P_L_DIFF, P_R_MAX_U, P_R_MAX_I, P_RIZ_MAX_U})
        InstallCtrlCallback(panel, c, CorrectionCallback, nullptr);
    InstallCtrlCallback(panel, P_SCAN_BARCODE, ScanCallback, nullptr);
    int lt = LTab(panel);
    if (lt > 0) {
        InstallCtrlCallback(lt, LTAB_ITOGLOG_TODO, DimCallback, nullptr);
        InstallCtrlCallback(lt, LTAB_AREITOGLOG_TXT, DimCallback, nullptr);
    }
}

// Returns a new block the caller must free, or null for null or empty text and when memory runs
// out. An empty text thus becomes null in the copy.
char* DupText(const char* text) {
    if (!text || !text[0]) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* t = static_cast<char*>(MemAlloc(MEM_HERE, n));
    if (t) std::memcpy(t, text, n);
    return t;
}

// Creates only the histories the record still lacks, so it may be called again for the same
// record. They belong to the boxes of the edit copy and need that panel loaded.
void GiveHistories(MainParamsRecord* r) {
    if (g_panels.edit <= 0) return;
    if (!r->commentUndo) r->commentUndo = InitTextBox(g_panels.edit, P_COMMENT, 8192, 100);
    int tl = TlTab(g_panels.edit);
    if (!r->templUndo && tl > 0) r->templUndo = InitTextBox(tl, TLTAB_TXT, 8192, 100);
}

void MainParams::FirstLoad(StepPanels&) {
    // AskSummaryInfo installs no handlers on its popup, so the two button handlers have to be
    // registered by name before the first run.
    UiRegisterCtrlCallback("ilpOK", ilpOK);
    UiRegisterCtrlCallback("ilpCancel", ilpCancel);
    InstallCallbacks(g_panels.edit);
    InstallCallbacks(g_panels.view);
    // Both heights come from the edit copy, and Layout applies them to whichever copy it is given.
    GetCtrlAttribute(g_panels.edit, P_COMMENT, ATTR_HEIGHT, &g_commentHeight);
    int lt = LTab(g_panels.edit);
    if (lt > 0) GetCtrlAttribute(lt, LTAB_ITOGLOG_TXT, ATTR_HEIGHT, &g_itogHeight);
    if (g_panels.view > 0) {
        InitViewTextBox(g_panels.view, P_COMMENT);
        if (TlTab(g_panels.view) > 0) InitViewTextBox(TlTab(g_panels.view), TLTAB_TXT);
    }
}

void MainParams::Created(Record* r) {
    r->LogLevel = 1;
    r->summaryFlags = 1;
    // AskSummaryInfo offers these two parameters as its starting answers, so a new record passes
    // null for both.
    SetStdTemplateParam(TP_OK_SERNUM, nullptr);
    SetStdTemplateParam(TP_OK_LOGTXT, nullptr);
    // In view-only mode the histories are put off until ViewMode reports that editing is allowed.
    if (!g_panels.viewOnly) GiveHistories(r);
}

// Frees what the record owns, the two texts and the two histories, but not the record itself.
void MainParams::Release(Record* r) {
    if (g_current == r) g_current = nullptr;
    MemFree(r->comment);
    MemFree(r->LogTemplVars);
    // Each history is freed while it is its box's data, as the extension expects.
    const int boxes[2][2] = {{g_panels.edit, P_COMMENT}, {TlTab(g_panels.edit), TLTAB_TXT}};
    // Same order as the boxes table above, because one index walks both.
    UndoHistory* histories[2] = {r->commentUndo, r->templUndo};
    for (int i = 0; i < 2; ++i) {
        if (!histories[i]) continue;
        if (boxes[i][0] > 0) SetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_CALLBACK_DATA, static_cast<void*>(histories[i]));
        FreeUndoHistory(histories[i]);
        // The box must not keep a pointer to the history just freed.
        if (boxes[i][0] > 0) SetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_CALLBACK_DATA, nullptr);
    }
}

// Makes r a copy of src with its own texts, while r keeps its own undo histories. The target must
// come in without texts, since its text pointers are simply overwritten.
void MainParams::CopyInto(Record* r, const Record* src) {
    UndoHistory* cu = r->commentUndo;
    UndoHistory* tu = r->templUndo;
    *r = *src;
    r->commentUndo = cu;
    r->templUndo = tu;
    // The assignment above copied only the pointers. Without these duplicates both records would
    // free the same blocks in Release.
    r->comment = DupText(src->comment);
    r->LogTemplVars = DupText(src->LogTemplVars);
}

// Supplies the histories that Created left out in view-only mode. The type key is compared first
// because the cast is valid only for a record of this type.
void MainParams::ViewMode(int viewOnly) {
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, "mainparams") == 0)
        GiveHistories(reinterpret_cast<MainParamsRecord*>(CurrentStep));
}

void MainParams::Layout(Record*, int p) {
    int lt = LTab(p), tl = TlTab(p);
    SetCtrlAttribute(p, P_COMMENT, ATTR_TEXT_POINT_SIZE, UiTextSize);
    // Set after the text size, so the designed height is what remains whatever the size change did
    // to the box.
    if (g_commentHeight > 0) SetCtrlAttribute(p, P_COMMENT, ATTR_HEIGHT, g_commentHeight);
    if (lt > 0) {
        SetCtrlAttribute(lt, LTAB_ITOGLOG_TXT, ATTR_TEXT_POINT_SIZE, UiTextSize);
        if (g_itogHeight > 0) SetCtrlAttribute(lt, LTAB_ITOGLOG_TXT, ATTR_HEIGHT, g_itogHeight);
    }
    if (tl > 0) {
        int h = 0, w = 0;
        GetPanelAttribute(tl, ATTR_HEIGHT, &h);
        GetPanelAttribute(tl, ATTR_WIDTH, &w);
        SetCtrlAttribute(tl, TLTAB_TXT, ATTR_TEXT_POINT_SIZE, UiTextSize);
        // The box fills its tab page, two pixels short in height. A page that reports no usable
        // size leaves the box as it is.
        if (h > 2) SetCtrlAttribute(tl, TLTAB_TXT, ATTR_HEIGHT, h - 2);
        if (w > 0) SetCtrlAttribute(tl, TLTAB_TXT, ATTR_WIDTH, w);
    }
}

// Drops everything above the two low bits, so the ring gets a value from 0 to 3.
int SummaryRingValue(uint32_t flags) { return static_cast<int>(flags & 3); }

// Shows the record in panel p. The histories are attached first, then the values, then the
// selections, which refer to text already loaded.
void MainParams::Fill(Record* r, int p) {
    int lt = LTab(p), tl = TlTab(p);
    if (g_panels.edit > 0) {
        // The edit copy's boxes work on this record's histories.
        SetCtrlAttribute(g_panels.edit, P_COMMENT, ATTR_CALLBACK_DATA, static_cast<void*>(r->commentUndo));
        int etl = TlTab(g_panels.edit);
        if (etl > 0) SetCtrlAttribute(etl, TLTAB_TXT, ATTR_CALLBACK_DATA, static_cast<void*>(r->templUndo));
    }
    SetCtrlVal(p, P_NAME, r->OKname);
    SetCtrlVal(p, P_BARCODE, r->BarCode);
    LoadTextCtrl(p, P_COMMENT, r->comment);
    SetCtrlVal(p, P_R_DIFF, r->R_DIFF);
    // The inverse of the scaling in ReadCorrections, so both must use the same factors: 4.7e-9 F
    // is shown as 4.7.
    SetCtrlVal(p, P_C_DIFF, r->C_DIFF * 1e9);
    SetCtrlVal(p, P_L_DIFF, r->L_DIFF * 1e6);
    SetCtrlVal(p, P_R_MAX_U, r->R_MAX_U);
    SetCtrlVal(p, P_R_MAX_I, r->R_MAX_I * 1e3);
    SetCtrlVal(p, P_RIZ_MAX_U, r->RIZ_MAX_U);
    if (lt > 0) {
        // The control is given only 1 or 2, so a stored 0 or an odd value from a file shows as 1.
        SetCtrlVal(lt, LTAB_LOGLEVEL, r->LogLevel == 2 ? 2 : 1);
        SetCtrlVal(lt, LTAB_LOGCOMMENT, r->LogComment ? 1 : 0);
        SetCtrlVal(lt, LTAB_LOG_SETUPS_NO_DETAIL, r->log_setups_no_detail ? 1 : 0);
        SetCtrlVal(lt, LTAB_ITOGLOG_TODO, SummaryRingValue(r->summaryFlags));
        // A mode outside 0 to 2 is shown as 0, while the record keeps its value until Read stores
        // the control's.
        SetCtrlVal(lt, LTAB_ITOGLOG_FMODE, r->ItogLogMode >= 0 && r->ItogLogMode <= 2 ? r->ItogLogMode : 0);
        SetCtrlVal(lt, LTAB_ITOGLOG_SN, r->areItogLogSN ? 1 : 0);
        SetCtrlVal(lt, LTAB_AREITOGLOG_TXT, r->areItogLogTxt ? 1 : 0);
        ClearTextCtrl(lt, LTAB_ITOGLOG_TXT, r->ItoglogTxt[0] ? r->ItoglogTxt : nullptr);
    }
    if (tl > 0) LoadTextCtrl(tl, TLTAB_TXT, r->LogTemplVars);
    const int boxes[2][2] = {{p, P_COMMENT}, {tl, TLTAB_TXT}};
    for (int i = 0; i < 2; ++i) {
        if (boxes[i][0] <= 0) continue;
        SetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_TEXT_SELECTION_START, r->selStart[i]);
        SetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_TEXT_SELECTION_LENGTH, r->selLength[i]);
        SetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_FIRST_VISIBLE_LINE, r->firstLine[i]);
    }
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
    // Comes last because it reads the summary kind and the text switch back from the controls set
    // above.
    ApplyDimming(p);
}

// Moves the panel's values into the record and returns a count that is 0 when nothing was changed.
// Selections, scroll positions and the active control are stored too but do not count as changes.
int MainParams::Read(Record* r, int p) {
    int lt = LTab(p), tl = TlTab(p);
    int n = 0;
    n += UpdateStrFromCtrl(p, P_NAME, r->OKname, sizeof r->OKname);
    n += UpdateStrFromCtrl(p, P_BARCODE, r->BarCode, sizeof r->BarCode);
    n += UpdateHeapTextFromCtrl(p, P_COMMENT, &r->comment);
    if (lt > 0) {
        n += UpdateIntFromCtrl(lt, LTAB_LOGLEVEL, &r->LogLevel);
        n += UpdateIntFromCtrl(lt, LTAB_LOGCOMMENT, &r->LogComment);
        n += UpdateIntFromCtrl(lt, LTAB_LOG_SETUPS_NO_DETAIL, &r->log_setups_no_detail);
        // The ring works on a signed local holding just the two low bits. The flags are rewritten
        // only when the ring differs from them.
        int32_t todo = SummaryRingValue(r->summaryFlags);
        if (UpdateIntFromCtrl(lt, LTAB_ITOGLOG_TODO, &todo)) {
            r->summaryFlags = static_cast<uint32_t>(todo) & 3;
            ++n;
        }
        n += UpdateIntFromCtrl(lt, LTAB_ITOGLOG_FMODE, &r->ItogLogMode);
        n += UpdateIntFromCtrl(lt, LTAB_ITOGLOG_SN, &r->areItogLogSN);
        n += UpdateIntFromCtrl(lt, LTAB_AREITOGLOG_TXT, &r->areItogLogTxt);
        if (UpdateStrFromCtrl(lt, LTAB_ITOGLOG_TXT, r->ItoglogTxt, sizeof r->ItoglogTxt)) {
            // AskSummaryInfo prefers the last answer to the text stored here, so an edited text
            // must drop that answer or it would not be offered.
            SetStdTemplateParam(TP_OK_LOGTXT, nullptr);
            ++n;
        }
    }
    if (tl > 0) n += UpdateHeapTextFromCtrl(tl, TLTAB_TXT, &r->LogTemplVars);
    double v[6];
    ReadCorrections(p, v);
    double* fields[6] = {&r->R_DIFF, &r->C_DIFF, &r->L_DIFF, &r->R_MAX_U, &r->R_MAX_I, &r->RIZ_MAX_U};
    for (int i = 0; i < 6; ++i) {
        // A scaled value is the same after the round trip through its factor.
        double scale = std::fmax(std::fabs(*fields[i]), std::fabs(v[i]));
        // Relative comparison, since the values range from volts to picofarads. For 4.7e-9 F the
        // tolerance is 4.7e-18, far above the rounding error of the scaling. Two zeros give 0 > 0,
        // which is false, so they count as unchanged.
        if (std::fabs(*fields[i] - v[i]) > 1e-9 * scale) {
            *fields[i] = v[i];
            ++n;
        }
    }
    if (MainUnitConfigured()) CopyToConfig(r);
    const int boxes[2][2] = {{p, P_COMMENT}, {tl, TLTAB_TXT}};
    for (int i = 0; i < 2; ++i) {
        if (boxes[i][0] <= 0) continue;
        GetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_TEXT_SELECTION_START, &r->selStart[i]);
        GetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_TEXT_SELECTION_LENGTH, &r->selLength[i]);
        GetCtrlAttribute(boxes[i][0], boxes[i][1], ATTR_FIRST_VISIBLE_LINE, &r->firstLine[i]);
    }
    r->activeCtrl = GetActiveCtrl(p);
    return n;
}

// Writes the readable listing of the step. It also refreshes the name parameter, so describing a
// program has an effect outside the text.
void MainParams::Describe(Record* r, DescribeOut& out) {
    SetStdTemplateParam(TP_OK_NAME, r->OKname);
    out.Printf("    Наименование ОК: %s.\n", r->OKname);
    if (r->BarCode[0]) out.Printf("    штрихкод:%s\n", r->BarCode);
    DescribeComment(&r->head, out);
    if (r->comment && r->comment[0]) out.Printf("    Комментарий:\n%s\n", r->comment);
    if (r->LogLevel == 2) out.Printf("%s", "    В протокол только ошибки\n");
    if (r->LogComment) out.Printf("%s", "    Комментарии выводятся в протокол\n");
    if (r->log_setups_no_detail) out.Printf("%s", "    Протокол настроек без детализации\n");
    if (r->LogTemplVars && r->LogTemplVars[0])
        out.Printf("    Параметры шаблона протокола:\n%s", r->LogTemplVars);
    if (r->summaryFlags & 3) {
        static const char* const kinds[4] = {"", "    Ведется итоговый протокол", "    Ведется полный итоговый протокол",
                                             "    Ведутся основной и полный итоговые протоколы"};
        // Printed without a line end because the serial number remark may follow on the same line.
        // Put ends the line in both cases.
        out.Printf("%s", kinds[r->summaryFlags & 3]);
        if (r->areItogLogSN) out.Printf("%s", " (серийный номер для каждого ОК)");
        out.Put('\n');
        if (r->ItogLogMode == 1) out.Printf("%s", "    (дополнение в единый файл)\n");
        else if (r->ItogLogMode == 2) out.Printf("%s", "    (перезапись единого файла)\n");
        if (r->areItogLogTxt && r->ItoglogTxt[0])
            out.Printf("    Шаблон дополнительной информации:\n%s\n", r->ItoglogTxt);
    }
    out.Put('\n');
    // Values at or below these thresholds are left out of the listing but are still saved and
    // applied. A capacitance correction of 5e-11 F, for example, is not listed.
    if (MainUnitConfigured()) {
        if (r->R_DIFF > 1e-6) out.Printf("    Поправка на сопротивления оснастки %s\n", FormatOhmsValue(r->R_DIFF));
        if (r->C_DIFF > 1e-10) out.Printf("    Поправка на емкость оснастки %s\n", FormatFarads(r->C_DIFF));
        if (r->L_DIFF > 1e-10)
            out.Printf("    Поправка на индуктивность оснастки %s\n", FormatHenries(r->L_DIFF));
        if (r->R_MAX_U > 0.1) out.Printf("    Ограничение напряжение омметра %s\n", FormatVolts(r->R_MAX_U));
        if (r->R_MAX_I > 0.0001) out.Printf("    Ограничение тока омметра %s\n", FormatAmps(r->R_MAX_I));
        if (r->RIZ_MAX_U > 0.1)
            out.Printf("    Ограничение напряжение мегомметра %s\n", FormatVolts(r->RIZ_MAX_U));
    }
}

// The comment becomes the element's text and everything else an attribute. Empty comment and
// template texts are not written, and Load copes with their absence.
int MainParams::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrStr(params, "OKname", r->OKname);
    XmlSetAttrStr(params, "BarCode", r->BarCode);
    if (r->comment && r->comment[0]) XmlSetText(params, r->comment);
    if (r->LogTemplVars && r->LogTemplVars[0]) XmlSetAttrStr(params, "LogTemplVars", r->LogTemplVars);
    XmlSetAttrInt(params, "LogLevel", r->LogLevel);
    XmlSetAttrInt(params, "LogComment", r->LogComment);
    XmlSetAttrInt(params, "log_setups_no_detail", r->log_setups_no_detail);
    XmlSetAttrStr(params, "ItoglogTxt", r->ItoglogTxt);
    // The two flag bits are stored as separate attributes: flags of 2 give areItogLog 0 and
    // areItogLogFull 1. Load joins them again.
    XmlSetAttrInt(params, "areItogLog", (r->summaryFlags & 1) ? 1 : 0);
    XmlSetAttrInt(params, "areItogLogFull", (r->summaryFlags & 2) ? 1 : 0);
    XmlSetAttrInt(params, "ItogLogMode", r->ItogLogMode);
    XmlSetAttrInt(params, "areItogLogSN", r->areItogLogSN);
    XmlSetAttrInt(params, "areItogLogTxt", r->areItogLogTxt);
    // Load reads these six attributes under the same condition, so the two tests must stay alike.
    if (MainUnitConfigured()) {
        XmlSetAttrDbl(params, "R_DIFF", r->R_DIFF);
        XmlSetAttrDbl(params, "C_DIFF", r->C_DIFF);
        XmlSetAttrDbl(params, "L_DIFF", r->L_DIFF);
        XmlSetAttrDbl(params, "R_MAX_U", r->R_MAX_U);
        XmlSetAttrDbl(params, "R_MAX_I", r->R_MAX_I);
        XmlSetAttrDbl(params, "RIZ_MAX_U", r->RIZ_MAX_U);
        CopyToConfig(r);
    }
    return 0;
}

int GetInt(XmlElemHandle e, const char* key, int fallback) {
    int v = fallback;
    // The fallback is assigned again because a failed call may have left something else in v.
    if (XmlGetAttrInt(e, key, &v) < 0) v = fallback;
    return v;
}

int MainParams::Load(Record* r, XmlElemHandle params) {
    // Emptied first, so an attribute that is absent does not leave the text of an earlier load.
    r->OKname[0] = r->BarCode[0] = r->ItoglogTxt[0] = '\0';
    XmlGetAttrStr(params, "OKname", r->OKname, sizeof r->OKname);
    XmlGetAttrStr(params, "BarCode", r->BarCode, sizeof r->BarCode);
    int len = 0;
    // A text shorter than two characters does not count as a comment, and the record's comment
    // then stays as it was.
    if (XmlGetTextLen(params, &len) >= 0 && len >= 2) {
        char* text = static_cast<char*>(MemAlloc(MEM_HERE, static_cast<size_t>(len) + 1));
        if (text && XmlGetText(params, text, len + 1) >= 0) {
            // The old comment is given up only once the new text has been read completely. From
            // here the record owns the new block.
            MemFree(r->comment);
            r->comment = text;
        } else {
            MemFree(text);
        }
    }
    MemFree(r->LogTemplVars);
    // Must be null before the next call, otherwise a missing attribute would leave a pointer to
    // the block just freed.
    r->LogTemplVars = nullptr;
    XmlGetAttrAlloc(params, "LogTemplVars", &r->LogTemplVars);
    r->LogLevel = GetInt(params, "LogLevel", 1);
    r->LogComment = GetInt(params, "LogComment", 0);
    r->log_setups_no_detail = GetInt(params, "log_setups_no_detail", 0);
    XmlGetAttrStr(params, "ItoglogTxt", r->ItoglogTxt, sizeof r->ItoglogTxt);
    r->summaryFlags = (GetInt(params, "areItogLog", 0) ? 1u : 0u) | (GetInt(params, "areItogLogFull", 0) ? 2u : 0u);
    r->ItogLogMode = GetInt(params, "ItogLogMode", 0);
    r->areItogLogSN = GetInt(params, "areItogLogSN", 0);
    r->areItogLogTxt = GetInt(params, "areItogLogTxt", 0);
    if (MainUnitConfigured()) {
        double* fields[6] = {&r->R_DIFF, &r->C_DIFF, &r->L_DIFF, &r->R_MAX_U, &r->R_MAX_I, &r->RIZ_MAX_U};
        const char* keys[6] = {"R_DIFF", "C_DIFF", "L_DIFF", "R_MAX_U", "R_MAX_I", "RIZ_MAX_U"};
        // Each field is zeroed before its attribute is read, so a missing one means no correction
        // or no limit rather than the previous value.
        for (int i = 0; i < 6; ++i) {
            *fields[i] = 0.0;
            XmlGetAttrDbl(params, keys[i], fields[i]);
        }
        CopyToConfig(r);
    }
    return 0;
}

// ---- the run --------------------------------------------------------------------

void ReplaceChars(char* text, const char* which, char by) {
    // Stops before the terminator, which matters because strchr would find the terminator in any
    // set of characters.
    for (char* c = text; *c; ++c)
        if (std::strchr(which, *c)) *c = by;
}

// <OK_FNAME>: relative to the program root, or the end of a long path.
std::string ShortProgramPath(const char* path) {
    size_t rootLen = std::strlen(OK_FILES_ROOT);
    if (rootLen > 0 && CompareNamesNoCaseN(path, OK_FILES_ROOT, static_cast<int>(rootLen)) == 0) {
        const char* rest = path + rootLen;
        // The configured root may end with or without a separator, so one is skipped if present.
        // With root C:\OK the path c:\ok\a\b gives a\b.
        if (*rest == '\\' || *rest == '/') ++rest;
        return rest;
    }
    size_t n = std::strlen(path);
    if (n <= 60) return path;
    const char* cut = nullptr;
    for (const char* p = path; *p; ++p) {
        if (*p != '\\' && *p != '/') continue;
        cut = p;
        // Takes the first separator whose tail has at most 57 characters, so that with the three
        // dots the result fits in 60. A path of 100 characters with separators at offsets 30 and
        // 50 has tails of 70 and 50, and the second is used. If no tail is short enough, the last
        // separator stands.
        if (std::strlen(p) <= 57) break;
    }
    if (!cut) return path;
    return std::string("...") + cut;
}

// The operator's answers for the summary logs; false after "Отмена".
bool AskSummaryInfo(MainParamsRecord* r) {
    // With nothing to ask for, the run goes on without a popup.
    if (!r->areItogLogSN && !r->areItogLogTxt) return true;
    // ILP has the text box and the serial number field, ILP_2 only the serial number. When just
    // the text is wanted, the serial number field of ILP is hidden below.
    int which = r->areItogLogTxt ? ILP : ILP_2;
    int panel = LoadPanel(0, "stepMainParams.uir", which);
    if (panel <= 0) return false;
    const int sn = which == ILP ? ILP_SN : ILP_2_SN;
    const int snMsg = which == ILP ? ILP_SN_MSG : ILP_2_SN_MSG;
    SetCtrlVal(panel, sn, ReportTemplateParams[TP_OK_SERNUM].value);
    if (which == ILP) {
        const char* logTxt = ReportTemplateParams[TP_OK_LOGTXT].value;
        // The last answer comes first, then the text stored in the step, and otherwise the box
        // starts empty.
        ClearTextCtrl(panel, ILP_TEXTBOX, logTxt[0] ? logTxt : (r->ItoglogTxt[0] ? r->ItoglogTxt : nullptr));
        SetCtrlAttribute(panel, sn, ATTR_VISIBLE, r->areItogLogSN ? 1 : 0);
        SetCtrlAttribute(panel, snMsg, ATTR_VISIBLE, r->areItogLogSN ? 1 : 0);
    }
    // Must be reset before the wait, or the answer of an earlier popup would end the loop at once.
    // A termination request also ends it, with the answer still 0, which the caller sees as a
    // refusal.
    InfoPopupAnswer = 0;
    InstallPopup(panel);
    while (InfoPopupAnswer == 0 && !TerminationSignal.load()) PumpEventsWait(kPumpWaitSlice);
    if (InfoPopupAnswer > 0) {
        if (r->areItogLogSN) {
            char text[256] = "";
            GetCtrlVal(panel, sn, text);
            // The serial number becomes part of the log's file name, so 12/34 turns into 12_34.
            ReplaceChars(text, "\\|/*<>?", '_');
            SetStdTemplateParam(TP_OK_SERNUM, text);
        }
        if (r->areItogLogTxt && which == ILP) {
            int len = 0;
            GetCtrlAttribute(panel, ILP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &len);
            // One character more than the reported length, for the terminator GetCtrlVal writes.
            // The string is cut back to its real length afterwards.
            std::string text(static_cast<size_t>(len > 0 ? len : 0) + 1, '\0');
            GetCtrlVal(panel, ILP_TEXTBOX, text.data());
            text.resize(std::strlen(text.c_str()));
            if (text.size() > 1023) text.resize(1023);  // the value's buffer
            SetStdTemplateParam(TP_OK_LOGTXT, text.c_str());
        }
    }
    // The button handlers only take the popup down. The panel has to stay loaded until its
    // controls have been read above.
    DiscardPanel(panel);
    return InfoPopupAnswer > 0;
}

// Opens one summary log as the run protocol is opened: continued (replaced
// in mode 2), encoded when the file is or when it is new and logs are
// encoded.
FILE* OpenSummary(const char* path, int32_t* encoded, long* startPos) {
    *encoded = 0;
    long size = 0;
    if (FileExists(path, &size) > 0) {
        // Clears the read-only attribute and leaves the other three alone, so that the file can be
        // opened for writing.
        SetFileAttrs(path, 0, -1, -1, -1);
        if (LOG_ENCODE && IsEncodedFile(path) == 1) *encoded = 1;
    } else {
        size = 0;
    }
    FILE* f = SysFopen(path, RunSummaryMode == 2 ? "w" : "a");
    if (!f) {
        *encoded = 0;
        return nullptr;
    }
    // Opening with "w" has emptied the file, so its former size no longer counts, neither for the
    // start position nor for the marker below.
    if (RunSummaryMode == 2) size = 0;
    *startPos = size;
    // The marker belongs at the very start of an encoded file. A continued file with content does
    // not get a second one.
    if (LOG_ENCODE && size <= 0) {
        std::fwrite(ENCODED_MARKER, 1, ENCODED_MARKER_LEN, f);
        *encoded = 1;
    }
    return f;
}

// Builds the names of the summary logs and opens those the step asks for. It needs the standard
// parameters for date, time and serial number, so Run fills them first.
void OpenSummaryLogs(MainParamsRecord* r) {
    SummaryLogPath[0] = FullSummaryLogPath[0] = '\0';
    if (!RunProtocolPath[0] || !(r->summaryFlags & 3)) return;
    // After a refusal the run itself continues, only without summary logs.
    if (!AskSummaryInfo(r)) return;
    char path[MAX_PATHNAME_LEN];
    MakeProtocolPath(Program.path, path, "log");
    size_t n = std::strlen(path);
    if (n < 4) return;
    // Cuts off the four characters of the .log extension, so that the serial number and the new
    // ending can be appended.
    path[n - 4] = '\0';
    std::string s = path;
    const char* sn = ReportTemplateParams[TP_OK_SERNUM].value;
    if (r->areItogLogSN && sn[0]) s += std::string(" ") + sn;
    char tail[128];
    // In mode 0 the start date and time make a separate file for each run. The other modes need a
    // fixed name so that the next run finds the same file.
    if (r->ItogLogMode == 0)
        std::snprintf(tail, sizeof tail, " (%s %s).txt", ReportTemplateParams[TP_START_DATE].value,
                      ReportTemplateParams[TP_START_TIME].value);
    else
        std::snprintf(tail, sizeof tail, "%s", ".txt");
    // Only the tail is treated, because s holds a whole path with separators that must survive. A
    // time of 12:30:05 becomes 12_30_05.
    ReplaceChars(tail, ":\\/", '_');
    s += tail;
    std::snprintf(SummaryLogPath, sizeof SummaryLogPath, "%s", s.c_str());
    // The format option applies only to the main summary file. The full log below depends on
    // WithoutHardware alone.
    bool files = !WithoutHardware && (LOG_FILES_TXTRTF & 1);
    if ((r->summaryFlags & 1) && files) {
        SummaryFile = OpenSummary(SummaryLogPath, &SummaryEncoded, &SummaryLogStartPos);
        WatchLogFile(SummaryFile, SummaryLogPath);
    }
    if (r->summaryFlags & 2) {
        // Drops the final .txt and adds the longer ending, so the two logs of one run differ only
        // in that word.
        std::string full = s.substr(0, s.size() - 4) + " ПОЛНЫЙ.txt";
        std::snprintf(FullSummaryLogPath, sizeof FullSummaryLogPath, "%s", full.c_str());
        // The path was filled before the kinds were told apart, because the full name is made from
        // the same text. With the full log alone it is emptied again.
        if (!(r->summaryFlags & 1)) SummaryLogPath[0] = '\0';
        if (!WithoutHardware) {
            FullSummaryFile = OpenSummary(FullSummaryLogPath, &FullSummaryEncoded, &FullSummaryLogStartPos);
            WatchLogFile(FullSummaryFile, FullSummaryLogPath);
        }
    }
}

// Writes the built-in header used when no complete report template is loaded. The operator's
// answers must already be in the template parameters.
void WriteStandardHeader(MainParamsRecord* r) {
    const ReportTemplateParam* t = ReportTemplateParams;
    LogMsg(LOG_INFO, "%s", "==================================================\n");
    LogMsg(LOG_INFO, "      %s\n", t[TP_OK_NAME].value);
    if (AdminHeaderLine[0]) LogMsg(LOG_INFO, "%s\n", AdminHeaderLine);
    if (r->LogComment && r->comment && r->comment[0]) {
        const char* at = r->comment;
        // Expands the first line and moves at past it. If that fails, the whole comment is logged
        // as it was typed.
        if (ExpandMessageText(0, nullptr, &at, nullptr) != 0) {
            LogMsg(LOG_INFO, "%s\n", r->comment);
        } else {
            // The first line went through; each further line on its own.
            LogMsg(LOG_INFO, "%s\n", UndoublePercent(SharedTextBuffer).c_str());
            while (*at) {
                // These two tests skip exactly one line end, whether it is CR, LF or both.
                if (*at == '\r') ++at;
                if (*at == '\n') ++at;
                if (!*at) break;
                // A second line end directly after the first is a blank line. In A, LF, LF, B one
                // LF is skipped here, the blank line is printed, and the next pass skips the other
                // LF and reaches B.
                if (*at == '\n' || (*at == '\r' && at[1] == '\n')) {
                    LogMsg(LOG_INFO, "%s", "\n");
                    continue;
                }
                const char* before = at;
                // A line that cannot be expanded is logged raw. The check for no progress keeps
                // the loop from standing on the same character for ever.
                if (ExpandMessageText(0, nullptr, &at, nullptr) != 0 || at == before) {
                    const char* e = before;
                    while (*e && *e != '\n' && *e != '\r') ++e;
                    LogMsg(LOG_INFO, "%.*s\n", static_cast<int>(e - before), before);
                    at = e;
                } else {
                    LogMsg(LOG_INFO, "%s\n", UndoublePercent(SharedTextBuffer).c_str());
                }
            }
        }
    }
    LogMsg(LOG_INFO, "%s, %s\n", t[TP_START_DATE].value, t[TP_START_TIME].value);
    // File name and checksum are given only when the program matches its saved file.
    if (!Program.modified) LogMsg(LOG_INFO, "(файл:%s, CRC32=%s)\n", t[TP_OK_FNAME].value, t[TP_OK_FCRC32].value);
    else LogMsg(LOG_INFO, "%s", "(пробный запуск на несохраненном файле)\n");
    if (OperatorsLogIn && t[TP_OPER].value[0]) LogMsg(LOG_INFO, "Оператор:%s\n", t[TP_OPER].value);
    LogMsg(LOG_INFO, "%s", "==================================================\n");
    if (r->areItogLogSN && t[TP_OK_SERNUM].value[0]) LogMsg(LOG_INFO, "      Серийный номер: %s\n", t[TP_OK_SERNUM].value);
    if (r->areItogLogTxt) LogMsg(LOG_INFO, "%s\n", t[TP_OK_LOGTXT].value);
}

// Prepares the report in a fixed order: templates, standard parameters, summary logs with the
// operator's answers, then the header. Returns -1 when the template parameters or the template
// fail.
int MainParams::Run(Record* r) {
    g_current = r;
    ShowStatus("%s", "запуск...");
    RunTrace("MainParams:OK=%s\n", r->OKname);
    RunTrace("  OK_FileName=%s\n", Program.path);
    // OpenSummary may not be called in this run, so the flags of the previous run are cleared
    // here.
    FullSummaryEncoded = SummaryEncoded = 0;
    ClearUserTemplateParams();
    FreeReportTemplates();
    if (LOG_TEMPLATE && LOG_TEMPL_FILE[0] && ReadTemplateFile(LOG_TEMPL_FILE, &ReportTemplateText) == 0)
        SplitTemplateAtActions();
    if (POSPRINT_TEMPL_FILE[0]) ReadTemplateFile(POSPRINT_TEMPL_FILE, &PassportTemplateText);

    SetStdTemplateParam(TP_OK_NAME, r->OKname);
    SetStdTemplateParam(TP_START_DATE, DateTextDMY());
    SetStdTemplateParam(TP_START_TIME, TimeStr());
    SetStdTemplateParam(TP_OK_FPNAME, Program.path);
    SetStdTemplateParam(TP_OK_FNAME, ShortProgramPath(Program.path).c_str());
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", ProgramCrc);
    SetStdTemplateParam(TP_OK_FCRC32, crc);
    if (!Program.modified && Program.path[0]) {
        char date[64] = "", time[64] = "";
        GetFileVersionText(Program.path, nullptr, date, time, nullptr);
        SetStdTemplateParam(TP_OK_FDATE, date);
        SetStdTemplateParam(TP_OK_FTIME, time);
    } else {
        // An unsaved or changed program has no file date that fits it, so the report carries this
        // notice instead and no time.
        SetStdTemplateParam(TP_OK_FDATE, "\n<файл изменялся, не сохранен>");
        SetStdTemplateParam(TP_OK_FTIME, "");
    }

    SummaryOptions = static_cast<int32_t>(r->summaryFlags & 3);
    RunSummaryMode = r->ItogLogMode;
    ProtocolLevel = r->LogLevel == 0 ? 1 : r->LogLevel;
    LogSetupsNoDetail = r->log_setups_no_detail;
    if (d6483) CopyToConfig(r);

    // Must follow the standard parameters, which give the file names, and precede the header,
    // which prints the serial number and text asked for here.
    OpenSummaryLogs(r);
    // Bit 0 is the run protocol, bit 1 the main summary log and bit 2 the full one. An open
    // protocol with summary flags of 2 gives 5.
    LogFlags = (RunProtocolFile ? 1 : 0) | ((r->summaryFlags & 1) ? 2 : 0) | ((r->summaryFlags & 2) ? 4 : 0);
    // Without hardware no full log file is opened, yet the protocol and full log bits are set so
    // that this output is still produced.
    if (WithoutHardware && (r->summaryFlags & 2)) LogFlags |= 1 | 4;
    RunTrace("  LogFlags=%X\n", static_cast<unsigned>(LogFlags));

    if (ParseTemplateParams(r->LogTemplVars) < 0) return -1;
    // The template is used only when both the text and its tail are there. Otherwise the built-in
    // header is written.
    if (!ReportTemplateText || !ReportTemplateTail) {
        RunTrace("  Standard Log\n");
        WriteStandardHeader(r);
    } else {
        if (LogExpandedTemplate(ReportTemplateText, 1) < 0) return -1;
        RunTrace("  ..end parse Log Template\n");
    }
    // Taken last, so the time the operator spent in the popup and the writing of the header do not
    // count as run time.
    RunTimeOrigin = Timer();
    return 0;
}

}  // namespace

int ilpOK(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    RemovePopup(0);
    InfoPopupAnswer = 1;
    return 0;
}

// The answer is -1 and not 0, because 0 would keep AskSummaryInfo waiting.
int ilpCancel(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    RemovePopup(0);
    InfoPopupAnswer = -1;
    return 0;
}

// Gives 0 before the first run and after the record of the last run has been released.
int MainParamsLogComments() { return g_current ? g_current->LogComment : 0; }

intptr_t mainparams_Query(int index) { return StepType<MainParams>::Query(index); }

// Looks only at the first step and gives an empty string if that is of another type. The pointer
// leads into the record and is good only as long as the record lives.
const char* MainParamsUutName() {
    if (Program.stepCount < 1 || !Program.steps[0] || std::strcmp(Program.steps[0]->typeKey, "mainparams") != 0)
        return "";
    return reinterpret_cast<const MainParamsRecord*>(Program.steps[0])->OKname;
}

// ----- the importers' fill functions ---------------------------------------

namespace {

// Gives null for a null step or one of another type, and the fill functions then do nothing. The
// key test is what makes the cast valid.
MainParamsRecord* MainParamsOf(StepRecord* step) {
    if (!step || std::strcmp(step->typeKey, "mainparams") != 0) return nullptr;
    return reinterpret_cast<MainParamsRecord*>(step);
}

// Unlike DupText it also allocates for an empty text. The caller owns the block, and null means
// memory ran out.
char* HeapText(const std::string& text) {
    char* copy = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The old text survives both an empty new text and a failed allocation, since it is freed only
// once the copy exists.
void ReplaceHeapText(char** field, const std::string& text) {
    if (text.empty()) return;
    char* copy = HeapText(text);
    if (!copy) return;
    MemFree(*field);
    *field = copy;
}

}  // namespace

void MainParams_FillFromOk(const OkFileRecord* ok, StepRecord* step) {
    MainParamsRecord* r = MainParamsOf(step);
    if (!r || !ok) return;
    CopyCollapsingBlanks(r->OKname, ok->name, sizeof r->OKname);
    if (ok->comment) ReplaceHeapText(&r->comment, ok->comment);
    std::snprintf(r->ItoglogTxt, sizeof r->ItoglogTxt, "%s", ok->ITOGLOG_TXT);
    // The source has a single summary switch, which selects the main log. The full log stays off.
    r->summaryFlags = ok->ITOGLOG ? 1 : 0;
    r->areItogLogSN = static_cast<int32_t>(ok->ITOGLOG_SN);
    r->areItogLogTxt = 1;
    r->R_DIFF = ok->R_DIFF;
    r->C_DIFF = ok->C_DIFF;
    if (MainUnitConfigured() && d6483) {
        d6483->fixtureR = ok->R_DIFF;
        d6483->fixtureC = ok->C_DIFF;
        // Zeroes the three meter limits in the active settings, so those of a program loaded
        // before do not carry over.
        d6483->ohmmeterMaxU = d6483->ohmmeterMaxI = d6483->megohmmeterMaxU = 0.0;
    }
}

void MainParams_FillFromChainTables(const char* const* names, int serialFlag, StepRecord* step) {
    MainParamsRecord* r = MainParamsOf(step);
    if (!r) return;
    if (names && names[0]) CopyCollapsingBlanks(r->OKname, names[0], sizeof r->OKname);
    // Both summary logs are switched on, and the level set below restricts the protocol to errors.
    r->summaryFlags = 3;
    r->areItogLogSN = serialFlag;
    r->log_setups_no_detail = 1;
    r->LogLevel = 2;
}

void MainParams_FillFromTask(TaskSection* const* sections, int count, StepRecord* step) {
    MainParamsRecord* r = MainParamsOf(step);
    if (!r) return;
    // Visits the usable passport records in order. The visitor returns true to go on and false to
    // stop, and the return inside leaves both loops at once.
    auto passport = [&](auto&& each) {
        for (int s = 0; s < count; ++s) {
            const TaskSection* section = sections ? sections[s] : nullptr;
            if (!section || section->type != TASK_PASSPORT || !section->records) continue;
            for (int i = 0; i < section->count; ++i) {
                const TaskRecord& rec = section->records[i];
                if (rec.recordKind == 0 || !rec.text || !rec.name[0]) continue;
                if (!each(rec)) return;
            }
        }
    };
    // The keys are tried in order of preference over all records, so a record with the first key
    // wins even if one with a later key stands before it. A name already in the step is kept.
    for (const char* key : {"Изделие", "НАИЗ", "ОБИЗ"}) {
        if (r->OKname[0]) break;
        passport([&](const TaskRecord& rec) {
            if (CompareNamesNoCase(rec.name, key) != 0) return true;
            CopyCollapsingBlanks(r->OKname, rec.text, sizeof r->OKname);
            const size_t n = std::strlen(r->OKname);
            // One closing semicolon is taken as the end of the record and not as part of the name.
            if (n > 0 && r->OKname[n - 1] == ';') r->OKname[n - 1] = '\0';
            return false;
        });
    }
    std::string params, note;
    passport([&](const TaskRecord& rec) {
        if (CompareNamesNoCase(rec.name, "ПРОТ") == 0) {
            // The template record gets a fixed key, while others keep their name in angle
            // brackets: name X with text 5 becomes the line <X>=5.
            params += std::string("ШАБЛОН=") + rec.text + "\n";
            // Assigned, not appended: with several such records the comment names the last one,
            // while the parameter list keeps a line for each.
            note = std::string("Используется шаблон протокола:\n") + rec.text + "\n";
        } else {
            params += std::string("<") + rec.name + ">=" + rec.text + "\n";
        }
        return true;
    });
    // Without usable passport records both texts of the step stay as they were.
    if (!params.empty()) {
        ReplaceHeapText(&r->LogTemplVars, params);
        ReplaceHeapText(&r->comment, note + "Для дополнительной информации смотри \"Параметры шаблона протокола\"");
    }
    r->areItogLogSN = 1;
    r->log_setups_no_detail = 1;
    // Selects the full summary log alone.
    r->summaryFlags = 2;
}
