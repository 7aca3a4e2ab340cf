#include "PngRows.h"

#include "../IEBitmap.h"
#include "../Parallel.h"
#include "../Progress.h"
#include "ReaderSupport.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h> // SSSE3, for functions that ask for it
#endif
#include <string>
#include <vector>

namespace readers::pngrows {

namespace {

const std::string kFormat = "PNG";
// Compressed bytes read at a time, and inflated rows held at a time (about).
constexpr size_t kInputBytes = size_t(256) << 10;
constexpr size_t kOutputBytes = size_t(1) << 20;

[[noreturn]] void Fail(const std::string& why) {
    ThrowDecoderMessage(kFormat, why);
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The compressed bytes of consecutive IDAT chunks, each chunk's CRC checked once it has been
// read through.
class TIdat {
public:
    TIdat(const TReadBytes& read, uint32_t length) : read_(read), left_(length) { Begin(); }

    // Up to n more compressed bytes into to (at least one); throws when the image data ends.
    size_t Next(uint8_t* to, size_t n) {
        while (left_ == 0) {
            Finish();
            uint8_t header[8];
            Exactly(header, 8);
            // The image data ends with its chunks: a stream that needs more is short.
            if (std::memcmp(header + 4, "IDAT", 4) != 0) Fail("Not enough image data");
            left_ = Be32(header);
            Begin();
        }
        const size_t k = std::min<size_t>(n, left_);
        Exactly(to, k);
        crc_ = crc32_gzip_refl(crc_, to, k);
        left_ -= uint32_t(k);
        return k;
    }

    // The stream has ended: the rest of its chunk is read through and checked.
    void End() {
        uint8_t skip[4096];
        while (left_ > 0) {
            const size_t k = std::min<size_t>(sizeof skip, left_);
            Exactly(skip, k);
            crc_ = crc32_gzip_refl(crc_, skip, k);
            left_ -= uint32_t(k);
        }
        Finish();
    }

private:
    void Begin() { crc_ = crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>("IDAT"), 4); }
    void Finish() {
        uint8_t stored[4];
        Exactly(stored, 4);
        if (Be32(stored) != crc_) Fail("IDAT: CRC error");
    }
    void Exactly(uint8_t* to, size_t n) {
        if (read_(to, n) != n) Fail("the file ends before the image does");
    }

    const TReadBytes& read_;
    uint32_t left_;
    uint32_t crc_ = 0;
};

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row filtered (n bytes after its filter byte) unfiltered into out, prev the row above as
// unfiltered (zeros above the first), bpp bytes a pixel; out and prev may not overlap filtered.
template <int bpp>
void Unfilter(uint8_t type, const uint8_t* filtered, const uint8_t* prev, uint8_t* out, size_t n) {
    switch (type) {
    case 0:
        std::memcpy(out, filtered, n);
        return;
    case 1:
        for (size_t i = 0; i < size_t(bpp) && i < n; ++i)
            out[i] = filtered[i];
        for (size_t i = size_t(bpp); i < n; ++i)
            out[i] = uint8_t(filtered[i] + out[i - bpp]);
        return;
    case 2:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(filtered[i] + prev[i]);
        return;
    case 3:
        for (size_t i = 0; i < size_t(bpp) && i < n; ++i)
            out[i] = uint8_t(filtered[i] + (prev[i] >> 1));
        for (size_t i = size_t(bpp); i < n; ++i)
            out[i] = uint8_t(filtered[i] + ((unsigned(out[i - bpp]) + prev[i]) >> 1));
        return;
    case 4:
        for (size_t i = 0; i < size_t(bpp) && i < n; ++i)
            out[i] = uint8_t(filtered[i] + prev[i]); // Paeth of (0, b, 0) is b
        for (size_t i = size_t(bpp); i < n; ++i)
            out[i] = uint8_t(filtered[i] + Paeth(out[i - bpp], prev[i], prev[i - bpp]));
        return;
    default:
        Fail("bad adaptive filter value");
    }
}

#ifdef __SSE2__
// Sub, Avg and Paeth of 3- and 4-byte pixels a pixel at a time, the pixel in the low bytes of a
// register (its channels' chains run side by side): the same arithmetic as Unfilter's, byte by
// byte. Reads 4 bytes a pixel from filtered and prev (one past a 3-byte row's end: both must
// have it), writes 4 a pixel to out but the last pixel's bpp. With swap (3-byte pixels), each
// filtered pixel's first and third byte are exchanged as it is read: the filters work channel
// by channel, so an RGB row unfilters so into BGR against a BGR row above.
template <int bpp, bool swap = false>
void UnfilterPixels(uint8_t type, const uint8_t* filtered, const uint8_t* prev, uint8_t* out,
                    size_t n) {
    const auto load = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int32_t(v));
    };
    // The filtered pixel with its first and third byte exchanged (RGB to BGR).
    const auto loadSwapped = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
        return _mm_cvtsi32_si128(int32_t(v));
    };
    const size_t pixels = n / bpp;
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero; // the pixel to the left in out, and in prev
    for (size_t i = 0; i < pixels; ++i) {
        const size_t at = i * bpp;
        const __m128i x = swap ? loadSwapped(filtered + at) : load(filtered + at);
        const __m128i b = load(prev + at);
        if (type == 1) {
            a = _mm_add_epi8(x, a);
        } else if (type == 3) {
            // floor((a + b) / 2): the rounded-up average less the carried low bit.
            const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b),
                                             _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
            a = _mm_add_epi8(x, avg);
        } else {
            // Paeth in 16-bit lanes: p = a + b - c; the nearest of a, b, c to p, in that order.
            const __m128i a16 = _mm_unpacklo_epi8(a, zero), b16 = _mm_unpacklo_epi8(b, zero),
                          c16 = _mm_unpacklo_epi8(c, zero);
            const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
            const __m128i pa = abs16(_mm_sub_epi16(b16, c16)), pb = abs16(_mm_sub_epi16(a16, c16)),
                          pc = abs16(
                              _mm_sub_epi16(_mm_add_epi16(a16, b16), _mm_add_epi16(c16, c16)));
            // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
            const __m128i takeA = _mm_andnot_si128(
                _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
            const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
            const __m128i bc =
                _mm_or_si128(_mm_and_si128(takeB, b16), _mm_andnot_si128(takeB, c16));
            const __m128i pred =
                _mm_or_si128(_mm_and_si128(takeA, a16), _mm_andnot_si128(takeA, bc));
            a = _mm_add_epi8(x, _mm_packus_epi16(pred, zero));
            c = b;
        }
        const int32_t v = _mm_cvtsi128_si32(a);
        std::memcpy(out + at, &v, i + 1 < pixels ? 4 : bpp);
    }
}
#endif

#ifdef __SSE2__
// Up, 16 bytes at a time.
void UnfilterUp(const uint8_t* filtered, const uint8_t* prev, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + i),
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i))));
    for (; i < n; ++i)
        out[i] = uint8_t(filtered[i] + prev[i]);
}

// None and Up of an RGB row into a BGR one (prev, the row above, in BGR), five pixels at a time:
// 16 bytes shuffled, of which the sixteenth is written again, right, by the next step.
__attribute__((target("ssse3"))) void NoneOrUpToBgr(bool up, const uint8_t* filtered,
                                                    const uint8_t* prev, uint8_t* out, size_t n) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 15) {
        const __m128i f = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i)), order);
        const __m128i b = up ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)) : zero;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(f, b));
    }
    for (; i + 2 < n; i += 3)
        for (int k = 0; k < 3; ++k)
            out[i + k] = uint8_t(filtered[i + 2 - k] + (up ? prev[i + k] : 0));
}
#endif

// An RGB row (filtered) unfiltered into the bitmap's BGR order, against prev in BGR.
void UnfilterToBgr(uint8_t type, const uint8_t* filtered, const uint8_t* prev, uint8_t* out,
                   size_t n) {
#ifdef __SSE2__
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if ((type == 0 || type == 2) && ssse3) return NoneOrUpToBgr(type == 2, filtered, prev, out, n);
    if (type == 1 || type == 3 || type == 4)
        return UnfilterPixels<3, true>(type, filtered, prev, out, n);
#endif
    // Exchanged in place first: the filters work channel by channel.
    uint8_t* f = const_cast<uint8_t*>(filtered);
    for (size_t i = 0; i + 2 < n; i += 3)
        std::swap(f[i], f[i + 2]);
    Unfilter<3>(type, filtered, prev, out, n);
}

using TUnfilter = void (*)(uint8_t, const uint8_t*, const uint8_t*, uint8_t*, size_t);

// Unfilter<bpp>, with Up 16 bytes at a time and the serial filters of 3- and 4-byte pixels a
// pixel at a time where the processor allows.
template <int bpp>
void UnfilterRow(uint8_t type, const uint8_t* filtered, const uint8_t* prev, uint8_t* out,
                 size_t n) {
#ifdef __SSE2__
    if (type == 2) return UnfilterUp(filtered, prev, out, n);
    if constexpr (bpp >= 3) {
        if (type == 1 || type == 3 || type == 4)
            return UnfilterPixels<bpp>(type, filtered, prev, out, n);
    }
#endif
    Unfilter<bpp>(type, filtered, prev, out, n);
}

// The rows as they come out of the stream, unfiltered into the target.
class TRows {
public:
    explicit TRows(const TTarget& t)
        : t_(t), bytes_(size_t(t.Width) * size_t(t.Channels)), prev_(bytes_ + 4, 0),
          cur_(bytes_ + 4), unfilter_(t.Channels == 1   ? &UnfilterRow<1>
                                      : t.Channels == 2 ? &UnfilterRow<2>
                                      : t.Channels == 3 ? &UnfilterRow<3>
                                                        : &UnfilterRow<4>) {}

    // Bytes of one row in the stream: the filter type, then the row.
    size_t StreamBytes() const { return bytes_ + 1; }
    bool Done() const { return y_ == t_.Height; }

    // One row of the stream (StreamBytes() bytes and 4 more that may be read; changed).
    void Take(uint8_t* row) {
        if (y_ % 256 == 0) {
            if (t_.Final && y_ > 0) ReportFinalRows(t_.Final, y_);
            ReportRows(y_, t_.Height);
        }
        uint8_t* filtered = row + 1;
        uint8_t* line = t_.Pixels + size_t(y_) * t_.Stride;
        const uint8_t* above = y_ > 0 ? line - t_.Stride : prev_.data();
        if (t_.Channels == 1) {
            // Grey: straight into the bitmap, the row above as the bitmap holds it.
            unfilter_(row[0], filtered, above, line, bytes_);
        } else if (t_.Channels == 3) {
            // Straight into the bitmap, blue first, the row above as the bitmap holds it.
            UnfilterToBgr(row[0], filtered, above, line, bytes_);
        } else {
            unfilter_(row[0], filtered, prev_.data(), cur_.data(), bytes_);
            Place(line, t_.Alpha + size_t(y_) * size_t(t_.Width));
            std::swap(prev_, cur_);
        }
        ++y_;
    }

private:
    // cur_ (the file's samples) into the bitmap's row: colours blue first, alpha apart.
    void Place(uint8_t* line, uint8_t* alpha) const {
        const uint8_t* s = cur_.data();
        const int w = t_.Width;
        if (t_.Channels == 2) {
            for (int x = 0; x < w; ++x, s += 2) {
                line[x] = s[0];
                alpha[x] = s[1];
            }
            return;
        }
        for (int x = 0; x < w; ++x, s += 4, line += 3) {
            line[0] = s[2];
            line[1] = s[1];
            line[2] = s[0];
            alpha[x] = s[3];
        }
    }

    const TTarget& t_;
    const size_t bytes_;
    std::vector<uint8_t> prev_, cur_;
    const TUnfilter unfilter_;
    int y_ = 0;
};

std::string InflateError(int rc) {
    switch (rc) {
    case ISAL_INCORRECT_CHECKSUM:
        return "IDAT: incorrect data check";
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
        return "IDAT: incorrect header check";
    case ISAL_NEED_DICT:
        return "IDAT: a preset dictionary is not allowed";
    case ISAL_INVALID_LOOKBACK:
        return "IDAT: invalid distance too far back";
    default:
        return "IDAT: invalid compressed data";
    }
}

} // namespace

bool Applies(int depth, int colourType, bool interlaced, bool trns) {
    return depth == 8 && !interlaced && !trns &&
           (colourType == 0 || colourType == 2 || colourType == 4 || colourType == 6);
}

namespace {

// Inflated rows handed from the thread that inflates the stream to the one that unfilters them:
// a few blocks of whole rows, each either free, being filled, full or being unfiltered.
class TPipe {
public:
    TPipe(size_t blockBytes, size_t blocks) : blockBytes_(blockBytes) {
        for (size_t i = 0; i < blocks; ++i) {
            storage_.emplace_back(blockBytes + 4); // 4 bytes more that an unfilter may read
            free_.push_back(i);
        }
    }
    size_t BlockBytes() const { return blockBytes_; }
    uint8_t* Block(size_t i) { return storage_[i].data(); }

    // The inflating side: a free block to fill, or none once the work has been stopped.
    std::optional<size_t> TakeFree() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_) return std::nullopt;
        const size_t i = free_.front();
        free_.pop_front();
        return i;
    }
    void Put(size_t block, size_t bytes) {
        const std::lock_guard lock(mutex_);
        full_.push_back({block, bytes});
        changed_.notify_all();
    }
    // No more blocks: the stream has been read to its end, or error says why not.
    void Finish(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = error;
        changed_.notify_all();
    }

    // The unfiltering side: the next full block (its index and bytes), or none after the
    // last; then rethrows the inflating side's error, if any.
    std::optional<std::pair<size_t, size_t>> TakeFull() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ || !full_.empty(); });
        if (!full_.empty()) {
            const auto b = full_.front();
            full_.pop_front();
            return b;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }
    void Return(size_t block) {
        const std::lock_guard lock(mutex_);
        free_.push_back(block);
        changed_.notify_all();
    }
    void Stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    const size_t blockBytes_;
    std::vector<std::vector<uint8_t>> storage_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> free_;
    std::deque<std::pair<size_t, size_t>> full_;
    bool finished_ = false, stopped_ = false;
    std::exception_ptr error_;
};

// Inflates the whole stream: the image's rows (need bytes) into the blocks of pipe (a TPipe or
// a TInline), each filled whole before it goes, then the rest of the stream to its end, thrown
// away as libpng does; then the rest of the chunk the stream ends in.
template <class TBlocks> void Inflate(TIdat& idat, size_t need, TBlocks& pipe) {
    std::vector<uint8_t> in(kInputBytes), rest(kInputBytes);
    inflate_state z;
    isal_inflate_init(&z);
    z.crc_flag = ISAL_ZLIB;
    z.next_in = in.data();
    z.avail_in = uint32_t(idat.Next(in.data(), in.size()));
    constexpr size_t kNone = ~size_t(0);
    size_t block = kNone, filled = 0;
    for (;;) {
        if (need > 0 && block == kNone) {
            const std::optional<size_t> free = pipe.TakeFree();
            if (!free) return; // stopped
            block = *free;
            filled = 0;
        }
        const size_t room = need > 0 ? std::min(pipe.BlockBytes() - filled, need) : rest.size();
        z.next_out = need > 0 ? pipe.Block(block) + filled : rest.data();
        z.avail_out = uint32_t(room);
        const int rc = isal_inflate(&z);
        if (rc < 0 || rc == ISAL_NEED_DICT) Fail(InflateError(rc));
        if (need > 0) {
            const size_t got = room - z.avail_out;
            filled += got;
            need -= got;
            if (filled == pipe.BlockBytes() || need == 0) {
                pipe.Put(block, filled);
                block = kNone;
            }
        }
        if (z.block_state == ISAL_BLOCK_FINISH) break;
        // Input is wanted only when the output had room left.
        if (z.avail_in == 0 && z.avail_out > 0) {
            z.next_in = in.data();
            z.avail_in = uint32_t(idat.Next(in.data(), in.size()));
        }
    }
    if (block != kNone && filled > 0) pipe.Put(block, filled); // the rows there are, first
    if (need > 0) Fail("Not enough image data");
    idat.End();
}

// One block, its rows unfiltered as soon as it is full: the inflating and the unfiltering take
// turns on the calling thread.
class TInline {
public:
    TInline(size_t blockBytes, TRows& rows) : block_(blockBytes + 4), rows_(rows) {}
    size_t BlockBytes() const { return block_.size() - 4; }
    uint8_t* Block(size_t) { return block_.data(); }
    std::optional<size_t> TakeFree() { return 0; }
    void Put(size_t, size_t bytes) {
        const size_t row = rows_.StreamBytes();
        for (size_t used = 0; used + row <= bytes && !rows_.Done(); used += row)
            rows_.Take(block_.data() + used);
    }

private:
    std::vector<uint8_t> block_;
    TRows& rows_;
};

// Below this much raw image data, or inside a TSerialScope, the inflating and the unfiltering
// take turns on the calling thread; above it, the inflating runs on a thread of its own.
constexpr size_t kOneThreadBytes = size_t(4) << 20;

} // namespace

void ReadImageData(const TReadBytes& read, uint32_t firstLength, const TTarget& target) {
    TIdat idat(read, firstLength);
    TRows rows(target);
    const size_t row = rows.StreamBytes(), total = row * size_t(target.Height);
    const size_t blockBytes = std::max<size_t>(1, kOutputBytes / row) * row;
    if (total <= kOneThreadBytes || InSerialScope()) {
        TInline blocks(blockBytes, rows);
        Inflate(idat, total, blocks);
    } else {
        TPipe pipe(blockBytes, 4);
        std::thread inflater([&] {
            try {
                Inflate(idat, total, pipe);
                pipe.Finish(nullptr);
            } catch (...) {
                pipe.Finish(std::current_exception());
            }
        });
        try {
            while (const auto b = pipe.TakeFull()) {
                for (size_t used = 0; used + row <= b->second && !rows.Done(); used += row)
                    rows.Take(pipe.Block(b->first) + used);
                pipe.Return(b->first);
            }
        } catch (...) {
            pipe.Stop();
            inflater.join();
            throw;
        }
        inflater.join();
    }
    if (!rows.Done()) Fail("Not enough image data");
}

} // namespace readers::pngrows
