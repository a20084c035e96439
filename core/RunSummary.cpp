// The end of a run's protocol: the end-of-run template values, the closing
// lines and the verdict, and the quality passport saved as files and
// printed on a page printer or on the receipt printer with a paper cut.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/print/rawprint.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

// Gathers during a run which steps were left unchecked and closes the run with a verdict.
// NoteUntestedStep and NoteNothingChecked fill the lists, RunLeftUntested weighs them, and
// LogRunSummary stores the end values in the template table, logs the closing lines and decides on
// the passport. WriteQualityPassport expands the passport template into memory and then saves and
// prints that one text. ClearUntestedSteps has to come between two runs, or the notes of the first
// count in the second.
int32_t OperatorSkippedCount = 0;
std::string OperatorSkippedSteps;

namespace {

struct UntestedNote {
    int number;
    std::string line;
};
std::vector<UntestedNote> g_untested[UNTESTED_REASON_COUNT];
std::string g_nothingChecked;

// The closing line of each reason, before its list of steps.
const char* const kUntestedHeads[UNTESTED_REASON_COUNT] = {
    "Не проверено: проверки не предусмотрены на этой станции (%d):\n%s",
    "Не проверено: исполнение прервано (%d):\n%s",
    "Пропущены переходом (%d):\n%s",
    "Не проверено при полном напряжении (%d):\n%s",
};

}  // namespace

void NoteUntestedStep(UntestedReason why, int number, const char* title, const char* what) {
    if (why < 0 || why >= UNTESTED_REASON_COUNT) return;
    std::vector<UntestedNote>& notes = g_untested[why];
    // A step is listed once per reason, with the text of its first note, so a step repeated in a
    // loop does not raise the count. The same step may still appear under another reason.
    for (const UntestedNote& n : notes)
        if (n.number == number) return;
    char line[400];
    std::snprintf(line, sizeof line, "  шаг %d \"%s\"%s%s\n", number, title ? title : "", what && *what ? " - " : "",
                  what ? what : "");
    notes.push_back({number, line});
}

int UntestedStepCount(UntestedReason why) {
    // A reason out of range counts as 0 steps instead of reading outside the array.
    return why >= 0 && why < UNTESTED_REASON_COUNT ? static_cast<int>(g_untested[why].size()) : 0;
}

// NULL or an empty text withdraws the note, because an empty string means that there is none.
void NoteNothingChecked(const char* why) { g_nothingChecked = why ? why : ""; }

bool RunLeftUntested() {
    // Steps noted as UNTESTED_JUMPED do not count here and so leave the verdict alone, though
    // LogRunSummary still lists them.
    return OperatorSkippedCount > 0 || UntestedStepCount(UNTESTED_NOT_OFFERED) > 0 ||
           UntestedStepCount(UNTESTED_REDUCED_VOLTAGE) > 0 || !g_nothingChecked.empty();
}

void ClearUntestedSteps() {
    // The steps skipped by the operator are kept apart and are not reset here.
    for (auto& notes : g_untested) notes.clear();
    g_nothingChecked.clear();
}

const char ReportSeparator[] = "__________________________________________________\n";

namespace {

// NULL and an empty text are blank too, so OptionOr falls back for an option that is unset or
// holds just spaces and tabs.
bool IsBlankText(const char* t) {
    for (; t && *t; ++t)
        if (*t != ' ' && *t != '\t') return false;
    return true;
}

const char* OptionOr(const char* option, const char* fallback) { return IsBlankText(option) ? fallback : option; }

// A run that did not end normally (an execution error, or stopped) is never
// reported as conforming, whatever its count of results out of norm.
bool EndedNormally(int errors) { return errors >= 0 && !StopRequested; }

// Returns a pointer to the option's text or to a literal, not a copy; the caller must not free it.
const char* ReportVerdict(bool conforming) {
    return conforming ? OptionOr(RES_MSG_ALLNORM, "соответствует") : OptionOr(RES_MSG_NOTNORM, "не соответствует");
}

struct BoundedText {
    std::string text;
    size_t capacity;
};

// Values that would overrun the passport's buffer are cut.
void PassportSink(void* context, const char* line, int length) {
    auto* out = static_cast<BoundedText*>(context);
    // The comparison comes first because the sizes are unsigned and a plain difference could wrap
    // around to a huge room.
    size_t room = out->capacity > out->text.size() ? out->capacity - out->text.size() : 0;
    out->text.append(line, static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room);
}

// Stores the pointer itself, so the text must outlive its use in the table. The first entry with
// the verdict flag takes it.
void SetVerdictEntry(const char* text) {
    for (int i = 0; i < REPORT_TEMPLATE_PARAM_MAX && ReportTemplateParams[i].name[0]; ++i)
        if (ReportTemplateParams[i].flags & TEMPLATE_PARAM_VERDICT) {
            ReportTemplateParams[i].value = const_cast<char*>(text);
            return;
        }
}

void WritePassportFile(const char* folder, const std::string& text) {
    MakePassportPath(folder);
    // The path is copied out of ScratchText, a shared buffer, so the write does not depend on its
    // contents.
    char path[SCRATCH_TEXT_SIZE];
    std::snprintf(path, sizeof path, "%s", ScratchText);
    SysWriteWholeFile(path, text.data(), text.size(), 1);  // a file that cannot be written is passed over
}

}  // namespace

// Builds folder, program name without its extension, optional number and start time. The result
// lies in ScratchText and lasts until that buffer is used again.
char* MakePassportPath(const char* folder) {
    std::string path;
    if (folder && *folder) {
        path = folder;
        if (path.back() != '/' && path.back() != '\\') path += '/';
    }
    std::string name = PathFileName(Program.path);
    size_t dot = name.rfind('.');
    // Cuts at the last dot: "unit.a.qrx" becomes "unit.a".
    if (dot != std::string::npos) name.erase(dot);
    path += name;
    std::string rest;
    const char* sn = ReportTemplateParams[TP_OK_SERNUM].value;
    if (sn && sn[0]) rest += std::string(" ") + sn;
    char when[160];
    // The run's start is used and not the current time, so saving the same run again gives the
    // same name.
    std::snprintf(when, sizeof when, " (%s %s) ПК.txt", ReportTemplateParams[TP_START_DATE].value,
                  ReportTemplateParams[TP_START_TIME].value);
    rest += when;
    // Cleans the variable part alone: a time of 14:25 becomes 14_25, while the folder keeps its
    // separators and its drive colon.
    for (char& c : rest)
        if (c == ':' || c == '\\' || c == '/') c = '_';
    path += rest;
    std::snprintf(ScratchText, sizeof ScratchText, "%s", path.c_str());
    return ScratchText;
}

// Sent as a raw job to the named printer, apart from the print attributes used for text. Any
// failure comes back as -1.
int PosPrinterFeedCut(const char* printerName) {
    static const unsigned char kFeedCut[5] = {0x0A, 0x0A, 0x1D, 0x56, 0x00};
    return RawPrintJob(printerName, "", kFeedCut, sizeof kFeedCut) == 0 ? 0 : -1;
}

int PrintOnPosPrinter(const char* printerName, const char* text, int cut) {
    char oldPrinter[512] = "", oldFont[256] = "";
    // Stays in force if the current size cannot be read, so the restore below has a sensible
    // value.
    int oldSize = 10;
    GetPrintAttribute(ATTR_PRINTER_NAME, oldPrinter);
    GetPrintAttribute(ATTR_PRINT_FONT_NAME, oldFont);
    GetPrintAttribute(ATTR_PRINT_POINT_SIZE, &oldSize);
    // The print attributes are shared by later prints, so printer, font and size are changed for
    // this text and put back at the end.
    SetPrintAttribute(ATTR_PRINTER_NAME, printerName);
    SetPrintAttribute(ATTR_PRINT_FONT_NAME, "Arial");
    SetPrintAttribute(ATTR_PRINT_POINT_SIZE, 11);
    PrintTextBuffer(text, nullptr);
    // A job of its own, so it has to follow the text.
    if (cut) PosPrinterFeedCut(printerName);  // no cut when the printer cannot be opened
    SetPrintAttribute(ATTR_PRINTER_NAME, oldPrinter);
    SetPrintAttribute(ATTR_PRINT_FONT_NAME, oldFont);
    SetPrintAttribute(ATTR_PRINT_POINT_SIZE, oldSize);
    return 0;
}

void WriteQualityPassport(int faults, int print, int save) {
    if (!PassportTemplateText) return;
    // The room for inserted values is 16 KB on top of the template's own length; PassportSink
    // drops what goes beyond.
    BoundedText out{std::string(), std::strlen(PassportTemplateText) + 16 * 1024};
    // The wording falls back in steps: the passport's own option, then the report's option, then
    // the built-in words.
    const char* verdict = faults ? OptionOr(POSPRINT_MSG_NOTNORM, ReportVerdict(false))
                                 : OptionOr(POSPRINT_MSG_ALLNORM, ReportVerdict(true));
    TemplateExpansion how;
    // Takes precedence over the verdict in the table, so the passport can word it differently from
    // the report.
    how.verdictText = verdict;
    ExpandTemplate(PassportTemplateText, &how, PassportSink, &out);
    // A template that does not mention the verdict gets it as a closing line. It passes through
    // the same sink and so keeps to the same limit.
    if (!how.verdictSeen) {
        std::string line = std::string("\n") + verdict + "\n";
        PassportSink(&out, line.data(), static_cast<int>(line.size()));
    }
    if (save) {
        // The mode is a set of bits, each with its own target: 5 saves to the common data folder
        // and to the current one.
        if ((POSPRINT_SAVEMODE & 1) && CommonDataFolder[0]) {
            std::string folder = std::string(CommonDataFolder) + "/DAdavizav";
            int made = MakePath(folder.c_str());
            // An existing folder is as good as a new one; if there is neither, this copy is left
            // out and the other targets are still tried.
            if (made == 0 || made == -9 || FileExists(folder.c_str(), nullptr) > 0) {
                SetHiddenAttr(folder.c_str());
                WritePassportFile(folder.c_str(), out.text);
            }
        }
        if ((POSPRINT_SAVEMODE & 2) && POSPRINT_FOLDER[0]) {
            MakePath(POSPRINT_FOLDER);
            WritePassportFile(POSPRINT_FOLDER, out.text);
        }
        if (POSPRINT_SAVEMODE & 4) {
            char here[MAX_PATHNAME_LEN] = "";
            if (GetDir(here) == 0) WritePassportFile(here, out.text);
        }
    }
    if (print) {
        if (!PosPrinterName[0]) {
            char oldFont[256] = "";
            int oldSize = 10;
            GetPrintAttribute(ATTR_PRINT_FONT_NAME, oldFont);
            GetPrintAttribute(ATTR_PRINT_POINT_SIZE, &oldSize);
            // A fixed-pitch font, so columns lined up with spaces stay in line on the page.
            SetPrintAttribute(ATTR_PRINT_FONT_NAME, "Courier New");
            SetPrintAttribute(ATTR_PRINT_POINT_SIZE, 12);
            PrintTextBuffer(out.text.c_str(), nullptr);
            SetPrintAttribute(ATTR_PRINT_FONT_NAME, oldFont);
            SetPrintAttribute(ATTR_PRINT_POINT_SIZE, oldSize);
        } else {
            PrintOnPosPrinter(PosPrinterName, out.text.c_str(), 1);
        }
    }
}

void LogRunCutLines() {
    // Set here as well because the end time is logged from the table two lines below.
    SetStdTemplateParam(TP_END_DATE, DateTextDMY());
    SetStdTemplateParam(TP_END_TIME, TimeStr());
    LogMsg(LOG_INFO, "%s\n%s", ReportSeparator, ReportTemplateParams[TP_END_TIME].value);
    if (hw_errors)
        LogMsg(LOG_ERROR, "%s", "       Исполнение программы прервано !!!\n       Были обнаружены ошибки аппаратуры!!!");
    else
        LogMsg(LOG_WARNING, "%s", "       Исполнение программы прервано !!!");
    LogMsg(LOG_INFO, "%s", ReportSeparator);
}

// A negative count means that the run broke off with an execution error. The order matters: the
// end values and the verdict go into the table first, since the template tail expanded below reads
// them from there.
void LogRunSummary(int errors) {
    const int faultsTotal = allNotNorm;
    const bool stopped = StopRequested != 0;
    const bool normal = EndedNormally(errors);
    // The run's verdict: a step's own result counts as well as the total,
    // and a measuring step the operator skipped or the station does not
    // offer leaves the unit untested.
    const bool untested = RunLeftUntested();
    // The unit conforms if the run ended by itself, both counts are 0 and nothing required was
    // left unchecked; one failing condition is enough to deny it.
    const bool conforming = normal && faultsTotal == 0 && errors == 0 && !untested;

    SetStdTemplateParam(TP_END_DATE, DateTextDMY());
    SetStdTemplateParam(TP_END_TIME, TimeStr());
    char number[32];
    std::snprintf(number, sizeof number, "%d", faultsTotal);
    SetStdTemplateParam(TP_ERRORS, number);
    std::snprintf(number, sizeof number, "%d", static_cast<int>(numBadTests));
    SetStdTemplateParam(TP_ERRTESTS, number);
    // The table keeps this pointer, which is fine because ReportVerdict returns an option's text
    // or a literal and not a local buffer.
    SetVerdictEntry(ReportVerdict(conforming));

    // With a template tail the closing text comes from the template, so the built-in separators,
    // end time and result lines are left out. Hardware errors and unchecked steps are logged
    // either way.
    const bool tail = ReportTemplateText && ReportTemplateTail;
    const char* endTime = ReportTemplateParams[TP_END_TIME].value;
    if (!stopped) {
        if (!tail) LogMsg(LOG_INFO, "%s\n%s", ReportSeparator, endTime);
        if (hw_errors)
            LogMsg(LOG_ERROR, "%s", "       Исполнение программы завершено.\n       Были обнаружены ошибки аппаратуры!!!");
        else if (!tail)
            LogMsg(LOG_INFO, "%s", "       Исполнение программы завершено");
        if (!tail) LogMsg(LOG_INFO, "%s", ReportSeparator);
    } else {
        LogRunCutLines();
    }

    if (OperatorSkippedCount > 0)
        LogMsg(LOG_ERROR, "Не проверено: проверки пропущены оператором (%d):\n%s", static_cast<int>(OperatorSkippedCount),
               OperatorSkippedSteps.c_str());
    for (int why = 0; why < UNTESTED_REASON_COUNT; ++why) {
        const std::vector<UntestedNote>& notes = g_untested[why];
        if (notes.empty()) continue;
        std::string lines;
        for (const UntestedNote& n : notes) lines += n.line;
        // The steps a variant of the program jumps over leave its verdict
        // to the checks it ran.
        LogMsg(why == UNTESTED_JUMPED ? LOG_TEXT : LOG_ERROR, kUntestedHeads[why], static_cast<int>(notes.size()),
               lines.c_str());
    }
    if (!g_nothingChecked.empty()) LogMsg(LOG_ERROR, "Не проверено: %s\n", g_nothingChecked.c_str());
    // The verdict is read where the record was lost: the windows say so by it.
    if (ProtocolLoss()[0]) LogMsg(LOG_ERROR, "%s\n", ProtocolLoss());
    if (!tail) {
        if (faultsTotal == 0) {
            // Without faults, a stopped, broken-off or partly unchecked run gets no result line
            // here, so silence does not read as a pass.
            if (!stopped && errors >= 0 && !untested) {
                if (!IsBlankText(RES_MSG_ALLNORM)) LogMsg(LOG_ERROR, "%s", RES_MSG_ALLNORM);
                else LogMsg(LOG_INFO, "%s", FaultWords[4]);
            }
        } else {
            // Faults can be counted without a failed test; the short form avoids writing "in 0
            // checks".
            if (numBadTests == 0)
                LogMsg(LOG_ERROR, "%s - %d", FaultWords[1], faultsTotal);
            else
                LogMsg(LOG_ERROR, "%s - %d в %d проверк%s", FaultWords[1], faultsTotal, static_cast<int>(numBadTests),
                       PluralEndingAh(numBadTests));
            if (!IsBlankText(RES_MSG_NOTNORM)) LogMsg(LOG_ERROR, "%s", RES_MSG_NOTNORM);
        }
        LogMsg(LOG_INFO, "%s", ReportSeparator);
    } else {
        // The 0 says that this is not the head, so parameters reserved for the end are allowed.
        LogExpandedTemplate(ReportTemplateTail, 0);
    }

    // The error text in the else branch is for a run that was stopped and also reports a negative
    // count. A stopped run with a count from 0 still gets here, but conforming is false for it.
    if (!stopped || errors >= 0) {
        // Runs without hardware or with an execution error produce no passport, whatever the
        // options say.
        if (!WithoutHardware && errors >= 0 && PassportTemplateText && (POSPRINT_SAVE || POSPRINT_LEVEL)) {
            const bool inNorm = conforming;
            int save = POSPRINT_SAVE;
            // Setting 2 saves passports of conforming units and no others.
            if (save == 2 && !inNorm) save = 0;
            int print = 0;
            // Level 1 prints without asking, level 2 for conforming units, and level 3 asks the
            // operator. With save 2, level 3 and a faulty unit, save becomes 0 and a yes leads to
            // WriteQualityPassport(1, 1, 0).
            if (POSPRINT_LEVEL == 1) print = 1;
            else if (POSPRINT_LEVEL == 2) print = inNorm ? 1 : 0;
            else if (POSPRINT_LEVEL == 3)
                print = MsgBoxYesNo("%s", inNorm ? "Проверки завершены успешно\nРаспечатать паспорт качества?"
                                                 : "Проверки завершены с ошибками!\nРаспечатать паспорт качества?")
                            ? 1
                            : 0;
            if (print || save) WriteQualityPassport(inNorm ? 0 : 1, print, save);
        }
    } else {
        LogMsg(LOG_ERROR, "%s",
               "\nБыла обнаружена ошибка процесса исполнения!\nПроверьте корректность описания проверки,\nна которой "
               "остановилось исполнение.");
        LogMsg(LOG_INFO, "%s", ReportSeparator);
    }
}
