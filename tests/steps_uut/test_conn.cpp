// The connection description language: statements into UUT points, its
// error texts and offsets, names under both case settings.
#include "uut_test_util.h"

namespace {

struct ConnCase {
    const char* text;
    int assignments;
    // Point name -> channel name of slot 0, in the order given.
    std::vector<std::pair<const char*, const char*>> points;
};

TEST_F(UutTest, ConnectionStatementsNameThePoints) {
    const ConnCase cases[] = {
        {"X1:1-4 = 1X1:1-4;", 4, {{"X1:1", "1X1:1"}, {"X1:4", "1X1:4"}}},
        {"КОРПУС = 1X1:5;", 1, {{"КОРПУС", "1X1:5"}}},
        {"X2:1-4/7/10-13, X3:7 = 1X1:1-10;", 10,
         {{"X2:1", "1X1:1"}, {"X2:4", "1X1:4"}, {"X2:7", "1X1:5"}, {"X2:10", "1X1:6"}, {"X2:13", "1X1:9"},
          {"X3:7", "1X1:10"}}},
        {"X1:10-8 = 1X1:1-3;", 3, {{"X1:10", "1X1:1"}, {"X1:9", "1X1:2"}, {"X1:8", "1X1:3"}}},
        {"X1:А1-4 = 1X1:1-4;", 4, {{"X1:А1", "1X1:1"}, {"X1:А4", "1X1:4"}}},
        {"X1:А-Г = 1X1:1-4;", 4, {{"X1:А", "1X1:1"}, {"X1:Б", "1X1:2"}, {"X1:В", "1X1:3"}, {"X1:Г", "1X1:4"}}},
        {"X1:1 4 = 1X1:1-4;", 4, {{"X1:1", "1X1:1"}, {"X1:4", "1X1:4"}}},
        {"X1:01 = 1X1:01;", 1, {{"X1:1", "1X1:1"}}},
        {"X1-2.A:1 = 1X2:1;", 1, {{"X1-2.A:1", "1X2:1"}}},
        {"X1:1,\n;a comment inside the statement\nX1:2\n = 1X1:1-2;", 2, {{"X1:1", "1X1:1"}, {"X1:2", "1X1:2"}}},
        {"КОРПУС = K1", 1, {{"КОРПУС", "K1"}}},
        {"; only a comment\n", 0, {}},
        {"", 0, {}},
    };
    for (const ConnCase& c : cases) {
        SCOPED_TRACE(U(c.text));
        ASSERT_EQ(Conn(c.text), c.assignments) << U(err_);
        for (const auto& [point, channel] : c.points) {
            const int i = Point(point);
            ASSERT_GE(i, 0) << U(point);
            const ContactRecord& k = ContactTable[i];
            EXPECT_STREQ(k.instr[0]->chans[k.chan[0]].cfgName, channel);
            EXPECT_STREQ(k.instr[0]->chans[k.chan[0]].uutName, point);
        }
    }
}

TEST_F(UutTest, AddedChannelsAndOtherStatements) {
    ASSERT_EQ(Conn("X1:1-2 = 1X1:1-2;\nX1:1/2 += 2X1:1/2;\nX1:1 += 1X1:1;\n"
                   "линия 1 = PLUS;\nЛИНИЯ 0x2=MINUS;\nлиния (1+2) = TRIG;\n"
                   "ПОДСВЕТКА разъемов ::\nX1 = LED:1;\n"),
              5)
        << U(err_);
    const ContactRecord& k = ContactTable[Point("X1:1")];
    EXPECT_STREQ(k.instr[0]->name, "MAIN");
    ASSERT_NE(k.instr[1], nullptr);
    EXPECT_STREQ(k.instr[1]->chans[k.chan[1]].cfgName, "2X1:1");
    EXPECT_EQ(k.instr[2], nullptr);  // the same channel again changes nothing
    // A channel added to another point can't be named again until the names are restored.
    EXPECT_EQ(TranslateInstrConn("X3:1 = 2X1:1;", 1, &offset_, err_), -1);
    EXPECT_STREQ(CmdLineNames[0], "PLUS");
    EXPECT_STREQ(CmdLineNames[1], "MINUS");
    EXPECT_STREQ(CmdLineNames[2], "TRIG");
    ASSERT_GT(JackCount, 0);
    bool found = false;
    for (int j = 0; j < JackCount; ++j)
        if (std::strcmp(JackTable[j].name, "X1") == 0) found = std::strcmp(JackTable[j].highlight, "LED:1") == 0;
    EXPECT_TRUE(found);
    // A single-contact point is a connector of its own, ground names first.
    ASSERT_EQ(Conn("X1:1 = 1X1:1;\nGND = 1X1:2;\nКОРПУС = 1X1:3;\n"), 3);
    EXPECT_STREQ(JackTable[0].name, "GND");  // between ground names the name order decides
    EXPECT_STREQ(JackTable[1].name, "КОРПУС");
    EXPECT_EQ(JackTable[1].flags & JACK_SINGLE, JACK_SINGLE);
    EXPECT_STREQ(NamedContacts[NamedContactCount - 1]->name, "X1:1");
}

struct ConnError {
    const char* text;
    const char* message;
    const char* after;  // the offset is just past this text's first occurrence
};

TEST_F(UutTest, ConnectionErrorsAndOffsets) {
    const ConnError cases[] = {
        {"X1:1-4 = 1X1:1-3;", "Не совпадает количество контактов ОК (4) и инструментов (3)", ";"},
        {"X1:1-3 = 1X1:1-4;", "Не совпадает количество контактов ОК (3) и инструментов (4)", "1-4"},
        {"КОРПУС += 1X1:1;", "Ошибка синтаксиса", "+"},
        {"X1:КОР += 1X1:1;", "Ошибка синтаксиса", "+"},
        {"X1:А1-А4 = 1X1:1-4;", "Ошибка синтаксиса", "А4"},
        {"линия 33 = A;", "Ошибка синтаксиса", "33"},
        {"линия 1 = 1A;", "Ошибка синтаксиса", "1A"},
        {"линия 1 = A", "Ошибка синтаксиса", "A"},
        {"X1:1-2 = 1X1:1-2", "Ошибка синтаксиса", "1-2 = 1X1:1-2"},
        {"X1:1 = 9X9:1;", "Контакт \"9X9:1\" не определен ни в одном из инструментов", "9X9:1"},
        {"X1:1 = 1X1:1;\nX1:1 = 1X1:2;", "Повторное определение контакта OК \"X1:1\"", "1X1:2"},
        {"X1:1 = 1X1:1;\nX2:1 = 1X1:1;", "Канал \"1X1:1\" инструмента MAIN уже распределен контакту \"X1:1\" ОК",
         "X2:1 = 1X1:1"},
        {"X1:1-2 = 1X1:1-2;\nX1:1 += 1X1:3;", "Контакт OК \"X1:1\": нельзя назначить два канала одного инструмента",
         "1X1:3"},
        {"X1:1234567890123456789012345678901 = 1X1:1;", "Слишком велика длина имени",
         "1234567890123456789012345678901"},
        {"X1234567890123456789012345678:10 = 1X1:1;", "Слишком велика длина имени", ":10"},
        {"X1:1-60 = 1X1:1-32;", "Количество контактов ОК превышает максимально возможное (52)", "1-60"},
        {"X1:1 = 1X1:1;\nПОДСВЕТКА РАЗЪЕМОВ\nX9 = L;", "Разъем X9 не определен", "L;"},
        {"ПОДСВЕТКА РАЗЪЕМОВ", "Ошибка синтаксиса", "РАЗЪЕМОВ"},
        {"X1:1 = 1X1:1;\nПОДСВЕТКА РАЗЪЕМОВ\nX1 = L:1 x;", "Ошибка синтаксиса", "L:1 "},
        {"X1:1 = 1X1:1 . 2;", "Ошибка синтаксиса", "."},
    };
    for (const ConnError& c : cases) {
        SCOPED_TRACE(U(c.text));
        EXPECT_EQ(Conn(c.text), -1);
        EXPECT_EQ(U(err_), U(c.message));
        const std::string t = c.text;
        const size_t at = t.find(c.after);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(offset_, static_cast<int>(at + std::strlen(c.after)));
    }
}

// Names that differ only by letter case or by Cyrillic/Latin look-alikes
// (the Latin X and the Cyrillic Х) under both settings.
TEST_F(UutTest, LookAlikeNamesUnderBothCaseSettings) {
    // Case ignored: x1:1 and Х1:1 (Cyrillic) are the point X1:1 again.
    EXPECT_EQ(Conn("X1:1 = 1X1:1;\nx1:1 = 1X1:2;"), -1);
    EXPECT_EQ(U(err_), U("Повторное определение контакта OК \"x1:1\""));
    EXPECT_EQ(Conn("X1:1 = 1X1:1;\nХ1:1 = 1X1:2;"), -1);
    // Case kept: x1:1 is another point, the Cyrillic Х1:1 still the same one.
    EXPECT_EQ(Conn("X1:1 = 1X1:1;\nx1:1 = 1X1:2;", 1), 2) << U(err_);
    EXPECT_NE(Point("x1:1"), Point("X1:1"));
    EXPECT_EQ(Conn("X1:1 = 1X1:1;\nХ1:1 = 1X1:2;", 1), -1);
    // Channel names follow CHANS_CSENS: 1x1:1 finds 1X1:1 unless it is set.
    EXPECT_EQ(Conn("X1:1 = 1x1:1;"), 1);
    ChanNamesCaseSensitive = 1;
    EXPECT_EQ(Conn("X1:1 = 1x1:1;"), -1);
    ChanNamesCaseSensitive = 0;
    // The chain list finds points the same way.
    ASSERT_EQ(Conn("X1:1-2 = 1X1:1-2;"), 2);
    EXPECT_EQ(Cha("№1 = х1:1, Х1:2;"), 1) << U(err_);
    ASSERT_EQ(Conn("X1:1-2 = 1X1:1-2;", 1), 2);
    EXPECT_EQ(Cha("№1 = Х1:1;"), 1) << U(err_);
    EXPECT_EQ(Cha("№1 = x1:1;"), -1);
    EXPECT_EQ(U(err_), U("Контакт ОК \"x1:1\" не определен"));
}

// A message statement asks the operator; "Прервать" ends the translation
// with what was assigned and raises the stop request. The message is shown
// as it stands, never as a format.
TEST_F(UutTest, MessageStatements) {
    const char* text = "X1:1 = 1X1:1;\nсообщение Подключите жгут 100%s\nX1:2 = 1X1:2;\n";
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        StopRequested = 0;
        UiPopupScript script;
        script.Answer(answer);
        BuildContactTable(1);
        EXPECT_EQ(TranslateInstrConn(text, 0, &offset_, err_), answer == 1 ? 2 : 1) << U(err_);
        EXPECT_EQ(StopRequested.load(), answer == 1 ? 0 : 1);
        ASSERT_EQ(script.Shown().size(), 1u);
        EXPECT_EQ(U(script.Shown()[0].text), U("Подключите жгут 100%s"));
        EXPECT_EQ(U(script.Shown()[0].title), "QRX-6483");
    }
    StopRequested = 0;
    UiPopupScript none;
    EXPECT_EQ(Conn(text), 2);  // quiet: no popup
    EXPECT_TRUE(none.Shown().empty());
}

TEST_F(UutTest, InstrumentConnectorList) {
    ASSERT_EQ(BuildInstrJacksList(0), 0);
    ASSERT_EQ(InstrJackCount, 5);
    EXPECT_STREQ(InstrJackList[0]->name, "1X1");
    EXPECT_EQ(InstrJackList[0]->pinCount, 32);
    EXPECT_STREQ(InstrJackList[0]->pins[1], "2");
    EXPECT_STREQ(InstrJackList[3]->name, "2X1");
    EXPECT_STREQ(InstrJackList[4]->name, "K1");
    EXPECT_EQ(InstrJackList[4]->pinCount, 1);
    EXPECT_STREQ(InstrJackList[4]->pins[0], "");
    FreeInstrJacksList();
    EXPECT_EQ(InstrJackCount, 0);
}

}  // namespace
