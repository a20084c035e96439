// Process-wide data of the core services.
#include <cstdio>

#include "core/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

// One copy of each buffer serves the whole process, so a text in it lasts only until the next
// writer. Keep a copy of anything needed longer.
char ScratchText[SCRATCH_TEXT_SIZE];
char SharedTextBuffer[SHARED_TEXT_SIZE];
char SecondTextBuffer[SHARED_TEXT_SIZE];

// Atomic, so that one thread can set it while another polls it; the plain integers below give no
// such guarantee.
std::atomic<int32_t> TerminationSignal{0};

char UserDocsFolder[MAX_PATHNAME_LEN] = "";
char CommonDocsFolder[MAX_PATHNAME_LEN] = "";
char CommonDataFolder[MAX_PATHNAME_LEN] = "";

// DedentText raises this by one for each text in which it finds control characters.
int32_t XmlNonPrintableCount = 0;

// State that higher subsystems set and core reads.
int MainPanel = 0;

// Fits integer attributes only, because the library writes through a pointer to an int. The preset
// 0 is returned if the call writes nothing.
int MainCtrlAttr(int control, int attribute) {
    int value = 0;
    GetCtrlAttribute(MainPanel, control, attribute, &value);
    return value;
}

int MainMenuBar() { return MainPanel > 0 ? GetPanelMenuBar(MainPanel) : 0; }
int32_t UiTextSize = 12;
// Stays null when the library is absent, so test it before each call.
SpyTraceFn SpyTrace = nullptr;  // bound at start-up when "vqspy.dll" is there
uint32_t ProgramCrc = 0;
char OK_FILES_ROOT[MAX_PATHNAME_LEN] = "";
char LOG_FILES_ROOT[MAX_PATHNAME_LEN] = "";
char LOG_FILES_XROOT[MAX_PATHNAME_LEN] = "";
int32_t ShowResultPanel = 1;  // THEME_PASSFAIL: this run only, never stored
char RES_MSG_ALLNORM[4096] = "";
char RES_MSG_NOTNORM[4096] = "";
int32_t POSPRINT_LEVEL = 0;
int32_t POSPRINT_SAVE = 0;
int32_t POSPRINT_SAVEMODE = 0;
char POSPRINT_FOLDER[MAX_PATHNAME_LEN] = "";
char POSPRINT_MSG_ALLNORM[4096] = "";
char POSPRINT_MSG_NOTNORM[4096] = "";
char PosPrinterName[256] = "";

int32_t IsRunning = 0;
std::atomic<int32_t> StopRequested{0};
int32_t WithoutHardware = 1;
std::atomic<int32_t> allNotNorm{0};
int32_t numBadTests = 0;
std::atomic<int32_t> hw_errors{0};

TestProgram Program = {1, 0, {}, "", ""};

namespace {

// The standard entries' own buffers (capacities with the end mark).
char vQrxVer[32], vQrxDate[32], vQrxTime[32], vOper[256], vOkFpName[272], vOkFName[272],
    vOkFDate[32], vOkFTime[48], vOkFCrc[16], vOkName[512], vOkSerNum[256], vOkLogTxt[1024],
    vStartDate[32], vStartTime[32], vEndDate[32], vEndTime[32], vErrors[32], vErrTests[32];

}  // namespace

// SetStdTemplateParam addresses these rows by index, so a row inserted in the middle shifts the
// indexes of those after it. Each capacity is the size of the row's own buffer; "<RESULT>" has
// none.
ReportTemplateParam ReportTemplateParams[REPORT_TEMPLATE_PARAM_MAX] = {
    {"<QRX_VER>", 0, vQrxVer, sizeof vQrxVer},
    {"<QRX_DATE>", 0, vQrxDate, sizeof vQrxDate},
    {"<QRX_TIME>", 0, vQrxTime, sizeof vQrxTime},
    {"<OPER>", 0, vOper, sizeof vOper},
    {"<OK_FPNAME>", 0, vOkFpName, sizeof vOkFpName},
    {"<OK_FNAME>", 0, vOkFName, sizeof vOkFName},
    {"<OK_FDATE>", 0, vOkFDate, sizeof vOkFDate},
    {"<OK_FTIME>", 0, vOkFTime, sizeof vOkFTime},
    {"<OK_FCRC32>", 0, vOkFCrc, sizeof vOkFCrc},
    {"<OK_NAME>", 0, vOkName, sizeof vOkName},
    {"<OK_SERNUM>", 0, vOkSerNum, sizeof vOkSerNum},
    {"<OK_LOGTXT>", 0, vOkLogTxt, sizeof vOkLogTxt},
    {"<START_DATE>", 0, vStartDate, sizeof vStartDate},
    {"<START_TIME>", 0, vStartTime, sizeof vStartTime},
    {"<END_DATE>", TEMPLATE_PARAM_AT_END, vEndDate, sizeof vEndDate},
    {"<END_TIME>", TEMPLATE_PARAM_AT_END, vEndTime, sizeof vEndTime},
    {"<ERRORS>", TEMPLATE_PARAM_AT_END, vErrors, sizeof vErrors},
    {"<ERRTESTS>", TEMPLATE_PARAM_AT_END, vErrTests, sizeof vErrTests},
    {"<RESULT>", TEMPLATE_PARAM_AT_END | TEMPLATE_PARAM_VERDICT, nullptr, 0},
};
// Must equal the number of rows filled in above. It is also the upper bound for the index in
// SetStdTemplateParam.
int StdTemplateParamCount = 19;

char* ReportTemplateText = nullptr;
char* ReportTemplateTail = nullptr;
char* PassportTemplateText = nullptr;

void SetStdTemplateParam(int index, const char* value) {
    if (index < 0 || index >= StdTemplateParamCount) return;
    ReportTemplateParam& e = ReportTemplateParams[index];
    // Skips "<RESULT>", which has no buffer to write to.
    if (e.capacity <= 0 || !e.value) return;
    // A long value is cut to the capacity less one, so "<OK_FCRC32>" holds 15 characters; NULL
    // empties the entry.
    std::snprintf(e.value, static_cast<size_t>(e.capacity), "%s", value ? value : "");
}

namespace {

// These defaults let the core call its hooks before a higher subsystem replaces them, without a
// null test each time.
void PlainPump() { ProcessSystemEvents(); }
void PlainPumpWait(double seconds) { ProcessSystemEventsWait(seconds); }
void NoBusy(uint32_t) {}
const char* NoName(int32_t) { return ""; }
// Leaves the int untouched, so the caller may use it only after a true result.
bool NoRizLimit(int*) { return false; }
int32_t NoRizSwitch(int32_t) { return 0; }
bool NoLamps() { return false; }
void NoLampDrive(uint32_t, int) {}
void NoHvLamp(int) {}
void NoMultimeter(const char*) {}
void NoLossNotice(const char*) {}

}  // namespace

// constinit has the table filled at compile time, so it is ready before any initialiser that runs
// at start-up in another source file. startPanelOk is the one entry without a default and needs a
// null test.
constinit CoreHookTable CoreHooks = {
    .pumpEvents = PlainPump,
    .pumpEventsIfDue = PlainPump,
    .pumpEventsWait = PlainPumpWait,
    .setInstanceBusy = NoBusy,
    .chainName = NoName,
    .workChainName = NoName,
    .pointChainName = NoName,
    .rizLimitFromSetting = NoRizLimit,
    .switchRizLimitFromSetting = NoRizSwitch,
    .stateLampsPresent = NoLamps,
    .driveStateLamps = NoLampDrive,
    .driveHvLamp = NoHvLamp,
    .multimeterOnPresentContacts = NoMultimeter,
    .protocolLost = NoLossNotice,
    .startPanelOk = nullptr,
};
