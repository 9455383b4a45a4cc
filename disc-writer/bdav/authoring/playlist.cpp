/*
 * Builds the record of a real playlist from a title and its analysed streams, serializes playlist
 * records, and parses playlist files back into records. The creator fills the shared record in
 * order: UI information, play items, marks, then the header, whose addresses depend on the lengths
 * set before it. The thumbnail lists must be handed over before the marks are made, since marks
 * refer to pictures by index. The writer and the loader walk the same fields with the same bit
 * widths, so a layout change has to be made in both, along with the length formulas.
 */
#include "disc-writer/bdav/authoring/playlist.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/clip_info_creator.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

using Bits = CBitOperator;

uint32_t g(_QV_BIT_STREAM_STRUC* s, int n) { return Bits::Getbits(s, n, 1); }

// Tells whether `count` records of `bytes` each can still be in the buffer. The product is formed
// in 64 bits, so it cannot wrap for the 16-bit counts used here. The loaders call it before
// resizing a list: 10 play items of 22 bytes need 220 bytes, and 219 left means kBdavBadLayout.
bool fits(const _QV_BIT_STREAM_STRUC* s, uint64_t count, uint64_t bytes) {
  return count * bytes <= static_cast<uint64_t>(CBDAVInfoComm::BytesLeft(s));
}

// Bytes of the UI block after its own 4-byte length. The name and detail fields are written at
// full size whatever text they hold, so this is a constant; changing a field's size means changing
// it too, as the section addresses are computed from it.
constexpr uint32_t kUIAppInfoLength = 1502;

}  // namespace

// ---- shared by the real and the virtual playlist ----

void CPlayListWriter::SetThumCtn(const std::vector<bdav_THUMBNAIL_INFO>& list, uint32_t kind) {
  (kind == THUMBNAIL_MENU ? m_menu_thumbnails : m_mark_thumbnails) = list;
}

// Copies the caller's item into the record and cuts values to the width they are written with:
// flags to one bit, the time zone to four. It writes only the used part of the text fields, so it
// expects a freshly released record; otherwise text from an earlier playlist could remain behind
// the new one.
void CPlayListWriter::FillUIAppInfo(const _BDAV_PLAYLIST_ITEM& item, uint64_t seconds, uint8_t flag_3d) {
  _BDAV_UIAPPINFOPLAYLIST& ui = m_file.ui;
  ui.length = kUIAppInfoLength;
  ui.flag_3d = flag_3d ? 1 : 0;
  ui.character_set = static_cast<uint8_t>(item.character_set);
  ui.playlist_flag1 = item.playlist_flag1 & 1;
  ui.playlist_flag2 = item.playlist_flag2 & 1;
  ui.playlist_flag3 = item.playlist_flag3 & 1;
  ui.playlist_flag4 = item.playlist_flag4 & 1;
  ui.playlist_flag5 = item.playlist_flag5 & 1;
  ui.time_zone = item.time_zone & 0xF;
  ui.playlist_flag6 = item.playlist_flag6 & 1;
  CUMEUtility::SetRecordTimeAndDateBCD(item.record_time, ui.record_time_and_date);
  CUMEUtility::DurationBCD(ui.duration, seconds);
  // Zero counts as "not set" and is replaced by the default maker; ChapterMark treats its maker
  // the same way.
  ui.maker_ID = item.maker_ID ? item.maker_ID : kDefaultMakerID;
  ui.maker_model_code = item.maker_model_code;
  ui.channel_number = item.channel_number;
  // The length is limited to the field before the copy, so an overlong name is cut rather than
  // written past the array. The stored length is the cut one and matches the bytes present.
  ui.channel_name_length = static_cast<uint8_t>(std::min<uint32_t>(item.channel_name_length, sizeof ui.channel_name));
  std::memcpy(ui.channel_name, item.channel_name, ui.channel_name_length);
  ui.PlayList_name_length = static_cast<uint8_t>(std::min<uint32_t>(item.name_length, sizeof ui.PlayList_name));
  std::memcpy(ui.PlayList_name, item.name, ui.PlayList_name_length);
  ui.PlayList_detail_length = static_cast<uint16_t>(std::min<uint32_t>(item.detail_length, sizeof ui.PlayList_detail));
  std::memcpy(ui.PlayList_detail, item.detail, ui.PlayList_detail_length);
}

// Adds at most one title mark, which points at the first picture of the menu list. The list passed
// to SetThumCtn therefore has to start with this title's picture. Without the item's thumbnail
// flag, or with an empty list, no title mark exists.
void CPlayListWriter::AddTitleMark(const _BDAV_PLAYLIST_ITEM& item) {
  if (!item.thumbnail_flag || m_menu_thumbnails.empty()) return;
  _BDAV_PLAYLISTMARK_INFO m;
  m.mark_type = BDAV_MARK_TITLE;
  m.maker_ID = kDefaultMakerID;
  m.ref_to_thumbnail_index = m_menu_thumbnails.front().thumbnail_index;
  m_file.mark.marks.push_back(m);
}

_BDAV_PLAYLISTMARK_INFO CPlayListWriter::ChapterMark(const _BDAV_MARK_POINT_INFO& p, uint16_t thumbnail) {
  _BDAV_PLAYLISTMARK_INFO m;
  m.mark_type = BDAV_MARK_CHAPTER;
  // The length is capped at the field, while the copy further down takes the full field regardless
  // of the length.
  m.mark_name_length = std::min<uint8_t>(p.name_length, sizeof m.mark_name);
  m.maker_ID = p.maker_ID ? p.maker_ID : kDefaultMakerID;
  m.ref_to_PlayItem_id = p.play_item_index;
  m.mark_time_stamp = p.time_stamp;
  m.entry_ES_PID = p.entry_PID;
  m.ref_to_thumbnail_index = thumbnail;
  m.duration = p.duration;
  std::memcpy(m.mark_name, p.name, sizeof m.mark_name);
  return m;
}

// Must run after the UI and play item lengths are final, because both addresses are sums over
// them. Example with one play item: the UI length is 1502 and the playlist length 28, so the
// playlist starts at 44 + 1502 = 1546 and the marks at 48 + 1502 + 28 = 1578.
void CPlayListWriter::CreatePLCommonPart(const char* version) {
  std::memcpy(m_file.type_indicator, "PLST", 4);
  std::memcpy(m_file.version_number, version, 4);
  // 40 header bytes plus the 4-byte UI length field give 44; the playlist's own length field makes
  // it 48 for the marks.
  m_file.PlayList_start_address = 44 + m_file.ui.length;
  m_file.PlayListMark_start_address = 48 + m_file.ui.length + m_file.playlist.length;
  // A zero address makes WritePlayListInfo leave out the private data block and makes the loader
  // skip it.
  m_file.MakersPrivateData_start_address = 0;
}

// Serializes the record passed in, which need not be the one built here. Sections go out in
// ascending address order, and padding fills up to the address announced in the header, so
// addresses that lie before the current position do not fit this scheme.
int32_t CPlayListWriter::WritePlayListInfo(const _BDAV_PLAYLIST_FILE* f) {
  if (!f) return kBdavInvalid;
  _QV_BIT_STREAM_STRUC s;
  int32_t r = BeginOutput(&m_out, CalPlayListSize(f), &s);
  if (r != kBdavOk) return r;
  PutBytes(&s, f->type_indicator, 4);
  PutBytes(&s, f->version_number, 4);
  Bits::Putbits(&s, 32, f->PlayList_start_address);
  Bits::Putbits(&s, 32, f->PlayListMark_start_address);
  Bits::Putbits(&s, 32, f->MakersPrivateData_start_address);
  PutZeros(&s, 20);
  WriteUIAppInfoPlayList(f->ui, &s);
  PadTo(&s, f->PlayList_start_address);
  WritePlayList(f->playlist, f->playlist_kind, &s);
  PadTo(&s, f->PlayListMark_start_address);
  WritePlayListMark(f->mark, &s);
  if (f->MakersPrivateData_start_address) {
    PadTo(&s, f->MakersPrivateData_start_address);
    WriteMakersPrivateData(&f->makers_private_data, &s);
  }
  return EndOutput(&m_out, &s);
}

// The fields are narrower than a byte in places and are grouped so that the groups fill whole
// bytes: 1 + 15 bits, then 4 + 1 + 1 + 2, then 1 + 1 + 1 + 4 + 1. Keep those sums when changing a
// field, or everything behind it shifts.
void CPlayListWriter::WriteUIAppInfoPlayList(const _BDAV_UIAPPINFOPLAYLIST& ui, _QV_BIT_STREAM_STRUC* s) {
  Bits::Putbits(s, 32, ui.length);
  Bits::Putbits(s, 1, ui.flag_3d);
  Bits::Putbits(s, 15, 0);
  Bits::Putbits(s, 8, ui.character_set);
  Bits::Putbits(s, 4, 0);
  Bits::Putbits(s, 1, ui.playlist_flag1);
  Bits::Putbits(s, 1, ui.playlist_flag2);
  Bits::Putbits(s, 2, 0);
  Bits::Putbits(s, 1, ui.playlist_flag3);
  Bits::Putbits(s, 1, ui.playlist_flag4);
  Bits::Putbits(s, 1, ui.playlist_flag5);
  Bits::Putbits(s, 4, ui.time_zone);
  Bits::Putbits(s, 1, ui.playlist_flag6);
  Bits::Putbits(s, 8, 0);
  // The arrays hold one decimal digit per element and are packed two digits to a byte.
  for (uint8_t d : ui.record_time_and_date) Bits::Putbits(s, 4, d);
  for (uint8_t d : ui.duration) Bits::Putbits(s, 4, d);
  Bits::Putbits(s, 16, ui.maker_ID);
  Bits::Putbits(s, 16, ui.maker_model_code);
  Bits::Putbits(s, 16, ui.channel_number);
  Bits::Putbits(s, 8, 0);
  Bits::Putbits(s, 8, ui.channel_name_length);
  // The whole field is written, not just the used length, so what follows stays at a fixed offset.
  PutBytes(s, ui.channel_name, sizeof ui.channel_name);
  Bits::Putbits(s, 8, ui.PlayList_name_length);
  PutBytes(s, ui.PlayList_name, sizeof ui.PlayList_name);
  Bits::Putbits(s, 16, ui.PlayList_detail_length);
  PutBytes(s, ui.PlayList_detail, sizeof ui.PlayList_detail);
}

void CPlayListWriter::WritePlayList(const _BDAV_PLAYLIST& pl, uint32_t kind, _QV_BIT_STREAM_STRUC* s) {
  const bool is_virtual = kind == BDAV_PLAYLIST_VIRTUAL;
  Bits::Putbits(s, 32, pl.length);
  Bits::Putbits(s, 12, 0);
  Bits::Putbits(s, 4, pl.CPI_type);
  // Both counts come from the lists, not from the record's count fields, so they match the entries
  // written below.
  Bits::Putbits(s, 16, static_cast<uint32_t>(pl.items.size()));
  Bits::Putbits(s, 16, static_cast<uint32_t>(pl.sub_items.size()));
  for (const _BDAV_PLAYITEM& item : pl.items) {
    // The item's start is remembered because its length does not count its own two bytes: the item
    // ends at start + 2 + length, which is 22 bytes on for the plain length of 20.
    const int64_t at = WriteIndex(s);
    Bits::Putbits(s, 16, item.length);
    PutBytes(s, item.Clip_Information_file_name, 5);
    PutBytes(s, item.Clip_codec_identifier, 4);
    Bits::Putbits(s, 12, 0);
    Bits::Putbits(s, 4, item.connection_condition);
    Bits::Putbits(s, 8, item.ref_to_STC_id);
    Bits::Putbits(s, 32, item.IN_time);
    Bits::Putbits(s, 32, item.OUT_time);
    // The bridge clip adds 5 + 4 + 1 = 10 bytes, so such an item needs a length of at least 30.
    // The loader tests the same two conditions; if they differed, it would misread what follows.
    if (is_virtual && item.connection_condition == 3) {
      PutBytes(s, item.Bridge_Clip_Information_file_name, 5);
      Bits::Putbits(s, 32, item.bridge_value);
      Bits::Putbits(s, 8, item.bridge_byte);
    }
    // Fills an item whose length exceeds its fields, so the next one starts where a reader that
    // follows the length expects it.
    PadTo(s, at + 2 + item.length);
  }
  for (const _BDAV_SUBPLAYITEM& sub : pl.sub_items) {
    Bits::Putbits(s, 16, sub.length);
    PutBytes(s, sub.Clip_Information_file_name, 5);
    PutBytes(s, sub.Clip_codec_identifier, 4);
    Bits::Putbits(s, 8, sub.value1);
    Bits::Putbits(s, 8, sub.value2);
    Bits::Putbits(s, 8, sub.value3);
    Bits::Putbits(s, 32, sub.IN_time);
    Bits::Putbits(s, 32, sub.OUT_time);
    Bits::Putbits(s, 16, sub.value4);
    Bits::Putbits(s, 32, sub.value5);
  }
}

// A mark has a fixed size: 22 bytes of values plus the full name field, 46 in all.
// CreatePlayListMark and the loader's check both count on that size.
void CPlayListWriter::WritePlayListMark(const _BDAV_PLAYLISTMARK& mark, _QV_BIT_STREAM_STRUC* s) {
  Bits::Putbits(s, 32, mark.length);
  Bits::Putbits(s, 16, static_cast<uint32_t>(mark.marks.size()));
  for (const _BDAV_PLAYLISTMARK_INFO& m : mark.marks) {
    Bits::Putbits(s, 1, m.mark_invalid_flag);
    Bits::Putbits(s, 7, m.mark_type);
    Bits::Putbits(s, 8, m.mark_name_length);
    Bits::Putbits(s, 16, m.maker_ID);
    Bits::Putbits(s, 16, m.ref_to_PlayItem_id);
    Bits::Putbits(s, 32, m.mark_time_stamp);
    Bits::Putbits(s, 16, m.entry_ES_PID);
    Bits::Putbits(s, 16, m.ref_to_thumbnail_index);
    Bits::Putbits(s, 32, m.duration);
    Bits::Putbits(s, 32, m.makers_information);
    PutBytes(s, m.mark_name, sizeof m.mark_name);
  }
}

// ---- real playlist ----

bool CPlayListCreator::IsWrapup(const _BDAVS_STC_STREAM_INFO& q) {
  // Only the main video decides: recorded breaks in its time stamps mean the sequence wrapped. A
  // sequence whose main PID is not among its videos counts as not wrapped.
  for (const _BDAVS_VIDEO_STREAM_INFO& v : q.video)
    if (v.PID == q.main_video_PID) return !v.pts_breaks.empty();
  return false;
}

// Length of a sequence whose 33-bit time stamps ran past their top: the distance from the start to
// the highest value, plus the end. Example: start 8,589,844,591 and end 180,000 give 90,000 +
// 180,000 = 270,000 ticks, or 3 seconds. A plain subtraction would be negative. If no video's
// first entry begins at the presentation start, the result is 0 and the sequence adds no time.
int64_t CPlayListCreator::CalWrapupVideoDuration(const _BDAVS_STC_STREAM_INFO& q) {
  for (const _BDAVS_VIDEO_STREAM_INFO& v : q.video)
    if (!v.entries.empty() && v.entries.front().PTS == q.presentation_start)
      return ((int64_t{1} << 33) - 1) - q.presentation_start + q.presentation_end;
  return 0;
}

// Matches clip and mark positions but not the title number, so the mark list set beforehand must
// be the one for this title. 0xFFFF stands for a mark without a picture.
uint16_t CPlayListCreator::PickupThumbnailIdx(uint16_t clip_ordinal, uint16_t mark_index) const {
  for (const bdav_THUMBNAIL_INFO& t : m_mark_thumbnails)
    if (t.clip_ordinal == clip_ordinal && t.mark_index == mark_index) return t.thumbnail_index;
  return 0xFFFF;
}

// Fills the record from scratch. The header comes last because it needs the section lengths. An
// error from the play item step, such as a clip without a name, returns before marks and header
// exist, so the record must not be written then.
int32_t CPlayListCreator::CreateRPlayListFile(const _BDAV_TITLE_INFO* title,
                                              const std::vector<_BDAV_INFO_NAME_MAP>& clip_names) {
  CUMEUtility::ReleasePlayList(&m_file);
  if (!title) return kBdavInvalid;
  try {
    m_file.playlist_kind = BDAV_PLAYLIST_REAL;
    CreateUIAppInfoPlayList(*title);
    if (const int32_t r = CreateRPlayList(*title, clip_names); r != kBdavOk) return r;
    CreatePlayListMark(*title);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  CreateMakersPrivateData(&m_file.makers_private_data);
  // One clip with such contents is enough to raise the version of the whole playlist.
  bool ver0111 = false;
  for (const _BDAV_FILE_INFO& f : title->files)
    if (f.stream_info && CClipInfoCreator::IsVer0111Contents(*f.stream_info)) ver0111 = true;
  // The first test wins: a title that is not MPEG-4 AVC gets "0100" even if a clip asked for
  // "0111". Otherwise the result is "0111" with such a clip and "0110" without.
  CreatePLCommonPart(!title->playlist.mpeg4_avc ? "0100" : ver0111 ? "0111" : "0110");
  return kBdavOk;
}

// Adds up the playing time of the title's sequences and passes it on in seconds. Clips without
// stream information add nothing, and the 3D flag is set as soon as one clip has it.
void CPlayListCreator::CreateUIAppInfoPlayList(const _BDAV_TITLE_INFO& title) {
  const bool by_time_units = title.playlist.record_map_type == BDAV_RECORDMAP_TU;
  int64_t ticks = 0;  // 90 kHz
  uint8_t flag_3d = 0;
  for (const _BDAV_FILE_INFO& f : title.files) {
    if (!f.stream_info) continue;
    flag_3d |= f.stream_info->flag_3d;
    for (size_t j = 0; j < f.stream_info->stc.size(); ++j) {
      const _BDAVS_STC_STREAM_INFO& q = f.stream_info->stc[j];
      int64_t length = 0;
      if (by_time_units) {
        // With time units the length comes from arrival times, where dividing by 300 yields 90 kHz
        // ticks: a span of 81,000,000 becomes 270,000 ticks. A sequence without a time unit entry
        // counts as zero.
        if (j < f.stream_info->stc_tu.size())
          length = int64_t{f.stream_info->stc_tu[j].max_ATS / 300} - int64_t{f.stream_info->stc_tu[j].first_ATS / 300};
      } else if (IsWrapup(q)) {
        length = CalWrapupVideoDuration(q);
      } else {
        length = q.presentation_end - q.presentation_start;
      }
      // A sequence whose end lies before its start must not shorten the total, so negative lengths
      // count as zero.
      ticks += std::max<int64_t>(length, 0);
    }
  }
  // Rounds up to whole seconds, once over the sum and not per sequence: 90,000 ticks give 1
  // second, 90,001 give 2.
  FillUIAppInfo(title.playlist, static_cast<uint64_t>((ticks + 89999) / 90000), flag_3d);
}

// Makes one play item for each time sequence of the clips, in title order, so a clip with three
// sequences gives three items with the same clip name. It appends to the list and relies on the
// record having been released first.
int32_t CPlayListCreator::CreateRPlayList(const _BDAV_TITLE_INFO& title, const std::vector<_BDAV_INFO_NAME_MAP>& names) {
  size_t items = 0;
  for (const _BDAV_FILE_INFO& f : title.files)
    if (f.stream_info) items += f.stream_info->stc.size();
  // The file stores the item count in 16 bits, so the total is checked before an item is made. A
  // title without a single sequence is refused too.
  if (items == 0 || items > 0xFFFF) return kBdavInvalid;
  if (names.empty()) return kBdavNoEntry;
  _BDAV_PLAYLIST& pl = m_file.playlist;
  const bool by_time_units = title.playlist.record_map_type == BDAV_RECORDMAP_TU;
  pl.CPI_type = by_time_units ? BDAV_CPI_TU_MAP : BDAV_CPI_EP_MAP;
  for (size_t k = 0; k < title.files.size(); ++k) {
    const _BDAV_FILE_INFO& f = title.files[k];
    // Clips without sequences are passed over before the name lookup, so they need no name entry.
    if (!f.stream_info || f.stream_info->stc.empty()) continue;
    const _BDAV_INFO_NAME_MAP* name = nullptr;
    // The name must belong to this title and to the clip's position among its files. If several
    // entries match, the last one counts.
    for (const _BDAV_INFO_NAME_MAP& n : names)
      if (n.owner_id == title.title_id && n.file_index == k) name = &n;
    if (!name) return kBdavNoEntry;
    const std::vector<_BDAVS_STC_STREAM_INFO>& stc = f.stream_info->stc;
    for (size_t j = 0; j < stc.size(); ++j) {
      _BDAV_PLAYITEM item;
      // Bytes after the length field: 5 + 4 for the names, 2 for the connection, 1 for the STC id
      // and 4 + 4 for the times.
      item.length = 20;
      std::memcpy(item.Clip_Information_file_name, name->name, 5);
      std::memcpy(item.Clip_codec_identifier, "M2TS", 4);
      // The first item has no predecessor to connect to and gets 1 whatever its clip says. Testing
      // the list rather than k == 0 keeps this right when leading clips were skipped.
      if (pl.items.empty()) {
        item.connection_condition = 1;
      } else {
        // Later items follow their clip's connection kind, including second and further sequences
        // of the same clip. Kind 0 depends on the stream: 1 for MPEG-4 AVC or HDMV, else 2.
        switch (f.connection_kind) {
          case 0: item.connection_condition = f.mpeg4_avc || f.stream_type == BDAV_STREAM_HDMV ? 1 : 2; break;
          case 1: item.connection_condition = 4; break;
          case 5: item.connection_condition = 5; break;
          case 6: item.connection_condition = 6; break;
          default: item.connection_condition = 0; break;
        }
      }
      item.ref_to_STC_id = by_time_units ? 0 : static_cast<uint8_t>(j);
      // Both branches produce the same unit, 45 kHz: arrival times are divided by 600,
      // presentation times by 2. Two seconds are 54,000,000 / 600 = 90,000 and 180,000 / 2 =
      // 90,000. Halving also lets a 33-bit time stamp fit the 32-bit field.
      if (by_time_units && j < f.stream_info->stc_tu.size()) {
        item.IN_time = f.stream_info->stc_tu[j].first_ATS / 600;
        item.OUT_time = f.stream_info->stc_tu[j].max_ATS / 600;
      } else {
        item.IN_time = static_cast<uint32_t>(stc[j].presentation_start / 2);
        item.OUT_time = static_cast<uint32_t>(stc[j].presentation_end / 2);
      }
      pl.items.push_back(item);
    }
  }
  pl.number_of_PlayItems = static_cast<uint16_t>(pl.items.size());
  // Six bytes for type and the two counts, then 22 per item (length field and 20 bytes): three
  // items give 72. The mark address is derived from this value.
  pl.length = 6 + 22 * static_cast<uint32_t>(pl.items.size());
  return kBdavOk;
}

// Puts the title mark ahead of the chapter marks. Chapters need both the playlist's marks flag and
// the clip's own. The clip position counts all files of the title, as the thumbnail gathering
// does, so that lookups hit the right picture.
void CPlayListCreator::CreatePlayListMark(const _BDAV_TITLE_INFO& title) {
  AddTitleMark(title.playlist);
  if (title.playlist.marks_flag)
    for (size_t k = 0; k < title.files.size(); ++k) {
      const _BDAV_FILE_INFO& f = title.files[k];
      if (!f.marks_flag) continue;
      for (size_t i = 0; i < f.marks.size(); ++i)
        m_file.mark.marks.push_back(
            ChapterMark(f.marks[i], PickupThumbnailIdx(static_cast<uint16_t>(k), static_cast<uint16_t>(i))));
    }
  m_file.mark.number_of_PlayList_marks = static_cast<uint16_t>(m_file.mark.marks.size());
  // Two bytes for the count and 46 per mark: a title mark and three chapters give 2 + 4 * 46 =
  // 186.
  m_file.mark.length = 2 + 46 * static_cast<uint32_t>(m_file.mark.marks.size());
}

// ---- loading ----

int32_t CPlayListLoader::LoadPlayListFile(const uint8_t* buffer, uint32_t length, uint32_t type, uint32_t number) {
  CUMEUtility::ReleasePlayList(&m_scratch);
  try {
    // A null buffer with length 0 registers an empty playlist under its number and type, so it
    // takes a place in the entry list. A null buffer with a length is an error.
    if (!buffer) {
      if (length != 0) return kBdavInvalid;
      _plINFO empty;
      empty.number = number;
      empty.file.playlist_kind = type;
      m_entries.push_back(std::move(empty));
      return kBdavOk;
    }
    if (length > INT32_MAX) return kBdavInvalid;
    _QV_BIT_STREAM_STRUC s;
    Bits::InitBitSearch(&s, buffer, static_cast<int32_t>(length));
    // Parsing goes into a scratch record, and an entry is added only after it succeeded, so a bad
    // file does not change the existing entries or their positions.
    if (const int32_t r = Load(&s, type); r != kBdavOk) return r;
    _plINFO entry;
    entry.number = number;
    entry.file = m_scratch;
    m_entries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

uint16_t CPlayListLoader::GetPlayItemNums(size_t entry) const {
  return entry < m_entries.size() ? m_entries[entry].file.playlist.number_of_PlayItems : 0;
}

// `out` must have room for 6 bytes: the 5-character name and a terminator. Clearing it first makes
// an entry or item out of range come back as an empty string.
void CPlayListLoader::GetClipName(size_t entry, size_t item, char* out) const {
  std::memset(out, 0, 6);
  if (entry >= m_entries.size() || item >= m_entries[entry].file.playlist.items.size()) return;
  std::memcpy(out, m_entries[entry].file.playlist.items[item].Clip_Information_file_name, 5);
}

// Reads the header, then moves to each section by the address stored there instead of assuming
// that sections adjoin, so padding or unknown bytes between them are passed over. The first
// failing step stops the rest and its error is returned.
int32_t CPlayListLoader::Load(_QV_BIT_STREAM_STRUC* s, uint32_t type) {
  _BDAV_PLAYLIST_FILE& f = m_scratch;
  f.playlist_kind = type;
  GetBytes(s, f.type_indicator, 4);
  GetBytes(s, f.version_number, 4);
  f.PlayList_start_address = g(s, 32);
  f.PlayListMark_start_address = g(s, 32);
  f.MakersPrivateData_start_address = g(s, 32);
  SkipPaddingword(s, 20);
  LoadUIAppInfoPlayList(s, &f.ui);
  int32_t r = SkipTo(s, f.PlayList_start_address);
  if (r == kBdavOk) r = LoadPlayList(s, type, &f.playlist);
  if (r == kBdavOk) r = SkipTo(s, f.PlayListMark_start_address);
  if (r == kBdavOk) r = LoadPlayListMark(s, &f.mark);
  if (r == kBdavOk && f.MakersPrivateData_start_address && (r = SkipTo(s, f.MakersPrivateData_start_address)) == kBdavOk)
    r = LoadMakersPrivateData(s, &f.makers_private_data);
  return r;
}

void CPlayListLoader::LoadUIAppInfoPlayList(_QV_BIT_STREAM_STRUC* s, _BDAV_UIAPPINFOPLAYLIST* ui) {
  ui->length = g(s, 32);
  ui->flag_3d = static_cast<uint8_t>(g(s, 1));
  // Reads with a dropped result step over the reserved bits that the writer fills with zeros;
  // leaving one out would shift the fields after it.
  g(s, 15);
  ui->character_set = static_cast<uint8_t>(g(s, 8));
  g(s, 4);
  ui->playlist_flag1 = static_cast<uint8_t>(g(s, 1));
  ui->playlist_flag2 = static_cast<uint8_t>(g(s, 1));
  g(s, 2);
  ui->playlist_flag3 = static_cast<uint8_t>(g(s, 1));
  ui->playlist_flag4 = static_cast<uint8_t>(g(s, 1));
  ui->playlist_flag5 = static_cast<uint8_t>(g(s, 1));
  ui->time_zone = static_cast<uint8_t>(g(s, 4));
  ui->playlist_flag6 = static_cast<uint8_t>(g(s, 1));
  g(s, 8);
  // Four bits per element, the reverse of the writer's digit packing.
  for (uint8_t& d : ui->record_time_and_date) d = static_cast<uint8_t>(g(s, 4));
  for (uint8_t& d : ui->duration) d = static_cast<uint8_t>(g(s, 4));
  ui->maker_ID = static_cast<uint16_t>(g(s, 16));
  ui->maker_model_code = static_cast<uint16_t>(g(s, 16));
  ui->channel_number = static_cast<uint16_t>(g(s, 16));
  g(s, 8);
  // Each length is kept within its field: the readers of the record copy that many bytes out.
  ui->channel_name_length = static_cast<uint8_t>(std::min<uint32_t>(g(s, 8), sizeof ui->channel_name));
  GetBytes(s, ui->channel_name, sizeof ui->channel_name);
  ui->PlayList_name_length = static_cast<uint8_t>(g(s, 8));
  GetBytes(s, ui->PlayList_name, sizeof ui->PlayList_name);
  ui->PlayList_detail_length = static_cast<uint16_t>(std::min<uint32_t>(g(s, 16), sizeof ui->PlayList_detail));
  GetBytes(s, ui->PlayList_detail, sizeof ui->PlayList_detail);
}

int32_t CPlayListLoader::LoadPlayList(_QV_BIT_STREAM_STRUC* s, uint32_t type, _BDAV_PLAYLIST* pl) {
  const bool is_virtual = type == BDAV_PLAYLIST_VIRTUAL;
  pl->length = g(s, 32);
  g(s, 12);
  pl->CPI_type = static_cast<uint8_t>(g(s, 4));
  pl->number_of_PlayItems = static_cast<uint16_t>(g(s, 16));
  // The sub item count is read in any case to keep the position, but it is used only for virtual
  // playlists with an EP map. Otherwise the count becomes 0, and the jump to the marks passes over
  // whatever follows the items.
  const uint16_t subs = static_cast<uint16_t>(g(s, 16));
  pl->number_of_SubPlayItems = is_virtual && pl->CPI_type == BDAV_CPI_EP_MAP ? subs : 0;
  // 22 bytes is the smallest item, its length field and 20 bytes, so this bounds the count before
  // memory is reserved.
  if (!fits(s, pl->number_of_PlayItems, 22)) return kBdavBadLayout;
  pl->items.resize(pl->number_of_PlayItems);
  for (_BDAV_PLAYITEM& item : pl->items) {
    const int64_t at = ReadPosition(s);
    item.length = static_cast<uint16_t>(g(s, 16));
    GetBytes(s, item.Clip_Information_file_name, 5);
    GetBytes(s, item.Clip_codec_identifier, 4);
    // Takes the writer's 12 reserved bits and 4 value bits in one read and keeps the low four.
    item.connection_condition = static_cast<uint8_t>(g(s, 16) & 0xF);
    const uint8_t stc = static_cast<uint8_t>(g(s, 8));
    // The STC id is kept only with an EP map; for time units it is set to 0, as the creator does
    // when writing.
    item.ref_to_STC_id = pl->CPI_type == BDAV_CPI_EP_MAP ? stc : 0;
    item.IN_time = g(s, 32);
    item.OUT_time = g(s, 32);
    if (is_virtual && item.connection_condition == 3) {
      GetBytes(s, item.Bridge_Clip_Information_file_name, 5);
      item.bridge_value = g(s, 32);
      item.bridge_byte = static_cast<uint8_t>(g(s, 8));
    }
    // A play item longer than its fields is passed over to its end.
    if (at + 2 + item.length > ReadPosition(s)) SkipTo(s, at + 2 + item.length);
  }
  // Checked again here because items may be longer than 22 bytes, so the room left is known only
  // after they were read. A sub item takes 2 + 5 + 4 + 3 + 4 + 4 + 2 + 4 = 28 bytes.
  if (!fits(s, pl->number_of_SubPlayItems, 28)) return kBdavBadLayout;
  pl->sub_items.resize(pl->number_of_SubPlayItems);
  for (_BDAV_SUBPLAYITEM& sub : pl->sub_items) {
    sub.length = static_cast<uint16_t>(g(s, 16));
    GetBytes(s, sub.Clip_Information_file_name, 5);
    GetBytes(s, sub.Clip_codec_identifier, 4);
    sub.value1 = static_cast<uint8_t>(g(s, 8));
    sub.value2 = static_cast<uint8_t>(g(s, 8));
    sub.value3 = static_cast<uint8_t>(g(s, 8));
    sub.IN_time = g(s, 32);
    sub.OUT_time = g(s, 32);
    sub.value4 = static_cast<uint16_t>(g(s, 16));
    sub.value5 = g(s, 32);
  }
  return kBdavOk;
}

int32_t CPlayListLoader::LoadPlayListMark(_QV_BIT_STREAM_STRUC* s, _BDAV_PLAYLISTMARK* mark) {
  mark->length = g(s, 32);
  mark->number_of_PlayList_marks = static_cast<uint16_t>(g(s, 16));
  // The count, not the section's stored length, decides how many marks are read, so it is the
  // count that must fit the remaining bytes: 3 marks need 138.
  if (!fits(s, mark->number_of_PlayList_marks, 46)) return kBdavBadLayout;
  mark->marks.resize(mark->number_of_PlayList_marks);
  for (_BDAV_PLAYLISTMARK_INFO& m : mark->marks) {
    m.mark_invalid_flag = static_cast<uint8_t>(g(s, 1));
    m.mark_type = static_cast<uint8_t>(g(s, 7));
    // A stored length beyond the name field is cut to the field, while the field itself is read in
    // full below to stay aligned with the next mark.
    m.mark_name_length = static_cast<uint8_t>(std::min<uint32_t>(g(s, 8), sizeof m.mark_name));
    m.maker_ID = static_cast<uint16_t>(g(s, 16));
    m.ref_to_PlayItem_id = static_cast<uint16_t>(g(s, 16));
    m.mark_time_stamp = g(s, 32);
    m.entry_ES_PID = static_cast<uint16_t>(g(s, 16));
    m.ref_to_thumbnail_index = static_cast<uint16_t>(g(s, 16));
    m.duration = g(s, 32);
    m.makers_information = g(s, 32);
    GetBytes(s, m.mark_name, sizeof m.mark_name);
  }
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB
