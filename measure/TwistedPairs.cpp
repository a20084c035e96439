// The twisted-pair search: among the marked contacts, the partners whose
// mutual capacitance stands out from the rest of their row. Shorted
// contacts would spoil the readings, so each shorted group takes part by
// its first contact only.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "QRX.h"
#include "core/common.h"
#include "measure/GroupSearch.h"
#include "measure/Meas6483.h"
#include "measure/MultimeterPanel.h"
#include "measure/meas_internal.h"
#include "platform/ui/ui.h"

#include <Multimeter.h>

namespace {

constexpr int kMinPoints = 3, kMaxPoints = 50;
constexpr int kAskAboveSeconds = 30;
constexpr double kCapStartRange = 1e-7;  // F
constexpr double kThresholdSet = 1e-12;

// The result box as the search wrote it, line by line.
std::vector<std::string> resultLines;

// The box is rewritten whole from resultLines, so the two have to be cleared together, as
// FindTwistedPairs does.
void AppendResult(const std::string& text) {
    resultLines.push_back(text);
    std::string all;
    for (size_t k = 0; k < resultLines.size(); ++k) all += (k ? "\n" : "") + resultLines[k];
    ResetTextBox(MultimeterTwistPanel, MEASTP_RESULT, all.c_str());
}

// Run keeps a fixed order: Shorts cuts p_ down to one contact per shorted group and sizes mark_
// and reported_ to match, then Pairs measures what is left. In the methods i and j are indexes
// into p_, not contact numbers. A negative status is an error, 1 an abort.
class Search {
public:
    explicit Search(std::vector<int32_t> points) : p_(std::move(points)) {}
    int32_t Run();

private:
    int32_t Shorts();
    int32_t Pairs();
    int32_t SmallSet();
    int32_t Rows();
    int32_t Read(int i, int j, double* v);
    void Report(int i, int j);

    std::vector<int32_t> p_;
    // In Shorts: shorted to an earlier contact. In Rows: already someone's partner.
    std::vector<uint8_t> mark_;
    std::vector<uint8_t> reported_;
    bool headed_ = false;
};

// Drops the previous connections first, so that the reading covers only contacts i and j.
int32_t Search::Read(int i, int j, double* v) {
    int32_t s = SetMeterStatus(vq6483_conn_off_all(MainHandle()));
    if (s < 0) return s;
    if ((s = ConnectMeasGroups(8, &p_[i], 1, &p_[j], 1)) < 0) return s;
    return ReadOnPanel(8, v);
}

// A pair is reported once, and a contact in one pair only: a partner
// found again with another head is not a second pair.
void Search::Report(int i, int j) {
    if (reported_[i] || reported_[j]) return;
    reported_[i] = reported_[j] = 1;
    if (!headed_) AppendResult("Обнаруженные витые пары:");
    headed_ = true;
    char line[128];
    std::snprintf(line, sizeof line, "%s - %s", PanelLineName(p_[i]), PanelLineName(p_[j]));
    AppendResult(line);
}

// Tests each unmarked contact against the unmarked ones after it and marks those found shorted, so
// they neither lead nor join a later group. With contacts 3, 7, 9, 12 and 3 shorted to 9, the
// second round tests 7 against 12 only, and p_ ends as 3, 7, 12.
int32_t Search::Shorts() {
    const int n = int(p_.size());
    mark_.assign(n, 0);
    bool reported = false;
    std::vector<int32_t> group;
    for (int i = 0; i < n; ++i) {
        if (mark_[i]) continue;
        group.clear();
        for (int k = i; k < n; ++k)
            if (!mark_[k]) group.push_back(p_[k]);
        if (group.size() < 2) break;
        std::copy(group.begin() + 1, group.end(), CheckPointList);
        CheckPointCount = int32_t(group.size()) - 1;
        int32_t k = 0;
        const int32_t s = FindPointShorts(group[0], CheckPointList, CheckPointCount, FaultyPoints, &k);
        if (s < 0) return s;
        StepProgressText();
        // p_ is still uncut here; Run leaves on a non-zero status before Pairs could use it.
        if (CheckTwistAborted()) return 1;
        if (k <= 0) continue;
        // FaultyPoints is about to be rewritten with the head contact in front, which shifts the
        // rest by one, so the found contacts are kept aside first.
        std::vector<int32_t> found(FaultyPoints, FaultyPoints + k);
        FaultyPoints[0] = p_[i];
        std::copy(found.begin(), found.end(), FaultyPoints + 1);
        FaultyPointCount = k + 1;
        if (!reported)
            AppendResult("Обнаружены замыкания контактов, в поиске пар будут\nучаствовать только первые контакты "
                         "замкнутых групп:");
        reported = true;
        for (int m = i + 1; m < n; ++m)
            if (!mark_[m] && std::find(found.begin(), found.end(), p_[m]) != found.end()) mark_[m] = 1;
        std::vector<std::string> names;
        for (int32_t f = 0; f < FaultyPointCount; ++f) names.push_back(PanelLineName(FaultyPoints[f]));
        char entry[512];
        const size_t c = names.size();
        if (c == 2) std::snprintf(entry, sizeof entry, "%s замкнута с %s", names[0].c_str(), names[1].c_str());
        else if (c == 3)
            std::snprintf(entry, sizeof entry, "%s замкнута с %s и %s", names[0].c_str(), names[1].c_str(),
                          names[2].c_str());
        else if (c == 4)
            std::snprintf(entry, sizeof entry, "%s замкнута с %s, %s и %s", names[0].c_str(), names[1].c_str(),
                          names[2].c_str(), names[3].c_str());
        std::string text = entry;
        if (c > 4) {
            text = names[0] + " замкнута с:\n";
            for (size_t f = 1; f < c; ++f) text += "    " + names[f] + "\n";
            text.pop_back();
        }
        AppendResult(text);
    }
    StepProgressText();
    if (reported) AppendResult("");
    std::vector<int32_t> rest;
    for (int i = 0; i < n; ++i)
        if (!mark_[i]) rest.push_back(p_[i]);
    p_ = std::move(rest);
    // The cut has shifted the indexes, so both arrays start anew at the new size.
    mark_.assign(p_.size(), 0);
    reported_.assign(p_.size(), 0);
    return 0;
}

// Reads each pair once into the upper triangle, 6 readings for 4 contacts, and judges them
// together. A reading that st refuses leaves 0 in its cell. A stop is noticed between rows and
// ends the search without pairs.
int32_t Search::SmallSet() {
    const int n = int(p_.size());
    std::vector<double> value(size_t(n) * n, 0.0);
    TwistStats st;
    auto stopped = [] { return StopRequested.load() != 0 || !MultimeterRunning; };
    for (int i = 0; i < n && !stopped(); ++i)
        for (int j = i + 1; j < n; ++j) {
            double v = 0.0;
            if (int32_t s = Read(i, j, &v); s < 0) return s;
            if (st.Add(v)) value[i * n + j] = v;
            MEAS_TRACE("1)%s-%s=%s\n", PanelLineName(p_[i]), PanelLineName(p_[j]), FormatFarads(v));
        }
    if (stopped()) return 0;
    std::vector<std::pair<int, int>> found;
    TwistSmallSetPairs(value.data(), n, st, found);
    for (const auto& pr : found) Report(pr.first, pr.second);
    return 0;
}

// Works in two stages. The first reads whole rows until one contact has a single partner above
// Mid() of its row, and keeps that value as the threshold. The second applies it to the remaining
// contacts and skips those already taken as partners, which saves readings.
int32_t Search::Rows() {
    const int n = int(p_.size());
    std::vector<double> row(size_t(n) + 8, 0.0);
    double threshold = -1.0;
    int i = 0;
    for (; i <= n - 2; ++i) {
        std::fill(row.begin(), row.end(), 0.0);
        TwistStats st;
        for (int j = i + 1; j < n; ++j) {
            double v = 0.0;
            if (int32_t s = Read(i, j, &v); s < 0) return s;
            if (st.Add(v)) row[j] = v;
            MEAS_TRACE("2)%s-%s=%s\n", PanelLineName(p_[i]), PanelLineName(p_[j]), FormatFarads(v));
        }
        // Ends the whole search, not just this row.
        if (st.hi < TwistEmptyRow) return 0;
        if (CheckTwistAborted()) return 1;
        // Too short a row cannot set the threshold. With 6 contacts, rows 0 and 1 can reach four
        // readings (they have 5 and 4), row 2 has only 3.
        if (st.count >= 4) {
            const double mid = st.Mid();
            if (st.Mean() > mid) continue;
            const int partner = TwistOnlyAbove(row.data(), i + 1, n, mid);
            if (partner >= 0) {
                // i keeps its value after the break, so the second stage goes on from the next
                // contact.
                threshold = mid;
                Report(i, partner);
                mark_[partner] = 1;
                break;
            }
        }
        if (threshold > kThresholdSet) break;
    }
    if (threshold < 0.0) return 0;
    // The rest only against the partners not yet paired.
    for (++i; i <= n - 2; ++i) {
        if (mark_[i]) continue;  // already someone's partner
        std::fill(row.begin(), row.end(), 0.0);
        for (int j = i + 1; j < n; ++j) {
            if (mark_[j]) continue;
            double v = 0.0;
            if (int32_t s = Read(i, j, &v); s < 0) return s;
            // No statistics are gathered here, as the threshold is already fixed; a reading at or
            // over the limit leaves 0 in the row.
            if (v < TwistReadingLimit) row[j] = v;
            MEAS_TRACE("3)%s-%s=%s\n", PanelLineName(p_[i]), PanelLineName(p_[j]), FormatFarads(v));
        }
        const int partner = TwistOnlyAbove(row.data(), i + 1, n, threshold);
        if (partner >= 0) {
            Report(i, partner);
            mark_[partner] = 1;
        }
        if (CheckTwistAborted()) return 1;
    }
    return 0;
}

// Mode 8 is set up and started once here, and Read relies on that for each pair that follows.
int32_t Search::Pairs() {
    StartProgressText(MultimeterTwistPanel, MEASTP_MSG, "Проверка витых пар");
    SetCurrentMeasMode(8);
    d6483->meas.timeWindowOn = 0;
    MeasModeSettings* c = GetModeSettings(8);
    if (!c) return MEAS_ERR_NO_SETTINGS;
    c->delay = -1.0;
    c->range = MeterHasOwnSource() ? 0.0 : kCapStartRange;
    int32_t s = SetupMeasMode(8);
    if (s < 0) return s;
    if ((s = StartMeterFreeRun()) < 0) return s;
    double v = 0.0, v2 = 0.0;
    if ((s = MeasureOnceOnPanel(8, &v, &v2)) < 0) return s;  // the first reading settles the meter
    if (CheckTwistAborted()) return 1;
    // With 4 contacts the longest row has 3 readings, fewer than the four Rows asks for, so a
    // small set is judged as one table.
    return p_.size() < 5 ? SmallSet() : Rows();
}

int32_t Search::Run() {
    SetWaitCursor(1);
    StartProgressText(MultimeterTwistPanel, MEASTP_MSG, "Проверка возможных замыканий");
    hw_errors = 0;
    if (MainPanel > 0) SetCtrlAttribute(MainPanel, MP_MSG, ATTR_LABEL_TEXT, "");
    // Has to come before Shorts, which copies the contacts into CheckPointList and FaultyPoints.
    if (EnsureCheckLists(int32_t(p_.size())) < 0) return -1;
    int32_t s = Shorts();
    if (s != 0) return s;
    // Counted again because Shorts may have shortened the list: 4 contacts with 3 of them shorted
    // together leave 2.
    if (p_.size() < size_t(kMinPoints)) {
        MsgBoxInfo("Для определения витых пар необходимо выбрать\nне менее трех точек");
        return 0;
    }
    return Pairs();
}

}  // namespace

// Counts one second per reading and makes each row two contacts shorter, as if each head found its
// partner: 10 contacts give 9 + 7 + 5 + 3 + 1 = 25.
int TwistEstimateSeconds(int n) {
    int t = 0;
    for (int k = n - 1; k > 0; k -= 2) t += k;
    return t;
}

void FindTwistedPairs() {
    StopRequested = 0;
    WithoutHardware = 0;
    MultimeterRunning = 1;
    ShowStopButton();
    resultLines.clear();
    ResetTextBox(MultimeterTwistPanel, MEASTP_RESULT, "");
    int fourWire = 0;
    GetCtrlVal(MultimeterPanel, MEASP_4W, &fourWire);
    d6483->meas.fourWire = fourWire;

    int n = 0;
    int32_t* lines = GetCheckedLines(MultimeterPanel, MEASP_BASE_CONTS, &n);
    std::vector<int32_t> points(lines, lines + n);
    if (lines) MemFree(lines);
    if (n < kMinPoints) {
        MsgBoxInfo("Для определения витых пар необходимо выбрать\nне менее трех точек");
        return;
    }
    if (n > kMaxPoints) {
        MsgBoxInfo("Для определения витых пар выберите\nне более 50 точек");
        return;
    }
    const int t = TwistEstimateSeconds(n);
    // 11 contacts give 30 and start at once; 12 give 36, so the user is asked and told 2 * 36 / 3
    // = 24 seconds.
    if (t > kAskAboveSeconds &&
        !MsgBoxYesNo("Для определения витых пар\nпотребуется более %d секунд\n\nПродолжить?", 2 * t / 3))
        return;

    Search search(std::move(points));
    const int32_t status = search.Run();

    SetCtrlVal(MultimeterTwistPanel, MEASTP_MSG, "");
    SetWaitCursor(0);
    // An abort (1) shows no error and goes through the same closing steps.
    if (status < 0) {
        ShowMeterError(status);
    }
    StopToolMeasuring();
    ClearCheckListCounts();
}

// Judges a complete table only: if st.count falls short of all the pairs, nothing is found. Four
// contacts can hold two pairs, so exactly two values above mid are accepted there; otherwise
// exactly one is needed. If the two share a contact, Report keeps the first.
void TwistSmallSetPairs(const double* value, int n, const TwistStats& st, std::vector<std::pair<int, int>>& found) {
    if (st.count != n * (n - 1) / 2 || st.count == 0) return;
    const double mean = st.Mean(), mid = st.Mid();
    MEAS_TRACE("mean=%s, mid=%s\n", FormatFarads(mean), FormatFarads(mid));
    std::vector<std::pair<int, int>> far;
    int above = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double v = value[i * n + j];
            if (v <= TwistStoredFloor) continue;
            if (v > mean) ++above;
            if (v > mid) far.emplace_back(i, j);
        }
    MEAS_TRACE("nAmean=%d, nAmid=%d\n", above, int(far.size()));
    if (n == 4 && far.size() == 2) found.insert(found.end(), far.begin(), far.end());
    else if (far.size() == 1) found.push_back(far[0]);
}

// Gives the index of the only reading above limit, or -1 when there is none or more than one, as
// then no partner stands out. With a limit of 70 and a lower floor, readings 50, 90, 55 give the
// second; 50, 90, 80 give -1.
int TwistOnlyAbove(const double* row, int from, int n, double limit) {
    int partner = -1, over = 0;
    for (int j = from; j < n; ++j)
        if (row[j] > TwistStoredFloor && row[j] > limit) {
            partner = j;
            ++over;
        }
    return over == 1 ? partner : -1;
}
