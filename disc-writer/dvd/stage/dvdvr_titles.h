// The disc title, the chapters of the new programme and the move's user-defined playlists,
// set at the DVD-VR seeker's flush on the playlist handle that holds the image with the new
// programme. The move engine gives chapters and play items as 27 MHz positions on the timeline
// of what was recorded onto this disc; they are mapped onto the programme's cells and rounded
// down to whole frame periods after each cell's start. Failures raise DVDMVRSeekerErr.
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/stream_config.h"
#include "disc-writer/dvd/vrlib/dvdvr_lib.h"

namespace dvdvr_titles {

constexpr int64_t kFrame = 900900;         // one frame period, 1001/30000 s in 27 MHz ticks
constexpr int64_t kShortest = 54000000;    // 2 s: shorter play items and playlist cells go

// A time in seconds since 1970 as the local date and time of the process's zone.
_stTimeStamp LocalStamp(int64_t seconds);

// `chrs` is the disc's character set as the flush knows it (0 without management information,
// 18 once the programme title brought a second text); `chrs_changed` when the flush made it 18.
// Edits the copy of the configuration it is given: its chapters and playlists are cleaned to
// the programme's length.
void SetTitleChaptersAndPlaylists(DVDVR_P_HANDLE handle, QV_STREAM_CONFIG config, uint8_t chrs, bool chrs_changed);

}  // namespace dvdvr_titles
