// h264b-decode IN OUT: decodes an H.264 byte stream with the baseline decoder, one access
// unit per call, and writes the pictures as planar yuv420p frames in the order handed out.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/decode/h264b-decode/access_units.h"
#include "tv-app/decoders/h264/baseline/qvh264bdec.h"

namespace {

// Room for the largest picture the decoder accepts (1620 macroblocks) in planar 4:2:0.
constexpr uint32_t kLargestPicture = 1620 * 384;

// The output size of the stream's first sequence, from an analysis of its first access unit
// (at least the largest accepted picture, so a later larger sequence is not dropped).
uint32_t maximum_size(const std::vector<uint8_t>& input, const h264b_tools::Span& first) {
  QvxH264BDecHandler* probe = nullptr;
  uint32_t size = kLargestPicture;
  if (QvH264BDec_CreateHandle(&probe) != 0) return size;
  QvH264BDecPictureInfo info{};
  if (QvH264BDec_SetQvH264BDecPictureInfo(probe, input.data() + first.offset, int32_t(first.length)) == 3 &&
      QvH264BDec_GetQvH264BDecPictureInfo(probe, &info) == 3) {
    const uint32_t picture = uint32_t(info.width) * uint32_t(info.height) * 3 / 2;
    if (picture > size) size = picture;
  }
  QvH264BDec_DestroyHandle(probe);
  return size;
}

std::vector<uint8_t> read_all(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: h264b-decode IN OUT\n");
    return 2;
  }
  const std::vector<uint8_t> input = read_all(argv[1]);
  if (input.empty()) {
    std::fprintf(stderr, "h264b-decode: cannot read %s\n", argv[1]);
    return 1;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "h264b-decode: cannot write %s\n", argv[2]);
    return 1;
  }
  const auto units = h264b_tools::split_access_units(input.data(), input.size());
  const uint32_t maxSize = units.empty() ? kLargestPicture : maximum_size(input, units[0]);
  QvxH264BDecHandler* handle = nullptr;
  if (QvH264BDec_CreateHandle(&handle) != 0 ||
      QvH264BDec_SetConfiguration(handle, QvH264BDecItemMaximumSize, maxSize) != 0) {
    std::fprintf(stderr, "h264b-decode: cannot create the decoder\n");
    std::fclose(out);
    return 1;
  }
  void* buffer = std::aligned_alloc(16, (maxSize + 15) / 16 * 16);
  int frames = 0, status = 0;
  for (const auto& unit : units) {
    QvH264BDecPictureInfo info{};
    const int32_t r = QvH264BDec_Decode(handle, input.data() + unit.offset, int32_t(unit.length), &info);
    if (r < 0) {
      std::fprintf(stderr, "h264b-decode: decoder error %d\n", r);
      status = 1;
      break;
    }
    if (r != 1 && r != 2) continue;
    int32_t more = 1;
    while (more == 1) {
      int32_t number = 0;
      more = QvH264BDec_GetOutputBuffer(handle, buffer, &number);
      if (more < 0) break;
      std::fwrite(buffer, 1, size_t(info.width) * size_t(info.height) * 3 / 2, out);
      ++frames;
    }
  }
  std::free(buffer);
  QvH264BDec_DestroyHandle(handle);
  std::fclose(out);
  std::fprintf(stderr, "h264b-decode: %d pictures\n", frames);
  return status;
}
