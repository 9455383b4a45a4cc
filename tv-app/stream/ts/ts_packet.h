// Field readers of MPEG-2 transport-stream packets and adaptation fields, the continuity check
// shared by every consumer of packets, the packet composer that cuts a byte stream into
// packets, and the PID filter that calls one handler per PID. Results: 0 success, 1 "not
// present", -1 bad arguments or a malformed packet. The composer and the filter live in memory
// given by their owner (a MemoryResource block of at least the *_getMemorySize bytes); they
// take no locks and allocate nothing, so the owner serialises every call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kTsPacketSize = 188, kTsNullPid = 8191 };

typedef struct MemoryResource {
  void* block;
  size_t size;
  void (*release)(void* block, void* argument);  // called by *_delete when not null
  void* argument;
} MemoryResource;

int32_t TS_Packet_getSyncByte(const uint8_t* packet, uint32_t length, uint8_t* out);
int32_t TS_Packet_getTransportErrorIndicator(const uint8_t* packet, uint32_t length, uint8_t* out);
int32_t TS_Packet_getPayloadUnitStartIndicator(const uint8_t* packet, uint32_t length, uint8_t* out);
int32_t TS_Packet_getPid(const uint8_t* packet, uint32_t length, uint16_t* out);
int32_t TS_Packet_getContinuityCounter(const uint8_t* packet, uint32_t length, uint8_t* out);
// The field from byte 4; its length includes its own length byte.
int32_t TS_Packet_getAdaptationField(const uint8_t* packet, uint32_t length, const uint8_t** field,
                                     uint32_t* fieldLength);
// The payload up to the end of the given length (at most the first 188 bytes).
int32_t TS_Packet_getPayload(const uint8_t* packet, uint32_t length, const uint8_t** payload,
                             uint32_t* payloadLength);
int32_t TS_Packet_checkValidity(const uint8_t* packet, uint32_t length, int32_t* invalid);

int32_t AdaptationField_getAdaptationFieldLength(const uint8_t* field, uint32_t length, uint8_t* out);
int32_t AdaptationField_getDiscontinuityIndicator(const uint8_t* field, uint32_t length, uint8_t* out);
int32_t AdaptationField_getRandomAccessIndicator(const uint8_t* field, uint32_t length, uint8_t* out);
int32_t AdaptationField_getElementaryStreamPriorityIndicator(const uint8_t* field, uint32_t length, uint8_t* out);
int32_t AdaptationField_getPCR(const uint8_t* field, uint32_t length, uint64_t* base, uint16_t* extension);
int32_t AdaptationField_checkValidity(const uint8_t* field, uint32_t length, int32_t* invalid);

typedef struct ContinuityState {
  uint8_t lastCounter;         // 0xFF: none
  uint8_t pendingDiscontinuity;
} ContinuityState;
// Checks a 188-byte packet's counter against the state and moves the state on. *discontinuity:
// 0 none, 1 a gap of the counter (data went missing), kAnnouncedBreak a break the packet's
// discontinuity_indicator announces.
inline constexpr int32_t kAnnouncedBreak = 2;
int32_t UpdateContinuityCounter(const uint8_t* packet, ContinuityState* state, int32_t* discontinuity);

typedef struct TS_PacketComposer TS_PacketComposer;
uint32_t TS_PacketComposer_getMemorySize(void);
TS_PacketComposer* TS_PacketComposer_create(const char* name, const MemoryResource* memory);
int32_t TS_PacketComposer_setTsPacketSize(TS_PacketComposer* c, uint32_t size);
int32_t TS_PacketComposer_assumeAlignment(TS_PacketComposer* c, int32_t flag);
// 0 accepted, 1 ignored (aligned input that does not begin with 0x47).
int32_t TS_PacketComposer_setBuffer(TS_PacketComposer* c, const uint8_t* bytes, uint32_t length);
// The next packet (188 bytes readable; with 192-byte packets the other 4 bytes around it), or
// null when the input is used up. Valid until the next call.
const uint8_t* TS_PacketComposer_getTSPacket(TS_PacketComposer* c);
int32_t TS_PacketComposer_clear(TS_PacketComposer* c);
int32_t TS_PacketComposer_getStatistics(TS_PacketComposer* c, uint64_t* inputBytes, uint64_t* outputBytes);
int32_t TS_PacketComposer_delete(TS_PacketComposer* c);

// The last PCR (27 MHz units) carried in a block of packets laid out in units of `unitSize`
// bytes with the packet `syncOffset` bytes into each (188/0, 192/0 or 192/4 for time-stamped
// packets, 204/0). A block that does not begin on a unit boundary is read on the grid its sync
// bytes make. 0 found, 1 none (no PCR, or no grid of at least three units), -1 bad arguments.
int32_t TS_findLastPcr(const uint8_t* bytes, size_t length, uint32_t unitSize, uint32_t syncOffset,
                       int64_t* pcr27MHz);

typedef void (*PID_FilterHandler)(const uint8_t* packet, void* userData);
typedef struct PID_Filter PID_Filter;
uint32_t PID_Filter_getMemorySize(void);
PID_Filter* PID_Filter_create(const MemoryResource* memory);
int32_t PID_Filter_addHandler(PID_Filter* f, uint16_t pid, PID_FilterHandler handler, void* userData,
                              const char* name);
int32_t PID_Filter_removeHandler(PID_Filter* f, uint16_t pid, PID_FilterHandler handler);
int32_t PID_Filter_getPIDList(PID_Filter* f, uint16_t* pids, uint32_t max, uint32_t* count);
int32_t PID_Filter_setTSPacket(PID_Filter* f, const uint8_t* packet, uint32_t length);
int32_t PID_Filter_clear(PID_Filter* f);
int32_t PID_Filter_delete(PID_Filter* f);

#ifdef __cplusplus
}
#endif
