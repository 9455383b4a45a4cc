// The move engine's C interface, exported by TolvaMain. One handle stands for one move core:
// it chooses a drive, starts a move of one recording, takes the recording's transport stream
// in chunks and pauses, resumes or ends the move; events come back through one callback.
//
// Results (QVMC_Err): 0 success; 1 suspended (QVMC_MoveStream) or partial information
// (QVMC_GetMediaInformation, QVMC_SelectDrive); negative failure. Only the generic codes below
// and the move codes 0x80043Axx leave the interface; any other failure of the layers below
// reaches the caller as QVMC_E_FAIL.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "disc-writer/base/export.h"
#include "disc-writer/base/stream/stream_config.h"

extern "C" {

typedef int32_t QVMC_Err;

// Generic results.
#define QVMC_S_OK ((QVMC_Err)0)
#define QVMC_S_SUSPENDED ((QVMC_Err)1)
#define QVMC_E_NOTIMPL ((QVMC_Err)0x80004001u)
#define QVMC_E_POINTER ((QVMC_Err)0x80004003u)
#define QVMC_E_FAIL ((QVMC_Err)0x80004005u)
#define QVMC_E_UNEXPECTED ((QVMC_Err)0x8000FFFFu)
#define QVMC_E_HANDLE ((QVMC_Err)0x80070006u)
#define QVMC_E_OUTOFMEMORY ((QVMC_Err)0x8007000Eu)
#define QVMC_E_INVALIDARG ((QVMC_Err)0x80070057u)

// Move codes.
#define QVMC_E_TOO_MANY_PLAYLISTS ((QVMC_Err)0x80043A9Au)
#define QVMC_E_TOO_MANY_PLAYITEMS ((QVMC_Err)0x80043A9Bu)
#define QVMC_E_TOO_MANY_CHAPTERS ((QVMC_Err)0x80043A9Cu)
#define QVMC_E_PLAYITEM_TOO_SHORT ((QVMC_Err)0x80043A9Eu)
#define QVMC_E_PLAYITEMS_TOO_CLOSE ((QVMC_Err)0x80043AA1u)
#define QVMC_E_DISC_FULL ((QVMC_Err)0x80043AA2u)
#define QVMC_E_STAGING_FOLDER ((QVMC_Err)0x80043AA3u)
#define QVMC_E_CANNOT_FORMAT ((QVMC_Err)0x80043AA4u)
#define QVMC_E_PLAYITEM_ORDER ((QVMC_Err)0x80043AA5u)
#define QVMC_E_CHAPTER_OUTSIDE ((QVMC_Err)0x80043AA7u)
#define QVMC_E_PLAYITEM_OUTSIDE ((QVMC_Err)0x80043AA9u)

// The tag word of a living move core.
#define QVMC_HANDLE_TAG 0x4D564352u
#define QVMC_VERSION 0x0200091Cu

typedef struct MoveCore* QVMC_HANDLE;
typedef struct _QVMC_MoveHandle_tag _QVMC_MoveHandle_tag;

typedef uint32_t QVMC_MOVE_FORMAT_TYPE;  // 1 DVD-VR on DVD, 2 BDAV on DVD, 4 BDAV on BD
#define QVMC_FORMAT_DVDVR 1u
#define QVMC_FORMAT_BDAV_DVD 2u
#define QVMC_FORMAT_BDAV_BD 4u

// From the drive's current profile.
typedef uint32_t QVMC_DISC_TYPE;
enum {
  QVMC_DISC_UNKNOWN = 0, QVMC_DISC_CDR = 1, QVMC_DISC_CDRW = 2, QVMC_DISC_DVDR = 3, QVMC_DISC_DVDRW = 4,
  QVMC_DISC_DVDPR = 5, QVMC_DISC_DVDPRW = 6, QVMC_DISC_DVDRAM = 7, QVMC_DISC_ROM = 8, QVMC_DISC_DVDR_DL = 9,
  QVMC_DISC_DVDR_DL_JUMP = 10, QVMC_DISC_DVDPR_DL = 11, QVMC_DISC_BDR = 12, QVMC_DISC_BDRE = 13,
  QVMC_DISC_HDDVDR = 14, QVMC_DISC_HDDVDRW = 15, QVMC_DISC_NONE = 16,
};

// Written by QVMC_SelectDrive: -1 ready (result 0); with result 1: 1 wrong format, 2 bad disc,
// 3 no disc, 4 needs formatting, 5 write-protected or closed.
typedef int32_t QVMC_SELECT_RESULT_TYPE;

typedef uint32_t QVMC_EVENT;
enum {
  QVMC_EVT_TASK_FINISH = 3,
  QVMC_EVT_DISC_FULL = 5,
  QVMC_EVT_START_BURN = 6,
  QVMC_EVT_FINALIZED_DISC = 12,
  QVMC_EVT_PROGRESS_SOURCE_POS = 15,
  QVMC_EVT_TASK_ABNORMAL_CLOSE = 16,
  QVMC_EVT_TASK_USER_ABORT = 17,
  QVMC_EVT_REACHED_SPLIT_POINT = 19,
  QVMC_EVT_FLUSH_INFORMATION = 20,
  QVMC_EVT_ORIGINAL_PLAYITEM_MAX = 21,
  QVMC_EVT_USER_DEFINED_PLAYITEM_MAX = 22,
  QVMC_EVT_TOTAL_PLAYITEM_MAX_ON_DISC = 23,
  QVMC_EVT_TRAY_OPENED = 101,
  QVMC_EVT_TRAY_CLOSED = 102,
  QVMC_EVT_MEDIUM_INSERTED = 103,
  QVMC_EVT_MEDIUM_EJECTED = 104,
  QVMC_EVT_DRIVE_REMOVED = 107,
  QVMC_EVT_MEDIUM_MOUNT_ERROR = 108,
  QVMC_EVT_CLOSE_DISC_RESULT = 151,
  QVMC_EVT_PROGRESS_PHYSICAL_FORMAT = 200,
  QVMC_EVT_PROGRESS_LOGICAL_FORMAT = 201,
  QVMC_EVT_PROGRESS_BLANK = 202,
  QVMC_EVT_PROGRESS_CLOSE = 203,
  QVMC_EVT_PROGRESS_REOPEN = 204,
};

// A part of the recording to keep, milliseconds from its start.
typedef struct QVMC_PLAY_ITEM {
  uint32_t isChapter;  // non-zero: a chapter mark at the item's start
  uint32_t start;
  uint32_t end;
} QVMC_PLAY_ITEM;
static_assert(sizeof(QVMC_PLAY_ITEM) == 12, "play item of the move interface");

typedef struct QVMC_USER_PLAYLIST {
  QV_REPR_TEXT_INFO title;
  uint32_t* chapters;  // milliseconds
  uint32_t chapterCount;
  QVMC_PLAY_ITEM* playItems;
  uint32_t playItemCount;
} QVMC_USER_PLAYLIST;
static_assert(offsetof(QVMC_USER_PLAYLIST, chapters) == 528 && offsetof(QVMC_USER_PLAYLIST, playItems) == 544 &&
                  sizeof(QVMC_USER_PLAYLIST) == 560,
              "user playlist of the move interface");

// Format settings of DVD-VR (type 1) and of BDAV (types 2 and 4).
typedef struct QVMC_DVDVR_SETTINGS {
  uint32_t videoBitRateKbps;   // 1 to 9,600
  uint32_t dualMonoSelection;  // 0 to 4
  uint32_t audioDownmix;       // non-zero: multichannel audio down to stereo
  uint32_t audioType;          // 0 AC-3, 1 MPEG-1 Layer II (needs audioDownmix)
  uint8_t audioComponentTag;   // 255: none chosen
} QVMC_DVDVR_SETTINGS;
typedef struct QVMC_BDAV_SETTINGS {
  uint32_t bdavMode;  // 0 or 1
} QVMC_BDAV_SETTINGS;
typedef union QVMC_FORMAT_SETTINGS {
  QVMC_DVDVR_SETTINGS dvdvr;
  QVMC_BDAV_SETTINGS bdav;
} QVMC_FORMAT_SETTINGS;
static_assert(sizeof(QVMC_DVDVR_SETTINGS) == 20 && sizeof(QVMC_FORMAT_SETTINGS) == 20,
              "format settings: as large as the larger of the two");

typedef struct QVMC_STREAM_CONFIG {
  QV_REPR_TEXT_INFO discTitle;
  uint32_t hasDiscTitle;
  QV_REPR_TEXT_INFO programTitle;
  QV_REPR_TEXT_INFO serviceName;
  uint16_t channelNumber;
  uint32_t* chapters;  // milliseconds
  uint32_t chapterCount;
  int64_t recordStartTime;  // seconds since 1970; 0 unknown
  int64_t recordEndTime;
  QVMC_PLAY_ITEM* playItems;
  uint32_t playItemCount;  // 0: the whole recording
  uint32_t userPlaylistCount;
  QVMC_USER_PLAYLIST* userPlaylists;
  uint16_t serviceId;  // 0: the first program of the stream
  QVMC_FORMAT_SETTINGS format;
} QVMC_STREAM_CONFIG;
static_assert(offsetof(QVMC_STREAM_CONFIG, hasDiscTitle) == 524 && offsetof(QVMC_STREAM_CONFIG, programTitle) == 528 &&
                  offsetof(QVMC_STREAM_CONFIG, serviceName) == 1052 &&
                  offsetof(QVMC_STREAM_CONFIG, channelNumber) == 1576 &&
                  offsetof(QVMC_STREAM_CONFIG, chapters) == 1584 && offsetof(QVMC_STREAM_CONFIG, chapterCount) == 1592 &&
                  offsetof(QVMC_STREAM_CONFIG, recordStartTime) == 1600 &&
                  offsetof(QVMC_STREAM_CONFIG, playItems) == 1616 &&
                  offsetof(QVMC_STREAM_CONFIG, playItemCount) == 1624 &&
                  offsetof(QVMC_STREAM_CONFIG, userPlaylists) == 1632 &&
                  offsetof(QVMC_STREAM_CONFIG, serviceId) == 1640 && offsetof(QVMC_STREAM_CONFIG, format) == 1644 &&
                  sizeof(QVMC_STREAM_CONFIG) == 1664,
              "stream configuration of the move interface");

// The drive's two capability flags: type 4 needs the second, types 1 and 2 either.
typedef struct QVMC_DRIVE_INFO {
  uint8_t capability[2];
} QVMC_DRIVE_INFO;
static_assert(sizeof(QVMC_DRIVE_INFO) == 2, "drive information of the move interface");

typedef struct QVMC_MEDIA_INFO {
  uint32_t discType;     // QVMC_DISC_TYPE
  uint32_t discStatus;   // 0 empty, 1 incomplete, 2 complete, 3 other
  uint32_t udfRevision;  // 0x0250 style; 0 without a volume
  uint32_t needsFormat;
  uint32_t canFormat;
  uint64_t freeBytes;
  uint64_t totalBytes;
  uint32_t writeSpeeds;
  uint8_t physicalSize;  // centimetres
  uint8_t layerCount;
} QVMC_MEDIA_INFO;
static_assert(offsetof(QVMC_MEDIA_INFO, freeBytes) == 24 && offsetof(QVMC_MEDIA_INFO, writeSpeeds) == 40 &&
                  offsetof(QVMC_MEDIA_INFO, layerCount) == 45 && sizeof(QVMC_MEDIA_INFO) == 48,
              "media information of the move interface");

typedef struct QVMC_AVFORMAT_INFO {
  uint32_t avFormatType;  // 0 none, 1 DVD-VR, 2 BDAV, 3 BDAV second layout, 0xFFFF unknown
  uint8_t titleAscii[256];
  uint32_t titleAsciiLength;
  uint8_t titleText[256];
  uint32_t titleTextLength;
  uint32_t titleCharSet;
  uint32_t originalPlaylistCount;
  uint32_t originalPlayItemCount;
  uint32_t originalChapterCount;
  uint32_t userPlaylistCount;
  uint32_t userPlayItemCount;
  uint32_t userChapterCount;
  uint32_t canAppendTitle;
} QVMC_AVFORMAT_INFO;
static_assert(offsetof(QVMC_AVFORMAT_INFO, titleText) == 264 && sizeof(QVMC_AVFORMAT_INFO) == 556,
              "disc AV-format information of the move interface");

typedef void (*QVMC_EVENT_CALLBACK)(uint32_t event, int64_t param1, int64_t param2, void* user);

TOLVA_API QVMC_Err QVMC_CreateHandle(QVMC_HANDLE* handle, const void* proxyConfig);
TOLVA_API QVMC_Err QVMC_DestroyHandle(QVMC_HANDLE handle);
TOLVA_API QVMC_Err QVMC_GetVersion(uint32_t* version);
TOLVA_API QVMC_Err QVMC_GetAvailableDrives(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t* count);
TOLVA_API QVMC_Err QVMC_GetDriveName(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t index, char* buffer,
                                     uint32_t bufferSize);
TOLVA_API QVMC_Err QVMC_GetDriveInformation(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t index,
                                            QVMC_DRIVE_INFO* info);
TOLVA_API QVMC_Err QVMC_SetEventSink(QVMC_HANDLE handle, QVMC_EVENT_CALLBACK callback, void* user);
TOLVA_API QVMC_Err QVMC_SetDVDRTempPath(QVMC_HANDLE handle, const char* path);
TOLVA_API QVMC_Err QVMC_GetDVDRTempPath(QVMC_HANDLE handle, char* buffer, uint32_t bufferSize, uint32_t* length);
TOLVA_API QVMC_Err QVMC_SetDrivePollingInterval(QVMC_HANDLE handle, uint32_t milliseconds);
TOLVA_API QVMC_Err QVMC_GetDrivePollingInterval(QVMC_HANDLE handle, int32_t* milliseconds);
TOLVA_API QVMC_Err QVMC_SetDiscCloseType(QVMC_HANDLE handle, int32_t closeType);
TOLVA_API QVMC_Err QVMC_LoadEjectDisc(QVMC_HANDLE handle, int32_t eject);
TOLVA_API QVMC_Err QVMC_CloseDisc(QVMC_HANDLE handle);
TOLVA_API QVMC_Err QVMC_GetAVFormatInformation(QVMC_HANDLE handle, QVMC_AVFORMAT_INFO* info);
TOLVA_API QVMC_Err QVMC_GetExtendedFileEntry(QVMC_HANDLE handle, const char* path, int32_t* extended);
TOLVA_API QVMC_Err QVMC_GetMediaInformation(QVMC_HANDLE handle, QVMC_MEDIA_INFO* info);
TOLVA_API QVMC_Err QVMC_SelectDrive(QVMC_HANDLE handle, QVMC_MOVE_FORMAT_TYPE type, uint32_t index, uint32_t flags,
                                    QVMC_SELECT_RESULT_TYPE* result);
TOLVA_API QVMC_Err QVMC_SetSplitPoint(QVMC_HANDLE handle, uint32_t milliseconds);
TOLVA_API QVMC_Err QVMC_StartMove(QVMC_HANDLE handle, int32_t formatFlag, const QVMC_STREAM_CONFIG* config,
                                  QVMC_MOVE_FORMAT_TYPE type, _QVMC_MoveHandle_tag** move);
TOLVA_API QVMC_Err QVMC_MoveStream(_QVMC_MoveHandle_tag* move, const void* data, uint32_t length, QVMC_EVENT* event,
                                   int64_t* param1, int64_t* param2);
TOLVA_API QVMC_Err QVMC_PauseMove(_QVMC_MoveHandle_tag* move, int32_t flag);
TOLVA_API QVMC_Err QVMC_ResumeMove(_QVMC_MoveHandle_tag* move, int32_t formatFlag);
TOLVA_API QVMC_Err QVMC_EndMove(_QVMC_MoveHandle_tag* move, int32_t flag);
TOLVA_API QVMC_Err QVMC_PullMoveStream(QVMC_HANDLE handle, const wchar_t* path);
TOLVA_API QVMC_Err QVMC_AbortMove(QVMC_HANDLE handle);
}
