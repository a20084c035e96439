#include "tests/bench/verdict.h"

#include <gtest/gtest.h>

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
