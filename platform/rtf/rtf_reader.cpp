// RTF reader: Windows-1251 RTF bytes into a QTextDocument.
// Reads the RTF the system writes (and what Word, WordPad and LibreOffice
// put on the clipboard) well enough to show it; anything it does not know
// is skipped, never fatal.
#include "platform/rtf/rtf_qt.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/sys/cp1251.h"

namespace rtf {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; 0 = undefined.
const char16_t k1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

char16_t DecodeByte(unsigned char b, int codePage) {
    if (b < 0x80) return b;
    if (codePage == 1252) return b < 0xA0 ? k1252High[b - 0x80] : b;
    return static_cast<char16_t>(cp1251::ToUnicode(b));
}

// ASCII only: the C library's classes follow the locale, and a Windows-1251
// letter must never read as part of a control word.
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int HexValue(unsigned char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Twips to the document's pixels (96 per inch).
double TwipsToPx(int twips) { return twips / 15.0; }

// Groups deeper than this are counted, not kept: a hostile text cannot
// make the state stack grow without bound.
constexpr int kMaxDepth = 4096;

enum class Dest { Text, Skip, FontTable, ColorTable };

struct CharState {
    int font = -1;  // font number; -1 the default font (\deff)
    int halfPoints = 24;
    bool bold = false, italic = false, underline = false, strike = false, hidden = false;
    int color = 0, background = 0;  // colour-table indices, 0 = automatic
    int vert = 0;                   // 1 superscript, 2 subscript
    bool operator==(const CharState &) const = default;
};

struct ParaState {
    int align = 0;  // 0 left, 1 centre, 2 right, 3 justified
    int li = 0, ri = 0, fi = 0, sb = 0, sa = 0;  // twips
    int sl = 0;
    bool slmult = false;
};

struct Group {
    CharState ch;
    ParaState para;
    Dest dest = Dest::Text;
    int uc = 1;
    bool fresh = true;  // nothing seen yet: a control word here may name a destination
};

struct FontEntry {
    QString name;
    int charset = -1;
    int codePage = 0;
};

struct ColorEntry {
    bool automatic = true;
    int r = 0, g = 0, b = 0;
};

bool IsDestinationToSkip(std::string_view w) {
    static const char *const kSkip[] = {
        "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid",
        "atnauthor", "fldinst", "xe", "tc", "txe", "rxe", "nonshppict", "shp", "shpinst",
        "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn", "listtable",
        "listoverridetable", "revtbl", "rsidtbl", "generator", "template", "userprops",
        "filetbl", "themedata", "colorschememapping", "latentstyles", "datastore",
        "mmathPr", "pgdsctbl", "bkmkstart", "bkmkend", "objdata", "pn", "xmlnstbl",
        "wgrffmtfilter"};
    for (const char *s : kSkip)
        if (w == s) return true;
    return false;
}

class Reader {
public:
    Reader(QTextCursor &cursor, bool whole) : cur_(cursor), whole_(whole) {
        origMark_ = {cur_.blockFormat(), cur_.blockCharFormat()};
        startBlock_ = cur_.block().blockNumber();
    }

    void Run(std::string_view s) {
        stack_.emplace_back();
        size_t i = 0;
        const size_t n = s.size();
        while (i < n && !done_) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '{') {
                ++i;
                skipCount_ = 0;
                OpenGroup();
            } else if (c == '}') {
                ++i;
                skipCount_ = 0;
                CloseGroup();
            } else if (c == '\\') {
                i = ControlAt(s, i);
            } else if (c == '\r' || c == '\n' || c == 0) {
                ++i;
            } else {
                ++i;
                TextByte(c);
            }
        }
        Finish();
    }

private:
    Group &G() { return stack_.back(); }

    void OpenGroup() {
        if (stack_.size() >= kMaxDepth) {
            ++overflow_;
            return;
        }
        Group g = G();
        g.fresh = true;
        stack_.push_back(g);
    }

    void CloseGroup() {
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (G().dest == Dest::FontTable && curFont_ >= 0) EndFontName();
        if (stack_.size() <= 1) return;  // a stray brace before the document
        if (stack_.size() == 2) last_ = G();
        stack_.pop_back();
        // The brace closing the outermost group ends the document.
        if (stack_.size() == 1 && started_) done_ = true;
    }

    // One control word or symbol at s[i] == '\\'; returns the next index.
    size_t ControlAt(std::string_view s, size_t i) {
        const size_t n = s.size();
        if (i + 1 >= n) return n;
        unsigned char c = static_cast<unsigned char>(s[i + 1]);
        if (IsLetter(c)) {
            size_t j = i + 1;
            char word[33];
            int len = 0;
            while (j < n && IsLetter(static_cast<unsigned char>(s[j]))) {
                if (len < 32) word[len++] = s[j];
                ++j;
            }
            word[len] = 0;
            bool neg = false, hasParam = false;
            long long v = 0;
            if (j < n && s[j] == '-' && j + 1 < n && IsDigit(static_cast<unsigned char>(s[j + 1]))) {
                neg = true;
                ++j;
            }
            while (j < n && IsDigit(static_cast<unsigned char>(s[j]))) {
                hasParam = true;
                if (v < 100000000000LL) v = v * 10 + (s[j] - '0');
                ++j;
            }
            if (j < n && s[j] == ' ') ++j;
            v = std::clamp(neg ? -v : v, -2147483647LL, 2147483647LL);
            if (std::string_view(word) == "bin") return j + static_cast<size_t>(std::clamp(v, 0LL, static_cast<long long>(n - j)));
            if (skipCount_ > 0 && G().dest == Dest::Text) {
                --skipCount_;
                return j;
            }
            Word(word, hasParam, static_cast<int>(v));
            return j;
        }
        if (c == '\'') {
            size_t j = i + 2;
            int val = 0, digits = 0;
            int h;
            while (digits < 2 && j < n && (h = HexValue(static_cast<unsigned char>(s[j]))) >= 0) {
                val = val * 16 + h;
                ++digits;
                ++j;
            }
            if (digits > 0) TextByte(static_cast<unsigned char>(val));
            return j;
        }
        if (c == '*') {
            G().dest = Dest::Skip;
            return i + 2;
        }
        G().fresh = false;
        if (skipCount_ > 0 && G().dest == Dest::Text) {
            --skipCount_;
            return i + 2;
        }
        switch (c) {
            case '\\': case '{': case '}': Literal(c); break;
            case '~': Char(0x00A0); break;
            case '-': Char(0x00AD); break;
            case '_': Char(0x2011); break;
            case '\r': case '\n': Par(); break;
            default: break;  // \| \: and the rest mean nothing here
        }
        return i + 2;
    }

    void Literal(unsigned char c) {
        if (G().dest == Dest::FontTable) {
            fontName_ += static_cast<char>(c);
            return;
        }
        Char(c);
    }

    void TextByte(unsigned char b) {
        Group &g = G();
        g.fresh = false;
        if (g.dest == Dest::Skip) return;
        if (g.dest == Dest::FontTable) {
            if (b == ';') EndFontName();
            else fontName_ += static_cast<char>(b);
            return;
        }
        if (g.dest == Dest::ColorTable) {
            if (b == ';') {
                colors_.push_back(color_);
                color_ = ColorEntry{};
                haveFormat_ = false;
            }
            return;
        }
        if (skipCount_ > 0) {
            --skipCount_;
            return;
        }
        char16_t u = DecodeByte(b, CodePageOf(g.ch.font));
        if (u) Char(u);
    }

    int CodePageOf(int font) {
        auto it = fonts_.find(font >= 0 ? font : deff_);
        if (it != fonts_.end()) {
            const FontEntry &f = it->second;
            if (f.codePage == 1251 || f.codePage == 1252) return f.codePage;
            if (f.charset == 204) return 1251;
            if (f.charset == 0 || f.charset == 2) return 1252;
        }
        return ansiCodePage_;
    }

    void Char(char16_t u) {
        Group &g = G();
        if (g.dest != Dest::Text || g.ch.hidden) return;
        if (u == 0x2029) {
            Par();
            return;
        }
        if (u < 0x20 && u != '\t') return;
        FlushPars();
        if (!run_.isEmpty() && !(runState_ == g.ch)) FlushRun();
        if (run_.isEmpty()) runState_ = g.ch;
        run_ += QChar(u);
        paraHasText_ = true;
    }

    void EndFontName() {
        if (curFont_ < 0) return;
        FontEntry &f = fonts_[curFont_];
        int cp = f.codePage == 1252 || f.charset == 0 ? 1252 : 1251;
        QString name;
        for (unsigned char b : fontName_)
            if (char16_t u = DecodeByte(b, cp)) name += QChar(u);
        name = name.trimmed();
        if (!name.isEmpty()) f.name = name;
        fontName_.clear();
        haveFormat_ = false;
        curFont_ = -1;
    }

    void Word(std::string_view w, bool hasParam, int v) {
        Group &g = G();
        const bool fresh = g.fresh;
        g.fresh = false;
        if (g.dest == Dest::Skip) return;
        if (w == "rtf") {
            started_ = true;
            return;
        }
        if (fresh) {
            if (w == "fonttbl") { g.dest = Dest::FontTable; return; }
            if (w == "colortbl") { g.dest = Dest::ColorTable; color_ = ColorEntry{}; return; }
            if (IsDestinationToSkip(w)) { g.dest = Dest::Skip; return; }
        }
        if (g.dest == Dest::FontTable) {
            if (w == "f") {
                if (curFont_ >= 0) EndFontName();
                curFont_ = v;
                fonts_[v];
                fontName_.clear();
            } else if (curFont_ >= 0 && w == "fcharset") {
                fonts_[curFont_].charset = v;
            } else if (curFont_ >= 0 && w == "cpg") {
                fonts_[curFont_].codePage = v;
            }
            return;
        }
        if (g.dest == Dest::ColorTable) {
            int c = std::clamp(v, 0, 255);
            if (w == "red") { color_.r = c; color_.automatic = false; }
            else if (w == "green") { color_.g = c; color_.automatic = false; }
            else if (w == "blue") { color_.b = c; color_.automatic = false; }
            return;
        }
        CharState &ch = g.ch;
        ParaState &pa = g.para;
        const bool on = !hasParam || v != 0;
        // Characters and breaks.
        if (w == "par" || w == "row" || w == "nestrow") { Par(); return; }
        // A page or section break after a finished paragraph adds no line.
        if (w == "page" || w == "sect") {
            if (paraHasText_) Par();
            return;
        }
        if (w == "line") { Char(0x2028); return; }
        if (w == "tab" || w == "cell" || w == "nestcell") { Char('\t'); return; }
        if (w == "u") {
            Char(static_cast<char16_t>(v < 0 ? v + 65536 : v));
            skipCount_ = g.uc;
            return;
        }
        if (w == "uc") { g.uc = std::clamp(v, 0, 16); return; }
        static const struct { const char *w; char16_t u; } kChars[] = {
            {"emdash", 0x2014}, {"endash", 0x2013}, {"emspace", 0x2003}, {"enspace", 0x2002},
            {"qmspace", 0x2005}, {"bullet", 0x2022}, {"lquote", 0x2018}, {"rquote", 0x2019},
            {"ldblquote", 0x201C}, {"rdblquote", 0x201D}};
        for (const auto &k : kChars)
            if (w == k.w) { Char(k.u); return; }
        // Document.
        if (w == "ansicpg") { ansiCodePage_ = v == 1252 ? 1252 : 1251; return; }
        if (w == "deff") { deff_ = v; return; }
        // Character state.
        if (w == "plain") { ch = CharState{}; return; }
        if (w == "b") { ch.bold = on; return; }
        if (w == "i") { ch.italic = on; return; }
        if (w == "strike" || w == "striked") { ch.strike = on; return; }
        if (w == "ulnone") { ch.underline = false; return; }
        if (w.substr(0, 2) == "ul" && (w.size() == 2 || w == "uld" || w == "uldb" || w == "ulw" ||
                                       w == "ulth" || w == "ulwave" || w.substr(0, 6) == "uldash")) {
            ch.underline = on;
            return;
        }
        if (w == "v") { ch.hidden = on; return; }
        if (w == "f") { ch.font = v; return; }
        if (w == "fs") { ch.halfPoints = v <= 0 ? 24 : std::min(v, 3276); return; }
        if (w == "cf") { ch.color = std::max(v, 0); return; }
        if (w == "highlight" || w == "cb" || w == "chcbpat") { ch.background = std::max(v, 0); return; }
        if (w == "super") { ch.vert = 1; return; }
        if (w == "sub") { ch.vert = 2; return; }
        if (w == "nosupersub") { ch.vert = 0; return; }
        // Paragraph state.
        if (w == "pard") { pa = ParaState{}; return; }
        if (w == "ql") { pa.align = 0; return; }
        if (w == "qc") { pa.align = 1; return; }
        if (w == "qr") { pa.align = 2; return; }
        if (w == "qj") { pa.align = 3; return; }
        if (w == "li") { pa.li = v; return; }
        if (w == "ri") { pa.ri = v; return; }
        if (w == "fi") { pa.fi = v; return; }
        if (w == "sb") { pa.sb = std::max(v, 0); return; }
        if (w == "sa") { pa.sa = std::max(v, 0); return; }
        if (w == "sl") { pa.sl = v; return; }
        if (w == "slmult") { pa.slmult = on; return; }
        // Anything else is a word this reader does not need.
    }

    QTextCharFormat CharFormat(const CharState &ch) {
        if (haveFormat_ && formatState_ == ch) return format_;
        QTextCharFormat f;
        f.setFontWeight(ch.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(ch.italic);
        f.setFontUnderline(ch.underline);
        f.setFontStrikeOut(ch.strike);
        f.setFontPointSize(ch.halfPoints / 2.0);
        auto font = fonts_.find(ch.font >= 0 ? ch.font : deff_);
        if (font != fonts_.end() && !font->second.name.isEmpty())
            f.setFontFamilies(QStringList{font->second.name});
        if (ch.color > 0 && ch.color < static_cast<int>(colors_.size()) && !colors_[ch.color].automatic) {
            const ColorEntry &c = colors_[ch.color];
            f.setForeground(QColor(c.r, c.g, c.b));
        }
        if (ch.background > 0 && ch.background < static_cast<int>(colors_.size()) &&
            !colors_[ch.background].automatic) {
            const ColorEntry &c = colors_[ch.background];
            f.setBackground(QColor(c.r, c.g, c.b));
        }
        if (ch.vert == 1) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        if (ch.vert == 2) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        format_ = f;
        formatState_ = ch;
        haveFormat_ = true;
        return f;
    }

    static QTextBlockFormat BlockFormat(const ParaState &p) {
        QTextBlockFormat f;
        static const Qt::Alignment kAlign[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
        f.setAlignment(kAlign[p.align]);
        f.setLeftMargin(TwipsToPx(p.li));
        f.setRightMargin(TwipsToPx(p.ri));
        f.setTextIndent(TwipsToPx(p.fi));
        f.setTopMargin(TwipsToPx(p.sb));
        f.setBottomMargin(TwipsToPx(p.sa));
        if (p.sl != 0) {
            if (p.slmult && p.sl > 0)
                f.setLineHeight(p.sl * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
            else if (p.sl > 0)
                f.setLineHeight(TwipsToPx(p.sl), QTextBlockFormat::MinimumHeight);
            else
                f.setLineHeight(TwipsToPx(-p.sl), QTextBlockFormat::FixedHeight);
        }
        return f;
    }

    void FlushRun() {
        if (run_.isEmpty()) return;
        cur_.insertText(run_, CharFormat(runState_));
        run_.clear();
    }

    // A \par is held back until something follows it: the last one of the
    // text is the end mark of the document and adds no paragraph.
    // A paragraph mark takes the formats in force where it stands.
    struct Mark {
        QTextBlockFormat block;
        QTextCharFormat chars;
    };

    Mark MarkOf(const Group &g) { return {BlockFormat(g.para), CharFormat(g.ch)}; }

    void SetMark(const Mark &m) {
        cur_.setBlockFormat(m.block);
        cur_.setBlockCharFormat(m.chars);
    }

    void Par() {
        if (G().dest != Dest::Text) return;
        FlushRun();
        pendingPars_.push_back(MarkOf(G()));
        paraHasText_ = false;
    }

    void FlushPars(size_t keep = 0) {
        if (pendingPars_.size() <= keep) return;
        FlushRun();
        size_t m = pendingPars_.size() - keep;
        for (size_t k = 0; k < m; ++k) {
            SetMark(pendingPars_[k]);
            cur_.insertBlock(pendingPars_[k].block, pendingPars_[k].chars);
        }
        pendingPars_.erase(pendingPars_.begin(), pendingPars_.begin() + static_cast<long>(m));
    }

    void Finish() {
        FlushRun();
        FlushPars(1);
        const bool split = cur_.block().blockNumber() != startBlock_;
        if (whole_) {
            SetMark(pendingPars_.empty() ? MarkOf(stack_.size() > 1 ? G() : last_) : pendingPars_.back());
        } else if (split) {
            // The last paragraph ends with the mark that was there before.
            SetMark(origMark_);
        }
        pendingPars_.clear();
    }

    QTextCursor &cur_;
    bool whole_;
    int startBlock_ = 0;
    std::vector<Group> stack_;
    int overflow_ = 0;
    bool started_ = false, done_ = false;
    bool paraHasText_ = false;
    int skipCount_ = 0;
    int ansiCodePage_ = 1251;
    int deff_ = 0;
    std::map<int, FontEntry> fonts_;
    int curFont_ = -1;
    std::string fontName_;
    std::vector<ColorEntry> colors_;
    ColorEntry color_;
    QString run_;
    CharState runState_;
    std::vector<Mark> pendingPars_;
    Mark origMark_;
    Group last_;  // the document group's state when it closed
    QTextCharFormat format_;
    CharState formatState_;
    bool haveFormat_ = false;
};

}  // namespace

bool IsRtf(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return text.substr(i, 5) == "{\\rtf";
}

int ReadDocument(QTextDocument &doc, std::string_view rtf) {
    doc.clear();
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    Reader(cursor, true).Run(rtf);
    cursor.endEditBlock();
    return kOk;
}

int Read(QTextCursor &cursor, std::string_view rtf) {
    if (cursor.isNull()) return kErrArgument;
    cursor.beginEditBlock();
    if (cursor.hasSelection()) cursor.removeSelectedText();
    Reader(cursor, false).Run(rtf);
    cursor.endEditBlock();
    return kOk;
}

}  // namespace rtf
