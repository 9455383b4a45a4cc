// The stream-layer root: built once per receiver for one stream-layer mode, it makes the tuner
// source, the demultiplexer device handles and one or two stream players (a full-segment main
// player and a one-segment sub player in mode 3), and on segment changes decides which player
// runs, which is heard and which is in front. Results are stream results of module 1.
#pragma once

#include <stdint.h>

#include "tv-app/stream/player/stream_player.h"

using StreamLayerSegmentChangeMode = int32_t;
// 0 the one-segment player, 1 the full-segment player; 2 counts as 1.
using StreamLayerSegmentSelection = int32_t;
// 0 not restricted, 1 restricted, 2 undetermined.
using TunerRestrictionStatus = int32_t;

class IStream : public IBaseObject {
 public:
  virtual StreamResult GetStreamPlayer(IStreamPlayer** out, bool sub) = 0;
  virtual StreamResult SetSegmentChangeMode(StreamLayerSegmentChangeMode mode) = 0;
  virtual StreamResult StartStreaming() = 0;
  virtual StreamResult StopStreaming() = 0;
  virtual StreamResult SetMute(bool mute, StreamLayerSegmentSelection selection) = 0;
  virtual StreamResult GetMute(bool* out) = 0;
  virtual StreamResult SetVolume(float volume, StreamLayerSegmentSelection selection) = 0;
  virtual StreamResult GetVolume(float* out) = 0;
  virtual ~IStream() = default;

  // Null out: 0xC0010004. On failure nothing is left behind and *out stays null.
  static StreamResult CreateInstance(StreamLayerMode mode, IStream** out);
  static StreamResult GetTunerRestrictionStatus(TunerRestrictionStatus* status);
};

class Stream : public IStream, public RefCountedObject {
 public:
  struct StreamPlayerInfo {
    StreamLayerMode mode = 0;
    CComPtr<IStreamSource> source;
    DemuxDeviceHandle* demux = nullptr;
    DemuxDeviceHandle* demuxRec = nullptr;
  };

  explicit Stream(StreamLayerMode mode);
  ~Stream() override;

  StreamResult QueryInterface(const GUID& iid, void** out) override;
  int32_t AddRef() override { return addRefCount(); }
  int32_t Release() override { return releaseRefCount(); }
  StreamResult GetStreamPlayer(IStreamPlayer** out, bool sub) override;
  StreamResult SetSegmentChangeMode(StreamLayerSegmentChangeMode mode) override;
  StreamResult StartStreaming() override;
  StreamResult StopStreaming() override;
  StreamResult SetMute(bool mute, StreamLayerSegmentSelection selection) override;
  StreamResult GetMute(bool* out) override;
  StreamResult SetVolume(float volume, StreamLayerSegmentSelection selection) override;
  StreamResult GetVolume(float* out) override;

  StreamResult Init();
  StreamLayerSegmentChangeMode segmentChangeMode() const { return segment_mode_; }
  bool streaming() const { return streaming_; }
  StreamPlayer* mainPlayer() { return main_; }
  StreamPlayer* subPlayer() { return sub_; }

 private:
  StreamResult CreateInternalEntity();
  StreamResult InitInternal();
  StreamResult InitFullsegOneseg();
  StreamResult InitTmm();
  void setInfo(StreamPlayerInfo& info, StreamLayerMode mode, DemuxDeviceHandle* rec);
  StreamResult CreateStreamPlayer(StreamPlayerInfo& info, StreamPlayer** out);
  StreamResult ApplySegmentChangeMode(StreamLayerSegmentChangeMode m);
  void PrepareToChangeSegment(StreamLayerSegmentChangeMode m);
  StreamResult ChangeAudioSource(AudioSourceType s);
  StreamResult ChangeVideoSource(VideoSourceType s);
  bool IsMainPlayerDisabled(StreamLayerSegmentChangeMode m) const;
  bool IsSubPlayerDisabled(StreamLayerSegmentChangeMode m) const;
  bool SubIsFront(StreamLayerSegmentChangeMode m) const;
  bool tsXferSupported() const { return demux_ && demux_->IsTsXferSupported(); }
  StreamPlayer* Select(StreamLayerSegmentSelection selection) const;

  LocalTunerSource* source_raw_ = nullptr;
  CComPtr<IStreamSource> source_;
  CComPtr<ILocalTuner> tuner_;
  StreamLayerMode mode_;
  StreamLayerSegmentChangeMode segment_mode_ = 0;
  StreamPlayerInfo main_info_, sub_info_;
  StreamPlayer* main_ = nullptr;
  StreamPlayer* sub_ = nullptr;
  DemuxDeviceHandle* demux_ = nullptr;
  DemuxDeviceHandle* demux_rec_ = nullptr;
  bool mute_ = false;
  float volume_ = 1.0f;
  bool streaming_ = false;
  bool source_supports_mode_ = true;
};
