// mpeg2-decode [--half-height] [--half-width] IN OUT
// Decodes an MPEG-1/MPEG-2 video elementary stream with the MVD_ decoder and writes every
// frame as planar yuv420p (Y, then Cb, then Cr) at the sequence size, draining the decoder at
// the end. --half-height writes the top field (height halved); --half-width also halves the
// width (the reduced-size path).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tv-app/decoders/mpeg2/mvd.h"

namespace {

// Appends to out without clearing it. False means only that the file did not open; an empty file
// gives true and is turned down later for having no sequence header.
bool read_file(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// horizontal_size and vertical_size of the first sequence header (with a sequence extension's
// size bits), or false when there is none.
bool sequence_size(const std::vector<uint8_t>& d, int& w, int& h) {
  for (size_t i = 0; i + 8 <= d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1 || d[i + 3] != 0xB3) continue;
    // Both sizes are 12 bits wide and share the middle byte: 2D 02 40 gives w = 0x2D0 = 720 and h
    // = 0x240 = 576.
    w = (d[i + 4] << 4) | (d[i + 5] >> 4);
    h = ((d[i + 5] & 15) << 8) | d[i + 6];
    // Looks only as far as the next start code. If that is not a sequence extension, as in MPEG-1,
    // the 12-bit sizes stand.
    for (size_t j = i + 4; j + 6 <= d.size(); ++j)
      if (!d[j] && !d[j + 1] && d[j + 2] == 1) {
        if (d[j + 3] == 0xB5 && (d[j + 4] >> 4) == 1) {
          // The extension holds two more high bits for each size, which land at bits 12 and 13. A
          // width extension of 1 adds 4096.
          w |= ((d[j + 5] & 1) << 1 | (d[j + 6] >> 7)) << 12;
          h |= ((d[j + 6] >> 5) & 3) << 12;
        }
        break;
      }
    return w > 0 && h > 0;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool half_height = false, half_width = false;
  int a = 1;
  for (; a < argc && std::strncmp(argv[a], "--", 2) == 0; ++a) {
    if (!std::strcmp(argv[a], "--half-height"))
      half_height = true;
    else if (!std::strcmp(argv[a], "--half-width"))
      half_width = half_height = true;
    else
      break;
  }
  // An option the loop does not know stays in the count, so one placed before IN and OUT ends here
  // with the usage text.
  if (argc - a != 2) {
    std::fprintf(stderr, "usage: mpeg2-decode [--half-height] [--half-width] IN OUT\n");
    return 2;
  }
  std::vector<uint8_t> in;
  if (!read_file(argv[a], in)) {
    std::fprintf(stderr, "mpeg2-decode: cannot read %s\n", argv[a]);
    return 1;
  }
  int hs = 0, vs = 0;
  if (!sequence_size(in, hs, vs)) {
    std::fprintf(stderr, "mpeg2-decode: no sequence header in %s\n", argv[a]);
    return 1;
  }
  FILE* out = std::fopen(argv[a + 1], "wb");
  if (!out) {
    std::fprintf(stderr, "mpeg2-decode: cannot write %s\n", argv[a + 1]);
    return 1;
  }
  MVD_HANDLE h = nullptr;
  if (MVD_createHandle(&h) != MVD_OK) {
    std::fprintf(stderr, "mpeg2-decode: cannot create the decoder\n");
    MVD_deleteHandle(h);
    return 1;
  }
  const int ow = half_width ? hs / 2 : hs, oh = half_height ? vs / 2 : vs;
  int32_t flush = MVD_NO_DATA_FLUSH, all = MVD_PICT_TYPE_ALL, fmt = MVD_FORMAT_YV12_TEXTURE;
  int32_t dh = half_width, dv = half_height, pw = ow, ph = oh;
  // All items are set before MVD_detectConfigure, which accepts or refuses them together. The
  // buffer size and stride are read only after it has accepted.
  MVD_setConfigure(h, MVD_ITEM_NO_DATA_INPUT, &flush, nullptr);
  MVD_setConfigure(h, MVD_ITEM_OUTPUT_PICT_TYPE, &all, nullptr);
  MVD_setConfigure(h, MVD_ITEM_OUTPUT_FORMAT, &fmt, nullptr);
  MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_HORI, &dh, nullptr);
  MVD_setConfigure(h, MVD_ITEM_DOWN_SCALE_VERT, &dv, nullptr);
  MVD_setConfigure(h, MVD_ITEM_PICTURE_SIZE, &pw, &ph);
  if (MVD_detectConfigure(h) != MVD_OK) {
    std::fprintf(stderr, "mpeg2-decode: configuration refused\n");
    MVD_deleteHandle(h);
    return 1;
  }
  uint64_t size = 0;
  int32_t stride = 0;
  MVD_getConfigure(h, MVD_ITEM_OUT_BUF_SIZE, &size, nullptr);
  MVD_getConfigure(h, MVD_ITEM_TEXTURE_STRIDE, &stride, nullptr);
  std::vector<uint8_t> tex(size);
  // Chroma planes round down to half of each side. For 720x576 this is 414720 + 2 * 103680 =
  // 622080 bytes.
  std::vector<uint8_t> frame(size_t(ow) * oh + 2 * size_t(ow / 2) * (oh / 2));
  int frames = 0;
  auto emit = [&]() {
    int32_t cw = 0, ch = 0;
    MVD_getConfigure(h, MVD_ITEM_PICTURE_SIZE, &cw, &ch);  // coded width: the chroma split
    // Cb and Cr lie side by side in one texture row, and Cr starts at half the coded width. With
    // ow 1916 and cw 1920, 958 bytes are copied from offset 0 and 958 from offset 960.
    const int chroma_split = half_width ? ow / 2 : cw / 2;
    uint8_t* y = frame.data();
    uint8_t* u = y + size_t(ow) * oh;
    uint8_t* v = u + size_t(ow / 2) * (oh / 2);
    for (int r = 0; r < oh; ++r) std::memcpy(y + size_t(r) * ow, &tex[size_t(r) * stride], size_t(ow));
    for (int r = 0; r < oh / 2; ++r) {
      // Chroma rows follow the oh luma rows at the same stride, so row r of both chroma planes is
      // texture row oh + r.
      const uint8_t* row = &tex[size_t(oh + r) * stride];
      std::memcpy(u + size_t(r) * (ow / 2), row, size_t(ow / 2));
      std::memcpy(v + size_t(r) * (ow / 2), row + chroma_split, size_t(ow / 2));
    }
    std::fwrite(frame.data(), 1, frame.size(), out);
    ++frames;
  };
  const size_t chunk = 65536;
  for (size_t off = 0; off < in.size(); off += chunk) {
    size_t n = std::min(chunk, in.size() - off);
    int32_t r = MVD_decode(h, in.data() + off, n, tex.data());
    // One chunk can complete several pictures. The bytes are handed over once; the repeat calls
    // pass length 0 to collect what is left, and any result but MVD_OK moves on to the next chunk.
    while (r == MVD_OK) {
      emit();
      r = MVD_decode(h, in.data() + off, 0, tex.data());
    }
  }
  while (MVD_decode(h, nullptr, 0, tex.data()) == MVD_OK) emit();
  MVD_releaseConfigure(h);
  MVD_deleteHandle(h);
  std::fclose(out);
  std::fprintf(stderr, "mpeg2-decode: %d frames of %dx%d\n", frames, ow, oh);
  return 0;
}
