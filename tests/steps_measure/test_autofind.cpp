// The automatic chain search on the stand-in: the sample harness searched
// from the chain-list editor's dialog, its lines translated back into the
// harness's chains; the reference-point search, the matrix pre-check, the
// dry run over described chains, and the line format.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "autofind_fixture.h"
#include "platform/sys/files.h"
#include "stepTranslateCha.h"
#include "steps_uut/StepsUut.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

namespace {

// The chains of the model as sorted sets of contact names.
std::set<std::set<std::string>> ModelChains(size_t minContacts) {
    std::set<std::set<std::string>> chains;
    for (int i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        std::set<std::string> names;
        for (int k = 0; k < c.contactCount; ++k) names.insert(ContactTable[c.contacts[k]].name);
        if (names.size() >= minContacts) chains.insert(names);
    }
    return chains;
}

TEST_F(AutoFindTest, TheSampleHarnessGivesBackItsChainsFromTheEditor) {
    SampleStation("harness_good.net");
    // The dialog as it first opens (it keeps what an earlier search set).
    const std::string text = SearchFromEditor([](int dlg) {
        SetBox(dlg, AFP_USEBASEPOINT, 0);
        SetBox(dlg, AFP_MXCHECK, 0);
    });
    EXPECT_EQ(U(text), U("№1 = X1:1, X2:1;\n№2 = X1:2, X2:2;\n№3 = X1:3, X2:3;\n№4 = X1:4, X2:4, X3:4;\n"
                         "№5 = X1:5, X2:5;\n№6 = X1:6, X2:6;\n№7 = X1:7, X3:7;\n№8 = X1:8, X3:8;\n"
                         "№9 = X2:7, X4:1;\n№10 = X2:8, X4:2;\n№11 = X3:1, X4:3;\n№12 = X3:2, X4:4;\n"
                         "№13 = X3:9/10;\n"));
    EXPECT_EQ(FoundChainCount, 13);
    EXPECT_EQ(FoundPointCount, 27);
    // Translated, the lines are the harness's chains of two points or more
    // (the shield's drain on the chassis is no point of the switching system).
    int32_t at = -1;
    char err[256] = "";
    ASSERT_EQ(TranslateCha(0, text.c_str(), &at, err), 13) << U(err);
    const auto found = ModelChains(1);
    std::string described;
    ASSERT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.cha").c_str(), &described, 1), 0);
    ASSERT_GT(TranslateCha(0, described.c_str(), &at, err), 0) << U(err);
    EXPECT_EQ(found, ModelChains(2));
    // The summary names what was found and what it cost.
    ASSERT_FALSE(popups_->Shown().empty());
    const std::string summary = popups_->Shown().back().text;
    EXPECT_NE(summary.find("найдено 13 цепей, содержащих 27 точек,\nчто потребовало"), std::string::npos)
        << U(summary);
    int dimmed = -1;
    GetCtrlAttribute(editor_, TCHP_AUTOFIND, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/TCHP_autofind.png";
    EXPECT_EQ(UiTestSavePanelImage(editor_, png.c_str()), 0);
}

TEST_F(AutoFindTest, TheMatrixPreCheckFindsTheSameChains) {
    SampleStation("harness_good.net");
    const std::string plain = SearchFromEditor([](int dlg) {
        SetBox(dlg, AFP_USEBASEPOINT, 0);
        SetBox(dlg, AFP_MXCHECK, 0);
    });
    const int32_t plainCount = MeasCounter;
    const std::string matrix = SearchFromEditor([](int dlg) {
        SetBox(dlg, AFP_USEBASEPOINT, 0);
        SetBox(dlg, AFP_MXCHECK, 1);
    });
    // The pre-check orders the chains by its groups: the same lines, numbered apart.
    auto lines = [](const std::string& text) {
        std::multiset<std::string> out;
        size_t from = 0;
        for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            out.insert(U(text.substr(text.find(" = ", from), nl - text.find(" = ", from))));
        return out;
    };
    EXPECT_EQ(lines(matrix).size(), 13u);
    EXPECT_EQ(lines(matrix), lines(plain));
    std::printf("sample harness: %d measurements plain, %d with the matrix pre-check\n", plainCount, MeasCounter);
}

TEST_F(AutoFindTest, AReferencePointSearchesOnlyItsOwnChain) {
    SampleStation("harness_good.net");
    auto pick = [](const char* connector, const char* pin) {
        return [=](int dlg) {
            SetBox(dlg, AFP_MXCHECK, 0);
            SetBox(dlg, AFP_USEBASEPOINT, 1);
            SetCtrlVal(dlg, AFP_X1, connector);
            SetCtrlVal(dlg, AFP_X1_C1, pin);
        };
    };
    EXPECT_EQ(U(SearchFromEditor(pick("X2", "4"))), U("№1 = X1:4, X2:4, X3:4;\n"));
    // Nothing joined to the point: no line, and the summary says so.
    EXPECT_EQ(SearchFromEditor(pick("X1", "9")), "");
    EXPECT_NE(popups_->Shown().back().text.find("ни одной цепи не найдено"), std::string::npos);
    // A point no channel carries is refused on the status line.
    const size_t shown = popups_->Shown().size();
    SearchFromEditor(pick("X9", "1"));
    EXPECT_EQ(U(StatusText), U("Не найдена опорная точка для автопоиска"));
    EXPECT_EQ(popups_->Shown().size(), shown);
}

TEST_F(AutoFindTest, TheDialogListsPickTheReferencePointAndAreDrawn) {
    SampleStation("harness_good.net");
    std::string png;
    SearchFromEditor([&](int dlg) {
        EXPECT_EQ(U(UiTestCtrlValText(dlg, AFP_RN)), U(FormatOhms(10.0)));
        SetBox(dlg, AFP_MXCHECK, 0);  // the dialog keeps what the last search set
        SetBox(dlg, AFP_USEBASEPOINT, 1);
        UiTestClick(dlg, AFP_USEBASEPOINT);
        UiTestClick(dlg, AFP_USEBASEPOINT);  // on again through its callback
        int dimmed = -1;
        GetCtrlAttribute(dlg, AFP_MXCHECK, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 1);
        GetCtrlAttribute(dlg, AFP_USEBASEPOINT, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 0);
        int count = 0;
        GetNumListItems(dlg, AFP_LISTX1, &count);
        EXPECT_EQ(count, 4);  // X1..X4
        UiTestSelectListItem(dlg, AFP_LISTX1, 2);
        UiTestSelectListItem(dlg, AFP_LISTX1_C1, 8);
        EXPECT_EQ(UiTestCtrlValText(dlg, AFP_X1), "X3");
        EXPECT_EQ(UiTestCtrlValText(dlg, AFP_X1_C1), "9");
        MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
        png = Cp1251Path(QRX_PNG_DIR) + "/AFP.png";
        int w = 0, h = 0;
        EXPECT_EQ(UiTestSavePanelImage(dlg, png.c_str(), &w, &h), 0);
        EXPECT_GT(w, 300);
    });
    EXPECT_EQ(U(UiTestCtrlValText(editor_, TCHP_TEXTBOX)), U("№1 = X3:9/10;\n"));
}

TEST_F(AutoFindTest, TheDryRunCountsWhatTheDescribedChainsWouldCost) {
    SampleStation("harness_good.net");
    AddChain(1, {"X1:1", "X2:1"});
    AddChain(2, {"X1:2", "X2:2", "X3:2"});
    AddChain(3, {"X1:3", "X2:3", "X3:3", "X4:3"});
    WithoutHardware = 1;
    const int box = LoadPanel(0, "stepTranslateCha.uir", TCHP);
    ASSERT_GT(box, 0);
    ASSERT_EQ(AutoFindChains(box, TCHP_TEXTBOX, 0, -1, 10.0, 0.002), 0);
    EXPECT_EQ(U(UiTestCtrlValText(box, TCHP_TEXTBOX)),
              U("№1 = X1:1, X2:1;\n№2 = X1:2, X2:2, X3:2;\n№3 = X1:3, X2:3, X3:3, X4:3;\n"));
    ASSERT_FALSE(popups_->Shown().empty());
    EXPECT_NE(popups_->Shown().back().text.find("В процессе автопоиска для описанных цепей\n(3 цепей, содержащих 9 точек)\nв рабочем режиме "
                        "будет проведено "),
              std::string::npos)
        << U(popups_->Shown().back().text);
    DiscardPanel(box);
}

TEST_F(AutoFindTest, ChainLinesGroupConnectorsAndWrap) {
    SampleStation("harness_good.net");
    // КОРПУС a connector of one contact.
    std::string con;
    ASSERT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.con").c_str(), &con, 1), 0);
    BuildContactTable(1);
    int32_t at = -1;
    char err[256] = "";
    ASSERT_GT(TranslateInstrConn((con + "КОРПУС = X4:8;\n").c_str(), 1, &at, err), 0) << U(err);
    auto point = [](const char* name) {
        for (int c = 0; c < instr6483->chanCount; ++c)
            if (std::string(instr6483->chans[c].uutName) == name) return c;
        ADD_FAILURE() << name;
        return 0;
    };
    std::vector<int32_t> chain = {point("X1:5"), point("X2:1"), point("КОРПУС"), point("X1:7"),
                                  point("X1:10"), point("X2:2")};
    char line[512];
    char* end = FormatChainLine(nullptr, nullptr, line, sizeof line, 5, chain.data(), 6);
    EXPECT_EQ(U(line), U("КОРПУС, X1:5/7/10, X2:1/2"));
    EXPECT_EQ(end, line + std::strlen(line));
    // Past column 75 a line goes on after a line feed and four blanks.
    std::vector<int32_t> many;
    for (int pin = 1; pin <= 10; ++pin) many.push_back(point(("X1:" + std::to_string(pin)).c_str()));
    for (int pin = 1; pin <= 12; ++pin) many.push_back(point(("X3:" + std::to_string(pin)).c_str()));
    for (int pin = 1; pin <= 7; ++pin) many.push_back(point(("X4:" + std::to_string(pin)).c_str()));
    FormatChainLine(nullptr, nullptr, line, sizeof line, 60, many.data(), static_cast<int32_t>(many.size()));
    EXPECT_EQ(U(line), U("X1:1/2/3/4/5/6/7/\n    8/9/10, X3:1/2/3/4/5/6/7/8/9/10/11/12, X4:1/2/3/4/5/6/7"));
    // A buffer too small is cut, never overrun.
    char small[8];
    FormatChainLine(nullptr, nullptr, small, sizeof small, 0, chain.data(), 6);
    EXPECT_EQ(std::strlen(small), 7u);

    const struct {
        int n;
        const char* word;
    } words[] = {{1, "точка"}, {3, "точки"}, {5, "точек"}, {11, "точек"}, {20, "точек"},
                 {21, "точка"}, {22, "точки"}, {25, "точек"}, {111, "точка"}};
    for (const auto& w : words) EXPECT_EQ(U(PointsWord(w.n)), U(w.word)) << w.n;
}

}  // namespace
