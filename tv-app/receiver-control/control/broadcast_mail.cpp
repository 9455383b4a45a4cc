#include "tv-app/receiver-control/control/broadcast_mail.h"

BroadcastMailServer::BroadcastMailServer() { cmc_mutex_init(&mutex_); }

BroadcastMailServer::~BroadcastMailServer() { cmc_mutex_term(&mutex_); }

uint32_t BroadcastMailServer::add(BroadcastMail* slot) {
  if (slot == nullptr || slot != write_) {
    unlock();
    return kNotTheSlot;
  }
  write_ = next(slot);
  ++count_;
  if (read_ == nullptr) read_ = slot;
  if (count_ == kSlots) write_ = nullptr;
  unlock();
  return 0;
}

uint32_t BroadcastMailServer::remove(BroadcastMail* mail) {
  if (mail == nullptr || mail != read_) {
    unlock();
    return kNotTheSlot;
  }
  const bool wasFull = count_ == kSlots;
  read_ = next(mail);
  --count_;
  if (count_ == 0) read_ = nullptr;
  if (wasFull) write_ = mail;
  unlock();
  return 0;
}
