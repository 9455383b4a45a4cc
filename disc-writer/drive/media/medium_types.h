// The records and numbers that describe a disc and its tracks, shared by the medium classes,
// the drive object, the packet caches and the file systems above. Sizes are in 2048-byte
// sectors unless said; integers in host order.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/fs_helpers.h"

// The MMC profile of the disc as the drive reports it (current profile of GET CONFIGURATION).
typedef uint32_t ODFS_MEDIUM_TYPE;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_NONE = 0x0000;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_ROM = 0x0010;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_R = 0x0011;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_RAM = 0x0012;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_RW_RO = 0x0013;  // restricted overwrite
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_RW_SEQ = 0x0014;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ = 0x0015;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP = 0x0016;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_RW_DL = 0x0017;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_PLUS_RW = 0x001A;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_PLUS_R = 0x001B;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL = 0x002A;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL = 0x002B;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_BD_ROM = 0x0040;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_BD_R_SRM = 0x0041;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_BD_R_RRM = 0x0042;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_BD_RE = 0x0043;
constexpr ODFS_MEDIUM_TYPE ODFS_MEDIUM_TYPE_UNKNOWN = 0xFFFF;

// The disc status of READ DISC INFORMATION (byte 2, bits 0-1).
typedef uint32_t ODFS_MEDIUM_STATUS;
constexpr ODFS_MEDIUM_STATUS ODFS_MEDIUM_STATUS_BLANK = 0;
constexpr ODFS_MEDIUM_STATUS ODFS_MEDIUM_STATUS_INCOMPLETE = 1;
constexpr ODFS_MEDIUM_STATUS ODFS_MEDIUM_STATUS_COMPLETE = 2;
constexpr ODFS_MEDIUM_STATUS ODFS_MEDIUM_STATUS_OTHER = 3;

// An MMC format type, or one of the system's own selectors.
typedef uint32_t ODFS_MEDIUM_FORMAT_TYPE;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_FULL = 0x00;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_DVDRW_QUICK_GROW = 0x13;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_DVDRW_QUICK = 0x15;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_DVDPRW_BASIC = 0x26;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_BDRE_SPARE = 0x30;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_BDRE_NO_SPARE = 0x31;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_BDR_SPARE = 0x32;
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_DAO = 0x80;          // DVD-R/-RW disc at once
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_INCREMENTAL = 0x81;  // DVD-R track by track
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_ANY = 0xFE;          // size queries only
constexpr ODFS_MEDIUM_FORMAT_TYPE ODFS_MEDIUM_FORMAT_AUTO = 0xFF;         // each class's default

// 0 format in the foreground, 1 start a background format (DVD+RW).
typedef uint32_t ODFS_MEDIUM_BG_FORMAT_TYPE;
// The close function of CLOSE TRACK/SESSION (1 closes a track) and the blanking type of BLANK,
// handed to the drive unchanged.
typedef uint32_t ODFS_MEDIUM_CLOSE_TYPE;
typedef uint32_t ODFS_MEDIUM_BLANK_TYPE;

// Speed flags: bit 0 1x, bit 1 2x, bit 2 3x, bit 3 4x, bit n (4 to 30) 2(n - 1)x, bit 31 2.4x.
constexpr uint32_t ODFS_SPEED_FLAG_1X = 1u << 0;
constexpr uint32_t ODFS_SPEED_FLAG_2X = 1u << 1;
constexpr uint32_t ODFS_SPEED_FLAG_3X = 1u << 2;
constexpr uint32_t ODFS_SPEED_FLAG_4X = 1u << 3;
constexpr uint32_t ODFS_SPEED_FLAG_2_4X = 1u << 31;
// 1x in kilobytes per second.
constexpr unsigned ODFS_SPEED_BASE_DVD = 1385;
constexpr unsigned ODFS_SPEED_BASE_BD = 4495;
constexpr unsigned ODFS_SPEED_BASE_CD = 150;

// A format descriptor of READ FORMAT CAPACITIES (those after the current one).
struct ODFS_MEDIUM_FORMAT_INFO {
  uint8_t bFormatType;  // descriptor byte 4 shifted right by 2
  uint32_t uBlocks;
  uint32_t uParameter;  // the 24-bit type-dependent parameter
};

struct ODFS_MEDIUM_INFO {
  ODFS_MEDIUM_TYPE eMediumType;
  ODFS_MEDIUM_STATUS eStatus;
  uint32_t uRecordedSize;  // end of the last track that holds data
  uint32_t uMaximumSize;   // formatted or maximum capacity
  uint8_t bDiscDiameter;   // 12 (120 mm) or 8 (80 mm)
  uint8_t bWritable;
  uint8_t bErasable;
  uint8_t bWriteProtection;  // low four bits of the write protection status
  uint32_t uSpeedFlags;
  uint32_t uLayerCount;
  uint32_t uLastTrackNumber;
  uint32_t uFormatCount;     // entries of aFormats
  uint32_t uExtraInfoSize;   // meaningful bytes of abExtraInfo: 0, 4, 8 or 44
  uint32_t auLayerSize[8];   // layer 0 first
  ODFS_MEDIUM_FORMAT_INFO aFormats[32];
  uint8_t abExtraInfo[64];   // one of the layouts below
};

// The extra information of the DVD kinds (uExtraInfoSize 8).
struct ODFS_MEDIUM_EXTRA_INFO_DVD {
  uint8_t bBGFormatStatus;  // DVD+RW: 0 none, 1 started and stopped, 2 running, 3 complete
  uint8_t abReserved[3];
  uint8_t bBookType;
  uint8_t bPartVersion;
  uint8_t abReserved2[2];
};
static_assert(sizeof(ODFS_MEDIUM_EXTRA_INFO_DVD) == 8, "the DVD extra information is 8 bytes");

// The extra information of BD-ROM (uExtraInfoSize 4), and the start of the BD-R/BD-RE one.
struct ODFS_MEDIUM_EXTRA_INFO_BD {
  uint8_t bDiscClass;
  uint8_t bDiscVersion;
  uint8_t bPOW;       // 1 on a BD-R in pseudo-overwrite mode
  uint8_t bDiscKind;  // O 0, W 1, R 2, else 255
};
static_assert(sizeof(ODFS_MEDIUM_EXTRA_INFO_BD) == 4, "the BD extra information is 4 bytes");

// BD-R and BD-RE (uExtraInfoSize 44).
struct ODFS_MEDIUM_EXTRA_INFO_BD_RE {
  ODFS_MEDIUM_EXTRA_INFO_BD bd;
  uint32_t uFreeSpareBlocks;
  uint32_t uAllocatedSpareBlocks;
  uint32_t uDefectCount;
  uint8_t bPACControl;  // the write-protect control byte of the disc write protect PAC
  uint32_t uPOWReplacements;  // BD-R only
  uint32_t uPOWMapEntries;
  uint32_t uPOWUpdates;
  uint32_t uISA0Size;  // sectors
  uint32_t uOSASize;
  uint32_t uISA1Size;
};
static_assert(sizeof(ODFS_MEDIUM_EXTRA_INFO_BD_RE) == 44, "the BD-R/BD-RE extra information is 44 bytes");
static_assert(sizeof(ODFS_MEDIUM_EXTRA_INFO_BD_RE) <= sizeof(ODFS_MEDIUM_INFO::abExtraInfo), "extra information fits");

// One entry of a medium's track table.
struct ODFS_MEDIUM_TRACK_INFO {
  uint32_t uTrackNumber;  // from 1
  uint32_t uSessionNumber;
  uint32_t uStartLBA;
  uint32_t uTrackSize;
  uint32_t uFreeBlocks;
  uint32_t uLastRecordedLBA;  // 0xFFFFFFFF when not valid
  uint32_t uNextWritableLBA;  // 0xFFFFFFFF when not valid (full or not writable)
  uint32_t uTrackFlags;       // bit 0 damage, bit 1 fixed packet
  uint32_t uPacketSize;
  uint32_t uTrackState;       // bit 2 reserved, bit 1 blank, bit 0 packet/incremental
};
constexpr uint32_t ODFS_INVALID_LBA = 0xFFFFFFFFu;

// One entry of a BD defect list.
struct ODFS_MEDIUM_BD_DFL_ENTRY {
  uint32_t uDefectiveLBA;
  uint32_t uReplacementLBA;  // 0xFFFFFFFF when not replaced
  uint32_t uLength;          // sectors
};

struct ODFS_MEDIUM_BURNING_PARAMS {
  ODFS_MEDIUM_FORMAT_TYPE eFormatType;  // 0xFF automatic
  uint32_t uFormatSize;                 // 0: the class default
  uint8_t bTestWrite;
  uint8_t bSkipZeroPackets;
};

struct ODFS_MEDIUM_CLOSE_PARAMS {
  ODFS_MEDIUM_CLOSE_TYPE eCloseType;
  uint32_t uNumber;  // track or session
};

struct ODFS_MEDIUM_REOPEN_PARAMS {
  uint32_t uSize;  // of the quick grow format; 0xFFFFFFFF means 32
};

struct ODFS_MEDIUM_BLANK_PARAMS {
  ODFS_MEDIUM_BLANK_TYPE eBlankType;
};
