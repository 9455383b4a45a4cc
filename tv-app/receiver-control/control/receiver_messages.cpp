#include "tv-app/receiver-control/control/receiver_messages.h"

#include <string.h>

namespace {

// The length of the longest run of whole characters from the start of a converted text that
// fits in `limit` bytes: UTF-16LE never ends on the high half of a surrogate pair, Shift_JIS
// never on a lead byte without its trail byte.
uint32_t wholeCharacters(const uint8_t* text, uint32_t length, uint32_t limit, int32_t encoding) {
  if (length <= limit) return length;
  if (encoding == kTextUtf16Le) {
    uint32_t cut = limit & ~1u;
    if (cut >= 2) {
      const uint16_t last = static_cast<uint16_t>(text[cut - 2] | text[cut - 1] << 8);
      if (last >= 0xD800 && last <= 0xDBFF) cut -= 2;
    }
    return cut;
  }
  uint32_t at = 0;
  while (at < limit) {
    const uint8_t b = text[at];
    const uint32_t width = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
    if (at + width > limit) break;
    at += width;
  }
  return at;
}

// Writes the text by encoding and answers the length the record stores. Encodings the record
// does not write give 0: a length over bytes the buffer does not hold would be read as text.
template <typename Record>
uint32_t setText(Record& r, const unsigned char* text, uint32_t length, BroadcastStandard standard, bool rawUtf8) {
  switch (r.textEncoding) {
    case kTextUtf8:
      if (!rawUtf8) return 0;
      [[fallthrough]];
    case kTextBroadcast:
      if (length != 0) memcpy(r.message, text, length);
      return length;
    case kTextShiftJis: {
      uint32_t produced = Record::kSjisCapacity;
      return ReceiverConversions::toSjis(text, length, r.message, produced, standard) ? produced : 0;
    }
    case kTextUtf16Le: {
      uint32_t produced = Record::kUtf16Capacity;
      return ReceiverConversions::toUtf16LE(text, length, r.message, produced, r.jisCompatible != 0, standard)
                 ? produced
                 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

void CReceiverCaAlternative::setMessage(unsigned char* text, unsigned char length, BroadcastStandard standard) {
  if (length > kLargestInput) return;
  messageLength = length;
  const uint32_t produced = setText(*this, text, length, standard, false);
  // The length field is 8 bits wide: keep the whole characters that fit and clear the rest.
  const uint32_t kept = wholeCharacters(message, produced, 255, textEncoding);
  if (kept < produced) memset(message + kept, 0, produced - kept);
  messageLength = static_cast<uint8_t>(kept);
}

void CReceiverAutoMessage::setMessage(unsigned char* text, unsigned short length, BroadcastStandard standard) {
  if (length > kLargestInput) return;
  messageLength = static_cast<uint16_t>(setText(*this, text, length, standard, false));
}

void CReceiverAutoMessage::setMessageUtf8(char* text, unsigned short length) {
  if (length > kLargestUtf8Input) return;
  messageLength = length;
  if (length != 0) memcpy(message, text, length);
}

void CReceiverBroadcastMail::setMessage(unsigned char* text, unsigned short length, BroadcastStandard standard) {
  if (length > kLargestInput) return;
  messageLength = static_cast<uint16_t>(setText(*this, text, length, standard, true));
}
