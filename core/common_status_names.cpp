// The status-line forms that name chains and points.
#include <cstdio>
#include <string>

#include "core/common.h"
#include "core/common_ui.h"

namespace {

// Prefix, names and suffix as plain text; colour and drawing left as they are.
void ShowNamed(const char* prefix, const char* name1, const char* name2, const char* suffix) {
    std::string text = prefix ? prefix : "";
    text += name1 ? name1 : "";
    if (name2) {
        text += " - ";
        text += name2;
    }
    text += suffix ? suffix : "";
    std::snprintf(StatusText, sizeof StatusText, "%s", text.c_str());
    ShowStatusText(false);
}

}  // namespace

void ShowStatusChainName(int32_t code, const char* prefix, const char* suffix) {
    ShowNamed(prefix, CoreHooks.chainName(code), nullptr, suffix);
}

void ShowStatusChainNames(int32_t code1, int32_t code2, const char* prefix, const char* suffix) {
    std::string first = CoreHooks.chainName(code1);  // the namer's ring may be reused
    ShowNamed(prefix, first.c_str(), CoreHooks.chainName(code2), suffix);
}

void ShowStatusChain(int32_t workEntry, const char* prefix, const char* suffix) {
    ShowNamed(prefix, CoreHooks.workChainName(workEntry), nullptr, suffix);
}

void ShowStatusPointChain(int32_t point, const char* prefix, const char* suffix) {
    ShowNamed(prefix, CoreHooks.pointChainName(point), nullptr, suffix);
}

void ShowStatusPointChains(int32_t point1, int32_t point2, const char* prefix, const char* suffix) {
    std::string first = CoreHooks.pointChainName(point1);
    ShowNamed(prefix, first.c_str(), CoreHooks.pointChainName(point2), suffix);
}

