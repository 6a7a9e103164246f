#pragma once
// A picture as PNG: 8-bit RGB, sRGB, and text chunks that say which view it shows, so a
// picture can be traced back. libpng writes the chunks before the pixels; the rows are
// gathered into bands that helper threads filter and deflate side by side, written in
// order as IDAT chunks of one zlib stream; the helpers colour the rows too, so one thread
// no longer limits cheap pictures.
#include "core/base/ByteStreams.h"
#include "core/output/Picture.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TPngBands;

class TPngSink : public IPictureSink {
public:
    // bandRows 0: bands of about a quarter megabyte each.
    explicit TPngSink(TByteSink& out, int bandRows = 0);
    ~TPngSink() override;
    TPngSink(const TPngSink&) = delete;
    TPngSink& operator=(const TPngSink&) = delete;

    void UseThreads(int threads) override { Threads = threads; }
    bool Begin(const TPictureView& view, const TPictureSize& size) override;
    bool Row(const uint8_t* rgb) override;
    // Rows are coloured by the helpers that deflate them.
    bool TakesSamples() const override { return true; }
    bool Samples(const uint16_t* values) override;
    bool Finish() override;
    std::string Error() const override { return Message; }

    // For the libpng callbacks.
    TByteSink& Out;
    std::string Message;

private:
    void Release();
    void* Png = nullptr;    // png_structp
    void* Info = nullptr;   // png_infop
    int BandRows;
    int Threads = 0;   // 0: every core
    TPictureView View;   // the picture's colours, for the helpers
    std::unique_ptr<TPngBands> Bands;
};

// The text chunks of a picture, key and text, in the order they are written.
std::vector<std::pair<std::string, std::string>> PictureTexts(const TPictureView& view,
                                                              const TPictureSize& size);
// A long double in the shortest form that reads back to the same value.
std::string ExactText(long double x);

// The picture as a PNG file: written to a temporary file beside it and renamed when
// complete; nothing is left behind otherwise. `error` says what went wrong.
TPictureResult MakePictureFile(const TPictureView& view, const TPictureSize& size,
                               TSharedState& shared, const std::string& path,
                               TPictureControl& control, std::string& error);

// What the window's image tells, measured once (its bytes as PNG; see TPictureCosts).
TPictureCosts PictureCostsOf(TDocument& doc);
