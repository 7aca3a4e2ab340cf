#pragma once
// Splitting the work of one call across cores. The caller runs a share itself and gets control
// back only when every share is done, so to the caller (the GUI thread) it is one ordinary,
// synchronous call; the shares write disjoint outputs, so the result does not depend on how
// the work was split.

#include <cstdint>
#include <functional>

// Calls body(begin, end) for consecutive bands that together cover [0, count) exactly once,
// each band at least minPerBand items long (a job too small to share runs on the calling
// thread alone), and returns when all bands have run. body must not throw and must be safe to
// run on several threads at once for different bands. A call made while another is being
// shared (from another thread, or from inside body), in a child made by fork(), or on a thread
// inside a TSerialScope, runs on its calling thread alone.
void ParallelFor(int64_t count, int64_t minPerBand,
                 const std::function<void(int64_t begin, int64_t end)>& body);

// Rows per band for a loop over rows of bytesPerRow bytes of output each (>= 1): bands of about
// 64 KiB, small enough that a repaint of a few columns still spreads across the threads and
// that a band's rows stay in the core's cache between the steps of one pass.
int64_t RowsPerBand(int64_t bytesPerRow);

// How many threads a ParallelFor may use at most, the calling thread included (>= 1).
int ParallelThreads();

// While one lives, the work of this thread runs on it alone: its ParallelFor calls, and the
// helper threads a reader would start (InSerialScope). For work that keeps every core busy
// with threads of its own already (a batch of pairs, one a thread), where sharing would only
// take cores from the others. Scopes nest.
class TSerialScope {
public:
    TSerialScope();
    ~TSerialScope();
    TSerialScope(const TSerialScope&) = delete;
    TSerialScope& operator=(const TSerialScope&) = delete;

private:
    const bool previous_;
};

// Whether this thread is inside a TSerialScope.
bool InSerialScope();
