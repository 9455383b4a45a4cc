// TS output of recorded playback: TS buffer ring, sending task "PD_TSP", virtual callbacks,
// read mode, and the black-screen generator that fills the ring from its template.
#include "tuner-server/device/av/pd_tsout.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Moves 192-byte timestamped TS units from a filler, or from the black-screen generator, through a
// ring of buffers to the live sender or to a reader. The filler asks for the free buffer, writes
// into it and publishes it by its length; the sending task then passes it on in steps. Wake-ups
// and notify bits steer the task, and its messages become events for the caller that polls for
// notifications. All of it shares one state object, so initialisation comes first and finalisation
// last. Read mode changes the number and size of the buffers and has to be chosen before any is
// filled.
constexpr const char* kSrc = "av_controller";
// Four bytes of big-endian arrival timestamp followed by one 188-byte TS packet.
constexpr uint32_t kUnit = 192;
// 8 MiB plus 512 bytes of slack for aligning the start. The ring fits in both layouts: 42 buffers
// of 0x30000 bytes take 8,257,536 and 43 of 0x2F400 take 8,322,048, below 8,388,608.
constexpr uint32_t kPlaybackSize = 0x800200;
constexpr uint32_t kMaxBufs = 43;
constexpr uint32_t kPlayingBufs = 32;
// At least as large as a read-mode buffer (0x2F400), so a whole window fits into one playing
// buffer.
constexpr uint32_t kPlayingSize = 0x30000;
constexpr uint32_t kStepMax = 108 * kUnit;  // 20,736 bytes per sending step
constexpr uint32_t kTimestampGap = 2700001;  // 100 ms of the 27 MHz arrival clock

enum : uint64_t { kMsgRead = 1, kMsgNotify = 2, kMsgWake = 238 };
struct Msg { uint64_t type, code, value, extra; };
static_assert(sizeof(Msg) == 32);

// Silent ADTS frames (AAC LC, 48 kHz, one channel): a single channel element with no
// spectral data, a fill element (17 bytes in the first frame, 1 in the others), the end
// element. Built once, 30 and 13 bytes.
struct BitWriter {
    std::vector<uint8_t> out;
    int bits = 0;
    // Appends the low n bits of v, highest first. A new zero byte is added at each eighth bit, so
    // the last byte ends up padded with zeros.
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
};
// Sizes for 17 fill bytes: 32 bits up to the fill element's id, 12 for its count, 136 of fill and
// 3 for the end make 183 bits, or 23 bytes, and 30 with the header. For 1 fill byte it is 47 bits,
// 6 bytes, 13 in all.
std::vector<uint8_t> silent_adts(int fill_bytes) {
    BitWriter w;
    w.put(0, 3);   // single channel element
    w.put(0, 4);   // instance tag
    w.put(0, 8);   // global gain
    w.put(0, 11);  // ics_info: long window, max_sfb 0, no prediction
    w.put(0, 3);   // no pulse, TNS or gain control data
    w.put(6, 3);   // fill element
    if (fill_bytes >= 15) {
        w.put(15, 4);
        // A count of 15 announces a second count byte, and the total is 15 plus that byte minus 1.
        // For 17 fill bytes the byte is 3.
        w.put(static_cast<uint32_t>(fill_bytes - 14), 8);
    } else {
        w.put(static_cast<uint32_t>(fill_bytes), 4);
    }
    if (fill_bytes > 0) {
        w.put(0, 4);  // EXT_FILL
        w.put(0, 4);  // fill nibble
        for (int i = 1; i < fill_bytes; ++i) w.put(0xA5, 8);
    }
    w.put(7, 3);  // end
    // The ADTS length includes the 7 header bytes and is spread over three of them. For 30 they
    // get 0x40, 0x03 and 0xDF, the last with the length's low three bits on top.
    const size_t len = 7 + w.out.size();
    std::vector<uint8_t> f(len);
    const uint8_t head[7] = {0xFF, 0xF1, 0x4C, static_cast<uint8_t>(0x40 | (len >> 11)),
                             static_cast<uint8_t>(len >> 3), static_cast<uint8_t>((len & 7) << 5 | 0x1F), 0xFC};
    std::memcpy(f.data(), head, 7);
    std::memcpy(f.data() + 7, w.out.data(), w.out.size());
    return f;
}

// State of the black screen. Fields ending in 45 count 45 kHz ticks and those ending in 90 count
// 90 kHz ticks, so the code halves or doubles when it goes from one to the other.
struct BlkScr {
    std::vector<uint8_t> data;  // template, then three caller packets of 192 bytes
    uint32_t fileLen = 0;
    uint32_t frames = 0;
    uint32_t firstPcr45 = 0, firstPts45 = 0;
    uint16_t pcrPid = 0, videoPid = 0, audioPid = 0;
    // wanted45 is the video time at which the output ends. It counts only while no recording-time
    // callback is set.
    uint32_t outFirstPts45 = 0, playTime45 = 0, wanted45 = 0;
    // While set, the output follows a running recording and has no end. It is cleared once the
    // callback reports the recording's end.
    pd_blkscr_rec_time_t recTime = nullptr;
    // The callback's last answer and when it was asked. A tick of 0 means it has not been asked
    // yet.
    uint32_t recLast45 = 0, recTick = 0;
    uint32_t nextAudioPts45 = 0, audio90 = 0, video90 = 0;
    // Clock and audio time at the start of each buffer. The entry of the following buffer serves
    // as the end of the current one.
    uint32_t pcrAt[44] = {}, audPtsAt[44] = {};
    uint8_t ccVideo = 0, ccPcr = 0, ccAudio = 0, ccPat = 0, ccPmt = 0, ccThird = 0;
};

// The shared state of filler, task and reader. Waking the task takes escMutex and happens in one
// place with readMutex held, so readMutex must not be taken while escMutex is held. The queue's
// mutex is released before readMutex is taken.
struct TsOut {
    std::vector<uint8_t> block;
    uint8_t* top = nullptr;
    // Per buffer: where the unsent data starts, counted from top, how many bytes are left (0 means
    // free), and how many go out in one step.
    uint32_t ofs[kMaxBufs] = {}, len[kMaxBufs] = {}, step[kMaxBufs] = {};
    // Next buffer to fill, next to send, and the arrival timestamp of the last unit, from which
    // generated units carry on.
    uint32_t idxW = 0, idxR = 0, lastTs = 0;
    uint64_t eodBits = 0;  // end_bit(i) when buffer i ends the data; kEodReported apart
    // Counted up by the filler, down by the sending task.
    std::atomic<int32_t> filledCnt{0};
    // A non-zero reqLen means that a send is wanted. It works as a flag, not as an amount.
    uint32_t reqOfs = 0, reqLen = 0;
    // Bit 0 is set once the last piece of the ending buffer is on its way. After that no more data
    // is requested.
    uint8_t reqFlag = 0;
    // state: 0 idle, 1 started but waiting for data, 2 running, 3 black screen. notify bits: 1
    // started, 2 stopped, 4 end of data, 8 data wanted.
    uint32_t state = 0, notify = 0;
    // started is set while the live sender is being fed. It makes the task poll for room instead
    // of sleeping until woken.
    uint8_t started = 0, withTranscode = 0;
    // Switched on by the reader while the sending task runs.
    std::atomic<uint8_t> readMode{0};
    uint32_t readOfs = 0, readLen = 0, noDit = 0;
    // Read mode: the TS buffer of the published window, and the one whose block the reader was
    // handed, -1 for none. Both stay taken (their length kept) until the reader is through with
    // them: the block handed out is the reader's until its next read, so the writer cannot
    // refill it while the reader copies it out (with the ring full, the writer's next buffer
    // is the oldest one freed).
    int32_t readBuf = -1, handedBuf = -1;
    BlkScr bs;
    // "PD_TSP" queue of 16 messages.
    std::deque<Msg> queue;
    pthread_mutex_t qMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t qCond;
    pthread_mutex_t readMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t readCond;
    pthread_mutex_t escMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t escCond;
    // Wake-ups not yet consumed. Counting them keeps one that arrives while the task is busy from
    // getting lost.
    int32_t escCnt = 0;
    std::thread task;
    std::atomic<bool> stop{false};
    bool up = false;
    // Jitter buffer of the read mode with transcode: 32 playing buffers.
    std::vector<uint8_t> playing;
    uint32_t playLen[kPlayingBufs] = {};
    uint32_t playR = 0, playW = 0, playHeld = 0;
    // Set after the first playing buffer is handed out, and lowers the number that must be held
    // back from then on.
    uint8_t primed = 0;
    int8_t endMarker = 0;  // 0 none, 1 pending, -1 reported
};

TsOut* g = nullptr;

// 42 is even, so read mode's 1 sets the free low bit and gives 43.
uint32_t buf_num() { return 42u | g->readMode; }
// The end marks of the TS buffers, one bit per buffer (43 at most, so a 32-bit mask cannot
// hold them), and apart from them the mark that the end of data was reached and reported.
constexpr uint64_t kEodReported = 1ull << 63;
uint64_t end_bit(uint32_t i) { return 1ull << i; }
// A filled buffer goes to the sending task when its length shows: the caller writes the
// buffer's offset, step and end mark first and then the length (release), and the task reads
// the length (acquire) before them. Written the other way round, the task could send the last
// buffer before its end mark showed, and the end of data was then never reported.
void publish_length(uint32_t i, uint32_t n) { std::atomic_ref<uint32_t>(g->len[i]).store(n, std::memory_order_release); }
uint32_t published_length(uint32_t i) { return std::atomic_ref<uint32_t>(g->len[i]).load(std::memory_order_acquire); }
uint32_t buf_size() { return g->readMode ? 0x2F400u : 0x30000u; }
// The address depends on the buffer size and so on read mode: switching while buffers hold data
// would move all but the first.
uint8_t* buf_addr(uint32_t i) { return g->top + static_cast<size_t>(i) * buf_size(); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint16_t pid_of(const uint8_t* ts) { return static_cast<uint16_t>((ts[1] & 0x1F) << 8 | ts[2]); }
// Keeps the three flag bits above the PID. The PID has to be below 0x2000 or it would spill into
// them.
void set_pid(uint8_t* ts, uint16_t pid) {
    ts[1] = static_cast<uint8_t>((ts[1] & 0xE0) | (pid >> 8));
    ts[2] = static_cast<uint8_t>(pid);
}

void wake_task() { DRTPF_PD_Av_EscapeGetNotification(); }

bool post(const Msg& m) {
    pthread_mutex_lock(&g->qMutex);
    // A full queue drops the new message and keeps the old ones. The task goes on, so a caller
    // that stops polling loses later events.
    const bool ok = g->queue.size() < 16;
    if (ok) {
        g->queue.push_back(m);
        pthread_cond_broadcast(&g->qCond);
    }
    pthread_mutex_unlock(&g->qMutex);
    if (!ok) pmo_printf("can't send callback data\n");
    return ok;
}

// Returns to idle with all buffers free. Read mode is switched off too, so it has to be enabled
// again for the next run. The last timestamp, the no-DIT flag, queued messages and the loaded
// template survive.
void reset_state() {
    g->reqOfs = g->reqLen = 0;
    g->reqFlag = 0;
    g->state = 0;
    g->idxW = g->idxR = 0;
    std::memset(g->len, 0, sizeof g->len);
    std::memset(g->ofs, 0, sizeof g->ofs);
    std::memset(g->step, 0, sizeof g->step);
    g->eodBits = 0;
    g->filledCnt = 0;
    g->started = 0;
    g->readOfs = g->readLen = 0;
    g->readBuf = g->handedBuf = -1;
    g->readMode = 0;
    g->withTranscode = 0;
    std::memset(g->playLen, 0, sizeof g->playLen);
    g->playR = g->playW = g->playHeld = 0;
    g->primed = 0;
    g->endMarker = 0;
    g->notify = 0;
}

uint32_t free_count() {
    uint32_t n = 0;
    for (uint32_t i = 0; i < buf_num(); ++i) n += published_length(i) == 0;
    return n;
}

// ---- Black-screen template and generator --------------------------------------------------

std::string template_path() {
    return quarn::paths::join(quarn::paths::store_root(), std::string("bin/dms_resource/") + PD_TSOUT_BLKSCR_TEMPLATE);
}

// The store is per user, so the template the installation ships is copied into it at the
// first start (and whenever it went missing). The copy goes aside and is renamed into place,
// so a half-copied template is never read.
void install_template() {
    const std::string path = template_path();
    if (access(path.c_str(), F_OK) == 0) return;
    const std::string from = quarn::paths::join(quarn::install::resources_dir(),
                                                std::string("dms_resource/") + PD_TSOUT_BLKSCR_TEMPLATE);
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return;  // not installed: the black screen is refused as before
    quarn::paths::make_dirs(path.substr(0, path.rfind('/')), 0700);
    const std::string aside = path + ".new";
    FILE* out = std::fopen(aside.c_str(), "wb");
    bool ok = out != nullptr;
    uint8_t chunk[8192];
    size_t n;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) ok = std::fwrite(chunk, 1, n, out) == n;
    // fread returns 0 both at the end and on an error, so the error flag decides whether the copy
    // is complete.
    ok = ok && !std::ferror(in);
    // Closing flushes the last buffered bytes, so its result counts as much as that of the writes.
    if (out) ok = (std::fclose(out) == 0) && ok;
    std::fclose(in);
    if (!ok || std::rename(aside.c_str(), path.c_str()) != 0) {
        std::remove(aside.c_str());
        pmo_printf("can't copy %s to %s\n", from.c_str(), path.c_str());
    }
}

bool read_template() {
    BlkScr& b = g->bs;
    // Loaded once and kept. The data is stored only after all checks pass, so a failed attempt is
    // repeated at the next call.
    if (!b.data.empty()) return true;
    install_template();
    const std::string path = template_path();
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> d;
    if (f) {
        uint8_t chunk[8192];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) d.insert(d.end(), chunk, chunk + n);
        std::fclose(f);
    }
    // An empty file, or one that does not divide into whole units, is refused, since every later
    // step walks it unit by unit.
    if (d.empty() || d.size() % kUnit) {
        pmo_printf("can't read %s\n", path.c_str());
        return false;
    }
    b.fileLen = static_cast<uint32_t>(d.size());
    b.frames = 0;
    bool havePcr = false, havePts = false;
    for (size_t off = 0; off < d.size(); off += kUnit) {
        const uint8_t* ts = &d[off + 4];
        const uint16_t pid = pid_of(ts);
        const bool pusi = ts[1] & 0x40;
        const unsigned afc = (ts[3] >> 4) & 3;
        // The adaptation field must be longer than 6 bytes and carry the PCR flag before the clock
        // is read. The four bytes are the upper 32 of the PCR base's 33 bits, which makes them 45
        // kHz ticks.
        if (!havePcr && pid == 0x100 && pusi && (afc & 2) && ts[4] > 6 && (ts[5] & 0x10)) {
            b.firstPcr45 = be32(ts + 6);
            havePcr = true;
        }
        if (pid == 2 && pusi && (afc & 1)) {
            ++b.frames;
            uint32_t half = 0;
            if (psi_analyze_getPtsFromPesHeader(ts, &half, nullptr) &&
                (!havePts || static_cast<int32_t>(half - b.firstPts45) < 0)) {
                b.firstPts45 = half;
                havePts = true;
            }
        }
    }
    if (b.frames == 0) {
        pmo_printf("nothing pes header in %s\n", path.c_str());
        return false;
    }
    // Adds three empty slots behind the template for the caller's packets. fileLen keeps the
    // template's own length and so marks where they begin.
    d.resize(d.size() + 3 * kUnit, 0);
    b.data = std::move(d);
    return true;
}

// Output of one generation pass: into buffer W, or only counted.
struct Out {
    uint8_t* base = nullptr;  // null in count mode
    uint32_t bytes = 0, packets = 0;
    uint32_t lastTs = 0;
    // Reserves the next unit. In count mode it returns null but still counts, so the caller must
    // not write through the result there.
    uint8_t* unit() {
        ++packets;
        uint8_t* u = base ? base + bytes : nullptr;
        bytes += kUnit;
        return u;
    }
};

// Spreads a 33-bit time over five bytes with a marker bit at the end of the first, third and
// fifth. With marker 2, 3003 becomes 21 00 01 17 77, and read_pts turns that back into 3003.
void write_pts(uint8_t* p, uint8_t marker, uint64_t pts) {
    p[0] = static_cast<uint8_t>(marker << 4 | ((pts >> 29) & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}
uint64_t read_pts(const uint8_t* p) {
    return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] & 0xFE) << 14) | (p[3] << 7) | (p[4] >> 1);
}

// Silent audio catching up with video time: one PES of c frames on the audio PID.
void audio_batch(Out& o, uint32_t& audio90, uint32_t video90, uint32_t& nextPts45, bool write) {
    // One frame lasts 1920 ticks of 90 kHz, so nothing is written until video leads by that much.
    // The first test guards the unsigned subtraction. After one video frame (3003) one audio frame
    // is due; at 6006 video leads by 4086 and two are.
    if (video90 < audio90 || video90 - audio90 < 1920) return;
    const uint32_t c = (video90 - audio90) / 1920;
    static const std::vector<uint8_t> first = silent_adts(17), rest = silent_adts(1);
    std::vector<uint8_t> es(first);
    for (uint32_t i = 1; i < c; ++i) es.insert(es.end(), rest.begin(), rest.end());
    BlkScr& b = g->bs;
    size_t pos = 0;
    bool firstPkt = true;
    while (pos < es.size() || firstPkt) {
        uint8_t* u = o.unit();
        const uint32_t ts = o.lastTs + 1692;
        o.lastTs = ts;
        // Room for audio: 188 less 4 header bytes, 2 for the adaptation field's length and flags,
        // and, in the first packet, 14 of PES header.
        const size_t room = firstPkt ? 168 : 182;
        const size_t n = std::min(room, es.size() - pos);
        if (write && u) {
            put_be32(u, ts);
            uint8_t* p = u + 4;
            std::memset(p, 0xFF, 188);
            p[0] = 0x47;
            p[1] = static_cast<uint8_t>((firstPkt ? 0x40 : 0x00) | (b.audioPid >> 8));
            p[2] = static_cast<uint8_t>(b.audioPid);
            p[3] = static_cast<uint8_t>(0x30 | (b.ccAudio & 0x0F));
            const size_t header = firstPkt ? 14 : 0;
            // Stuffing goes into the adaptation field so that the data ends exactly at the
            // packet's end. One 30-byte frame gives 188 - 4 - 1 - 14 - 30 = 139, so the PES header
            // starts at byte 144. A full packet leaves 1, just the flags byte.
            const size_t af = 188 - 4 - 1 - header - n;  // adaptation field length byte value
            p[4] = static_cast<uint8_t>(af);
            p[5] = firstPkt ? 0x40 : 0x00;
            uint8_t* payload = p + 5 + af;
            if (firstPkt) {
                // The PES length counts what follows its own field: 8 more header bytes and the
                // audio, so 38 for a 30-byte frame.
                const size_t pesLen = es.size() + 8;
                const uint8_t h[9] = {0x00, 0x00, 0x01, 0xC0, static_cast<uint8_t>(pesLen >> 8),
                                      static_cast<uint8_t>(pesLen), 0x80, 0x80, 0x05};
                std::memcpy(payload, h, 9);
                write_pts(payload + 9, 2, (static_cast<uint64_t>(nextPts45) * 2) & 0x1FFFFFFFFull);
                payload += 14;
            }
            std::memcpy(payload, es.data() + pos, n);
        }
        b.ccAudio = static_cast<uint8_t>((b.ccAudio + 1) & 0x0F);
        pos += n;
        firstPkt = false;
    }
    // The same span in both clocks: 960 ticks of 45 kHz equal 1920 of 90 kHz.
    nextPts45 += c * 960;
    audio90 += c * 1920;
}

// One pass over the template. count null: write mode into buffer W; else count mode.
void blkscr_pass(pd_blkscr_count_t* count) {
    BlkScr& b = g->bs;
    const bool write = count == nullptr;
    uint32_t& V = write ? b.video90 : count->videoTime90;
    uint32_t& A = write ? b.audio90 : count->audioTime90;
    uint32_t countPts = 0;
    uint32_t& nextPts = write ? b.nextAudioPts45 : countPts;
    const uint32_t W = g->idxW;
    Out o;
    if (write) o.base = buf_addr(W);
    o.lastTs = g->lastTs;
    // The shift that moves the template's clocks to the output's current position. With a template
    // start of 1000, an output start of 5000 and V at 6006 it is 5000 + 3003 - 1000 = 7003.
    // Unsigned wrap-around is intended.
    const uint32_t L = b.outFirstPts45 + V / 2 - b.firstPts45;
    // Arrival timestamps run at 27 MHz, 600 times the 45 kHz clock.
    const uint32_t M = L * 600u;
    bool end = false;
    auto at_end = [&]() {
        // V is in 90 kHz ticks, hence the halving before it is compared with wanted45. While a
        // recording is followed there is no end to reach.
        if (write) return !b.recTime && V / 2 >= b.wanted45;
        return V >= count->limit90;
    };
    if (write) {
        b.pcrAt[W] = b.firstPcr45 + L;
        b.audPtsAt[W] = b.nextAudioPts45;
    }
    if (write && !b.recTime && V / 2 >= b.wanted45) {
        end = true;
    } else {
        const uint32_t n = b.fileLen / kUnit;
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* src = &b.data[k * kUnit];
            const uint8_t* ts = src + 4;
            const uint16_t pid = pid_of(ts);
            const uint32_t stamp = be32(src) + M;
            const bool pusi = ts[1] & 0x40;
            const unsigned afc = (ts[3] >> 4) & 3;
            // The end is tested only where a new video frame begins, so the frame before it is
            // complete.
            if (pid == 2 && pusi && (afc & 1) && at_end()) {
                end = true;
                break;
            }
            // Puts one of the caller's three packets in place of the template's, with the given
            // timestamp and a running continuity counter of its own.
            auto copy_caller = [&](int which, uint8_t& cc, uint32_t t) {
                uint8_t* u = o.unit();
                if (write) {
                    put_be32(u, t);
                    std::memcpy(u + 4, &b.data[b.fileLen + which * kUnit + 4], 188);
                    u[7] = static_cast<uint8_t>((u[7] & 0xF0) | cc);
                }
                cc = static_cast<uint8_t>((cc + 1) & 0x0F);
                o.lastTs = t;
            };
            if (pid == 0) {
                copy_caller(0, b.ccPat, stamp);
                // 21021 is seven frame times of 3003, so the third packet goes out at video time 0
                // and then every seventh pass. With 15 frames per pass that is at 0, 315315 and so
                // on.
                if (b.frames && V % (21021u * b.frames) == 0) {
                    // The extra packet is stamped halfway to the next unit, which keeps the
                    // timestamps rising.
                    const uint32_t next = k + 1 < n ? be32(&b.data[(k + 1) * kUnit]) + M : stamp + 1692;
                    copy_caller(2, b.ccThird, stamp + (next - stamp) / 2);
                }
                continue;
            }
            if (pid == 0x1000) {
                copy_caller(1, b.ccPmt, stamp);
                continue;
            }
            if (pid != 0x100 && pid != 2) continue;
            uint8_t* u = o.unit();
            // In count mode there is no output, so the packet is patched in a scratch unit and
            // dropped.
            uint8_t tmp[kUnit];
            uint8_t* d = write ? u : tmp;
            std::memcpy(d, src, kUnit);
            put_be32(d, stamp);
            o.lastTs = stamp;
            uint8_t* p = d + 4;
            set_pid(p, pid == 0x100 ? b.pcrPid : b.videoPid);
            // Only the upper 32 bits of the PCR base are shifted. Its lowest bit and the extension
            // stay as they are in the template.
            if ((afc & 2) && p[4] > 6 && (p[5] & 0x10)) put_be32(p + 6, be32(p + 6) + L);
            uint8_t& cc = pid == 0x100 ? b.ccPcr : b.ccVideo;
            // The counter moves only for packets that carry a payload, as the TS format demands.
            if (afc & 1) cc = static_cast<uint8_t>((cc + 1) & 0x0F);
            p[3] = static_cast<uint8_t>((p[3] & 0xF0) | cc);
            if (pid == 2 && pusi && (afc & 1)) {
                // The payload follows the 4 header bytes directly, or comes after the adaptation
                // field and its length byte.
                const size_t start = (afc & 2) ? 5u + p[4] : 4u;
                uint8_t* pes = p + start;
                if (start + 14 <= 188 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) {
                    const uint8_t flags = pes[7] >> 6;
                    const uint64_t lowBit = V & 1;
                    if (flags & 2) {
                        // The sum is formed in 45 kHz ticks, the lowest bit comes from V, and the
                        // mask wraps the result at 33 bits.
                        const uint64_t pts = (((read_pts(pes + 9) >> 1) + L) << 1 | lowBit) & 0x1FFFFFFFFull;
                        write_pts(pes + 9, flags == 3 ? 3 : 2, pts);
                    }
                    if (flags == 3 && start + 19 <= 188) {
                        const uint64_t dts = (((read_pts(pes + 14) >> 1) + L) << 1 | lowBit) & 0x1FFFFFFFFull;
                        write_pts(pes + 14, 1, dts);
                    }
                }
                // Video time moves on at the first packet of each frame, and the silent audio due
                // by then follows directly behind that packet.
                V += 3003;
                audio_batch(o, A, V, nextPts, write);
            }
        }
        // Catches an end that falls exactly on the template's last frame, which the loop test
        // would see only in the next pass.
        if (!end && at_end()) end = true;
    }
    if (!write) {
        // The two extra packets are the DIT pair that can follow the last data.
        count->pktNum += o.packets + (end ? 2 : 0);
        return;
    }
    if (end) {
        g->eodBits |= end_bit(W);
        // Read mode closes the data with a DIT pair unless the caller switched it off. Both units
        // are reserved together because they are filled as one block.
        if (g->readMode && g->noDit == 0) {
            uint8_t* u = o.unit();
            o.unit();
            DRTPF_PD_TS_Partializer_SetDIT(u, 0);
            put_be32(u, o.lastTs + 1692);
            put_be32(u + kUnit, o.lastTs + 3384);
            o.lastTs += 3384;
        }
    }
    g->ofs[W] = static_cast<uint32_t>(buf_addr(W) - g->top);
    g->step[W] = o.bytes;
    publish_length(W, o.bytes);
    g->lastTs = o.lastTs;
    g->idxW = (W + 1) % buf_num();
    // Records where the next buffer will start now, because sending this buffer also needs its end
    // times.
    b.pcrAt[g->idxW] = b.firstPcr45 + (b.outFirstPts45 + V / 2 - b.firstPts45);
    b.audPtsAt[g->idxW] = b.nextAudioPts45;
}

// Milliseconds the task waits before the recording reaches the next black-screen frame.
int32_t blkscr_wait_ms() {
    BlkScr& b = g->bs;
    if (!b.recTime) return 0;
    const uint32_t now = pmo_time_get_msec();
    // The callback is asked at most every two seconds. Between calls the recording's position is
    // estimated at 45 ticks per millisecond.
    if (b.recTick == 0 || now - b.recTick >= 2000) {
        uint32_t end45 = 0;
        b.recLast45 = b.recTime(&end45);
        // 0 is reserved for "not asked", so a clock reading of 0 is stored as 1. The estimate is
        // then one millisecond short, which the 45 ticks added next make up for.
        b.recTick = now == 0 ? 1 : now;
        if (now == 0) b.recLast45 += 45;
        if (end45 != 0) {
            // The recording has ended, so the black screen now gets an end, 45045 ticks before the
            // recording's. With an end of 500000 and a play time of 100000 it is 354955.
            b.wanted45 = end45 - b.playTime45 > 45045 ? end45 - b.playTime45 - 45045 : 0;
            b.recTime = nullptr;
            return 0;
        }
    }
    const uint32_t rec = b.recLast45 + (now - b.recTick) * 45;
    const uint32_t target = b.playTime45 + b.video90 / 2;
    // The signed difference survives a wrap of the clock. A lead below 45 ticks rounds to 0, and
    // the frame goes out at once.
    if (static_cast<int32_t>(target - rec) > 0) return static_cast<int32_t>((target - rec) / 45);
    return 0;
}

// ---- Sending task -------------------------------------------------------------------------

bool send_buffer_has_room() {
    pd_tessim_send_buffer_t sb{};
    if (DRTPF_PD_Tessim_GetSendTsDataBuffer(&sb) != 0) return false;
    // Room for 108 packets, the largest step, counted over both parts of the send buffer.
    return sb.length1 + sb.length2 >= 108u * 188u;
}

void send_step() {
    const uint32_t R = g->idxR;
    if (g->readMode) {
        // The window the reader has not taken yet stays: a second request (a read that found
        // no window asks for one too) would have the next buffer overwrite it. The reader asks
        // again once it has taken it.
        pthread_mutex_lock(&g->readMutex);
        const bool unread = g->readLen != 0;
        pthread_mutex_unlock(&g->readMutex);
        if (unread) {
            g->reqLen = 0;
            return;
        }
    }
    const uint32_t amount = std::min(g->step[R], published_length(R));
    // The last piece of the ending buffer sets the end flag. In read mode this is the whole
    // buffer, as the step there equals its length.
    if (amount == g->len[R] && (g->eodBits & end_bit(R))) g->reqFlag |= 1;
    uint8_t* data = g->top + g->ofs[R];
    if (g->readMode) {
        pthread_mutex_lock(&g->readMutex);
        // The previous window's buffer, if the reader left one behind, goes back to the writer
        // (an unread window stops the step above, so none holds data here).
        if (g->readBuf >= 0) publish_length(static_cast<uint32_t>(g->readBuf), 0);
        g->readOfs = g->ofs[R];
        g->readLen = g->len[R];
        g->readBuf = static_cast<int32_t>(R);
        pthread_cond_broadcast(&g->readCond);
        pthread_mutex_unlock(&g->readMutex);
    } else if (g->state == 3) {
        const BlkScr& b = g->bs;
        const uint32_t next = (R + 1) % buf_num();
        // A black-screen buffer goes out whole, together with the clock and audio times at its
        // start and at the start of the next one.
        if (DRTPF_PD_Tessim_SetBlkScrTsData(data, static_cast<int32_t>(amount), b.videoPid, b.audioPid, b.pcrAt[R],
                                            b.audPtsAt[R], b.pcrAt[next], b.audPtsAt[next]) < 0)
            pmo_printf("Can't send tts data to pd/tessim_controller...\n");
    } else {
        pd_tessim_send_buffer_t sb{};
        if (DRTPF_PD_Tessim_GetSendTsDataBuffer(&sb) == 0) {
            uint32_t written = 0;
            for (uint32_t off = 0; off + kUnit <= amount; off += kUnit) {
                // The 4 timestamp bytes are dropped and each packet goes wholly into one of the
                // two parts. This relies on the first part's length being a multiple of 188.
                uint8_t* dst = written + 188 <= sb.length1 ? sb.address1 + written : sb.address2 + (written - sb.length1);
                if (written >= sb.length1 + sb.length2) break;
                std::memcpy(dst, data + off + 4, 188);
                written += 188;
            }
            DRTPF_PD_Tessim_SendTsData(static_cast<int32_t>(written));
        }
    }
    if (g->readMode || amount == g->len[R]) {
        const bool endBuf = g->eodBits & end_bit(R);
        // In read mode the buffer stays taken until the reader is through with its window.
        if (!g->readMode) publish_length(R, 0);
        g->idxR = (R + 1) % buf_num();
        // A black screen reports its end here, since the polling that does it for live output runs
        // only while started is set.
        if (g->state == 3 && endBuf && (g->reqFlag & 1)) post({kMsgNotify, 1, 0, 0});
    } else {
        // Part of the buffer is left: the next step carries on behind the bytes just sent, and the
        // read index stays.
        g->ofs[R] += amount;
        g->len[R] -= amount;
    }
    g->reqLen = 0;
    // The black screen acts as its own filler: each step generates the next buffer if it is free,
    // until one carries an end mark.
    if (g->state == 3 && (g->eodBits & ~kEodReported) == 0 && published_length(g->idxW) == 0) {
        pthread_mutex_lock(&g->readMutex);
        blkscr_pass(nullptr);
        pthread_mutex_unlock(&g->readMutex);
        // Outside read mode the next send is requested right away. In read mode the reader asks
        // when it has taken the window.
        if (!g->readMode) g->reqLen = 1;
    }
}

void task_loop() {
    while (!g->stop) {
        // 1. How long to wait.
        int32_t wait = (published_length(g->idxR) == 0 || g->reqLen == 0) ? -1 : 0;
        // -1 sleeps until woken, 0 sends at once, and a positive value waits for a followed
        // recording to catch up.
        if (wait == 0 && g->state == 3 && g->bs.recTime) wait = blkscr_wait_ms();
        bool timedOut = false;
        if (wait != 0) {
            pthread_mutex_lock(&g->escMutex);
            const uint32_t startMs = pmo_time_get_msec();
            while (g->escCnt == 0 && !g->stop) {
                // Live output has no one to signal free room, so the send buffer is polled every
                // 10 ms.
                if (!g->readMode && g->reqLen == 0 && g->started) {
                    // The end is reported only after the sender has played out its buffer; before
                    // that the last packets would still be waiting there.
                    if ((g->reqFlag & 1) && DRTPF_PD_Tessim_SendTsDataBufferIsEmpty()) {
                        pmo_printf("%s[%4d] --------> PLAYBACK_V_NOTIFY_EOD\n", kSrc, __LINE__);
                        g->notify |= 4;
                        // Adds the wake-up that is taken off again below, so this way out of the
                        // loop balances like a real wake.
                        ++g->escCnt;
                        g->started = 0;
                        break;
                    }
                    if (!(g->reqFlag & 1) && send_buffer_has_room()) {
                        g->notify |= 8;
                        ++g->escCnt;
                        break;
                    }
                    pmo_cond_wait_timed(&g->escCond, &g->escMutex, 10);
                    continue;
                }
                if (wait < 0) {
                    pmo_cond_wait(&g->escCond, &g->escMutex);
                } else {
                    const uint32_t spent = pmo_time_get_msec() - startMs;
                    if (spent >= static_cast<uint32_t>(wait) ||
                        pmo_cond_wait_timed(&g->escCond, &g->escMutex, static_cast<uint32_t>(wait) - spent) ==
                            PMO_COND_TIMEDOUT) {
                        timedOut = true;
                        break;
                    }
                }
            }
            if (g->stop) {
                pthread_mutex_unlock(&g->escMutex);
                return;
            }
            // A wake-up uses up one count. A timeout consumed none and must leave the count alone.
            if (!timedOut) --g->escCnt;
            pthread_mutex_unlock(&g->escMutex);
        }
        if (!timedOut && wait != 0) {
            // 3. Notify bits to one callback.
            Msg m{kMsgWake, 0, 0, 0};
            pthread_mutex_lock(&g->readMutex);
            uint32_t& bits = g->notify;
            // One bit is served per wake-up, started before stopped, then end of data, then
            // requests. A caller that sets several bits therefore has to wake the task for each.
            if (bits & 1) { m = {kMsgNotify, 4, 0, 0}; bits &= ~1u; }
            else if (bits & 2) { m = {kMsgNotify, 3, 0, 0}; bits &= ~2u; }
            else if (bits & 4) { m = {kMsgNotify, 1, 0, 0}; bits &= ~4u; }
            else if (bits & 8) { m = {kMsgRead, 0, 0, 0}; }
            else if (bits) { pmo_printf("Unknown event 0x%08x\n", bits); bits = 0; }
            pthread_mutex_unlock(&g->readMutex);
            // 4.
            if (m.type == kMsgWake && g->filledCnt > 0) {
                --g->filledCnt;
            } else if (m.type == kMsgRead) {
                if (g->reqLen) pmo_printf("doubling data req\n");
                if (g->reqFlag & 1) {
                    pmo_printf("reaced EOD but data req come\n");
                    continue;
                }
                g->reqLen = 1;
                pthread_mutex_lock(&g->readMutex);
                // The request bit is cleared only after the request is noted. Until then a set bit
                // tells the reader not to ask again.
                g->notify &= ~8u;
                pthread_mutex_unlock(&g->readMutex);
            } else {
                // A black screen passes on only end of data and stopped. In the other states an
                // unexplained wake-up reaches the caller as an event as well.
                if (g->state != 3 || (m.type == kMsgNotify && (m.code == 1 || m.code == 3))) post(m);
                continue;
            }
        }
        // 5. Send one step once buffer R holds data, a request is pending and, for a black
        // screen that follows a recording, the recording has caught up.
        bool ready = published_length(g->idxR) != 0 && g->reqLen != 0;
        // The task may have been woken early, so the recording's position is checked once more
        // before sending.
        if (ready && wait != 0 && !timedOut && g->state == 3 && g->bs.recTime) ready = blkscr_wait_ms() == 0;
        if (ready) send_step();
        // 6. Ask for more.
        if (free_count() > 0 && !(g->reqFlag & 1) && g->state != 0) post({kMsgRead, 0, 0, 0});
    }
}

}  // namespace

extern "C" {

void DRTPF_PD_Av_EscapeGetNotification(void) {
    if (!g) return;
    pthread_mutex_lock(&g->escMutex);
    pthread_cond_broadcast(&g->escCond);
    // With no bit set and no filled buffer outstanding, this makes a waiting caller receive the
    // wake-up event, except during a black screen.
    ++g->escCnt;
    pthread_mutex_unlock(&g->escMutex);
}

uint8_t *PD_TsOut_PlaybackBuffer(void) { return g ? g->top : nullptr; }

int32_t PD_TsOut_Initialize(void) {
    if (g) return 0;
    g = new TsOut;
    g->block.assign(kPlaybackSize, 0);
    g->playing.assign(static_cast<size_t>(kPlayingBufs) * kPlayingSize, 0);
    const uintptr_t a = reinterpret_cast<uintptr_t>(g->block.data());
    // Moves the start up to the next multiple of 512: an address with remainder 16 moves by 496,
    // an aligned one by 0.
    g->top = g->block.data() + ((512 - a % 512) % 512);
    pmo_cond_init(&g->qCond);
    pmo_cond_init(&g->readCond);
    pmo_cond_init(&g->escCond);
    reset_state();
    if (read_template()) {
        pd_blkscr_count_t c{};
        // A trial count of 45045 ticks of 90 kHz, 15 frames, against the sender's black-screen
        // buffer. A shortfall is only reported, and initialisation goes on.
        c.limit90 = 45045;
        blkscr_pass(&c);
        const int32_t size = DRTPF_PD_Tessim_GetBlkScrTsDataBufSize();
        if (size / static_cast<int32_t>(kUnit) < static_cast<int32_t>(c.pktNum + 2))
            pmo_printf("buffer size for black screen ts data too small...\n");
    }
    // Started last, because the task uses the conditions, buffers and state set up above.
    g->task = std::thread(task_loop);
    g->up = true;
    return 0;
}

void PD_TsOut_Finalize(void) {
    if (!g) return;
    g->stop = true;
    pthread_mutex_lock(&g->escMutex);
    // The count is not raised: the waiting loop tests the stop flag itself. Broadcasting under the
    // mutex means the task cannot miss it between its test and its wait.
    pthread_cond_broadcast(&g->escCond);
    pthread_mutex_unlock(&g->escMutex);
    // The task has to be gone before the conditions and the state it uses. Other callers must have
    // returned from this module by then too.
    if (g->task.joinable()) g->task.join();
    pthread_cond_destroy(&g->qCond);
    pthread_cond_destroy(&g->readCond);
    pthread_cond_destroy(&g->escCond);
    delete g;
    g = nullptr;
}

int32_t DRTPF_PD_Player_StartTsOut(uint32_t start, uint32_t with_transcode) {
    if (!g) return PD_TSOUT_NOT_POSSIBLE;
    pthread_mutex_lock(&g->readMutex);
    int32_t rc = PD_TSOUT_OK;
    if (start) {
        if (g->state != 0) {
            pmo_printf("Already outputing TS data started!\n");
            rc = PD_TSOUT_WRONG_STATE;
        } else {
            g->withTranscode = with_transcode ? 1 : 0;
            g->notify = 0;
            g->readOfs = g->readLen = 0;
            // Only arms the output. The started event follows when enough data has been delivered.
            g->state = 1;
        }
    } else if (g->state == 1) {
        const uint8_t readMode = g->readMode;
        // Nothing has gone out yet, so the stop takes effect at once and without a stopped event.
        // Read mode is carried over the reset.
        reset_state();
        g->readMode = readMode;
        rc = PD_TSOUT_WRONG_STATE;
    } else if (g->state == 2 || g->state == 3) {
        // This stop is asynchronous: the state is reset when the caller takes the stopped event,
        // and until then a new start is refused.
        g->notify |= 2;
        if (g->state == 2 && !g->readMode) g->started = 0;
    } else {
        rc = PD_TSOUT_WRONG_STATE;
    }
    pthread_mutex_unlock(&g->readMutex);
    if (start == 0 && rc == PD_TSOUT_OK) wake_task();
    return rc;
}

int32_t DRTPF_PD_Player_GetNotificationTsOut(uint8_t *event, uint32_t timeout_ms) {
    if (!g || !event) return PD_TSOUT_BAD_ARGUMENT;
    const uint32_t startMs = pmo_time_get_msec();
    for (;;) {
        pthread_mutex_lock(&g->qMutex);
        while (g->queue.empty()) {
            if (timeout_ms == 0xFFFFFFFFu) {
                pmo_cond_wait(&g->qCond, &g->qMutex);
                continue;
            }
            const uint32_t spent = pmo_time_get_msec() - startMs;
            if (spent >= timeout_ms ||
                pmo_cond_wait_timed(&g->qCond, &g->qMutex, timeout_ms - spent) == PMO_COND_TIMEDOUT) {
                // A message can arrive just as the wait times out, and it is still delivered.
                if (!g->queue.empty()) break;
                pthread_mutex_unlock(&g->qMutex);
                return PD_TSOUT_TIMEOUT;
            }
        }
        const Msg m = g->queue.front();
        g->queue.pop_front();
        pthread_mutex_unlock(&g->qMutex);
        if (m.type == kMsgRead) { *event = PD_TSOUT_EVENT_FILL; return 0; }
        if (m.type == kMsgWake) { *event = PD_TSOUT_EVENT_WAKEUP; return 0; }
        if (m.type != kMsgNotify) {
            pmo_printf("unknown event 0x%08x\n", static_cast<uint32_t>(m.type));
            continue;
        }
        switch (m.code) {
            case 1:
                pmo_printf("%s[%4d] PLAYBACK_NOTIFY_EOD_REACHED\n", kSrc, __LINE__);
                // Remembers that the end was reported. A later empty closing call from the filler
                // then gets the wrong-state result.
                g->eodBits |= kEodReported;
                *event = PD_TSOUT_EVENT_EOD;
                return 0;
            case 3:
                pmo_printf("%s[%4d] PLAYBACK_NOTIFY_STOPPED\n", kSrc, __LINE__);
                pthread_mutex_lock(&g->readMutex);
                // Reset here and not in the task, so everything is free and idle by the time the
                // caller sees the event.
                reset_state();
                pthread_mutex_unlock(&g->readMutex);
                *event = PD_TSOUT_EVENT_STOPPED;
                return 0;
            case 4:
                pmo_printf("%s[%4d] PLAYBACK_NOTIFY_STARTED\n", kSrc, __LINE__);
                *event = PD_TSOUT_EVENT_STARTED;
                return 0;
            // The remaining codes only print or are ignored, and the loop waits for the next
            // message with what is left of the timeout.
            case 0: pmo_printf("PLAYBACK_NOTIFY_INVALID_NOTIFY_CODE\n"); break;
            case 2: pmo_printf("%s[%4d] PLAYBACK_NOTIFY_PLAYING_UP_TO_EOD\n", kSrc, __LINE__); break;
            case 6: pmo_printf("PLAYBACK_NOTIFY_SEGMENT_EXHAUSTED\n"); break;
            case 7: pmo_printf("PLAYBACK_NOTIFY_ERROR_OCCURRED\n"); break;
            case 5: break;
            default: pmo_printf("MMAC_PLAYBACK_xxx unknown %d\n", static_cast<int>(m.code)); break;
        }
    }
}

int32_t DRTPF_PD_Player_GetTTSDataFreeBufNum(void) {
    if (!g) return 0;
    const uint32_t n = free_count();
    // One less than are free, so one buffer stays in reserve. None free gives 0 and not -1.
    return n ? static_cast<int32_t>(n - 1) : 0;
}

int32_t DRTPF_PD_Player_GetTTSDataFreeBuf(uint8_t **address, uint32_t *size) {
    if (!g || !address || !size) return 0;
    if (published_length(g->idxW) != 0) {
        *address = nullptr;
        *size = 0;
        return 0;
    }
    *address = buf_addr(g->idxW);
    *size = buf_size() - 2 * kUnit;  // room for the DIT pair
    return static_cast<int32_t>(*size);
}

int32_t DRTPF_PD_Player_SendTTSData(uint8_t *p, uint32_t n, uint32_t e) {
    if (!g) return PD_TSOUT_NOT_POSSIBLE;
    const uint32_t W = g->idxW;
    uint8_t* const bufStart = buf_addr(W);
    uint8_t* const bufEnd = bufStart + buf_size() - (g->readMode ? 2 * kUnit : 0);
    // A call with null, 0 and the end flag closes the data without adding any. If an end mark
    // already exists there is nothing left to do.
    if (n == 0 && p == nullptr && e) {
        if (g->eodBits != 0) return (g->eodBits & kEodReported) ? PD_TSOUT_WRONG_STATE : PD_TSOUT_OK;
        if (g->readMode) return PD_TSOUT_WRONG_STATE;
        // The end mark needs a buffer with data to travel on, so a null packet (PID 0x1FFF) is
        // built for it.
        put_be32(bufStart, g->lastTs + 1692);
        std::memset(bufStart + 4, 0xFF, 188);
        const uint8_t h[4] = {0x47, 0x1F, 0xFF, 0x10};
        std::memcpy(bufStart + 4, h, 4);
        p = bufStart;
        n = kUnit;
    }
    // The data may start anywhere in the current write buffer, but has to be whole units and end
    // inside it. In read mode the space for the DIT pair is kept free.
    if (p < bufStart || n == 0 || n % kUnit || p + n > bufEnd) {
        pmo_printf("bad data address 0x%p (0x%08x-0x%08x)\n", static_cast<void*>(p),
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bufStart)),
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bufEnd)));
        return PD_TSOUT_BAD_ARGUMENT;
    }
    if (!g->readMode) {
        // Searches backwards for the last gap of more than 100 ms and drops everything before it.
        // With timestamps 0, 1692, 5000000 and 5001692 the first two units go. Unsigned
        // differences allow for wrap-around.
        for (uint32_t off = n - kUnit; off >= kUnit; off -= kUnit) {
            const uint32_t a = be32(p + off - kUnit), b = be32(p + off);
            if (b - a >= kTimestampGap) {
                PMO_WNG(kSrc, "Timestamp値が100msec越え 0x%08x - 0x%08x = %umsec\n", b, a, (b - a) / 27000);
                p += off;
                n -= off;
                break;
            }
        }
    }
    if (g->readMode && e && g->noDit == 0) {
        // A lone null packet was only a carrier for the end mark, so the DIT pair takes its place.
        if (n == kUnit && p[4] == 0x47 && p[5] == 0x1F && p[6] == 0xFF && p[7] == 0x10) n = 0;
        uint8_t* dit = p + n;
        const uint32_t last = n ? be32(p + n - kUnit) : g->lastTs;
        DRTPF_PD_TS_Partializer_SetDIT(dit, 0);
        put_be32(dit, last + 1692);
        put_be32(dit + kUnit, last + 3384);
        n += 2 * kUnit;
    }
    if (published_length(W) != 0) {
        pmo_printf("not free buffer\n");
        return PD_TSOUT_BAD_ARGUMENT;
    }
    g->ofs[W] = static_cast<uint32_t>(p - g->top);
    if (e) g->eodBits |= end_bit(W);
    g->lastTs = be32(p + n - kUnit);
    if (g->readMode) {
        g->step[W] = n;
    } else {
        // Splits the buffer into equal steps rounded up to whole units. 196,224 bytes need 10
        // steps: 19,622 rounds up to 19,776, so nine steps of that size and a last one of 18,240.
        uint32_t k = (n + kStepMax - 1) / kStepMax, step;
        for (;; ++k) {
            step = ((n / k) + kUnit - 1) / kUnit * kUnit;
            if (step <= kStepMax) break;
        }
        g->step[W] = step;
    }
    publish_length(W, n);
    g->idxW = (W + 1) % buf_num();
    if (g->state == 1) {
        pthread_mutex_lock(&g->readMutex);
        bool prebuffer = false;
        if (g->readMode) {
            // The reader sets the pace in read mode, so the first buffer starts the output at once
            // and is requested with it.
            g->notify |= 1 | 8;
        } else {
            const uint32_t first = be32(g->top + g->ofs[g->idxR]);
            // Live output first collects 1.7 seconds of data by timestamp, 45,900,000 ticks. It
            // starts earlier when the data ends or no buffer is free, as waiting longer could
            // bring nothing.
            if (!e && g->lastTs - first <= 45899999u && free_count() != 0) {
                prebuffer = true;
            } else {
                g->started = 1;
                g->notify |= 1;
            }
        }
        if (!prebuffer) g->state = 2;
        pthread_mutex_unlock(&g->readMutex);
        if (prebuffer) {
            ++g->filledCnt;
            wake_task();
            return PD_TSOUT_OK;
        }
        // This wake-up is for the started bit. The one after it stands for the filled buffer.
        wake_task();
    }
    ++g->filledCnt;
    wake_task();
    return PD_TSOUT_OK;
}

// In read mode a published window still holds data until the reader has taken it, though its
// buffer already counts as free; with transcode the playing buffers hold windows too until
// they are handed out (the end of a title read faster than it plays would be reported with
// its last windows still there, and lost with the stop that follows the end).
int32_t DRTPF_PD_Player_IsTTSBufferEmpty(void) {
    if (!g) return 1;
    pthread_mutex_lock(&g->readMutex);
    const bool unread = g->readMode && (g->readLen != 0 || (g->withTranscode && g->playHeld != 0));
    // The block the reader was handed has left the output, though its buffer is still taken.
    const uint32_t handed = g->handedBuf >= 0 && published_length(static_cast<uint32_t>(g->handedBuf)) != 0 ? 1 : 0;
    pthread_mutex_unlock(&g->readMutex);
    // The ring is empty when all buffers are free, counting the one the reader holds as free.
    if (free_count() + handed != buf_num()) return 0;
    return unread ? 0 : 1;
}

int32_t DRTPF_PD_Player_EnableReadTTSData(void) {
    // Resets the next time a stopped event is taken, so it is needed before each run.
    if (g) g->readMode = 1;
    return 1;
}
int32_t DRTPF_PD_Player_IsEnableReadTTSData(void) { return g ? int32_t(g->readMode.load()) : 0; }

// Read mode with transcode: published windows go through the playing buffers, which are
// handed out only once enough are held, so the transcoder never runs dry between windows.
static void read_through_playing_buffers(uint8_t **address, uint32_t *length) {
    bool copied = false;
    // With all playing buffers full the window stays where it is, which also stops the task from
    // publishing another.
    if (g->readLen != 0 && g->playHeld < kPlayingBufs) {
        const uint32_t n = std::min(g->readLen, kPlayingSize);
        std::memcpy(&g->playing[static_cast<size_t>(g->playW) * kPlayingSize], g->top + g->readOfs, n);
        g->playLen[g->playW] = n;
        g->playW = (g->playW + 1) % kPlayingBufs;
        ++g->playHeld;
        g->readLen = 0;
        // Copied out: its TS buffer goes back to the writer.
        if (g->readBuf >= 0) publish_length(static_cast<uint32_t>(g->readBuf), 0);
        g->readBuf = -1;
        copied = true;
    }
    const bool active = g->state != 0;
    if (active && (g->reqFlag & 1) && g->endMarker == 0) g->endMarker = 1;
    // The first hand-out needs six held buffers, later ones two, so one remains in reserve while
    // data is flowing.
    const uint32_t threshold = g->primed ? 1 : 5;
    bool handed = false;
    // At the end of data the last buffers go out too, whatever is held.
    if (g->playHeld > threshold || (g->endMarker != 0 && g->playHeld > 0)) {
        *address = &g->playing[static_cast<size_t>(g->playR) * kPlayingSize];
        *length = g->playLen[g->playR];
        g->playR = (g->playR + 1) % kPlayingBufs;
        --g->playHeld;
        g->primed = 1;
        handed = true;
    } else {
        *address = nullptr;
        *length = 0;
    }
    if (copied && g->playHeld == kPlayingBufs) return;
    bool wake = false;
    // The end of data once its last window has been handed out: reported while some were still
    // held, the end's stop dropped them (a title read faster than it plays lost its tail).
    if (handed && g->playHeld == 0 && g->readLen == 0 && g->endMarker == 1) {
        g->notify |= 4;
        g->endMarker = -1;
        wake = true;
    } else if (active && !(g->reqFlag & 1) && !(g->notify & 8)) {
        // One request at a time: while bit 8 is set the task has not taken up the last one.
        g->notify |= 8;
        wake = true;
    }
    if (wake) wake_task();
}

void DRTPF_PD_Player_ReadTTSData(uint8_t **address, uint64_t *position, uint32_t *length) {
    if (!g || !address || !position || !length) return;
    pthread_mutex_lock(&g->readMutex);
    *position = 0;
    if (g->withTranscode) {
        read_through_playing_buffers(address, length);
        pthread_mutex_unlock(&g->readMutex);
        return;
    }
    // The reader is through with the block it was handed last: its buffer goes back to the
    // writer, and the task is woken to ask for it to be filled.
    const bool released = g->handedBuf >= 0;
    if (released) publish_length(static_cast<uint32_t>(g->handedBuf), 0);
    g->handedBuf = -1;
    if (g->readLen == 0) {
        *address = nullptr;
        *length = 0;
        pthread_mutex_unlock(&g->readMutex);
        if (released) wake_task();
        return;
    }
    *address = g->top + g->readOfs;
    *length = g->readLen;
    // Clearing the length lets the task publish the next window. The block itself stays valid
    // until the following read, through handedBuf.
    g->readLen = 0;
    g->handedBuf = g->readBuf;
    g->readBuf = -1;
    bool wake = released;
    if (g->state != 0) {
        if (g->reqFlag & 1) {
            // The window just handed out was the last, so the end is reported with it.
            g->notify |= 4;
            wake = true;
        } else if (!(g->notify & 8)) {
            g->notify |= 8;
            wake = true;
        }
    }
    pthread_mutex_unlock(&g->readMutex);
    if (wake) wake_task();
}

void DRTPF_PD_Player_SetNoEndDit(uint32_t flag) {
    if (!g) return;
    // Non-zero leaves out the DIT pair at the end of read-mode data. A stop does not clear it.
    g->noDit = flag;
    pmo_printf("%s[%4d] _readTtsDataNoDit = %u\n", kSrc, __LINE__, flag);
}
void DRTPF_PD_Player_DisableThroughTsOutUntilChannelChangeComplete(void) {}
void DRTPF_PD_Player_SetPidTsOut(uint32_t, uint16_t) {}
void DRTPF_PD_Player_ClrPidTsOut(uint32_t) {}

int32_t DRTPF_PD_Player_StartBlackScreenTsOut(const uint8_t packets[576], uint16_t pcr_pid, uint16_t video_pid,
                                              uint16_t audio_pid, uint32_t first_pts45, uint32_t play_time45,
                                              uint32_t interval45, pd_blkscr_rec_time_t rec_time) {
    if (!g || !packets) return PD_TSOUT_BAD_ARGUMENT;
    if (g->state != 0) {
        pmo_printf("Already outputing TS data started!\n");
        return PD_TSOUT_NOT_POSSIBLE;
    }
    pthread_mutex_lock(&g->readMutex);
    if (!read_template()) {
        pthread_mutex_unlock(&g->readMutex);
        pmo_printf("Can't read black screen ts data...\n");
        return PD_TSOUT_NO_TEMPLATE;
    }
    BlkScr& b = g->bs;
    uint32_t wanted = 0;
    if (!rec_time) {
        if (interval45 == 0) {
            pthread_mutex_unlock(&g->readMutex);
            pmo_printf("Not set getVobEndTime()!\n");
            return PD_TSOUT_BAD_ARGUMENT;
        }
        // Without a recording to follow, the interval has to exceed 24024 ticks. Up to 45045 the
        // wanted time is 0; above that it is the interval less 45045, so 450450 gives 405405, or
        // 270 frames.
        if (interval45 <= 24024) {
            pthread_mutex_unlock(&g->readMutex);
            pmo_printf("No TTS data interval is very short!\n");
            return PD_TSOUT_BAD_ARGUMENT;
        }
        wanted = interval45 < 45046 ? 0 : interval45 - 45045;
    }
    // The order matters: the first packet replaces the template's PID 0 packets, the second those
    // on PID 0x1000, and the third is inserted now and then.
    std::memcpy(&b.data[b.fileLen], packets, 3 * kUnit);
    b.pcrPid = pcr_pid;
    b.videoPid = video_pid;
    b.audioPid = audio_pid;
    b.outFirstPts45 = first_pts45;
    b.playTime45 = play_time45;
    b.wanted45 = wanted;
    b.recTime = rec_time;
    b.recTick = 0;
    // Audio starts one frame, 960 ticks, before the first picture.
    b.nextAudioPts45 = first_pts45 - 960;
    b.audio90 = b.video90 = 0;
    // The first buffer is generated before the state changes, so the task finds data as soon as it
    // sees a black screen.
    blkscr_pass(nullptr);
    g->notify = 1;
    pthread_mutex_unlock(&g->readMutex);
    wake_task();
    pthread_mutex_lock(&g->readMutex);
    // Set under a second lock and with a wake-up of its own, because the task serves one bit per
    // wake-up.
    g->notify |= 8;
    g->readOfs = g->readLen = 0;
    g->state = 3;
    pthread_mutex_unlock(&g->readMutex);
    wake_task();
    return PD_TSOUT_OK;
}

uint32_t DRTPF_PD_Player_GetBlackScreenTsDataPktNum(pd_blkscr_count_t *count) {
    if (!g || !count) return 0;
    pthread_mutex_lock(&g->readMutex);
    if (!read_template()) {
        pthread_mutex_unlock(&g->readMutex);
        return 0;
    }
    // Doubling the halved time can lose one tick, which the added 1 restores: 1501 ticks are 3002,
    // and with the 1 they count as a full frame of 3003.
    const uint32_t frames = ((count->end45 - count->start45) * 2 + 1) / 3003;
    uint32_t limit = frames * 3003;
    const uint32_t pass = g->bs.frames * 3003;
    // Without the exact limit only whole passes count. With 15 frames per pass, 40 frames (120120)
    // come down to 90090. The pass length is not 0, since a template without frames is refused.
    if (!count->useLimit) limit = limit / pass * pass;
    count->limit90 = limit;
    // The count object carries its totals from call to call, so an earlier call may already have
    // reached this limit.
    if (!count->useLimit && count->videoTime90 >= limit) {
        pthread_mutex_unlock(&g->readMutex);
        return count->videoTime90;
    }
    while (count->videoTime90 < limit) {
        const uint32_t before = count->videoTime90;
        blkscr_pass(count);
        // Leaves the loop if a pass makes no progress, which would otherwise repeat forever.
        if (count->videoTime90 == before) break;
    }
    pthread_mutex_unlock(&g->readMutex);
    return count->videoTime90;
}

}  // extern "C"
