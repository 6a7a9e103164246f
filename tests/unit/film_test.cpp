// The film's plan: exact ends, a constant zoom rate, the target always in view.
#include "core/output/FilmMaker.h"
#include "core/output/FilmPlan.h"

#include "DeepFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>
#include <complex>

namespace {

using TC = std::complex<long double>;

TPictureView TargetOf(TDocument& doc) { return PictureViewOf(doc); }

// The frame's centre, exact.
TBigFloat CentreRe(const TPictureView& v, int precision) {
    if (v.Deep) {
        TBigFloat c(precision);
        mpfr_set(c.Get(), v.Deep->CentreRe.Get(), MPFR_RNDN);
        return c;
    }
    TBigFloat c(precision), t(64);
    mpfr_set_ld(c.Get(), v.OriginRe, MPFR_RNDN);
    mpfr_set_ld(t.Get(), v.AxisURe / 2, MPFR_RNDN);
    mpfr_add(c.Get(), c.Get(), t.Get(), MPFR_RNDN);
    mpfr_set_ld(t.Get(), v.AxisVRe / 2, MPFR_RNDN);
    mpfr_add(c.Get(), c.Get(), t.Get(), MPFR_RNDN);
    return c;
}
TBigFloat CentreIm(const TPictureView& v, int precision) {
    if (v.Deep) {
        TBigFloat c(precision);
        mpfr_set(c.Get(), v.Deep->CentreIm.Get(), MPFR_RNDN);
        return c;
    }
    TBigFloat c(precision), t(64);
    mpfr_set_ld(c.Get(), v.OriginIm, MPFR_RNDN);
    mpfr_set_ld(t.Get(), v.AxisUIm / 2, MPFR_RNDN);
    mpfr_add(c.Get(), c.Get(), t.Get(), MPFR_RNDN);
    mpfr_set_ld(t.Get(), v.AxisVIm / 2, MPFR_RNDN);
    mpfr_add(c.Get(), c.Get(), t.Get(), MPFR_RNDN);
    return c;
}

// Where the target's centre is in the frame, in units of its axes (0, 0: the middle).
TC TargetInFrame(const TPictureView& frame, const TPictureView& target) {
    const int p = 8000;
    TBigFloat dRe = CentreRe(target, p), dIm = CentreIm(target, p);
    mpfr_sub(dRe.Get(), dRe.Get(), CentreRe(frame, p).Get(), MPFR_RNDN);
    mpfr_sub(dIm.Get(), dIm.Get(), CentreIm(frame, p).Get(), MPFR_RNDN);
    const long double re = dRe.Nearest(), im = dIm.Nearest();
    const long double det = frame.AxisURe * frame.AxisVIm - frame.AxisUIm * frame.AxisVRe;
    return {(re * frame.AxisVIm - im * frame.AxisVRe) / det,
            (frame.AxisURe * im - frame.AxisUIm * re) / det};
}

struct TFilmCase {
    const char* Name;
    int Width, Height, Frames;
    const char* Re;
    const char* Im;
    long double Step;   // the window's pixel step
    long double Degrees;
};

void PrintTo(const TFilmCase& c, std::ostream* os) { *os << c.Name; }

class Film : public ::testing::TestWithParam<TFilmCase> {};

TEST_P(Film, EndsExactlyZoomsAtAConstantRateAndKeepsTheTargetInView) {
    const TFilmCase& c = GetParam();
    auto doc = DeepDoc(320, 180, c.Re, c.Im, c.Step, c.Degrees, 500);
    if (!IsDeepStep(c.Step, 1.0L)) doc->Deep.reset();
    const TPictureView target = TargetOf(*doc);
    TFilmPlan plan;
    ASSERT_EQ(PlanFilm(target, c.Width, c.Height, c.Frames, plan), "");

    // The ends are the views themselves, bit for bit.
    const TPictureView first = FilmFrameView(plan, 0);
    const TPictureView mainSet = MainSetFilmView(target, c.Width, c.Height);
    EXPECT_EQ(first.OriginRe, mainSet.OriginRe);
    EXPECT_EQ(first.OriginIm, mainSet.OriginIm);
    EXPECT_EQ(first.AxisURe, mainSet.AxisURe);
    EXPECT_EQ(first.AxisVIm, mainSet.AxisVIm);
    EXPECT_FALSE(first.Deep);
    EXPECT_EQ(first.Depth, 500);
    const TPictureView last = FilmFrameView(plan, c.Frames - 1);
    EXPECT_EQ(last.OriginRe, target.OriginRe);
    EXPECT_EQ(last.OriginIm, target.OriginIm);
    EXPECT_EQ(last.AxisURe, target.AxisURe);
    EXPECT_EQ(last.AxisUIm, target.AxisUIm);
    EXPECT_EQ(last.AxisVRe, target.AxisVRe);
    EXPECT_EQ(last.AxisVIm, target.AxisVIm);
    EXPECT_EQ(last.Deep, target.Deep);

    const TC u0(first.AxisURe, first.AxisUIm), u1(target.AxisURe, target.AxisUIm);
    const long double rate = std::log(std::abs(u1) / std::abs(u0)) / (c.Frames - 1);
    long double turn = std::arg(u1) - std::arg(u0);
    if (turn > 3.14159L) turn -= 2 * 3.14159265358979323846L;
    turn /= c.Frames - 1;
    TPictureView previous = first;
    long double previousDistance = std::abs(TargetInFrame(first, target));
    int deepFrames = 0;
    for (int i = 1; i < c.Frames; ++i) {
        SCOPED_TRACE(i);
        const TPictureView frame = FilmFrameView(plan, i);
        const TC a(previous.AxisURe, previous.AxisUIm), b(frame.AxisURe, frame.AxisUIm);
        EXPECT_NEAR(std::log(std::abs(b) / std::abs(a)), rate, std::fabs(rate) * 1e-9L);
        EXPECT_NEAR(std::arg(b / a), turn, 1e-12L);
        // In view, and closer to the middle every frame (to a thousandth of a pixel: an
        // ordinary frame's origin is the nearest extended real).
        const TC at = TargetInFrame(frame, target);
        EXPECT_LE(std::fabs(at.real()), 0.5L);
        EXPECT_LE(std::fabs(at.imag()), 0.5L);
        EXPECT_LE(std::abs(at), previousDistance + 1e-3L / c.Width);
        previousDistance = std::abs(at);
        // Deep exactly where a window of the film's step is deep.
        const long double step = std::max(std::abs(b) / c.Width,
                                          std::hypot(frame.AxisVRe, frame.AxisVIm) / c.Height);
        if (i < c.Frames - 1) {
            long double largest = 0;
            for (const TC corner : {TC(0, 0), b, TC(frame.AxisVRe, frame.AxisVIm),
                                    b + TC(frame.AxisVRe, frame.AxisVIm)})
                largest = std::max({largest, std::fabs(frame.OriginRe + corner.real()),
                                    std::fabs(frame.OriginIm + corner.imag())});
            EXPECT_EQ(bool(frame.Deep), IsDeepStep(step, largest));
            if (frame.Deep) {
                ++deepFrames;
                EXPECT_GE(frame.Deep->Precision, DeepPrecisionFor(step, largest));
                EXPECT_EQ(frame.OriginRe, DeepOriginRe(*frame.Deep).Nearest());
            }
        }
        previous = frame;
    }
    EXPECT_EQ(std::abs(TargetInFrame(last, target)), 0.0L);
    // Below 2^-52 of the coordinates the frames go deep: 1e-12 is not yet, 1e-40 is.
    EXPECT_EQ(deepFrames > 0, c.Step < 1e-20L);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, Film,
    ::testing::Values(
        TFilmCase{"Shallow", 64, 48, 30, "-0.75", "0.1", 1e-4L, 0},
        TFilmCase{"Wide", 128, 72, 50, "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139",
                  1e-12L / 320, 30},
        TFilmCase{"Deep", 128, 72, 200, "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139",
                  1e-40L / 320, -135},
        TFilmCase{"TwoFrames", 40, 30, 2, "0.25", "0", 1e-3L, 90}),
    [](const ::testing::TestParamInfo<TFilmCase>& info) { return std::string(info.param.Name); });

TEST(Film, TheMainSetIsFittedToTheFilmAsAWindow) {
    TPictureView settings;
    const TPictureView four3 = MainSetFilmView(settings, 640, 480);
    EXPECT_EQ(four3.OriginRe, -2.3L);
    EXPECT_EQ(four3.OriginIm, -1.5L);
    EXPECT_EQ(four3.AxisURe, 4.0L);
    EXPECT_EQ(four3.AxisVIm, 3.0L);
    // Wider: the real axis grows about the same centre.
    const TPictureView wide = MainSetFilmView(settings, 1920, 1080);
    EXPECT_NEAR(wide.AxisURe, 3.0L * 16 / 9, 1e-15L);
    EXPECT_EQ(wide.AxisVIm, 3.0L);
    EXPECT_NEAR(wide.OriginRe + wide.AxisURe / 2, -0.3L, 1e-15L);
    // Beyond a window's size: the same proportions.
    const TPictureView huge = MainSetFilmView(settings, 40000, 30000);
    EXPECT_EQ(huge.AxisURe, 4.0L);
    EXPECT_EQ(huge.AxisVIm, 3.0L);
}

TEST(Film, RefusesWhatCannotBeAFilm) {
    auto doc = DeepDoc(32, 24, "-0.75", "0.1", 1e-4L, 0, 100);
    doc->Deep.reset();
    const TPictureView target = PictureViewOf(*doc);
    TFilmPlan plan;
    EXPECT_NE(PlanFilm(target, 64, 48, 1, plan), "");
    EXPECT_NE(PlanFilm(target, 64, 48, MaxFilmFrames + 1, plan), "");
    EXPECT_NE(PlanFilm(target, 0, 48, 10, plan), "");
    TPictureView flat = target;
    flat.AxisURe = flat.AxisUIm = 0;
    EXPECT_NE(PlanFilm(flat, 64, 48, 10, plan), "");
    EXPECT_EQ(FilmFrameName(42), "000042.png");
}

// Parts of one film started at once into a folder not there yet (GNU parallel does this):
// each finds the folder made, whoever made it.
TEST(Film, PartsStartedTogetherShareTheFolderTheyMake) {
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "film-parts";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (int round = 0; round < 20; ++round) {
        const std::string out = (root / ("film" + std::to_string(round))).string() + "/";
        constexpr int Parts = 6;
        std::latch start(Parts);
        std::vector<std::string> errors(Parts);
        std::vector<char> ok(Parts, 0);
        std::vector<std::thread> parts;
        for (int i = 0; i < Parts; ++i)
            parts.emplace_back([&, i] {
                start.arrive_and_wait();
                ok[size_t(i)] = CheckFilmTarget(out, errors[size_t(i)]);
            });
        for (auto& t : parts) t.join();
        for (int i = 0; i < Parts; ++i) EXPECT_TRUE(ok[size_t(i)]) << errors[size_t(i)];
        EXPECT_TRUE(std::filesystem::is_directory(out));
    }
    // A plain file in the folder's place is still refused.
    const std::string plain = (root / "plain").string();
    std::FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    std::string error;
    EXPECT_FALSE(CheckFilmTarget(plain + "/", error));
    std::filesystem::remove_all(root);
}

}  // namespace
