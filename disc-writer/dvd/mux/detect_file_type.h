// CDetectFileType: what kind of elementary stream an input holds: MPEG-1 or MPEG-2 video, MPEG
// audio, AC-3, WAV, AIFF or a subpicture unit. A memory stream is not read (the result follows
// from the input kind its creator gave); of a file the first 2 MiB (and one more 128 KiB step)
// are examined per category and format tried.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/fs_spec.h"
#include "disc-writer/dvd/mux/mux_types.h"

struct stMultiPlexInputFile;

class CDetectFileType {
 public:
  // Over an open file (its position is kept); *status 0 when detected, -1 when nothing is, or
  // the error of the size query.
  CDetectFileType(CFWFileHandle file, int32_t* status);
  // Opens the file for reading, detects and closes it; *status the first error of the three.
  CDetectFileType(const CFSSpec& file, int32_t* status);
  // A memory stream: from the descriptor's input kind (status 0). A file stream: the stream is
  // activated for the detection (hint ETM_FILETYP_AUDIO ignores a video detection) and made
  // inactive again when it was inactive before.
  CDetectFileType(stMultiPlexInputFile* descriptor, int32_t* status, ETM_FILETYP hint);
  CDetectFileType(const CDetectFileType&) = delete;
  CDetectFileType& operator=(const CDetectFileType&) = delete;

  // The input kind of what was detected (0 for nothing).
  operator MPB_MPINPUT_TYPE() const;
  // The category (ETM_FILETYP and MPB_MPINPUT_TYPE are both 32-bit codes, so this one is named).
  ETM_FILETYP Category() const { return category_; }
  // Video: 1 MPEG-1, 2 MPEG-2; audio: the ETM_AUDFORMATTYP; 0 otherwise.
  uint32_t Format() const { return format_; }

  // Examines the open file for one category (and, for audio, one format): 0 when detected,
  // 0x7FFF when not, a negative error of the file functions. The file position is restored.
  int32_t Analyze(ETM_FILETYP category, uint32_t format);

 private:
  int32_t Detect(ETM_FILETYP hint);
  // One step of an analyser over the window: 0 detected, 0x7FFF read on, or an error.
  int32_t AnalyzeVideo();
  int32_t AnalyzeMpegAudio();
  int32_t AnalyzeDolbyAc3();
  int32_t AnalyzeWav();
  int32_t AnalyzeAiff();
  int32_t AnalyzeSubpicture();
  void ClearAnalysis();

  CFWFileHandle file_ = nullptr;
  int64_t file_size_ = 0;
  CBufferUtil window_;
  ETM_FILETYP category_ = ETM_FILETYP_NONE;
  uint32_t format_ = 0;
  // State an analyser keeps from one step to the next.
  bool sequence_mark_ = false;
  bool group_mark_ = false;
  uint32_t frames_ = 0;
  uint32_t previous_frame_size_ = 0;
  uint8_t previous_ac3_[3] = {};  // fscod, acmod, lfeon
  bool riff_ = false, wave_ = false, fmt_ = false, form_ = false, comm_ = false;
  uint32_t skip_ = 0;  // bytes of a chunk payload still to pass over in the next window
};
