// Helpers of the probe tools' tests: the operator's script played on the
// pump while a tool's own loop waits.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "hardware/common.h"
#include "measure/MultimeterPanel.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"
#include "shell/Main.h"
#include "steps/StepCommon.h"

// A script played on the pump while DisplayActiveProbe waits for the
// operator: each step runs once its condition holds, in order. Should a
// condition never hold, the panel is closed so that the test ends.
class Operator {
public:
    Operator() : s_(std::make_shared<State>()) {}
    ~Operator() { s_->gone = true; }  // a tick still posted then does nothing
    Operator& Then(std::function<bool()> when, std::function<void()> act) {
        s_->steps.push_back({std::move(when), std::move(act)});
        return *this;
    }
    void Start(double seconds = 30.0) {
        s_->deadline = Timer() + seconds;
        Post(s_);
    }
    size_t Done() const { return s_->next; }
    size_t Count() const { return s_->steps.size(); }

private:
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
    };
    struct State {
        std::vector<Step> steps;
        size_t next = 0;
        double deadline = 0.0;
        bool gone = false;
    };
    static void Post(const std::shared_ptr<State>& s) { PostDeferredCall(&Operator::Tick, new std::shared_ptr<State>(s)); }
    static void Tick(void* data) {
        std::shared_ptr<State> s = *static_cast<std::shared_ptr<State>*>(data);
        delete static_cast<std::shared_ptr<State>*>(data);
        if (s->gone || s->next >= s->steps.size()) return;
        if (s->steps[s->next].when()) {
            // The next tick is posted first: an action may start a search
            // whose own loop pumps, and the script goes on inside it.
            Step& step = s->steps[s->next++];
            if (s->next < s->steps.size()) Post(s);
            step.act();
            return;
        }
        if (Timer() > s->deadline) {
            ADD_FAILURE() << "the operator's step " << s->next << " never came";
            StopRequested = 1;
            MultimeterRunning = 0;
            if (ActiveProbePanel > 0) HidePanel(ActiveProbePanel);
            return;
        }
        Post(s);
    }
    std::shared_ptr<State> s_;
};

