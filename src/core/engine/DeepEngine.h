#pragma once
// Rows of a deep window by perturbation: one reference orbit at the view's centre in
// arbitrary precision, and for each pixel the difference from it in 80-bit extended reals,
// rebased to the start of the reference whenever the pixel's orbit comes closer to zero
// than to the reference's (so one reference serves the whole image).
#include "core/model/DeepView.h"
#include "core/base/StopFlags.h"
#include "core/engine/DeepBla.h"
#include "core/engine/RenderParams.h"
#include "core/model/Document.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TDeepReference {
    // Z_0 = 0 .. Z_Last of the reference point, rounded to extended reals (Last is where it
    // escapes, or limit - 1, or its period), kept one way only: per step 2 Z re, 2 Z im, each
    // as two doubles whose sum is the value exactly, in Split (the steps add 2 Z, the tests
    // halve it exactly); or, when a value is beyond the doubles' range, as extended reals in
    // Re and Im.
    std::vector<long double> Re, Im;
    std::vector<double> Split;
    // Z_m, from whichever of the two holds it.
    void At(int m, long double& re, long double& im) const;
    int Last = 0;
    // Z_Last (re, im) as extended reals. Where the orbit is split the restart at the end reads
    // it here: Split's last entry may hold only Z_Last's high doubles, since a nucleus's
    // return to zero (or the last step of any orbit) may lie below the doubles' range.
    long double End[2] = {0, 0};
    // The view's centre less the reference point: zero for the centre itself; else the
    // reference is a nucleus in the view, its orbit one period long, and the rows restart it
    // at its end as they would anywhere (at the nucleus Z_Last is zero to its precision).
    long double OffsetRe = 0, OffsetIm = 0;
    // The escape and rebase tests in doubles, from d rounded to a double and Z's high part,
    // wherever the orbit is split; the run tests too (from the table's Up) in a view down to
    // 2^-1000 across, deeper on the x87. They cost SSE operations beside the x87 unit that
    // makes the steps; d itself stays an extended real.
    bool DoubleTests = false;
    bool DoubleRunTests = false;
    // The power of two the doubles' tests scale d by (and Z, and the table's Up): 1 where
    // the view's |d|^2 lie far inside the doubles' range, larger for a deeper view, so
    // that no square the tests make leaves it.
    double TestScale = 1;
    double Seconds = 0;   // time the orbit took
    // The runs of steps the rows may skip; none until built for an image.
    std::shared_ptr<const TDeepBla> Bla;
};

// The reference orbit of the view's centre for `limit` steps (limit < 1 counts as 1); null
// when `stopped` said so. Both `stopped` and `progress` hear from it every 4096 steps, and
// `progress` a last time with (limit, limit) when the orbit is complete, even if it escaped.
std::unique_ptr<TDeepReference> MakeDeepReference(const TDeepView& view, int limit,
                                                  const std::function<bool()>& stopped = {},
                                                  const TDeepProgress& progress = {});
// Bytes a reference of `limit` steps and its table take at most.
int64_t DeepReferenceBytes(int limit);
// Empty when they fit the memory one document's images may take; else what to tell.
std::string DeepReferenceTooLarge(int limit);
inline constexpr const char* DeepReferenceNoMemoryText =
    "Not enough memory for the reference orbit of this deep view.";

// The count Iterate would give for the point centre + (dcRe, dcIm), computed exactly: the
// smallest k below the limit at which |z_k|^2 >= 4, else 0.
int IterateDeep(const TDeepReference& ref, long double dcRe, long double dcIm, int limit);
// The same from the extended values alone: what IterateDeep does when the orbit does not
// fit doubles; the counts are the same (tests).
int IterateDeepExtended(const TDeepReference& ref, long double dcRe, long double dcIm, int limit);

// Offset of pixel (col, row) from the centre: (col - W/2) C + (row - H/2) R.
inline void DeepPixelOffset(const TRenderParams& p, int col, int row, long double& re,
                            long double& im) {
    const long double x = col - p.Width * 0.5L - p.GridShift;
    const long double y = row - p.Height * 0.5L - p.GridShift;
    re = x * p.ColStepRe + y * p.RowStepRe;
    im = x * p.ColStepIm + y * p.RowStepIm;
}

// IterateDeep's counts of n pixels at (re[i], im[i]) from the centre, two walks at a time;
// false when `stop` said so (it is asked every 64 pixels).
bool IterateDeepRow(const TDeepReference& ref, const long double* re, const long double* im,
                    int n, int limit, int* counts, TStopFlags stop);

// The stored values of one row of a deep view (p.Deep set); false when stopped.
bool ComputeRowDeep(const TRenderParams& p, int row, uint16_t* values, TStopFlags stop);

// The reference of a deep view with its table, built on `threads` threads: the orbit of a
// nucleus within the view, one period long, where the lowest-period minibrot near the centre
// has a period of at most a sixteenth of `limit` (and 2^20) and Newton's method finds its
// nucleus; else the centre's orbit. The table is
// made for the view (any image of it, its pixels no further than |U| + |V| from the
// centre), so that a window and its pictures skip the same runs. Null when `stopped` said
// so, or when the centre's orbit is needed and does not fit the memory (DeepReferenceTooLarge,
// told in `refusal` if given; without it the orbit is made all the same).
std::unique_ptr<TDeepReference> MakeDeepReferenceWithTable(
    const TDeepView& view, int limit, int threads, const std::function<bool()>& stopped = {},
    const TDeepProgress& progress = {}, std::string* refusal = nullptr);

// For the worker: the reference of a deep window with its table for the image, built on
// `threads` threads; none for an ordinary one, nor when `stopped` said so.
std::unique_ptr<TDeepReference> DeepReferenceFor(const TDocument& doc, const TRenderParams& p,
                                                 int threads = 1,
                                                 const std::function<bool()>& stopped = {},
                                                 const TDeepProgress& progress = {},
                                                 std::string* refusal = nullptr);
