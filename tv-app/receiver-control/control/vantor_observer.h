// VantorObserver: a receiver's adapter from the receiver library's notifications to note
// messages on the receiver's queue, and the table of the channels the live stream currently
// receives.
//
// Threads: receiveNotify runs on library threads (the section dispatcher, the engine's caller);
// the table has its own mutex, held from getCurrentChannels until unlockCurrentChannels.
#pragma once

#include <stdint.h>

#include <atomic>

#include "tv-app/receiver-control/control/broadcast_mail.h"
#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/unotification.h"
#include "tv-app/receiver/vantor/vantor_channel.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

class VantorObserver {
 public:
  static constexpr uint32_t kMaxChannels = 27;
  using BroadcastMail = ::BroadcastMail;

  VantorObserver();
  ~VantorObserver();
  VantorObserver(const VantorObserver&) = delete;
  VantorObserver& operator=(const VantorObserver&) = delete;

  uint32_t addObserver(IReceiverObserver* observer, VantorNotifyProperty& property);
  uint32_t removeObserver(IReceiverObserver* observer);
  // The live stream whose channels the table reads (null: none).
  void setLiveStream(IVantorLiveStream* stream) { live_.store(stream); }

  static void staticReceiveNotify(void* context, IUNotification* notification);
  void receiveNotify(IUNotification* notification);

  // The table, locked: null (and still locked) when it is not valid. unlockCurrentChannels
  // always follows.
  const CVantorChannel* getCurrentChannels(uint32_t& count);
  void unlockCurrentChannels();
  // service id 0: the first channel of the wanted kind whose service id is a multiple of 8.
  bool getCurrentChannel(uint16_t serviceId, bool oneSeg, CVantorChannel& channel);
  bool getDefaultChannel(bool oneSeg, CVantorChannel& channel);
  void clearCurrentChannels();
  void setChannel(const CVantorChannel& channel);
  bool selectedChannel(CVantorChannel& out);
  int32_t standard();
  // The ring of broadcaster mails that notification 26 fills.
  BroadcastMailServer& mailServer() { return mail_; }

  // The Japan wall-clock time of five broadcast date bytes (MJD, BCD time) as seconds since
  // 1970, whatever the host's zone; -1 when undefined.
  static int64_t broadcastSeconds(const uint8_t* bytes);

 private:
  void post(int32_t type, uint32_t sub, uint32_t word1 = 0, uint32_t word2 = 0, uint64_t wide = 0, bool useWide = false);
  bool bit(int i) const { return property_.bytes[i] != 0; }

  std::atomic<IReceiverObserver*> observer_{nullptr};
  VantorNotifyProperty property_;
  std::atomic<IVantorLiveStream*> live_{nullptr};
  std::atomic<bool> error_mark_{false};
  std::atomic<uint32_t> live_bits_{0};
  std::atomic<bool> section_started_{false};
  CLMutex table_lock_;
  CVantorChannel* table_ = nullptr;  // kMaxChannels
  uint32_t count_ = 0;
  bool valid_ = false;
  int32_t standard_ = 0;
  Mutex selected_lock_;
  CVantorChannel selected_;
  bool has_selected_ = false;
  BroadcastMailServer mail_;
};
