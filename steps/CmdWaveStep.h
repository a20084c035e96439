// The timing-diagram steps (aspelwaveform, guronwaveform): a timing diagram
// handed to the command instruments' layer, which plays it on a named task
// while the program goes on; the run held for a while after its start. One
// implementation for both types. Private to the two sources.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/common.h"
#include "hardware/common.h"
#include "platform/sys/systime.h"
#include "platform/sys/utility.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "steps/CmdSteps.h"
#include "steps/StepCommon.h"
#include "steps/StepSkeleton.h"

namespace cmdwave {

struct Record {
    StepRecord head;
    double delay;
    char threadName[128];
    // text: heap, NULL when empty; the editing position kept only where the type asks.
    STEP_TEXT_FIELDS;
};

struct Type {
    const char* key;
    const char* title;
    const char* const* (*instruments)();
    const char* const* companions;
    bool keepsPosition;  // guronwaveform: the box shows as it was left
    const char* panelFile;
    int panel;
    int textBox, threadName, delay, chanHelp, translate;
};

template <const Type& T>
struct Methods : TextStepBase<Methods<T>> {
    using Record = cmdwave::Record;
    using Base = TextStepBase<Methods<T>>;
    static constexpr const char* kTitle = T.title;
    static constexpr const char* kKey = T.key;
    static constexpr const char* kPanelFile = T.panelFile;
    static constexpr int kPanel = T.panel;
    static constexpr int kTextBox = T.textBox;
    static constexpr const char* const* kEnables = T.companions;
    static const char* const* Instruments() { return T.instruments(); }

    static Record* PanelRecord(int panel) {
        void* data = nullptr;
        GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
        return static_cast<Record*>(data);
    }

    // The check of the editor: parsed only, nothing starts and the run state
    // is left as it was.
    static int TranslateCallback(int panel, int, int event, void*, int, int) {
        if (event != EVENT_COMMIT) return 0;
        const std::string text = TextCtrlString(panel, T.textBox);
        if (text.empty()) return 0;
        ShowStatus("%s", "");
        StopRequested = 0;
        const int32_t savedHw = WithoutHardware, savedCheck = CheckOnly;
        WithoutHardware = 1;
        CheckOnly = 1;
        int offset = -1;
        const int r = StartTimingDiagram(0, "", text.c_str(), &offset);
        if (r >= 0) ShowStatus("%s", "OK");
        else if (offset >= 0) ScrollTextToOffset(panel, T.textBox, offset);
        CheckOnly = savedCheck;
        WithoutHardware = savedHw;
        return 0;
    }
    static void FirstLoad(StepPanels& p) {
        p.Install({{T.chanHelp, cmdstep::ChanHelpCallback<T.instruments>}, {T.translate, TranslateCallback}});
        Base::FirstLoad(p);
    }
    static void Created(Record* r) {
        if (!StepType<Methods>::panels.viewOnly && StepType<Methods>::panels.edit > 0 && !r->undo) {
            r->undo = InitTextBox(StepType<Methods>::panels.edit, T.textBox, 2048, 40);
            r->boxData = r->undo;
        }
    }
    // A copy gets its own text even when it is empty.
    static void CopyInto(Record* r, const Record* src) { CopyTextStepRecord(r, src, true); }

    static void Fill(Record* r, int p) {
        SetCtrlVal(p, T.delay, r->delay);
        SetCtrlVal(p, T.threadName, r->threadName);
        if (StepType<Methods>::panels.edit > 0)
            SetCtrlAttribute(StepType<Methods>::panels.edit, T.textBox, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        LoadTextCtrl(p, T.textBox, r->text);
        if (T.keepsPosition) {
            SetCtrlAttribute(p, T.textBox, ATTR_TEXT_SELECTION_START, r->selStart);
            SetCtrlAttribute(p, T.textBox, ATTR_TEXT_SELECTION_LENGTH, r->selLength);
            SetCtrlAttribute(p, T.textBox, ATTR_FIRST_VISIBLE_LINE, r->firstLine);
            if (r->activeCtrl > 0) {
                const int saved = SetBreakOnLibraryErrors(0);
                SetActiveCtrl(p, r->activeCtrl);
                SetBreakOnLibraryErrors(saved);
            }
        }
    }

    static int Read(Record* r, int p) {
        int changes = UpdateHeapTextFromCtrl(p, T.textBox, &r->text);
        changes += UpdateDblFromCtrl(p, T.delay, &r->delay);
        changes += UpdateStrFromCtrl(p, T.threadName, r->threadName, sizeof r->threadName);
        if (T.keepsPosition) {
            GetCtrlAttribute(p, T.textBox, ATTR_TEXT_SELECTION_START, &r->selStart);
            GetCtrlAttribute(p, T.textBox, ATTR_TEXT_SELECTION_LENGTH, &r->selLength);
            GetCtrlAttribute(p, T.textBox, ATTR_FIRST_VISIBLE_LINE, &r->firstLine);
            r->activeCtrl = GetActiveCtrl(p);
        }
        return changes;
    }

    // The help rows stand above the box, so it fills the panel below them;
    // the column of settings right of it follows the panel's right edge.
    static void Layout(Record*, int p) {
        int w = 0, h = 0, top = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        GetCtrlAttribute(p, T.textBox, ATTR_TOP, &top);
        SetCtrlAttribute(p, T.textBox, ATTR_TEXT_POINT_SIZE, TextPitch);
        if (h - top - 4 >= 21) SetCtrlAttribute(p, T.textBox, ATTR_HEIGHT, h - top - 4);
        if (w - 122 >= 21) {
            SetCtrlAttribute(p, T.textBox, ATTR_WIDTH, w - 122);
            for (int c : {T.threadName, T.delay, T.chanHelp, T.translate}) SetCtrlAttribute(p, c, ATTR_LEFT, w - 114);
        }
    }

    // The whole diagram, cut where the describe buffer would overflow.
    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, T.title, out);
        if (r->threadName[0]) out.Printf("Имя задачи %s.\n", r->threadName);
        if (r->delay > 0.0001)
            out.Printf("задержка после начала исполнения %s.\n", FormatSeconds(r->delay));
        out.Printf("%s", "Временная диаграмма:\n");
        if (r->text && r->text[0]) {
            out.Put(r->text);
            out.Put('\n');
        } else {
            out.Printf("%s", "<отсутствует>\n");
        }
    }

    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrDbl(params, "delay", r->delay);
        XmlSetAttrStr(params, "threadName", r->threadName);
        XmlSetText(params, r->text ? r->text : "");
        return 0;
    }

    static int Load(Record* r, XmlElemHandle params) {
        MemFree(r->text);
        r->text = nullptr;
        double d = 0.0;
        r->delay = XmlGetAttrDbl(params, "delay", &d) == 0 ? d : 0.0;
        r->threadName[0] = 0;
        XmlGetAttrStr(params, "threadName", r->threadName, sizeof r->threadName);
        r->text = LoadTextWithNewline(params, 2);
        return 0;
    }

    static int Run(Record* r) {
        if (!r->text || !r->text[0]) return 0;
        const double end = Timer() + r->delay;
        int offset = -1;
        const int result = StartTimingDiagram(reinterpret_cast<uintptr_t>(r), r->threadName, r->text, &offset);
        if (result >= 0) {
            cmdstep::WaitUntil(end);
            return result;
        }
        if (offset >= 0) {
            const int p = StepType<Methods>::ShowForRunError();
            if (p > 0) ScrollTextToOffset(p, T.textBox, offset);
        }
        StopRequested = 1;
        return -1;
    }

    static double Weight(Record*) { return 10.0; }
};

}  // namespace cmdwave
