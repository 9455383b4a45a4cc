// The disc writer's record of one recording handed over by the TV application: the hand-over
// dictionary as it came (the user interface may add keys) and every value derived from it for
// the list, the information panel and the move. No lock: the main thread changes records, the
// move thread only reads keys nothing changes while a move runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace tolva {

// The recording list's text attributes: left aligned, cut at the tail of the line, in the
// system font.
struct RecordedFileTextAttributes {
  bool leftAligned = true;
  bool truncateTail = true;
};

class TSRecordedFile {
 public:
  explicit TSRecordedFile(const quarn::Dictionary& info) { margeInfo(info); }

  const quarn::Dictionary& info() const { return info_; }
  const quarn::Value* valueForKey(const std::string& key) const;
  void setValue(const quarn::Value& value, const std::string& key) { info_[key] = value; }
  void setInfoObject(const quarn::Value& value, const std::string& key) { setValue(value, key); }
  void removeValueForKey(const std::string& key) { info_.erase(key); }
  void removeInfoForKey(const std::string& key) { removeValueForKey(key); }
  void addValuesFromDictionary(const quarn::Dictionary& d);
  void margeInfo(const quarn::Dictionary& d) { addValuesFromDictionary(d); }
  std::string description() const;
  // A copy without the keys that differ between two listings of the same recording.
  quarn::Dictionary dictionaryForMatching() const;

  std::optional<quarn::Date> recordStartTime() const { return date("RecordStartTime"); }
  std::optional<quarn::Date> recordEndTime() const { return date("RecordEndTime"); }
  uint64_t streamStartTime() const { return number("StreamStartTime"); }
  uint64_t streamEndTime() const { return number("StreamEndTime"); }
  uint16_t serviceID() const { return static_cast<uint16_t>(number("ServiceID")); }
  uint16_t directSelectionNumber() const { return static_cast<uint16_t>(number("DirectSelectionNumber")); }
  // Seconds: end minus start, else the size at 2,296,614 bytes a second.
  double duration() const;
  std::string title() const;
  std::string serviceName() const;
  uint64_t etsFileBytes() const { return number("FileBytes"); }
  std::string fileSize() const;
  bool canMove() const;
  std::string broadcastTypeString() const;
  std::string directSelectionNumberAndBranchNumber() const;
  std::string channelInfoString() const;
  std::string recordedDate() const;
  std::string genreWithNewLine(int flag) const;
  static const RecordedFileTextAttributes& attrs();

 private:
  std::optional<quarn::Date> date(const std::string& key) const;
  uint64_t number(const std::string& key) const;
  std::optional<std::string> text(const std::string& key) const;
  std::string numberText() const;

  quarn::Dictionary info_;
};

}  // namespace tolva
