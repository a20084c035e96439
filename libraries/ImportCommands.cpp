// The menu commands that replace the program being edited by one built in
// code: the import of a BLENK UUT file and the typical program; and what
// every importer shares: the questions before the old program goes, the new
// program begun with its "mainparams" step, steps appended or inserted, the
// description steps run at once, and the window finished as after opening.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "hardware/common.h"
#include "libraries/ImportRecords.h"
#include "libraries/Libraries.h"
#include "platform/sys/files.h"
#include "platform/ui/ui.h"
#include "steps/StepCommon.h"

namespace {

// Shown as the window title while the program has no path.
constexpr char kNewFile[] = "<Новый файл>";

// Frees a step that was made but has no place in the program.
void DropStep(StepRecord* step) {
    // A step is released through its type's own method when there is one, as only the type knows
    // what else the step holds; otherwise just the block is freed.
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
    // The 5 bytes are ".qrx" and its terminator: a buffer of 10 takes a kept part of 5 characters
    // and refuses 6, rather than cutting the name.
    if (keep + 5 > size) return -1;
    std::memcpy(out, source, keep);
    std::memcpy(out + keep, ".qrx", 5);
    return 0;
}

// Returns 1 with the path filled in, or 0 with it empty. The question about unsaved changes comes
// first, so nothing is chosen if the user backs out there.
int ImportAskForFile(const char* pattern, char* path, size_t size) {
    if (!path || size == 0) return 0;
    path[0] = '\0';
    if (LibrariesHooks.askSaveModified() != 0) return 0;
    char chosen[MAX_PATHNAME_LEN] = "";
    const int r = FileSelectPopup("", pattern, pattern, "Выберите файл", VAL_SELECT_BUTTON, 0, 1, 1, 0, chosen);
    long length = 0;
    if (r != VAL_EXISTING_FILE_SELECTED || !chosen[0] || FileExists(chosen, &length) != 1 || length < 0) return 0;
    // A path too long for the caller is refused, since a shortened one would name another file.
    if (std::strlen(chosen) >= size) return 0;
    std::snprintf(path, size, "%s", chosen);
    return 1;
}

// Throws the old program away for good, so callers must have asked about saving and read their
// source before this. Returns the "mainparams" step, now owned by the program, or nullptr if it
// could not be made.
StepRecord* ImportBeginProgram() {
    CloseRunLogFile();
    LibrariesHooks.freeTestProgram();
    OperatorMode = 0;
    StepsHooks.setStepPanelsMode();
    DimEditControls(0);
    // The count must be 0 before the append below, so that "mainparams" lands at index 0, the
    // place ImportCheckSteps skips.
    Program.stepCount = 0;
    Program.path[0] = '\0';
    Program.folder[0] = '\0';
    ProgramPathUnconfirmed = 0;
    if (!SelectStepType("mainparams", 1) || !CurrentStepType || !CurrentStepType->create) return nullptr;
    StepRecord* first = CurrentStepType->create(StepsHooks.stepTablePanel());
    return ImportAppendStep(first) > 0 ? first : nullptr;
}

// Inserting after the last step: with 5 steps at is 4, the place is 5 and nothing is shifted.
int ImportAppendStep(StepRecord* step) { return ImportInsertStep(Program.stepCount - 1, step); }

// Puts the step after index at and takes ownership of it. Returns 1 when placed, 0 for a null
// step, and -1 when the program is full; in that last case the step has been freed and must not be
// touched again.
int ImportInsertStep(int at, StepRecord* step) {
    if (!step) return 0;
    if (Program.stepCount >= PROGRAM_STEP_MAX) {
        DropStep(step);
        ShowStatus("%s", "Программа содержит наибольшее число шагов");
        return -1;
    }
    // An at of -1 inserts before the first step, and a value past the end is pulled back to an
    // append.
    int place = at + 1;
    if (place < 0) place = 0;
    if (place > Program.stepCount) place = Program.stepCount;
    // Moves from the top down, so no pointer is overwritten before it is copied: with 4 steps and
    // place 2, step 3 goes to 4, then 2 to 3.
    for (int i = Program.stepCount; i > place; --i) Program.steps[i] = Program.steps[i - 1];
    Program.steps[place] = step;
    ++Program.stepCount;
    return 1;
}

// Runs a step during the import itself, so that later steps can use what it sets up. It changes
// CurrentStepType, and 0 also comes back when the step could not be run at all.
int ImportRunStep(StepRecord* step) {
    if (!step || !SelectStepType(step->typeKey, 0) || !CurrentStepType || !CurrentStepType->run) return 0;
    return CurrentStepType->run(step);
}

// Names the new program after its source and brings the window up to date. A null sourcePath, or
// one that does not fit, leaves the program untitled.
void ImportFinishProgram(const char* sourcePath, int modified) {
    Program.path[0] = '\0';
    Program.folder[0] = '\0';
    if (sourcePath && ImportProgramPath(sourcePath, Program.path, sizeof Program.path) == 0) {
        SetCurrentFileFolder();
        long size = 0;
        // Set when a file of the derived name already exists: the name was made up here, not
        // chosen by the user.
        ProgramPathUnconfirmed = FileExists(Program.path, &size) == 1 ? 1 : 0;
    }
    std::snprintf(MainTitle, sizeof MainTitle, "%s", Program.path[0] ? Program.path : kNewFile);
    if (MainPanel > 0) SetPanelAttribute(MainPanel, ATTR_TITLE, MainTitle);
    LibrariesHooks.refreshStepTable();
    LibrariesHooks.mpPitch(MainPanel, MP_PITCH, EVENT_COMMIT, nullptr, 0, 0);
    // Assigned last, so the caller's value stands whatever the refreshes above did to the flag.
    Program.modified = modified;
}

// ----- what an import tells -----------------------------------------------------

namespace {

// The one report under way: ImportReportBegin clears it, the notes add lines, ImportReportShow
// displays it.
std::string g_reportTitle;
std::string g_report;

// The step's row in the step table and what it is: its comment and its type.
std::string StepLabel(int index) {
    // The index is not checked, so callers pass only existing steps. The row shown is counted from
    // 1: index 2 reads as step 3.
    const StepRecord* s = Program.steps[index];
    const StepTypeMethods* t = FindStepType(s->typeKey);
    std::string label = "Шаг " + std::to_string(index + 1);
    if (s->comment[0]) label += std::string(" \"") + s->comment + "\"";
    label += std::string(" (") + (t && t->title ? t->title : s->typeKey) + ")";
    return label;
}

}  // namespace

// Must come before the first note of an import, or the lines of the previous one would still be in
// the report.
void ImportReportBegin(const char* title) {
    g_reportTitle = title ? title : "";
    g_report.clear();
}

void ImportNote(const char* format, ...) {
    // Longer lines are cut to 1023 characters, which keeps a note with a long path within the
    // buffer.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_report += line;
    g_report += '\n';
}

void ImportNoteStep(int index, const char* what) { ImportNote("%s: %s", StepLabel(index).c_str(), what); }

const std::string& ImportReportText() { return g_report; }

// Translates the steps without running the program, notes those that fail and returns their
// number. Steps switched off and types without a check are passed over.
int ImportCheckSteps() {
    // From the point table a run starts with.
    if (InstrCount > 0) BuildContactTable(1);
    std::vector<std::string> failures;
    // An index from 0, with -1 for none; the message adds 1 to show the table row.
    int connectionsFailed = -1;  // the step whose connections did not translate
    for (int i = 1; i < Program.stepCount; ++i) {
        StepRecord* s = Program.steps[i];
        const StepCheckFn check = s->flags & STEP_FLAG_COMMENTED ? nullptr : FindStepCheck(s->typeKey);
        if (!check) continue;
        // Without the UUT's points nothing after them can be judged.
        if (connectionsFailed >= 0) {
            // Steps not judged are listed as failures too, so they count in the result.
            failures.push_back(StepLabel(i) + ": не проверен, пока не переведены соединения шага " +
                               std::to_string(connectionsFailed + 1));
            continue;
        }
        char error[256] = "";
        int line = 0;
        if (check(s, error, &line) == 0) continue;
        failures.push_back(StepLabel(i) + (line > 0 ? ", строка " + std::to_string(line) : std::string()) + ": " +
                           error);
        // Only this type blocks the steps after it; a failure of another type leaves the rest to
        // be checked on their own.
        if (std::strcmp(s->typeKey, "translinstrcon") == 0) connectionsFailed = i;
    }
    ShowStatus(nullptr);
    if (!failures.empty()) {
        ImportNote("%s", "Не переводятся (исправьте до запуска программы):");
        for (const std::string& f : failures) ImportNote("  %s", f.c_str());
    }
    return static_cast<int>(failures.size());
}

void ImportReportShow() {
    if (!g_report.empty()) MessagePopup(g_reportTitle.c_str(), g_report.c_str());
}

// Notes which resistance norms were assumed because the source gave none. They are read back from
// the step itself, so the note shows what the step really holds.
void ImportNoteDefaultNorms(int index, const char* source) {
    StepRecord* step = index >= 0 && index < Program.stepCount ? Program.steps[index] : nullptr;
    if (!step) return;
    std::string what = std::string("норм сопротивления ") + source + " нет, приняты: цепь не более ";
    // An attribute that could not be read is "", which strtod turns into 0.
    what += FormatOhmsValue(std::strtod(ImportStepAttr(step, "RN").c_str(), nullptr));
    what += ", между цепями не менее ";
    what += FormatOhmsValue(std::strtod(ImportStepAttr(step, "RNKZ").c_str(), nullptr));
    ImportNoteStep(index, what.c_str());
}

// Saves the step into a temporary XML document and picks one attribute out of it, which works for
// any type with a save method and needs no knowledge of its fields. An empty result means either
// an empty attribute or a failure.
std::string ImportStepAttr(StepRecord* step, const char* name) {
    std::string value;
    StepTypeMethods* t = step ? FindStepType(step->typeKey) : nullptr;
    if (!t || !t->save) return value;
    XmlElemHandle params = 0;
    XmlDocHandle doc = xmldoc_Create("params", nullptr, &params);
    if (doc && params && t->save(step, params) == 0) {
        const char* v = xmlelem_FindAttr(params, name);
        // Copied before the document is closed, since the found text belongs to it.
        if (v) value = v;
    }
    xmldoc_Close(doc);
    return value;
}

// ----- "Импорт файла ПО BLENK" ------------------------------------------------

namespace {

// The steps of one import, in order; once the program is full nothing more
// is made.
class OkImport {
public:
    explicit OkImport(const OkFileRecord* ok) : ok_(ok), parent_(StepsHooks.stepTablePanel()) {}

    // Takes a function instead of a finished step, so that nothing is created once the program is
    // full. A step whose test is off is still added, but commented out. Returns nullptr when no
    // step was placed.
    template <class Make>
    StepRecord* Add(Make make, int32_t enabled = 1) {
        if (full_) return nullptr;
        StepRecord* s = make();
        if (s && !enabled) s->flags |= STEP_FLAG_COMMENTED;
        const int r = ImportAppendStep(s);
        // Only -1 means full; a step that could not be made gives 0, and the import goes on with
        // the next.
        if (r < 0) full_ = true;
        return r > 0 ? s : nullptr;
    }

    // Lays the steps out in test order, each chain list ahead of the test that needs it. The
    // connections are run at once, before any chain list is made.
    void Build() {
        const char* const* texts = ok_->chainTexts;
        if (StepRecord* con = Add([&] { return MakeImportedStep<StepFromText>("translinstrcon", ok_->connectText, parent_); }))
            ImportRunStep(con);
        // Picks the list for the resistance test: its own, else the common one, else the KZ one.
        // With only a KZ list given, it is placed here, and ChainListFor finds it in force and
        // adds no second copy.
        if (texts[OK_CHA_R]) k_ = OK_CHA_R;
        else if (texts[OK_CHA_COMMON]) k_ = OK_CHA_COMMON;
        else if (texts[OK_CHA_KZ]) k_ = OK_CHA_KZ;
        else k_ = OK_CHA_COMMON;
        StepRecord* cha = Add([&] { return MakeImportedStep<StepFromText>("translcha", texts[k_], parent_); });
        if (cha && k_ == OK_CHA_COMMON) ImportRunStep(cha);
        Add([&] { return MakeImportedStep<StepFromOk>("setupr", ok_, parent_); });
        // A TEST_R of 0 keeps the step in the program, switched off, so the engineer can turn it
        // on later.
        Add([&] { return MakeImportedStep<StepFromOk>("testr", ok_, parent_); }, ok_->TEST_R);
        ChainListFor(OK_CHA_KZ, false);
        Add([&] { return MakeImportedStep<StepFromOk>("testkz", ok_, parent_); }, ok_->TEST_KZ);
        ChainListFor(OK_CHA_RIZ, false);
        Add([&] { return MakeImportedStep<StepFromOk>("setupriz", ok_, parent_); });
        Add([&] { return MakeImportedStep<StepFromOk>("testriz", ok_, parent_); }, ok_->TEST_RIZ);
        ChainListFor(OK_CHA_PRIZ, false);
        Add([&] { return MakeImportedStep<StepFromOk>("setuppriz", ok_, parent_); });
        Add([&] { return MakeImportedStep<StepFromOk>("testpriz", ok_, parent_); }, ok_->TEST_PRIZ);
        // Unlike the other tests, a diode test that is off leaves no steps at all.
        if (ok_->TEST_DIOD) {
            ChainListFor(OK_CHA_DIOD, true);
            Add([&] { return MakeImportedStep<StepFromOk>("setuppnp", ok_, parent_); });
            Add([&] { return Program_NewFromOk(ok_, parent_); });
        }
    }

private:
    // Null differs from everything, even from another null, so a list is placed when none is in
    // force yet.
    static bool Differs(const char* a, const char* b) { return !a || !b || std::strcmp(a, b) != 0; }

    // A test's own chain list, or the common one, added where it is not
    // the list in force.
    void ChainListFor(int own, bool diode) {
        const char* const* texts = ok_->chainTexts;
        if (texts[own]) {
            // k_ names the list in force. With common list A, KZ list B and no RIZ list, B is
            // added before the KZ test and A again before the RIZ test; if B equals A, neither is
            // added.
            if (Differs(texts[k_], texts[own])) {
                StepRecord* s = Add([&] { return MakeImportedStep<StepFromText>("translcha", texts[own], parent_); });
                if (s && diode) ImportRunStep(s);
                k_ = own;
            }
        } else if (texts[OK_CHA_COMMON] && Differs(texts[k_], texts[OK_CHA_COMMON])) {
            Add([&] { return MakeImportedStep<StepFromText>("translcha", texts[OK_CHA_COMMON], parent_); });
            if (!diode) k_ = OK_CHA_COMMON;
        }
    }

    // Borrowed: the record must outlive Build, and ImportOkFile frees it afterwards.
    const OkFileRecord* ok_;
    int parent_;
    int k_ = OK_CHA_COMMON;
    bool full_ = false;
};

}  // namespace

void ImportOkFile() {
    char path[MAX_PATHNAME_LEN];
    if (!ImportAskForFile("*.ok", path, sizeof path)) return;
    ImportReportBegin("Импорт файла ПО BLENK");
    // Read before ImportBeginProgram, so a file that cannot be read costs the user nothing of the
    // program being edited.
    OkFileRecord* ok = ReadOkFile(path);
    if (!ok) {
        ImportNote("В файле %s нет описания ОК (раздела [OK]): импортировать нечего, программа осталась прежней.", path);
        ImportReportShow();
        return;
    }
    StepRecord* first = ImportBeginProgram();
    MainParams_FillFromOk(ok, first);
    OkImport(ok).Build();
    // Needs the finished step list, and its failures go into the report shown at the end.
    ImportCheckSteps();
    ImportFinishProgram(path, 1);
    FreeOkFile(ok);
    ImportReportShow();
}

// ----- "Создать типовой файл" -------------------------------------------------

void CreateTypicalProgram() {
    if (LibrariesHooks.askSaveModified() != 0) return;
    ImportBeginProgram();
    // The order is the order of the steps: connections and chains come before the tests, and each
    // setup before its test.
    static const char* const kKeys[] = {"translinstrcon", "translcha", "setupr",   "testtopology",
                                        "setupriz",       "testriz",   "setuppriz", "testpriz"};
    for (const char* key : kKeys) {
        // A type that cannot be selected or created is skipped and the rest still follow.
        if (!SelectStepType(key, 1) || !CurrentStepType->create) continue;
        // Only a full program ends the loop; a step that failed to be created gives 0 and is
        // passed over.
        if (ImportAppendStep(CurrentStepType->create(StepsHooks.stepTablePanel())) < 0) break;
    }
    // With no source the program stays untitled, and it counts as unmodified.
    ImportFinishProgram(nullptr, 0);
}
