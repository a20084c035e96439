// The message-based open step: its record and texts, the slots it fills
// (against a Python instrument on a loopback port and on a pseudo-terminal
// standing for a COM port), its refusals, the names it declares for the
// check of a measurement program, and its editor drawn.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hardware/common.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/visa/visa.h"
#include "py_peer.h"
#include "stepMessageBasedOpen.h"
#include "steps_test_util.h"
#include "test_scratch.h"
#include "test_paths.h"
#include "steps/StepsInternal.h"

namespace {

// Loads open steps from XML, runs them and looks at the global slot table they fill. A run opens
// the instrument and stores its name, session and settings in a slot; CloseMBasedSlots empties the
// table again. With WithoutHardware set a run registers the name alone, and DeclareMBasedSlotNames
// fills in names without running a step. The tests reach a Python instrument over a socket or
// through a pseudo-terminal mapped to a COM port, and read refusals from the status line.
std::string WriteTempFileForTest(const std::string& name, const std::string& text) {
    const std::string path = Cp1251Path(TestScratchTestDir(), "/qrx-mbopen-") + name;
    SysWriteWholeFile(path.c_str(), text.data(), text.size(), 0);
    return path;
}

class MbOpenTest : public StepsTest {
protected:
    // The slots and the environment variable belong to the whole process, so both are reset here
    // and the next test starts without open instruments or a port map.
    void TearDown() override {
        CloseMBasedSlots();
        unsetenv("QRX_SERIAL_MAP");
        StepsTest::TearDown();
    }
    StepTypeMethods* Type() { return FindStepType("mbopenstep"); }
    // Adds and loads the step but does not run it. The time-out and the end character are not in
    // the XML and keep their defaults, 2000 and 10. Name and address go in unescaped, so they must
    // not hold quotes, & or <.
    StepRecord* Open(const char* name, const char* addr, int withoutIntf = 0) {
        StepRecord* s = Add("mbopenstep");
        char xml[600];
        std::snprintf(xml, sizeof xml, "<params name=\"%s\" addr=\"%s\" withoutIntf=\"%d\"/>", name, addr,
                      withoutIntf);
        XmlDocHandle doc = xmldoc_FromText(xml, 0);
        EXPECT_NE(doc, 0);
        Type()->load(s, xmldoc_Root(doc));
        xmldoc_Close(doc);
        return s;
    }
    std::string Saved(StepRecord* s) {
        return SaveStep(s).attrs;
    }
    std::string Describe(StepRecord* s) { return DescribeStep(s, 4096); }
    // The step's own run, as the run loop calls it; the status line after it.
    int RunOne(StepRecord* s, std::string* status = nullptr) {
        // Cleared first, so the text copied after the run is the message of this step.
        ShowStatus(nullptr);
        int result = Type()->run(s);
        if (status) *status = StatusText;
        return result;
    }
    // Finds a slot by its exact name, or gives null. A free slot has an empty name, so asking for
    // "" would return a free one.
    const MBasedSlot* Slot(const char* name) {
        for (const MBasedSlot& s : MBasedSlots)
            if (std::strcmp(s.name, name) == 0) return &s;
        return nullptr;
    }
};

TEST_F(MbOpenTest, RecordFilesAndTexts) {
    StepRecord* s = Add("mbopenstep");
    // A new record and a "params" element without the optional keys agree.
    EXPECT_EQ(Saved(s), "name= addr= tmo=2000 termchar=10 termchar_en=1 ");
    // withoutIntf is 0 here and is left out of the saved attributes; the record below has 1 and
    // saves it.
    StepRecord* loaded = Open("ИП1", "GPIB::22::INSTR");
    EXPECT_EQ(Saved(loaded), "name=ИП1 addr=GPIB::22::INSTR tmo=2000 termchar=10 termchar_en=1 ");
    EXPECT_EQ(U(Describe(loaded)), U("    (Открытие инструмента MessageBased)\n"
                                     "Открытие ИП1 по адресу GPIB::22::INSTR\n"
                                     "таймаут 2000 мс, символ конца обмена: \\n, разрешен\n"));
    StepRecord* cr = Add("mbopenstep");
    XmlDocHandle doc = xmldoc_FromText(
        "<params name=\"M\" addr=\"COM3\" tmo=\"500\" termchar=\"13\" termchar_en=\"0\" withoutIntf=\"1\"/>", 0);
    Type()->load(cr, xmldoc_Root(doc));
    xmldoc_Close(doc);
    std::snprintf(cr->comment, sizeof cr->comment, "%s", "мультиметр");
    // The end character is described by its escape, 13 as \r and 10 as \n, and termchar_en turns
    // "разрешен" into "запрещен".
    EXPECT_EQ(U(Describe(cr)), U("    мультиметр\n    (Открытие инструмента MessageBased)\n"
                                 "Открытие M по адресу COM3 (без номера интерфейса)\n"
                                 "таймаут 500 мс, символ конца обмена: \\r, запрещен\n"));
    EXPECT_EQ(Saved(cr), "name=M addr=COM3 tmo=500 termchar=13 termchar_en=0 withoutIntf=1 ");
}

TEST_F(MbOpenTest, AVisaInstrumentGetsItsSlotAndTheProtocolLines) {
    PyPeer peer;
    ASSERT_TRUE(peer.Started());
    WithoutHardware = 0;
    // Written without the interface number: "TCPIP::" opens as "TCPIP0::".
    const std::string resource = peer.Resource();
    // Cuts the six characters of "TCPIP0" and puts "TCPIP" in their place; the rest of the address
    // stays as it is.
    const std::string bare = "TCPIP" + resource.substr(6);
    StepRecord* s = Open("Meter", bare.c_str(), 1);
    // Emptied so that the two lines looked for below come from this run.
    TraceLines.clear();
    ASSERT_EQ(RunOne(s), 0);
    const MBasedSlot* slot = Slot("Meter");
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->session, 0u);
    EXPECT_EQ(slot->serial, 0);
    EXPECT_EQ(slot->termChar, 10);
    EXPECT_EQ(slot->timeout, 2000);
    // The session answers as the instrument.
    char idn[256] = "";
    // VISA errors are negative and warnings positive, hence the check for at least 0. The answer
    // keeps its newline, the end character of the session.
    EXPECT_GE(viQueryf(slot->session, "*IDN?\n", "%t", idn), 0);
    EXPECT_EQ(std::string(idn), "KORVANT,PYPEER,SN0042,1.07\n");
    EXPECT_TRUE(Traced("__________________________________________________\n"));
    EXPECT_TRUE(Traced("открыт Meter (" + bare + ")\n"));
    // The same name in other Latin cases is refused before anything opens.
    std::string error;
    EXPECT_EQ(RunOne(Open("METER", resource.c_str()), &error), -1);
    EXPECT_EQ(U(error), U("Ошибка: инструмент с таким именем уже открыт!"));
    // The run's end closes every slot.
    CloseMBasedSlots();
    // Closing also clears the name, so the slot is free and the name can be used again.
    EXPECT_EQ(Slot("Meter"), nullptr);
}

TEST_F(MbOpenTest, ComPortsOpenThroughTheSerialLayerAtTheirSpeed) {
    PyPeer peer({"--pty"});
    ASSERT_TRUE(peer.Started());
    const std::string map = WriteTempFileForTest("serial.conf", "3 = " + peer.PtyPath() + "\n");
    // Has to be set before the first open, as the map is what leads COM3 to the pseudo-terminal.
    setenv("QRX_SERIAL_MAP", SysDiskPath(map.c_str()).c_str(), 1);
    WithoutHardware = 0;
    ASSERT_EQ(RunOne(Open("A", "COM3")), 0);
    EXPECT_EQ(Slot("A")->serial, 1);
    // An address without "@" leaves the speed at 0. "com3@9600" gives 9600, and the small letters
    // are accepted.
    EXPECT_EQ(Slot("A")->baud, 0);
    EXPECT_NE(Slot("A")->session, 0u);
    // The port and the slot are given back before the same port is opened under another name.
    CloseMBasedSlots();
    ASSERT_EQ(RunOne(Open("B", "com3@9600")), 0);
    EXPECT_EQ(Slot("B")->baud, 9600);
    EXPECT_NE(Slot("B")->session, 0u);
    CloseMBasedSlots();
    struct Case {
        const char* name;
        const char* addr;
        const char* error;
    } cases[] = {
        {"C", "COMx", "Ошибка при открытии COMx:\nVI_ERROR_RSRC_NFOUND"},
        {"D", "", "Ошибка: не указан адрес инструмента!"},
        {"", "COM3", "Ошибка: не указано имя инструмента!"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(RunOne(Open(c.name, c.addr), &error), -1) << c.addr;
        // The message has to start with the expected text; what follows it, such as more on the
        // error, is not compared.
        EXPECT_EQ(U(error).rfind(U(c.error), 0), 0u) << U(error);
    }
    DeleteFile(map.c_str());
}

TEST_F(MbOpenTest, WithoutHardwareOnlyNamesAreRegisteredAndSixteenIsTheLimit) {
    WithoutHardware = 1;
    // Fills the whole table. Nothing is opened, so one address serves every slot and the sessions
    // stay 0.
    for (int i = 0; i < MBASED_SLOT_COUNT; ++i) {
        const std::string name = "И" + std::to_string(i);
        ASSERT_EQ(RunOne(Open(name.c_str(), "GPIB0::1::INSTR")), 0) << i;
        EXPECT_EQ(Slot(name.c_str())->session, 0u);
    }
    std::string error;
    // The table is full by now, yet a known name is reported as a duplicate: the name is checked
    // before the search for a free slot. The new name after it meets the limit.
    EXPECT_EQ(RunOne(Open("И0", "GPIB0::1::INSTR"), &error), -1);
    EXPECT_EQ(U(error), U("Ошибка: инструмент с таким именем уже открыт!"));
    EXPECT_EQ(RunOne(Open("Лишний", "GPIB0::1::INSTR"), &error), -1);
    EXPECT_EQ(U(error), U("Ошибка: превышено максимально возможное число открытых инструментов!"));
}

TEST_F(MbOpenTest, TheOpenStepsBeforeTheCurrentOneDeclareTheirNames) {
    StepRecord* a = Open("A", "COM1");
    // A step that is commented out must not declare its name.
    Open("B", "COM2")->flags |= STEP_FLAG_COMMENTED;
    Open("A", "COM3");  // a second A declares nothing
    Open("", "COM4");
    StepRecord* current = Rec("проверка");
    Open("C", "COM5");
    // A name left over in a slot without a session, to show that the declaration clears the table
    // before it fills it.
    MBasedSlots[5].session = 0;
    std::snprintf(MBasedSlots[5].name, sizeof MBasedSlots[5].name, "%s", "старое");
    // Steps before this one count, so C, which comes after it, is not declared.
    SetCurrentStep(current);
    DeclareMBasedSlotNames();
    std::vector<std::string> names;
    for (const MBasedSlot& s : MBasedSlots)
        if (s.name[0]) names.push_back(s.name);
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    // With the first step current nothing is declared, only cleared.
    SetCurrentStep(a);
    // No step stands before the first one, so the A declared above has to go as well.
    DeclareMBasedSlotNames();
    EXPECT_EQ(Slot("A"), nullptr);
}

TEST_F(MbOpenTest, TheEditorIsDrawnWithItsFields) {
    StepRecord* s = Open("Вольтметр", "TCPIP0::192.168.0.10::5025::SOCKET");
    const int panel = Type()->show(s);
    ASSERT_GT(panel, 0);
    char name[64] = "";
    GetCtrlVal(panel, MBOPENP_NAME, name);
    EXPECT_EQ(U(name), U("Вольтметр"));
    MakeDir(Cp1251Path(QRX_PNG_DIR).c_str());
    const std::string png = Cp1251Path(QRX_PNG_DIR) + "/mbopenstep.png";
    ASSERT_EQ(UiTestSavePanelImage(panel, png.c_str()), 0);
    // The help text fits the frame it sits in.
    int top = 0, height = 0, frameTop = 0, frameHeight = 0;
    GetCtrlAttribute(panel, MBOPENP_TEXTMSG, ATTR_TOP, &top);
    GetCtrlAttribute(panel, MBOPENP_TEXTMSG, ATTR_HEIGHT, &height);
    GetCtrlAttribute(panel, MBOPENP_DECORATION, ATTR_TOP, &frameTop);
    GetCtrlAttribute(panel, MBOPENP_DECORATION, ATTR_HEIGHT, &frameHeight);
    // The lower edge of the text, top plus height, must not pass the lower edge of the frame.
    EXPECT_LE(top + height, frameTop + frameHeight);
    // Every line of the help fits the width and all of them the height.
    char help[2048] = "", font[100] = "";
    int size = 0, width = 0;
    GetCtrlVal(panel, MBOPENP_TEXTMSG, help);
    GetCtrlAttribute(panel, MBOPENP_TEXTMSG, ATTR_TEXT_FONT, font);
    GetCtrlAttribute(panel, MBOPENP_TEXTMSG, ATTR_TEXT_POINT_SIZE, &size);
    GetCtrlAttribute(panel, MBOPENP_TEXTMSG, ATTR_WIDTH, &width);
    const std::string text = help;
    int lines = 0, lineHeight = 0;
    // Steps through the help line by line. The last line has no newline, so b becomes the text's
    // size and a ends up one past it, which stops the loop. An empty line is counted as well.
    for (size_t a = 0, b; a <= text.size(); a = b + 1) {
        b = text.find('\n', a);
        if (b == std::string::npos) b = text.size();
        int h = 0, w = 0;
        GetTextDisplaySize(text.substr(a, b - a).c_str(), font, size, &h, &w);
        EXPECT_LE(w, width) << U(text.substr(a, b - a));
        // The greatest line height is used for all lines, so the product compared with the
        // control's height is an upper estimate.
        lineHeight = std::max(lineHeight, h);
        ++lines;
    }
    EXPECT_EQ(lines, 10);
    EXPECT_LE(lines * lineHeight, height);
}

}  // namespace
