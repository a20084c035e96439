// The command-module control steps (aspelctrl, guronctrl): channels switched
// on or off, one pulse or a pulse train on a named task, and the run held
// for a while after the start. One implementation for both types; the type
// object says which controls and groups it has. Private to the two sources.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "steps/CmdSteps.h"
#include "steps/StepCommon.h"
#include "steps/StepsInternal.h"
#include "steps/StepSkeleton.h"

namespace cmdctrl {

// Carries one set of channel-switching settings between an edit panel, an XML element, a readable
// description and a started command task. Methods is instantiated once per constant Type, whose
// control numbers and twoGroups flag select the controls and attributes in use. Fill and Read move
// a Record to and from the panel, Save and Load to and from XML, and Run turns it into line
// numbers and channel texts for StartCmdTaskByChannels. FirstLoad has to measure the text boxes
// before Layout can restore their widths; those widths are the only state kept outside the record.
constexpr int kTextCapacity = 1024;
// One less than the field when filled, so that the closing ';' still fits.
constexpr int kTextFill = kTextCapacity - 1;

// A one-group type still has line1, line2 and OKconts2; Load empties them and Save does not write
// them.
struct Record {
    StepRecord head;
    int32_t todo;  // 0 off, 1 on, 2 one pulse, 3 pulse train
    double width;
    double period;
    double delay;
    int32_t npulses;
    char line1[32];  // empty: line 1 (aspelctrl only)
    char line2[32];  // empty: line 2 (aspelctrl only)
    char threadName[128];
    char OKconts1[kTextCapacity];
    char OKconts2[kTextCapacity];  // aspelctrl only
};

// Objects of this type serve as template arguments by reference and initialise constexpr members,
// so they must be constants with static storage.
struct Type {
    const char* key;
    const char* title;
    bool twoGroups;  // aspelctrl: two groups, each on a line of its own
    const char* const* (*instruments)();
    const char* panelFile;
    int panel;
    // Controls of the panel (0 where the type has none).
    int todo, width, period, npulses, delay, threadName, chanHelp, text1, text2, line1, line2;
};

constexpr const char* const kCompanions[] = {"waitstopthread", nullptr};

inline Record* PanelRecord(int panel) {
    void* data = nullptr;
    GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
    return static_cast<Record*>(data);
}

inline void Dim(const Type& t, int panel, int todo) {
    if (panel <= 0) return;
    SetCtrlAttribute(panel, t.threadName, ATTR_DIMMED, todo != 2 && todo != 3);
    SetCtrlAttribute(panel, t.width, ATTR_DIMMED, todo != 2 && todo != 3);
    SetCtrlAttribute(panel, t.period, ATTR_DIMMED, todo != 3);
    SetCtrlAttribute(panel, t.npulses, ATTR_DIMMED, todo != 3);
    SetCtrlAttribute(panel, t.delay, ATTR_DIMMED, 0);
}

// For display and comparison only: the record's field stays empty. The result may point into the
// record, so it lasts only as long as that text.
inline const char* LineShown(const char* line, int group) {
    if (line[0]) return line;
    return group == 1 ? "1" : "2";
}

// The line of group i: the plain number, i when empty, else the number of
// the command line of that name; 0 when the name is not defined.
inline int ResolveLine(const char* text, int group) {
    if (!text[0]) return group;
    // Only a nonzero parse counts as a line number; zero goes on to the search by name.
    if (int n = ParsePlainLineNumber(text)) return n;
    for (int k = 0; k < 32; ++k)
        if (CmdLineNames[k][0] && MatchKeyword(text, CmdLineNames[k], nullptr)) return k + 1;
    return 0;
}

template <const Type& T>
struct Methods {
    using Record = cmdctrl::Record;
    static constexpr const char* kTitle = T.title;
    static constexpr const char* kKey = T.key;
    static constexpr const char* kPanelFile = T.panelFile;
    static constexpr int kPanel = T.panel;
    static constexpr const char* const* kEnables = kCompanions;
    static const char* const* Instruments() { return T.instruments(); }
    // Each type has its own pair. Zero means not measured, or no such box, and Layout then leaves
    // the width alone.
    static inline int textWidth1 = 0, textWidth2 = 0;  // the boxes' widths as the file gives them

    static int TodoCallback(int panel, int, int event, void*, int, int) {
        // Both events are taken so that the dimming follows the value while it is being changed,
        // not only once it is committed.
        if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
        int todo = 0;
        GetCtrlVal(panel, T.todo, &todo);
        Dim(T, panel, todo);
        return 0;
    }
    static void FirstLoad(StepPanels& panels) {
        panels.Install({{T.todo, TodoCallback}, {T.chanHelp, cmdstep::ChanHelpCallback<T.instruments>}});
        GetCtrlAttribute(panels.edit, T.text1, ATTR_WIDTH, &textWidth1);
        if (T.text2) GetCtrlAttribute(panels.edit, T.text2, ATTR_WIDTH, &textWidth2);
    }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, T.todo, int(r->todo));
        SetCtrlVal(p, T.width, r->width);
        SetCtrlVal(p, T.period, r->period);
        SetCtrlVal(p, T.npulses, int(r->npulses));
        SetCtrlVal(p, T.delay, r->delay);
        SetCtrlVal(p, T.threadName, r->threadName);
        if (T.twoGroups) {
            SetCtrlVal(p, T.line1, LineShown(r->line1, 1));
            SetCtrlVal(p, T.line2, LineShown(r->line2, 2));
        }
        LoadTextCtrl(p, T.text1, r->OKconts1);
        if (T.twoGroups) LoadTextCtrl(p, T.text2, r->OKconts2);
        Dim(T, p, r->todo);
    }

    // Returns 1 when the field was rewritten. Text that parses to the group's own number is
    // compared by number, so a field already parsing to it is kept; other text is compared as
    // spelled. For group 2, "5" over a stored "2" is taken.
    static int ReadLine(int p, int control, int group, char* field) {
        char text[32] = "";
        GetCtrlVal(p, control, text);
        text[31] = 0;
        const int n = ParsePlainLineNumber(text);
        const bool take = n != group ? std::strcmp(text, field) != 0 : ParsePlainLineNumber(field) != group;
        if (!take) return 0;
        // The 32 must match the size of line1 and line2; sizeof here would give the size of a
        // pointer.
        std::snprintf(field, 32, "%s", text);
        return 1;
    }

    // A text box without its closing ';' is no change to a field that has it.
    static int ReadChannels(int p, int control, char* field) {
        const std::string text = TextCtrlString(p, control);
        char value[kTextCapacity];
        // Keeps at most 1022 characters and the terminator, so an added ';' makes 1023 and still
        // fits the 1024-byte field.
        std::snprintf(value, kTextFill, "%s", text.c_str());
        EndTextWithSemicolon(value);
        if (std::strcmp(value, field) == 0) return 0;
        std::memcpy(field, value, std::strlen(value) + 1);
        return 1;
    }

    // The helpers' results are summed, not joined by a short-circuiting test, so every control is
    // read even after a change has been found.
    static int Read(Record* r, int p) {
        int changes = UpdateIntFromCtrl(p, T.todo, &r->todo);
        changes += UpdateDblFromCtrl(p, T.width, &r->width);
        changes += UpdateDblFromCtrl(p, T.delay, &r->delay);
        changes += UpdateDblFromCtrl(p, T.period, &r->period);
        changes += UpdateIntFromCtrl(p, T.npulses, &r->npulses);
        if (T.twoGroups) {
            changes += ReadLine(p, T.line1, 1, r->line1);
            changes += ReadLine(p, T.line2, 2, r->line2);
        }
        changes += UpdateStrFromCtrl(p, T.threadName, r->threadName, sizeof r->threadName);
        changes += ReadChannels(p, T.text1, r->OKconts1);
        if (T.twoGroups) changes += ReadChannels(p, T.text2, r->OKconts2);
        return changes;
    }

    static void Layout(Record*, int p) {
        int h = 0;
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        const int boxes[2][2] = {{T.text1, textWidth1}, {T.text2, textWidth2}};
        for (const auto& b : boxes) {
            // text2 is 0 in a type with one box.
            if (!b[0]) continue;
            SetCtrlAttribute(p, b[0], ATTR_TEXT_POINT_SIZE, TextPitch);
            if (b[1] > 0) SetCtrlAttribute(p, b[0], ATTR_WIDTH, b[1]);
            // A panel 300 high gives a box of 276; at 48 or less the box keeps its height.
            if (h > 48) SetCtrlAttribute(p, b[0], ATTR_HEIGHT, h - 24);
        }
    }

    static void Describe(Record* r, DescribeOut& out) {
        DescribeComment(&r->head, out);
        switch (r->todo) {
            case 0: out.Printf("%s", "    Отключить каналы:\n"); break;
            case 1: out.Printf("%s", "    Включить каналы:\n"); break;
            case 2:
                out.Printf("%s", "    Импульс на каналах:\n");
                out.Printf("Длительность %s.\n", FormatSeconds(r->width));
                if (r->threadName[0]) out.Printf("Имя задачи %s.\n", r->threadName);
                out.Printf("%s", "каналы:\n");
                break;
            case 3:
                out.Printf("%s", "    Генерация на каналах:\n");
                out.Printf("Длительность %s.\n", FormatSeconds(r->width));
                out.Printf("Период %s.\n", FormatSeconds(r->period));
                // A count of 0 is left out of the description rather than shown as a number.
                if (r->npulses) out.Printf("Количество импульсов %d.\n", int(r->npulses));
                if (r->threadName[0]) out.Printf("Имя задачи %s.\n", r->threadName);
                out.Printf("%s", "каналы:\n");
                break;
            default: break;
        }
        const char* texts[2] = {r->OKconts1, r->OKconts2};
        const char* lines[2] = {r->line1, r->line2};
        for (int g = 0; g < (T.twoGroups ? 2 : 1); ++g) {
            const char* t = texts[g];
            while (*t == ' ') ++t;
            if (!*t) continue;
            if (T.twoGroups && r->todo != 0) out.Printf("на линию %s: ", LineShown(lines[g], g + 1));
            out.Printf("%s\n", t);
        }
        // This threshold affects the text only; Run applies even a shorter delay.
        if (r->delay > 0.0001)
            out.Printf("задержка после начала исполнения %s.\n", FormatSeconds(r->delay));
    }

    // BoundStepRecord saves a record to a scratch element, corrects the values there and loads
    // them back. The names here must therefore agree with both Load and the rows of the bounds
    // table, or a field loses its value or its limits.
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrInt(params, "todo", r->todo);
        XmlSetAttrDbl(params, "width", r->width);
        XmlSetAttrDbl(params, "delay", r->delay);
        XmlSetAttrDbl(params, "period", r->period);
        XmlSetAttrInt(params, "npulses", r->npulses);
        // Both lines are written if either differs from its default: an empty line1 with line2 "5"
        // stores both. "1" and an empty line2 store nothing, and load back as two empty fields
        // that resolve to the same lines.
        if (T.twoGroups &&
            (std::strcmp(LineShown(r->line1, 1), "1") != 0 || std::strcmp(LineShown(r->line2, 2), "2") != 0)) {
            XmlSetAttrStr(params, "line1", r->line1);
            XmlSetAttrStr(params, "line2", r->line2);
        }
        XmlSetAttrStr(params, "threadName", r->threadName);
        XmlSetAttrStr(params, "OKconts1", r->OKconts1);
        if (T.twoGroups) XmlSetAttrStr(params, "OKconts2", r->OKconts2);
        return 0;
    }

    // A number that is missing or cannot be read becomes 0, so nothing from the record's earlier
    // contents survives in the numeric fields.
    static int Load(Record* r, XmlElemHandle params) {
        int v = 0;
        double d = 0.0;
        r->todo = XmlGetAttrInt(params, "todo", &v) == 0 ? v : 0;
        r->width = XmlGetAttrDbl(params, "width", &d) == 0 ? d : 0.0;
        r->delay = XmlGetAttrDbl(params, "delay", &d) == 0 ? d : 0.0;
        r->period = XmlGetAttrDbl(params, "period", &d) == 0 ? d : 0.0;
        r->npulses = XmlGetAttrInt(params, "npulses", &v) == 0 ? v : 0;
        // A one-group type reads none of these below, so they would otherwise keep what the record
        // held.
        r->line1[0] = r->line2[0] = r->OKconts2[0] = 0;
        if (T.twoGroups) {
            XmlGetAttrStr(params, "line1", r->line1, sizeof r->line1);
            XmlGetAttrStr(params, "line2", r->line2, sizeof r->line2);
            // The limit is one below the buffer's size to leave room for the ';' added below.
            XmlGetAttrStr(params, "OKconts2", r->OKconts2, kTextFill);
        }
        XmlGetAttrStr(params, "threadName", r->threadName, sizeof r->threadName);
        XmlGetAttrStr(params, "OKconts1", r->OKconts1, kTextFill);
        EndTextWithSemicolon(r->OKconts1);
        EndTextWithSemicolon(r->OKconts2);
        return 0;
    }

    static int Run(Record* r) {
        int32_t lines[2] = {};
        const char* texts[2] = {};
        int groups = 0;
        if (T.twoGroups) {
            const char* lineTexts[2] = {r->line1, r->line2};
            const char* chans[2] = {r->OKconts1, r->OKconts2};
            int numbers[2] = {};
            // Both lines are resolved before anything starts, so an undefined name fails the step
            // even when that group has no channels.
            for (int g = 0; g < 2; ++g) {
                numbers[g] = ResolveLine(lineTexts[g], g + 1);
                if (!numbers[g]) {
                    ShowStatusError("Линия %s не определена!", lineTexts[g]);
                    return -1;
                }
            }
            for (int g = 0; g < 2; ++g) {
                const char* t = SkipCommentBlanks(chans[g]);
                if (!*t) continue;
                lines[groups] = numbers[g];
                texts[groups++] = t;
            }
            // Switching off with no channels named brings no message.
            if (!groups && r->todo != 0) ShowStatusError("%s", "Не определены каналы");
        } else {
            // The one-group type has no line to choose: it passes 1, or 0 when switching off, and
            // its single group is passed even when the text is empty.
            lines[0] = r->todo != 0 ? 1 : 0;
            texts[0] = SkipCommentBlanks(r->OKconts1);
            groups = 1;
        }
        // Taken before the start, so the time the start takes counts towards the delay: with a
        // delay of 2 s and a start lasting 0.5 s, about 1.5 s remain to wait.
        const double end = Timer() + r->delay;
        // Unnamed steps of one type all use its title as the task name.
        const char* name = r->threadName[0] ? r->threadName : T.title;
        const int result = StartCmdTaskByChannels(r, name, r->todo, r->width, r->period, r->npulses, groups, lines,
                                                  texts);
        // A failed start returns at once. The wait keeps serving events and ends early when a stop
        // is requested; the result is returned unchanged either way.
        if (result == 0) cmdstep::WaitUntil(end);
        return result;
    }

    static double Weight(Record*) { return 20.0; }
};

}  // namespace cmdctrl
