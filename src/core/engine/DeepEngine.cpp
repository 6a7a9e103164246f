#include "core/engine/DeepEngine.h"

#include "core/base/Extended.h"
#include "core/model/Document.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <gmp.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// A real in fixed point, sign and magnitude: the magnitude's limbs over 2^(64 n - 8), so
// values below 256 fit (a step's squares reach 36). The orbit's sums need no exponents:
// in fixed point one step costs a few limb products, where arbitrary floats cost several
// times more in their bookkeeping.
class TFixedOrbit {
public:
    // Fraction bits for `precision` significant bits of values about 1, with a guard.
    explicit TFixedOrbit(long precision)
        : N(static_cast<size_t>((precision + 8 + 32 + 63) / 64)), Fraction(64 * long(N) - 8),
          Re(N), Im(N), Re2(N), Im2(N), CRe(N), CIm(N), Wide(2 * N), T(N) {}

    // False when c does not fit (256 or more).
    bool SetC(const TBigFloat& re, const TBigFloat& im) { return Load(re, CRe) && Load(im, CIm); }

    // z := z^2 + c, then the squares; true while |z|^2 < 4.
    bool Step() {
        // im = 2 re im + c im, re = re^2 - im^2 + c re (the squares of the last step).
        Product(Re, Im, T);
        // Doubles re im by a one-bit shift. The carry out of the top limb is dropped, which costs
        // nothing while |z|^2 is below 256, since 2 |re im| is at most |z|^2.
        mpn_lshift(T.Limbs.data(), T.Limbs.data(), static_cast<mp_size_t>(N), 1);
        // Im may be overwritten before the new Re is made, because the real part is built from Re2
        // and Im2, kept from the step before, and not from Im itself. On the first step these
        // squares are zero, so z becomes c.
        Add(T, CIm, Im);
        // T is free again here: the doubled product has gone into Im, so the same scratch can hold
        // re^2 - im^2.
        Add(Re2, Im2, T, true);
        Add(T, CRe, Re);
        // These squares serve twice: their sum is tested for escape just below, and their
        // difference starts the next Step. That leaves three wide multiplications a step, two of
        // them squarings.
        Product(Re, Re, Re2);
        Product(Im, Im, Im2);
        // Both squares have Neg = false, as the product of a number with itself does, so this is a
        // plain sum of magnitudes and the top limb of T can be compared without looking at a sign.
        Add(Re2, Im2, T);
        // Below 4: the integer part, the top byte of the top limb, is below 4.
        return (T.Limbs[N - 1] >> 56) < 4;
    }

    // A rounded reading of the state after the latest Step, zero before the first one. The limbs
    // keep the full precision, so reading them feeds no rounding back into the orbit.
    long double ZRe() const { return Value(Re); }
    long double ZIm() const { return Value(Im); }

private:
    // Limbs run from the least significant up, as GMP's mpn functions expect, and their number is
    // fixed at construction. Zero may carry Neg = true, for instance after subtracting -3 from -3;
    // Value returns plain 0 for it.
    struct TFixed {
        explicit TFixed(size_t n) : Limbs(n, 0) {}
        bool Neg = false;
        std::vector<mp_limb_t> Limbs;
    };

    // Multiplies x by 2^Fraction and rounds to a whole number, whose limbs are then the
    // fixed-point magnitude. With N = 2 the fraction has 120 bits, so 1.0 becomes 2^120, which is
    // bit 56 of limb 1. When the number needs more than N limbs the result is false and `to` is
    // left as it was.
    bool Load(const TBigFloat& x, TFixed& to) const {
        mpz_t z;
        mpz_init(z);
        // Eight bits more than x has, so that scaling by a power of two is exact and rounding
        // happens once, in mpfr_get_z.
        TBigFloat scaled(mpfr_get_prec(x.Get()) + 8);
        mpfr_mul_2si(scaled.Get(), x.Get(), Fraction, MPFR_RNDN);
        mpfr_get_z(z, scaled.Get(), MPFR_RNDN);
        // The size is checked after rounding, so a value just below 256 that rounds up to 2^(64 N)
        // is refused too instead of losing its top bit.
        const bool fits = mpz_size(z) <= N;
        if (fits) {
            to.Neg = mpz_sgn(z) < 0;
            // mpz_getlimbn gives 0 past the number's own size, so the upper limbs of a small value
            // are cleared and nothing from an earlier value stays in them.
            for (size_t i = 0; i < N; ++i) to.Limbs[i] = mpz_getlimbn(z, static_cast<mp_size_t>(i));
        }
        // Reached on both outcomes, as mpz_t has no destructor that would free it.
        mpz_clear(z);
        return fits;
    }

    // to = a b, truncated to the fraction bits (a and b may be to).
    void Product(const TFixed& a, const TFixed& b, TFixed& to) {
        // The full product of 2N limbs goes to Wide first. That is what lets `to` be one of the
        // factors: GMP's multiplication must not write over its operands.
        const auto n = static_cast<mp_size_t>(N);
        // Comparing addresses, not values, is enough to find the squares Step asks for, and
        // mpn_sqr is cheaper than a general product.
        if (&a == &b)
            mpn_sqr(Wide.data(), a.Limbs.data(), n);
        else
            mpn_mul_n(Wide.data(), a.Limbs.data(), b.Limbs.data(), n);
        // Wide over 2^(2 Fraction): shift right by Fraction = 64 (n - 1) + 56 bits.
        mpn_rshift(to.Limbs.data(), Wide.data() + N - 1, n, 56);
        // The shift covered limbs N - 1 to 2N - 2 and left the result's top limb with just 8 bits,
        // taken from the top of limb 2N - 2. The last wide limb supplies the other 56; its own top
        // byte, which stands for multiples of 256, is shifted out.
        to.Limbs[N - 1] |= Wide[2 * N - 1] << 8;
        to.Neg = a.Neg != b.Neg;
    }

    // to = a + b (or a - b); to may be neither a nor b.
    void Add(const TFixed& a, const TFixed& b, TFixed& to, bool subtract = false) {
        const auto n = static_cast<mp_size_t>(N);
        // The sign b counts with: subtracting flips it, so the rest handles a sum of signed
        // magnitudes. For 3 - 5, a is positive and b counts as negative; 5 is the larger
        // magnitude, so the result is 5 - 3 with b's counted sign, -2.
        const bool bNeg = b.Neg != subtract;
        if (a.Neg == bNeg) {
            mpn_add_n(to.Limbs.data(), a.Limbs.data(), b.Limbs.data(), n);
            to.Neg = a.Neg;
        } else if (mpn_cmp(a.Limbs.data(), b.Limbs.data(), n) >= 0) {
            // mpn_sub_n needs the larger magnitude first, or it would borrow out of the top limb
            // and leave a wrapped number; hence the comparison before it.
            mpn_sub_n(to.Limbs.data(), a.Limbs.data(), b.Limbs.data(), n);
            to.Neg = a.Neg;
        } else {
            mpn_sub_n(to.Limbs.data(), b.Limbs.data(), a.Limbs.data(), n);
            to.Neg = bNeg;
        }
    }

    // The nearest extended real (ties away from zero), made from its bits: faster than
    // scaling by powers of two, which is most of a step otherwise.
    long double Value(const TFixed& x) const {
        // Finds the highest nonzero limb. A small value leaves the upper limbs empty, and the
        // mantissa has to start at the first set bit.
        size_t top = N;
        while (top > 0 && x.Limbs[top - 1] == 0) --top;
        // Zero has to leave here: __builtin_clzll is undefined for 0, and zero has no leading bit
        // to normalise.
        if (top == 0) return 0.0L;
        const uint64_t hi = x.Limbs[top - 1], lo = top >= 2 ? x.Limbs[top - 2] : 0;
        const int lead = __builtin_clzll(hi);
        // Joins 64 significant bits from two limbs. With lead = 0 the right shift would be by 64,
        // which C++ leaves undefined, so hi is then taken as it is.
        uint64_t mantissa = lead == 0 ? hi : (hi << lead) | (lo >> (64 - lead));
        const uint64_t rest = lo << lead;   // the bits below the mantissa, from the next limb
        // The value is mantissa 2^(64 (top - 1) - Fraction - lead); as x87 bits, 2^(e - 63).
        long exponent = 64 * long(top - 1) - Fraction - lead + 63;
        // As ties go away from zero, the first dropped bit alone decides the rounding, and the
        // limbs further down need not be read.
        if (rest >> 63) {
            // A mantissa of all ones wraps to 0 when rounded up. The value is then the next power
            // of two: the top bit alone, with the exponent one higher. The x87 format stores that
            // leading bit explicitly, so it has to be set.
            if (++mantissa == 0) {
                mantissa = uint64_t(1) << 63;
                ++exponent;
            }
        }
        // The sign is bit 15 and the exponent is biased by 16383. For 1.0 with N = 2, limb 1 is
        // 2^56, so lead is 7, the mantissa is 2^63 and the exponent is 64 - 120 - 7 + 63 = 0,
        // which gives a head of 16383.
        const uint16_t head = static_cast<uint16_t>((x.Neg ? 0x8000 : 0) | (exponent + 16383));
        Extended e;
        // The x87 memory order: eight bytes of mantissa, then two of exponent and sign, the lowest
        // byte first as on x86.
        std::memcpy(e.Bytes, &mantissa, 8);
        std::memcpy(e.Bytes + 8, &head, 2);
        return e.Value();
    }

    // N and Fraction must stay declared ahead of the numbers: members are initialised in
    // declaration order, and the others take their sizes from N.
    const size_t N;
    const long Fraction;
    TFixed Re, Im, Re2, Im2, CRe, CIm;
    // Scratch of 2N limbs for Product. Reusing it keeps Step free of allocations.
    std::vector<mp_limb_t> Wide;
    // Scratch for Step, which uses it in turn for the cross product, the difference of the squares
    // and, at the end, |z|^2.
    TFixed T;
};

// 2 Z_m as the orbit makes them: split into two doubles a coordinate while every value fits
// them (an 8-byte load and an add cost less than one 10-byte load in the rows), else every
// Z_m itself as extended reals from the first that does not. The last value need not fit:
// it is kept whole in End (a nucleus's return to zero, below the doubles at a deep view,
// would else take the whole orbit out of them), its pair holding its high doubles only.
class TOrbitStore {
public:
    TOrbitStore(TDeepReference& ref, int limit) : Ref(ref), Limit(static_cast<size_t>(limit)) {
        Ref.Split.reserve(4 * Limit);
    }
    void Add(long double re, long double im) {
        if (Split && Pending) ToExtended();   // it was not the last
        Ref.End[0] = re;
        Ref.End[1] = im;
        if (Split) {
            TDoublePair r, i;
            if (TDoublePair::Make(re + re, r) && TDoublePair::Make(im + im, i)) {
                Ref.Split.insert(Ref.Split.end(), {r.Hi, r.Lo, i.Hi, i.Lo});
                return;
            }
            Pending = true;
            Ref.Split.insert(Ref.Split.end(), {static_cast<double>(re + re), 0.0,
                                               static_cast<double>(im + im), 0.0});
            return;
        }
        Ref.Re.push_back(re);
        Ref.Im.push_back(im);
    }

private:
    void ToExtended() {
        Ref.Re.reserve(Limit);
        Ref.Im.reserve(Limit);
        for (size_t i = 0; i + 3 < Ref.Split.size(); i += 4) {
            Ref.Re.push_back((static_cast<long double>(Ref.Split[i]) + Ref.Split[i + 1]) * 0.5L);
            Ref.Im.push_back((static_cast<long double>(Ref.Split[i + 2]) + Ref.Split[i + 3]) * 0.5L);
        }
        if (Pending) {
            Ref.Re.back() = Ref.End[0];
            Ref.Im.back() = Ref.End[1];
        }
        std::vector<double>().swap(Ref.Split);   // `= {}` or clear() would keep the capacity
        Split = false;
    }

    TDeepReference& Ref;
    const size_t Limit;
    bool Split = true;
    bool Pending = false;   // the last value added has no pair
};

}  // namespace

namespace {

// Z_0 = 0 .. Z_{limit-1} of c (fewer when it escapes). `progress` counts steps of `total`.
std::unique_ptr<TDeepReference> OrbitOf(const TBigFloat& cRe, const TBigFloat& cIm, long precision,
                                        int limit, int total, const std::function<bool()>& stopped,
                                        const TDeepProgress& progress) {
    const auto start = std::chrono::steady_clock::now();
    // Z_0 is stored whatever the limit, so a reference has at least one point and Last is a valid
    // index even for a limit of 0 or less.
    limit = std::max(limit, 1);
    auto ref = std::make_unique<TDeepReference>();
    TOrbitStore orbit(*ref, limit);
    TFixedOrbit z(precision);
    orbit.Add(0.0L, 0.0L);
    // k is the index of the last point stored, not the number of points. With limit = 100 and no
    // escape the loop ends at k = 99, after Z_0 to Z_99.
    int k = 0;
    bool inside = z.SetC(cRe, cIm);
    if (!inside && limit > 1) {
        // Too far out for the fixed point: z_1 = c escapes at once.
        orbit.Add(mpfr_get_ld(cRe.Get(), MPFR_RNDN), mpfr_get_ld(cIm.Get(), MPFR_RNDN));
        k = 1;
    }
    while (inside && k < limit - 1) {
        // Progress and a stop request are looked at when k is a multiple of 4096, k = 0 included,
        // because a callback on each step would weigh on steps of a few limb products. A stop
        // throws the partial orbit away.
        if ((k & 4095) == 0) {
            if (progress) progress(TDeepStage::Reference, k, total);
            if (stopped && stopped()) return nullptr;
        }
        // The point that escapes is still stored and becomes the last one: the loop sees `inside`
        // turn false after k and the store have caught up with it.
        inside = z.Step();
        ++k;
        orbit.Add(z.ZRe(), z.ZIm());
    }
    // Walk goes back to Z_0 when it reaches this index, as no point follows it.
    ref->Last = k;
    // Reports completion even when the orbit ended early, by an escape or after one period, since
    // `total` may be far above the number of steps made.
    if (progress) progress(TDeepStage::Reference, total, total);
    ref->Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ref;
}

// One precision for the period search, Newton's rounds and the final orbit, so that all three work
// with the same number of bits. The maximum sets a floor for views whose own Precision is small.
long OrbitPrecision(const TDeepView& view) { return std::max(view.Precision, DeepGuardBits + 1); }

// dZ/dc, as the orbit goes: D_{n+1} = 2 Z_n D_n + 1. Extended reals suffice, it only
// decides (the period) and corrects (Newton's step); false once it grows past their range.
struct TDerivative {
    // D_0 = 0, because Z_0 = 0 does not depend on c. The first Step gives D_1 = 1 and the second
    // D_2 = 2 c + 1, the derivatives of Z_1 = c and Z_2 = c^2 + c.
    long double Re = 0, Im = 0;
    // Takes Z_n, the value before the orbit's own step. Callers therefore run d.Step first and
    // z.Step after it; swapping the two would combine D_n with Z_{n+1}.
    bool Step(long double zr, long double zi) {
        // Kept aside because the line for Im still needs the old Re.
        const long double re = 2 * (zr * Re - zi * Im) + 1;
        Im = 2 * (zr * Im + zi * Re);
        Re = re;
        // The bound leaves room for squaring: 1e2400 squared is 1e4800, below the end of the
        // extended range near 1e4932, so |D|^2 in Nucleus stays finite. A NaN fails the comparison
        // too and gives false.
        return std::fabs(Re) < 1e2400L && std::fabs(Im) < 1e2400L;
    }
};

// The first n <= most at which the disc of `radius` around c holds a root of Z_n, as far as
// the derivative tells (|Z_n| < radius |dZ_n/dc|): the period of the lowest-period minibrot
// near c. 0 when none, when the orbit escapes first, or when stopped.
int ReturnPeriod(const TDeepView& view, long double radius, int most,
                 const std::function<bool()>& stopped) {
    TFixedOrbit z(OrbitPrecision(view));
    if (!z.SetC(view.CentreRe, view.CentreIm)) return 0;
    long double zr = 0, zi = 0;
    TDerivative d;
    // With `most` at 0, as from a depth under 16, the loop does not run and the result is 0. At n
    // = 1, Z is c and D is 1, so a view whose centre lies closer to 0 than its radius has period
    // 1.
    for (int n = 1; n <= most; ++n) {
        if ((n & 4095) == 0 && stopped && stopped()) return 0;
        // A derivative out of range or an escape ends the search. The derivative goes first
        // because it needs the Z from before this step.
        if (!d.Step(zr, zi) || !z.Step()) return 0;
        zr = z.ZRe();
        // The cheap test that follows cannot miss a return. The sum of Z's magnitudes is at most
        // sqrt(2) |Z|, and |D| is at most the sum of its own, so |Z| < radius |D| implies the sum
        // test with its factor 2. The test with hypot then decides.
        zi = z.ZIm();
        // The sums of magnitudes first: hypot is dear, and near only at a return.
        if (std::fabs(zr) + std::fabs(zi) < 2 * radius * (std::fabs(d.Re) + std::fabs(d.Im)) &&
            std::hypot(zr, zi) < radius * std::hypot(d.Re, d.Im))
            return n;
    }
    return 0;
}

// a - b, rounded to an extended real (t for the difference).
long double Difference(const TBigFloat& a, const TBigFloat& b, TBigFloat& t) {
    // Two nearby points agree in many leading bits, so the subtraction is made at t's precision
    // and just the small result is rounded. Rounding a and b first would leave zero or noise.
    mpfr_sub(t.Get(), a.Get(), b.Get(), MPFR_RNDN);
    return mpfr_get_ld(t.Get(), MPFR_RNDN);
}

// A root of Z_p within `radius` of the centre by Newton's method from it, into re, im: a
// nucleus of period p (or one dividing it). False when the steps leave the disc, the orbit
// escapes, or they do not settle.
bool Nucleus(const TDeepView& view, int p, long double radius, TBigFloat& re, TBigFloat& im,
             const std::function<bool()>& stopped) {
    const long precision = OrbitPrecision(view);
    // The outputs are replaced by numbers of the orbit's precision, so the caller may pass
    // default-built ones. After a false result they hold some intermediate guess and are not to be
    // used.
    re = TBigFloat(precision);
    im = TBigFloat(precision);
    mpfr_set(re.Get(), view.CentreRe.Get(), MPFR_RNDN);
    mpfr_set(im.Get(), view.CentreIm.Get(), MPFR_RNDN);
    TBigFloat t(precision);
    // Near a simple root Newton's method about doubles the correct digits in a round, so a start
    // that is still moving after 40 rounds is given up as not converging.
    for (int round = 0; round < 40; ++round) {
        if (stopped && stopped()) return false;
        // A new c changes every point after Z_0, so a round runs the orbit and its derivative
        // afresh from zero.
        TFixedOrbit z(precision);
        if (!z.SetC(re, im)) return false;
        long double zr = 0, zi = 0;
        TDerivative d;
        for (int n = 0; n < p; ++n) {
            // The last step may leave the escape disc: Z_p is then the value to be corrected, and
            // a guess still off the root can have it large. An earlier escape ends the attempt.
            // z.Step stands before the test of n so that the last step is made as well.
            if (!d.Step(zr, zi) || (!z.Step() && n + 1 < p)) return false;
            zr = z.ZRe();
            zi = z.ZIm();
        }
        // c := c - Z_p / D_p
        const long double den = d.Re * d.Re + d.Im * d.Im;
        // Written as a negation so that NaN is refused together with 0, by which the quotient
        // below could not be formed.
        if (!(den > 0)) return false;
        // The complex quotient Z_p / D_p, made as Z_p times the conjugate of D_p over |D_p|^2. For
        // Z = 1 and D = 2i, er = 0 and ei = -2 / 4 = -0.5, and 1 / (2i) is -0.5i.
        const long double er = (zr * d.Re + zi * d.Im) / den, ei = (zi * d.Re - zr * d.Im) / den;
        // The correction itself needs just a few digits, so extended precision serves for it. It
        // is subtracted at full precision, and a later round works on what its rounding left.
        mpfr_set_ld(t.Get(), er, MPFR_RNDN);
        mpfr_sub(re.Get(), re.Get(), t.Get(), MPFR_RNDN);
        mpfr_set_ld(t.Get(), ei, MPFR_RNDN);
        mpfr_sub(im.Get(), im.Get(), t.Get(), MPFR_RNDN);
        // The distance is taken from the view's centre, not from the last guess, so a series of
        // small steps cannot wander out of the disc. The negated form also rejects NaN.
        if (!(std::hypot(Difference(re, view.CentreRe, t), Difference(im, view.CentreIm, t)) <= radius))
            return false;
        // Far below a pixel of any image of the view: the rows cannot tell it from the root.
        if (std::hypot(er, ei) < radius * 0x1p-40L) return true;
    }
    return false;
}

// The search costs an orbit of this many steps where no minibrot is near, and each of Newton's
// rounds one of the period's: a fraction of a second each, between which a stop is seen.
constexpr int MaxSearchedPeriod = 1 << 20;

// The orbit of a nucleus within `radius` of the view's centre, one period long, when the
// lowest-period minibrot near the centre has a period short against `limit` and Newton's
// method finds its nucleus in the disc; else null (also when `stopped` said so).
std::unique_ptr<TDeepReference> MakePeriodicReference(const TDeepView& view, long double radius,
                                                      int limit,
                                                      const std::function<bool()>& stopped,
                                                      const TDeepProgress& progress) {
    // Worth it only where the period is short against the depth: the search and Newton's
    // steps cost a few periods' orbits, a full orbit costs the depth.
    const int p = ReturnPeriod(view, radius, std::min(limit / 16, MaxSearchedPeriod), stopped);
    // 0 stands for no root found, an escape and a stop alike; the caller asks `stopped` again to
    // tell a stop from the rest.
    if (p == 0) return nullptr;
    TBigFloat re, im;
    if (!Nucleus(view, p, radius, re, im, stopped)) return nullptr;
    // p + 1 points, Z_0 to Z_p, so that the last one is the return near 0, from where Walk goes
    // back to Z_0. For p = 3 that makes four points and Last = 3. `total` remains the depth and
    // affects just the progress report.
    auto ref = OrbitOf(re, im, OrbitPrecision(view), p + 1, std::max(limit, 1), stopped, progress);
    // An orbit that escaped before its period ended has a smaller Last and cannot stand for the
    // cycle, so the caller falls back to the centre's orbit.
    if (!ref || ref->Last != p) return nullptr;
    TBigFloat t(OrbitPrecision(view));
    // Pixels are given relative to the view's centre, but this orbit belongs to the nucleus.
    // Adding centre minus nucleus converts between them: with the centre at nucleus + 5, a pixel
    // at centre + 2 has dc = 7.
    ref->OffsetRe = Difference(view.CentreRe, re, t);
    ref->OffsetIm = Difference(view.CentreIm, im, t);
    return ref;
}

// Twice the farthest corner: a picture's grid may stand a little off the window's.
long double ViewRadius(const TDeepView& view) {
    // The sum of the two lengths bounds |u U + v V| for u and v between -1 and 1, whatever the
    // angle between the axes.
    return std::hypot(view.AxisURe, view.AxisUIm) + std::hypot(view.AxisVRe, view.AxisVIm);
}

// The tests in doubles where d rounded to a double keeps its precision: 2^-1000 across leaves
// even a pixel of a 65536-wide image near 2^-1016, above the doubles' smallest normal 2^-1022.
// Unscaled where the view's |d|^2 stay far inside the doubles' range (2^-400 across leaves a
// pixel of a 65536-wide image |d|^2 near 2^-830); deeper, scaled by 2^509, which keeps every
// square of a |d| from 2^-1020 to 8 (a pixel not yet escaped) a normal double.
// Deeper, the escape and the restart are still tested in doubles (scaled): where the orbit is
// split every Z_m is 0 or above 2^-1011, so a restart needs |d| above 2^-1012, and a d too
// small for a double cannot be near one. The runs' radii are tested on the x87 there.
void ChooseTests(TDeepReference& ref, long double radius) {
    ref.DoubleTests = !ref.Split.empty();
    ref.DoubleRunTests = ref.DoubleTests && radius >= 0x1p-1000L;
    ref.TestScale = radius >= 0x1p-400L ? 1 : 0x1p509;
}

}  // namespace

// The centre's own orbit, without a search for a nucleus and without building a table. Walk then
// makes single steps if it gets a null `bla`. MakeDeepReferenceWithTable uses this as its
// fallback.
std::unique_ptr<TDeepReference> MakeDeepReference(const TDeepView& view, int limit,
                                                  const std::function<bool()>& stopped,
                                                  const TDeepProgress& progress) {
    auto ref = OrbitOf(view.CentreRe, view.CentreIm, OrbitPrecision(view), limit,
                       std::max(limit, 1), stopped, progress);
    // The orbit is null after a stop, and there is nothing to choose then.
    if (ref) ChooseTests(*ref, ViewRadius(view));
    return ref;
}

namespace {

// The cast comes first so that the addition is made in extended precision; added as doubles, the
// low half would be rounded away.
inline long double Sum(const double* pair) { return static_cast<long double>(pair[0]) + pair[1]; }

}  // namespace

void TDeepReference::At(int m, long double& re, long double& im) const {
    const size_t i = static_cast<size_t>(m);
    if (Split.empty()) {
        re = Re[i];
        im = Im[i];
    } else if (m == Last) {
        re = End[0];
        im = End[1];
    } else {
        re = Sum(&Split[4 * i]) * 0.5L;
        im = Sum(&Split[4 * i + 2]) * 0.5L;
    }
}

namespace {

// dc as the extended reals it is.
struct TDcExtended {
    long double Re, Im;
    // The same Read as in TDcPairs, so that Walk and Skip can be written once as templates for
    // both forms of dc.
    void Read(long double& re, long double& im) const {
        re = Re;
        im = Im;
    }
};

// dc as two pairs of doubles whose sums are dc exactly: read each step from memory, four
// 8-byte loads and two adds cost less than two 10-byte loads, which is what dc kept in a
// stack slot costs (the x87 stack has no room for it beside the step's own values).
struct TDcPairs {
    TDoublePair Re, Im;
    // False when either coordinate does not split. `to` may then be half filled, and callers go on
    // with the extended values instead.
    static bool Make(long double re, long double im, TDcPairs& to) {
        return TDoublePair::Make(re, to.Re) && TDoublePair::Make(im, to.Im);
    }
    // Not const, because the asm statement below declares the pairs as modified although it holds
    // no instruction. This is why Walk and Skip take dc by plain reference.
    void Read(long double& re, long double& im) {
        // Else the compiler keeps the sums across steps, in 10-byte stack slots again.
        asm("" : "+m"(Re), "+m"(Im));
        re = Re;
        im = Im;
    }
};

// d := A d + B dc + C d^2 + D d dc + E dc^2 over a run of the table
//    = d (A + C d + D dc) + dc (B + E dc), the small terms added first. Inline, and dc's
// terms first, so that no value waits in a 10-byte stack slot: the x87 stack holds the rest.
template <class TRun, class TDc>
__attribute__((always_inline)) inline void Skip(const TRun& s, TDc& dc, long double& dr,
                                                long double& di) {
    long double cr, ci;
    dc.Read(cr, ci);
    // v = B + E dc, multiplied by dc two lines on: the part of the new d that does not depend on
    // the old one.
    const long double vr = s.BRe + (s.ERe * cr - s.EIm * ci);
    const long double vi = s.BIm + (s.ERe * ci + s.EIm * cr);
    const long double pr = cr * vr - ci * vi, pi = cr * vi + ci * vr;
    // u = A + C d + D dc. The two small products are added to each other before the large A, so
    // that fewer of their bits are lost.
    const long double ur = s.ARe + ((s.CRe * dr - s.CIm * di) + (s.DRe * cr - s.DIm * ci));
    const long double ui = s.AIm + ((s.CRe * di + s.CIm * dr) + (s.DRe * ci + s.DIm * cr));
    // Held in nr because the next line needs the old dr for the imaginary part.
    const long double nr = (dr * ur - di * ui) + pr;
    di = (dr * ui + di * ur) + pi;
    dr = nr;
}

// SkipPairs reaches the coefficients by fixed displacements: 16 bytes a pair, in the order A, B,
// C, D, E with the real part before the imaginary, from 0 for A's real part to 144 for E's
// imaginary part. A reordered struct would feed it the wrong coefficients.
static_assert(offsetof(TDeepBlaPairs, AIm) == 16 && offsetof(TDeepBlaPairs, EIm) == 144 &&
              offsetof(TDcPairs, Im) == 16);

// Skip over a run held as pairs, dc as pairs, the body made by `DeepPairAsm.py --skip`: the
// same operations in the same order, with d in the x87 registers throughout and no value in a
// 10-byte stack slot (a 10-byte load or store costs several 8-byte ones here).
inline void SkipPairs(const TDeepBlaPairs& s, const TDcPairs& c, long double& dr, long double& di) {
    asm(
#include "DeepPairAsm/SkipPairs.inc"
        : "+t"(dr), "+u"(di)
        : [s] "r"(&s), [c] "r"(&c), "m"(s), "m"(c)
        : "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
}

// Where a pixel's walk stands: its difference from the reference, the reference's step and
// the steps made.
struct TWalk {
    // d is z - Z_M, so zeros at M = 0 describe the pixel's z_0 = 0. M falls back to 0 when the
    // walk restarts the reference while K runs on, which is why both are kept.
    long double Dr = 0, Di = 0;
    int M = 0, K = 0;
};

// Where a walk makes its tests (TDeepReference::DoubleTests, DoubleRunTests): all on the x87;
// all in doubles; the escape and the restart in doubles, the runs' on the x87.
enum class TTests { X87, Doubles, RunsOnX87 };

// The perturbation loop from `w`; orbit(m, zr, zi, twiceR, twiceI) gives Z_m and 2 Z_m, and
// orbit.Hi(m, re, im) their high doubles, scaled (tests in doubles). Gives the count (0: none
// below the limit); with Once, after the first single step (the runs skipped before it in a
// row cost no trip back): -1 and the walk in w.
template <bool Once, TTests Tests, class TOrbit, class TDc>
int Walk(const TOrbit& orbit, int last, const TDeepBla* bla, TDc& dc, int limit, TWalk& w) {
    long double dr = w.Dr, di = w.Di;
    int m = w.M;
    for (int k = w.K; k < limit; ++k) {
        long double zr, zi, tr, ti;
        orbit(m, zr, zi, tr, ti);
        // The pixel's z_k = Z_m + d.
        long double d2 = 0;
        double e2 = 0;
        bool rebase;
        if constexpr (Tests != TTests::X87) {
            // Scaled by the reference's TestScale S, a power of two: exact, and for a deep
            // view the squares of every |d| from 2^-1020 to 8 stay normal doubles.
            const double S = orbit.Scale;
            double hr, hi;
            orbit.Hi(m, hr, hi);
            const double er = static_cast<double>(dr) * S, ei = static_cast<double>(di) * S;
            const double xr = hr + er, xi = hi + ei;
            const double mag = xr * xr + xi * xi;
            if (mag >= 4 * S * S) return k;
            e2 = er * er + ei * ei;
            rebase = mag < e2;
            if constexpr (Tests == TTests::RunsOnX87) d2 = dr * dr + di * di;
        } else {
            const long double xr = zr + dr, xi = zi + di;
            const long double mag = xr * xr + xi * xi;
            if (mag >= 4.0L) return k;
            d2 = dr * dr + di * di;
            rebase = mag < d2;
        }
        if (rebase || m == last) {
            // Closer to zero than to the reference, or the reference closer to zero than to
            // the pixel (a nucleus's return: the runs start afresh), or the reference ends:
            // restart it. Either way z has d's own accuracy.
            dr += zr;
            di += zi;
            m = 0;
            orbit(m, zr, zi, tr, ti);
        } else if (bla) {
            // A run the table can skip: d := A d + B dc, the escape test at its end.
            int steps = 0;
            const TDeepBlaPairs* p = nullptr;
            const TDeepBlaStep* s = nullptr;
            if constexpr (Tests == TTests::Doubles) {
                if (!bla->Pairs.empty()) p = bla->FindUp(bla->Pairs, m, e2, limit - k, steps);
                else s = bla->FindUp(bla->Levels, m, e2, limit - k, steps);
            } else if (!bla->Pairs.empty()) {
                p = bla->FindPairs(m, d2, limit - k, steps);
            } else {
                s = bla->Find(m, d2, limit - k, steps);
            }
            if (p || s) {
                if constexpr (std::is_same_v<TDc, TDcPairs>) {
                    if (p) SkipPairs(*p, dc, dr, di);
                    else Skip(*s, dc, dr, di);
                } else if (p) {
                    Skip(*p, dc, dr, di);
                } else {
                    Skip(*s, dc, dr, di);
                }
                m += steps;
                k += steps - 1;
                // The orbit and the table where the run ends lie far apart in memory: ask
                // for both at once rather than wait for one, then the other.
                orbit.Prefetch(m);
                bla->Prefetch(m);
                continue;
            }
        }
        // d := 2 Z d + d^2 + dc = d (2 Z + d) + dc, grouped so that d's own products come
        // last and the chain from one d to the next is short.
        long double dcRe, dcIm;
        dc.Read(dcRe, dcIm);
        const long double wr = tr + dr, wi = ti + di;
        const long double nr = dr * wr + (dcRe - di * wi);
        di = di * wr + (dcIm + dr * wi);
        dr = nr;
        ++m;
        if (Once) {
            w = {dr, di, m, k + 1};
            return -1;
        }
    }
    return 0;
}

// Z_m from the orbit split into doubles.
struct TSplitOrbit {
    explicit TSplitOrbit(const TDeepReference& ref)
        : Split(ref.Split.data()), Scale(ref.TestScale), Last(ref.Last), End(ref.End) {}
    const double* Split;
    double Scale;   // the doubles' tests', TDeepReference::TestScale
    int Last;
    const long double* End;   // Z_Last whole: its pair may hold only its high doubles
    void operator()(int m, long double& zr, long double& zi, long double& tr, long double& ti) const {
        if (m == Last) {
            zr = End[0];
            zi = End[1];
            tr = zr + zr;
            ti = zi + zi;
            return;
        }
        const double* t = Split + 4 * m;
        tr = Sum(t);
        ti = Sum(t + 2);
        zr = tr * 0.5L;
        zi = ti * 0.5L;
    }
    // Z_m's high doubles, scaled (one product, as the assembly makes it).
    void Hi(int m, double& re, double& im) const {
        re = Split[4 * m] * (Scale / 2);
        im = Split[4 * m + 2] * (Scale / 2);
    }
    void Prefetch(int m) const { __builtin_prefetch(Split + 4 * m); }
};

static_assert(sizeof(TDcPairs) == 32 && sizeof(TDcExtended) == 32 &&
              offsetof(TDcExtended, Im) == 16 && sizeof(TDeepBlaStep) == 110 &&
              offsetof(TDeepBlaStep, Radius2) == 100);

// What RunPair reads and writes, at the places DeepPairAsm.py names.
struct TPairArgs {
    TWalk* Walks[2] = {};
    const double* Z = nullptr;         // the orbit split into doubles
    const void* Dc = nullptr;          // both walks' dc: TDcPairs, or TDcExtended for RunPair
    const Extended* Radius = nullptr;  // the shortest runs' first Radius2, 110 bytes apart
    long Runs = 0;                     // how many shortest runs
    int Limit = 0, Last = 0;
    int Code = 0;
    double E[2][2] = {};               // each walk's d rounded to doubles, for the tests
    double FourScaled = 4;             // 4 S^2: the escape's bound at the tests' scale S
    const double* Up = nullptr;        // its radii: the table's Up.front()
    double Half = 0.5;
    // The doubles' tests' scale S (TDeepReference::TestScale) and S / 2.
    double Scale = 1, HalfScale = 0.5;
    const long double* End = nullptr;   // TDeepReference::End: Z_Last, re at 0 and im at 16
    // The table as pairs for the doubles' bodies, which skip by it themselves (null: not held,
    // every skip is Walk's), and its run over the whole period.
    const struct TPairLevel* Levels = nullptr;
    int Top = 0;
    const TDeepBlaPairs* Whole = nullptr;
    double WholeUp = 0;
    int WholeSteps = 0;
};
// A level of the table for the assembly: each run's Up and pair, how many.
struct TPairLevel {
    const double* Up;
    const TDeepBlaPairs* Pairs;
    long Size;
};
static_assert(sizeof(TPairLevel) == 24 && offsetof(TPairLevel, Size) == 16 &&
              sizeof(TDeepBlaPairs) == 176 && TDeepBla::MinLevel == 2);
static_assert(offsetof(TWalk, Di) == 16 && offsetof(TWalk, M) == 32 && offsetof(TWalk, K) == 36);
static_assert(offsetof(TPairArgs, Z) == 16 && offsetof(TPairArgs, Dc) == 24 &&
              offsetof(TPairArgs, Radius) == 32 && offsetof(TPairArgs, Runs) == 40 &&
              offsetof(TPairArgs, Limit) == 48 && offsetof(TPairArgs, Last) == 52 &&
              offsetof(TPairArgs, Code) == 56 &&
              offsetof(TPairArgs, E) == 64 && offsetof(TPairArgs, FourScaled) == 96 &&
              offsetof(TPairArgs, Up) == 104 && offsetof(TPairArgs, Half) == 112 &&
              offsetof(TPairArgs, Scale) == 120 && offsetof(TPairArgs, HalfScale) == 128 &&
              offsetof(TPairArgs, End) == 136 && offsetof(TPairArgs, Levels) == 144 &&
              offsetof(TPairArgs, Top) == 152 && offsetof(TPairArgs, Whole) == 160 &&
              offsetof(TPairArgs, WholeUp) == 168 && offsetof(TPairArgs, WholeSteps) == 176);

// Single steps of two walks side by side, the body made by DeepPairAsm.py: one walk alone
// waits on its own chain of dependent operations, two keep the x87 unit busier. The steps
// are Walk's, operation for operation. Returns 0 or 1: the walk whose next step needs Walk
// (the limit, an escape, or a run to skip that the body does not make itself: this one makes
// none). This one is for a view deeper than the doubles' run tests (TTests::RunsOnX87): dc and
// the runs' radii are 80-bit values.
inline int RunPair(TPairArgs& p) {
    asm(
#include "DeepPairAsm/RunPair.inc"
        :
        : [p] "r"(&p)
        : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "xmm0",
          "xmm1", "xmm2", "xmm3", "xmm5", "xmm6", "xmm7", "st", "st(1)", "st(2)", "st(3)", "st(4)",
          "st(5)", "st(6)", "st(7)", "cc", "memory");
    return p.Code - 1;
}

// RunPair for a reference with DoubleRunTests, the body made by `DeepPairAsm.py
// --double-tests`: the tests are Walk<.., TTests::Doubles>'s, in SSE doubles, and the x87 unit
// makes only the steps; where the table is held as pairs it makes the skips too.
inline int RunPairDoubleTests(TPairArgs& p) {
    asm(
#include "DeepPairAsm/RunPairDoubleTests.inc"
        :
        : [p] "r"(&p)
        : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r15",
          "xmm0", "xmm1", "xmm2", "xmm3", "xmm6", "xmm7", "st", "st(1)", "st(2)", "st(3)", "st(4)",
          "st(5)", "st(6)", "st(7)", "cc", "memory");
    return p.Code - 1;
}

// RunPairDoubleTests for a reference whose TestScale is not 1, the body made by
// `DeepPairAsm.py --scaled-tests`: d's double is multiplied by it before the tests.
inline int RunPairScaledTests(TPairArgs& p) {
    asm(
#include "DeepPairAsm/RunPairScaledTests.inc"
        :
        : [p] "r"(&p)
        : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r15",
          "xmm0", "xmm1", "xmm2", "xmm3", "xmm5", "xmm6", "xmm7", "st", "st(1)", "st(2)", "st(3)",
          "st(4)", "st(5)", "st(6)", "st(7)", "cc", "memory");
    return p.Code - 1;
}

template <TTests Tests = TTests::X87, class TOrbit, class TDc>
int PerturbedCount(const TOrbit& orbit, int last, const TDeepBla* bla, TDc dc, int limit) {
    TWalk w;
    return Walk<false, Tests>(orbit, last, bla, dc, std::max(limit, 1), w);
}

template <class TDc>
int SplitCount(const TDeepReference& ref, TDc dc, int limit) {
    const TSplitOrbit orbit(ref);
    if (!ref.DoubleTests) return PerturbedCount(orbit, ref.Last, ref.Bla.get(), dc, limit);
    if (ref.DoubleRunTests)
        return PerturbedCount<TTests::Doubles>(orbit, ref.Last, ref.Bla.get(), dc, limit);
    return PerturbedCount<TTests::RunsOnX87>(orbit, ref.Last, ref.Bla.get(), dc, limit);
}

}  // namespace

// Works with either layout because it reads Z through At, at the price of a branch a step and no
// prefetching. Its orbit type has no Hi, so the tests are made in extended reals even for a
// reference with DoubleTests.
int IterateDeepExtended(const TDeepReference& ref, long double dcRe, long double dcIm, int limit) {
    // From here on dc is measured from the reference's c and no longer from the view's centre.
    dcRe += ref.OffsetRe;
    dcIm += ref.OffsetIm;
    struct TOrbit {
        const TDeepReference& Ref;
        void operator()(int m, long double& zr, long double& zi, long double& tr,
                        long double& ti) const {
            Ref.At(m, zr, zi);
            tr = zr + zr;
            ti = zi + zi;
        }
        // Walk calls this after a skipped run, so it has to exist; here it does nothing.
        void Prefetch(int) const {}
    };
    return PerturbedCount(
        TOrbit{ref},
        ref.Last, ref.Bla.get(), TDcExtended{dcRe, dcIm}, limit);
}

int IterateDeep(const TDeepReference& ref, long double dcRe, long double dcIm, int limit) {
    // Leaves before the offsets are added, because IterateDeepExtended adds them itself. Adding
    // them twice would count another point of the plane.
    if (ref.Split.empty()) return IterateDeepExtended(ref, dcRe, dcIm, limit);
    dcRe += ref.OffsetRe;
    dcIm += ref.OffsetIm;
    TDcPairs pairs;
    // Pairs come first because SkipPairs and the cheaper loads depend on them. A dc that does not
    // split goes through the same formulas in extended reals.
    if (TDcPairs::Make(dcRe, dcIm, pairs)) return SplitCount(ref, pairs, limit);
    return SplitCount(ref, TDcExtended{dcRe, dcIm}, limit);
}

bool IterateDeepRow(const TDeepReference& ref, const long double* re, const long double* im,
                    int n, int limit, int* counts, TStopFlags stop) {
    limit = std::max(limit, 1);
    const TDeepBla* bla = ref.Bla.get();
    // The pair's assembly reads the split orbit (which the tests in doubles go with).
    const bool split = ref.DoubleTests;
    const Extended* radius = nullptr;
    long runs = 0;
    if (bla && !bla->Levels.empty()) {
        radius = &bla->Levels.front().front().Radius2;
        runs = static_cast<long>(bla->Levels.front().size());
    }
    // Deeper than the doubles' run tests dc is read as 80-bit values (it has no pairs).
    const bool deep = !ref.DoubleRunTests;
    const TSplitOrbit orbit(ref);
    TWalk walks[2];
    int pixel[2] = {-1, -1};
    TDcPairs dc[2];
    TDcExtended dcx[2];
    TPairArgs args;
    args.Walks[0] = &walks[0];
    args.Walks[1] = &walks[1];
    args.Z = ref.Split.data();
    args.Dc = deep ? static_cast<const void*>(dcx) : dc;
    args.Radius = radius;
    args.Runs = runs;
    args.Limit = limit;
    args.Last = ref.Last;
    if (bla && !bla->Up.empty()) args.Up = bla->Up.front().data();
    args.Scale = ref.TestScale;
    args.HalfScale = ref.TestScale / 2;
    args.FourScaled = 4 * ref.TestScale * ref.TestScale;
    args.End = ref.End;
    // Top is below 31: a level's run is longer than any limit beyond.
    TPairLevel levels[32];
    if (bla && !bla->Pairs.empty() && bla->Pairs.size() <= std::size(levels)) {
        for (size_t l = 0; l < bla->Pairs.size(); ++l)
            levels[l] = {bla->Up[l].data(), bla->Pairs[l].data(),
                         static_cast<long>(bla->Pairs[l].size())};
        args.Levels = levels;
        args.Top = bla->Top;
        if (bla->WholeSteps > 0) {
            args.Whole = &bla->WholePairs;
            args.WholeUp = bla->WholeUp;
            args.WholeSteps = bla->WholeSteps;
        }
    }
    int next = 0;
    bool stopped = false;
    // Gives walk j the next pixel whose dc splits into pairs (any, deeper); the others go alone.
    const auto start = [&](int j) {
        pixel[j] = -1;
        while (next < n && !stopped) {
            const int i = next++;
            if ((i & 63) == 0 && stop.Set()) {
                stopped = true;
                break;
            }
            const long double dcRe = re[i] + ref.OffsetRe, dcIm = im[i] + ref.OffsetIm;
            if (split && (deep || TDcPairs::Make(dcRe, dcIm, dc[j]))) {
                dcx[j] = {dcRe, dcIm};
                walks[j] = TWalk{};
                pixel[j] = i;
                return;
            }
            counts[i] = IterateDeep(ref, re[i], im[i], limit);
        }
    };
    start(0);
    start(1);
    while (pixel[0] >= 0 && pixel[1] >= 0) {
        const int j = deep ? RunPair(args)
                      : ref.TestScale == 1 ? RunPairDoubleTests(args) : RunPairScaledTests(args);
        const int count =
            deep ? Walk<true, TTests::RunsOnX87>(orbit, ref.Last, bla, dcx[j], limit, walks[j])
                 : Walk<true, TTests::Doubles>(orbit, ref.Last, bla, dc[j], limit, walks[j]);
        if (count >= 0) {
            counts[pixel[j]] = count;
            start(j);
        }
    }
    if (stopped) return false;
    // The last walk goes on alone.
    for (int j = 0; j < 2; ++j)
        if (pixel[j] >= 0)
            counts[pixel[j]] =
                deep ? Walk<false, TTests::RunsOnX87>(orbit, ref.Last, bla, dcx[j], limit, walks[j])
                     : Walk<false, TTests::Doubles>(orbit, ref.Last, bla, dc[j], limit, walks[j]);
    return true;
}

// Offsets first, then counts, then the values to store. `values` is written after the whole row
// has been counted, so a stop leaves it as it was. p.Deep must be set.
bool ComputeRowDeep(const TRenderParams& p, int row, uint16_t* values, TStopFlags stop) {
    // im takes its size from re, which works because re is declared first.
    std::vector<long double> re(static_cast<size_t>(p.Width)), im(re.size());
    std::vector<int> counts(re.size());
    for (int col = 0; col < p.Width; ++col) DeepPixelOffset(p, col, row, re[col], im[col]);
    // The offsets are relative to the view's centre; the reference's own offset is added inside.
    if (!IterateDeepRow(*p.Deep, re.data(), im.data(), p.Width, p.Limit, counts.data(), stop))
        return false;
    for (int col = 0; col < p.Width; ++col)
        values[col] = static_cast<uint16_t>(StoredValue(counts[col], p));
    return true;
}

// An upper figure for the peak, as the larger of two moments that do not coincide. The arithmetic
// is in 64 bits, because a large depth times the bytes of a step would not fit an int.
int64_t DeepReferenceBytes(int limit) {
    // Per step Z in four doubles or two extended reals (both for a moment, when a value
    // turns out not to fit doubles), then with the table.
    const int64_t steps = std::max(limit, 1);
    // With 16-byte long doubles, as on x86-64, the first moment takes 32 + 32 = 64 bytes a step,
    // or 64,000,000 for a million steps. The second takes 32 a step in either layout, plus the
    // table. They are not added because the split copy is freed before the table is built.
    return std::max(steps * int64_t(2 * sizeof(long double) + 4 * sizeof(double)),
                    steps * int64_t(2 * sizeof(long double)) + DeepBlaBytesAtMost(limit));
}

// An empty text means that the depth fits, so callers use the text itself as the verdict.
std::string DeepReferenceTooLarge(int limit) {
    const int64_t bytes = DeepReferenceBytes(limit);
    if (bytes <= DocumentImageBudget) return {};
    // The need is rounded up and the budget down, so a refused depth shows a need above the budget
    // even when it is over by one byte. A need of 1.5 MB shows as 2.
    return "The depth " + std::to_string(limit) + " needs " +
           std::to_string((bytes + (int64_t(1) << 20) - 1) >> 20) +
           " MB for the reference orbit of this deep view; one document may take " +
           std::to_string(DocumentImageBudget >> 20) + " MB.";
}

// Null after a stop, for a depth beyond the memory budget, or when no table came back. A text in
// `refusal` marks the memory case.
std::unique_ptr<TDeepReference> MakeDeepReferenceWithTable(const TDeepView& view, int limit,
                                                           int threads,
                                                           const std::function<bool()>& stopped,
                                                           const TDeepProgress& progress,
                                                           std::string* refusal) {
    const long double radius = ViewRadius(view);
    // Cleared before anything can fail, so that a text from an earlier call is not taken for this
    // one's refusal.
    if (refusal) refusal->clear();
    auto ref = MakePeriodicReference(view, radius, limit, stopped, progress);
    // Null from the periodic attempt means no usable nucleus or a stop, and asking again separates
    // the two. Otherwise a stopped call would go on to the long orbit.
    if (!ref && !(stopped && stopped())) {
        // A nucleus's period fits any depth; the centre's whole orbit must fit the memory.
        if (refusal) {
            *refusal = DeepReferenceTooLarge(limit);
            // The check comes before MakeDeepReference, which reserves memory for the whole depth.
            // It is tied to `refusal`: a caller that passes null gets the orbit without it.
            if (!refusal->empty()) return nullptr;
        }
        ref = MakeDeepReference(view, limit, stopped, progress);
    }
    if (!ref) return nullptr;
    // Needed for the periodic orbit, which has not been through ChooseTests yet. For the fallback
    // it repeats the same decision with the same radius.
    ChooseTests(*ref, radius);
    // The largest |dc| measured from the reference's c: the view's radius plus the distance
    // between the two points. A nucleus half a radius from the centre gives 1.5 radii. The table
    // has to be made for this bound and not for the radius alone.
    const long double dcMax = radius + std::hypot(ref->OffsetRe, ref->OffsetIm);
    // Comes after the orbit and its offsets are final, because the table is computed from them.
    std::shared_ptr<const TDeepBla> bla = MakeDeepBla(*ref, dcMax, threads, stopped, 0, progress);
    // The finished orbit is dropped as well, so a result from here has its table.
    if (!bla) return nullptr;
    ref->Bla = std::move(bla);
    return ref;
}

// The view comes from the document and the depth from the render parameters.
std::unique_ptr<TDeepReference> DeepReferenceFor(const TDocument& doc, const TRenderParams& p,
                                                 int threads,
                                                 const std::function<bool()>& stopped,
                                                 const TDeepProgress& progress,
                                                 std::string* refusal) {
    // Null here means that the document has no deep view, not that something failed. `refusal` is
    // not touched in that case, so it still holds what the caller put there.
    if (!doc.Deep) return nullptr;
    return MakeDeepReferenceWithTable(*doc.Deep, p.Limit, threads, stopped, progress, refusal);
}
