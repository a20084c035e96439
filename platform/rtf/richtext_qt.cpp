// The rich-text control's automation properties over a QTextEdit, and the
// "Rich Text Format" clipboard.
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFragment>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/rtf/rtf_qt.h"
#include "platform/sys/cp1251.h"

namespace rtf {

// The extern declaration in rtf_qt.h gives this constant external linkage; a namespace-scope const
// would otherwise be local to this source.
const char *const kMimeRtf = "text/rtf";

double DefaultPoints(const QFont &font) {
    // A font given in pixels has no point size of its own.
    double p = font.pointSizeF();
    // QFontInfo needs the font system of a running application. Without one, a font sized in
    // pixels falls through to 12 points.
    if (p <= 0 && QCoreApplication::instance()) p = QFontInfo(font).pointSizeF();
    return p > 0 ? p : 12.0;
}

namespace {

// Other names under which desktop programs offer RTF.
const char *const kMimeRtfOther[] = {"application/rtf", "text/richtext"};

// Windows-1251 of one UTF-16 unit, one byte each so that offsets into the
// text stay the control's positions.
void AppendControlText(std::string &out, QStringView text) {
    for (QChar c : text) {
        char16_t u = c.unicode();
        // selectedText() marks paragraph breaks with U+2029. Writing them as CR LF gives
        // GetSelText the same line ends as GetText.
        if (u == 0x2029) {
            out += "\r\n";
        } else if (u == 0x2028) {
            // U+2028 is a line break inside a paragraph. It stays one byte and FromControlText
            // turns it back.
            out += '\v';
        } else {
            int b = cp1251::FromUnicode(u);
            // A character with no Windows-1251 byte still takes one position, as '?'. A surrogate
            // pair is two units and gives two of them.
            out += b < 0 ? '?' : static_cast<char>(b);
        }
    }
}

// A program text for insertText: CR LF, CR and LF all break the line
// (insertText turns '\n' into a paragraph), vertical tab is a line break.
QString FromControlText(std::string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\r') {
            // Skips the LF of a pair so that it does not make a second break: "a\r\n\rb" becomes
            // "a\n\nb", two breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += QChar('\n');
        } else if (b == '\v') {
            out += QChar(0x2028);
        } else if (char32_t u = cp1251::ToUnicode(b)) {
            out += QChar(static_cast<char16_t>(u));
        }
    }
    return out;
}

// Programmatic changes raise no events, as with the control itself.
template <class F>
int Edit(QTextEdit *edit, F &&change) {
    if (!edit) return kErrArgument;
    QSignalBlocker block(edit);
    // textCursor() returns a copy. Changes to its position, selection or caret format reach the
    // widget only through setTextCursor below, which runs even when the change reports an error.
    QTextCursor c = edit->textCursor();
    int r = change(c);
    edit->setTextCursor(c);
    return r;
}

// The character formats a selection covers; the caret's own format when
// nothing is selected.
std::vector<QTextCharFormat> SelectionFormats(const QTextCursor &c) {
    std::vector<QTextCharFormat> out;
    if (!c.hasSelection()) {
        out.push_back(c.charFormat());
        return out;
    }
    const QTextDocument *doc = c.document();
    const int from = c.selectionStart(), to = c.selectionEnd();
    // Visits only the blocks that overlap the selection, so the cost follows the selection and not
    // the document.
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            QTextFragment fr = it.fragment();
            // Both ranges are half open: with 3 to 5 selected, a fragment covering 0 to 3 only
            // touches the selection and is left out.
            if (fr.isValid() && fr.position() < to && fr.position() + fr.length() > from)
                out.push_back(fr.charFormat());
        }
    }
    // A selection of empty paragraphs or of a lone break covers no fragment. The fallback keeps
    // the list non-empty, which Uniform needs for front().
    if (out.empty()) out.push_back(c.charFormat());
    return out;
}

// The value every format of the selection has, or nothing when they differ.
template <class T>
std::optional<T> Uniform(QTextEdit *edit, const std::function<T(const QTextCharFormat &)> &value) {
    // Callers name T explicitly because it cannot be deduced from a lambda passed as a
    // std::function. Comparing extracted values lets formats that differ in other properties still
    // count as uniform.
    std::vector<QTextCharFormat> formats = SelectionFormats(edit->textCursor());
    T first = value(formats.front());
    for (const QTextCharFormat &f : formats)
        if (!(value(f) == first)) return std::nullopt;
    return first;
}

// Changes only the properties set in f and keeps the others. With nothing selected the merged
// format stays with the caret, where SetSelText picks it up for the next insertion; this is how
// text is appended in a given colour or weight.
int Merge(QTextEdit *edit, const QTextCharFormat &f) {
    return Edit(edit, [&](QTextCursor &c) {
        c.mergeCharFormat(f);
        return kOk;
    });
}

double PointsOf(const QTextCharFormat &f, const QTextDocument *doc) {
    // Text without a size of its own follows the document's default font, so a getter reports a
    // usable size for it too.
    if (f.hasProperty(QTextFormat::FontPointSize)) return f.fontPointSize();
    return DefaultPoints(doc->defaultFont());
}

QString FamilyOf(const QTextCharFormat &f, const QTextDocument *doc) {
    // Only the first family counts; later entries are fallbacks. With no family set the list is
    // empty and the document's default applies.
    QStringList families = f.fontFamilies().toStringList();
    return families.isEmpty() ? doc->defaultFont().family() : families.first();
}

int OleColorOf(const QTextCharFormat &f) {
    if (f.foreground().style() == Qt::NoBrush) return 0;  // automatic: the window text, black
    QColor c = f.foreground().color();
    // Red goes in the low byte: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023, or
    // 0x0080FF.
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

}  // namespace

// Qt counts a paragraph break as one position and the control as two, so each earlier block adds
// one. In "ab", "cd" the "c" is at document position 3 in block 1, which gives control position 4.
int CtrlFromDoc(const QTextDocument &doc, int docPos) {
    QTextBlock b = doc.findBlock(std::max(docPos, 0));
    if (!b.isValid()) b = doc.lastBlock();
    return docPos + b.blockNumber();
}

// Inverse of CtrlFromDoc. For "ab", "cd", control position 4 gives document position 3, position 3
// (the LF) gives 2, the end of "ab", and 9999 gives 5, the end of the text. The wide type lets
// SetSelLength pass a sum beyond the range of int.
int DocFromCtrl(const QTextDocument &doc, long long ctrlPos) {
    ctrlPos = std::max(ctrlPos, 0LL);
    // Block k begins at control position position(k) + k: find the last one
    // that begins at or before ctrlPos.
    int lo = 0, hi = doc.blockCount() - 1;
    while (lo < hi) {
        // Rounds up, since lo = mid would otherwise repeat forever once hi is lo + 1.
        int mid = lo + (hi - lo + 1) / 2;
        if (doc.findBlockByNumber(mid).position() + mid <= ctrlPos) lo = mid;
        else hi = mid - 1;
    }
    QTextBlock b = doc.findBlockByNumber(lo);
    long long off = ctrlPos - (b.position() + lo);
    // Between the CR and the LF of a break counts as the end of the line.
    return b.position() + static_cast<int>(std::min<long long>(off, b.length() - 1));
}

int GetTextRTF(QTextEdit *edit, std::string &rtf) {
    if (!edit) return kErrArgument;
    rtf = WriteDocument(*edit->document());
    return kOk;
}

// Text that is not RTF is handed to SetText, which does not test for RTF itself, so the fallback
// ends there.
int SetTextRTF(QTextEdit *edit, std::string_view rtf) {
    if (!edit) return kErrArgument;
    if (!IsRtf(rtf)) return SetText(edit, rtf);
    QSignalBlocker block(edit);
    ReadDocument(*edit->document(), rtf);
    // A fresh cursor stands at position 0, so the old selection is dropped and the caret is at the
    // start.
    edit->setTextCursor(QTextCursor(edit->document()));
    return kOk;
}

int GetText(QTextEdit *edit, std::string &text) {
    if (!edit) return kErrArgument;
    const QTextDocument *doc = edit->document();
    text.clear();
    // characterCount() already counts one separator per block; blockCount() adds room for the
    // second byte of each CR LF.
    text.reserve(static_cast<size_t>(doc->characterCount() + doc->blockCount()));
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // Breaks go between blocks only, so the last line has no CR LF and the offsets agree with
        // CtrlFromDoc.
        if (b != doc->begin()) text += "\r\n";
        AppendControlText(text, b.text());
    }
    return kOk;
}

int SetText(QTextEdit *edit, std::string_view text) {
    if (!edit) return kErrArgument;
    QSignalBlocker block(edit);
    edit->document()->clear();
    QTextCursor c(edit->document());
    c.insertText(FromControlText(text));
    c.movePosition(QTextCursor::Start);
    edit->setTextCursor(c);
    return kOk;
}

int GetSelStart(QTextEdit *edit, int *start) {
    if (!edit || !start) return kErrArgument;
    *start = CtrlFromDoc(*edit->document(), edit->textCursor().selectionStart());
    return kOk;
}

int SetSelStart(QTextEdit *edit, int start) {
    if (start < 0) return kErrArgument;
    return Edit(edit, [&](QTextCursor &c) {
        // Without KeepAnchor the anchor moves along with the caret, which clears any selection.
        c.setPosition(DocFromCtrl(*c.document(), start));
        return kOk;
    });
}

// Measured between control positions, so breaks count double: "ab", "cd" fully selected gives 6,
// although the document range is 5.
int GetSelLength(QTextEdit *edit, int *length) {
    if (!edit || !length) return kErrArgument;
    QTextCursor c = edit->textCursor();
    *length = CtrlFromDoc(*edit->document(), c.selectionEnd()) - CtrlFromDoc(*edit->document(), c.selectionStart());
    return kOk;
}

int SetSelLength(QTextEdit *edit, int length) {
    if (length < 0) return kErrArgument;
    return Edit(edit, [&](QTextCursor &c) {
        const QTextDocument &doc = *c.document();
        int start = c.selectionStart();
        // Widened before adding, so a length of INT_MAX does not overflow and DocFromCtrl clamps
        // it to the end.
        long long end = static_cast<long long>(CtrlFromDoc(doc, start)) + length;
        // Puts the anchor at the start, whichever way the old selection ran; the next call moves
        // only the caret. A length of 0 leaves nothing selected.
        c.setPosition(start);
        c.setPosition(DocFromCtrl(doc, end), QTextCursor::KeepAnchor);
        return kOk;
    });
}

int GetSelText(QTextEdit *edit, std::string &text) {
    if (!edit) return kErrArgument;
    text.clear();
    AppendControlText(text, edit->textCursor().selectedText());
    return kOk;
}

int SetSelText(QTextEdit *edit, std::string_view text) {
    // SetSelRTF hands over on the opposite result of the same test, so the two functions cannot
    // call each other endlessly.
    if (IsRtf(text)) return SetSelRTF(edit, text);
    return Edit(edit, [&](QTextCursor &c) {
        // Replaced text takes the format of the first selected character.
        QTextCharFormat f = c.charFormat();
        if (c.hasSelection()) {
            QTextCursor first(c.document());
            // charFormat() describes the character before the cursor, hence the step past the
            // first selected one.
            first.setPosition(c.selectionStart() + 1);
            f = first.charFormat();
        }
        c.insertText(FromControlText(text), f);
        return kOk;
    });
}

int GetSelRTF(QTextEdit *edit, std::string &rtf) {
    if (!edit) return kErrArgument;
    rtf = WriteSelection(edit->textCursor());
    return kOk;
}

int SetSelRTF(QTextEdit *edit, std::string_view rtf) {
    if (!IsRtf(rtf)) return SetSelText(edit, rtf);
    return Edit(edit, [&](QTextCursor &c) { return Read(c, rtf); });
}

int GetSelColor(QTextEdit *edit, int *color) {
    if (!edit || !color) return kErrArgument;
    *color = Uniform<int>(edit, OleColorOf).value_or(-1);
    return kOk;
}

int SetSelColor(QTextEdit *edit, int color) {
    // Only the three colour bytes are accepted, so the -1 a getter gives for mixed colours cannot
    // be set back.
    if (color < 0 || color > 0xFFFFFF) return kErrArgument;
    QTextCharFormat f;
    f.setForeground(QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
    return Merge(edit, f);
}

int GetSelBold(QTextEdit *edit, int *bold) {
    if (!edit || !bold) return kErrArgument;
    *bold = Uniform<int>(edit, [](const QTextCharFormat &f) { return f.fontWeight() >= QFont::DemiBold ? 1 : 0; })
                .value_or(-1);
    return kOk;
}

int SetSelBold(QTextEdit *edit, int bold) {
    QTextCharFormat f;
    // Turning bold off sets the normal weight explicitly and does not just remove the property,
    // because a merge cannot clear a property by omission.
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return Merge(edit, f);
}

int GetSelItalic(QTextEdit *edit, int *italic) {
    if (!edit || !italic) return kErrArgument;
    *italic = Uniform<int>(edit, [](const QTextCharFormat &f) { return f.fontItalic() ? 1 : 0; }).value_or(-1);
    return kOk;
}

int SetSelItalic(QTextEdit *edit, int italic) {
    QTextCharFormat f;
    f.setFontItalic(italic != 0);
    return Merge(edit, f);
}

int GetSelFontSize(QTextEdit *edit, double *points) {
    if (!edit || !points) return kErrArgument;
    const QTextDocument *doc = edit->document();
    *points = Uniform<double>(edit, [doc](const QTextCharFormat &f) { return PointsOf(f, doc); }).value_or(0.0);
    return kOk;
}

int SetSelFontSize(QTextEdit *edit, double points) {
    // The negated comparison also refuses NaN, which points <= 0.0 would let through.
    if (!(points > 0.0) || points > 1638.0) return kErrArgument;
    QTextCharFormat f;
    f.setFontPointSize(points);
    return Merge(edit, f);
}

int GetSelFontName(QTextEdit *edit, std::string &name) {
    if (!edit) return kErrArgument;
    const QTextDocument *doc = edit->document();
    // Cleared first, so a selection of mixed fonts returns kOk with an empty name.
    name.clear();
    if (auto family = Uniform<QString>(edit, [doc](const QTextCharFormat &f) { return FamilyOf(f, doc); }))
        AppendControlText(name, *family);
    return kOk;
}

int SetSelFontName(QTextEdit *edit, std::string_view name) {
    QString family = FromControlText(name).trimmed();
    // A name of blanks only is refused before the format is touched.
    if (family.isEmpty()) return kErrArgument;
    QTextCharFormat f;
    f.setFontFamilies(QStringList{family});
    return Merge(edit, f);
}

QMimeData *MakeMimeData(std::string_view rtf, std::string_view plainText) {
    auto *data = new QMimeData;
    QByteArray bytes(rtf.data(), static_cast<qsizetype>(rtf.size()));
    data->setData(kMimeRtf, bytes);
    data->setData(kMimeRtfOther[0], bytes);
    data->setText(FromControlText(plainText));
    return data;
}

int ReadMimeData(const QMimeData *data, std::string &rtf) {
    if (!data) return kErrNoData;
    // Tried in order of preference, and the first type present wins. When none is present rtf
    // keeps its old content.
    for (const char *type : {kMimeRtf, kMimeRtfOther[0], kMimeRtfOther[1]}) {
        if (!data->hasFormat(type)) continue;
        QByteArray bytes = data->data(type);
        rtf.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        return kOk;
    }
    return kErrNoData;
}

int PutClipboard(std::string_view rtf, std::string_view plainText) {
    // The clipboard belongs to QGuiApplication; a plain QCoreApplication is not enough. The cast
    // also gives null when no application exists.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return kErrNoClipboard;
    // The clipboard takes ownership of the new QMimeData, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(MakeMimeData(rtf, plainText));
    return kOk;
}

int GetClipboard(std::string &rtf) {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return kErrNoClipboard;
    // The data stays the clipboard's own; ReadMimeData copies the bytes out and answers null with
    // kErrNoData.
    return ReadMimeData(QGuiApplication::clipboard()->mimeData(), rtf);
}

}  // namespace rtf
