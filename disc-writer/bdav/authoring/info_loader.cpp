/*
 * Holds the parsed database of a BDAV disc in four sub-loaders (info.bdav, playlists, clips,
 * thumbnail indexes) and answers questions about it. LoadDiscInfo reads a folder and
 * LoadFromImages memory images; both drop the old content first and pass database files through
 * LoadOne, which picks the sub-loader by kind. GetDiscInfo works on the loaded records alone: kind
 * 100 goes to Query, kind 101 to CalculateDiscLimited, which also refreshes m_limits. A load
 * therefore has to come before queries and before a capacity request for append. The first failure
 * ends a load, and what was loaded until then stays.
 */
#include "disc-writer/bdav/authoring/info_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

// The count left of a limit once `used` is taken: never below 0.
int32_t Left(int64_t limit, int64_t used) { return static_cast<int32_t>(std::max<int64_t>(0, limit - used)); }

// data() of an empty vector may be a non-null pointer, so an entry without data is turned into an
// explicit null with size 0.
const uint8_t* DataOf(const _BDAV_CREATED_INFO& e) { return e.data.empty() ? nullptr : e.data.data(); }
uint32_t SizeOf(const _BDAV_CREATED_INFO& e) { return static_cast<uint32_t>(e.data.size()); }

// Reads a whole file: 0; 0 and no data for an optional file that is absent; -28000 for a
// required one that is absent, or any that does not read (or is larger than a database file
// can be).
int32_t ReadFile(const std::string& path, bool optional, std::vector<uint8_t>* out) {
  out->clear();
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined counts as absent here,
  // so an optional file of that sort gives 0 and no data.
  if (!std::filesystem::exists(path, ec)) return optional ? kBdavOk : kBdavFileError;
  // The size is checked before the buffer is allocated, so a huge file costs no memory. The bound
  // is 64 * 1024 * 1024 = 67108864 bytes; exactly that many still pass.
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > (64u << 20)) return kBdavFileError;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kBdavFileError;
  try {
    out->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
  // A short read, such as a file cut while it is being read, shows as a smaller gcount. A file of
  // 0 bytes passes and leaves `out` empty, just like an absent optional file.
  return in.gcount() == static_cast<std::streamsize>(size) ? kBdavOk : kBdavFileError;
}

}  // namespace

// The order follows the references: info.bdav supplies the playlist names, and the play items of
// the loaded playlists supply the clip names. One buffer serves every file, so each must be loaded
// before the next ReadFile replaces it.
int32_t CBDAVInfoLoader::LoadDiscInfo(const std::string& folder) {
  ReleaseDiscInfo();
  std::vector<uint8_t> data;
  // Captures `data` by reference and so hands over whatever the latest ReadFile left; an empty
  // required file reaches its loader as null and size 0.
  const auto load = [&](uint32_t kind, uint32_t number) {
    return LoadOne(kind, number, data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
  };
  int32_t r = ReadFile(folder + "/info.bdav", false, &data);
  if (r == kBdavOk) r = load(BDAV_LOAD_INFO_BDAV, 0);
  if (r != kBdavOk) return r;
  for (const auto& [name, kind] : {std::pair{"menu.tidx", BDAV_LOAD_MENU_INDEX}, std::pair{"mark.tidx", BDAV_LOAD_MARK_INDEX}}) {
    if ((r = ReadFile(folder + "/" + name, true, &data)) != kBdavOk) return r;
    // Empty data means absent or 0 bytes long; either way the index is skipped without an error.
    if (!data.empty() && (r = load(kind, 0)) != kBdavOk) return r;
  }
  for (const BDAV_PLAYLIST_NAME& name : m_info->Table().table.names) {
    // The name is a fixed-size array that may be full, with no zero byte at its end, so its length
    // is bounded by the array.
    const std::string file(name.data(), strnlen(name.data(), name.size()));
    if ((r = ReadFile(folder + "/PLAYLIST/" + file, false, &data)) != kBdavOk) return r;
    // In "00012.vpls" positions 0 to 4 are digits, 5 is the dot and 6 is 'v', which makes it a
    // user playlist; "00012.rpls" has 'r' there. A name too short for position 6 counts as real.
    const uint32_t kind = file.size() > 6 && file[6] == 'v' ? BDAV_LOAD_USER_PLAYLIST : BDAV_LOAD_REAL_PLAYLIST;
    if ((r = load(kind, CUMEUtility::Change_ISO646_to_ul(file.c_str()))) != kBdavOk) return r;
  }
  std::set<uint32_t> read;
  for (size_t p = 0; p < m_playlists->Entries().size(); ++p)
    for (size_t i = 0; i < m_playlists->Entries()[p].file.playlist.items.size(); ++i) {
      // Play items carry the clip name as five characters without a terminator; the sixth byte
      // stays 0 and ends the string for the number conversion and the path.
      char clip[6] = {};
      std::memcpy(clip, m_playlists->Entries()[p].file.playlist.items[i].Clip_Information_file_name, 5);
      const uint32_t number = CUMEUtility::Change_ISO646_to_ul(clip);
      // The number is recorded before the read, so a clip shared by several play items is tried
      // once even when its file is absent.
      if (!read.insert(number).second) continue;
      if ((r = ReadFile(folder + "/CLIPINF/" + clip + ".clpi", true, &data)) != kBdavOk) return r;
      if (!data.empty() && (r = load(BDAV_LOAD_CLIP_INFO, number)) != kBdavOk) return r;
    }
  return kBdavOk;
}

int32_t CBDAVInfoLoader::LoadOne(uint32_t kind, uint32_t number, const uint8_t* data, uint32_t size) {
  switch (kind) {
    case BDAV_LOAD_INFO_BDAV:
      return m_info->LoadInfo_bdav(data, size);
    case BDAV_LOAD_REAL_PLAYLIST:
      return m_playlists->LoadPlayListFile(data, size, BDAV_PLAYLIST_REAL, number);
    case BDAV_LOAD_USER_PLAYLIST:
      return m_playlists->LoadPlayListFile(data, size, BDAV_PLAYLIST_VIRTUAL, number);
    case BDAV_LOAD_CLIP_INFO:
      return m_clips->LoadClpi(data, size, number);
    case BDAV_LOAD_MENU_INDEX:
      return m_menu_mark->LoadMenuMarkTIDX(data, size, THUMBNAIL_MENU, number);
    case BDAV_LOAD_MARK_INDEX:
      return m_menu_mark->LoadMenuMarkTIDX(data, size, THUMBNAIL_MARK, number);
    default:
      return kBdavInvalid;
  }
}

// Unlike info.bdav, an empty playlist, clip or index entry is not skipped: it reaches its loader
// as null and size 0, with the number taken from the name.
int32_t CBDAVInfoLoader::LoadFromImages(const _BDAV_CREATED_DISC_INFO& images) {
  ReleaseDiscInfo();
  int32_t r = kBdavOk;
  if (!images.info_bdav.data.empty() &&
      (r = LoadOne(BDAV_LOAD_INFO_BDAV, 0, DataOf(images.info_bdav), SizeOf(images.info_bdav))) != kBdavOk)
    return r;
  for (const _BDAV_CREATED_INFO& p : images.playlist_files) {
    const uint32_t kind = p.name[6] == 'v' ? BDAV_LOAD_USER_PLAYLIST : BDAV_LOAD_REAL_PLAYLIST;
    if ((r = LoadOne(kind, CUMEUtility::Change_ISO646_to_ul(p.name), DataOf(p), SizeOf(p))) != kBdavOk) return r;
  }
  for (const _BDAV_CREATED_INFO& c : images.clip_files)
    if ((r = LoadOne(BDAV_LOAD_CLIP_INFO, CUMEUtility::Change_ISO646_to_ul(c.name), DataOf(c), SizeOf(c))) != kBdavOk)
      return r;
  for (const _BDAV_CREATED_INFO& t : images.index_files) {
    // Compares from the second character: "mark.tidx" gives "ark" and is the mark index, while
    // "menu.tidx" gives "enu" and falls to the menu index, as does every other name.
    const uint32_t kind = std::strncmp(t.name + 1, "ark", 3) == 0 ? BDAV_LOAD_MARK_INDEX : BDAV_LOAD_MENU_INDEX;
    if ((r = LoadOne(kind, 0, DataOf(t), SizeOf(t))) != kBdavOk) return r;
  }
  for (const _BDAV_CREATED_INFO& picture : images.picture_files) {
    bdav_INFO_CTN file;
    std::memcpy(file.name, picture.name, sizeof file.name);
    if (picture.data.empty()) {
      // A picture without data is still handed to CopyTdt, with the length set to kNoPicture to
      // tell it from one that has bytes.
      file.data.length = bdav_INFO_CTN::kNoPicture;
    } else if ((r = CUMEUtility::CheckAndCopyData(&file.data, SizeOf(picture), picture.data.data(), 1)) != kBdavOk) {
      return r;
    }
    if ((r = m_menu_mark->CopyTdt(file)) != kBdavOk) return r;
  }
  return kBdavOk;
}

// The pointer leads into m_menu_mark's own records. ReleaseDiscInfo replaces that object, and both
// whole-disc loads call it, so the pointer must not be kept across them.
const _BDAV_MENU_OR_MARK_TIDX* CBDAVInfoLoader::Tidx(uint32_t kind) const {
  for (const _menu_markINFO& m : m_menu_mark->Loaded())
    if (m.kind == kind) return &m.tidx;
  return nullptr;
}

// Gathering in a set removes duplicates and returns the numbers in ascending order. Clips that a
// play item names count even if their information file was not loaded.
std::vector<uint32_t> CBDAVInfoLoader::ClipNumbers() const {
  std::set<uint32_t> numbers;
  for (const _clpiINFO& c : m_clips->Clips()) numbers.insert(c.clip_number);
  for (const _dvclpiINFO& c : m_clips->DVClips()) numbers.insert(c.clip_number);
  for (const _plINFO& p : m_playlists->Entries())
    for (const _BDAV_PLAYITEM& item : p.file.playlist.items) {
      char name[6] = {};
      std::memcpy(name, item.Clip_Information_file_name, 5);
      numbers.insert(CUMEUtility::Change_ISO646_to_ul(name));
    }
  return {numbers.begin(), numbers.end()};
}

// The result is cleared before the record way is examined, so a failure leaves a zeroed record.
// m_limits changes on success alone and keeps the earlier limits otherwise.
int32_t CBDAVInfoLoader::CalculateDiscLimited(uint32_t recordWay, _BDAV_DISC_LIMITED_INFO* result) {
  if (!result) return kBdavInvalid;
  *result = {};
  _BDAV_DISC_LIMITED_INFO& l = *result;
  if (recordWay == BDAV_RECORDWAY_NEW) {
    // Ten characters and the zero byte fill next_stream_file's 11 bytes exactly.
    std::snprintf(l.next_stream_file, sizeof l.next_stream_file, "00000.m2ts");
    l.playlists_left = kPlaylists;
    l.play_items_left = kPlayItems;
    l.play_items_per_playlist = kPlayItemsPerPlaylist;
    l.marks_per_playlist = kMarksPerPlaylist;
    l.marks_left = kMarks;
    l.clips_left = kClips;
    l.menu_thumbnails_left = kMenuThumbnails;
    l.mark_thumbnails_left = kMarkThumbnails;
    m_limits = l;
    return kBdavOk;
  }
  if (recordWay != BDAV_RECORDWAY_APPEND) return kBdavInvalid;
  const _BDAV_INFO_TBL* info = InfoBdav();
  const auto& playlists = m_playlists->Entries();
  // Append needs all three parts; a clip of either list, Clips or DVClips, is enough for the
  // third.
  if (!info || playlists.empty() || (m_clips->Clips().empty() && m_clips->DVClips().empty())) return -20550;

  l.playlists_left = Left(kPlaylists, info->table.names.size());
  int64_t items = 0, marks = 0;
  std::set<uint32_t> clips;
  uint32_t highestPlaylist = 0;
  // Play items, marks and the highest number are taken from every loaded playlist, but clip names
  // from as many leading entries as info.bdav has names.
  const size_t named = info->table.names.size();
  for (size_t i = 0; i < playlists.size(); ++i) {
    const _plINFO& p = playlists[i];
    items += p.file.playlist.items.size();
    marks += p.file.mark.marks.size();
    highestPlaylist = std::max(highestPlaylist, p.number);
    if (i < named)
      for (const _BDAV_PLAYITEM& item : p.file.playlist.items) {
        char name[6] = {};
        std::memcpy(name, item.Clip_Information_file_name, 5);
        clips.insert(CUMEUtility::Change_ISO646_to_ul(name));
      }
  }
  l.play_items_left = Left(kPlayItems, items);
  // A single playlist cannot get more than the disc has left: with 1900 play items in use 100
  // remain, so the limit per playlist drops from 255 to 100. Marks work the same way: 950 in use
  // leave 50, below the usual 100.
  l.play_items_per_playlist = std::min(kPlayItemsPerPlaylist, l.play_items_left);
  l.marks_left = Left(kMarks, marks);
  l.marks_per_playlist = std::min(kMarksPerPlaylist, l.marks_left);
  l.clips_left = Left(kClips, static_cast<int64_t>(clips.size()));
  // The set is ordered, so its last element is the highest number. Clips 0, 1 and 7 give 8 as the
  // next stream number; gaps are not reused.
  const uint32_t highestClip = clips.empty() ? 0 : *clips.rbegin();
  CUMEUtility::CreateInfoNameISO646(l.next_stream_file, highestClip + 1, ".m2ts");
  // An index that is not loaded counts as 0 pictures and leaves the full limit. Otherwise the
  // pictures of both files are added together.
  const auto pictures = [](const _BDAV_MENU_OR_MARK_TIDX* t) -> int64_t {
    return t ? int64_t{t->number_of_thumbnails_1} + t->number_of_thumbnails_2 : 0;
  };
  l.menu_thumbnails_left = Left(kMenuThumbnails, pictures(Tidx(THUMBNAIL_MENU)));
  l.mark_thumbnails_left = Left(kMarkThumbnails, pictures(Tidx(THUMBNAIL_MARK)));
  // 0xFFFF is the index value that stands for no thumbnail.
  l.disc_has_menu_thumbnail = info->ui.ref_to_menu_thumbnail_index != 0xFFFF;
  l.character_set = info->ui.BDAV_character_set;
  l.disc_flag1 = info->ui.disc_flag1;
  l.disc_flag2 = info->ui.disc_flag2;
  std::memcpy(l.disc_parameter4, info->ui.disc_parameter4, 4);
  // Ten bytes go into a field of 11; the last one is still 0 from the clearing above and ends the
  // text.
  std::memcpy(l.disc_parameter10, info->ui.disc_parameter10, 10);
  // The copy stops at 255 bytes, so the 256-byte field keeps a zero at its end.
  std::memcpy(l.disc_name, info->ui.BDAV_name, std::min<size_t>(info->ui.BDAV_name_length, 255));
  // Real and user playlists share this numbering: a real 3 and a user 7 give 8.
  l.next_playlist_number = highestPlaylist + 1;
  m_limits = l;
  return kBdavOk;
}

// Going through ReleaseDiscInfo creates the four sub-loaders at once; the other methods
// dereference them without a null check.
CBDAVInfoLoader::CBDAVInfoLoader() { ReleaseDiscInfo(); }
CBDAVInfoLoader::~CBDAVInfoLoader() = default;

// Replaces the sub-loaders instead of emptying them, so every pointer or reference obtained
// earlier through InfoBdav, PlayLists, Clips, MenuMark, Tidx or FindPlayList is dead afterwards.
// Limits set by SetDiscLimitInfo are cleared as well.
void CBDAVInfoLoader::ReleaseDiscInfo() {
  m_info = std::make_unique<CInfoBdavLoader>();
  m_playlists = std::make_unique<CPlayListLoader>();
  m_clips = std::make_unique<CBDAVClipLoader>();
  m_menu_mark = std::make_unique<CMenuMarkEng>();
  m_limits = {};
}

}  // namespace _BDAV_AUTHORING_LIB

namespace _BDAV_AUTHORING_LIB {

namespace {

constexpr int32_t kBdavNotLoaded = -20449;

// Joins two decimal digits stored one to a byte: 2 and 5 give 25. The digits are taken as they
// come, without a range check.
uint8_t Bcd2(const uint8_t* d) { return static_cast<uint8_t>(d[0] * 10 + d[1]); }

// The thumbnail index of a playlist's first title or chapter-kind mark (types 1 and 2) that
// has one, or 0xFFFF.
uint16_t PlayListThumbnail(const _BDAV_PLAYLIST_FILE& f) {
  for (const _BDAV_PLAYLISTMARK_INFO& m : f.mark.marks)
    if ((m.mark_type == 1 || m.mark_type == 2) && m.ref_to_thumbnail_index != 0xFFFF) return m.ref_to_thumbnail_index;
  return 0xFFFF;
}

}  // namespace

// Both number and kind must match, since the number alone does not tell a real playlist from a
// user one. The pointer is valid until the playlists are released or loaded again.
const _plINFO* CBDAVInfoLoader::FindPlayList(uint32_t number, uint32_t kind) const {
  for (const _plINFO& p : m_playlists->Entries())
    if (p.number == number && p.file.playlist_kind == kind) return &p;
  return nullptr;
}

int32_t CBDAVInfoLoader::GetDiscInfo(uint32_t kind, const void* parameter, void* result) {
  if (kind == 101) {
    if (!parameter || !result) return kBdavInvalid;
    return CalculateDiscLimited(*static_cast<const uint32_t*>(parameter), static_cast<_BDAV_DISC_LIMITED_INFO*>(result));
  }
  // Other kinds succeed before the pointers are examined, so null is accepted for them.
  if (kind != 100) return kBdavOk;
  if (!parameter || !result) return kBdavInvalid;
  // Query copies lists into the result record, and those copies can run out of memory; the
  // exception becomes a code here.
  try {
    return Query(*static_cast<const _BDAV_DISC_INFO_PARMAS*>(parameter), result);
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

// `result` is untyped and cast according to query_id, so the caller must pass exactly the record
// that belongs to the id. Ids 1 and 90 describe the disc and need no playlist, 91 resolves its
// own, and 30 to 33 share the playlist lookup below.
int32_t CBDAVInfoLoader::Query(const _BDAV_DISC_INFO_PARMAS& p, void* result) const {
  const uint32_t id = p.query_id;
  if (id == 1) {
    auto& r = *static_cast<_BDAV_DISC_GENERAL_INFO*>(result);
    // Starting from a fresh record removes the leftovers of an earlier query. Without info.bdav
    // the defaults remain and the query still returns 0.
    r = _BDAV_DISC_GENERAL_INFO();
    if (const _BDAV_INFO_TBL* info = InfoBdav()) {
      r.character_set = info->ui.BDAV_character_set;
      r.disc_flag1 = info->ui.disc_flag1;
      r.disc_flag2 = info->ui.disc_flag2;
      std::memcpy(r.disc_parameter4, info->ui.disc_parameter4, 4);
      std::memcpy(r.disc_parameter10, info->ui.disc_parameter10, 10);
      r.menu_thumbnail_index = info->ui.ref_to_menu_thumbnail_index;
      r.name_length = info->ui.BDAV_name_length;
      std::memcpy(r.name, info->ui.BDAV_name, sizeof r.name);
      r.playlists = info->table.names;
      r.number_of_playlists = static_cast<uint16_t>(r.playlists.size());
    }
    return kBdavOk;
  }
  // Accepted without any effect: the result is not touched.
  if (id == 60 || id == 61) return kBdavOk;
  if (id == 90) {
    auto& r = *static_cast<_BDAV_THUMBNAIL_GENERAL_INFO*>(result);
    r = _BDAV_THUMBNAIL_GENERAL_INFO();
    // The loop value is both the index kind given to Tidx and the slot in the result, which ties
    // the kind values to the slot order menu, mark.
    for (uint32_t field = 0; field < 2; ++field) {
      const _BDAV_MENU_OR_MARK_TIDX* t = Tidx(field);
      if (!t) continue;
      _BDAV_THUMBNAIL_FIELD_INFO& f = r.field[field];
      f.present = 1;
      f.block_size_kib = t->block_size_kib;
      if (t->number_of_thumbnails_1) {
        f.first_file = 1;
        f.thumbnails_1 = t->number_of_thumbnails_1;
        f.blocks_1 = t->number_of_blocks_1;
      } else if (t->number_of_thumbnails_2) {
        f.second_file = 1;
        f.thumbnails_2 = t->number_of_thumbnails_2;
        f.blocks_2 = t->number_of_blocks_2;
      }
    }
    return kBdavOk;
  }
  if (id == 91) return ThumbnailInfo(p, static_cast<_BDAV_THUMBNAIL_INFO*>(result));
  // From here on the id is 30, 31, 32 or 33, which is why the mark query at the end needs no test
  // of its own.
  if (id < 30 || id > 33) return kBdavInvalid;
  const _plINFO* found = FindPlayList(p.playlist_number, p.playlist_kind);
  if (!found) return kBdavNotLoaded;
  const _BDAV_PLAYLIST_FILE& f = found->file;
  if (id == 30) {
    auto& r = *static_cast<_BDAV_DISC_PLAYLIST_GENERAL_INFO*>(result);
    r = _BDAV_DISC_PLAYLIST_GENERAL_INFO();
    CUMEUtility::CreateInfoNameISO646(r.file_name, found->number, p.playlist_kind == 1 ? ".vpls" : ".rpls");
    const _BDAV_UIAPPINFOPLAYLIST& ui = f.ui;
    r.flag_3d = ui.flag_3d;
    r.character_set = ui.character_set;
    r.playlist_flag1 = ui.playlist_flag1;
    r.playlist_flag2 = ui.playlist_flag2;
    r.playlist_flag3 = ui.playlist_flag3;
    r.playlist_flag4 = ui.playlist_flag4;
    r.playlist_flag5 = ui.playlist_flag5;
    r.time_zone = ui.time_zone;
    r.playlist_flag6 = ui.playlist_flag6;
    const uint8_t* d = ui.record_time_and_date;
    // The first four digits form the year: 2, 0, 2, 4 give 20 * 100 + 24 = 2024. The five pairs
    // after them are month, day, hour, minute and second.
    r.year = static_cast<uint16_t>(Bcd2(d) * 100 + Bcd2(d + 2));
    r.month = Bcd2(d + 4);
    r.day = Bcd2(d + 6);
    r.hour = Bcd2(d + 8);
    r.minute = Bcd2(d + 10);
    r.second = Bcd2(d + 12);
    std::memcpy(r.duration, ui.duration, 6);
    r.name_length = ui.PlayList_name_length;
    std::memcpy(r.name, ui.PlayList_name, sizeof r.name);
    r.thumbnail_index = PlayListThumbnail(f);
    r.thumbnail_flag = r.thumbnail_index != 0xFFFF;
    // The target holds 20 bytes. A longer stated length is not shortened; name and length both
    // stay 0.
    if (ui.channel_name_length <= 20) {
      r.channel_name_length = ui.channel_name_length;
      std::memcpy(r.channel_name, ui.channel_name, ui.channel_name_length);
    }
    r.channel_number = ui.channel_number;
    r.maker_ID = ui.maker_ID;
    r.maker_model_code = ui.maker_model_code;
    r.play_items = f.playlist.number_of_PlayItems;
    r.sub_play_items = f.playlist.number_of_SubPlayItems;
    r.cpi_type = f.playlist.CPI_type;
    r.marks = f.mark.number_of_PlayList_marks;
    std::memcpy(r.version, f.version_number, 4);
    return kBdavOk;
  }
  if (id == 31) {
    auto& r = *static_cast<_BDAV_DISC_PLAYLIST_TEXT_INFO*>(result);
    r = _BDAV_DISC_PLAYLIST_TEXT_INFO();
    // Cut to the 1200 bytes of the result: a stated length of 1300 is reported, and copied, as
    // 1200.
    r.detail_length = std::min<uint16_t>(f.ui.PlayList_detail_length, sizeof r.detail);
    std::memcpy(r.detail, f.ui.PlayList_detail, r.detail_length);
    return kBdavOk;
  }
  if (id == 32) {
    auto& r = *static_cast<_BDAV_DISC_PLAYLIST_PLAYITEM_INFO*>(result);
    // Replaces the items of an earlier query with default entries, so SPN_start and SPN_next stay
    // 0 for an item whose clip or sequence is not found below.
    r.items.assign(f.playlist.items.size(), _BDAV_DISC_PLAYITEM());
    r.count = static_cast<uint16_t>(r.items.size());
    for (size_t i = 0; i < f.playlist.items.size(); ++i) {
      const _BDAV_PLAYITEM& item = f.playlist.items[i];
      _BDAV_DISC_PLAYITEM& out = r.items[i];
      out.number = static_cast<uint16_t>(i + 1);
      std::memcpy(out.clip, item.Clip_Information_file_name, 5);
      out.connection_condition = item.connection_condition;
      out.IN_time = item.IN_time;
      out.OUT_time = item.OUT_time;
      // out.clip holds five characters and no zero byte, so the conversion to a number needs this
      // terminated copy.
      char name[6] = {};
      std::memcpy(name, item.Clip_Information_file_name, 5);
      uint8_t loaded = 0;
      const _clpiINFO* clip = m_clips->IsLoaded(CUMEUtility::Change_ISO646_to_ul(name), &loaded);
      if (!clip) continue;
      for (const _BDAV_ATC_SEQUENCE& atc : clip->clpi.sequence_info.atc) {
        // STC ids run on across the atc entries, and each entry starts at its offset. With offset
        // 2 and two sequences, id 3 gives index 1 and matches; id 1 gives -1 and id 4 gives 2, and
        // both move on to the next entry.
        const int index = int{item.ref_to_STC_id} - atc.offset_STC_id;
        if (index < 0 || static_cast<size_t>(index) >= atc.stc.size()) continue;
        out.SPN_start = atc.stc[static_cast<size_t>(index)].SPN_STC_start;
        // A sequence ends where the next one of the same entry starts, the last at the clip's
        // packet count. In a clip of 9000 packets with starts 0 and 5000, the first spans 0 to
        // 5000 and the second 5000 to 9000.
        out.SPN_next = static_cast<size_t>(index) + 1 < atc.stc.size() ? atc.stc[static_cast<size_t>(index) + 1].SPN_STC_start
                                                                      : clip->clpi.clip_info.number_of_source_packets;
        break;
      }
    }
    return kBdavOk;
  }
  auto& r = *static_cast<_BDAV_DISC_PLAYLIST_MARK_INFO*>(result);
  r.marks = f.mark.marks;
  r.count = static_cast<uint32_t>(r.marks.size());
  return kBdavOk;
}

// First finds the thumbnail index for the disc, playlist or mark, then searches the matching
// loaded index for its picture. The result is written only when a picture is found; with no
// thumbnail, or no such playlist, the return is still 0 and the record stays as the caller passed
// it.
int32_t CBDAVInfoLoader::ThumbnailInfo(const _BDAV_DISC_INFO_PARMAS& p, _BDAV_THUMBNAIL_INFO* result) const {
  uint16_t index = 0xFFFF;
  if (p.thumbnail_kind == 0) {
    if (const _BDAV_INFO_TBL* info = InfoBdav()) index = info->ui.ref_to_menu_thumbnail_index;
  } else if (const _plINFO* found = FindPlayList(p.playlist_number, p.playlist_kind)) {
    if (p.thumbnail_kind == 1) {
      for (const _BDAV_PLAYLISTMARK_INFO& m : found->file.mark.marks)
        if (m.mark_type == 1 || m.mark_type == 2) {
          index = m.ref_to_thumbnail_index;
          break;
        }
    } else if (p.mark_index < found->file.mark.marks.size()) {
      const _BDAV_PLAYLISTMARK_INFO& m = found->file.mark.marks[p.mark_index];
      if (m.mark_type == 1 || m.mark_type == 2) return kBdavInvalid;
      index = m.ref_to_thumbnail_index;
    }
  }
  // Disc and playlist thumbnails are looked up in the menu index, those of single marks in the
  // mark index.
  const uint32_t field = p.thumbnail_kind == 2 ? THUMBNAIL_MARK : THUMBNAIL_MENU;
  const _BDAV_MENU_OR_MARK_TIDX* t = Tidx(field);
  if (index == 0xFFFF || !t) return kBdavOk;
  // Files count from 1, as ObtainPictureInfo is given them, while the entry `e` counts from 0
  // within its own file's list.
  for (uint32_t file = 1; file <= 2; ++file) {
    const std::vector<_BDAV_PICTURE_INFO>& list = file == 1 ? t->first : t->second;
    for (uint32_t e = 0; e < list.size(); ++e) {
      if (list[e].thumbnail_index != index) continue;
      // The picture's own block, and at most what a block holds of it.
      uint64_t offset = 0;
      uint32_t size = 0;
      // Asked before the result is touched, so a failure leaves the caller's record unchanged.
      if (const int32_t r = m_menu_mark->ObtainPictureInfo(field, file, e, &offset, &size); r != kBdavOk) return r;
      std::memset(result->file_name, 0, sizeof result->file_name);
      // Copies one byte less than the field holds; the memset before it guarantees the closing
      // zero.
      std::strncpy(result->file_name, CMenuMarkCreator::PictureFileName(field, file == 2), sizeof result->file_name - 1);
      result->offset = static_cast<uint32_t>(offset);
      result->size = size;
      return kBdavOk;
    }
  }
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB
