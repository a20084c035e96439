// The chain editor's renumbering (RenumberChainText); the first byte picks
// the first number. Only the digits after a sign may change, and a second
// renumbering from the same number changes nothing more. The builders'
// highest number of a text (HighestChainNumberInText) is 0 without a sign
// and never negative.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "steps_uut/uut_internal.h"

namespace {

// The text without the digits that follow a '#' or a '№'.
std::string WithoutNumbers(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] != '#' && s[i] != '\xB9') continue;
        while (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') ++i;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int first = data[0] % 50;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    const std::string once = RenumberChainText(text.c_str(), first);
    if (WithoutNumbers(once) != WithoutNumbers(text)) std::abort();
    if (RenumberChainText(once.c_str(), first) != once) std::abort();
    const int highest = HighestChainNumberInText(text.c_str());
    if (highest < 0) std::abort();
    if (text.find('#') == std::string::npos && text.find('\xB9') == std::string::npos && highest != 0) std::abort();
    return 0;
}
