#include "core/output/Picture.h"

#include "core/engine/DeepEngine.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineRows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

void SetPictureAxes(const TViewRecord& r, TPictureView& v) {
    v.OriginRe = r.OriginRe;
    v.OriginIm = r.OriginIm;
    v.AxisURe = r.AxisURe;
    v.AxisUIm = r.AxisUIm;
    v.AxisVRe = r.AxisVRe;
    v.AxisVIm = r.AxisVIm;
}

TPictureView PictureViewOf(TDocument& doc) {
    TPictureView v;
    const TViewRecord& r = doc.Rec;
    SetPictureAxes(r, v);
    v.Depth = DepthRef(doc).load(std::memory_order_relaxed);
    v.Scale = ScaleRef(doc).load(std::memory_order_relaxed);
    for (int i = 0; i < ClutSize; ++i) v.Clut[i] = ClutRef(doc, i).load(std::memory_order_relaxed);
    std::copy(std::begin(doc.Colors), std::end(doc.Colors), std::begin(v.Colors));
    v.Title = r.Title.Get();
    v.WindowWidth = r.ImageWidth;
    v.WindowHeight = r.ImageHeight;
    v.Deep = doc.Deep;
    return v;
}

std::string CheckPictureSize(TPictureSize& size) {
    if (size.Width < 1 || size.Width > MaxPictureSide || size.Height < 1 ||
        size.Height > MaxPictureSide)
        return "The size must be between 1x1 and " + std::to_string(MaxPictureSide) + "x" +
               std::to_string(MaxPictureSide) + " pixels.";
    if (size.Samples < 1 || size.Samples > MaxPictureSamples)
        return "The smoothing must be 1 to " + std::to_string(MaxPictureSamples) +
               " samples each way.";
    if (size.LastRow == -1) size.LastRow = size.Height - 1;
    if (size.FirstRow < 0 || size.FirstRow > size.LastRow || size.LastRow >= size.Height)
        return "The rows must lie within 0.." + std::to_string(size.Height - 1) +
               ", the first not after the last.";
    return {};
}

TRGB PictureColor(const TPictureView& view, int value) {
    const int index = view.Clut[std::clamp(value, 0, ClutSize - 1)];
    return index >= 1 && index <= ColorSetSize ? view.Colors[index] : TRGB{0, 0, 0};
}

namespace {

struct TLinearTables {
    std::array<double, 256> Linear{};
    std::array<double, 255> Midpoints{};   // between Linear[s] and Linear[s + 1]
    TLinearTables() {
        for (int s = 0; s < 256; ++s) {
            const double c = s / 255.0;
            Linear[s] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        for (int s = 0; s < 255; ++s) Midpoints[s] = (Linear[s] + Linear[s + 1]) / 2;
    }
    uint8_t ToSrgb(double linear) const {
        return static_cast<uint8_t>(
            std::upper_bound(Midpoints.begin(), Midpoints.end(), linear) - Midpoints.begin());
    }
};
const TLinearTables& Tables() {
    static const TLinearTables tables;
    return tables;
}

}  // namespace

TRGB AverageColors(const TRGB* colors, int n) {
    if (n == 1) return colors[0];
    const TLinearTables& t = Tables();
    double r = 0, g = 0, b = 0;
    for (int i = 0; i < n; ++i) {
        r += t.Linear[colors[i].r];
        g += t.Linear[colors[i].g];
        b += t.Linear[colors[i].b];
    }
    return TRGB{t.ToSrgb(r / n), t.ToSrgb(g / n), t.ToSrgb(b / n)};
}

TRenderParams PictureGrid(const TPictureView& view, const TPictureSize& size) {
    // The window's own reading of Depth and Scale, from a record that holds only them.
    auto settings = std::make_unique<TDocument>();
    settings->Rec.Depth = view.Depth;
    settings->Rec.Scale = view.Scale;
    TRenderParams p = ReadRenderParams(*settings);
    const int k = size.Samples;
    p.Width = size.Width * k;
    p.Height = size.Height * k;
    const long double w = p.Width;
    const long double h = p.Height;
    // The window's own division (ComputeGeometry): axis over size.
    p.ColStepRe = view.AxisURe / w;
    p.ColStepIm = view.AxisUIm / w;
    p.RowStepRe = view.AxisVRe / h;
    p.RowStepIm = view.AxisVIm / h;
    p.OriginRe = view.OriginRe;
    p.OriginIm = view.OriginIm;
    if (k > 1) {
        const long double back = (k - 1) / 2.0L;
        p.OriginRe = view.OriginRe - back * (p.ColStepRe + p.RowStepRe);
        p.OriginIm = view.OriginIm - back * (p.ColStepIm + p.RowStepIm);
        p.GridShift = back;
    }
    return p;
}

void ColourPictureRow(const TPictureView& view, const uint16_t* samples, int width, int k,
                      uint8_t* rgb) {
    const size_t gridWidth = static_cast<size_t>(width) * k;
    TRGB block[MaxPictureSamples * MaxPictureSamples];
    for (int c = 0; c < width; ++c) {
        int n = 0;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i)
                block[n++] = PictureColor(view, samples[j * gridWidth + static_cast<size_t>(c) * k + i]);
        const TRGB colour = AverageColors(block, n);
        rgb[3 * c] = colour.r;
        rgb[3 * c + 1] = colour.g;
        rgb[3 * c + 2] = colour.b;
    }
}

TPictureResult RenderPicture(const TPictureView& view, TPictureSize size, TSharedState& shared,
                             IPictureSink& sink, TPictureControl& control) {
    if (!CheckPictureSize(size).empty()) return TPictureResult::BadSize;
    // One computation at a time, as windows do; waiting gives way to Cancel and quitting.
    std::unique_lock lock(shared.RenderLock, std::defer_lock);
    while (!lock.try_lock()) {
        if (control.Cancel.load() || shared.Quitting.load()) return TPictureResult::Cancelled;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shared.Rendering.store(true);
    control.Computing.store(true);
    // The writing thread may compute rows too: the engine's mode, at its own priority.
    SetEngineFpuMode();

    TPictureResult result = TPictureResult::Done;
    TRenderParams grid = PictureGrid(view, size);
    // A deep view's rows come from its reference orbit and table, made once as a window's
    // worker does, before anything is written.
    std::shared_ptr<const TDeepReference> deep;
    if (view.Deep) {
        const auto stopped = [&control, &shared] {
            return control.Cancel.load() || shared.Quitting.load();
        };
        const auto progress = [&control](TDeepStage stage, int64_t done, int64_t total) {
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            control.PreparingStage.store(stage == TDeepStage::Reference ? 0 : 1);
            control.PreparingPercent.store(percent);
            if (control.OnPreparing) control.OnPreparing(stage == TDeepStage::Reference ? 0 : 1, percent);
        };
        try {
            std::string refusal;
            deep = MakeDeepReferenceWithTable(*view.Deep, grid.Limit, RenderThreadCount(shared),
                                              stopped, progress, &refusal);
            control.Refusal = refusal;
        } catch (const std::bad_alloc&) {
            control.Refusal = DeepReferenceNoMemoryText;
        }
        control.PreparingPercent.store(-1);
        if (!control.Refusal.empty())
            result = TPictureResult::Refused;
        else if (!deep)
            result = TPictureResult::Cancelled;
    }
    grid.Deep = deep.get();
    sink.UseThreads(RenderThreadCount(shared));
    if (result != TPictureResult::Done) {
        // Refused or stopped before a row.
    } else if (!sink.Begin(view, size)) {
        result = TPictureResult::SinkFailed;
    } else {
        // The band's sample rows, in order, from the windows' own row source: row r of it is
        // row FirstRow * K + r of the grid.
        const int k = size.Samples;
        const int firstGridRow = size.FirstRow * k;
        TRenderParams band = grid;
        band.Height = size.Rows() * k - 1;
        const TRowFunction gridRow = SelectRowFunction(grid, deep);
        // Cancel reaches the rows being computed: a wide row at many samples can take minutes.
        TRowSource rows(
            band, RenderThreadCount(shared),
            [gridRow, firstGridRow](int row, uint16_t* values, TStopFlags stop) {
                return gridRow(firstGridRow + row, values, stop);
            },
            &control.Cancel);
        const size_t gridWidth = static_cast<size_t>(grid.Width);
        std::vector<uint16_t> samples(gridWidth * k);
        std::vector<uint8_t> rgb(static_cast<size_t>(size.Width) * 3);
        for (int i = 0; i < size.Rows(); ++i) {
            if (control.Cancel.load() || shared.Quitting.load()) {
                result = TPictureResult::Cancelled;
                break;
            }
            for (int j = 0; j < k; ++j) {
                const uint16_t* values = rows.Row(i * k + j);
                if (!values) {  // cancelled within the row
                    result = TPictureResult::Cancelled;
                    break;
                }
                std::copy(values, values + gridWidth, samples.begin() + j * gridWidth);
                rows.Release(i * k + j);
            }
            if (result != TPictureResult::Done) break;
            bool taken;
            if (sink.TakesSamples()) {
                taken = sink.Samples(samples.data());
            } else {
                ColourPictureRow(view, samples.data(), size.Width, k, rgb.data());
                taken = sink.Row(rgb.data());
            }
            if (!taken) {
                result = TPictureResult::SinkFailed;
                break;
            }
            control.RowsDone.store(i + 1);
            if (control.OnRow) control.OnRow(i + 1);
        }
        rows.Stop();
        if (result == TPictureResult::Done && !sink.Finish()) result = TPictureResult::SinkFailed;
    }
    control.Computing.store(false);
    shared.Rendering.store(false);
    return result;
}

TPictureEstimate EstimatePicture(const TPictureCosts& c, const TPictureSize& size) {
    TPictureEstimate e;
    if (c.WindowPixels <= 0) return e;
    const double pixels = double(size.Width) * size.Height;
    // Without an image, raw RGB is the bound.
    e.Bytes = c.BytesPerPixel > 0 ? c.BytesPerPixel * pixels : pixels * 3;
    const double ratio = pixels * size.Samples * size.Samples / c.WindowPixels;
    if (c.Seconds > 0) e.Seconds = c.Seconds * ratio;
    e.SecondsAtMost = std::max(c.Seconds, 1.0) * ratio;
    return e;
}
