#include "Codecs.h"

#include <dlfcn.h>
#include <mutex>

namespace readers {

namespace {

constexpr const char* kLibrary = "libsvcodecs.so";

// Beside the library that holds this function: both are built into, and installed in, one
// folder.
std::string LibraryPath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&LibraryPath), &info) || !info.dli_fname)
        return kLibrary;
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? kLibrary : self.substr(0, slash + 1) + kLibrary;
}

} // namespace

namespace {
std::mutex m;
const CodecReads* table = nullptr;
bool sealed = false;
} // namespace

void SealCodecs() {
    const std::lock_guard lock(m);
    sealed = true;
}

const CodecReads& Codecs(const std::string& format) {
    const std::lock_guard lock(m);
    if (table) return *table;
    if (sealed) throw ENeedsCodecs();
    const std::string path = LibraryPath();
    // Never unloaded: the table and the libraries' state live as long as the program.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const CodecReads* (*)();
    const auto entry =
        handle ? reinterpret_cast<Entry>(::dlsym(handle, "SplitViewCodecReads")) : nullptr;
    if (!entry) {
        const char* why = ::dlerror();
        ThrowUnsupported("The " + format + " format (its decoders, " + path +
                         ", could not be loaded: " + (why ? why : "no table in it") + ")");
    }
    table = entry();
    return *table;
}

} // namespace readers
