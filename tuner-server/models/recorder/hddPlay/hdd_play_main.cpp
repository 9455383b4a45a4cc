// The HDD playback engine: its record, the task "HddPlay" with the request slot, start and
// restart, stopping, sending per VOBU, the play clock, the frame check, status ticks, the
// wait-start and title-end checks, section and PES filters, audio selection, EIT following,
// parental holds and the divide check.
#include "tuner-server/models/recorder/hddPlay/hdd_play.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs.h"
#include "tuner-server/models/recorder/hddPlay/hdd_play_device.h"
#include "tuner-server/models/recorder/recGlue/rec_glue.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace {

// 8191 marks "no PID" in the slots and in the audio and video PIDs. kNoAudio is a different
// marker, for an audio that the PMT does not list, so a PMT audio PID is tested against both.
constexpr uint32_t kNoPid = 8191;
constexpr uint16_t kNoAudio = 0xFFFF;
constexpr uint32_t kTts = 192;
constexpr uint32_t kTrickReadLimit = 716800;
constexpr uint32_t kTrail = 225000;  // a title being recorded is trailed by 5 s
// parentalRating normally holds the highest rating already allowed for this title. These two
// negative values share the field and cannot meet a real rating, which is the low byte of the read
// flags (0 to 255).
constexpr int32_t kBlocked = -1;
constexpr int32_t kReleased = -2;

// The values of the single request slot. The interface functions store one with post and the task
// carries it out in serve_request, so play state changes happen on the task.
enum Request : uint32_t { kNone = 0, kStart = 1, kStop = 2, kSpeed = 3, kSkip = 4, kDivide = 5 };
// Why start_play runs. The kind decides how the clock is set, whether a waiting caller is
// answered, and whether a failure also goes to the end callback.
enum Kind : uint32_t { kKindStart = 0, kKindNext = 1, kKindFrame = 2, kKindSpeed = 3, kKindSkip = 4, kKindLast = 5 };

struct hdd_play_t;
using analyse_t = void (*)(hdd_play_t&, struct Slot&, uint32_t);

// One section or PES filter with its ring. readPos is where the next item begins; dataStart and
// dataLength describe the item kept for a reader (length 0: none). activePid is the PID being
// filtered now, while wantedPid outlives a stop so that the filter can be opened again. The
// version 255 equals no version masked with 0x3E, so the next section counts as new.
struct Slot {
  void* filter = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  uint32_t readPos = 0;
  uint32_t activePid = kNoPid;
  uint32_t dataStart = 0;
  uint32_t dataLength = 0;
  uint32_t wantedPid = kNoPid;
  uint32_t version = 255;
  analyse_t analyse = nullptr;
};

// The engine's one record. The mutex guards it, except for the atomics and for readPending with
// the parked restart, which have readMutex because a read completes on another thread. Many times
// and stamps use 0 for "not set", so a real 0 has to be stored through nonzero or stamp_or_minus.
struct hdd_play_t {
  pthread_mutex_t mutex;
  pthread_mutex_t readMutex;
  pthread_cond_t cond;
  // Where the task waits: 0 nowhere, 1 on the condition, 2 in the device's notification wait. post
  // picks the wake-up by it, so it has to be set before the mutex is released.
  uint32_t waitStatus = 0;
  std::atomic<uint32_t> playState{0};
  hdd_play_param_t cb{};
  uint32_t request = 0;
  int32_t requestParam = 0;
  uint32_t requestWaiting = 0;
  // 0 means both "not answered yet" and "success". A waiter therefore also looks at the request
  // slot, the play state or skipStamp before it takes 0 as success.
  uint32_t requestResult = 0;
  uint32_t changeWaiting = 0;  // posters waiting for a speed change or a skip to show
  void* videoUnit = nullptr;
  void* audioUnit = nullptr;
  Slot pat, pmt, caption, superimpose;
  std::atomic<uint32_t> titleNumber{0};
  uint32_t playTime = 0, playTimeStamp = 0;
  pd_av_picture_info_t pictureInfo{};
  uint32_t videoMuted = 0, audioMuted = 0, aacStopped = 0;
  int32_t speed = 1000, previousSpeed = 1000;
  // ptsBase and stcBase hold the negated first PTS and STC since the video start, so adding them
  // gives the elapsed ticks. ptsBase 0 means that no picture time has been seen yet.
  int32_t ptsBase = 0, stcBase = 0, secondsRounding = 0;
  uint32_t terrestrial = 0, lowHierarchy = 0;
  int32_t parentalRating = 0;
  int32_t eitDataId = -1;
  uint16_t serviceId = 0;
  uint16_t videoPid = kNoPid, nextVideoPid = kNoPid;
  uint16_t audioPid = kNoPid, selectedAudioPid = kNoPid, audio1Pid = kNoAudio, audio2Pid = kNoAudio;
  uint32_t dualMonoMode = 0, audioStarted = 0;
  uint32_t readPending = 0, vobuContinues = 0, vobuTime = 0, ptsFound = 0, dataWanted = 0, playError = 0;
  uint32_t readAskTime = 0;  // the time the last read asked for (its rest is read at it)
  uint32_t startAskTime = 0; // the time the last start or restart asked for
  uint8_t* pendingData = nullptr;
  uint32_t pendingSize = 0;
  // pendingTime and pendingPts tie the decoder to the title: title time = PTS + pendingTime -
  // pendingPts. With pendingTime 90000 and pendingPts 500000, a PTS of 501501 is title time 91501.
  // Both must move together or the play position jumps.
  uint32_t pendingTime = 0, pendingPts = 0, nextTime = 0, previousTime = 0;
  // waitStartTime is the title time at which play stops and starts anew, 0 for none; the value 1
  // stands for the title start. When delayedStart is set, that millisecond stamp decides instead
  // of the play clock.
  uint32_t waitStartTime = 0, endTime = 0, delayedStart = 0;
  uint32_t skipStamp = 0;
  uint32_t restartParked = 0;
  int32_t restartSpeed = 0;
  uint32_t restartTime = 0, restartKind = 0;
  uint32_t titleLength = 0, recordingClock = 0;
  hdd_play_status_t status{};
  uint32_t nextTick = 0;
  uint32_t lastErrorFlags = 0;
  uint32_t dividePosition = 0;
  uint32_t reverseZeroStamp = 0;  // when the clock met the title start in reverse (0 none)
  uint32_t endReachedStamp = 0;   // when the clock met the title end (0 none)
  int32_t taskId = -1;
  std::atomic<bool> quit{false};
};

hdd_play_t* g = nullptr;
const hdd_play_device_t* g_dev_next = nullptr;
const hdd_play_device_t* dev = nullptr;
std::atomic<uint32_t> g_frameDrop{0};

uint32_t now() { return dev->now_ms(); }
// Keeps a real value of 0 apart from "not set" by moving it to 1.
uint32_t nonzero(uint32_t v) { return v == 0 ? 1 : v; }
// For stamps of the present, 0 becomes the millisecond before it, not the one after, so since
// never gives a negative age for a stamp just taken.
uint32_t stamp_or_minus(uint32_t v) { return v == 0 ? 0xFFFFFFFFu : v; }
// The signed difference survives the wrap of the 32-bit millisecond clock and is negative while
// the stamp lies ahead. It holds for distances below 2^31 ms, about 24 days.
int32_t since(uint32_t stamp) { return static_cast<int32_t>(now() - stamp); }
// Pause and slow forward are not trick play: they let the decoder run through whole VOBUs, while
// trick play sends single pictures.
bool trick(int32_t s) { return s > 1000 || s < 0; }
// Negates in 64 bits, because the most negative 32-bit value has no positive counterpart.
uint32_t abs_speed(int32_t s) { return s < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(s)) : uint32_t(s); }
uint32_t minus_frame(uint32_t t) { return t < kHddPlayFrameTicks ? 0 : t - kHddPlayFrameTicks; }

void lock() { pthread_mutex_lock(&g->mutex); }
void unlock() { pthread_mutex_unlock(&g->mutex); }

// Calls out with the model mutex released.
template <class F>
void unlocked(F f) {
  // While f runs, other threads can take the mutex and change the record. What the callback needs
  // must be copied before, and state read before the call may be stale after it.
  unlock();
  f();
  lock();
}

// The pointer is copied while the mutex is held, since DRTPF_Model_HddPlay_Stop clears the end
// callback. It runs on the task's thread, so a callback that waits for the task from inside would
// wait for itself.
void end_callback(uint32_t result) {
  if (auto cb = g->cb.end) unlocked([&] { cb(result); });
}
// Sends a copy, so the caller sees one consistent record even if another thread changes the status
// meanwhile.
void status_callback() {
  hdd_play_status_t s = g->status;
  if (auto cb = g->cb.status) unlocked([&] { cb(&s); });
}

// ---- play clock ----

uint32_t get_playtime() {
  // The clock is a base time plus the milliseconds since its stamp, 45 ticks each, scaled by the
  // speed. 500 ms are 22500 ticks: at speed 2000 they count 45000, at 500 they count 11250. From
  // normal speed up the speed is cut to whole multiples, so 2500 runs as 2000. The result stays
  // within 0 and the 32-bit maximum.
  hdd_play_t& p = *g;
  // In pause and during a delayed start the clock stands at its base.
  if (p.speed == 0 || p.delayedStart != 0) return p.playTime;
  const uint64_t elapsed = uint64_t(uint32_t(now() - p.playTimeStamp)) * 45;
  const uint32_t a = abs_speed(p.speed);
  uint64_t scaled = a >= 1000 ? elapsed * (a / 1000) : elapsed * a / 1000;
  if (scaled > 0xFFFFFFFFu) scaled = 0xFFFFFFFFu;
  if (p.speed > 0) return uint32_t(std::min<uint64_t>(uint64_t(p.playTime) + scaled, 0xFFFFFFFFu));
  return p.playTime > scaled ? uint32_t(p.playTime - scaled) : 0;
}
// Sets the base and its stamp as a pair. Before a running play gets another speed, the clock must
// be set at the old one; otherwise the time already elapsed would be scaled again by the new
// speed.
void set_clock(uint32_t t) {
  g->playTime = t;
  g->playTimeStamp = now();
}

// Speed step and forward flag of the status record.
void speed_step(uint32_t* step, uint32_t* forward) {
  int32_t s = g->speed;
  // 999 is the engine's own speed for the last VOBU after fast forward met the title end. To the
  // caller it still shows as the fast forward that led there.
  if (s == 999) {
    s = g->previousSpeed;
    *forward = 1;
  } else {
    *forward = s >= 0 ? 1 : 0;
  }
  // The speed is rounded up to the next listed step: 500 gives 1000, 3000 gives 4000, and all
  // above 100000 gives 200000.
  const uint32_t a = abs_speed(s);
  if (a == 0) {
    *step = 0;
    return;
  }
  for (uint32_t v : {1000u, 2000u, 4000u, 10000u, 50000u, 100000u}) {
    if (v >= a) {
      *step = v;
      return;
    }
  }
  *step = 200000;
}

// pendingSize has two meanings. With a buffer it is a byte count; without one it holds the reason
// bits the store gave for missing data. The bits are reported only when they change, and 0 reports
// that the trouble is over.
void error_flags() {
  hdd_play_t& p = *g;
  const uint32_t flags = p.pendingData == nullptr ? p.pendingSize : 0;
  if (flags == p.lastErrorFlags) return;
  p.lastErrorFlags = flags;
  if (auto cb = p.cb.error) unlocked([&] { cb(flags); });
}

// The mute stays until the video unit reports a picture, and while it lasts the decoder's PTS is
// not used as the play position.
void mute_video() {
  if (!g->videoMuted) dev->io_video_mute(1);
  g->videoMuted = 1;
}

// ---- filters ----

void filter_condition(Slot& s, uint8_t table, int32_t version, int32_t service) {
  // Index 0 is the table id, 1 and 2 the service id, 3 the version byte, 4 and 5 the section
  // numbers, both asked to be 0. So the condition is for tables that fit in one section. A
  // negative service or version leaves that field out.
  uint8_t match[16] = {}, mask[16] = {}, mode[16] = {};
  match[0] = table, mask[0] = 0xFF, mode[0] = 0xFF;
  if (service >= 0) {
    match[1] = uint8_t(service >> 8), match[2] = uint8_t(service);
    mask[1] = mask[2] = 0xFF, mode[1] = mode[2] = 0xFF;
  }
  if (version >= 0) {
    // The version comes already in its place in the byte, without the current flag: 0x0A becomes
    // 0x0B. Its bits are in the mask but not in the mode, unlike those of the fields that must be
    // equal; the current flag is in both.
    match[3] = uint8_t(version | 1), mask[3] = 0x3F, mode[3] = 0x01;
  } else {
    match[3] = 1, mask[3] = 0x01, mode[3] = 0x01;
  }
  mask[4] = mask[5] = 0xFF, mode[4] = mode[5] = 0xFF;
  dev->filter_set_data(s.filter, match, mask, mode);
}

// Puts the device's write offset and our read position back to 0 together, before a filter is
// started. If one moved alone, the next span would be measured from a wrong place. The near-full
// limit leaves 1024 bytes, or is 0 for a smaller ring.
void empty_ring(Slot& s) {
  dev->filter_set_pointer(s.filter, 0, s.bufferSize > 1024 ? s.bufferSize - 1024 : 0);
  s.readPos = 0;
  s.dataLength = 0;
  s.dataStart = 0;
}

// wantedPid is left alone, so that a restart can open the same PES filter again. A slot that is
// not active is skipped.
void stop_filter(Slot& s) {
  if (s.activePid == kNoPid) return;
  dev->filter_stop(s.filter);
  s.activePid = kNoPid;
}

// Bytes from the read position to the new write offset, across the ring's end if needed. In a ring
// of 4096 with readPos 4000 and offset 100 it is 196. Equal positions count as a full ring, not an
// empty one, as this runs upon a data notification.
uint32_t span_of(const Slot& s, uint32_t a) {
  return a > s.readPos ? a - s.readPos : a + s.bufferSize - s.readPos;
}
uint8_t ring(const Slot& s, uint32_t off) { return s.buffer[off % s.bufferSize]; }
// The ring bytes [start, start + n) as one or two pieces.
void pieces(const Slot& s, uint32_t start, uint32_t n, const uint8_t** a, uint32_t* na, const uint8_t** b,
            uint32_t* nb) {
  // With a ring of 4096, start 4000 and 196 bytes, the first piece has 96 bytes and the second the
  // 100 at the ring's beginning. Without a wrap the second piece is null with length 0.
  start %= s.bufferSize;
  *a = s.buffer + start;
  *na = std::min(n, s.bufferSize - start);
  *b = *na < n ? s.buffer : nullptr;
  *nb = n - *na;
}

void rule_a();

// A section of the span: false (logged) when the span cannot hold it.
bool section_span(Slot& s, uint32_t a, const char* which, uint32_t* span) {
  *span = span_of(s, a);
  // The length field lies in the first bytes of the section, so a span this short is not worth
  // reading. A refused span is skipped by moving readPos to its end; the next item is then
  // measured from there.
  if (*span <= 4) {
    REC_ERR("%s data length is very short", which);
    s.readPos = a;
    return false;
  }
  // The expected span is the 12-bit length field plus 8: a section whose field says 13 must fill
  // 21 bytes. Any other span means that the ring does not hold exactly one section here.
  const uint32_t length = (uint32_t(ring(s, s.readPos + 1) & 0x0F) << 8 | ring(s, s.readPos + 2)) + 8;
  if (*span != length) {
    REC_ERR("%s data length is bad", which);
    s.readPos = a;
    return false;
  }
  return true;
}

// Finds the PMT PID of the played service and opens the PMT filter on it. When the version is new,
// the filter is stopped, given the condition for that version and started again after the ring
// limit has moved. The section is not kept.
void analyze_pat(hdd_play_t& p, Slot& s, uint32_t a) {
  uint32_t span = 0;
  if (!section_span(s, a, "PAT", &span)) return;
  const uint32_t version = ring(s, s.readPos + 5) & 0x3E;
  const bool fresh = version != s.version;
  s.version = version;
  if (fresh) {
    dev->filter_stop(s.filter);
    filter_condition(s, 0x00, int32_t(version), -1);
  }
  const uint8_t *x, *y;
  uint32_t nx, ny;
  pieces(s, s.readPos, span, &x, &nx, &y, &ny);
  uint32_t pmt_pid = kNoPid;
  psi_analyze_getPidPmtFromPAT(&pmt_pid, x, nx, y, ny, p.serviceId);
  // The limit trails the new read position by 1024 bytes. It is given only after the PID has been
  // taken from the section, as the bytes may be written over from then on.
  dev->filter_set_pointer(s.filter, 0xFFFFFFFFu, (a + s.bufferSize - 1024) % s.bufferSize);
  s.readPos = a;
  if (fresh) dev->filter_start(s.filter, 0);
  // An unchanged PMT PID leaves the running filter alone. start_pat clears wantedPid, so after a
  // restart of play the first PAT opens the PMT filter again even for the same PID.
  if (pmt_pid == 0 || pmt_pid >= kNoPid || pmt_pid == p.pmt.wantedPid) return;
  Slot& m = p.pmt;
  stop_filter(m);
  empty_ring(m);
  m.version = 255;
  filter_condition(m, 0x02, -1, p.serviceId);
  dev->filter_start(m.filter, pmt_pid);
  m.activePid = m.wantedPid = pmt_pid;
}

// stop_play closes the PES filters but leaves their wantedPid. The first PMT after a restart
// brings them back here; a filter nobody asked for, or one already running, is left as it is.
void restart_pes(Slot& s) {
  if (s.wantedPid == kNoPid || s.activePid != kNoPid) return;
  empty_ring(s);
  dev->filter_start(s.filter, s.wantedPid);
  s.activePid = s.wantedPid;
}

// Keeps the newest PMT section in the ring for DRTPF_Model_HddPlay_GetPMT. For a new version it
// also takes over the audio PIDs, reopens the PES filters and tells the caller. A repeated version
// just replaces the kept section.
void analyze_pmt(hdd_play_t& p, Slot& s, uint32_t a) {
  uint32_t span = 0;
  if (!section_span(s, a, "PMT", &span)) return;
  const uint32_t version = ring(s, s.readPos + 5) & 0x3E;
  const bool fresh = version != s.version;
  s.version = version;
  if (fresh) filter_condition(s, 0x02, int32_t(version), p.serviceId);
  const uint8_t *x, *y;
  uint32_t nx, ny;
  pieces(s, s.readPos, span, &x, &nx, &y, &ny);
  psi_analyze_pmt_t info;
  // Filled with 0xFF so that a stream the PMT does not list reads 0xFFFF, which is kNoAudio.
  std::memset(&info, 0xFF, sizeof info);
  const bool ok = psi_analyze_getPidsFromPMT(&info, x, nx, y, ny, int32_t(p.terrestrial)) == 1;
  s.dataStart = s.readPos;
  s.dataLength = span;
  // The limit is the byte before the kept section, so it stays intact until the next one takes its
  // place.
  dev->filter_set_pointer(s.filter, 0xFFFFFFFFu, (s.dataStart + s.bufferSize - 1) % s.bufferSize);
  s.readPos = a;
  if (!fresh) return;
  if (ok) {
    uint16_t a1, a2;
    // The audio has to fit the video being played: when that is the low-hierarchy video, the
    // low-hierarchy audio PIDs are used as well.
    if (info.video_low_pid != 0xFFFF && info.video_low_pid == p.videoPid) {
      a1 = info.audio1_low_pid, a2 = info.audio2_low_pid;
      p.lowHierarchy = 1;
    } else {
      a1 = info.audio1_pid, a2 = info.audio2_pid;
      p.lowHierarchy = 0;
    }
    if (a1 != p.audio1Pid || a2 != p.audio2Pid) {
      p.audio1Pid = a1, p.audio2Pid = a2;
      // An audio that has been started but does not decode yet and is gone from the PMT is
      // stopped, so that rule_a can take a listed one. An audio already decoding plays on; the
      // audio unit's dry notification ends it later.
      if (p.audioPid != kNoPid && !p.audioStarted && p.audioPid != a1 && p.audioPid != a2) {
        p.aacStopped = 0;
        dev->output_aac_running(0);
        if (const int32_t r = dev->av_stop(p.audioUnit)) REC_ERR("can't stop audio 0x%08x", uint32_t(r));
        p.audioPid = kNoPid;
      }
      rule_a();
    }
  }
  restart_pes(p.caption);
  restart_pes(p.superimpose);
  if (auto cb = p.cb.pmt) unlocked([&] { cb(); });
}

// Checks that the ring holds exactly one PES packet: its 16-bit length field plus the 6 bytes up
// to the end of that field. A field of 178 needs a span of 184.
void analyze_pes(hdd_play_t& p, Slot& s, uint32_t a) {
  const uint32_t span = span_of(s, a);
  const uint32_t expected = (uint32_t(ring(s, s.readPos + 4)) << 8 | ring(s, s.readPos + 5)) + 6;
  if (span == expected) {
    // If the reader still holds an earlier packet, dataStart stays there and this one waits behind
    // it in the ring. DRTPF_Model_HddPlay_ReleasePesData steps on to it.
    if (s.dataLength == 0) {
      s.dataStart = s.readPos;
      s.dataLength = span;
    }
    s.readPos = a;
    const uint32_t id = &s == &p.caption ? 0 : 1;
    const uint32_t pid = s.activePid;
    if (auto cb = p.cb.pes) unlocked([&] { cb(id, pid); });
    return;
  }
  REC_ERR("PES data length is bad %u %u", expected, span);
  s.readPos = a;
  // The kept packet is given up too: packets behind it are found by walking from length to length,
  // which a bad one breaks. The next good packet starts the chain anew at readPos.
  s.dataLength = 0;
}

// Begins to follow the stream from nothing: any PAT version, no PMT PID, no known audio.
// start_play must call it before it starts the audio, because that step fills audio1Pid again.
void start_pat() {
  hdd_play_t& p = *g;
  Slot& s = p.pat;
  empty_ring(s);
  s.version = 255;
  filter_condition(s, 0x00, -1, -1);
  dev->filter_start(s.filter, 0);
  s.activePid = s.wantedPid = 0;
  p.pmt.wantedPid = kNoPid;
  p.audio1Pid = p.audio2Pid = kNoAudio;
}

// ---- audio ----

void stop_audio() {
  hdd_play_t& p = *g;
  if (p.audioPid == kNoPid) return;
  p.aacStopped = 0;
  dev->output_aac_running(0);
  if (const int32_t r = dev->av_stop(p.audioUnit)) REC_ERR("can't stop audio 0x%08x", uint32_t(r));
  p.audioPid = kNoPid;
  p.audioStarted = 0;
}

// Starts audio when none decodes, at normal speed with video decoding and a PMT audio.
void rule_a() {
  hdd_play_t& p = *g;
  if (p.audioPid != kNoPid || p.speed != 1000 || p.videoPid == kNoPid || p.audio1Pid == kNoAudio ||
      p.audio1Pid >= kNoPid)
    return;
  // The second audio is taken only if it is the one last selected. In every other case, also when
  // the selected PID has vanished from the PMT, the first is used.
  const uint16_t pid =
      (p.audio2Pid != kNoAudio && p.audio2Pid == p.selectedAudioPid) ? p.audio2Pid : p.audio1Pid;
  // After a failure audioPid stays empty, so the next call of this function tries again.
  if (dev->av_start(p.audioUnit, pid) != 0) {
    REC_ERR("can't start play audio");
    return;
  }
  p.audioPid = pid;
  p.selectedAudioPid = pid;
}

// ---- EIT ----

void check_eit(uint32_t t) {
  hdd_play_t& p = *g;
  int32_t id = -1;
  uint32_t size = 0;
  if (DRTPF_Model_HddFs_GetUsrDataId(0, &t, &id, &size) != 0) return;
  if (id == p.eitDataId || size == 0) return;
  p.eitDataId = id;
  if (size == kHddPlayEitSize) {
    if (auto cb = p.cb.eit) unlocked([&] { cb(); });
  } else {
    REC_ERR("EITデータサイズ異常 %u %u", kHddPlayEitSize, size);
  }
}

// ---- reading ----

// Read completion on the store's thread. The store answers synchronously, and its result is
// handled once by the caller; here only the read lock is released.
void notify_read_complete(uint32_t) {
  if (!g) return;
  pthread_mutex_lock(&g->readMutex);
  const bool was = g->readPending != 0;
  g->readPending = 0;
  pthread_mutex_unlock(&g->readMutex);
  (void)was;
}

uint32_t read_vobu(HddFsReadReq* q, uint32_t t, uint16_t flags, bool trick_read, uint16_t vpid, uint16_t apid) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  // With no free buffer nothing of the engine's read state has changed yet. send_tts can simply
  // leave and try again later, while a first read in start_play fails the start.
  if (dev->free_buffer(&buf, &size) != 0 || buf == nullptr) {
    REC_ERR("can't get free buffer for TTS data");
    return kHddPlayNoBuffer;
  }
  // Trick play shows one picture of a VOBU, so the read is kept short.
  if (trick_read) size = std::min(size, kTrickReadLimit);
  *q = HddFsReadReq{};
  q->buffer = buf;
  q->size = size;
  q->time = t;
  q->flags = flags;
  q->videoPid = vpid;
  q->audioPid = apid;
  // A VOBU larger than one buffer is read in parts, each asked for with the same time. send_tts
  // takes that time from here.
  g->readAskTime = t;
  // The completion comes on the store's thread while this thread holds the engine's mutex. The
  // flag therefore has a lock of its own; using the engine's mutex there would block both.
  pthread_mutex_lock(&g->readMutex);
  g->readPending = 1;
  pthread_mutex_unlock(&g->readMutex);
  g->ptsFound = 0;
  const uint32_t r = DRTPF_Model_HddFs_Read(q, notify_read_complete);
  // Cleared again after the call, so the flag also falls when a read returned without a
  // completion.
  g->readPending = 0;
  return r;
}

// The data is forgotten, not sent. The continue flag goes with it, as otherwise the next read
// would ask for the rest of a VOBU whose first part is gone.
void drop_pending() {
  g->pendingData = nullptr;
  g->vobuContinues = 0;
}

// Polls with time-out 0 until the queue is empty, so that notifications of the units just stopped
// are not taken for those of the next start.
void drain() {
  void* src;
  uint8_t kind;
  uint64_t value;
  while (dev->get_notification(&src, &kind, &value, 0) == 0) {
  }
}

// ---- stopping ----

uint32_t stop_play(bool full) {
  // Ends decoding and returns the title position. A full stop also mutes, closes the title and
  // goes back to DTV reception (state 0); otherwise the title stays open in state 2, and the
  // caller must follow with restart. The speed is left as it is, so callers can still look at the
  // old one.
  hdd_play_t& p = *g;
  if (full) {
    mute_video();
    dev->av_set_mute(p.audioUnit, 1);
    dev->io_audio_mute(1);
  }
  for (Slot* s : {&p.pat, &p.pmt, &p.caption, &p.superimpose}) stop_filter(*s);
  stop_audio();
  // The position has to be taken before the video unit stops. The decoder's PTS is what is really
  // on screen, so it is preferred; the clock serves while video is muted or has no PTS.
  uint32_t pos = get_playtime();
  uint32_t pts = 0, stc = 0;
  if (p.videoPid != kNoPid && !p.videoMuted && dev->pts_stc(p.videoUnit, &pts, &stc) == 0)
    pos = pts + p.pendingTime - p.pendingPts;
  if (p.videoPid != kNoPid) {
    if (const int32_t r = dev->av_stop(p.videoUnit)) REC_ERR("can't stop video 0x%08x", uint32_t(r));
    // Waits up to one second in all for the unit to report that it stopped, and discards other
    // notifications. An escaped wait looks like a time-out, so the elapsed time is checked and the
    // wait goes on if the second is not over.
    const uint32_t start = now();
    for (;;) {
      const int32_t left = 1000 - since(start);
      void* src = nullptr;
      uint8_t kind = 0;
      uint64_t value = 0;
      if (left <= 0 || dev->get_notification(&src, &kind, &value, uint32_t(left)) != 0) {
        if (since(start) >= 1000) {
          REC_ERR("Can't make sure stop playback");
          break;
        }
        continue;
      }
      if (src == p.videoUnit && kind == kHddPlayVideoStopped) break;
    }
    p.videoPid = kNoPid;
  }
  drop_pending();
  if (full) {
    // The next resume starts from the beginning after an error or when the title had been played
    // to its end. The end is recognised by the clock standing on endTime, where wait_start_and_end
    // puts it.
    const uint32_t resume = (p.playError || (p.endTime != 0 && p.endTime == p.playTime)) ? 0 : pos;
    DRTPF_Model_HddFs_ClosePlayTitle(resume);
  }
  drain();
  drop_pending();
  if (full) {
    if (const int32_t r = dev->set_playback_mode(0)) REC_ERR("can't set pd/tsplayer for DTV Mode 0x%08x", uint32_t(r));
    p.waitStartTime = 0;
    p.playState = 0;
    pthread_cond_broadcast(&p.cond);
  } else {
    // State 2 lets start_play run: in state 1 it would just change the speed and return.
    p.playState = 2;
  }
  return pos;
}

// ---- start and restart ----

void answer(uint32_t result) {
  // Called with the mutex held. The waiting caller looks again once the task releases it.
  g->requestResult = result;
  pthread_cond_broadcast(&g->cond);
}

// The state becomes 1 although nothing plays, so the play must still be ended by a stop; playError
// makes that stop store resume position 0. A failed first start is returned by
// DRTPF_Model_HddPlay_Play, so the end callback is called for the other kinds.
void failure(uint32_t kind, uint32_t result) {
  hdd_play_t& p = *g;
  drop_pending();
  p.playError = 1;
  p.playState = 1;
  if (kind == kKindStart || kind == kKindSpeed || kind == kKindSkip) {
    answer(result);
  } else if (p.changeWaiting) {
    answer(kHddPlayBadState);  // a speed change or skip waiting for this restart ends here
  }
  if (kind != kKindStart) end_callback(result);
}

void start_play(int32_t speed, uint32_t pos, uint32_t kind);

// A restart that meets a read under way waits for it (the player's next data request).
void restart(int32_t speed, uint32_t pos, uint32_t kind) {
  hdd_play_t& p = *g;
  // The check and the parking are done under one hold of readMutex, so the read cannot complete
  // between them. run_parked picks the stored values up.
  pthread_mutex_lock(&p.readMutex);
  const bool busy = p.readPending != 0;
  if (busy) {
    p.restartParked = 1;
    p.restartSpeed = speed, p.restartTime = pos, p.restartKind = kind;
  }
  pthread_mutex_unlock(&p.readMutex);
  if (!busy) start_play(speed, pos, kind);
}

// Parental check of a start: true when the play is held.
bool parental_hold_at_start(uint32_t rating, uint32_t pos, uint32_t kind) {
  hdd_play_t& p = *g;
  // After a release nothing is held for the rest of this title. A start that already has to wait
  // is not checked now; the check comes with the restart after the wait.
  if (p.parentalRating == kReleased || p.waitStartTime != 0) return false;
  // The rating is judged only when it exceeds the one allowed so far. With 3 allowed and a VOBU
  // rated 5, the parental control is asked; if it agrees, 5 is stored and VOBUs up to 5 pass
  // without asking. Terrestrial titles are not judged.
  if (!(p.parentalRating == kBlocked || p.parentalRating < int32_t(rating))) return false;
  bool hold = p.parentalRating == kBlocked;
  if (!hold && !p.terrestrial) hold = DRTPF_Model_ParentalControl_Judge(rating) != 0;
  if (!hold) {
    p.parentalRating = int32_t(rating);
    return false;
  }
  // A held play keeps its position as a wait-start, so the restart when the delay is over comes
  // back here. While still blocked it waits another 10 seconds, and the end callback is called for
  // the first hold only.
  p.waitStartTime = nonzero(pos);
  if (kind != kKindStart) {
    const bool already = p.parentalRating == kBlocked;
    p.parentalRating = kBlocked;
    if (!already) end_callback(kHddPlayParental);
    p.delayedStart = nonzero(now() + 10000);
  } else {
    // A hold at the first start is not reported yet: the play request is answered first. One
    // second later the wait-start restarts play with another kind, and that pass blocks and
    // reports.
    p.delayedStart = nonzero(now() + 1000);
  }
  return true;
}

// Reads the first VOBU at pos and starts the units if it can be shown now. If not, because of a
// gap, a recording too close, a parental hold or the title end, the engine still enters state 1
// and wait_start_and_end goes on from the marks left here. A waiting caller is answered when the
// outcome is known.
void start_play(int32_t speed, uint32_t pos, uint32_t kind) {
  hdd_play_t& p = *g;
  if (p.playState == 1) {
    REC_ERR("既に再生中");
    p.previousSpeed = p.speed;
    p.speed = speed;
    if (kind == kKindStart || kind == kKindSpeed) answer(0);
    if (kind == kKindSkip) {
      p.skipStamp = stamp_or_minus(now());
      answer(0);
    }
    return;
  }
  pthread_mutex_lock(&p.readMutex);
  const bool busy = p.readPending != 0;
  if (busy) {
    p.restartParked = 1;
    p.restartSpeed = speed, p.restartTime = pos, p.restartKind = kind;
  }
  pthread_mutex_unlock(&p.readMutex);
  if (busy) {
    // The task looks for device notifications only when the state is not 0. Without state 2 a
    // parked first start would never be picked up.
    if (kind == kKindStart) {
      dev->set_playback_mode(1);
      p.playState = 2;
    }
    return;
  }
  uint32_t resume_start = 0;
  if (kind == kKindStart) {
    uint32_t title = p.titleNumber;
    uint8_t broadcast = 0;
    uint16_t service = 0;
    uint32_t last = 0;
    const uint32_t r = DRTPF_Model_HddFs_OpenPlayTitle(&title, &broadcast, nullptr, &service, nullptr, &last);
    if (r != 0) {
      REC_ERR("タイトル %u はありません", title);
      failure(kind, r);
      return;
    }
    p.terrestrial = broadcast == 1;
    p.serviceId = service;
    // For a start request requestParam is the resume flag. The position then is the title's last
    // stop position.
    if (p.requestParam != 0) pos = resume_start = last;
    p.pictureInfo = pd_av_picture_info_t{};
    p.skipStamp = 0, p.secondsRounding = 0, p.ptsBase = 0, p.parentalRating = 0, p.lastErrorFlags = 0;
    p.audioMuted = 1;
    p.pmt.wantedPid = kNoPid;
    for (Slot* s : {&p.caption, &p.superimpose}) s->dataLength = 0, s->wantedPid = kNoPid;
    p.selectedAudioPid = kNoPid;
    p.audio1Pid = p.audio2Pid = kNoAudio;
    p.eitDataId = -1;
  }
  // Marks of the previous run must go before the read: a leftover endTime or waitStartTime would
  // stop reading or restart play at once.
  p.dataWanted = p.playError = p.delayedStart = p.waitStartTime = p.endTime = 0;
  p.endReachedStamp = p.reverseZeroStamp = 0;
  // stop_play should have left nothing active. A leftover is logged and stopped, as two starts of
  // one unit must not overlap.
  const char* names[] = {"なぜ PAT フィルタ中？", "なぜ PMT フィルタ中？", "なぜ PES(字幕) フィルタ中？",
                         "なぜ PES(文字スーパー) フィルタ中？"};
  Slot* slots[] = {&p.pat, &p.pmt, &p.caption, &p.superimpose};
  for (int i = 0; i < 4; i++) {
    if (slots[i]->activePid != kNoPid) {
      REC_ERR("%s", names[i]);
      stop_filter(*slots[i]);
    }
  }
  if (p.audioPid != kNoPid) {
    REC_ERR("なぜ Audio 再生中？");
    stop_audio();
  }
  if (p.videoPid != kNoPid) {
    REC_ERR("なぜ Video 再生中？");
    dev->av_stop(p.videoUnit);
    p.videoPid = kNoPid;
  }

  // The first VOBU.
  const bool to_fast = kind == kKindSpeed && p.speed >= 0 && p.speed <= 1000 && speed > 1000 && !p.videoMuted;
  // A restart after dropped frames, and a change from visible slow or normal play to fast forward,
  // ask for pos itself and search forward. Other starts ask for pos + 1 without the flag: pos
  // 45000 is asked as 45001.
  const bool exact = kind == kKindFrame || to_fast;
  HddFsReadReq q{};
  uint32_t r = 0;
  bool retried = false;
  for (;;) {
    p.startAskTime = exact ? pos : pos + 1;
    r = read_vobu(&q, p.startAskTime, exact ? kReadForward : 0, trick(speed), kNoPid, kNoPid);
    if (r == kHddPlayNoBuffer) {
      failure(kind, r);
      return;
    }
    // A resume position at the title's end would show nothing, so the title is tried once from its
    // beginning. retried keeps this from looping.
    if (r == kHddEnd && kind == kKindStart && resume_start != 0 && !retried) {
      retried = true;
      pos = resume_start = 0;
      continue;
    }
    break;
  }
  bool nothing = false;  // data dropped: nothing starts
  // A restart beyond the last VOBU is not an error: play counts as running with the clock at the
  // end at most, and the title-end check reports it in time. For a first start it is a failure.
  if (r == kHddEnd) {
    drop_pending();
    if (kind != kKindStart) {
      p.endTime = nonzero(q.endTime);
      p.playState = 1;
      p.previousSpeed = p.speed;
      p.speed = speed;
      if (kind == kKindSkip) {
        p.skipStamp = stamp_or_minus(now());
        answer(0);
      } else if (kind == kKindSpeed) {
        answer(0);
      }
      set_clock(std::min(pos, p.endTime));
      return;
    }
    failure(kind, r);
    return;
  }
  if (r != 0 && r != kHddNotYet) {
    REC_ERR("can't read TTS 0x%08x", r);
    drop_pending();
    failure(kind, r);
    return;
  }
  p.pendingData = q.buffer;
  p.pendingSize = q.size;
  p.vobuTime = q.time;
  // In reverse the clock starts from the time asked for, not from the beginning of the VOBU.
  // previousTime is one frame before that beginning, so the next reverse read falls into an
  // earlier VOBU.
  const uint32_t taken = speed < 0 ? pos : q.time;
  if (speed < 0) p.previousTime = q.time < 1502 ? 0 : q.time - kHddPlayFrameTicks;
  if (q.buffer) {
    p.pendingTime = taken;
    p.pendingPts = q.pts;
    // The forward search can find a VOBU that begins after pos. It is dropped and read again when
    // the clock reaches it. A gap of more than 135000 ticks (3 s) turns the picture off; a shorter
    // one keeps the last picture.
    if (kind == kKindFrame && q.time > pos) {
      p.waitStartTime = nonzero(q.time);
      if (q.time - pos > 135000) mute_video();
      drop_pending();
      nothing = true;
    }
  } else {
    // Without a buffer q.size holds the reasons. Slow and normal play wait until the next
    // available time; trick play passes the gap by its own steps.
    REC_INFO("no data at %u (reasons 0x%x, next %u)", q.time, q.size, q.nextTime);
    p.pendingTime = taken;
    if (speed >= 0 && speed <= 1000) p.waitStartTime = nonzero(q.nextTime);
    mute_video();
    nothing = true;
  }
  p.nextTime = q.nextTime;
  if (speed >= 0) p.previousTime = q.prevTime;
  p.vobuContinues = (q.flags & kReadContinues) ? 1 : 0;
  if (q.flags & kReadRecording) {
    p.recordingClock = stamp_or_minus(now());
    p.titleLength = q.clockOffsetMs ? (now() + q.clockOffsetMs) * 45 : 0;
    // Play must stay 5 s behind a running recording. With pos 450000 and 600000 ticks recorded,
    // 75000 are lacking, so the start waits 1666 ms and then reads again.
    if (!nothing && uint64_t(pos) + kTrail > p.titleLength) {
      p.waitStartTime = nonzero(pos);
      p.delayedStart = nonzero(now() + (pos + kTrail - p.titleLength) / 45);
      drop_pending();
      nothing = true;
    }
  } else {
    p.titleLength = q.endTime;
    p.recordingClock = 0;
  }
  // The check has to come before any unit starts; otherwise pictures of a held title would be
  // decoded. It is skipped when nothing would be shown anyway.
  if (!nothing && q.buffer && parental_hold_at_start(q.flags & 0xFF, pos, kind)) {
    drop_pending();
    nothing = true;
  }
  // Where a new VOB follows, play ends with this VOBU and starts again at nextTime, so the decoder
  // does not run across the boundary.
  if (speed >= 0 && speed <= 1000 && (q.flags & kReadNewVob) && p.waitStartTime == 0)
    p.waitStartTime = nonzero(p.nextTime);
  error_flags();

  drain();
  if (const int32_t m = dev->set_playback_mode(1)) {
    REC_ERR("can't set pd/tsplayer for TTS Playback Mode 0x%08x", uint32_t(m));
    failure(kind, kHddPlayDevice);
    return;
  }
  // In pause no video starts; the data stays pending until the speed changes.
  if (!nothing && speed != 0 && q.videoPid != kNoPid && q.buffer) {
    if (p.speed > 1000 && speed >= 1 && speed <= 1000) dev->set_video_start_pts(p.videoUnit, p.pendingPts);
    dev->set_video_speed(p.videoUnit, speed);
    p.videoPid = uint16_t(q.videoPid);
    p.secondsRounding = p.ptsBase = 0;
    if (dev->av_start(p.videoUnit, p.videoPid) != 0) {
      REC_ERR("can't start play video");
      p.videoPid = kNoPid;
      failure(kind, kHddPlayDevice);
      return;
    }
    // The PAT first, since start_pat forgets the audio PIDs that the lines below set.
    if (speed >= 1 && speed <= 1000 && speed != 999) start_pat();
    if (speed == 1000 && q.audioPid != kNoPid) {
      // An audio chosen earlier wins over the one the read reports, so a selection survives skips
      // and speed changes. Storing it as audio1Pid gives rule_a a PID before the first PMT
      // arrives.
      const uint16_t a = p.selectedAudioPid != kNoPid ? p.selectedAudioPid : uint16_t(q.audioPid);
      if (dev->av_start(p.audioUnit, a) != 0) {
        REC_ERR("can't start play audio");
        failure(kind, kHddPlayDevice);
        return;
      }
      p.audioPid = p.selectedAudioPid = p.audio1Pid = a;
    }
  }
  p.nextVideoPid = p.videoPid;
  // A first start stays muted until the first picture. After a wait-start the clock goes on from
  // the time waited for. After dropped frames it is not touched: it ran on during the restart, and
  // setting it back would lose that time.
  if (kind == kKindStart) {
    mute_video();
    set_clock(p.pendingTime);
  } else if (kind == kKindNext) {
    set_clock(pos);
  } else if (kind != kKindFrame) {
    set_clock(p.pendingTime);
  }
  p.playState = 1;
  // The speed changes after the clock was set, and the answer comes last, when a waiting caller
  // finds state, clock and speed complete.
  p.previousSpeed = p.speed;
  p.speed = speed;
  if (kind == kKindStart || kind == kKindSpeed) answer(0);
  if (kind == kKindSkip) {
    p.skipStamp = stamp_or_minus(now());
    answer(0);
  }
}

// ---- sending ----

void send_failure(uint32_t result) {
  // The state stays 1 and nobody is answered, as no caller waits for a send. The caller learns of
  // it by the end callback and has to stop the play.
  g->playError = 1;
  end_callback(result);
}

// Time of a video packet that starts a PES packet: its PTS halved, or, when scrambled, the
// packet's timestamp. False for other packets.
bool picture_time(const uint8_t* pkt, uint16_t pid, uint32_t* t) {
  // A packet is 4 timestamp bytes followed by the 188-byte transport packet. Only one with the
  // unit-start flag and the right PID can open a PES packet.
  const uint8_t* ts = pkt + 4;
  if (ts[0] != 0x47 || !(ts[1] & 0x40) || ((ts[1] & 0x1F) << 8 | ts[2]) != pid) return false;
  if (ts[3] & 0xC0) {
    *t = uint32_t(pkt[0]) << 24 | pkt[1] << 16 | pkt[2] << 8 | pkt[3];
    return true;
  }
  uint32_t half = 0;
  if (!psi_analyze_getPtsFromPesHeader(ts, &half, nullptr)) return false;
  *t = half;
  return true;
}

// Trick play sends a VOBU only up to its first picture.
void cut_after_first_picture() {
  // Walks the packets to the one whose time is pendingPts, then on to the next picture start, and
  // cuts after that packet. If that start is in packet 40, counted from 0, 41 packets or 7872
  // bytes are sent. Clearing vobuContinues keeps the rest of the VOBU from being read.
  hdd_play_t& p = *g;
  for (uint32_t off = 0; off + kTts <= p.pendingSize; off += kTts) {
    uint32_t t = 0;
    if (!picture_time(p.pendingData + off, p.videoPid, &t)) continue;
    if (!p.ptsFound) {
      if (t == p.pendingPts) p.ptsFound = 1;
      continue;
    }
    p.pendingSize = off + kTts;
    p.vobuContinues = 0;
    return;
  }
}

void parental_running(uint32_t rating);

void send_tts(int32_t n) {
  // One pass of the supply: sends the pending data if its time has come, then reads the next piece
  // into another buffer. Data that may not go out yet stays pending and blocks reading, so there
  // is at most one piece in hand.
  hdd_play_t& p = *g;
  if (p.playState != 1) return;
  if (p.readPending) {
    REC_LOG(4, "Request TTS data, but reading TTS data (free tts data buf = %u)", uint32_t(n));
    return;
  }
  p.dataWanted = 0;
  const bool tp = trick(p.speed);
  const uint32_t clock = get_playtime();
  // Trick play is paced by the clock: the next picture is sent when the clock has reached its time
  // in the direction of play.
  if (tp && ((p.speed > 0 && clock < p.pendingTime) || (p.speed < 0 && clock > p.pendingTime))) {
    REC_LOG(4, "Request TTS data, but playtime is not passed %u", clock);
    return;
  }
  bool sent = false;
  if (p.pendingData && n > 0) {
    // In slow and normal play data goes out at most 90000 ticks (2 s) early. dataWanted makes the
    // task's later passes try again, since the player may not ask a second time.
    if (!tp && p.pendingTime > clock + 90000) {
      REC_LOG(4, "TTS data held back: %u ahead of %u", p.pendingTime, clock);
      p.dataWanted = 1;
      return;
    }
    if (tp) {
      error_flags();
      cut_after_first_picture();
      // A new video PID is set just before the data that uses it goes out, not when that data was
      // read. A failure ends trick play, while normal play tries again with the next send.
      if (p.nextVideoPid != p.videoPid) {
        if (const int32_t r = dev->set_video_pid(p.videoUnit, p.nextVideoPid)) {
          REC_ERR("can't change video PID 0x%08x", uint32_t(r));
          send_failure(kHddPlayDevice);
          return;
        }
        p.videoPid = p.nextVideoPid;
      }
    } else if (p.nextVideoPid != p.videoPid) {
      if (dev->set_video_pid(p.videoUnit, p.nextVideoPid) == 0) p.videoPid = p.nextVideoPid;
    }
    // Marks the end of the stream when nothing follows without a break: the title start in
    // reverse, a wait-start ahead, or fast forward past the last VOBU of a finished title. Parts
    // of a VOBU still to be read put it off.
    const bool last = !p.vobuContinues &&
                      ((p.speed < 0 && p.pendingTime == 0) || p.waitStartTime != 0 ||
                       (p.speed > 1000 && p.recordingClock == 0 && p.nextTime >= p.titleLength));
    if (const int32_t r = dev->send_tts(p.pendingData, p.pendingSize, last ? 1 : 0)) {
      REC_ERR("can't send TTS data 0x%08x", uint32_t(r));
      send_failure(kHddPlayDevice);
      return;
    }
    p.pendingData = nullptr;
    p.pendingSize = 0;
    // Moves time and PTS on by the same amount to the wait-start, so the relation between them is
    // unchanged: time 90000 with PTS 500000 and a wait-start at 135000 become 135000 and 545000.
    if (p.waitStartTime != 0 && !p.vobuContinues) {
      const uint32_t w = p.waitStartTime == 1 ? 0 : p.waitStartTime;
      p.pendingPts += w - p.pendingTime;
      p.pendingTime = w;
    }
    n--;
    sent = true;
  } else if (!p.pendingData && tp && p.pendingSize != 0) {
    // Trick play came to a place without data: black instead of a stale picture, and the reasons
    // go to the caller.
    mute_video();
    error_flags();
  }
  if (p.pendingData) return;  // still held
  uint32_t t = 0;
  if (p.vobuContinues) {
    t = p.readAskTime;
  } else {
    // Nothing is read ahead past a wait-start or the title end, nor in pause. The restart or the
    // speed change reads afresh.
    if (p.waitStartTime != 0 || p.speed == 0 || p.endTime != 0) return;
    p.ptsFound = 0;
    if (n <= 0 && p.videoPid != kNoPid) return;
    if (!tp) {
      t = p.nextTime;
    } else if (p.speed > 0) {
      // Fast forward steps by what the clock runs in half a second: at speed 2000 that is 45000
      // ticks, so about two pictures a second are shown at any speed.
      const uint32_t step = uint32_t(uint64_t(p.speed) * 500 / 1000 * 45);
      uint64_t target = uint64_t(p.pendingTime) + step;
      // If reading fell behind, the step is counted from the clock; otherwise each picture would
      // already be late when it is read.
      if (clock > target) {
        REC_LOG(3, "reading late %u", clock);
        target = uint64_t(clock) + step;
      }
      // At least the next VOBU, so small steps do not read the same one again. In a recording the
      // target stays 5 s behind its end, and nothing is read if that gives no progress.
      target = std::max<uint64_t>(target, p.nextTime);
      if (p.recordingClock != 0) {
        const uint32_t rec = p.titleLength + uint32_t(now() - p.recordingClock) * 45;
        const uint32_t limit = rec < kTrail + 1 ? 0 : rec - kTrail;
        target = std::min<uint64_t>(target, limit);
        if (target <= p.pendingTime) return;
      } else if (target >= p.titleLength && p.nextTime < p.titleLength) {
        // The step would jump over the end while there are still VOBUs before it, so the last
        // frame is shown instead.
        target = minus_frame(p.titleLength);
      }
      t = uint32_t(std::min<uint64_t>(target, 0xFFFFFFFFu));
    } else {
      // Reverse mirrors this: half a second back, further back if the clock is already past that
      // point, and no later than previousTime so that the current VOBU is left. Once time 0 has
      // been read there is nothing more to do.
      const uint32_t step = uint32_t(uint64_t(abs_speed(p.speed)) * 500 / 1000 * 45);
      uint32_t target = p.pendingTime > step ? p.pendingTime - step : 0;
      if (clock < target) target = clock > step ? clock - step : 0;
      target = std::min(target, p.previousTime);
      if (target == 0 || p.pendingTime < step) {
        if (p.pendingTime == 0) return;
        target = 0;
      }
      t = target;
    }
  }
  HddFsReadReq q{};
  const uint32_t r = read_vobu(&q, t, 0, tp, p.videoPid, p.audio1Pid);
  if (r == kHddPlayNoBuffer) return;
  // The recording has not got this far and the clock has not either. The same read is tried again
  // on a later pass.
  if (r == kHddNotYet && clock < t) {
    p.dataWanted = 1;
    return;
  }
  if (r == kHddEnd) {
    // Only noted here. Data already sent still has to play, and wait_start_and_end acts when the
    // clock reaches the end.
    p.endTime = nonzero(q.endTime);
    return;
  }
  if (r != 0 && r != kHddNotYet) {
    REC_ERR("can't read TTS 0x%08x", r);
    drop_pending();
    send_failure(r);
    return;
  }
  p.pendingData = q.buffer;
  p.pendingSize = q.size;
  p.vobuTime = q.time;
  const uint32_t taken = p.speed < 0 ? t : q.time;
  if (p.speed < 0) p.previousTime = q.time < 1502 ? 0 : q.time - kHddPlayFrameTicks;
  if (tp && q.buffer && p.videoPid != kNoPid && !sent) dev->av_start(p.videoUnit, p.videoPid);
  if (q.buffer) {
    p.pendingTime = taken;
    p.pendingPts = q.pts;
  } else {
    REC_INFO("no data at %u (reasons 0x%x, next %u)", q.time, q.size, q.nextTime);
    if (p.speed >= 0 && p.speed <= 1000) p.waitStartTime = nonzero(q.nextTime);
    // There are no pictures, but time and PTS still move together, so the decoder's PTS keeps
    // giving the right title time for what was sent before.
    p.pendingPts += taken - p.pendingTime;
    p.pendingTime = taken;
  }
  p.nextTime = q.nextTime;
  if (p.speed >= 0) p.previousTime = q.prevTime;
  p.vobuContinues = (q.flags & kReadContinues) ? 1 : 0;
  if (q.flags & kReadRecording) {
    p.recordingClock = stamp_or_minus(now());
    p.titleLength = q.clockOffsetMs ? (now() + q.clockOffsetMs) * 45 : 0;
  } else {
    p.titleLength = q.endTime;
    p.recordingClock = 0;
  }
  if ((q.flags & kReadNewVob) && p.speed >= 0 && p.speed <= 1000 && p.waitStartTime == 0)
    p.waitStartTime = nonzero(p.nextTime);
  // While video runs, the new PID is just remembered for the next send. If no video has started
  // yet, for example after a gap, it starts here.
  if (q.buffer && q.videoPid != kNoPid && q.videoPid != p.videoPid) {
    if (p.videoPid != kNoPid) {
      p.nextVideoPid = uint16_t(q.videoPid);
    } else {
      p.secondsRounding = p.ptsBase = 0;
      if (dev->av_start(p.videoUnit, q.videoPid) != 0) {
        REC_ERR("can't start play video 0x%08x", q.videoPid);
        send_failure(kHddPlayDevice);
        return;
      }
      p.videoPid = p.nextVideoPid = uint16_t(q.videoPid);
    }
  }
  // Comes last, because a hold stops and restarts play and so replaces all the state set above.
  if (q.buffer) parental_running(q.flags & 0xFF);
}

void send_speed_status(uint32_t forward) {
  hdd_play_t& p = *g;
  p.status.kind = 2;
  p.status.speedStep = 1000;
  p.status.forward = forward;
  status_callback();
}

void parental_running(uint32_t rating) {
  hdd_play_t& p = *g;
  // The comparison is unsigned on purpose: kBlocked and kReleased turn into very large numbers, so
  // no rating gets past this line in those states.
  if (rating <= uint32_t(p.parentalRating) || p.waitStartTime != 0) return;
  if (p.terrestrial || DRTPF_Model_ParentalControl_Judge(rating) == 0) {
    p.parentalRating = int32_t(rating);
    return;
  }
  // The rating is set to kBlocked before the restart. parental_hold_at_start then holds at the
  // same position without a second report.
  const uint32_t q = stop_play(false);
  p.parentalRating = kBlocked;
  end_callback(kHddPlayParental);
  restart(1000, q, kKindNext);
  send_speed_status(1);
}

// ---- periodic work ----

void frame_check() {
  // Compares the decoder's progress with real time during slow and normal play and restarts when
  // pictures were lost. Otherwise it draws the play clock to the picture on screen.
  hdd_play_t& p = *g;
  if (p.speed < 1 || p.speed > 1000 || p.videoPid == kNoPid) return;
  uint32_t pts = 0, stc = 0;
  const bool have = !p.videoMuted && dev->pts_stc(p.videoUnit, &pts, &stc) == 0;
  bool again = false;
  if (!have) {
    // No picture time within 3 s of the last clock setting: the decoder does not get going, so
    // play is restarted where it is.
    if (p.ptsBase == 0 && since(p.playTimeStamp) >= 3000) {
      REC_ERR("Videoデータがデコード＆表示されない");
      again = true;
    }
  } else {
    if (p.ptsBase == 0) {
      // The first sample becomes the zero point of both counts. A PTS of 0 is stored as 1, as 0
      // means "no base".
      p.ptsBase = pts == 0 ? 1 : -int32_t(pts);
      p.stcBase = -int32_t(stc);
    }
    uint32_t estc = stc + uint32_t(p.stcBase);
    // The STC runs in real time, so for slow play its progress is scaled to the speed before it is
    // compared.
    if (p.speed < 1000) estc = uint32_t(uint64_t(estc) * uint32_t(p.speed) / 1000);
    const uint32_t epts = pts + uint32_t(p.ptsBase);
    const int32_t diff = int32_t(epts - estc);
    // 2253 ticks are about one and a half frames. If the PTS went on by 48000 while the STC went
    // on by 45000, the difference of 3000 restarts play and the log says one frame. The debug flag
    // is used up by the exchange, so it forces one restart.
    if (g_frameDrop.exchange(0) == 1 || diff >= 2253) {
      REC_ERR("Drop video frame!!! (%u frame droped)", diff > 0 ? uint32_t(diff) / kHddPlayFrameTicks : 0);
      again = true;
    } else {
      const uint32_t t = pts + p.pendingTime - p.pendingPts;
      if (t != p.playTime) set_clock(t);
    }
  }
  if (again) {
    const uint32_t q = stop_play(false);
    // This kind leaves the clock running, so the time spent on the restart is made up.
    restart(p.speed, q, kKindFrame);
  }
}

void status_tick() {
  hdd_play_t& p = *g;
  if (p.nextTick == 0) {
    return;
  }
  // Milliseconds to the next tick. Less than 100 counts as due, so a pass that wakes slightly
  // early does not wait once more.
  const int32_t ahead = int32_t(p.nextTick - now());
  if (ahead >= 100) {
    // One second after a skip a speed record replaces the skip record, between ticks here or
    // together with a tick below.
    if (p.skipStamp != 0 && since(p.skipStamp) >= 1000) {
      p.skipStamp = 0;
      p.status.kind = 2;
      speed_step(&p.status.speedStep, &p.status.forward);
      p.status.skipMs = 0;
      status_callback();
    }
    return;
  }
  // Until the decoder has shown its first time the clock's base is used, so the counter does not
  // run ahead of the picture.
  const uint32_t m = (p.ptsBase == 0 && p.videoPid != kNoPid && p.speed >= 0 && p.speed <= 1000)
                         ? p.playTime
                         : get_playtime();
  check_eit(m);
  if (p.speed == 1000) {
    if (p.ptsBase != 0 && p.secondsRounding == 0 && ahead > -150) {
      // Chooses an offset that puts the position in the middle of a second. At m = 100000 it is
      // 90000 - 100000 + 22500 = 12500, and the sum 112500 shows 2 s. Later ticks can then be
      // nearly half a second early or late without a second being skipped or shown twice. A late
      // tick is not used as the reference.
      const int32_t r = int32_t(m / 45000 * 45000) - int32_t(m) + 22500;
      p.secondsRounding = r == 0 ? 1 : r;
    }
    const int64_t s = int64_t(m) + p.secondsRounding;
    p.status.playSeconds = s < 0 ? 0 : uint32_t(s / 45000);
  } else if (p.speed != 0) {
    p.status.playSeconds = m / 45000;
  }
  if (p.recordingClock != 0) {
    uint32_t t = 0, off = 0;
    // In pause no reads bring a new length, so the store is asked. An offset of 0 ends the
    // treatment as a recording, and the length is then fixed.
    if (p.speed == 0 && DRTPF_Model_HddFs_GetTitleRecTime(p.titleNumber, &t, &off) == 0) {
      if (off != 0) {
        p.titleLength = t;
        p.recordingClock = stamp_or_minus(now());
      } else {
        p.titleLength = t;
        p.recordingClock = 0;
      }
    }
  }
  if (p.recordingClock != 0) {
    // The length grows with real time since it was last read. The shown position is held 5 s below
    // it, the distance play itself keeps.
    p.status.lengthSeconds = uint32_t((uint64_t(p.titleLength) + uint64_t(uint32_t(now() - p.recordingClock)) * 45) / 45000);
    const uint32_t cap = p.status.lengthSeconds > 5 ? p.status.lengthSeconds - 5 : 0;
    p.status.playSeconds = std::min(p.status.playSeconds, cap);
  } else {
    p.status.lengthSeconds = p.titleLength / 45000;
    p.status.playSeconds = std::min(p.status.playSeconds, p.status.lengthSeconds);
  }
  // Counted from the planned time and not from now, so the delays of single passes do not add up.
  p.nextTick = nonzero(p.nextTick + 1000);
  if (p.skipStamp == 0) {
    p.status.kind = 4;
  } else if (since(p.skipStamp) >= 1000) {
    p.status.kind = 2;
    speed_step(&p.status.speedStep, &p.status.forward);
    p.status.skipMs = 0;
    p.skipStamp = 0;
  }
  status_callback();
}

void to_normal_speed() {
  // The engine's own return from trick play, at the title start in reverse or near the end of a
  // recording. It reports the speed itself, as no ChangePlaySpeed call is there to do so.
  hdd_play_t& p = *g;
  const uint32_t q = stop_play(false);
  restart(1000, q, kKindSpeed);
  p.status.kind = 2;
  p.status.speedStep = 1000;
  p.status.forward = 1;
  status_callback();
}

void wait_start_and_end() {
  // Acts on the marks that reading left: a wait-start that is due, the title end, the title start
  // in reverse, and fast forward catching up with a recording. Only one of them is handled in a
  // pass.
  hdd_play_t& p = *g;
  if (p.playState != 1) return;
  const uint32_t clock = get_playtime();
  if (p.waitStartTime != 0) {
    const bool due = p.delayedStart != 0 ? since(p.delayedStart) >= 0
                                         : (p.speed >= 0 ? clock >= p.waitStartTime : clock <= p.waitStartTime);
    if (due) {
      // The stored 1 stands for the title start and is turned back into 0. The mark is cleared
      // before the restart, which may set a new one.
      const uint32_t w = p.waitStartTime == 1 ? 0 : p.waitStartTime;
      stop_play(false);
      p.waitStartTime = 0;
      p.delayedStart = 0;
      restart(p.speed, w, kKindNext);
      return;
    }
    // All data before the gap was sent and its time is over. The picture goes off, and time and
    // PTS move on to the wait-start, so this is done once for a gap of this kind.
    if (p.delayedStart == 0 && p.pendingData == nullptr && clock >= p.pendingTime && p.speed >= 0) {
      mute_video();
      error_flags();
      p.pendingPts += p.waitStartTime - p.pendingTime;
      p.pendingTime = p.waitStartTime;
    }
    return;
  }
  if (p.endTime != 0 && clock >= p.endTime && p.speed >= 0) {
    if (p.speed > 1000) {
      stop_play(false);
      // Fast forward stepped over the last pictures, so the last VOBU is played at the inner speed
      // 999 before the end is reported.
      restart(999, minus_frame(p.endTime), kKindLast);
      return;
    }
    if (p.endReachedStamp == 0) {
      // When the clock met the end, not when this pass noticed it.
      const uint32_t over = uint32_t(uint64_t(clock - p.endTime) * 1000 / std::max<uint32_t>(1, abs_speed(p.speed)) / 45);
      p.endReachedStamp = stamp_or_minus(now() - over);
      set_clock(p.endTime);
    }
    if (p.speed == 0) {
      set_clock(p.endTime);
      // The stamp is renewed as long as play is paused at the end, so the 3 s begin when it goes
      // on.
      p.endReachedStamp = stamp_or_minus(now());
      return;
    }
    set_clock(p.endTime);
    if (since(p.endReachedStamp) >= 3000) {
      // The stamp is renewed, so the end is reported every 3 s until the caller stops the play or
      // moves away.
      p.endReachedStamp = stamp_or_minus(now());
      end_callback(kHddPlayTitleEnd);
    }
    return;
  }
  if (p.speed < 0 && clock == 0) {
    // The title start stays on screen for one second before normal play begins from there.
    if (p.reverseZeroStamp == 0) {
      set_clock(0);
      p.reverseZeroStamp = stamp_or_minus(now());
    } else if (since(p.reverseZeroStamp) >= 1000) {
      p.reverseZeroStamp = 0;
      to_normal_speed();
    }
    return;
  }
  if (p.speed > 1000 && p.speed != 999 && p.recordingClock != 0) {
    // The present length of the recording. From 5 s before its end there is nothing to run ahead
    // into, so play goes back to normal speed.
    const uint32_t rec = p.titleLength + uint32_t(now() - p.recordingClock) * 45;
    if (uint64_t(clock) + kTrail >= rec) to_normal_speed();
  }
}

// ---- requests ----

void change_speed(int32_t f) {
  // Pause, and resume to slow or normal speed, are done on the running decoder. Every other change
  // stops it and starts again at the same position, because whole VOBUs and single pictures need
  // different reads. Each way out answers the waiting caller.
  hdd_play_t& p = *g;
  if (p.playState == 0) {
    REC_LOG(3, "%s() 停止しているので 何もしない", __func__);
    answer(kHddPlayBadState);
    return;
  }
  if (p.playState == 2) {
    REC_LOG(3, "%s() 再生再開中なので 再生速度変更不可 %u", __func__, uint32_t(f));
    answer(kHddPlayBadState);
    return;
  }
  if (f == p.speed) {
    REC_LOG(3, "すでに目的の再生スピードです");
    answer(0);
    return;
  }
  if (p.parentalRating == kBlocked) {
    REC_LOG(3, "%s() パレンタル視聴制限の解除待ち中なので 再生速度変更不可 %u", __func__, uint32_t(f));
    answer(kHddPlayBadState);
    return;
  }
  // After fast forward met the end the last VOBU plays out, so going forward or pausing is
  // refused. Reverse is still possible.
  if (p.speed == 999 && f >= 0) {
    REC_LOG(3, "%s() 早送りでタイトル終端に達した後のタイトル最終VOBU再生中なので", __func__);
    REC_LOG(3, "%s() 一時停止 or 通常再生 or 早送り への変更不可", __func__);
    answer(kHddPlayBadState);
    return;
  }
  const bool resume = p.speed == 0 && f >= 1 && f <= 1000;
  const bool pause = p.speed >= 1 && p.speed <= 1000 && f == 0;
  if ((resume || pause) && p.videoPid != kNoPid) {
    if (pause) stop_audio();
    REC_INFO("Change play speed %d -> %d", resume ? 0 : p.speed, f);
    dev->set_video_speed(p.videoUnit, f);
    uint32_t pts = 0, stc = 0;
    // The clock is fixed before p.speed changes, from the picture on screen if possible.
    if (!p.videoMuted && dev->pts_stc(p.videoUnit, &pts, &stc) == 0) {
      set_clock(pts + p.pendingTime - p.pendingPts);
    } else {
      if (!p.videoMuted) REC_ERR("can't get PTS");
      set_clock(get_playtime());
    }
    p.skipStamp = 0;
    p.previousSpeed = p.speed;
    p.speed = f;
    if (resume) {
      p.secondsRounding = p.ptsBase = 0;
      if (p.nextTick != 0) {
        // Looks at where the clock will be at the next tick. With playTime 130000 and 800 ms to go
        // it is 166000, or 3 s; if 1 is shown now, the counter would jump by two, so it is raised
        // to 2 here.
        const uint32_t at = p.playTime + uint32_t(std::max<int32_t>(0, int32_t(p.nextTick - now()))) * 45;
        if (at / 45000 >= p.status.playSeconds + 2) {
          REC_INFO("再生カウンタを + 1秒 補正");
          p.status.playSeconds = std::min(p.status.playSeconds + 1, p.status.lengthSeconds);
        }
      }
      if (p.pmt.activePid != kNoPid) {
        // Forgets the version, so the next PMT counts as new and its audio PIDs, PES filters and
        // callback are handled again.
        p.pmt.version = 255;
        filter_condition(p.pmt, 0x02, -1, p.serviceId);
      }
      if (p.audioPid == kNoPid) {
        rule_a();
        // An audio that exists but cannot be started makes the change fail for the caller,
        // although video already runs at the new speed.
        if (p.audioPid == kNoPid && p.audio1Pid != kNoAudio && p.speed == 1000) {
          answer(kHddPlayDevice);
          return;
        }
      }
    }
    answer(0);
    return;
  }
  uint32_t q = stop_play(false);
  if (p.recordingClock != 0) {
    const uint32_t r = p.titleLength + uint32_t(now() - p.recordingClock) * 45;
    // Fast forward that had come within 5 s of the recording's end goes on from that end, which
    // the next line then limits to 5 s before it.
    if (p.speed > 1000 && f == 1000 && uint64_t(get_playtime()) + kTrail >= r) q = r;
    if (uint64_t(q) + kTrail > r) q = r < kTrail + 1 ? 0 : r - kTrail;
  } else if (f < 0 && q >= p.titleLength) {
    // Reverse from the very end would find no VOBU there, so it begins one frame earlier.
    q = minus_frame(p.titleLength);
  }
  p.skipStamp = 0;
  restart(f, q, kKindSpeed);
}

void skip(int32_t a) {
  // Refused except in normal play, and also when less than a second of a finished title is left
  // ahead. The position is taken from the stopped decoder, and the target is kept within the
  // title.
  hdd_play_t& p = *g;
  const char* why = nullptr;
  const uint32_t clock = get_playtime();
  if (p.playState == 0) {
    why = "停止しているので スキップ不可";
  } else if (p.playState == 2) {
    why = "再生再開中なので スキップ不可";
  } else if (p.speed != 1000) {
    why = "トリック再生中なので スキップ不可";
  } else if (a >= 0 && p.recordingClock == 0 && uint64_t(p.titleLength) <= uint64_t(clock) + 45000) {
    why = "あと1sec未満で再生がタイトル終端に達するので スキップ不可";
  } else if (p.parentalRating == kBlocked) {
    why = "パレンタル視聴制限の解除待ち中なので スキップ不可";
  }
  if (why) {
    REC_LOG(3, "%s() %s", __func__, why);
    answer(kHddPlayBadState);
    return;
  }
  const uint32_t q = stop_play(false);
  uint32_t target;
  if (a < 0) {
    // 45 ticks for each millisecond. Ten seconds back are 450000 ticks, so from 300000 the skip
    // ends at 0.
    const uint64_t back = uint64_t(abs_speed(a)) * 45;
    target = q > back ? uint32_t(q - back) : 0;
  } else {
    const uint64_t t = uint64_t(q) + uint64_t(a) * 45;
    // A target beyond the 32-bit range leaves the position as it is.
    target = t > 0xFFFFFFFFu ? q : uint32_t(t);
    if (p.recordingClock != 0) {
      const uint32_t r = p.titleLength + uint32_t(now() - p.recordingClock) * 45;
      if (uint64_t(target) + kTrail > r) target = r < kTrail + 1 ? 0 : r - kTrail;
    } else if (uint64_t(target) + kHddPlayFrameTicks >= p.titleLength) {
      // A skip past the end of a finished title lands on its last frame and not behind it.
      target = minus_frame(p.titleLength);
    }
  }
  restart(p.speed, target, kKindSkip);
}

// The time of the picture on screen, or the clock when video is off or gives no PTS. A division
// has to fall where the user sees it.
uint32_t decoder_position() {
  hdd_play_t& p = *g;
  uint32_t pts = 0, stc = 0;
  if (p.videoPid != kNoPid && !p.videoMuted && dev->pts_stc(p.videoUnit, &pts, &stc) == 0)
    return pts + p.pendingTime - p.pendingPts;
  return get_playtime();
}

uint32_t judge_divide() {
  hdd_play_t& p = *g;
  if (p.playState == 0) {
    REC_LOG(3, "再生停止しているので タイトル分割不可");
    return kHddPlayBadArg;
  }
  if (p.playState != 1 || (p.speed != 0 && p.speed != 1000)) {
    REC_LOG(3, "再生が 通常再生 or 一時停止 していないので タイトル分割不可");
    return kHddPlayBadArg;
  }
  if (p.parentalRating == kBlocked) {
    REC_LOG(3, "パレンタル視聴制限の解除待ち中なので タイトル分割不可");
    return kHddPlayBadArg;
  }
  // The position is fixed once, so a division that follows a check uses the checked position even
  // if play ran on in between. divide and a new check clear it.
  if (p.dividePosition == 0) p.dividePosition = decoder_position();
  // The store has only the division itself, which it refuses; the check asks it as well.
  return DRTPF_Model_HddFs_DivideTitle(p.titleNumber, p.dividePosition);
}

void divide() {
  hdd_play_t& p = *g;
  uint32_t r;
  if (p.speed != 0) {
    REC_LOG(3, "再生が 一時停止 していないので タイトル分割不可");
    r = kHddPlayBadArg;
  } else {
    r = judge_divide();
    if (r == 0) r = DRTPF_Model_HddFs_DivideTitle(p.titleNumber, p.dividePosition);
    if (r != 0) {
      REC_ERR("タイトル分割失敗");
    } else {
      // The played title now begins at the division point, so all stored times move back by it.
      // With d = 90000, a playTime of 90000 becomes 0 and a length of 450000 becomes 360000.
      const uint32_t d = p.dividePosition;
      auto off = [d](uint32_t& v) { v = v > d ? v - d : 0; };
      for (uint32_t* v : {&p.playTime, &p.vobuTime, &p.pendingTime, &p.nextTime, &p.previousTime,
                          &p.restartTime, &p.titleLength})
        off(*v);
      // Here 0 means "not set", so a set mark that would fall to 0 becomes 1.
      for (uint32_t* v : {&p.waitStartTime, &p.endTime})
        if (*v) *v = nonzero(*v > d ? *v - d : 0);
      p.status.playSeconds = p.playTime / 45000;
      p.status.lengthSeconds = p.titleLength / 45000;
    }
  }
  p.dividePosition = 0;
  answer(r);
}

// Real milliseconds until the play clock at speed a (1000 is normal) has run `ticks` of title
// time, as get_playtime counts it, rounded up: a wait rounded down to 0 while the time is still
// ahead would have the task spin until the clock gets there.
uint64_t real_ms(uint64_t ticks, uint32_t a) {
  constexpr uint64_t kTicksPerMs = kHddPlayTicksPerSecond / 1000;
  // From normal speed up the clock runs whole multiples of it, below it in thousandths.
  const uint64_t per_ms = a >= 1000 ? kTicksPerMs * (a / 1000) : kTicksPerMs * a;
  // Speed 2000 runs 90 ticks a millisecond, so 45000 ticks take 500 ms. At speed 500 both sides
  // are multiplied by 1000: 45000000 / 22500 = 2000 ms. A speed of 0 would divide by zero;
  // wait_time does not call this in pause.
  const uint64_t scaled = a >= 1000 ? ticks : ticks * 1000;
  return (scaled + per_ms - 1) / per_ms;
}

// The wait of a playing task: at most 500 ms, less when data, a wait-start or a tick is due.
uint32_t wait_time() {
  hdd_play_t& p = *g;
  uint32_t wait = 500;
  uint64_t distance = 0;  // title ticks still to run
  bool have = false;
  const uint32_t clock = get_playtime();
  if (p.speed != 0) {
    // In trick play the pending picture's time is the next event. Otherwise it is the wait-start,
    // by its stamp if the start is delayed, else by the play clock.
    if (trick(p.speed) && p.pendingData && !p.readPending) {
      const uint32_t d = p.speed > 0 ? (p.pendingTime > clock ? p.pendingTime - clock : 0)
                                     : (clock > p.pendingTime ? clock - p.pendingTime : 0);
      distance = d;
      have = true;
    } else if (p.waitStartTime != 0 && !p.readPending) {
      if (p.delayedStart != 0) {
        const int32_t left = int32_t(p.delayedStart - now());
        wait = left > 0 ? std::min<uint32_t>(uint32_t(left), 500) : 0;
      } else {
        const uint32_t d = p.speed > 0 ? (p.waitStartTime > clock ? p.waitStartTime - clock : 0)
                                       : (clock > p.waitStartTime ? clock - p.waitStartTime : 0);
        distance = d;
        have = true;
      }
    }
    if (have) wait = uint32_t(std::min<uint64_t>(real_ms(distance, abs_speed(p.speed)), 500));
  }
  // A tick already due gives 0: the device is then just polled and the pass goes on.
  if (p.nextTick != 0) {
    const int32_t left = int32_t(p.nextTick - now());
    wait = std::min<uint32_t>(wait, left > 0 ? uint32_t(left) : 0);
  }
  if (p.endReachedStamp != 0 && p.speed > 0) {
    // The title end is reported on time.
    const int32_t left = 3000 - since(p.endReachedStamp);
    wait = std::min<uint32_t>(wait, left > 0 ? uint32_t(left) : 0);
  }
  return wait;
}

// An inactive slot is not returned, so a notification that was queued before its filter stopped
// does not reach the analyser. is_filter recognises it afterwards, and it is dropped without a log
// line.
Slot* slot_of(void* src) {
  for (Slot* s : {&g->pat, &g->pmt, &g->caption, &g->superimpose})
    if (s->filter == src && s->activePid != kNoPid) return s;
  return nullptr;
}

bool is_filter(void* src) {
  for (Slot* s : {&g->pat, &g->pmt, &g->caption, &g->superimpose})
    if (s->filter == src) return true;
  return false;
}

void run_parked() {
  hdd_play_t& p = *g;
  pthread_mutex_lock(&p.readMutex);
  // The values are copied and the mark cleared under readMutex, so a parked restart runs once.
  const bool parked = p.restartParked && !p.readPending;
  const int32_t s = p.restartSpeed;
  const uint32_t t = p.restartTime, k = p.restartKind;
  if (parked) p.restartParked = 0;
  pthread_mutex_unlock(&p.readMutex);
  if (parked) {
    // In state 1 start_play would take the play as running and just set the speed.
    p.playState = 2;
    start_play(s, t, k);
  }
}

// Returns true when the pass ends after a filter notification.
bool handle_notification(void* src, uint8_t kind, uint64_t value) {
  hdd_play_t& p = *g;
  if (src == p.videoUnit) {
    switch (kind) {
      case kHddPlayVideoPicture: {
        pd_av_picture_info_t info{};
        dev->picture_info(&info);
        // The video is shown again when a picture is reported, but not while a restart is under
        // way. A changed size or aspect is passed on with the mutex released, after it was stored.
        if (info.aspect != p.pictureInfo.aspect || info.displayWidth != p.pictureInfo.displayWidth ||
            info.displayHeight != p.pictureInfo.displayHeight) {
          const uint32_t playing = p.playState == 1 ? 1 : 0;
          if (playing) {
            if (p.videoMuted) dev->io_video_mute(0);
            p.videoMuted = 0;
          }
          p.pictureInfo = info;
          unlocked([&] { DRTPF_Model_RecGlue_NotifyChangeVideoResolutionAspect(playing); });
        } else if (p.playState == 1) {
          dev->io_video_mute(0);
          p.videoMuted = 0;
        }
        return false;
      }
      case 3:
        return false;
      case kHddPlayVideoDataWanted:
        // The player asks for data during a restart: this is where a restart waiting for a read
        // goes on.
        if (p.playState == 2 && !p.readPending) {
          run_parked();
        } else {
          const int32_t n = dev->free_buffer_count();
          if (n > 0) send_tts(n);
        }
        return false;
      case kHddPlayVideoFreeBuffers:
        send_tts(int32_t(value));
        return false;
      default:
        REC_ERR("unknown video/playback event 0x%02x", kind);
        return false;
    }
  }
  if (src == p.audioUnit) {
    switch (kind) {
      case kHddPlayAudioInfo: {
        pd_av_audio_info_t info{};
        dev->audio_info(&info);
        dev->output_audio_fs(info.samplingFrequency);
        // 255 channels is not passed to the output, which keeps its last setting.
        if (info.channels != 255) dev->output_audio_channels(info.channels);
        p.aacStopped = 0;
        dev->output_aac_running(1);
        return false;
      }
      case kHddPlayAudioStarted:
      case kHddPlayAudioGiveUp:
        if (kind == kHddPlayAudioGiveUp) REC_ERR("AVSYNC_GIVEUP");
        // The audio mute of a stop or first start ends here, when the decoder reports sound or
        // gives up synchronising, and not when it is started.
        if (p.audioMuted) {
          p.audioMuted = 0;
          REC_INFO("Unmute Audio");
          dev->av_set_mute(p.audioUnit, 0);
          dev->io_audio_mute(0);
        }
        p.audioStarted = 1;
        if (p.aacStopped) {
          p.aacStopped = 0;
          dev->output_aac_running(1);
        }
        return false;
      case kHddPlayAudioDry:
        dev->output_aac_running(0);
        p.aacStopped = 1;
        // The audio ran out of data. If the PMT no longer lists its PID, as after a change that
        // analyze_pmt left open, it is stopped and rule_a takes a listed one.
        if (p.audioPid != kNoPid && p.audioPid != p.audio1Pid && p.audioPid != p.audio2Pid) {
          dev->av_stop(p.audioUnit);
          p.audioPid = kNoPid;
        }
        p.audioStarted = 0;
        rule_a();
        return false;
      case 4:
      case 9:
      case 10:
      case 99:
        return false;
      default:
        REC_ERR("unknown audio event 0x%02x", kind);
        return false;
    }
  }
  if (Slot* s = slot_of(src)) {
    switch (kind) {
      case kHddPlayFilterData:
        // The value is the ring's write offset. The modulo keeps it inside the ring, and a filter
        // without a ring is skipped, as its size is 0.
        if (s->bufferSize) s->analyse(p, *s, uint32_t(value % s->bufferSize));
        break;
      case kHddPlayFilterNearFull:
        REC_ERR("near full error demux section");
        break;
      case kHddPlayFilterEscape:
        break;
      default:
        REC_ERR("unknown demux section event 0x%02x", kind);
    }
    return true;
  }
  if (is_filter(src)) return true;  // a filter whose slot is inactive: dropped
  REC_INFO("unknown event handle=0x%08x", uint32_t(reinterpret_cast<uintptr_t>(src)));
  return false;
}

void serve_request() {
  hdd_play_t& p = *g;
  const uint32_t r = p.request;
  if (r == kNone) return;
  switch (r) {
    case kStart:
      p.requestResult = 0;
      // The speed is 1000 here, as a full stop puts it back.
      start_play(p.speed, 0, kKindStart);
      break;
    case kStop:
      stop_play(true);
      p.speed = p.previousSpeed = 1000;
      // A stop can come between a speed change or skip and its restart. That caller is still
      // waiting and is released here.
      if (p.changeWaiting) answer(kHddPlayBadState);
      break;
    case kSpeed:
      change_speed(p.requestParam);
      break;
    case kSkip:
      skip(p.requestParam);
      break;
    case kDivide:
      divide();
      break;
    default:
      REC_ERR("unknown request %u", r);
  }
  // The slot is freed after the work is done: an empty slot tells the waiting callers that the
  // result is final, and lets the next post go on.
  p.request = kNone;
  pthread_cond_broadcast(&p.cond);
}

void hdd_play_task(_pmo_taskinfo_t* task) {
  hdd_play_t& p = *g;
  p.videoUnit = dev->av_handle(3);
  p.audioUnit = dev->av_handle(0);
  // Filter ids in the order of the slots below: PAT, PMT, caption, superimposed text.
  const uint8_t ids[4] = {2, 4, 0, 1};
  Slot* slots[4] = {&p.pat, &p.pmt, &p.caption, &p.superimpose};
  for (int i = 0; i < 4; i++) {
    slots[i]->filter = dev->filter_handle(ids[i]);
    slots[i]->buffer = dev->filter_buffer(ids[i], &slots[i]->bufferSize);
    if (!slots[i]->buffer) slots[i]->bufferSize = 0;
  }
  p.dualMonoMode = 0;
  while (!p.quit.load()) {
    while (task->state.load() == 0 && !p.quit.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    lock();
    if (p.quit.load()) {  // set under the mutex: no wake-up is lost
      unlock();
      break;
    }
    void* src = nullptr;
    uint8_t kind = 0;
    uint64_t value = 0;
    bool got = false;
    // With a request already posted the pass does not wait at all. The wait is worked out and
    // waitStatus set before the mutex is released, so a request posted from then on escapes the
    // device wait.
    if (p.request == kNone) {
      if (p.playState == 0) {
        p.waitStatus = 1;
        pmo_cond_wait_timed(&p.cond, &p.mutex, 500);
      } else {
        const uint32_t wait = wait_time();
        p.waitStatus = 2;
        unlock();
        got = dev->get_notification(&src, &kind, &value, wait) == 0;
        lock();
      }
      p.waitStatus = 0;
    }
    if (p.quit.load()) {
      unlock();
      break;
    }
    if (p.request != kNone) serve_request();
    if (p.playState != 0) {
      bool filter_pass = false;
      // After a filter notification the periodic work is left out of this pass, so sections are
      // taken from the ring quickly.
      if (got) filter_pass = handle_notification(src, kind, value);
      if (!filter_pass && p.playState != 0) {
        // The frame check comes first because it corrects the clock that the tick, the sending and
        // the end checks use. It can also restart play, hence the new look at the state before
        // each step.
        frame_check();
        if (p.playState == 1) status_tick();
        if (p.playState == 1 && (trick(p.speed) || p.dataWanted)) send_tts(dev->free_buffer_count());
        wait_start_and_end();
      }
    }
    unlock();
  }
}

// Posts a request: waits for the slot, stores it and wakes the task.
void post(uint32_t request, int32_t param) {
  hdd_play_t& p = *g;
  // Another caller's request may still be in the slot; it must not be overwritten. The wait
  // releases the mutex and looks again at least every 100 ms. The caller must hold the mutex.
  while (p.request != kNone) {
    p.requestWaiting = 1;
    pmo_cond_wait_timed(&p.cond, &p.mutex, 100);
  }
  p.requestWaiting = 0;
  p.request = request;
  p.requestParam = param;
  p.requestResult = 0;
  // A task that is not waiting needs no wake-up, as it looks at the slot before its next wait.
  switch (p.waitStatus) {
    case 0:
      break;
    case 1:
      pthread_cond_broadcast(&p.cond);
      break;
    case 2:
      dev->escape_notification();
      break;
    default:
      REC_ERR("unknown wait status %u", p.waitStatus);
      pthread_cond_broadcast(&p.cond);
      dev->escape_notification();
  }
}

template <class Done>
void wait_until(Done done) {
  while (!done()) pmo_cond_wait_timed(&g->cond, &g->mutex, 100);
}

void first_tick() {
  hdd_play_t& p = *g;
  if (p.recordingClock != 0) {
    uint32_t t = 0, off = 0;
    DRTPF_Model_HddFs_GetTitleRecTime(p.titleNumber, &t, &off);
    // For a recording the first tick is placed in the middle of a second of its length: at 12300
    // ms it comes 1200 ms later, at 13500.
    const uint32_t ms = t / 45;
    p.nextTick = nonzero(now() + 1500 - ms % 1000);
  } else {
    p.nextTick = nonzero(now() + 1000);
  }
}

}  // namespace

// ---- interface ----

void HddPlay_SetDevice(const hdd_play_device_t* device) { g_dev_next = device; }

uint32_t DRTPF_Model_HddPlay_Initialize() {
  // A second call changes nothing, so a device table set in the meantime is not taken over until
  // after HddPlay_Shutdown.
  if (g) return 0;
  dev = g_dev_next ? g_dev_next : HddPlay_HostDevice();
  g = new (std::nothrow) hdd_play_t();
  if (!g) {
    REC_ERR("can't malloc");
    return kHddPlayNoBuffer;
  }
  pthread_mutex_init(&g->mutex, nullptr);
  pthread_mutex_init(&g->readMutex, nullptr);
  pmo_cond_init(&g->cond);
  g->pat.analyse = analyze_pat;
  g->pmt.analyse = analyze_pmt;
  g->caption.analyse = analyze_pes;
  g->superimpose.analyse = analyze_pes;
  // The analysers must be in place by now, as the new task uses them. It is created held and stays
  // at the top of its loop until that state is changed.
  g->taskId = pmo_task_create("HddPlay", hdd_play_task, PMO_TASK_STATE_HELD, 0, 1024);
  return g->taskId >= 0 ? 0 : kHddPlayNoBuffer;
}

// Does nothing: the task and the record stay for the next use. HddPlay_Shutdown is what frees
// them.
void DRTPF_Model_HddPlay_Finalize() {}

void HddPlay_Shutdown() {
  if (!g) return;
  lock();
  // The task may be held, waiting on the condition or waiting in the device, so all three are
  // ended. It is joined before the locks are destroyed, since it uses them to the last. No other
  // caller may be inside the engine at this time.
  g->quit = true;
  pthread_cond_broadcast(&g->cond);
  unlock();
  if (g->taskId >= 0) {
    pmo_task_setstat(g->taskId, PMO_TASK_STATE_RUNNING);
    dev->escape_notification();
    pmo_task_join(g->taskId);
  }
  pthread_mutex_destroy(&g->mutex);
  pthread_mutex_destroy(&g->readMutex);
  pthread_cond_destroy(&g->cond);
  delete g;
  g = nullptr;
  g_frameDrop = 0;
}

uint32_t DRTPF_Model_HddPlay_Play(const hdd_play_param_t* param) {
  if (!g) return kHddPlayBadState;
  if (!param) return kHddPlayBadArg;
  lock();
  hdd_play_t& p = *g;
  // The callbacks are taken over even if a title is playing. In that case the call returns success
  // and the running title goes on.
  p.cb = *param;
  if (p.playState != 0) {
    REC_ERR("タイトル %u を再生中", p.titleNumber.load());
    unlock();
    return 0;
  }
  if (const int32_t r = dev->av_set_dual_mono(p.audioUnit, param->dualMono)) {
    REC_ERR("can't set pd/tsplayer for dualmono mode 0x%08x", uint32_t(r));
  } else {
    p.dualMonoMode = param->dualMono;
  }
  p.titleNumber = param->title;
  post(kStart, int32_t(param->resume));
  // Success is state 1 with the slot free again; any non-zero result ends the wait at once.
  // Neither alone would do, since a result of 0 also means "no answer yet".
  wait_until([&] { return (p.playState == 1 && p.request == kNone) || p.requestResult != 0; });
  const uint32_t result = p.requestResult;
  if (result != 0) {
    unlock();
    return result;
  }
  p.status = {0, 1000, 0, 1, p.playTime / 45000, p.titleLength / 45000};
  first_tick();
  check_eit(p.playTime);
  unlocked([] { DRTPF_Model_RecGlue_RequestCaptionStart(); });
  hdd_play_status_t s = p.status;
  auto cb = p.cb.status;
  // The first status goes out from the caller's thread after the mutex is released, with the copy
  // made before.
  unlock();
  if (cb) cb(&s);
  return 0;
}

// Returns when the task has stopped everything. It waits for the task, so during play it must not
// be called from a callback that runs on the task, such as the end callback: it would never come
// back.
void DRTPF_Model_HddPlay_Stop() {
  if (!g) return;
  lock();
  hdd_play_t& p = *g;
  if (p.playState == 0) {
    REC_LOG(3, "既に停止済み");
    unlock();
    return;
  }
  // The caption side is told to stop while the play still exists, and with the mutex released,
  // since it may call this engine.
  unlocked([] { DRTPF_Model_RecGlue_RequestCaptionStop(); });
  post(kStop, 0);
  wait_until([&] { return p.playState == 0 && p.request == kNone; });
  p.status.kind = 1;
  p.status.speedStep = 0;
  p.status.skipMs = 0;
  p.nextTick = 0;
  p.cb.end = nullptr;
  // Flags still reported to the caller are taken back with a final 0, so no error display outlives
  // the play.
  const bool had_flags = p.lastErrorFlags != 0;
  p.lastErrorFlags = 0;
  hdd_play_status_t s = p.status;
  auto err = p.cb.error;
  auto cb = p.cb.status;
  unlock();
  if (had_flags && err) err(0);
  if (cb) cb(&s);
}

uint32_t DRTPF_Model_HddPlay_ChangePlaySpeed(int32_t speed) {
  if (!g) return kHddPlayBadState;
  lock();
  hdd_play_t& p = *g;
  // Compared with the real speed, so during the last VOBU after fast forward a request for the
  // earlier fast speed is not taken as the same.
  if (speed == p.speed) {
    REC_LOG(3, "すでに目的の再生スピードです");
    unlock();
    return kHddPlaySameSpeed;
  }
  post(kSpeed, speed);
  p.changeWaiting++;
  // A stop meanwhile ends the wait as well (its answer is the stopped state).
  wait_until([&] {
    // The new speed must really be set in state 1; a served slot alone is not enough, as the
    // restart may still be parked. An error or a stop ends the wait as well. changeWaiting tells
    // the task that somebody has to be released in these cases.
    return (p.request == kNone && p.speed == speed && p.requestResult == 0 && p.playState == 1) ||
           p.requestResult != 0 || (p.request == kNone && p.playState == 0);
  });
  p.changeWaiting--;
  uint32_t result = p.requestResult;
  if (result == 0 && p.playState == 0) result = kHddPlayBadState;
  if (result == 0) {
    p.status.kind = 2;
    speed_step(&p.status.speedStep, &p.status.forward);
    p.status.skipMs = 0;
    hdd_play_status_t s = p.status;
    auto cb = p.cb.status;
    unlock();
    if (cb) cb(&s);
  } else {
    unlock();
  }
  // Sent after failures too, and with the mutex released. Just the early exit for an unchanged
  // speed leaves it out.
  DRTPF_Model_RecGlue_NotifyCurrentComponentUpdate(1);
  return result;
}

int32_t DRTPF_Model_HddPlay_GetPlaySpeed() {
  if (!g) return 1000;
  lock();
  const int32_t s = g->speed == 999 ? g->previousSpeed : g->speed;
  unlock();
  return s;
}

uint32_t DRTPF_Model_HddPlay_SkipPlay(int32_t amount) {
  if (!g) return kHddPlayBadState;
  lock();
  hdd_play_t& p = *g;
  post(kSkip, amount);
  // Cleared while the mutex is still held after posting, so the task has not seen the request yet.
  // A non-zero stamp afterwards can only come from a restart that finished, which is how a success
  // is told from "not answered".
  p.skipStamp = 0;
  p.changeWaiting++;
  wait_until([&] {
    return (p.request == kNone && p.skipStamp != 0) || p.requestResult != 0 ||
           (p.request == kNone && p.playState == 0);
  });
  p.changeWaiting--;
  uint32_t result = p.requestResult;
  if (result == 0 && p.skipStamp == 0) result = kHddPlayBadState;
  if (result == 0) {
    p.status.kind = 3;
    p.status.skipMs = abs_speed(amount);
    p.status.forward = amount >= 0 ? 1 : 0;
    p.status.playSeconds = p.playTime / 45000;
    hdd_play_status_t s = p.status;
    auto cb = p.cb.status;
    unlock();
    if (cb) cb(&s);
  } else {
    unlock();
  }
  DRTPF_Model_RecGlue_NotifyCurrentComponentUpdate(1);
  return result;
}

uint32_t DRTPF_Model_HddPlay_JudgeDivideTitle() {
  if (!g) return kHddPlayBadArg;
  lock();
  // A check begins with a fresh position; the one it finds is kept for
  // DRTPF_Model_HddPlay_DivideTitle.
  g->dividePosition = 0;
  const uint32_t r = judge_divide();
  unlock();
  return r;
}

// Posts the division and returns without waiting, so 0 says nothing about the outcome. A refusal
// by the engine or the store is only logged.
uint32_t DRTPF_Model_HddPlay_DivideTitle() {
  if (!g) return 0;
  lock();
  post(kDivide, 0);
  unlock();
  return 0;
}

void DRTPF_Model_HddPlay_SetParentalFree() {
  if (!g) return;
  lock();
  if (g->parentalRating == kBlocked) {
    REC_INFO("パレンタル視聴制限を解除");
    g->parentalRating = kReleased;
    // A stamp of now makes the hold's wait-start due at once, and the escape spares the rest of
    // the device wait. kReleased then lets every rating pass until another title is opened.
    g->delayedStart = nonzero(now());
    if (g->waitStatus == 2) dev->escape_notification();
  }
  unlock();
}

uint32_t DRTPF_Model_HddPlay_GetTitleNum(uint32_t* title) {
  // The state and the title number are atomic, so this and the next query work without the mutex.
  if (!g || g->playState == 0) return kHddPlayBadState;
  if (title) *title = g->titleNumber;
  return 0;
}

uint32_t DRTPF_Model_HddPlay_isPlaying() { return g && g->playState != 0 ? 1 : 0; }
uint32_t HddPlay_PlayState() { return g ? g->playState.load() : 0; }

hdd_play_debug_t HddPlay_DebugState() {
  hdd_play_debug_t d{};
  if (!g) return d;
  lock();
  d = {g->playState.load(), g->speed, get_playtime(), g->startAskTime, g->titleLength, g->parentalRating};
  unlock();
  return d;
}

void DRTPF_Model_HddPlay_isPlaying_forDbgShell() { pmo_printf("%s", DRTPF_Model_HddPlay_isPlaying() ? "1\n" : "0\n"); }

void DRTPF_Model_HddPlay_GetAudioStatus(hdd_play_audio_status_t* out) {
  if (!out) return;
  *out = hdd_play_audio_status_t{};
  out->pid = kNoPid;
  if (!g) return;
  lock();
  hdd_play_t& p = *g;
  const bool a1 = p.audio1Pid != kNoAudio && p.audio1Pid < kNoPid;
  const bool a2 = p.audio2Pid != kNoAudio && p.audio2Pid < kNoPid;
  // A valid second audio counts as two, whatever the first one is.
  out->count = a2 ? 2 : a1 ? 1 : 0;
  out->second = (a2 && p.audioPid == p.audio2Pid) ? 1 : 0;
  out->dualMono = p.dualMonoMode;
  pd_av_audio_info_t info{};
  dev->audio_info(&info);
  out->channel = info.channels;
  out->pid = p.audioPid;
  unlock();
}

uint32_t DRTPF_Model_HddPlay_ChangePlayAudio(uint32_t index, uint32_t mode) {
  if (!g) return kHddPlayBadState;
  lock();
  hdd_play_t& p = *g;
  // Every index but 1 means the first audio.
  const uint16_t pid = index == 1 ? p.audio2Pid : p.audio1Pid;
  uint32_t r = 0;
  if (pid == p.selectedAudioPid && mode == p.dualMonoMode && pid != kNoAudio) {
    REC_LOG(3, "すでに 音声%u を再生中です", index + 1);
    unlock();
    return 0;
  }
  if (pid == kNoAudio || pid >= kNoPid) {
    REC_LOG(3, "音声%u はありません", index + 1);
    unlock();
    return kHddPlayBadArg;
  }
  if (pid != p.selectedAudioPid) {
    // Without a decoding audio, as in pause or trick play, the choice is just remembered. rule_a
    // or the next normal start uses it.
    if (p.audioPid != kNoPid) {
      dev->output_aac_running(0);
      p.aacStopped = 0;
      if (const int32_t e = dev->av_stop(p.audioUnit)) REC_ERR("can't stop audio 0x%08x", uint32_t(e));
      p.audioStarted = 0;
      p.audioPid = pid;
      if (dev->av_start(p.audioUnit, pid) != 0) {
        REC_ERR("can't start play audio");
        r = kHddPlayDevice;
      }
    }
    p.selectedAudioPid = pid;
  }
  if (r == 0 && mode != p.dualMonoMode) {
    if (const int32_t e = dev->av_set_dual_mono(p.audioUnit, mode)) {
      REC_ERR("can't set pd/tsplayer for dualmono mode 0x%08x", uint32_t(e));
      r = kHddPlayDevice;
    } else {
      // The mode is stored only if the device took it, so a failed change can be asked for again.
      p.dualMonoMode = mode;
    }
  }
  unlock();
  return r;
}

uint32_t DRTPF_Model_HddPlay_GetPMT(uint8_t** data, uint32_t* length, uint8_t** wrap, uint32_t* wrap_length,
                                    uint32_t* terrestrial, uint32_t* low) {
  // The outputs are cleared first, so a missing section reads as null with length 0.
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (wrap) *wrap = nullptr;
  if (wrap_length) *wrap_length = 0;
  if (!g) return 0;
  // From here the mutex stays held even if there is no section, so every call needs its
  // ReleasePMT, from the same thread. The pointers lead into the filter's ring and are valid until
  // then; the play task stands still meanwhile.
  lock();
  hdd_play_t& p = *g;
  if (terrestrial) *terrestrial = p.terrestrial;
  if (low) *low = p.lowHierarchy;
  const Slot& s = p.pmt;
  if (s.dataLength != 0 && p.playState == 1 && p.speed == 1000 && s.bufferSize) {
    const uint8_t *a, *b;
    uint32_t na, nb;
    pieces(s, s.dataStart, s.dataLength, &a, &na, &b, &nb);
    if (data) *data = const_cast<uint8_t*>(a);
    if (length) *length = na;
    if (wrap) *wrap = const_cast<uint8_t*>(b);
    if (wrap_length) *wrap_length = nb;
  }
  return p.lowHierarchy;
}

void DRTPF_Model_HddPlay_ReleasePMT() {
  if (g) unlock();
}

uint32_t DRTPF_Model_HddPlay_StartPesFilter(uint32_t id, uint32_t pid) {
  if (!g) return kHddPlayBadState;
  lock();
  hdd_play_t& p = *g;
  uint32_t r = 0;
  if (p.playState == 0) {
    REC_ERR("停止しているので PESフィルタを開始出来ません");
    r = kHddPlayBadState;
  } else if (id > 1) {
    REC_ERR("不正な filterId です %u", id);
    r = kHddPlayBadArg;
  } else if (pid >= kNoPid) {
    REC_ERR("不正な PID です 0x%04x", pid);
    r = kHddPlayBadArg;
  } else {
    Slot& s = id == 0 ? p.caption : p.superimpose;
    stop_filter(s);
    // In pause, trick play and the last VOBU after fast forward the PID is just remembered.
    // analyze_pmt opens the filter when a new PMT arrives.
    if (p.speed >= 1 && p.speed <= 1000 && p.speed != 999) {
      empty_ring(s);
      dev->filter_start(s.filter, pid);
      s.activePid = pid;
    }
    s.wantedPid = pid;
  }
  unlock();
  return r;
}

void DRTPF_Model_HddPlay_StopPesFilter(uint32_t id) {
  if (!g) return;
  lock();
  if (id > 1) {
    REC_ERR("不正な filterId です %u", id);
  } else {
    Slot& s = id == 0 ? g->caption : g->superimpose;
    REC_INFO("PES filter %u stop (PID 0x%04x)", id, s.wantedPid);
    stop_filter(s);
    s.dataLength = 0;
    // With the wanted PID gone, a later PMT does not open the filter again.
    s.wantedPid = kNoPid;
  }
  unlock();
}

void DRTPF_Model_HddPlay_GetPesData(uint32_t id, uint8_t** data, uint32_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (!g) return;
  if (id > 1) {
    REC_ERR("不正な filterId です %u", id);
    return;
  }
  lock();
  hdd_play_t& p = *g;
  Slot& s = id == 0 ? p.caption : p.superimpose;
  if (s.dataLength != 0 && p.playState == 1 && p.speed == 1000 && s.bufferSize) {
    // The packet lies in one piece and is handed out in place. The mutex is not kept; the data
    // stays because dataStart does not move until ReleasePesData is called.
    if (s.dataStart + s.dataLength <= s.bufferSize) {
      if (data) *data = s.buffer + s.dataStart;
      if (length) *length = s.dataLength;
    } else if (s.dataLength < s.dataStart) {
      // Made contiguous just before its start: the tail part first, then the wrapped part.
      const uint32_t tail = s.bufferSize - s.dataStart, head = s.dataLength - tail;
      // In a ring of 4096 a packet of 196 bytes at 4000 is put together at 3804: 96 bytes from the
      // end, then 100 from the beginning. The limit moves to 3803, so the filter does not write
      // over the copy. dataStart keeps the old place, from which the release counts on.
      uint8_t* to = s.buffer + s.dataStart - s.dataLength;
      std::memmove(to, s.buffer + s.dataStart, tail);
      std::memmove(to + tail, s.buffer, head);
      dev->filter_set_pointer(s.filter, 0xFFFFFFFFu, s.dataStart - s.dataLength - 1);
      if (data) *data = to;
      if (length) *length = s.dataLength;
    } else {
      REC_ERR("PESデータ長が異常に大きい %u", s.dataLength);
      // The release takes the mutex itself, so it must be given up before.
      unlock();
      DRTPF_Model_HddPlay_ReleasePesData(id);
      return;
    }
  }
  unlock();
}

void DRTPF_Model_HddPlay_ReleasePesData(uint32_t id) {
  if (!g) return;
  if (id > 1) {
    REC_ERR("不正な filterId です %u", id);
    return;
  }
  lock();
  Slot& s = id == 0 ? g->caption : g->superimpose;
  if (s.dataLength != 0 && s.bufferSize) {
    s.dataStart = (s.dataStart + s.dataLength) % s.bufferSize;
    // If the reader has caught up with the filter, nothing is kept. Otherwise another packet lies
    // directly behind, and its own length field gives its size.
    if (s.dataStart == s.readPos) {
      s.dataLength = 0;
    } else {
      s.dataLength = (uint32_t(ring(s, s.dataStart + 4)) << 8 | ring(s, s.dataStart + 5)) + 6;
    }
    // Gives the released bytes back to the filter, up to the one before the packet now kept.
    dev->filter_set_pointer(s.filter, 0xFFFFFFFFu, (s.dataStart + s.bufferSize - 1) % s.bufferSize);
  }
  unlock();
}

uint32_t DRTPF_Model_HddPlay_GetEit(void* record) {
  if (!g) return kHddPlayBadState;
  lock();
  hdd_play_t& p = *g;
  uint32_t t = get_playtime();
  int32_t id = -1;
  uint32_t size = 0;
  // Stored as the last id, so the next tick does not announce a record the caller has just
  // fetched.
  if (DRTPF_Model_HddFs_GetUsrDataId(0, &t, &id, &size) == 0) p.eitDataId = id;
  unlock();
  if (p.eitDataId < 0) return kHddPlayBadState;
  if (size != kHddPlayEitSize) {
    REC_ERR("EITデータサイズ異常 %u %u", kHddPlayEitSize, size);
    return kHddPlayBadState;
  }
  // Read with the mutex released, so a slow store does not hold up play. The record must have room
  // for kHddPlayEitSize bytes.
  const uint32_t r = DRTPF_Model_HddFs_ReadUsrData(id, record, kHddPlayEitSize);
  if (r != 0) REC_ERR("ユーザデータ取得出来ず 0x%08x", r);
  return r;
}

uint32_t DRTPF_Model_HddPlay_GetPCR(uint32_t* high, uint32_t* low) {
  if (!g) return kHddPlayBadState;
  lock();
  hdd_play_t& p = *g;
  uint32_t r = kHddPlayBadState;
  if (p.playState == 1 && p.speed == 1000) {
    // Turns the title time back into a PTS and doubles it to the 90 kHz of a PCR base, which has
    // 33 bits. With the clock at pendingTime, a pendingPts of 0x80000001 gives 0x100000002: high
    // 1, low 2.
    const uint64_t v = uint64_t(uint32_t(p.pendingPts + get_playtime() - p.pendingTime)) * 2;
    if (high) *high = uint32_t(v >> 32) & 1;
    if (low) *low = uint32_t(v);
    r = 0;
  }
  unlock();
  return r;
}

// The flag is atomic and needs no mutex; frame_check takes it at its next look at a decoding
// video.
void DRTPF_Model_HddPlay_Debug_SetFrameDrop() { g_frameDrop = 1; }
