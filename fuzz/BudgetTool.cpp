// Prints the image memory budget in MiB, for the scripts that set libFuzzer's limits.
#include "MemoryBudget.h"

#include <cstdio>

int main() {
    std::printf("%llu\n", static_cast<unsigned long long>(ImageMemoryBudget() >> 20));
    return 0;
}
