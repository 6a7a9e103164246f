#pragma once
// The 10-byte x87 extended real as it lies in a record: 64-bit significand with its
// explicit integer bit, then sign and 15-bit exponent. On x86-64 a long double holds
// exactly this value in its first ten bytes, so conversion is a byte copy.
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>

static_assert(LDBL_MANT_DIG == 64, "Zolva computes in 80-bit x87 extended precision");
static_assert(std::endian::native == std::endian::little, "records are little-endian");

struct Extended {
    uint8_t Bytes[10];

    // Straight between the ten bytes and the FPU: a copy through a 16-byte slot stalls the
    // load behind the stores (the deep table reads millions of these).
    static Extended From(long double v) {
        Extended e;
        e = v;
        return e;
    }
    long double Value() const {
#if defined(__x86_64__) && defined(__GNUC__)
        long double v;
        asm("fldt %1" : "=t"(v) : "m"(*reinterpret_cast<const uint8_t(*)[10]>(Bytes)));
        return v;
#else
        long double v = 0.0L;
        std::memcpy(&v, Bytes, 10);
        return v;
#endif
    }
    operator long double() const { return Value(); }
    Extended& operator=(long double v) {
#if defined(__x86_64__) && defined(__GNUC__)
        asm("fstpt %0" : "=m"(*reinterpret_cast<uint8_t(*)[10]>(Bytes)) : "t"(v) : "st");
#else
        std::memcpy(Bytes, &v, 10);
#endif
        return *this;
    }
};
static_assert(sizeof(Extended) == 10 && alignof(Extended) == 1);
