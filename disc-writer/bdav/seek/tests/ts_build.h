// Builders of synthetic transport streams for the stream-analysis tests: sections with their
// CRC_32, PES packets with PTS and DTS, PCR and DIT packets, 192-byte source packets with
// arrival time stamps, MPEG-2 picture headers and H.264 NAL units.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disc-writer/bdav/seek/bdavs.h"
#include "platform/broadcast/crc.h"

namespace seektest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes descriptor(uint8_t tag, const Bytes& body) {
  Bytes d = {tag, static_cast<uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

inline Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A long-form section with its CRC_32.
inline Bytes section(uint8_t table_id, uint16_t extension, uint8_t version, const Bytes& body) {
  const size_t length = 5 + body.size() + 4;
  Bytes s = {table_id, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length),
             static_cast<uint8_t>(extension >> 8), static_cast<uint8_t>(extension),
             static_cast<uint8_t>(0xC1 | (version << 1)), 0x00, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  const uint32_t crc = quarn::broadcast::crc32_mpeg2(s.data(), s.size());
  const Bytes c = be32(crc);
  s.insert(s.end(), c.begin(), c.end());
  return s;
}

inline Bytes pat(uint16_t tsid, const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version = 0) {
  Bytes body;
  for (const auto& p : programs) {
    body.push_back(static_cast<uint8_t>(p.first >> 8));
    body.push_back(static_cast<uint8_t>(p.first));
    body.push_back(static_cast<uint8_t>(0xE0 | (p.second >> 8)));
    body.push_back(static_cast<uint8_t>(p.second));
  }
  return section(0x00, tsid, version, body);
}

struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes descriptors;
};

inline Bytes pmt(uint16_t program, uint16_t pcr_pid, const std::vector<Es>& streams,
                 const Bytes& program_descriptors = {}, uint8_t version = 0) {
  Bytes body = {static_cast<uint8_t>(0xE0 | (pcr_pid >> 8)), static_cast<uint8_t>(pcr_pid),
                static_cast<uint8_t>(0xF0 | (program_descriptors.size() >> 8)),
                static_cast<uint8_t>(program_descriptors.size())};
  body.insert(body.end(), program_descriptors.begin(), program_descriptors.end());
  for (const Es& e : streams) {
    body.push_back(e.type);
    body.push_back(static_cast<uint8_t>(0xE0 | (e.pid >> 8)));
    body.push_back(static_cast<uint8_t>(e.pid));
    body.push_back(static_cast<uint8_t>(0xF0 | (e.descriptors.size() >> 8)));
    body.push_back(static_cast<uint8_t>(e.descriptors.size()));
    body.insert(body.end(), e.descriptors.begin(), e.descriptors.end());
  }
  return section(0x02, program, version, body);
}

// A SIT: transmission descriptors and services with their descriptors.
inline Bytes sit(const Bytes& transmission, const std::vector<std::pair<uint16_t, Bytes>>& services) {
  Bytes body = {static_cast<uint8_t>(0xF0 | (transmission.size() >> 8)), static_cast<uint8_t>(transmission.size())};
  body.insert(body.end(), transmission.begin(), transmission.end());
  for (const auto& s : services) {
    body.push_back(static_cast<uint8_t>(s.first >> 8));
    body.push_back(static_cast<uint8_t>(s.first));
    body.push_back(static_cast<uint8_t>(0x80 | (s.second.size() >> 8)));
    body.push_back(static_cast<uint8_t>(s.second.size()));
    body.insert(body.end(), s.second.begin(), s.second.end());
  }
  return section(0x7F, 0xFFFF, 0, body);
}

// The partial transport stream descriptor (tag 0x63) with a peak rate in units of 400 bit/s.
inline Bytes partial_ts_descriptor(uint32_t peak_rate) {
  return descriptor(0x63, {static_cast<uint8_t>(0xC0 | (peak_rate >> 16)), static_cast<uint8_t>(peak_rate >> 8),
                           static_cast<uint8_t>(peak_rate), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

// HDMV video registration: "HDMV", 0xFF, stream coding type, format and frame rate, aspect and 0xF.
inline Bytes hdmv_video_registration(uint8_t coding, uint8_t format, uint8_t rate, uint8_t aspect) {
  return descriptor(0x05, cat({be32(0x48444D56), {0xFF, coding, static_cast<uint8_t>(format << 4 | rate),
                                                  static_cast<uint8_t>(aspect << 4 | 0x0F)}}));
}

// 188-byte packets with continuity counters per PID.
class Mux {
 public:
  // A section on pid, cut into packets behind a pointer_field of 0, the last stuffed.
  void section(uint16_t pid, const Bytes& s) {
    Bytes data = {0x00};
    data.insert(data.end(), s.begin(), s.end());
    payload(pid, data, true);
  }
  // One PES packet: PTS (and DTS when dts >= 0), then es. With pcr >= 0 the first packet's
  // adaptation field carries that PCR base.
  void pes(uint16_t pid, uint8_t stream_id, int64_t pts, int64_t dts, const Bytes& es, int64_t pcr = -1) {
    Bytes h = {0x00, 0x00, 0x01, stream_id, 0x00, 0x00, 0x80, static_cast<uint8_t>(dts >= 0 ? 0xC0 : 0x80),
               static_cast<uint8_t>(dts >= 0 ? 10 : 5)};
    append_ts(h, dts >= 0 ? 0x3 : 0x2, pts);
    if (dts >= 0) append_ts(h, 0x1, dts);
    h.insert(h.end(), es.begin(), es.end());
    payload(pid, h, true, pcr);
  }
  // Bytes continuing the PES packet of pid.
  void more(uint16_t pid, const Bytes& es) { payload(pid, es, false); }
  // An adaptation-field-only packet with a PCR.
  void pcr(uint16_t pid, int64_t base, bool discontinuity = false) {
    Bytes p(188, 0xFF);
    p[0] = 0x47, p[1] = static_cast<uint8_t>(pid >> 8), p[2] = static_cast<uint8_t>(pid), p[3] = 0x20 | cc(pid, false);
    p[4] = 183;
    p[5] = static_cast<uint8_t>(0x10 | (discontinuity ? 0x80 : 0));
    write_pcr(p.data() + 6, base);
    add(p);
  }
  // A DIT as the partial-stream creator writes it: an adaptation-only packet on PID 0x001E with
  // the discontinuity indicator, then the table.
  void dit() {
    Bytes a(188, 0xFF);
    a[0] = 0x47, a[1] = 0x00, a[2] = 0x1E, a[3] = 0x20, a[4] = 183, a[5] = 0x80;
    add(a);
    Bytes t(188, 0xFF);
    const uint8_t head[] = {0x47, 0x40, 0x1E, 0x10, 0x00, 0x7E, 0x70, 0x01, 0xFF};
    std::memcpy(t.data(), head, sizeof(head));
    add(t);
  }
  void add(const Bytes& packet) { bytes_.insert(bytes_.end(), packet.begin(), packet.end()); }
  size_t count() const { return bytes_.size() / 188; }
  const Bytes& ts() const { return bytes_; }
  // As 192-byte source packets: arrival times from `first`, `step` ticks apart.
  Bytes ts192(uint32_t first = 1000, uint32_t step = 1500) const {
    Bytes out;
    uint32_t t = first;
    for (size_t i = 0; i < count(); ++i, t += step) {
      const Bytes h = be32(t & 0x3FFFFFFF);
      out.insert(out.end(), h.begin(), h.end());
      out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(i * 188),
                 bytes_.begin() + static_cast<std::ptrdiff_t>((i + 1) * 188));
    }
    return out;
  }
  static void write_pcr(uint8_t* p, int64_t base) {
    p[0] = static_cast<uint8_t>(base >> 25);
    p[1] = static_cast<uint8_t>(base >> 17);
    p[2] = static_cast<uint8_t>(base >> 9);
    p[3] = static_cast<uint8_t>(base >> 1);
    p[4] = static_cast<uint8_t>((base & 1) << 7 | 0x7E);
    p[5] = 0x00;
  }

 private:
  static void append_ts(Bytes& h, uint8_t prefix, int64_t t) {
    h.push_back(static_cast<uint8_t>(prefix << 4 | ((t >> 29) & 0x0E) | 1));
    h.push_back(static_cast<uint8_t>(t >> 22));
    h.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
    h.push_back(static_cast<uint8_t>(t >> 7));
    h.push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
  }
  uint8_t cc(uint16_t pid, bool advance) {
    uint8_t& c = cc_[pid & 0x1FFF];
    const uint8_t v = c;
    if (advance) c = (c + 1) & 0x0F;
    return v;
  }
  void payload(uint16_t pid, const Bytes& data, bool start, int64_t pcr = -1) {
    size_t at = 0;
    bool first = true;
    while (at < data.size() || first) {
      Bytes p(188, 0xFF);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>((first && start ? 0x40 : 0) | (pid >> 8));
      p[2] = static_cast<uint8_t>(pid);
      size_t head = 4;
      const size_t left = data.size() - at;
      const bool with_pcr = first && pcr >= 0;
      size_t room = 184 - (with_pcr ? 8 : 0);
      if (with_pcr || left < room) {
        // An adaptation field: the PCR and/or the stuffing that fills the packet.
        const size_t take = std::min(left, with_pcr ? room : static_cast<size_t>(183));
        const size_t field = 183 - take;
        p[3] = 0x30 | cc(pid, true);
        p[4] = static_cast<uint8_t>(field);
        if (field > 0) {
          p[5] = with_pcr ? 0x10 : 0x00;
          if (with_pcr) write_pcr(p.data() + 6, pcr);
        }
        head = 5 + field;
        room = take;
      } else {
        p[3] = 0x10 | cc(pid, true);
      }
      const size_t take = std::min(left, room);
      std::memcpy(p.data() + head, data.data() + at, take);
      at += take;
      first = false;
      add(p);
    }
  }
  Bytes bytes_;
  uint8_t cc_[8192] = {};
};

// MPEG-2 video: a sequence header, a GOP header and a picture header with its picture coding
// extension (progressive_frame as given), then a slice of filler bytes.
inline Bytes mpeg2_sequence_header(int width, int height, int aspect, int frame_rate_code, int bit_rate_400) {
  return {0x00, 0x00, 0x01, 0xB3, static_cast<uint8_t>(width >> 4), static_cast<uint8_t>((width & 0x0F) << 4 | height >> 8),
          static_cast<uint8_t>(height), static_cast<uint8_t>(aspect << 4 | frame_rate_code),
          static_cast<uint8_t>(bit_rate_400 >> 10), static_cast<uint8_t>(bit_rate_400 >> 2),
          static_cast<uint8_t>((bit_rate_400 & 3) << 6 | 0x20), 0x00};
}
inline Bytes mpeg2_gop() { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00}; }
inline Bytes mpeg2_picture(int coding_type, int temporal_reference = 0, bool progressive = false) {
  return {0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(temporal_reference >> 2),
          static_cast<uint8_t>((temporal_reference & 3) << 6 | coding_type << 3), 0xFF, 0xF8,
          // picture coding extension: f_codes, frame picture, top field first, progressive_frame
          0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, static_cast<uint8_t>(0x80 | (progressive ? 1 : 0)),
          static_cast<uint8_t>(progressive ? 0x80 : 0x00),
          0x00, 0x00, 0x01, 0x01, 0x11, 0x22, 0x33};
}

// Bits written most significant first, with Exp-Golomb codes.
class BitWriter {
 public:
  void u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint64_t v) {
    const uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    u(len + 1, x);
  }
  void se(int64_t v) { ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : static_cast<uint64_t>(-2 * v)); }
  void trailing() {
    bit(1);
    while (fill_ != 0) bit(0);
  }
  Bytes bytes() const { return bytes_; }

 private:
  void bit(int b) {
    if (fill_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> fill_);
    fill_ = (fill_ + 1) & 7;
  }
  Bytes bytes_;
  int fill_ = 0;
};

// A NAL unit with a 4-byte start code; emulation-prevention bytes inserted into the RBSP.
inline Bytes nal(uint8_t header, const Bytes& rbsp) {
  Bytes n = {0x00, 0x00, 0x00, 0x01, header};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      n.push_back(0x03);
      zeros = 0;
    }
    n.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return n;
}

struct SpsSpec {
  uint8_t profile = 100, level = 40;
  uint32_t sps_id = 0;
  uint32_t width_mbs_minus1 = 89, height_map_units_minus1 = 33;
  bool frame_mbs_only = false;
  uint32_t poc_type = 0;
  uint64_t poc_cycle = 0;  // num_ref_frames_in_pic_order_cnt_cycle with poc_type 1
  bool vui = true;
  uint8_t aspect_ratio_idc = 14;
  uint16_t sar_width = 0, sar_height = 0;
  uint32_t num_units_in_tick = 1001, time_scale = 60000;
};

// The SPS's RBSP (behind the NAL header).
inline Bytes sps_rbsp(const SpsSpec& s) {
  BitWriter w;
  w.u(8, s.profile);
  w.u(8, 0);
  w.u(8, s.level);
  w.ue(s.sps_id);
  if (s.profile == 100) {
    w.ue(1);  // 4:2:0
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(1, 0);
  }
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(s.poc_type);
  if (s.poc_type == 0) {
    w.ue(2);
  } else if (s.poc_type == 1) {
    w.u(1, 0);
    w.se(0);
    w.se(0);
    w.ue(s.poc_cycle);
    // Only a few offsets: a damaged count must not make the parser read them all.
    for (uint64_t i = 0; i < std::min<uint64_t>(s.poc_cycle, 4); ++i) w.se(1);
  }
  w.ue(1);  // num_ref_frames
  w.u(1, 0);
  w.ue(s.width_mbs_minus1);
  w.ue(s.height_map_units_minus1);
  w.u(1, s.frame_mbs_only);
  if (!s.frame_mbs_only) w.u(1, 1);
  w.u(1, 1);
  w.u(1, 0);
  w.u(1, s.vui);
  if (s.vui) {
    w.u(1, 1);
    w.u(8, s.aspect_ratio_idc);
    if (s.aspect_ratio_idc == 255) {
      w.u(16, s.sar_width);
      w.u(16, s.sar_height);
    }
    w.u(1, 0);
    w.u(1, 0);
    w.u(1, 0);
    w.u(1, 1);
    w.u(32, s.num_units_in_tick);
    w.u(32, s.time_scale);
    w.u(1, 1);
    w.u(1, 0);  // no HRD, no more
    w.u(1, 0);
    w.u(1, 0);
    w.u(1, 0);
  }
  w.trailing();
  return w.bytes();
}

inline Bytes aud(int primary_pic_type) { return nal(0x09, {static_cast<uint8_t>(primary_pic_type << 5 | 0x10)}); }
inline Bytes sps_nal(const SpsSpec& s) { return nal(0x67, sps_rbsp(s)); }
inline Bytes pps_nal() { return nal(0x68, {0xCE, 0x38, 0x80}); }
inline Bytes slice_nal(bool idr) { return nal(idr ? 0x65 : 0x41, {0x88, 0x84, 0x21, 0xA0, 0x55, 0x66}); }

// An SEI NAL unit with one user-data-unregistered message of the given payload.
inline Bytes sei_user_data(const Bytes& payload) {
  Bytes rbsp = {0x05};
  size_t size = payload.size();
  while (size >= 255) rbsp.push_back(0xFF), size -= 255;
  rbsp.push_back(static_cast<uint8_t>(size));
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  rbsp.push_back(0x80);
  return nal(0x06, rbsp);
}

// An MDPM pack: 16 UUID bytes, "MDPM", a count and (tag, 32-bit value) entries.
inline Bytes mdpm(uint8_t count, const std::vector<std::pair<uint8_t, uint32_t>>& entries) {
  Bytes p(16, 0x17);
  const Bytes id = be32(0x4D44504D);
  p.insert(p.end(), id.begin(), id.end());
  p.push_back(count);
  for (const auto& e : entries) {
    p.push_back(e.first);
    const Bytes v = be32(e.second);
    p.insert(p.end(), v.begin(), v.end());
  }
  return p;
}

// One analysis through the C interface, fed in chunks of `chunk` bytes; the copy of its
// result (empty sequences and code on failure).
struct Analysis {
  int32_t code = 0;
  _BDAVS_ATC_STREAM_INFO info;
};
inline Analysis analyse(const Bytes& clip, uint32_t stream_mode = 0, uint32_t collection_mode = 0,
                        size_t chunk = 196608, uint32_t interval = 0) {
  Analysis a;
  BDAVS_HANDLE h = nullptr;
  if ((a.code = BDAVS_createSeekHdl(&h)) != 0) return a;
  _BDAVS_CONFIGURE c{collection_mode, stream_mode, interval};
  BDAVS_setConfigure(h, 1, &c, 0);
  if ((a.code = BDAVS_detectConfigure(h)) == 0) {
    for (size_t at = 0; at < clip.size() && a.code == 0; at += chunk)
      a.code = BDAVS_seekStream(h, clip.data() + at, static_cast<uint32_t>(std::min(chunk, clip.size() - at)), 0);
    if (a.code == 0) a.code = BDAVS_seekStream(h, nullptr, 0, 1);
    _BDAVS_ATC_STREAM_INFO* info = nullptr;
    if (a.code == 0) a.code = BDAVS_getProperty(h, &info);
    if (info) {
      a.info = *info;
      a.info.first_picture = nullptr;  // owned by the handle
    }
  }
  BDAVS_deleteHandle(h);
  return a;
}

}  // namespace seektest

namespace seektest {

// A clip of one programme: PAT (with the network PID 0x1F), PMT, and per frame a PCR packet on
// its own PID and the frame's PES packet (MPEG-2 or H.264; a key frame opens each GOP).
struct ClipBuilder {
  uint16_t pmt_pid = 0x1F0, video_pid = 0x100, pcr_pid = 0x1FF;
  uint8_t video_type = 0x02;
  Bytes program_descriptors, video_descriptors;
  std::vector<Es> extra;  // streams beside the video
  uint8_t pmt_version = 0;
  SpsSpec sps;
  size_t filler = 400;  // bytes of slice data a frame
  Mux mux;

  void tables() {
    mux.section(0x0000, pat(0x7FE1, {{0, 0x1F}, {0x400, pmt_pid}}));
    std::vector<Es> streams = {{video_type, video_pid, video_descriptors}};
    streams.insert(streams.end(), extra.begin(), extra.end());
    mux.section(pmt_pid, pmt(0x400, pcr_pid, streams, program_descriptors, pmt_version));
  }
  Bytes frame_es(bool key) const {
    const Bytes slice(filler, 0x55);
    if (video_type == 0x1B) {
      if (key) return cat({aud(0), sps_nal(sps), pps_nal(), slice_nal(true), slice});
      return cat({aud(1), slice_nal(false), slice});
    }
    if (key) return cat({mpeg2_sequence_header(1440, 1080, 3, 4, 37500), mpeg2_gop(), mpeg2_picture(1), slice});
    return cat({mpeg2_picture(2), slice});
  }
  // One frame: a PCR packet (base in 90 kHz ticks) and the PES packet.
  void frame(bool key, int64_t pts, int64_t pcr) {
    mux.pcr(pcr_pid, pcr);
    mux.pes(video_pid, 0xE0, pts, -1, frame_es(key));
  }
  // frames of 29.97 Hz from pts, key frames every gop, tables every gop.
  void run(int frames, int64_t pts, int gop = 5, int64_t step = 3003) {
    for (int i = 0; i < frames; ++i) {
      if (i % gop == 0) tables();
      frame(i % gop == 0, pts + i * step, pts + i * step - 9000);
    }
  }
  // A PCR discontinuity to a new time base: the PCR packet with the indicator, then one
  // without it (the first packet of the next sequence).
  void jump(int64_t pcr) {
    mux.pcr(pcr_pid, pcr, true);
    mux.pcr(pcr_pid, pcr + 300);
  }
};

}  // namespace seektest
