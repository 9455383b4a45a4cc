/*
 * Sets the disc title, then reads the last programme's cells back from the handle into a table by
 * which chapters and playlists are placed. The table links two clocks: positions on the
 * recording's timeline, which starts at 0, and each cell's own presentation times. The
 * configuration is cut to the table's length before a chapter or playlist is added, and the
 * placing code relies on that. A failed library call throws, and nothing here undoes the calls
 * made before it.
 */
#include "disc-writer/dvd/stage/dvdvr_titles.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc-writer/dvd/stage/dvdvr_seeker_err.h"

namespace dvdvr_titles {
namespace {

// Result base of the DVDVR_P_ calls: with it, CheckDvdvr turns -30001 into E_OUTOFMEMORY.
constexpr int32_t kP = -30000;

// One cell of the new programme: its index in ORG_PGCI, VOB, timeline offset, start and end.
struct Cell {
  uint32_t index;
  uint32_t vob;
  // All in 27 MHz ticks; timeline position m lies at s + (m - n) in the cell, and e - s is its
  // length.
  int64_t n, s, e;
};

// Writes no terminator and no padding, so the caller must pass a zeroed field; text beyond 64
// bytes is cut.
void CopyText(char* to, const uint8_t* from, uint32_t length) {
  std::memcpy(to, from, std::min<uint32_t>(length, 64));
}

bool SecondTextApplies(uint8_t chrs, const QV_REPR_TEXT_INFO& t) {
  return (chrs == 0 || chrs == 18) && t.charSet == QV_CHARSET_UTF8;
}

// `d` ticks after the cell start, rounded down to whole frame periods.
int64_t Rounded(int64_t s, int64_t d) { return s + d - d % kFrame; }

// Splits 27 MHz ticks into a 90 kHz base and a remainder of 0 to 299: 900,901 gives {3003, 1}.
_stPTM_FMT Ptm(int64_t t) { return {static_cast<uint32_t>(t / 300), static_cast<uint32_t>(t % 300)}; }

void SetDiscTitle(DVDVR_P_HANDLE h, const QV_STREAM_CONFIG& c, uint8_t chrs, bool chrs_changed) {
  _stDiskTitleInfo title{};
  title.chrs = chrs;
  if (c.hasDiscTitle) {
    CopyText(title.title, c.discTitle.bAsciiBuf, c.discTitle.asciiLength);
    if (SecondTextApplies(chrs, c.discTitle)) {
      CopyText(title.title_chrs, c.discTitle.bLocalizedBuf, c.discTitle.localizedLength);
      title.chrs = 18;
    }
    CheckDvdvr("DVDVR_P_setDiskTitle()", kP, DVDVR_P_setDiskTitle(h, &title));
    return;
  }
  if (!chrs_changed) return;
  // Read first so that the title already on the disc survives; only its character set changes.
  CheckDvdvr("DVDVR_P_getDiskTitle()", kP, DVDVR_P_getDiskTitle(h, &title));
  title.chrs = 18;
  CheckDvdvr("DVDVR_P_setDiskTitle()", kP, DVDVR_P_setDiskTitle(h, &title));
}

std::vector<Cell> ProgrammeCells(DVDVR_P_HANDLE h) {
  _stPGCIInfo info{};
  CheckDvdvr("DVDVR_P_getORGPGCIInfo()", kP, DVDVR_P_getORGPGCIInfo(h, &info));
  std::vector<Cell> cells;
  if (info.PG_Ns == 0) return cells;
  uint64_t t = 0;
  // Earlier programmes' cells come first in the cell table. With programmes of 2 and 3 cells, t is
  // 5 and c is 3, so numbers 3 to 5 give indexes 2 to 4.
  for (uint32_t i = 0; i < info.PG_Ns; ++i) t += info.pg[i].C_Ns;
  const uint32_t c = info.pg[info.PG_Ns - 1].C_Ns;
  // Must precede the loop, which indexes the cell table by these counts.
  if (t > info.CI_SRP_Ns) throw DVDMVRSeekerErr("DVDVR_P_getORGPGCIInfo()", E_FAIL);
  int64_t n = 0;
  for (uint64_t number = t - c + 1; number <= t; ++number) {
    const _stCellEntry& e = info.cell[number - 1];
    Cell cell{static_cast<uint32_t>(number - 1), e.M_VOBI_SRPN, n,
              int64_t{e.C_V_S_PTM_base} * 300 + e.C_V_S_PTM_ext, int64_t{e.C_V_E_PTM_base} * 300 + e.C_V_E_PTM_ext};
    if (!cells.empty()) n = cells.back().n + cells.back().e - cells.back().s;
    cell.n = n;
    cells.push_back(cell);
  }
  return cells;
}

void Clean(QV_STREAM_CONFIG& c, int64_t length) {
  auto drop_marks = [length](std::vector<int64_t>& marks) {
    marks.erase(std::remove_if(marks.begin(), marks.end(), [length](int64_t m) { return m >= length; }), marks.end());
  };
  drop_marks(c.chapters);
  for (QV_STREAM_CONFIG::UD_PLST& p : c.userPlaylists) {
    drop_marks(p.chapters);
    for (QV_STREAM_CONFIG::PLAY_ITEM& item : p.playItems) {
      // Clamping comes before the length test: in a 3 s programme, an item from 1.5 s to 5 s
      // shrinks to 1.5 s and is removed. A programme without cells has length 0, which removes
      // every playlist.
      item.start = std::min(item.start, length);
      item.end = std::min(item.end, length);
    }
    p.playItems.erase(std::remove_if(p.playItems.begin(), p.playItems.end(),
                                     [](const QV_STREAM_CONFIG::PLAY_ITEM& i) { return i.end - i.start < kShortest; }),
                      p.playItems.end());
  }
  c.userPlaylists.erase(std::remove_if(c.userPlaylists.begin(), c.userPlaylists.end(),
                                       [](const QV_STREAM_CONFIG::UD_PLST& p) { return p.playItems.empty(); }),
                        c.userPlaylists.end());
}

void AddChapters(DVDVR_P_HANDLE h, const std::vector<Cell>& cells, std::vector<int64_t> marks) {
  std::sort(marks.begin(), marks.end());
  // Cell ranges are half-open, so a mark exactly on a boundary goes to the later cell only. A mark
  // 1,000,000 ticks into a cell is set 900,900 ticks after its start.
  for (const Cell& cell : cells) {
    std::vector<_stPTM_FMT> times;
    for (int64_t m : marks)
      if (m >= cell.n && m < cell.n + (cell.e - cell.s)) times.push_back(Ptm(Rounded(cell.s, m - cell.n)));
    if (times.empty()) continue;
    CheckDvdvr("DVDVR_P_addEPI2ORGPGCI()", kP,
               DVDVR_P_addEPI2ORGPGCI(h, cell.index, static_cast<uint32_t>(times.size()), times.data()));
  }
}

struct PlaylistCell {
  uint32_t vob;
  int64_t start, end;
  std::vector<_stPTM_FMT> entries;
};

void AddPlaylist(DVDVR_P_HANDLE h, const std::vector<Cell>& cells, const QV_STREAM_CONFIG::UD_PLST& p, uint8_t chrs) {
  std::vector<int64_t> chapters = p.chapters;
  for (const QV_STREAM_CONFIG::PLAY_ITEM& item : p.playItems)
    if (item.isChapter) chapters.push_back(item.start);
  std::sort(chapters.begin(), chapters.end());
  // A flagged item starting on an existing mark yields one entry point; unique needs the sorted
  // order.
  chapters.erase(std::unique(chapters.begin(), chapters.end()), chapters.end());

  std::vector<PlaylistCell> kept;
  // `start` and `end` are rounded cell times, `from` and `to` the unrounded timeline range that
  // selects chapters. The 2 s test sees the rounded times, so 59 frames (53,153,100 ticks) are
  // dropped and 60 are kept.
  auto keep = [&](const Cell& cell, int64_t start, int64_t end, int64_t from, int64_t to) {
    if (end - start < kShortest) return;
    PlaylistCell pc{cell.vob, start, end, {}};
    for (int64_t q : chapters)
      if (q >= from && q < to) pc.entries.push_back(Ptm(Rounded(cell.s, q - cell.n)));
    kept.push_back(std::move(pc));
  };
  for (const QV_STREAM_CONFIG::PLAY_ITEM& item : p.playItems) {
    int64_t l = item.start;
    const int64_t m = item.end;
    // Splits an item at cell boundaries, with l as the start of the part not yet placed. Given two
    // cells of 100 frames, an item over frames 10 to 180 becomes frames 10 to 100 of the first and
    // 0 to 80 of the second.
    for (const Cell& cell : cells) {
      const int64_t z = cell.n + (cell.e - cell.s);
      if (m <= z) {
        keep(cell, Rounded(cell.s, l - cell.n), Rounded(cell.s, m - cell.n), l, m);
        break;
      }
      if (l < z) {
        keep(cell, Rounded(cell.s, l - cell.n), cell.s + (cell.e - cell.s) / kFrame * kFrame, l, z);
        l = z;
      }
    }
  }

  std::vector<_stCellCfg> cfgs;
  for (const PlaylistCell& pc : kept) {
    const _stPTM_FMT s = Ptm(pc.start), e = Ptm(pc.end);
    // Points into `kept`, which must stay unchanged and alive until the library call below.
    cfgs.push_back({0, pc.vob, static_cast<uint32_t>(pc.entries.size()), s.base, s.extension, e.base, e.extension,
                    pc.entries.data()});
  }
  _stPLSTCfg cfg{};
  // With -1 or 0 as the start time, the date fields stay zero.
  if (p.recordStartTime != -1 && p.recordStartTime != 0) {
    const _stTimeStamp t = LocalStamp(p.recordStartTime);
    cfg.year = t.year, cfg.month = t.month, cfg.day = t.day;
    cfg.hour = t.hour, cfg.minute = t.minute, cfg.second = t.second;
  }
  CopyText(cfg.name, p.title.bAsciiBuf, p.title.asciiLength);
  if (SecondTextApplies(chrs, p.title)) CopyText(cfg.name_chrs, p.title.bLocalizedBuf, p.title.localizedLength);
  cfg.cell_count = static_cast<uint32_t>(cfgs.size());
  cfg.cells = cfgs.empty() ? nullptr : cfgs.data();
  CheckDvdvr("DVDVR_P_addPlayList()", kP, DVDVR_P_addPlayList(h, &cfg));
}

}  // namespace

_stTimeStamp LocalStamp(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm t {};
  localtime_r(&when, &t);
  // struct tm counts years from 1900 and months from 0, so 126 and 11 become 2026 and 12.
  return {static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_mday),
          static_cast<uint8_t>(t.tm_hour),         static_cast<uint8_t>(t.tm_min),      static_cast<uint8_t>(t.tm_sec)};
}

void SetTitleChaptersAndPlaylists(DVDVR_P_HANDLE handle, QV_STREAM_CONFIG config, uint8_t chrs, bool chrs_changed) {
  SetDiscTitle(handle, config, chrs, chrs_changed);
  // Follows SetDiscTitle, so playlist names are judged by the disc's new character set and can
  // carry their second text.
  if (chrs_changed) chrs = 18;
  const std::vector<Cell> cells = ProgrammeCells(handle);
  const int64_t length = cells.empty() ? 0 : cells.back().n + cells.back().e - cells.back().s;
  Clean(config, length);
  AddChapters(handle, cells, config.chapters);
  for (const QV_STREAM_CONFIG::UD_PLST& p : config.userPlaylists) AddPlaylist(handle, cells, p, chrs);
  DVDVR_P_releaseMemory(handle);
}

}  // namespace dvdvr_titles
