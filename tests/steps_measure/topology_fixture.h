// The fixture of the topology tests: a corpus harness opened on the
// stand-in with its chain list translated, the result files' folder of its
// own, the step run with its protocol caught.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "script/Script.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_measure/TopologyTest.h"
#include "steps_uut/StepsUut.h"
#include "topology_corpus.h"
#include "test_paths.h"

// A trace hook's text, passed on to the hook it stands in front of.
inline std::string ForwardTrace(SpyTraceFn next, int level, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (next) next(level, "%s", text);
    return text;
}

class TopologyTest : public MeasStepsTest {
protected:
    void SetUp() override {
        MeasStepsTest::SetUp();
        std::snprintf(savedDocs_, sizeof savedDocs_, "%s", UserDocsFolder);
        docs_ = Cp1251Path(QRX_TEST_OUT_DIR) + "/topology-docs-" + std::to_string(getpid());
        MakePath(docs_.c_str());
        std::snprintf(UserDocsFolder, sizeof UserDocsFolder, "%s", docs_.c_str());
    }
    void TearDown() override {
        // The result files and whatever a run through the run loop left (its summary).
        std::vector<std::string> left;
        char name[MAX_FILENAME_LEN] = "";
        for (int rc = GetFirstFile((docs_ + "/*.*").c_str(), 1, 1, 1, 1, 1, 0, name); rc == 0; rc = GetNextFile(name))
            left.push_back(name);
        for (const std::string& f : left) {
            SetFileAttrs((docs_ + "/" + f).c_str(), 0, -1, -1, -1);  // the summary is left read-only
            DeleteFile((docs_ + "/" + f).c_str());
        }
        DeleteDir(docs_.c_str());
        std::snprintf(UserDocsFolder, sizeof UserDocsFolder, "%s", savedDocs_);
        MeasStepsTest::TearDown();
    }

    StepTypeMethods* Type() { return FindStepType("testtopology"); }
    std::string Describe(StepRecord* s) {
        static char text[4096];
        return std::string(text, Type()->describe(s, text, sizeof text));
    }

    void Open(const CorpusHarness& h) {
        netlistPath_ = WriteTempFile("topology.net", h.NetlistText());
        OpenHarness(netlistPath_, h.ChannelLines(), 40 * h.connectors);
        int32_t pos = 0;
        char err[512] = "";
        ASSERT_GE(TranslateCha(0, h.ChainList().c_str(), &pos, err), 1) << U(err) << " at " << pos;
        d6483->meas.blocks[MEAS_KIND_R].delay = 0.0;
        HwType = 4;
    }
    int32_t Point(const std::string& name) { return FindContactIndexSorted(name.c_str()); }

    struct Outcome {
        int32_t result;
        std::string report;
    };
    Outcome RunStep(StepRecord* s, int withoutHardware = 0) {
        Outcome o{0, ""};
        o.report = ProtocolOf([&] {
            StopRequested = 0;
            WithoutHardware = withoutHardware;
            o.result = Type()->run(s);
            WithoutHardware = 1;
        });
        return o;
    }
    std::string File(const char* name) {
        std::string text;
        SysReadWholeFile((docs_ + "/" + name).c_str(), &text, 0);
        return text;
    }
    // The report of the topology test, from its heading's norms on.
    static std::string FaultSection(const std::string& report) {
        const size_t at = report.find("Проверка топологии цепей.");
        if (at == std::string::npos) return "";
        const size_t end = report.find("на КЗ: не менее", at);
        const size_t nl = end == std::string::npos ? std::string::npos : report.find('\n', end);
        return nl == std::string::npos ? "" : report.substr(nl + 1);
    }

    // The loaded program run through the run loop as the operator starts
    // it; its protocol (removed afterwards), empty when none was written.
    std::string RunLoadedProgram() {
        ProtocolLevel = 1;
        Run();
        CloseRunLogFile();
        std::string protocol;
        EXPECT_EQ(SysReadWholeFile(RunProtocolPath, &protocol, 1), 0) << U(RunProtocolPath);
        SetFileAttrs(RunProtocolPath, 0, -1, -1, -1);  // a closed protocol is kept read-only
        EXPECT_EQ(DeleteFile(RunProtocolPath), 0);
        return protocol;
    }

    std::string docs_;
    char savedDocs_[MAX_PATHNAME_LEN] = "";
};
