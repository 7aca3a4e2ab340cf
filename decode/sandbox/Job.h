#pragma once
// A decoder child's work: one job on one file (or none), named, with its arguments, and what
// it gives back. The decoder program knows the jobs of the viewer (Jobs.h); a test decoder
// adds its own.

#include "../IEBitmap.h"
#include "../readers/Registry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sandbox {

// What the viewer asks of a child.
struct TJobRequest {
    std::string job;    // its name in the child's table
    std::string format; // names the format in the errors the viewer makes of a failure
    std::string args;   // the job's own (Jobs.h says what each job's hold)
    // The child loads the codecs library before its sandbox (readers/Codecs.h).
    bool codecs = false;
    // The read runs on one thread in the child too: the viewer's caller is in a TSerialScope
    // (Parallel.h), as when a batch gives every pair a core of its own.
    bool serial = false;
};

// What a job gives back: a picture (its buffers are the child's shared memory), a few
// numbers, a text.
struct TJobOutcome {
    TIEBitmap bitmap;
    std::vector<int32_t> values;
    std::string text;
};

// In the child: a job of its table. prepare runs before the sandbox is on and loads what run
// needs from the file system; run decodes, sandboxed. file is the opened file (fd -1 when the
// job was given none), its head read in the child.
struct TJob {
    std::string name;
    std::function<void(const TJobRequest& request)> prepare;
    std::function<TJobOutcome(const TJobRequest& request, const readers::TImageSource& file)> run;
};

} // namespace sandbox
