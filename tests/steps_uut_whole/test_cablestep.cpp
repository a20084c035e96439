// The cable step on the stand-in: the cable text's blocks and connection
// section, its failures with their messages and positions, the mating of
// cables, the one-point chains, the capacities, and the sample harness
// written as two cables, translated and tested by a program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../steps_measure/measure_test_util.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "stepTranslateCable.h"
#include "steps_uut/uut_internal.h"
#include "shell/Main.h"
#include "test_paths.h"

namespace {

// Takes cable descriptions from text to the chains of the measuring model on a unit opened with a
// sample netlist. CableTest hands a text to the translator, keeps its message and error position,
// and reads the resulting chains back through the global models by point name. CableProgramTest
// puts the step into a program ahead of a continuity test and examines the report, while the later
// tests call the step's record functions and its panel callbacks directly. The cable model, the
// chain model and the connector library are shared globals, so teardown frees the first and a
// guard object restores the last.
std::string Png(const std::string& name) {
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    return Cp1251Path(QRX_PNG_DIR) + "/" + name;
}

// The sample harness (samples/harness_good.net) as two cables: W1 holds X1
// and X2, W2 holds X3 and X4; the wires between the two halves run through
// the inner connectors P1 (of W1) and P2 (of W2), mated with each other.
const char kHarnessCables[] =
    "; образцовый жгут двумя кабелями\n"
    "КАБЕЛЬ \"W1\" {\n"
    "РАЗЪЕМЫ:\nX1:1-10;\nX2:1-10;\nP1:1-5;\n"
    "ЦЕПИ:\nX1:1-3 = X2:1-3;\nX1:4, X2:4, P1:1;\nX1:5/6 = X2:5/6;\nX1:7, P1:2;\nX1:8, P1:3;\n"
    "X2:7, P1:4;\nX2:8, P1:5;\nX1:9;\nX1:10;\nX2:9;\n"
    "}\n"
    "КАБЕЛЬ \"W2\" {\n"
    "РАЗЪЕМЫ:\nX3:1-12;\nX4:1-8;\nP2:1-5;\n"
    "ЦЕПИ:\nP2:1, X3:4;\nP2:2, X3:7;\nP2:3, X3:8;\nP2:4, X4:1;\nP2:5, X4:2;\n"
    "X3:1/2 = X4:3/4;\nX3:9/10;\nX3:12;\n"
    "}\n"
    "СОЕДИНЕНИЯ\n"
    "; в оснастку\n"
    "\"W1\" X1 = X1;\n\"W1\" X2 = X2;\n\"W2\" X3 = X3;\n\"W2\" X4 = X4;\n"
    "; кабели между собой\n"
    "\"W1\" P1 = \"W2\" P2;\n";

// The step's text, as a test program would hold it.
void SetCableText(StepRecord* s, const std::string& text) {
    // The element has no attributes, so the text is all it brings. The document is closed right
    // after the load, and the step goes on with what the load took from it.
    XmlDocHandle doc = xmldoc_FromText("<params/>", 0);
    XmlSetText(xmldoc_Root(doc), text.c_str());
    FindStepType("translcablesok")->load(s, xmldoc_Root(doc));
    xmldoc_Close(doc);
}

class CableTest : public MeasStepsTest {
protected:
    // This runs once per test suite, so it runs again for CableProgramTest, which inherits it.
    static void SetUpTestSuite() { UiRegisterCallbacks_QRX(); }
    void SetUp() override {
        MeasStepsTest::SetUp();
        Open("harness_good.net");
    }
    void TearDown() override {
        // The cable model is freed while the unit is still open; the base teardown comes last.
        FreeCableModel();
        for (const std::string& f : temp_) DeleteFile(f.c_str());
        MeasStepsTest::TearDown();
    }
    // The unit of samples/instruments.cfg on a netlist of the samples.
    void Open(const char* netlist) {
        // The variables are set before the unit is opened and overwrite earlier values, so a test
        // can call Open again with another netlist.
        setenv("VQ6483_CONFIG", Utf8Path(QRX_SAMPLES_DIR, "/vxi6483.ini").c_str(), 1);
        setenv("VQ6483_NETLIST", (Utf8Path(QRX_SAMPLES_DIR) + "/" + netlist).c_str(), 1);
        setenv("VQ6483_TIME_SCALE", "0", 1);
        OpenMainUnit(Cp1251Path(QRX_SAMPLES_DIR, "/instruments.cfg").c_str());
    }
    int Translate(const std::string& text, int useUnused = 0) {
        msg_[0] = '\0';
        // The preset -2 is neither an offset nor the -1 that means "no position", so a position
        // the translator left untouched shows up in a comparison.
        pos_ = -2;
        return TranslateCableText(text.c_str(), useUnused, &pos_, msg_);
    }
    // The chains as sets of UUT point names.
    std::vector<std::set<std::string>> Chains() const {
        // The vector keeps the order of the chains, while the sets hide the order of the points
        // inside a chain. A chain's contacts are channel indices, and the channel holds the point
        // name.
        std::vector<std::set<std::string>> v;
        for (int c = 0; c < d6483->chainCount; ++c) {
            std::set<std::string> s;
            for (int k = 0; k < d6483->chains[c].contactCount; ++k)
                s.insert(instr6483->chans[d6483->chains[c].contacts[k]].uutName);
            v.push_back(s);
        }
        return v;
    }
    std::vector<int> Numbers() const {
        std::vector<int> v;
        for (int c = 0; c < d6483->chainCount; ++c) v.push_back(d6483->chains[c].number);
        return v;
    }
    // The result is the channel index, or -1 when no channel carries the name, as is the case for
    // a contact that stays inside the cables.
    int PointOf(const char* uutName) const {
        for (int c = 0; c < instr6483->chanCount; ++c)
            if (std::strcmp(instr6483->chans[c].uutName, uutName) == 0) return c;
        return -1;
    }
    std::string Keep(const std::string& name, const std::string& text) {
        // The path is remembered so that teardown deletes the file even when the test ends early
        // on a failed assertion.
        const std::string path = WriteTempFile(name, text);
        temp_.push_back(path);
        return path;
    }
    // The connector picker of a new cable step's editor (editor_), open.
    int OpenPicker() {
        StepRecord* s = Add("translcablesok");
        SetCurrentStep(s);
        // The editor's handle is kept because the picker is opened through the editor's button
        // callback, and a test may need to open it a second time.
        editor_ = Type("translcablesok")->show(s);
        tcblp_Jack(editor_, TCBLP_JACK, EVENT_COMMIT, nullptr, 0, 0);
        return CableJackPanel();
    }
    char msg_[256] = "";
    int pos_ = -2;
    int editor_ = 0;
    std::vector<std::string> temp_;
};

// The connector library put aside for a test's own, and put back.
struct JacksLibraryAside {
    // The members copy the library's state when the object is made, so it has to be declared
    // before the test changes the library. The destructor runs on an early return too, and raises
    // the change counter so that the restored list counts as a new one.
    LibraryEntry** entries = JacksLibrary.entries;
    int32_t count = JacksLibrary.count, kind = JacksLibrary.kind;
    ~JacksLibraryAside() {
        JacksLibrary.entries = entries;
        JacksLibrary.count = count;
        JacksLibrary.kind = kind;
        ++JacksLibrary.changeCounter;
    }
};

// Two small cables: A with X1 (3 contacts) and M (2 inner contacts), B with
// M (2) and X2 (3); A's M mated with B's M.
const char kTwoCables[] =
    "КАБЕЛЬ \"A\" {РАЗЪЕМЫ:\nX1:1-3;\nM:1-2;\nЦЕПИ:\nX1:1, M:1;\nX1:2, M:2;\n}\n"
    "КАБЕЛЬ \"B\" {РАЗЪЕМЫ:\nM:1-2;\nX2:1-3;\nЦЕПИ:\nM:1, X2:1;\nX2:2, X2:3;\n}\n"
    "СОЕДИНЕНИЯ\n\"A\" X1 = X1; ;\n  ; a comment line \"Q\" = ;\n\"B\" X2 = X2;\n\"A\" M = \"B\" M;\n";

// ---- failures ---------------------------------------------------------------------------

struct Failure {
    const char* name;
    std::string text;
    const char* message;
    const char* at;  // the error position is the end of the first occurrence of this; NULL: no position
};

TEST_F(CableTest, EachFailureHasItsMessageAndPosition) {
    // A valid cable with the section heading already in place, so that the line appended by a case
    // is what fails. X1 has 12 contacts for the case that needs more than the station's 10 pins.
    const std::string head = "КАБЕЛЬ \"A\" {РАЗЪЕМЫ:\nX1:1-12;\nM:1-2;\nЦЕПИ:\nX1:1, X1:2;\n}\nСОЕДИНЕНИЯ\n";
    const Failure cases[] = {
        {"no cable", "СОЕДИНЕНИЯ\n\"A\" X1 = X1;\n", "Не описаны кабели", nullptr},
        {"no connection section", "КАБЕЛЬ \"A\" {РАЗЪЕМЫ:\nX1:1-3;\nЦЕПИ:\nX1:1, X1:2;\n}\n",
         "Не описаны соединения кабелей", nullptr},
        {"not a quote", head + "A X1 = X1;\n", "Ошибка синтаксиса", "СОЕДИНЕНИЯ\n"},
        {"unclosed cable name", head + "\"A X1 = X1;\n", "Ошибка синтаксиса", "СОЕДИНЕНИЯ\n"},
        {"unknown cable", head + "\"Q\" X1 = X1;\n", "Кабель \"Q\" не определен", "\"Q\""},
        {"no '='", head + "\"A\" M ; X1;\n", "Ошибка синтаксиса", "\"A\" M ;"},
        {"cable connector unknown", head + "\"A\" X7 = X1;\n", "Соединитель \"X7\" кабеля \"A\" не определен",
         "\"A\" X7 ="},
        {"instrument connector unknown", head + "\"A\" M = Y5;\n",
         "Соединитель \"Y5\" не определен ни в одном из инструментов", "Y5;"},
        {"instrument connector without ';'", head + "\"A\" M = X2 \"A\";\n", "Ошибка синтаксиса", "X2 \""},
        {"12 contacts into 10 pins", head + "\"A\" M = X2;\n\"A\" X1 = X1;\n",
         "Соединитель \"X1\" имеет бльше контактов (12) чем \"X1\" (10)", "\"A\" X1 = X1;"},
        {"second cable unknown", head + "\"A\" M = \"Z\" M;\n", "Кабель \"Z\" не определен", "\"Z\""},
        {"cable name over 62 characters", head + "\"" + std::string(63, 'N') + "\" M = X2;\n", "Ошибка синтаксиса",
         "СОЕДИНЕНИЯ\n"},
        {"end of text after the connector", head + "\"A\" M", "Ошибка синтаксиса", "\"A\" M"},
        {"second connector unknown", head + "\"A\" M = \"A\" K;\n", "Соединитель \"K\" кабеля \"A\" не определен",
         "\"A\" K;"},
    };
    // Positions point just behind the last thing accepted or the name at fault. For a line that
    // does not begin with a quote this is the line's start, the end of the heading.
    for (const Failure& f : cases) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(Translate(f.text), -1);
        EXPECT_EQ(U(msg_), U(f.message));
        if (!f.at) {
            EXPECT_EQ(pos_, -1);
        } else {
            const size_t at = f.text.find(f.at);
            // A marker missing from the case's own text would make the expected position
            // meaningless, so the test stops here.
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(pos_, static_cast<int>(at + std::strlen(f.at))) << U(f.text.substr(0, pos_));
        }
    }
}

TEST_F(CableTest, AFailureInACableIsPlacedInTheWholeText) {
    // Contact 9 does not exist on a connector of three, so the second cable fails while the first
    // one parses.
    const std::string second = "РАЗЪЕМЫ:\nX1:1-3;\nЦЕПИ:\nX1:1, X1:9;\n";
    const std::string text = "КАБЕЛЬ \"A\" {РАЗЪЕМЫ:\nX1:1-3;\nЦЕПИ:\nX1:1, X1:2;\n}\nКАБЕЛЬ \"B\" { " + second +
                             "}\nСОЕДИНЕНИЯ\n\"A\" X1 = X1;\n";
    // The parser's own offset in the body, moved by where the body starts.
    int off = -1;
    char err[256] = "";
    ASSERT_EQ(ParseCableDescr(0, second.c_str(), &off, err), nullptr);
    // A real offset inside the body is needed; with 0 the sum below could not tell a moved
    // position from the start of the body.
    ASSERT_GT(off, 0);
    EXPECT_EQ(Translate(text), -1);
    EXPECT_EQ(U(msg_), U(err));
    EXPECT_EQ(pos_, static_cast<int>(text.find(second)) + off);
    // An empty block gives no description: refused at the block.
    const std::string empty = "КАБЕЛЬ \"E\" {}\nСОЕДИНЕНИЯ\n";
    EXPECT_EQ(Translate(empty), -1);
    EXPECT_EQ(U(msg_), U("Кабель \"E\" не описан"));
    // The position of an empty block is that of its closing brace, where a body would have begun.
    EXPECT_EQ(pos_, static_cast<int>(empty.find('}')));
}

// Cut to the 31 characters of a point name, two contacts would be one point.
TEST_F(CableTest, APointNameOverItsRoomIsRefusedNamingTheCableAndContact) {
    const std::string cable(26, 'K');  // "K..K-X1:10" has 32 characters, "K..K-X1:1" 31
    const std::string text = "КАБЕЛЬ \"" + cable + "\" {РАЗЪЕМЫ:\nX1:1-10;\nЦЕПИ:\nX1:1, X1:10;\n}\nСОЕДИНЕНИЯ\n\"" +
                             cable + "\" X1 = X1;\n";
    EXPECT_EQ(Translate(text), -1);
    EXPECT_EQ(U(msg_), U("Слишком длинное имя контакта ОК \"" + cable + "-X1:10\" (более 31 символа)"));
    // The last occurrence of the quoted name is in the connection section, so the failure is
    // placed at the connection line and not at the cable's heading.
    EXPECT_EQ(pos_, static_cast<int>(text.rfind("\"" + cable)));
    // 31 characters fit.
    const std::string fits(24, 'K');
    const std::string ok = "КАБЕЛЬ \"" + fits + "\" {РАЗЪЕМЫ:\nX1:1-10;\nЦЕПИ:\nX1:1, X1:10;\n}\nСОЕДИНЕНИЯ\n\"" +
                           fits + "\" X1 = X1;\n";
    ASSERT_EQ(Translate(ok), 0) << U(msg_);
    // Two different channels show that neither name was shortened into the other.
    EXPECT_NE(PointOf((fits + "-X1:10").c_str()), PointOf((fits + "-X1:1").c_str()));
    EXPECT_EQ(Chains().size(), 1u);
}

TEST_F(CableTest, CablesOverTheMergedCapacitiesAreRefusedWhole) {
    // Two cables of 2,100 contacts each: 4,200 contacts in all.
    auto big = [](const char* name, int contacts, int chains) {
        // Contacts come in connectors of 100, so 2100 contacts take 21 connectors. The two cables
        // together stay far below the connector limit and meet the contact limit alone.
        std::string t = std::string("КАБЕЛЬ \"") + name + "\" {РАЗЪЕМЫ:\n";
        for (int j = 0; j < contacts / 100; ++j) t += "J" + std::to_string(j) + ":1-100;\n";
        t += "ЦЕПИ:\n";
        for (int c = 0; c < chains; ++c) t += "J0:" + std::to_string(c % 100 + 1) + ";\n";
        return t + "}\n";
    };
    // Cable A fits by itself; the limit of 4096 is crossed when B is added, so the message names
    // B.
    std::string text = big("A", 2100, 1) + big("B", 2100, 1) + "СОЕДИНЕНИЯ\n";
    EXPECT_EQ(Translate(text), -1);
    EXPECT_EQ(U(msg_), U("Количество контактов кабелей превышает максимально возможное (4096): кабель \"B\""));
    // The inner search finds the name "B" and the outer one the next body after it, which is where
    // the refusal is placed.
    EXPECT_EQ(pos_, static_cast<int>(text.find("РАЗЪЕМЫ", text.find("\"B\""))));
    // 513 connectors of one contact each, over two cables.
    auto jacks = [](const char* name, int count) {
        // A connector written without a contact list has a single contact, so 513 connectors make
        // just 513 contacts and only the connector limit is exceeded.
        std::string t = std::string("КАБЕЛЬ \"") + name + "\" {РАЗЪЕМЫ:\n";
        for (int j = 0; j < count; ++j) t += "S" + std::to_string(j) + ";\n";
        return t + "ЦЕПИ:\nS0;\n}\n";
    };
    EXPECT_EQ(Translate(jacks("A", 300) + jacks("B", 213) + "СОЕДИНЕНИЯ\n"), -1);
    EXPECT_EQ(U(msg_), U("Количество соединителей кабелей превышает максимально возможное (512): кабель \"B\""));
    // Exactly the capacity is taken.
    ASSERT_EQ(Translate(jacks("A", 300) + jacks("B", 212) + "СОЕДИНЕНИЯ\n"), 0) << U(msg_);
    EXPECT_EQ(CableModel.merged->jackCount, 512);
}

// ---- the text's sections -----------------------------------------------------------------

TEST_F(CableTest, BlocksAndTheConnectionSectionAreFound) {
    const std::string longName(63, 'N');
    // The word in the opening prose has no brace of its own and starts no block. A lower-case
    // keyword does start one, and the connection line addresses the unnamed block as "".
    const std::string text = "вступление КАБЕЛЬ без скобки\nКАБЕЛЬ \"" + longName +
                             "\" {РАЗЪЕМЫ:\nX1:1;\nЦЕПИ:\nX1:1;\n}\n"
                             "кабель \"A\" {  РАЗЪЕМЫ:\nX1:1-2;\nЦЕПИ:\nX1:1, X1:2;\n}\n"
                             "КАБЕЛЬ {РАЗЪЕМЫ:\nX2:1-2;\nЦЕПИ:\nX2:1/2;\n}\n"
                             "СОЕДИНЕНИЯ\n\"A\" X1 = X1;\n\"\" X2 = X2;\nЦЕПИ\n\n\n это не транслируется\n";
    ASSERT_EQ(Translate(text), 0) << U(msg_) << " at " << pos_;
    // The 63-character name starts no block; an unnamed block is named "".
    ASSERT_EQ(CableModel.blocks.size(), 2u);
    EXPECT_STREQ(CableModel.blocks[0].name, "A");
    EXPECT_STREQ(CableModel.blocks[1].name, "");
    // The offset counts from the start of the whole text and skips the blanks after the brace;
    // error positions inside a body are built on it.
    EXPECT_EQ(CableModel.blocks[0].bodyOffset, static_cast<int>(text.find("РАЗЪЕМЫ:\nX1:1-2")));
    EXPECT_EQ(Chains(), (std::vector<std::set<std::string>>{{"A-X1:1", "A-X1:2"}, {"-X2:1", "-X2:2"}}));
    // The connection section ends at "ЦЕПИ".
    EXPECT_EQ(std::string(CableModel.connections).find("ЦЕПИ"), std::string::npos);
    // A "}" ends a block: a second block holds what follows.
    EXPECT_EQ(SplitCableText("КАБЕЛЬ \"A\" { x } КАБЕЛЬ \"B\" { y } КАБЕЛЬ \"C\" { z"), 2);
    // In the call above the third block has no closing brace and is not counted. With no block at
    // all the split returns 0 and leaves the model without a text.
    EXPECT_EQ(SplitCableText("x"), 0);
    EXPECT_EQ(CableModel.text, nullptr);
}

// ---- the chains -------------------------------------------------------------------------

TEST_F(CableTest, MatedConnectorsJoinChainsWithoutTheirInnerContacts) {
    ASSERT_EQ(Translate(kTwoCables), 0) << U(msg_);
    // X1:1 - M:1 = M:1 - X2:1 joined; A's M:2 meets B's M:2, which lies in no
    // chain: A's chain X1:2 - M:2 stays (its inner contact reaches no point).
    EXPECT_EQ(Chains(), (std::vector<std::set<std::string>>{{"A-X1:1", "B-X2:1"}, {"A-X1:2"}, {"B-X2:2", "B-X2:3"}}));
    const CableDescr* m = CableModel.merged;
    ASSERT_EQ(m->chainCount, 3);
    EXPECT_EQ(m->chains[0].contactCount, 2);
    EXPECT_EQ(m->chains[1].contactCount, 2);  // X1:2 and the unmated M:2
    // A merged chain's number is its index from 0, while the measuring model numbers the same
    // chains from 1.
    for (int i = 0; i < m->chainCount; ++i) EXPECT_EQ(m->chains[i].number, i);
    // Numbers from the merged chains' places; the contact-to-chain map.
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3}));
    // The map from point to chain holds the chain's index in the array, not its displayed number.
    for (int c = 0; c < d6483->chainCount; ++c)
        for (int k = 0; k < d6483->chains[c].contactCount; ++k)
            EXPECT_EQ(d6483->pointChain[d6483->chains[c].contacts[k]], c);
    // X1:3 is a point in no chain.
    const int x13 = PointOf("A-X1:3");
    ASSERT_GE(x13, 0);
    EXPECT_EQ(d6483->pointChain[x13], NO_CHAIN);
}

// Random cables of inner connectors, their chains joined by random mates
// (a connector with itself, the same pair twice, connectors of one cable),
// against the joining written out plainly over the merged chains before
// any mate: the mates of one connection text and the same mates one call
// at a time give the same chains.
TEST_F(CableTest, MatesAgainstAPlainJoin) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round comes back on the next run.
    std::mt19937 random(6483);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 150; ++round) {
        const int cables = 2 + below(3);
        std::vector<std::vector<int>> sizes(static_cast<size_t>(cables));
        std::string text;
        for (int c = 0; c < cables; ++c) {
            text += "КАБЕЛЬ \"C" + std::to_string(c) + "\" {РАЗЪЕМЫ:\n";
            for (int j = 0; j < 3; ++j) {
                // Connectors have one to four contacts, so mates often join connectors of unequal
                // size.
                sizes[static_cast<size_t>(c)].push_back(1 + below(4));
                text += "M" + std::to_string(j) + ":1-" + std::to_string(sizes[static_cast<size_t>(c)].back()) + ";\n";
            }
            text += "ЦЕПИ:\n";
            // Counting down to 0 inclusive gives one to six chains, so no cable is left without
            // one.
            for (int s = below(6); s >= 0; --s) {
                // A contact may be drawn again, in the same chain or in another; the expected
                // chains are therefore taken from the translator's unmated result and not from
                // this text.
                for (int k = 0, n = 1 + below(3); k < n; ++k) {
                    const int j = below(3);
                    text += (k ? ", M" : "M") + std::to_string(j) + ":" +
                            std::to_string(1 + below(sizes[static_cast<size_t>(c)][static_cast<size_t>(j)]));
                }
                text += ";\n";
            }
            text += "}\n";
        }
        struct Mate {
            int ca, ja, cb, jb;
        };
        std::vector<Mate> mates;
        std::string connections = "СОЕДИНЕНИЯ\n";
        // Between one and eight mates are drawn, and nothing keeps both sides from being the same
        // connector.
        for (int k = below(8); k >= 0; --k) {
            mates.push_back({below(cables), below(3), below(cables), below(3)});
            const Mate& t = mates.back();
            connections += "\"C" + std::to_string(t.ca) + "\" M" + std::to_string(t.ja) + " = \"C" +
                           std::to_string(t.cb) + "\" M" + std::to_string(t.jb) + ";\n";
        }
        // The merged chains before any mate, joined by the plain rule.
        ASSERT_EQ(Translate(text + "СОЕДИНЕНИЯ\n"), 0) << U(msg_);
        const CableDescr* m = CableModel.merged;
        // The contacts are copied out because the mating calls further down change the merged
        // description itself.
        std::vector<std::vector<int32_t>> expected;
        for (int i = 0; i < m->chainCount; ++i)
            expected.emplace_back(m->chains[i].contacts, m->chains[i].contacts + m->chains[i].contactCount);
        const auto holds = [](const std::vector<int32_t>& chain, int32_t c) {
            return std::find(chain.begin(), chain.end(), c) != chain.end();
        };
        // The mates are applied in the order of the text, each on the chains left by those before
        // it.
        for (const Mate& t : mates) {
            // A cable's connectors lie together in the merged list, starting at the base of its
            // block, so the base plus the index in the cable finds the connector.
            const CableJack& a = m->jacks[CableModel.blocks[static_cast<size_t>(t.ca)].jackBase + t.ja];
            const CableJack& b = m->jacks[CableModel.blocks[static_cast<size_t>(t.cb)].jackBase + t.jb];
            // Contacts are paired by position up to the shorter connector; the surplus ones of the
            // longer connector stay unmated.
            for (int k = 0; k < std::min(a.contactCount, b.contactCount); ++k) {
                const int32_t ca = a.firstContact + k, cb = b.firstContact + k;
                size_t first = 0;
                int32_t mine = 0, other = 0;
                // Finds the earliest chain holding either contact. If it holds both, the first
                // connector's contact counts as its own and the other one is looked for further
                // on.
                for (; first < expected.size(); ++first) {
                    if (holds(expected[first], ca)) mine = ca, other = cb;
                    else if (holds(expected[first], cb)) mine = cb, other = ca;
                    else continue;
                    break;
                }
                // The partner is sought only in later chains, since an earlier one would have been
                // found as the first. Two contacts that share just this one chain therefore join
                // nothing.
                size_t second = first + 1;
                while (second < expected.size() && !holds(expected[second], other)) ++second;
                // When no chain held either contact, the first index equals the size and the
                // second is one more, hence the comparison with >=.
                if (second >= expected.size()) continue;
                std::vector<int32_t> joined;
                // Both mated contacts drop out. Chains {1, 5} and {6, 9} mated at 5 and 6 become
                // {1, 9}.
                for (int32_t c : expected[first])
                    if (c != mine) joined.push_back(c);
                for (int32_t c : expected[second])
                    if (c != other) joined.push_back(c);
                // The joined chain takes the place of the earlier one and the later one is erased,
                // so the chains behind it move up by one. The translator must give the same order.
                expected[first] = joined;
                expected.erase(expected.begin() + static_cast<long>(second));
            }
        }
        const auto merged = [] {
            std::vector<std::vector<int32_t>> v;
            // The pointer is read afresh on each call because a new translation builds a new
            // merged description.
            const CableDescr* now = CableModel.merged;
            for (int i = 0; i < now->chainCount; ++i) {
                EXPECT_EQ(now->chains[i].number, i);
                v.emplace_back(now->chains[i].contacts, now->chains[i].contacts + now->chains[i].contactCount);
            }
            return v;
        };
        // The mates are first applied to the unmated model from above; the whole text is then
        // translated from scratch and must give the same chains.
        for (const Mate& t : mates) MateCableJacks(t.ca, t.ja, t.cb, t.jb);
        ASSERT_EQ(merged(), expected) << U(text + connections) << " one call at a time";
        ASSERT_EQ(Translate(text + connections), 0) << U(msg_);
        ASSERT_EQ(merged(), expected) << U(text + connections);
    }
}

TEST_F(CableTest, UnusedContactsBecomeOnePointChainsOnlyWhenAsked) {
    ASSERT_EQ(Translate(kTwoCables, 1), 0) << U(msg_);
    const int x13 = PointOf("A-X1:3");
    ASSERT_GE(x13, 0);
    // Three described chains and X1:3 make four. B's contact M:2 lies in no chain either, but it
    // reaches no measuring point and gets no chain.
    ASSERT_EQ(d6483->chainCount, 4);
    EXPECT_EQ(Chains()[3], (std::set<std::string>{"A-X1:3"}));
    EXPECT_EQ(d6483->chains[3].number, 4);
    EXPECT_EQ(d6483->pointChain[x13], 3);
}

TEST_F(CableTest, AChainWithoutPlugsLeavesAGapInTheNumbers) {
    const char* text =
        "КАБЕЛЬ \"A\" {РАЗЪЕМЫ:\nX1:1-2;\nY:1-2;\nX2:1-2;\nЦЕПИ:\nX1:1/2;\nY:1/2;\nX2:1/2;\n}\n"
        "СОЕДИНЕНИЯ\n\"A\" X1 = X1;\n\"A\" X2 = X2;\n";
    ASSERT_EQ(Translate(text), 0) << U(msg_);
    // Y is connected to nothing, so its chain has no points and is left out of the model. The
    // number 2 it would have had is not given to the next chain.
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 3}));
}

// One-point chains are numbered after the highest number a described
// chain took, so a gap never makes two chains share a number.
TEST_F(CableTest, WithUnusedContactsNoTwoChainsShareANumber) {
    const char* text =
        "КАБЕЛЬ \"A\" {РАЗЪЕМЫ:\nX1:1-3;\nY:1-2;\nX2:1-2;\nЦЕПИ:\nX1:1/2;\nY:1/2;\nX2:1/2;\n}\n"
        "СОЕДИНЕНИЯ\n\"A\" X1 = X1;\n\"A\" X2 = X2;\n";
    ASSERT_EQ(Translate(text, 1), 0) << U(msg_);
    // Two chains are described but the highest number is 3, so the free contact gets 4. Numbering
    // by the count of chains would have given a second 3.
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(Chains()[2], (std::set<std::string>{"A-X1:3"}));
}

TEST_F(CableTest, TheChainLinesWrapBefore79Characters) {
    ASSERT_EQ(Translate(kHarnessCables), 0) << U(msg_);
    // Ten points on one chain: its line wraps.
    std::string text = "КАБЕЛЬ \"ДЛИННЫЙ КАБЕЛЬ\" {РАЗЪЕМЫ:\nX1:1-10;\nЦЕПИ:\nX1:1-10;\n}\n"
                       "СОЕДИНЕНИЯ\n\"ДЛИННЫЙ КАБЕЛЬ\" X1 = X1;\n";
    ASSERT_EQ(Translate(text), 0) << U(msg_);
    const int panel = LoadPanel(0, "stepTranslateCable.uir", TCBLINFOP);
    ASSERT_GT(panel, 0);
    const int box = TCBLINFOP_TEXTBOX;
    LogChains6483(panel, box);
    int lines = 0;
    GetNumTextBoxLines(panel, box, &lines);
    // With a single line the checks of the wrapping below would prove nothing.
    ASSERT_GE(lines, 2);
    std::string all;
    for (int i = 0; i < lines; ++i) {
        char line[256] = "";
        GetTextBoxLine(panel, box, i, line);
        EXPECT_LT(std::strlen(line), 79u) << U(line);
        // Continuation lines are indented by four blanks, which sets them apart from the start of
        // a chain.
        if (i > 0) EXPECT_EQ(std::string(line).rfind("    ", 0), 0u) << U(line);
        // The lines are joined without line breaks so that the checks on the whole chain do not
        // depend on where it wrapped. Ten points need nine commas.
        all += line;
    }
    EXPECT_EQ(all.rfind("цепь №1 = ДЛИННЫЙ КАБЕЛЬ-X1:1, ДЛИННЫЙ КАБЕЛЬ-X1:2,", 0), 0u) << U(all);
    EXPECT_EQ(all.back(), ';');
    EXPECT_EQ(std::count(all.begin(), all.end(), ','), 9);
    DiscardPanel(panel);
}

// ---- the sample harness -----------------------------------------------------------------

// The channel sets of each chain of samples/harness.cha, translated on the
// channels named as their contacts.
std::set<std::set<int>> SampleChainChannels() {
    std::string cha;
    EXPECT_EQ(SysReadWholeFile(Cp1251Path(QRX_SAMPLES_DIR, "/harness.cha").c_str(), &cha, 1), 0);
    char err[256] = "";
    int off = 0;
    // The table is rebuilt before the names are assigned, so nothing of an earlier translation
    // stays in it.
    BuildContactTable(1);
    EXPECT_GT(TranslateInstrConn("X1:1-10 = X1:1-10;\nX2:1-10 = X2:1-10;\nX3:1-12 = X3:1-12;\nX4:1-8 = X4:1-8;\n", 1,
                                 &off, err),
              0)
        << U(err);
    int32_t pos = 0;
    EXPECT_GT(TranslateCha(0, cha.c_str(), &pos, err), 0) << U(err);
    // Sets of channel numbers can be compared with the cable step's chains although the two texts
    // name the same points differently.
    std::set<std::set<int>> chains;
    for (int c = 0; c < d6483->chainCount; ++c)
        chains.insert(std::set<int>(d6483->chains[c].contacts, d6483->chains[c].contacts + d6483->chains[c].contactCount));
    return chains;
}

TEST_F(CableTest, TheSampleHarnessAsTwoCablesHasTheChainsOfItsChainList) {
    // The expected chains have to be copied first, because both translations write into the same
    // chain model.
    const std::set<std::set<int>> expected = SampleChainChannels();
    ASSERT_EQ(expected.size(), 17u);
    ASSERT_EQ(Translate(kHarnessCables), 0) << U(msg_) << " at " << pos_;
    std::set<std::set<int>> got;
    for (int c = 0; c < d6483->chainCount; ++c)
        got.insert(std::set<int>(d6483->chains[c].contacts, d6483->chains[c].contacts + d6483->chains[c].contactCount));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(d6483->chainCount, 17);
    // The points are named after the cables, on the channels of the fixture.
    EXPECT_EQ(PointOf("W1-X1:4"), 3);
    // Channels follow the connectors in order, counted from 0: X1 and X2 take 20, so X3:4 is 20 +
    // 3 = 23, and X4:8 is 20 + 12 + 7 = 39.
    EXPECT_EQ(PointOf("W2-X3:4"), 23);
    EXPECT_EQ(PointOf("W2-X4:8"), 39);
    EXPECT_EQ(PointOf("W1-P1:1"), -1);
    // The translation state stays cleared.
    EXPECT_EQ(ConnTextCrc, 0u);
    EXPECT_EQ(ConnOwnerStep, nullptr);
    EXPECT_EQ(ChainTextCrc, 0u);
    EXPECT_EQ(ChainOwnerStep, nullptr);
}

class CableProgramTest : public CableTest {
protected:
    // translcablesok + setupr + testr on the netlist; the continuity section.
    std::string RunSample(const char* netlist, std::string text = kHarnessCables) {
        ResetOptionalChainNorms();
        // This replaces the fault-free unit that SetUp has opened, so the netlist passed in
        // decides which faults are found.
        Open(netlist);
        UseStandInClock();
        NewTestProgram();
        // The steps run in the order they are added: the cable description first, then the
        // measuring settings, then the continuity test that needs both.
        StepRecord* cable = Add("translcablesok", "жгут кабелями");
        XmlDocHandle doc = xmldoc_FromText("<params useunused=\"0\"/>", 0);
        XmlSetText(xmldoc_Root(doc), text.c_str());
        Type("translcablesok")->load(cable, xmldoc_Root(doc));
        xmldoc_Close(doc);
        Loaded("setupr", "range=\"0\" aper=\"0.02\" measdelay=\"-1\"");
        testr_ = Loaded("testr", "RN=\"1\" onerror=\"0\" alg=\"0\" polarity=\"0\"");
        // Only the continuity part of the protocol is returned; it is empty when the run ended
        // before that test.
        return ContinuitySection(RunWithProtocol());
    }
    StepRecord* testr_ = nullptr;
};

TEST_F(CableProgramTest, TheFaultedHarnessReportsItsContinuityFaults) {
    // The counters run on through the whole process, so the values before the run are what the
    // later ones are compared with.
    const int before = ConnTranslationCount, chainsBefore = ChainTranslationCount;
    const std::string report = RunSample("harness.net");
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("W1-X1:5 - W1-X2:5 сопротивление выше нормы (R=2.5 Ом)"), std::string::npos) << U(report);
    EXPECT_NE(report.find("W2-X3:9 - W2-X3:10 обрыв"), std::string::npos) << U(report);
    EXPECT_NE(report.find("найдено\n  ненорм"), std::string::npos) << U(report);
    EXPECT_EQ(report.find("не найдено."), std::string::npos) << U(report);
    // The ensure functions had nothing to translate: no connection or chain
    // list translated, and the model is the cable step's.
    EXPECT_EQ(ConnTranslationCount, before);
    EXPECT_EQ(ChainTranslationCount, chainsBefore);
    // The continuity step is made current so that the ensure functions are asked from the place of
    // a step that needs the descriptions. The chain count then shows that they left the model as
    // it was.
    CurrentStep = testr_;
    EXPECT_EQ(EnsureInstrConnTranslated(), 1);
    EXPECT_EQ(EnsureChainsTranslated(), 1);
    EXPECT_EQ(d6483->chainCount, 17);
}

TEST_F(CableProgramTest, TheFaultFreeTwinPasses) {
    const std::string report = RunSample("harness_good.net");
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report.find("не найдено."), std::string::npos) << U(report);
    EXPECT_EQ(report.find("НЕНОРМА"), std::string::npos) << U(report);
}

// A failed translation ends the run on its result, unlike the other
// description steps, which also ask the run to stop.
TEST_F(CableProgramTest, AFailedTranslationStopsTheRunWithoutStopRequested) {
    std::string bad = kHarnessCables;
    // The 13 characters are the whole connection line. X9 is no connector of the station, so the
    // cables parse and the failure comes from the connection section.
    bad.replace(bad.find("\"W2\" X4 = X4;"), 13, "\"W2\" X4 = X9;");
    // The program ends before its continuity test.
    const std::string report = RunSample("harness.net", bad);
    EXPECT_TRUE(report.empty()) << U(report);
    // The step alone fails without asking the run to stop.
    StepRecord* step = Program.steps[1];
    ASSERT_STREQ(step->typeKey, "translcablesok");
    // The flag is cleared because the run above may have left it set, which would hide what the
    // step itself does.
    StopRequested = 0;
    EXPECT_EQ(Type("translcablesok")->run(step), -1);
    EXPECT_EQ(StopRequested.load(), 0);
    EXPECT_EQ(U(StatusText), U("Соединитель \"X9\" не определен ни в одном из инструментов"));
}

// A run started from the editor brings back the edit copy, scrolled to the fault.
TEST_F(CableTest, ARunFromTheEditorShowsTheFaultInTheEditCopy) {
    std::string bad = kHarnessCables;
    // The faulty line is the last one of a long text, so the editor has to scroll to show it.
    bad += "\"W2\" P2 = \"W9\" P1;\n";
    StepRecord* s = Loaded("translcablesok", "useunused=\"0\"");
    SetCableText(s, bad);
    SetCurrentStep(s);
    const int edit = Type("translcablesok")->show(s);
    // From here on show() gives the viewing copy, which is a panel of its own; the run must bring
    // the editing panel back.
    Type("translcablesok")->setViewMode(1);
    const int view = Type("translcablesok")->show(s);
    ASSERT_GT(edit, 0);
    ASSERT_NE(view, edit);
    OperatorMode = 1;
    IsRunning = 1;
    // The run is in operator mode while the saved mode is 0, which is how a run started from the
    // editor looks to the step.
    RunOperatorModeSaved = 0;
    const int rc = Type("translcablesok")->run(s);
    // These globals are put back before the first check, so they do not stay set for other tests
    // whatever the checks find.
    OperatorMode = 0;
    IsRunning = 0;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(U(StatusText), U("Кабель \"W9\" не определен"));
    EXPECT_EQ(CurrentStepPanel, edit);
    int first = 0, visible = 0;
    GetCtrlAttribute(edit, TCBLP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, &first);
    GetCtrlAttribute(edit, TCBLP_TEXTBOX, ATTR_VISIBLE_LINES, &visible);
    int line = -1;
    GetTextBoxLineIndexFromOffset(edit, TCBLP_TEXTBOX, static_cast<int>(bad.rfind("\"W9\"")), &line);
    // A first visible line above 0 proves that the box scrolled; the two checks after it place the
    // faulty line inside the visible part.
    EXPECT_GT(first, 0);
    EXPECT_GE(line, first);
    EXPECT_LT(line, first + visible);
}

// ---- the step record --------------------------------------------------------------------

TEST_F(CableTest, SaveLoadDescribeAndClone) {
    StepRecord* s = Loaded("translcablesok", "useunused=\"1\" use_file=\"0\"");
    EXPECT_EQ(Saved(s), "useunused=1 use_file=0 ");
    EXPECT_EQ(U(Describe(s)), U("    (ОК из описаний кабелей)\nиспользовать свободные контакты в цепях;\n<отсутствует>\n"));
    // The file name is saved only in file mode: the step above saves no file attribute. An
    // attribute that is not given, such as useunused here, is saved as 0.
    StepRecord* f = Loaded("translcablesok", "use_file=\"1\" file=\"harness.cbl\"");
    std::snprintf(f->comment, sizeof f->comment, "%s", "кабели");
    EXPECT_EQ(Saved(f), "useunused=0 use_file=1 file=harness.cbl ");
    EXPECT_EQ(U(Describe(f)), U("    кабели\n    (ОК из описаний кабелей)\nиз файла \"harness.cbl\"\n"));
    StepRecord* copy = Type("translcablesok")->clone(f);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(U(Describe(copy)), U(Describe(f)));
    // The copy is released by hand, through the type's own function.
    Type("translcablesok")->free(copy);
    // The run reads the file's text.
    const std::string path = Keep("harness.cbl", kHarnessCables);
    // This step has no text of its own, so the 17 chains can only come from the file.
    StepRecord* g = Loaded("translcablesok", "use_file=\"1\" file=\"" + path + "\"");
    EXPECT_EQ(Type("translcablesok")->run(g), 0) << U(StatusText);
    EXPECT_EQ(d6483->chainCount, 17);
    // A file that is not there fails the run.
    StepRecord* missing = Loaded("translcablesok", "use_file=\"1\" file=\"" + path + ".none\"");
    EXPECT_EQ(Type("translcablesok")->run(missing), -1);
}

// ---- the editor -------------------------------------------------------------------------

TEST_F(CableTest, TheEditorTranslatesAndShowsTheChains) {
    StepRecord* s = Add("translcablesok");
    SetCurrentStep(s);
    const int panel = Type("translcablesok")->show(s);
    ASSERT_GT(panel, 0);
    // The text goes into the panel and not into the step: the button translates what the editor
    // shows.
    ClearTextCtrl(panel, TCBLP_TEXTBOX, kHarnessCables);
    int w = 0, h = 0;
    ASSERT_EQ(UiTestSavePanelImage(panel, Png("translcablesok.png").c_str(), &w, &h), 0);
    // The callback is called as a click on the button would call it. It returns 0 for a failed
    // translation as well, so the result has to be read from the status text.
    EXPECT_EQ(tcblp_Translate(panel, TCBLP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(U(StatusText), "OK");
    const int info = CableStepInfoPanel();
    ASSERT_GT(info, 0);
    int lines = 0;
    GetNumTextBoxLines(info, TCBLINFOP_TEXTBOX, &lines);
    std::string all;
    for (int i = 0; i < lines; ++i) {
        char line[256] = "";
        GetTextBoxLine(info, TCBLINFOP_TEXTBOX, i, line);
        all += std::string(line) + "\n";
    }
    EXPECT_NE(all.find("---------------------------------\nцепь №1 = W1-X1:1, W1-X2:1;\n"), std::string::npos) << U(all);
    EXPECT_NE(all.find("W1-X1:4, W1-X2:4, W2-X3:4;"), std::string::npos) << U(all);
    ASSERT_EQ(UiTestSavePanelImage(info, Png("translcablesok-info.png").c_str()), 0);
    // Enter and Esc close the window as "Закрыть" does.
    for (int key : {VAL_ENTER_VKEY, VAL_ESC_VKEY}) {
        // The window is shown again for each key, since the key before it has hidden it.
        DisplayPanel(info);
        ASSERT_EQ(UiTestKey(info, TCBLINFOP_TEXTBOX, key), 0);
        int visible = 1;
        GetPanelAttribute(info, ATTR_VISIBLE, &visible);
        EXPECT_EQ(visible, 0) << key;
    }
    // A failure scrolls to its place.
    std::string bad = kHarnessCables;
    // The seven characters are the quoted cable name, a blank and the connector; only the name
    // changes, to a cable that is not described.
    bad.replace(bad.find("\"W2\" X4"), 7, "\"W3\" X4");
    ClearTextCtrl(panel, TCBLP_TEXTBOX, bad.c_str());
    EXPECT_EQ(tcblp_Translate(panel, TCBLP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(U(StatusText), U("Кабель \"W3\" не определен"));
    // The layout follows the file switch.
    SetPanelAttribute(panel, ATTR_HEIGHT, 600);
    SetCtrlVal(panel, TCBLP_USEFILE, 1);
    Type("translcablesok")->relayout(s);
    int boxH = 0, fileVisible = 0;
    GetCtrlAttribute(panel, TCBLP_TEXTBOX, ATTR_HEIGHT, &boxH);
    GetCtrlAttribute(panel, TCBLP_FILE, ATTR_VISIBLE, &fileVisible);
    // In file mode 61 pixels are set aside above the text box, without it 39, so showing the file
    // field costs the box 22 pixels.
    EXPECT_EQ(boxH, 600 - 61 - 2);
    EXPECT_EQ(fileVisible, 1);
    SetCtrlVal(panel, TCBLP_USEFILE, 0);
    Type("translcablesok")->relayout(s);
    GetCtrlAttribute(panel, TCBLP_TEXTBOX, ATTR_HEIGHT, &boxH);
    GetCtrlAttribute(panel, TCBLP_FILE, ATTR_VISIBLE, &fileVisible);
    EXPECT_EQ(boxH, 600 - 39 - 2);
    EXPECT_EQ(fileVisible, 0);
}

TEST_F(CableTest, ReadPanelCountsItsChangesAndTheEmptyEditorReadsItsFile) {
    StepRecord* s = Add("translcablesok");
    SetCurrentStep(s);
    const int panel = Type("translcablesok")->show(s);
    ASSERT_GT(panel, 0);
    ClearTextCtrl(panel, TCBLP_TEXTBOX, "КАБЕЛЬ {}\n");
    SetCtrlVal(panel, TCBLP_USEUNUSED, 1);
    // The result counts the values that differ from the step: the text and the switch for unused
    // contacts. The second call finds the step already equal to the panel.
    EXPECT_EQ(Type("translcablesok")->readPanel(s), 2);
    EXPECT_EQ(Type("translcablesok")->readPanel(s), 0);
    // In file mode the file name counts, the text box does not.
    const std::string path = Keep("cables.cbl", kHarnessCables);
    SetCtrlVal(panel, TCBLP_USEFILE, 1);
    SetCtrlVal(panel, TCBLP_FILE, path.c_str());
    ClearTextCtrl(panel, TCBLP_TEXTBOX, "");
    // The two changes are the file switch and the file name. Emptying the text box is not counted,
    // which shows that the box is ignored in this mode.
    EXPECT_EQ(Type("translcablesok")->readPanel(s), 2);
    EXPECT_EQ(Saved(s), "useunused=1 use_file=1 file=" + path + " ");
    // The empty editor translates the file, which fills its text box.
    EXPECT_EQ(tcblp_Translate(panel, TCBLP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_EQ(U(StatusText), "OK");
    // With the contacts in no chain (X2:10, X3:3/5/6/11, X4:5-8) as chains of their own.
    EXPECT_EQ(d6483->chainCount, 17 + 9);
    int len = 0;
    GetCtrlAttribute(panel, TCBLP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &len);
    // The length matches the sample text, so the box was filled with the file's contents and not
    // just translated from it.
    EXPECT_EQ(len, static_cast<int>(std::strlen(kHarnessCables)));
    // Without the file mode an empty editor has nothing to translate.
    ClearTextCtrl(panel, TCBLP_TEXTBOX, "");
    SetCtrlVal(panel, TCBLP_USEFILE, 0);
    // The status is cleared first, because the "OK" of the translation before would otherwise
    // still stand there and look like a result.
    StatusText[0] = '\0';
    EXPECT_EQ(tcblp_Translate(panel, TCBLP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0), 0);
    EXPECT_STREQ(StatusText, "");
}

TEST_F(CableTest, TheConnectorPickerWritesOneDefinitionLine) {
    StepRecord* s = Add("translcablesok");
    SetCurrentStep(s);
    const int panel = Type("translcablesok")->show(s);
    ASSERT_GT(panel, 0);
    ClearTextCtrl(panel, TCBLP_TEXTBOX, "РАЗЪЕМЫ:\nЦЕПИ:\n");
    // The first line takes 9 characters with its line break, so offset 10 lies inside the second
    // line. The new definition must go in before that line and not split it at the caret.
    SetCtrlAttribute(panel, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_START, 10);  // on the line "ЦЕПИ:"
    tcblp_Jack(panel, TCBLP_JACK, EVENT_COMMIT, nullptr, 0, 0);
    const int jp = CableJackPanel();
    ASSERT_GT(jp, 0);
    // A count of 1 gives a single contact without a range, or the bare connector name when no
    // first contact is set. Several contacts without a first one, or an empty connector name, give
    // no line, and the create button is then dimmed.
    struct {
        const char *name, *first;
        int count;
        const char* line;
    } cases[] = {{"X1", "1", 8, "X1:1-8;"}, {"X1", "", 1, "X1;"}, {"X1", "A", 1, "X1:A;"},
                 {"X1", "", 8, ""},        {"", "1", 8, ""},       {"XS2", "A1", 3, "XS2:A1-3;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetCtrlVal(jp, JACKP_X1, c.name);
        SetCtrlVal(jp, JACKP_X1_C1, c.first);
        SetCtrlVal(jp, JACKP_COUNT, c.count);
        // The change callback is called by hand after the three values are set, and it builds the
        // line from them.
        jackpChange(jp, JACKP_X1, EVENT_VAL_CHANGED, nullptr, 0, 0);
        char text[256] = "";
        GetCtrlVal(jp, JACKP_TEXT, text);
        EXPECT_STREQ(text, c.line);
        int dimmed = 0;
        GetCtrlAttribute(jp, JACKP_CREATE, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, c.line[0] ? 0 : 1);
    }
    SetCtrlVal(jp, JACKP_X1, "X1");
    SetCtrlVal(jp, JACKP_X1_C1, "1");
    SetCtrlVal(jp, JACKP_COUNT, 8);
    jackpChange(jp, JACKP_X1, EVENT_VAL_CHANGED, nullptr, 0, 0);
    ASSERT_EQ(UiTestSavePanelImage(jp, Png("translcablesok-jackp.png").c_str()), 0);
    jackpCreate(jp, JACKP_CREATE, EVENT_COMMIT, nullptr, 0, 0);
    int len = 0;
    GetCtrlAttribute(panel, TCBLP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &len);
    // One more character is reserved for the terminating zero, and the string is cut back to its
    // real length after the read.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    GetCtrlVal(panel, TCBLP_TEXTBOX, text.data());
    text.resize(std::strlen(text.c_str()));
    EXPECT_EQ(U(text), U("РАЗЪЕМЫ:\nX1:1-8;\nЦЕПИ:\n"));
    int caret = 0;
    GetCtrlAttribute(panel, TCBLP_TEXTBOX, ATTR_TEXT_SELECTION_START, &caret);
    // The inserted "X1:1-8;" and its line break are 8 characters, so the caret moves on by 8 and
    // stays at the same letter of its line.
    EXPECT_EQ(caret, 10 + 8);
    // The value is preset to something other than null, so a null read back can only come from the
    // panel. Creating the line has to detach the picker from the editor.
    void* data = reinterpret_cast<void*>(1);
    GetPanelAttribute(jp, ATTR_CALLBACK_DATA, &data);
    EXPECT_EQ(data, nullptr);
}

// The picker offers the library's types whose contact list reads, and a
// list that opens with a comment line gives a line the cable text takes.
TEST_F(CableTest, ThePickerOffersOnlyReadableTypesAndSkipsAFirstCommentLine) {
    JacksLibraryAside aside;
    JacksLibrary.entries = nullptr;
    JacksLibrary.count = 0;
    JacksLibrary.kind = LIBRARY_JACKS;
    const std::string file = Keep("jacks.ini",
                                  "[COMMON]\r\nDBTYPE = JACKS\r\n[DB0]\r\nNAME = ПЛОХОЙ\r\nTEXT = 1-/\r\n"
                                  "[DB1]\r\nNAME = РС-4К\r\nTEXT0 = ; контакты по ТУ\r\nTEXT1 = A-D\r\n");
    LoadLibraryFile(&JacksLibrary, file.c_str());
    // Both types are loaded, the unreadable "1-/" among them, so it is the picker that leaves it
    // out and not the loader.
    ASSERT_EQ(JacksLibrary.count, 2);
    ++JacksLibrary.changeCounter;
    const int jp = OpenPicker();
    ASSERT_GT(jp, 0);
    EXPECT_EQ(UiTestListLabels(jp, JACKP_DB_JACKS), (std::vector<std::string>{"РС-4К"}));
    SetCtrlVal(jp, JACKP_USE_DB_JACKS, 1);
    jackpUseDbJacks(jp, JACKP_USE_DB_JACKS, EVENT_VAL_CHANGED, nullptr, 0, 0);
    SetCtrlVal(jp, JACKP_X1, "X5");
    jackpChange(jp, JACKP_DB_JACKS, EVENT_VAL_CHANGED, nullptr, 0, 0);
    const std::string line = UiTestCtrlValText(jp, JACKP_TEXT);
    EXPECT_EQ(line, "X5:A-D;");
    jackpClose(jp, JACKP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
    // The line from the picker is placed in a complete cable text and translated, which proves
    // that its form is accepted. The four contacts fit into the ten pins of X1.
    const std::string text = "КАБЕЛЬ \"K\" {РАЗЪЕМЫ:\n" + line + "\nЦЕПИ:\nX5:A/B;\n}\nСОЕДИНЕНИЯ\n\"K\" X5 = X1;\n";
    EXPECT_EQ(Translate(text), 0) << U(msg_);
    // The entries loaded here are freed before the guard's destructor puts the old pointer back;
    // afterwards nothing would refer to them.
    FreeLibraryEntries(&JacksLibrary);
}

TEST_F(CableTest, ThePickerTakesAConnectorTypeOfTheLibrary) {
    // Two types in a library of the test's own, the real one put aside.
    JacksLibraryAside aside;
    JackTypeEntry* types[2] = {NewJackTypeEntry("А-Г"), NewJackTypeEntry("7")};
    std::snprintf(types[0]->name, sizeof types[0]->name, "%s", "ОНЦ-4");
    types[0]->contactCount = 4;
    std::snprintf(types[1]->name, sizeof types[1]->name, "%s", "ОДИН");
    types[1]->contactCount = 1;
    // The library now points at an array on this function's stack, so the pointer must be taken
    // out again before the function returns.
    JacksLibrary.entries = reinterpret_cast<LibraryEntry**>(types);
    JacksLibrary.count = 2;
    ++JacksLibrary.changeCounter;
    const int jp = OpenPicker();
    ASSERT_GT(jp, 0);
    int dimmed = 1, items = 0;
    GetCtrlAttribute(jp, JACKP_USE_DB_JACKS, ATTR_DIMMED, &dimmed);
    GetNumListItems(jp, JACKP_DB_JACKS, &items);
    EXPECT_EQ(dimmed, 0);
    EXPECT_EQ(items, 2);
    SetCtrlVal(jp, JACKP_USE_DB_JACKS, 1);
    jackpUseDbJacks(jp, JACKP_USE_DB_JACKS, EVENT_VAL_CHANGED, nullptr, 0, 0);
    int visible = 1;
    GetCtrlAttribute(jp, JACKP_X1_C1, ATTR_VISIBLE, &visible);
    // With a library type chosen the contacts come from the type's own list, so the field for the
    // first contact is hidden.
    EXPECT_EQ(visible, 0);
    SetCtrlVal(jp, JACKP_X1, "X5");
    for (int index : {0, 1}) {
        SetCtrlIndex(jp, JACKP_DB_JACKS, index);
        jackpChange(jp, JACKP_DB_JACKS, EVENT_VAL_CHANGED, nullptr, 0, 0);
        char text[256] = "";
        GetCtrlVal(jp, JACKP_TEXT, text);
        // The type's contact list is put behind the connector name unchanged, be it a range or a
        // single contact.
        EXPECT_EQ(U(text), U(index == 0 ? "X5:А-Г;" : "X5:7;"));
    }
    jackpClose(jp, JACKP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
    // An empty library dims the choice at the next opening.
    JacksLibrary.count = 0;
    ++JacksLibrary.changeCounter;
    tcblp_Jack(editor_, TCBLP_JACK, EVENT_COMMIT, nullptr, 0, 0);
    int on = 1;
    GetCtrlAttribute(jp, JACKP_USE_DB_JACKS, ATTR_DIMMED, &dimmed);
    GetCtrlVal(jp, JACKP_USE_DB_JACKS, &on);
    EXPECT_EQ(dimmed, 1);
    // Dimming alone is not enough: the switch must also go off, or the picker would stay in
    // library mode with no type to choose.
    EXPECT_EQ(on, 0);
    jackpClose(jp, JACKP_CLOSE, EVENT_COMMIT, nullptr, 0, 0);
    // The library lets go of the array before the entries are freed one by one, so it is not left
    // pointing at freed types.
    JacksLibrary.entries = nullptr;
    for (JackTypeEntry* e : types) FreeJackTypeEntry(e);
}

}  // namespace
