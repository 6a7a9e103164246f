#include "core/DeepEngine.h"

#include "core/Document.h"

#include <algorithm>
#include <chrono>

std::unique_ptr<TDeepReference> MakeDeepReference(const TDeepView& view, int limit) {
    const auto start = std::chrono::steady_clock::now();
    limit = std::max(limit, 1);
    auto ref = std::make_unique<TDeepReference>();
    ref->Re.reserve(static_cast<size_t>(limit));
    ref->Im.reserve(static_cast<size_t>(limit));
    const long precision = std::max(view.Precision, DeepGuardBits + 1);
    TBigFloat re(precision), im(precision), re2(precision), im2(precision), t(precision);
    ref->Re.push_back(0.0L);
    ref->Im.push_back(0.0L);
    int k = 0;
    while (k < limit - 1) {
        // z := z^2 + c, with re^2 and im^2 kept for the escape test.
        mpfr_mul(t.Get(), re.Get(), im.Get(), MPFR_RNDN);
        mpfr_mul_2ui(t.Get(), t.Get(), 1, MPFR_RNDN);
        mpfr_add(im.Get(), t.Get(), view.CentreIm.Get(), MPFR_RNDN);
        mpfr_sub(t.Get(), re2.Get(), im2.Get(), MPFR_RNDN);
        mpfr_add(re.Get(), t.Get(), view.CentreRe.Get(), MPFR_RNDN);
        mpfr_sqr(re2.Get(), re.Get(), MPFR_RNDN);
        mpfr_sqr(im2.Get(), im.Get(), MPFR_RNDN);
        ++k;
        ref->Re.push_back(mpfr_get_ld(re.Get(), MPFR_RNDN));
        ref->Im.push_back(mpfr_get_ld(im.Get(), MPFR_RNDN));
        mpfr_add(t.Get(), re2.Get(), im2.Get(), MPFR_RNDN);
        if (mpfr_cmp_ui(t.Get(), 4) >= 0) break;
    }
    ref->Last = k;
    ref->Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ref;
}

int IterateDeep(const TDeepReference& ref, long double dcRe, long double dcIm, int limit) {
    if (limit < 1) limit = 1;
    const long double* zr = ref.Re.data();
    const long double* zi = ref.Im.data();
    const int last = ref.Last;
    long double dr = 0.0L, di = 0.0L;
    int m = 0;
    for (int k = 0; k < limit; ++k) {
        // The pixel's z_k = Z_m + d.
        const long double xr = zr[m] + dr, xi = zi[m] + di;
        const long double mag = xr * xr + xi * xi;
        if (mag >= 4.0L) return k;
        if (mag < dr * dr + di * di || m == last) {
            // Closer to zero than to the reference (or the reference ends): restart it.
            dr = xr;
            di = xi;
            m = 0;
        }
        // d := 2 Z d + d^2 + dc = d (2 Z + d) + dc, and 2 Z + d = Z + z.
        const long double wr = zr[m] + (zr[m] + dr), wi = zi[m] + (zi[m] + di);
        const long double nr = (dr * wr - di * wi) + dcRe;
        di = (dr * wi + di * wr) + dcIm;
        dr = nr;
        ++m;
    }
    return 0;
}

bool ComputeRowDeep(const TRenderParams& p, int row, uint16_t* values,
                    const std::atomic<bool>* stop) {
    const TDeepReference& ref = *p.Deep;
    for (int col = 0; col < p.Width; ++col) {
        if (stop && (col & 63) == 0 && stop->load(std::memory_order_relaxed)) return false;
        long double re, im;
        DeepPixelOffset(p, col, row, re, im);
        values[col] = static_cast<uint16_t>(StoredValue(IterateDeep(ref, re, im, p.Limit), p));
    }
    return true;
}

std::unique_ptr<TDeepReference> DeepReferenceFor(const TDocument& doc, const TRenderParams& p) {
    if (!doc.Deep) return nullptr;
    return MakeDeepReference(*doc.Deep, p.Limit);
}
