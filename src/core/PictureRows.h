#pragma once
// The picture engine's only door into the windows' row engine: the same parameters, the
// same row computation, so a picture holds exactly the values a window would.
#include "core/EngineRows.h"

#include <atomic>
#include <cstdint>

// The engine's parameters (limit, scale shift) for this Depth and Scale; the view and
// size fields are the caller's to fill.
TRenderParams PictureRenderParams(int depth, int scale);

// Stored values of one row of the grid, as the window's worker computes them; false when
// stopped part way.
bool ComputePictureRow(const TRenderParams& p, int row, uint16_t* values,
                       const std::atomic<bool>* stop);

// What every computing thread does first: the engine's x87 mode and the idle priority.
void PreparePictureThread();
