// PROVISIONAL: the connection report, until the connection report and the
// builders from tables are built: the UUT points by connector in a
// fixed-pitch message.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "libraries/ImportRecords.h"
#include "steps_uut/StepsUut.h"

void ShowConnectionReport() {
    std::string text = "Контактов ОК: " + std::to_string(NamedContactCount) + "\n";
    for (int j = 0; j < JackCount && text.size() < 40000; ++j) {
        text += JackTable[j].name;
        text += " [" + std::to_string(JackTable[j].contactCount) + "]\n";
    }
    MsgBoxTitledMono("Соединения ОК", "%s", text.c_str());
}

// PROVISIONAL: the builder of connection statements from an imported sheet,
// until it is built; it says so and leaves the text box as it is.
void BuildConnTextFromTable(ImportedSheet*, int, int) {
    ShowStatusError("Построение списка соединений из таблицы недоступно");
}

// PROVISIONAL: the adapter step of imported chain tables, until the step
// type conncrossjacks is built. No step; while the tables name adapters the
// status line says the import lacks it, so the program never looks complete.
StepRecord* ConnCrossJacks_NewFromChainTables(ChainTableSet* tables, int) {
    if (tables && tables->adapterCount > 0)
        ShowStatusError("%s", "Шаг соединений переходников (conncrossjacks) не создан: тип шага недоступен");
    return nullptr;
}
