/*
 * Lets live viewing, recording and the device demux share one platform preview and its receive
 * thread, with a state number for each of the three deciding who may start or stop it. A start
 * stores a setting in the shared device record, sets up and starts the preview, then starts the
 * stream thread; reads then pull blocks from that thread under the device mutex. During a channel
 * change a caller can queue black-screen data, and the read call splices it between the old and
 * the new live data by comparing PCR and PTS marks. Playback of a recorded title instead feeds a
 * lock-free send ring filled by one side and drained by the other. Functions ending in _locked
 * expect the caller to hold the mutex already, which is not recursive.
 */
#include "tuner-server/device/live/tessim.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/live/pd_live_log.h"
#include "tuner-server/device/live/stream_thread.h"
#include "tuner-server/device/live/ts_partializer.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

const char kSrc[] = "api";
// Four timestamp bytes followed by one 188-byte transport packet. This is why the parsers below
// start at offset 4 and why the sync byte 0x47 is expected at u[4].
constexpr uint32_t kUnit = 192;

const pd_tessim_ctrl_transcode_setting_t kDefaultSetting = {
    0, 0, 1280, 720, 4000, 4000, 3500, 3000, 1, 1,
    {0x10, 0x11, 0x12, 0x14, 0x23, 0x24, 0x25, 0x28, 0x29, 0}};

const pd_tessim_platform_t kPlatform = {MacPd_setupPreview, MacPd_startPreview,
                                        MacPd_setPreviewNullPush, MacPd_stopPreview};

struct BitrateLevel {
    uint32_t width, height, bitrate, maxBitrate, aveBitrate, minBitrate;
};
// Index 0 is the full-size entry that Rec_SetBitrateSetting falls back to when the recording
// quality does not transcode. Indices 1 to 3 rise in bitrate, and GetBitrateSetting relies on
// these positions.
const BitrateLevel kLevels[4] = {
    {1920, 1080, 1, 1, 1, 1},
    {1280, 720, 2000, 2000, 1800, 1500},
    {1280, 720, 4000, 4000, 3500, 3000},
    {1280, 720, 6000, 6000, 5500, 5000},
};

// All fields are guarded by the device mutex. For the three states a value above 2 means running.
// live_state is 1 after Initialize, 2 once a setting is stored or the stream has stopped, 3 while
// live data is read, and 4 while a stream is open without a transcoder started for it.
struct Device {
    // The setting the preview was last started for. The change checks compare against it to decide
    // whether a restart is needed, so it has to be replaced before each start that uses new
    // values.
    pd_tessim_ctrl_transcode_setting_t active = kDefaultSetting;
    pd_tessim_ctrl_transcode_setting_t live{}, rec{}, preset{};
    trascode_setting_t_ live_preview{};
    int32_t live_state = 0, rec_state = 0, dmx_state = 0;
    // The first is the mode requested for the next start, the second the mode the current stream
    // was started in. Decisions about a running stream must use the second, because the first can
    // be changed at any moment.
    int32_t accumulation_live = 1, accumulation_live_last = 1;
    int32_t rcv_channel = 0;
    int32_t transfer_unit_flag = 0;
    // Black-screen ring over the receive thread's buffer.
    uint32_t slot_len[PD_TESSIM_BLKSCR_SLOTS] = {};
    // Equal indices mean an empty ring, never a full one: SetBlkScrTsData refuses data below five
    // free slots, so the writer cannot catch up with the reader.
    uint32_t write_index = 0, read_index = 0;
    // 0 means no live data has gone out since the start or the last splice, 1 that live data has
    // gone out, 2 that black screen is being delivered. The DIT pair is put in only on the way
    // from 1 to 2.
    int32_t splice_status = 0;
    // The top marks come with the black-screen block that stopped the transcoder, the end marks
    // with the latest block stored. Live data is checked against the top marks before the splice
    // and against the end marks after it.
    uint32_t top_pcr = 0, top_pts = 0, end_pcr = 0, end_pts = 0;
    // PAT/PMT detection cursor.
    int32_t search_state = 0;
    // Points into the stream thread's hand-over buffer, which is not copied. It is used only while
    // search_state is 1, so setting that state back to 0 is enough to forget the block.
    const uint8_t *search_pos = nullptr;
    int64_t search_remaining = 0;
    pd_tessim_platform_t platform = kPlatform;
};

struct SendRing {
    std::unique_ptr<uint8_t[]> data;
    // One producer and one reader, no lock: single words.
    std::atomic<uint32_t> read{0}, write{0}, last_len{0};
    // Tells a full ring from an empty one, since read equals write in both cases.
    std::atomic<int32_t> full{0};
};

std::mutex g_mu;  // the device mutex
Device g_dev;
SendRing g_ring;
std::atomic<int32_t> g_sending{0};

void set_live_state(int32_t s) {
    g_dev.live_state = s;
    PD_LIVE_TRACE("g_transcodeStateForLive change to %d\n", s);
}

void log_to(pd_tessim_log_func_t log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Lines are cut to 255 characters plus the terminator. Without a log function nothing is
// formatted, so callers may pass null through freely.
void log_to(pd_tessim_log_func_t log, const char *fmt, ...) {
    if (!log) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    log(line);
}

// While this holds, starting or stopping the live stream must leave the preview alone, because
// recording or the demux is still fed by it.
bool preview_runs_for_others() { return g_dev.rec_state > 2 || g_dev.dmx_state > 2; }

// network_delivery is not compared, so a change in that field alone does not cause a restart.
bool setting_differs(const pd_tessim_ctrl_transcode_setting_t &a, const pd_tessim_ctrl_transcode_setting_t &b) {
    return a.input_source != b.input_source || a.service_id != b.service_id || a.width != b.width ||
           a.height != b.height || a.bitrate != b.bitrate || a.maxBitrate != b.maxBitrate ||
           a.aveBitrate != b.aveBitrate || a.minBitrate != b.minBitrate || a.dualMonoral != b.dualMonoral;
}

// Called under the device mutex.
int32_t start_transcode_locked(pd_tessim_log_func_t log) {
    // The active setting supplies only the stream identity here. Picture size and rates come from
    // live_preview, or from the recording quality while rec_state is 2 to 4. A caller that starts
    // for recording therefore has to raise rec_state first, and one that goes back to live has to
    // lower it first.
    Device &d = g_dev;
    const pd_ts_partializer_stream_info_t info{d.active.input_source, uint16_t(d.active.service_id), 0};
    DRTPF_PD_TS_Partializer_SetStreamInfo(&info);
    log_to(log, "stream_params.input_source = %d", int(d.active.input_source));

    const bool for_rec = d.rec_state >= 2 && d.rec_state <= 4;
    trascode_setting_t_ p = d.live_preview;
    if (for_rec) {
        TranscodeQuality_GetRecTranscodeValue(TranscodeQuality_GetRecQuality(nullptr), &p);
        p.forLocalMac = 1;
    }
    // Passes on 1 and 2 and turns any other value into 0.
    const int32_t dual = p.dualMono == 2 ? 2 : p.dualMono == 1 ? 1 : 0;
    MacPDret_t r = d.platform.setup_preview(p.isTranscode, 1, uint32_t(p.bitrate), uint32_t(p.maxBitrate),
                                            uint32_t(p.aveBitrate), uint32_t(p.minBitrate), dual, p.width,
                                            p.height, for_rec ? 1 : 0, p.forLocalMac);
    if (r != MacPD_RET_NOERROR) {
        PMO_ERR(kSrc, "MacPd_setupPreview error %d\n", r);
        return -1;
    }
    r = d.platform.start_preview();
    log_to(log, "MacPd_startPreview() returns %08x", unsigned(r));
    if (r != MacPD_RET_NOERROR) return -1;
    const int32_t unit = d.transfer_unit_flag ? PD_TESSIM_TRANSFER_UNIT_SMALL : PD_TESSIM_TRANSFER_UNIT;
    // The thread starts last because it reads from the preview started just above. Its result is
    // only logged; the return value reports the two platform calls.
    const int32_t t = StartStreamThread(eIndex_ReceiveTSOut1, unit, 0, 0);
    log_to(log, "StartStreamThread(eIndex_ReceiveTSOut1, transferUnit=%d) returns %08x", unit, unsigned(t));
    return 0;
}

void stop_transcode_locked(pd_tessim_log_func_t log, int32_t index = eIndex_ReceiveTSOut1) {
    Device &d = g_dev;
    // The receive thread is stopped before the preview it reads from. A failing platform call is
    // only logged, so the remaining steps still run and the thread is not left behind.
    MacPDret_t r = d.platform.null_push();
    if (r != MacPD_RET_NOERROR) log_to(log, "MacPd_setPreviewNullPush() returns %08x", unsigned(r));
    StopStreamThread(index);
    r = d.platform.stop_preview();
    if (r != MacPD_RET_NOERROR) log_to(log, "MacPd_stopPreview() returns %08x", unsigned(r));
    log_to(log, "%s: StopStream() ", __func__);
}

void trace_states(const char *func) {
    PD_LIVE_TRACE("%s, Rec = %d, Dmx = %d, Live = %d\n", func, g_dev.rec_state, g_dev.dmx_state,
                  g_dev.live_state);
}

void common_stop_locked(int32_t index, pd_tessim_log_func_t log) {
    trace_states("_StopStreaming");
    // In state 4 no transcoder was started for the live stream, so there is nothing to stop.
    // States below 3 are left as they are, which is how the thumbnail stop passes through here
    // without touching live_state.
    if (!preview_runs_for_others() && g_dev.live_state != 4) stop_transcode_locked(log, index);
    if (g_dev.live_state == 3 || g_dev.live_state == 4) set_live_state(2);
}

// The next data of a stream index for the media server (under the device mutex).
void read_stream_locked(int32_t index, uint8_t **data, uint8_t **second, int32_t *length) {
    Device &d = g_dev;
    *length = 0;
    *data = nullptr;
    *second = nullptr;
    trace_states("_ReadStreamData");
    // State 4 counts as not running for live, yet a read still goes through when recording or the
    // demux keeps the preview alive. Otherwise the call returns at once with no data instead of
    // waiting on the thread.
    if ((d.live_state < 3 || d.live_state == 4) && d.rec_state <= 2 && d.dmx_state < 3) return;
    if (d.active.network_delivery || DRTPF_PD_TS_Parttializer_Detect_Get_State() == 1) {
        int64_t len = 0;
        // This can wait for a block while the device mutex is held, so other locked calls wait
        // with it.
        ReadStreamThreadData(index, data, second, &len);
        *length = int32_t(len);
    } else {
        // Until the tables are found, units go out one by one so the detector sees each.
        if (d.search_state == 0) {
            uint8_t *block = nullptr;
            int64_t len = 0;
            ReadStreamThreadData(index, &block, second, &len);
            if (len <= 0 || !block) return;
            d.search_pos = block;
            d.search_remaining = len;
            d.search_state = 1;
        }
        const pd_ts_partializer_block_t blk{d.search_pos, d.search_remaining};
        // The detector returns how far to skip before the unit to hand out. With 576 bytes left
        // and an offset of 192, the unit at 192 goes out and 192 bytes remain; the next call with
        // offset 0 returns the last unit and ends the block.
        const int64_t off = DRTPF_PD_TS_Parttializer_Detect_PAT_PMT(&blk);
        const uint8_t *unit = d.search_pos + off;
        d.search_pos += off + kUnit;
        d.search_remaining -= off + kUnit;
        // A negative rest means the offset left less than a whole unit, so nothing is returned and
        // the next call fetches a new block.
        if (d.search_remaining < 0) {
            d.search_state = 0;
            return;
        }
        *data = const_cast<uint8_t *>(unit);
        *length = int32_t(kUnit);
        if (d.search_remaining == 0) d.search_state = 0;
    }
    // Data read while the tuner is not receiving is still taken from the thread but reported as
    // empty. The data pointer may stay set, so callers must go by the length.
    if (!d.rcv_channel) *length = 0;
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Needs an adaptation field of at least 7 bytes with the PCR flag set. The result is the upper 32
// bits of the 33-bit PCR base, so it counts at 45 kHz: a base of 90000 reads as 45000. The marks
// it is compared with must use the same scale.
bool unit_pcr(const uint8_t *u, uint32_t *pcr) {
    const uint8_t *p = u + 4;
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10)) return false;
    *pcr = be32(p + 6);
    return true;
}

struct AudioPids {
    uint32_t a = 0xFFFF, b = 0xFFFF;
    bool known() const { return a != 0xFFFF || b != 0xFFFF; }
};

// Only a packet that begins a PES packet and carries payload can hold the header with the PTS.
// Header bytes 0x41 0x00 give PID 0x100 with the start flag set. With both PIDs at 0xFFFF no unit
// matches.
bool unit_audio_pts(const uint8_t *u, const AudioPids &pids, uint32_t *pts) {
    const uint8_t *p = u + 4;
    const uint32_t pid = uint32_t(p[1] & 0x1F) << 8 | p[2];
    if (!pids.known() || (pid != pids.a && pid != pids.b)) return false;
    if (!(p[1] & 0x40) || !(p[3] & 0x10)) return false;
    return psi_analyze_getPtsFromPesHeader(p, pts, nullptr) == 1;
}

uint8_t *blkscr_base() {
    uint8_t *base = nullptr;
    GetBlkScrTsDataBuffer(&base, nullptr, nullptr);
    return base;
}

uint8_t *slot_address(uint32_t slot) {
    uint8_t *base = blkscr_base();
    return base ? base + slot * PD_TESSIM_BLKSCR_SLOT_SIZE : nullptr;
}

void clear_blkscr_locked() {
    memset(g_dev.slot_len, 0, sizeof g_dev.slot_len);
    g_dev.write_index = g_dev.read_index = 0;
    g_dev.splice_status = 0;
}

// Step 3 of the splice: the queued black screen, behind a DIT pair when live data went out.
void deliver_black_locked(uint8_t **data, uint8_t **second, int32_t *length) {
    Device &d = g_dev;
    // An empty slot at the read index means nothing is queued, and the outputs stay as the caller
    // prepared them.
    if (d.slot_len[d.read_index] == 0 || !blkscr_base()) return;
    if (d.splice_status != 2) {
        if (d.splice_status == 1 && d.active.network_delivery == 0) {
            // The time of the first black unit has to be read before the read index moves back.
            // The DIT pair then takes the slot in front of it, which is free because the writer
            // keeps its distance; from index 0 the step wraps to the last slot.
            const uint32_t t = be32(slot_address(d.read_index));
            d.read_index = (d.read_index + PD_TESSIM_BLKSCR_SLOTS - 1) % PD_TESSIM_BLKSCR_SLOTS;
            uint8_t *slot = slot_address(d.read_index);
            DRTPF_PD_TS_Partializer_SetDIT(slot, 0);
            // The stamps are written after the DIT units so that these values are the ones that
            // stay. With t at 10000 the units get 6616 and 8308, leading evenly up to the first
            // black unit.
            put_be32(slot, t - 3384);
            put_be32(slot + kUnit, t - 1692);
            d.slot_len[d.read_index] = 2 * kUnit;
        }
        // The transcoder stopped for the channel change is started again before the first black
        // slot goes out, so new live data can build up while the black screen is being sent.
        if (d.live_state == 4) {
            start_transcode_locked(nullptr);
            set_live_state(3);
        }
        d.splice_status = 2;
    }
    *data = slot_address(d.read_index);
    *second = nullptr;
    *length = int32_t(d.slot_len[d.read_index]);
    // Clearing the length marks the slot as consumed, while its bytes stay readable: the writer
    // remains several slots away and does not overwrite them at once.
    d.slot_len[d.read_index] = 0;
    d.read_index = (d.read_index + 1) % PD_TESSIM_BLKSCR_SLOTS;
}

uint32_t free_slots_locked() {
    const Device &d = g_dev;
    // With the read index at 2 and the write index at 4 the difference is -2, so all but two slots
    // are free. Equal indices give the full slot count.
    int32_t n = int32_t(d.read_index) - int32_t(d.write_index);
    if (d.read_index <= d.write_index) n += PD_TESSIM_BLKSCR_SLOTS;
    return uint32_t(n);
}

// The stop has to come before the setting is replaced and the start after it, because the start
// takes its stream identity from the active setting.
void restart_with_locked(const pd_tessim_ctrl_transcode_setting_t &s) {
    stop_transcode_locked(nullptr);
    g_dev.active = s;
    start_transcode_locked(nullptr);
}

void warn3(const char *middle1, const char *middle2) {
    PMO_WNG(kSrc, "****************************************\n");
    PMO_WNG(kSrc, "%s", middle1);
    if (middle2) PMO_WNG(kSrc, "%s", middle2);
    PMO_WNG(kSrc, "****************************************\n");
}

}  // namespace

extern "C" {

int32_t DRTPF_PD_Tessim_Initialize(void *) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_dev.live = g_dev.rec = g_dev.preset = kDefaultSetting;
    set_live_state(1);
    g_dev.dmx_state = 1;
    return 0;
}

int32_t DRTPF_PD_Tessim_Finalize(void) { return 0; }

int32_t DRTPF_PD_Tessim_StartDevice(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    return 0;
}

int32_t DRTPF_PD_Tessim_Rec_StartDevice(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    // Only raises the state from 0, so a recording that is already prepared or running is not set
    // back.
    if (g_dev.rec_state < 1) g_dev.rec_state = 1;
    return 0;
}

int32_t DRTPF_PD_Tessim_Rec_StopDevice(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    // The state must drop before the restart below, otherwise the start would pick the recording
    // quality again instead of the live preview values.
    if (d.rec_state != 0) d.rec_state = 0;
    if (d.live_state == 3 && d.accumulation_live_last && setting_differs(d.live, d.active)) {
        warn3("録画用のトランスコードが終了したので TV視聴用の\n", "トランスコード設定値に変更\n");
        restart_with_locked(d.live);
    }
    return 0;
}

int32_t DRTPF_PD_Tessim_StartStreaming(pd_tessim_callback_t stall, pd_tessim_callback_t resume, void *user,
                                       pd_tessim_log_func_t log, int32_t selector) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    // Playback of a recorded title and an open recorder exclude each other; the request is refused
    // before any state is touched.
    if (d.rec_state != 0 && d.accumulation_live == 0) {
        PMO_ERR(kSrc, "****************************************\n");
        PMO_ERR(kSrc, "録画中なのに、録画タイトルの再生の開始指示が来ました！\n");
        PMO_ERR(kSrc, "****************************************\n");
        return -1;
    }
    g_sending = 1;
    SetStreamThreadStallCallback(eIndex_ReceiveTSOut1, stall, user);
    SetStreamThreadResumeCallback(eIndex_ReceiveTSOut1, resume, user);
    int32_t result = 0;
    // When recording or the demux already runs the preview, the live stream joins it with the
    // setting in use and d.live stays waiting for a later restart.
    if (!preview_runs_for_others()) {
        d.transfer_unit_flag = (d.active.network_delivery != 0 && selector != 0) ? 1 : 0;
        d.accumulation_live_last = d.accumulation_live;
        d.active = d.live;
        // Without a received channel there is nothing to transcode yet. State 4 keeps the stream
        // open until NotifyChgTunerRcvChannel or the first black-screen delivery starts the
        // transcoder.
        if (d.accumulation_live && !d.rcv_channel) {
            set_live_state(4);
        } else {
            if (d.accumulation_live == 0) {
                // Allocated once and kept for later playbacks. If the allocation fails the pointer
                // stays null, and the ring functions then report no space and no data.
                if (!g_ring.data) g_ring.data.reset(new (std::nothrow) uint8_t[PD_TESSIM_SEND_RING_SIZE]);
                g_ring.read = 0;
                g_ring.write = 0;
                g_ring.last_len = 0;
                g_ring.full = 0;
            }
            result = start_transcode_locked(log);
        }
    }
    StartHttpTransfer(0);
    if (d.live_state != 4) set_live_state(3);
    // The table search begins afresh for each such stream, since a cursor left from an earlier one
    // would point into an old block.
    if (d.active.network_delivery == 0) {
        DRTPF_PD_TS_Parttializer_Detect_PAT_PMT_Init();
        d.search_state = 0;
    }
    blkscr_base();
    clear_blkscr_locked();
    return result;
}

int32_t DRTPF_PD_Tessim_StopStreaming(void *, pd_tessim_log_func_t log) {
    {
        std::lock_guard<std::mutex> lk(g_mu);
        common_stop_locked(eIndex_ReceiveTSOut1, log);
    }
    // Cleared only after the stop has finished, so IsSendingStreamData keeps returning 1 while the
    // stop is still running.
    g_sending = 0;
    return 0;
}

// Returns live data, black screen or nothing, always with result 0, so the length tells them
// apart. Before a splice, live data is read first and black screen follows when live data is
// missing or dropped. In splice state 2 the queued slots are emptied first, and only then is live
// data examined.
int32_t DRTPF_PD_Tessim_ReadStreamData(uint8_t **data, uint8_t **second, int32_t *length, int32_t) {
    uint8_t *d0 = nullptr, *s0 = nullptr;
    int32_t l0 = 0;
    uint8_t **out_data = data ? data : &d0;
    uint8_t **out_second = second ? second : &s0;
    int32_t *out_length = length ? length : &l0;
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    AudioPids pids;
    GetStreamThreadDataAudioPid(&pids.a, &pids.b);
    if (d.splice_status == 2) {
        if (d.slot_len[d.read_index] == 0) {
            read_stream_locked(eIndex_ReceiveTSOut1, out_data, out_second, out_length);
            if (*out_length > 0 && *out_data) {
                // Live data resumes at the first unit that is at or before both end marks. With
                // no audio PID known the PTS mark cannot be met, so only the PCR counts.
                bool pcr_ok = false, pts_ok = !pids.known();
                // The two marks may be met by different units, but both within this one block,
                // because the flags do not survive the call. If the second mark is met at offset
                // 384 of a 1920-byte block, 1536 bytes from there are returned; a block that does
                // not meet both is discarded whole.
                for (int32_t at = 0; at + int32_t(kUnit) <= *out_length; at += kUnit) {
                    const uint8_t *u = *out_data + at;
                    if (u[4] != 0x47) break;
                    uint32_t v;
                    if (!pcr_ok && unit_pcr(u, &v) && v <= d.end_pcr) pcr_ok = true;
                    if (!pts_ok && unit_audio_pts(u, pids, &v) && v <= d.end_pts) pts_ok = true;
                    if (pcr_ok && pts_ok) {
                        *out_data += at;
                        if (*out_second) *out_second += at;
                        *out_length -= at;
                        d.splice_status = 0;
                        return 0;
                    }
                }
                *out_length = 0;
                *out_data = nullptr;
            }
        }
    } else {
        read_stream_locked(eIndex_ReceiveTSOut1, out_data, out_second, out_length);
        if (*out_length > 0) {
            bool drop = false;
            // Live data is checked only while black screen is queued. One unit without a sync
            // byte, or with a PCR or audio PTS at or before the top marks, condemns the whole
            // block.
            if (d.slot_len[d.read_index] > 0) {
                for (int32_t at = 0; at + int32_t(kUnit) <= *out_length && !drop; at += kUnit) {
                    const uint8_t *u = *out_data + at;
                    uint32_t v;
                    drop = u[4] != 0x47 || (unit_pcr(u, &v) && v <= d.top_pcr) ||
                           (unit_audio_pts(u, pids, &v) && v <= d.top_pts);
                }
            }
            if (!drop) {
                if (d.splice_status == 0) d.splice_status = 1;
                return 0;
            }
            // Live data from before the black screen: drop it and what the thread holds.
            DropStreamThreadData(eIndex_ReceiveTSOut1);
            *out_length = 0;
            *out_data = nullptr;
        }
    }
    deliver_black_locked(out_data, out_second, out_length);
    return 0;
}

int32_t DRTPF_PD_Tessim_SetAccumulationModeIsLive(int32_t flag) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_dev.accumulation_live = flag != 0;
    return 0;
}

int32_t DRTPF_PD_Tessim_NotifyChgTunerRcvChannel(int32_t other_unit, int32_t receiving) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    PD_LIVE_TRACE("start = %d\n", receiving);
    // A running title playback does not come from the tuner, so a channel notice must not restart
    // it.
    const bool playback_running = d.live_state > 2 && d.accumulation_live_last == 0;
    if (d.rec_state <= 2 && receiving && !playback_running && (d.live_state > 2 || d.dmx_state >= 3)) {
        // State 2 means a recording is prepared but not running, and its setting then takes
        // precedence over the live one.
        const pd_tessim_ctrl_transcode_setting_t &s = d.rec_state > 1 ? d.rec : d.live;
        if (d.live_state == 4) {
            // With black screen queued, the transcoder is left for deliver_black_locked to start
            // together with the first slot.
            if (d.slot_len[d.read_index] == 0) {
                d.active = s;
                start_transcode_locked(nullptr);
                set_live_state(3);
            }
        } else {
            restart_with_locked(s);
        }
    }
    if (other_unit == 0) d.rcv_channel = receiving;
    return 0;
}

int32_t DRTPF_PD_Tessim_NotifyTunerReceiving4Rec(int32_t) { return 0; }
int32_t DRTPF_PD_Tessim_NotifyTunerReceiving4WatchDifferentBroadcaster(int32_t) { return 0; }

int32_t DRTPF_PD_Tessim_SetTranscodeSetting(const pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    // Such a setting only becomes the source of defaults for later network settings. It is
    // accepted even while a stream runs, because d.live is not changed.
    if (s->network_delivery && s->input_source == 0) {
        d.preset = *s;
        return 0;
    }
    if (d.live_state > 2) {
        PMO_WNG(kSrc, "can't set transcode setting\n");
        return PD_TESSIM_RESULT_WRONG_STATE;
    }
    pd_tessim_ctrl_transcode_setting_t n = *s;
    // Zero sizes, zero rates and a dualMonoral of 9 ask for defaults. Values are replaced as a
    // group: a width of 1920 with a height of 0 loses both, and a zero bitrate or average replaces
    // all four rates, so that no mixed set arises.
    if (n.network_delivery) {
        if (n.width == 0 || n.height == 0) {
            n.width = d.preset.width;
            n.height = d.preset.height;
        }
        if (n.bitrate == 0 || n.aveBitrate == 0) {
            n.bitrate = d.preset.bitrate;
            n.maxBitrate = d.preset.maxBitrate;
            n.aveBitrate = d.preset.aveBitrate;
            n.minBitrate = d.preset.minBitrate;
        }
        if (n.dualMonoral == 9) n.dualMonoral = d.preset.dualMonoral;
    } else {
        if (n.width == 0 || n.height == 0) {
            n.width = 1280;
            n.height = 720;
        }
        if (n.dualMonoral == 9) n.dualMonoral = 1;
    }
    d.live = n;
    // Only the two early states move on to 2; state 2 stays, and higher ones were refused above.
    if (d.live_state == 0 || d.live_state == 1) set_live_state(2);
    return 0;
}

int32_t DRTPF_PD_Tessim_GetTranscodeSetting(pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_mu);
    *s = g_dev.live;
    return 0;
}

int32_t DRTPF_PD_Tessim_Rec_SetTranscodeSetting(const pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    d.rec = *s;
    bool forced = false;
    // A title playback still running has to give way to the recording, so the restart is forced
    // even when the settings happen to be equal.
    if (d.live_state >= 3 && d.accumulation_live_last == 0) {
        PMO_ERR(kSrc, "****************************************\n");
        PMO_ERR(kSrc, "これから録画を開始するのに、録画タイトルの再生が停止されていません！\n");
        PMO_ERR(kSrc, "****************************************\n");
        forced = true;
    }
    if ((d.live_state > 2 || d.dmx_state > 2) && (forced || setting_differs(d.rec, d.active))) {
        warn3("録画用のトランスコードが開始されるので 録画用の\n", "トランスコード設定値に変更\n");
        stop_transcode_locked(nullptr);
        d.accumulation_live_last = 1;
        d.active = d.rec;
        // Raised before the start so that the preview is set up with the recording quality.
        if (d.rec_state <= 1) d.rec_state = 2;
        start_transcode_locked(nullptr);
    }
    if (d.rec_state <= 1) d.rec_state = 2;
    return 0;
}

int32_t DRTPF_PD_Tessim_Rec_GetTranscodeSetting(pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_mu);
    *s = g_dev.rec;
    return 0;
}

int32_t DRTPF_PD_Tessim_SetTranscodeSettingForLive(const trascode_setting_t_ *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    const bool active = d.live_state > 2 || d.rec_state > 2 || d.dmx_state > 2;
    // Switching between transcoding and passing through is refused while anything runs. Other
    // changed values are stored and take effect at the next start.
    if (active && s->isTranscode != d.live_preview.isTranscode) return PD_TESSIM_RESULT_NOT_AVAILABLE;
    d.live_preview = *s;
    return 0;
}

int32_t DRTPF_PD_Tessim_SetTranscodeSettingForThumbnail(const void *) { return 0; }

int32_t DRTPF_PD_Tessim_SetBitrateSetting(int32_t level, pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    // Level 4 stands for the level nearest to the bitrate already in the setting. An unknown level
    // is logged and leaves the setting untouched, with result 0.
    if (level == 4) level = DRTPF_PD_Tessim_GetBitrateSetting(s);
    if (level < 0 || level > 3) {
        PMO_ERR(kSrc, "%s() unknown bitrate %d\n", __func__, level);
        return 0;
    }
    const BitrateLevel &l = kLevels[level];
    s->width = l.width;
    s->height = l.height;
    s->bitrate = l.bitrate;
    s->maxBitrate = l.maxBitrate;
    s->aveBitrate = l.aveBitrate;
    s->minBitrate = l.minBitrate;
    return 0;
}

int32_t DRTPF_PD_Tessim_GetBitrateSetting(const pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return 0;
    // The order decides ties, because only a strictly smaller difference replaces the best one. A
    // bitrate of 5000 is 1000 away from both 6000 and 4000 and gives level 3; 3000 gives level 2
    // rather than 1. The 64-bit difference keeps the unsigned values from wrapping.
    static const int order[4] = {0, 3, 2, 1};
    int best = order[0];
    int64_t best_diff = -1;
    for (int i : order) {
        const int64_t diff = std::llabs(int64_t(kLevels[i].bitrate) - int64_t(s->bitrate));
        if (best_diff < 0 || diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    return best;
}

int32_t DRTPF_PD_Tessim_Rec_SetBitrateSetting(pd_tessim_ctrl_transcode_setting_t *s) {
    if (!s) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    trascode_setting_t_ p;
    TranscodeQuality_GetRecTranscodeValue(TranscodeQuality_GetRecQuality(nullptr), &p);
    if (p.isTranscode) {
        s->width = uint32_t(p.width);
        s->height = uint32_t(p.height);
        s->bitrate = uint32_t(p.bitrate);
        s->maxBitrate = uint32_t(p.maxBitrate);
        s->aveBitrate = uint32_t(p.aveBitrate);
        s->minBitrate = uint32_t(p.minBitrate);
        return 0;
    }
    return DRTPF_PD_Tessim_SetBitrateSetting(0, s);
}

int32_t DRTPF_PD_Tessim_Rec_Start(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    int32_t result = 0;
    // A running preview is restarted only when its setting differs from the recording's; otherwise
    // the recording joins it without an interruption.
    if (d.live_state > 2 || d.dmx_state > 2) {
        if (setting_differs(d.rec, d.active)) {
            warn3("録画用のトランスコードが開始されるので 録画用の\n", "トランスコード設定値に変更\n");
            stop_transcode_locked(nullptr);
            d.active = d.rec;
            d.accumulation_live_last = 1;
            start_transcode_locked(nullptr);
        }
    } else {
        d.active = d.rec;
        d.accumulation_live_last = 1;
        if (start_transcode_locked(nullptr) != 0) result = PD_TESSIM_RESULT_NOT_AVAILABLE;
    }
    StartCopyStreamThreadData();
    // Set after the start, so the start still sees the earlier state. The recording quality is
    // used when Rec_SetTranscodeSetting has already brought it to 2.
    d.rec_state = 3;
    return result;
}

int32_t DRTPF_PD_Tessim_Rec_Stop(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    StopCopyStreamThreadData();
    if (d.rec_state > 2) {
        if (!(d.live_state > 2 || d.dmx_state > 2)) stop_transcode_locked(nullptr);
        d.rec_state = 2;
    }
    return 0;
}

int32_t DRTPD_PD_Tessim_NotifyRecStop(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    // Going below 2 makes later starts use the live preview values and lets a channel notice
    // choose the live setting again.
    if (g_dev.rec_state > 1) g_dev.rec_state = 1;
    return 0;
}

int32_t DRTPF_PD_Tessim_Rec_SetTtsDataBuffer(const RecordStreamBuffer *b, uint32_t unit_size) {
    std::lock_guard<std::mutex> lk(g_mu);
    return SetCopyStreamThreadDataBuffer(eIndex_ReceiveTSOut1, b, unit_size);
}

int32_t DRTPF_PD_Tessim_StartForDemux(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    // A second start is ignored, so starts are not counted and a single stop ends the demux.
    if (d.dmx_state > 2) return 0;
    // State 4 is left out because no transcoder runs for live then, so the demux has to start one
    // itself.
    const bool others = (d.live_state >= 3 && d.live_state != 4) || d.rec_state > 2;
    if (!others) {
        d.active.service_id = 0;
        d.accumulation_live_last = 1;
        // The stored live preview values are replaced by defaults for local use, unless a waiting
        // live stream has already asked for transcoding.
        if (!(d.live_state == 4 && d.live_preview.isTranscode)) {
            d.live_preview = trascode_setting_t_{};
            d.live_preview.forLocalMac = 1;
        }
        start_transcode_locked(nullptr);
    }
    d.dmx_state = 3;
    return 0;
}

int32_t DRTPF_PD_Tessim_StopForDemux(void) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    if (d.dmx_state <= 2) return 0;
    const bool others = (d.live_state >= 3 && d.live_state != 4) || d.rec_state > 2;
    if (!others) stop_transcode_locked(nullptr);
    d.dmx_state = 2;
    return 0;
}

int32_t DRTPF_PD_Tessim_StartStreamingForThumbnail(pd_tessim_callback_t stall, pd_tessim_callback_t resume,
                                                   void *user) {
    std::lock_guard<std::mutex> lk(g_mu);
    // The thumbnail calls are refused from state 3 upwards, so they do not disturb an open live
    // stream. They leave live_state unchanged.
    if (g_dev.live_state >= 3) {
        PMO_ERR(kSrc, "can't start streaming for thumbnail\n");
        return -1;
    }
    // Only starts the preview, without a setup call, so it runs with whatever was set up before.
    if (g_dev.platform.start_preview() != MacPD_RET_NOERROR) {
        PMO_ERR(kSrc, "StartStream() \n");
        return -1;
    }
    SetStreamThreadStallCallback(eIndex_ReceiveThumbnail, stall, user);
    SetStreamThreadResumeCallback(eIndex_ReceiveThumbnail, resume, user);
    StartStreamThread(eIndex_ReceiveThumbnail, PD_TESSIM_TRANSFER_UNIT, 0, 0);
    return 0;
}

int32_t DRTPF_PD_Tessim_ReadStreamDataForThumbnail(uint8_t **data, uint8_t **second, int32_t *length, int32_t) {
    uint8_t *d0 = nullptr, *s0 = nullptr;
    int32_t l0 = 0;
    uint8_t **out_data = data ? data : &d0;
    uint8_t **out_second = second ? second : &s0;
    int32_t *out_length = length ? length : &l0;
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_dev.live_state >= 3) {
        PMO_ERR(kSrc, "can't read stream data for thumbnail\n");
        *out_data = nullptr;
        *out_length = 0;
        return -1;
    }
    read_stream_locked(eIndex_ReceiveThumbnail, out_data, out_second, out_length);
    return 0;
}

int32_t DRTPF_PD_Tessim_StopStreamingForThumbnail(void *, pd_tessim_log_func_t log) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_dev.live_state >= 3) {
        PMO_ERR(kSrc, "can't stop streaming for thumbnail\n");
        return -1;
    }
    common_stop_locked(eIndex_ReceiveThumbnail, log);
    return 0;
}

int32_t DRTPF_PD_Tessim_SetBlkScrTsData(const uint8_t *data, int32_t length, uint16_t video_pid,
                                        uint16_t audio_pid, uint32_t top_pcr, uint32_t top_pts,
                                        uint32_t end_pcr, uint32_t end_pts) {
    std::lock_guard<std::mutex> lk(g_mu);
    Device &d = g_dev;
    // The margin of five keeps room for the DIT slot put in front of the queue and protects slots
    // just handed to the reader.
    if (!blkscr_base() || free_slots_locked() < 5) return -1;
    // A call without data is a probe: 0 means that a stream is open and there is room, -1 that
    // there is not.
    if (!data) return d.live_state < 3 ? -1 : 0;
    if (d.live_state <= 2) {
        PMO_WNG(kSrc, "transcoding is stoppped\n");
        return 0;
    }
    // Only the first block of a channel change stops the transcoder and sets the top marks. Blocks
    // that arrive in state 4 or during delivery are simply added to the queue.
    if (d.live_state != 4 && d.splice_status != 2) {
        stop_transcode_locked(nullptr);
        set_live_state(4);
        d.top_pcr = top_pcr;
        d.top_pts = top_pts;
    }
    uint32_t n = length > 0 ? uint32_t(length) : 0;
    if (n > PD_TESSIM_BLKSCR_SLOT_SIZE) {
        PMO_WNG(kSrc, "black screen ts data size is too large\n");
        n = PD_TESSIM_BLKSCR_SLOT_SIZE;
    }
    uint8_t *slot = slot_address(d.write_index);
    uint32_t stored = 0;
    if (d.active.network_delivery) {
        // The network stream carries its own SI: drop the DIT/SIT PIDs, move picture and sound
        // to the PIDs the transcoder gives them.
        for (uint32_t at = 0; at + kUnit <= n; at += kUnit) {
            const uint8_t *u = data + at;
            const uint16_t pid = uint16_t((u[5] & 0x1F) << 8 | u[6]);
            if (pid == 0x1E || pid == 0x1F) continue;
            uint8_t *o = slot + stored;
            memcpy(o, u, kUnit);
            uint16_t to = pid;
            if (pid == video_pid) to = 2;
            else if (pid == audio_pid) to = 3;
            // The three flag bits above the PID are kept. Bytes 0x41 0x11 carry PID 0x111; as the
            // video PID they become 0x40 0x02, with the payload start flag intact.
            o[5] = uint8_t((u[5] & 0xE0) | (to >> 8));
            o[6] = uint8_t(to);
            stored += kUnit;
        }
    } else {
        memcpy(slot, data, n);
        stored = n;
    }
    d.slot_len[d.write_index] = stored;
    d.write_index = (d.write_index + 1) % PD_TESSIM_BLKSCR_SLOTS;
    d.end_pcr = end_pcr;
    d.end_pts = end_pts;
    return 0;
}

int32_t DRTPF_PD_Tessim_GetBlkScrTsDataBufSize(void) {
    blkscr_base();
    return PD_TESSIM_BLKSCR_SLOT_SIZE;
}

int32_t DRTPF_PD_Tessim_SendTsDataBufferIsEmpty(void) { return g_ring.read == g_ring.write ? 1 : 0; }

int32_t DRTPF_PD_Tessim_GetSendTsDataBuffer(pd_tessim_send_buffer_t *out) {
    if (!out) return PD_TESSIM_RESULT_BAD_ARGUMENT;
    memset(out, 0, sizeof *out);
    if (!g_ring.data || g_ring.full || g_dev.live_state < 3) return 0;
    const uint32_t r = g_ring.read, w = g_ring.write;
    uint8_t *base = g_ring.data.get();
    // The free space is one piece when the writer is behind the reader, otherwise up to two: from
    // the writer to the end and from the start to the reader. With both at 300 in a ring that is
    // not full, the second piece is 300 bytes long. The reader's current piece is not offered,
    // since its index moves only on its next call.
    if (w < r) {
        out->address1 = base + w;
        out->length1 = r - w;
    } else {
        out->address1 = base + w;
        out->length1 = PD_TESSIM_SEND_RING_SIZE - w;
        if (r > 0) {
            out->address2 = base;
            out->length2 = r;
        }
    }
    return 0;
}

// Called after filling the space from GetSendTsDataBuffer, first piece first. The count must not
// exceed the two lengths together, because the index simply wraps. Reaching the read index after a
// write can only mean full.
int32_t DRTPF_PD_Tessim_SendTsData(int32_t written) {
    if (written <= 0 || !g_ring.data) return 0;
    g_ring.write = (g_ring.write + uint32_t(written)) % PD_TESSIM_SEND_RING_SIZE;
    if (g_ring.write == g_ring.read) g_ring.full = 1;
    WakeStreamThread(eIndex_SendTSIn);
    return 0;
}

int32_t DRTPF_PD_Tessim_ReadSendTsData(uint8_t **data, uint32_t *length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (!g_ring.data) return 0;
    // The piece handed out by the previous call is released only now, so its address stays valid
    // until the reader asks again.
    if (g_ring.last_len) {
        g_ring.read = (g_ring.read + g_ring.last_len) % PD_TESSIM_SEND_RING_SIZE;
        g_ring.last_len = 0;
        g_ring.full = 0;
    }
    const uint32_t r = g_ring.read, w = g_ring.write;
    if (r == w && !g_ring.full) return 0;
    // Returns one contiguous piece. With 1000 bytes before the end and 500 after the wrap, this
    // call gives 1000 and the next one 500.
    const uint32_t n = (w > r) ? w - r : PD_TESSIM_SEND_RING_SIZE - r;
    g_ring.last_len = n;
    if (data) *data = g_ring.data.get() + r;
    if (length) *length = n;
    return 0;
}

int32_t DRTPF_PD_Tessim_IsSendingStreamData(void) { return g_sending; }
int32_t DRTPF_PD_Tessim_IsErrOnTessimLastStart(void) { return 0; }
int32_t DRTPF_PD_Tessim_ChkTsInputErr(void) { return 0; }
void DRTPF_PD_Tessim_SetSerialLogLevel_DBG(void) {}
void DRTPF_PD_Tessim_SelectTsout_DB(void) {}

int32_t DRTPF_PD_Tessim_SetThroughTsPacketPid(uint8_t, uint16_t) {
    std::lock_guard<std::mutex> lk(g_mu);
    const Device &d = g_dev;
    if (!(d.live_state > 2 || d.rec_state > 2 || d.dmx_state > 2)) {
        PMO_ERR(kSrc, "Not transcording now...\n");
        return PD_TESSIM_RESULT_WRONG_STATE;
    }
    // The transcoder's pass-through registers sit behind the tuner's own transcoder here.
    pmo_printf("not support. %s()\n", __func__);
    return 0;
}

int32_t DRTPF_PD_Tessim_GetTranscodeFirmwareVersion(char *firmware, char *second, char *rom) {
    pmo_printf("not support. %s()\n", __func__);
    // The sizes fit the text exactly: 19 characters and a terminator here, 26 and a terminator
    // below. Callers must provide at least 20, 27 and 1 bytes.
    if (firmware) snprintf(firmware, 20, "%04x-%04x-%04x-%04x", 0u, 0u, 0u, 0u);
    if (second) snprintf(second, 27, "%08lx.%08lx.%08lx", 0ul, 0ul, 0ul);
    if (rom) rom[0] = '\0';
    return 0;
}

void DRTPF_PD_Tessim_GetStates(int32_t *live, int32_t *rec, int32_t *dmx) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (live) *live = g_dev.live_state;
    if (rec) *rec = g_dev.rec_state;
    if (dmx) *dmx = g_dev.dmx_state;
}

void DRTPF_PD_Tessim_SetPlatform(const pd_tessim_platform_t *platform) {
    std::lock_guard<std::mutex> lk(g_mu);
    // The table is copied, so the caller's may go away afterwards; null brings back the platform's
    // own functions.
    g_dev.platform = platform ? *platform : kPlatform;
}

void DRTPF_PD_Tessim_ResetForTests(void) {
    StreamThreadResetForTests();
    std::lock_guard<std::mutex> lk(g_mu);
    // An installed platform table survives the reset. The ring's atomics cannot be assigned as a
    // whole, so they are cleared one by one, and its memory is kept.
    const pd_tessim_platform_t platform = g_dev.platform;
    g_dev = Device();
    g_dev.platform = platform;
    g_ring.read = 0;
                g_ring.write = 0;
                g_ring.last_len = 0;
    g_ring.full = 0;
    g_sending = 0;
}

}  // extern "C"
