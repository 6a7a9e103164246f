#include "core/text/PlaceText.h"

#include "core/model/Geometry.h"
#include "core/model/SharedState.h"

#include "DeepFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

std::string Digits(const TBigFloat& v, int digits = 40) {
    char* raw = nullptr;
    mpfr_asprintf(&raw, "%.*Re", digits - 1, v.Get());
    std::string s(raw);
    mpfr_free_str(raw);
    return s;
}

// What Go To does with a place text: the source window's record as the template, the place's
// view into it, then the new window's own fitting.
std::unique_ptr<TDocument> GoTo(const TDocument& from, const std::string& text) {
    TPlace place;
    std::string error;
    EXPECT_TRUE(ParsePlace(text, place, error)) << error;
    auto doc = std::make_unique<TDocument>();
    doc->Rec = from.Rec;
    int w = 300, h = 200;
    std::string refusal;
    EXPECT_TRUE(PlaceView(place, from.Rec.MagRef, doc->Rec, doc->Deep, w, h, refusal)) << refusal;
    ComputeGeometry(*doc, w, h);
    return doc;
}

void ExpectSameView(const TDocument& a, const TDocument& b) {
    const TViewRecord &x = a.Rec, &y = b.Rec;
    EXPECT_EQ(x.ImageWidth, y.ImageWidth);
    EXPECT_EQ(x.ImageHeight, y.ImageHeight);
    const long double fx[] = {x.OriginRe, x.OriginIm, x.AxisURe, x.AxisUIm, x.AxisVRe,
                              x.AxisVIm,  x.ColStepRe, x.ColStepIm, x.RowStepRe, x.RowStepIm};
    const long double fy[] = {y.OriginRe, y.OriginIm, y.AxisURe, y.AxisUIm, y.AxisVRe,
                              y.AxisVIm,  y.ColStepRe, y.ColStepIm, y.RowStepRe, y.RowStepIm};
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(SameBits(fx[i], fy[i])) << "field " << i;
    EXPECT_EQ(x.Depth, y.Depth);
    EXPECT_EQ(x.Scale, y.Scale);
    ASSERT_EQ(a.Deep.has_value(), b.Deep.has_value());
    if (a.Deep) {
        EXPECT_EQ(a.Deep->Precision, b.Deep->Precision);
        EXPECT_TRUE(a.Deep->CentreRe == b.Deep->CentreRe)
            << Digits(a.Deep->CentreRe) << " / " << Digits(b.Deep->CentreRe);
        EXPECT_TRUE(a.Deep->CentreIm == b.Deep->CentreIm);
    }
}

// A window as Generate and ComputeGeometry leave it.
std::unique_ptr<TDocument> Fitted(long double oRe, long double oIm, long double w, long double degrees,
                                  int pw, int ph, int depth, int scale) {
    auto doc = std::make_unique<TDocument>();
    SetNewDocumentDefaults(doc->Rec);
    const long double a = degrees * 3.14159265358979323846L / 180.0L;
    doc->Rec.OriginRe = oRe;
    doc->Rec.OriginIm = oIm;
    doc->Rec.AxisURe = w * std::cos(a);
    doc->Rec.AxisUIm = w * std::sin(a);
    doc->Rec.AxisVRe = -w * 0.7L * std::sin(a);
    doc->Rec.AxisVIm = w * 0.7L * std::cos(a);
    doc->Rec.Depth = depth;
    doc->Rec.Scale = scale;
    doc->Rec.MagRef = 4.0L / 400 * 1000.0L;
    ComputeGeometry(*doc, pw, ph);
    return doc;
}

TEST(PlaceText, CopyThenGoToGivesTheSameViewBitForBit) {
    const std::unique_ptr<TDocument> sources[] = {
        Fitted(-2.3L, -1.5L, 4.0L, 0, 640, 480, 200, 1),                  // the Main Set
        Fitted(-0.7453L, 0.1127L, 3.1e-7L, 0, 321, 207, 2000, 2),         // 80-bit, odd size
        Fitted(-0.16L, 1.0405L, 2.5e-5L, 30, 400, 300, 5000, 5),          // turned
        Fitted(0.25L, -1e-9L, 1.2e-12L, -117.25L, 222, 333, 32736, 6),    // tall, turned back
    };
    for (const auto& source : sources) {
        ASSERT_FALSE(source->Deep);
        const std::string text = FormatPlace(*source);
        SCOPED_TRACE(text);
        ExpectSameView(*source, *GoTo(*source, text));
    }
    // Deep: 1e-300 and 1e-1000, one of them turned.
    auto deep300 = DeepDoc(320, 240, "-1.7490000000000000012345678901234567890123456789e0",
                           "1.23456789012345678901234567890123456789e-8", 1e-300L, 0, 4000);
    auto deep1000 = DeepDoc(257, 199, "-0.75000000000000000000000000000000000000000000001",
                            "0.1", 1e-1000L, 42.5L, 4000);
    for (TDocument* source : {deep300.get(), deep1000.get()}) {
        source->Rec.MagRef = 10.0L;
        ComputeGeometry(*source, source->Rec.ImageWidth, source->Rec.ImageHeight);
        ASSERT_TRUE(source->Deep);
        const std::string text = FormatPlace(*source);
        SCOPED_TRACE(text.substr(0, 400));
        ExpectSameView(*source, *GoTo(*source, text));
    }
}

TEST(PlaceText, HandWrittenPlacesMakeTheViewTheySay) {
    auto from = Fitted(-2.3L, -1.5L, 4.0L, 0, 400, 300, 200, 1);   // MagRef: 4/400*1000
    struct TCase {
        const char* Text;
        long double Width, Height, Angle;
        int Depth, Scale;
    } cases[] = {
        {"re = -0.75\nim = 0.1\nwidth = 0.5", 0.5L, 0.375L, 0, 200, 1},
        {"Zolva place\nre=-0.75\nim=0.1\nwidth=0.5\nheight=0.5\nangle=90\ndepth=5000", 0.5L, 0.5L,
         90, 5000, 4},
        // @2.0 on a window of 400 pixels with the Main Set's MagRef: half the Main Set's width.
        {"re = 0\nim = 0\nmagnification = @2.0", 2.0L, 1.5L, 0, 200, 1},
        {"re = 0\nim = 0\nmagnification = 500m", 8.0L, 6.0L, 0, 200, 1},
        {"re = 0\nim = 0\nmagnification = 4K\ndepth = 40000", 0.001L, 0.00075L, 0, 32736, 6},
        {"# a comment\nre = 0\nim = 0\nwidth = 1\ndepth = 300\nscale = 3", 1, 0.75L, 0, 300, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TPlace place;
        std::string error;
        ASSERT_TRUE(ParsePlace(c.Text, place, error)) << error;
        TViewRecord rec = from->Rec;
        std::optional<TDeepView> deep;
        int w = 400, h = 300;
        ASSERT_TRUE(PlaceView(place, from->Rec.MagRef, rec, deep, w, h, error)) << error;
        EXPECT_NEAR(std::hypot(rec.AxisURe.Value(), rec.AxisUIm.Value()), c.Width, c.Width * 1e-15);
        EXPECT_NEAR(std::hypot(rec.AxisVRe.Value(), rec.AxisVIm.Value()), c.Height, c.Height * 1e-15);
        EXPECT_NEAR(std::atan2(rec.AxisUIm.Value(), rec.AxisURe.Value()) * 180 / M_PI, c.Angle, 1e-9);
        EXPECT_EQ(rec.Depth, c.Depth);
        EXPECT_EQ(rec.Scale, c.Scale);
        EXPECT_FALSE(deep);
    }
}

TEST(PlaceText, BadTextIsRefusedWithTheLineThatIsWrong) {
    struct TCase {
        const char* Text;
        const char* Says;
    } cases[] = {
        {"", "no re"},
        {"re = 0\nwidth = 1", "no im"},
        {"re = 0\nim = 0", "neither a width nor a magnification"},
        {"re = zero\nim = 0\nwidth = 1", "line 1: re must be a decimal number"},
        {"re = nan\nim = 0\nwidth = 1", "line 1: re"},
        {"re = 0\nim = 1e99999999\nwidth = 1", "line 2: im"},
        {"re = 0\nim = 0\nwidth = -1", "line 3: width must be a positive number"},
        {"re = 0\nim = 0\nwidth = 1\ndepth = 0", "line 4: depth"},
        {"re = 0\nim = 0\nwidth = 1\nscale = 21", "scale must be a whole number from 1 to 20"},
        {"re = 0\nim = 0\nwidth = 1\nsize = 0x5", "line 4: size"},
        {"re = 0\nim = 0\nwidth = 1\ncolour = red", "\"colour\" is no part of a place"},
        {"re = 0\nim = 0\nwidth = 1\nre = 1", "re is given twice"},
        {"re 0", "line 1 is not \"name = value\""},
        {"re = 0\nim = 0\nmagnification = @-3", "magnification"},
    };
    for (const TCase& c : cases) {
        TPlace place;
        std::string error;
        EXPECT_FALSE(ParsePlace(c.Text, place, error)) << c.Text;
        EXPECT_NE(error.find(c.Says), std::string::npos) << c.Text << " -> " << error;
    }
    // Deeper than Zolva goes: refused by the view, with the reason.
    TPlace place;
    std::string error;
    ASSERT_TRUE(ParsePlace("re = -0.75\nim = 0\nwidth = 1e-1400", place, error)) << error;
    TViewRecord rec{};
    std::optional<TDeepView> deep;
    int w = 100, h = 100;
    EXPECT_FALSE(PlaceView(place, 10.0L, rec, deep, w, h, error));
    EXPECT_NE(error.find("Zolva computes down to"), std::string::npos) << error;
}

TEST(PlaceText, KfrFilesOpenAtTheirCentreAndHeight) {
    const char* re = "-1.7598171308048478136108250105617982382439999999999999999998";
    const char* im = "-0.012593310799749865383746631843264858450340000000000000000000";
    const std::string file = std::string("Re: ") + re + "\r\nIm: " + im +
                             "\r\nZoom: 1.00e014\r\nIterations: 4036\r\nIterDiv: 1.000000\r\n"
                             "Colors: 0,0,0,41,35,190,\r\nRotate: 0.000000\r\n";
    ASSERT_TRUE(LooksLikeKfr(file));
    TPlace place;
    std::string error;
    ASSERT_TRUE(ParsePlace(file, place, error)) << error;
    EXPECT_EQ(place.CentreRe, re);
    EXPECT_EQ(place.CentreIm, im);
    EXPECT_EQ(place.Height, 4.0L / 1e14L);
    EXPECT_EQ(place.Depth, 4036);
    EXPECT_EQ(place.Scale, 0);   // the window's range decides

    // The window: 4/Zoom high, deep at this step, its centre the file's to every digit.
    TViewRecord rec{};
    SetNewDocumentDefaults(rec);
    std::optional<TDeepView> deep;
    int w = 640, h = 480;
    ASSERT_TRUE(PlaceView(place, 10.0L, rec, deep, w, h, error)) << error;
    EXPECT_NEAR(std::hypot(rec.AxisVRe.Value(), rec.AxisVIm.Value()), 4e-14L, 4e-29L);
    ASSERT_TRUE(deep);
    TDocument doc;
    doc.Rec = rec;
    doc.Deep = deep;
    ComputeGeometry(doc, w, h);
    ASSERT_TRUE(doc.Deep);
    // Copied again, the place gives back the file's own digits, not the binary's after them.
    const std::string copied = FormatPlace(doc);
    EXPECT_NE(copied.find(std::string("re = ") + re + "\n"), std::string::npos) << copied;
    // Every one of the file's 61 digits, though the step needs fewer.
    EXPECT_EQ(Digits(doc.Deep->CentreRe, 61), Digits(Big(re, 2000), 61));
    EXPECT_EQ(Digits(doc.Deep->CentreIm, 60), Digits(Big(im, 2000), 60));

    const struct {
        const char* Text;
        const char* Says;
    } bad[] = {
        {"Re: 1\nIm: 0\n", "no Zoom"},
        {"Re: 1\nZoom: 10\n", "no Im"},
        {"Re: x\nIm: 0\nZoom: 1\n", "line 1: Re must be a decimal number"},
        {"Re: 0\nIm: 0\nZoom: -5\n", "line 3: Zoom must be a positive number"},
        {"Re: 0\nIm: 0\nZoom: 1\nIterations: many\n", "line 4: Iterations"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(ParseKfr(c.Text, place, error)) << c.Text;
        EXPECT_NE(error.find(c.Says), std::string::npos) << c.Text << " -> " << error;
    }
}

TEST(PlaceText, IterationsTakeTheSmallestScaleThatHoldsThem) {
    const struct {
        int Wanted, MaxScale, Depth, Scale;
    } cases[] = {{1, 6, 1, 1},           {1023, 6, 1023, 1},       {1024, 6, 1024, 2},
                 {2046, 6, 2046, 2},     {2047, 6, 2047, 3},       {32736, 6, 32736, 6},
                 {263010, 6, 32736, 6},  {263010, 20, 263010, 10}, {1000000, 20, 1000000, 11},
                 {2000000000, 20, 1023 << 19, 20}};
    for (const auto& c : cases) {
        int depth = 0, scale = 0;
        DepthAndScaleFor(c.Wanted, depth, scale, c.MaxScale);
        EXPECT_EQ(depth, c.Depth) << c.Wanted;
        EXPECT_EQ(scale, c.Scale) << c.Wanted;
    }
    // A place's Depth in the window's own range: deep windows past 32736, ordinary not.
    for (const bool deepPlace : {false, true}) {
        TPlace place;
        std::string error;
        ASSERT_TRUE(ParsePlace(std::string("re = -0.75\nim = 0.1\nwidth = ") +
                                   (deepPlace ? "1e-30" : "1e-3") + "\ndepth = 1000000",
                               place, error))
            << error;
        TViewRecord rec{};
        SetNewDocumentDefaults(rec);
        std::optional<TDeepView> deep;
        int w = 400, h = 300;
        ASSERT_TRUE(PlaceView(place, 10.0L, rec, deep, w, h, error)) << error;
        EXPECT_EQ(deep.has_value(), deepPlace);
        EXPECT_EQ(rec.Depth, deepPlace ? 1000000 : 32736);
        EXPECT_EQ(rec.Scale, deepPlace ? 11 : 6);
    }
}

}  // namespace
