// Management information images laid out byte by byte from the file's tables, independently of
// the model's writer: the new file, and a full image with play lists, two stream-information
// entries, a seamless VOB with an audio gap, a still-picture part with every entry type, an
// additional-audio part, movie and still cells with typed entry points, a user-defined PGC,
// item texts and a manufacturer's table.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vmg_image {

// Sets TZ for a scope and puts the one before back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};


class Bytes {
 public:
  std::vector<uint8_t> b;
  size_t pos() const { return b.size(); }
  void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) { u8(v >> 8), u8(v); }
  void u32(uint32_t v) { u16(v >> 16), u16(v); }
  void fill(size_t n, uint8_t v = 0) { b.insert(b.end(), n, v); }
  void text(const std::string& s, size_t room) {
    b.insert(b.end(), s.begin(), s.end());
    fill(room - s.size());
  }
  void ptm(uint32_t base, uint32_t ext) { u32(base), u16(ext); }
  void set16(size_t at, uint32_t v) { b[at] = static_cast<uint8_t>(v >> 8), b[at + 1] = static_cast<uint8_t>(v); }
  void set32(size_t at, uint32_t v) { set16(at, v >> 16), set16(at + 2, v); }
};

// The packed 5-byte date.
inline void date(Bytes& o, uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
  const uint64_t v = uint64_t{y} << 26 | uint64_t{mo} << 22 | uint64_t{d} << 17 | uint64_t{h} << 12 | mi << 6 | s;
  for (int i = 4; i >= 0; --i) o.u8(static_cast<uint32_t>(v >> (8 * i)));
}

// VMGI_MAT of a new file with the given TM_ZONE, then the play-list table head.
inline void vmgi_mat(Bytes& o, uint16_t tm_zone) {
  o.text("DVD_RTR_VMG0", 12);
  o.u32(539);
  o.fill(12);
  o.u32(519);
  o.u16(0x0011);
  o.fill(30);
  o.u16(tm_zone);
  o.u8(0);
  o.u8(18);
  o.fill(15, 0xFF);
  o.fill(15, 0xFF);
  o.fill(128);
  o.fill(30);
  o.u32(520);
  o.u32(528);
  o.fill(14);
  o.fill(26);
  o.u32(536);
  o.u32(0);
  o.fill(40);
  o.u32(0);
  o.u32(0);
  o.fill(152);
  o.fill(3);
  o.u8(0);
  o.u32(7);
}

// The 540 bytes of a new file.
inline std::vector<uint8_t> new_file(uint16_t tm_zone) {
  Bytes o;
  vmgi_mat(o, tm_zone);
  o.fill(4), o.u32(7);  // M_AVFIT
  o.fill(4), o.u32(7);  // S_AVFIT
  o.fill(4);            // ORG_PGCI
  return o.b;
}

struct Full {
  std::vector<uint8_t> image;
  size_t m_avfit, s_avfit, org_pgci, ud_pgcit, txtdt_mg, mnfit;
};

inline void pgi(Bytes& o, uint32_t c_ns, const std::string& title, uint32_t it_txt) {
  o.u8(0), o.u8(0), o.u16(c_ns);
  o.text(title, 64), o.text(title, 64);
  o.u16(it_txt), o.u16(0xFFFF), o.fill(6, 0xFF);
}

// The full image; with `empty_tables` its UD_PGCIT, TXTDT_MG and MNFIT hold no entries.
inline Full full(bool empty_tables = false) {
  Full f;
  Bytes o;
  vmgi_mat(o, 0x121C);
  o.b[67] = 18;
  std::memcpy(&o.b[98], "DISC", 4);
  std::memcpy(&o.b[98 + 64], "disc", 4);
  o.b[515] = 1;         // PL_SRP_Ns
  o.set32(516, 7 + 146);
  o.set32(28, 519 + 146);
  // PL_SRP
  o.u8(0), o.u8(0), o.u8(1);
  date(o, 2006, 1, 2, 3, 4, 5);
  o.text("PLAYLIST", 64), o.text("playlist", 64);
  o.u16(2), o.u16(7), o.fill(6, 0xFF);

  // M_AVFIT
  f.m_avfit = o.pos();
  o.fill(2), o.u8(1), o.u8(2);
  const size_t m_ea = o.pos();
  o.u32(0);
  for (int s = 0; s < 2; ++s) {
    o.u8(0x40 | s), o.u8(0), o.u8(1), o.u8(0);
    o.u8(0x40), o.u8(0x01), o.u8(7);
    o.fill(3), o.fill(2), o.fill(48, static_cast<uint8_t>(s));
  }
  o.u16(2);
  const size_t vob_sa = o.pos();
  o.u32(0), o.u32(0);
  // VOB 1: seamless, with an audio gap; one time entry and two VOBU entries.
  o.set32(vob_sa, static_cast<uint32_t>(o.pos() - f.m_avfit));
  o.u8(0), o.u8(0x80 | 0x20);
  date(o, 2006, 1, 2, 3, 4, 5);
  o.u8(0), o.u8(1);
  o.ptm(1000, 0), o.ptm(91000, 150);
  o.fill(2);
  o.ptm(10, 1), o.ptm(20, 2);            // VOB_FIRST_SCR, PREV_VOB_LAST_SCR
  o.ptm(30, 3), o.ptm(40, 4), o.u16(5), o.u16(6);  // audio stop times and gap lengths
  o.u16(1), o.u16(2), o.u16(0), o.u32(0);
  o.u16(1), o.u8(0), o.u32(0);
  o.u8(12), o.u16(30 << 10 | 100);
  o.u8(11), o.u16(29 << 10 | 90);
  // VOB 2: plain; two time entries and three VOBU entries.
  o.set32(vob_sa + 4, static_cast<uint32_t>(o.pos() - f.m_avfit));
  o.u8(0), o.u8(0);
  date(o, 2007, 12, 31, 23, 59, 58);
  o.u8(0), o.u8(2);
  o.ptm(2000, 0), o.ptm(200000, 0);
  o.fill(2);
  o.u16(2), o.u16(3), o.u16(0), o.u32(190);
  o.u16(1), o.u8(0), o.u32(0);
  o.u16(3), o.u8(10), o.u32(70);
  o.u8(9), o.u16(30 << 10 | 40);
  o.u8(8), o.u16(30 << 10 | 30);
  o.u8(7), o.u16(20 << 10 | 20);
  o.set32(m_ea, static_cast<uint32_t>(o.pos() - f.m_avfit - 1));

  // S_AVFIT: one still-picture group with entries of the four types, one additional-audio group.
  f.s_avfit = o.pos();
  o.u8(1), o.u8(1), o.u8(1), o.u8(1);
  const size_t s_ea = o.pos();
  o.u32(0);
  o.fill(54, 0x11);
  o.u16(1);
  const size_t vogi_sa = o.pos();
  o.u32(0);
  o.set32(vogi_sa, static_cast<uint32_t>(o.pos() - f.s_avfit));
  o.u8(4), o.u8(1);
  date(o, 2006, 1, 1, 0, 0, 0);
  date(o, 2006, 1, 1, 0, 0, 1);
  o.u32(123), o.u8(0xAB), o.u8(0xCD);
  o.u8(0x00), o.u8(5);
  o.u8(0x40), o.u8(6), o.u16(7), o.u16(8);
  o.u8(0x80), o.u8(9), o.u16(1), o.u8(1);
  o.u8(0xC0), o.u8(10), o.u16(11), o.u16(12), o.u16(1), o.u8(2);
  o.u8(0x12), o.u8(0x34);  // AA_ATR
  o.u16(1);
  const size_t aagi_sa = o.pos();
  o.u32(0);
  o.set32(aagi_sa, static_cast<uint32_t>(o.pos() - f.s_avfit));
  o.u8(2), o.u8(1), o.u32(456);
  o.u8(1), o.u16(2), o.u16(3);
  o.u8(4), o.u16(5), o.u16(6);
  o.set32(s_ea, static_cast<uint32_t>(o.pos() - f.s_avfit - 1));

  // ORG_PGCI: two programmes; two movie cells (typed entry points) and a still cell.
  f.org_pgci = o.pos();
  o.u8(0), o.u8(2), o.u16(3);
  pgi(o, 2, "FIRST", 1);
  pgi(o, 1, "", 0);
  const size_t ci_sa = o.pos();
  o.fill(12);
  o.set32(ci_sa, static_cast<uint32_t>(o.pos() - f.org_pgci));
  o.u8(0), o.u8(0), o.u16(1), o.u16(2);
  o.ptm(1000, 0), o.ptm(91000, 150);
  o.u8(0), o.ptm(1000, 0);
  o.u8(1), o.ptm(45000, 0), o.text("CHAPTER", 128);
  o.set32(ci_sa + 4, static_cast<uint32_t>(o.pos() - f.org_pgci));
  o.u8(0), o.u8(0), o.u16(2), o.u16(0);
  o.ptm(2000, 0), o.ptm(200000, 0);
  o.set32(ci_sa + 8, static_cast<uint32_t>(o.pos() - f.org_pgci));
  o.u8(0), o.u8(1), o.u16(1), o.u16(2), o.u8(1), o.u8(4);
  o.u8(0), o.u8(1);
  o.u8(2), o.u8(3), o.text("STILL", 128);

  // UD_PGCIT: one user-defined PGC with one movie cell.
  f.ud_pgcit = o.pos();
  o.u8(0), o.u8(empty_tables ? 0 : 1);
  const size_t ud_ea = o.pos();
  o.u32(0);
  if (!empty_tables) {
    const size_t sa = o.pos();
    o.u32(0);
    o.set32(sa, static_cast<uint32_t>(o.pos() - f.ud_pgcit));
    o.u8(0), o.u8(0), o.u16(1), o.u32(8);
    o.u8(0), o.u8(0), o.u16(2), o.u16(1);
    o.ptm(2000, 0), o.ptm(100000, 0);
    o.u8(0), o.ptm(3000, 0);
  }
  o.set32(ud_ea, static_cast<uint32_t>(o.pos() - f.ud_pgcit - 1));

  // TXTDT_MG: two item texts.
  f.txtdt_mg = o.pos();
  o.u8(18), o.u8(0), o.u16(empty_tables ? 0 : 2);
  const size_t t_ea = o.pos();
  o.u32(0);
  if (!empty_tables) {
    o.u16(16), o.u16(5), o.u16(21), o.u16(7);
    o.u8(0x60), o.u8(3), o.text("005", 3);
    o.u8(0x60), o.u8(3), o.text("012", 3), o.u8(0x01), o.u8(0);
  }
  o.set32(t_ea, static_cast<uint32_t>(o.pos() - f.txtdt_mg - 1));

  // MNFIT: two entries.
  f.mnfit = o.pos();
  o.u16(empty_tables ? 0 : 2);
  const size_t mn_ea = o.pos();
  o.u32(0);
  o.text("MAKER", 32);
  if (!empty_tables) {
    o.u16(42), o.u16(82);
    o.text("ENTRY1", 32);
    date(o, 2005, 5, 5, 5, 5, 5);
    o.u8(1), o.u8(2), o.u8(3);
    o.text("ENTRY2", 32);
    date(o, 2004, 4, 4, 4, 4, 4);
    o.u8(4), o.u8(5), o.u8(6), o.u8(7);
  }
  o.set32(mn_ea, static_cast<uint32_t>(o.pos() - f.mnfit - 1));

  o.set32(256, static_cast<uint32_t>(f.m_avfit));
  o.set32(260, static_cast<uint32_t>(f.s_avfit));
  o.set32(304, static_cast<uint32_t>(f.org_pgci));
  o.set32(308, static_cast<uint32_t>(f.ud_pgcit));
  o.set32(352, static_cast<uint32_t>(f.txtdt_mg));
  o.set32(356, static_cast<uint32_t>(f.mnfit));
  o.set32(12, static_cast<uint32_t>(o.pos() - 1));
  f.image = o.b;
  return f;
}

}  // namespace vmg_image
