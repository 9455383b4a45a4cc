#include "tv-app/stream/ts/video_start_code.h"

#include <cstring>

namespace MPEG {
namespace VIDEO {

int VideoStartCode::Parse(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return -1;
  if (stream_.Push(bytes, length) != 0) return -1;
  std::memcpy(&head_, bytes, 4);
  next_ = bytes[4];
  return 0;
}

int VideoStartCode::Init() {
  Clear();
  return 0;
}

void VideoStartCode::Clear() {
  head_ = 0;
  next_ = 0;
  stream_.Reset();
}

}  // namespace VIDEO
}  // namespace MPEG
