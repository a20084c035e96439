// The chain selection step: which chains and elements the following checks take.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepChainOpts.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"
#include "libraries/Libraries.h"

// Turns the chain and element selection that a step keeps as text into marks on the chain model
// d6483 and into SelectedOptionMask. Run and Check both go through Select, which wipes the old
// marks and hands the text to SelectByNumbers or SelectByOptions according to optnum. Both parsers
// report a fault through Fail, which shows it in a run and only stores its offset in a check. The
// panel functions move the same record between controls, XML and copies, with undo histories tied
// to the edit panel. Two import makers build such steps with ready option lists.
uint32_t SelectedOptionMask = 0;

namespace {

constexpr char kKey[] = "chainopts";
constexpr char kTitle[] = "Выбор цепей";
// Bit 31 marks a chain or element as selected. Option numbers 1 to 30 take bits 0 to 29, so the
// mark can share optionMask with them.
constexpr uint32_t kMark = 0x80000000u;

struct Opts {
    struct Record {
        // Must stay the first member, because As and the import makers reinterpret a StepRecord
        // pointer as a pointer to this record.
        StepRecord head;
        // 0 reads opts as chain numbers, another value as option numbers.
        int32_t optnum;
        // 0 marks all elements, 1 marks none, 2 marks those the text names.
        int32_t elems;
        char* opts;
        char* log;
        UndoHistory* optsUndo;
        UndoHistory* optsData;
        UndoHistory* logUndo;
        UndoHistory* logData;
        int32_t activeCtrl;
        int32_t view[2][3];  // first line, selection start and length of each box
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepChainOpts.uir";
    static constexpr int kPanel = COPTP;

    static void FirstLoad(StepPanels& panels);
    static void Created(Record* r);
    static void Release(Record* r);
    static void CopyInto(Record* r, const Record* src);
    static void ViewMode(int viewOnly);
    static void Layout(Record*, int p);
    static int Check(Record* r, char* error, int* line);
    STEP_OWN_FUNCTIONS;
};
using OptsStep = Opts::Record;
auto& g_panels = StepType<Opts>::panels;

// Widths of the two boxes, replaced by those of the edit panel in FirstLoad; Layout applies them
// to the view panel as well.
int g_widths[2] = {300, 250};
OptsStep* As(StepRecord* s) { return reinterpret_cast<OptsStep*>(s); }

// Creates only the missing histories, so a repeated call keeps the undo steps a record already
// has. Without a loaded edit panel there is no control to create them for.
void GiveHistories(OptsStep* r) {
    if (g_panels.edit <= 0) return;
    if (!r->optsUndo) r->optsData = r->optsUndo = InitTextBox(g_panels.edit, COPTP_OPTS, 2048, 40);
    if (!r->logUndo) r->logData = r->logUndo = InitTextBox(g_panels.edit, COPTP_LOG, 2048, 40);
}

void Opts::Created(Record* r) {
    // A step created in view mode gets no histories here; ViewMode supplies them when editing is
    // switched on while the step is current.
    if (!g_panels.viewOnly) GiveHistories(r);
}

void Opts::FirstLoad(StepPanels&) {
    if (g_panels.view > 0) {
        InitViewTextBox(g_panels.view, COPTP_OPTS);
        InitViewTextBox(g_panels.view, COPTP_LOG);
    }
    if (g_panels.edit > 0) {
        GetCtrlAttribute(g_panels.edit, COPTP_OPTS, ATTR_WIDTH, &g_widths[0]);
        GetCtrlAttribute(g_panels.edit, COPTP_LOG, ATTR_WIDTH, &g_widths[1]);
    }
}

void Opts::Release(Record* r) {
    MemFree(r->log);
    MemFree(r->opts);
    FreeBoxHistory(g_panels.edit, COPTP_OPTS, r->optsData, r->optsUndo);
    FreeBoxHistory(g_panels.edit, COPTP_LOG, r->logData, r->logUndo);
}

void Opts::CopyInto(Record* r, const Record* src) {
    // The struct assignment overwrites every field, so the target's own histories are saved and
    // put back, and the texts are duplicated. Otherwise two records would own the same memory and
    // Release would free it twice.
    OptsStep keep = *r;
    *r = *src;
    r->optsUndo = keep.optsUndo;
    r->optsData = keep.optsData;
    r->logUndo = keep.logUndo;
    r->logData = keep.logData;
    r->opts = CopyStepText(src->opts);
    r->log = CopyStepText(src->log);
}

void Opts::ViewMode(int viewOnly) {
    // The key comparison guards the cast in As: the current step may be of another type with
    // another record layout.
    if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0) GiveHistories(As(CurrentStep));
}

void Opts::Layout(Record*, int p) {
    int h = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &h);
    const int boxes[2] = {COPTP_OPTS, COPTP_LOG};
    for (int i = 0; i < 2; ++i) {
        SetCtrlAttribute(p, boxes[i], ATTR_TEXT_POINT_SIZE, TextPitch);
        SetCtrlAttribute(p, boxes[i], ATTR_HEIGHT, h - 6 - 24);
        SetCtrlAttribute(p, boxes[i], ATTR_WIDTH, g_widths[i]);
    }
}

void Opts::Describe(Record* r, DescribeOut& out) {
    DescribeComment(&r->head, out);
    out.Printf("    (%s)\n", kTitle);
    out.Printf("%s", r->optnum == 0 ? "Выбор номеров цепей\n" : "Выбор опций\n");
    out.Printf("%s", r->elems == 0 ? " (и всех элементов):\n" : r->elems == 1 ? ":\n" : " и элементов:\n");
    if (r->opts && r->opts[0]) out.Printf("%s\n", r->opts);
    else out.Printf("<не описано>\n");
    if (r->log && r->log[0]) out.Printf("  Вывод в протокол:\n%s\n", r->log);
    return;
}

void ShowBox(int p, int control, UndoHistory* data, const char* text, const int32_t* view) {
    if (g_panels.edit > 0 && p == g_panels.edit) SetCtrlAttribute(p, control, ATTR_CALLBACK_DATA, static_cast<void*>(data));
    LoadTextCtrl(p, control, text);
    // The place is restored after the text is loaded, since the line and the selection refer to
    // that text.
    SetCtrlAttribute(p, control, ATTR_FIRST_VISIBLE_LINE, view[0]);
    SetCtrlAttribute(p, control, ATTR_TEXT_SELECTION_START, view[1]);
    SetCtrlAttribute(p, control, ATTR_TEXT_SELECTION_LENGTH, view[2]);
}

void KeepView(int p, int control, int32_t* view) {
    GetCtrlAttribute(p, control, ATTR_FIRST_VISIBLE_LINE, &view[0]);
    GetCtrlAttribute(p, control, ATTR_TEXT_SELECTION_START, &view[1]);
    GetCtrlAttribute(p, control, ATTR_TEXT_SELECTION_LENGTH, &view[2]);
}

void Opts::Fill(Record* r, int p) {
    ShowBox(p, COPTP_OPTS, r->optsData, r->opts, r->view[0]);
    ShowBox(p, COPTP_LOG, r->logData, r->log, r->view[1]);
    SetCtrlVal(p, COPTP_OPTNUM, r->optnum);
    SetCtrlVal(p, COPTP_ELEMS, r->elems);
    Layout(r, p);
    if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
}

int Opts::Read(Record* r, int p) {
    int changes = UpdateHeapTextFromCtrl(p, COPTP_OPTS, &r->opts);
    changes += UpdateHeapTextFromCtrl(p, COPTP_LOG, &r->log);
    changes += UpdateIntFromCtrl(p, COPTP_OPTNUM, &r->optnum);
    changes += UpdateIntFromCtrl(p, COPTP_ELEMS, &r->elems);
    // Scroll place, selection and focus are kept for the next Fill but do not count as changes.
    KeepView(p, COPTP_OPTS, r->view[0]);
    KeepView(p, COPTP_LOG, r->view[1]);
    r->activeCtrl = GetActiveCtrl(p);
    return changes;
}

int Opts::Save(Record* r, XmlElemHandle params) {
    XmlSetAttrInt(params, "optnum", r->optnum);
    if (r->elems) XmlSetAttrInt(params, "elems", r->elems);
    if (r->opts && r->opts[0]) XmlSetAttrStr(params, "opts", r->opts);
    if (r->log && r->log[0]) XmlSetAttrStr(params, "log", r->log);
    return 0;
}

int Opts::Load(Record* r, XmlElemHandle params) {
    XmlGetAttrInt(params, "optnum", &r->optnum);
    XmlGetAttrInt(params, "elems", &r->elems);
    XmlGetAttrAlloc(params, "opts", &r->opts);
    XmlGetAttrAlloc(params, "log", &r->log);
    return 0;
}

// The element a name gives; false when it names none (or names a chain).
bool MarkElement(const char* name) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", name);
    const int32_t code = FindChainByRef(buf);
    // -1 is tested on its own because it has all bits set and would otherwise pass the
    // ELEMENT_CODE_BIT test.
    if (code == -1 || !(code & ELEMENT_CODE_BIT) || !d6483) return false;
    d6483->elements[code & 0x0FFFFFFF].optionMask |= kMark;
    return true;
}

// While a check (not a run) selects: where it found its fault.
bool g_checking = false;
int g_checkFault = -1;

// The error at a place in the step's text; a step without text fails at
// its start.
int Fail(OptsStep* r, const char* at) {
    const int offset = r->opts && at && at >= r->opts ? static_cast<int>(at - r->opts) : 0;
    if (g_checking) {
        g_checkFault = offset;
        return -1;
    }
    ShowStepSyntaxError(&r->head, g_panels, COPTP_OPTS, offset);
    return -1;
}

// Works as a small state machine: ends holds the numbers of the current item, count how many there
// are, and dash that a minus still waits for its second number. For "1,3-5" the comma marks chain
// 1 and resets count; 3, the minus and 5 then fill both ends, and the end of the text marks chains
// 3, 4 and 5. Marks made before a fault stay until the next Select.
int SelectByNumbers(OptsStep* r) {
    const char* text = r->opts;
    if (!text || !text[0]) return Fail(r, text);
    const char* s = SkipBlanks(text);
    // Leaves SelectedOptionMask at 0 and no chain marked, unlike an explicit list, which ends with
    // the mask set to the mark.
    if (*s == '*' || CompareNamesNoCaseN(s, "all", 3) == 0 || CompareNamesNoCaseN(s, "все", 3) == 0) return 0;
    const char* p = text;
    long ends[2] = {0, 0};
    int count = 0;
    bool dash = false, any = false;
    // Marks from the lower to the higher number, so 7-3 equals 3-7. Each number in the range must
    // exist: with only chains 3 and 5, the item 3-5 fails at 4. Chains sharing a number are all
    // marked.
    auto finish = [&]() {
        long a = ends[0], b = count == 2 ? ends[1] : ends[0];
        if (a > b) std::swap(a, b);
        for (long n = a; n <= b; ++n) {
            bool found = false;
            for (int i = 0; i < d6483->chainCount; ++i)
                if (d6483->chains[i].number == n) {
                    d6483->chains[i].optionMask |= kMark;
                    found = true;
                }
            if (!found) return false;
        }
        return true;
    };
    while (true) {
        char tok[64];
        int len = 0;
        const char* q = NextToken(p, tok, 63, &len);
        if (len == 0) {
            // The text may not end on a minus or without any number or element name. A separator
            // after the last number is accepted, as count is then 0.
            if (dash || !any) return Fail(r, q);
            if (count > 0 && !finish()) return Fail(r, q);
            break;
        }
        if (IsDigit(tok[0])) {
            // A second number is taken only after a minus, so "3 5" fails.
            if (count == 2 || (count == 1 && !dash)) return Fail(r, q);
            ends[count++] = std::strtol(tok, nullptr, 10);
            dash = false;
            any = true;
        } else if (len == 1 && tok[0] == '-') {
            if (count != 1 || dash) return Fail(r, q);
            dash = true;
        } else if (len == 1 && (tok[0] == ',' || tok[0] == ';')) {
            if (count == 0 || dash) return Fail(r, q);
            if (!finish()) return Fail(r, q);
            count = 0;
        } else if (r->elems == 2 && count == 0 && NameCharClass(static_cast<unsigned char>(tok[0]))) {
            if (!MarkElement(tok)) return Fail(r, q);
            any = true;
        } else {
            return Fail(r, q);
        }
        p = q;
    }
    SelectedOptionMask = kMark;
    return 0;
}

// Scans character by character and collects one bit per option; the numbers mark no chains, they
// only reach SelectedOptionMask. "2,4-6" gives bits 1, 3, 4 and 5, which is 0x3A. An empty text is
// accepted here and leaves the mask at 0, while SelectByNumbers refuses it.
int SelectByOptions(OptsStep* r) {
    const char* text = r->opts;
    if (!text || !text[0]) return 0;
    const char* s = SkipBlanks(text);
    if (CompareNamesNoCaseN(s, "all", 3) == 0 || CompareNamesNoCaseN(s, "все", 3) == 0) return 0;
    const char* p = text;
    bool star = false;
    uint32_t bits = 0;
    auto readNumber = [&](long* v) {
        char* end = nullptr;
        *v = std::strtol(p, &end, 10);
        p = end;
        return *v >= 1 && *v <= 30;
    };
    while (*p) {
        if (std::strchr(" \t\r\n,;", *p)) {
            ++p;
            continue;
        }
        if (*p == '*') {
            star = true;
            ++p;
            continue;
        }
        if (IsDigit(*p)) {
            long a = 0, b = 0;
            if (!readNumber(&a)) return Fail(r, p);
            // Looks past the blanks for a minus without moving p, so a single number leaves them
            // to the main loop.
            const char* q = p;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == '-') {
                p = q + 1;
                while (*p == ' ' || *p == '\t') ++p;
                if (!IsDigit(*p) || !readNumber(&b) || b <= a) return Fail(r, p);
            } else {
                b = a;
            }
            for (long n = a; n <= b; ++n) bits |= 1u << (n - 1);
            continue;
        }
        if (r->elems != 2) return Fail(r, p + 1);
        char tok[64];
        int len = 0;
        const char* q = NextToken(p, tok, 63, &len);
        if (!MarkElement(tok)) return Fail(r, q);
        p = *q ? q + 1 : q;
    }
    if (star) {
        // The star takes the chains that carry no option; the mark itself is ignored in that test.
        // "*,2" ends with 0x80000002: those chains plus option 2.
        for (int i = 0; i < d6483->chainCount; ++i)
            if ((d6483->chains[i].optionMask & ~kMark) == 0) d6483->chains[i].optionMask |= kMark;
        SelectedOptionMask = kMark;
    }
    SelectedOptionMask |= bits;
    return 0;
}

// The chains and elements the step chooses marked.
int Select(OptsStep* r) {
    // Everything an earlier selection step left is wiped before parsing. With elems 0 the elements
    // are marked right here; otherwise they start unmarked and only names in the text can mark
    // them.
    SelectedOptionMask = 0;
    if (!d6483) return -1;
    for (int i = 0; i < d6483->chainCount; ++i) d6483->chains[i].optionMask &= ~kMark;
    for (int i = 0; i < d6483->elementCount; ++i) {
        if (r->elems == 0) d6483->elements[i].optionMask |= kMark;
        else d6483->elements[i].optionMask &= ~kMark;
    }
    return r->optnum == 0 ? SelectByNumbers(r) : SelectByOptions(r);
}

int Opts::Run(Record* r) {
    const int rc = Select(r);
    if (rc < 0) return rc;
    if (r->log && r->log[0]) LogMsg(LOG_INFO, "%s\n", r->log);
    return 0;
}

// The selection made as the run makes it, a fault told instead of shown.
int Opts::Check(Record* r, char* error, int* line) {
    *line = 0;
    if (!d6483) return 0;
    // While this is set, Fail stays silent, so it has to be cleared again before returning or
    // later runs would stop without a message.
    g_checking = true;
    g_checkFault = -1;
    // This rewrites the marks and SelectedOptionMask in the model just as a run does.
    const int rc = Select(r);
    const int fault = g_checkFault;
    g_checking = false;
    if (rc >= 0) return 0;
    std::snprintf(error, 256, "%s", "Ошибка синтаксиса");
    if (fault >= 0 && r->opts) *line = TextLineOfOffset(r->opts, fault);
    return -1;
}

}  // namespace

static intptr_t chainopts_Query(int index) { return StepType<Opts>::Query(index); }
static const StepTypeRegistrar registered({.query = chainopts_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 90,
                                           .traits = STEP_TRAIT_HARNESS});

// ----- the task-file import ---------------------------------------------------

StepRecord* ChainOpts_NewFromTask(const TaskSection*, const TaskTestStatement* statement, int parentPanel) {
    auto* r = reinterpret_cast<OptsStep*>(StepType<Opts>::Create(parentPanel));
    if (!r) return nullptr;
    r->optnum = 1;
    r->elems = 0;
    // The mask becomes text the step can parse: bits 0 and 2 give "1,3,", whose last comma turns
    // into ';'. A zero mask, or no statement, gives "*;", the chains without options.
    const uint32_t mask = statement ? statement->optionBit : 0u;
    std::string list;
    for (int k = 0; k < 32; ++k)
        if (mask & (1u << k)) list += std::to_string(k + 1) + ",";
    if (list.empty()) list = "*,";
    list.back() = ';';
    list += '\n';
    r->opts = CopyStepText(list.c_str());
    return &r->head;
}
static const ImportMakerRegistrar<StepFromTaskStatement> fromTask("chainopts", ChainOpts_NewFromTask);

// The selection steps of the chain-table import: one option list.
static StepRecord* ChainOpts_NewFromChainTables(const ChainTableSet*, int parentPanel, const char* text) {
    StepRecord* s = StepType<Opts>::Create(parentPanel);
    OptsStep* r = s ? As(s) : nullptr;
    if (!r) return nullptr;
    r->optnum = 1;
    // Leaves the elements unmarked, whereas the task import marks all of them.
    r->elems = 1;
    const std::string list = std::string(text ? text : "") + ";";
    MemFree(r->opts);
    r->opts = CopyStepText(list.c_str());
    return s;
}
static const ImportMakerRegistrar<StepFromChainTablesText> fromChainTables("chainopts", ChainOpts_NewFromChainTables);
