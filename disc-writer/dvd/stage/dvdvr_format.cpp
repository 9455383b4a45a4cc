/*
 * Answers how full a DVD-VR disc is by counting what its management information holds and adding
 * what a move would bring. The constructor loads the information into one playlist handle; the
 * count getters query that handle anew on each call, sum in OrgSum or UdSum and hand the sum out
 * through Count16. A failing library call throws PlstErr, which Guarded turns back into a result,
 * so both sums must run inside Guarded. The CanAppend checks gather six counts before comparing,
 * while CheckMax looks at the configuration alone.
 */
#include "disc-writer/dvd/stage/dvdvr_format.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/base/stream/qv_dprintf.h"
#include "disc-writer/dvd/stage/dvdvr_seeker.h"
#include "disc-writer/dvd/stage/dvdvr_seeker_err.h"

namespace {

// Tells MapDvdvrResult that a code came from a DVDVR_P call; the seeker passes the same number for
// that family.
constexpr int32_t kP = -30000;
constexpr uint32_t kProgrammes = 99, kPlaylists = 99, kCells = 989, kEntries = 999;

// A failing playlist-handle call, carried to the operation that answers its result.
struct PlstErr {
  // Only the pointer is kept, so it must outlive the throw; the callers pass string literals.
  const char* call;
  HRESULT result;
};

// Any non-zero code counts as a failure, positive ones included.
void checkRlt(int32_t r, const char* call) {
  if (r != 0) throw PlstErr{call, MapDvdvrResult(kP, r)};
}

template <typename F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const PlstErr& e) {
    qv_dprintf("DVD-VR format: %s failed (0x%08x)\n", e.call, static_cast<unsigned>(e.result));
    return e.result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The distinct chapter positions of a user playlist: its marks and the starts of its play
// items that begin a chapter.
uint32_t DistinctChapters(const QV_STREAM_CONFIG::UD_PLST& p) {
  // Works on a copy, sorted because std::unique drops only neighbouring duplicates. Marks at 0 and
  // 900 with chapter items starting at 900 and 1800 give 0, 900, 900, 1800, hence 3.
  std::vector<int64_t> at = p.chapters;
  for (const QV_STREAM_CONFIG::PLAY_ITEM& i : p.playItems)
    if (i.isChapter) at.push_back(i.start);
  std::sort(at.begin(), at.end());
  return static_cast<uint32_t>(std::unique(at.begin(), at.end()) - at.begin());
}

// What a move adds to the user-defined group: playlists, play items, entry points.
void UserGroup(const QV_STREAM_CONFIG& c, uint32_t& playlists, uint32_t& items, uint32_t& entries) {
  playlists = static_cast<uint32_t>(c.userPlaylists.size());
  items = entries = 0;
  // Duplicates are removed within one playlist only: a position used by two playlists counts
  // twice.
  for (const QV_STREAM_CONFIG::UD_PLST& p : c.userPlaylists) {
    items += static_cast<uint32_t>(p.playItems.size());
    entries += DistinctChapters(p);
  }
}

// Codes 21 to 24 come out one lower, 18 becomes 48, and an unlisted code gives 255.
uint8_t CharSetOf(uint8_t chrs) {
  switch (chrs) {
    case 0: return 0;
    case 17: return 17;
    case 18: return 48;
    case 21: return 18;
    case 22: return 21;
    case 23: return 22;
    case 24: return 23;
    default: return 255;
  }
}

}  // namespace

CDVDMVRFormat::CDVDMVRFormat(IQvFileSystem* fileSystem, HRESULT* result) : m_fileSystem(fileSystem) {
  // m_handle then stays null, and the getters answer E_FAIL for a valid pointer.
  if (!result) return;
  *result = Guarded([&] { return Load(); });
}

// Also frees a handle whose load failed: Guarded keeps the constructor from throwing, so the
// destructor still runs.
CDVDMVRFormat::~CDVDMVRFormat() {
  if (m_handle) DVDVR_P_deleteHandle(m_handle);
}

HRESULT CDVDMVRFormat::Load() {
  if (!m_fileSystem) return E_POINTER;
  checkRlt(DVDVR_P_createHandle(&m_handle), "DVDVR_P_createHandle()");
  // The IFO; the backup when the IFO yields no bytes or bytes that do not load (a write torn
  // part way leaves an IFO that reads but does not parse, beside an intact backup).
  HRESULT hr = S_OK;
  // Keeps the last load refusal, which outranks a read error: if the IFO is refused and the backup
  // cannot be opened, the caller gets the refusal.
  int32_t refused = 0;
  for (bool primary : {true, false}) {
    const std::vector<uint8_t> bytes = CDVDMVRSeeker::readDVDMVRInfoFile(m_fileSystem, &hr, primary);
    if (bytes.empty()) continue;
    const int32_t r = DVDVR_P_loadVRMANGR(m_handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (r == 0) return S_OK;
    qv_dprintf("DVD-VR format: %s does not load (%d)\n", primary ? CDVDMVRSeeker::kIfo : CDVDMVRSeeker::kBup, r);
    refused = r;
  }
  if (refused != 0) checkRlt(refused, "DVDVR_P_loadVRMANGR()");
  // Here hr is the backup's read result, as the second pass overwrites the first; an empty but
  // readable backup leaves it non-negative, hence E_FAIL.
  return hr < 0 ? hr : E_FAIL;  // no management information
}

// Selects by what: 0 programmes, 1 cells, 2 entry points summed over the cells, so cells with 2, 0
// and 3 give 5.
uint32_t CDVDMVRFormat::OrgSum(int what) {
  _stPGCIInfo info{};
  checkRlt(DVDVR_P_getORGPGCIInfo(m_handle, &info), "DVDVR_P_getORGPGCIInfo()");
  uint32_t sum = 0;
  if (what == 0) sum = info.PG_Ns;
  if (what == 1) sum = info.CI_SRP_Ns;
  if (what == 2)
    for (uint32_t i = 0; i < info.CI_SRP_Ns; ++i) sum += info.cell[i].M_C_EPI_Ns;
  DVDVR_P_releaseMemory(m_handle);
  return sum;
}

uint32_t CDVDMVRFormat::UdSum(int what) {
  _stPLSTInfo lists{};
  checkRlt(DVDVR_P_getPlayListInfo(m_handle, &lists), "DVDVR_P_getPlayListInfo()");
  uint32_t sum = 0;
  if (what == 0) {
    sum = lists.PL_SRP_Ns;
  } else {
    // Playlists are numbered from 1, so the loop includes PL_SRP_Ns itself.
    for (uint32_t n = 1; n <= lists.PL_SRP_Ns; ++n) {
      _stPGCIInfo info{};
      checkRlt(DVDVR_P_getUDPGCIInfo(m_handle, n, &info), "DVDVR_P_getUDPGCIInfo()");
      if (what == 1) sum += info.CI_SRP_Ns;
      else
        for (uint32_t i = 0; i < info.CI_SRP_Ns; ++i) sum += info.cell[i].M_C_EPI_Ns;
    }
  }
  DVDVR_P_releaseMemory(m_handle);
  return sum;
}

// A sum of 70,000 becomes 65,535, where a bare cast would give 4,464. If f throws, *count keeps
// its old value.
template <typename F>
HRESULT CDVDMVRFormat::Count16(uint16_t* count, F&& f) {
  if (!count) return E_POINTER;
  if (!m_handle) return E_FAIL;
  return Guarded([&] {
    *count = static_cast<uint16_t>(std::min<uint32_t>(f(), 0xFFFF));
    return S_OK;
  });
}

HRESULT CDVDMVRFormat::GetDiscTitle(QV_REPR_TEXT_INFO* title) {
  if (!title) return E_POINTER;
  if (!m_handle) return E_FAIL;
  return Guarded([&] {
    _stDiskTitleInfo t{};
    checkRlt(DVDVR_P_getDiskTitle(m_handle, &t), "DVDVR_P_getDiskTitle()");
    // Cleared only after the library call succeeded, so a failure leaves the caller's structure
    // untouched.
    std::memset(title, 0, sizeof *title);
    // A text filling all 64 bytes has no terminator, so strnlen bounds the scan and the length
    // goes out beside the bytes.
    title->asciiLength = static_cast<uint32_t>(strnlen(t.title, 64));
    std::memcpy(title->bAsciiBuf, t.title, title->asciiLength);
    title->localizedLength = static_cast<uint32_t>(strnlen(t.title_chrs, 64));
    std::memcpy(title->bLocalizedBuf, t.title_chrs, title->localizedLength);
    title->charSet = CharSetOf(t.chrs);
    return S_OK;
  });
}

HRESULT CDVDMVRFormat::GetOriginalPlayListCount(uint16_t* count) {
  return Count16(count, [&] { return OrgSum(0); });
}
HRESULT CDVDMVRFormat::GetOriginalPlayItemCount(uint16_t* count) {
  return Count16(count, [&] { return OrgSum(1); });
}
HRESULT CDVDMVRFormat::GetOriginalPlayListChaptorCount(uint16_t* count) {
  return Count16(count, [&] { return OrgSum(2); });
}
HRESULT CDVDMVRFormat::GetUserDefinedPlayListCount(uint16_t* count) {
  return Count16(count, [&] { return UdSum(0); });
}
HRESULT CDVDMVRFormat::GetUserDefinedPlayItemCount(uint16_t* count) {
  return Count16(count, [&] { return UdSum(1); });
}
HRESULT CDVDMVRFormat::GetUserDefinedPlayListChaptorCount(uint16_t* count) {
  return Count16(count, [&] { return UdSum(2); });
}

HRESULT CDVDMVRFormat::Six(Counts& c) {
  uint16_t v[6] = {};
  HRESULT hr;
  if ((hr = GetOriginalPlayListCount(&v[0])) != S_OK || (hr = GetOriginalPlayItemCount(&v[1])) != S_OK ||
      (hr = GetOriginalPlayListChaptorCount(&v[2])) != S_OK || (hr = GetUserDefinedPlayListCount(&v[3])) != S_OK ||
      (hr = GetUserDefinedPlayItemCount(&v[4])) != S_OK || (hr = GetUserDefinedPlayListChaptorCount(&v[5])) != S_OK)
    return hr;
  // The order of v must match the field order of Counts. On a failure c is left as it was.
  c = {v[0], v[1], v[2], v[3], v[4], v[5]};
  return S_OK;
}

// Only a programme is added: 98 on the disc fit, 99 do not, while 989 cells still pass. A null
// fits still reports a failed count.
HRESULT CDVDMVRFormat::CanAppendOneOriginalPlayList(int32_t* fits) {
  Counts c{};
  if (HRESULT hr = Six(c); hr != S_OK) return hr;
  if (!fits) return S_OK;
  *fits = c.programmes + 1 <= kProgrammes && c.cells <= kCells && c.entries <= kEntries ? 1 : 0;
  return S_OK;
}

HRESULT CDVDMVRFormat::CanAppendStream(QV_STREAM_CONFIG* config) {
  if (!config) return E_POINTER;
  Counts c{};
  if (HRESULT hr = Six(c); hr != S_OK) return hr;
  uint32_t playlists = 0, items = 0, entries = 0;
  UserGroup(*config, playlists, items, entries);
  // The stream itself takes one programme and one cell, so a disc with 989 cells is refused here.
  const uint32_t programmes = c.programmes + 1, cells = c.cells + 1;
  const uint32_t org_entries = c.entries + static_cast<uint32_t>(config->chapters.size());
  // With several limits exceeded, the first test decides: playlists, then play items, then
  // chapters.
  if (programmes > kProgrammes || c.playlists + playlists > kPlaylists) return QV_E_TOO_MANY_PLAYLISTS;
  if (cells > kCells || c.ud_cells + items > kCells) return QV_E_TOO_MANY_PLAY_ITEMS;
  if (org_entries > kEntries || c.ud_entries + entries > kEntries) return QV_E_TOO_MANY_CHAPTERS;
  return S_OK;
}

HRESULT CDVDMVRFormat::CheckMax(const QV_STREAM_CONFIG* config) {
  if (!config) return E_POINTER;
  uint32_t playlists = 0, items = 0, entries = 0;
  UserGroup(*config, playlists, items, entries);
  if (playlists > kPlaylists) return QV_E_TOO_MANY_PLAYLISTS;
  if (items > kCells) return QV_E_TOO_MANY_PLAY_ITEMS;
  // The recording's own programme and cell need no test, being one each on an empty disc.
  if (entries > kEntries || config->chapters.size() > kEntries) return QV_E_TOO_MANY_CHAPTERS;
  return S_OK;
}
