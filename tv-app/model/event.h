// Event: one broadcast programme as the engine reports it for a channel, with its dictionary
// form under the "Program..." keys that the engine converter and the programme guide share.
// A value type: copies keep every property (the main genre included) without going through the
// dictionary form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace mirsk {

inline constexpr const char* kProgramEventId = "ProgramEventId";
inline constexpr const char* kProgramEventName = "ProgramEventName";
inline constexpr const char* kProgramStartDate = "ProgramStartDate";
inline constexpr const char* kProgramDuration = "ProgramDuration";
inline constexpr const char* kProgramEventDescription = "ProgramEventDescription";
inline constexpr const char* kProgramEventExtendedDescription = "ProgramEventExtendedDescription";
inline constexpr const char* kProgramParentalRating = "ProgramParentalRating";
inline constexpr const char* kProgramNextEventId = "ProgramNextEventId";
inline constexpr const char* kProgramGenre = "ProgramGenre";
inline constexpr const char* kProgramItems = "items";

class Event {
 public:
  Event() = default;
  // From the engine's dictionary: the optional properties as they are (absent keys leave
  // them empty), the duration as whole seconds, the main genre's name from the first genre
  // byte's high nibble ("ProgramGenre", an array of the content-nibble bytes; absent = 0).
  static Event initWithDictionary(const quarn::Dictionary& info);
  // Each present property under its key, "ProgramDuration" always (whole seconds) and
  // "ProgramGenre" as the main genre's name.
  quarn::Dictionary dictionalize() const;

  bool operator==(const Event&) const = default;

  std::optional<uint16_t> eventId;
  std::optional<std::string> eventName;
  std::optional<quarn::Date> startDate;
  double duration = 0;
  std::optional<std::string> eventDescription;
  std::optional<std::string> extendedDescription;
  std::optional<uint8_t> rating;
  std::optional<int32_t> nextEventId;
  std::string mainGenre;
  std::optional<quarn::Array> items;  // {"name", "text"} dictionaries
};

}  // namespace mirsk
