// Both description editors with a description loaded and a translation
// error marked, as a person sees them: the editor's panel file with the
// text box's text, the status line's message in its colour and a mark on
// the line the caret was put on, drawn by uirender into png/.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/sys/files.h"
#include "stepTranslateCha.h"
#include "stepTranslateInstrCon.h"
#include "stepTranslateRealCha.h"
#include "uut_test_util.h"
#include "test_paths.h"

namespace {

// Draws the description editors as PNG files in a given state. A test shows an editor and sets the
// status line, mostly through a failing translation; Render then splices the live panel's text,
// hidden controls, caret line and StatusText into a copy of the panel file and runs uirender on it
// through the shell. Render reads the panel and StatusText at the moment of the call, so it must
// follow the translation and come before the step is freed. XmlText turns CP1251 text into UTF-8
// and escapes it for an attribute, with a newline written as a backslash and an n.
std::string XmlText(const std::string& cp1251) {
    std::string u = cp1251::ToUtf8(cp1251), out;
    for (char c : u) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// The editor's file with the panel's state put in; the PNG's path.
std::string Render(const char* uir, const char* panelName, int panel, int textBox, const char* pngName) {
    std::ifstream in(Utf8Path(QRX_BIN_DIR) + "/" + uir);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string x = ss.str();
    int len = 0, caret = 0, top = 0, left = 0, width = 0, height = 0;
    GetCtrlAttribute(panel, textBox, ATTR_STRING_TEXT_LENGTH, &len);
    // One character more than the length, for the terminator GetCtrlVal writes; the resize below
    // takes it off again.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    GetCtrlVal(panel, textBox, text.data());
    text.resize(static_cast<size_t>(len));
    GetCtrlAttribute(panel, textBox, ATTR_TEXT_SELECTION_START, &caret);
    GetCtrlAttribute(panel, textBox, ATTR_TOP, &top);
    GetCtrlAttribute(panel, textBox, ATTR_LEFT, &left);
    GetCtrlAttribute(panel, textBox, ATTR_WIDTH, &width);
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    int line = 0;
    // Counts the newlines before the caret, which gives a zero-based line. A caret on the third
    // line has two before it, so the mark below goes to top + 4 + 14 * 2, which is top + 32.
    for (int i = 0; i < caret && i < len; ++i) line += text[static_cast<size_t>(i)] == '\n';
    const std::string box = "<control name=\"TEXTBOX\" kind=\"textbox\"";
    size_t at = x.find(box);
    EXPECT_NE(at, std::string::npos);
    // EXPECT_NE does not leave the function, and npos plus the length would wrap round to a place
    // near the start of the file, so the value must not be inserted.
    if (at == std::string::npos) return "";
    x.insert(at + box.size(), " value=\"" + XmlText(text) + "\"");
    // Controls the layout hid stay hidden.
    for (const char* name : {"USEFILE_Q", "FILE", "FILE_BROWSE"}) {
        // The closing quote belongs to the search text: without it FILE would also match
        // FILE_BROWSE.
        const std::string c = std::string("<control name=\"") + name + "\"";
        size_t q = x.find(c);
        int id = 0;
        // Finds the control's number by its constant name, trying 2 to 39 and ending at the first
        // match. An id of 0 afterwards means that the panel has no such control.
        for (int k = 2; k < 40 && !id; ++k) {
            char cname[64] = "";
            if (GetCtrlAttribute(panel, k, ATTR_CONSTANT_NAME, cname) == 0 && std::strcmp(cname, name) == 0) id = k;
        }
        // Starts as visible, so a control the panel does not have keeps what the file says.
        int visible = 1;
        if (id) GetCtrlAttribute(panel, id, ATTR_VISIBLE, &visible);
        if (q != std::string::npos && !visible) x.insert(q + c.size(), " visible=\"0\"");
    }
    // The line the caret was put on is marked at the right of the text box,
    // and the status line is drawn under the panel, in its error colour.
    const std::string mark = "    <control name=\"ERRLINE\" kind=\"textmsg\" top=\"" + std::to_string(top + 4 + 14 * line) +
                             "\" left=\"" + std::to_string(left + width - 150) +
                             "\" width=\"120\" height=\"15\" textcolor=\"0xFFFFFF\" bgcolor=\"0xC00000\" value=\"" +
                             XmlText("<< ошибка") + "\"/>\n";
    // The line takes the rows from height + 2 to height + 22, inside the 24 rows by which the
    // panel is made taller below.
    const std::string status = "    <control name=\"STATUSLINE\" kind=\"textmsg\" top=\"" + std::to_string(height + 2) +
                               "\" left=\"4\" width=\"740\" height=\"20\" textcolor=\"0xA00000\" value=\"" +
                               XmlText(StatusText) + "\"/>\n";
    const std::string open = std::string("<panel name=\"") + panelName + "\"";
    // Looked up only after the insertions above, since each of them shifts the text behind it.
    size_t p = x.find(open);
    const std::string h = "height=\"" + std::to_string(height) + "\"";
    // Searching from the panel's own tag keeps the match out of anything before it. If the file
    // does not hold the live height, the panel keeps its size.
    size_t hp = x.find(h, p);
    if (hp != std::string::npos) x.replace(hp, h.size(), "height=\"" + std::to_string(height + 24) + "\"");
    // The first closing tag after this panel's opening one, so both added controls land inside it.
    size_t end = x.find("  </panel>", p);
    x.insert(end, mark + status);
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string file = Cp1251Path(QRX_PNG_DIR) + "/" + pngName;
    const std::string uirOut = file + ".uir";
    EXPECT_EQ(SysWriteWholeFile(uirOut.c_str(), x.data(), x.size(), 0), 0);
    // The single quotes keep a path with spaces as one argument. The tool gets the changed panel
    // file, the panel's name and the output path, in that order.
    const std::string cmd =
        "'" + Utf8Path(QRX_BIN_DIR) + "/uirender' '" + SysDiskPath(uirOut.c_str()) + "' " + panelName + " '" + SysDiskPath(file.c_str()) + ".png'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return file + ".png";
}

TEST_F(UutTest, EditorsWithAnErrorMarked) {
    RegisterStepTypes();
    StepTypeMethods* conn = FindStepType("translinstrcon");
    // The third line pairs four points with three channels, which is the error to be marked.
    StepRecord* c = TranslateInstrCon_NewWithText(
        "; connections of the harness\nX1:1-8 = 1X1:1-8;\nX2:1-4 = 1X2:1-3;\nX3:1-8 = 1X3:1-8;\n", 0);
    ASSERT_NE(c, nullptr);
    int panel = conn->show(c);
    ASSERT_GT(panel, 0);
    EXPECT_EQ(TranslateInstrConnFromPanel(c), -1);
    EXPECT_EQ(U(StatusText), U("Не совпадает количество контактов ОК (4) и инструментов (3)"));
    int caret = 0;
    GetCtrlAttribute(panel, TICP_TEXTBOX, ATTR_TEXT_SELECTION_START, &caret);
    // The first line has 29 characters with its newline, so a caret beyond 30 has left the comment
    // line.
    EXPECT_GT(caret, 30);
    const std::string a = Render("stepTranslateInstrCon.uir", "TICP", panel, TICP_TEXTBOX, "translinstrcon");
    EXPECT_GT(QueryFileSize(a.c_str()), 1000);
    conn->free(c);

    NamedStation();
    StepTypeMethods* cha = FindStepType("translcha");
    StepRecord* s = TranslateCha_NewWithText(
        "; chains\n№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\nR1 (1 кОм) = X3:1/2;\n№3 = X1:3, X9:3;\n", 0);
    ASSERT_NE(s, nullptr);
    panel = cha->show(s);
    ASSERT_GT(panel, 0);
    ConnOwnerStep = c;  // the connections stand translated
    ConnTextCrc = 1;
    // X9:3 stands on the fifth line, index 4, so Render puts the mark at top + 60.
    EXPECT_EQ(TranslateChaFromPanel(s), -1);
    EXPECT_EQ(U(StatusText), U("Контакт ОК \"X9:3\" не определен"));
    const std::string b = Render("stepTranslateCha.uir", "TCHP", panel, TCHP_TEXTBOX, "translcha");
    EXPECT_GT(QueryFileSize(b.c_str()), 1000);
    cha->free(s);
    // These globals were set by hand and outlive the test, so they go back to the untranslated
    // state.
    ConnOwnerStep = nullptr;
    ConnTextCrc = 0;
}

// The real-wiring editor with a point the station lacks marked, and the
// chain editor holding a renumbered list.
TEST_F(UutTest, RealWiringAndRenumberedChainEditors) {
    RegisterStepTypes();
    NamedStation();
    StepTypeMethods* real = FindStepType("translrealcha");
    StepRecord* s = real->create(0);
    ASSERT_NE(s, nullptr);
    const int panel = real->show(s);
    ASSERT_GT(panel, 0);
    ResetTextBox(panel, TRCP_TEXTBOX,
                 "; the harness as it is really wired\n№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n№3 = X3:8;\n"
                 "R1 (1000) = X3:5/6;\n№4 = X1:3, X9:3;\n");
    real->readPanel(s);
    ConnOwnerStep = s;  // the connections stand translated
    ConnTextCrc = 1;
    trcp_Translate(panel, TRCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), U("Контакт ОК \"X9:3\" не определен"));
    const std::string a = Render("stepTranslateRealCha.uir", "TRCP", panel, TRCP_TEXTBOX, "translrealcha");
    EXPECT_GT(QueryFileSize(a.c_str()), 1000);
    real->free(s);

    StepTypeMethods* cha = FindStepType("translcha");
    // The temporary string from RenumberChainText lives until the end of this statement, so its
    // c_str() is valid for the whole call.
    StepRecord* c = TranslateCha_NewWithText(
        RenumberChainText("; renumbered from 1\n№5 \"Питание №2\" = X1:1, X2:1;\n№9 = X1:2, X2:2;\n"
                          "№ = X3:1/2;\n", 1).c_str(), 0);
    const int p2 = cha->show(c);
    // Render draws whatever StatusText holds; without this the X9:3 message from the first editor
    // would appear under the second.
    ShowStatus("OK");
    const std::string b = Render("stepTranslateCha.uir", "TCHP", p2, TCHP_TEXTBOX, "translcha_renumbered");
    EXPECT_GT(QueryFileSize(b.c_str()), 1000);
    cha->free(c);
    ConnOwnerStep = nullptr;
    ConnTextCrc = 0;
}

}  // namespace
