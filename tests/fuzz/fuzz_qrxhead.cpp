// The file finder's reading of a test-program head: the input is written as
// the only ".qrx" file below a fresh root and scanned (with a search for the
// main-parameters type key when the first byte is odd); a listed file must
// carry a UUT name of at most 511 and a bar code of at most 127 bytes, the
// texts in their order. The input also goes through DecodeXmlText into a
// small buffer and in place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"
#include "shell/Main.h"

namespace {

std::string Root() {
    char base[MAX_PATHNAME_LEN];
    GetTempPath(sizeof base, base);
    return std::string(base) + "fuzz-qrxhead-" + std::to_string(GetCurrentProcessId());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string root = Root();
    MakePath(root.c_str());
    const std::string file = root + "/in.qrx";
    if (SysWriteWholeFile(file.c_str(), bytes.data(), bytes.size(), 0) != 0) return 0;
    std::snprintf(ProgramSearchRoot, sizeof ProgramSearchRoot, "%s", root.c_str());
    if (!bytes.empty() && (bytes[0] & 1)) {
        std::snprintf(FileSearchText, sizeof FileSearchText, "%s", "\"mainparams\"");
        FileSearchFlags = FIND_MATCH_CASE | FIND_WHOLE_WORD;
    }
    ScanProgramFiles();
    FileSearchText[0] = '\0';
    if (ProgramFileList.count > 1) std::abort();
    if (size < 32 && ProgramFileList.count != 0) std::abort();
    if (ProgramFileList.count == 1) {
        const ProgramFileEntry* e = ProgramFileList.entries[0];
        if (std::strcmp(e->path(), "\\in.qrx") != 0) std::abort();
        if (e->nameOffset != std::strlen(e->path()) + 1) std::abort();
        if (e->barCodeOffset != e->nameOffset + std::strlen(e->name()) + 1) std::abort();
        if (std::strlen(e->name()) > 511 || std::strlen(e->barCode()) > 127) std::abort();
        if ((e->date & 0xFF) < 1 || (e->date & 0xFF) > 31 || ((e->date >> 8) & 0xFF) > 12) std::abort();
    }
    FreeProgramFileList();
    DeleteFile(file.c_str());

    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    char small[16];
    const int n = DecodeXmlText(text.data(), small, sizeof small);
    if (n >= 0 && (n >= static_cast<int>(sizeof small) || std::strlen(small) != static_cast<size_t>(n))) std::abort();
    if (n < 0 && small[0]) std::abort();
    const std::string before(text.data());
    const int m = DecodeXmlText(text.data(), text.data(), static_cast<int>(text.size()));
    if (m > static_cast<int>(before.size())) std::abort();  // Windows-1251 is never longer than its UTF-8
    if (m < 0 && before != text.data()) std::abort();  // a failed decode in place keeps the bytes
    return 0;
}
