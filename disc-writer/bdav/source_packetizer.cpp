/*
 * Turns a transport stream, fed in chunks of any size, into 192-byte source packets. PacketizeData
 * gathers the input into aligned units; 192-byte input keeps its arrival times, while 188-byte
 * packets gain four bytes and go through the arrival time counter. That counter holds packets
 * until two PCRs enclose them, spaces them evenly in between and may move one that would overflow
 * a modelled decoder buffer. Arrival time, buffer models and progress carry over from call to
 * call, so one object serves one stream, fed in order and ended by a call with final set.
 */
#include "disc-writer/bdav/source_packetizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "disc-writer/bdav/packetizer_trace.h"

namespace BDAV_SP {
namespace {

// Times count 27 MHz ticks. A 188-byte packet has 1504 bits, so at 5 Mbit/s it lasts 1504 /
// 5,000,000 s, which is 8122 ticks rounded up.
constexpr uint32_t kNoPcrLimit = 5242880;    // pending bytes held while no two PCRs come
constexpr int64_t kNoPcrSpacing = 2031;      // ticks between packets stamped without a PCR
constexpr int64_t kInitialSpacing = 20304;   // before the first PCR
constexpr int64_t kTailSpacing = 2708;       // after the last PCR of the stream
constexpr int64_t kMinSpacing = 1471;        // ticks a packet needs at least
constexpr int64_t kMaxStep = 2700000;        // 0.1 s: a longer step of arrival times counts 0
constexpr uint32_t kInitialFeedCount = 150;  // more packets than this before the first PCR feed the models

// The spacing step at or below g: the time of one 188-byte packet at 5, 7, 10, 15, 20 and 27
// Mbit/s (rounded up), or 30,000 ticks at most; below 1,504 the spacing itself.
int64_t StepDown(double g) {
  // For a positive g the result never exceeds g. Callers pass at most the segment's length divided
  // by its packets, so the packets cannot run past the closing PCR.
  if (g > 30000) return 30000;
  if (g > 8122) return 8122;
  if (g > 5802) return 5802;
  if (g > 4061) return 4061;
  if (g > 2708) return 2708;
  if (g > 2031) return 2031;
  if (g >= 1504) return 1504;
  return static_cast<int64_t>(g);
}

// The spacing of the v packets of a segment lasting d ticks; an audio burst of c packets keeps
// room for itself.
int64_t SegmentSpacing(int64_t d, int64_t v, uint32_t c) {
  // Room for the burst is withheld only if it takes less than half the segment. With d = 300000, v
  // = 100 and c = 6, r is 119232, the even spacing is 1807.68 and StepDown makes it 1504.
  const double r = static_cast<int64_t>(c) * 39744 < d ? static_cast<double>(c) * 19872 : 0.0;
  const double big_d = (static_cast<double>(d) - r) / static_cast<double>(v);
  double e;
  if (d < 4414)
    e = std::trunc(big_d);
  else if (std::trunc(big_d) > 1470)
    e = big_d;
  else
    e = (static_cast<double>(d) - 2942) / static_cast<double>(v);
  // When withholding room pushes the spacing below the minimum, the whole duration is shared out
  // instead.
  if (e < kMinSpacing) e = static_cast<double>(d) / static_cast<double>(v);
  double g = std::max(e, static_cast<double>(kMinSpacing));
  // A segment too short for the minimum gets less than the minimum: d = 200000 with v = 150 gives
  // 1333, because ending before the next PCR matters more.
  if (d < kMinSpacing * v) g = static_cast<double>(d) / static_cast<double>(v);
  return StepDown(g);
}

// The spacing of the q packets left once one was moved to leave p ticks to the segment's end.
int64_t RemainingSpacing(int64_t p, int64_t q, uint32_t c) {
  const double pd = static_cast<double>(p), qd = static_cast<double>(q);
  double s;
  if (static_cast<int64_t>(c) * 39744 < p) {
    // With p = 400000, q = 100 and c = 2, l is 3602.56 and the step becomes 2708. The caller
    // accepts only a p above kMinSpacing * q, so the fallback to p / q still keeps the minimum.
    const double l = (pd - static_cast<double>(c) * 19872) / qd;
    s = (p < 4414 || std::trunc(l) > 1470) ? std::trunc(l) : (pd - 2942) / qd;
  } else {
    s = p < 4414 ? pd / qd : (pd - 2942) / qd;
  }
  return StepDown(s < kMinSpacing ? pd / qd : s);
}

// No audio run found counts as the longest one, so the spacing then reserves the full room of 6.
uint32_t Burst(uint32_t longest) { return longest == 0 || longest > 6 ? 6 : longest; }

template <class Bytes>
bool Append(Bytes& store, const uint8_t* data, size_t length) {
  try {
    // An allocation failure leaves the store as it was, which the callers count on when they
    // report an error. The data must not lie inside the store itself.
    store.insert(store.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

const char* BufferModelName(BufferModel model) {
  switch (model) {
    case BufferModel::kAudioEB: return "audio_eb";
    case BufferModel::kAudioTB: return "audio_tb";
    case BufferModel::kSystemTB: return "system_tb";
    case BufferModel::kVideoTB: return "video_tb";
    case BufferModel::kVideoMB: return "video_mb";
  }
  return "";
}

// ---- CAlignUnitManager ----

void CAlignUnitManager::InitManager(uint32_t packetSize, uint32_t packetsPerUnit) {
  // The carry is left untouched: PacketizeData calls this again for each input until packets have
  // gone out, and bytes gathered so far must survive that.
  m_packetSize = packetSize;
  m_packetsPerUnit = packetsPerUnit;
  m_unitSize = packetSize * packetsPerUnit;
  m_enabled = m_unitSize != 0 ? 1 : 0;
}

bool CAlignUnitManager::SetData(const uint8_t* data, uint32_t length) {
  m_output.clear();
  if (!m_enabled) return false;
  const uint64_t total = m_carry.size() + uint64_t{length};
  if (total < m_unitSize) return Append(m_carry, data, length);
  // With 6144-byte units, 1000 carried bytes and 12000 new ones, 12288 go out (the carry and 11288
  // of the input) and 712 become the new carry.
  const uint64_t units = total / m_unitSize * m_unitSize;
  const size_t fromInput = static_cast<size_t>(units - m_carry.size());
  if (!Append(m_output, m_carry.data(), m_carry.size()) || !Append(m_output, data, fromInput)) return false;
  m_carry.assign(data + fromInput, data + length);
  return true;
}

bool CAlignUnitManager::GetLastData() {
  if (!m_enabled) return false;
  // Adds to the units SetData has just put out, so it must follow SetData in the same call. A
  // trailing partial packet is dropped: of 712 bytes, three 192-byte packets go out and 136 bytes
  // are lost.
  const size_t whole = m_packetSize ? m_carry.size() / m_packetSize * m_packetSize : 0;
  if (!Append(m_output, m_carry.data(), whole)) return false;
  m_carry.clear();
  return true;
}

// ---- CArrivalTimeCounter ----

void CArrivalTimeCounter::SetTrace(IPacketizerTrace* trace) {
  m_trace = trace;
  m_video.SetTrace(trace);
}

void CArrivalTimeCounter::SetArrivalTimeStamp(int64_t time, uint8_t* packet) {
  // Time runs on in 64 bits and is wrapped only here, so differences elsewhere need no wrap
  // handling.
  const uint32_t ats = static_cast<uint32_t>(static_cast<uint64_t>(time) % kArrivalTimeWrap);
  packet[0] = static_cast<uint8_t>(ats >> 24);
  packet[1] = static_cast<uint8_t>(ats >> 16);
  packet[2] = static_cast<uint8_t>(ats >> 8);
  packet[3] = static_cast<uint8_t>(ats);
  // Byte 7 is the fourth byte of the TS header; this clears its two transport_scrambling_control
  // bits.
  packet[7] &= 0x3F;
}

void CArrivalTimeCounter::Feed(const CEasyTSPacketParser& parser, int64_t time, bool initial) {
  const CEasyTSPacketParser::Info& info = parser.info();
  const uint8_t channels = info.aacInfo ? info.channelConfiguration : info.ac3 ? 0 : 255;
  m_audio.SetData(info.pid, info.payloadLength, time, info.pts, channels, info.aacFrameDuration, info.pesHeaderLength,
                  initial, info.ac3);
  // The audio model gets the full payload and the PES header length separately, the video model
  // only what follows the header. A header longer than the payload gives 0, not an unsigned
  // underflow.
  const uint32_t payload = info.payloadLength > info.pesHeaderLength ? info.payloadLength - info.pesHeaderLength : 0;
  m_video.SetData(info.pid, payload, info.profile, info.level, info.avc, time, info.videoStart);
  if (!info.audioStart) {
    m_audio.SetPMT_PID(parser.GetPMT_PID());
    m_audio.SetPCR_PID(parser.GetPCR_PID());
  }
}

uint32_t CArrivalTimeCounter::AudioBurst(uint64_t from, uint64_t to) {
  uint32_t run = 0, longest = 0, previousPid = 0xFFFFFFFFu;
  for (uint64_t i = from; i < to; ++i) {
    const uint8_t* ts = Packet(i) + 4;
    const uint32_t pid = static_cast<uint32_t>((ts[1] & 0x1F) << 8 | ts[2]);
    if (m_audio.IsAudioPID(pid)) {
      // A run starts at 2, so four packets in a row on one audio PID measure 5. A packet of
      // another PID in between starts the run afresh.
      run = pid == previousPid ? run + 1 : 2;
      longest = std::max(longest, run);
    }
    previousPid = pid;
  }
  return Burst(longest);
}

// Stamps the packets from one PCR up to, but not including, the next. Times are reckoned in the
// PCR's own base and added to m_arrival as offsets from the first PCR, so arrival times stay
// continuous when the PCR jumps. The closing PCR packet gets its stamp as the first packet of the
// next segment, or at the stream's end in SetData.
void CArrivalTimeCounter::StampSegment(const PcrPoint& from, const PcrPoint& to) {
  const int64_t v = static_cast<int64_t>(to.index - from.index);
  const int64_t t = from.pcr;
  int64_t o = to.pcr;
  if (o <= t) {  // the PCR went back
    m_audio.AllClear();
    o = t + kNoPcrSpacing * v;
  }
  // A gap above 1.5 s that is also wider than 5 Mbit/s spacing is shortened: 3 packets over 2 s
  // get 24366 ticks, while 1000 packets over 10 s are capped at 2700000.
  if (o - t > 40500000 && o - t > 8122 * v) o = t + std::min<int64_t>(8122 * v, kMaxStep);
  const int64_t d = o - t;
  const uint32_t c = AudioBurst(from.index, to.index);
  int64_t spacing = SegmentSpacing(d, v, c);
  const int64_t h = m_arrival;
  int64_t time = t;
  for (int64_t j = 0; j < v; ++j) {
    const uint64_t index = from.index + static_cast<uint64_t>(j);
    uint8_t* packet = Packet(index);
    const CEasyTSPacketParser::Info& info =
        m_parser.GetTSInfo(packet + 4, kTsPacketSize, CEasyTSPacketParser::kStampingMode, 0)->info();
    // A DIT marks a break in the stream, so what the models gathered before it no longer applies.
    if (info.pid == kDitPid) {
      m_audio.AllClear();
      m_video.AllClear();
    }
    m_audio.Refresh(time);
    m_video.Refresh(time);
    // The first packet stays exactly on its PCR and is never moved.
    if (j >= 1) {
      CAudioBufferManager::Overflow audio;
      CVideoBufferManager::Overflow video;
      const bool audioOver = m_audio.IsOverFlow(info.pid, info.payloadLength, time, &audio);
      const bool videoOver = m_video.IsOverFlow(info.pid, 0, time, &video);
      if (audioOver || videoOver) {
        const int64_t left = v - j;
        // A new time must lie inside the segment and leave each remaining packet, this one
        // included, more than the minimum spacing.
        const auto fits = [&](int64_t at) { return at != kNoTime && at > t && at < o && o - at > kMinSpacing * left; };
        const struct {
          BufferModel model;
          int64_t time;
          bool over;
        } candidates[] = {{BufferModel::kAudioEB, audio.ebTime, audio.eb},
                          {BufferModel::kAudioTB, audio.tbTime, audio.tb},
                          {BufferModel::kSystemTB, audio.systemTime, audio.system},
                          {BufferModel::kVideoTB, video.tbTime, video.tbTime != kNoTime},
                          {BufferModel::kVideoMB, video.mbTime, video.mbTime != kNoTime}};
        int taken = -1, first = -1;
        for (int k = 0; k < 5; ++k) {
          if (first < 0 && candidates[k].over) first = k;
          // The first usable time in table order wins, not the earliest or latest. If none is
          // usable, the packet keeps its planned time and the trace reports -1 with the first
          // model that overflowed.
          if (taken < 0 && fits(candidates[k].time)) taken = k;
        }
        if (taken >= 0) {
          time = candidates[taken].time;
          m_audio.Refresh(time);
          m_video.Refresh(time);
          spacing = RemainingSpacing(o - time, left, c);
        }
        if (m_trace) {
          const int which = taken >= 0 ? taken : first >= 0 ? first : 4;
          // Indices restart whenever packets are handed out, so the trace gets the count handed
          // out before plus the index.
          m_trace->Overflow(m_handedOut + index, info.pid, candidates[which].model,
                            taken >= 0 ? candidates[taken].time : -1);
        }
      }
    }
    // The models are fed only now, since they must record the packet at its final time.
    Feed(m_parser, time, false);
    m_arrival = h + (time - t);
    SetArrivalTimeStamp(m_arrival, packet);
    if (j == v - 1)
      m_arrival = h + d;
    else
      time += spacing;
  }
}

bool CArrivalTimeCounter::HandOut(uint64_t packets) {
  const size_t bytes = static_cast<size_t>(packets * kSourcePacketSize);
  // Nothing is erased unless the copy succeeded. Erasing shifts the indices, so the points found
  // by the scan are invalid afterwards and the caller resets m_scanPos.
  if (!Append(m_output, m_pending.data(), bytes)) return false;
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(bytes));
  m_handedOut += packets;
  return true;
}

HRESULT CArrivalTimeCounter::SetData(const uint8_t* work, uint32_t length, bool final) {
  m_output.clear();
  const size_t before = m_pending.size();
  if (!Append(m_pending, work, length)) return E_FAIL;
  const uint64_t count = m_pending.size() / kSourcePacketSize;

  // The PCR points from the scan position on. (Their audio bursts are measured when their
  // segments are stamped: see AudioBurst.)
  m_points.clear();
  for (uint64_t i = m_scanPos; i < count; ++i) {
    const CEasyTSPacketParser::Info& info =
        m_parser.GetTSInfo(Packet(i) + 4, kTsPacketSize, CEasyTSPacketParser::kScanMode, 0)->info();
    if (info.pcrFlag) m_points.push_back(PcrPoint{i, info.pcr, 6});
  }

  // The stream's end closes the last segment on its last packet.
  if (final && !m_points.empty() && count > 0 && m_points.back().index != count - 1) {
    const int64_t k = static_cast<int64_t>(count - 1 - m_points.back().index);
    // With 1000 packets left, s is 2700; with 100 it is held at 8122. The added 119232 is the room
    // SegmentSpacing withholds for a burst of 6. The division is safe from zero because the last
    // point is not the last packet.
    const int64_t s = std::clamp<int64_t>(kMaxStep / k, 1504, 8122);
    m_points.push_back(PcrPoint{count - 1, m_points.back().pcr + s * k + 119232, 6});
  }

  bool handed = true;
  if (m_pending.size() > kNoPcrLimit) {
    // No two PCRs in 5 MiB: the PCR is not used.
    const uint64_t n = final ? count : count / kPacketsPerUnit * kPacketsPerUnit;
    for (uint64_t i = 0; i < n; ++i) {
      SetArrivalTimeStamp(m_arrival, Packet(i));
      m_arrival += kNoPcrSpacing;
    }
    handed = HandOut(n);
    m_scanPos = 0;
  } else {
    // One PCR cannot close a segment. The packets stay pending, and the next call scans them again
    // from the same position.
    if (!final && m_points.size() < 2) return S_OK;
    if (!m_started && !m_points.empty()) {
      // The packets before the first PCR, at a fixed spacing from the current arrival time
      // (0 at the stream's start; later when PCR-less packets were handed out before).
      const uint64_t first = m_points.front().index;
      for (uint64_t i = 0; i < first; ++i)
        SetArrivalTimeStamp(m_arrival + static_cast<int64_t>(i) * kInitialSpacing, Packet(i));
      // These packets enter the models at time 0, marked as initial, through a parser whose state
      // is separate from that of m_parser.
      if (first > kInitialFeedCount) {
        for (uint64_t i = 0; i < first; ++i) {
          m_initialParser.GetTSInfo(Packet(i) + 4, kTsPacketSize, CEasyTSPacketParser::kStampingMode, 0);
          Feed(m_initialParser, 0, true);
        }
      }
      // With 10 packets ahead of it, the first PCR packet arrives at 203040 ticks.
      m_arrival += static_cast<int64_t>(first) * kInitialSpacing;
      m_started = 1;
    }
    if (m_points.size() >= 2) {
      for (size_t l = 0; l + 1 < m_points.size(); ++l) StampSegment(m_points[l], m_points[l + 1]);
    }
    if (final) {
      uint64_t from = 0;
      // With any PCR present the last point is the last packet, so the loop below stamps just that
      // one. Without a PCR it stamps all pending packets.
      if (!m_points.empty())
        from = m_points.back().index;
      else
        m_arrival += kNoPcrSpacing;
      for (uint64_t i = from; i < count; ++i)
        SetArrivalTimeStamp(m_arrival + static_cast<int64_t>(i - from) * kTailSpacing, Packet(i));
      if (count > from) m_arrival += static_cast<int64_t>(count - 1 - from) * kTailSpacing;
      handed = HandOut(count);
      m_scanPos = 0;
    } else {
      const uint64_t last = m_points.back().index;
      const uint64_t n = last / kPacketsPerUnit * kPacketsPerUnit;
      handed = HandOut(n);
      // The last PCR packet stays pending and opens the next segment. With units of 32 packets and
      // the PCR at index 100, 96 packets go out and the next scan starts at index 4.
      m_scanPos = last - n;
    }
  }
  if (!handed) {
    m_output.clear();
    // A failed HandOut erased nothing, so this removes exactly the bytes appended by this call.
    m_pending.resize(before);
    return E_FAIL;
  }
  return S_OK;
}

// ---- CBDAVSourcePacketizer ----

CBDAVSourcePacketizer::CBDAVSourcePacketizer() {
  // A null packet: arrival time 0, PID 0x1FFF, payload only, filled with 0xFF.
  std::memset(m_nullPacket, 0xFF, sizeof m_nullPacket);
  const uint8_t header[] = {0x00, 0x00, 0x00, 0x00, 0x47, 0x1F, 0xFF, 0x10};
  std::memcpy(m_nullPacket, header, sizeof header);
}

bool CBDAVSourcePacketizer::Is188ByteTS(const uint8_t* data, uint32_t length) {
  // Rounded up, so the start of a cut-off last packet is checked too: 400 bytes are tested at 0,
  // 188 and 376. The data must begin on a packet boundary, and an empty input passes, which is why
  // the caller tests the length first.
  const uint32_t positions = (length + kTsPacketSize - 1) / kTsPacketSize;
  for (uint32_t k = 0; k < positions; ++k)
    if (data[k * kTsPacketSize] != 0x47) return false;
  return true;
}

uint32_t CBDAVSourcePacketizer::GetArrivalTimeVal(const uint8_t* data, uint32_t length) {
  // The 0 for missing or short data cannot be told from a genuine stamp of 0.
  if (!data || length < 4) return 0;
  return static_cast<uint32_t>((data[0] & 0x3F) << 24 | data[1] << 16 | data[2] << 8 | data[3]);
}

bool CBDAVSourcePacketizer::IsDIT1stPacketFor192TSPkt(const uint8_t* data, uint32_t length) {
  if (!data || length != kSourcePacketSize || data[4] != 0x47) return false;
  const uint32_t pid = static_cast<uint32_t>((data[5] & 0x1F) << 8 | data[6]);
  // An adaptation field control of 2 means no payload, which separates this packet from the one
  // carrying the table on the same PID.
  return pid == kDitPid && ((data[7] >> 4) & 3) == 2;
}

int64_t CBDAVSourcePacketizer::GetArrivalTimeInterval(uint8_t* data, uint32_t length) {
  if (!data || length < kSourcePacketSize) return 0;
  int64_t sum = 0;
  for (uint32_t at = 0; at + kSourcePacketSize <= length; at += kSourcePacketSize) {
    uint8_t* packet = data + at;
    // Writes into the caller's buffer: the two bits above the 30-bit arrival time are cleared in
    // each packet.
    packet[0] &= 0x3F;
    const uint32_t ats = GetArrivalTimeVal(packet, kSourcePacketSize);
    const uint32_t previous = m_anyArrival ? m_lastArrival : ats;
    // Unsigned subtraction carries the step across the wrap: with a 30-bit wrap, going from 500
    // below it to 500 counts 1000. A step backwards shows up as a huge one and counts 0 below.
    int64_t step = static_cast<int64_t>((ats - previous) % kArrivalTimeWrap);
    if (step > kMaxStep) step = 0;
    sum += step;
    m_anyArrival = true;
    m_lastArrival = ats;
    if (m_sinceDit < 0xFFFFFFFFu) ++m_sinceDit;
    // A further DIT within 100 packets of the last one noted is ignored.
    if (m_sinceDit > 100 && IsDIT1stPacketFor192TSPkt(packet, kSourcePacketSize)) {
      m_sinceDit = 0;
      // m_progress still excludes this block, as the caller adds the sum afterwards, so both are
      // needed for the position in the stream.
      m_ditTime = m_progress + sum;
    }
  }
  return sum;
}

HRESULT CBDAVSourcePacketizer::PacketizeData(const uint8_t* input, uint32_t length, uint8_t** output,
                                             uint32_t* outputLength, int64_t* progress, uint8_t final) {
  // The outputs are set before anything can fail, so an error or a call after the end yields a
  // null pointer and length 0. A returned pointer refers to an internal buffer that the next call
  // reuses.
  if (output) *output = nullptr;
  if (outputLength) *outputLength = 0;
  if (progress) *progress = m_progress;
  if (m_finished) return S_OK;
  if (!input) length = 0;

  // Until something is handed out, each input decides the format, unless it was recognised as
  // a 188-byte stream already.
  if (m_packetsOut == 0 && !m_input188) {
    if (length > 0 && Is188ByteTS(input, length)) {
      m_input188 = 1;
      m_units.InitManager(kTsPacketSize, kPacketsPerUnit);
    } else {
      m_units.InitManager(kSourcePacketSize, kPacketsPerUnit);
    }
  }
  if (!m_units.SetData(input, length)) return E_FAIL;
  if (final) {
    if (!m_units.GetLastData()) return E_FAIL;
  } else if (m_units.GetAlignData().empty()) {
    return S_OK;
  }

  const std::vector<uint8_t>& units = m_units.GetAlignData();
  m_work.clear();
  try {
    if (m_input188) {
      if (units.size() % kTsPacketSize != 0) return E_FAIL;
      const size_t packets = units.size() / kTsPacketSize;
      m_work.resize(packets * kSourcePacketSize);
      for (size_t i = 0; i < packets; ++i) {
        uint8_t* to = m_work.data() + i * kSourcePacketSize;
        std::memset(to, 0, 4);
        std::memcpy(to + 4, units.data() + i * kTsPacketSize, kTsPacketSize);
      }
    } else {
      m_work.assign(units.begin(), units.end());
    }
    if (final) {
      const size_t rest = m_work.size() % kAlignedUnitSize;
      const size_t nulls = rest ? (kAlignedUnitSize - rest) / kSourcePacketSize : 0;
      // With 6144-byte units, 5 spare packets get 27 nulls. They are added before the counter
      // runs, so for 188-byte input they are stamped like other packets; for 192-byte input they
      // keep arrival time 0.
      for (size_t i = 0; i < nulls; ++i) m_work.insert(m_work.end(), m_nullPacket, m_nullPacket + kSourcePacketSize);
    }
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }

  uint8_t* out = m_work.data();
  uint32_t outLength = static_cast<uint32_t>(m_work.size());
  if (m_input188) {
    if (m_counter.SetData(m_work.data(), static_cast<uint32_t>(m_work.size()), final != 0) != S_OK) return E_FAIL;
    // GetArrivalTimeInterval below writes to the packets, hence the cast.
    out = const_cast<uint8_t*>(m_counter.GetData().data());
    outLength = static_cast<uint32_t>(m_counter.GetData().size());
  }
  if (final) m_finished = 1;
  m_progress += GetArrivalTimeInterval(out, outLength);
  m_packetsOut += outLength / kSourcePacketSize;
  if (output) *output = outLength ? out : nullptr;
  if (outputLength) *outputLength = outLength;
  if (progress) *progress = m_progress;
  return S_OK;
}

}  // namespace BDAV_SP
