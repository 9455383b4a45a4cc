// mvt-probe decode IN.m2v OUT.yuv [--records]
// mvt-probe scale IN.m2v OUT.yuv --size WxH [--fields one|separate|frame]
// mvt-probe intra IN.yuv WxH OUT.m2v [--bitrate B] [--type 1|6] [--frames N]
// mvt-probe encode IN.yuv WxH OUT.m2v --bitrate B [--max B] [--vbv N] [--gop N]
//                  [--entry standard|pict-type|sub-gop] [--frames N] [--trace]
//
// decode: the transcoder's decoder on an MPEG-1/2 video elementary stream, fed in chunks as
// the front end feeds it; every picture GetCurrentBuffer hands out (decoding order) is put in
// display order (the pictures from one I picture to the next, by temporal_reference) and
// written as yuv420p at horizontal_size x vertical_size. --records adds each picture's type,
// temporal_reference, coded bytes, field pair and its macroblock records' counts and bits.
// scale: the same pictures cropped to the display size and scaled to WxH as the front end
// does: by fields from the top field only (one, the default), each field into its own
// (separate), or the whole frame (frame).
// intra: the encoder on yuv420p pictures of WxH, every one coded as an I picture through the
// picture-type entry with the items the front end sets (MPEG type 1 by default, variable bit
// rate B bit/s, default 6,000,000, with the maximum 9,600,000), written as an MPEG-2 video
// elementary stream; each line gives the picture's bytes and average quantiser.
// encode: the encoder with P and B pictures (anchors 3 apart): standard feeds the pictures in
// display order to MVE_makeGOP; pict-type feeds them in coding order with their types and
// temporal references (GOPs of N, the first closed with N - 2 pictures, the later open) to the
// picture-type entry, as the front end does; sub-gop is MVE_makeGOP with items 18 and 19 set.
// Average rate B, maximum --max (9,600,000 by default), VBV buffer --vbv units of 16,384 bits.
// Each line gives the picture's type, temporal_reference, bytes and overflow flag (--trace adds
// the rate control's target T, base, buffer room, slack and level); the last line gives
// skipped_pictures (item 14).
// transcode: the front end's handle driven as the DVD graph's filter drives it (MPEG type 1,
// 720 x 480, target B bit/s; a chunk that yields nothing followed by 00 00 01 B2 alone; a new
// handle when a sequence header changes the size; the unlock's bytes discarded). --chunk
// picture cuts before each picture's headers (one picture per chunk, as a broadcast PES
// carries it), N in N-byte chunks (65536 by default; the push only after a chunk that ends
// where a picture ends, as the filter's PES payloads do); --keep-full-frame sets item 34,
// --progressive item 30. One line per makePictures call: input bytes, result, output bytes.
// One JSON line per picture on standard output (per call for transcode); 0 on success, 1 when the stream gave no
// picture or a file failed, 2 for bad arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/threads/aligned_malloc.h"
#include "disc-writer/video-transcoder/frontend/mvt_transcoder.h"
#include "disc-writer/video-transcoder/frontend/scaler.h"
#include "tools/mvt-probe/probe_decode.h"

namespace {

struct Picture {
  std::vector<uint8_t> yuv;  // yuv420p at the output size
  stPicHdrInfo header{};
  uint32_t macroblocks = 0, skipped = 0, intra = 0, forward = 0, backward = 0;
  uint64_t bits = 0, coefficients = 0;
};

struct Options {
  std::string mode, in, out;
  bool records = false;
  int width = 0, height = 0;
  std::string fields = "one";
  int bitrate = 6000000, type = 1, frames = -1;
  int max_rate = 9600000, vbv = 0, gop = 0;
  std::string entry = "standard";
  bool trace = false;
  size_t chunk = 65536;  // 0: one picture per chunk
  bool keep_full_frame = false;
  int progressive = -1;
};

int usage() {
  fprintf(stderr,
          "usage: mvt-probe decode IN.m2v OUT.yuv [--records]\n"
          "       mvt-probe scale IN.m2v OUT.yuv --size WxH [--fields one|separate|frame]\n"
          "       mvt-probe intra IN.yuv WxH OUT.m2v [--bitrate B] [--type 1|6] [--frames N]\n"
          "       mvt-probe encode IN.yuv WxH OUT.m2v --bitrate B [--max B] [--vbv N] [--gop N]\n"
          "                        [--entry standard|pict-type|sub-gop] [--frames N] [--trace]\n"
          "       mvt-probe transcode IN.m2v OUT.m2v --bitrate B [--chunk picture|N] [--keep-full-frame]\n"
          "                           [--progressive 0|1]\n");
  return 2;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

const char* type_name(uint32_t t) { return t == 1 ? "I" : t == 2 ? "P" : t == 3 ? "B" : t == 4 ? "D" : "?"; }

// The output picture: cropped to horizontal_size x vertical_size (decode), or cropped to the
// display size and scaled as the front end does (scale).
class Output {
 public:
  explicit Output(const Options& o) : o_(o) {
    if (o_.mode == "scale") scaler_.Initialize();
  }
  bool picture(const mvt_probe::DecodedPicture& d, Picture& p) {
    if (o_.mode == "decode") {
      p.yuv = mvt_probe::CroppedPicture(d);
      return true;
    }
    const uint32_t bw = d.bufferWidth, bh = d.bufferHeight;
    const uint8_t* y = d.buffer;
    const uint8_t* cb = y + size_t(bw) * bh;
    const uint8_t* cr = cb + size_t(bw / 2) * (bh / 2);
    // The front end's crop: the display size, when smaller, centred in the picture.
    // The source: horizontal_size x vertical_size, inside the decoded buffer.
    const int32_t sw = int32_t(d.info.horizontal_size ? std::min(d.info.horizontal_size, bw) : bw);
    const int32_t sh = int32_t(d.info.vertical_size ? std::min(d.info.vertical_size, bh) : bh);
    int32_t cw = sw, ch = sh, ox = 0, oy = 0;
    if (d.info.display_horizontal_size && int32_t(d.info.display_horizontal_size) < sw) {
      cw = int32_t(d.info.display_horizontal_size);
      ox = (sw - cw) / 2;
    }
    if (d.info.display_vertical_size && int32_t(d.info.display_vertical_size) < sh) {
      ch = int32_t(d.info.display_vertical_size);
      oy = (sh - ch) / 2;
    }
    const int32_t W = o_.width, H = o_.height;
    p.yuv.assign(size_t(W) * H * 3 / 2, 0);
    uint8_t* dy = p.yuv.data();
    uint8_t* dcb = dy + size_t(W) * H;
    uint8_t* dcr = dcb + size_t(W / 2) * (H / 2);
    const int32_t step = int32_t(bw);
    const uint8_t* sy = y + ptrdiff_t(oy) * step + ox;
    const uint8_t* scb = cb + (ox / 2 + (step / 2 * oy) / 2);
    const uint8_t* scr = cr + (ox / 2 + (step / 2 * oy) / 2);
    const bool byFields = o_.fields != "frame", separate = o_.fields == "separate";
    return scaler_.ScaleYCbCr420(sy, scb, scr, qvx_mpegvt::Size(cw, ch), step, qvx_mpegvt::Rect(0, 0, cw, ch), dy,
                                 dcb, dcr, W, qvx_mpegvt::Rect(0, 0, W, H), double(W) / cw, double(H) / ch,
                                 byFields, separate);
  }

 private:
  const Options& o_;
  qvx_mpegvt::Scaler scaler_;
};

int run(const Options& o) {
  std::vector<uint8_t> es;
  if (!read_file(o.in, es)) {
    fprintf(stderr, "mvt-probe: cannot read %s\n", o.in.c_str());
    return 1;
  }
  FILE* out = fopen(o.out.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "mvt-probe: cannot write %s\n", o.out.c_str());
    return 1;
  }
  std::unique_ptr<Pelkin::MpegVideoDecoder, void (*)(Pelkin::MpegVideoDecoder*)> dec(
      Pelkin::MpegVideoDecoder::CreateInstance(), Pelkin::MpegVideoDecoder::DestroyInstance);
  if (!dec) {
    fprintf(stderr, "mvt-probe: the decoder could not be made\n");
    fclose(out);
    return 1;
  }
  dec->DetectConfiguration();
  Output output(o);
  size_t written = 0;
  bool failed = false;
  mvt_probe::DisplayOrder<Picture> order([&](Picture& p) {
    if (fwrite(p.yuv.data(), 1, p.yuv.size(), out) != p.yuv.size()) failed = true;
    printf("{\"picture\":%zu", written++);
    if (o.records)
      printf(",\"type\":\"%s\",\"temporal_reference\":%u,\"coded_bytes\":%u,\"field_pair\":%u,\"macroblocks\":%u,"
             "\"skipped\":%u,\"intra\":%u,\"forward\":%u,\"backward\":%u,\"coefficients\":%llu,\"bits\":%llu",
             type_name(p.header.picture_coding_type), p.header.temporal_reference, p.header.coded_size,
             p.header.field_picture, p.macroblocks, p.skipped, p.intra, p.forward, p.backward,
             static_cast<unsigned long long>(p.coefficients), static_cast<unsigned long long>(p.bits));
    printf("}\n");
  });
  mvt_probe::DecodeStream(*dec, es, 65536, [&](const mvt_probe::DecodedPicture& d) {
    Picture p;
    p.header = d.header;
    const auto& h = dec->Header();
    p.macroblocks = h.mb_width * h.mb_height;
    for (uint32_t i = 0; i < p.macroblocks && i < d.macroblocks; ++i) {
      const stMBInfo& r = d.records[i];
      p.skipped += r.skipped;
      p.intra += (r.macroblock_type & kMbIntra) ? 1 : 0;
      p.forward += (r.macroblock_type & kMbMotionForward) ? 1 : 0;
      p.backward += (r.macroblock_type & kMbMotionBackward) ? 1 : 0;
      p.bits += r.coded_bits;
      p.coefficients += r.coefficient_count;
    }
    if (!output.picture(d, p)) failed = true;
    order.Add(p.header.picture_coding_type, p.header.temporal_reference, std::move(p));
  });
  order.Flush();
  if (fclose(out) != 0) failed = true;
  if (failed) {
    fprintf(stderr, "mvt-probe: writing %s failed\n", o.out.c_str());
    return 1;
  }
  if (written == 0) {
    fprintf(stderr, "mvt-probe: no picture decoded\n");
    return 1;
  }
  return 0;
}

int set(stMpegVideoEncoder* h, uint64_t item, int32_t a, int32_t b = 0) { return MVE_setConfigure(h, item, &a, &b); }

// One encoder run: the input and output files, a handle with the front end's items, one
// 16-byte aligned picture; finish() ends the stream and gives the exit status.
struct EncoderRun {
  FILE* in = nullptr;
  FILE* out = nullptr;
  stMpegVideoEncoder* h = nullptr;
  uint8_t* picture = nullptr;
  size_t frame = 0;
  int status = 0;
  bool failed = false;

  // The items in the order the transcoder's front end sets them, results ignored as it does.
  EncoderRun(const Options& o, int32_t type, bool subgop, int32_t rate, int32_t maxRate) {
    frame = size_t(o.width) * o.height * 3 / 2;
    in = fopen(o.in.c_str(), "rb");
    if (!in) {
      fprintf(stderr, "mvt-probe: cannot read %s\n", o.in.c_str());
      status = 1;
      return;
    }
    out = fopen(o.out.c_str(), "wb");
    if (!out) {
      fprintf(stderr, "mvt-probe: cannot write %s\n", o.out.c_str());
      status = 1;
      return;
    }
    picture = static_cast<uint8_t*>(AlignedMalloc(frame, 16));
    if (!picture || MVE_createHandle(&h) != 0) {
      fprintf(stderr, "mvt-probe: out of memory\n");
      status = 1;
      return;
    }
    set(h, 3, type);
    set(h, 4, o.width, o.height);
    set(h, 18, subgop ? 1 : 0);
    if (subgop) set(h, 19, 1);
    set(h, 8, 5);
    set(h, 30, 1);
    set(h, 23, 1);
    set(h, 15, 7);
    set(h, 22, 2);
    set(h, 33, rate, maxRate);
  }
  bool detect() {
    if (status) return false;
    if (int r = MVE_detectConfigure(h)) {
      fprintf(stderr, "mvt-probe: the encoder refused the configuration (%d)\n", r);
      status = 1;
    }
    return !status;
  }
  void write(const uint8_t* p, size_t n) {
    if (n && fwrite(p, 1, n, out) != n) failed = true;
  }
  void drain() {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    MVE_getOutput(h, &data, &length);
    write(data, length);
  }
  // The sequence end, the files closed; `coded` pictures made.
  int finish(int coded, const char* none) {
    if (h) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      if (h->state == 1 && MVE_releaseConfigure(h, &data, &length) == 0) write(data, length);
      MVE_deleteHandle(h);
      h = nullptr;
    }
    AlignedFree(picture);
    picture = nullptr;
    if (in) fclose(in);
    if (out && fclose(out) != 0) failed = true;
    in = out = nullptr;
    if (failed) {
      fprintf(stderr, "mvt-probe: writing failed\n");
      return 1;
    }
    if (!status && coded == 0) {
      fprintf(stderr, "mvt-probe: %s\n", none);
      return 1;
    }
    return status;
  }
  ~EncoderRun() { finish(1, ""); }
  EncoderRun(const EncoderRun&) = delete;
  EncoderRun& operator=(const EncoderRun&) = delete;
};

int intra(const Options& o) {
  EncoderRun run(o, o.type, false, o.bitrate, 9600000);
  int count = 0;
  if (run.detect())
    while ((o.frames < 0 || count < o.frames) && fread(run.picture, 1, run.frame, run.in) == run.frame) {
      stPicHdrInfo header{};
      header.picture_coding_type = 1;
      header.progressive_frame = 1;
      uint8_t* data = nullptr;
      uint32_t length = 0;
      if (int r = MVE_makeGOP_with_pictType(run.h, run.picture, &data, &length, &header, 0, 0)) {
        fprintf(stderr, "mvt-probe: picture %d failed (%d)\n", count, r);
        run.status = 1;
        break;
      }
      MVE_getOutput(run.h, &data, &length);
      run.write(data, length);
      double q = 0;
      for (int32_t k = 0; k < run.h->fix.mb_count; ++k) q += run.h->mbi[k].mquant;
      printf("{\"picture\":%d,\"bytes\":%u,\"quantiser\":%.2f}\n", count, length,
             run.h->fix.mb_count ? q / run.h->fix.mb_count : 0.0);
      ++count;
    }
  return run.finish(count, "no picture in the input");
}

void print_notes(const stMpegVideoEncoder* h, bool trace) {
  for (int32_t k = 0; k < h->note_count; ++k) {
    const MvePictureNote& n = h->notes[k];
    printf("{\"type\":\"%c\",\"temporal_reference\":%d,\"bytes\":%lld,\"overflow\":%d", "?IPB"[n.type & 3],
           n.temporal_reference, static_cast<long long>(n.bytes), n.overflow);
    if (trace)
      printf(",\"T\":%lld,\"base\":%lld,\"room\":%lld,\"slack\":%d,\"level\":%d,\"quantiser\":%.2f",
             static_cast<long long>(n.T), static_cast<long long>(n.base), static_cast<long long>(n.room), n.slack,
             n.level, n.quantiser);
    printf("}\n");
  }
}

int encode(const Options& o) {
  const bool subgop = o.entry == "sub-gop";
  EncoderRun run(o, 1, subgop, o.bitrate, o.max_rate);
  if (!run.status) {
    if (o.vbv) set(run.h, 10, o.vbv);
    if (o.gop) set(run.h, 6, o.gop);
  }
  if (!run.detect()) return run.finish(0, "");
  stMpegVideoEncoder* h = run.h;
  fseek(run.in, 0, SEEK_END);
  int available = int(ftell(run.in) / long(run.frame));
  if (o.frames > 0) available = std::min(available, o.frames);
  auto load = [&](int f) {
    return fseek(run.in, long(f) * long(run.frame), SEEK_SET) == 0 &&
           fread(run.picture, 1, run.frame, run.in) == run.frame;
  };
  int coded = 0;
  if (o.entry != "pict-type") {
    for (int f = 0; f < available && load(f); ++f) {
      uint8_t* data = nullptr;
      uint32_t length = 0;
      if (int r = MVE_makeGOP(h, run.picture, &data, &length)) {
        fprintf(stderr, "mvt-probe: picture %d failed (%d)\n", f, r);
        run.status = 1;
        break;
      }
      run.write(data, length);
      if (!subgop && length == 0) run.drain();  // the bytes of the unfinished GOP so far
      print_notes(h, o.trace);
      coded += h->note_count;
    }
  } else {
    // Coding order of GOPs of N with anchors M = 3 apart: I0 P3 B1 B2 ... then I15 B13 B14 ...
    int32_t N = 0, M = 0;
    MVE_getConfigure(h, 6, &N, nullptr);
    MVE_getConfigure(h, 7, &M, nullptr);
    for (int i = 0;; ++i) {
      const int f0 = std::max(0, i - ((i + M - 1) % N));
      const bool anchor = i == 0 || (i - 1) % M == 0;
      const int f = anchor ? (i == 0 ? 0 : i + M - 1) : i - 1;
      if (f >= available) {
        if (anchor) break;
        continue;
      }
      if (!load(f)) break;
      stPicHdrInfo header{};
      header.picture_coding_type = anchor ? (i == f0 ? 1 : 2) : 3;
      header.temporal_reference = uint32_t((f - f0) % 1024);
      header.progressive_frame = 1;
      uint8_t* data = nullptr;
      uint32_t length = 0;
      if (int r = MVE_makeGOP_with_pictType(h, run.picture, &data, &length, &header, 0, 0)) {
        fprintf(stderr, "mvt-probe: picture %d failed (%d)\n", f, r);
        run.status = 1;
        break;
      }
      run.drain();
      print_notes(h, o.trace);
      coded += h->note_count;
    }
  }
  int32_t skipped = 0;
  MVE_getConfigure(h, 14, &skipped, nullptr);
  const int status = run.finish(coded, "no picture coded");
  printf("{\"skipped_pictures\":%d,\"pictures\":%d}\n", skipped, coded);
  return status;
}

// Chunk ends: before each picture's headers (--chunk picture), else every o.chunk bytes.
std::vector<size_t> chunk_ends(const std::vector<uint8_t>& es, size_t chunk) {
  std::vector<size_t> ends;
  if (chunk) {
    for (size_t at = chunk; at < es.size(); at += chunk) ends.push_back(at);
  } else {
    size_t headers = SIZE_MAX;  // the first sequence or GOP header since the last picture
    for (size_t i = 0; i + 3 < es.size(); ++i) {
      if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
      const uint8_t code = es[i + 3];
      if ((code == 0xB3 || code == 0xB8) && headers == SIZE_MAX) headers = i;
      if (code == 0x00) {
        const size_t cut = std::min(headers, i);
        if (cut > 0 && (ends.empty() || ends.back() < cut)) ends.push_back(cut);
        headers = SIZE_MAX;
      }
      i += 3;
    }
  }
  ends.push_back(es.size());
  return ends;
}

int transcode(const Options& o) {
  std::vector<uint8_t> es;
  if (!read_file(o.in, es) || es.empty()) {
    fprintf(stderr, "mvt-probe: cannot read %s\n", o.in.c_str());
    return 1;
  }
  FILE* out = fopen(o.out.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "mvt-probe: cannot write %s\n", o.out.c_str());
    return 1;
  }
  QVX_MVT_HANDLE h = nullptr;
  int status = 0;
  auto release = [&] {
    if (!h) return;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    QVX_MVT_unlockConfig(h, &data, &length);  // discarded, as the filter discards it
    QVX_MVT_destroyHandle(h);
    h = nullptr;
  };
  auto open = [&]() -> bool {
    release();
    const int32_t type = 1, width = 720, height = 480, rate = o.bitrate, keep = 1;
    int32_t r = QVX_MVT_createHandle(&h);
    if (!r) r = QVX_MVT_setConfig(h, QVX_MVT_MPEG_TYPE, &type, nullptr);
    if (!r) r = QVX_MVT_setConfig(h, QVX_MVT_DISPLAY_SIZE, &width, &height);
    if (!r) r = QVX_MVT_setConfig(h, QVX_MVT_TARGET_BITRATE, &rate, nullptr);
    if (!r && o.keep_full_frame) r = QVX_MVT_setConfig(h, QVX_MVT_KEEP_FULL_FRAME, &keep, nullptr);
    if (!r && o.progressive >= 0) r = QVX_MVT_setConfig(h, QVX_MVT_PROGRESSIVE, &o.progressive, nullptr);
    if (!r) r = QVX_MVT_lockConfig(h);
    if (r) fprintf(stderr, "mvt-probe: the transcoder refused its configuration (%d)\n", r);
    return r == 0;
  };
  uint32_t width = 0, height = 0;
  size_t written = 0, begin = 0;
  for (size_t end : chunk_ends(es, o.chunk)) {
    const uint8_t* in = es.data() + begin;
    const uint32_t n = uint32_t(end - begin);
    begin = end;
    for (uint32_t i = 0; i + 7 <= n; ++i)
      if (!in[i] && !in[i + 1] && in[i + 2] == 1 && in[i + 3] == 0xB3) {
        const uint32_t w = (in[i + 4] << 4) | (in[i + 5] >> 4), hh = ((in[i + 5] & 0x0F) << 8) | in[i + 6];
        if (w != width || hh != height) {
          width = w;
          height = hh;
          if (!open()) status = 1;
        }
        break;
      }
    if (status) break;
    if (!h) continue;  // nothing before the first sequence header
    // The filter's chunks are whole PES payloads, which end where a picture ends; an N-byte
    // chunk that ends inside a picture is not followed by the push, which would end the
    // picture there.
    const bool boundary = end == es.size() || (end + 4 <= es.size() && !es[end] && !es[end + 1] && es[end + 2] == 1 &&
                                               (es[end + 3] == 0x00 || es[end + 3] == 0xB3 || es[end + 3] == 0xB8 ||
                                                es[end + 3] == 0xB7));
    for (int pass = 0; pass < (boundary ? 2 : 1); ++pass) {
      static const uint8_t kPush[4] = {0x00, 0x00, 0x01, 0xB2};
      uint8_t* data = nullptr;
      uint32_t length = 0;
      const int32_t r = pass == 0 ? QVX_MVT_makePictures(h, in, n, &data, &length)
                                  : QVX_MVT_makePictures(h, kPush, 4, &data, &length);
      printf("{\"input\":%u,\"result\":%d,\"output\":%u}\n", pass == 0 ? n : 4u, r, length);
      if (r) {
        status = 1;
        break;
      }
      if (length && fwrite(data, 1, length, out) != length) status = 1;
      written += length;
      if (length) break;
    }
    if (status) break;
  }
  release();
  if (fclose(out) != 0) status = 1;
  if (!status && written == 0) {
    fprintf(stderr, "mvt-probe: no picture transcoded\n");
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  Options o;
  o.mode = argv[1];
  o.in = argv[2];
  o.out = argv[3];
  if (o.mode == "encode") {
    if (argc < 5 || sscanf(argv[3], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0 ||
        o.width > 4096 || o.height > 4096)
      return usage();
    o.out = argv[4];
    bool rate = false;
    for (int i = 5; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--trace") {
        o.trace = true;
        continue;
      }
      if (i + 1 >= argc) return usage();
      const std::string v = argv[++i];
      const int n = atoi(v.c_str());
      if (a == "--entry" && (v == "standard" || v == "pict-type" || v == "sub-gop")) {
        o.entry = v;
      } else if (a == "--bitrate" && n > 0) {
        o.bitrate = n;
        rate = true;
      } else if (a == "--max" && n > 0) {
        o.max_rate = n;
      } else if (a == "--vbv" && n > 0) {
        o.vbv = n;
      } else if (a == "--gop" && n > 0) {
        o.gop = n;
      } else if (a == "--frames" && n > 0) {
        o.frames = n;
      } else {
        return usage();
      }
    }
    if (!rate) return usage();
    return encode(o);
  }
  if (o.mode == "transcode") {
    bool rate = false;
    for (int i = 4; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--keep-full-frame") {
        o.keep_full_frame = true;
        continue;
      }
      if (i + 1 >= argc) return usage();
      const std::string v = argv[++i];
      const int n = atoi(v.c_str());
      if (a == "--bitrate" && n > 0) {
        o.bitrate = n;
        rate = true;
      } else if (a == "--chunk" && (v == "picture" || n > 0)) {
        o.chunk = v == "picture" ? 0 : size_t(n);
      } else if (a == "--progressive" && (v == "0" || v == "1")) {
        o.progressive = n;
      } else {
        return usage();
      }
    }
    if (!rate) return usage();
    return transcode(o);
  }
  if (o.mode == "intra") {
    if (argc < 5 || sscanf(argv[3], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0 ||
        o.width > 4096 || o.height > 4096)
      return usage();
    o.out = argv[4];
    for (int i = 5; i < argc; ++i) {
      const std::string a = argv[i];
      if (i + 1 >= argc) return usage();
      if (a == "--bitrate") {
        o.bitrate = atoi(argv[++i]);
        if (o.bitrate <= 0) return usage();
      } else if (a == "--type") {
        o.type = atoi(argv[++i]);
        if (o.type != 1 && o.type != 6) return usage();
      } else if (a == "--frames") {
        o.frames = atoi(argv[++i]);
        if (o.frames <= 0) return usage();
      } else {
        return usage();
      }
    }
    return intra(o);
  }
  if (o.mode != "decode" && o.mode != "scale") return usage();
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--records" && o.mode == "decode") {
      o.records = true;
    } else if (a == "--size" && o.mode == "scale" && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0 || (o.width & 1) ||
          (o.height & 3) || o.width > 8192 || o.height > 8192)
        return usage();
    } else if (a == "--fields" && o.mode == "scale" && i + 1 < argc) {
      o.fields = argv[++i];
      if (o.fields != "one" && o.fields != "separate" && o.fields != "frame") return usage();
    } else {
      return usage();
    }
  }
  if (o.mode == "scale" && o.width == 0) return usage();
  return run(o);
}
