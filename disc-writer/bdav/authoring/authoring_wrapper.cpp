/*
 * Collects a disc description, recorded contents and user playlists, and drives the BDAV_
 * authoring library with them to build the disc's database files in memory. SetConfigure stores
 * copies of the records, DetectConfigure checks and locks them, and CreateInformationFiles feeds
 * them to a fresh library handle title by title. A second path adds a user playlist to the images
 * of an existing disc, taking its clock values from the clip information found there. On both
 * paths, times in milliseconds from the start of the recording become 45 kHz stamps within one STC
 * sequence. The BDAVWP_ functions at the end wrap the class for callers that hold a handle.
 */
#include "disc-writer/bdav/authoring/authoring_wrapper.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/bdav/authoring/authoring_codes.h"
#include "disc-writer/bdav/authoring/clip_loader.h"
#include "disc-writer/bdav/authoring/playlist.h"
#include "disc-writer/bdav/authoring/ume_utility.h"

namespace _BDAV_AUTHORING_LIB {

namespace {

// MPEG presentation times are 33-bit counts at 90 kHz; halved to 45 kHz they fit 32 bits. Both
// wrap, so differences and sums are taken modulo these values.
constexpr uint64_t kPts33 = 1ull << 33;
constexpr uint64_t kTime32 = 1ull << 32;

// Carries a plain number in the record argument of BDAV_setConfigure, for the items that take a
// mode instead of a record.
const void* V(uint32_t v) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(v)); }

// One H.264 video stream (coding type 0x1B) in any STC sequence is enough. The overload below asks
// the same of a loaded clip information file.
bool IsMPEG4AVCVideo(const _BDAVS_ATC_STREAM_INFO& info) {
  for (const _BDAVS_STC_STREAM_INFO& s : info.stc)
    for (const _BDAVS_VIDEO_STREAM_INFO& v : s.video)
      if (v.stream_coding_type == 0x1B) return true;
  return false;
}

bool IsMPEG4AVCVideo(const _BDAV_CLPI& clpi) {
  for (const _BDAV_PROGRAM_SEQUENCE& p : clpi.program_info.programs)
    for (const _BDAV_PROGRAM_STREAM& s : p.streams)
      if (s.coding.stream_coding_type == 0x1B) return true;
  return false;
}

// The first sequence whose end (counted from the recording's start, in 90 kHz ticks) lies
// after the start time (at or after it with `atOrAfter`), and the ticks before it.
template <class Sequences, class Duration>
int32_t Choose(const Sequences& seqs, int64_t startMs, bool atOrAfter, Duration durationOf,
               size_t* index, int64_t* before90) {
  // With two sequences of 10 s (900000 ticks each), a start of 12000 ms is tick 1080000: the first
  // ends too early, so index 1 is chosen with 900000 ticks before it.
  int64_t c = 0;
  for (size_t i = 0; i < seqs.size(); ++i) {
    const int64_t end = c + durationOf(seqs[i]);
    // The two tests differ only on a boundary: in that example 10000 ms belongs to the second
    // sequence, or to the first with atOrAfter.
    if (atOrAfter ? end >= startMs * 90 : end > startMs * 90) {
      *index = i;
      *before90 = c;
      return kBdavOk;
    }
    c = end;
  }
  // The start lies past the last sequence, or there is none; index and before90 are left as they
  // were.
  return kBdavInvalid;
}

// Adds the distance into the sequence, halved from 90 to 45 kHz, to the sequence's start. For a
// start of 45000, 12000 ms and 900000 ticks before, that is 45000 + 180000 / 2 = 135000.
uint32_t At45k(uint64_t start45, int64_t ms, int64_t before90) {
  return static_cast<uint32_t>((start45 + static_cast<uint64_t>(ms * 90 - before90) / 2) % kTime32);
}

}  // namespace

void SetPlayListParams(const _BDAVWP_PLAYLIST_PARAMS& in, uint8_t avc, uint8_t flag_3d, _BDAV_PLAYLIST_ITEM* out) {
  *out = _BDAV_PLAYLIST_ITEM();
  // The whole record was just reset, so fields not set below keep their defaults. marks_flag is
  // one of them, and a caller that needs it must set it after this call.
  out->character_set = in.character_set;
  out->flag_3d = flag_3d;
  // A name of invalid length is dropped, not cut.
  if (in.name_length >= 1 && in.name_length <= 255) {
    std::memcpy(out->name, in.name, in.name_length);
    out->name_length = in.name_length;
  }
  // All 20 bytes are copied whatever the length says; only the length is limited.
  std::memcpy(out->channel_name, in.channel_name, sizeof out->channel_name);
  out->channel_name_length = std::min<uint32_t>(in.channel_name_length, 20);
  out->channel_number = in.channel_number;
  // The five time zone bytes are spread over separate fields: the hours are byte 3, between the
  // flags.
  out->playlist_flag3 = in.time_zone.bytes[0];
  out->playlist_flag4 = in.time_zone.bytes[1];
  out->playlist_flag5 = in.time_zone.bytes[2];
  out->time_zone = in.time_zone.bytes[3];
  out->playlist_flag6 = in.time_zone.bytes[4];
  out->record_time = in.record_time;
  out->maker_ID = in.maker_ID;
  out->maker_model_code = in.maker_model_code;
  out->mpeg4_avc = avc;
}

// Finds the STC sequence that holds start and expresses both times in its clock. The end is not
// looked up itself, so one that lies in a later sequence is still counted on from this one.
int32_t CBDAVAuthoringWrapper::GetCurTime(const _BDAVS_ATC_STREAM_INFO& info, int64_t start, int64_t end,
                                          uint8_t* sequence, uint32_t* in, uint32_t* out) {
  size_t i = 0;
  int64_t before = 0;
  const auto duration = [](const _BDAVS_STC_STREAM_INFO& s) {
    // The modulo handles a clock that wraps inside the sequence: from 2^33 - 90000 to 90000 is
    // 180000 ticks, or 2 s.
    return static_cast<int64_t>(static_cast<uint64_t>(s.presentation_end - s.presentation_start) % kPts33);
  };
  // The strict test puts a start on a boundary into the next sequence, and refuses one at the very
  // end of the recording.
  if (Choose(info.stc, start, false, duration, &i, &before) != kBdavOk) return kBdavInvalid;
  const uint64_t s45 = static_cast<uint64_t>(info.stc[i].presentation_start) / 2;
  *sequence = static_cast<uint8_t>(i);
  *in = At45k(s45, start, before);
  *out = At45k(s45, end, before);
  return kBdavOk;
}

int32_t CBDAVAuthoringWrapper::GetCurTime(const _BDAV_CLPI& clpi, int64_t start, int64_t end, uint8_t* sequence,
                                          uint32_t* in, uint32_t* out) {
  std::vector<_BDAV_STC_SEQUENCE> seqs;
  // The sequences of all ATC sequences are joined into one list, so the index returned counts
  // across them.
  for (const _BDAV_ATC_SEQUENCE& a : clpi.sequence_info.atc) seqs.insert(seqs.end(), a.stc.begin(), a.stc.end());
  size_t i = 0;
  int64_t before = 0;
  // 45 kHz durations modulo 2^32, counted here in 90 kHz ticks.
  const auto duration = [](const _BDAV_STC_SEQUENCE& s) {
    // The difference must be cut to 32 bits before it is doubled, or a clock that wraps would give
    // a negative duration.
    return static_cast<int64_t>(static_cast<uint32_t>(s.presentation_end_time - s.presentation_start_time)) * 2;
  };
  // Here a start on a boundary stays in the earlier sequence, and the exact end of the recording
  // is accepted, unlike in the overload for analysis results.
  if (Choose(seqs, start, true, duration, &i, &before) != kBdavOk) return kBdavInvalid;
  *sequence = static_cast<uint8_t>(i);
  *in = At45k(seqs[i].presentation_start_time, start, before);
  *out = At45k(seqs[i].presentation_start_time, end, before);
  return kBdavOk;
}

// Serves both kinds of source through the GetCurTime overloads. The result is reset first, so the
// caller has to fill in title_id and file_id afterwards.
template <class Source>
int32_t CBDAVAuthoringWrapper::SetMark(const _BDAVWP_MARK_INFO& mark, const Source& source,
                                       const std::vector<_BDAV_VIRTUAL_PLAYITEM>* items,
                                       _BDAV_MARK_POINT_INFO* result) {
  *result = _BDAV_MARK_POINT_INFO();
  result->unused = mark.mark_type;
  if (mark.name_length >= 1 && mark.name_length <= 24) {
    std::memcpy(result->name, mark.name, mark.name_length);
    result->name_length = static_cast<uint8_t>(mark.name_length);
  }
  uint8_t sequence = 0;
  uint32_t time = 0, unusedOut = 0;
  // A mark is a single moment, so its time serves as start and end and the second stamp is
  // ignored.
  if (const int32_t r = GetCurTime(source, mark.time, mark.time, &sequence, &time, &unusedOut); r != kBdavOk) return r;
  result->time_stamp = time;
  // Without play items, as for a real playlist, the index of the STC sequence serves as the play
  // item index.
  if (!items) {
    result->play_item_index = sequence;
    return kBdavOk;
  }
  for (size_t i = 0; i < items->size(); ++i) {
    const _BDAV_VIRTUAL_PLAYITEM& p = (*items)[i];
    const uint32_t in = static_cast<uint32_t>(p.IN_time), out = static_cast<uint32_t>(p.OUT_time);
    // An item whose OUT is below its IN runs across the 32-bit wrap. With IN 0xFFFFFF00 and OUT
    // 0x100, time 0x50 is held because it is below OUT.
    const bool holds = out >= in ? time >= in && time <= out : time >= in || time < out;
    // The sequence must match too, since the same stamp can occur in more than one STC sequence.
    if (p.STC_index == sequence && holds) {
      result->play_item_index = static_cast<uint8_t>(i);
      return kBdavOk;
    }
  }
  return kBdavOk;  // no play item holds it: index 0
}

// Turns the play units of one user playlist into play items of a single clip, then places its
// marks. On failure the result may be partly filled and should not be used.
template <class Source>
int32_t CBDAVAuthoringWrapper::SetUserPlayList(const _BDAVWP_USER_PLAYLIST_INFO& in, uint32_t clip,
                                               const Source& source, uint8_t avc, uint8_t flag_3d,
                                               _BDAV_VIRTUAL_PLAYLIST_ITEM* result) {
  try {
    *result = _BDAV_VIRTUAL_PLAYLIST_ITEM();
    result->playlist_id = static_cast<uint8_t>(in.user_playlist_id);
    SetPlayListParams(in.playlist, avc, flag_3d, &result->playlist);
    for (const _BDAVWP_PLAYUNIT_INFO& unit : in.play_units) {
      _BDAV_VIRTUAL_PLAYITEM item;
      item.clip_number = clip;
      item.connection_condition = 1;
      uint32_t t0 = 0, t1 = 0;
      if (const int32_t r = GetCurTime(source, unit.start, unit.end, &item.STC_index, &t0, &t1); r != kBdavOk) return r;
      item.IN_time = t0;
      item.OUT_time = t1;
      result->play_items.push_back(item);
    }
    // The marks have to come after the units, because SetMark searches the finished play items.
    for (const _BDAVWP_MARK_INFO& mark : in.marks) {
      _BDAV_MARK_POINT_INFO point;
      if (const int32_t r = SetMark(mark, source, &result->play_items, &point); r != kBdavOk) return r;
      result->marks.push_back(point);
    }
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

// A call after the lock or with a null record changes nothing and still returns kBdavOk, so that
// code does not prove the record was stored.
int32_t CBDAVAuthoringWrapper::SetConfigure(uint32_t item, const void* record) {
  if (m_locked || !record) return kBdavOk;
  try {
    // The disc record replaces the one before it, whereas for contents and user playlists the
    // first record with an id stays and later ones are ignored.
    if (item == BDAVWP_ITEM_DISC) {
      m_disc = *static_cast<const _BDAVWP_DISC_INFO*>(record);
    } else if (item == BDAVWP_ITEM_CONTENTS) {
      const auto* c = static_cast<const _BDAVWP_RECORD_CONTENTS_INFO*>(record);
      for (const Contents& have : m_contents)
        if (have.info.contents_id == c->contents_id) return kBdavOk;
      m_contents.push_back({*c, {}});
    } else if (item == BDAVWP_ITEM_USER_PLAYLIST) {
      const auto* u = static_cast<const _BDAVWP_USER_PLAYLIST_INFO*>(record);
      // A user playlist is kept with the contents it names, so those must be set first. When no
      // contents match, nothing is stored and the result is still kBdavOk.
      for (Contents& have : m_contents)
        if (have.info.contents_id == u->contents_id) {
          for (const _BDAVWP_USER_PLAYLIST_INFO& p : have.user_playlists)
            if (p.user_playlist_id == u->user_playlist_id) return kBdavOk;
          have.user_playlists.push_back(*u);
          return kBdavOk;
        }
    }
  } catch (const std::bad_alloc&) {
    return kBdavNoMemory;
  }
  return kBdavOk;
}

// Locks the configuration until ReleaseClass; once locked, a further call does nothing.
int32_t CBDAVAuthoringWrapper::DetectConfigure() {
  if (m_locked) return kBdavOk;
  if (m_contents.empty()) return kBdavInvalid;
  // CreateInformationFiles dereferences each stream_info without a test of its own and relies on
  // this check.
  for (const Contents& c : m_contents)
    if (!c.info.stream_info) return kBdavInvalid;
  BDAV_deleteHandle(m_handle);
  m_handle = nullptr;
  m_locked = true;
  return kBdavOk;
}

// Starts every run on a new library handle, so nothing configured in an earlier run is carried
// over. The first failing step's code is kept and skips the steps after it.
int32_t CBDAVAuthoringWrapper::OpenLibrary() {
  BDAV_deleteHandle(m_handle);
  m_handle = nullptr;
  int32_t r = BDAV_createHandle(&m_handle);
  if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_MODE, V(m_disc.mode_selector ? 2 : 1), m_disc.version_selector);
  if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_STREAM_MODE, V(1), 0);
  _BDAV_INFO_ITEM disc;
  disc.character_set = m_disc.character_set;
  // The length is limited to the size of the name buffer before the copy below uses it.
  disc.name_length = std::min<uint32_t>(m_disc.name_length, 255);
  std::memcpy(disc.name, m_disc.name, disc.name_length);
  if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_DISC, &disc, 0);
  _BDAV_OTHER_INFO other;
  // With output to memory no folder is set; Author fetches the files from the library.
  other.output_to_memory = 1;
  other.record_way = m_disc.record_way;
  if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_OTHER, &other, 0);
  // Only a disc that is appended to needs its present database, and the step is skipped when no
  // images were given.
  if (r == kBdavOk && m_disc.record_way == BDAV_RECORDWAY_APPEND && m_disc.existing)
    r = BDAV_setConfigure(m_handle, BDAV_ITEM_CREATED_DISC, m_disc.existing, 0);
  return r;
}

// Each contents record becomes one title with one clip. Playlist, clip, analysis result and marks
// are set in that order, tied together by the title id and file id 1; its user playlists follow.
int32_t CBDAVAuthoringWrapper::CreateInformationFiles(_BDAV_CREATED_DISC_INFO** out) {
  if (!m_locked) return kBdavInvalid;
  int32_t r = OpenLibrary();
  for (size_t n = 0; n < m_contents.size() && r == kBdavOk; ++n) {
    const Contents& c = m_contents[n];
    const _BDAVS_ATC_STREAM_INFO& info = *c.info.stream_info;
    const uint8_t avc = IsMPEG4AVCVideo(info), flag_3d = info.flag_3d == 1;
    // A title id has 8 bits, so contents ids stay distinct as titles only from 0 to 255.
    const uint8_t title = static_cast<uint8_t>(c.info.contents_id);
    const uint8_t marks = !c.info.marks.empty();
    _BDAV_REAL_PLAYLIST_ITEM playlist;
    playlist.title_id = title;
    SetPlayListParams(c.info.playlist, avc, flag_3d, &playlist.playlist);
    // Must follow SetPlayListParams, which resets the whole playlist record.
    playlist.playlist.marks_flag = marks;
    r = BDAV_setConfigure(m_handle, BDAV_ITEM_TITLE, &playlist, 0);
    _BDAV_FILEITEM file;
    file.title_id = title;
    file.file_id = 1;
    file.stream_type = c.info.stream_type;
    file.marks_flag = marks;
    if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_FILE, &file, 0);
    _BDAV_FILEITEM_STREAM_INFO stream;
    stream.title_id = title;
    stream.file_id = 1;
    // Only the address of the analysis result is handed over here.
    stream.stream_info = &info;
    stream.clip_number_given = 1;
    stream.clip_number = c.info.clip_number;
    stream.stream_flag = avc;
    if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_STREAM_INFO, &stream, 0);
    for (size_t i = 0; i < c.info.marks.size() && r == kBdavOk; ++i) {
      _BDAV_MARK_POINT_INFO point;
      r = SetMark(c.info.marks[i], info, nullptr, &point);
      // The ids are set after SetMark because it clears the record. The mark reaches the library
      // only if its time could be placed.
      point.title_id = title;
      point.file_id = 1;
      if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_MARK, &point, 0);
    }
    for (size_t u = 0; u < c.user_playlists.size() && r == kBdavOk; ++u) {
      _BDAV_VIRTUAL_PLAYLIST_ITEM item;
      // The play items use the clip number given to the library above, so they refer to this
      // title's own clip.
      r = SetUserPlayList(c.user_playlists[u], c.info.clip_number, info, avc, flag_3d, &item);
      if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_USER_PLAYLIST, &item, 0);
    }
  }
  return r == kBdavOk ? Author(out) : r;
}

// Adds one user playlist to an existing disc. It needs neither the lock nor any contents record:
// the clip and the playlist are looked up by number among the existing images.
int32_t CBDAVAuthoringWrapper::CreateInformationFilesForAddVPLS(_BDAV_CREATED_DISC_INFO** out,
                                                                uint32_t playlistNumber, uint32_t clipNumber,
                                                                const _BDAVWP_USER_PLAYLIST_INFO& playlist) {
  int32_t r = OpenLibrary();
  if (r != kBdavOk) return r;
  if (!m_disc.existing) return kBdavInvalid;
  CBDAVClipLoader clips;
  CPlayListLoader playlists;
  bool clipFound = false, playlistFound = false;
  for (const _BDAV_CREATED_INFO& c : m_disc.existing->clip_files)
    if (!clipFound && CUMEUtility::Change_ISO646_to_ul(c.name) == clipNumber) {
      if ((r = clips.LoadClpi(c.data.empty() ? nullptr : c.data.data(), static_cast<uint32_t>(c.data.size()),
                              clipNumber)) != kBdavOk)
        return r;
      clipFound = true;
    }
  for (const _BDAV_CREATED_INFO& p : m_disc.existing->playlist_files)
    if (!playlistFound && CUMEUtility::Change_ISO646_to_ul(p.name) == playlistNumber) {
      // Names are five digits, a dot and the extension, so index 6 is the extension's first
      // letter: the 'v' of "00012.vpls" marks a virtual playlist.
      const uint32_t type = p.name[6] == 'v' ? BDAV_PLAYLIST_VIRTUAL : BDAV_PLAYLIST_REAL;
      if ((r = playlists.LoadPlayListFile(p.data.empty() ? nullptr : p.data.data(), static_cast<uint32_t>(p.data.size()),
                                          type, playlistNumber)) != kBdavOk)
        return r;
      playlistFound = true;
    }
  // Both files must have been found, and this also guarantees that the front() calls below have an
  // entry to return.
  if (!clipFound || !playlistFound || clips.Clips().empty()) return kBdavInvalid;
  const _BDAV_CLPI& clpi = clips.Clips().front().clpi;
  const uint8_t avc = IsMPEG4AVCVideo(clpi);
  // The 3D flag is taken from the existing playlist, while the H.264 flag comes from the clip
  // information.
  const uint8_t flag_3d = playlists.Entries().front().file.ui.flag_3d;
  _BDAV_VIRTUAL_PLAYLIST_ITEM item;
  r = SetUserPlayList(playlist, clipNumber, clpi, avc, flag_3d, &item);
  if (r == kBdavOk) r = BDAV_setConfigure(m_handle, BDAV_ITEM_USER_PLAYLIST, &item, 0);
  return r == kBdavOk ? Author(out) : r;
}

// Checks the library's configuration, authors, then fetches the images. With a null out the
// authoring still runs but no images are fetched.
int32_t CBDAVAuthoringWrapper::Author(_BDAV_CREATED_DISC_INFO** out) {
  int32_t r = BDAV_detectConfigure(m_handle);
  if (r == kBdavOk) r = BDAV_doAuthoring(m_handle);
  if (r == kBdavOk && out) {
    // The wrapper keeps ownership of the images it hands out: the next successful run with an out
    // pointer, or ReleaseClass, releases them, so callers must not use an older pointer after
    // that.
    BDAV_releaseMemory(BDAV_RELEASE_CREATED_DISC, m_images);
    m_images = nullptr;
    r = BDAV_getInfo(m_handle, 0, &m_images);
    *out = m_images;
  }
  return r;
}

// Returns the object to its unconfigured state. Clearing the lock lets SetConfigure take records
// again.
void CBDAVAuthoringWrapper::ReleaseClass() {
  BDAV_deleteHandle(m_handle);
  m_handle = nullptr;
  BDAV_releaseMemory(BDAV_RELEASE_CREATED_DISC, m_images);
  m_images = nullptr;
  m_locked = false;
  m_disc = _BDAVWP_DISC_INFO();
  m_contents.clear();
}

}  // namespace _BDAV_AUTHORING_LIB

using namespace _BDAV_AUTHORING_LIB;

uint32_t BDAVWP_getLibraryVersion() { return 0x4000000; }

int32_t BDAVWP_createHandle(BDAVWP_HANDLE* handle) {
  // The handle functions here answer a null handle with this code instead of failing;
  // BDAVWP_deleteHandle accepts null and returns kBdavOk.
  if (!handle) return -20001;
  *handle = new (std::nothrow) CBDAVAuthoringWrapper();
  return *handle ? kBdavOk : kBdavNoMemory;
}

int32_t BDAVWP_setConfigure(BDAVWP_HANDLE handle, uint32_t item, const void* record, uint32_t) {
  return handle ? handle->SetConfigure(item, record) : -20001;
}

int32_t BDAVWP_detectConfigure(BDAVWP_HANDLE handle) { return handle ? handle->DetectConfigure() : -20001; }

int32_t BDAVWP_createInformationFiles(BDAVWP_HANDLE handle, _BDAV_CREATED_DISC_INFO** out) {
  return handle ? handle->CreateInformationFiles(out) : -20001;
}

int32_t BDAVWP_deleteHandle(BDAVWP_HANDLE handle) {
  delete handle;
  return kBdavOk;
}

void BDAVWP_setDefaultDiscInfo(_BDAVWP_DISC_INFO* disc) {
  if (disc) *disc = _BDAVWP_DISC_INFO();
}

void BDAVWP_setDefaultPLParams(_BDAVWP_PLAYLIST_PARAMS* params) {
  if (!params) return;
  *params = _BDAVWP_PLAYLIST_PARAMS();
  // Set explicitly because the field's meaning of 0 further on is "use the library's default".
  params->maker_ID = kDefaultMakerID;
  // Japan time, from the clock's UTC: the broken-down UTC of the instant nine hours later.
  const std::time_t japan =
      std::chrono::system_clock::to_time_t(tolva::wall_now() + std::chrono::hours(9));
  // Shifting the instant and reading it as UTC keeps the machine's own time zone out of it: 20:00
  // UTC on 31 December becomes 05:00 on 1 January. If the conversion fails, the default record
  // time stays.
  std::tm tm{};
  if (!gmtime_r(&japan, &tm)) return;
  // struct tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
  params->record_time = {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                         static_cast<uint8_t>(tm.tm_mday),         static_cast<uint8_t>(tm.tm_hour),
                         static_cast<uint8_t>(tm.tm_min),          static_cast<uint8_t>(tm.tm_sec)};
}
