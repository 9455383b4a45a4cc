// The graph's video re-encoder: broadcast MPEG-2 in, DVD-size MPEG-2 out through the MPEG-2
// transcoder, with the output times put on a 29.97 Hz field grid and 16:9 output marked for
// DVD-VR as 4:3 with a centred 4:3 display window. One transcoder handle exists at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/move/dvd-graph/filter.h"
#include "disc-writer/video-transcoder/frontend/mvt_transcoder.h"

namespace TCD {

// The output time of a chunk at input time t after one at last: a whole number of fields
// (1501 or 1502 ticks, one tick either way tolerated) after it.
int64_t gridTime(int64_t t, int64_t last);

class FilterM2VTranscoder : public IFilter {
 public:
  FilterM2VTranscoder(IFilter* next, int32_t targetBitRate);
  ~FilterM2VTranscoder() override;
  FilterM2VTranscoder(const FilterM2VTranscoder&) = delete;
  FilterM2VTranscoder& operator=(const FilterM2VTranscoder&) = delete;
  bool receive(const StreamData& data) override;
  void flush(FlushType type) override;

 private:
  void initTranscoder();
  void releaseTranscoder();
  QVX_MVT_HANDLE m_handle = nullptr;
  IFilter* m_next;
  int32_t m_bitRate;
  uint32_t m_lastAspect = 0;
  int64_t m_lastTime = 0;
  uint16_t m_width = 0, m_height = 0;
  std::vector<uint8_t> m_withEnd;  // output preceded by a sequence end code
};

}  // namespace TCD
