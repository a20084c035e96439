// The texts that explain a broken chain in the protocol, the per-chain
// resistance summary, and the point lists grouped by connector.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Measure.h"
#include "steps_measure/StepsMeasureInternal.h"
#include "steps_measure/TopologyTest.h"

namespace {


// Turns fragments, short groups and per-point readings into protocol text. ReportChainBreak
// explains one broken chain, ReportShortGroup and ReportHiddenShorts the shorts, and
// CheckLeftErrors picks up what is still unreported, so it belongs after them. They share XChains,
// ZChains and the tables PointLeastR, PointNearest and PointShortR. Status bit 0x8000 tells that a
// record has been reported, 0x0002 that it takes part in a short. Functions that number their
// entries take the last number used and return the new one; a negative number prints none.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Results longer than 1023 characters are cut, so point lists are appended piece by piece
    // instead of going through one call.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Strictly above the limit: a reading equal to RangeLimitOhms still counts as measured.
bool Open(double R) { return R > RangeLimitOhms; }
// A missing table or a point outside it gives a huge value instead of a reading, so callers need
// no check of their own.
double Least(int32_t p) { return PointLeastR && p >= 0 && p < MaxPoints ? PointLeastR[p] : 9.99e38; }
// The point that gave the least reading with p, or -1 when none is known.
int32_t Partner(int32_t p) { return PointNearest && p >= 0 && p < MaxPoints ? PointNearest[p] : -1; }

// The connector part of a point's name (before ':'), and whether that
// connector has a single contact.
std::string ConnectorOf(int32_t p) {
    const char* n = PointName(p);
    const char* colon = std::strchr(n, ':');
    // "X1:5" gives "X1"; a name without a colon gives an empty string.
    return colon ? std::string(n, colon) : std::string();
}
bool SingleContactConnector(int32_t p) {
    // A point outside the contact table counts as single, so it is listed by its full name.
    if (p < 0 || p >= ContactCount) return true;
    const int32_t j = ContactTable[p].jack;
    // The connector table decides when the point has a valid entry there; otherwise a name without
    // a colon counts as single.
    if (JackTable && j >= 0 && j < JackCount) return JackTable[j].contactCount <= 1;
    return ConnectorOf(p).empty();
}

// The entries of a point list: points of single-contact connectors by
// their full names, then per connector its first point's full name and
// "/pin" of each further point.
std::vector<std::string> PointEntries(const int32_t* points, int count) {
    // For X1:1, X2:1, X1:3 and a lone GND, with X1 and X2 having several contacts, the entries are
    // "GND", "X1:1/3" and "X2:1". Single contacts come first, so the order of the input is not
    // kept.
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i)
        if (SingleContactConnector(points[i])) entries.push_back(PointName(points[i]));
    std::vector<std::string> connectors;
    for (int i = 0; i < count; ++i) {
        if (SingleContactConnector(points[i])) continue;
        const std::string j = ConnectorOf(points[i]);
        bool seen = false;
        for (const std::string& c : connectors) seen = seen || c == j;
        // The connector's first point has already gathered all its later pins.
        if (seen) continue;
        connectors.push_back(j);
        std::string e = PointName(points[i]);
        for (int k = i + 1; k < count; ++k)
            if (!SingleContactConnector(points[k]) && ConnectorOf(points[k]) == j) {
                const char* colon = std::strchr(PointName(points[k]), ':');
                e += "/";
                e += colon ? colon + 1 : PointName(points[k]);
            }
        entries.push_back(e);
    }
    return entries;
}

size_t Column(const std::string& text) {
    // Length of the last line: "ab\ncd" gives 2, and a text that ends in a newline gives 0.
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text.size() : text.size() - nl - 1;
}

// Removes the ", " after the last entry. With an empty list it also takes the blanks of the lead:
// "X: " becomes "X:".
void TrimListEnd(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
}

// The list written into the text, a break "\n    " before an entry once the
// line has passed 75 characters.
void FormatChainLine(std::string& text, const int32_t* points, int count) {
    for (const std::string& e : PointEntries(points, count)) {
        // Tested before the entry goes in, so a line can run past 75 by the length of one entry.
        if (Column(text) > 75) text += "\n    ";
        text += e + ", ";
    }
    TrimListEnd(text);
}

void Log2(const std::string& text) { LogMsg(LOG_ERROR, "%s", text.c_str()); }

// The list logged at level 2: a full line is logged and the next begins
// with two blanks; ";" ends it. The text is empty afterwards.
void LogPointsByConnector(std::string& text, const int32_t* points, int count) {
    for (const std::string& e : PointEntries(points, count)) {
        // The lead passed in by the caller counts toward the first line's length.
        if (Column(text) > 75) {
            Log2(text);
            text = "  ";
        }
        text += e + ", ";
    }
    TrimListEnd(text);
    text += ";";
    Log2(text);
    text.clear();
}

// An index outside the list, such as the -1 of MemberFragment, gives false, so callers that care
// test the index as well.
bool Reported(int32_t x) { return x >= 0 && x < XChainCount && (XChains[x].checkStatus & 0x8000); }
bool ElementReported(int32_t e) {
    return e >= 0 && d6483 && d6483->elements && e < d6483->elementCount &&
           (d6483->elements[e].checkStatus & 0x8000);
}
// The resistance of the short found at the point. Callers print it only below 1e11, which leaves
// out the huge value returned here when there is none.
double ShortR(int32_t p) { return PointShortR && p >= 0 && p < MaxPoints ? PointShortR[p] : 9.99e38; }
// Null when no described chain has this number; callers must test it.
ChainRecord* DescribedChain(int32_t k) {
    return d6483 && d6483->chains && k >= 0 && k < d6483->chainCount ? &d6483->chains[k] : nullptr;
}

// Names a chain, a point or a segment of it (form 0 nominative, 1
// instrumental), the line padded to column 4 first.
void FragmentRef(std::string& text, int form, const ChainRecord* r) {
    while (Column(text) < 4) text += ' ';
    const char* name = ChainNameWithOption(r->index);
    // Without 0x0800 the record is the whole chain, and a few points are enough to recognise it:
    // up to four in full, from five on the first three and "...". A part of a chain lists all its
    // points further down.
    if (!(r->checkStatus & 0x0800)) {
        text += Format("%s %s: ", form ? "цепью" : "цепь", name);
        if (r->contactCount <= 4) {
            FormatChainLine(text, r->contacts, r->contactCount);
        } else {
            FormatChainLine(text, r->contacts, 3);
            text += "...";
        }
        return;
    }
    if (r->contactCount == 1) text += Format("%s цепи %s: ", form ? "контактом" : "контакт", name);
    else text += Format("%s цепи %s: ", form ? "сегментом" : "сегмент", name);
    FormatChainLine(text, r->contacts, r->contactCount);
}

// "a,b,c" of all points when fewer than `all`, else the first two and ",...".
std::string ShortPointList(const ChainRecord& r, int all) {
    std::string s;
    // With all = 5, four points are shown in full, while five or more shrink to "a,b,...".
    const int shown = r.contactCount < all ? r.contactCount : std::min(r.contactCount, 2);
    for (int i = 0; i < shown; ++i) s += std::string(i ? "," : "") + PointName(r.contacts[i]);
    if (shown < r.contactCount) s += ",...";
    return s;
}

// A fragment as a short's member line names it: the whole chain, one of its
// points, or a segment of it.
std::string FragmentText(const ChainRecord& X, bool whole) {
    const ChainRecord* C = DescribedChain(X.index);
    const char* name = ChainNameWithOption(X.index);
    // For a whole chain the points come from its description, since X may hold just the first of
    // several fragments that make it up.
    if (whole || !(X.checkStatus & 0x0800))
        return Format("цепь %s (%s)", name, ShortPointList(C && whole ? *C : X, 5).c_str());
    if (X.contactCount == 1) return Format("%s (контакт цепи %s)", PointName(X.contacts[0]), name);
    return Format("сегмент цепи %s (%s)", name, ShortPointList(X, 4).c_str());
}

// The elements of a member line after the lead (" -" or ","): " элемент"
// or " элементы" and each element's description, the line logged and
// continued after three blanks once past 72 columns; each marked reported,
// R lowered to the short found at its first contact.
void AppendElements(std::string& text, const char* lead, const std::vector<int32_t>& elements, double* R) {
    // Leaves before the lead is added, so an empty list puts no stray dash or comma into the text.
    if (elements.empty()) return;
    text += lead;
    text += elements.size() == 1 ? " элемент " : " элементы ";
    for (size_t k = 0; k < elements.size(); ++k) {
        ElementRecord& el = d6483->elements[elements[k]];
        if (k) text += ", ";
        // Checked after the separator, so the comma stays on the old line and the element opens
        // the new one.
        if (Column(text) > 72) {
            Log2(text);
            text = "   ";
        }
        text += ChainDescr(ElementCode(&el));
        MarkElementReported(&el);
        // Callers that have already printed the resistance pass null.
        if (R) *R = std::fmin(*R, ShortR(el.contact1));
    }
}

}  // namespace

// A member is an index into GroupEquivPoints, with ELEMENT_CODE_BIT set when it stands for an
// element. The bit is removed first, so both kinds find their record.
const GroupEquivRecord* MemberPoint(int32_t member) {
    member &= ~ELEMENT_CODE_BIT;
    if (!GroupEquivPoints || member < 0 || member >= GroupEquivCount) return nullptr;
    return &GroupEquivPoints[member];
}

int32_t MemberFragment(int32_t member) {
    // A member with the element bit has no fragment of its own. For the others the first chain in
    // the record is the member's fragment.
    if (member & ELEMENT_CODE_BIT) return -1;
    if (!GroupEquivPoints || member < 0 || member >= GroupEquivCount) return -1;
    const GroupEquivRecord& g = GroupEquivPoints[member];
    return g.chainCount > 0 && g.chains && g.chains[0] >= 0 && g.chains[0] < XChainCount ? g.chains[0] : -1;
}

int32_t MemberElement(int32_t member) {
    // Unlike MemberFragment, this accepts both kinds of member and gives the first element joined
    // to the point, or -1.
    member &= ~ELEMENT_CODE_BIT;
    if (!GroupEquivPoints || member < 0 || member >= GroupEquivCount) return -1;
    const GroupEquivRecord& g = GroupEquivPoints[member];
    if (g.elementCount <= 0 || !g.elements || !d6483 || g.elements[0] < 0 || g.elements[0] >= d6483->elementCount)
        return -1;
    return g.elements[0];
}

// Tells whether the break is one contact wired in the wrong place. The chain must have fallen into
// a larger part and one loose point, and the only short group must join exactly two directly wired
// fragments, one of them the shorted fragment of this chain.
int32_t IsPointSwap(int32_t first, const ChainRecord* F, int32_t m, int32_t s) {
    if (!F || m != 2 || F[1].contactCount != 1 || F[0].contactCount <= 1) return 0;
    if (ZChainCount != 1 || !ZChains || ZChains[0].count != 2) return 0;
    const int32_t a = MemberFragment(ZChains[0].items[0]), b = MemberFragment(ZChains[0].items[1]);
    if (a < 0 || b < 0 || !FragmentsWired(a, b)) return 0;
    // s holds one bit per shorted fragment, 1 for the first and 2 for the second. With none or
    // both set, mine is -1, which matches neither valid index.
    const int32_t mine = s == 1 ? first : s == 2 ? first + 1 : -1;
    if (a != mine && b != mine) return 0;
    // When both sides have been reported, the swap has already been told.
    return !(Reported(a) && Reported(b)) ? 1 : 0;
}

char* FormatFragmentRef(char* pos, int32_t form, const ChainRecord* record) {
    if (!pos || !record) return pos;
    // Starts from the text already in the buffer, so the padding to column 4 counts what is on the
    // current line.
    std::string text = pos;
    const size_t start = text.size();
    FragmentRef(text, form, record);
    // Copies just the new part with its terminating zero; the caller's buffer must have room for
    // it. The result points at that zero, ready for the next append.
    std::memcpy(pos + start, text.c_str() + start, text.size() - start + 1);
    return pos + text.size();
}

// Logs why chain C, number k, is broken, in the wording that suits its fragments: a swapped
// contact or a chain wholly apart, a large chain with small parts cut off, single contacts torn
// from a smaller one, or a plain list of the parts. It relies on the fragments of k lying side by
// side, largest first, as CheckChainContinuity leaves them. Returns the last number used.
int32_t ReportChainBreak(int32_t number, const char* word, ChainRecord* C, int32_t k) {
    // The chain's fragments: one run of the fragment list.
    int32_t first = -1, m = 0, T = 0;
    for (int32_t i = 0; i < XChainCount; ++i)
        if (XChains[i].index == k) {
            if (first < 0) first = i;
            ++m;
            T += XChains[i].contactCount;
        }
    // A chain without fragments logs nothing and uses up no number.
    if (first < 0) return number;
    ChainRecord* F = &XChains[first];
    double least = C->maxResistance, greatest = C->maxResistance;
    for (int f = 0; f < m; ++f) {
        least = std::fmin(least, F[f].maxResistance);
        greatest = std::fmax(greatest, F[f].maxResistance);
        // Fragments that take part in a short stay unmarked, so that the short can still be
        // reported with them.
        if (!(F[f].checkStatus & 0x0002)) MarkChainReported(&F[f]);
    }
    std::string text;
    // Number 3 prints "4)" and 4 is returned; -1 prints no number and stays -1.
    if (number >= 0) text += Format("\n%d) ", ++number);
    if (word && word[0]) text += Format("%s: ", word);
    const char* name = ChainNameWithOption(k);
    // The worst reading is still within the measuring range, so the texts speak of raised
    // resistance instead of a break.
    const bool within = !Open(C->maxResistance);
    int s = 0;
    // Bit 1 for a shorted first fragment, bit 2 for a shorted second one. It stays 0 for raised
    // resistance, which is therefore not explained as a swap.
    if (!within) s = ((F[0].checkStatus & 0x2) ? 1 : 0) + (m > 1 && (F[1].checkStatus & 0x2) ? 2 : 0);
    // The fragments are sorted by size, so when the second is a single contact all later ones are
    // too.
    const bool f2Single = m > 1 && F[1].contactCount == 1;

    // The single-point fragments from index from on, one line each.
    auto pointLines = [&](int from) {
        for (int f = from; f < m; ++f) {
            const int32_t P = F[f].contacts[0];
            const int32_t q2 = Partner(P);
            // No value is added when there are just two fragments, since the heading covers that
            // case, nor when the point is open or has no known partner.
            if (m < 3 || Open(Least(P)) || q2 < 0) {
                text += Format("%s\n", PointName(P));
            } else {
                const double d = std::fabs(Least(P) - Least(q2));
                // The partner is named only when the two least readings differ clearly. For 120
                // and 125 ohms d is 5 and both exceed 50, so the point stands alone; for 30 and 20
                // d is 10, neither exceeds 100, and both are named.
                if (d < 1.0 || (Least(P) > 10 * d && Least(q2) > 10 * d))
                    text += Format("%s, R=%s\n", PointName(P), FormatOhms(Least(P)));
                else
                    text += Format("%s и %s, R=%s", PointName(P), PointName(q2), FormatOhms(Least(P)));
            }
            Log2(text);
            // The heading goes out on the same line as the first point; the others start with a
            // dash.
            text = " - ";
        }
    };
    auto swapForm = [&]() {
        if (m == 2) {
            // The fragment shorted to a fragment of another chain: the point
            // wired in place of its own.
            auto swapLine = [&](int self, int bit) {
                const int32_t mine = first + self;
                for (int32_t z = 0; z < ZChainCount; ++z) {
                    const ZChainRecord& zc = ZChains[z];
                    if (zc.count != 2) continue;
                    // Both members must be fragments; a group with an element in it cannot be told
                    // as a swap.
                    const int32_t a = MemberFragment(zc.items[0]), b = MemberFragment(zc.items[1]);
                    if (a < 0 || b < 0 || (a != mine && b != mine)) continue;
                    const int32_t x = a == mine ? b : a;
                    // Joined through an element of its point, it is no swap.
                    if (!FragmentsWired(mine, x)) continue;
                    // Skips a pair that an earlier report has already named from both sides.
                    if (Reported(mine) && Reported(x)) continue;
                    const int32_t p = XChains[mine].contacts[0], q = XChains[x].contacts[0];
                    text += Format("%s вместо %s соединен с %s", PointName(p), PointName(F[1 - self].contacts[0]),
                                   PointName(q));
                    if (ShortR(p) < 1e11) text += Format(", R=%s", FormatOhms(ShortR(p)));
                    checkJackCross(p, q);
                    // Both fragments and both described chains are marked, so no later pass tells
                    // the same fault again as a break or a short.
                    MarkChainReported(&XChains[mine]);
                    MarkChainReported(&XChains[x]);
                    MarkChainReported(C);
                    MarkChainReported(DescribedChain(XChains[x].index));
                    text += "\n";
                    return;
                }
                // No swap was found for this fragment. With the bit cleared, the plain two-contact
                // text below can take over.
                s &= ~bit;
            };
            if (s & 1) swapLine(0, 1);
            if (s & 2) swapLine(1, 2);
            if (s == 0 && F[0].contactCount == 1) {
                if (within)
                    text += Format("Цепь %s имеет сопротивление больше нормы, R=%s: ", name, FormatOhms(C->maxResistance));
                else
                    text += Format("Цепь %s в обрыве: ", name);
                text += Format("%s и %s\n", PointName(F[0].contacts[0]), PointName(F[1].contacts[0]));
            }
            if (!text.empty() && text != " - ") Log2(text);
            return;
        }
        bool someUnshorted = false;
        for (int f = 0; f < m; ++f) someUnshorted = someUnshorted || !(F[f].checkStatus & 0x2);
        // A single contact in the first, largest fragment means the whole chain is apart. If each
        // of those contacts is in a short, nothing is written here and the short reports cover
        // them.
        if (F[0].contactCount == 1 && someUnshorted) {
            if (within)
                text += Format("Все контакты цепи %s имеют сопротивление больше нормы, Rмакс=%s):\n", name,
                               FormatOhms(C->maxResistance));
            else
                text += Format("Все контакты цепи %s в обрыве:\n", name);
            Log2(text);
            text = " - ";
            LogPointsByConnector(text, C->contacts, C->contactCount);
        }
    };

    if (IsPointSwap(first, F, m, s) || (F[0].contactCount == 1 && Open(least))) {
        swapForm();
        return number;
    }
    // One part holds more than two thirds of at least nine points, so naming two of its points is
    // enough. The division is whole: with T = 12 the limit is 8, so the part needs 9.
    if (T >= 9 && F[0].contactCount > 2 * T / 3) {
        const char* p0 = PointName(F[0].contacts[0]);
        const char* p1 = F[0].contactCount > 1 ? PointName(F[0].contacts[1]) : "";
        if (within) text += Format("В цепи %s  (%s,%s,...) повышенное сопротивление с:\n", name, p0, p1);
        else text += Format("В цепи %s (%s,%s,...)%s", name, p0, p1, m < 3 ? " обрыв с:\n" : " обрывы с:\n");
        Log2(text);
        text.clear();
        auto rLine = [&](double R) { return Open(R) ? std::string("\n") : Format(", R=%s\n", FormatOhms(R)); };
        if (f2Single) {
            if (m == 2) {
                text = Format("  контактом %s", PointName(F[1].contacts[0])) + rLine(F[1].maxResistance);
                Log2(text);
            } else {
                Log2("  контактами\n");
                for (int f = 1; f < m; ++f)
                    Log2(Format(" - %s", PointName(F[f].contacts[0])) + rLine(F[f].maxResistance));
            }
            text.clear();
        } else if (m > 1) {
            // The second fragment has several contacts here, so a single contact in third place
            // means it is the only segment.
            const bool oneSegment = m == 2 || F[2].contactCount == 1;
            if (oneSegment && F[1].contactCount <= 2) text = "  сегментом ";
            else if (oneSegment) text = "  сегментом\n - ";
            else text = "  сегментами\n - ";
            int f = 1;
            // Segments come before single contacts in the sorted run. The loop stops at the first
            // single one, and f carries on from there.
            for (; f < m && F[f].contactCount > 1; ++f) {
                if (!Open(F[f].maxResistance)) text += Format("(R=%s) ", FormatOhms(F[f].maxResistance));
                LogPointsByConnector(text, F[f].contacts, F[f].contactCount);
                text = " - ";
            }
            if (f < m) {
                text = m - f == 1 ? "  и контактом " : "  и контактами\n";
                for (; f < m; ++f) {
                    if (!Open(F[f].maxResistance)) text += Format("(R=%s) ", FormatOhms(F[f].maxResistance));
                    text += Format("%s\n", PointName(F[f].contacts[0]));
                    Log2(text);
                    text = " - ";
                }
            }
            text.clear();
        }
    } else if (F[0].contactCount > 3 && f2Single) {
        // The main part keeps more than three contacts and all the others are single, so the text
        // speaks of contacts torn off the chain.
        if (!within)
            text += m < 3 ? Format("От цепи %s оторван контакт ", ChainDescr(k))
                          : Format("От цепи %s оторваны контакты\n - ", ChainDescr(k));
        else
            text += m < 3 ? Format("В цепи %s повышенное сопротивление (R=%s) с точкой ", name, FormatOhms(C->maxResistance))
                          : Format("В цепи %s повышенное сопротивление контактов\n - ", name);
        pointLines(1);
        text.clear();
    } else {
        if (within) {
            text += m < 3 ? Format("В цепи %s повышенное сопротивление (R=%s) между", name, FormatOhms(C->maxResistance))
                          : Format("В цепи %s повышенное сопротивление между", name);
        } else {
            // If even one point has an in-range least reading, the heading names raised resistance
            // along with the break.
            bool everyOpen = true;
            for (int i = 0; i < C->contactCount; ++i) everyOpen = everyOpen && Open(Least(C->contacts[i]));
            text += Format(everyOpen ? "Обрыв%s в цепи %s между" : "Обрыв%s и повышенное сопротивление в цепи %s между",
                           m < 3 ? "" : "ы", name);
        }
        if (F[0].contactCount == 1) {
            text += " контактами:\n - ";
            pointLines(0);
        } else {
            bool allMulti = true;
            for (int f = 0; f < m; ++f) allMulti = allMulti && F[f].contactCount > 1;
            // Three headings: one segment and then contacts, segments only, or segments followed
            // by contacts.
            if (f2Single) text += ":\n  сегментом ";
            else if (allMulti) text += " сегментами:\n - ";
            else text += ":\n  сегментами\n - ";
            int f = 0;
            for (; f < m && F[f].contactCount > 1; ++f) {
                // With two fragments there is one value, which the heading has given if it was
                // measurable; with more, each part shows its own.
                if (m > 2 && !Open(F[f].maxResistance)) text += Format("(R=%s) ", FormatOhms(F[f].maxResistance));
                LogPointsByConnector(text, F[f].contacts, F[f].contactCount);
                text = " - ";
            }
            if (f < m) {
                text = m - f == 1 ? "  и контактом " : "  и контактами\n - ";
                pointLines(f);
            }
        }
        text.clear();
    }
    // Adds a swap line after the usual text when the loose contact is shorted elsewhere. A chain
    // with both open and measurable parts gets none. Each branch above has left text empty, so the
    // line starts clean and takes no new number.
    if (f2Single && s == 2 && !(Open(greatest) && !Open(least))) swapForm();
    return number;
}

void LogChainSummary(ChainRecord* C, int32_t k, double N) {
    if (!C || C->contactCount < 2 || XChainCount == 0) return;
    if (C->optionMask)
        for (int b = 0; b < 30; ++b)
            if ((C->optionMask >> b & 1) && OptionRNorm[b] >= 0.0) {
                // The same choice as OptionNorm makes: the lowest set option bit that has a norm
                // replaces the one passed in.
                N = OptionRNorm[b];
                break;
            }
    int m = 0;
    // Adds 1 for each fragment of this chain; with none the chain has not been measured and no
    // summary is written.
    for (int32_t i = 0; i < XChainCount; ++i) m += XChains[i].index == k;
    if (m == 0) return;
    const int32_t p0 = C->contacts[0];
    bool scattered = false, allOpen = Open(Least(p0));
    double R = Least(p0);
    for (int i = 1; i < C->contactCount; ++i) {
        const int32_t p = C->contacts[i];
        // Some point had its least reading with a point other than the first, so a list measured
        // from p0 would mislead and pairs are printed instead.
        scattered = scattered || Partner(p) != p0;
        // Used for two-contact chains only: the larger of the two readings, or the second one when
        // the first is open.
        R = !Open(R) ? std::fmax(R, Least(p)) : Least(p);
        allOpen = allOpen && Open(Least(p));
    }
    std::string text = Format("Цепь %s:", ChainNameWithOption(k));
    // Long summaries go out in parts once they pass 2048 characters, without the newline at the
    // cut.
    auto flush = [&]() {
        if (text.size() > 2048) {
            if (!text.empty() && text.back() == '\n') text.pop_back();
            LogMsg(LOG_DETAIL, "%s", text.c_str());
            text.clear();
        }
    };
    auto value = [&](double v) {
        return Open(v) ? std::string("обрыв\n")
                       : Format(v > N ? "R=%s, выше нормы\n" : "R=%s\n", FormatOhms(v));
    };
    if (C->contactCount == 2) {
        text += Format(" %s и %s: R=", PointName(p0), PointName(C->contacts[1]));
        text += Open(R) ? std::string("обрыв") : Format(R > N ? "%s, выше нормы" : "%s", FormatOhms(R));
    } else if (allOpen) {
        // Drops the colon of the heading, so that "Цепь 7:" continues as "Цепь 7, Все контакты в
        // обрыве:".
        text.pop_back();
        text += ", Все контакты в обрыве:\n - ";
        FormatChainLine(text, C->contacts, C->contactCount);
    } else {
        text += "\n";
        if (m > 1 || scattered) {
            std::vector<std::pair<int32_t, int32_t>> done;
            for (int32_t i = 0; i < XChainCount; ++i) {
                if (XChains[i].index != k) continue;
                for (int j = 0; j < XChains[i].contactCount; ++j) {
                    const int32_t p = XChains[i].contacts[j], q = Partner(p);
                    if (Open(Least(p)) || q < 0) {
                        text += Format(" %s: обрыв\n", PointName(p));
                    } else {
                        bool twice = false;
                        // Two points can be nearest to each other. If 3 with 8 has been printed, 8
                        // with 3 is skipped.
                        for (auto& d : done) twice = twice || (d.first == q && d.second == p);
                        if (twice) continue;
                        done.emplace_back(p, q);
                        text += Format(" %s и %s: ", PointName(p), PointName(q)) + value(Least(p));
                    }
                    flush();
                }
            }
        } else {
            // The chain is whole and each reading was taken from the first point, so it is named
            // once and the others follow.
            text += Format(" %s\n", PointName(p0));
            for (int i = 1; i < C->contactCount; ++i) {
                const int32_t p = C->contacts[i];
                text += Format(" и %s: ", PointName(p)) + value(Least(p));
                flush();
            }
        }
    }
    if (!text.empty()) LogMsg(LOG_DETAIL, "%s", text.c_str());
}

// ---- shorts --------------------------------------------------------------------------

int32_t ReportShortGroup(int32_t number, ZChainRecord* z) {
    // Logs one group of shorted members, a line for each, and marks the fragments and elements it
    // names as reported. An empty group uses up no number. Two members share one resistance in the
    // heading; in larger groups each line carries its own. The order of z->items may change.
    if (!z || z->count <= 0) return number;
    std::string text = number >= 0 ? Format("\n%d) Замкнуты между собой", ++number) : "Замкнуты между собой";
    if (z->count == 2) {
        const int32_t a = MemberFragment(z->items[0]);
        if (a < 0) {
            const int32_t e = MemberElement(z->items[0]);
            // The first member is an element, so the short's value is looked up at its first
            // contact.
            if (e >= 0 && ShortR(d6483->elements[e].contact1) < 1e11)
                text += Format(", R=%s", FormatOhms(ShortR(d6483->elements[e].contact1)));
        } else {
            const int32_t b = MemberFragment(z->items[1]);
            // Puts the smaller fragment first in the log. The indexes a and b keep their old
            // meaning after the swap, which is why the larger one is worked out from the counts
            // below.
            if (b >= 0 && XChains[b].contactCount < XChains[a].contactCount) std::swap(z->items[0], z->items[1]);
            const int32_t larger = b >= 0 && XChains[b].contactCount > XChains[a].contactCount ? b : a;
            const int32_t p = XChains[larger].contacts[0];
            if (ShortR(p) < 1e11) text += Format(", R=%s", FormatOhms(ShortR(p)));
        }
    }
    text += ":";
    Log2(text);
    for (int32_t i = 0; i < z->count; ++i) {
        const int32_t member = z->items[i];
        const int32_t x = MemberFragment(member);
        text.clear();
        double R = 9.99e38;
        if (x >= 0) {
            ChainRecord& X = XChains[x];
            ChainRecord* C = DescribedChain(X.index);
            // Tells ReportChainBreak that this fragment is in a short; it then checks for a
            // swapped contact and leaves the marking to the short reports.
            X.checkStatus |= 0x0002;
            if (C) C->checkStatus |= 0x0002;
            MarkChainReported(&X);
            int32_t sum = X.contactCount, j = i + 1;
            // Adds up the members directly after this one that stem from the same chain. Fragments
            // of 4 and 2 contacts from a chain of 6 give a sum of 6, so the chain is named once,
            // as whole.
            while (j < z->count) {
                const int32_t y = MemberFragment(z->items[j]);
                if (y < 0 || XChains[y].index != X.index) break;
                sum += XChains[y].contactCount;
                ++j;
            }
            const bool whole = C && sum == C->contactCount;
            if (whole) {
                // The fragments of the chain that follow make it whole again.
                for (int32_t k = i + 1; k < j; ++k) {
                    ChainRecord& Y = XChains[MemberFragment(z->items[k])];
                    Y.checkStatus |= 0x0002;
                    MarkChainReported(&Y);
                }
            }
            text += " - " + FragmentText(X, whole);
            if (z->count != 2) R = ShortR(X.contacts[0]);
            // The loop's own step then moves on to the first member that is not part of this
            // chain.
            if (whole) i = j - 1;
        }
        const GroupEquivRecord* g = MemberPoint(member);
        // The further chains that the member's elements join to it are in
        // the short as well.
        for (int32_t k = 1; x >= 0 && g && k < g->chainCount; ++k) {
            const int32_t y = g->chains[k];
            if (y < 0 || y >= XChainCount) continue;
            ChainRecord& Y = XChains[y];
            Y.checkStatus |= 0x0002;
            if (ChainRecord* D = DescribedChain(Y.index)) D->checkStatus |= 0x0002;
            MarkChainReported(&Y);
            text += ", ";
            if (Column(text) > 72) {
                Log2(text);
                text = "   ";
            }
            text += FragmentText(Y, false);
        }
        // For an element member nothing has been written yet, so the list opens the line with a
        // dash; otherwise it continues after a comma.
        if (g && g->elementCount > 0 && g->elements && d6483->elements)
            AppendElements(text, x < 0 ? " -" : ",", std::vector<int32_t>(g->elements, g->elements + g->elementCount), &R);
        // The value moves to a line of its own once the text has reached column 71.
        if (R < 1e11) text += Format(Column(text) < 71 ? ", R=%s" : ",\n    R=%s", FormatOhms(R));
        // Tested after i may have jumped ahead, so the full stop also comes when the last members
        // were merged into one chain.
        text += i + 1 >= z->count ? "." : ",";
        Log2(text);
    }
    return number;
}

// Logs each entry of HiddenShorts as a numbered short of its own. An entry's fragments and pins
// run in parallel: where the fragment index is negative, the unit is the single contact in pins at
// the same place.
int32_t ReportHiddenShorts(int32_t number) {
    for (const HiddenShort& h : HiddenShorts()) {
        const GroupEquivRecord* g = MemberPoint(h.point);
        std::string text = number >= 0 ? Format("\n%d) Замкнуты между собой", ++number) : "Замкнуты между собой";
        if (h.value < 1e11) text += Format(", R=%s", FormatOhms(h.value));
        text += ":";
        Log2(text);
        // Kept for the whole short, so an element that touches two of its units is listed at the
        // first one only.
        std::vector<int32_t> named;
        for (size_t i = 0; i < h.fragments.size(); ++i) {
            text = " - ";
            std::vector<int32_t> points;
            if (h.fragments[i] >= 0) {
                ChainRecord& X = XChains[h.fragments[i]];
                X.checkStatus |= 0x0002;
                if (ChainRecord* C = DescribedChain(X.index)) C->checkStatus |= 0x0002;
                MarkChainReported(&X);
                text += FragmentText(X, false);
                points.assign(X.contacts, X.contacts + X.contactCount);
            } else {
                text += Format("контакт %s", PointName(h.pins[i]));
                points.push_back(h.pins[i]);
            }
            // The point's elements at this unit, each named once.
            std::vector<int32_t> here;
            for (int32_t k = 0; g && d6483->elements && k < g->elementCount; ++k) {
                const int32_t e = g->elements[k];
                if (e < 0 || e >= d6483->elementCount || std::find(named.begin(), named.end(), e) != named.end()) continue;
                const ElementRecord& el = d6483->elements[e];
                // An element belongs to the unit that holds one of its two contacts.
                if (std::find(points.begin(), points.end(), el.contact1) == points.end() &&
                    std::find(points.begin(), points.end(), el.contact2) == points.end())
                    continue;
                here.push_back(e);
                named.push_back(e);
            }
            // No resistance is asked for, since the heading carries the value of the whole short.
            AppendElements(text, ",", here, nullptr);
            text += i + 1 >= h.fragments.size() ? "." : ",";
            Log2(text);
        }
    }
    return number;
}

namespace {

// The points of z's fragments that stem from chain c.
std::vector<int32_t> PointsOfChainIn(const ZChainRecord* z, int32_t c, std::vector<int32_t>* fragments = nullptr) {
    std::vector<int32_t> points;
    for (int32_t i = 0; i < z->count; ++i) {
        const int32_t x = MemberFragment(z->items[i]);
        // Skips elements, which have no fragment, and fragments of other chains.
        if (x < 0 || XChains[x].index != c) continue;
        if (fragments) fragments->push_back(x);
        for (int32_t k = 0; k < XChains[x].contactCount; ++k) points.push_back(XChains[x].contacts[k]);
    }
    return points;
}

}  // namespace

void LogChainsJoined(const ZChainRecord* z, int32_t c1, int32_t c2) {
    ChainRecord* d1 = DescribedChain(c1);
    ChainRecord* d2 = DescribedChain(c2);
    if (!z || !d1 || !d2) return;
    std::vector<int32_t> p1 = PointsOfChainIn(z, c1), p2 = PointsOfChainIn(z, c2);
    // Working copies of the described chains, whose contact lists are pointed at the local vectors
    // p1 and p2. The descriptions stay unchanged, and the copies must not outlive this call.
    ChainRecord r1 = *d1, r2 = *d2;
    r1.index = c1;
    r2.index = c2;
    r1.contacts = p1.data();
    r1.contactCount = static_cast<int32_t>(p1.size());
    r2.contacts = p2.data();
    r2.contactCount = static_cast<int32_t>(p2.size());
    // Fewer points in the short than in the description make it a part of the chain, which
    // FragmentRef then calls a contact or segment.
    if (r1.contactCount < d1->contactCount) r1.checkStatus |= 0x0800;
    else r1.checkStatus &= ~0x0800u;
    if (r2.contactCount < d2->contactCount) r2.checkStatus |= 0x0800;
    else r2.checkStatus &= ~0x0800u;
    const bool f1 = r1.checkStatus & 0x0800, f2 = r2.checkStatus & 0x0800;
    // A part is named before a whole chain, and of two parts the smaller comes first: with
    // segments of 5 and 2 contacts, the one with 2 leads. Two whole chains keep the order given.
    const bool secondFirst = (!f1 && f2) || (f1 && r2.contactCount < r1.contactCount);
    const ChainRecord& a = secondFirst ? r2 : r1;
    const ChainRecord& b = secondFirst ? r1 : r2;
    std::string text = " - ";
    FragmentRef(text, 0, &a);
    if (Column(text) > 70) text += "\n   ";
    text += "  соединен с ";
    FragmentRef(text, 1, &b);
    text += Format(", R=%s\n", FormatOhms(z->value));
    Log2(text);
}

// Reports a chain whose own fragments meet again inside one short: its parts are joined, but
// through a resistance above the norm. Fewer than two fragments in the short log nothing.
void LogRaisedInShort(const ZChainRecord* z, int32_t c) {
    if (!z) return;
    std::vector<int32_t> fragments;
    const std::vector<int32_t> points = PointsOfChainIn(z, c, &fragments);
    // FoundList receives fragment indexes here, not points, and it is filled even when the
    // function then returns without logging.
    FoundCount = 0;
    for (int32_t x : fragments)
        if (FoundList) FoundList[FoundCount++] = x;
    if (fragments.size() < 2 || points.empty()) return;
    double R = Least(points[0]);
    for (size_t i = 1; i < points.size(); ++i) R = !Open(R) ? std::fmax(R, Least(points[i])) : Least(points[i]);
    // With no measurable reading at the end of the scan, the resistance of the short stands in.
    if (Open(R)) R = z->value;
    const char* name = ChainNameWithOption(c);
    if (points.size() == 2) {
        Log2(Format(" - в цепи %s повышенное сопротивление между контактами %s и %s, R=%s\n", name,
                    PointName(points[0]), PointName(points[1]), FormatOhms(R)));
        return;
    }
    std::string text = Format(" - в цепи %s повышенное сопротивление между контактами (Rмин=%s):\n", name, FormatOhms(R));
    for (int32_t p : points) {
        if (Open(Least(p)) || Partner(p) < 0) text += Format("     - %s\n", PointName(p));
        else text += Format("     - %s и %s, R=%s\n", PointName(p), PointName(Partner(p)), FormatOhms(Least(p)));
    }
    Log2(text);
}

// The last pass: reports broken fragments that nothing has named yet, then the short groups with
// an unreported member. Returns the last number used.
int32_t CheckLeftErrors(int32_t number) {
    for (int32_t x = 0; x < XChainCount; ++x) {
        const ChainRecord& X = XChains[x];
        if (Reported(x) || !(X.checkStatus & 0x0001)) continue;
        const int32_t k = X.index;
        ChainRecord* C = DescribedChain(k);
        if (!C) continue;
        // r counts the chain's fragments, u those that are broken and still unreported. With r = 3
        // and u = 3 the chain gets a full report; with u = 1 only the one left over is listed,
        // without a number.
        int32_t first = -1, r = 0, u = 0;
        for (int32_t i = 0; i < XChainCount; ++i)
            if (XChains[i].index == k) {
                if (first < 0) first = i;
                ++r;
                if (!Reported(i) && (XChains[i].checkStatus & 0x0001)) ++u;
            }
        if (u == r) {
            number = ReportChainBreak(number, nullptr, C, k);
        } else if (u >= 1) {
            // What the earlier passes left of the chain is still named, even a
            // single fragment.
            Log2(Format("  Также от цепи %s оторваны (или с повышенным сопротивлением):\n", ChainNameWithOption(k)));
            for (int32_t i = first; i < first + r; ++i) {
                ChainRecord& F = XChains[i];
                if (Reported(i) || !(F.checkStatus & 0x0001)) continue;
                if (F.contactCount == 1) {
                    const int32_t p = F.contacts[0];
                    Log2(Format(" - контакт %s", PointName(p)) +
                         (Open(Least(p)) ? std::string("\n") : Format(", R=%s\n", FormatOhms(Least(p)))));
                } else {
                    std::string text = " - сегмент: ";
                    LogPointsByConnector(text, F.contacts, F.contactCount);
                }
                // A fragment in a short stays unmarked here, so the loop over the short groups
                // still finds it.
                if (!(F.checkStatus & 0x0002)) MarkChainReported(&F);
            }
        }
        // Marks the rest of the chain's fragments, so the outer loop does not take the same chain
        // up again when it reaches the next one.
        for (int32_t i = first; i < first + r; ++i)
            if (!(XChains[i].checkStatus & 0x0002)) MarkChainReported(&XChains[i]);
    }
    for (int32_t z = 0; z < ZChainCount; ++z) {
        bool open = false;
        for (int32_t i = 0; i < ZChains[z].count && !open; ++i) {
            const int32_t x = MemberFragment(ZChains[z].items[i]);
            const int32_t e = MemberElement(ZChains[z].items[i]);
            // One unreported fragment or element is enough for the whole group to be logged, with
            // the members already named elsewhere repeated for context.
            open = (x >= 0 && !Reported(x)) || (e >= 0 && !ElementReported(e));
        }
        if (open) number = ReportShortGroup(number, &ZChains[z]);
    }
    return number;
}
