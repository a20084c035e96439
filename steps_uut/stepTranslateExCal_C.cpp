// The fixture capacitance step: the capacitances the fixture adds between
// pairs of points, the table the measuring code takes off a reading; its
// editor calibrates them and can list every pair of connected points.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "platform/ui/ui.h"
#include "stepTranslateExCal_C.h"
#include "steps/StepCommon.h"
#include "steps_uut/StepsUut.h"
#include "steps_uut/uut_internal.h"

namespace {

// Plugs a fixture capacitance step into the shared fixture-step code and adds a generator of point
// pairs. The step type keeps little logic of its own: the description helpers load, save, copy and
// show its text, while kKind hands the shared run and button code the panel controls, the messages
// and the translator. The pair generator works on the editor's text box and not on a record, and
// it needs the connections translated first, because it takes the point names from the
// instrument's channels.
constexpr char kRunStatus[] = "трансляция емкости оснастки...";
constexpr char kPanelStatus[] = "трансляция описания емкости оснастки...";

FixtureHelp g_help = {
    "Емкость оснастки",
    "  Текстовое описание данной проверки состоит из двух частей.\n  Первая часть содержит описание пар контактов "
    "ОК, емкость оснастки между которыми измеряется при калибровке, а также сообщения оператору. Сообщение "
    "оператору начинается с кодового слова «<b>Сообщение</b>». Данная часть описания проверки используется в "
    "процессе калибровки оснастки. Во время калибровки ОК должен быть отключен от оснастки. Перечислены должны "
    "быть все пары контактов, емкость между которыми будет измерять программа.\n  Вторая часть описания начинается "
    "с обязательного кодового слова «<b>Емкости</b>». Далее следуют описания емкостей оснастки, где в начале "
    "указываются имена двух точек ОК через запятую, а далее после символа «<b>=</b>» значение емкости в фарадах. "
    "Заканчивается описание емкости одной пары точек точкой с запятой.\n\nДля проведения калибровки необходимо в "
    "режиме редактирования нажать кнопку «<b>Калибровать</b>». При этом на экран будут выводиться окна сообщений, "
    "описанные пользователем, и проводиться измерения. В конце калибровки в окно описания после кодового слова "
    "«<b>Емкости</b>» будет автоматически вставлен текст описания емкостей.\n",
};

// The base class is given this type as its own parameter, so it finds these static members at
// compile time, without virtual calls. A member renamed here no longer matches what the shared
// code looks up.
struct ExCalC : FixtureStepBase<ExCalC> {
    struct Record {
        StepRecord head;
        DescrFields d;
    };
    static constexpr const char* kTitle = "Емкость оснастки";
    static constexpr const char* kKey = "translexcal_c";
    static constexpr const char* kPanelFile = "stepTranslateExCal_C.uir";
    static constexpr int kPanel = TXCCP;
    using Type = StepType<ExCalC>;
    // Run, Read and the button callbacks below go through this one table, so a control or message
    // changed here changes for them together. The initialisers are positional: a new entry must
    // keep the order of FixtureStepKind.
    static inline const FixtureStepKind kKind = {
        {TXCCP_TEXTBOX, TXCCP_USEFILE, TXCCP_USEFILE_Q, TXCCP_FILE, TXCCP_FILE_BROWSE},
        {kRunStatus, "Выберите файл описания емкости оснастки", "*.excal_c", "*.excal_c",
         "Использовать файл описания емкости оснастки", "Заменить содержимое окна калибровки оснастки?", "*.excal_c",
         "Открыть файл калибровки оснастки", "*.excal_c", "Сохранить файл калибровки оснастки"},
        TXCCP_HELP,
        0,
        {TXCCP_TRANSLATE, TXCCP_LOAD, TXCCP_SAVE, TXCCP_CALIBRATE, TXCCP_MULTIMETER, TXCCP_ALLPAIRS},
        kRunStatus,
        kPanelStatus,
        nullptr,  // the same status while calibrating
        TranslateExCal_C,
        &g_help,
    };

    static void RegisterCallbacks() { UiRegisterCallbacks_stepTranslateExCal_C(); }
    static int AddExtdr(const Record*) { return -1; }
    // Takes over the comment and the description and leaves the other head fields of the target as
    // they were. The memcpy is bounded by the target's own array, which has the same type and size
    // in both records.
    static void CopyInto(Record* r, const Record* src) {
        std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
        DescrCloneInto(r->d, src->d);
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        return DescrDescribe(r->d, out);
    }

    static void Fill(Record* r, int p) { FillDescr(r, p); }
    static int Read(Record* r, int p) { return DescrReadPanel(r->d, p, kKind.c); }

    static int Save(Record* r, XmlElemHandle params) {
        DescrSave(r->d, params);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        DescrLoad(r->d, params);
        return 0;
    }
    static int Run(Record* r) { return FixtureRun(ExCalC::kKind, &r->head, r->d, -1, Type::panels); }
};

using Type = StepType<ExCalC>;

}  // namespace

static intptr_t translexcal_c_Query(int index) { return Type::Query(index); }
static const StepTypeRegistrar registered({.query = translexcal_c_Query, .menuGroup = STEP_MENU_UUT, .menuPlace = 120,
                                           .traits = STEP_TRAIT_HARNESS});

// Writes one line "A,B;" for each unordered pair of channels that carry a named point. The lines
// have no "=" and value, so they suit the first part of the description, the pairs to be measured,
// and not the part with the capacitances.
void AppendAllFixturePairs(int panel, int textBox) {
    // A nonzero result does not prove that there are channels: the ensure function also returns 1
    // when no connection step is found. The two pointers are therefore tested separately.
    if (EnsureInstrConnTranslated() == 0 || !instr6483 || !instr6483->chans) return;
    std::vector<int> carrying;
    for (int i = 0; i < instr6483->chanCount; ++i) {
        const ChannelRecord& ch = instr6483->chans[i];
        // Both conditions are needed: a channel may lack a contact, or have one with an empty
        // name, and neither gives text for a pair.
        if (ch.contactIndex >= 0 && ch.uutName[0]) carrying.push_back(i);
    }
    const long long n = static_cast<long long>(carrying.size());
    // Counted in 64 bits before anything is written. With 32 points it is 32 * 31 / 2 = 496 and no
    // question is asked; with 33 it is 528 and the engineer must confirm. No points or a single
    // one gives 0 and ends here.
    const long long pairs = n * (n - 1) / 2;
    if (pairs <= 0) return;
    if (pairs >= 500 && !MsgBoxYesNo("Будет создано %d пар точек!\nПродолжить?", static_cast<int>(pairs))) return;
    int len = 0;
    GetCtrlAttribute(panel, textBox, ATTR_STRING_TEXT_LENGTH, &len);
    if (len < 2) {
        ResetTextBox(panel, textBox, "");
    } else {
        // The answers are 1 to replace, 2 to continue and 3 to cancel; zero or a negative answer
        // counts as cancel too. The text is not touched before the answer is known.
        const int answer = MsgBoxCustom(0, "QRX-6483", "Заменить текст", "Продолжить текст", "Отмена", 1, 1, 3, "%s",
                                        "В текстовом поле уже есть текст");
        if (answer == 3 || answer <= 0) return;
        if (answer == 1) ResetTextBox(panel, textBox, "");
    }
    char line[80];
    // The inner index starts after the outer one, so a channel is not paired with itself and "A,B"
    // is not followed later by "B,A".
    for (size_t i = 0; i < carrying.size(); ++i)
        for (size_t j = i + 1; j < carrying.size(); ++j) {
            std::snprintf(line, sizeof line, "%s,%s;", instr6483->chans[carrying[i]].uutName,
                          instr6483->chans[carrying[j]].uutName);
            InsertTextBoxLine(panel, textBox, -1, line);
        }
    // Reached once, after the last line; the cancelled paths return earlier and leave the text as
    // it was.
    RecordToolTextChange(panel, textBox);
}

// ----- panel callbacks ------------------------------------------------------------

DESCR_FILE_CALLBACKS(txccp, ExCalC, ExCalC::kKind.c, ExCalC::kKind.lit)
DESCR_OPEN_CALLBACK(txccp, ExCalC::kKind.c, ExCalC::kKind.lit)

FIXTURE_BUTTON_CALLBACKS(txccp, ExCalC, false)

int txccp_AllPairs(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) AppendAllFixturePairs(panel, TXCCP_TEXTBOX);
    return 0;
}
