// The library files: what the system writes is read by Python, what Python
// writes loads with every entry; the text values, the section rules, the
// merge and its question, entries that do not parse, and failed writes.
#include <sys/resource.h>

#include <csignal>

#include "db_test_util.h"
#include "platform/sys/ini.h"

namespace {

// Fixture for the library file tests. Each case starts with the two global libraries reset to
// their kinds, fills them through Add or by writing an ini file and loading it, then checks the
// entries, the saved bytes and the popups shown. The libraries are shared globals and a load adds
// to what is already there, so a test that loads several times calls Fresh between rounds unless
// it wants the merge.
class FilesTest : public LibTest {
protected:
    void SetUp() override {
        LibTest::SetUp();
        Fresh(&JacksLibrary, LIBRARY_JACKS);
        Fresh(&CrossLibrary, LIBRARY_CROSS);
    }
    // The library file as CR LF Windows-1251 lines.
    void WriteLines(const std::string& name, const std::vector<std::string>& lines) {
        std::string s;
        // The last line gets its CR LF too, so a file made here never ends in an unfinished line.
        for (const std::string& l : lines) s += l + "\r\n";
        Write(Path(name), s);
    }
    // Appends one entry straight to the library's array, past the loader. No name is compared and
    // no question asked, and the changed flag is left alone, which is why the tests that need it
    // set it themselves.
    static void Add(LibraryDescr* lib, const char* name, const char* text, const char* comment = "") {
        LibraryEntry* e = nullptr;
        if (lib->kind == LIBRARY_JACKS) {
            JackTypeEntry* j = NewJackTypeEntry(text);
            // The pin list is parsed with no output array and capacity 0, just for its count:
            // "1-13" has 13 contacts.
            ParsePinList(text, nullptr, 0, &j->contactCount);
            e = reinterpret_cast<LibraryEntry*>(j);
        } else {
            e = reinterpret_cast<LibraryEntry*>(ParseCrossEntry(text, nullptr, nullptr));
        }
        // A failed ASSERT leaves only Add, not the calling test, which then goes on without the
        // entry.
        ASSERT_NE(e, nullptr);
        // The name goes through "%s" so that a percent sign in it stays text, and one longer than
        // the field is cut to fit.
        std::snprintf(e->name, sizeof e->name, "%s", name);
        std::snprintf(e->comment, sizeof e->comment, "%s", comment);
        // The array is replaced by one a slot longer. Only the pointers are copied, so the old
        // array is freed but the entries it pointed to live on in the new one.
        LibraryEntry** grown = static_cast<LibraryEntry**>(
            MemCalloc(MEM_HERE, sizeof(LibraryEntry*) * static_cast<size_t>(lib->count + 1)));
        for (int i = 0; i < lib->count; ++i) grown[i] = lib->entries[i];
        MemFree(lib->entries);
        lib->entries = grown;
        lib->entries[lib->count++] = e;
    }
    // Goes through LibraryEntryText rather than the entry's own text field, because that field is
    // empty for an entry that did not parse while LibraryEntryText still gives its source.
    std::string Text(const LibraryDescr& lib, int i) const { return LibraryEntryText(lib.entries[i], lib.kind); }
};

TEST_F(FilesTest, WhatTheSystemSavesPythonReads) {
    // A comment of two lines must come out as COMMENT0 and COMMENT1, while the one-line text stays
    // under the plain TEXT key.
    Add(&JacksLibrary, "РС-19", "1-19", "разъем\nкруглый");
    Add(&JacksLibrary, "X1", "A1-5/B1-5");
    JacksLibrary.changed = 1;
    ASSERT_EQ(SaveLibraryFile(&JacksLibrary, nullptr), 0);
    EXPECT_EQ(JacksLibrary.changed, 0);
    std::string bytes = Bytes(Path("JacksDB.ini"));
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);
    // An empty line is CR LF CR LF, so two line feeds side by side mean one lost its CR. The
    // script's own assert is stricter and finds a lone line feed anywhere.
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos) << "every line ends CR LF";
    // Interpolation is off so that a percent sign would be read as it stands, and optionxform is
    // str because configparser otherwise lowers the keys. Its default strict mode also raises on a
    // repeated section or key.
    std::string out = Python(R"PY(
import sys, configparser
raw = open(sys.argv[1] + '/JacksDB.ini', 'rb').read()
text = raw.decode('cp1251')
assert '\n' not in text.replace('\r\n', '')
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
ini.read_string(text)
print(ini.sections())
print(ini['COMMON']['DBTYPE'])
for s in ('DB0', 'DB1'):
    d = ini[s]
    print(repr(d['NAME']), repr(d.get('COMMENT')), repr(d.get('COMMENT0')), repr(d.get('COMMENT1')), repr(d['TEXT']))
)PY");
    // X1 was added with an empty comment, and None in all three places shows that no COMMENT key
    // is written for it.
    EXPECT_EQ(out,
              "['COMMON', 'DB0', 'DB1']\nJACKS\n"
              "'РС-19' None 'разъем' 'круглый' '1-19'\n"
              "'X1' None None None 'A1-5/B1-5'\n");
}

TEST_F(FilesTest, APythonWrittenLibraryLoadsWithEveryEntry) {
    Python(R"PY(
import sys
lines = ['[COMMON]', 'DBTYPE = cross']
for i in range(40):
    lines += ['[DB%d]' % i, 'NAME = ПХ-%d' % i, 'TEXT0 = X%d:1-5 = XS1:1-5;' % i, 'TEXT1 = ; конец']
open(sys.argv[1] + '/CrossDB.ini', 'wb').write(('\r\n'.join(lines) + '\r\n').encode('cp1251'))
)PY");
    LoadLibraryFile(&CrossLibrary, nullptr);
    // An ASSERT, because the lines below index entries 39 and 7.
    ASSERT_EQ(CrossLibrary.count, 40);
    EXPECT_STREQ(CrossLibrary.entries[39]->name, "ПХ-39");
    auto* e = reinterpret_cast<CrossEntry*>(CrossLibrary.entries[7]);
    // TEXT0 and TEXT1 are joined with a line feed after each, and the line starting with a
    // semicolon is kept in the text.
    EXPECT_STREQ(e->text, "X7:1-5 = XS1:1-5;\n; конец\n");
    // The name left of the equals sign is counted under uut and the one right of it under instr;
    // the semicolon line adds to neither.
    EXPECT_EQ(e->uutCount, 1);
    EXPECT_EQ(e->instrCount, 1);
    EXPECT_STREQ(e->uutNames, "X7");
    EXPECT_STREQ(e->instrNames, "XS1");
}

// Libraries an editor saved in UTF-8, with the byte-order mark and without,
// load entry by entry as the same library in Windows-1251 does: the names
// and texts as Python wrote them, no entry marked as one that does not parse.
TEST_F(FilesTest, AUtf8LibraryLoadsAsItsWindows1251Twin) {
    for (const char* encoding : {"cp1251", "utf-8", "utf-8-sig"}) {
        SCOPED_TRACE(encoding);
        // Without a fresh start the second and third rounds would merge silently into the first
        // one's entries, and a load that read nothing would still show the right counts.
        Fresh(&JacksLibrary, LIBRARY_JACKS);
        Fresh(&CrossLibrary, LIBRARY_CROSS);
        // The encoding's name is spliced into the script between two raw literals. The script
        // prints what it wrote, name and text split by \x1f and entries by \x1e, so the expected
        // values come from Python and not from a second copy here.
        const std::string dump = Python(std::string(R"PY(
import sys
folder, encoding = sys.argv[1], ')PY") + encoding + R"PY('
jacks = [('РС-19', 'А1-5/Б1-5'), ('ШР-4', 'а-г'), ('Ёлка', '1-3')]
cross = [('ПХ-1', 'Х1:1-5 = XS1:1-5;'), ('ПХ-2', 'Х2:А-В = XS2:1-3;')]
def lib(kind, entries):
    lines = ['[COMMON]', 'DBTYPE = ' + kind]
    for i, (name, text) in enumerate(entries):
        lines += ['[DB%d]' % i, 'NAME = ' + name, 'COMMENT = комментарий %d' % i, 'TEXT = ' + text]
    return '\r\n'.join(lines) + '\r\n'
open(folder + '/JacksDB.ini', 'w', encoding=encoding, newline='').write(lib('JACKS', jacks))
open(folder + '/CrossDB.ini', 'w', encoding=encoding, newline='').write(lib('CROSS', cross))
sys.stdout.buffer.write('\x1e'.join('\x1f'.join(e) for e in jacks + cross).encode('utf-8'))
)PY");
        LoadLibraryFile(&JacksLibrary, nullptr);
        LoadLibraryFile(&CrossLibrary, nullptr);
        ASSERT_EQ(JacksLibrary.count, 3);
        ASSERT_EQ(CrossLibrary.count, 2);
        std::vector<std::string> got;
        for (const LibraryDescr* lib : {&JacksLibrary, &CrossLibrary})
            for (int i = 0; i < lib->count; ++i) {
                EXPECT_FALSE(LibraryEntryInvalid(lib->entries[i], lib->kind)) << lib->entries[i]->name;
                // A one-line comment also gains a line feed when it is read.
                EXPECT_EQ(std::string(lib->entries[i]->comment), "комментарий " + std::to_string(i) + "\n");
                std::string text = Text(*lib, i);
                if (!text.empty() && text.back() == '\n') text.pop_back();  // the adapters keep the last line's
                got.push_back(std::string(lib->entries[i]->name) + "\x1f" + text);
            }
        std::string joined;
        for (const std::string& g : got) joined += (joined.empty() ? "" : "\x1e") + g;
        EXPECT_EQ(joined, dump);
        // Two groups of five, А1-5 and Б1-5, make 10 contacts, so the Cyrillic group letters were
        // understood and not just stored.
        EXPECT_EQ(reinterpret_cast<JackTypeEntry*>(JacksLibrary.entries[0])->contactCount, 10);
        EXPECT_STREQ(reinterpret_cast<CrossEntry*>(CrossLibrary.entries[1])->uutNames, "Х2");
    }
}

TEST_F(FilesTest, TextValuesUnderThePlainKeyOrNumberedKeys) {
    // One line goes under the plain key, more lines under keys numbered from 0. A final line feed
    // ends the last line and starts no new one, so "a\nb\n" takes two keys. Reading ends every
    // line with a line feed, so even the empty text comes back as "\n".
    struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> keys;
        const char* readBack;
    } cases[] = {
        {"1-13", {{"TEXT", "1-13"}}, "1-13\n"},
        {"1-13\n", {{"TEXT", "1-13"}}, "1-13\n"},
        {"a\n\nb", {{"TEXT0", "a"}, {"TEXT1", ""}, {"TEXT2", "b"}}, "a\n\nb\n"},
        {"a\nb\n", {{"TEXT0", "a"}, {"TEXT1", "b"}}, "a\nb\n"},
        {"", {{"TEXT", ""}}, "\n"},
    };
    for (const auto& c : cases) {
        IniText ini = Ini_New(0);
        int keys = WriteLibraryText(ini, "DB0", "TEXT", c.text);
        EXPECT_EQ(keys, static_cast<int>(c.keys.size())) << c.text;
        // The section must hold no keys beyond those the writer counted.
        EXPECT_EQ(Ini_NumberOfItems(ini, "DB0"), static_cast<int>(c.keys.size())) << c.text;
        for (const auto& [key, value] : c.keys) {
            // The buffer starts as "?" so that one left untouched is not mistaken for an empty
            // value.
            char v[64] = "?";
            // The result must be above 0 for the empty TEXT1 as well, so it cannot be read as the
            // value's length.
            EXPECT_GT(Ini_GetRawStringIntoBuffer(ini, "DB0", key.c_str(), v, sizeof v), 0) << key;
            EXPECT_EQ(v, value) << c.text << " " << key;
        }
        char back[64];
        ReadLibraryText(ini, "DB0", "TEXT", back, sizeof back);
        EXPECT_STREQ(back, c.readBack);
        Ini_Dispose(ini);
    }
    // Reading stops at the capacity, line feeds counted.
    IniText ini = Ini_New(0);
    Ini_PutRawString(ini, "S", "T0", "abcd");
    Ini_PutRawString(ini, "S", "T1", "efgh");
    // Eight bytes hold "abcd", its line feed, "ef" and the terminator: 5 + 2 = 7 characters, which
    // is also the count returned.
    char small[8];
    EXPECT_EQ(ReadLibraryText(ini, "S", "T", small, sizeof small), 7);
    EXPECT_STREQ(small, "abcd\nef");
    Ini_Dispose(ini);
}

TEST_F(FilesTest, SectionsFromDB0OrDB1UpToTheFirstGap) {
    struct {
        std::vector<int> sections;
        std::vector<std::string> names;
    } cases[] = {
        {{1, 2}, {"N1", "N2"}},
        {{0, 1, 3}, {"N0", "N1"}},
        {{2, 3}, {}},
    };
    // Numbering may begin at 0 or 1 and ends at the first missing number: with 0, 1 and 3 the
    // section DB3 is not reached, and with 2 and 3 nothing is loaded.
    for (const auto& c : cases) {
        std::vector<std::string> lines = {"[COMMON]", "DBTYPE = JACKS"};
        for (int s : c.sections) {
            lines.push_back("[DB" + std::to_string(s) + "]");
            lines.push_back("NAME = N" + std::to_string(s));
            lines.push_back("TEXT = 1-" + std::to_string(s + 1));
        }
        WriteLines("JacksDB.ini", lines);
        Fresh(&JacksLibrary, LIBRARY_JACKS);
        LoadLibraryFile(&JacksLibrary, nullptr);
        EXPECT_EQ(Names(JacksLibrary), c.names);
    }
    EXPECT_EQ(popups_->Shown().size(), 0u);
}

TEST_F(FilesTest, TheLibraryTypeMustMatchIgnoringCase) {
    struct {
        const char* type;
        int32_t kind;
        int count;
    } cases[] = {
        {"DBTYPE = cross", LIBRARY_CROSS, 1},
        {"DBTYPE = CROSS", LIBRARY_CROSS, 1},
        {"DBTYPE = JACKS", LIBRARY_CROSS, 0},
        {"", LIBRARY_CROSS, 0},
        {"DBTYPE = Jacks", LIBRARY_JACKS, 1},
    };
    for (const auto& c : cases) {
        // An empty type leaves COMMON without a DBTYPE, which is refused like a wrong one. The
        // entry text need not suit the kind, since an entry that does not parse is still counted.
        WriteLines("lib.ini", {"[COMMON]", c.type, "[DB0]", "NAME = A", "TEXT = X1 = XS1"});
        LibraryDescr* lib = c.kind == LIBRARY_JACKS ? &JacksLibrary : &CrossLibrary;
        Fresh(lib, c.kind);
        LoadLibraryFile(lib, Path("lib.ini").c_str());
        EXPECT_EQ(lib->count, c.count) << c.type;
    }
    // A missing file leaves the library as it was.
    LoadLibraryFile(&JacksLibrary, Path("none.ini").c_str());
    // The one entry comes from the last case of the table, which loaded a jacks library, so the
    // order of the cases matters here.
    EXPECT_EQ(JacksLibrary.count, 1);
}

TEST_F(FilesTest, LookAlikeNamesMergeAndADifferentTextAsksOnce) {
    // X1 Latin, Х1 Cyrillic.
    WriteLines("JacksDB.ini", {"[COMMON]", "DBTYPE = JACKS", "[DB0]", "NAME = X1", "TEXT = 1-5", "[DB1]",
                               "NAME = Х1", "TEXT = 1-5"});
    LoadLibraryFile(&JacksLibrary, nullptr);
    // With equal texts the second spelling is dropped without a question and the first one stays.
    EXPECT_EQ(Names(JacksLibrary), std::vector<std::string>{"X1"});
    EXPECT_EQ(popups_->Shown().size(), 0u);

    WriteLines("JacksDB.ini", {"[COMMON]", "DBTYPE = JACKS", "[DB0]", "NAME = X1", "TEXT = 1-5", "[DB1]",
                               "NAME = Х1", "TEXT = 1-7", "[DB2]", "NAME = X2", "TEXT = 1"});
    // Answer 2 keeps the entry already loaded and 1 replaces it.
    for (int answer : {2, 1}) {
        Fresh(&JacksLibrary, LIBRARY_JACKS);
        NewPopups().Answer(answer);
        LoadLibraryFile(&JacksLibrary, nullptr);
        ASSERT_EQ(popups_->Shown().size(), 1u);
        EXPECT_EQ(popups_->Shown()[0].text, "\"X1\" уже существует, но с другим описанием!\nЗаменить?");
        // A replacement takes over the old entry's place at index 0 with its own spelling, text
        // and contact count. X2 follows either way, so loading goes on after the answer.
        EXPECT_EQ(Names(JacksLibrary), (std::vector<std::string>{answer == 1 ? "Х1" : "X1", "X2"}));
        EXPECT_EQ(Text(JacksLibrary, 0), answer == 1 ? "1-7" : "1-5");
        EXPECT_EQ(reinterpret_cast<JackTypeEntry*>(JacksLibrary.entries[0])->contactCount, answer == 1 ? 7 : 5);
    }
    // A name is never taken as a format.
    WriteLines("other.ini", {"[COMMON]", "DBTYPE = JACKS", "[DB0]", "NAME = X2", "TEXT = 2", "[DB1]", "NAME = %s%n",
                             "TEXT = 1"});
    NewPopups().Answer(2);
    LoadLibraryFile(&JacksLibrary, Path("other.ini").c_str());
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "\"X2\" уже существует, но с другим описанием!\nЗаменить?");
    // The library still holds two entries from the last round above. X2 differs in text and is
    // kept as it was, and the new name becomes the third.
    EXPECT_EQ(JacksLibrary.count, 3);
    EXPECT_STREQ(JacksLibrary.entries[2]->name, "%s%n");
}

// Names the merge's key holds alike (case, digit runs, the characters past
// the 32nd) but that are not the same name stay apart, and the same name
// among many entries still merges.
TEST_F(FilesTest, NamesAlikeOnlyInTheirKeyStayApart) {
    // Forty letters, so the digit that tells the two long names apart lies past the 32nd
    // character.
    const std::string longName(40, 'A');
    std::vector<std::string> lines = {"[COMMON]", "DBTYPE = JACKS"};
    const std::vector<std::string> names = {"x1", "X1", "X01", longName + "1", longName + "2", "X1"};
    for (int i = 0; i < 500; ++i) {
        const std::string name = i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)] : "N" + std::to_string(i);
        lines.push_back("[DB" + std::to_string(i) + "]");
        lines.push_back("NAME = " + name);
        lines.push_back("TEXT = 1-5");
    }
    lines.push_back("[DB500]");
    lines.push_back("NAME = N499");
    lines.push_back("TEXT = 1-5");
    WriteLines("JacksDB.ini", lines);
    LoadLibraryFile(&JacksLibrary, nullptr);
    // There are 501 sections, DB0 to DB500. The second X1 and the second N499 merge, which leaves
    // 499.
    ASSERT_EQ(JacksLibrary.count, 499);
    const std::vector<std::string> got = Names(JacksLibrary);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{"x1", "X1", "X01", longName + "1", longName + "2"}));
    EXPECT_EQ(popups_->Shown().size(), 0u);
}

TEST_F(FilesTest, AnEntryThatDoesNotParseSurvivesLoadAndSaveByteForByte) {
    // The text is laid out just as the writer lays it out, with spaces round the equals sign, an
    // empty line between sections and none at the end. Any other layout would fail the byte
    // comparison even with every entry kept.
    const std::string file =
        "[COMMON]\r\nDBTYPE = CROSS\r\n\r\n"
        "[DB0]\r\nNAME = ok\r\nTEXT = X1 = XS1;\r\n\r\n"
        "[DB1]\r\nNAME = broken\r\nCOMMENT = keep me\r\nTEXT0 = X1:1-5 XS1;\r\nTEXT1 = ; more\r\n\r\n"
        "[DB2]\r\nNAME = blank\r\nTEXT = ; nothing\r\n";
    Write(Path("CrossDB.ini"), file);
    LoadLibraryFile(&CrossLibrary, nullptr);
    ASSERT_EQ(Names(CrossLibrary), (std::vector<std::string>{"ok", "broken", "blank"}));
    auto* broken = reinterpret_cast<CrossEntry*>(CrossLibrary.entries[1]);
    EXPECT_TRUE(LibraryEntryInvalid(CrossLibrary.entries[1], LIBRARY_CROSS));
    EXPECT_STREQ(broken->text, "") << "consumers see no connection";
    EXPECT_EQ(broken->uutCount + broken->instrCount, 0);
    EXPECT_STREQ(broken->uutNames, "");
    EXPECT_EQ(MakeCrossConnText(broken, nullptr, nullptr), nullptr);
    EXPECT_FALSE(LibraryEntryInvalid(CrossLibrary.entries[0], LIBRARY_CROSS));
    ASSERT_EQ(SaveLibraryFile(&CrossLibrary, nullptr), 0);
    EXPECT_EQ(Bytes(Path("CrossDB.ini")), file);

    const std::string jacks =
        "[COMMON]\r\nDBTYPE = JACKS\r\n\r\n[DB0]\r\nNAME = bad\r\nTEXT = A1-A5\r\n\r\n[DB1]\r\nNAME = good\r\nTEXT = "
        "1-3\r\n";
    Write(Path("JacksDB.ini"), jacks);
    LoadLibraryFile(&JacksLibrary, nullptr);
    ASSERT_EQ(JacksLibrary.count, 2);
    auto* bad = reinterpret_cast<JackTypeEntry*>(JacksLibrary.entries[0]);
    EXPECT_EQ(bad->contactCount, 0);
    EXPECT_STREQ(bad->text, "");
    // The entry's own text is empty, yet its source is still held, and that is what the save below
    // writes back.
    EXPECT_STREQ(LibraryEntryText(JacksLibrary.entries[0], LIBRARY_JACKS), "A1-A5");
    ASSERT_EQ(SaveLibraryFile(&JacksLibrary, nullptr), 0);
    EXPECT_EQ(Bytes(Path("JacksDB.ini")), jacks);
}

// A write refused even to root: the library's folder is a regular file, or
// the file may not grow past a few bytes (the old file then stays whole).
TEST_F(FilesTest, AFailedWriteSaysSoKeepsTheFlagAndTheOldFile) {
    Add(&JacksLibrary, "X1", "1-13");
    JacksLibrary.changed = 1;
    Write(Path("folder"), "not a folder");
    popups_->Answer(1);
    std::string target = Path("folder") + "/JacksDB.ini";
    EXPECT_LT(SaveLibraryFile(&JacksLibrary, target.c_str()), 0);
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(popups_->Shown()[0].text, "Ошибка записи файла " + target);
    // A save to this path would not clear the flag even if it succeeded, so the check that counts
    // is the one after the default file's failed save below.
    EXPECT_EQ(JacksLibrary.changed, 1);

    const std::string old = "[COMMON]\r\nDBTYPE = JACKS\r\n";
    Write(Path("JacksDB.ini"), old);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error the save can report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. Sixteen bytes
    // are fewer than the 26 of the two header lines alone, so the save cannot fit.
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    popups_->Answer(1);
    int rc = SaveLibraryFile(&JacksLibrary, nullptr);
    // The limit holds for the whole process and is inherited by its children, so it is lifted
    // before the checks and before Python has to write its files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_LT(rc, 0);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(popups_->Shown()[1].text, "Ошибка записи файла " + Path("JacksDB.ini"));
    EXPECT_EQ(JacksLibrary.changed, 1);
    EXPECT_EQ(Bytes(Path("JacksDB.ini")), old);
    std::string listing = Python("import os, sys\nprint(sorted(os.listdir(sys.argv[1])))\n");
    // The script files belong to the Python helper's own run.
    EXPECT_EQ(listing, "['JacksDB.ini', 'folder', 'script.out', 'script.py']\n") << "no temporary file is left";
}

TEST_F(FilesTest, OnlyASaveToTheDefaultFileClearsTheFlag) {
    Add(&CrossLibrary, "A", "X1 = XS1;");
    CrossLibrary.changed = 1;
    ASSERT_EQ(SaveLibraryFile(&CrossLibrary, Path("export.ini").c_str()), 0);
    EXPECT_EQ(CrossLibrary.changed, 1);
    Fresh(&JacksLibrary, LIBRARY_JACKS);
    // The export loads as a library of its kind.
    LibraryDescr copy{};
    copy.kind = LIBRARY_CROSS;
    LoadLibraryFile(&copy, Path("export.ini").c_str());
    EXPECT_EQ(Names(copy), std::vector<std::string>{"A"});
    FreeLibraryEntries(&copy);
    // The default file is given by its path here and not as null, and the flag is cleared all the
    // same.
    ASSERT_EQ(SaveLibraryFile(&CrossLibrary, Path("CrossDB.ini").c_str()), 0);
    EXPECT_EQ(CrossLibrary.changed, 0);
}

TEST_F(FilesTest, InitLibrariesLoadsBothDefaultFiles) {
    WriteLines("JacksDB.ini", {"[COMMON]", "DBTYPE = JACKS", "[DB0]", "NAME = X1", "TEXT = 1-13"});
    WriteLines("CrossDB.ini", {"[COMMON]", "DBTYPE = CROSS", "[DB0]", "NAME = A", "TEXT = X1 = XS1;"});
    InitLibraries();
    EXPECT_EQ(Names(JacksLibrary), std::vector<std::string>{"X1"});
    EXPECT_EQ(Names(CrossLibrary), std::vector<std::string>{"A"});
    // The titles and captions are checked along with the entries, since InitLibraries must leave
    // both libraries ready for display as well as loaded.
    EXPECT_STREQ(JacksLibrary.title, "Библиотека разъемов");
    EXPECT_STREQ(CrossLibrary.textCaption, "Описание  переходника (ОК = Инструменты)");
    EXPECT_EQ(JacksLibrary.kind, LIBRARY_JACKS);
    EXPECT_EQ(CrossLibrary.kind, LIBRARY_CROSS);
}

}  // namespace
