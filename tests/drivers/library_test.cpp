// The library as the system binds it: its export table, sessions, status
// texts, and how a unit is opened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "child_run.h"
#include "tests/drivers/sim_unit.h"
#include "test_paths.h"

namespace {

// The driver's export table, and the stand-in's own counters export.
const char* const kExports[] = {
    "vq6483_init", "vq6483_init_ex", "vq6483_new_MuxDRfile", "vq6483_attr32",
    "vq6483_attr32_q", "vq6483_attr64", "vq6483_attr64_q", "vq6483_set_meas_mode",
    "vq6483_get_meas_mode", "vq6483_range_q", "vq6483_mode_UDC", "vq6483_mode_UAC",
    "vq6483_mode_IDC", "vq6483_mode_IAC", "vq6483_mode_R4", "vq6483_mode_R2", "vq6483_mode_C",
    "vq6483_mode_PNP", "vq6483_mode_RIZ", "vq6483_mode_PRIZ", "vq6483_OnU", "vq6483_OffU",
    "vq6483_OnCurr", "vq6483_measure", "vq6483_measure_start", "vq6483_measure_state",
    "vq6483_measure_result", "vq6483_measure_autorange", "vq6483_conn_p", "vq6483_conn_gp",
    "vq6483_conn_2p", "vq6483_conn_2gp", "vq6483_conn_gp_halfbuf", "vq6483_conn_off_all",
    "vq6483_conn_cmd_gp", "vq6483_conn_off_cmd", "vq6483_do_connect", "vq6483_route_q",
    "vq6483_hw_test", "vq6483_check_state", "vq6483_check_state_ext", "vq6483_stop",
    "vq6483_check_instr", "vq6483_get3wireR", "vq6483_setExtR", "vq6483_lobraCheckChan",
    "vq6483_check_relay_gp", "vq6483_check_relay_r_gp", "vq6483_check_common_relay_gp",
    "vq6483_check_instruments_link", "vq6483_repair_instruments_link", "vq6483_get_errbuff",
    "vq6483_reset", "vq6483_self_test", "vq6483_error_query", "vq6483_error_message",
    "vq6483_revision_query", "vq6483_close", "vq6483_is_ConnectR100MOm", "vq6483sim_counters",
    "vq6483sim_fault", "vq6483sim_pair_readings", "vq6483sim_point_closes", "vq6483sim_clock"};

// The symbols a shared library defines for others, from its file, and
// whether it binds its own references to itself.
std::set<std::string> DefinedExports(const std::string& path, bool& symbolic) {
  // The whole file is read into memory because the walk below jumps about in it by offset. The ELF
  // pointers point into this buffer, so they are good only while it lives and stays unchanged;
  // names are copied out as strings.
  std::ifstream f(path, std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  symbolic = false;
  // A file that cannot be opened reads as empty and ends here too, giving no names and symbolic
  // false, so the caller's comparison with the expected table fails rather than the walk running
  // on nothing.
  if (img.size() < sizeof(Elf64_Ehdr)) return names;
  auto eh = reinterpret_cast<const Elf64_Ehdr*>(img.data());
  auto sh = reinterpret_cast<const Elf64_Shdr*>(img.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    // The dynamic symbol table is what the loader sees. Its sh_link is the index of the section
    // with its strings, and each st_name is an offset into that section.
    if (sh[i].sh_type == SHT_DYNSYM) {
      const char* str = img.data() + sh[sh[i].sh_link].sh_offset;
      auto sym = reinterpret_cast<const Elf64_Sym*>(img.data() + sh[i].sh_offset);
      // The section holds no count, so it comes from the sizes: at 24 bytes an entry, a section of
      // 240 bytes has 10. Entry 0 is the reserved null symbol, which is undefined and so drops out
      // below.
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
        int bind = ELF64_ST_BIND(sym[k].st_info);
        // Undefined entries are what the library imports from others, and local ones are not
        // visible outside; only global and weak definitions count as exports.
        if (sym[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
          names.insert(str + sym[k].st_name);
      }
    }
    // A linker may record symbolic binding as a tag of its own or as a bit in DT_FLAGS, so either
    // form is accepted.
    if (sh[i].sh_type == SHT_DYNAMIC) {
      auto dyn = reinterpret_cast<const Elf64_Dyn*>(img.data() + sh[i].sh_offset);
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn); ++k)
        if (dyn[k].d_tag == DT_SYMBOLIC ||
            (dyn[k].d_tag == DT_FLAGS && (dyn[k].d_un.d_val & DF_SYMBOLIC)))
          symbolic = true;
    }
  }
  return names;
}

// Checks the table from both sides: dlsym proves that each expected name can be bound at run time,
// and the names read from the file show any extra one, which dlsym cannot list.
TEST(Library, ExportsTheDriverTableAndNothingElse) {
  ASSERT_NE(DriverLibrary(), nullptr) << dlerror();
  std::set<std::string> expected(std::begin(kExports), std::end(kExports));
  // The set drops duplicates, so a name entered twice in kExports shows up here as a smaller
  // count. Adding an export means changing both the list and this number.
  ASSERT_EQ(expected.size(), 64u);
  for (const std::string& name : expected)
    EXPECT_NE(dlsym(DriverLibrary(), name.c_str()), nullptr) << name;
  bool symbolic = false;
  EXPECT_EQ(DefinedExports(kLibraryPath, symbolic), expected);
  // With symbolic binding, calls between the library's own exported functions stay inside it, even
  // when the loading program defines a function of the same name.
  EXPECT_TRUE(symbolic);
}

TEST(Library, BadSessionIsRefusedByEveryKindOfEntry) {
  SimUnit open("");
  ASSERT_EQ(open.status, 0);
  // Opened and closed at once to get a number that was valid before, so that a stale handle can be
  // told from one never given out.
  ViSession closed = 0;
  ViInt32 out[3];
  ASSERT_EQ(VQ(vq6483_init)(&out[0], &out[1], &out[2], &closed), 0);
  ASSERT_EQ(VQ(vq6483_close)(closed), 0);
  double v;
  ViInt32 n;
  ViUInt32 routes[4];
  char msg[256];
  ViUInt64 counters[VQ6483SIM_COUNTER_COUNT];
  // Four kinds of bad handle: null, a number never issued, one already closed, and one at a
  // distance from a live session. The live session stays open meanwhile, so the refusals do not
  // come merely from having no session at all.
  for (ViSession bad : {ViSession(0), ViSession(0x12345678), closed, open.vi + 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(VQ(vq6483_measure)(bad, &v, nullptr), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_conn_2p)(bad, 1, 0, 1), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_do_connect)(bad), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_route_q)(bad, &n, routes), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_attr32)(bad, 0, 41, 1), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_OffU)(bad), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_check_instruments_link)(bad), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483_close)(bad), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483sim_counters)(bad, 0, VQ6483SIM_COUNTER_COUNT, counters),
              VQ6483_ERROR_INV_SESSION);
    ViUInt64 readings[3] = {};
    EXPECT_EQ(VQ(vq6483sim_pair_readings)(bad, 1, 2, 0, readings), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483sim_point_closes)(bad, 0, 3, 0, readings), VQ6483_ERROR_INV_SESSION);
    EXPECT_EQ(VQ(vq6483sim_clock)(bad, 0.0, &v), VQ6483_ERROR_INV_SESSION);
    // Session 0 is left out because asking for a text without a session is allowed, as the check
    // after the loop shows.
    if (bad != 0) {
      EXPECT_EQ(VQ(vq6483_error_message)(bad, 0, msg), VQ6483_ERROR_INV_SESSION);
    }
  }
  // Before any session the binding writes attribute 100 and asks texts.
  EXPECT_EQ(VQ(vq6483_attr32)(0, 0, 100, 0), 0);
  EXPECT_EQ(VQ(vq6483_error_message)(0, VQ6483_ERROR_CHANNEL, msg), 0);
  // The other session is untouched.
  EXPECT_EQ(VQ(vq6483_do_connect)(open.vi), 0);
}

TEST(Library, StatusTextsAreTheDriversOwn) {
  // The result is what the text call itself returns: 0 for a status it knows. An unknown one still
  // gets a text, with its code in hexadecimal, but the call returns a warning.
  struct Case {
    ViStatus status;
    const char* text;
    ViStatus result;
  } cases[] = {
      {VQ6483_ERROR_CHANNEL, "Недопустимый номер канала", 0},
      {VQ6483_ERROR_PARAMETER(3), "Ошибка параметра 3", 0},
      {VQ6483_ERROR_LINK_LOST, "Потеряна связь с аппаратурой", 0},
      {VQ6483_ERROR_INTERLOCK, "Сработала блокировка высокого напряжения", 0},
      {VQ6483_ERROR_INV_SESSION, "Недопустимый сеанс связи с инструментом", 0},
      {ViStatus(0xBFFC0011), "Неверная модель инструмента", 0},
      {ViStatus(0xBFFC0999), "Неизвестный код статуса 0xBFFC0999", VQ6483_WARN_UNKNOWN_STATUS},
  };
  SimUnit u("");
  for (const Case& c : cases) {
    char msg[256] = {};
    EXPECT_EQ(VQ(vq6483_error_message)(u.vi, c.status, msg), c.result);
    EXPECT_STREQ(msg, c.text);
  }
}

// Every text the unit knows is Russian in Windows-1251: no Latin words.
TEST(Library, EveryStatusTextIsRussian) {
  SimUnit u("");
  // Counts the statuses that have a text, so that the test cannot pass by finding none to look at.
  int known = 0;
  // Six bases of 256 codes each, 1536 in all; the status classes are swept rather than listed, so
  // a text added within them is checked without touching the test.
  for (uint32_t base : {0x00000000u, 0x3FFC0800u, 0x3FFF0000u, 0xBFFC0000u, 0xBFFC0800u, 0xBFFF0000u})
    for (uint32_t k = 0; k < 0x100; ++k) {
      char msg[256] = {};
      ViStatus st = ViStatus(base + k);
      // Unknown statuses must be skipped: their text carries the code, such as 0xBFFC0999, whose x
      // and hex digits would count as Latin letters.
      if (VQ(vq6483_error_message)(u.vi, st, msg) != 0) continue;
      ++known;
      // The file errors name the file and the line after the text.
      if (char* colon = std::strchr(msg, 0x3A); colon && (st == VQ6483_ERROR_CONFIG || st == VQ6483_ERROR_NETLIST)) *colon = 0;
      // Cyrillic letters in Windows-1251 lie above 0x7F, outside both ranges whether char is
      // signed or not.
      for (const char* c = msg; *c; ++c)
        EXPECT_FALSE((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z')) << std::hex << base + k;
    }
  EXPECT_GT(known, 30);
}

TEST(Library, ConfigurationAndNetlistErrorsNameTheirLine) {
  SimUnit bad("WIRE 0 1\nWIRE 0 nowhere\n");
  EXPECT_EQ(bad.status, VQ6483_ERROR_NETLIST);
  EXPECT_EQ(bad.vi, 0u);
  char msg[256] = {};
  // The failed open left no session, so the detail is asked for with session 0. It must be read
  // before another failing open, such as those below, can replace it.
  ASSERT_EQ(VQ(vq6483_error_message)(0, VQ6483_ERROR_NETLIST, msg), 0);
  EXPECT_NE(std::string(msg).find("строка 2"), std::string::npos) << msg;
  EXPECT_NE(std::string(msg).find("nowhere"), std::string::npos) << msg;

  const char* const badNetlists[] = {"RES 0 1\n", "CAP 0 1 -1n\n", "WIRE 0 64\n",
                                     "DIODE 0 1 0.6 0\n", "CONNECTOR X 60 10\n", "COIL 0 1 1m\n"};
  // Each statement gets a unit of its own, so one refusal cannot hide that another was accepted.
  for (const char* text : badNetlists) {
    SimUnit u(text);
    EXPECT_EQ(u.status, VQ6483_ERROR_NETLIST) << text;
  }
  // The netlist is empty here, so the error can come only from the setting, and it has its own
  // status.
  SimUnit badSetting("", "DEAD_RELAYS = 99\n");
  EXPECT_EQ(badSetting.status, VQ6483_ERROR_CONFIG);
}

TEST(Library, OpensFromEnvironmentWithoutAConfiguration) {
  ViSession vi = 0;
  ViInt32 out[3] = {};
  ASSERT_EQ(VQ(vq6483_init)(&out[0], &out[1], &out[2], &vi), 0);
  EXPECT_EQ(out[0], 400);  // the default unit: two modules of 200 points
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(VQ(vq6483_close)(vi), 0);

  TempDir dir;
  std::string net = dir.Write("env.net", "CONNECTOR X1 0 4\nRES X1:1 X1:4 4.7k\n");
  setenv("VQ6483_NETLIST", net.c_str(), 1);
  setenv("VQ6483_POINTS", "8", 1);
  // A file named in the call that does not exist is passed over and the environment used instead,
  // unlike one named by VQ6483_CONFIG, which is refused at the end of this test. The variables are
  // cleared before the status is checked, since a failed ASSERT leaves the test at once and would
  // leave them set for later ones.
  ViStatus st = VQ(vq6483_init_ex)("no-such-vxi6483.ini", nullptr, &out[0], &out[1], &out[2], &vi);
  unsetenv("VQ6483_NETLIST");
  unsetenv("VQ6483_POINTS");
  ASSERT_EQ(st, 0);
  EXPECT_EQ(out[0], 8);
  double v = 0.0;
  ASSERT_EQ(VQ(vq6483_set_meas_mode)(vi, VQ6483_MODE_R), 0);
  // Connector X1 starts at point 0 with 4 pins, so X1:1 and X1:4 are points 0 and 3, and the 4.7k
  // between them must read 4700.
  ASSERT_EQ(VQ(vq6483_conn_2p)(vi, 1, 0, 3), 0);
  ASSERT_EQ(VQ(vq6483_do_connect)(vi), 0);
  ASSERT_EQ(VQ(vq6483_measure)(vi, &v, nullptr), 0);
  EXPECT_TRUE(Near(v, 4700.0));
  // With 8 points the valid numbers are 0 to 7, so 8 is the first one refused.
  EXPECT_EQ(VQ(vq6483_conn_p)(vi, 1, 8), VQ6483_ERROR_CHANNEL);
  EXPECT_EQ(VQ(vq6483_close)(vi), 0);

  // A configuration asked for by name has to exist.
  setenv("VQ6483_CONFIG", "/nonexistent/vxi6483.ini", 1);
  st = VQ(vq6483_init)(&out[0], &out[1], &out[2], &vi);
  unsetenv("VQ6483_CONFIG");
  EXPECT_EQ(st, VQ6483_ERROR_CONFIG);
}

// A unit kept in a folder of blanks and Cyrillic letters opens every way
// its files are named: the environment names them as the disk does (UTF-8),
// the program's call and the configuration in Windows-1251.
TEST(Library, OpensItsFilesInAFolderOfCyrillicLetters) {
  TempDir dir;
  const std::string folder = Utf8Path(dir.path(), "/Стенд 1");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::ofstream(Utf8Path(folder, "/жгут.net"), std::ios::binary) << "CONNECTOR X1 0 4\nRES X1:1 X1:4 4.7k\n";
  // The netlist is given by its bare name, so it is found only if the name is taken relative to
  // the configuration's own folder.
  std::ofstream(Utf8Path(folder, "/стенд.ini"), std::ios::binary)
      << "[SIMULATOR]\nNETLIST = " << "жгут.net" << "\nPOINTS = 6\n";
  // Each way sets its own variables and argument; an empty argument is passed as a null pointer
  // below.
  const struct {
    const char* how;
    std::vector<std::pair<const char*, std::string>> env;
    std::string arg;
  } ways[] = {
      {"VQ6483_CONFIG", {{"VQ6483_CONFIG", Utf8Path(folder, "/стенд.ini")}}, ""},
      {"the call's argument", {}, Cp1251Path(folder, "/стенд.ini")},
      {"VQ6483_NETLIST", {{"VQ6483_NETLIST", Utf8Path(folder, "/жгут.net")}, {"VQ6483_POINTS", "6"}},
       "no-such-vxi6483.ini"},
  };
  for (const auto& w : ways) {
    for (const auto& [name, value] : w.env) setenv(name, value.c_str(), 1);
    ViSession vi = 0;
    ViInt32 out[3] = {};
    const ViStatus st = VQ(vq6483_init_ex)(w.arg.empty() ? nullptr : w.arg.c_str(), nullptr, &out[0], &out[1],
                                           &out[2], &vi);
    for (const auto& [name, value] : w.env) unsetenv(name);
    ASSERT_EQ(st, 0) << w.how;
    // The default unit has 400 points, so 6 shows that the settings of this way were really taken;
    // the resistance below shows the same for the netlist.
    EXPECT_EQ(out[0], 6) << w.how;
    double v = 0.0;
    EXPECT_EQ(VQ(vq6483_set_meas_mode)(vi, VQ6483_MODE_R), 0);
    EXPECT_EQ(VQ(vq6483_conn_2p)(vi, 1, 0, 3), 0);
    EXPECT_EQ(VQ(vq6483_do_connect)(vi), 0);
    EXPECT_EQ(VQ(vq6483_measure)(vi, &v, nullptr), 0);
    EXPECT_TRUE(Near(v, 4700.0)) << w.how << ": the netlist of the folder";
    EXPECT_EQ(VQ(vq6483_close)(vi), 0);
  }
  std::filesystem::remove_all(folder);
}

// A configuration or netlist that is no regular file, or is larger than a
// configuration may be, is refused unread with its reason, in bounded time
// and memory (each open in a child that a hang would time out): the unit
// never waits on a pipe nor reads a device that never ends.
TEST(Library, AConfigurationOrNetlistThatIsNoFileIsRefusedUnread) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.ini"), zero = dir.File("zero.ini"), big = dir.File("big.ini");
  const std::string edge = dir.File("edge.ini"), folder = dir.path() + "/folder.ini";
  const std::string netFifo = dir.File("net.fifo"), withNet = dir.Write("net.ini", "[SIMULATOR]\nNETLIST = net.fifo\n");
  // Opening a pipe for reading normally blocks until someone opens it for writing, and here nobody
  // does, so a plain open would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(netFifo.c_str(), 0600), 0);
  // The name is a link, so the kind of file has to be judged by what it leads to. The device
  // behind it never reports an end, nor a size that would give it away.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  constexpr size_t kMost = 4u << 20;  // the bound of a configuration file
  {
    std::ofstream(big, std::ios::binary) << "[SIMULATOR]\n";
    // The stream above is a temporary, closed at the end of its statement, so the heading is on
    // disk before the file is stretched. This makes it one byte over the bound, 4194305, without
    // writing 4 MB.
    ASSERT_EQ(truncate(big.c_str(), kMost + 1), 0);
    // At the bound itself: read, the comment that fills it passed over.
    std::string text = "[SIMULATOR]\nPOINTS = 8\n;";
    // One byte is left for the newline, so the file is exactly 4194304 bytes. The setting comes
    // before the long comment and must still take effect.
    text.resize(kMost - 1, 'x');
    std::ofstream(edge, std::ios::binary) << text << "\n";
  }
  // The reason is a part of the expected text; an empty one is found in any string, so the
  // accepted case passes that check.
  struct Case {
    const char* what;
    std::string file;
    ViStatus status;
    const char* reason;
  } cases[] = {
      {"a pipe", fifo, VQ6483_ERROR_CONFIG, "это не обычный файл, а устройство или канал"},
      {"an endless device", zero, VQ6483_ERROR_CONFIG, "это не обычный файл, а устройство или канал"},
      {"a folder", folder, VQ6483_ERROR_CONFIG, "это папка, а не файл"},
      {"larger than a configuration may be", big, VQ6483_ERROR_CONFIG, "больше 4 МБ"},
      {"a netlist that is a pipe", withNet, VQ6483_ERROR_NETLIST, "это не обычный файл, а устройство или канал"},
      {"at the bound", edge, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The child hands back one string, status|points|text, which the checks below take apart. The
    // text is asked for inside the child because the error belongs to that process, not to this
    // one.
    const ChildRun run = RunInChild(
        [&c] {
          ViSession vi = 0;
          ViInt32 out[3] = {};
          const ViStatus st = VQ(vq6483_init_ex)(Cp1251Path(c.file).c_str(), nullptr, &out[0], &out[1], &out[2], &vi);
          char msg[256] = {};
          if (st != 0) VQ(vq6483_error_message)(0, st, msg);
          if (vi) VQ(vq6483_close)(vi);
          return std::to_string(st) + "|" + std::to_string(out[0]) + "|" + msg;
        },
        1ull << 30, 60);
    ASSERT_TRUE(run.exited) << "status " << run.status;
    EXPECT_EQ(run.said.substr(0, run.said.find('|')), std::to_string(c.status)) << run.said;
    EXPECT_NE(run.said.find(c.reason), std::string::npos) << run.said;
    // Two characters are compared, bar included, so that 8 points cannot be mistaken for 80.
    if (c.status == 0) EXPECT_EQ(run.said.substr(run.said.find('|') + 1, 2), "8|");
    // The limit is 48 MB counted in kilobytes, 49152, and three times that in a sanitized build,
    // which needs more memory itself. It leaves room for reading a file at the bound, but not for
    // swallowing an endless one.
    EXPECT_LT(run.grownKb, (kChildRunSanitized ? 3 : 1) * (48L << 10));
  }
  rmdir(folder.c_str());
}

TEST(Library, CorrectionFileHoldsEveryPoint) {
  // Three points and a relay resistance that four decimals hold exactly, so 0.125 must be written
  // as 0.1250 in both columns of every line.
  SimUnit u("", "RELAY_R = 0.125\n", 3);
  TempDir dir;
  std::string file = dir.File("vxi6483_DR.cfg");
  // The call takes its path in Windows-1251, while the stream below opens the same file by the
  // name the disk has.
  ASSERT_EQ(VQ(vq6483_new_MuxDRfile)(u.vi, Cp1251Path(file).c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\r\n0 0.1250 0.1250\r\n1 0.1250 0.1250\r\n2 0.1250 0.1250\r\n"),
            std::string::npos)
      << text;
  // The folder does not exist, so the file cannot be created, and the call must report that rather
  // than return success.
  EXPECT_EQ(VQ(vq6483_new_MuxDRfile)(u.vi, "/nonexistent/dir/x.cfg"), VQ6483_ERROR_IO);
}

}  // namespace
