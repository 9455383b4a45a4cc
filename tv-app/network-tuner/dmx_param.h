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

// One service of a channel list.
struct Channel {
  int32_t charCode;  // 3 from the content directory
  uint32_t intensity;
  uint32_t frequency;
  uint16_t threeDigitNumber;
  uint8_t branchNumber;
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint16_t serviceId;
  uint8_t serviceType;
  int32_t mediaType;
  uint8_t remoteControlKeyId;
  union {
    char serviceNameUtf8[31];
    char serviceName[20];
    char serviceNameSjis[21];
    uint16_t serviceNameUtf16[21];
  };
  uint8_t serviceNameLength;  // the bytes of the name stored
  uint32_t oneSegServiceId;
  char url[512];
  uint16_t urlServiceId;
  uint8_t affiliationIds[16];
  uint8_t affiliationIdsLen;  // at most 16
  uint8_t lastScanNotSynced;
  uint8_t remoteProhibit;
  uint8_t isOriginalMpeg2;
};
static_assert(sizeof(Channel) == 616, "channel record layout");

struct ComponentEntry {
  int32_t type;
  uint8_t tag;
};

// One programme event.
struct Program {
  int32_t charCode;
  uint8_t exist;
  uint16_t eventId;
  uint8_t share;
  struct {
    uint16_t serviceId;
    uint16_t eventId;
  } refer;
  uint32_t eventNameLength;  // the bytes of the title stored; 0 or 1: no title
  union {
    char eventNameUtf8[241];
    char eventName[192];
    char eventNameSjis[161];
    uint16_t eventNameUtf16[161];
  };
  int64_t startTime;  // seconds since the epoch
  int32_t duration;
  uint32_t eventDescriptionLength;
  union {
    char eventDescriptionUtf8[481];
    char eventDescription[384];
    char eventDescriptionSjis[321];
    uint16_t eventDescriptionUtf16[321];
  };
  struct {
    uint8_t videoCount;
    uint8_t audioCount;
    uint8_t subtitleCount;
    ComponentEntry video;
    ComponentEntry audio[8];
    struct {
      uint8_t languageCount;
    } subtitle;
  } component;
  uint8_t itemCount;
  struct Item {
    uint32_t nameLength;
    union {
      char nameUtf8[25];
      char name[16];
      char nameSjis[17];
      uint16_t nameUtf16[17];
    };
    uint32_t textLength;  // the bytes of the text stored
    union {
      char textUtf8[1201];
      char text[880];
      char textSjis[801];
      uint16_t textUtf16[801];
    };
  } item[16];
  uint8_t genre[3];
  uint8_t rating;
  struct {
    uint8_t pay_service;
    uint8_t available;
  } ca;
  uint8_t remoteProhibit;
};
static_assert(sizeof(Program::Item) == 1648, "extended item layout");
static_assert(sizeof(Program) == 27464, "programme record layout");

// An image on the media server.
struct Image {
  char url[512];
  struct {
    int16_t w;
    int16_t h;
  } size;
};
static_assert(sizeof(Image) == 516, "image record layout");

// One recording on a media server.
struct DmsContent {
  char object_id[512];
  char dc_title[512];
  char res[512];
  uint8_t isOriginalMpeg2;
  int64_t dc_date;       // seconds since the epoch
  int32_t res_duration;  // seconds
  uint8_t protection;
  Program program;
  int32_t broadcastWave;  // 1 terrestrial, 2 BS, 4 CS
  uint8_t serviceNameLength;
  union {
    char serviceNameUtf8[31];
    char serviceName[20];
    char serviceNameSjis[21];
    uint16_t serviceNameUtf16[21];
  };
  uint16_t threeDigitNumber;
  uint8_t branchNumber;
  uint16_t originalNetworkId;
  uint16_t transportStreamId;
  uint16_t serviceId;
  char label[121];
  struct {
    Image image;
    uint32_t count;
    uint32_t interval;  // seconds
  } thumbnail;
  uint8_t recordingState;
  int32_t recordedState;
  uint32_t startOffset;   // 90 kHz ticks
  uint32_t resumeOffset;  // 90 kHz ticks
  int32_t viewingState;   // 0 unplayed, 1 playing, 2 played
  uint64_t recordedSize;
  uint64_t recordedTotalSize;
  uint64_t recordedFileSize;
  int32_t recordedQuality;
  uint8_t detachable;
  uint8_t isCloudContent;
  uint8_t canPlayContent;
};
static_assert(sizeof(DmsContent) == 29784, "content record layout");

// The user-editable properties of one recording.
struct DmsContentEditable {
  uint8_t protection;
  char label[121];
  uint32_t resumeOffset;
  int32_t viewingState;  // 0 unplayed, 1 playing, 2 played
};
static_assert(sizeof(DmsContentEditable) == 132, "editable record layout");

// The three reservation actions of the scheduled-recording service.
enum ReservationActionType : int32_t { kReservationCreate = 0, kReservationUpdate = 1, kReservationDelete = 2 };

// One broadcaster mail of the tuner's mail container.
struct EmmContent {
  char id[16];  // at most 15 bytes of the item id, zero-terminated
  uint8_t read;
  int64_t date;  // seconds since the epoch
  uint8_t broadcasterGroupId;
  uint8_t messageId;
  uint16_t textLength;  // the text's bytes and its terminating zero
  char text[1201];      // UTF-8, zero-terminated
};
static_assert(sizeof(EmmContent) == 1240, "mail record layout");

// One message of the tuner's receiver-message container.
struct ReceiverMessageContent {
  char id[16];
  uint8_t read;
  int64_t date;  // seconds since the epoch
  uint16_t textLength;  // the text's bytes and its terminating zero
  char text[1201];
  uint32_t messageType;  // 1 "OMBREL", 2 "DOWNLOAD", 0 any other
};
static_assert(sizeof(ReceiverMessageContent) == 1240, "receiver message record layout");

}  // namespace DMXParam
