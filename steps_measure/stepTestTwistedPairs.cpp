// The twisted-pair test step "testtwistedpairs": the pairs of its
// description (text or file), the editor with its check, the copy of every
// pair for the fixture calibration, the save and the imports, and the test
// that finds the pairs by their mutual capacitance after a shorts check.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "libraries/Libraries.h"
#include "measure/Measure.h"
#include "platform/ui/ui.h"
#include "script/Script.h"
#include "stepTestTwistedPairs.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_uut/StepsUut.h"

namespace {

// Turns a text of contact pairs into channel numbers and checks by measurement that those wires,
// and no others, are twisted together. ParseTwistedPairs serves both the editor's check and the
// run; it yields a flat list in which pair k sits at 2k and 2k+1. TwistTest takes that list,
// removes shorted points, measures capacitance between the remaining ones and compares the pairs
// it finds with the described ones. ConnectCapPair must precede MeasureCap for a pair, because it
// stores the fixture capacitance that MeasureCap subtracts. StopRequested is polled between
// measurements, so an operator's stop ends the test early with the faults counted so far.
constexpr char kTitle[] = "Проверка витых пар";
constexpr char kSyntax[] = "Ошибка синтаксиса";
constexpr char kTwoContacts[] = "В описании обязано быть 2 контакта ОК!";
constexpr char kNotOnMain[] = "Контакт %s не подключен к коммутатору %s";
constexpr char kTooMany[] = "Описано слишком много пар";
constexpr char kAskTitle[] = "Выберите файл описания витых пар";
constexpr char kPanelStatus[] = "трансляция описания витых пар...";
// Our own: a description of fewer than three contacts cannot be checked.
constexpr char kTooFewWarning[] =
    "Для проверки витых пар необходимо описать\nне менее трех контактов.\nОписанные пары проверены не будут.";
constexpr char kNotVerified[] =
    "%s: Витая пара %s - %s: не проверена (для проверки необходимо не менее трех контактов)\n";
// Used just when shorts are looked up in the described chains; the hardware search is given no
// threshold from here.
constexpr double kShortOhms = 80.0;

// The values are matched to the fields of DescrLiterals by position, so their order must follow
// that type.
const DescrLiterals kLit = {"проверка витых пар...",
                            kAskTitle,
                            "*.*",
                            "*.*",
                            "Использовать файл описания витых пар",
                            "Текущее содержимое текстового будет заменено.\n\nПродолжить?",
                            "*.txt",
                            "Открыть файл проверки витых пар",
                            // A saved file is not listed by the load dialog ("*.txt").
                            "*.excal_c",
                            "Сохранить файл описания витых пар"};
const DescrControls kCtrls = {TWPP_TEXTBOX, TWPP_USEFILE, TWPP_USEFILE_Q, TWPP_FILE, TWPP_FILE_BROWSE};


struct TwistedPairs : NamedCallbackBase<UiRegisterCallbacks_stepTestTwistedPairs> {
    using Record = TwistedPairsStepRecord;
    static constexpr const char* kTitle = ::kTitle;
    static constexpr const char* kKey = "testtwistedpairs";
    static constexpr const char* kPanelFile = "stepTestTwistedPairs.uir";
    static constexpr int kPanel = TWPP;
    using Type = StepType<TwistedPairs>;

    static void FirstLoad(StepPanels& panels) {
        if (panels.view > 0) InitViewTextBox(panels.view, TWPP_TEXTBOX);
    }
    // Creates the undo history once. A later call with another size changes nothing: a history
    // made with 2048 and 40 is not enlarged by the 8192 and 100 of ViewMode. Without an edit panel
    // there is no box to attach it to.
    static void GiveHistory(Record* r, int size, int steps) {
        if (r->d.undo || Type::panels.edit <= 0) return;
        r->d.undo = InitTextBox(Type::panels.edit, TWPP_TEXTBOX, size, steps);
        r->d.boxData = r->d.undo;
    }
    // In view-only mode the history is put off; ViewMode or Fill creates it when editing becomes
    // possible.
    static void Created(Record* r) {
        if (!Type::panels.viewOnly) GiveHistory(r, 2048, 40);
    }
    static void ViewMode(int viewOnly) {
        // The key is compared before Type::Of, since the current step may be of another type whose
        // record has no such fields.
        if (!viewOnly && CurrentStep && std::strcmp(CurrentStep->typeKey, kKey) == 0)
            GiveHistory(Type::Of(CurrentStep), 8192, 100);
    }
    static void Release(Record* r) {
        MemFree(r->d.text);
        r->d.text = nullptr;
        const int edit = Type::panels.edit;
        if (r->d.boxData && edit > 0) {
            // The step's history is hung on the text box while it is freed, then the box's pointer
            // is cleared so that the control does not keep an address of freed memory.
            SetCtrlAttribute(edit, TWPP_TEXTBOX, ATTR_CALLBACK_DATA, static_cast<void*>(r->d.boxData));
            FreeUndoHistory(r->d.undo);
            SetCtrlAttribute(edit, TWPP_TEXTBOX, ATTR_CALLBACK_DATA, nullptr);
        }
    }
    static void CopyInto(Record* r, const Record* src) {
        std::memcpy(r->head.comment, src->head.comment, sizeof r->head.comment);
        r->log_good = src->log_good;
        DescrCloneInto(r->d, src->d);
    }
    // Works from the controls and not from the record, so a caller may pass null for it.
    static void Layout(Record*, int p) {
        int useFile = 0, ask = 0;
        GetCtrlVal(p, TWPP_USEFILE, &useFile);
        GetCtrlVal(p, TWPP_USEFILE_Q, &ask);
        for (int c : {TWPP_USEFILE_Q, TWPP_FILE}) SetCtrlAttribute(p, c, ATTR_VISIBLE, useFile);
        // The browse button shows when a file is used and the name is not to be asked for at run
        // time. With both boxes ticked the file field stays visible but the button is hidden.
        SetCtrlAttribute(p, TWPP_FILE_BROWSE, ATTR_VISIBLE, useFile && !ask);
    }
    static void Fill(Record* r, int p) {
        if (!Type::panels.viewOnly) GiveHistory(r, 2048, 40);
        SetCtrlVal(p, TWPP_LOG_GOOD, r->log_good ? 1 : 0);
        // The text and boxes are filled first: Layout reads the two boxes back, and the selection
        // and first visible line below refer to the text now in the box.
        DescrShow(r->d, p, kCtrls);
        Layout(r, p);
        SetCtrlAttribute(p, TWPP_TEXTBOX, ATTR_TEXT_SELECTION_START, r->d.selStart);
        SetCtrlAttribute(p, TWPP_TEXTBOX, ATTR_TEXT_SELECTION_LENGTH, r->d.selLength);
        SetCtrlAttribute(p, TWPP_TEXTBOX, ATTR_FIRST_VISIBLE_LINE, r->d.firstLine);
        if (r->d.activeCtrl > 0) SetActiveCtrl(p, r->d.activeCtrl);
    }
    static int Read(Record* r, int p) {
        int changes = UpdateIntFromCtrl(p, TWPP_LOG_GOOD, &r->log_good);
        return changes + DescrReadPanel(r->d, p, kCtrls);
    }
    static void Describe(Record* r, DescribeOut& out) {
        DescribeHead(&r->head, kTitle, out);
        if (r->log_good) out.Printf("%s", "все пары в протокол\n");
        DescrDescribe(r->d, out);
    }
    static int Save(Record* r, XmlElemHandle params) {
        XmlSetAttrInt(params, "log_good", r->log_good);
        DescrSave(r->d, params);
        return 0;
    }
    static int Load(Record* r, XmlElemHandle params) {
        // Set first so that a file without the key gives 0.
        r->log_good = 0;
        XmlGetAttrInt(params, "log_good", &r->log_good);
        DescrLoad(r->d, params);
        return 0;
    }
    static int Run(Record* r);
};
using Type = TwistedPairs::Type;
auto& g_panels = Type::panels;

// Stores the distance in bytes from the start of the text and gives back -1, so a parser branch
// can report and return in one statement. In "A,B;\nX" an error at X has offset 5.
int ErrorAt(int* errorOffset, const char* text, const char* at) {
    if (errorOffset) *errorOffset = static_cast<int>(at - text);
    return -1;
}

// The distinct points of a pair list, in order of first appearance.
std::vector<int32_t> DistinctPoints(int count, const int32_t* pairs) {
    std::vector<int32_t> points;
    // The list is flat, two entries a pair. Pairs 5-9 and 9-12 give 5, 9, 12; a count of 0 does
    // not touch the pointer.
    for (int k = 0; k < 2 * count; ++k)
        if (std::find(points.begin(), points.end(), pairs[k]) == points.end()) points.push_back(pairs[k]);
    return points;
}

}  // namespace

// ---- the description -------------------------------------------------------------

int ParseTwistedPairs(const char* text, int interactive, int* pairCount, std::vector<int32_t>* pairs,
                      int* errorOffset, char* errorText) {
    // Outputs are reset first, so they are defined on whichever path returns. On an error
    // pairCount stays 0, although pairs may already hold entries parsed before it; a caller must
    // go by the return code. Null output pointers are accepted.
    LastMeterStatus = 0;
    if (errorOffset) *errorOffset = 0;
    if (pairCount) *pairCount = 0;
    if (pairs) pairs->clear();
    if (errorText) errorText[0] = '\0';
    // Messages need somewhere to go when the caller wants none. A caller's buffer must hold at
    // least 256 bytes, the size given to snprintf below.
    char scratch[256] = "";
    char* msg = errorText ? errorText : scratch;
    // Integer division: with 1000 for MaxPoints the limit is 550 pairs.
    const int limit = (MaxPoints + 100) / 2;
    int count = 0;
    const char* p = text ? text : "";
    while (*p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A semicolon in the first column makes the line a comment. With a space before it, as in
        // " ;A,B;", it is an empty entry and the pair after it is still read.
        if (c == ';' && (p == text || p[-1] == '\n')) {
            while (*p && *p != '\n') ++p;
            continue;
        }
        // The byte was made unsigned so that Cyrillic letters, negative in a signed char, do not
        // pass for control characters.
        if (c >= 1 && c <= 32) {
            ++p;
            continue;
        }
        if (c == ';') {  // an empty entry
            ++p;
            continue;
        }
        const char* entry = p;
        std::string word;
        const char* q = p;
        while (*q && static_cast<unsigned char>(*q) > 32 && *q != ';' && *q != ',' && *q != ':') word += *q++;
        // The first word decides between a message and a pair. Names are compared without regard
        // to case.
        if (CompareNamesNoCase(word.c_str(), "Сообщение") == 0) {
            while (*q == ' ' || *q == '\t') ++q;
            // Moves q past the message and leaves the expanded text in SharedTextBuffer. This is
            // done in a silent check too, so a syntax error in a message is found in the editor.
            if (ExpandMessageText(0, nullptr, &q, nullptr) < 0) {
                std::snprintf(msg, 256, "%s", kSyntax);
                return ErrorAt(errorOffset, text, q);
            }
            p = q;
            if (interactive) {
                // The expanded text is shown as it stands, never as a format.
                const std::string shown = UndoublePercent(SharedTextBuffer);
                // Any answer but the first leaves the parsing loop without an error: the pairs
                // read before the message are kept and 0 is returned.
                if (MsgBoxCustom(0, "QRX-6483", "Продолжить", "Прервать", nullptr, 1, 1, 2, "%s", shown.c_str()) != 1)
                    break;
            }
            continue;
        }
        q = p;
        while (*q && *q != ';' && *q != '\n' && *q != '\r') ++q;
        ContactRecord** list = nullptr;
        int refPos = 0;
        // The entry is passed with its own closing semicolon, because the scan above may have
        // stopped at a line end. A missing one in the text is reported further down.
        const int n = ResolveContactRef(0, (std::string(entry, q) + ";").c_str(), &list, &refPos, msg);
        std::vector<ContactRecord*> contacts;
        // The contacts are copied out and the list is freed here, before the error returns that
        // follow.
        if (n > 0 && list) contacts.assign(list, list + n);
        MemFree(list);
        // The resolver saw one character more than the entry holds, so its position is capped. For
        // "A,B" a position of 4 becomes 3, the end of the entry.
        if (n < 0) return ErrorAt(errorOffset, text, entry + std::min<int>(refPos, static_cast<int>(q - entry)));
        if (n == 0 || *q != ';') {
            std::snprintf(msg, 256, "%s", kSyntax);
            // With no contacts the entry's start is marked; with contacts but no semicolon, the
            // place where it was expected.
            return ErrorAt(errorOffset, text, n == 0 ? entry : q);
        }
        if (n != 2) {
            std::snprintf(msg, 256, "%s", kTwoContacts);
            return ErrorAt(errorOffset, text, entry);
        }
        // A contact without an instrument is rejected by the first test. Comparing with instr6483
        // alone would let it through when that pointer is null as well.
        for (ContactRecord* k : contacts)
            if (!k->instr[0] || k->instr[0] != instr6483) {
                std::snprintf(msg, 256, kNotOnMain, k->name, instr6483 ? instr6483->name : "");
                return ErrorAt(errorOffset, text, entry);
            }
        if (count >= limit) {
            std::snprintf(msg, 256, "%s", kTooMany);
            return ErrorAt(errorOffset, text, entry);
        }
        if (pairs) {
            pairs->push_back(contacts[0]->chan[0]);
            pairs->push_back(contacts[1]->chan[0]);
        }
        ++count;
        p = q + 1;
    }
    // Published on the successful way out alone, which also includes a message the operator
    // interrupted.
    if (pairCount) *pairCount = count;
    ShowStatus("%s", "");
    return 0;
}

// Parses what the panel shows, not what the record holds. With copy set it puts combinations of
// points on the clipboard, otherwise it warns about too few contacts; that warning does not make
// the check fail.
int CheckTwistedPairsText(StepRecord* record, int copy) {
    ShowStatus("%s", "");
    // Contact names are resolved to channels through the connections, so these must be translated
    // before the parser runs.
    if (EnsureInstrConnTranslated() == 0) return -1;
    const int p = g_panels.selected;
    if (p <= 0 || !record) return -1;
    char* text = DescrBoxText(p, TWPP_TEXTBOX);
    if (!text) {
        int useFile = 0;
        // No text from the box is acceptable only when the description comes from a file.
        GetCtrlVal(p, TWPP_USEFILE, &useFile);
        if (!useFile) return -1;
        text = DescrPanelFileText(p, kCtrls, kLit, record->comment);
        if (!text) return -1;
    }
    ShowStatus("%s", kPanelStatus);
    int count = 0, offset = 0;
    char err[256] = "";
    std::vector<int32_t> pairs;
    const int rc = ParseTwistedPairs(text, 0, &count, &pairs, &offset, err);
    // Freed before the result is looked at, so both outcomes release it. The error display needs
    // just the offset and the message.
    MemFree(text);
    if (rc < 0) {
        DescrShowError(p, TWPP_TEXTBOX, offset, err);
        return -1;
    }
    const std::vector<int32_t> points = DistinctPoints(count, pairs.data());
    if (copy && count > 0) {
        // The test measures points against each other and not only the described pairs, so the
        // calibration needs the other combinations too. Pairs 1-2 and 3-4 have four points and
        // give six lines.
        std::string lines;
        for (size_t i = 0; i < points.size(); ++i)
            for (size_t j = i + 1; j < points.size(); ++j)
                lines.append(PointName(points[i])).append(", ").append(PointName(points[j])).append(";\n");
        ClipboardPutText(lines.c_str());
        SetClipboardLocaleRu();
    }
    if (!copy && count > 0 && points.size() < 3) MsgBoxInfo("%s", kTooFewWarning);
    return 0;
}

// ---- the test ------------------------------------------------------------------------

namespace {

// The fixture capacitance of the pair ConnectCapPair connected last.
double g_pairFixtureCap = 0.0;

// group[0] is the point tested and the others are shorted to it, so at least two members are
// expected. From five members on the names go one to a line, and the last line break is removed.
// The pointer returned belongs to out and lasts until that string changes.
const char* ShortLine(const std::vector<int32_t>& group, std::string& out) {
    const size_t c = group.size();
    out = PointName(group[0]);
    if (c == 2) {
        out.append(" замкнута с ").append(PointName(group[1]));
    } else if (c == 3) {
        out.append(" замкнута с ").append(PointName(group[1])).append(" и ").append(PointName(group[2]));
    } else if (c == 4) {
        out.append(" замкнута с ").append(PointName(group[1])).append(", ").append(PointName(group[2]));
        out.append(" и ").append(PointName(group[3]));
    } else {
        out.append(" замкнута с:\n");
        for (size_t k = 1; k < c; ++k) out.append("    ").append(PointName(group[k])).append("\n");
        out.pop_back();
    }
    return out.c_str();
}

// One object serves one run. Its private steps share a convention: negative is a failure, 0 is
// done, and a positive value ends the work early without a failure.
class TwistTest {
public:
    TwistTest(int count, const int32_t* pairs, int32_t logGood) : n_(count), pairs_(pairs), logGood_(logGood) {}
    int32_t Run();

private:
    int32_t Shorts();
    int32_t Identify();
    int32_t SmallSet();
    int32_t Rows();
    int32_t Measure(int i, int j, double* v);
    void Report();
    int32_t End(int32_t status);

    int n_;
    // Borrowed, 2 * n_ channel numbers; the caller's list must outlive the run.
    const int32_t* pairs_;
    int32_t logGood_;
    std::vector<int32_t> points_;  // the distinct points; then the points to pair
    // Parallel to points_ and so resized with it. In Shorts it marks members of a reported group,
    // in Rows the points already taken as a partner.
    std::vector<uint8_t> done_;
    // Holds channel numbers, not indexes into points_, so that Report can compare them with pairs_
    // directly.
    std::vector<std::pair<int32_t, int32_t>> found_;
    int32_t faults_ = 0;
    bool hardware_ = false;
};

// Tests a point against the later ones that are not yet in a group, so two points are not tried
// twice. If 1 and 2 of points 1, 2, 3 are shorted, both are marked at the first step, 2 is
// skipped, and 3 has nothing left to be tried against.
int32_t TwistTest::Shorts() {
    ShowStatus("%s", "Проверка возможных замыканий");
    ShowStatus("%s", "");
    const int n = static_cast<int>(points_.size());
    std::vector<int32_t> candidates, found(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        if (done_[i]) continue;
        candidates.clear();
        for (int k = i + 1; k < n; ++k)
            if (!done_[k]) candidates.push_back(points_[k]);
        // No unmarked point lies further on, so later values of i would find no candidates either.
        if (candidates.empty()) break;
        int32_t k = 0;
        if (hardware_) {
            const int32_t s = FindPointShorts(points_[i], candidates.data(), static_cast<int32_t>(candidates.size()),
                                              found.data(), &k);
            if (s < 0) return s;
        } else if (RealChainCount > 0) {
            // Without hardware the described chains stand in for the measurement. When there are
            // none, k stays 0 and no short is reported.
            k = FindConnectedPoints(kShortOhms, points_[i], candidates.data(), static_cast<int32_t>(candidates.size()),
                                    found.data(), MeasPointToGroup);
            if (k < 0) return k;
        }
        // The operator's stop arrives as an event, so events are pumped before the flag is read.
        PumpEventsIfDue();
        if (StopRequested) return 1;
        if (k <= 0) continue;
        std::vector<int32_t> group{points_[i]};
        done_[i] = 1;
        for (int f = 0; f < k; ++f) {
            group.push_back(found[f]);
            for (int m = i + 1; m < n; ++m)
                if (points_[m] == found[f]) done_[m] = 1;
        }
        std::string line;
        LogMsg(LOG_ERROR, "%s", ShortLine(group, line));
        // A group is one fault, however many points it joins.
        ++faults_;
    }
    return 0;
}

// i and j are indexes into points_. Returns 0 for a usable value, 1 after a stop and a negative
// code on failure, so callers leave on anything but 0.
int32_t TwistTest::Measure(int i, int j, double* v) {
    const int32_t a = points_[i], b = points_[j];
    char status[160];
    std::snprintf(status, sizeof status, "Проверка витых пар(%s,%s)...", PointName(a), PointName(b));
    ShowStatus("%s", status);
    int32_t s = ConnectCapPair(a, b);
    if (s >= 0) s = MeasureCap(v, nullptr);
    if (s < 0) return s;
    return StopRequested ? 1 : 0;
}

int32_t TwistTest::SmallSet() {
    const int m = static_cast<int>(points_.size());
    // Only the part above the diagonal is filled, at i * m + j: with four points, points 1 and 3
    // go to element 7. A reading that st.Add rejects stays 0.
    std::vector<double> value(static_cast<size_t>(m) * m, 0.0);
    TwistStats st;
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j) {
            double v = 0.0;
            if (const int32_t s = Measure(i, j, &v); s != 0) return s;
            if (st.Add(v)) value[static_cast<size_t>(i * m + j)] = v;
            if (SpyTrace) SpyTrace(32, "1)%s-%s=%s\n", PointName(points_[i]), PointName(points_[j]), FormatFarads(v));
        }
    std::vector<std::pair<int, int>> found;
    TwistSmallSetPairs(value.data(), m, st, found);
    // The helper answers in indexes; they are turned into channel numbers here.
    for (const auto& f : found) found_.emplace_back(points_[f.first], points_[f.second]);
    return 0;
}

// Works in two stages. The first looks for a row in which one reading stands out and takes the
// threshold from it; the second applies that threshold to the rows after it, skipping partners
// already taken.
int32_t TwistTest::Rows() {
    const int m = static_cast<int>(points_.size());
    std::vector<double> row(static_cast<size_t>(m), 0.0);
    double threshold = 0.0;
    int i = 0;
    bool paired = false;
    for (; i < m - 1 && !paired; ++i) {
        std::fill(row.begin(), row.end(), 0.0);
        TwistStats st;
        for (int j = i + 1; j < m; ++j) {
            double v = 0.0;
            if (const int32_t s = Measure(i, j, &v); s != 0) return s;
            if (st.Add(v)) row[static_cast<size_t>(j)] = v;
            if (SpyTrace) SpyTrace(32, "2)%s-%s=%s\n", PointName(points_[i]), PointName(points_[j]), FormatFarads(v));
        }
        // Even the highest reading of the row is too small, so the search is given up and the
        // branch for no pairs reports it.
        if (st.hi < TwistEmptyRow) break;
        PumpEventsIfDue();
        if (StopRequested) return 1;
        // Fewer than four readings are too few to judge what stands out. With five points the
        // first row alone can supply four.
        if (st.count < 4) continue;
        const double mid = st.Mid();
        // One high reading among low ones keeps the mean at or below the middle. A higher mean
        // shows that the row has no single outlier, so it cannot set the threshold.
        if (st.Mean() > mid) continue;
        const int partner = TwistOnlyAbove(row.data(), i + 1, m, mid);
        if (partner < 0) continue;
        found_.emplace_back(points_[i], points_[partner]);
        done_[partner] = 1;
        // Kept for the rest of the harness: later rows are shorter and could not supply a
        // threshold of their own down to the last one.
        threshold = mid;
        paired = true;
    }
    if (!paired) {
        LogMsg(LOG_ERROR, "%s",
               "Витых пара не найдено!\nВозможно, не калибрована емкость оснастки, или слишком мала длина "
               "проверяемых проводов.");
        ++faults_;
        // A code of its own, so that Run skips Report: one fault is logged here instead of one for
        // each described pair.
        return 2;
    }
    // i is the row after the one where the first pair was found.
    for (; i < m - 1; ++i) {
        std::fill(row.begin(), row.end(), 0.0);
        for (int j = i + 1; j < m; ++j) {
            // A taken partner is not measured again and stays 0 in the row, so two rows cannot
            // claim the same point.
            if (done_[j]) continue;
            double v = 0.0;
            if (const int32_t s = Measure(i, j, &v); s != 0) return s;
            if (v < TwistReadingLimit) row[static_cast<size_t>(j)] = v;
            if (SpyTrace) SpyTrace(32, "3)%s-%s=%s\n", PointName(points_[i]), PointName(points_[j]), FormatFarads(v));
        }
        const int partner = TwistOnlyAbove(row.data(), i + 1, m, threshold);
        if (partner >= 0) {
            found_.emplace_back(points_[i], points_[partner]);
            done_[partner] = 1;
        }
        PumpEventsIfDue();
        if (StopRequested) return 1;
    }
    return 0;
}

int32_t TwistTest::Identify() {
    std::fill(done_.begin(), done_.end(), 0);
    ShowStatus("%s", "Проверка витых пар...");
    // Without hardware the description supplies the findings, for those pairs that still have a
    // point left after the shorts check.
    if (!hardware_) {
        for (int k = 0; k < n_; ++k) {
            const int32_t a = pairs_[2 * k], b = pairs_[2 * k + 1];
            const bool among = std::find(points_.begin(), points_.end(), a) != points_.end() ||
                               std::find(points_.begin(), points_.end(), b) != points_.end();
            // A first point can head one finding only. With 1-2 and 1-3 described, just 1-2 is
            // entered, and Report then lists 1-3 as not found.
            const bool again = std::any_of(found_.begin(), found_.end(), [a](const auto& f) { return f.first == a; });
            if (among && !again) found_.emplace_back(a, b);
        }
        return 0;
    }
    d6483->meas.timeWindowOn = 0;
    if (MeasModeSettings* c = GetModeSettings(8)) {
        // The settings are written before SetupMeasMode so that the mode is set up with them. End
        // puts the range back to 0.
        c->delay = -1.0;
        c->range = MeterSetsItself() ? 0.0 : 1e-7;
    }
    int32_t s = SetMeterStatus(SetupMeasMode(8));
    if (s < 0) return s;
    double first = 0.0;
    // The first reading settles the meter; its value is not used.
    if ((s = MeasureCap(&first, nullptr)) < 0) return s;
    if (StopRequested) return 1;
    // The split lies at five because Rows needs four readings in one row, which four points cannot
    // give.
    return points_.size() < 5 ? SmallSet() : Rows();
}

// Matches described pairs with found ones in either order. Described 1-2 and 3-4 with 2-1 and 3-5
// found leaves 3-4 missing and 3-5 extra, which makes two faults.
void TwistTest::Report() {
    // A finding can satisfy one description only, so a pair described twice but found once is
    // reported as missing the second time.
    std::vector<uint8_t> used(found_.size(), 0);
    for (int k = 0; k < n_; ++k) {
        const int32_t a = pairs_[2 * k], b = pairs_[2 * k + 1];
        bool matched = false;
        for (size_t f = 0; f < found_.size() && !matched; ++f) {
            if (used[f]) continue;
            if ((found_[f].first == a && found_[f].second == b) || (found_[f].first == b && found_[f].second == a)) {
                used[f] = 1;
                matched = true;
            }
        }
        if (matched) {
            if (logGood_) LogMsg(LOG_TEXT, "Витая пара %s - %s: исправна\n", PointName(a), PointName(b));
        } else {
            LogMsg(LOG_ERROR, "Не найдена витая пара %s - %s\n", PointName(a), PointName(b));
            ++faults_;
        }
    }
    for (size_t f = 0; f < found_.size(); ++f)
        if (!used[f]) {
            LogMsg(LOG_ERROR, "Найдена лишняя витая пара %s - %s\n", PointName(found_[f].first),
                   PointName(found_[f].second));
            ++faults_;
        }
}

// The common way out once the wait cursor is on: it restores the cursor and the range, reports a
// failure and releases the hardware. Returns the failure code, or else the faults so far, also
// after a stop.
int32_t TwistTest::End(int32_t status) {
    if (MeasModeSettings* c = GetModeSettings(8)) c->range = 0.0;
    SetWaitCursor(0);
    if (status < 0) {
        SetMeterStatus(status);
        char pending[EXEC_ERROR_TEXT_SIZE] = "";
        // The text is copied before the box opens and cleared after it, so the message shown does
        // not depend on the shared buffer.
        ExecErrorText.Get(pending, sizeof pending);
        MsgBoxError("%s", pending);
        StopRequested = 1;
        ExecErrorText.Clear();
    }
    if (hardware_) {
        const uint32_t vi = MainSession();
        // The source is switched off before the relays are released, so that they do not open
        // under voltage.
        if (d6483->meas.hvOn) {
            UnitSourceOff(vi);
            d6483->meas.hvOn = 0;
        }
        UnitStop(vi);
        ReleaseAllRelays(vi);
    }
    return status < 0 ? status : faults_;
}

int32_t TwistTest::Run() {
    // A pending stop ends the step at once; neither it nor the run's
    // hardware-error count is this step's to clear.
    if (StopRequested || !d6483) return 0;
    // Set before Shorts, since the later steps and End choose their way by it.
    hardware_ = !WithoutHardware;
    TwistCapReadings = 0;
    points_ = DistinctPoints(n_, pairs_);
    done_.assign(points_.size(), 0);
    SetWaitCursor(1);
    int32_t s = Shorts();
    // A stop, returned as 1, is passed on as 0 so that End does not treat it as a failure.
    if (s != 0) return End(s < 0 ? s : 0);
    PumpEventsIfDue();
    if (StopRequested) return End(0);
    // Shorted points leave the set whole, the first member included: their capacitance would say
    // nothing about twisting.
    std::vector<int32_t> rest;
    for (size_t k = 0; k < points_.size(); ++k)
        if (!done_[k]) rest.push_back(points_[k]);
    points_ = std::move(rest);
    // The flags are rebuilt because the indexes have moved with the shorter list.
    done_.assign(points_.size(), 0);
    if (points_.size() < 3) {
        // Nothing to compare the pairs with: each is unverified, so a fault.
        for (int k = 0; k < n_; ++k) {
            LogMsg(LOG_ERROR, kNotVerified, FaultWordNoun(), PointName(pairs_[2 * k]), PointName(pairs_[2 * k + 1]));
            ++faults_;
        }
        return End(0);
    }
    s = Identify();
    if (s < 0) return End(s);
    // Report is left out after a stop or when no pair was found, since the comparison would call
    // described pairs missing without a full measurement.
    if (s == 0) Report();
    return End(0);
}

}  // namespace

// Replaces the previous connection with a to b. The groups are staged first and applied together,
// then the contacts settle before the source is turned on. The first failing step ends the call
// with its code.
int32_t ConnectCapPair(int32_t a, int32_t b) {
    const uint32_t vi = MainSession();
    int32_t s = SetMeterStatus(UnitStageOffAll(vi));
    if (s < 0) return s;
    if ((s = SetMeterStatus(UnitStageGroups(vi, d6483->busMode ? d6483->busMode : 1, &a, 1, &b, 1))) < 0) return s;
    // Stored for MeasureCap, which is given no points and so cannot look it up.
    g_pairFixtureCap = LookupFixtureCap(a, b);
    if ((s = SetMeterStatus(UnitApply(vi))) < 0) return s;
    SettleAfterConnect();
    return SetMeterStatus(SourceOnAndWait());
}

// Counts calls of MeasureCap, including the settling one and failed ones; a test run starts it at
// 0.
int64_t TwistCapReadings = 0;

// Measures whatever is connected. Both outputs are optional and are written even on failure, so
// the return code must be checked before they are used.
int32_t MeasureCap(double* value, double* value2) {
    ++TwistCapReadings;
    double v = 0.0, v2 = 0.0;
    const int32_t s = MeterSetsItself() ? MeasureAutorangeViaWorker(8, &v, &v2) : MeasureViaWorker(8, &v, &v2);
    PumpEventsIfDue();
    if (s >= 0 && g_pairFixtureCap > 1e-15) {
        // The fixture's share is taken off and the result is kept from going negative: with 20 pF
        // of fixture, 120 pF becomes 100 and 15 becomes 0. The second value is not corrected.
        v -= g_pairFixtureCap;
        if (v < 0.0) v = 0.0;
    }
    if (value) *value = v;
    if (value2) *value2 = v2;
    return s;
}

int32_t TestTwistedPairs(int count, const int32_t* pairs, int32_t logGood) {
    return TwistTest(count, pairs, logGood).Run();
}

// ---- the step's run --------------------------------------------------------------------

int TwistedPairs::Run(Record* r) {
    // Nothing to run counts as no faults; later failures return -1.
    if (!r) return 0;
    if (RequireMainSession() < 0) return -1;
    if (RunHistNextStep() != 0) return 0;
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT, "%s", "Проверка витых пар.\n");
    int32_t result = 0;
    if ((r->d.text && r->d.text[0]) || r->d.useFile) {
        // The pairs name UUT contacts: the connections come first.
        if (EnsureInstrConnTranslated() == 0) {
            StopRequested = 1;
            return -1;
        }
        ShowStatus("%s", kLit.runStatus);
        // The file is read at run time, so its present content is tested and not an earlier copy.
        if (r->d.useFile && DescrReadFile(r->d, kLit, r->head.comment) <= 0) return -1;
        if (!r->d.text) return -1;
        int count = 0, offset = 0;
        char err[256] = "";
        std::vector<int32_t> pairs;
        // Interactive here, so messages in the description are shown to the operator as they are
        // reached.
        if (ParseTwistedPairs(r->d.text, 1, &count, &pairs, &offset, err) < 0) {
            StopRequested = 1;
            ShowStatusError("%s", err);
            // The editor is opened for the faulty text: view-only mode is lifted when the run is
            // in operator mode, then the step's panel is shown and scrolled. The panel comes
            // before the scroll, which needs it selected.
            if (OperatorMode && IsRunning && !RunOperatorModeSaved) g_panels.SetViewMode(0);
            ShowCurrentStepPanel();
            if (g_panels.selected > 0) ScrollTextToOffset(g_panels.selected, TWPP_TEXTBOX, offset);
            return -1;
        }
        if (count > 0) result = TestTwistedPairs(count, pairs.data(), r->log_good);
        else result = NothingToMeasure("Не описано ни одной витой пары");
    } else {
        result = NothingToMeasure("Не описано ни одной витой пары");
    }
    // Added to the running count, and a negative code is kept out of it.
    if (result > 0) CheckErrorCount += result;
    if (result >= 0 && StopRequested) LogMeasStopped(nullptr);
    if (result >= 0) LogMeasSummary("проверки витых пар", result);
    return result;
}

static intptr_t testtwistedpairs_Query(int index) { return Type::Query(index); }
static const StepTypeRegistrar registered({.query = testtwistedpairs_Query, .menuGroup = STEP_MENU_PROGRAMS,
                                           .menuPlace = 40, .hwOptionIndex = 8, .traits = STEP_TRAIT_HARNESS | STEP_TRAIT_CHECK});

// ---- the editor's callbacks --------------------------------------------------------------

namespace {

// The cast relies on the record beginning with its StepRecord head. The check it is passed to
// accepts null.
StepRecord* BoundStep() { return reinterpret_cast<StepRecord*>(Type::Bound()); }

// The table of point pairs imported into the text box, one line a pair.
void ImportPairs(int panel, int fromClipboard) {
    int length = 0;
    GetCtrlAttribute(panel, TWPP_TEXTBOX, ATTR_STRING_TEXT_LENGTH, &length);
    // The box is cleared with the import's lines, as one change.
    const bool clear = length > 1 && MsgBoxYesNo("%s", "Очистить текущее содержимое окна программы?");
    ImportedSheet* sheet = nullptr;
    ImportedPairList* list = ImportPairsOfSheet(0, fromClipboard, &sheet);
    // The box is still untouched here, so a cancelled or failed import loses no text even after
    // the operator agreed to clear it.
    if (!list) return;
    auto pointText = [&](int index) { return ImportedPointText(*list, index); };
    std::vector<std::pair<std::string, std::string>> lines;
    size_t width = 0;
    for (int i = 0; i < list->pairCount; ++i) {
        // A row lacking one of its points makes no pair and is dropped.
        if (list->pairs[i].p1 < 0 || list->pairs[i].p2 < 0) continue;
        lines.emplace_back(pointText(list->pairs[i].p1), pointText(list->pairs[i].p2));
        width = std::max(width, lines.back().first.size());
    }
    if (clear) ResetTextBox(panel, TWPP_TEXTBOX, "");
    for (const auto& [first, second] : lines) {
        std::string line = first + ",";
        // Pads the first name so that the second ones line up. With a longest name of 5, "A1," is
        // filled to 7 characters, which leaves one space after the longest.
        line.resize(std::max(line.size(), width + 2), ' ');
        line.append(second).append(";");
        InsertTextBoxLine(panel, TWPP_TEXTBOX, -1, line.c_str());
    }
    // Called once after the lines are in, so that the import is recorded as a single change.
    RecordToolTextChange(panel, TWPP_TEXTBOX);
    FreeImportedPairs(list);
    FreeImportedSheet(sheet);
}

}  // namespace

int twpp_UseFile(int panel, int, int event, void*, int, int) {
    // Reacts for the selected panel alone; Layout takes no record, hence the null.
    if (event == EVENT_COMMIT && panel == g_panels.selected && panel > 0) TwistedPairs::Layout(nullptr, panel);
    return 0;
}
int twpp_Browse(int panel, int, int event, void*, int, int) { return DescrBrowseOnCommit(panel, event, kCtrls, kLit); }
int twpp_Save(int panel, int, int event, void*, int, int) { return DescrSaveOnCommit(panel, event, kCtrls, kLit); }

int twpp_Translate(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    StopRequested = 0;
    const int32_t savedWithout = WithoutHardware;
    // The check runs as if without hardware and with the log silenced. There is no return before
    // both are put back, and one added in between would leave them switched.
    WithoutHardware = 1;
    LogSuppressed = 1;
    if (CheckTwistedPairsText(BoundStep(), 0) == 0) ShowStatus("%s", "OK");
    LogSuppressed = 0;
    WithoutHardware = savedWithout;
    return 0;
}

int twpp_CopyPairs(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    ShowStatus("%s", "");
    if (EnsureInstrConnTranslated() == 0) return 0;
    // The flag of 1 asks for the combinations on the clipboard; OK appears when the text parsed
    // without an error.
    if (CheckTwistedPairsText(BoundStep(), 1) == 0) ShowStatus("%s", "OK");
    return 0;
}

int twpp_Import(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int item = 0;
    GetCtrlVal(panel, control, &item);
    // Put back to 0 so that the same entry can be chosen again.
    SetCtrlVal(panel, control, 0);
    // Entry 1 opens a description file, 2 imports a table from a file and 3 takes it from the
    // clipboard.
    if (item == 1) DescrOpen(panel, kCtrls, kLit);
    else if (item == 2 || item == 3) ImportPairs(panel, item == 3);
    return 0;
}
