// Script variables: the four tables, lookup, element readers, the snapshot
// around a trial run, the per-owner clean-up of globals and the resets.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/sys/systime.h"
#include "script/translate.h"

// Each new variable takes this depth as its level, and DropLocalsAbove later compares against it
// to decide which locals go.
int32_t ProcNestingDepth = 0;
// A reference, not a copy: RefreshPredefined reads the current value of the shared atomic counter
// through it.
std::atomic<int32_t>& TotalErrorCount = allNotNorm;

// In all four tables a slot is free when its name is empty. In a used slot, values points either
// at the storage inside the slot itself or at a MemAlloc block, so a plain struct copy leaves a
// pointer into the source slot and has to be corrected afterwards.
NumVar GlobalNumVars[VAR_TABLE_SIZE];
NumVar LocalNumVars[VAR_TABLE_SIZE];
StrVar GlobalStrVars[VAR_TABLE_SIZE];
StrVar LocalStrVars[VAR_TABLE_SIZE];

// The position here is also the slot that ResetGlobalVars gives the name in GlobalNumVars.
// RefreshPredefined relies on that, so a change of order must be made in both places.
const char* const PredefinedGlobals[6] = {"$$Таймер", "$$БылаОшибка", "$$ВсеОшибки",
                                          "$$Ошибки", "$$UMeas",      "$$IMeas"};

namespace {

// Reads the second character without a check, so callers first make sure that the name begins with
// '$'. For a lone "$" this is then the terminator and the name counts as local.
bool IsGlobalName(const char* name) { return name[1] == '$'; }

NumVar* NumTable(const char* name) { return IsGlobalName(name) ? GlobalNumVars : LocalNumVars; }
StrVar* StrTable(const char* name) { return IsGlobalName(name) ? GlobalStrVars : LocalStrVars; }

// Frees values only when it is a separate block, since the inline storage belongs to the table.
// The zeroing empties the name, which makes the slot free again, and leaves values NULL, so a
// second call on the same slot does no harm.
void FreeSlot(NumVar& v) {
    if (v.values && v.values != &v.inlineValue) MemFree(v.values);
    std::memset(&v, 0, sizeof v);
}

void FreeSlot(StrVar& v) {
    if (v.values && v.values != v.inlineText) MemFree(v.values);
    std::memset(&v, 0, sizeof v);
}

// "$$Таймер", "$$ВсеОшибки" and "$$Ошибки" stay in slots 1, 3 and 4 from
// the reset on; an assigned value lasts until the next refresh.
void RefreshPredefined() {
    // Zero-based, so 0, 2 and 3 are the first, third and fourth names of PredefinedGlobals.
    static const int slots[3] = {0, 2, 3};
    for (int i : slots) {
        NumVar& v = GlobalNumVars[i];
        // The slot may no longer hold the predefined number: creating a string of the same name
        // frees it, and another variable can then move in. Without the name check that variable
        // would be overwritten.
        if (!v.name[0] || v.count < 1 || CompareNamesNoCase(v.name, PredefinedGlobals[i]) != 0) continue;
        if (i == 0) v.values[0] = Timer() - RunTimeOrigin;
        else if (i == 2) v.values[0] = TotalErrorCount.load();
        else v.values[0] = CheckErrorCount;
    }
}

template <class Var>
Var* FindIn(Var* table, const char* name) {
    // Freed slots leave gaps between used ones, so the search can't stop at the first empty name.
    for (int i = 0; i < VAR_TABLE_SIZE; ++i)
        if (table[i].name[0] && CompareNamesNoCase(table[i].name, name) == 0) return &table[i];
    return nullptr;
}

template <class Var>
Var* FreeIn(Var* table) {
    for (int i = 0; i < VAR_TABLE_SIZE; ++i)
        if (!table[i].name[0]) return &table[i];
    return nullptr;
}

// The name at pos into out (33 bytes); its length, 0 when none.
int ReadVarName(const char* pos, char* out) {
    int n = VarNameLength(pos);
    // VarNameLength returns at most VAR_NAME_MAX or 0, which bounds both the copy and the
    // terminator.
    if (n) std::memcpy(out, pos, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

// The index at pos ('['): a position after ']' and the 1-based value, or
// NULL for a malformed one.
const char* ReadIndex(const char* pos, int32_t* index) {
    char token[32];
    int len = 0, ok = 0;
    const char* q = ParseIntOperand(pos + 1, token, 31, &len, &ok, index);
    if (!ok) return nullptr;
    q = SkipBlanks(q);
    if (*q != ']') return nullptr;
    return q + 1;
}

// The shadow tables of the snapshot and the saved error count.
NumVar ShadowNum[2][VAR_TABLE_SIZE];
// The first index is the scope, 0 for globals and 1 for locals; the second is the same slot number
// as in the live table.
StrVar ShadowStr[2][VAR_TABLE_SIZE];
int32_t ShadowCheckErrors = 0;

// The counts of the global slots when the owner last checked.
int32_t GlobalCounts[2][VAR_TABLE_SIZE];
uintptr_t GlobalsSnapshotOwner = 0;

}  // namespace

// Counts the prefix and the name characters: "$$ab" starts at 2 and gives 4, while "$" or "$$"
// alone gives 0. A name longer than VAR_NAME_MAX also gives 0; it is refused, not cut.
int VarNameLength(const char* pos) {
    if (!pos || pos[0] != '$') return 0;
    int n = pos[1] == '$' ? 2 : 1;
    const int prefix = n;
    while (NameCharClass(static_cast<unsigned char>(pos[n]))) {
        if (++n > VAR_NAME_MAX) return 0;
    }
    return n > prefix ? n : 0;
}

// With create set, a string variable of the same name and scope is freed first, so a name stands
// for one kind at a time and pointers to that string's slot or text are no longer usable. A new
// number has count 0 and points at its inline value; the caller sets the count. NULL means a bad
// name, a name not found or a full table.
NumVar* LookupNumVar(const char* name, int create) {
    if (!name || name[0] != '$') return nullptr;
    if (create) {
        if (StrVar* s = FindIn(StrTable(name), name)) FreeSlot(*s);
    }
    // Done before the search, so that a slot returned for the timer or an error counter already
    // holds the present value.
    RefreshPredefined();
    NumVar* table = NumTable(name);
    if (NumVar* v = FindIn(table, name)) return v;
    if (!create) return nullptr;
    NumVar* v = FreeIn(table);
    if (!v) return nullptr;
    std::memset(v, 0, sizeof *v);
    std::snprintf(v->name, sizeof v->name, "%s", name);
    v->level = ProcNestingDepth;
    v->values = &v->inlineValue;
    return v;
}

// Mirrors LookupNumVar: here create frees a number of the same name, a predefined one included. No
// refresh is needed, because the predefined variables are numbers.
StrVar* LookupStrVar(const char* name, int create) {
    if (!name || name[0] != '$') return nullptr;
    if (create) {
        if (NumVar* n = FindIn(NumTable(name), name)) FreeSlot(*n);
    }
    StrVar* table = StrTable(name);
    if (StrVar* v = FindIn(table, name)) return v;
    if (!create) return nullptr;
    StrVar* v = FreeIn(table);
    if (!v) return nullptr;
    std::memset(v, 0, sizeof *v);
    std::snprintf(v->name, sizeof v->name, "%s", name);
    v->level = ProcNestingDepth;
    v->values = v->inlineText;
    return v;
}

NumVar* TakeNumVarRef(const char* pos, int create) {
    char name[40];
    return ReadVarName(pos, name) ? LookupNumVar(name, create) : nullptr;
}

StrVar* TakeStrVarRef(const char* pos, int create) {
    char name[40];
    return ReadVarName(pos, name) ? LookupStrVar(name, create) : nullptr;
}

// Without '[' the first element is taken. An index is 1-based: with count 3, "[3]" reads
// values[2], and "[4]" fails. On failure ok is 0 and the position comes back unmoved, so the
// caller can report the place.
const char* GetNumElement(const char* pos, const NumVar* var, int* ok, double* value) {
    *ok = 0;
    if (!var) return pos;
    if (*pos != '[') {
        *value = var->values[0];
        *ok = 1;
        return pos;
    }
    int32_t i = 0;
    const char* q = ReadIndex(pos, &i);
    if (!q || i < 1 || i > var->count) return pos;
    *value = var->values[i - 1];
    *ok = 1;
    return q;
}

// Hands out a pointer into the variable's own storage, valid only until the slot is freed.
// Elements lie one after another, STR_VAR_TEXT bytes each, so "[2]" starts STR_VAR_TEXT bytes in.
const char* GetStrElement(const char* pos, StrVar* var, int* ok, char** text) {
    *ok = 0;
    if (!var) return pos;
    if (*pos != '[') {
        *text = var->values;
        *ok = 1;
        return pos;
    }
    int32_t i = 0;
    const char* q = ReadIndex(pos, &i);
    if (!q || i < 1 || i > var->count) return pos;
    *text = var->values + static_cast<size_t>(i - 1) * STR_VAR_TEXT;
    *ok = 1;
    return q;
}

// Gives a zero-based index, with two negative codes for the errors. With count 5, "[5]" gives 4,
// "[6]" gives -2, and "[0]" or a malformed index gives -1. A missing index gives 0.
const char* ParseArrayIndex(const char* pos, int count, int* index) {
    if (*pos != '[') {
        *index = 0;
        return pos;
    }
    int32_t i = 0;
    const char* q = ReadIndex(pos, &i);
    if (!q || i < 1) {
        *index = -1;
        return pos;
    }
    if (i > count) {
        *index = -2;
        return pos;
    }
    *index = i - 1;
    return q;
}

// The buffer carries the name in and the text out, so it needs maximum + 1 bytes. On each failure
// it still holds the name.
const char* SubstStrVar(const char* pos, char* buffer, int maximum) {
    StrVar* v = LookupStrVar(buffer, 0);
    if (!v) return pos;
    int32_t i = 1;
    const char* after = pos;
    if (*pos == '[') {
        const char* at = SkipBlanks(pos + 1);
        // Tells an index taken from a variable, such as "[$i]" or "[-$i]", from a literal one. A
        // literal "[0]" is thus refused in a check run too.
        const bool byVariable = at[0] == '$' || (at[0] == '-' && at[1] == '$');
        char token[32];
        int len = 0, ok = 0;
        const char* q = ParseIntOperand(pos + 1, token, 31, &len, &ok, &i);
        // A checked procedure runs with its numeric parameters at 1, but a
        // counter it computes may still read 0 there.
        if (ok && i == 0 && byVariable && CheckOnly && ProcNestingDepth > 0) i = 1;
        q = SkipBlanks(q);
        // A malformed index returns the place where reading stopped, whereas an index beyond the
        // count returns the starting position.
        if (!ok || *q != ']' || i < 1) return q;
        if (i > v->count) return pos;
        after = q + 1;
    }
    const char* text = v->values + static_cast<size_t>(i - 1) * STR_VAR_TEXT;
    std::snprintf(buffer, static_cast<size_t>(maximum) + 1, "%s", text);
    return after;
}

// With level 1, variables of levels 0 and 1 stay and those of level 2 and deeper are freed.
void DropLocalsAbove(int level) {
    for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
        if (LocalNumVars[i].name[0] && LocalNumVars[i].level > level) FreeSlot(LocalNumVars[i]);
        if (LocalStrVars[i].name[0] && LocalStrVars[i].level > level) FreeSlot(LocalStrVars[i]);
    }
}

// The first call for an owner only records the counts. The next call for the same owner frees each
// global whose slot had count 0 in that record and has a count now, then records again. A call for
// another owner in between frees nothing and starts a new record.
void DropGlobalsSinceSnapshot(uintptr_t owner) {
    if (owner == GlobalsSnapshotOwner) {
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            if (GlobalNumVars[i].name[0] && GlobalNumVars[i].count != 0 && GlobalCounts[0][i] == 0)
                FreeSlot(GlobalNumVars[i]);
        }
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            if (GlobalStrVars[i].name[0] && GlobalStrVars[i].count != 0 && GlobalCounts[1][i] == 0)
                FreeSlot(GlobalStrVars[i]);
        }
    }
    GlobalsSnapshotOwner = owner;
    for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
        // Recorded after the freeing, so a slot just emptied is stored as 0 and whatever fills it
        // later counts as new.
        GlobalCounts[0][i] = GlobalNumVars[i].name[0] ? GlobalNumVars[i].count : 0;
        GlobalCounts[1][i] = GlobalStrVars[i].name[0] ? GlobalStrVars[i].count : 0;
    }
}

void ResetGlobalVars() {
    // The recorded counts describe variables that are about to go, so they must not be compared
    // with the new ones.
    GlobalsSnapshotOwner = 0;
    for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
        FreeSlot(GlobalNumVars[i]);
        FreeSlot(GlobalStrVars[i]);
    }
    // The script's timer variable counts from here, so it starts again near 0.
    RunTimeOrigin = Timer();
    for (int i = 0; i < 6; ++i) {
        NumVar& v = GlobalNumVars[i];
        std::snprintf(v.name, sizeof v.name, "%s", PredefinedGlobals[i]);
        v.level = 0;
        v.count = 1;
        // FreeSlot left values NULL; without this the first refresh would write through it.
        v.values = &v.inlineValue;
        v.inlineValue = 0.0;
    }
}

void ResetLocalVars() {
    for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
        FreeSlot(LocalNumVars[i]);
        FreeSlot(LocalStrVars[i]);
    }
    for (LoopSlot& s : LoopTable) {
        s.name[0] = '\0';
        s.start = nullptr;
    }
}

// Makes a deep copy of all four tables and of CheckErrorCount, for RestoreVarSnapshot to use up.
// An earlier snapshot that was not restored is freed slot by slot on the way.
void SaveVarSnapshot() {
    NumVar* num[2] = {GlobalNumVars, LocalNumVars};
    StrVar* str[2] = {GlobalStrVars, LocalStrVars};
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            NumVar& s = ShadowNum[t][i];
            FreeSlot(s);
            const NumVar& v = num[t][i];
            if (v.name[0]) {
                s = v;
                // After the struct copy values still refers to the live variable. Left so,
                // FreeSlot on the shadow would free the live block.
                s.values = &s.inlineValue;
                // An inline value came along with the struct copy; a separate block needs its own
                // copy.
                if (v.values != &v.inlineValue && v.count > 0) {
                    auto* block = static_cast<double*>(
                        MemAlloc(__FILE__, __LINE__, sizeof(double) * static_cast<size_t>(v.count)));
                    if (block) {
                        std::memcpy(block, v.values, sizeof(double) * static_cast<size_t>(v.count));
                        s.values = block;
                    } else {
                        s.count = 0;  // nothing to restore from
                    }
                }
            }
            StrVar& ss = ShadowStr[t][i];
            FreeSlot(ss);
            const StrVar& w = str[t][i];
            if (w.name[0]) {
                ss = w;
                ss.values = ss.inlineText;
                if (w.values != w.inlineText && w.count > 0) {
                    const size_t bytes = static_cast<size_t>(w.count) * STR_VAR_TEXT;
                    auto* block = static_cast<char*>(MemAlloc(__FILE__, __LINE__, bytes));
                    if (block) {
                        std::memcpy(block, w.values, bytes);
                        ss.values = block;
                    } else {
                        ss.count = 0;
                    }
                }
            }
        }
    }
    ShadowCheckErrors = CheckErrorCount;
}

// Brings back values, not variables: names, counts and slots stay as the trial run left them. The
// shadow is freed along the way, so one snapshot serves one restore; a second restore without a
// new save would zero all named variables.
void RestoreVarSnapshot() {
    NumVar* num[2] = {GlobalNumVars, LocalNumVars};
    StrVar* str[2] = {GlobalStrVars, LocalStrVars};
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < VAR_TABLE_SIZE; ++i) {
            NumVar& v = num[t][i];
            NumVar& s = ShadowNum[t][i];
            if (v.name[0]) {
                // Only what the shadow holds comes back; the rest is zero.
                const int have = s.name[0] ? (s.count < 1 ? (s.values == &s.inlineValue ? 1 : 0) : s.count) : 0;
                const int n = v.count < 1 ? 1 : v.count;
                // If an array had 2 elements at the save and has 5 now, the first two get their
                // old values and the other three become 0. A variable with count 0 still has its
                // one inline value handled.
                for (int k = 0; k < n; ++k) v.values[k] = k < have ? s.values[k] : 0.0;
            }
            FreeSlot(s);
            StrVar& w = str[t][i];
            StrVar& ss = ShadowStr[t][i];
            if (w.name[0]) {
                const int have = ss.name[0] ? (ss.count < 1 ? (ss.values == ss.inlineText ? 1 : 0) : ss.count) : 0;
                const int n = w.count < 1 ? 1 : w.count;
                for (int k = 0; k < n; ++k) {
                    char* dst = w.values + static_cast<size_t>(k) * STR_VAR_TEXT;
                    if (k < have) std::memcpy(dst, ss.values + static_cast<size_t>(k) * STR_VAR_TEXT, STR_VAR_TEXT);
                    else std::memset(dst, 0, STR_VAR_TEXT);
                }
            }
            FreeSlot(ss);
        }
    }
    CheckErrorCount = ShadowCheckErrors;
}

// Looks without create first, so an existing number is reused and a string is replaced only when
// there is no such number. In an array just the first element changes. Returns -1 for a bad name
// or a full table.
int SetNumVarValue(const char* name, double value) {
    NumVar* v = LookupNumVar(name, 0);
    if (!v) v = LookupNumVar(name, 1);
    if (!v) return -1;
    // A newly created slot has count 0, which GetNumVarValue treats as having no value.
    if (v->count < 1) {
        v->count = 1;
        v->values = &v->inlineValue;
    }
    v->values[0] = value;
    return 0;
}

// Returns 1 when there is a value and 0 otherwise. The value pointer may be NULL when the caller
// just wants to know that.
int GetNumVarValue(const char* name, double* value) {
    NumVar* v = LookupNumVar(name, 0);
    if (!v || v->count < 1) return 0;
    if (value) *value = v->values[0];
    return 1;
}

int SetStrVarValue(const char* name, const char* text) {
    StrVar* v = LookupStrVar(name, 0);
    if (!v) v = LookupStrVar(name, 1);
    if (!v) return -1;
    if (v->count < 1) {
        v->count = 1;
        v->values = v->inlineText;
    }
    // Text longer than STR_VAR_TEXT - 1 bytes is cut, and NULL is stored as an empty string.
    std::snprintf(v->values, STR_VAR_TEXT, "%s", text ? text : "");
    return 0;
}
