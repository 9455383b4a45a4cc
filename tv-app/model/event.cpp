/*
 * Converts between the engine's loosely typed programme dictionary and a typed Event. Reading goes
 * through three small helpers that turn a missing, null or wrongly typed entry into an empty
 * optional, so a bad entry costs one property and not the whole event. The genre is not
 * symmetrical: content bytes come in and a name goes out, so an Event read back from its own
 * dictionary does not recover its genre.
 */
#include "tv-app/model/event.h"

#include "tv-app/model/genres.h"

namespace mirsk {

namespace {

// Treats a null value like an absent key. The pointer refers into the dictionary and is valid only
// while that entry lives.
const quarn::Value* find(const quarn::Dictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() || it->second.is_null() ? nullptr : &it->second;
}

std::optional<std::string> text(const quarn::Dictionary& d, const char* key) {
  const quarn::Value* v = find(d, key);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

// The cast keeps just the low bits of a value too wide for T: 300 read as uint8_t becomes 44.
template <typename T>
std::optional<T> number(const quarn::Dictionary& d, const char* key) {
  const quarn::Value* v = find(d, key);
  if (!v || !v->is_number()) return std::nullopt;
  return static_cast<T>(v->to_integer());
}

}  // namespace

Event Event::initWithDictionary(const quarn::Dictionary& info) {
  Event e;
  e.eventId = number<uint16_t>(info, kProgramEventId);
  e.eventName = text(info, kProgramEventName);
  if (const quarn::Value* v = find(info, kProgramStartDate); v && v->date()) e.startDate = *v->date();
  // An unsigned whole number of seconds: 1799.6 is 1799.
  if (const quarn::Value* v = find(info, kProgramDuration); v && v->is_number()) {
    const double d = v->to_real();
    // The test for a positive value comes first because converting a negative double to unsigned
    // is undefined; NaN fails it too and gives 0.
    e.duration = d > 0 ? static_cast<double>(static_cast<uint64_t>(d)) : 0;
  }
  e.eventDescription = text(info, kProgramEventDescription);
  e.extendedDescription = text(info, kProgramEventExtendedDescription);
  e.rating = number<uint8_t>(info, kProgramParentalRating);
  e.nextEventId = number<int32_t>(info, kProgramNextEventId);
  unsigned first = 0;
  if (const quarn::Value* v = find(info, kProgramGenre)) {
    if (v->array() && !v->array()->empty()) {
      first = static_cast<unsigned>((*v->array())[0].to_integer()) & 0xFF;
    } else if (v->data() && !v->data()->empty()) {
      first = (*v->data())[0];
    }
  }
  // A first byte of 0x75 gives 7. Nibbles 12 to 15 take the name of genre 15, and the text is
  // empty when the table has no name to offer.
  e.mainGenre = genreName(first >> 4).value_or("");
  if (const quarn::Value* v = find(info, kProgramItems); v && v->array()) e.items = *v->array();
  return e;
}

quarn::Dictionary Event::dictionalize() const {
  quarn::Dictionary d;
  if (eventId) d[kProgramEventId] = quarn::Value(int64_t{*eventId});
  if (eventName) d[kProgramEventName] = quarn::Value(*eventName);
  if (startDate) d[kProgramStartDate] = quarn::Value(*startDate);
  d[kProgramDuration] = quarn::Value(static_cast<int64_t>(duration > 0 ? static_cast<uint64_t>(duration) : 0));
  if (eventDescription) d[kProgramEventDescription] = quarn::Value(*eventDescription);
  if (extendedDescription) d[kProgramEventExtendedDescription] = quarn::Value(*extendedDescription);
  if (rating) d[kProgramParentalRating] = quarn::Value(int64_t{*rating});
  if (nextEventId) d[kProgramNextEventId] = quarn::Value(int64_t{*nextEventId});
  d[kProgramGenre] = quarn::Value(mainGenre);
  if (items) d[kProgramItems] = quarn::Value(*items);
  return d;
}

}  // namespace mirsk
