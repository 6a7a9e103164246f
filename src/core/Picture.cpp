#include "core/Picture.h"

#include "core/DeepEngine.h"
#include "core/DocFile.h"
#include "core/Engine.h"
#include "core/PictureRows.h"
#include "core/PngSink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

TPictureView PictureViewOf(TDocument& doc) {
    TPictureView v;
    const TViewRecord& r = doc.Rec;
    v.OriginRe = r.OriginRe;
    v.OriginIm = r.OriginIm;
    v.AxisURe = r.AxisURe;
    v.AxisUIm = r.AxisUIm;
    v.AxisVRe = r.AxisVRe;
    v.AxisVIm = r.AxisVIm;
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
    TRenderParams p = PictureRenderParams(view.Depth, view.Scale);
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

namespace {

// The sample rows of the picture's rows, computed by helper threads a few picture rows
// ahead of the one being written; the writing thread helps while it waits.
class TSampleRows {
public:
    TSampleRows(const TRenderParams& grid, int samples, int firstRow, int rows, int threads)
        : Grid(grid), K(samples), First(firstRow), Units(rows * samples) {
        const int slots = std::clamp(2 * threads + 2, 2, std::max(rows, 2));
        Slots.resize(static_cast<size_t>(slots));
        for (TSlot& s : Slots) s.Values.resize(static_cast<size_t>(K) * Grid.Width);
        for (int i = 1; i < threads; ++i) {
            try {
                Helpers.emplace_back([this] {
                    PreparePictureThread();
                    HelperLoop();
                });
            } catch (const std::system_error&) {
                break;  // fewer helpers; the writing thread computes the rest
            }
        }
    }
    ~TSampleRows() { Stop(); }

    // The K sample rows of picture row `i` (counted from the first), side by side; nullptr
    // once stopped.
    const uint16_t* Wait(int i) {
        std::unique_lock lock(M);
        TSlot& slot = SlotOf(i);
        for (;;) {
            if (StopFlag.load()) return nullptr;
            if (slot.Row == i && slot.Done == K) return slot.Values.data();
            if (Claimable()) {
                ComputeClaimed(lock);
                continue;
            }
            Changed.wait(lock);
        }
    }
    void Release(int i) {
        std::lock_guard lock(M);
        SlotOf(i).Done = 0;
        SlotOf(i).Row = -1;
        Released = i + 1;
        Changed.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(M);
            StopFlag.store(true);
        }
        Changed.notify_all();
        for (std::thread& t : Helpers) t.join();
        Helpers.clear();
    }

private:
    struct TSlot {
        std::vector<uint16_t> Values;
        int Row = -1;
        int Done = 0;
    };
    TSlot& SlotOf(int i) { return Slots[static_cast<size_t>(i) % Slots.size()]; }
    bool Claimable() const {
        return NextUnit < Units && NextUnit / K < Released + static_cast<int>(Slots.size());
    }
    void ComputeClaimed(std::unique_lock<std::mutex>& lock) {
        const int unit = NextUnit++;
        const int i = unit / K, j = unit % K;
        TSlot& slot = SlotOf(i);
        slot.Row = i;
        uint16_t* out = slot.Values.data() + static_cast<size_t>(j) * Grid.Width;
        lock.unlock();
        const bool ok = ComputePictureRow(Grid, (First + i) * K + j, out, &StopFlag);
        lock.lock();
        if (ok) {
            ++slot.Done;
            Changed.notify_all();
        }
    }
    void HelperLoop() {
        std::unique_lock lock(M);
        for (;;) {
            Changed.wait(lock, [this] { return StopFlag.load() || Claimable(); });
            if (StopFlag.load()) return;
            ComputeClaimed(lock);
        }
    }

    const TRenderParams Grid;
    const int K, First, Units;
    std::vector<TSlot> Slots;
    std::mutex M;
    std::condition_variable Changed;
    int NextUnit = 0;
    int Released = 0;
    std::atomic<bool> StopFlag{false};
    std::vector<std::thread> Helpers;
};

// One picture row from its K sample rows.
void ColourRow(const TPictureView& view, const uint16_t* samples, int width, int k,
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

}  // namespace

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
    if (!sink.Begin(view, size)) {
        result = TPictureResult::SinkFailed;
    } else {
        TRenderParams grid = PictureGrid(view, size);
        // A deep view's rows come from its reference orbit, made once as a window's worker does.
        const std::unique_ptr<TDeepReference> deep =
            view.Deep ? MakeDeepReference(*view.Deep, grid.Limit) : nullptr;
        grid.Deep = deep.get();
        TSampleRows rows(grid, size.Samples, size.FirstRow, size.Rows(),
                         RenderThreadCount(shared));
        std::vector<uint8_t> rgb(static_cast<size_t>(size.Width) * 3);
        for (int i = 0; i < size.Rows(); ++i) {
            if (control.Cancel.load() || shared.Quitting.load()) {
                result = TPictureResult::Cancelled;
                break;
            }
            const uint16_t* samples = rows.Wait(i);
            if (!samples) {
                result = TPictureResult::Cancelled;
                break;
            }
            ColourRow(view, samples, size.Width, size.Samples, rgb.data());
            rows.Release(i);
            if (!sink.Row(rgb.data())) {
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

TPictureResult MakePictureFile(const TPictureView& view, const TPictureSize& size,
                               TSharedState& shared, const std::string& path,
                               TPictureControl& control, std::string& error) {
    TPictureSize checked = size;
    error = CheckPictureSize(checked);
    if (!error.empty()) return TPictureResult::BadSize;
    TAtomicFileWriter file;
    if (!file.Open(path, error)) return TPictureResult::SinkFailed;
    TPngSink png(file);
    const TPictureResult result = RenderPicture(view, checked, shared, png, control);
    if (result == TPictureResult::Done) {
        if (!file.Commit(error)) return TPictureResult::SinkFailed;
        return result;
    }
    if (result == TPictureResult::SinkFailed)
        error = !file.WriteError().empty() ? file.WriteError()
                                           : "Cannot write " + path + ": " + png.Error();
    file.Abandon();
    return result;
}

namespace {

// Rows of a window's own image, decoded from its chain, into a sink.
class TWindowImageSink {
public:
    static bool Write(TDocument& doc, IPictureSink& sink) {
        const int w = doc.Rec.ImageWidth, h = doc.Rec.ImageHeight;
        const TPictureView view = PictureViewOf(doc);
        if (!sink.Begin(view, TPictureSize{w, h, 1, 0, h - 1})) return false;
        std::vector<uint16_t> values(static_cast<size_t>(w));
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
        RowCursor cursor = StartCursor(doc.Chain);
        for (int r = 0; r < h; ++r) {
            if (!DecodeRowValues(cursor, w, values.data())) return false;
            for (int c = 0; c < w; ++c) {
                const TRGB colour = PictureColor(view, values[c]);
                rgb[3 * c] = colour.r;
                rgb[3 * c + 1] = colour.g;
                rgb[3 * c + 2] = colour.b;
            }
            if (!sink.Row(rgb.data())) return false;
        }
        return sink.Finish();
    }
};

}  // namespace

TPictureEstimate EstimatePicture(TDocument& doc, const TPictureSize& size) {
    TPictureEstimate e;
    const double windowPixels = double(doc.Rec.ImageWidth) * doc.Rec.ImageHeight;
    const double pixels = double(size.Width) * size.Height;
    if (windowPixels <= 0) return e;
    TMemorySink bytes;
    TPngSink png(bytes);
    const bool ok = !doc.WorkerActive.load() && !doc.ImageIncomplete.load() &&
                    TWindowImageSink::Write(doc, png);
    // Without an image, raw RGB is the bound.
    e.Bytes = ok ? double(bytes.Bytes.size()) / windowPixels * pixels : pixels * 3;
    const int seconds = (EndTimeRef(doc).load() - doc.Rec.StartTime + 86400) % 86400;
    const double ratio = pixels * size.Samples * size.Samples / windowPixels;
    if (seconds > 0) e.Seconds = seconds * ratio;
    e.SecondsAtMost = std::max(seconds, 1) * ratio;
    return e;
}
