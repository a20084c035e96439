// The DOCX find-and-replace operations over platform/zip and tinyxml2: a
// document is opened, every occurrence of a text is replaced in its body,
// headers, footers and notes, and the changed parts are written back; every
// other part of the package is carried over as it is stored.
//
// Paths and texts are Windows-1251. A text that Word or LibreOffice split
// over several runs of one paragraph (after an edit or a spelling check) is
// still found; its replacement takes the formatting of the run the text
// began in. Line feeds in a replacement become line breaks, tabs tabs.
#pragma once
#include <string>
#include <string_view>

namespace docx {

struct Document;

// NULL when the file is not a DOCX package that can be read; error gets
// why (Windows-1251).
Document* Open(const char* path, std::string* error);
// The number of occurrences replaced.
int ReplaceAll(Document* doc, const char* find, const char* replacement);
// Every occurrence replaced by the paragraphs of an RTF text (7-bit RTF, as
// the rich-text control writes it): the placeholder's paragraph is split
// around them, each keeping the paragraph's properties. Needs the GUI
// application (the RTF reader's fonts). The number replaced, negative when
// the RTF cannot be read.
int ReplaceAllRtf(Document* doc, const char* find, std::string_view rtf);
// Writes the changed parts back; 0, or -1 with error set.
int Save(Document* doc, std::string* error);
// Forgets the document without writing it.
void Close(Document* doc);
const char* Path(const Document* doc);

}  // namespace docx
