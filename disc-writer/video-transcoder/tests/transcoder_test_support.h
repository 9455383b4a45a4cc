// Support of the transcoder's tests: streams that ffmpeg (and esgen) make at test time, their
// reference decodes by FFmpeg and mpeg2dec, decoding through the transcoder's decoder the way
// the front end feeds it, picture comparison, the processor narrowing that gives a codec one
// worker, and a small MPEG-1/2 video bitstream writer for streams no encoder writes.
#pragma once

#include <sched.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"
#include "disc-writer/video-transcoder/decoder/picture_records.h"

namespace mvt_test {

// The calling thread's processors narrowed to the first `count` it may use (codec objects
// made meanwhile size their pools to them); restored when the holder goes.
class ScopedProcessors {
 public:
  explicit ScopedProcessors(int count);
  ~ScopedProcessors();
  ScopedProcessors(const ScopedProcessors&) = delete;
  ScopedProcessors& operator=(const ScopedProcessors&) = delete;
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};
// The processors this thread may use.
int usable_processors();

// A stream ffmpeg encodes from its lavfi test source: "-f lavfi -i <source> <args>" into the
// shared fixture cache; empty when ffmpeg failed.
std::string ffmpeg_stream(const std::string& source, const std::string& args, const char* ext = ".m2v");
// esgen COMMAND on `frames` frames of testsrc2 at width x height (beside the test programs).
std::string esgen_stream(const std::string& command, int width, int height, int frames);

// yuv420p frames, each width * height * 3 / 2 bytes.
struct Frames {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
};
// FFmpeg's decode of a stream (every picture, in display order).
Frames ffmpeg_frames(const std::string& stream, int width, int height);
// mpeg2dec's (libmpeg2) decode of a stream.
Frames mpeg2dec_frames(const std::string& stream, int width, int height);
// Frames of a yuv420p file.
Frames yuv_file(const std::string& path, int width, int height);

// The transcoder decoder's pictures in display order, cut to horizontal_size x vertical_size,
// with their records and headers, and every Process result.
struct Decoded {
  Frames pictures;
  std::vector<stPicHdrInfo> headers;
  std::vector<std::vector<stMBInfo>> records;  // one per macroblock of the coded size
  std::vector<int32_t> results;
};
// workers 0: every usable processor; otherwise narrowed to that many while the decoder is made.
Decoded decode(const std::vector<uint8_t>& es, size_t chunk = 65536, int workers = 0);

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height);
struct Agreement {
  size_t frames = 0;  // compared
  double mean = 0;    // mean luma PSNR
  double worst = 0;   // lowest luma PSNR
};
Agreement compare(const Frames& ours, const Frames& reference);

std::vector<uint8_t> bytes_of(const std::string& path);
std::string write_temp(const std::vector<uint8_t>& bytes, const std::string& name);

// Start-code positions (offsets of 00 00 01 xx) with the given code byte.
std::vector<size_t> start_codes(const std::vector<uint8_t>& es, uint8_t code);

// The bit rate (bit/s) and VBV buffer size (bits) of a stream's first sequence header and
// extension; false when it has none.
bool sequence_rate_and_buffer(const std::vector<uint8_t>& es, double* rate, double* bufferBits);
// A VBV model independent of the encoder's: the buffer full at the start, each picture's bits
// removed at its decoding time, filled at the rate between pictures and never above its
// size. True when no picture finds fewer bits than it needs (why: the first that does).
bool vbv_holds(const std::vector<uint64_t>& pictureBits, double rate, double bufferBits, double frameRate,
               std::string* why = nullptr);
// The bits of each coded picture of a stream: from its picture start code, with the sequence
// and GOP headers before the next picture counted with that next picture.
std::vector<uint64_t> picture_bits(const std::vector<uint8_t>& es);

// MSB-first bit writer with the MPEG video syntax this suite's tests need.
class EsWriter {
 public:
  void bits(uint32_t value, int count);
  void align();
  void start_code(uint8_t code);
  // A code of one of the standard's tables (tv-app/decoders/mpeg2/mpv_vlc.h) by its value.
  void increment(uint32_t increment);
  void p_macroblock_type(uint32_t flags);
  void motion(int delta, int fCode);  // motion_code (and residual) of a vector difference
  void cbp(uint32_t pattern);
  void dc(int difference, bool luma);
  // One coefficient (escape-coded) and the end of block of Table B.14.
  void escape(int run, int level, bool mpeg1 = false);
  void end_of_block();
  // Headers of a 4:2:0 MPEG-2 (extension) or MPEG-1 stream.
  void sequence(int width, int height, bool mpeg2, int horizontalExt = 0, int verticalExt = 0);
  void gop(bool closed);
  void picture(int temporalReference, int type, int forwardFCode = 1, bool mpeg2 = true);
  void picture_coding_extension(int fCode, int structure = 3, bool framePredFrameDct = true, bool topFieldFirst = true);
  void slice(int row, int quantiserScaleCode);
  std::vector<uint8_t> finish();  // aligned, with a sequence end code
  size_t bit_count() const { return bytes_.size() * 8 + size_t(fill_); }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int fill_ = 0;
};

}  // namespace mvt_test
