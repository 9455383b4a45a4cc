/*
 * Splits playlist text into lines and makes one pass over them, carrying tag values forward until
 * a segment URI claims them. Each URI adds one entry to four parallel vectors, so a single index
 * addresses a segment's URI, duration, start and size. The getters check that index, and the time
 * lookup searches the start times to find it. Times are rounded to float both when stored and when
 * compared.
 */
#include "tv-app/stream/source/m3u8_parser.h"

#include <cstdlib>
#include <cstring>

namespace {

// A line shorter than the tag compares unequal, so short and empty lines need no length check.
bool begins(const std::string& line, const char* tag) { return line.compare(0, std::strlen(tag), tag) == 0; }

// The text after the first `skip` characters ("#EXTINF:" and the like): none past the line.
const char* after(const std::string& line, size_t skip) { return line.size() > skip ? line.c_str() + skip : ""; }

}  // namespace

CEasym3u8Parser::CEasym3u8Parser(const std::string& text) { update(text); }

void CEasym3u8Parser::update(const std::string& text) {
  // The target duration isn't reset here: text without that tag keeps the earlier value.
  lines_.clear();
  urls_.clear();
  durations_.clear();
  starts_.clear();
  sizes_.clear();
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    // Without a final newline this moves past the size and ends the loop; with one, a last empty
    // line is stored.
    at = end + 1;
  }
  // Durations and sizes belong to the segment URI that follows them.
  double duration = 0;
  int64_t size = 0;
  for (const std::string& line : lines_) {
    if (begins(line, "#EXT-X-ENDLIST")) {
      ended_ = true;
    } else if ((!line.empty() && line[0] != '#' && line.find(".ts") != std::string::npos) || begins(line, "http")) {
      urls_.push_back(line);
      durations_.push_back(double(float(duration)));
      sizes_.push_back(size);
      // This segment's duration is already pushed, so size() - 2 is the previous one: durations
      // 10, 10, 6 give starts 0, 10, 20.
      starts_.push_back(starts_.empty() ? 0.0 : double(float(starts_.back() + durations_[durations_.size() - 2])));
      duration = 0;
      size = 0;
    } else if (begins(line, "#EXTINF")) {
      duration = std::atof(after(line, 8));
    } else if (begins(line, "#EXT-X-TARGETDURATION")) {
      targetDuration_ = std::atof(after(line, 22));
    } else if (begins(line, "#EXT-X-BYTERANGE")) {
      // Conversion stops at the '@': "1000@20" gives 1000 and the offset is dropped.
      size = std::atol(after(line, 17));
    }
  }
}

std::optional<std::string> CEasym3u8Parser::getUrl(int64_t i) const {
  if (i < 0 || size_t(i) >= urls_.size()) return std::nullopt;
  return urls_[size_t(i)];
}

double CEasym3u8Parser::getChunkDuration(int64_t i) const {
  return i < 0 || size_t(i) >= durations_.size() ? -1 : durations_[size_t(i)];
}

double CEasym3u8Parser::getChunkPos(int64_t i) const {
  return i < 0 || size_t(i) >= starts_.size() ? 0 : starts_[size_t(i)];
}

int64_t CEasym3u8Parser::getChunkSize(int64_t i) const {
  return i < 0 || size_t(i) >= sizes_.size() ? 0 : sizes_[size_t(i)];
}

double CEasym3u8Parser::getBottomPosTimeSec() const {
  if (starts_.empty()) return 0;
  return double(float(starts_.back() + durations_.back()));
}

int64_t CEasym3u8Parser::getChunkNoFromPos(double seconds) const {
  const float t = float(seconds);
  const int64_t n = int64_t(durations_.size());
  if (starts_.empty()) return -1;
  if (n == 1 || t < float(starts_[0])) return 0;
  // Positions past the end also map to the last segment.
  if (t >= float(starts_.back())) return int64_t(starts_.size()) - 1;
  int64_t i = n / 2, step = n / 2;
  // Binary search: start(i) <= t < start(i + 1). Bounded: at most n rounds.
  for (int64_t round = 0; round <= n + 1; ++round) {
    if (i < 0) i = 0;
    // Keeps i + 1 a valid index; n is at least 2 here.
    if (i >= n - 1) i = n - 2;
    const float s = float(starts_[size_t(i)]), next = float(starts_[size_t(i) + 1]);
    if (s == t) return i;
    if (s < t && t < next) return i;
    // A step of at least 1 keeps the search moving. With starts 0, 10, 20 and t = 9.9, i goes from
    // 1 to 0.
    step = step / 2 < 1 ? 1 : step / 2;
    i += s > t ? -step : step;
  }
  // Not reached with sorted starts; a linear look covers unsorted ones (zero durations).
  for (int64_t k = n - 1; k >= 0; --k)
    if (float(starts_[size_t(k)]) <= t) return k;
  // Only a NaN position gets here, since the first start is 0.
  return 0;
}
