// The report viewer ILOGP (the summary of the last run or a report the user
// picks, on the rich-text control), the chain lists of the last topology
// check, and the program summary popup SUMMP.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#undef TEST

#include "shell/Main.h"

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/StepCommon.h"

// Zero or less means "not loaded" for these three handles. LoadReportViewerPanels stores a handle
// only after a successful load, so a panel that failed is tried again on the next call.
int ReportViewerPanel = 0;
int ProgramSummaryPanel = 0;
int FullSummaryViewPanel = 0;
// Points at one of the two shared path buffers, SummaryLogPath or FullSummaryLogPath, and never at
// a copy. A file chosen in the dialog is written through it, so it replaces the path held in that
// buffer.
char* ViewedReportPath = SummaryLogPath;
// Panel width divided by the log control's width as loaded, for example 800 / 640 = 1.25.
// ilogpPitch multiplies the font size by it; it stays 1.0 when the log is a plain text box.
double ReportViewerScale = 1.0;
// Set by ilogpPrint when printing succeeds and cleared whenever another text is loaded. ilogpClose
// reads it to decide whether to offer removing the printed file.
int32_t ReportViewerPrinted = 0;

namespace {

constexpr int kPathSize = MAX_PATHNAME_LEN;
// The program summary's text buffer: a description longer than this is cut.
constexpr size_t kSummaryBufferSize = 1048576;
const char kRule54[] = "------------------------------------------------------";

// Only the bit of value 2 counts: settings 2 and 3 give true, 1 gives false.
bool RtfMode() { return (LOG_FILES_TXTRTF & 2) != 0; }

bool EndsWithNoCase(const char* text, const char* tail) {
    size_t n = std::strlen(text), m = std::strlen(tail);
    // The length test comes first, so the pointer can't move before the start of a text shorter
    // than the tail.
    return n >= m && strcasecmp(text + n - m, tail) == 0;
}

// The text without line ends and blanks at its end.
void TrimTextEnd(std::string& text) {
    // back() may not be called on an empty string, hence the test in front. Tabs are not removed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
}

void RegisterCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    UiRegisterCtrlCallback("ilogpPrint", ilogpPrint);
    UiRegisterCtrlCallback("ilogpClose", ilogpClose);
    UiRegisterCtrlCallback("ilogpCloseDelete", ilogpCloseDelete);
    UiRegisterCtrlCallback("ilogpPitch", ilogpPitch);
    UiRegisterCtrlCallback("panel_CtrlShortcut", panel_CtrlShortcut);
    UiRegisterCtrlCallback("summpSave", summpSave);
    UiRegisterCtrlCallback("summpClose", summpClose);
    UiRegisterCtrlCallback("summpCopyClipboard", summpCopyClipboard);
    UiRegisterCtrlCallback("summpPrint", summpPrint);
}

// Copies at most size - 1 bytes; the caller's buffers are all kPathSize.
void CopyPath(char* dst, const std::string& src) {
    // A longer path is cut and still gets its terminator, so dst must really hold kPathSize bytes.
    std::snprintf(dst, kPathSize, "%s", src.c_str());
}

}  // namespace

// Can be called before every use: each panel is loaded once, guarded by its own handle. On failure
// the negative load code is returned and the panels loaded earlier stay usable.
int LoadReportViewerPanels() {
    RegisterCallbacks();
    if (ReportViewerPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", ILOGP);
        if (p < 0) return p;
        ReportViewerPanel = p;
        ReportViewerScale = 1.0;
        if (IsRichTextCtrl(p, ILOGP_LOG)) {
            int panelWidth = 0, logWidth = 0;
            GetPanelAttribute(p, ATTR_WIDTH, &panelWidth);
            GetCtrlAttribute(p, ILOGP_LOG, ATTR_WIDTH, &logWidth);
            // The ratio has to be taken before the next statement stretches the control to the
            // panel's width; afterwards it would come out as 1.
            if (logWidth > 0) ReportViewerScale = static_cast<double>(panelWidth) / logWidth;
            SetCtrlAttribute(p, ILOGP_LOG, ATTR_WIDTH, panelWidth);
        }
        // Set only on the first load, so a size the user picks later is kept from one report to
        // the next.
        SetCtrlVal(p, ILOGP_PITCH, 12);
    }
    // Outside the load guard on purpose of effect: a change of OpersNoDelLog shows at the next
    // call, not only when the panel is first loaded.
    SetCtrlAttribute(ReportViewerPanel, ILOGP_CLOSEDELETE, ATTR_VISIBLE, OpersNoDelLog ? 0 : 1);
    if (ProgramSummaryPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", SUMMP);
        if (p < 0) return p;
        ProgramSummaryPanel = p;
    }
    if (FullSummaryViewPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", SUPLOGP);
        if (p < 0) return p;
        FullSummaryViewPanel = p;
        if (IsRichTextCtrl(p, SUPLOGP_LOG)) {
            ClearTextCtrl(p, SUPLOGP_LOG, "");
            // The same control is the working area of SaveRichTextAsRtf, which may replace its
            // contents.
            FullProtocolView = TextCtrlRef{p, SUPLOGP_LOG};
        }
    }
    return 0;
}

// Writes the control's text to the RTF twin of reportPath, after the existing text if append is
// set. The result is the character position where the added part begins. It is 0 for a new file
// and also on failure, so success is told only by *written, which is set to 1 but never cleared:
// the caller zeroes it first.
int SaveRichTextAsRtf(int panel, int control, const char* reportPath, int append, int* written) {
    if (!reportPath || std::strlen(reportPath) <= 4) return 0;
    std::string rtf;
    if (RichTextGetTextRTF(panel, control, rtf) != 0 || rtf.empty()) return 0;
    if (LoadReportViewerPanels() < 0 || !IsRichTextCtrl(FullSummaryViewPanel, SUPLOGP_LOG)) return 0;
    std::string path(reportPath);
    // Swaps the last three characters, so "out/sum.txt" becomes "out/sum.rtf". The length check
    // above guarantees they exist; the extension is taken to be three letters long.
    path.replace(path.size() - 3, 3, "rtf");
    long size = 0;
    // Clears the read-only attribute (-1 leaves the others as they are), since the file is locked
    // this way after each successful write below.
    if (FileExists(path.c_str(), &size) > 0) SetFileAttrs(path.c_str(), 0, -1, -1, -1);
    std::string existing;
    // A file of 32 bytes or less counts as having no earlier text, and the new text then takes its
    // place.
    if (append && size > 32 && SysReadWholeFile(path.c_str(), &existing, 0) != 0) existing.clear();
    const bool big = rtf.size() + existing.size() > 65536;
    if (big) {
        SetWaitCursor(1);
        MsgpShow("Подготовка файлов итоговых протоколов...");
    }
    const int sp = FullSummaryViewPanel, sc = SUPLOGP_LOG;
    int offset = 0;
    if (existing.empty()) {
        // When the source is the working control itself, its text is already in place. In the
        // append branch the source may also be that control, because its RTF was taken into a
        // string before the control is overwritten.
        if (panel != sp || control != sc) RichTextSetTextRTF(sp, sc, rtf.c_str());
    } else {
        RichTextSetTextRTF(sp, sc, existing.c_str());
        // The position is far past any expected text, to land at its end. Reading it back gives
        // the real length: after 1200 characters of old text the offset is 1200.
        RichTextSetSelStart(sp, sc, 9999999);
        RichTextGetSelStart(sp, sc, &offset);
        // The control merges the two texts. Joining the strings would not do, as each is a
        // complete RTF document with its own header and closing brace.
        RichTextSetSelRTF(sp, sc, rtf.c_str());
    }
    std::string result;
    RichTextGetTextRTF(sp, sc, result);
    if (SysWriteWholeFile(path.c_str(), result.data(), result.size(), 0) == 0) {
        if (written) *written = 1;
        SetFileAttrs(path.c_str(), 1, -1, -1, -1);
    } else {
        // Nothing was added to the file, so no position may be reported.
        offset = 0;
    }
    if (big) {
        SetWaitCursor(0);
        MsgpHide();
    }
    return offset;
}

static void ShowReportFile(const char* report);

namespace {

// The summary protocol the last run wrote, under its own name and extension
// (its RTF copy first in RTF mode); empty when the run wrote none.
std::string LastRunSummary() {
    // The path being viewed is tried first, then the other one. The buffers are told apart by
    // address, not by their text.
    const char* kept[2] = {ViewedReportPath, ViewedReportPath == SummaryLogPath ? FullSummaryLogPath : SummaryLogPath};
    for (const char* path : kept) {
        if (!path[0] || path[0] == '*') continue;
        std::string txt = path, rtf = path;
        const size_t dot = rtf.find_last_of('.');
        // The dot must belong to the file name: "out/sum.log" gives "out/sum.rtf", while in
        // "run.1/sum" a separator follows the dot and the path is left alone.
        if (dot != std::string::npos && rtf.find_first_of("\\/", dot) == std::string::npos) rtf.replace(dot, std::string::npos, ".rtf");
        for (const std::string& f : RtfMode() ? std::vector<std::string>{rtf, txt} : std::vector<std::string>{txt}) {
            long size = 0;
            // An empty file is passed over like a missing one, and the next candidate is tried.
            if (FileExists(f.c_str(), &size) > 0 && size > 0) return f;
        }
    }
    return std::string();
}

// The file dialog for a protocol: in the folder of the run's protocols, on
// the proposed file when it exists, every kind of protocol shown at once
// (the run's protocol "*.log" among the summaries). False when nothing was chosen.
bool AskReportFile(char* report) {
    std::string folder = RunProtocolPath[0] ? RunProtocolPath : report;
    size_t cut = folder.find_last_of("\\/");
    // A last part with a dot is taken for a file name and removed: "out/run.log" gives "out",
    // while "out/logs" is kept whole. A bare "run.log" has no folder and gives an empty string in
    // the branch below.
    if (cut != std::string::npos && folder.find('.', cut) != std::string::npos) folder.erase(cut);
    else if (cut == std::string::npos && folder.find('.') != std::string::npos) folder.clear();
    long size = 0;
    const bool proposed = report[0] && report[0] != '*' && FileExists(report, &size) > 0;
    const char* kAll = RtfMode() ? "*.rtf *.txt *.log" : "*.txt *.log *.rtf";
    char types[64];
    // The same three kinds are offered in both modes; only the order differs, with the kind that
    // suits the mode first.
    std::snprintf(types, sizeof types, "%s; %s", kAll, RtfMode() ? "*.rtf; *.txt; *.log" : "*.txt; *.log; *.rtf");
    char chosen[MAX_PATHNAME_LEN] = "";
    int got = FileSelectPopup(folder.c_str(), proposed ? PathFileName(report) : kAll, types,
                              "Открыть итоговый протокол", VAL_LOAD_BUTTON, 0, 0, 1, 0, chosen);
    // On any other answer the caller's buffer keeps its old path.
    if (got != VAL_EXISTING_FILE_SELECTED) return false;
    CopyPath(report, chosen);
    return true;
}

}  // namespace

// With ask set, the last run's summary is looked for and the dialog comes only after a question.
// Without it, the current path is shown directly, and the dialog opens only when that path is
// empty.
void ViewLogFile(int ask) {
    if (LoadReportViewerPanels() < 0) return;
    ViewedReportPath = (LogFlags == 5 && FullSummaryLogPath[0]) ? FullSummaryLogPath : SummaryLogPath;
    // This is the shared buffer itself, so the copies made below also change what ilogpClose and
    // ilogpCloseDelete will act on.
    char* report = ViewedReportPath;
    if (ask) {
        // The menu's "Просмотр итогового протокола": the last run's summary
        // itself; without one the person is told and may pick a protocol.
        SummaryLogStartPos = 0;
        const std::string last = LastRunSummary();
        if (!last.empty()) {
            CopyPath(report, last);
            ShowReportFile(report);
            return;
        }
        if (!MsgBoxYesNo("%s", "Итогового протокола исполнения нет: программа не исполнялась\n"
                               "или не ведет итоговый протокол.\n\nОткрыть протокол из файла?"))
            return;
        if (AskReportFile(report)) ShowReportFile(report);
        return;
    }
    if (!report[0]) {
        // Zero means there is no "last run" part in the file, so ilogpCloseDelete will remove the
        // chosen file as a whole instead of cutting it.
        SummaryLogStartPos = 0;
        if (!AskReportFile(report)) return;
    }
    ShowReportFile(report);
}

// The report file shown in the viewer, displayed and made active.
static void ShowReportFile(const char* report) {
    const int panel = ReportViewerPanel;
    if (IsEncodedFile(report) < 0) return;
    long size = 0;
    // A missing or empty file ends here, before anything is touched: the viewer keeps its former
    // text and printed mark.
    if (GetFileSize(report, &size) != 0 || size <= 0) return;
    ReportViewerPrinted = 0;
    const bool big = size > 65536;
    if (big) {
        SetWaitCursor(1);
        MsgpShow("Загрузка файла протокола...");
    }
    std::string text;
    if (SysReadWholeFile(report, &text, 1) == 0 && !text.empty()) {
        // The buffer is the file's size and its terminator: a text that
        // reads longer (it grew meanwhile) is cut there.
        if (text.size() > static_cast<size_t>(size)) text.resize(static_cast<size_t>(size));
        text.push_back('\0');
        // Decoding is done in place, which is why the text is held in a writable string with an
        // explicit terminator. A text shorter than the marker simply fails to match.
        if (text.compare(0, ENCODED_MARKER_LEN, ENCODED_MARKER) == 0) UnscrambleLine(text.data());
        ClearTextCtrl(panel, ILOGP_LOG, text.c_str());
        // Called directly as if the user had committed a size: the new text takes the selected
        // font size and the log is fitted to the panel. It has to follow the loading of the text,
        // since the size is applied to the characters present.
        ilogpPitch(panel, ILOGP_PITCH, EVENT_COMMIT, nullptr, 0, 0);
        SetPanelAttribute(panel, ATTR_TITLE, report);
        FitPanelToMonitor(panel);
        DisplayPanel(panel);
        SetActivePanel(panel);
        SetActiveCtrl(panel, ILOGP_CLOSE);
    }
    // Outside the reading branch, so the wait cursor and message go away even when the file
    // couldn't be read.
    if (big) {
        SetWaitCursor(0);
        MsgpHide();
    }
}

void ShowRunSummary() {
    if (LoadReportViewerPanels() < 0) return;
    // The summary this run wrote: the short one, else the full one.
    ViewedReportPath = SummaryLogPath[0] ? SummaryLogPath : FullSummaryLogPath;
    if (!ViewedReportPath[0]) return;
    ShowReportFile(ViewedReportPath);
    int visible = 0;
    // ShowReportFile returns nothing and may give up early, so visibility is checked before
    // scrolling to the end, where the newest lines are.
    if (ReportViewerPanel > 0) GetPanelAttribute(ReportViewerPanel, ATTR_VISIBLE, &visible);
    if (visible) ScrollTextToOffset(ReportViewerPanel, ILOGP_LOG, 9999999);
}

// Shows the protocol of a run still in progress and does not return until the viewer is hidden or
// the program is ending. Gives -1 when no protocol is open or it can't be read. An empty protocol
// is still shown, unlike in ShowReportFile.
int ViewRunProtocolSoFar() {
    if (!RunProtocolFile || !RunProtocolPath[0] || LoadReportViewerPanels() < 0) return -1;
    FlushLog();
    // The run's lines may still wait in the handle's buffer: they are read
    // back through a handle of their own.
    std::fflush(RunProtocolFile);
    // A handle of its own: the run's handle keeps its place at the end.
    std::string text;
    if (SysReadWholeFile(RunProtocolPath, &text, 1) != 0) return -1;
    if (text.compare(0, ENCODED_MARKER_LEN, ENCODED_MARKER) == 0) UnscrambleLine(text.data());
    const int panel = ReportViewerPanel;
    ReportViewerPrinted = 0;
    ClearTextCtrl(panel, ILOGP_LOG, text.c_str());
    ilogpPitch(panel, ILOGP_PITCH, EVENT_COMMIT, nullptr, 0, 0);
    SetPanelAttribute(panel, ATTR_TITLE, RunProtocolPath);
    FitPanelToMonitor(panel);
    // ViewedReportPath is not changed here and still names a summary. Deleting would hit that
    // file, and printing would make ilogpClose offer to remove it, so both buttons are hidden
    // while the run's protocol is on screen.
    SetCtrlAttribute(panel, ILOGP_PRINT, ATTR_VISIBLE, 0);
    SetCtrlAttribute(panel, ILOGP_CLOSEDELETE, ATTR_VISIBLE, 0);
    DisplayPanel(panel);
    SetActivePanel(panel);
    SetActiveCtrl(panel, ILOGP_CLOSE);
    // A window manager stacks a window where it likes as it maps it (below
    // the floating high-voltage picture of the run): the viewer is brought
    // forward again once it is up.
    const double shown = Timer();
    bool raised = false;
    // Events are handled here so that the Close button works: ilogpClose hides the panel, and the
    // loop sees it. Starting with visible = 1 gives at least one pass.
    for (int visible = 1; visible && !TerminationSignal.load();) {
        ProcessSystemEventsWait(kPumpWaitSlice);
        // Done once, 0.3 s after display; repeating it would keep taking the focus from other
        // windows.
        if (!raised && Timer() - shown > 0.3) {
            SetActivePanel(panel);
            raised = true;
        }
        GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    }
    SetCtrlAttribute(panel, ILOGP_PRINT, ATTR_VISIBLE, 1);
    // The same rule as in LoadReportViewerPanels, so the next report finds the button in its
    // proper state.
    SetCtrlAttribute(panel, ILOGP_CLOSEDELETE, ATTR_VISIBLE, OpersNoDelLog ? 0 : 1);
    return 0;
}

// kind is an index into the names: 1 opens "LastRealChains.txt". A value outside 0 to 2, or a
// missing or empty file, shows nothing.
void ViewChainListFile(int kind) {
    static const char* const names[] = {"LastTestChains.txt", "LastRealChains.txt", "DiffRealChains.txt"};
    if (kind < 0 || kind > 2) return;
    char path[MAX_PATHNAME_LEN];
    std::snprintf(path, sizeof path, "%s/%s", UserDocsDir(), names[kind]);
    std::string text;
    if (SysReadWholeFile(path, &text, 1) != 0 || text.empty()) return;
    mnu_RuntimeHelp(0, 0, text.c_str(), 0);
}

// Applies the chosen font size and then refits the log to the panel. Besides being a control's
// callback, it is called directly after each text is loaded into the viewer.
int ilogpPitch(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int size = 12;
    GetCtrlVal(panel, ILOGP_PITCH, &size);
    (void)control;
    if (IsRichTextCtrl(panel, ILOGP_LOG)) {
        // The rich-text size applies to the selection only. The user's selection is therefore
        // saved, the whole text selected, and the selection put back afterwards.
        int start = 0, length = 0;
        RichTextGetSelStart(panel, ILOGP_LOG, &start);
        RichTextGetSelLength(panel, ILOGP_LOG, &length);
        RichTextSetSelStart(panel, ILOGP_LOG, 0);
        RichTextSetSelLength(panel, ILOGP_LOG, 2147483647);
        // With a scale of 1.25 and size 12 this gives 1.25 * 12 * 0.91 = 13.65 points.
        RichTextSetSelFontSize(panel, ILOGP_LOG, static_cast<float>(ReportViewerScale * size * 0.91));
        RichTextSetSelStart(panel, ILOGP_LOG, start);
        RichTextSetSelLength(panel, ILOGP_LOG, length);
    } else {
        SetCtrlAttribute(panel, ILOGP_LOG, ATTR_TEXT_POINT_SIZE, size);
    }
    int width = 0, closeTop = 0, logTop = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    GetCtrlAttribute(panel, ILOGP_CLOSE, ATTR_TOP, &closeTop);
    GetCtrlAttribute(panel, ILOGP_LOG, ATTR_TOP, &logTop);
    SetCtrlAttribute(panel, ILOGP_LOG, ATTR_WIDTH, width);
    // The log ends 5 pixels above the Close button: with closeTop 600 and logTop 30 the height is
    // 565.
    SetCtrlAttribute(panel, ILOGP_LOG, ATTR_HEIGHT, closeTop - 5 - logTop);
    return 0;
}

// Prints what the control holds, not the file on disk. The font comes from the control, with the
// default name kept when it reports none.
int ilogpPrint(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    std::string text;
    std::string font = "Lucida Console";
    if (IsRichTextCtrl(panel, ILOGP_LOG)) {
        if (RichTextGetText(panel, ILOGP_LOG, text) != 0 || text.empty()) return 0;
        std::string selFont;
        RichTextGetSelFontName(panel, ILOGP_LOG, selFont);
        if (!selFont.empty()) font = selFont;
    } else {
        int length = 0;
        GetCtrlValStringLength(panel, ILOGP_LOG, &length);
        // One byte more than the length, for the terminator the control writes; the string is then
        // shortened to the real text.
        text.assign(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        GetCtrlVal(panel, ILOGP_LOG, text.data());
        text.resize(std::strlen(text.c_str()));
        char name[256] = "";
        GetCtrlAttribute(panel, ILOGP_LOG, ATTR_TEXT_FONT, name);
        if (name[0]) font = name;
    }
    TrimTextEnd(text);
    // Three characters or fewer after trimming count as nothing to print.
    if (text.size() <= 3) return 0;
    MsgpShow("Итоговый протокол\nИдет процесс печати...");
    int size = 12;
    GetCtrlVal(panel, ILOGP_PITCH, &size);
    int floating = 0;
    GetPanelAttribute(panel, ATTR_FLOATING, &floating);
    // The panel must not float over other windows while printing; its former setting is put back
    // afterwards.
    SetPanelAttribute(panel, ATTR_FLOATING, VAL_FLOAT_NEVER);
    if (PrintTextPages(text.c_str(), MainParamsUutName(), font.c_str(), size) != 0) ReportViewerPrinted = 1;
    SetPanelAttribute(panel, ATTR_FLOATING, floating);
    MsgpHide();
    return 0;
}

int ilogpClose(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const char* report = ViewedReportPath;
    if (ReportViewerPrinted && !OpersNoDelLog && report && report[0]) {
        // Cleared before the question, so whatever the answer, it is asked once per printing.
        ReportViewerPrinted = 0;
        if (!SummaryFile) {
            if (MsgBoxYesNo("Файл\n%s\nбыл распечатан.\n\nУдалить его?", report)) {
                SetFileAttrs(report, 0, -1, -1, -1);
                DeleteFileMsg(report, 1);
            }
        } else if (MsgBoxYesNo("Файл\n%s\nбыл распечатан.\n\nУдалить его текущее содержимое?", report)) {
            // The log is still open for the run, so it is emptied, not deleted. The handle is
            // closed first, then opening with "w" cuts the file to zero length. SummaryFile stays
            // null, so the next writer has to open it again.
            SetFileAttrs(report, 0, -1, -1, -1);
            std::fclose(SummaryFile);
            SummaryFile = nullptr;
            if (FILE* f = SysFopen(report, "w")) std::fclose(f);
        }
    }
    HidePanel(panel);
    return 0;
}

// Removes the whole file, or only the part from SummaryLogStartPos on when that is not zero. If
// the user declines, the viewer stays open; when deletion is not allowed, the button just closes
// it.
int ilogpCloseDelete(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char* report = ViewedReportPath;
    if (OpersNoDelLog || !report || !report[0]) {
        HidePanel(panel);
        return 0;
    }
    if (!MsgBoxYesNo("%s", SummaryLogStartPos == 0 ? "Удалить файл протокола?"
                                                   : "Удалить из файла протокола данные последнего запуска?"))
        return 0;
    ReportViewerPrinted = 0;
    if (SummaryFile) {
        // Closing writes out any buffered lines, so they fall within the part removed below and
        // can't reappear after the cut.
        std::fclose(SummaryFile);
        SummaryFile = nullptr;
    }
    if (SummaryLogStartPos != 0) {
        // In RTF the start is a character position in the control, not a byte offset in the file.
        // The tail is therefore deleted in the control and the whole document written anew.
        if (IsRichTextCtrl(panel, ILOGP_LOG) && EndsWithNoCase(report, "rtf")) {
            RichTextSetSelStart(panel, ILOGP_LOG, static_cast<int>(SummaryLogStartPos));
            RichTextSetSelLength(panel, ILOGP_LOG, 2147483647);
            RichTextSetSelText(panel, ILOGP_LOG, "");
            std::string rtf;
            if (RichTextGetTextRTF(panel, ILOGP_LOG, rtf) == 0 && !rtf.empty()) {
                SetFileAttrs(report, 0, -1, -1, -1);
                // In place of the old file only once the whole text is written.
                if (SysReplaceFile(report, rtf.data(), rtf.size(), 1) != 0)
                    MsgBoxError("Ошибка записи файла\n%s", report);
                SetFileAttrs(report, 1, -1, -1, -1);
            } else {
                MsgBoxError("Данные последнего запуска не удалены из файла\n%s", report);
            }
        } else {
            SetFileAttrs(report, 0, -1, -1, -1);
            long size = 0;
            // For plain text the start is a byte offset: with 1200 in a file of 1500 bytes, the
            // first 1200 remain. A start past the end is ignored, as setting that length would not
            // be a cut.
            if (GetFileSize(report, &size) == 0 && SummaryLogStartPos <= size)
                TruncateFile(report, SummaryLogStartPos);
            SetFileAttrs(report, 1, -1, -1, -1);
        }
    } else {
        DeleteFileMsg(report, 1);
    }
    HidePanel(panel);
    return 0;
}

// ---- the program summary -------------------------------------------------------

void ShowProgramSummary() {
    if (LoadReportViewerPanels() < 0) return;
    const int panel = ProgramSummaryPanel;
    char* buffer = static_cast<char*>(MemAlloc(MEM_HERE, kSummaryBufferSize));
    if (!buffer) return;
    std::string first;
    // The path and checksum describe the saved file, so they are given only while the program has
    // no unsaved changes.
    if (Program.modified == 0) {
        first = "    Содержание файла проверок.\nФайл: ";
        first += Program.path;
        first += ", CRC32=";
        first += ProgramCrcText;
        first += "\n";
        first += kRule54;
        first += "\n";
    }
    // Done even when the heading is empty, as it also removes the previous summary; everything
    // after this is appended.
    ClearTextCtrl(panel, SUMMP_LOG, first.c_str());
    if (ProgramHistoryCount > 0) {
        std::string history = "История изменений:\n";
        for (int i = 0; i < ProgramHistoryCount && i < PROGRAM_HISTORY_MAX; ++i) {
            history += " - ";
            history += ProgramHistory[i].date;
            history += ", ";
            if (std::strcmp(ProgramHistory[i].oper, "<имя оператора>") == 0) history += "оператор не указан\n";
            else history += std::string(ProgramHistory[i].oper) + "\n";
        }
        history += kRule54;
        history += "\n";
        SetCtrlVal(panel, SUMMP_LOG, history.c_str());
    }
    for (int i = 0; i < Program.stepCount; ++i) {
        // This sets CurrentStepType for the step, so it has to come before the description is
        // asked for.
        SetCurrentStep(Program.steps[i]);
        // A step type without a description then gives a blank line instead of repeating the
        // previous step's text.
        buffer[0] = '\0';
        if (CurrentStepType && CurrentStepType->describe) CurrentStepType->describe(Program.steps[i], buffer, kSummaryBufferSize);
        std::string line = buffer;
        if (line.empty() || line.back() != '\n') line += '\n';
        SetCtrlVal(panel, SUMMP_LOG, line.c_str());
    }
    // The loop leaves the last step current, so the first one is selected and its panel displayed.
    if (Program.stepCount > 0) {
        SetCurrentStep(Program.steps[0]);
        ShowCurrentStepPanel();
    }
    MemFree(buffer);
    SetPanelAttribute(panel, ATTR_TITLE, Program.path);
    FitPanelToMonitor(panel);
    InstallPopup(panel);
}

namespace {

// Reads the text back from the control, so saving, printing and copying all use exactly what is
// displayed. An empty control gives an empty string.
std::string SummaryText(int panel) {
    int length = 0;
    GetCtrlValStringLength(panel, SUMMP_LOG, &length);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetCtrlVal(panel, SUMMP_LOG, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace

int summpSave(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    std::string proposed = "*.txt";
    std::string folder;
    if (Program.path[0]) {
        proposed = Program.path;
        size_t dot = proposed.rfind('.');
        size_t sep = proposed.find_last_of("\\/");
        // Only a dot after the last separator starts an extension: "work/p.v2.prg" becomes
        // "work/p.v2.txt", and "a.b/prog" becomes "a.b/prog.txt".
        if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) proposed.erase(dot);
        proposed += ".txt";
        if (sep != std::string::npos) {
            // The folder is taken before the name is cut. sep is still valid, because the changes
            // above were all behind it.
            folder = proposed.substr(0, sep);
            proposed.erase(0, sep + 1);
        }
    }
    char chosen[MAX_PATHNAME_LEN] = "";
    int got = FileSelectPopup(folder.c_str(), proposed.c_str(), "*.txt", "Сохранить как",
                              VAL_SAVE_BUTTON, 0, 0, 1, 1, chosen);
    // Cancelling or a dialog error returns -1 with nothing written.
    if (got == VAL_NO_FILE_SELECTED || got < 0) return -1;
    std::string text = SummaryText(panel);
    if (FILE* f = SysFopen(chosen, "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return 0;
}

// Splits the text into pages of up to 69 lines, each with a heading giving its number and the
// total. An empty text gives no pages; a null name is printed as empty.
std::vector<std::string> SummaryPrintPages(const std::string& text, const char* uutName) {
    constexpr size_t kPageBuffer = 65536;
    constexpr size_t kPageLines = 69;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        lines.push_back(text.substr(at, eol - at));
        // Steps over the line end, so a final one adds no extra line, while blank lines inside the
        // text are kept.
        at = eol + 1;
    }
    // Rounds up: 69 lines give (69 + 68) / 69 = 1 page, 70 lines give 138 / 69 = 2.
    const int pages = static_cast<int>((lines.size() + kPageLines - 1) / kPageLines);
    std::vector<std::string> out;
    for (int p = 1; p <= pages; ++p) {
        char head[512];
        std::snprintf(head, sizeof head, "          \" %s \" Лист %d, Листов %d\n\n", uutName ? uutName : "",
                      p, pages);
        std::string page = head;
        size_t from = kPageLines * static_cast<size_t>(p - 1);
        size_t to = std::min(lines.size(), from + kPageLines);
        for (size_t i = from; i < to; ++i) {
            // A page stays within its buffer: what does not fit is cut.
            std::string row = "      " + lines[i] + "\n";
            // With 65500 bytes on the page, a row of 100 is cut to 65535 - 65500 = 35. The page
            // never exceeds 65535, so the subtraction can't wrap, and later rows shrink to
            // nothing.
            if (page.size() + row.size() > kPageBuffer - 1) row.resize(kPageBuffer - 1 - page.size());
            page += row;
        }
        // A page with fewer than 69 lines ends with the left margin of one more row, if six bytes
        // still fit.
        if (to - from < kPageLines && page.size() + 6 < kPageBuffer) page += "      ";
        out.push_back(std::move(page));
    }
    return out;
}

int summpPrint(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    MsgpShow("Описание файла проверок\nИдет процесс печати...");
    char font[256] = "";
    GetCtrlAttribute(panel, SUMMP_LOG, ATTR_TEXT_FONT, font);
    SetPrintAttribute(ATTR_PRINT_POINT_SIZE, 12);
    if (font[0]) SetPrintAttribute(ATTR_PRINT_FONT_NAME, font);
    for (const std::string& page : SummaryPrintPages(SummaryText(panel), MainParamsUutName()))
        if (PrintTextBuffer(page.c_str(), nullptr) != 0) break;
    MsgpHide();
    return 0;
}

int summpCopyClipboard(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    ClipboardPutText(SummaryText(panel).c_str());
    SetClipboardLocaleRu();
    return 0;
}

int summpClose(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    // The argument 0 removes only the topmost popup, the one ShowProgramSummary installed; the
    // panel stays loaded for the next call.
    RemovePopup(0);
    return 0;
}
