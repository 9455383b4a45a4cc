/*
 * Runs playback of one stream: the Set...Es calls feed the decoders, whose callbacks bring
 * pictures and PCM back to be timed by the sync object and passed to the renderers. Init picks the
 * configuration by mode, and StartStreaming is held back while the decoders are not activated.
 * audio_state_ and video_state_ hold 0 for closed, 1 for ready, 2 for rendering and 3 for skip
 * decoding; a sample arriving in a state other than 2 starts its renderer. Where main_lock_ and a
 * state lock are nested, main_lock_ is taken first.
 */
#include "tv-app/stream/player/av_player.h"

#include <sched.h>

#include <climits>
#include <new>

namespace {
constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr StreamResult kBadArgument = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
constexpr StreamResult kNoDevice = MakeStreamError(kModuleAvPlayer, kCodeNotImplemented);
// Answered when an output position is given for a caption layout that the configured mode does not
// use. The position is stored all the same.
constexpr StreamResult kWrongLayout = MakeStreamError(kModuleAvPlayer, kCodeNotAvailable);
// Stands for a missing device or renderer as well as a missing decoder, so callers cannot tell
// from it which component is absent.
constexpr StreamResult kNoDecoder = MakeStreamError(kModuleAvPlayer, kCodeWrongState);
// The caption enable and language helpers turn this result into kOk; elsewhere it reaches the
// caller.
constexpr StreamResult kNoSubComponent = MakeStreamError(kModuleAvPlayer, kCodeNoSubComponent);
constexpr StreamResult kNullPcr = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);
constexpr StreamResult kNoFactory = MakeStreamError(kModuleRoot, kCodeUnexpected);

using Guard = std::lock_guard<std::recursive_mutex>;

// Maps a volume of 0.0 to 1.0 onto 0 to 255, cutting off the fraction: 0.5 gives 127.5 and so 127,
// 1.0 gives 255. Nothing is clamped, so the caller has to stay in range.
int volumeLevel(float v) { return static_cast<int>(v * 255.0f); }
}  // namespace

StreamResult AVPlayer::Destroy(AVPlayer* player) {
  if (player) player->releaseRefCount();
  return kOk;
}

// Null means that memory ran out for the player itself. A player whose device factory could not be
// made is still returned, with the failure kept in setup_result_.
AVPlayer* AVPlayerFactory::CreateInstance(StreamLayerMode mode) { return new (std::nothrow) AVPlayerTavrel(mode); }

// Creates the components but opens no stream. A component may be null afterwards, which is why the
// methods test each pointer before use. Without a factory the constructor leaves early and creates
// none of them.
AVPlayerImple::AVPlayerImple(StreamLayerMode mode) : mode_(mode) {
  factory_ = AVDeviceFactory::CreateInstance(mode);
  if (!factory_) {
    setup_result_ = kNoFactory;
    return;
  }
  library_ = factory_->CreateAVSharedLibraryHandle();
  device_ = factory_->CreateAVDeviceHandle();
  sync_ = factory_->CreateAVSync();
  video_renderer_ = factory_->CreateVideoRenderer();
  video_decoder_ = factory_->CreateVideoDecoder();
  if (video_decoder_) {
    video_decoder_->SetNotifyVideoOpenFailedCallback(&AVPlayerImple::onVideoOpenFailed, this);
    if (sync_) sync_->SetVideoDecoder(nullptr);
  }
  audio_decoder_ = factory_->CreateAudioDecoder();
  audio_renderer_ = factory_->CreateAudioRenderer();
  caption_decoder_ = factory_->CreateICaptionDecoder();
  // Both caption decoders are of the same type; stream_kind is what sets them apart, 1 for
  // captions and 2 for text super.
  if (caption_decoder_) caption_decoder_->stream_kind = 1;
  textsuper_decoder_ = factory_->CreateICaptionDecoder();
  if (textsuper_decoder_) textsuper_decoder_->stream_kind = 2;
  // The device gets its handle from the shared library, so this is done only after the library
  // initialised successfully.
  if (library_ && StreamSucceeded(library_->Init()) && device_) device_->SetupDtvHandle(library_, mode);
}

// Takes the components down in order of dependence: the device closes its handle while the library
// still exists, renderers go before the decoders, and the factory goes last.
AVPlayerImple::~AVPlayerImple() {
  if (device_) {
    device_->Terminate(config_.deviceInitType);
    device_->CloseDtvHandle(library_);
  }
  if (library_) library_->Terminate();
  // Gives back the count that SetVideoOutputPosition took for the current surface. The decoder
  // keeps these counts, so this has to come before it is destroyed.
  if (video_decoder_) video_decoder_->DecrementSurfaceRefCount(surface_);
  ICaptionDecoder::DestroyInstance(caption_decoder_);
  ICaptionDecoder::DestroyInstance(textsuper_decoder_);
  if (video_renderer_) {
    video_renderer_->Terminate();
    VideoRenderer::DestroyInstance(video_renderer_);
  }
  if (video_decoder_) {
    video_decoder_->Terminate();
    VideoDecoder::DestroyInstance(video_decoder_);
  }
  if (audio_renderer_) {
    audio_renderer_->Terminate();
    AudioRenderer::DestroyInstance(audio_renderer_);
  }
  if (audio_decoder_) {
    audio_decoder_->Terminate();
    delete audio_decoder_;
  }
  if (sync_) AVSync::DestroyInstance(sync_);
  AVDeviceHandle::DestroyInstance(device_);
  AVSharedLibraryHandle::DestroyInstance(library_);
  AVDeviceFactory::DestroyInstance(factory_);
}

// Chooses the configuration that the later calls read, then initialises the device. mode_ keeps
// the value given to the constructor, and startCaptions and the PID setters go on using that one,
// so both calls need the same mode.
StreamResult AVPlayerImple::Init(StreamLayerMode mode) {
  Guard hold(main_lock_);
  switch (mode) {
    case 1: case 104: case 101: case 102:
      config_ = {static_cast<DeviceInitType>(20), 2, 2, 1, 2, 0, 1, 2, true};
      break;
    // Mode 4 differs from the group above in a single value, the fourth: 3 in place of 1.
    case 4:
      config_ = {static_cast<DeviceInitType>(20), 2, 2, 3, 2, 0, 1, 2, true};
      break;
    case 2: case 103:
      config_ = {static_cast<DeviceInitType>(0), 1, 1, 2, 1, 2, 0, 1, false};
      break;
    case 100:
      config_ = {static_cast<DeviceInitType>(4), 1, 1, 2, 1, 2, 0, 1, false};
      break;
    default:
      // An unknown mode leaves before anything is changed, so an earlier configuration stays in
      // force.
      return kBadArgument;
  }
  if (!device_) return kNoDecoder;
  AVDeviceInitInfo info{mode};
  const StreamResult r = device_->Init(&info);
  device_initialised_ = true;
  if (StreamSucceeded(r)) {
    Guard a(audio_state_lock_);
    audio_state_ = 1;
  }
  // INT64_MIN marks that no time has been recorded; GetFirstPresentFrameTime answers it until
  // SetFirstPresentFrameTime stores another.
  first_frame_time_ = INT64_MIN;
  return r;
}

// Initialises both caption decoders from the stored settings and starts them. StartStreaming and
// RefreshDecoder both come through here, so whatever was set while the decoders were down, such as
// language, enabling or position, takes effect now. The caller holds main_lock_.
StreamResult AVPlayerImple::startCaptions() {
  if (caption_decoder_) {
    caption_info_.layout = config_.captionLayout;
    caption_info_.infoCallback = &AVPlayerImple::onCaptionInfo;
    caption_info_.decodeCallback = &AVPlayerImple::onCaptionDecode;
    caption_info_.soundCallback = &AVPlayerImple::onCaptionSound;
    caption_info_.eventCallback = &AVPlayerImple::onCaptionEvent;
    caption_info_.user = this;
    caption_decoder_->Init(caption_info_);
    // Only layouts 0 (full segment) and 2 (one segment) are started. With another layout the
    // decoder is initialised but gets no view mode, language or position.
    if (config_.captionLayout == 0 || config_.captionLayout == 2) {
      caption_decoder_->SetViewMode(mode_);
      caption_decoder_->EnableRendering(subtitle_enabled_);
      caption_decoder_->SetLanguage(subtitle_language_);
      caption_decoder_->StartStreaming();
      const Position& p = config_.captionLayout == 0 ? fullseg_caption_pos_ : oneseg_caption_pos_;
      // A position counts only once its setter has been called, which p.set records; otherwise the
      // decoder is left without one.
      if (p.set && config_.captionLayout == 0) caption_decoder_->SetFullsegOutputPosition(p.surface, p.rect, p.layout);
      if (p.set && config_.captionLayout == 2)
        caption_decoder_->SetOnesegSubtitleOutputPosition(p.surface, p.rect, p.layout, p.a, p.b);
    }
  }
  if (config_.textSuperUsed && textsuper_decoder_) {
    // The copy carries over the callbacks, the user pointer and the font data, so caption_info_
    // has to be filled in before this point. Only the layout is then replaced.
    textsuper_info_ = caption_info_;
    textsuper_info_.layout = config_.textSuperDecoder;
    textsuper_decoder_->Init(textsuper_info_);
    textsuper_decoder_->SetViewMode(mode_);
    textsuper_decoder_->EnableRendering(textsuper_enabled_);
    textsuper_decoder_->SetLanguage(textsuper_language_);
    textsuper_decoder_->StartStreaming();
    const Position& p = fullseg_textsuper_pos_;
    if (p.set) textsuper_decoder_->SetFullsegOutputPosition(p.surface, p.rect, p.layout);
    // Remembers that the text super decoder was started, so that StopStreaming and RefreshDecoder
    // stop it only in that case.
    textsuper_running_ = true;
  } else {
    textsuper_running_ = false;
  }
  return kOk;
}

// Brings up sync, captions, audio and video in that order and marks the player started. A second
// call while started does nothing. The renderers are not started here; the first picture and the
// first PCM sample do that.
StreamResult AVPlayerImple::StartStreaming() {
  Guard hold(main_lock_);
  if (started_) return kOk;
  if (!decoders_activated_) {
    // The request is only noted and kOk returned. ActivateDecoders(true) calls this method again
    // once it finds the flag set.
    start_pending_ = true;
    return kOk;
  }
  if (sync_) {
    AVSyncInitInfo info{};
    sync_->Init(&info);
    sync_->SetAudioRenderer(audio_renderer_);
    sync_->SetDelay(kAVSyncClock, 500);
    // The sync object gets the audio delay less 250, while the renderer below gets it unchanged:
    // for an audio_delay_ of 100, sync is given -150 and the renderer 100.
    sync_->SetDelay(kAVSyncAudio, audio_delay_ - 250);
    sync_->Restart(kAVSyncClock);
    sync_->Restart(kAVSyncAudio);
    sync_->Restart(kAVSyncVideo);
    sync_->Restart(kAVSyncSubtitle);
  }
  startCaptions();
  if (audio_renderer_) {
    audio_renderer_->SetDevice(&audio_renderer_info_);
    audio_renderer_->SetDelay(audio_delay_);
  }
  {
    Guard a(audio_state_lock_);
    // Ready but not rendering: audioPcm sees a state other than 2 and initialises the renderer
    // with the first sample.
    audio_state_ = 1;
  }
  VideoDecoderInitInfo vinfo{config_.videoDecoder, &AVPlayerImple::onVideoPicture, this, &AVPlayerImple::onVideoEvent,
                             this, fullhd_};
  // Runs whether or not a surface is known. The full Init of the video decoder needs a surface and
  // is left to resetVideo.
  if (video_decoder_) video_decoder_->PreInit(&vinfo);
  if (audio_decoder_) {
    AudioDecoderInitInfo ainfo;
    ainfo.pcm_callback = &AVPlayerImple::onAudioPcm;
    ainfo.pcm_context = this;
    ainfo.update_info_callback = &AVPlayerImple::onAudioInfo;
    ainfo.update_info_context = this;
    audio_decoder_->Init(&ainfo);
    // Init comes first; the stereo mode chosen earlier is then applied to the decoder.
    audio_decoder_->SetStereoMode(stereo_mode_);
  }
  // A position given before the start was only stored or applied to the earlier session, so the
  // decoder is opened on that surface now and the rectangles are sent again.
  if (surface_given_) {
    resetVideo();
    SetVideoOutputPositionDeviceDependent(surface_, rects_, angle_);
  }
  {
    Guard v(video_state_lock_);
    video_state_ = 1;
  }
  StartStreamingDeviceDependent(config_.deviceInitType);
  if (device_) device_->SetAudioSource(audio_source_, !mute_);
  {
    std::lock_guard<std::mutex> p(pause_lock_);
    paused_ = false;
  }
  play_time_.Initialize();
  {
    Guard v(video_state_lock_);
    first_picture_pending_ = false;
    one_picture_credit_ = 0;
  }
  // Pass-through stays on until something is about to be presented; videoPicture and audioPcm
  // switch it off.
  if (sync_) sync_->SetPCRPassThrough(true);
  started_ = true;
  start_pending_ = false;
  return kOk;
}

// Closes the video path and, if there is a surface, opens it again on that surface. Used at the
// start of streaming and whenever the surface changes.
StreamResult AVPlayerImple::resetVideo() {
  Guard hold(main_lock_);
  int32_t state;
  {
    Guard v(video_state_lock_);
    state = video_state_;
  }
  // In states 2 and 3 the renderer may have been started, so the sync channel is cancelled and
  // rendering stopped before the decoder is closed. In state 1 no picture has come yet and closing
  // the decoder is enough.
  if (state == 2 || state == 3) {
    if (sync_) sync_->Cancel(kAVSyncVideo);
    if (video_decoder_) video_decoder_->CancelDecode();
    StopVideoRenderingDeviceDependent();
    // Keeps SetVideoEs from handing data to the decoder while it is being closed.
    Guard d(video_decoder_lock_);
    CloseVideoDeviceDependent();
    if (sync_) sync_->Restart(kAVSyncVideo);
  } else if (state == 1) {
    Guard d(video_decoder_lock_);
    if (video_decoder_) video_decoder_->CancelDecode();
    CloseVideoDeviceDependent();
  }
  {
    Guard v(video_state_lock_);
    video_decoder_active_ = false;
    video_state_ = 0;
  }
  // Without a surface the state stays 0, which makes SetVideoEs send its samples to BgDecode
  // instead of Decode.
  if (!surface_) return kOk;
  if (video_renderer_) video_renderer_->Init(VideoRendererInitInfo{}, nullptr);
  StreamResult r = kNoDecoder;
  if (video_decoder_) {
    Guard d(video_decoder_lock_);
    VideoDecoderInitInfo vinfo{config_.videoDecoder, &AVPlayerImple::onVideoPicture, this,
                               &AVPlayerImple::onVideoEvent, this, fullhd_};
    r = video_decoder_->Init(&vinfo);
  }
  Guard v(video_state_lock_);
  // A failed Init is not returned to the caller. It shows only here, and IsVideoDecoderActive
  // reads it.
  video_decoder_active_ = StreamSucceeded(r);
  video_state_ = 1;
  return kOk;
}

// Undoes StartStreaming: audio first, then video, the captions and the sync object. Calling it
// when nothing runs is harmless and answers kOk.
StreamResult AVPlayerImple::StopStreaming() {
  Guard hold(main_lock_);
  // Cleared before the started check, so that a stop also withdraws a start still waiting for
  // ActivateDecoders.
  start_pending_ = false;
  if (!started_) return kOk;
  stopAudioOutput_locked();
  int32_t vstate;
  {
    Guard v(video_state_lock_);
    vstate = video_state_;
  }
  if (sync_) sync_->Cancel(kAVSyncVideo);
  // Only states 2 and 3 have a renderer to stop, while any state but 0 has a decoder to close.
  if (vstate == 2 || vstate == 3) StopVideoRenderingDeviceDependent();
  if (vstate != 0) CloseVideoDeviceDependent();
  {
    Guard v(video_state_lock_);
    video_state_ = 0;
  }
  if (sync_) sync_->Cancel(kAVSyncClock);
  if (caption_decoder_) caption_decoder_->StopStreaming();
  if (textsuper_running_ && textsuper_decoder_) textsuper_decoder_->StopStreaming();
  textsuper_running_ = false;
  if (sync_) sync_->Cancel(kAVSyncSubtitle);
  if (caption_decoder_) caption_decoder_->Terminate();
  if (textsuper_decoder_) textsuper_decoder_->Terminate();
  if (sync_) {
    sync_->Cancel(kAVSyncAudio);
    sync_->Cancel(kAVSyncVideo);
    sync_->Terminate();
    sync_->SetAudioRenderer(nullptr);
  }
  if (video_decoder_) video_decoder_->PostTerminate();
  StopStreamingDeviceDependent(config_.deviceInitType);
  // The play rate does not outlive a stop: GetPlayRate answers 10 until SetPlayRate stores another
  // value.
  play_rate_ = 10;
  {
    std::lock_guard<std::mutex> p(pause_lock_);
    paused_ = false;
  }
  play_time_.Initialize();
  started_ = false;
  return kOk;
}

StreamResult AVPlayerImple::Terminate() {
  Guard hold(main_lock_);
  if (video_decoder_) video_decoder_->Terminate();
  if (video_renderer_) video_renderer_->Terminate();
  if (audio_decoder_) audio_decoder_->Terminate();
  if (audio_renderer_) audio_renderer_->Terminate();
  return kOk;
}

// Only cancels the three presentation channels and leaves the clock alone. No Restart follows
// here; Play is one method that issues it.
StreamResult AVPlayerImple::CancelPresent() {
  if (sync_) {
    sync_->Cancel(kAVSyncSubtitle);
    sync_->Cancel(kAVSyncAudio);
    sync_->Cancel(kAVSyncVideo);
  }
  return kOk;
}

StreamResult AVPlayerImple::ClearBuffers() {
  CancelPresent();
  if (video_decoder_) video_decoder_->CancelDecode();
  if (audio_decoder_) audio_decoder_->CancelDecode();
  return kOk;
}

// Halts the audio renderer, the captions and all four sync channels. The video decoder is not
// told: its pictures keep arriving, and videoPicture holds them back for as long as paused_ is
// set. The flag does not survive StartStreaming, which clears it.
StreamResult AVPlayerImple::Pause() {
  Guard hold(main_lock_);
  if (audio_renderer_) audio_renderer_->Pause();
  if (caption_decoder_) caption_decoder_->Pause();
  if (textsuper_decoder_) textsuper_decoder_->Pause();
  if (sync_) {
    sync_->Cancel(kAVSyncClock);
    sync_->Cancel(kAVSyncAudio);
    sync_->Cancel(kAVSyncVideo);
    sync_->Cancel(kAVSyncSubtitle);
  }
  {
    std::lock_guard<std::mutex> p(pause_lock_);
    paused_ = true;
  }
  if (audio_decoder_) audio_decoder_->CancelDecode();
  return kOk;
}

// Reverses Pause, and does nothing unless streaming was started.
StreamResult AVPlayerImple::Play() {
  Guard hold(main_lock_);
  if (!started_) return kOk;
  {
    std::lock_guard<std::mutex> p(pause_lock_);
    // Cleared before the decoder restarts, because audioPcm drops any sample it gets while the
    // flag is set.
    paused_ = false;
  }
  if (audio_decoder_) audio_decoder_->RestartDecode();
  if (sync_) {
    sync_->Restart(kAVSyncClock);
    sync_->Restart(kAVSyncAudio);
    sync_->Restart(kAVSyncVideo);
    sync_->Restart(kAVSyncSubtitle);
  }
  if (caption_decoder_) caption_decoder_->Restart();
  if (textsuper_decoder_) textsuper_decoder_->Restart();
  if (audio_renderer_) audio_renderer_->Restart();
  return kOk;
}

// ---- trick play ----

void AVPlayerImple::stopAudioOutput_locked() {
  {
    Guard a(audio_state_lock_);
    // Only in states 2 and 3 can the renderer have been started, so only then is the source
    // switched off and rendering stopped.
    if (audio_state_ == 2 || audio_state_ == 3) {
      if (device_) device_->SetAudioSource(audio_source_, false);
      if (audio_renderer_) audio_renderer_->StopRendering();
    }
    audio_state_ = 0;
  }
  // The decoder's threads call back into the audio state lock: terminate outside it.
  if (audio_decoder_) audio_decoder_->Terminate();
  if (audio_renderer_) audio_renderer_->Terminate();
}

// Empties the decoders and sets them up again without stopping the stream; Seek, StartSkipDecode
// and StopSkipDecode are built on it. The surface, the play rate and the other stored settings are
// kept.
StreamResult AVPlayerImple::RefreshDecoder() {
  Guard hold(main_lock_);
  stopAudioOutput_locked();
  // The video decoder afresh: what it held belongs to the position left.
  if (video_decoder_) {
    // Holds off SetVideoEs until all three steps are done, so no new sample lands between the
    // cancel and the restart.
    Guard d(video_decoder_lock_);
    video_decoder_->CancelDecode();
    video_decoder_->ResetDecode();
    video_decoder_->RestartDecode();
  }
  if (audio_renderer_) {
    audio_renderer_->SetDevice(&audio_renderer_info_);
    audio_renderer_->SetDelay(audio_delay_);
  }
  if (audio_decoder_) {
    AudioDecoderInitInfo ainfo;
    ainfo.pcm_callback = &AVPlayerImple::onAudioPcm;
    ainfo.pcm_context = this;
    ainfo.update_info_callback = &AVPlayerImple::onAudioInfo;
    ainfo.update_info_context = this;
    audio_decoder_->Init(&ainfo);
    audio_decoder_->SetStereoMode(stereo_mode_);
    // Unlike a stop, a refresh keeps the play rate, so the newly initialised decoder is given it
    // again.
    audio_decoder_->SetPlayRate(play_rate_);
  }
  {
    Guard a(audio_state_lock_);
    audio_state_ = 1;
  }
  if (sync_) {
    // The subtitle channel is not among those cycled here; the caption decoders are stopped and
    // started again below instead.
    for (uint32_t type : {kAVSyncAudio, kAVSyncVideo, kAVSyncClock}) {
      sync_->Cancel(type);
      sync_->Restart(type);
    }
  }
  if (caption_decoder_) {
    caption_decoder_->StopStreaming();
    caption_decoder_->Terminate();
  }
  if (textsuper_running_ && textsuper_decoder_) {
    textsuper_decoder_->StopStreaming();
    textsuper_decoder_->Terminate();
  }
  // Runs after both decoders were terminated, since it calls Init on them again.
  startCaptions();
  return MakeStreamSuccess(kModuleRoot, 0);
}

// State 3 makes the next picture and the next PCM sample take the branch that starts their
// renderer, as if they were the first. For stopping, 3 still counts as rendering.
void AVPlayerImple::setSkipDecoding(bool paused) {
  {
    Guard a(audio_state_lock_);
    audio_state_ = 3;
  }
  {
    Guard v(video_state_lock_);
    video_state_ = 3;
  }
  std::lock_guard<std::mutex> p(pause_lock_);
  paused_ = paused;
}

// A seek comes down to a refresh of the decoders and the lifting of any pause. The data of the new
// position then arrives through the Set...Es methods.
StreamResult AVPlayerImple::Seek(AVPlayerSeekReferencePosition, int64_t) {
  Guard hold(main_lock_);
  RefreshDecoder();
  std::lock_guard<std::mutex> p(pause_lock_);
  paused_ = false;
  return kOk;
}

StreamResult AVPlayerImple::StartSkipDecode() {
  Guard hold(main_lock_);
  RefreshDecoder();
  // Has to follow RefreshDecoder, which sets audio_state_ to 1 and would otherwise overwrite the 3
  // stored here.
  setSkipDecoding(false);
  return kOk;
}

// Steps by one picture. With paused_ set and a credit of 1, the next picture to reach videoPicture
// uses up the credit, and the one after it finds 0 and is not shown.
StreamResult AVPlayerImple::PresentOnePicture() {
  Guard hold(main_lock_);
  if (video_decoder_) video_decoder_->SkipDecode();
  setSkipDecoding(true);
  // One step shows one picture: steps asked before a picture came do not pile up.
  Guard v(video_state_lock_);
  one_picture_credit_ = 1;
  return kOk;
}

StreamResult AVPlayerImple::StopSkipDecode() {
  Guard hold(main_lock_);
  RefreshDecoder();
  std::lock_guard<std::mutex> p(pause_lock_);
  paused_ = false;
  return kOk;
}

// Takes no main_lock_; the values go straight to the play time object.
StreamResult AVPlayerImple::SetSeekMsec(uint32_t base, uint32_t floor) {
  play_time_.SetSeekTime(base, floor);
  return kOk;
}

// Sets the rate on the audio decoder, the sync object and the audio renderer, stopping at the
// first that fails. A missing component counts as a failure. For example, going from 10 to 20 with
// the sync object refusing, the decoder is put back to 10, play_rate_ stays 10 and the refusal is
// returned.
StreamResult AVPlayerImple::SetPlayRate(uint32_t rate) {
  Guard hold(main_lock_);
  StreamResult r = audio_decoder_ ? audio_decoder_->SetPlayRate(rate) : kNoDecoder;
  if (StreamSucceeded(r)) r = sync_ ? sync_->SetPlayRate(rate) : kNoSubComponent;
  if (StreamSucceeded(r)) r = audio_renderer_ ? audio_renderer_->SetPlayRate(rate) : kNoSubComponent;
  if (StreamFailed(r)) {
    // All three go back to the rate they had.
    if (audio_decoder_) audio_decoder_->SetPlayRate(play_rate_);
    if (sync_) sync_->SetPlayRate(play_rate_);
    if (audio_renderer_) audio_renderer_->SetPlayRate(play_rate_);
    return r;
  }
  play_rate_ = rate;
  return r;
}

StreamResult AVPlayerImple::GetPlayRate(uint32_t* out) {
  if (!out) return kBadArgument;
  Guard hold(main_lock_);
  *out = play_rate_;
  return kOk;
}

StreamResult AVPlayerImple::EnableRecordFirstPresentFrameTime(bool on) {
  Guard hold(main_lock_);
  record_first_frame_ = on;
  return kOk;
}

int64_t AVPlayerImple::GetFirstPresentFrameTime() {
  Guard hold(main_lock_);
  return first_frame_time_;
}

StreamResult AVPlayerImple::SetFirstPresentFrameTime(FirstFrameTiming timing, int64_t time) {
  Guard hold(main_lock_);
  first_frame_timing_ = timing;
  first_frame_time_ = time;
  return kOk;
}

// Opens or closes the gate that StartStreaming checks. Switching on performs a start that was
// waiting; switching on while already started changes nothing. The answer is a success even when
// that start fails.
StreamResult AVPlayerImple::ActivateDecoders(bool on) {
  Guard hold(main_lock_);
  if (!started_) {
    decoders_activated_ = on;
    if (start_pending_ && on) StartStreaming();
  } else if (!on) {
    StopStreaming();
    // Set after StopStreaming, which clears it. This way the next ActivateDecoders(true) resumes
    // streaming by itself.
    start_pending_ = true;
    decoders_activated_ = false;
  }
  return MakeStreamSuccess(kModuleRoot, 0);
}

// Delivers an event while holding callback_lock_, a mutex that is not recursive, so the callback
// must not call SetCallBack. Events are dropped unless both the function and the user pointer are
// set.
void AVPlayerImple::event(int code, void* param) {
  std::lock_guard<std::mutex> hold(callback_lock_);
  if (callback_ && callback_user_) callback_(callback_user_, code, param);
}

void AVPlayerImple::onVideoPicture(void* self, IMediaSample* picture) {
  static_cast<AVPlayerImple*>(self)->videoPicture(picture);
}

// Presents one decoded picture, holding video_state_lock_ throughout. The first picture after a
// start, reset or skip also starts the renderer.
StreamResult AVPlayerImple::videoPicture(IMediaSample* picture) {
  Guard v(video_state_lock_);
  if (video_state_ != 2) {
    if (video_renderer_) video_renderer_->StartRendering(picture);
    video_state_ = 2;
    // Event 0 waits until a picture has actually been handed to the renderer. Pictures held back
    // by a pause or a failed sync leave the flag set.
    first_picture_pending_ = true;
  }
  bool paused;
  {
    std::lock_guard<std::mutex> p(pause_lock_);
    paused = paused_;
  }
  StreamResult r = kOk;
  if (paused) {
    // Paused, a picture is shown only when one was asked for (PresentOnePicture), untimed.
    if (one_picture_credit_ == 0) return kOk;
    --one_picture_credit_;
  } else if (sync_) {
    r = sync_->SyncForVideo(picture);
    if (StreamFailed(r)) return r;
  }
  // Starts at 1 so that a picture carrying no status is shown; only an explicit 0 suppresses it.
  uint32_t status = 1;
  if (picture) picture->GetUint32(kDovrelDecoderFrameStatus, &status);
  if (status == 0) return r;
  r = video_renderer_ ? video_renderer_->Present(picture) : kNoDecoder;
  if (sync_) sync_->SetPCRPassThrough(false);
  if (first_picture_pending_) {
    event(0, nullptr);
    first_picture_pending_ = false;
  }
  return r;
}

void AVPlayerImple::onAudioPcm(void* self, IMediaSample* sample, bool first) {
  static_cast<AVPlayerImple*>(self)->audioPcm(sample, first);
}

// Handles one PCM sample: starts the renderer if needed, waits on the sync object for its time and
// renders it. The audio state lock covers only the start, so mute and volume calls are not held up
// by the sync or the rendering.
StreamResult AVPlayerImple::audioPcm(IMediaSample* sample, bool first) {
  // Yields once when SetMute or SetVolume is at work, giving that thread a chance to get the audio
  // state lock. It is a courtesy, not a wait; the lock does the protecting.
  if (busy_.load(std::memory_order_seq_cst)) sched_yield();
  {
    Guard a(audio_state_lock_);
    if (audio_state_ != 2 && audio_renderer_) {
      audio_renderer_info_.first_sample = sample;
      audio_renderer_->Init(&audio_renderer_info_);
      audio_renderer_->StartRendering();
      // Mute and volume calls reach the renderer only in state 2. Values set earlier were just
      // stored, so they are applied here before the state changes.
      audio_renderer_->SetMute(mute_ ? kMuteOn : kMuteOff);
      if (device_) device_->SetAudioSource(audio_source_, !mute_);
      const int n = volumeLevel(volume_);
      audio_renderer_->SetVolume(n, n);
      audio_state_ = 2;
      if (first) event(12, nullptr);
    }
  }
  if (sync_) {
    sync_->SetPCRPassThrough(false);
    const StreamResult r = sync_->SyncForAudio(sample);
    if (StreamFailed(r)) return r;
  }
  {
    std::lock_guard<std::mutex> p(pause_lock_);
    // Tested after the sync call, so that a pause which came in meanwhile still drops the sample.
    if (paused_) return kOk;
  }
  return audio_renderer_ ? audio_renderer_->Render(sample) : kNoDecoder;
}

void AVPlayerImple::onVideoEvent(void* self, VideoDecodeEventType type, void* data) {
  auto* p = static_cast<AVPlayerImple*>(self);
  if (type == kVideoDecodeEventAspect && data) {
    // Copied to a local whose address goes to the callback, so the pointer is good only during the
    // call. Values above 1 are not reported.
    uint32_t v = *static_cast<uint32_t*>(data);
    if (v <= 1) p->event(4, &v);
  }
}

void AVPlayerImple::onVideoOpenFailed(void* self) { static_cast<AVPlayerImple*>(self)->event(14, nullptr); }

void AVPlayerImple::onAudioInfo(void* self, AudioDecoderUpdateInfo info) {
  auto* p = static_cast<AVPlayerImple*>(self);
  int32_t value = info.coding_mode;
  // Reports the coding mode only when it changes; repeated updates with the same value cause no
  // event.
  if (value != p->audio_info_value_) p->event(2, &value);
  p->audio_info_value_ = value;
}

// Keeps the latest info for GetSubtitleInfo and GetTextSuperInfo, then reports it. Type 1 is
// stored as text super and any other type as caption. The event is sent after the lock is released
// and points to a local copy.
void AVPlayerImple::onCaptionInfo(void* self, const CaptionInfo* info) {
  auto* p = static_cast<AVPlayerImple*>(self);
  if (!info) return;
  CaptionInfo copy = *info;
  {
    Guard c(p->caption_info_lock_);
    (info->type == 1 ? p->last_textsuper_info_ : p->last_caption_info_) = copy;
  }
  p->event(6, &copy);
}

StreamResult AVPlayerImple::onCaptionDecode(void* self, IMediaSample* sample) {
  auto* p = static_cast<AVPlayerImple*>(self);
  if (!p) return kBadArgument;
  if (!p->sync_) return kNoSubComponent;
  return p->sync_->SyncForSubtitle(sample);
}

void AVPlayerImple::onCaptionSound(void* self, CaptionSoundInfo* info) { static_cast<AVPlayerImple*>(self)->event(11, info); }

void AVPlayerImple::onCaptionEvent(void* self, int32_t type, int32_t ev) {
  if (ev != 0 && ev != 1) return;
  // Packs the pair for the callback: type 2 with ev 1 becomes {2, 1}. Other values of ev were
  // dropped above.
  int32_t state[2] = {type, ev != 0 ? 1 : 0};
  static_cast<AVPlayerImple*>(self)->event(15, state);
}

// Applies the mute to a running renderer first and stores it only if that succeeded. When nothing
// is rendering it is just stored, and audioPcm applies it when the renderer starts.
StreamResult AVPlayerImple::SetMute(bool m) {
  busy_.store(true, std::memory_order_seq_cst);
  StreamResult r = kOk;
  {
    Guard a(audio_state_lock_);
    if (audio_state_ == 2 && audio_renderer_) {
      r = audio_renderer_->SetMute(m ? kMuteOn : kMuteOff);
      if (StreamSucceeded(r) && device_) device_->SetAudioSource(audio_source_, !m);
    }
  }
  {
    // The audio state lock was released before this. Taking main_lock_ while still holding it
    // would reverse the order used by StopStreaming and could deadlock.
    Guard hold(main_lock_);
    if (audio_decoder_ && !mute_ && m) audio_decoder_->SetMute(true);
    if (StreamSucceeded(r)) {
      Guard a(audio_state_lock_);
      mute_ = m;
    }
  }
  busy_.store(false, std::memory_order_seq_cst);
  return r;
}

// Works like SetMute: a running renderer is set at once, the value is kept only on success, and
// otherwise it waits in volume_ for the next renderer start. Both channels get the same level.
StreamResult AVPlayerImple::SetVolume(float v) {
  busy_.store(true, std::memory_order_seq_cst);
  StreamResult r = kOk;
  {
    Guard a(audio_state_lock_);
    if (audio_state_ == 2 && audio_renderer_) {
      const int n = volumeLevel(v);
      r = audio_renderer_->SetVolume(n, n);
      if (StreamSucceeded(r) && device_) device_->SetAudioSource(audio_source_, v != 0.0f);
    }
  }
  {
    Guard hold(main_lock_);
    if (audio_decoder_ && v == 0.0f) audio_decoder_->SetMute(true);
    if (StreamSucceeded(r)) {
      Guard a(audio_state_lock_);
      volume_ = v;
    }
  }
  busy_.store(false, std::memory_order_seq_cst);
  return r;
}

StreamResult AVPlayerImple::GetMute(bool* out) {
  if (!out) return kBadArgument;
  Guard a(audio_state_lock_);
  *out = mute_;
  return kOk;
}

StreamResult AVPlayerImple::GetVolume(float* out) {
  if (!out) return kBadArgument;
  Guard a(audio_state_lock_);
  *out = volume_;
  return kOk;
}

StreamResult AVPlayerImple::SetVideoOutputPosition(void* surface, const QvRect& r1, const QvRect& r2, const QvRect& r3,
                                                   VideoAngle angle) {
  Guard hold(main_lock_);
  if (!video_decoder_) return kNoDecoder;
  void* old = surface_;
  // The new surface is counted before the old one is given back. Passing the same surface again
  // takes no further count and only moves the picture.
  if (surface != old && surface) video_decoder_->IncrementSurfaceRefCount(surface);
  surface_ = surface;
  // The three rectangles fill places 2 to 4 of the five that the renderer is given; places 0 and 1
  // are not touched here.
  rects_[2] = r1;
  rects_[3] = r2;
  rects_[4] = r3;
  angle_ = angle;
  surface_given_ = true;
  if (!video_renderer_) return kOk;
  if (surface != old) {
    // The decoder is bound to its surface, so a change closes and reopens it. resetVideo reads
    // surface_, which is why that was stored above, and the old surface is given back only after
    // the decoder has left it.
    resetVideo();
    if (old) video_decoder_->DecrementSurfaceRefCount(old);
  }
  return SetVideoOutputPositionDeviceDependent(surface, rects_, angle);
}

StreamResult AVPlayerImple::RepaintVideo() {
  Guard hold(main_lock_);
  if (!video_decoder_) return kNoDecoder;
  if (!video_renderer_) return kOk;
  return RepaintVideoDeviceDependent();
}

StreamResult AVPlayerImple::SetVideoQualityOption(bool a, bool b) {
  Guard hold(main_lock_);
  quality_a_ = a;
  quality_b_ = b;
  return kOk;
}

// Only stored. It reaches the decoder with the next init info, built by StartStreaming and
// resetVideo.
StreamResult AVPlayerImple::SetFullhdRendering(bool on) {
  Guard hold(main_lock_);
  fullhd_ = on;
  return kOk;
}

StreamResult AVPlayerImple::SetFullsegSubtitleOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) {
  Guard hold(main_lock_);
  // Stored before any check, so startCaptions can apply it later even if there is no decoder now
  // or the call ends in kWrongLayout.
  fullseg_caption_pos_ = {true, surface, rect, l, 0, 0};
  if (!caption_decoder_) return kOk;
  if (config_.captionLayout != 0) return kWrongLayout;
  caption_decoder_->SetFullsegOutputPosition(surface, rect, l);
  caption_decoder_->EnableRendering(subtitle_enabled_);
  return kOk;
}

StreamResult AVPlayerImple::SetFullsegTextSuperOutputPosition(void* surface, const QvRect& rect, FullsegCaptionLayout l) {
  Guard hold(main_lock_);
  fullseg_textsuper_pos_ = {true, surface, rect, l, 0, 0};
  if (!textsuper_decoder_) return kOk;
  // Needs a mode that uses text super and has 1 configured for its decoder.
  if (!config_.textSuperUsed || config_.textSuperDecoder != 1) return kWrongLayout;
  textsuper_decoder_->SetFullsegOutputPosition(surface, rect, l);
  textsuper_decoder_->EnableRendering(textsuper_enabled_);
  return kOk;
}

StreamResult AVPlayerImple::SetOnesegSubtitleOutputPosition(void* surface, const QvRect& rect, OnesegSubtitleLayout l,
                                                            uint32_t a, uint32_t b) {
  Guard hold(main_lock_);
  oneseg_caption_pos_ = {true, surface, rect, l, a, b};
  if (!caption_decoder_) return kOk;
  // The counterpart of the full segment check: this setter needs layout 2, the other layout 0.
  if (config_.captionLayout != 2) return kWrongLayout;
  caption_decoder_->SetOnesegSubtitleOutputPosition(surface, rect, l, a, b);
  caption_decoder_->EnableRendering(subtitle_enabled_);
  return kOk;
}

StreamResult AVPlayerImple::SetTotBcd(TotData tot) {
  Guard hold(main_lock_);
  if (caption_decoder_) caption_decoder_->SetTotBcd(tot);
  if (textsuper_decoder_) textsuper_decoder_->SetTotBcd(tot);
  return kOk;
}

StreamResult AVPlayerImple::GetCurrentPosition(int64_t* out) {
  if (out) *out = play_time_.GetCurTimeMsec();
  return kOk;
}

StreamResult AVPlayerImple::GetReferenceClock(uint64_t* out) {
  if (out) *out = 0;
  return kOk;
}

namespace {
// A missing decoder, or one answering kNoSubComponent, counts as success, since the caller has
// already stored the wish and startCaptions applies it later.
StreamResult enableDecoder(ICaptionDecoder* d, bool on) {
  if (!d) return kOk;
  const StreamResult r = d->EnableRendering(on);
  return r == kNoSubComponent ? kOk : r;
}
StreamResult languageOf(ICaptionDecoder* d, LanguageTag tag, LanguageTag* stored) {
  StreamResult r = d ? d->SetLanguage(tag) : kOk;
  if (r == kNoSubComponent) r = kOk;
  // Unlike the enable flags, which are stored beforehand, a language is kept only when the decoder
  // accepted it or there is none.
  if (StreamSucceeded(r)) *stored = tag;
  return r;
}
}  // namespace

StreamResult AVPlayerImple::EnableSubtitle(bool on) {
  Guard hold(main_lock_);
  subtitle_enabled_ = on;
  return enableDecoder(caption_decoder_, on);
}
StreamResult AVPlayerImple::EnableTextSuper(bool on) {
  Guard hold(main_lock_);
  textsuper_enabled_ = on;
  return enableDecoder(textsuper_decoder_, on);
}
StreamResult AVPlayerImple::SetSubtitleLanguage(LanguageTag tag) {
  Guard hold(main_lock_);
  return languageOf(caption_decoder_, tag, &subtitle_language_);
}
StreamResult AVPlayerImple::SetTextSuperLanguage(LanguageTag tag) {
  Guard hold(main_lock_);
  return languageOf(textsuper_decoder_, tag, &textsuper_language_);
}
StreamResult AVPlayerImple::GetSubtitleInfo(CaptionInfo* info) {
  if (!info) return kBadArgument;
  Guard c(caption_info_lock_);
  *info = last_caption_info_;
  return kOk;
}
StreamResult AVPlayerImple::GetTextSuperInfo(CaptionInfo* info) {
  if (!info) return kBadArgument;
  Guard c(caption_info_lock_);
  *info = last_textsuper_info_;
  return kOk;
}

StreamResult AVPlayerImple::SetFontData(CaptionFontType, const uint8_t* data, size_t length) {
  Guard hold(main_lock_);
  if (!caption_decoder_) return kNoSubComponent;
  // Only the pointer and the length are kept, so the caller must keep the bytes alive. They are
  // passed to the decoders at the next startCaptions.
  caption_info_.fontData = textsuper_info_.fontData = data;
  caption_info_.fontLength = textsuper_info_.fontLength = length;
  return kOk;
}

StreamResult AVPlayerImple::SetDualMonoMode(DualMonoMode mode) {
  if (!audio_renderer_) return kNoDecoder;
  StreamResult r = audio_renderer_->SetDualMonoMode(mode);
  // The low 16 bits of a result hold its code. When the renderer answers code 1 the request goes
  // on to the audio decoder; any other answer is final.
  if ((r & 0xFFFF) == 1 && audio_decoder_) r = audio_decoder_->SetDualMonoMode(mode);
  return r;
}

StreamResult AVPlayerImple::GetDualMonoMode(DualMonoMode* mode) {
  if (!mode) return kBadArgument;
  if (!audio_renderer_) return kNoDecoder;
  StreamResult r = audio_renderer_->GetDualMonoMode(mode);
  if ((r & 0xFFFF) == 1 && audio_decoder_) {
    r = audio_decoder_->GetDualMonoMode(mode);
    // When the decoder answers code 1 as well, the mode reported is kDualMonoMain, while the
    // result still carries that code.
    if ((r & 0xFFFF) == 1) *mode = kDualMonoMain;
  }
  return r;
}

StreamResult AVPlayerImple::SetAudioDelay(int64_t ms) {
  Guard hold(main_lock_);
  StreamResult r = kOk;
  if (sync_) r = sync_->SetDelay(kAVSyncAudio, ms);
  if (audio_renderer_) audio_renderer_->SetDelay(ms);
  audio_delay_ = ms;
  return r;
}

StreamResult AVPlayerImple::ChangeAudioSource(AudioSourceType s) {
  Guard a(audio_state_lock_);
  // Kept under the audio state lock because audioPcm, SetMute and SetVolume read it when they
  // switch the device's source.
  audio_source_ = s;
  if (device_) device_->ChangeAudioSource(s);
  if (audio_decoder_) audio_decoder_->ChangeAudioSource(s);
  if (audio_renderer_) {
    audio_renderer_->SetAudioSource(s, true);
    audio_renderer_->ChangeAudioSource(s);
  }
  return kOk;
}

StreamResult AVPlayerImple::ChangeVideoSource(VideoSourceType s) {
  {
    Guard hold(main_lock_);
    video_source_ = s;
  }
  if (video_renderer_) video_renderer_->ChangeVideoSource(s);
  return kOk;
}

bool AVPlayerImple::IsAudioSourceChangeSupported() {
  return audio_renderer_ ? audio_renderer_->IsAudioSourceChangeSupported() : false;
}

StreamResult AVPlayerImple::SetStereoMode(AudioStereoMode mode) {
  Guard a(audio_state_lock_);
  // Stored even when there is no decoder. StartStreaming and RefreshDecoder apply it again after
  // each Init of the decoder.
  stereo_mode_ = mode;
  return audio_decoder_ ? audio_decoder_->SetStereoMode(mode) : kNoDecoder;
}

StreamResult AVPlayerImple::SetAudioEs(IMediaSample* sample, bool hint) {
  return audio_decoder_ ? audio_decoder_->Decode(sample, hint) : kNoDecoder;
}

StreamResult AVPlayerImple::SetVideoEs(IMediaSample* sample, bool hint) {
  // Held through the decode call, so that resetVideo and RefreshDecoder cannot close or reset the
  // decoder in the middle of it. The state lock is released before decoding, since videoPicture
  // needs it.
  Guard d(video_decoder_lock_);
  if (!video_decoder_) return kNoDecoder;
  int32_t state;
  {
    Guard v(video_state_lock_);
    state = video_state_;
  }
  return state == 0 ? video_decoder_->BgDecode(sample, hint) : video_decoder_->Decode(sample, hint);
}

StreamResult AVPlayerImple::SetSubtitleEs(IMediaSample* sample) {
  return caption_decoder_ ? caption_decoder_->Present(sample) : kNoSubComponent;
}
StreamResult AVPlayerImple::SetTextSuperEs(IMediaSample* sample) {
  return textsuper_decoder_ ? textsuper_decoder_->Present(sample) : kNoSubComponent;
}

StreamResult AVPlayerImple::SetPcr(IMediaSample* sample) {
  if (!sync_) return kNoSubComponent;
  const StreamResult r = sync_->SetPcr(sample);
  // The sync object gets each PCR sample, the play time only those for which NeedInitializeForSeek
  // answers true.
  if (NeedInitializeForSeek()) play_time_.SetTimeStamp(sample);
  return r;
}

StreamResult AVPlayerImple::GetPcr(uint64_t* out) {
  if (!out) return kNullPcr;
  if (!sync_) return kNoSubComponent;
  // Starts at 0, so the caller reads 0 if the sync object fails without writing a value.
  int64_t pcr = 0;
  const StreamResult r = sync_->GetPcr(&pcr);
  *out = static_cast<uint64_t>(pcr);
  return r;
}

StreamResult AVPlayerImple::SetCallBack(AVPlayerCallback fn, void* user) {
  // event holds this lock during a callback, so once SetCallBack returns, the previous callback is
  // no longer running and will not be called again.
  std::lock_guard<std::mutex> hold(callback_lock_);
  callback_ = fn;
  callback_user_ = user;
  return MakeStreamSuccess(kModuleSource, 0);
}

StreamResult AVPlayerImple::SetVideoPid(uint16_t pid) {
  Guard hold(main_lock_);
  // PIDs are accepted only with device type 20 and a player made for mode 1 or 101. Modes 4, 102
  // and 104 also use type 20, yet they get kNoDevice.
  if (config_.deviceInitType == 20 && (mode_ == 1 || mode_ == 101) && device_) return device_->SetVideoPid(pid);
  return kNoDevice;
}
StreamResult AVPlayerImple::SetAudioPid(uint16_t pid) {
  Guard hold(main_lock_);
  if (config_.deviceInitType == 20 && (mode_ == 1 || mode_ == 101) && device_) return device_->SetAudioPid(pid);
  return kNoDevice;
}
StreamResult AVPlayerImple::SetPcrPid(uint16_t pid) {
  Guard hold(main_lock_);
  if (config_.deviceInitType == 20 && (mode_ == 1 || mode_ == 101) && device_) return device_->SetPcrPid(pid);
  return kNoDevice;
}

StreamResult AVPlayerImple::SetNotifyVideoDecoderInputBufferInfoCallback(VideoDecoder::InputBufferInfoCallback fn,
                                                                         void* user) {
  input_info_cb_ = fn;
  input_info_user_ = user;
  if (video_decoder_) video_decoder_->SetNotifyVideoDecoderInputBufferInfoCallback(fn, user);
  return kOk;
}
StreamResult AVPlayerImple::SetNotifyVideoCloseCallback(VideoDecoder::ContextCallback fn, void* user) {
  close_cb_ = fn;
  close_user_ = user;
  if (video_decoder_) video_decoder_->SetNotifyVideoClose(fn, user);
  return kOk;
}
StreamResult AVPlayerImple::SetNotifyDmxDrvReleaseBufferFailedCallback(VideoDecoder::ContextCallback fn, void* user) {
  release_failed_cb_ = fn;
  release_failed_user_ = user;
  if (video_decoder_) video_decoder_->SetNotifyDmxDrvReleaseBufferFailedCallback(fn, user);
  return kOk;
}

StreamResult AVPlayerImple::NotifyVideoBufferFlush() {
  return video_decoder_ ? video_decoder_->NotifyVideoBufferFlush() : kOk;
}
StreamResult AVPlayerImple::NotifyVideoPesFilterState(bool on) {
  if (video_decoder_) video_decoder_->NotifyVideoPesFilterState(on);
  return kOk;
}

// Tells whether the decoder's Init succeeded in the latest resetVideo; it is false when that reset
// had no surface.
bool AVPlayerImple::IsVideoDecoderActive() {
  Guard v(video_state_lock_);
  return video_decoder_active_;
}

StreamResult AVPlayerImple::SetCaptionDecoderSegment(int segment) {
  // This is a success carrying code 3, so a caller testing only for success does not notice that
  // there was no decoder.
  if (!caption_decoder_) return MakeStreamSuccess(kModuleAvPlayer, 3);
  caption_decoder_->segment_filter = segment;
  return kOk;
}

StreamResult AVPlayerImple::ChangeDecodeSkipLevel(bool more) {
  if (video_decoder_) video_decoder_->ChangeDecodeSkipLevel(more);
  return kOk;
}

StreamResult AVPlayerImple::SetPlayerOrder(bool front) {
  {
    Guard hold(main_lock_);
    front_ = front;
  }
  // Runs after main_lock_ is released. If the audio decoder fails, the video decoder is not asked
  // and keeps its former order.
  StreamResult r = audio_decoder_ ? audio_decoder_->SetPlayerOrder(front) : kOk;
  if (StreamSucceeded(r) && video_decoder_) r = video_decoder_->SetPlayerOrder(front);
  return r;
}

bool AVPlayerImple::started() {
  Guard hold(main_lock_);
  return started_;
}
bool AVPlayerImple::paused() {
  std::lock_guard<std::mutex> p(pause_lock_);
  return paused_;
}

bool AVPlayerImple::startPending() {
  Guard hold(main_lock_);
  return start_pending_;
}
int32_t AVPlayerImple::audioState() {
  Guard a(audio_state_lock_);
  return audio_state_;
}
int32_t AVPlayerImple::videoState() {
  Guard v(video_state_lock_);
  return video_state_;
}

AudioSourceType AVPlayerImple::audioSource() {
  Guard a(audio_state_lock_);
  return audio_source_;
}
int32_t AVPlayerImple::videoSource() {
  Guard hold(main_lock_);
  return video_source_;
}
bool AVPlayerImple::front() {
  Guard hold(main_lock_);
  return front_;
}

// Passes on all five stored rectangles, of which SetVideoOutputPosition fills the last three. A
// missing renderer is not an error.
StreamResult AVPlayerTavrel::SetVideoOutputPositionDeviceDependent(void* surface, const QvRect* rects,
                                                                   VideoAngle angle) {
  if (!video_renderer_) return kOk;
  return video_renderer_->SetVideoOutputPosition(surface, rects[0], rects[1], rects[2], rects[3], rects[4], angle);
}
StreamResult AVPlayerTavrel::RepaintVideoDeviceDependent() {
  return video_renderer_ ? video_renderer_->RepaintVideo() : kOk;
}
// Closing video here means terminating the decoder; resetVideo calls this with video_decoder_lock_
// held and can then Init the same decoder again.
StreamResult AVPlayerTavrel::CloseVideoDeviceDependent() {
  if (video_decoder_) video_decoder_->Terminate();
  return kOk;
}
StreamResult AVPlayerTavrel::StopVideoRenderingDeviceDependent() {
  return video_renderer_ ? video_renderer_->StopRendering() : kOk;
}
