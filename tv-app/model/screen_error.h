// ScreenError: one error shown over the picture (the engine's main code, its message from the
// string tables, its display priority, lower first, and whether it is a no-contract error),
// and the signal and conditional-access tests of a code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirsk {

class ScreenError {
 public:
  static constexpr int32_t kLowestPriority = 2147483647;

  explicit ScreenError(uint32_t mainCode);

  // The localised message of the code's key; none for a code without one.
  static std::optional<std::string> messageForMainCode(uint32_t mainCode);
  // The string-table key of the code (0x0200's depends on the paired model); none without one.
  static std::optional<std::string> messageKeyForMainCode(uint32_t mainCode);
  int32_t priority() const;
  // 0x8901 to 0x8903 and 0xA103: a pay service the viewer has not subscribed to.
  bool isNonContract() const;
  uint32_t mainCode() const { return mainCode_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  uint32_t mainCode_;
  std::optional<std::string> message_;
};

// 0xE200 to 0xE210 inclusive.
bool IsSignalError(uint32_t mainCode);
// 0xA102 to 0xA107, 0x8901 to 0x8903, 0xA1FF, 0xEC01, 0xEC02, 0xEC21 to 0xEC23.
bool IsConditionalAccessError(uint32_t mainCode);

}  // namespace mirsk
