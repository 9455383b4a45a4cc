#include "tuner-server/device/live/stream_thread.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

constexpr int kIndexCount = 3;
constexpr uint32_t kUnit = STREAM_THREAD_UNIT_SIZE;
constexpr uint32_t kReadLength = STREAM_THREAD_READ_LENGTH;

struct StreamThreadInfo {
    std::mutex mu;
    std::condition_variable read_cnd;   // a block is ready
    std::condition_variable write_cnd;  // the block was taken (also wakes the loop's waits)
    std::thread thread;
    bool has_loop = false;  // indices 0 and 1 have a receive loop, 2 none
    std::atomic<bool> running{false};
    bool stop = false;
    // The loop reads straight into the hand-over buffer whose turn it is, so a block travels
    // from the driver's segment to the reader with one copy. The other buffer holds the block
    // handed out last, which stays intact while the reader asks for the next one.
    std::vector<uint8_t> handover[2];
    int turn = 0;  // the buffer the loop fills next
    uint32_t read_length = kReadLength;
    uint32_t published = 0;
    bool data = false;    // s_osx_data: a block waits for the reader
    std::atomic<bool> output{true};  // s_osx_output: no reader has asked since the start
    uint8_t last_timestamp[4] = {};
    StreamThreadWriteCallback write_cb = nullptr;
    void *write_user = nullptr;
    StreamThreadCallback stall_cb = nullptr, resume_cb = nullptr;
    void *stall_user = nullptr, *resume_user = nullptr;
};

struct RecordStreamInfo {
    std::mutex mu;
    int32_t state = 0;
    RecordStreamBuffer buffer{};
    bool stop_requested = false;
};

struct Shared {
    StreamThreadInfo info[kIndexCount];
    RecordStreamInfo record[kIndexCount];
    std::atomic<bool> gate{false};  // s_osx_http_transfer
    std::mutex send_mu;             // index 2's reader
    std::condition_variable send_cnd;
    std::mutex blkscr_mu;
    std::unique_ptr<uint8_t[]> blkscr;
    std::mutex hooks_mu;
    StreamThreadPreviewSource source = nullptr;
    // The demux sink is called under demux_mu, so a detach returns only once no block is being
    // handed to the demux any more (its filters may go right after).
    std::mutex demux_mu;
    StreamThreadDemuxSink demux = nullptr;
    void *demux_user = nullptr;
    FILE *debug_rec = nullptr;
};

Shared &G() {
    static Shared s;
    return s;
}

bool valid_index(int32_t index) { return index >= 0 && index < kIndexCount; }

int32_t platform_preview(uint8_t *buffer, uint64_t length, uint64_t *count) {
    return MacPD_getPreviewStream(buffer, length, count);
}

// Null units behind the last timestamp seen, so the stream keeps its 192-byte framing.
void fill_null_units(StreamThreadInfo &t, uint8_t *block) {
    static const char kText[] = "QVX ZERO READ PACKET";
    for (uint32_t at = 0; at + kUnit <= t.read_length; at += kUnit) {
        uint8_t *u = block + at;
        memcpy(u, t.last_timestamp, 4);
        u[4] = 0x47;
        u[5] = 0x1F;
        u[6] = 0xFF;
        u[7] = 0x10;
        memcpy(u + 8, kText, 20);
        memset(u + 28, 0xFF, 188 - 24);
    }
}

using Clock = std::chrono::steady_clock;

// The receive loop. A tuner answers a read at once when nothing is due, so the loop paces
// itself by time, not by a count of reads: an empty read is followed by a wait of up to
// STREAM_THREAD_EMPTY_READ_WAIT_MS (less the time the read itself took, for a source that
// blocks until data is due), and the reader is given null units only after
// STREAM_THREAD_SILENCE_FILL_MS without data. Counting empty reads instead turns a few
// microseconds of empty answers into a flood of filler.
void receive_loop(int32_t index) {
    Shared &g = G();
    StreamThreadInfo &t = g.info[index];
    const auto silence = std::chrono::milliseconds(STREAM_THREAD_SILENCE_FILL_MS);
    const auto empty_wait = std::chrono::milliseconds(STREAM_THREAD_EMPTY_READ_WAIT_MS);
    Clock::time_point last_data = Clock::now();
    for (;;) {
        StreamThreadPreviewSource source;
        {
            std::lock_guard<std::mutex> hk(g.hooks_mu);
            source = g.source ? g.source : platform_preview;
        }
        uint8_t *block;
        uint32_t length;
        {
            std::lock_guard<std::mutex> lk(t.mu);
            if (t.stop) break;
            // A block nobody took (the gate closed under it) is given up before its buffer
            // is filled again.
            t.data = false;
            block = t.handover[t.turn].data();
            length = t.read_length;
        }
        // The read may block in the driver until data is due: never under the record's
        // mutex, so a reader or a stop is not held up by it.
        const Clock::time_point read_at = Clock::now();
        uint64_t count = 0;
        if (source(block, length, &count) != 0) count = 0;
        if (count > length) count = length;
        count -= count % kUnit;
        const Clock::time_point now = Clock::now();
        if (count > 0) {
            memcpy(t.last_timestamp, block + count - kUnit, 4);
            {
                std::lock_guard<std::mutex> dk(g.demux_mu);
                if (g.demux) {
                    g.demux(0, block, uint32_t(count / kUnit), g.demux_user);
                    g.demux(1, block, uint32_t(count / kUnit), g.demux_user);
                }
            }
            last_data = now;
        }
        std::unique_lock<std::mutex> lk(t.mu);
        if (t.stop) break;
        const bool handing = g.gate.load() && !t.output;
        if (handing && count == 0 && now - last_data >= silence) {
            PD_LIVE_TRACE("Fill Null Stream\n");
            fill_null_units(t, block);
            count = t.read_length;
            last_data = now;  // the next fill only after another silent stretch
        }
        if (handing && count > 0) {
            t.published = uint32_t(count);
            t.data = true;
            t.read_cnd.notify_all();
            t.write_cnd.wait(lk, [&] { return !t.data || !g.gate.load() || t.stop; });
        } else if (count == 0) {
            auto until = read_at + empty_wait;
            if (handing && last_data + silence < until) until = last_data + silence;
            t.write_cnd.wait_until(lk, until, [&] { return t.stop; });
        }
        if (t.stop) break;
    }
    t.running = false;
}

void stop_thread(int32_t index) {
    Shared &g = G();
    StreamThreadInfo &t = g.info[index];
    {
        std::lock_guard<std::mutex> lk(t.mu);
        t.stop = true;
        t.write_cnd.notify_all();
        t.read_cnd.notify_all();
    }
    if (index == eIndex_SendTSIn) {
        std::lock_guard<std::mutex> lk(g.send_mu);
        g.send_cnd.notify_all();
    }
    if (t.thread.joinable()) t.thread.join();
    t.running = false;
}

}  // namespace

extern "C" {

int32_t StartStreamThread(int32_t index, int32_t transfer_unit, int32_t, int32_t) {
    Shared &g = G();
    if (!valid_index(index) || transfer_unit <= 0) return 1;
    StreamThreadInfo &t = g.info[index];
    if (t.thread.joinable()) stop_thread(index);
    {
        std::lock_guard<std::mutex> bk(g.blkscr_mu);
        if (!g.blkscr) {
            g.blkscr.reset(new (std::nothrow) uint8_t[BLKSCR_TS_BUFFER_SIZE]);
            if (!g.blkscr) return 1;
            memset(g.blkscr.get(), 0, BLKSCR_TS_BUFFER_SIZE);
        }
    }
    {
        std::lock_guard<std::mutex> lk(t.mu);
        t.stop = false;
        t.data = false;
        t.output = true;
        t.published = 0;
        t.read_length = kReadLength;
        // Kept from start to start (the turn too): a reader may still hold the block it was
        // handed before the stop.
        for (auto &h : t.handover)
            if (h.size() != kReadLength) h.assign(kReadLength, 0);
        memset(t.last_timestamp, 0, 4);
    }
    { std::lock_guard<std::mutex> rk(g.record[index].mu); }
    t.has_loop = index != eIndex_SendTSIn;
    if (!t.has_loop) return 0;
    t.running = true;
    try {
        t.thread = std::thread(receive_loop, index);
    } catch (...) {
        t.running = false;
        return 1;
    }
    return 0;
}

int32_t StopStreamThread(int32_t index) {
    if (!valid_index(index)) return 0;
    StreamThreadInfo &t = G().info[index];
    if (!t.thread.joinable()) {
        std::lock_guard<std::mutex> lk(t.mu);
        t.stop = true;
        return 0;
    }
    stop_thread(index);
    return 0;
}

int64_t ReadStreamThreadData(int32_t index, uint8_t **data, uint8_t **second, int64_t *length) {
    if (data) *data = nullptr;
    if (second) *second = nullptr;
    if (length) *length = 0;
    if (!valid_index(index)) return 0;
    Shared &g = G();
    StreamThreadInfo &t = g.info[index];
    t.output = false;
    std::unique_lock<std::mutex> lk(t.mu);
    if (!t.data && g.gate.load() && t.running.load())
        t.read_cnd.wait(lk, [&] { return t.data || t.stop || !t.running.load() || !g.gate.load(); });
    PD_LIVE_TRACE("s_osx_data = %d, sti.stop = %d\n", t.data ? 1 : 0, t.stop ? 1 : 0);
    // A block left behind by a stopped thread is not handed out.
    const uint32_t n = (t.data && !t.stop) ? t.published : 0;
    t.data = false;
    if (n) {
        // The block is already in its hand-over buffer; the loop fills the other one next.
        if (data) *data = t.handover[t.turn].data();
        t.turn ^= 1;
    }
    if (length) *length = n;
    t.write_cnd.notify_all();
    return n;
}

int32_t DropStreamThreadData(int32_t index) {
    if (!valid_index(index)) return 0;
    StreamThreadInfo &t = G().info[index];
    std::lock_guard<std::mutex> lk(t.mu);
    t.data = false;
    t.write_cnd.notify_all();
    return 0;
}

int32_t StartHttpTransfer(int32_t) {
    G().gate = true;
    return 0;
}

int32_t StopHttpTransfer(int32_t index) {
    Shared &g = G();
    g.gate = false;
    if (!valid_index(index)) return 0;
    StreamThreadInfo &t = g.info[index];
    std::lock_guard<std::mutex> lk(t.mu);
    t.read_cnd.notify_all();
    t.write_cnd.notify_all();
    return 0;
}

int32_t WakeStreamThread(int32_t index) {
    if (index != eIndex_SendTSIn) return 0;
    Shared &g = G();
    std::lock_guard<std::mutex> lk(g.send_mu);
    g.send_cnd.notify_all();
    return 0;
}

int32_t SetStreamThreadStallCallback(int32_t index, StreamThreadCallback cb, void *user) {
    if (!valid_index(index)) return 0;
    Shared &g = G();
    std::lock_guard<std::mutex> lk(g.send_mu);
    g.info[index].stall_cb = cb;
    g.info[index].stall_user = user;
    return 0;
}

int32_t SetStreamThreadResumeCallback(int32_t index, StreamThreadCallback cb, void *user) {
    if (!valid_index(index)) return 0;
    Shared &g = G();
    std::lock_guard<std::mutex> lk(g.send_mu);
    g.info[index].resume_cb = cb;
    g.info[index].resume_user = user;
    return 0;
}

int32_t SetStreamThreadWriteCallback(int32_t index, StreamThreadWriteCallback cb, void *user) {
    if (!valid_index(index)) return 0;
    StreamThreadInfo &t = G().info[index];
    std::lock_guard<std::mutex> lk(t.mu);
    t.write_cb = cb;
    t.write_user = user;
    return 0;
}

int32_t SetStreamThreadReadCallback(int32_t, void *, void *) { return 0; }
int32_t StartReadStreamThreadData(int32_t) { return 0; }
int32_t StopReadStreamThreadData(int32_t) { return 0; }
int32_t ShowStreamBuferInfo(int32_t) { return 0; }

uint32_t GetStreamThreadDataAudioPid(uint32_t *pid, uint32_t *last_pid) {
    return ts_partializer_get_audio_pid(pid, last_pid);
}

void GetStreamThreadDataVideoPid(uint32_t *pid, uint32_t *last_pid) {
    ts_partializer_get_video_pid(pid, last_pid);
}

int32_t GetBlkScrTsDataBuffer(uint8_t **address, uint8_t **second, uint32_t *size) {
    Shared &g = G();
    std::lock_guard<std::mutex> bk(g.blkscr_mu);
    if (address) *address = g.blkscr.get();
    if (second) *second = nullptr;
    if (size) *size = g.blkscr ? BLKSCR_TS_BUFFER_SIZE : 0;
    return 0;
}

int32_t SetCopyStreamThreadDataBuffer(int32_t index, const RecordStreamBuffer *b, uint32_t unit_size) {
    if (!valid_index(index)) return 0;
    RecordStreamInfo &r = G().record[index];
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.state != 0) return 0;
    r.buffer = RecordStreamBuffer{};
    if (!b || unit_size == 0 || !b->data || b->total_size == 0 || !b->tts_buffer || !b->tts_index ||
        b->flags == 0 || b->total_size % unit_size != 0 || (b->flags & (0x08 | 0x10)))
        return 0;
    r.buffer = *b;
    r.buffer.unit_count = b->total_size / unit_size;
    return 0;
}

int32_t StartCopyStreamThreadData(void) {
    RecordStreamInfo &r = G().record[eIndex_ReceiveTSOut1];
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.state == 0 && r.buffer.data) r.state = 1;
    return 0;
}

int32_t StopCopyStreamThreadData(void) {
    RecordStreamInfo &r = G().record[eIndex_ReceiveTSOut1];
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.state == 2) r.state = 3;
    return 0;
}

int32_t StopStreamThreadPrepare(void) {
    RecordStreamInfo &r = G().record[eIndex_ReceiveTSOut1];
    std::lock_guard<std::mutex> lk(r.mu);
    r.stop_requested = true;
    return 0;
}

int32_t GetRecordStreamCopyState(int32_t index) {
    if (!valid_index(index)) return 0;
    RecordStreamInfo &r = G().record[index];
    std::lock_guard<std::mutex> lk(r.mu);
    return r.state;
}

int32_t TessimTsOutputIsStop(void) { return 0; }

int32_t DEBUG_start_rec(void) {
    Shared &g = G();
    if (g.debug_rec) {
        printf("Alraedy open\n");
        return 0;
    }
    g.debug_rec = fopen("/tmp/rec.ts", "wb");
    return 0;
}

int32_t DEBUG_stop_rec(void) {
    Shared &g = G();
    if (!g.debug_rec) {
        printf("Not open\n");
        return 0;
    }
    fclose(g.debug_rec);
    g.debug_rec = nullptr;
    return 0;
}

int32_t StreamThreadIsRunning(int32_t index) {
    return valid_index(index) && G().info[index].running.load() ? 1 : 0;
}

void SetStreamThreadPreviewSource(StreamThreadPreviewSource source) {
    std::lock_guard<std::mutex> hk(G().hooks_mu);
    G().source = source;
}

void SetStreamThreadDemuxSink(StreamThreadDemuxSink sink, void *user) {
    std::lock_guard<std::mutex> dk(G().demux_mu);
    G().demux = sink;
    G().demux_user = user;
}

void StreamThreadResetForTests(void) {
    Shared &g = G();
    for (int i = 0; i < kIndexCount; ++i) {
        stop_thread(i);
        std::lock_guard<std::mutex> lk(g.info[i].mu);
        g.info[i].stop = false;
        g.info[i].data = false;
        g.info[i].output = true;
        g.info[i].write_cb = nullptr;
        g.info[i].stall_cb = g.info[i].resume_cb = nullptr;
        std::lock_guard<std::mutex> rk(g.record[i].mu);
        g.record[i].state = 0;
        g.record[i].buffer = RecordStreamBuffer{};
        g.record[i].stop_requested = false;
    }
    g.gate = false;
    SetStreamThreadPreviewSource(nullptr);
    SetStreamThreadDemuxSink(nullptr, nullptr);
}

}  // extern "C"
