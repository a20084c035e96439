// The matrix group finder: the points laid out in a square grid, whole
// lines (columns, rows, diagonals, anti-diagonals) tested against the rest
// of their family; crossing clean and faulty lines leaves small groups that
// can be shorted only among themselves.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/common.h"
#include "measure/Meas6483.h"

namespace {

// Both marks are negative, and the code tells a point from a gap by testing for >= 0, so point
// numbers must be zero or more.
constexpr int32_t kEmpty = -1;
constexpr int32_t kCleared = -2;

struct Family {
    std::vector<CheckResultGroup> lines;
};

// A point sits in four cells, one per family, and the lines hold raw pointers into pool. Copying a
// Grid would leave the copy's lines pointing at the first one's cells; resizing pool after Build
// would leave them dangling.
struct Grid {
    int32_t s = 0, d = 0;
    std::vector<int32_t> pool;  // 2s^2 + 2d^2 cells, -1 first
    Family cols, rows, diags, anti;

    void Build(const int32_t* points, int32_t n) {
        // s becomes the smallest side with s * s >= n; the two loops correct a badly rounded root.
        // For n = 10 it is 3, then 4 since 9 != 10, which gives d = 7 and 2 * 16 + 2 * 49 = 130
        // cells.
        s = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(n))));
        while ((s + 1) * (s + 1) <= n) ++s;
        while (s * s > n) --s;
        if (s * s != n) ++s;
        d = 2 * s - 1;
        pool.assign(static_cast<size_t>(2 * s * s + 2 * d * d), kEmpty);
        int32_t* at = pool.data();
        auto make = [&](Family& f, int32_t count, int32_t length) {
            f.lines.resize(static_cast<size_t>(count));
            for (auto& l : f.lines) {
                l.flag = 0;
                l.count = length;
                l.items = at;
                at += length;
            }
        };
        make(cols, s, s);
        make(rows, s, s);
        make(diags, d, d);
        make(anti, d, d);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t r = k / s, c = k % s;
            // With s = 4, k = 6 gives r = 1, c = 2: column 2 position 1, row 1 position 2,
            // diagonal 2 position 3, anti-diagonal 3 position 2. Line and position swap places
            // between the two families of a pair, which BuildCandidateGroups and the clearing
            // loops depend on.
            cols.lines[c].items[r] = points[k];
            rows.lines[r].items[c] = points[k];
            diags.lines[s - 1 - c + r].items[c + r] = points[k];
            anti.lines[c + r].items[s - 1 - c + r] = points[k];
        }
    }

    // Takes the point out of all four families, so that later diagonal tests and candidate groups
    // no longer see it.
    void Clear(int32_t p) {
        for (Family* f : {&cols, &rows, &diags, &anti})
            for (auto& l : f->lines)
                for (int32_t i = 0; i < l.count; ++i)
                    if (l.items[i] == p) l.items[i] = kCleared;
    }
};

struct Finder {
    const int32_t* points;
    int32_t n;
    MxTestFn test;
    void* context;
    int32_t polarity;
    std::vector<int32_t> list1, list2;
    double progressStart, progressStep;
    int32_t visited = 0;

    // Counts lines that are then skipped too, since progressStep is a share per line and not per
    // test made.
    void Tick() { SetStepProgress(progressStart + (++visited) * progressStep); }

    // The line tests of one family; 0, or a negative result, or 1 on a stop.
    int32_t TestFamily(Family& f) {
        // Mode 2 goes over the family twice, with busMode 1 and then 2. Flags are reset once,
        // ahead of both passes, so a line ends clean only if neither pass found a fault.
        const int passes = polarity == 2 ? 2 : 1;
        for (auto& l : f.lines) l.flag = 0;
        for (int pass = 0; pass < passes; ++pass) {
            if (polarity == 2 && d6483) d6483->busMode = pass == 0 ? 1 : 2;
            for (size_t i = 0; i < f.lines.size(); ++i) {
                Tick();
                list1.clear();
                list2.clear();
                for (int32_t j = 0; j < f.lines[i].count; ++j)
                    if (f.lines[i].items[j] >= 0) list1.push_back(f.lines[i].items[j]);
                for (size_t o = 0; o < f.lines.size(); ++o)
                    if (o != i)
                        for (int32_t j = 0; j < f.lines[o].count; ++j)
                            if (f.lines[o].items[j] >= 0) list2.push_back(f.lines[o].items[j]);
                // A line with no points, or with nothing left to test it against, keeps flag 0 and
                // counts as clean.
                if (list1.empty() || list2.empty()) continue;
                if (f.lines[i].flag > 0) continue;  // found faulty in the first polarity
                const int32_t r = test(context, list1.data(), static_cast<int32_t>(list1.size()), list2.data(),
                                       static_cast<int32_t>(list2.size()));
                if (r > 0) f.lines[i].flag = r;
                PumpEventsIfDue();
                // Either early return may leave busMode at 2; fail() in MxFindGroups puts it back
                // to 1.
                if (r < 0) return r;
                if (StopRequested.load()) return 1;
            }
        }
        if (polarity == 2 && d6483) d6483->busMode = 1;
        return 0;
    }
};

bool LineHasPoint(const CheckResultGroup& l) {
    for (int32_t i = 0; i < l.count; ++i)
        if (l.items[i] >= 0) return true;
    return false;
}

}  // namespace

// A point on a clean line of A can be shorted only within that line, so its partners lie where the
// line crosses faulty lines of B; the same holds the other way round. Crossings of two faulty
// lines form one last group, and clean with clean is left out. A point thus lands in at most one
// group: output needs room for 2 * lines + 1 groups and itemPool for all the points. The caller
// sets *itemsUsed, as it is the offset where writing starts.
int32_t BuildCandidateGroups(const CheckResultGroup* a, const CheckResultGroup* b, int32_t lines,
                             CheckResultGroup* output, int32_t* itemPool, int32_t* itemsUsed) {
    // Cell (line i of A, position j) lies on line j of B at position i.
    int32_t k = 0;
    auto emit = [&](const std::vector<int32_t>& g) {
        if (g.size() < 2) return;
        output[k].flag = 0;
        output[k].count = static_cast<int32_t>(g.size());
        output[k].items = itemPool + *itemsUsed;
        std::copy(g.begin(), g.end(), output[k].items);
        *itemsUsed += output[k].count;
        ++k;
    };
    for (int32_t i = 0; i < lines; ++i) {
        if (a[i].flag > 0) continue;
        std::vector<int32_t> g;
        for (int32_t j = 0; j < a[i].count && j < lines; ++j)
            if (a[i].items[j] >= 0 && b[j].flag > 0) g.push_back(a[i].items[j]);
        emit(g);
    }
    for (int32_t j = 0; j < lines; ++j) {
        if (b[j].flag > 0) continue;
        std::vector<int32_t> g;
        for (int32_t i = 0; i < b[j].count && i < lines; ++i)
            if (b[j].items[i] >= 0 && a[i].flag > 0) g.push_back(b[j].items[i]);
        emit(g);
    }
    std::vector<int32_t> g;
    for (int32_t j = 0; j < lines; ++j) {
        if (b[j].flag <= 0) continue;
        for (int32_t i = 0; i < b[j].count && i < lines; ++i)
            if (b[j].items[i] >= 0 && a[i].flag > 0) g.push_back(b[j].items[i]);
    }
    emit(g);
    return k;
}

// Returns 0 with ResultGroups filled, or 0 without groups when nothing is suspect or a stop was
// requested; a negative value is an error from test or a failed allocation. The items of the
// groups lie in ResultPool, so they last only until that pool is written again.
int32_t MxFindGroups(const int32_t* points, int32_t n, MxTestFn test, void* context, int32_t polarityMode) {
    DropResultGroups();
    ResultPoolUsed = 0;
    if (n <= 0) return 0;
    // Fewer than five points come back as one group without a single test.
    if (n < 5) {
        ResultGroups = static_cast<CheckResultGroup*>(MemCalloc(MEM_HERE, sizeof(CheckResultGroup)));
        if (!ResultGroups) return -1;
        std::copy(points, points + n, ResultPool);
        ResultGroups[0] = {0, n, ResultPool};
        ResultGroupCount = 1;
        ResultPoolUsed = n;
        return 0;
    }
    Grid grid;
    grid.Build(points, n);
    const int32_t s = grid.s, d = grid.d;
    Finder f{points, n, test, context, polarityMode, {}, {}, StepProgress, 0.0};
    f.list1.reserve(static_cast<size_t>(n));
    f.list2.reserve(static_cast<size_t>(n));
    const int passes = polarityMode == 2 ? 2 : 1;
    f.progressStep = (100.0 - StepProgress) / std::max(1, passes * (2 * s + 2 * d));
    // A stop (1) and an empty result (0) both come out as 0, while a negative code passes through;
    // the groups are dropped either way.
    auto fail = [&](int32_t r) {
        if (d6483 && polarityMode == 2) d6483->busMode = 1;
        DropResultGroups();
        ResultPoolUsed = 0;
        return r < 0 ? r : 0;
    };
    int32_t r = f.TestFamily(grid.cols);
    if (r == 0) r = f.TestFamily(grid.rows);
    if (r != 0) return fail(r);

    // Points on a clean column and a clean row are shorted to nothing.
    for (int32_t c = 0; c < s; ++c)
        if (grid.cols.lines[c].flag <= 0)
            for (int32_t i = 0; i < s; ++i) {
                // Position i of column c lies on row i. A partner would have to share both the
                // column and the row, which only the point itself does.
                const int32_t p = grid.cols.lines[c].items[i];
                if (p >= 0 && grid.rows.lines[i].flag <= 0) grid.Clear(p);
            }
    std::vector<CheckResultGroup> cand1(static_cast<size_t>(2 * s + 1));
    std::vector<int32_t> pool1(static_cast<size_t>(n) + 1);
    int32_t used1 = 0;
    const int32_t k1 = BuildCandidateGroups(grid.cols.lines.data(), grid.rows.lines.data(), s, cand1.data(),
                                            pool1.data(), &used1);
    if (k1 == 0) return fail(0);

    // Diagonals: tested only when the candidates are many.
    const bool testDiagonals = used1 >= 2 * d;
    // With s = 4 and d = 7 it takes 14 candidates to start the 14 diagonal tests of one polarity.
    if (testDiagonals) {
        r = f.TestFamily(grid.diags);
        if (r == 0) r = f.TestFamily(grid.anti);
        if (r != 0) return fail(r);
    } else {
        for (Family* fam : {&grid.diags, &grid.anti})
            for (auto& l : fam->lines) {
                const bool here = LineHasPoint(l);
                bool beside = false;
                for (auto& o : fam->lines)
                    if (&o != &l && LineHasPoint(o)) beside = true;
                // An untested line must not rule anything out, so a line with points is flagged as
                // faulty unless it holds all the points that remain.
                l.flag = here && beside ? 1 : 0;
            }
    }
    for (int32_t i = 0; i < d; ++i)
        if (grid.diags.lines[i].flag <= 0)
            for (int32_t j = 0; j < d; ++j) {
                const int32_t p = grid.diags.lines[i].items[j];
                if (p >= 0 && grid.anti.lines[j].flag <= 0) grid.Clear(p);
            }
    std::vector<CheckResultGroup> cand2(static_cast<size_t>(2 * d + 1));
    std::vector<int32_t> pool2(static_cast<size_t>(n) + 1);
    int32_t used2 = 0;
    const int32_t k2 = BuildCandidateGroups(grid.diags.lines.data(), grid.anti.lines.data(), d, cand2.data(),
                                            pool2.data(), &used2);

    // Result groups: each first-family group cut by the diagonal groups.
    std::vector<CheckResultGroup> out;
    int32_t used = 0;
    for (int32_t gi = 0; gi < k1; ++gi) {
        // A point can be shorted only inside its group from either pair of families, so the answer
        // is their overlap: {1, 2, 3, 4} cut by {1, 3, 9} and {2, 4} yields {1, 3} and {2, 4}. The
        // work is done on a copy, where used points are overwritten with kEmpty so that none
        // starts a second group.
        std::vector<int32_t> g(cand1[gi].items, cand1[gi].items + cand1[gi].count);
        for (size_t at = 0; at < g.size(); ++at) {
            const int32_t p = g[at];
            if (p < 0) continue;
            const CheckResultGroup* h = nullptr;
            for (int32_t hi = 0; hi < k2 && !h; ++hi)
                for (int32_t x = 0; x < cand2[hi].count; ++x)
                    if (cand2[hi].items[x] == p) {
                        h = &cand2[hi];
                        break;
                    }
            // In no diagonal group: the point was cleared or left alone, so nothing can be shorted
            // to it.
            if (!h) {
                g[at] = kEmpty;
                continue;
            }
            std::vector<int32_t> res;
            for (size_t q = at; q < g.size(); ++q) {
                if (g[q] < 0) continue;
                if (std::find(h->items, h->items + h->count, g[q]) != h->items + h->count) {
                    res.push_back(g[q]);
                    g[q] = kEmpty;
                }
            }
            if (res.size() >= 2 && used + static_cast<int32_t>(res.size()) <= 2 * CheckListRoom) {
                CheckResultGroup rg{0, static_cast<int32_t>(res.size()), ResultPool + used};
                std::copy(res.begin(), res.end(), rg.items);
                used += rg.count;
                out.push_back(rg);
            }
        }
    }
    if (d6483 && polarityMode == 2) d6483->busMode = 1;
    ResultPoolUsed = used;
    if (out.empty()) return 0;
    ResultGroups = static_cast<CheckResultGroup*>(MemAlloc(MEM_HERE, sizeof(CheckResultGroup) * out.size()));
    if (!ResultGroups) return fail(-1);
    std::copy(out.begin(), out.end(), ResultGroups);
    ResultGroupCount = static_cast<int32_t>(out.size());
    return 0;
}
