// The registry's keys in add-step menu order, "" for a separator: the one
// list the tests that pin the registry hold it against. A new step type
// adds its key here, at its place, and nowhere else among those tests.
#pragma once
#include <cstddef>

inline constexpr const char* kRegistryKeys[] = {
    "commentstep", "label", "gotostep", "abortTag", "msgpopup", "picturepopup", "msgledpopup", "ledsctrl",
    "multiselect", "queryvars", "logvarpopup", "logstep", "", "translinstrchans", "conncrossjacks",
    "translinstrcon", "translcablesok", "excljacks", "translcha", "translpairs", "translrealcha", "chainopts",
    "chainoptsnorm", "translexcal", "translexcal_c", "", "setupr", "setupriz", "setuppriz", "setuppnp",
    "setupze1920", "checknou", "starthist", "testr", "testkz", "testtopology", "testriz", "testpriz", "",
    "program", "tablechecksetup", "tablecheck", "testtwistedpairs", "testrvibro", "actprobe", "", "sftrelays",
    "check4w", "", "resettime", "waittime", "waitstopthread", "", "setupvelsa", "testvelsa", "", "aspelctrl",
    "aspelwaveform", "", "guronctrl", "guronwaveform", "", "", "kusta104defseq", "", "mbopenstep", "mbcmdstep"};

// The types the list names and its separators.
constexpr int RegistryKeyCount(bool separators) {
    int n = 0;
    for (const char* k : kRegistryKeys) n += (k[0] == '\0') == separators ? 1 : 0;
    return n;
}
inline constexpr int kRegisteredTypes = RegistryKeyCount(false);
inline constexpr int kRegistrySeparators = RegistryKeyCount(true);
