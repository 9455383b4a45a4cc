// The MPEG file analysis (CSystemStreamAnalyze over an open file, CSystemStreamAnalyzeF over a
// file it opens) and the judgement on top of it (CMpegJudgement): the video and audio
// properties of an MPEG-1 system stream, an MPEG-2 program stream or an elementary video or
// MPEG audio stream, its start time and duration, and whether it suits a Video CD, a DVD-Video
// or a DVD-VR disc without re-encoding. The move path does not use it.
#pragma once

#include <cstdint>
#include <memory>

#include "disc-writer/dvd/mux/audio_params.h"
#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/custom_file.h"
#include "disc-writer/dvd/mux/mpeg_headers.h"
#include "disc-writer/dvd/mux/mpeg_judgement.h"
#include "disc-writer/dvd/mux/mux_types.h"

// The video parameter record.
struct VIDEO_PARAMS {
  uint32_t mpeg = 0;  // 1 or 2; 0 without video
  uint32_t horizontal_size = 0;
  uint32_t vertical_size = 0;
  // 0 720 x 480/576, 1 704, 2 352 x 480/576, 3 352 x 240/288, 4 544, 5 480, 6 other
  uint32_t resolution_class = 6;
  uint32_t aspect_ratio_code = 0;
  uint32_t aspect_type = 0;    // 1 square pixels, 2 4:3, 3 16:9, 0 other
  uint32_t aspect_type2 = 2;   // 0 4:3, 1 16:9, 2 other
  uint32_t frame_rate_code = 0;
  double frame_rate = 0;
  uint32_t picture_period = 0;  // 90 kHz
  int64_t bit_rate = -1;        // bit/s, -1 variable or unknown
  uint32_t low_delay = 0;
  uint32_t constrained_parameters_flag = 0;

  // 1 (525 lines) for frame rate codes 1 and 4, 2 (625 lines) for code 3, else 0.
  ETM_TVSYSTYP GetTvSystem() const;
  // 0 for code 4, 1 for code 3, else -1.
  int32_t GetDVDTVSystem() const;
};

struct VIDEO_PROPERTIES2 : VIDEO_PARAMS {
  // The sequence extension.
  uint32_t profile_and_level_indication = 0;
  uint32_t progressive_sequence = 1;
  uint32_t chroma_format = 1;
  uint32_t horizontal_size_extension = 0;
  uint32_t vertical_size_extension = 0;
  uint32_t bit_rate_extension = 0;
  uint32_t vbv_buffer_size_extension = 0;
  uint32_t frame_rate_extension_n = 0;
  uint32_t frame_rate_extension_d = 0;
  // The sequence display extension.
  bool display_extension = false;
  MPEG_SEQ_DISP_EXT display = {};
  // The picture coding extension of the last picture.
  uint32_t f_code[2][2] = {};
  uint32_t intra_dc_precision = 0;
  uint32_t picture_structure = 3;
  uint32_t top_field_first = 0;
  uint32_t frame_pred_frame_dct = 0;
  uint32_t concealment_motion_vectors = 0;
  uint32_t q_scale_type = 0;
  uint32_t intra_vlc_format = 0;
  uint32_t alternate_scan = 0;
  uint32_t repeat_first_field = 0;
  uint32_t chroma_420_type = 0;
  uint32_t progressive_frame = 1;
  uint32_t composite_display_flag = 0;
  uint32_t vbv_delay = 0;  // of the last picture
  SEQEXT_INFO sequence = {};
};

// Progress of CMpegJudgement::GetVideoFrameNum: 1 stops the count.
typedef int32_t (*MpegFrameCountProgress)(uint32_t done, uint32_t total, void* user);

class CSystemStreamAnalyze {
 public:
  static constexpr uint32_t kMaxAudio = 8;
  static constexpr int64_t kDefaultReadLimit = 0x800000;

  // Analyses the open file (the position is kept); *status 0 or the first failure: -50 for a
  // file shorter than 12 bytes, 0xFFFF for a bad audio header, the file functions' errors. The
  // handle must outlive the analysis.
  CSystemStreamAnalyze(CFWFileHandle file, int32_t* status, int64_t read_limit = kDefaultReadLimit);
  virtual ~CSystemStreamAnalyze() = default;
  CSystemStreamAnalyze(const CSystemStreamAnalyze&) = delete;
  CSystemStreamAnalyze& operator=(const CSystemStreamAnalyze&) = delete;

  struct AudioEntry {
    CBufferUtil data;
    stAudioParams params;
    CBufferUtil header;  // the last private-stream header
    bool parsed = false;
  };

  ETM_SYSSTRMTYP SystemKind() const { return kind_; }
  uint32_t MuxRate() const { return mux_rate_; }  // bit/s
  int64_t StartTime() const { return start_time_; }  // 90 kHz, -1 without time stamps
  int64_t Duration() const { return duration_; }     // 90 kHz, 0 when unknown
  int64_t FileSizeBytes() const { return file_size_; }
  const VIDEO_PROPERTIES2& Video() const { return video_; }
  uint32_t AudioCount() const { return audio_count_; }
  const AudioEntry& Audio(uint32_t index) const { return audio_[index]; }
  double MaxGop() const { return max_gop_; }
  uint32_t Groups() const { return groups_; }
  uint32_t SequenceHeaders() const { return sequences_; }
  double PictureCount(uint32_t type) const { return type < 4 ? counts_[type] : 0; }
  // Bit 0: the user data of the maker's own encoder; bit 1: intra pictures only.
  uint32_t Flags() const { return flags_; }

  // Reads the whole file again and counts its pictures; see CMpegJudgement.
  int64_t CountVideoFrames(MpegFrameCountProgress progress, void* user);

 protected:
  int32_t Analyze();
  int32_t ReadAt(int64_t offset, CBufferUtil* into, uint32_t length);
  int32_t ProcessSystem(bool first_block, bool with_audio);
  void Distribute(const uint8_t* packet, const MPEG_PACKET_DATA& pd, bool with_audio);
  int32_t ProcessVideo();
  int32_t ProcessAudio();
  void ReadTimeStamps();
  bool BlockPts(int64_t offset, bool smallest, int64_t* pts);
  void UpdateSequence();
  AudioEntry* Entry(uint32_t stream_id, uint8_t sub_stream_id);

  CFWFileHandle file_;
  int64_t file_size_ = 0;
  int64_t unread_ = 0;
  int64_t read_limit_;
  ETM_SYSSTRMTYP kind_ = ETM_SYSSTRM_ELEMENTARY;
  uint32_t mux_rate_ = 0;
  int64_t start_time_ = -1;
  int64_t duration_ = 0;
  CBufferUtil system_;
  CBufferUtil video_window_;
  uint32_t video_id_ = 0;
  bool pack_seen_ = false;
  bool elementary_video_ = false;
  bool elementary_audio_ = false;
  bool video_seen_ = false;
  VIDEO_PROPERTIES2 video_;
  double counts_[4] = {};
  double current_gop_ = 0;
  double max_gop_ = 0;
  uint32_t groups_ = 0;
  uint32_t sequences_ = 0;
  uint32_t last_type_ = 0;
  uint32_t flags_ = 0;
  AudioEntry audio_[kMaxAudio];
  uint32_t audio_count_ = 0;
};

// The analysis over a file it opens for reading and keeps open until it is destroyed.
class CSystemStreamAnalyzeF : public CSystemStreamAnalyze {
 public:
  // Null and *status on failure.
  static CSystemStreamAnalyzeF* CreateInstance(const CFSSpec& file, int32_t* status);
  ~CSystemStreamAnalyzeF() override;

 private:
  CSystemStreamAnalyzeF(CFWFileHandle file, int32_t* status);
};

class CMpegJudgement {
 public:
  // Over an open file, or a file it opens (-108 when the analysis cannot be made).
  CMpegJudgement(CFWFileHandle file, int32_t* status, int64_t read_limit = CSystemStreamAnalyze::kDefaultReadLimit);
  CMpegJudgement(const CFSSpec& file, int32_t* status);

  const VIDEO_PROPERTIES2* GetVideoInfo() const;
  int32_t GetVideoInfo(VIDEO_PROPERTIES2* out) const;
  int32_t GetAudioInfo(stAudioParams* out, uint32_t index) const;
  uint32_t GetAudioNum() const;
  int32_t GetSystemInfo(ETM_SYSSTRMTYP* kind, uint32_t* mux_rate) const;
  int32_t GetMPEGStreamProperty(MPEG_STREAM_PROPERTY* out) const;
  int32_t GetMPEGStreamProperty2(MPEG_STREAM_PROPERTY2* out) const;
  // Duration and start time in units of 1 / scale seconds; 0 without an analysis or a duration.
  int64_t GetTotalPlayLong(uint32_t scale) const;
  int64_t GetStartTime(uint32_t scale) const;
  // Counts the pictures of the whole file (MPEG-1 system and MPEG-2 program streams only).
  int64_t GetVideoFrameNum(MpegFrameCountProgress progress, void* user);

  bool SuitVideoForVideoCD(ETM_TVSYSTYP tv) const;
  bool SuitAudioForVideoCD() const;
  bool SuitVideoForDVDVideo(ETM_TVSYSTYP tv) const;
  bool SuitVideoForDVDVR(ETM_TVSYSTYP tv) const;
  bool SuitAudioForDVDVideo() const;
  // -1 restores the default limit.
  void SetVideoBitrateLimit(int64_t bps) { bitrate_limit_ = bps; }
  void SetMpegAudioDontCRCCheckPermit(bool on) { crc_permit_ = on; }
  void SetPermitDualChannelAudio(bool on) { dual_ok_ = on; }
  CSystemStreamAnalyze* Analysis() const { return analysis_.get(); }

 private:
  bool DvdSize(ETM_TVSYSTYP tv, bool with_aspect) const;

  std::unique_ptr<CSystemStreamAnalyze> analysis_;
  int64_t bitrate_limit_ = -1;
  bool crc_permit_ = false;
  bool dual_ok_ = false;
};
