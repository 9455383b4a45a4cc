// The interface through which the application model drives a receiver (IReceiverControl), the
// sink of a receiver's internal note messages (IReceiverObserver), the note message itself and
// the creation record every receiver object copies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_param.h"
#include "tv-app/receiver-control/control/receiver_result.h"
#include "tv-app/receiver/platform/receiver_init_param.h"

class IVelmoraObserver;

// One message posted to a receiver's IReceiverObserver; the note queue copies it whole.
struct note_msg_t {
  int32_t type;     // 0-43; 0 ends the task thread
  uint32_t sub;     // kind within the type
  uint32_t word1;   // read as 64 bits together with word2 where a handler says so
  uint32_t word2;
  uint32_t count;   // count or length
  uint32_t word3;
  void* pointer1;   // a value pointer
  void* pointer2;   // a buffer allocated by the poster; the handler frees it
};
static_assert(offsetof(note_msg_t, pointer1) == 24, "note_msg_t words");
static_assert(sizeof(note_msg_t) == 24 + 2 * sizeof(void*), "note_msg_t is copied whole by the note queue");

class IReceiverObserver {
 public:
  virtual ~IReceiverObserver() = default;
  virtual uint32_t notify(const note_msg_t* message) = 0;
};

// Every operation answers a receiver result (receiver_result.h).
class IReceiverControl {
 public:
  virtual ~IReceiverControl() = default;
  virtual uint32_t init() = 0;
  virtual uint32_t term() = 0;
  virtual uint32_t addObserver(IVelmoraObserver* observer) = 0;
  virtual uint32_t removeObserver(IVelmoraObserver* observer) = 0;
  virtual uint32_t get(IReceiverParam* param) = 0;
  virtual uint32_t set(IReceiverParam* param) = 0;
  virtual uint32_t execute(IReceiverParam* param) = 0;
};
