// The texts that explain a broken chain in the protocol, the per-chain
// resistance summary, and the point lists grouped by connector.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "measure/Meas6483.h"
#include "steps_measure/StepsMeasure.h"

namespace {

const char* PointName(int32_t p) { return p >= 0 && p < ContactCount ? ContactTable[p].name : ""; }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool Open(double R) { return R > RangeLimitOhms; }
double Least(int32_t p) { return PointLeastR && p >= 0 && p < MaxPoints ? PointLeastR[p] : 9.99e38; }
int32_t Partner(int32_t p) { return PointNearest && p >= 0 && p < MaxPoints ? PointNearest[p] : -1; }

// The connector part of a point's name (before ':'), and whether that
// connector has a single contact.
std::string ConnectorOf(int32_t p) {
    const char* n = PointName(p);
    const char* colon = std::strchr(n, ':');
    return colon ? std::string(n, colon) : std::string();
}
bool SingleContactConnector(int32_t p) {
    if (p < 0 || p >= ContactCount) return true;
    const int32_t j = ContactTable[p].jack;
    if (JackTable && j >= 0 && j < JackCount) return JackTable[j].contactCount <= 1;
    return ConnectorOf(p).empty();
}

// The entries of a point list: points of single-contact connectors by
// their full names, then per connector its first point's full name and
// "/pin" of each further point.
std::vector<std::string> PointEntries(const int32_t* points, int count) {
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i)
        if (SingleContactConnector(points[i])) entries.push_back(PointName(points[i]));
    std::vector<std::string> connectors;
    for (int i = 0; i < count; ++i) {
        if (SingleContactConnector(points[i])) continue;
        const std::string j = ConnectorOf(points[i]);
        bool seen = false;
        for (const std::string& c : connectors) seen = seen || c == j;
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
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text.size() : text.size() - nl - 1;
}

void TrimListEnd(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
}

// The list written into the text, a break "\n    " before an entry once the
// line has passed 75 characters.
void FormatChainLine(std::string& text, const int32_t* points, int count) {
    for (const std::string& e : PointEntries(points, count)) {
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

// The fragment of a member of a short group (an index into XChains), -1
// for a member without one.
int32_t MemberFragment(int32_t member) {
    if (member & ELEMENT_CODE_BIT) return -1;
    if (!GroupEquivPoints || member < 0 || member >= GroupEquivCount) return -1;
    const GroupEquivRecord& g = GroupEquivPoints[member];
    return g.chainCount > 0 && g.chains ? g.chains[0] : -1;
}

bool Reported(int32_t x) { return x >= 0 && x < XChainCount && (XChains[x].checkStatus & 0x8000); }

bool IsPointSwap(int32_t first, int m, int s) {
    if (m != 2 || XChains[first + 1].contactCount != 1 || XChains[first].contactCount <= 1) return false;
    if (ZChainCount != 1 || !ZChains || ZChains[0].count != 2) return false;
    const int32_t a = MemberFragment(ZChains[0].items[0]), b = MemberFragment(ZChains[0].items[1]);
    if (a < 0 || b < 0) return false;
    const int32_t mine = s == 1 ? first : s == 2 ? first + 1 : -1;
    if (a != mine && b != mine) return false;
    return !(Reported(a) && Reported(b));
}

}  // namespace

char* LogPointsByConnector(char* pos, const int32_t* points, int count) {
    std::string text = pos ? pos : "";
    LogPointsByConnector(text, points, count);
    if (pos) *pos = '\0';
    return pos;
}

int32_t ReportChainBreak(int32_t number, const char* word, ChainRecord* C, int32_t k) {
    // The chain's fragments: one run of the fragment list.
    int32_t first = -1, m = 0, T = 0;
    for (int32_t i = 0; i < XChainCount; ++i)
        if (XChains[i].index == k) {
            if (first < 0) first = i;
            ++m;
            T += XChains[i].contactCount;
        }
    if (first < 0) return number;
    ChainRecord* F = &XChains[first];
    double least = C->maxResistance, greatest = C->maxResistance;
    for (int f = 0; f < m; ++f) {
        least = std::fmin(least, F[f].maxResistance);
        greatest = std::fmax(greatest, F[f].maxResistance);
        if (!(F[f].checkStatus & 0x0002)) MarkChainReported(&F[f]);
    }
    std::string text;
    if (number >= 0) text += Format("\n%d) ", ++number);
    if (word && word[0]) text += Format("%s: ", word);
    const char* name = ChainNameWithOption(k);
    const bool within = !Open(C->maxResistance);
    int s = 0;
    if (!within) s = ((F[0].checkStatus & 0x2) ? 1 : 0) + (m > 1 && (F[1].checkStatus & 0x2) ? 2 : 0);
    const bool f2Single = m > 1 && F[1].contactCount == 1;

    // The single-point fragments from index from on, one line each.
    auto pointLines = [&](int from) {
        for (int f = from; f < m; ++f) {
            const int32_t P = F[f].contacts[0];
            const int32_t q2 = Partner(P);
            if (m < 3 || Open(Least(P)) || q2 < 0) {
                text += Format("%s\n", PointName(P));
            } else {
                const double d = std::fabs(Least(P) - Least(q2));
                if (d < 1.0 || (Least(P) > 10 * d && Least(q2) > 10 * d))
                    text += Format("%s, R=%s\n", PointName(P), FormatOhms(Least(P)));
                else
                    text += Format("%s и %s, R=%s", PointName(P), PointName(q2), FormatOhms(Least(P)));
            }
            Log2(text);
            text = " - ";
        }
    };
    auto swapForm = [&]() {
        if (m == 2) {
            // Without a short group joining F1 or F2 the kinds drop out.
            if (s & 1) s &= ~1;
            if (s & 2) s &= ~2;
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

    if (IsPointSwap(first, m, s) || (F[0].contactCount == 1 && Open(least))) {
        swapForm();
        return number;
    }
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
            const bool oneSegment = m == 2 || F[2].contactCount == 1;
            if (oneSegment && F[1].contactCount <= 2) text = "  сегментом ";
            else if (oneSegment) text = "  сегментом\n - ";
            else text = "  сегментами\n - ";
            int f = 1;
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
            if (f2Single) text += ":\n  сегментом ";
            else if (allMulti) text += " сегментами:\n - ";
            else text += ":\n  сегментами\n - ";
            int f = 0;
            for (; f < m && F[f].contactCount > 1; ++f) {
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
    if (f2Single && s == 2 && !(Open(greatest) && !Open(least))) swapForm();
    return number;
}

void LogChainSummary(ChainRecord* C, int32_t k, double N) {
    if (!C || C->contactCount < 2 || XChainCount == 0) return;
    if (C->optionMask)
        for (int b = 0; b < 30; ++b)
            if ((C->optionMask >> b & 1) && OptionRNorm[b] >= 0.0) {
                N = OptionRNorm[b];
                break;
            }
    int m = 0;
    for (int32_t i = 0; i < XChainCount; ++i) m += XChains[i].index == k;
    if (m == 0) return;
    const int32_t p0 = C->contacts[0];
    bool scattered = false, allOpen = Open(Least(p0));
    double R = Least(p0);
    for (int i = 1; i < C->contactCount; ++i) {
        const int32_t p = C->contacts[i];
        scattered = scattered || Partner(p) != p0;
        R = !Open(R) ? std::fmax(R, Least(p)) : Least(p);
        allOpen = allOpen && Open(Least(p));
    }
    std::string text = Format("Цепь %s:", ChainNameWithOption(k));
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
                        for (auto& d : done) twice = twice || (d.first == q && d.second == p);
                        if (twice) continue;
                        done.emplace_back(p, q);
                        text += Format(" %s и %s: ", PointName(p), PointName(q)) + value(Least(p));
                    }
                    flush();
                }
            }
        } else {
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
