// Between the DOCX operations and their RTF reader.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace docx {

struct RtfRun {
    std::string text;  // UTF-8; '\n' a line break, '\t' a tab
    bool bold = false, italic = false, underline = false, strike = false;
    int color = -1;        // 0xRRGGBB, -1 the document's own
    double points = 0;     // 0 the paragraph's own
    std::string font;      // UTF-8, empty the paragraph's own
};
struct RtfParagraph {
    char align = 0;  // 0 as the style says, 'l', 'c', 'r', 'j'
    std::vector<RtfRun> runs;
};

// The paragraphs of an RTF text; false when there is no GUI application.
bool ReadRtfParagraphs(std::string_view rtf, std::vector<RtfParagraph>* out);

}  // namespace docx
