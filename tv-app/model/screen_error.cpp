#include "tv-app/model/screen_error.h"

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
    case 0xE200: return std::string("E200");
    case 0xE201: return std::string("E201");
    case 0xE202: return std::string("E202");
    case 0xE203: return std::string("E203");
    case 0xE204: return std::string("E204");
    case 0xE209: return std::string("E209");
    case 0xE210: return std::string("E210");
    case 0xE301: return std::string("E301");
    case 0xE400: return std::string("E400");
    case 0xE401: return std::string("E401");
    case 0xE402: return std::string("E402");
    default: return std::nullopt;
  }
}

std::optional<std::string> ScreenError::messageForMainCode(uint32_t code) {
  const auto key = messageKeyForMainCode(code);
  if (!key) return std::nullopt;
  return quarn::ui::localized_string(*key);
}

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

bool IsSignalError(uint32_t code) { return code >= 0xE200 && code <= 0xE210; }

}  // namespace mirsk
