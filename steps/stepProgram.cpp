// The measurement-program step "program": a program in the measurement
// language (kept in the step or read from a "*.qrxprog" file at each run),
// its measurement mode, its common norm and the reaction to faults; the
// editor checks the text without hardware and loads and saves it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "steps/ImportRecords.h"
#include "measure/Measure.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepProgram.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"


namespace {

constexpr char kTitle[] = "Программа измерений";
constexpr char kKey[] = "program";
// Mode name that Run and Check turn into row 0 without a keyword lookup. Program_NewFromTask
// stores it because its converted text contains its own "режим" lines.
constexpr char kUserMode[] = "PROGUSERMODE";

// The step type handed to StepType<ProgStep>. Fill and Read move the settings between a Record and
// a panel, Save and Load between a Record and XML, and Run and Check both end in RunMeasProgram.
// Run measures and may repeat the pass, while Check only interprets the text and reports the first
// failure.
struct ProgStep : EditedTextBase<ProgStep> {
    // The settings of one step. The text comes from the step itself when use_file is 0, from the
    // named file when it is 1, and from a file chosen at each run when use_file_q is set as well.
    struct Record {
        StepRecord head;
        int32_t nolog;
        int32_t use_file;
        int32_t use_file_q;
        char file[MAX_PATHNAME_LEN];
        // The mode is kept by name, and the name is what Save writes. An empty name is shown as
        // row 0 in the editor, but Run and Check refuse it.
        char mode[32];
        // 1 stops on a fault and 2 asks for an action, as Describe words them; Fill shows values
        // outside 0 to 2 as 0.
        int32_t onerror;
        int32_t commonnorm;
        // The common bounds as typed, for example "+-10%". They are parsed anew at each run or
        // check and used only while commonnorm is set.
        char chkstr[128];
        int32_t suppcmp;
        int32_t suppnocmd;
        // Row of MeasModeTable derived from mode. It is not saved: Run sets it again before every
        // use in RunProgramPass.
        int32_t modeIndex;
        STEP_TEXT_FIELDS;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepProgram.uir";
    static constexpr int kPanel = P;
    static constexpr int kTextBox = P_TEXTBOX;

    static void FirstLoad(StepPanels& panels);
    static void CopyInto(Record* r, const Record* src);
    static double Weight(Record* r);
    static void Layout(Record*, int p);
    static int Check(Record* r, char* error, int* line);
    STEP_OWN_FUNCTIONS;
};
using ProgramRecord = ProgStep::Record;
auto& g_panels = StepType<ProgStep>::panels;

StepHelpMenu g_help;

// The mode row whose name is the text (ignoring case), -1 when none.
int ModeRowByName(const char* name) {
    // Rows without a name are passed over, so the comparison is not given a null name from the
    // table. The first match wins.
    for (int i = 0; i < MEAS_MODE_COUNT; ++i)
        if (MeasModeTable[i].name && CompareNamesNoCase(MeasModeTable[i].name, name) == 0) return i;
    return -1;
}

// Each item's value is its row in MeasModeTable, not its place in the ring. The two differ as soon
// as a row is skipped, so Fill searches the ring by value while Read and TranslateCallback use the
// value directly as a row number.
void FillModeRing(int panel) {
    ClearListCtrl(panel, P_MODE);
    InsertListItem(panel, P_MODE, -1, MeasModeTable[0].longDescr, 0);
    for (int i = 1; i < MEAS_MODE_COUNT; ++i) {
        const MeasModeRow& row = MeasModeTable[i];
        // Only rows with a driver mode that are available are offered. Row 0 was inserted above
        // without this test, so the ring has at least one item.
        if (row.driverMode == 0 || !row.available) continue;
        char label[160];
        std::snprintf(label, sizeof label, "%s, \"%s\"", row.longDescr, row.keywords[0] ? row.keywords[0] : "");
        InsertListItem(panel, P_MODE, -1, label, i);
    }
}

// Works from the controls and not from the record, so the layout follows a checkbox before Read
// has stored it. The browse button makes sense only for a fixed file name, so it goes away when
// the file is asked for at each run.
void ShowFileControls(int panel) {
    int useFile = 0, ask = 0;
    GetCtrlVal(panel, P_USEFILE, &useFile);
    GetCtrlVal(panel, P_USEFILE_Q, &ask);
    ShowCtrls(panel, {P_FILE, P_USEFILE_Q}, useFile);
    ShowCtrls(panel, {P_FILE_BROWSE}, useFile && !ask);
    int w = 0, left = 0, bl = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &w);
    GetCtrlAttribute(panel, P_FILE, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, P_FILE_BROWSE, ATTR_LEFT, &bl);
    // The name field ends 4 pixels before the browse button, or before the panel edge when the
    // button is hidden. With a width of 600, a field at 80 and the button at 500, that gives 416
    // with the button and 516 without it.
    SetCtrlAttribute(panel, P_FILE, ATTR_WIDTH, (useFile && !ask ? bl - 4 : w - 4) - left);
}

// Reads the program file (relative names from the program's folder); NULL
// after the message.
char* ReadProgramFile(const char* name) {
    char path[MAX_PATHNAME_LEN];
    // The returned text is on the heap and belongs to the caller: TranslateCallback and Check
    // release it with MemFree, and Run makes it the record's own text.
    return ReadWholeFile(nullptr, ProgramFilePath(name, path, sizeof path));
}

// The text of a run or check from the file: asked when the step says so.
// NULL when cancelled or unreadable.
char* TextFromFile(ProgramRecord* r, const char* file, int ask, int* cancelled) {
    *cancelled = 0;
    // A step that does not ask and has no file name yields NULL with cancelled still 0, so callers
    // must test the pointer and not only the flag.
    if (!ask) return file[0] ? ReadProgramFile(file) : nullptr;
    // The dialog title tells the operator which program is wanted: the stored file name first,
    // then the step's comment, and a general prompt when both are empty.
    const char* title = file[0] ? file : r->head.comment[0] ? r->head.comment : "Выберите файл программы измерений";
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup(Program.folder, "*.*", "", title, VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0) {
        *cancelled = 1;
        return nullptr;
    }
    return ReadWholeFile(nullptr, path);
}

// The common norm of the step: 0 with the criterion, -1 after the message.
int CommonCriterion(const char* text, NormCriterion* crit, bool strict) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    *crit = NormCriterion{};
    // A negative result means the bounds could not be read, 0 means that none were given, and both
    // are failures here. Strict parsing, used by the editor's check, also refuses any text left
    // after the criterion; Run and ProgStep::Check accept such a remainder.
    int r = ParseCriterion(0, &p, crit, crit->source);
    if (r < 0 || (strict && *SkipBlanks(p))) {
        ShowStatusError("%s", "Ошибка в указании общих границ проверки");
        return -1;
    }
    if (r == 0) {
        ShowStatusError("%s", "Не указаны общие границы проверки");
        return -1;
    }
    return 0;
}

// One pass over the text. Returns a negative value on an execution error, 0 when nothing was
// found, and otherwise the number of faults, which also goes to notNorm. Run must have set
// modeIndex and put the text into the record. An empty text counts as success and writes no log.
int RunProgramPass(ProgramRecord* r) {
    if (!r->text || !r->text[0]) return 0;
    const MeasModeIndex mode = r->modeIndex;
    if (!r->nolog) {
        LogMsg(LOG_TEXT, "%s\n", "__________________________________________________");
        LogMsg(LOG_TEXT, "%s", "Программа измерений.");
        LogMsg(LOG_TEXT, "  Режим измерения: %s", MeasModeTable[mode].longDescr);
        if (r->commonnorm) LogMsg(LOG_TEXT, "  Границы проверки измеренных значений: %s.", r->chkstr);
    }
    if (d6483) {
        SetProgUserMode(mode);
        if (mode != 0) {
            int32_t s = 0;
            // Row 2 is not set up here when the RIZ block already holds a stage 1 voltage above
            // zero. In that case s stays 0 and the pass goes on.
            const bool skip = mode == 2 && d6483->meas.blocks[MEAS_KIND_RIZ].riz.stage1Voltage > 0.0;
            if (!skip) {
                s = SetMeterStatus(SetupMeasMode(mode));
            }
            // When the meter refuses the mode, it is put back to row 0 before the measurement is
            // aborted, so the refused mode does not stay selected.
            if (s < 0) {
                SetupMeasMode(0);
                return AbortMeasurement();
            }
        }
    }
    ShowStatus("%s", "Программа измерений...");
    NormCriterion crit{};
    // The bounds are parsed before the program starts. A bad entry ends the pass with -1 and the
    // message that CommonCriterion has already shown.
    if (r->commonnorm && CommonCriterion(r->chkstr, &crit, false) < 0) return -1;
    ProgramTextBoxCtrl = P_TEXTBOX;
    int offset = 0;
    // MeasureBetweenGroups is what makes this a real run; both checks pass nullptr in its place.
    // On failure offset receives the position in the text, from which the failing line is found.
    int result = RunMeasProgram(mode, r->text, MeasureBetweenGroups, r->commonnorm ? &crit : nullptr,
                                r->suppcmp ? MEASPROG_SHOW_CRITERION : 0, &offset);
    if (result < 0) {
        // The failing line itself is selected.
        const int p = StepType<ProgStep>::ShowForRunError();
        if (p > 0) SelectTextLine(p, P_TEXTBOX, TextCtrlString(p, P_TEXTBOX), offset);
    }
    PumpEvents();
    // A program the stop cut did not run to its end: never "без ошибок".
    const bool cut = result >= 0 && StopRequested;
    if (cut) LogMsg(LOG_WARNING, "%s", "\n  Программа измерений прервана до завершения.\n");
    // A pass that was cut short with no faults gets only the warning above. The "без ошибок" line
    // needs result 0, logging switched on and no stop.
    if (result == 0) {
        if (!r->nolog && !cut) LogMsg(LOG_TEXT, "%s", "\n  Программа измерений завершена без ошибок.\n\n");
    } else if (result < 0) {
        LogMsg(LOG_ERROR, "%s", "\n  Ошибка процесса исполнения программы измерений!\n\n");
    } else {
        LogMsg(LOG_ERROR, "\n  В процессе исполнения программы измерений найдено\n  %s - %d.\n\n",
               FaultWords ? FaultWords[2] : "Ненорм", result);
        notNorm = result;
    }
    SetupMeasMode(0);
    return result;
}

// Switches instrument attribute 21 around a run. It becomes 1 only for driver modes 2 and 3 with
// on set, and every other combination writes 0, so Run's closing call with on = 0 clears it for
// any mode. Without a main instrument and an open session nothing is sent.
void SetAcAttribute(MeasModeIndex mode, int on) {
    if (WithoutHardware || !d6483 || !instr6483 || !(instr6483->flags & INSTR_MAIN) || !instr6483->session) return;
    const int code = MeasModeTable[mode].driverMode;
    UnitSetAttribute(instr6483->session, 0, 21, on && (code == 2 || code == 3) ? 1 : 0);
}

// ---- the editor's callbacks --------------------------------------------------------

int UseFileCallback(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) ShowFileControls(panel);
    return 0;
}

int CommonNormCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int on = 0;
    GetCtrlVal(panel, P_COMMONNORM, &on);
    // The bounds field is only dimmed, not cleared, so the entered bounds come back when the
    // checkbox is set again.
    SetCtrlAttribute(panel, P_CHKSTR, ATTR_DIMMED, on ? 0 : 1);
    return 0;
}

int FileBrowseCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    GetCtrlVal(panel, P_FILE, path);
    if (FileSelectPopup(Program.folder, "*.qrxprog", "*.qrxprog", "Использовать файл программы измерений",
                        VAL_SELECT_BUTTON, 0, 1, 1, 0, path) <= 0)
        return 0;
    // The path is made relative before it is shown; ReadProgramFile resolves relative names from
    // the program's folder.
    MakeOKRelativePath(path);
    SetCtrlVal(panel, P_FILE, path);
    return 0;
}

// Length of the program box as the control reports it. Import and save treat a length of 1 as
// empty, so a lone line feed neither raises a question nor gets saved.
int TextLength(int panel) {
    int length = 0;
    GetCtrlAttribute(panel, P_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
    return length;
}

// One program line per imported pair: "X1:1,  X2:5  ? bounds;", the second
// points and the bounds each in their own column.
void ImportPairTable(int panel, int fromClipboard) {
    // The box is cleared with the import's lines, as one change.
    const bool clear = TextLength(panel) > 1 && MsgBoxYesNo("%s", "Очистить текущее содержимое окна программы?");
    std::vector<ImportedPairLine> pairs;
    // The lines are collected before the box is touched, so a cancelled or failed import leaves
    // the old program in place even if the user agreed to clear it.
    if (!StepsHooks.importPairLines(fromClipboard, &pairs)) return;
    std::vector<std::pair<std::string, std::string>> lines;
    // First pass over the pairs, to find the column widths before any line is built. With first
    // points of 4 and 6 characters firstWidth is 6, and both second points start after 8
    // characters: the comma and padding fill the rest.
    size_t firstWidth = 0, pairWidth = 0;
    for (const ImportedPairLine& pair : pairs) {
        lines.emplace_back(pair.first, pair.second);
        firstWidth = std::max(firstWidth, lines.back().first.size());
        pairWidth = std::max(pairWidth, lines.back().first.size() + 1 + lines.back().second.size());
    }
    std::string text;
    double largest = -1.0;
    bool numeric = false;
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::string line = lines[i].first + ",";
        // Taking the maximum with the present size means that resize can only pad. Without it a
        // line longer than the column would lose its end.
        line.resize(std::max(line.size(), firstWidth + 2), ' ');
        line += lines[i].second;
        if (pairs[i].hasBounds) {
            const char* bounds = pairs[i].bounds.c_str();
            line.resize(std::max(line.size(), pairWidth + 1), ' ');
            line.append(" ? ").append(bounds);
            double value = 0.0;
            // Only bounds that begin with a digit and read as ohms count as nominal values. An
            // entry such as "<5" carries its own comparison, so it neither switches on the common
            // norm nor affects the tolerance chosen below.
            if (bounds[0] >= '0' && bounds[0] <= '9' && ParseOhms(bounds, &value)) {
                numeric = true;
                largest = std::max(largest, value);
            }
        }
        text += line + ";\n";
    }
    if (!text.empty()) {
        PutToolText(panel, P_TEXTBOX, ((clear ? std::string() : TextCtrlString(panel, P_TEXTBOX)) + text).c_str());
    }
    // A bare nominal needs a tolerance from somewhere, so the common norm is switched on. This
    // changes only the controls; the record follows when Read is called.
    if (numeric) {
        SetCtrlVal(panel, P_COMMONNORM, 1);
        SetCtrlAttribute(panel, P_CHKSTR, ATTR_DIMMED, 0);
        char chk[128] = "";
        GetCtrlVal(panel, P_CHKSTR, chk);
        // Bounds already typed are kept. Otherwise the largest nominal decides: 1.5 ohm gives
        // "+-20%", while a table that reaches 10 ohm gives "+-10%".
        if (!chk[0]) SetCtrlVal(panel, P_CHKSTR, largest <= 2.01 ? "+-20%" : "+-10%");
    }
}

int ImportCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int choice = 0;
    GetCtrlVal(panel, P_IMPORT, &choice);
    // The ring works as a menu: it returns to row 0 before anything else happens, so it shows its
    // heading again however the callback ends.
    SetCtrlVal(panel, P_IMPORT, 0);
    if (choice == 1) {
        if (TextLength(panel) > 1 &&
            !MsgBoxYesNo("%s", "Текущее содержимое окна программы измерений будет заменено.\n\nПродолжить?"))
            return 0;
        char path[MAX_PATHNAME_LEN] = "";
        if (FileSelectPopup(Program.folder, "*.qrxprog", "*.qrxprog", "Открыть файл программы измерений",
                            VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0 || !path[0])
            return 0;
        // The box is replaced only after the whole file was read, so an unreadable file leaves the
        // current program as it was.
        char* text = ReadWholeFile(nullptr, path);
        if (!text) return 0;
        PutToolText(panel, P_TEXTBOX, text);
        MemFree(text);
    } else if (choice == 2 || choice == 3) {
        ImportPairTable(panel, choice == 3);
    }
    return 0;
}

int SaveCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || TextLength(panel) <= 1) return 0;
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup(Program.folder, "*.qrxprog", "*.qrxprog", "Сохранить файл программы измерений",
                        VAL_SAVE_BUTTON, 0, 1, 1, 1, path) <= 0)
        return 0;
    const std::string text = TextCtrlString(panel, P_TEXTBOX);
    if (SysWriteWholeFile(path, text.data(), text.size(), 1) != 0) {
        const char* cause = FileWriteErrorCause(path);
        // The cause goes on a line of its own, and the line break is left out when no cause is
        // known.
        MsgBoxError("Ошибка записи файла %s%s%s", path, *cause ? "\n" : "", cause);
    }
    return 0;
}

int HelpCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !g_help.bar) return 0;
    RunPopupMenu(g_help.bar, g_help.menu, panel, 0, 0, 0, 0, 0, 0);
    return 0;
}

int ChanHelpCallback(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) StepsHooks.showChannelList(nullptr);
    return 0;
}

// Declared ahead because InstallCallbacks needs its address and stands before the definition.
int AllChainsCallback(int panel, int, int event, void*, int, int);

// Checks the program as it stands in the editor, reading the controls and not the record, so
// unsaved edits are included. The failing line is selected in the box, and success shows "OK" in
// the status line.
int TranslateCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    ProgramRecord* r = StepType<ProgStep>::OfPanel(panel);
    if (!r) return 0;
    // For the current step the chain descriptions must be translated first, because the program
    // may name chains. If that fails, the check does not start.
    if (&r->head == CurrentStep && StepsHooks.ensureChainsTranslated() == 0) return 0;
    int modeIndex = 0;
    GetCtrlVal(panel, P_MODE, &modeIndex);
    SetProgUserMode(0);
    SetCurrentMeasMode(MeasModeTable[modeIndex].driverMode);
    std::string text = TextCtrlString(panel, P_TEXTBOX);
    int useFile = 0, ask = 0;
    GetCtrlVal(panel, P_USEFILE, &useFile);
    GetCtrlVal(panel, P_USEFILE_Q, &ask);
    // Text in the box takes precedence, and the file is read only when the box is empty. What was
    // read is put into the box, because the failing line is later selected there.
    if (text.empty() && useFile) {
        char file[MAX_PATHNAME_LEN] = "";
        GetCtrlVal(panel, P_FILE, file);
        int cancelled = 0;
        char* t = TextFromFile(r, file, ask, &cancelled);
        if (!t) return 0;
        text = t;
        MemFree(t);
        PutToolText(panel, P_TEXTBOX, text.c_str());
    }
    DropGlobalsSinceSnapshot(reinterpret_cast<uintptr_t>(r));
    NormCriterion crit{};
    int common = 0;
    GetCtrlVal(panel, P_COMMONNORM, &common);
    if (common) {
        char chk[128] = "";
        GetCtrlVal(panel, P_CHKSTR, chk);
        if (CommonCriterion(chk, &crit, true) < 0) return 0;
    }
    // WithoutHardware and CheckOnly are globals that real runs also depend on, so their values are
    // kept and put back right after the interpreter returns. An exit added between here and the
    // restoring lines would leave the program in check mode.
    const int32_t savedHw = WithoutHardware, savedCheck = CheckOnly;
    StopRequested = 0;
    WithoutHardware = 1;
    CheckOnly = 1;
    ProgramTextBoxCtrl = P_TEXTBOX;
    int offset = 0;
    // With no measuring function the text is interpreted without measuring. The mode argument is
    // the table row from the ring, while SetCurrentMeasMode above takes the driver's code for that
    // row.
    int result = RunMeasProgram(modeIndex, text.c_str(), nullptr, common ? &crit : nullptr, 0, &offset);
    CheckOnly = savedCheck;
    WithoutHardware = savedHw;
    if (result < 0) {
        SelectTextLine(panel, P_TEXTBOX, text, offset);
    } else {
        ShowStatus("%s", "OK");
    }
    SetTestReadyPictVisible(0);
    // Undoes the mode selected for the check, so the editor does not leave it as the current one.
    SetCurrentMeasMode(0);
    return 0;
}

// ---- the help topics -------------------------------------------------------------------

struct HelpTopic {
    const char* title;
    const char* text;
};
// Titles and texts of the help menu, which lists them in the order of this table.
const HelpTopic kHelp[] = {
    {"Работа с протоколом", "печать ТЕКСТ - строка в протокол\nошибка ТЕКСТ - строка ошибки, считается как ненорма\n"
                            "предупреждение ТЕКСТ - предупреждение в протокол"},
    {"Управление исполнением", ":метка - локальная метка\nпереход МЕТКА - переход к локальной метке или к шагу "
                               "'Метка'\nстоп ТЕКСТ - завершение программы\nотладка - точка останова"},
    {"Окна сообщений и запросов", "сообщение ТЕКСТ - окно с кнопками \"Продолжить\" и \"Прервать\"\n"
                                  "$x = запрос ТЕКСТ - запрос числа\n$x = запрос да/нет ТЕКСТ - вопрос"},
    {"Операции проверок", "X1:1, X2:1 ? <1 - измерение и сравнение с нормой\nX1:1, X2:1 ? >1М печать ТЕКСТ\n"
                          "... ? КРИТЕРИЙ ошибка | без ошибок | останов | переход МЕТКА | { ... }\n"
                          "критерии: >min <max, N +- D, N +- D%, есть цепь, нет цепи"},
    {"Переменные и математика", "$x = 1.5 - локальная переменная\n$$x = 2 - глобальная\n$x = ($a + $b) * 2\n"
                                "$m[3] = {1, 2, 3}\n$s = \"текст\"\nесли ($x > 1) печать ..."},
    {"Процедуры", "процедура ИМЯ($a, @b)\n  ...\nконец процедуры;\nИМЯ(1, X1:1);"},
    {"Режим измерения", "Режим измерения задается в шаге или оператором режим."},
    {"Точки измерения", "X1:1 - контакт\n(X1:1, X1:2) - группа\n#5 - цепь №5, #5[2] - её вторая точка\n"
                        "изм6483 - щупы измерителя\nплюс6483 (...); минус6483 (...); линии6483 ..., ...;"},
    {"Операция ожидания измеренного значения", "X1:1, X2:1 ждать 10 \"ТЕКСТ\" ? <1;"},
    {"Операции измерения временных интервалов", "$t = время ожидания 10 X1:1, X2:1 ? <1;\n"
                                                "$t = время импульса 1, 10 X1:1, X2:1 ? <1;"},
    {"Командные инструменты", "включить, отключить, импульс - линии командных инструментов."},
    {"Источники питания", "включить / отключить ИСТОЧНИК; ИСТОЧНИК U=..., I=...;"},
    {"Проверка лампочки", "проверить лампочку ..."},
    {"Описание реле", "проверить реле ..."},
    {"Работа с MessageBased инструментами", "ИМЯ: КОМАНДА - команда инструменту, ИМЯ: ЗАПРОС? ? КРИТЕРИЙ"},
    {"Работа с шаблоном DOCX", "DOCX открыть / заменить / сохранить / закрыть"},
};
const HelpTopic kTelboHelp = {"Работа с датчиками 1-Wire через TELBO", "TELBO поиск; $t = TELBO1 температура;"};

// Fills the help menu after Begin agrees to it. The 1-Wire topic is added only when an instrument
// of type TELBO is configured, and the loop stops at the first one so that the topic appears once.
void BuildHelpMenu() {
    if (!g_help.Begin()) return;
    for (const HelpTopic& t : kHelp) g_help.Add(t.title, t.text);
    for (int i = 0; i < InstrCount; ++i)
        if (InstrList && InstrList[i] && CompareNamesNoCase(InstrList[i]->typeName, "TELBO") == 0) {
            g_help.Add(kTelboHelp.title, kTelboHelp.text);
            break;
        }
}

void InstallCallbacks(int panel) {
    InstallCtrlCallback(panel, P_USEFILE, UseFileCallback, nullptr);
    InstallCtrlCallback(panel, P_USEFILE_Q, UseFileCallback, nullptr);
    InstallCtrlCallback(panel, P_COMMONNORM, CommonNormCallback, nullptr);
    InstallCtrlCallback(panel, P_FILE_BROWSE, FileBrowseCallback, nullptr);
    InstallCtrlCallback(panel, P_IMPORT, ImportCallback, nullptr);
    InstallCtrlCallback(panel, P_SAVE, SaveCallback, nullptr);
    InstallCtrlCallback(panel, P_TRANSLATE, TranslateCallback, nullptr);
    InstallCtrlCallback(panel, P_ALLCHAINS, AllChainsCallback, nullptr);
    InstallCtrlCallback(panel, P_CHANHELP, ChanHelpCallback, nullptr);
    InstallCtrlCallback(panel, P_HELP, HelpCallback, nullptr);
}

// ---- "Все цепи": a program that measures every described chain -----------------------

int AllChainsCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT || !d6483) return 0;
    // Contacts are taken from the translated chains, so the button does nothing when the
    // translation fails.
    if (MeasureHooks.ensureInstrConnTranslated() == 0) return 0;
    bool some = false, longer = false;
    // A chain needs at least two contacts to give a pair. Chains with more than two are noted
    // separately, because only for them does the order of points, asked below, make a difference.
    for (int c = 0; c < d6483->chainCount; ++c) {
        some = some || d6483->chains[c].contactCount >= 2;
        longer = longer || d6483->chains[c].contactCount > 2;
    }
    if (!some) return 0;
    if (TextLength(panel) >= 3 &&
        !MsgBoxYesNo("%s", "При вставке всех цепей в текстовое окно\nего содержимое очищается.\n\n"
                           "Вставить точки цепей в программу?"))
        return 0;
    bool sequential = false;
    if (longer)
        sequential = MsgBoxCustom(0, ProductTitle, "Относительно опорной", "Последовательно", nullptr, 1, 1, 1, "%s",
                                  "Укажите порядок измерения точек цепи") == 2;
    // Reference values measured on the station itself when it is there.
    int measure = 0;
    InstrRecord* unit = instr6483 && (instr6483->flags & INSTR_MAIN) && instr6483->session ? instr6483 : nullptr;
    if (unit) {
        const int a = MsgBoxCustom(0, ProductTitle, "Нет", "Да (2-пров.)", "Да (4-пров.)", 1, 1, 1, "%s",
                                   "Провести измерение эталонных значений?");
        // The second button means a two-wire and the third a four-wire measurement; any other
        // answer builds the lines without reference values.
        measure = a == 2 ? 1 : a == 3 ? 2 : 0;
    }
    // Kept before the hardware is enabled for the reference measurements and put back after the
    // loop. The loop therefore leaves through the failed flag and not by returning.
    const int32_t savedHw = WithoutHardware;
    if (measure) {
        WithoutHardware = 0;
        StopRequested = 0;
        UnitStageOffAll(unit->session);
        d6483->meas.fourWire = measure == 2 ? 1 : 0;
        SetupMeasMode(1);
    }
    std::string out;
    bool failed = false;
    for (int c = 0; c < d6483->chainCount && !failed; ++c) {
        const ChainRecord& ch = d6483->chains[c];
        if (ch.contactCount < 2) continue;
        char line[256];
        if (ch.name[0]) std::snprintf(line, sizeof line, "; цепь № %d \"%s\"\n", ch.number, ch.name);
        else std::snprintf(line, sizeof line, "; цепь № %d\n", ch.number);
        out += line;
        size_t width = 0, width2 = 0;
        for (int k = 1; k < ch.contactCount; ++k) {
            // For contacts A, B, C the sequential order gives the pairs A-B and B-C, and the other
            // order A-B and A-C with A as the reference. The writing loop below must pick the
            // first point in the same way, or the widths would not fit.
            const int a = sequential ? ch.contacts[k - 1] : ch.contacts[0];
            width = std::max(width, std::strlen(ContactTable[a].name));
            width2 = std::max(width2, std::strlen(ContactTable[ch.contacts[k]].name));
        }
        for (int k = 1; k < ch.contactCount && !failed; ++k) {
            const int a = sequential ? ch.contacts[k - 1] : ch.contacts[0];
            std::string first = std::string(ContactTable[a].name) + ", ";
            first.resize(width + 2, ' ');
            std::string second = ContactTable[ch.contacts[k]].name;
            // Without measuring, a line is only the two points. No norm is written, so the bounds
            // have to come from the step's common norm.
            if (!measure) {
                out += first + second + ";\n";
                continue;
            }
            // The measuring function works on groups of contacts, so each point is passed as a
            // group of one.
            ContactRecord* g1[1] = {&ContactTable[a]};
            ContactRecord* g2[1] = {&ContactTable[ch.contacts[k]]};
            double value = 0.0, value2 = 0.0;
            int two = 0;
            char text[64] = "";
            if (MeasureBetweenGroups(1, 0.0, 1, g1, 1, g2, g1[0]->name, g2[0]->name, &value, &value2, &two, text) < 0) {
                failed = true;
                break;
            }
            second.resize(width2, ' ');
            // The measured value becomes the norm of the line, without a tolerance. The second
            // point was padded to the widest one, so the question marks of a chain stand in one
            // column.
            out += first + second + " ? " + FormatOhms(value) + ";\n";
        }
    }
    if (measure) {
        WithoutHardware = savedHw;
        // A failed measurement may leave relays closed, so they are released before the message
        // box waits for the user. The pending error text is copied for the message and then
        // cleared, so it does not turn up again later.
        if (failed) {
            ReleaseAllRelays(unit->session);
            char pending[EXEC_ERROR_TEXT_SIZE] = "";
            ExecErrorText.Get(pending, sizeof pending);
            MsgBoxInfo("Ошибка: %s\nПроцесс прерван.", pending[0] ? pending : "Ошибка измерения");
            ExecErrorText.Clear();
        }
    }
    // The box's text gives way to the chains' lines, as one change.
    PutToolText(panel, P_TEXTBOX, out.c_str());
    return 0;
}

// ---- the slots ---------------------------------------------------------------------------

void ProgStep::FirstLoad(StepPanels&) {
    // The edit and view panels share the same controls, so both are prepared here; a panel that
    // was not loaded has no positive handle and is skipped.
    for (int p : {g_panels.edit, g_panels.view}) {
        if (p <= 0) continue;
        FillModeRing(p);
        InstallCallbacks(p);
        // The chain and channel buttons are of use only with d6483 present; AllChainsCallback
        // returns at once without it.
        SetCtrlAttribute(p, P_ALLCHAINS, ATTR_VISIBLE, d6483 ? 1 : 0);
        SetCtrlAttribute(p, P_CHANHELP, ATTR_VISIBLE, d6483 ? 1 : 0);
    }
    if (g_panels.view > 0) InitViewTextBox(g_panels.view, P_TEXTBOX);
    BuildHelpMenu();
}

// A program read from a file keeps no text of its own.
void ProgStep::CopyInto(Record* r, const Record* src) { CopyTextStepRecord(r, src, !src->use_file); }

void ProgStep::Layout(Record*, int p) {
    int w = 0, h = 0;
    TextPanelSize(p, P_TEXTBOX, &w, &h);
    SetCtrlAttribute(p, P_TEXTBOX, ATTR_WIDTH, w - 2);
    // On a very low panel the text box keeps its height, because h - 120 would leave it almost
    // nothing or a negative size.
    if (h > 140) SetCtrlAttribute(p, P_TEXTBOX, ATTR_HEIGHT, h - 120);
    // The settings between the text and the buttons keep their distance
    // from the bottom, as the panel file places them.
    struct Row {
        int control, fromBottom;
    };
    // Distances from the bottom edge: with a panel height of 400, P_MODE at 84 is placed at 316.
    // Changing the height of the text box above also means checking these rows.
    static const Row kRows[] = {{P_MODE, 84},     {P_COMMONNORM, 84}, {P_CHKSTR, 58}, {P_SUPPCMP, 98},
                                {P_SUPPNOCMD, 80}, {P_NOLOG, 62},      {P_TEXTMSG, 44}};
    for (const Row& row : kRows) SetCtrlAttribute(p, row.control, ATTR_TOP, h - row.fromBottom);
    SetCtrlAttribute(p, P_CHKSTR, ATTR_LABEL_TOP, h - 55);
    for (int c : {P_ONERROR, P_IMPORT}) SetCtrlAttribute(p, c, ATTR_TOP, h - 24);
    for (int c : {P_SAVE, P_TRANSLATE, P_ALLCHAINS, P_CHANHELP, P_HELP}) SetCtrlAttribute(p, c, ATTR_TOP, h - 26);
    // The help ends the button row at the right edge, never over a button
    // (over the text it hid the last lines and the scroll bar).
    int right = 0;
    // Finds the right end of the last visible button. The chain buttons can be hidden by FirstLoad
    // and then must not push the help button aside.
    for (int c : {P_SAVE, P_TRANSLATE, P_ALLCHAINS, P_CHANHELP}) {
        int visible = 0, left = 0, width = 0;
        GetCtrlAttribute(p, c, ATTR_VISIBLE, &visible);
        GetCtrlAttribute(p, c, ATTR_LEFT, &left);
        GetCtrlAttribute(p, c, ATTR_WIDTH, &width);
        if (visible) right = std::max(right, left + width);
    }
    int helpW = 0;
    GetCtrlAttribute(p, P_HELP, ATTR_WIDTH, &helpW);
    // The help button stands at the right edge unless the buttons reach that far. With w = 600 and
    // a help width of 60 it goes to 538; if the last button ends at 550, it goes to 556 instead.
    SetCtrlAttribute(p, P_HELP, ATTR_LEFT, std::max(w - helpW - 2, right + 6));
    ShowFileControls(p);
}

void ProgStep::Fill(Record* r, int p) {
    BindBox(r);
    SetCtrlVal(p, P_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    // The ring is positioned by searching for the item whose value is this row. An unknown name,
    // or a row that the ring does not offer, falls back to the first item.
    int row = ModeRowByName(r->mode);
    int index = 0;
    int items = 0;
    GetNumListItems(p, P_MODE, &items);
    for (int i = 0; i < items; ++i) {
        int v = 0;
        GetValueFromIndex(p, P_MODE, i, &v);
        if (v == row) index = i;
    }
    SetCtrlIndex(p, P_MODE, row > 0 ? index : 0);
    SetCtrlVal(p, P_COMMONNORM, r->commonnorm ? 1 : 0);
    SetCtrlVal(p, P_SUPPCMP, r->suppcmp ? 1 : 0);
    SetCtrlVal(p, P_SUPPNOCMD, r->suppnocmd ? 1 : 0);
    SetCtrlVal(p, P_CHKSTR, r->chkstr);
    SetCtrlAttribute(p, P_CHKSTR, ATTR_DIMMED, r->commonnorm ? 0 : 1);
    SetCtrlVal(p, P_NOLOG, r->nolog ? 1 : 0);
    SetCtrlVal(p, P_USEFILE, r->use_file ? 1 : 0);
    SetCtrlVal(p, P_USEFILE_Q, r->use_file_q ? 1 : 0);
    SetCtrlVal(p, P_FILE, r->file);
    ShowTextBoxState(p, P_TEXTBOX, r->text, r);
    ShowFileControls(p);
}

// Takes the controls into the record and returns how many settings changed. What is read but not
// counted has no effect on the step in its present form.
int ProgStep::Read(Record* r, int p) {
    int changes = UpdateIntFromCtrl(p, P_ONERROR, &r->onerror);
    int row = 0;
    GetCtrlVal(p, P_MODE, &row);
    if (row < 0 || row >= MEAS_MODE_COUNT) row = 0;
    // The name decides whether the mode changed. The record is written only then, so opening and
    // closing the editor does not turn the spelling of a matching name into a change.
    if (CompareNamesNoCase(MeasModeTable[row].name, r->mode) != 0) {
        std::snprintf(r->mode, sizeof r->mode, "%s", MeasModeTable[row].name);
        r->modeIndex = row;
        ++changes;
    }
    changes += UpdateIntFromCtrl(p, P_COMMONNORM, &r->commonnorm);
    changes += UpdateIntFromCtrl(p, P_SUPPCMP, &r->suppcmp);
    changes += UpdateIntFromCtrl(p, P_SUPPNOCMD, &r->suppnocmd);
    // With the common norm off the bounds field is not read, so the record keeps its earlier
    // bounds without reporting a change.
    if (r->commonnorm) changes += UpdateStrFromCtrl(p, P_CHKSTR, r->chkstr, sizeof r->chkstr);
    changes += UpdateIntFromCtrl(p, P_NOLOG, &r->nolog);
    changes += UpdateIntFromCtrl(p, P_USEFILE, &r->use_file);
    if (r->use_file) {
        changes += UpdateIntFromCtrl(p, P_USEFILE_Q, &r->use_file_q);
        changes += UpdateStrFromCtrl(p, P_FILE, r->file, sizeof r->file);
    } else {
        // Without use_file these two settings are still taken over but not counted, since Save
        // does not write them. The program text is the reverse case: it is read from the box only
        // in this branch.
        UpdateIntFromCtrl(p, P_USEFILE_Q, &r->use_file_q);
        UpdateStrFromCtrl(p, P_FILE, r->file, sizeof r->file);
        changes += UpdateHeapTextFromCtrl(p, P_TEXTBOX, &r->text);
    }
    ReadTextBoxState(p, P_TEXTBOX, r);
    return changes;
}

void ProgStep::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    if (r->nolog) out.Printf("%s", "без общего протокола,\n");
    // An empty name is described as row 0. A name that is not in the table gives -1 and is
    // reported as incompatible, which also keeps the table from being indexed with it.
    const int row = r->mode[0] ? ModeRowByName(r->mode) : 0;
    if (row >= 0) out.Printf("Режим измерения: %s\n", MeasModeTable[row].longDescr);
    else out.Printf("Несовместимый режим измерения (%s)!\n", r->mode);
    if (r->commonnorm) out.Printf("Границы проверки: %s\n", r->chkstr);
    if (r->onerror == 1) out.Printf("%s", "При ненорме - останов.\n");
    else if (r->onerror == 2) out.Printf("%s", "При ненорма - запрос действия.\n");
    out.Printf("%s", "Программа:\n");
    if (!r->use_file) {
        if (r->text) out.Printf("%s\n", r->text);
        else out.Printf("%s", "<отсутствует>\n");
    } else if (!r->use_file_q) {
        out.Printf("из файла \"%s\"\n", r->file);
    } else if (!r->file[0]) {
        out.Printf("%s", "запрос файла.\n");
    } else {
        out.Printf("запрос файла:\n\"%s\"\n", r->file);
    }
}

int ProgStep::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrStr(params, "mode", r->mode);
    // The two suppression flags are written only when set, and the bounds only together with
    // commonnorm, so a plain step stays short in the file.
    if (r->suppcmp) XmlSetAttrInt(params, "suppcmp", r->suppcmp);
    if (r->suppnocmd) XmlSetAttrInt(params, "suppnocmd", r->suppnocmd);
    if (r->commonnorm) {
        XmlSetAttrInt(params, "commonnorm", r->commonnorm);
        XmlSetAttrStr(params, "chkstr", r->chkstr);
    }
    XmlSetAttrInt(params, "nolog", r->nolog);
    XmlSetAttrInt(params, "use_file", r->use_file);
    if (r->use_file) {
        XmlSetAttrInt(params, "use_file_q", r->use_file_q);
        XmlSetAttrStr(params, "file", r->file);
        // A step that reads a file stores no program text, just as Load does not read any for it.
        // The file stays the only source of the program.
        XmlSetText(params, "");
    } else {
        XmlSetText(params, r->text ? r->text : "");
    }
    return 0;
}

int ProgStep::Load(Record* r, XmlElemHandle params) {
    // The old text is released and the pointer cleared before anything is read. A step with
    // use_file therefore ends up with no text, and no freed pointer stays behind in the record.
    MemFree(r->text);
    r->text = nullptr;
    XmlGetAttrInt(params, "onerror", &r->onerror);
    XmlGetAttrStr(params, "mode", r->mode, sizeof r->mode);
    XmlGetAttrInt(params, "suppcmp", &r->suppcmp);
    XmlGetAttrInt(params, "suppnocmd", &r->suppnocmd);
    XmlGetAttrInt(params, "commonnorm", &r->commonnorm);
    XmlGetAttrStr(params, "chkstr", r->chkstr, sizeof r->chkstr);
    XmlGetAttrInt(params, "nolog", &r->nolog);
    XmlGetAttrInt(params, "use_file", &r->use_file);
    if (r->use_file) {
        XmlGetAttrInt(params, "use_file_q", &r->use_file_q);
        XmlGetAttrPath(params, "file", r->file);
    } else {
        // A step with its own text has no file name, so a name left from the earlier contents is
        // cleared.
        r->file[0] = '\0';
        r->text = LoadTextWithNewline(params, 4);
    }
    return 0;
}

// Order matters here: the text is fetched, the mode is resolved, and then passes are made until
// the fault reaction ends the loop or the program asks for a jump. The file is read once before
// the loop, so a repeated pass runs the same text without asking again.
int ProgStep::Run(Record* r) {
    if (d6483) SelectOptionChains();
    ShowStatus("%s", "Программа измерений...");
    if (r->use_file) {
        int cancelled = 0;
        char* text = TextFromFile(r, r->file, r->use_file_q, &cancelled);
        // A cancelled dialog and an unreadable file are not told apart here; both end the step
        // with -1 before any mode is set.
        if (!text) return -1;
        MemFree(r->text);
        // The record takes ownership of the text that was read. RunProgramPass reads r->text, and
        // the next run releases it before storing the new one.
        r->text = text;
    }
    if (CompareNamesNoCase(r->mode, kUserMode) == 0) {
        r->modeIndex = 0;
    } else {
        MeasModeIndex m = r->mode[0] ? FindMeasModeByKeyword(r->mode) : 0;
        // Zero means no usable mode as well, so an empty or unknown name stops the step here. Row
        // 0 can only be reached through kUserMode.
        if (m <= 0) {
            MsgBoxError("%s", "Несовместимый режим измерения!");
            return -1;
        }
        r->modeIndex = m;
    }
    // A global switch for the time of the run; it is cleared after the loop, so that the next step
    // logs its command instruments again.
    SuppressCmdInstrLog = r->suppnocmd;
    int result = 0;
    for (;;) {
        result = 0;
        // Each round starts from zero, so the faults of a pass that is being repeated are not
        // added to those of the new one.
        notNorm = 0;
        CheckErrorCount = 0;
        SetStepProgress(0.0);
        if (d6483) {
            // The settings are saved before the mode is reset and restored right after the pass.
            // Changes made by the program text thus reach neither a repeated pass nor the
            // following steps.
            SaveMeasSettings();
            SetCurrentMeasMode(0);
        }
        SetAcAttribute(r->modeIndex, 1);
        // Cleared before the pass, so a label found afterwards was set by this pass. Such a jump
        // ends the loop without the question about faults.
        GotoLabel[0] = '\0';
        result = RunProgramPass(r);
        if (d6483) RestoreMeasSettings();
        // A jump never hides what the pass found.
        if (GotoLabel[0]) break;
        if (!RepeatAfterFaults(r->onerror, result, kTitle,
                               "При проверке обнаружены несоответствия нормам.\nВыберите необходимое действие:"))
            break;
    }
    SetAcAttribute(r->modeIndex, 0);
    SuppressCmdInstrLog = 0;
    // On a jump the fault count is put into notNorm once more, so it is known to the caller even
    // though the returned value is formed by ResultWithJump.
    if (GotoLabel[0] && result > 0) notNorm = result;
    return ResultWithJump(result);
}

// The program read as the editor's check reads it: without hardware, only
// checking, its fault's message and line told.
int ProgStep::Check(Record* r, char* error, int* line) {
    *line = 0;
    // A file that is asked for at run time is not known yet, so there is nothing to check and the
    // step passes.
    if (r->use_file && r->use_file_q) return 0;
    std::string text = r->text ? r->text : "";
    if (r->use_file) {
        char* t = r->file[0] ? ReadProgramFile(r->file) : nullptr;
        if (!t) {
            // The caller's buffer must hold at least 256 characters, the size assumed by all
            // messages of this function. The file name is limited to 200 so that the wording
            // always fits.
            std::snprintf(error, 256, "Не прочитан файл программы %.200s", r->file);
            return -1;
        }
        text = t;
        MemFree(t);
    }
    MeasModeIndex mode = 0;
    if (CompareNamesNoCase(r->mode, kUserMode) != 0) {
        // The same rule as in Run: the user mode gives row 0, and every other name must lead to a
        // row above 0. A change to one place belongs in the other too.
        mode = r->mode[0] ? FindMeasModeByKeyword(r->mode) : 0;
        if (mode <= 0) {
            std::snprintf(error, 256, "%s", "Несовместимый режим измерения!");
            return -1;
        }
    }
    NormCriterion crit{};
    // Cleared first, so a message found here later comes from this check and not from an earlier
    // operation.
    StatusText[0] = '\0';
    if (r->commonnorm && CommonCriterion(r->chkstr, &crit, false) < 0) {
        std::snprintf(error, 256, "%s", StatusText);
        return -1;
    }
    // Unlike the editor's check, this one also puts StopRequested back, so a stop requested
    // earlier is still pending after the check.
    const int32_t savedHw = WithoutHardware, savedCheck = CheckOnly, savedStop = StopRequested;
    WithoutHardware = 1;
    CheckOnly = 1;
    StopRequested = 0;
    SetProgUserMode(0);
    int offset = 0;
    const int result = RunMeasProgram(mode, text.c_str(), nullptr, r->commonnorm ? &crit : nullptr, 0, &offset);
    CheckOnly = savedCheck;
    WithoutHardware = savedHw;
    StopRequested = savedStop;
    SetTestReadyPictVisible(0);
    if (result < 0) {
        // The interpreter's own status message is preferred, and the general wording is used only
        // when it left none. The offset then becomes a line number for the caller.
        std::snprintf(error, 256, "%s", StatusText[0] ? StatusText : "Ошибка процесса исполнения программы измерений");
        *line = TextLineOfOffset(text.c_str(), offset);
    }
    // Clears the status line after its text has been copied into error; the copy must come first.
    ShowStatus(nullptr);
    return result < 0 ? -1 : 0;
}

// The same weight for every program, whatever its length.
double ProgStep::Weight(Record*) { return 100.0; }

}  // namespace

static intptr_t program_Query(int index) { return StepType<ProgStep>::Query(index); }
// A static object, so the step type is registered during program start, before main. Nothing else
// here refers to it.
static const StepTypeRegistrar registered({.query = program_Query, .menuGroup = STEP_MENU_PROGRAMS, .menuPlace = 10,
                                           .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// ----- the importers' constructors -----------------------------------------

namespace {

// The text as the step's own, ended by a line feed; an empty text none.
void GiveText(ProgramRecord* r, const std::string& text) {
    // Nothing is changed for an empty text, so a new record stays without one.
    if (text.empty()) return;
    // The extra 4 bytes leave room for the terminator and for the line feed that
    // EndTextWithNewline may add in place.
    char* copy = static_cast<char*>(MemAlloc(MEM_HERE, text.size() + 4));
    if (!copy) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    EndTextWithNewline(copy);
    // The old text is released only after the copy succeeded, so the record keeps what it had when
    // memory runs out.
    MemFree(r->text);
    r->text = copy;
}

// Copies into a fixed field with a terminator; a longer text is cut to the field, and a null text
// gives an empty field.
void CopyField(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text ? text : ""); }

bool StartsNoCase(const char* text, const char* head) {
    return CompareNamesNoCaseN(text, head, static_cast<int>(std::strlen(head))) == 0;
}

// One conversion of task-file statements into a program text.
class TaskConversion {
public:
    // The program built so far. The records must be given in their original order to one object,
    // because the bus contacts, the last mode and the answer about the capacitance meter carry
    // over from one record to the next.
    std::string out;

    // Records of kind 0 become comment lines and those of kind 256 are converted; all other kinds
    // are dropped.
    void Record(const TaskRecord& rec) {
        const char* text = rec.text ? rec.text : "";
        if (rec.recordKind == 0) out += std::string(";  ") + text + "\n";
        else if (rec.recordKind == 256) Statement(text);
    }

private:
    enum Kind { NONE, RES, DIODE, CAP };
    // The contacts now connected to bus 1 and bus 2, already in the program's notation. Every
    // element check measures between these two.
    std::string bus_[2];
    // The kind of the last check written. A "режим" line is added only when it changes, so ten
    // resistor checks in a row get a single one.
    Kind last_ = NONE;
    int lcr_ = -1;  // the capacitance meter: -1 not asked, 0 OMRIK4, 1 the LCR meter

    static const char* ValueOf(const char* text, bool* has) {
        // The value is what follows the first equals sign, with leading blanks dropped. It points
        // into the statement itself and is valid only as long as that text is.
        const char* eq = std::strchr(text, '=');
        *has = eq != nullptr;
        if (!eq) return "";
        ++eq;
        while (*eq == ' ' || *eq == '\t') ++eq;
        return eq;
    }

    // The tests run from the most particular beginning to the general case. Comments, headings and
    // bus statements return early, and what remains is taken as an element check named by its
    // first two letters.
    void Statement(const char* text) {
        bool has = false;
        const char* value = ValueOf(text, &has);
        if (text[0] == '/' && text[1] == '/') {
            // A comment with an equals sign becomes a message window showing the value; one
            // without it is dropped.
            if (has) out += std::string("сообщение \"") + value + "\"\n";
            return;
        }
        if (StartsNoCase(text, "ЭК")) {
            out += std::string("\n;    ") + text + "\n";
            return;
        }
        if (StartsNoCase(text, "ИЗМ")) {
            out += std::string(";  ") + text + "\n";
            return;
        }
        if ((text[0] == '+' || text[0] == '-') && text[1] >= '0' && text[1] <= '9') {
            Bus(text, value);
            return;
        }
        // An element check: the statement first as a comment.
        out += ';';
        for (const char* p = text; *p; ++p) {
            out += *p;
            // Each line of a statement needs its own semicolon, otherwise its second line would be
            // read as program text.
            if (*p == '\n') out += ';';
        }
        out += '\n';
        Kind kind = NONE;
        if (StartsNoCase(text, "KR")) kind = RES;
        else if (StartsNoCase(text, "KD")) kind = DIODE;
        else if (StartsNoCase(text, "KC")) kind = CAP;
        if (kind == NONE) {
            out += ";ДЕЙСТВИЕ НЕ ПОДДЕРЖИВАЕТСЯ\n";
            return;
        }
        // The question is asked once per conversion, at the first capacitance check, and the
        // answer holds for the later ones. A task without capacitors does not raise it.
        if (kind == CAP && lcr_ < 0) {
            lcr_ = MsgBoxCustom(0, ProductTitle, "OMRIK4", "Измеритель LCR", nullptr, 1, 1, 1, "%s",
                                "Для измерения емкостей использовать:\n\n - OMRIK4, для емкостей до 1 мкФ\n"
                                " - другой измеритель LCR (при наличии)\n") == 2
                       ? 1
                       : 0;
        }
        if (bus_[0].empty() || bus_[1].empty()) out += ";ДОЛЖНО БЫТЬ ПОДКЛЮЧЕНО ПО ОДНОМУ КОНТАКТУ НА ШИНЫ 1 И 2\n";
        if (kind != last_) {
            if (kind == RES) out += "режим R, диапазон=авто, апертура=20мс;\n";
            else if (kind == DIODE) out += "режим PNP;\n";
            else out += lcr_ == 1 ? "режим CS, диапазон=авто;\n" : "режим C, диапазон=авто;\n";
            last_ = kind;
        }
        out += bus_[0] + ", " + bus_[1];
        Norm(value, kind);
    }

    // Records a bus connection for the checks that follow and writes program text only for an
    // unsupported bus. For example "+1=X1/5...7" puts "(X1:5-7)" on bus 1.
    void Bus(const char* text, const char* value) {
        const int n = std::atoi(text + 1);
        if (n >= 3) {
            out += std::string("НЕ ПОДДЕРЖИВАЕМ ШИНЫ БОЛЬШЕ 2: ") + text + "\n";
            return;
        }
        // "-0" disconnects everything, so both buses become empty and the next check gets the
        // reminder line until new contacts are connected.
        if (text[0] == '-' && n == 0) {
            bus_[0].clear();
            bus_[1].clear();
            return;
        }
        std::string b;
        bool several = false;
        for (const char* p = value; *p; ++p) {
            if (*p == '/') {
                b += ':';
            } else if (p[0] == '.' && p[1] == '.' && p[2] == '.') {
                b += '-';
                // Two of the three dots are skipped here and the third by the loop's own step.
                p += 2;
                several = true;
            } else {
                if (*p == ',') several = true;
                b += *p;
            }
        }
        // A sign at the very end is a pole name and is spelled out: "A1/+" becomes "A1:ПЛЮС". This
        // comes before the brackets are added, while the sign is still the last character.
        if (!b.empty() && b.back() == '+') b.replace(b.size() - 1, 1, "ПЛЮС");
        else if (!b.empty() && b.back() == '-') b.replace(b.size() - 1, 1, "МИНУС");
        // A range or a list means several contacts, which the program language writes as a group
        // in brackets.
        if (several) b = "(" + b + ")";
        if (b.size() > 127) b.resize(127);
        bus_[n == 1 ? 0 : 1] = b;
    }

    // Computed limits are formatted in the notation of their kind: ohms, farads, or a plain number
    // for a diode.
    static const char* Bound(Kind kind, double v) {
        if (kind == RES) return FormatOhmsValue(v);
        if (kind == CAP) return FormatNormValue(v, NORM_FARADS);
        return FormatExpValue(v);
    }

    static void SkipBlanks(const std::string& s, size_t& i) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }

    // A number of the text from i (ParseSiValue's reading); its text as
    // written, without the blanks after it. False when none starts there.
    static bool Number(const std::string& s, size_t& i, double* v, std::string* written) {
        // The index moves only when a number was read, so a failed attempt leaves it where it was.
        const int n = ParseSiValue(s.c_str() + i, v);
        if (n <= 0) return false;
        std::string t = s.substr(i, static_cast<size_t>(n));
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        *written = t;
        i += static_cast<size_t>(n);
        return true;
    }

    void Norm(const char* value, Kind kind) {
        // With no norm given the line ends after the two points, and the check falls back on the
        // step's common norm, if there is one.
        if (!*value || *value == ':' || *value == ';') {
            out += ";\n";
            return;
        }
        std::string v = value;
        size_t i = 0;
        bool first = true;
        for (;;) {
            // The group: '/' read as a blank, a '%' making it a percentage.
            size_t end = v.find_first_of(",:;", i);
            if (end == std::string::npos) end = v.size();
            bool pct = false;
            for (size_t k = i; k < end; ++k) {
                if (v[k] == '/') v[k] = ' ';
                if (v[k] == '%') pct = true;
            }
            if (!Group(v, i, kind, pct, first)) {
                out += " НЕВОЗМОЖНО ИНТЕРПРЕТИРОВАТЬ НОРМУ\n";
                return;
            }
            first = false;
            if (i == std::string::npos) return;  // a compared norm ends the statement
            SkipBlanks(v, i);
            // Only a diode may have further groups, one for each direction; they are joined with "
            // / ". For other kinds the text after the comma is not used.
            if (kind == DIODE && i < v.size() && v[i] == ',') {
                ++i;
                out += " / ";
                continue;
            }
            out += ";\n";
            return;
        }
    }

    // One bound group from i; false on a failure (i then undefined).
    bool Group(const std::string& v, size_t& i, Kind kind, bool pct, bool first) {
        SkipBlanks(v, i);
        char cmp = 0;
        if (i < v.size() && (v[i] == '<' || v[i] == '>')) cmp = v[i++];
        SkipBlanks(v, i);
        double a = 0.0;
        std::string aText;
        // The first value is read before " ? " is written, so a norm that does not begin with a
        // number leaves no empty question mark.
        if (!Number(v, i, &a, &aText)) return false;
        if (first) out += " ? ";
        if (cmp) {
            out += std::string(1, cmp) + " " + aText + ";\n";
            // Tells Norm that the line is already finished. Without this mark it would add a
            // second semicolon.
            i = std::string::npos;
            return true;
        }
        SkipBlanks(v, i);
        char sign = 0;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) sign = v[i];
        double b = 0.0;
        std::string bText;
        if (!Number(v, i, &b, &bText)) return false;
        // A deviation without a unit is meant in the nominal's: for "5K+1" the text "+1" becomes
        // "+1K" and is read again. Percentages are left alone, since they have no unit.
        if (!pct && !bText.empty() && (std::isdigit(static_cast<unsigned char>(bText.back())) || bText.back() == '.')) {
            // The deviation takes the nominal's unit.
            size_t unit = aText.find_last_of("0123456789.");
            std::string withUnit = bText + (unit == std::string::npos ? "" : aText.substr(unit + 1));
            size_t k = 0;
            std::string again;
            if (Number(withUnit, k, &b, &again)) bText = again;
        }
        const std::string bUnsigned = sign && !bText.empty() ? bText.substr(1) : bText;
        if (sign && pct) {
            SkipPercent(v, i);
            // Percentages are passed on as written, not computed. For "100+10/-5%" Norm has turned
            // the slash into a blank, so this writes "100 +10%" and the part below adds "-5%".
            out += aText + " " + std::string(1, sign) + bUnsigned + "%";
            SkipBlanks(v, i);
            if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
                const char sign2 = v[i];
                double c = 0.0;
                std::string cText;
                if (Number(v, i, &c, &cText)) {
                    SkipPercent(v, i);
                    out += " " + std::string(1, sign2) + cText.substr(1) + "% ";
                }
            }
            return true;
        }
        if (sign) {
            // The second number carries its sign, so one sum serves both directions: 100 and -10
            // give the limits 90 and 100, while 100 and +10 give 100 and 110.
            const double lo = std::min(a, a + b), hi = std::max(a, a + b);
            out += std::string(">") + Bound(kind, lo) + " <" + Bound(kind, hi);
            return true;
        }
        // Two numbers without a sign are understood only as a nominal and a symmetric percentage:
        // "100 5%" becomes "100 +-5%".
        if (!pct) return false;
        SkipPercent(v, i);
        out += aText + " +-" + bText + "%";
        return true;
    }

    static void SkipPercent(const std::string& v, size_t& i) {
        SkipBlanks(v, i);
        if (i < v.size() && v[i] == '%') ++i;
    }
};

}  // namespace

StepRecord* Program_NewFromAcs(const char* text, const char* mode, int parent) {
    ProgramRecord* r = StepType<ProgStep>::New(parent);
    if (!r) return nullptr;
    // An empty mode leaves what New put into the record.
    if (mode && mode[0]) CopyField(r->mode, sizeof r->mode, mode);
    GiveText(r, text ? text : "");
    return &r->head;
}

StepRecord* Program_NewFromOk(const OkFileRecord* ok, int parent) {
    ProgramRecord* r = StepType<ProgStep>::New(parent);
    if (!r) return nullptr;
    CopyField(r->mode, sizeof r->mode, "PNP");
    r->commonnorm = 1;
    // Both directions of a diode in one criterion: with 1.0 and 2.5 the bounds read "<1.0 / >2.5".
    if (ok) std::snprintf(r->chkstr, sizeof r->chkstr, "<%.1f / >%.1f", ok->TEST_DIOD_U, ok->TEST_DIOD_UREV);
    std::string text;
    for (int i = 0; d6483 && i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        if (c.contactCount < 2 || !c.contacts) continue;
        // Only the first two contacts of a chain are used, so a longer chain still gives one line.
        text += std::string(ContactTable[c.contacts[0]].name) + ", " + ContactTable[c.contacts[1]].name + ";\n";
    }
    GiveText(r, text);
    return &r->head;
}

StepRecord* Program_NewFromTask(const TaskRecord* records, int count, int parent) {
    ProgramRecord* r = StepType<ProgStep>::New(parent);
    if (!r) return nullptr;
    TaskConversion conversion;
    // One object converts all the records, because a bus statement in one record applies to the
    // checks in later ones.
    for (int i = 0; records && i < count; ++i) conversion.Record(records[i]);
    GiveText(r, conversion.out);
    // The text chooses its modes itself: the step runs as it stands.
    CopyField(r->mode, sizeof r->mode, kUserMode);
    return &r->head;
}

StepRecord* Program_NewFromChainTables(const ChainTableSet* tables, int parent) {
    ProgramRecord* r = StepType<ProgStep>::New(parent);
    if (!r) return nullptr;
    r->suppcmp = 1;
    std::string text;
    if (tables) {
        // The widths are measured over the rows that have a norm, since the others produce no
        // line.
        size_t w1 = 0, w2 = 0;
        for (int i = 0; i < tables->rowCount; ++i) {
            const ChainTableRow& row = tables->rows[i];
            if (!row.norm) continue;
            w1 = std::max(w1, std::strlen(row.point1 ? row.point1 : ""));
            w2 = std::max(w2, std::strlen(row.point2 ? row.point2 : ""));
        }
        for (int i = 0; i < tables->rowCount; ++i) {
            const ChainTableRow& row = tables->rows[i];
            if (!row.norm) continue;
            const std::string p1 = row.point1 ? row.point1 : "", p2 = row.point2 ? row.point2 : "";
            // Such a row is not measured; it only prints a notice with its points and norm, so
            // that it does not vanish from the report unnoticed.
            if (row.kind == CHAIN_ROW_PPI) {
                text += "печать Не выполняется. Цепь с признаком 'ППИ': " + p1 + ", " + p2 + " ? " + row.norm + ";\n";
                continue;
            }
            std::string first = p1 + ", ", second = p2 + " ";
            // The columns are only widened, never cut: with w1 = 6 the point "X1:1" and its comma
            // are padded to 8 characters.
            if (first.size() < w1 + 2) first.resize(w1 + 2, ' ');
            if (second.size() < w2 + 2) second.resize(w2 + 2, ' ');
            text += first + second + "? " + row.norm + ";\n";
        }
    }
    GiveText(r, text);
    r->nolog = 1;
    CopyField(r->mode, sizeof r->mode, "R");
    r->commonnorm = 1;
    // The common bounds apply to all lines of this program, while each row also brings its own
    // norm in the text.
    CopyField(r->chkstr, sizeof r->chkstr, "+-100%");
    CopyField(r->head.comment, sizeof r->head.comment, "параметрический контроль");
    return &r->head;
}
