// The audio stream utilities of the multiplexer: CMpegAudioUtil (MPEG-1 Layer I and II),
// CDolbyAc3Util (AC-3) and the linear PCM utilities CWaveUtil and CAiffUtil on CRawPcmUtil,
// all on CAudioUtil. Each cuts its input into frame sync infos (byte range, 90 kHz time stamp,
// frame number and size, the audio parameters) and answers the core's questions. A file input
// is analysed here (MakeSyncInfo); on the move path the audio input pin fills the pending frame
// and calls AddInfoIfExists.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/audio_params.h"
#include "disc-writer/dvd/mux/file_util.h"
#include "disc-writer/dvd/mux/input_descriptor.h"

class CAudioUtil : public CFileUtil {
 public:
  // Builds the base with the stream ids and P-STD bound of the derived kind.
  CAudioUtil(stMultiPlexInputFile* descriptor, uint32_t stream_id, uint8_t sub_stream_id, uint32_t pstd_scale,
             uint32_t pstd_bound, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);

  // Analyses a file ahead until one pack of frames lies beyond the mux position, or to the end.
  int32_t MakeSyncInfo() override;
  // 4,096 for the DVD kinds, else the bound's size.
  uint32_t PSTDBufferLimit() const override;
  // Size x 90,000 / byte rate, cached; -1 while the stream's size is not known.
  int64_t GetTotalTime() override;
  // The last sync info's start minus the mux position.
  int64_t GetBytesProceeded() override;

  virtual uint32_t AudioType() const = 0;
  virtual uint32_t SampleBitLength() const { return 0; }
  // Hz.
  virtual uint32_t SamplingFurequency() const = 0;
  virtual uint32_t NumOfChannels() const = 0;
  virtual bool IsDualMono() const = 0;
  virtual int32_t MakeFrameInfoProcess() = 0;
  virtual uint32_t SizeOfCurrFrame() const = 0;

  // Turns the pending frame into a sync info ending at end: 0; 0xFFFF for an incomplete frame
  // before the end of the input or a frame whose byte count differs from its size.
  int32_t AddInfoIfExists(int64_t end);
  // Restarts the analysis from the first byte.
  virtual void init();
  // The end of a file's analysis: the pending frame is completed at the file's end.
  virtual int32_t FinishAnalysis();

  const stAudioParams& Params() const { return params_; }
  stAudioParams& Params() { return params_; }
  // The frame being analysed, and whether it waits to become a sync info.
  _FRAME_INFO& PendingFrame() { return pending_frame_; }
  bool Pending() const { return pending_; }
  void SetPending(bool on) { pending_ = on; }
  int64_t FrameCount() const { return frame_count_; }

 protected:
  void ClearPendingFrame();
  // The construction of MPEG audio and AC-3: a file's frames analysed once, then init().
  void AnalyseFile(const stMultiPlexInputFile* descriptor, int32_t* status);
  // The file offset of the analysis window's first byte follows the bytes scanned.
  void AdvanceWindow(uint32_t n);

  stAudioParams params_;
  int64_t frame_count_ = 0;
  int64_t remaining_ = 0;
  int64_t analysed_ = 0;
  _FRAME_INFO pending_frame_;
  bool pending_ = false;
};

class CMpegAudioUtil : public CAudioUtil {
 public:
  CMpegAudioUtil(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);

  int32_t MakeFrameInfoProcess() override;
  int64_t TimePerSyncInfo(uint32_t clock) override;
  uint32_t Align() const override { return 1; }
  uint32_t PrivateDataAreaLen() const override { return 0; }
  uint32_t ByteRate() const override { return params_.bit_rate * 125; }
  bool IsMpegAudio() const override { return true; }
  uint32_t AudioType() const override { return 3; }
  uint32_t SamplingFurequency() const override { return params_.fs; }
  uint32_t NumOfChannels() const override { return params_.coded.mpeg.mode == 3 ? 1 : 2; }
  bool IsDualMono() const override { return params_.coded.mpeg.mode == 2; }
  uint32_t SizeOfCurrFrame() const override;
};

class CDolbyAc3Util : public CAudioUtil {
 public:
  CDolbyAc3Util(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);

  int32_t MakeFrameInfoProcess() override;
  int64_t TimePerSyncInfo(uint32_t clock) override;
  uint32_t Align() const override { return 1; }
  uint32_t PrivateDataAreaLen() const override { return 4; }
  uint32_t ByteRate() const override { return params_.bit_rate * 1000 / 8; }
  bool IsDolbyAC3() const override { return true; }
  uint32_t AudioType() const override { return 4; }
  uint32_t SamplingFurequency() const override { return params_.fs; }
  uint32_t NumOfChannels() const override { return static_cast<uint32_t>(params_.channel.channel.num()); }
  bool IsDualMono() const override { return params_.channel.channel.code == 9; }
  uint32_t SizeOfCurrFrame() const override { return params_.coded.ac3.FrameSize(); }
};

class CRawPcmUtil : public CAudioUtil {
 public:
  CRawPcmUtil(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);

  int64_t TimePerSyncInfo(uint32_t clock) override;
  uint32_t Align() const override { return 2u * params_.coded.pcm.block_align; }
  uint32_t PrivateDataAreaLen() const override { return 7; }
  uint32_t ByteRate() const override { return params_.coded.pcm.byte_rate; }
  uint32_t AudioType() const override { return 5; }
  uint32_t SampleBitLength() const override { return params_.sample_size.bits(); }
  uint32_t SamplingFurequency() const override { return params_.fs; }
  uint32_t NumOfChannels() const override { return static_cast<uint32_t>(params_.channel.channel.num()); }
  bool IsDualMono() const override { return params_.channel.channel.code == 9; }
  uint32_t SizeOfCurrFrame() const override;
  // -1 until the end of the data is reached; then the base's, and the sample buffer drops as
  // many bytes from its end.
  int32_t ShortenFileFromEnd(int64_t bytes) override;
  void init() override;
  // A WAV or AIFF file is multiplexed from its sample data (byte-swapped for WAV), not from its
  // bytes: payload, size and remaining bytes count samples. Raw PCM reads its stream.
  int32_t ReadFile(void* destination, uint32_t length, uint32_t* read) override;
  int64_t FileSize() override;
  int64_t FileRemain() override;
  int64_t GetTotalTime() override;
  int32_t FinishAnalysis() override;

  // Reads the file's header chunks and the size of its sample data.
  virtual int32_t GetPcmInfoAndRawSize() = 0;
  // Hands sample bytes over (swapping the bytes of 16-bit samples when asked) and makes the
  // frames of 1/600 s that they complete; only 48 and 96 kHz are framed.
  virtual int32_t AddToRawPcmBuffer(const uint8_t* data, uint32_t length, bool swap);

  int64_t RawDataSize() const { return raw_size_; }
  bool FromFile() const { return from_file_; }

 protected:
  // The construction shared by WAV and AIFF: raw samples, or the file's header.
  void Construct(stMultiPlexInputFile* descriptor, int32_t* status);
  // The parameters of a PCM block (a WAV "fmt " or an AIFF "COMM"): -50 for a header that
  // would give frames of no bytes (no channels, no sample size or block align).
  int32_t SetPcmParams(uint16_t format_tag, uint32_t channels, uint32_t fs, uint32_t bits, uint32_t block_align);
  // The walk's hand-over of the current chunk's samples and the skip of what follows them.
  // True while the window is used up by them.
  bool HandOverPending(bool swap, int32_t* status);

  uint32_t hand_over_ = 0;
  uint32_t skip_over_ = 0;  // bytes of the window to pass over (the rest of a chunk, its pad byte)
  CBufferUtil samples_;
  int64_t samples_base_ = 0;  // sample bytes already taken from the front of the sample buffer
  int64_t raw_size_ = 0;
  int64_t next_frame_start_ = 0;
  bool from_file_ = false;
};

class CWaveUtil : public CRawPcmUtil {
 public:
  CWaveUtil(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);
  ~CWaveUtil() override;  // out of line first: the class's table of virtual functions lives with it
  bool IsWave() const override { return true; }
  int32_t GetPcmInfoAndRawSize() override;
  int32_t MakeFrameInfoProcess() override;
};

class CAiffUtil : public CRawPcmUtil {
 public:
  CAiffUtil(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);
  ~CAiffUtil() override;  // out of line first: the class's table of virtual functions lives with it
  bool IsAiff() const override { return true; }
  int32_t GetPcmInfoAndRawSize() override;
  int32_t MakeFrameInfoProcess() override;
};

// The utility of an audio format: 2 MPEG audio, 4 AC-3, 5 WAV, 6 AIFF; any other format is -50
// and null. The object comes back even when its construction failed (*status non-zero); the
// caller deletes it.
CAudioUtil* CreateAudioUtil(stMultiPlexInputFile* descriptor, ETM_AUDFORMATTYP format, int32_t* core_counter,
                            uint32_t* consumed_index, int32_t* status);
