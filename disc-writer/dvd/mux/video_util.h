// The multiplexer's MPEG video: the sequence information of a stream, the analysis that cuts an
// elementary video stream into groups of pictures with every picture's presentation and decode
// time (shared by the video input pin and the file input), and the video stream utility
// CVideoUtil, whose sync infos (sequence headers, group headers, pictures) the scheduler reads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "disc-writer/dvd/mux/file_util.h"
#include "disc-writer/dvd/mux/input_descriptor.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"

// A parsed sequence header with its extension.
struct _MPB_ST_MPEGVIDEOINFOS {
  SEQEXT_INFO sequence{};
  bool valid = false;

  // Frames per second by frame_rate_code (1 23.976 ... 8 60), 0 for another code.
  double FrameRate() const;
  // 90,000 / frame rate; 3003 for a code outside 1 to 8.
  double TimePerFrame() const;
  // bit rate / 8; -1 (all bits set) when the header gives none.
  uint32_t ByteRate() const;
  bool IsMpeg2() const { return sequence.version == 2; }
};

// The group-of-pictures analysis over a window of elementary video bytes, one batch per
// complete group. The caller appends bytes to its window and calls Scan; a batch is complete
// once two sequence headers or two group headers (a sequence end code counts as both) have been
// scanned, and only a group whose pictures pass the check is taken: each temporal reference
// 0 ... n-1 exactly once (n at most 1,024) and every picture the same slices numbered from 1.
class CMpegVideoGopParser {
 public:
  static constexpr uint32_t kMaxPictures = 1024;
  // A window that holds this much without a complete group is given up (a group this long
  // could not be multiplexed: a VOBU must end within 3 s).
  static constexpr uint32_t kMaxBatchBytes = 16u << 20;

  struct Unit {
    uint32_t code = 0;     // 0x1B3, 0x1B8, 0x100
    uint32_t offset = 0;   // in the window
    uint32_t end = 0;      // where the unit's bytes end in the window
    int64_t pts = -1, dts = -1;  // 90 kHz
    int64_t gop_start = -1, gop_duration = -1;
    PICEXT_INFO picture{};
    bool sequence_after_end = false;
    bool end_code_follows = false;
  };
  struct Batch {
    std::vector<Unit> units;
    uint32_t end = 0;  // bytes of the window the batch takes
  };
  enum Result { kWait, kBatchReady, kDropped };

  // The time of the input at a window offset (90 kHz, -1 none): taken once per picture.
  using TimeAt = std::function<int64_t(uint32_t offset)>;

  void SetSequence(const _MPB_ST_MPEGVIDEOINFOS& sequence) { sequence_ = sequence; }
  const _MPB_ST_MPEGVIDEOINFOS& Sequence() const { return sequence_; }
  // The start of the first group when its pictures carry no time (file inputs: 0).
  void SetExpectedStart(int64_t start) { expected_start_ = start; }

  // Scans the window from where the last call stopped. kBatchReady: *batch holds the group and
  // the caller drops batch->end bytes; kDropped: the group failed its check and the caller
  // drops *drop bytes; kWait: more bytes are needed. -1 (in *status) for a group without any
  // time and without an expected start (it is dropped too).
  Result Scan(const uint8_t* data, uint32_t length, const TimeAt& time_at, Batch* batch, uint32_t* drop,
              int32_t* status);
  // The analysis starts again at the window's start (its state is forgotten).
  void Restart() { ResetGroup(); }

  bool RepeatFirstFieldSeen() const { return rff_seen_; }
  int64_t LatestPts() const { return latest_pts_; }
  int64_t FirstGopStart() const { return first_gop_start_; }
  bool TookBatch() const { return took_batch_; }

 private:
  bool CheckGroup() const;
  void ResetGroup();
  bool FinishBatch(uint32_t end, Batch* batch, int32_t* status);

  _MPB_ST_MPEGVIDEOINFOS sequence_;
  // The group being scanned.
  uint32_t scan_ = 0;
  uint32_t sequences_ = 0, groups_ = 0;
  uint32_t pictures_ = 0, coded_ = 0;  // frames (a field pair counts once) and coded pictures
  bool too_many_ = false;
  uint32_t slice_runs_ = 0, last_slice_ = 0;
  uint64_t slice_sum_ = 0;
  double pts_[kMaxPictures] = {};
  double duration_[kMaxPictures] = {};
  uint8_t seen_[kMaxPictures] = {};
  std::vector<uint32_t> coded_order_;
  std::vector<Unit> codes_;
  bool open_field_ = false;  // the last coded picture is a first field
  // Across groups.
  double expected_start_ = -1;
  int64_t first_gop_start_ = -1;
  std::vector<int64_t> previous_pts_;
  bool rff_seen_ = false;
  bool end_code_before_ = false;
  int64_t latest_pts_ = -1;
  bool took_batch_ = false;
};

class CVideoUtil : public CFileUtil {
 public:
  // A memory input: the sequence header is read from the descriptor's initial video block; a
  // file input: the whole file is walked once (its pictures counted). *status -1 without a
  // valid sequence header.
  CVideoUtil(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);
  ~CVideoUtil() override;

  // A file input: analyses ahead until a complete group and one pack lie beyond the mux
  // position, or to the end of the file. A memory input: nothing (the pin adds sync infos).
  int32_t MakeSyncInfo() override;
  int64_t TimePerSyncInfo(uint32_t clock) override;
  uint32_t Align() const override { return 1; }
  uint32_t PrivateDataAreaLen() const override { return 0; }
  uint32_t ByteRate() const override;
  bool IsMpegVideo() const override { return true; }
  int64_t GetTotalTime() override { return total_time_; }

  // Makes the batch's sync infos; base is the stream offset of the window's first byte.
  // Times get the initial time stamp; on the DVD kinds a picture whose PTS lies up to 199
  // ticks before the next frame-time step from the latest entered PTS is moved onto it (its
  // DTS and the initial time stamp with it), unless repeat_first_field has been seen.
  int32_t AddBatch(const CMpegVideoGopParser::Batch& batch, int64_t base, bool repeat_first_field_seen);
  // Group headers with a known duration after the mux position.
  uint32_t NumStockedGop() const;
  // The sum of their durations (90 kHz).
  int64_t StockedGopDuration() const;
  void StoreSequenceHeaderInfo(const _MPB_ST_MPEGVIDEOINFOS& info);
  const _MPB_ST_MPEGVIDEOINFOS& SequenceInfo() const { return info_; }
  // The pictures a file input holds (0 for a memory input); a single one is a still.
  uint32_t NumPictures() const { return pictures_; }
  bool IsStill() const { return pictures_ == 1; }
  // Sync infos and analysis cleared.
  void init();

 private:
  int32_t AnalyseFile(bool whole);

  _MPB_ST_MPEGVIDEOINFOS info_;
  CMpegVideoGopParser parser_;
  bool file_input_ = false;
  int64_t window_base_ = 0;  // file offset of the analysis window's first byte
  bool end_code_added_ = false;
  uint32_t pictures_ = 0;
};
