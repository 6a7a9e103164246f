// Deep windows: the exact view, its record block, the perturbation rows against a plain
// arbitrary-precision loop and against the 80-bit engine, Generate and the document.
#include "core/files/BitmapExport.h"
#include "core/engine/DeepEngine.h"
#include "core/engine/EngineRows.h"
#include "core/model/DeepView.h"
#include "core/model/Geometry.h"
#include "core/files/DocFile.h"
#include "core/model/Geometry.h"

#include "DeepFixture.h"
#include "ExactLoop.h"
#include "Minibrot.h"
#include "RenderFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {


std::vector<int> DeepCounts(const TDocument& doc, int limit,
                            int (*count)(const TDeepReference&, long double, long double,
                                         int) = IterateDeep) {
    TRenderParams p = ReadRenderParams(const_cast<TDocument&>(doc));
    auto ref = MakeDeepReference(*doc.Deep, limit);
    EXPECT_FALSE(ref->Split.empty());  // the orbit fits doubles: the fast path is tested
    std::vector<int> counts;
    for (int r = 0; r < doc.Rec.ImageHeight; ++r)
        for (int c = 0; c < doc.Rec.ImageWidth; ++c) {
            long double re, im;
            DeepPixelOffset(p, c, r, re, im);
            counts.push_back(count(*ref, re, im, limit));
        }
    return counts;
}

// ---- the rule ----------------------------------------------------------------------------

TEST(DeepView, TheRuleIsAPixelStepOf2ToTheMinus52OfTheLargestCoordinate) {
    EXPECT_FALSE(IsDeepStep(std::ldexp(1.0L, -52), 1.0L));
    EXPECT_TRUE(IsDeepStep(std::nextafter(std::ldexp(1.0L, -52), 0.0L), 1.0L));
    EXPECT_FALSE(IsDeepStep(std::ldexp(1.0L, -60), 0.0L));   // at zero 80 bits go on
    EXPECT_FALSE(IsDeepStep(0.0L, 1.0L));
    EXPECT_EQ(DeepPrecisionFor(std::ldexp(1.0L, -100), 1.5L), 101 + DeepGuardBits);
    EXPECT_EQ(DeepPrecisionFor(DeepestPixelStep(), 1.9L), MaxDeepPrecision);
    EXPECT_LT(DeepestPixelStep(), 1e-1280L);
    EXPECT_GT(DeepestPixelStep(), 1e-1282L);
}

// ---- perturbation against the plain loop --------------------------------------------------

struct TExactCase {
    const char* Name;
    const char* Re;
    const char* Im;
    long double Step;
    long double Degrees;
};

class AgainstExactLoop : public ::testing::TestWithParam<TExactCase> {};

TEST_P(AgainstExactLoop, CountsAgreeOnAlmostEveryPixelAndByOneOnTheRest) {
    const TExactCase& c = GetParam();
    constexpr int W = 48, H = 36, Depth = 5000;
    auto doc = DeepDoc(W, H, c.Re, c.Im, c.Step, c.Degrees, Depth);
    const std::vector<int> deep = DeepCounts(*doc, Depth);
    // The orbit split into doubles is the extended orbit exactly: the same counts.
    EXPECT_EQ(deep, DeepCounts(*doc, Depth, IterateDeepExtended));
    int same = 0, offByOne = 0, worse = 0, escaped = 0;
    for (int r = 0; r < H; ++r)
        for (int col = 0; col < W; ++col) {
            TBigFloat re, im;
            ExactPixel(*doc, col, r, re, im);
            const int exact = IterateMpfr(re.Get(), im.Get(), Depth, doc->Deep->Precision + 64);
            const int got = deep[size_t(r) * W + col];
            escaped += exact != 0;
            if (got == exact)
                ++same;
            else if (std::abs(got - exact) == 1)
                ++offByOne;
            else
                ++worse;
        }
    EXPECT_GE(same, W * H * 999 / 1000) << c.Name;
    // The row function's pixels side by side give each pixel's own count.
    TRenderParams p = ReadRenderParams(*doc);
    auto ref = MakeDeepReference(*doc->Deep, Depth);
    p.Deep = ref.get();
    std::vector<uint16_t> values(W);
    for (int r = 0; r < H; ++r) {
        ASSERT_TRUE(ComputeRowDeep(p, r, values.data(), nullptr));
        for (int col = 0; col < W; ++col)
            ASSERT_EQ(values[col], StoredValue(deep[size_t(r) * W + col], p)) << r << "," << col;
    }
    EXPECT_EQ(worse, 0) << c.Name;
    EXPECT_GT(escaped, W * H / 2) << c.Name << ": the view should show structure";
}

// Around i, a point on the boundary whose orbit ends in a cycle, the set is a dendrite at
// every scale; the centres carry bits far below the 80-bit ones.
INSTANTIATE_TEST_SUITE_P(
    Views, AgainstExactLoop,
    ::testing::Values(
        TExactCase{"Step1em25", "7.3123456789012345678901234567e-25",
                   "1.0000000000000000000000021234567890123456789", 1e-25L, 0},
        TExactCase{"Step1em60", "3.3e-59",
                   "1.00000000000000000000000000000000000000000000000000000000004123", 1e-60L, 0},
        TExactCase{"Rotated", "-2.2e-58",
                   "1.000000000000000000000000000000000000000000000000000000000031", 1e-60L,
                   33.0L}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- skipping steps by the table ---------------------------------------------------------

struct TSkipCase {
    const char* Name;
    const char* Re;
    const char* Im;
    long double Step;
    int Depth;
    int MinEscaped;   // pixels of 48 x 36 that escape: the view shows structure
    int Period = 0;   // of the nucleus taken for the reference; 0: the centre's orbit
};

class SkippingAgainstExactLoop : public ::testing::TestWithParam<TSkipCase> {};

TEST_P(SkippingAgainstExactLoop, CountsAreThoseOfTheExactLoop) {
    const TSkipCase& c = GetParam();
    constexpr int W = 48, H = 36;
    auto doc = DeepDoc(W, H, c.Re, c.Im, c.Step, 0, c.Depth);
    TRenderParams p = ReadRenderParams(*doc);
    auto ref = DeepReferenceFor(*doc, p, 4);
    ASSERT_TRUE(ref && ref->Bla);
    if (c.Period > 0) {
        // The nucleus the exact loop's own Newton finds, a pixel step to 2^-30.
        EXPECT_EQ(ref->Last, c.Period) << c.Name;
        const TMinibrot exact = FindMinibrot(doc->Deep->CentreRe, doc->Deep->CentreIm,
                                             std::hypot(c.Step * W, c.Step * H), c.Period);
        ASSERT_EQ(exact.Period, c.Period);
        TBigFloat t(doc->Deep->Precision);
        mpfr_sub(t.Get(), doc->Deep->CentreRe.Get(), exact.Re.Get(), MPFR_RNDN);
        EXPECT_NEAR(double(ref->OffsetRe / c.Step), double(t.Nearest() / c.Step), 0x1p-30);
        mpfr_sub(t.Get(), doc->Deep->CentreIm.Get(), exact.Im.Get(), MPFR_RNDN);
        EXPECT_NEAR(double(ref->OffsetIm / c.Step), double(t.Nearest() / c.Step), 0x1p-30);
        if (c.Period == 8007) {
            // At the centre, which the whole view's pixels follow for a period: the run over
            // it is held.
            EXPECT_EQ(ref->Bla->WholeSteps, c.Period - 1);
        } else {
            EXPECT_GT(std::hypot(ref->OffsetRe, ref->OffsetIm), 5 * c.Step) << "off the centre";
        }
    } else {
        EXPECT_EQ(ref->OffsetRe, 0.0L);
        EXPECT_EQ(ref->OffsetIm, 0.0L);
    }
    // The table has runs to skip (at 1e-20 none: the pixels' differences outgrow them at once).
    if (c.Step < 1e-30L) ASSERT_FALSE(ref->Bla->Levels.empty());
    int steps = 0;
    ref->Bla->Find(1, 0, c.Depth, steps);
    p.Deep = ref.get();
    std::vector<int> got;
    std::vector<uint16_t> values(W);
    for (int r = 0; r < H; ++r) {
        ASSERT_TRUE(ComputeRowDeep(p, r, values.data(), nullptr));
        for (int col = 0; col < W; ++col) {
            long double re, im;
            DeepPixelOffset(p, col, r, re, im);
            got.push_back(IterateDeep(*ref, re, im, c.Depth));
            ASSERT_EQ(values[col], StoredValue(got.back(), p));
        }
    }
    const std::vector<int> exact = ExactCounts(*doc, c.Depth);
    int same = 0, escaped = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        same += got[i] == exact[i];
        escaped += exact[i] != 0;
    }
    EXPECT_GE(same, W * H * 999 / 1000) << c.Name;
    EXPECT_LE(LargestDifferingRegion(got, exact, W, H), 4) << c.Name;
    EXPECT_GE(escaped, c.MinEscaped) << c.Name;
    std::printf("%s: %d of %d equal, largest differing region %d, %d escaped, first run %d\n",
                c.Name, same, W * H, LargestDifferingRegion(got, exact, W, H), escaped, steps);
}

// The period-8007 minibrot near the seahorse valley's classic point, about 9e-33 across,
// and dendrites around i, where each pixel's difference grows from the pixel step to 1.
constexpr const char* MinibrotRe =
    "-0.7436438870371587047521915061147797782152562079481812898168839018185607357837964786";
constexpr const char* MinibrotIm =
    "0.1318259042053119704931320563851406789729522793289189662091276774655134817382983372";
// A period-998 minibrot about 14 and 9 pixel steps (of 3e-17) off the centre, and the dendrite
// around i at 1e-100.
constexpr const char* Period998Re = "-0.743643887037158438778064543493658562259164564575437160509821";
constexpr const char* Period998Im = "0.13182590420531256282109735487476726526298859967904297493747";
constexpr const char* Dendrite1em100Re = "3.3e-99";
constexpr const char* Dendrite1em100Im =
    "1.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000004123";
const std::string Im1em1000Text = "1." + std::string(999, '0') + "7";
const char* const Im1em1000 = Im1em1000Text.c_str();
const std::string Im1em200Text = "1." + std::string(199, '0') + "31";
const char* const Im1em200 = Im1em200Text.c_str();
const std::string Im1em300Text = "1." + std::string(299, '0') + "31";
const char* const Im1em300 = Im1em300Text.c_str();
const std::string Im1em302Text = "1." + std::string(301, '0') + "31";
const char* const Im1em302 = Im1em302Text.c_str();
INSTANTIATE_TEST_SUITE_P(
    Views, SkippingAgainstExactLoop,
    ::testing::Values(
        // Its period is too long against the depth for a nucleus to be worth finding.
        TSkipCase{"Minibrot1em33Depth1e5", MinibrotRe, MinibrotIm, 1e-33L, 100000, 1000},
        // Deeper, the reference is the minibrot's nucleus, and pixels skip whole periods.
        TSkipCase{"Minibrot1em33FromItsNucleus", MinibrotRe, MinibrotIm, 1e-33L, 200000, 1000,
                  8007},
        // A period-998 minibrot off the centre: the reference is its nucleus, one period long.
        TSkipCase{"Period998OffCentre", Period998Re, Period998Im, 3e-17L, 20000,
                  1000, 998},
        TSkipCase{"Minibrot1em20", "-0.74364388703715870475219150", "0.13182590420531197049313205",
                  1e-20L, 10000, 1000},
        TSkipCase{"Dendrite1em100", Dendrite1em100Re, Dendrite1em100Im, 1e-100L, 10000, 1000},
        TSkipCase{"Dendrite1em300", "-2.2e-298", "1.0000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "00000000031", 1e-300L, 100000, 1000},
        TSkipCase{"Dendrite1em1000", "1.7e-999", Im1em1000, 1e-1000L, 10000, 1000},
        // At i itself the orbit is split though dc is beyond the doubles: rows in pairs.
        TSkipCase{"AtI1em1000", "0", "1", 1e-1000L, 10000, 1000}),
    [](const auto& info) { return std::string(info.param.Name); });

// The orbit, in fixed point, is an MPFR orbit of 64 more bits rounded to the nearest
// extended reals, at all but a few steps an ulp off: around i (where it repeats), at the period-8007 minibrot (its
// whole first period), at 1e-1000, and past the doubles' range (kept as extended reals from
// there); a centre too far out escapes at its first step.
TEST(DeepEngine, TheReferenceOrbitIsTheExactOrbitRounded) {
    const struct {
        const char* Name;
        const char* Re;
        const char* Im;
        long double Step;
        int Steps;
        bool Extended = false;   // some Z beyond the doubles' range: kept as extended reals
    } cases[] = {
        {"around i", "3.3e-99", "1.00000000000000000000000000000000000000000000000000000000000000"
                     "0000000000000000000000000000000000004123", 1e-100L, 3000},
        {"minibrot", MinibrotRe, MinibrotIm, 1e-33L, 8100},
        {"1e-1000", "1.7e-999", Im1em1000, 1e-1000L, 2000, true},
        {"far out", "300.25", "-1", 1e-20L, 100},
        // Z_2 = -1e-320 + 1e-160 i: a double holds no -1e-320 whole, so the orbit goes on as
        // extended reals from there.
        {"beyond doubles", "0", "1e-160", 1e-1000L, 50, true},
    };
    for (const auto& c : cases) {
        auto doc = DeepDoc(8, 6, c.Re, c.Im, c.Step, 0, c.Steps);
        const TDeepView& view = *doc->Deep;
        auto ref = MakeDeepReference(view, c.Steps);
        ASSERT_TRUE(ref) << c.Name;
        // Kept once: split into doubles, the extended copy gives its memory back.
        if (!ref->Split.empty()) EXPECT_EQ(ref->Re.capacity() + ref->Im.capacity(), 0u) << c.Name;
        const long precision = view.Precision + 64;
        TBigFloat re(precision), im(precision), t(precision), u(precision);
        int worst = 0, differing = 0, k = 0;
        for (k = 1; k <= ref->Last; ++k) {
            MpfrSquareAdd(re, im, view.CentreRe, view.CentreIm, t, u);
            long double zr, zi;
            ref->At(k, zr, zi);
            const long double er = mpfr_get_ld(re.Get(), MPFR_RNDN);
            const long double ei = mpfr_get_ld(im.Get(), MPFR_RNDN);
            // In ulps of the larger coordinate: a tiny one may be known only that well.
            const long double ulp = std::ldexp(1.0L, std::ilogb(std::max(std::fabs(er), std::fabs(ei))) - 63);
            worst = std::max(worst, int(std::max(std::fabs(zr - er), std::fabs(zi - ei)) / ulp));
            differing += zr != er || zi != ei;
            mpfr_sqr(t.Get(), re.Get(), MPFR_RNDN);
            mpfr_sqr(u.Get(), im.Get(), MPFR_RNDN);
            mpfr_add(t.Get(), t.Get(), u.Get(), MPFR_RNDN);
            if (mpfr_cmp_ui(t.Get(), 4) >= 0) break;
        }
        EXPECT_LE(worst, 1) << c.Name;
        EXPECT_LE(differing * 100, ref->Last) << c.Name;
        // It ends where the exact orbit escapes, or at the limit.
        EXPECT_EQ(ref->Last, std::min(k, c.Steps - 1)) << c.Name;
        if (std::string(c.Name) == "far out") EXPECT_EQ(ref->Last, 1);
        EXPECT_EQ(ref->Split.empty(), c.Extended) << c.Name;
        if (c.Extended) EXPECT_EQ(ref->Re.size(), size_t(ref->Last) + 1) << c.Name;
        else EXPECT_EQ(ref->Split.size(), 4 * (size_t(ref->Last) + 1)) << c.Name;
    }
}

TEST(DeepEngine, AReferenceTooLargeForTheBudgetIsRefusedAndAStopEndsTheOrbit) {
    TNormalPriority normal;
    // Twenty million steps of orbit and table pass the memory one document may take.
    auto doc = DeepDoc(16, 12, "-0.75", "0.1", 1e-30L, 0, 20000000);
    ASSERT_GT(DeepReferenceBytes(doc->Rec.Depth), DocumentImageBudget);
    TSharedState shared;
    TRecordingTarget target;
    RenderAndWait(*doc, shared, target);
    EXPECT_TRUE(doc->ImageIncomplete.load());
    EXPECT_EQ(doc->CurrentRow.load(), 0);
    int messages = 0;
    for (const auto& e : target.Events)
        if (e.What.find("message Computing Image: The depth 20000000 needs") == 0) ++messages;
    EXPECT_EQ(messages, 1);
    EXPECT_TRUE(DeepReferenceBytes(1000000) < DocumentImageBudget / 8);
    std::string refusal;
    EXPECT_EQ(MakeDeepReferenceWithTable(*doc->Deep, doc->Rec.Depth, 2, {}, {}, &refusal), nullptr);
    EXPECT_EQ(refusal, DeepReferenceTooLarge(doc->Rec.Depth));
    // Next to a minibrot its nucleus serves, one period long, at any depth.
    auto near = DeepDoc(16, 12, MinibrotRe, MinibrotIm, 1e-34L, 0, 20000000);
    auto ref = MakeDeepReferenceWithTable(*near->Deep, near->Rec.Depth, 2, {}, {}, &refusal);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(ref->Last, 8007);

    // A stop seen inside the orbit ends it without a reference.
    int asked = 0;
    EXPECT_EQ(MakeDeepReference(*DeepDoc(16, 12, MinibrotRe, MinibrotIm, 1e-34L, 0, 1)->Deep,
                                1000000, [&asked] { return ++asked > 3; }),
              nullptr);
    EXPECT_EQ(asked, 4);
}

// The worker shows these as the window's progress before its rows, and stops on an abort.
TEST(DeepEngine, TheReferenceAndTableReportProgressUpToTheDepthAndAStopEndsThemAtOnce) {
    struct TCall {
        TDeepStage Stage;
        int64_t Done, Total;
    };
    const auto increasing = [](const std::vector<TCall>& calls, TDeepStage stage, int64_t total) {
        std::vector<int64_t> done;
        for (const TCall& c : calls) {
            if (c.Stage != stage) continue;
            EXPECT_EQ(c.Total, total);
            if (!done.empty()) EXPECT_LT(done.back(), c.Done);
            done.push_back(c.Done);
        }
        return done;
    };
    constexpr int Depth = 100000;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        auto doc = DeepDoc(16, 12, MinibrotRe, MinibrotIm, 1e-34L, 0, 1);
        std::vector<TCall> calls;
        auto ref = MakeDeepReferenceWithTable(*doc->Deep, Depth, threads, {},
                                              [&calls](TDeepStage s, int64_t done, int64_t total) {
                                                  calls.push_back({s, done, total});
                                              });
        ASSERT_NE(ref, nullptr);
        ASSERT_EQ(ref->Last, Depth - 1);   // the minibrot's centre never escapes
        const std::vector<int64_t> orbit = increasing(calls, TDeepStage::Reference, Depth);
        ASSERT_GE(orbit.size(), size_t(Depth / 4096));
        EXPECT_EQ(orbit.front(), 0);
        EXPECT_EQ(orbit[1], 4096);
        EXPECT_EQ(orbit.back(), Depth);
        const std::vector<int64_t> table = increasing(calls, TDeepStage::Table, ref->Last);
        ASSERT_GE(table.size(), threads == 1 ? size_t(2) : size_t(1));
        EXPECT_EQ(table.back(), ref->Last);
        // The table follows the whole orbit.
        EXPECT_EQ(calls.front().Stage, TDeepStage::Reference);
        EXPECT_EQ(calls[orbit.size()].Stage, TDeepStage::Table);
    }
    // An orbit that escapes early is complete all the same.
    {
        auto doc = DeepDoc(16, 12, "0.5", "0.5", std::ldexp(1.0L, -60), 0, 1);
        std::vector<TCall> calls;
        auto ref = MakeDeepReference(*doc->Deep, Depth, {},
                                     [&calls](TDeepStage s, int64_t done, int64_t total) {
                                         calls.push_back({s, done, total});
                                     });
        ASSERT_NE(ref, nullptr);
        EXPECT_LT(ref->Last, 10);
        EXPECT_EQ(increasing(calls, TDeepStage::Reference, Depth), (std::vector<int64_t>{0, Depth}));
    }
    // A stop asked for from the progress (as an abort during it) ends the stage there.
    for (TDeepStage stage : {TDeepStage::Reference, TDeepStage::Table}) {
        SCOPED_TRACE(static_cast<int>(stage));
        auto doc = DeepDoc(16, 12, MinibrotRe, MinibrotIm, 1e-34L, 0, 1);
        std::atomic<bool> abort{false};
        std::vector<TCall> calls;
        auto ref = MakeDeepReferenceWithTable(
            *doc->Deep, Depth, 1, [&abort] { return abort.load(); },
            [&](TDeepStage s, int64_t done, int64_t total) {
                EXPECT_FALSE(abort.load()) << "progress after the stop";
                calls.push_back({s, done, total});
                if (s == stage && done >= 8192) abort.store(true);
            });
        EXPECT_EQ(ref, nullptr);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().Stage, stage);
        EXPECT_LT(calls.back().Done, calls.back().Total);
        if (stage == TDeepStage::Reference) EXPECT_EQ(calls.back().Done, 8192);
    }
}

// The worker: an abort while the progress shows stops the orbit, and the caption comes back
// before anything else; a reference quicker than 50 ms shows none, which asserts nothing.
TEST(DeepEngine, AnAbortDuringTheReferenceStopsItAndTheCaptionComesBack) {
    TNormalPriority normal;
    // Inside the main cardioid: no nucleus near, the centre's whole orbit to make.
    auto doc = DeepDoc(16, 12, "-0.1", "0.1", 1e-34L, 0, 1000000);
    TSharedState shared;
    TRecordingTarget target;
    target.Doc = doc.get();
    target.RecordPreparation = target.AbortAtPreparation = true;
    RenderAndWait(*doc, shared, target);
    const std::vector<std::string> names = target.Names();
    std::vector<std::string> shown;
    for (const std::string& n : names)
        if (n.rfind("preparation", 0) == 0) shown.push_back(n);
    if (shown.empty()) GTEST_SKIP() << "the reference took less than 50 ms";
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.front().rfind("preparation reference ", 0), 0u) << shown.front();
    EXPECT_EQ(shown.back(), "preparation ");
    EXPECT_TRUE(doc->ImageIncomplete.load());
    EXPECT_EQ(doc->CurrentRow.load(), 0);
    // No row, and the caption back before the worker lets go.
    for (const std::string& n : names) EXPECT_EQ(n.rfind("blank", 0), std::string::npos) << n;
    const auto at = [&names](const std::string& what) {
        return std::find(names.begin(), names.end(), what) - names.begin();
    };
    EXPECT_LT(at("preparation "), at("idle"));
    EXPECT_LT(at("idle"), at("close"));
}

// Rows walk two pixels at a time in assembly: the counts are IterateDeep's, bit for bit, with
// the table and without, from a nucleus, at a small limit, for a row of one or an odd number,
// and where dc is beyond the doubles (every pixel alone). A small table is held again as pairs
// of doubles, which the skips read: their counts are the ten-byte table's, bit for bit; values
// beyond the doubles (at 1e-1000) keep the table as it is.
TEST(DeepEngine, RowsTwoAtATimeAndTheTablesPairsGiveEachPixelsOwnCount) {
    const struct {
        const char* Name;
        const char* Re;
        const char* Im;
        long double Step;
        int Depth;
        bool Table;
        int Width;
        bool Pairs = false;    // the table held as pairs too
        bool Doubles = true;   // the run tests in doubles too, else on the x87 (RunPair)
    } cases[] = {
        {"minibrot, table", MinibrotRe, MinibrotIm, 1e-33L, 100000, true, 48, true},
        {"minibrot, no table", MinibrotRe, MinibrotIm, 1e-33L, 100000, false, 15},
        {"period 8007 from its nucleus", MinibrotRe, MinibrotIm, 1e-33L, 200000, true, 48, true},
        {"period 998 from its nucleus", Period998Re, Period998Im, 3e-17L, 20000, true, 48, true},
        {"dendrite, small limit", Dendrite1em100Re, Dendrite1em100Im, 1e-100L, 40, true, 48, true},
        {"one pixel", MinibrotRe, MinibrotIm, 1e-33L, 100000, true, 1, true},
        {"1e-200: dc in pairs", "-2.2e-199", Im1em200, 1e-200L, 10000, true, 48, true},
        {"1e-300, no table: the tests' squares beyond unscaled doubles", "-2.2e-298", Im1em300,
         1e-300L, 10000, false, 33},
        {"1e-300, table", "-2.2e-298", Im1em300, 1e-300L, 10000, true, 48},
        {"5e-304: dc in pairs, the run tests on the x87", "-2.2e-301", Im1em302, 5e-304L, 10000,
         true, 48, false, false},
        {"1e-1000 at i: dc beyond the doubles, the orbit split", "0", "1", 1e-1000L, 10000, true,
         48, false, false},
        {"1e-1000", "1.7e-999", Im1em1000, 1e-1000L, 10000, true, 16, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto doc = DeepDoc(c.Width, 24, c.Re, c.Im, c.Step, 0, c.Depth);
        TRenderParams p = ReadRenderParams(*doc);
        auto ref = c.Table ? DeepReferenceFor(*doc, p, 4) : MakeDeepReference(*doc->Deep, c.Depth);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->DoubleRunTests, c.Doubles);
        // The same reference with its table in ten bytes only.
        TDeepReference tenBytes = *ref;
        if (c.Table) {
            ASSERT_TRUE(ref->Bla && !ref->Bla->Levels.empty());
            EXPECT_EQ(!ref->Bla->Pairs.empty(), c.Pairs);
            // Each radius, scaled as the doubles' tests are, rounded up to the nearest double:
            // for a double d2 the test d2 < Up is then d2 < Radius2 S^2 exactly.
            const long double S = ref->TestScale;
            int notNearestAbove = 0;
            for (size_t l = 0; l < ref->Bla->Levels.size(); ++l)
                for (size_t i = 0; i < ref->Bla->Levels[l].size(); ++i) {
                    const long double r = ref->Bla->Levels[l][i].Radius2 * S * S;
                    const double up = ref->Bla->Up[l][i];
                    notNearestAbove += !(up >= r && (up == 0 || std::nextafter(up, 0.0) < r));
                }
            EXPECT_EQ(notNearestAbove, 0);
            auto table = std::make_shared<TDeepBla>(*ref->Bla);
            table->Pairs.clear();
            tenBytes.Bla = table;
        }
        std::vector<long double> re(size_t(c.Width)), im(re.size());
        std::vector<int> counts(re.size());
        int differing = 0, differingFromTenBytes = 0, escaped = 0;
        for (int row = 0; row < 24; row += 3) {
            for (int col = 0; col < c.Width; ++col) DeepPixelOffset(p, col, row, re[col], im[col]);
            ASSERT_TRUE(IterateDeepRow(*ref, re.data(), im.data(), c.Width, c.Depth, counts.data(), nullptr));
            for (int col = 0; col < c.Width; ++col) {
                const int alone = IterateDeep(*ref, re[col], im[col], c.Depth);
                differing += counts[col] != alone;
                differingFromTenBytes += alone != IterateDeep(tenBytes, re[col], im[col], c.Depth);
                escaped += counts[col] != 0;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(differingFromTenBytes, 0);
        if (c.Depth > 40) EXPECT_GT(escaped, 0);
    }
}

// At 1e-400 the period-8007 nucleus's return to zero lies far below the doubles' range: the
// orbit stays split all the same, its last value kept whole for the restart at the end, and
// the rows walk in pairs with each pixel's own count, that of the orbit held as extended reals.
TEST(DeepEngine, ADeepNucleusKeepsItsOrbitSplitAndItsReturnWhole) {
    constexpr int W = 48, H = 24, Depth = 200000;
    auto near = DeepDoc(W, H, MinibrotRe, MinibrotIm, 1e-400L, 0, Depth);
    const TMinibrot nucleus = FindMinibrot(near->Deep->CentreRe, near->Deep->CentreIm, 1e-31L, 8007);
    ASSERT_EQ(nucleus.Period, 8007);
    const auto text = [](const TBigFloat& v) {
        char* raw = nullptr;
        mpfr_asprintf(&raw, "%.1300Rf", v.Get());
        std::string s = raw;
        mpfr_free_str(raw);
        return s;
    };
    // At the nucleus itself, to 1300 digits (the engine's Newton finds it again).
    auto doc = DeepDoc(W, H, text(nucleus.Re).c_str(), text(nucleus.Im).c_str(), 1e-400L, 0, Depth);
    TRenderParams p = ReadRenderParams(*doc);
    auto ref = DeepReferenceFor(*doc, p, 4);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->Last, 8007);
    EXPECT_FALSE(ref->Split.empty());
    EXPECT_TRUE(ref->DoubleTests);
    EXPECT_FALSE(ref->DoubleRunTests);
    long double zr, zi;
    ref->At(ref->Last, zr, zi);
    const long double back = std::hypot(zr, zi);
    EXPECT_TRUE(back > 0 && back < 0x1p-1100L) << back;
    // The same orbit as extended reals, every test on the x87.
    TDeepReference extended = *ref;
    for (int m = 0; m <= ref->Last; ++m) {
        ref->At(m, zr, zi);
        extended.Re.push_back(zr);
        extended.Im.push_back(zi);
    }
    extended.Split.clear();
    extended.DoubleTests = false;
    std::vector<long double> re(W), im(W);
    std::vector<int> counts(W);
    int differing = 0, differingFromExtended = 0;
    for (int row = 0; row < H; row += 4) {
        for (int col = 0; col < W; ++col) DeepPixelOffset(p, col, row, re[col], im[col]);
        ASSERT_TRUE(IterateDeepRow(*ref, re.data(), im.data(), W, Depth, counts.data(), nullptr));
        for (int col = 0; col < W; ++col) {
            differing += counts[col] != IterateDeep(*ref, re[col], im[col], Depth);
            differingFromExtended += counts[col] != IterateDeep(extended, re[col], im[col], Depth);
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(differingFromExtended, 0);
}

// ---- at the threshold: the same view by both engines ------------------------------------

TEST(DeepEngine, AgreesWithThe80BitEngineAtTheThreshold) {
    const struct {
        const char* Re;
        const char* Im;
        int Depth;
    } cases[] = {
        {"0", "1", 1000},
        {"-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 2000},
        {"-0.10109636384562", "0.95628651080914", 1000},
    };
    for (const auto& c : cases) {
        constexpr int W = 64, H = 48;
        const long double step = std::ldexp(1.0L, -53);
        auto doc = DeepDoc(W, H, c.Re, c.Im, step, 0, c.Depth);
        ASSERT_TRUE(IsDeepStep(step, LargestCoordinate(doc->Rec)));
        TRenderParams p = ReadRenderParams(*doc);
        auto ref = MakeDeepReference(*doc->Deep, p.Limit);
        std::vector<uint16_t> plain(W), deep(W);
        int same = 0;
        for (int r = 0; r < H; ++r) {
            p.Deep = nullptr;
            ComputeRowPlain(p, r, plain.data());
            p.Deep = ref.get();
            ComputeRowPlain(p, r, deep.data());
            for (int col = 0; col < W; ++col) same += plain[col] == deep[col];
        }
        EXPECT_GE(same, W * H * 99 / 100) << c.Re;
    }
}

// ---- the record block ----------------------------------------------------------------------

TEST(DeepBlock, RoundTripsEveryViewExactly) {
    const struct {
        const char* Re;
        const char* Im;
        long double Step;
    } cases[] = {
        {"-0.75", "0.1", 1e-17L},
        {"-1.25e-3", "0", 1e-40L},   // a zero coordinate
        {"-1.99999999999999999999999999999999999999999999999999999999999999999999999999991",
         "-0.000000000000000000000000000000000000000000000000000000000000000000000000000003",
         1e-300L},
        {"0.2", "-1.3", DeepestPixelStep()},
    };
    for (const auto& c : cases) {
        auto doc = DeepDoc(40, 30, c.Re, c.Im, c.Step, 17, 500);
        uint8_t block[DeepBlockSize];
        EncodeDeepBlock(*doc->Deep, block);
        std::optional<TDeepView> back;
        std::string what;
        ASSERT_EQ(DecodeDeepBlock(block, doc->Rec, back, what), TDeepBlockStatus::Deep) << what;
        EXPECT_TRUE(*back == *doc->Deep) << c.Re;
    }
    uint8_t zero[DeepBlockSize] = {};
    std::optional<TDeepView> none;
    std::string what;
    EXPECT_EQ(DecodeDeepBlock(zero, MainSetView(40, 30)->Rec, none, what),
              TDeepBlockStatus::Ordinary);
    EXPECT_FALSE(none);
    zero[5] = 0xAB;   // another writer's bytes, without our magic number: read as always
    EXPECT_EQ(DecodeDeepBlock(zero, MainSetView(40, 30)->Rec, none, what),
              TDeepBlockStatus::Ordinary);
}

TEST(DeepBlock, DamageIsRefusedWithWhatIsWrong) {
    auto doc = DeepDoc(40, 30, "-0.75", "0.1", 1e-30L, 0, 500);
    uint8_t good[DeepBlockSize];
    EncodeDeepBlock(*doc->Deep, good);
    const size_t used = 52 + 2 * (5 + (doc->Deep->Precision + 7) / 8) + 4;
    const struct {
        const char* Name;
        size_t At;
        uint8_t Xor;
        const char* Says;
        bool Origin = false;
    } cases[] = {
        {"version", 4, 0x02, "version 3"},
        {"precision", 9, 0x40, "precision"},
        {"pad after the version", 6, 0x01, "the two bytes after its version are not zero"},
        {"high pad byte", 7, 0x80, "the two bytes after its version are not zero"},
        {"axis byte", 14, 0x10, "checksum"},
        {"mantissa bit", 60, 0x08, "checksum"},
        {"checksum", used - 2, 0x80, "checksum"},
        {"after the end", used + 3, 0x01, "checksum"},
        {"80-bit origin", 0, 0, "80-bit view", true},
    };
    for (const auto& c : cases) {
        uint8_t block[DeepBlockSize];
        std::memcpy(block, good, sizeof block);
        block[c.At] ^= c.Xor;
        TViewRecord rec = doc->Rec;
        if (c.Origin) rec.OriginRe = std::nextafter(rec.OriginRe.Value(), 1.0L);
        std::optional<TDeepView> out;
        std::string what;
        EXPECT_EQ(DecodeDeepBlock(block, rec, out, what), TDeepBlockStatus::Damaged) << c.Name;
        EXPECT_NE(what.find(c.Says), std::string::npos) << c.Name << ": " << what;
        EXPECT_FALSE(out) << c.Name;
    }
}

TEST(DeepBlock, AxesThatHoldNoNumberAreRefusedEvenWhenTheRecordAgrees) {
    const struct {
        const char* Name;
        long double Value;
        bool Taken;
    } values[] = {{"nan", NAN, false},       {"inf", INFINITY, false},
                  {"-inf", -INFINITY, false}, {"largest", LDBL_MAX / 4, true},
                  {"smallest", LDBL_TRUE_MIN, true}};
    for (int axis = 0; axis < 4; ++axis) {
        for (const auto& v : values) {
            auto doc = DeepDoc(40, 30, "-0.75", "0.1", 1e-30L, 10, 500);
            TDeepView& view = *doc->Deep;
            long double* axes[4] = {&view.AxisURe, &view.AxisUIm, &view.AxisVRe, &view.AxisVIm};
            *axes[axis] = v.Value;
            // The record says the same: its axes, and its origin the nearest of the exact one.
            doc->Rec.AxisURe = view.AxisURe;
            doc->Rec.AxisUIm = view.AxisUIm;
            doc->Rec.AxisVRe = view.AxisVRe;
            doc->Rec.AxisVIm = view.AxisVIm;
            doc->Rec.OriginRe = DeepOriginRe(view).Nearest();
            doc->Rec.OriginIm = DeepOriginIm(view).Nearest();
            uint8_t block[DeepBlockSize];
            EncodeDeepBlock(view, block);
            std::optional<TDeepView> out;
            std::string what;
            const std::string name = std::to_string(axis) + " " + v.Name;
            if (v.Taken) {
                EXPECT_EQ(DecodeDeepBlock(block, doc->Rec, out, what), TDeepBlockStatus::Deep)
                    << name << ": " << what;
                continue;
            }
            EXPECT_EQ(DecodeDeepBlock(block, doc->Rec, out, what), TDeepBlockStatus::Damaged) << name;
            EXPECT_EQ(what, "has a deep view whose axes are not finite numbers") << name;
            EXPECT_FALSE(out) << name;
            // As an entry of a file it is refused too, whichever check sees it first.
            doc->Rec.WindowNumber = 2;
            TMemorySink file;
            ASSERT_TRUE(WriteDocEntry(*doc, true, TWindowPlace{}, file));
            TMemorySource source(file.Bytes.data(), file.Bytes.size());
            TDocument opened;
            EXPECT_EQ(ReadDocEntry(source, opened, what), TReadStatus::Damaged) << name;
            EXPECT_EQ(what.rfind("window #2 has ", 0), 0u) << name << ": " << what;
        }
    }
}

// ---- Generate, fitting and the document --------------------------------------------------

// An ordinary parent just above the threshold, its reticle a 4 x 3 pixel box.
std::unique_ptr<TDocument> ParentWithReticle() {
    constexpr int W = 48, H = 36;
    const long double step = std::ldexp(1.0L, -50);
    auto doc = MakeView(W, H, -0.1010963638456L - 24 * step, 0.9562865108091L - 18 * step,
                        step, 0, 0, step, 400, 1);
    doc->Rec.ReticleCenter = TPointI{20, 15};
    doc->Rec.ReticleOffset(9) = TPointX{Extended::From(-2.0L), Extended::From(-1.5L)};
    doc->Rec.ReticleOffset(8) = TPointX{Extended::From(2.0L), Extended::From(-1.5L)};
    doc->Rec.ReticleOffset(7) = TPointX{Extended::From(2.0L), Extended::From(1.5L)};
    doc->Rec.ReticleOn = 1;
    doc->PixelSize = step;
    return doc;
}

TEST(DeepGenerate, AChildPastTheThresholdGetsItsExactView) {
    auto parent = ParentWithReticle();
    TViewRecord tmpl;
    const TGenerateSize size = PrepareGenerate(*parent, 48, 36, 0, tmpl);
    std::optional<TDeepView> deep;
    std::string refusal;
    ASSERT_TRUE(PrepareGenerateDeep(*parent, tmpl, size.NewClientWidth, size.NewClientHeight,
                                    deep, refusal));
    ASSERT_TRUE(deep);
    // The reticle's centre, pixel (20, 15) of the parent, is the child's centre, exactly.
    TBigFloat want(deep->Precision);
    mpfr_set_ld(want.Get(), parent->Rec.OriginRe, MPFR_RNDN);
    TBigFloat t(200);
    mpfr_set_ld(t.Get(), parent->Rec.ColStepRe, MPFR_RNDN);
    mpfr_mul_ui(t.Get(), t.Get(), 20, MPFR_RNDN);
    mpfr_add(want.Get(), want.Get(), t.Get(), MPFR_RNDN);
    EXPECT_TRUE(mpfr_equal_p(want.Get(), deep->CentreRe.Get()));

    TDocument child;
    child.Rec = tmpl;
    child.Deep = deep;
    const long double ps = ComputeGeometry(child, size.NewClientWidth, size.NewClientHeight);
    ASSERT_TRUE(child.Deep);
    EXPECT_EQ(child.Deep->CentreRe, deep->CentreRe);   // the fit keeps the centre
    EXPECT_EQ(child.Rec.OriginRe.Value(), DeepOriginRe(*child.Deep).Nearest());
    EXPECT_EQ(ps, child.PixelSize);

    // Ten more zooms of 12 go deeper than any 80-bit view and keep exact centres.
    for (int i = 0; i < 10; ++i) {
        child.Rec.ReticleCenter = TPointI{20, 15};
        child.Rec.ReticleOffset(9) = TPointX{Extended::From(-2.0L), Extended::From(-1.5L)};
        child.Rec.ReticleOffset(8) = TPointX{Extended::From(2.0L), Extended::From(-1.5L)};
        child.Rec.ReticleOffset(7) = TPointX{Extended::From(2.0L), Extended::From(1.5L)};
        const TGenerateSize s = PrepareGenerate(child, 48, 36, 0, tmpl);
        ASSERT_TRUE(PrepareGenerateDeep(child, tmpl, s.NewClientWidth, s.NewClientHeight,
                                        deep, refusal));
        ASSERT_TRUE(deep);
        child.Rec = tmpl;
        child.Deep = deep;
        ComputeGeometry(child, s.NewClientWidth, s.NewClientHeight);
        ASSERT_TRUE(child.Deep);
    }
    EXPECT_LT(child.PixelSize, 1e-25L);
    EXPECT_GT(child.Deep->Precision, 80 + DeepGuardBits);
    EXPECT_EQ(ZoomTitle(12, 10.0L, child.PixelSize).substr(0, 6), "#12  @");
}

TEST(DeepGenerate, OrdinaryChildrenStayOrdinaryAndTooDeepIsRefused) {
    auto parent = MainSetView(48, 36);
    parent->Rec.ReticleCenter = TPointI{20, 15};
    parent->Rec.ReticleOffset(9) = TPointX{Extended::From(-2.0L), Extended::From(-1.5L)};
    parent->Rec.ReticleOffset(8) = TPointX{Extended::From(2.0L), Extended::From(-1.5L)};
    parent->Rec.ReticleOffset(7) = TPointX{Extended::From(2.0L), Extended::From(1.5L)};
    TViewRecord tmpl;
    const TGenerateSize size = PrepareGenerate(*parent, 48, 36, 0, tmpl);
    std::optional<TDeepView> deep;
    std::string refusal;
    EXPECT_TRUE(PrepareGenerateDeep(*parent, tmpl, size.NewClientWidth, size.NewClientHeight,
                                    deep, refusal));
    EXPECT_FALSE(deep);

    auto deepest = DeepDoc(48, 36, "-0.75", "0.1", DeepestPixelStep() * 2, 0, 100);
    deepest->Rec.ReticleCenter = TPointI{20, 15};
    deepest->Rec.ReticleOffset(9) = TPointX{Extended::From(-2.0L), Extended::From(-1.5L)};
    deepest->Rec.ReticleOffset(8) = TPointX{Extended::From(2.0L), Extended::From(-1.5L)};
    deepest->Rec.ReticleOffset(7) = TPointX{Extended::From(2.0L), Extended::From(1.5L)};
    const TGenerateSize s2 = PrepareGenerate(*deepest, 48, 36, 0, tmpl);
    EXPECT_FALSE(PrepareGenerateDeep(*deepest, tmpl, s2.NewClientWidth, s2.NewClientHeight, deep,
                                     refusal));
    EXPECT_NE(refusal.find("computes down to"), std::string::npos) << refusal;
}

TEST(DeepGenerate, AWindowWidenedPastTheThresholdBecomesOrdinary) {
    auto doc = DeepDoc(48, 36, "-0.75", "0.1", std::ldexp(1.0L, -53), 0, 100);
    doc->Rec.AxisURe = doc->Rec.AxisURe * 16;   // as a reticle larger than the window would
    doc->Rec.AxisVIm = doc->Rec.AxisVIm * 16;
    ComputeGeometry(*doc, 48, 36);
    EXPECT_FALSE(doc->Deep);
}

TEST(DeepDocument, ACondensedWindowOpenedAtItsSizeSavesTheSameBytes) {
    // Turned views of several sizes: fitting axes that already fit moves their last bits.
    int cases = 0;
    for (long double degrees : {0.0L, 17.0L, 33.3L, 90.0L, 141.0L, 200.5L, 311.0L})
        for (auto [w, h] : {std::pair{64, 48}, {97, 31}, {40, 300}, {1, 1}}) {
            auto doc = DeepDoc(w, h, "-0.10109636384562", "0.956286510809141234567890123", 3e-37L,
                               degrees, 800);
            doc->Rec.WindowNumber = 5;
            ComputeGeometry(*doc, w, h);
            ASSERT_TRUE(doc->Deep);
            TMemorySink saved;
            ASSERT_TRUE(WriteDocEntry(*doc, true, TWindowPlace{}, saved));

            TDocument opened;
            TMemorySource source(saved.Bytes.data(), saved.Bytes.size());
            std::string reason;
            ASSERT_EQ(ReadDocEntry(source, opened, reason), TReadStatus::Ok) << reason;
            ComputeOpenedGeometry(opened, w, h);   // as the window does when it opens the entry
            ASSERT_TRUE(opened.Deep);
            EXPECT_TRUE(*opened.Deep == *doc->Deep) << degrees << " " << w << "x" << h;
            EXPECT_EQ(opened.PixelSize, doc->PixelSize);
            // The times are those of the new computation.
            opened.Rec.StartTime = doc->Rec.StartTime;
            opened.Rec.EndTime = doc->Rec.EndTime;
            EndTimeRef(opened).store(doc->Rec.EndTime);
            TMemorySink resaved;
            ASSERT_TRUE(WriteDocEntry(opened, true, TWindowPlace{}, resaved));
            EXPECT_EQ(resaved.Bytes, saved.Bytes) << degrees << " " << w << "x" << h;
            ++cases;
        }
    EXPECT_EQ(cases, 28);

    // Opened at another size, the view is fitted to it: same centre, the new shape.
    auto doc = DeepDoc(64, 48, "-0.75", "0.1", 1e-30L, 20, 500);
    doc->Rec.WindowNumber = 5;
    ComputeGeometry(*doc, 64, 48);
    TMemorySink saved;
    ASSERT_TRUE(WriteDocEntry(*doc, true, TWindowPlace{}, saved));
    TDocument opened;
    TMemorySource source(saved.Bytes.data(), saved.Bytes.size());
    std::string reason;
    ASSERT_EQ(ReadDocEntry(source, opened, reason), TReadStatus::Ok) << reason;
    ComputeOpenedGeometry(opened, 96, 48);
    ASSERT_TRUE(opened.Deep);
    EXPECT_TRUE(opened.Deep->CentreRe == doc->Deep->CentreRe);
    EXPECT_NEAR(double(std::hypot(opened.Rec.AxisURe.Value(), opened.Rec.AxisUIm.Value()) /
                       std::hypot(doc->Rec.AxisURe.Value(), doc->Rec.AxisUIm.Value())),
                1.5, 1e-12);
}

TEST(DeepScale, DeepEntriesTakeScalesTo20AndOrdinaryOnesKeep1To6) {
    const auto reread = [](TDocument& doc, TDocument& out, std::string& reason) {
        TMemorySink file;
        EXPECT_TRUE(WriteDocEntry(doc, true, TWindowPlace{}, file));
        TMemorySource source(file.Bytes.data(), file.Bytes.size());
        return ReadDocEntry(source, out, reason);
    };
    const int32_t deepest = 1023 << 19;
    auto deep = DeepDoc(16, 12, "-0.75", "0.1", 1e-30L, 0, deepest);
    deep->Rec.WindowNumber = 2;
    deep->Rec.Scale = 20;
    TDocument back;
    std::string reason;
    ASSERT_EQ(reread(*deep, back, reason), TReadStatus::Ok) << reason;
    EXPECT_EQ(back.Rec.Scale, 20);
    EXPECT_EQ(back.Rec.Depth, deepest);
    // The values stay within the colour table: Depth 1023 x 2^19 is the last entry.
    const TRenderParams p = ReadRenderParams(back);
    EXPECT_EQ(p.Shift, 19);
    EXPECT_EQ(StoredValue(deepest, p), 1023);
    EXPECT_EQ(StoredValue(deepest - (1 << 19), p), 1022);
    EXPECT_EQ(StoredValue(1, p), 1);
    EXPECT_EQ(StoredValue(0, p), 0);

    const struct {
        bool Deep;
        int Scale;
        int32_t Depth;
        const char* Says;
    } refused[] = {
        {true, 21, 1023, "has the scale 21 (1 to 20)"},
        {true, 20, deepest + 1, "(1 to 536346624 at scale 20)"},
        {false, 7, 1023, "has the scale 7 (1 to 6)"},
    };
    for (const auto& c : refused) {
        auto doc = c.Deep ? DeepDoc(16, 12, "-0.75", "0.1", 1e-30L, 0, c.Depth) : MainSetView(16, 12);
        doc->Rec.WindowNumber = 2;
        doc->Rec.Scale = c.Scale;
        doc->Rec.Depth = c.Depth;
        TDocument out;
        EXPECT_EQ(reread(*doc, out, reason), TReadStatus::Damaged) << c.Says;
        EXPECT_NE(reason.find(c.Says), std::string::npos) << reason;
    }

    // Widened until it is ordinary, a window takes the ordinary Scales back.
    deep->Rec.AxisURe = deep->Rec.AxisURe * 1e20L;
    deep->Rec.AxisVIm = deep->Rec.AxisVIm * 1e20L;
    ComputeGeometry(*deep, 16, 12);
    ASSERT_FALSE(deep->Deep);
    EXPECT_EQ(deep->Rec.Scale, 6);
    EXPECT_EQ(deep->Rec.Depth, 1023 << 5);
}

class DeepDocument : public ::testing::TestWithParam<int> {};

TEST_P(DeepDocument, RendersOnEveryThreadCountSavesOpensAndExportsIdentically) {
    TNormalPriority normal;
    auto doc = DeepDoc(64, 48, "-0.10109636384562", "0.95628651080914123456789", 1e-40L, 20, 800);
    doc->Rec.WindowNumber = 3;
    ComputeGeometry(*doc, 64, 48);
    ASSERT_TRUE(doc->Deep);
    TSharedState one;
    one.RenderThreads = 1;
    TRecordingTarget t1;
    RenderAndWait(*doc, one, t1);
    const std::vector<uint16_t> words = ChainWords(doc->Chain);

    auto again = DeepDoc(64, 48, "-0.10109636384562", "0.95628651080914123456789", 1e-40L, 20, 800);
    again->Rec.WindowNumber = 3;
    ComputeGeometry(*again, 64, 48);
    TSharedState many;
    many.RenderThreads = GetParam();
    TRecordingTarget t2;
    RenderAndWait(*again, many, t2);
    EXPECT_EQ(ChainWords(again->Chain), words);

    TMemorySink file;
    ASSERT_TRUE(WriteDocEntry(*doc, false, TWindowPlace{}, file));
    TMemorySink condensed;
    ASSERT_TRUE(WriteDocEntry(*doc, true, TWindowPlace{}, condensed));
    EXPECT_EQ(std::memcmp(file.Bytes.data() + DeepBlockOffset, &DeepBlockMagic, 4), 0);

    TDocument opened;
    TMemorySource source(file.Bytes.data(), file.Bytes.size());
    std::string reason;
    ASSERT_EQ(ReadDocEntry(source, opened, reason), TReadStatus::Ok) << reason;
    ASSERT_TRUE(opened.Deep);
    EXPECT_TRUE(*opened.Deep == *doc->Deep);
    EXPECT_EQ(ChainWords(opened.Chain), words);
    TMemorySink resaved;
    ASSERT_TRUE(WriteDocEntry(opened, false, TWindowPlace{}, resaved));
    EXPECT_EQ(resaved.Bytes, file.Bytes);
    TMemorySink bmp1, bmp2;
    ASSERT_TRUE(ExportBitmap(*doc, false, bmp1));
    ASSERT_TRUE(ExportBitmap(opened, false, bmp2));
    EXPECT_EQ(bmp1.Bytes, bmp2.Bytes);

    // A damaged block refuses the entry and leaves the window as it was.
    std::vector<uint8_t> bad = file.Bytes;
    bad[DeepBlockOffset + 70] ^= 0x20;
    TDocument refused;
    TMemorySource badSource(bad.data(), bad.size());
    EXPECT_EQ(ReadDocEntry(badSource, refused, reason), TReadStatus::Damaged);
    EXPECT_EQ(reason, "window #3 has a damaged deep view (its checksum does not match)");
    EXPECT_FALSE(refused.Deep);
    EXPECT_EQ(refused.Rec.Magic, 0u);

    // A condensed entry is computed again on opening: the same image.
    TDocument recomputed;
    TMemorySource csource(condensed.Bytes.data(), condensed.Bytes.size());
    ASSERT_EQ(ReadDocEntry(csource, recomputed, reason), TReadStatus::Ok) << reason;
    ComputeGeometry(recomputed, 64, 48);
    ASSERT_TRUE(recomputed.Deep);
    TSharedState s3;
    TRecordingTarget t3;
    RenderAndWait(recomputed, s3, t3);
    EXPECT_EQ(ChainWords(recomputed.Chain), words);
}

INSTANTIATE_TEST_SUITE_P(Threads, DeepDocument, ::testing::Values(2, 4));

TEST(DeepTexts, PositionCarriesItsDigitsAndWidthIsScientific) {
    const TBigFloat x = Big("-0.7436438870371587047521915061147741234567", 200);
    const std::string text = DeepRealText(x, 200);
    EXPECT_EQ(text.substr(0, 20), "-0.74364388703715870");
    // (200 - 64) bits are 41 decimals, and 3 more for a thousandth of a pixel.
    TBigFloat third(200);
    mpfr_set_si(third.Get(), -1, MPFR_RNDN);
    mpfr_div_ui(third.Get(), third.Get(), 3, MPFR_RNDN);
    EXPECT_EQ(DeepRealText(third, 200), "-0." + std::string(44, '3'));
    EXPECT_EQ(DeepRealText(Big("0.5", 100), 100), "0.5");
    EXPECT_EQ(DeepWidthText(3e-30L, 4e-30L), "5.000000000000000000e-30");
}

}  // namespace
