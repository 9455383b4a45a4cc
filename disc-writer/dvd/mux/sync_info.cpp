/*
 * Measures an access unit against its owner's read position, and resets or copies the records
 * through virtual calls so that each type handles its own fields.
 */
#include "disc-writer/dvd/mux/sync_info.h"

#include <new>

#include "disc-writer/dvd/mux/file_util.h"

// Negative until the position passes the unit's end: position 5000 and end 3000 give 2000. Without
// an owner the position counts as 0.
int64_t _MPB_ST_SYNCINFO::BufferOccupy() const { return (owner ? owner->FilePos() : 0) - end; }

int64_t _MPB_ST_SYNCINFO::DistanceFromCurrFPos() const { return start - (owner ? owner->FilePos() : 0); }

void _MPB_ST_SYNCINFO::Clear() {
  start = end = pts = dts = -1;
  has_pts = has_dts = private_header_packet = entered_buffer = sequence_after_end = sequence_end_follows = 0;
}

_MPB_ST_SYNCINFO* _MPB_ST_SYNCINFO::CreateInstance() const { return new (std::nothrow) _MPB_ST_SYNCINFO(*this); }

void _PICTURE_INFO::Clear() {
  _MPB_ST_SYNCINFO::Clear();
  kind = 0;
  gop_start_time = gop_duration = -1;
  picture_coding_type = temporal_reference = vbv_delay = 0;
  repeat_first_field = picture_structure = top_field_first = progressive_frame = 0;
}

// Overridden so that a copy made through a base pointer keeps the picture fields.
_MPB_ST_SYNCINFO* _PICTURE_INFO::CreateInstance() const { return new (std::nothrow) _PICTURE_INFO(*this); }

void _FRAME_INFO::Clear() {
  _MPB_ST_SYNCINFO::Clear();
  frame_index = 0;
  frame_size = 0;
  params = {};
}

_MPB_ST_SYNCINFO* _FRAME_INFO::CreateInstance() const { return new (std::nothrow) _FRAME_INFO(*this); }
