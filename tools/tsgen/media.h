// Elementary streams made by ffmpeg from its test sources (moving test pattern, sine tone),
// cached by their parameters, and split into access units with their timing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/tsgen/bytes.h"

namespace quarn::tsgen {

enum class VideoCodec { kMpeg2, kH264 };

struct VideoParams {
  VideoCodec codec = VideoCodec::kMpeg2;
  int width = 720, height = 480;
  int fps_num = 30000, fps_den = 1001;
  int bitrate_kbps = 1500;
  double seconds = 10;
  // Interlaced pictures, top field first: the test pattern runs at the field rate and each
  // picture interleaves two of its frames, so the fields show different instants.
  bool interlaced = false;
  bool wide = false;  // a 16:9 display aspect in the stream (else the size's own)
  // MPEG-2 only: the bitrate held constant, as a broadcast's is (else an average, up to twice).
  bool constant_rate = false;
  // H.264 only: baseline (one-segment services), or high profile without B pictures.
  bool h264_high = false;
  bool still = false;  // a still picture (colour bars, every picture the same) for the pattern
  // H.264 only: an SEI NAL unit after each access unit delimiter, a user-data message and then a
  // pan-scan rectangle message (payloadType 2, kPanScanPayload); added after the encode.
  bool pan_scan = false;
  // More ffmpeg output options after the defaults (a later option wins), e.g. interlacing or
  // another H.264 profile; they are part of the command the cache name is hashed from.
  std::vector<std::string> encoder_options;
};

struct AudioParams {
  int sample_rate = 48000;
  int channels = 2;
  int bitrate_kbps = 128;
  int tone_hz = 1000;
  double seconds = 10;
};

// One access unit; times in seconds from the stream's first unit (decode order = display
// order: the encoders are asked for no B pictures).
struct AccessUnit { Bytes data; double time; bool key; };

struct MediaResult {
  std::vector<AccessUnit> units;
  std::string error;  // empty on success
};

// Runs ffmpeg (no shell) into `cache_dir` unless a file of the same command is there, then
// reads and splits it. The cache file is named by its parameters and a hash of the whole
// command, and written under a temporary name and renamed. When QUARN_FIXTURE_CACHE names a
// folder (the machine's cache of fixtures that outside tools alone make), the files are kept
// in its tsgen/ instead of `cache_dir`, for every build and clone on the machine.
MediaResult make_video(const VideoParams& p, const std::string& cache_dir);
MediaResult make_audio(const AudioParams& p, const std::string& cache_dir);
// Makes every missing file of the lists at once, in a few ffmpeg processes side by side
// (ffmpeg starts slowly, so a whole broadcast is prepared together); returns "" or the reason
// it failed.
std::string prepare_media(std::span<const VideoParams> videos, std::span<const AudioParams> audios,
                          const std::string& cache_dir);
// The SEI NAL unit that --pan-scan adds to every access unit: a user-data message (16-byte UUID,
// "QRNT"), then a pan-scan rectangle of one rectangle with zero offsets, repeated once.
Bytes pan_scan_sei();
// Splitters, exposed for tests.
std::vector<AccessUnit> split_mpeg2_video(const Bytes& es, double fps);
std::vector<AccessUnit> split_h264(const Bytes& es, double fps);
std::vector<AccessUnit> split_adts(const Bytes& es);

}  // namespace quarn::tsgen
