#include "Simd.h"

#include <atomic>

namespace {

std::atomic<bool> allowed{true};

bool ProcessorHasAvx2() {
#if defined(__x86_64__)
    // May run before the compiler's own start-up code has looked at the processor.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

bool UseAvx2() {
    static const bool has = ProcessorHasAvx2();
    return has && allowed.load(std::memory_order_relaxed);
}

void AllowAvx2(bool allow) {
    allowed.store(allow, std::memory_order_relaxed);
}
