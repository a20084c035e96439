// Procedure definitions at the head of a program, local labels and the
// copy of a parenthesised condition.
#include <cstring>

#include "script/translate.h"

// Splits a program text into its leading procedure definitions and the main part behind them,
// recording each procedure as offsets into the text instead of a copy. The caller's text must
// therefore outlive the table, which is one shared global that each build wipes and refills. The
// scan goes line by line: a header is parsed into the current record, then the lines after it are
// searched for the closing line. Two independent helpers find a label line and copy a bracketed
// condition into the shared text buffer.
ProcRecord ProcTable[PROC_TABLE_SIZE];
const char ProcTableFullText[] = "Слишком много процедур (не более 64)!";

namespace {

const char* SkipLineBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return p;
}

// At the terminating zero it stays where it is, so loops that test the character afterwards end
// there.
const char* NextLine(const char* p) {
    while (*p && *p != '\n') ++p;
    return *p ? p + 1 : p;
}

const char* SkipBlanksAndFeeds(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

// This is a prefix test: a longer word that begins with the same n characters matches too.
bool LineStartsWith(const char* p, const char* word, int n) {
    return CompareNamesNoCaseN(p, word, n) == 0;
}

}  // namespace

// On success status is the number of procedures and the result is where the main program begins.
// On failure status is -1 or PROC_TABLE_FULL and the result is the place to report; records
// completed earlier stay in the table.
const char* BuildProcTable(const char* text, int* status) {
    std::memset(ProcTable, 0, sizeof ProcTable);
    // Set after the wipe, so that unused records carry the text pointer as well.
    for (ProcRecord& r : ProcTable) r.text = text;
    *status = 0;
    if (!text) return text;
    // Moves only when a procedure has been completed, so a text without procedures is returned
    // from its beginning.
    const char* programStart = text;
    int count = 0;
    const char* line = text;
    char token[128];
    int len = 0;
    while (*line) {
        const char* p = SkipLineBlanks(line);
        if (!*p) break;
        if (LineStartsWith(p, "симуляция", 9)) {
            line = NextLine(p);
            continue;
        }
        const char* afterWord = NextToken(p, token, 127, &len);
        if (CompareNamesNoCase(token, "процедура") != 0) {
            line = NextLine(p);
            continue;
        }
        const char* header = p;
        if (count == PROC_TABLE_SIZE) {
            *status = PROC_TABLE_FULL;
            return header;
        }
        ProcRecord& r = ProcTable[count];
        // Empties the half-filled record but keeps its text pointer. As count is not yet raised,
        // the record stays outside the counted ones.
        auto fail = [&](const char* at) {
            std::memset(&r, 0, sizeof r);
            r.text = text;
            *status = -1;
            return at;
        };
        // Header: the name, '(' and up to eight parameters.
        const char* q = SkipLineBlanks(afterWord);
        if (!NameCharClass(static_cast<unsigned char>(*q))) return fail(header);
        q = NextToken(q, r.name, 127, &len);
        q = NextToken(q, token, 127, &len);
        if (std::strcmp(token, "(") != 0) return fail(header);
        q = SkipBlanksAndFeeds(q);
        int n = 0;
        if (*q == ')') {
            ++q;
        } else {
            for (;;) {
                // Tested before a parameter is read, so the write to params[n] stays inside the
                // array.
                if (n == PROC_PARAM_MAX) return fail(header);
                if (*q == '@') {
                    int l = 0;
                    char name[64];
                    const char* e = NextToken(q + 1, name, 30, &l);
                    if (l == 0 || !NameCharClass(static_cast<unsigned char>(name[0]))) return fail(header);
                    r.params[n][0] = '@';
                    // The extra byte is the terminator: '@', at most 30 characters and the zero
                    // take 32 bytes, the same as a '$' name of up to 31 with its zero.
                    std::memcpy(r.params[n] + 1, name, static_cast<size_t>(l) + 1);
                    q = e;
                } else if (*q == '$' && q[1] != '$') {
                    int l = 0;
                    const char* e = NextToken(q, r.params[n], 31, &l);
                    // A length below 2 means a lone '$' without a name.
                    if (l < 2) return fail(header);
                    q = e;
                } else {
                    return fail(header);
                }
                ++n;
                q = SkipBlanksAndFeeds(q);
                if (*q == ')') {
                    ++q;
                    break;
                }
                if (*q != ',') return fail(header);
                // After a comma the loop expects another parameter, so "($a,)" is refused.
                q = SkipBlanksAndFeeds(q + 1);
            }
        }
        while (*q == ' ' || *q == '\t' || *q == ';') ++q;
        // Anything left on the header line belongs to the body, but the closing line is searched
        // for only from the next line on.
        r.bodyOffset = static_cast<int32_t>(q - text);
        // Body: up to a "конец процедуры" line.
        const char* bodyLine = NextLine(q);
        if (*q == '\n') bodyLine = q + 1;
        const char* endLine = nullptr;
        const char* scan = bodyLine;
        while (true) {
            // If the text runs out, the last closing line seen, such as that of a loop, is
            // reported, or else the header.
            if (!*scan) return fail(endLine ? endLine : header);
            const char* s = SkipLineBlanks(scan);
            if (LineStartsWith(s, "симуляция", 9)) {
                scan = NextLine(s);
                continue;
            }
            // The check of the sixth character keeps names that merely begin with this word from
            // being taken as a closing line.
            if (LineStartsWith(s, "конец", 5) && !NameCharClass(static_cast<unsigned char>(s[5]))) {
                endLine = scan;
                const char* e = NextToken(s + 5, token, 127, &len);
                if (CompareNamesNoCase(token, "цикла") == 0) {
                    scan = NextLine(s);
                    continue;
                }
                if (CompareNamesNoCase(token, "процедуры") != 0 && CompareNamesNoCase(token, "процедура") != 0)
                    return fail(endLine);
                e = NextToken(e, token, 127, &len);
                if (std::strcmp(token, ";") != 0) {
                    // The name may be repeated before the ';', but then it must match the
                    // header's, ignoring case.
                    if (CompareNamesNoCase(token, r.name) != 0) return fail(endLine);
                    e = NextToken(e, token, 127, &len);
                    if (std::strcmp(token, ";") != 0) return fail(endLine);
                }
                // The body ends where the closing line starts, indentation included. With one byte
                // per character, a body starting at offset 13 and a closing line starting at 20
                // give length 7.
                r.bodyLength = static_cast<int32_t>(endLine - text) - r.bodyOffset;
                if (r.bodyLength <= 0 || *SkipBlanksAndFeeds(text + r.bodyOffset) == '\0' ||
                    SkipBlanksAndFeeds(text + r.bodyOffset) >= endLine)
                    return fail(endLine);
                ++count;
                programStart = SkipBlanksAndFeeds(e);
                // Scanning resumes right behind the ';', so another procedure may follow on the
                // same line.
                line = programStart;
                break;
            }
            scan = NextLine(s);
        }
    }
    *status = count;
    return programStart;
}

// Returns the position just after the first matching label, ignoring case, or null when there is
// none. A label counts only as the first non-blank thing on its line.
const char* FindLocalLabel(const char* text, const char* label) {
    if (!text || !label) return nullptr;
    char token[128];
    int len = 0;
    for (const char* line = text; *line; line = NextLine(line)) {
        const char* p = SkipLineBlanks(line);
        if (*p != ':' || static_cast<unsigned char>(p[1]) < 11) continue;
        const char* e = NextToken(p + 1, token, 127, &len);
        if (len > 0 && CompareNamesNoCase(token, label) == 0) return e;
    }
    return nullptr;
}

// Copies the text between the outer parentheses and moves pos behind the closing one: "(a+(b))x"
// yields "a+(b)" and leaves pos at "x". On -1 the buffer is empty and pos is unchanged.
int CopyCondition(const char** pos) {
    SharedTextBuffer[0] = '\0';
    const char* p = *pos;
    if (!p || *p != '(') return -1;
    int depth = 0;
    const char* q = p;
    // A condition must close before the line or statement ends.
    for (; *q && *q != '\n' && *q != ';'; ++q) {
        if (*q == '(') ++depth;
        else if (*q == ')' && --depth == 0) break;
    }
    if (*q != ')') return -1;
    size_t n = static_cast<size_t>(q - p - 1);
    // An overlong condition is cut to fit, yet pos still moves past all of it.
    if (n > static_cast<size_t>(SHARED_TEXT_MAX)) n = SHARED_TEXT_MAX;
    std::memcpy(SharedTextBuffer, p + 1, n);
    SharedTextBuffer[n] = '\0';
    *pos = q + 1;
    return 0;
}
