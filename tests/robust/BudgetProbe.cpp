// Loads files under a cap on the address space, to show that a header claiming a huge image is
// refused before anything of that size is allocated. Run by BudgetTest.cpp:
//   robust_budget_probe HEADROOM_MIB WARM... -- FILE...
// Each WARM file is loaded before the cap is set (so libraries reach their steady state); then
// the address space is capped at its current size plus HEADROOM_MIB and every FILE is loaded.
// One line per FILE on stdout: "image W H", "error TYPE MESSAGE" or "bad_alloc". The special
// FILE "alloc:N" allocates N MiB instead, to show the cap works.

#include "IEBitmap.h"
#include "IETypes.h"
#include "ImageEnIO.h"
#include "ImageEnView.h"

#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <sys/resource.h>
#include <typeinfo>

namespace {

unsigned long long VmSizeBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    unsigned long long kib = 0;
    while (status >> key)
        if (key == "VmSize:" && status >> kib) return kib * 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qargc = 1;
    QApplication app(qargc, argv);
    TImageEnView view;
    const unsigned long long headroom = std::strtoull(argv[1], nullptr, 10) << 20;

    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        try {
            view.IO().LoadFromFile(QString::fromLocal8Bit(argv[i]), true);
        } catch (const std::exception& e) {
            std::printf("warm-up failed: %s: %s\n", argv[i], e.what());
            return 3;
        }
    }
    view.IEBitmap()->Allocate(1, 1, TIEPixelFormat::ie24RGB);

    const unsigned long long vm = VmSizeBytes();
    if (vm == 0) return 4;
    const rlimit cap{rlim_t(vm + headroom), rlim_t(vm + headroom)};
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 5;

    for (++i; i < argc; ++i) {
        const std::string arg = argv[i];
        try {
            if (arg.rfind("alloc:", 0) == 0) {
                const size_t bytes = size_t(std::stoull(arg.substr(6))) << 20;
                std::unique_ptr<char[]> block(new char[bytes]);
                block[bytes - 1] = 1;
                std::printf("allocated\n");
                continue;
            }
            view.IO().LoadFromFile(QString::fromLocal8Bit(argv[i]), true);
            std::printf("image %d %d\n", view.IEBitmap()->Width(), view.IEBitmap()->Height());
        } catch (const std::bad_alloc&) {
            std::printf("bad_alloc\n");
        } catch (const std::exception& e) {
            std::printf("error %s %s\n", typeid(e).name(), e.what());
        }
        std::fflush(stdout);
        view.IEBitmap()->Allocate(1, 1, TIEPixelFormat::ie24RGB);
    }
    return 0;
}
