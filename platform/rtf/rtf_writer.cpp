// RTF writer: a QTextDocument, or a range of it, into 7-bit RTF with the
// font and colour tables built from what the range uses.
#include "platform/rtf/rtf_qt.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextFragment>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/sys/cp1251.h"

namespace rtf {

namespace {

const char kHex[] = "0123456789abcdef";

int PxToTwips(double px) { return static_cast<int>(std::lround(px * 15.0)); }

// What the reader assumes before any word: the \plain state.
struct WrittenState {
    int font = 0, half = 24, bold = 0, italic = 0, ul = 0, strike = 0, color = 0, bg = 0, vert = 0;
};

class Writer {
public:
    explicit Writer(const QTextDocument &doc) : doc_(doc) {
        defaultPoints_ = DefaultPoints(doc.defaultFont());
        FontIndex(doc.defaultFont().family());  // \f0, the \deff font
    }

    std::string Write(int from, int to) {
        const int last = std::max(doc_.characterCount() - 1, 0);
        from = std::clamp(from, 0, last);
        to = std::clamp(to, 0, last);
        if (from > to) std::swap(from, to);
        body_.reserve(static_cast<size_t>(to - from) * 2 + 64);
        QTextBlock b = doc_.findBlock(from);
        const QTextBlock end = doc_.findBlock(to);
        std::string prevPara;
        while (b.isValid()) {
            std::string para = ParaWords(b.blockFormat());
            if (para != prevPara || prevPara.empty()) {
                Word(para);
                prevPara = para;
            }
            const int bs = b.position(), be = bs + b.length() - 1;
            const int s0 = std::max(from, bs), e0 = std::min(to, be);
            bool any = false;
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QTextFragment fr = it.fragment();
                if (!fr.isValid()) continue;
                const int fs = fr.position(), fe = fs + fr.length();
                const int a = std::max(fs, s0), z = std::min(fe, e0);
                if (a >= z) continue;
                CharWords(fr.charFormat());
                Text(QStringView(fr.text()).mid(a - fs, z - a));
                any = true;
            }
            if (!any) CharWords(b.charFormat());  // keeps an empty line's size
            body_ += "\\par\r\n";
            delim_ = false;
            if (b == end) break;
            b = b.next();
        }
        return Header() + body_ + "}";
    }

private:
    int FontIndex(const QString &family) {
        auto it = std::find(fonts_.begin(), fonts_.end(), family);
        if (it != fonts_.end()) return static_cast<int>(it - fonts_.begin());
        fonts_.push_back(family);
        return static_cast<int>(fonts_.size()) - 1;
    }

    int ColorIndex(const QColor &c) {
        const QRgb rgb = c.rgb() & 0xFFFFFF;
        auto it = std::find(colors_.begin(), colors_.end(), rgb);
        if (it != colors_.end()) return static_cast<int>(it - colors_.begin()) + 1;
        colors_.push_back(rgb);
        return static_cast<int>(colors_.size());
    }

    // A control word; a literal character after it needs a blank first.
    void Word(const std::string &w) {
        if (w.empty()) return;
        body_ += w;
        delim_ = true;
    }

    static std::string ParaWords(const QTextBlockFormat &f) {
        std::string s = "\\pard";
        const Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignJustify) s += "\\qj";
        else if (a & Qt::AlignHCenter) s += "\\qc";
        else if (a & Qt::AlignRight) s += "\\qr";
        auto twips = [&](const char *w, double px) {
            int t = PxToTwips(px);
            if (t != 0) s += std::string("\\") + w + std::to_string(t);
        };
        twips("li", f.leftMargin());
        twips("ri", f.rightMargin());
        twips("fi", f.textIndent());
        twips("sb", f.topMargin());
        twips("sa", f.bottomMargin());
        switch (f.lineHeightType()) {
            case QTextBlockFormat::ProportionalHeight:
                if (f.lineHeight() != 100.0)
                    s += "\\sl" + std::to_string(std::lround(f.lineHeight() * 240.0 / 100.0)) + "\\slmult1";
                break;
            case QTextBlockFormat::FixedHeight:
                s += "\\sl-" + std::to_string(PxToTwips(f.lineHeight())) + "\\slmult0";
                break;
            case QTextBlockFormat::MinimumHeight:
                s += "\\sl" + std::to_string(PxToTwips(f.lineHeight())) + "\\slmult0";
                break;
            default:
                break;
        }
        return s;
    }

    void CharWords(const QTextCharFormat &f) {
        QString family;
        QStringList families = f.fontFamilies().toStringList();
        if (!families.isEmpty()) family = families.first();
        const int font = family.isEmpty() ? 0 : FontIndex(family);
        const double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : defaultPoints_;
        const int half = std::max(1, static_cast<int>(std::lround(pt * 2.0)));
        const int bold = f.fontWeight() >= QFont::DemiBold;
        const int italic = f.fontItalic();
        const int ul = f.fontUnderline();
        const int strike = f.fontStrikeOut();
        const int color = f.foreground().style() == Qt::NoBrush ? 0 : ColorIndex(f.foreground().color());
        const int bg = f.background().style() == Qt::NoBrush ? 0 : ColorIndex(f.background().color());
        const int vert = f.verticalAlignment() == QTextCharFormat::AlignSuperScript ? 1
                       : f.verticalAlignment() == QTextCharFormat::AlignSubScript   ? 2
                                                                                     : 0;
        std::string w;
        auto num = [&](const char *name, int v) { w += std::string("\\") + name + std::to_string(v); };
        if (font != st_.font) num("f", font);
        if (half != st_.half) num("fs", half);
        if (bold != st_.bold) w += bold ? "\\b" : "\\b0";
        if (italic != st_.italic) w += italic ? "\\i" : "\\i0";
        if (ul != st_.ul) w += ul ? "\\ul" : "\\ulnone";
        if (strike != st_.strike) w += strike ? "\\strike" : "\\strike0";
        if (color != st_.color) num("cf", color);
        if (bg != st_.bg) num("highlight", bg);
        if (vert != st_.vert) w += vert == 1 ? "\\super" : vert == 2 ? "\\sub" : "\\nosupersub";
        st_ = {font, half, bold, italic, ul, strike, color, bg, vert};
        Word(w);
    }

    void Escape(std::string &out, char16_t u, bool &delim) {
        auto symbol = [&](const char *s) {
            out += s;
            delim = false;
        };
        switch (u) {
            case '\\': symbol("\\\\"); return;
            case '{': symbol("\\{"); return;
            case '}': symbol("\\}"); return;
            case 0x00A0: symbol("\\~"); return;
            case 0x00AD: symbol("\\-"); return;
            case 0x2011: symbol("\\_"); return;
            case '\t': out += "\\tab"; delim = true; return;
            case 0x2028: out += "\\line"; delim = true; return;
            case 0xFFFC: return;  // an embedded object: nothing to write
            default: break;
        }
        if (u < 0x20) return;
        if (u < 0x80) {
            if (delim) out += ' ';
            out += static_cast<char>(u);
            delim = false;
            return;
        }
        const int b = cp1251::FromUnicode(u);
        if (b >= 0) {
            out += "\\'";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?";
        }
        delim = false;
    }

    void Text(QStringView text) {
        for (QChar c : text) Escape(body_, c.unicode(), delim_);
    }

    std::string Header() {
        std::string h = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl";
        for (size_t i = 0; i < fonts_.size(); ++i) {
            h += "{\\f" + std::to_string(i) + "\\fnil\\fcharset204";
            bool delim = true;
            for (QChar c : fonts_[i])
                if (c != ';') Escape(h, c.unicode(), delim);
            h += ";}";
        }
        h += "}\r\n{\\colortbl ;";
        for (QRgb c : colors_)
            h += "\\red" + std::to_string(qRed(c)) + "\\green" + std::to_string(qGreen(c)) + "\\blue" +
                 std::to_string(qBlue(c)) + ";";
        h += "}\r\n\\viewkind4\\uc1";
        return h;
    }

    const QTextDocument &doc_;
    double defaultPoints_;
    std::vector<QString> fonts_;
    std::vector<QRgb> colors_;
    WrittenState st_;
    std::string body_;
    bool delim_ = true;
};

}  // namespace

std::string WriteRange(const QTextDocument &doc, int from, int to) {
    return Writer(doc).Write(from, to);
}

std::string WriteDocument(const QTextDocument &doc) {
    return WriteRange(doc, 0, doc.characterCount() - 1);
}

std::string WriteSelection(const QTextCursor &cursor) {
    if (cursor.isNull() || !cursor.document()) return std::string();
    return WriteRange(*cursor.document(), cursor.selectionStart(), cursor.selectionEnd());
}

}  // namespace rtf
