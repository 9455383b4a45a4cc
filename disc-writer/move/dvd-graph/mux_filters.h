// The graph's two last mixing stages: the VOB divider, which holds encoded video until the
// audio has caught up (releasing it a GOP at a time) and opens a new VOB when the audio moves
// between a one-or-two-channel layout and a multichannel one; and the program-stream
// multiplexer filter, which multiplexes both streams into 2048-byte DVD-VR packs, cuts them
// into VOBUs at their RDI packs and fills each RDI pack's display-control bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/dvd/mux/dmw.h"
#include "disc-writer/move/dvd-graph/filter.h"

namespace TCD {

class FilterPSMuxer : public IMultiInputFilter {
 public:
  // audioType 1: MPEG-1 audio, else AC-3.
  FilterPSMuxer(IFilter* next, uint32_t audioType);
  ~FilterPSMuxer() override;
  FilterPSMuxer(const FilterPSMuxer&) = delete;
  FilterPSMuxer& operator=(const FilterPSMuxer&) = delete;
  using IMultiInputFilter::flush;
  using IMultiInputFilter::receive;
  bool receive(const StreamData& data, uint32_t pin) override;
  void flush(FlushType type, uint32_t pin) override;
  void setTrace(ChunkTrace trace) { m_trace = std::move(trace); }

 private:
  void init();
  // Appends multiplexed packs and hands on each VOBU completed by an RDI pack; true when one was.
  bool deliver(const uint8_t* block, uint32_t length);
  bool drain();
  DMW_HANDLE m_mux = nullptr;
  IFilter* m_next;
  int32_t m_videoPin = 255;
  int32_t m_audioPin = 255;
  BufferMangle m_waiting;
  uint8_t m_display = 0;
  uint32_t m_audioType;
  ChunkTrace m_trace;
};

// Holds video until audio of a later time arrives; a bound of 10 seconds of held pictures
// releases them even when no audio ever comes.
class FilterVOBDevider : public IMultiInputFilter {
 public:
  FilterVOBDevider(IFilter* videoOut, IFilter* audioOut) : m_videoOut(videoOut), m_audioOut(audioOut) {}
  using IMultiInputFilter::flush;
  using IMultiInputFilter::receive;
  bool receive(const StreamData& data, uint32_t pin) override;
  void flush(FlushType type, uint32_t pin) override;
  void setTrace(ChunkTrace trace) { m_trace = std::move(trace); }

  static constexpr int64_t kHeldBound = 10 * 90000;

 private:
  struct Pict {
    int64_t time;
    std::vector<uint8_t> bytes;
    uint8_t mark;
  };
  // Hands on the pictures before the latest GOP start older than `time`.
  void releaseBefore(int64_t time);
  void releaseAll();
  IFilter* m_videoOut;
  IFilter* m_audioOut;
  std::vector<Pict> m_held;
  uint32_t m_lastLayout = 0;
  ChunkTrace m_trace;
};

}  // namespace TCD
