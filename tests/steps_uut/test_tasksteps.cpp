// The UUT description steps made from a task file's sections: the chain
// list with its option numbers, duplicates and clashes (and that each text
// written translates into the chains it names), the connection lines and
// the chain-option choice.
#include <cstring>
#include <string>
#include <vector>

#include "libraries/Libraries.h"
#include "platform/ui/ui_test.h"
#include "qelxml/qelxml.h"
#include "uut_test_util.h"

namespace {

// Builds task-file sections in memory, passes them to the functions that make description steps,
// and compares the text each step saves with the text expected. A fixture owns the records and
// strings of a section, and the test class holds the steps for release at teardown while a popup
// script collects the warnings. Chain and connection texts are then given to the real translators,
// so a text that looks right but does not translate still fails. The contact names must be in the
// point table before a chain text is translated.
struct Chain {
    const char* label;
    const char* contacts;
    uint32_t mask;
};

// A section of the records given, built as the reader leaves it.
class TaskSectionFixture {
public:
    // The string vector gets its full size here and is not resized later. The records point into
    // these strings, and a reallocation would leave those pointers dangling.
    TaskSectionFixture(int type, const std::vector<Chain>& chains) : texts_(chains.size()) {
        records_.resize(chains.size());
        for (size_t i = 0; i < chains.size(); ++i) {
            TaskRecord& r = records_[i];
            r = TaskRecord{};
            r.kind = 2;
            r.section = &section_;
            r.recordKind = type;
            std::snprintf(r.name, sizeof r.name, "%s", chains[i].label);
            texts_[i] = chains[i].contacts;
            r.text = texts_[i].data();
            r.aux.optionMask = chains[i].mask;
        }
        section_.kind = 1;
        section_.type = type;
        section_.count = static_cast<int32_t>(records_.size());
        section_.records = records_.data();
    }
    // The section, its records and their texts live inside the fixture, so the pointer must not be
    // used after the fixture is gone.
    const TaskSection* get() const { return &section_; }

private:
    TaskSection section_{};
    std::vector<TaskRecord> records_;
    std::vector<std::string> texts_;
};

class TaskStepsTest : public UutProgramTest {
protected:
    void SetUp() override {
        UutProgramTest::SetUp();
        popups_ = std::make_unique<UiPopupScript>();
    }
    void TearDown() override {
        popups_.reset();
        // The kept steps are freed through the free function of their own type, before the base
        // teardown releases the program and the unit.
        for (StepRecord* s : made_) FindStepType(s->typeKey)->free(s);
        UutProgramTest::TearDown();
    }
    // A null step is passed through for the caller to check but is not stored, because teardown
    // reads the type key of each stored step.
    StepRecord* Keep(StepRecord* s) {
        if (s) made_.push_back(s);
        return s;
    }
    // The step's text as its program file keeps it.
    static std::string Saved(StepRecord* s, const char* attribute = nullptr) {
        XmlElemHandle root = 0;
        XmlDocHandle doc = xmldoc_Create("VIR6483", "Windows-1251", &root);
        XmlElemHandle params = xmlelem_AddElem(doc, root, "params");
        FindStepType(s->typeKey)->save(s, params);
        const char* t = attribute ? xmlelem_FindAttr(params, attribute) : xmlelem_GetText(params);
        // The text is copied before the document is closed, as the pointer comes from that
        // document. A missing attribute and an empty one both read as "".
        std::string text = t ? t : "";
        xmldoc_Close(doc);
        return text;
    }
    std::string ChainText(const std::vector<Chain>& chains) {
        TaskSectionFixture f(TASK_CHAINS, chains);
        StepRecord* s = Keep(TranslateCha_NewFromTask(f.get(), 0));
        EXPECT_NE(s, nullptr);
        return s ? Saved(s) : "";
    }
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        for (const UiPopupRequest& r : popups_->Shown()) out.push_back(U(r.text));
        return out;
    }
    // "number name (mask): points" of every chain of the model.
    std::string Chains() const {
        std::string out;
        for (int i = 0; i < d6483->chainCount; ++i) {
            const ChainRecord& c = d6483->chains[i];
            // The mask is printed in decimal, so 0x5 shows as 5 and 0x20000001 as 536870913.
            out += std::to_string(c.number) + " " + c.name + " (" + std::to_string(c.optionMask) + "):";
            for (const std::string& p : ChainPoints(i)) out += " " + p;
            out += "\n";
        }
        return out;
    }
    std::unique_ptr<UiPopupScript> popups_;
    std::vector<StepRecord*> made_;
};

std::string Warning(const char* what) {
    return std::string("ВНИМАНИЕ!\n\nВ описании цепей (раздел Ulvena 'СОЕДИНЕНИЯ')\nвстречаются цепи с одинаковыми ") +
           what + ",\nнапример '%1' и '%2'\nпоэтому все обозначения цепей будут присвоены именам,\n"
                  "а номера будут присвоены автоматически!\n";
}
std::string WarningFor(const char* what, const char* a, const char* b) {
    std::string w = Warning(what);
    w.replace(w.find("%1"), 2, a);
    w.replace(w.find("%2"), 2, b);
    // The result is converted to UTF-8 because Shown() converts the popup texts in the same way.
    return U(w);
}

// Numbers, names, masks, dropped copies and clashes; every text written
// translates into the chains it says.
TEST_F(TaskStepsTest, ChainListsFromTaskSections) {
    // Cha does not rebuild the point table, so the names set here serve all the cases below.
    NamedStation();
    struct Case {
        const char* what;
        std::vector<Chain> chains;
        const char* text;
        std::vector<std::string> shown;  // the warning, when any
        const char* model;
    };
    // Bit k of a mask is written as option k+1: 0x5 gives (1,3) and 0x20000001 gives (1,30). In
    // the fourth case "07" and "7" have the same number and points, so one chain is left of the
    // two.
    const Case cases[] = {
        {"numbers, then a name numbered after the highest",
         {{"1", "X1:1, X1:2", 0}, {"2", "X1:3", 0x5}, {"ЖГУТ-А", "X2:1-3", 0x20000001u}},
         "№1  = X1:1, X1:2;\n№2  (1,3) = X1:3;\n№3 \"ЖГУТ-А\"  (1,30) = X2:1-3;\n",
         {},
         nullptr},
        {"a copy of a numbered chain is dropped, a copy of a named one too",
         {{"5", "X1:1, X1:2", 0}, {"5", "X1:1, X1:2", 0}, {"К", "X1:4", 0}, {"К", "X1:4", 0}},
         "№5  = X1:1, X1:2;\n№6 \"К\"  = X1:4;\n",
         {},
         "5  (0): X1:1 X1:2\n6 К (0): X1:4\n"},
        {"two numbers alike with other points: every chain numbered anew",
         {{"5", "X1:1", 0}, {"7", "X1:2", 0}, {"5", "X1:3", 0x2}},
         "№1 \"5\"  = X1:1;\n№2 \"7\"  = X1:2;\n№3 \"5\"  (2) = X1:3;\n",
         {WarningFor("номерами", "5", "5")},
         "1 5 (0): X1:1\n2 7 (0): X1:2\n3 5 (2): X1:3\n"},
        {"two names alike with other points; a number equal to another in digits",
         {{"А", "X1:1", 0}, {"А", "X1:2", 0}, {"07", "X1:3", 0}, {"7", "X1:3", 0}},
         "№1 \"А\"  = X1:1;\n№2 \"А\"  = X1:2;\n№3 \"7\"  = X1:3;\n",
         {WarningFor("именами", "А", "А")},
         nullptr},
        {"an empty contact list gives no chain",
         {{"1", "X1:1", 0}, {"2", "", 0}},
         "№1  = X1:1;\n",
         {},
         "1  (0): X1:1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old script is destroyed before its successor is made. A plain assignment would
        // construct the new one first and run the old destructor after it.
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
        const std::string text = ChainText(c.chains);
        EXPECT_EQ(U(text), U(c.text));
        EXPECT_EQ(Shown(), c.shown);
        ASSERT_GE(Cha(text), 0) << U(err_) << "\n" << U(text);
        // A null model skips this comparison; the first case has its model checked after the loop.
        if (c.model) EXPECT_EQ(U(Chains()), U(c.model));
    }
    // The first case through the model: numbers, the name and the groups.
    const std::string first = ChainText(cases[0].chains);
    ASSERT_GE(Cha(first), 0) << U(err_);
    EXPECT_EQ(U(Chains()),
              U("1  (0): X1:1 X1:2\n2  (5): X1:3\n3 ЖГУТ-А (536870913): X2:1 X2:2 X2:3\n"));
}

// The connection lines joined line by line, names with case kept; the
// option choice of a statement's bit, or of all chains.
TEST_F(TaskStepsTest, ConnectionsAndChainOptionsOfATask) {
    // The record labels do not reach the saved text: just the contact strings are joined, one to a
    // line, the comment line included.
    TaskSectionFixture mating(TASK_MATING, {{"СТЫК", "; ФАЙЛ СТЫКОВКИ=: a.stk", 0}, {"X1", "X1:1-4= 1X1:1-4;", 0}});
    StepRecord* con = Keep(TranslateInstrCon_NewFromTask(mating.get(), 0));
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(U(Saved(con)), U("; ФАЙЛ СТЫКОВКИ=: a.stk\nX1:1-4= 1X1:1-4;\n"));
    EXPECT_EQ(Saved(con, "csens"), "1");
    EXPECT_EQ(Conn(Saved(con), 1), 4) << U(err_);

    TaskTestStatement st{};
    // Bits 4 and 29 select options 5 and 30, one above the bit's index; a zero bit means all
    // chains, written as "*".
    for (uint32_t bit : {1u << 4, 0u, 1u << 29}) {
        st.optionBit = bit;
        StepRecord* s = Keep(ChainOpts_NewFromTask(nullptr, &st, 0));
        ASSERT_NE(s, nullptr);
        const std::string want = bit == 0 ? "*;\n" : bit == 16 ? "5;\n" : "30;\n";
        // The attribute and the element text are joined, so the choice must stand in exactly one
        // of them with the other empty.
        EXPECT_EQ(Saved(s, "opts") + Saved(s), want) << bit;
        EXPECT_EQ(Saved(s, "optnum"), "1");
        EXPECT_EQ(Saved(s, "elems"), "");
    }
}

}  // namespace
