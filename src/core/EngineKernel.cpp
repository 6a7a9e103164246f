#include "core/EngineKernel.h"

#include "core/Engine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Up to `steps` steps of Iterate from z = 0. True when the point is done (its count in
// `result`); otherwise outRe, outIm and outN hold the state before the next test. The state
// lives in locals: through the references it would go to memory and back at every step.
bool Begin(long double cRe, long double cIm, int limit, int steps, long double& outRe,
           long double& outIm, int& outN, int& result) {
    int n = limit;
    long double re = 0.0L, im = 0.0L, re2 = 0.0L, im2 = 0.0L;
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
    outRe = re;
    outIm = im;
    outN = n;
    return false;
}

#if defined(__x86_64__)

// Points that escape within this many steps cost less alone than taking a lane.
constexpr int PlainSteps = 8;

// A constant of the iteration as the sum of two doubles, Hi (the value rounded to 53 bits)
// and Lo (the remaining bits, exact). Two cheap 8-byte loads rebuild the exact extended
// value, which a 10-byte load would give only at a fraction of the speed.
struct TConst {
    double Hi;
    double Lo;
    double Unused;
};
static_assert(sizeof(TConst) == 24);

// False for values the split cannot carry exactly: -0 (Hi + Lo would be +0), infinities,
// NaNs, and magnitudes where Lo would fall below a double's normal range.
bool Split(long double c, TConst& out) {
    if (!std::isfinite(c) || (c == 0.0L && std::signbit(c))) return false;
    const double hi = static_cast<double>(c);
    if (!std::isfinite(hi)) return false;
    const long double rest = c - static_cast<long double>(hi);  // exact
    const double lo = static_cast<double>(rest);
    if (static_cast<long double>(lo) != rest) return false;
    if (lo != 0.0 && std::fabs(lo) < DBL_MIN) return false;
    if (static_cast<long double>(hi) + static_cast<long double>(lo) != c) return false;
    out = TConst{hi, lo, 0.0};
    return true;
}

// Layout read by the assembly.
struct TLanePair {
    long double ARe, AIm, BRe, BIm;  // 0, 16, 32, 48
    TConst ACRe, ACIm, BCRe, BCIm;   // 64, 88, 112, 136
};
static_assert(sizeof(long double) == 16);
static_assert(offsetof(TLanePair, ACRe) == 64 && offsetof(TLanePair, ACIm) == 88);
static_assert(offsetof(TLanePair, BCRe) == 112 && offsetof(TLanePair, BCIm) == 136);

constexpr double Four = 4.0;
constexpr double Two = 2.0;

enum : int { RanOut = 0, AEscaped = 1, BEscaped = 2 };

// Steps lanes A and B together, at most `rounds` times. Each lane does exactly what Iterate
// does: squares, the test against 4, (re2 - im2) + cRe, (re * im) * 2 + cIm, each rounded as
// there (the two new values do not depend on each other, so their order is free). The
// squares are recomputed from re and im at each test, which gives the same values Iterate
// keeps. Returns the rounds completed; `why` tells how it ended. When B
// escapes, A has already made one step more than the rounds completed.
// The instruction sequence comes from EngineKernelAsm.py, which tracks the register stack.
// In GNU syntax `fsubrp %st, %st(i)` stores st(i) - st(0) into st(i) and pops.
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
        "fld %%st(0)\n\t"
        "fmul %%st, %%st(1)\n\t"
        "fmul %%st(2), %%st\n\t"
        "fxch %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(1)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fcomip %%st(6), %%st\n\t"
        "jae 11f\n\t"
        "fsubrp %%st, %%st(1)\n\t"
        "fldl 64(%[p])\n\t"
        "faddl 72(%[p])\n\t"
        "faddp %%st, %%st(1)\n\t"
        "fldl %[two]\n\t"
        "fmulp %%st, %%st(2)\n\t"
        "fldl 88(%[p])\n\t"
        "faddl 96(%[p])\n\t"
        "faddp %%st, %%st(2)\n\t"
        "fld %%st(2)\n\t"
        "fmul %%st, %%st(3)\n\t"
        "fmul %%st(4), %%st\n\t"
        "fxch %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(3)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fcomip %%st(6), %%st\n\t"
        "jae 12f\n\t"
        "fsubrp %%st, %%st(3)\n\t"
        "fldl 112(%[p])\n\t"
        "faddl 120(%[p])\n\t"
        "faddp %%st, %%st(3)\n\t"
        "fldl %[two]\n\t"
        "fmulp %%st, %%st(4)\n\t"
        "fldl 136(%[p])\n\t"
        "faddl 144(%[p])\n\t"
        "faddp %%st, %%st(4)\n\t"
        "incl %[k]\n\t"
        "jmp 1b\n\t"
        "11:\n\t"
        "movl $1, %[c]\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"
        "jmp 20f\n\t"
        "12:\n\t"
        "movl $2, %[c]\n\t"
        "fstp %%st(0)\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "jmp 20f\n\t"
        "10:\n\t"
        "movl $0, %[c]\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"
        "20:\n\t"
        : [k] "=&r"(k), [c] "=&r"(code)
        : [p] "r"(p), [m] "r"(rounds), [four] "m"(Four), [two] "m"(Two)
        : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    *why = code;
    return k;
}

// Three lanes: the same steps, one lane after another, with no register left for 4.0, so
// the test compares with memory and reads the status word. Stack at the top of the loop:
// r0 i0 r1 i1 r2 i2. The escape test of lane j exits with code j + 1: lanes before j have
// then made one step more than the rounds completed, lanes after it none.
struct TLaneTriple {
    long double State[3][2];  // 0..95: re, im of each lane
    TConst C[3][2];           // 96 + 48 j: cRe, cIm of lane j
};
static_assert(offsetof(TLaneTriple, C) == 96 && sizeof(TConst[2]) == 48);

int RunTriple(TLaneTriple* p, int rounds, int* why) {
    int k, code;
    asm volatile(
        "fldt 80(%[p])\n\t"
        "fldt 64(%[p])\n\t"
        "fldt 48(%[p])\n\t"
        "fldt 32(%[p])\n\t"
        "fldt 16(%[p])\n\t"
        "fldt 0(%[p])\n\t"
        "xorl %[k], %[k]\n\t"
        "1:\n\t"
        "cmpl %[m], %[k]\n\t"
        "jge 10f\n\t"
        "fld %%st(0)\n\t"
        "fmul %%st, %%st(1)\n\t"
        "fmul %%st(2), %%st\n\t"
        "fxch %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(1)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fcompl %[four]\n\t"
        "fnstsw %%ax\n\t"
        "testb $5, %%ah\n\t"
        "jz 11f\n\t"
        "fsubrp %%st, %%st(1)\n\t"
        "fldl 96(%[p])\n\t"
        "faddl 104(%[p])\n\t"
        "faddp %%st, %%st(1)\n\t"
        "fldl %[two]\n\t"
        "fmulp %%st, %%st(2)\n\t"
        "fldl 120(%[p])\n\t"
        "faddl 128(%[p])\n\t"
        "faddp %%st, %%st(2)\n\t"
        "fld %%st(2)\n\t"
        "fmul %%st, %%st(3)\n\t"
        "fmul %%st(4), %%st\n\t"
        "fxch %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(3)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fcompl %[four]\n\t"
        "fnstsw %%ax\n\t"
        "testb $5, %%ah\n\t"
        "jz 12f\n\t"
        "fsubrp %%st, %%st(3)\n\t"
        "fldl 144(%[p])\n\t"
        "faddl 152(%[p])\n\t"
        "faddp %%st, %%st(3)\n\t"
        "fldl %[two]\n\t"
        "fmulp %%st, %%st(4)\n\t"
        "fldl 168(%[p])\n\t"
        "faddl 176(%[p])\n\t"
        "faddp %%st, %%st(4)\n\t"
        "fld %%st(4)\n\t"
        "fmul %%st, %%st(5)\n\t"
        "fmul %%st(6), %%st\n\t"
        "fxch %%st(6)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fld %%st(5)\n\t"
        "fadd %%st(1), %%st\n\t"
        "fcompl %[four]\n\t"
        "fnstsw %%ax\n\t"
        "testb $5, %%ah\n\t"
        "jz 13f\n\t"
        "fsubrp %%st, %%st(5)\n\t"
        "fldl 192(%[p])\n\t"
        "faddl 200(%[p])\n\t"
        "faddp %%st, %%st(5)\n\t"
        "fldl %[two]\n\t"
        "fmulp %%st, %%st(6)\n\t"
        "fldl 216(%[p])\n\t"
        "faddl 224(%[p])\n\t"
        "faddp %%st, %%st(6)\n\t"
        "incl %[k]\n\t"
        "jmp 1b\n\t"
        "11:\n\t"
        "movl $1, %[c]\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstpt 64(%[p])\n\t"
        "fstpt 80(%[p])\n\t"
        "jmp 20f\n\t"
        "12:\n\t"
        "movl $2, %[c]\n\t"
        "fstp %%st(0)\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fstpt 64(%[p])\n\t"
        "fstpt 80(%[p])\n\t"
        "jmp 20f\n\t"
        "13:\n\t"
        "movl $3, %[c]\n\t"
        "fstp %%st(0)\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "jmp 20f\n\t"
        "10:\n\t"
        "movl $0, %[c]\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 48(%[p])\n\t"
        "fstpt 64(%[p])\n\t"
        "fstpt 80(%[p])\n\t"
        "20:\n\t"
        : [k] "=&r"(k), [c] "=&r"(code)
        : [p] "r"(p), [m] "r"(rounds), [four] "m"(Four), [two] "m"(Two)
        : "memory", "cc", "rax", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
          "st(7)");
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
    int next = 0;
    // Takes the next point that needs more than the first few steps.
    auto take = [&](long double& re, long double& im, TConst& cr, TConst& ci, int& left) {
        while (next < count) {
            const int i = next++;
            int result;
            if (Begin(cRe[i], cIm[i], limit, PlainSteps, re, im, left, result)) {
                out[i] = result;
                continue;
            }
            if (!Split(cRe[i], cr) || !Split(cIm[i], ci)) {
                out[i] = ContinueIterate(re, im, cRe[i], cIm[i], left, limit);
                continue;
            }
            return i;
        }
        return -1;
    };

    // Three at a time while there are points for three lanes.
    TLaneTriple triple{};
    int index[3], left[3];
    for (int j = 0; j < 3; ++j)
        index[j] = take(triple.State[j][0], triple.State[j][1], triple.C[j][0], triple.C[j][1], left[j]);
    while (index[0] >= 0 && index[1] >= 0 && index[2] >= 0) {
        if (stopped()) return false;
        const int rounds = std::min(left[0], std::min(left[1], left[2]));
        int why;
        const int k = RunTriple(&triple, rounds, &why);
        for (int j = 0; j < 3; ++j) {
            left[j] -= (why != RanOut && j < why - 1) ? k + 1 : k;
            const bool escaped = why == j + 1;
            if (escaped || left[j] == 0) {
                out[index[j]] = escaped ? limit - left[j] : 0;
                index[j] = take(triple.State[j][0], triple.State[j][1], triple.C[j][0], triple.C[j][1], left[j]);
            }
        }
    }

    // The last two go on as a pair.
    TLanePair pair{};
    int aIndex = -1, bIndex = -1, aLeft = 0, bLeft = 0;
    for (int j = 0; j < 3; ++j) {
        if (index[j] < 0) continue;
        if (aIndex < 0) {
            aIndex = index[j];
            aLeft = left[j];
            pair.ARe = triple.State[j][0];
            pair.AIm = triple.State[j][1];
            pair.ACRe = triple.C[j][0];
            pair.ACIm = triple.C[j][1];
        } else {
            bIndex = index[j];
            bLeft = left[j];
            pair.BRe = triple.State[j][0];
            pair.BIm = triple.State[j][1];
            pair.BCRe = triple.C[j][0];
            pair.BCIm = triple.C[j][1];
        }
    }
    auto loadA = [&] { aIndex = take(pair.ARe, pair.AIm, pair.ACRe, pair.ACIm, aLeft); };
    auto loadB = [&] { bIndex = take(pair.BRe, pair.BIm, pair.BCRe, pair.BCIm, bLeft); };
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
        out[aIndex] = ContinueIterate(pair.ARe, pair.AIm, cRe[aIndex], cIm[aIndex], aLeft, limit);
    if (bIndex >= 0)
        out[bIndex] = ContinueIterate(pair.BRe, pair.BIm, cRe[bIndex], cIm[bIndex], bLeft, limit);
    return !stopped();
#else
    for (int i = 0; i < count; ++i) {
        if (stopped()) return false;
        out[i] = Iterate(cRe[i], cIm[i], limit);
    }
    return true;
#endif
}
