#pragma once
// Deep places with long orbits for the deep engine's tests and benchmark: the nucleus of the
// lowest-period minibrot near a point, found in arbitrary precision, and its size.
#include "core/model/DeepView.h"

#include <cmath>
#include <complex>
#include <string>

// z := z^2 + c in MPFR, with t and u for the products.
inline void MpfrSquareAdd(TBigFloat& zr, TBigFloat& zi, const TBigFloat& cRe, const TBigFloat& cIm,
                          TBigFloat& t, TBigFloat& u) {
    mpfr_mul(t.Get(), zr.Get(), zi.Get(), MPFR_RNDN);
    mpfr_mul_2ui(t.Get(), t.Get(), 1, MPFR_RNDN);
    mpfr_sqr(u.Get(), zr.Get(), MPFR_RNDN);
    mpfr_sqr(zr.Get(), zi.Get(), MPFR_RNDN);
    mpfr_sub(zr.Get(), u.Get(), zr.Get(), MPFR_RNDN);
    mpfr_add(zr.Get(), zr.Get(), cRe.Get(), MPFR_RNDN);
    mpfr_add(zi.Get(), t.Get(), cIm.Get(), MPFR_RNDN);
}

struct TMinibrot {
    int Period = 0;
    TBigFloat Re, Im;
    long double Size = 0;   // about the radius of its cardioid
};

// The lowest period p <= most at which a disc of `radius` around c surrounds 0 (|z_p| below
// radius |dz_p/dc|), then Newton's method on z_p(c) = 0 from c. Period 0 when none.
inline TMinibrot FindMinibrot(const TBigFloat& cRe, const TBigFloat& cIm, long double radius,
                              int most) {
    const long prec = cRe.Precision();
    TMinibrot out;
    {
        TBigFloat zr(prec), zi(prec), t(prec), u(prec);
        std::complex<long double> dz = 0;
        for (int n = 1; n <= most; ++n) {
            const std::complex<long double> z(mpfr_get_ld(zr.Get(), MPFR_RNDN),
                                              mpfr_get_ld(zi.Get(), MPFR_RNDN));
            dz = 2.0L * z * dz + 1.0L;
            MpfrSquareAdd(zr, zi, cRe, cIm, t, u);
            const std::complex<long double> zn(mpfr_get_ld(zr.Get(), MPFR_RNDN),
                                               mpfr_get_ld(zi.Get(), MPFR_RNDN));
            if (std::abs(zn) > 2) return out;
            if (std::abs(zn) < radius * std::abs(dz)) {
                out.Period = n;
                break;
            }
        }
    }
    if (out.Period == 0) return out;
    const int p = out.Period;
    out.Re = cRe;
    out.Im = cIm;
    TBigFloat zr(prec), zi(prec), dr(prec), di(prec), t(prec), u(prec), v(prec);
    for (int step = 0; step < 64; ++step) {
        mpfr_set_zero(zr.Get(), 1);
        mpfr_set_zero(zi.Get(), 1);
        mpfr_set_zero(dr.Get(), 1);
        mpfr_set_zero(di.Get(), 1);
        for (int n = 0; n < p; ++n) {
            // dz := 2 z dz + 1
            mpfr_mul(t.Get(), zr.Get(), dr.Get(), MPFR_RNDN);
            mpfr_mul(u.Get(), zi.Get(), di.Get(), MPFR_RNDN);
            mpfr_sub(t.Get(), t.Get(), u.Get(), MPFR_RNDN);
            mpfr_mul(u.Get(), zr.Get(), di.Get(), MPFR_RNDN);
            mpfr_mul(v.Get(), zi.Get(), dr.Get(), MPFR_RNDN);
            mpfr_add(u.Get(), u.Get(), v.Get(), MPFR_RNDN);
            mpfr_mul_2ui(dr.Get(), t.Get(), 1, MPFR_RNDN);
            mpfr_add_ui(dr.Get(), dr.Get(), 1, MPFR_RNDN);
            mpfr_mul_2ui(di.Get(), u.Get(), 1, MPFR_RNDN);
            MpfrSquareAdd(zr, zi, out.Re, out.Im, t, u);
        }
        // c := c - z / dz
        mpfr_sqr(t.Get(), dr.Get(), MPFR_RNDN);
        mpfr_sqr(u.Get(), di.Get(), MPFR_RNDN);
        mpfr_add(t.Get(), t.Get(), u.Get(), MPFR_RNDN);   // |dz|^2
        mpfr_mul(u.Get(), zr.Get(), dr.Get(), MPFR_RNDN);
        mpfr_mul(v.Get(), zi.Get(), di.Get(), MPFR_RNDN);
        mpfr_add(u.Get(), u.Get(), v.Get(), MPFR_RNDN);
        mpfr_div(u.Get(), u.Get(), t.Get(), MPFR_RNDN);   // re(z / dz)
        mpfr_mul(v.Get(), zi.Get(), dr.Get(), MPFR_RNDN);
        mpfr_mul(zr.Get(), zr.Get(), di.Get(), MPFR_RNDN);
        mpfr_sub(v.Get(), v.Get(), zr.Get(), MPFR_RNDN);
        mpfr_div(v.Get(), v.Get(), t.Get(), MPFR_RNDN);   // im(z / dz)
        mpfr_sub(out.Re.Get(), out.Re.Get(), u.Get(), MPFR_RNDN);
        mpfr_sub(out.Im.Get(), out.Im.Get(), v.Get(), MPFR_RNDN);
        const long double moved = std::hypot(mpfr_get_ld(u.Get(), MPFR_RNDN),
                                             mpfr_get_ld(v.Get(), MPFR_RNDN));
        if (moved == 0 || moved < std::ldexp(radius, -static_cast<int>(prec) / 2)) break;
    }
    // Size: 1 / |b l^2|, l the product of 2 z_j and b the sum of 1 / (the products so far).
    {
        TBigFloat zr2(prec), zi2(prec), t2(prec), u2(prec);
        std::complex<long double> l = 1, b = 1;
        for (int n = 1; n < p; ++n) {
            mpfr_mul(t2.Get(), zr2.Get(), zi2.Get(), MPFR_RNDN);
            mpfr_mul_2ui(t2.Get(), t2.Get(), 1, MPFR_RNDN);
            mpfr_sqr(u2.Get(), zr2.Get(), MPFR_RNDN);
            mpfr_sqr(zr2.Get(), zi2.Get(), MPFR_RNDN);
            mpfr_sub(zr2.Get(), u2.Get(), zr2.Get(), MPFR_RNDN);
            mpfr_add(zr2.Get(), zr2.Get(), out.Re.Get(), MPFR_RNDN);
            mpfr_add(zi2.Get(), t2.Get(), out.Im.Get(), MPFR_RNDN);
            const std::complex<long double> z(mpfr_get_ld(zr2.Get(), MPFR_RNDN),
                                              mpfr_get_ld(zi2.Get(), MPFR_RNDN));
            l *= 2.0L * z;
            b += 1.0L / l;
        }
        out.Size = 1.0L / std::abs(b * l * l);
    }
    return out;
}

inline std::string DecimalText(const TBigFloat& x) {
    char* s = nullptr;
    mpfr_asprintf(&s, "%.*Re", static_cast<int>(x.Precision() * 0.30103) + 2, x.Get());
    std::string out(s);
    mpfr_free_str(s);
    return out;
}
