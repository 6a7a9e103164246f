#pragma once
// Pictures of any size: a window's view computed again for more pixels, on every core,
// row after row into a sink, so memory does not grow with the size.
#include "core/model/DeepView.h"
#include "core/model/Document.h"
#include "core/engine/RenderParams.h"
#include "core/model/SharedState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

constexpr int MaxPictureSide = 65535;
constexpr int MaxPictureSamples = 4;   // per axis: 1, 2x2, 3x3, 4x4

// What a picture shows, taken from a window at one moment: its plane rectangle, settings
// and present colours.
struct TPictureView {
    long double OriginRe = 0, OriginIm = 0;
    long double AxisURe = 0, AxisUIm = 0;
    long double AxisVRe = 0, AxisVIm = 0;
    int Depth = 1;
    int Scale = 1;
    uint8_t Clut[ClutSize]{};
    TRGB Colors[ColorSetSize + 1]{};
    std::string Title;
    int WindowWidth = 0, WindowHeight = 0;   // the window's own size, for the proportions
    std::optional<TDeepView> Deep;           // a deep window's exact view
};
// Safe while the window's worker runs (Depth, Scale and Clut are read atomically).
TPictureView PictureViewOf(TDocument& doc);
// The record's origin and axes into the view (the rest of the view as it is).
void SetPictureAxes(const TViewRecord& rec, TPictureView& view);

// The whole picture's size and smoothing, and the rows to make (a band, or all).
struct TPictureSize {
    int Width = 0;
    int Height = 0;
    int Samples = 1;
    int FirstRow = 0;
    int LastRow = -1;   // -1: the last row of the picture
    int Rows() const { return LastRow - FirstRow + 1; }
};
// Empty when the size can be made; otherwise what is wrong, for the user. Resolves
// LastRow -1 to the last row.
std::string CheckPictureSize(TPictureSize& size);

// The colour of a stored value: Clut, then the colour set; indices without a colour are
// black, as in a bitmap.
TRGB PictureColor(const TPictureView& view, int value);
// The mean of n colours in linear light, back in sRGB (exact for equal colours).
TRGB AverageColors(const TRGB* colors, int n);

// One picture row (3 * width bytes) from its K sample rows: the mean colour of each pixel's
// K x K samples.
void ColourPictureRow(const TPictureView& view, const uint16_t* samples, int width, int k,
                      uint8_t* rgb);

// The sample grid as the engine's parameters: a window of Width*Samples by
// Height*Samples pixels over the same rectangle, steps = axis / size; with smoothing the
// grid is moved so that the samples of a pixel centre on the pixel's own point.
TRenderParams PictureGrid(const TPictureView& view, const TPictureSize& size);

// Where the rows go, in order, as 8-bit RGB (3 * Width bytes).
class IPictureSink {
public:
    virtual ~IPictureSink() = default;
    // The threads the picture may use (RenderThreadCount), told before Begin.
    virtual void UseThreads(int) {}
    virtual bool Begin(const TPictureView& view, const TPictureSize& size) = 0;
    virtual bool Row(const uint8_t* rgb) = 0;
    // A sink that colours on its own threads takes a row as its K sample rows instead
    // (K rows of Width * K values, as the grid has them); Row is then not called.
    virtual bool TakesSamples() const { return false; }
    virtual bool Samples(const uint16_t*) { return false; }
    virtual bool Finish() = 0;
    virtual std::string Error() const = 0;
};

// Shared between the picture's thread and whoever watches it.
struct TPictureControl {
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Computing{false};   // the render lock is held: rows are being made
    std::atomic<int> RowsDone{0};
    // While a deep view's reference orbit (stage 0) and table (stage 1) are made, before
    // the rows: the percent done; -1 otherwise.
    std::atomic<int> PreparingPercent{-1};
    std::atomic<int> PreparingStage{0};
    // Why the picture was Refused, for the user (read once the picture has returned).
    std::string Refusal;
    // Called on the picture's thread after every row (the command line's progress line),
    // and as a deep view's preparation goes on.
    std::function<void(int rowsDone)> OnRow;
    std::function<void(int stage, int percent)> OnPreparing;
};

enum class TPictureResult { Done, Cancelled, SinkFailed, BadSize, NoThreads, Refused };

// Makes the picture: waits for the render lock (giving up on Cancel or Quitting), computes
// on RenderThreadCount threads, hands each row to the sink as soon as it and all before it
// are done. Cancel reaches the rows being computed, so the picture stops at once at any size
// (Quitting is looked at between rows); a deep view's reference orbit and table come first,
// shown in PreparingPercent and stopped by Cancel or Quitting too, and a depth whose orbit
// does not fit a document's memory is Refused before the sink begins. Finish is called only
// when every row is done.
TPictureResult RenderPicture(const TPictureView& view, TPictureSize size, TSharedState& shared,
                             IPictureSink& sink, TPictureControl& control);

// What a picture of this size will take, judged from the window's finished image: the
// bytes its own image takes as PNG, and its computation time, scaled by the number of
// samples. Seconds is negative when the window's time is not known (a file's record
// under a second).
struct TPictureEstimate {
    double Bytes = 0;
    double Seconds = -1;
    double SecondsAtMost = 0;   // when Seconds is unknown: the bound a one-second window gives
};
// What the window's image tells (PictureCostsOf, beside the PNG encoder): the bytes a
// pixel takes as PNG (0: no finished image), its pixels and its computation seconds.
struct TPictureCosts {
    double BytesPerPixel = 0;
    double WindowPixels = 0;
    double Seconds = 0;
};
TPictureEstimate EstimatePicture(const TPictureCosts& costs, const TPictureSize& size);
