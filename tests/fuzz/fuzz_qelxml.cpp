// qelxml's parse from text, as Windows-1251 and as UTF-8: whatever loads is
// walked, printed in both conversions, and must load again from its own
// print (a saved program that no longer loads is lost).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qelxml/qelxml.h"

namespace {

std::string Print(XmlDocHandle doc, int utf8)
{
    const int len = xmldoc_TextLen(doc, utf8);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    const int copied = xmldoc_ToText(doc, utf8, text.data(), len);
    if (copied != len) std::abort();
    text.resize(static_cast<size_t>(copied));
    return text;
}

void Walk(XmlElemHandle elem, int depth)
{
    for (; elem; elem = xmlelem_Next(elem)) {
        (void)xmlelem_Name(elem);
        (void)xmlelem_GetText(elem);
        for (XmlAttrHandle a = xmlelem_FirstAttr(elem); a; a = xmlattr_Next(a))
            if (xmlelem_FindAttr(elem, xmlattr_Name(a)) == nullptr) std::abort();
        if (depth < 64) Walk(xmlelem_FirstChild(elem), depth + 1);
    }
}

void Check(const std::string& text, int utf8)
{
    const XmlDocHandle doc = xmldoc_FromText(text.c_str(), utf8);
    if (!doc) return;
    Walk(xmldoc_Root(doc), 0);
    const std::string printed = Print(doc, 0);
    (void)Print(doc, 1);
    xmldoc_Close(doc);
    if (printed.empty()) return;
    const XmlDocHandle again = xmldoc_FromText(printed.c_str(), 0);
    if (!again) std::abort();  // printed a text that does not load
    xmldoc_Close(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(text, 0);
    Check(text, 1);
    return 0;
}
