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
#include <unordered_map>

#include "hardware/common.h"
#include "steps/StepCommon.h"

namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// A meter's settling, a voltage's rise or fall: a minute at most, as a
// delay before each reading of a harness of many chains.
constexpr double kSettle = 60.0;
// A dielectric hold of ten minutes at most.
constexpr double kHold = 600.0;
// A norm is any finite value above 0: what the meter can judge of it, its
// range and resolution, the steps check against the settings in force.
constexpr double kLeast = 1e-300;
constexpr double kMost = 1e300;
// A ring whose step does nothing for a value outside its items: any value
// the integer holds is a step the program may mean.
constexpr double kAnyInt = 2147483647.0;

// {step, attr, integer, low, high, fallback, rule}
const std::vector<FieldBound> kTable = {
    // The resistance meter's setup; a delay below 0 is automatic.
    {"setupr", "range", false, 0.0, 1e8, 0.0, FIELD_CLAMP},
    {"setupr", "maxrange", false, 0.0, 1e8, 0.0, FIELD_CLAMP},
    {"setupr", "aper", false, 0.0, 1.0, 0.02, FIELD_CLAMP},
    {"setupr", "measdelay", false, -1.0, kSettle, -1.0, FIELD_CLAMP},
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
    {"setupriz", "URize", false, 0.0, kSettle, 0.0, FIELD_CLAMP},
    {"setupriz", "UFallAdd", false, 0.0, kSettle, 0.0, FIELD_CLAMP},
    {"setupriz", "aper", false, 0.0, 1.0, 0.02, FIELD_CLAMP},
    {"setupriz", "measdelay", false, -1.0, kSettle, -1.0, FIELD_CLAMP},
    {"setupriz", "dontAboveMom", true, 0, 1, 0, FIELD_CLAMP},
    {"setupriz", "AboveMom", true, 0, 1e7, 100, FIELD_CLAMP},
    // The dielectric strength setup: a hold of no time tests nothing.
    {"setuppriz", "U", false, 0.0, 100000.0, 0.0, FIELD_CLAMP},
    {"setuppriz", "GND", true, 0, 1, 0, FIELD_CLAMP},
    {"setuppriz", "T", false, 0.1, kHold, 0.1, FIELD_CLAMP},
    {"setuppriz", "URize", false, 0.0, kSettle, 0.0, FIELD_CLAMP},
    {"setuppriz", "UFallAdd", false, 0.0, kSettle, 0.0, FIELD_CLAMP},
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
    // The report flags of the continuity, insulation, topology and
    // dielectric tests.
    {"testr", "log_min", true, 0, 1, 0, FIELD_CLAMP},
    {"testr", "log_max", true, 0, 1, 0, FIELD_CLAMP},
    {"testr", "log_mean", true, 0, 1, 0, FIELD_CLAMP},
    {"testtopology", "log_min", true, 0, 1, 0, FIELD_CLAMP},
    {"testtopology", "log_max", true, 0, 1, 0, FIELD_CLAMP},
    {"testtopology", "log_mean", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "allpoints", true, 0, 1, 0, FIELD_CLAMP},
    {"testriz", "maxChainsGrp", true, 0, 1 << 20, 0, FIELD_COUNT},
    {"testpriz", "allpoints", true, 0, 1, 0, FIELD_CLAMP},
    {"testpriz", "maxChains", true, 0, 1 << 20, 0, FIELD_COUNT},
    {"testpriz", "maxChainsGrp", true, 0, 1 << 20, 0, FIELD_COUNT},
    // The program's head: its protocol level (0 read as 1), fixture
    // corrections of either sign, the meters' limits (0: the hardware's own).
    {"mainparams", "LogLevel", true, 0, 2, 1, FIELD_CLAMP},
    {"mainparams", "LogComment", true, 0, 1, 0, FIELD_CLAMP},
    {"mainparams", "log_setups_no_detail", true, 0, 1, 0, FIELD_CLAMP},
    {"mainparams", "areItogLog", true, 0, 1, 0, FIELD_CLAMP},
    {"mainparams", "areItogLogFull", true, 0, 1, 0, FIELD_CLAMP},
    {"mainparams", "ItogLogMode", true, 0, 2, 0, FIELD_CLAMP},
    {"mainparams", "areItogLogSN", true, 0, 1, 0, FIELD_CLAMP},
    {"mainparams", "areItogLogTxt", true, 0, 1, 0, FIELD_CLAMP},
    {"mainparams", "R_DIFF", false, -1e6, 1e6, 0.0, FIELD_CLAMP},
    {"mainparams", "C_DIFF", false, -1.0, 1.0, 0.0, FIELD_CLAMP},
    {"mainparams", "L_DIFF", false, -1.0, 1.0, 0.0, FIELD_CLAMP},
    {"mainparams", "R_MAX_U", false, 0.0, 1000.0, 0.0, FIELD_CLAMP},
    {"mainparams", "R_MAX_I", false, 0.0, 10.0, 0.0, FIELD_CLAMP},
    {"mainparams", "RIZ_MAX_U", false, 0.0, 10000.0, 0.0, FIELD_CLAMP},
    // The operator's windows: the type's ring, a timer of 1 to 1000 s,
    // the flags' sixteen bits, the count of variants. A message of a type
    // outside 0..4 shows no window; the other windows read one as type 0.
    {"msgpopup", "type", true, -kAnyInt - 1, kAnyInt, 0, FIELD_CLAMP},
    {"msgpopup", "timer", true, 1, 1000, 10, FIELD_COUNT},
    {"msgpopup", "msgflags", true, 0, 0xFFFF, 0, FIELD_CLAMP},
    {"picturepopup", "type", true, 0, 4, 0, FIELD_CLAMP},
    {"picturepopup", "timer", true, 1, 1000, 10, FIELD_COUNT},
    {"picturepopup", "msgflags", true, 0, 0xFFFF, 0, FIELD_CLAMP},
    {"picturepopup", "txtcenter", true, 0, 1, 1, FIELD_CLAMP},
    {"msgledpopup", "type", true, 0, 3, 0, FIELD_CLAMP},
    {"msgledpopup", "timer", true, 1, 1000, 10, FIELD_COUNT},
    {"msgledpopup", "msgflags", true, 0, 0xFFFF, 0, FIELD_CLAMP},
    // A todo outside 0..3 switches nothing.
    {"ledsctrl", "todo", true, -kAnyInt - 1, kAnyInt, 0, FIELD_CLAMP},
    {"multiselect", "msgflags", true, 0, 0xFFFF, 0, FIELD_CLAMP},
    {"multiselect", "nSel", true, 0, 256, 2, FIELD_COUNT},
    {"queryvars", "msgflags", true, 0, 0xFFFF, 0, FIELD_CLAMP},
    {"queryvars", "nolog", true, 0, 1, 0, FIELD_CLAMP},
    {"queryvars", "nSel", true, 0, 256, 2, FIELD_COUNT},
    // A query's kind: 0 yes/no, any other a number.
    {"queryvars", "type#", true, 0, 1, 1, FIELD_CLAMP},
    {"logvarpopup", "msgflags", true, 0, 0xFFFF, 0, FIELD_CLAMP},
    {"logvarpopup", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"logvarpopup", "nSel", true, 0, 256, 0, FIELD_COUNT},
    {"logstep", "type", true, 0, 1, 0, FIELD_CLAMP},
    // The descriptions of the unit: flags, rings and the editors' column
    // widths in pixels.
    {"translinstrchans", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translinstrchans", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    {"conncrossjacks", "colw1", true, 0, 10000, 0, FIELD_COUNT},
    {"conncrossjacks", "colw2", true, 0, 10000, 0, FIELD_COUNT},
    {"conncrossjacks", "mode", true, 0, 1, 0, FIELD_CLAMP},
    {"translinstrcon", "csens", true, 0, 1, 0, FIELD_CLAMP},
    {"translinstrcon", "addpoints", true, 0, 1, 0, FIELD_CLAMP},
    {"translinstrcon", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translinstrcon", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    {"translcablesok", "useunused", true, 0, 1, 0, FIELD_CLAMP},
    {"translcablesok", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translcablesok", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    {"excljacks", "mode", true, 0, 1, 0, FIELD_CLAMP},
    // Its log: none, the excluded or the remaining connectors.
    {"excljacks", "log", true, 0, 2, 0, FIELD_CLAMP},
    {"translcha", "add_chains", true, 0, 1, 0, FIELD_CLAMP},
    {"translcha", "add_points", true, 0, 1, 0, FIELD_CLAMP},
    {"translcha", "add_cross", true, 0, 1, 0, FIELD_CLAMP},
    {"translcha", "log_info", true, 0, 1, 0, FIELD_CLAMP},
    {"translcha", "skipnfound", true, 0, 1, 0, FIELD_CLAMP},
    {"translcha", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translcha", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    {"translpairs", "colw1", true, 0, 10000, 0, FIELD_COUNT},
    {"translpairs", "colw2", true, 0, 10000, 0, FIELD_COUNT},
    {"translpairs", "logchains", true, 0, 1, 0, FIELD_CLAMP},
    {"translpairs", "skipnfound", true, 0, 1, 0, FIELD_CLAMP},
    {"translpairs", "addchains", true, 0, 1, 0, FIELD_CLAMP},
    {"translrealcha", "skipnfound", true, 0, 1, 0, FIELD_CLAMP},
    {"translrealcha", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translrealcha", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    {"chainopts", "optnum", true, 0, 1, 0, FIELD_CLAMP},
    {"chainopts", "elems", true, 0, 2, 0, FIELD_CLAMP},
    {"translexcal", "add_extdr", true, 0, 1, 0, FIELD_CLAMP},
    {"translexcal", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translexcal", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    {"translexcal_c", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"translexcal_c", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    // The PN-junction meter: 0.1 to 2000 mA and a limit of 1 to 30 V
    // (the VDROP mode's widest, CUDRA's).
    {"setuppnp", "I", false, 0.1, 2000.0, 5.0, FIELD_CLAMP},
    {"setuppnp", "U", false, 1.0, 30.0, 10.0, FIELD_CLAMP},
    {"setuppnp", "R4X", true, 0, 1, 0, FIELD_CLAMP},
    {"setuppnp", "R4W", true, 0, 1, 0, FIELD_CLAMP},
    // The LCR meter: its apertures up to 1 s, a delay below 0 automatic.
    {"setupze1920", "aper", false, 0.0, 1.0, 0.1, FIELD_CLAMP},
    {"setupze1920", "measdelay", false, -1.0, kSettle, -1.0, FIELD_CLAMP},
    {"setupze1920", "U", false, 0.0, 100.0, 1.0, FIELD_CLAMP},
    {"setupze1920", "freq", false, 0.0, 1e7, 1000.0, FIELD_CLAMP},
    {"setupze1920", "bias", false, -100.0, 100.0, 0.0, FIELD_CLAMP},
    // The voltage-absence check: a norm.
    {"checknou", "UN", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"checknou", "alg", true, 0, 2, 0, FIELD_CLAMP},
    {"checknou", "full", true, 0, 1, 0, FIELD_CLAMP},
    {"checknou", "onerror", true, 0, 2, 1, FIELD_CLAMP},
    // The measurement program.
    {"program", "onerror", true, 0, 2, 0, FIELD_CLAMP},
    {"program", "suppcmp", true, 0, 1, 0, FIELD_CLAMP},
    {"program", "suppnocmd", true, 0, 1, 0, FIELD_CLAMP},
    {"program", "commonnorm", true, 0, 1, 0, FIELD_CLAMP},
    {"program", "nolog", true, 0, 1, 0, FIELD_CLAMP},
    {"program", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"program", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    // The table check and its report.
    {"tablecheck", "onerror", true, 0, 2, 0, FIELD_CLAMP},
    {"tablecheck", "measonfail", true, 0, 1, 0, FIELD_CLAMP},
    {"tablecheck", "runmode", true, 0, 2, 0, FIELD_CLAMP},
    {"tablecheck", "logchains", true, 0, 1, 0, FIELD_CLAMP},
    {"tablecheck", "skipnfound", true, 0, 1, 0, FIELD_CLAMP},
    {"tablecheck", "addchains", true, 0, 1, 0, FIELD_CLAMP},
    {"tablecheck", "commonnorm", true, 0, 1, 0, FIELD_CLAMP},
    {"tablecheck", "colw1", true, 0, 10000, 0, FIELD_COUNT},
    {"tablecheck", "colw2", true, 0, 10000, 0, FIELD_COUNT},
    {"tablecheck", "colw3", true, 0, 10000, 0, FIELD_COUNT},
    {"tablechecksetup", "logmode", true, 0, 1, 1, FIELD_CLAMP},
    {"tablechecksetup", "swapcheckval", true, 0, 1, 0, FIELD_CLAMP},
    {"testtwistedpairs", "log_good", true, 0, 1, 0, FIELD_CLAMP},
    {"testtwistedpairs", "use_file", true, 0, 1, 0, FIELD_CLAMP},
    {"testtwistedpairs", "use_file_q", true, 0, 1, 0, FIELD_CLAMP},
    // Continuity under vibration: a sampling rate up to 5000 Hz (CUDRA's
    // top; its aperture is 1/freq), 0 none given and read as 500; a bounce
    // of 0.001 or less is no check; an onerror outside 0..2 continues.
    {"testrvibro", "RN", false, kLeast, kMost, 0.0, FIELD_REFUSE},
    {"testrvibro", "DRN", false, 0.0, kMost, 0.5, FIELD_CLAMP},
    {"testrvibro", "freq", true, 0, 5000, 500, FIELD_COUNT},
    {"testrvibro", "onerror", true, 0, 2, 0, FIELD_CLAMP},
    {"testrvibro", "alg", true, 0, 1, 0, FIELD_CLAMP},
    {"testrvibro", "polarity", true, 0, 2, 0, FIELD_CLAMP},
    {"testrvibro", "waitoper", true, 0, 1, 0, FIELD_CLAMP},
    {"testrvibro", "meastime", false, 0.0, kHour, 3.0, FIELD_CLAMP},
    {"testrvibro", "dRtime", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"testrvibro", "log_min", true, 0, 1, 0, FIELD_CLAMP},
    {"testrvibro", "log_max", true, 0, 1, 0, FIELD_CLAMP},
    {"testrvibro", "log_mean", true, 0, 1, 0, FIELD_CLAMP},
    // The active probe: an aperture of at least 2 ms, a marker in pixels
    // (0 read as the default 13).
    {"actprobe", "aper", false, 0.002, 1.0, 0.002, FIELD_CLAMP},
    {"actprobe", "diam", true, 0, 1000, 13, FIELD_COUNT},
    // The relay self-test: its period in minutes, at most a day; a norm of
    // 0.9 or less is the configuration's.
    {"sftrelays", "what", true, 0, 1, 0, FIELD_CLAMP},
    {"sftrelays", "alg", true, 0, 3, 1, FIELD_CLAMP},
    {"sftrelays", "period", true, 1, 1440, 30, FIELD_COUNT},
    {"sftrelays", "RN", false, 0.0, kMost, 0.0, FIELD_CLAMP},
    {"sftrelays", "fourwire", true, 0, 1, 0, FIELD_CLAMP},
    {"check4w", "onerror", true, 0, 2, 0, FIELD_CLAMP},
    {"check4w", "check", true, 0, 2, 0, FIELD_CLAMP},
    // The task's end: a time-out of at most a day.
    {"waitstopthread", "todo", true, 0, 1, 0, FIELD_CLAMP},
    {"waitstopthread", "tmo", false, 0.0, kDay, 0.1, FIELD_CLAMP},
    // The RF analyser: its band 300 kHz to 20 GHz at most, sweeps of 2 to
    // 100001 points, 1 to 1000 ms a point.
    {"setupvelsa", "alg", true, 0, 3, 3, FIELD_CLAMP},
    {"setupvelsa", "nFreq", true, 2, 100001, 100, FIELD_COUNT},
    {"setupvelsa", "aper", true, 1, 1000, 1, FIELD_COUNT},
    {"setupvelsa", "Fmin", false, 3e5, 2e10, 6e7, FIELD_CLAMP},
    {"setupvelsa", "Fmax", false, 3e5, 2e10, 6e9, FIELD_CLAMP},
    {"testvelsa", "onerror", true, 0, 2, 0, FIELD_CLAMP},
    {"testvelsa", "nCycles", true, 0, 10000, 1, FIELD_COUNT},
    {"testvelsa", "colw1", true, 0, 10000, 0, FIELD_COUNT},
    {"testvelsa", "colw2", true, 0, 10000, 0, FIELD_COUNT},
    {"testvelsa", "colw3", true, 0, 10000, 0, FIELD_COUNT},
    // The command modules: pulses and holds of at most an hour.
    {"aspelctrl", "todo", true, 0, 3, 0, FIELD_CLAMP},
    {"aspelctrl", "width", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"aspelctrl", "delay", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"aspelctrl", "period", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"aspelctrl", "npulses", true, 0, 1000000, 0, FIELD_COUNT},
    {"guronctrl", "todo", true, 0, 3, 0, FIELD_CLAMP},
    {"guronctrl", "width", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"guronctrl", "delay", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"guronctrl", "period", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"guronctrl", "npulses", true, 0, 1000000, 0, FIELD_COUNT},
    {"aspelwaveform", "delay", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    {"guronwaveform", "delay", false, 0.0, kHour, 0.0, FIELD_CLAMP},
    // A message-based instrument: a time-out of at most an hour in ms, an
    // end character of one byte.
    {"mbopenstep", "tmo", true, 0, 3600000, 2000, FIELD_COUNT},
    {"mbopenstep", "termchar", true, 0, 255, 10, FIELD_CLAMP},
    {"mbopenstep", "termchar_en", true, 0, 1, 1, FIELD_CLAMP},
    {"mbopenstep", "withoutIntf", true, 0, 1, 0, FIELD_CLAMP},
    {"mbcmdstep", "onerror", true, 0, 2, 0, FIELD_CLAMP},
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
std::string Outside(const FieldBound& b, const char* attr, const char* text) {
    if (b.rule == FIELD_REFUSE) return std::string("норма ") + attr + " = " + text + " недопустима (должна быть больше 0)";
    return std::string(attr) + " = " + text + " вне допустимых границ " + Shown(b.low) + " - " + Shown(b.high);
}

bool Inside(const FieldBound& b, double v) { return std::isfinite(v) && v >= b.low && v <= b.high; }

// What a value outside becomes: the nearest bound, NaN the fallback; a norm
// keeps a finite value (refused at run) and turns NaN and infinities to 0.
double Bounded(const FieldBound& b, double v) {
    if (b.rule == FIELD_REFUSE) return std::isfinite(v) ? v : 0.0;
    // A ring's value outside its items is its default, as the steps read it;
    // a count or a width goes to its nearest bound.
    if (std::isnan(v) || (b.integer && b.rule != FIELD_COUNT)) return b.fallback;
    return v < b.low ? b.low : b.high;
}

// The row's name is the attribute's, or ends in '#' for the attributes of
// numbered items ("type0", "type1" ...).
bool NamedBy(const FieldBound& b, const char* name) {
    const size_t n = std::strlen(b.attr);
    if (n == 0 || b.attr[n - 1] != '#') return std::strcmp(b.attr, name) == 0;
    if (std::strncmp(b.attr, name, n - 1) != 0 || !name[n - 1]) return false;
    for (const char* c = name + n - 1; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// The names of the element's attributes that the row covers.
std::vector<std::string> AttrsOf(const FieldBound& b, XmlElemHandle params) {
    std::vector<std::string> names;
    for (XmlAttrHandle a = xmlelem_FirstAttr(params); a; a = xmlattr_Next(a))
        if (const char* name = xmlattr_Name(a); name && NamedBy(b, name)) names.emplace_back(name);
    return names;
}

// One attribute of the element checked and rewritten; true when it moved.
bool BoundAttr(const FieldBound& b, const char* attr, XmlElemHandle params, const std::string& where) {
    const char* text = xmlelem_FindAttr(params, attr);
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
                      Outside(b, attr, was.c_str()).c_str());
    else
        std::snprintf(line, sizeof line, "%s: %s = %s => %s (допустимо %s - %s)", where.c_str(), attr, was.c_str(),
                      Shown(now).c_str(), Shown(b.low).c_str(), Shown(b.high).c_str());
    g_notices.emplace_back(line);
    if (b.integer) XmlSetAttrInt(params, attr, static_cast<int>(now));
    else XmlSetAttrDbl(params, attr, now);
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

const std::vector<const FieldBound*>& FieldBoundsOf(const char* key) {
    // Indexed once: the reader asks for every step of a program, and a scan
    // of the whole table per step made loading a long program slow.
    static const std::unordered_map<std::string, std::vector<const FieldBound*>> byKey = [] {
        std::unordered_map<std::string, std::vector<const FieldBound*>> index;
        for (const FieldBound& b : kTable) index[b.step].push_back(&b);
        return index;
    }();
    static const std::vector<const FieldBound*> none;
    if (!key) return none;
    const auto it = byKey.find(key);
    return it == byKey.end() ? none : it->second;
}

const FieldBound* FieldBoundOf(const char* key, const char* attr) {
    for (const FieldBound* b : FieldBoundsOf(key))
        if (attr && NamedBy(*b, attr)) return b;
    return nullptr;
}

void BoundStepParams(const char* key, int number, const char* title, XmlElemHandle params) {
    const std::vector<const FieldBound*>& rows = FieldBoundsOf(key);
    if (!params || rows.empty()) return;
    const std::string where = StepName(number, title);
    for (const FieldBound* b : rows)
        for (const std::string& attr : AttrsOf(*b, params)) BoundAttr(*b, attr.c_str(), params, where);
}

void BoundStepRecord(StepRecord* step, int number) {
    if (!step) return;
    const std::vector<const FieldBound*>& rows = FieldBoundsOf(step->typeKey);
    if (rows.empty()) return;
    StepTypeMethods* type = FindStepType(step->typeKey);
    if (!type || !type->save || !type->load) return;
    ScratchParams scratch;
    if (!scratch.root) return;
    type->save(step, scratch.root);
    const std::string where = StepName(number, type->title);
    bool moved = false;
    for (const FieldBound* b : rows)
        for (const std::string& attr : AttrsOf(*b, scratch.root)) moved = BoundAttr(*b, attr.c_str(), scratch.root, where) || moved;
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
    const std::vector<const FieldBound*>& rows = FieldBoundsOf(step->typeKey);
    if (rows.empty()) return 0;
    StepTypeMethods* type = FindStepType(step->typeKey);
    if (!type || !type->save) return 0;
    ScratchParams scratch;
    if (!scratch.root) return 0;
    type->save(step, scratch.root);
    for (const FieldBound* b : rows) {
        for (const std::string& attr : AttrsOf(*b, scratch.root)) {
            const char* text = xmlelem_FindAttr(scratch.root, attr.c_str());
            double v = 0.0;
            if (!text || !ReadNumber(text, &v) || Inside(*b, v)) continue;
            char line[EXEC_ERROR_TEXT_SIZE];
            std::snprintf(line, sizeof line, "%s: %s", StepName(number, type->title).c_str(),
                          Outside(*b, attr.c_str(), text).c_str());
            ExecErrorText.Set(line);
            return -1;
        }
    }
    return 0;
}
