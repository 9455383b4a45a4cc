// CBDAVClipLoader: reads the clip information files already on a disc ("M2TS", and the "DVSD"
// files of DV clips) into records, and keeps a list of the clips it has loaded by clip number.
// Every field a file holds is read within the file: a block or array that the file says passes
// its end is refused (-20500), a StreamCodingInfo is read within its own length whatever its
// coding type, and fields past a truncated file's end read as 0.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/bdav/authoring/info_comm.h"

namespace _BDAV_AUTHORING_LIB {

struct _clpiINFO {
  uint32_t clip_number = 0;
  _BDAV_CLPI clpi;
};
struct _dvclpiINFO {
  uint32_t clip_number = 0;
  _BDAV_DV_CLPI clpi;
};

class CBDAVClipLoader : public CBDAVInfoComm {
 public:
  // Parses one file and appends it under the clip number: 0; -20601 for a type indicator that
  // is neither "M2TS" nor "DVSD"; -20500 for a start address behind the read position or data
  // past the file; -20000 without memory. A failed load appends nothing. No buffer with length
  // 0 appends an empty entry (a clip whose information file is missing).
  int32_t LoadClpi(const uint8_t* buffer, uint32_t length, uint32_t clip_number);
  // The loaded clip of that number (null for none, or a DV clip), the flag set when either list
  // holds it.
  const _clpiINFO* IsLoaded(uint32_t clip_number, uint8_t* loaded) const;

  const std::vector<_clpiINFO>& Clips() const { return m_clips; }
  const std::vector<_dvclpiINFO>& DVClips() const { return m_dv_clips; }

  // Copies of a parsed record; the CPI's copy carries the EP map, not a TU map.
  static int32_t CopyClpi(_BDAV_CLPI* target, const _BDAV_CLPI* source);
  static int32_t CopyDVClpi(_BDAV_DV_CLPI* target, const _BDAV_DV_CLPI* source);

 private:
  int32_t LoadM2TS(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadDVSD(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadClipInfo(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadSequenceInfo(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadProgramInfo(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadCPI(_QV_BIT_STREAM_STRUC* s);
  int32_t LoadClipMark(_QV_BIT_STREAM_STRUC* s, _BDAV_CLIPMARK* mark);

  std::vector<_clpiINFO> m_clips;
  std::vector<_dvclpiINFO> m_dv_clips;
  _BDAV_CLPI m_scratch;
  _BDAV_DV_CLPI m_dv_scratch;
};

}  // namespace _BDAV_AUTHORING_LIB
