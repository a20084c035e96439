// The operator message windows: the message step, the picture step and the
// message with indicators. Their files and texts, editors, constructors, and
// runs answered through the popup hook and through clicks on the windows, with
// what the answers do (results, stop requests, jumps, report lines), a stop
// request closing an open window, '%' arriving as written, the picture's
// temporary file, and every editor and window drawn to PNG.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "steps/ImportRecords.h"
#include "platform/sys/files.h"
#include "platform/sys/systime.h"
#include "platform/sys/threads.h"
#include "script/Script.h"
#include "stepLedMessagePopup.h"
#include "stepMessagePopup.h"
#include "stepPicturePopup.h"
#include "step_query.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

// Waits for cond while a window's event loop runs and then does action. It has to be registered
// before RunStep or Run, because those calls do not return while the window is open.
void When(std::function<bool()> cond, std::function<void()> action) { UiTestWhen(std::move(cond), std::move(action)); }

// A handle that is zero, negative or no longer a panel counts as not visible: a failed attribute
// read gives false, so the handle of a closed window can still be asked about.
bool Visible(int panel) {
    int v = 0;
    return panel > 0 && GetPanelAttribute(panel, ATTR_VISIBLE, &v) >= 0 && v;
}

// The shown top-level panel of that title (a window that is not modal is
// not found through the focus, which the offscreen platform leaves alone).
int Shown(const std::string& title) {
    // Tries the handles 1 to 399 one by one and returns the first match, or 0 when no such window
    // is shown. The 0 lets callers use the result directly as a condition in When.
    for (int h = 1; h < 400; ++h) {
        char t[256] = "";
        int parent = -1;
        // A number that is not a live panel makes the read fail and is skipped. A parent other
        // than 0 means a child panel, so a step editor embedded in another panel is not taken for
        // a window.
        if (GetPanelAttribute(h, ATTR_PANEL_PARENT, &parent) < 0 || parent != 0) continue;
        if (GetPanelAttribute(h, ATTR_TITLE, t) >= 0 && title == t && Visible(h)) return h;
    }
    return 0;
}

std::string Png(const char* name) {
    // The folder is made on each call and the result is not looked at, so a folder that already
    // exists does not matter.
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    return Cp1251Path(QRX_PNG_DIR) + "/" + name;
}

// A 24-bit BMP of w x h pixels: a blue frame around yellow.
std::string Bitmap(int w, int h) {
    // BMP rows are padded to a multiple of 4 bytes. For w = 30 the pixels take 90 bytes and the
    // row 92; for w = 20 they take 60 and no padding is added. A 20 x 10 picture is thus 54 + 60 *
    // 10 = 654 bytes.
    const int row = (w * 3 + 3) / 4 * 4;
    const int size = 54 + row * h;
    std::string b(static_cast<size_t>(size), '\0');
    // Writes v as four bytes, lowest first, which is the byte order of BMP headers whatever the
    // order of the machine.
    auto put32 = [&](int at, int v) {
        for (int i = 0; i < 4; ++i) b[static_cast<size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    // The two headers take 54 bytes together: the file size at 2, the start of the pixels at 10,
    // the length of the second header at 14, then width, height, one plane and 24 bits per pixel.
    // Fields not written stay zero from the string's fill, among them the compression, where zero
    // means plain pixels.
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    put32(34, row * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The frame is 3 pixels wide, so in a 20 x 10 picture x 3..16 and y 3..6 are yellow. A
            // BMP with a positive height stores its bottom row first; the frame is the same at top
            // and bottom, so the loop need not turn the rows over.
            const bool frame = x < 3 || y < 3 || x >= w - 3 || y >= h - 3;
            char* px = &b[static_cast<size_t>(54 + y * row + x * 3)];
            px[0] = static_cast<char>(frame ? 0xC0 : 0x00);  // B G R
            px[1] = static_cast<char>(frame ? 0x20 : 0xE0);
            px[2] = static_cast<char>(frame ? 0x20 : 0xF0);
        }
    return b;
}

std::string Hex(const std::string& bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    // The loop variable has to be unsigned: with a signed char a byte such as 0xC0 would be
    // negative, and c >> 4 would index before the table. As written, 0xC0 gives "C0".
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The files of a folder.
std::vector<std::string> Files(const std::string& folder) {
    // The search leaves subfolders out (the 0 before name), so a folder that holds only folders
    // counts as empty. A search that finds nothing gives an empty list as well.
    std::vector<std::string> names;
    char name[MAX_FILENAME_LEN];
    for (int r = GetFirstFile((folder + "/*.*").c_str(), 1, 1, 1, 1, 1, 0, name); r == 0; r = GetNextFile(name))
        names.push_back(name);
    return names;
}

// Common ground of the dialog tests. Load, Make, Saved, Describe and RunStep go through the step
// type's registered methods, found by the record's typeKey, so the same helpers serve the message,
// picture and indicator steps.
class MessageDialogTest : public StepsTest {
protected:
    void SetUp() override {
        StepsTest::SetUp();
        // Variables and the jump label are globals that outlive a test; without the reset a jump
        // or a variable of an earlier test could satisfy the checks of the next one.
        ResetGlobalVars();
        GotoLabel[0] = '\0';
    }
    void TearDown() override {
        // The hooks set by the tests capture local variables of the test body by reference. Those
        // are gone by now, so the hook is removed before the base class takes its things down.
        UiSetPopupHook(nullptr);
        GotoLabel[0] = '\0';
        StepsTest::TearDown();
    }
    StepTypeMethods* Type(const char* key) { return FindStepType(key); }
    // Reads the XML into an existing record and can be repeated on the same one: attributes
    // missing from the new text fall back to their defaults. The message test relies on it, where
    // a second load without Title leaves the title empty.
    StepRecord* Load(StepRecord* s, const std::string& xml) {
        XmlDocHandle doc = xmldoc_FromText(xml.c_str(), 0);
        EXPECT_NE(doc, 0) << xml;
        // The element belongs to the document, so the document is closed only after load has taken
        // what it needs.
        Type(s->typeKey)->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    // Adds a step to the program and loads it. attrs goes into the XML as it stands, so the caller
    // writes the quotes and any escapes; text becomes the element's content, which for the picture
    // step is the picture in hex digits.
    StepRecord* Make(const char* key, const std::string& attrs, const std::string& text = "") {
        return Load(Add(key), "<params " + attrs + ">" + text + "</params>");
    }
    // The attributes in the order written, then the element's text in brackets.
    std::string Saved(StepRecord* s) {
        // A step without element text gets no brackets at all, so looking for '[' tells whether a
        // picture was saved.
        const SavedStep saved = SaveStep(s);
        return saved.hasText ? saved.attrs + "[" + saved.text + "]" : saved.attrs;
    }
    std::string Describe(StepRecord* s) { return DescribeStep(s, 16384); }
    int RunStep(StepRecord* s) { return Type(s->typeKey)->run(s); }
    // A hook that records what was shown and leaves the window open for clicks.
    void LeaveOpen(std::vector<UiPopupRequest>* shown) {
        // The -1 tells the popup code that the hook has not answered, so the real window stays up
        // until a click, a countdown or a stop request ends it. The hook keeps the pointer, so the
        // vector has to live as long as the hook is set; a null pointer means nothing is recorded.
        UiSetPopupHook([shown](const UiPopupRequest& r, UiPopupAnswer& a) {
            if (shown) shown->push_back(r);
            a.result = -1;
        });
    }
};

// ---- the message step --------------------------------------------------------------------

TEST_F(MessageDialogTest, MessageRecordFilesAndTexts) {
    StepRecord* s = Add("msgpopup");
    EXPECT_EQ(U(Saved(s)), U("Title= Message= type=0 msgflags=0 butt1= butt2= label= "));
    EXPECT_EQ(U(Describe(s)), U("    (Окно сообщения)\nТип сообщения: Продолжить\n\n"));
    // A record of type 1 keeps no timer: read back it is 0.
    Load(s, "<params Title=\"Т\" Message=\"м\" type=\"1\" timer=\"7\" msgflags=\"3\"/>");
    // The 7 given as timer is not written, since this step saves a timer only for type 4, its
    // countdown type. The next load shows the other side, with timer=25 written between type and
    // msgflags.
    EXPECT_EQ(U(Saved(s)), U("Title=Т Message=м type=1 msgflags=3 butt1= butt2= label= "));
    Load(s, "<params " + std::string("type=\"4\" timer=\"25\" msgflags=\"1029\"") + "/>");
    EXPECT_EQ(U(Saved(s)), U("Title= Message= type=4 timer=25 msgflags=1029 butt1= butt2= label= "));

    // For type 3 a report text that is absent and one that is empty differ: butt2="" still gets
    // its line with nothing after the colon, while a missing butt1 gets no line. An unknown type
    // such as 7 is described with an empty type name.
    struct Case {
        const char* attrs;
        const char* text;
    } cases[] = {
        {"type=\"2\" butt1=\"Да\" butt2=\"Нет\" label=\"L1\" Title=\"Вопрос\" Message=\"Переход?\"",
         "    (Окно сообщения)\nТип сообщения: Продолжить/Переход к метке\n  кнопка 1:Да, кнопка 2:Нет\n"
         "  метка перехода:L1\nЗаголовок: Вопрос\nСообщение:\nПереход?\n"},
        {"type=\"3\" butt2=\"брак\"",
         "    (Окно сообщения)\nТип сообщения: Норма/Ошибка\n  Протокол ошибки:брак\n\n"},
        {"type=\"3\" butt1=\"годен\" butt2=\"\"",
         "    (Окно сообщения)\nТип сообщения: Норма/Ошибка\n  Протокол нормы:годен\n  Протокол ошибки:\n\n"},
        {"type=\"4\" timer=\"15\"", "    (Окно сообщения)\nТип сообщения: Продолжить с таймером 15 с\n\n"},
        {"type=\"7\"", "    (Окно сообщения)\nТип сообщения: \n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U(Describe(Make("msgpopup", c.attrs))), U(c.text)) << c.attrs;

    // Texts longer than their fields are cut to 255 characters on load.
    const std::string longText(400, 'a');
    // 400 characters go into fields that keep 255. The space at the end of the searched strings
    // makes the check exact, because it must follow the 255th letter directly.
    StepRecord* l = Make("msgpopup", "Title=\"" + longText + "\" butt1=\"" + longText + "\" label=\"" + longText + "\"");
    const std::string saved = Saved(l);
    EXPECT_NE(saved.find("Title=" + std::string(255, 'a') + " "), std::string::npos);
    EXPECT_NE(saved.find("butt1=" + std::string(255, 'a') + " "), std::string::npos);
    EXPECT_NE(saved.find("label=" + std::string(255, 'a') + " "), std::string::npos);

    // A clone owns its message.
    StepRecord* c = Type("msgpopup")->clone(Make("msgpopup", "Message=\"один\" type=\"1\""));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(U(Saved(c)).find(U("Message=один type=1")), std::string::npos);
    // The clone was not added to the program, so the test frees it itself. Its source stays in the
    // program, so the two must not share the message text.
    Type("msgpopup")->free(c);
    // The type offers no weight method, so callers have to test the pointer before using it.
    EXPECT_EQ(Type("msgpopup")->weight, nullptr);
}

TEST_F(MessageDialogTest, TheImportersConstructors) {
    // The constructor takes a title and a text; the title goes into both the window title and the
    // step's comment. The step comes out as type 1 with msgflags 3.
    StepRecord* s = MessagePopup_NewWithText(StepsHooks.stepTablePanel(), "Подключите жгут", "Подключите\nадаптер 3");
    ASSERT_NE(s, nullptr);
    // The constructor only returns the record. The test puts it into the next free slot of the
    // program and raises the count itself, as it does for the other records built this way.
    Program.steps[Program.stepCount++] = s;
    EXPECT_STREQ(s->comment, "Подключите жгут");
    EXPECT_EQ(U(Saved(s)), U("Title=Подключите жгут Message=Подключите\nадаптер 3 type=1 msgflags=3 butt1= butt2= label= "));

    // A title longer than Title and the comment hold is cut to 255 characters.
    const std::string longTitle(600, 'T');
    StepRecord* l = MessagePopup_NewWithText(StepsHooks.stepTablePanel(), longTitle.c_str(), "x");
    ASSERT_NE(l, nullptr);
    Program.steps[Program.stepCount++] = l;
    EXPECT_EQ(std::string(l->comment), std::string(255, 'T'));

    // The first line of the first statement becomes the title. The line of blanks after it is
    // dropped, while the indent of the following line is kept. The rest of the first statement and
    // the whole second one form the message, each ended with a line feed.
    char first[] = "Заголовок окна\n  \n   с отступом", second[] = "вторая";
    TaskRecord statements[2] = {};
    statements[0].recordKind = statements[1].recordKind = 256;
    statements[0].text = first;
    statements[1].text = second;
    // The 2 is the length of the statements array; it has to match, since the array carries no end
    // mark.
    const TaskSection task{1, TASK_MEASUREMENTS, "ИЗМЕРЕНИЯ", 2, statements};
    StepRecord* t = MessagePopup_NewFromTask(&task, StepsHooks.stepTablePanel());
    ASSERT_NE(t, nullptr);
    Program.steps[Program.stepCount++] = t;
    EXPECT_STREQ(t->comment, "Заголовок окна");
    EXPECT_EQ(U(Saved(t)),
              U("Title=Заголовок окна Message=   с отступом\nвторая\n type=1 msgflags=3 butt1= butt2= label= "));
    // A statement without a line feed is the title alone.
    char only[] = "Только заголовок";
    TaskRecord one[1] = {};
    one[0].recordKind = 256;
    one[0].text = only;
    const TaskSection single{1, TASK_MEASUREMENTS, "ИЗМЕРЕНИЯ", 1, one};
    StepRecord* o = MessagePopup_NewFromTask(&single, StepsHooks.stepTablePanel());
    ASSERT_NE(o, nullptr);
    Program.steps[Program.stepCount++] = o;
    // With nothing left after the title, the message is still a single line feed, not an empty
    // string.
    EXPECT_EQ(U(Saved(o)), U("Title=Только заголовок Message=\n type=1 msgflags=3 butt1= butt2= label= "));
}

// The editor is driven as an operator would do it: values are set in the controls, readPanel
// carries them into the record, and Saved shows what arrived. The later parts build on the flags
// set in the earlier ones.
TEST_F(MessageDialogTest, MessageEditorFlagsFieldsLayoutAndDrawing) {
    Type("msgpopup")->setViewMode(0);
    StepRecord* s = Make("msgpopup", "type=\"0\" msgflags=\"0\" Message=\"Текст\"");
    SetCurrentStep(s);
    // Making the step current may already have opened its editor; then that panel is used,
    // otherwise the test has it shown.
    const int p = CurrentStepPanel > 0 ? CurrentStepPanel : Type("msgpopup")->show(s);
    ASSERT_GT(p, 0);
    // The start values differ from the expected ones, so a control that could not be read fails
    // the check instead of passing by chance.
    int pitch = 0, align = -1, font = -1, bold = -1;
    GetCtrlVal(p, MSGPOPP_PITCH, &pitch);
    GetCtrlVal(p, MSGPOPP_ALIGN, &align);
    GetCtrlVal(p, MSGPOPP_FONT, &font);
    GetCtrlVal(p, MSGPOPP_BOLD, &bold);
    // The size is held in msgflags above the low eight bits. There it is 0, and the editor shows
    // that as 12.
    EXPECT_EQ(pitch, 12);
    EXPECT_EQ(align, 0);
    EXPECT_EQ(font, 0);
    EXPECT_EQ(bold, 0);
    // Nothing changed: nothing counted, 12 stays the default size (0).
    EXPECT_EQ(Type("msgpopup")->readPanel(s), 0);
    EXPECT_NE(Saved(s).find("msgflags=0 "), std::string::npos);
    // Three controls change, but they all go into the one msgflags field, so readPanel reports one
    // change. Size 14 gives 14 * 256 = 3584, bold adds 4 and the second font adds 2, in total
    // 3590. The remaining low bit, 1, stands for left-aligned text and stays clear.
    SetCtrlVal(p, MSGPOPP_PITCH, 14);
    SetCtrlVal(p, MSGPOPP_BOLD, 1);
    SetCtrlVal(p, MSGPOPP_FONT, 1);
    EXPECT_EQ(Type("msgpopup")->readPanel(s), 1);
    EXPECT_NE(Saved(s).find("msgflags=3590 "), std::string::npos);  // 14 << 8 | 4 | 2

    // The type ring shows the fields of the type chosen.
    auto visible = [&](int c) {
        int v = 0;
        GetCtrlAttribute(p, c, ATTR_VISIBLE, &v);
        return v;
    };
    auto dimmed = [&](int c) {
        int v = 0;
        GetCtrlAttribute(p, c, ATTR_DIMMED, &v);
        return v;
    };
    // Types 0 and 2 show the same button fields, but only type 2 may edit them, so type 0 dims
    // them. Types 3 and 4 hide them and have them dimmed again, which is visible here because type
    // 2 was chosen just before. The order of the cases therefore matters.
    struct Case {
        int type, timer, norm, buttons, buttonsDimmed;
    } cases[] = {{0, 0, 0, 1, 1}, {2, 0, 0, 1, 0}, {3, 0, 1, 0, 1}, {4, 1, 0, 0, 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(UiTestChooseRingItem(p, MSGPOPP_TYPE, c.type), 0);
        EXPECT_EQ(visible(MSGPOPP_TIMER), c.timer) << c.type;
        EXPECT_EQ(visible(MSGPOPP_NORMMSG), c.norm) << c.type;
        EXPECT_EQ(visible(MSGPOPP_ERRMSG), c.norm) << c.type;
        EXPECT_EQ(visible(MSGPOPP_BUTTON_1), c.buttons) << c.type;
        EXPECT_EQ(visible(MSGPOPP_LABEL), c.buttons) << c.type;
        EXPECT_EQ(dimmed(MSGPOPP_BUTTON_2), c.buttonsDimmed) << c.type;
    }
    // Type 2 reads its buttons and label, type 3 its report texts into the same fields.
    UiTestChooseRingItem(p, MSGPOPP_TYPE, 2);
    UiTestType(p, MSGPOPP_BUTTON_1, "Перейти");
    UiTestType(p, MSGPOPP_LABEL, "М1");
    Type("msgpopup")->readPanel(s);
    // The flags set earlier are still 3590: changing type, button and label leaves the drawing
    // flags alone.
    EXPECT_NE(U(Saved(s)).find(U("type=2 msgflags=3590 butt1=Перейти butt2= label=М1")), std::string::npos);

    // Laid out to a taller panel: the message box grows, the fields under it move down.
    int h0 = 0, box0 = 0, type0 = 0, label0 = 0;
    // The positions before the resize are read from the panel and serve as the base, so the checks
    // hold for whatever sizes the panel was designed with.
    GetPanelAttribute(p, ATTR_HEIGHT, &h0);
    GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_HEIGHT, &box0);
    GetCtrlAttribute(p, MSGPOPP_TYPE, ATTR_TOP, &type0);
    GetCtrlAttribute(p, MSGPOPP_LABEL, ATTR_TOP, &label0);
    SetPanelAttribute(p, ATTR_HEIGHT, h0 + 100);
    SetPanelAttribute(p, ATTR_WIDTH, 900);
    // Setting the panel's size alone moves nothing; relayout places the controls. It also puts the
    // font of the flags on the message box, so the box shows 14 points and bold as the operator
    // will see them.
    Type("msgpopup")->relayout(s);
    int box = 0, top = 0, lt = 0, bw = 0, size = 0, boxBold = 0, boxTop = 0, typeTop = 0;
    GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_HEIGHT, &box);
    GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_TOP, &boxTop);
    GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_WIDTH, &bw);
    GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_TEXT_POINT_SIZE, &size);
    GetCtrlAttribute(p, MSGPOPP_TEXTBOX, ATTR_TEXT_BOLD, &boxBold);
    GetCtrlAttribute(p, MSGPOPP_TYPE, ATTR_TOP, &top);
    GetCtrlAttribute(p, MSGPOPP_LABEL, ATTR_TOP, &lt);
    EXPECT_EQ(box, box0 + 100);
    EXPECT_EQ(top, type0 + 100);
    EXPECT_EQ(lt, label0 + 100);
    // The box spans the panel less 6 pixels, here 900 - 6.
    EXPECT_EQ(bw, 894);
    EXPECT_EQ(size, 14);
    EXPECT_EQ(boxBold, 1);
    GetCtrlAttribute(p, MSGPOPP_TYPE, ATTR_TOP, &typeTop);
    EXPECT_GT(typeTop, boxTop + box);  // the fields stay under the message box
    // The old height and a width of 800 come back before the drawing. Type 3 is chosen so that the
    // picture shows the fields for the two report texts.
    SetPanelAttribute(p, ATTR_HEIGHT, h0);
    SetPanelAttribute(p, ATTR_WIDTH, 800);
    Type("msgpopup")->relayout(s);
    UiTestChooseRingItem(p, MSGPOPP_TYPE, 3);
    ASSERT_EQ(UiTestSavePanelImage(p, Png("msgpopup_editor.png").c_str()), 0);
}

// Each type answered through the hook: the buttons offered, the result, the
// stop request, the jump and the report line.
TEST_F(MessageDialogTest, MessageAnswersAndWhatTheyDo) {
    // answer counts the buttons from 1 as shown, not by the field they come from: with only butt2
    // given, button 1 is the continue button. A result of 1 is the operator's "Ошибка", and -1
    // comes from a jump button without a label. An empty butt2 still writes an empty report line;
    // an absent report text writes none.
    struct Case {
        const char* attrs;
        int answer;
        std::vector<std::string> buttons;
        int result;
        int stop;
        const char* logged;  // NULL: no report line of the step
    } cases[] = {
        {"type=\"0\"", 1, {"Продолжить"}, 0, 0, nullptr},
        {"type=\"1\"", 1, {"Продолжить", "Прервать"}, 0, 0, nullptr},
        {"type=\"1\"", 2, {"Продолжить", "Прервать"}, 0, 1, nullptr},
        {"type=\"2\" butt1=\"К метке\" butt2=\"Дальше\" label=\"М1\"", 1, {"К метке", "Дальше"}, STEP_RESULT_GOTO, 0,
         nullptr},
        {"type=\"2\" butt1=\"К метке\" butt2=\"Дальше\" label=\"М1\"", 2, {"К метке", "Дальше"}, 0, 0, nullptr},
        {"type=\"2\" butt1=\"К метке\" butt2=\"Дальше\"", 1, {"К метке", "Дальше"}, -1, 0, nullptr},
        // Only the second text given: its button continues.
        {"type=\"2\" butt2=\"Дальше\" label=\"М1\"", 1, {"Дальше"}, 0, 0, nullptr},
        // Neither given: the window still has its continue button.
        {"type=\"2\" label=\"М1\"", 1, {"Продолжить"}, 0, 0, nullptr},
        {"type=\"3\" butt1=\"годен\" butt2=\"брак 100%\"", 2, {"Норма", "Ошибка"}, 1, 0, "брак 100%"},
        {"type=\"3\" butt1=\"годен на 100%\" butt2=\"брак\"", 1, {"Норма", "Ошибка"}, 0, 0, "годен на 100%"},
        {"type=\"3\" butt2=\"\"", 2, {"Норма", "Ошибка"}, 1, 0, ""},
        {"type=\"3\"", 1, {"Норма", "Ошибка"}, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        StepRecord* s = Make("msgpopup", std::string(c.attrs) + " Title=\"Оператору\" Message=\"Сообщение\"");
        // The globals are cleared for each case, since the case answered with "Прервать" leaves a
        // stop request and the jump case a label behind.
        StopRequested = 0;
        GotoLabel[0] = '\0';
        TraceLines.clear();
        // The script takes the popup hook for this case, hands out the queued answer and keeps the
        // requests it saw, so no window has to be clicked.
        UiPopupScript script;
        script.Answer(c.answer);
        EXPECT_EQ(RunStep(s), c.result) << c.attrs << " " << c.answer;
        ASSERT_EQ(script.Shown().size(), 1u) << c.attrs;
        EXPECT_EQ(script.Shown()[0].title, "Оператору");
        EXPECT_EQ(script.Shown()[0].text, "Сообщение");
        EXPECT_EQ(script.Shown()[0].buttons, c.buttons) << c.attrs;
        EXPECT_EQ(StopRequested, c.stop) << c.attrs << " " << c.answer;
        // The label is looked at only for a jump: the step has to leave it in GotoLabel before it
        // returns STEP_RESULT_GOTO.
        if (c.result == STEP_RESULT_GOTO) {
            EXPECT_STREQ(GotoLabel, "М1");
        }
        if (c.logged) {
            ASSERT_EQ(TraceLines.size(), 1u) << c.attrs;
            // The report text is compared with its percent sign, so it must not be used as a
            // format string on its way to the report.
            EXPECT_EQ(TraceLines[0], c.logged);
        } else {
            EXPECT_TRUE(TraceLines.empty()) << c.attrs;
        }
        EXPECT_EQ(std::string(StatusText), "запрос оператору...");
    }
    StopRequested = 0;
    // Esc stays on the continue button also when it is the only one.
    for (const char* attrs : {"type=\"2\" butt1=\"К метке\" butt2=\"Дальше\"", "type=\"2\" butt2=\"Дальше\""}) {
        UiPopupScript script;
        script.Answer(1);
        RunStep(Make("msgpopup", attrs));
        ASSERT_EQ(script.Shown().size(), 1u);
        // The continue button is the last one: with two buttons Esc belongs to
        // VAL_GENERIC_POPUP_BTN1 + 1, with one to VAL_GENERIC_POPUP_BTN1 itself. A press of Esc
        // therefore does not cause a jump.
        EXPECT_EQ(script.Shown()[0].escapeButton,
                  VAL_GENERIC_POPUP_BTN1 + static_cast<int>(script.Shown()[0].buttons.size()) - 1)
            << attrs;
    }
    // A type outside 0..4 shows nothing.
    UiPopupScript script;
    EXPECT_EQ(RunStep(Make("msgpopup", "type=\"9\"")), 0);
    EXPECT_TRUE(script.Shown().empty());
}

// Runs the step twice: first the hook gives the text after the variables were filled in, then a
// real window is opened to compare what its control holds with that text.
TEST_F(MessageDialogTest, AMessageShowsVariablesAndPercentSignsAsWritten) {
    ASSERT_EQ(SetNumVarValue("$$Напряжение", 27.0), 0);
    StepRecord* s = Make("msgpopup", "type=\"0\" Title=\"Проценты\" Message=\"Нагрузка 50% при $$Напряжение В, 100%% готово\"");
    UiPopupScript script;
    script.Answer(1);
    EXPECT_EQ(RunStep(s), 0);
    ASSERT_EQ(script.Shown().size(), 1u);
    const std::string shown = script.Shown()[0].text;
    EXPECT_EQ(shown.find("$$"), std::string::npos) << U(shown);
    // Only the start of the number is compared, so the check does not depend on how many decimals
    // 27.0 is shown with.
    EXPECT_NE(shown.find("Нагрузка 50% при 27"), std::string::npos) << U(shown);
    // The doubled sign stays doubled. A pass through a printf-like format would have turned
    // "100%%" into "100%".
    EXPECT_NE(shown.find(" В, 100%% готово"), std::string::npos) << U(shown);
    // The same text reaches the popup's message control unchanged.
    std::vector<UiPopupRequest> open;
    LeaveOpen(&open);
    std::string drawn;
    // The click waits for both conditions: the window is on the screen and MsgPopupAnswer is still
    // negative, so no answer has been given yet. The text is read before the click, because the
    // window is gone after it.
    When([] { return MsgPopupAnswer < 0 && Shown("Проценты"); },
         [&drawn] {
             drawn = UiTestShownText(Shown("Проценты"), MSGPOPUP_MSG);
             UiTestClick(Shown("Проценты"), MSGPOPUP_BTN1);
         });
    EXPECT_EQ(RunStep(s), 0);
    EXPECT_EQ(U(drawn), U(shown));
}

// Real clicks on the open window, in a run of the whole program: the jump of
// type 2 goes to its label, "Прервать" stops the run.
TEST_F(MessageDialogTest, AMessageAnsweredByClicksInARun) {
    // The label stands after the step named "skipped". Only a jump leaves that step out, so
    // RecCalls tells a jump from plain continuing.
    StepRecord* s = Make("msgpopup", "type=\"2\" butt1=\"К метке\" butt2=\"Дальше\" label=\"М1\" Title=\"Клик\"");
    Rec("skipped");
    Add("label", "М1");
    Rec("after");
    std::vector<UiPopupRequest> open;
    LeaveOpen(&open);
    When([] { return MsgPopupAnswer < 0 && Shown("Клик"); },
         [] { EXPECT_EQ(UiTestClick(Shown("Клик"), MSGPOPUP_BTN1), 0); });
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"after"}));
    ASSERT_EQ(open.size(), 1u);

    // The same record is given new contents and keeps its place at the head of the program. As
    // type 1 it has a second button that stops, and then neither of the recording steps may run.
    Load(s, "<params type=\"1\" Title=\"Клик\"/>");
    RecCalls.clear();
    When([] { return MsgPopupAnswer < 0 && Shown("Клик"); },
         [] { EXPECT_EQ(UiTestClick(Shown("Клик"), MSGPOPUP_BTN2), 0); });
    Run();
    EXPECT_TRUE(RecCalls.empty());
}

// A stop request raised elsewhere (a task, the control unit) closes the open
// window of every message step, so the run can end.
TEST_F(MessageDialogTest, AStopRequestClosesAnOpenWindow) {
    const std::string bmp = Bitmap(20, 10);
    StepRecord* steps[] = {
        Make("msgpopup", "type=\"2\" Title=\"Стоп\""),
        Make("picturepopup", "type=\"3\" Title=\"Стоп\" bmpExt=\"bmp\"", Hex(bmp)),
    };
    for (StepRecord* s : steps) {
        // The handle is taken in the hook while the window is open. After the step has ended the
        // title would find nothing, and only the handle can show that the window was closed.
        int window = 0;
        UiSetPopupHook([&window](const UiPopupRequest&, UiPopupAnswer& a) {
            window = Shown("Стоп");
            a.result = -1;
        });
        // The request is cleared before the thread starts. The first step leaves it set, and the
        // second window would otherwise close at once.
        StopRequested = 0;
        // The request has to come from another thread, because this one sits in RunStep as long as
        // the window is open.
        std::thread stopper([] {
            Sleep(300);
            StopRequested = 1;
        });
        const double start = Timer();
        const int result = RunStep(s);
        stopper.join();
        // A window closed by a stop request gives 0 for both steps: no jump for type 2 and no
        // fault for type 3.
        EXPECT_EQ(result, 0) << s->typeKey;
        // The limit lies a little under the 300 ms of the thread, which is started before the
        // clock is read. It shows that the window was really waiting and did not close early.
        EXPECT_GE(Timer() - start, 0.25) << s->typeKey;
        EXPECT_GT(window, 0) << s->typeKey;
        EXPECT_FALSE(Visible(window)) << s->typeKey;
        // The step only reacts to the request and leaves it set, so that the run around it can see
        // it too.
        EXPECT_EQ(StopRequested, 1);
    }
    StopRequested = 0;
}

// Leaves the window unanswered, so only the timer can end it. The step then returns 0 as if
// continued, without a stop request.
TEST_F(MessageDialogTest, ACountdownContinuesByItself) {
    StepRecord* s = Make("msgpopup", "type=\"4\" timer=\"1\" msgflags=\"6\" Title=\"Пауза\" Message=\"Ждите\"");
    std::string first;
    UiSetPopupHook([&first](const UiPopupRequest&, UiPopupAnswer& a) {
        // Read in the hook, before time has run off, so the countdown shows its full second.
        first = UiTestShownText(Shown("Пауза"), MSGPOPUP_TMSG);
        a.result = -1;
    });
    const double start = Timer();
    EXPECT_EQ(RunStep(s), 0);
    EXPECT_GE(Timer() - start, 0.9);
    EXPECT_EQ(U(first), U("продолжение через 1.0 с"));
    EXPECT_EQ(StopRequested, 0);
}

// The window is sized to its text, placed on the main panel's monitor, drawn
// in the font the flags ask for, and left as a picture.
TEST_F(MessageDialogTest, TheMessageWindowAsDrawn) {
    // The flags are 16 * 256 + 7 = 4103: size 16, and the low bits 4 for bold, 2 for Courier New
    // and 1 for left-aligned.
    StepRecord* s = Make("msgpopup",
                         "type=\"1\" msgflags=\"" + std::to_string((16 << 8) | 7) +
                             "\" Title=\"Подключение\" Message=\"Подключите адаптер АП-3 к разъёму Х12\nи нажмите «Продолжить»\"");
    int height = 0, width = 0, msgW = 0, msgH = 0, bold = 0, size = 0, justify = -1, top = 0, left = 0;
    char fontName[64] = "";
    // Everything is measured inside the hook, since the window exists only until the step returns.
    // The answer 1 at the end closes it without a click.
    UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& a) {
        const int p = Shown("Подключение");
        GetPanelAttribute(p, ATTR_HEIGHT, &height);
        GetPanelAttribute(p, ATTR_WIDTH, &width);
        GetPanelAttribute(p, ATTR_TOP, &top);
        GetPanelAttribute(p, ATTR_LEFT, &left);
        GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_WIDTH, &msgW);
        GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_HEIGHT, &msgH);
        GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_FONT, fontName);
        GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_BOLD, &bold);
        GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_POINT_SIZE, &size);
        GetCtrlAttribute(p, MSGPOPUP_MSG, ATTR_TEXT_JUSTIFY, &justify);
        UiTestSavePanelImage(p, Png("msgpopup_window.png").c_str());
        a.result = 1;
    });
    EXPECT_EQ(RunStep(s), 0);
    EXPECT_STREQ(fontName, "Courier New");
    EXPECT_EQ(bold, 1);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(justify, VAL_LEFT_JUSTIFIED);
    EXPECT_GT(msgH, 30);  // two lines
    EXPECT_GE(width, msgW);
    EXPECT_GT(height, msgH);
    int monitor = 0, mt = 0, ml = 0, mh = 0, mw = 0;
    // The window has to lie wholly on the monitor that holds the main panel. The monitor's own top
    // and left are used, because they need not be 0 when there are several.
    GetMonitorFromPanel(MainPanel, &monitor);
    GetMonitorAttribute(monitor, ATTR_TOP, &mt);
    GetMonitorAttribute(monitor, ATTR_LEFT, &ml);
    GetMonitorAttribute(monitor, ATTR_HEIGHT, &mh);
    GetMonitorAttribute(monitor, ATTR_WIDTH, &mw);
    EXPECT_GE(top, mt);
    EXPECT_GE(left, ml);
    EXPECT_LE(top + height, mt + mh);
    EXPECT_LE(left + width, ml + mw);
}

// ---- the picture step -------------------------------------------------------------------

TEST_F(MessageDialogTest, PictureRecordFilesAndTexts) {
    // The values wrap around at 256, so the picture holds zero bytes and bytes above 127; a
    // picture handled as a C string or with signed characters would not come back whole.
    std::string bytes(130, '\0');
    for (int i = 0; i < 130; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
    StepRecord* s = Make("picturepopup", "type=\"2\" butt1=\"a\" butt2=\"b\" label=\"L\" bmpExt=\"png\" msgflags=\"0\" txtcenter=\"1\"",
                         "\n" + Hex(bytes));
    const std::string hex = Hex(bytes);
    // The digits are written 128 to a line, which is 64 bytes. The 130 bytes give 260 digits: two
    // full lines and a last one of 4. The line feed in front is accepted on load and written again
    // on save.
    EXPECT_EQ(Saved(s), "Title= Message= type=2 msgflags=0 txtcenter=1 butt1=a butt2=b label=L bmpExt=png [\n" +
                            hex.substr(0, 128) + "\n" + hex.substr(128, 128) + "\n" + hex.substr(256) + "]");
    // Alignment rule: without either key the text is left-aligned.
    struct Case {
        const char* attrs;
        const char* flags;
    } cases[] = {{"", "msgflags=1 txtcenter=0"},
                 {"txtcenter=\"1\"", "msgflags=0 txtcenter=1"},
                 {"txtcenter=\"0\" msgflags=\"0\"", "msgflags=1 txtcenter=0"},
                 {"msgflags=\"1030\"", "msgflags=1030 txtcenter=1"}};
    // txtcenter is the reverse of the lowest msgflags bit and decides when it is given: txtcenter
    // 0 with msgflags 0 sets the bit, giving 1. With msgflags alone the bit decides: 1030 is 4 *
    // 256 + 6, the bit is clear, and the text is centred.
    for (const Case& c : cases)
        EXPECT_NE(Saved(Make("picturepopup", c.attrs)).find(c.flags), std::string::npos) << c.attrs;
    EXPECT_EQ(U(Describe(Make("picturepopup", "type=\"2\" butt1=\"a\" butt2=\"b\" label=\"L\""))),
              U("    (Окно сообщения с рисунком)\nТип сообщения: Продолжить/Переход к метке\n  кнопка 1:a, кнопка 2:b\n"
                "  метка перехода:L\n\n"));
    // Unreadable picture text: no picture.
    EXPECT_EQ(Saved(Make("picturepopup", "bmpExt=\"png\"", "\n0AZZ")).find('['), std::string::npos);

    // A clone keeps the picture after the step it came from is gone.
    StepRecord* src = Type("picturepopup")->create(StepsHooks.stepTablePanel());
    // This source is created outside the program, because the test frees it halfway and nothing
    // else may still refer to it.
    ASSERT_NE(src, nullptr);
    Load(src, "<params bmpExt=\"png\">" + hex + "</params>");
    StepRecord* c = Type("picturepopup")->clone(src);
    ASSERT_NE(c, nullptr);
    // Freed before the clone is looked at, so a picture shared between the two would no longer be
    // there.
    Type("picturepopup")->free(src);
    // The last four digits and the closing bracket show that the picture was copied to its very
    // end.
    EXPECT_NE(Saved(c).find(hex.substr(256) + "]"), std::string::npos);
    Type("picturepopup")->free(c);
}

// The picture's temporary file lives only in a private folder and only while
// the picture is read; an extension that could lead the file elsewhere is refused.
TEST_F(MessageDialogTest, ThePicturesTemporaryFile) {
    const std::string tmp = Cp1251Path(TestScratchMake("qrx-dlg"));
    // Two levels deep, so that an extension starting with "../../" would put its file into one of
    // the folders made here, where the check below can find it.
    const std::string inner = tmp + "/a/b";
    ASSERT_EQ(MakePath(inner.c_str()), 0);
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied at once, since setenv may make the pointer from getenv useless. Afterwards oldTmp
    // only tells whether the variable was set at all.
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", SysDiskPath(inner.c_str()).c_str(), 1);
    const std::string bmp = Bitmap(40, 30);
    StepRecord* good = Make("picturepopup", "type=\"0\" Title=\"Рисунок\" bmpExt=\"bmp\"", Hex(bmp));
    StepRecord* bad = Make("picturepopup", "type=\"0\" Title=\"Рисунок\" bmpExt=\"../../x\"", Hex(bmp));
    // The extension is already dropped when the record is loaded, so it is not written back to the
    // program file either.
    EXPECT_NE(Saved(bad).find("bmpExt= "), std::string::npos);

    // Shown in the editor and run: the picture reaches its control.
    const int p = Type("picturepopup")->show(good);
    ASSERT_GT(p, 0);
    int bitmap = 0, w = 0, h = 0;
    // The call hands over a bitmap that the caller has to discard, which is done as soon as its
    // size has been read.
    ASSERT_EQ(GetCtrlBitmap(p, PICPOPP_PICTURE, 0, &bitmap), 0);
    ASSERT_GT(bitmap, 0);
    GetBitmapInfo(bitmap, &w, &h);
    DiscardBitmap(bitmap);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    int pictureW = -1, pictureShown = -1;
    UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& a) {
        GetCtrlAttribute(Shown("Рисунок"), PICRUNP_PICTURE, ATTR_WIDTH, &pictureW);
        GetCtrlAttribute(Shown("Рисунок"), PICRUNP_PICTURE, ATTR_VISIBLE, &pictureShown);
        a.result = 1;
    });
    EXPECT_EQ(RunStep(good), 0);
    // The picture control takes the width of the bitmap, 40, instead of a fixed one.
    EXPECT_EQ(pictureW, 40);
    EXPECT_EQ(pictureShown, 1);
    // The refused extension shows no picture and writes nothing anywhere.
    Type("picturepopup")->show(bad);
    // The editor panel is shared by the steps of this type: showing the second step refills panel
    // p, and the picture of the first has to go.
    ASSERT_EQ(GetCtrlBitmap(p, PICPOPP_PICTURE, 0, &bitmap), 0);
    EXPECT_EQ(bitmap, 0);
    // Without a picture the step still asks the operator and returns 0. The same hook runs again
    // and overwrites pictureShown, which now has to be 0 because the control is hidden.
    EXPECT_EQ(RunStep(bad), 0);
    EXPECT_EQ(pictureShown, 0);
    // The folders are checked while TMPDIR still points to them, after both steps were shown and
    // run. A file left by either one makes this fail.
    for (const std::string& folder : {inner, tmp + "/a", tmp})
        EXPECT_TRUE(Files(folder).empty()) << folder;
    // The name is empty when there is no such folder. Other programs may keep files there, so only
    // names with the picture's prefix count.
    if (CommonDocsFolder[0]) {
        for (const std::string& f : Files(CommonDocsFolder)) EXPECT_EQ(f.find("tmpqrxpic"), std::string::npos) << f;
    }
    // A variable that was not set before is removed again, not left as an empty string, which
    // would be a different setting for the tests that follow.
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    // From the inside out, because a folder has to be empty to be deleted.
    DeleteDir(inner.c_str());
    DeleteDir((tmp + "/a").c_str());
    DeleteDir(tmp.c_str());
}

TEST_F(MessageDialogTest, APictureIsLoadedInTheEditor) {
    // A point in the folder's name is not the file's extension.
    const std::string folder = Cp1251Path(TestScratchMake("qrx-pic.d"));
    ASSERT_EQ(MakePath(folder.c_str()), 0);
    // The second file has no extension although the path contains a point. Searching the whole
    // path for the last point would take "d/схема" for the extension.
    const std::string file = folder + "/схема.bmp", noext = folder + "/схема";
    const std::string bmp = Bitmap(64, 48);
    ASSERT_EQ(SysWriteWholeFile(file.c_str(), bmp.data(), bmp.size(), 0), 0);
    ASSERT_EQ(SysWriteWholeFile(noext.c_str(), bmp.data(), bmp.size(), 0), 0);
    Type("picturepopup")->setViewMode(0);
    StepRecord* s = Add("picturepopup");
    SetCurrentStep(s);
    const int p = CurrentStepPanel > 0 ? CurrentStepPanel : Type("picturepopup")->show(s);
    ASSERT_GT(p, 0);
    // The answers are used in this order, one for each click on the load button: first the file
    // without an extension, then the proper one.
    popups_->Answer(VAL_EXISTING_FILE_SELECTED, noext).Answer(VAL_EXISTING_FILE_SELECTED, file);
    ASSERT_EQ(UiTestClick(p, PICPOPP_LOAD), 0);
    EXPECT_EQ(Saved(s).find('['), std::string::npos);  // no usable extension: no picture
    ASSERT_EQ(UiTestClick(p, PICPOPP_LOAD), 0);
    ASSERT_EQ(popups_->Shown().size(), 2u);
    EXPECT_EQ(U(popups_->Shown()[0].title), U("Выберите файл изображения"));
    EXPECT_EQ(popups_->Shown()[0].typeList, "*.tif;*.pcx;*.bmp;*.dib;*.rle;*.ico;*.jpg;*.png;*.wmf;*.emf");
    // Loading marks the step as changed, and the first readPanel reports and clears the mark. The
    // second call finds nothing new.
    EXPECT_EQ(Type("picturepopup")->readPanel(s), 1);  // the picture is the change
    EXPECT_EQ(Type("picturepopup")->readPanel(s), 0);
    const std::string saved = Saved(s);
    EXPECT_NE(saved.find("bmpExt=bmp ["), std::string::npos);
    std::string digits;
    // Save breaks the digits into lines, so the line feeds and the closing bracket are taken out
    // before comparing with the unbroken digits of the file.
    for (char c : saved.substr(saved.find('[') + 1)) if (c != '\n' && c != ']') digits += c;
    EXPECT_EQ(digits, Hex(bmp));
    UiTestChooseRingItem(p, PICPOPP_TYPE, 3);
    ASSERT_EQ(UiTestSavePanelImage(p, Png("picturepopup_editor.png").c_str()), 0);
    DeleteFile(file.c_str());
    DeleteFile(noext.c_str());
    DeleteDir(folder.c_str());
}

// The run-time window: its answers through the hook and through clicks, its
// layout from the text and the picture, the countdown.
TEST_F(MessageDialogTest, ThePictureWindow) {
    const std::string bmp = Bitmap(320, 120);
    // The same meaning of types and answers as in the message step, with the real buttons replaced
    // by the script. A result of 1 again goes with a report line, here one with a percent sign.
    struct Case {
        const char* attrs;
        int answer;
        std::vector<std::string> buttons;
        int result, stop;
        const char* logged;
    } cases[] = {
        {"type=\"0\"", 1, {"Продолжить"}, 0, 0, nullptr},
        {"type=\"1\"", 2, {"Продолжить", "Прервать"}, 0, 1, nullptr},
        {"type=\"2\" butt1=\"К метке\" butt2=\"Дальше\" label=\"М2\"", 1, {"К метке", "Дальше"}, STEP_RESULT_GOTO, 0,
         nullptr},
        {"type=\"2\" label=\"М2\"", 1, {"Продолжить"}, 0, 0, nullptr},
        {"type=\"3\" butt2=\"брак 5%\"", 2, {"Норма", "Ошибка"}, 1, 0, "брак 5%"},
    };
    for (const Case& c : cases) {
        StepRecord* s = Make("picturepopup", std::string(c.attrs) + " Title=\"Схема\" Message=\"Смотрите 50%\" bmpExt=\"bmp\"",
                             Hex(bmp));
        StopRequested = 0;
        TraceLines.clear();
        UiPopupScript script;
        script.Answer(c.answer);
        EXPECT_EQ(RunStep(s), c.result) << c.attrs;
        ASSERT_EQ(script.Shown().size(), 1u);
        EXPECT_EQ(script.Shown()[0].buttons, c.buttons) << c.attrs;
        EXPECT_EQ(script.Shown()[0].text, "Смотрите 50%");
        EXPECT_EQ(StopRequested, c.stop) << c.attrs;
        if (c.logged) {
            EXPECT_EQ(TraceLines, (std::vector<std::string>{c.logged}));
        } else {
            EXPECT_TRUE(TraceLines.empty());
        }
    }
    StopRequested = 0;

    // Clicked: "Ошибка" of type 3; the window laid out around text and picture.
    StepRecord* s = Make("picturepopup",
                         "type=\"3\" butt2=\"брак\" Title=\"Осмотр\" msgflags=\"" + std::to_string((14 << 8) | 2) +
                             "\" Message=\"Проверьте цвет проводов\nна схеме\" bmpExt=\"bmp\"",
                         Hex(bmp));
    LeaveOpen(nullptr);
    // Holds the measured geometry, because the checks come after the step has ended and the window
    // is gone. It starts as zeros, so a click that did not happen does not leave random numbers.
    struct {
        int H, W, msgW, msgH, picTop, picLeft, picW, b1Left, b1W, b2Left, b2W, b1Top, top, left;
        char font[64];
    } g{};
    When([] { return Shown("Осмотр") > 0; },
         [&g] {
             const int p = Shown("Осмотр");
             GetPanelAttribute(p, ATTR_HEIGHT, &g.H);
             GetPanelAttribute(p, ATTR_WIDTH, &g.W);
             GetPanelAttribute(p, ATTR_TOP, &g.top);
             GetPanelAttribute(p, ATTR_LEFT, &g.left);
             GetCtrlAttribute(p, PICRUNP_MSG, ATTR_WIDTH, &g.msgW);
             GetCtrlAttribute(p, PICRUNP_MSG, ATTR_HEIGHT, &g.msgH);
             GetCtrlAttribute(p, PICRUNP_MSG, ATTR_TEXT_FONT, g.font);
             GetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_TOP, &g.picTop);
             GetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_LEFT, &g.picLeft);
             GetCtrlAttribute(p, PICRUNP_PICTURE, ATTR_WIDTH, &g.picW);
             GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_LEFT, &g.b1Left);
             GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_WIDTH, &g.b1W);
             GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_TOP, &g.b1Top);
             GetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_LEFT, &g.b2Left);
             GetCtrlAttribute(p, PICRUNP_BUT_2, ATTR_WIDTH, &g.b2W);
             UiTestSavePanelImage(p, Png("picturepopup_window.png").c_str());
             // The click comes last: it answers the window, and the controls must not be read
             // after that.
             EXPECT_EQ(UiTestClick(p, PICRUNP_BUT_2), 0);
         });
    TraceLines.clear();
    EXPECT_EQ(RunStep(s), 1);
    EXPECT_EQ(TraceLines, (std::vector<std::string>{"брак"}));
    EXPECT_STREQ(g.font, "Courier New");
    EXPECT_EQ(g.picW, 320);
    // The window is as wide as the wider of text and picture plus 24. If the picture is wider,
    // that is 320 + 24 = 344, and the picture starts at 344 / 2 - 160 = 12.
    EXPECT_EQ(g.W, std::max(g.picW, g.msgW) + 24);
    EXPECT_EQ(g.picTop, g.msgH + 4);
    EXPECT_EQ(g.picLeft, g.W / 2 - g.picW / 2);
    // Below the text come a gap of 4, the picture of 120 and another gap of 4, hence msgH + 8 +
    // 120 for the row of buttons.
    EXPECT_EQ(g.b1Top, g.msgH + 8 + 120);
    EXPECT_EQ(g.b1W, g.b2W);
    // Each of the two equally wide buttons is centred in its half of the window: in a width of 344
    // the centres lie at 86 and 258.
    EXPECT_EQ(g.b1Left, g.W / 4 - g.b1W / 2);
    EXPECT_EQ(g.b2Left, 3 * g.W / 4 - g.b2W / 2);
    EXPECT_GE(g.H, g.msgH + 120 + 38);

    // One centred button, at least 250 wide; the countdown from its full time.
    StepRecord* t = Make("picturepopup", "type=\"4\" timer=\"1\" Title=\"Таймер\" Message=\"Ок\"");
    // This step has no picture and a very short text, so neither sets the width and the smallest
    // one applies. Its single button is centred in the whole window, at 125 - bw / 2.
    int W = 0, left = 0, bw = 0;
    std::string countdown;
    UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& a) {
        const int p = Shown("Таймер");
        GetPanelAttribute(p, ATTR_WIDTH, &W);
        GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_LEFT, &left);
        GetCtrlAttribute(p, PICRUNP_BUT_1, ATTR_WIDTH, &bw);
        countdown = UiTestShownText(p, PICRUNP_TMSG);
        a.result = -1;
    });
    const double start = Timer();
    EXPECT_EQ(RunStep(t), 0);
    EXPECT_GE(Timer() - start, 0.9);
    EXPECT_EQ(W, 250);
    EXPECT_EQ(left, W / 2 - bw / 2);
    EXPECT_EQ(U(countdown), U("продолжение через 1.0 с"));
}

// ---- the message with indicators ----------------------------------------------------

class LedMessageDialogTest : public MessageDialogTest {
protected:
    // Gives the step an instrument configuration to look its contacts up in. The file is written
    // first, loaded next, and the session is set last because loading creates the record that
    // holds it.
    void SetUp() override {
        MessageDialogTest::SetUp();
        cfg_ = Cp1251Path(TestScratchTestDir(), "/qrx-leds.cfg");
        // Only the LEDS unit controls indicators, and it owns the contacts H1:1 to H1:3. X1:1
        // exists too but belongs to another instrument, which the wrong-contact case needs.
        const std::string text =
            "[COMMON]\n[INSTR1]\nTYPENAME = VQ6483VXI\nMODEL = M\nNODRIVER = 1\nP1 = MAIN 1:1\nP1ID = m\n"
            "P1NCHANS = 1\nP1C1 = M:1\n"
            "[INSTR2]\nTYPENAME = LEDCTRL\nMODEL = LEDCTRL\nNODRIVER = 1\nINTF = TCPIP\n"
            "P1 = LEDS STATIC TCPIP::10.0.0.5::5025::SOCKET\nP1ID = Индикаторы\nP1NCHANS = 3\nP1C1 = H1:1-3\n"
            "[INSTR3]\nTYPENAME = ASPEL\nMODEL = A\nNODRIVER = 1\nP1 = CMD1 1:2\nP1ID = c\nP1NCHANS = 1\nP1C1 = X1:1\n";
        ASSERT_EQ(SysWriteWholeFile(cfg_.c_str(), text.data(), text.size(), 0), 0);
        ASSERT_EQ(LoadInstrumentsCfg(cfg_.c_str()), 0);
        // The indicator unit counts as opened; working without hardware it
        // is never called, only what it would do is logged.
        FindInstrByName("LEDS")->session = 0x4C454401;
    }
    void TearDown() override {
        // The session number is made up, so it is cleared before the configuration is released and
        // nothing tries to close it. The test for the record covers a SetUp that failed before
        // loading.
        if (InstrRecord* r = FindInstrByName("LEDS")) r->session = 0;
        ReleaseInstrumentsCfg();
        DeleteFile(cfg_.c_str());
        MessageDialogTest::TearDown();
    }
    // Returns the index of the first matching line or npos. Some lines are traced with a line feed
    // at the end and some without, so both forms match.
    size_t Trace(const std::string& line) const {
        for (size_t i = 0; i < TraceLines.size(); ++i)
            if (TraceLines[i] == line || TraceLines[i] == line + "\n") return i;
        return std::string::npos;
    }
    std::string cfg_;
};

TEST_F(LedMessageDialogTest, RecordFilesAndTexts) {
    EXPECT_NE(Type("msgledpopup"), nullptr);
    const StepTypeQuery query = RegisteredQuery("msgledpopup");
    ASSERT_NE(query, nullptr);
    // Asked with 2, the query gives the instrument types the step needs, as a list ended by a null
    // pointer. The cast is needed because the query has one general return type for its different
    // answers.
    auto instruments = reinterpret_cast<const char* const*>(query(2));
    ASSERT_NE(instruments, nullptr);
    EXPECT_STREQ(instruments[0], "LEDCTRL");
    EXPECT_EQ(instruments[1], nullptr);
    // The types are numbered differently here: the countdown is type 3, while the message and
    // picture steps use 4 for it. The timer is therefore saved with type 3.
    StepRecord* s = Make("msgledpopup", "Title=\"Т\" leds=\"H1:1\" Message=\"м\" type=\"3\" timer=\"5\" msgflags=\"1\"");
    EXPECT_EQ(U(Saved(s)), U("Title=Т leds=H1:1 Message=м type=3 timer=5 msgflags=1 butt1= butt2= label= "));
    EXPECT_EQ(U(Describe(s)), U("    (Окно сообщения + индикаторы)\nТип сообщения: Продолжить с таймером 5 с\n"
                                "Заголовок: Т\nИндикаторы: H1:1\nСообщение:\nм\n"));
    // The button texts of this step hold 63 characters, not 255 as in the message step. The timer
    // is not written for type 2.
    const std::string longText(100, 'b');
    Load(s, "<params type=\"2\" butt1=\"" + longText + "\" butt2=\"" + longText + "\" label=\"Л\"/>");
    EXPECT_NE(Saved(s).find("type=2 msgflags=0 butt1=" + std::string(63, 'b') + " butt2=" + std::string(63, 'b') + " "),
              std::string::npos);
    EXPECT_NE(U(Describe(s)).find(U("  кнопка 1:" + std::string(63, 'b'))), std::string::npos);
}

TEST_F(LedMessageDialogTest, IndicatorsLitWhileTheWindowIsOpen) {
    StepRecord* s = Make("msgledpopup", "type=\"2\" butt1=\"К метке\" butt2=\"Дальше\" label=\"М3\" leds=\"H1:1,H1:3\" "
                                        "Message=\"Подключите разъём 50%\"");
    // A copy of the trace taken when the window opens. It holds exactly the line that switches the
    // indicators on, which proves both that they are lit first and that they are not yet switched
    // off.
    std::vector<std::string> tracedAtWindow;
    UiSetPopupHook([&tracedAtWindow](const UiPopupRequest& r, UiPopupAnswer& a) {
        tracedAtWindow = TraceLines;
        EXPECT_EQ(r.text, "Подключите разъём 50%");
        a.result = 1;
    });
    EXPECT_EQ(RunStep(s), STEP_RESULT_GOTO);
    EXPECT_STREQ(GotoLabel, "М3");
    // On before the window, all off after it (before the jump).
    EXPECT_EQ(tracedAtWindow, (std::vector<std::string>{"Включение индикаторов:  H1:1,H1:3\n"}));
    EXPECT_NE(Trace("Отключение всех индикаторов"), std::string::npos);

    struct Case {
        const char* leds;
        const char* status;
    } cases[] = {
        {"", "Не определены каналы"},
        {"X1:1", "Контакт X1:1 не подключен к инструменту управления светодиодами!"},
    };
    for (const Case& c : cases) {
        StepRecord* f = Make("msgledpopup", std::string("type=\"0\" leds=\"") + c.leds + "\"");
        StopRequested = 0;
        UiPopupScript script;
        // Both faults in the indicator list end the step before a window opens: it returns -1,
        // sets the status text and requests a stop. The script has no answer queued, as none may
        // be asked for.
        EXPECT_EQ(RunStep(f), -1) << c.leds;
        EXPECT_TRUE(script.Shown().empty()) << c.leds;
        EXPECT_EQ(U(StatusText), U(c.status));
        EXPECT_EQ(StopRequested, 1);
    }
    StopRequested = 0;

    // Type 2 without button texts continues; type 1 "Прервать" stops; the timer continues by itself.
    for (const char* attrs : {"type=\"2\" label=\"М3\"", "type=\"1\"", "type=\"3\" timer=\"1\""}) {
        StepRecord* t = Make("msgledpopup", std::string(attrs) + " leds=\"H1:2\"");
        StopRequested = 0;
        TraceLines.clear();
        std::vector<std::string> buttons;
        UiSetPopupHook([&buttons, attrs](const UiPopupRequest& r, UiPopupAnswer& a) {
            buttons = r.buttons;
            // Type 3 is left open so that its countdown ends it. The others get their last button,
            // which is "Прервать" for type 1 and the only button for type 2 without texts.
            a.result = std::strstr(attrs, "type=\"3\"") ? -1 : static_cast<int>(r.buttons.size());
        });
        EXPECT_EQ(RunStep(t), 0) << attrs;
        const std::vector<std::string> want = std::strstr(attrs, "type=\"1\"")
                                                  ? std::vector<std::string>{"Продолжить", "Прервать"}
                                                  : std::vector<std::string>{"Продолжить"};
        EXPECT_EQ(buttons, want) << attrs;
        EXPECT_EQ(StopRequested, std::strstr(attrs, "type=\"1\"") ? 1 : 0) << attrs;
        EXPECT_NE(Trace("Отключение всех индикаторов"), std::string::npos) << attrs;
    }
    // A stop request closes the open window, and the indicators go dark.
    StepRecord* open = Make("msgledpopup", "type=\"0\" leds=\"H1:2\"");
    StopRequested = 0;
    // The trace is emptied so that the line about switching off can only come from this run.
    TraceLines.clear();
    LeaveOpen(nullptr);
    std::thread stopper([] {
        Sleep(300);
        StopRequested = 1;
    });
    EXPECT_EQ(RunStep(open), 0);
    stopper.join();
    EXPECT_NE(Trace("Отключение всех индикаторов"), std::string::npos);
    StopRequested = 0;
}

TEST_F(LedMessageDialogTest, EditorLayoutAndDrawing) {
    Type("msgledpopup")->setViewMode(0);
    StepRecord* s = Make("msgledpopup", "type=\"2\" leds=\"H1:1-3\" Message=\"Текст сообщения\" butt1=\"Да\"");
    SetCurrentStep(s);
    const int p = CurrentStepPanel > 0 ? CurrentStepPanel : Type("msgledpopup")->show(s);
    ASSERT_GT(p, 0);
    // The indicator list is shown as it was typed; the range 1-3 is not spread out into single
    // contacts.
    EXPECT_EQ(UiTestShownText(p, LEDMSGP_LEDS), "H1:1-3");
    // The type ring: the timer for type 3, the buttons otherwise.
    auto visible = [&](int c) {
        int v = 0;
        GetCtrlAttribute(p, c, ATTR_VISIBLE, &v);
        return v;
    };
    ASSERT_EQ(UiTestChooseRingItem(p, LEDMSGP_TYPE, 3), 0);
    EXPECT_EQ(visible(LEDMSGP_TIMER), 1);
    EXPECT_EQ(visible(LEDMSGP_BUTTON_1), 0);
    ASSERT_EQ(UiTestChooseRingItem(p, LEDMSGP_TYPE, 2), 0);
    EXPECT_EQ(visible(LEDMSGP_TIMER), 0);
    EXPECT_EQ(visible(LEDMSGP_LABEL), 1);
    // The indicator text is kept within its 511 characters.
    ClearTextCtrl(p, LEDMSGP_LEDS, std::string(600, 'Н').c_str());
    // 600 characters are typed and 511 kept. The space after them in the saved text shows that the
    // cut is exact.
    EXPECT_EQ(Type("msgledpopup")->readPanel(s), 1);
    EXPECT_NE(Saved(s).find("leds=" + std::string(511, 'Н') + " "), std::string::npos);
    // The short list is put back, because the layout checks and the drawing below use the same
    // step.
    ClearTextCtrl(p, LEDMSGP_LEDS, "H1:1-3");
    Type("msgledpopup")->readPanel(s);

    // Measured before the resize, as the base for the shifts. Type 2 is chosen at this point, so
    // the timer is hidden; it still has to move with its row.
    int h0 = 0, leds0 = 0, ledsH0 = 0, timer0 = 0, box0 = 0;
    GetPanelAttribute(p, ATTR_HEIGHT, &h0);
    GetCtrlAttribute(p, LEDMSGP_LEDS, ATTR_TOP, &leds0);
    GetCtrlAttribute(p, LEDMSGP_LEDS, ATTR_HEIGHT, &ledsH0);
    GetCtrlAttribute(p, LEDMSGP_TIMER, ATTR_TOP, &timer0);
    GetCtrlAttribute(p, LEDMSGP_TEXTBOX, ATTR_HEIGHT, &box0);
    SetPanelAttribute(p, ATTR_HEIGHT, h0 + 60);
    Type("msgledpopup")->relayout(s);
    int leds = 0, ledsH = 0, timer = 0, box = 0;
    GetCtrlAttribute(p, LEDMSGP_LEDS, ATTR_TOP, &leds);
    GetCtrlAttribute(p, LEDMSGP_LEDS, ATTR_HEIGHT, &ledsH);
    GetCtrlAttribute(p, LEDMSGP_TIMER, ATTR_TOP, &timer);
    GetCtrlAttribute(p, LEDMSGP_TEXTBOX, ATTR_HEIGHT, &box);
    EXPECT_EQ(leds, leds0 + 60);
    // Only the message box takes up the extra height; the indicator list keeps its size and just
    // moves down.
    EXPECT_EQ(ledsH, ledsH0);
    EXPECT_EQ(timer, timer0 + 60);  // the timer shares the buttons' row
    EXPECT_EQ(box, box0 + 60);
    SetPanelAttribute(p, ATTR_HEIGHT, h0);
    Type("msgledpopup")->relayout(s);
    ASSERT_EQ(UiTestSavePanelImage(p, Png("msgledpopup_editor.png").c_str()), 0);

    // Its window is the message window, drawn as the flags say.
    StepRecord* w = Make("msgledpopup", "type=\"1\" leds=\"H1:2\" msgflags=\"4\" Title=\"Индикаторы\" "
                                        "Message=\"Вставьте вилку в разъём,\nуказанный светящимся индикатором\"");
    // The flags are 4, bold alone. Without the bit 2 the font is Arial, where the message test
    // with that bit gets Courier New.
    char fontName[64] = "";
    UiSetPopupHook([&fontName](const UiPopupRequest&, UiPopupAnswer& a) {
        GetCtrlAttribute(Shown("Индикаторы"), MSGPOPUP_MSG, ATTR_TEXT_FONT, fontName);
        UiTestSavePanelImage(Shown("Индикаторы"), Png("msgledpopup_window.png").c_str());
        a.result = 1;
    });
    EXPECT_EQ(RunStep(w), 0);
    EXPECT_STREQ(fontName, "Arial");
}

}  // namespace

namespace {

// A whole run: the picture window answered by a click on "Ошибка" counts a
// fault and goes on; the indicator window's jump skips to its label; the
// interpreter's variables show the faults.
TEST_F(LedMessageDialogTest, TheWindowsInARun) {
    // The order of the steps matters: "a" shows that the run goes on after a fault, "skipped" lies
    // between the indicator window and its label, and "b" comes after the label.
    const std::string bmp = Bitmap(30, 20);
    Make("picturepopup", "type=\"3\" butt2=\"цвет не тот\" Title=\"Цвет\" bmpExt=\"bmp\"", Hex(bmp));
    Rec("a");
    Make("msgledpopup", "type=\"2\" butt1=\"Пропустить\" butt2=\"Дальше\" label=\"М4\" leds=\"H1:1\" Title=\"Разъём\"");
    Rec("skipped");
    Add("label", "М4");
    Rec("b");
    // One hook serves both windows by title: the indicator window is answered at once with its
    // first button, which jumps, and the picture window is left open for the real click below.
    UiSetPopupHook([](const UiPopupRequest& r, UiPopupAnswer& a) { a.result = r.title == "Разъём" ? 1 : -1; });
    When([] { return Shown("Цвет") > 0; }, [] { EXPECT_EQ(UiTestClick(Shown("Цвет"), PICRUNP_BUT_2), 0); });
    Run();
    EXPECT_EQ(RecCalls, (std::vector<std::string>{"a", "b"}));
    // One "Ошибка" counts as one fault, and the script variable below has to give the same number.
    // The jump of the indicator window adds nothing to it.
    EXPECT_EQ(allNotNorm, 1);
    double faults = 0.0;
    EXPECT_EQ(GetNumVarValue("$$ВсеОшибки", &faults), 1);
    EXPECT_EQ(faults, 1.0);
    // Both lines are looked up after the run: the operator's report text from the picture step,
    // and the switching on of the indicator from the step after it.
    EXPECT_NE(Trace("цвет не тот"), std::string::npos);
    EXPECT_NE(Trace("Включение индикаторов:  H1:1"), std::string::npos);
}

}  // namespace
