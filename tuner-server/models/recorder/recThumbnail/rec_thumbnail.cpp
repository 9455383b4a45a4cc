/*
 * Runs one background task that waits for a command, plays a title out through a table of ports,
 * and feeds the transport stream that comes back to a packet parser until a JPEG is whole, padded
 * and stored. The public calls and the task share one Builder under its mutex. A build holds that
 * mutex except while it waits for data, so calls that must interrupt it set the atomic cancel flag
 * before they lock. Initialize must run before a command is accepted, and Finalize joins the task
 * before the shared state is freed. A failed title is marked in the recorder; a cancelled one is
 * not.
 */
#include "tuner-server/models/recorder/recThumbnail/rec_thumbnail.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tuner-server/device/live/tessim.h"
#include "tuner-server/models/recorder/hddFs/hdd_fs.h"
#include "tuner-server/models/recorder/recMain/recorder_playout.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recMain/recorder_thumbnail.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr int32_t kPacket = 188;
constexpr uint16_t kThumbPid = 0x0003;
constexpr int32_t kGiveUpMs = 60000;
constexpr int32_t kEmptyChunkWaitMs = 500;
constexpr uint32_t kMaxTitles = 15000;
constexpr int32_t kDefaultOffset = 9;

// ---- default ports: the device layer and the recorder model ----
int32_t dev_set_transcode(const void* s) { return DRTPF_PD_Tessim_SetTranscodeSettingForThumbnail(s); }
int32_t dev_start() { return DRTPF_PD_Tessim_StartStreamingForThumbnail(nullptr, nullptr, nullptr); }
int32_t dev_read(uint8_t** data, int32_t* length) {
  uint8_t* second = nullptr;
  return DRTPF_PD_Tessim_ReadStreamDataForThumbnail(data, &second, length, 0);
}
int32_t dev_stop() { return DRTPF_PD_Tessim_StopStreamingForThumbnail(nullptr, nullptr); }
uint32_t rec_open(uint32_t uid, uint32_t moving, rec_thumb_status_cb_t cb) {
  return DRTPF_Model_Recorder_OpenPlayTsOut(uid, moving, cb);
}
uint32_t rec_seek(uint32_t ticks) { return DRTPF_Model_Recorder_SeekPlayTsOut(&ticks); }

// The entries fill the struct by position, so their order must follow its fields. Start, stop and
// close of the output share one signature, and swapping them would still compile.
const RecThumbnailPorts kDevicePorts = {
    dev_set_transcode,
    dev_start,
    dev_read,
    dev_stop,
    DRTPF_Model_Recorder_GetTitleInfoByUid,
    rec_open,
    rec_seek,
    DRTPF_Model_Recorder_StartPlayTsOut,
    DRTPF_Model_Recorder_StopPlayTsOut,
    DRTPF_Model_Recorder_ClosePlayTsOut,
    DRTPF_Model_Recorder_GetStatusPlayTsOut,
    DRTPF_Model_Record_SetThumbnailData,
    DRTPF_Model_Recorder_ChangeThumbErrState,
};

// create_thumbnail keeps one reference for a whole build, while fail_title and status_callback
// look the table up again; a swap in mid-build would mix two sets.
std::atomic<const RecThumbnailPorts*> g_ports{&kDevicePorts};
const RecThumbnailPorts& ports() { return *g_ports.load(); }

// The mutex guards the command, its arguments, the state and the last result. eventCond wakes the
// task for a command or a stop; completeCond wakes callers once the task has gone idle.
struct Builder {
  pthread_mutex_t lock;
  pthread_cond_t eventCond;
  pthread_cond_t completeCond;
  // A command is pending while this is nonzero and state is still 0, because the task sets state
  // to 2 only after it wakes. Waiters therefore test both fields.
  int32_t commandType = 0;  // 0 none, 2 one title, 3 all titles without thumbnail
  int32_t state = 0;        // 0 idle, 1 locked, 2 busy
  uint32_t uniqueId = 0;
  int32_t offset = kDefaultOffset;
  bool stop = false;
  int32_t taskId = -1;
  int32_t lastResult = -1;
  std::unique_ptr<uint8_t[]> jpeg;  // kRecThumbJpegBufferSize bytes, the padding included
  std::vector<uint32_t> uniqueIdList;
};

// Null before Initialize and after Finalize; Start then answers busy and the other calls return at
// once.
Builder* g_builder = nullptr;
// Read and set without the mutex, so that a cancel reaches a running build at once; the
// status callback sets the error flag on the output's thread.
std::atomic<int32_t> s_canceled{0};
std::atomic<int32_t> s_player_error{0};

void reset(RecThumbCollect* c) {
  c->length = 0;
  c->written = 0;
}

// Copies no more than the announced length still lacks, so the filler behind the JPEG in the last
// packet is dropped and the buffer cannot be overrun once length has been checked.
int32_t append(RecThumbCollect* c, const uint8_t* p, int32_t n) {
  const int32_t take = std::min(n, c->length - c->written);
  if (take > 0) {
    std::memcpy(c->buf + c->written, p, size_t(take));
    c->written += take;
  }
  return c->written >= c->length ? 1 : 0;
}

// Bytes that bring a JPEG to a multiple of 4: always 1 to 4, the last holding the count.
int32_t pad_of(int32_t length) { return 4 - (length % 4); }

// Statuses above 1 count as an error. No mutex is taken and eventCond is not signalled, so a build
// in its chunk wait sees the flag only when that wait ends, up to 500 ms later.
void status_callback() {
  uint32_t status = 0;
  if (ports().getOutputStatus(&status) == 0 && status > 1) s_player_error.store(1);
}

// Walks one chunk; -1 to read on, 0 JPEG complete, 1 cancelled.
int32_t walk_chunk(const uint8_t* data, int32_t len, uint8_t* carry, int32_t* carryLen,
                   RecThumbCollect* c) {
  int32_t i = 0;
  // Completes a packet cut by the end of an earlier chunk. With 180 bytes carried and a chunk of
  // 400, 8 bytes finish the packet and the walk goes on at index 8. A chunk too short to finish it
  // is added whole. The carry begins at a sync byte, so that is not tested again.
  if (*carryLen > 0) {
    const int32_t take = std::min(kPacket - *carryLen, len);
    std::memcpy(carry + *carryLen, data, size_t(take));
    *carryLen += take;
    i = take;
    if (*carryLen < kPacket) return -1;
    *carryLen = 0;
    if (rec_thumbnail_parse_packet(c, carry) == 1) return 0;
  }
  int32_t skipped = 0;
  while (i < len) {
    if (s_canceled.load()) return 1;
    // Out of step, the walk moves one byte at a time until it meets a sync byte, then takes 188
    // bytes from there.
    if (data[i] != 0x47) {
      skipped++;
      i++;
      continue;
    }
    if (len - i < kPacket) {
      *carryLen = len - i;
      std::memcpy(carry, data + i, size_t(*carryLen));
      break;
    }
    if (rec_thumbnail_parse_packet(c, data + i) == 1) return 0;
    i += kPacket;
  }
  if (skipped > 0) REC_WARN("skipped %d bytes without a sync byte", skipped);
  return -1;
}

// Reads the thumbnail stream until the JPEG is whole; the caller holds the builder's mutex.
int32_t collect_jpeg(Builder& b, RecThumbCollect* c) {
  const RecThumbnailPorts& p = ports();
  _pmo_stopwatch_t sw;
  // One limit covers the whole collection; arriving data does not restart it, so a stream that
  // flows without a thumbnail is given up too.
  pmo_stopwatch_init(&sw, kGiveUpMs);
  pmo_stopwatch_start(&sw);
  reset(c);
  uint8_t carry[kPacket];
  int32_t carryLen = 0;
  for (;;) {
    uint8_t* data = nullptr;
    int32_t len = 0;
    // A failed read is treated like an empty one and retried until the time limit.
    if (p.readStream(&data, &len) != 0) len = 0;
    if (data != nullptr && len > 0) {
      const int32_t r = walk_chunk(data, len, carry, &carryLen, c);
      if (r >= 0) return r;
    } else {
      // Nothing ready: wait, giving the mutex up meanwhile so that callers get in.
      pmo_cond_wait_timed(&b.eventCond, &b.lock, kEmptyChunkWaitMs);
      // Finalize can set stop while the wait has the mutex released, so it is tested again here.
      if (b.stop) return 1;
    }
    if (s_canceled.load()) return 1;
    if (s_player_error.load()) return 2;
    if (pmo_stopwatch_ask(&sw) == PMO_STOPWATCH_EXPIRED) return 2;
  }
}

int32_t fail_title(uint32_t uid) {
  if (ports().markThumbnailFailed(uid) != 0) REC_ERR("thumbnail state of uniqueID=%u not changed", uid);
  return 2;
}

// Builds the thumbnail of one title; 0 built, 1 cancelled, 2 failed. The caller holds the mutex.
int32_t create_thumbnail(Builder& b, uint32_t uid, int32_t offset) {
  const RecThumbnailPorts& p = ports();
  REC_INFO("%s uniqueID=%u", __func__, uid);
  auto title = std::make_unique<rec_event_t>();
  std::memset(title.get(), 0, sizeof(rec_event_t));
  if (p.getTitleInfo(uid, title.get()) != 0) {
    REC_ERR("no title uniqueID=%u", uid);
    return fail_title(uid);
  }
  // Seconds from the start of the recording, kept 10 before its end. Length 120, start 3 and
  // offset 9 give 12; length 40, start 5 and offset 30 give 35, which is pulled back to 30. A
  // title under 10 seconds plays from 0.
  int32_t position = offset + title->startOffset;
  if (position >= title->length - 10) {
    position = std::max(title->length - 10, 0);
    REC_INFO("duration=%d offset=%d", title->length, position);
  }
  int32_t r = p.setTranscode(nullptr);
  if (r != 0) {
    REC_ERR("DRTPF_PD_Tessim_SetTranscodeSettingForThumbnail failed (%d)", r);
    return fail_title(uid);
  }
  r = p.startStreaming();
  if (r != 0) {
    REC_ERR("DRTPF_PD_Tessim_StartStreamingForThumbnail failed (%d)", r);
    return fail_title(uid);
  }
  // Only the stream has been started so far, so it alone is stopped.
  if (s_canceled.load()) {
    p.stopStreaming();
    return 1;
  }
  // Cleared before the output opens, because the callback may report from then on and a later
  // reset could wipe out its error.
  s_player_error.store(0);
  int32_t result = 0;
  // The first step to answer nonzero ends the chain and leaves its code in e. The seek takes 45
  // kHz ticks, so 12 seconds become 540000.
  uint32_t e = p.openOutput(uid, 0, status_callback);
  if (e != 0) {
    REC_ERR("DRTPF_Model_Recorder_OpenPlayTsOut failed (%d)", int32_t(e));
  } else if ((e = p.seekOutput(uint32_t(position) * 45000u)) != 0) {
    REC_ERR("DRTPF_Model_Recorder_SeekPlayTsOut failed (0x%08x)", e);
  } else if ((e = p.startOutput()) != 0) {
    REC_ERR("DRTPF_Model_Recorder_StartPlayTsOut failed (%d)", int32_t(e));
  }
  if (e != 0) {
    REC_ERR("Failed to start ts out");
    result = 2;
  } else if (s_canceled.load()) {
    result = 1;
  } else {
    RecThumbCollect c{b.jpeg.get()};
    result = collect_jpeg(b, &c);
    if (result == 0) {
      // A JPEG of 10 bytes gets 0 and 2 and is stored as 12; one of 8 bytes gets 0, 0, 0 and 4 and
      // is also stored as 12. The parser has already kept room for this.
      const int32_t pad = pad_of(c.length);
      std::memset(c.buf + c.length, 0, size_t(pad));
      c.buf[c.length + pad - 1] = uint8_t(pad);
      if (p.setThumbnail(uid, c.buf, uint32_t(c.length + pad)) != 0)
        REC_ERR("thumbnail of uniqueID=%u not stored", uid);
    }
  }
  // Reached after success, cancel and failure alike, even when openOutput was refused; the started
  // stream must be stopped in each case.
  p.stopOutput();
  p.closeOutput();
  p.stopStreaming();
  return result == 2 ? fail_title(uid) : result;
}

void run_all(Builder& b) {
  if (TunerIFProxy_OwnInstance() != 0) return;
  uint32_t count = 0, recTitle = 0;
  hddfs::TitleEntry* entries = nullptr;
  hddfs::Title2* title2 = nullptr;
  const uint32_t r = DRTPF_Model_HddFs_GetTitleList(&count, &recTitle, &entries, &title2);
  if (r != 0) {
    REC_ERR("create_thumbnail failed (%d)", int32_t(r));
    return;
  }
  // The ids are copied out so that the title list can be released before the builds, each of which
  // may take a minute.
  b.uniqueIdList.clear();
  for (uint32_t i = 0; i < count && i < kMaxTitles; i++) {
    if (title2[i].thumbnail_count != 0) continue;
    REC_INFO("No Thumbnail for uniqueID=%u", entries[i].uniqueId);
    b.uniqueIdList.push_back(entries[i].uniqueId);
  }
  DRTPF_Model_HddFs_ReleaseTitleList();
  for (const uint32_t uid : b.uniqueIdList) {
    // Start, Cancel and Finalize can get in during a build's waits, so both flags are tested
    // before each title.
    if (s_canceled.load() || b.stop) break;
    const int32_t res = create_thumbnail(b, uid, b.offset);
    b.lastResult = res;
    if (res != 0) REC_ERR("create_thumbnail uniqueID=%u failed (%d)", uid, res);
  }
  REC_INFO("Thumbnail Process Completed");
}

void thumbnail_task(_pmo_taskinfo_t*) {
  Builder& b = *g_builder;
  // Held for the life of the task except inside the condition waits, so callers see state and
  // commandType change together.
  pthread_mutex_lock(&b.lock);
  for (;;) {
    while (b.commandType == 0 && !b.stop) pmo_cond_wait(&b.eventCond, &b.lock);
    if (b.stop) break;
    b.state = 2;
    if (b.commandType == 3) {
      run_all(b);
    } else {
      const int32_t res = create_thumbnail(b, b.uniqueId, b.offset);
      b.lastResult = res;
      if (res != 0) REC_ERR("create_thumbnail failed (%d)", res);
    }
    // No accepted command is lost here, since Start refuses while state is 2.
    b.commandType = 0;
    b.state = 0;
    pmo_cond_broadcast(&b.completeCond);
  }
  // Waiters must be released on a stop as well, with nothing left pending.
  b.commandType = 0;
  b.state = 0;
  pmo_cond_broadcast(&b.completeCond);
  pthread_mutex_unlock(&b.lock);
}

// Waits, the caller holding the mutex, until no command runs or is pending.
uint32_t wait_locked(Builder& b, int32_t timeout_ms) {
  bool anyTimedOut = false, lastTimedOut = false;
  while ((b.state == 2 || b.commandType != 0) && !b.stop) {
    if (timeout_ms < 0) {
      pmo_cond_wait(&b.completeCond, &b.lock);
      lastTimedOut = false;
    } else if (pmo_cond_wait_timed(&b.completeCond, &b.lock, uint32_t(timeout_ms)) == 9) {
      // A timeout does not return to the caller. It cancels the build and the loop waits on, again
      // for timeout_ms at a time, until the build has ended.
      s_canceled.store(1);
      anyTimedOut = lastTimedOut = true;
    } else {
      lastTimedOut = false;
    }
  }
  // 0 means it ended without a timeout. Otherwise the last wait decides: ended by a signal gives
  // the late code, ended by its own timeout gives the timed-out code.
  if (!anyTimedOut) return 0;
  return lastTimedOut ? kRecThumbWaitTimedOut : kRecThumbWaitLate;
}

}  // namespace

void DRTPF_Model_RecThumbnail_SetPorts(const RecThumbnailPorts* p) {
  g_ports.store(p != nullptr ? p : &kDevicePorts);
}

uint32_t DRTPF_Model_RecThumbnail_Initialize() {
  if (g_builder != nullptr) return 0;
  auto* b = new Builder();
  pthread_mutex_init(&b->lock, nullptr);
  pmo_cond_init(&b->eventCond);
  pmo_cond_init(&b->completeCond);
  b->jpeg.reset(new uint8_t[kRecThumbJpegBufferSize]);
  s_canceled.store(0);
  s_player_error.store(0);
  // Published before the task is created, because the task reads it as soon as it runs.
  g_builder = b;
  b->taskId = pmo_task_create("RecThumbnail", thumbnail_task, PMO_TASK_STATE_RUNNING, 0, 1024);
  if (b->taskId < 0) REC_ERR("task RecThumbnail not created (%d)", b->taskId);
  return 0;
}

void DRTPF_Model_RecThumbnail_Finalize() {
  Builder* b = g_builder;
  if (b == nullptr) return;
  // Set before locking, since a build that is being fed data keeps the mutex until it ends.
  s_canceled.store(1);
  pthread_mutex_lock(&b->lock);
  b->stop = true;
  pmo_cond_broadcast(&b->eventCond);
  pmo_cond_broadcast(&b->completeCond);
  pthread_mutex_unlock(&b->lock);
  // The task still uses the mutex and both conditions on its way out, so they are destroyed only
  // after the join.
  if (b->taskId >= 0) pmo_task_join(b->taskId);
  g_builder = nullptr;
  pthread_cond_destroy(&b->eventCond);
  pthread_cond_destroy(&b->completeCond);
  pthread_mutex_destroy(&b->lock);
  delete b;
  s_canceled.store(0);
}

uint32_t DRTPF_Model_RecThumbnail_Start(uint32_t unique_id, int32_t offset_sec) {
  Builder* b = g_builder;
  if (b == nullptr) return kRecThumbBusy;
  // Even a call that ends up refused cancels the running build.
  s_canceled.store(1);
  pthread_mutex_lock(&b->lock);
  uint32_t r = 0;
  if (b->state != 0) {
    r = kRecThumbBusy;
  } else {
    // A negative offset selects the default of 9 seconds, while 0 is a real offset. A unique_id of
    // 0 selects all titles.
    b->offset = offset_sec < 0 ? kDefaultOffset : offset_sec;
    b->uniqueId = unique_id;
    b->commandType = unique_id == 0 ? 3 : 2;
    // Cleared while the mutex is held, so the task cannot take up this command with the flag still
    // set from above.
    s_canceled.store(0);
    pmo_cond_broadcast(&b->eventCond);
  }
  pthread_mutex_unlock(&b->lock);
  return r;
}

uint32_t DRTPF_Model_RecThumbnail_Cancel() {
  // Only requests the cancel; WaitForCompletion tells when the build has really ended.
  s_canceled.store(1);
  return 0;
}

uint32_t DRTPF_Model_RecThumbnail_WaitForCompletion(int32_t timeout_ms) {
  Builder* b = g_builder;
  if (b == nullptr) return 0;
  pthread_mutex_lock(&b->lock);
  const uint32_t r = wait_locked(*b, timeout_ms);
  pthread_mutex_unlock(&b->lock);
  return r;
}

uint32_t DRTPF_Model_RecThumbnail_Lock() {
  Builder* b = g_builder;
  if (b == nullptr) return 0;
  // Cancels first so that the endless wait below is short. State 1 then makes Start answer busy
  // until Unlock.
  s_canceled.store(1);
  pthread_mutex_lock(&b->lock);
  wait_locked(*b, -1);
  b->state = 1;
  pthread_mutex_unlock(&b->lock);
  return 0;
}

uint32_t DRTPF_Model_RecThumbnail_Unlock() {
  Builder* b = g_builder;
  if (b == nullptr) return 0;
  pthread_mutex_lock(&b->lock);
  // Tests for 1 so that a stray Unlock cannot mark a running build as idle.
  if (b->state == 1) b->state = 0;
  pthread_mutex_unlock(&b->lock);
  return 0;
}

int32_t DRTPF_Model_RecThumbnailThumbnailIsCancel() { return s_canceled.load(); }

int32_t DRTPF_Model_RecThumbnailExistNearestRec() { return 0; }

int32_t rec_thumbnail_last_result() {
  Builder* b = g_builder;
  if (b == nullptr) return -1;
  pthread_mutex_lock(&b->lock);
  const int32_t r = b->lastResult;
  pthread_mutex_unlock(&b->lock);
  return r;
}

int32_t rec_thumbnail_parse_packet(RecThumbCollect* c, const uint8_t* pkt) {
  const uint16_t pid = uint16_t(((pkt[1] & 0x1F) << 8) | pkt[2]);
  if (pid != kThumbPid) return 0;
  if (pkt[1] & 0x80) {
    REC_WARN("transport_error_indicator set");
    return 0;
  }
  // Bit 1 announces an adaptation field, bit 0 a payload. A field of 182 bytes puts the payload at
  // 187, leaving one byte.
  const int32_t afc = (pkt[3] >> 4) & 3;
  int32_t pos = 4;
  if (afc & 2) {
    if (pkt[4] > 182) {
      REC_WARN("adaptation_field_length=%d", pkt[4]);
      reset(c);
      return 0;
    }
    pos = 5 + pkt[4];
  }
  if (!(afc & 1) || pos >= kPacket) return 0;
  const uint8_t* pl = pkt + pos;
  const int32_t plen = kPacket - pos;
  const bool pusi = (pkt[1] & 0x40) != 0;
  if (!pusi) {
    // Continuation packets count only after a start has set length; after a refused start it is 0
    // and the rest of that JPEG is ignored.
    if (c->length > 0) return append(c, pl, plen);
    REC_ERR("ERROR!!!! s_jpeg_data_length=%d payload_unit_start_indicator=%d", c->length, 0);
    reset(c);
    return 0;
  }
  // More than 8 bytes are needed because the header is read up to pl[8].
  if (plen <= 8 || pl[0] != 0 || pl[1] != 0 || pl[2] != 1 || pl[3] != 0xBD) {
    REC_WARN("not a private stream 1 PES");
    reset(c);
    return 0;
  }
  const uint8_t flags = pl[7];
  if (!(flags & 0x80)) return 0;  // no PTS: not the thumbnail
  // Nine fixed header bytes and five of PTS come first. Flags 0x80 put the JPEG length at 14;
  // flags 0xF6 add 5, 6, 3, 1 and 2 and put it at 31.
  int32_t off = 9 + 5;
  if (flags & 0x40) off += 5;  // DTS
  if (flags & 0x20) off += 6;  // ESCR
  if (flags & 0x10) off += 3;  // ES rate
  if (flags & 0x04) off += 1;  // additional copy information
  if (flags & 0x02) off += 2;  // PES CRC
  if (off + 4 > plen) {
    reset(c);
    return 0;
  }
  // Big-endian; a value with the top bit set turns negative and is refused below.
  const int32_t announced = int32_t((uint32_t(pl[off]) << 24) | (uint32_t(pl[off + 1]) << 16) |
                                    (uint32_t(pl[off + 2]) << 8) | pl[off + 3]);
  REC_INFO("THUMBAIL PES BEGINING FOUND pos=%d", off);
  // The PES length also counts 3 header bytes, the optional fields and the 4 length bytes. For a
  // 300-byte JPEG with PTS only, 312 - 5 - 7 = 300. A mismatch is only logged.
  const int32_t pesPayload = ((pl[4] << 8) | pl[5]) - pl[8] - 7;
  if (announced < pesPayload)
    REC_WARN("payload_length=%d s_jpeg_data_length=%d length error", pesPayload, announced);
  // A JPEG that, padded, would not fit the buffer is refused rather than cut short.
  if (announced <= 0 || announced > kRecThumbJpegBufferSize - pad_of(announced)) {
    REC_ERR("JPEG length %d does not fit the buffer", announced);
    reset(c);
    return 0;
  }
  // A new start replaces a collection that was still unfinished.
  c->length = announced;
  c->written = 0;
  return append(c, pl + off + 4, plen - off - 4);
}
