// Whole computations of three views: the single worker with the plain loop, one core with
// the side-by-side kernel, and every core. Threads run at normal priority here (a shared
// machine would otherwise starve idle-priority workers and the figures would say nothing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/Engine.h"
#include "core/EngineKernel.h"
#include "core/EngineRows.h"

namespace {

struct TView {
    const char* Name;
    int Width, Height, Depth, Scale;
    long double CentreRe, CentreIm, PlaneWidth;
};

const TView Views[] = {
    {"MainSet800x600", 800, 600, 1000, 1, -0.3L, 0.0L, 4.0L},
    {"Deep800x600", 800, 600, 32736, 6, -0.743643887037151L, 0.131825904205330L, 1e-7L},
    {"Boundary1920x1080", 1920, 1080, 2048, 3, -0.743643887037151L, 0.131825904205330L, 4e-6L},
};

// Square pixels, no rotation, the plane height following the image's shape.
std::unique_ptr<TDocument> MakeDoc(const TView& v) {
    auto doc = std::make_unique<TDocument>();
    SetNewDocumentDefaults(doc->Rec);
    const long double step = v.PlaneWidth / v.Width;
    doc->Rec.ImageWidth = static_cast<int16_t>(v.Width);
    doc->Rec.ImageHeight = static_cast<int16_t>(v.Height);
    doc->Rec.OriginRe = v.CentreRe - step * v.Width / 2;
    doc->Rec.OriginIm = v.CentreIm - step * v.Height / 2;
    doc->Rec.AxisURe = v.PlaneWidth;
    doc->Rec.AxisUIm = 0;
    doc->Rec.AxisVRe = 0;
    doc->Rec.AxisVIm = step * v.Height;
    doc->Rec.ColStepRe = step;
    doc->Rec.ColStepIm = 0;
    doc->Rec.RowStepRe = 0;
    doc->Rec.RowStepIm = step;
    doc->Rec.Depth = v.Depth;
    doc->Rec.Scale = v.Scale;
    for (int i = 0; i < ClutSize; ++i) doc->Rec.Clut[i] = static_cast<uint8_t>(i % 40);
    return doc;
}

struct TNullTarget : IRenderTarget {
    void DrawRow(int, const uint8_t* px, int) override { benchmark::DoNotOptimize(px); }
    void SetCaption(const std::string&) override {}
    void ShowBusy(bool) override {}
    void UpdateMenus() override {}
    void CloseAfterAbort() override {}
    void ComputationEnded() override {}
    void ShowMessage(const std::string&, const std::string&) override {}
};

// Steps the iteration makes over the whole view: the count of an escaping point, the limit
// for one that never escapes. Counted here, on every core, once per view.
double Steps(const TView& v) {
    static std::map<const TView*, double> cache;
    auto found = cache.find(&v);
    if (found != cache.end()) return found->second;
    auto doc = MakeDoc(v);
    TRenderParams p = ReadRenderParams(*doc);
    const int rows = v.Height + 1;
    std::vector<double> perRow(static_cast<size_t>(rows));
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
        threads.emplace_back([&] {
            std::vector<long double> re(static_cast<size_t>(v.Width)), im(re.size());
            std::vector<int> counts(re.size());
            for (int r; (r = next++) < rows;) {
                re[0] = static_cast<long double>(r) * p.RowStepRe + p.OriginRe;
                im[0] = static_cast<long double>(r) * p.RowStepIm + p.OriginIm;
                for (size_t c = 1; c < re.size(); ++c) {
                    re[c] = re[c - 1] + p.ColStepRe;
                    im[c] = im[c - 1] + p.ColStepIm;
                }
                IterateMany(re.data(), im.data(), v.Width, p.Limit, counts.data(), nullptr);
                double sum = 0;
                for (int k : counts) sum += k > 0 ? k : p.Limit;
                perRow[static_cast<size_t>(r)] = sum;
            }
        });
    }
    for (auto& t : threads) t.join();
    double total = 0;
    for (double s : perRow) total += s;
    return cache[&v] = total;
}

void Report(benchmark::State& state, const TView& v, double extraBytes = -1) {
    const double pixels = static_cast<double>(v.Width) * (v.Height + 1);
    state.counters["pixels/s"] = benchmark::Counter(pixels * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["steps/s"] =
        benchmark::Counter(Steps(v) * state.iterations(), benchmark::Counter::kIsRate);
    if (extraBytes >= 0) state.counters["chainB/px"] = extraBytes / pixels;
}

// A whole computation through the worker: threads 1 is the plain single worker, 0 every core.
void BM_Render(benchmark::State& state, const TView* v, int threads) {
    TSharedState shared;
    shared.RenderThreads = threads;
    TNullTarget target;
    double bytes = 0;
    int used = 1;
    for (auto _ : state) {
        auto doc = MakeDoc(*v);
        doc->WorkerActive = true;
        std::thread worker([&] { RenderThread(*doc, shared, target); });
        worker.join();
        bytes = static_cast<double>(doc->Chain.BlockCount()) * RunBlockBytes;
        used = RenderThreadCount(shared);
    }
    state.counters["threads"] = used;
    Report(state, *v, bytes);
}

// The rows alone on the calling thread: the plain loop against the side-by-side kernel.
void BM_Rows(benchmark::State& state, const TView* v, bool fast) {
    auto doc = MakeDoc(*v);
    const TRenderParams p = ReadRenderParams(*doc);
    std::vector<uint16_t> values(static_cast<size_t>(v->Width));
    for (auto _ : state) {
        for (int r = 0; r <= v->Height; ++r) {
            if (fast)
                ComputeRowFast(p, r, values.data(), nullptr);
            else
                ComputeRowPlain(p, r, values.data());
            benchmark::DoNotOptimize(values.data());
        }
    }
    state.counters["threads"] = 1;
    Report(state, *v);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("ZOLVA_NORMAL_PRIORITY", "1", 1);
    for (const TView& v : Views) {
        const std::string name = v.Name;
        benchmark::RegisterBenchmark(("Plain1/" + name).c_str(), BM_Render, &v, 1)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("FastRows1/" + name).c_str(), BM_Rows, &v, true)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark(("AllCores/" + name).c_str(), BM_Render, &v, 0)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    }
    benchmark::RegisterBenchmark("PlainRows1/MainSet800x600", BM_Rows, &Views[0], false)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
