#include "tests/bench/verdict.h"
#include "tests/test_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A run's repetitions: their seconds, and the instructions of each where given.
bench::Figures Figures(const std::vector<double>& seconds, double instructions = 0) {
    bench::Figures f;
    f.seconds = seconds;
    for (size_t k = 0; k < seconds.size(); ++k) {
        f.repetitions.emplace_back();
        if (instructions > 0) f.repetitions.back()["instructions"] = instructions * (1 + 0.001 * k);
    }
    if (!f.repetitions.empty()) f.counters = f.repetitions.back();
    return f;
}

struct Judged {
    int status;
    std::string text;
};

Judged Judge(const bench::Figures& small, const bench::Figures& large) {
    bench::Verdict v("linear growth", bench::kCpuTime);
    v.Growth("BM_X");
    bench::Results r{{"BM_X/1000", small}, {"BM_X/2000", large}};
    testing::internal::CaptureStdout();
    const int status = v.Print(r);
    return {status, testing::internal::GetCapturedStdout()};
}

// Ten repetitions: the least is `least`, the best quarter (the third
// smallest) lies `noise` above it, the rest well above.
std::vector<double> Repetitions(double least, double noise) {
    std::vector<double> s = {least, least * (1 + noise / 2), least * (1 + noise)};
    for (int k = 0; k < 7; ++k) s.push_back(least * (1.5 + k));
    return s;
}

// A counter over five repetitions 0.015, 0.017, 0.019, 0.021, 0.030 against
// at most 0.02: a count by its worst (fails), a disturbed figure by its best
// (holds), a cost by its median (holds at 0.019, fails once the median is
// 0.021).
TEST(Verdict, ACounterIsJudgedByItsWorstItsBestOrItsMedian) {
    const auto judge = [](const std::vector<double>& values, bench::Judging judging) {
        bench::Figures f = Figures(std::vector<double>(values.size(), 1.0));
        for (size_t k = 0; k < values.size(); ++k) f.repetitions[k]["core"] = values[k];
        f.counters = f.repetitions.back();
        bench::Verdict v("a limit");
        v.Counter("BM_Hold", "core", 0.02, true, judging);
        testing::internal::CaptureStdout();
        const int status = v.Print(bench::Results{{"BM_Hold", f}});
        return std::make_pair(status, testing::internal::GetCapturedStdout());
    };
    const std::vector<double> typical = {0.017, 0.030, 0.015, 0.021, 0.019}, worse = {0.017, 0.030, 0.015, 0.021, 0.022};
    EXPECT_EQ(judge(typical, bench::kEveryRepetition).first, 1);
    EXPECT_EQ(judge(typical, bench::kDisturbed).first, 0);
    const auto median = judge(typical, bench::kMedian);
    EXPECT_EQ(median.first, 0) << median.second;
    EXPECT_NE(median.second.find("median    0.019"), std::string::npos) << median.second;
    EXPECT_EQ(judge(worse, bench::kMedian).first, 1);
}

TEST(Verdict, CountsJudgeGrowthWhereEveryRunGaveThemAndTimesOnlyShow) {
    struct Case {
        const char* what;
        double smallCount, largeCount;
        double smallTime, largeTime;
        int status;
    } const cases[] = {
        {"linear work, the larger size slowed by the load", 1e6, 2.0e6, 1.0, 3.0, 0},
        {"work growing faster, times that look linear", 1e6, 2.6e6, 1.0, 2.0, 1},
        {"work at the limit", 1e6, 2.2e6, 1.0, 2.0, 0},
    };
    for (const Case& c : cases) {
        const Judged j = Judge(Figures(Repetitions(c.smallTime, 0), c.smallCount), Figures(Repetitions(c.largeTime, 0), c.largeCount));
        EXPECT_EQ(j.status, c.status) << c.what << "\n" << j.text;
        EXPECT_NE(j.text.find("growth judged by the instructions"), std::string::npos) << c.what;
        EXPECT_NE(j.text.find("not judged: time"), std::string::npos) << c.what << "\n" << j.text;
    }
    // One run without a count: the times judge, and the verdict says why.
    const Judged j = Judge(Figures(Repetitions(1.0, 0), 1e6), Figures(Repetitions(2.6, 0)));
    EXPECT_EQ(j.status, 1) << j.text;
    EXPECT_NE(j.text.find("growth judged by time"), std::string::npos) << j.text;
}

TEST(Verdict, TimesAreJudgedByTheirLeastWithTheLargerSizesOwnNoiseAtMostTenPercent) {
    struct Case {
        const char* what;
        std::vector<double> small, large;
        int status;
    } const cases[] = {
        {"2.3 with the larger size's best quarter 6 % apart", Repetitions(1.0, 0), Repetitions(2.3, 0.06), 0},
        {"2.3 with no noise", Repetitions(1.0, 0), Repetitions(2.3, 0.0), 1},
        {"2.5 with 30 % noise: the margin stops at 10 %", Repetitions(1.0, 0), Repetitions(2.5, 0.30), 1},
        {"2.4 with 30 % noise", Repetitions(1.0, 0), Repetitions(2.4, 0.30), 0},
        {"the smaller size's noise gives no margin", Repetitions(1.0, 0.3), Repetitions(2.3, 0.0), 1},
        {"four repetitions show no noise worth a margin", {1.0, 1.0, 1.0, 1.0}, {2.3, 2.4, 2.5, 2.6}, 1},
        {"a median slowed by the load, a linear least", Repetitions(1.0, 0), {2.0, 2.9, 3.0, 3.1, 3.2, 3.3}, 0},
    };
    for (const Case& c : cases) {
        const Judged j = Judge(Figures(c.small), Figures(c.large));
        EXPECT_EQ(j.status, c.status) << c.what << "\n" << j.text;
    }
}

}  // namespace

// What a run under callgrind leaves: a dump for each call of a benchmark's
// loop, named by the client request, and the runs naming their last one.
// A run's count is its last dump over its iterations; a run whose dump is
// missing has none.
TEST(Verdict, CallgrindDumpsGiveEachRunItsLastCallsInstructionsPerIteration) {
    char dir[] = "verdict-cg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const auto write = [&](const std::string& name, const std::string& text) { std::ofstream(d + "/" + name) << text; };
    write("cg.77.1", "version: 1\ncreator: callgrind-3.19.0\ndesc: Trigger: Client Request: bench-1\nevents: Ir\nfl=(1)\nfn=(1) f\n1 5\nsummary: 100\ntotals: 100\n");
    write("cg.77.2", "desc: Trigger: Client Request: bench-2\nevents: Ir\nsummary: 6000\n");
    write("cg.77.3", "desc: Trigger: Client Request: bench-3\nevents: Ir\ntotals: 900\n");
    write("cg.77", "desc: Trigger: Program termination\nevents: Ir\nsummary: 5\n");
    write("runs", "BM_X/1000 2 3\nBM_X/2000 3 1\nBM_Y/10 9 1\n");
    std::string why;
    const std::map<std::string, double> counts = bench::Verdict::ReadCallgrindCounts(d, &why);
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_DOUBLE_EQ(counts.at("BM_X/1000"), 2000.0);
    EXPECT_DOUBLE_EQ(counts.at("BM_X/2000"), 900.0);
    EXPECT_EQ(counts.count("BM_Y/10"), 0u);
    EXPECT_TRUE(why.empty()) << why;
    for (const char* f : {"cg.77.1", "cg.77.2", "cg.77.3", "cg.77", "runs"}) std::remove((d + "/" + f).c_str());
    rmdir(dir);
    EXPECT_TRUE(bench::Verdict::ReadCallgrindCounts(d, &why).empty());
    EXPECT_EQ(why, "callgrind counted no run");
}

// The whole way on a benchmark of its own: where the processor counts
// nothing, valgrind counts the loop alone (the paused quadratic part of
// each iteration left out: the loop's work doubles with n); without valgrind
// the times judge and the verdict says why.
TEST(Verdict, WithoutAProcessorCounterCallgrindCountsTheLoopAlone) {
    const std::string probe = Utf8Path(QRX_BIN_DIR, "/verdict_probe");
    const auto run = [&](const std::string& env) {
        std::string out;
        if (FILE* p = popen((env + " '" + probe + "' 2>&1").c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            const int status = pclose(p);
            return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
        }
        return std::make_pair(-1, out);
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "valgrind does not run a sanitized program";
#endif
    if (bench::InstructionCounter::OfThisThread().Counts()) GTEST_SKIP() << "the processor counts here";
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    const auto [status, out] = run("");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("counted by valgrind's callgrind"), std::string::npos) << out;
    const size_t at = out.find("BM_Probe 1000 -> 2000 instructions");
    ASSERT_NE(at, std::string::npos) << out;
    const double ratio = std::atof(out.c_str() + out.find("max", at) + 3);
    EXPECT_GT(ratio, 1.9) << out;
    EXPECT_LT(ratio, 2.1) << out;
    const auto [byTime, timeOut] = run("BENCH_GROWTH_BY_TIME=1");
    EXPECT_NE(timeOut.find("growth judged by time"), std::string::npos) << timeOut;
    const auto [noValgrind, noOut] = run("PATH=/nonexistent");
    EXPECT_NE(noOut.find("not by valgrind: valgrind not started"), std::string::npos) << noOut;
    EXPECT_NE(noOut.find("growth judged by time"), std::string::npos) << noOut;
}
