/* Reads the counters file that VQ6483_COUNTERS_FILE makes the stand-in
 * write (see drivers/README.md): for tests that watch a running program
 * from outside. Header only; never used by the system. Like the stand-in,
 * which writes the file, it knows nothing of the program's layers: the path
 * is the disk's bytes (a test hands it through SysDiskPath). */
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "drivers/vq6483vxi_32/counters.h"

struct Vq6483CountersFile {
  uint64_t counters[VQ6483SIM_COUNTER_COUNT] = {};
  uint64_t closedRelays = 0;
  bool sessionOpen = false;
  bool valid = false;  // the file was there and read whole

  // One consistent copy (a write under way is waited out).
  static Vq6483CountersFile Read(const std::string& path) {
    Vq6483CountersFile r;
    constexpr size_t kWords = 3 + VQ6483SIM_COUNTER_COUNT + 2;
    for (int attempt = 0; attempt < 100; ++attempt) {
      uint64_t w[kWords] = {};
      FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) return r;
      const size_t n = std::fread(w, sizeof w[0], kWords, f);
      std::fclose(f);
      if (n != kWords || std::memcmp(w, "VQ6483CN", 8) != 0) return r;
      if (w[1] & 1) {
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < VQ6483SIM_COUNTER_COUNT; ++i) r.counters[i] = w[3 + i];
      r.closedRelays = w[3 + VQ6483SIM_COUNTER_COUNT];
      r.sessionOpen = w[4 + VQ6483SIM_COUNTER_COUNT] != 0;
      r.valid = true;
      return r;
    }
    return r;
  }
};
