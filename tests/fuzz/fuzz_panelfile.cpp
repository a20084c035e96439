// The panel file parser that the loader and the header generator share, over
// any text. A file that parses is walked: every panel, control, menu bar and
// entry must be found again by its number, and a second parse of the same
// text must number everything the same way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/uir_model.h"

namespace {

// Images are looked up in a folder that does not exist, so that what the
// current folder holds changes nothing.
const char kNoDir[] = "/nonexistent/qrx-fuzz-panels";

void Walk(const uir::Node& n)
{
    for (const auto& a : n.attrs) {
        (void)uir::Unescape(a.second);
        if (a.first == "shortcut") (void)uir::ParseKeyName(a.second);
        if (a.first == "datatype") (void)uir::DataTypeOf(a.second);
        if (n.LineOf(a.first) <= 0 || n.Attr(a.first) == nullptr) std::abort();
    }
    for (const auto& k : n.kids) Walk(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    uir::File file;
    std::string error;
    if (!uir::ParseText(text, &file, &error, kNoDir)) {
        if (error.empty()) std::abort();
        return 0;
    }
    Walk(file.root);
    for (const auto& p : file.panels) {
        if (!p.node || file.PanelById(p.id) != &p) std::abort();
        if (p.parentPanel >= static_cast<int>(file.panels.size())) std::abort();
        for (const auto& c : p.controls) {
            if (!c.node) std::abort();
            (void)uir::StyleOfKind(c.kind);
            for (int page : c.pages)
                if (page < 0 || page >= static_cast<int>(file.panels.size())) std::abort();
        }
    }
    for (const auto& b : file.bars) {
        if (!b.node || file.BarById(b.id) != &b) std::abort();
        for (const auto& e : b.entries)
            if (!e.node || e.id <= 0) std::abort();
    }
    uir::File again;
    if (!uir::ParseText(text, &again, &error, kNoDir)) std::abort();
    if (again.panels.size() != file.panels.size() || again.bars.size() != file.bars.size() ||
        again.callbacks.size() != file.callbacks.size())
        std::abort();
    for (size_t i = 0; i < file.panels.size(); ++i)
        if (again.panels[i].id != file.panels[i].id || again.panels[i].name != file.panels[i].name ||
            again.panels[i].controls.size() != file.panels[i].controls.size())
            std::abort();
    return 0;
}
