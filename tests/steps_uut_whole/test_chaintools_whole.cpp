// The chain editor's tools that open the shell's dialogs: the one-point
// chains of the free contacts (UNUSEDP) and the chain and range builders.
#include "QRX.h"
#include "chaintools_fixture.h"
#include "shell/Main.h"
#include "stepTranslateCha.h"

namespace {

TEST_F(ChainToolsTest, FreeContactsBecomeOnePointChainsAfterTheHighestNumber) {
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "№" + std::to_string(i) + " = X1:" + std::to_string(i) + ";\n";
    const int p = Editor("X1:1-14 = 1X1:1-14;", text.c_str());
    ASSERT_GT(p, 0);
    tchp_ChkUnused(p, TCHP_CHKUNUSED, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_GT(UnusedContactsPanel, 0);
    EXPECT_EQ(U(BoxText(UnusedContactsPanel, UNUSEDP_TEXT)), U("X1:13\nX1:14\n"));
    EXPECT_EQ(ChainOwnerStep, cha_);
    EXPECT_EQ(U(StatusText), "OK");
    ASSERT_EQ(UiTestClick(UnusedContactsPanel, UNUSEDP_COMMANDBUTTON_3), 0);
    const std::string written = BoxText(p, TCHP_TEXTBOX);
    EXPECT_EQ(U(written), U(text + "№13 = X1:13;\n№14 = X1:14;\n"));
    ASSERT_EQ(Cha(written), 14) << U(err_);
    EXPECT_EQ(ChainNumbers().back(), 14);
    EXPECT_EQ(ChainPoints(12), (Names{"X1:13"}));
    EXPECT_EQ(ChainPoints(13), (Names{"X1:14"}));
}

TEST_F(ChainToolsTest, FreeContactsRefusedInAddModeAndNoneLeftIsSaid) {
    const int p = Editor("X1:1-2 = 1X1:1-2;", "№1 = X1:1/2;\n");
    SetCtrlVal(p, TCHP_ADD_CHAINS, 1);
    tchp_ChkUnused(p, TCHP_CHKUNUSED, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(U(popups_.Shown()[0].text), U("Неприменимо с флагом добавления цепей!"));
    SetCtrlVal(p, TCHP_ADD_CHAINS, 0);
    tchp_ChkUnused(p, TCHP_CHKUNUSED, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(popups_.Shown().size(), 2u);
    EXPECT_EQ(U(popups_.Shown()[1].text), U("Все описанные контакты соединений ZERKA-ОК\nиспользованы в цепях"));
    // A faulty text: its message, the state cleared, no list.
    ResetTextBox(p, TCHP_TEXTBOX, "№1 = X1:1/9;\n");
    tchp_ChkUnused(p, TCHP_CHKUNUSED, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(ChainTextCrc, 0u);
    EXPECT_EQ(popups_.Shown().size(), 2u);
    EXPECT_NE(U(StatusText).find(U("не определен")), std::string::npos) << U(StatusText);
}

// The builders number after the highest chain number in use, of the table
// as last translated or of the text in the box, so that a chain typed since
// the translation keeps its number to itself; the connectors the text
// names are marked in their rings.
TEST_F(ChainToolsTest, TheBuildersNumberAfterTheHighestChainInUse) {
    const int p = Editor("X1:1-8 = 1X1:1-8; X2:1-8 = 1X2:1-8;", "№3 = X1:1;\n№9 = X1:2;\n");
    ASSERT_GT(EnsureInstrConnTranslated(), 0);
    ASSERT_EQ(Cha("№3 = X1:1;\n№9 = X1:2;\n"), 2);
    struct Case {
        const char* text;
        const char* first;  // the chain builder's line
    } cases[] = {{"№3 = X1:1;\n№9 = X1:2;\n№20 = X1:3;\n", "№21 = ;"},  // typed since the translation
                 {"№3 = X1:1;\n", "№10 = ;"},                           // the table's №9
                 {"; №40 is a comment\n№3 = X1:1;\n#12 = X1:4;\n", "№13 = ;"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ResetTextBox(p, TCHP_TEXTBOX, c.text);
        tchp_ChOne(p, TCHP_CHONE, EVENT_COMMIT, nullptr, 0, 0);
        ASSERT_GT(CreateChainPanel, 0);
        EXPECT_EQ(U(BoxText(CreateChainPanel, CHONE_TEXT)), U(c.first));
        EXPECT_EQ(UiTestListLabels(CreateChainPanel, CHONE_LISTX1), (std::vector<std::string>{"X1 (в описании)", "X2"}));
        EXPECT_EQ(UiTestCtrlValText(CreateChainPanel, CHONE_X1), "X1");
        RemovePopup(1);
    }
    tchp_ChDiap(p, TCHP_CHDIAP, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_GT(CreateRangePanel, 0);
    void* data = nullptr;
    GetPanelAttribute(CreateRangePanel, ATTR_CALLBACK_DATA, &data);
    auto* request = static_cast<PointPickRequest*>(data);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->panel, p);
    EXPECT_EQ(request->textCtrl, TCHP_TEXTBOX);
    EXPECT_EQ(request->tableCtrl, 0);
    EXPECT_EQ(request->owner, cha_);
    EXPECT_EQ(request->chainNumber, 12);
    EXPECT_EQ(UiTestCtrlValText(CreateRangePanel, CHDIAP_X1), "X1");
    EXPECT_EQ(UiTestCtrlValText(CreateRangePanel, CHDIAP_X2), "X2");
    RemovePopup(1);
}

}  // namespace
