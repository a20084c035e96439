// The chain editor's tools: renumbering, the one-point chains of the free
// contacts and chain lists from imported tables. Every text a tool writes
// is translated back into the chains it describes.
#include <cstring>

#include "QRX.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "stepTranslateCha.h"
#include "chaintools_fixture.h"
#include "uut_test_util.h"
#include "test_paths.h"

namespace {

// ----- renumbering ---------------------------------------------------------------------

TEST(Renumber, HeadsTakeNumbersCommentsAndQuotesStay) {
    // Each head takes the next number from first, whatever number it had, and keeps its own sign:
    // with first 1, №5 and #7 become №1 and #2. Signs in comments and quoted names are neither
    // changed nor counted.
    struct Case {
        const char* text;
        int first;
        const char* expected;
    } cases[] = {
        {"№5 = X1:1;\n#7 = X1:2;\n", 1, "№1 = X1:1;\n#2 = X1:2;\n"},
        // Comment lines at the start, in the middle and two in a row.
        {"; №9\n№5 = X1:1;\n; №9 #3\n;№9\n#7 = X1:2;\n", 1, "; №9\n№1 = X1:1;\n; №9 #3\n;№9\n#2 = X1:2;\n"},
        // A sign without digits gets the next number.
        {"№5 = X1:1;\n№ = X1:3;", 10, "№10 = X1:1;\n№11 = X1:3;"},
        // Two statements on a line; an element is no head.
        {"№5 = X1:1; №6 = X1:2; R1 (5 кОм) = X1:5/6;", 3, "№3 = X1:1; №4 = X1:2; R1 (5 кОм) = X1:5/6;"},
        // A quoted name keeps its signs, a doubled quote included.
        {"№5 \"Цепь №3 и #4\" = X1:1;\n№8 \"a\"\"№1\" = X1:2;", 1, "№1 \"Цепь №3 и #4\" = X1:1;\n№2 \"a\"\"№1\" = X1:2;"},
        // A relay's references follow their chains; an unknown one stays;
        // the statement after the relay body is a head again.
        {"№5 = X1:1;\n№7 = X1:3;\nреле \"K1\" линия 1 { вкл = 2X1:1; НР = №7, №5; НЗ = №99, X1:9 }\n№2 = X1:4;",
         1, "№1 = X1:1;\n№2 = X1:3;\nреле \"K1\" линия 1 { вкл = 2X1:1; НР = №2, №1; НЗ = №99, X1:9 }\n№3 = X1:4;"},
        // A number given twice: references follow its first head.
        {"№4 = X1:1;\n№4 = X1:2;\nреле \"K\" линия 1 { вкл = 2X1:1; НР = #4, X1:5 }", 20,
         "№20 = X1:1;\n№21 = X1:2;\nреле \"K\" линия 1 { вкл = 2X1:1; НР = #20, X1:5 }"},
    };
    for (const Case& c : cases) EXPECT_EQ(U(RenumberChainText(c.text, c.first)), U(c.expected)) << U(c.text);
}

TEST_F(UutTest, RenumberedTextsTranslateIntoTheRenumberedChains) {
    NamedStation();
    const char* text =
        "; wiring №9\n№5 \"Питание №2\" = X1:1, X1:2;\n№7 = X1:3, X1:4;\n#12 = X1:6;\n"
        "реле тип \"T\" { включение = 6,7; время = 10 мс; контакты НР = 1,2; контакты НЗ = 2,5; }\n"
        "реле \"K1\" тип \"T\" линия 1, 2 { №7, №5, -, -, X1:5, 2X1:1, 2X1:2 }\n#3 = X1:8;\n";
    // Four heads count here: №5, №7, #12 and #3. The №9 in the comment and the №2 inside the
    // quoted name add no chain.
    ASSERT_EQ(Cha(text), 4) << U(err_);
    const std::string renumbered = RenumberChainText(text, 1);
    ASSERT_EQ(Cha(renumbered), 4) << U(err_) << " at " << chaPos_ << "\n" << U(renumbered);
    std::vector<int> numbers;
    for (int i = 0; i < d6483->chainCount; ++i) numbers.push_back(d6483->chains[i].number);
    // Numbers follow the order of the text, so the old #3, which stands after the relay, ends up
    // as 4.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_STREQ(d6483->chains[0].name, "Питание №2");
    // ChainPoints takes the index from 0, not the chain number: index 1 is the chain now numbered
    // 2, the old №7.
    EXPECT_EQ(ChainPoints(1), (Names{"X1:3", "X1:4"}));
    EXPECT_EQ(ChainPoints(3), (Names{"X1:8"}));
    // The relay still closes X1:3 (chain 7, now 2) with X1:1 (chain 5, now 1).
    ASSERT_EQ(d6483->relayCount, 1);
    // The type puts the НР contact on terminals 1 and 2, and the relay's list gives them as №7 and
    // №5. Each reference resolves to the first point of its chain, X1:3 and X1:1. The pair holds
    // the point's index plus one.
    EXPECT_EQ(d6483->relays[0].noPairs[0][0], Point("X1:3") + 1);
    EXPECT_EQ(d6483->relays[0].noPairs[0][1], Point("X1:1") + 1);
}

TEST_F(ChainToolsTest, TheRenumberDialogRewritesTheTextOnlyOnYes) {
    const int p = Editor("X1:1-8 = 1X1:1-8;", "№5 = X1:1;\n#7 = X1:2;\n");
    ASSERT_GT(p, 0);
    // Cancel first: the text stays.
    int dialog = 0;
    // The reaction has to be set up before tchp_Renum is called, because that call returns only
    // once the dialog has ended. The condition also stores the panel handle in dialog, which the
    // action then uses.
    UiTestWhen([&] { return (dialog = ShownPanel("Ренумерация цепей")) > 0; },
               [&] { ASSERT_EQ(UiTestClick(dialog, RENP_CANCEL), 0); });
    tchp_Renum(p, TCHP_RENUM, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(BoxText(p, TCHP_TEXTBOX)), U("№5 = X1:1;\n#7 = X1:2;\n"));
    UiTestWhen([&] { return (dialog = ShownPanel("Ренумерация цепей")) > 0; },
               [&] {
                   // The first head gets 40 and the second 41; the old numbers 5 and 7 play no
                   // part.
                   SetCtrlVal(dialog, RENP_N, 40);
                   // The folder has to be there before the image is saved. The result is not
                   // checked, since an earlier run may have made the folder already.
                   MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
                   EXPECT_EQ(UiTestSavePanelImage(dialog, Cp1251Path(QRX_PNG_DIR, "/renumber_dialog.png").c_str()), 0);
                   ASSERT_EQ(UiTestClick(dialog, RENP_START), 0);
               });
    tchp_Renum(p, TCHP_RENUM, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(BoxText(p, TCHP_TEXTBOX)), U("№40 = X1:1;\n#41 = X1:2;\n"));
    // Keys: a number typed and Enter in its field is "Да"; Esc is "Отмена".
    UiTestWhen([&] { return (dialog = ShownPanel("Ренумерация цепей")) > 0; },
               [&] {
                   // The backspaces empty the field first, so that the typed 60 is not joined to
                   // digits already in it.
                   ASSERT_EQ(UiTestType(dialog, RENP_N, "\b\b\b\b\b\b60"), 0);
                   ASSERT_EQ(UiTestKey(dialog, RENP_N, VAL_ENTER_VKEY), 0);
               });
    tchp_Renum(p, TCHP_RENUM, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(BoxText(p, TCHP_TEXTBOX)), U("№60 = X1:1;\n#61 = X1:2;\n"));
    UiTestWhen([&] { return (dialog = ShownPanel("Ренумерация цепей")) > 0; },
               [&] { ASSERT_EQ(UiTestKey(dialog, RENP_N, VAL_ESC_VKEY), 0); });
    tchp_Renum(p, TCHP_RENUM, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(BoxText(p, TCHP_TEXTBOX)), U("№60 = X1:1;\n#61 = X1:2;\n"));
}

// The free contacts and the chain builders: tests/steps_uut_whole (the shell's dialogs).




TEST_F(ChainToolsTest, ThePairTableFromTheClipboardReplacesTheText) {
    UiRegisterCtrlCallback("anypanel_CloseHide", anypanel_CloseHide);
    const ImportSettings saved = ImpPairsChains;
    // The values are given by position, so they depend on the order of the members in
    // ImportSettings.
    ImpPairsChains = {1, ':', 1, 3, 2, 4, 2, 0, 0, 1, 5};
    const int p = Editor("X1:1-8 = 1X1:1-8;\nX2:1-8 = 1X2:1-8;\nX3:1-8 = 1X3:1-8;", "№1 = X1:1;\n");
    // The first row holds headings and gives no points. Each later row is a pair written in four
    // cells: X1;1;X1;2 is X1:1 with X1:2.
    ClipboardPutText("конт1;к1;конт2;к2\nX1;1;X1;2\nX2;1;X1;2\nX3;5;X3;6\n");
    popups_.Answer(1);  // the text box's content is replaced
    // One call of tchp_Import opens two dialogs in turn, the table's and then the chain list's, so
    // both reactions are set up before it.
    UiTestWhen([] { return ImportDialogPanel() > 0; },
               [] { ptblimp_Import(ImportDialogPanel(), PTBLIMP_IMPORT, EVENT_COMMIT, nullptr, 0, 0); });
    int dialog = 0;
    UiTestWhen([&] { return (dialog = ShownPanel("Импорт списка цепей")) > 0; },
               [&] {
                   // Without sorting the points stay in import order; VIEWJACKS adds the commented
                   // connector list that ends the expected text.
                   SetCtrlVal(dialog, IMPCP_DOSORT, 0);
                   SetCtrlVal(dialog, IMPCP_VIEWJACKS, 1);
                   MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
                   EXPECT_EQ(UiTestSavePanelImage(dialog, Cp1251Path(QRX_PNG_DIR, "/import_dialog.png").c_str()), 0);
                   EXPECT_EQ(UiTestClick(dialog, IMPCP_OK), 0);
               });
    SetCtrlVal(p, TCHP_IMPORT, 3);
    tchp_Import(p, TCHP_IMPORT, EVENT_COMMIT, nullptr, 0, 0);
    // The global settings are put back before the first ASSERT of the test body, since a failed
    // ASSERT would leave the test with them still changed.
    ImpPairsChains = saved;
    ASSERT_EQ(popups_.Shown().size(), 1u);
    EXPECT_EQ(U(popups_.Shown()[0].text), U("Заменить содержимое окна описания цепей?"));
    const std::string text = BoxText(p, TCHP_TEXTBOX);
    EXPECT_EQ(U(text), U("№1 = X1:1/2, X2:1;\n№2 = X3:5/6;\n\n;  Перечень использованных разъемов:\n;1) X1\n;2) X2\n;3) X3\n"));
    int ring = -1;
    // The handler itself puts the ring back to 0 after the import; the test had set it to 3.
    GetCtrlVal(p, TCHP_IMPORT, &ring);
    EXPECT_EQ(ring, 0);
    // The connections are translated first, because the chain text finds its points by name among
    // those they define.
    ASSERT_GT(EnsureInstrConnTranslated(), 0);
    ASSERT_EQ(Cha(text), 2) << U(err_);
    EXPECT_EQ(ChainPoints(0), (Names{"X1:1", "X1:2", "X2:1"}));
}

// ----- chain lists from tables ---------------------------------------------------------

class ImportTest : public UutTest {
protected:
    void TearDown() override {
        FreeImportedSheet(&sheet_);
        // The pointer leads to settings_, a member of this fixture, and would dangle once the
        // fixture is destroyed.
        CurrentImportSettings = &ImpPairsChains;
        UutTest::TearDown();
    }
    // A sheet of tab-separated rows; the settings made current.
    void Sheet(const std::string& rows, ImportSettings* settings) {
        settings_ = *settings;
        CurrentImportSettings = &settings_;
        // The parser takes a writable buffer, so it gets a copy and the caller's rows stay as they
        // are.
        std::string text = rows;
        ParseDelimitedText(&sheet_, text.data());
        TrimSheetCells();
        ASSERT_GT(sheet_.rows, 0);
    }
    std::string Build(int sort, int list) {
        std::string text;
        // An ASSERT returns without a value and can't stand in a function that returns a string,
        // so this is an EXPECT.
        EXPECT_TRUE(BuildImportedChainText(&sheet_, sort, list, &text));
        return text;
    }
    ImportedSheet sheet_{};
    ImportSettings settings_{};
};

// One cell per point ("X1:1"), first row data.
const ImportSettings kPairCells = {0, ':', 1, 2, 0, 0, 1, 0, 0, 0, 0};
// Here a row is one point and its chain's name; rows with the same name make one chain.
const ImportSettings kChainCells = {0, ':', 1, 0, 0, 0, 1, 1, 2, 0, 0};

TEST_F(ImportTest, PairsJoinIntoChainsInImportOrder) {
    NamedStation();
    ImportSettings s = kPairCells;
    // The second row shares X1:2 with the first, so only X2:1 is new and goes to the end of that
    // chain. The third row shares nothing and starts chain 2.
    Sheet("X1:1\tX1:2\nX2:1\tX1:2\nX3:5\tX3:6\n", &s);
    const std::string unsorted = Build(0, 0);
    EXPECT_EQ(U(unsorted), U("№1 = X1:1/2, X2:1;\n№2 = X3:5/6;\n"));
    ASSERT_EQ(Cha(unsorted), 2) << U(err_);
    EXPECT_EQ(ChainPoints(0), (Names{"X1:1", "X1:2", "X2:1"}));
    EXPECT_EQ(ChainPoints(1), (Names{"X3:5", "X3:6"}));
    // A point joined late, and the connector list in ground-first order.
    Sheet("X2:2\tX1:10\nX1:3\tX1:1\nX1:10\tX1:3\n", &s);
    const std::string sorted = Build(1, 1);
    EXPECT_EQ(U(sorted), U("№1 = X1:1/3/10, X2:2;\n\n;  Перечень использованных разъемов:\n;1) X1\n;2) X2\n"));
    ASSERT_EQ(Cha(sorted), 1) << U(err_);
    EXPECT_EQ(ChainPoints(0), (Names{"X1:1", "X1:3", "X1:10", "X2:2"}));
    // Unsorted, the chain starts with X2:2 and X1:10. Row 2 touches neither, so row 3 adds X1:3
    // first, and only then does row 2 reach X1:1.
    EXPECT_EQ(U(Build(0, 0)), U("№1 = X2:2, X1:10/3/1;\n"));
    // Each time the earliest later pair that reaches a new point: X1:2-X3:1
    // (row 3) before X2:2-X1:1 (row 4), then X2:1-X2:2 (row 2), which only
    // that one made reachable, and X3:1-X3:2 (row 5).
    Sheet("X1:1\tX1:2\nX2:1\tX2:2\nX1:2\tX3:1\nX2:2\tX1:1\nX3:1\tX3:2\nX3:2\tX2:1\n", &s);
    // Row 6, X3:2 with X2:1, closes a loop between points already in the chain and adds nothing.
    // X3 is written twice because the slash joins only neighbours on one connector.
    EXPECT_EQ(U(Build(0, 0)), U("№1 = X1:1/2, X3:1, X2:2/1, X3:2;\n"));
}

TEST_F(ImportTest, SortedPinsPutDoubledLettersAfterSingleOnes) {
    ImportSettings s = kPairCells;
    Sheet("Y:AA\tY:Z\nY:2\tY:AA\nGND\tY:10\n", &s);
    // Sorting works within a chain: the chain with GND stays second, as imported, while the
    // connector list puts GND first.
    EXPECT_EQ(U(Build(1, 1)), U("№1 = Y:2/Z/AA;\n№2 = GND, Y:10;\n\n;  Перечень использованных разъемов:\n;1) GND\n;2) Y\n"));
    // Only a doubled letter goes after the single ones: AA follows Z, but AB comes before it.
    // Digits compare as numbers, 2 before 10.
    struct {
        const char *a, *b;
        int sign;
    } pins[] = {{"Z", "AA", -1}, {"AA", "z", 1}, {"AB", "Z", -1}, {"2", "10", -1}, {"A", "A", 0}};
    for (const auto& c : pins) {
        const int r = ComparePinNames(c.a, c.b);
        // The comparison may return any positive or negative number, so only its sign is checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
}

TEST_F(ImportTest, ChainPointsKeepTheirListAndSortGroundFirst) {
    ASSERT_EQ(Conn("X1:1-8 = 1X1:1-8;\nКОРПУС = 1X2:1;\nX2:1-2 = 1X2:2-3;\n"), 11) << U(err_);
    ImportSettings s = kChainCells;
    Sheet("X1:2\t7\nКОРПУС\t7\nX1:1\t7\nX2:1\tПитание\nx2:2\tПитание\n", &s);
    const std::string sorted = Build(1, 1);
    // The second column becomes the quoted chain name, even when it is a number like 7. The point
    // typed as x2:2 comes out under X2, joined to X2:1.
    EXPECT_EQ(U(sorted), U("№1 \"7\" = КОРПУС, X1:1/2;\n№2 \"Питание\" = X2:1/2;\n\n"
                           ";  Перечень использованных разъемов:\n;1) КОРПУС\n;2) X1\n;3) X2\n"));
    ASSERT_EQ(Cha(sorted), 2) << U(err_);
    EXPECT_EQ(ChainPoints(0), (Names{"КОРПУС", "X1:1", "X1:2"}));
    EXPECT_STREQ(d6483->chains[1].name, "Питание");
    EXPECT_EQ(U(Build(0, 0)), U("№1 \"7\" = X1:2, КОРПУС, X1:1;\n№2 \"Питание\" = X2:1/2;\n"));
    // An empty name goes after a filled one, and two empty names are equal. X1:2 comes before
    // x1:10, which a plain comparison of characters ignoring case would reverse.
    struct {
        const char *a, *b;
        int sign;
    } names[] = {{"gnd", "A", -1}, {"", "A", 1}, {"", "", 0}, {"Корпус", "ЭКРАН", -1}, {"X1:2", "x1:10", -1}};
    for (const auto& c : names) {
        const int r = CompareNamesGroundFirst(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << U(c.a) << " " << U(c.b);
    }
}

TEST_F(ImportTest, LongChainsWrapAfterAHundredCharacters) {
    ASSERT_EQ(Conn("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nX3:1-8 = 1X3:1-8;\n"), 48) << U(err_);
    ImportSettings s = kPairCells;
    std::string rows;
    for (int i = 2; i <= 32; ++i) rows += "X1:1\tX1:" + std::to_string(i) + "\n";
    // X1:1 is in every pair, so all 48 points (32 + 8 + 8) form one chain. The points of X2 and X3
    // alternate, so the slash can't shorten them and the text grows past one line.
    for (int k = 1; k <= 8; ++k) rows += "X2:" + std::to_string(k) + "\tX1:1\nX1:1\tX3:" + std::to_string(k) + "\n";
    Sheet(rows, &s);
    const std::string text = Build(0, 0);
    size_t start = 0;
    int lines = 0;
    // The scan relies on every line, the last one included, ending with a line break.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A line may pass the hundred by a little, as the break falls between points and not
        // inside one; 8 characters are allowed for that.
        EXPECT_LE(end - start, 100u + 8u) << U(text.substr(start, end - start));
        if (lines > 0) {
            EXPECT_EQ(text.substr(start, 4), "    ");
        }
        start = end + 1;
        ++lines;
    }
    EXPECT_GE(lines, 2);
    // The breaks and the indents must not split the statement: it still reads as one chain with
    // every point in it.
    ASSERT_EQ(Cha(text), 1) << U(err_) << "\n" << U(text);
    EXPECT_EQ(d6483->chains[0].contactCount, 48);
}

TEST_F(ImportTest, NothingParsedWritesNothing) {
    ImportSettings s = kPairCells;
    // The settings expect two points in a row, and the only row has one cell, so no pair comes out
    // and the builder returns false.
    Sheet("X1:1\n", &s);
    std::string text = "kept";
    EXPECT_FALSE(BuildImportedChainText(&sheet_, 1, 1, &text));
}

}  // namespace
