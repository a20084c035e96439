// PROVISIONAL: the log windows' and run protocol's helpers, the DOCX stubs
// and the options the run reads, until the report viewer and the registry
// options are built.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

void ClearLogWindows() {
    for (const ProtocolWindow& w : ProtocolWindows)
        if (w.panel && *w.panel > 0) ClearTextCtrl(*w.panel, w.control, nullptr);
}

char RunProtocolPath[260] = "";

void CloseRunLogFile() {
    FlushLog();
    if (RunProtocolFile) std::fclose(RunProtocolFile);
    RunProtocolFile = nullptr;
    RunProtocolEncoded = 0;
    LogFlags &= ~1;
}

// No DOCX protocol can be open without the DOCX library.
int Docx_Save() { return -1; }
int Docx_Close() { return -1; }

void SetCurrentFileFolder() {
    std::snprintf(Program.folder, sizeof Program.folder, "%s", Program.path);
    char* cut = nullptr;
    for (char* p = Program.folder; *p; ++p)
        if (*p == '\\' || *p == '/') cut = p;
    if (cut) cut[1] = '\0';
    else Program.folder[0] = '\0';
}



int32_t LOG_FILES_TXTRTF = 1;
int32_t LOG_WIN_CLEAR = 0;
int32_t LOG_ENCODE = 0;
int32_t THEME_HV_MSG = 1;
int32_t THEME_HV_PICT = 0;
int32_t THEME_TESTPICRING = 1;
int32_t ShowResultPanel = 1;
int32_t WorkOnlyMode = 0;
int32_t QuitRequested = 0;
const char ProgramVersionLine[] = "QRX6483 1.0.0\n";

int ReadProgramSteps(XmlElemHandle root) {
    FreeTestProgramSteps();
    Program.modified = 0;
    std::vector<std::string> unknown, forbidden;
    auto once = [](std::vector<std::string>& list, const char* key) {
        for (const std::string& k : list)
            if (k == key) return false;
        if (list.size() < 1024) list.push_back(key);
        return true;
    };
    int result = -1;
    for (XmlElemHandle e = root ? xmlelem_FirstChild(root) : 0; e; e = xmlelem_Next(e)) {
        if (CompareNamesNoCase(xmlelem_Name(e), "step") != 0) {
            MsgBoxError("Неизвестный формат: %s", xmlelem_Name(e));
            return -1;
        }
        char key[32];
        if (XmlNeedAttrStr(e, "steptag", key, sizeof key) < 0) return -1;
        result = 0;
        if (!SelectStepType(key, 1) || !CurrentStepType->create) {
            if (once(unknown, key))
                MsgBoxError("Неизвестный тип проверки: %s\n\n  Возможно, циклограма создана в более новой версии "
                            "программы",
                            key);
            continue;
        }
        XmlElemHandle params = xmlelem_FirstChild(e);
        if (!params || CompareNamesNoCase(xmlelem_Name(params), "params") != 0) {
            MsgBoxError("Неизвестный тип параметров проверки: %s", key);
            continue;
        }
        StepTypeMethods* type = CurrentStepType;
        StepRecord* step = type->create(StepTablePanel());
        if (!step || Program.stepCount >= PROGRAM_STEP_MAX) {
            if (step && type->free) type->free(step);
            continue;
        }
        Program.steps[Program.stepCount++] = step;
        if (type->load) type->load(step, params);
        int flags = 0;
        XmlGetAttrInt(e, "flags", &flags);
        step->flags = static_cast<uint32_t>(flags) & ~STEP_FLAG_NOT_OFFERED;
        XmlGetAttrStr(e, "comment", step->comment, sizeof step->comment);
        if (type->notOffered) {
            if (type->setViewMode) type->setViewMode(1);
            step->flags |= STEP_FLAG_NOT_OFFERED;
            if (once(forbidden, key))
                MsgBoxError("Запрещенный тип проверки: %s\nВероятно, текущая конфигурация аппаратуры не содержит\n"
                            "требуемых для этой проверки инструментов\nДанные проверки будут запрещены к "
                            "редактированию!",
                            type->title);
        }
        StepTableInsertRow(Program.stepCount, type->title, step->comment);
    }
    return result;
}
