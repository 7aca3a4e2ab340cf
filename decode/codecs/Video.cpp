// The first frame of a video, through FFmpeg's libraries, in a child process. (OpenImageIO's
// FFmpeg plug-in in Debian 12 refuses files by extension, cannot read MPEG program streams and
// never flushes the decoder, so it loses the frames of short clips.) The container is forced
// per reader, so the extension never decides; FFmpeg only identifies the codec inside. It reads
// the file through the descriptor the loader opened (an AVIOContext of our own).

#include "MemoryBudget.h"
#include "Reads.h"
#include "readers/Isolation.h"
#include "readers/ReaderSupport.h"

#include <QFile>
#include <chrono>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace readers {

namespace {

// A corrupt file must not keep the demuxer reading or waiting for ever.
constexpr auto kTimeLimit = std::chrono::seconds(30);
constexpr int kMaxPackets = 5000; // packets read before giving up on a first frame
constexpr int kIoBuffer = 1 << 16;

// The file as FFmpeg reads it, by pread at a position of its own.
struct VideoSource {
    const TImageSource& file;
    int64_t pos = 0;

    static int Read(void* self, uint8_t* buf, int size) {
        auto& s = *static_cast<VideoSource*>(self);
        const size_t got =
            s.pos < 0 || size <= 0 ? 0 : ReadFileAt(s.file, uint64_t(s.pos), buf, size_t(size));
        if (got == 0) return AVERROR_EOF;
        s.pos += int64_t(got);
        return int(got);
    }
    static int64_t Seek(void* self, int64_t offset, int whence) {
        auto& s = *static_cast<VideoSource*>(self);
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return s.file.size;
        case SEEK_SET:
            s.pos = offset;
            return s.pos;
        case SEEK_CUR:
            s.pos += offset;
            return s.pos;
        case SEEK_END:
            s.pos = s.file.size + offset;
            return s.pos;
        default:
            return -1;
        }
    }
};

struct Video {
    AVIOContext* io = nullptr; // ours: the demuxer neither makes nor frees it
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    std::chrono::steady_clock::time_point deadline;
    ~Video() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

int Interrupt(void* opaque) {
    return std::chrono::steady_clock::now() > static_cast<Video*>(opaque)->deadline ? 1 : 0;
}

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// The demuxers and decoders of one container (name: AVI, MPEG or WMV), in the child.
class VideoDecoder {
public:
    explicit VideoDecoder(const std::string& name) : name_(name) {}

    // In the child: the first frame, sent on as one image.
    void Decode(const TImageSource& file, RowSink& sink) const {
        VideoSource source{file};
        Video v;
        v.deadline = std::chrono::steady_clock::now() + kTimeLimit;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        if (!buffer) throw std::bad_alloc();
        v.io = avio_alloc_context(buffer, kIoBuffer, 0, &source, VideoSource::Read, nullptr,
                                  VideoSource::Seek);
        if (!v.io) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        v.format = avformat_alloc_context();
        if (!v.format) throw std::bad_alloc();
        v.format->pb = v.io;
        v.format->interrupt_callback = {Interrupt, &v};
        const AVInputFormat* container = av_find_input_format(Container(file.head));
        const std::string url = QFile::encodeName(file.path).toStdString();
        int err = avformat_open_input(&v.format, url.c_str(), container, nullptr);
        if (err < 0) ThrowCorrupt(name_, AvError(err)); // it frees the context itself
        if ((err = avformat_find_stream_info(v.format, nullptr)) < 0)
            ThrowCorrupt(name_, AvError(err));
        const AVCodec* decoder = nullptr;
        const int stream = av_find_best_stream(v.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder) ThrowCorrupt(name_, "it holds no video stream we can decode");
        const AVCodecParameters* par = v.format->streams[stream]->codecpar;
        CheckImageBudget(name_, par->width, par->height, 4);

        v.codec = avcodec_alloc_context3(decoder);
        if (!v.codec) throw std::bad_alloc();
        if ((err = avcodec_parameters_to_context(v.codec, par)) < 0)
            ThrowCorrupt(name_, AvError(err));
        v.codec->thread_count = 1;
        if ((err = avcodec_open2(v.codec, decoder, nullptr)) < 0) ThrowCorrupt(name_, AvError(err));
        v.packet = av_packet_alloc();
        v.frame = av_frame_alloc();
        if (!v.packet || !v.frame) throw std::bad_alloc();

        if (!FirstFrame(v, stream)) ThrowCorrupt(name_, "no frame could be decoded");
        TIEBitmap bmp;
        ToBitmap(v, bmp);
        sink.Send(name_, bmp);
    }

private:
    const char* Container(std::span<const uint8_t> head) const {
        if (name_ == "AVI") return "avi";
        if (name_ == "WMV") return "asf";
        // An MPEG video elementary stream starts with a sequence header, a program stream
        // with a pack header.
        return HasBytes(head, 0, std::string_view("\0\0\1\xB3", 4)) ? "mpegvideo" : "mpeg";
    }

    bool FirstFrame(Video& v, int stream) const {
        for (int packets = 0; packets < kMaxPackets; ++packets) {
            const int r = av_read_frame(v.format, v.packet);
            if (r < 0) break;
            const bool mine = v.packet->stream_index == stream;
            const int sent = mine ? avcodec_send_packet(v.codec, v.packet) : 0;
            av_packet_unref(v.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) continue; // a damaged packet: try the next
            if (mine && avcodec_receive_frame(v.codec, v.frame) == 0) return true;
        }
        // End of the file: the decoder may still hold the frames it delayed.
        avcodec_send_packet(v.codec, nullptr);
        return avcodec_receive_frame(v.codec, v.frame) == 0;
    }

    void ToBitmap(Video& v, TIEBitmap& out) const {
        const AVFrame* f = v.frame;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        if (!desc) ThrowCorrupt(name_, "the frame has an unknown pixel layout");
        const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        CheckImageBudget(name_, f->width, f->height, alpha ? 4 : 3);
        v.scaler = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width,
                                  f->height, alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24, SWS_POINT,
                                  nullptr, nullptr, nullptr);
        if (!v.scaler) ThrowUnsupported("The pixel layout of this " + name_ + " video");

        TIEBitmap bmp(f->width, f->height, TIEPixelFormat::ie24RGB);
        if (!alpha) {
            uint8_t* dst[4] = {bmp.ScanLine(0), nullptr, nullptr, nullptr};
            int stride[4] = {int(bmp.RowLen()), 0, 0, 0};
            sws_scale(v.scaler, f->data, f->linesize, 0, f->height, dst, stride);
        } else {
            bmp.AddAlphaChannel();
            std::vector<uint8_t> bgra(size_t(f->width) * 4 * size_t(f->height));
            uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
            int stride[4] = {f->width * 4, 0, 0, 0};
            sws_scale(v.scaler, f->data, f->linesize, 0, f->height, dst, stride);
            for (int y = 0; y < f->height; ++y) {
                const uint8_t* s = bgra.data() + size_t(y) * size_t(f->width) * 4;
                uint8_t* d = bmp.ScanLine(y);
                uint8_t* a = bmp.AlphaScanLine(y);
                for (int x = 0; x < f->width; ++x) {
                    std::memcpy(d + 3 * x, s + 4 * x, 3);
                    a[x] = s[4 * x + 3];
                }
            }
        }
        out = std::move(bmp);
    }

    const std::string& name_;
};

} // namespace

void ReadVideo(const std::string& name, const TImageSource& file, TIEBitmap& out) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const VideoDecoder decoder(name);
    DecodeThroughSink(
        name, [&](RowSink& sink) { decoder.Decode(file, sink); }, out);
}

} // namespace readers
