// The RTF of a "^c" replacement read through the rich-text control's reader
// into plain paragraph records.
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "platform/docx/docx_internal.h"
#include "platform/rtf/rtf_qt.h"

namespace docx {

// Each text block becomes one record and each fragment with text one run. Records are appended;
// out is not cleared.
bool ReadRtfParagraphs(std::string_view rtf, std::vector<RtfParagraph>* out) {
    // The cast also yields null when there is no application object at all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QTextDocument doc;
    rtf::ReadDocument(doc, rtf);
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        RtfParagraph para;
        Qt::Alignment a = block.blockFormat().alignment();
        // Left alignment stays 0, so the new paragraph gets no jc element and its style decides.
        if (a & Qt::AlignHCenter) para.align = 'c';
        else if (a & Qt::AlignJustify) para.align = 'j';
        else if (a & Qt::AlignRight) para.align = 'r';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment f = it.fragment();
            if (!f.isValid()) continue;
            QTextCharFormat cf = f.charFormat();
            RtfRun run;
            QString text = f.text();
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            // This character stands for an embedded object such as a picture; a fragment holding
            // nothing else becomes empty and is skipped below.
            text.remove(QChar::ObjectReplacementCharacter);
            run.text = text.toStdString();
            if (run.text.empty()) continue;
            run.bold = cf.fontWeight() >= QFont::Bold;
            run.italic = cf.fontItalic();
            run.underline = cf.fontUnderline();
            run.strike = cf.fontStrikeOut();
            // Only a colour set in the text is taken, otherwise -1 remains. The mask drops the
            // alpha byte: opaque red 0xFFFF0000 becomes 0xFF0000, where the unmasked value would
            // be negative and read as no colour.
            if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
                run.color = static_cast<int>(cf.foreground().color().rgb() & 0xFFFFFF);
            // A size not given in points stays 0, and no size is then written for the run.
            if (cf.hasProperty(QTextFormat::FontPointSize)) run.points = cf.fontPointSize();
            QStringList families = cf.fontFamilies().toStringList();
            if (!families.isEmpty()) run.font = families.first().toStdString();
            para.runs.push_back(std::move(run));
        }
        // Paragraphs without runs are kept here, so blank lines inside the text survive.
        out->push_back(std::move(para));
    }
    // The reader's last paragraph is the text's own end mark; an empty one
    // after the content adds nothing.
    while (out->size() > 1 && out->back().runs.empty()) out->pop_back();
    return true;
}

}  // namespace docx
