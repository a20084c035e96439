// DOCX packages for tests, written and read by Python's zipfile (a peer no
// one here wrote), and LibreOffice's reading of a document as plain text.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/cp1251.h"
#include "platform/zip/zip.h"
#include "test_scratch.h"

namespace docxfix {

inline std::string ReadDiskFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteDiskFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A fresh folder; its paths are the disk's (UTF-8), ProgramPath gives the
// program's calls theirs.
inline std::string MakeTempDir() {
    return TestScratchMake("docx");
}

inline std::string ProgramPath(const std::string& disk) { return cp1251::FromUtf8(disk); }

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The output of a shell command, or "" when it fails.
inline std::string Run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// A document body in the WordprocessingML namespace; body holds paragraphs.
inline std::string DocumentXml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<w:body>" + body + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

inline const char* StylesXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
           "</w:styles>";
}

// The parts of a package that LibreOffice and Word read: the body given, a
// styles part, a header with its own text and whatever extra parts are
// named. body and headerText are Windows-1251 (the tests' literals), stored
// as UTF-8.
inline std::map<std::string, std::string> DocxParts(const std::string& body, const std::string& headerText,
                                                    const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> parts = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
         "<Override PartName=\"/word/header1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
         "</Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
         "Target=\"styles.xml\"/><Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
         "Target=\"header1.xml\"/></Relationships>"},
        {"word/styles.xml", StylesXml()},
        {"word/header1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:hdr "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p><w:r><w:t>" +
             cp1251::ToUtf8(headerText) + "</w:t></w:r></w:p></w:hdr>"},
    };
    std::string b = cp1251::ToUtf8(body);
    // The header is referenced from the section.
    std::string doc = DocumentXml(b);
    size_t at = doc.find("<w:sectPr>");
    doc.insert(at + 10, "<w:headerReference w:type=\"default\" r:id=\"rId2\"/>");
    parts["word/document.xml"] = doc;
    for (auto& [k, v] : extra) parts[k] = v;
    return parts;
}

// The package written by libzip (through platform/zip).
inline bool WriteDocx(const std::string& path, const std::string& body, const std::string& headerText = "",
                      const std::map<std::string, std::string>& extra = {}) {
    auto parts = DocxParts(body, headerText, extra);
    std::vector<std::pair<std::string, std::string>> items(parts.begin(), parts.end());
    std::string error;
    return zipio::WriteNewArchive(ProgramPath(path).c_str(), items, &error) == zipio::kOk;
}

// The package written by Python's zipfile, deflated by its zlib.
inline bool WriteDocxByPython(const std::string& path, const std::string& body, const std::string& headerText = "",
                              const std::map<std::string, std::string>& extra = {}) {
    auto parts = DocxParts(body, headerText, extra);
    std::string dir = MakeTempDir();
    std::string args;
    int i = 0;
    for (auto& [name, data] : parts) {
        std::string f = dir + "/p" + std::to_string(i++);
        WriteDiskFile(f, data);
        args += " " + Quote(name) + " " + Quote(f);
    }
    std::string cmd = "python3 -c 'import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED)\n"
                      "a = sys.argv[2:]\n"
                      "for i in range(0, len(a), 2): z.write(a[i+1], a[i])\n"
                      "z.close()' " +
                      Quote(path) + args;
    int rc = std::system(cmd.c_str());
    std::system(("rm -rf " + Quote(dir)).c_str());
    return rc == 0;
}

// One part as libzip reads it ("" when absent).
inline std::string ReadPart(const std::string& path, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string error;
    zipio::ReadArchive(ProgramPath(path).c_str(), nullptr, [&](const std::string& n) { return n == name; },
                       &parts, &error);
    return parts.empty() ? "" : parts[0].second;
}

// One part as Python's zipfile reads it ("" when absent).
inline std::string PyReadPart(const std::string& path, const std::string& name) {
    return Run("python3 -c 'import sys, zipfile\n"
               "z = zipfile.ZipFile(sys.argv[1])\n"
               "sys.stdout.buffer.write(z.read(sys.argv[2]) if sys.argv[2] in z.namelist() else b\"\")' " +
               Quote(path) + " " + Quote(name));
}

// How zipfile sees an item as stored: "crc compressed-size method".
inline std::string StoredForm(const std::string& path, const std::string& name) {
    return Run("python3 -c 'import sys, zipfile\n"
               "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
               "print(i.CRC, i.compress_size, i.compress_type)' " +
               Quote(path) + " " + Quote(name));
}

// A folder as a file URL, each byte outside the URL's own characters escaped
// (a blank or a Cyrillic letter of the path would end or spoil it).
inline std::string FileUrl(const std::string& path) {
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

inline bool HaveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// LibreOffice's plain text of a document (UTF-8), "" when it cannot read it.
// LibreOffice takes its arguments in the locale's encoding: a UTF-8 one
// whatever the runner's, so that folders of Cyrillic letters are named right.
inline std::string SofficeText(const std::string& docxPath) {
    std::string dir = MakeTempDir();
    std::string cmd = "cd " + Quote(dir) + " && HOME=" + Quote(dir) +
                      " LC_ALL=C.UTF-8 timeout 180 soffice " + Quote("-env:UserInstallation=" + FileUrl(dir + "/profile")) +
                      " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir " + Quote(dir) + " " +
                      Quote(docxPath) + " >/dev/null 2>&1";
    std::system(cmd.c_str());
    std::string base = docxPath.substr(docxPath.find_last_of('/') + 1);
    base = base.substr(0, base.rfind('.')) + ".txt";
    std::string text = ReadDiskFile(dir + "/" + base);
    std::system(("rm -rf " + Quote(dir)).c_str());
    return text;
}

}  // namespace docxfix
