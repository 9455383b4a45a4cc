// AAC fixtures that no encoder on this host writes, made from ffmpeg's ADTS output:
//   esgen adif IN.aac OUT.aac                 the same raw data blocks behind an ADIF header
//   esgen crc IN.aac OUT.aac [--bad-crc N]    CRC-protected ADTS frames (frame N with a wrong CRC)
//   esgen dual-mono MAIN.aac SUB.aac OUT.aac  two mono streams as one of two single channel elements
//   esgen drc IN.aac OUT.aac [--ctl C] [--sgn S] [--ref L]
//                                            every block gains, in front of its END element, a fill
//                                            element with one dynamic_range_info(): one band over
//                                            the whole spectrum, dyn_rng_sgn S (1 unless given),
//                                            dyn_rng_ctl C (24 unless given), prog_ref_level L
//                                            when given, no program tag and no exclusions
// The element boundaries and the CRC come from tools/tsgen/adts.h, which tsgen --adts-crc shares.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/esgen/esgen.h"
#include "tools/tsgen/adts.h"
#include "tv-app/decoders/aac/aac_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

using quarn::tsgen::AdtsFrame;

uint32_t bit_at(const uint8_t* p, uint32_t pos) { return (p[pos >> 3] >> (7 - (pos & 7))) & 1; }

struct BitWriter {
  Bytes out;
  uint32_t bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if ((bits & 7) == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (bits & 7));
      ++bits;
    }
  }
  void copy(const uint8_t* p, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) put(bit_at(p, i), 1);
  }
  void align() {
    while (bits & 7) put(0, 1);
  }
};

// The file's ADTS frames with the elements of each raw data block.
bool parse(const std::string& path, std::vector<AdtsFrame>* frames) {
  Bytes d;
  if (!esgen::read_file(path, &d)) {
    std::fprintf(stderr, "esgen: cannot read %s\n", path.c_str());
    return false;
  }
  *frames = quarn::tsgen::trace_adts(d);
  return !frames->empty();
}

int cmd_crc(const std::vector<std::string>& a) {
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--bad-crc")) {
    std::fprintf(stderr, "usage: esgen crc IN.aac OUT.aac [--bad-crc N]\n");
    return 2;
  }
  const long bad = a.size() == 4 ? std::stol(a[3]) : -1;
  std::vector<AdtsFrame> frames;
  if (!parse(a[0], &frames)) return 1;
  Bytes out;
  for (size_t n = 0; n < frames.size(); ++n) {
    const Bytes f = quarn::tsgen::adts_with_crc(frames[n], static_cast<long>(n) == bad);
    out.insert(out.end(), f.begin(), f.end());
  }
  return esgen::write_file(a[1], out) ? 0 : 1;
}

int cmd_adif(const std::vector<std::string>& a) {
  if (a.size() != 2) {
    std::fprintf(stderr, "usage: esgen adif IN.aac OUT.aac\n");
    return 2;
  }
  std::vector<AdtsFrame> frames;
  if (!parse(a[0], &frames)) return 1;
  const uint8_t* h0 = frames[0].bytes.data();
  const uint32_t profile = h0[2] >> 6, sfi = (h0[2] >> 2) & 15;
  // The program lists the elements of the first block as the implicit channel map places them.
  struct Ele {
    uint32_t cpe, tag;
  };
  std::vector<Ele> front, back, lfe;
  int nch = 0;
  for (const auto& e : frames[0].elements) {
    uint32_t tag = 0;
    for (int i = 0; i < 4; ++i) tag = (tag << 1) | bit_at(frames[0].payload(), e.start + 3 + i);
    if (e.id == qvx_aac_dec::ID_LFE) {
      lfe.push_back({0, tag});
    } else if (e.id == qvx_aac_dec::ID_SCE || e.id == qvx_aac_dec::ID_CPE) {
      uint32_t cpe = e.id == qvx_aac_dec::ID_CPE;
      (nch <= 2 ? front : back).push_back({cpe, tag});
      nch += cpe ? 2 : 1;
    }
  }
  size_t total = 0;
  for (const auto& f : frames) total += f.bytes.size() - f.header;
  const uint32_t bitrate = static_cast<uint32_t>(
      total * 8.0 * qvx_aac_dec::kSampRateInfo[sfi].samp_rate / (1024.0 * frames.size()));
  BitWriter w;
  for (char c : std::string("ADIF")) w.put(static_cast<uint8_t>(c), 8);
  w.put(0, 1);  // copyright_id_present
  w.put(0, 1);  // original_copy
  w.put(0, 1);  // home
  w.put(1, 1);  // bitstream_type: variable rate
  w.put(bitrate & 0x7FFFFF, 23);
  w.put(0, 4);  // one program
  w.put(0, 4);  // element_instance_tag
  w.put(profile, 2);
  w.put(sfi, 4);
  w.put(static_cast<uint32_t>(front.size()), 4);
  w.put(0, 4);
  w.put(static_cast<uint32_t>(back.size()), 4);
  w.put(static_cast<uint32_t>(lfe.size()), 2);
  w.put(0, 3);
  w.put(0, 4);
  w.put(0, 3);  // mono, stereo and matrix mixdown absent
  for (const auto& e : front) w.put((e.cpe << 4) | e.tag, 5);
  for (const auto& e : back) w.put((e.cpe << 4) | e.tag, 5);
  for (const auto& e : lfe) w.put(e.tag, 4);
  w.align();
  w.put(0, 8);  // comment_field_bytes
  Bytes out = w.out;
  for (const auto& f : frames) out.insert(out.end(), f.payload(), f.bytes.data() + f.bytes.size());
  return esgen::write_file(a[1], out) ? 0 : 1;
}

int cmd_dual_mono(const std::vector<std::string>& a) {
  if (a.size() != 3) {
    std::fprintf(stderr, "usage: esgen dual-mono MAIN.aac SUB.aac OUT.aac\n");
    return 2;
  }
  std::vector<AdtsFrame> main, sub;
  if (!parse(a[0], &main) || !parse(a[1], &sub)) return 1;
  Bytes out;
  for (size_t n = 0; n < main.size() && n < sub.size(); ++n) {
    const AdtsFrame& m = main[n];
    const AdtsFrame& s = sub[n];
    auto find_sce = [](const AdtsFrame& f) -> const qvx_aac_dec::ElementTrace* {
      const qvx_aac_dec::ElementTrace* found = nullptr;
      for (const auto& e : f.elements) {
        if (e.id == qvx_aac_dec::ID_CPE || e.id == qvx_aac_dec::ID_LFE) return nullptr;
        if (e.id == qvx_aac_dec::ID_SCE) {
          if (found) return nullptr;
          found = &e;
        }
      }
      return found;
    };
    const qvx_aac_dec::ElementTrace* sce = find_sce(s);
    if (!sce || !find_sce(m)) {
      std::fprintf(stderr, "esgen: frame %zu is not a mono block\n", n);
      return 1;
    }
    BitWriter w;
    w.copy(m.payload(), 0, m.end_position);
    w.put(qvx_aac_dec::ID_SCE, 3);
    w.put(1, 4);  // the second programme's element_instance_tag
    w.copy(s.payload(), sce->start + 7, sce->end);
    w.put(qvx_aac_dec::ID_END, 3);
    w.align();
    Bytes hdr(m.bytes.begin(), m.bytes.begin() + 7);
    hdr[1] |= 1;  // no CRC
    hdr[2] = static_cast<uint8_t>((hdr[2] & ~1u) | 0);  // channel_configuration 2
    hdr[3] = static_cast<uint8_t>((hdr[3] & 0x3F) | 0x80);
    quarn::tsgen::set_adts_frame_length(hdr.data(), 7 + w.out.size());
    out.insert(out.end(), hdr.begin(), hdr.end());
    out.insert(out.end(), w.out.begin(), w.out.end());
  }
  return esgen::write_file(a[2], out) ? 0 : 1;
}

int cmd_drc(const std::vector<std::string>& a) {
  int ctl = 24, sgn = 1, ref = -1;
  bool ok = a.size() >= 2 && a.size() % 2 == 0;
  for (size_t i = 2; ok && i + 1 < a.size(); i += 2) {
    const int v = std::atoi(a[i + 1].c_str());
    if (a[i] == "--ctl" && v >= 0 && v < 128) {
      ctl = v;
    } else if (a[i] == "--sgn" && (v == 0 || v == 1)) {
      sgn = v;
    } else if (a[i] == "--ref" && v >= 0 && v < 128) {
      ref = v;
    } else {
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "usage: esgen drc IN.aac OUT.aac [--ctl C] [--sgn S] [--ref L]\n");
    return 2;
  }
  std::vector<AdtsFrame> frames;
  if (!parse(a[0], &frames)) return 1;
  Bytes out;
  for (const AdtsFrame& f : frames) {
    if (f.header != 7) {
      std::fprintf(stderr, "esgen: frames with CRC are not supported\n");
      return 1;
    }
    BitWriter w;
    w.copy(f.payload(), 0, f.end_position);
    w.put(qvx_aac_dec::ID_FIL, 3);
    w.put(ref >= 0 ? 3 : 2, 4);  // count: the first byte, the reference level, the band
    w.put(11, 4);                // EXT_DYNAMIC_RANGE
    w.put(0, 1);                 // pce_tag_present
    w.put(0, 1);                 // excluded_chns_present
    w.put(0, 1);                 // drc_bands_present
    w.put(ref >= 0 ? 1 : 0, 1);  // prog_ref_level_present
    if (ref >= 0) w.put(static_cast<uint32_t>(ref) << 1, 8);
    w.put(static_cast<uint32_t>((sgn << 7) | ctl), 8);
    w.put(qvx_aac_dec::ID_END, 3);
    w.align();
    Bytes hdr(f.bytes.begin(), f.bytes.begin() + 7);
    quarn::tsgen::set_adts_frame_length(hdr.data(), 7 + w.out.size());
    out.insert(out.end(), hdr.begin(), hdr.end());
    out.insert(out.end(), w.out.begin(), w.out.end());
  }
  return esgen::write_file(a[1], out) ? 0 : 1;
}

const esgen::Registration kAdif("adif", "IN.aac OUT.aac", cmd_adif);
const esgen::Registration kCrc("crc", "IN.aac OUT.aac [--bad-crc N]", cmd_crc);
const esgen::Registration kDualMono("dual-mono", "MAIN.aac SUB.aac OUT.aac", cmd_dual_mono);
const esgen::Registration kDrc("drc", "IN.aac OUT.aac [--ctl C] [--sgn S] [--ref L]", cmd_drc);

}  // namespace
