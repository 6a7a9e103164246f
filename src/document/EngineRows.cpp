#include "document/EngineRows.h"

#include <algorithm>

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
    long double re = static_cast<long double>(row) * p.RowStepRe + p.OriginRe;
    long double im = static_cast<long double>(row) * p.RowStepIm + p.OriginIm;
    values[0] = static_cast<uint16_t>(StoredValue(Iterate(re, im, p.Limit), p));
    for (int col = 1; col < p.Width; ++col) {
        re = re + p.ColStepRe;
        im = im + p.ColStepIm;
        values[col] = static_cast<uint16_t>(StoredValue(Iterate(re, im, p.Limit), p));
    }
}

TRowSource::TRowSource(const TRenderParams& params, TSharedState&, TDocument&)
    : Params(params), Plain(static_cast<size_t>(std::max(params.Width, 1))) {}

TRowSource::~TRowSource() { Stop(); }

const uint16_t* TRowSource::Row(int row) {
    ComputeRowPlain(Params, row, Plain.data());
    return Plain.data();
}

void TRowSource::Release(int) {}

void TRowSource::Stop() {}
