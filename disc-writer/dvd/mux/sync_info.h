// Sync infos: one record per access unit of a multiplexer input (a video picture, an audio
// frame, a subpicture unit), kept by the input's stream utility oldest first; the utility owns
// them.
#pragma once

#include <cstdint>
#include <memory>

#include "disc-writer/dvd/mux/audio_params.h"

class CFileUtil;

struct _MPB_ST_SYNCINFO {
  int64_t start = -1;  // byte positions in the stream; end -1 while the unit is open
  int64_t end = -1;
  int64_t pts = -1;  // 90 kHz
  uint8_t has_pts = 0;
  int64_t dts = -1;
  uint8_t has_dts = 0;
  uint8_t private_header_packet = 0;  // a packet starts here with a private header
  uint8_t entered_buffer = 0;         // the unit has entered the buffer
  uint8_t sequence_after_end = 0;     // a sequence header follows a sequence end code
  uint8_t sequence_end_follows = 0;   // a sequence end code follows the unit
  CFileUtil* owner = nullptr;

  virtual ~_MPB_ST_SYNCINFO() = default;
  // The owner's mux position minus the unit's end.
  int64_t BufferOccupy() const;
  // The unit's start minus the owner's mux position.
  int64_t DistanceFromCurrFPos() const;
  // Positions and times -1, flags 0.
  virtual void Clear();
  // A copy of the record (null when memory runs out).
  virtual _MPB_ST_SYNCINFO* CreateInstance() const;
  bool IsOpen() const { return end < 0; }
};

// A video unit: a sequence header, a group of pictures or a picture.
struct _PICTURE_INFO : _MPB_ST_SYNCINFO {
  uint32_t kind = 0;  // start code: 0x1B3, 0x1B8 or 0x100
  int64_t gop_start_time = -1;  // PTS of the group's first displayed picture
  int64_t gop_duration = -1;
  uint32_t picture_coding_type = 0;
  uint32_t temporal_reference = 0;
  uint32_t vbv_delay = 0;
  uint32_t repeat_first_field = 0;
  uint32_t picture_structure = 0;
  uint32_t top_field_first = 0;
  uint32_t progressive_frame = 0;

  void Clear() override;
  _MPB_ST_SYNCINFO* CreateInstance() const override;
};

// An audio frame.
struct _FRAME_INFO : _MPB_ST_SYNCINFO {
  int64_t frame_index = 0;  // from 1
  uint32_t frame_size = 0;
  stAudioParams params;

  void Clear() override;
  _MPB_ST_SYNCINFO* CreateInstance() const override;
};
