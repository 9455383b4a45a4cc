// CBDAVInfoComm: the common base of every BDAV database creator and loader: the maker's private
// data block, the padding skip, BCD splitting, the sizes of the files a record produces, and the
// byte-block and padding steps of the bit cursors (CBitOperator) every file is laid out and read
// with. Writers lay a file into a zero-filled buffer of its computed size plus a margin and,
// where bits would have been dropped at the buffer's end, fail with -20000 rather than hand out
// a cut file. Readers read bounded: fields past the end read as 0, but a block or array that
// the file says passes its end is refused with -20500.
#pragma once

#include <cstdint>

#include "disc-writer/bdav/authoring/authoring_records.h"
#include "disc-writer/bdav/authoring/database_records.h"
#include "disc-writer/bdav/seek/bit_operator.h"

namespace _BDAV_AUTHORING_LIB {

class CBDAVInfoComm {
 public:
  // Bytes every writer reserves beyond a file's computed size.
  static constexpr int32_t kOutputMargin = 2048;

  CBDAVInfoComm() = default;
  virtual ~CBDAVInfoComm() = default;
  CBDAVInfoComm(const CBDAVInfoComm&) = delete;
  CBDAVInfoComm& operator=(const CBDAVInfoComm&) = delete;

  // Reads a block at the stream's byte position: 0, -20500 for entries that run past the
  // block's data start or a block that passes the end of the file, -20000 without memory.
  int32_t LoadMakersPrivateData(_QV_BIT_STREAM_STRUC* stream, _BDAV_MAKERSPRIVATEDATA* block);
  // Writes the length and, when it is not 0, the rest of the header, the entries and the
  // makers' data, at the stream's byte position.
  void WriteMakersPrivateData(const _BDAV_MAKERSPRIVATEDATA* block, _QV_BIT_STREAM_STRUC* stream);
  static void CreateMakersPrivateData(_BDAV_MAKERSPRIVATEDATA* block);
  static int32_t CopyMakersPrivateData(_BDAV_MAKERSPRIVATEDATA* target, const _BDAV_MAKERSPRIVATEDATA* source);
  // Moves a reading stream on by n bytes; -20500 for a negative n.
  static int32_t SkipPaddingword(_QV_BIT_STREAM_STRUC* stream, int64_t n);
  // One digit a byte of a BCD value: four digits of a 16-bit value, else two of its low byte.
  static void SetBCDValue(uint8_t* digits, uint16_t value, bool four);

  // The bytes a record lays out (what its writer's buffer is sized by, before the margin).
  static uint32_t CalInfoBdavSize(const _BDAV_INFO_TBL* table);
  static uint32_t CalPlayListSize(const _BDAV_PLAYLIST_FILE* file);
  static uint32_t CalClpiSize(const _BDAV_CLPI* clpi);
  static uint32_t MakersPrivateDataSize(const _BDAV_MAKERSPRIVATEDATA* block);
  // The bytes of a play item (a longer length than its fields is kept), and of a program group.
  static uint64_t PlayItemBytes(const _BDAV_PLAYITEM& item, bool is_virtual);
  static uint64_t ProgramGroupBytes(const _BDAV_PROGRAM_GROUP& group);

  // Writing cursors, at whole bytes. A block copied past the buffer's end writes what fits.
  static void PutBytes(_QV_BIT_STREAM_STRUC* stream, const void* bytes, int32_t n);
  static void PutZeros(_QV_BIT_STREAM_STRUC* stream, int32_t n);
  // Moves the write index on to a start address (a byte offset), leaving the gap zero.
  static void PadTo(_QV_BIT_STREAM_STRUC* stream, int64_t address);
  static int32_t WriteIndex(const _QV_BIT_STREAM_STRUC* stream);
  // Whether the fields written so far all fit the buffer.
  static bool WroteWhole(const _QV_BIT_STREAM_STRUC* stream);

  // Reading cursors, at whole bytes: the next byte's index, a byte block (zeros past the end),
  // the bytes left, and a skip to a start address (-20500 when it lies behind, or past the
  // end of the file).
  static int64_t ReadPosition(const _QV_BIT_STREAM_STRUC* stream) { return stream->read_index + 1; }
  static void GetBytes(_QV_BIT_STREAM_STRUC* stream, void* bytes, int32_t n);
  static int64_t BytesLeft(const _QV_BIT_STREAM_STRUC* stream);
  static int32_t SkipTo(_QV_BIT_STREAM_STRUC* stream, int64_t address);

  // Tests narrow the margin to show that a writer never hands out a file whose end was cut.
  void SetOutputMarginForTest(int32_t margin) { m_margin = margin; }

 protected:
  // A zero-filled buffer of `size` bytes plus the margin in the container, and a cursor over
  // it; -20000 without memory.
  int32_t BeginOutput(_dataCONTAINTER* out, uint32_t size, _QV_BIT_STREAM_STRUC* stream);
  // The container's used length from the cursor; -20000 when bits were dropped.
  static int32_t EndOutput(_dataCONTAINTER* out, const _QV_BIT_STREAM_STRUC* stream);

  CBitOperator m_bit;
  int32_t m_margin = kOutputMargin;
};

}  // namespace _BDAV_AUTHORING_LIB
