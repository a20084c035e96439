// The control-unit cyclogram step "kusta104defseq": numbered switching
// sequences of the KUSTA104 unit's channels written in a small language,
// checked in the editor and loaded into the unit at run time (the unit
// plays them by itself; the step does not start them).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepKUSTA104defseq.h"
#include "steps/Kusta104Seq.h"
#include "steps/StepSkeleton.h"

namespace {

// Parses a text of numbered cyclograms and, when asked to execute, sends each one to the unit once
// its closing brace is read. Both the editor's check and Kusta::Run go through ParseCyclograms;
// the check never executes, and Run does so unless WithoutHardware is set. Inside Parser,
// Cyclogram reads the times, Action and Routes turn actions into Item records, and Load turns
// those into driver calls. An error is shown at once, then thrown as a text position, which
// Parser::Run turns into -1 and an offset for selecting the line.
constexpr char kTitle[] = "Циклограммы KUSTA104";
constexpr char kKey[] = "kusta104defseq";
constexpr char kModel[] = "KUSTA104";
const char* const kModels[] = {kModel, nullptr};
const char* const kCompanions[] = {"waitstopthread", nullptr};
constexpr int kMaxItems = 8192;
constexpr double kInstant = 0.05;  // ms: shorter pauses are not sent, closer routes go together

struct Kusta : EditedTextBase<Kusta> {
    struct Record {
        StepRecord head;
        char* text;
        UndoHistory* undo;
        UndoHistory* boxData;
        int32_t firstLine;
        int32_t selStart;
        int32_t selLength;
    };
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = ::kKey;
    static constexpr const char* kPanelFile = "stepKUSTA104defseq.uir";
    static constexpr int kPanel = KUSTAP;
    static constexpr int kTextBox = KUSTAP_TEXTBOX;
    static constexpr const char* const* kInstruments = kModels;
    static constexpr const char* const* kEnables = kCompanions;

    static void FirstLoad(StepPanels& panels);
    static void Layout(Record*, int p);
    STEP_OWN_FUNCTIONS;
};
using KustaRecord = Kusta::Record;
auto& g_panels = StepType<Kusta>::panels;

// ---- the language --------------------------------------------------------------------

enum ItemKind { ITEM_PAUSE, ITEM_ROUTE, ITEM_REPEAT, ITEM_JUMP };

// One action of a cyclogram; which fields count depends on kind. A route uses bus and channel, a
// jump or repeat uses arg, and a pause just time. "10: +A, -B;" with one contact each gives two
// routes: time 10 on bus 1 and time 0 on bus 2.
struct Item {
    int kind;
    double time;  // ms, as written
    // 1 for "+", 2 for "-", 0 for switching off.
    uint16_t bus;
    // Counted from 1, which leaves 0 free to stand for every channel.
    uint16_t channel;
    int32_t arg;
};

// Carries a pointer into the parsed text and no message, because the message is shown before the
// throw.
struct SyntaxError {
    const char* at;
};

bool IsChar(const char* tok, int len, char c) { return len == 1 && tok[0] == c; }
bool IsNumberSign(const char* tok, int len) {
    // The sign must be a single byte, so the text has to be in a one-byte code page such as
    // Windows-1251, where 0xB9 is the second sign.
    return len == 1 && (tok[0] == '#' || static_cast<unsigned char>(tok[0]) == 0xB9);  // '#' or '№'
}

// The reading methods take a position and return the one after what they consumed. The text must
// stay valid during the run, as error positions are measured from base_. One object serves one
// text, since unit_ and count_ are not reset.
class Parser {
public:
    Parser(const char* text, int execute) : base_(text), execute_(execute) {}

    int Run(int* errPos) {
        const char* p = base_;
        try {
            for (;;) {
                char tok[64];
                int len = 0;
                const char* q = NextToken(p, tok, 63, &len);
                if (len == 0) break;
                // Semicolons between cyclograms are skipped, so "#1 {...}; #2 {...}" is accepted.
                if (IsChar(tok, len, ';')) {
                    p = q;
                    continue;
                }
                if (!IsNumberSign(tok, len)) Fail(p, "Ошибка синтаксиса");
                p = Cyclogram(q);
                ++count_;
            }
        } catch (const SyntaxError& e) {
            if (errPos) *errPos = static_cast<int>(e.at - base_);
            return -1;
        }
        return count_;
    }

private:
    [[noreturn]] void Fail(const char* at, const char* text) {
        ShowStatusError("%s", text);
        throw SyntaxError{at};
    }
    [[noreturn]] void FailText(const char* at, const std::string& text) {
        ShowStatusError("%s", text.c_str());
        throw SyntaxError{at};
    }

    void Add(const char* at, const Item& item) {
        if (items_.size() >= static_cast<size_t>(kMaxItems))
            Fail(at, "Слишком много действий в циклограмме (не более 8192)");
        items_.push_back(item);
    }

    // Reads the number and the braced items; Run has already consumed the sign before them. An
    // item is a time followed by ";" for a pause, or by ":" and actions separated by commas. An
    // item with a colon may end with the closing brace, but a bare time needs its ";".
    const char* Cyclogram(const char* p) {
        char tok[64];
        int len = 0, ok = 0;
        int32_t number = 0;
        const char* at = p;
        p = ParseIntOperand(p, tok, 63, &len, &ok, &number);
        if (!ok) Fail(at, "Ошибка синтаксиса");
        at = p;
        p = NextToken(p, tok, 63, &len);
        if (!IsChar(tok, len, '{')) Fail(at, "Ошибка синтаксиса");
        // The vector is reused, so the previous cyclogram's items must go first.
        items_.clear();
        for (;;) {
            // A time, or the end of the cyclogram.
            at = p;
            const char* q = NextToken(p, tok, 63, &len);
            if (len == 0) Fail(at, "Ошибка синтаксиса");
            if (IsChar(tok, len, '}')) {
                p = q;
                break;
            }
            double time = 0.0;
            p = ParseNumOperand(p, tok, 63, &len, &ok, &time);
            if (!ok) Fail(at, "Ошибка синтаксиса");
            at = p;
            p = NextToken(p, tok, 63, &len);
            if (IsChar(tok, len, ';')) {
                Add(at, Item{ITEM_PAUSE, time, 0, 0, 0});
                continue;
            }
            if (!IsChar(tok, len, ':')) Fail(at, "Ошибка синтаксиса");
            at = p;
            q = NextToken(p, tok, 63, &len);
            // A colon with no action after it is still a pause: "5: ;" means the same as "5;".
            if (IsChar(tok, len, ';') || IsChar(tok, len, '}')) {
                Add(at, Item{ITEM_PAUSE, time, 0, 0, 0});
                p = q;
                if (tok[0] == '}') break;
                continue;
            }
            bool end = false;
            for (;;) {
                p = Action(p, time);
                time = 0.0;  // the further actions of an item happen together with the first
                at = p;
                p = NextToken(p, tok, 63, &len);
                if (IsChar(tok, len, ',')) continue;
                if (IsChar(tok, len, ';')) break;
                if (IsChar(tok, len, '}')) {
                    end = true;
                    break;
                }
                Fail(at, "Ошибка синтаксиса");
            }
            if (end) break;
        }
        // Loading waits for the closing brace because by then unit_ is known if a contact was
        // named. An empty "{ }" sends nothing. Here at lies near the end of the cyclogram, so that
        // is where driver errors point.
        if (execute_ && !items_.empty()) Load(at, number);
        return p;
    }

    const char* Action(const char* p, double time) {
        char tok[64];
        int len = 0, ok = 0;
        const char* at = p;
        const char* q = NextToken(p, tok, 63, &len);
        if (IsChar(tok, len, '+') || IsChar(tok, len, '-')) {
            const uint16_t bus = tok[0] == '+' ? 1 : 2;
            return Routes(q, bus, time, false);
        }
        if (len == 0) Fail(at, "Ошибка синтаксиса");
        const int keyword = MatchKeyword(tok, "откл", "выкл", "переход", "повтор", nullptr);
        // MatchKeyword answers with the word's place in the list, counted from 1: 1 and 2 are the
        // two words for switching off, 3 the jump, 4 the repeat. Reordering the words changes
        // their meaning.
        if (keyword == 1 || keyword == 2) return Routes(q, 0, time, true);
        if (keyword != 3 && keyword != 4) Fail(at, "Ошибка синтаксиса");
        int32_t value = 0;
        const char* v = q;
        q = ParseIntOperand(q, tok, 63, &len, &ok, &value);
        if (!ok) Fail(v, "Ошибка синтаксиса");
        Add(at, Item{keyword == 3 ? ITEM_JUMP : ITEM_REPEAT, time, 0, 0, value});
        return q;
    }

    // A contact reference after a line, as route items on bus; "все" (when
    // allowed) one item for every channel.
    const char* Routes(const char* p, uint16_t bus, double time, bool allAllowed) {
        char tok[64];
        int len = 0;
        const char* at = p;
        if (allAllowed) {
            const char* q = NextToken(p, tok, 63, &len);
            // Tried after a switch-off word but not after a sign, so "все" following "+" is read
            // as a contact name.
            if (len > 0 && MatchKeyword(tok, "все", nullptr) == 1) {
                Add(at, Item{ITEM_ROUTE, time, 0, 0, 0});
                return q;
            }
        }
        std::vector<ContactRecord*> contacts;
        p = ParseCyclogramContacts(p, contacts);
        for (ContactRecord* c : contacts) {
            uint16_t channel = 0;
            InstrRecord* unit = KustaChannel(c, &channel);
            if (!unit) {
                char text[128];
                std::snprintf(text, sizeof text, "Контакт %s не принадлежит %s!", c->name, kModel);
                FailText(at, text);
            }
            // unit_ lives as long as the parser, so the rule covers the whole text and not just
            // one cyclogram.
            if (unit_ && unit != unit_) {
                char text[128];
                std::snprintf(text, sizeof text, "Все контакты должны принадлежать одному %s", kModel);
                FailText(at, text);
            }
            unit_ = unit;
            Add(at, Item{ITEM_ROUTE, time, bus, channel, 0});
            // Just the first contact carries the time: three contacts at 10 get 10, 0 and 0, and
            // Load then sends them in one call.
            time = 0.0;
        }
        return p;
    }

    // The first KUSTA104 channel that carries the contact: its unit and its
    // channel number (from 1).
    static InstrRecord* KustaChannel(const ContactRecord* c, uint16_t* channel) {
        // Up to four instrument links are searched, and the first empty one ends the search.
        for (int k = 0; k < 4 && c->instr[k]; ++k) {
            InstrRecord* r = c->instr[k];
            if (CompareNamesNoCase(r->model, kModel) == 0 || CompareNamesNoCase(r->typeName, kModel) == 0) {
                *channel = static_cast<uint16_t>(c->chan[k] + 1);
                return r;
            }
        }
        return nullptr;
    }

    // Accepts text in parentheses, a number sign with a chain number and an optional "[contact]",
    // or a name joined from several tokens. Each form is rebuilt as one string for
    // ResolveContactRef, with the numbers already evaluated: "#n[3]" with n equal to 5 becomes
    // "#5[3]". A reference that yields no contact is an error, so the caller gets at least one.
    const char* ParseCyclogramContacts(const char* p, std::vector<ContactRecord*>& out) {
        char tok[64];
        int len = 0, ok = 0;
        const char* at = p;
        const char* q = NextToken(p, tok, 63, &len);
        if (len == 0) Fail(at, "Ошибка синтаксиса");
        std::string ref;
        if (IsChar(tok, len, '(')) {
            const char* e = q;
            while (*e && *e != ')' && *e != ';') ++e;
            if (*e != ')') Fail(e, "Пропущен символ ')'");
            ref.assign(q, e);
            q = e + 1;
        } else if (IsNumberSign(tok, len)) {
            int32_t chain = 0;
            const char* v = q;
            q = ParseIntOperand(q, tok, 63, &len, &ok, &chain);
            if (!ok) Fail(v, "Ожидается число или переменная");
            ref = "#" + std::to_string(chain);
            // Kept so that the token after the chain number can be given back when it is not "[".
            const char* b = q;
            q = NextToken(q, tok, 63, &len);
            if (IsChar(tok, len, '[')) {
                int32_t contact = 0;
                v = q;
                q = ParseIntOperand(q, tok, 63, &len, &ok, &contact);
                if (!ok) Fail(v, "Ожидается число или переменная");
                v = q;
                q = NextToken(q, tok, 63, &len);
                if (!IsChar(tok, len, ']')) Fail(v, "Пропущен символ ']'");
                ref += "[" + std::to_string(contact) + "]";
            } else {
                q = b;
            }
        } else {
            ref.assign(tok, static_cast<size_t>(len));
            for (;;) {
                char d[64];
                int dl = 0;
                const char* r = NextToken(q, d, 63, &dl);
                // A "-" right after a name extends that name, so a new minus action has to come
                // after a comma.
                if (IsChar(d, dl, '-') || IsChar(d, dl, '.')) {
                    char part[64];
                    int pl = 0;
                    const char* s = NextToken(r, part, 63, &pl);
                    if (pl == 0) Fail(r, "Ошибка синтаксиса");
                    ref += d[0];
                    ref.append(part, static_cast<size_t>(pl));
                    q = s;
                } else if (IsChar(d, dl, ':')) {
                    char part[64];
                    int pl = 0;
                    const char* s = ExpandNameToken(r, part, 63, &pl);
                    if (pl == 0) Fail(r, "Ошибка синтаксиса");
                    ref += ':';
                    ref.append(part, static_cast<size_t>(pl));
                    q = s;
                } else {
                    break;
                }
            }
        }
        if (!*SkipBlanks(q)) Fail(at, "Ошибка синтаксиса");
        ContactRecord** list = nullptr;
        int errPos = 0;
        char errText[256] = "";
        int n = ResolveContactRef(0, ref.c_str(), &list, &errPos, errText);
        if (n < 0) {
            // Freed before Fail, because the throw would skip the release below.
            MemFree(list);
            Fail(at, errText[0] ? errText : "Ошибка синтаксиса");
        }
        for (int i = 0; i < n; ++i) out.push_back(list[i]);
        MemFree(list);
        if (out.empty()) Fail(at, "Ошибка синтаксиса");
        return q;
    }

    // ---- loading into the unit --------------------------------------------------

    void Driver(const char* at, uint32_t vi, int32_t status) {
        // Just a negative status stops the load; zero and positive codes go on.
        if (status >= 0) return;
        char text[256] = "";
        vqkusta104_error_message(vi, status, text);
        FailText(at, text[0] ? text : "Ошибка KUSTA104");
    }

    // Sends items_ to one unit as the sequence with this number. Times turn from milliseconds into
    // seconds, and neighbouring routes are joined: "10: +A, -B; 5;" with one contact each becomes
    // one route call with two entries at 0.010 s, then a delay of 0.005 s.
    void Load(const char* at, int32_t number) {
        std::vector<uint32_t> sessions;
        // A cyclogram can get here without any contact, for example with pauses or "откл все"
        // alone.
        if (unit_) {
            sessions.push_back(unit_->session);
        } else {
            // No contact routed yet: the configuration's units.
            for (int i = 0; i < InstrCount; ++i) {
                InstrRecord* r = InstrList ? InstrList[i] : nullptr;
                if (r && r->session &&
                    (CompareNamesNoCase(r->model, kModel) == 0 || CompareNamesNoCase(r->typeName, kModel) == 0))
                    sessions.push_back(r->session);
            }
            if (sessions.empty()) {
                char text[64];
                std::snprintf(text, sizeof text, "%s не найден", kModel);
                FailText(at, text);
            }
        }
        // The delete goes to every unit gathered, the definition and its entries to the first one.
        for (uint32_t s : sessions) Driver(at, s, vqkusta104_seq_delete(s, 0));
        const uint32_t vi = sessions.front();
        // The size passed is the number of items, so it can exceed the calls made below once
        // routes are joined and short pauses left out.
        Driver(at, vi, vqkusta104_seq_define(vi, number, static_cast<int32_t>(items_.size())));
        for (size_t i = 0; i < items_.size();) {
            const Item& it = items_[i];
            const double seconds = it.time * 0.001;
            switch (it.kind) {
                case ITEM_PAUSE:
                    if (it.time > kInstant) Driver(at, vi, vqkusta104_seq_add_delay(vi, number, seconds));
                    ++i;
                    break;
                case ITEM_ROUTE: {
                    std::vector<uint16_t> entries;
                    size_t j = i;
                    // Takes the first route whatever its time, then the following ones with a time
                    // up to kInstant. Any other item between them, even a pause too short to be
                    // sent, ends the group.
                    do {
                        entries.push_back(items_[j].bus);
                        entries.push_back(items_[j].channel);
                        ++j;
                    } while (j < items_.size() && items_[j].kind == ITEM_ROUTE && items_[j].time <= kInstant);
                    // entries holds bus and channel in turn, so the count j - i is in pairs: two
                    // routes give four values and a count of 2.
                    Driver(at, vi,
                           vqkusta104_seq_add_route(vi, number, seconds, static_cast<int32_t>(j - i), entries.data()));
                    i = j;
                    break;
                }
                case ITEM_REPEAT:
                    Driver(at, vi, vqkusta104_seq_add_repeat(vi, number, seconds, it.arg));
                    ++i;
                    break;
                default:
                    Driver(at, vi, vqkusta104_seq_add_goto(vi, number, seconds, it.arg));
                    ++i;
                    break;
            }
        }
    }

    const char* base_;
    int execute_;
    int count_ = 0;
    std::vector<Item> items_;
    InstrRecord* unit_ = nullptr;
};

// The help texts are written for a wide window; in the narrow column right
// of the text box their lines are broken between words to fit.
void FitHelpText(int panel, int control, int width) {
    const std::string text = TextCtrlString(panel, control);
    // Allows six units of width per character, so a width of 112 gives 18 characters a line.
    const size_t perLine = static_cast<size_t>(width / 6);
    std::string out, line;
    int lines = 0;
    auto flush = [&] {
        out += line + "\n";
        line.clear();
        ++lines;
    };
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string given = text.substr(at, end - at);
        size_t w = 0;
        while (w < given.size()) {
            size_t e = given.find(' ', w);
            if (e == std::string::npos) e = given.size();
            const std::string word = given.substr(w, e - w);
            // With 18 per line, 10 characters and a word of 8 are split, since the space makes 19.
            // A word longer than the line stays whole on a line of its own.
            if (!line.empty() && line.size() + 1 + word.size() > perLine) flush();
            if (!line.empty()) line += ' ';
            line += word;
            w = e + 1;
        }
        flush();
        at = end + 1;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    SetCtrlVal(panel, control, out.c_str());
    SetCtrlAttribute(panel, control, ATTR_HEIGHT, lines * 14 + 4);
}

// Checks the text in the box without loading it: execute is 0, and WithoutHardware and CheckOnly
// are raised for the parse and put back right after. The restore relies on Parser::Run catching
// syntax errors itself. StopRequested is cleared and stays so.
int TranslateCallback(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    const std::string text = TextCtrlString(panel, KUSTAP_TEXTBOX);
    if (text.empty()) return 0;
    const int32_t savedHw = WithoutHardware, savedCheck = CheckOnly;
    StopRequested = 0;
    WithoutHardware = 1;
    CheckOnly = 1;
    int offset = 0;
    const int result = ParseCyclograms(text.c_str(), &offset, 0);
    CheckOnly = savedCheck;
    WithoutHardware = savedHw;
    if (result < 0) SelectTextLine(panel, KUSTAP_TEXTBOX, text, offset);
    else ShowStatus("%s", "OK");
    return 0;
}

int ChanHelpCallback(int, int, int event, void*, int, int) {
    static const char* const kModels[] = {kModel, nullptr};
    if (event == EVENT_COMMIT) StepsHooks.showChannelList(kModels);
    return 0;
}

// ---- the slots ---------------------------------------------------------------------------

void Kusta::FirstLoad(StepPanels&) {
    for (int p : {g_panels.edit, g_panels.view}) {
        if (p <= 0) continue;
        InstallCtrlCallback(p, KUSTAP_TRANSLATE, TranslateCallback, nullptr);
        InstallCtrlCallback(p, KUSTAP_CHANHELP, ChanHelpCallback, nullptr);
        FitHelpText(p, KUSTAP_TEXTMSG_3, 112);
        FitHelpText(p, KUSTAP_TEXTMSG_5, 112);
        int top = 0, height = 0;
        GetCtrlAttribute(p, KUSTAP_TEXTMSG_3, ATTR_TOP, &top);
        GetCtrlAttribute(p, KUSTAP_TEXTMSG_3, ATTR_HEIGHT, &height);
        // The lower texts follow the first one, whose height changed when its lines were broken:
        // with top 100 and height 88 they go to 196 and 214.
        SetCtrlAttribute(p, KUSTAP_TEXTMSG_4, ATTR_TOP, top + height + 8);
        SetCtrlAttribute(p, KUSTAP_TEXTMSG_5, ATTR_TOP, top + height + 26);
    }
    if (g_panels.view > 0) InitViewTextBox(g_panels.view, KUSTAP_TEXTBOX);
}

void Kusta::Layout(Record*, int p) {
    int w = 0, h = 0;
    TextPanelSize(p, KUSTAP_TEXTBOX, &w, &h);
    SetCtrlAttribute(p, KUSTAP_TEXTBOX, ATTR_HEIGHT, h - 24);
    // The box keeps its width if less than 21 would remain, so 143 is the narrowest panel that is
    // rearranged. At w = 500 the box is 378 wide and the column starts at 384.
    if (w - 122 >= 21) {
        SetCtrlAttribute(p, KUSTAP_TEXTBOX, ATTR_WIDTH, w - 122);
        // The buttons and the help stay in the column right of the text.
        for (int c : {KUSTAP_CHANHELP, KUSTAP_TRANSLATE, KUSTAP_TEXTMSG, KUSTAP_TEXTMSG_3, KUSTAP_TEXTMSG_4,
                      KUSTAP_TEXTMSG_5})
            SetCtrlAttribute(p, c, ATTR_LEFT, w - 116);
    }
}

void Kusta::Fill(Record* r, int p) {
    BindBox(r);
    LoadTextCtrl(p, KUSTAP_TEXTBOX, r->text);
    ShowTextPlace(p, KUSTAP_TEXTBOX, r);
}

int Kusta::Read(Record* r, int p) {
    const int changes = UpdateHeapTextFromCtrl(p, KUSTAP_TEXTBOX, &r->text);
    ReadTextPlace(p, KUSTAP_TEXTBOX, r);
    return changes;
}

void Kusta::Describe(Record* r, DescribeOut& out) {
    DescribeHead(&r->head, kTitle, out);
    out.Printf("%s", "Описание циклограмм:\n");
    if (r->text) out.Printf("%s\n", r->text);
    else out.Printf("%s", "<отсутствует>\n");
    return;
}

int Kusta::Save(Record* r, XmlElemHandle params) {
    XmlSetText(params, r->text ? r->text : "");
    return 0;
}

int Kusta::Load(Record* r, XmlElemHandle params) {
    // The old text is released first, since the load gives the record a new one.
    MemFree(r->text);
    r->text = nullptr;
    r->text = LoadTextWithNewline(params, 2);
    return 0;
}

int Kusta::Run(Record* r) {
    if (!r->text || !r->text[0]) return 0;
    int offset = 0;
    // Without hardware the text is still parsed, so a syntax error stops the step in a dry run as
    // well.
    if (ParseCyclograms(r->text, &offset, WithoutHardware ? 0 : 1) >= 0) return 0;
    const int p = StepType<Kusta>::ShowForRunError();
    if (p > 0) SelectTextLine(p, KUSTAP_TEXTBOX, r->text, offset);
    return -1;
}

}  // namespace

// Returns the number of cyclograms, or -1 with the error's byte offset in errPos, which may be
// null. A null text counts as no cyclograms. Each call makes a new Parser, so no unit is carried
// over from an earlier text.
int ParseCyclograms(const char* text, int* errPos, int execute) {
    if (errPos) *errPos = 0;
    if (!text) return 0;
    Parser parser(text, execute);
    return parser.Run(errPos);
}

static intptr_t kusta104defseq_Query(int index) { return StepType<Kusta>::Query(index); }
static const StepTypeRegistrar registered({.query = kusta104defseq_Query, .menuGroup = STEP_MENU_KUSTA104,
                                           .menuPlace = 10});
