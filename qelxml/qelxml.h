// qelxml: XML documents, elements and attributes behind a flat C interface.
//
// Handles are opaque 32-bit values; 0 means none. Element and attribute
// handles belong to their document: they stop working (every call gives 0 or
// does nothing) once the element is deleted or the document is closed, and a
// handle value is not handed out again for a long time after that.
// Texts returned point into the document's own storage: read them, never
// free them; they stay valid until that node is changed or deleted or the
// document is closed.
// All texts inside a document are Windows-1251; the UTF-8 flags convert only
// at the edges (before parsing, after printing).
// One document is used by one thread at a time; different documents may be
// used by different threads at once.
#pragma once

#include <stdint.h>

// The library is built with hidden visibility; only these are exported.
#define QELXML_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t XmlDocHandle;
typedef uint32_t XmlElemHandle;
typedef uint32_t XmlAttrHandle;

// A document holding an XML declaration (with encoding="..." when encoding is
// not NULL) and an empty root element; the root's handle goes to *root when
// root is not NULL. 0 when the name is too long or not an XML name.
QELXML_API XmlDocHandle xmldoc_Create(const char* rootName, const char* encoding,
                                      XmlElemHandle* root);
// Parses a file as it is (no code-page conversion; a UTF-8 byte-order mark is
// skipped): a regular file of at most 64 MB. The name goes to the system as
// it stands, the disk's bytes, as xmldoc_SaveFile's does. 0 on any error.
QELXML_API XmlDocHandle xmldoc_FromFile(const char* fileName);
// Parses a text; with utf8 nonzero the text is UTF-8 and is converted to
// Windows-1251 first. 0 for NULL, an empty text or a parse error.
QELXML_API XmlDocHandle xmldoc_FromText(const char* text, int utf8);
// Why the last xmldoc_FromText or xmldoc_FromFile of the calling thread made
// no document: the parser's name of the error and its detail (Windows-1251,
// "" after a success); *line (when given) the line it met it on, from 1, or
// 0 when the text was not parsed that far. A text nested deeper than 98
// elements is refused (XML_ELEMENT_DEPTH_EXCEEDED). Valid until that
// thread's next parse.
QELXML_API const char* xmldoc_LastError(int* line);
// Length in bytes of the indented print of the document (after conversion to
// UTF-8 when utf8 is nonzero), without a terminator; 0 for no document.
QELXML_API int xmldoc_TextLen(XmlDocHandle doc, int utf8);
// Copies min(size, length) bytes of the print and a NUL into buffer, which
// holds size + 1 bytes; returns the count copied.
QELXML_API int xmldoc_ToText(XmlDocHandle doc, int utf8, char* buffer, int size);
// Writes the print to the file with each line feed as CR LF, Windows-1251 as
// it is. 0 on success, 4 when the file cannot be opened or written (or the
// name is NULL), -1 for no document.
QELXML_API int xmldoc_SaveFile(XmlDocHandle doc, const char* fileName);
// Frees the document with everything in it; 0 is ignored.
QELXML_API void xmldoc_Close(XmlDocHandle doc);
// Unlinks the element and frees it with its subtree. The document argument is
// not consulted: the element's own document is used.
QELXML_API void xmldoc_DelElem(XmlDocHandle doc, XmlElemHandle elem);
// The document's first element child (the root), or 0.
QELXML_API XmlElemHandle xmldoc_Root(XmlDocHandle doc);
// The first child element, or 0. A document handle is searched like an element.
QELXML_API XmlElemHandle xmlelem_FirstChild(XmlElemHandle elem);
// The next sibling that is an element, or 0.
QELXML_API XmlElemHandle xmlelem_Next(XmlElemHandle elem);
// A new element of the document appended as the parent's last child (the
// parent may be the document itself). When the parent is not of this document
// the element is returned unlinked and freed with its document.
QELXML_API XmlElemHandle xmlelem_AddElem(XmlDocHandle doc, XmlElemHandle parent,
                                         const char* name);
// The element's name; 0 for a document handle.
QELXML_API const char* xmlelem_Name(XmlElemHandle elem);
// The text of the first child when that is a text node, else 0.
QELXML_API const char* xmlelem_GetText(XmlElemHandle elem);
// Replaces the first child's text, or inserts a text node as the first child.
QELXML_API void xmlelem_SetText(XmlElemHandle elem, const char* text);
// Sets an attribute: an existing one keeps its place, a new one goes last.
QELXML_API void xmlelem_SetAttr(XmlElemHandle elem, const char* name, const char* value);
// The first attribute, or 0.
QELXML_API XmlAttrHandle xmlelem_FirstAttr(XmlElemHandle elem);
// The next attribute of the same element, or 0.
QELXML_API XmlAttrHandle xmlattr_Next(XmlAttrHandle attr);
// The value of the attribute named exactly so (case-sensitive), or 0.
QELXML_API const char* xmlelem_FindAttr(XmlElemHandle elem, const char* name);
QELXML_API const char* xmlattr_Name(XmlAttrHandle attr);
QELXML_API const char* xmlattr_Val(XmlAttrHandle attr);
QELXML_API void xmlattr_SetVal(XmlAttrHandle attr, const char* value);

#ifdef __cplusplus
}
#endif
