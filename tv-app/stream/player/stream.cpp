/*
 * Builds the stream layer for one mode and moves it between segment arrangements. CreateInstance
 * runs Init, which makes the demultiplexer handles, source and tuner (CreateInternalEntity) and
 * then the players of the mode. After that StartStreaming, StopStreaming and SetSegmentChangeMode
 * meet in ApplySegmentChangeMode, which compares the wanted arrangement with what each player is
 * doing and mutes, orders, stops and starts them to match. The players borrow the demultiplexer
 * handles, so the handles must outlive them.
 */
#include "tv-app/stream/player/stream.h"

#include <new>

namespace {
constexpr StreamResult kOk = MakeStreamSuccess(kModuleRoot, 0);
constexpr StreamResult kStopAnswer = MakeStreamSuccess(kModuleSource, 0);
constexpr StreamResult kUnsupported = MakeStreamError(kModuleRoot, kCodeNotAvailable);
constexpr StreamResult kNoInterface = MakeStreamError(kModuleRoot, kCodeNoInterface);
constexpr StreamResult kBadArgument = MakeStreamError(kModuleRoot, kCodeInvalidArgument);
constexpr StreamResult kNotReady = MakeStreamError(kModuleRoot, kCodeNotReady);
constexpr StreamResult kNoPlayer = MakeStreamError(kModuleRoot, kCodeOutOfMemory);
constexpr StreamResult kNoSource = MakeStreamError(kModuleRoot, kCodeNoEntity);

bool oneSegMode(StreamLayerMode m) { return m == 2 || m == 100 || m == 103; }
bool hasRecHandle(StreamLayerMode m) { return m == 1 || m == 3 || m == 104; }
}  // namespace

StreamResult IStream::CreateInstance(StreamLayerMode mode, IStream** out) {
  if (!out) return kBadArgument;
  *out = nullptr;
  Stream* s = new (std::nothrow) Stream(mode);
  if (!s) return kNoPlayer;
  // A failed Init may leave handles, a source or a player in the members; dropping the creation
  // reference leaves them to the destructor.
  const StreamResult r = s->Init();
  if (StreamFailed(r)) {
    s->Release();
    return r;
  }
  *out = s;
  return 0x10000;
}

StreamResult IStream::GetTunerRestrictionStatus(TunerRestrictionStatus* status) {
  if (!status) return kBadArgument;
  *status = 2;
  *status = ILocalTuner::IsTunerRestricted() ? 1 : 0;
  return kOk;
}

Stream::Stream(StreamLayerMode mode) : mode_(mode) {}

// The players hold raw pointers to the demultiplexer handles, so they are released before the
// handles are deleted. The source references, with the copies in the two info records, are dropped
// after that.
Stream::~Stream() {
  // Players are stopped before they go (their destructors would stop them too).
  if (main_) main_->Release();
  main_ = nullptr;
  if (sub_) sub_->Release();
  sub_ = nullptr;
  delete demux_rec_;
  delete demux_;
  main_info_.source = nullptr;
  sub_info_.source = nullptr;
  tuner_ = nullptr;
  source_ = nullptr;
}

StreamResult Stream::Init() {
  StreamResult r = CreateInternalEntity();
  if (StreamFailed(r)) return r;
  switch (mode_) {
    case 3: return InitFullsegOneseg();
    case 4: return InitTmm();
    case 0: case 1: case 2: case 50: case 51: case 100: case 101: case 102: case 103: case 104:
      return InitInternal();
    default:
      return kUnsupported;
  }
}

StreamResult Stream::CreateInternalEntity() {
  demux_ = DemuxDeviceHandle::CreateInstance();
  if (hasRecHandle(mode_)) demux_rec_ = DemuxDeviceHandle::CreateInstance();
  // A refused mode leaves here with the handles already made, which the destructor deletes. Modes
  // 0, 50 and 51 end here too, before the switch in Init sees them.
  if (!((mode_ >= 1 && mode_ <= 4) || (mode_ >= 100 && mode_ <= 104))) return kBadArgument;
  source_raw_ = LocalTunerSource::CreateInstance();
  if (!source_raw_) return kNoSource;
  source_.Attach(static_cast<IStreamSource*>(source_raw_));
  ILocalTunerSource* lts = nullptr;
  StreamResult r = source_->QueryInterface(IID_ILocalTunerSource, reinterpret_cast<void**>(&lts));
  if (StreamFailed(r) || !lts) return StreamFailed(r) ? r : kNoInterface;
  LocalTuner* tuner = new (std::nothrow) LocalTuner(lts);
  // Running out of memory for the tuner is not an error: tuner_ stays null and QueryInterface
  // passes the tuner's identifier on to the players.
  if (tuner) {
    tuner_.Attach(tuner);
  }
  // A block run once: each break lands on the Release below, so the reference from QueryInterface
  // is given back on success and failure alike.
  do {
    r = lts->ChangeSegment(mode_ == 2 || mode_ == 103 ? 1 : 0, 0);
    if (StreamFailed(r)) break;
    source_supports_mode_ = lts->IsStreamSourceSupported(mode_);
    // The source hands its packets over when the demultiplexer device cannot take them itself, and
    // in mode 2. InitInternal tests the same condition before it gives the player the source, so
    // the two must change together.
    r = lts->EnableTsXfer(!tsXferSupported() || mode_ == 2);
    if (StreamFailed(r)) break;
    r = source_->Init();
    if (StreamFailed(r)) break;
    DemuxDeviceHandle::InitInfo info{};
    info.mode = oneSegMode(mode_) ? 3 : 0;  // the demultiplexer kind
    void* driver = nullptr;
    r = lts->GetTunerDriverHandle(&driver);
    if (StreamFailed(r)) break;
    if (demux_) {
      r = demux_->Init(info);
      if (StreamFailed(r)) break;
    }
    if (demux_rec_) {
      // The recording handle gets kind 2 in place of the kind chosen from the mode; the rest of
      // the record is shared.
      info.mode = 2;
      r = demux_rec_->Init(info);
    }
  } while (false);
  lts->Release();
  return r;
}

StreamResult Stream::InitInternal() {
  StreamPlayer* p = nullptr;
  StreamResult r = StreamPlayer::CreateInstance(mode_, &p);
  if (!p) return kNoPlayer;
  if (StreamFailed(r)) {
    p->Release();
    return r;
  }
  // Stored before the steps that can fail, so that the destructor releases the player if one does.
  main_ = p;
  main_->SetCaptionDecoderSegment(1);
  if (!source_) return kNotReady;
  // In mode 1 with a device that supports the transfer, the player gets no source and therefore
  // runs no run loop of its own.
  if (!tsXferSupported() || mode_ == 2) {
    r = main_->SetStreamSource(source_);
    if (StreamFailed(r)) return r;
  }
  r = main_->SetDemuxDeviceHandle(demux_);
  if (StreamFailed(r)) return r;
  if (hasRecHandle(mode_)) r = main_->SetDemuxDeviceHandleForFullsegRec(demux_rec_);
  return r;
}

// Once the player exists it is handed out even if a later step fails: the caller's member then
// owns it and the destructor releases it.
StreamResult Stream::CreateStreamPlayer(StreamPlayerInfo& info, StreamPlayer** out) {
  StreamPlayer* p = nullptr;
  StreamResult r = StreamPlayer::CreateInstance(info.mode, &p);
  if (!p) return kNoPlayer;
  if (StreamFailed(r)) {
    p->Release();
    return r;
  }
  *out = p;
  if (info.source && source_supports_mode_) {
    r = p->SetStreamSource(info.source);
    if (StreamFailed(r)) return r;
  }
  if (info.demux) {
    r = p->SetDemuxDeviceHandle(info.demux);
    if (StreamFailed(r)) return r;
  }
  if (info.demuxRec) r = p->SetDemuxDeviceHandleForFullsegRec(info.demuxRec);
  return r;
}

void Stream::setInfo(StreamPlayerInfo& info, StreamLayerMode mode, DemuxDeviceHandle* rec) {
  info.mode = mode;
  info.source = source_.get();
  info.demux = demux_;
  info.demuxRec = rec;
}

// Both players share the source and the main demultiplexer handle. The main player runs as mode 1
// with the recording handle, the sub player as mode 100 without it.
StreamResult Stream::InitFullsegOneseg() {
  setInfo(main_info_, 1, demux_rec_);
  StreamResult r = CreateStreamPlayer(main_info_, &main_);
  if (StreamFailed(r)) return r;
  setInfo(sub_info_, 100, nullptr);
  main_->SetCaptionDecoderSegment(1);
  r = CreateStreamPlayer(sub_info_, &sub_);
  if (sub_) sub_->SetCaptionDecoderSegment(2);
  return r;
}

StreamResult Stream::InitTmm() {
  setInfo(main_info_, 4, nullptr);
  const StreamResult r = CreateStreamPlayer(main_info_, &main_);
  if (main_) main_->SetCaptionDecoderSegment(2);
  return r;
}

// The tuner answers first, then the main player, then the sub player, so an interface both players
// offer comes from the main one.
StreamResult Stream::QueryInterface(const GUID& iid, void** out) {
  if (!out) return kBadArgument;
  if (iid == IID_ILocalTuner && tuner_) {
    tuner_->AddRef();
    *out = static_cast<ILocalTuner*>(tuner_.get());
    return kOk;
  }
  if (!main_) return kNoInterface;
  StreamResult r = main_->QueryInterface(iid, out);
  if (StreamFailed(r) && sub_) r = sub_->QueryInterface(iid, out);
  return r;
}

// The pointer is lent without a reference: it is good only while this object lives.
StreamResult Stream::GetStreamPlayer(IStreamPlayer** out, bool sub) {
  if (!out) return kBadArgument;
  if (sub) {
    if (!sub_) return kUnsupported;
    *out = sub_;
  } else {
    *out = main_;
  }
  return kOk;
}

// In mode 3 the values mean: 0 main alone, 1 both with main in front, 2 both with sub in front, 3
// sub alone, 4 neither. In the other modes only 4 disables the main player.
bool Stream::IsMainPlayerDisabled(StreamLayerSegmentChangeMode m) const {
  return mode_ == 3 ? (m == 3 || m == 4) : m == 4;
}
bool Stream::IsSubPlayerDisabled(StreamLayerSegmentChangeMode m) const {
  return m == 0 || m == 4 || mode_ != 3;
}
bool Stream::SubIsFront(StreamLayerSegmentChangeMode m) const { return mode_ == 3 && (m == 2 || m == 3); }

// In mode 3 only the front player can be selected: with segment mode 2, selection 0 gives the sub
// player and 1 gives null. SetMute and SetVolume accept a null choice as success without effect.
StreamPlayer* Stream::Select(StreamLayerSegmentSelection selection) const {
  const bool oneseg = selection == 0;
  if (mode_ == 3) {
    if (SubIsFront(segment_mode_)) return oneseg ? sub_ : nullptr;
    return oneseg ? nullptr : main_;
  }
  if (mode_ == 2) return oneseg ? main_ : nullptr;
  return oneseg ? nullptr : main_;
}

StreamResult Stream::SetSegmentChangeMode(StreamLayerSegmentChangeMode m) {
  StreamResult r = kOk;
  // While stopped the mode is only remembered for the next start. While streaming it is stored
  // after it was applied, because PrepareToChangeSegment needs the old value to compare with.
  if (m != segment_mode_ && streaming_) {
    r = ApplySegmentChangeMode(m);
    if (StreamFailed(r)) return r;
  }
  segment_mode_ = m;
  if (tuner_) tuner_->SetMainSegmentMode(m < 2);
  return r;
}

StreamResult Stream::StartStreaming() {
  const bool was = streaming_;
  // Set before the call below, since ApplySegmentChangeMode refuses to work while this is false.
  streaming_ = true;
  if (was) return kNotReady;
  if (!main_) {
    streaming_ = false;
    return kNotReady;
  }
  const StreamResult r = ApplySegmentChangeMode(segment_mode_);
  // A failed start leaves nothing streaming: a later start must be able to try again.
  if (StreamFailed(r)) streaming_ = false;
  return r;
}

StreamResult Stream::StopStreaming() {
  if (main_ && streaming_) {
    // Mode 4 is applied but not stored in segment_mode_, so the next start returns to the
    // arrangement that was playing.
    if (StreamSucceeded(ApplySegmentChangeMode(4))) streaming_ = false;
  }
  return kStopAnswer;
}

StreamResult Stream::ChangeAudioSource(AudioSourceType s) {
  if (main_ && !main_->IsAudioSourceChangeSupported()) return 0x40010002;
  if (main_) {
    const StreamResult r = main_->ChangeAudioSource(s);
    if (StreamFailed(r)) return r;
  }
  return sub_ ? sub_->ChangeAudioSource(s) : kOk;
}

StreamResult Stream::ChangeVideoSource(VideoSourceType s) {
  if (main_) {
    const StreamResult r = main_->ChangeVideoSource(s);
    if (StreamFailed(r)) return r;
  }
  return sub_ ? sub_->ChangeVideoSource(s) : kOk;
}

// Warns just the players that go from disabled to enabled: in mode 3 a change from 0 to 2 prepares
// the sub player. A plain start compares the mode with itself and prepares none.
void Stream::PrepareToChangeSegment(StreamLayerSegmentChangeMode m) {
  if (main_ && IsMainPlayerDisabled(segment_mode_) && !IsMainPlayerDisabled(m)) main_->PrepareToDecode();
  if (sub_ && IsSubPlayerDisabled(segment_mode_) && !IsSubPlayerDisabled(m)) sub_->PrepareToDecode();
}

StreamResult Stream::ApplySegmentChangeMode(StreamLayerSegmentChangeMode m) {
  if (!streaming_) return kBadArgument;
  // 1. audio and video source
  int source = -1;
  if (mode_ == 1) {
    if (m == 4) source = 0;
    else if (m == 0) source = 2;
  } else if (mode_ == 3) {
    if (m > 4) return kBadArgument;
    // Modes 0 and 1 give source 2, modes 2 and 3 give 1, and mode 4 gives 0.
    source = m <= 1 ? 2 : (m <= 3 ? 1 : 0);
  }
  if (source >= 0) {
    ChangeAudioSource(static_cast<AudioSourceType>(source));
    ChangeVideoSource(static_cast<VideoSourceType>(source));
  }
  // 2. cancel presentation on the players m disables
  // A step that fails ends a change of segments with its answer. A stop (mode 4) goes on to
  // stop the players all the same: one whose muting or ordering failed (an audio output that
  // has stopped rendering refuses the mute) would otherwise leave the source streaming and the
  // tuner taken.
  StreamResult failed = kOk;
  // Keeps the first failure and tells whether this step succeeded, so a player whose mute failed
  // is not given an order.
  auto note = [&failed](StreamResult step) {
    if (StreamFailed(step) && StreamSucceeded(failed)) failed = step;
    return StreamSucceeded(step);
  };
  if (main_ && main_->IsStreaming() && IsMainPlayerDisabled(m)) note(main_->CancelPresent());
  if (sub_ && sub_->IsStreaming() && IsSubPlayerDisabled(m)) note(sub_->CancelPresent());
  // 3.
  if (StreamSucceeded(failed)) PrepareToChangeSegment(m);
  // 4. order and mute
  StreamPlayer* front = SubIsFront(m) ? sub_ : main_;
  StreamPlayer* back = front == main_ ? sub_ : main_;
  // The back player is muted before the front one is opened, so a change does not leave both heard
  // together. With a single player back is null.
  if (StreamSucceeded(failed) && back && note(back->SetMute(true))) note(back->SetPlayerOrder(false));
  if (StreamSucceeded(failed) && front && note(front->SetMute(mute_))) note(front->SetPlayerOrder(true));
  if (StreamFailed(failed) && m != 4) return failed;
  // 5. stop
  StreamResult r = kOk;
  // The players share one source, so it is stopped along with them only when everything stops
  // (mode 4); otherwise the other player goes on reading it.
  if (main_ && main_->IsStreaming() && IsMainPlayerDisabled(m)) r = main_->StopStreaming(m == 4);
  if (sub_ && sub_->IsStreaming() && IsSubPlayerDisabled(m)) r = sub_->StopStreaming(m == 4);
  // 6. start
  if (main_ && !main_->IsStreaming() && !IsMainPlayerDisabled(m)) r = main_->StartStreaming();
  if (mode_ == 3 && sub_ && !sub_->IsStreaming() && !IsSubPlayerDisabled(m)) r = sub_->StartStreaming();
  return r;
}

StreamResult Stream::SetMute(bool mute, StreamLayerSegmentSelection selection) {
  StreamPlayer* p = Select(selection);
  return p ? p->SetMute(mute || mute_) : kOk;
}

StreamResult Stream::GetMute(bool* out) {
  if (!out) return kBadArgument;
  *out = mute_;
  return kOk;
}

StreamResult Stream::SetVolume(float volume, StreamLayerSegmentSelection selection) {
  StreamPlayer* p = Select(selection);
  return p ? p->SetVolume(volume) : kOk;
}

StreamResult Stream::GetVolume(float* out) {
  if (!out) return kBadArgument;
  *out = volume_;
  return kOk;
}
