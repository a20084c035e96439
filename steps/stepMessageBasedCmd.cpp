// The message-based command step: a short program against an instrument an
// open step has connected by name. Common statements of the language,
// comparisons, conditions and query assignments of its own; every other
// statement is a command sent to the instrument.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "platform/visa/visa.h"
#include "script/Script.h"
#include "stepMessageBasedCmd.h"
#include "steps/StepSkeleton.h"
#include "steps/StepsInternal.h"

namespace {

// Interprets a text program statement by statement: apart from a closing brace,
// ExecCommonStatement tries each first, and what it does not know becomes a condition or a line
// for the instrument. One Interp carries the position, the variable awaiting an answer, the latest
// outcome and the error count; handlers move the position and return a Flow that lets the loop go
// on, finish or fail. The run and the editor's check share this path, told apart by g_syntaxCheck,
// which must be set before RunMBCommands. MBInstrQuery carries a line to VISA or a serial port, or
// makes up an answer when given no slot.
constexpr char kTitle[] = "Команды инструмента MessageBased";
constexpr char kKey[] = "mbcmdstep";
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kStopped[] = "Исполнение программы команд MessageBased прервано.";

struct MbCmd : EditedTextBase<MbCmd> {
    struct Record {
        StepRecord head;
        // 1 stops on errors and 2 asks the user; Fill shows a value outside 0 to 2 as 0.
        int32_t onerror;
        // Must match the name of an open slot, compared without case; 63 characters and the
        // closing zero.
        char name[64];
        STEP_TEXT_FIELDS;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepMessageBasedCmd.uir";
    static constexpr int kPanel = MBCMDP;
    static constexpr int kTextBox = MBCMDP_TEXTBOX;

    static void FirstLoad(StepPanels& panels);
    static double Weight(Record*);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using CmdRecord = MbCmd::Record;
// A handle of zero or less means that panel is not there, so each use tests it first.
auto& g_panels = StepType<MbCmd>::panels;

StepHelpMenu g_help;
// Set while the editor checks a text: no instrument, no protocol, no jump.
int32_t g_syntaxCheck = 0;

const HelpTopic kOwnHelp = {
    "Команды инструмента MessageBased",
    "Строка программы, которая не начинается ни с одного из стандартных элементов (ключевых слов, "
    "определений переменных, меток), является <b>командой инструменту</b> и передается ему целиком.\n"
    "Инструменты также отвечают на запросы; по IEEE 488.2 запрос всегда содержит вопросительный знак.\n"
    "Конструкция\n    <b>$x = измерить MEAS:VOLT?</b>\nприсваивает результат запроса переменной $x для "
    "дальнейшего использования в сообщениях, вычислениях и проверках.\n"
    "Сравнение: <b>$x > 4.5 ошибка ТЕКСТ</b> (действия: печать, ошибка, останов, переход МЕТКА или блок { ... }).",
    {0, 0}};

// ---- the interpreter --------------------------------------------------------------

enum class Flow { Go, End, Error };

// Lives for one RunMBCommands call. text must outlive it, because p and the label search point
// into it, and both error pointers must be set before the first Fail.
struct Interp {
    // Null during a syntax check, so anything that reads the slot tests it first.
    MBasedSlot* slot = nullptr;
    const char* text = nullptr;
    const char* p = nullptr;
    int errors = 0;
    // Set between reading a leading variable and giving it a value. PendingVariable clears it for
    // a comparison, Command once an answer has been handled.
    NumVar* pending = nullptr;
    // Counted from 1, so element 1 is values[0].
    int pendingIndex = 1;
    int outcome = -1;  // latest comparison, condition or "иначе": 1 ran its part, 0 did not, -1 none
    // A flag and not a depth: the first '}' closes the running block, so blocks do not nest.
    bool blockRunning = false;
    // A jump may land on the very start of its own statement; this keeps the loop from taking that
    // for a lack of progress.
    bool jumped = false;  // the latest statement went to a local label
    int* errorOffset = nullptr;
    char* errorText = nullptr;  // 256 bytes
};

bool LineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Crosses line ends, unlike SkipLineBlanks. The cast matters where char is signed: Cyrillic bytes
// would be negative and pass for blanks.
const char* SkipWhite(const char* p) {
    while (*p && static_cast<unsigned char>(*p) <= 32) ++p;
    return p;
}
const char* SkipLineBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}
const char* ToLineEnd(const char* p) {
    while (!LineEnd(*p)) ++p;
    return p;
}

// Error exit; a text given goes to the caller, who shows it.
Flow Fail(Interp& in, const char* at, const char* text = nullptr) {
    *in.errorOffset = static_cast<int>(at - in.text);
    // The limit matches the 256-byte buffers both callers of RunMBCommands provide.
    if (text) std::snprintf(in.errorText, 256, "%s", text);
    return Flow::Error;
}
// Error exit with the message shown at once.
Flow FailShown(Interp& in, const char* at, const char* text) {
    // errorText stays empty here, so RunMBCommandsOfStep does not show a second message over this
    // one.
    ShowStatusError("%s", text);
    return Fail(in, at);
}

// A check follows no jumps, so a backward jump cannot make it loop, and the label is not looked
// up.
Flow Jump(Interp& in, const char* label) {
    if (g_syntaxCheck) return Flow::Go;
    if (const char* at = FindLocalLabel(in.text, label)) {
        in.p = at;
        in.jumped = true;
        return Flow::Go;
    }
    // A label not found in this text is left for Run, which hands it on through ResultWithJump;
    // the loop meanwhile goes on with the text after the jump.
    std::snprintf(GotoLabel, sizeof GotoLabel, "%s", label);
    return Flow::Go;
}

// Reads the action word first and acts on it when run is true. With run false the word must still
// be a valid one, but the rest of its line is skipped unread.
Flow Action(Interp& in, const char* from, bool run) {
    char word[128];
    int length = 0;
    const char* after = NextToken(SkipWhite(from), word, 127, &length);
    // The result is the place in the list counted from 1: 1 prints, 2 is an error, 3 stops, and 4
    // and 5 are two spellings of the jump.
    const int k = MatchKeyword(word, "печать", "ошибка", "останов", "переход", "перейти", nullptr);
    if (!k) return FailShown(in, from, "В конце сравнения должно быть 'печать', 'ошибка', 'останов' или 'переход'!");
    if (!run) {
        in.p = ToLineEnd(after);
        return Flow::Go;
    }
    if (k >= 4) {
        char label[128];
        int l = 0;
        const char* q = NextToken(after, label, 127, &l);
        if (!l) return Fail(in, after, kSyntax);
        // Set before Jump, which overwrites it when the label is local; otherwise the program goes
        // on after the label.
        in.p = q;
        return Jump(in, label);
    }
    const char* m = SkipLineBlanks(after);
    // The expanded text lands in SharedTextBuffer and m moves past what was read. A negative
    // result means an unclosed quote.
    if (ExpandMessageText(0, nullptr, &m, nullptr) < 0) return FailShown(in, after, "Нет закрывающих кавычек!");
    in.p = m;
    const std::string message = UndoublePercent(SharedTextBuffer);
    if (k == 1) {
        if (!g_syntaxCheck) LogMsg(LOG_INFO, "%s\n", message.c_str());
        return Flow::Go;
    }
    if (!g_syntaxCheck) LogMsg(LOG_ERROR, "%s\n", message.c_str());
    // Counted during a check too, where TranslateCallback takes just a negative result for
    // failure.
    ++in.errors;
    // Checks and runs without hardware pass over the stop, so the statements after it are still
    // gone through.
    if (k == 3 && !g_syntaxCheck && !WithoutHardware) {
        LogMsg(LOG_WARNING, "%s\n", kStopped);
        return Flow::End;
    }
    return Flow::Go;
}

// A skipped block, passed over line by line from its '{'.
Flow SkipBlock(Interp& in, const char* brace) {
    const char* q = brace;
    for (;;) {
        while (static_cast<unsigned char>(*q) >= 32) ++q;
        // The text ended before the block did; the error points at the opening brace, where the
        // reader has to look.
        if (!*q) return Fail(in, brace, kSyntax);
        while (*q && static_cast<unsigned char>(*q) < 32) ++q;
        // A '}' counts when it comes first after a control character and blanks, so one inside a
        // message such as "SET {1}" does not end the block.
        const char* first = SkipLineBlanks(q);
        if (*first == '}') {
            // The closing brace is consumed here. Left for the main loop, it would be a syntax
            // error, since no block is running.
            in.p = first + 1;
            return Flow::Go;
        }
        if (!*first) return Fail(in, brace, kSyntax);
    }
}

// An action or a block after a comparison, a condition or "иначе".
Flow ActionOrBlock(Interp& in, const char* from, bool run) {
    // Line ends are skipped as well, so the '{' or the action may stand on the next line.
    const char* q = SkipWhite(from);
    if (*q != '{') return Action(in, q, run);
    if (!run) return SkipBlock(in, q);
    // A taken block is not run here: the flag lets the main loop execute its statements and accept
    // its '}'.
    in.blockRunning = true;
    // What follows '{' is read by Action, so a taken block has to open with an action word; the
    // main loop reads the rest.
    return Action(in, q + 1, true);
}

// Expands the line at from, sends it, and routes the answer to the pending variable or to the log.
Flow Command(Interp& in, const char* from) {
    const char* q = SkipWhite(from);
    if (!*q) return Flow::End;
    const char* m = q;
    if (ExpandMessageText(0, nullptr, &m, nullptr) < 0) return FailShown(in, q, "Нет закрывающих кавычек!");
    in.p = m;
    // The expansion makes a format of the line; the instrument gets it as written.
    std::string command = UndoublePercent(SharedTextBuffer);
    // The end character must follow the last visible one, so trailing blanks and the '\r' of a
    // CRLF line are cut first.
    while (!command.empty() && (command.back() == ' ' || command.back() == '\t' || command.back() == '\r'))
        command.pop_back();
    // An empty line or one starting with ';' is not sent; if a variable is waiting, the test at
    // the end still refuses it.
    if (!command.empty() && command[0] != ';') {
        // Added even when termCharEn is off, since that setting concerns reading; a code of 0 adds
        // nothing.
        if (in.slot && in.slot->termChar) command += static_cast<char>(in.slot->termChar);
        // MBInstrQuery can fill 256 bytes and a closing zero.
        char answer[260] = "";
        // With a null target the queries are answered by a made-up number, so assignments can be
        // gone through without an instrument.
        MBasedSlot* target = g_syntaxCheck || WithoutHardware ? nullptr : in.slot;
        const int32_t status = MBInstrQuery(target, command.c_str(), answer);
        if (status < 0) {
            char desc[256] = "";
            MBasedStatusDesc(status, desc);
            char text[600];
            std::snprintf(text, sizeof text, "Ошибка %s: %s", in.slot ? in.slot->name : "", desc);
            return FailShown(in, q, text);
        }
        // The same test as in MBInstrQuery, which reads an answer just for a command with a
        // question mark.
        if (std::strchr(command.c_str(), '?')) {
            if (in.pending) {
                NumVar* v = LookupNumVar(in.pending->name, 1);
                if (!v) return Fail(in, q, "Недостаточно памяти для выполнения операции!");
                // A variable with no values yet becomes a single number kept inside the variable
                // itself, so index 1 is then valid.
                if (v->count == 0) {
                    v->count = 1;
                    v->values = &v->inlineValue;
                }
                double value = 0.0;
                // The number is taken from the front of the answer: "4.87 V" with index 1 puts
                // 4.87 into values[0]. An answer without one leaves the variable as it was and the
                // program goes on.
                if (in.pendingIndex >= 1 && in.pendingIndex <= v->count && std::sscanf(answer, "%lf", &value) == 1)
                    v->values[in.pendingIndex - 1] = value;
                else if (!g_syntaxCheck)
                    LogMsg(LOG_ERROR, "на запрос %s НЕЧИСЛОВОЙ ответ: %s", command.c_str(), answer);
                // Cleared after an unusable answer too; otherwise the test below would turn it
                // into a syntax error.
                in.pending = nullptr;
            } else if (!g_syntaxCheck && !WithoutHardware) {
                LogMsg(LOG_INFO, "на запрос %s ответ: %s", command.c_str(), answer);
            }
        }
    }
    // Still waiting means the command held no '?', as in "$x = измерить *RST", so nothing can fill
    // the variable. The command has been sent by then.
    if (in.pending) return Fail(in, q, kSyntax);
    return Flow::Go;
}

// A statement that began with a numeric variable: a comparison or a query assignment.
Flow PendingVariable(Interp& in) {
    const char* q = SkipLineBlanks(in.p);
    const char* crit = nullptr;
    char word[128];
    int length = 0;
    const char* after = q;
    // A comparison sign is part of the criterion, so crit starts at the sign itself; after a
    // separate "?" it starts behind that word.
    if (*q == '>' || *q == '<') {
        crit = q;
    } else {
        after = NextToken(q, word, 127, &length);
        if (std::strcmp(word, "?") == 0) crit = after;
    }
    if (crit) {
        NumVar* var = in.pending;
        const int index = in.pendingIndex;
        // Left set, it would make the next query in the program store its answer here.
        in.pending = nullptr;
        const char* c = SkipLineBlanks(crit);
        if (c[0] == '+' && c[1] == '-') return Fail(in, c, kSyntax);
        NormCriterion norm{};
        // ParseCriterion moves c to the end of the criterion, which is where the action or block
        // begins.
        const int rc = ParseCriterion(1, &c, &norm, nullptr);
        if (rc == -2) return FailShown(in, crit, "Ошибка указания границ больше/меньше");
        if (rc != 1 || norm.kind == 2) return Fail(in, crit, kSyntax);
        // A missing variable or an index outside its count is compared as 0.0.
        const double value = var && index >= 1 && index <= var->count ? var->values[index - 1] : 0.0;
        const bool out = CheckCriterion(&norm.boundCodes[0], &norm.bounds[0], norm.nominal, value) != 0;
        // Remembered for a following "иначе", which runs when this is 0.
        in.outcome = out ? 1 : 0;
        return ActionOrBlock(in, c, out);
    }
    if (std::strcmp(word, "=") == 0) {
        const char* kw = NextToken(after, word, 127, &length);
        // Both words mean the same. pending stays set, so for "$x = измерить MEAS:VOLT?" Command
        // sends "MEAS:VOLT?" and stores the answer in $x.
        if (!MatchKeyword(word, "запрос", "измерить", nullptr)) return Fail(in, after, kSyntax);
        return Command(in, kw);
    }
    return Fail(in, q, kSyntax);
}

// Runs the whole text. Returns -1 on failure with errorOffset at the place, else the number of
// errors counted, which may be 0.
int RunMBCommands(MBasedSlot* slot, const char* text, int* errorOffset, char* errorText) {
    Interp in;
    in.slot = slot;
    in.text = text;
    in.p = SkipCommentBlanks(text);
    in.errorOffset = errorOffset;
    in.errorText = errorText;
    *errorOffset = 0;
    ResetLocalVars();
    // A check must not end at once because an earlier run was stopped.
    if (g_syntaxCheck) StopRequested = 0;
    for (;;) {
        // A reference, so that moves made by Jump, Action or SkipBlock are seen by the loop.
        const char*& p = in.p;
        for (;;) {
            while (*p && static_cast<unsigned char>(*p) <= 32) ++p;
            // A ';' in the first column drops the rest of its line as a comment; anywhere else it
            // is stepped over as a separator.
            if (*p != ';') break;
            if (p == text || p[-1] == '\n' || p[-1] == '\r') {
                while (static_cast<unsigned char>(*p) >= 32) ++p;
            } else {
                ++p;
            }
        }
        if (!*p) return in.errors;
        const char* start = p;
        Flow flow = Flow::Go;
        if (*p == '}') {
            // A skipped block swallows its own brace, so a '}' met here must belong to a block
            // being executed.
            if (!in.blockRunning) { Fail(in, p, kSyntax); return -1; }
            in.blockRunning = false;
            p = p + 1;
            const char* q = SkipWhite(p);
            char word[128];
            int length = 0;
            const char* after = NextToken(q, word, 127, &length);
            // The block just finished did run, so an "иначе" right after it, even on the next
            // line, must be passed over with its block or the rest of its line.
            if (MatchKeyword(word, "иначе", nullptr)) {
                // The outcome now speaks of the "иначе", which did not run.
                in.outcome = 0;
                const char* r = SkipWhite(after);
                if (*r == '{') flow = SkipBlock(in, r);
                else p = ToLineEnd(after);
            }
            if (flow == Flow::Error) return -1;
            continue;
        }
        char keyword[128] = "";
        int length = 0;
        const char* at = p;
        in.jumped = false;
        const int answer = ExecCommonStatement(g_syntaxCheck, &at, keyword, &length, 0, nullptr);
        switch (answer) {
            case COMMON_ERROR:
                // Points at the spot the parser reached, or at the statement when it did not move.
                Fail(in, at > start ? at : start);
                return -1;
            case COMMON_DONE: p = at; continue;
            // The statement failed but could be read: it is counted and the program goes on behind
            // it.
            case COMMON_ERROR_STMT:
                p = at;
                ++in.errors;
                continue;
            // Ending early still returns the count and not -1, so no error position is shown.
            case COMMON_ABORT: StopRequested = 1; return in.errors;
            case COMMON_STOP: LogMsg(LOG_WARNING, "%s\n", kStopped); return in.errors;
            case COMMON_ASSIGN:
                in.pending = AssignTarget;
                // An index of zero or less means none was given and selects the first element.
                in.pendingIndex = AssignTargetIndex > 0 ? AssignTargetIndex : 1;
                p = at;
                flow = PendingVariable(in);
                break;
            case COMMON_JUMP:
                p = at;
                flow = Jump(in, keyword);
                break;
            case COMMON_DEBUG: {
                // Moved on before the pause, because this case goes straight back to the loop.
                p = at;
                ShowCurrentStepPanel();
                if (g_panels.selected > 0) ScrollTextToOffset(g_panels.selected, MBCMDP_TEXTBOX, static_cast<int>(start - text));
                DebugPause();
                if (CurrentStepPanel > 0) HidePanel(CurrentStepPanel);
                CurrentStepPanel = 0;
                continue;
            }
            default:
                if (MatchKeyword(keyword, "если", nullptr)) {
                    const char* q = SkipLineBlanks(at);
                    if (*q != '(') { Fail(in, q, kSyntax); return -1; }
                    // The condition is copied to SharedTextBuffer, which is evaluated just below,
                    // and q moves behind it to the action.
                    if (CopyCondition(&q) < 0) { Fail(in, start, kSyntax); return -1; }
                    char error[256] = "";
                    const double value = EvalExpression(SharedTextBuffer, error);
                    if (error[0]) { Fail(in, start, error); return -1; }
                    // Truth is a magnitude of at least 0.1, which absorbs rounding: -1 is true,
                    // 0.05 is false.
                    const bool run = std::fabs(value) >= 0.1;
                    in.outcome = run ? 1 : 0;
                    flow = ActionOrBlock(in, q, run);
                } else if (MatchKeyword(keyword, "иначе", nullptr)) {
                    // Runs after an outcome of 0. With no condition before it the outcome is -1
                    // and the part is skipped.
                    const bool run = in.outcome == 0;
                    in.outcome = run ? 1 : 0;
                    flow = ActionOrBlock(in, at, run);
                } else {
                    // Passed from start and not from at, since the word already read is part of
                    // the instrument's command.
                    flow = Command(in, start);
                }
                break;
        }
        if (flow == Flow::Error) return -1;
        if (flow == Flow::End) return in.errors;
        // A statement that consumed nothing would be read again for ever.
        if (p == start && !in.jumped) {
            Fail(in, start, kSyntax);
            ShowStatusError("%s", kSyntax);
            return -1;
        }
    }
}

// Without hardware slots carry a name but no session, so the name alone makes one eligible.
// Returns null when nothing matches.
MBasedSlot* FindSlot(const char* name) {
    for (MBasedSlot& s : MBasedSlots)
        if ((s.session || WithoutHardware) && s.name[0] && CompareNamesNoCase(s.name, name) == 0) return &s;
    return nullptr;
}

// Picks the slot, runs the text and shows any message still unshown. A check needs neither a name
// nor an open instrument.
int RunMBCommandsOfStep(CmdRecord* r, const char* text, int* errorOffset) {
    char errorText[256] = "";
    MBasedSlot* slot = nullptr;
    *errorOffset = 0;
    if (g_syntaxCheck) {
        DropGlobalsSinceSnapshot(reinterpret_cast<uintptr_t>(r));
    } else {
        if (!r->name[0]) {
            ShowStatusError("%s", "Ошибка: не указано имя инструмента!");
            return -1;
        }
        slot = FindSlot(r->name);
        if (!slot) {
            ShowStatusError("Ошибка: не открыт инструмент %s!", r->name);
            return -1;
        }
    }
    const int result = RunMBCommands(slot, text, errorOffset, errorText);
    if (result < 0 && errorText[0]) ShowStatusError("%s", errorText);
    return result;
}

int RunMBCommandsPass(CmdRecord* r) {
    if (!r->text || !r->text[0]) return 0;
    // No yielding of processor time while the program talks to the instrument; the setting is put
    // back before the return.
    SetSleepPolicy(VAL_SLEEP_NONE);
    ShowStatus("%s", kTitle);
    g_syntaxCheck = 0;
    int offset = 0;
    const int result = RunMBCommandsOfStep(r, r->text, &offset);
    if (result < 0) {
        const int p = StepType<MbCmd>::ShowForRunError();
        // The offset was measured in the saved text, and the panel opened for the error is
        // scrolled to it.
        if (p > 0) ScrollTextToOffset(p, MBCMDP_TEXTBOX, offset);
    }
    PumpEvents();
    SetSleepPolicy(VAL_SLEEP_SOME);
    return result;
}

// ---- the editor -------------------------------------------------------------------

int TranslateCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    CmdRecord* r = StepType<MbCmd>::OfPanel(panel);
    if (!r) return 0;
    // This copy must live through the whole check, since the interpreter keeps pointers into it.
    const std::string text = TextCtrlString(panel, MBCMDP_TEXTBOX);
    StopRequested = 0;
    WithoutHardware = 1;
    const int32_t savedCheck = CheckOnly;
    CheckOnly = 1;
    g_syntaxCheck = 1;
    int offset = 0;
    const int result = RunMBCommandsOfStep(r, text.c_str(), &offset);
    g_syntaxCheck = 0;
    CheckOnly = savedCheck;
    if (result < 0) ScrollTextToOffset(panel, MBCMDP_TEXTBOX, offset);
    else ShowStatus("%s", "OK");
    return 0;
}

int HelpCallback(int panel, int control, int event, void*, int, int) {
    // Nothing to pop up until BuildHelpMenu has created the menu.
    if (event != EVENT_COMMIT || !g_help.bar) return 0;
    RunPopupMenuAtCtrl(g_help.bar, g_help.menu, panel, control);
    return 0;
}

void BuildHelpMenu() {
    if (!g_help.Begin()) return;
    // The array order is the menu order.
    const HelpTopic* topics[] = {&HelpTopicReport, &HelpTopicFlow, &HelpTopicDialogs, &HelpTopicChecks,
                                 &HelpTopicVars,   &kOwnHelp,      &HelpTopicDocx};
    for (const HelpTopic* t : topics) g_help.Add(t->title, t->text);
}

void MbCmd::FirstLoad(StepPanels&) {
    // The editing and the viewing panel get the same buttons; either may be missing.
    for (int p : {g_panels.edit, g_panels.view}) {
        if (p <= 0) continue;
        InstallCtrlCallback(p, MBCMDP_TRANSLATE, TranslateCallback, nullptr);
        InstallCtrlCallback(p, MBCMDP_HELP, HelpCallback, nullptr);
    }
    if (g_panels.view > 0) InitViewTextBox(g_panels.view, MBCMDP_TEXTBOX);
    BuildHelpMenu();
}

void MbCmd::Layout(Record*, int p) {
    int w = 0, h = 0;
    TextPanelSize(p, MBCMDP_TEXTBOX, &w, &h);
    SetCtrlAttribute(p, MBCMDP_TEXTBOX, ATTR_WIDTH, w - 2);
    // With h = 400 the box is 301 high and the controls below it start at 374 to 379. At 140 or
    // less the box would shrink to 41 or under, so the vertical layout is left alone.
    if (h > 140) {
        SetCtrlAttribute(p, MBCMDP_TEXTBOX, ATTR_HEIGHT, h - 99);
        SetCtrlAttribute(p, MBCMDP_ONERROR, ATTR_TOP, h - 24);
        SetCtrlAttribute(p, MBCMDP_ONERROR, ATTR_LABEL_TOP, h - 21);
        SetCtrlAttribute(p, MBCMDP_TRANSLATE, ATTR_TOP, h - 26);
    }
    // Comes last, because the button's place follows from the box size just set.
    PlaceUnderCtrlCorner(p, MBCMDP_TEXTBOX, MBCMDP_HELP);
}

void MbCmd::Fill(Record* r, int p) {
    BindBox(r);
    SetCtrlVal(p, MBCMDP_ONERROR, r->onerror >= 0 && r->onerror <= 2 ? r->onerror : 0);
    SetCtrlVal(p, MBCMDP_NAME, r->name);
    ShowTextBoxState(p, MBCMDP_TEXTBOX, r->text, r);
}

// Returns how many fields changed. The state of the text box is stored too but does not count as a
// change.
int MbCmd::Read(Record* r, int p) {
    int changes = UpdateHeapTextFromCtrl(p, MBCMDP_TEXTBOX, &r->text);
    changes += UpdateIntFromCtrl(p, MBCMDP_ONERROR, &r->onerror);
    changes += UpdateStrFromCtrl(p, MBCMDP_NAME, r->name, 63);
    ReadTextBoxState(p, MBCMDP_TEXTBOX, r);
    return changes;
}

void MbCmd::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("инструмент: %s\n", r->name[0] ? r->name : "<не указан>");
    if (r->onerror == 1) out.Printf("%s", "При ошибке - останов.\n");
    else if (r->onerror == 2) out.Printf("%s", "При ошибке - запрос действия.\n");
    out.Printf("%s", "Команды:\n");
    if (r->text) out.Printf("%s\n", r->text);
    else out.Printf("%s", "<отсутствуют>\n");
    return;
}

int MbCmd::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "onerror", r->onerror);
    XmlSetAttrStr(params, "name", r->name);
    XmlSetText(params, r->text ? r->text : "");
    return 0;
}

int MbCmd::Load(Record* r, XmlElemHandle params) {
    // The record owns its text, so the old one is released before another takes its place, and the
    // null guards against reuse.
    MemFree(r->text);
    r->text = nullptr;
    int v = 0;
    r->onerror = XmlGetAttrInt(params, "onerror", &v) == 0 ? v : 0;
    r->name[0] = '\0';
    XmlGetAttrStr(params, "name", r->name, 63);
    char* cmd = nullptr;
    if (XmlGetAttrAlloc(params, "cmd", &cmd) == 0 && cmd) {
        // The allocated string is handed over to the record and not copied. Without this attribute
        // the element's own text is read, which is what Save writes.
        r->text = cmd;
        return 0;
    }
    r->text = LoadTextWithNewline(params, 2);
    return 0;
}

int MbCmd::Run(Record* r) {
    if (!r->text || !r->text[0]) return 0;
    ShowStatus("%s", "Команды инструмента MessageBased...");
    int result = 0;
    // Each pass starts with its fault count, progress and jump label cleared, so a repeat does not
    // inherit a jump from the pass before.
    for (;;) {
        notNorm = 0;
        SetStepProgress(0.0);
        GotoLabel[0] = '\0';
        result = RunMBCommandsPass(r);
        if (!RepeatAfterFaults(r->onerror, result, kTitle, "При проверке обнаружены ошибки.\nВыберите необходимое действие:"))
            break;
    }
    // The errors counted stay in notNorm, which the run adds before a jump.
    if (result >= 1) notNorm = result;
    return ResultWithJump(result);
}

double MbCmd::Weight(Record*) { return 10.0; }

}  // namespace

namespace {

// A serial answer: up to the end-of-message character when it is enabled, as a
// VISA read ends (the character kept), else what comes until the line falls
// silent. An instrument that does not answer, or whose answer stops before
// its end-of-message character, is a time-out as on every other transport.
// An answer that fills the buffer without its end is cut: an error, and its
// rest is read and dropped.
int32_t SerialAnswer(MBasedSlot* slot, char* answer) {
    if (slot->termCharEn && slot->termChar) {
        const char term = static_cast<char>(slot->termChar);
        // A limit of 255 leaves room for the end character and the zero: at worst they land at 255
        // and 256.
        int32_t got = 0;
        const int32_t status = asrl_ReadLine(slot->session, term, answer, 255, &got);
        if (status == VI_SUCCESS_MAX_CNT) {
            char rest[260];
            // Full blocks mean more is coming; the 16 rounds bound the wait at 4080 bytes, and the
            // flush drops what remains.
            for (int i = 0; i < 16 && asrl_ReadUntil(slot->session, term, rest, 255) >= 255; ++i) {
            }
            asrl_FlushInput(slot->session);
            answer[0] = '\0';
            return MBASED_ERROR_ANSWER;
        }
        if (status < 0) {
            // A late answer still coming is no answer to the next query: what
            // comes before the line falls silent again is dropped.
            if (status == VI_ERROR_TMO) {
                char rest[260];
                for (int i = 0; i < 16 && asrl_ReadUntil(slot->session, term, rest, 255) > 0; ++i) {
                }
            }
            answer[0] = '\0';
            return status;
        }
        // Put back because asrl_ReadLine leaves it out, so that serial answers look like VISA
        // ones.
        answer[got++] = term;
        answer[got] = '\0';
        return got;
    }
    const int32_t status = asrl_Read(slot->session, answer, 256);
    answer[status > 0 ? status : 0] = '\0';
    // Silence gives 0 bytes, which is reported as a time-out and not as an empty success.
    return status == 0 ? VI_ERROR_TMO : status;
}

}  // namespace

// Sends a command and, if it holds a '?', reads the answer. answer must have room for 257 bytes
// and is emptied first; a negative result is an error.
int32_t MBInstrQuery(MBasedSlot* slot, const char* command, char* answer) {
    answer[0] = '\0';
    const bool query = std::strchr(command, '?') != nullptr;
    if (!slot) {
        // A number, so that query assignments find something to parse.
        if (query) std::snprintf(answer, 257, "%s", "1.23");
        return 0;
    }
    const int length = static_cast<int>(std::strlen(command));
    int32_t status = 0;
    if (query) {
        // What an earlier exchange left behind is nobody's answer.
        if (slot->serial) asrl_FlushInput(slot->session);
        else MBasedDropPending(slot->session);
    }
    if (slot->serial) {
        status = asrl_Write(slot->session, command, length);
    } else {
        ViUInt32 written = 0;
        status = viWrite(slot->session, reinterpret_cast<ViConstBuf>(command), static_cast<ViUInt32>(length), &written);
    }
    // A plain command gets no read, which would just wait for the time-out.
    if (status < 0 || !query) return status;
    if (slot->serial) return SerialAnswer(slot, answer);
    ViUInt32 got = 0;
    status = viRead(slot->session, reinterpret_cast<ViPBuf>(answer), 256, &got);
    answer[got <= 256 ? got : 256] = '\0';
    status = MBasedSettleQuery(slot->session, status, answer);
    // A cut answer or one that never came is no value.
    if (status < 0) answer[0] = '\0';
    return status;
}

// Checks a text with no step or instrument. The three flags form one mode: all are set before the
// run, and the two that may have been in use get their old values back.
int CheckMBCommandsText(const char* text, int* errorOffset) {
    const int32_t savedCheck = CheckOnly, savedHw = WithoutHardware;
    CheckOnly = 1;
    WithoutHardware = 1;
    g_syntaxCheck = 1;
    char errorText[256] = "";
    const int result = RunMBCommands(nullptr, text, errorOffset, errorText);
    g_syntaxCheck = 0;
    CheckOnly = savedCheck;
    WithoutHardware = savedHw;
    return result;
}

static intptr_t mbcmdstep_Query(int index) { return StepType<MbCmd>::Query(index); }
// Built during static initialisation, which is what makes the step type known to the program.
static const StepTypeRegistrar registered({.query = mbcmdstep_Query, .menuGroup = STEP_MENU_MBASED, .menuPlace = 20});
