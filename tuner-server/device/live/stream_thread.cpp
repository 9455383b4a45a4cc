#include "tuner-server/device/live/stream_thread.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

constexpr int kIndexCount = 3;
constexpr uint32_t kUnit = STREAM_THREAD_UNIT_SIZE;
constexpr uint32_t kReadLength = STREAM_THREAD_READ_LENGTH;

struct StreamThreadInfo {
    // Held by whoever starts or stops the loop: the check of the thread, its join and a new
    // start are one step, so that two stops from two threads never join it twice.
    std::mutex control;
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
    uint32_t segments = 0;        // the recorder's segment count (its unit count as given)
    bool start_again = false;     // a start asked while the copy thread still flushes a stop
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

void copy_feed(const uint8_t *units, uint32_t count);
void copy_request_start();
void copy_request_stop();
void copy_shutdown();
bool has_event_log(const RecordStreamBuffer &b);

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
            if (index == eIndex_ReceiveTSOut1) copy_feed(block, uint32_t(count / kUnit));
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

// Under the index's control mutex.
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
    std::lock_guard<std::mutex> ck(t.control);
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
    std::lock_guard<std::mutex> ck(t.control);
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
    r.segments = 0;
    if (!b || unit_size == 0 || !b->data || b->total_size == 0 || !b->tts_buffer || !b->tts_index ||
        b->flags == 0 || b->total_size % unit_size != 0)
        return 0;
    // The device recorder's description carries its event log, whose size takes the flag
    // word; any other description with bit 0x08 or 0x10 in the flag word is refused.
    if ((b->flags & (0x08 | 0x10)) && !has_event_log(*b)) return 0;
    if (unit_size != kUnit && has_event_log(*b)) return 0;  // the copy thread cuts 192-byte units
    r.buffer = *b;
    r.buffer.unit_count = b->total_size / unit_size;
    r.segments = b->unit_count;
    return 0;
}

int32_t StartCopyStreamThreadData(void) {
    RecordStreamInfo &r = G().record[eIndex_ReceiveTSOut1];
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.state == 0 && r.buffer.data) {
        r.state = 1;
        if (has_event_log(r.buffer)) copy_request_start();
    } else if (r.state == 3 && has_event_log(r.buffer)) {
        r.start_again = true;  // taken up once the stop's last segment is out
    }
    return 0;
}

int32_t StopCopyStreamThreadData(void) {
    RecordStreamInfo &r = G().record[eIndex_ReceiveTSOut1];
    std::lock_guard<std::mutex> lk(r.mu);
    r.start_again = false;
    if (r.state == 2 || (r.state == 1 && has_event_log(r.buffer))) {
        r.state = 3;
        if (has_event_log(r.buffer)) copy_request_stop();
    }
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
    copy_shutdown();
    for (int i = 0; i < kIndexCount; ++i) {
        std::lock_guard<std::mutex> ck(g.info[i].control);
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
        g.record[i].segments = 0;
        g.record[i].start_again = false;
    }
    g.gate = false;
    SetStreamThreadPreviewSource(nullptr);
    SetStreamThreadDemuxSink(nullptr, nullptr);
}

}  // extern "C"

// ---- Recording copy path ------------------------------------------------------------------
// The copy thread of index 0: while the device recorder records, every block the receive loop
// reads is queued here; the thread keeps the units of the PIDs that demux channel 1 passes
// through (the recorded service's tables and components, and its PCR), copies them into the
// recorder's TTS ring with the recorder's copy routine, scans the video PID's pictures into the
// "pvrrec" event log and reports each filled segment (1/segments of the ring, and always at the
// ring's end) with BufferSegmentFilledCallback. A stop reports the last partial segment with a
// non-zero flag word, after which the recorder finishes or restarts.
//
// Event-log entries are published as the hardware would write them, while the recorder reads
// the log: each entry's packet position is stored last (release) and read first (acquire),
// and the TTS units an entry points at are in the ring before it. The ring position carries on
// from stop to start; packet positions and the log start again at 0 with every start, as the
// recorder's restart expects.
namespace {

typedef void (*SegmentFilledFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t (*CopyFn)(void *, const void *, uint32_t);

constexpr uint32_t kLogEntryWords = 6;
constexpr uint32_t kLogFlagIPicture = 0x04, kLogFlagPicture = 0x08, kLogFlagGop = 0x40;
constexpr size_t kCopyQueueBlocks = 64;  // 12 MiB: a stalled consumer loses the oldest block

// One "pvrrec" event-log entry as the device recorder reads it: flags, position high,
// position, PTS, picture count, target PID.
struct LogEntry {
    uint32_t w[kLogEntryWords];
};
static_assert(sizeof(LogEntry) == 24, "event log entry");

struct CopyThread {
    std::mutex mu;
    std::condition_variable cnd;
    std::thread thread;
    bool quit = false;
    bool start_req = false, stop_req = false;
    std::atomic<bool> accepting{false};
    std::deque<std::vector<uint8_t>> queue;  // blocks in arrival order

    // Owned by the thread between a start and its stop.
    RecordStreamBuffer desc{};
    uint32_t ring_units = 0, seg_units = 0, log_entries = 0;
    uint32_t ring_pos = 0;  // next unit of the ring (carries on across restarts)
    uint32_t packets = 0;   // units written since the start
    uint32_t log_idx = 0;   // next log entry
    uint32_t seg_ring_start = 0, seg_log_start = 0, seg_units_done = 0;
    // Picture scan of the video PID.
    uint32_t video_pid = 0x1FFF;
    uint32_t zeros = 0;      // 0x00 bytes seen in a row
    int after_code = -1;     // bytes still wanted after a picture start code (-1 none)
    bool want_code = false;  // the next byte is a start code's value
    uint32_t pes_pos = 0, pes_pts = 0;
    bool gop_pending = false;
    uint32_t gop_pos = 0, gop_pts = 0;
    std::vector<LogEntry> open_gop;  // the GOP being scanned: published when it is complete
    uint32_t open_gop_pictures = 0;
};

CopyThread &C() {
    static CopyThread c;
    return c;
}

bool has_event_log(const RecordStreamBuffer &b) {
    return b.tts_second != nullptr && b.flags >= sizeof(LogEntry) && b.flags % sizeof(LogEntry) == 0 &&
           b.unit_count != 0;
}

uint32_t *log_words(CopyThread &c, uint32_t idx) {
    return static_cast<uint32_t *>(c.desc.tts_second) + size_t(idx) * kLogEntryWords;
}

void publish_entry(CopyThread &c, const LogEntry &e) {
    uint32_t *w = log_words(c, c.log_idx);
    for (uint32_t i = 0; i < kLogEntryWords; ++i)
        if (i != 2) __atomic_store_n(&w[i], e.w[i], __ATOMIC_RELAXED);
    __atomic_store_n(&w[2], e.w[2], __ATOMIC_RELEASE);
    c.log_idx = (c.log_idx + 1) % c.log_entries;
}

// The GOP scanned so far goes to the log, its start entry with the GOP's picture count.
void publish_open_gop(CopyThread &c) {
    if (!c.open_gop.empty()) {
        c.open_gop[0].w[4] = c.open_gop_pictures;
        for (const LogEntry &e : c.open_gop) publish_entry(c, e);
    }
    c.open_gop.clear();
    c.open_gop_pictures = 0;
}

void report_segment(CopyThread &c, uint32_t flags) {
    const uint32_t end = c.ring_pos == 0 && c.seg_units_done != 0 ? c.ring_units : c.ring_pos;
    auto fn = reinterpret_cast<SegmentFilledFn>(c.desc.tts_buffer);
    fn(c.seg_ring_start * kUnit, end * kUnit, c.seg_log_start * uint32_t(sizeof(LogEntry)),
       c.log_idx * uint32_t(sizeof(LogEntry)), flags);
    c.seg_ring_start = c.ring_pos;
    c.seg_log_start = c.log_idx;
    c.seg_units_done = 0;
}

void picture(CopyThread &c, uint32_t coding_type) {
    const bool intra = coding_type == 1;
    if (intra && c.gop_pending) {
        publish_open_gop(c);
        c.gop_pending = false;
        c.open_gop.push_back({{kLogFlagIPicture | kLogFlagGop, 0, c.gop_pos, c.gop_pts, 0, c.video_pid}});
    } else if (!c.open_gop.empty()) {
        c.open_gop.push_back({{intra ? kLogFlagIPicture : kLogFlagPicture, 0, c.pes_pos, c.pes_pts, 0, c.video_pid}});
    } else {
        return;  // pictures before the first GOP are not cut
    }
    c.open_gop_pictures++;
}

// MPEG-2 video start codes in a PES payload: sequence header or GOP header start a GOP,
// whose first I-picture marks it; every picture gets an entry of its coding type.
void scan_video(CopyThread &c, const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        if (c.after_code >= 0) {
            if (--c.after_code == 0) {
                picture(c, (b >> 3) & 7);
                c.after_code = -1;
            }
        }
        if (c.want_code) {
            c.want_code = false;
            if (b == 0x00)
                c.after_code = 2;  // temporal_reference, then picture_coding_type
            else if (b == 0xB3 || b == 0xB8) {
                if (!c.gop_pending) {
                    c.gop_pending = true;
                    c.gop_pos = c.pes_pos;
                    c.gop_pts = c.pes_pts;
                }
            }
        }
        if (b == 0x01 && c.zeros >= 2) c.want_code = true;
        c.zeros = b == 0x00 ? c.zeros + 1 : 0;
    }
}

void video_packet(CopyThread &c, const uint8_t *ts, uint32_t position) {
    const bool start = ts[1] & 0x40;
    const uint32_t afc = (ts[3] >> 4) & 3;
    uint32_t at = 4;
    if (afc == 2 || afc == 0) return;
    if (afc == 3) at += 1u + ts[4];
    if (at >= 188) return;
    if (start) {
        const uint8_t *pes = ts + at;
        const uint32_t left = 188 - at;
        if (left < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return;
        const uint32_t header = 9u + pes[8];
        if ((pes[7] & 0x80) && left >= 14) {
            const uint64_t pts = (uint64_t(pes[9] & 0x0E) << 29) | (uint64_t(pes[10]) << 22) |
                                 (uint64_t(pes[11] & 0xFE) << 14) | (uint64_t(pes[12]) << 7) | (pes[13] >> 1);
            c.pes_pts = uint32_t(pts >> 1);  // 45 kHz
        }
        c.pes_pos = position;
        c.zeros = 0;
        c.want_code = false;
        c.after_code = -1;
        if (header >= left) return;
        at += header;
    }
    scan_video(c, ts + at, 188 - at);
}

void copy_block(CopyThread &c, const std::vector<uint8_t> &block) {
    uint32_t bitmap[256];
    uint32_t pcr = 0;
    PD_Demux_CopyThroughPids(1, bitmap, &pcr);
    const uint32_t video = DRTPF_PD_Demux_GetVideoPid(1);
    if (video != c.video_pid) {
        c.video_pid = video;
        c.gop_pending = false;
        c.zeros = 0;
        c.want_code = false;
        c.after_code = -1;
    }
    auto copy = reinterpret_cast<CopyFn>(c.desc.tts_index);
    for (size_t at = 0; at + kUnit <= block.size(); at += kUnit) {
        const uint8_t *u = block.data() + at;
        const uint8_t *ts = u + 4;
        if (ts[0] != 0x47) continue;
        const uint32_t pid = (uint32_t(ts[1] & 0x1F) << 8) | ts[2];
        const bool keep = (bitmap[pid / 32] >> (pid % 32)) & 1;
        if (!keep && !(pcr != 0 && pid == pcr)) continue;
        copy(c.desc.data + size_t(c.ring_pos) * kUnit, u, kUnit);
        if (pid == c.video_pid) video_packet(c, ts, c.packets);
        c.packets++;
        c.ring_pos = (c.ring_pos + 1) % c.ring_units;
        if (++c.seg_units_done == c.seg_units || c.ring_pos == 0) report_segment(c, 0);
    }
}

void begin_copy(CopyThread &c, const RecordStreamBuffer &desc, uint32_t segments) {
    const bool same_ring = c.desc.data == desc.data && c.ring_units == desc.unit_count;
    c.desc = desc;
    c.ring_units = desc.unit_count;
    c.seg_units = std::max<uint32_t>(1, desc.unit_count / std::max<uint32_t>(1, segments));
    c.log_entries = desc.flags / uint32_t(sizeof(LogEntry));
    if (!same_ring) c.ring_pos = 0;
    c.packets = 0;
    c.log_idx = 0;
    c.seg_ring_start = c.ring_pos;
    c.seg_log_start = 0;
    c.seg_units_done = 0;
    c.video_pid = 0x1FFF;
    c.zeros = 0;
    c.want_code = false;
    c.after_code = -1;
    c.gop_pending = false;
    c.open_gop.clear();
    c.open_gop_pictures = 0;
}

void copy_loop() {
    CopyThread &c = C();
    RecordStreamInfo &r = G().record[eIndex_ReceiveTSOut1];
    bool copying = false;
    for (;;) {
        std::vector<uint8_t> block;
        bool start = false, stop = false;
        {
            std::unique_lock<std::mutex> lk(c.mu);
            c.cnd.wait(lk, [&] { return c.quit || c.start_req || c.stop_req || !c.queue.empty(); });
            if (c.quit) break;
            if (c.start_req && !copying) {
                start = true;
                c.start_req = false;
            } else if (!c.queue.empty()) {
                block.swap(c.queue.front());
                c.queue.pop_front();
            } else if (c.stop_req) {
                stop = true;
                c.stop_req = false;
            }
        }
        if (start) {
            RecordStreamBuffer desc;
            uint32_t segments;
            {
                std::lock_guard<std::mutex> rk(r.mu);
                desc = r.buffer;
                segments = r.segments;
                if (r.state == 1) r.state = 2;
            }
            if (has_event_log(desc)) {
                begin_copy(c, desc, segments);
                copying = true;
            }
        } else if (!block.empty()) {
            if (copying) copy_block(c, block);
        } else if (stop) {
            if (copying) {
                publish_open_gop(c);
                report_segment(c, 1);
                copying = false;
            }
            bool again = false;
            {
                std::lock_guard<std::mutex> rk(r.mu);
                again = r.start_again;
                r.start_again = false;
                r.state = again ? 1 : 0;
            }
            std::lock_guard<std::mutex> lk(c.mu);
            if (again) {
                c.start_req = true;
            } else {
                c.accepting = false;
                c.queue.clear();
            }
        }
    }
}

// Under the record's mutex (lock order: record, then copy thread).
void copy_request_start() {
    CopyThread &c = C();
    std::lock_guard<std::mutex> lk(c.mu);
    c.start_req = true;
    c.accepting = true;
    if (!c.thread.joinable()) {
        c.quit = false;
        try {
            c.thread = std::thread(copy_loop);
        } catch (...) {
            c.accepting = false;
            PMO_ERR("stream_thread", "can't start the recording copy thread\n");
        }
    }
    c.cnd.notify_all();
}

void copy_request_stop() {
    CopyThread &c = C();
    std::lock_guard<std::mutex> lk(c.mu);
    c.stop_req = true;
    c.cnd.notify_all();
}

void copy_feed(const uint8_t *units, uint32_t count) {
    CopyThread &c = C();
    if (!c.accepting.load() || count == 0) return;
    std::lock_guard<std::mutex> lk(c.mu);
    if (!c.accepting.load()) return;
    if (c.queue.size() >= kCopyQueueBlocks) {
        PMO_ERR("stream_thread", "recording copy path overrun: a block is dropped\n");
        c.queue.pop_front();
    }
    c.queue.emplace_back(units, units + size_t(count) * kUnit);
    c.cnd.notify_all();
}

void copy_shutdown() {
    CopyThread &c = C();
    {
        std::lock_guard<std::mutex> lk(c.mu);
        c.quit = true;
        c.cnd.notify_all();
    }
    if (c.thread.joinable()) c.thread.join();
    std::lock_guard<std::mutex> lk(c.mu);
    c.quit = false;
    c.start_req = c.stop_req = false;
    c.accepting = false;
    c.queue.clear();
    c.desc = RecordStreamBuffer{};
    c.ring_units = 0;
    c.ring_pos = 0;
}

}  // namespace

extern "C" void StreamThreadStopCopyThread(void) { copy_shutdown(); }
