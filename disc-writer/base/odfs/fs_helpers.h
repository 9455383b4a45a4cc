// Helpers that several layers of the disc library share: the library's time stamp and the UDF
// one, the choice between the two UDF file-entry kinds, arithmetic on lists of sector blocks
// (the currency of the space allocators), progress listeners with the re-mapping of one task's
// progress onto another's, and the removal of blanks from device strings.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/odfs_error.h"

// The ECMA-167 time stamp as it lies on a disc (1/7.3): type (top 4 bits, 1 = local time) and
// a signed 12-bit offset from UTC in minutes, then year to microseconds.
#pragma pack(push, 1)
struct udf_timestamp {
  uint16_t type_and_timezone;
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t centiseconds;
  uint8_t hundreds_of_microseconds;
  uint8_t microseconds;
};
// The library's own time stamp, with the same ten fields: the time type of every interface.
struct ODFS_FILESYSTEM_TIMESTAMP {
  uint16_t wTypeAndTimezone;
  int16_t sYear;
  uint8_t byMonth;
  uint8_t byDay;
  uint8_t byHour;
  uint8_t byMinute;
  uint8_t bySecond;
  uint8_t byCentiseconds;
  uint8_t byHundredsOfMicroseconds;
  uint8_t byMicroseconds;
};
#pragma pack(pop)
static_assert(sizeof(udf_timestamp) == 12, "the ECMA-167 time stamp is 12 bytes");
static_assert(sizeof(ODFS_FILESYSTEM_TIMESTAMP) == 12, "the library's time stamp has the ECMA-167 layout");

void ODFSTStoUDFTimeStamp(udf_timestamp& out, ODFS_FILESYSTEM_TIMESTAMP const& in);
void UDFTStoODFSTimeStamp(ODFS_FILESYSTEM_TIMESTAMP& out, udf_timestamp const& in);

// The recording format of a volume: 0 plain, 16 DVD-Video, 17 DVD-VR, 18 DVD+VR, 19 BDMV on
// DVD, 20 BDAV on DVD, 32 and 34 BDMV on BD, 33 BDAV on BD.
typedef uint32_t ODFS_FILESYSTEM_FORMAT_TYPE;

// The tag of every new file entry of a volume: 261 (File Entry) for the DVD-Video, DVD-VR and
// DVD+VR formats or a revision below 2.00, else 266 (Extended File Entry).
uint16_t DetermineFileEntryTagID(ODFS_FILESYSTEM_FORMAT_TYPE format, unsigned short udfRevision);

// A run of sectors. The block-list functions expect lists in ascending order of start without
// overlaps.
struct USB_SECTOR_BLOCK {
  uint32_t uStart;
  uint32_t uCount;
  bool operator==(const USB_SECTOR_BLOCK&) const = default;
};
typedef ODFS::CMyList<USB_SECTOR_BLOCK> USB_SECTOR_BLOCK_LIST;

// Merges each block with the next one in the list when it ends where that one starts.
void MixtureBlocks(USB_SECTOR_BLOCK_LIST& list);
void RemoveZeroSizeBlocks(USB_SECTOR_BLOCK_LIST& list);
// Removes the sectors [from, to) from every block, splitting a block that spans the range.
void ChopBlocks(USB_SECTOR_BLOCK_LIST& list, uint32_t from, uint32_t to);
void ChopBlocksByBlocks(USB_SECTOR_BLOCK_LIST& list, USB_SECTOR_BLOCK_LIST const& cut);
// Within [from, to) keeps only what lies inside the blocks of `keep`; outside it, list stays.
void ChopBlocksByBlocksReverse(USB_SECTOR_BLOCK_LIST& list, USB_SECTOR_BLOCK_LIST const& keep, uint32_t from,
                               uint32_t to);

// A long medium task (0 physical format, 2 burn, 3 close, 4 blank, 5 reopen, 6 volume fix-up,
// 7 repair track).
typedef uint32_t ODFS_MEDIUM_TASK;

// The callback interface of long medium tasks. `abortable` is 1 where the caller stops the task
// when the listener answers 0, 0 where the task cannot be stopped.
class IProgressListener {
 public:
  virtual ~IProgressListener() {}
  virtual unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char abortable) = 0;
  virtual unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned int percent, unsigned char abortable) = 0;
  virtual void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) = 0;
};

// How one task's events are passed on: as the target task, its percentages mapped onto
// [uRangeStart, uRangeEnd] of it.
struct ODFS_PROGRESS_TRANSLATE_INFO {
  uint32_t uTargetTask;
  uint32_t uFlags;
  uint32_t uRangeStart;
  uint32_t uRangeEnd;
  uint8_t byReplacement;
};
constexpr uint32_t ODFS_PROGRESS_REPLACE_ABORTABLE = 0x01;  // the byte argument becomes byReplacement
constexpr uint32_t ODFS_PROGRESS_SWALLOW_STARTED = 0x10;
constexpr uint32_t ODFS_PROGRESS_SWALLOW_FINISHED = 0x20;
constexpr uint32_t ODFS_PROGRESS_SWALLOW_PROGRESSED = 0x40;

typedef ODFS::CMap<ODFS_PROGRESS_TRANSLATE_INFO, 13u> ODFS_PROGRESS_TRANSLATE_MAP;

// Passes events on to a listener (may be null: starts and progress then answer 1), re-mapping
// the tasks its map names. The listener must outlive it.
class CProgressListenerTranslator : public IProgressListener {
 public:
  CProgressListenerTranslator(IProgressListener* listener, ODFS_PROGRESS_TRANSLATE_MAP const& map);
  unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char abortable) override;
  unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned int percent, unsigned char abortable) override;
  void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) override;

 private:
  IProgressListener* m_listener;
  ODFS_PROGRESS_TRANSLATE_MAP m_map;
};

namespace ODFSCommon {
// A copy with every blank (0x20) removed, inside the text as well as at its ends.
std::string trim(std::string const& text);
}  // namespace ODFSCommon
