// The DOCX library's reading and replacing: an input that begins "PK" is a
// whole package, any other is the body part of a small one. What opens is
// replaced in (plain and rich), saved, and must open again with no
// occurrence of the replaced text left. A first line "#size N" is taken off
// and the body part filled up with line breaks after its root, so that the
// text parts unpack to N bytes together: at the bound the package opens,
// past it it is refused with the bound named.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/docx/docx.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "platform/zip/zip.h"
#include "size_edge.h"
#include "temp_file.h"

namespace {

struct Env : FuzzTempFile {
    Env() : FuzzTempFile("fuzz_docx") {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The panel layer starts the application the RTF reader's fonts need.
        if (NewPanel(0, "fuzz", 10, 10, 100, 100) <= 0) std::abort();
    }
};

const char kRtf[] = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 a{\\b b}\\par c\\tab d\\line e\\par}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Env env;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t edge = 0;  // with a size edge, the text parts' bytes together
    if (input.compare(0, 2, "PK") == 0) {
        if (SysWriteWholeFile(env.path.c_str(), input.data(), input.size(), 0) != 0) std::abort();
    } else {
        const size_t want = SizeEdgeOf(input, DOCUMENT_INFLATED_MAX);
        if (want) input.erase(0, input.find('\n') == std::string::npos ? input.size() : input.find('\n') + 1);
        std::string body = input;
        if (want > 2 * input.size()) body.resize(want - input.size(), '\n');
        if (want) edge = body.size() + input.size();
        std::string error;
        if (zipio::WriteNewArchive(env.path.c_str(), {{"word/document.xml", body}, {"word/header1.xml", input}},
                                   &error) != zipio::kOk)
            std::abort();
    }
    std::string error;
    docx::Document* d = docx::Open(env.path.c_str(), &error);
    // Refused for the parts' size exactly when they are past the bound.
    const bool tooBig = error.find("unpack to more than " + std::to_string(DOCUMENT_INFLATED_MAX >> 20) + " MB") !=
                        std::string::npos;
    if (edge && tooBig != (edge > DOCUMENT_INFLATED_MAX)) std::abort();
    if (!d) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (docx::ReplaceAllRtf(d, "B", kRtf) < 0) std::abort();
    docx::ReplaceAll(d, "<A>", "x\ny\tz & <w:t>");
    if (docx::Save(d, &error) != 0) {
        docx::Close(d);
        return 0;  // a package libzip reads but cannot rewrite
    }
    docx::Close(d);
    d = docx::Open(env.path.c_str(), &error);
    if (!d) std::abort();  // what was written must read again
    if (docx::ReplaceAll(d, "<A>", "q") != 0) std::abort();
    docx::Close(d);
    return 0;
}
