// Fuzz target: the transcoder's MPEG-1/2 video decoder fed as the front end feeds it (Process
// with a chunk, then GetCurrentBuffer with the macroblock records, Retrieve and Process without
// data until it needs more). Byte 0 picks the chunk size; the rest is the elementary stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc-writer/video-transcoder/decoder/mpeg_video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One decoder for the process (its slice workers are made once); each input starts afresh.
  static Pelkin::MpegVideoDecoder* decoder = Pelkin::MpegVideoDecoder::CreateInstance();
  if (!decoder || size < 1) return 0;
  decoder->DetectConfiguration();
  const size_t chunk = 1 + size_t(data[0]) * size_t(data[0]) * 16;
  std::vector<stMBInfo> records;
  const uint8_t* es = data + 1;
  const size_t length = size - 1;
  for (size_t at = 0; at <= length; at += chunk) {
    const size_t n = at == length ? 0 : (length - at < chunk ? length - at : chunk);
    Pelkin::stPictureInfo info{};
    bool fresh = false;
    int32_t r = decoder->Process(n ? es + at : nullptr, uint32_t(n), &info, &fresh);
    for (int guard = 0; guard < 4096; ++guard) {
      uint32_t w = 0, h = 0;
      decoder->GetDisplaySize(&w, &h);
      const size_t mbs = size_t((w + 15) / 16) * ((h + 15) / 16);
      // Records for pictures of ordinary sizes (a flipped size bit asks for gigabytes).
      if (mbs <= 16384 && records.size() < mbs) records.resize(mbs);
      uint8_t* buffer = nullptr;
      uint32_t bytes = 0;
      stPicHdrInfo header{};
      stSEQInfo sequence{};
      if (decoder->GetCurrentBuffer(&buffer, &bytes, &header, mbs <= 16384 ? records.data() : nullptr, &sequence) == 0 &&
          buffer && bytes)
        (void)(buffer[0] + buffer[bytes - 1]);
      uint32_t tr = 0;
      bool skipped = false;
      decoder->Retrieve(&buffer, &bytes, &tr, &skipped);
      if (r == 1) break;
      r = decoder->Process(nullptr, 0, &info, &fresh);
    }
    if (n == 0) break;
  }
  return 0;
}
