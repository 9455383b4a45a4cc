/*
 * Turns an analysed stream and its settings into the database files of a BDAV disc. DoAuthor
 * drives the work: it reads what the disc holds, sums the play time, fills the contents record and
 * the user playlist records, hands them to the BDAVWP wrapper and writes the result. Times are 27
 * MHz ticks here and milliseconds in the wrapper's records. GetPlayTime27MHz collects the sequence
 * boundaries in m_boundaries and SetOneUserPlayList cuts play items at them, so the play time must
 * be taken first.
 */
#include "disc-writer/bdav/bdav_author.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "disc-writer/bdav/database_directory.h"

namespace BDAV_AUTHOR {

namespace {

constexpr int64_t kPresentationWrap = int64_t{1} << 33;  // 90 kHz times are 33-bit

// The length of one sequence, from 90 kHz to 27 MHz by the factor 300. The remainder is negative
// when the clock wrapped between start and end, hence the correction: a start 90,000 before the
// wrap and an end at 90,000 give 180,000, or 54,000,000 ticks.
int64_t SequenceTicks(const _BDAVS_STC_STREAM_INFO& s) {
  int64_t d = (s.presentation_end - s.presentation_start) % kPresentationWrap;
  if (d < 0) d += kPresentationWrap;
  return d * 300;
}

// A start time that says none: 0, 0xFFFFFFFF or all ones.
bool HasStartTime(int64_t seconds) { return seconds != 0 && seconds != 0xFFFFFFFFll && seconds != -1; }

// A code with no translation (0) falls back to 16.
uint32_t CharSetOf(uint32_t moveCode) {
  const uint32_t code = TransFormCharSetForBDAV(moveCode);
  return code ? code : 16;
}

// The texts, channel number and recording time of a playlist over the wrapper's defaults.
void SetPlayListParams(_BDAVWP_PLAYLIST_PARAMS* params, const QV_REPR_TEXT_INFO& title,
                       const QV_REPR_TEXT_INFO& channel, uint16_t channelNumber, int64_t startTime) {
  // The defaults go in first, so a channel number above 999 or a missing start time leaves the
  // default in place.
  BDAVWP_setDefaultPLParams(params);
  params->character_set = CharSetOf(title.charSet);
  params->channel_name_length = std::min<uint32_t>(channel.localizedLength, sizeof(params->channel_name));
  std::memcpy(params->channel_name, channel.bLocalizedBuf, params->channel_name_length);
  params->name_length = std::min<uint32_t>(title.localizedLength, 255);
  std::memcpy(params->name, title.bLocalizedBuf, params->name_length);
  if (channelNumber <= 999) params->channel_number = channelNumber;
  if (HasStartTime(startTime)) CBDAVAuthor::GetTimeFromUTC(startTime, &params->time_zone, &params->record_time);
}

// Division drops the part of a millisecond, so a mark never moves later.
_BDAVWP_MARK_INFO MarkAt(int64_t ticks) {
  _BDAVWP_MARK_INFO mark;
  mark.time = ticks / CBDAVAuthor::kTicksPerMs;
  return mark;
}

// One piece of a user playlist's play item, in ticks.
struct Piece {
  int64_t start, end;
  // Set on an item's first piece when the item is a chapter; the piece's start then becomes a
  // mark.
  int32_t flag;
};

}  // namespace

CBDAVAuthor::CBDAVAuthor(HRESULT& result) { result = S_OK; }

// Boundaries are appended, not replaced, so the caller empties m_boundaries first. Only inner
// boundaries are kept: sequences of 10, 5 and 7 seconds add 10 s and 15 s and return 22 s, all in
// ticks.
int64_t CBDAVAuthor::GetPlayTime27MHz(const _BDAVS_ATC_STREAM_INFO& info) {
  int64_t sum = 0;
  for (size_t i = 0; i < info.stc.size(); ++i) {
    if (i > 0) m_boundaries.push_back(sum);
    sum += SequenceTicks(info.stc[i]);
  }
  return sum;
}

HRESULT CBDAVAuthor::SetContentsInfo(_BDAVWP_RECORD_CONTENTS_INFO* record, int64_t playTime,
                                     const QV_STREAM_CONFIG* config, const _BDAVS_ATC_STREAM_INFO* info,
                                     uint32_t clipNumber) {
  if (!record || !config) return E_FAIL;
  try {
    record->contents_id = 0;
    record->stream_type = config->bdavMode == 1 ? 1 : 0;
    record->clip_number = clipNumber;
    // Only the pointer is kept, so the analysis result must outlive the record.
    record->stream_info = info;
    record->marks.clear();
    for (int64_t t : config->chapters) {
      // Stops at the first chapter past the end, which relies on ascending chapters.
      if (t > playTime) break;
      record->marks.push_back(MarkAt(t));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SetPlayListParams(&record->playlist, config->programTitle, config->serviceName, config->channelNumber,
                    config->recordStartTime);
  return S_OK;
}

// Copies the user playlists alone and leaves the other settings of the destination as they are.
HRESULT CBDAVAuthor::CopySettingUDInfo(QV_STREAM_CONFIG* destination, const QV_STREAM_CONFIG* source) {
  if (!destination || !source) return static_cast<HRESULT>(0xFFFFFFFFu);
  try {
    destination->userPlaylists = source->userPlaylists;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Takes the gaps at the sequence ends out of one playlist's times, in place, so it must run once
// per copy. A single sequence needs no change.
void CBDAVAuthor::AdjustUserPlayListForDIT(size_t index, QV_STREAM_CONFIG* config, const _BDAVS_ATC_STREAM_INFO& info) {
  if (!config || index >= config->userPlaylists.size() || info.stc.size() < 2) return;
  QV_STREAM_CONFIG::UD_PLST& list = config->userPlaylists[index];
  // a and b bound the sequence on the unadjusted time line. Take two sequences of 10 s, the first
  // with a trailing gap of 0.5 s, the second with a leading gap of 1 s: a time of 15 s becomes
  // 14.5 s in the first pass and 13.5 s in the second.
  int64_t a = 0;
  for (const _BDAVS_STC_STREAM_INFO& s : info.stc) {
    const int64_t b = a + SequenceTicks(s);
    const int64_t lead = s.leading_gap * 300, trail = s.trailing_gap * 300;
    // Both tests on the value before this sequence's adjustment.
    auto adjust = [&](int64_t& t) {
      const int64_t before = t;
      // The comparison with the gap keeps a time from falling to zero or below.
      if (before >= a && before > lead) t -= lead;
      if (before >= b && before > lead + trail) t -= trail;
    };
    for (QV_STREAM_CONFIG::PLAY_ITEM& item : list.playItems) {
      adjust(item.start);
      adjust(item.end);
    }
    for (int64_t& mark : list.chapters) adjust(mark);
    a = b;
  }
}

HRESULT CBDAVAuthor::SetOneUserPlayList(_BDAVWP_USER_PLAYLIST_INFO* record, int64_t playTime,
                                        const QV_STREAM_CONFIG* config, size_t index) {
  if (!record || !config || index >= config->userPlaylists.size()) return E_FAIL;
  ReleaseUserPlayListInfo(record);
  *record = _BDAVWP_USER_PLAYLIST_INFO();
  const QV_STREAM_CONFIG::UD_PLST& list = config->userPlaylists[index];
  const std::vector<int64_t>& g = m_boundaries;
  try {
    // The items up to the first that ends after the play time; that one only when it starts
    // more than 2 s before the play time.
    std::vector<QV_STREAM_CONFIG::PLAY_ITEM> items;
    for (const QV_STREAM_CONFIG::PLAY_ITEM& item : list.playItems) {
      if (item.end > playTime) {
        if (item.start < playTime - kShortestPiece) items.push_back(item);
        break;
      }
      items.push_back(item);
    }
    // Each item cut at the sequence boundaries; pieces shorter than 2 s around a boundary go,
    // and a millisecond on either side of a boundary is left out.
    std::vector<Piece> pieces;
    for (const QV_STREAM_CONFIG::PLAY_ITEM& item : items) {
      const int64_t s = item.start, e = item.end;
      const size_t first = pieces.size();
      if (g.empty()) {
        pieces.push_back({s, e, 0});
      } else {
        // Stretch j runs from h to boundary j. An item of 0 to 30 s with boundaries at 10 and 20 s
        // gives 0 to 9.999, 10.001 to 19.999 and, from the last boundary, 20.001 to 30.
        for (size_t j = 0; j < g.size(); ++j) {
          const bool last = j + 1 == g.size();
          const int64_t h = j == 0 ? s : g[j - 1] + kTicksPerMs;
          if (s < g[j] && g[j] < e) {
            const int64_t from = std::max(s, h);
            if (g[j] - from >= kShortestPiece) pieces.push_back({from, g[j] - kTicksPerMs, 0});
            if (last && e - g[j] >= kShortestPiece) pieces.push_back({g[j] + kTicksPerMs, e, 0});
          } else if (g[j] <= s) {
            if (last && g[j] < s) pieces.push_back({s, e, 0});
          } else if (h < e) {
            // The item ends in this stretch. It is taken whole if it also starts here; otherwise
            // its tail must last 2 s. An item of 8 to 11 s around a boundary at 10 s keeps 8 to
            // 9.999 and loses its tail of 0.999 s. For later stretches h is past the end, so
            // nothing is added twice.
            if (s >= h || e - h >= kShortestPiece) pieces.push_back({std::max(s, h), e, 0});
          }
        }
      }
      // However often an item is cut, only its first remaining piece can carry the flag.
      if (pieces.size() > first) pieces[first].flag = item.isChapter;
    }
    // Marks: a flagged piece's start, then the chapter marks inside the piece, in one pass
    // over the marks; a mark after the play time ends the list.
    std::vector<int64_t> marks;
    size_t k = 0;
    for (const Piece& p : pieces) {
      if (p.flag) marks.push_back(p.start);
      while (k < list.chapters.size()) {
        const int64_t m = list.chapters[k];
        // The mark is not consumed here, so a later piece can still take it. With a flagged piece
        // of 10 to 20 s and chapters at 5, 10, 15 and 25, the marks are 10 and 15, and 25 waits.
        if (m > playTime || m > p.end) break;
        ++k;
        // Skips marks that fell into a gap, and a chapter that would repeat the flagged start.
        if (m < p.start || (m == p.start && p.flag)) continue;
        marks.push_back(m);
      }
    }
    SetPlayListParams(&record->playlist, list.title, list.serviceName, list.channelNumber, list.recordStartTime);
    for (const Piece& p : pieces) {
      _BDAVWP_PLAYUNIT_INFO unit;
      unit.start = p.start / kTicksPerMs;
      // A unit that reaches the play time ends one millisecond before it: a play time of 60 s
      // gives 59,999. A play time under 54,000 ticks is too short to give up that millisecond.
      if (p.end < playTime)
        unit.end = p.end / kTicksPerMs;
      else
        unit.end = playTime < 54000 ? playTime / kTicksPerMs : playTime / kTicksPerMs - 1;
      record->play_units.push_back(unit);
    }
    for (int64_t m : marks) record->marks.push_back(MarkAt(m));
  } catch (const std::bad_alloc&) {
    ReleaseUserPlayListInfo(record);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Swapping with an empty vector gives the memory back, which clear() need not do; the other
// release methods use the same step.
void CBDAVAuthor::DeleteSettingUDInfo(QV_STREAM_CONFIG* config) {
  if (config) std::vector<QV_STREAM_CONFIG::UD_PLST>().swap(config->userPlaylists);
}

void CBDAVAuthor::ReleaseContentsInfo(_BDAVWP_RECORD_CONTENTS_INFO* record) {
  if (record) std::vector<_BDAVWP_MARK_INFO>().swap(record->marks);
}

void CBDAVAuthor::ReleaseUserPlayListInfo(_BDAVWP_USER_PLAYLIST_INFO* record) {
  if (!record) return;
  std::vector<_BDAVWP_MARK_INFO>().swap(record->marks);
  std::vector<_BDAVWP_PLAYUNIT_INFO>().swap(record->play_units);
}

// Counts with the same cut-off as SetContentsInfo, so the count matches the marks recorded there.
// The flag is 0 in every case, and a null config counts none.
HRESULT CBDAVAuthor::CheckRealPLChaptors(int64_t playTime, const QV_STREAM_CONFIG* config, int32_t* flag,
                                         uint32_t* count) {
  if (flag) *flag = 0;
  uint32_t n = 0;
  if (config)
    for (int64_t t : config->chapters) {
      if (t > playTime) break;
      ++n;
    }
  if (count) *count = n;
  return S_OK;
}

void CBDAVAuthor::GetTimeFromUTC(int64_t seconds, _BDAV_TIME_ZONE_INFO* zone, _BDAV_TIME_AND_DATE* date) {
  if (zone) *zone = _BDAV_TIME_ZONE_INFO();
  if (!date) return;
  // Japan time is UTC + 9 hours without daylight saving: the UTC breakdown of the shifted
  // instant, never the host's zone.
  const std::time_t japan = static_cast<std::time_t>(seconds + 32400);
  std::tm tm{};
  // If the conversion fails, the date keeps what the caller put there. The shift can change the
  // day: 20:30 UTC becomes 05:30 on the next day, with month and year carried along.
  if (!gmtime_r(&japan, &tm)) return;
  *date = {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
           static_cast<uint8_t>(tm.tm_mday),         static_cast<uint8_t>(tm.tm_hour),
           static_cast<uint8_t>(tm.tm_min),          static_cast<uint8_t>(tm.tm_sec)};
}

HRESULT CBDAVAuthor::DoAuthor(IQvFileSystem* fileSystem, const _BDAVS_ATC_STREAM_INFO* info, uint32_t clipNumber,
                              const QV_STREAM_CONFIG* config, int64_t* playTime) {
  // Boundaries left from an earlier call would cut this clip's play items in the wrong places.
  m_boundaries.clear();
  if (playTime) *playTime = 0;

  // The images are used until the wrapper has built its files and are not freed here, so this
  // loader stays in scope for the whole function.
  CBDAVDirectoryLoader existing;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  HRESULT hr = existing.GetBDAVInfoFileListOnlyInfoBdav(fileSystem, &images);
  if (hr != S_OK) return hr;
  bool hasClips = false;
  // The clip names are looked up only when info.bdav has contents; a disc without clips is not
  // treated as one to add to.
  if (images && !images->info_bdav.data.empty()) {
    CBDAVDirectoryLoader clips;
    _BDAV_CREATED_DISC_INFO* names = nullptr;
    hr = clips.GetBDAVClipInfoFileNameList(fileSystem, &names);
    if (hr != S_OK) return hr;
    hasClips = names && !names->clip_files.empty();
  }

  // Without an analysis result the play time is 0 and there are no boundaries.
  const int64_t played = info ? GetPlayTime27MHz(*info) : 0;
  if (playTime) *playTime = played;

  _BDAVWP_DISC_INFO disc;
  BDAVWP_setDefaultDiscInfo(&disc);
  if (hasClips) {
    disc.record_way = 1;
    disc.existing = images;
  }
  if (config) {
    // The disc name comes from the settings, else from the existing info.bdav, else it is empty
    // with character set 1.
    if (config->hasDiscTitle) {
      disc.character_set = CharSetOf(config->discTitle.charSet);
      disc.name_length = std::min<uint32_t>(config->discTitle.localizedLength, 255);
      std::memcpy(disc.name, config->discTitle.bLocalizedBuf, disc.name_length);
    } else if (hasClips && images->info_bdav.data.size() >= 321) {
      // The name info.bdav carries: BDAV_character_set at byte 46, BDAV_name_length at 64 and
      // the name from 65.
      const std::vector<uint8_t>& bytes = images->info_bdav.data;
      const uint32_t set = bytes[46];
      // Only 1, 16 to 25 and 32 are taken over: 20 stays 20, while 40 becomes 0.
      disc.character_set = set == 1 || (set >= 16 && set <= 25) || set == 32 ? set : 0;
      disc.name_length = bytes[64];
      // Copies the whole 255-byte field, bytes 65 to 319, which the size test above covers;
      // name_length says how much of it counts.
      std::memcpy(disc.name, bytes.data() + 65, 255);
    } else {
      disc.character_set = 1;
      disc.name_length = 0;
    }
  }

  _BDAVWP_RECORD_CONTENTS_INFO contents;
  hr = SetContentsInfo(&contents, played, config, info, clipNumber);
  if (hr != S_OK) return hr;

  std::vector<_BDAVWP_USER_PLAYLIST_INFO> kept;
  if (config && !config->userPlaylists.empty()) {
    // The gap adjustment changes times in place, so it works on a copy and the caller's settings
    // stay as they were.
    QV_STREAM_CONFIG working{};
    const bool copied = CopySettingUDInfo(&working, config) == S_OK;
    try {
      // With the room reserved, the push_back below never reallocates, and so cannot run out of
      // memory outside a try block.
      kept.reserve(config->userPlaylists.size());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < config->userPlaylists.size(); ++i) {
      _BDAVWP_USER_PLAYLIST_INFO record;
      if (copied) {
        if (info) AdjustUserPlayListForDIT(i, &working, *info);
        hr = SetOneUserPlayList(&record, played, &working, i);
      } else {
        hr = SetOneUserPlayList(&record, played, config, i);
      }
      if (hr != S_OK) return hr;
      // A user playlist with nothing left in the clip is not written and takes no id.
      if (record.play_units.empty()) continue;
      record.contents_id = 0;
      // Ids count the kept playlists, not the configured ones: if the second of three is dropped,
      // the others get 0 and 1.
      record.user_playlist_id = static_cast<uint32_t>(kept.size());
      kept.push_back(std::move(record));
    }
    DeleteSettingUDInfo(&working);
  }

  BDAVWP_HANDLE wrapper = nullptr;
  int32_t r = BDAVWP_createHandle(&wrapper);
  // Each step runs only while r is 0, so the first failure is the one returned.
  if (r == 0) r = BDAVWP_setConfigure(wrapper, BDAVWP_ITEM_DISC, &disc, 0);
  if (r == 0) r = BDAVWP_setConfigure(wrapper, BDAVWP_ITEM_CONTENTS, &contents, 0);
  for (size_t i = 0; r == 0 && i < kept.size(); ++i)
    r = BDAVWP_setConfigure(wrapper, BDAVWP_ITEM_USER_PLAYLIST, &kept[i], 0);
  if (r == 0) r = BDAVWP_detectConfigure(wrapper);
  _BDAV_CREATED_DISC_INFO* created = nullptr;
  if (r == 0) r = BDAVWP_createInformationFiles(wrapper, &created);
  if (r == 0 && created) r = CBDAVDirectoryWriter::WriteBDAVInfoFiles(fileSystem, created);
  // The handle is deleted after the files are written, and on the failure paths too.
  if (wrapper) BDAVWP_deleteHandle(wrapper);
  return r;
}

}  // namespace BDAV_AUTHOR
