#include "tv-app/stream/ts/pes_section.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "tv-app/receiver/runtime/pes_packet.h"
#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/stream/ts/ts_memory.h"

namespace {
constexpr StreamResult kOk = MakeStreamSuccess(kModuleDemux, 0);
constexpr StreamResult Err(int code) { return MakeStreamError(kModuleDemux, code); }
}  // namespace

struct PES_Composer {
  MemoryResource memory;
  const char* name = nullptr;
  uint8_t* record = nullptr;  // output record in use, null when none
  uint32_t record_size = 0;
  uint32_t fill = 0;          // end of the PES bytes in the record, from kPesRecordHead
  uint32_t pes_bytes = 0;     // PES bytes of the current packet collected so far, over all records
  uint32_t expected = 0;      // PES_packet_length + 6; 0 unbounded
  uint32_t complete = 0;
  uint32_t other = 0;
  uint8_t held[kTsPacketSize];
  uint8_t held_count = 0;
  uint8_t held_start = 0;     // the held bytes begin a PES packet
  uint8_t synchronised = 0;
  uint8_t record_start = 0;   // the record's data begin a PES packet
  uint8_t last_counter = 0xFF;
  uint8_t header_parsed = 0;
};
static_assert(sizeof(PES_Composer) <= 307 - 3, "fits the announced memory size");

struct SectionComposer {
  MemoryResource memory;
  const uint8_t* segment = nullptr;
  const uint8_t* second = nullptr;  // begins at a new section
  uint32_t segment_length = 0;
  uint32_t second_length = 0;
  uint32_t fill = 0;
  uint8_t synchronised = 0;
  uint8_t last_counter = 0xFF;
  uint8_t buffer[4096];
};
static_assert(sizeof(SectionComposer) <= 4179 - 3, "fits the announced memory size");

namespace {

void reset_assembly(PES_Composer* c) {
  c->fill = kPesRecordHead;
  c->pes_bytes = 0;
  c->expected = 0;
  c->held_count = 0;
  c->held_start = 0;
  c->synchronised = 0;
  c->record_start = 0;
  c->last_counter = 0xFF;
  c->header_parsed = 0;
}

// Closes the record in use with its head and hands its size out.
int32_t finish(PES_Composer* c, uint32_t status, uint32_t* size) {
  const uint32_t start = c->record_start;
  std::memcpy(c->record, &start, 4);
  std::memcpy(c->record + 4, &status, 4);
  if (size) *size = c->fill;
  c->record = nullptr;
  c->record_size = 0;
  if (status != kPesPartial) {
    if (status == kPesComplete && c->expected != 0 && c->pes_bytes == c->expected) {
      ++c->complete;
    } else {
      ++c->other;
    }
  }
  return 1;
}

void hold(PES_Composer* c, const uint8_t* bytes, uint32_t n, bool start) {
  std::memcpy(c->held, bytes, n);
  c->held_count = static_cast<uint8_t>(n);
  c->held_start = start ? 1 : 0;
}

void append(PES_Composer* c, const uint8_t* bytes, uint32_t n) {
  std::memcpy(c->record + c->fill, bytes, n);
  c->fill += n;
  c->pes_bytes += n;
}

// A new PES packet begins in the (empty) record with these bytes.
void begin_packet(PES_Composer* c, const uint8_t* bytes, uint32_t n, bool start) {
  c->fill = kPesRecordHead;
  c->pes_bytes = 0;
  c->expected = 0;
  c->header_parsed = 0;
  c->record_start = start ? 1 : 0;
  append(c, bytes, n);
}

void leave_packet(PES_Composer* c) {
  c->synchronised = 0;
  c->header_parsed = 0;
  c->expected = 0;
  c->pes_bytes = 0;
}

// Closes a head-only broken record (8 bytes, start flag 1).
int32_t finish_head_only(PES_Composer* c, uint32_t* size) {
  c->fill = kPesRecordHead;
  c->record_start = 1;
  finish(c, kPesBroken, size);
  leave_packet(c);
  return 1;
}

}  // namespace

extern "C" {

uint32_t PES_Composer_getMemorySize(void) { return 307; }

PES_Composer* PES_Composer_create(const char* name, const MemoryResource* memory) {
  PES_Composer* c = ts_memory::place<PES_Composer>(memory, 307);
  if (c) {
    c->name = name;
    reset_assembly(c);
  }
  return c;
}

int32_t PES_Composer_setOutputBuffer(PES_Composer* c, uint8_t* record, uint32_t size) {
  if (!c || !record || size < kPesRecordMinimum || c->record) return -1;
  c->record = record;
  c->record_size = size;
  c->fill = kPesRecordHead;
  return 0;
}

int32_t ParsePesHeader(PES_Composer* c, const uint8_t* bytes, uint32_t length) {
  if (!c || !bytes || length < 6 || c->header_parsed) return -1;
  uint32_t packet_length = 0;
  if (PES_getPacketLength(bytes, length, &packet_length) != 0) return 1;  // no start-code prefix
  c->expected = packet_length ? packet_length + 6 : 0;
  c->header_parsed = 1;
  return 0;
}

int32_t VerifyPacketLength(PES_Composer* c, uint32_t* size) {
  if (!c || !c->record) return -1;
  if (!c->header_parsed) {
    if (!c->record_start) {
      c->header_parsed = 1;  // the middle of a packet: unbounded
      c->expected = 0;
    } else if (c->pes_bytes < 6) {
      return 0;
    } else if (ParsePesHeader(c, c->record + kPesRecordHead, c->fill - kPesRecordHead) != 0) {
      return finish_head_only(c, size);
    }
  }
  if (c->header_parsed && c->expected != 0 && c->pes_bytes >= c->expected) {
    finish(c, kPesComplete, size);
    leave_packet(c);
    return 1;
  }
  return 0;
}

int32_t PES_Composer_compose(PES_Composer* c, const uint8_t* packet, uint32_t length, uint32_t* size) {
  if (!c || !c->record) return -1;
  if (!packet) {
    if (c->held_count == 0) return 0;
    const bool start = c->held_start;
    if (start) {
      begin_packet(c, c->held, c->held_count, true);
    } else {
      // Continuation bytes keep the header state and count of the packet they belong to.
      c->fill = kPesRecordHead;
      c->record_start = 0;
      append(c, c->held, c->held_count);
    }
    c->held_count = 0;
    return VerifyPacketLength(c, size);
  }
  if (c->held_count > 0 || length > kTsPacketSize) return -1;
  int32_t invalid = 0;
  if (TS_Packet_checkValidity(packet, length, &invalid) != 0 || invalid) return 0;
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  if (TS_Packet_getPayload(packet, length, &payload, &n) != 0) return 0;
  const bool pusi = (packet[1] & 0x40) != 0;
  const uint8_t counter = packet[3] & 0x0F;
  const bool collecting = c->fill > kPesRecordHead;
  const bool counter_break = c->last_counter != 0xFF && counter != ((c->last_counter + 1) & 0x0F);

  if (!c->synchronised) {
    if (!pusi) {
      if (!collecting) return 0;
      c->record_start = 1;
      c->last_counter = 0xFF;
      return finish(c, kPesBroken, size);
    }
    c->synchronised = 1;
    c->last_counter = counter;
    if (collecting) {
      finish(c, kPesBroken, size);
      hold(c, payload, n, true);
      return 1;
    }
    begin_packet(c, payload, n, true);
    return VerifyPacketLength(c, size);
  }

  if (counter_break) {
    finish(c, kPesBroken, size);
    if (pusi) {
      hold(c, payload, n, true);
      c->last_counter = counter;
      c->header_parsed = 0;
      c->expected = 0;
      c->pes_bytes = 0;
    } else {
      leave_packet(c);
      c->last_counter = 0xFF;
    }
    return 1;
  }
  c->last_counter = counter;

  if (pusi) {
    uint32_t status = kPesComplete;
    if (c->record_start && !c->header_parsed) {
      if (c->pes_bytes < 6 || ParsePesHeader(c, c->record + kPesRecordHead, c->fill - kPesRecordHead) != 0) {
        status = kPesBroken;
      }
    }
    if (status == kPesComplete && c->expected != 0 && c->pes_bytes < c->expected) status = kPesBroken;
    finish(c, status, size);
    hold(c, payload, n, true);
    c->header_parsed = 0;
    c->expected = 0;
    c->pes_bytes = 0;
    return 1;
  }

  const uint32_t room = c->record_size - c->fill;
  if (n <= room) {
    append(c, payload, n);
    return VerifyPacketLength(c, size);
  }
  append(c, payload, room);
  if (c->record_start && !c->header_parsed &&
      ParsePesHeader(c, c->record + kPesRecordHead, c->fill - kPesRecordHead) != 0) {
    return finish_head_only(c, size);
  }
  if (c->header_parsed && c->expected != 0 && c->pes_bytes >= c->expected) {
    finish(c, c->pes_bytes == c->expected ? kPesComplete : kPesBroken, size);
    leave_packet(c);
    return 1;
  }
  finish(c, kPesPartial, size);
  hold(c, payload + room, n - room, false);
  return 1;
}

int32_t PES_Composer_releaseOutputBuffer(PES_Composer* c, uint32_t* size) {
  if (!c || !c->record) return -1;
  if (c->held_count > 0) {
    const uint32_t n = std::min<uint32_t>(c->held_count, c->record_size - c->fill);
    std::memcpy(c->record + c->fill, c->held, n);
    c->fill += n;
  }
  finish(c, kPesBroken, size);
  reset_assembly(c);
  c->complete = 0;
  c->other = 0;
  return 0;
}

int32_t PES_Composer_clear(PES_Composer* c) {
  if (!c) return -1;
  reset_assembly(c);
  c->complete = 0;
  c->other = 0;
  return 0;
}

int32_t PES_Composer_getStatistics(PES_Composer* c, uint32_t* complete, uint32_t* other) {
  if (!c || !complete || !other) return -1;
  *complete = c->complete;
  *other = c->other;
  return 0;
}

int32_t PES_Composer_delete(PES_Composer* c) { return ts_memory::destroy(c); }

// ---- section composer ----

uint32_t SectionComposer_getMemorySize(void) { return 4179; }

SectionComposer* SectionComposer_create(const char*, const MemoryResource* memory) {
  return ts_memory::place<SectionComposer>(memory, 4179);
}

int32_t SectionComposer_clear(SectionComposer* c) {
  if (!c) return -1;
  c->segment = c->second = nullptr;
  c->segment_length = c->second_length = 0;
  c->fill = 0;
  c->synchronised = 0;
  c->last_counter = 0xFF;
  return 0;
}

int32_t SectionComposer_setTSPacket(SectionComposer* c, const uint8_t* packet, uint32_t length) {
  if (!c) return -1;
  if (c->segment_length > 0 || c->second_length > 0) {
    // Bytes of the previous packet not taken out: that section cannot be completed.
    c->fill = 0;
    c->synchronised = 0;
  }
  c->segment = c->second = nullptr;
  c->segment_length = c->second_length = 0;
  int32_t invalid = 0;
  if (TS_Packet_checkValidity(packet, length, &invalid) != 0 || invalid) return 1;
  const uint8_t* payload = nullptr;
  uint32_t n = 0;
  uint8_t counter = 0;
  if (TS_Packet_getPayload(packet, length, &payload, &n) != 0) return 1;
  if (TS_Packet_getContinuityCounter(packet, length, &counter) != 0) return 1;
  const uint8_t* field = nullptr;
  uint32_t field_length = 0;
  uint8_t indicator = 0;
  if (TS_Packet_getAdaptationField(packet, length, &field, &field_length) == 0) {
    int32_t bad = 0;
    if (AdaptationField_checkValidity(field, field_length, &bad) != 0 || bad) return 1;
    AdaptationField_getDiscontinuityIndicator(field, field_length, &indicator);
  }
  if (indicator || (c->last_counter != 0xFF && counter != ((c->last_counter + 1) & 0x0F))) {
    c->fill = 0;
    c->synchronised = 0;
  }
  if (packet[1] & 0x40) {
    const uint32_t pointer = payload[0];
    if (pointer + 1 >= n) return 1;
    // The bytes before the pointer end a section only when one is being collected.
    if (c->synchronised && c->fill > 0 && pointer > 0) {
      c->segment = payload + 1;
      c->segment_length = pointer;
    }
    c->synchronised = 1;
    c->second = payload + 1 + pointer;
    c->second_length = n - 1 - pointer;
  } else if (c->synchronised) {
    c->segment = payload;
    c->segment_length = n;
  }
  c->last_counter = counter;
  return 0;
}

const uint8_t* SectionComposer_getSection(SectionComposer* c, uint32_t* length) {
  if (!c || !length) return nullptr;
  for (;;) {
    if (c->segment_length == 0) {
      if (c->second_length == 0) return nullptr;
      c->segment = c->second;
      c->segment_length = c->second_length;
      c->second = nullptr;
      c->second_length = 0;
      c->fill = 0;  // a new section starts here; an unfinished one is lost
    }
    if (c->fill == 0) {
      // Stuffing after the last section: the rest of the payload is 0xFF.
      if (c->segment[0] == 0xFF) {
        c->segment_length = 0;
        continue;
      }
    }
    uint32_t want = 3;
    if (c->fill >= 3) {
      uint16_t section_length = 0;
      PrivateSection_getPrivateSectionLength(c->buffer, c->fill, &section_length);
      if (section_length >= 4094) {
        SectionComposer_clear(c);
        return nullptr;
      }
      want = section_length + 3u;
    }
    const uint32_t n = std::min(want - c->fill, c->segment_length);
    std::memcpy(c->buffer + c->fill, c->segment, n);
    c->fill += n;
    c->segment += n;
    c->segment_length -= n;
    if (c->fill == 3) continue;  // header complete: read the length next
    if (c->fill == want && want > 3) {
      *length = c->fill;
      c->fill = 0;
      return c->buffer;
    }
  }
}

int32_t SectionComposer_delete(SectionComposer* c) { return ts_memory::destroy(c); }

StreamResult ValidateSection(const uint8_t* section, uint32_t length) {
  if (!section || length < 2) return Err(kCodeInvalidArgument);
  const uint8_t table_id = section[0];
  const bool syntax = (section[1] & 0x80) != 0;
  const bool long_form = table_id <= 0x02 || table_id == 0xC4 || table_id == 0x3B || table_id == 0x3C ||
                         table_id == 0x3D || table_id == 0x40 || table_id == 0x42 || table_id == 0x46 ||
                         (table_id >= 0x4E && table_id <= 0x6F) || table_id == 0x82 || table_id == 0x84 ||
                         table_id == 0x85;
  const bool short_form = table_id == 0x72 || table_id == 0x73;
  if ((long_form && !syntax) || (short_form && syntax)) return Err(kCodeInvalidArgument);
  int32_t verdict = -1;
  if (PrivateSection_checkValidity(section, length, &verdict) != 0 || verdict != 0) return Err(kCodeInvalidData);
  return kOk;
}

void LogSection(uint16_t, const uint8_t*, uint32_t) {}

}  // extern "C"

// ---- PesHandler ----

namespace {
struct QvxHold {
  explicit QvxHold(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~QvxHold() { m_.Unlock(); }
  QvxThreadLib::QvxRecursiveMutex& m_;
};
}  // namespace

PesHandler::PesHandler(const char* name) {
  mutex_.Initialize();
  if (name) std::snprintf(name_, sizeof(name_), "%s", name);
}

PesHandler::~PesHandler() {
  QvxHold hold(mutex_);
  dispose_locked();
}

void PesHandler::dispose_locked() {
  if (composer_) PES_Composer_delete(composer_);
  composer_ = nullptr;
  delete[] composer_memory_;
  composer_memory_ = nullptr;
  delete[] record_;
  record_ = nullptr;
  continuity_.pendingDiscontinuity = 1;
  initialized_ = false;
}

StreamResult PesHandler::Initialize() {
  QvxHold hold(mutex_);
  dispose_locked();
  record_ = new (std::nothrow) uint8_t[kRecordSize];
  composer_memory_ = new (std::nothrow) uint8_t[PES_Composer_getMemorySize()];
  if (!record_ || !composer_memory_) {
    dispose_locked();
    return Err(kCodeOutOfMemory);
  }
  MemoryResource memory{composer_memory_, PES_Composer_getMemorySize(), nullptr, nullptr};
  composer_ = PES_Composer_create(name_, &memory);
  if (!composer_) {
    dispose_locked();
    return Err(kCodeOutOfMemory);
  }
  if (PES_Composer_setOutputBuffer(composer_, record_, kRecordSize) != 0) {
    dispose_locked();
    return Err(kCodeUnexpected);
  }
  initialized_ = true;
  return kOk;
}

StreamResult PesHandler::Dispose() {
  QvxHold hold(mutex_);
  dispose_locked();
  return kOk;
}

StreamResult PesHandler::SetPid(uint16_t pid, PID_Filter* filter) {
  QvxHold hold(mutex_);
  if (!filter) return Err(kCodeInvalidArgument);
  if (!initialized_) return Err(kCodeNoSubComponent);
  StreamResult r = kOk;
  if (pid_ != 0xFFFF) {
    r = RemoveHandler(pid_, filter);
    if (StreamSucceeded(r)) pid_ = 0xFFFF;
  }
  if (pid != 0xFFFF) {
    r = AddHandler(pid, filter);
    if (StreamSucceeded(r)) pid_ = pid;
  }
  time_stamps_.Initialize();
  continuity_ = ContinuityState{0xFF, 1};
  return r;
}

void PesHandler::restartOutput_locked() {
  uint32_t size = 0;
  PES_Composer_releaseOutputBuffer(composer_, &size);
  PES_Composer_setOutputBuffer(composer_, record_, kRecordSize);
}

StreamResult PesHandler::AddHandler(uint16_t pid, PID_Filter* filter) {
  QvxHold hold(mutex_);
  if (PID_Filter_addHandler(filter, pid, &PesHandler::onPacket, this, name_) != 0) return Err(kCodeUnexpected);
  if (composer_) restartOutput_locked();
  return kOk;
}

StreamResult PesHandler::RemoveHandler(uint16_t pid, PID_Filter* filter) {
  QvxHold hold(mutex_);
  if (PID_Filter_removeHandler(filter, pid, &PesHandler::onPacket) != 0) return Err(kCodeUnexpected);
  return kOk;
}

StreamResult PesHandler::SetReceivePesFragmentHandler(FragmentCallback callback, void* user) {
  QvxHold hold(mutex_);
  callback_ = callback;
  user_ = user;
  return kOk;
}

void PesHandler::onPacket(const uint8_t* packet, void* self) { static_cast<PesHandler*>(self)->HandleTsPacket(packet); }

void PesHandler::deliver_locked(uint32_t size) {
  uint32_t start = 0;
  std::memcpy(&start, record_, 4);
  PesHeaderInfo info{};
  const uint8_t* bytes = record_ + kPesRecordHead;
  const uint32_t n = size > kPesRecordHead ? size - kPesRecordHead : 0;
  if (start) {
    info.hasPesHeader = 1;
    uint64_t stamp = 0;
    if (PES_getPTS(bytes, n, &stamp) == 0) {
      int64_t pts = 0;
      if (StreamFailed(time_stamps_.CalcPts(static_cast<int64_t>(stamp), &pts))) time_stamps_.Initialize();
      info.pts = pts * 300;
      info.hasPts = 1;
    }
    if (PES_getDTS(bytes, n, &stamp) == 0) {
      info.dts = static_cast<int64_t>(stamp);
      info.hasDts = 1;
    }
    info.discontinuity = continuity_.pendingDiscontinuity;
    continuity_.pendingDiscontinuity = 0;
  }
  if (n > 0) callback_(bytes, n, info, user_);
}

void PesHandler::HandleTsPacket(const uint8_t* packet) {
  QvxHold hold(mutex_);
  if (!callback_ || !composer_) return;
  int32_t discontinuity = 0;
  UpdateContinuityCounter(packet, &continuity_, &discontinuity);
  if (discontinuity == kAnnouncedBreak) {
    // The PES packet in progress ended whole before an announced break: it goes on as it is.
    flush_locked();
    continuity_.pendingDiscontinuity = kAnnouncedBreak;
  } else if (discontinuity) {
    continuity_.pendingDiscontinuity = 1;
    restartOutput_locked();
  }
  uint32_t size = 0;
  int32_t r = PES_Composer_compose(composer_, packet, kTsPacketSize, &size);
  while (r == 1) {
    deliver_locked(size);
    if (!composer_ || PES_Composer_setOutputBuffer(composer_, record_, kRecordSize) != 0) return;
    r = PES_Composer_compose(composer_, nullptr, 0, &size);
  }
}

void PesHandler::Flush() {
  QvxHold hold(mutex_);
  if (!callback_ || !composer_) return;
  flush_locked();
}

void PesHandler::flush_locked() {
  uint32_t size = 0;
  if (PES_Composer_releaseOutputBuffer(composer_, &size) == 0) deliver_locked(size);
  PES_Composer_setOutputBuffer(composer_, record_, kRecordSize);
}

// ---- SectionHandler ----

SectionHandler::SectionHandler(const char* name) {
  mutex_.Initialize();
  if (name) std::snprintf(name_, sizeof(name_), "%s", name);
}

SectionHandler::~SectionHandler() {
  QvxHold hold(mutex_);
  forget_locked();
}

StreamResult SectionHandler::Initialize() {
  QvxHold hold(mutex_);
  initialized_ = true;
  return kOk;
}

StreamResult SectionHandler::Dispose() {
  QvxHold hold(mutex_);
  initialized_ = false;
  return kOk;
}

void SectionHandler::forget_locked() {
  requests_.clear();
  for (auto& [pid, handle] : composers_) DestroySectionComposer(&handle);
  composers_.clear();
  // The PID filter's entries stay; the set follows them so a later request does not add a
  // PID twice.
}

StreamResult SectionHandler::CreateSectionFilter() {
  QvxHold hold(mutex_);
  forget_locked();
  return kOk;
}

StreamResult SectionHandler::TerminateSectionFilter() { return CreateSectionFilter(); }

static bool same_request(const IsdbDemuxerSectionHandlerInfo& a, const IsdbDemuxerSectionHandlerInfo& b) {
  return a.pid == b.pid && std::memcmp(a.value, b.value, 16) == 0 && std::memcmp(a.mask, b.mask, 16) == 0 &&
         std::memcmp(a.mode, b.mode, 16) == 0 && a.callback == b.callback && a.user == b.user;
}

StreamResult SectionHandler::SetSectionFilter(PID_Filter* filter, const IsdbDemuxerSectionHandlerInfoList& list) {
  QvxHold hold(mutex_);
  if (!filter) return Err(kCodeInvalidArgument);
  if (!initialized_) return Err(kCodeNoSubComponent);
  std::vector<uint16_t> to_add, to_remove;
  for (int32_t i = 0; i < list.count && list.items; ++i) {
    const auto& request = list.items[i];
    if (request.enable) {
      bool known = std::any_of(requests_.begin(), requests_.end(),
                               [&](const auto& r) { return same_request(r, request); });
      if (!known) requests_.push_back(request);
      if (pids_.insert(request.pid).second) to_add.push_back(request.pid);
    } else {
      requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                     [&](const auto& r) { return same_request(r, request); }),
                      requests_.end());
      if (pids_.count(request.pid)) to_remove.push_back(request.pid);
    }
  }
  to_remove.erase(std::remove_if(to_remove.begin(), to_remove.end(),
                                 [&](uint16_t pid) {
                                   return std::any_of(requests_.begin(), requests_.end(),
                                                      [&](const auto& r) { return r.pid == pid; });
                                 }),
                  to_remove.end());
  for (uint16_t pid : to_remove) pids_.erase(pid);
  StreamResult result = kOk;
  for (uint16_t pid : to_add) {
    if (StreamFailed(result)) break;
    result = AddHandler(pid, filter);
  }
  for (uint16_t pid : to_remove) {
    if (StreamFailed(result)) break;
    result = RemoveHandler(pid, filter);
  }
  for (uint16_t pid : to_add) {
    if (composers_.count(pid)) continue;
    SectionComposerHandle handle;
    StreamResult r = CreateSectionComposer(&handle);
    if (StreamSucceeded(r)) {
      composers_[pid] = handle;
    } else if (StreamSucceeded(result)) {
      result = r;
    }
  }
  for (uint16_t pid : to_remove) {
    auto it = composers_.find(pid);
    if (it == composers_.end()) continue;
    DestroySectionComposer(&it->second);
    composers_.erase(it);
  }
  return result;
}

StreamResult SectionHandler::AddHandler(uint16_t pid, PID_Filter* filter) {
  QvxHold hold(mutex_);
  if (pid == 0xFFFF) return kOk;
  if (PID_Filter_addHandler(filter, pid, &SectionHandler::onPacket, this, name_) != 0) return Err(kCodeUnexpected);
  return kOk;
}

StreamResult SectionHandler::RemoveHandler(uint16_t pid, PID_Filter* filter) {
  QvxHold hold(mutex_);
  if (pid == 0xFFFF) return kOk;
  if (PID_Filter_removeHandler(filter, pid, &SectionHandler::onPacket) != 0) return Err(kCodeUnexpected);
  return kOk;
}

StreamResult SectionHandler::CreateSectionComposer(SectionComposerHandle* handle) {
  if (!handle) return Err(kCodeOutOfMemory);
  handle->memory = new (std::nothrow) uint8_t[SectionComposer_getMemorySize()];
  if (!handle->memory) return Err(kCodeOutOfMemory);
  MemoryResource memory{handle->memory, SectionComposer_getMemorySize(), nullptr, nullptr};
  handle->composer = SectionComposer_create("section", &memory);
  if (!handle->composer) {
    delete[] handle->memory;
    handle->memory = nullptr;
    return Err(kCodeOutOfMemory);
  }
  handle->last = nullptr;
  return kOk;
}

StreamResult SectionHandler::DestroySectionComposer(SectionComposerHandle* handle) {
  if (!handle) return Err(kCodeOutOfMemory);
  if (handle->composer) SectionComposer_delete(handle->composer);
  delete[] handle->memory;
  *handle = SectionComposerHandle{};
  return kOk;
}

const uint8_t* SectionHandler::ComposeSection(SectionComposerHandle* handle, uint32_t* length, StreamResult* result) {
  *result = kOk;
  *length = 0;
  const uint8_t* section = SectionComposer_getSection(handle->composer, length);
  if (section && *length > 4096) {
    *result = Err(kCodeInvalidData);
    return nullptr;
  }
  handle->last = section;
  return section;
}

bool SectionHandler::Notify(const IsdbDemuxerSectionHandlerInfo& request, uint16_t pid, const uint8_t* section,
                            uint32_t length) {
  if (!section || length == 0 || request.pid != pid || !request.callback) return false;
  const uint32_t n = std::min<uint32_t>(length, 16);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t mask = request.mask[i];
    if (!mask) continue;
    const uint8_t differ = static_cast<uint8_t>(section[i] ^ request.value[i]);
    const uint8_t positive = mask & request.mode[i];
    const uint8_t negative = mask & static_cast<uint8_t>(~request.mode[i]);
    if (differ & positive) return false;
    if (negative && !(differ & negative)) return false;
  }
  request.callback(pid, section, length, request.user);
  return true;
}

void SectionHandler::onPacket(const uint8_t* packet, void* self) {
  static_cast<SectionHandler*>(self)->HandleTsPacket(packet);
}

void SectionHandler::HandleTsPacket(const uint8_t* packet) {
  QvxHold hold(mutex_);
  uint16_t pid = 0;
  if (TS_Packet_getPid(packet, kTsPacketSize, &pid) != 0) return;
  auto it = composers_.find(pid);
  if (it == composers_.end()) return;
  SectionComposer_setTSPacket(it->second.composer, packet, kTsPacketSize);
  for (;;) {
    uint32_t length = 0;
    StreamResult r = kOk;
    const uint8_t* section = ComposeSection(&it->second, &length, &r);
    if (!section || StreamFailed(r) || length == 0) break;
    if (StreamFailed(ValidateSection(section, length))) break;
    // Copies: a callback may change the request list.
    const std::vector<IsdbDemuxerSectionHandlerInfo> requests = requests_;
    for (const auto& request : requests) {
      if (request.enable) Notify(request, pid, section, length);
    }
  }
}
