#include "core/files/BitmapExport.h"
#include "core/model/Geometry.h"
#include "core/output/Picture.h"
#include "core/engine/DeepEngine.h"
#include "core/output/PngSink.h"

#include "DeepFixture.h"
#include "PngReader.h"
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <zlib.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TNormalPriority normalPriority;

// A window as the program makes it: its view fitted by ComputeGeometry, colours and a
// colour table of its own.
std::unique_ptr<TDocument> Window(int width, int height, long double oRe, long double oIm,
                                  long double uRe, long double uIm, long double vRe,
                                  long double vIm, int depth = 150) {
    auto doc = std::make_unique<TDocument>();
    SetNewDocumentDefaults(doc->Rec);
    doc->Rec.OriginRe = oRe;
    doc->Rec.OriginIm = oIm;
    doc->Rec.AxisURe = uRe;
    doc->Rec.AxisUIm = uIm;
    doc->Rec.AxisVRe = vRe;
    doc->Rec.AxisVIm = vIm;
    doc->Rec.Depth = depth;
    doc->Rec.Scale = 1;
    ComputeGeometry(*doc, width, height);
    for (int i = 0; i < ClutSize; ++i) doc->Rec.Clut[i] = uint8_t(i * 7 % 235);  // some beyond 230
    for (int i = 1; i <= ColorSetSize; ++i)
        doc->Colors[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 13)};
    return doc;
}

// The Main Set, and a turned view by the valley.
std::unique_ptr<TDocument> MainSet(int w, int h) { return Window(w, h, -2.3L, -1.5L, 4, 0, 0, 3); }
std::unique_ptr<TDocument> Turned(int w, int h) {
    return Window(w, h, -0.80L, 0.05L, 0.08L, 0.03L, -0.03L, 0.06L, 400);
}

// Colours of a window's computed image, rows 0..ImageHeight-1, from its chain.
std::vector<TRGB> WindowColors(TDocument& doc) {
    const int w = doc.Rec.ImageWidth, h = doc.Rec.ImageHeight;
    std::vector<TRGB> out;
    std::vector<uint16_t> values(static_cast<size_t>(w));
    RowCursor cursor = StartCursor(doc.Chain);
    for (int r = 0; r < h; ++r) {
        EXPECT_TRUE(DecodeRowValues(cursor, w, values.data()));
        for (int c = 0; c < w; ++c) {
            const int index = doc.Rec.Clut[values[c]];
            out.push_back(index >= 1 && index <= 230 ? doc.Colors[index] : TRGB{0, 0, 0});
        }
    }
    return out;
}

void Compute(TDocument& doc, int threads = 3) {
    TSharedState shared;
    shared.RenderThreads = threads;
    TRecordingTarget target;
    RenderAndWait(doc, shared, target);
}

struct TMade {
    TPictureResult Result;
    TPngRead Png;
};
TMade MakePng(const TPictureView& view, TPictureSize size, int threads = 3) {
    TSharedState shared;
    shared.RenderThreads = threads;
    TMemorySink bytes;
    TPngSink png(bytes);
    TPictureControl control;
    TMade made{RenderPicture(view, size, shared, png, control), {}};
    if (made.Result == TPictureResult::Done) made.Png = ReadPng(bytes.Bytes);
    return made;
}

TRGB PngAt(const TPngRead& png, int x, int y) { return TRGB{png.R(x, y, 0), png.R(x, y, 1), png.R(x, y, 2)}; }

// A window over the picture's sample grid: the same rectangle at Samples times the size,
// its steps axis over size, moved back as the grid is.
std::unique_ptr<TDocument> GridWindow(const TDocument& like, const TPictureView& view,
                                      const TPictureSize& size) {
    const TRenderParams grid = PictureGrid(view, size);
    auto doc = std::make_unique<TDocument>();
    doc->Rec = like.Rec;
    std::copy(std::begin(like.Colors), std::end(like.Colors), std::begin(doc->Colors));
    doc->Rec.ImageWidth = int16_t(grid.Width);
    doc->Rec.ImageHeight = int16_t(grid.Height);
    const long double w = grid.Width, h = grid.Height;
    doc->Rec.ColStepRe = like.Rec.AxisURe / w;
    doc->Rec.ColStepIm = like.Rec.AxisUIm / w;
    doc->Rec.RowStepRe = like.Rec.AxisVRe / h;
    doc->Rec.RowStepIm = like.Rec.AxisVIm / h;
    const int k = size.Samples;
    if (k > 1) {
        const long double back = (k - 1) / 2.0L;
        doc->Rec.OriginRe = like.Rec.OriginRe - back * (doc->Rec.ColStepRe + doc->Rec.RowStepRe);
        doc->Rec.OriginIm = like.Rec.OriginIm - back * (doc->Rec.ColStepIm + doc->Rec.RowStepIm);
    }
    return doc;
}

TEST(Picture, AtTheWindowsOwnSizeItIsTheBitmapPixelForPixel) {
    for (auto make : {MainSet, Turned}) {
        auto doc = make(61, 43);
        Compute(*doc);
        TMemorySink bmp;
        ASSERT_TRUE(ExportBitmap(*doc, false, bmp));
        const auto& b = bmp.Bytes;
        const TMade made = MakePng(PictureViewOf(*doc), {61, 43, 1});
        ASSERT_EQ(made.Result, TPictureResult::Done);
        ASSERT_TRUE(made.Png.Ok);
        ASSERT_EQ(made.Png.Width, 61u);
        ASSERT_EQ(made.Png.Height, 43u);
        const size_t rowBytes = BitmapRowBytes(61);
        int differ = 0;
        for (int y = 0; y < 43; ++y)
            for (int x = 0; x < 61; ++x) {
                const uint8_t index = b[1078 + (42 - y) * rowBytes + x];
                const uint8_t* quad = &b[54 + 4 * index];
                const TRGB want{quad[2], quad[1], quad[0]};
                differ += !(PngAt(made.Png, x, y) == want);
            }
        EXPECT_EQ(differ, 0);
    }
}

// A deep window's picture comes from its exact view, as its own image does: at its own size
// it is the window's image, at twice the size the image of a deep window of that size.
TEST(Picture, ADeepWindowsPictureIsItsOwnEnginesImage) {
    auto deepWindow = [](int w, int h) {
        auto doc = DeepDoc(w, h, "-0.743643887037158704752191506114774",
                           "0.131825904205311970493132056385139", 2e-25L * 40 / w, 20, 16000);
        doc->Rec.Scale = 5;
        ComputeGeometry(*doc, w, h);
        for (int i = 0; i < ClutSize; ++i) doc->Rec.Clut[i] = uint8_t(i * 7 % 235);
        for (int i = 1; i <= ColorSetSize; ++i)
            doc->Colors[i] = TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 13)};
        return doc;
    };
    auto own = deepWindow(40, 30);
    ASSERT_TRUE(own->Deep);
    Compute(*own);
    const TPictureView view = PictureViewOf(*own);
    auto twice = deepWindow(80, 60);
    Compute(*twice);
    for (auto [size, window] : {std::pair{TPictureSize{40, 30, 1}, own.get()},
                                std::pair{TPictureSize{80, 60, 1}, twice.get()}}) {
        const std::vector<TRGB> want = WindowColors(*window);
        const TMade made = MakePng(view, size, 4);
        ASSERT_EQ(made.Result, TPictureResult::Done);
        ASSERT_TRUE(made.Png.Ok);
        int differ = 0, changes = 0;
        for (int y = 0; y < size.Height; ++y)
            for (int x = 0; x < size.Width; ++x) {
                differ += !(PngAt(made.Png, x, y) == want[size_t(y) * size.Width + x]);
                changes += x > 0 && !(PngAt(made.Png, x, y) == PngAt(made.Png, x - 1, y));
            }
        EXPECT_EQ(differ, 0) << size.Width;
        // The view has detail from pixel to pixel (80-bit steps would give blocks here).
        EXPECT_GT(changes, size.Width * size.Height / 4) << size.Width;
    }
}

// Each picture against a window computed over its sample grid: one sample per pixel at
// twice the size is that window itself; with smoothing each pixel is the mean of its block.
struct TCase {
    int WindowW, WindowH, PictureW, PictureH, Samples, Threads;
};
class Exact : public ::testing::TestWithParam<TCase> {};

TEST_P(Exact, EveryPixelIsTheEnginesValueForThatGrid) {
    const TCase c = GetParam();
    for (auto make : {MainSet, Turned}) {
        auto doc = make(c.WindowW, c.WindowH);
        const TPictureView view = PictureViewOf(*doc);
        const TPictureSize size{c.PictureW, c.PictureH, c.Samples};
        auto grid = GridWindow(*doc, view, size);
        Compute(*grid, 1);
        const std::vector<TRGB> samples = WindowColors(*grid);
        const TMade made = MakePng(view, size, c.Threads);
        ASSERT_EQ(made.Result, TPictureResult::Done);
        ASSERT_TRUE(made.Png.Ok);
        ASSERT_EQ(made.Png.Width, uint32_t(c.PictureW));
        ASSERT_EQ(made.Png.Height, uint32_t(c.PictureH));
        const int k = c.Samples, gw = c.PictureW * k;
        int differ = 0;
        for (int y = 0; y < c.PictureH; ++y)
            for (int x = 0; x < c.PictureW; ++x) {
                std::vector<TRGB> block;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i) block.push_back(samples[size_t(y * k + j) * gw + x * k + i]);
                differ += !(PngAt(made.Png, x, y) == AverageColors(block.data(), k * k));
            }
        EXPECT_EQ(differ, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Exact,
    ::testing::Values(TCase{40, 30, 80, 60, 1, 4},    // twice the window
                      TCase{40, 30, 40, 30, 1, 1},    // its own size, one thread
                      TCase{33, 21, 99, 63, 1, 8},    // three times, odd sizes
                      TCase{40, 30, 57, 20, 1, 3},    // proportions unlinked
                      TCase{40, 30, 40, 30, 2, 3}, TCase{31, 17, 31, 17, 3, 4},
                      TCase{20, 15, 40, 30, 4, 2}, TCase{1, 1, 1, 1, 4, 2}));

TEST(Picture, ABandIsThoseRowsOfTheWholePicture) {
    auto doc = Turned(40, 30);
    const TPictureView view = PictureViewOf(*doc);
    for (int k : {1, 3}) {
        const TMade whole = MakePng(view, {70, 52, k});
        ASSERT_TRUE(whole.Png.Ok);
        for (auto [first, last] : {std::pair{0, 0}, {0, 25}, {13, 40}, {51, 51}, {26, 51}}) {
            const TMade band = MakePng(view, {70, 52, k, first, last}, 5);
            ASSERT_TRUE(band.Png.Ok);
            ASSERT_EQ(band.Png.Height, uint32_t(last - first + 1));
            EXPECT_EQ(TextOf(band.Png, "Zolva Rows"), std::to_string(first) + ":" + std::to_string(last));
            EXPECT_EQ(TextOf(band.Png, "Zolva Size"), "70x52");
            const size_t rowBytes = 70 * 3;
            EXPECT_TRUE(std::equal(band.Png.Pixels.begin(), band.Png.Pixels.end(),
                                   whole.Png.Pixels.begin() + first * rowBytes))
                << k << " " << first << ":" << last;
        }
    }
}

// What a PNG's chunks hold, each chunk's CRC checked, the IDATs inflated as one zlib
// stream (its adler32 checked); Ok only when the stream ends exactly at IEND.
struct TPngStream {
    bool Ok = false;
    int Idats = 0;
    std::vector<uint8_t> Filtered;
};
TPngStream StreamOf(const std::vector<uint8_t>& b) {
    TPngStream s;
    static const uint8_t signature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    if (b.size() < 8 || !std::equal(signature, signature + 8, b.begin())) return s;
    auto big = [&](size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
    std::vector<uint8_t> idat;
    size_t at = 8;
    bool end = false;
    while (!end && at + 12 <= b.size()) {
        const uint32_t length = big(at);
        if (at + 12 + length > b.size()) return s;
        const std::string type(b.begin() + at + 4, b.begin() + at + 8);
        if (crc32(0, b.data() + at + 4, length + 4) != big(at + 8 + length)) return s;
        if (type == "IDAT") {
            ++s.Idats;
            idat.insert(idat.end(), b.begin() + at + 8, b.begin() + at + 8 + length);
        }
        end = type == "IEND";
        at += 12 + length;
    }
    if (!end || at != b.size()) return s;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return s;
    s.Filtered.resize(1 << 16);
    z.next_in = idat.data();
    z.avail_in = uInt(idat.size());
    int r = Z_OK;
    while (r == Z_OK) {
        if (z.total_out == s.Filtered.size()) s.Filtered.resize(s.Filtered.size() * 2);
        z.next_out = s.Filtered.data() + z.total_out;
        z.avail_out = uInt(s.Filtered.size() - z.total_out);
        r = inflate(&z, Z_NO_FLUSH);
    }
    s.Filtered.resize(z.total_out);
    s.Ok = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return s;
}

// Keeps the rows it passes on: what the writer was given, byte for byte.
struct TTeeSink : IPictureSink {
    IPictureSink& To;
    int Width = 0;
    std::vector<uint8_t> Rows;
    explicit TTeeSink(IPictureSink& to) : To(to) {}
    bool Begin(const TPictureView& v, const TPictureSize& s) override {
        Width = s.Width;
        return To.Begin(v, s);
    }
    bool Row(const uint8_t* rgb) override {
        Rows.insert(Rows.end(), rgb, rgb + 3 * Width);
        return To.Row(rgb);
    }
    bool Finish() override { return To.Finish(); }
    std::string Error() const override { return To.Error(); }
};

// Bands deflated apart make one valid stream whose pixels are the rows given: bands of a
// row each, a boundary mid-picture, a last band full or short, one band, many of the
// default size on the helpers or on one thread, a band of the picture's rows, smoothing;
// rows given coloured or as samples that the helpers colour.
TEST(Picture, BandsDeflatedApartAreOneStreamOfTheSameRows) {
    auto doc = Turned(40, 30);
    const TPictureView view = PictureViewOf(*doc);
    const struct {
        TPictureSize Size;
        int BandRows;
        int Threads = 4;   // 1: every band packed on the writing thread
    } cases[] = {
        {{1, 1, 1}, 0},          {{1, 1, 4}, 1},          {{7, 5, 1}, 1},
        {{301, 37, 1}, 8},       {{64, 48, 1}, 16},       {{1, 200, 1}, 0},
        {{99, 63, 3, 10, 50}, 5}, {{2000, 300, 1}, 0},    {{1001, 90, 2, 3, 88}, 0},
    };
    for (const auto& c : cases) {
        TPictureSize size = c.Size;
        ASSERT_EQ(CheckPictureSize(size), "");
        const std::string name = std::to_string(size.Width) + "x" + std::to_string(size.Height) +
                                 " k" + std::to_string(size.Samples) + " bands of " +
                                 std::to_string(c.BandRows) + " threads " + std::to_string(c.Threads);
        TSharedState shared;
        shared.RenderThreads = c.Threads;
        // The rows as the picture colours them, then the same picture coloured by the
        // helpers from its samples.
        TMemorySink given;
        TPngSink reference(given, c.BandRows);
        TTeeSink tee(reference);
        TPictureControl control;
        ASSERT_EQ(RenderPicture(view, size, shared, tee, control), TPictureResult::Done) << name;
        TMemorySink bytes;
        TPngSink png(bytes, c.BandRows);
        TPictureControl again;
        ASSERT_EQ(RenderPicture(view, size, shared, png, again), TPictureResult::Done) << name;
        const TPngStream stream = StreamOf(bytes.Bytes);
        ASSERT_TRUE(stream.Ok) << name;
        const size_t rowBytes = size_t(size.Width) * 3 + 1;
        ASSERT_EQ(stream.Filtered.size(), rowBytes * size.Rows()) << name;
        if (c.BandRows > 0) EXPECT_EQ(stream.Idats, (size.Rows() + c.BandRows - 1) / c.BandRows) << name;
        int notSub = 0;
        for (int r = 0; r < size.Rows(); ++r) notSub += stream.Filtered[r * rowBytes] != 1;
        EXPECT_EQ(notSub, 0) << name;
        const TPngRead read = ReadPng(bytes.Bytes);
        ASSERT_TRUE(read.Ok) << name;
        ASSERT_EQ(read.Height, uint32_t(size.Rows())) << name;
        EXPECT_TRUE(read.Pixels == tee.Rows) << name;
        EXPECT_EQ(TextOf(read, "Zolva Size"), std::to_string(size.Width) + "x" + std::to_string(size.Height));
    }
    // Many default bands: more than one IDAT, so the helpers' bands were joined.
    TSharedState shared;
    TMemorySink bytes;
    TPngSink png(bytes);
    TPictureControl control;
    ASSERT_EQ(RenderPicture(view, {2000, 300, 1}, shared, png, control), TPictureResult::Done);
    EXPECT_GT(StreamOf(bytes.Bytes).Idats, 4);
}

// A sink used again starts a new file: nothing of the last picture's bands is left.
TEST(Picture, APngSinkUsedAgainWritesAWholeNewFile) {
    auto doc = MainSet(40, 30);
    const TPictureView view = PictureViewOf(*doc);
    TSharedState shared;
    TMemorySink bytes;
    TPngSink png(bytes, 3);
    TPictureControl control;
    control.OnRow = [&](int rows) { if (rows == 20) control.Cancel.store(true); };
    ASSERT_EQ(RenderPicture(view, {50, 40, 1}, shared, png, control), TPictureResult::Cancelled);
    bytes.Bytes.clear();
    TPictureControl again;
    ASSERT_EQ(RenderPicture(view, {50, 40, 1}, shared, png, again), TPictureResult::Done);
    EXPECT_TRUE(StreamOf(bytes.Bytes).Ok);
    EXPECT_TRUE(ReadPng(bytes.Bytes).Ok);
}

TEST(Picture, TheFileSaysWhichViewItShows) {
    auto doc = Turned(40, 30);
    doc->Rec.Title.Set("#7  @25.0");
    TPictureView view = PictureViewOf(*doc);
    view.Depth = 32736;
    view.Scale = 6;
    const TMade made = MakePng(view, {8, 6, 2});
    ASSERT_TRUE(made.Png.Ok);
    EXPECT_EQ(made.Png.BitDepth, 8);
    EXPECT_EQ(made.Png.ColorType, PNG_COLOR_TYPE_RGB);
    EXPECT_TRUE(made.Png.Srgb);
    auto exact = [](const std::string& text, long double re, long double im) {
        char* end = nullptr;
        const long double a = std::strtold(text.c_str(), &end);
        const long double b = std::strtold(end, &end);
        return a == re && b == im && *end == '\0';
    };
    EXPECT_TRUE(exact(TextOf(made.Png, "Zolva Origin"), doc->Rec.OriginRe, doc->Rec.OriginIm))
        << TextOf(made.Png, "Zolva Origin");
    EXPECT_TRUE(exact(TextOf(made.Png, "Zolva Axis U"), doc->Rec.AxisURe, doc->Rec.AxisUIm));
    EXPECT_TRUE(exact(TextOf(made.Png, "Zolva Axis V"), doc->Rec.AxisVRe, doc->Rec.AxisVIm));
    EXPECT_EQ(TextOf(made.Png, "Zolva Depth"), "32736");
    EXPECT_EQ(TextOf(made.Png, "Zolva Scale"), "6");
    EXPECT_EQ(TextOf(made.Png, "Zolva Smoothing"), "2x2");
    EXPECT_EQ(TextOf(made.Png, "Title"), "#7  @25.0");
    EXPECT_EQ(TextOf(made.Png, "Software").rfind("Zolva ", 0), 0u);
    EXPECT_EQ(TextOf(made.Png, "Zolva Rows"), "<none>");

    // A title with control characters is written safe; the document keeps its own.
    doc->Rec.Title.Set("\x1b[2J\tgone\x7f");
    const TMade safe = MakePng(PictureViewOf(*doc), {8, 6, 1});
    ASSERT_TRUE(safe.Png.Ok);
    EXPECT_EQ(TextOf(safe.Png, "Title"), "?[2J?gone?");
    EXPECT_EQ(doc->Rec.Title.Get(), "\x1b[2J\tgone\x7f");
}

TEST(Picture, ADeepPictureCarriesItsExactCentre) {
    auto doc = DeepDoc(40, 30, "-0.74364388703715870475219150611477412345678901234567890123",
                       "0.13182590420531197049313205638513912345678901234567890123", 1e-45L, 20, 300);
    doc->Rec.WindowNumber = 2;
    ComputeGeometry(*doc, 40, 30);
    ASSERT_TRUE(doc->Deep);
    const TDeepView& deep = *doc->Deep;
    ASSERT_GT(deep.Precision, 200);
    const TMade made = MakePng(PictureViewOf(*doc), {8, 6, 1});
    ASSERT_TRUE(made.Png.Ok);
    const std::string text = TextOf(made.Png, "Zolva Centre");
    const size_t space = text.find(' ');
    ASSERT_NE(space, std::string::npos) << text;
    const std::string re = text.substr(0, space), im = text.substr(space + 1);
    // Every digit the precision carries, and read back at it the very same numbers.
    const size_t digits = mpfr_get_str_ndigits(10, deep.Precision);
    for (const std::string& part : {re, im}) {
        const std::string mantissa = part.substr(0, part.find('e'));
        EXPECT_EQ(size_t(std::count_if(mantissa.begin(), mantissa.end(), ::isdigit)), digits) << part;
    }
    EXPECT_EQ(re.substr(0, 22), "-7.4364388703715870475") << re;
    EXPECT_TRUE(Big(re.c_str(), deep.Precision) == deep.CentreRe) << re;
    EXPECT_TRUE(Big(im.c_str(), deep.Precision) == deep.CentreIm) << im;
    // The 80-bit keys stay as they were: the nearest origin and the axes.
    char* end = nullptr;
    const std::string origin = TextOf(made.Png, "Zolva Origin");
    EXPECT_EQ(std::strtold(origin.c_str(), &end), doc->Rec.OriginRe.Value()) << origin;
    EXPECT_EQ(std::strtold(end, &end), doc->Rec.OriginIm.Value()) << origin;
    // An ordinary picture has no such key.
    const TMade plain = MakePng(PictureViewOf(*Turned(40, 30)), {8, 6, 1});
    EXPECT_EQ(TextOf(plain.Png, "Zolva Centre"), "<none>");
}

TEST(Picture, SmoothingAveragesInLinearLight) {
    const TRGB same[4] = {{10, 200, 30}, {10, 200, 30}, {10, 200, 30}, {10, 200, 30}};
    EXPECT_EQ(AverageColors(same, 4), (TRGB{10, 200, 30}));
    // Half black, half white is half the light: 0.5 in linear light is sRGB 188 (187.5).
    const TRGB half[2] = {{0, 0, 0}, {255, 255, 255}};
    EXPECT_EQ(AverageColors(half, 2), (TRGB{188, 188, 188}));
    const TRGB quarter[4] = {{255, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(AverageColors(quarter, 4), (TRGB{137, 0, 0}));   // 0.25 linear: 136.9
}

TEST(Picture, SizesOutOfRangeAreRefusedWithAReason) {
    const TPictureSize bad[] = {{0, 10, 1}, {10, 0, 1}, {65536, 10, 1}, {10, 65536, 1},
                                {10, 10, 0}, {10, 10, 5}, {10, 10, 1, 5, 4}, {10, 10, 1, 0, 10},
                                {10, 10, 1, -1, 3}};
    for (TPictureSize s : bad) EXPECT_FALSE(CheckPictureSize(s).empty()) << s.Width << "x" << s.Height;
    TPictureSize ok{65535, 65535, 4};
    EXPECT_EQ(CheckPictureSize(ok), "");
    EXPECT_EQ(ok.LastRow, 65534);
}

// A sink that keeps count and can fail or cancel at a row.
struct TCountingSink : IPictureSink {
    TPictureControl* Control = nullptr;
    int CancelAfter = -1, FailAt = -1;
    int Rows = 0;
    bool Began = false, Finished = false;
    bool Begin(const TPictureView&, const TPictureSize&) override { return Began = true; }
    bool Row(const uint8_t*) override {
        if (Rows == FailAt) return false;
        if (++Rows == CancelAfter) Control->Cancel.store(true);
        return true;
    }
    bool Finish() override { return Finished = true; }
    std::string Error() const override { return "refused"; }
};

// The estimate scales the window's own time: a window computed in 300 ms, whose record
// spans two seconds of the day, gives a 4x picture about 16 x 300 ms and with 2 x 2 samples
// four times that; a window read from a file has only the record's whole seconds.
TEST(PictureEstimate, ScalesTheWindowsMeasuredMilliseconds) {
    auto doc = MainSetView(40, 30, 100);
    doc->Rec.StartTime = 100;
    doc->Rec.EndTime = 101;
    const struct {
        int64_t Milliseconds;
        int Samples;
        double Seconds;
    } cases[] = {{300, 1, 4.8}, {300, 2, 19.2}, {0, 1, 0.016}, {-1, 1, 16}};
    for (const auto& c : cases) {
        doc->ComputeMilliseconds.store(c.Milliseconds);
        const TPictureEstimate e = EstimatePicture(PictureCostsOf(*doc), {160, 120, c.Samples});
        EXPECT_NEAR(c.Seconds, e.Seconds, c.Seconds * 0.01) << c.Milliseconds;
    }
}

// The worker keeps the time of a complete computation, by a steady clock.
TEST(PictureEstimate, TheWorkerMeasuresItsComputation) {
    auto doc = MainSetView(40, 30, 100);
    TSharedState shared;
    TRecordingTarget target;
    RenderAndWait(*doc, shared, target);
    EXPECT_GE(doc->ComputeMilliseconds.load(), 0);
    EXPECT_LT(doc->ComputeMilliseconds.load(), 180000);
}

TEST(Picture, CancelStopsWithinOneRow) {
    auto doc = MainSet(40, 30);
    for (int threads : {1, 6}) {
        TSharedState shared;
        shared.RenderThreads = threads;
        TPictureControl control;
        TCountingSink sink;
        sink.Control = &control;
        sink.CancelAfter = 3;
        EXPECT_EQ(RenderPicture(PictureViewOf(*doc), {400, 300, 2}, shared, sink, control),
                  TPictureResult::Cancelled);
        EXPECT_EQ(sink.Rows, 3);
        EXPECT_FALSE(sink.Finished);
        EXPECT_FALSE(shared.Rendering.load());
        EXPECT_TRUE(shared.RenderLock.try_lock());   // given back
        shared.RenderLock.unlock();
    }
}

// A deep view's reference orbit comes before anything is written: a Cancel during it stops
// it there, its progress is shown, and a depth past a document's memory is refused with the
// window's reason; the lock is given back each time.
TEST(Picture, ADeepViewsReferenceIsShownStoppedOrRefusedBeforeTheSinkBegins) {
    // Next to a minibrot, or off the set (no nucleus to take: the centre's whole orbit).
    const auto deepView = [](int depth, bool minibrot = true) {
        auto doc = minibrot ? DeepDoc(40, 30, "-0.743643887037158704752191506114774",
                                      "0.131825904205311970493132056385139", 2e-25L, 0, 100)
                            : DeepDoc(40, 30, "-0.75", "0.1", 2e-25L, 0, 100);
        TPictureView view = PictureViewOf(*doc);
        view.Depth = depth;
        view.Scale = 20;
        return view;
    };
    TSharedState shared;
    TCountingSink sink;
    TPictureControl control;
    std::vector<std::pair<int, int>> heard;
    control.OnPreparing = [&](int stage, int percent) {
        heard.emplace_back(stage, percent);
        EXPECT_EQ(control.PreparingPercent.load(), percent);
        control.Cancel.store(true);
    };
    EXPECT_EQ(RenderPicture(deepView(10000000), {40, 30, 1}, shared, sink, control),
              TPictureResult::Cancelled);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), std::make_pair(0, 0));   // the orbit's start, then the stop
    EXPECT_LE(heard.size(), 2u);
    EXPECT_EQ(control.PreparingPercent.load(), -1);
    EXPECT_FALSE(sink.Began);
    EXPECT_TRUE(shared.RenderLock.try_lock());
    shared.RenderLock.unlock();

    TPictureControl refused;
    EXPECT_EQ(RenderPicture(deepView(500000000, false), {40, 30, 1}, shared, sink, refused),
              TPictureResult::Refused);
    EXPECT_EQ(refused.Refusal, DeepReferenceTooLarge(500000000));
    EXPECT_NE(refused.Refusal.find("The depth 500000000 needs"), std::string::npos);
    EXPECT_FALSE(sink.Began);
    // Through the file: the reason is the error, and no file is left.
    const std::string dir = ::testing::TempDir() + "refused-picture";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string error;
    TPictureControl again;
    EXPECT_EQ(MakePictureFile(deepView(500000000, false), {40, 30, 1}, shared, dir + "/p.png", again, error),
              TPictureResult::Refused);
    EXPECT_EQ(error, refused.Refusal);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST(Picture, WaitsForTheRenderLockAndCanBeCancelledWhileWaiting) {
    auto doc = MainSet(40, 30);
    TSharedState shared;
    TPictureControl control;
    TCountingSink sink;
    shared.RenderLock.lock();   // a window is computing
    TPictureResult result = TPictureResult::Done;
    std::thread picture([&] { result = RenderPicture(PictureViewOf(*doc), {40, 30, 1}, shared, sink, control); });
    control.Cancel.store(true);
    picture.join();
    shared.RenderLock.unlock();
    EXPECT_EQ(result, TPictureResult::Cancelled);
    EXPECT_FALSE(sink.Began);   // nothing was made without the lock
    EXPECT_FALSE(control.Computing.load());
}

TEST(Picture, AWindowWaitsWhileAPictureIsMade) {
    auto doc = MainSet(40, 30);
    TSharedState shared;
    TPictureControl control;
    TCountingSink sink;
    bool renderingInRows = true;
    struct TWatch : TCountingSink {
        TSharedState* Shared;
        bool* Flag;
        bool Row(const uint8_t* rgb) override {
            if (!Shared->Rendering.load()) *Flag = false;
            return TCountingSink::Row(rgb);
        }
    } watch;
    watch.Shared = &shared;
    watch.Flag = &renderingInRows;
    EXPECT_EQ(RenderPicture(PictureViewOf(*doc), {40, 30, 1}, shared, watch, control), TPictureResult::Done);
    EXPECT_TRUE(renderingInRows);   // windows see a computation and refuse to start one
    EXPECT_EQ(watch.Rows, 30);
    EXPECT_TRUE(watch.Finished);
    EXPECT_EQ(control.RowsDone.load(), 30);
}

// A disk that fills: the sink refuses after some bytes.
struct TFullDisk : TByteSink {
    size_t Room;
    explicit TFullDisk(size_t room) : Room(room) {}
    bool Write(const void*, size_t size) override {
        if (size > Room) return false;
        Room -= size;
        return true;
    }
};

TEST(Picture, AFullDiskStopsThePictureWithAReason) {
    auto doc = MainSet(40, 30);
    for (size_t room : {size_t(0), size_t(40), size_t(3000)}) {
        TSharedState shared;
        TFullDisk disk(room);
        // Bands of a row: a band's write fails while the picture still has rows to make.
        TPngSink png(disk, 1);
        TPictureControl control;
        EXPECT_EQ(RenderPicture(PictureViewOf(*doc), {300, 200, 1}, shared, png, control),
                  TPictureResult::SinkFailed) << room;
        EXPECT_EQ(png.Error(), "the file could not be written");
        EXPECT_LT(control.RowsDone.load(), 200);
    }
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(PictureFile, IsRenamedIntoPlaceOnlyWhenComplete) {
    char folderTemplate[] = "/tmp/zolva-picture-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    auto doc = MainSet(40, 30);
    const std::string path = folder + "/poster.png";
    {
        TSharedState shared;
        TPictureControl control;
        control.OnRow = [&](int rows) {
            if (rows == 5) control.Cancel.store(true);
        };
        std::string error;
        EXPECT_EQ(MakePictureFile(PictureViewOf(*doc), {200, 150, 1}, shared, path, control, error),
                  TPictureResult::Cancelled);
        EXPECT_TRUE(FilesIn(folder).empty());   // the partial file is gone
    }
    {
        TSharedState shared;
        TPictureControl control;
        std::string error;
        EXPECT_EQ(MakePictureFile(PictureViewOf(*doc), {200, 150, 1}, shared, path, control, error),
                  TPictureResult::Done) << error;
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"poster.png"});
    }
    {
        TSharedState shared;
        TPictureControl control;
        std::string error;
        EXPECT_EQ(MakePictureFile(PictureViewOf(*doc), {200, 150, 1}, shared,
                                  folder + "/no-such-folder/p.png", control, error),
                  TPictureResult::SinkFailed);
        EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
        EXPECT_EQ(MakePictureFile(PictureViewOf(*doc), {70000, 150, 1}, shared, path, control, error),
                  TPictureResult::BadSize);
        EXPECT_NE(error.find("65535"), std::string::npos) << error;
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
}

double ProcessCpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6;
}

// The costly case: sample rows 65535 x 4 wide, every point inside the set at the deepest
// Depth, so that each row takes half a minute on a core. Cancel, given once the rows are
// under way, reaches the rows being computed: the picture ends at once and leaves no file.
TEST(PictureFile, CancelStopsAWidePictureWithinItsRows) {
    char folderTemplate[] = "/tmp/zolva-picture-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    TPictureView view;   // inside the main cardioid
    view.OriginRe = -0.45L;
    view.OriginIm = -0.2L;
    view.AxisURe = 0.5L;
    view.AxisVIm = 0.4L;
    view.Scale = 6;
    view.Depth = 1023 << 5;
    view.WindowWidth = 500;
    view.WindowHeight = 400;
    TSharedState shared;
    shared.RenderThreads = 3;
    TPictureControl control;
    std::atomic<bool> ended{false};
    TPictureResult result = TPictureResult::Done;
    std::string error;
    std::chrono::steady_clock::time_point endedAt;
    const double cpuBefore = ProcessCpuSeconds();
    std::thread picture([&] {
        result = MakePictureFile(view, {MaxPictureSide, 2, MaxPictureSamples}, shared,
                                 folder + "/wide.png", control, error);
        endedAt = std::chrono::steady_clock::now();
        ended.store(true);
    });
    // A second of work is far past the setup (milliseconds) and far short of a row.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!ended.load() && ProcessCpuSeconds() - cpuBefore < 1.0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(ended.load());
    const auto asked = std::chrono::steady_clock::now();
    control.Cancel.store(true);
    picture.join();
    EXPECT_EQ(result, TPictureResult::Cancelled) << error;
    EXPECT_EQ(control.RowsDone.load(), 0);
    EXPECT_LT(std::chrono::duration<double>(endedAt - asked).count(), 5.0);
    EXPECT_TRUE(FilesIn(folder).empty());   // neither the picture nor its temporary file
    rmdir(folder.c_str());
}

}  // namespace
