#include "tv-app/receiver-control/control/vantor_observer.h"

#include <time.h>

#include <new>

#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/vantor/stream_information.h"

VantorObserver::VantorObserver() : table_(new (std::nothrow) CVantorChannel[kMaxChannels]) {}

VantorObserver::~VantorObserver() { delete[] table_; }

uint32_t VantorObserver::addObserver(IReceiverObserver* observer, VantorNotifyProperty& property) {
  if (observer == nullptr) return kReceiverInvalidArgument;
  if (observer_.load() != nullptr) return kReceiverBusy;
  property_ = property;
  observer_.store(observer);
  return kReceiverOk;
}

uint32_t VantorObserver::removeObserver(IReceiverObserver* observer) {
  if (observer == nullptr || observer_.load() != observer) return kReceiverInvalidArgument;
  observer_.store(nullptr);
  return kReceiverOk;
}

void VantorObserver::staticReceiveNotify(void* context, IUNotification* notification) {
  if (context != nullptr && notification != nullptr) static_cast<VantorObserver*>(context)->receiveNotify(notification);
}

void VantorObserver::post(int32_t type, uint32_t sub, uint32_t word1, uint32_t word2, uint64_t wide, bool useWide) {
  IReceiverObserver* o = observer_.load();
  if (o == nullptr) return;
  note_msg_t m{};
  m.type = type;
  m.sub = sub;
  if (useWide) {
    m.word1 = static_cast<uint32_t>(wide);
    m.word2 = static_cast<uint32_t>(wide >> 32);
  } else {
    m.word1 = word1;
    m.word2 = word2;
  }
  o->notify(&m);
}

int64_t VantorObserver::broadcastSeconds(const uint8_t* b) {
  if (b == nullptr) return -1;
  const uint32_t mjd = (static_cast<uint32_t>(b[0]) << 8) | b[1];
  if (mjd == 0xFFFF) return -1;
  int hour, minute, second;
  if (BCD_getTime(b + 2, &hour, &minute, &second) != 0) return -1;
  int year, month, day;
  mjd_toYMD(mjd, &year, &month, &day);
  // The broadcast fields are Japan wall-clock time; timegm reads them without any host zone.
  struct tm t {};
  t.tm_year = year;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

void VantorObserver::receiveNotify(IUNotification* n) {
  if (observer_.load() == nullptr) return;
  const uint32_t type = n->getType();
  const uint32_t value = n->getValue();
  switch (type) {
    case 4:
      if (bit(2) && error_mark_.exchange(false)) {
        post(1, 101, 0xE202);
        post(1, 101, 0xE203);
      }
      error_mark_.store(false);
      break;
    case 10:
      if (bit(2)) {
        uint32_t code = 0, sub = 0;
        const uint32_t low = value & 0xFFFF;
        if (low >= 0x2000 && low <= 0x4020) {
          code = (value >> 4) & 0xFFFF;
          sub = value & 0xF;
        }
        post(1, 100, code, sub);
        error_mark_.store(true);
      }
      break;
    case 11: {
      if (!bit(3)) break;
      const uint32_t bits = live_bits_.fetch_or(value) | value;
      const bool both = (bits & 1) && (bits & 8);
      if (value != 1 && !both) break;
      {
        CLLocker hold(&table_lock_);
        IVantorLiveStream* live = live_.load();
        uint32_t count = kMaxChannels;
        if (live != nullptr && table_ != nullptr && live->getChannels(table_, count) == 0) {
          valid_ = true;
          count_ = count > kMaxChannels ? kMaxChannels : count;
          IVantorStreamInformation* info = nullptr;
          if (live->queryStreamInformationInterface(&info) == 0 && info != nullptr) {
            standard_ = info->getVantorStandard();
            info->release();
          }
        } else {
          valid_ = false;
          count_ = 0;
        }
      }
      if (value == 1) post(26, 0);
      if (both) {
        live_bits_.store(0);
        post(16, 0);
      }
      break;
    }
    case 12: post(3, 11); break;
    case 14: post(3, 12); break;
    case 16: post(3, 13, value); break;
    case 18: post(3, 14, value); break;
    case 20:
      if (bit(4)) post(4, 0, value);
      break;
    case 22: {
      auto* info = static_cast<CVantorStreamInformation*>(n->getSender());
      uint8_t rating = 0;
      if (info != nullptr && info->getParentalRate(&rating) < 0x40000000u) post(5, 0, rating);
      break;
    }
    case 23: {
      auto* info = static_cast<CVantorStreamInformation*>(n->getSender());
      const int64_t t = info != nullptr ? broadcastSeconds(info->getDate()) : -1;
      if (t >= 0) post(37, 0, 0, 0, static_cast<uint64_t>(t), true);
      break;
    }
    case 26: {
      // A broadcaster mail: into the next free slot of the ring, stamped with the time and the
      // broadcast type of the selected channel; a full ring drops it.
      if (!bit(6)) break;
      auto* info = static_cast<CVantorStreamInformation*>(n->getSender());
      if (info == nullptr) break;
      mail_.lock();
      BroadcastMail* slot = mail_.writeSlot();
      if (slot == nullptr) {
        mail_.unlock();
        break;
      }
      const uint32_t r = info->getBroadcastMail(&slot->mail);
      cmc_time_get(&slot->receiveTime);
      CVantorChannel selected;
      slot->broadcastType = selectedChannel(selected) ? ReceiverConversions::getBroadcastType(selected.getNetworkID()) : 0;
      if (r < 0x40000000u) {
        mail_.add(slot);
        post(11, 0);
      } else {
        mail_.unlock();
      }
      break;
    }
    case 30:
    case 31:
    case 32:
    case 33:
      if (section_started_.load() || type == 30) post(22, type, value & 0xFFFF, value >> 16);
      break;
    case 44: post(10, 3); break;
    default: break;
  }
}

const CVantorChannel* VantorObserver::getCurrentChannels(uint32_t& count) {
  table_lock_.lock();
  count = valid_ ? count_ : 0;
  return valid_ ? table_ : nullptr;
}

void VantorObserver::unlockCurrentChannels() { table_lock_.unlock(); }

bool VantorObserver::getCurrentChannel(uint16_t serviceId, bool oneSeg, CVantorChannel& channel) {
  if (serviceId == 0) return getDefaultChannel(oneSeg, channel);
  CLLocker hold(&table_lock_);
  if (!valid_) return false;
  for (uint32_t i = 0; i < count_; ++i)
    if (table_[i].getServiceID() == serviceId) {
      channel = table_[i];
      return true;
    }
  return false;
}

bool VantorObserver::getDefaultChannel(bool oneSeg, CVantorChannel& channel) {
  CLLocker hold(&table_lock_);
  if (!valid_) return false;
  for (uint32_t i = 0; i < count_; ++i) {
    const CVantorChannel& c = table_[i];
    if (c.isOneSegmentBroadcast(standard_) != oneSeg) continue;
    if (c.getServiceID() % 8 != 0) continue;
    channel = c;
    return true;
  }
  return false;
}

void VantorObserver::clearCurrentChannels() {
  CLLocker hold(&table_lock_);
  valid_ = false;
  count_ = 0;
}

void VantorObserver::setChannel(const CVantorChannel& channel) {
  Lock hold(selected_lock_);
  selected_ = channel;
  has_selected_ = true;
}

bool VantorObserver::selectedChannel(CVantorChannel& out) {
  Lock hold(selected_lock_);
  if (!has_selected_) return false;
  out = selected_;
  return true;
}

int32_t VantorObserver::standard() {
  CLLocker hold(&table_lock_);
  return standard_;
}
