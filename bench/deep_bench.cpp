// The deep engine: iterations per second on one core and on every core at pixel steps of
// 1e-20, 1e-50, 1e-300 and 1e-1000, against the 80-bit kernel on render_bench's deep view, and the
// reference orbit's share of the time, and every step made (no table) on all cores against
// the kernel on all cores. Then skipping steps by the table: the effective rate
// (steps a plain loop would make, a point that never escapes counting the depth) at depth
// 10^6 next to the period-8007 minibrot at 1e-31 and 4e-32 across, against the 80-bit kernel
// on all cores,
// then the counts against an exact loop in MPFR at depth 10^6 at 1e-20 ... 1e-1000 (small
// images), and the time of a 1600 x 1000 window at depth 10^6 at 1e-100.
//   deep_bench [--width=800] [--height=600] [--depth=10000] [--rows80=60]
//              [--bla-depth=1000000] [--bla-width=400] [--bla-height=300]
//              [--window-width=1600] [--window-height=1000] [--exact-depth=1000000]
//              [--only-bla=1]
// Under ctest (--benchmark_min_time=...) it runs a small size.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchKit.h"
#include "core/engine/DeepEngine.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineKernel.h"
#include "core/engine/EngineRows.h"
#include "../tests/unit/ExactLoop.h"
#include "../tests/unit/Minibrot.h"

namespace {

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point t) {
    return std::chrono::duration<double>(TClock::now() - t).count();
}

std::unique_ptr<TDocument> DeepDoc(int w, int h, const char* re, const char* im, long double step,
                                   int depth) {
    auto doc = SquareView(w, h, 0, 0, step, depth, 5);
    TViewRecord& r = doc->Rec;
    TDeepView v;
    v.Precision = DeepPrecisionFor(step, 1.0L);
    v.CentreRe = TBigFloat(v.Precision);
    v.CentreIm = TBigFloat(v.Precision);
    mpfr_set_str(v.CentreRe.Get(), re, 10, MPFR_RNDN);
    mpfr_set_str(v.CentreIm.Get(), im, 10, MPFR_RNDN);
    v.AxisURe = r.AxisURe;
    v.AxisVIm = r.AxisVIm;
    r.OriginRe = DeepOriginRe(v).Nearest();
    r.OriginIm = DeepOriginIm(v).Nearest();
    doc->Deep = std::move(v);
    doc->PixelSize = step;
    return doc;
}

// The counts of row r of the view, as the windows make them.
std::vector<int> RowCounts(const TRenderParams& p, const TDeepReference& ref, int r, int limit) {
    std::vector<long double> re(static_cast<size_t>(p.Width)), im(re.size());
    std::vector<int> counts(re.size());
    for (int c = 0; c < p.Width; ++c) DeepPixelOffset(p, c, r, re[c], im[c]);
    IterateDeepRow(ref, re.data(), im.data(), p.Width, limit, counts.data(), nullptr);
    return counts;
}

// `rows` rows spread evenly over the view, on this thread; returns the steps made (a point
// that never escapes makes the limit's).
double DeepSteps(const TRenderParams& p, int rows) {
    double steps = 0;
    for (int i = 0; i < rows; ++i) {
        const int r = static_cast<int>(int64_t(i) * (p.Height + 1) / rows);
        for (int k : RowCounts(p, *p.Deep, r, p.Limit)) steps += k > 0 ? k : p.Limit;
    }
    return steps;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// fn(row) for rows 0..rows-1 on `threads` threads; returns the sum of what it gives.
template <class TFn>
double OnAllCores(int rows, int threads, const TFn& fn) {
    std::atomic<int> next{0};
    std::vector<double> sums(static_cast<size_t>(threads), 0.0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            SetEngineFpuMode();
            for (int r; (r = next.fetch_add(1)) < rows;) sums[static_cast<size_t>(t)] += fn(r);
        });
    for (auto& t : pool) t.join();
    double sum = 0;
    for (double x : sums) sum += x;
    return sum;
}

int Arg(int argc, char** argv, const char* name, int fallback) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atoi(argv[i] + n + 1);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("ZOLVA_NORMAL_PRIORITY", "1", 1);
    SetEngineFpuMode();
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) quick = true;
    const int width = Arg(argc, argv, "--width", quick ? 80 : 800);
    const int height = Arg(argc, argv, "--height", quick ? 60 : 600);
    const int depth = Arg(argc, argv, "--depth", 10000);
    const int rows80 = Arg(argc, argv, "--rows80", quick ? 4 : 60);

    const bool onlyBla = Arg(argc, argv, "--only-bla", 0) != 0;
    // The 80-bit kernel on render_bench's deep view (800 wide, depth 32736), one core.
    double rate80 = 0;
    if (!onlyBla) {
        constexpr int W = 800;
        const long double step = 1e-7L / W;
        std::vector<long double> re(W), im(W);
        std::vector<int> counts(W);
        double steps = 0;
        const auto t0 = TClock::now();
        for (int r = 0; r < rows80; ++r) {
            const long double y = 0.131825904205330L + (r + 270 - 300) * step;
            for (int c = 0; c < W; ++c) {
                re[c] = -0.743643887037151L + (c - W / 2) * step;
                im[c] = y;
            }
            IterateMany(re.data(), im.data(), W, 32736, counts.data(), nullptr);
            for (int k : counts) steps += k > 0 ? k : 32736;
        }
        rate80 = steps / Since(t0);
        std::printf("80-bit kernel, render_bench Deep800x600 (%d rows), one core: %.1f M steps/s\n",
                    rows80, rate80 / 1e6);
    }

    struct TCase {
        const char* Name;
        const char* Re;
        const char* Im;
        long double Step;
    };
    // On the boundary: around i (an orbit ending in a cycle) the set is a dendrite at every
    // scale; a few hundredths off its centre the counts are mixed and many reach the limit.
    const TCase cases[] = {
        {"1e-20", "-0.7436438870371587047521915", "0.1318259042053119704931320", 1e-20L},
        {"1e-50", "0", "1", 1e-50L},
        {"1e-300", "0", "1", 1e-300L},
        {"1e-1000", "0", "1", 1e-1000L},   // a pixel's difference beyond the doubles
    };
    if (!onlyBla) std::printf("deep views %d x %d, depth %d\n", width, height + 1, depth);
    for (const TCase& c : cases) {
        if (onlyBla) break;
        auto doc = DeepDoc(width, height, c.Re, c.Im, c.Step, depth);
        TRenderParams p = ReadRenderParams(*doc);
        const auto t0 = TClock::now();
        auto ref = MakeDeepReference(*doc->Deep, p.Limit);
        const double refSeconds = Since(t0);
        p.Deep = ref.get();
        // One core: rows spread over the view keep the run short.
        const int band = std::min(height + 1, quick ? 8 : 60);
        const double bandSteps = DeepSteps(p, band);
        std::vector<uint16_t> values(static_cast<size_t>(width));
        const auto t1 = TClock::now();
        for (int i = 0; i < band; ++i)
            ComputeRowDeep(p, static_cast<int>(int64_t(i) * (height + 1) / band), values.data(), nullptr);
        const double oneCore = bandSteps / Since(t1);
        // Every core, through the worker.
        TSharedState shared;
        TQuietTarget target;
        doc->WorkerActive = true;
        const auto t2 = TClock::now();
        std::thread worker([&] { RenderThread(*doc, shared, target); });
        worker.join();
        const double all = Since(t2);
        const double totalSteps = bandSteps * (height + 1) / band;   // estimated from the rows
        std::printf("  step %-6s precision %4d bits, reference orbit %d steps in %.3f s | one core "
                    "%.1f M steps/s (%.2f of 80-bit) | all %d cores %.2f s, ~%.0f M steps/s, "
                    "reference %.1f%% of it\n",
                    c.Name, doc->Deep->Precision, ref->Last, refSeconds, oneCore / 1e6,
                    oneCore / rate80, RenderThreadCount(shared), all, totalSteps / all / 1e6,
                    100.0 * refSeconds / all);
    }
    // ---- skipping steps by the table, every core ------------------------------------------
    TSharedState allShared;
    const int threads = RenderThreadCount(allShared);
    // The 80-bit kernel on render_bench's deep view, all rows, every core.
    double rate80All = 0;
    {
        constexpr int W = 800, H = 600, D = 32736;
        const long double step = 1e-7L / W;
        const int rows = quick ? 24 : H;
        const double cpu0 = CpuSeconds();
        const auto t0 = TClock::now();
        const double steps = OnAllCores(rows, threads, [&](int r) {
            std::vector<long double> re(W), im(W);
            std::vector<int> counts(W);
            const long double y = 0.131825904205330L + (r * H / rows - H / 2) * step;
            for (int c = 0; c < W; ++c) {
                re[c] = -0.743643887037151L + (c - W / 2) * step;
                im[c] = y;
            }
            IterateMany(re.data(), im.data(), W, D, counts.data(), nullptr);
            double s = 0;
            for (int k : counts) s += k > 0 ? k : D;
            return s;
        });
        const double wall = Since(t0);
        rate80All = steps / wall;
        std::printf("80-bit kernel, render_bench Deep800x600, %d rows, all %d cores: %.0f M steps/s "
                    "(busy cores %.1f)\n",
                    rows, threads, rate80All / 1e6, (CpuSeconds() - cpu0) / wall);
    }
    // Every step made, no table: the deep rows against the kernel above, both on all cores.
    for (const TCase& c : cases) {
        if (onlyBla) break;
        auto doc = DeepDoc(width, height, c.Re, c.Im, c.Step, depth);
        TRenderParams p = ReadRenderParams(*doc);
        auto ref = MakeDeepReference(*doc->Deep, p.Limit);
        p.Deep = ref.get();
        // A short view is passed over again until the run is long enough that the threads'
        // start and the last rows' wait are a small share of it.
        const int rows = height + 1;
        int passes = 1;
        double steps = 0, wall = 0, cpu0 = 0;
        for (;;) {
            cpu0 = CpuSeconds();
            const auto t0 = TClock::now();
            steps = OnAllCores(rows * passes, threads, [&](int r) {
                double s = 0;
                for (int k : RowCounts(p, *ref, r % rows, p.Limit)) s += k > 0 ? k : p.Limit;
                return s;
            });
            wall = Since(t0);
            if (quick || wall >= 0.5 || passes >= 64) break;
            passes = std::min(64, passes * std::max(2, static_cast<int>(0.6 / std::max(wall, 1e-3))));
        }
        std::printf("  step %-6s no table, all %d cores, %d pass%s: %.0f M steps/s (%.2f of 80-bit on "
                    "all cores; busy cores %.1f)\n",
                    c.Name, threads, passes, passes > 1 ? "es" : "", steps / wall / 1e6,
                    steps / wall / rate80All,
                    (CpuSeconds() - cpu0) / wall);
    }
    // Next to the period-8007 minibrot, about 9e-33 across; its nucleus from Newton's method.
    // Two views: 1e-31 across, where 1.6 % of the pixels never escape, and 4e-32, where 10 %
    // do (the share the target names at 1e-32).
    for (const long double across : {1e-31L, 4e-32L}) {
        const int blaDepth = Arg(argc, argv, "--bla-depth", quick ? 100000 : 1000000);
        const int bw = Arg(argc, argv, "--bla-width", quick ? 40 : 400);
        const int bh = Arg(argc, argv, "--bla-height", quick ? 30 : 300);
        const long double step = across / bw;
        auto doc = DeepDoc(bw, bh, "-0.7436438870371587047521915061147797782152562079481812898168839018185607357837964786",
                           "0.1318259042053119704931320563851406789729522793289189662091276774655134817382983372",
                           step, blaDepth);
        TRenderParams p = ReadRenderParams(*doc);
        const double cpu0 = CpuSeconds();
        const auto t0 = TClock::now();
        auto ref = DeepReferenceFor(*doc, p, threads);
        const double refWall = Since(t0);
        p.Deep = ref.get();
        std::atomic<int64_t> inside{0};
        const double steps = OnAllCores(bh + 1, threads, [&](int r) {
            double s = 0;
            for (int k : RowCounts(p, *ref, r, blaDepth)) {
                s += k > 0 ? k : blaDepth;
                if (k == 0) inside.fetch_add(1, std::memory_order_relaxed);
            }
            return s;
        });
        const double wall = Since(t0);
        const double rate = steps / wall;
        std::printf("table, minibrot view %d x %d at width %.0Le (step %.1Le), depth %d, all %d cores: "
                    "%.2f s (reference and table %.2f s, the orbit %.2f s; table %.1f MB, %zu levels), %.1f%% never escape, "
                    "effective %.0f M steps/s = %.1f x the 80-bit kernel on all cores (busy cores %.1f)\n",
                    bw, bh + 1, across, step, blaDepth, threads, wall, refWall, ref->Seconds,
                    ref->Bla->Bytes() / 1048576.0, ref->Bla->Levels.size(),
                    100.0 * inside.load() / (double(bw) * (bh + 1)), rate / 1e6, rate / rate80All,
                    (CpuSeconds() - cpu0) / wall);
    }
    // Against the exact loop (every step in MPFR) at the skipping's depth: small images, the
    // loop is slow. The share of pixels with the same count and the largest region that
    // differs.
    {
        const int ed = Arg(argc, argv, "--exact-depth", quick ? 10000 : 1000000);
        const int ew = quick ? 12 : 48, eh = quick ? 9 : 36;
        const std::string im1000 = "1." + std::string(999, '0') + "7";
        const struct {
            const char* Name;
            const char* Re;
            const char* Im;
            long double Step;
        } views[] = {
            {"minibrot 1e-20", "-0.74364388703715870475219150", "0.13182590420531197049313205", 1e-20L},
            {"minibrot 1e-31", "-0.7436438870371587047521915061147797782152562079481812898168839018185607357837964786",
             "0.1318259042053119704931320563851406789729522793289189662091276774655134817382983372",
             1e-31L / 48},
            {"dendrite 1e-100", "3.3e-99",
             "1.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
             "00000000000004123", 1e-100L},
            {"dendrite 1e-300", "-2.2e-298",
             "1.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000031", 1e-300L},
            {"dendrite 1e-1000", "1.7e-999", im1000.c_str(), 1e-1000L},
            {"at i 1e-1000", "0", "1", 1e-1000L},   // the orbit split, dc beyond the doubles
        };
        for (const auto& v : views) {
            auto doc = DeepDoc(ew, eh, v.Re, v.Im, v.Step, ed);
            TRenderParams p = ReadRenderParams(*doc);
            auto ref = DeepReferenceFor(*doc, p, threads);
            const auto t0 = TClock::now();
            const std::vector<int> exact = ExactCounts(*doc, ed, threads);
            const double exactWall = Since(t0);
            // With the table, and by single steps alone: what the skipping adds to the 80-bit
            // differences' own rounding.
            const auto counts = [&](const TDeepReference& r) {
                std::vector<int> got(size_t(ew) * eh);
                OnAllCores(eh, threads, [&](int row) {
                    for (int c = 0; c < ew; ++c) {
                        long double re, im;
                        DeepPixelOffset(p, c, row, re, im);
                        got[size_t(row) * ew + c] = IterateDeep(r, re, im, ed);
                    }
                    return 0.0;
                });
                return got;
            };
            const std::vector<int> got = counts(*ref);
            ref->Bla.reset();
            const std::vector<int> single = counts(*ref);
            int same = 0, singleSame = 0, escaped = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                same += got[i] == exact[i];
                singleSame += single[i] == exact[i];
                escaped += exact[i] != 0;
            }
            std::printf("exact    %-16s %d x %d, depth %d: %d of %zu equal (%.2f%%), largest differing "
                        "region %d pixels; single steps alone %d equal; %d escape (exact loop %.1f s)\n",
                        v.Name, ew, eh, ed, same, got.size(), 100.0 * same / got.size(),
                        LargestDifferingRegion(got, exact, ew, eh), singleSame, escaped, exactWall);
        }
    }
    // A whole window through the worker, at 1e-100 around i.
    {
        const int ww = Arg(argc, argv, "--window-width", quick ? 160 : 1600);
        const int wh = Arg(argc, argv, "--window-height", quick ? 100 : 1000);
        const int wd = Arg(argc, argv, "--bla-depth", quick ? 100000 : 1000000);
        auto doc = DeepDoc(ww, wh, "3.3e-99",
                           "1.00000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000004123",
                           1e-100L, wd);
        TSharedState shared;
        TQuietTarget target;
        doc->WorkerActive = true;
        const double cpu0 = CpuSeconds();
        const auto t0 = TClock::now();
        std::thread worker([&] { RenderThread(*doc, shared, target); });
        worker.join();
        const double wall = Since(t0);
        std::printf("window %d x %d at step 1e-100 (dendrite around i), depth %d, all %d cores: %.2f s "
                    "(busy cores %.1f)\n",
                    ww, wh + 1, wd, threads, wall, (CpuSeconds() - cpu0) / wall);
    }
    return 0;
}
