// Pair tables of 10,000 to 80,000 rows of 8 columns, read from a delimited
// text file and from a workbook and parsed into pairs, and a connector
// library of as many entries loaded from its file. Each is judged by linear
// growth: twice the rows (entries) at most 2.2 times the time. Run by hand:
// build/bin/import_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/zip/zip.h"
#include "tests/bench/verdict.h"

namespace {

// The files in a folder of this run's own: runs side by side must not read
// or delete each other's tables.
const std::string& Folder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qrx-import-bench-XXXXXX";
        if (!mkdtemp(path.data())) path = ".";
        return path;
    }();
    return folder;
}

std::string Row(int i) {
    char line[160];
    std::snprintf(line, sizeof line, "X%d;%d;XS%d;%d;%d - %d;comment %d;wire %d;%d\r\n", i / 40, i % 40 + 1,
                  i / 25, i % 25 + 1, i % 7 + 1, i % 7 + 10, i, i % 13, i);
    return line;
}

std::string CsvFile(int rows) {
    const std::string path = Folder() + "/bench_pairs_" + std::to_string(rows) + ".csv";
    std::string text = "J1;C1;J2;C2;R;note;wire;n\r\n";
    for (int i = 0; i < rows; ++i) text += Row(i);
    SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0);
    return path;
}

std::string XlsxFile(int rows) {
    const std::string path = Folder() + "/bench_pairs_" + std::to_string(rows) + ".xlsx";
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet><sheetData>";
    for (int i = -1; i < rows; ++i) {
        const std::string r = i < 0 ? std::string("J1;C1;J2;C2;R;note;wire;n\r\n") : Row(i);
        sheet += "<row>";
        size_t start = 0;
        for (int c = 0; c < 8; ++c) {
            size_t end = r.find_first_of(";\r", start);
            sheet += "<c t=\"inlineStr\"><is><t>" + r.substr(start, end - start) + "</t></is></c>";
            start = end + 1;
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    std::string error;
    zipio::WriteNewArchive(path.c_str(), {{"xl/worksheets/sheet1.xml", sheet}}, &error);
    return path;
}

void Parse(benchmark::State& state, const std::string& path) {
    ImportSettings s = {1, ':', 1, 3, 2, 4, 2, 0, 0, 1, 5};
    CurrentImportSettings = &s;
    for (auto _ : bench::Counted(state)) {
        ReadTableFile(path.c_str());
        ImportedPairList* list = ParseImportedPairs(&ImportedSheetTable.sheet[0]);
        const bool wrong = !list || list->pairCount != state.range(0);
        benchmark::DoNotOptimize(list);
        FreeImportedPairs(list);
        FreeAllImportedSheets();
        if (wrong) {
            state.SkipWithError("wrong pair count");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CsvToPairs(benchmark::State& state) {
    const std::string path = CsvFile(static_cast<int>(state.range(0)));
    Parse(state, path);
    DeleteFile(path.c_str());
}

void BM_XlsxToPairs(benchmark::State& state) {
    const std::string path = XlsxFile(static_cast<int>(state.range(0)));
    Parse(state, path);
    DeleteFile(path.c_str());
}

// A connector library of n entries, each with a comment and a contact list
// of two ranges, loaded into an empty library.
void BM_LoadLibrary(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string path = Folder() + "/bench_JacksDB_" + std::to_string(n) + ".ini";
    std::string text = "[COMMON]\r\nDBTYPE = JACKS\r\n";
    for (int i = 0; i < n; ++i) {
        char entry[200];
        std::snprintf(entry, sizeof entry, "[DB%d]\r\nNAME = РС-%d вилка\r\nCOMMENT = разъем %d\r\nTEXT = 1-%d/А1-%d\r\n",
                      i, i, i, i % 50 + 1, i % 7 + 1);
        text += entry;
    }
    SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0);
    LibraryDescr lib{};
    lib.kind = LIBRARY_JACKS;
    for (auto _ : bench::Counted(state)) {
        LoadLibraryFile(&lib, path.c_str());
        if (lib.count != n) {
            state.SkipWithError("wrong entry count");
            FreeLibraryEntries(&lib);
            break;
        }
        bench::PauseTiming(state);
        FreeLibraryEntries(&lib);
        bench::ResumeTiming(state);
    }
    state.SetItemsProcessed(state.iterations() * n);
    DeleteFile(path.c_str());
}

BENCHMARK(BM_CsvToPairs)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxToPairs)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLibrary)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::Verdict verdict("linear growth: twice the rows or entries at most 2.2 times the time",
                           bench::kCpuTime);
    verdict.Growth("BM_CsvToPairs");
    verdict.Growth("BM_XlsxToPairs");
    verdict.Growth("BM_LoadLibrary");
    const int status = verdict.Run(argc, argv);
    if (Folder() != ".") rmdir(Folder().c_str());
    return status;
}
