// The AV player: the back half of a stream player. It takes the elementary-stream samples of
// the stream player's five workers and drives the components its device factory makes for the
// stream-layer mode (video and audio decoders, the PCR synchroniser, the renderers, the two
// caption decoders), sequences their start and stop, keeps the output, audio and caption
// settings across restarts and relays the decoders' reports as stream-layer events.
// Results are stream results of module 4.
//
// Lock order: the main lock first, then the audio-state, video-state, video-decoder,
// caption-info or pause lock. The decode callbacks run on the decoders' threads.
#pragma once

#include <stdint.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "tv-app/stream/player/av_device_factory.h"

using AVPlayerCallback = void (*)(void* user, int code, void* param);

// Where a seek's offset is counted from.
enum AVPlayerSeekReferencePosition : int32_t { kSeekFromBeginning = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };

class AVPlayer : public Streaming, public RefCountedObject {
 public:
  enum PlayState : int32_t { kPlayStateStop = 0, kPlayStatePlay = 1, kPlayStatePause = 2 };
  enum FirstFrameTiming : int32_t { kFirstFrameDecoded = 0, kFirstFramePresented = 1 };

  static StreamResult Destroy(AVPlayer* player);

  // Trick play (the stream player's playback modes): a seek starts the decoders afresh; a skip
  // decode run shows single pictures (PresentOnePicture) between StartSkipDecode and
  // StopSkipDecode; the play rate is in tenths (10 normal speed).
  virtual StreamResult Seek(AVPlayerSeekReferencePosition reference, int64_t position) = 0;
  virtual StreamResult Resume() = 0;
  virtual StreamResult FastForward(int speed) = 0;
  virtual StreamResult SetPlaybackStartInfo(uint32_t position, PlayState state) = 0;
  virtual bool IsWritingState() = 0;
  virtual StreamResult GetCurrentContentDurationMsec(uint32_t* out) = 0;
  virtual StreamResult GetVideoOutputPosition() = 0;
  virtual StreamResult GetFullsegSubtitleOutputPosition() = 0;
  virtual StreamResult GetFullsegTextSuperOutputPosition() = 0;
  virtual StreamResult GetOnesegSubtitleOutputPosition() = 0;
  virtual StreamResult SetAudioDownMix(bool on) = 0;
  virtual StreamResult GetAudioDownMix(bool* out) = 0;
  virtual StreamResult SetPlayRate(uint32_t rate) = 0;
  virtual StreamResult GetPlayRate(uint32_t* out) = 0;
  virtual StreamResult StartSkipDecode() = 0;
  virtual StreamResult PresentOnePicture() = 0;
  virtual StreamResult StopSkipDecode() = 0;
  virtual StreamResult RefreshDecoder() = 0;
  virtual StreamResult SetSeekMsec(uint32_t base, uint32_t floor) = 0;
  virtual StreamResult EnableRecordFirstPresentFrameTime(bool on) = 0;
  virtual int64_t GetFirstPresentFrameTime() = 0;
  virtual StreamResult SetFirstPresentFrameTime(FirstFrameTiming timing, int64_t time) = 0;
  virtual StreamResult SetRecordTsId(uint16_t id) = 0;

  virtual StreamResult Pause() = 0;
  virtual StreamResult Play() = 0;
  virtual StreamResult SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                              VideoAngle angle) = 0;
  virtual StreamResult RepaintVideo() = 0;
  virtual StreamResult SetVideoQualityOption(bool a, bool b) = 0;
  virtual StreamResult SetFullhdRendering(bool on) = 0;
  virtual StreamResult SetFullsegSubtitleOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) = 0;
  virtual StreamResult SetFullsegTextSuperOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) = 0;
  virtual StreamResult SetOnesegSubtitleOutputPosition(void* surface, const QvRect& rect, OnesegSubtitleLayout l,
                                                       uint32_t a, uint32_t b) = 0;
  virtual StreamResult SetTotBcd(TotData tot) = 0;
  virtual StreamResult GetCurrentPosition(int64_t* out) = 0;
  virtual StreamResult GetReferenceClock(uint64_t* out) = 0;
  virtual StreamResult EnableSubtitle(bool on) = 0;
  virtual StreamResult EnableTextSuper(bool on) = 0;
  virtual StreamResult SetSubtitleLanguage(LanguageTag tag) = 0;
  virtual StreamResult SetTextSuperLanguage(LanguageTag tag) = 0;
  virtual StreamResult GetSubtitleInfo(CaptionInfo* info) = 0;
  virtual StreamResult GetTextSuperInfo(CaptionInfo* info) = 0;
  virtual StreamResult SetFontData(CaptionFontType type, const uint8_t* data, size_t length) = 0;
  virtual StreamResult SetDualMonoMode(DualMonoMode mode) = 0;
  virtual StreamResult GetDualMonoMode(DualMonoMode* mode) = 0;
  virtual StreamResult SetMute(bool mute) = 0;
  virtual StreamResult GetMute(bool* out) = 0;
  virtual StreamResult SetVolume(float volume) = 0;
  virtual StreamResult GetVolume(float* out) = 0;
  virtual StreamResult SetAudioDelay(int64_t ms) = 0;
  virtual StreamResult ChangeAudioSource(AudioSourceType source) = 0;
  virtual StreamResult ChangeVideoSource(VideoSourceType source) = 0;
  virtual bool IsAudioSourceChangeSupported() = 0;
  virtual StreamResult SetStereoMode(AudioStereoMode mode) = 0;
  virtual StreamResult SetAudioEs(IMediaSample* sample, bool hint) = 0;
  virtual StreamResult SetVideoEs(IMediaSample* sample, bool hint) = 0;
  virtual StreamResult SetSubtitleEs(IMediaSample* sample) = 0;
  virtual StreamResult SetTextSuperEs(IMediaSample* sample) = 0;
  virtual StreamResult SetPcr(IMediaSample* sample) = 0;
  virtual StreamResult GetPcr(uint64_t* out) = 0;
  virtual StreamResult SetCallBack(AVPlayerCallback fn, void* user) = 0;
  virtual StreamResult QueryInterface(const GUID& iid, void** out) = 0;
  virtual StreamResult Init(StreamLayerMode mode) = 0;
  virtual StreamResult Terminate() = 0;
  virtual StreamResult SetVideoPid(uint16_t pid) = 0;
  virtual StreamResult SetAudioPid(uint16_t pid) = 0;
  virtual StreamResult SetPcrPid(uint16_t pid) = 0;
  virtual StreamResult SetNotifyVideoDecoderInputBufferInfoCallback(VideoDecoder::InputBufferInfoCallback fn,
                                                                    void* user) = 0;
  virtual StreamResult SetNotifyVideoCloseCallback(VideoDecoder::ContextCallback fn, void* user) = 0;
  virtual StreamResult SetNotifyDmxDrvReleaseBufferFailedCallback(VideoDecoder::ContextCallback fn, void* user) = 0;
  virtual StreamResult NotifyVideoBufferFlush() = 0;
  virtual StreamResult NotifyVideoPesFilterState(bool on) = 0;
  virtual bool IsVideoDecoderActive() = 0;
  virtual StreamResult ActivateDecoders(bool on) = 0;
  virtual StreamResult SetCaptionDecoderSegment(int segment) = 0;
  virtual StreamResult ChangeDecodeSkipLevel(bool more) = 0;
  virtual StreamResult SetPlayerOrder(bool front) = 0;

 protected:
  ~AVPlayer() override = default;
};

class AVPlayerFactory {
 public:
  // A new AVPlayerTavrel for the mode (one reference), or null.
  static AVPlayer* CreateInstance(StreamLayerMode mode);
};

class AVPlayerImple : public AVPlayer {
 public:
  explicit AVPlayerImple(StreamLayerMode mode);
  ~AVPlayerImple() override;

  StreamResult PauseStreaming() override { return kOk; }
  StreamResult StartStreaming() override;
  StreamResult PreprocessStreaming() override { return kOk; }
  StreamResult StopStreaming() override;
  StreamResult CancelPresent() override;
  StreamResult ClearBuffers() override;

  StreamResult Seek(AVPlayerSeekReferencePosition reference, int64_t position) override;
  StreamResult Resume() override { return kOk; }
  StreamResult FastForward(int) override { return kOk; }
  StreamResult SetPlaybackStartInfo(uint32_t, PlayState) override { return kOk; }
  bool IsWritingState() override { return false; }
  StreamResult GetCurrentContentDurationMsec(uint32_t*) override { return kOk; }
  StreamResult GetVideoOutputPosition() override { return kOk; }
  StreamResult GetFullsegSubtitleOutputPosition() override { return kOk; }
  StreamResult GetFullsegTextSuperOutputPosition() override { return kOk; }
  StreamResult GetOnesegSubtitleOutputPosition() override { return kOk; }
  StreamResult SetAudioDownMix(bool) override { return kOk; }
  StreamResult GetAudioDownMix(bool*) override { return kOk; }
  StreamResult SetPlayRate(uint32_t rate) override;
  StreamResult GetPlayRate(uint32_t* out) override;
  StreamResult StartSkipDecode() override;
  StreamResult PresentOnePicture() override;
  StreamResult StopSkipDecode() override;
  StreamResult RefreshDecoder() override;
  StreamResult SetSeekMsec(uint32_t base, uint32_t floor) override;
  StreamResult EnableRecordFirstPresentFrameTime(bool on) override;
  int64_t GetFirstPresentFrameTime() override;
  StreamResult SetFirstPresentFrameTime(FirstFrameTiming timing, int64_t time) override;
  StreamResult SetRecordTsId(uint16_t) override { return MakeStreamSuccess(kModuleRoot, 0); }

  StreamResult Pause() override;
  StreamResult Play() override;
  StreamResult SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                      VideoAngle angle) override;
  StreamResult RepaintVideo() override;
  StreamResult SetVideoQualityOption(bool a, bool b) override;
  StreamResult SetFullhdRendering(bool on) override;
  StreamResult SetFullsegSubtitleOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) override;
  StreamResult SetFullsegTextSuperOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) override;
  StreamResult SetOnesegSubtitleOutputPosition(void* surface, const QvRect& rect, OnesegSubtitleLayout l, uint32_t a,
                                               uint32_t b) override;
  StreamResult SetTotBcd(TotData tot) override;
  StreamResult GetCurrentPosition(int64_t* out) override;
  StreamResult GetReferenceClock(uint64_t* out) override;
  StreamResult EnableSubtitle(bool on) override;
  StreamResult EnableTextSuper(bool on) override;
  StreamResult SetSubtitleLanguage(LanguageTag tag) override;
  StreamResult SetTextSuperLanguage(LanguageTag tag) override;
  StreamResult GetSubtitleInfo(CaptionInfo* info) override;
  StreamResult GetTextSuperInfo(CaptionInfo* info) override;
  StreamResult SetFontData(CaptionFontType type, const uint8_t* data, size_t length) override;
  StreamResult SetDualMonoMode(DualMonoMode mode) override;
  StreamResult GetDualMonoMode(DualMonoMode* mode) override;
  StreamResult SetMute(bool mute) override;
  StreamResult GetMute(bool* out) override;
  StreamResult SetVolume(float volume) override;
  StreamResult GetVolume(float* out) override;
  StreamResult SetAudioDelay(int64_t ms) override;
  StreamResult ChangeAudioSource(AudioSourceType source) override;
  StreamResult ChangeVideoSource(VideoSourceType source) override;
  bool IsAudioSourceChangeSupported() override;
  StreamResult SetStereoMode(AudioStereoMode mode) override;
  StreamResult SetAudioEs(IMediaSample* sample, bool hint) override;
  StreamResult SetVideoEs(IMediaSample* sample, bool hint) override;
  StreamResult SetSubtitleEs(IMediaSample* sample) override;
  StreamResult SetTextSuperEs(IMediaSample* sample) override;
  StreamResult SetPcr(IMediaSample* sample) override;
  StreamResult GetPcr(uint64_t* out) override;
  StreamResult SetCallBack(AVPlayerCallback fn, void* user) override;
  StreamResult QueryInterface(const GUID&, void**) override { return MakeStreamError(kModuleRoot, kCodeNoInterface); }
  StreamResult Init(StreamLayerMode mode) override;
  StreamResult Terminate() override;
  StreamResult SetVideoPid(uint16_t pid) override;
  StreamResult SetAudioPid(uint16_t pid) override;
  StreamResult SetPcrPid(uint16_t pid) override;
  StreamResult SetNotifyVideoDecoderInputBufferInfoCallback(VideoDecoder::InputBufferInfoCallback fn,
                                                            void* user) override;
  StreamResult SetNotifyVideoCloseCallback(VideoDecoder::ContextCallback fn, void* user) override;
  StreamResult SetNotifyDmxDrvReleaseBufferFailedCallback(VideoDecoder::ContextCallback fn, void* user) override;
  StreamResult NotifyVideoBufferFlush() override;
  StreamResult NotifyVideoPesFilterState(bool on) override;
  bool IsVideoDecoderActive() override;
  StreamResult ActivateDecoders(bool on) override;
  StreamResult SetCaptionDecoderSegment(int segment) override;
  StreamResult ChangeDecodeSkipLevel(bool more) override;
  StreamResult SetPlayerOrder(bool front) override;

  // The set-up's answer (0xC001F001 without a device factory).
  StreamResult setupResult() const { return setup_result_; }
  // For the tests and the probe: the components and the two states.
  AudioRenderer* audioRenderer() { return audio_renderer_; }
  VideoRenderer* videoRenderer() { return video_renderer_; }
  VideoDecoder* videoDecoder() { return video_decoder_; }
  ICaptionDecoder* captionDecoder() { return caption_decoder_; }
  ICaptionDecoder* textSuperDecoder() { return textsuper_decoder_; }
  bool started();
  bool startPending();
  bool paused();
  int32_t audioState();
  int32_t videoState();
  AudioSourceType audioSource();
  int32_t videoSource();
  bool front();
  // The decode callbacks as the decoders call them.
  static void onVideoPicture(void* self, IMediaSample* picture);
  static void onAudioPcm(void* self, IMediaSample* sample, bool first);

 protected:
  static constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
  virtual bool NeedInitializeForSeek() const = 0;
  virtual StreamResult SetVideoOutputPositionDeviceDependent(void* surface, const QvRect* rects, VideoAngle angle) = 0;
  virtual StreamResult RepaintVideoDeviceDependent() = 0;
  virtual StreamResult CloseVideoDeviceDependent() = 0;
  virtual StreamResult StopVideoRenderingDeviceDependent() = 0;
  virtual StreamResult StartStreamingDeviceDependent(DeviceInitType type) = 0;
  virtual StreamResult StopStreamingDeviceDependent(DeviceInitType type) = 0;
  virtual StreamResult Notify(int32_t type, void* data) = 0;

  StreamResult videoPicture(IMediaSample* picture);
  StreamResult audioPcm(IMediaSample* sample, bool first);
  StreamResult resetVideo();
  void event(int code, void* param);
  static void onVideoEvent(void* self, VideoDecodeEventType type, void* data);
  static void onAudioInfo(void* self, AudioDecoderUpdateInfo info);
  static void onCaptionInfo(void* self, const CaptionInfo* info);
  static StreamResult onCaptionDecode(void* self, IMediaSample* sample);
  static void onCaptionSound(void* self, CaptionSoundInfo* info);
  static void onCaptionEvent(void* self, int32_t type, int32_t event);
  static void onVideoOpenFailed(void* self);
  StreamResult startCaptions();
  // The audio output stopped as at a stop, with its state (main lock held).
  void stopAudioOutput_locked();
  // Skip decoding: audio and video state 3, and the paused flag.
  void setSkipDecoding(bool paused);

  struct Config {
    DeviceInitType deviceInitType;
    int32_t sync, audioDecoder, videoDecoder, videoRenderer, captionLayout, textSuperDecoder, audioRenderer;
    bool textSuperUsed;
  };
  struct Position {
    bool set = false;
    void* surface = nullptr;
    QvRect rect{};
    int32_t layout = 0;
    uint32_t a = 0, b = 0;
  };

  // components
  AVDeviceFactory* factory_ = nullptr;
  ICaptionDecoder* caption_decoder_ = nullptr;
  ICaptionDecoder* textsuper_decoder_ = nullptr;
  VideoDecoder* video_decoder_ = nullptr;
  VideoRenderer* video_renderer_ = nullptr;
  AudioDecoder* audio_decoder_ = nullptr;
  AudioRenderer* audio_renderer_ = nullptr;
  AVSync* sync_ = nullptr;
  AVSharedLibraryHandle* library_ = nullptr;
  AVDeviceHandle* device_ = nullptr;
  AudioRendererInitInfo audio_renderer_info_{};
  CaptionDecoderInitInfo caption_info_{}, textsuper_info_{};
  // caption settings
  bool subtitle_enabled_ = true, textsuper_enabled_ = true;
  LanguageTag subtitle_language_ = 1, textsuper_language_ = 1;
  CaptionInfo last_caption_info_{}, last_textsuper_info_{};
  Position fullseg_caption_pos_, fullseg_textsuper_pos_, oneseg_caption_pos_;
  // video output
  bool surface_given_ = false;
  void* surface_ = nullptr;
  QvRect rects_[5] = {{0, 0, 320, 192}, {0, 0, 320, 180}, {}, {}, {}};
  VideoAngle angle_ = kVideoAngle0;
  int32_t audio_info_value_ = -1;
  // states
  int32_t audio_state_ = 0, video_state_ = 0;
  bool video_decoder_active_ = false, first_picture_pending_ = false;
  int one_picture_credit_ = 0;  // pictures PresentOnePicture let through while paused
  std::recursive_mutex main_lock_, audio_state_lock_, video_state_lock_, video_decoder_lock_, caption_info_lock_;
  std::mutex pause_lock_;
  bool paused_ = false;
  Config config_{};
  bool textsuper_running_ = false;
  bool front_ = true;
  int32_t video_source_ = 0;
  uint32_t play_rate_ = 10;
  bool mute_ = false;
  float volume_ = 1.0f;
  bool quality_a_ = false, quality_b_ = false, fullhd_ = false;
  AudioStereoMode stereo_mode_ = kAudioStereoModeStereo;
  AudioSourceType audio_source_ = kAudioSourceMain;
  CFilePlayTime play_time_;
  std::mutex callback_lock_;
  AVPlayerCallback callback_ = nullptr;
  void* callback_user_ = nullptr;
  VideoDecoder::InputBufferInfoCallback input_info_cb_ = nullptr;
  void* input_info_user_ = nullptr;
  VideoDecoder::ContextCallback close_cb_ = nullptr, release_failed_cb_ = nullptr;
  void* close_user_ = nullptr;
  void* release_failed_user_ = nullptr;
  int64_t audio_delay_ = 0;
  // The first presented frame's time as recorded: whether to record it, its timing and time.
  bool record_first_frame_ = false;
  FirstFrameTiming first_frame_timing_ = kFirstFrameDecoded;
  int64_t first_frame_time_ = INT64_MIN;
  std::atomic<bool> busy_{false};
  StreamLayerMode mode_;
  bool started_ = false, decoders_activated_ = true, start_pending_ = false, device_initialised_ = false;
  StreamResult setup_result_ = kOk;
};

class AVPlayerTavrel : public AVPlayerImple {
 public:
  explicit AVPlayerTavrel(StreamLayerMode mode) : AVPlayerImple(mode) {}
  ~AVPlayerTavrel() override = default;

 protected:
  bool NeedInitializeForSeek() const override { return true; }
  StreamResult SetVideoOutputPositionDeviceDependent(void* surface, const QvRect* rects, VideoAngle angle) override;
  StreamResult RepaintVideoDeviceDependent() override;
  StreamResult CloseVideoDeviceDependent() override;
  StreamResult StopVideoRenderingDeviceDependent() override;
  StreamResult StartStreamingDeviceDependent(DeviceInitType) override { return kOk; }
  StreamResult StopStreamingDeviceDependent(DeviceInitType) override { return kOk; }
  StreamResult Notify(int32_t, void*) override { return kOk; }
};
