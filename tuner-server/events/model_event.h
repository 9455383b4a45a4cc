// The model event: the one 56-byte record that every model of the tuner server exchanges
// through the runtime's slot queues, and the functions that fill, answer and send it.
//
// Records are copied into queue slots, never pointed to; a parameter that carries a pointer
// names data its sender keeps alive until the receiver is done with it.
#pragma once

#include <cstddef>
#include <cstdint>

struct _event_header_t {
    uint32_t type;           // kind, direction, module, command (see below)
    uint16_t transactionId;  // chosen by a request's sender; a reply carries the request's
    uint16_t responseMsq;    // queue that receives the reply; 0 for none
};

struct _event_t {
    _event_header_t header;
    uint32_t reserved;       // 0 when filled; carried unchanged when copied or answered
    uint64_t params[5];      // in a reply params[0] is the result
};

// Every queue of model events is created with slots of exactly this size.
static_assert(sizeof(_event_header_t) == 8);
static_assert(offsetof(_event_t, reserved) == 8);
static_assert(offsetof(_event_t, params) == 16);
static_assert(sizeof(_event_t) == 56, "a model event fills one 56-byte queue slot");

inline constexpr int kModelEventSize = static_cast<int>(sizeof(_event_t));

// Type word: bits 31-28 kind, 27-24 zero, 23-16 direction (high nibble the sending side,
// low nibble the receiving side: 1 view, 2 models), 15-8 module, 7-0 command.
inline constexpr uint32_t kEventKindRequest = 0x8;
inline constexpr uint32_t kEventKindReply = 0x4;
inline constexpr uint32_t kEventKindNotify = 0x2;
inline constexpr uint32_t kEventKindDmsInternal = 0xF;  // never passes the dispatcher

inline constexpr uint32_t kEventSideView = 0x1;
inline constexpr uint32_t kEventSideModel = 0x2;

constexpr uint32_t drtpfevent_kind(uint32_t type) { return type >> 28; }
constexpr uint32_t drtpfevent_direction(uint32_t type) { return (type >> 16) & 0xFF; }
constexpr uint32_t drtpfevent_receiver_side(uint32_t type) { return (type >> 16) & 0xF; }
constexpr uint32_t drtpfevent_module(uint32_t type) { return (type >> 8) & 0xFF; }
constexpr uint32_t drtpfevent_command(uint32_t type) { return type & 0xFF; }

// The reply type of a request: kind 4, bits 27-24 cleared, direction nibbles swapped,
// module and command kept.
constexpr uint32_t drtpfevent_reply_type(uint32_t requestType) {
    return 0x40000000u | (requestType & 0xFFFFu) | ((requestType << 4) & 0x00F00000u) |
           ((requestType >> 4) & 0x000F0000u);
}
static_assert(drtpfevent_reply_type(0x80120100u) == 0x40210100u);
static_assert(drtpfevent_reply_type(0x8F221400u) == 0x40221400u);

// Result codes carried in params[0] of replies and returned by the model functions.
inline constexpr uint32_t DRTPF_OK = 0;
inline constexpr uint32_t DRTPF_ERR_BAD_ARGUMENT = 0x80000001;
inline constexpr uint32_t DRTPF_ERR_WRONG_STATE = 0x80000002;
inline constexpr uint32_t DRTPF_ERR_BUSY = 0x80000003;
inline constexpr uint32_t DRTPF_ERR_NO_MEMORY = 0x80000004;
inline constexpr uint32_t DRTPF_ERR_DEPENDENCY = 0x8000000a;
inline constexpr uint32_t DRTPF_ERR_REFUSED = 0x8000003f;

// Queue ids: 1 to 1023 are routable, 0 means none; 1016 is the view, which has no queue.
inline constexpr uint32_t kModelQueueIdMax = 1023;
constexpr bool model_queue_routable(uint32_t qid) { return qid >= 1 && qid <= kModelQueueIdMax; }

// Sets the three header fields and clears the reserved word; the parameters stay as they are.
void drtpfevent_initializeHeader(_event_t* event, uint32_t type, uint16_t transactionId,
                                 uint16_t responseMsq);
// Fills the whole record (reserved word 0).
void drtpfevent_initialize(_event_t* event, uint32_t type, uint16_t transactionId,
                           uint16_t responseMsq, uint64_t p0, uint64_t p1, uint64_t p2,
                           uint64_t p3, uint64_t p4);
void drtpfevent_initialize_by_array(_event_t* event, uint32_t type, uint16_t transactionId,
                                    uint16_t responseMsq, const uint64_t params[5]);

// Turns a copy of a request into its reply: reply type, the request's transaction id,
// response queue id and reserved word; params[0] = result, the other parameters cleared.
void drtpfevent_make_reply(_event_t* reply, const _event_t& request, uint32_t result);

// Claims a slot of `queue` (waiting while it is full), writes type, transaction id 0,
// responseMsq, reserved 0 and the five parameters, commits it. 0, or 0xFFFFFFFF when the
// runtime gives no slot.
uint32_t drtpfevent_send(int queue, uint32_t type, uint16_t responseMsq, const uint64_t params[5]);

// Copies a whole record into a slot of `queue` (waiting while it is full); 0 or 0xFFFFFFFF.
uint32_t drtpfevent_post(int queue, const _event_t& event);

// The wake-up a model's stop posts to its task's queue after setting its stop flag: never
// waits. A full queue takes nothing (0 all the same): its reader has messages to read and
// sees the flag after the next one, while a reader that already left on the flag would never
// make the room a waiting post needs. 0xFFFFFFFF when the runtime has no such queue.
uint32_t drtpfevent_post_wake(int queue, const _event_t& event);

// Next transaction id of a model's own counter: adds 1, skipping 0 on the wrap.
constexpr uint16_t drtpfevent_next_transaction(uint16_t current) {
    uint16_t next = static_cast<uint16_t>(current + 1);
    return next == 0 ? 1 : next;
}
