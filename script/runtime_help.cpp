// The run-time help of the script language and the program's simple text
// viewer (panel VIEWHLP): a text with the tags <b>, </b>, <i>, </i> shown as
// bold and italic runs.
#include <cstring>
#include <string>

#include "QRX.h"
#undef TEST

#include "core/common.h"
#include "platform/rtf/richtext.h"
#include "platform/ui/ui.h"
#include "script/translate.h"

// Keeps the help topics as tagged text and shows one such text at a time in a reusable panel.
// mnu_RuntimeHelp loads the panel at the first call, fills its text control, fits it and displays
// it. In a rich text control AppendMarkupText turns the tags into bold and italic runs; a plain
// text box gets the string as it is, tags included. Closing hides the panel and does not discard
// it, so the handle in HelpViewerPanel stays good for the next call.
int HelpViewerPanel = 0;

// ---- the help topics -----------------------------------------------------------

const HelpTopic HelpTopicReport = {
    "Работа с протоколом",
    "<b>Работа с протоколом</b>\n\n"
    "<b>печать</b> (<b>печатать</b>, <b>протокол</b>) текст - строка в протокол.\n"
    "<b>ошибка</b> текст - строка ошибки: она считается несоответствием норме.\n"
    "<b>предупреждение</b> текст - строка предупреждения.\n\n"
    "В тексте переменные заменяются своими значениями. Значение показывается в единицах "
    "последнего режима измерения; переменная с '%' за ней показывается без единиц.\n"
    "Префиксы задают единицы явно: <b>#:</b> без единиц, <b>#U</b> вольты, <b>#I</b> амперы, "
    "<b>#R</b> омы, <b>#C</b> фарады, <b>#L</b> генри, <b>#T</b> секунды, например\n"
    "    <i>печать Сопротивление #R$r</i>\n\n"
    "Текст в кавычках может занимать несколько строк:\n"
    "    <i>печать \"Первая строка\n    вторая строка\"</i>\n"
    "В конце этих строк ';' не ставится: он станет частью текста.\n",
    {0, 0}};

// The italic example spans several lines: a tag stays in force across line breaks until its
// closing tag, so one pair is enough for the whole loop.
const HelpTopic HelpTopicFlow = {
    "Управление исполнением",
    "<b>Управление исполнением</b>\n\n"
    "<b>:метка</b> - локальная метка программы.\n"
    "<b>переход</b> (<b>перейти</b>) метка - сначала ищется метка программы, затем проверка \"label\" "
    "с этим именем. При выходе из блока { } переходом поставьте недостающие скобки.\n\n"
    "<b>цикл</b> N ... <b>конец цикла</b> - повторить строки N раз:\n"
    "    <i>цикл 10\n      печать $$i\n      $$i++\n    конец цикла</i>\n\n"
    "<b>задержка</b> T - пауза в секундах с разрешением в миллисекунду (<i>задержка 0.25</i>).\n"
    "<b>стоп</b> (<b>останов</b>, <b>остановить</b>) - остановить исполнение.\n"
    "<b>прервать</b> (<b>прервать задачу</b>) \"имя задачи\" [таймаут] - остановить параллельную задачу.\n"
    "<b>отладка</b> - точка останова: программа ждёт, если в меню \"Инструменты\" включены "
    "точки останова.\n",
    {0, 0}};

// The adjacent literals are joined into one string, so a line of the shown text ends where a "\n"
// stands, not where a source line ends.
const HelpTopic HelpTopicDialogs = {
    "Окна сообщений и запросов",
    "<b>Окна сообщений и запросов</b>\n\n"
    "<b>сообщение</b> текст - окно с кнопками \"Продолжить\" и \"Прервать\".\n"
    "<b>запрос</b> текст - окно с полем ввода: <i>$n = запрос \"Номер изделия?\"</i>\n"
    "<b>запрос да/нет</b> текст - кнопки \"Да\", \"Нет\" и \"Прервать\"; \"Да\" даёт 1, \"Нет\" - 0:\n"
    "    <i>$ok = запрос да/нет \"Лампа горит?\"</i>\n\n"
    "Текст пишется по правилам строк протокола: переменные заменяются значениями, "
    "текст в кавычках может занимать несколько строк.\n",
    {0, 0}};

// The '<' of "<1 Ом" begins none of the four tags, so the viewer prints it as an ordinary
// character and needs no escape for it.
const HelpTopic HelpTopicChecks = {
    "Операции проверок",
    "<b>Операции проверок</b>\n\n"
    "<b>?</b> - сравнение с нормой: срабатывает, когда значение вне границ.\n"
    "    <i>? <1 Ом</i> - верхняя граница, <i>? >10 МОм</i> - нижняя,\n"
    "    <i>? 100 Ом 5%</i> - номинал с допуском, <i>? 1 кОм..2 кОм</i> - обе границы.\n"
    "После '/' - вторая пара границ для p-n переходов: <i>? 0.5..0.8 / >2</i>\n\n"
    "<b>если</b> (условие) ... <b>иначе</b> ... - строки или блоки в фигурных скобках:\n"
    "    <i>если ($r > 10) { печать Обрыв } иначе { печать Норма }</i>\n"
    "Блоки нельзя вкладывать друг в друга.\n",
    {0, 0}};

const HelpTopic HelpTopicVars = {
    "Переменные и математика",
    "<b>Переменные и математика</b>\n\n"
    "<b>$имя</b> - локальная переменная, <b>$$имя</b> - глобальная (видна всем проверкам).\n"
    "Переменные бывают числовые и строковые. Массив получает размер при первом упоминании: "
    "<i>$a[10]</i>, или список значений: <i>$a[] = {1, 2, 3}</i>.\n"
    "Присваивания: <b>=</b>, <b>+=</b>, <b>-=</b>, <b>*=</b>, <b>/=</b>; <b>++</b> и <b>--</b>.\n"
    "<i>$u = измерить</i> - значение измерения, <i>$s = запрос \"...\"</i> - ответ оператора.\n"
    "Единицы (<i>10кОм</i>, <i>5мА</i>) допустимы только в простых значениях.\n"
    "Операции: + - * / ^, сравнения, <b>&&</b> <b>||</b> <b>!</b>; функции sin, cos, tan, "
    "sqrt, abs, exp, log, log10 и другие.\n"
    "Выражение в скобках можно писать везде, где стоит число: <i>задержка ($t * 2)</i>\n\n"
    "Предопределённые глобальные: <b>$$Ошибки</b> - несоответствия текущей проверки, "
    "<b>$$ВсеОшибки</b> - всего за запуск, время от начала запуска и другие.\n",
    {0, 0}};

// "<QRX_VER>" is not a known tag either, so it appears literally, in italics because of the <i>
// around it.
const HelpTopic HelpTopicDocx = {
    "Работа с шаблоном DOCX",
    "<b>Работа с шаблоном DOCX</b>\n\n"
    "<b>DOCX шаблон</b> \"файл.docx\" - копия шаблона получает имя файла протокола; в ней сразу "
    "заменяются параметры шаблона протокола (<i><QRX_VER></i>, имя оператора и другие).\n"
    "<b>DOCX открыть</b> \"файл.docx\" - открыть готовый документ.\n"
    "<b>DOCX замена</b> строка_поиска=строка_замены - заменить в документе все вхождения; "
    "строка замены - текст с переменными, как в протоколе.\n"
    "<b>DOCX протокол</b> метка - в конце запуска протокол вставляется на место метки.\n"
    "<b>DOCX закрыть</b> - сохранить и закрыть документ.\n\n"
    "Пример:\n"
    "    <i>DOCX шаблон \"Протокол.docx\"\n"
    "    DOCX замена [R1]=#R$r1\n"
    "    DOCX протокол [ПРОТОКОЛ]\n"
    "    DOCX закрыть</i>\n",
    {0, 0}};

// The limit of 8 parameters is the bound that ParamCount and BuildProcCopy use in translate.cpp;
// the text and those loops have to change together.
const HelpTopic HelpTopicProcs = {
    "Процедуры",
    "<b>Процедуры</b>\n\n"
    "<b>процедура</b> имя($a, @текст) { ... } - определение. Числовые параметры передаются "
    "значением, текстовые (со знаком @) подставляются в тело как текст: не длиннее 255 символов, "
    "в кавычках, если в них есть пробелы или запятые. Параметров не больше 8.\n"
    "Переменные и метки внутри процедуры - её собственные.\n"
    "<b>останов</b> в процедуре завершает только процедуру.\n\n"
    "Пример:\n"
    "    <i>процедура провер($n, @имя) {\n"
    "      печать Цепь @имя: $n\n"
    "    }\n"
    "    провер(5, \"X1:1\")</i>\n",
    {0, 0}};

// ---- the viewer ----------------------------------------------------------------

namespace {

// Runs on every size event of the panel and once before each display. The control gets the panel's
// size less 2: a panel 600 wide gives a control 598 wide.
void FitTextView(int panel) {
    int width = 0, height = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    GetPanelAttribute(panel, ATTR_HEIGHT, &height);
    SetCtrlAttribute(panel, VIEWHLP_TEXT, ATTR_WIDTH, width - 2);
    // In the plain text box the width alone follows the panel; its height is left as it was.
    if (IsRichTextCtrl(panel, VIEWHLP_TEXT)) SetCtrlAttribute(panel, VIEWHLP_TEXT, ATTR_HEIGHT, height - 2);
}

// The static flag makes repeated calls harmless. mnu_RuntimeHelp calls this ahead of LoadPanel, so
// both names are already registered when the panel is loaded.
void RegisterViewerCallbacks() {
    static bool done = false;
    if (done) return;
    done = true;
    UiRegisterPanelCallback("viewhlpPanel", viewhlpPanel);
    UiRegisterCtrlCallback("viewhlpClose", viewhlpClose);
}

}  // namespace

int viewhlpPanel(int panel, int event, void*, int, int) {
    // A hidden panel gets no fitting here; mnu_RuntimeHelp calls FitTextView itself before it
    // displays the panel again.
    if (event == EVENT_PANEL_SIZE) FitTextView(panel);
    else if (event == EVENT_CLOSE) HidePanel(panel);
    return 0;
}

int viewhlpClose(int panel, int, int event, void*, int, int) {
    // Other events of the button, such as getting the focus, must not close the viewer.
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

// Walks the text once and flushes the piece before each tag in the style in force so far. For
// "a<b>b</b>" it appends "a" plain, sets bold, appends "b" bold, clears bold, and finds nothing
// left to append. It adds to what the control already holds, so a caller wanting a fresh text
// clears it first.
void AppendMarkupText(int panel, int control, const char* text) {
    if (!text) return;
    // Each tag changes one attribute and leaves the other, so bold and italic may overlap.
    // Matching is exact: "<B>" is ordinary text.
    static const struct {
        const char* tag;
        int bold, italic;  // -1 leaves it
    } kTags[] = {{"<b>", 1, -1}, {"</b>", 0, -1}, {"<i>", -1, 1}, {"</i>", -1, 0}};
    // Every call starts in plain style; a tag left open lasts to the end of this text and does not
    // reach the next call.
    int bold = 0, italic = 0;
    auto append = [&](const char* from, size_t n) {
        // Two tags side by side, or a tag at the very start, leave an empty piece between them.
        if (n == 0) return;
        // A position far beyond the text puts the insertion point at its end. It comes before the
        // style calls because these act on the current selection, and the text put in afterwards
        // takes that style.
        RichTextSetSelStart(panel, control, 9999999);
        RichTextSetSelBold(panel, control, bold);
        RichTextSetSelItalic(panel, control, italic);
        RichTextSetSelText(panel, control, std::string(from, n).c_str());
    };
    const char* piece = text;
    for (const char* p = text; *p;) {
        bool matched = false;
        if (*p == '<')
            for (const auto& t : kTags) {
                size_t n = std::strlen(t.tag);
                if (std::strncmp(p, t.tag, n) != 0) continue;
                // The flush must come before the style changes below, or the text in front of the
                // tag would take the tag's style.
                append(piece, static_cast<size_t>(p - piece));
                if (t.bold >= 0) bold = t.bold;
                if (t.italic >= 0) italic = t.italic;
                p += n;
                // The next piece starts behind the tag, which keeps the tag's own characters out
                // of the control.
                piece = p;
                matched = true;
                break;
            }
        // Reached for ordinary characters and for a '<' that begins no tag; both stay in the
        // current piece.
        if (!matched) ++p;
    }
    // The rest after the last tag, or the whole text when it has no tags.
    append(piece, std::strlen(piece));
}

// Shows the given text in place of the one shown before. The menu arguments are unused, and a null
// text shows an empty viewer.
void mnu_RuntimeHelp(int, int, const char* text, int) {
    RegisterViewerCallbacks();
    if (HelpViewerPanel <= 0) {
        int p = LoadPanel(0, "QRX.uir", VIEWHLP);
        // After a failed load HelpViewerPanel stays 0, so the next call tries again; nothing is
        // shown this time.
        if (p < 0) return;
        HelpViewerPanel = p;
    }
    const int panel = HelpViewerPanel;
    if (!text) text = "";
    if (IsRichTextCtrl(panel, VIEWHLP_TEXT)) {
        // AppendMarkupText adds at the end, so without this the previous topic would stay above
        // the new one.
        RichTextSetText(panel, VIEWHLP_TEXT, "");
        AppendMarkupText(panel, VIEWHLP_TEXT, text);
        RichTextSetSelStart(panel, VIEWHLP_TEXT, 0);
        // Selects everything from position 0, so that one call gives all runs the same font size.
        // The runs themselves set just bold and italic, which this leaves alone.
        RichTextSetSelLength(panel, VIEWHLP_TEXT, 2147483647);
        RichTextSetSelFontSize(panel, VIEWHLP_TEXT, RichTextFontSize(UiTextSize));
        // Drops the selection and returns to the beginning, as the appending left the position at
        // the end.
        RichTextSetSelStart(panel, VIEWHLP_TEXT, 0);
    } else {
        ResetTextBox(panel, VIEWHLP_TEXT, text);
        SetCtrlAttribute(panel, VIEWHLP_TEXT, ATTR_TEXT_POINT_SIZE, UiTextSize);
        ProcessSystemEvents();
    }
    FitTextView(panel);
    DisplayPanel(panel);
}

// The form with the signature of a menu callback. The callback data must point to the
// zero-terminated text itself, not to a HelpTopic, since the cast cannot check it.
void mnu_RuntimeHelp(int menuBar, int menuItem, void* callbackData, int panel) {
    mnu_RuntimeHelp(menuBar, menuItem, static_cast<const char*>(callbackData), panel);
}
