#include "core/engine/DeepBla.h"

#include "core/engine/DeepEngine.h"
#include "core/engine/Engine.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace {

// One ulp of an extended real's significand: the rounding error of each single step.
constexpr long double Ulp = 0x1p-64L;

// Runs fn(first, end) over [0, count) on up to `threads` threads; false when stopped. The
// calling thread tells `done` how many items are claimed after each of its own pieces.
template <class TFn>
bool ParallelFor(size_t count, int threads, const std::function<bool()>& stop, const TFn& fn,
                 const std::function<void(size_t)>& done = {}) {
    const auto stopped = [&stop] { return stop && stop(); };
    // Pieces small enough that a stop is seen soon, large enough to be worth a thread.
    constexpr size_t Piece = 4096;
    const size_t pieces = (count + Piece - 1) / Piece;
    const int n = static_cast<int>(std::clamp<size_t>(pieces, 1, std::max(threads, 1)));
    std::atomic<size_t> next{0};
    std::atomic<bool> halted{false};
    const auto work = [&](bool caller) {
        SetEngineFpuMode();
        for (;;) {
            const size_t piece = next.fetch_add(1);
            if (piece >= pieces) return;
            if (stopped()) {
                halted.store(true);
                return;
            }
            fn(piece * Piece, std::min(count, (piece + 1) * Piece));
            if (caller && done) done(std::min(count, next.load() * Piece));
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < n; ++i) {
        try {
            helpers.emplace_back(work, false);
        } catch (const std::system_error&) {
            break;   // fewer threads do the same work
        }
    }
    work(true);
    for (std::thread& t : helpers) t.join();
    return !halted.load() && !stopped();
}

inline long double Abs(long double re, long double im) { return std::sqrt(re * re + im * im); }

// (a + b i) (c + d i), into re and im.
inline void Mul(long double a, long double b, long double c, long double d, long double& re,
                long double& im) {
    re = a * c - b * d;
    im = a * d + b * c;
}

// The sizes of a run's coefficients.
struct TSizes {
    long double A = 0, B = 0, C = 0, D = 0, E = 0;
    TSizes() = default;
    explicit TSizes(const TDeepBlaStep& s)
        : A(Abs(s.ARe, s.AIm)), B(Abs(s.BRe, s.BIm)), C(Abs(s.CRe, s.CIm)), D(Abs(s.DRe, s.DIm)),
          E(Abs(s.ERe, s.EIm)) {}
};

// Whether x then y as one run is valid for |d| <= r and |dc| <= dc: x itself is, the d
// after x lies within y's radius, and what the merge leaves out (y's square terms of x's
// square part, of third order and more) is within eps of the linear terms. With
// l = |A_x| r + |B_x| dc and q = |C_x| r^2 + |D_x| r dc + |E_x| dc^2 (bounds of x's linear
// and square parts), that is r <= r_x, l + q <= r_y and
//     |C_y| (2 l q + q^2) + |D_y| q dc <= eps (|A_y| l + |B_y| dc),
// the left a polynomial in r of degree 4, held as its coefficients.
class TMergeBound {
public:
    TMergeBound(const TSizes& x, long double rx, const TSizes& y, long double ry, long double dc,
                long double eps)
        : Rx(rx), Ry(ry), A1(x.A), A0(x.B * dc), B2(x.C), B1(x.D * dc), B0(x.E * dc * dc) {
        // q^2 and l q, by powers of r.
        const long double c = y.C, d = y.D * dc;
        L[4] = c * B2 * B2;
        L[3] = c * (2 * B2 * B1 + 2 * A1 * B2);
        L[2] = c * (B1 * B1 + 2 * B2 * B0 + 2 * (A1 * B1 + A0 * B2)) + d * B2;
        L[1] = c * (2 * B1 * B0 + 2 * (A1 * B0 + A0 * B1)) + d * B1;
        L[0] = c * (B0 * B0 + 2 * A0 * B0) + d * B0;
        R1 = eps * y.A * A1;
        R0 = eps * (y.A * A0 + y.B * dc);
    }

    bool Valid(long double r) const {
        if (!(r <= Rx)) return false;
        if (!(A1 * r + A0 + (B2 * r + B1) * r + B0 <= Ry)) return false;
        const long double left = (((L[4] * r + L[3]) * r + L[2]) * r + L[1]) * r + L[0];
        return left <= R1 * r + R0;
    }

    // The largest r for which Valid holds (it holds for all below), to within 5 %; 0 when
    // none. Radii span thousands of binary orders: their exponent first, then the rest.
    long double Radius() const {
        if (!(Rx > 0) || !(Ry > 0) || !Valid(0)) return 0;
        // Within y's radius: the positive root of B2 r^2 + (A1 + B1) r + A0 + B0 = Ry.
        long double hi = Rx;
        const long double b = A1 + B1, c = A0 + B0 - Ry;
        const long double root = B2 > 0 ? 2 * -c / (b + std::sqrt(b * b - 4 * B2 * c)) : -c / b;
        if (root < hi) hi = root;
        if (!(hi > 0)) return 0;
        if (Valid(hi)) return hi;
        // Where one power of r alone meets the linear bound: about the radius, most often
        // within a factor of two or so. From there, by factors of two to the edge.
        long double guess = hi;
        if (L[2] > 0) guess = std::min(guess, R1 / L[2]);
        if (L[3] > 0) guess = std::min(guess, std::sqrt(R1 / L[3]));
        if (L[4] > 0) guess = std::min(guess, std::cbrt(R1 / L[4]));
        long double lo = 0, up = 0;
        if (guess > 0 && std::isfinite(guess)) {
            if (Valid(guess)) {
                lo = guess;
                for (int i = 0; i < 64 && up == 0; ++i) {
                    if (2 * lo >= hi || !Valid(2 * lo)) up = std::min(hi, 2 * lo);
                    else lo *= 2;
                }
            } else {
                up = guess;
                for (int i = 0; i < 64 && lo == 0; ++i) {
                    if (Valid(up / 2)) lo = up / 2;
                    else up /= 2;
                }
            }
        }
        if (lo == 0 || up == 0) {
            // Far from the guess: the exponent by halves over the whole range.
            int top = 0;
            std::frexp(hi, &top);
            int good = LDBL_MIN_EXP - LDBL_MANT_DIG, bad = top;   // 2^good holds, 2^bad not
            if (!Valid(std::ldexp(1.0L, good))) return 0;
            while (bad - good > 1) {
                const int mid = good + (bad - good) / 2;
                (Valid(std::ldexp(1.0L, mid)) ? good : bad) = mid;
            }
            lo = std::ldexp(1.0L, good);
            up = std::min(hi, 2 * lo);
        }
        for (int i = 0; i < 4; ++i) {
            const long double mid = std::sqrt(lo * up);
            (Valid(mid) ? lo : up) = mid;
        }
        return lo;
    }

private:
    long double Rx, Ry, A1, A0, B2, B1, B0;
    long double L[5];
    long double R1, R0;
};

// The run x followed by one single step at Z (whose radius is `ry`): the merge below with
// A_y = 2Z, B_y = C_y = 1, D_y = E_y = 0, in a third of its products. The shortest runs,
// most of the table, are made this way.
void AppendStep(TDeepBlaStep& x, long double zr, long double zi, long double ry, long double dcMax,
                long double eps) {
    const TSizes sx(x);
    TSizes sy{};
    sy.A = Abs(2 * zr, 2 * zi);
    sy.B = sy.C = 1;
    const long double r = TMergeBound(sx, x.Radius2, sy, ry, dcMax, eps).Radius();
    const long double tr = 2 * zr, ti = 2 * zi;
    const long double ar = x.ARe, ai = x.AIm, br = x.BRe, bi = x.BIm;
    long double nar, nai, nbr, nbi, ncr, nci, ndr, ndi, ner, nei, pr, pi;
    Mul(tr, ti, ar, ai, nar, nai);
    Mul(tr, ti, br, bi, nbr, nbi);
    nbr += 1;
    // C' = 2Z C + A^2, D' = 2Z D + 2 A B, E' = 2Z E + B^2
    Mul(tr, ti, x.CRe, x.CIm, ncr, nci);
    Mul(ar, ai, ar, ai, pr, pi);
    ncr += pr;
    nci += pi;
    Mul(tr, ti, x.DRe, x.DIm, ndr, ndi);
    Mul(ar, ai, br, bi, pr, pi);
    ndr += 2 * pr;
    ndi += 2 * pi;
    Mul(tr, ti, x.ERe, x.EIm, ner, nei);
    Mul(br, bi, br, bi, pr, pi);
    ner += pr;
    nei += pi;
    const bool finite = std::isfinite(nar + nai + nbr + nbi + ncr + nci + ndr + ndi + ner + nei);
    x = TDeepBlaStep::Of(nar, nai, nbr, nbi, ncr, nci, ndr, ndi, ner, nei, finite && r > 0 ? r : 0);
}

// The run x followed by the run y (Radius2 holds the plain radius while building).
void Merge(TDeepBlaStep& x, const TDeepBlaStep& y, long double dcMax, long double eps) {
    const TSizes sx(x), sy(y);
    const long double r = TMergeBound(sx, x.Radius2, sy, y.Radius2, dcMax, eps).Radius();
    // d' = A_y d1 + B_y c + C_y d1^2 + D_y d1 c + E_y c^2 with d1 = x(d), to second order.
    long double ar, ai, br, bi, cr, ci, dr, di, er, ei, tr, ti, ur, ui, vr, vi;
    Mul(y.ARe, y.AIm, x.ARe, x.AIm, ar, ai);
    Mul(y.ARe, y.AIm, x.BRe, x.BIm, tr, ti);
    br = tr + y.BRe;
    bi = ti + y.BIm;
    // C = A_y C_x + C_y A_x^2
    long double a2r, a2i;
    Mul(x.ARe, x.AIm, x.ARe, x.AIm, a2r, a2i);
    Mul(y.ARe, y.AIm, x.CRe, x.CIm, tr, ti);
    Mul(y.CRe, y.CIm, a2r, a2i, ur, ui);
    cr = tr + ur;
    ci = ti + ui;
    // D = A_y D_x + 2 C_y A_x B_x + D_y A_x
    long double abr, abi;
    Mul(x.ARe, x.AIm, x.BRe, x.BIm, abr, abi);
    Mul(y.ARe, y.AIm, x.DRe, x.DIm, tr, ti);
    Mul(y.CRe, y.CIm, abr, abi, ur, ui);
    Mul(y.DRe, y.DIm, x.ARe, x.AIm, vr, vi);
    dr = tr + 2 * ur + vr;
    di = ti + 2 * ui + vi;
    // E = A_y E_x + C_y B_x^2 + D_y B_x + E_y
    long double b2r, b2i;
    Mul(x.BRe, x.BIm, x.BRe, x.BIm, b2r, b2i);
    Mul(y.ARe, y.AIm, x.ERe, x.EIm, tr, ti);
    Mul(y.CRe, y.CIm, b2r, b2i, ur, ui);
    Mul(y.DRe, y.DIm, x.BRe, x.BIm, vr, vi);
    er = tr + ur + vr + y.ERe;
    ei = ti + ui + vi + y.EIm;
    // Also when a coefficient overflowed.
    const bool finite = std::isfinite(ar + ai + br + bi + cr + ci + dr + di + er + ei);
    x = TDeepBlaStep::Of(ar, ai, br, bi, cr, ci, dr, di, er, ei, finite && r > 0 ? r : 0);
}

}  // namespace

int64_t TDeepBla::Bytes() const {
    int64_t bytes = 0;
    for (const auto& level : Levels) bytes += static_cast<int64_t>(level.capacity() * sizeof(TDeepBlaStep));
    for (const auto& level : Pairs) bytes += static_cast<int64_t>(level.capacity() * sizeof(TDeepBlaPairs));
    for (const auto& level : Up) bytes += static_cast<int64_t>(level.capacity() * sizeof(double));
    return bytes;
}

namespace {

// Pairs are made for tables up to this size, a few times the caches: a nucleus's period.
constexpr int64_t PairsMost = int64_t(8) << 20;

}  // namespace

int64_t DeepBlaBytesAtMost(int last) {
    // Levels of (last - 1) >> l runs: at most twice the lowest; the pairs beside a small one.
    const int64_t lowest = last > 1 ? (int64_t(last) - 1) >> TDeepBla::MinLevel : 0;
    const int64_t runs = 2 * lowest * static_cast<int64_t>(sizeof(TDeepBlaStep));
    const int64_t pairs = runs <= PairsMost ? 2 * lowest * static_cast<int64_t>(sizeof(TDeepBlaPairs)) : 0;
    return runs + pairs + 2 * lowest * static_cast<int64_t>(sizeof(double));   // and Up
}

namespace {

// False when a value has no pair.
bool ToPairs(const TDeepBlaStep& s, TDeepBlaPairs& p) {
    return TDoublePair::Make(s.ARe, p.ARe) && TDoublePair::Make(s.AIm, p.AIm) &&
           TDoublePair::Make(s.BRe, p.BRe) && TDoublePair::Make(s.BIm, p.BIm) &&
           TDoublePair::Make(s.CRe, p.CRe) && TDoublePair::Make(s.CIm, p.CIm) &&
           TDoublePair::Make(s.DRe, p.DRe) && TDoublePair::Make(s.DIm, p.DIm) &&
           TDoublePair::Make(s.ERe, p.ERe) && TDoublePair::Make(s.EIm, p.EIm) &&
           TDoublePair::Make(s.Radius2, p.Radius2);
}

// r scale^2 rounded up to a double (the product is exact in extended reals).
double ScaledUp(long double r, double scale) {
    r *= static_cast<long double>(scale) * scale;
    double up = static_cast<double>(r);
    if (up < r) up = std::nextafter(up, std::numeric_limits<double>::infinity());
    return up;
}

// The table's runs as pairs when it is small and every value has one; else none.
void MakePairs(TDeepBla& bla) {
    if (bla.Bytes() > PairsMost) return;
    std::vector<std::vector<TDeepBlaPairs>> pairs;
    for (const auto& level : bla.Levels) {
        std::vector<TDeepBlaPairs> runs(level.size());
        for (size_t i = 0; i < level.size(); ++i)
            if (!ToPairs(level[i], runs[i])) return;
        pairs.push_back(std::move(runs));
    }
    bla.Pairs = std::move(pairs);
}

// The run over 1 .. ref.Last - 1, merged from the longest runs that tile it, then single
// steps for the last few (below the shortest run). Merging needs the plain radii: the held
// ones are squares, their roots made a little smaller so that none grows by the rounding.
template <class TRadius>
void MakeWhole(TDeepBla& bla, const TDeepReference& ref, const TRadius& radius,
               long double dcMax, long double eps) {
    const int steps = ref.Last - 1;
    // A long orbit (a centre's, not a period) is seldom followed all the way: not worth its
    // merges.
    if (bla.Levels.empty() || steps < 2 * (1 << TDeepBla::MinLevel) || (steps >> bla.Top) > 64)
        return;
    TDeepBlaStep whole{};
    int m = 1, runs = 0;
    for (int level = bla.Top; level >= TDeepBla::MinLevel; --level) {
        const int n = 1 << level;
        const auto& runsHere = bla.Levels[static_cast<size_t>(level - TDeepBla::MinLevel)];
        const size_t i = static_cast<size_t>(m - 1) >> level;
        if (m - 1 + n > steps || i >= runsHere.size()) continue;
        TDeepBlaStep run = runsHere[i];
        run.Radius2 = std::sqrt(static_cast<long double>(run.Radius2)) * (1 - 4 * Ulp);
        if (runs++ == 0) whole = run;
        else Merge(whole, run, dcMax, eps);
        m += n;
    }
    for (; m <= steps; ++m) {
        long double zr, zi;
        ref.At(m, zr, zi);
        AppendStep(whole, zr, zi, radius(Abs(zr, zi)), dcMax, eps);
    }
    const long double r = whole.Radius2;
    if (runs < 2 || !(r > 0)) return;
    whole.Radius2 = Extended::From(r * r);
    if (!bla.Pairs.empty() && !ToPairs(whole, bla.WholePairs)) return;
    bla.Whole = whole;
    bla.WholeUp = ScaledUp(whole.Radius2, ref.TestScale);
    bla.WholeSteps = steps;
}

}  // namespace

std::unique_ptr<TDeepBla> MakeDeepBla(const TDeepReference& ref, long double dcMax, int threads,
                                      const std::function<bool()>& stop, long double epsilon,
                                      const TDeepProgress& progress) {
    auto bla = std::make_unique<TDeepBla>();
    // A merge leaves out terms of third order where a single step rounds by a few ulps of
    // its terms (its products and sums, up to 16 ulps in all): within that the skipped runs
    // give the counts the single steps give, to their own rounding.
    bla->Epsilon = epsilon > 0 ? epsilon : 16 * Ulp;
    const long double eps = bla->Epsilon;
    const int last = ref.Last;
    // A single step is exact to second order; z = Z + d stays below 2, and no nearer zero
    // than d (the rows would rebase there).
    const auto radius = [](long double z) { return std::min(2.0L - z, z / 2); };
    const auto single = [&](int j) {
        long double zr, zi;
        ref.At(j, zr, zi);
        return TDeepBlaStep::Of(2 * zr, 2 * zi, 1.0L, 0.0L, 1.0L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L,
                                radius(Abs(zr, zi)));
    };
    const auto finished = [&] {
        if (progress) progress(TDeepStage::Table, last, last);
    };
    size_t count = last > 1 ? static_cast<size_t>(last - 1) >> TDeepBla::MinLevel : 0;
    if (count == 0) {
        finished();
        return bla;
    }
    constexpr int Run = 1 << TDeepBla::MinLevel;
    std::vector<TDeepBlaStep> runs(count);
    // Whether a level holds any valid run, seen as it is made: no pass over it after.
    std::atomic<bool> anyValid{false};
    const auto note = [&anyValid](const TDeepBlaStep& s) {
        if (s.Radius2 > 0 && !anyValid.load(std::memory_order_relaxed))
            anyValid.store(true, std::memory_order_relaxed);
    };
    // The lowest level is most of the work: its runs stand for the table's progress.
    const auto covered = [&](size_t runsDone) {
        if (progress)
            progress(TDeepStage::Table, std::min<int64_t>(int64_t(runsDone) * Run, last), last);
    };
    if (!ParallelFor(
            count, threads, stop,
            [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    const int m = 1 + static_cast<int>(i) * Run;
                    TDeepBlaStep s = single(m);
                    for (int j = 1; j < Run; ++j) {
                        long double zr, zi;
                        ref.At(m + j, zr, zi);
                        AppendStep(s, zr, zi, radius(Abs(zr, zi)), dcMax, eps);
                    }
                    note(s);
                    runs[i] = s;
                }
            },
            covered))
        return nullptr;
    // Radii squared, as the rows compare them, once a level has been merged into the next.
    const auto square = [&](std::vector<TDeepBlaStep>& level, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) level[i].Radius2 = level[i].Radius2 * level[i].Radius2;
    };
    for (int level = TDeepBla::MinLevel;; ++level) {
        // No run this long is ever valid, nor any longer one.
        if (!anyValid.load()) break;
        anyValid.store(false);
        const size_t higher = static_cast<size_t>(last - 1) >> (level + 1);
        std::vector<TDeepBlaStep> next(higher);
        if (higher > 0 && !ParallelFor(higher, threads, stop, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    TDeepBlaStep s = runs[2 * i];
                    Merge(s, runs[2 * i + 1], dcMax, eps);
                    note(s);
                    next[i] = s;
                    // Both halves are merged: their radii can be squared now.
                    square(runs, 2 * i, 2 * i + 2);
                }
                // The odd run at the end, which no longer run holds.
                if (end == higher) square(runs, 2 * higher, runs.size());
            }))
            return nullptr;
        if (higher == 0) square(runs, 0, runs.size());
        bla->Levels.push_back(std::move(runs));
        bla->Top = level;
        if (higher == 0) break;
        runs = std::move(next);
    }
    MakePairs(*bla);
    for (const auto& level : bla->Levels) {
        std::vector<double> up(level.size());
        for (size_t i = 0; i < level.size(); ++i) up[i] = ScaledUp(level[i].Radius2, ref.TestScale);
        bla->Up.push_back(std::move(up));
    }
    MakeWhole(*bla, ref, radius, dcMax, eps);
    finished();
    return bla;
}
