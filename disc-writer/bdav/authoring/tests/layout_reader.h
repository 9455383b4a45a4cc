// A small reader of the BDAV database files for the checks, written from the layout tables
// with plain byte offsets: it knows nothing of the library's records or loaders, so what it
// finds in a file is what the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bdav_layout {

using Bytes = std::vector<uint8_t>;

// Gathers n bits, most significant first, starting `bit` bits after byte `at`; `bit` may run past
// 7 into later bytes. A bit beyond the end of the file reads as 0, so a short file gives zero
// fields and zero counts instead of an access out of range. Example: bits(b, 47, 1, 6) is the 0x02
// bit of byte 47.
inline uint64_t bits(const Bytes& b, size_t at, int n, int bit = 0) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const size_t k = at + static_cast<size_t>(bit + i) / 8;
    v = v << 1 | (k < b.size() ? (b[k] >> (7 - (bit + i) % 8) & 1) : 0);
  }
  return v;
}
inline uint32_t u32(const Bytes& b, size_t at) { return static_cast<uint32_t>(bits(b, at, 32)); }
inline uint32_t u16(const Bytes& b, size_t at) { return static_cast<uint32_t>(bits(b, at, 16)); }
inline uint32_t u8(const Bytes& b, size_t at) { return static_cast<uint32_t>(bits(b, at, 8)); }
// Stops at the end of the file, so the result can be shorter than n.
inline std::string str(const Bytes& b, size_t at, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && at + i < b.size(); ++i) s += static_cast<char>(b[at + i]);
  return s;
}

struct Stc {
  uint32_t pcr_pid, spn_start, start, end;
};
struct Atc {
  uint32_t spn_start, offset;
  std::vector<Stc> stc;
};
struct Stream {
  uint32_t pid, length, type;
};
struct Program {
  uint32_t spn_start, pmt_pid;
  std::vector<Stream> streams;
};
struct Coarse {
  uint32_t ref, pts, spn;
};
struct Fine {
  uint32_t i_end, pts, spn;
};
// The coarse and fine values stay as stored: nothing here joins them into full times or packet
// numbers.
struct EpStream {
  uint32_t pid, type;
  std::vector<Coarse> coarse;
  std::vector<Fine> fine;
};

struct Clpi {
  std::string type, version, format, network, stream_format_name;
  uint32_t hdmv_flag = 0, clip_stream_type = 0, avc_ac3_flag = 0, rate = 0, packets = 0, validity = 0;
  uint32_t cpi_length = 0, cpi_type = 0;
  std::vector<Atc> atc;
  std::vector<Program> programs;
  std::vector<EpStream> ep;
};

// Takes the section starts from the header words at 8, 12 and 16, then walks each section by its
// own counts. Nothing is validated, so a caller has to check the type and version itself.
inline Clpi read_clpi(const Bytes& b) {
  Clpi c;
  c.type = str(b, 0, 4);
  c.version = str(b, 4, 4);
  const size_t seq = u32(b, 8), prog = u32(b, 12), cpi = u32(b, 16);
  c.hdmv_flag = u8(b, 45);
  c.clip_stream_type = u8(b, 46);
  c.avc_ac3_flag = static_cast<uint32_t>(bits(b, 47, 1, 6));
  c.rate = u32(b, 52);
  c.packets = u32(b, 56);
  c.validity = u8(b, 190);
  c.format = str(b, 191, 4);
  c.network = str(b, 195, 9);
  c.stream_format_name = str(b, 204, 16);
  size_t at = seq + 6;
  for (uint32_t i = 0, n = u8(b, seq + 5); i < n; ++i) {
    // An entry has 6 bytes of its own followed by 14 for each STC, so one with two STCs advances
    // `at` by 34.
    Atc a{u32(b, at), u8(b, at + 5), {}};
    const uint32_t stcs = u8(b, at + 4);
    at += 6;
    for (uint32_t k = 0; k < stcs; ++k, at += 14) a.stc.push_back({u16(b, at), u32(b, at + 2), u32(b, at + 6), u32(b, at + 10)});
    c.atc.push_back(a);
  }
  at = prog + 6;
  for (uint32_t i = 0, n = u8(b, prog + 5); i < n; ++i) {
    Program p{u32(b, at), u16(b, at + 4), {}};
    const uint32_t streams = u8(b, at + 6);
    at += 8;
    for (uint32_t k = 0; k < streams; ++k) {
      p.streams.push_back({u16(b, at), u8(b, at + 2), u8(b, at + 3)});
      // The length byte doesn't count itself or the PID before it: with length 5 the next stream
      // starts 8 bytes on, whatever follows the type.
      at += 3 + u8(b, at + 2);
    }
    c.programs.push_back(p);
  }
  c.cpi_length = u32(b, cpi);
  c.cpi_type = static_cast<uint32_t>(bits(b, cpi + 5, 4, 4));
  // Any other CPI type leaves `ep` empty.
  if (c.cpi_type == 1) {
    const size_t map = cpi + 6;
    for (uint32_t i = 0, n = u8(b, map + 1); i < n; ++i) {
      const size_t e = map + 2 + 12 * i;
      // The 12-byte entry is packed across byte borders: 16 bits of PID, 10 skipped, 4 of type, 16
      // of coarse count, 18 of fine count, then a 32-bit address.
      EpStream s{u16(b, e), static_cast<uint32_t>(bits(b, e + 3, 4, 2)), {}, {}};
      const uint32_t coarse = static_cast<uint32_t>(bits(b, e + 3, 16, 6));
      const uint32_t fine = static_cast<uint32_t>(bits(b, e + 5, 18, 6));
      // The two addresses have different bases: the block's counts from the map, the fine table's
      // from the block. The coarse entries start after the 4 bytes of the fine address.
      const size_t block = map + u32(b, e + 8), fine_at = block + u32(b, block);
      for (uint32_t k = 0; k < coarse; ++k) {
        const size_t x = block + 4 + 8 * k;
        s.coarse.push_back({static_cast<uint32_t>(bits(b, x, 18)), static_cast<uint32_t>(bits(b, x + 2, 14, 2)), u32(b, x + 4)});
      }
      for (uint32_t k = 0; k < fine; ++k) {
        const size_t x = fine_at + 4 * k;
        // One skipped bit, then 3, 11 and 17 bits fill the 4 bytes.
        s.fine.push_back({static_cast<uint32_t>(bits(b, x, 3, 1)), static_cast<uint32_t>(bits(b, x, 11, 4)),
                          static_cast<uint32_t>(bits(b, x + 1, 17, 7))});
      }
      c.ep.push_back(s);
    }
  }
  return c;
}

struct PlayItem {
  std::string clip, codec;
  uint32_t connection, stc_id, in, out;
};
struct Mark {
  uint32_t type, name_length, maker, item, time, pid, thumbnail, duration;
};
struct Playlist {
  std::string type, version, duration;  // duration: six digits
  std::string record_time;              // fourteen digits
  uint32_t ui_length = 0, flag_3d = 0, time_zone = 0, maker = 0, channel = 0, name_length = 0, cpi_type = 0;
  std::string name;
  std::vector<PlayItem> items;
  std::vector<Mark> marks;
  uint32_t playlist_length = 0, mark_length = 0;
};

// Each digit is half a byte, high half first, so the fourteen digits at byte 50 take 7 bytes and
// the duration follows at 57. A half above 9 isn't rejected: 10 shows as ':'.
inline std::string digits(const Bytes& b, size_t at, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + bits(b, at, 4, 4 * i));
  return s;
}

inline Playlist read_playlist(const Bytes& b) {
  Playlist p;
  p.type = str(b, 0, 4);
  p.version = str(b, 4, 4);
  const size_t list = u32(b, 8), mark = u32(b, 12);
  p.ui_length = u32(b, 40);
  p.flag_3d = static_cast<uint32_t>(bits(b, 44, 1));
  p.time_zone = static_cast<uint32_t>(bits(b, 48, 4, 3));
  p.record_time = digits(b, 50, 14);
  p.duration = digits(b, 57, 6);
  p.maker = u16(b, 60);
  p.channel = u16(b, 64);
  p.name_length = u8(b, 88);
  p.name = str(b, 89, p.name_length);
  p.playlist_length = u32(b, list);
  p.cpi_type = static_cast<uint32_t>(bits(b, list + 5, 4, 4));
  // The item count is at +6 and the items begin at +10; the two bytes between them are not read.
  size_t at = list + 10;
  for (uint32_t i = 0, n = u16(b, list + 6); i < n; ++i) {
    p.items.push_back({str(b, at + 2, 5), str(b, at + 7, 4), static_cast<uint32_t>(bits(b, at + 12, 4, 4)), u8(b, at + 13),
                       u32(b, at + 14), u32(b, at + 18)});
    // The length leaves out its own two bytes, and stepping by it passes over the parts of an item
    // that aren't read here.
    at += 2 + u16(b, at);
  }
  p.mark_length = u32(b, mark);
  for (uint32_t i = 0, n = u16(b, mark + 4); i < n; ++i) {
    // Marks have a fixed size of 46 bytes, of which the first 18 are read; the third starts at
    // mark + 98.
    const size_t m = mark + 6 + 46 * i;
    p.marks.push_back({static_cast<uint32_t>(bits(b, m, 7, 1)), u8(b, m + 1), u16(b, m + 2), u16(b, m + 4), u32(b, m + 6),
                       u16(b, m + 10), u16(b, m + 12), u32(b, m + 14)});
  }
  return p;
}

struct Info {
  std::string type, version, name;
  uint32_t table_start = 0, ui_length = 0, thumbnail = 0, table_length = 0;
  std::vector<std::string> playlists;
};

inline Info read_info_bdav(const Bytes& b) {
  Info i;
  i.type = str(b, 0, 4);
  i.version = str(b, 4, 4);
  i.table_start = u32(b, 8);
  i.ui_length = u32(b, 40);
  i.thumbnail = u16(b, 62);
  i.name = str(b, 65, u8(b, 64));
  i.table_length = u32(b, i.table_start);
  // Names are 10 characters each with no terminator, the length of "00001.rpls".
  for (uint32_t k = 0, n = u16(b, i.table_start + 4); k < n; ++k) i.playlists.push_back(str(b, i.table_start + 6 + 10 * k, 10));
  return i;
}

}  // namespace bdav_layout
