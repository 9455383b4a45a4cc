/*
 * Makes MPEG video streams for the transcoder tests, decodes them by several routes and measures
 * how far the results agree. Streams come from ffmpeg or esgen command lines run as fixtures, or
 * bit by bit from EsWriter, whose calls must follow the order of the bitstream syntax. The
 * decoding routes (FFmpeg, mpeg2dec and the project's own decoder) end in the same planar 4:2:0
 * Frames, so compare can set one against another. The remaining helpers read rate and buffer
 * figures from the stream bytes and run a decoder buffer model over the picture sizes. A tool that
 * fails is reported as a test failure and gives an empty result, so callers check for that before
 * going on.
 */
#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "tools/mvt-probe/probe_decode.h"
#include "tools/testing/testing.h"
#include "tv-app/decoders/mpeg2/mpv_vlc.h"

namespace mvt_test {

// Keeps the first `count` processors of the calling thread's affinity mask. With fewer than that
// available the mask is left as it was and ok_ does not become true, so a test can skip itself.
ScopedProcessors::ScopedProcessors(int count) {
  CPU_ZERO(&saved_);
  if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &saved_)) {
      CPU_SET(cpu, &narrowed);
      ++taken;
    }
  ok_ = taken == count && sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
}

// Puts back the mask read by the constructor. It covers the calling thread only, so the object has
// to be destroyed on the thread that made it.
ScopedProcessors::~ScopedProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }

// Counts the processors this thread may run on, not those of the machine, so a live
// ScopedProcessors lowers the figure. A failed query counts as one.
int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::vector<uint8_t> bytes_of(const std::string& path) { return quarn::testing::read_bytes(path); }

// The stream is closed, and so flushed, when it goes out of scope, before a caller can open the
// returned path. A second call with the same name replaces the file.
std::string write_temp(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = quarn::testing::home() + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string ffmpeg_stream(const std::string& source, const std::string& args, const char* ext) {
  // One encoder thread: the encoder's slices and rate control would otherwise follow the
  // machine's processors and give another stream on each.
  const std::string cmd =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' " + args + " -threads 1 '@OUT@'";
  const std::string path = quarn::testing::tool_fixture_path("dw-transcoder", cmd, ext);
  if (!quarn::testing::make_fixture(path, cmd)) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return "";
  }
  return path;
}

std::string esgen_stream(const std::string& command, int width, int height, int frames) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The && chain stops at the first failing step, and its status is saved in r before the
  // temporary directory is removed; otherwise the status of rm would hide the failure.
  const std::string cmd = "d=$(mktemp -d) && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" + size +
                          ":r=30000/1001 -frames:v " + std::to_string(frames) +
                          " -f rawvideo -pix_fmt yuv420p \"$d/in.yuv\" && '" + quarn::testing::bin_dir() + "/esgen' " +
                          command.substr(0, command.find(' ')) + " \"$d/in.yuv\" " + std::to_string(width) + " " +
                          std::to_string(height) + " '@OUT@'" +
                          (command.find(' ') == std::string::npos ? "" : command.substr(command.find(' '))) +
                          "; r=$?; rm -rf \"$d\"; exit $r";
  const std::string path = quarn::testing::fixture_path("dw-transcoder", cmd, ".m2v");
  if (!quarn::testing::make_fixture(path, cmd)) {
    ADD_FAILURE() << "esgen failed: " << cmd;
    return "";
  }
  return path;
}

Frames yuv_file(const std::string& path, int width, int height) {
  Frames f;
  f.width = width;
  f.height = height;
  const std::vector<uint8_t> all = bytes_of(path);
  // A 4:2:0 picture is a full luma plane and two quarter-size chroma planes: 720 x 480 takes
  // 518400 bytes. An incomplete picture at the end of the file is dropped, and the loop's test of
  // `size` keeps a zero size from looping for ever.
  const size_t size = size_t(width) * height * 3 / 2;
  for (size_t at = 0; size && at + size <= all.size(); at += size) f.frames.emplace_back(all.begin() + at, all.begin() + at + size);
  return f;
}

Frames ffmpeg_frames(const std::string& stream, int width, int height) {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + stream +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '@OUT@'";
  // FFmpeg's decode of an FFmpeg-made stream is the shared cache's; of another, the build's.
  const char* cache = getenv("QUARN_FIXTURE_CACHE");
  // rfind from position 0 tests for a prefix only. The variable counts only when it holds an
  // absolute path.
  const bool shared = cache && *cache == '/' && stream.rfind(cache, 0) == 0;
  const std::string path = shared ? quarn::testing::tool_fixture_path("dw-transcoder", cmd, ".yuv")
                                  : quarn::testing::fixture_path("dw-transcoder", cmd, ".yuv");
  if (!quarn::testing::make_fixture(path, cmd)) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return {};
  }
  return yuv_file(path, width, height);
}

Frames mpeg2dec_frames(const std::string& stream, int width, int height) {
  // A sequence end code after the stream makes libmpeg2 give its last pictures too.
  const std::string cmd = "{ cat '" + stream + "'; printf '\\000\\000\\001\\267'; } | mpeg2dec -o pgmpipe /dev/stdin > '@OUT@' 2>/dev/null";
  const std::string path = quarn::testing::fixture_path("dw-transcoder", cmd, ".pgm");
  Frames f;
  f.width = width;
  f.height = height;
  if (!quarn::testing::make_fixture(path, cmd)) {
    ADD_FAILURE() << "mpeg2dec failed: " << cmd;
    return f;
  }
  // Each picture a PGM of the coded width x (coded height * 3 / 2): the luma rows, then rows
  // of Cb and Cr side by side; the picture is its top-left width x height.
  const std::vector<uint8_t> all = bytes_of(path);
  size_t at = 0;
  while (at < all.size()) {
    int w = 0, h = 0, maxval = 0, used = 0;
    // The copy gives sscanf a terminated string, which the raw file bytes are not; 32 bytes are
    // enough for the short header.
    const std::string head(reinterpret_cast<const char*>(all.data() + at), std::min<size_t>(32, all.size() - at));
    // %n stores the header's length without counting towards the 3 conversions. An unreadable
    // header, or a picture smaller than the one asked for, ends the loop with the pictures read so
    // far.
    if (sscanf(head.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &used) != 3 || w < width || h * 2 / 3 < height) break;
    // Exactly one whitespace byte parts maxval from the samples. Skipping more could swallow
    // samples that happen to look like whitespace.
    at += size_t(used) + 1;
    if (at + size_t(w) * h > all.size()) break;
    // A PGM of 720 rows holds 480 luma rows, then 240 rows of chroma.
    const int coded = h * 2 / 3;
    std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
    const uint8_t* src = all.data() + at;
    for (int r = 0; r < height; ++r) memcpy(frame.data() + size_t(r) * width, src + size_t(r) * w, size_t(width));
    uint8_t* cb = frame.data() + size_t(width) * height;
    uint8_t* cr = cb + size_t(width / 2) * (height / 2);
    for (int r = 0; r < height / 2; ++r) {
      const uint8_t* row = src + size_t(coded + r) * w;
      memcpy(cb + size_t(r) * (width / 2), row, size_t(width / 2));
      // The Cr half starts at w / 2, half the coded width, not half the cropped width; the two
      // differ when the coded picture is wider.
      memcpy(cr + size_t(r) * (width / 2), row + w / 2, size_t(width / 2));
    }
    f.frames.push_back(std::move(frame));
    at += size_t(w) * h;
  }
  return f;
}

// Decodes `es` in pieces of `chunk` bytes and returns the pictures in display order. With
// `workers` above 0 the decoder is created under a narrowed processor mask.
Decoded decode(const std::vector<uint8_t>& es, size_t chunk, int workers) {
  Decoded out;
  std::unique_ptr<Pelkin::MpegVideoDecoder, void (*)(Pelkin::MpegVideoDecoder*)> dec(
      nullptr, Pelkin::MpegVideoDecoder::DestroyInstance);
  {
    // The narrowing ends with this block, so the decoding below runs with the calling thread's
    // full mask again.
    std::unique_ptr<ScopedProcessors> narrow;
    if (workers > 0) narrow = std::make_unique<ScopedProcessors>(workers);
    dec.reset(Pelkin::MpegVideoDecoder::CreateInstance());
  }
  if (!dec) {
    ADD_FAILURE() << "the decoder could not be made";
    return out;
  }
  dec->DetectConfiguration();
  struct Picture {
    std::vector<uint8_t> yuv;
    stPicHdrInfo header;
    std::vector<stMBInfo> records;
  };
  // The three vectors grow together, so one index names the same picture in frames, headers and
  // records.
  mvt_probe::DisplayOrder<Picture> order([&](Picture& p) {
    out.pictures.frames.push_back(std::move(p.yuv));
    out.headers.push_back(p.header);
    out.records.push_back(std::move(p.records));
  });
  mvt_probe::DecodeStream(
      *dec, es, chunk,
      [&](const mvt_probe::DecodedPicture& d) {
        // The size is the smaller of the coded and the buffer size, rounded down to even because
        // chroma has half the samples each way: 721 becomes 720. Each picture sets it again, so
        // the last one decides.
        out.pictures.width = int(std::min(d.info.horizontal_size, d.bufferWidth)) & ~1;
        out.pictures.height = int(std::min(d.info.vertical_size, d.bufferHeight)) & ~1;
        // The macroblock records are copied, since the picture may be handed on only after this
        // callback has returned.
        Picture p{mvt_probe::CroppedPicture(d), d.header, std::vector<stMBInfo>(d.records, d.records + d.macroblocks)};
        order.Add(d.header.picture_coding_type, d.header.temporal_reference, std::move(p));
      },
      &out.results);
  // Pictures reach `out` only through the callback of `order`, so those still waiting for their
  // turn have to be released before the return.
  order.Flush();
  return out;
}

// Compares the first width x height bytes, the luma plane. Pictures that differ by 1 in every
// sample score about 48.1 dB; identical ones get 99 in place of infinity, and a buffer too short
// for the plane gets 0.
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
  const size_t n = size_t(width) * height;
  if (a.size() < n || b.size() < n) return 0;
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Compares pairs up to the shorter sequence and ignores the rest, so a caller that cares about
// lost pictures must check `frames` as well. No pictures or unequal sizes give a default
// Agreement.
Agreement compare(const Frames& ours, const Frames& reference) {
  Agreement a;
  a.frames = std::min(ours.frames.size(), reference.frames.size());
  if (a.frames == 0 || ours.width != reference.width || ours.height != reference.height) return {};
  double sum = 0;
  a.worst = 99;
  for (size_t i = 0; i < a.frames; ++i) {
    const double p = luma_psnr(ours.frames[i], reference.frames[i], ours.width, ours.height);
    sum += p;
    a.worst = std::min(a.worst, p);
  }
  a.mean = sum / double(a.frames);
  return a;
}

// Reads the first sequence header and, if there is one, the first sequence extension, which
// carries the high bits of both figures. Without an extension the high parts stay 0, as in MPEG-1.
// The outputs are untouched when it returns false.
bool sequence_rate_and_buffer(const std::vector<uint8_t>& es, double* rate, double* bufferBits) {
  const std::vector<size_t> seq = start_codes(es, 0xB3);
  if (seq.empty() || seq[0] + 12 > es.size()) return false;
  const size_t s = seq[0];
  // The 18-bit rate fills bytes 8 and 9 and the top two bits of byte 10. A marker bit follows,
  // then the 10-bit buffer size across bytes 10 and 11.
  const uint32_t rateLow = (uint32_t(es[s + 8]) << 10) | (uint32_t(es[s + 9]) << 2) | (es[s + 10] >> 6);
  const uint32_t vbvLow = ((uint32_t(es[s + 10]) & 0x1F) << 5) | (es[s + 11] >> 3);
  uint32_t rateHigh = 0, vbvHigh = 0;
  for (size_t at : start_codes(es, 0xB5))
    if (at + 9 <= es.size() && (es[at + 4] >> 4) == 1) {
      rateHigh = ((uint32_t(es[at + 6]) & 0x1F) << 7) | (es[at + 7] >> 1);
      vbvHigh = es[at + 8];
      // The rate counts in units of 400 bit/s and the buffer in units of 16384 bits. EsWriter's
      // 2000 and 112 read back as 800000 bit/s and 1835008 bits.
      break;
    }
  *rate = double((rateHigh << 18) | rateLow) * 400;
  *bufferBits = double((vbvHigh << 10) | vbvLow) * 16384;
  return true;
}

// Models the decoder's buffer: it starts full, each picture leaves at once, and one frame period
// of bits then flows in, up to the buffer size. At 800000 bit/s and 29.97 pictures a second that
// is about 26693 bits. The first picture larger than the fullness fails, and `why`, if given,
// names it.
bool vbv_holds(const std::vector<uint64_t>& pictureBits, double rate, double bufferBits, double frameRate,
               std::string* why) {
  double fullness = bufferBits;
  for (size_t k = 0; k < pictureBits.size(); ++k) {
    const double bits = double(pictureBits[k]);
    if (bits > fullness) {
      if (why) *why = "picture " + std::to_string(k) + " needs " + std::to_string(bits) + " of " + std::to_string(fullness);
      return false;
    }
    fullness = std::min(bufferBits, fullness - bits + rate / frameRate);
  }
  return true;
}

// Sequence and GOP headers count towards the picture they precede. With a picture at 0, a header
// at 5000 and the next picture at 5030, the first picture ends at 5000 and the second begins
// there.
std::vector<uint64_t> picture_bits(const std::vector<uint8_t>& es) {
  std::vector<size_t> headers = start_codes(es, 0xB3);
  for (size_t at : start_codes(es, 0xB8)) headers.push_back(at);
  // Sorted, so that the first header found after a picture is the nearest one.
  std::sort(headers.begin(), headers.end());
  const std::vector<size_t> pics = start_codes(es, 0x00);
  std::vector<uint64_t> out;
  size_t from = 0;
  for (size_t k = 0; k < pics.size(); ++k) {
    size_t next = k + 1 < pics.size() ? pics[k + 1] : es.size();
    for (size_t at : headers)
      if (at > pics[k] && at < next) {
        next = at;
        break;
      }
    out.push_back(uint64_t(next - from) * 8);
    from = next;
  }
  return out;
}

// Returns the offsets of the first zero of each 00 00 01 prefix. The bound is written as i + 3
// because size() - 3 would wrap round on a very short stream.
std::vector<size_t> start_codes(const std::vector<uint8_t>& es, uint8_t code) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) at.push_back(i);
  return at;
}

namespace {

// Searches a decoder's code table backwards, from value to bits. When the value is absent the
// outputs stay as they were and callers fail the test.
template <size_t N>
bool find_code(const mpv_vlc::Code (&table)[N], int value, uint32_t* bits, int* length) {
  for (const mpv_vlc::Code& c : table)
    if (c.value == value) {
      *bits = c.bits;
      *length = c.len;
      return true;
    }
  return false;
}

}  // namespace

// Appends the low `count` bits of `value`, highest first; bits(5, 3) adds 1, 0, 1. Bits above
// `count` are ignored, and a byte reaches bytes_ only once it is full.
void EsWriter::bits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    acc_ = acc_ << 1 | ((value >> i) & 1);
    if (++fill_ == 8) {
      bytes_.push_back(uint8_t(acc_));
      acc_ = 0;
      fill_ = 0;
    }
  }
}

// Pads with zero bits to the next byte, adding nothing when already there.
void EsWriter::align() {
  while (fill_) bits(0, 1);
}

void EsWriter::start_code(uint8_t code) {
  align();
  bits(0x000001, 24);
  bits(code, 8);
}

void EsWriter::increment(uint32_t increment) {
  // An increment of 70 takes two escapes and then the code for 4. The test is > 33, so that 66
  // leaves 33 and not 0, which is no increment.
  for (; increment > 33; increment -= 33) bits(0x008, 11);  // macroblock_escape
  uint32_t b = 0;
  int n = 0;
  ASSERT_TRUE(find_code(mpv_vlc::kMba, int(increment), &b, &n));
  bits(b, n);
}

void EsWriter::p_macroblock_type(uint32_t flags) {
  uint32_t b = 0;
  int n = 0;
  ASSERT_TRUE(find_code(mpv_vlc::kPMbType, int(flags), &b, &n));
  bits(b, n);
}

// Writes a motion vector difference as a code, a sign and fCode - 1 residual bits. For delta -5
// and fCode 2, f is 2, the code is 3 and the residual 0, which decodes as (3 - 1) * 2 + 0 + 1 = 5
// with the sign set. Differences are not wrapped into range here.
void EsWriter::motion(int delta, int fCode) {
  const int r = fCode - 1, f = 1 << r;
  if (delta == 0) {
    bits(1, 1);
    return;
  }
  const int magnitude = delta < 0 ? -delta : delta;
  const int code = (magnitude - 1) / f + 1, residual = (magnitude - 1) % f;
  uint32_t b = 0;
  int n = 0;
  ASSERT_TRUE(find_code(mpv_vlc::kMotion, code, &b, &n));
  bits(b, n);
  bits(delta < 0 ? 1 : 0, 1);
  if (r) bits(uint32_t(residual), r);
}

void EsWriter::cbp(uint32_t pattern) {
  uint32_t b = 0;
  int n = 0;
  ASSERT_TRUE(find_code(mpv_vlc::kCbp, int(pattern), &b, &n));
  bits(b, n);
}

// Writes the bit length of the magnitude, then that many bits. A negative value is offset so that
// its top bit is 0: 5 is written as 101 and -5 as 010 (-5 + 7 = 2). Zero has length 0 and no
// further bits.
void EsWriter::dc(int difference, bool luma) {
  int size = 0;
  for (int m = difference < 0 ? -difference : difference; m; m >>= 1) ++size;
  uint32_t b = 0;
  int n = 0;
  ASSERT_TRUE(luma ? find_code(mpv_vlc::kDcLuma, size, &b, &n) : find_code(mpv_vlc::kDcChroma, size, &b, &n));
  bits(b, n);
  if (size) bits(uint32_t(difference >= 0 ? difference : difference + (1 << size) - 1), size);
}

// MPEG-2 levels take 12 bits in two's complement. MPEG-1 takes 8 bits, or 16 for larger levels.
void EsWriter::escape(int run, int level, bool mpeg1) {
  bits(0x01, 6);
  bits(uint32_t(run), 6);
  if (!mpeg1) {
    bits(uint32_t(level) & 0xFFF, 12);
  } else if (level > -128 && level < 128) {
    bits(uint32_t(level) & 0xFF, 8);
  } else {
    bits(level < 0 ? 0x80 : 0x00, 8);
    // 200 becomes 0x00 and 200; -200 becomes 0x80 and 56.
    bits(uint32_t(level < 0 ? level + 256 : level) & 0xFF, 8);
  }
}

// This two-bit code belongs to the coefficient table that intra_vlc_format 0 selects, as
// picture_coding_extension writes it.
void EsWriter::end_of_block() { bits(0x2, 2); }

// The header holds the low 12 bits of each size; bits 12 and 13 come from the caller in the two
// Ext arguments. A width of 4100 is thus written as 4 with horizontalExt 1. For MPEG-1 those
// arguments are unused.
void EsWriter::sequence(int width, int height, bool mpeg2, int horizontalExt, int verticalExt) {
  start_code(0xB3);
  bits(uint32_t(width) & 0xFFF, 12);
  bits(uint32_t(height) & 0xFFF, 12);
  bits(mpeg2 ? 2 : 1, 4);  // aspect_ratio_information
  bits(4, 4);              // frame_rate_code 29.97
  bits(2000, 18);          // bit_rate_value
  bits(1, 1);              // marker
  bits(112, 10);           // vbv_buffer_size_value
  bits(0, 1);              // constrained_parameters_flag
  bits(0, 1);              // load_intra_quantiser_matrix
  bits(0, 1);              // load_non_intra_quantiser_matrix
  if (!mpeg2) return;
  start_code(0xB5);
  bits(1, 4);
  bits(0x48, 8);  // main profile, main level
  bits(1, 1);     // progressive_sequence
  bits(1, 2);     // chroma_format 4:2:0
  bits(uint32_t(horizontalExt), 2);
  bits(uint32_t(verticalExt), 2);
  // In order: bit rate extension, marker, buffer size extension, low_delay and the two frame rate
  // extensions. The zeros leave the header's values as they are.
  bits(0, 12);
  bits(1, 1);
  bits(0, 8);
  bits(0, 1);
  bits(0, 2);
  bits(0, 5);
}

void EsWriter::gop(bool closed) {
  start_code(0xB8);
  bits(1 << 12, 25);  // time_code 00:00:00:00 with its marker bit
  bits(closed ? 1 : 0, 1);
  bits(0, 1);
}

// In MPEG-2 the f_code fields here hold 7 and the real ones travel in the picture coding
// extension, so picture_coding_extension has to follow.
void EsWriter::picture(int temporalReference, int type, int forwardFCode, bool mpeg2) {
  start_code(0x00);
  bits(uint32_t(temporalReference), 10);
  bits(uint32_t(type), 3);
  bits(0xFFFF, 16);
  if (type == 2 || type == 3) {
    bits(0, 1);
    bits(mpeg2 ? 7 : uint32_t(forwardFCode), 3);
  }
  if (type == 3) {
    bits(0, 1);
    bits(mpeg2 ? 7 : uint32_t(forwardFCode), 3);
  }
  bits(0, 1);  // extra_bit_picture
}

// One fCode serves both directions and both components. Structure 3 is a frame picture, and only
// then is progressive_frame set.
void EsWriter::picture_coding_extension(int fCode, int structure, bool framePredFrameDct, bool topFieldFirst) {
  start_code(0xB5);
  bits(8, 4);
  bits(uint32_t(fCode), 4);
  bits(uint32_t(fCode), 4);
  bits(uint32_t(fCode), 4);
  bits(uint32_t(fCode), 4);
  bits(0, 2);  // intra_dc_precision
  bits(uint32_t(structure), 2);
  bits(topFieldFirst ? 1 : 0, 1);
  bits(framePredFrameDct ? 1 : 0, 1);
  bits(0, 1);  // concealment_motion_vectors
  bits(0, 1);  // q_scale_type
  bits(0, 1);  // intra_vlc_format
  bits(0, 1);  // alternate_scan
  bits(0, 1);  // repeat_first_field
  bits(1, 1);  // chroma_420_type
  bits(structure == 3 ? 1 : 0, 1);  // progressive_frame
  bits(0, 1);  // composite_display_flag
}

// Rows count from 0 while slice start codes begin at 1.
void EsWriter::slice(int row, int quantiserScaleCode) {
  start_code(uint8_t(row + 1));
  bits(uint32_t(quantiserScaleCode), 5);
  bits(0, 1);  // extra_bit_slice
}

// The end code's alignment also completes the last partial byte, which would otherwise be missing.
// The result is a copy, so another call adds a second end code.
std::vector<uint8_t> EsWriter::finish() {
  start_code(0xB7);
  return bytes_;
}

}  // namespace mvt_test
