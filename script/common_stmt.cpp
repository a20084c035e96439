// The statements every script shares: report and operator messages, jumps,
// loops, delays, stopping a task, variable definitions and assignments.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui.h"
#include "script/translate.h"

// Reads one statement at *pos, carries it out or checks it, and tells the caller through a COMMON_
// code what to do next. ExecCommonStatement takes the first token: a '$' name goes to
// VariableStatement, which picks one of the string or number handlers, and other words are chosen
// by keyword number. LoopStart and LoopEnd meet through LoopTable, where a slot holds the loop
// variable's name and the place to go back to. Expanded texts arrive in SharedTextBuffer, so they
// have to be used or copied before the next expansion. With checkOnly set, dialogs, log lines and
// delays are skipped, but variables are still defined and changed so that later statements can be
// checked against them.
LoopSlot LoopTable[LOOP_SLOT_COUNT];
// Set by AssignNumber just before it returns COMMON_ASSIGN, for the caller that finishes the
// assignment.
NumVar* AssignTarget = nullptr;
// Counted from 1, as in the script; a variable without an index gives 1.
int32_t AssignTargetIndex = 0;

namespace {

const char kSyntax[] = "Ошибка синтаксиса";
const char kNoMemory[] = "Недостаточно памяти для выполнения операции!";
const char kNoName[] = "Имя переменной не определено";
const char kIndex[] = "Индекс за пределами массива";
const char kBadString[] = "Неверно определена строковая переменная";
const char kNoQuotes[] = "Нет закрывающих кавычек!";
const char kTaskSyntax[] = "Требуемый синтаксис: прервать [задачу] \"имя задачи\" [,таймаут];";
// While checking, a loop's end condition is tried at most this many times.
constexpr int kCheckLoopLimit = 100000;

// Returns the error code so that a caller can report and leave in one statement. The text goes
// through "%s", so a percent sign in it is not taken for a format.
int Fail(const char* text) {
    ShowStatusError("%s", text);
    return COMMON_ERROR;
}

// Stops at a line break, so what follows is still looked for on the same line.
const char* SkipSpaces(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The ranges are those of Windows-1251: 0xC0 to 0xFF are the letters, with 0xA8 and 0xB8 for Ё and
// ё outside the block. AssignNumber uses this to tell a right side that begins with a word from a
// value.
bool IsCyrillicLetter(unsigned char c) { return c >= 0xC0 || c == 0xA8 || c == 0xB8; }

bool AtLineEnd(const char* p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The terminator and the line feed fall under c < 11. A carriage return counts only before a
    // line feed or the terminator, so a lone one inside a line does not end it.
    return c < 11 || (c == '\r' && (p[1] == '\n' || p[1] == '\0'));
}

// The message text after a keyword: a quoted text over lines, or the whole
// rest of the line. A ';' in it is the operator's text, never the start of
// another statement. 0, or -1 (the position left where the text began).
int MessageText(const char** p, int modeIndex, ValueFormatter formatter) {
    const char* begin = *p;
    if (ExpandMessageText(modeIndex, formatter, p, nullptr) < 0) {
        *p = begin;
        return Fail(kNoQuotes);
    }
    return 0;
}

// Logs the expanded text of a message statement as one line.
void LogMessage(int level, const char* expanded) {
    std::string text = UndoublePercent(expanded);
    // The text is an argument and not the format, because after UndoublePercent it may hold single
    // percent signs.
    LogMsg(level, "%s\n", text.c_str());
}

// "подключения ?;": the command instruments' connections.
void LogConnections() {
    std::string text = "Подключения командных инструментов:\n";
    const size_t heading = text.size();
    char line[160];
    for (int n = 1; n <= 31; ++n) {
        bool any = false;
        for (int i = 0; i < InstrCount; ++i) {
            InstrRecord* r = InstrList ? InstrList[i] : nullptr;
            if (!r || !(r->flags & INSTR_CMD) || !r->chans) continue;
            for (int c = 0; c < r->chanCount; ++c) {
                const ChannelRecord& ch = r->chans[c];
                if (!(ch.lineMask & (1u << (n - 1)))) continue;
                // The line's heading is written at its first connected channel, so a line with
                // nothing on it leaves no trace in the text.
                if (!any) {
                    if (CmdLineNames[n][0]) std::snprintf(line, sizeof line, " линия %d \"%s\":", n, CmdLineNames[n]);
                    else std::snprintf(line, sizeof line, " линия %d:", n);
                    text += line;
                    any = true;
                }
                if (text.back() != ':') text += ',';
                text += "  ";
                text += ch.uutName;
            }
        }
        if (any) text += '\n';
    }
    // Nothing was added after the heading, so the whole text is replaced by the message that
    // nothing is connected.
    if (text.size() == heading) text = "Командные инструменты: ничего не подключено.\n";
    LogMsg(LOG_INFO, "%s", text.c_str());
}

// "прервать [задачу] "имя" [,таймаут];"
int StopTask(const char** pos) {
    const char* p = *pos;
    char token[COMMON_TOKEN_MAX + 1];
    int len = 0;
    const char* q = NextToken(p, token, COMMON_TOKEN_MAX, &len);
    // The word is optional: when the token is something else, p stays where it was and the same
    // text is read again as the name.
    if (CompareNamesNoCase(token, "задачу") == 0) p = q;
    p = SkipBlanks(p);
    if (*p != '"') {
        *pos = p;
        return Fail(kTaskSyntax);
    }
    char name[128];
    int n = 0;
    const char* e = p + 1;
    while (*e && *e != '"' && static_cast<unsigned char>(*e) >= 32 && n < 127) name[n++] = *e++;
    name[n] = '\0';
    if (*e != '"') {
        *pos = p;
        return Fail(kTaskSyntax);
    }
    p = SkipBlanks(e + 1);
    if (*p == ',') ++p;
    double timeout = 0.0;
    int ok = 0;
    const char* after = ParseNumOperand(p, token, COMMON_TOKEN_MAX, &len, &ok, &timeout);
    // Without a number p does not move and the wait is zero; the ';' is then expected at the same
    // place.
    if (ok) p = after;
    else timeout = 0.0;
    q = NextToken(p, token, COMMON_TOKEN_MAX, &len);
    if (std::strcmp(token, ";") != 0) {
        *pos = p;
        return Fail(kSyntax);
    }
    *pos = q;
    ParallelTask* task = nullptr;
    // An entry counts as running while its thread value is non-zero; names are compared without
    // regard to case and the first match is taken.
    for (ParallelTask& t : ParallelTasks)
        if (t.thread.load() && CompareNamesNoCase(t.name, name) == 0) {
            task = &t;
            break;
        }
    // No running task of this name is not an error: it may have finished before the statement was
    // reached.
    if (!task) return COMMON_DONE;
    // The task gets this long to end by itself. The wait also ends when StopRequested is set, and
    // events are pumped so that the interface keeps responding.
    if (timeout > 0.001) {
        const double start = Timer();
        while (!StopRequested && task->thread.load() && Timer() - start < timeout) {
            PumpEventsIfDue();
            Sleep(5);
        }
    }
    // Checked again, since the task may have ended during the wait.
    if (task->thread.load()) HardwareHooks.stopParallelTask(task, 1, 100);
    return COMMON_DONE;
}

// The loop variable at the start of a condition copy; its name into name
// (32 bytes). 0, or -1 after the message.
int LoopVariable(const char* cond, char* name) {
    char token[COMMON_TOKEN_MAX + 1];
    int len = 0;
    const char* q = NextToken(cond, token, COMMON_TOKEN_MAX, &len);
    if (token[0] != '$') return Fail(kSyntax);
    if (std::strcmp(token, "$") == 0 || std::strcmp(token, "$$") == 0) return Fail(kNoName);
    if (len > VAR_NAME_MAX) return Fail(kSyntax);
    // An array element cannot drive a loop: loops are told apart by the bare name, and LoopEnd
    // advances element 0 of that variable.
    if (*SkipSpaces(q) == '[') return Fail(kSyntax);
    std::snprintf(name, 32, "%s", token);
    return 0;
}

// The parenthesised condition after a loop keyword at *pos and the loop's
// variable in it: *open at the '(', *after past the ')'. 0, or
// COMMON_ERROR after the message with *pos at the error.
int ReadLoopHead(const char** pos, const char** open, const char** after, std::string* cond, char* name) {
    const char* p = SkipSpaces(*pos);
    *open = p;
    // CopyCondition leaves the text between the parentheses in SharedTextBuffer and moves p past
    // the ')'. The text is copied into cond at once, because later expansions reuse the buffer.
    if (*p != '(' || CopyCondition(&p) != 0) {
        *pos = *open;
        return Fail(kSyntax);
    }
    *cond = SharedTextBuffer;
    if (*SkipBlanks(cond->c_str()) == '\0') {
        *pos = *open;
        return Fail(kSyntax);
    }
    *after = p;
    if (LoopVariable(cond->c_str(), name) != 0) {
        *pos = *open + 1;
        return COMMON_ERROR;
    }
    return 0;
}

// Claims a free slot under the variable's name, remembers where the body begins, and runs the
// parenthesised text once as the starting assignment. With "цикл ($i=1)" the slot is "$i" and the
// assignment is not repeated on later passes, since LoopEnd goes back to the place after the ')'.
int LoopStart(int checkOnly, const char** pos, int modeIndex, ValueFormatter formatter) {
    const char* open = nullptr;
    const char* p = nullptr;
    std::string cond;
    char name[32];
    if (ReadLoopHead(pos, &open, &p, &cond, name) != 0) return COMMON_ERROR;
    *pos = p;
    LoopSlot* slot = nullptr;
    // A loop variable may belong to one open loop at a time, because LoopEnd finds its slot by the
    // name alone. Nested loops therefore need different variables.
    for (LoopSlot& s : LoopTable) {
        if (s.name[0] && CompareNamesNoCase(s.name, name) == 0) {
            *pos = open + 1;
            return Fail("Эта переменная уже задействована в другом цикле");
        }
    }
    for (LoopSlot& s : LoopTable)
        if (!s.name[0]) {
            slot = &s;
            break;
        }
    if (!slot) return Fail(kNoMemory);
    std::snprintf(slot->name, sizeof slot->name, "%s", name);
    // A pointer into the script text, so that text has to stay in place while the loop is open.
    slot->start = p;
    // The text in the parentheses runs as a statement of its own.
    const char* c = cond.c_str();
    // A token of its own, so that the nested call does not overwrite the caller's. LoopVariable
    // has already required the text to begin with '$', so this call ends in VariableStatement.
    char token[COMMON_TOKEN_MAX + 1];
    int len = 0;
    int rc = ExecCommonStatement(checkOnly, &c, token, &len, modeIndex, formatter);
    // The error position is in the copy; its offset is carried over to the script. An error at
    // offset 3 of the copy is shown at open + 4.
    if (rc < 0) {
        *pos = open + 1 + (c - cond.c_str());
        return COMMON_ERROR;
    }
    return COMMON_DONE;
}

// Advances the variable by 1, then evaluates the condition, which says when to stop and not when
// to go on. With "$i=1" at the start and "($i>3)" at the end, the values 2 and 3 go back to the
// body and 4 leaves the loop, so the body runs three times and $i stays 4.
int LoopEnd(int checkOnly, const char** pos) {
    const char* open = nullptr;
    const char* p = nullptr;
    std::string cond;
    char name[32];
    if (ReadLoopHead(pos, &open, &p, &cond, name) != 0) return COMMON_ERROR;
    LoopSlot* slot = nullptr;
    for (LoopSlot& s : LoopTable)
        if (s.name[0] && CompareNamesNoCase(s.name, name) == 0) {
            slot = &s;
            break;
        }
    // Looked up without creating: an end whose variable does not exist is an unmatched loop end.
    NumVar* v = LookupNumVar(name, 0);
    if (!slot || !v) {
        *pos = open;
        return Fail("Цикл по этой переменной не найден");
    }
    // A variable that has a record but no elements yet gets its inline value as storage, so that
    // values[0] can be advanced.
    if (v->count < 1) {
        v->count = 1;
        v->values = &v->inlineValue;
    }
    // While checking the body ran once; the variable advances to where the
    // run would leave it, within a bound for a condition that never holds.
    for (int tries = 0;; ++tries) {
        v->values[0] += 1.0;
        char error[256];
        double value = EvalExpression(cond.c_str(), error);
        if (error[0]) {
            *pos = open + 1;
            return Fail(error);
        }
        // The evaluator returns a double, so truth is taken as above 0.5 and not by an exact
        // comparison with 1.
        const bool holds = value > 0.5;
        if (holds) break;
        // In a real run this is one pass: control returns to the body, and the slot stays taken
        // for the next arrival here.
        if (!checkOnly) {
            *pos = slot->start;
            return COMMON_DONE;
        }
        // The error comes on the 100000th failed try, when tries is 99999.
        if (tries + 1 >= kCheckLoopLimit) {
            *pos = open;
            ShowStatusError("Цикл по переменной %s не завершается: условие (%s) не выполняется", name,
                            cond.c_str());
            return COMMON_ERROR;
        }
    }
    // An empty name marks the slot as free, so the same variable can be used by a later loop.
    slot->name[0] = '\0';
    slot->start = nullptr;
    *pos = p;
    return COMMON_DONE;
}

// The length of an assignment operator at p ("=", "+=", "-=", "*=", "/="),
// 0 when none.
int AssignOperator(const char* p) {
    // "==" is a comparison and gives 0. "++" and "--" give 0 as well and are handled in
    // AssignNumber.
    if (p[0] == '=' && p[1] != '=') return 1;
    if ((p[0] == '+' || p[0] == '-' || p[0] == '*' || p[0] == '/') && p[1] == '=') return 2;
    return 0;
}

// Allocates the element block of a new array.
bool MakeNumArray(NumVar* v, int count) {
    auto* block = static_cast<double*>(MemCalloc(__FILE__, __LINE__, sizeof(double) * static_cast<size_t>(count)));
    if (!block) return false;
    v->values = block;
    v->count = count;
    return true;
}

// The elements lie one after another in a single block of STR_VAR_TEXT bytes each, so element k,
// counted from 0, begins at k * STR_VAR_TEXT.
bool MakeStrArray(StrVar* v, int count) {
    auto* block = static_cast<char*>(MemCalloc(__FILE__, __LINE__, static_cast<size_t>(count) * STR_VAR_TEXT));
    if (!block) return false;
    v->values = block;
    v->count = count;
    return true;
}

// A text too long for the element is cut and still ends in a zero byte. When appending, the room
// left is what follows the present text: 10 characters leave STR_VAR_TEXT - 10 bytes, terminator
// included. The text must not lie inside the element itself, since snprintf does not allow
// overlap; callers pass a separate copy.
void StoreText(char* element, const char* text, bool append) {
    if (append) {
        size_t have = std::strlen(element);
        std::snprintf(element + have, STR_VAR_TEXT - have, "%s", text);
    } else {
        std::snprintf(element, STR_VAR_TEXT, "%s", text);
    }
}

// The answer of the operator to "запрос": the entered text, or "STOP".
std::string AskOperator(const char* prompt) {
    char response[160] = "";
    std::string message = UndoublePercent(prompt);
    // The length passed, 155, is kept below the size of the response buffer.
    int answer = GenericMessagePopup(ProductTitle, message.c_str(), "Продолжить", "Прервать", nullptr, response,
                                     155, 0, 0, 1, 2);
    if (answer == 1) return response;
    // An answer other than the first button asks the whole script to stop; "STOP" is still
    // returned and stored, so that the statement completes normally.
    StopRequested = 1;
    return "STOP";
}

// A variable statement read up to its operator: the variable's name and
// index, the operator and its right side; an error points *pos at its place.
struct VarStatement {
    int checkOnly;
    const char** pos;
    // Errors about the whole statement, such as a wrong index or a name already defined, are shown
    // here.
    const char* start;  // the statement's first character
    int modeIndex;
    ValueFormatter formatter;
    char name[32];
    bool hasIndex;
    // Counted from 1 and valid only with hasIndex; in a definition it is the size of the array.
    int32_t index;
    const char* p;  // after the name and its index, at the operator
    int opLen;
    // The first character of the operator, so "+=" gives '+' and a plain assignment gives '='; 0
    // without an operator.
    char opChar;
    // Equal to p when there is no operator, so opLen has to be tested before this is taken for a
    // right side.
    const char* rhs;

    // Sets the error position and reports in one step; *pos is otherwise moved only when a handler
    // has finished its part.
    int fail(const char* at, const char* text) const {
        *pos = at;
        return Fail(text);
    }
};

// "$s = текст", "$s += текст", "$s = запрос ...": into a defined string.
int AssignString(const VarStatement& s, StrVar* str) {
    std::string value;
    const char* p = s.p;
    // A prefix comparison of six characters; what follows the word is the text shown to the
    // operator.
    if (CompareNamesNoCaseN(s.rhs, "запрос", 6) == 0) {
        const char* q = s.rhs + 6;
        if (MessageText(&q, s.modeIndex, s.formatter) < 0) {
            *s.pos = q;
            return COMMON_ERROR;
        }
        // A check must not open a dialog, so a fixed text stands in for the answer. AskOperator
        // takes the prompt straight from SharedTextBuffer, where MessageText has just left it.
        value = s.checkOnly ? std::string("debugstr") : AskOperator(SharedTextBuffer);
        p = q;
    } else {
        const char* q = s.rhs;
        if (ExpandMessageLine(s.modeIndex, s.formatter, &q, nullptr) < 0) return s.fail(s.rhs, kBadString);
        value = UndoublePercent(SharedTextBuffer);
        p = q;
    }
    if (s.hasIndex && s.index > str->count) return s.fail(s.start, kIndex);
    // Script indexes begin at 1: $s[3] is at 2 * STR_VAR_TEXT, and a name without an index means
    // the first element.
    char* element = str->values + static_cast<size_t>((s.hasIndex ? s.index : 1) - 1) * STR_VAR_TEXT;
    // Strings know only "=" and "+="; the other operators are syntax errors.
    if (s.opLen == 1) StoreText(element, value.c_str(), false);
    else if (s.opChar == '+') StoreText(element, value.c_str(), true);
    else return s.fail(s.start, kSyntax);
    *s.pos = p;
    return COMMON_DONE;
}

// A new string, or an array of them with its texts in braces (a text
// followed by ',' is expanded).
int DefineString(const VarStatement& s, NumVar* num, StrVar* str, const char* brace) {
    if (num && num->count > 0) return s.fail(s.start, "Уже определена такая числовая переменная");
    if (str && str->count > 0) return s.fail(s.start, "Уже определена такая строковая переменная");
    StrVar* v = str ? str : LookupStrVar(s.name, 1);
    if (!v) return s.fail(s.start, kNoMemory);
    if (s.hasIndex) {
        if (!MakeStrArray(v, s.index)) return s.fail(s.start, kNoMemory);
    } else {
        v->count = 1;
        v->values = v->inlineText;
    }
    // The braced list needs an array; without an index the right side is read as one text,
    // starting at the brace.
    if (!brace || !s.hasIndex) {
        const char* q = s.rhs;
        if (ExpandMessageLine(s.modeIndex, s.formatter, &q, nullptr) < 0) return s.fail(s.rhs, kBadString);
        StoreText(v->values, UndoublePercent(SharedTextBuffer).c_str(), false);
        *s.pos = q;
        return COMMON_DONE;
    }
    const char* q = brace;
    // Each pass takes one quoted text. The closing brace is tested first, so an empty list and a
    // comma before the brace are accepted.
    for (int k = 0;; ++k) {
        q = SkipBlanks(q);
        if (*q == '}') {
            *s.pos = q + 1;
            return COMMON_DONE;
        }
        if (!IsQuoteChar(static_cast<unsigned char>(*q))) return s.fail(q, kBadString);
        char element[STR_VAR_TEXT];
        int n = 0;
        const char* close = CopyQuotedText(q + 1, element, STR_VAR_TEXT - 1, &n);
        if (!IsQuoteChar(static_cast<unsigned char>(*close))) return s.fail(q, kBadString);
        // More texts than elements is an error: with $s[2] the third text arrives with k = 2 and
        // is refused.
        if (k >= v->count) return s.fail(q, kIndex);
        q = SkipBlanks(close + 1);
        char* slot = v->values + static_cast<size_t>(k) * STR_VAR_TEXT;
        // The text has to be read up to its closing quote before it is known whether a comma
        // follows, which is why expansion works on the copy in element.
        if (*q == ',') {
            const char* at = element;
            ExpandMessageText(s.modeIndex, s.formatter, &at, nullptr);
            StoreText(slot, UndoublePercent(SharedTextBuffer).c_str(), false);
            ++q;
        } else {
            StoreText(slot, element, false);
        }
    }
}

// "$a[n];" or "$a[n] = {x, y, ...};": a new numeric array.
int DefineNumArray(const VarStatement& s, NumVar* num) {
    if (!MakeNumArray(num, s.index)) return s.fail(s.start, kNoMemory);
    const char* q = SkipBlanks(s.p);
    if (*q == '=') {
        q = SkipBlanks(q + 1);
        if (*q != '{') return s.fail(q, kSyntax);
        ++q;
        for (int k = 0;; ++k) {
            q = SkipBlanks(q);
            if (*q == '}') {
                *s.pos = q + 1;
                return COMMON_DONE;
            }
            // From the second value on a comma is required and a value has to follow it, so "{1,
            // 2,}" is an error while "{}" is accepted.
            if (k > 0) {
                if (*q != ',') return s.fail(q, kSyntax);
                q = SkipBlanks(q + 1);
            }
            char t[64];
            int len = 0, ok = 0;
            double x = 0.0;
            const char* after = ParseValueOrToken(q, t, 63, &len, &ok, &x);
            if (!ok) return s.fail(q, kSyntax);
            // Tested before the store, so a surplus value is never written past the block.
            if (k >= num->count) return s.fail(q, kIndex);
            num->values[k] = x;
            q = after;
        }
    }
    if (*q != ';') return s.fail(q, "Ожидается символ ';'");
    *s.pos = q + 1;
    return COMMON_DONE;
}

// The value of a numeric right side: a plain number, or an expression the
// evaluator takes; false when it is neither.
bool NumericRightSide(const std::string& right, double& value) {
    bool have = false;
    if (!right.empty() && right[0] >= '0' && right[0] <= '9') {
        char t[64];
        int len = 0, ok = 0;
        const char* after = ParseNumOperand(right.c_str(), t, 63, &len, &ok, &value);
        have = ok && *SkipBlanks(after) == '\0';
    }
    if (!have && !right.empty()) {
        char error[256];
        value = EvalExpression(right.c_str(), error);
        have = error[0] == '\0';
    }
    return have;
}

// "$x++", "$x op= value" into a defined numeric variable; a right side that
// is no value leaves the statement to the caller at the operator.
int AssignNumber(const VarStatement& s, NumVar* num, char* token, int* length) {
    const char* p = s.p;
    // The lower bound was checked by VariableStatement, so element - 1 stays within the array.
    if (s.hasIndex && s.index > num->count) return s.fail(s.start, kIndex);
    const int element = s.hasIndex ? s.index : 1;
    double& cell = num->values[element - 1];
    if ((p[0] == '+' && p[1] == '+') || (p[0] == '-' && p[1] == '-')) {
        cell += p[0] == '+' ? 1.0 : -1.0;
        *s.pos = p + 2;
        return COMMON_DONE;
    }
    // A right side that begins with a Cyrillic letter is not offered to the evaluator; it goes to
    // the caller as a statement of its own kind.
    const bool valueSide = s.opLen && *s.rhs && !IsCyrillicLetter(static_cast<unsigned char>(*s.rhs));
    if (valueSide) {
        const char* end = s.rhs;
        while (!AtLineEnd(end) && *end != ';') ++end;
        // The value runs up to the ';' or the line end, and *pos is left on that character, not
        // past it.
        std::string right(s.rhs, end);
        while (!right.empty() && (right.back() == ' ' || right.back() == '\t' || right.back() == '\r'))
            right.pop_back();
        double value = 0.0;
        if (NumericRightSide(right, value)) {
            // The right side is worked out in full before the operator is applied: with $x at 10,
            // "$x -= 2*3" takes off 6 and stores 4.
            switch (s.opChar) {
                case '=': cell = value; break;
                case '+': cell += value; break;
                case '-': cell -= value; break;
                case '*': cell *= value; break;
                case '/':
                    // A division by zero is an error of the statement, never
                    // an infinite or undefined value stored; a check leaves
                    // the value as it was.
                    if (value == 0.0) {
                        if (!s.checkOnly) return s.fail(s.rhs, "Деление на ноль");
                        break;
                    }
                    cell /= value;
                    break;
                default: break;
            }
            *s.pos = end;
            return COMMON_DONE;
        }
    }
    // Not a value: the caller completes the statement (at the '=' when
    // there is an operator).
    std::snprintf(token, COMMON_TOKEN_MAX + 1, "%s", s.name);
    *length = static_cast<int>(std::strlen(token));
    // After a right side that the evaluator refused, *pos is on the '=', which is p + 1 for "+="
    // and p for "=". In the other cases it stays at s.p.
    AssignTarget = num;
    AssignTargetIndex = element;
    *s.pos = valueSide ? p + s.opLen - 1 : p;
    return COMMON_ASSIGN;
}

// Reads the name and index, then decides by what the name already is and by how the right side
// begins. The order matters: a defined string is assigned first, a quoted right side then defines
// a string, and what remains is numeric.
int VariableStatement(int checkOnly, const char** pos, const char* start, char* token, int* length,
                      int modeIndex, ValueFormatter formatter) {
    VarStatement s{};
    s.checkOnly = checkOnly;
    s.pos = pos;
    s.start = start;
    s.modeIndex = modeIndex;
    s.formatter = formatter;
    const char* p = *pos;  // just after the name
    if (std::strcmp(token, "$") == 0 || std::strcmp(token, "$$") == 0) return s.fail(start, kNoName);
    if (*length > VAR_NAME_MAX) return s.fail(start, kSyntax);
    std::snprintf(s.name, sizeof s.name, "%s", token);
    if (*p == '[') {
        char t[32];
        int len = 0, ok = 0;
        const char* at = SkipBlanks(p + 1);
        const bool byVariable = at[0] == '$' || (at[0] == '-' && at[1] == '$');
        const char* q = ParseIntOperand(p + 1, t, 31, &len, &ok, &s.index);
        // While a procedure is checked, an index taken from a variable may come out as 0. It is
        // then read as 1, so that the range test below does not refuse the statement; a literal 0
        // is still an error.
        if (ok && s.index == 0 && byVariable && checkOnly && ProcNestingDepth > 0) s.index = 1;
        q = SkipBlanks(q);
        if (!ok || *q != ']' || s.index < 1) return s.fail(p, kSyntax);
        s.hasIndex = true;
        p = q + 1;
    }
    s.p = SkipSpaces(p);
    NumVar* num = LookupNumVar(s.name, 0);
    // The string table is searched only when no number has this name, so num and str are never
    // both set.
    StrVar* str = num ? nullptr : LookupStrVar(s.name, 0);
    s.opLen = AssignOperator(s.p);
    s.opChar = s.opLen ? s.p[0] : 0;
    s.rhs = s.opLen ? SkipSpaces(s.p + s.opLen) : s.p;

    if (str && s.opLen && str->count > 0) return AssignString(s, str);
    // A string definition: a quote, or '{' and a quote, after the operator.
    const char* brace = *s.rhs == '{' ? SkipBlanks(s.rhs + 1) : nullptr;
    if (s.opLen && (IsQuoteChar(static_cast<unsigned char>(*s.rhs)) ||
                    (brace && IsQuoteChar(static_cast<unsigned char>(*brace)))))
        return DefineString(s, num, str, brace);
    // Reached by a defined string without an assignment operator, or the name would go on to be
    // created as a number.
    if (str && str->count > 0) return s.fail(start, "Уже определена такая строковая переменная");

    if (!num) {
        num = LookupNumVar(s.name, 1);
        if (!num) return s.fail(start, kNoMemory);
    }
    // A new variable. With an index the statement defines an array and ends there; otherwise it
    // starts at 0 and goes through the normal assignment, so "$x += 5" on a new name gives 5.
    if (num->count == 0) {
        if (s.hasIndex) return DefineNumArray(s, num);
        num->count = 1;
        // The pointer leads into the record itself, so a record must not be moved or copied
        // bytewise while its variable is in use.
        num->values = &num->inlineValue;
        num->inlineValue = 0.0;
    }
    return AssignNumber(s, num, token, length);
}

}  // namespace

// The token buffer needs COMMON_TOKEN_MAX + 1 bytes; length may be null. With COMMON_NOT_MINE the
// token holds the word read and *pos is after it, so the caller can go on from there.
int ExecCommonStatement(int checkOnly, const char** pos, char* token, int* length, int modeIndex,
                        ValueFormatter formatter) {
    int len = 0;
    if (!length) length = &len;
    token[0] = '\0';
    *length = 0;
    const char* start = SkipBlanks(*pos);
    // A line that begins with ':' is passed over up to its end; *pos stays on the line break.
    if (*start == ':') {
        const char* e = start;
        while (static_cast<unsigned char>(*e) >= 32 || *e == '\t') ++e;
        *pos = e;
        return COMMON_DONE;
    }
    const char* p = NextToken(start, token, COMMON_TOKEN_MAX, length);
    // During a check jumps and stops become COMMON_DONE, so the check goes on with the next
    // statement instead of following them. COMMON_NOT_MINE, COMMON_ERROR and COMMON_ASSIGN still
    // need the caller and pass unchanged.
    auto result = [&](int r) -> int { return checkOnly && r != COMMON_NOT_MINE && r != COMMON_ERROR && r != COMMON_ASSIGN ? COMMON_DONE : r; };
    // The text is expanded, and its quotes checked, in both modes; only the log line depends on a
    // real run.
    auto message = [&](int level, int r) -> int {
        if (MessageText(&p, modeIndex, formatter) < 0) {
            *pos = start;
            return COMMON_ERROR;
        }
        if (!checkOnly) LogMessage(level, SharedTextBuffer);
        *pos = p;
        return result(r);
    };
    if (!token[0]) {
        *pos = p;
        return COMMON_NOT_MINE;
    }
    if (token[0] == '$') {
        *pos = p;
        return VariableStatement(checkOnly, pos, start, token, length, modeIndex, formatter);
    }
    // The case numbers are the places in this list, counted from 1, so a word added in the middle
    // shifts all the cases after it.
    switch (MatchKeyword(token, "переход", "перейти", "отладка", "DOCX", "Файл", "сообщение", "печать",
                         "печатать", "протокол", "подключения", "ошибка", "предупреждение", "стоп",
                         "останов", "остановить", "задержка", "прервать", "конец", "цикл", nullptr)) {
        case 1:
        case 2: {
            char label[COMMON_TOKEN_MAX + 1];
            int l = 0;
            const char* q = NextToken(p, label, COMMON_TOKEN_MAX, &l);
            if (l == 0 || !NameCharClass(static_cast<unsigned char>(label[0]))) {
                *pos = p;
                return Fail(kSyntax);
            }
            // The caller gets the label in token in place of the keyword, terminator included.
            std::memcpy(token, label, static_cast<size_t>(l) + 1);
            *length = l;
            *pos = q;
            return result(COMMON_JUMP);
        }
        case 3:
            *pos = p;
            return !checkOnly && BreakpointsOn ? COMMON_DEBUG : COMMON_DONE;
        case 4: {
            int rc = ExecDocxStatement(checkOnly, &p, modeIndex, formatter);
            *pos = p;
            return rc < 0 ? COMMON_ERROR : COMMON_DONE;
        }
        case 5: {
            int rc = ExecFileStatement(checkOnly, &p, modeIndex, formatter);
            *pos = p;
            return rc < 0 ? COMMON_ERROR : COMMON_DONE;
        }
        case 6: {
            if (MessageText(&p, modeIndex, formatter) < 0) {
                *pos = start;
                return COMMON_ERROR;
            }
            *pos = p;
            // The message was expanded for its errors; a check shows no box.
            if (checkOnly) return COMMON_DONE;
            std::string text = UndoublePercent(SharedTextBuffer);
            int answer = MsgBoxCustom(0, ProductTitle, "Продолжить", "Прервать", nullptr, 1, 1, 2, "%s", text.c_str());
            return answer != 1 ? COMMON_ABORT : COMMON_DONE;
        }
        case 7:
        case 8:
        case 9:
            return message(LOG_INFO, COMMON_DONE);
        case 10: {
            const char* q = SkipBlanks(p);
            // Without exactly "?;" the word is not this statement, and it is left to the caller as
            // COMMON_NOT_MINE.
            if (*q != '?') break;
            q = SkipBlanks(q + 1);
            if (*q != ';') break;
            if (!checkOnly) LogConnections();
            *pos = q + 1;
            return COMMON_DONE;
        }
        case 11:
            // The statement itself was read correctly, so it has its own code, apart from the
            // COMMON_ERROR of a faulty statement.
            return message(LOG_ERROR, COMMON_ERROR_STMT);
        case 12:
            return message(LOG_WARNING, COMMON_DONE);
        case 13:
        case 14:
        case 15:
            return message(LOG_ERROR, COMMON_STOP);
        case 16: {
            char t[64];
            int l = 0, ok = 0;
            double seconds = 0.0;
            const char* q = ParseNumOperand(p, t, 63, &l, &ok, &seconds);
            if (!ok) {
                *pos = p;
                return Fail(kSyntax);
            }
            *pos = q;
            // The number is parsed in a check too, but the delay happens only in a real run.
            if (!checkOnly) ScriptHooks.delayWithCountdown(seconds);
            return COMMON_DONE;
        }
        case 17:
            *pos = p;
            return StopTask(pos);
        case 18: {
            char word[COMMON_TOKEN_MAX + 1];
            int l = 0;
            const char* q = NextToken(p, word, COMMON_TOKEN_MAX, &l);
            // The keyword consists of two words; the first one alone is a syntax error.
            if (CompareNamesNoCase(word, "цикла") != 0) {
                *pos = p;
                return Fail(kSyntax);
            }
            *pos = q;
            return LoopEnd(checkOnly, pos);
        }
        case 19:
            *pos = p;
            return LoopStart(checkOnly, pos, modeIndex, formatter);
        default:
            break;
    }
    *pos = p;
    return COMMON_NOT_MINE;
}
