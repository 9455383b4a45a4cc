#include "tv-app/stream/ts/ts_packet.h"

#include <cstdint>
#include <cstring>

#include "tv-app/stream/ts/ts_memory.h"

namespace {

bool readable(const uint8_t* p, uint32_t length) { return p && length >= 4 && p[0] == 0x47; }
uint32_t within_packet(uint32_t length) { return length < 188u ? length : 188u; }
bool has_adaptation(const uint8_t* p) { return (p[3] & 0x20) != 0; }
bool has_payload(const uint8_t* p) { return (p[3] & 0x10) != 0; }

}  // namespace

struct TS_PacketComposer {
  MemoryResource memory;
  const uint8_t* input = nullptr;
  uint64_t left = 0;
  const char* name = nullptr;
  uint64_t input_bytes = 0;
  uint64_t output_bytes = 0;
  uint32_t straddle = 0;  // bytes of a packet that straddles two inputs, held in `held`
  uint16_t packet_length = kTsPacketSize;
  uint8_t aligned = 0;
  uint8_t held[204];
};
static_assert(sizeof(TS_PacketComposer) <= 307 - 3, "fits the announced memory size");

struct PidEntry {
  PID_FilterHandler handler;
  void* user;
  uint16_t pid;
  char name[16];
};

struct PID_Filter {
  MemoryResource memory;
  PidEntry entries[51];
  uint32_t used = 0;
  uint16_t last_pid = kTsNullPid;
  uint8_t last_counter = 0xFF;
};
static_assert(sizeof(PID_Filter) <= 2083 - 3, "fits the announced memory size");

extern "C" {

int32_t TS_Packet_getSyncByte(const uint8_t* p, uint32_t length, uint8_t* out) {
  if (!readable(p, length) || !out) return -1;
  *out = p[0];
  return 0;
}

int32_t TS_Packet_getTransportErrorIndicator(const uint8_t* p, uint32_t length, uint8_t* out) {
  if (!readable(p, length) || !out) return -1;
  *out = p[1] >> 7;
  return 0;
}

int32_t TS_Packet_getPayloadUnitStartIndicator(const uint8_t* p, uint32_t length, uint8_t* out) {
  if (!readable(p, length) || !out) return -1;
  *out = (p[1] >> 6) & 1;
  return 0;
}

int32_t TS_Packet_getPid(const uint8_t* p, uint32_t length, uint16_t* out) {
  if (!readable(p, length) || !out) return -1;
  *out = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  return 0;
}

int32_t TS_Packet_getContinuityCounter(const uint8_t* p, uint32_t length, uint8_t* out) {
  if (!readable(p, length) || !out) return -1;
  *out = p[3] & 0x0F;
  return 0;
}

int32_t TS_Packet_getAdaptationField(const uint8_t* p, uint32_t length, const uint8_t** field,
                                     uint32_t* fieldLength) {
  if (!readable(p, length) || !field || !fieldLength) return -1;
  if (!has_adaptation(p)) return 1;
  const uint32_t end = within_packet(length);
  if (end < 5) return -1;
  const uint32_t n = p[4] + 1u;
  if (4 + n > end) return -1;
  *field = p + 4;
  *fieldLength = n;
  return 0;
}

int32_t TS_Packet_getPayload(const uint8_t* p, uint32_t length, const uint8_t** payload,
                             uint32_t* payloadLength) {
  if (!readable(p, length) || !payload || !payloadLength) return -1;
  if (!has_payload(p)) return 1;
  const uint32_t end = within_packet(length);  // never past the given length
  uint32_t start = 4;
  if (has_adaptation(p)) {
    if (end < 5) return -1;
    start += p[4] + 1u;
    if (start >= end) return -1;
  } else if (end < 5) {
    return 1;
  }
  *payload = p + start;
  *payloadLength = end - start;
  return 0;
}

int32_t TS_Packet_checkValidity(const uint8_t* p, uint32_t length, int32_t* invalid) {
  if (!p || !invalid) return -1;
  bool ok = length >= kTsPacketSize && p[0] == 0x47;
  if (ok && has_adaptation(p)) {
    const uint32_t room = kTsPacketSize - (has_payload(p) ? 5u : 4u);
    ok = p[4] + 1u <= room;
  }
  *invalid = ok ? 0 : -1;
  return 0;
}

static int32_t flag_bit(const uint8_t* field, uint32_t length, uint8_t* out, int bit) {
  if (!field || !out || length < 1) return -1;
  if (field[0] == 0) return 1;
  if (length < 2) return -1;
  *out = (field[1] >> bit) & 1;
  return 0;
}

int32_t AdaptationField_getAdaptationFieldLength(const uint8_t* field, uint32_t length, uint8_t* out) {
  if (!field || !out || length < 1) return -1;
  *out = field[0];
  return 0;
}
int32_t AdaptationField_getDiscontinuityIndicator(const uint8_t* f, uint32_t n, uint8_t* out) { return flag_bit(f, n, out, 7); }
int32_t AdaptationField_getRandomAccessIndicator(const uint8_t* f, uint32_t n, uint8_t* out) { return flag_bit(f, n, out, 6); }
int32_t AdaptationField_getElementaryStreamPriorityIndicator(const uint8_t* f, uint32_t n, uint8_t* out) {
  return flag_bit(f, n, out, 5);
}

int32_t AdaptationField_getPCR(const uint8_t* f, uint32_t length, uint64_t* base, uint16_t* extension) {
  if (!f || !base || !extension || length < 1) return -1;
  if (f[0] == 0) return 1;
  if (length < 2) return -1;
  if (!(f[1] & 0x10)) return 1;
  if (length < 8 || f[0] < 7) return -1;
  *base = static_cast<uint64_t>(f[2]) << 25 | static_cast<uint64_t>(f[3]) << 17 | static_cast<uint64_t>(f[4]) << 9 |
          static_cast<uint64_t>(f[5]) << 1 | f[6] >> 7;
  *extension = static_cast<uint16_t>((f[6] & 1) << 8 | f[7]);
  return 0;
}

int32_t AdaptationField_checkValidity(const uint8_t* f, uint32_t length, int32_t* invalid) {
  if (!f || !invalid || length < 1) return -1;
  const uint32_t L = f[0];
  bool ok = L < length;
  if (ok && L > 0) {
    const uint32_t end = 1 + L;  // one past the field
    const uint8_t flags = f[1];
    uint32_t at = 2;
    auto take = [&](uint32_t n) { ok = ok && at + n <= end; at += n; };
    if (flags & 0x10) take(6);
    if (flags & 0x08) take(6);
    if (flags & 0x04) take(1);
    if (ok && (flags & 0x02)) {
      take(1);
      if (ok) take(f[at - 1]);
    }
    if (ok && (flags & 0x01)) {
      take(1);
      if (ok) {
        const uint32_t ext_end = at + f[at - 1];
        ok = ext_end <= end && f[at - 1] >= 1;
        if (ok) {
          const uint8_t ext = f[at];
          at += 1;
          auto need = [&](uint32_t n) { ok = ok && at + n <= ext_end; at += n; };
          if (ext & 0x80) need(2);
          if (ext & 0x40) need(3);
          if (ext & 0x20) {
            need(5);
            if (ok) ok = (f[at - 5] & 1) && (f[at - 3] & 1) && (f[at - 1] & 1);
          }
        }
      }
    }
  }
  *invalid = ok ? 0 : -1;
  return 0;
}

int32_t UpdateContinuityCounter(const uint8_t* p, ContinuityState* state, int32_t* discontinuity) {
  if (!state || !discontinuity) return -1;
  *discontinuity = 0;
  uint8_t counter = 0;
  if (TS_Packet_getContinuityCounter(p, kTsPacketSize, &counter) != 0) {
    *discontinuity = 1;
    state->lastCounter = 0xFF;
    return 0;
  }
  const uint8_t* field = nullptr;
  uint32_t field_length = 0;
  uint8_t indicator = 0;
  if (TS_Packet_getAdaptationField(p, kTsPacketSize, &field, &field_length) == 0 &&
      AdaptationField_getDiscontinuityIndicator(field, field_length, &indicator) == 0 && indicator) {
    // The stream announces the break: report it and restart counting from this packet.
    *discontinuity = kAnnouncedBreak;
    state->lastCounter = counter;
    return 0;
  }
  if (state->lastCounter == 0xFF) {
    state->lastCounter = counter;
    return 0;
  }
  if (counter != ((state->lastCounter + 1) & 0x0F)) {
    if (has_payload(p)) *discontinuity = 1;
    state->lastCounter = (p[1] & 0x40) ? counter : 0xFF;
    return 0;
  }
  state->lastCounter = counter;
  return 0;
}

// ---- packet composer ----

uint32_t TS_PacketComposer_getMemorySize(void) { return 307; }

TS_PacketComposer* TS_PacketComposer_create(const char* name, const MemoryResource* memory) {
  TS_PacketComposer* c = ts_memory::place<TS_PacketComposer>(memory, 307);
  if (c) c->name = name;
  return c;
}

int32_t TS_PacketComposer_clear(TS_PacketComposer* c) {
  if (!c) return -1;
  c->input = nullptr;
  c->left = 0;
  c->straddle = 0;
  c->input_bytes = 0;
  c->output_bytes = 0;
  return 0;
}

int32_t TS_PacketComposer_setTsPacketSize(TS_PacketComposer* c, uint32_t size) {
  if (!c || (size != 188 && size != 192 && size != 204)) return -1;
  c->packet_length = static_cast<uint16_t>(size);
  return TS_PacketComposer_clear(c);
}

int32_t TS_PacketComposer_assumeAlignment(TS_PacketComposer* c, int32_t flag) {
  if (!c) return -1;
  c->aligned = flag ? 1 : 0;
  return 0;
}

int32_t TS_PacketComposer_setBuffer(TS_PacketComposer* c, const uint8_t* bytes, uint32_t length) {
  if (!c || (!bytes && length)) return -1;
  c->input_bytes += length;
  if (length && c->aligned && c->straddle == 0 && bytes[0] != 0x47) return 1;
  c->input = bytes;
  c->left = length;
  return 0;
}

const uint8_t* TS_PacketComposer_getTSPacket(TS_PacketComposer* c) {
  if (!c || !c->input || c->left == 0) return nullptr;
  if (c->straddle > 0) {
    uint64_t n = c->packet_length - c->straddle;
    if (n > c->left) n = c->left;
    std::memcpy(c->held + c->straddle, c->input, n);
    c->straddle += static_cast<uint32_t>(n);
    c->input += n;
    c->left -= n;
    if (c->straddle < c->packet_length) return nullptr;
    c->straddle = 0;
    if (c->aligned && c->left > 0 && c->input[0] != 0x47) c->left = 0;
    c->output_bytes += kTsPacketSize;
    return c->held;
  }
  if (!c->aligned) {
    const void* sync = std::memchr(c->input, 0x47, c->left);
    if (!sync) {
      c->left = 0;
      return nullptr;
    }
    const auto* s = static_cast<const uint8_t*>(sync);
    c->left -= static_cast<uint64_t>(s - c->input);
    c->input = s;
  } else if (c->input[0] != 0x47) {
    c->left = 0;
    return nullptr;
  }
  if (c->left >= c->packet_length) {
    const uint8_t* packet = c->input;
    c->input += c->packet_length;
    c->left -= c->packet_length;
    c->output_bytes += kTsPacketSize;
    return packet;
  }
  std::memcpy(c->held, c->input, c->left);
  c->straddle = static_cast<uint32_t>(c->left);
  c->input += c->left;
  c->left = 0;
  return nullptr;
}

int32_t TS_PacketComposer_getStatistics(TS_PacketComposer* c, uint64_t* inputBytes, uint64_t* outputBytes) {
  if (!c || !inputBytes || !outputBytes) return -1;
  *inputBytes = c->input_bytes;
  *outputBytes = c->output_bytes;
  return 0;
}

int32_t TS_PacketComposer_delete(TS_PacketComposer* c) { return ts_memory::destroy(c); }

// ---- PID filter ----

uint32_t PID_Filter_getMemorySize(void) { return 2083; }

PID_Filter* PID_Filter_create(const MemoryResource* memory) {
  PID_Filter* f = ts_memory::place<PID_Filter>(memory, 2083);
  if (f) {
    for (auto& e : f->entries) e = PidEntry{nullptr, nullptr, kTsNullPid, {}};
  }
  return f;
}

static PidEntry* find_entry(PID_Filter* f, uint16_t pid) {
  for (uint32_t i = 0; i < f->used; ++i) {
    if (f->entries[i].pid == pid) return &f->entries[i];
  }
  return nullptr;
}

int32_t PID_Filter_addHandler(PID_Filter* f, uint16_t pid, PID_FilterHandler handler, void* userData,
                              const char* name) {
  if (!f || !handler || pid > 8190 || f->used >= 50 || find_entry(f, pid)) return -1;
  PidEntry& e = f->entries[f->used++];
  e.pid = pid;
  e.handler = handler;
  e.user = userData;
  std::memset(e.name, 0, sizeof(e.name));
  if (name) std::strncpy(e.name, name, sizeof(e.name) - 1);
  return 0;
}

int32_t PID_Filter_removeHandler(PID_Filter* f, uint16_t pid, PID_FilterHandler) {
  if (!f || pid > 8190) return -1;
  PidEntry* e = find_entry(f, pid);
  if (!e) return 1;
  *e = f->entries[f->used - 1];  // the last entry moves into its place
  f->entries[--f->used] = PidEntry{nullptr, nullptr, kTsNullPid, {}};
  return 0;
}

int32_t PID_Filter_getPIDList(PID_Filter* f, uint16_t* pids, uint32_t max, uint32_t* count) {
  if (!f || !count || (max > 0 && !pids)) return 1;
  uint32_t n = 0;
  for (; n < f->used && n < max; ++n) pids[n] = f->entries[n].pid;
  *count = max == 0 ? f->used : n;
  return 0;
}

int32_t PID_Filter_setTSPacket(PID_Filter* f, const uint8_t* packet, uint32_t length) {
  if (!f) return -1;
  uint16_t pid = 0;
  uint8_t counter = 0;
  if (TS_Packet_getPid(packet, length, &pid) != 0 || TS_Packet_getContinuityCounter(packet, length, &counter) != 0) {
    PID_Filter_clear(f);
    return -1;
  }
  // A repeated packet (same PID and counter as the one just before) is a duplicate.
  if (pid == f->last_pid && counter == f->last_counter) return 1;
  f->last_pid = pid;
  f->last_counter = counter;
  if (pid == kTsNullPid) return 1;
  PidEntry* e = find_entry(f, pid);
  if (!e) return 1;
  e->handler(packet, e->user);
  return 0;
}

int32_t PID_Filter_clear(PID_Filter* f) {
  if (!f) return -1;
  f->last_pid = kTsNullPid;
  f->last_counter = 0xFF;
  return 0;
}

int32_t PID_Filter_delete(PID_Filter* f) { return ts_memory::destroy(f); }

int32_t TS_findLastPcr(const uint8_t* bytes, size_t length, uint32_t unitSize, uint32_t syncOffset,
                       int64_t* pcr27MHz) {
  if (!bytes || !pcr27MHz || unitSize < kTsPacketSize || syncOffset > unitSize - kTsPacketSize) return -1;
  // Three units in a row whose packets begin with the sync byte fix the grid; a block that
  // begins on a unit boundary is taken as it is.
  auto grid = [&](size_t o) {
    return o + 2 * size_t{unitSize} < length && bytes[o] == 0x47 && bytes[o + unitSize] == 0x47 &&
           bytes[o + 2 * size_t{unitSize}] == 0x47;
  };
  size_t start = syncOffset;
  if (!grid(start)) {
    start = SIZE_MAX;
    for (size_t o = 0; o < unitSize && start == SIZE_MAX; ++o)
      if (grid(o)) start = o;
    if (start == SIZE_MAX) return 1;
  }
  int64_t found = -1;
  for (size_t at = start; at + kTsPacketSize <= length; at += unitSize) {
    const uint8_t* field = nullptr;
    uint32_t fieldLength = 0;
    uint64_t base = 0;
    uint16_t extension = 0;
    if (bytes[at] == 0x47 && TS_Packet_getAdaptationField(bytes + at, kTsPacketSize, &field, &fieldLength) == 0 &&
        AdaptationField_getPCR(field, fieldLength, &base, &extension) == 0)
      found = static_cast<int64_t>(base) * 300 + extension;
  }
  if (found < 0) return 1;
  *pcr27MHz = found;
  return 0;
}

}  // extern "C"
