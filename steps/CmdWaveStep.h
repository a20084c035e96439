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
#include "script/translate.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"
#include "steps/StepSkeleton.h"

namespace cmdwave {

struct Record {
    StepRecord head;
    double delay;
    char threadName[128];
    char* text;  // heap, NULL when empty
    UndoHistory* undo;
    UndoHistory* boxData;
    // The editing position of the text box (kept only where the type asks).
    int32_t activeCtrl;
    int32_t firstLine;
    int32_t selStart;
    int32_t selLength;
};

struct Type {
    const char* key;
    const char* title;
    const char* const* (*instruments)();
    const char* const* companions;
    bool keepsPosition;  // guronwaveform: the box shows as it was left
    StepPanels panels;
    int textBox, threadName, delay, chanHelp, translate;
};

template <Type& T>
struct Methods {
    static Record* PanelRecord(int panel) {
        void* data = nullptr;
        GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data);
        return static_cast<Record*>(data);
    }

    // The check of the editor: parsed only, nothing starts and the run state
    // is left as it was.
    static int TranslateCallback(int panel, int, int event, void*, int, int) {
        if (event != EVENT_COMMIT) return 0;
        int length = 0;
        GetCtrlAttribute(panel, T.textBox, ATTR_STRING_TEXT_LENGTH, &length);
        if (length <= 0) return 0;
        ShowStatus("%s", "");
        std::string text(size_t(length) + 1, '\0');
        GetCtrlVal(panel, T.textBox, text.data());
        text.resize(std::strlen(text.c_str()));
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
    static int ChanHelpCallback(int, int, int event, void*, int, int) {
        if (event == EVENT_COMMIT) ShowChannelList(T.instruments());
        return 0;
    }

    static void GiveHistory(Record* r, int chars, int steps) {
        if (r->undo || T.panels.edit <= 0) return;
        r->undo = InitTextBox(T.panels.edit, T.textBox, chars, steps);
        r->boxData = r->undo;
    }

    static StepRecord* Create(int parent) {
        auto* r = NewStepRecord<Record>(MEM_HERE, T.key);
        if (!r) return nullptr;
        const bool first = T.panels.selected <= 0 && T.panels.edit <= 0;
        if (T.panels.Load(parent) < 1) {
            MemFree(r);
            return nullptr;
        }
        if (first) {
            for (int p : {T.panels.edit, T.panels.view}) {
                if (p <= 0) continue;
                InstallCtrlCallback(p, T.chanHelp, ChanHelpCallback, nullptr);
                InstallCtrlCallback(p, T.translate, TranslateCallback, nullptr);
            }
            if (T.panels.view > 0) InitViewTextBox(T.panels.view, T.textBox);
        }
        T.panels.Bind(&r->head);
        if (!T.panels.viewOnly) GiveHistory(r, 2048, 40);
        return &r->head;
    }
    static void Free(StepRecord* step) { FreeTextStepRecord(reinterpret_cast<Record*>(step), T.panels.edit, T.textBox); }
    static StepRecord* Clone(const StepRecord* step) {
        if (!step) return nullptr;
        auto* r = reinterpret_cast<Record*>(Create(T.panels.parent));
        if (!r) return nullptr;
        CopyTextStepRecord(r, reinterpret_cast<const Record*>(step), true);
        return &r->head;
    }
    static void SetViewMode(int viewOnly) {
        T.panels.SetViewMode(viewOnly);
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, T.key) == 0)
            GiveHistory(reinterpret_cast<Record*>(CurrentStep), 8192, 100);
    }

    static int Show(StepRecord* step) {
        const int p = T.panels.selected;
        if (p > 0) SetPanelAttribute(p, ATTR_CALLBACK_DATA, static_cast<void*>(step));
        if (!step || p <= 0) return p;
        auto* r = reinterpret_cast<Record*>(step);
        SetCtrlVal(p, T.delay, r->delay);
        SetCtrlVal(p, T.threadName, r->threadName);
        if (T.panels.edit > 0)
            SetCtrlAttribute(T.panels.edit, T.textBox, ATTR_CALLBACK_DATA, static_cast<void*>(r->boxData));
        ClearTextCtrl(p, T.textBox, r->text);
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
        return p;
    }

    static int ReadPanel(StepRecord* step) {
        const int p = T.panels.selected;
        if (!step || p <= 0) return 0;
        auto* r = reinterpret_cast<Record*>(step);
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

    // The help rows stand above the box, so it fills the panel below them.
    static void Relayout(StepRecord* step) {
        const int p = T.panels.selected;
        if (!step || p <= 0) return;
        int w = 0, h = 0, top = 0;
        GetPanelAttribute(p, ATTR_WIDTH, &w);
        GetPanelAttribute(p, ATTR_HEIGHT, &h);
        GetCtrlAttribute(p, T.textBox, ATTR_TOP, &top);
        SetCtrlAttribute(p, T.textBox, ATTR_TEXT_POINT_SIZE, TextPitch);
        if (h - top - 4 >= 21) SetCtrlAttribute(p, T.textBox, ATTR_HEIGHT, h - top - 4);
        if (w - 122 >= 21) SetCtrlAttribute(p, T.textBox, ATTR_WIDTH, w - 122);
    }

    // The whole diagram, cut where the describe buffer would overflow.
    static char* Describe(StepRecord* step, char* buffer, size_t size) {
        DescribeOut out(buffer, size);
        if (!step) return out.End();
        auto* r = reinterpret_cast<Record*>(step);
        DescribeComment(step, out);
        out.Printf("    (%s)\n", T.title);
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
        return out.End();
    }

    static int Save(StepRecord* step, XmlElemHandle params) {
        auto* r = reinterpret_cast<Record*>(step);
        XmlSetAttrDbl(params, "delay", r->delay);
        XmlSetAttrStr(params, "threadName", r->threadName);
        XmlSetText(params, r->text ? r->text : "");
        return 0;
    }

    static int Load(StepRecord* step, XmlElemHandle params) {
        auto* r = reinterpret_cast<Record*>(step);
        MemFree(r->text);
        r->text = nullptr;
        double d = 0.0;
        r->delay = XmlGetAttrDbl(params, "delay", &d) == 0 ? d : 0.0;
        r->threadName[0] = 0;
        XmlGetAttrStr(params, "threadName", r->threadName, sizeof r->threadName);
        int length = 0;
        if (XmlGetTextLen(params, &length) == 0 && length > 0) {
            r->text = static_cast<char*>(MemAlloc(MEM_HERE, size_t(length) + 2));
            if (r->text) {
                XmlGetText(params, r->text, length + 1);
                EndTextWithNewline(r->text);
            }
        }
        return 0;
    }

    static int Run(StepRecord* step) {
        auto* r = reinterpret_cast<Record*>(step);
        if (!r->text || !r->text[0]) return 0;
        const double end = Timer() + r->delay;
        int offset = -1;
        const int result = StartTimingDiagram(reinterpret_cast<uintptr_t>(r), r->threadName, r->text, &offset);
        if (result >= 0) {
            while (Timer() < end && !StopRequested) {
                PumpEvents();
                Delay(0.002);
            }
            return result;
        }
        if (offset >= 0) {
            if (OperatorMode && IsRunning && !RunOperatorModeSaved) SetViewMode(0);
            ShowCurrentStepPanel();
            if (T.panels.selected > 0) ScrollTextToOffset(T.panels.selected, T.textBox, offset);
        }
        StopRequested = 1;
        return -1;
    }

    static double Weight(StepRecord*) { return 10.0; }

    static intptr_t Query(int index) {
        static const StepQueryTable answers =
            StandardStepQuery(T.title, T.key, Create, Free, Clone, SetViewMode, Show, ReadPanel, Describe, Relayout,
                              Save, Load, Run)
                .Set(2, T.instruments())
                .Set(3, T.companions)
                .Set(15, Weight);
        return answers[index];
    }
};

}  // namespace cmdwave
