// The reader of the Ulvena task files: files written by Python in
// Windows-1251, each read from a CR LF and an LF copy with equal results;
// the sections and statements of the first pass, the statements, keys,
// elements, option numbers and connection lines of the second; the files
// it refuses and what it says; and the key search on a hostile key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common.h"
#include "lib_test_util.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/cp1251.h"
#include "platform/sys/files.h"
#include "platform/ui/ui_test.h"
#include "test_paths.h"

namespace {

std::string Num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// The sections as text: "[type name]" and one line per record: its kind,
// name, text and what the passes made of it.
std::string Dump(TaskSection** sections, int count) {
    std::string out;
    for (int s = 0; s < count; ++s) {
        const TaskSection* sec = sections[s];
        out += "[" + std::to_string(sec->type) + " " + sec->name + "]\n";
        for (int i = 0; i < sec->count; ++i) {
            const TaskRecord& r = sec->records[i];
            out += " " + std::to_string(r.recordKind) + " <" + r.name + "> {" + (r.text ? r.text : "<null>") + "}";
            if (sec->type == TASK_ELEMENTS && r.aux.notConnected) out += " nc";
            if (sec->type == TASK_CHAINS && r.aux.optionMask) out += " opt=" + std::to_string(r.aux.optionMask);
            if (sec->type == TASK_KEYS) out += std::string(" type=") + r.aux.type;
            if (r.parsed && r.recordKind == 5) {
                const auto* st = static_cast<const TaskTestStatement*>(r.parsed);
                out += " bit=" + std::to_string(st->optionBit) + " chains=";
                for (char** n = st->chainNames; n && *n; ++n) out += std::string(*n) + (n[1] ? "," : "");
                for (int g = 0; g < st->groupCount; ++g) {
                    const TaskParamGroup& p = st->groups[g];
                    out += " (";
                    if (p.continuity) out += "R " + Num(p.contMin) + ".." + Num(p.contMax);
                    if (p.contU) out += "Uсв " + Num(p.contU);
                    if (p.insulation) out += "I";
                    if (p.dielectric) out += "D";
                    if (p.U) out += " U" + std::string(p.voltageSign ? "-" : "") + Num(p.U);
                    if (p.T) out += " T" + Num(p.T);
                    if (p.I) out += " I" + Num(p.I);
                    if (p.R) out += " R" + Num(p.R);
                    out += ")";
                }
            }
            if (r.parsed && sec->type == TASK_ELEMENTS) {
                const auto* e = static_cast<const TaskElement*>(r.parsed);
                out += std::string(" el=") + e->description + "/" + e->typeDesignation + "/" +
                       std::to_string(e->contactCount) + (e->key ? std::string(" key=") + e->key->name : "");
            }
            if (r.parsed && sec->type == TASK_KEYS) {
                const auto* k = static_cast<const TaskKeyTable*>(r.parsed);
                out += " entries=";
                for (int e = 0; e < k->entryCount; ++e) {
                    out += std::string(e ? ";" : "") + k->entries[e].name + ":";
                    for (int a = 0; a < k->entries[e].altCount; ++a) out += std::string(a ? "|" : "") + k->entries[e].alts[a];
                }
                out += " contact=" + std::to_string(k->contactEntry);
            }
            out += "\n";
        }
    }
    return out;
}

class UlvenaReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + Utf8Path(QRX_PYTHON_DIR, "/ulvena_files.py") + "' '" + dir_.dir() + "'").c_str()), 0);
        popups_ = std::make_unique<UiPopupScript>();
    }
    // The file read as the import reads it; the popups' texts in shown.
    int Read(const std::string& name, std::string* dump) {
        char* text = ReadTaskFileText(dir_.ProgramPath(name).c_str());
        if (!text) return -100;
        text = ExpandTabs(text);
        TaskSection** sections = nullptr;
        int count = -1;
        const int r = ParseTaskText(text, &sections, &count);
        MemFree(text);
        if (r == 0) *dump = Dump(sections, count);
        else EXPECT_TRUE(sections == nullptr && count == 0) << name;
        FreeTaskSections(sections, count);
        return r;
    }
    // Both copies of a file give this dump (r 0) or this refusal.
    void Expect(const std::string& name, int result, const std::string& dump) {
        for (const char* eol : {"crlf", "lf"}) {
            SCOPED_TRACE(name + "." + eol);
            std::string got;
            EXPECT_EQ(Read(name + "." + eol + ".tsk", &got), result);
            if (result == 0) EXPECT_EQ(U(got), U(dump));
        }
    }
    // A fresh answer queue (the old one unhooked first).
    void NewScript() {
        popups_.reset();
        popups_ = std::make_unique<UiPopupScript>();
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (const UiPopupRequest& r : popups_->Shown()) out.push_back(U(r.text));
        return out;
    }
    ScratchDir dir_{"ulvena"};
    std::unique_ptr<UiPopupScript> popups_;
};

TEST_F(UlvenaReaderTest, SectionsRecordsAndTheSystemsNotation) {
    struct Case {
        const char* file;
        const char* dump;
    };
    const Case cases[] = {
        {"chunks",
         "[0 КОММЕНТАРИЙ]\n 0 <> {Жгут для проверки\n(не комментарий)\n}\n"
         "[1 ПАСПОРТ]\n 1 <А> {1;}\n"
         "[0 КОММЕНТАРИЙ]\n 0 <> {между разделами\nвторая строка\n}\n"
         "[7 МКЭ]\n 7 <> {М1 = 5}\n"},
        {"passport",
         "[1 ПАСПОРТ]\n 1 <Изделие> {Жгут 1;}\n"
         "[1 ПАСПОРТ]\n 1 <НАИЗ> {Ж-12 ;}\n 1 <ОБИЗ> {X;}\n"},
        {"elements",
         "[2 ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ]\n 2 <А> {Вилка : 2РМ22} nc el=Вилка/2РМ22/1\n"
         " 2 <Б> {Вилка : 2РМ22} nc el=Вилка/2РМ22/1\n"
         " 2 <КОНЕЦ1> {Розетка : 32Р} el=Розетка/32Р/32\n"},
        {"chains",
         "[3 СОЕДИНЕНИЯ]\n 3 <1> {X1:1-5, X2:Плюс}\n"
         " 3 <ЦЕПЬ-А> {XПлюс1:1, X3:Минус, X3:1_2, K_1_:2}\n"
         " 3 <3> {X4:1,\n  X4:2}\n"},
        {"mating",
         "[4 ТАБЛИЦА СТЫКОВКИ]\n 4 <СТЫК> {; ФАЙЛ СТЫКОВКИ=: stand.stk}\n"
         " 4 <X2> {X2:1-4= XX102:1-4;}\n"
         " 4 <X1> {X1:1-3= XX101:5-7;}\n"
         " 4 <X_3_> {X_3_:1-3= XX103:1/ 2/ 3;}\n"},
    };
    for (const Case& c : cases) Expect(c.file, 0, c.dump);
    EXPECT_TRUE(Shown().empty());
}

TEST_F(UlvenaReaderTest, StatementsGroupsOptionsKeysAndElements) {
    struct Case {
        const char* file;
        const char* dump;
    };
    const Case cases[] = {
        {"statements",
         "[3 СОЕДИНЕНИЯ]\n 3 <X1> {A:1} opt=5\n 3 <X2> {A:2} opt=3\n 3 <x3> {A:3} opt=2\n"
         "[5 ИЗМЕРЕНИЯ]\n"
         " 5 <> {X1} bit=1 chains=X1,X2 (R -1..10) (I U500 R2e+07)\n"
         " 5 <> {*} bit=0 chains=* (D U1500 T60)\n"
         " 5 <> {X3} bit=2 chains=X3,X2 (I U-500 R2e+07) (D U1500 T60) (R 0.5..2) (Uсв 5)\n"
         " 256 <> {ИЗМ = 1}\n"
         " 5 <> {X1} bit=4 chains=X1 (I U100 R1e+06)\n"},
        {"modes",
         "[3 СОЕДИНЕНИЯ]\n 3 <X1> {A:1} opt=4\n"
         "[5 ИЗМЕРЕНИЯ]\n 5 <> {X1} bit=4 chains=X1 (R -1..1)\n"
         "[9 РЕЖИМЫ ИЗМЕРЕНИЯ]\n 5 <> {X1} bit=1 chains=X1 (I U500 R1e+06)\n"
         "[10 ЭК]\n 256 <> {+1 = X1/1}\n 5 <> {X1} bit=2 chains=X1 (R -1..2)\n"},
        {"keys",
         "[6 КЛЮЧИ]\n 6 <РАЗЪЕМ> {*/ СЕР '2РМ' '2РМТ'; ДИАМ '22' '14'; @KOH; 4 */} type=ВИЛКА "
         "entries=СЕР:2РМ|2РМТ;ДИАМ:22|14;@KOH:1|2|3|4 contact=2\n"
         " 6 <РЕЗ> {*/ ТИП 'С2-' ; НОМ '33' '29'; КОН '2' '3' */} type=R "
         "entries=ТИП:С2-;НОМ:33|29;КОН:2|3 contact=2\n"
         "[2 ПЕРЕЧЕНЬ ЭЛЕМЕНТОВ]\n 2 <XP1> {Вилка : 2РМ22} el=Вилка/2РМ22/4 key=РАЗЪЕМ\n"
         " 2 <XP2> {Колодка : 32Р} el=Колодка/32Р/32\n"
         " 2 <XP3> {Пусто : } el=Пусто//1\n"
         " 2 <XP4> {Счет : ABC#7} el=Счет/ABC/7\n"
         " 2 <R5> {Резистор : С2-29} el=Резистор/С2-29/2 key=РЕЗ\n"
         "[4 ТАБЛИЦА СТЫКОВКИ]\n 4 <XP1> {XP1:1/2/3/4= XX101:1-4;}\n"
         " 4 <XP2> {XP2:1= XX102:1;}\n"
         " 4 <\"XP9\"> {XP9= XX103:1;}\n"
         " 4 <XP8> {XP8:1-2= XX104:1/ 2;}\n"},
    };
    for (const Case& c : cases) Expect(c.file, 0, c.dump);
    EXPECT_TRUE(Shown().empty());
}

// Every syntax error refuses the file with one popup, whatever its line ends.
TEST_F(UlvenaReaderTest, FormatErrorsAreRefusedWithOnePopup) {
    const char* const bad[] = {"bad_passport", "bad_chain",     "bad_name",     "bad_cut",     "bad_keyword",
                               "bad_equal",    "bad_colon",     "bad_percent",  "bad_record",  "bad_value",
                               "bad_key_close", "bad_key_name", "bad_key_alt", "bad_element", "bad_mating",
                               "bad_groups",   "bad_entries"};
    for (const char* name : bad) {
        NewScript();
        Expect(name, -1, "");
        EXPECT_EQ(Shown(), std::vector<std::string>(2, U("Неверный формат файла"))) << name;
    }
}

// A chain list keeps 30 option numbers: the 31st statement that would take
// one refuses the file, counting those of the measuring modes first.
TEST_F(UlvenaReaderTest, MoreThanThirtyOptionNumbersAreRefused) {
    std::string dump;
    ASSERT_EQ(Read("options30.lf.tsk", &dump), 0);
    EXPECT_NE(dump.find(" 3 <30> {A:30} opt=536870912\n"), std::string::npos) << U(dump);
    EXPECT_TRUE(Shown().empty());
    for (const char* name : {"options31.crlf.tsk", "options29modes2.lf.tsk"}) {
        NewScript();
        EXPECT_EQ(Read(name, &dump), -1) << name;
        EXPECT_EQ(Shown(), std::vector<std::string>{U("Файл содержит более 30 проверок с номерами опций цепей\n"
                                                      "и не может быть импортирован")})
            << name;
    }
}

// Files of 0 and 1 byte and missing ones are no text.
TEST_F(UlvenaReaderTest, EmptyAndMissingFilesGiveNoText) {
    for (const char* name : {"empty.tsk", "one.tsk", "absent.tsk"}) EXPECT_EQ(ReadTaskFileText(dir_.ProgramPath(name).c_str()), nullptr) << name;
    char* two = ReadTaskFileText(dir_.ProgramPath("bad_chain.crlf.tsk").c_str());
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(std::string(two).find('\r'), std::string::npos);
    MemFree(two);
}

// A key whose alternatives all match until the designation's last letter
// would be searched through 30^20 combinations: the search stops at its
// limit and takes the longest partial match it met.
TEST_F(UlvenaReaderTest, AHostileKeyStopsAtTheTryLimitWithItsBestCandidate) {
    std::string dump;
    ASSERT_EQ(Read("hostile.lf.tsk", &dump), 0);
    EXPECT_NE(dump.find("el=Элемент/aaaaaaaaaaaaaaaaaaaz/1 key=К1"), std::string::npos) << U(dump);
    EXPECT_EQ(TaskKeyTries, TASK_KEY_TRIES_MAX + 1);
}

}  // namespace

namespace {

std::string DiskBytes(const std::string& path) {
    std::string out;
    if (SysReadWholeFile(cp1251::FromUtf8(path).c_str(), &out, 0) != 0) ADD_FAILURE() << path;
    return out;
}
void PutBytes(const std::string& path, const std::string& bytes) {
    ASSERT_EQ(SysWriteWholeFile(cp1251::FromUtf8(path).c_str(), bytes.data(), bytes.size(), 0), 0) << path;
}

// The fuzzer's file: a pin range up to a number strtol saturates on, whose
// count overflowed. It is refused, and the message says why.
TEST_F(UlvenaReaderTest, APinNumberPastAnyInstrumentIsRefusedWithItsReason) {
    PutBytes(dir_.Path("big.tsk"), "\xD2\xC0\xC1\xCB\xC8\xD6\xC0 \xD1\xD2\xDB\xCA\xCE\xC2\xCA\xC8:\n"
                                   "\xD1\xD2\xDB\xCA = stand.stk;\n"
                                   "X2: XS1/5...7 vS2/1...40000000000000000000000000000\x12XS1 /1, 2, 3;\n"
                                   "\xCA\xCE\xCD\xC5\xD6\n");
    std::string dump;
    EXPECT_EQ(Read("big.tsk", &dump), -1);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find(U("больше 1000000")), std::string::npos) << Shown()[0];
    // The same pins within the bound import.
    for (const char* last : {"4", "1000000"}) {
        NewScript();
        PutBytes(dir_.Path("ok.tsk"), std::string("\xD2\xC0\xC1\xCB\xC8\xD6\xC0 \xD1\xD2\xDB\xCA\xCE\xC2\xCA\xC8:\n"
                                                  "X2: XS2/1...") + last + ";\n\xCA\xCE\xCD\xC5\xD6\n");
        EXPECT_EQ(Read("ok.tsk", &dump), 0) << last;
        EXPECT_NE(dump.find(std::string(":1-") + last + ";"), std::string::npos) << U(dump);
        EXPECT_TRUE(Shown().empty());
    }
}

// The task file is read as every text file: UTF-16 after its mark and a
// NUL give the text of the Windows-1251 file; a file too large, a pipe, a
// device and a loop of links are refused with their real cause.
TEST_F(UlvenaReaderTest, TheFileIsDecodedAndBoundedAsEveryTextFile) {
    std::string plain;
    ASSERT_EQ(Read("passport.lf.tsk", &plain), 0);
    const std::string bytes = DiskBytes(dir_.Path("passport.lf.tsk"));
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : cp1251::ToUtf16(bytes)) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    PutBytes(dir_.Path("utf16.tsk"), utf16);
    std::string dump;
    EXPECT_EQ(Read("utf16.tsk", &dump), 0);
    EXPECT_EQ(U(dump), U(plain));
    // A NUL where a blank stood: nothing after it is lost, and it is noted.
    std::string nul = bytes;
    const size_t blank = nul.rfind(' ');
    ASSERT_NE(blank, std::string::npos);
    nul[blank] = '\0';
    PutBytes(dir_.Path("nul.tsk"), nul);
    EXPECT_EQ(Read("nul.tsk", &dump), 0);
    EXPECT_EQ(U(dump), U(plain));
    std::string why, notes;
    char* text = ReadTaskFileText(dir_.ProgramPath("nul.tsk").c_str(), &why, &notes);
    ASSERT_NE(text, nullptr);
    MemFree(text);
    EXPECT_NE(notes, "");

    ASSERT_EQ(std::system(("truncate -s 300M '" + dir_.Path("huge.tsk") + "' && mkfifo '" + dir_.Path("fifo.tsk") +
                           "' && ln -s loop2.tsk '" + dir_.Path("loop1.tsk") + "' && ln -s loop1.tsk '" +
                           dir_.Path("loop2.tsk") + "'")
                              .c_str()),
              0);
    struct Case {
        std::string path;
        const char* cause;
    };
    const Case cases[] = {
        {dir_.ProgramPath("huge.tsk"), "больше 64 МБ"},
        {dir_.ProgramPath("fifo.tsk"), "устройство или канал"},
        {"/dev/null", "устройство или канал"},
        {dir_.ProgramPath("loop1.tsk"), "образуют петлю"},
        {dir_.ProgramPath("absent.tsk"), "не найден"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadTaskFileText(c.path.c_str(), &why, &notes), nullptr) << c.path;
        EXPECT_NE(U(why).find(U(c.path)), std::string::npos) << U(why);
        EXPECT_NE(U(why).find(U(c.cause)), std::string::npos) << U(why);
    }
}

}  // namespace
