// The decode loop of mvt-probe and of the transcoder's tests: a stream fed to the decoder in
// chunks the way the front end feeds it (Process with a chunk; then GetCurrentBuffer, Retrieve
// and Process without data until it needs more), and the display order of the pictures
// GetCurrentBuffer hands out in decoding order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"

namespace mvt_probe {

// One picture as GetCurrentBuffer handed it out, valid during the callback.
struct DecodedPicture {
  const uint8_t* buffer;  // Y, then Cb, then Cr of the coded size
  uint32_t bufferWidth;
  uint32_t bufferHeight;
  Pelkin::stPictureInfo info;  // of the last new picture Process reported
  stPicHdrInfo header;
  stSEQInfo sequence;
  const stMBInfo* records;  // one per macroblock of the coded size
  uint32_t macroblocks;
};

// Feeds `es` (and a sequence end code after it, which ends its last element) in chunks of
// `chunk` bytes, calling onPicture for every picture in decoding order; every Process result
// goes to *results when given. The number of pictures.
size_t DecodeStream(Pelkin::IMpegVideoDecoder& decoder, const std::vector<uint8_t>& es, size_t chunk,
                    const std::function<void(const DecodedPicture&)>& onPicture, std::vector<int32_t>* results = nullptr);

// The pictures from one I picture to the next, by temporal_reference.
template <class T>
class DisplayOrder {
 public:
  explicit DisplayOrder(std::function<void(T&)> out) : out_(std::move(out)) {}
  void Add(uint32_t pictureCodingType, uint32_t temporalReference, T picture) {
    if (pictureCodingType == 1) Flush();
    group_.push_back({temporalReference, std::move(picture)});
  }
  void Flush() {
    std::stable_sort(group_.begin(), group_.end(),
                     [](const Entry& a, const Entry& b) { return a.temporalReference < b.temporalReference; });
    for (Entry& e : group_) out_(e.picture);
    group_.clear();
  }

 private:
  struct Entry {
    uint32_t temporalReference;
    T picture;
  };
  std::function<void(T&)> out_;
  std::vector<Entry> group_;
};

// The picture's planes cut to horizontal_size x vertical_size, as yuv420p.
std::vector<uint8_t> CroppedPicture(const DecodedPicture& p);

}  // namespace mvt_probe
