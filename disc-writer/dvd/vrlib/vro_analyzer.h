// CVROAnalyzer: reads one VOB of the DVD-VR program stream on its way into VR_MOVIE.VRO, in
// 2048-byte packs, and collects what the management information needs: one VOBU entry per
// VOBU, the VOB's stream attributes and the times of its first and last video picture. It
// completes every RDI pack in place (sub-stream id, VOBU start time, filler) and rewrites a
// 16:9 sequence header's aspect code to 4:3; the bytes it changes are those then written.
//
// The bound entry list and attribute record are the caller's and must outlive the analysis.
// Every read stays inside the pack and the packet being looked at.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/dvd/vrlib/vr_records.h"

enum : int32_t {
  kVroNotBound = -1,
  kVroBadPack = 15000,  // no pack start code, or a stream the analyser does not know
};

class CVROAnalyzer {
 public:
  CVROAnalyzer() = default;
  virtual ~CVROAnalyzer() = default;
  CVROAnalyzer(const CVROAnalyzer&) = delete;
  CVROAnalyzer& operator=(const CVROAnalyzer&) = delete;

  // Binds the VOB's records; clears the change flags and notes which attributes are still to
  // find (the video when compression mode and resolution are both 0, an audio stream when its
  // bit-rate code is 0). 0.
  int32_t AnalyzeParams(VOBU_ENT_mg* entries, stVOB_STI* sti);
  // Analyses length div 2048 whole packs in place: 0, -1 without bound records, 15000.
  int32_t AnalyzeVOB(uint8_t* data, uint32_t length);
  // Closes the last VOBU and computes the VOB's end time. 0.
  int32_t SetLastEntry();

  _PTM_ StartTime() const { return {static_cast<uint32_t>(start_base_), start_extension_}; }
  _PTM_ EndTime() const { return {end_base_, end_extension_}; }

  // The 33-bit PTS of a PES packet: -1 below 14 bytes, -10 without a PTS, -1, -2, -3 for a zero
  // first, second or third marker bit.
  static int64_t GetVideoPTS(const uint8_t* packet, uint32_t length);
  // The temporal reference and coding type after a picture start code; -1 below 2 bytes.
  static int32_t AnalyzePictureHeader(const uint8_t* header, uint32_t length, uint8_t* type, uint16_t* temporal_reference);
  // Both time stamps of a PES packet (-1 when absent): -100 below 19 bytes, -101 ... -103 for a
  // zero marker bit.
  static int32_t GetPacketTimeStamp(const uint8_t* packet, uint32_t length, int64_t* pts, int64_t* dts);

 private:
  struct Packet {
    uint8_t* p;
    uint32_t length;  // bounded by the pack's end
  };
  static Packet PacketAt(uint8_t* pack, uint32_t offset);
  void ConvertRDI(const Packet& rdi);
  void AnalyzeVideo(const Packet& v);
  void AnalyzeSequence(uint8_t* s, uint32_t length);
  void AnalyzeMpegAudio(const Packet& a, int stream, uint8_t stream_id);
  void AnalyzePrivateAudio(const Packet& a);
  void CloseVOBU(uint32_t size);
  void AddLeadingFields(uint32_t fields, uint16_t temporal_reference);
  uint32_t FrameDuration() const { return sti_ && sti_->tv_system == 1 ? 3600 : 3003; }
  // The time at the VOB's display units so far: {base, extension}.
  _PTM_ TimeAtUnits() const;

  VOBU_ENT_mg* entries_ = nullptr;
  stVOB_STI* sti_ = nullptr;
  uint32_t packs_ = 0;
  uint32_t vobu_ = 0;
  uint32_t vobu_first_pack_ = 0;
  uint8_t first_ref_size_ = 1;
  uint64_t vob_units_ = 0;
  uint32_t vobu_units_ = 0;
  std::vector<uint8_t> carried_;
  int prefix_state_ = 0;
  uint8_t audio_packs_ = 0;
  int64_t start_base_ = -1;
  uint16_t start_extension_ = 0;
  uint32_t end_base_ = 0;
  uint16_t end_extension_ = 0;
  uint8_t first_i_tr_ = 0;
  int64_t first_i_pts_ = -1;
  uint8_t leading_fields_ = 0;
  uint8_t* rdi_time_ = nullptr;  // the first VOBU's start time in the buffer of this call
  bool progressive_sequence_ = false;
  bool sequence_pending_ = false;
  bool audio_pending_[2] = {false, false};
  uint16_t last_temporal_reference_ = 0;
};

CVROAnalyzer* NewVROAnalyzer();
