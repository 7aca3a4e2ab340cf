/*
 * Keeps a per-thread pointer to the progress in force. Scopes save and restore it, so they nest,
 * and the free functions forward to it or do nothing when it is null.
 */
#include "Progress.h"

#include "IETypes.h"

#include <algorithm>

namespace {
thread_local TProgress* current = nullptr;
}

void TProgress::BeginStep(int index) {
    // Clearing the rows before moving the step keeps a reading taken between these stores from
    // pairing the new step with the old full count: entering step 1 of 2 would show 1.0, not 0.5.
    total_.store(0);
    done_.store(0);
    step_.store(std::clamp(index, 0, steps_ - 1));
    Check();
}

void TProgress::Rows(int64_t done, int64_t total) {
    total_.store(std::max<int64_t>(total, 0));
    done_.store(std::clamp<int64_t>(done, 0, std::max<int64_t>(total, 0)));
    if (Observer) Observer(*this);
    Check();
}

void TProgress::Check() const {
    if (Cancelled()) throw EAbort();
}

double TProgress::Fraction() const {
    const int64_t total = total_.load(), done = done_.load();
    const double inStep = total > 0 ? double(done) / double(total) : 0.0;
    return std::clamp((step_.load() + inStep) / steps_, 0.0, 1.0);
}

TProgressScope::TProgressScope(TProgress* progress) : previous_(current) {
    current = progress;
}

TProgressScope::~TProgressScope() {
    current = previous_;
}

TProgress* CurrentProgress() {
    return current;
}

void CheckCancelled() {
    if (current) current->Check();
}

void ReportRows(int64_t done, int64_t total) {
    if (current) current->Rows(done, total);
}

void ReportFinalRows(const TIEBitmap* bitmap, int rows) {
    if (current && current->RowsFinal) current->RowsFinal(bitmap, rows);
}

TRetractFinalRowsOnThrow::~TRetractFinalRowsOnThrow() {
    // The count exceeds the stored one only if an exception began after construction.
    if (std::uncaught_exceptions() > exceptions_) ReportFinalRows(nullptr, 0);
}
