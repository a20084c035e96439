// The "АСК JORVA" test-description parser (ParseAcsText, after DosToWinText
// when the first byte is odd) and the tester points (ConvertAcsPoint) on
// the instrument-connector lists the first byte's next bits pick: records
// of two capital letters on lines of the text in rising order; the
// records' items lie in the doc in order, within its buffer, ended, of the
// three kinds, trimmed, star items non-empty and replaced; the step texts
// of every record are built, each connection line ended by ';' or a
// comment; every point passes at least one character of the input and
// stays in its output.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

InstrJackEntry g_jacks[4];
InstrJackEntry* g_list[4];

void UseJacks(int which) {
    static const char* const kNames[2][4] = {{"XS1", "XS2", "XS3", "XS4"}, {"2K", "3K", "4K", "5K"}};
    for (int i = 0; i < 4; ++i) {
        std::snprintf(g_jacks[i].name, sizeof g_jacks[i].name, "%s", kNames[which & 1][i]);
        g_list[i] = &g_jacks[i];
    }
    InstrJackList = which & 2 ? g_list : nullptr;
    InstrJackCount = which & 2 ? 4 : 0;
}

bool IsBlankEnd(char c) { return c == ' ' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    UseJacks(data[0] >> 1);
    std::string text = "\n" + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();  // the reader's text ends at its first NUL
    if (data[0] & 1) DosToWinText(text.data());

    // Every point of the text on its own.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || (i && text[i - 1] >= '0' && text[i - 1] <= '9')) continue;
        char out[24];
        const char* in = text.c_str() + i;
        char* end = ConvertAcsPoint(out, out + sizeof out, &in);
        Check(end >= out && end < out + sizeof out && *end == '\0' && std::strlen(out) == size_t(end - out));
        Check(in > text.c_str() + i && in <= text.c_str() + text.size());
    }

    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    const size_t length = text.size();
    AcsDoc* doc = static_cast<AcsDoc*>(MemCalloc(MEM_HERE, sizeof(AcsDoc)));
    if (!doc) return 0;
    if (ParseAcsText(buf.data(), doc) != 0) {
        FreeAcsDoc(doc);
        return 0;
    }
    int items = 0, coded = 0;
    for (int c : doc->codeCounts) coded += c;
    Check(coded <= doc->recordCount);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    auto capital = [](unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF) || c == 0xA8; };
    for (int i = 0; i < doc->recordCount; ++i) {
        const AcsRecord& r = doc->records[i];
        Check(r.items == doc->items + items && r.itemCount >= 1 && r.items[0].kind == 1);
        Check((r.code >> 16) == 0 && capital(r.code & 0xFF) && capital((r.code >> 8) & 0xFF));
        Check(r.line >= 1 && r.line <= lines && (i == 0 || r.line > doc->records[i - 1].line));
        for (int k = 0; k < r.itemCount; ++k) {
            const AcsItem& item = r.items[k];
            Check(item.kind >= 1 && item.kind <= 3);
            Check(item.text >= doc->buffer && item.text < doc->writePos);
            const size_t n = std::strlen(item.text);
            Check(item.text + n < doc->writePos && n <= length);
            if (n) Check(!IsBlankEnd(item.text[0]) && !IsBlankEnd(item.text[n - 1]));
            if (item.kind == 2) {
                Check(n > 0);
                Check(std::strpbrk(item.text, "$#+/\xB9") == nullptr);
            }
            if (item.kind != 3) Check(std::strchr(item.text, '\n') == nullptr);
        }
        items += r.itemCount;
        const std::string con = AcsConnectionText(&r);
        for (size_t at = 0; at < con.size();) {
            const size_t eol = con.find('\n', at);
            Check(eol != std::string::npos);
            Check(eol == at || con[eol - 1] == ';' || con[at] == ';');
            at = eol + 1;
        }
        AcsChainText(&r);
        AcsCheckText(&r);
        const std::string element = BuildAcsElementText(&r);
        Check(element.empty() || element.back() == '\n');
        const AcsInsulationValues v = AcsInsulationParams(&r);
        Check(v.normMOhm >= 0 && v.volts >= 0 && v.dielectricVolts >= 0 && v.seconds >= 0);
    }
    Check(items == doc->itemCount);
    FreeAcsDoc(doc);
    UseJacks(0);
    return 0;
}
