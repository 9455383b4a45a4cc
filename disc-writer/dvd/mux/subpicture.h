// Subpicture support of the multiplexer: the subpicture unit utility CSubPictWrap (one sync
// info covering a whole prepared unit) and CSubPictureChecker, which reads the display control
// sequences of a unit and fixes the delay of its last one to the end of the display. No handle
// accepts a subpicture stream; the utility arrays make the utility for a subpicture input.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/file_util.h"
#include "disc-writer/dvd/mux/input_descriptor.h"

class CSubPictWrap : public CFileUtil {
 public:
  CSubPictWrap(stMultiPlexInputFile* descriptor, int32_t* core_counter, uint32_t* consumed_index, int32_t* status);
  ~CSubPictWrap() override;

  // Makes the unit's single sync info once: the whole unit, PTS the start time.
  int32_t MakeSyncInfo() override;
  int64_t TimePerSyncInfo(uint32_t clock) override;
  uint32_t Align() const override { return 1; }
  uint32_t PrivateDataAreaLen() const override { return 1; }
  uint32_t ByteRate() const override { return 0; }
  bool IsSubPictur() const override { return true; }
  void SetInitialTimeStamp(int64_t time) override;

  // Starts the unit again for a repeated display: its first byte, the start time moved on by
  // elapsed (units of 1/scale s), the sync info made again.
  int32_t ReuseThis(int64_t elapsed, uint32_t scale);
  // 90 kHz; -1 without an end time.
  int64_t DisplayDuration() const { return duration_; }
  int64_t TimeLeft() const { return left_; }
  int64_t StartTime() const { return start_; }

 private:
  int64_t start_ = 0;      // 90 kHz
  int64_t duration_ = -1;  // 90 kHz
  int64_t left_ = -1;
  bool made_ = false;
};

// One display control sequence as read.
struct SP_DCSQ {
  uint32_t offset = 0;  // in the unit
  uint32_t delay = 0;   // units of 1,024 ticks of 90 kHz
  uint32_t next = 0;    // offset of the next sequence
};

class CSubPictureChecker {
 public:
  // The sequence at the start of data: its delay and next pointer, its commands passed over by
  // their lengths (0xFF ends them; *stop_seen for a stop-display command). The bytes it takes,
  // or 0 when the data ends inside it or a command is unknown.
  static uint32_t AnalyzeSP_DCSQ(const uint8_t* data, uint32_t length, SP_DCSQ* sequence, bool* stop_seen);
  // Walks the unit's sequences to the last (the one that points to itself) and moves its delay
  // to the end of the display less one frame (TV system 2 PAL, else NTSC) when the rules ask:
  // 1 when rewritten, 0 when not (also for a unit larger than data, or a chain that points
  // backwards or outside the unit).
  static int32_t AdjustSP_DCSQT(uint8_t* data, uint32_t length, uint32_t tv_system, int64_t end_time);
};
