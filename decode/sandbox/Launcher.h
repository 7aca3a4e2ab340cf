#pragma once
// The viewer's side of the decoder children (Child.h): every read of a file's content happens
// in one. A child is a fork of a fork server: the decoder program (splitview-decode, beside
// libsvdecode.so; the environment variable SPLITVIEW_DECODER names another, as the tests do)
// started with posix_spawn, so nothing of the viewer's threads, locks or memory is in it, and
// single-threaded from its start to its end, so that each fork of it is a whole process. It has
// its libraries loaded and relocated once, so a child is ready in a fraction of the time a new
// program takes; one server for each program and kind (with the codecs library loaded or
// without), started at the first child of its kind, started again should it end. Where no
// server can be had, children are started as programs of their own. A child waits ready for
// the next job, started in the background by a thread of the launcher's own (and two with the
// codecs library loaded, once a job has needed that); a job that finds none starts one.
//
// A job's child asks for each pixel buffer it makes: the viewer checks the size against what a
// decode may hold (twice the image budget and 512 MiB), makes a memfd of it, seals it against
// shrinking and growing (so the child cannot make the viewer fault), maps it and hands it
// over; the picture the child returns is those mappings, taken over as they are. Rows the
// child reports final are reported here, on the calling thread, for the bitmap made of its
// mappings (TProgress::RowsFinal), and its progress as rows (ReportRows); a Cancel of the
// current progress kills the child within a tenth of a second. The child's limits: its time
// (kChildTime to begin, then as long again plus kChildNanosPerPixel for each byte of each
// buffer it is given), its memory (as above, and an address-space limit in the child), the
// processor time of its own limit, and its sandbox.
//
// What the child's libraries insist on opening by name it asks for here: this opens only the
// file being decoded, again, and regular files under the system's font folders and DCMTK's
// dictionaries, read-only.

#include "../readers/Isolation.h"
#include "../readers/Registry.h"
#include "Job.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace sandbox {

// The program the children run: $SPLITVIEW_DECODER when set and not empty, else
// splitview-decode in the folder of the library that holds this code.
std::string DecoderProgram();

// Runs request in a child on file (null: the job reads none) and gives back its outcome. A
// child that needed the codecs library and had not loaded it runs again in one that has.
// time: the child's time to begin (kChildTime above). Errors: those the job threw, as the same kind
// with the same message (ENotMyFormat too); ECorruptImage naming request.format for a crash, an
// abort, an end by its sandbox, a run past time ("The ... file is damaged or truncated:
// ...") or a child that could not be started ("The ... file could not be read: ..."); EAbort
// when the current progress of this thread is cancelled.
TJobOutcome RunJob(const TJobRequest& request, const readers::TImageSource* file,
                   std::chrono::milliseconds time = readers::kChildTime);

// The last job's child of this process: its process id (from the moment its job is sent, so a
// progress observer sees it during the decode), and its peak resident size less its pages of
// mapped files (the libraries', shared with other processes), when it had said it, at its start
// and at its end (KiB; 0: not said).
struct TChildRecord {
    pid_t pid = 0;
    int64_t startedKiB = 0;
    int64_t peakKiB = 0;
};
TChildRecord LastChild();

// What a decoder child gets on this machine, as one line (Sandbox.h: Describe), from a child
// that confines itself and says so; the reason when no child could be started.
std::string SandboxSummary();

} // namespace sandbox
