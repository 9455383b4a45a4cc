/*
 * Collects an authoring job or a load request item by item in a handle, checks it, then passes it
 * to the core that builds a database or the loader that reads one. The mode goes in first, since
 * it decides which parameter set the later settings reach; a title precedes its clips, and a clip
 * its marks, analysis result and pictures. Authoring runs through SetConfigure, DetectConfigure,
 * BDAV_doAuthoring and BDAV_getInfo; mode 10 through SetConfigure, BDAV_loadInfo and
 * BDAV_getDiscInfo. The loader serves both: it holds the existing database for limits, appending
 * and queries.
 */
#include "disc-writer/bdav/authoring/bdav_controller.h"

#include <cstring>
#include <memory>
#include <new>

#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

constexpr int32_t kBdavBadHandle = -20001;
constexpr int32_t kBdavNoDisc = -20550;
constexpr int32_t kBdavTooManyPlaylists = -20700;
constexpr int32_t kBdavTooManyClips = -20701;
constexpr int32_t kBdavTooManyMarks = -20702;
constexpr uint32_t kMaxThumbnailBytes = CUMEUtility::kPictureBytes;
constexpr uint32_t kClipsPerPlaylist = 255;

// Reads a number passed in the pointer argument itself; nothing is dereferenced, and bits above
// the low 32 are dropped.
uint32_t ValueOf(const void* value) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)); }

// Gives the first title with the id, in the order added, or null. The pointer goes into the titles
// vector, so it must not be kept across the addition of another title.
_BDAV_TITLE_INFO* FindTitle(_BDAV_AUTHORING_PARAMS& p, uint8_t id) {
  for (_BDAV_TITLE_INFO& t : p.titles)
    if (t.title_id == id) return &t;
  return nullptr;
}

// Looks the title up first, then the clip within it, so a file id needs to be distinct within its
// own title only. With skipDV the search passes over a DV clip and goes on to a later clip of the
// same id. Null means that either the title or the clip is absent.
_BDAV_FILE_INFO* FindFile(_BDAV_AUTHORING_PARAMS& p, uint8_t title, uint8_t file, bool skipDV = false) {
  _BDAV_TITLE_INFO* t = FindTitle(p, title);
  if (!t) return nullptr;
  for (_BDAV_FILE_INFO& f : t->files)
    if (f.file_id == file && !(skipDV && f.stream_type == BDAV_STREAM_DV)) return &f;
  return nullptr;
}

}  // namespace

// The clips in params merely point at these copies; this list owns them. The inner data is
// released before the record that refers to it is deleted.
CBDAVController::~CBDAVController() {
  for (_BDAVS_ATC_STREAM_INFO* copy : stream_copies) {
    CUMEUtility::ReleaseStreamInfo(copy);
    delete copy;
  }
}

int32_t CBDAVController::SetConfigure(uint32_t item, const void* value, uint32_t extra) {
  // Items whose value is a record that the switch reads unconditionally. The number items are left
  // out because 0 is a valid value there, and the progress and created disc items because their
  // own cases deal with null.
  const bool record = item == BDAV_ITEM_DISC || item == BDAV_ITEM_TITLE || item == BDAV_ITEM_FILE ||
                      item == BDAV_ITEM_MARK || item == BDAV_ITEM_STREAM_INFO || item == BDAV_ITEM_OTHER ||
                      item == BDAV_ITEM_THUMBNAIL || item == BDAV_ITEM_USER_PLAYLIST;
  if (record && !value) return kBdavOk;
  try {
    switch (item) {
      case BDAV_ITEM_MODE:
        mode = ValueOf(value);
        // The extra argument matters here and for the load file item; other items ignore it.
        params.alternative_version = extra == 1;
        return kBdavOk;
      case BDAV_ITEM_STREAM_MODE:
        params.stream_mode = ValueOf(value);
        return kBdavOk;
      case BDAV_ITEM_DISC:
        params.disc = *static_cast<const _BDAV_INFO_ITEM*>(value);
        return kBdavOk;
      case BDAV_ITEM_TITLE: {
        const auto* r = static_cast<const _BDAV_REAL_PLAYLIST_ITEM*>(value);
        _BDAV_TITLE_INFO& t = params.titles.emplace_back();
        t.title_id = r->title_id;
        t.playlist = r->playlist;
        return kBdavOk;
      }
      case BDAV_ITEM_FILE: {
        const auto* r = static_cast<const _BDAV_FILEITEM*>(value);
        _BDAV_TITLE_INFO* t = FindTitle(params, r->title_id);
        // A clip cannot be configured ahead of its title: the lookup fails and nothing is stored.
        if (!t) return kBdavInvalid;
        _BDAV_FILE_INFO& f = t->files.emplace_back();
        f.title_id = r->title_id;
        f.file_id = r->file_id;
        f.source_path = r->source_path;
        f.stream_type = r->stream_type;
        f.connection_kind = r->connection_kind;
        f.marks_flag = r->marks_flag;
        f.copy_mode = r->copy_mode;
        return kBdavOk;
      }
      case BDAV_ITEM_MARK: {
        const auto* r = static_cast<const _BDAV_MARK_POINT_INFO*>(value);
        _BDAV_FILE_INFO* f = FindFile(params, r->title_id, r->file_id);
        if (!f) return kBdavInvalid;
        f->marks.push_back(*r);
        return kBdavOk;
      }
      case BDAV_ITEM_STREAM_INFO: {
        const auto* r = static_cast<const _BDAV_FILEITEM_STREAM_INFO*>(value);
        // DV clips are passed over here, unlike in the mark and thumbnail items, which take the
        // first clip of the id whatever its stream type.
        _BDAV_FILE_INFO* f = FindFile(params, r->title_id, r->file_id, true);
        if (!f) return kBdavInvalid;
        // Without an analysis result the clip keeps the one it has, while the clip number and flag
        // below are still replaced.
        if (r->stream_info) {
          auto copy = std::make_unique<_BDAVS_ATC_STREAM_INFO>();
          if (const int32_t e = CUMEUtility::CopyStreamInfo(copy.get(), r->stream_info); e != kBdavOk) return e;
          // The list takes the pointer before the unique_ptr lets go: if push_back throws, the
          // record still has an owner. A second result for the same clip replaces the pointer, but
          // the earlier copy stays in the list until the handle is deleted.
          stream_copies.push_back(copy.get());
          f->stream_info = copy.release();
        }
        f->clip_number_given = r->clip_number_given;
        f->clip_number = r->clip_number;
        f->stream_flag = r->stream_flag;
        return kBdavOk;
      }
      // The target depends on the mode at this moment, so setting the mode afterwards would leave
      // these settings in the other parameter set.
      case BDAV_ITEM_OTHER:
        (Authoring() ? params.other : load_params.other) = *static_cast<const _BDAV_OTHER_INFO*>(value);
        return kBdavOk;
      case BDAV_ITEM_PROGRESS: {
        const auto* r = static_cast<const _BDAV_PROGRESS_INFO*>(value);
        // A null record clears the callback rather than being ignored.
        last_progress = r ? r->callback : nullptr;
        if (Authoring()) {
          params.progress = r ? r->callback : nullptr;
          params.progress_user = r ? r->user : nullptr;
        }
        return kBdavOk;
      }
      case BDAV_ITEM_CREATED_DISC: {
        if (mode == 0) return kBdavInvalid;
        if (!value) return kBdavOk;
        const auto* images = static_cast<const _BDAV_CREATED_DISC_INFO*>(value);
        if (Authoring()) {
          // Images count only for an append without an existing folder; otherwise they are
          // accepted and ignored. The record way and folder must therefore be set before this
          // item: images given first, while the record way is not yet append, are not loaded and
          // have to be given again.
          if (params.other.record_way != BDAV_RECORDWAY_APPEND || !params.other.existing_folder.empty()) return kBdavOk;
          if (const int32_t r = loader.LoadFromImages(*images); r != kBdavOk) return r;
          // Set after a successful load only; it lets DetectConfigure accept an append that names
          // no folder.
          params.loaded_from_outside = 1;
        } else {
          if (const int32_t r = loader.LoadFromImages(*images); r != kBdavOk) return r;
          load_params.loaded_from_outside = 1;
        }
        return kBdavOk;
      }
      case BDAV_ITEM_THUMBNAIL: {
        const auto* r = static_cast<const _BDAV_THUMBNAIL_DATA*>(value);
        // Kinds are 0 to 2, and the length is checked before any data is copied.
        if (r->length > kMaxThumbnailBytes || r->kind > 2) return kBdavInvalid;
        if (r->kind == 0) {
          if (const int32_t e = CUMEUtility::CheckAndCopyData(&params.disc_thumbnail, r->length, r->data, 2); e != kBdavOk)
            return e;
          params.disc_thumbnail_flag = 1;
        } else if (r->kind == 1) {
          _BDAV_TITLE_INFO* t = FindTitle(params, r->title_id);
          // The title must have been added with its thumbnail flag set; a clip's picture likewise
          // needs the clip's marks flag.
          if (!t || !t->playlist.thumbnail_flag) return kBdavInvalid;
          if (const int32_t e = CUMEUtility::CheckAndCopyData(&t->thumbnail, r->length, r->data, 2); e != kBdavOk)
            return e;
          t->thumbnail_data_flag = 1;
        } else {
          _BDAV_FILE_INFO* f = FindFile(params, r->title_id, r->file_id);
          if (!f || !f->marks_flag) return kBdavInvalid;
          _BDAV_PICTURE_DATA picture;
          picture.picture_index = r->picture_index;
          if (const int32_t e = CUMEUtility::CheckAndCopyData(&picture.picture, r->length, r->data, 1); e != kBdavOk)
            return e;
          // Pictures of a clip accumulate, one for each call, whereas a disc or title picture has
          // a single slot.
          f->mark_pictures.push_back(std::move(picture));
          f->mark_pictures_flag = 1;
        }
        return kBdavOk;
      }
      case BDAV_ITEM_USER_PLAYLIST: {
        const auto* r = static_cast<const _BDAV_VIRTUAL_PLAYLIST_ITEM*>(value);
        for (const _BDAV_VIRTUAL_PLAYLIST_ITEM& u : params.user_playlists)
          if (u.playlist_id == r->playlist_id) return kBdavOk;  // the first one of an id stays
        params.user_playlists.push_back(*r);
        return kBdavOk;
      }
      case BDAV_ITEM_LOAD_FILE:
        load_params.kind = ValueOf(value);
        load_params.number = extra;
        return kBdavOk;
      // An unknown item number is accepted without effect, so a mistyped one is not reported by
      // the result.
      default:
        return kBdavOk;
    }
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
}

// Compares the job's totals with the room the loader reports for the record way. When appending,
// the existing database must already be in the loader. Example: 3 titles and 2 user playlists need
// 5 playlists, so with 4 left the result is -20700.
int32_t CBDAVController::CheckDiscLimits() {
  _BDAV_DISC_LIMITED_INFO left;
  if (const int32_t r = loader.CalculateDiscLimited(params.other.record_way, &left); r != kBdavOk) return r;
  // Titles and user playlists alike become playlists that info.bdav lists.
  if (static_cast<int64_t>(params.titles.size() + params.user_playlists.size()) > left.playlists_left)
    return kBdavTooManyPlaylists;
  int64_t marks = 0, clips = 0;
  for (const _BDAV_TITLE_INFO& t : params.titles) {
    // 255 clips in one title pass, 256 fail, however much room the disc has.
    if (t.files.size() > kClipsPerPlaylist) return kBdavTooManyClips;
    // A title's thumbnail takes up one mark. With the thumbnail flag set and two flagged clips of
    // 10 and 5 marks the title counts 16; marks of a clip whose marks flag is 0 do not count.
    int64_t titleMarks = t.playlist.thumbnail_flag ? 1 : 0;
    for (const _BDAV_FILE_INFO& f : t.files)
      if (f.marks_flag) titleMarks += static_cast<int64_t>(f.marks.size());
    // The smaller of the fixed limit and the loader's figure applies to each playlist; the
    // disc-wide total is tested after the loops.
    if (titleMarks > std::min<int64_t>(CBDAVInfoLoader::kMarksPerPlaylist, left.marks_per_playlist))
      return kBdavTooManyMarks;
    marks += titleMarks;
    clips += static_cast<int64_t>(t.files.size());
  }
  for (const _BDAV_VIRTUAL_PLAYLIST_ITEM& u : params.user_playlists) {
    const int64_t userMarks = static_cast<int64_t>(u.marks.size());
    if (userMarks > std::min<int64_t>(CBDAVInfoLoader::kMarksPerPlaylist, left.marks_per_playlist))
      return kBdavTooManyMarks;
    marks += userMarks;
  }
  if (marks > left.marks_left) return kBdavTooManyMarks;
  if (clips > left.play_items_left) return kBdavTooManyClips;
  return kBdavOk;
}

// Checks the configuration for the current mode. It also has lasting effects the later steps rely
// on: it may load the seek functions and read the existing database into the loader.
int32_t CBDAVController::DetectConfigure() {
  if (mode == 10) {
    const bool noSource = load_params.other.existing_folder.empty() && !load_params.loaded_from_outside;
    // Loading from a folder in the append way needs either a folder name or images given
    // beforehand.
    if (load_params.kind == BDAV_LOAD_FOLDER && noSource && load_params.other.record_way == BDAV_RECORDWAY_APPEND)
      return kBdavInvalid;
    return kBdavOk;
  }
  bool scanned = false;
  for (const _BDAV_TITLE_INFO& t : params.titles)
    for (const _BDAV_FILE_INFO& f : t.files) {
      // One clip without an analysis result is enough to need the seek functions, so after the
      // first such clip the rest are skipped. DV clips never ask for them.
      if (scanned || f.stream_info || f.stream_type == BDAV_STREAM_DV) continue;
      if (params.stream_mode == 1) return kBdavInvalid;
      // File mode analyses the clip itself: the seek functions are needed.
      if (const int32_t r = lib_func.DyncLoadSeekLib(); r != kBdavOk) return r;
      scanned = true;
    }
  // This must come before CheckDiscLimits, which asks the loader what room is left. A folder takes
  // precedence over images; with neither, there is nothing to append to.
  if (params.other.record_way == BDAV_RECORDWAY_APPEND) {
    if (!params.other.existing_folder.empty()) {
      if (const int32_t r = loader.LoadDiscInfo(params.other.existing_folder); r != kBdavOk) return r;
    } else if (!params.loaded_from_outside) {
      return kBdavNoDisc;
    }
  }
  if (const int32_t r = CheckDiscLimits(); r != kBdavOk) return r;
  // An output folder may be empty only when the result goes to memory.
  if (!params.other.output_to_memory && params.other.output_folder.empty()) return kBdavInvalid;
  if (params.other.record_way > BDAV_RECORDWAY_APPEND) return kBdavInvalid;
  return kBdavOk;
}

}  // namespace _BDAV_AUTHORING_LIB

using namespace _BDAV_AUTHORING_LIB;

uint32_t BDAV_getLibraryVersion() { return 0x4000000; }

int32_t BDAV_createHandle(BDAV_HANDLE* handle) {
  if (!handle) return kBdavNullHandle;
  *handle = new (std::nothrow) CBDAVController();
  return *handle ? kBdavOk : kBdavNoMemory;
}

int32_t BDAV_setConfigure(BDAV_HANDLE handle, uint32_t item, const void* value, uint32_t extra) {
  return handle ? handle->SetConfigure(item, value, extra) : kBdavNullHandle;
}

int32_t BDAV_detectConfigure(BDAV_HANDLE handle) { return handle ? handle->DetectConfigure() : kBdavNullHandle; }

// Does not check the configuration itself, so BDAV_detectConfigure has to run first. The core
// receives pointers to members of this same handle, which must therefore outlive its use of them.
int32_t BDAV_doAuthoring(BDAV_HANDLE handle) {
  if (!handle) return kBdavNullHandle;
  if (!handle->Authoring()) return kBdavNullHandle;
  handle->core.SetAuthParams(&handle->params);
  // The core gets null when the seek functions were not loaded, as when every clip came with its
  // analysis result.
  handle->core.SetLibFunc(handle->lib_func.loaded ? &handle->lib_func : nullptr);
  handle->core.SetDiscInfo(handle->params.other.record_way == BDAV_RECORDWAY_APPEND ? &handle->loader : nullptr);
  return handle->core.CreateBDAVInfo();
}

// On success the caller owns the record and gives it back through BDAV_releaseMemory kind 0. On
// failure the record is deleted here and *out is left untouched.
int32_t BDAV_getInfo(BDAV_HANDLE handle, uint32_t, _BDAV_CREATED_DISC_INFO** out) {
  if (!handle) return kBdavNullHandle;
  if (!handle->Authoring() || !out) return kBdavInvalid;
  auto* disc = new (std::nothrow) _BDAV_CREATED_DISC_INFO();
  if (!disc) return kBdavNoMemory;
  if (const int32_t r = handle->core.GetCreatedDisc(disc); r != kBdavOk) {
    delete disc;
    return r;
  }
  *out = disc;
  return kBdavOk;
}

int32_t BDAV_getClipNameList(BDAV_HANDLE handle, _BDAV_USE_CLIP_NAME_LIST* list) {
  if (!handle) return kBdavNullHandle;
  // Outside the authoring modes the result is 0 and the list is not touched, even when it is null.
  if (!handle->Authoring()) return kBdavOk;
  if (!list) return kBdavNoEntry;
  try {
    *list = handle->core.ClipNameList();
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

int32_t BDAV_loadInfo(BDAV_HANDLE handle, const uint8_t* data, uint32_t size) {
  if (!handle) return kBdavNullHandle;
  if (handle->mode != 10) return kBdavNullHandle;
  int32_t r = kBdavOk;
  _BDAV_LOAD_INFO_PARAMS& p = handle->load_params;
  // Images loaded through the created disc item are already in the loader, so reading is skipped
  // and the call succeeds at once.
  if (!p.loaded_from_outside && p.other.record_way == BDAV_RECORDWAY_APPEND)
    r = p.kind == BDAV_LOAD_FOLDER ? handle->loader.LoadDiscInfo(p.other.existing_folder)
                                   : handle->loader.LoadOne(p.kind, p.number, data, size);
  // The request is used up whether or not the load succeeded: kind, number and other settings must
  // be given again before the next load. What the loader holds is not affected by this line.
  p = _BDAV_LOAD_INFO_PARAMS();
  return r;
}

int32_t BDAV_getDiscInfo(BDAV_HANDLE handle, uint32_t kind, const void* parameter, void* result) {
  if (!handle) return kBdavNullHandle;
  if (handle->mode != 10) return kBdavNullHandle;
  // The kind decides the real types behind the two void pointers, so the caller must pass matching
  // records.
  return handle->loader.GetDiscInfo(kind, parameter, result);
}

int32_t BDAV_releaseInfo(BDAV_HANDLE handle) {
  if (!handle) return kBdavNullHandle;
  if (handle->mode != 10) return kBdavNullHandle;
  handle->loader.ReleaseDiscInfo();
  return kBdavOk;
}

// The kind must match the record's real type, since the pointer is cast without a check. Kind 0
// deletes the record itself; kinds 1 to 3 and 6 only empty a record that stays the caller's.
int32_t BDAV_releaseMemory(uint32_t kind, void* record) {
  if (!record) return kBdavOk;
  switch (kind) {
    case 0:
      delete static_cast<_BDAV_CREATED_DISC_INFO*>(record);
      break;
    case 1:
      *static_cast<_BDAV_DISC_GENERAL_INFO*>(record) = _BDAV_DISC_GENERAL_INFO();
      break;
    case 2:
      *static_cast<_BDAV_DISC_PLAYLIST_PLAYITEM_INFO*>(record) = _BDAV_DISC_PLAYLIST_PLAYITEM_INFO();
      break;
    case 3:
      *static_cast<_BDAV_DISC_PLAYLIST_MARK_INFO*>(record) = _BDAV_DISC_PLAYLIST_MARK_INFO();
      break;
    case 6:
      static_cast<_BDAV_USE_CLIP_NAME_LIST*>(record)->entries.clear();
      break;
    default:  // kinds 4 and 5: the lists of the database editor, which hands none out yet
      break;
  }
  return kBdavOk;
}

// Null is accepted with result 0, unlike in the other handle functions. Deleting the handle also
// frees the copied analysis results; images already handed out by BDAV_getInfo need their own
// release.
int32_t BDAV_deleteHandle(BDAV_HANDLE handle) {
  delete handle;
  return kBdavOk;
}
