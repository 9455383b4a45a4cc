// CSeekStream: the analyser behind every seek handle. Fed a clip chunk by chunk in file order,
// it finds every transport packet (188 bytes, or 192 with a 4-byte arrival time stamp), follows
// PAT, PMT and SIT, keeps one map of elementary streams per STC sequence, records the entry
// points and timing of every video stream and the properties of every elementary stream,
// splits the clip into STC sequences at PCR discontinuities, DITs and H.264 resolution
// changes, and closes each sequence into a _BDAVS_STC_STREAM_INFO record.
//
// One analyser serves one clip at a time, on one thread; it holds no lock and starts no
// thread. The result record and its lists stay valid until the next DetectConfigure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "disc-writer/bdav/seek/avc_parser.h"
#include "disc-writer/bdav/seek/bdavs_records.h"
#include "disc-writer/bdav/seek/bit_operator.h"
#include "disc-writer/bdav/seek/mpeg_header.h"
#include "disc-writer/bdav/seek/seek_utility.h"

namespace _BDAV_SEEK_LIB {

// Results of the library (0 success).
enum : int32_t {
  kBdavsNoMemory = -20000,
  kBdavsNullHandle = -20001,
  kBdavsNotFinished = -20003,
  kBdavsBadStream = -20200,
};

// The clip information file counts sequences in 8 bits: after this many closed sequences the
// analyser splits no more.
constexpr size_t kMaxClosedSequences = 255;

class CSeekStream {
 public:
  CSeekStream() = default;
  ~CSeekStream();
  CSeekStream(const CSeekStream&) = delete;
  CSeekStream& operator=(const CSeekStream&) = delete;

  // Item 1 stores the configuration; other items are accepted and ignored.
  int32_t SetConfigure(uint32_t item, const void* record);
  // Prepares a new analysis (InitSeek): results of an earlier one are released.
  int32_t DetectConfigure();
  // One chunk; length 0 with last set finishes the analysis.
  int32_t SeekStream(const uint8_t* data, uint32_t length, bool last);
  // The result after the analysis finished (-20003 before); stream mode 98: 0 and null.
  int32_t GetProperty(_BDAVS_ATC_STREAM_INFO** out);
  static void InitATCInfo(_BDAVS_ATC_STREAM_INFO* info);

  const _BDAVS_CONFIGURE& configuration() const { return config_; }

 private:
  struct VideoProp {
    uint16_t stream_type = 0, PID = 0, horizontal_size = 0, vertical_size = 0;
    uint8_t video_format = 0, frame_rate = 0, aspect_ratio = 0, user_data = 0;
    uint8_t transcode_info = 0, transcode_values[2] = {0, 0};
    std::vector<_BDAVS_PTS_INFO> pts_breaks;
    uint32_t bit_rate = 0;
    uint8_t progressive = 0;
    uint8_t flags = 0;  // bit 0 progressive value captured, bit 1 first picture seen
    uint16_t first_temporal_reference = 0;
    bool saw_pts = false;
    int64_t largest_pts = -1, largest_pts_position = 0, largest_before = -1;
    int64_t latest_pts = -1, previous_pts = -1, smallest_positive_pts = 0;
    bool continuation = false;  // a picture of this PES packet is still to come
    int64_t pes_pts = 0, pes_dts = 0, pes_position = 0;  // the PES packet being read
    uint64_t pes_packet_index = 0, pes_own_packets = 0;
    // H.264.
    uint8_t profile_idc = 0, constraint_set[4] = {0, 0, 0, 0}, level_idc = 0;
    uint16_t coded_width = 0;
    uint8_t sps_video_format = 0, sps_aspect_ratio = 0, sps_progressive = 0;
    _BDAVS_DV_PACK_TIME recording_time;
  };
  struct AudioProp {
    uint16_t stream_type = 0, PID = 0;
    uint8_t component_tag = 0, lpcm_channel_assignment = 0;
    uint32_t sampling_frequency = 0, aac_buffer = 0;
    uint8_t channels = 0;
    uint32_t parse_count = 0;
    std::vector<_BDAVS_PTS_INFO> pts_breaks;
  };
  // An MPEG-2 picture header (or start code) cut by the end of a packet.
  struct Fragment {
    bool in_use = false;
    uint16_t stream_type = 0, PID = 0;
    uint32_t length = 0;
    uint8_t bytes[256] = {};
    int64_t PTS = 0, DTS = 0, position = 0;
    uint64_t packet_index = 0, own_packets = 0;  // at the PES packet that began it
  };
  struct MapEntry {
    uint16_t stream_type = 0, PID = 0;
    std::vector<_BDAVS_ELEMENTARY_STREAM_NODE> entries;
  };
  struct VideoCounter {
    uint16_t stream_type = 0, PID = 0;
    bool counting = false;
    uint64_t own = 0, all = 0;  // since the latest entry point
    uint64_t own_total = 0;     // every packet of the PID
  };
  enum Discontinuity { kNone, kPending, kAfter };
  enum SplitReason { kEndOfClip = 0, kSplitDiscontinuity = 1, kSplitResolution = 2 };
  enum AudioDescriptors { kNoAudioDescriptors, kHdmvAudio, kSesfAudio };

  void InitSeek();
  void ReleaseMem();
  void ReleasePropMem();
  void ReleaseSTCInfoMem();
  void ClearBDAVS_STCStreamInfo();
  // Scans b[start, n) for packets that begin before limit; *next is where the next would
  // begin. False when the analysis failed.
  bool AdjustInputData(const uint8_t* b, size_t n, int64_t base, size_t start, size_t limit, bool final, size_t* next);
  bool TS_SyncByte(const uint8_t* b, size_t n, size_t p, size_t* packet, size_t* sync, bool final);
  void AnalysePacket(const uint8_t* ts, const uint8_t* header, int64_t position);
  void SeekTSPkt(const uint8_t* payload, size_t length, uint16_t pid);
  void OnCompletePMT(uint16_t pid);
  void TakePCR();
  void SetSTCStartInfo();
  void DoCountVideo(uint16_t pid);
  void ArrivalTime(uint32_t header);
  void Split(SplitReason reason, int64_t next_start);
  void SetStcStreamInfo(SplitReason reason, int64_t end_position);
  void ResetStcStream(SplitReason reason);
  void CloseAnalysis();

  // Stream map.
  void InitESMap();
  void CheckESMap();
  void AddESMap(const _esFIELDPROP& es, bool later);
  void SetESMap(const _esFIELDPROP& es);
  bool InStreamMap(uint16_t pid) const;
  static bool IsOtherStreamType(uint8_t type);
  static bool IsVideoStreamType(uint8_t type) { return type == 0x01 || type == 0x02 || type == 0x1B; }
  static bool IsAudioStreamType(uint8_t type);
  VideoProp* PickupVideoProp(uint16_t type, uint16_t pid);
  AudioProp* PickupAudioProp(uint16_t type, uint16_t pid);
  MapEntry* PickupESMItem(uint16_t type, uint16_t pid);
  VideoCounter* PickupVideoCount(uint16_t pid);
  bool IsDiffPMTInfoInSTC(const _BDAVS_STC_PMT_INFO& a, const _BDAVS_STC_PMT_INFO& b) const { return !(a == b); }
  void FillAudioFromDescriptors();
  void SetSESFAudioProp(AudioProp* a);
  void SetHDMVAudioProp(AudioProp* a);

  // Elementary streams.
  void ParseBDAVElementary(const uint8_t* payload, size_t length, uint8_t type, uint16_t pid, bool unit_start,
                           bool again = false);
  Fragment* PickupFragment(uint16_t pid);
  void KeepFragment(const VideoProp* v, const uint8_t* bytes, size_t length);
  void PickupMPEG2Video(VideoProp* v, const uint8_t* es, size_t length);
  void MPEG2Continuation(VideoProp* v, const uint8_t* payload, size_t length);
  // picture_coding_type of the picture header at es[at] (the start code), 255 when cut.
  int PickupPictureInfo(const uint8_t* es, size_t length, size_t at, uint16_t* temporal_reference);
  void FindPictureExtension(VideoProp* v, const uint8_t* es, size_t length);
  // An entry point timed by the PES packet that began at packet base_index (own_base packets
  // of the PID before it).
  void SetPictureNode(VideoProp* v, int64_t pts, int64_t dts, int64_t position, uint16_t temporal_reference,
                      uint64_t base_index, uint64_t own_base);
  void PickupNote(uint16_t pid);
  // Records the I-picture end of the stream's last entry from its counts, once.
  void CloseEntry(uint16_t type, uint16_t pid, uint64_t own, uint64_t all);
  void PickupVideoPropForMPEG4AVC(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc, const uint8_t* es, size_t length);
  void AVCContinuation(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc, const uint8_t* payload, size_t length);
  // True when it split the sequence (the parsers are then gone).
  bool CheckResolutionChange(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc);
  void ApplyAVCResults(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc);
  void SetHDMV_MPEG4AVCProp(VideoProp* v, const PARSE_MP4AVC::_stSPS& sps);
  void SetAVCHD_ModifierdDVPack(VideoProp* v, const PARSE_MP4AVC::_stAVCHD_ModifierdDVPack& pack);
  void PickupAACAudioProp(AudioProp* a, const uint8_t* es, size_t length);
  void JudgeOptionalEPMapUnit(const uint8_t* payload, size_t length);
  void InitThumMana();
  void CopyVideoData(const uint8_t* payload, size_t length, bool unit_start);

  _BDAVS_CONFIGURE config_;
  bool configured_ = false, prepared_ = false, finished_ = false;
  int32_t failed_ = 0;

  CBitOperator bits_;
  CMPEGHeader header_;
  _UME_BUF_MANAGER carry_;
  int64_t carry_position_ = 0;  // clip position of the carry-over's first byte
  int64_t total_bytes_ = 0;
  uint32_t packet_length_ = 0;
  uint32_t packet_count_ = 0;
  uint64_t packet_index_ = 0;  // packets done, for the video counters
  int64_t position_ = 0;       // of the current packet
  int64_t last_end_ = 0;       // behind the last packet
  int64_t pat_position_ = 0, pmt_position_ = 0, es_position_ = 0;
  bool first_pat_ = false, first_pmt_ = false;
  uint8_t remembered_di_ = 0;
  AudioDescriptors audio_descriptors_ = kNoAudioDescriptors;

  // The sequence.
  std::unique_ptr<uint8_t[]> pid_seen_;
  int64_t start_position_ = 0;
  int64_t start_pcr_ = 0, latest_pcr_ = 0;
  uint16_t pmt_pid_ = 0, pcr_pid_ = 0, program_number_ = 0, transport_stream_id_ = 0;
  uint32_t sit_peak_rate_ = 0, real_rate_ = 0;
  bool started_ = false;
  Discontinuity discontinuity_ = kNone;
  bool after_discontinuity_split_ = false;
  bool split_once_ = false;
  std::vector<_BDAVS_STC_PMT_INFO> pmt_versions_;

  // The stream map of the sequence.
  bool stream_map_set_ = false;
  std::vector<MapEntry> stream_map_;
  std::vector<VideoProp> video_;
  std::vector<AudioProp> audio_;
  std::vector<_BDAVS_idTAG> presentation_graphics_, interactive_graphics_, other_;
  uint16_t text_subtitle_pid_ = 0;
  std::vector<VideoCounter> counters_;
  std::vector<Fragment> fragments_;
  PARSE_MP4AVC::CSeekMPEG4AVCClassManager avc_;
  bool h264_noted_ = false, ac3_noted_ = false;
  bool pcr_refresh_ = false, map_check_ = false;
  bool sps_values_apply_ = false;  // once found, holds for the rest of the analysis
  // A resolution change not yet split on.
  bool resolution_pending_ = false;
  uint16_t resolution_pid_ = 0;
  bool resolution_pts_set_ = false;
  int64_t resolution_pts_ = 0;

  // Arrival times.
  bool have_previous_ats_ = false;
  uint32_t previous_ats_ = 0;
  bool sequence_ats_started_ = false;
  _BDAVS_STC_TU_INFO sequence_tu_;
  bool first_ats_taken_ = false;

  // Stream mode 3: the optional entry point of PID 0x1011 (0 none, 1 captured, 2 closed).
  int optional_state_ = 0;
  _BDAVS_ELEMENTARY_STREAM_NODE optional_entry_;
  uint64_t optional_packet_ = 0;
  int64_t optional_earliest_pts_ = 0;
  bool optional_inserted_ = false;
  PARSE_MP4AVC::CSeekMPEG4AVC optional_parser_;

  // Collection mode 2: the first picture of PID 0x1011.
  bool thumb_selected_ = false, thumb_done_ = false;
  uint32_t thumb_pes_count_ = 0;
  _UME_BUF_MANAGER thumb_;

  _BDAVS_ATC_STREAM_INFO result_;
};

}  // namespace _BDAV_SEEK_LIB
