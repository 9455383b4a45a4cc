// What a receiver reports to the application model: the observer interface the model
// implements and the note classes the receiver's task thread builds on its stack and delivers.
// A note lives only for the duration of the observer's notify; the arrays it points to belong
// to the note (or to the handler that built it), so the observer copies what it keeps.
#pragma once

#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_param.h"

class IVelmoraNote {
 public:
  virtual ~IVelmoraNote() = default;
  virtual int32_t getType() const = 0;
};

class IVelmoraObserver {
 public:
  virtual ~IVelmoraObserver() = default;
  virtual int32_t notify(const IVelmoraNote* note) = 0;
};

template <int32_t Id>
class VelmoraNoteOf : public IVelmoraNote {
 public:
  static constexpr int32_t kType = Id;
  int32_t getType() const override { return Id; }
};

// 0: a reception error (kind 1) or a tuner error (kind 3), shown or cleared.
class VelmoraInformation : public VelmoraNoteOf<0> {
 public:
  ~VelmoraInformation() override { delete[] values; }
  int32_t kind = 0;
  int32_t cleared = 0;
  int32_t code = 0;
  int32_t subcode = 0;
  int32_t isFullseg = 0;
  int32_t count = 0;
  int32_t* values = nullptr;  // owned
};

// 1: channel-scan progress; kind 2 ends the scan.
class VelmoraScan : public VelmoraNoteOf<1> {
 public:
  int32_t kind = 0;
  uint32_t progress[4] = {};  // word1, word2, count, word3 (channels found)
  const IReceiverParam::Channel* channels = nullptr;  // progress[3] entries, the handler's
};

class VelmoraProgramUpdate : public VelmoraNoteOf<2> {
 public:
  int16_t serviceId = 0;
  int32_t isFullseg = 0;
};

class VelmoraCaAlternative : public VelmoraNoteOf<3> {
 public:
  uint8_t flag = 0;
  int32_t reserved = 0;
};

class VelmoraParentalLock : public VelmoraNoteOf<4> {
 public:
  uint8_t locked = 0;
};

class VelmoraBroadcastMail : public VelmoraNoteOf<5> {};

// 6: the automatic-display message is to be shown (or no longer).
class VelmoraAutoMessage : public VelmoraNoteOf<6> {
 public:
  bool display = false;
};

class VelmoraBoardState : public VelmoraNoteOf<7> {
 public:
  int32_t state = 0;
};

class VelmoraFirmwareProgress : public VelmoraNoteOf<9> {
 public:
  int32_t kind = 0;
  int32_t value = 0;
};

class VelmoraContentUpdate : public VelmoraNoteOf<10> {
 public:
  int32_t kind = 0;
  int32_t value = 0;
  void* buffer = nullptr;  // freed by the handler after delivery
};

class VelmoraContent : public VelmoraNoteOf<11> {};
class VelmoraReservation : public VelmoraNoteOf<12> {};

// The common base of the channel and the NIT note.
class IVelmoraChannel {
 public:
  virtual ~IVelmoraChannel() = default;
  const IReceiverParam::Channel* channels = nullptr;
  int32_t count = 0;  // at most 27
  int32_t isFullseg = 0;
};

class VelmoraChannel : public VelmoraNoteOf<13>, public IVelmoraChannel {};
class VelmoraNit : public VelmoraNoteOf<14>, public IVelmoraChannel {};

class VelmoraEpg : public VelmoraNoteOf<15> {
 public:
  ~VelmoraEpg() override { delete[] serviceIds; }
  int32_t wave = 1;
  int32_t count = 0;
  uint16_t* serviceIds = nullptr;  // owned
};

class VelmoraEpgProgress : public VelmoraNoteOf<16> {
 public:
  int32_t stage = 0;
  uint64_t value = 0;
  int32_t waves = 0;
};

class VelmoraStreamMessage : public VelmoraNoteOf<17> {
 public:
  ~VelmoraStreamMessage() override { delete[] values; }
  int32_t event = 0;
  int32_t cleared = 0;
  int32_t value = 0;
  int32_t isFullseg = 0;
  int32_t count = 0;
  int32_t* values = nullptr;  // owned
};

class VelmoraReceiverMessage : public VelmoraNoteOf<18> {};

class VelmoraComponentCount : public VelmoraNoteOf<19> {
 public:
  int32_t kind = 0;  // 0 video, 1 audio, 2 captions or superimposed text
  int32_t count = 0;
  int32_t isFullseg = 0;
};

class VelmoraBmlSound : public VelmoraNoteOf<30> {
 public:
  int32_t kind = 0;
  int32_t value = 0;
  uint8_t flag = 1;
};

class VelmoraSegmentChange : public VelmoraNoteOf<31> {
 public:
  int32_t first = 0;
  int32_t second = 0;
};

class VelmoraTOT : public VelmoraNoteOf<32> {
 public:
  uint32_t time = 0;
};

class VelmoraBmlAuthorization : public VelmoraNoteOf<33> {};

class VelmoraSearch : public VelmoraNoteOf<34> {
 public:
  uint8_t kind = 0;
  uint64_t value = 0;
  uint8_t found = 0;
  uint8_t last = 0;
};

class VelmoraRequestDeleteNvram : public VelmoraNoteOf<35> {
 public:
  uint8_t flag = 0;
  int32_t value = 0;
  void* pointer = nullptr;
};
