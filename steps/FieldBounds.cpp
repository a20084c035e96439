// The one table of the numeric fields of the step types and what enforces it.
// The bounds are what a value can mean at all (a delay, a ring's items, a
// norm above zero); the present hardware's own limits are applied after
// them by the setup steps themselves.
#include "steps/FieldBounds.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hardware/common.h"
#include "steps/StepCommon.h"

namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// A norm is any finite value above 0: what the meter can judge of it, its
// range and resolution, the steps check against the settings in force.
constexpr double kLeast = 1e-300;
constexpr double kMost = 1e300;

// {step, attr, integer, low, high, fallback, rule}
const std::vector<FieldBound> kTable = {
    // The resistance meter's setup; a delay below 0 is automatic.
    {"setupr", "range", false, 0.0, 1e8, 0.0, FIELD_CLAMP},
    {"setupr", "maxrange", false, 0.0, 1e8, 0.0, FIELD_CLAMP},
    {"setupr", "aper", false, 0.0, 1.0, 0.02, FIELD_CLAMP},
    {"setupr", "measdelay", false, -1.0, kHour, -1.0, FIELD_CLAMP},
    {"setupr", "r4xI", false, 0.0, 1.0, 0.01, FIELD_CLAMP},
    {"setupr", "r4xU", false, 0.0, 1000.0, 1.0, FIELD_CLAMP},
    {"setupr", "r4w", true, 0, 1, 0, FIELD_CLAMP},
    {"setupr", "twostep", true, 0, 1, 0, FIELD_CLAMP},
    {"setupr", "r4x", true, 0, 1, 0, FIELD_CLAMP},
    // The continuity test.
    {"testr", "RN", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"testr", "onerror", true, 0, 2, 2, FIELD_CLAMP},
    {"testr", "alg", true, 0, 2, 0, FIELD_CLAMP},
    {"testr", "polarity", true, 0, 2, 0, FIELD_CLAMP},
    {"testr", "longtime", true, 0, 1, 0, FIELD_CLAMP},
    {"testr", "meastime", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    // The shorts test.
    {"testkz", "RN", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"testkz", "alg", true, 0, 1, 0, FIELD_CLAMP},
    {"testkz", "onerror", true, 0, 2, 2, FIELD_CLAMP},
    {"testkz", "chgpolarity", true, 0, 1, 0, FIELD_CLAMP},
    {"testkz", "dofast", true, 0, 1, 0, FIELD_CLAMP},
    {"testkz", "mxcheck", true, 0, 1, 1, FIELD_CLAMP},
    {"testkz", "allpoints", true, 0, 1, 0, FIELD_CLAMP},
    {"testkz", "longtime", true, 0, 1, 0, FIELD_CLAMP},
    {"testkz", "meastime", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    // The insulation test.
    {"testriz", "alg", true, 0, 2, 0, FIELD_CLAMP},
    {"testriz", "RN", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"testriz", "onerror", true, 0, 2, 2, FIELD_CLAMP},
    {"testriz", "RNpair", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "warnLowU", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "chgpolarity", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "dofast", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "mxcheck", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "longtime", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "meastime", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"testriz", "hvattentime", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"testriz", "maxChains", true, 0, 1 << 20, 0, FIELD_CLAMP},
    {"testriz", "log_min", true, 0, 1, 0, FIELD_CLAMP},
    // The insulation meter's setup; a delay below 0 is adaptive, a rise
    // time of 0 automatic.
    {"setupriz", "U", false, 0.0, 10000.0, 0.0, FIELD_CLAMP},
    {"setupriz", "GND", true, 0, 1, 0, FIELD_CLAMP},
    {"setupriz", "twostep", true, 0, 1, 0, FIELD_CLAMP},
    {"setupriz", "usemodeR", true, 0, 1, 0, FIELD_CLAMP},
    {"setupriz", "uselowvolt", true, 0, 1, 0, FIELD_CLAMP},
    {"setupriz", "Ulow", false, 0.0, 10000.0, 10.0, FIELD_CLAMP},
    {"setupriz", "URize", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"setupriz", "UFallAdd", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"setupriz", "aper", false, 0.0, 1.0, 0.02, FIELD_CLAMP},
    {"setupriz", "measdelay", false, -1.0, kHour, -1.0, FIELD_CLAMP},
    {"setupriz", "dontAboveMom", true, 0, 1, 0, FIELD_CLAMP},
    {"setupriz", "AboveMom", true, 0, 1e7, 100, FIELD_CLAMP},
    // The dielectric strength setup: a hold of no time tests nothing.
    {"setuppriz", "U", false, 0.0, 100000.0, 0.0, FIELD_CLAMP},
    {"setuppriz", "GND", true, 0, 1, 0, FIELD_CLAMP},
    {"setuppriz", "T", false, 0.1, kHour, 0.1, FIELD_CLAMP},
    {"setuppriz", "URize", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"setuppriz", "UFallAdd", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"setuppriz", "Iprot", false, 0.0, 1.0, 0.0, FIELD_CLAMP},
    {"setuppriz", "acdc", true, 0, 1, 0, FIELD_CLAMP},
    // The dielectric strength test.
    {"testpriz", "alg", true, 0, 2, 0, FIELD_CLAMP},
    {"testpriz", "onerror", true, 0, 2, 2, FIELD_CLAMP},
    {"testpriz", "chgpolarity", true, 0, 1, 0, FIELD_CLAMP},
    {"testpriz", "dofast", true, 0, 1, 0, FIELD_CLAMP},
    {"testpriz", "hvattentime", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"testpriz", "meascurr", true, 0, 1, 0, FIELD_CLAMP},
    {"testpriz", "logfull", true, 0, 1, 0, FIELD_CLAMP},
    // The topology test: a continuity and a shorts norm.
    {"testtopology", "RN", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"testtopology", "RNKZ", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"testtopology", "onerror", true, 0, 2, 2, FIELD_CLAMP},
    {"testtopology", "kz_precision", true, 0, 1, 0, FIELD_CLAMP},
    {"testtopology", "chk_elem", true, 0, 1, 0, FIELD_CLAMP},
    {"testtopology", "simple_log", true, 0, 1, 0, FIELD_CLAMP},
    // The wait: at most a day.
    {"waittime", "waitTime", false, 0.0, kDay, 0.0, FIELD_CLAMP},
    {"waittime", "waitType", true, 0, 1, 0, FIELD_CLAMP},
};

std::vector<std::string> g_notices;

// An integer field's text as the loader reads it: its leading digits,
// saturated.
double IntegerOf(const char* text) {
    const long long v = std::strtoll(text, nullptr, 10);
    return static_cast<double>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// A value as the file's text gives it; false for a text that is no number.
bool ReadNumber(const char* text, double* value) {
    if (!text) return false;
    char* end = nullptr;
    *value = std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

std::string Shown(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.8g", v);
    return text;
}

std::string StepName(int number, const char* title) {
    char text[320];
    if (number > 0) std::snprintf(text, sizeof text, "шаг %d \"%s\"", number, title ? title : "");
    else std::snprintf(text, sizeof text, "шаг \"%s\"", title ? title : "");
    return text;
}

// What is wrong with the value: a norm that is no positive number, or a
// value outside the bounds.
std::string Outside(const FieldBound& b, const char* text) {
    if (b.rule == FIELD_REFUSE) return std::string("норма ") + b.attr + " = " + text + " недопустима (должна быть больше 0)";
    return std::string(b.attr) + " = " + text + " вне допустимых границ " + Shown(b.low) + " - " + Shown(b.high);
}

bool Inside(const FieldBound& b, double v) { return std::isfinite(v) && v >= b.low && v <= b.high; }

// What a value outside becomes: the nearest bound, NaN the fallback; a norm
// keeps a finite value (refused at run) and turns NaN and infinities to 0.
double Bounded(const FieldBound& b, double v) {
    if (b.rule == FIELD_REFUSE) return std::isfinite(v) ? v : 0.0;
    // A ring's value outside its items is its default, as the steps read it.
    if (std::isnan(v) || b.integer) return b.fallback;
    return v < b.low ? b.low : b.high;
}

// One attribute of the element checked and rewritten; true when it moved.
bool BoundAttr(const FieldBound& b, XmlElemHandle params, const std::string& where) {
    const char* text = xmlelem_FindAttr(params, b.attr);
    if (!text) return false;
    double v = 0.0;
    const bool number = ReadNumber(text, &v);
    // An integer field reads only its leading digits (saturated): what it
    // would load.
    if (b.integer && number && std::isfinite(v)) v = IntegerOf(text);
    if (!number) v = b.integer ? IntegerOf(text) : std::atof(text);
    if (Inside(b, v)) return false;
    const std::string was = text;
    const double now = Bounded(b, v);
    char line[600];
    if (b.rule == FIELD_REFUSE)
        std::snprintf(line, sizeof line, "%s: %s, проверка не будет исполнена", where.c_str(),
                      Outside(b, was.c_str()).c_str());
    else
        std::snprintf(line, sizeof line, "%s: %s = %s => %s (допустимо %s - %s)", where.c_str(), b.attr, was.c_str(),
                      Shown(now).c_str(), Shown(b.low).c_str(), Shown(b.high).c_str());
    g_notices.emplace_back(line);
    if (b.integer) XmlSetAttrInt(params, b.attr, static_cast<int>(now));
    else XmlSetAttrDbl(params, b.attr, now);
    return true;
}

struct ScratchParams {
    XmlDocHandle doc = 0;
    XmlElemHandle root = 0;
    ScratchParams() { doc = xmldoc_Create("params", nullptr, &root); }
    ~ScratchParams() {
        if (doc) xmldoc_Close(doc);
    }
};

}  // namespace

int LoadingStepNumber = 0;

const std::vector<FieldBound>& FieldBoundTable() { return kTable; }

int ProgramStepNumber(const StepRecord* step) {
    for (int i = 0; step && i < Program.stepCount; ++i)
        if (Program.steps[i] == step) return i + 1;
    return 0;
}

std::vector<const FieldBound*> FieldBoundsOf(const char* key) {
    std::vector<const FieldBound*> rows;
    for (const FieldBound& b : kTable)
        if (key && std::strcmp(b.step, key) == 0) rows.push_back(&b);
    return rows;
}

void BoundStepParams(const char* key, int number, const char* title, XmlElemHandle params) {
    if (!params) return;
    const std::string where = StepName(number, title);
    for (const FieldBound* b : FieldBoundsOf(key)) BoundAttr(*b, params, where);
}

void BoundStepRecord(StepRecord* step, int number) {
    if (!step) return;
    const std::vector<const FieldBound*> rows = FieldBoundsOf(step->typeKey);
    if (rows.empty()) return;
    StepTypeMethods* type = FindStepType(step->typeKey);
    if (!type || !type->save || !type->load) return;
    ScratchParams scratch;
    if (!scratch.root) return;
    type->save(step, scratch.root);
    const std::string where = StepName(number, type->title);
    bool moved = false;
    for (const FieldBound* b : rows) moved = BoundAttr(*b, scratch.root, where) || moved;
    if (moved) type->load(step, scratch.root);
}

std::vector<std::string> TakeFieldNotices() {
    std::vector<std::string> taken;
    taken.swap(g_notices);
    return taken;
}

void TellFieldNotices() {
    const std::vector<std::string> lines = TakeFieldNotices();
    if (lines.empty()) return;
    std::string text = "Значения проверок были изменены для соответствия допустимым границам:\n";
    // A message box of a readable size; the rest counted.
    const size_t shown = lines.size() < 20 ? lines.size() : 20;
    for (size_t i = 0; i < shown; ++i) text += lines[i] + "\n";
    if (shown < lines.size()) text += "... и еще " + std::to_string(lines.size() - shown) + "\n";
    MsgBoxInfo("%s", text.c_str());
}

int32_t RefuseStepFields(StepRecord* step, int number) {
    if (!step) return 0;
    const std::vector<const FieldBound*> rows = FieldBoundsOf(step->typeKey);
    if (rows.empty()) return 0;
    StepTypeMethods* type = FindStepType(step->typeKey);
    if (!type || !type->save) return 0;
    ScratchParams scratch;
    if (!scratch.root) return 0;
    type->save(step, scratch.root);
    for (const FieldBound* b : rows) {
        const char* text = xmlelem_FindAttr(scratch.root, b->attr);
        double v = 0.0;
        if (!text || !ReadNumber(text, &v) || Inside(*b, v)) continue;
        char line[EXEC_ERROR_TEXT_SIZE];
        std::snprintf(line, sizeof line, "%s: %s", StepName(number, type->title).c_str(), Outside(*b, text).c_str());
        ExecErrorText.Set(line);
        return -1;
    }
    return 0;
}
