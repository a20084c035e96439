// The RTF reader over any text, as the program hands it to the rich-text
// control: the whole text and a selection set from it, what was read written
// back and read once more.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rtf/richtext.h"
#include "platform/ui/ui.h"

namespace {

struct View {
    int panel = 0, rich = 0;
    View()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        panel = NewPanel(0, "fuzz", 10, 10, 300, 500);
        rich = panel > 0 ? NewCtrl(panel, CTRL_ACTIVEX, "", 5, 5) : 0;
        if (rich <= 0) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static View view;
    // Only a text that begins as RTF is read as RTF; the rest is the input.
    std::string rtf(reinterpret_cast<const char*>(data), size);
    if (rtf.compare(0, 5, "{\\rtf") != 0) rtf.insert(0, "{\\rtf1 ");
    if (RichTextSetTextRTF(view.panel, view.rich, rtf.c_str()) != 0) std::abort();  // never fails
    std::string written;
    if (RichTextGetTextRTF(view.panel, view.rich, written) != 0) std::abort();
    RichTextSetTextRTF(view.panel, view.rich, written.c_str());

    RichTextSetSelStart(view.panel, view.rich, 1);
    RichTextSetSelLength(view.panel, view.rich, 3);
    RichTextSetSelRTF(view.panel, view.rich, rtf.c_str());
    RichTextSetSelStart(view.panel, view.rich, 0);
    RichTextSetSelLength(view.panel, view.rich, INT_MAX);
    std::string selection;
    RichTextGetSelRTF(view.panel, view.rich, selection);
    return 0;
}
