/*
 * Builds a playlist in the inherited m_file from time ranges of existing clips.
 * CreateVPlayListFile empties m_file, then fills the application info, the play items, the marks,
 * the private data and, last, the common part. A failed call may leave m_file partly filled until
 * the next call resets it.
 */
#include "disc-writer/bdav/authoring/virtual_playlist.h"

#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

int32_t CVirtualPlayListCreator::CreateVPlayListFile(const _BDAV_VIRTUAL_PLAYLIST_ITEM* item) {
  CUMEUtility::ReleasePlayList(&m_file);
  if (!item) return kBdavInvalid;
  try {
    m_file.playlist_kind = BDAV_PLAYLIST_VIRTUAL;
    CreateUIAppInfoPlayList(*item);
    if (const int32_t r = CreateVPlayList(*item); r != kBdavOk) return r;
    CreatePlayListMark(*item);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  CreateMakersPrivateData(&m_file.makers_private_data);
  CreatePLCommonPart(item->playlist.mpeg4_avc ? "0110" : "0100");
  return kBdavOk;
}

void CVirtualPlayListCreator::CreateUIAppInfoPlayList(const _BDAV_VIRTUAL_PLAYLIST_ITEM& item) {
  uint64_t ticks = 0;  // 45 kHz
  for (const _BDAV_VIRTUAL_PLAYITEM& p : item.play_items) {
    const uint32_t in = static_cast<uint32_t>(p.IN_time), out = static_cast<uint32_t>(p.OUT_time);
    // An OUT time below its IN time passed the 32-bit wrap.
    ticks += out >= in ? out - in : uint64_t{out} + 0xFFFFFFFFu - in;
  }
  // Rounds up to whole seconds: 45,000 ticks give 1 and 45,001 give 2.
  FillUIAppInfo(item.playlist, (ticks + 44999) / 45000, item.playlist.flag_3d);
}

int32_t CVirtualPlayListCreator::CreateVPlayList(const _BDAV_VIRTUAL_PLAYLIST_ITEM& item) {
  // The item count is stored in 16 bits, which sets the upper limit.
  if (item.play_items.empty() || item.play_items.size() > 0xFFFF) return kBdavInvalid;
  _BDAV_PLAYLIST& pl = m_file.playlist;
  const bool by_time_units = item.playlist.record_map_type == BDAV_RECORDMAP_TU;
  pl.CPI_type = by_time_units ? BDAV_CPI_TU_MAP : BDAV_CPI_EP_MAP;
  for (const _BDAV_VIRTUAL_PLAYITEM& p : item.play_items) {
    _BDAV_PLAYITEM it;
    // Connection condition 3 carries the bridge part: ten bytes more, counted in the lengths,
    // or the mark block's address would point into the play items.
    it.length = (p.connection_condition & 0xF) == 3 ? 30 : 20;
    // The helper writes 11 bytes, extension and zero included; only the five digits go into the
    // play item.
    char name[11];
    CUMEUtility::CreateInfoNameISO646(name, p.clip_number, ".clpi");
    std::memcpy(it.Clip_Information_file_name, name, 5);
    std::memcpy(it.Clip_codec_identifier, "M2TS", 4);
    it.connection_condition = p.connection_condition & 0xF;
    // With a time unit map the STC index of the item is not used, and the reference is 0.
    it.ref_to_STC_id = by_time_units ? 0 : p.STC_index;
    it.IN_time = static_cast<uint32_t>(p.IN_time);
    it.OUT_time = static_cast<uint32_t>(p.OUT_time);
    pl.items.push_back(it);
  }
  pl.number_of_PlayItems = static_cast<uint16_t>(pl.items.size());
  pl.length = 6;
  // Each item adds its length plus 2, as its own length does not count those two bytes. One item
  // of 20 and one of 30 give 6 + 22 + 32 = 60.
  for (const _BDAV_PLAYITEM& it : pl.items) pl.length += 2 + it.length;
  return kBdavOk;
}

void CVirtualPlayListCreator::CreatePlayListMark(const _BDAV_VIRTUAL_PLAYLIST_ITEM& item) {
  AddTitleMark(item.playlist);
  // A user playlist's chapter marks carry no thumbnail.
  for (const _BDAV_MARK_POINT_INFO& p : item.marks) m_file.mark.marks.push_back(ChapterMark(p, 0xFFFF));
  // Count and length come from the finished list, so they must follow the last push_back. Four
  // marks give a length of 2 + 4 * 46 = 186.
  m_file.mark.number_of_PlayList_marks = static_cast<uint16_t>(m_file.mark.marks.size());
  m_file.mark.length = 2 + 46 * static_cast<uint32_t>(m_file.mark.marks.size());
}

}  // namespace _BDAV_AUTHORING_LIB
