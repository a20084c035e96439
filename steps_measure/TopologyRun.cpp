// The chain-topology test: every described chain proved continuous and cut
// into its connected fragments, the fragments and elements searched for
// shorts between them, the measured wiring turned into the real chains and
// written to three files, and the faults explained.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "platform/sys/files.h"
#include "steps/StepCommon.h"
#include "steps_measure/MeasStep.h"
#include "steps_measure/TopologyTest.h"

namespace {


// Everything a previous check left in the shared working tables.
void ResetWorkingState() {
    ResetChainRStats();
    FoundCount = 0;
    CandidateCount = 0;
    // The fragment count and the use of their contact pool go back to zero together, as the
    // fragments' contact lists are refilled from the pool's start.
    XChainCount = 0;
    XChainContactPoolUsed = 0;
    ClearForeignShortSets();
    ClearElementWiring();
    for (int32_t j = 0; JackTable && j < JackCount; ++j) {
        // Clears the 1000000 mark that HintSwappedJacks leaves on connectors it has dealt with;
        // otherwise they would be passed over in the next test.
        JackTable[j].crossPartner = -1;
        JackTable[j].crossCount = 0;
    }
    // The report marks of an element from the previous pass would keep it
    // out of this pass's report.
    for (int32_t e = 0; d6483->elements && e < d6483->elementCount; ++e)
        d6483->elements[e].checkStatus &= ~(0x8000u | CHAIN_FLAG_BAD_KZ | 0x1000000u | 0x2000000u);
}

// The way out for a failure once RunTopologyTest has begun measuring or setting up: the same sleep
// policy, settings and contact cleanup as at its normal end, but with AbortMeasurement's answer in
// place of a fault count.
int32_t ErrorExit() {
    SetSleepPolicy(2);
    RestoreMeasSettings();
    DisconnectAllPoints(0);
    return AbortMeasurement();
}

// ---- the three result files ---------------------------------------------------

// One chain line by the wrapping rule: entries "%s,", a line cut after the
// last "," or "=" once it has passed 76 characters, the cut entry again on
// a new line after four blanks, the last "," made ";".
class WrappedLine {
public:
    explicit WrappedLine(std::string head) : text_(std::move(head)) {}
    void Add(const char* entry) {
        // The length before the entry is kept so that the entry can be taken back if the line
        // grows too long.
        const size_t before = text_.size();
        text_ += entry;
        text_ += ",";
        const size_t nl = text_.rfind('\n');
        const size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
        // The comma counts in the length. A line of 74 characters with an entry of 5 becomes 80,
        // so it is cut back to 74 and the entry starts the next line. An entry that already begins
        // its line stays there however long it is, since a cut would leave an empty line behind.
        if (text_.size() - lineStart > 76 && before > lineStart) {
            text_.resize(before);
            text_ += "\n    ";
            text_ += entry;
            text_ += ",";
        }
    }
    // Adds text with no comma and no length check, for the head, the marks and breaks the caller
    // places itself.
    void Raw(const char* s) { text_ += s; }
    std::string End() {
        // Only a comma at the very end is replaced, so a chain without points ends after its " = "
        // with no semicolon.
        if (!text_.empty() && text_.back() == ',') text_.back() = ';';
        return text_ + "\n";
    }

private:
    std::string text_;
};

// Builds two lines that start with ";", for the program path and the start time, then the title.
// The title brings its own ";" and line break, so a blank line follows it.
std::string FileHead(const char* title) {
    char shortened[300] = "";
    ShortenPathText(shortened, Program.path, 60);
    const char* date = ReportTemplateParams[TP_START_DATE].value;
    const char* time = ReportTemplateParams[TP_START_TIME].value;
    std::string s = ";";
    s += shortened;
    s += "\n;";
    // The value may be null, and adding a null pointer to a std::string is undefined, so an empty
    // text stands in.
    s += date ? date : "";
    s += " ";
    s += time ? time : "";
    s += "\n";
    s += title;
    s += "\n";
    return s;
}

// Turns the two low status bits into the word for the files: 0x0001 alone is a break, 0x0002 alone
// a short, both together a mix-up. Null means neither bit is set, and the callers then write no
// mark.
const char* StatusMark(uint32_t status) {
    const bool broken = status & 0x0001, joined = status & 0x0002;
    if (broken && joined) return "ПЕРЕПУТ";
    if (broken) return "ОБРЫВ";
    if (joined) return "ЗАМЫКАНИЕ";
    return nullptr;
}

// Writes the file in the result folder; a file that cannot be written is
// named in the protocol (an older one may lie there).
void WriteResultFile(const char* name, const std::string& text) {
    char path[600];
    std::snprintf(path, sizeof path, "%s/%s", UserDocsDir(), name);
    // A failure is only logged: the test's result does not change and the remaining files are
    // still attempted.
    if (SysReplaceFile(path, text.data(), text.size(), 1) != 0) {
        RunTrace(" file create error!");
        LogMsg(LOG_WARNING, "\nНе удалось записать файл результатов %s !\n", path);
    }
}

// Lists the chains that BuildRealChains left in chains2. The number is the position plus one, as
// in DiffChainsText, so "#3" names the same real chain in both files.
std::string RealChainsText() {
    std::string s = FileHead(";        Реальная топология цепей\n");
    for (int32_t i = 0; i < RealChainCount; ++i) {
        const ChainRecord& c = d6483->chains2[i];
        char head[64];
        std::snprintf(head, sizeof head, "#%d", i + 1);
        WrappedLine line(head);
        if (const char* mark = StatusMark(c.checkStatus)) {
            line.Raw(" \"");
            line.Raw(mark);
            line.Raw("\"");
        }
        line.Raw(" = ");
        for (int32_t k = 0; k < c.contactCount && c.contacts; ++k) line.Add(PointName(c.contacts[k]));
        s += line.End();
    }
    // D and DI share the counter nd, so a diode, a kind 4 element and another diode become D1, DI2
    // and D3. StoreSimElements numbers the stored elements the same way.
    int nr = 0, nc = 0, nd = 0;
    for (int32_t e = 0; e < SimElementCount && SimElements; ++e) {
        const ElementRecord& el = SimElements[e];
        char name[48];
        switch (el.kind) {
            case 1: std::snprintf(name, sizeof name, "R%d", ++nr); break;
            case 2: std::snprintf(name, sizeof name, "C%d", ++nc); break;
            case 3: std::snprintf(name, sizeof name, "D%d", ++nd); break;
            case 4: std::snprintf(name, sizeof name, "DI%d", ++nd); break;
            // This continue belongs to the for loop, so an element of another kind gets no line at
            // all.
            default: continue;
        }
        // Every real element carries its value: read back without one it
        // would stand for a short. A diode read both ways keeps both.
        char line[256];
        // The offset at grows with each part. A resistor of 120 gives "R1 (1.200e+02) = " and its
        // two points; a diode with a second reading gets " / " and that value before the bracket
        // closes.
        int at = std::snprintf(line, sizeof line, "%s (%.3e", name, el.measured);
        if ((el.kind == 3 || el.kind == 4) && el.measured2 != 0.0)
            at += std::snprintf(line + at, sizeof line - at, " / %.3e", el.measured2);
        std::snprintf(line + at, sizeof line - at, ") = %s,%s;\n", PointName(el.contact1), PointName(el.contact2));
        s += line;
    }
    return s;
}

// Lists the chains as described, under their own numbers rather than their positions, and then the
// elements. It reads no measured data.
std::string TestChainsText(const TopologyStepRecord* step) {
    std::string s = FileHead(";        Проверяемые цепи\n");
    for (int32_t i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        char head[64];
        std::snprintf(head, sizeof head, "#%d = ", c.number);
        WrappedLine line(head);
        for (int32_t k = 0; k < c.contactCount && c.contacts; ++k) line.Add(PointName(c.contacts[k]));
        s += line.End();
    }
    // Indexed by element kind. Kinds 0 and 6 have no prefix, and the loop below leaves such
    // elements out.
    static const char* const kPrefix[] = {nullptr, "R", "C", "D", "DI", "LED", nullptr, "DR"};
    for (int32_t e = 0; e < d6483->elementCount && d6483->elements; ++e) {
        const ElementRecord& el = d6483->elements[e];
        if (el.kind < 1 || el.kind > 7 || !kPrefix[el.kind]) continue;
        char line[400];
        // The number may carry ELEMENT_CODE_BIT, which is masked off so that the plain number is
        // printed.
        int at = std::snprintf(line, sizeof line, "%s%d", kPrefix[el.kind], el.number & ~ELEMENT_CODE_BIT);
        // The norm's text is added only when the step checks element values.
        if (step && step->chk_elem) at += std::snprintf(line + at, sizeof line - at, " (%s)", el.norm.source);
        std::snprintf(line + at, sizeof line - at, " = %s,%s;\n", PointName(el.contact1), PointName(el.contact2));
        s += line;
    }
    return s;
}

// The first described chain like a long real one, -1 when none.
int32_t SimilarChain(const ChainRecord& real) {
    const int32_t n = real.contactCount;
    // A chain of 15 points or fewer gets no similar chain, so DiffChainsText writes out its points
    // in full.
    if (n <= 15) return -1;
    for (int32_t i = 0; i < d6483->chainCount; ++i) {
        const ChainRecord& c = d6483->chains[i];
        const int32_t cc = c.contactCount;
        // The lengths must be comparable, in integer arithmetic. A real chain of 20 points is
        // compared with described chains of 14 to 31 points: 3 * 14 / 2 is 21 and 2 * 31 / 3 is
        // 20, while 13 gives 19 and 32 gives 21.
        if (!(2 * cc / 3 <= n && n <= 3 * cc / 2)) continue;
        int32_t shared = 0;
        bool gaveUp = false;
        for (int32_t k = 0; k < n; ++k) {
            // Halfway through, a candidate with too little in common is dropped to save the rest
            // of the comparisons. For n = 20 and cc = 24 that happens at k = 10 with fewer than 6
            // shared points; to be accepted the chain needs more than 12 in the end.
            if (k == n / 2 && shared < cc / 4) {
                gaveUp = true;
                break;
            }
            for (int32_t q = 0; q < cc; ++q)
                if (c.contacts[q] == real.contacts[k]) {
                    ++shared;
                    break;
                }
        }
        if (!gaveUp && shared > cc / 2) return i;
    }
    return -1;
}

// Reads the list without a null check, so a chain without a list must have contactCount 0.
// BuildRealChains sets it so when the memory for a list could not be had.
bool ChainHolds(const ChainRecord& c, int32_t p) {
    for (int32_t q = 0; q < c.contactCount; ++q)
        if (c.contacts[q] == p) return true;
    return false;
}

// Writes the real chains named in CandidateList, so ListDifferentChains must have filled it first.
// Ahead of each chain come ";" lines that name the described chains and elements its points belong
// to.
std::string DiffChainsText() {
    std::string s = FileHead(";        Ошибочные цепи\n");
    for (int32_t d = 0; d < CandidateCount; ++d) {
        const int32_t i = CandidateList[d];
        const ChainRecord& real = d6483->chains2[i];
        const int32_t similar = SimilarChain(real);
        // What has been named already for this real chain, so that a described chain sharing ten
        // points with it is still named once.
        std::vector<int32_t> chains, elements;
        for (int32_t k = 0; k < real.contactCount; ++k) {
            const int32_t p = real.contacts[k];
            for (int32_t c = 0; c < d6483->chainCount; ++c)
                if (ChainHolds(d6483->chains[c], p) && std::find(chains.begin(), chains.end(), c) == chains.end()) {
                    chains.push_back(c);
                    s += ";#" + std::to_string(d6483->chains[c].number) + "\n";
                }
            for (int32_t e = 0; e < d6483->elementCount; ++e) {
                const ElementRecord& el = d6483->elements[e];
                if ((el.contact1 == p || el.contact2 == p) &&
                    std::find(elements.begin(), elements.end(), e) == elements.end()) {
                    elements.push_back(e);
                    s += std::string(";") + ChainName(ElementCode(&el)) + "\n";
                }
            }
        }
        char head[64];
        std::snprintf(head, sizeof head, "#%d", i + 1);
        WrappedLine line(head);
        const char* mark = StatusMark(real.checkStatus);
        const char* simName = similar >= 0 ? ChainName(similar) : "";
        if (!mark) {
            // A chain with neither status bit set gets a mark only if a similar described chain is
            // known, and is then shown as a fragment of it.
            if (similar >= 0) line.Raw((std::string(" \"") + simName + "(фрагмент)\"").c_str());
        } else {
            std::string q = " \"";
            if (similar >= 0) q += std::string(simName) + "(фрагмент) ";
            const bool both = (real.checkStatus & 3) == 3;
            // With a similar chain the text already says that this is a fragment, so a chain both
            // broken and joined is marked as a short here instead of a mix-up.
            q += both && similar >= 0 ? "ЗАМЫКАНИЕ" : mark;
            q += "\"";
            line.Raw(q.c_str());
        }
        line.Raw(" = ");
        if (similar < 0) {
            for (int32_t k = 0; k < real.contactCount; ++k) line.Add(PointName(real.contacts[k]));
        } else {
            const ChainRecord& sc = d6483->chains[similar];
            int shown = 0;
            // Two shared points are enough to recognise the similar chain. A real chain of 20
            // points, 18 of them shared, shows two of the 18 and then the two foreign ones on the
            // next line.
            for (int32_t k = 0; k < real.contactCount && shown < 2; ++k)
                if (ChainHolds(sc, real.contacts[k])) {
                    line.Raw(PointName(real.contacts[k]));
                    line.Raw(",");
                    ++shown;
                }
            // The points foreign to the similar chain on a line of their own;
            // without any the line ends after the shared ones.
            bool foreign = false;
            for (int32_t k = 0; k < real.contactCount; ++k)
                if (!ChainHolds(sc, real.contacts[k])) {
                    if (!foreign) line.Raw("\n    ");
                    foreign = true;
                    line.Add(PointName(real.contacts[k]));
                }
        }
        s += line.End();
    }
    return s;
}

// The real and the difference texts read chains2, SimElements and CandidateList, so Tested2Real
// has to run first.
void WriteResultFiles(const TopologyStepRecord* step) {
    WriteResultFile("LastRealChains.txt", RealChainsText());
    WriteResultFile("LastTestChains.txt", TestChainsText(step));
    WriteResultFile("DiffRealChains.txt", DiffChainsText());
}

}  // namespace

// ---- real chains -------------------------------------------------------------------

namespace {

// The members of the shorts marked joined, on their fragments, their
// described chains and their elements, as the report reads them.
void MarkShortMembers() {
    for (int32_t z = 0; z < ZChainCount; ++z) {
        const ZChainRecord& zc = ZChains[z];
        for (int32_t m = 0; m < zc.count; ++m) {
            // A member of a short stands for a fragment or an element; the two lookups answer
            // negative when it is not one of theirs.
            const int32_t x = MemberFragment(zc.items[m]);
            if (x >= 0) {
                XChains[x].checkStatus |= 0x0002;
                // The fragment's index is the position of the described chain it was cut from,
                // checked against the chain list before use.
                const int32_t k = XChains[x].index;
                if (k >= 0 && k < d6483->chainCount) d6483->chains[k].checkStatus |= 0x0002;
            }
            const int32_t e = MemberElement(zc.items[m]);
            if (e >= 0 && d6483->elements) d6483->elements[e].checkStatus |= 0x0002;
        }
    }
}

// The sets of wired fragments and pins in the real chains' order: the sets
// the shorts touch first, in the order of their members, then the rest in
// fragment order.
std::vector<WiredSet> OrderedWiredSets() {
    std::vector<WiredSet> sets = WiredSets();
    // INT32_MAX stands for a fragment not yet ranked, so the first mention of a fragment fixes its
    // rank and later ones change nothing.
    std::vector<int32_t> rank(static_cast<size_t>(XChainCount), INT32_MAX);
    int32_t next = 0;
    for (int32_t z = 0; z < ZChainCount; ++z)
        for (int32_t m = 0; m < ZChains[z].count; ++m) {
            const GroupEquivRecord* g = MemberFragment(ZChains[z].items[m]) >= 0 ? MemberPoint(ZChains[z].items[m]) : nullptr;
            for (int32_t k = 0; g && k < g->chainCount; ++k)
                if (g->chains[k] >= 0 && g->chains[k] < XChainCount && rank[g->chains[k]] == INT32_MAX)
                    rank[g->chains[k]] = next++;
        }
    // The untouched fragments follow in their own order. With five fragments and one short that
    // reaches 3 and then 1, the ranks are 3, 1, 0, 2, 4 from first to last.
    for (int32_t x = 0; x < XChainCount; ++x)
        if (rank[x] == INT32_MAX) rank[x] = next++;
    // A set takes the smallest rank among its fragments. A set of pins alone keeps INT32_MAX and
    // so comes last, and the stable sort leaves such sets in the order WiredSets gave.
    auto setRank = [&](const WiredSet& w) {
        int32_t r = INT32_MAX;
        for (int32_t x : w.fragments) r = std::min(r, rank[x]);
        return r;
    };
    for (WiredSet& w : sets)
        std::sort(w.fragments.begin(), w.fragments.end(), [&](int32_t a, int32_t b) { return rank[a] < rank[b]; });
    std::stable_sort(sets.begin(), sets.end(), [&](const WiredSet& a, const WiredSet& b) { return setRank(a) < setRank(b); });
    return sets;
}

// One real chain per set of wired fragments and pins (an element lies
// between two real chains, never in one); their count.
int32_t BuildRealChains() {
    // A list is allocated with room for the larger of the two point counts and cut to size by
    // shrink once its chain is complete.
    const int32_t room = MaxPoints > ContactCount ? MaxPoints : ContactCount;
    int32_t n = 0;
    auto newChain = [&]() -> ChainRecord* {
        if (n >= room) return nullptr;
        ChainRecord* r = &d6483->chains2[n];
        // The old record is overwritten without freeing its contact list, which is why Tested2Real
        // calls FreeRealChains beforehand.
        std::memset(r, 0, sizeof *r);
        r->number = n + 1;
        r->contacts = static_cast<int32_t*>(MemAlloc(MEM_HERE, sizeof(int32_t) * static_cast<size_t>(room)));
        ++n;
        return r;
    };
    auto append = [&](ChainRecord* r, int32_t p) {
        // A missing or full list drops the point silently, so a failed allocation cannot lead to a
        // write through a null pointer.
        if (r->contacts && r->contactCount < room) r->contacts[r->contactCount++] = p;
    };
    auto shrink = [&](ChainRecord* r) {
        if (!r->contacts) {
            r->contactCount = 0;  // a chain without its list holds nothing
            return;
        }
        if (r->contactCount > 0) {
            auto* s = static_cast<int32_t*>(MemRealloc(MEM_HERE, r->contacts, sizeof(int32_t) * r->contactCount));
            // If the smaller block is refused, the chain keeps the larger one it has.
            if (s) r->contacts = s;
        }
    };
    for (const WiredSet& w : OrderedWiredSets()) {
        if (w.fragments.empty() && w.pins.size() < 2) continue;  // a pin wired to nothing
        ChainRecord* r = newChain();
        if (!r) break;
        std::vector<int32_t> chains;
        uint32_t status = 0;
        for (int32_t x : w.fragments) {
            const ChainRecord& f = XChains[x];
            for (int32_t k = 0; k < f.contactCount; ++k) append(r, f.contacts[k]);
            // Collects the status of the fragments, so a break found on one of them marks the
            // whole real chain.
            status |= f.checkStatus;
            if (std::find(chains.begin(), chains.end(), f.index) == chains.end()) chains.push_back(f.index);
        }
        for (int32_t p : w.pins) append(r, p);
        // Joined is what the wiring joins: two chains, or a chain and a pin.
        status &= ~0x0002u;
        // Fragments of described chains 4 and 7 in one set count as joined, and so does a fragment
        // with a pin. Two fragments of chain 4 alone do not.
        if (chains.size() > 1 || !w.pins.empty()) status |= 0x0002;
        r->checkStatus = status;
        shrink(r);
    }
    return n;
}

// The resistance above which a point's nearest partner is an element
// rather than wiring: the typical wiring's mean, at least 2 ohms.
double ElementThreshold() {
    // Sorts the points' least resistances into below 6 and from 6 to below 30; larger ones are
    // ignored as not being wiring. PointLeastR must exist, which FindRealElements checks before
    // the call.
    double low = 0.0, middle = 0.0;
    int nLow = 0, nMiddle = 0;
    for (int32_t p = 0; p < ContactCount; ++p) {
        const double v = PointLeastR[p];
        if (v < 6.0) {
            low += v;
            ++nLow;
        } else if (v < 30.0) {
            middle += v;
            ++nMiddle;
        }
    }
    // When the middle band holds more points than the low one, both are averaged together. Three
    // points at 1 and five at 10 give 53 / 8, or 6.625.
    if (nLow < nMiddle) {
        low += middle;
        nLow += nMiddle;
    }
    // Fewer than two usable points say nothing typical, so 10.0 is used. A mean of 1.2 is raised
    // to 2.0 on the next line.
    const double threshold = nLow < 2 ? 10.0 : low / nLow;
    return threshold < 2.0 ? 2.0 : threshold;
}

// The described elements with a value measured in this pass: the real
// harness holds them, and the dry-run model built from the file answers
// with what they read.
std::vector<ElementRecord> MeasuredDescribedElements() {
    std::vector<ElementRecord> found;
    // The measured fields belong to this pass only if the step checks element values; otherwise
    // they are not used below.
    const bool checked = CurTopologyStep && CurTopologyStep->chk_elem;
    for (int32_t e = 0; d6483->elements && e < d6483->elementCount; ++e) {
        const ElementRecord& d = d6483->elements[e];
        if (d.kind < 1 || d.kind > 4) continue;
        const bool hasNorm = d.norm.boundCodes[0] != 0 || d.norm.boundCodes[1] != 0;
        const bool diodeNorm = d.norm.boundCodes[2] != 0 || d.norm.boundCodes[3] != 0;
        double value = 0.0, value2 = 0.0;
        // The same choice of elements as in the passes of CheckElementValues: the first pair of
        // bounds for kinds 1 and 2, either pair for kinds 3 and 4.
        if (checked && (hasNorm || ((d.kind == 3 || d.kind == 4) && diodeNorm))) {
            value = d.measured;
            // A resistor not measured by itself can still take the value known across its ends, if
            // that is below 1e11. Other elements without a reading are left out.
            value2 = d.measured2;
        } else if (d.kind == 1 && ElementAcrossR(e) < 1e11) {
            value = ElementAcrossR(e);
        } else {
            continue;
        }
        ElementRecord el{};
        el.kind = d.kind;
        el.contact1 = d.contact1;
        el.contact2 = d.contact2;
        el.measured = value;
        el.measured2 = value2;
        el.norm.nominal = value;
        // Lower and upper bound both become the measured value, and the second pair the second
        // reading, so the stored norm describes exactly what was read.
        el.norm.bounds[0] = el.norm.bounds[1] = value;
        el.norm.bounds[2] = el.norm.bounds[3] = value2;
        found.push_back(el);
    }
    return found;
}

// The elements found numbered by kind and kept for the dry-run model.
void StoreSimElements(const std::vector<ElementRecord>& found) {
    if (found.empty()) return;
    auto* els = static_cast<ElementRecord*>(MemCalloc(MEM_HERE, sizeof(ElementRecord) * found.size()));
    if (!els) return;
    int counts[5] = {0, 0, 0, 0, 0};
    static const char* const kLetters[] = {"", "R", "C", "D", "DI"};
    for (size_t i = 0; i < found.size(); ++i) {
        ElementRecord& el = els[i];
        // Copies the whole record first; index, number and name are then set on top of it, so the
        // order of these lines matters.
        el = found[i];
        el.index = static_cast<int32_t>(i);
        const int slot = el.kind == 4 ? 3 : el.kind;  // D and DI count together
        el.number = ++counts[slot];
        std::snprintf(el.name, sizeof el.name, "%s%d", kLetters[el.kind], el.number);
    }
    // SimElements takes over the block just filled. The pointer and the count are set together at
    // the end, so a failed allocation above leaves both unchanged.
    SimElements = els;
    SimElementCount = static_cast<int32_t>(found.size());
}

// Real elements between the n real chains: the described ones measured,
// then pairs of points that are each other's nearest partner at a
// resistance clearly above the typical wiring.
void FindRealElements(int32_t n) {
    // Without the two tables of least resistance and nearest partner nothing can be found, and no
    // element is stored, the described ones included.
    if (!PointLeastR || !PointNearest) return;
    const double threshold = ElementThreshold();
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t p = 0; p < ContactCount; ++p) {
        const double v = PointLeastR[p];
        const int32_t q = PointNearest[p];
        // The same least value at both ends marks the pair, and q > p takes it once and drops a
        // negative partner. With a threshold of 2, points 4 and 9 that both read 120 give the pair
        // (4, 9) when p is 4 and nothing when p is 9.
        if (v > threshold && v < 1000000.0 && q > p && q < ContactCount && PointLeastR[q] == v)
            pairs.emplace_back(p, q);
    }
    std::vector<ElementRecord> found = MeasuredDescribedElements();
    for (const auto& [p, q] : pairs) {
        bool described = false;
        for (const ElementRecord& el : found)
            described = described || (el.contact1 == p && el.contact2 == q) || (el.contact1 == q && el.contact2 == p);
        // A described element between the same two points wins, in either direction, so its kind
        // and both its readings are kept instead of a second entry as a resistor.
        if (described) continue;
        ElementRecord el{};
        el.kind = 1;
        el.contact1 = p;
        el.contact2 = q;
        // The dry-run answer reads the nominal; the file the measured.
        el.norm.nominal = PointLeastR[p];
        el.measured = el.norm.nominal;
        found.push_back(el);
    }
    // An element whose ends the wiring joins is part of that real chain.
    std::vector<int32_t> realOf(static_cast<size_t>(std::max(ContactCount, 0)), -1);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < d6483->chains2[i].contactCount; ++k) {
            const int32_t p = d6483->chains2[i].contacts[k];
            if (p >= 0 && p < ContactCount) realOf[static_cast<size_t>(p)] = i;
        }
    // Removes an element only if both ends lie in the same real chain. Two ends outside the chains
    // both map to -1, and the test a >= 0 keeps such an element.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const ElementRecord& el) {
                                   const int32_t a = el.contact1 >= 0 && el.contact1 < ContactCount ? realOf[el.contact1] : -1;
                                   const int32_t b = el.contact2 >= 0 && el.contact2 < ContactCount ? realOf[el.contact2] : -1;
                                   return a >= 0 && a == b;
                               }),
                found.end());
    StoreSimElements(found);
}

// The difference list: the real chains equal to no described one.
void ListDifferentChains(int32_t n) {
    // The count starts from zero even when there is no list to fill, so DiffChainsText then has
    // nothing to write.
    CandidateCount = 0;
    for (int32_t i = 0; i < n && CandidateList; ++i) {
        const ChainRecord& r = d6483->chains2[i];
        bool same = false;
        for (int32_t c = 0; c < d6483->chainCount && !same; ++c) {
            const ChainRecord& dc = d6483->chains[c];
            // The counts are compared first, so std::equal cannot run past the described list. The
            // points must match in order as well as in content, and two empty chains are equal
            // without their lists being touched.
            same = dc.contactCount == r.contactCount &&
                   (r.contactCount == 0 || std::equal(r.contacts, r.contacts + r.contactCount, dc.contacts));
        }
        if (!same) CandidateList[CandidateCount++] = i;
    }
}

}  // namespace

// Turns the outcome of the shorts search into the real chains, the stored elements and the
// difference list. The order is fixed: the elements are filtered by the real chains, and the
// difference list compares them, so BuildRealChains comes before both.
void Tested2Real() {
    RunTrace("Tested2Real()");
    // The previous result is released before the null check, so nothing of it survives even when
    // no new one can be built.
    FreeRealChains();
    if (!d6483 || !d6483->chains2) return;
    RunTrace("  %d ZChains", ZChainCount);
    MarkShortMembers();
    const int32_t n = BuildRealChains();
    RealChainCount = n;
    // The dry-run model answers from the pair bits of the real chains.
    for (int32_t i = 0; i < n; ++i) {
        const ChainRecord& r = d6483->chains2[i];
        // Every pair inside a chain is set, not just neighbours: a chain of 4 points sets 6 bits.
        for (int32_t a = 0; a < r.contactCount; ++a)
            for (int32_t b = a + 1; b < r.contactCount; ++b) SetPointPairBit(r.contacts[a], r.contacts[b], 1);
    }
    FindRealElements(n);
    ListDifferentChains(n);
    RunTrace("  diff %d chains", CandidateCount);
}

void LogResistanceMap(double RN) {
    // The heading waits for the first chain with at least two contacts, so a list without one
    // prints nothing.
    bool heading = false;
    for (int32_t i = 0; d6483 && i < d6483->chainCount; ++i) {
        ChainRecord& c = d6483->chains[i];
        if (c.contactCount < 2) continue;
        if (!heading) {
            LogMsg(LOG_DETAIL, "%s", "     Карта сопротивлений");
            heading = true;
        }
        LogChainSummary(&c, i, RN);
        PumpEventsIfDue();
    }
    if (heading) LogMsg(LOG_DETAIL, "%s", "\n");
}

// ---- the shorts phase -------------------------------------------------------------

int32_t checkXChainsKZ(int32_t kz_precision, double RNKZ) {
    RunTrace("Start checkXChainsKZ\n");
    CrossTestParams params{};
    params.measure = MeasPairShort;
    // A dry run gets its answers from the model; with hardware connected there is no simulating
    // function.
    params.simulate = WithoutHardware ? SimMeasGroupToGroup : nullptr;
    params.norm = RNKZ;
    params.preliminary = 0;
    // The precision option adds a repeated measurement to the search.
    params.flags = kz_precision ? (CROSS_SILENT | CROSS_REMEASURE) : CROSS_SILENT;
    params.title = "";
    if (EnsureCheckLists() < 0 ||
        BuildGE_ChainsExt(XChains, XChainCount, d6483->elements, d6483->elementCount, &GroupEquivPoints,
                          &GroupEquivCount) < 0) {
        RunTrace("BuildGE_ChainsExt Error!\n");
        return -1;
    }
    ResetCheckLists();
    // A negative answer of any search is an execution error of the step,
    // never a harness without shorts.
    bool failed = false;
    // Judges each search's answer. A negative answer, or a negative meter status behind a good
    // one, sets failed and stops the program; an answer not yet in the meter status is entered
    // there. The result tells whether the search may go on, so a stop by the operator gives false
    // without counting as a failure.
    auto check = [&](int32_t r) {
        if (r < 0 || LastMeterStatus.load() < 0) {
            if (LastMeterStatus.load() >= 0) SetMeterStatus(r);
            StopRequested = 1;
            failed = true;
        }
        return !failed && !StopRequested;
    };
    RunTrace("MassTestChainsCross\n");
    const int32_t mass = MassTestChainsCross(&params);
    RunTrace("  MassTestChainsCross return %d\n", mass);
    // A zero answer means there are no suspect points, and the two finer searches are left out.
    if (check(mass) && mass > 0) {
        const int32_t candidates = CheckPointCount;
        bool go = true;
        // With fewer than 25 suspect points the matrix search is skipped. They form a single
        // group, so 10 points become one group of 10 that goes straight to the final search.
        if (candidates < 25) {
            MemFree(ResultGroups);
            ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
            ResultGroupCount = 0;
            ResultPoolUsed = 0;
            if (ResultGroups && ResultPool) {
                std::memcpy(ResultPool, CheckPointList, sizeof(int32_t) * static_cast<size_t>(candidates));
                ResultGroups[0].count = candidates;
                // The group only points into ResultPool and does not own its items, so
                // ResultGroups can be freed without them.
                ResultGroups[0].items = ResultPool;
                ResultGroupCount = 1;
                ResultPoolUsed = candidates;
            } else {
                // Lack of memory is passed on as a failed search, so that it does not read as a
                // harness without shorts.
                go = check(-1);
            }
        } else {
            RunTrace("MatrixTestChainsCross\n");
            const int32_t mx = MatrixTestChainsCross(&params, 0);
            RunTrace("  MatrixTestChainsCross return %d\n", mx);
            go = check(mx);
        }
        if (go && ResultGroupCount > 0) {
            // The final search measures pairs as for continuity, where the searches above used the
            // short measurement.
            params.measure = MeasPairContinuity;
            RunTrace("FinMxChainsCross\n");
            const int32_t fin = FinMxChainsCross(&params);
            RunTrace("  FinMxChainsCross return %d\n", fin);
            check(fin);
        }
    }
    // Done on every path from the searches, before the outcome is judged, so a failed search does
    // not leave points connected.
    DisconnectAllPoints(1);
    if (failed) {
        const int32_t s = LastMeterStatus.load();
        return s < 0 ? s : -1;
    }
    // The answer is the number of shorts recorded, not the value a search returned.
    return ZChainCount;
}

// ---- the test --------------------------------------------------------------------

namespace {

// Whether the meter set up as it stands can judge the continuity norm, the
// largest of the chains' options included; false after the message.
bool ContinuityNormApplies(double RN) {
    const int32_t n = d6483->chainCount;
    // Starts from the step's own norm and is raised by a chain's option; the qualifier is set
    // along with it, so the message says when an option made the norm too large.
    double largest = RN;
    const char* qualifier = "";
    for (int32_t i = 0; i < n; ++i) {
        const ChainRecord& c = d6483->chains[i];
        if (c.optionMask == 0) continue;
        const double o = ChainOptionNorm(c);
        if (o >= 0.0 && o > largest) {
            largest = o;
            qualifier = "(с учетом опций) ";
        }
    }
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    const double need = 1.0 + MeasCorr.rDiff + largest;
    // The meter can reach voltage / current ohms. At 1 V and 0.1 A that is 10, so a norm of 10
    // with rDiff 0.5 needs 11.5 and is refused. The test applies only with explicit settings and a
    // meter that does not set itself.
    if (!MeterSetsItself() && ExplicitUI() && R.current > 0.0 && need > R.voltage / R.current) {
        LogMsg(LOG_ERROR, "Ошибка!\n  При текущих настройках измерителя указанная\n  норма сопротивления %sнеприменима!\n",
               qualifier);
        MsgBoxError("При текущих настройках измерителя указанная\nнорма сопротивления %sнеприменима!", qualifier);
        return false;
    }
    // Without explicit settings, a fixed range too small for the norm is dropped instead of
    // refusing the test.
    if (!ExplicitUI() && R.range > 0.0 && R.range < need) R.range = 0.0;
    return true;
}

// The continuity of every chain the options select; the faults found, or
// -1 on a failed measurement. stoppedAt: the chain a stop left off at.
int32_t TestContinuity(double RN, double perChain, int32_t& stoppedAt) {
    const int32_t n = d6483->chainCount;
    int32_t faults = 0;
    int32_t checked = 0, broken = 0;
    for (int32_t i = 0; i < n; ++i) {
        SetStepProgress(perChain * i);
        ChainRecord& c = d6483->chains[i];
        // A zero ChainOptionMask selects every chain; otherwise a chain needs at least one bit in
        // common with it.
        if (ChainOptionMask != 0 && !(c.optionMask & ChainOptionMask)) continue;
        // A chain that the run history answers for is marked as tested and not measured; it counts
        // neither as checked nor as broken.
        if (RunHistNextRepeat() != 0) {
            MarkChainTested(&c, 0);
            continue;
        }
        // Asked at one fixed position only, so at most once: chain 20 of 40, or chain 50 of 200.
        // More than 10 chains must have been checked and all of them found broken, and lists of 20
        // chains or fewer are not asked about.
        if (checked > 10 && broken == checked && n > 20 && i == (n > 100 ? 50 : n / 2)) {
            if (MsgBoxYesNo("При проверке целостности уже проверено %d цепей из %d,\nпри этом ни одной целой цепи "
                            "не найдено.\n\nВозможно:\n1) объект контроля не подключен;\n2) объект контроля "
                            "подключен к другим разъемам КП;\n3) программа проверки предназначена для другого "
                            "объекта контроля.\n\nПрервать исполнение программы?\n",
                            checked, n)) {
                LogMsg(LOG_ERROR, "%s", "Нет ни одной целой цепи!");
                // Only the flag is set here; the stop test just below then records where the run
                // ended.
                StopRequested = 1;
            }
        }
        PumpEvents();
        if (StopRequested) {
            // Chain i has not been measured yet, so it belongs to the untested ones: stopping at
            // 15 of 40 leaves 25.
            stoppedAt = i;
            break;
        }
        RunTrace("check chain %d...\n", i);
        if (c.contactCount > 1) ShowStatusChainName(i, "проверка ", nullptr);
        int32_t allOpen = 0;
        const int32_t r = CheckChainContinuity(&c, RN, &allOpen);
        // The first chain with a fault or a failure ends the skipping by run history.
        if (r != 0) RunHistStopSkip();
        RunTrace("check chain %d return %d\n", i, r);
        if (r < 0) return -1;
        if (r > 0) faults += r;
        ++checked;
        // A chain can add several faults but counts as broken once, which keeps broken comparable
        // with checked.
        if (r > 0) ++broken;
    }
    return faults;
}

// The chains' resistance statistics the step asks for.
void LogContinuityStats(const TopologyStepRecord* step) {
    const ChainRStatsRecord& st = ChainRStats;
    // The least value is shown only below the range limit, so a start value or an open reading is
    // not printed as a minimum.
    const bool showMin = step && step->log_min && st.least < RangeLimitOhms;
    const bool showMax = step && step->log_max && st.greatest > 0.0;
    // A mean needs at least two readings, which also keeps the division below away from zero.
    const bool showMean = step && step->log_mean && st.count > 1;
    if (!(showMin || showMax || showMean)) return;
    LogMsg(LOG_TEXT, "%s", "\nСтатистика по сопротивлениям цепей:\n");
    if (showMin) LogMsg(LOG_TEXT, "  минимальное сопротивление между точками цепи %s\n", st.leastText);
    if (showMax) LogMsg(LOG_TEXT, "  максимальное сопротивление между точками цепи %s\n", st.greatestText);
    if (showMean) LogMsg(LOG_TEXT, "  среднее сопротивление между точками цепи R=%s\n", FormatOhms(st.sum / st.count));
    LogMsg(LOG_TEXT, "%s", "\n");
}

// Every fragment, described chain and element of a short marked bad.
void MarkShortedChains() {
    const int32_t n = d6483->chainCount;
    RunTrace("Set CHAIN_FLAG_BAD_KZ for %d ZChains", ZChainCount);
    for (int32_t z = 0; z < ZChainCount; ++z)
        for (int32_t m = 0; m < ZChains[z].count; ++m) {
            const int32_t member = ZChains[z].items[m];
            const int32_t x = MemberFragment(member);
            if (x >= 0) {
                XChains[x].checkStatus |= CHAIN_FLAG_BAD_KZ;
                const int32_t k = XChains[x].index;
                if (k >= 0 && k < n) d6483->chains[k].checkStatus |= CHAIN_FLAG_BAD_KZ;
            }
            const int32_t e = MemberElement(member);
            if (e >= 0 && d6483->elements) d6483->elements[e].checkStatus |= CHAIN_FLAG_BAD_KZ;
        }
    // The shorts hidden behind elements are kept apart from ZChains, so their fragments are marked
    // in a loop of their own.
    for (const HiddenShort& h : HiddenShorts())
        for (int32_t x : h.fragments) {
            if (x < 0) continue;
            XChains[x].checkStatus |= CHAIN_FLAG_BAD_KZ;
            const int32_t k = XChains[x].index;
            if (k >= 0 && k < n) d6483->chains[k].checkStatus |= CHAIN_FLAG_BAD_KZ;
        }
}

// The shorts between the chains, those behind the elements included, with
// the real chains' files after a fault; the shorts found (added to the
// faults), or -1 on a failed measurement. shortsDone: not cut short.
// A driver call of this test answered an error (one before it is not this
// test's).
bool g_driverClean = true;
// Tells whether anything went wrong that the return values did not show: a negative meter status,
// a pending execution error or a driver error. The driver error counts only if RunTopologyTest
// found the driver status clean at its start.
bool ReadingFailed() {
    return LastMeterStatus.load() < 0 || ExecErrorText.Pending() || (g_driverClean && DriverErrorStatus.load() < 0);
}

int32_t TestShorts(TopologyStepRecord* step, double RNKZ, int32_t faults, bool& shortsDone) {
    RunTrace("Setup KZ Meas Mode\n");
    MeasModeSettings& R = d6483->meas.blocks[MEAS_KIND_R];
    R.r.sourceMode = 0;
    // The range must reach beyond the norm: with a norm of 1000 and rDiff 0.5 it is set to 1001.5.
    R.range = 1.0 + MeasCorr.rDiff + RNKZ;
    if (SetMeterStatus(SetupMeasMode(1)) < 0) return -1;
    RunTrace("  OK\n");
    int32_t shorts = checkXChainsKZ(step ? step->kz_precision : 0, RNKZ);
    RunTrace("checkXChainsKZ return %d\n", shorts);
    if (shorts < 0 || ReadingFailed()) return -1;
    // After a stop the search behind the elements is left out, and shortsDone below becomes false.
    if (!StopRequested) {
        const int32_t hidden = ResolveElementWiring(RNKZ);
        RunTrace("ResolveElementWiring return %d\n", hidden);
        if (hidden < 0) {
            StopRequested = 1;
            return -1;
        }
        shorts += hidden;
    }
    shortsDone = !StopRequested;
    // Faults from the continuity phase are enough for the files, even if no short was found.
    if (shorts > 0 || faults > 0) {
        // In a dry run the real chains are rebuilt only if a model with chains or elements is
        // already there; otherwise the files stay as they are.
        if (!WithoutHardware || RealChainCount != 0 || SimElementCount != 0) {
            Tested2Real();
            WriteResultFiles(step);
        }
    }
    RunTrace("finish deal with files");
    if (shorts > 0) CheckErrorCount += shorts;
    // Comes after Tested2Real, which copies the fragments' status into the real chains, so this
    // flag reaches the fragments, chains and elements but not the real chains just built.
    MarkShortedChains();
    return shorts;
}

// Connectors whose crossings match each other's used contacts: perhaps
// plugged into each other's places.
void HintSwappedJacks() {
    bool hinted = false;
    for (int32_t j = 0; JackTable && j < JackCount; ++j) {
        const int32_t p = JackTable[j].crossPartner;
        // Leaves out connectors without a partner and those already marked with 1000000.
        if (p < 0 || p == 1000000 || p >= JackCount) continue;
        // Both connectors must be crossed on all their used contacts. If one has 10 used and 10
        // crossed but the other 12 used and 10 crossed, there is no hint.
        if (JackTable[j].crossCount == JackTable[j].usedCount && JackTable[p].crossCount == JackTable[p].usedCount) {
            if (!hinted) LogMsg(LOG_WARNING, "%s", "\n    Дополнительно о возможных ошибках подключения:\n");
            hinted = true;
            LogMsg(LOG_WARNING, "возможно, перепутано подключение разъемов %s и %s\n", JackTable[j].name,
                   JackTable[p].name);
        }
        // Both are marked as dealt with, so the pair is not named again when the loop reaches the
        // partner.
        JackTable[j].crossPartner = 1000000;
        JackTable[p].crossPartner = 1000000;
    }
}

// The faults' information in the protocol; the faults counted as the
// report's items when it lists fewer.
int32_t ReportTopologyFaults(int32_t faults) {
    LogMsg(LOG_DETAIL, "%s", "\n      Информация о неисправностях\n\n");
    RunTrace("Log CheckOffJacks\n");
    // The item number passes through the four reports in turn, so the numbering runs on from one
    // to the next and ends as the count of items listed.
    int32_t item = CheckOffJacks(0);
    RunTrace("Log CheckAdditionalErrors\n");
    item = CheckAdditionalErrors(item);
    RunTrace("Log CheckLeftErrors\n");
    item = CheckLeftErrors(item);
    item = ReportHiddenShorts(item);
    HintSwappedJacks();
    // With 7 faults and 3 items the result is 3. No items, or more items than faults, leave the
    // count alone.
    if (item > 0 && item < faults) faults = item;
    LogMsg(LOG_ERROR, "%s", "\n  Топология цепей не соответствует описанию цепей!\n");
    return faults;
}

}  // namespace

// Runs the continuity phase, then the shorts phase, then the report, and returns the faults or a
// negative value on failure. A stop is not a failure: the report still comes, with the number of
// chains left.
int32_t RunTopologyTest(TopologyStepRecord* step, double RN, double RNKZ) {
    if (!d6483) return 0;
    if (PrepareChainTables() < 0) return -1;
    // Taken before the first measurement, so that ReadingFailed can tell an older driver error
    // from a new one.
    g_driverClean = DriverErrorStatus.load() >= 0;
    ResetWorkingState();
    SetRangeLimitFromSettings();
    const int32_t n = d6483->chainCount;
    // With the element check on, the elements share the progress: 40 chains and 30 elements give
    // 1.0 per chain.
    const int32_t N = n + (step && step->chk_elem ? d6483->elementCount : 0);
    const double perChain = N > 0 ? 70.0 / N : 0.0;
    SetStepProgress(0.0);
    SetTestReadyPictVisible(1);
    SetSleepPolicy(1);
    LogMsg(LOG_TEXT, "%s", MeasSeparator);
    LogMsg(LOG_TEXT,
           "Проверка топологии цепей.\n  Норма сопротивления: не более %s;\n  Норма сопротивления на КЗ: не менее %s.\n",
           FormatOhmsValue(RN), FormatOhmsValue(RNKZ));
    d6483->busMode = 1;
    ShowStatus("%s", "Проверка сопротивления цепей");
    RunTrace("Test Continuity\n");

    // Must come before the meter setup, because it may still change the range of the mode R block.
    if (!ContinuityNormApplies(RN)) {
        StopRequested = 1;
        return ErrorExit();
    }
    if (SetMeterStatus(SetupMeasMode(1)) < 0) return ErrorExit();
    // Clears both bits that StatusMark reads, so that breaks and shorts of an earlier test do not
    // show up in this one.
    ClearChainFlags(0x8003);
    GroupList1Count = GroupList2Count = 0;
    // Cleared before measuring, as FindRealElements later reads the least resistances gathered
    // during the test.
    ResetPointLeastR();
    TopologyMeasCount = 0;

    int32_t stoppedAt = -1;
    int32_t faults = TestContinuity(RN, perChain, stoppedAt);
    // The second test catches an error that left no negative answer, which would otherwise pass
    // for a good harness.
    if (faults < 0 || ReadingFailed()) return ErrorExit();
    // CheckChainContinuity counts into CheckErrorCount itself.
    LogContinuityStats(step);
    RunTrace("Continuity tested with %d meas\n", TopologyMeasCount);
    TopologyMeasCount = 0;
    if (!WithoutHardware) {
        RunTrace("Disconnect all\n");
        DisconnectAllPoints(1);
        RunTrace("  OK\n");
    }
    bool anyWhole = false;
    // One fragment of two or more contacts is proof of at least one sound connection; the message
    // below appears only when there is none.
    for (int32_t x = 0; x < XChainCount && !anyWhole; ++x) anyWhole = XChains[x].contactCount >= 2;
    if (n > 1 && faults > 0 && !anyWhole)
        LogMsg(LOG_ERROR, "%s", "\nПри проверке целостности не найдено ни одной целой цепи!\n\n");
    LogResistanceMap(RN);
    SetStepProgress(70.0);

    bool shortsDone = false;
    // After a stop in the continuity phase the shorts are not searched, and shortsDone stays false
    // for the closing message.
    if (!StopRequested) {
        const int32_t shorts = TestShorts(step, RNKZ, faults, shortsDone);
        if (shorts < 0) return ErrorExit();
        faults += shorts;
    }

    RunTrace("Shorts tested with %d meas\n", TopologyMeasCount);
    SetStepProgress(100.0);
    RunTrace("Test Topology finished\n");
    if (faults > 0) faults = ReportTopologyFaults(faults);
    if (!shortsDone) {
        // A stop in the continuity phase leaves the chains from there on; a
        // stop in the shorts phase leaves every chain unproven.
        const int32_t left = stoppedAt >= 0 ? n - stoppedAt : n;
        LogMsg(LOG_WARNING, "\n Проверка прервана, осталось непроверенных цепей: %d !\n", left);
    } else if (faults == 0) {
        LogNotFound("  Топология цепей полностью соответствует описанию цепей.\n");
    }
    SetSleepPolicy(2);
    // Replaces what the phases added up, since ReportTopologyFaults may have lowered the count to
    // the number of items listed.
    if (faults > 0) CheckErrorCount = faults;
    RestoreMeasSettings();
    DisconnectAllPoints(0);
    return faults;
}
