// The verdict every benchmark ends with: what it is judged against, then,
// as its last lines, each ratio it is judged by with its limit and whether
// it holds, and one line for the whole. The exit status is 0 only when
// every judged ratio holds and no run failed, so a script (or a person)
// can trust the status instead of reading notes.
//
// Use:
//   int main(int argc, char** argv) {
//       bench::Verdict v("linear growth: twice the input at most 2.2 times the time");
//       v.Growth("BM_TranslateCables");              // every doubling of its argument
//       v.Ratio("BM_Zolvex/8", "BM_MuParser/8", 1.0); // against a peer
//       return v.Run(argc, argv);
//   }
//
// Times are wall-clock seconds per iteration (the manual time where a
// benchmark sets one), or the processor time of the benchmark's thread for
// a verdict made with kCpuTime: on a machine shared with other work that
// is the figure the other processes disturb least (a run with manual time
// is always judged by it). With --benchmark_repetitions=N every ratio is given
// for the minimum and for the median of the N repetitions, and is judged by
// the minimum: other work on the machine only ever adds time, so the least
// of the repetitions comes nearest to the cost of the code itself, where
// the median moves with the load of the moment (and a larger size, whose
// data leave the cache for memory that other processes share, is slowed
// more than a smaller one). A run that ended with SkipWithError fails the verdict, and
// every ratio that needs it fails with it; a ratio whose runs were not
// selected (--benchmark_filter) is listed as not run and judges nothing.
//
// A figure made of counters (Counter, CounterRatio, CounterWithin, Figure)
// is worked out for every repetition on its own, and given with its least,
// median and greatest value. A count (readings, relay operations, tries)
// must hold in every repetition, so it is judged by its worst one; a
// figure that other work on the machine disturbs (a time, a share of a
// core, a rate reached: made with `kDisturbed`) is judged, as times are,
// by its best one; a cost whose limit is set for the typical run (the
// hold's share of a core: `kMedian`) by its median.
//
// The process keeps the heap it grew to (Run sets it so): glibc would
// otherwise give every block above its thresholds back to the system when it
// is freed and take it anew at the next iteration, so that only the sizes
// above them paid page faults at every iteration, which is the allocator's
// policy and no cost of the code measured (a table of 80,000 rows grew 5.3
// times for four times the rows that way, 3.9 with the heap kept).
//
// Growth (Growth) is judged by counts where the processor can count: the
// instructions retired in user space by the benchmark's thread in its loop
// (a loop written `for (auto _ : bench::Counted(state))`), which other work
// on the machine leaves alone, where times change with it. Where nothing
// counts (no hardware counter, as in many virtual machines, or perf events
// not permitted) the verdict says why and judges the times: the least of
// many interleaved repetitions (ten unless the flags ask for others), the
// limit raised by the noise the larger size itself shows, the spread of its
// best quarter of repetitions over their least, at most 10 %.
//
// Every run is judged by some check, and every check has its runs: a run
// that no check judges, or (unless --benchmark_filter left runs out) a
// check whose runs are not there, fails the verdict, since neither could
// ever fail it otherwise.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Instructions retired in user space by the calling thread, counted by the
// processor where the kernel lets this process (perf_event_open): a count
// that other work on the machine does not change, unlike any time. Where
// it cannot count (no hardware counters, as in many virtual machines, or a
// perf_event_paranoid above 2 for an ordinary user), `why` says so and the
// growth checks fall back to the times.
class InstructionCounter {
public:
    static InstructionCounter& OfThisThread() {
        thread_local InstructionCounter counter;
        return counter;
    }
    bool Counts() const { return fd_ >= 0; }
    const std::string& Why() const { return why_; }
    uint64_t Read() const {
        uint64_t value = 0;
        return fd_ >= 0 && read(fd_, &value, sizeof value) == sizeof value ? value : 0;
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

private:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ >= 0) return;
        const int error = errno;
        why_ = std::string("perf_event_open: ") + std::strerror(error);
        if (error == ENOENT || error == EOPNOTSUPP || error == ENODEV)
            why_ += " (no hardware instruction counter here)";
        int paranoid = 0;
        if (FILE* f = std::fopen("/proc/sys/kernel/perf_event_paranoid", "r")) {
            if (std::fscanf(f, "%d", &paranoid) == 1) why_ += ", perf_event_paranoid " + std::to_string(paranoid);
            std::fclose(f);
        }
        if ((error == EACCES || error == EPERM) && geteuid() != 0)
            why_ += " (an ordinary user counts at 2 or below)";
    }
    int fd_ = -1;
    std::string why_;
};

// The benchmark's loop with its instructions counted while it runs, given
// as the counter "instructions" per iteration:
//   for (auto _ : bench::Counted(state)) Work();
// Parts of an iteration outside the measurement are left out of both the
// time and the count with bench::PauseTiming / bench::ResumeTiming.
class Counted {
public:
    explicit Counted(benchmark::State& state) : state_(state), counter_(InstructionCounter::OfThisThread()) {}
    // A loop left early (a run that failed) counts nothing more.
    ~Counted() {
        if (Current() == this) {
            Pause();
            Current() = nullptr;
        }
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    struct Iterator {
        benchmark::State::StateIterator it;
        Counted* owner;
        auto operator*() const { return *it; }
        Iterator& operator++() {
            ++it;
            return *this;
        }
        bool operator!=(const Iterator& other) {
            if (it != other.it) return true;
            owner->Finish();
            return false;
        }
    };
    Iterator begin() { return {state_.begin(), this}; }
    // The state's end starts its timer: the count starts with it.
    Iterator end() {
        Iterator e{state_.end(), this};
        Current() = this;
        if (UnderCallgrind()) CALLGRIND_START_INSTRUMENTATION;
        Resume();
        return e;
    }
    void Pause() {
        if (running_) {
            total_ += counter_.Read() - from_;
            if (UnderCallgrind()) CALLGRIND_TOGGLE_COLLECT;
        }
        running_ = false;
    }
    void Resume() {
        if (!running_ && UnderCallgrind()) CALLGRIND_TOGGLE_COLLECT;
        from_ = counter_.Read();
        running_ = true;
    }
    static Counted*& Current() {
        thread_local Counted* current = nullptr;
        return current;
    }
    // The run counted by valgrind's callgrind (the verdict's second pass,
    // where the processor does not count): collected only inside the loop,
    // on this thread, and dumped as "bench-<n>" once the loop ends.
    static bool UnderCallgrind() {
        static const bool under = std::getenv("BENCH_CALLGRIND_COUNT") != nullptr && RUNNING_ON_VALGRIND;
        return under;
    }
    static int& Dumps() {
        static int dumps = 0;
        return dumps;
    }

private:
    void Finish() {
        Pause();
        Current() = nullptr;
        if (counter_.Counts() && state_.iterations() > 0)
            state_.counters["instructions"] = static_cast<double>(total_) / static_cast<double>(state_.iterations());
        if (UnderCallgrind()) {
            const std::string name = "bench-" + std::to_string(++Dumps());
            CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
    }
    benchmark::State& state_;
    InstructionCounter& counter_;
    uint64_t total_ = 0, from_ = 0;
    bool running_ = false;
};

inline void PauseTiming(benchmark::State& state) {
    state.PauseTiming();
    if (Counted* c = Counted::Current()) c->Pause();
}
inline void ResumeTiming(benchmark::State& state) {
    if (Counted* c = Counted::Current()) c->Resume();
    state.ResumeTiming();
}

// What one benchmark, named with its arguments ("BM_X/4000"), measured.
struct Figures {
    std::vector<double> seconds;            // per iteration, one per repetition, of the judged clock
    std::map<std::string, double> counters;  // of one repetition (while a figure is worked out, of that one)
    std::vector<std::map<std::string, double>> repetitions;  // the counters of each repetition
    std::string error;                       // why a run failed, if one did

    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
};

using Results = std::map<std::string, Figures>;

// The name a run is kept under: the function and its arguments, without
// the repetition, time-type and thread parts that flags add.
inline std::string RunKey(const benchmark::BenchmarkReporter::Run& run) {
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
}

// The console table as usual, and every repetition kept for the verdict.
enum Clock { kRealTime, kCpuTime };

class Collector : public benchmark::ConsoleReporter {
public:
    Results results;
    Clock clock = kRealTime;
    // Under callgrind: each run's last dump ("bench-<n>") and its iterations.
    std::map<std::string, std::pair<int, double>> dumps;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            Figures& f = results[RunKey(run)];
            if (run.error_occurred) {
                f.error = run.error_message.empty() ? "failed" : run.error_message;
                continue;
            }
            if (Counted::UnderCallgrind() && run.iterations > 0)
                dumps[RunKey(run)] = {Counted::Dumps(), static_cast<double>(run.iterations)};
            const bool manual = run.run_name.time_type.find("manual") != std::string::npos;
            const double total = clock == kCpuTime && !manual ? run.cpu_accumulated_time : run.real_accumulated_time;
            if (run.iterations > 0) f.seconds.push_back(total / static_cast<double>(run.iterations));
            f.repetitions.emplace_back();
            for (const auto& [name, counter] : run.counters) f.repetitions.back()[name] = counter.value;
            f.counters = f.repetitions.back();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// One judged figure: a time ratio at the minimum and at the median of the
// times, or a counter figure's least, median and greatest value over the
// repetitions; and how it stands against its limit.
struct Judged {
    enum State { kNotRun, kFailedRun, kMeasured } state = kNotRun;
    double atMin = 0, atMedian = 0;
    bool counted = false;  // a counter figure: atMin, atMedian and atMax over the repetitions
    double atMax = 0;
    double margin = 0;    // a time ratio's limit raised by this share: the noise its own repetitions show
    std::string failure;  // the failed run, for kFailedRun
};

// How a counter figure is judged: by its worst repetition (a count), by
// its best (a figure that other work on the machine disturbs), or by its
// median (a cost whose limit is set for the typical run, not the luckiest).
enum Judging { kEveryRepetition, kDisturbed, kMedian };

class Verdict {
public:
    // `against`: the peer or the limit this benchmark is judged by, in words.
    explicit Verdict(std::string against, Clock clock = kRealTime) : against_(std::move(against)), clock_(clock) {}

    // time(run) / time(peer) <= limit.
    void Ratio(const std::string& run, const std::string& peer, double limit) {
        timed_ = true;
        peered_ = true;
        Add(run + " / " + peer, limit, true, [run, peer](const Results& r) {
            Judged j;
            if (!Fetch(r, run, j) || !Fetch(r, peer, j)) return j;
            const Figures &a = r.at(run), &b = r.at(peer);
            j.state = Judged::kMeasured;
            j.atMin = a.Min() / b.Min();
            j.atMedian = a.Median() / b.Median();
            return j;
        }, kDisturbed, {run, peer});
    }

    // For every two consecutive sizes n1 < n2 of the runs "family/<n>":
    // time(n2) / time(n1) <= limitPerDoubling / 2 * (n2 / n1), that is the
    // limit itself where the size doubles; with nLogN, the size ratio is
    // that of n log n. The sizes are those the runs report, so the check
    // follows the benchmark's own arguments.
    void Growth(const std::string& family, double limitPerDoubling = 2.2, bool nLogN = false) {
        timed_ = true;
        growth_.push_back({family, limitPerDoubling, nLogN});
    }

    // time(run) <= seconds.
    void TimeAtMost(const std::string& run, double seconds) {
        timed_ = true;
        Add(run + " seconds", seconds, true, [run](const Results& r) {
            Judged j;
            if (!Fetch(r, run, j)) return j;
            j.state = Judged::kMeasured;
            j.atMin = r.at(run).Min();
            j.atMedian = r.at(run).Median();
            return j;
        }, kDisturbed, {run});
    }

    // A counter of the run against a limit: at most (or at least) `limit`.
    void Counter(const std::string& run, const std::string& counter, double limit, bool atMost = true,
                 Judging judging = kEveryRepetition) {
        Figure(run + " " + counter, limit, atMost, [run, counter](const Results& r) -> std::optional<double> {
            const auto c = r.at(run).counters.find(counter);
            if (c == r.at(run).counters.end()) return std::nullopt;
            return c->second;
        }, {run}, judging);
    }

    // A counter of the run over another of its counters: at most `limit`.
    void CounterRatio(const std::string& run, const std::string& counter, const std::string& over, double limit,
                      Judging judging = kEveryRepetition) {
        Figure(run + " " + counter + " / " + over, limit, true,
               [run, counter, over](const Results& r) -> std::optional<double> {
                   const auto& c = r.at(run).counters;
                   const auto a = c.find(counter), b = c.find(over);
                   if (a == c.end() || b == c.end() || b->second == 0) return std::nullopt;
                   return a->second / b->second;
               },
               {run}, judging);
    }

    // A counter of the run against a bound made from the run's counters
    // (`bound` names it): counter - bound <= 0.
    void CounterWithin(const std::string& run, const std::string& counter, const std::string& bound,
                       std::function<double(const std::map<std::string, double>&)> boundOf,
                       Judging judging = kEveryRepetition) {
        Figure(run + " " + counter + " - (" + bound + ")", 0.0, true,
               [run, counter, boundOf](const Results& r) -> std::optional<double> {
                   const auto& c = r.at(run).counters;
                   const auto it = c.find(counter);
                   if (it == c.end()) return std::nullopt;
                   try {
                       return it->second - boundOf(c);
                   } catch (const std::out_of_range&) {  // a counter the bound needs was not reported
                       return std::nullopt;
                   }
               },
               {run}, judging);
    }

    // Any other figure computed from the counters of the runs `needs` (which
    // must all have run), worked out for every repetition on its own (each
    // run's `counters` are then those of that repetition): nullopt when it
    // cannot be computed, which fails it.
    void Figure(const std::string& label, double limit, bool atMost,
                std::function<std::optional<double>(const Results&)> value, std::vector<std::string> needs,
                Judging judging = kEveryRepetition) {
        Add(label, limit, atMost, [value, needs](const Results& r) {
            Judged j;
            for (const std::string& n : needs)
                if (!Fetch(r, n, j)) return j;
            size_t repetitions = 1;
            for (const std::string& n : needs) repetitions = std::max(repetitions, r.at(n).repetitions.size());
            std::vector<double> values;
            Results one = r;
            for (size_t k = 0; k < repetitions; ++k) {
                for (const std::string& n : needs) {
                    const auto& reps = r.at(n).repetitions;
                    if (!reps.empty()) one.at(n).counters = reps[std::min(k, reps.size() - 1)];
                }
                const std::optional<double> v = value(one);
                if (!v) {
                    j.state = Judged::kFailedRun;
                    j.failure = "the figure was not reported";
                    return j;
                }
                values.push_back(*v);
            }
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            j.state = Judged::kMeasured;
            j.counted = true;
            j.atMin = values.front();
            j.atMax = values.back();
            j.atMedian = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
            return j;
        }, judging, needs);
    }

    // Runs the selected benchmarks and prints the verdict; the exit status.
    int Run(int argc, char** argv) {
        // Unless runs were left out on purpose, a check without its runs is
        // a check that cannot fail: it fails.
        filtered_ = std::getenv("BENCHMARK_FILTER") != nullptr;
        bool repeated = std::getenv("BENCHMARK_REPETITIONS") != nullptr;
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            if (a.rfind("--benchmark_filter", 0) == 0) filtered_ = true;
            if (a.rfind("--benchmark_repetitions", 0) == 0) repeated = true;
        }
        // A growth judged by time needs many interleaved repetitions: the
        // least of them, and their spread for the margin. So does a time
        // against a peer: the load of the moment falls on one arm and not
        // the other unless both are measured again and again in turn.
        std::vector<char*> args(argv, argv + argc);
        static char repetitions[] = "--benchmark_repetitions=10";
        static char interleaved[] = "--benchmark_enable_random_interleaving=true";
        if ((!growth_.empty() || peered_) && !repeated) {
            args.push_back(repetitions);
            args.push_back(interleaved);
        }
        args.push_back(nullptr);
        argc = static_cast<int>(args.size()) - 1;
        argv = args.data();
        const std::vector<std::string> given(argv + 1, argv + argc);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
        Collector collector;
        collector.clock = clock_;
        benchmark::RunSpecifiedBenchmarks(&collector);
        benchmark::Shutdown();
        if (Counted::UnderCallgrind()) return WriteDumps(collector.dumps);
        if (!growth_.empty() && !InstructionCounter::OfThisThread().Counts() && !std::getenv("BENCH_GROWTH_BY_TIME"))
            CountByCallgrind(given, collector.results);
        return Print(collector.results);
    }

    // What a callgrind run left in `dir` (the runs' dumps and the file
    // "runs" naming each run's last one): the instructions per iteration of
    // each run. Empty with `why` said when nothing could be read.
    static std::map<std::string, double> ReadCallgrindCounts(const std::string& dir, std::string* why) {
        std::map<std::string, double> counts;
        std::map<std::string, double> byDump;  // "bench-<n>" -> instructions
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind("cg.", 0) != 0) continue;
                std::ifstream in(dir + "/" + name);
                std::string line, dump;
                double total = -1;
                while (std::getline(in, line)) {
                    static const std::string trigger = "desc: Trigger: Client Request: ";
                    if (line.rfind(trigger, 0) == 0) dump = line.substr(trigger.size());
                    else if (line.rfind("summary:", 0) == 0 || (total < 0 && line.rfind("totals:", 0) == 0))
                        total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
                }
                if (!dump.empty() && total >= 0) byDump[dump] = total;
            }
            closedir(d);
        }
        std::ifstream runs(dir + "/runs");
        std::string key;
        int dump = 0;
        double iterations = 0;
        while (runs >> key >> dump >> iterations) {
            const auto it = byDump.find("bench-" + std::to_string(dump));
            if (it != byDump.end() && iterations > 0 && it->second > 0) counts[key] = it->second / iterations;
        }
        if (counts.empty() && why) *why = "callgrind counted no run";
        return counts;
    }

private:
    // In the callgrind run: which dump holds each run's count.
    static int WriteDumps(const std::map<std::string, std::pair<int, double>>& dumps) {
        std::ofstream out(std::string(std::getenv("BENCH_CALLGRIND_COUNT")) + "/runs");
        for (const auto& [key, d] : dumps) out << key << ' ' << d.first << ' ' << d.second << '\n';
        return out ? 0 : 1;
    }

    // Where the processor counts nothing: the growth families run once
    // more, one repetition of each size after a warm-up, under valgrind's
    // callgrind, which counts the instructions of the benchmark's thread in
    // its loop whatever else the machine does. Valgrind missing or failing
    // leaves the times to judge, with the reason said.
    void CountByCallgrind(const std::vector<std::string>& given, Results& results) {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            callgrindWhy_ = "the benchmark's own file not found";
            return;
        }
        exe[n] = '\0';
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-callgrind-XXXXXX";
        if (!mkdtemp(dir.data())) {
            callgrindWhy_ = std::string("no folder for its counts: ") + std::strerror(errno);
            return;
        }
        std::vector<std::string> args = {"valgrind", "--tool=callgrind", "-q", "--instr-atstart=no",
                                          "--collect-atstart=no", "--callgrind-out-file=" + dir + "/cg.%p", exe};
        bool filtered = false;
        for (const std::string& a : given) {
            if (a.rfind("--benchmark_repetitions", 0) == 0 || a.rfind("--benchmark_enable_random_interleaving", 0) == 0 ||
                a.rfind("--benchmark_min_time", 0) == 0 || a.rfind("--benchmark_min_warmup_time", 0) == 0 ||
                a.rfind("--benchmark_out", 0) == 0)
                continue;
            filtered = filtered || a.rfind("--benchmark_filter", 0) == 0;
            args.push_back(a);
        }
        if (!filtered) {
            std::string families;
            for (const GrowthCheck& g : growth_) families += (families.empty() ? "" : "|") + g.family;
            args.push_back("--benchmark_filter=^(" + families + ")/");
        }
        // A warm-up run before each counted one: what a first call does once
        // (tables made, caches filled) would weigh on the smaller size alone.
        args.push_back("--benchmark_repetitions=1");
        args.push_back("--benchmark_min_time=0.000001");
        args.push_back("--benchmark_min_warmup_time=0.000001");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"BENCH_CALLGRIND_COUNT=" + dir};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "BENCH_CALLGRIND_COUNT=", 22) != 0 && std::strncmp(*e, "BENCHMARK_REPETITIONS=", 22) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/valgrind.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::printf("\ncounting the growth runs' instructions under valgrind's callgrind ...\n");
        std::fflush(stdout);
        pid_t child = 0;
        const int spawned = posix_spawnp(&child, "valgrind", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0) {
            callgrindWhy_ = std::string("valgrind not started: ") + std::strerror(spawned);
        } else if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            callgrindWhy_ = "valgrind's run of the benchmark failed";
            std::ifstream err(dir + "/valgrind.err");
            std::string line;
            if (std::getline(err, line) && !line.empty()) callgrindWhy_ += ": " + line;
        } else {
            for (const auto& [key, count] : ReadCallgrindCounts(dir, &callgrindWhy_)) {
                const auto f = results.find(key);
                if (f == results.end()) continue;
                for (auto& r : f->second.repetitions) r["instructions"] = count;
                f->second.counters["instructions"] = count;
                countedByCallgrind_ = true;
            }
        }
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir.c_str());
    }

public:

    // The verdict over results gathered elsewhere; the exit status.
    int Print(const Results& results) {
        std::cout.flush();
        ExpandGrowth(results);
        int holds = 0, fails = 0, failedRuns = 0;
        std::printf("\njudged against: %s%s\n", against_.c_str(),
                    !timed_ ? "" : clock_ == kCpuTime ? " (on the processor time of the benchmark's thread)"
                                                      : " (on wall-clock time)");
        if (!growthFamilies_.empty()) {
            if (countedGrowth_ && countedByCallgrind_)
                std::printf("  growth judged by the instructions of the benchmark's thread in its loop (counts), "
                            "counted by valgrind's callgrind over one repetition of each size after a warm-up: %s; the time "
                            "ratios are shown beside them\n",
                            noCount_.c_str());
            else if (countedGrowth_)
                std::printf("  growth judged by the instructions retired in user space by the benchmark's thread "
                            "(counts); the time ratios are shown beside them\n");
            else
                std::printf("  growth judged by time: %s; the least of the repetitions, the limit raised by the "
                            "noise of the larger size's best quarter (at most %.0f %%)\n",
                            noCount_.c_str(), kGrowthNoiseCap * 100);
        }
        for (const auto& [key, f] : results)
            if (!f.error.empty()) {
                std::printf("  run failed   %s: %s\n", key.c_str(), f.error.c_str());
                ++failedRuns;
            }
        std::map<std::string, bool> judged;  // each run a check needs
        for (const Check& c : checks_)
            for (const std::string& run : c.runs) judged[run] = true;
        for (const GrowthCheck& g : growthFamilies_)
            for (const auto& [key, f] : results)
                if (SizeOf(key, g.family)) judged[key] = true;
        for (const auto& [key, f] : results)
            if (f.error.empty() && !judged.count(key)) {
                // A figure measured and never judged: the benchmark cannot fail on it.
                std::printf("  not judged   %s: no check of this benchmark judges it  DOES NOT HOLD\n", key.c_str());
                ++fails;
            }
        for (const Check& c : checks_) {
            const Judged j = c.judge(results);
            if (j.state == Judged::kNotRun && !filtered_) {
                std::printf("  %-64s judges nothing: no run of that name  DOES NOT HOLD\n", c.label.c_str());
                ++fails;
                continue;
            }
            if (j.state == Judged::kNotRun) {
                std::printf("  not run      %s\n", c.label.c_str());
                continue;
            }
            if (j.state == Judged::kFailedRun) {
                std::printf("  %-64s failed: %s  DOES NOT HOLD\n", c.label.c_str(), j.failure.c_str());
                ++fails;
                continue;
            }
            if (!j.counted) {
                const double limit = c.atMost ? c.limit * (1 + j.margin) : c.limit / (1 + j.margin);
                const bool ok = c.atMost ? j.atMin <= limit : j.atMin >= limit;
                char margin[64] = "";
                if (j.margin > 0) std::snprintf(margin, sizeof margin, " (%.3f, noise %.1f %%)", c.limit, j.margin * 100);
                std::printf("  %-64s min %8.3f  (median %8.3f)  limit %s %.3f%s  %s\n", c.label.c_str(), j.atMin,
                            j.atMedian, c.atMost ? "<=" : ">=", limit, margin, ok ? "holds" : "DOES NOT HOLD");
                ++(ok ? holds : fails);
                continue;
            }
            // The worst repetition of a count, the best of a disturbed figure.
            const bool byMin = c.atMost == (c.judging == kDisturbed);
            const bool byMedian = c.judging == kMedian;
            const double judged = byMedian ? j.atMedian : byMin ? j.atMin : j.atMax;
            const bool ok = c.atMost ? judged <= c.limit : judged >= c.limit;
            std::printf("  %-64s %s %8.3f  (min %.3f, median %.3f, max %.3f)  limit %s %.3f  %s\n", c.label.c_str(),
                        byMedian ? "median" : byMin ? "min" : "max", judged, j.atMin, j.atMedian, j.atMax,
                        c.atMost ? "<=" : ">=", c.limit, ok ? "holds" : "DOES NOT HOLD");
            ++(ok ? holds : fails);
        }
        for (const Shown& t : shown_) {
            const Judged j = t.ratio(results);
            if (j.state == Judged::kMeasured)
                std::printf("  %-64s min %8.3f  (median %8.3f)  limit %.3f  not judged: time\n", t.label.c_str(),
                            j.atMin, j.atMedian, t.limit);
        }
        const bool ok = fails == 0 && failedRuns == 0;
        std::printf("verdict: %s (%d held, %d did not, %d runs failed)\n",
                    !ok ? "DOES NOT HOLD" : holds ? "holds" : "nothing judged (no run selected)", holds, fails,
                    failedRuns);
        std::fflush(stdout);
        return ok ? 0 : 1;
    }

private:
    struct Check {
        std::string label;
        double limit;
        bool atMost;
        std::function<Judged(const Results&)> judge;
        Judging judging;
        std::vector<std::string> runs;  // what it judges
    };

    void Add(std::string label, double limit, bool atMost, std::function<Judged(const Results&)> judge,
             Judging judging, std::vector<std::string> runs) {
        checks_.push_back({std::move(label), limit, atMost, std::move(judge), judging, std::move(runs)});
    }

    // Whether the run is there and measured; fills the failure otherwise.
    static bool Fetch(const Results& r, const std::string& run, Judged& j) {
        const auto f = r.find(run);
        if (f == r.end()) return false;  // not selected: not run
        if (!f->second.error.empty() || f->second.seconds.empty()) {
            j.state = Judged::kFailedRun;
            j.failure = run + ": " + (f->second.error.empty() ? std::string("no time") : f->second.error);
            return false;
        }
        return true;
    }

    // The size at the end of a run's name ("BM_X/4000", "BM_X/n:4000").
    static std::optional<long> SizeOf(const std::string& key, const std::string& family) {
        if (key.size() <= family.size() + 1 || key.compare(0, family.size() + 1, family + "/") != 0)
            return std::nullopt;
        std::string rest = key.substr(family.size() + 1);
        const size_t colon = rest.find(':');
        if (colon != std::string::npos) rest = rest.substr(colon + 1);
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::atol(rest.c_str());
    }

    // How far the least of a run's repetitions may lie under its true cost:
    // the spread of its best quarter over the least (0 with fewer than five
    // repetitions, which show no spread worth the name).
    static double Noise(const Figures& f) {
        if (f.seconds.size() < 5) return 0;
        std::vector<double> s = f.seconds;
        std::sort(s.begin(), s.end());
        return s.front() > 0 ? (s[(s.size() - 1) / 4] - s.front()) / s.front() : 0;
    }

    // Whether every repetition of the run gave its instruction count.
    static bool HasCount(const Figures& f) {
        if (f.repetitions.empty()) return false;
        for (const auto& r : f.repetitions)
            if (!r.count("instructions") || r.at("instructions") <= 0) return false;
        return true;
    }

    void ExpandGrowth(const Results& results) {
        const InstructionCounter& counter = InstructionCounter::OfThisThread();
        countedGrowth_ = !growth_.empty();
        for (const auto& [family, limit, nLogN] : growth_)
            for (const auto& [key, f] : results)
                if (SizeOf(key, family) && f.error.empty() && !HasCount(f)) countedGrowth_ = false;
        if (!counter.Counts()) noCount_ = "no count by the processor: " + counter.Why();
        if (!callgrindWhy_.empty()) noCount_ += "; not by valgrind: " + callgrindWhy_;
        if (counter.Counts() && !countedGrowth_) noCount_ = "a run gave no instruction count (its loop is not bench::Counted)";
        else if (!countedGrowth_ && countedByCallgrind_)
            noCount_ += "; callgrind gave no count for a run (its loop is not bench::Counted)";
        for (const auto& [family, limit, nLogN] : growth_) {
            std::vector<std::pair<long, std::string>> sizes;
            for (const auto& [key, f] : results)
                if (const auto n = SizeOf(key, family)) sizes.push_back({*n, key});
            std::sort(sizes.begin(), sizes.end());
            growthFamilies_.push_back({family, limit, nLogN});
            if (sizes.size() < 2) {
                Add(family + " growth", limit, true, [](const Results&) { return Judged{}; }, kDisturbed, {});
                continue;
            }
            for (size_t k = 1; k < sizes.size(); ++k) {
                const auto [n1, small] = sizes[k - 1];
                const auto [n2, large] = sizes[k];
                const auto work = [nLogN](long n) {
                    return nLogN ? static_cast<double>(n) * std::log2(static_cast<double>(n)) : static_cast<double>(n);
                };
                const double allowed = limit / 2 * work(n2) / work(n1);
                const std::string label = family + " " + std::to_string(n1) + " -> " + std::to_string(n2);
                const auto timeRatio = [small, large](const Results& r) {
                    Judged j;
                    if (!Fetch(r, small, j) || !Fetch(r, large, j)) return j;
                    j.state = Judged::kMeasured;
                    j.atMin = r.at(large).Min() / r.at(small).Min();
                    j.atMedian = r.at(large).Median() / r.at(small).Median();
                    j.margin = std::min(kGrowthNoiseCap, Noise(r.at(large)));
                    return j;
                };
                if (!countedGrowth_) {
                    Add(label, allowed, true, timeRatio, kDisturbed, {small, large});
                    continue;
                }
                // The count is the same in every repetition but for the
                // odd interrupt: judged by its worst.
                Figure(label + " instructions", allowed, true,
                       [small, large](const Results& r) -> std::optional<double> {
                           const double a = r.at(small).counters.at("instructions");
                           const double b = r.at(large).counters.at("instructions");
                           return b / a;
                       },
                       {small, large});
                shown_.push_back({label + " time", allowed, timeRatio});
            }
        }
        growth_.clear();
    }

    static constexpr double kGrowthNoiseCap = 0.10;
    struct Shown {  // a time ratio shown beside the count that judges it
        std::string label;
        double limit;
        std::function<Judged(const Results&)> ratio;
    };
    std::vector<Shown> shown_;
    bool countedGrowth_ = false;
    bool countedByCallgrind_ = false;
    std::string callgrindWhy_;  // why callgrind gave no counts
    std::string noCount_;
    std::string against_;
    Clock clock_;
    bool timed_ = false;  // a time is judged
    bool peered_ = false;  // a time is judged against a peer's
    std::vector<Check> checks_;
    struct GrowthCheck {
        std::string family;
        double limitPerDoubling;
        bool nLogN;
    };
    std::vector<GrowthCheck> growth_, growthFamilies_;
    bool filtered_ = false;  // runs were selected with --benchmark_filter
};

}  // namespace bench
