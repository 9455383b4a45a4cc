// The graph's audio path: AAC frames decoded to 16-bit PCM (with the move's mix-down and
// dual-mono choice), resampled to 48 kHz with silence in the time line's gaps and cut into the
// encoder's frames, then encoded as MPEG-1 Layer II or AC-3. Each filter owns its codec handles
// and feeds the next filter, which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/audio-codecs/aac/qvaacd.h"
#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"
#include "disc-writer/move/dvd-graph/filter.h"
#include "disc-writer/audio-codecs/ac3/ac3e.h"

namespace TCD {

using ChannelAssign = AudioStreamData::ChannelAssign;

class FilterAACDec : public IFilter {
 public:
  enum AudioDualMonoSelection : uint32_t {
    DUALMONO_BOTH = 0,
    DUALMONO_MAIN = 1,
    DUALMONO_SUB = 2,
    DUALMONO_MAIN_STEREO = 3,
    DUALMONO_SUB_STEREO = 4,
  };
  struct Mixdown {
    ChannelAssign layout;
    bool flag;
  };
  // The layout handed on and the decoder's mix-down flag for a coding mode; an unknown mode
  // throws FilterErr(mode, 0x8000FFFF).
  static Mixdown mixdownParam(bool downmix, uint32_t mode);

  FilterAACDec(IFilter* next, AudioDualMonoSelection selection, bool downmix);
  ~FilterAACDec() override;
  FilterAACDec(const FilterAACDec&) = delete;
  FilterAACDec& operator=(const FilterAACDec&) = delete;
  bool receive(const StreamData& data) override;
  void flush(FlushType type) override;

 private:
  void init(bool mixdown);
  tolva::aacd::QVAACD_HANDLE m_decoder = nullptr;
  IFilter* m_next;
  AudioDualMonoSelection m_selection;
  bool m_downmix;
  std::vector<uint8_t> m_pcm;
  uint32_t m_rate = 48000;
  uint32_t m_mode = 2;
};

class FilterFreqConv : public IFilter {
 public:
  FilterFreqConv(IFilter* next, uint32_t frameSamples);
  ~FilterFreqConv() override;
  FilterFreqConv(const FilterFreqConv&) = delete;
  FilterFreqConv& operator=(const FilterFreqConv&) = delete;
  bool receive(const StreamData& data) override;
  void flush(FlushType type) override;

 private:
  void init(uint32_t rate, ChannelAssign layout);
  void dropResamplers();
  uint32_t m_frameSamples;
  std::vector<MafHandle*> m_resamplers;
  IFilter* m_next;
  std::vector<uint8_t> m_scratch;
  std::vector<uint8_t> m_interleaved;
  std::vector<uint8_t> m_deinterleaved;
  BufferMangle m_output;
  uint32_t m_rate = 48000;
  ChannelAssign m_layout = AudioStreamData::CH_2_0;
  int64_t m_expected = 0;
  int64_t m_outputTime = 0;
};

// The encoders' common frame: waiting PCM, the output time, the current layout.
class AudioEncoderFilter : public IFilter {
 public:
  bool receive(const StreamData& data) override;
  void flush(FlushType type) override;

 protected:
  AudioEncoderFilter(IFilter* next, uint32_t frameSamples) : m_next(next), m_frameSamples(frameSamples) {}
  virtual void init(ChannelAssign layout) = 0;
  // Encodes one frame into m_encoded; the number of bytes produced.
  virtual uint32_t encodeFrame(const uint8_t* pcm, uint32_t length) = 0;
  // A layout outside 1..9 has no frame size and reaches no encoder.
  static void checkLayout(uint32_t layout);
  BufferMangle m_waiting;
  int64_t m_outputTime = 0;
  IFilter* m_next;
  ChannelAssign m_layout = AudioStreamData::CH_2_0;
  std::vector<uint8_t> m_encoded;
  uint32_t m_frameSamples;
};

class FilterMPEG1AEnc : public AudioEncoderFilter {
 public:
  explicit FilterMPEG1AEnc(IFilter* next);
  ~FilterMPEG1AEnc() override;

 protected:
  void init(ChannelAssign layout) override;
  uint32_t encodeFrame(const uint8_t* pcm, uint32_t length) override;

 private:
  MafHandle* m_encoder = nullptr;
};

class FilterAC3Enc : public AudioEncoderFilter {
 public:
  explicit FilterAC3Enc(IFilter* next);
  ~FilterAC3Enc() override;

  class Handle {
   public:
    virtual ~Handle() = default;
    virtual int32_t encode(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength) = 0;
    uint32_t maxOut = 0;
  };

 protected:
  void init(ChannelAssign layout) override;
  uint32_t encodeFrame(const uint8_t* pcm, uint32_t length) override;

 private:
  std::unique_ptr<Handle> m_encoder;
};

}  // namespace TCD
