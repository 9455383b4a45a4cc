// The video decoder wrappers' common base: access units assembled from PES payloads, the PES
// header strip, and the picture-sample layout the renderer reads; and VideoDecoderTavrelCpu,
// which decodes one-segment H.264 (constrained baseline) on the caller's thread and hands
// pictures to the player on a delivery thread of its own. Results are stream results of
// module 4. Sample times are 27 MHz ticks.
//
// Decoded picture sample: one stride S for all planes; lines 0..H-1 luma (W bytes used),
// lines H..H+H/2-1 chroma, each W/2 Cb bytes followed by W/2 Cr bytes.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tv-app/decoders/h264/baseline/qvh264bdec.h"
#include "tv-app/stream/base/media_object.h"
#include "tv-app/stream/base/qv_mem_buffer.h"
#include "tv-app/stream/base/qvx_thread_lib.h"
#include "tv-app/stream/decode/h264_nal_unit.h"
#include "tv-app/stream/decode/mpeg2_stream.h"
#include "tv-app/stream/render/av_sync.h"

enum VideoDecodeEventType : int32_t { kVideoDecodeEventAspect = 3 };
enum VideoDecodeType : int32_t { kVideoDecodeMpeg2 = 1, kVideoDecodeH264 = 2, kVideoDecodeNone = 3 };

struct VideoDecoderInitInfo {
  int32_t decodeType;
  void (*pictureCallback)(void* context, IMediaSample* picture);
  void* pictureContext;
  // Event 3 with a pointer to a uint32 wide flag (1 nearer 16:9) each time the flag changes.
  void (*eventCallback)(void* context, VideoDecodeEventType type, void* data);
  void* eventContext;
  bool fullhdRendering;
};

// The synchroniser lowers and raises the skip level through DecodeSkipLevelControl.
class VideoDecoder : public DecodeSkipLevelControl {
 public:
  struct AuInfo {
    int32_t size;
    int64_t time;
    int32_t count;  // access units since that time stamp (0: the unit carried it)
    bool key;
  };
  using InputBufferInfoCallback = void (*)(int*, int, int, int, void*);
  using ContextCallback = void (*)(void*);

  VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;
  static StreamResult DestroyInstance(VideoDecoder* decoder);

  virtual StreamResult PreInit(VideoDecoderInitInfo*) { return kOk; }
  virtual StreamResult Init(VideoDecoderInitInfo* info);
  virtual StreamResult Terminate();
  virtual StreamResult PostTerminate() { return kOk; }
  virtual StreamResult Decode(IMediaSample* sample, bool flag) = 0;
  virtual StreamResult BgDecode(IMediaSample*, bool) { return kOk; }
  virtual StreamResult CancelDecode() = 0;
  virtual StreamResult RestartDecode() = 0;
  virtual StreamResult SkipDecode() = 0;
  virtual StreamResult ResetDecode() = 0;
  virtual StreamResult IncrementSurfaceRefCount(void*) = 0;
  virtual StreamResult DecrementSurfaceRefCount(void*) = 0;
  virtual StreamResult SetNotifyVideoDecoderInputBufferInfoCallback(InputBufferInfoCallback fn, void* context);
  virtual StreamResult SetNotifyVideoClose(ContextCallback fn, void* context);
  virtual StreamResult SetNotifyDmxDrvReleaseBufferFailedCallback(ContextCallback fn, void* context);
  virtual StreamResult NotifyVideoBufferFlush() { return kOk; }
  virtual void NotifyVideoPesFilterState(bool) {}
  virtual void SetNotifyVideoOpenFailedCallback(ContextCallback fn, void* context);
  virtual StreamResult Notify(void*) { return kOk; }
  StreamResult ChangeDecodeSkipLevel(bool) override { return kOk; }
  virtual StreamResult SetPlayerOrder(bool) { return kOk; }
  virtual ~VideoDecoder();

  // Strips the PES header of a video PES: 0 with the payload, 1 no payload (not a video
  // stream, or empty), -1 malformed.
  static int GetPayload(const uint8_t* pes, uint32_t length, const uint8_t** payload, uint32_t* payloadLength);
  int32_t decodeType() const { return decode_type_; }

 protected:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
  static constexpr uint32_t kAuBufferSize = 0x100000;

  StreamResult setBuffer(const uint8_t* data, int32_t length, bool discontinuity, bool timeValid, int64_t time);
  StreamResult getHeadAu(uint8_t** data, int32_t* length, bool* discontinuity, int64_t* time, int32_t* count, bool* key);
  bool isLastAu();
  StreamResult removeHeadAu();
  StreamResult removeAllAu();
  StreamResult restartAllAu();

  QvxThreadLib::QvxRecursiveMutex mutex_;
  InputBufferInfoCallback input_info_cb_ = nullptr;
  void* input_info_ctx_ = nullptr;
  ContextCallback close_cb_ = nullptr;
  void* close_ctx_ = nullptr;
  ContextCallback release_failed_cb_ = nullptr;
  void* release_failed_ctx_ = nullptr;
  ContextCallback open_failed_cb_ = nullptr;
  void* open_failed_ctx_ = nullptr;
  bool fullhd_rendering_ = false;
  int32_t decode_type_ = kVideoDecodeH264;
  std::unique_ptr<H264::NalUnitList> nal_units_;
  std::unique_ptr<QvMemBuffer> au_bytes_;
  std::vector<AuInfo> au_queue_;
  int64_t last_time_ = -1;
  int32_t au_count_ = -1;
  bool waiting_for_start_ = true;
  bool discontinuity_pending_ = true;

 private:
  StreamResult assembleH264(const uint8_t* data, int32_t length, bool discontinuity, bool timeValid, int64_t time);
};

class VideoDecoderTavrelCpu : public VideoDecoder {
 public:
  static constexpr uint32_t kMaxBaselinePicture = 115200;  // 320 x 240 x 1.5
  static constexpr uint32_t kStagingSize = 115216;
  static constexpr uint32_t kPictureStride = 512;
  static constexpr size_t kPictureCount = 8;
  static constexpr size_t kPictureSize = 0x40000;

  VideoDecoderTavrelCpu();
  ~VideoDecoderTavrelCpu() override;

  StreamResult Init(VideoDecoderInitInfo* info) override;
  StreamResult Terminate() override;
  StreamResult Decode(IMediaSample* sample, bool flag) override;
  StreamResult CancelDecode() override;
  StreamResult RestartDecode() override;
  StreamResult SkipDecode() override { return kOk; }
  StreamResult ResetDecode() override { return kOk; }
  StreamResult IncrementSurfaceRefCount(void*) override { return kOk; }
  StreamResult DecrementSurfaceRefCount(void*) override { return kOk; }
  StreamResult ChangeDecodeSkipLevel(bool more) override;
  StreamResult SetPlayerOrder(bool mainPlayer) override;

  StreamResult AllocatePictureBuffer(size_t count, size_t size, size_t alignment);
  StreamResult FreePictureBuffer();
  int32_t skipLevel();
  // Pictures decoded and not yet handed to the picture callback.
  size_t pendingPictures();

 private:
  StreamResult decodeH264(IMediaSample* sample);
  StreamResult initMpeg2();
  void releaseMpeg2();
  StreamResult DecodeMPEG2(IMediaSample* sample);
  // One complete picture cut from the window: drop rules, time-stamp table, decode, delivery.
  StreamResult decodeMpeg2Picture(const uint8_t* picture, uint32_t length, int64_t time, bool timeValid);
  // Queues a decoded frame (its buffer's reference is taken) for delivery with its time.
  StreamResult deliverMpeg2Frame(IMediaBuffer* out);
  // Decodes and queues the frames the decoder still holds (before a break in the stream).
  StreamResult flushMpeg2Frames();
  void SetMpeg2VideoPictureParam(Mpeg2VideoPictureParam* param, bool* changed, const SequenceHeader& sequence,
                                 const SequenceExtension& extension, const SequenceDisplayExtension& display);
  StreamResult ConfigMpeg2VideoDecoder(const Mpeg2VideoPictureParam& param);
  // A free picture buffer, waited for outside the wrapper mutex so that a cancel can end the wait.
  StreamResult takePictureBuffer(IMediaBuffer** picture);
  // Takes one decoded picture out of the decoder into a picture sample and queues it.
  StreamResult deliverPicture(const QvH264BDecPictureInfo& info, int64_t time, uint32_t wide);
  void deliveryLoop();
  void stopDelivery();
  bool cancelled() const { return cancelled_.load(); }

  // MPEG-2 path state.
  void* mpeg2_handle_ = nullptr;
  bool mpeg2_configured_ = false;
  int64_t sample_time_ = 0;
  bool sample_time_valid_ = false;
  int64_t latched_time_ = 0;
  bool latched_valid_ = false;
  bool latched_ = false;
  std::unique_ptr<Mpeg2BufferManager> mpeg2_window_;
  std::unique_ptr<TimeStampManager> mpeg2_times_;
  Mpeg2VideoPictureParam mpeg2_param_{};
  QvxH264BDecHandler* baseline_ = nullptr;
  uint8_t* staging_alloc_ = nullptr;
  uint8_t* staging_ = nullptr;  // first 16-byte boundary in staging_alloc_
  uint32_t wide_ = 1;
  bool waiting_for_key_ = false;
  int64_t last_picture_time_ = 0;
  int32_t previous_cpb_ = 0;
  CComPtr<IMediaAllocator> pictures_;
  bool pictures_committed_ = false;
  void (*picture_cb_)(void*, IMediaSample*) = nullptr;
  void* picture_ctx_ = nullptr;
  void (*event_cb_)(void*, VideoDecodeEventType, void*) = nullptr;
  void* event_ctx_ = nullptr;
  std::thread delivery_;
  std::mutex delivery_mutex_;
  std::condition_variable delivery_cv_;
  int32_t delivery_state_ = 2;  // 2 stopped, 0 running
  bool delivery_stop_ = false;
  std::deque<CComPtr<IMediaSample>> output_;
  QvxThreadLib::QvxRecursiveMutex decoder_mutex_;
  std::atomic<bool> cancelled_{false};
  QvxThreadLib::QvxRecursiveMutex skip_mutex_;
  int32_t skip_level_ = 0;
  bool mpeg2_discontinuity_pending_ = true;
  bool player_order_ = true;
  int32_t reference_count_ = 0;
  std::vector<uint8_t> au_copy_;
};
