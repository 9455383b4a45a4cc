/*
 * Turns an engine main code into the error shown over the picture. Constructing a ScreenError
 * resolves the code to a string-table key and that key to localised text once, so the message
 * keeps the wording chosen for the tuner paired at that moment. The two range tests at the end
 * stand alone, and the key lookup uses the conditional-access one to accept codes its switch does
 * not list.
 */
#include "tv-app/model/screen_error.h"

#include <cstdio>

#include "platform/ui/strings.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

ScreenError::ScreenError(uint32_t mainCode)
    : mainCode_(mainCode), message_(messageForMainCode(mainCode)) {}

std::optional<std::string> ScreenError::messageKeyForMainCode(uint32_t code) {
  switch (code) {
    case 0x0010:
    case 0xECFF: return std::string("LPB-EA-001");
    case 0x0200:
      return std::string(ProductNameManager::sharedInstance().connectedTunerIsBrisca()
                             ? "TUNER_IS_BUSY_BRISCA"
                             : "TUNER_IS_BUSY_LOCAL_TUNER");
    case 0xE200:
    case 0xE201:
    case 0xE202:
    case 0xE203:
    case 0xE204:
    case 0xE209:
    case 0xE210:
    case 0xE301:
    case 0xE400:
    case 0xE401:
    case 0xE402:
      break;
    default:
      // The conditional-access codes are keyed by their digits too.
      if (!IsConditionalAccessError(code)) return std::nullopt;
      break;
  }
  // The code's four hexadecimal digits in capitals.
  char key[8];
  // The mask keeps the key to four digits whatever the upper half holds, so 0xE202 gives "E202"
  // and fits the buffer with its terminator.
  std::snprintf(key, sizeof key, "%04X", code & 0xFFFFu);
  return std::string(key);
}

std::optional<std::string> ScreenError::messageForMainCode(uint32_t code) {
  const auto key = messageKeyForMainCode(code);
  if (!key) return std::nullopt;
  // The tuner-busy key's text is looked up once more, as a key or a text localised already.
  if (code == 0x0200) return quarn::ui::localized_text(quarn::ui::localized_string(*key));
  return quarn::ui::localized_string(*key);
}

// Five signal codes are ranked; the others tie at the lowest priority, so a stable sort leaves
// those in the order they were reported.
int32_t ScreenError::priority() const {
  switch (mainCode_) {
    case 0xE202: return 1;
    case 0xE204: return 2;
    case 0xE200: return 3;
    case 0xE203: return 4;
    case 0xE210: return 5;
    default: return kLowestPriority;
  }
}

bool ScreenError::isNonContract() const { return (mainCode_ >= 0x8901 && mainCode_ <= 0x8903) || mainCode_ == 0xA103; }

bool IsSignalError(uint32_t code) { return code >= 0xE200 && code <= 0xE210; }

bool IsConditionalAccessError(uint32_t code) {
  return (code >= 0xA102 && code <= 0xA107) || (code >= 0x8901 && code <= 0x8903) || code == 0xA1FF ||
         code == 0xEC01 || code == 0xEC02 || (code >= 0xEC21 && code <= 0xEC23);
}

}  // namespace mirsk
