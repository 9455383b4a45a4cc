// BroadcastMailServer: the ring of five broadcaster-mail slots that the receiver's Vantor
// observer fills (one mail per announcement from the stream information) and the receiver
// control reads. A fixed ring, not a list: a mail that arrives while five are held is dropped
// by the writer, which finds no write slot.
//
// Locking: one recursive ring lock guards the count, the slot pointers and the slot contents.
// The writer takes it (lock()), checks writeSlot(), fills that slot and calls add(), which
// releases it. The reader takes it, reads the mail at readSlot() and calls remove(), which
// releases it. The ring's slots live as long as the server.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/runtime/cmc.h"
#include "tv-app/receiver/vantor/broadcast_mail_record.h"

// One slot of the ring (the receiver's observer names it VantorObserver::BroadcastMail).
struct BroadcastMail {
  cmc_time_t receiveTime;   // as cmc_time_get filled it when the mail arrived
  int32_t broadcastType;    // library broadcast type of the channel being viewed (2 BS, 3 CS)
  VantorBroadcastMail mail;
};

class BroadcastMailServer {
 public:
  static constexpr uint32_t kSlots = 5;
  static constexpr uint32_t kNotTheSlot = 0x80000001u;

  BroadcastMailServer();
  ~BroadcastMailServer();
  BroadcastMailServer(const BroadcastMailServer&) = delete;
  BroadcastMailServer& operator=(const BroadcastMailServer&) = delete;

  void lock() { cmc_mutex_lock(&mutex_); }
  void unlock() { cmc_mutex_unlock(&mutex_); }

  // Commits the write slot the caller filled with the ring lock held, and releases the lock:
  // 0, or 0x80000001 (lock released, nothing changed) when `slot` is not the write slot.
  uint32_t add(BroadcastMail* slot);
  // Frees the read slot the caller read with the ring lock held, and releases the lock: 0, or
  // 0x80000001 (lock released, nothing changed) when `mail` is not the read slot.
  uint32_t remove(BroadcastMail* mail);

  // Read with the ring lock held.
  uint32_t count() const { return count_; }
  BroadcastMail* readSlot() const { return read_; }    // the oldest mail; null when empty
  BroadcastMail* writeSlot() const { return write_; }  // the next free slot; null when full
  BroadcastMail* slot(uint32_t i) { return &slots_[i]; }

 private:
  BroadcastMail* next(BroadcastMail* s) { return s == last_ ? &slots_[0] : s + 1; }

  uint32_t count_ = 0;
  BroadcastMail slots_[kSlots] = {};
  cmc_mutex_t mutex_;
  BroadcastMail* read_ = nullptr;
  BroadcastMail* write_ = &slots_[0];
  BroadcastMail* const last_ = &slots_[kSlots - 1];
};
