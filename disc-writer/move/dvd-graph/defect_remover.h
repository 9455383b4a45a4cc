// The graph's gate between decoders and encoders: holds one GOP of re-encoded pictures and lets
// it through only when its temporal references run 0..n-1 and its times span exactly its
// fields; stretches lost with dropped GOPs become removed spans, which later pictures and
// audio are moved earlier by, audio inside them is cut out sample-exactly, holes between audio
// frames are filled with silence, and the configuration's chapter marks and user playlists are
// shortened to match. The configuration (27 MHz ticks of the recording) and the graph
// (90 kHz ticks) share one origin: the first picture the graph delivers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/move/dvd-graph/filter.h"

namespace TCD {

class FilterDefectRemover : public IMultiInputFilter {
 public:
  struct Duration {
    int64_t start;
    int64_t end;
  };
  FilterDefectRemover(IFilter* videoOut, IFilter* audioOut, QV_STREAM_CONFIG* config);
  using IMultiInputFilter::flush;
  using IMultiInputFilter::receive;
  bool receive(const StreamData& data, uint32_t pin) override;
  void flush(FlushType type, uint32_t pin) override;

  // The parts of (start, end) that no span covers, in order.
  static std::vector<Duration> removeIntersection(int64_t start, int64_t end, const std::vector<Duration>& spans);
  // Applies a span removed from the graph's time line (90 kHz) to the configuration's chapter
  // marks and user playlists (27 MHz).
  static void truncatePlaylist(QV_STREAM_CONFIG* config, Duration span);

 private:
  struct Pict {
    int64_t time;
    std::vector<uint8_t> bytes;
    uint8_t mark;
    uint8_t pictureCodingType;
  };
  struct Audio {
    int64_t start;
    int64_t end;
    std::vector<uint8_t> bytes;
    uint32_t assign;
    uint32_t rate;
  };
  bool receiveVideo(const StreamData& data);
  bool receiveAudio(const StreamData& data);
  void judgeGop();
  void handOnPictures();
  bool deliverAudio(bool final);
  int64_t removedBefore(int64_t t) const;
  void reset();

  IFilter* m_videoOut;
  IFilter* m_audioOut;
  QV_STREAM_CONFIG* m_config;
  std::vector<Pict> m_pending;
  std::vector<Audio> m_audio;
  std::vector<Duration> m_spans;
  bool m_firstGop = true;
  int64_t m_expectedStart = 0;
  bool m_progressive = false;
  uint64_t m_gopFields = 0;
  uint64_t m_acceptedFields = 0;
  int64_t m_gopEarliest = TIME_NONE;
  int64_t m_gopLatestEnd = 0;
  std::vector<uint16_t> m_temporalRefs;
};

}  // namespace TCD
