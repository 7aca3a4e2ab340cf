// Built into the decoder programs of the sanitizer build only. A decoder child there cannot have
// the release build's address-space limit (the sanitizer's shadow memory takes terabytes of
// addresses), so AddressSanitizer's allocator refuses instead any one allocation larger than
// that limit would let through (half the machine's memory, as twice the largest image budget,
// and 512 MiB), as a failed allocation: a library that asks for gigabytes on a damaged file
// fails as it does in the release build. Options in ASAN_OPTIONS are applied after these.

#include <unistd.h>

// Called as the sanitizer starts, before anything else may run: no C library formatting.
// Not instrumented itself: the shadow memory does not exist yet.
extern "C" __attribute__((visibility("default"), used, no_sanitize("address", "undefined")))
const char*
__asan_default_options() {
    static char options[96] = "allocator_may_return_null=1:max_allocation_size_mb=";
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    unsigned long long mib =
        (pages > 0 && size > 0 ? (unsigned long long)pages * size / 2 / (1 << 20) : 4096) + 512;
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + mib % 10);
        mib /= 10;
    } while (mib > 0);
    char* end = options;
    while (*end)
        ++end;
    while (n > 0)
        *end++ = digits[--n];
    *end = 0;
    return options;
}
