/*
 * Shared base for the disc's information files: byte-level cursors over a bit stream, the maker's
 * private data block, and the calculation of file sizes. Writing starts with one of the Cal
 * functions, whose result sizes the buffer in BeginOutput; the Put functions and PadTo then
 * advance the cursor, and EndOutput checks that everything fitted. Writes past the limit are
 * counted but not stored, so one check at the end is enough. The size functions repeat the
 * writers' layout, taking the larger of a block's stored address and the end of the previous
 * block, as PadTo does, so layout and size must change together.
 */
#include "disc-writer/bdav/authoring/info_comm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

using Bits = CBitOperator;

// A writing cursor at a byte boundary: the first byte of a fresh one, the byte after a partly
// written one.
void align_write(_QV_BIT_STREAM_STRUC* s) {
  if (s->write_index < 0) {
    s->write_index = 0;
    s->bits_left = 8;
  } else if (s->bits_left > 0 && s->bits_left < 8) {
    // A partly filled byte is closed: index 5 with 3 bits left becomes index 6 with 8 bits left.
    ++s->write_index;
    s->bits_left = 8;
  }
}

// A reading cursor at a byte boundary (the rest of a partly read byte dropped).
void align_read(_QV_BIT_STREAM_STRUC* s) { s->bits_left = 0; }

}  // namespace

// ---- cursors ----

void CBDAVInfoComm::PutBytes(_QV_BIT_STREAM_STRUC* s, const void* bytes, int32_t n) {
  if (n <= 0) return;
  align_write(s);
  const int64_t room = int64_t{s->write_limit} - s->write_index;
  // Only what fits is copied, yet the index and bit count below advance by all n bytes. With room
  // for 3 and n = 10, three bytes are stored and 80 bits counted, which is how WroteWhole notices
  // the overflow.
  const int64_t fits = std::clamp<int64_t>(room, 0, n);
  if (fits > 0 && bytes) std::memcpy(s->buffer + s->write_index, bytes, static_cast<size_t>(fits));
  s->write_index = static_cast<int32_t>(std::min<int64_t>(int64_t{s->write_index} + n, INT32_MAX));
  s->bit_count += 8 * int64_t{n};
}

// Stores nothing and only moves the cursor, so the skipped bytes read as zero only if the buffer
// was cleared beforehand.
void CBDAVInfoComm::PutZeros(_QV_BIT_STREAM_STRUC* s, int32_t n) {
  if (n <= 0) return;
  align_write(s);
  s->write_index = static_cast<int32_t>(std::min<int64_t>(int64_t{s->write_index} + n, INT32_MAX));
  s->bit_count += 8 * int64_t{n};
}

int32_t CBDAVInfoComm::WriteIndex(const _QV_BIT_STREAM_STRUC* s) {
  if (s->write_index < 0) return 0;
  // A partly written byte counts as used: index 7 with 3 bits left gives 8.
  return s->bits_left > 0 && s->bits_left < 8 ? s->write_index + 1 : s->write_index;
}

void CBDAVInfoComm::PadTo(_QV_BIT_STREAM_STRUC* s, int64_t address) {
  const int64_t at = WriteIndex(s);
  if (address > at) PutZeros(s, static_cast<int32_t>(std::min<int64_t>(address - at, INT32_MAX)));
}

bool CBDAVInfoComm::WroteWhole(const _QV_BIT_STREAM_STRUC* s) { return s->bit_count <= 8 * int64_t{s->write_limit}; }

int64_t CBDAVInfoComm::BytesLeft(const _QV_BIT_STREAM_STRUC* s) {
  // While reading, write_index marks the end of the data and read_index the last byte taken, hence
  // the extra 1: with 100 and 9, bytes 10 to 99 remain, which is 90.
  return std::max<int64_t>(0, int64_t{s->write_index} - s->read_index - 1);
}

void CBDAVInfoComm::GetBytes(_QV_BIT_STREAM_STRUC* s, void* bytes, int32_t n) {
  if (n <= 0) return;
  align_read(s);
  const int64_t fits = std::min<int64_t>(BytesLeft(s), n);
  if (bytes) {
    if (fits > 0) std::memcpy(bytes, s->buffer + s->read_index + 1, static_cast<size_t>(fits));
    // Bytes past the end of the data become zero and no error is raised, so callers that must
    // detect truncation compare with BytesLeft first.
    std::memset(static_cast<uint8_t*>(bytes) + fits, 0, static_cast<size_t>(n - fits));
  }
  Bits::SkipBytes(s, n);
}

int32_t CBDAVInfoComm::SkipPaddingword(_QV_BIT_STREAM_STRUC* s, int64_t n) {
  // A negative distance comes from SkipTo when the wanted address lies behind the read position.
  if (n < 0) return kBdavBadLayout;
  align_read(s);
  Bits::SkipBytes(s, static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)));
  return kBdavOk;
}

int32_t CBDAVInfoComm::SkipTo(_QV_BIT_STREAM_STRUC* s, int64_t address) {
  align_read(s);
  // A block said to start past the file's end is not in the file (and a record written back
  // from it would be laid out as large as that address).
  if (address > s->write_index) return kBdavBadLayout;
  // The next unread byte is read_index + 1: going to 320 with read_index 299 skips 20 bytes, 300
  // to 319.
  return SkipPaddingword(s, address - s->read_index - 1);
}

int32_t CBDAVInfoComm::BeginOutput(_dataCONTAINTER* out, uint32_t size, _QV_BIT_STREAM_STRUC* s) {
  const int64_t limit = std::clamp<int64_t>(int64_t{size} + m_margin, 0, INT32_MAX);
  const int32_t r = CUMEUtility::CheckAndCopyData(out, static_cast<uint32_t>(limit), nullptr, 3);
  if (r != kBdavOk) return r;
  // The cursor gets the same limit the buffer was sized with; WroteWhole compares against it
  // later.
  Bits::InitBitWrite(s, out->data, static_cast<int32_t>(limit));
  return kBdavOk;
}

int32_t CBDAVInfoComm::EndOutput(_dataCONTAINTER* out, const _QV_BIT_STREAM_STRUC* s) {
  if (!WroteWhole(s)) {
    // An overflowing layout is given length 0, so its cut content does not pass for a finished
    // file.
    out->length = 0;
    return kBdavNoMemory;
  }
  out->length = static_cast<uint32_t>(WriteIndex(s));
  return kBdavOk;
}

// ---- maker's private data ----

int32_t CBDAVInfoComm::LoadMakersPrivateData(_QV_BIT_STREAM_STRUC* s, _BDAV_MAKERSPRIVATEDATA* block) {
  *block = {};
  align_read(s);
  // Remembered because the data address is counted from the block's first byte.
  const int64_t at = ReadPosition(s);
  block->length = Bits::Getbits(s, 32, 1);
  if (block->length == 0) return kBdavOk;
  block->data_block_start_address = Bits::Getbits(s, 32, 1);
  for (uint8_t& r : block->reserved) r = static_cast<uint8_t>(Bits::Getbits(s, 8, 1));
  block->number_of_maker_entries = static_cast<uint8_t>(Bits::Getbits(s, 8, 1));
  // The length leaves out its own 4 bytes, while the data address counts from the block's start.
  // With one entry, data at 24 and a length of 120, the block ends at offset 124 and holds 100
  // data bytes.
  const int64_t end = at + 4 + int64_t{block->length};
  const int64_t data_at = at + int64_t{block->data_block_start_address};
  // Both checks come before the allocations, so a corrupt count or length cannot ask for more than
  // the input holds.
  if (int64_t{block->number_of_maker_entries} * 12 > BytesLeft(s) || end > ReadPosition(s) + BytesLeft(s))
    return kBdavBadLayout;
  try {
    block->entries.resize(block->number_of_maker_entries);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  for (_BDAV_MAKER_ENTRY& e : block->entries) {
    e.maker_ID = static_cast<uint16_t>(Bits::Getbits(s, 16, 1));
    e.maker_model_code = static_cast<uint16_t>(Bits::Getbits(s, 16, 1));
    e.mpd_start_address = Bits::Getbits(s, 32, 1);
    e.mpd_length = Bits::Getbits(s, 32, 1);
  }
  // Data may not begin inside the entries or after the block's end, which also keeps the size
  // computed below from going negative; starting exactly at the end means no data. On a failure
  // the block can stay partly filled, and LoadInfo_bdav then releases its table.
  if (ReadPosition(s) > data_at || data_at > end) return kBdavBadLayout;
  // The result is not examined because the preceding checks already place data_at between the read
  // position and the end of the input.
  SkipTo(s, data_at);
  try {
    block->data.resize(static_cast<size_t>(end - data_at));
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  GetBytes(s, block->data.data(), static_cast<int32_t>(block->data.size()));
  return kBdavOk;
}

void CBDAVInfoComm::WriteMakersPrivateData(const _BDAV_MAKERSPRIVATEDATA* block, _QV_BIT_STREAM_STRUC* s) {
  align_write(s);
  const int64_t at = WriteIndex(s);
  Bits::Putbits(s, 32, block->length);
  if (block->length == 0) return;
  Bits::Putbits(s, 32, block->data_block_start_address);
  PutBytes(s, block->reserved, 3);
  // The count field has 8 bits, so entries beyond 255 are not written.
  const size_t n = std::min<size_t>(block->entries.size(), 255);
  Bits::Putbits(s, 8, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const _BDAV_MAKER_ENTRY& e = block->entries[i];
    Bits::Putbits(s, 16, e.maker_ID);
    Bits::Putbits(s, 16, e.maker_model_code);
    Bits::Putbits(s, 32, e.mpd_start_address);
    Bits::Putbits(s, 32, e.mpd_length);
  }
  if (!block->data.empty()) {
    PadTo(s, at + block->data_block_start_address);
    PutBytes(s, block->data.data(), static_cast<int32_t>(block->data.size()));
  }
  // Fills up to the announced length. Contents that already reach further are not cut.
  PadTo(s, at + 4 + int64_t{block->length});
}

void CBDAVInfoComm::CreateMakersPrivateData(_BDAV_MAKERSPRIVATEDATA* block) { *block = {}; }

int32_t CBDAVInfoComm::CopyMakersPrivateData(_BDAV_MAKERSPRIVATEDATA* target, const _BDAV_MAKERSPRIVATEDATA* source) {
  try {
    *target = *source;
  } catch (const std::bad_alloc&) {
    *target = {};
    return kBdavNoMemory;
  }
  return kBdavOk;
}

// The value must already be BCD, as its nibbles are only split, one per output byte: 0x2024 gives
// 2, 0, 2, 4. Without `four` only the low byte is used, so 0x12 gives 1, 2.
void CBDAVInfoComm::SetBCDValue(uint8_t* digits, uint16_t value, bool four) {
  if (four) {
    for (int i = 0; i < 4; ++i) digits[i] = static_cast<uint8_t>(value >> (12 - 4 * i) & 0xF);
  } else {
    digits[0] = static_cast<uint8_t>(value >> 4 & 0xF);
    digits[1] = static_cast<uint8_t>(value & 0xF);
  }
}

// ---- sizes ----

uint32_t CBDAVInfoComm::MakersPrivateDataSize(const _BDAV_MAKERSPRIVATEDATA* b) {
  if (b->length == 0) return 4;
  // The largest of three ends: the announced length, the fixed 12 bytes plus 12 per entry, and the
  // end of the data. This covers blocks whose fields disagree with each other.
  const uint64_t laid = std::max<uint64_t>({4 + uint64_t{b->length}, 12 + 12 * uint64_t{b->entries.size()},
                                            uint64_t{b->data_block_start_address} + b->data.size()});
  return static_cast<uint32_t>(std::min<uint64_t>(laid, UINT32_MAX));
}

namespace {

uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// The end of a maker's block laid at the larger of its address and `end`, when announced.
uint64_t with_makers(uint64_t end, uint32_t address, const _BDAV_MAKERSPRIVATEDATA& b) {
  if (address == 0) return end;
  return std::max<uint64_t>(address, end) + CBDAVInfoComm::MakersPrivateDataSize(&b);
}

}  // namespace

uint32_t CBDAVInfoComm::CalInfoBdavSize(const _BDAV_INFO_TBL* t) {
  // Matches the writer, which lays out the full 276 bytes after the length field for any nonzero
  // length. Three playlists at address 320 then end at 320 + 6 + 30 = 356.
  const uint64_t ui_end = t->ui.length ? 320 : 44;
  const uint64_t table = std::max<uint64_t>(t->TableOfPlayLists_start_address, ui_end);
  const uint64_t end = table + 6 + 10 * uint64_t{t->table.names.size()};
  return clamp32(with_makers(end, t->MakersPrivateData_start_address, t->makers_private_data));
}

uint64_t CBDAVInfoComm::PlayItemBytes(const _BDAV_PLAYITEM& item, bool is_virtual) {
  const uint64_t laid = is_virtual && item.connection_condition == 3 ? 32 : 22;
  // The item's own length excludes its 2-byte length field and wins when it exceeds the fixed
  // layout.
  return std::max<uint64_t>(laid, 2 + uint64_t{item.length});
}

uint32_t CBDAVInfoComm::CalPlayListSize(const _BDAV_PLAYLIST_FILE* f) {
  const bool is_virtual = f->playlist_kind == BDAV_PLAYLIST_VIRTUAL;
  uint64_t end = std::max<uint64_t>(f->PlayList_start_address, 1546) + 10;
  for (const _BDAV_PLAYITEM& item : f->playlist.items) end += PlayItemBytes(item, is_virtual);
  end += 28 * uint64_t{f->playlist.sub_items.size()};
  end = std::max<uint64_t>(f->PlayListMark_start_address, end) + 6 + 46 * uint64_t{f->mark.marks.size()};
  return clamp32(with_makers(end, f->MakersPrivateData_start_address, f->makers_private_data));
}

uint64_t CBDAVInfoComm::ProgramGroupBytes(const _BDAV_PROGRAM_GROUP& g) {
  // The total is always even: 3 indexes take 4 bytes, while 4 take 6 because of the added byte.
  return 1 + uint64_t{g.stream_index.size()} + (g.stream_index.size() % 2 == 0 ? 1 : 0);
}

uint32_t CBDAVInfoComm::CalClpiSize(const _BDAV_CLPI* c) {
  if (std::memcmp(c->type_indicator, "M2TS", 4) != 0) return 44;
  // ClipInfo's fields end at 220, or 248 with a bridge clip's area.
  uint64_t end = c->clip_info.Clip_stream_type == 2 ? 248 : 220;
  end = std::max<uint64_t>(c->SequenceInfo_start_address, end) + 6;
  for (const _BDAV_ATC_SEQUENCE& a : c->sequence_info.atc) end += 6 + 14 * uint64_t{a.stc.size()};
  end = std::max<uint64_t>(c->ProgramInfo_start_address, end) + 6;
  for (const _BDAV_PROGRAM_SEQUENCE& p : c->program_info.programs) {
    end += 8;
    // Each stream as the writer lays it: its PID, the length byte and that many bytes.
    for (const _BDAV_PROGRAM_STREAM& st : p.streams) end += 3 + uint64_t{st.coding.length};
    // Groups take up space only from two upwards; with fewer, entries in the vector are not
    // counted.
    if (p.number_of_groups >= 2)
      for (const _BDAV_PROGRAM_GROUP& g : p.groups) end += ProgramGroupBytes(g);
  }
  end = std::max<uint64_t>(c->CPI_start_address, end) + 6;
  if (c->cpi.CPI_type == BDAV_CPI_EP_MAP) {
    const _BDAV_EP_MAP& m = c->cpi.ep_map;
    // The per-stream start addresses are relative to this point, after the 6 bytes that open the
    // CPI block.
    const uint64_t map_at = end;
    end += 2 + 12 * uint64_t{m.entries.size()};
    for (size_t i = 0; i < m.maps.size(); ++i) {
      const _BDAV_EP_MAP_FOR_ONE_STREAM_PID& b = m.maps[i];
      // A map starts at its entry's address or at the end of the previous map, whichever is
      // further. A map without a matching entry simply follows on.
      const uint64_t block = std::max<uint64_t>(
          end, i < m.entries.size() ? map_at + m.entries[i].EP_map_for_one_stream_PID_start_address : 0);
      // The fine table's address is relative to its own block. Ten coarse entries end at 84; with
      // an address of 100 and 50 fine entries the block ends at offset 300.
      const uint64_t fine = std::max<uint64_t>(block + 4 + 8 * uint64_t{b.coarse.size()}, block + b.EP_fine_table_start_address);
      end = fine + 4 * uint64_t{b.fine.size()};
    }
  } else if (c->cpi.CPI_type == BDAV_CPI_TU_MAP) {
    end += 4 + 8 * uint64_t{c->cpi.tu_map.atc.size()};
    for (const _BDAV_TU_MAP_ATC& a : c->cpi.tu_map.atc) end += 4 * uint64_t{a.SPN.size()};
  }
  end = std::max<uint64_t>(c->ClipMark_start_address, end);
  const _BDAV_CLIPMARK& k = c->clip_mark;
  // An empty block is just its 4-byte length field. Otherwise the larger of contents and announced
  // length counts: two marks need 52 bytes, so a length of 40, ending at 44, does not shrink it.
  end += k.length == 0 && k.marks.empty() ? 4 : std::max<uint64_t>(8 + 22 * uint64_t{k.marks.size()}, 4 + uint64_t{k.length});
  return clamp32(with_makers(end, c->MakersPrivateData_start_address, c->makers_private_data));
}

}  // namespace _BDAV_AUTHORING_LIB
