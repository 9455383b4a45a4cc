#include "disc-writer/app/move/recorded_file.h"

#include <cstdio>

#include "disc-writer/app/util/app_utilities.h"
#include "platform/foundation/value_json.h"

namespace tolva {
namespace {

constexpr uint64_t kBytesPerSecond = 2296614;
constexpr double kDateShift = 15;  // seconds the list's date texts are moved on

std::string unknown() { return localizedString("Unknown"); }

}  // namespace

const quarn::Value* TSRecordedFile::valueForKey(const std::string& key) const {
  const auto it = info_.find(key);
  return it == info_.end() ? nullptr : &it->second;
}

void TSRecordedFile::addValuesFromDictionary(const quarn::Dictionary& d) {
  for (const auto& [key, value] : d) info_[key] = value;
}

std::string TSRecordedFile::description() const { return quarn::to_json(quarn::Value(info_), true); }

quarn::Dictionary TSRecordedFile::dictionaryForMatching() const {
  quarn::Dictionary copy = info_;
  for (const char* key : {"AudioComponentTag", "AudioList", "BilingualMode", "Duration", "ElapsedTime", "GenreCodeList",
                          "HourOfDuration", "ID", "MachineIdentifier", "MinuteOfDuration", "PlayerMode",
                          "ProgramPropertyList", "StreamList", "TunerIdentifier"})
    copy.erase(key);
  return copy;
}

std::optional<quarn::Date> TSRecordedFile::date(const std::string& key) const {
  const quarn::Value* v = valueForKey(key);
  if (!v || !v->date()) return std::nullopt;
  return *v->date();
}

uint64_t TSRecordedFile::number(const std::string& key) const {
  const quarn::Value* v = valueForKey(key);
  return v && v->is_number() ? static_cast<uint64_t>(v->to_integer()) : 0;
}

std::optional<std::string> TSRecordedFile::text(const std::string& key) const {
  const quarn::Value* v = valueForKey(key);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

double TSRecordedFile::duration() const {
  const auto start = recordStartTime(), end = recordEndTime();
  if (start && end) return end->seconds - start->seconds;
  return static_cast<double>(etsFileBytes() / kBytesPerSecond);
}

std::string TSRecordedFile::title() const { return text("Title").value_or(unknown()); }

std::string TSRecordedFile::serviceName() const {
  if (auto s = text("ServiceName")) return *s;
  if (auto s = text("TSName")) return *s;
  return unknown();
}

std::string TSRecordedFile::fileSize() const {
  const float gb = static_cast<float>(etsFileBytes()) / 1024.0f / 1024.0f / 1024.0f;
  char out[64];
  std::snprintf(out, sizeof out, "%.2f GB", static_cast<double>(gb));
  return out;
}

bool TSRecordedFile::canMove() const {
  const quarn::Value* v = valueForKey("IsRecording");
  return !(v && v->to_bool());
}

std::string TSRecordedFile::broadcastTypeString() const {
  const quarn::Value* v = valueForKey("BroadcastType");
  if (!v) return localizedString("TR");
  switch (v->to_integer()) {
    case 0: return localizedString("TR");
    case 1: return localizedString("BS");
    case 2: return localizedString("CS");
    default: return unknown();
  }
}

std::string TSRecordedFile::numberText() const {
  if (auto s = text("RepresentedNumberStr")) return *s;
  if (valueForKey("DirectSelectionNumber")) return std::to_string(directSelectionNumber());
  return {};
}

std::string TSRecordedFile::directSelectionNumberAndBranchNumber() const {
  const std::string number = numberText();
  if (number.empty()) return unknown();
  std::string format = localizedString("Ch. %@");
  if (const size_t at = format.find("%@"); at != std::string::npos) format.replace(at, 2, number);
  return format;
}

std::string TSRecordedFile::channelInfoString() const {
  std::string type;
  if (const quarn::Value* v = valueForKey("BroadcastType")) {
    const int64_t t = v->to_integer();
    if (t == 0) type = localizedString("TR");
    if (t == 1) type = localizedString("BS");
    if (t == 2) type = localizedString("CS");
  }
  std::string name = text("ServiceName").value_or(text("TSName").value_or(""));
  std::string out;
  for (const std::string& part : {type, numberText(), name}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out.empty() ? unknown() : out;
}

std::string TSRecordedFile::recordedDate() const {
  auto start = recordStartTime(), end = recordEndTime();
  if (!start) return unknown();
  start->seconds += kDateShift;
  std::string out = dateTimeString(*start) + localizedString("TILDE");
  if (end) {
    end->seconds += kDateShift;
    out += timeString(*end);
  }
  return out;
}

std::string TSRecordedFile::genreWithNewLine(int flag) const {
  std::string out;
  if (const quarn::Value* v = valueForKey("GenreList"); v && v->array()) {
    for (const quarn::Value& g : *v->array()) {
      if (!g.string()) continue;
      if (!out.empty()) out += flag == 1 ? "\n" : ", ";
      out += *g.string();
    }
  }
  return out.empty() ? unknown() : out;
}

const RecordedFileTextAttributes& TSRecordedFile::attrs() {
  static const RecordedFileTextAttributes attributes;
  return attributes;
}

}  // namespace tolva
