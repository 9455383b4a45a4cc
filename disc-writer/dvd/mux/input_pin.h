// The multiplexer handle's input pins: each elementary stream enters through one. A pin buffers
// the bytes as they come with the time stamps given for them, cuts them into access units
// (video: groups of pictures; audio: frames), gives every unit its time, and only then appends
// whole units to the memory stream that the scheduler reads, adding one sync info per unit to
// the stream's utility. The core (and so the utilities) is made after the pin; the pin finds
// its utility through the core.
#pragma once

#include <cstdint>
#include <deque>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_wrapper.h"
#include "disc-writer/dvd/mux/video_util.h"

class CMultiPlexerCore;

// Input time stamps (100 ns) and the input-buffer position they were given at, oldest first.
class CTimePosRelative {
 public:
  // 0 or -108.
  int32_t Add(int64_t time, uint32_t position);
  // The oldest entry not after position is taken out: true and its time.
  bool Take(uint32_t position, int64_t* time);
  // n input bytes were consumed: entries before n go, the others move back by n.
  void Advance(uint32_t n);
  void Clear() { entries_.clear(); }
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    int64_t time;
    uint32_t position;
  };
  std::deque<Entry> entries_;
};

class CPSMuxInputPin {
 public:
  // The memory stream is reserved at 1 MiB (*status -108 when that fails).
  CPSMuxInputPin(uint32_t stream_number, int32_t* status);
  virtual ~CPSMuxInputPin();
  CPSMuxInputPin(const CPSMuxInputPin&) = delete;
  CPSMuxInputPin& operator=(const CPSMuxInputPin&) = delete;

  // Appends a chunk (time stamp in 100 ns, negative for none) and analyses what is buffered.
  int32_t ReceiveCore(CMultiPlexerCore* core, const uint8_t* data, uint32_t length, int64_t time_stamp);
  // The end of the stream: the last units are completed and the memory stream ends at tail.
  int32_t EndOfStream();
  // The stream's utility in the core (null before the core exists).
  virtual CFileUtil* FileUtil() const = 0;

  // The time of the oldest time position not after position, in 90 kHz (halves away from
  // zero), plus the pin's time offset; -1 when there is none.
  int64_t GetTimeStampFromBufferPos(uint32_t position);

  CMemStreamWrapper* Stream() { return &stream_; }
  uint32_t StreamNumber() const { return stream_number_; }
  uint32_t Buffered() const { return input_.Length(); }
  int64_t Tail() const { return tail_; }
  void SetCore(CMultiPlexerCore* core) { core_ = core; }

 protected:
  virtual int32_t AnalyzeStream() = 0;
  virtual int32_t FinishProcess() = 0;
  // Moves the first n input bytes to the memory stream (append) or drops them (!append).
  int32_t Consume(uint32_t n, bool append);
  // The stream offset of the input buffer's first byte once appended.
  int64_t Appended() const { return appended_; }

  CBufferUtil input_;
  CTimePosRelative times_;
  CBufferUtil output_buffer_;
  CMemStreamWrapper stream_;
  int64_t tail_ = 0;
  int64_t appended_ = 0;
  uint32_t stream_number_;
  CMultiPlexerCore* core_ = nullptr;
  int64_t time_offset_ = 0;
};

class CPSMuxVideoInputPin : public CPSMuxInputPin {
 public:
  CPSMuxVideoInputPin(uint32_t stream_number, int32_t* status) : CPSMuxInputPin(stream_number, status) {}
  CFileUtil* FileUtil() const override;
  CVideoUtil* VideoUtil() const;
  uint32_t DroppedBytes() const { return dropped_; }

 protected:
  int32_t AnalyzeStream() override;
  int32_t FinishProcess() override;

 private:
  CMpegVideoGopParser parser_;
  bool sequence_set_ = false;
  uint32_t dropped_ = 0;
};

class CPSMuxAudioInputPin : public CPSMuxInputPin {
 public:
  enum Framing { kAc3 = 0, kMpegAudio = 1, kLinearPcm = 2 };
  CPSMuxAudioInputPin(uint32_t stream_number, Framing framing, int32_t* status)
      : CPSMuxInputPin(stream_number, status), framing_(framing) {}
  CFileUtil* FileUtil() const override;
  CAudioUtil* AudioUtil() const;
  Framing framing() const { return framing_; }

 protected:
  int32_t AnalyzeStream() override;
  int32_t FinishProcess() override { return kMuxOk; }

 private:
  int32_t AnalyzeMpa(CAudioUtil* u);
  int32_t AnalyzeAC3(CAudioUtil* u);
  int32_t AnalyzeLPCM(CAudioUtil* u);
  // Adds one frame of size bytes at the input's front with its 90 kHz time (before the
  // initial time stamp) and moves its bytes to the memory stream.
  int32_t TakeFrame(CAudioUtil* u, uint32_t skip, uint32_t size, int64_t pts);

  Framing framing_;
  int64_t last_time_ = -1;  // 90 kHz
  int64_t since_ = 0;       // frames (linear PCM: bytes) since it
  bool have_header_ = false;
  _MPB_ST_DOLBY_AC3_INFO ac3_{};
  int64_t last_pcm_pts_ = -1;
};
