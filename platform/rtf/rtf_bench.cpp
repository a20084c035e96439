// Times a long run's protocol in the rich-text view: lines appended one by
// one, the whole text written as RTF, read into another view and resized.
// Judged by growth as n log n in the lines (as the text layout grows), 10 %
// over at most, in processor time; a view that lost lines fails. Built with the project,
// run by hand: build/bin/rtf_bench (offscreen without a display)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextEdit>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/rtf/rtf_qt.h"
#include "tests/bench/verdict.h"

static void BM_ProtocolLines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : bench::Counted(state)) {
        QTextEdit edit;
        for (int i = 0; i < lines; ++i) {
            rtf::SetSelStart(&edit, INT_MAX);
            rtf::SetSelColor(&edit, i % 7 ? 0 : 0xD0);
            rtf::SetSelBold(&edit, i % 7 ? 0 : 1);
            rtf::SetSelText(&edit, "Проверка цепи: R = 0.5 Ом, в норме\n");
        }
        std::string text;
        rtf::GetTextRTF(&edit, text);
        QTextEdit other;
        rtf::SetTextRTF(&other, text);
        rtf::SetSelStart(&other, 0);
        rtf::SetSelLength(&other, INT_MAX);
        rtf::SetSelFontSize(&other, 9);
        if (other.document()->blockCount() < lines) {
            state.SkipWithError("lines lost");
            break;
        }
    }
    state.SetComplexityN(lines);
}
BENCHMARK(BM_ProtocolLines)->RangeMultiplier(4)->Range(1250, 20000)->Unit(benchmark::kMillisecond)->Complexity();

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    bench::Verdict v("growth at most as n log n in the lines, 10 % over", bench::kCpuTime);
    v.Growth("BM_ProtocolLines", 2.2, true);
    return v.Run(argc, argv);
}
