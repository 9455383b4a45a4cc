// The fixed-layout records that cross from the network tuner's control point to the
// application: zero-filled before they are filled; texts carry a character code
// (1 Shift-JIS, 2 UTF-16, 3 UTF-8).
#pragma once

#include <stdint.h>

namespace DMXParam {

// One recording reservation of the media server's scheduled-recording service.
struct DmsReservation {
  char object_id[512];
  int32_t type;  // 0 direct, 1 manual, 2 epg
  char title[241];
  char label[121];
  uint8_t desiredPriority;
  int32_t desiredRecordQuality;  // 0 DR .. 3 AVC-LOW-RES, 90 keep the setting, 99 other
  uint16_t eventId;
  int64_t startTime;  // seconds since the epoch
  int32_t duration;   // seconds
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint16_t serviceId;
  int32_t broadcastWave;  // 1 terrestrial, 2 BS, 4 CS
  uint8_t timeMigration;
  int32_t repeatCount;
  uint8_t repeatWeekDay;  // bit set of week days
  int32_t scheduleState;  // 0 idle, 1 preparing, 2 running, 3 open end, 4 done
  int32_t currentRecordCount;
  int32_t failRecordCount;
  int32_t failRecordState;
  uint8_t detachableRec;
  uint8_t useCloudStorage;
};
static_assert(sizeof(DmsReservation) == 944, "reservation record layout");

}  // namespace DMXParam
