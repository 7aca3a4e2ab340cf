#pragma once
// The records that the viewer and a decoder child exchange over their socket (a Unix
// SOCK_SEQPACKET pair, so each record arrives whole or not at all): a kind byte, its fields in
// order, and at most one descriptor beside it (SCM_RIGHTS). Nothing of a picture's pixels
// travels here: they are in shared memory (Launcher.h, Child.h).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// The largest record either side sends or accepts, in bytes.
constexpr size_t kMaxRecord = size_t(64) << 10;

enum Kind : uint8_t {
    // viewer -> child
    kJob = 1,          // str job, str format, str path, i64 size, u64 budget MiB (0: none fixed),
                       // u64 bytes held, u8 codecs, str args, u8 keep precise samples; the
                       // file's descriptor, if any
    kPlaneGranted = 2, // u32 id; the memory's descriptor
    kPlaneRefused = 3, //
    kOpened = 4,       // the descriptor
    kOpenRefused = 5,  // i32 errno
    // child -> viewer
    kPlane = 10,     // u64 bytes: memory for a pixel buffer
    kFreePlane = 11, // u32 id
    kProgress = 12,  // i64 done, i64 total (rows)
    kFinal = 13,     // u32 pixels id (0: what was told no longer holds), u32 alpha id (0: none),
                     // i32 width, i32 height, u8 pixel format, i32 rows
    kResult = 14,    // u32 pixels id, u32 alpha id, i32 width, i32 height, u8 pixel format,
                     // [768 palette bytes for ie8p], u32 count, i32 values..., str text,
                     // i64 peak resident KiB (PeakKiB), u32 precise samples id (0: none), u8 their
                     // depth (TSampleDepth), u8 their channels
    kError = 15,     // u8 error kind, str message
    kOpen = 16,      // str path, i32 flags: a file the child's libraries insist on opening
    kStarted = 17,   // i64 peak resident KiB (PeakKiB): the child is ready, waits for its job

    // viewer -> fork server (Child.cpp: ServeForks)
    kFork = 20,       // the new child's socket
    kForkStatus = 21, // the pipe its wait status is written to once it has ended
    // fork server -> viewer
    kForked = 22, // i32 process id (-1: none), i32 errno; a pidfd of the child
};

// Errors as the child's job threw them.
enum ErrorKind : uint8_t {
    kNotMine = 1,
    kCorrupt = 2,
    kTooLarge = 3,
    kUnsupported = 4,
    kOutOfMemory = 5,
    kOther = 6,
    kNeedsCodecs = 7, // the job needs the codecs library, which the child had not loaded
    // readers::EReadApart, with its error as a corrupt image or an unsupported format
    kApartCorrupt = 8,
    kApartUnsupported = 9,
};

// Thrown on reading past a record's end or a field past its bounds: a record not understood.
class EBadRecord : public std::exception {
public:
    const char* what() const noexcept override { return "a record was not understood"; }
};

class TRecord {
public:
    explicit TRecord(uint8_t kind = 0) : bytes_{kind} {}
    uint8_t Kind() const { return bytes_.empty() ? 0 : bytes_[0]; }

    template <class T> TRecord& Put(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof v);
        return *this;
    }
    TRecord& PutBytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    TRecord& PutString(std::string_view s) {
        Put<uint32_t>(uint32_t(s.size()));
        return PutBytes(s.data(), s.size());
    }

    template <class T> T Get() {
        T v{};
        GetBytes(&v, sizeof v);
        return v;
    }
    void GetBytes(void* to, size_t n) {
        if (n > bytes_.size() - pos_) throw EBadRecord();
        std::memcpy(to, bytes_.data() + pos_, n);
        pos_ += n;
    }
    std::string GetString() {
        const uint32_t n = Get<uint32_t>();
        if (n > bytes_.size() - pos_) throw EBadRecord();
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        return s;
    }

    std::vector<uint8_t>& Bytes() { return bytes_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // Reading starts after the kind byte again.
    void Rewind() { pos_ = 1; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 1;
};

// Sends record (at most kMaxRecord bytes) with fd beside it when fd >= 0. False when the peer
// has gone or the socket fails.
bool Send(int socket, const TRecord& record, int fd = -1);
// Receives one record, blocking; a descriptor that came with it goes to *fd (close-on-exec),
// else *fd = -1. False at the end (the peer has gone) or on a failed read; an empty record or
// one cut short counts as a failure.
bool Receive(int socket, TRecord& record, int* fd);

} // namespace sandbox
