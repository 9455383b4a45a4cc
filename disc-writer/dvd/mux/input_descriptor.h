// stMultiPlexInputFile: one input of the multiplexer, created and owned by whoever builds the
// multiplexer's input list. The stream it names is not owned and must outlive it.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/file_wrapper.h"
#include "disc-writer/dvd/mux/mux_types.h"

struct stMultiPlexInputFile {
  CFileWrapper* stream = nullptr;
  MPB_MPINPUT_TYPE input_kind = MPB_MPINPUT_UNKNOWN;
  ETM_ENCTYP mux_kind = 0;
  // The stream's number within its kind: stream id 0xE0 + n (video), 0xC0 + n (MPEG audio),
  // sub-stream 0x80 + n (AC-3), 0xA0 + n (linear PCM), 0x20 + n (subpicture).
  uint32_t stream_number = 0;
  int64_t presentation_start = 0;  // 1 / time_scale seconds
  uint8_t presentation_start_given = 0;
  uint32_t time_scale = 0;
  int64_t end_time = -1;  // -1 none
  void* user = nullptr;   // never interpreted here
  const uint8_t* initial_video_block = nullptr;  // begins with the first sequence header
  uint64_t initial_video_length = 0;
  uint8_t raw_pcm = 0;           // bare samples without a file header
  uint8_t pcm_channel_code = 8;  // for raw PCM: 0 to 7 are 1 to 8 channels, 9 dual mono, 8 none

  stMultiPlexInputFile() = default;
  // With input kind 0 the input type detection gives the kind (hint: an ETM_FILETYP, 0 for
  // none) and *status its result; otherwise *status is 0.
  stMultiPlexInputFile(CFileWrapper* stream, MPB_MPINPUT_TYPE kind, ETM_ENCTYP mux_kind, int32_t* status,
                       uint32_t stream_number, ETM_FILETYP hint = ETM_FILETYP_NONE);
  // No detection.
  stMultiPlexInputFile(void* user, CFileWrapper* stream, MPB_MPINPUT_TYPE kind, ETM_ENCTYP mux_kind,
                       uint32_t stream_number);
};
