// CUMEUtility: the static helpers of the BDAV authoring library: data containers, database
// file names, BCD dates and durations, file copies, thumbnail blocks, deep copies and the
// release of the records the library builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/database_records.h"

namespace _BDAV_AUTHORING_LIB {

class CUMEUtility {
 public:
  // The bytes a picture block holds, and the block's size.
  static constexpr uint32_t kPictureBytes = 16380;
  static constexpr uint32_t kBlockBytes = 16384;
  // The chunk a file copy moves at a time.
  static constexpr uint32_t kCopyChunk = 307200;

  // Mode 1: the container holds the source (length bytes); mode 2: the source is appended;
  // mode 3: a zeroed buffer of at least `length` bytes (length in use 0). -20000 without
  // memory, -20601 for another mode.
  static int32_t CheckAndCopyData(_dataCONTAINTER* container, uint32_t length, const void* source, int mode);
  static void DestroyBufManager(_dataCONTAINTER* container);
  // Reallocates `pointer` to `size` bytes (contents kept, growth not cleared), or allocates a
  // zeroed buffer when it is null; on failure sets *error to -20000 and returns null (the old
  // buffer stays the caller's).
  static void* MallocMem(void* pointer, size_t size, int32_t* error);
  // A malloc'd copy of the text; null without error for an empty one.
  static char* CopyName(const char* text, int32_t* error);

  // Five decimal digits of the number (0 to 99999), the extension's first five characters and
  // a zero byte: 11 bytes.
  static void CreateInfoNameISO646(char* target, uint32_t number, const char* extension);
  // The first five characters as decimal digits; a character that is not a digit (a text's end
  // included) counts as 0.
  static uint32_t Change_ISO646_to_ul(const char* text);
  // Year (four digits), month, day, hour, minute, second: 14 digits, one a byte.
  static void SetRecordTimeAndDateBCD(const _BDAV_DATE_TIME& date, uint8_t* digits);
  // Hours, minutes and seconds, two digits each; durations past 99:59:59 show 99:59:59.
  static void DurationBCD(uint8_t* digits, uint64_t seconds);

  static void SetOtherInfo(_BDAV_OTHER_INFO* target, const _BDAV_OTHER_INFO* source);
  static void ReleaseOtherInfo(_BDAV_OTHER_INFO* info);

  // Files (UTF-8 paths): the size of a file, an empty file, a copy, a thumbnail block.
  static int32_t FileSize(const char* path, uint64_t* size);
  static int32_t EmptyFile(const char* path);
  static int32_t QvCopyFile(const char* target, const char* source);
  // Appends one block to the picture file `target`: the first bytes (at most 16,380) of the
  // picture file, or without one the container's data.
  static int32_t InsertTnBlock(const char* target, const char* picture_path, const _dataCONTAINTER* container);

  // A deep copy of an analysis result (its first picture included, malloc'd), released by
  // ReleaseStreamInfo.
  static int32_t CopyStreamInfo(_BDAVS_ATC_STREAM_INFO* target, const _BDAVS_ATC_STREAM_INFO* source);
  static void ReleaseStreamInfo(_BDAVS_ATC_STREAM_INFO* info);

  static void ReleaseInfoBdav(_BDAV_INFO_TBL* table);
  static void ReleasePlayList(_BDAV_PLAYLIST_FILE* file);
  static void ReleaseClpi(_BDAV_CLPI* clpi);
  static void ReleaseDVClpi(_BDAV_DV_CLPI* clpi);
  static void ReleaseTidx(_BDAV_MENU_OR_MARK_TIDX* tidx);
  static void ReleaseCreatedDiscInfo(_BDAV_CREATED_DISC_INFO* info);
  static void ReleaseCreatedDiscInfo(std::vector<bdav_INFO_CTN>* list);
  static void ReleaseClipNameList(_BDAV_USE_CLIP_NAME_LIST* list);

  // Load kinds from a file name. Field 0: 2 for a ".vpls" (its seventh character "v"), else 1;
  // field 1: 5 for "mark..." (characters two to four "ark"), else 4; field 2: 7 for "ark",
  // else 6.
  static int DecideType(const char* name, int field);
  // "menu.tdt1" 0, "menu.tdt2" 1, "mark.tdt1" 2, "mark.tdt2" 3, other -1.
  static int DecideNameType(const char* name);
  static int DecideTdtType(int field, bool second);
};

}  // namespace _BDAV_AUTHORING_LIB
