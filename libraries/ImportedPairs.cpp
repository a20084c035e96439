// Point pairs and chain points from an imported sheet, by the columns of the
// current import settings; names cleaned into the forms the UUT descriptions
// accept, repeated connectors, contacts and chains merged.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// The points by connector and contact in one open-addressing table, each
// slot with the key (mixed from the connector and the contact's name hash),
// the connector, the contact's latest text and, when it is short, a copy of
// the name: a look-up of a large table of shuffled rows touches one line of
// memory, as for a small one. The latest texts go to the points at the end.
class PointTable {
public:
    explicit PointTable(size_t expected) { Resize(expected); }
    static uint32_t Key(int conn, const char* contact) {
        return HashName(contact) ^ (static_cast<uint32_t>(conn) + 1u) * 0x9E3779B1u;
    }
    // The point of the connector whose contact compares equal (case kept),
    // its slot's text made this one; -1 when none.
    int Find(uint32_t key, int conn, char* contact, const std::vector<ImportedPoint>& points) {
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.point < 0) return -1;
            if (s.key != key || s.conn != conn) continue;
            const char* name = s.name[0] ? s.name : points[static_cast<size_t>(s.point)].contactText;
            if (CompareNamesCase(name, contact) != 0) continue;
            s.text = contact;
            return s.point;
        }
    }
    void Add(uint32_t key, int conn, char* contact, int point) {
        if (4 * (used_ + 1) > 3 * slots_.size()) Resize(2 * used_ + 2);
        Slot s{key, point, contact, static_cast<int16_t>(conn), {}};
        const size_t n = std::strlen(contact);
        if (n > 0 && n < sizeof s.name) std::memcpy(s.name, contact, n + 1);
        Put(s);
    }
    void Prefetch(uint32_t key) const { __builtin_prefetch(&slots_[Home(key)]); }
    // Every point's contact text: the one of the last row that named it.
    void GiveTexts(std::vector<ImportedPoint>& points) const {
        for (const Slot& s : slots_)
            if (s.point >= 0) points[static_cast<size_t>(s.point)].contactText = s.text;
    }

private:
    struct Slot {
        uint32_t key;
        int32_t point;  // -1: free
        char* text;
        int16_t conn;
        char name[14];  // empty: too long, read through the point
    };
    static_assert(sizeof(Slot) == 32, "two slots a cache line");
    size_t Home(uint32_t key) const { return (key * 0x85EBCA6Bu ^ (key >> 15)) & mask_; }
    void Put(const Slot& slot) {
        size_t i = Home(slot.key);
        while (slots_[i].point >= 0) i = (i + 1) & mask_;
        slots_[i] = slot;
        ++used_;
    }
    void Resize(size_t entries) {
        size_t capacity = 64;
        while (3 * capacity < 4 * entries) capacity <<= 1;
        std::vector<Slot> old(capacity, Slot{0, -1, nullptr, 0, {}});
        old.swap(slots_);
        mask_ = capacity - 1;
        used_ = 0;
        for (const Slot& s : old)
            if (s.point >= 0) Put(s);
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0, used_ = 0;
};

struct PairBuild {
    // Most tables name each point in two rows: room for half the rows' points first.
    explicit PairBuild(size_t rows) : pointsByName(rows / 2 + 16) {}
    std::vector<std::string> connNames;
    std::vector<ImportedPoint> points;
    std::vector<ImportedPair> pairs;
    std::vector<std::string> bounds;  // one per pair when values are read, empty: none
    std::vector<std::vector<int>> connPoints;
    NameIndex conns;
    PointTable pointsByName;

    // The connector of this name, new when not there yet; -1 when its index
    // would not fit its field.
    int Connector(const char* conn) {
        int c = conns.Find(conn, [&](int i) { return CompareNamesNoCase(connNames[static_cast<size_t>(i)].c_str(), conn) == 0; });
        if (c >= 0) return c;
        if (connNames.size() >= INT16_MAX) return -1;
        c = static_cast<int>(connNames.size());
        connNames.emplace_back(conn);
        conns.Add(conn, c);
        connPoints.emplace_back();
        return c;
    }
    // The point of the connector and contact (key: PointTable::Key), new
    // when not there yet; -1 when its index would not fit its field.
    int Point(int c, char* contact, uint32_t key) {
        int p = pointsByName.Find(key, c, contact, points);
        if (p >= 0) return p;
        const size_t ci = static_cast<size_t>(c);
        if (connPoints[ci].size() >= INT16_MAX) return -1;
        p = static_cast<int>(points.size());
        points.push_back(ImportedPoint{static_cast<int16_t>(c), -1, 0, contact});
        connPoints[ci].push_back(p);
        pointsByName.Add(key, c, contact, p);
        return p;
    }
};

// The two points a row names, found before any is looked up, so that the
// look-ups can ask for their slots ahead.
struct RowPoints {
    char* contact[2];
    int32_t row;
    int16_t conn[2];
    uint32_t key[2];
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

    PairBuild b(static_cast<size_t>(sheet->rows));
    std::vector<RowPoints> named;
    named.reserve(static_cast<size_t>(sheet->rows));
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
        const int n1 = b.Connector(a.conn), n2 = n1 < 0 ? -1 : b.Connector(z.conn);
        if (n1 < 0 || n2 < 0) continue;
        RowPoints rp{{a.contact, z.contact}, r, {static_cast<int16_t>(n1), static_cast<int16_t>(n2)}, {0, 0}};
        for (int k = 0; k < 2; ++k) rp.key[k] = PointTable::Key(rp.conn[k], rp.contact[k]);
        named.push_back(rp);
    }
    // The rows in order; the slots of the rows a few ahead are fetched
    // meanwhile (a shuffled table would otherwise wait on memory at every row).
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < named.size(); ++i) {
        if (i + kAhead < named.size())
            for (uint32_t key : named[i + kAhead].key) b.pointsByName.Prefetch(key);
        RowPoints& rp = named[i];
        const int p1 = b.Point(rp.conn[0], rp.contact[0], rp.key[0]);
        const int p2 = p1 < 0 ? -1 : b.Point(rp.conn[1], rp.contact[1], rp.key[1]);
        if (p1 < 0 || p2 < 0) continue;
        char* value = values ? Cell(sheet, rp.row, s->vnum) : ImportEmptyText;
        b.pairs.push_back(ImportedPair{p1, p2, nullptr});
        if (values) b.bounds.push_back(*value ? BoundsOf(value) : std::string());
    }

    b.pointsByName.GiveTexts(b.points);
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
    std::vector<std::unordered_set<std::string>> chainPoints;  // each chain's points by collation key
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
        // A point that collates equal to an earlier one of its chain is not counted.
        if (!chainPoints[static_cast<size_t>(k)].insert(CollationKey(name.c_str(), UutNamesCaseSensitive != 0)).second)
            continue;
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
