/*
 * Points descriptor 1 at a scratch file while the console calls print, then restores it and checks
 * the returned count and the UTF-8 bytes on disk.
 */
#include "platform/sys/console.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sys_test_util.h"

TEST(Console, Windows1251GoesOutAsUtf8) {
    systest::TempDir tmp;
    std::string path = tmp / "out.txt";
    fflush(stdout);
    int saved = dup(1);
    FILE* f = fopen(systest::Disk(path).c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), 1);
    int n = ConsolePrintf("Точек: %d, %s\n", 40, "Х1");
    ConsolePuts("конец");
    // Flushed while descriptor 1 is still the file; buffered text would otherwise reach the
    // restored output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
    EXPECT_EQ(n, 14);  // Windows-1251 bytes formatted
    EXPECT_EQ(systest::DiskBytes(path), systest::U8(u8"Точек: 40, Х1\nконец\n"));
}
