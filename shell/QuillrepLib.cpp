// The run's DOCX protocol: at a run's end the protocol is pasted at the mark
// the DOCX statements left in the document, which is then saved and closed.
#include <cstring>
#include <string>

#include "QRX.h"
#undef TEST

#include "shell/Main.h"
#include "platform/rtf/richtext.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/StepCommon.h"

namespace {

// The run's protocol as its file holds it (decoded), "" without one.
std::string RunProtocolText() {
    if (!RunProtocolPath[0]) return "";
    std::string bytes;
    if (SysReadWholeFile(RunProtocolPath, &bytes, 0) != 0) return "";
    if (IsEncodedFile(RunProtocolPath) == 1) {
        UnscrambleLine(bytes.data());
        bytes.resize(std::strlen(bytes.c_str()));
    }
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Pastes the run's protocol at the mark: the viewer's summary as rich text
// when it is shown, else the protocol the run wrote; false when there is
// nothing to paste.
bool PasteProtocolAtMark() {
    int visible = 0;
    if (ReportViewerPanel > 0) GetPanelAttribute(ReportViewerPanel, ATTR_VISIBLE, &visible);
    if (visible && IsRichTextCtrl(ReportViewerPanel, ILOGP_LOG)) {
        std::string rtf, text;
        if (RichTextGetTextRTF(ReportViewerPanel, ILOGP_LOG, rtf) == 0 &&
            RichTextGetText(ReportViewerPanel, ILOGP_LOG, text) == 0 &&
            ClipboardPutRichText(rtf.c_str(), text.c_str()) == 0) {
            Docx_ReplaceAll(DocxProtocolMark, "^c");
            return true;
        }
    }
    const std::string text = RunProtocolText();
    if (text.empty()) return false;
    if (text.rfind("{\\rtf", 0) == 0) {
        if (ClipboardPutRichText(text.c_str(), "") != 0) return false;
        Docx_ReplaceAll(DocxProtocolMark, "^c");
    } else {
        Docx_ReplaceAll(DocxProtocolMark, text.c_str());
    }
    return true;
}

}  // namespace

void FinishDocxProtocol() {
    if (DocxDocPath[0]) {
        if (!WithoutHardware && DocxProtocolMark[0] && !PasteProtocolAtMark())
            ShowStatusWarning("В документе \"%s\" метка %s не заполнена: протокол проверки не записан", DocxDocPath,
                              DocxProtocolMark);
        Docx_Save();
        Docx_Close();
    }
    ForgetDocxDocument();
}
