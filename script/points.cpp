// Point operands of the measurement language, the statements that put
// groups of points onto the main unit's measuring buses, and the meter
// state kept around statements that change it.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "measure/Measure.h"
#include "script/exec_internal.h"

// Turns the point operands of a statement into contact lists and connects those lists to the
// measuring buses of the main unit. ParseStatementOperands fills the operand fields of
// MeasProgState through ParsePointOperand; ExecBusStatement moves the resulting contacts into the
// plus and minus lists, which outlive the statement, and hands them to ConnectContactsToMeter.
// Around this, one meter mode and one image of the R settings can be saved and put back.
// MeterStateSaved is set while that saved pair is waiting to be restored, and SaveMeterState does
// nothing until it is cleared.
int32_t MeterStateSaved = 0;

namespace {

constexpr char kSyntax[] = "Ошибка синтаксиса";

int32_t g_savedMode = 0;
// The R settings from `mode` up to and including `r.maxI`.
constexpr size_t kRStateBytes = offsetof(MeasModeSettings, r) + offsetof(decltype(MeasModeSettings::r), maxI) +
                                sizeof(double);
// A raw byte image of the leading part of the R block. Fields of MeasModeSettings placed after
// r.maxI are neither saved nor restored, so moving a field across that point changes what a
// restore covers.
unsigned char g_savedR[kRStateBytes] = {};

// Gives null when there is no instrument or it lacks INSTR_MAIN, so callers test the result before
// using its session.
InstrRecord* MainUnit() { return instr6483 && (instr6483->flags & INSTR_MAIN) ? instr6483 : nullptr; }

// Only the first instrument slot counts. ConnectContactsToMeter relies on this when it takes
// chan[0] as the channel on the main unit.
bool OnMainUnit(const ContactRecord* c) {
    return c && c->instr[0] && (c->instr[0]->flags & INSTR_MAIN);
}

const char* MainUnitName() {
    InstrRecord* u = MainUnit();
    return u ? InstrDisplayName(u) : "";
}

// A token at p, a string variable replaced by its text; the position after it.
const char* TokenWithStrVar(const char* p, char* buf, int max) {
    int len = 0;
    const char* after = NextToken(p, buf, max, &len);
    if (buf[0] == '$') after = SubstStrVar(after, buf, max);
    return after;
}

}  // namespace

// Copies the saved pair out without looking at MeterStateSaved or changing it; UnstashMeterState,
// by contrast, always raises the flag.
void StashMeterState(int32_t* mode, std::vector<unsigned char>* settings) {
    *mode = g_savedMode;
    settings->assign(g_savedR, g_savedR + kRStateBytes);
}

void UnstashMeterState(int32_t mode, const std::vector<unsigned char>& settings) {
    g_savedMode = mode;
    // The copy reads exactly kRStateBytes from the vector, so one of any other size must not reach
    // it.
    if (settings.size() == kRStateBytes) std::memcpy(g_savedR, settings.data(), kRStateBytes);
    MeterStateSaved = 1;
}

void SaveMeterState() {
    // The first save wins. A second call before a restore would overwrite the original settings
    // with ones a statement has already changed.
    if (MeterStateSaved || !d6483) return;
    g_savedMode = d6483->meas.current.mode;
    std::memcpy(g_savedR, &d6483->meas.blocks[MEAS_KIND_R], kRStateBytes);
    MeterStateSaved = 1;
}

void RestoreMeterState() {
    if (!MeterStateSaved) return;
    // Cleared before the other checks, so one save serves one restore, and the saved state is
    // given up even if d6483 is absent.
    MeterStateSaved = 0;
    if (!d6483) return;
    InstrRecord* unit = MainUnit();
    if (!WithoutHardware && unit && unit->session) {
        SetMeterStatus(ReleaseAllRelays(unit->session));
    }
    // The R block goes back before SetupMeasMode, so the mode is set up with the restored settings
    // already in place. The relays were released earlier, while the changed mode was still
    // current.
    std::memcpy(&d6483->meas.blocks[MEAS_KIND_R], g_savedR, kRStateBytes);
    SetupMeasMode(g_savedMode);
}

// Acts only when one side is a single contact and the other has at least two: {A} against {A, B,
// C} leaves {B, C}. One against one, or group against group, stays as it is.
void DropSelfFromGroup(ContactRecord** list1, int* count1, ContactRecord** list2, int* count2) {
    auto drop = [](ContactRecord* self, ContactRecord** list, int* count) {
        int n = 0;
        // Compacts in place and keeps the order; n never passes i. The array itself is not
        // reallocated, so it is still freed through the same pointer.
        for (int i = 0; i < *count; ++i)
            if (list[i] != self) list[n++] = list[i];
        *count = n;
    };
    if (*count1 == 1 && *count2 >= 2) drop(list1[0], list2, count2);
    else if (*count2 == 1 && *count1 >= 2) drop(list2[0], list1, count1);
}

// Reduces each written form to one reference text, with variables replaced, and lets
// ResolveContactRef turn it into contacts. display needs 128 bytes and errorText 256. On failure
// count is negative and the position is the start of the operand; on success the caller owns the
// list and frees it with MemFree.
const char* ParsePointOperand(const char* pos, char* display, ContactRecord*** list, int* count, char* errorText) {
    *list = nullptr;
    *count = -1;
    errorText[0] = '\0';
    display[0] = '\0';
    char tok[128];
    const char* start = SkipBlanks(pos);
    const char* p = TokenWithStrVar(pos, tok, 127);
    std::string text;
    if (std::strcmp(tok, "(") == 0) {
        // The search ends at ';' as well, so a forgotten parenthesis is reported here and does not
        // swallow the next statement. Nested parentheses are not counted: the first ')' closes the
        // list.
        const char* q = p;
        while (*q && *q != ')' && *q != ';') ++q;
        if (*q != ')') {
            std::snprintf(errorText, 256, "%s", "Пропущен символ ')'");
            return start;
        }
        text.assign(p, q);
        p = q + 1;
    } else if (std::strcmp(tok, "#") == 0 || CompareNamesNoCase(tok, "№") == 0) {
        char num[128];
        int len = 0, ok = 0;
        int32_t chain = 0;
        p = ParseIntOperand(p, num, 31, &len, &ok, &chain);
        if (!ok) {
            std::snprintf(errorText, 256, "%s", "Ожидается число или переменная");
            return start;
        }
        // The number is written back as digits, so a variable works in both places: with n at 5,
        // "#$n[*]" becomes "#5[*]".
        text = "#" + std::to_string(chain);
        const char* q = SkipLineBlanks(p);
        if (*q == '[') {
            q = SkipLineBlanks(q + 1);
            std::string index;
            if (*q == '*') {
                index = "*";
                ++q;
            } else {
                int32_t i = 0;
                q = ParseIntOperand(q, num, 31, &len, &ok, &i);
                if (!ok) {
                    std::snprintf(errorText, 256, "%s", "Ожидается число или переменная");
                    return start;
                }
                index = std::to_string(i);
            }
            q = SkipLineBlanks(q);
            if (*q != ']') {
                std::snprintf(errorText, 256, "%s", "Пропущен символ ']'");
                return start;
            }
            text += "[" + index + "]";
            p = q + 1;
        }
    } else if (NameCharClass(static_cast<unsigned char>(tok[0])) || tok[0] == '$') {
        text = tok;
        // Joins the pieces of a compound name. After '-' or '.' a string variable may supply the
        // piece; after ':' a numeric one may, so with n at 7 "X1:$n" becomes "X1:7".
        for (;;) {
            if (*p == '-' || *p == '.') {
                text += *p;
                p = TokenWithStrVar(p + 1, tok, 127);
                text += tok;
            } else if (*p == ':') {
                int len = 0;
                p = ExpandNameToken(p + 1, tok, 127, &len);
                text += ':';
                text += tok;
            } else {
                break;
            }
        }
    } else {
        std::snprintf(errorText, 256, "%s", kSyntax);
        return start;
    }
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    // Only the displayed text is cut to 127 characters; the resolver gets the whole reference.
    std::snprintf(display, 128, "%s", text.c_str());
    int errPos = 0;
    int n = ResolveContactRef(1, text.c_str(), list, &errPos, errorText);
    if (n < 0) {
        *count = n;
        if (!errorText[0]) std::snprintf(errorText, 256, "%s", kSyntax);
        return start;
    }
    // An empty result counts as an error. The list is freed here and count keeps its initial -1,
    // so the caller has nothing to release.
    if (n == 0) {
        MemFree(*list);
        *list = nullptr;
        std::snprintf(errorText, 256, "%s", kSyntax);
        return start;
    }
    *count = n;
    // A chain reference that comes down to one contact gets that contact's name added in
    // parentheses, as far as the space left in display allows.
    if (n == 1 && (text[0] == '#')) {
        size_t used = std::strlen(display);
        std::snprintf(display + used, 128 - used, " (%s)", (*list)[0]->name);
    }
    return p;
}

// The pointers and counts are reset together with the release, so a later call, such as the one
// opening ParseStatementOperands, cannot free the same arrays again.
void FreeOperandLists(MeasProgState& st) {
    MemFree(st.list1);
    MemFree(st.list2);
    st.list1 = st.list2 = nullptr;
    st.count1 = st.count2 = 0;
}

// Classifies the operands into operandKind: probes, a command to a message-based slot, points, or
// a single point read through its instrument. With forBus set, only point lists are accepted and
// the one-point rule at the end is skipped. Results of the previous statement are cleared first,
// so a failed parse cannot leave an old slot or instrument selected.
int ParseStatementOperands(MeasProgState& st, int forBus) {
    FreeOperandLists(st);
    st.name1.clear();
    st.name2.clear();
    st.operandKind = OPND_POINTS;
    st.instr = nullptr;
    st.mbSlot = -1;
    st.mbCommand.clear();
    st.powerRequest = 0;
    st.mbValueIndex = 0;
    const bool measuring = st.pending <= ACT_COMPARE_VAR;
    char word[128];
    const char* after = PeekWord(SkipBlanks(st.pos), word, sizeof word);
    if (!forBus && CompareNamesNoCase(word, "изм6483") == 0) {
        if (!measuring) return ScriptError(st, st.pos, "%s", kSyntax);
        st.operandKind = OPND_PROBES;
        st.name1 = "на щупах";
        st.pos = after;
        return STMT_NEXT;
    }
    // A command to a message-based slot: "name: command".
    if (!forBus && measuring && word[0] && *after == ':') {
        for (int s = 0; s < MBASED_SLOT_COUNT; ++s) {
            if (!MBasedSlots[s].name[0] || CompareNamesNoCase(MBasedSlots[s].name, word) != 0) continue;
            // A contact of the same name takes precedence over the slot, and the text is then
            // parsed as a point.
            if (FindContactByName(word)) break;
            const char* q = after + 1;
            // The rest of the line up to its final ';' is the command.
            if (ExpandMessageLine(st.mode, st.formatter, &q, nullptr) < 0)
                return ScriptError(st, st.pos, "%s", "Нет закрывающих кавычек!");
            std::string cmd = SharedTextBuffer;
            // The expansion doubles '%' for printf; the instrument gets the text itself.
            std::string plain;
            // A doubled sign adds one '%' and skips its twin, so "50%%" becomes "50%"; a lone '%'
            // passes through.
            for (size_t i = 0; i < cmd.size(); ++i) {
                plain += cmd[i];
                if (cmd[i] == '%' && i + 1 < cmd.size() && cmd[i + 1] == '%') ++i;
            }
            while (!plain.empty() && static_cast<unsigned char>(plain.back()) <= ' ') plain.pop_back();
            if (plain.empty()) return ScriptError(st, st.pos, "%s", kSyntax);
            if (!WithoutHardware && MBasedSlots[s].session == 0)
                return ScriptError(st, st.pos, "Ошибка: не открыт инструмент %s!", MBasedSlots[s].name);
            // The display name is built before the terminator is appended, so the control
            // character goes to the instrument command alone.
            st.name1 = std::string(MBasedSlots[s].name) + ": " + plain;
            if (MBasedSlots[s].termChar) plain += static_cast<char>(MBasedSlots[s].termChar);
            st.mbCommand = plain;
            st.mbSlot = s;
            st.operandKind = OPND_MB_CMD;
            st.pos = q;
            return STMT_NEXT;
        }
    }
    char display[128], error[256];
    int count = 0;
    const char* p = ParsePointOperand(st.pos, display, &st.list1, &count, error);
    if (count <= 0) return ScriptError(st, p, "%s", error);
    st.count1 = count;
    st.name1 = display;
    const char* q = SkipLineBlanks(p);
    if (*q == ',') {
        q = SkipLineBlanks(q + 1);
        // 0xB9 is the Windows-1251 numero sign, taken here like '#'. With insulCompensation on,
        // this shortcut is skipped and "#*" goes through ParsePointOperand like other text.
        if ((*q == '#' || static_cast<unsigned char>(*q) == 0xB9) && q[1] == '*' &&
            !(d6483 && d6483->insulCompensation)) {
            // The first contact of every chain not in the first list.
            std::vector<ContactRecord*> firsts;
            if (d6483) {
                for (int c = 0; c < d6483->chainCount; ++c) {
                    const ChainRecord& ch = d6483->chains[c];
                    // Chains without contacts, or whose first index lies outside ContactTable, are
                    // passed over before the table is indexed.
                    if (ch.contactCount < 1 || ch.contacts[0] < 0 || ch.contacts[0] >= ContactCount) continue;
                    ContactRecord* k = &ContactTable[ch.contacts[0]];
                    bool inFirst = false;
                    // Compares record addresses, and only for the first contact of the chain. With
                    // first contacts A, B and C and a first list of {B}, the second group becomes
                    // {A, C}.
                    for (int i = 0; i < st.count1; ++i) inFirst = inFirst || st.list1[i] == k;
                    if (!inFirst) firsts.push_back(k);
                }
            }
            if (firsts.empty()) return ScriptError(st, q, "%s", "Не указана вторая группа контатов");
            // The vector's contents are copied into MemAlloc memory because FreeOperandLists
            // releases list2 with MemFree, whichever branch filled it.
            st.list2 = static_cast<ContactRecord**>(MemAlloc(MEM_HERE, sizeof(ContactRecord*) * firsts.size()));
            if (!st.list2) return ScriptError(st, q, "%s", "Недостаточно памяти для выполнения операции!");
            std::memcpy(st.list2, firsts.data(), sizeof(ContactRecord*) * firsts.size());
            st.count2 = static_cast<int>(firsts.size());
            st.name2 = "#*";
            p = q + 2;
        } else {
            if (!*q || *q == ';' || *q == '\n' || *q == '?')
                return ScriptError(st, q, "%s", "Не указана вторая группа контатов");
            p = ParsePointOperand(q, display, &st.list2, &count, error);
            if (count <= 0) return ScriptError(st, p, "%s", error);
            st.count2 = count;
            st.name2 = display;
        }
    } else if (*q == '/' && st.count1 == 1 && st.name1.find(':') != std::string::npos) {
        // A short second operand: another pin of the same connector.
        char tok[128];
        int len = 0;
        const char* r = ExpandNameToken(q + 1, tok, 127, &len);
        // Keeps the first name up to and including its colon: "X1:3/4" gives "X1:" plus "4", so
        // the second point is X1:4.
        std::string text = st.name1.substr(0, st.name1.find(':') + 1) + tok;
        int errPos = 0;
        int n = ResolveContactRef(1, text.c_str(), &st.list2, &errPos, error);
        if (n <= 0) return ScriptError(st, q, "%s", n < 0 && error[0] ? error : kSyntax);
        st.count2 = n;
        st.name2 = text;
        p = r;
    }
    st.pos = p;
    // Must come before the count2 test below, because it can change either count.
    if (st.count1 > 0 && st.count2 > 0) DropSelfFromGroup(st.list1, &st.count1, st.list2, &st.count2);
    if (forBus || st.count2 > 0) return STMT_NEXT;
    if (st.count1 != 1) return ScriptError(st, st.stmtStart, "%s", "Должна быть указана одна точка");
    ContactRecord* c = st.list1[0];
    // The slots are filled from the front, so the first null ends the search. The first power
    // instrument, or message-based one with a context, decides the kind; without either the
    // operand stays OPND_POINTS. instrChan counts from 1, while chan counts from 0.
    for (int k = 0; k < 4 && c->instr[k]; ++k) {
        if (c->instr[k]->flags & INSTR_POWER) {
            st.operandKind = OPND_POWER;
            st.instr = c->instr[k];
            st.instrChan = c->chan[k] + 1;
            break;
        }
        if ((c->instr[k]->flags & INSTR_MBASED) && c->instr[k]->context) {
            st.operandKind = OPND_MB_VALUE;
            st.instr = c->instr[k];
            st.instrChan = c->chan[k] + 1;
            break;
        }
    }
    return STMT_NEXT;
}

// Puts one or two contact groups on the buses and returns 0, or -1 with the error already shown. A
// bus of 0 always means a pair of groups without touching the meter mode; 1 or 2 names the bus for
// a single group.
int ConnectContactsToMeter(int bus, int count1, ContactRecord** list1, int count2, ContactRecord** list2) {
    std::vector<int32_t> ch1, ch2;
    // Runs over both lists as one: with count1 at 2, i = 4 is list2[2]. All contacts are checked
    // before anything is staged, so a bad one leaves the relays as they were.
    for (int i = 0; i < count1 + count2; ++i) {
        ContactRecord* c = i < count1 ? list1[i] : list2[i - count1];
        if (!OnMainUnit(c)) {
            ShowStatusError("Контакт %s не подключен к коммутатору %s", c ? c->name : "", MainUnitName());
            return -1;
        }
        (i < count1 ? ch1 : ch2).push_back(c->chan[0]);
    }
    if (bus && d6483) {
        const MeasModeSettings* u = GetModeSettings(4);
        // Mode 4 with a range of at least 999 is left alone, so repeated bus statements do not set
        // the mode up again.
        if (!(d6483->meas.current.mode == 4 && u && u->range >= 999.0)) {
            MeasModeSettings* w = GetModeSettings(4);
            if (w) w->range = 1000.0;
            SetupMeasMode(4);
        }
    }
    // The contact check and the mode setup above also run without hardware; only the relay
    // commands are skipped.
    if (WithoutHardware) return 0;
    InstrRecord* unit = MainUnit();
    const uint32_t vi = unit ? unit->session : 0;
    if (count2 > 0 || bus == 0) SetMeterStatus(UnitStageGroups(vi, 1, ch1.data(), count1, ch2.data(), count2));
    else SetMeterStatus(UnitStageGroup(vi, bus, ch1.data(), count1));
    SetMeterStatus(UnitApply(vi));
    // The pending error is copied out, shown and then cleared, so that it is not reported a second
    // time by a later operation.
    if (ExecErrorText.Pending()) {
        char text[EXEC_ERROR_TEXT_SIZE];
        ExecErrorText.Get(text, sizeof text);
        ShowStatusError("%s", text);
        ExecErrorText.Clear();
        return -1;
    }
    return 0;
}

void DropBusLists(MeasProgState& st) {
    st.busKind = 0;
    // With nothing on the buses the function ends here, without releasing relays or restoring a
    // saved meter state.
    if (st.plus.empty() && st.minus.empty()) return;
    st.plus.clear();
    st.minus.clear();
    // RestoreMeterState already releases the relays, so the direct release is needed only when no
    // state was saved.
    if (MeterStateSaved) {
        RestoreMeterState();
    } else if (!WithoutHardware) {
        InstrRecord* unit = MainUnit();
        if (unit && unit->session) {
            SetMeterStatus(ReleaseAllRelays(unit->session));
        }
    }
}

// kind 1 works on the plus list, 2 on the minus list and 3 on both. A connecting statement adds
// its points to those already there and reconnects the full lists; the switch-off form clears one
// side and connects the other again.
int ExecBusStatement(MeasProgState& st, int kind) {
    char word[128];
    const char* after = PeekWord(st.pos, word, sizeof word);
    if (MatchKeyword(word, "отключить", "выключить", nullptr)) {
        const char* q = SkipLineBlanks(after);
        if (*q != ';') return ScriptError(st, q, "%s", "Ожидается символ ';'");
        st.pos = q + 1;
        if (CheckOnly) return STMT_NEXT;
        // Switching off both sides only records busKind 4 here; the lists and relays are not
        // touched in this branch.
        if (kind == 3) {
            st.busKind = 4;
            return STMT_NEXT;
        }
        std::vector<ContactRecord*>& dropped = kind == 1 ? st.plus : st.minus;
        std::vector<ContactRecord*>& kept = kind == 1 ? st.minus : st.plus;
        if (dropped.empty()) return STMT_NEXT;
        // Cleared before the hardware test, so the lists follow the script in a run without
        // hardware too.
        dropped.clear();
        if (WithoutHardware) return STMT_NEXT;
        RestoreMeterState();
        InstrRecord* unit = MainUnit();
        if (!unit) return STMT_NEXT;
        UnitStageOffAll(unit->session);
        // All relays are staged off first, then the kept side is staged over that: dropping plus
        // puts the minus list back on bus 2. ConnectContactsToMeter applies the result itself, so
        // the separate UnitApply is needed only when nothing is kept.
        if (!kept.empty()) {
            if (ConnectContactsToMeter(kind == 1 ? 2 : 1, static_cast<int>(kept.size()), kept.data(), 0, nullptr) < 0) {
                st.result = -1;
                return STMT_ERROR;
            }
        } else {
            SetMeterStatus(UnitApply(unit->session));
        }
        return STMT_NEXT;
    }
    const int pendingBefore = st.pending;
    st.pending = 10;  // not a measurement: no probes or instrument commands here
    int r = ParseStatementOperands(st, 1);
    // Put back before the result is examined, so an error return does not leave the substitute
    // action in st.pending.
    st.pending = pendingBefore;
    if (r != STMT_NEXT) return r;
    if ((kind != 3 && st.count2 > 0) || (kind == 3 && st.count2 == 0))
        return ScriptError(st, st.stmtStart, "%s", "Ошибка синтаксиса");
    const char* q = SkipLineBlanks(st.pos);
    if (*q != ';') return ScriptError(st, q, "%s", "Ожидается символ ';'");
    st.pos = q + 1;
    // Only the contact pointers are copied, so the operand arrays can be freed right after. Adding
    // to the end is what lets several statements build up one bus.
    if (kind == 1 || kind == 3) st.plus.insert(st.plus.end(), st.list1, st.list1 + st.count1);
    if (kind == 2) st.minus.insert(st.minus.end(), st.list1, st.list1 + st.count1);
    if (kind == 3) st.minus.insert(st.minus.end(), st.list2, st.list2 + st.count2);
    FreeOperandLists(st);
    // A check has already added the points to the lists above, so this walks the accumulated
    // lists, not just the points of this statement.
    if (CheckOnly) {
        // Only the check that every point is on the main unit.
        for (ContactRecord* c : st.plus)
            if (!OnMainUnit(c))
                return ScriptError(st, st.stmtStart, "Контакт %s не подключен к коммутатору %s", c->name, MainUnitName());
        for (ContactRecord* c : st.minus)
            if (!OnMainUnit(c))
                return ScriptError(st, st.stmtStart, "Контакт %s не подключен к коммутатору %s", c->name, MainUnitName());
        return STMT_NEXT;
    }
    const int bus = kind == 2 ? 2 : 1;
    // Both complete lists are passed each time. As soon as the minus list is not empty, the two
    // are staged as a pair, and bus then only decides that the meter mode is checked.
    if (ConnectContactsToMeter(bus, static_cast<int>(st.plus.size()), st.plus.data(), static_cast<int>(st.minus.size()),
                               st.minus.data()) < 0) {
        // Moves the position back to the start of the statement, so the failure points at the
        // whole statement and not at the text after its ';'.
        st.pos = st.stmtStart;
        st.result = -1;
        return STMT_ERROR;
    }
    return STMT_NEXT;
}
