// The menu commands that replace the program being edited by one built in
// code: the import of a BLENK UUT file and the typical program; and what
// every importer shares: the questions before the old program goes, the new
// program begun with its "mainparams" step, steps appended or inserted, the
// description steps run at once, and the window finished as after opening.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"
#include "steps_uut/StepsUut.h"

namespace {

constexpr char kNewFile[] = "<Новый файл>";

// Frees a step that was made but has no place in the program.
void DropStep(StepRecord* step) {
    StepTypeMethods* t = step ? FindStepType(step->typeKey) : nullptr;
    if (t && t->free) t->free(step);
    else MemFree(step);
}

}  // namespace

int ImportProgramPath(const char* source, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!source || !*source) return -1;
    const char* name = FileNamePart(source);
    const char* dot = std::strrchr(name, '.');
    // Only the file name's extension is replaced: a '.' of a folder stays.
    const size_t keep = dot ? static_cast<size_t>(dot - source) : std::strlen(source);
    if (keep + 5 > size) return -1;
    std::memcpy(out, source, keep);
    std::memcpy(out + keep, ".qrx", 5);
    return 0;
}

int ImportAskForFile(const char* pattern, char* path, size_t size) {
    if (!path || size == 0) return 0;
    path[0] = '\0';
    if (AskSaveModified() != 0) return 0;
    char chosen[MAX_PATHNAME_LEN] = "";
    const int r = FileSelectPopup("", pattern, pattern, "Выберите файл", VAL_SELECT_BUTTON, 0, 1, 1, 0, chosen);
    long length = 0;
    if (r != VAL_EXISTING_FILE_SELECTED || !chosen[0] || FileExists(chosen, &length) != 1 || length < 0) return 0;
    if (std::strlen(chosen) >= size) return 0;
    std::snprintf(path, size, "%s", chosen);
    return 1;
}

StepRecord* ImportBeginProgram() {
    CloseRunLogFile();
    FreeTestProgram();
    OperatorMode = 0;
    SetStepPanelsMode();
    DimEditControls(0);
    Program.stepCount = 0;
    Program.path[0] = '\0';
    Program.folder[0] = '\0';
    ProgramPathUnconfirmed = 0;
    if (!SelectStepType("mainparams", 1) || !CurrentStepType || !CurrentStepType->create) return nullptr;
    StepRecord* first = CurrentStepType->create(StepTablePanel());
    return ImportAppendStep(first) > 0 ? first : nullptr;
}

int ImportAppendStep(StepRecord* step) { return ImportInsertStep(Program.stepCount - 1, step); }

int ImportInsertStep(int at, StepRecord* step) {
    if (!step) return 0;
    if (Program.stepCount >= PROGRAM_STEP_MAX) {
        DropStep(step);
        ShowStatus("%s", "Программа содержит наибольшее число шагов");
        return -1;
    }
    int place = at + 1;
    if (place < 0) place = 0;
    if (place > Program.stepCount) place = Program.stepCount;
    for (int i = Program.stepCount; i > place; --i) Program.steps[i] = Program.steps[i - 1];
    Program.steps[place] = step;
    ++Program.stepCount;
    return 1;
}

int ImportRunStep(StepRecord* step) {
    if (!step || !SelectStepType(step->typeKey, 0) || !CurrentStepType || !CurrentStepType->run) return 0;
    return CurrentStepType->run(step);
}

void ImportFinishProgram(const char* sourcePath, int modified) {
    Program.path[0] = '\0';
    Program.folder[0] = '\0';
    if (sourcePath && ImportProgramPath(sourcePath, Program.path, sizeof Program.path) == 0) {
        SetCurrentFileFolder();
        long size = 0;
        ProgramPathUnconfirmed = FileExists(Program.path, &size) == 1 ? 1 : 0;
    }
    std::snprintf(MainTitle, sizeof MainTitle, "%s", Program.path[0] ? Program.path : kNewFile);
    if (MainPanel > 0) SetPanelAttribute(MainPanel, ATTR_TITLE, MainTitle);
    RefreshStepTable();
    mp_Pitch(MainPanel, MPC_PITCH, EVENT_COMMIT, nullptr, 0, 0);
    Program.modified = modified;
}

// ----- "Импорт файла ПО BLENK" ------------------------------------------------

namespace {

// The steps of one import, in order; once the program is full nothing more
// is made.
class OkImport {
public:
    explicit OkImport(const OkFileRecord* ok) : ok_(ok), parent_(StepTablePanel()) {}

    template <class Make>
    StepRecord* Add(Make make, int32_t enabled = 1) {
        if (full_) return nullptr;
        StepRecord* s = make();
        if (s && !enabled) s->flags |= STEP_FLAG_COMMENTED;
        const int r = ImportAppendStep(s);
        if (r < 0) full_ = true;
        return r > 0 ? s : nullptr;
    }

    void Build() {
        const char* const* texts = ok_->chainTexts;
        if (StepRecord* con = Add([&] { return TranslateInstrCon_NewWithText(ok_->connectText, parent_); }))
            ImportRunStep(con);
        if (texts[OK_CHA_R]) k_ = OK_CHA_R;
        else if (texts[OK_CHA_COMMON]) k_ = OK_CHA_COMMON;
        else if (texts[OK_CHA_KZ]) k_ = OK_CHA_KZ;
        else k_ = OK_CHA_COMMON;
        StepRecord* cha = Add([&] { return TranslateCha_NewWithText(texts[k_], parent_); });
        if (cha && k_ == OK_CHA_COMMON) ImportRunStep(cha);
        Add([&] { return SetupR_NewFromOk(ok_, parent_); });
        Add([&] { return TestR_NewFromOk(ok_, parent_); }, ok_->TEST_R);
        ChainListFor(OK_CHA_KZ, false);
        Add([&] { return TestKZ_NewFromOk(ok_, parent_); }, ok_->TEST_KZ);
        ChainListFor(OK_CHA_RIZ, false);
        Add([&] { return SetupRIZ_NewFromOk(ok_, parent_); });
        Add([&] { return TestRIZ_NewFromOk(ok_, parent_); }, ok_->TEST_RIZ);
        ChainListFor(OK_CHA_PRIZ, false);
        Add([&] { return SetupPRIZ_NewFromOk(ok_, parent_); });
        Add([&] { return TestPRIZ_NewFromOk(ok_, parent_); }, ok_->TEST_PRIZ);
        if (ok_->TEST_DIOD) {
            ChainListFor(OK_CHA_DIOD, true);
            Add([&] { return SetupPNP_NewFromOk(ok_, parent_); });
            Add([&] { return Program_NewFromOk(ok_, parent_); });
        }
    }

private:
    static bool Differs(const char* a, const char* b) { return !a || !b || std::strcmp(a, b) != 0; }

    // A test's own chain list, or the common one, added where it is not
    // the list in force.
    void ChainListFor(int own, bool diode) {
        const char* const* texts = ok_->chainTexts;
        if (texts[own]) {
            if (Differs(texts[k_], texts[own])) {
                StepRecord* s = Add([&] { return TranslateCha_NewWithText(texts[own], parent_); });
                if (s && diode) ImportRunStep(s);
                k_ = own;
            }
        } else if (texts[OK_CHA_COMMON] && Differs(texts[k_], texts[OK_CHA_COMMON])) {
            Add([&] { return TranslateCha_NewWithText(texts[OK_CHA_COMMON], parent_); });
            if (!diode) k_ = OK_CHA_COMMON;
        }
    }

    const OkFileRecord* ok_;
    int parent_;
    int k_ = OK_CHA_COMMON;
    bool full_ = false;
};

}  // namespace

void ImportOkFile() {
    char path[MAX_PATHNAME_LEN];
    if (!ImportAskForFile("*.ok", path, sizeof path)) return;
    OkFileRecord* ok = ReadOkFile(path);
    if (!ok) return;
    StepRecord* first = ImportBeginProgram();
    MainParams_FillFromOk(ok, first);
    OkImport(ok).Build();
    ImportFinishProgram(path, 1);
    FreeOkFile(ok);
}

// ----- "Создать типовой файл" -------------------------------------------------

void CreateTypicalProgram() {
    if (AskSaveModified() != 0) return;
    ImportBeginProgram();
    static const char* const kKeys[] = {"translinstrcon", "translcha", "setupr",   "testtopology",
                                        "setupriz",       "testriz",   "setuppriz", "testpriz"};
    for (const char* key : kKeys) {
        if (!SelectStepType(key, 1) || !CurrentStepType->create) continue;
        if (ImportAppendStep(CurrentStepType->create(StepTablePanel())) < 0) break;
    }
    ImportFinishProgram(nullptr, 0);
}
