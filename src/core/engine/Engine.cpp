#include "core/engine/Engine.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/engine/DeepEngine.h"
#include "core/engine/EngineRows.h"

bool EmitRun(TDocument& doc, int value, int length) {
    HistogramRef(doc, value).fetch_add(length, std::memory_order_relaxed);
    while (length > 63) {
        if (!doc.Chain.AppendRunWord(static_cast<uint16_t>(63 * 1024 + value))) return false;
        length -= 64;
    }
    if (length > 0 &&
        !doc.Chain.AppendRunWord(static_cast<uint16_t>((length - 1) * 1024 + value)))
        return false;
    return true;
}

namespace {

// Histogram of the complete rows only, after a computation that stopped inside a row.
void HistogramOfRows(TDocument& doc, int rows, int width) {
    int32_t counts[ClutSize] = {};
    std::vector<uint16_t> values(static_cast<size_t>(std::max(width, 1)));
    RowCursor cursor = StartCursor(doc.Chain);
    for (int r = 0; r < rows; ++r) {
        if (!DecodeRowValues(cursor, width, values.data())) break;
        for (int c = 0; c < width; ++c) ++counts[values[c]];
    }
    for (int v = 0; v < ClutSize; ++v) HistogramRef(doc, v).store(counts[v], std::memory_order_relaxed);
}

// Turns a row of stored values into colour indices and runs; false when a block could not
// be allocated.
bool CommitRow(TDocument& doc, const uint16_t* values, int width, uint8_t* rowBuffer) {
    int runValue = values[0];
    int runLength = 1;
    rowBuffer[0] = ClutRef(doc, runValue).load(std::memory_order_relaxed);
    for (int col = 1; col < width; ++col) {
        const int v = values[col];
        rowBuffer[col] = ClutRef(doc, v).load(std::memory_order_relaxed);
        if (v == runValue) {
            ++runLength;
        } else {
            if (!EmitRun(doc, runValue, runLength)) return false;
            runValue = v;
            runLength = 1;
        }
    }
    return EmitRun(doc, runValue, runLength);
}

// The reference's progress for the window, in whole percent, at most every 50 ms; nothing
// for one that is done within 50 ms. `shown` is set once anything was shown.
TDeepProgress PreparationProgress(IRenderTarget& target, bool& shown) {
    using Clock = std::chrono::steady_clock;
    return [&target, &shown, last = Clock::now(), lastText = std::string()](
               TDeepStage stage, int64_t done, int64_t total) mutable {
        const auto now = Clock::now();
        if (now - last < std::chrono::milliseconds(50)) return;
        last = now;
        const int64_t percent = total > 0 ? done * 100 / total : 100;
        std::string text = (stage == TDeepStage::Reference ? "reference " : "table ") +
                           std::to_string(percent) + " %";
        if (text == lastText) return;
        lastText = text;
        shown = true;
        target.ShowPreparation(text);
    };
}

}  // namespace

void RenderThread(TDocument& doc, TSharedState& shared, IRenderTarget& target) {
    SetEngineFpuMode();
    LowerWorkerPriority();
    doc.ImageIncomplete.store(false);
    doc.CurrentRow.store(0, std::memory_order_release);
    if (!doc.Chain.Start()) {
        doc.ImageIncomplete.store(true);
        target.ShowMessage("Not enough memory to start computing the image.", "Computing Image");
        target.ComputationEnded();
        doc.WorkerActive.store(false);
        return;
    }

    std::unique_lock lock(shared.RenderLock);
    const auto started = std::chrono::steady_clock::now();

    TRenderParams params = ReadRenderParams(doc);
    target.SetCaption(doc.Rec.Title.Get());
    shared.Rendering.store(true);
    doc.Computing.store(true);
    doc.AbortRequested.store(false);
    target.UpdateMenus();
    target.ShowBusy(true);

    const auto stopped = [&doc, &shared] {
        return doc.AbortRequested.load() || doc.Abandoned.load() || shared.Quitting.load();
    };
    // A deep window's reference and table come first, while an abort can stop them; they
    // must fit the memory one document's images may take.
    std::shared_ptr<const TDeepReference> deep;
    std::string refusal;
    bool shown = false;
    if (doc.Deep) {
        try {
            deep = DeepReferenceFor(doc, params, RenderThreadCount(shared), stopped,
                                    PreparationProgress(target, shown), &refusal);
        } catch (const std::bad_alloc&) {
            refusal = DeepReferenceNoMemoryText;
        }
    }
    if (shown) target.ShowPreparation({});
    params.Deep = deep.get();

    const int width = params.Width;
    const int rows = (doc.Deep && !deep) ? 0
                     : params.Width > 0 && params.Height >= 0 ? params.Height + 1
                                                              : 0;
    const uint8_t* blank = shared.BlankRow.data();
    std::vector<uint8_t> ownBlank;
    if (static_cast<size_t>(std::max(width, 0)) > shared.BlankRow.size()) {
        ownBlank.assign(static_cast<size_t>(width), 0);
        blank = ownBlank.data();
    }
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(std::max(width, 1)));

    // An abort reaches the rows in progress, not only the next row.
    TRowSource source(params, RenderThreadCount(shared), SelectRowFunction(params, deep),
                      &doc.AbortRequested);
    int row = 0;
    bool outOfMemory = false;
    for (; row < rows; ++row) {
        if (stopped()) break;
        doc.CurrentRow.store(row, std::memory_order_release);
        target.DrawRow(row, blank, width);
        const uint16_t* values = source.Row(row);
        if (!values) break;  // aborted within the row
        if (!CommitRow(doc, values, width, rowBuffer.data())) {
            outOfMemory = true;
            break;
        }
        source.Release(row);
        target.DrawRow(row, rowBuffer.data(), width);
    }
    source.Stop();
    // Every row before CurrentRow is complete; after a normal end that is all of them.
    doc.CurrentRow.store(row == rows ? rows : row, std::memory_order_release);
    const bool complete = row == rows && !(doc.Deep && !deep);
    if (!complete) doc.ImageIncomplete.store(true);
    if (outOfMemory) HistogramOfRows(doc, row, width);

    EndTimeRef(doc).store(SecondsOfDay(), std::memory_order_relaxed);
    doc.ComputeMilliseconds.store(
        complete ? std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started).count()
                 : -1);
    shared.Rendering.store(false);
    doc.Computing.store(false);
    target.ShowBusy(false);
    target.UpdateMenus();
    lock.unlock();

    if (!refusal.empty()) target.ShowMessage(refusal, "Computing Image");
    if (outOfMemory)
        target.ShowMessage("Not enough memory for the image: the computation stopped after " +
                               std::to_string(row) + " of " + std::to_string(rows) + " rows.",
                           "Computing Image");
    if (doc.AbortRequested.load() || doc.Abandoned.load()) {
        // The new document's own aborted Main Set also ends the new-document state, so that
        // a later Generate elsewhere does not make another Main Set; any other window's
        // abort leaves it to the Main Set still to come.
        if (doc.NewDocumentMainSet) shared.NewDocument.store(false);
        target.CloseAfterAbort();
    } else if (complete) {
        shared.Modified.store(!shared.NewDocument.load());
        shared.NewDocument.store(false);
    }
    target.ComputationEnded();
    doc.WorkerActive.store(false);
}

bool StartRender(TDocument& doc, TSharedState& shared, IRenderTarget& target) {
    // A previous worker of this window has ended (WorkerActive was clear); collect it.
    if (doc.Worker.joinable()) doc.Worker.join();
    // A painter may look before the worker runs: the new chain has no rows yet.
    doc.CurrentRow.store(0, std::memory_order_release);
    doc.ImageIncomplete.store(false);
    doc.Abandoned.store(false);
    doc.WorkerActive.store(true);
    try {
        doc.Worker = std::thread([&doc, &shared, &target] { RenderThread(doc, shared, target); });
    } catch (const std::system_error&) {
        doc.WorkerActive.store(false);
        target.ShowMessage("FATAL ERROR : Unable to create Thread!", "Trying to Create Child");
        return false;
    }
    return true;
}

void JoinRender(TDocument& doc) {
    if (doc.Worker.joinable()) doc.Worker.join();
}
