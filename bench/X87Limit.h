#pragma once
// What this machine's x87 unit can do on one core: the clock (a chain of dependent integer
// adds, one per cycle) and the rate of independent x87 arithmetic (seven chains of fmul and
// fadd, as many as the registers hold besides the operand). A step of the iteration is 9 such
// operations (3 multiplications, 6 additions), so rate / 9 is the most steps a core can make.
// Times are the thread's own CPU time, best of several runs, so a busy machine skews them
// little.
#include <ctime>
#include <algorithm>

struct TX87Limit {
    double ClockHz = 0;       // cycles per second
    double OpsPerSecond = 0;  // independent x87 arithmetic operations per second
    static constexpr double OpsPerStep = 9;
    double OpsPerCycle() const { return OpsPerSecond / ClockHz; }
    double StepsPerSecond() const { return OpsPerSecond / OpsPerStep; }
    double CyclesPerStep(double stepsPerSecond) const { return ClockHz / stepsPerSecond; }
    double Fraction(double stepsPerSecond) const { return stepsPerSecond / StepsPerSecond(); }
};

namespace x87limit {

inline double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// 64 dependent adds per round.
inline double AddChainRate(long rounds) {
    const double start = ThreadSeconds();
    unsigned long x = 0;
    for (long i = 0; i < rounds; ++i) {
#define ZOLVA_ADD8 "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t" \
                   "add %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\tadd %1, %0\n\t"
        asm volatile(ZOLVA_ADD8 ZOLVA_ADD8 ZOLVA_ADD8 ZOLVA_ADD8 ZOLVA_ADD8 ZOLVA_ADD8
                         ZOLVA_ADD8 ZOLVA_ADD8
                     : "+r"(x)
                     : "r"(1UL));
#undef ZOLVA_ADD8
    }
    return 64.0 * rounds / (ThreadSeconds() - start);
}

// 224 x87 operations per round on seven independent chains, 2 multiplications to 5 additions.
inline double X87Rate(long rounds) {
    const double start = ThreadSeconds();
    for (long i = 0; i < rounds; ++i) {
#define ZOLVA_X87_7 "fmul %%st(0), %%st(1)\n\tfadd %%st(0), %%st(2)\n\tfadd %%st(0), %%st(3)\n\t" \
                    "fmul %%st(0), %%st(4)\n\tfadd %%st(0), %%st(5)\n\tfadd %%st(0), %%st(6)\n\t" \
                    "fadd %%st(0), %%st(7)\n\t"
        asm volatile("fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
#define ZOLVA_X87_56 ZOLVA_X87_7 ZOLVA_X87_7 ZOLVA_X87_7 ZOLVA_X87_7 ZOLVA_X87_7 ZOLVA_X87_7 \
                     ZOLVA_X87_7 ZOLVA_X87_7
                     ZOLVA_X87_56 ZOLVA_X87_56 ZOLVA_X87_56 ZOLVA_X87_56
                     "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
                     :
                     :
                     : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
#undef ZOLVA_X87_56
#undef ZOLVA_X87_7
    }
    return 224.0 * rounds / (ThreadSeconds() - start);
}

}  // namespace x87limit

inline TX87Limit MeasureX87Limit() {
    TX87Limit limit;
    for (int run = 0; run < 5; ++run) {
        limit.ClockHz = std::max(limit.ClockHz, x87limit::AddChainRate(2'000'000));
        limit.OpsPerSecond = std::max(limit.OpsPerSecond, x87limit::X87Rate(250'000));
    }
    return limit;
}
