// CEasym3u8Parser: the few lines of an HLS media playlist the cloud receiver reads: segment
// URIs with their durations and start times, byte-range sizes, the target duration and the end
// mark. A tag's value is read after the tag and its colon; a line no longer than that reads as 0.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

class CEasym3u8Parser {
 public:
  explicit CEasym3u8Parser(const std::string& text = "");
  virtual ~CEasym3u8Parser() = default;

  // Parses the text again (the lists are emptied first; the end mark, once seen, stays).
  void update(const std::string& text);

  size_t count() const { return urls_.size(); }
  std::optional<std::string> getUrl(int64_t i) const;
  double getChunkDuration(int64_t i) const;  // -1 when out of range
  double getChunkPos(int64_t i) const;       // 0 when out of range
  int64_t getChunkSize(int64_t i) const;     // 0 when absent
  double getBottomPosTimeSec() const;
  int64_t getChunkNoFromPos(double seconds) const;
  bool isEnded() const { return ended_; }
  double targetDuration() const { return targetDuration_; }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> urls_;
  std::vector<double> durations_;
  std::vector<double> starts_;
  std::vector<int64_t> sizes_;
  bool ended_ = false;
  double targetDuration_ = 0;
};
