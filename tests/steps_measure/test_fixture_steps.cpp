// The fixture steps on the stand-in: calibration with plugs placed while the
// operator's message waits, the section written back, interrupted and
// sessionless calibrations, values files written safely, the resistances in
// force for the continuity test and cleared at the next run start, the
// capacitance table through the engine, and the "Все пары" tool.
// The main panel file's numbers first: it names a panel TEST, as GoogleTest does.
#include "QRX.h"
#undef TEST
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "measure/Measure.h"
#include "measure_test_util.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/ui/ui_test.h"
#include "script/Script.h"
#include "stepTestR.h"
#include "stepTranslateExCal.h"
#include "stepTranslateExCal_C.h"
#include "steps_uut/StepsUut.h"
#include "test_paths.h"
#include "hardware/vq6483vxi_32.h"

namespace {

const char kSampleChannels[] = "P1C1 = X1:1-10\nP1C2 = X2:1-10\nP1C3 = X3:1-12\nP1C4 = X4:1-8\n";
// Leads of 0.2 to 0.5 ohm on the points the tests use, and one of 0.9 ohm
// that lifts the chain X1:1-X2:1 above 1 ohm.
const char kLeads[] =
    "LEAD X1:1 0.2\nLEAD X1:2 0.3\nLEAD X1:3 0.4\nLEAD X2:1 0.9\nLEAD X2:2 0.45\nLEAD X2:3 0.35\n"
    "LEAD X4:7 0.5\nLEAD X4:8 0.3\nLEAD X1:5 0.25\nLEAD X2:5 0.25\n";

std::string ReadText(const std::string& path) {
    std::string s;
    SysReadWholeFile(path.c_str(), &s, 0);
    return s;
}

class FixtureSteps : public MeasStepsTest {
protected:
    void TearDown() override {
        UiSetPopupHook({});
        if (d6483) {
            MemFree(d6483->fixtureCaps);
            d6483->fixtureCaps = nullptr;
            d6483->fixtureCapCount = 0;
        }
        for (const std::string& f : files_) DeleteFile(f.c_str());
        MeasStepsTest::TearDown();
    }
    // The sample harness (or its twin) with the leads; the points named.
    void Open(const char* sample = "harness_good.net", const std::string& extra = "") {
        netlistPath_ = WriteTempFile("fixture.net", ReadText(Cp1251Path(QRX_SAMPLES_DIR) + "/" + sample) + kLeads + extra);
        OpenHarness(netlistPath_, kSampleChannels, 40);
        WithoutHardware = 0;
    }
    std::string Keep(const std::string& path) {
        files_.push_back(path);
        return path;
    }
    // A fixture step of the program with the text; its panel shown.
    StepRecord* Step(const char* key, const std::string& text, int* panel) {
        StepRecord* s = Add(key);
        StepTypeMethods* type = FindStepType(key);
        SetCurrentStep(s);
        *panel = type->show(s);
        ClearTextCtrl(*panel, std::strcmp(key, "translexcal") == 0 ? TXCP_TEXTBOX : TXCCP_TEXTBOX, text.c_str());
        type->readPanel(s);
        return s;
    }
    std::string BoxText(int panel, int control) {
        char* t = DescrBoxText(panel, control);
        std::string s = t ? t : "";
        MemFree(t);
        return s;
    }
    // Answers each operator message: the plug statements for it, then the answer.
    void Plugs(std::vector<std::pair<std::vector<std::string>, int>> steps) {
        popups_.reset();
        shown_.clear();
        auto script = std::make_shared<std::vector<std::pair<std::vector<std::string>, int>>>(std::move(steps));
        UiSetPopupHook([this, script](const UiPopupRequest& rq, UiPopupAnswer& a) {
            shown_.push_back(rq.text);
            if (script->empty()) {
                a.result = 0;
                return;
            }
            auto step = script->front();
            script->erase(script->begin());
            for (const std::string& st : step.first) EXPECT_EQ(SimFault(Session(), st.c_str()), 0) << st;
            a.result = step.second;
        });
    }
    // One two-wire reading between two points, as the engine takes it.
    double Ohms(const char* a, const char* b) {
        ContactRecord* g1[1] = {&ContactTable[FindContactIndexSorted(a)]};
        ContactRecord* g2[1] = {&ContactTable[FindContactIndexSorted(b)]};
        MeasModeSettings& r = d6483->meas.blocks[MEAS_KIND_R];
        r.range = 0.0;
        vq6483_conn_off_all(Session());
        EXPECT_EQ(SetMeterStatus(SetupMeasMode(1)), 0);
        double v = -1.0;
        int two = 0;
        EXPECT_EQ(MeasureBetweenGroups(1, 0.0, 1, g1, 1, g2, "A", "B", &v, nullptr, &two, nullptr), 0);
        return v;
    }
    double Farads(const char* a, const char* b) {
        ContactRecord* g1[1] = {&ContactTable[FindContactIndexSorted(a)]};
        ContactRecord* g2[1] = {&ContactTable[FindContactIndexSorted(b)]};
        d6483->meas.blocks[MEAS_KIND_C].range = 0.0;
        vq6483_conn_off_all(Session());
        EXPECT_EQ(SetMeterStatus(SetupMeasMode(8)), 0);
        double v = -1.0;
        int two = 0;
        EXPECT_EQ(MeasureBetweenGroups(8, 0.0, 1, g1, 1, g2, "A", "B", &v, nullptr, &two, nullptr), 0);
        return v;
    }
    int Ch(const char* name) { return ContactTable[FindContactIndexSorted(name)].chan[0]; }
    std::vector<std::string> shown_;
    std::vector<std::string> files_;
};

const char kCalib[] =
    "Сообщение Заглушка 1 на X1:1-3\n"
    "X1:1, X1:2, X1:3;\n"
    "Сообщение Заглушка 2 на X4:7-8\n"
    "X4:7, X4:8;\n"
    ";---------------------------\n"
    "СОПРОТИВЛЕНИЯ\n\nX1:1 = 9;\nX2:2 = 1;\n";
const char kWritten[] =
    "Сообщение Заглушка 1 на X1:1-3\n"
    "X1:1, X1:2, X1:3;\n"
    "Сообщение Заглушка 2 на X4:7-8\n"
    "X4:7, X4:8;\n\n"
    ";---------------------------\n"
    "СОПРОТИВЛЕНИЯ\n\n"
    "X1:1 = 0.200, 0.200;\n"
    "X1:2 = 0.300, 0.300;\n"
    "X1:3 = 0.400, 0.400;\n"
    "X4:7 = 0.400, 0.400;\n"
    "X4:8 = 0.400, 0.400;\n";

const char kRulerLine[] = ";---------------------------";

std::vector<std::pair<std::vector<std::string>, int>> TwoPlugs(int secondAnswer = 1) {
    return {{{"HARNESS OFF", "SHORT X1:1 X1:2", "SHORT X1:2 X1:3"}, 1},
            {{"CUT X1:1 X1:2", "CUT X1:2 X1:3", "SHORT X4:7 X4:8"}, secondAnswer}};
}

// Three points take their leads from the three-wire reading, two points
// half their loop; the section is written after the ruler, once however
// often it is calibrated; the driver then takes the leads off.
TEST_F(FixtureSteps, ResistanceCalibrationWithPlugs) {
    Open();
    int p = 0;
    StepRecord* s = Step("translexcal", kCalib, &p);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Plugs(TwoPlugs());
        txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(U(StatusText), "OK");
        EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(kWritten));
        ASSERT_EQ(shown_.size(), 2u);
        EXPECT_EQ(U(shown_[0]), U("Заглушка 1 на X1:1-3"));
        ASSERT_EQ(SimFault(Session(), "CUT X4:7 X4:8"), 0);
        ASSERT_EQ(SimFault(Session(), "HARNESS ON"), 0);
    }
    EXPECT_EQ(IsRunning, 0);
    // The calibrated leads are in force: X1:1-X2:1 reads its wire and X2:1's lead.
    WithoutHardware = 0;
    EXPECT_NEAR(Ohms("X1:1", "X2:1"), 0.05 + 0.9, 0.002);
    // The written section applies as it was calibrated (each lead within 1 mOhm).
    FindStepType("translexcal")->readPanel(s);
    txcp_Translate(p, TXCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), "OK");
    WithoutHardware = 0;
    EXPECT_NEAR(Ohms("X1:2", "X2:2"), 0.05 + 0.45, 0.001);
}

// "Прервать" on the first plug's message, or STOP while it waits, ends the
// calibration before it measured anything: the description stays whole and
// the line says so. Without a session nothing is measured and the line
// says that instead of "OK".
TEST_F(FixtureSteps, ACalibrationEndedBeforeItsFirstValueOrWithoutSessionWritesNothing) {
    Open();
    int p = 0;
    Step("translexcal", kCalib, &p);
    Plugs({{{"HARNESS OFF"}, 2}});
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), U(FixtureUnmeasuredText));
    EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(kCalib));
    EXPECT_EQ(IsRunning, 0);
    SimFault(Session(), "CLEAR");
    // STOP pressed while the first plug's message waits: the same.
    UiPopupHook plug = [this](const UiPopupRequest& rq, UiPopupAnswer& a) {
        shown_.push_back(rq.text);
        for (const char* st : {"HARNESS OFF", "SHORT X1:1 X1:2", "SHORT X1:2 X1:3"}) SimFault(Session(), st);
        EXPECT_EQ(IsRunning, 1);
        StopRequested = 1;
        a.result = 1;
    };
    UiSetPopupHook(plug);
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    StopRequested = 0;
    EXPECT_EQ(U(StatusText), U(FixtureUnmeasuredText));
    EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(kCalib));
    EXPECT_EQ(IsRunning, 0);
    SimFault(Session(), "CLEAR");

    const uint32_t session = instr6483->session;
    instr6483->session = 0;
    Plugs({{{}, 1}, {{}, 1}});
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    instr6483->session = session;
    EXPECT_EQ(U(StatusText), U(FixtureNoSessionText));
    EXPECT_EQ(shown_.size(), 2u);
    EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(kCalib));
}

// Ended part-way, by STOP while the second plug's message waits, by the
// meter failing on the second plug's first reading, or by "Прервать", a calibration writes the
// values it measured and keeps the old ones of the points it did not reach
// (in the values file it names, or inline), puts them all in force, and
// says so; a failure keeps its own message first.
TEST_F(FixtureSteps, ACalibrationEndedPartWayKeepsWhatItMeasuredAndTheOldValues) {
    const std::string dir = Cp1251Path(QRX_PNG_DIR);
    MakePath(dir.c_str());
    const std::string target = Keep(dir + "/частично.excal");
    const std::string old = "СОПРОТИВЛЕНИЯ\r\nX1:1 = 9;\r\nX2:2 = 0.45;\r\nX4:8 = 2, 3;\r\n";
    const std::string text = "Сообщение Заглушка 1 на X1:1-3\nX1:1, X1:2, X1:3;\n"
                             "Сообщение Заглушка 2 на X4:7-8\nX4:7, X4:8;\n"
                             "СОПРОТИВЛЕНИЯ = файл " + target + "\n";
    const char* const kept = "СОПРОТИВЛЕНИЯ\nX1:1 = 0.200, 0.200;\nX1:2 = 0.300, 0.300;\nX1:3 = 0.400, 0.400;\n"
                             "X2:2 = 0.450, 0.450;\nX4:8 = 2.000, 3.000;\n";
    struct Ending {
        const char* name;
        const char* fault;  // the stand-in's failing call; none: STOP pressed
    } endings[] = {{"STOP", nullptr}, {"meter failure", "vq6483_measure_autorange:2:0xBFFC0801"}};
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        // The three-wire reading of the first plug takes one reading; the second plug's first one fails.
        if (e.fault) setenv("VQ6483_FAIL", e.fault, 1);
        Open();
        unsetenv("VQ6483_FAIL");
        ASSERT_EQ(SysWriteWholeFile(target.c_str(), old.data(), old.size(), 0), 0);
        int p = 0;
        Step("translexcal", text, &p);
        Plugs(TwoPlugs());
        UiPopupHook plugs = [this, e](const UiPopupRequest& rq, UiPopupAnswer& a) {
            const auto placed = TwoPlugs()[shown_.size()].first;
            shown_.push_back(rq.text);
            for (const std::string& st : placed) EXPECT_EQ(SimFault(Session(), st.c_str()), 0) << st;
            if (shown_.size() == 2 && !e.fault) StopRequested = 1;
            a.result = 1;
        };
        UiSetPopupHook(plugs);
        txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
        StopRequested = 0;
        EXPECT_EQ(shown_.size(), 2u);
        EXPECT_EQ(IsRunning, 0);
        std::string written;
        ASSERT_EQ(SysReadWholeFile(target.c_str(), &written, 1), 0);
        EXPECT_EQ(U(written), U(kept));
        EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(text));
        if (e.fault) {
            const std::string status = StatusText;
            EXPECT_NE(status.find(FixturePartlyWrittenText), std::string::npos) << U(status);
            EXPECT_NE(status.find(FixturePartlyWrittenText), 0u) << "the failure itself comes first";
        } else {
            EXPECT_EQ(U(StatusText), U(FixtureInterruptedText));
        }
        // X1:2's measured lead and X2:2's old one are both in force.
        ASSERT_EQ(SimFault(Session(), "CUT X4:7 X4:8"), 0);
        ASSERT_EQ(SimFault(Session(), "HARNESS ON"), 0);
        WithoutHardware = 0;
        EXPECT_NEAR(Ohms("X1:2", "X2:2"), 0.05, 0.002);
    }

    // Inline: "Прервать" on the second plug's message; the unreached old
    // values stay as they stood, X2:2's of 1 Ohm among them.
    int p = 0;
    Step("translexcal", kCalib, &p);
    Plugs(TwoPlugs(2));
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), U(FixtureInterruptedText));
    const std::string inlineKept = std::string(kWritten).substr(0, std::string(kWritten).find("X4:7 = ")) +
                                   "X2:2 = 1.000, 1.000;\n";
    EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(inlineKept));
}

// Capacitance ended part-way: the measured pair replaces its old entry
// (named the other way round), the pairs not reached keep theirs after it,
// and that whole table is in force.
TEST_F(FixtureSteps, ACapacitanceCalibrationEndedPartWayKeepsTheUnreachedPairs) {
    Open("harness_good.net", "FIXCAP X4:7 X4:8 2n\nFIXCAP X1:1 X1:2 500p\n");
    d6483->ParasiticCap = 30e-12;
    int p = 0;
    const std::string calib = "Сообщение Снимите жгут\nX4:7, X4:8;\nСообщение Дальше\nX1:1,X1:2;\n";
    Step("translexcal_c", calib + "ЕМКОСТИ\nX1:2, X1:1 = 7e-10;\nX4:8, X4:7 = 5n;\nX2:1, X2:2 = 1n;\n", &p);
    Plugs({{{"HARNESS OFF"}, 1}, {{}, 2}});
    txccp_Calibrate(p, TXCCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), U(FixtureInterruptedText));
    EXPECT_EQ(U(BoxText(p, TXCCP_TEXTBOX)), U(calib + "\n" + kRulerLine +
                                             "\nЕМКОСТИ\n\nX4:7, X4:8 = 2.000e-09;\nX1:2, X1:1 = 7.000e-10;\n"
                                             "X2:1, X2:2 = 1.000e-09;\n"));
    ASSERT_EQ(d6483->fixtureCapCount, 3);
    EXPECT_NEAR(LookupFixtureCap(Ch("X4:8"), Ch("X4:7")), 2e-9, 1e-12);
    EXPECT_NEAR(LookupFixtureCap(Ch("X1:1"), Ch("X1:2")), 7e-10, 1e-15);
    EXPECT_NEAR(LookupFixtureCap(Ch("X2:1"), Ch("X2:2")), 1e-9, 1e-15);
}

// The main window's STOP during a calibration: enabled and heard between
// the lines, confirmed, it ends the calibration; heard before the first
// line, nothing is written, and the window is as before the calibration.
TEST_F(FixtureSteps, StopEndsACalibrationBetweenItsLines) {
    Open();
    int p = 0;
    Step("translexcal", "X1:1, X1:2;\nX1:2, X1:3;\n", &p);
    InstallCtrlCallback(MainPanel, MP_STOP, mp_Stop, nullptr);
    DisplayPanel(MainPanel);
    popups_.reset();  // the old script takes its hook along when it goes
    popups_ = std::make_unique<UiPopupScript>();
    popups_->Answer(1);  // "Прервать исполнение?" - "Да"
    static int stopDimmed;
    stopDimmed = -1;
    static int g_editor;
    g_editor = p;
    // the person clicks STOP once the calibration runs
    static void (*click)(void*) = [](void*) {
        if (!IsRunning) {
            PostDeferredCall(click, nullptr);
            return;
        }
        GetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, &stopDimmed);
        // the editor's tools wait meanwhile: a second calibration would share this one's state
        txcp_Calibrate(g_editor, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
        txcp_Translate(g_editor, TXCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
        UiTestClick(MainPanel, MP_STOP);
    };
    PostDeferredCall(click, nullptr);
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(stopDimmed, 0) << "STOP is live during the calibration";
    ASSERT_EQ(popups_->Shown().size(), 1u);
    EXPECT_EQ(U(popups_->Shown()[0].text), U("Прервать исполнение?"));
    EXPECT_EQ(U(StatusText), U(FixtureUnmeasuredText));
    EXPECT_EQ(IsRunning, 0);
    int dimmed = 0;
    GetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    StopRequested = 0;
}

// The values file: a file of another kind is replaced only when the
// engineer agrees; the written file is Windows-1251 with CR LF; a failed
// write leaves the old file as it was.
TEST_F(FixtureSteps, CalibrationIntoAFile) {
    Open();
    const std::string dir = Cp1251Path(QRX_PNG_DIR);
    MakePath(dir.c_str());
    const std::string target = Keep(dir + "/калибровка.excal");
    const std::string foreign = "Заметки наладчика\r\n";
    ASSERT_EQ(SysWriteWholeFile(target.c_str(), foreign.data(), foreign.size(), 0), 0);
    const std::string text = "X1:1, X1:2, X1:3;\nСОПРОТИВЛЕНИЯ = файл " + target + "\n";
    int p = 0;
    Step("translexcal", text, &p);
    // The plug stands before the calibration; the popups are the question.
    auto plugs = [&](int question) {
        SimFault(Session(), "CLEAR");
        for (const char* st : {"HARNESS OFF", "SHORT X1:1 X1:2", "SHORT X1:2 X1:3"}) ASSERT_EQ(SimFault(Session(), st), 0);
        Plugs({{{}, question}});
    };
    plugs(2);
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_NE(shown_[0].find(target), std::string::npos);
    EXPECT_EQ(ReadText(target), foreign);
    EXPECT_NE(U(StatusText).find(U(target)), std::string::npos);
    SimFault(Session(), "CLEAR");

    plugs(1);
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), "OK");
    EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(text));
    const std::string written = ReadText(target);
    const std::string script = "# -*- coding: cp1251 -*-\nimport sys\nd=open(sys.argv[1],'rb').read()\n"
                               "assert d.decode('cp1251')=='СОПРОТИВЛЕНИЯ\\r\\nX1:1 = 0.200, 0.200;\\r\\n"
                               "X1:2 = 0.300, 0.300;\\r\\nX1:3 = 0.400, 0.400;\\r\\n', repr(d)\n";
    const std::string py = Keep(dir + "/check_excal.py");
    ASSERT_EQ(SysWriteWholeFile(py.c_str(), script.data(), script.size(), 0), 0);
    const std::string cmd = "python3 '" + SysDiskPath(py.c_str()) + "' '" + SysDiskPath(target.c_str()) + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << written;

    // A values file now: rewritten without a question. A name so long that
    // no new file can stand beside it makes the write fail.
    const std::string longTarget = Keep(dir + "/" + std::string(247, 'v') + ".excal");
    const std::string old = "СОПРОТИВЛЕНИЯ\r\nX1:1 = 1;\r\n";
    ASSERT_EQ(SysWriteWholeFile(longTarget.c_str(), old.data(), old.size(), 0), 0);
    int q = 0;
    Step("translexcal", "X1:1, X1:2, X1:3;\nСОПРОТИВЛЕНИЯ = файл " + longTarget + "\n", &q);
    plugs(1);
    txcp_Calibrate(q, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(shown_.size(), 0u);
    // The status line holds the message's start.
    const std::string expected = "Ошибка записи файла " + longTarget;
    EXPECT_EQ(U(StatusText), U(expected.substr(0, std::strlen(StatusText))));
    EXPECT_GT(std::strlen(StatusText), std::strlen("Ошибка записи файла "));
    EXPECT_EQ(ReadText(longTarget), old);
}

// The sample program with the step on a harness whose leads lift chains
// above the 1 Ohm norm: the twin passes with the step, fails without it;
// the faulted harness reports only its own faults; the next run without
// the step reads the leads again (the run start clears them).
class FixtureRun : public FixtureSteps {
protected:
    // A run after a run writes its protocol under a dated name: those go too.
    void TearDown() override {
        char base[MAX_PATHNAME_LEN];
        GetTempPath(sizeof base, base);
        const std::string pattern = std::string(base) + "qrx-meas-program (*";
        std::vector<std::string> found;
        char name[MAX_FILENAME_LEN] = "";
        for (int rc = GetFirstFile(pattern.c_str(), 1, 1, 0, 0, 0, 0, name); rc == 0; rc = GetNextFile(name))
            found.push_back(std::string(base) + name);
        for (const std::string& f : found) {
            SetFileAttrs(f.c_str(), 0, -1, -1, -1);
            DeleteFile(f.c_str());
        }
        FixtureSteps::TearDown();
    }
    void SampleChains() {
        const std::vector<std::vector<std::string>> chains = {
            {"X1:1", "X2:1"}, {"X1:2", "X2:2"}, {"X1:3", "X2:3"}, {"X1:4", "X2:4", "X3:4"},
            {"X1:5", "X2:5"}, {"X1:6", "X2:6"}, {"X1:7", "X3:7"}, {"X1:8", "X3:8"},
            {"X2:7", "X4:1"}, {"X2:8", "X4:2"}, {"X3:1", "X4:3"}, {"X3:2", "X4:4"},
            {"X3:9", "X3:10"}, {"X3:12"}};
        for (size_t i = 0; i < chains.size(); ++i) AddChain(static_cast<int>(i) + 1, chains[i]);
    }
    StepRecord* fixture_ = nullptr;
    void Program() {
        AddUutStep();
        int p = 0;
        fixture_ = Step("translexcal",
                        "СОПРОТИВЛЕНИЯ\nX1:1 = 0.2;\nX1:2 = 0.3;\nX1:3 = 0.4;\nX2:1 = 0.9;\nX2:2 = 0.45;\nX2:3 = 0.35;\n"
                        "X1:5 = 0.25;\nX2:5 = 0.25;\n",
                        &p);
        Add("setupr");
        StepRecord* t = Add("testr");
        StepTypeMethods* type = FindStepType("testr");
        int q = type->show(t);
        SetCtrlVal(q, TESTRP_RN, "1");
        type->readPanel(t);
    }
};

TEST_F(FixtureRun, TheTwinPassesWithTheStepAndFailsWithoutIt) {
    Open("harness_good.net");
    SampleChains();
    Program();
    std::string with = ContinuitySection(RunWithProtocol());
    EXPECT_EQ(allNotNorm.load(), 0) << U(with);
    fixture_->flags |= STEP_FLAG_COMMENTED;
    std::string without = ContinuitySection(RunWithProtocol());
    EXPECT_GT(allNotNorm.load(), 0);
    EXPECT_NE(without.find("X1:1"), std::string::npos) << U(without);
    EXPECT_EQ(without.find("X1:2"), std::string::npos) << U(without);
    fixture_->flags &= ~STEP_FLAG_COMMENTED;
    with = ContinuitySection(RunWithProtocol());
    EXPECT_EQ(allNotNorm.load(), 0) << U(with);
}

TEST_F(FixtureRun, TheFaultedHarnessReportsExactlyItsFaults) {
    Open("harness.net");
    SampleChains();
    Program();
    const std::string report = ContinuitySection(RunWithProtocol());
    EXPECT_GT(allNotNorm.load(), 0);
    EXPECT_EQ(FaultyPointCount, 2) << U(report);
    EXPECT_NE(report.find("X1:5"), std::string::npos) << U(report);  // the 2.5 Ohm crimp
    EXPECT_EQ(report.find("X1:1 "), std::string::npos) << U(report);
}

// The manual panel's way in from another description step clears them too.
TEST_F(FixtureSteps, TheMultimeterOfOtherStepsClearsTheFixtureResistances) {
    Open();
    int p = 0;
    Step("translexcal", "СОПРОТИВЛЕНИЯ\nX1:1 = 0.2;\nX2:1 = 0.9;\n", &p);
    txcp_Translate(p, TXCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    WithoutHardware = 0;
    EXPECT_NEAR(Ohms("X1:1", "X2:1"), 0.05, 0.001);
    OpenMultimeterAfterReset(false);
    WithoutHardware = 0;
    EXPECT_NEAR(Ohms("X1:1", "X2:1"), 1.15, 0.001);
}

// Capacitance: calibrated with the harness lifted; the 100 nF capacitor
// over 2 nF of fixture reads within 1 % through the engine after the
// translation; the calibrated entry equals the fixture within 1 pF.
TEST_F(FixtureSteps, CapacitanceCalibrationAndTheEngine) {
    Open("harness_good.net", "FIXCAP X4:7 X4:8 2n\nFIXCAP X1:1 X1:2 500p\n");
    d6483->ParasiticCap = 30e-12;  // the start-up's reading of the stand-in's measuring path
    int p = 0;
    const char* text = "Сообщение Снимите жгут\nX4:7, X4:8;\nX1:1,X1:2;\n";
    Step("translexcal_c", text, &p);
    Plugs({{{"HARNESS OFF"}, 1}});
    txccp_Calibrate(p, TXCCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), "OK");
    EXPECT_EQ(d6483->fixtureCaps, nullptr);
    const std::string written = BoxText(p, TXCCP_TEXTBOX);
    EXPECT_NE(written.find("\n;---------------------------\nЕМКОСТИ\n\nX4:7, X4:8 = 2.000e-09;\nX1:1, X1:2 = 5.000e-10;\n"),
              std::string::npos)
        << U(written);
    ASSERT_EQ(SimFault(Session(), "HARNESS ON"), 0);
    txccp_Translate(p, TXCCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(d6483->fixtureCapCount, 2);
    EXPECT_NEAR(LookupFixtureCap(Ch("X4:8"), Ch("X4:7")), 2e-9, 1e-12);
    WithoutHardware = 0;
    EXPECT_NEAR(Farads("X4:7", "X4:8"), 100e-9, 1e-9);
}

// On hardware of type 2 the calibration measures on the 1 nF range: a
// fixture below it is read, one of 2 nF is not.
TEST_F(FixtureSteps, CapacitanceRangeFollowsTheHardware) {
    Open("harness_good.net", "FIXCAP X4:7 X4:8 2n\nFIXCAP X1:1 X1:2 500p\n");
    const int32_t saved = HwType;
    HwType = 2;
    int p = 0;
    Step("translexcal_c", "X1:1,X1:2;\n", &p);
    Plugs({});
    ASSERT_EQ(SimFault(Session(), "HARNESS OFF"), 0);
    txccp_Calibrate(p, TXCCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    HwType = saved;
    const std::string written = BoxText(p, TXCCP_TEXTBOX);
    EXPECT_NE(written.find("X1:1, X1:2 = 5."), std::string::npos) << U(written);
    EXPECT_DOUBLE_EQ(d6483->meas.blocks[MEAS_KIND_C].range, 0.0);
}

// "Все пары": nothing without pairs, the pairs in channel order, the
// question from 500 pairs, and the three answers about a text.
TEST_F(FixtureSteps, AllPairsTool) {
    Open();
    int p = 0;
    Step("translexcal_c", "", &p);
    for (int c = 0; c < instr6483->chanCount; ++c) instr6483->chans[c].uutName[0] = '\0';
    UiPopupScript none;
    AppendAllFixturePairs(p, TXCCP_TEXTBOX);
    EXPECT_EQ(BoxText(p, TXCCP_TEXTBOX), "");
    EXPECT_TRUE(none.Shown().empty());
    for (int c = 0; c < 3; ++c) std::snprintf(instr6483->chans[c].uutName, 32, "P%d", c + 1);
    AppendAllFixturePairs(p, TXCCP_TEXTBOX);
    EXPECT_EQ(BoxText(p, TXCCP_TEXTBOX), "P1,P2;\nP1,P3;\nP2,P3;\n");
    struct {
        int answer;
        const char* expected;
    } answers[] = {{3, "P1,P2;\nP1,P3;\nP2,P3;"}, {1, "P1,P2;\nP1,P3;\nP2,P3;\n"},
                   {2, "P1,P2;\nP1,P3;\nP2,P3;\nP1,P2;\nP1,P3;\nP2,P3;\n"}};
    for (const auto& a : answers) {
        ClearTextCtrl(p, TXCCP_TEXTBOX, "P1,P2;\nP1,P3;\nP2,P3;");
        UiPopupScript script;
        script.Answer(a.answer);
        AppendAllFixturePairs(p, TXCCP_TEXTBOX);
        ASSERT_EQ(script.Shown().size(), 1u);
        EXPECT_EQ(U(script.Shown()[0].text), U("В текстовом поле уже есть текст"));
        EXPECT_EQ(BoxText(p, TXCCP_TEXTBOX), a.expected);
    }
    // 40 channels: 780 pairs, more than the 40 points' working table; asked first.
    NameMainContacts();
    ClearTextCtrl(p, TXCCP_TEXTBOX, "");
    UiPopupScript no;
    no.Answer(2);
    AppendAllFixturePairs(p, TXCCP_TEXTBOX);
    ASSERT_EQ(no.Shown().size(), 1u);
    EXPECT_EQ(U(no.Shown()[0].text), U("Будет создано 780 пар точек!\nПродолжить?"));
    EXPECT_EQ(BoxText(p, TXCCP_TEXTBOX), "");
    UiPopupScript yes;
    yes.Answer(1);
    AppendAllFixturePairs(p, TXCCP_TEXTBOX);
    const std::string all = BoxText(p, TXCCP_TEXTBOX);
    // The whole list translates as a calibration part and as values.
    std::string values = all + "\nЕМКОСТИ\n";
    for (size_t from = 0; from < all.size();) {
        size_t end = all.find(';', from);
        values += all.substr(from, end - from) + " = 1p;\n";
        from = all.find('\n', end);
        if (from == std::string::npos) break;
        ++from;
    }
    char msg[256] = "";
    int pos = 0;
    ASSERT_EQ(TranslateExCal_C(values.c_str(), 4, &pos, msg), 0) << U(msg);
    EXPECT_EQ(d6483->fixtureCapCount, 780);
}

}  // namespace

namespace {

// A driver failure in the middle of a calibration ends it with the driver's
// text: nothing is written back and the run state is ended.
TEST_F(FixtureSteps, ADriverFailureEndsTheCalibration) {
    setenv("VQ6483_FAIL", "vq6483_get3wireR:1:0xBFFC0801", 1);
    Open();
    unsetenv("VQ6483_FAIL");
    int p = 0;
    Step("translexcal", kCalib, &p);
    Plugs(TwoPlugs());
    txcp_Calibrate(p, TXCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_NE(U(StatusText), "OK");
    EXPECT_FALSE(std::string(StatusText).empty());
    EXPECT_EQ(U(BoxText(p, TXCP_TEXTBOX)), U(kCalib));
    EXPECT_EQ(IsRunning, 0);
    EXPECT_EQ(shown_.size(), 1u);  // the second plug is never asked for
}

// A calibration part that fails under CALIBRATE puts the table it held
// back; the same failure under TRANSLATE leaves none.
TEST_F(FixtureSteps, AFailedCalibrationPartKeepsTheTableOnlyWhenCalibrating) {
    Open();
    int p = 0;
    Step("translexcal_c", "ЕМКОСТИ\nX1:1, X1:2 = 1n;\n", &p);
    txccp_Translate(p, TXCCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(d6483->fixtureCapCount, 1);
    ClearTextCtrl(p, TXCCP_TEXTBOX, "X1:1, X1:2, X1:3;\nЕМКОСТИ\nX1:1, X1:2 = 2n;\n");
    Plugs({});
    txccp_Calibrate(p, TXCCP_CALIBRATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(U(StatusText), U("В описании обязано быть 2 контакта ОК!"));
    ASSERT_EQ(d6483->fixtureCapCount, 1);
    EXPECT_DOUBLE_EQ(d6483->fixtureCaps[0].farads, 1e-9);
    txccp_Translate(p, TXCCP_TRANSLATE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(d6483->fixtureCapCount, 0);
    EXPECT_EQ(d6483->fixtureCaps, nullptr);
}

// The steps' parameters and describe lines round-trip.
TEST_F(FixtureSteps, SaveLoadAndDescribe) {
    int p = 0;
    StepRecord* r = Step("translexcal", "X1:1, X1:2;\nСОПРОТИВЛЕНИЯ\nX1:1 = 0.5;\n", &p);
    SetCtrlVal(p, TXCP_ADD_EXTDR, 1);
    StepTypeMethods* type = FindStepType("translexcal");
    type->readPanel(r);
    StepTypeMethods* typeC = FindStepType("translexcal_c");
    for (StepTypeMethods* t : {type, typeC}) {
        SCOPED_TRACE(t->typeKey);
        StepRecord* s = t == type ? r : Add("translexcal_c", "емкость");
        if (t == typeC) {
            int q = t->show(s);
            SetCtrlVal(q, TXCCP_USEFILE, 1);
            SetCtrlVal(q, TXCCP_USEFILE_Q, 1);
            SetCtrlVal(q, TXCCP_FILE, "d:\\оснастка\\c.excal_c");
            t->readPanel(s);
        }
        XmlDocHandle doc = xmldoc_Create("params", "Windows-1251", 0);
        t->save(s, xmldoc_Root(doc));
        std::string saved;
        for (XmlAttrHandle a = xmlelem_FirstAttr(xmldoc_Root(doc)); a; a = xmlattr_Next(a))
            saved += std::string(xmlattr_Name(a)) + "=" + xmlattr_Val(a) + " ";
        const char* body = xmlelem_GetText(xmldoc_Root(doc));
        saved += std::string("[") + (body ? body : "") + "]";
        StepRecord* back = Add(t->typeKey, s->comment);  // the comment is the step element's own
        t->load(back, xmldoc_Root(doc));
        xmldoc_Close(doc);
        char a[4096] = "", b[4096] = "";
        t->describe(s, a, sizeof a);
        t->describe(back, b, sizeof b);
        EXPECT_EQ(U(a), U(b));
        if (t == type) {
            EXPECT_EQ(U(saved), U("add_extdr=1 use_file=0 [X1:1, X1:2;\nСОПРОТИВЛЕНИЯ\nX1:1 = 0.5;\n]"));
            EXPECT_EQ(U(a), U("    (Сопротивление оснастки)\nвнешние сопротивления добавляются к значениям РПЗУ\n"
                              "X1:1, X1:2;\nСОПРОТИВЛЕНИЯ\nX1:1 = 0.5;\n\n"));
        } else {
            EXPECT_EQ(U(saved), U("use_file=1 use_file_q=1 file=d:\\оснастка\\c.excal_c []"));
            EXPECT_EQ(U(a), U("    емкость\n    (Емкость оснастки)\nзапрос файла:\n\"d:\\оснастка\\c.excal_c\"\n"));
        }
    }
}

// Both editors, their help menus and the help texts drawn for a person.
TEST_F(FixtureSteps, EditorsAndHelpDrawn) {
    Open();
    MakePath(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string dir = Cp1251Path(QRX_PNG_DIR);
    int p = 0;
    Step("translexcal", kWritten, &p);
    SetCtrlVal(p, TXCP_ADD_EXTDR, 1);
    int q = 0;
    Step("translexcal_c",
         "Сообщение Отключите ОК от оснастки\nX4:7, X4:8;\nX1:1, X1:2;\n\n;---------------------------\nЕМКОСТИ\n\n"
         "X4:7, X4:8 = 2.000e-09;\nX1:1, X1:2 = 5.000e-10;\n",
         &q);
    struct {
        int panel, help;
        int (*cb)(int, int, int, void*, int, int);
        const char* name;
        const char* item;
    } editors[] = {{p, TXCP_HELP, txcp_Help, "translexcal", "Сопротивление оснастки"},
                   {q, TXCCP_HELP, txccp_Help, "translexcal_c", "Емкость оснастки"}};
    for (const auto& e : editors) {
        int w = 0, h = 0;
        EXPECT_EQ(UiTestSavePanelImage(e.panel, (dir + "/" + e.name + ".png").c_str(), &w, &h), 0);
        EXPECT_GT(w, 600);
        int bar = 0, menu = 0;
        std::vector<int> items;
        popups_.reset();
        UiSetPopupHook([&](const UiPopupRequest& rq, UiPopupAnswer& a) {
            bar = rq.menuBar;
            menu = rq.menuId;
            items = rq.menuItems;
            a.result = 0;
        });
        e.cb(e.panel, e.help, EVENT_COMMIT, nullptr, 0, 0);
        ASSERT_GT(bar, 0);
        ASSERT_EQ(items.size(), 2u);
        char label[128] = "";
        GetMenuBarAttribute(bar, items[1], ATTR_ITEM_NAME, label);
        EXPECT_EQ(U(label), U(e.item));
        EXPECT_EQ(UiTestGrabMenu(bar, menu, (dir + "/" + e.name + "_help_menu.png").c_str()), 0);
        UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& a) { a.result = items[1]; });
        e.cb(e.panel, e.help, EVENT_COMMIT, nullptr, 0, 0);
        UiSetPopupHook({});
        ASSERT_GT(HelpViewerPanel, 0);
        EXPECT_EQ(UiTestSavePanelImage(HelpViewerPanel, (dir + "/" + e.name + "_help.png").c_str()), 0);
    }
}

}  // namespace
