// The four-wire fixture check "check4w": each channel of the main unit
// that has a four-wire partner (its sense line) is read two-wire against
// that partner; 50 ohms or more is a break of the fixture, and every
// four-wire reading over it would lie. The channels come from a text of
// contact references, from all connections or from all chains.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/utility.h"
#include "platform/ui/ui.h"
#include "stepCheck4W.h"
#include "steps_measure/MeasStep.h"

namespace {

constexpr double kBreakOhms = 50.0;
constexpr char kNoFourWireChannel[] = "Среди выбранных каналов нет ни одного с 4-проводным подключением";
const char* const kMainType[] = {"VQ6483VXI", nullptr};

int g_infoPanel = 0;  // ICP, loaded on first use

// A channel's name for the report: its contact, else its own name, else its number.
std::string ChannelLabel(int32_t ch) {
    if (SwitchChans && ch >= 0 && ch < SwitchChanCount) {
        const ChannelRecord& c = SwitchChans[ch];
        if (c.uutName[0]) return c.uutName;
        if (c.curName[0]) return c.curName;
        if (c.cfgName[0]) return c.cfgName;
    }
    return "канал " + std::to_string(ch + 1);
}

// The four-wire partner of a main-unit channel, -1 when it has none.
int32_t PartnerOf(int32_t ch) {
    int32_t p = -1;
    const uint32_t vi = MainSession();
    if (!vi || UnitQueryAttribute(vi, ch, 39, &p) < 0) return -1;
    return p;
}

bool OnMainUnit(const ContactRecord& k) { return k.instr[0] && (k.instr[0]->flags & INSTR_MAIN); }

// A driver error on a channel: logged, the run stopped; -1.
int32_t DriverErrorOfChannel() {
    char pending[EXEC_ERROR_TEXT_SIZE] = "";
    ExecErrorText.Get(pending, sizeof pending);
    LogMsg(LOG_ERROR, "%s: %s\n", StatusText, pending);
    StopRequested = 1;
    return -1;
}

bool AnyUutPoint() {
    for (int i = 0; i < ContactCount; ++i)
        if (ContactTable[i].name[0]) return true;
    return false;
}

}  // namespace

// The channel read two-wire against its four-wire partner: 1 for a break
// (50 ohms or more), 0 when sound or without a partner, -1 for a driver
// error, its partner's query too (logged, the run then stopped). `measured`
// is set when the channel had a partner to be read against.
static int32_t Check4W_Channel(int32_t c, bool* measured = nullptr) {
    const uint32_t vi = MainSession();
    int32_t p = -1;
    // A partner that cannot be asked for is no channel without one: the
    // fixture would pass unread.
    if (SetMeterStatus(UnitQueryAttribute(vi, c, 39, &p)) < 0) return DriverErrorOfChannel();
    if (p < 0) return 0;
    if (measured) *measured = true;
    if (ConnectPair(vi, StationBus(), c, p) >= 0) {
        double v = 0.0;
        SettleAfterConnect();
        ReadSettled(vi, true, &v);
        {
            MeterErrorKeep keep;
            UnitStageOffAll(vi);
        }
        if (LastMeterStatus.load() >= 0) {
            if (v < kBreakOhms) return 0;
            LogMsg(LOG_ERROR, "Обрыв 4-проводной оснастки между %s и %s\n", ChannelLabel(c).c_str(),
                   ChannelLabel(p).c_str());
            return 1;
        }
    }
    return DriverErrorOfChannel();
}

// The names as "%s, " each, a line that passes 70 characters ended at its
// last blank.
static std::string Check4W_NoPartnerList(const char* const* names, int count) {
    std::string list;
    size_t lineStart = 0;
    for (int i = 0; i < count; ++i) {
        list += names[i];
        list += ", ";
        // A line that has grown past 70 characters ends at its last blank.
        if (list.size() - lineStart > 70) {
            list.back() = '\n';
            lineStart = list.size();
        }
    }
    return list;
}

namespace {

int CVICALLBACK InfoClose(int panel, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(panel);
    return 0;
}

int InfoPanel() {
    if (g_infoPanel > 0) return g_infoPanel;
    int p = LoadPanel(0, "stepCheck4W.uir", ICP);
    if (p <= 0) return p;
    InitViewTextBox(p, ICP_TEXTBOX);
    InstallCtrlCallback(p, ICP_COMMANDBUTTON, InfoClose, nullptr);
    g_infoPanel = p;
    return p;
}

int CVICALLBACK ChanHelp(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (StepsHooks.showChannelList(kMainType)) {
        SetActivePanel(panel);
        SetActiveCtrl(panel, STEP4WP_TEXTBOX);
        ProcessSystemEvents();
        // To the text box itself, wherever the focus went with the list.
        FakeCtrlKeystroke(panel, STEP4WP_TEXTBOX, VAL_MENUKEY_MODIFIER | 'V');
    }
    return 0;
}

int CVICALLBACK Translate(int panel, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    ShowStatus(nullptr);
    if (!EnsureInstrConnTranslated()) return 0;
    int length = 0;
    GetCtrlValStringLength(panel, STEP4WP_TEXTBOX, &length);
    std::vector<char> text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    GetCtrlVal(panel, STEP4WP_TEXTBOX, text.data());
    ContactRecord** list = nullptr;
    int errPos = 0;
    char errText[256] = "";
    const int count = ResolveContactRef(1, text.data(), &list, &errPos, errText);
    if (count < 0) {
        ShowStatusError("%s", errText);
        ScrollTextToOffset(panel, STEP4WP_TEXTBOX, errPos);
        MemFree(list);
        return 0;
    }
    ShowStatus("%s", "OK");
    std::vector<const char*> without;
    if (MainSession())
        for (int i = 0; i < count; ++i) {
            const ContactRecord& k = *list[i];
            if (!OnMainUnit(k) || PartnerOf(k.chan[0]) < 0) without.push_back(k.name);
        }
    if (!without.empty()) {
        const int p = InfoPanel();
        if (p > 0) {
            char head[160];
            std::snprintf(head, sizeof head,
                          "Всего каналов для проверки: %d\nКаналы, не имеющие 4-проводного подключения: %d:\n",
                          count - static_cast<int>(without.size()), static_cast<int>(without.size()));
            const std::string body =
                head + Check4W_NoPartnerList(without.data(), static_cast<int>(without.size()));
            ResetTextBox(p, ICP_TEXTBOX, body.c_str());
            DisplayPanel(p);
        }
    } else {
        MsgBoxInfo("Всего каналов для проверки: %d", count);
    }
    MemFree(list);
    return 0;
}

struct Check4W : TextStepBase<Check4W> {
    struct Record {
        StepRecord head;
        int32_t onerror;  // 0 continue, 1 stop, 2 ask
        int32_t check;    // 0 the text's points, 1 all connections, 2 all chains
        STEP_TEXT_FIELDS;  // text: contact references
    };
    static constexpr const char* kTitle = "Проверка подключения 4-проводной оснастки";
    static constexpr const char* kKey = "check4w";
    static constexpr const char* kPanelFile = "stepCheck4W.uir";
    static constexpr int kPanel = STEP4WP;
    static constexpr int kTextBox = STEP4WP_TEXTBOX;
    using Panels = MeasStepPanels;
    static constexpr MeasStepPanels::Callback kCallbacks[] = {{STEP4WP_CHANHELP, ChanHelp},
                                                             {STEP4WP_TRANSLATE, Translate}};

    static int LoadPanels(MeasStepPanels& panels, int parent) {
        UiRegisterCtrlCallback("panel_CtrlShortcut", panel_CtrlShortcut);
        return MeasStepBase<Check4W>::LoadPanels(panels, parent);
    }
    static void FirstLoad(MeasStepPanels& panels) { TextStepBase::FirstLoad(panels); }
    // A record made for editing gets its own small history at once.
    static void Created(Record* r) {
        auto& panels = StepType<Check4W>::panels;
        if (panels.viewOnly || r->undo || panels.edit <= 0) return;
        r->undo = InitTextBox(panels.edit, STEP4WP_TEXTBOX, 2048, 40);
        r->boxData = r->undo;
    }
    // The copy keeps its own flags and editor state; the text is its own.
    static void CopyInto(Record* r, const Record* src) {
        const Record made = *r;
        CopyTextStepRecord(r, src, src->text && src->text[0]);
        r->head.flags = made.head.flags;
        r->activeCtrl = made.activeCtrl;
        r->firstLine = made.firstLine;
        r->selStart = made.selStart;
        r->selLength = made.selLength;
    }
    static void Fill(Record* r, int p) {
        BindHistory(r);
        SetCtrlVal(p, STEP4WP_ONERROR, r->onerror);
        SetCtrlVal(p, STEP4WP_CHECK, r->check);
        LoadTextCtrl(p, STEP4WP_TEXTBOX, r->text);
        Layout(r, p);
        const int saved = SetBreakOnLibraryErrors(0);
        ShowTextPlace(p, STEP4WP_TEXTBOX, r);
        if (r->activeCtrl > 0) SetActiveCtrl(p, r->activeCtrl);
        SetBreakOnLibraryErrors(saved);
    }
    static int Read(Record* r, int p) {
        int changed = UpdateIntFromCtrl(p, STEP4WP_ONERROR, &r->onerror);
        changed += UpdateIntFromCtrl(p, STEP4WP_CHECK, &r->check);
        changed += UpdateHeapTextFromCtrl(p, STEP4WP_TEXTBOX, &r->text);
        ReadTextPlace(p, STEP4WP_TEXTBOX, r);
        r->activeCtrl = GetActiveCtrl(p);
        return changed;
    }
    static void Layout(Record*, int p) {
        int w = 0, h = 0, ch = 0, cw = 0, top = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        if (h < 120) h = 120;
        GetCtrlAttribute(p, STEP4WP_ONERROR, ATTR_HEIGHT, &ch);
        SetCtrlAttribute(p, STEP4WP_ONERROR, ATTR_TOP, h - 24);
        SetCtrlAttribute(p, STEP4WP_ONERROR, ATTR_LABEL_TOP, h - 24 + 2);
        GetCtrlAttribute(p, STEP4WP_CHANHELP, ATTR_WIDTH, &cw);
        SetCtrlAttribute(p, STEP4WP_CHANHELP, ATTR_LEFT, w - cw - 2);
        GetCtrlAttribute(p, STEP4WP_TEXTBOX, ATTR_TOP, &top);
        SetCtrlAttribute(p, STEP4WP_TEXTBOX, ATTR_WIDTH, w - 2);
        SetCtrlAttribute(p, STEP4WP_TEXTBOX, ATTR_HEIGHT, h - 32 - top > 20 ? h - 32 - top : 20);
        SetCtrlAttribute(p, STEP4WP_TEXTBOX, ATTR_TEXT_POINT_SIZE, UiTextSize);
        (void)ch;
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeComment(&r->head, out);
        DescribeOnError(r->onerror, out, "При ненорма - запрос действия.\n");
        if (r->check == 0) {
            out.Printf("%s", "    Проверка точек:\n");
            if (r->text && r->text[0]) out.Printf("%s\n", r->text);
            else out.Printf("%s", "<описание отсутствует>\n");
        } else if (r->check == 1) {
            out.Printf("%s", "    Проверка точек, описанных в соединениях:\n");
        } else if (r->check == 2) {
            out.Printf("%s", "    Проверка точек, описанных в цепях:\n");
        }
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrInt(params, "onerror", r->onerror);
        XmlSetAttrInt(params, "check", r->check);
        if (r->text) XmlSetText(params, r->text);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        XmlGetAttrInt(params, "onerror", &r->onerror);
        XmlGetAttrInt(params, "check", &r->check);
        MemFree(r->text);
        r->text = LoadTextWithNewline(params, 2);
        return 0;
    }
    static StepOutcome Run(Record* r);
};
using Type = StepType<Check4W>;

// One pass over the channels of the record's choice; the faults, or -1
// when the text names what cannot be resolved, a driver call failed or no
// channel of the choice has a partner to be read against.
int32_t CheckPass(Check4W::Record* r) {
    int32_t faults = 0;
    bool measured = false, failed = false;
    auto check = [&](int32_t ch) {
        PumpEvents();
        if (StopRequested) return false;
        const int32_t result = Check4W_Channel(ch, &measured);
        if (result < 0) failed = true;
        else faults += result;
        return !StopRequested;
    };
    if (r->check == 1) {
        for (int i = 0; i < ContactCount; ++i) {
            const ContactRecord& k = ContactTable[i];
            if (k.name[0] && OnMainUnit(k) && !check(k.chan[0])) break;
        }
    } else if (r->check == 2) {
        bool go = true;
        for (int i = 0; i < d6483->chainCount && go; ++i) {
            const ChainRecord& chain = d6483->chains[i];
            if (SelectedOptionMask && !(chain.optionMask & SelectedOptionMask)) continue;
            for (int k = 0; k < chain.contactCount && go; ++k) {
                const int32_t contact = chain.contacts[k];
                if (contact < 0 || contact >= ContactCount || !OnMainUnit(ContactTable[contact])) continue;
                go = check(ContactTable[contact].chan[0]);
            }
        }
    } else if (r->text && r->text[0]) {
        ContactRecord** list = nullptr;
        int errPos = 0;
        char errText[256] = "";
        const int count = ResolveContactRef(1, r->text, &list, &errPos, errText);
        if (count < 0) {
            MemFree(list);
            ShowStatusError("%s", errText);
            if (Type::panels.selected > 0) ScrollTextToOffset(Type::panels.selected, STEP4WP_TEXTBOX, errPos);
            StopRequested = 1;
            return -1;
        }
        for (int i = 0; i < count; ++i)
            if (OnMainUnit(*list[i]) && !check(list[i]->chan[0])) break;
        MemFree(list);
    }
    if (failed) return -1;
    if (!measured && !StopRequested) return NothingToMeasure(kNoFourWireChannel);
    return faults;
}

StepOutcome Check4W::Run(Record* r) {
    if (!r) return StepOutcome::InNorm();
    // Without the session no channel has a partner to read: nothing would be
    // checked and the fixture passed.
    if (RequireMainSession() < 0) return StepOutcome::Error();
    ShowStatus(nullptr);
    if (!d6483 || !AnyUutPoint()) {
        StopRequested = 1;
        MsgBoxError("%s", "Не описаны соединения с ОК!");
        return StepOutcome::Error();
    }
    const MeasRunTexts texts{"Проверка 4-проводной оснастки",
                             "При проверке обнаружены неисправности.\nВыберите необходимое действие:"};
    return StepOutcome::Of(RepeatPassByOnError(texts, r->onerror, [r]() -> int32_t {
        SaveMeasSettings();
        MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
        R.range = 100.0;
        R.aperture = 0.002;
        R.delay = 0.004;
        d6483->meas.timeWindowOn = 0;
        d6483->meas.fourWire = 0;
        int32_t faults = 0;
        if (WithoutHardware) {
            // Nothing to connect: the fixture cannot be checked, and is not
            // passed as checked either.
        } else if (SetMeterStatus(SetupMeasMode(1)) < 0) {
            // An ohmmeter that cannot be set up checks nothing: an execution
            // error, never a fixture passed.
            RestoreMeasSettings();
            return AbortMeasurement();
        } else {
            faults = CheckPass(r);
            if (faults < 0) {
                RestoreMeasSettings();
                return -1;
            }
        }
        RestoreMeasSettings();
        return faults;
    }));
}

}  // namespace

static intptr_t check4w_Query(int index) { return StepType<Check4W>::Query(index); }
static const StepTypeRegistrar registered({.query = check4w_Query, .menuGroup = STEP_MENU_SELFTEST, .menuPlace = 20,
                                           .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});
