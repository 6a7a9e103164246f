#pragma once
// The exact loop the deep engine is measured against: every step in MPFR, 64 bits beyond
// the view's precision, at every pixel's exact point; and how the two sets of counts differ.
#include "core/model/DeepView.h"
#include "core/model/Document.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

// The plain loop in arbitrary precision, counted as Iterate counts.
inline int IterateMpfr(mpfr_srcptr cRe, mpfr_srcptr cIm, int limit, int precision) {
    TBigFloat re(precision), im(precision), re2(precision), im2(precision), t(precision);
    for (int k = 0; k < limit; ++k) {
        mpfr_add(t.Get(), re2.Get(), im2.Get(), MPFR_RNDN);
        if (mpfr_cmp_ui(t.Get(), 4) >= 0) return k;
        mpfr_mul(t.Get(), re.Get(), im.Get(), MPFR_RNDN);
        mpfr_mul_2ui(t.Get(), t.Get(), 1, MPFR_RNDN);
        mpfr_add(im.Get(), t.Get(), cIm, MPFR_RNDN);
        mpfr_sub(t.Get(), re2.Get(), im2.Get(), MPFR_RNDN);
        mpfr_add(re.Get(), t.Get(), cRe, MPFR_RNDN);
        mpfr_sqr(re2.Get(), re.Get(), MPFR_RNDN);
        mpfr_sqr(im2.Get(), im.Get(), MPFR_RNDN);
    }
    return 0;
}

// Pixel (col, row) exactly: centre + (col - W/2) C + (row - H/2) R.
inline void ExactPixel(const TDocument& doc, int col, int row, TBigFloat& re, TBigFloat& im) {
    const int precision = doc.Deep->Precision + 64;
    const long double x = col - doc.Rec.ImageWidth * 0.5L, y = row - doc.Rec.ImageHeight * 0.5L;
    const auto term = [&](TBigFloat& out, const TBigFloat& c, long double cs, long double rs) {
        TBigFloat a(precision), b(precision);
        out = TBigFloat(precision);
        mpfr_set(out.Get(), c.Get(), MPFR_RNDN);
        mpfr_set_ld(a.Get(), x, MPFR_RNDN);
        mpfr_set_ld(b.Get(), cs, MPFR_RNDN);
        mpfr_mul(a.Get(), a.Get(), b.Get(), MPFR_RNDN);
        mpfr_add(out.Get(), out.Get(), a.Get(), MPFR_RNDN);
        mpfr_set_ld(a.Get(), y, MPFR_RNDN);
        mpfr_set_ld(b.Get(), rs, MPFR_RNDN);
        mpfr_mul(a.Get(), a.Get(), b.Get(), MPFR_RNDN);
        mpfr_add(out.Get(), out.Get(), a.Get(), MPFR_RNDN);
    };
    term(re, doc.Deep->CentreRe, doc.Rec.ColStepRe, doc.Rec.RowStepRe);
    term(im, doc.Deep->CentreIm, doc.Rec.ColStepIm, doc.Rec.RowStepIm);
}

// The exact loop's counts of every pixel, on a few threads (it is slow).
inline std::vector<int> ExactCounts(const TDocument& doc, int limit, int threadCount = 6) {
    const int w = doc.Rec.ImageWidth, h = doc.Rec.ImageHeight;
    std::vector<int> counts(size_t(w) * h);
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < w * h;) {
            TBigFloat re, im;
            ExactPixel(doc, i % w, i / w, re, im);
            counts[size_t(i)] = IterateMpfr(re.Get(), im.Get(), limit, doc.Deep->Precision + 64);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    return counts;
}

// The largest 8-connected region of pixels where the two differ.
inline int LargestDifferingRegion(const std::vector<int>& a, const std::vector<int>& b, int w, int h) {
    std::vector<char> seen(a.size(), 0);
    int largest = 0;
    for (size_t start = 0; start < a.size(); ++start) {
        if (seen[start] || a[start] == b[start]) continue;
        std::vector<size_t> todo{start};
        seen[start] = 1;
        int size = 0;
        while (!todo.empty()) {
            const size_t i = todo.back();
            todo.pop_back();
            ++size;
            const int x = int(i % w), y = int(i / w);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t j = size_t(ny) * w + nx;
                    if (!seen[j] && a[j] != b[j]) {
                        seen[j] = 1;
                        todo.push_back(j);
                    }
                }
        }
        largest = std::max(largest, size);
    }
    return largest;
}
