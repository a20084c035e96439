// Shared helpers of the rich-text tests: the application, a view of a
// document as runs of one format, and RTF written the way the system does.
#pragma once
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sys/cp1251.h"

#ifdef QRX_RTF_WITH_UI
#include "platform/ui/ui_qt.h"
#endif

// With the panel layer linked in, its own application, so that the layer
// works as in the program whichever test runs first.
inline void EnsureApp() {
#ifdef QRX_RTF_WITH_UI
    UiEnsureApplication();
#else
    static int argc = 1;
    static char arg0[] = "test_platform_rtf";
    static char *argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
#endif
}

// One stretch of text in one format; paragraph breaks appear as '\n'.
// Text is Windows-1251, so literals compare directly.
struct TextRun {
    std::string text;
    bool bold = false, italic = false, underline = false;
    int rgb = -1;  // 0xRRGGBB, -1 automatic
    double points = 0;
    std::string family;
    int bg = -1;  // 0xRRGGBB, -1 none
    bool operator==(const TextRun &) const = default;
};

inline void PrintTo(const TextRun &r, std::ostream *os) {
    *os << '"' << cp1251::ToUtf8(r.text) << '"' << (r.bold ? " b" : "") << (r.italic ? " i" : "")
        << (r.underline ? " u" : "");
    if (r.rgb >= 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " #%06X", r.rgb);
        *os << buf;
    }
    *os << ' ' << r.points << "pt " << cp1251::ToUtf8(r.family);
    if (r.bg >= 0) *os << " bg " << r.bg;
}

// Failures show texts readably (gtest would print UTF-16 units).
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

inline std::string ToCp(const QString &s) { return cp1251::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t *>(s.utf16()), static_cast<size_t>(s.size()))); }

inline QString FromCp(std::string_view s) {
    std::u16string u = cp1251::ToUtf16(s);
    return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

inline std::vector<TextRun> Runs(const QTextDocument &doc) {
    std::vector<TextRun> out;
    auto add = [&](const QString &text, const QTextCharFormat &f) {
        TextRun r;
        r.text = ToCp(text);
        r.bold = f.fontWeight() >= QFont::DemiBold;
        r.italic = f.fontItalic();
        r.underline = f.fontUnderline();
        r.rgb = f.foreground().style() == Qt::NoBrush ? -1 : static_cast<int>(f.foreground().color().rgb() & 0xFFFFFF);
        r.bg = f.background().style() == Qt::NoBrush ? -1 : static_cast<int>(f.background().color().rgb() & 0xFFFFFF);
        r.points = f.fontPointSize();
        QStringList fam = f.fontFamilies().toStringList();
        r.family = fam.isEmpty() ? std::string() : ToCp(fam.first());
        TextRun probe = r;
        if (!out.empty()) {
            probe.text = out.back().text;
            if (probe == out.back()) {
                out.back().text += r.text;
                return;
            }
        }
        out.push_back(r);
    };
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid()) add(it.fragment().text(), it.fragment().charFormat());
        if (b.next().isValid()) {
            if (out.empty()) out.push_back(TextRun{});
            out.back().text += '\n';
        }
    }
    return out;
}

// The document's characters as they are stored, paragraphs joined by '\n'.
inline QString RawText(const QTextDocument &doc) {
    QString s;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b != doc.begin()) s += '\n';
        s += b.text();
    }
    return s;
}

// RTF as the system writes it: the font table of its empty document plus
// Arial, the protocol colours (black, error red, warning orange), Windows-1251
// bytes as \'xx and line ends as \par.
class SystemRtf {
public:
    SystemRtf()
        : s_("{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deflangfe1049"
             "{\\fonttbl{\\f0\\fnil\\fcharset204 Lucida Console;}{\\f1\\fswiss\\fcharset204 Arial;}}\r\n"
             "{\\colortbl ;\\red0\\green0\\blue0;\\red208\\green0\\blue0;\\red224\\green112\\blue0;}\r\n"
             "\\viewkind4\\uc1\\pard\\cf0\\f0\\fs20 ") {}

    // text: Windows-1251, '\n' ends a paragraph.
    SystemRtf &Text(const char *text, int cf, bool bold, int halfPoints, int font = 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "\\f%d\\cf%d\\b%s\\fs%d ", font, cf, bold ? "" : "0", halfPoints);
        s_ += buf;
        for (const char *p = text; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\n') {
                s_ += "\\par\r\n";
            } else if (c == '\\' || c == '{' || c == '}') {
                s_ += '\\';
                s_ += *p;
            } else if (c >= 0x80) {
                std::snprintf(buf, sizeof buf, "\\'%02x", c);
                s_ += buf;
            } else {
                s_ += *p;
            }
        }
        return *this;
    }

    // A character outside the code page, with its one fallback byte.
    SystemRtf &Unicode(int code) {
        s_ += "\\u" + std::to_string(code > 32767 ? code - 65536 : code) + "?";
        return *this;
    }

    std::string Done() const { return s_ + "\\par\r\n}"; }

private:
    std::string s_;
};

// The empty document the system loads into a rich-text view to clear it.
inline const char *kSystemEmptyRtf =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deflangfe1049{\\fonttbl{\\f0\\fnil\\fcharset204 Lucida "
    "Console;}{\\f1\\fnil\\fcharset204 Lucida Console;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue0;}\r\n"
    "\\viewkind4\\uc1\\pard\\cf0\\f0\r\n"
    "\\par }\r\n";

// Groups balanced, every byte 7-bit, one outer group: what any RTF reader needs.
inline bool WellFormed7Bit(const std::string &rtf, std::string *why) {
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(rtf[i]);
        if (c >= 0x80) { *why = "8-bit byte at " + std::to_string(i); return false; }
        if (c == '\\') { ++i; continue; }
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) { *why = "unbalanced } at " + std::to_string(i); return false; }
        if (depth == 0 && i + 1 < rtf.size() && c == '}') { *why = "text after the document"; return false; }
    }
    if (depth != 0) { *why = "unclosed groups: " + std::to_string(depth); return false; }
    return true;
}
