/*
 * Pictures and audio chunks enter the divider, which holds back video, passes audio straight on
 * and turns a change of audio layout class into a new-VOB flush on both outputs. The multiplexer
 * filter feeds chunks to one DMW handle, pulls finished packs out at once and gathers them in
 * m_waiting until deliver() can cut a VOBU. A stream id of 255 marks a pin that has ended; when
 * both have, flush() hands on the remainder, passes the flush down and lets init() open a fresh
 * handle.
 */
#include "disc-writer/move/dvd-graph/mux_filters.h"

#include <new>

namespace TCD {

namespace {

constexpr uint32_t kPack = 2048;

void checkRlt(int64_t result) {
  if (result == 0) return;
  if (result == -30000) throw std::bad_alloc();
  throw FilterErr(static_cast<int32_t>(result), kResultUnexpected);
}

// The pack header takes 14 bytes and the system header 24, so the private-stream-2 start code is
// looked for at 14 + 24 = 38. The caller must offer at least 42 bytes.
bool isRdiPack(const uint8_t* p) {
  return p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB && p[38] == 0 && p[39] == 0 && p[40] == 1 &&
         p[41] == 0xBF;
}

// The two bytes begin with the 14-bit display width; the mask drops the two bits that belong to
// the next fields. The accepted widths are about three quarters of the coded one: for 720, 0x08
// and 0x70 give 8 * 64 + 28 = 540. A 4:3 window that wide means the full picture is 16:9.
bool isWindowOf(uint32_t width, const uint8_t* two) {
  const uint8_t hi = two[0], lo = two[1] & 0xFC;
  switch (width) {
    case 352: return hi == 0x04 && lo == 0x38;
    case 480: return hi == 0x05 && lo == 0xA0;
    case 544: return hi == 0x06 && lo == 0x54;
    case 704:
    case 720: return hi == 0x08 && lo == 0x70;
    default: return false;
  }
}

bool isLayoutMultichannel(uint32_t layout) {
  return !(layout == AudioStreamData::CH_1_0 || layout == AudioStreamData::CH_2_0 ||
           layout == AudioStreamData::CH_DUAL_MONO);
}

}  // namespace

// ---- Program-stream multiplexer ----

FilterPSMuxer::FilterPSMuxer(IFilter* next, uint32_t audioType) : m_next(next), m_audioType(audioType) { init(); }

FilterPSMuxer::~FilterPSMuxer() { DMW_deleteHandle(m_mux); }

void FilterPSMuxer::init() {
  m_waiting.clear();
  m_display = 0;
  DMW_HANDLE h = nullptr;
  // The new handle is created before the old one is deleted, so a failed creation throws while
  // m_mux still holds its old value.
  checkRlt(DMW_createHdl(&h));
  DMW_deleteHandle(m_mux);
  m_mux = h;
  checkRlt(DMW_setConfigure(h, DMW_ITEM_FORMAT, DMW_FORMAT_DVDVR, nullptr));
  DMW_LIB::_DMW_ES_INFO video{1, 0, 0}, audio{m_audioType == 1 ? 11u : 10u, 0, 0};
  uint32_t pin = 255;
  checkRlt(DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&video), &pin));
  m_videoPin = static_cast<int32_t>(pin);
  checkRlt(DMW_setConfigure(h, DMW_ITEM_ADD_STREAM, reinterpret_cast<uintptr_t>(&audio), &pin));
  m_audioPin = static_cast<int32_t>(pin);
  checkRlt(DMW_detectConfigure(h));
}

bool FilterPSMuxer::deliver(const uint8_t* block, uint32_t length) {
  std::vector<uint8_t>& w = m_waiting.kept;
  w.insert(w.end(), block, block + length);
  bool handed = false;
  uint64_t s = 0;
  // Only whole packs are scanned: 5000 waiting bytes give 4096, and the other 904 wait for the
  // next block.
  const uint64_t whole = w.size() / kPack * kPack;
  for (uint64_t p = 0; p < whole; p += kPack) {
    uint8_t* pack = w.data() + p;
    if (isRdiPack(pack)) {
      pack[66] = 0x4C;
      pack[67] = m_display;
      pack[68] = 0;
      if (p != s) {
        // A VOBU's sequence header comes after its RDI pack, so the display byte is written again
        // here, once the packs between have been read.
        w[s + 67] = m_display;
        m_next->receive(StreamData(TIME_NONE, w.data() + s, p - s));
        handed = true;
      }
      s = p;
    } else if (pack[14] == 0 && pack[15] == 0 && pack[16] == 1 && pack[17] == 0xE0) {
      const int64_t sh = findStartCode(pack, kPack, 0xB3, 14);
      if (sh >= 0 && sh + 8 <= int64_t(kPack)) {
        const uint32_t width = (pack[sh + 4] << 4) | (pack[sh + 5] >> 4);
        const uint32_t aspect = pack[sh + 7] >> 4;
        for (int64_t e = findStartCode(pack, kPack, 0xB5, sh + 4); e >= 0; e = findStartCode(pack, kPack, 0xB5, e + 4)) {
          if (e + 5 > int64_t(kPack) || (pack[e + 4] >> 4) != 2) continue;
          // The display width follows the flags byte directly, or three colour bytes later when
          // bit 0 announces them.
          const int64_t at = e + ((pack[e + 4] & 0x01) ? 8 : 5);
          if (at + 2 > int64_t(kPack)) break;
          m_display = (aspect == 3 || isWindowOf(width, pack + at)) ? 0x10 : 0;
          break;
        }
      }
    }
  }
  // With no input set, uncat's range counts within the kept bytes alone: the open VOBU and any
  // partial pack stay, and what was handed on goes.
  m_waiting.set(nullptr, 0);
  m_waiting.uncat(s, w.size());
  return handed;
}

bool FilterPSMuxer::drain() {
  bool handed = false;
  for (;;) {
    const uint8_t* packs = nullptr;
    uint32_t length = 0;
    checkRlt(DMW_doMultiplex(m_mux, &packs, &length));
    if (length == 0) return handed;
    handed |= deliver(packs, length);
  }
}

bool FilterPSMuxer::receive(const StreamData& data, uint32_t pin) {
  if (pin > 1) return false;
  if (m_trace) m_trace("muxer", pin, data);
  const int32_t id = pin == PIN_VIDEO ? m_videoPin : m_audioPin;
  if (id == 255) return false;
  // Ticks of 90 kHz become units of 100 ns: one second is 90000 * 1000 / 9 = 10,000,000.
  checkRlt(DMW_inputData(m_mux, static_cast<uint8_t>(id), data.data, static_cast<uint32_t>(data.length),
                         static_cast<uint64_t>(data.time * 1000 / 9), 0));
  bool handed = false;
  for (;;) {
    const uint8_t* packs = nullptr;
    uint32_t length = 0;
    if (DMW_doMultiplex(m_mux, &packs, &length) != 0) {
      init();  // the multiplexer's state is lost; it starts over
      return handed;
    }
    if (length == 0) return handed;
    handed |= deliver(packs, length);
  }
}

void FilterPSMuxer::flush(FlushType type, uint32_t pin) {
  if (pin > 1) return;
  if (type == FLUSH_DISCONTINUITY || type == FLUSH_RESTART) {
    m_next->flush(type);
    return;
  }
  if (type != FLUSH_NEW_VOB && type != FLUSH_END) return;
  int32_t& id = pin == PIN_VIDEO ? m_videoPin : m_audioPin;
  if (id != 255) {
    // The last argument of 1 ends this stream. Its remaining packs must be drained before the id
    // becomes 255, because the second pin to end closes the VOB below.
    checkRlt(DMW_inputData(m_mux, static_cast<uint8_t>(id), nullptr, 0, 0, 1));
    drain();
    id = 255;
  }
  if (m_videoPin == 255 && m_audioPin == 255) {
    std::vector<uint8_t> last;
    last.swap(m_waiting.kept);
    if (!last.empty()) m_next->receive(StreamData(TIME_NONE, last.data(), last.size()));
    m_next->flush(type);
    init();
  }
}

// ---- VOB divider ----

bool FilterVOBDevider::receive(const StreamData& data, uint32_t pin) {
  if (m_trace && pin <= PIN_AUDIO) m_trace("divider", pin, data);
  if (pin == PIN_VIDEO) {
    const auto* v = dynamic_cast<const VideoStreamData*>(&data);
    m_held.push_back({data.time, std::vector<uint8_t>(data.data, data.data + data.length), v ? v->mark : uint8_t(0xFF)});
    // Without audio nothing would release the pictures: past the bound they go out up to the
    // latest GOP start, as an audio chunk of the newest picture's time would release them.
    if (m_held.size() > 1 && m_held.back().time - m_held.front().time > kHeldBound) releaseBefore(m_held.back().time + 1);
    return true;
  }
  if (pin != PIN_AUDIO) return false;
  const auto* a = dynamic_cast<const AudioStreamData*>(&data);
  const uint32_t layout = a ? static_cast<uint32_t>(a->assign) : 0u;
  releaseBefore(data.time);
  // A last layout of 0 means no audio has come yet, so the first chunk never divides. Stereo to
  // 3/2 with LFE does; mono to stereo does not.
  if (m_lastLayout && isLayoutMultichannel(layout) != isLayoutMultichannel(m_lastLayout)) {
    m_audioOut->flush(FLUSH_NEW_VOB);
    m_videoOut->flush(FLUSH_NEW_VOB);
    releaseAll();  // they open the new VOB
  }
  m_lastLayout = layout;
  return m_audioOut->receive(data);
}

// With GOP starts held at 0, 45045 and 90090 and a time of 60000, the one at 45045 is chosen:
// everything before it goes out and it stays. At least one picture always remains, and the early
// return keeps size() - 1 from wrapping on an empty list.
void FilterVOBDevider::releaseBefore(int64_t time) {
  if (m_held.size() <= 1) return;
  size_t k = 0;
  for (size_t i = m_held.size() - 1; i >= 1; --i)
    if (m_held[i].mark == 0xB3 && m_held[i].time < time) {
      k = i;
      break;
    }
  if (k == 0) return;
  for (size_t i = 0; i < k; ++i)
    m_videoOut->receive(VideoStreamData(m_held[i].time, m_held[i].bytes.data(), m_held[i].bytes.size(), m_held[i].mark));
  m_held.erase(m_held.begin(), m_held.begin() + k);
}

void FilterVOBDevider::releaseAll() {
  std::vector<Pict> held;
  held.swap(m_held);
  for (Pict& p : held) m_videoOut->receive(VideoStreamData(p.time, p.bytes.data(), p.bytes.size(), p.mark));
}

void FilterVOBDevider::flush(FlushType type, uint32_t pin) {
  IFilter* out = pin == PIN_VIDEO ? m_videoOut : m_audioOut;
  // The end of either pin releases all held video. A restart passes through with the pictures
  // still held, and other types stop here.
  if (type == FLUSH_END) {
    releaseAll();
    out->flush(FLUSH_END);
    if (pin == PIN_AUDIO) m_lastLayout = 0;
  } else if (type == FLUSH_RESTART) {
    out->flush(FLUSH_RESTART);
  }
}

}  // namespace TCD
