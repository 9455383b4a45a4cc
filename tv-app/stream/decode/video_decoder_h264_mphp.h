// VideoDecoderTavrelCpuH264MPHP: full-segment H.264 (main and high profile) for the AV player.
// PES payloads go to the NAL-unit separator, every unit to the multithreaded high-profile
// decoder, and every picture the decoder releases (display order) is copied into a pooled
// square picture buffer, stamped by a TimestampManager and handed to the picture callback on a
// delivery thread. Sample times are 27 MHz ticks; the picture layout is the base's.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "tv-app/decoders/h264/hp/qvx_h264_hp_dec.h"
#include "tv-app/decoders/h264/hp/qvx_h264_nalu_separator.h"
#include "tv-app/stream/decode/video_decoder.h"

// Output times by access-unit ordinal.
class OutputTimingManager {
 public:
  struct OutputTiming {
    int64_t timestamp;
  };
  bool SaveOutputTiming(uint32_t key, const OutputTiming& timing);
  bool GetOutputTiming(uint32_t key, OutputTiming* timing) const;
  bool GetSmallestTimestamp(int64_t* t) const;
  void RemovePastOutputTiming(int64_t t);
  void RemoveAllOutputTiming() { timings_.clear(); }
  size_t size() const { return timings_.size(); }

 private:
  std::map<uint32_t, OutputTiming> timings_;
};

class TimestampManager {
 public:
  struct FrameTimingInfo {
    uint32_t ordinal;
    bool repeat;  // the picture shows three fields
    bool timingPresent;
    uint32_t ticks, timeScale, tickCount;
  };
  struct TimestampInfo {
    int64_t timestamp;
    int64_t duration;
    bool discontinuity;
  };

  bool SaveTimestamp(uint32_t ordinal, int64_t t);
  void GetTimestamp(const FrameTimingInfo& timing, TimestampInfo* result);
  void SetDiscontinue() { discontinuity_ = true; }
  void Clear();
  void SetAverageFrameDuration(int64_t d) { average_ = d; }
  size_t saved() const { return timings_.size(); }

 private:
  OutputTimingManager timings_;
  int64_t last_ = 0;
  bool has_last_ = false;
  bool last_was_repeat_ = false;
  bool discontinuity_ = true;
  int64_t average_ = 900900;
};

class VideoDecoderTavrelCpuH264MPHP : public VideoDecoder {
 public:
  enum DecodeSkipLevel : int32_t { kSkipNone = 0, kSkipNonReference = 2, kSkipMore = 3 };

  static StreamResult NALUSeparatorStatToStatus(int32_t stat);
  static StreamResult H264DecoderStatToStatus(QvxH264HPDecStat stat);
  static bool IsH264DecoderStatError(QvxH264HPDecStat stat) { return (stat & 0x80000000u) != 0; }
  static void GetFrameBufferSize(uint32_t width, uint32_t height, uint32_t* size, uint32_t* side);
  static bool IsRepeatFirstField(uint32_t code) { return code == 3 || code == 4; }

  VideoDecoderTavrelCpuH264MPHP();
  ~VideoDecoderTavrelCpuH264MPHP() override;

  StreamResult Init(VideoDecoderInitInfo* info) override;
  StreamResult Terminate() override;
  StreamResult Decode(IMediaSample* sample, bool flag) override;
  StreamResult CancelDecode() override;
  StreamResult RestartDecode() override;
  StreamResult SkipDecode() override;
  StreamResult ResetDecode() override;
  StreamResult IncrementSurfaceRefCount(void*) override;
  StreamResult DecrementSurfaceRefCount(void*) override;
  StreamResult ChangeDecodeSkipLevel(bool more) override;

  void SetSkipLevel(DecodeSkipLevel level);
  DecodeSkipLevel GetSkipLevel();
  void ResetTimestamp();
  StreamResult AllocatePictureBuffer(size_t count, size_t size, size_t alignment);
  int32_t state();
  // Pictures decoded and not yet handed to the picture callback.
  size_t pendingPictures();

 private:
  StreamResult DecodeCore(const uint8_t* data, int32_t length);
  StreamResult ProcessOneNalu();
  StreamResult ProcessOneFrame();
  StreamResult ProcessPresentInfo(const QvxH264HPDecPictureInfo& info);
  StreamResult DeliverFrame(const QvxH264HPDecPictureInfo& info);
  StreamResult FinishDecode();
  StreamResult ResetDecoder();
  bool IsFrameSizeChanged(const QvxH264HPDecPictureInfo& info) const;
  void deliveryLoop();
  void stopDelivery();

  QvxH264NALUSeparatorHandle separator_ = nullptr;
  H264HPDecHandler* decoder_ = nullptr;
  uint32_t width_ = 0, height_ = 0, side_ = 0, buffer_size_ = 0;
  uint32_t wide_ = 1;
  bool sizes_known_ = false;
  TimestampManager* timestamps_ = nullptr;
  uint32_t ordinal_ = 0;
  int64_t pending_time_ = 0;
  bool pending_ = false;
  CComPtr<IMediaAllocator> pictures_;
  bool pictures_committed_ = false;
  void (*picture_cb_)(void*, IMediaSample*) = nullptr;
  void* picture_ctx_ = nullptr;
  void (*event_cb_)(void*, VideoDecodeEventType, void*) = nullptr;
  void* event_ctx_ = nullptr;
  std::thread delivery_;
  std::mutex delivery_mutex_;
  std::condition_variable delivery_cv_;
  int32_t delivery_state_ = 0;  // 0 not started, 1 running, 2 stopped
  bool delivery_stop_ = false;
  std::list<CComPtr<IMediaSample>> output_;
  QvxThreadLib::QvxRecursiveMutex skip_mutex_;
  DecodeSkipLevel skip_level_ = kSkipNone;
  int32_t state_ = 0;  // 0 not initialised, 1 ready, 2 decoding, 3 cancelled
  // Grows with every decoder reset: a decode that waited for a picture buffer outside the
  // wrapper mutex sees that the picture it held is gone.
  uint32_t reset_generation_ = 0;
};
