// PROVISIONAL stand-ins for the script interpreter, until it is built.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/common.h"
#include "script/translate.h"

namespace {

// The map is created on first use and shared by the setters and readers here. It is separate from
// the slot tables that LookupNumVar searches.
std::map<std::string, std::string>& StrVars() {
    static std::map<std::string, std::string> vars;
    return vars;
}
std::map<std::string, double>& NumVars() {
    static std::map<std::string, double> vars;
    return vars;
}

// Walks the whole map because its own ordering is case-sensitive while variable names are not.
template <class Map>
auto Find(Map& m, const char* name) {
    for (auto it = m.begin(); it != m.end(); ++it)
        if (CompareNamesNoCase(it->first.c_str(), name) == 0) return it;
    return m.end();
}

}  // namespace

// An existing entry keeps the spelling it was first stored under. The value must not be null,
// since it is assigned to a std::string.
void SetStrVarProvisional(const char* name, const char* value) {
    auto it = Find(StrVars(), name);
    if (it != StrVars().end()) it->second = value;
    else StrVars()[name] = value;
}

void SetNumVarProvisional(const char* name, double value) {
    auto it = Find(NumVars(), name);
    if (it != NumVars().end()) it->second = value;
    else NumVars()[name] = value;
}

void ClearVarsProvisional() {
    StrVars().clear();
    NumVars().clear();
}

// The buffer carries the name in and the value out, and needs maximum + 1 bytes. An unknown name
// is left in place.
const char* SubstStrVar(const char* pos, char* buffer, int maximum) {
    auto it = Find(StrVars(), buffer);
    if (it == StrVars().end()) return pos;
    std::strncpy(buffer, it->second.c_str(), maximum);
    // strncpy writes no terminator when the value fills the whole length.
    buffer[maximum] = '\0';
    return pos;
}

// Replaces a variable by its whole-number value, either alone or as a suffix: with $n at 3.7,
// "U$n" becomes "U3".
const char* ExpandNameToken(const char* pos, char* buffer, int maximum, int* length) {
    int len = 0;
    const char* p = NextToken(pos, buffer, maximum, &len);
    auto valueOf = [](const char* name, long* v) {
        auto it = Find(NumVars(), name);
        if (it == NumVars().end()) return false;
        *v = static_cast<long>(std::trunc(it->second));
        return true;
    };
    long v = 0;
    if (buffer[0] == '$') {
        if (valueOf(buffer, &v)) len = std::snprintf(buffer, maximum + 1, "%ld", v);
    } else if (len > 0 && *p == '$') {
        char var[40];
        int vlen = 0;
        const char* q = NextToken(p, var, 32, &vlen);
        if (valueOf(var, &v)) {
            len += std::snprintf(buffer + len, maximum + 1 - len, "%ld", v);
            // snprintf reports the length it wanted, so it is limited to what was really stored.
            if (len > maximum) len = maximum;
            // The position passes the variable only if it is known; otherwise the '$' is left for
            // the caller.
            p = q;
        }
    }
    if (length) *length = len;
    return p;
}

// Returns 0 for an unknown name and leaves value untouched; value may be null to test for
// existence only.
int GetNumVarProvisional(const char* name, double* value) {
    auto it = Find(NumVars(), name);
    if (it == NumVars().end()) return 0;
    if (value) *value = it->second;
    return 1;
}
