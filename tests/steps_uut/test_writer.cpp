// The connection text the system writes for imported chain tables reads
// back through the connection translator.
#include "uut_test_util.h"

namespace {

// Checks the writer of connection text against the translator that reads it: a small connector
// table is written out, translated on a station of 260 channels, and the resulting point names are
// looked up. A second test gives the writer a table too large for its limit and expects a refusal
// that leaves the memory beyond the limit alone.
class WriterTest : public HwTest {};

ChainTableJack Jack(const char* name, const char* type, int pins, int shields, int casePin, int groupPos,
                    const char* pinList = nullptr) {
    ChainTableJack j = {};
    std::snprintf(j.name, sizeof j.name, "%s", name);
    std::snprintf(j.typeText, sizeof j.typeText, "%s", type);
    j.pins = pins;
    // Only the pointer to the pin list is stored, so the string must outlive the table; the
    // literals used here do.
    j.pinList = pinList;
    j.shields = shields;
    j.casePin = casePin;
    j.groupPos = groupPos;
    return j;
}

TEST_F(WriterTest, EveryWrittenTextReadsBack) {
    std::string cfg = "[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = VQ6483VXI\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
                      "P1NCHANS = 260\n";
    // Ten connectors of 26 contacts make up the 260 channels declared above.
    for (int k = 1; k <= 10; ++k) cfg += "P1C" + std::to_string(k) + " = K" + std::to_string(k) + ":1-26\n";
    CfgFile file(cfg);
    ASSERT_EQ(Load(file.path()), 0);
    ChainTableJack jacks[] = {
        Jack("X1", "Дш", 3, 0, 0, 0),
        Jack("X5", "Дш", 1, 1, 1, 0),  // one pin with a shield and the case pin
        Jack("X6", "Дш", 1, 0, 0, 0),  // one pin alone: its name
        Jack("X7", "Нр", 60, 0, 0, 0),
        Jack("X8", "РС", 4, 2, 0, 0, "А-Г"),  // a type that gets the case pin
        Jack("G1", "Дш", 2, 0, 0, 1),
        Jack("G2", "Дш", 1, 0, 0, 3),
    };
    char text[CHAIN_TABLE_CONN_TEXT_SIZE];
    char err[256] = "";
    ASSERT_GT(WriteChainTableConnText(jacks, 7, text, sizeof text, err), 0) << U(err);
    const std::string t = text;
    // X5 has a pin, a shield and the case pin, hence three contacts on K2. X7 needs 60 contacts
    // and spreads over 26 + 26 + 8.
    EXPECT_NE(t.find("X5:1/Э1/КОР      = K2:1-3;\n"), std::string::npos) << U(t);
    EXPECT_NE(t.find("= K4:1-26, K5:1-26, K6:1-8;"), std::string::npos) << U(t);
    BuildContactTable(1);
    int offset = 0;
    // The terms are X1, X5, X6, X7, X8 and the two G rows. X8 counts 7: four pins, two shields and
    // the case pin its type brings.
    ASSERT_EQ(TranslateInstrConn(text, 1, &offset, err), 3 + 3 + 1 + 60 + 7 + 3) << U(err) << " at " << offset
                                                                               << "\n" << U(t);
    for (const char* name : {"X5:1", "X5:Э1", "X5:КОР", "X6", "X7:60", "X8:Г", "X8:Э2", "X8:КОР", "G1:2", "G2"})
        EXPECT_GE(FindContactIndexSorted(name), 0) << U(name);
}

TEST_F(WriterTest, ATextBeyond64KIsRefused) {
    std::vector<ChainTableJack> many;
    for (int i = 0; i < 3000; ++i) many.push_back(Jack(("LONGNAME_OF_CONNECTOR_" + std::to_string(i)).c_str(), "Д", 2, 0, 0, 0));
    // The buffer is larger than the limit and filled with 'x', so the check of the byte at the
    // limit shows that the constant, not the size passed, bounds the writing.
    std::vector<char> text(CHAIN_TABLE_CONN_TEXT_SIZE + 4096, 'x');
    char err[256] = "";
    EXPECT_EQ(WriteChainTableConnText(many.data(), static_cast<int>(many.size()), text.data(),
                                      static_cast<int>(text.size()), err),
              -1);
    EXPECT_EQ(U(err), U("Описание соединений не помещается в 64 Кбайт: импорт отменен"));
    EXPECT_EQ(text[CHAIN_TABLE_CONN_TEXT_SIZE], 'x');
}

}  // namespace
