/*
 * Summarizes the BDAV files of a disc held in memory and builds changed ones for deletions and for
 * a new user playlist. The plain functions at the end forward to two handle classes, whose results
 * live in the object (m_info, m_result) and are handed out by pointer, so they hold until the next
 * call on that handle or its deletion. Summaries go through a controller handle; deletions load an
 * image, edit a copy of the record and write it out again. In a deletion's result, an entry with a
 * name but no bytes stands for a file to be removed.
 */
#include "disc-writer/bdav/authoring/disc_edit.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/bdav_controller.h"
#include "disc-writer/bdav/authoring/info_bdav.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

// Carries a plain number in the pointer argument of BDAV_setConfigure. Going through uintptr_t
// first widens it to pointer size; settings that are structures pass a real address instead.
const void* ValueItem(uint32_t value) { return reinterpret_cast<const void*>(uintptr_t{value}); }

// Copies at most five characters into a zeroed six-byte buffer, so the name needs no terminator:
// both the five bytes of a clip name and 01001.rpls work, the latter giving 1001.
uint32_t NumberOf(const char* name, size_t n = 5) {
  char digits[6] = {};
  std::memcpy(digits, name, std::min<size_t>(n, 5));
  return CUMEUtility::Change_ISO646_to_ul(digits);
}

// An empty file becomes a null pointer explicitly, because data() of an empty vector may be either
// null or not.
const uint8_t* DataOf(const _BDAV_CREATED_INFO& f) { return f.data.empty() ? nullptr : f.data.data(); }
uint32_t SizeOf(const _BDAV_CREATED_INFO& f) { return static_cast<uint32_t>(f.data.size()); }

// Compares the five digits and not the suffix, so 01001.rpls and 01001.vpls both answer to 1001
// and the first in the list is taken. The pointer leads into images and lasts as long as its
// vector is unchanged.
const _BDAV_CREATED_INFO* FindPlayList(const _BDAV_CREATED_DISC_INFO& images, uint32_t number) {
  for (const _BDAV_CREATED_INFO& p : images.playlist_files)
    if (NumberOf(p.name) == number) return &p;
  return nullptr;
}

// The copy stops one byte short of the array, keeping the last byte for the terminator. The data
// stays empty, which marks a removed file unless the caller adds bytes, as DeletePlayItems does.
_BDAV_CREATED_INFO NameOnly(const char* name) {
  _BDAV_CREATED_INFO f;
  std::strncpy(f.name, name, sizeof f.name - 1);
  return f;
}

// The controller in load-info mode over the images; the caller deletes it.
int32_t OpenLoadInfo(const _BDAV_CREATED_DISC_INFO& images, BDAV_HANDLE* out) {
  BDAV_HANDLE h = nullptr;
  int32_t r = BDAV_createHandle(&h);
  if (r != kBdavOk) return r;
  *out = h;
  // The handle has already been passed out at this point, so when one of the steps below fails the
  // caller still has it to delete.
  _BDAV_OTHER_INFO other;
  other.output_to_memory = 0;
  other.record_way = BDAV_RECORDWAY_APPEND;
  if ((r = BDAV_setConfigure(h, BDAV_ITEM_MODE, ValueItem(10), 0)) != kBdavOk) return r;
  if ((r = BDAV_setConfigure(h, BDAV_ITEM_LOAD_FILE, ValueItem(BDAV_LOAD_FOLDER), 0)) != kBdavOk) return r;
  if ((r = BDAV_setConfigure(h, BDAV_ITEM_OTHER, &other, 0)) != kBdavOk) return r;
  if ((r = BDAV_setConfigure(h, BDAV_ITEM_CREATED_DISC, &images, 0)) != kBdavOk) return r;
  // The check comes after the last setting and before the load, which works from the configuration
  // made above.
  if ((r = BDAV_detectConfigure(h)) != kBdavOk) return r;
  return BDAV_loadInfo(h, nullptr, 0);
}

// Query 1 gives the disc's name and playlist names, then queries 30 and 32 fill in each playlist.
// The totals are added up with +=, so info has to come in fresh; an error returns with it partly
// filled, and GetDiscInformation clears it.
int32_t Summarize(BDAV_HANDLE h, BDAVGDI_DISC_INFORMATION* info) {
  _BDAV_DISC_INFO_PARMAS q;
  q.query_id = 1;
  _BDAV_DISC_GENERAL_INFO general;
  int32_t r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &general);
  if (r != kBdavOk) return r;
  info->character_set = general.character_set;
  info->name_length = general.name_length;
  std::memcpy(info->name, general.name, sizeof general.name);
  for (const BDAV_PLAYLIST_NAME& name : general.playlists) {
    BDAVGDI_PLAYLIST_INFORMATION entry;
    entry.user_playlist = name[6] == 'v' ? 1 : 0;
    entry.playlist_number = NumberOf(name.data());
    (entry.user_playlist ? info->user_playlists : info->real_playlists) += 1;
    info->playlists.push_back(entry);
  }
  info->number_of_playlists = static_cast<uint32_t>(info->playlists.size());
  // The names have become numbers by now, so nothing in info depends on general any more.
  BDAV_releaseMemory(1, &general);

  for (BDAVGDI_PLAYLIST_INFORMATION& e : info->playlists) {
    q.query_id = 30;
    q.playlist_kind = e.user_playlist;
    q.playlist_number = e.playlist_number;
    _BDAV_DISC_PLAYLIST_GENERAL_INFO pl;
    if ((r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &pl)) != kBdavOk) return r;
    e.character_set = pl.character_set;
    e.name_length = pl.name_length;
    std::memcpy(e.name, pl.name, sizeof pl.name);
    // A length larger than the target array becomes 0: the name is dropped rather than cut, and
    // the copy below moves nothing.
    e.channel_name_length = pl.channel_name_length <= sizeof e.channel_name ? pl.channel_name_length : 0;
    std::memcpy(e.channel_name, pl.channel_name, e.channel_name_length);
    e.channel_number = pl.channel_number;
    e.playlist_flag3 = pl.playlist_flag3;
    e.playlist_flag4 = pl.playlist_flag4;
    e.playlist_flag5 = pl.playlist_flag5;
    e.time_zone = pl.time_zone;
    e.playlist_flag6 = pl.playlist_flag6;
    e.year = pl.year;
    e.month = pl.month;
    e.day = pl.day;
    e.hour = pl.hour;
    e.minute = pl.minute;
    e.second = pl.second;
    e.maker_ID = pl.maker_ID;
    e.maker_model_code = pl.maker_model_code;
    e.play_items = pl.play_items;
    e.marks = pl.marks;
    info->total_play_items += pl.play_items;
    info->total_marks += pl.marks;
    // One playlist with this version is enough; later ones do not reset the flag. The version has
    // no terminator, hence the comparison of exactly four bytes.
    if (std::memcmp(pl.version, "0110", 4) == 0) info->version_flag = 1;
    q.query_id = 32;
    _BDAV_DISC_PLAYLIST_PLAYITEM_INFO items;
    if ((r = BDAV_getDiscInfo(h, BDAV_DISCINFO_QUERY, &q, &items)) != kBdavOk) return r;
    // Must happen before the items are released. A playlist without play items keeps the entry's
    // initial clip number.
    if (!items.items.empty()) e.first_clip_number = NumberOf(items.items.front().clip);
    BDAV_releaseMemory(2, &items);
  }
  return kBdavOk;
}

}  // namespace

int32_t CBDAVGetDiscInfo::GetDiscInformation(const _BDAV_CREATED_DISC_INFO* images, BDAVGDI_DISC_INFORMATION** out) {
  if (!out) return kBdavInvalid;
  // Resetting the shared result first means that a pointer from an earlier call now shows an empty
  // summary, even if this call fails.
  m_info = BDAVGDI_DISC_INFORMATION();
  *out = nullptr;
  if (!images) return kBdavInvalid;
  BDAV_HANDLE h = nullptr;
  int32_t r;
  try {
    r = OpenLoadInfo(*images, &h);
    if (r == kBdavOk) r = Summarize(h, &m_info);
  } catch (const std::bad_alloc&) {
    r = kBdavNoMemory;
  }
  // Stands outside the try block so that the handle is deleted on success, on an error code and
  // after an exception alike.
  if (h) BDAV_deleteHandle(h);
  if (r != kBdavOk) {
    m_info = BDAVGDI_DISC_INFORMATION();
    return r;
  }
  *out = &m_info;
  return kBdavOk;
}

// Loads an info.bdav image, drops the names with this number and lays the table out again into
// m_result. If no name matches, the table is written with its names unchanged; m_result is touched
// only once writing has succeeded.
int32_t CBDAVEditInfoFiles::RemoveFromInfo(const std::vector<uint8_t>& from, uint32_t number) {
  CInfoBdavLoader loader;
  int32_t r = loader.LoadInfo_bdav(from.empty() ? nullptr : from.data(), static_cast<uint32_t>(from.size()));
  if (r != kBdavOk) return r;
  _BDAV_INFO_TBL table = loader.Table();
  std::vector<BDAV_PLAYLIST_NAME> kept;
  for (const BDAV_PLAYLIST_NAME& name : table.table.names) {
    if (NumberOf(name.data()) != number) {
      kept.push_back(name);
      continue;
    }
    // Count and length go down once per dropped name, so two matching names take off 2 and 20
    // bytes.
    table.table.number_of_PlayLists -= 1;
    table.table.length -= 10;
  }
  table.table.names = std::move(kept);
  CInfoBdavCreator writer;
  if ((r = writer.WriteInfoBdav(&table)) != kBdavOk) return r;
  const _dataCONTAINTER& bytes = writer.Output();
  std::strncpy(m_result.info_bdav.name, "info.bdav", sizeof m_result.info_bdav.name - 1);
  // The bytes are copied because the writer that produced them ends with this function.
  m_result.info_bdav.data.assign(bytes.data, bytes.data + bytes.length);
  return kBdavOk;
}

// The result is a rewritten info.bdav plus the playlist's name without bytes. Clip files are left
// alone. A number that no playlist has is an error here.
int32_t CBDAVEditInfoFiles::DeletePlayList(const _BDAV_CREATED_DISC_INFO& images, const BDAVEDI_DELETE_ITEM_INFO& item) {
  if (item.playlist_kind == 0) return kBdavBadPlaylistKind;
  const _BDAV_CREATED_INFO* playlist = FindPlayList(images, item.number);
  if (!playlist) return kBdavInvalid;
  const int32_t r = RemoveFromInfo(images.info_bdav.data, item.number);
  if (r != kBdavOk) return r;
  m_result.playlist_files.push_back(NameOnly(playlist->name));
  return kBdavOk;
}

int32_t CBDAVEditInfoFiles::DeletePlayItems(const _BDAV_CREATED_DISC_INFO& images,
                                            const BDAVEDI_DELETE_ITEM_INFO& item) {
  if (item.playlist_kind == 0) return kBdavBadPlaylistKind;
  const _BDAV_CREATED_INFO* image = FindPlayList(images, item.number);
  // Here a missing playlist is no error: the call succeeds with an empty result.
  if (!image) return kBdavOk;
  CPlayListLoader loader;
  int32_t r = loader.LoadPlayListFile(DataOf(*image), SizeOf(*image), item.playlist_kind, item.number);
  if (r != kBdavOk) return r;
  if (loader.Entries().empty()) return kBdavInvalid;
  _BDAV_PLAYLIST_FILE file = loader.Entries().front().file;
  // Positions count from 0 in the list as loaded. Items and marks are both tested against that
  // numbering, so removing one item does not shift the others.
  const auto removed = [&](uint32_t position) {
    return std::find(item.play_items.begin(), item.play_items.end(), position) != item.play_items.end();
  };
  std::vector<_BDAV_PLAYITEM> items;
  for (uint32_t i = 0; i < file.playlist.items.size(); ++i) {
    const _BDAV_PLAYITEM& p = file.playlist.items[i];
    // A play item takes its 16-bit length field and `length` bytes behind it.
    if (removed(i))
      file.playlist.length -= p.length + 2u;
    else
      items.push_back(p);
  }
  file.playlist.items = std::move(items);
  file.playlist.number_of_PlayItems = static_cast<uint16_t>(file.playlist.items.size());
  // A kept mark refers to its play item by position: the item's position in the new list.
  std::vector<_BDAV_PLAYLISTMARK_INFO> marks;
  for (_BDAV_PLAYLISTMARK_INFO m : file.mark.marks) {
    if (removed(m.ref_to_PlayItem_id)) {
      file.mark.length -= 46;
      continue;
    }
    // The new position is the old one less the removed positions before it: with 1 and 3 removed,
    // a mark on item 4 moves to 2 and a mark on item 2 moves to 1.
    uint16_t before = 0;
    for (uint32_t position : item.play_items)
      if (position < m.ref_to_PlayItem_id) ++before;
    m.ref_to_PlayItem_id = static_cast<uint16_t>(m.ref_to_PlayItem_id - before);
    marks.push_back(m);
  }
  file.mark.marks = std::move(marks);
  file.mark.number_of_PlayList_marks = static_cast<uint16_t>(file.mark.marks.size());
  CPlayListWriter writer;
  if ((r = writer.WritePlayListInfo(&file)) != kBdavOk) return r;
  // The file keeps its name and gets new bytes. Its entry in info.bdav stays valid, so that file
  // is not part of the result.
  _BDAV_CREATED_INFO out = NameOnly(image->name);
  out.data.assign(writer.Output().data, writer.Output().data + writer.Output().length);
  m_result.playlist_files.push_back(std::move(out));
  return kBdavOk;
}

// Removes the playlists whose play items all use this clip, then the clip's information file. A
// playlist with items of clips 1 and 2 stays as it is when clip 1 is deleted.
int32_t CBDAVEditInfoFiles::DeleteClip(const _BDAV_CREATED_DISC_INFO& images, uint32_t clip) {
  bool changed = false;
  for (const _BDAV_CREATED_INFO& image : images.playlist_files) {
    CPlayListLoader loader;
    int32_t r = loader.LoadPlayListFile(DataOf(image), SizeOf(image), BDAV_PLAYLIST_REAL, NumberOf(image.name));
    if (r != kBdavOk) return r;
    if (loader.Entries().empty()) continue;
    const std::vector<_BDAV_PLAYITEM>& items = loader.Entries().front().file.playlist.items;
    // all_of is true for an empty range, so without the first test a playlist with no items would
    // count as using just this clip and be removed.
    const bool alone = !items.empty() && std::all_of(items.begin(), items.end(), [&](const _BDAV_PLAYITEM& p) {
      return NumberOf(reinterpret_cast<const char*>(p.Clip_Information_file_name)) == clip;
    });
    if (!alone) continue;
    // The first removal starts from the disc's info.bdav, the later ones from the result's.
    const std::vector<uint8_t> from = changed ? m_result.info_bdav.data : images.info_bdav.data;
    if ((r = RemoveFromInfo(from, NumberOf(image.name))) != kBdavOk) return r;
    changed = true;
    m_result.playlist_files.push_back(NameOnly(image.name));
  }
  // Ten characters and a terminator, as in 00001.clpi. The clip is reported even when no playlist
  // was removed; the result's info.bdav is then empty, meaning unchanged.
  char name[11] = {};
  CUMEUtility::CreateInfoNameISO646(name, clip, ".clpi");
  m_result.clip_files.push_back(NameOnly(name));
  return kBdavOk;
}

int32_t CBDAVEditInfoFiles::DeleteItem(const _BDAV_CREATED_DISC_INFO* images, const BDAVEDI_DELETE_ITEM_INFO* item,
                                       _BDAV_CREATED_DISC_INFO** out) {
  // Comes before the argument check, so even a refused call discards the previous result.
  Clear();
  if (!images || !item || !out) return kBdavInvalid;
  int32_t r;
  try {
    switch (item->what) {
      case BDAVEDI_DELETE_PLAYLIST:
        r = DeletePlayList(*images, *item);
        break;
      case BDAVEDI_DELETE_PLAY_ITEMS:
        r = DeletePlayItems(*images, *item);
        break;
      case BDAVEDI_DELETE_CLIP:
        r = DeleteClip(*images, item->number);
        break;
      default:
        r = kBdavInvalid;
    }
  } catch (const std::bad_alloc&) {
    r = kBdavNoMemory;
  }
  if (r != kBdavOk) {
    // A helper may have stored part of its result before failing, for instance DeleteClip after
    // its first playlist, so the rest is thrown away and out is not set.
    Clear();
    return r;
  }
  *out = &m_result;
  return kBdavOk;
}

// Finds the real playlist's first clip through a summary, lets the authoring wrapper create the
// files for an added playlist, and keeps the new info.bdav and the .vpls. The clip stays 0 when no
// playlist has the number.
int32_t CBDAVEditInfoFiles::NewUserPlaylist(const _BDAV_CREATED_DISC_INFO* images, uint32_t realPlaylist,
                                            const _BDAVWP_USER_PLAYLIST_INFO* playlist,
                                            _BDAV_CREATED_DISC_INFO** out) {
  Clear();
  if (!images || !playlist || !out) return kBdavInvalid;
  try {
    CBDAVGetDiscInfo summary;
    BDAVGDI_DISC_INFORMATION* info = nullptr;
    int32_t r = summary.GetDiscInformation(images, &info);
    if (r != kBdavOk) return r;
    uint32_t clip = 0;
    for (const BDAVGDI_PLAYLIST_INFORMATION& e : info->playlists)
      if (e.playlist_number == realPlaylist) {
        clip = e.first_clip_number;
        break;
      }
    CBDAVAuthoringWrapper wrapper;
    _BDAVWP_DISC_INFO disc;
    BDAVWP_setDefaultDiscInfo(&disc);
    disc.record_way = 1;
    disc.existing = images;
    if ((r = wrapper.SetConfigure(BDAVWP_ITEM_DISC, &disc)) != kBdavOk) return r;
    _BDAV_CREATED_DISC_INFO* created = nullptr;
    if ((r = wrapper.CreateInformationFilesForAddVPLS(&created, realPlaylist, clip, *playlist)) != kBdavOk) return r;
    // Success without a created playlist, here and below, leaves *out as the caller set it; a
    // caller that starts with null can tell the cases apart.
    if (!created) return kBdavOk;
    const _BDAV_CREATED_INFO* vpls = nullptr;
    for (const _BDAV_CREATED_INFO& p : created->playlist_files)
      if (p.name[6] == 'v' && !p.data.empty()) vpls = &p;
    if (!vpls) return kBdavOk;
    // Both are copied because the wrapper that created them is local and ends with this block.
    m_result.info_bdav = created->info_bdav;
    m_result.playlist_files.push_back(*vpls);
    *out = &m_result;
  } catch (const std::bad_alloc&) {
    Clear();
    return kBdavNoMemory;
  }
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB

using namespace _BDAV_AUTHORING_LIB;

// The nothrow form gives null instead of an exception, which must not leave this plain function. A
// null argument gets the same code as a failed allocation.
int32_t BDAVGDI_createHandle(BDAVGDI_HANDLE* handle) {
  if (handle) *handle = new (std::nothrow) CBDAVGetDiscInfo();
  return handle && *handle ? kBdavOk : kBdavNoMemory;
}

int32_t BDAVGDI_getDiscInformation(BDAVGDI_HANDLE handle, const _BDAV_CREATED_DISC_INFO* images,
                                   BDAVGDI_DISC_INFORMATION** out) {
  if (!handle) return kBdavOk;
  return handle->GetDiscInformation(images, out);
}

// Also ends the summary that BDAVGDI_getDiscInformation handed out, since it is a member of the
// object. A null handle does nothing.
int32_t BDAVGDI_deleteHandle(BDAVGDI_HANDLE handle) {
  delete handle;
  return kBdavOk;
}

int32_t BDAVEDI_createHandle(BDAVEDI_HANDLE* handle) {
  if (handle) *handle = new (std::nothrow) CBDAVEditInfoFiles();
  return handle && *handle ? kBdavOk : kBdavNoMemory;
}

int32_t BDAVEDI_deleteItem(BDAVEDI_HANDLE handle, const _BDAV_CREATED_DISC_INFO* images,
                           const BDAVEDI_DELETE_ITEM_INFO* item, _BDAV_CREATED_DISC_INFO** out) {
  if (!handle) return kBdavNullHandle;
  return handle->DeleteItem(images, item, out);
}

int32_t BDAVEDI_newUserPlaylist(BDAVEDI_HANDLE handle, const _BDAV_CREATED_DISC_INFO* images, uint32_t realPlaylist,
                                const _BDAVWP_USER_PLAYLIST_INFO* playlist, _BDAV_CREATED_DISC_INFO** out) {
  if (!handle) return kBdavNullHandle;
  return handle->NewUserPlaylist(images, realPlaylist, playlist, out);
}

// The created files returned by the delete and new-playlist calls belong to the handle and go with
// it, so copy them first.
int32_t BDAVEDI_deleteHandle(BDAVEDI_HANDLE handle) {
  delete handle;
  return kBdavOk;
}
