// DOCX find and replace over tinyxml2; the package through platform/zip.
#include "platform/docx/docx.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/docx/docx_internal.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/bounds.h"
#include "platform/zip/zip.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace docx {

namespace {

const char kWordNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Stands where a rich replacement goes until the paragraph is split there.
const char kMark[] = "\xEE\x80\x80";  // U+E000, private use

// The parts whose text the user sees and a replacement may reach.
bool IsTextPart(const std::string& name) {
    if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml") return true;
    auto starts = [&](const char* p) { return name.compare(0, std::strlen(p), p) == 0; };
    auto ends = [&](const char* s) {
        size_t n = std::strlen(s);
        return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
    };
    return (starts("word/header") || starts("word/footer")) && ends(".xml") && name.find('/', 5) == std::string::npos;
}

struct Part {
    std::string name;
    std::unique_ptr<XMLDocument> xml;
    std::string prefix;  // of the WordprocessingML namespace: "w:" as a rule
    bool changed = false;
    std::string tag(const char* local) const { return prefix + local; }
};

bool Is(const XMLElement* e, const Part& part, const char* local) {
    const char* n = e->Name();
    size_t pl = part.prefix.size();
    return std::strncmp(n, part.prefix.c_str(), pl) == 0 && std::strcmp(n + pl, local) == 0;
}

std::string NsPrefix(const XMLElement* root) {
    for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
        if (std::strcmp(a->Value(), kWordNs) != 0) continue;
        if (std::strcmp(a->Name(), "xmlns") == 0) return "";
        if (std::strncmp(a->Name(), "xmlns:", 6) == 0) return std::string(a->Name() + 6) + ":";
    }
    return "w:";
}

// The text elements of one paragraph in document order; a paragraph nested
// in it (a text box) is a paragraph of its own.
void CollectTexts(XMLElement* e, const Part& part, std::vector<XMLElement*>* out) {
    for (XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (Is(c, part, "t")) out->push_back(c);
        else if (!Is(c, part, "p")) CollectTexts(c, part, out);
    }
}

void CollectParagraphs(XMLElement* e, const Part& part, std::vector<XMLElement*>* out) {
    for (XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (Is(c, part, "p")) out->push_back(c);
        CollectParagraphs(c, part, out);
    }
}

// Characters XML 1.0 cannot hold (controls other than tab and line ends)
// are left out; bytes that are not UTF-8 cannot come from the converter.
std::string XmlSafe(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8)
        if (c >= 0x20 || c == '\t' || c == '\n') out.push_back(static_cast<char>(c));
    return out;
}

void SetText(XMLElement* t, const std::string& text) {
    t->SetText(text.c_str());
    if (text.empty()) t->DeleteChildren();
    t->SetAttribute("xml:space", "preserve");
}

// The text of t becomes text, whose line feeds and tabs become breaks and
// tabs of the same run: further text elements follow t in its run.
void SetTextWithBreaks(XMLElement* t, const std::string& text, const Part& part) {
    size_t cut = text.find_first_of("\n\t");
    if (cut == std::string::npos) {
        SetText(t, text);
        return;
    }
    SetText(t, text.substr(0, cut));
    XMLDocument* doc = t->GetDocument();
    XMLNode* after = t;
    size_t at = cut;
    while (at < text.size()) {
        XMLElement* mark = doc->NewElement(part.tag(text[at] == '\n' ? "br" : "tab").c_str());
        after = t->Parent()->InsertAfterChild(after, mark);
        size_t next = text.find_first_of("\n\t", at + 1);
        std::string seg = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!seg.empty()) {
            XMLElement* nt = doc->NewElement(part.tag("t").c_str());
            SetText(nt, seg);
            after = t->Parent()->InsertAfterChild(after, nt);
        }
        if (next == std::string::npos) break;
        at = next;
    }
}

size_t VisibleLength(const std::string& text) {
    size_t n = 0;
    for (char c : text)
        if (c != '\n' && c != '\t') ++n;
    return n;
}

// Replaces occurrences of find in one paragraph, at most limit of them (-1:
// all); the count replaced.
int ReplaceInParagraph(XMLElement* p, Part& part, const std::string& find, const std::string& repl, int limit) {
    int count = 0;
    size_t from = 0;
    while (limit < 0 || count < limit) {
        std::vector<XMLElement*> ts;
        CollectTexts(p, part, &ts);
        std::string all;
        std::vector<size_t> starts;
        std::vector<std::string> texts;
        for (XMLElement* t : ts) {
            starts.push_back(all.size());
            texts.emplace_back(t->GetText() ? t->GetText() : "");
            all += texts.back();
        }
        size_t pos = all.find(find, from);
        if (pos == std::string::npos) break;
        const size_t end = pos + find.size();
        size_t i0 = 0;
        while (i0 + 1 < ts.size() && starts[i0 + 1] <= pos) ++i0;
        size_t i1 = i0;
        while (i1 + 1 < ts.size() && starts[i1 + 1] < end) ++i1;
        std::string first = texts[i0].substr(0, pos - starts[i0]) + repl;
        if (i0 == i1) first += texts[i0].substr(end - starts[i0]);
        else {
            std::string rest = texts[i1].substr(end - starts[i1]);
            if (rest.empty()) ts[i1]->Parent()->DeleteChild(ts[i1]);
            else SetText(ts[i1], rest);
            for (size_t i = i0 + 1; i < i1; ++i) ts[i]->Parent()->DeleteChild(ts[i]);
        }
        SetTextWithBreaks(ts[i0], first, part);
        part.changed = true;
        ++count;
        from = pos + VisibleLength(repl);
    }
    return count;
}

std::string ToUtf8(const char* text) { return cp1251::ToUtf8(text ? text : ""); }

bool HasContent(XMLElement* p, const Part& part) {
    std::vector<XMLElement*> ts;
    CollectTexts(p, part, &ts);
    for (XMLElement* t : ts)
        if (t->GetText() && *t->GetText()) return true;
    // Pictures, objects and section ends are content too.
    struct Finder : tinyxml2::XMLVisitor {
        const Part& part;
        bool found = false;
        explicit Finder(const Part& p) : part(p) {}
        bool VisitEnter(const XMLElement& e, const tinyxml2::XMLAttribute*) override {
            if (Is(&e, part, "drawing") || Is(&e, part, "pict") || Is(&e, part, "object") ||
                Is(&e, part, "sectPr") || Is(&e, part, "tab") || Is(&e, part, "br"))
                found = true;
            return !found;
        }
    } finder(part);
    p->Accept(&finder);
    return finder.found;
}

XMLElement* RtfParagraphElement(XMLDocument* doc, const Part& part, const RtfParagraph& para,
                                const XMLElement* pPr) {
    XMLElement* p = doc->NewElement(part.tag("p").c_str());
    XMLElement* props = nullptr;
    if (pPr) {
        props = pPr->DeepClone(doc)->ToElement();
        // A copied section end would start a section of its own.
        for (XMLElement* c = props->FirstChildElement(); c;) {
            XMLElement* next = c->NextSiblingElement();
            if (Is(c, part, "sectPr") || Is(c, part, "jc") || Is(c, part, "numPr")) props->DeleteChild(c);
            c = next;
        }
        p->InsertEndChild(props);
    }
    if (para.align) {
        if (!props) props = p->InsertNewChildElement(part.tag("pPr").c_str());
        XMLElement* jc = props->InsertNewChildElement(part.tag("jc").c_str());
        jc->SetAttribute(part.tag("val").c_str(), para.align == 'c'   ? "center"
                                                  : para.align == 'r' ? "right"
                                                  : para.align == 'j' ? "both"
                                                                      : "left");
    }
    for (const RtfRun& run : para.runs) {
        XMLElement* r = p->InsertNewChildElement(part.tag("r").c_str());
        XMLElement* rPr = r->InsertNewChildElement(part.tag("rPr").c_str());
        if (!run.font.empty()) {
            XMLElement* f = rPr->InsertNewChildElement(part.tag("rFonts").c_str());
            for (const char* a : {"ascii", "hAnsi", "cs", "eastAsia"})
                f->SetAttribute(part.tag(a).c_str(), run.font.c_str());
        }
        if (run.bold) rPr->InsertNewChildElement(part.tag("b").c_str());
        if (run.italic) rPr->InsertNewChildElement(part.tag("i").c_str());
        if (run.strike) rPr->InsertNewChildElement(part.tag("strike").c_str());
        if (run.color >= 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%06X", run.color & 0xFFFFFF);
            rPr->InsertNewChildElement(part.tag("color").c_str())->SetAttribute(part.tag("val").c_str(), hex);
        }
        if (run.points > 0)
            rPr->InsertNewChildElement(part.tag("sz").c_str())
                ->SetAttribute(part.tag("val").c_str(), static_cast<int>(std::lround(run.points * 2)));
        if (run.underline)
            rPr->InsertNewChildElement(part.tag("u").c_str())->SetAttribute(part.tag("val").c_str(), "single");
        XMLElement* t = r->InsertNewChildElement(part.tag("t").c_str());
        SetTextWithBreaks(t, XmlSafe(run.text), part);
    }
    return p;
}

// Splits p at the mark left in one of its texts and puts the paragraphs
// between the two halves; a half without content is dropped, unless
// nothing else would stay where a paragraph must be. The second half, where
// the search goes on, or NULL.
XMLElement* SplitAtMark(XMLElement* p, Part& part, const std::vector<RtfParagraph>& paras) {
    std::vector<XMLElement*> ts;
    CollectTexts(p, part, &ts);
    XMLElement* t = nullptr;
    size_t at = std::string::npos;
    for (XMLElement* x : ts)
        if (x->GetText() && (at = std::string(x->GetText()).find(kMark)) != std::string::npos) {
            t = x;
            break;
        }
    if (!t) return nullptr;
    XMLDocument* doc = p->GetDocument();
    std::string text = t->GetText();
    std::string before = text.substr(0, at), after = text.substr(at + std::strlen(kMark));
    // The child of p that holds the mark; a mark inside a hyperlink or a
    // field keeps the rest of its text where it is.
    XMLElement* holder = t;
    while (holder->Parent() != p) holder = holder->Parent()->ToElement();
    XMLElement* run = t->Parent()->ToElement();
    const XMLElement* pPr = p->FirstChildElement(part.tag("pPr").c_str());
    XMLElement* tail = doc->NewElement(part.tag("p").c_str());
    if (pPr) {
        XMLElement* props = pPr->DeepClone(doc)->ToElement();
        if (XMLElement* s = props->FirstChildElement(part.tag("sectPr").c_str())) props->DeleteChild(s);
        tail->InsertEndChild(props);
    }
    if (holder == run) {
        SetText(t, before);
        XMLElement* r2 = doc->NewElement(part.tag("r").c_str());
        if (const XMLElement* rPr = run->FirstChildElement(part.tag("rPr").c_str()))
            r2->InsertEndChild(rPr->DeepClone(doc));
        if (!after.empty()) SetText(r2->InsertNewChildElement(part.tag("t").c_str()), after);
        // What followed the mark in its run goes with the rest.
        for (XMLNode* n = t->NextSibling(); n;) {
            XMLNode* next = n->NextSibling();
            r2->InsertEndChild(n);
            n = next;
        }
        tail->InsertEndChild(r2);
    } else {
        SetText(t, before + after);
    }
    for (XMLNode* n = holder->NextSibling(); n;) {
        XMLNode* next = n->NextSibling();
        tail->InsertEndChild(n);
        n = next;
    }
    XMLNode* last = p;
    XMLNode* parent = p->Parent();
    for (const RtfParagraph& para : paras) last = parent->InsertAfterChild(last, RtfParagraphElement(doc, part, para, pPr));
    XMLElement* rest = nullptr;
    if (HasContent(tail, part)) rest = parent->InsertAfterChild(last, tail)->ToElement();
    else doc->DeleteNode(tail);
    // A section end in its properties counts as content: that stays.
    if (!HasContent(p, part) && !paras.empty()) parent->DeleteChild(p);
    part.changed = true;
    return rest;
}

}  // namespace

struct Document {
    std::string path;  // Windows-1251
    std::vector<Part> parts;
};

Document* Open(const char* path, std::string* error) {
    if (!path || !path[0]) {
        if (error) *error = "нет имени документа";
        return nullptr;
    }
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> raw;
    std::string why;
    if (zipio::ReadArchive(path, &names, IsTextPart, &raw, &why, DOCUMENT_INFLATED_MAX) != zipio::kOk) {
        if (error) *error = "не читается как DOCX: " + cp1251::FromUtf8(why);
        return nullptr;
    }
    auto doc = std::make_unique<Document>();
    doc->path = path;
    bool body = false;
    for (auto& [name, data] : raw) {
        Part part;
        part.name = name;
        part.xml = std::make_unique<XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
        if (part.xml->Parse(data.data(), data.size()) != tinyxml2::XML_SUCCESS || !part.xml->RootElement()) {
            if (error) *error = cp1251::FromUtf8(name + ": " + (part.xml->ErrorStr() ? part.xml->ErrorStr() : "?"));
            return nullptr;
        }
        part.prefix = NsPrefix(part.xml->RootElement());
        if (name == "word/document.xml") body = true;
        doc->parts.push_back(std::move(part));
    }
    if (!body) {
        if (error) *error = "нет основной части word/document.xml";
        return nullptr;
    }
    return doc.release();
}

int ReplaceAll(Document* doc, const char* find, const char* replacement) {
    if (!doc || !find || !find[0]) return 0;
    const std::string f = XmlSafe(ToUtf8(find)), r = XmlSafe(ToUtf8(replacement));
    if (f.empty()) return 0;
    int count = 0;
    for (Part& part : doc->parts) {
        std::vector<XMLElement*> paras;
        CollectParagraphs(part.xml->RootElement(), part, &paras);
        for (XMLElement* p : paras) count += ReplaceInParagraph(p, part, f, r, -1);
    }
    return count;
}

int ReplaceAllRtf(Document* doc, const char* find, std::string_view rtf) {
    if (!doc || !find || !find[0]) return 0;
    std::vector<RtfParagraph> paras;
    if (!ReadRtfParagraphs(rtf, &paras)) return -1;
    const std::string f = XmlSafe(ToUtf8(find));
    if (f.empty()) return 0;
    int count = 0;
    for (Part& part : doc->parts) {
        // Only the document's own paragraphs are searched, never those put
        // in: a protocol that names the placeholder is pasted once.
        std::vector<XMLElement*> ps;
        CollectParagraphs(part.xml->RootElement(), part, &ps);
        for (XMLElement* p : ps)
            while (p && ReplaceInParagraph(p, part, f, kMark, 1) == 1) {
                p = SplitAtMark(p, part, paras);
                ++count;
            }
    }
    return count;
}

int Save(Document* doc, std::string* error) {
    if (!doc) return -1;
    std::vector<std::pair<std::string, std::string>> items;
    for (const Part& part : doc->parts) {
        if (!part.changed) continue;
        tinyxml2::XMLPrinter printer(nullptr, true);
        part.xml->Print(&printer);
        std::string text(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
        // A part that does not read back as it was taken (a malformed
        // template that the parser let through) is not written: the
        // document on disk stays as it was.
        XMLDocument check(true, tinyxml2::PRESERVE_WHITESPACE);
        if (check.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !check.RootElement() ||
            NsPrefix(check.RootElement()) != part.prefix) {
            if (error)
                *error = "не записан: часть " + cp1251::FromUtf8(part.name) +
                         " шаблона не читается после замены, шаблон неверен (" +
                         cp1251::FromUtf8(check.ErrorStr() ? check.ErrorStr() : "?") + ")";
            return -1;
        }
        items.emplace_back(part.name, std::move(text));
    }
    if (items.empty()) return 0;
    std::string why;
    if (zipio::ReplaceItems(doc->path.c_str(), items, &why) != zipio::kOk) {
        if (error) *error = "не записан: " + cp1251::FromUtf8(why);
        return -1;
    }
    for (Part& part : doc->parts) part.changed = false;
    return 0;
}

void Close(Document* doc) { delete doc; }

const char* Path(const Document* doc) { return doc ? doc->path.c_str() : ""; }

}  // namespace docx
