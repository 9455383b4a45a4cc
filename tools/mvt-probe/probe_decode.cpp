/*
 * Feeds a video elementary stream to a decoder chunk by chunk and packs its pictures into tight
 * yuv420p. DecodeStream passes each picture to the callback as pointers into the decoder's buffer
 * and one shared record array. CroppedPicture copies the visible part out, so its result outlives
 * the callback.
 */
#include "tools/mvt-probe/probe_decode.h"

#include <string.h>

namespace mvt_probe {

size_t DecodeStream(Pelkin::IMpegVideoDecoder& decoder, const std::vector<uint8_t>& es, size_t chunk,
                    const std::function<void(const DecodedPicture&)>& onPicture, std::vector<int32_t>* results) {
  std::vector<uint8_t> data(es);
  static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  // The added sequence end code puts a start code after the last picture's data.
  data.insert(data.end(), kEnd, kEnd + 4);
  if (chunk == 0) chunk = data.size();
  std::vector<stMBInfo> records;
  Pelkin::stPictureInfo info{};
  size_t count = 0;
  auto take = [&] {
    uint32_t bw = 0, bh = 0;
    decoder.GetDisplaySize(&bw, &bh);
    const uint32_t mbs = ((bw + 15) / 16) * ((bh + 15) / 16);
    // Reused for each picture, and may move when it grows, so p.records must not be kept after the
    // callback.
    if (records.size() < mbs) records.resize(mbs);
    DecodedPicture p{};
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    if (decoder.GetCurrentBuffer(&buffer, &size, &p.header, records.data(), &p.sequence) != 0 || !buffer) return;
    p.buffer = buffer;
    p.bufferWidth = bw;
    p.bufferHeight = bh;
    p.info = info;
    p.records = records.data();
    p.macroblocks = mbs;
    ++count;
    onPicture(p);
  };
  auto process = [&](const uint8_t* d, uint32_t n) {
    bool fresh = false;
    Pelkin::stPictureInfo next{};
    const int32_t r = decoder.Process(d, n, &next, &fresh);
    // Pictures that come without fresh information carry the last one reported.
    if (fresh) info = next;
    if (results) results->push_back(r);
    return r;
  };
  for (size_t at = 0; at < data.size(); at += chunk) {
    const uint32_t n = uint32_t(std::min(chunk, data.size() - at));
    int32_t r = process(data.data() + at, n);
    // Any result but 1 asks again with no new input, so one chunk can yield several pictures.
    for (;;) {
      take();
      uint8_t* unused = nullptr;
      uint32_t unusedSize = 0, tr = 0;
      bool skipped = false;
      decoder.Retrieve(&unused, &unusedSize, &tr, &skipped);
      if (r == 1) break;
      r = process(nullptr, 0);
    }
  }
  return count;
}

std::vector<uint8_t> CroppedPicture(const DecodedPicture& p) {
  const uint32_t bw = p.bufferWidth, bh = p.bufferHeight;
  // Even sizes keep the chroma halves exact: 721 becomes 720.
  const uint32_t w = std::min(p.info.horizontal_size, bw) & ~1u, h = std::min(p.info.vertical_size, bh) & ~1u;
  std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
  uint8_t* d = out.data();
  const uint8_t* y = p.buffer;
  // Plane offsets follow the buffer size, not the cropped size.
  const uint8_t* cb = y + size_t(bw) * bh;
  const uint8_t* cr = cb + size_t(bw / 2) * (bh / 2);
  for (uint32_t r = 0; r < h; ++r, d += w) memcpy(d, y + size_t(r) * bw, w);
  for (const uint8_t* plane : {cb, cr})
    for (uint32_t r = 0; r < h / 2; ++r, d += w / 2) memcpy(d, plane + size_t(r) * (bw / 2), w / 2);
  return out;
}

}  // namespace mvt_probe
