// The platform layer's stream devices as the receiver library's core components see them: the
// streamer that starts and stops the transport-stream flow, the recorder that is told the PIDs
// to keep, and the decoders the PES handlers point at their selected elementary stream, with
// the observers through which the decoders report what they found in the stream.
//
// Lifetime: as every platform object, each is handed out with one reference by its query at
// IPDLayer and given back with release(). An observer registered with a decoder must outlive
// the decoder's reference held by the registering component.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/platform/geometry.h"
#include "tv-app/receiver/platform/pd_interfaces.h"

// The audio decoder's channel information: one 32-bit value as the decoder reports it.
typedef uint32_t VantorAudioChannelInfo;
// Which half of a dual-mono stream is played.
typedef int32_t VantorDualMonoMode;

// One caption language as a caption-type decoder reports it (12 bytes, kept as delivered).
struct VantorCaptionLanguage {
  uint8_t bytes[12] = {};
};
static_assert(sizeof(VantorCaptionLanguage) == 12, "a caption language entry is 12 bytes");

// The video decoder's picture information: two sizes and a rectangle, in that order.
class CVantorVideoPictureInfo {
 public:
  CVantorVideoPictureInfo() = default;
  CVantorVideoPictureInfo(const CUSize& first, const CUSize& second, const CURect& rect)
      : first_(first), second_(second), rect_(rect) {}
  bool operator==(const CVantorVideoPictureInfo&) const = default;
  const CUSize& firstSize() const { return first_; }
  const CUSize& secondSize() const { return second_; }
  const CURect& rect() const { return rect_; }

 private:
  CUSize first_;
  CUSize second_;
  CURect rect_;
};

class IPDStreamer : public IPDUnknown {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
};

// PID lists for recordings: count PIDs (0: the list is emptied).
class IPDRecorder : public IPDUnknown {
 public:
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t setVideoPid(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t setAudioPid(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t setSubtitlePid(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t setTextSuperPid(uint32_t count, uint16_t* pids) = 0;
  virtual uint32_t setDsmccPid(uint32_t count, uint16_t* pids) = 0;
};

class IPDAudioDecoderObserver {
 public:
  virtual ~IPDAudioDecoderObserver() = default;
  virtual void notifyChannelInfo(VantorAudioChannelInfo info) = 0;
};

class IPDVideoDecoderObserver {
 public:
  virtual ~IPDVideoDecoderObserver() = default;
  virtual void notifyPictureInfo(const CVantorVideoPictureInfo* info) = 0;
};

// Captions and superimposed text report the languages of their stream (at most two).
class IPDCaptionDecoderObserver {
 public:
  virtual ~IPDCaptionDecoderObserver() = default;
  virtual void notifyLanguageInfo(VantorCaptionLanguage* languages, uint8_t count) = 0;
};

// What every elementary-stream decoder offers: setPid(0xFFFF) detaches it from any stream.
class IPDPesDecoder : public IPDUnknown {
 public:
  virtual uint32_t setPid(uint16_t pid) = 0;
};

class IPDVideoDecoder : public IPDPesDecoder {
 public:
  virtual uint32_t addObserver(IPDVideoDecoderObserver* observer) = 0;
};

class IPDAudioDecoder : public IPDPesDecoder {
 public:
  virtual uint32_t addObserver(IPDAudioDecoderObserver* observer) = 0;
  virtual uint32_t setDualMono(VantorDualMonoMode mode) = 0;
};

// The two caption-type decoders (captions and superimposed text) share their operations.
class IPDCaptionDecoder : public IPDPesDecoder {
 public:
  virtual uint32_t addObserver(IPDCaptionDecoderObserver* observer) = 0;
  virtual uint32_t setLanguage(uint8_t index) = 0;
  virtual uint32_t setNeedsDisplay(bool on) = 0;
};

class IPDSubtitleDecoder : public IPDCaptionDecoder {};
class IPDTextSuperDecoder : public IPDCaptionDecoder {};
