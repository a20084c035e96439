// The stand-in loaded as the system loads it: dlopen of the library in the
// program's folder and each export looked up by name.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/vq6483vxi_32/vq6483vxi_32.h"
#include "test_scratch.h"
#include "test_paths.h"

inline const std::string kLibraryPath = Utf8Path(QRX_BIN_DIR, "/vq6483vxi_32.so");

inline void* DriverLibrary() {
  static void* lib = dlopen(kLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  return lib;
}

template <class F>
F* DriverEntry(const char* name) {
  void* lib = DriverLibrary();
  void* entry = lib ? dlsym(lib, name) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "%s: no export %s\n", kLibraryPath.c_str(), name);
    std::abort();
  }
  return reinterpret_cast<F*>(entry);
}

// VQ(vq6483_measure)(vi, &v, nullptr): the export of that name, typed by the
// driver's own header.
#define VQ(fn) (*DriverEntry<decltype(fn)>(#fn))

// A temporary folder with the unit's configuration and netlist.
class TempDir {
 public:
  TempDir() {
    path_ = TestScratchMake("vq6483test");
  }
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    files_.push_back(file);
    return file;
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// One open session of the simulated unit on a netlist and extra
// [SIMULATOR] lines.
class SimUnit {
 public:
  explicit SimUnit(const std::string& netlist, const std::string& settings = "",
                   int points = 64) {
    dir_.Write("harness.net", netlist);
    std::string ini = "[SIMULATOR]\nNETLIST = harness.net\nPOINTS = " + std::to_string(points) +
                      "\n" + settings;
    // The unit takes its file in the program's Windows-1251.
    status = VQ(vq6483_init_ex)(Cp1251Path(dir_.Write("unit.ini", ini)).c_str(), nullptr, &out[0], &out[1],
                                &out[2], &vi);
  }
  ~SimUnit() {
    if (vi) VQ(vq6483_close)(vi);
  }

  // Stages a pair on the buses (1 forward) and applies it.
  ViStatus Pair(int a, int b, int state = 1) {
    ViStatus s = VQ(vq6483_conn_off_all)(vi);
    if (s == 0) s = VQ(vq6483_conn_2p)(vi, state, a, b);
    if (s == 0) s = VQ(vq6483_do_connect)(vi);
    return s;
  }
  ViStatus Mode(int code) { return VQ(vq6483_set_meas_mode)(vi, code); }
  double Measure(double* second = nullptr) {
    double v = -1.0;
    last = VQ(vq6483_measure)(vi, &v, second);
    return v;
  }
  std::vector<ViUInt64> Counters(bool reset = false) {
    std::vector<ViUInt64> c(VQ6483SIM_COUNTER_COUNT, ~0ull);
    EXPECT_EQ(VQ(vq6483sim_counters)(vi, reset ? 1 : 0, VQ6483SIM_COUNTER_COUNT, c.data()), 0);
    return c;
  }
  std::vector<ViUInt32> Routes() {
    std::vector<ViUInt32> r(out[0] > 0 ? out[0] : 1);
    ViInt32 n = -1;
    EXPECT_EQ(VQ(vq6483_route_q)(vi, &n, r.data()), 0);
    r.resize(n > 0 ? n : 0);
    return r;
  }

  ViStatus status = -1;
  ViSession vi = 0;
  ViInt32 out[3] = {-1, -1, -1};  // points, meters, switch modules
  ViStatus last = 0;

 private:
  TempDir dir_;
};

// Relative comparison for values that span many decades.
inline ::testing::AssertionResult Near(double actual, double expected, double rel = 1e-9) {
  if (std::abs(actual - expected) <= rel * std::abs(expected) + 1e-15)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " is not " << expected;
}
