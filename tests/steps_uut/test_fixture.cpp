// The fixture value sections without hardware: the split at the keyword,
// both value parsers with their messages and error positions, the checks
// of the calibration part, and the values files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "script/Script.h"
#include "uut_test_util.h"
#include "test_paths.h"

namespace {

// Each test gets the same connection table, in which Y:1 is a known point that the parsers report
// as not connected to the commutator. The capacitance table hangs off the global d6483 and
// outlives a translation, so teardown has to free it, along with the files a test has written.
class FixtureTest : public UutTest {
protected:
    void SetUp() override {
        UutTest::SetUp();
        // The expected 49 is the number of names in the table: 32 of X1, 8 of X2, 8 of X3 and Y:1.
        ASSERT_EQ(Conn("X1:1-32 = 1X1:1-32;\nX2:1-8 = 1X2:1-8;\nX3:1-8 = 1X3:1-8;\nY:1 = 2X1:1;\n"), 49) << U(err_);
        StopRequested = 0;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the device record may
        // not exist yet.
        if (d6483) {
            // The table is released before the base class teardown, and pointer and count are
            // reset together so that they keep describing the same empty table.
            MemFree(d6483->fixtureCaps);
            d6483->fixtureCaps = nullptr;
            d6483->fixtureCapCount = 0;
        }
        for (const std::string& f : files_) DeleteFile(f.c_str());
        UutTest::TearDown();
    }
    // Gives the first channel number of a named point, the index used by the value arrays and
    // stored in the capacitance entries. The name must be in the table loaded by SetUp, because
    // the result of Point is used as an index unchecked.
    int Ch(const char* name) { return ContactTable[Point(name)].chan[0]; }
    // Writes the bytes exactly as given, so the caller decides encoding and line ends, and notes
    // the path for deletion in TearDown. The check is EXPECT rather than ASSERT because a fatal
    // assertion needs a function returning void.
    std::string File(const std::string& name, const std::string& bytes) {
        MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
        std::string path = Cp1251Path(QRX_PNG_DIR) + "/" + name;
        EXPECT_EQ(SysWriteWholeFile(path.c_str(), bytes.data(), bytes.size(), 0), 0);
        files_.push_back(path);
        return path;
    }
    std::vector<std::string> files_;
};

// The fragment in the last field must be chosen so that its first occurrence is the place of the
// error. In "X1:1 = 0.5; X1:2 = ;\n" the fragment ";\n" passes over the first semicolon, which a
// blank follows, and finds the last one.
struct Case {
    const char* text;
    const char* message;  // "" success
    const char* at;       // the error position is where this text first stands ("$" the end); NULL: 0
};

// Fills the placeholders as the failing cases need them: the first %s becomes the contact Y:1, the
// second the instrument name. The second search may start from the beginning again because the
// inserted name holds no %s. A message without placeholders comes back unchanged.
std::string Expected(const char* message) {
    std::string m = message;
    const size_t s = m.find("%s");
    if (s != std::string::npos) m.replace(s, 2, "Y:1");
    const size_t t = m.find("%s");
    if (t != std::string::npos) m.replace(t, 2, instr6483->name);
    return m;
}

// Default arguments do not apply through a function pointer, so the target is passed explicitly
// here, while direct calls elsewhere leave it out.
void Check(const std::vector<Case>& cases, int (*translate)(const char*, int, int*, char*, const FixtureTarget&)) {
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.text));
        char msg[256] = "";
        // The start value -1 is no expected position, so a translator that fails without setting
        // the position is caught even where 0 is expected.
        int pos = -1;
        const int rc = translate(c.text, 4, &pos, msg, FixtureTarget{});
        // For a text that must pass only the return code is compared; message and position are
        // left unchecked.
        if (!c.message[0]) {
            EXPECT_EQ(rc, 0) << U(msg);
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(U(msg), U(Expected(c.message)));
        // Positions are byte offsets from the start of the whole text. For "X1:1,
        // X1:2;\nX1:1-4;\n" and the fragment "X1:1-4" the expected value is 12: eleven characters
        // and the line feed. A fragment that does not occur would give 0, just like a null one.
        const char* at = !c.at ? nullptr : std::strcmp(c.at, "$") == 0 ? c.text + std::strlen(c.text) : std::strstr(c.text, c.at);
        EXPECT_EQ(pos, at ? static_cast<int>(at - c.text) : 0);
    }
}

constexpr char kSyntax[] = "Ошибка синтаксиса";

// A resistance value may end at the line end as well as at a semicolon, as "X1:2 = 0.3, 0.4"
// shows, but a contact list of the calibration part must end with a semicolon: without it the
// error stands at the line feed. A text without the keyword is all calibration part, and an empty
// text passes.
TEST_F(FixtureTest, ResistanceMessagesAndPositions) {
    const std::vector<Case> cases = {
        {"СОПРОТИВЛЕНИЯ\nX1:1 = 0.5;\nX1:2 = 0.3, 0.4\nX1:3=1m;", "", nullptr},
        {"X1:1, X1:2;\nX1:3, X1:4, X1:5;\nСОПРОТИВЛЕНИЯ\n", "", nullptr},
        {"; заглушки\n; ещё\nX1:1,X1:2;\n", "", nullptr},
        {"", "", nullptr},
        {"СОПРОТИВЛЕНИЯ\nX1:1-2 = 0.5;\n", "Должен быть определен только один контакт!", "X1:1-2"},
        {"СОПРОТИВЛЕНИЯ\nY:1 = 0.5;\n", "Контакт %s не подключен к коммутатору %s", "Y:1"},
        {"СОПРОТИВЛЕНИЯ\nX1:1 0.5;\n", kSyntax, "0.5"},
        {"СОПРОТИВЛЕНИЯ\nX1:1 = 0.5 0.4;\n", kSyntax, "0.4"},
        {"СОПРОТИВЛЕНИЯ\nX1:1 = 0.5,;\n", kSyntax, ";\n"},
        {"СОПРОТИВЛЕНИЯ =\nX1:1 = 0.5; X1:2 = ;\n", kSyntax, ";\n"},
        {"X1:1;\nСОПРОТИВЛЕНИЯ\n", "В описании обязано быть 3 или 2 контакта ОК!", "X1:1;"},
        {"X1:1, X1:2;\nX1:1-4;\n", "В описании обязано быть 3 или 2 контакта ОК!", "X1:1-4"},
        {"X1:1, X1:2\nX1:3, X1:4;\n", kSyntax, "\nX1:3"},
        {"X1:1, X1:2\t;\n", kSyntax, "\t"},
        {"X1:1, Y:1;\n", "Контакт %s не подключен к коммутатору %s", nullptr},
        {"Сообщение \"не закрыто\nX1:1, X1:2;", kSyntax, "$"},
        {"СОПРОТИВЛЕНИЯ = файл\n", kSyntax, "\n"},
        {"СОПРОТИВЛЕНИЯ файл \"имя\n", kSyntax, "$"},
    };
    Check(cases, TranslateExCal);
}

// Here a value line does need its semicolon: "= 1n" at the end of the text fails at the end
// position. A wrong number of contacts is reported at the start of the contact list, and so is a
// missing equals sign.
TEST_F(FixtureTest, CapacitanceMessagesAndPositions) {
    const std::vector<Case> cases = {
        {"X1:1, X1:2;\nX2:1,X2:2;\nЕМКОСТИ\nX1:1, X1:2 = 1n;\nX2:1 , X2:2=2.5p ;", "", nullptr},
        {"ЕМКОСТИ\nX1:1 = 1n;\n", "Должн быть определны два контакта!", "X1:1 ="},
        {"ЕМКОСТИ\nX1:1-3 = 1n;\n", "Должн быть определны два контакта!", "X1:1-3"},
        {"ЕМКОСТИ\nX1:1, Y:1 = 1n;\n", "Контакт %s не подключен к коммутатору %s", "X1:1, Y"},
        {"ЕМКОСТИ\nX1:1, X1:2 = 1n", kSyntax, "$"},
        {"ЕМКОСТИ\nX1:1, X1:2 1n;\n", "Должн быть определны два контакта!", "X1:1"},
        {"ЕМКОСТИ\nX1:1, X1:2 = ;\n", kSyntax, ";\n"},
        {"X1:1, X1:2, X1:3;\nЕМКОСТИ\n", "В описании обязано быть 2 контакта ОК!", "X1:1"},
        {"X1:1;\n", "В описании обязано быть 2 контакта ОК!", "X1:1"},
    };
    Check(cases, TranslateExCal_C);
}

// A name of 128 characters is no name; the resolver's own message for one
// that no point bears.
TEST_F(FixtureTest, LongAndUnknownNames) {
    char msg[256] = "";
    int pos = 0;
    const std::string longName = "СОПРОТИВЛЕНИЯ\n" + std::string(128, 'A') + " = 1;";
    EXPECT_EQ(TranslateExCal(longName.c_str(), 4, &pos, msg), -1);
    EXPECT_EQ(U(msg), U(kSyntax));
    // A lone short name gets the message about two contacts in the cases above; with 127
    // characters the capacitance section answers with the syntax error instead.
    const std::string pair = "ЕМКОСТИ\n" + std::string(127, 'A') + " = 1;";
    EXPECT_EQ(TranslateExCal_C(pair.c_str(), 4, &pos, msg), -1);
    EXPECT_EQ(U(msg), U(kSyntax));
    const char* unknown = "СОПРОТИВЛЕНИЯ\nZZ:9 = 1;";
    EXPECT_EQ(TranslateExCal(unknown, 4, &pos, msg), -1);
    // The wording belongs to the name resolver, so the test only asks that there is a message and
    // that it is not the one about a single contact.
    EXPECT_NE(U(msg), U("Должен быть определен только один контакт!"));
    EXPECT_FALSE(std::string(msg).empty());
    // Only a lower bound is checked: the position must lie past the keyword line, counted from the
    // start of the description.
    EXPECT_GE(pos, static_cast<int>(std::strlen("СОПРОТИВЛЕНИЯ\n")));
}

// The values in the arrays: one value for both channels, two for each; a
// later line wins; ";" at a line's start is a comment, indented it is not.
TEST_F(FixtureTest, ResistanceValuesAndTheSemicolonRules) {
    FixtureArrays a;
    // The arrays are indexed by channel and start at zero, so a contact whose line was skipped,
    // such as X1:3, can be told from one that was set.
    a.plus.assign(MaxPoints, 0.0);
    a.minus.assign(MaxPoints, 0.0);
    char msg[256] = "";
    int pos = 0;
    // This parser takes the bare values without the keyword. The sum for X1:6 is
    // 0.30000000000000004 in doubles, which the comparison accepts as 0.3 because it allows 4
    // units in the last place.
    const char* text = "X1:1 = 0.5;\nX1:2 = 0.3, 0.4\n;X1:3 = 9;\n ;X1:4 = 0.7;\nX1:5 = 1; X1:5 = 2;\nX1:6=(0.1+0.2);";
    ASSERT_EQ(ParseFixtureResistances(text, a, &pos, msg), 0) << U(msg);
    struct {
        const char* name;
        double plus, minus;
    } expect[] = {{"X1:1", 0.5, 0.5}, {"X1:2", 0.3, 0.4}, {"X1:3", 0, 0}, {"X1:4", 0.7, 0.7}, {"X1:5", 2, 2},
                  {"X1:6", 0.3, 0.3}};
    for (const auto& e : expect) {
        EXPECT_DOUBLE_EQ(a.plus[Ch(e.name)], e.plus) << e.name;
        EXPECT_DOUBLE_EQ(a.minus[Ch(e.name)], e.minus) << e.name;
    }
}

// The table in text order, both entries of a pair given twice kept; the
// lookup takes the first in either order. A failure changes nothing.
TEST_F(FixtureTest, CapacitanceTableAndPairGivenTwice) {
    char msg[256] = "";
    int pos = 0;
    // Values may start on the keyword's own line after the equals sign, and the last one ends with
    // the text, without a line feed.
    ASSERT_EQ(TranslateExCal_C("ЕМКОСТИ = X1:1,X1:2 = 1n;\nX1:2, X1:1 = 2n;\nX1:3,X1:4=3p;", 4, &pos, msg), 0)
        << U(msg);
    ASSERT_EQ(d6483->fixtureCapCount, 3);
    EXPECT_EQ(d6483->fixtureCaps[0].channel1, Ch("X1:1"));
    EXPECT_EQ(d6483->fixtureCaps[0].channel2, Ch("X1:2"));
    EXPECT_DOUBLE_EQ(d6483->fixtureCaps[1].farads, 2e-9);
    EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:2"), Ch("X1:1")), 1e-9);
    EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:1"), Ch("X1:2")), 1e-9);
    EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:4"), Ch("X1:3")), 3e-12);
    // Both contacts occur in the table, but not as a pair, so the lookup gives 0.
    EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:1"), Ch("X1:3")), 0.0);
    // A text without the keyword leaves the table empty.
    ASSERT_EQ(TranslateExCal_C("X1:1, X1:2;\n", 4, &pos, msg), 0);
    EXPECT_EQ(d6483->fixtureCapCount, 0);
    EXPECT_EQ(d6483->fixtureCaps, nullptr);
    ASSERT_EQ(TranslateExCal_C("ЕМКОСТИ\nX1:1,X1:2 = 1n;", 4, &pos, msg), 0);
    // The second line has one contact and fails. Afterwards the table is empty: neither the valid
    // first line nor the entry from the successful call before it remains.
    EXPECT_EQ(TranslateExCal_C("ЕМКОСТИ\nX1:1,X1:2 = 1n;\nX1:3 = 1n;", 4, &pos, msg), -1);
    EXPECT_EQ(d6483->fixtureCapCount, 0);
}

// The split: the keyword inside a message opens the section; the asked
// file's title by default or as given; a named file; the body offset.
TEST_F(FixtureTest, SplitAtTheKeyword) {
    // Result 0 means the values stand in the text itself, 1 that a file is named, 2 that the user
    // is to be asked for one. A file name runs to the line end and may hold blanks, and what
    // follows that line is ignored.
    struct {
        const char* text;
        int result;
        const char* calib;
        const char* values;
        const char* shared;  // the name or prompt, for 1 and 2
    } cases[] = {
        {"Сообщение Поставьте заглушки СОПРОТИВЛЕНИЯ\nX1:1 = 1;", 0, "Сообщение Поставьте заглушки", "X1:1 = 1;", ""},
        {"X1:1,X1:2;\n\nсопротивления =  \n\n  X1:1 = 1;", 0, "X1:1,X1:2;", "X1:1 = 1;", ""},
        {"СОПРОТИВЛЕНИЯ = файл запрос\nX1:1 = 1;", 2, "", "", "Выберите файл значений сопротивлений оснастки"},
        {"СОПРОТИВЛЕНИЯ файл запрос  Где значения?\n", 2, "", "", "Где значения?"},
        {"X1:1,X1:2;\nСОПРОТИВЛЕНИЯ = файл  d:/cal/a 1.excal\nмусор", 1, "X1:1,X1:2;", "", "d:/cal/a 1.excal"},
        {"X1:1,X1:2;  \n", 0, "X1:1,X1:2;", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.text));
        std::string calib, values;
        int body = -1, pos = 0;
        char msg[256] = "";
        EXPECT_EQ(SplitFixtureText(c.text, "СОПРОТИВЛЕНИЯ", "Выберите файл значений сопротивлений оснастки", &calib,
                                   &values, &body, &pos, msg),
                  c.result)
            << U(msg);
        EXPECT_EQ(U(calib), U(c.calib));
        EXPECT_EQ(U(values), U(c.values));
        // The offset points at the first value, past the blanks and empty lines after the keyword;
        // without values it is the length of the text.
        if (c.result == 0 && c.values[0]) EXPECT_EQ(body, static_cast<int>(std::strstr(c.text, c.values) - c.text));
        if (c.result == 0 && !c.values[0]) EXPECT_EQ(body, static_cast<int>(std::strlen(c.text)));
        // The name or prompt comes back in the shared buffer, and its percent signs are undoubled
        // before the comparison.
        if (c.result > 0) EXPECT_EQ(U(UndoublePercent(SharedTextBuffer)), U(c.shared));
    }
    // An inline value error counts from the description's start.
    const char* text = "X1:1, X1:2;\nСОПРОТИВЛЕНИЯ\nX1:1 = 1;\nX1:2 = x;\n";
    char msg[256] = "";
    int pos = 0;
    EXPECT_EQ(TranslateExCal(text, 4, &pos, msg), -1);
    // The error may be placed on the x or one character after it.
    EXPECT_GE(pos, static_cast<int>(std::strstr(text, "x;") - text));
    EXPECT_LE(pos, static_cast<int>(std::strstr(text, "x;") - text) + 1);
}

// Values files: Windows-1251, LF or CR LF; missing, without the keyword,
// with an error inside; the file asked for and cancelled.
TEST_F(FixtureTest, ValuesFiles) {
    const std::string good = File("good.excal_c", "; калибровка\r\nЕМКОСТИ\r\nX1:1, X1:2 = 3n;\r\nX1:3,X1:4 = 1p;\r\n");
    const std::string lf = File("lf.excal_c", "ЕМКОСТИ\nX1:1, X1:2 = 4n;\n");
    const std::string foreign = File("foreign.excal", "Заметки\nX1:1 = 1;\n");
    const std::string broken = File("broken.excal", "СОПРОТИВЛЕНИЯ\nX1:1 = ;\n");
    char msg[256] = "";
    int pos = -1;
    for (const std::string& f : {good, lf}) {
        const std::string text = "ЕМКОСТИ = файл " + f + "\n";
        ASSERT_EQ(TranslateExCal_C(text.c_str(), 4, &pos, msg), 0) << U(msg);
        // The two files give the same pair different values, 3n and 4n, so the second pass also
        // shows that the earlier table was replaced.
        EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:1"), Ch("X1:2")), f == good ? 3e-9 : 4e-9);
    }
    struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"СОПРОТИВЛЕНИЯ файл " + Cp1251Path(QRX_PNG_DIR) + "/none.excal\n",
         "Файл " + Cp1251Path(QRX_PNG_DIR) + "/none.excal не найден"},
        {"СОПРОТИВЛЕНИЯ файл " + foreign + "\n", "Файл " + foreign + " не содержит слово \"СОПРОТИВЛЕНИЯ\""},
        {"ЕМКОСТИ файл " + foreign + "\n", "Файл " + foreign + " не содержит слово \"ЕМКОСТИ\""},
        {"X1:1,X1:2;\nСОПРОТИВЛЕНИЯ файл " + broken + "\n", "Ошибка в файле: Ошибка синтаксиса"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U(c.text));
        pos = -1;
        // True when the text starts with the capacitance keyword, which selects the translator for
        // the case.
        const bool capacitance = c.text.rfind("ЕМКОСТИ", 0) == 0;
        EXPECT_EQ((capacitance ? TranslateExCal_C : TranslateExCal)(c.text.c_str(), 4, &pos, msg, FixtureTarget{}), -1);
        EXPECT_EQ(U(msg), U(c.message));
        // Errors concerning the file leave the position at 0, even for the broken file, where the
        // keyword is on the second line: an offset inside the file would mean nothing in the
        // description.
        EXPECT_EQ(pos, 0);
    }
    // With no answer queued the file popup counts as cancelled, and the prompt then takes the
    // place of the file name in the message.
    UiPopupScript cancel;
    EXPECT_EQ(TranslateExCal("СОПРОТИВЛЕНИЯ файл запрос\n", 4, &pos, msg), -1);
    EXPECT_EQ(U(msg), U("Файл Выберите файл значений сопротивлений оснастки не найден"));
    ASSERT_EQ(cancel.Shown().size(), 1u);
    EXPECT_EQ(U(cancel.Shown()[0].title), U("Выберите файл значений сопротивлений оснастки"));
    UiPopupScript chosen;
    chosen.Answer(VAL_EXISTING_FILE_SELECTED, good);
    EXPECT_EQ(TranslateExCal_C("ЕМКОСТИ файл запрос\n", 4, &pos, msg), 0) << U(msg);
    EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:3"), Ch("X1:4")), 1e-12);
}

// A values file is read as every text file: a NUL is a blank and the values
// after it count; UTF-16 after its mark gives the values it holds; a loop of
// links is refused with its cause, not as a missing file.
TEST_F(FixtureTest, ValuesFilesAreDecodedAndTheirRefusalsSayTheCause) {
    // The length must be passed on with sizeof, less the closing NUL; built from the pointer
    // alone, the string would end at the NUL in the middle and lose the second pair.
    const char withNul[] = "ЕМКОСТИ\nX1:1, X1:2 = 3n;\n\0X1:3,X1:4 = 1p;\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : cp1251::ToUtf16("ЕМКОСТИ\r\nX1:1, X1:2 = 3n;\r\nX1:3,X1:4 = 1p;\r\n")) {
        // The mark FF FE announces little-endian order, so the low byte goes first: X, 0x0058,
        // becomes 58 00.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    char msg[256] = "";
    int pos = -1;
    for (const std::string& f : {File("nul.excal_c", std::string(withNul, sizeof withNul - 1)), File("u16.excal_c", utf16)}) {
        SCOPED_TRACE(U(f));
        const std::string text = "ЕМКОСТИ = файл " + f + "\n";
        ASSERT_EQ(TranslateExCal_C(text.c_str(), 4, &pos, msg), 0) << U(msg);
        EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:1"), Ch("X1:2")), 3e-9);
        EXPECT_DOUBLE_EQ(LookupFixtureCap(Ch("X1:3"), Ch("X1:4")), 1e-12);
    }
    const std::string loop = Cp1251Path(QRX_PNG_DIR) + "/loop.excal";
    const std::string disk = SysDiskPath(loop.c_str());
    // A link that names itself can never be resolved. An entry left by an earlier run is removed
    // first, because ln fails when the name exists.
    ASSERT_EQ(std::system(("rm -f '" + disk + "' && ln -s loop.excal '" + disk + "'").c_str()), 0);
    // The link was not made by File, so it has to be entered by hand for TearDown to delete it.
    files_.push_back(loop);
    const std::string text = "СОПРОТИВЛЕНИЯ файл " + loop + "\n";
    EXPECT_EQ(TranslateExCal(text.c_str(), 4, &pos, msg), -1);
    EXPECT_NE(U(msg).find(U("образуют петлю")), std::string::npos) << U(msg);
}

// Messages of the calibration part are shown only with mode bit 1, as text
// and never as a format; "Прервать" ends the reading as done.
TEST_F(FixtureTest, CalibrationMessagesWithoutHardware) {
    const char* text = "Сообщение Поставьте заглушку 100%s\nX1:1, X1:2;\nСообщение Вторая\nX1:3, X1:4;\n";
    FixtureArrays a;
    a.plus.assign(MaxPoints, 0.0);
    a.minus.assign(MaxPoints, 0.0);
    // Answer 1 goes on to the second message, which takes the other queued answer. Answer 2
    // interrupts: the result is still 0, but the flag is set and only one popup was shown.
    for (int answer : {1, 2}) {
        UiPopupScript script;
        script.Answer(answer).Answer(1);
        char msg[256] = "";
        int pos = 0;
        bool interrupted = false;
        EXPECT_EQ(RunFixtureCalibrationR(text, 1, a, &pos, msg, &interrupted), 0) << U(msg);
        EXPECT_EQ(interrupted, answer == 2);
        ASSERT_EQ(script.Shown().size(), answer == 1 ? 2u : 1u);
        EXPECT_EQ(U(script.Shown()[0].text), U("Поставьте заглушку 100%s"));
        EXPECT_EQ(U(script.Shown()[0].title), "QRX-6483");
    }
    UiPopupScript none;
    char msg[256] = "";
    int pos = 0;
    bool interrupted = false;
    // Mode 4 has bit 1 clear, so the same text is read through without a popup.
    EXPECT_EQ(RunFixtureCalibrationR(text, 4, a, &pos, msg, &interrupted), 0);
    EXPECT_TRUE(none.Shown().empty());
}

}  // namespace
