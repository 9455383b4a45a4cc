// The pack scheduler of the DVD-VR program stream: CMultiPlexer decides, slot by slot of the
// SCR, which elementary stream sends the next 2048-byte pack, how much of it and with which
// time stamps, and where a video object unit (VOBU) opens with an RDI pack; it keeps a buffer
// model of every stream's P-STD buffer. CMultiPlexerCore drives it from the multiplexer handle:
// passes over whatever the input pins have analysed, with the list of VOBU boundaries.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/dvd/mux/audio_util.h"
#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/input_descriptor.h"
#include "disc-writer/dvd/mux/pack_writer.h"
#include "disc-writer/dvd/mux/time_map.h"
#include "disc-writer/dvd/mux/util_array.h"
#include "disc-writer/dvd/mux/video_util.h"

class CMultiPlexerCore;
// Called after each pass with the bytes that may be handed out; its result is the pass's.
typedef int32_t (*MultiPlexerCallBack)(CMultiPlexerCore* core, int64_t bytes, void* user);

class CMultiPlexer : public CPSPackWriter {
 public:
  // One SCR slot of a 2048-byte pack at 10.08 Mbit/s, in 90 kHz periods.
  static constexpr double kSlot = 43886.0 / 300;

  CMultiPlexer() = default;
  ~CMultiPlexer() override;

  // Builds the streams' utilities over the descriptors (kind 8 only; any other kind is -50),
  // the initial delay and the writer over writer. Any failure frees what was built.
  int32_t Init(ETM_ENCTYP kind, stMultiPlexInputFile** descriptors, uint32_t count, CFileWriter* writer);

  CVideoUtil* CurrentVideo() const;
  // The audio utility of the current audio array with the stream number.
  CAudioUtil* CurrentAudio(uint32_t stream_number) const;
  uint32_t NumAudios() const;
  int64_t MuxedOutputBytes() const { return static_cast<int64_t>(PackCount()) * 2048; }
  double TimePerPack() const { return kSlot; }
  uint64_t InitialDelay() const { return initial_delay_; }
  bool HighRate() const { return high_rate_; }
  uint64_t SkippedRdi() const { return skipped_rdi_; }
  uint64_t RdiCount() const { return rdi_count_; }
  bool IsFinishedProcessAllStreams() const;
  // Bytes read of all streams x scale / their total size.
  int64_t GetTotalProceed(int64_t scale);

  // The file-input driver (after Init over file descriptors): slots for at most 1/60 s of the
  // disc writer's clock, each after the utilities analysed ahead; *done = progress x total /
  // the streams' size. The writer is flushed once every stream is finished. 0 or the failure.
  int32_t Process(int64_t total, int64_t* done);
  bool IsProcessFinished() const { return finished_; }
  // Video packets with a PTS are recorded in the map (not owned; null for none).
  void SetTimeMap(CHandleTimeMap* map) { time_map_ = map; }

 protected:
  struct Choice;
  // One slot: the packet choice, the RDI decision, the pack (or an empty slot).
  int32_t MakeDVDPacket();
  virtual int32_t MakeDVDInfoPack(const Choice& chosen, uint32_t audio_count);
  void GetPacketProp(Choice* choice, bool after_rdi);
  // The buffer model after a slot.
  void RefreshSyncInfo();
  void SetFinishAndNext(CFileUtil* u);
  bool CheckNaviPackSkip() const;
  // The longest audio duration (90 kHz, from the initial time stamp) of file inputs, and
  // whether the last audio PTS lies within its last 0.4 s while the video has finished: no
  // RDI pack is forced then.
  int64_t CheckLongestAudioTime();
  bool IsAudioLastVOBU();
  // Whether video has a complete group ahead of its read position and one pack of units.
  bool VideoReady() const;
  bool AudioReady() const;
  std::vector<CFileUtil*> Streams() const;
  std::vector<CFileUtil*> Subpictures() const;
  // A subpicture stream's packet: false when it has nothing to send or its PTS lies more than
  // two slots ahead of the SCR.
  bool SubpictureCandidate(CFileUtil* u, Choice* c);

  struct StreamModel {
    CFileUtil* u = nullptr;
    uint32_t buffer = 0;               // P-STD buffer bytes
    int64_t removed_end = 0;           // units up to here have left the buffer
    int64_t data_end = 0;              // the end of the units analysed so far
    std::vector<int64_t> packet_starts;  // starts of the packets sent after removed_end
  };
  StreamModel* Model(CFileUtil* u);
  int64_t Occupancy(const StreamModel& m) const;

  ETM_ENCTYP kind_ = 0;
  std::unique_ptr<CVideoArrayGroup> video_group_;
  std::unique_ptr<CAudioArrayGroup> audio_group_;
  std::unique_ptr<CSubpicArrayGroup> subpic_group_;
  std::vector<std::unique_ptr<CFileUtilArray>> arrays_;
  std::vector<std::unique_ptr<CFileUtil>> utilities_;
  std::vector<StreamModel> models_;
  uint64_t initial_delay_ = 0;
  uint32_t audio_inputs_ = 0;
  uint32_t audio_numbers_ = 0;
  bool vobu_open_ = false;
  double last_rdi_time_ = -1;
  // Start time of the first GOP in the open VOBU; -1 while the VOBU holds no video.
  int64_t vobu_video_start_ = -1;
  double scr_at_last_rdi_ = 0;
  uint64_t rdi_count_ = 0;
  uint64_t skipped_rdi_ = 0;
  int64_t first_pts_ = -1;
  int64_t last_audio_pts_ = -1;
  int64_t audio_pts_at_rdi_ = -1;
  int64_t last_video_pts_ = -1;
  bool high_rate_ = false;
  bool split_permitted_ = false;
  bool hold_back_ = false;
  bool video_sent_ = false;
  bool no_rdi_yet_ = true;
  uint64_t empty_run_ = 0;  // slots in a row without a pack
  // The file-input driver.
  CFileWriter* writer_out_ = nullptr;
  CHandleTimeMap* time_map_ = nullptr;
  bool file_mode_ = false;
  bool finished_ = false;
  int64_t longest_audio_ = -1;
  int64_t last_rdi_offset_ = 0;
};

class CMultiPlexerCore : public CMultiPlexer {
 public:
  // *error 0 or the construction's failure. The output stream is the output pin's.
  CMultiPlexerCore(ETM_ENCTYP kind, stMultiPlexInputFile** descriptors, uint32_t count, CMuxOutputFileWrapper* output,
                   MultiPlexerCallBack callback, void* user, int32_t* error);
  ~CMultiPlexerCore() override;

  // One pass: 0 (also when waiting for input) or the failure.
  int32_t Process(bool closing);
  int32_t CheckOutputData();
  // -50 for a null out.
  int32_t GetOutputableBytes(int64_t* bytes);
  bool Closed() const { return closing_; }

  struct Boundary {
    int64_t offset;
    int64_t gop_duration;
    double scr;
  };
  const std::vector<Boundary>& Boundaries() const { return boundaries_; }
  uint32_t VideoInputs() const { return video_inputs_; }
  uint32_t AudioInputs() const { return audio_inputs_count_; }

 protected:
  int32_t MakeDVDInfoPack(const Choice& chosen, uint32_t audio_count) override;

 private:
  std::unique_ptr<CMuxCoreFileWriter> writer_;
  MultiPlexerCallBack callback_ = nullptr;
  void* user_ = nullptr;
  bool closing_ = false;
  uint32_t video_inputs_ = 0;
  uint32_t audio_inputs_count_ = 0;
  std::vector<Boundary> boundaries_;
};
