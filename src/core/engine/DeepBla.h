#pragma once
// Skipping steps of the deep rows: over a run of reference steps m .. m+n-1 the difference
// d of a pixel from the reference (d := 2 Z d + d^2 + dc each step), while it stays small
// enough, follows to second order
//     d_{m+n} = A d_m + B dc + C d_m^2 + D d_m dc + E dc^2.
// The table holds the coefficients and the radius of d_m within which the terms of third
// order left out err no more than the 80-bit single steps do, for runs of 2^l steps
// starting at m = 1 + i 2^l, each level merged from the one below. Keeping the square terms
// lets d grow about the square root of the tolerance larger than a linear run allows.
#include "core/base/Extended.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

struct TDeepReference;

// How far the reference orbit or its table is: `done` of `total` steps, from the thread that
// asked for them, every few thousand steps and once more with done == total at the end.
enum class TDeepStage { Reference, Table };
using TDeepProgress = std::function<void(TDeepStage stage, int64_t done, int64_t total)>;

// In ten bytes a value, not sixteen: the table is most of a deep window's memory.
struct TDeepBlaStep {
    Extended ARe, AIm, BRe, BIm, CRe, CIm, DRe, DIm, ERe, EIm;
    Extended Radius2;   // |d_m|^2 below this: the run may be skipped; 0 when never

    static TDeepBlaStep Of(long double ar, long double ai, long double br, long double bi,
                           long double cr, long double ci, long double dr, long double di,
                           long double er, long double ei, long double radius) {
        return {Extended::From(ar), Extended::From(ai), Extended::From(br), Extended::From(bi),
                Extended::From(cr), Extended::From(ci), Extended::From(dr), Extended::From(di),
                Extended::From(er), Extended::From(ei), Extended::From(radius)};
    }
};

// A value as two doubles whose sum is it exactly: two 8-byte loads and an add cost a fraction
// of one 10-byte load, which is most of a skip's cost otherwise.
struct TDoublePair {
    double Hi = 0, Lo = 0;
    operator long double() const { return static_cast<long double>(Hi) + Lo; }
    // False when x has no such pair (beyond the doubles' range, or its low part too small).
    static bool Make(long double x, TDoublePair& to) {
        to.Hi = static_cast<double>(x);
        to.Lo = static_cast<double>(x - to.Hi);
        return static_cast<long double>(to.Hi) + to.Lo == x;
    }
};

// A run with its values as pairs, the names TDeepBlaStep's.
struct TDeepBlaPairs {
    TDoublePair ARe, AIm, BRe, BIm, CRe, CIm, DRe, DIm, ERe, EIm, Radius2;
};

class TDeepBla {
public:
    // Runs of 4 and 8 steps cut the single steps near a minibrot by a third (they bridge to
    // the next longer run's start); runs of 2 would double the table for a tenth more.
    static constexpr int MinLevel = 2;

    // The run to skip at reference step m for |d_m|^2 = mag2, of at most `most` steps:
    // the longest that is valid, null when none is (m not on a run's start included).
    const TDeepBlaStep* Find(int m, long double mag2, int most, int& steps) const {
        if (TakesWhole(m, most, mag2 < Whole.Radius2, steps)) return &Whole;
        return FindIn(Levels, m, most, steps,
                      [&](size_t l, size_t i) { return mag2 < Levels[l][i].Radius2; });
    }
    // The same run from Pairs (which must be held).
    const TDeepBlaPairs* FindPairs(int m, long double mag2, int most, int& steps) const {
        if (TakesWhole(m, most, mag2 < WholePairs.Radius2, steps)) return &WholePairs;
        return FindIn(Pairs, m, most, steps,
                      [&](size_t l, size_t i) { return mag2 < Pairs[l][i].Radius2; });
    }
    // The same for a double mag2, from Up: eight bytes a level in arrays of their own, which
    // stay in the caches where the runs would not.
    template <class TRun>
    const TRun* FindUp(const std::vector<std::vector<TRun>>& levels, int m, double mag2, int most,
                       int& steps) const {
        if (TakesWhole(m, most, mag2 < WholeUp, steps)) {
            if constexpr (std::is_same_v<TRun, TDeepBlaPairs>) return &WholePairs;
            else return &Whole;
        }
        return FindIn(levels, m, most, steps, [&](size_t l, size_t i) { return mag2 < Up[l][i]; });
    }

    // below(level index, run index): |d_m|^2 is below that run's radius.
    template <class TRun, class TBelow>
    const TRun* FindIn(const std::vector<std::vector<TRun>>& levels, int m, int most, int& steps,
                       const TBelow& below) const {
        const unsigned start = static_cast<unsigned>(m - 1);
        if (m < 1 || (start & ((1u << MinLevel) - 1)) != 0 || levels.empty()) return nullptr;
        // A run's radius is never above its first half's: where the shortest run from m is
        // not valid, none is (most single steps end here).
        const size_t first = start >> MinLevel;
        if (first >= levels.front().size() || !below(0, first)) return nullptr;
        int level = start == 0 ? Top : __builtin_ctz(start);
        if (level > Top) level = Top;
        for (; level >= MinLevel; --level) {
            const int n = 1 << level;
            if (n > most) continue;
            const size_t l = static_cast<size_t>(level - MinLevel);
            const size_t i = start >> level;
            if (i < levels[l].size() && below(l, i)) {
                steps = n;
                return &levels[l][i];
            }
        }
        return nullptr;
    }

    // Asks the memory for the runs Find(m) looks at first: the shortest and the longest.
    void Prefetch(int m) const {
        if (!Pairs.empty()) return;   // small enough to stay in the caches
        const unsigned start = static_cast<unsigned>(m - 1);
        if (m < 1 || (start & ((1u << MinLevel) - 1)) != 0 || Levels.empty()) return;
        const size_t first = start >> MinLevel;
        if (first < Levels.front().size()) __builtin_prefetch(&Levels.front()[first].Radius2);
        int level = start == 0 ? Top : __builtin_ctz(start);
        if (level > Top) level = Top;
        const std::vector<TDeepBlaStep>& runs = Levels[static_cast<size_t>(level - MinLevel)];
        const size_t i = start >> level;
        if (level > MinLevel && i < runs.size()) {
            __builtin_prefetch(&runs[i]);
            __builtin_prefetch(reinterpret_cast<const char*>(&runs[i]) + 64);
        }
    }

    int64_t Bytes() const;
    // The left-out terms against the linear ones at most, per merge: the single step's own
    // rounding.
    long double Epsilon = 0;

    std::vector<std::vector<TDeepBlaStep>> Levels;   // level MinLevel + index
    int Top = MinLevel - 1;                           // highest level held
    // Each run's Radius2 S^2 rounded up to a double (S the reference's TestScale, by which
    // the doubles' tests scale d), level by level as Levels: for a double d2 (scaled),
    // d2 < Radius2 S^2 exactly when d2 < this. The rows' assembly tests the shortest runs'
    // at every run's start.
    std::vector<std::vector<double>> Up;
    // The same runs as pairs, for a small table (a nucleus's) whose values all have them;
    // else empty. The rows skip by these when held: the same values, read faster.
    std::vector<std::vector<TDeepBlaPairs>> Pairs;

    // The run from m = 1 to the reference's end, merged from the runs above: near a nucleus
    // the reference is one period, and a pixel that stays close for a whole period (inside
    // a minibrot, and for most periods before it leaves) skips it at once, not in about a
    // dozen runs and single steps. WholeSteps 0: none; Radius2 and Up as the levels' (its
    // pair held when Pairs are).
    int WholeSteps = 0;
    TDeepBlaStep Whole{};
    TDeepBlaPairs WholePairs{};
    double WholeUp = 0;

private:
    bool TakesWhole(int m, int most, bool below, int& steps) const {
        if (m != 1 || WholeSteps == 0 || WholeSteps > most || !below) return false;
        steps = WholeSteps;
        return true;
    }
};

// Bytes the table of a reference of `last` steps takes at most.
int64_t DeepBlaBytesAtMost(int last);

// The table for the reference, for pixels no further than dcMax from its centre, built on
// `threads` threads, to the tolerance `epsilon` (0: the rows' own). Null when `stopped` said so.
// `progress` counts the reference steps the lowest level covers, of ref.Last.
std::unique_ptr<TDeepBla> MakeDeepBla(const TDeepReference& ref, long double dcMax, int threads,
                                      const std::function<bool()>& stopped = {},
                                      long double epsilon = 0, const TDeepProgress& progress = {});
