// The connected-point search: the points of a list joined to one point,
// found by measuring the point against halving windows of the list; its
// standard measure callback, the fixed short search and the debug stop.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "measure/Meas6483.h"
#include "measure/meas_internal.h"
#include "platform/sys/systime.h"
#include "platform/ui/ui.h"

namespace {

// Finds which points are joined by measuring one point against shrinking stretches of a list. The
// window search gets 0 from its measure callback for a window that is not joined, a positive
// number for a joined one and a negative status on failure, which it passes up. The automatic run
// gathers qualifying channels in CheckPointList, may let a matrix test split them into groups,
// probes with the first point of the list and writes what answers as a line of text. Globals carry
// settings, stop requests and errors between the steps, so the order in which the entry function
// resets them matters.
ChannelRecord* Chan(int32_t p) { return SwitchChans && p >= 0 && p < SwitchChanCount ? &SwitchChans[p] : nullptr; }

// The debug stop and the short popup after a linked answer; the status of
// the second reading when it failed, else 0.
int32_t LinkedAnswerStops(int32_t point, const int32_t* window, int32_t n, double R) {
    // Written as a negation so that a reading that is not a number also counts as not linked.
    if (!(R < 1e9)) return 0;
    if (AfindStopAll || (n == 1 && AfindStopOne)) {
        // Nothing is switched between the two readings, so a difference after 50 ms shows that the
        // first value had not settled. In simulation no second reading is made and R2 stays 0.0.
        Delay(0.05);
        double R2 = 0.0;
        if (!WithoutHardware) {
            const int32_t s = MeasureViaWorker(1, &R2, nullptr);
            if (s < 0) return s;
        }
        // Both texts are copied into strings of their own, so the first stays valid whatever the
        // second FormatOhms call does with its storage.
        const std::string r1 = FormatOhms(R), r2 = FormatOhms(R2);
        if (n == 1)
            StopWithLiveMeasure("точки %d и %d:\nR=%s, через 50 мс R=%s", point + 1, window[0] + 1, r1.c_str(), r2.c_str());
        else
            StopWithLiveMeasure("точка %d и %d прочих точек:\nR=%s, через 50 мс R=%s", point + 1, n, r1.c_str(), r2.c_str());
    }
    dbgPupupKZ_MM(1, n);
    return 0;
}

// Logs the status where there is no real linked reading, the resistance otherwise. For n above 1
// it also reads w[1], so w must hold n entries and n must be at least 1. Points are shown
// one-based: point 4 against w[0] = 9 prints as 5-10.
void TraceWindow(int32_t status, double R, int32_t point, const int32_t* w, int32_t n) {
    if (!SpyTrace) return;
    if (WithoutHardware || status < 0 || R >= 1e9) {
        if (n == 1) MEAS_TRACE("aFind %d: 1-%d (%d-%d)\n", status, 1, point + 1, w[0] + 1);
        else if (n == 2) MEAS_TRACE("aFind %d: 1-%d (%d-%d,%d)\n", status, 2, point + 1, w[0] + 1, w[1] + 1);
        else MEAS_TRACE("aFind %d: 1-%d (%d-%d,%d...)\n", status, n, point + 1, w[0] + 1, w[1] + 1);
    } else {
        const char* r = FormatOhms(R);
        if (n == 1) MEAS_TRACE("aFind(%s): 1-%d (%d-%d)\n", r, 1, point + 1, w[0] + 1);
        else if (n == 2) MEAS_TRACE("aFind(%s): 1-%d (%d-%d,%d)\n", r, 2, point + 1, w[0] + 1, w[1] + 1);
        else MEAS_TRACE("aFind(%s): 1-%d (%d-%d,%d...)\n", r, n, point + 1, w[0] + 1, w[1] + 1);
    }
}

// The window rule on one group; the number found so far, or a negative
// status.
int32_t SearchGroup(double threshold, int32_t point, int32_t* g, int32_t size, int32_t* found, int32_t nFound,
                    PointMeasureFn measure, bool wholeList) {
    // The search runs from the end of g towards its start; whatever lies past the current window
    // is settled. Eight points with index 5 joined: window 0-7 answers, 4-7 answers, 6-7 does not,
    // 5 answers and is recorded, then 0-4 is measured in one go, does not answer and ends the
    // search after five readings.
    int32_t s = 0, n = size;
    while (n >= 1) {
        double R = 0.0;
        int32_t status;
        if (!WithoutHardware) {
            status = measure ? measure(threshold, point, g + s, n, &R) : 0;
            SetMeterStatus(status);
            // The loop acts on the stored status, not on the callback's own return value, so
            // SetMeterStatus has to come first.
            status = LastMeterStatus.load();
            // A connected answer is no status: the sink keeps it as given.
        } else {
            status = SimMeasPointToList(point, g + s, n, threshold, &R);
        }
        // MeasPointToGroup offers the stops itself.
        if (status >= 0 && (WithoutHardware || measure != MeasPointToGroup)) {
            const int32_t s2 = LinkedAnswerStops(point, g + s, n, R);
            if (s2 < 0) return s2;
        }
        // Traced before the status check, so a failed window shows up too. Sub-groups of a split
        // list pass wholeList as false and stay out of the trace.
        if (wholeList) TraceWindow(status, R, point, g + s, n);
        if (status < 0) return status;
        SearchMaxR = std::max(SearchMaxR, R);
        SearchMinR = std::min(SearchMinR, R);
        // A single pair gives a resistance that belongs to exactly two points, so it is noted on
        // both channels when it beats their nearest so far. This happens whether or not the pair
        // counts as joined; a larger window could not tell whose resistance it read.
        if (n == 1) {
            ChannelRecord* a = Chan(point);
            ChannelRecord* b = Chan(g[s]);
            if (a && R < a->nearestR) {
                a->nearestR = R;
                a->nearestPoint = g[s];
            }
            if (b && R < b->nearestR) {
                b->nearestR = R;
                b->nearestPoint = point;
            }
        }
        if (status == 0) {
            // A silent window that starts at 0 leaves nothing below it, so n = 0 ends the loop.
            if (s == 0) n = 0;
            if (n == 1) {
                s -= 1;
            } else if (n > 1) {
                // The next window is half as long and ends where the silent one began; it is cut
                // off at the start of the list. Nine points with index 0 joined: 0-8 answers, 4-8
                // is silent, 1-3 is silent, then n = 2 would put s at -1, so s = 0 and n = 1
                // measure index 0 alone.
                n = (n + 1) / 2;
                s -= n;
                if (s < 0) {
                    s = 0;
                    n -= 1;
                }
            }
            if (s < 0) n = 0;
        } else if (n == 1) {
            // A point listed twice is found once.
            if (std::find(found, found + nFound, g[s]) == found + nFound) found[nFound++] = g[s];
            // All from s upwards is settled now, so the s points below it form the next window and
            // are measured together. With s = 0 this gives n = 0 and the loop ends.
            n = s;
            s = 0;
        } else {
            // Something in the window is joined, so its upper half, rounded up, comes next. Window
            // 2-6 (s = 2, n = 5) goes through s = 7 and n = 3 to s = 4, which is 4-6.
            s += n;
            n = (n + 1) / 2;
            s -= n;
        }
        // A stop returns what was found so far as an ordinary count. A caller has to test
        // StopRequested itself to tell a cut search from a full one.
        if (StopRequested.load()) break;
    }
    return nFound;
}

}  // namespace

// Returns how many points were written to found, or a negative status. found needs room for count
// entries; they come in the reverse of list order within a group, since the search works from the
// end. On a negative return the contents of found are partial and have no count.
int32_t FindConnectedPoints(double threshold, int32_t point, int32_t* list, int32_t count, int32_t* found,
                            PointMeasureFn measure) {
    if (count <= 0 || !list) return 0;
    const int32_t maxRelays = d6483 ? d6483->relayCapacity : 0;
    if (maxRelays > 0 && count > maxRelays) {
        std::vector<SubGroup> subs(static_cast<size_t>(count));
        // One relay of the capacity is left for the point itself: with a capacity of 64, a list of
        // 100 is split with a group limit of 63. The limit never drops below 1.
        const int32_t m = std::max(1, maxRelays - 1);
        const int32_t k = d6483->boxCount < 1 ? SplitEvenChunks(m, list, count, subs.data())
                                              : SplitContactsByBox(m, 0, list, count, subs.data());
        if (k < 2) MEAS_TRACE("aFind: 1-%d\n", count);
        else MEAS_TRACE("aFind: 1-%d / %d\n", count, k);
        int32_t nFound = 0;
        for (int32_t i = 0; i < k; ++i) {
            if (StopRequested.load()) break;
            // nFound goes in and comes back, so each group appends after the previous ones and a
            // point listed in two groups is still recorded once.
            const int32_t r = SearchGroup(threshold, point, subs[i].items, subs[i].count, found, nFound, measure, false);
            if (r < 0) {
                // The groups are released on the failure path as well as after the loop; a new
                // return in between must do the same.
                FreeSubGroups(k, subs.data());
                return r;
            }
            nFound = r;
        }
        FreeSubGroups(k, subs.data());
        return nFound;
    }
    return SearchGroup(threshold, point, list, count, found, 0, measure, true);
}

// The standard callback: returns 1 for joined, 0 for not joined or a negative status. value is
// written on the first two outcomes and left alone on a failure, and it may be null. The paths are
// left connected on return, and the next call drops them before it makes its own.
int32_t MeasPointToGroup(double threshold, int32_t point, int32_t* group, int32_t count, double* value) {
    double R = OverRangeValue;
    int32_t status = 0;
    if (!WithoutHardware) {
        MeasCounter += 1;
        const uint32_t vi = MainHandle();
        // Without d6483, or with its busMode at 0, bus 1 is used.
        const int32_t bus = d6483 && d6483->busMode ? d6483->busMode : 1;
        const int32_t one[1] = {point};
        // The order is fixed: drop the old paths, so that points of the last window do not take
        // part, then set up the new pair, connect, let it settle, turn on the source and read. A
        // negative status at any step skips the rest.
        status = SetMeterStatus(vq6483_conn_off_all(vi));
        if (status >= 0) status = SetMeterStatus(vq6483_conn_2gp(vi, bus, one, 1, group, count));
        if (status >= 0) status = SetMeterStatus(vq6483_do_connect(vi));
        if (status < 0) return status;
        SettleAfterConnect();
        status = SourceOnAndWait();
        if (status < 0) return status;
        status = MeasureViaWorker(1, &R, nullptr);
        if (status < 0) return status;
    } else {
        SimMeasPointToList(point, group, count, threshold, &R);
    }
    // Offered here while the contacts are still connected, so a second reading sees the same
    // paths.
    const int32_t s2 = LinkedAnswerStops(point, group, count, R);
    if (s2 < 0) return s2;
    if (value) *value = R;
    // A reading equal to the threshold counts as joined here, whereas ChainSearchMeasure wants it
    // strictly below.
    return R <= threshold ? 1 : 0;
}

// Sets up its own fast resistance mode and then runs the window search with a fixed limit of 80
// ohms. Returns 0 or a negative status; the count goes out through foundCount, which may be null
// and reads 0 after a failure.
int32_t FindPointShorts(int32_t point, int32_t* list, int32_t count, int32_t* found, int32_t* foundCount) {
    if (foundCount) *foundCount = 0;
    int32_t result = 0;
    // These values are written into the shared settings of mode 1 and stay there after the call.
    // The range of 100 lies above the limit of 80, so a reading at the limit is still within
    // range.
    if (MeasModeSettings* r = GetModeSettings(1)) {
        r->r.sourceMode = 0;
        r->range = 100.0;
        r->delay = 0.0;
        r->aperture = 0.002;
    }
    result = SetupMeasMode(1);
    if (result >= 0) {
        // The search below must really measure, so simulation is switched off. The flag is global
        // and is not put back.
        WithoutHardware = 0;
        const int32_t n = FindConnectedPoints(80.0, point, list, count, found, MeasPointToGroup);
        if (n >= 0) {
            if (foundCount) *foundCount = n;
            result = 0;
        } else {
            result = n;
        }
    }
    // Runs after success and failure alike, so the matrix is not left joined. The statuses of
    // these two calls do not change the result returned.
    const uint32_t vi = MainHandle();
    if (vi) {
        SetMeterStatus(vq6483_conn_off_all(vi));
        SetMeterStatus(vq6483_do_connect(vi));
    }
    return result;
}

namespace {

// Turns its variable arguments into the va_list that MsgPopupShow takes.
void ShowStopPopup(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MsgPopupShow(0, "Останов с измерением...", "OK", nullptr, nullptr, 1, 1, 1, format, args);
    va_end(args);
}

}  // namespace

void StopWithLiveMeasure(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it is not read as a format. It is
    // kept because each refresh below prints it again above the live value.
    ShowStopPopup("%s", text);
    // Repeats until the popup reports its end. In simulation the timer stands in for a reading; a
    // failed reading closes the popup and is not reported to the caller.
    while (MsgPopupPoll()) {
        double v = 0.0;
        if (WithoutHardware) v = Timer();
        else if (MeasureViaWorker(1, &v, nullptr) < 0) break;
        MsgPopupSetText("%s\n%s", text, FormatOhms(v));
    }
    MsgPopupClose();
}

// ---- order of found points ----------------------------------------------------

namespace {

// The chassis and shield names lead every list of found points.
bool IsSpecialPointName(const char* name) {
    for (const char* special : {"КОРПУС", "ЭКРАН", "GROUND", "GND"})
        if (CollateUutNames(name, special) == 0) return true;
    return false;
}

}  // namespace

// A qsort comparator over point numbers. Special names sort before the rest, and two special or
// two ordinary names fall back to the collation: GND comes before X1:3 whichever side it stands
// on. A number outside the contact table compares as an empty name.
int CompareFoundPoints(const void* a, const void* b) {
    auto name = [](const void* p) {
        const int32_t point = *static_cast<const int32_t*>(p);
        return point >= 0 && point < ContactCount ? ContactTable[point].name : "";
    };
    const char* na = name(a);
    const char* nb = name(b);
    const bool sa = IsSpecialPointName(na), sb = IsSpecialPointName(nb);
    if (sa != sb) return sa ? -1 : 1;
    return CollateUutNames(na, nb);
}

// ---- automatic chain search ---------------------------------------------------

int32_t FoundChainCount = 0;
int32_t FoundPointCount = 0;

// Reads whatever the caller has already connected, unlike MeasPointToGroup, which switches its own
// paths. In simulation it answers 1 and leaves value untouched.
int32_t ChainSearchMeasure(double threshold, double* value) {
    if (WithoutHardware) return 1;
    double v = OverRangeValue;
    int32_t s = SetMeterStatus(SourceOnAndWait());
    if (s >= 0) s = SetMeterStatus(MeasureViaWorker(1, &v, nullptr));
    // The source is turned off even when the reading failed. An error from turning it off counts
    // only if nothing failed earlier, so the first error is the one reported.
    if (d6483 && d6483->meas.currentSourceOn) {
        // A source that does not go off ends the search before anything
        // more is switched.
        MeterErrorKeep keep;
        const int32_t off = vq6483_OffU(MainHandle());
        if (off < 0 && s >= 0) s = SetMeterStatus(off);
        d6483->meas.currentSourceOn = 0;
    }
    if (s < 0) return s;
    // The correction comes before the comparison, so the value handed out and the verdict rest on
    // the same number.
    PostProcessMeasValue(1, s, &v);
    if (value) *value = v;
    return v < threshold ? 1 : 0;
}

const char* PointsWord(int32_t n) {
    // Catches 11 to 14 before the last digit is looked at: 12 gives "точек", while 22 gives
    // "точки".
    if (n >= 5 && n <= 20) return "точек";
    const int32_t last = (n < 0 ? -n : n) % 10;
    if (last == 1) return "точка";
    if (last >= 2 && last <= 4) return "точки";
    return "точек";
}

namespace {

// A channel's contactIndex leads to its contact; without one the point number itself is used as
// the index. Null when that falls outside the table, which callers must test.
const ContactRecord* PointContact(int32_t p) {
    const ChannelRecord* ch = Chan(p);
    const int32_t c = ch && ch->contactIndex >= 0 ? ch->contactIndex : p;
    return c >= 0 && c < ContactCount ? &ContactTable[c] : nullptr;
}

// Prefers the contact's name, then the channel's uutName, then an empty string, so the result is
// never null.
const char* GroupPointName(int32_t p) {
    const ContactRecord* k = PointContact(p);
    if (k && k->name[0]) return k->name;
    const ChannelRecord* ch = Chan(p);
    return ch ? ch->uutName : "";
}

// The range check makes a result of 0 or more fit to index JackTable; -1 stands for no usable
// jack.
int32_t PointJack(int32_t p) {
    const ContactRecord* k = PointContact(p);
    return k && k->jack >= 0 && k->jack < JackCount ? k->jack : -1;
}

bool SingleContactJack(int32_t jack) { return jack >= 0 && JackTable[jack].contactCount == 1; }

}  // namespace

// Writes the channels as one line, lone contacts first and then those that share a jack, with the
// name once and further pins after slashes. With K alone on its jack, X1:1, K, X1:3 becomes "K,
// X1:1/3". work1 and work2 need count entries each, or may be null. Returns the address of the
// closing zero, or text unchanged if there is no room at all.
char* FormatChainLine(int32_t* work1, int32_t* work2, char* text, size_t room, int column, const int32_t* channels,
                      int32_t count) {
    if (!text || room == 0) return text;
    std::vector<int32_t> own1, own2;
    if (!work1) {
        own1.resize(static_cast<size_t>(count) + 1);
        work1 = own1.data();
    }
    if (!work2) {
        own2.resize(static_cast<size_t>(count) + 1);
        work2 = own2.data();
    }
    // work1: the channels in group order; work2: the size of the group that
    // starts at that place (0 inside a group).
    std::vector<char> taken(static_cast<size_t>(count), 0);
    // First pass: contacts that are alone on their jack become groups of one, ahead of the others.
    int32_t placed = 0;
    for (int32_t i = 0; i < count; ++i)
        if (SingleContactJack(PointJack(channels[i]))) {
            taken[i] = 1;
            work2[placed] = 1;
            work1[placed++] = channels[i];
        }
    // Second pass: each channel still free opens a group and draws in the later ones on its jack,
    // so groups keep the order of their first member. A channel without a jack stays alone,
    // because jack < 0 refuses all partners.
    for (int32_t i = 0; i < count; ++i) {
        if (taken[i]) continue;
        const int32_t jack = PointJack(channels[i]);
        const int32_t start = placed;
        work2[start] = 0;
        for (int32_t j = i; j < count; ++j) {
            if (taken[j] || (j != i && (jack < 0 || PointJack(channels[j]) != jack))) continue;
            taken[j] = 1;
            if (placed != start) work2[placed] = 0;
            work1[placed++] = channels[j];
        }
        work2[start] = placed - start;
    }

    std::string out;
    auto item = [&](const char* piece) {
        // The width is tested before the piece is added and a piece is never split, so a line may
        // run past 75 by the length of one piece.
        if (column > 75) {
            out += "\n    ";
            column = 4;
        }
        out += piece;
        column += static_cast<int>(std::strlen(piece));
    };
    // A separator follows every item; the last one is trimmed before the text is copied out.
    auto sep = [&] {
        out += ", ";
        column += 2;
    };
    // Steps from one group start to the next by the stored size. The minimum of 1 keeps the loop
    // moving.
    for (int32_t g = 0; g < placed; g += std::max<int32_t>(work2[g], 1))
        if (work2[g] == 1) {
            item(GroupPointName(work1[g]));
            sep();
        }
    for (int32_t g = 0; g < placed; g += std::max<int32_t>(work2[g], 1)) {
        if (work2[g] < 2) continue;
        item(GroupPointName(work1[g]));
        for (int32_t k = g + 1; k < g + work2[g]; ++k) {
            const char* pin = std::strchr(GroupPointName(work1[k]), ':');
            if (!pin) continue;
            out += '/';
            column += 1;
            item(pin + 1);
        }
        sep();
    }
    while (!out.empty() && (static_cast<unsigned char>(out.back()) <= 32 || out.back() == ',')) out.pop_back();
    // A text longer than the buffer is cut to room - 1 bytes, so the closing zero always fits.
    const size_t n = std::min(out.size(), room - 1);
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
    return text + n;
}

namespace {

bool HasFlags(const ContactRecord* k, uint32_t mask, bool all) {
    // The instrument list ends at its first null. With no instruments "every" stays true and "any"
    // false, so a contact without instruments passes an all-test and fails an any-test.
    bool any = false, every = true;
    for (const InstrRecord* r : k->instr) {
        if (!r) break;
        const bool has = (r->flags & mask) != 0;
        any = any || has;
        every = every && has;
    }
    return all ? every : any;
}

constexpr uint32_t kSwitching = INSTR_MAIN | INSTR_STERNLOOM;  // bits 0 and 4
constexpr uint32_t kLeftOut = INSTR_IS;                        // bit 1

// True when at least one instrument on the contact has none of the switching or left-out flags.
// One such instrument is enough, even beside a switching one.
bool CarriedByOtherInstrument(int32_t p) {
    const ContactRecord* k = PointContact(p);
    if (!k) return false;
    for (const InstrRecord* r : k->instr) {
        if (!r) break;
        if (!(r->flags & (kSwitching | kLeftOut))) return true;
    }
    return false;
}

// Decides whether a channel takes part. It needs a uutName; with no contact record it is accepted
// as it is.
bool Qualifies(int32_t p, bool withInstruments) {
    const ChannelRecord* ch = Chan(p);
    if (!ch || !ch->uutName[0]) return false;
    const ContactRecord* k = PointContact(p);
    if (!k) return true;
    // One left-out instrument excludes the point even when the operator chose to include
    // instruments. Otherwise, without that choice, all its instruments must be switching ones.
    if (HasFlags(k, kLeftOut, false)) return false;
    return withInstruments || HasFlags(k, kSwitching, true);
}

// The main window's run buttons while the search runs on its own: Start
// dimmed and Stop live while active, and back.
void RunControls(int32_t active) {
    SetRunActive(active);
    SetCtrlAttribute(MainPanel, MP_START, ATTR_DIMMED, active);
    SetCtrlAttribute(MainPanel, MP_STOP, ATTR_DIMMED, active ? 0 : 1);
}

// The found chains' text, handed to the text box in blocks.
struct ChainText {
    int panel, control;
    std::string text;
    void Flush() {
        // The last newline is dropped because the block goes in as a line of its own. An empty
        // text adds nothing, so a flush may be called at any time.
        if (text.empty()) return;
        if (text.back() == '\n') text.pop_back();
        InsertTextBoxLine(panel, control, -1, text.c_str());
        text.clear();
    }
};

// One search: its work lists, the chains' text and what its phases share.
struct AutoFindRun {
    int32_t startChannel;
    double threshold;
    ChainText out;
    int32_t* found = nullptr;
    int32_t* work1 = nullptr;
    int32_t* work2 = nullptr;
    double lastPump = 0.0;
    int32_t chainNumber = 0;

    // There is no destructor to do this: a return path has to call it or go through ErrorExit.
    void FreeWork() {
        MemFree(found);
        MemFree(work1);
        MemFree(work2);
        found = work1 = work2 = nullptr;
    }

    // The search ends on an error: the chains found so far stay, marked as
    // an incomplete list that no chain-list translation takes for a whole
    // one.
    int32_t ErrorExit() {
        FreeRealChains();
        FreeWork();
        char pending[EXEC_ERROR_TEXT_SIZE] = "";
        ExecErrorText.Get(pending, sizeof pending);
        // A text already pending wins. Otherwise the driver's message is fetched and stored, so
        // later readers of ExecErrorText see the same words as the operator.
        if (!pending[0] && DriverErrorStatus.load() < 0 && !WithoutHardware) {
            char message[EXEC_ERROR_TEXT_SIZE] = "";
            vq6483_error_message(MainHandle(), DriverErrorStatus.load(), message);
            message[sizeof message - 1] = '\0';
            const char* call = DriverErrorCall.load();
            std::snprintf(pending, sizeof pending, "%s: %s", call ? call : "", message);
            ExecErrorText.Set(pending);
        }
        // Makes sure the status is negative afterwards, even after a stop, where no measurement
        // failed: the driver's error if there is one, else -1.
        if (LastMeterStatus.load() >= 0) LastMeterStatus = DriverErrorStatus.load() < 0 ? DriverErrorStatus.load() : -1;
        out.text += "!!! Автопоиск не завершен, список цепей неполон: ";
        out.text += pending[0] ? pending : "Обнаружена ошибка";
        out.Flush();
        ShowStatus("%s", pending[0] ? pending : "Обнаружена ошибка");
        PumpEvents();
        RunControls(0);
        return AbortMeasurement();
    }
};

// Whether the channels that carry another instrument join the search: the
// operator is asked when there are any.
bool SearchWithInstruments() {
    // Asks once, at the first such channel, and applies the answer to all of them.
    for (int32_t p = 0; p < SwitchChanCount; ++p)
        if (SwitchChans[p].uutName[0] && CarriedByOtherInstrument(p))
            return MsgBoxYesNo("Включить в автопоиск каналы, подключенные к инструментам ?");
    return false;
}

// The quick resistance mode of the search (the threshold above the fixture's
// resistance, two-wire); the meter's status.
int32_t SetupSearchMode(double threshold, double aperture) {
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    // With a fixture of 2 ohms and a threshold of 80 the range is 82, so a joint at the threshold
    // still fits once the fixture's share is added. d6483 must not be null here.
    R.range = d6483->fixtureR + threshold;
    R.aperture = aperture;
    R.delay = 0.004;
    d6483->meas.timeWindowOn = 0;
    // Has to stand before fourWire is cleared, since it tests the old setting.
    if (d6483->meas.fourWire && StagedSwitchTime.load() > 0.001 && !WithoutHardware)
        vq6483_do_connect(MainHandle());
    d6483->meas.fourWire = 0;
    return SetMeterStatus(SetupMeasMode(1));
}

// The points searched, into CheckPointList: from the start channel first
// when one is given (none when it does not qualify); their count.
int32_t CollectSearchPoints(int32_t startChannel, bool withInstruments) {
    // The order matters because the search probes with the first entry. A start channel that does
    // not qualify gives 0, which the caller reports as having no points.
    int32_t n = 0;
    if (startChannel >= 0) {
        if (Qualifies(startChannel, withInstruments)) {
            CheckPointList[n++] = startChannel;
            for (int32_t p = 0; p < SwitchChanCount; ++p)
                if (p != startChannel && Qualifies(p, withInstruments)) CheckPointList[n++] = p;
        }
    } else {
        for (int32_t p = 0; p < SwitchChanCount; ++p)
            if (Qualifies(p, withInstruments)) CheckPointList[n++] = p;
    }
    return n;
}

// The matrix screening first: the n points split into the groups that may
// be joined, each searched alone after. False on a failed measurement.
bool MatrixSearchGroups(int32_t n, double threshold, std::vector<std::vector<int32_t>>& groups) {
    // Reorders the points in steps of three, with ResultPool as scratch space: seven points become
    // 0, 3, 6, 1, 4, 2, 5. The first point keeps its place.
    int32_t k = 0;
    for (int32_t first = 0; first < 3; ++first)
        for (int32_t i = first; i < n; i += 3) ResultPool[k++] = CheckPointList[i];
    std::copy(ResultPool, ResultPool + n, CheckPointList);
    CheckPointCount = n;
    d6483->busMode = 1;
    CrossTestCtx ctx{};
    ctx.measure = ChainSearchMeasure;
    ctx.simulate = WithoutHardware ? SimMeasGroupToGroup : nullptr;
    ctx.norm = threshold;
    ctx.maxChains = 0;
    ctx.flags = CROSS_CONTACTS | CROSS_SILENT;
    ctx.title = "Поиск цепей";
    MatrixTestChainsCross(&ctx, 0);
    if (LastMeterStatus.load() < 0) return false;
    int32_t inGroups = 0;
    for (int32_t g = 0; g < ResultGroupCount; ++g) {
        // Copied into vectors of their own, since the search that follows overwrites
        // CheckPointList. Points in no group are not searched further.
        groups.emplace_back(ResultGroups[g].items, ResultGroups[g].items + ResultGroups[g].count);
        inGroups += ResultGroups[g].count;
    }
    if (ResultGroupCount > 1) {
        LogMsg(32, "  AutoFind MxCheckVect (%d meas) buffs:\n", MeasCounter);
        for (int32_t g = 0; g < ResultGroupCount; ++g) LogMsg(32, "%d) %d points\n", g + 1, ResultGroups[g].count);
        LogMsg(32, "MxCheckVect found %d points not conected\n", n - inGroups);
    }
    return true;
}

// A chain found (its size points in found), written to the text.
void WriteFoundChain(AutoFindRun& s, int32_t size) {
    FoundChainCount += 1;
    FoundPointCount += size;
    std::qsort(s.found, static_cast<size_t>(size), sizeof(int32_t), CompareFoundPoints);
    char head[32];
    std::snprintf(head, sizeof head, "№%d = ", ++s.chainNumber);
    // Allows 48 bytes per point plus 64: ten points get 544. A longer line would be cut by
    // FormatChainLine.
    std::vector<char> line(static_cast<size_t>(size) * 48 + 64);
    // The length of the head is passed as the starting column, so the first line wraps with the
    // number counted in.
    FormatChainLine(s.work1, s.work2, line.data(), line.size(), static_cast<int>(std::strlen(head)), s.found, size);
    s.out.text += head;
    s.out.text += line.data();
    s.out.text += ";\n";
    // Text is handed over once it passes 32768 bytes or when 0.2 s have gone by since the last
    // event pump, so results appear during a long search without a redraw per chain.
    if (s.out.text.size() > 32768 || Timer() - s.lastPump > 0.2) {
        s.out.Flush();
        ProcessDrawEvents();
    }
}

// The chains of one group, each from its first point not yet in a chain
// (only the start channel's when one is given). False on a failed
// measurement.
bool SearchGroup(AutoFindRun& s, const std::vector<int32_t>& group) {
    int32_t m = static_cast<int32_t>(group.size());
    std::copy(group.begin(), group.end(), CheckPointList);
    while (m >= 2 && !StopRequested) {
        // Events are handled at most about ten times a second to keep measuring fast. The Stop
        // button takes effect here, hence the second test.
        if (Timer() - s.lastPump > 0.1) {
            PumpEvents();
            if (StopRequested) break;
            s.lastPump = Timer();
        }
        // Results go to found + 1 because slot 0 is kept for the probing point itself.
        const int32_t k = FindConnectedPoints(s.threshold, CheckPointList[0], CheckPointList + 1, m - 1, s.found + 1,
                                              MeasPointToGroup);
        LastMeterStatus = k;
        if (k < 0) return false;
        // A stop inside the search of one chain leaves it part-found: never
        // written as a chain.
        if (StopRequested.load()) break;
        // Nothing is joined to the first point, so it leaves the list and the next one becomes the
        // probe. With a start channel given, no other probe is wanted and the group ends.
        if (k == 0) {
            if (s.startChannel >= 0) break;
            std::copy(CheckPointList + 1, CheckPointList + m, CheckPointList);
            m -= 1;
            continue;
        }
        s.found[0] = CheckPointList[0];
        const int32_t size = k + 1;
        WriteFoundChain(s, size);
        if (s.startChannel >= 0) break;
        int32_t kept = 0;
        for (int32_t i = 1; i < m; ++i)
            if (std::find(s.found + 1, s.found + size, CheckPointList[i]) == s.found + size)
                CheckPointList[kept++] = CheckPointList[i];
        m = kept;
    }
    return true;
}

// What the search found and what it cost, in the log and to the operator.
void ReportSearch(double started) {
    // No measurement means nothing to report. In simulation the counts describe what a real run
    // would need, and with no chains found no box is shown.
    if (MeasCounter == 0) return;
    double elapsed = Timer() - started;
    if (elapsed < 0.001) elapsed = 0.0;
    LogMsg(32, "AutoFind found %d chains (%d points) with %d meas (time = %.3f s)\n", FoundChainCount,
           FoundPointCount, MeasCounter, elapsed);
    if (!WithoutHardware && FoundChainCount == 0)
        MsgBoxInfo("Автопоиск завершен.\nЗа %.3f с проведено %d измерений,\nни одной цепи не найдено", elapsed,
                   MeasCounter);
    else if (!WithoutHardware)
        MsgBoxInfo("Автопоиск завершен.\nЗа %.3f с найдено %d цепей, содержащих %d %s,\nчто потребовало %d "
                   "измерений",
                   elapsed, FoundChainCount, FoundPointCount, PointsWord(FoundPointCount), MeasCounter);
    else if (FoundChainCount > 0)
        MsgBoxInfo("В процессе автопоиска для описанных цепей\n(%d цепей, содержащих %d %s)\nв рабочем режиме "
                   "будет проведено %d измерений",
                   FoundChainCount, FoundPointCount, PointsWord(FoundPointCount), MeasCounter);
}

}  // namespace

// Returns 0 when the search ran to its end or had nothing to search, -1 when memory ran out, and
// otherwise what ErrorExit returns. The chains themselves go to the text box and their totals to
// FoundChainCount and FoundPointCount, which are cleared first so that an early return leaves no
// old counts.
int32_t AutoFindChains(int panel, int control, int32_t matrix, int32_t startChannel, double threshold,
                       double aperture) {
    FoundChainCount = 0;
    FoundPointCount = 0;
    LastMeterStatus = 0;
    FaultyPointCount = 0;
    ResultPoolUsed = 0;
    DropResultGroups();
    if (!instr6483 || !d6483 || SwitchChanCount <= 0) return 0;
    MeasCounter = 0;
    const double started = Timer();
    if (WithoutHardware) InitRealChainsFromDescribed();

    AutoFindRun s{startChannel, threshold, ChainText{panel, control, {}}};
    s.found = static_cast<int32_t*>(MemCalloc(MEM_HERE, sizeof(int32_t) * (MaxPoints + 1)));
    s.work1 = static_cast<int32_t*>(MemCalloc(MEM_HERE, sizeof(int32_t) * (MaxPoints + 1)));
    s.work2 = static_cast<int32_t*>(MemCalloc(MEM_HERE, sizeof(int32_t) * (MaxPoints + 1)));
    if (!s.found || !s.work1 || !s.work2 || EnsureCheckLists(SwitchChanCount) != 0) {
        s.FreeWork();
        ShowStatus("Недостаточно памяти для выполнения операции!");
        FreeRealChains();
        return -1;
    }

    const bool withInstruments = SearchWithInstruments();
    // Every failed driver call of the search is its error, reported or not.
    DriverErrorStatus = 0;
    DriverErrorCall = nullptr;
    // The buttons are switched to running first because ErrorExit switches them back.
    if (SetupSearchMode(threshold, aperture) < 0) {
        RunControls(1);
        return s.ErrorExit();
    }

    SetSleepPolicy(1);
    ClearTextCtrl(panel, control, nullptr);
    ShowStatus("Поиск цепей");
    PumpEvents();

    const int32_t n = CollectSearchPoints(startChannel, withInstruments);
    // A chain needs two points. This return comes before RunControls(1), so there are no buttons
    // to restore, but both kinds of storage must be freed.
    if (n < 2) {
        ShowStatus("нет точек для поиска...");
        FreeRealChains();
        s.FreeWork();
        return 0;
    }

    s.lastPump = Timer();
    RunControls(1);
    // Cleared before the events are pumped; the other way round, a Stop pressed during the pump
    // would be lost.
    StopRequested = 0;
    PumpEvents();

    std::vector<std::vector<int32_t>> groups;
    // Without the matrix pass all points form one group.
    if (!matrix) groups.emplace_back(CheckPointList, CheckPointList + n);
    else if (!MatrixSearchGroups(n, threshold, groups)) return s.ErrorExit();

    for (const std::vector<int32_t>& group : groups) {
        if (StopRequested) break;
        if (!SearchGroup(s, group)) return s.ErrorExit();
    }

    // Done after a stop as well. The driver status is tested after it, so a failure during the
    // reset also marks the list as incomplete.
    if (!WithoutHardware) ResetAllInstruments();
    if (!WithoutHardware && DriverErrorStatus.load() < 0) return s.ErrorExit();
    // A search cut short by a stop found only part of the chains.
    if (StopRequested.load()) {
        // An error text that is already waiting is kept, as it says more than a plain
        // interruption.
        if (!ExecErrorText.Pending()) ExecErrorText.Set("Автопоиск прерван");
        return s.ErrorExit();
    }
    s.out.Flush();
    ShowStatus(nullptr);
    s.FreeWork();
    RunControls(0);
    FreeRealChains();
    ReportSearch(started);
    return 0;
}
