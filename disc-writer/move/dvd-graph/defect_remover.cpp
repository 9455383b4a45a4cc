/*
 * Judges re-encoded video GOP by GOP and trims the audio to what was accepted. A video chunk
 * marked 0xB3 closes the GOP held in m_pending: judgeGop passes it on or drops it, and a gap
 * before an accepted GOP becomes a span in m_spans. m_expectedStart, the end of the last accepted
 * GOP, is the limit up to which queued audio may leave. Both outputs subtract removedBefore from
 * their times, which keeps them in step.
 */
#include "disc-writer/move/dvd-graph/defect_remover.h"

#include <algorithm>

namespace TCD {

namespace {
constexpr int64_t kTicks27MHzPer90kHz = 300;
// Compared with <=, so an item of exactly 54000000 ticks stays.
constexpr int64_t kShortestPlayItem = 53999999;  // 27 MHz ticks: two seconds
}  // namespace

FilterDefectRemover::FilterDefectRemover(IFilter* videoOut, IFilter* audioOut, QV_STREAM_CONFIG* config)
    : m_videoOut(videoOut), m_audioOut(audioOut), m_config(config) {}

void FilterDefectRemover::reset() {
  m_pending.clear();
  m_audio.clear();
  m_spans.clear();
  m_firstGop = true;
  m_expectedStart = 0;
  m_progressive = false;
  m_gopFields = m_acceptedFields = 0;
  m_gopEarliest = TIME_NONE;
  m_gopLatestEnd = 0;
  m_temporalRefs.clear();
}

// Relies on m_spans being in time order without overlap, as judgeGop appends them. With a span
// 1000..4000, t = 5000 gives 3000, while t = 2500 gives 1500, so times inside a span land on its
// start.
int64_t FilterDefectRemover::removedBefore(int64_t t) const {
  int64_t total = 0;
  for (const Duration& d : m_spans) {
    if (d.end <= t) {
      total += d.end - d.start;
    } else {
      if (d.start < t) total += t - d.start;
      break;
    }
  }
  return total;
}

// Walks the ordered spans, moving a past each one. For 0..100 with spans 20..30 and 90..120 it
// returns 0..20 and 30..90.
std::vector<FilterDefectRemover::Duration> FilterDefectRemover::removeIntersection(int64_t start, int64_t end,
                                                                                    const std::vector<Duration>& spans) {
  std::vector<Duration> parts;
  int64_t a = start, b = end;
  for (const Duration& d : spans) {
    if (a < d.start && b >= d.start) {
      if (b < d.end) {
        b = d.start;
        break;
      }
      parts.push_back({a, d.start});
      a = d.end;
    } else if (d.start <= a && d.end >= a) {
      if (d.end >= b) return parts;
      a = d.end;
    }
  }
  if (a != b) parts.push_back({a, b});
  return parts;
}

void FilterDefectRemover::truncatePlaylist(QV_STREAM_CONFIG* config, Duration span) {
  if (!config) return;
  // The configuration counts 27 MHz ticks from the same origin as the graph's 90 kHz ticks.
  const int64_t s = span.start * kTicks27MHzPer90kHz, e = span.end * kTicks27MHzPer90kHz;
  auto adjust = [&](int64_t t) {
    if (t == TIME_NONE || t <= s) return t;  // "to the end" stays so
    return t < e ? s : t - (e - s);
  };
  // Marks inside the span all collapse onto s; unique merges only neighbours, so the list must be
  // in ascending order.
  auto marks = [&](std::vector<int64_t>& list) {
    for (int64_t& t : list) t = adjust(t);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  };
  marks(config->chapters);
  for (auto& playlist : config->userPlaylists) {
    marks(playlist.chapters);
    for (auto& item : playlist.playItems) {
      item.start = adjust(item.start);
      item.end = adjust(item.end);
    }
    auto& items = playlist.playItems;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const QV_STREAM_CONFIG::PLAY_ITEM& i) { return i.end - i.start <= kShortestPlayItem; }),
                items.end());
  }
  auto& lists = config->userPlaylists;
  lists.erase(std::remove_if(lists.begin(), lists.end(), [](const QV_STREAM_CONFIG::UD_PLST& p) { return p.playItems.empty(); }),
              lists.end());
}

bool FilterDefectRemover::receive(const StreamData& data, uint32_t pin) {
  if (pin == PIN_VIDEO) return receiveVideo(data);
  if (pin == PIN_AUDIO) return receiveAudio(data);
  return false;
}

void FilterDefectRemover::handOnPictures() {
  for (Pict& p : m_pending) {
    const int64_t time = p.time - removedBefore(p.time);
    m_videoOut->receive(VideoStreamData(time, p.bytes.data(), p.bytes.size(), p.mark));
  }
  m_pending.clear();
}

void FilterDefectRemover::judgeGop() {
  std::vector<uint16_t> refs = m_temporalRefs;
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  // Duplicates are gone by now, so the last reference must be the count less one: 0,1,2 passes,
  // 0,1,3 fails because 3 is not 2. An empty list, as at the very first header, is refused.
  bool accepted = !refs.empty() && refs.front() == 0 && refs.back() == refs.size() - 1;
  if (accepted) {
    const int64_t F = static_cast<int64_t>(m_gopFields);
    // A frame of two fields lasts 3003 ticks, so 30 fields should span 45045. The tolerance of
    // 1499 stays below one field, so a single missing or extra field is enough to reject the GOP.
    const int64_t expected = (F / 2) * 3003 + ((F & 1) ? 1501 : 0);
    const int64_t diff = (m_gopLatestEnd - m_gopEarliest) - expected;
    accepted = diff >= -1499 && diff <= 1499;
  }
  if (!accepted) {
    m_pending.clear();  // dropped: the next accepted GOP finds the gap
    return;
  }
  // The first accepted GOP sets the start, so nothing dropped before it counts as a gap.
  if (m_firstGop) {
    m_expectedStart = m_gopEarliest;
    m_firstGop = false;
  }
  if (m_gopEarliest - m_expectedStart > 1500) {
    // The configuration is already shortened by earlier spans, hence the subtraction. This must
    // come before the push_back: with the new span counted, both ends would fall on the same time
    // and nothing would be cut.
    truncatePlaylist(m_config, {m_expectedStart - removedBefore(m_expectedStart), m_gopEarliest - removedBefore(m_gopEarliest)});
    m_spans.push_back({m_expectedStart, m_gopEarliest});
    std::vector<uint8_t>& first = m_pending.front().bytes;
    const int64_t g = findStartCode(first.data(), first.size(), 0xB8);
    // Bit 0x40 is closed_gop. Only an open GOP can have leading B-pictures that refer to the lost
    // one, so only there is the link marked broken.
    if (g >= 0 && uint64_t(g) + 8 <= first.size() && !(first[g + 7] & 0x40)) first[g + 7] |= 0x20;  // broken_link
  }
  for (Pict& p : m_pending) {
    if (p.pictureCodingType != 1) continue;
    // A field is 1501.5 ticks. After an even number of accepted fields, the first I-picture's
    // half-frame offset is rounded down: 4505 (3003 + 1502) becomes 4504.
    if ((p.time - m_gopEarliest) % 3003 == 1502 && (m_acceptedFields % 2) == 0) p.time -= 1;
    break;
  }
  handOnPictures();
  m_expectedStart = m_gopLatestEnd;
  m_acceptedFields += m_gopFields;
}

bool FilterDefectRemover::receiveVideo(const StreamData& data) {
  const uint8_t* b = data.data;
  const uint64_t n = data.length;
  const auto* video = dynamic_cast<const VideoStreamData*>(&data);
  const uint8_t mark = video ? video->mark : 0xFF;
  if (mark == 0xB3) {
    // Must run before the resets below, since it reads the old GOP's references, fields and times.
    // It leaves m_pending empty whether it accepts or drops.
    judgeGop();
    m_progressive = false;
    const int64_t e = findStartCode(b, n, 0xB5);
    if (e >= 0 && uint64_t(e) + 6 <= n && (b[e + 4] >> 4) == 1) m_progressive = b[e + 5] & 0x08;
    m_temporalRefs.clear();
    m_gopFields = 0;
    m_gopEarliest = m_gopLatestEnd = data.time;
  }
  const int64_t pic = findStartCode(b, n, 0x00);
  if (pic < 0 || uint64_t(pic) + 6 > n) return false;
  // Ten bits across two bytes: 0x01 0x48 gives reference 5, and type 1, an I-picture.
  const uint16_t tr = static_cast<uint16_t>((b[pic + 4] << 2) | (b[pic + 5] >> 6));
  const uint8_t type = (b[pic + 5] >> 3) & 0x07;
  m_temporalRefs.push_back(tr);
  uint32_t fields = 2;
  const int64_t x = findStartCode(b, n, 0xB5, pic + 4);
  if (x >= 0 && uint64_t(x) + 9 <= n && (b[x + 4] >> 4) == 8) {
    const bool topFirst = b[x + 7] & 0x80, repeat = b[x + 7] & 0x02, progressiveFrame = b[x + 8] & 0x80;
    // A repeat adds one field in an interlaced sequence, but one or two whole frames in a
    // progressive one.
    if (repeat && progressiveFrame) fields = topFirst ? (m_progressive ? 6 : 3) : (m_progressive ? 4 : 3);
  }
  // Rounds half ticks up: three fields give 4505, two give 3003.
  const int64_t duration = (int64_t(fields) * 3003 + 1) / 2;
  m_gopFields += fields;
  // Pictures need not arrive in display order, so both ends are tracked by minimum and maximum.
  m_gopEarliest = std::min(m_gopEarliest, data.time);
  m_gopLatestEnd = std::max(m_gopLatestEnd, data.time + duration);
  m_pending.push_back({data.time, std::vector<uint8_t>(b, b + n), mark, type});
  return true;
}

bool FilterDefectRemover::receiveAudio(const StreamData& data) {
  const auto* a = dynamic_cast<const AudioStreamData*>(&data);
  if (!a) return true;
  const uint32_t channels = channelCount(a->assign);
  if (channels == 0 || a->rate == 0) return true;  // not PCM of a known layout: dropped
  // 4608 bytes of stereo at 48 kHz are 1152 samples, or 2160 ticks.
  const int64_t end = a->time + static_cast<int64_t>((a->length / 2) / channels) * 90000 / a->rate;
  m_audio.push_back({a->time, end, std::vector<uint8_t>(a->data, a->data + a->length), a->assign, a->rate});
  return deliverAudio(false);
}

bool FilterDefectRemover::deliverAudio(bool final) {
  // Rounds down to whole samples before scaling to bytes, so cuts never split a sample or swap
  // channels.
  auto bytesFor = [](int64_t ticks, const Audio& r) {
    return static_cast<size_t>(ticks * r.rate / 90000) * 2 * channelCount(r.assign);
  };
  if (m_audio.size() >= 2) {
    std::vector<Audio> fillers;
    for (size_t i = 0; i + 1 < m_audio.size(); ++i) {
      const Audio& a = m_audio[i];
      // Silence stops at m_expectedStart, because what follows may yet become a removed span; a
      // later call fills the rest.
      const int64_t gs = std::min(a.end, m_expectedStart), ge = std::min(m_audio[i + 1].start, m_expectedStart);
      if (gs >= ge) continue;
      for (const Duration& part : removeIntersection(gs, ge, m_spans)) {
        const size_t bytes = bytesFor(part.end - part.start, a);
        if (bytes) fillers.push_back({part.start, part.end, std::vector<uint8_t>(bytes, 0), a.assign, a.rate});
      }
    }
    for (Audio& f : fillers) m_audio.push_back(std::move(f));
    std::stable_sort(m_audio.begin(), m_audio.end(), [](const Audio& x, const Audio& y) { return x.start < y.start; });
  }
  bool result = true;
  size_t taken = 0;
  // Unless final, the last chunk stays queued, since the hole after it shows only when its
  // successor arrives.
  while (m_audio.size() - taken > 1 || (final && m_audio.size() > taken)) {
    const Audio& r = m_audio[taken];
    if (r.end >= m_expectedStart) break;  // audio never runs ahead of the accepted video
    for (const Duration& part : removeIntersection(r.start, r.end, m_spans)) {
      const size_t offset = std::min(bytesFor(part.start - r.start, r), r.bytes.size());
      const size_t length = std::min(bytesFor(part.end - part.start, r), r.bytes.size() - offset);
      result = m_audioOut->receive(AudioStreamData(part.start - removedBefore(part.start), r.bytes.data() + offset,
                                                   length, static_cast<AudioStreamData::ChannelAssign>(r.assign), r.rate));
    }
    ++taken;
  }
  m_audio.erase(m_audio.begin(), m_audio.begin() + taken);
  return result;
}

void FilterDefectRemover::flush(FlushType type, uint32_t pin) {
  IFilter* out = pin == PIN_VIDEO ? m_videoOut : m_audioOut;
  if (type == FLUSH_END) {
    // The pending GOP goes out unjudged; its audio goes with it, up to its end.
    if (!m_pending.empty()) m_expectedStart = std::max(m_expectedStart, m_gopLatestEnd);
    // Either pin's end drains both queues, but only that pin's output is flushed. The reset comes
    // last because both deliveries still need m_spans.
    handOnPictures();
    deliverAudio(true);
    out->flush(FLUSH_END);
    reset();
  } else if (type == FLUSH_RESTART) {
    out->flush(FLUSH_RESTART);
  }
}

}  // namespace TCD
