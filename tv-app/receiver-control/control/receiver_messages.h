// The receiver message records the receiver control fills for the application (the message
// of a CA replacement service, an automatically displayed message, a broadcaster mail), with
// the setters that copy or convert their ARIB 8-unit text into the encoding the application
// chose, and the receiver's download handle, which never reports itself active. The records
// take no lock; the receiver control fills them under its own.
#pragma once

#include <stdint.h>

#include "tv-app/receiver-control/control/receiver_conversions.h"

// Text encodings a message record can ask for.
enum ReceiverTextEncoding : int32_t {
  kTextBroadcast = 0,  // the 8-unit bytes unchanged
  kTextShiftJis = 1,
  kTextUtf16Le = 2,
  kTextUtf8 = 3,
};

class CReceiverCaAlternative {
 public:
  static constexpr uint32_t kLargestInput = 160;
  static constexpr uint32_t kSjisCapacity = 321;
  static constexpr uint32_t kUtf16Capacity = 642;

  // A length above 160 changes nothing. A converted text longer than the 8-bit length field
  // holds is cut at its last whole character within 255 bytes.
  void setMessage(unsigned char* text, unsigned char length, BroadcastStandard standard);

  int32_t textEncoding = kTextBroadcast;
  uint16_t originalNetworkId = 0;  // of the replacement service
  uint16_t transportStreamId = 0;
  uint16_t serviceId = 0;
  uint8_t messageNumber = 0;
  uint8_t messageLength = 0;
  uint8_t jisCompatible = 0;  // handed to the UTF-16 conversion
  uint8_t message[kUtf16Capacity] = {};
};

class CReceiverAutoMessage {
 public:
  static constexpr uint32_t kLargestInput = 400;
  static constexpr uint32_t kLargestUtf8Input = 913;
  static constexpr uint32_t kSjisCapacity = 609;
  static constexpr uint32_t kUtf16Capacity = 1218;

  void setMessage(unsigned char* text, unsigned short length, BroadcastStandard standard);
  // Up to 913 bytes copied unchanged; longer texts change nothing.
  void setMessageUtf8(char* text, unsigned short length);

  int32_t textEncoding = kTextBroadcast;
  uint32_t values[3] = {};  // set by the receiver control
  uint16_t messageLength = 0;
  uint8_t jisCompatible = 0;
  uint8_t message[kUtf16Capacity] = {};
};

class CReceiverBroadcastMail {
 public:
  static constexpr uint32_t kLargestInput = 800;
  static constexpr uint32_t kSjisCapacity = 801;
  static constexpr uint32_t kUtf16Capacity = 1602;

  // Encoding 3 copies the bytes unchanged, as encoding 0 does.
  void setMessage(unsigned char* text, unsigned short length, BroadcastStandard standard);

  int32_t textEncoding = kTextBroadcast;
  uint16_t messageLength = 0;
  uint8_t jisCompatible = 0;
  uint8_t message[kUtf16Capacity] = {};
};

// The receiver's handle for a download activity. No download runs in this receiver, so the
// running-state query and the forcible cancel never find one.
class Downloader {
 public:
  bool isActive() const { return false; }

 private:
  [[maybe_unused]] void* activity_ = nullptr;
};
