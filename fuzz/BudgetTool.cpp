// Prints the image memory budget in MiB, for the scripts that set libFuzzer's limits (they fix
// it with SPLITVIEW_IMAGE_BUDGET_MIB, see MemoryBudget.h).
#include "MemoryBudget.h"

#include <cstdio>

int main() {
    std::printf("%llu\n", static_cast<unsigned long long>(ImageMemoryBudget() >> 20));
    return 0;
}
