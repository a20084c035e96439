// The task-file import of a large file: N chains and 30 measurement
// statements (the most the format takes) naming N/10 chains each (2,000 at
// 20,000 chains: the whole file doubles with the chains), the whole command from the file to
// the finished program (the reader's two passes, the option masks of the
// chains, the chain list and the steps); and the element-key search on a
// hostile key, which stops at its try limit. Judged by linear growth (twice
// the chains at most 2.2 times the processor time) and by the try limit
// (TASK_KEY_TRIES_MAX, one try over: the one that stops it). Built, not run
// by the tests.
#include <benchmark/benchmark.h>

#include <string>

#include "libraries/Libraries.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "tests/bench/verdict.h"

namespace {

class Station : public MeasStepsTest {
public:
    void TestBody() override {}
    void Open() {
        SetUp();
        UiSetPopupHook([this](const UiPopupRequest& r, UiPopupAnswer& a) {
            if (r.kind == UI_POPUP_FILE_SELECT) {
                a.result = VAL_EXISTING_FILE_SELECTED;
                a.text = path_;
            } else {
                a.result = 2;  // the program before is not saved
            }
        });
    }
    void Close() {
        UiSetPopupHook(nullptr);
        TearDown();
    }
    void Write(int chains) {
        std::string t = "СОЕДИНЕНИЯ:\n";
        for (int i = 1; i <= chains; ++i)
            t += "Ц" + std::to_string(i) + ": X" + std::to_string(i / 100 + 1) + "/" + std::to_string(i % 100 + 1) + ";\n";
        t += "КОНЕЦ\nИЗМЕРЕНИЯ:\n";
        for (int s = 0; s < 30; ++s) {
            for (int k = 0; k < chains / 10; ++k) {
                const int chain = (s * (chains / 10) + k * 7) % chains + 1;
                t += (k ? ", Ц" : "Ц") + std::to_string(chain);
            }
            t += ": Rсв = 1 Ом, UTIR = 500|0|0|100М;\n";
        }
        t += "КОНЕЦ\n";
        path_ = WriteTempFile("bench.tsk", t);
        bytes_ = t.size();
    }
    std::string path_;
    size_t bytes_ = 0;
};

void BM_ImportTaskFile(benchmark::State& state) {
    const int chains = static_cast<int>(state.range(0));
    Station s;
    s.Open();
    s.Write(chains);
    int steps = 0;
    for (auto _ : bench::Counted(state)) {
        ImportTaskFile();
        steps = Program.stepCount;
    }
    if (steps != 1 + 1 + 30 * 5) state.SkipWithError("the program is not the one expected");
    state.counters["chains"] = chains;
    state.counters["steps"] = steps;
    state.counters["bytes"] = static_cast<double>(s.bytes_);
    s.Close();
}
BENCHMARK(BM_ImportTaskFile)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// A key of 20 entries of 30 alternatives each, all matching until the
// designation's last letter: the search stops after its limit of tries.
void BM_HostileKey(benchmark::State& state) {
    std::string key;
    for (int e = 0; e < 20; ++e) {
        key += "Е" + std::to_string(e);
        for (int a = 0; a < 29; ++a) key += " 'a'";
        key += " (-);";
    }
    const std::string text = "КЛЮЧИ:\nК1 Т */ " + key + " */;\nКОНЕЦ\nПЕРЕЧЕНЬ ЭЛЕМЕНТОВ:\nE1: Элемент : " +
                             std::string(19, 'a') + "z;\nКОНЕЦ\n";
    long tries = 0;
    for (auto _ : bench::Counted(state)) {
        TaskSection** sections = nullptr;
        int count = 0;
        if (ParseTaskText(text.c_str(), &sections, &count) != 0) {
            state.SkipWithError("refused");
            break;
        }
        tries = TaskKeyTries;
        FreeTaskSections(sections, count);
    }
    state.counters["tries"] = static_cast<double>(tries);
}
BENCHMARK(BM_HostileKey)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict v("linear growth of the import (twice the chains at most 2.2 times the time) and the key "
                     "search's try limit",
                     bench::kCpuTime);
    v.Growth("BM_ImportTaskFile");
    v.Counter("BM_HostileKey", "tries", TASK_KEY_TRIES_MAX + 1.0);
    return v.Run(argc, argv);
}
