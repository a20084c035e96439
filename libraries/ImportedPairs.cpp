// Point pairs and chain points from an imported sheet, by the columns of the
// current import settings; names cleaned into the forms the UUT descriptions
// accept, repeated connectors, contacts and chains merged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common.h"
#include "hardware/common.h"
#include "libraries/Libraries.h"

namespace {

constexpr unsigned char kNumberSign = 0xB9;  // "№"
constexpr size_t kPairConnBuffer = 76;
constexpr size_t kChainConnBuffer = 68;

const char* SkipLeadingBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// A text block of the terminated texts, and the pointers into it.
char* PackTexts(const std::vector<std::string>& texts, std::vector<char*>* at) {
    size_t total = 1;
    for (const std::string& t : texts) total += t.size() + 1;
    auto* block = static_cast<char*>(MemAlloc(MEM_HERE, total));
    if (!block) return nullptr;
    char* p = block;
    at->clear();
    for (const std::string& t : texts) {
        std::memcpy(p, t.c_str(), t.size() + 1);
        at->push_back(p);
        p += t.size() + 1;
    }
    *p = '\0';
    return block;
}

template <class T>
T* CopyArray(const std::vector<T>& items) {
    auto* out = static_cast<T*>(MemCalloc(MEM_HERE, sizeof(T) * (items.size() + 1)));
    if (out && !items.empty()) std::memcpy(out, items.data(), sizeof(T) * items.size());
    return out;
}

bool ColumnOf(int column, const ImportedSheet* sheet) { return column >= 1 && column <= sheet->cols; }

char* Cell(ImportedSheet* sheet, int row, int column) {
    if (column < 1 || column > IMPORT_MAX_COLS) return ImportEmptyText;
    char* cell = sheet->row[row].cell[column - 1];
    return cell ? cell : ImportEmptyText;
}

// In the two-column style a connector cell "X1:5" beside its contact cell
// "5" is the connector X1; beside another contact the colon becomes "_".
void SplitConnectorColons(ImportedSheet* sheet, int first, int connColumn, int contactColumn) {
    for (int r = first; r < sheet->rows; ++r) {
        char* conn = Cell(sheet, r, connColumn);
        const char* contact = Cell(sheet, r, contactColumn);
        for (char* colon = std::strchr(conn, ':'); colon; colon = std::strchr(colon + 1, ':')) {
            if (CollateUutNames(contact, colon + 1) == 0) {
                *colon = '\0';
                break;
            }
            *colon = '_';
        }
    }
}

// Names equal under the comparison given share a bucket of their hash.
class NameIndex {
 public:
    template <class Equal>
    int Find(const char* name, Equal equal) const {
        auto it = buckets_.find(HashName(name));
        if (it == buckets_.end()) return -1;
        for (int i : it->second)
            if (equal(i)) return i;
        return -1;
    }
    void Add(const char* name, int index) { buckets_[HashName(name)].push_back(index); }

 private:
    std::unordered_map<uint32_t, std::vector<int>> buckets_;
};

// A point's connector and contact, cleaned, from its cells by the style.
struct PointText {
    char conn[kPairConnBuffer];
    char* contact;
};

void ReadPoint(const ImportSettings& s, char* connCell, char* contactCell, size_t size, PointText* out) {
    if (s.jcstyle == 1) {
        CleanConnectorName(out->conn, connCell, size);
        out->contact = contactCell;
    } else {
        const char delim = static_cast<char>(s.jcdelim & 0xFF);
        CleanConnectorPart(out->conn, connCell, delim, size);
        char* after = delim ? std::strchr(connCell, delim) : nullptr;
        out->contact = after ? after + 1 : ImportEmptyText;
    }
    if (*out->contact) CleanContactName(out->contact, out->contact);
}

}  // namespace

// ---- name cleaners ----------------------------------------------------------------------

char* CleanConnectorName(char* target, const char* source, size_t size) {
    const char* p = SkipLeadingBlanks(source);
    char* out = target;
    for (; *p && static_cast<size_t>(out - target) + 1 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ' || c == ',' || c == '.' || c == '/' || c == ';' || c == '$' || c == '#' || c == kNumberSign)
            *out++ = '_';
        else if (c == '+')
            *out++ = 'P';
        else
            *out++ = static_cast<char>(c);
    }
    *out = '\0';
    return out;
}

char* CleanConnectorPart(char* target, const char* source, char stop, size_t size) {
    const char* p = SkipLeadingBlanks(source);
    char* out = target;
    for (; *p && *p != stop && static_cast<size_t>(out - target) + 1 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ' || c == '.' || c == ',' || c == '/' || c == ';' || c == ':' || c == '$' || c == '#' || c == '=' ||
            c == kNumberSign)
            *out++ = '_';
        else if (c == '+')
            *out++ = 'P';
        else
            *out++ = static_cast<char>(c);
    }
    *out = '\0';
    return out;
}

char* CleanContactName(char* target, const char* source) {
    const char* p = SkipLeadingBlanks(source);
    char* out = target;
    for (; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '(' || c == '{' || c == '}' || c == '.') continue;
        if (c == ' ' || c == '-' || c == ',' || c == '/' || c == ';' || c == '$' || c == '#' || c == '=' ||
            c == kNumberSign)
            *out++ = '_';
        else if (c == '+')
            *out++ = 'P';
        else
            *out++ = static_cast<char>(c);
    }
    *out = '\0';
    return out;
}

// ---- point pairs ------------------------------------------------------------------------

namespace {

struct PairBuild {
    std::vector<std::string> connNames;
    std::vector<ImportedPoint> points;
    std::vector<ImportedPair> pairs;
    std::vector<std::string> bounds;  // one per pair, empty: none
    std::vector<std::vector<int>> connPoints;
    std::vector<NameIndex> connContacts;  // per connector: its points by contact
    NameIndex conns;

    // The point of this connector and contact, new when not there yet;
    // -1 when the indexes would not fit their fields.
    int Point(const char* conn, char* contact) {
        int c = conns.Find(conn, [&](int i) { return CompareNamesNoCase(connNames[static_cast<size_t>(i)].c_str(), conn) == 0; });
        if (c < 0) {
            if (connNames.size() >= INT16_MAX) return -1;
            c = static_cast<int>(connNames.size());
            connNames.emplace_back(conn);
            conns.Add(conn, c);
            connPoints.emplace_back();
            connContacts.emplace_back();
        }
        const size_t ci = static_cast<size_t>(c);
        int p = connContacts[ci].Find(contact, [&](int i) {
            return CompareNamesCase(points[static_cast<size_t>(i)].contactText, contact) == 0;
        });
        if (p < 0) {
            if (connPoints[ci].size() >= INT16_MAX) return -1;
            p = static_cast<int>(points.size());
            points.push_back(ImportedPoint{static_cast<int16_t>(c), -1, 0, contact});
            connPoints[ci].push_back(p);
            connContacts[ci].Add(contact, p);
        }
        points[static_cast<size_t>(p)].contactText = contact;
        return p;
    }
};

// ">lower <upper" with the smaller first, the value alone without an upper
// bound; empty when the cell does not begin with a value.
std::string BoundsOf(char* cell) {
    double lower = -1.0, upper = -1.0;
    // A hyphen that begins the value is its sign ("-0.5"); the range's is
    // the first one after it.
    const char* first = SkipLeadingBlanks(cell);
    char* hyphen = std::strchr(cell + (first - cell) + (*first == '-' ? 1 : 0), '-');
    const char* upperText = nullptr;
    if (hyphen) {
        upperText = hyphen + 1;
        while (*upperText == ' ') ++upperText;
        char* end = hyphen;
        while (end > cell && end[-1] == ' ') --end;
        *end = '\0';
        if (!ParseOhms(upperText, &upper)) upper = -1.0;
    }
    if (!ParseOhms(cell, &lower)) return {};
    if (upper < 0.0) return cell;
    std::string text = ">";
    if (lower <= upper) text.append(cell).append(" <").append(upperText);
    else text.append(upperText).append(" <").append(cell);
    return text;
}

}  // namespace

ImportedPairList* ParseImportedPairs(ImportedSheet* sheet) {
    ImportSettings* s = CurrentImportSettings;
    if (!s || !sheet || !sheet->row) return nullptr;
    if (!ColumnOf(s->jnum1, sheet) || !ColumnOf(s->jnum2, sheet)) return nullptr;
    if (s->jcstyle == 1 && (!ColumnOf(s->cnum1, sheet) || !ColumnOf(s->cnum2, sheet))) return nullptr;
    if (s->jcstyle != 1) s->cnum1 = s->cnum2 = 0;
    const bool twoColumns = s->jcstyle == 1;
    const int first = s->line1 > 1 ? s->line1 - 1 : 0;
    if (twoColumns) {
        SplitConnectorColons(sheet, first, s->jnum1, s->cnum1);
        SplitConnectorColons(sheet, first, s->jnum2, s->cnum2);
    }
    const bool values = s->usevnum == 1 && s->vnum >= 1;

    PairBuild b;
    char* remembered1 = nullptr;
    char* remembered2 = nullptr;
    for (int r = first; r < sheet->rows; ++r) {
        char* j1 = Cell(sheet, r, s->jnum1);
        char* j2 = Cell(sheet, r, s->jnum2);
        char* c1 = twoColumns ? Cell(sheet, r, s->cnum1) : ImportEmptyText;
        char* c2 = twoColumns ? Cell(sheet, r, s->cnum2) : ImportEmptyText;
        if (!*j1 && !*c1) {
            remembered1 = nullptr;
            continue;
        }
        if (!*j2 && !*c2) {
            remembered2 = nullptr;
            continue;
        }
        if (!twoColumns || *j1) remembered1 = j1;
        if (!twoColumns || *j2) remembered2 = j2;
        if (!remembered1 || !*remembered1 || !remembered2 || !*remembered2) continue;
        PointText a, z;
        ReadPoint(*s, remembered1, c1, kPairConnBuffer, &a);
        ReadPoint(*s, remembered2, c2, kPairConnBuffer, &z);
        const int p1 = b.Point(a.conn, a.contact);
        const int p2 = p1 < 0 ? -1 : b.Point(z.conn, z.contact);
        if (p1 < 0 || p2 < 0) continue;
        char* value = values ? Cell(sheet, r, s->vnum) : ImportEmptyText;
        b.pairs.push_back(ImportedPair{p1, p2, nullptr});
        b.bounds.push_back(*value ? BoundsOf(value) : std::string());
    }

    auto* list = static_cast<ImportedPairList*>(MemCalloc(MEM_HERE, sizeof(ImportedPairList)));
    if (!list) return nullptr;
    std::vector<char*> at;
    list->connNames = PackTexts(b.connNames, &at);
    list->connCount = static_cast<int32_t>(b.connNames.size());
    list->conns = CopyArray(std::vector<ImportedConnector>(b.connNames.size()));
    for (size_t c = 0; c < at.size() && list->conns; ++c) list->conns[c].name = at[c];

    // Contacts grouped by connector, in the order the points appeared.
    std::vector<std::string> contacts;
    std::vector<std::pair<size_t, int>> owners;  // connector, point
    for (size_t c = 0; c < b.connPoints.size(); ++c)
        for (int p : b.connPoints[c]) {
            ImportedPoint& point = b.points[static_cast<size_t>(p)];
            if (!point.contactText || !*point.contactText) {
                point.contactText = nullptr;
                continue;
            }
            contacts.emplace_back(point.contactText);
            owners.emplace_back(c, p);
        }
    list->contactNames = PackTexts(contacts, &at);
    if (list->conns) {
        std::vector<std::vector<char*>> perConn(b.connPoints.size());
        for (size_t i = 0; i < owners.size() && i < at.size(); ++i) {
            auto& names = perConn[owners[i].first];
            b.points[static_cast<size_t>(owners[i].second)].contact = static_cast<int16_t>(names.size());
            names.push_back(at[i]);
        }
        for (size_t c = 0; c < perConn.size(); ++c) {
            list->conns[c].contactCount = static_cast<int32_t>(perConn[c].size());
            list->conns[c].contacts = perConn[c].empty() ? nullptr : CopyArray(perConn[c]);
        }
    }

    std::vector<std::string> boundTexts;
    std::vector<size_t> boundPairs;
    for (size_t i = 0; i < b.bounds.size(); ++i)
        if (!b.bounds[i].empty()) {
            boundTexts.push_back(b.bounds[i]);
            boundPairs.push_back(i);
        }
    if (values) {
        list->boundsText = PackTexts(boundTexts, &at);
        for (size_t i = 0; i < boundPairs.size() && i < at.size(); ++i) b.pairs[boundPairs[i]].bounds = at[i];
    }
    list->pointCount = static_cast<int32_t>(b.points.size());
    list->points = CopyArray(b.points);
    list->pairCount = static_cast<int32_t>(b.pairs.size());
    list->pairs = CopyArray(b.pairs);
    return list;
}

void FreeImportedPairs(ImportedPairList* list) {
    if (!list) return;
    MemFree(list->points);
    MemFree(list->pairs);
    if (list->conns)
        for (int c = 0; c < list->connCount; ++c) MemFree(list->conns[c].contacts);
    MemFree(list->conns);
    MemFree(list->connNames);
    MemFree(list->contactNames);
    MemFree(list->boundsText);
    MemFree(list);
}

// ---- chain points -----------------------------------------------------------------------

ImportedChainList* ParseImportedChainPoints(ImportedSheet* sheet) {
    ImportSettings* s = CurrentImportSettings;
    if (!s || !sheet || !sheet->row) return nullptr;
    if (!ColumnOf(s->jnum1, sheet) || !ColumnOf(s->chanum, sheet)) return nullptr;
    if (s->jcstyle == 1 && !ColumnOf(s->cnum1, sheet)) return nullptr;
    if (s->jcstyle != 1) s->cnum1 = 0;
    const bool twoColumns = s->jcstyle == 1;
    const int first = s->line1 > 1 ? s->line1 - 1 : 0;
    if (twoColumns) SplitConnectorColons(sheet, first, s->jnum1, s->cnum1);

    std::vector<std::string> chainNames;
    std::vector<std::vector<std::string>> chainPoints;
    std::vector<std::pair<int, std::string>> points;  // chain, name, in row order
    NameIndex chains;
    char* connector = nullptr;
    char* chain = nullptr;
    for (int r = first; r < sheet->rows; ++r) {
        char* j = Cell(sheet, r, s->jnum1);
        char* c = twoColumns ? Cell(sheet, r, s->cnum1) : ImportEmptyText;
        char* h = Cell(sheet, r, s->chanum);
        if (!*j && !*c) {
            connector = chain = nullptr;
            continue;
        }
        if (!twoColumns || *j) connector = j;
        if (!connector || !*connector) continue;
        if (*h) chain = h;
        if (!chain || !*chain) continue;
        int k = chains.Find(chain, [&](int i) { return CompareNamesNoCase(chainNames[static_cast<size_t>(i)].c_str(), chain) == 0; });
        if (k < 0) {
            k = static_cast<int>(chainNames.size());
            chainNames.emplace_back(chain);
            chains.Add(chain, k);
            chainPoints.emplace_back();
        }
        PointText t;
        ReadPoint(*s, connector, c, kChainConnBuffer, &t);
        std::string name = t.conn;
        if (*t.contact) name.append(":").append(t.contact);
        auto& known = chainPoints[static_cast<size_t>(k)];
        bool repeated = false;
        for (const std::string& n : known)
            if (CollateUutNames(n.c_str(), name.c_str()) == 0) {
                repeated = true;
                break;
            }
        if (repeated) continue;
        known.push_back(name);
        points.emplace_back(k, std::move(name));
    }

    auto* list = static_cast<ImportedChainList*>(MemCalloc(MEM_HERE, sizeof(ImportedChainList)));
    if (!list) return nullptr;
    std::vector<char*> chainAt, pointAt;
    list->chainNames = PackTexts(chainNames, &chainAt);
    std::vector<std::string> names;
    names.reserve(points.size());
    for (const auto& p : points) names.push_back(p.second);
    list->pointNames = PackTexts(names, &pointAt);
    std::vector<ImportedChainPoint> out;
    std::vector<std::vector<char*>> perChain(chainNames.size());
    for (size_t i = 0; i < points.size() && i < pointAt.size() && !chainAt.empty(); ++i) {
        const int k = points[i].first;
        out.push_back(ImportedChainPoint{k, pointAt[i], chainAt[static_cast<size_t>(k)]});
        perChain[static_cast<size_t>(k)].push_back(pointAt[i]);
    }
    list->pointCount = static_cast<int32_t>(out.size());
    list->points = CopyArray(out);
    std::vector<ImportedChain> chainsOut;
    for (size_t k = 0; k < chainNames.size() && k < chainAt.size(); ++k)
        chainsOut.push_back(ImportedChain{chainAt[k], static_cast<int32_t>(perChain[k].size()), CopyArray(perChain[k])});
    list->chainCount = static_cast<int32_t>(chainsOut.size());
    list->chains = CopyArray(chainsOut);
    return list;
}

void FreeImportedChainPoints(ImportedChainList* list) {
    if (!list) return;
    MemFree(list->points);
    if (list->chains)
        for (int k = 0; k < list->chainCount; ++k) MemFree(list->chains[k].points);
    MemFree(list->chains);
    MemFree(list->chainNames);
    MemFree(list->pointNames);
    MemFree(list);
}
