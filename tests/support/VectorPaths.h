#pragma once
// The vector paths a pixel test checks against each other: SSE2 (the x86-64 baseline) and
// AVX2 where the processor has it. A row labelled AVX2 runs only on a processor with AVX2;
// elsewhere it is left out and the test ends in a skip that says so (its other rows having run
// and counted), rather than passing with the SSE2 path under the AVX2 label.

#include "Simd.h"

#include <gtest/gtest.h>

class TVectorPaths {
public:
    TVectorPaths() {
        AllowAvx2(true);
        hasAvx2_ = UseAvx2();
    }
    ~TVectorPaths() { AllowAvx2(true); }
    TVectorPaths(const TVectorPaths&) = delete;
    TVectorPaths& operator=(const TVectorPaths&) = delete;

    bool HasAvx2() const { return hasAvx2_; }
    // Sets the path for the rows that follow: false (the rows are to be left out) when avx2 is
    // asked for and the processor has none.
    bool Use(bool avx2) {
        if (avx2 && !hasAvx2_) {
            missed_ = true;
            return false;
        }
        AllowAvx2(avx2);
        return true;
    }
    // Some AVX2 rows were left out.
    bool Missed() const { return missed_; }
    static const char* Name(bool avx2) { return avx2 ? "AVX2" : "SSE2"; }

private:
    bool hasAvx2_ = false;
    bool missed_ = false;
};

// At the end of a test with AVX2 rows: a skip naming why, when they were left out.
#define SKIP_IF_AVX2_ROWS_MISSED(paths)                                                            \
    if ((paths).Missed())                                                                          \
    GTEST_SKIP() << "this processor has no AVX2: the rows labelled AVX2 did not run (the SSE2 "    \
                    "rows did)"
