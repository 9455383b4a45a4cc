// Thumbnail builder: PES collection, the decode thread, scaling, colour conversion and JPEG.
#include "tuner-server/device/demux/thumbnail_builder.h"

#include <stddef.h>
#include <stdio.h>
#include <jpeglib.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tuner-server/device/demux/video_decoder.h"
#include "tuner-server/device/demux/video_decoder_h264.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace pd {
namespace {

// Collects transport stream packets of one PID into PES packets, decodes them on a separate thread
// and passes JPEG thumbnails to a callback. AddTsPacket runs on the caller's thread and queues a
// PES once the next one begins; DecodeThread takes it through TakeNext, strips the PES header, and
// feeds the decoder that MakeVideoDecoder chose. Each decoded picture goes through ConvertImage,
// which scales it to RGB and encodes it. Start must come before packets are accepted, and End
// joins the thread before releasing the decoder. The C functions at the end wrap the class behind
// a void handle.
class UnavailableDecoder final : public VideoDecoder {
   public:
    int32_t Initialize() override { return -3; }
    int32_t DecodeStream(const uint8_t *, uint32_t, int32_t *) override { return -4; }
    int32_t GetPicture(PictureInfo *) override { return -4; }
    int32_t ClearBuffer() override { return 0; }
    int32_t Finalize() override { return 0; }
};

std::mutex g_factory_mutex;
VideoDecoderFactory g_factory = nullptr;

inline uint8_t clamp255(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

// Takes effect at a builder's next Start, since a running builder keeps the decoder it already
// made.
void SetVideoDecoderFactory(VideoDecoderFactory factory) {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    g_factory = factory;
}

// Tries the installed factory first, then the built-in H.264 decoder, then the one that refuses
// everything. The result is therefore never null, and the builder uses it unchecked.
std::unique_ptr<VideoDecoder> MakeVideoDecoder(int32_t format) {
    VideoDecoderFactory f;
    {
        std::lock_guard<std::mutex> lock(g_factory_mutex);
        f = g_factory;
    }
    // Called with the mutex released, so a factory may itself call SetVideoDecoderFactory without
    // deadlock.
    std::unique_ptr<VideoDecoder> d = f != nullptr ? f(format) : nullptr;
    if (!d && format == THUMBNAIL_FORMAT_H264)
        d = std::make_unique<VideoDecoderH264>();
    if (!d)
        d = std::make_unique<UnavailableDecoder>();
    return d;
}

// Picks the nearest source pixel for each output pixel, without averaging. rgb must hold w * h * 3
// bytes, and w and h must not be 0 because they are divisors.
void ConvertYuv420ToReducedBitmap(const PictureInfo &pic, int32_t w, int32_t h, uint8_t *rgb) {
    const double sx = (double)pic.width / w, sy = (double)pic.height / h;
    const uint8_t *chroma = pic.buffer + (size_t)pic.stride * pic.height;
    for (int32_t i = 0; i < h; i++) {
        // Rounds to the nearest source row. The clamp matters when enlarging twofold or more: 100
        // rows to 200 gives 99.5 + 0.5 = 100 for i = 199, which becomes 99.
        uint32_t r = (uint32_t)(i * sy + 0.5);
        if (r >= pic.height)
            r = pic.height - 1;
        const uint8_t *yrow = pic.buffer + (size_t)r * pic.stride;
        // One chroma row serves two luma rows, and Cr starts width / 2 bytes after Cb in the same
        // row.
        const uint8_t *crow = chroma + (size_t)(r / 2) * pic.stride;
        for (int32_t j = 0; j < w; j++) {
            uint32_t c = (uint32_t)(j * sx + 0.5);
            if (c >= pic.width)
                c = pic.width - 1;
            // Expands video-range luma with 7 fraction bits: 16 gives (2384 - 2384) >> 7 = 0 and
            // 235 gives 32631 >> 7 = 254.
            int y = (149 * yrow[c] - 2384) >> 7;
            int u = crow[c / 2] - 128;
            int v = crow[pic.width / 2 + c / 2] - 128;
            uint8_t *px = rgb + ((size_t)i * w + j) * 3;
            // The chroma factors carry 13 fraction bits, so 14686 means about 1.793, and adding
            // 4096 rounds to nearest. Sums can leave 0 to 255, hence the clamp before narrowing to
            // a byte.
            px[0] = clamp255(y + ((14686 * v + 4096) >> 13));
            px[1] = clamp255(y - ((1747 * u + 4366 * v + 4096) >> 13));
            px[2] = clamp255(y + ((17305 * u + 4096) >> 13));
        }
    }
}

uint32_t EncodeJpeg(const uint8_t *rgb, int32_t w, int32_t h, uint8_t *out, uint32_t cap) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *mem = nullptr;
    unsigned long mem_len = 0;
    // With a null buffer and length 0, libjpeg allocates and grows the output itself, so this
    // function has to free it. The length is final only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &mem, &mem_len);
    cinfo.image_width = (JDIMENSION)w;
    cinfo.image_height = (JDIMENSION)h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);  // compression factor 1.0: best quality
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(rgb + (size_t)cinfo.next_scanline * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    uint32_t n = 0;
    // A JPEG larger than cap is dropped whole rather than cut, and the 0 returned makes the
    // builder skip that picture.
    if (mem != nullptr && mem_len <= cap) {
        memcpy(out, mem, mem_len);
        n = (uint32_t)mem_len;
    }
    free(mem);
    return n;
}

namespace {

constexpr uint32_t kJpegBufferSize = 1048576;
constexpr uint32_t kEsInitial = 10000;
// TakeNext leaves its loop on kEnding, so nothing may overwrite that state while a thread is being
// stopped.
constexpr int kIdle = 1, kWorking = 2, kEnding = 3;

struct EsBuf {
    std::vector<uint8_t> data;
    EsBuf() { data.reserve(kEsInitial); }
    // Grows to twice the needed size to keep reallocations rare. With 184-byte payloads, 54 fit in
    // the first 10000 bytes (9936); the 55th reserves 2 * (9936 + 184) = 20240.
    void append(const uint8_t *p, uint32_t n) {
        if (data.capacity() - data.size() < n)
            data.reserve(2 * (data.size() + n));
        data.insert(data.end(), p, p + n);
    }
};

class ThumbnailBuilder {
   public:
    ThumbnailBuilder(int32_t format, uint16_t pid, int32_t w, int32_t h)
        : pid_(pid), width_(w), height_(h), format_(format) {
        pthread_mutex_init(&thread_mutex_, nullptr);
        pthread_cond_init(&cond_, nullptr);
    }
    ~ThumbnailBuilder() {
        End();
        pthread_mutex_destroy(&thread_mutex_);
        pthread_cond_destroy(&cond_);
    }

    // Everything the thread reads is set before pthread_create, so those writes need no
    // thread_mutex_. A failed Initialize does not fail Start: the thread runs, but each
    // DecodeStream is refused and no thumbnail appears.
    int32_t Start() {
        std::lock_guard<std::mutex> lock(api_);
        if (started_)
            return 1;
        if (format_ != THUMBNAIL_FORMAT_MPEG2 && format_ != THUMBNAIL_FORMAT_H264)
            return -1;
        jpeg_.assign(kJpegBufferSize, 0);
        {
            std::lock_guard<std::mutex> q(queue_mutex_);
            queue_.clear();
        }
        decoder_ = MakeVideoDecoder(format_);
        decoder_->Initialize();
        created_ = 0;
        last_cc_ = -1;
        state_ = kIdle;
        if (pthread_create(&thread_, nullptr, &ThumbnailBuilder::Trampoline, this) != 0) {
            decoder_.reset();
            return 1;
        }
        thread_running_ = true;
        started_ = true;
        return 0;
    }

    // Blocks until the decode thread has left, including any callback in progress. PES packets
    // still queued or half collected are discarded, not decoded.
    int32_t End() {
        std::lock_guard<std::mutex> lock(api_);
        if (!started_)
            return 0;
        // Setting the state under the mutex that TakeNext holds between its check and its wait
        // keeps the wake-up from being missed.
        pthread_mutex_lock(&thread_mutex_);
        state_ = kEnding;
        pthread_cond_broadcast(&cond_);
        pthread_mutex_unlock(&thread_mutex_);
        if (thread_running_) {
            pthread_join(thread_, nullptr);
            thread_running_ = false;
        }
        {
            std::lock_guard<std::mutex> q(queue_mutex_);
            queue_.clear();
        }
        // Only after the join, because the thread uses decoder_ without a lock.
        if (decoder_) {
            decoder_->Finalize();
            decoder_.reset();
        }
        current_.reset();
        started_ = false;
        return 0;
    }

    int32_t AddTsPacket(const uint8_t *p, uint32_t length) {
        std::lock_guard<std::mutex> lock(api_);
        if (!started_ || p == nullptr || length < 188)
            return 1;
        // Tested before the PID, so a damaged packet of any PID drops the PES being collected;
        // collection resumes at the next payload start.
        if (p[1] & 0x80) {
            if (current_)
                current_->data.clear();
            last_cc_ = -1;
            return -1;
        }
        const uint16_t pid = (uint16_t)(((p[1] & 0x1F) << 8) | p[2]);
        if (pid != pid_)
            return 0;
        const int cc = p[3] & 0x0F;
        bool discontinuity = false;
        // The counter runs modulo 16, so 15 is followed by 0. A repeat of the last value is a
        // duplicate and is ignored; any other jump, or no previous value, discards the partial
        // PES.
        if (last_cc_ < 0 || (cc != ((last_cc_ + 1) & 0x0F) && cc != last_cc_))
            discontinuity = true;
        else if (cc == last_cc_)
            return 0;
        uint32_t start = 4;
        // Skips the 4-byte header, the length byte and the adaptation field: p[4] = 7 gives start
        // 12 and 176 payload bytes, while p[4] = 183 gives 188 and no payload.
        if (p[3] & 0x20)
            start = 5 + p[4];
        if (start > 188) {
            if (current_)
                current_->data.clear();
            last_cc_ = -1;
            return -1;
        }
        last_cc_ = cc;
        const bool pusi = (p[1] & 0x40) != 0;
        if (!current_)
            current_ = std::make_unique<EsBuf>();
        if (discontinuity)
            current_->data.clear();
        if (!(p[3] & 0x10) || start == 188)
            return 0;
        // Without a payload start there is no PES header, so data is ignored until one arrives.
        if (!pusi && current_->data.empty())
            return 0;
        if (pusi && !current_->data.empty()) {
            bool wake;
            {
                // queue_mutex_ is released before thread_mutex_ is taken below. TakeNext nests
                // them the other way round, so holding both here could deadlock.
                std::lock_guard<std::mutex> q(queue_mutex_);
                // A wake-up is needed only when the queue was empty, since the thread does not
                // wait while entries remain.
                wake = queue_.empty();
                queue_.push_back(std::move(current_));
            }
            current_ = std::make_unique<EsBuf>();
            if (wake) {
                pthread_mutex_lock(&thread_mutex_);
                pthread_cond_broadcast(&cond_);
                pthread_mutex_unlock(&thread_mutex_);
            }
        }
        current_->append(p + start, 188 - start);
        return 0;
    }

    int32_t Created() const { return created_; }
    void SetPid(uint16_t pid) {
        std::lock_guard<std::mutex> lock(api_);
        pid_ = pid;
    }

   private:
    static void *Trampoline(void *self) {
        static_cast<ThumbnailBuilder *>(self)->DecodeThread();
        return nullptr;
    }

    // Returns the oldest PES, or null once End has been called. The ending state is checked first,
    // so a backlog does not delay shutdown.
    std::unique_ptr<EsBuf> TakeNext() {
        pthread_mutex_lock(&thread_mutex_);
        std::unique_ptr<EsBuf> es;
        for (;;) {
            if (state_ == kEnding)
                break;
            {
                std::lock_guard<std::mutex> q(queue_mutex_);
                if (!queue_.empty()) {
                    es = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (es)
                break;
            state_ = kIdle;
            pthread_cond_wait(&cond_, &thread_mutex_);
        }
        pthread_mutex_unlock(&thread_mutex_);
        return es;
    }

    // Returns the JPEG length, or 0 or less when there is none. Pictures smaller than the
    // configured size are refused; those not marked 16 wide come out 240 wide whatever width_ is.
    int32_t ConvertImage(const PictureInfo &pic) {
        if ((int32_t)pic.width < width_ || (int32_t)pic.height < height_ || pic.buffer == nullptr)
            return -1;
        const int32_t w = pic.aspectNum == 16 ? width_ : 240;
        const int32_t h = height_;
        std::vector<uint8_t> rgb((size_t)w * h * 3);
        ConvertYuv420ToReducedBitmap(pic, w, h, rgb.data());
        return (int32_t)EncodeJpeg(rgb.data(), w, h, jpeg_.data(), kJpegBufferSize);
    }

    // The first picture is delivered at once, then none until 9 seconds after the thread started.
    // With pictures at 1, 2, 10 and 11 s, MPEG-2 calls back at 1 (flag 0) and 10 (flag 1) and
    // ends; H.264 calls at 1 (flag 0), 10 and 11 (flag 1).
    void DecodeThread() {
        timeval t0;
        gettimeofday(&t0, nullptr);
        bool called = false;
        for (;;) {
            std::unique_ptr<EsBuf> es = TakeNext();
            if (!es)
                return;
            const std::vector<uint8_t> &d = es->data;
            // Guarantees that the header bytes up to d[8] can be read below.
            if (d.size() <= 9)
                continue;
            pthread_mutex_lock(&thread_mutex_);
            // End may have set kEnding since TakeNext returned; overwriting it would leave End
            // waiting in its join.
            if (state_ != kEnding)
                state_ = kWorking;
            pthread_mutex_unlock(&thread_mutex_);
            // Accepts only a start code 00 00 01, a video stream id E0 to EF, and the marker bits
            // 10 of the optional header.
            if (d[0] != 0 || d[1] != 0 || d[2] != 1 || (d[3] & 0xF0) != 0xE0 || (d[6] & 0xC0) != 0x80)
                continue;
            // d[8] counts the header bytes after the ninth, so a value of 5 puts the video data at
            // offset 14.
            const uint32_t es_start = 9u + d[8];
            if (es_start >= d.size())
                continue;
            timeval now;
            gettimeofday(&now, nullptr);
            const double t = (double)(now.tv_sec - t0.tv_sec) + (now.tv_usec - t0.tv_usec) / 1e6;
            int32_t got = 0;
            if (decoder_->DecodeStream(d.data() + es_start, (uint32_t)(d.size() - es_start), &got) != 0) {
                decoder_->ClearBuffer();
                continue;
            }
            // MPEG-2 gives one picture per call; H.264 every pending one.
            for (bool more = got != 0; more;) {
                PictureInfo pic;
                if (decoder_->GetPicture(&pic) != 0)
                    break;
                more = format_ == THUMBNAIL_FORMAT_H264;
                int32_t len = ConvertImage(pic);
                if (len <= 0)
                    continue;
                created_ = 1;
                if (called && t <= 9.0)
                    continue;
                ThumbnailCallback cb;
                {
                    std::lock_guard<std::mutex> lock(cb_mutex_);
                    // Copied so that the callback runs without cb_mutex_ and may replace itself.
                    cb = callback_;
                }
                if (format_ == THUMBNAIL_FORMAT_MPEG2) {
                    pmo_printf("DR Thumbnail Converted, %sL%d, %s, size:%ld\n", "ThumbnailBuilder.cpp", 770,
                               "DecodeThread", (long)len);
                    if (cb)
                        cb(jpeg_.data(), (uint32_t)len, t > 9.0);
                    called = true;
                    // thread_running_ stays true, so End still joins the finished thread.
                    if (t > 9.0)
                        return;
                } else {
                    if (cb)
                        cb(jpeg_.data(), (uint32_t)len, called);
                    called = true;
                }
            }
        }
    }

    uint16_t pid_;
    int32_t width_, height_, format_;
    std::unique_ptr<VideoDecoder> decoder_;
    bool started_ = false;
    std::mutex api_;
    pthread_t thread_{};
    bool thread_running_ = false;
    pthread_mutex_t thread_mutex_;
    pthread_cond_t cond_;
    int state_ = kIdle;
    // Overwritten by each converted picture, so a callback that keeps the image must copy it.
    std::vector<uint8_t> jpeg_;
    std::unique_ptr<EsBuf> current_;
    std::deque<std::unique_ptr<EsBuf>> queue_;
    std::mutex queue_mutex_;
    std::mutex cb_mutex_;
    ThumbnailCallback callback_ = nullptr;
    std::atomic<int32_t> created_{0};
    int last_cc_ = -1;

    // The parentheses keep the name from being parsed as a member of int32_t.
    friend int32_t(::ThumbnailBuilderSetCallback)(void *, ThumbnailCallback);
};

}  // namespace
}  // namespace pd

using pd::ThumbnailBuilder;

int32_t CreateThumbnailBuilderHandle(void **handle, int32_t format, uint16_t pid, int32_t width, int32_t height) {
    if (handle == nullptr)
        return 0;
    if (format != THUMBNAIL_FORMAT_MPEG2 && format != THUMBNAIL_FORMAT_H264)
        return -1;
    *handle = new ThumbnailBuilder(format, pid, width, height);
    return 0;
}

int32_t DestroyThumbnailBuilderHandle(void *handle) {
    delete static_cast<ThumbnailBuilder *>(handle);
    return 0;
}

int32_t ThumbnailBuilderStart(void *handle) {
    return handle ? static_cast<ThumbnailBuilder *>(handle)->Start() : 0;
}

int32_t ThumbnailBuilderEnd(void *handle) { return handle ? static_cast<ThumbnailBuilder *>(handle)->End() : 0; }

int32_t ThumbnailBuilderAddTsPacket(void *handle, const uint8_t *packet, uint32_t length) {
    return handle ? static_cast<ThumbnailBuilder *>(handle)->AddTsPacket(packet, length) : 0;
}

int32_t ThumbnailBuilderCreated(void *handle) {
    return handle ? static_cast<ThumbnailBuilder *>(handle)->Created() : 0;
}

// Takes only cb_mutex_, so it does not wait for an End that is joining the thread.
int32_t ThumbnailBuilderSetCallback(void *handle, ThumbnailCallback cb) {
    if (handle == nullptr)
        return 0;
    auto *b = static_cast<ThumbnailBuilder *>(handle);
    std::lock_guard<std::mutex> lock(b->cb_mutex_);
    b->callback_ = cb;
    return 0;
}

int32_t ThumbnailBuilderSetPid(void *handle, uint16_t pid) {
    if (handle != nullptr)
        static_cast<ThumbnailBuilder *>(handle)->SetPid(pid);
    return 0;
}
