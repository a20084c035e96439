// A stand-alone scroll control for a numeric range: a thin child panel whose
// horizontal scroll bar moves a value between a minimum and a maximum.
#include "core/common.h"
#include "platform/ui/ui.h"

namespace {

// Builds a scroll control out of a child panel that holds a flat box wider than itself, so that
// the panel's own scroll bar does the work. The record below travels as the panel's callback data:
// RecOf gets it back for the setters and getters, and ScrollHandler receives it with each event.
// Changed attributes go through UpdateGeometry into box width and offset, while user scrolling
// goes the other way into a value and on to the callback.
struct ScrollRec {
    int parent;
    // The value runs from minimum to maximum - page, because page is the visible part of the
    // range.
    double page, minimum, maximum, value;
    ScrollValueCallbackPtr callback;
    int inner;
};

ScrollRec* RecOf(int panel) {
    void* data = nullptr;
    if (panel <= 0 || GetPanelAttribute(panel, ATTR_CALLBACK_DATA, &data) < 0) return nullptr;
    return static_cast<ScrollRec*>(data);
}

// Rounds halves up for values from 0: 2.4 gives 2 and 2.5 gives 3. A negative offset is clamped to
// 0 by the caller.
int Round(double v) { return static_cast<int>(v + 0.5); }

void UpdateGeometry(int panel, ScrollRec* r) {
    double range = r->maximum - r->minimum;
    // A page of 0, or one that covers the range, shows the whole range: the
    // strip cannot scroll then.
    if (r->page <= 0 || r->page >= range) {
        int width = 0;
        GetPanelAttribute(panel, ATTR_WIDTH, &width);
        SetCtrlAttribute(panel, r->inner, ATTR_WIDTH, width > 0 ? width : 1);
        SetPanelAttribute(panel, ATTR_HSCROLL_OFFSET, 0);
        return;
    }
    int width = 0;
    GetPanelAttribute(panel, ATTR_WIDTH, &width);
    // The box is to the panel as the range is to the page: width 200, range 100 and page 25 give
    // 800.
    double w = width * range / r->page;
    // Compared as a double, since a tiny page could give a width beyond the range of int.
    int inner = w > 32767 ? 32767 : Round(w);
    SetCtrlAttribute(panel, r->inner, ATTR_WIDTH, inner);
    // Read after the box has its new width, because that width decides how far the panel can
    // scroll.
    int scrollMax = 0;
    GetPanelAttribute(panel, ATTR_HSCROLL_OFFSET_MAX, &scrollMax);
    // Maps the value onto the bar: with range 100, page 25, minimum 0 and scrollMax 600, the value
    // 30 gives 600 * 30 / 75 = 240. The divisor is above 0 because page is below range here.
    int offset = Round(scrollMax * (r->value - r->minimum) / (range - r->page));
    if (offset < 0) offset = 0;
    if (offset > scrollMax) offset = scrollMax;
    SetPanelAttribute(panel, ATTR_HSCROLL_OFFSET, offset);
}

int ScrollHandler(int panel, int event, void* data, int d1, int) {
    if (event != EVENT_HSCROLL) return 0;
    auto* r = static_cast<ScrollRec*>(data);
    if (!r) return 0;
    int scrollMax = 0;
    GetPanelAttribute(panel, ATTR_HSCROLL_OFFSET_MAX, &scrollMax);
    double range = r->maximum - r->minimum;
    // Guards the division below and leaves the value alone when the whole range is visible.
    if (scrollMax <= 0 || r->page <= 0 || r->page >= range) return 0;
    // The inverse of the mapping in UpdateGeometry: offset 240 of 600 gives 75 * 0.4 = 30.
    r->value = r->minimum + (range - r->page) * (static_cast<double>(d1) / scrollMax);
    if (r->callback) {
        void* parentData = nullptr;
        // Fetched at each event, so the callback gets the data the parent has now.
        GetPanelAttribute(r->parent, ATTR_CALLBACK_DATA, &parentData);
        r->callback(r->parent, parentData, r->value);
    }
    return 0;
}

}  // namespace

int ScrollPanelCreate(int parent) {
    if (parent <= 0) return 0;
    auto* r = static_cast<ScrollRec*>(MemCalloc(MEM_HERE, sizeof(ScrollRec)));
    if (!r) return 0;
    r->parent = parent;
    // The rest of the zeroed record means minimum 0 and page 0, so the control shows its whole
    // range until a page is set.
    r->maximum = 100.0;
    int width = 0;
    GetPanelAttribute(parent, ATTR_WIDTH, &width);
    int panel = NewPanel(parent, "", 0, 0, 20, width > 0 ? width : 100);
    if (panel <= 0) {
        MemFree(r);
        return 0;
    }
    SetPanelAttribute(panel, ATTR_TITLEBAR_VISIBLE, 0);
    SetPanelAttribute(panel, ATTR_FRAME_STYLE, VAL_HIDDEN_FRAME);
    SetPanelAttribute(panel, ATTR_BACKCOLOR, 0xEDEAE4);
    SetPanelAttribute(panel, ATTR_SCROLL_BARS, VAL_HORIZ_SCROLL_BAR);
    r->inner = NewCtrl(panel, CTRL_FLAT_BOX, "", 20, 0);
    SetCtrlAttribute(panel, r->inner, ATTR_WIDTH, width > 0 ? width : 100);
    SetCtrlAttribute(panel, r->inner, ATTR_HEIGHT, 1);
    InstallPanelCallback(panel, ScrollHandler, r);
    DisplayPanel(panel);
    return panel;
}

void ScrollPanelSetCallback(int panel, ScrollValueCallbackPtr callback) {
    if (ScrollRec* r = RecOf(panel)) r->callback = callback;
}

int ScrollPanelSetAttr(int panel, int attr, double value) {
    ScrollRec* r = RecOf(panel);
    if (!r) return 0;
    switch (attr) {
        case SCROLL_ATTR_VALUE: r->value = value; break;
        case SCROLL_ATTR_MAX: r->maximum = value; break;
        case SCROLL_ATTR_MIN: r->minimum = value; break;
        case SCROLL_ATTR_PAGE: r->page = value; break;
        case ATTR_WIDTH: SetPanelAttribute(panel, ATTR_WIDTH, static_cast<int>(value)); break;
        // The height plays no part in the geometry, so nothing is recomputed.
        case ATTR_HEIGHT: SetPanelAttribute(panel, ATTR_HEIGHT, static_cast<int>(value)); return 0;
        default: break;
    }
    // after a width change the new width counts
    UpdateGeometry(panel, r);
    return 0;
}

int ScrollPanelGetAttr(int panel, int attr, double* value) {
    ScrollRec* r = RecOf(panel);
    if (!r || !value) return 0;
    int v = 0;
    switch (attr) {
        case SCROLL_ATTR_VALUE: *value = r->value; break;
        case SCROLL_ATTR_MAX: *value = r->maximum; break;
        case SCROLL_ATTR_MIN: *value = r->minimum; break;
        case SCROLL_ATTR_PAGE: *value = r->page; break;
        case ATTR_WIDTH:
        case ATTR_HEIGHT:
            GetPanelAttribute(panel, attr, &v);
            *value = v;
            break;
        default: break;
    }
    return 0;
}

void ScrollPanelDiscard(int panel) {
    if (panel <= 0) return;
    // The record has to be looked up while the panel still exists and is freed after it, so events
    // during the discard still find valid data.
    ScrollRec* r = RecOf(panel);
    DiscardPanel(panel);
    MemFree(r);
}
