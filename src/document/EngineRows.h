#pragma once
// Inside the render worker: the view read once per computation, and the rows' stored values.
#include "document/Engine.h"

#include <cstdint>
#include <vector>

struct TRenderParams {
    int Limit = 1;
    int Shift = 0;
    int64_t Add = 0;
    int Width = 0;
    int Height = 0;
    long double OriginRe = 0, OriginIm = 0;
    long double ColStepRe = 0, ColStepIm = 0;
    long double RowStepRe = 0, RowStepIm = 0;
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

// Gives the committing worker the stored values of each row, in order.
class TRowSource {
public:
    TRowSource(const TRenderParams& params, TSharedState& shared, TDocument& doc);
    ~TRowSource();
    TRowSource(const TRowSource&) = delete;
    TRowSource& operator=(const TRowSource&) = delete;

    // Values of `row` (Width entries); valid until Release(row).
    const uint16_t* Row(int row);
    void Release(int row);
    // Ends any helper threads; no Row() after this.
    void Stop();

private:
    const TRenderParams& Params;
    std::vector<uint16_t> Plain;
};
