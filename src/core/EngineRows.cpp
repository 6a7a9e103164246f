#include "core/EngineRows.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/DeepEngine.h"
#include "core/EngineKernel.h"

TRenderParams ReadRenderParams(TDocument& doc) {
    TRenderParams p;
    const int depth = DepthRef(doc).load(std::memory_order_relaxed);
    const int scale = ScaleRef(doc).load(std::memory_order_relaxed);
    p.Limit = std::max(depth, 1);
    // Outside 1..32 the shift would be undefined; values are capped at 1023 anyway.
    p.Shift = std::clamp(scale - 1, 0, 31);
    p.Add = (int64_t{1} << p.Shift) - 1;
    p.Width = doc.Rec.ImageWidth;
    p.Height = doc.Rec.ImageHeight;
    p.OriginRe = doc.Rec.OriginRe;
    p.OriginIm = doc.Rec.OriginIm;
    p.ColStepRe = doc.Rec.ColStepRe;
    p.ColStepIm = doc.Rec.ColStepIm;
    p.RowStepRe = doc.Rec.RowStepRe;
    p.RowStepIm = doc.Rec.RowStepIm;
    return p;
}

void ComputeRowPlain(const TRenderParams& p, int row, uint16_t* values) {
    if (p.Deep) {
        ComputeRowDeep(p, row, values, nullptr);
        return;
    }
    long double re = static_cast<long double>(row) * p.RowStepRe + p.OriginRe;
    long double im = static_cast<long double>(row) * p.RowStepIm + p.OriginIm;
    values[0] = static_cast<uint16_t>(StoredValue(Iterate(re, im, p.Limit), p));
    for (int col = 1; col < p.Width; ++col) {
        re = re + p.ColStepRe;
        im = im + p.ColStepIm;
        values[col] = static_cast<uint16_t>(StoredValue(Iterate(re, im, p.Limit), p));
    }
}

bool ComputeRowFast(const TRenderParams& p, int row, uint16_t* values,
                    const std::atomic<bool>* stop) {
    if (p.Deep) return ComputeRowDeep(p, row, values, stop);
    // The points exactly as the plain loop forms them: repeated addition of the column step.
    thread_local std::vector<long double> re, im;
    thread_local std::vector<int> counts;
    const size_t width = static_cast<size_t>(p.Width);
    if (re.size() < width) {
        re.resize(width);
        im.resize(width);
        counts.resize(width);
    }
    re[0] = static_cast<long double>(row) * p.RowStepRe + p.OriginRe;
    im[0] = static_cast<long double>(row) * p.RowStepIm + p.OriginIm;
    for (size_t col = 1; col < width; ++col) {
        re[col] = re[col - 1] + p.ColStepRe;
        im[col] = im[col - 1] + p.ColStepIm;
    }
    if (!IterateMany(re.data(), im.data(), p.Width, p.Limit, counts.data(), stop)) return false;
    for (size_t col = 0; col < width; ++col)
        values[col] = static_cast<uint16_t>(StoredValue(counts[col], p));
    return true;
}

int RenderThreadCount(const TSharedState& shared) {
    if (shared.RenderThreads > 0) return shared.RenderThreads;
    int n = static_cast<int>(std::thread::hardware_concurrency());
    if (n < 1) n = 1;
    if (const char* env = std::getenv("ZOLVA_THREADS")) {
        const int limit = std::atoi(env);
        if (limit >= 1) n = std::min(n, limit);
    }
    return n;
}

TRowSource::TRowSource(const TRenderParams& params, int threads)
    : Params(params), Rows(params.Width > 0 && params.Height >= 0 ? params.Height + 1 : 0) {
    const size_t width = static_cast<size_t>(std::max(params.Width, 1));
    threads = std::clamp(threads, 1, 256);
    if (threads == 1 || Rows <= 1) {
        Plain.resize(width);
        return;
    }
    // A few rows per thread in flight keeps every core busy without holding the image.
    Slots.resize(static_cast<size_t>(std::min(Rows, 4 * threads)));
    for (TSlot& slot : Slots) slot.Values.resize(width);
    for (int i = 1; i < threads; ++i) {
        try {
            Helpers.emplace_back([this] { HelperLoop(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers; the worker computes what they do not
        }
    }
}

TRowSource::~TRowSource() { Stop(); }

bool TRowSource::Claimable() const { return NextClaim < Rows && NextClaim < Released + static_cast<int>(Slots.size()); }

void TRowSource::ComputeClaimed(std::unique_lock<std::mutex>& lock) {
    const int row = NextClaim++;
    TSlot& slot = SlotOf(row);
    slot.Row = row;
    slot.Done = false;
    lock.unlock();
    const bool ok = ComputeRowFast(Params, row, slot.Values.data(), &StopFlag);
    lock.lock();
    if (ok) {
        slot.Done = true;
        Changed.notify_all();
    }
}

void TRowSource::HelperLoop() {
    SetEngineFpuMode();
    LowerWorkerPriority();
    std::unique_lock lock(M);
    for (;;) {
        Changed.wait(lock, [this] { return Stopping || Claimable(); });
        if (Stopping) return;
        ComputeClaimed(lock);
    }
}

const uint16_t* TRowSource::Row(int row) {
    if (Slots.empty()) {
        ComputeRowPlain(Params, row, Plain.data());
        return Plain.data();
    }
    std::unique_lock lock(M);
    for (;;) {
        TSlot& slot = SlotOf(row);
        if (slot.Row == row && slot.Done) return slot.Values.data();
        // Our row, or rows ahead, while a helper finishes ours.
        if (Claimable()) {
            ComputeClaimed(lock);
            continue;
        }
        Changed.wait(lock);
    }
}

void TRowSource::Release(int row) {
    if (Slots.empty()) return;
    std::lock_guard lock(M);
    SlotOf(row).Done = false;
    SlotOf(row).Row = -1;
    Released = row + 1;
    Changed.notify_all();
}

void TRowSource::Stop() {
    {
        std::lock_guard lock(M);
        Stopping = true;
    }
    StopFlag.store(true, std::memory_order_relaxed);
    Changed.notify_all();
    for (std::thread& t : Helpers) t.join();
    Helpers.clear();
}
