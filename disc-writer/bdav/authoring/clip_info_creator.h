// CClipInfoCreator: the clip information file (.clpi) of one clip of a title, derived from the
// clip's stream-analysis result: its header, ClipInfo, SequenceInfo, ProgramInfo, CPI (an EP
// map, or a TU map for titles mapped by time units), an empty ClipMark and no maker's block.
// One creator serves every clip of a run: CreateClpiInfo rebuilds its record, WriteClip lays
// the record out into its container, whose bytes the caller takes before the next clip.
#pragma once

#include <cstdint>

#include "disc-writer/bdav/authoring/info_comm.h"

namespace _BDAV_AUTHORING_LIB {

class CClipInfoCreator : public CBDAVInfoComm {
 public:
  // Builds the record of the title's clip at clip_index: 0; -20749 without a title, for an
  // index outside it, a clip without analysis result or STC sequence, or one with more
  // sequences, streams or entry points than the file's counts hold; -20000 without memory.
  // A DV clip (stream type 98) gets no clip information: 0, and nothing is built.
  int32_t CreateClpiInfo(const _BDAV_TITLE_INFO* title, uint32_t clip_index, uint32_t record_map_type);
  // Lays the record out into the container (used length = file length): 0, or -20000 when the
  // file would not fit its buffer. A DV clip's gives no bytes.
  int32_t WriteClip(const _BDAV_CLPI* clpi, uint32_t stream_type);
  void CreateClipMark() { m_clpi.clip_mark = {}; }

  const _BDAV_CLPI& Clpi() const { return m_clpi; }
  _BDAV_CLPI& Clpi() { return m_clpi; }
  const _dataCONTAINTER& Output() const { return m_out; }

  // The clip's first H.264 video stream in 1080p at 50 or 59.94 frames a second, before any
  // video stream of another coding type.
  static bool IsVer0111Contents(const _BDAVS_ATC_STREAM_INFO& info);
  // Video format from the picture's lines and scanning: 480i 1, 480p 3, 576i 2, 576p 7,
  // 720p 5, 1080i 4, 1080p 6, others 15.
  static uint8_t DecideVideoFormat(uint16_t vertical_size, uint8_t progressive);
  // The class of the distance in bytes to the end of an entry's I picture.
  static uint8_t DecideI_end_position_offset(uint32_t distance);

 private:
  int32_t CreateClipInfo(const _BDAV_TITLE_INFO& title, const _BDAV_FILE_INFO& clip);
  int32_t CreateSequenceInfo(const _BDAVS_ATC_STREAM_INFO& info);
  int32_t CreateSequenceInfoForMPEG4AVC(const _BDAVS_ATC_STREAM_INFO& info);
  int32_t CreateProgramInfo(const _BDAVS_ATC_STREAM_INFO& info);
  int32_t CreateProgramInfoForOneSTCMultiPG(const _BDAVS_ATC_STREAM_INFO& info);
  int32_t CreateCPI(const _BDAVS_ATC_STREAM_INFO& info, uint32_t record_map_type);
  int32_t CreateEP_map(const _BDAVS_ATC_STREAM_INFO& info);
  int32_t CreateTU_map(const _BDAVS_ATC_STREAM_INFO& info);
  void CreateCommonPart(const _BDAV_FILE_INFO& clip, bool ver0111);

  void WriteClipInfo(const _BDAV_CLIPINFO& ci, _QV_BIT_STREAM_STRUC* s);
  void WriteSequenceInfo(const _BDAV_SEQUENCEINFO& si, _QV_BIT_STREAM_STRUC* s);
  void WriteProgramInfo(const _BDAV_PROGRAMINFO& pi, _QV_BIT_STREAM_STRUC* s);
  void WriteCPI(const _BDAV_CPI& cpi, _QV_BIT_STREAM_STRUC* s);
  void WriteClipMark(const _BDAV_CLIPMARK& mark, _QV_BIT_STREAM_STRUC* s);

  _BDAV_CLPI m_clpi;
  _dataCONTAINTER m_out;
};

// The coding types whose StreamCodingInfo has the video or the audio fields.
bool IsVideoCodingType(uint8_t type);
bool IsAudioCodingType(uint8_t type);

}  // namespace _BDAV_AUTHORING_LIB
