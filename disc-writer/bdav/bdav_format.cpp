/*
 * Answers, from one reading of a disc's database, how much it holds and whether another recording
 * still fits. The constructor has the directory loader fetch the database images and the summary
 * library condense them; the count getters then read only that summary and report 0 without one.
 * CanAppendStream adds the counts that CountsOf takes from a configuration to the getters' values,
 * while CheckMax judges the configuration alone. Nothing is read again later, so an object made
 * before the disc changed keeps the old counts.
 */
#include "disc-writer/bdav/bdav_format.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "disc-writer/bdav/database_directory.h"

namespace {

// The counts of a recording's configuration: p play items of its real playlist (1 when it
// lists none), c chapters; per user playlist n play items and m marks (the distinct times
// among its chapter marks and the starts of its flagged play items).
struct Counts {
  uint64_t p = 0, c = 0;
  std::vector<uint64_t> n, m;
  uint64_t sumN = 0, sumM = 0;
};

// Marks go through a set because a chapter mark at the start of a flagged play item is one mark on
// the disc, not two: chapters at 0 and 500 with flagged items starting at 500 and 900 give 3
// marks. The sums are 64 bits wide, so the limit checks can add to them without wrapping.
Counts CountsOf(const QV_STREAM_CONFIG& config) {
  Counts k;
  k.p = config.playItems.empty() ? 1 : config.playItems.size();
  k.c = config.chapters.size();
  for (const QV_STREAM_CONFIG::UD_PLST& u : config.userPlaylists) {
    std::set<int64_t> times(u.chapters.begin(), u.chapters.end());
    for (const QV_STREAM_CONFIG::PLAY_ITEM& item : u.playItems)
      if (item.isChapter) times.insert(item.start);
    k.n.push_back(u.playItems.size());
    k.m.push_back(times.size());
    k.sumN += u.playItems.size();
    k.sumM += times.size();
  }
  return k;
}

enum { kPlayItems = 0, kMarks = 1, kPlaylists = 2 };

}  // namespace

CBDAVFormat::CBDAVFormat(IQvFileSystem* fileSystem, HRESULT* result) : m_fileSystem(fileSystem) {
  if (!result) return;
  HRESULT made = S_OK;
  m_author.reset(new (std::nothrow) BDAV_AUTHOR::CBDAVAuthor(made));
  if (BDAVGDI_createHandle(&m_summaryHandle) != 0 || !m_summaryHandle) {
    *result = E_FAIL;
    return;
  }
  // A disc without a readable database holds nothing: every count is 0.
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* images = nullptr;
  // Returning here leaves *result untouched and m_summary null, which is how an empty disc is told
  // from a failure.
  if (loader.GetBDAVInfoFileList(fileSystem, &images) != S_OK || !images || images->info_bdav.data.empty()) return;
  BDAVGDI_DISC_INFORMATION* summary = nullptr;
  if (BDAVGDI_getDiscInformation(m_summaryHandle, images, &summary) != 0 || !summary) {
    *result = E_FAIL;
    return;
  }
  m_summary = summary;
}

CBDAVFormat::~CBDAVFormat() { BDAVGDI_deleteHandle(m_summaryHandle); }

HRESULT CBDAVFormat::GetDiscTitle(QV_REPR_TEXT_INFO* title) {
  if (!title) return E_POINTER;
  // Clearing the whole record first means a disc without a summary yields an empty title, and the
  // bytes after a copied name are zero.
  std::memset(title, 0, sizeof *title);
  if (m_summary) {
    title->charSet = TransFormCharSetForApp(m_summary->character_set);
    // The length is cut to 255 before it is used as the copy size, so a longer name is shortened.
    title->localizedLength = std::min<uint32_t>(m_summary->name_length, 255);
    std::memcpy(title->bLocalizedBuf, m_summary->name, title->localizedLength);
  }
  return S_OK;
}

uint16_t CBDAVFormat::Count(uint32_t user, int what) const {
  if (!m_summary) return 0;
  uint32_t sum = 0;
  for (const BDAVGDI_PLAYLIST_INFORMATION& e : m_summary->playlists) {
    if (e.user_playlist != user) continue;
    sum += what == kPlayItems ? e.play_items : what == kMarks ? e.marks : 1;
  }
  // Clamping keeps a large sum large: 70,000 would otherwise wrap to 4,464 and could pass a limit
  // check.
  return static_cast<uint16_t>(std::min<uint32_t>(sum, 0xFFFF));
}

HRESULT CBDAVFormat::GetOriginalPlayListCount(uint16_t* count) {
  if (!count) return E_POINTER;
  *count = m_summary ? static_cast<uint16_t>(m_summary->real_playlists) : 0;
  return S_OK;
}
HRESULT CBDAVFormat::GetUserDefinedPlayListCount(uint16_t* count) {
  if (!count) return E_POINTER;
  *count = m_summary ? static_cast<uint16_t>(m_summary->user_playlists) : 0;
  return S_OK;
}
HRESULT CBDAVFormat::GetOriginalPlayItemCount(uint16_t* count) {
  if (!count) return E_POINTER;
  *count = Count(0, kPlayItems);
  return S_OK;
}
HRESULT CBDAVFormat::GetOriginalPlayListChaptorCount(uint16_t* count) {
  if (!count) return E_POINTER;
  *count = Count(0, kMarks);
  return S_OK;
}
HRESULT CBDAVFormat::GetUserDefinedPlayItemCount(uint16_t* count) {
  if (!count) return E_POINTER;
  *count = Count(1, kPlayItems);
  return S_OK;
}
HRESULT CBDAVFormat::GetUserDefinedPlayListChaptorCount(uint16_t* count) {
  if (!count) return E_POINTER;
  *count = Count(1, kMarks);
  return S_OK;
}

HRESULT CBDAVFormat::CanAppendOneOriginalPlayList(int32_t* fits) {
  if (!fits) return S_OK;
  uint16_t real = 0, user = 0, realItems = 0, userItems = 0;
  HRESULT hr;
  if ((hr = GetOriginalPlayListCount(&real)) != S_OK || (hr = GetUserDefinedPlayListCount(&user)) != S_OK ||
      (hr = GetOriginalPlayItemCount(&realItems)) != S_OK || (hr = GetUserDefinedPlayItemCount(&userItems)) != S_OK)
    return hr;
  *fits = real + user <= 199 && realItems + userItems <= 1990 ? 1 : 0;
  return S_OK;
}

// Limits on a single playlist are tested before the disc totals, so a configuration that could fit
// no disc is refused with the same code whatever this disc holds.
HRESULT CBDAVFormat::CanAppendStream(QV_STREAM_CONFIG* config) {
  if (!config) return E_POINTER;
  uint16_t real = 0, realItems = 0, realMarks = 0, user = 0, userItems = 0, userMarks = 0;
  HRESULT hr;
  if ((hr = GetOriginalPlayListCount(&real)) != S_OK || (hr = GetOriginalPlayItemCount(&realItems)) != S_OK ||
      (hr = GetOriginalPlayListChaptorCount(&realMarks)) != S_OK || (hr = GetUserDefinedPlayListCount(&user)) != S_OK ||
      (hr = GetUserDefinedPlayItemCount(&userItems)) != S_OK ||
      (hr = GetUserDefinedPlayListChaptorCount(&userMarks)) != S_OK)
    return hr;
  const Counts k = CountsOf(*config);
  if (k.p > 245 || std::any_of(k.n.begin(), k.n.end(), [](uint64_t n) { return n > 255; }))
    return QV_E_TOO_MANY_PLAY_ITEMS;
  if (k.c > 100 || std::any_of(k.m.begin(), k.m.end(), [](uint64_t m) { return m > 100; }))
    return QV_E_TOO_MANY_CHAPTERS;
  // The 1 is the recording's own real playlist. With 150 real and 48 user playlists on the disc, a
  // configuration with one user playlist makes 200 and fits; with two it makes 201 and is refused.
  if (uint64_t{real} + 1 + user + k.n.size() > 200) return QV_E_TOO_MANY_PLAYLISTS;
  if (uint64_t{realItems} + k.p + userItems + k.sumN > 1990) return QV_E_TOO_MANY_PLAY_ITEMS;
  if (uint64_t{realMarks} + k.c + userMarks + k.sumM > 1000) return QV_E_TOO_MANY_CHAPTERS;
  return S_OK;
}

HRESULT CBDAVFormat::CheckMax(const QV_STREAM_CONFIG* config) {
  if (!config) return E_POINTER;
  const Counts k = CountsOf(*config);
  if (k.p > 245 || std::any_of(k.n.begin(), k.n.end(), [](uint64_t n) { return n >= 256; }))
    return QV_E_TOO_MANY_PLAY_ITEMS;
  if (k.c > 100 || std::any_of(k.m.begin(), k.m.end(), [](uint64_t m) { return m > 100; }))
    return QV_E_TOO_MANY_CHAPTERS;
  // Equivalent to the disc limit of 200 with the recording's real playlist counted: 199 user
  // playlists pass, 200 do not.
  if (k.n.size() >= 200) return QV_E_TOO_MANY_PLAYLISTS;
  if (k.p + k.sumN > 1990) return QV_E_TOO_MANY_PLAY_ITEMS;
  if (k.c + k.sumM > 1000) return QV_E_TOO_MANY_CHAPTERS;
  return S_OK;
}
