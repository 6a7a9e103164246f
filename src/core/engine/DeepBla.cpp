#include "core/engine/DeepBla.h"

#include "core/engine/DeepEngine.h"
#include "core/engine/Engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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
    long double A, B, C, D, E;
    explicit TSizes(const TDeepBlaStep& s)
        : A(Abs(s.ARe, s.AIm)), B(Abs(s.BRe, s.BIm)), C(Abs(s.CRe, s.CIm)), D(Abs(s.DRe, s.DIm)),
          E(Abs(s.ERe, s.EIm)) {}
};

// Whether x then y as one run is valid for |d| <= r and |dc| <= dc: x itself is, the d
// after x lies within y's radius, and what the merge leaves out (y's square terms of x's
// square part, of third order and more) is within eps of the linear terms.
bool MergeValid(const TSizes& x, long double rx, const TSizes& y, long double ry, long double r,
                long double dc, long double eps) {
    if (r > rx) return false;
    const long double l = x.A * r + x.B * dc;
    const long double q = x.C * r * r + x.D * r * dc + x.E * dc * dc;
    if (!(l + q <= ry)) return false;
    const long double left = y.C * (2 * l * q + q * q) + y.D * q * dc;
    return left <= eps * (y.A * l + y.B * dc);
}

// The largest r for which MergeValid holds (it holds for all below), to a few parts in a
// hundred; 0 when none.
long double MergeRadius(const TSizes& x, long double rx, const TSizes& y, long double ry,
                        long double dc, long double eps) {
    const auto valid = [&](long double r) { return MergeValid(x, rx, y, ry, r, dc, eps); };
    if (!(rx > 0) || !(ry > 0) || !valid(0)) return 0;
    // Within y's radius: the positive root of x.C r^2 + (x.A + x.D dc) r + x.B dc + x.E dc^2 = ry.
    long double hi = rx;
    const long double b = x.A + x.D * dc, c = x.B * dc + x.E * dc * dc - ry;
    const long double root = x.C > 0 ? 2 * -c / (b + std::sqrt(b * b - 4 * x.C * c)) : -c / b;
    if (root < hi) hi = root;
    if (!(hi > 0)) return 0;
    if (valid(hi)) return hi;
    // Where the d terms rule, 2 y.C x.A x.C r^3 = eps y.A x.A r; from there, down in steps
    // of 16 to a radius that holds, then halving the factor between it and the one above.
    long double lo = std::sqrt(eps * y.A / (2 * y.C * x.C));
    if (!(lo < hi)) lo = hi / 16;
    int tries = 0;
    while (!valid(lo)) {
        if (++tries > 1200) return 0;
        lo /= 16;
    }
    long double up = std::min(hi, lo * 16);
    for (int i = 0; i < 10; ++i) {
        const long double mid = std::sqrt(lo * up);
        if (valid(mid))
            lo = mid;
        else
            up = mid;
    }
    return lo;
}

// The run x followed by the run y (Radius2 holds the plain radius while building).
void Merge(TDeepBlaStep& x, const TDeepBlaStep& y, long double dcMax, long double eps) {
    const TSizes sx(x), sy(y);
    const long double r = MergeRadius(sx, x.Radius2, sy, y.Radius2, dcMax, eps);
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
    return bytes;
}

int64_t DeepBlaBytesAtMost(int last) {
    // Levels of (last - 1) >> l runs: at most twice the lowest.
    const int64_t lowest = last > 1 ? (int64_t(last) - 1) >> TDeepBla::MinLevel : 0;
    return 2 * lowest * static_cast<int64_t>(sizeof(TDeepBlaStep));
}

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
    const auto single = [&](int j) {
        long double zr, zi;
        ref.At(j, zr, zi);
        const long double z = Abs(zr, zi);
        // Exact to second order; z = Z + d stays below 2, and no nearer zero than d (the
        // rows would rebase there).
        return TDeepBlaStep::Of(2 * zr, 2 * zi, 1.0L, 0.0L, 1.0L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L,
                                std::min(2.0L - z, z / 2));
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
                    for (int j = 1; j < Run; ++j) Merge(s, single(m + j), dcMax, eps);
                    runs[i] = s;
                }
            },
            covered))
        return nullptr;
    for (int level = TDeepBla::MinLevel;; ++level) {
        bool any = false;
        for (const TDeepBlaStep& s : runs) {
            if (s.Radius2 > 0) {
                any = true;
                break;
            }
        }
        if (!any) break;   // no run this long is ever valid, nor any longer one
        const size_t higher = static_cast<size_t>(last - 1) >> (level + 1);
        std::vector<TDeepBlaStep> next(higher);
        if (higher > 0 && !ParallelFor(higher, threads, stop, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    TDeepBlaStep s = runs[2 * i];
                    Merge(s, runs[2 * i + 1], dcMax, eps);
                    next[i] = s;
                }
            }))
            return nullptr;
        bla->Levels.push_back(std::move(runs));
        bla->Top = level;
        if (higher == 0) break;
        runs = std::move(next);
    }
    // Radii squared, as the rows compare them.
    for (auto& level : bla->Levels)
        for (TDeepBlaStep& s : level) s.Radius2 = s.Radius2 * s.Radius2;
    finished();
    return bla;
}
