#include "document/EngineKernel.h"

#include "document/Engine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A point part way through its iteration: the test of the next step is pending.
int ContinuePlain(long double re, long double im, long double cRe, long double cIm, int n,
                  int limit) {
    long double re2 = re * re, im2 = im * im;
    for (;;) {
        if (re2 + im2 >= 4.0L) return limit - n;
        im = (re * im) * 2.0L + cIm;
        re = (re2 - im2) + cRe;
        re2 = re * re;
        im2 = im * im;
        if (--n == 0) return 0;
    }
}

// Up to `steps` steps of Iterate from z = 0. True when the point is done (its count in
// `result`); otherwise re, im and n hold the state before the next test.
bool Begin(long double cRe, long double cIm, int limit, int steps, long double& re, long double& im,
           int& n, int& result) {
    n = limit;
    re = im = 0.0L;
    long double re2 = 0.0L, im2 = 0.0L;
    for (int s = 0; s < steps; ++s) {
        if (re2 + im2 >= 4.0L) {
            result = limit - n;
            return true;
        }
        im = (re * im) * 2.0L + cIm;
        re = (re2 - im2) + cRe;
        re2 = re * re;
        im2 = im * im;
        if (--n == 0) {
            result = 0;
            return true;
        }
    }
    return false;
}

#if defined(__x86_64__)

// Points that escape within this many steps cost less alone than the pair's set-up.
constexpr int PlainSteps = 24;

// A constant of the iteration as H x Scale + Low, each part exact: H is the significand
// without its last bit (a signed 64-bit integer), Low that last bit's weight or 0. The three
// cheap loads rebuild the exact extended value, which a 10-byte load would give only at a
// quarter of the speed.
struct TConst {
    int64_t H;
    double Scale;
    double Low;
};
static_assert(sizeof(TConst) == 24);

// False for values the split cannot carry exactly: -0, denormals, infinities, NaNs, and
// magnitudes outside the normal range of a double's powers of two.
bool Split(long double c, TConst& out) {
    uint64_t significand;
    uint16_t signExponent;
    std::memcpy(&significand, &c, 8);
    std::memcpy(&signExponent, reinterpret_cast<const char*>(&c) + 8, 2);
    const bool negative = (signExponent >> 15) != 0;
    const int exponent = signExponent & 0x7FFF;
    if (exponent == 0) {
        if (significand != 0 || negative) return false;
        out = TConst{0, 1.0, 0.0};
        return true;
    }
    if (exponent == 0x7FFF || (significand >> 63) == 0) return false;
    const int k = exponent - 16383 - 63;  // weight of the significand's last bit
    if (k < -1022 || k + 1 > 1023) return false;
    const int64_t h = static_cast<int64_t>(significand >> 1);
    const double low = (significand & 1) ? std::ldexp(1.0, k) : 0.0;
    out.H = negative ? -h : h;
    out.Scale = std::ldexp(1.0, k + 1);
    out.Low = negative ? -low : low;
    return true;
}

// Layout read by the assembly.
struct TLanePair {
    long double ARe, AIm, BRe, BIm;  // 0, 16, 32, 48
    TConst ACRe, ACIm, BCRe, BCIm;   // 64, 88, 112, 136
    long double ACRe80, ACIm80, BCRe80, BCIm80;
};
static_assert(sizeof(long double) == 16);
static_assert(offsetof(TLanePair, ACRe) == 64 && offsetof(TLanePair, ACIm) == 88);
static_assert(offsetof(TLanePair, BCRe) == 112 && offsetof(TLanePair, BCIm) == 136);

constexpr double Four = 4.0;
constexpr double Two = 2.0;

enum : int { RanOut = 0, AEscaped = 1, BEscaped = 2 };

// Steps lanes A and B together, at most `rounds` times. Each lane does exactly what Iterate
// does: squares, the test against 4, 2*re*im + cIm, (re2 - im2) + cRe, in that order and
// rounding. The squares are recomputed from re and im at each test, which gives the same
// values Iterate keeps. Returns the rounds completed; `why` tells how it ended. When B
// escapes, A has already made one step more than the rounds completed.
int RunPair(TLanePair* p, int rounds, int* why) {
    int k, code;
    // Stack at the top of the loop: aRe aIm bRe bIm 4.0, three free registers.
    asm volatile(
        "fldl %[four]\n\t"
        "fldt 48(%[p])\n\t"
        "fldt 32(%[p])\n\t"
        "fldt 16(%[p])\n\t"
        "fldt 0(%[p])\n\t"
        "xorl %[k], %[k]\n\t"
        "1:\n\t"
        "cmpl %[m], %[k]\n\t"
        "jge 10f\n\t"
        // Lane A.
        "fld %%st(0)\n\t"             // ar ar ai br bi F
        "fmul %%st(0), %%st\n\t"      // A2 ar ai ..
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"      // B2 A2 ar ai br bi F
        "fld %%st(1)\n\t"
        "fadd %%st(1), %%st\n\t"      // S B2 A2 ar ai br bi F
        "fcomip %%st(7), %%st\n\t"    // S >= 4 (not for NaN)
        "jae 11f\n\t"
        "fxch %%st(2)\n\t"            // ar A2 B2 ai ..
        "fmulp %%st, %%st(3)\n\t"     // A2 B2 t br bi F, t = ai*ar
        "fxch %%st(2)\n\t"            // t B2 A2 ..
        "fmull %[two]\n\t"            // 2t, on the multiplier
        "fildll 88(%[p])\n\t"
        "fmull 96(%[p])\n\t"
        "faddl 104(%[p])\n\t"        // aCIm, exactly
        "faddp %%st, %%st(1)\n\t"     // ai' B2 A2 br bi F
        "fxch %%st(2)\n\t"            // A2 B2 ai' ..
        "fsubp %%st, %%st(1)\n\t"     // (GNU spelling) st1 := A2 - B2, pop: D ai' br bi F
        "fildll 64(%[p])\n\t"
        "fmull 72(%[p])\n\t"
        "faddl 80(%[p])\n\t"
        "faddp %%st, %%st(1)\n\t"     // ar' ai' br bi F
        // Lane B.
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"      // C2 ar ai br bi F
        "fld %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"      // D2 C2 ar ai br bi F
        "fld %%st(1)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fcomip %%st(7), %%st\n\t"
        "jae 12f\n\t"
        "fxch %%st(4)\n\t"            // br C2 ar ai D2 bi F
        "fmulp %%st, %%st(5)\n\t"     // C2 ar ai D2 t F
        "fxch %%st(4)\n\t"            // t ar ai D2 C2 F
        "fmull %[two]\n\t"
        "fildll 136(%[p])\n\t"
        "fmull 144(%[p])\n\t"
        "faddl 152(%[p])\n\t"
        "faddp %%st, %%st(1)\n\t"     // bi' ar ai D2 C2 F
        "fxch %%st(4)\n\t"            // C2 ar ai D2 bi' F
        "fsubp %%st, %%st(3)\n\t"     // st3 := C2 - D2, pop: ar ai D bi' F
        "fxch %%st(2)\n\t"            // D ai ar bi' F
        "fildll 112(%[p])\n\t"
        "fmull 120(%[p])\n\t"
        "faddl 128(%[p])\n\t"
        "faddp %%st, %%st(1)\n\t"     // br' ai ar bi' F
        "fxch %%st(2)\n\t"            // ar ai br' bi' F
        "incl %[k]\n\t"
        "jmp 1b\n\t"
        "11:\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "movl $1, %[c]\n\t"
        "jmp 20f\n\t"
        "12:\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "movl $2, %[c]\n\t"
        "jmp 20f\n\t"
        "10:\n\t"
        "movl $0, %[c]\n\t"
        "20:\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"
        : [k] "=&r"(k), [c] "=&r"(code)
        : [p] "r"(p), [m] "r"(rounds), [four] "m"(Four), [two] "m"(Two)
        : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    *why = code;
    return k;
}

#endif

}  // namespace

bool IterateMany(const long double* cRe, const long double* cIm, int count, int limit, int* out,
                 const std::atomic<bool>* stop) {
    if (limit < 1) limit = 1;
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
#if defined(__x86_64__)
    TLanePair pair{};
    int next = 0;
    int aIndex = -1, bIndex = -1, aLeft = 0, bLeft = 0;
    // Takes the next point that needs more than the first few steps.
    auto take = [&](long double& re, long double& im, TConst& cr, TConst& ci, long double& cr80,
                    long double& ci80, int& left) {
        while (next < count) {
            const int i = next++;
            int result;
            if (!Split(cRe[i], cr) || !Split(cIm[i], ci)) {
                out[i] = Iterate(cRe[i], cIm[i], limit);
                continue;
            }
            if (Begin(cRe[i], cIm[i], limit, PlainSteps, re, im, left, result)) {
                out[i] = result;
                continue;
            }
            cr80 = cRe[i];
            ci80 = cIm[i];
            return i;
        }
        return -1;
    };
    auto loadA = [&] {
        aIndex = take(pair.ARe, pair.AIm, pair.ACRe, pair.ACIm, pair.ACRe80, pair.ACIm80, aLeft);
    };
    auto loadB = [&] {
        bIndex = take(pair.BRe, pair.BIm, pair.BCRe, pair.BCIm, pair.BCRe80, pair.BCIm80, bLeft);
    };
    loadA();
    loadB();
    while (aIndex >= 0 && bIndex >= 0) {
        if (stopped()) return false;
        int why;
        const int k = RunPair(&pair, aLeft < bLeft ? aLeft : bLeft, &why);
        if (why == AEscaped) {
            aLeft -= k;
            bLeft -= k;
            out[aIndex] = limit - aLeft;
            loadA();
        } else if (why == BEscaped) {
            aLeft -= k + 1;
            bLeft -= k;
            out[bIndex] = limit - bLeft;
            loadB();
            if (aLeft == 0) {
                out[aIndex] = 0;
                loadA();
            }
        } else {
            aLeft -= k;
            bLeft -= k;
            if (aLeft == 0) {
                out[aIndex] = 0;
                loadA();
            }
            if (bLeft == 0) {
                out[bIndex] = 0;
                loadB();
            }
        }
    }
    // The last point of the batch goes on alone from where it stands.
    if (aIndex >= 0)
        out[aIndex] = ContinuePlain(pair.ARe, pair.AIm, pair.ACRe80, pair.ACIm80, aLeft, limit);
    if (bIndex >= 0)
        out[bIndex] = ContinuePlain(pair.BRe, pair.BIm, pair.BCRe80, pair.BCIm80, bLeft, limit);
    return !stopped();
#else
    for (int i = 0; i < count; ++i) {
        if (stopped()) return false;
        out[i] = Iterate(cRe[i], cIm[i], limit);
    }
    return true;
#endif
}
