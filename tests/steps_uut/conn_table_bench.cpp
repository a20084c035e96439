// Connection statements from large tables of point pairs: N rows over
// connectors of 50 contacts, with runs, gaps, letter pins, reserved rows
// and shields, built into the connection editor's text box. Judged by
// linear growth: twice the rows at most 2.2 times the processor time (four
// times at most 4.4). Built with the tests when Google Benchmark is there,
// run by hand: build/bin/conn_table_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "libraries/Libraries.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_test.h"
#include "stepTranslateInstrCon.h"
#include "steps_uut/uut_internal.h"
#include "tests/bench/verdict.h"

namespace {

std::string Rows(int rows) {
    std::string text = "UUT;конт;инстр;конт\n";
    for (int i = 0; i < rows; ++i) {
        const int jack = i / 50 + 1, pin = i % 50 + 1;
        std::string contact = std::to_string(pin);
        if (pin % 7 == 0) contact = "reserved";
        else if (pin > 40) contact = std::string(1, static_cast<char>('A' + pin - 41));
        const std::string channel = pin == 13 ? "Экран" : std::to_string((pin % 11 == 0) ? pin + 100 : pin);
        text += "X" + std::to_string(jack) + ";" + contact + ";K" + std::to_string(jack) + ";" + channel + "\n";
    }
    return text;
}

int Panel() {
    static int panel = 0;
    if (panel > 0) return panel;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UiSetPopupHook([](const UiPopupRequest&, UiPopupAnswer& a) { a.result = 1; });
    UiRegisterCallbacks_stepTranslateInstrCon();
    panel = LoadPanel(0, "stepTranslateInstrCon.uir", TICP);
    if (panel <= 0) std::abort();
    return panel;
}

void BM_TableToConnText(benchmark::State& state) {
    const int p = Panel();
    const std::string rows = Rows(static_cast<int>(state.range(0)));
    ImportSettings settings = ImpPairsConns;
    CurrentImportSettings = &settings;
    int length = 0;
    // One untimed pass first: the heap grows to the table's size before the
    // measured ones, so that a size is not charged for its first page faults.
    {
        std::string text = rows;
        ImportedSheet sheet{};
        ParseDelimitedText(&sheet, text.data());
        BuildConnTextFromTable(&sheet, p, TICP_TEXTBOX);
    }
    for (auto _ : bench::Counted(state)) {
        bench::PauseTiming(state);
        std::string text = rows;
        ImportedSheet sheet{};
        ParseDelimitedText(&sheet, text.data());
        ResetTextBox(p, TICP_TEXTBOX, "");
        bench::ResumeTiming(state);
        BuildConnTextFromTable(&sheet, p, TICP_TEXTBOX);
        bench::PauseTiming(state);
        GetCtrlAttribute(p, TICP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
        if (length <= 0) state.SkipWithError("no text");
        bench::ResumeTiming(state);
    }
    state.counters["rows"] = static_cast<double>(state.range(0));
    state.counters["chars"] = length;
}
BENCHMARK(BM_TableToConnText)->Arg(10000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The importer's share of it: the pairs of the sheet alone.
void BM_ParsePairsOnly(benchmark::State& state) {
    const std::string rows = Rows(static_cast<int>(state.range(0)));
    ImportSettings settings = ImpPairsConns;
    CurrentImportSettings = &settings;
    for (auto _ : bench::Counted(state)) {
        bench::PauseTiming(state);
        std::string text = rows;
        ImportedSheet sheet{};
        ParseDelimitedText(&sheet, text.data());
        bench::ResumeTiming(state);
        ImportedPairList* pairs = ParseImportedPairs(&sheet);
        if (!pairs || pairs->pairCount <= 0) state.SkipWithError("no pairs");
        FreeImportedPairs(pairs);
        FreeImportedSheet(&sheet);
    }
}
BENCHMARK(BM_ParsePairsOnly)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict v("linear growth: twice the rows at most 2.2 times the time", bench::kCpuTime);
    v.Growth("BM_TableToConnText");
    v.Growth("BM_ParsePairsOnly");
    return v.Run(argc, argv);
}
