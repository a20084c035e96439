// PROVISIONAL: the LED command without its driver, until the LED indicator
// instruments are built. It resolves and checks what it is given as the
// instruments will, logs and shows it, and drives nothing: working with
// hardware on an opened LED instrument it reports that it cannot and fails.
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "steps/StepCommon.h"

namespace {

bool IsLedInstr(const InstrRecord* r) { return r && CompareNamesNoCase(r->typeName, "LEDCTRL") == 0; }

bool IsAllWord(const char* text) {
    if (!text) return true;
    char word[16] = "";
    int length = 0;
    NextToken(text, word, sizeof word - 1, &length);
    return CompareNamesNoCase(word, "все") == 0 || CompareNamesNoCase(word, "всё") == 0;
}

int Fail(const char* text, bool stop) {
    ShowStatusError("%s", text);
    if (stop) StopRequested = 1;
    return -1;
}

// Nothing is driven here: only the run without hardware gets through.
int Drive() {
    if (WithoutHardware) return 0;
    return Fail("Управление индикаторами недоступно: нет драйвера", true);
}

}  // namespace

int LedsCommand(int mode, const char* text) {
    if (mode == 0 && IsAllWord(text)) {
        bool any = false;
        for (int i = 0; i < InstrCount; ++i)
            if (IsLedInstr(InstrList[i]) && InstrList[i]->session) any = true;
        LogMsg(LOG_DETAIL, "%s", "Отключение всех индикаторов");
        ShowStatus("%s", "отключение всех индикаторов");
        return any ? Drive() : 0;
    }
    ContactRecord** list = nullptr;
    int errPos = 0;
    char errText[256] = "";
    const int n = ResolveContactRef(1, text, &list, &errPos, errText);
    if (n < 0) {
        MemFree(list);
        return Fail(errText[0] ? errText : "Не определены каналы", true);
    }
    if (n == 0) {
        MemFree(list);
        return Fail("Не определены каналы", true);
    }
    std::string names;
    for (int i = 0; i < n; ++i) {
        const ContactRecord* c = list[i];
        bool wired = false;
        for (int k = 0; k < 4 && c->instr[k]; ++k)
            if (IsLedInstr(c->instr[k])) wired = true;
        if (!wired) {
            char message[160];
            std::snprintf(message, sizeof message, "Контакт %s не подключен к инструменту управления светодиодами!",
                          c->name);
            MemFree(list);
            return Fail(message, true);
        }
        names += i ? "," : "  ";
        names += c->name;
    }
    MemFree(list);
    LogMsg(LOG_DETAIL, "%s%s", mode ? "Включение индикаторов:" : "Отключение индикаторов: ", names.c_str());
    ShowStatus("%s", mode ? "включение индикаторов" : "отключение индикатора");
    return Drive();
}
