#pragma once
// Inside the render worker: the view read once per computation, and the rows' stored values.
#include "core/Engine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct TDeepReference;

struct TRenderParams {
    int Limit = 1;
    int Shift = 0;
    int64_t Add = 0;
    int Width = 0;
    int Height = 0;
    long double OriginRe = 0, OriginIm = 0;
    long double ColStepRe = 0, ColStepIm = 0;
    long double RowStepRe = 0, RowStepIm = 0;
    // Set for a deep window: its rows are computed by perturbation from this reference.
    const TDeepReference* Deep = nullptr;
    // Deep views only: where the pixel grid stands against the view's own, in steps (a
    // picture's smoothing grid is moved back so that a pixel's samples centre on it).
    long double GridShift = 0;
};

TRenderParams ReadRenderParams(TDocument& doc);

// Stored value of an iteration count: ceil(k / 2^shift), at most the last Clut entry.
inline int StoredValue(int k, const TRenderParams& p) {
    const int64_t v = (static_cast<int64_t>(k) + p.Add) >> p.Shift;
    return v > ClutSize - 1 ? ClutSize - 1 : static_cast<int>(v);
}

// The reference: one row, pixel after pixel, through Iterate.
void ComputeRowPlain(const TRenderParams& p, int row, uint16_t* values);

void LowerWorkerPriority();

// Row values by the fast kernel (same values as ComputeRowPlain); false when stopped.
bool ComputeRowFast(const TRenderParams& p, int row, uint16_t* values,
                    const std::atomic<bool>* stop);

// How many threads compute rows: TSharedState::RenderThreads, else ZOLVA_THREADS, else
// every core; never below 1.
int RenderThreadCount(const TSharedState& shared);

// Gives the committing worker the stored values of each row, in order. With one thread it
// computes each row when asked, through Iterate; with more, helper threads compute the rows
// ahead (at most a window of them) and the worker itself helps while it waits.
class TRowSource {
public:
    TRowSource(const TRenderParams& params, int threads);
    ~TRowSource();
    TRowSource(const TRowSource&) = delete;
    TRowSource& operator=(const TRowSource&) = delete;

    // Values of `row` (Width entries); rows are asked for in order, each once, and stay
    // valid until Release(row).
    const uint16_t* Row(int row);
    void Release(int row);
    // Stops and joins the helpers; no Row() after this.
    void Stop();
    int Threads() const { return static_cast<int>(Helpers.size()) + 1; }

private:
    struct TSlot {
        std::vector<uint16_t> Values;
        int Row = -1;
        bool Done = false;
    };
    void HelperLoop();
    bool Claimable() const;
    // Computes the next unclaimed row; called with the lock held, returns with it held.
    void ComputeClaimed(std::unique_lock<std::mutex>& lock);
    TSlot& SlotOf(int row) { return Slots[static_cast<size_t>(row) % Slots.size()]; }

    const TRenderParams Params;
    const int Rows;
    std::vector<uint16_t> Plain;
    std::vector<TSlot> Slots;
    std::mutex M;
    std::condition_variable Changed;
    int NextClaim = 0;
    int Released = 0;
    bool Stopping = false;
    std::atomic<bool> StopFlag{false};
    std::vector<std::thread> Helpers;
};
