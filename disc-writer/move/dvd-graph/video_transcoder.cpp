/*
 * Feeds MPEG-2 chunks through the transcoder and hands the result to the next filter, retimed and
 * with its 16:9 signalling rewritten in the returned buffer. A handle comes from initTranscoder
 * alone, which the constructor, a new picture size and the flushes call. The last time, aspect and
 * picture size carry over between calls of receive, so chunks must arrive in stream order.
 */
#include "disc-writer/move/dvd-graph/video_transcoder.h"

#include <new>

namespace TCD {

namespace {
void checkRlt(int32_t result) {
  if (result == 0) return;
  if (result == 2) throw std::bad_alloc();
  throw FilterErr(result, kResultUnexpected);
}
}  // namespace

// A field lasts 1501.5 ticks, so on-grid remainders are 0, 1501 and 1502. The cases mend a
// remainder one tick off; other times go to the nearest multiple of 3003 from last: d = 1000 gives
// t - 1000, d = 2000 gives t + 1003.
int64_t gridTime(int64_t t, int64_t last) {
  const int64_t d = t - last;
  const int64_t r = d % 3003;
  switch (r) {
    case 0:
    case 1501:
    case 1502:
    case -1501:
    case -1502: return t;
    case 1:
    case 1503:
    case -1500:
    case -3002: return t - 1;
    case 1500:
    case 3002:
    case -1:
    case -1503: return t + 1;
    default: break;
  }
  if (last < t) return t + 1501 - ((d + 1501) % 3003);
  return t - 1501 + ((1501 - d) % 3003);
}

FilterM2VTranscoder::FilterM2VTranscoder(IFilter* next, int32_t targetBitRate) : m_next(next), m_bitRate(targetBitRate) {
  initTranscoder();
}

FilterM2VTranscoder::~FilterM2VTranscoder() { releaseTranscoder(); }

void FilterM2VTranscoder::releaseTranscoder() {
  if (!m_handle) return;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  QVX_MVT_unlockConfig(m_handle, &out, &length);  // what it still holds is discarded
  QVX_MVT_destroyHandle(m_handle);
  m_handle = nullptr;
}

void FilterM2VTranscoder::initTranscoder() {
  QVX_MVT_HANDLE handle = nullptr;
  checkRlt(QVX_MVT_createHandle(&handle));
  try {
    const int32_t type = 1, width = 720, height = 480;
    checkRlt(QVX_MVT_setConfig(handle, QVX_MVT_MPEG_TYPE, &type, nullptr));
    checkRlt(QVX_MVT_setConfig(handle, QVX_MVT_DISPLAY_SIZE, &width, &height));
    checkRlt(QVX_MVT_setConfig(handle, QVX_MVT_TARGET_BITRATE, &m_bitRate, nullptr));
    checkRlt(QVX_MVT_lockConfig(handle));
  } catch (...) {
    QVX_MVT_destroyHandle(handle);
    throw;
  }
  // The old handle goes only when the new one is fully configured, so a failure above leaves
  // m_handle as it was.
  releaseTranscoder();
  m_handle = handle;
}

bool FilterM2VTranscoder::receive(const StreamData& data) {
  const uint8_t* in = data.data;
  const uint64_t n = data.length;
  const int64_t sh = findStartCode(in, n, 0xB3);
  // Start code, 12-bit width and 12-bit height take seven bytes: 5A 04 38 after the code reads as
  // 1440 by 1080.
  if (sh >= 0 && uint64_t(sh) + 7 <= n) {
    const uint16_t w = static_cast<uint16_t>((in[sh + 4] << 4) | (in[sh + 5] >> 4));
    const uint16_t h = static_cast<uint16_t>(((in[sh + 5] & 0x0F) << 8) | in[sh + 6]);
    if (w != m_width || h != m_height) {
      initTranscoder();  // a new picture size: the old transcoder's held pictures are lost
      m_width = w;
      m_height = h;
    }
  }
  uint8_t* out = nullptr;
  uint32_t length = 0;
  checkRlt(QVX_MVT_makePictures(m_handle, in, static_cast<uint32_t>(n), &out, &length));
  if (length == 0) {
    // A user-data start code pushes out a picture the transcoder holds back.
    static const uint8_t push[4] = {0x00, 0x00, 0x01, 0xB2};
    checkRlt(QVX_MVT_makePictures(m_handle, push, 4, &out, &length));
    if (length == 0) return false;
  }
  uint8_t mark = 0xFF;
  uint32_t aspect = m_lastAspect;
  const int64_t osh = findStartCode(out, length, 0xB3);
  if (osh >= 0 && uint64_t(osh) + 8 <= length) {
    mark = 0xB3;
    // Taken before the rewrite below, so a later change between 16:9 and 4:3 is still noticed
    // although both leave as 4:3.
    aspect = out[osh + 7] >> 4;
    if (aspect == 3) {
      // DVD-VR keeps 16:9 material as 4:3 with a centred 4:3 display window.
      out[osh + 7] = static_cast<uint8_t>(0x20 | (out[osh + 7] & 0x0F));
      for (int64_t e = findStartCode(out, length, 0xB5, osh + 4); e >= 0; e = findStartCode(out, length, 0xB5, e + 4)) {
        if (uint64_t(e) + 5 > length || (out[e + 4] >> 4) != 2) continue;
        const uint64_t at = uint64_t(e) + ((out[e + 4] & 0x01) ? 8 : 5);
        if (at + 2 > length) break;
        const uint32_t size = (out[at] << 6) | (out[at + 1] >> 2);
        uint32_t window = size;
        switch (size) {
          case 352: window = 270; break;
          case 480: window = 360; break;
          case 544: window = 405; break;
          case 704:
          case 720: window = 540; break;
          default: break;
        }
        out[at] = static_cast<uint8_t>(window >> 6);
        // The width is 14 bits; the low two bits here belong to what follows and must survive. 720
        // becomes 540, stored as 08 and 70 hex plus those two bits.
        out[at + 1] = static_cast<uint8_t>(((window & 0x3F) << 2) | (out[at + 1] & 0x03));
        break;
      }
    }
  }
  const int64_t time = gridTime(data.time, m_lastTime);
  m_lastTime = time;
  if (aspect != m_lastAspect && aspect && m_lastAspect) {
    // A change of aspect closes the sequence before the first picture of the new one.
    m_withEnd.assign({0x00, 0x00, 0x01, 0xB7});
    m_withEnd.insert(m_withEnd.end(), out, out + length);
    m_next->receive(VideoStreamData(time, m_withEnd.data(), m_withEnd.size(), mark));
  } else {
    m_next->receive(VideoStreamData(time, out, length, mark));
  }
  if (aspect) m_lastAspect = aspect;
  return true;
}

// FLUSH_END also forgets time and aspect, so the next stream is gridded from 0; FLUSH_RESTART
// keeps both, so output continues on the same grid.
void FilterM2VTranscoder::flush(FlushType type) {
  if (type == FLUSH_END) {
    m_next->flush(FLUSH_END);
    initTranscoder();
    m_lastAspect = 0;
    m_lastTime = 0;
    m_width = m_height = 0;
  } else if (type == FLUSH_RESTART) {
    m_next->flush(FLUSH_RESTART);
    initTranscoder();
    m_width = m_height = 0;
  }
}

}  // namespace TCD
