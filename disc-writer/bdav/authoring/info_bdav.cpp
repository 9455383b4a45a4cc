/*
 * Builds, lays out and parses info.bdav around one table structure. The creator fills its table
 * with CreateInfoBdav, and WriteInfoBdav turns whichever table it is given into bytes, so a loaded
 * table can be written back too. The loader reads the fields in the order the writer puts them,
 * moving between blocks by the start addresses stored in the header. A change to a field's width
 * or order therefore has to be made in both directions, and in the size calculation the writer
 * relies on.
 */
#include "disc-writer/bdav/authoring/info_bdav.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

using Bits = CBitOperator;

uint32_t g(_QV_BIT_STREAM_STRUC* s, int n) { return Bits::Getbits(s, n, 1); }

constexpr uint32_t kUIAppInfoLength = 276;

}  // namespace

int32_t CInfoBdavCreator::CreateInfoBdav(const _BDAV_AUTHORING_PARAMS* params,
                                         const std::vector<_BDAV_INFO_NAME_MAP>& playlists,
                                         const bdav_THUMBNAIL_INFO* menu_thumbnail, const _BDAV_INFO_TBL* loaded) {
  CUMEUtility::ReleaseInfoBdav(&m_table);
  if (!params) return kBdavInvalid;
  // Outside append mode the loaded table is ignored altogether, so neither its playlist names nor
  // its thumbnail index carries over.
  const _BDAV_INFO_TBL* appended = params->other.record_way == BDAV_RECORDWAY_APPEND ? loaded : nullptr;
  CreateUIAppInfoBDAV(*params, menu_thumbnail, appended);
  try {
    if (const int32_t r = CreateTableOfPlayLists(playlists, appended); r != kBdavOk) return r;
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  CreateMakersPrivateData(&m_table.makers_private_data);
  std::memcpy(m_table.type_indicator, "BDAV", 4);
  std::memcpy(m_table.version_number, params->alternative_version ? "1000" : "0100", 4);
  // The 44 is the 40-byte header (two 4-byte texts, two 4-byte addresses, 24 zero bytes) plus the
  // 4-byte length field that ui.length does not count. With a length of 276 the playlist table
  // starts at 320.
  m_table.TableOfPlayLists_start_address = m_table.ui.length + 44;
  // Zero means that no maker's block is announced, so WriteInfoBdav leaves it out, its length
  // field included.
  m_table.MakersPrivateData_start_address = 0;
  return kBdavOk;
}

void CInfoBdavCreator::CreateUIAppInfoBDAV(const _BDAV_AUTHORING_PARAMS& params, const bdav_THUMBNAIL_INFO* thumbnail,
                                           const _BDAV_INFO_TBL* loaded) {
  _BDAV_UIAPPINFOBDAV& ui = m_table.ui;
  const _BDAV_INFO_ITEM& disc = params.disc;
  ui.length = kUIAppInfoLength;
  ui.BDAV_character_set = static_cast<uint8_t>(disc.character_set);
  ui.disc_flag1 = disc.disc_flag1 & 1;
  ui.disc_flag2 = disc.disc_flag2 & 1;
  std::memcpy(ui.disc_parameter4, disc.disc_parameter4, 4);
  std::memcpy(ui.disc_parameter10, disc.disc_parameter10, 10);
  ui.ref_to_menu_thumbnail_index = loaded ? loaded->ui.ref_to_menu_thumbnail_index : 0xFFFF;
  // An index kept from the loaded table wins; the new thumbnail is used when that index is 0xFFFF
  // or nothing was loaded.
  if (ui.ref_to_menu_thumbnail_index == 0xFFFF && thumbnail) ui.ref_to_menu_thumbnail_index = thumbnail->thumbnail_index;
  ui.BDAV_name_length = static_cast<uint8_t>(std::min<uint32_t>(disc.name_length, sizeof ui.BDAV_name));
  std::memcpy(ui.BDAV_name, disc.name, ui.BDAV_name_length);
}

int32_t CInfoBdavCreator::CreateTableOfPlayLists(const std::vector<_BDAV_INFO_NAME_MAP>& playlists,
                                                 const _BDAV_INFO_TBL* loaded) {
  _BDAV_TABLEOFPLAYLISTS& t = m_table.table;
  if (loaded) t.names = loaded->table.names;
  for (const _BDAV_INFO_NAME_MAP& p : playlists) {
    BDAV_PLAYLIST_NAME name{};
    // Names are exactly ten bytes without a terminator. They are appended as given, with no check
    // for one that is already listed.
    std::memcpy(name.data(), p.name, 10);
    t.names.push_back(name);
  }
  // The count is stored in 16 bits, so 65535 names, loaded and new together, is the limit.
  if (t.names.size() > 0xFFFF) return kBdavInvalid;
  t.number_of_PlayLists = static_cast<uint16_t>(t.names.size());
  // Covers the 2-byte count and the names but not the length field itself: three playlists give
  // 32.
  t.length = 2 + 10 * static_cast<uint32_t>(t.names.size());
  return kBdavOk;
}

int32_t CInfoBdavCreator::WriteInfoBdav(const _BDAV_INFO_TBL* t) {
  if (!t) return kBdavInvalid;
  _QV_BIT_STREAM_STRUC s;
  int32_t r = BeginOutput(&m_out, CalInfoBdavSize(t), &s);
  if (r != kBdavOk) return r;
  PutBytes(&s, t->type_indicator, 4);
  PutBytes(&s, t->version_number, 4);
  Bits::Putbits(&s, 32, t->TableOfPlayLists_start_address);
  Bits::Putbits(&s, 32, t->MakersPrivateData_start_address);
  PutZeros(&s, 24);
  const _BDAV_UIAPPINFOBDAV& ui = t->ui;
  Bits::Putbits(&s, 32, ui.length);
  // With a length of zero the block ends after its length field, and the loader likewise reads
  // nothing more.
  if (ui.length) {
    Bits::Putbits(&s, 16, 0);
    Bits::Putbits(&s, 8, ui.BDAV_character_set);
    Bits::Putbits(&s, 6, 0);
    Bits::Putbits(&s, 1, ui.disc_flag1);
    Bits::Putbits(&s, 1, ui.disc_flag2);
    PutBytes(&s, ui.disc_parameter4, 4);
    PutBytes(&s, ui.disc_parameter10, 10);
    Bits::Putbits(&s, 16, ui.ref_to_menu_thumbnail_index);
    Bits::Putbits(&s, 8, ui.BDAV_name_length);
    // The whole name field is written whatever the name's length, which keeps the block's size
    // fixed.
    PutBytes(&s, ui.BDAV_name, sizeof ui.BDAV_name);
  }
  // Padding only goes forward: if the address lies before the current position, the table simply
  // follows the previous block.
  PadTo(&s, t->TableOfPlayLists_start_address);
  Bits::Putbits(&s, 32, t->table.length);
  // The count comes from the names present, not from number_of_PlayLists, so it matches the
  // entries that follow even if the table was edited.
  Bits::Putbits(&s, 16, static_cast<uint32_t>(t->table.names.size()));
  for (const BDAV_PLAYLIST_NAME& name : t->table.names) PutBytes(&s, name.data(), 10);
  if (t->MakersPrivateData_start_address) {
    PadTo(&s, t->MakersPrivateData_start_address);
    WriteMakersPrivateData(&t->makers_private_data, &s);
  }
  return EndOutput(&m_out, &s);
}

int32_t CInfoBdavLoader::LoadInfo_bdav(const uint8_t* buffer, uint32_t length) {
  ReleaseInfo_bdav(&m_table);
  if (!buffer || length > INT32_MAX) return kBdavInvalid;
  _QV_BIT_STREAM_STRUC s;
  Bits::InitBitSearch(&s, buffer, static_cast<int32_t>(length));
  GetBytes(&s, m_table.type_indicator, 4);
  GetBytes(&s, m_table.version_number, 4);
  m_table.TableOfPlayLists_start_address = g(&s, 32);
  m_table.MakersPrivateData_start_address = g(&s, 32);
  SkipPaddingword(&s, 24);
  LoadUIAppInfoBDAV(&s);
  try {
    // The jump goes by address, so the application block's own length is not used to find its end.
    // An address inside what was already read is refused.
    int32_t r = SkipTo(&s, m_table.TableOfPlayLists_start_address);
    if (r == kBdavOk) r = LoadTableOfPlayLists(&s);
    if (r == kBdavOk && m_table.MakersPrivateData_start_address &&
        (r = SkipTo(&s, m_table.MakersPrivateData_start_address)) == kBdavOk)
      r = LoadMakersPrivateData(&s, &m_table.makers_private_data);
    if (r != kBdavOk) {
      // Drops what was parsed so far, so a failed load leaves no half-filled table behind and the
      // loaded flag stays 0.
      ReleaseInfo_bdav(&m_table);
      return r;
    }
  } catch (const std::bad_alloc&) {
    ReleaseInfo_bdav(&m_table);
    return kBdavNoMemory;
  }
  m_loaded = 1;
  return kBdavOk;
}

void CInfoBdavLoader::ReleaseInfo_bdav(_BDAV_INFO_TBL* table) {
  CUMEUtility::ReleaseInfoBdav(table);
  // The flag is cleared whichever table was passed in.
  m_loaded = 0;
}

void CInfoBdavLoader::LoadUIAppInfoBDAV(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_UIAPPINFOBDAV& ui = m_table.ui;
  ui.length = g(s, 32);
  if (ui.length == 0) return;
  g(s, 16);
  ui.BDAV_character_set = static_cast<uint8_t>(g(s, 8));
  const uint32_t flags = g(s, 8);
  // Mirrors the writer's six zero bits followed by the two flags: a byte of 2 gives disc_flag1 = 1
  // and disc_flag2 = 0.
  ui.disc_flag1 = flags >> 1 & 1;
  ui.disc_flag2 = flags & 1;
  GetBytes(s, ui.disc_parameter4, 4);
  GetBytes(s, ui.disc_parameter10, 10);
  ui.ref_to_menu_thumbnail_index = static_cast<uint16_t>(g(s, 16));
  ui.BDAV_name_length = static_cast<uint8_t>(g(s, 8));
  GetBytes(s, ui.BDAV_name, sizeof ui.BDAV_name);
}

int32_t CInfoBdavLoader::LoadTableOfPlayLists(_QV_BIT_STREAM_STRUC* s) {
  _BDAV_TABLEOFPLAYLISTS& t = m_table.table;
  t.length = g(s, 32);
  if (t.length == 0) return kBdavOk;
  t.number_of_PlayLists = static_cast<uint16_t>(g(s, 16));
  // Checked before the resize because GetBytes fills missing data with zeros: a count of 3 with
  // fewer than 30 bytes left would otherwise yield blank or cut names.
  if (uint64_t{t.number_of_PlayLists} * 10 > static_cast<uint64_t>(BytesLeft(s))) return kBdavBadLayout;
  t.names.resize(t.number_of_PlayLists);
  for (BDAV_PLAYLIST_NAME& name : t.names) {
    name.fill(0);
    GetBytes(s, name.data(), 10);
  }
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB
