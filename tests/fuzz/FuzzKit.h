#pragma once
// What the fuzz targets share.
#include "core/DocFile.h"

#include <cstdint>
#include <cstdlib>

// Counts what an export writes; a big image must not need its size in memory here.
class TCountingSink : public TByteSink {
public:
    bool Write(const void*, size_t size) override {
        Bytes += size;
        return true;
    }
    uint64_t Bytes = 0;
};

// A broken promise is a finding: end the run where the fuzzer sees it.
inline void Check(bool ok) {
    if (!ok) std::abort();
}
