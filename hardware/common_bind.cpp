// The driver keys of an INSTR section and the binding of its driver entries.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "hardware/hw_internal.h"
#include "hardware/drvbind.h"
#include "hardware/vqvelsa.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/ini.h"

namespace {

// The control unit's lamp and button keys.
void ReadControlUnitKeys(IniStruct* ini, const char* section) {
    ControlUnit& u = ControlUnitState;
    auto add = [&](const char* key, int32_t* field) {
        IniReadInt(ini, section, key, field);
        u.linesConfigured += *field;
    };
    add("LONGHV", &u.longHv);
    static const char* const lamps[6] = {"CRUN", "CPASS", "CHV", "CFAIL", "CERROR", "CBEEP"};
    for (int i = 0; i < 6; ++i) add(lamps[i], &u.lamps[i]);
    static const char* const buttons[3] = {"BSTART", "BSTOP", "BHVOFF"};
    for (int i = 0; i < 3; ++i) add(buttons[i], &u.buttons[i]);
    // Keys count from 1 and the arrays from 0, so BPER1 fills userButtons[0] and BPER16 fills
    // userButtons[15].
    for (int k = 1; k <= 16; ++k) {
        char key[32];
        std::snprintf(key, sizeof key, "BPER%d", k);
        int32_t line = 0;
        IniReadInt(ini, section, key, &line);
        if (line) {
            std::snprintf(key, sizeof key, "BPER%dNAME", k);
            // A button without a name is dropped, and so is one whose name
            // does not fit its field.
            int got = ReadCfgTextFit(ini, section, key, u.userButtonNames[k - 1], 32);
            if (got < 0) ReportCfgError("Ошибка в описании %s, %s.", section, key);
            if (got <= 0 || !u.userButtonNames[k - 1][0]) line = 0;
        }
        // A dropped button is stored as 0 and adds nothing to the total, so its slot stays in
        // place and the later buttons keep their numbers.
        u.userButtons[k - 1] = line;
        u.linesConfigured += line;
    }
}

}  // namespace

// Joins prefix and entry into the exported name, so "vq6483" and "_init" look up "vq6483_init".
// The result is null when the library is null or has no such export, and callers store that null
// as an entry the driver lacks. Prefix and entry come from buffers of 64 at most, so 63 + 63 = 126
// characters still fit the 128 here.
DrvProc GetDriverProc(void* library, const char* prefix, const char* entry) {
    if (!library) return nullptr;
    char name[128];
    std::snprintf(name, sizeof name, "%s%s", prefix ? prefix : "", entry);
    return reinterpret_cast<DrvProc>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Fills the record in steps: interface, model, description bits, then either built-in entries or a
// loaded library's exports. It returns -1 after reporting a section it refuses. Nothing is rolled
// back then, so a refused record may keep the fields set before the failure.
int BindInstrDriver(IniStruct* ini, const char* section, InstrRecord* r) {
    char text[64] = "";
    r->interfaceType = 2;
    if (ReadCfgText(ini, section, "INTF", text, sizeof text)) {
        // An unrecognised interface name gives 0, while a read that returns zero keeps the 2 set
        // above, the same value as VXI.
        r->interfaceType = EqualNoCaseAscii(text, "VXI")     ? 2
                           : EqualNoCaseAscii(text, "USB")   ? 7
                           : EqualNoCaseAscii(text, "TCPIP") ? 6
                           : EqualNoCaseAscii(text, "GPIB")  ? 1
                           : EqualNoCaseAscii(text, "ASRL")  ? 4
                                                             : 0;
    }
    // A model is compared whole with the identification answer: never cut.
    int model = ReadCfgTextFit(ini, section, "MODEL", r->model, sizeof r->model);
    if (model < 0) {
        ReportCfgError("Ошибка в описании %s, %s.", section, "MODEL");
        return -1;
    }
    // Only the type VISAINSTR may leave the model out, and its type name then serves as the model.
    // For other types an empty model ends the binding.
    if (model == 0) {
        if (!EqualNoCaseAscii(r->typeName, "VISAINSTR")) {
            ReportCfgError("Ошибка в описании %s.", section);
            return -1;
        }
        CopyField(r->model, sizeof r->model, r->typeName);
    }
    int32_t v = 0;
    // A bit changes only when its key was read, so a bit already set in the record survives a
    // missing key and an explicit 0 clears it. BASE and MEZ also decide further down which extra
    // entries are looked up.
    if (ReadCfgInt(ini, section, "BASE", &v) > 0) r->descrBits = v ? r->descrBits | DESCR_BASE : r->descrBits & ~DESCR_BASE;
    if (ReadCfgInt(ini, section, "MEZ", &v) > 0) r->descrBits = v ? r->descrBits | DESCR_MEZ : r->descrBits & ~DESCR_MEZ;
    if (ReadCfgInt(ini, section, "NODRIVER", &v) > 0)
        r->descrBits = v ? r->descrBits | DESCR_NODRIVER : r->descrBits & ~DESCR_NODRIVER;
    // A section marked NODRIVER succeeds here with no entry bound, so a result of 0 alone does not
    // mean that the record's entry pointers are filled.
    if (r->descrBits & DESCR_NODRIVER) return 0;

    char driver[64] = "";
    // The file name goes to a field of 32 bytes: a longer one is refused, not
    // cut into the name of another library.
    if (ReadCfgTextFit(ini, section, "Driver", driver, sizeof r->driverFile) < 0) {
        ReportCfgError("Ошибка в описании %s, %s.", section, "Driver");
        return -1;
    }
    // The drivers the system carries itself.
    if (EqualNoCaseAscii(driver, "PELTIS")) {
        r->flags |= INSTR_MODBUS;
        SetBuiltinDriverEntries(r, driver);
        return 0;
    }
    if (EqualNoCaseAscii(driver, "MESSAGEBASED")) {
        // Only a section whose descriptor loaded gets the entries.
        if (LoadMBasedDescr(ini, section, r) == 0 && (r->flags & INSTR_MBASED))
            SetBuiltinDriverEntries(r, driver);
        return 0;
    }
    // These two pass on the result of SetBuiltinDriverEntries, whereas the other built-in drivers
    // return 0 whatever it gives.
    if (EqualNoCaseAscii(driver, "VQLOBRACMD") || EqualNoCaseAscii(driver, "VQGLIMO308"))
        return SetBuiltinDriverEntries(r, driver);
    if (EqualNoCaseAscii(driver, "BU6483L")) {
        ReadControlUnitKeys(ini, section);
        SetBuiltinDriverEntries(r, driver);
        return 0;
    }

    char prefix[64] = "";
    void* lib = nullptr;
    // The main driver is recognised by either of two file names or by the model alone. With the
    // model alone the Driver key may be empty, and the file name already in the record is then
    // left as it is. The prefix is fixed here, so this branch reads no Prefix key.
    if (EqualNoCaseAscii(driver, "vq6483vxi_32.dll") || EqualNoCaseAscii(driver, "vq6483vxi3.dll") ||
        EqualNoCaseAscii(r->model, "VQ6483VXI")) {
        std::strcpy(prefix, "vq6483");
        if (driver[0]) CopyField(r->driverFile, sizeof r->driverFile, driver);
        lib = LoadMainDriver(r->driverFile);
        // CMD6483VXI can be served by the same library but must not be marked as the main
        // instrument.
        if (!EqualNoCaseAscii(r->model, "CMD6483VXI")) r->flags |= INSTR_MAIN;
        // Read into a local copy, so a negative value is reported while the previous count stays
        // in force and the binding goes on.
        int32_t lines = IsLineCount;
        if (ReadCfgInt(ini, section, "IS_NLINES", &lines) > 0) {
            // The line masks shift by this count.
            if (lines < 0) ReportCfgError("Ошибка в описании %s, %s.", section, "IS_NLINES");
            else IsLineCount = lines;
        }
    } else {
        if (!ReadCfgText(ini, section, "Prefix", prefix, sizeof prefix) || !prefix[0]) {
            ReportCfgError("Ошибка в описании %s.", section);
            return -1;
        }
        CopyField(r->driverFile, sizeof r->driverFile, driver);
        lib = LoadOtherInstrDriver(r->typeName, r->driverFile);
    }
    if (!lib) {
        if (r->driverFile[0]) ReportCfgError("Не найден драйвер %s.", r->driverFile);
        else ReportCfgError("Не найден драйвер для %s.", r->typeName);
        return -1;
    }
    // From init on, each entry is looked up only if the one before it was found, in the order
    // close, reset, self test, error message, revision query. A library without "_reset" therefore
    // gets nothing bound after close. This relies on the pointers being null on entry, because a
    // skipped look-up leaves the old value. The "_init_ex" entry stands outside the chain and may
    // be missing.
    r->init = GetDriverProc(lib, prefix, "_init");
    r->initEx = GetDriverProc(lib, prefix, "_init_ex");
    if (r->init) r->close = reinterpret_cast<DrvSessionFn>(GetDriverProc(lib, prefix, "_close"));
    // The analyser's close goes through its binding, which frees the read
    // descriptors first.
    if (r->close && lib == VelsaBinding.handle.load()) r->close = vqvelsa_close;
    if (r->close) r->reset = reinterpret_cast<DrvSessionFn>(GetDriverProc(lib, prefix, "_reset"));
    if (r->reset) r->selfTest = reinterpret_cast<DrvSelfTestFn>(GetDriverProc(lib, prefix, "_self_test"));
    if (r->selfTest)
        r->errorMessage = reinterpret_cast<DrvErrorMessageFn>(GetDriverProc(lib, prefix, "_error_message"));
    if (r->errorMessage)
        r->revisionQuery = reinterpret_cast<DrvRevisionFn>(GetDriverProc(lib, prefix, "_revision_query"));
    // The revision query is the last link of the chain, so testing it alone covers all the entries
    // before it. The test applies only when the section names a driver file.
    if (driver[0] && !r->revisionQuery) {
        ReportCfgError("Драйвер %s не соответствует стандарту VXIpnp.", driver);
        return -1;
    }
    if (r->descrBits & DESCR_MEZ) r->connect = GetDriverProc(lib, prefix, "_connect");
    if (r->descrBits & DESCR_BASE) r->moduleTypeQuery = GetDriverProc(lib, prefix, "_m_type_q");
    char name[64];
    // The configured name is a suffix added to the prefix: "_cal" with the prefix "vq6483" looks
    // up "vq6483_cal". A name that is not exported leaves a null pointer and is not reported.
    if (ReadCfgText(ini, section, "KalibrFunc", name, sizeof name) && name[0])
        r->calibration = GetDriverProc(lib, prefix, name);
    // A refused parameter binds no second function.
    if (ReadCfgIntC(ini, section, "Int1funcParam", &r->calibParam) > 0) {
        if (ReadCfgText(ini, section, "Int1func", name, sizeof name) && name[0])
            r->secondFunc = GetDriverProc(lib, prefix, name);
    }
    return 0;
}
