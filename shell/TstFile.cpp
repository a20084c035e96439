// Test-program files "*.qrx": UTF-8 XML, root "VIR6483" with "CRC32",
// "Password" and "enableMM", one "step" element per step with the type's
// "params", CR LF line ends, and the CRC-32 over the bytes after the "CRC32"
// attribute.
//
// The checksum is checked on the bytes as read, before anything is changed;
// only a file that passed is given its enableMM="1" mark afterwards (never a
// read-only one, never over a saved "0"). A file is refused whole, the open
// program staying as it was, when it holds more steps than a program can or
// a type cannot make its record. A save builds the whole file with its
// checksum in memory and puts it in place of the old one in one atomic
// replacement, so a failed save leaves the old file as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/sys/bounds.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps_measure/StepsMeasure.h"

char ProgramCrcText[9] = "";
ProgramChange ProgramHistory[PROGRAM_HISTORY_MAX];
int32_t ProgramHistoryCount = 0;
char ProgramPassword[64] = "";
char DefaultFilePassword[64] = "QRX6483";

namespace {

constexpr unsigned char kScrambleKey = 0x80;  // keeps printable letters printable
constexpr unsigned char kScrambleZero = 0xA5;  // stands for a byte equal to the key
constexpr char kCrcMark[] = "CRC32=";

const char kMachineKey[] = "Software\\Korvant\\DIDO6483\\QRX6483\\COMMON";

bool DeclaresCp1251(const std::string& text) {
    // "codepage", "=", then "Windows-1251" quoted or not, in any case.
    for (size_t at = 0; (at = text.find("codepage", at)) != std::string::npos; at += 8) {
        size_t p = at + 8;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (p >= text.size() || text[p] != '=') continue;
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '"' || text[p] == '\''))
            ++p;
        if (text.size() - p >= 12 && CompareNamesNoCaseN(text.c_str() + p, "Windows-1251", 12) == 0) return true;
    }
    return false;
}

// The key lists of the messages given once per key (1024 keys at most).
bool FirstTime(std::vector<std::string>& list, const char* key) {
    for (const std::string& k : list)
        if (k == key) return false;
    if (list.size() < 1024) list.emplace_back(key, strnlen(key, 31));
    return true;
}

// The types of the steps read that this station does not offer, with their
// counts, in the order first met: told in one message once the steps are read.
struct RefusedTypes {
    std::vector<std::pair<const char*, int>> types;
    void Add(const char* title) {
        for (auto& t : types)
            if (std::strcmp(t.first, title) == 0) {
                ++t.second;
                return;
            }
        types.emplace_back(title, 1);
    }
    void Tell() const {
        if (types.empty()) return;
        std::string text;
        if (types.size() == 1) {
            text = std::string("Запрещенный тип проверки: ") + types[0].first;
            if (types[0].second > 1) text += " (" + std::to_string(types[0].second) + ")";
            text += "\nВероятно, текущая конфигурация аппаратуры не содержит\nтребуемых для этой проверки инструментов";
        } else {
            text = "Запрещенные типы проверок:\n";
            for (const auto& t : types) text += std::string("  ") + t.first + " (" + std::to_string(t.second) + ")\n";
            text += "Вероятно, текущая конфигурация аппаратуры не содержит\nтребуемых для этих проверок инструментов";
        }
        MsgBoxError("%s\nДанные проверки будут запрещены к редактированию!", text.c_str());
    }
};

void StampCrc(std::string& bytes, size_t markAt, uint32_t crc) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", crc);
    bytes.replace(markAt + 7, 8, digits, 8);
}

// Every line ends in CR LF; a CR of the text itself is dropped, as a text-mode
// write of the stations' run time would leave no lone one. Copied run by run
// between the line ends: a program's print is a megabyte.
std::string CrLfLines(const std::string& text) {
    std::string bytes(text.size() + text.size() / 8 + 16, '\0');
    size_t n = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* q = p + std::strcspn(p, "\r\n");  // the text's terminator stops it at the end
        const size_t run = static_cast<size_t>(q - p);
        if (bytes.size() - n < run + 2) bytes.resize(bytes.size() * 2 + run + 2);
        std::memcpy(&bytes[n], p, run);
        n += run;
        p = q;
        if (p == end) break;
        if (*p == '\n') {
            bytes[n++] = '\r';
            bytes[n++] = '\n';
        } else if (*p == '\0') {
            bytes[n++] = '\0';  // a NUL inside the text is kept
        }
        ++p;
    }
    bytes.resize(n);
    return bytes;
}

void SetCrc(uint32_t crc) {
    ProgramCrc = crc;
    std::snprintf(ProgramCrcText, sizeof ProgramCrcText, "%08X", crc);
}

// What the reader builds before it takes the place of the open program.
struct StagedProgram {
    std::vector<StepRecord*> steps;
    ProgramChange history[PROGRAM_HISTORY_MAX];
    int historyCount = 0;
    int nonPrintableStep = -1;

    void Discard() {
        for (StepRecord* s : steps) {
            StepTypeMethods* t = FindStepType(s->typeKey);
            if (t && t->free) t->free(s);
            else MemFree(s);
        }
        steps.clear();
    }
};

enum ReadOutcome { READ_OK, READ_EMPTY, READ_FAILED_LATE, READ_REFUSED };

// The "step" elements under the root into staged, with the editing lock the
// file asks for. READ_REFUSED leaves nothing behind.
ReadOutcome ReadSteps(XmlElemHandle root, int lock, StagedProgram* staged) {
    // The walk is made once: each step of the library's walk is a look-up.
    std::vector<XmlElemHandle> elems;
    for (XmlElemHandle e = xmlelem_FirstChild(root); e; e = xmlelem_Next(e)) elems.push_back(e);
    const int count = static_cast<int>(elems.size());
    if (count > PROGRAM_STEP_MAX) {
        MsgBoxError("Файл содержит %d проверок, допустимо не более %d.\nФайл не может быть открыт!\n", count,
                    PROGRAM_STEP_MAX);
        return READ_REFUSED;
    }
    std::vector<std::string> unknown;
    RefusedTypes refused;
    ReadOutcome outcome = READ_EMPTY;
    for (XmlElemHandle e : elems) {
        int32_t nonPrintable = XmlNonPrintableCount;
        if (CompareNamesNoCase(xmlelem_Name(e), "step") != 0) {
            refused.Tell();
            MsgBoxError("Неизвестный формат: %s", xmlelem_Name(e));
            return READ_FAILED_LATE;
        }
        char key[32];
        if (XmlNeedAttrStr(e, "steptag", key, sizeof key) < 0) {
            refused.Tell();
            return READ_FAILED_LATE;
        }
        outcome = READ_OK;
        StepTypeMethods* type = FindStepType(key);
        if (!type || !type->create || std::strcmp(type->typeKey, key) != 0 || type == UnknownStepType()) {
            if (FirstTime(unknown, key))
                MsgBoxError("Неизвестный тип проверки: %s\n\n  Возможно, циклограма создана в более новой версии "
                            "программы",
                            key);
            // Kept as it was read, so that saving the program does not lose it.
            StepRecord* kept = UnknownStep_Keep(e, key, StepTablePanel());
            if (!kept) {
                MsgBoxError("Не удалось создать проверку %s (%s).\nФайл не может быть открыт!\n",
                            "Неизвестный тип проверки", key);
                staged->Discard();
                return READ_REFUSED;
            }
            staged->steps.push_back(kept);
            continue;
        }
        XmlElemHandle params = xmlelem_FirstChild(e);
        if (!params || CompareNamesNoCase(xmlelem_Name(params), "params") != 0) {
            MsgBoxError("Неизвестный тип параметров проверки: %s", key);
            continue;
        }
        if (lock != OperatorMode && type->setViewMode) type->setViewMode(lock);
        StepRecord* step = type->create(StepTablePanel());
        if (!step) {
            MsgBoxError("Не удалось создать проверку %s (%s).\nФайл не может быть открыт!\n", type->title, key);
            staged->Discard();
            return READ_REFUSED;
        }
        staged->steps.push_back(step);
        LoadingStepNumber = static_cast<int>(staged->steps.size());
        if (type->load) type->load(step, params);
        LoadingStepNumber = 0;
        int flags = 0;
        XmlGetAttrInt(e, "flags", &flags);
        step->flags = static_cast<uint32_t>(flags);
        step->comment[0] = '\0';
        XmlGetAttrStr(e, "comment", step->comment, sizeof step->comment);
        if (type->notOffered) {
            if (type->setViewMode) type->setViewMode(1);
            step->flags |= STEP_FLAG_NOT_OFFERED;
            refused.Add(type->title && *type->title ? type->title : type->typeKey);
        } else {
            step->flags &= ~STEP_FLAG_NOT_OFFERED;
        }
        if (XmlNonPrintableCount != nonPrintable && staged->nonPrintableStep < 0)
            staged->nonPrintableStep = static_cast<int>(staged->steps.size());
    }
    refused.Tell();
    return outcome;
}

void ReadHistory(XmlElemHandle root, StagedProgram* staged) {
    XmlElemHandle first = xmlelem_FirstChild(root);
    if (!first || CompareNamesNoCase(xmlelem_Name(first), "step") != 0) return;
    const char* key = xmlelem_FindAttr(first, "steptag");
    if (!key || CompareNamesNoCase(key, "mainparams") != 0) return;
    for (XmlElemHandle h = xmlelem_FirstChild(first); h; h = xmlelem_Next(h)) {
        if (CompareNamesNoCase(xmlelem_Name(h), "history") != 0) continue;
        for (XmlElemHandle c = xmlelem_FirstChild(h); c && staged->historyCount < PROGRAM_HISTORY_MAX;
             c = xmlelem_Next(c)) {
            if (CompareNamesNoCase(xmlelem_Name(c), "change") != 0) continue;
            ProgramChange& entry = staged->history[staged->historyCount++];
            entry = {};
            XmlGetAttrStr(c, "oper", entry.oper, sizeof entry.oper);
            XmlGetAttrStr(c, "date", entry.date, sizeof entry.date);
        }
        break;
    }
}

// The staged steps become the program (the open one freed first).
void InstallStaged(StagedProgram& staged) {
    FreeTestProgram();
    int n = 0;
    for (StepRecord* s : staged.steps) Program.steps[n++] = s;
    Program.stepCount = n;
    staged.steps.clear();
    std::memcpy(ProgramHistory, staged.history, sizeof ProgramHistory);
    ProgramHistoryCount = staged.historyCount;
}

// The staged steps replace the program only when the whole file was read:
// 0; otherwise -2, the open program as it was, its step shown again on its
// own record (the file's steps borrowed the types' panels while they were
// made) and the panels back in the program's mode.
int ReadRootSteps(XmlElemHandle root, int lock, StagedProgram* staged) {
    ReadHistory(root, staged);
    ReadOutcome outcome = ReadSteps(root, lock, staged);
    if (outcome != READ_OK) {
        staged->Discard();
        if (lock != OperatorMode)
            for (StepTypeMethods& t : StepTypeTable) {
                if (!t.typeKey) break;
                if (t.setViewMode) t.setViewMode(OperatorMode || t.notOffered ? 1 : 0);
            }
        if (CurrentStep && CurrentStepPanel > 0) ShowCurrentStepPanel();
        if (outcome == READ_EMPTY) MsgBoxError("Файл не содержит ни одной проверки.\nФайл не может быть открыт!\n");
        return -2;
    }
    // The run's report file belongs to the program it replaces.
    CloseRunLogFile();
    InstallStaged(*staged);
    return 0;
}

void AddHistoryEntry() {
    const char* today = DateTextDMY();
    if (ProgramHistoryCount > 0) {
        const ProgramChange& last = ProgramHistory[ProgramHistoryCount - 1];
        if (std::strcmp(last.date, today) == 0 && std::strcmp(last.oper, CurGlobalOperator) == 0) return;
        if (ProgramHistoryCount >= PROGRAM_HISTORY_MAX) {
            std::memmove(ProgramHistory, ProgramHistory + 1, sizeof(ProgramChange) * (PROGRAM_HISTORY_MAX - 1));
            --ProgramHistoryCount;
        }
    }
    ProgramChange& e = ProgramHistory[ProgramHistoryCount++];
    e = {};
    std::snprintf(e.date, sizeof e.date, "%s", today);
    std::snprintf(e.oper, sizeof e.oper, "%s", CurGlobalOperator);
}

}  // namespace

void ScramblePassword(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p ^ kScrambleKey);
        *p = c ? c : kScrambleZero;
    }
}

void LoadDefaultFilePassword() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &key) != 0) return;
    char value[64];
    DWORD size = sizeof value, type = 0;
    if (RegQueryValueEx(key, "DEFAULT_FILE_PASSWORD", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == 0 &&
        type == REG_SZ && size > 1 && size <= sizeof value) {
        value[size - 1] = '\0';
        std::snprintf(DefaultFilePassword, sizeof DefaultFilePassword, "%s", value);
    }
    RegCloseKey(key);
}

bool ProgramFileCrc(const char* bytes, size_t size, uint32_t* crc) {
    const char* mark = FindBytes(bytes, size, kCrcMark);
    if (!mark) return false;
    size_t from = static_cast<size_t>(mark - bytes) + 16;
    if (from > size) return false;
    *crc = CalcCrc32(bytes + from, size - from);
    return true;
}

// Marks a file that passed its checksum as read (enableMM="1" appended to the
// root's start tag when it has none) and stamps the checksum again. A file
// that says enableMM="0", or is read-only, is left as it is.
void PatchEnableMM(const char* path) {
    int readOnly = 0;
    if (GetFileAttrs(path, &readOnly, nullptr, nullptr, nullptr) != 0 || readOnly) return;
    std::string bytes;
    if (SysReadRegularFile(path, &bytes, PROGRAM_FILE_SIZE_MAX) != 0 || bytes.empty()) return;
    size_t rootAt = bytes.find("<VIR6483");
    if (rootAt == std::string::npos) return;
    size_t close = bytes.find('>', rootAt);
    if (close == std::string::npos) return;
    std::string tag = bytes.substr(rootAt, close - rootAt);
    if (tag.find("enableMM=") != std::string::npos) return;
    size_t mark = tag.find(kCrcMark);
    if (mark == std::string::npos) return;
    size_t insertAt = close;
    if (close > 0 && bytes[close - 1] == '/') --insertAt;
    bytes.insert(insertAt, " enableMM=\"1\"");
    uint32_t crc = 0;
    if (!ProgramFileCrc(bytes.data(), bytes.size(), &crc)) return;
    StampCrc(bytes, rootAt + mark, crc);
    if (SysReplaceFile(path, bytes.data(), bytes.size(), 0) == 0) SetCrc(crc);
}

int ReadProgramSteps(XmlElemHandle root) {
    if (!root) return -1;
    StagedProgram staged;
    int r = ReadRootSteps(root, OperatorMode, &staged);
    return r == 0 ? 0 : -1;
}

int LoadTestProgram(const char* path, int ignorePassword) {
    for (int i = 0; i < 4; ++i) SetupClampNotices[i].raised = 0;
    TakeFieldNotices();
    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    struct CursorBack {
        ~CursorBack() { SetMouseCursor(VAL_DEFAULT_CURSOR); }
    } cursorBack;

    int month = 0, day = 0, year = 0;
    int dateStatus = GetFileDate(path, &month, &day, &year);
    if (dateStatus != 0) {
        if (dateStatus == FILE_ERR_ACCESS_DENIED) MsgBoxError("Ошибка доступа к файлу!\n");
        else MsgBoxError("Файл не найден!\n");
        return -1;
    }
    // The bytes as they lie on disk: checked and parsed alike.
    std::string bytes;
    if (int r = SysReadRegularFile(path, &bytes, PROGRAM_FILE_SIZE_MAX)) {
        if (r == FILE_ERR_NO_MEMORY || r == FILE_ERR_IS_FOLDER || (r == FILE_ERR_ACCESS_DENIED && FileIsDevice(path)))
            MsgBoxError("%s", FileRefusalText(path, r, PROGRAM_FILE_SIZE_MAX).c_str());
        else
            MsgBoxError("Ошибка доступа к файлу!\n");
        return -1;
    }
    // Whatever the program on screen holds (edits on its step's panel too)
    // stays its own until the file has been read whole.
    ReadShownStepEditor();
    XmlNonPrintableCount = 0;
    std::string why;
    XmlDocHandle doc = ParseXmlBytes(bytes, DeclaresCp1251(bytes) ? 0 : 1, &why);
    XmlElemHandle root = doc ? xmldoc_Root(doc) : 0;
    struct DocBack {
        XmlDocHandle doc;
        ~DocBack() { xmldoc_Close(doc); }
    } docBack{doc};
    if (!root) {
        CheckXmlStatus(-1, __FILE__, __LINE__, (std::string(path) + ", " + (why.empty() ? "нет корневого элемента" : why)).c_str());
        return -1;
    }
    if (ExpectXmlName(xmlelem_Name(root), "VIR6483") != 0) return -1;

    char password[64] = "";
    XmlGetAttrStr(root, "Password", password, sizeof password);
    char crcText[32] = "";
    XmlGetAttrStr(root, "CRC32", crcText, sizeof crcText);
    bool crcGood = false;
    bool crcRead = false;
    uint32_t crc = 0;
    if (std::strlen(crcText) == 8) {
        if (ProgramFileCrc(bytes.data(), bytes.size(), &crc)) {
            crcRead = true;
            char* end = nullptr;
            unsigned long stored = std::strtoul(crcText, &end, 16);
            crcGood = end && *end == '\0' && stored == crc;
            if (!crcGood) {
                MsgBoxInfo("ВНИМАНИЕ!\n\nКонтрольная сумма файла некорректна!\n\nФайл поврежден или "
                           "несанкционированно изменен!\n");
                if (password[0]) {
                    MsgBoxError("Несанкционированно измененный Файл с паролем\nне может быть открыт!\n");
                    return -1;
                }
            }
        }
    } else {
        // Without its checksum a file could be anything: refused whatever its date.
        MsgBoxError("Файл имеет неверный формат или несанкционированно изменен!\nФайл не может быть открыт!\n");
        return -1;
    }

    if (ignorePassword) password[0] = '\0';
    int lock = OperatorMode;
    if (password[0]) {
        char scrambled[64];
        std::snprintf(scrambled, sizeof scrambled, "%s", DefaultFilePassword);
        ScramblePassword(scrambled);
        if (!WorkOnlyMode) lock = std::strcmp(scrambled, password) == 0 ? 0 : 1;
    } else if (!WorkOnlyMode) {
        lock = 0;
    }
    int enableMM = 0;
    if (lock == 1) {
        // A file without the mark counts as marked: the mark is added below.
        enableMM = 1;
        if (xmlelem_FindAttr(root, "enableMM")) XmlGetAttrInt(root, "enableMM", &enableMM);
    }

    StagedProgram staged;
    int result = ReadRootSteps(root, lock, &staged);
    if (result != 0) return -1;  // refused: the open program stays
    // The checksum goes with the program it belongs to (the window's title).
    if (crcRead) SetCrc(crc);
    std::snprintf(ProgramPassword, sizeof ProgramPassword, "%s", password);
    EnableMMFlag = enableMM;
    if (!WorkOnlyMode && lock != OperatorMode) {
        OperatorMode = lock;
        SetStepPanelsMode();
        DimEditControls(OperatorMode);
    }
    if (result == 0) {
        ClearLogWindows();
        if (crcGood && !xmlelem_FindAttr(root, "enableMM")) PatchEnableMM(path);
        if (XmlNonPrintableCount != 0)
            MsgBoxInfo("В проверке %d обнаружены непечатные символы.\nВозможно, произошла ошибка при "
                       "предыдущем сохранении!",
                       staged.nonPrintableStep);
        SetupClampNotice* n = SetupClampNotices;
        if (n[0].raised)
            MsgBoxInfo("Установки тока измерения сопротивления из файла были\nизменены для соответствия текущим "
                       "границам %s - %s!",
                       FormatAmps(n[0].low), FormatAmps(n[0].high));
        if (n[1].raised)
            MsgBoxInfo("Установки напряжения измерения сопротивления из файла были\nизменены для соответствия "
                       "текущим границам %s - %s!",
                       FormatVolts(n[1].low), FormatVolts(n[1].high));
        if (n[2].raised)
            MsgBoxInfo("Установки напряжения измерения сопротивления изоляции из файла были\nизменены для "
                       "соответствия текущим границам %s!",
                       FormatVolts(n[2].high));
        if (n[3].raised)
            MsgBoxInfo("Установки напряжения прочности изоляции из файла были\nизменены для соответствия "
                       "текущим границам %s - %s!",
                       FormatVolts(n[3].low), FormatVolts(n[3].high));
        TellFieldNotices();
    }
    return result == 0 ? 0 : -1;
}

int SaveTestProgram(char* path) {
    SetMouseCursor(VAL_HOUR_GLASS_CURSOR);
    struct CursorBack {
        ~CursorBack() { SetMouseCursor(VAL_DEFAULT_CURSOR); }
    } cursorBack;
    int readOnly = 0;
    if (GetFileAttrs(path, &readOnly, nullptr, nullptr, nullptr) == 0 && readOnly &&
        !MsgBoxYesNo("Файл маркирован как \"Только для чтения\".\nОткрыть его для записи?"))
        return -1;

    XmlElemHandle root = 0;
    XmlDocHandle doc = xmldoc_Create("VIR6483", nullptr, &root);
    if (!doc) return -1;
    struct DocBack {
        XmlDocHandle doc;
        ~DocBack() { xmldoc_Close(doc); }
    } docBack{doc};

    char password[64] = "";
    if (!OperatorMode) {
        std::snprintf(password, sizeof password, "%s", DefaultFilePassword);
    } else {
        int enable = EnableMMFlag;
        if (AskPassword("Введите пароль доступа к файлу", password, sizeof password, &enable, 1) != 1 ||
            !password[0]) {
            MsgBoxInfo("Файл не сохранен");
            return -1;
        }
        EnableMMFlag = enable ? 1 : 0;
        XmlSetAttrInt(root, "enableMM", EnableMMFlag);
    }
    ScramblePassword(password);
    XmlSetAttrStr(root, "CRC32", "        ");
    std::snprintf(ProgramPassword, sizeof ProgramPassword, "%s", password);
    XmlSetAttrStr(root, "Password", password);
    if (OperatorMode) XmlSetAttrInt(root, "enableMM", EnableMMFlag);

    AddHistoryEntry();
    StepRecord* before = CurrentStep;
    ReadShownStepEditor();
    for (int i = 0; i < Program.stepCount; ++i) {
        StepRecord* s = Program.steps[i];
        if (!s) continue;
        if (IsUnknownStep(s)) {
            UnknownStep_Write(s, doc, root);
            continue;
        }
        StepTypeMethods* t = FindStepType(s->typeKey);
        if (!t) continue;
        XmlElemHandle e = xmlelem_AddElem(doc, root, "step");
        XmlSetAttrStr(e, "steptag", t->typeKey);
        XmlSetAttrInt(e, "flags", static_cast<int>(s->flags & ~STEP_FLAG_NOT_OFFERED));
        XmlSetAttrStr(e, "comment", s->comment);
        XmlElemHandle params = xmlelem_AddElem(doc, e, "params");
        if (t->save) t->save(s, params);
        if (i == 0 && CompareNamesNoCase(t->typeKey, "mainparams") == 0) {
            XmlElemHandle h = xmlelem_AddElem(doc, e, "history");
            for (int k = 0; k < ProgramHistoryCount; ++k) {
                XmlElemHandle c = xmlelem_AddElem(doc, h, "change");
                XmlSetAttrStr(c, "oper", ProgramHistory[k].oper);
                XmlSetAttrStr(c, "date", ProgramHistory[k].date);
            }
        }
    }

    // The print, its line ends as CR LF, the checksum stamped, then one
    // atomic replacement of the file.
    bool saved = false;
    std::string cause;  // why the file could not be written, when the system said
    // One print into room for the last save's length and some more; only a
    // print that fills it all is measured and made again.
    static size_t lastLength = 0;
    size_t room = lastLength + lastLength / 4 + 4096;
    std::string text(room + 1, '\0');
    int length = xmldoc_ToText(doc, 1, text.data(), static_cast<int>(room));
    if (length >= 0 && static_cast<size_t>(length) >= room) {
        length = xmldoc_TextLen(doc, 1);
        text.assign(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        if (length > 0 && xmldoc_ToText(doc, 1, text.data(), length) != length) length = 0;
    }
    text.resize(static_cast<size_t>(length > 0 ? length : 0));
    if (length > 0) {
        lastLength = static_cast<size_t>(length);
        std::string bytes = CrLfLines(text);
        uint32_t crc = 0;
        const char* mark = FindBytes(bytes.data(), bytes.size(), kCrcMark);
        if (mark && ProgramFileCrc(bytes.data(), bytes.size(), &crc)) {
            StampCrc(bytes, static_cast<size_t>(mark - bytes.data()), crc);
            // Read back: the file on disk must be exactly the print.
            std::string back;
            if (SysReplaceFile(path, bytes.data(), bytes.size(), 0) != 0) cause = FileWriteErrorCause(path);
            else if (SysReadWholeFile(path, &back, 0) == 0 && back == bytes) {
                SetCrc(crc);
                saved = true;
            }
        }
    }
    if (!saved) {
        // The file as it was stays in place: the new one replaces it whole or not at all.
        MsgBoxInfo("Ошибка сохранения файла!\n%s%sПопробуйте сохранить его в другом месте.", cause.c_str(),
                   cause.empty() ? "" : "\n");
        return -1;
    }
    Program.modified = 0;
    if (OperatorMode) SetFileAttrs(path, 1, -1, -1, -1);
    if (before) {
        SetCurrentStep(before);
        ShowCurrentStepPanel();
    }
    return 0;
}
