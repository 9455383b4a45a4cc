// ClientMainControl: the TV application's one receiver factory and owner of receivers, a table
// of eight slots. Receivers are made with nothrow allocation: a failed allocation answers null
// and leaves the slot free; nothing is thrown across the interface.
#pragma once

#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_control.h"

struct ReceiverCreateParam {
  int32_t type;
  uint8_t flag;
  int32_t standard;
};

class ClientMainControl {
 public:
  static constexpr int kSlots = 8;
  struct Slot {
    int32_t number;
    IReceiverControl* receiver;
  };

  static ClientMainControl* create();
  // Null does nothing; otherwise term() and delete. Answers null.
  static ClientMainControl* destroy(ClientMainControl* table);

  // Renumbers the slots 1-8 and empties them (receivers are not deleted). 0.
  uint32_t init();
  // Null when every slot is taken, the type is not one of 257, 258, 259, 260, 1284, 20485, or
  // memory is short. The receiver is not initialised: the caller calls init (and term before
  // destroying it).
  IReceiverControl* createReceiver(ReceiverCreateParam& param);
  // Deletes the receiver (without term) and frees its slot; null or a receiver the table does
  // not hold does nothing. Null always.
  IReceiverControl* destroyReceiver(IReceiverControl* receiver);
  Slot* getEmptyReceiver();
  IReceiverControl** getEmptyReceiverRef();
  Slot* getReceiver(IReceiverControl* receiver);
  int getReceiverCount();
  // Deletes every receiver, slot 1 first. 0.
  uint32_t term();

 private:
  ClientMainControl();
  ~ClientMainControl() = default;
  Slot slots_[kSlots];
};
