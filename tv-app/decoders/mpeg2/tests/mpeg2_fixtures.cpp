/*
 * Builds test streams by running ffmpeg and the esgen tool through the shell, then turns them into
 * comparable yuv420p frames along two paths. One path has ffmpeg decode the file to raw video,
 * which is cut into frames; the other feeds the bytes to the MVD_ interface and repacks its
 * texture into the same tight layout. The comparison functions then take a frame from each.
 * Streams and raw frames pass between steps as files under the test home directory, so a stream
 * must exist there before its reference frames are asked for.
 */
#include "tv-app/decoders/mpeg2/tests/mpeg2_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "tools/testing/testing.h"
#include "tv-app/decoders/mpeg2/mvd.h"

namespace mpeg2_test {

std::string stream_path(const std::string& name) { return quarn::testing::home() + "/" + name; }

int run(const std::string& command) { return std::system(command.c_str()); }

std::string tool(const std::string& name) { return quarn::testing::bin_dir() + "/" + name; }

std::vector<uint8_t> make_stream(const std::string& name, int width, int height, int frames,
                                 const std::string& encoder_args) {
  const std::string path = stream_path(name);
  struct stat st;
  // Only the file's existence is checked, not its size or arguments, so every distinct encoding
  // needs its own name.
  if (stat(path.c_str(), &st) != 0) {
    char src[160];
    std::snprintf(src, sizeof src, "testsrc2=s=%dx%d:r=30000/1001", width, height);
    // One encoder thread: the encoder's slices and rate control follow its thread count, which
    // would otherwise follow the machine's processors and give another stream on each.
    std::string cmd = std::string(QUARN_TEST_FFMPEG) + " -nostdin -loglevel error -y -f lavfi -i " + src +
                      " -frames:v " + std::to_string(frames) + " " + encoder_args + " -threads 1 '" + path + "'";
    if (run(cmd) != 0) ADD_FAILURE() << "ffmpeg failed: " << cmd;
  }
  return quarn::testing::read_bytes(path);
}

std::vector<uint8_t> esgen_stream(const std::string& command, const std::string& name, int width, int height,
                                  int frames) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string src = stream_path("esgen_src" + size + "_" + std::to_string(frames) + ".yuv"), es = stream_path(name);
  // The && keeps esgen from running on a source that ffmpeg failed to write.
  const std::string cmd = std::string(QUARN_TEST_FFMPEG) + " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=" +
                          size + ":r=30000/1001 -frames:v " + std::to_string(frames) +
                          " -f rawvideo -pix_fmt yuv420p '" + src + "' && '" + tool("esgen") + "' " + command + " '" +
                          src + "' " + std::to_string(width) + " " + std::to_string(height) + " '" + es + "'";
  if (run(cmd) != 0) ADD_FAILURE() << "esgen failed: " << cmd;
  return quarn::testing::read_bytes(es);
}

Frames reference_frames(const std::string& path, int width, int height, const std::string& filter) {
  // Filtered output gets ".f" in its name so that it does not overwrite the unfiltered frames of
  // the same stream and size.
  const std::string out = path + (filter.empty() ? "" : ".f") + std::to_string(width) + "x" + std::to_string(height) + ".yuv";
  std::string cmd = std::string(QUARN_TEST_FFMPEG) + " -nostdin -loglevel error -y -idct xvid -i '" + path +
                    "' -fps_mode passthrough " + (filter.empty() ? "" : "-vf " + filter + " ") +
                    "-f rawvideo -pix_fmt yuv420p '" + out + "'";
  Frames f;
  f.width = width;
  f.height = height;
  if (run(cmd) != 0) {
    ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return f;
  }
  std::vector<uint8_t> all = quarn::testing::read_bytes(out);
  // Bytes in one yuv420p frame: 720x480 gives 345600 + 2 * 86400 = 518400. A trailing partial
  // frame is dropped by the loop below.
  const size_t fs = size_t(width) * height + 2 * size_t(width / 2) * (height / 2);
  for (size_t off = 0; off + fs <= all.size(); off += fs) f.planes.emplace_back(all.begin() + off, all.begin() + off + fs);
  return f;
}

Frames decode(const std::vector<uint8_t>& es, int width, int height, const DecodeOptions& o) {
  Frames f;
  MVD_HANDLE h = nullptr;
  EXPECT_EQ(MVD_createHandle(&h), MVD_OK);
  const int ow = o.half_width ? width / 2 : width, oh = o.half_height ? height / 2 : height;
  f.width = ow;
  f.height = oh;
  int32_t flush = MVD_NO_DATA_FLUSH, type = o.pict_type, fmt = MVD_FORMAT_YV12_TEXTURE;
  // The vertical item is set by either option, while the output height halves only with
  // half_height: half_width alone on 720x480 asks for 360x480 with dv = 1.
  int32_t dh = o.half_width, dv = o.half_height || o.half_width, pw = ow, ph = oh;
  EXPECT_EQ(MVD_setConfigure(h, MVD_ITEM_NO_DATA_INPUT, &flush, nullptr), MVD_OK);
  EXPECT_EQ(MVD_setConfigure(h, MVD_ITEM_OUTPUT_PICT_TYPE, &type, nullptr), MVD_OK);
  EXPECT_EQ(MVD_setConfigure(h, MVD_ITEM_OUTPUT_FORMAT, &fmt, nullptr), MVD_OK);
  EXPECT_EQ(MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_HORI, &dh, nullptr), MVD_OK);
  EXPECT_EQ(MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_VERT, &dv, nullptr), MVD_OK);
  EXPECT_EQ(MVD_setConfigure(h, MVD_ITEM_PICTURE_SIZE, &pw, &ph), MVD_OK);
  // Detect commits the items set above; the buffer size and stride can be queried only after it.
  EXPECT_EQ(MVD_detectConfigure(h), MVD_OK);
  uint64_t size = 0;
  int32_t stride = 0;
  MVD_getConfigure(h, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr);
  MVD_getConfigure(h, MVD_ITEM_TEXTURE_STRIDE, &stride, nullptr);
  std::vector<uint8_t> tex(size);
  // Runs right after a call that returned MVD_OK, because the next decode call may overwrite both
  // the texture and the items describing it.
  auto emit = [&]() {
    int32_t cw = 0, ch = 0, tr = 0, pct = 0;
    MVD_getConfigure(h, MVD_ITEM_PICTURE_SIZE, &cw, &ch);
    MVD_getConfigure(h, MVD_ITEM_TEMPORAL_REFERENCE, &tr, nullptr);
    MVD_getConfigure(h, MVD_ITEM_PICTURE_CODING_TYPE, &pct, nullptr);
    // Cb and Cr share each chroma row, Cr starting at `split`: at a picture width of 720, Cb fills
    // bytes 0 to 359 and Cr starts at 360.
    const size_t split = o.half_width ? size_t(ow / 2) : size_t(cw / 2);
    std::vector<uint8_t> fr(size_t(ow) * oh + 2 * size_t(ow / 2) * (oh / 2));
    uint8_t* y = fr.data();
    uint8_t* u = y + size_t(ow) * oh;
    uint8_t* v = u + size_t(ow / 2) * (oh / 2);
    for (int r = 0; r < oh; ++r) std::memcpy(y + size_t(r) * ow, &tex[size_t(r) * stride], size_t(ow));
    for (int r = 0; r < oh / 2; ++r) {
      // Chroma rows follow the oh luma rows directly, at the same stride.
      const uint8_t* row = &tex[size_t(oh + r) * stride];
      std::memcpy(u + size_t(r) * (ow / 2), row, size_t(ow / 2));
      std::memcpy(v + size_t(r) * (ow / 2), row + split, size_t(ow / 2));
    }
    f.planes.push_back(std::move(fr));
    f.temporal_reference.push_back(tr);
    f.picture_coding_type.push_back(pct);
  };
  for (size_t off = 0; off < es.size(); off += o.chunk) {
    size_t n = std::min(o.chunk, es.size() - off);
    int32_t r = MVD_decode(h, es.data() + off, n, tex.data());
    // A call yields at most one frame, so zero-length calls with a non-null pointer fetch the
    // others already held. The null-pointer calls after the loop drain the end of the stream,
    // which needs the flush mode set above.
    while (r == MVD_OK) {
      emit();
      r = MVD_decode(h, es.data() + off, 0, tex.data());
    }
  }
  while (MVD_decode(h, nullptr, 0, tex.data()) == MVD_OK) emit();
  MVD_releaseConfigure(h);
  MVD_deleteHandle(h);
  return f;
}

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
  const size_t n = size_t(width) * height;
  // A short buffer scores 0, so it fails a minimum bound instead of being read past its end.
  if (a.size() < n || b.size() < n) return 0;
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  // Identical pictures would divide by zero, so they score 99. If every sample is off by one, se
  // equals n and the result is about 48.1 dB.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Unlike luma_psnr this covers all three planes, so chroma makes up a third of the samples.
double frame_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

int max_abs_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // 256 exceeds the largest possible sample difference, 255, so a size mismatch can't pass as a
  // close match.
  if (a.size() != b.size()) return 256;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

}  // namespace mpeg2_test
