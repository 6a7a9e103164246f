#include "core/PictureRows.h"

#include <memory>

TRenderParams PictureRenderParams(int depth, int scale) {
    // The window's own reading of Depth and Scale, from a record that holds only them.
    auto doc = std::make_unique<TDocument>();
    doc->Rec.Depth = depth;
    doc->Rec.Scale = scale;
    return ReadRenderParams(*doc);
}

bool ComputePictureRow(const TRenderParams& p, int row, uint16_t* values,
                       const std::atomic<bool>* stop) {
    return ComputeRowFast(p, row, values, stop);
}

void PreparePictureThread() {
    SetEngineFpuMode();
    LowerWorkerPriority();
}
