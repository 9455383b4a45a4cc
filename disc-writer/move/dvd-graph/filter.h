// The DVD conversion graph's shared ground: the filter interfaces, the chunk types, the flush
// kinds, the error the filters throw and the byte joiner that keeps incomplete units between
// calls. Data is pushed: a filter's receive works on its chunk and calls the next filter's
// receive before it returns, so one call at the head runs the whole graph on the caller's
// thread. Times are signed 90 kHz ticks, TIME_NONE for none. A chunk's bytes are valid only
// during the receive call; filters hold non-owning pointers to the filters they feed, which
// must outlive them.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "disc-writer/base/stream/stream_config.h"

namespace TCD {

struct StreamData {
  StreamData() = default;
  StreamData(int64_t t, const uint8_t* d, uint64_t n) : time(t), data(d), length(n) {}
  virtual ~StreamData() = default;
  int64_t time = TIME_NONE;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
};

// A video chunk; mark 0xB3 when it holds a sequence header (00 00 01 B3), 0xFF when not.
struct VideoStreamData : StreamData {
  VideoStreamData() = default;
  VideoStreamData(int64_t t, const uint8_t* d, uint64_t n, uint8_t m) : StreamData(t, d, n), mark(m) {}
  uint8_t mark = 0xFF;
};

struct AudioStreamData : StreamData {
  enum ChannelAssign : uint32_t {
    CH_UNKNOWN = 0,
    CH_1_0 = 1,
    CH_2_0 = 2,
    CH_3_0 = 3,
    CH_3_1 = 4,
    CH_3_2 = 5,
    CH_3_2_LFE = 6,
    CH_2_1 = 7,
    CH_2_2 = 8,
    CH_DUAL_MONO = 9,
  };
  AudioStreamData() = default;
  AudioStreamData(int64_t t, const uint8_t* d, uint64_t n, ChannelAssign a, uint32_t r)
      : StreamData(t, d, n), assign(a), rate(r) {}
  ChannelAssign assign = CH_UNKNOWN;
  uint32_t rate = 0;  // Hz
};

// Interleaved channels of a layout; 0 outside 1..9.
uint32_t channelCount(uint32_t assign);

class IFilter {
 public:
  enum FlushType : uint32_t {
    FLUSH_DISCONTINUITY = 0,
    FLUSH_RESTART = 1,
    FLUSH_NEW_VOB = 2,
    FLUSH_END = 3,
    FLUSH_AUDIO_RESET = 4,
  };
  virtual ~IFilter() = default;
  virtual bool receive(const StreamData& data) = 0;
  virtual void flush(FlushType type) = 0;
};

class IMultiInputFilter : public IFilter {
 public:
  enum INPUT_PIN_INDEX : uint32_t { PIN_VIDEO = 0, PIN_AUDIO = 1 };
  bool receive(const StreamData& data) override { return receive(data, PIN_VIDEO); }
  void flush(FlushType type) override { flush(type, PIN_VIDEO); }
  virtual bool receive(const StreamData& data, uint32_t pin) = 0;
  virtual void flush(FlushType type, uint32_t pin) = 0;
};

// Lets a single-output filter feed one pin of a two-pin filter.
template <uint32_t PIN>
class Multi2SingleAdoptor : public IFilter {
 public:
  explicit Multi2SingleAdoptor(IMultiInputFilter* target) : m_target(target) {}
  bool receive(const StreamData& data) override { return m_target->receive(data, PIN); }
  void flush(FlushType type) override { m_target->flush(type, PIN); }

 private:
  IMultiInputFilter* m_target;
};

// Told of each chunk entering a pin of a filter that reports them (the VOB divider as
// "divider", the multiplexer as "muxer"), on the graph's thread: a window on the graph for
// tools.
using ChunkTrace = std::function<void(const char* at, uint32_t pin, const StreamData& data)>;

// A failure that ends the conversion: code (the codec's result, -1 for a missing stream, 1 for
// a move given up while suspended) and the translator's result word.
class FilterErr : public std::exception {
 public:
  FilterErr(int32_t code, int32_t result) : m_code(code), m_result(result) {}
  const char* what() const noexcept override { return "TCD::FilterErr"; }
  int32_t code() const { return m_code; }
  int32_t result() const { return m_result; }

 private:
  int32_t m_code;
  int32_t m_result;
};

constexpr int32_t kResultUnexpected = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t kResultFail = static_cast<int32_t>(0x80000008u);

// Kept bytes of earlier calls followed by the current call's input, seen as one virtual stream
// whose positions count from the first kept byte. Callers set `input`/`inputLength` at the
// start of a call, scan with linializedBuf and end with uncat(first unconsumed, total size).
class BufferMangle {
 public:
  std::vector<uint8_t> kept;
  const uint8_t* input = nullptr;
  uint64_t inputLength = 0;
  std::vector<uint8_t> scratch;

  uint64_t size() const { return kept.size() + inputLength; }
  // to - from contiguous bytes; copied into scratch only when the range straddles kept and
  // input. Valid until kept or scratch next change.
  const uint8_t* linializedBuf(uint64_t from, uint64_t to);
  // kept becomes exactly [from, to) of the virtual stream; input is forgotten.
  int uncat(uint64_t from, uint64_t to);
  void set(const uint8_t* data, uint64_t length) {
    input = data;
    inputLength = length;
  }
  void clear() {
    kept.clear();
    input = nullptr;
    inputLength = 0;
  }
};

// The offset of the first 00 00 01 `code` at or after `from`, or -1; a byte above 1 lets the
// scan skip three positions. A found code always has its id byte inside the data.
int64_t findStartCode(const uint8_t* data, uint64_t length, uint8_t code, uint64_t from = 0);

// The 33-bit time stamp of the five bytes at p (PES PTS/DTS layout).
inline int64_t readPts(const uint8_t* p) {
  return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (static_cast<int64_t>(p[1]) << 22) |
         (static_cast<int64_t>(p[2] & 0xFE) << 14) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, MSB first, initial value all ones, no inversion).
uint32_t crc32Mpeg(const uint8_t* data, uint64_t length);

}  // namespace TCD
