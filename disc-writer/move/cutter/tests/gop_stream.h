// Transport streams for the time-list filter's tests: a PAT, a PMT and GOPs of one-packet
// pictures on an MPEG-2 or H.264 video PID, each GOP opened by a sequence header (or an I-picture
// access unit delimiter) in the PES of its first picture.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "disc-writer/move/partial-ts/tests/ts_packets.h"

namespace cutter_test {

using parts_test::Bytes;
constexpr uint16_t kPmtPid = 0x01F0, kVideo = 0x0111, kAudio = 0x0112, kPcr = 0x01FF;

// A PES start of a picture with `pts` (negative: no PTS) and its elementary bytes.
inline Bytes picture_pes(int64_t pts, const Bytes& es) {
  Bytes p = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80};
  if (pts >= 0) {
    const uint64_t v = static_cast<uint64_t>(pts) & 0x1FFFFFFFFull;
    parts_test::append(p, {0x80, 0x05, static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)), static_cast<uint8_t>(v >> 22),
                           static_cast<uint8_t>(0x01 | ((v >> 14) & 0xFE)), static_cast<uint8_t>(v >> 7),
                           static_cast<uint8_t>(0x01 | ((v << 1) & 0xFE))});
  } else {
    parts_test::append(p, {0x00, 0x00});
  }
  parts_test::append(p, es);
  return p;
}

// An MPEG-2 sequence header 1440x1080 with frame_rate_code `rate`, then a GOP header.
inline Bytes sequence_header(uint8_t rate = 4) {
  return {0x00, 0x00, 0x01, 0xB3, 0x5A, 0x04, 0x38, static_cast<uint8_t>(0x30 | rate), 0xFF, 0xFF, 0xE0, 0x18,
          0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F};
}

struct GopStream {
  std::map<uint16_t, uint8_t> cc;
  Bytes ts;
  uint8_t video_type = 0x02;
  uint32_t frame = 3003;
  uint8_t rate_code = 4;
  Bytes aud_es = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10, 0x00, 0x00, 0x01, 0x65, 0x88};

  void tables() {
    parts_test::append(ts, parts_test::table(0, {parts_test::pat(0, {{0, 0x0010}, {0x0400, kPmtPid}})}, &cc[0]));
    parts_test::append(ts, parts_test::table(kPmtPid, {parts_test::pmt(0x0400, 0, kPcr, {},
                                                                       {{video_type, kVideo, {0x52, 0x01, 0x00}},
                                                                        {0x0F, kAudio, {0x52, 0x01, 0x10}}})},
                                             &cc[kPmtPid]));
    // A PCR packet (adaptation only).
    Bytes pcr = parts_test::packet(kPcr, false, {}, 0, 7);
    pcr[5] = 0x10;
    parts_test::append(ts, pcr);
  }
  void picture(int64_t pts, bool gop_start) {
    Bytes es;
    if (gop_start) es = video_type == 0x1B ? aud_es : sequence_header(rate_code);
    else es = video_type == 0x1B ? Bytes{0x00, 0x00, 0x00, 0x01, 0x09, 0x30, 0x00, 0x00, 0x01, 0x41} : Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x4F};
    parts_test::append(ts, parts_test::packet(kVideo, true, picture_pes(pts, es), cc[kVideo]++));
  }
  // `count` GOPs of `frames` pictures from `pts`, each GOP preceded by the tables.
  int64_t gops(int count, int frames = 15, int64_t pts = 900000) {
    for (int g = 0; g < count; ++g) {
      tables();
      for (int f = 0; f < frames; ++f, pts += frame) {
        picture(pts, f == 0);
        parts_test::append(ts, parts_test::packet(kAudio, true, Bytes(40, 0x11), cc[kAudio]++));
      }
    }
    return pts;
  }
};

}  // namespace cutter_test
