#pragma once
// The decoder child's side: the decoder program (splitview-decode, or a test decoder) is this
// RunDecoder. Started by the viewer (Launcher.h) with its socket as descriptor 3, it waits for
// one job, loads what the job needs, confines itself (Sandbox.h) before it reads a byte of the
// file, runs the job and ends. Every pixel buffer it makes is shared memory the viewer gives it
// (the viewer checks each against its budget and seals it against shrinking and growing), so
// a decoded picture is the viewer's without a copy; rows reported final and progress go to
// the viewer as records (Channel.h).

#include "Job.h"

#include <string>
#include <sys/stat.h>

#include <vector>

namespace sandbox {

// The program's main. jobs: the table it serves (ViewerJobs() and a test decoder's own).
// argv[1] is the viewer's process id; "--codecs" after it loads the codecs library before the
// job arrives.
int RunDecoder(int argc, char** argv, const std::vector<TJob>& jobs);

// For the open and fopen of the decoder program (Interpose.cpp): before the sandbox is on,
// -2 (open it as usual). After, a file a library insists on opening by name is asked of the
// viewer, which opens only the file being decoded (by its /proc/self/fd name) and font files
// under the system's font folders, read-only: the descriptor, or -1 with errno set.
int BrokerOpen(const char* path, int flags);

// stat and access for the decoder program likewise: -2 before the sandbox; after, the file
// being decoded is its own descriptor's fstat, anything else what BrokerOpen allows (opened,
// looked at, closed). Write and execute access are refused (EACCES).
int BrokerStat(const char* path, struct stat* st);
int BrokerAccess(const char* path, int mode);

// Whether this process is a decoder child past its sandbox.
bool Sandboxed();
// In a decoder child past its sandbox: what it got (Sandbox.h: Describe).
std::string SandboxDescription();

} // namespace sandbox
