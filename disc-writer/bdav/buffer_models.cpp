/*
 * Keeps the fill levels of the decoder buffers, one container per PID, so that a caller can tell
 * whether the next packet fits and otherwise from when it will. SetData adds a packet, Refresh
 * takes out what has left by a given time, and IsOverFlow only reads. The clock is moved by
 * SetData as well, but without draining, so Refresh must run for the same time first or the leak
 * of that interval is lost. Video buffers drain by rate alone; the audio elementary buffer empties
 * frame by frame at the presentation times.
 */
#include "disc-writer/bdav/buffer_models.h"

#include "disc-writer/bdav/packetizer_trace.h"
#include "disc-writer/bdav/ts_packet_parser.h"

namespace BDAV_SP {
namespace {

constexpr int64_t kTicksPerSecond = 27000000;
constexpr int64_t kPtsWrap = int64_t{1} << 33;

// MPEG-2 video by profile (rows: Simple, Main, SNR scalable, Spatially scalable, High) and
// level (columns: Low, Main, High-1440, High).
constexpr uint32_t MPEG2_VIDEO_MBS[5][4] = {
    {0, 10000, 0, 0}, {2666, 10000, 40000, 53333}, {2666, 10000, 0, 0}, {0, 0, 40000, 0}, {0, 13333, 53333, 66666}};
// Indexed like the table above, with zeros in the same places, so a combination without entries
// yields a zero size and zero rates together.
constexpr uint32_t MPEG2_VIDEO_MBS_LEAK_RATE[5][4] = {{0, 1875000, 0, 0},
                                                      {500000, 1875000, 7500000, 10000000},
                                                      {500000, 1875000, 0, 0},
                                                      {0, 0, 7500000, 0},
                                                      {0, 2500000, 10000000, 12500000}};
// Each entry is 1.2 times the leak rate in the same cell, for example 2,250,000 against 1,875,000.
constexpr uint32_t MPEG2_VIDEO_TRANSPORT_RATE[5][4] = {{0, 2250000, 0, 0},
                                                       {600000, 2250000, 9000000, 12000000},
                                                       {600000, 2250000, 0, 0},
                                                       {0, 0, 9000000, 0},
                                                       {0, 3000000, 12000000, 15000000}};
// H.264 by level: index 1 level 3.0, 2 level 3.1, 3 level 4.0, 4 every other level.
constexpr uint32_t MPEG4_AVC_MBS_LEAK_RATE[5] = {1875000, 1800000, 2100000, 3000000, 5000000};
constexpr uint32_t MPEG4_AVC_TRANSPORT_RATE[5] = {2250000, 1800000, 2520000, 3600000, 6000000};
constexpr uint32_t kAvcMbSize = 40000;

// Rounds down to whole bytes: at 2,250,000 bytes per second 11 ticks give 0 and 12 give 1. The
// elapsed time must not be negative, because it is cast to unsigned; both Refresh methods see to
// that.
uint32_t Leaked(uint32_t rate, int64_t elapsed) {
  return static_cast<uint32_t>(static_cast<uint64_t>(rate) * static_cast<uint64_t>(elapsed) / kTicksPerSecond);
}
// Stops at zero, since the unsigned subtraction would otherwise wrap to a huge fill.
uint32_t Drain(uint32_t fill, uint32_t leaked) { return leaked >= fill ? 0 : fill - leaked; }

// The time from which `excess` bytes have leaked at `rate`, plus one tick.
int64_t FitTime(int64_t now, int64_t excess, uint32_t rate) {
  // The extra tick makes up for the fraction cut off by the cast; without it Leaked could come out
  // one byte short at the time reported.
  return now + static_cast<int64_t>(static_cast<double>(excess) * kTicksPerSecond / rate) + 1;
}

// The elementary buffer size and transport leak rate of audio by channel configuration.
void AudioSizes(uint8_t channels, uint8_t ac3, uint32_t* ebSize, uint32_t* rx) {
  // AC-3 takes these sizes whatever its channel count, so this test has to come before the channel
  // ranges.
  if (ac3 || channels < 3) {
    *ebSize = 3584, *rx = 250000;
  } else if (channels <= 8) {
    *ebSize = 8976, *rx = 691200;
  } else if (channels <= 12) {
    *ebSize = 12804, *rx = 1036800;
  } else if (channels <= 48) {
    *ebSize = 51216, *rx = 4147200;
  } else {
    *ebSize = 3584, *rx = 250000;
  }
}

// The index of the PID's container; PID 0 never has one.
template <class Container>
uint32_t ContainerOf(const std::vector<Container>& containers, uint32_t pid) {
  if (pid == 0) return kNoContainer;
  for (uint32_t i = 0; i < containers.size(); ++i)
    if (containers[i].pid == pid) return i;
  return kNoContainer;
}

}  // namespace

// ---- CVideoBufferManager ----

uint32_t CVideoBufferManager::GetPIDIdx(uint32_t pid) const { return ContainerOf(m_containers, pid); }

void CVideoBufferManager::SetData(uint32_t pid, uint32_t payload, uint8_t profile, uint8_t level, uint8_t avc,
                                  int64_t time, uint8_t videoStart) {
  m_time = time;
  uint32_t index = GetPIDIdx(pid);
  if (index == kNoContainer) {
    // Until a PES start has been seen the PID's payload is not counted at all.
    if (!videoStart || pid == 0) return;
    m_containers.push_back(Container{});
    m_containers.back().pid = pid;
    index = static_cast<uint32_t>(m_containers.size() - 1);
  }
  Container& c = m_containers[index];
  // Happens once per container: a later change of profile or level is ignored. Until then the
  // container works with the default sizes and rates of its declaration.
  if (!c.configured && profile != 0 && level != 0) {
    c.configured = 1;
    if (avc) {
      const uint32_t at = level == 30 ? 1 : level == 31 ? 2 : level == 40 ? 3 : 4;
      c.mbSize = kAvcMbSize;
      c.mbLeak = MPEG4_AVC_MBS_LEAK_RATE[at];
      c.rx = MPEG4_AVC_TRANSPORT_RATE[at];
    } else {
      // Profile numbers run opposite to the table rows. Profile 4 at level 8 gives row 1, column
      // 1: 10,000 bytes, a leak of 1,875,000 and a transport rate of 2,250,000. Numbers outside
      // the known ones fall to row 0 or column 0, which keeps the index inside the table.
      c.row = profile >= 1 && profile <= 5 ? static_cast<uint8_t>(5 - profile) : 0;
      c.column = level == 4 ? 3 : level == 6 ? 2 : level == 8 ? 1 : 0;
      c.mbSize = MPEG2_VIDEO_MBS[c.row][c.column];
      c.mbLeak = MPEG2_VIDEO_MBS_LEAK_RATE[c.row][c.column];
      c.rx = MPEG2_VIDEO_TRANSPORT_RATE[c.row][c.column];
    }
    if (m_trace) m_trace->VideoConfigured(pid, profile, level, avc, c.mbSize, c.mbLeak, c.rx);
  }
  // Both buffers are charged at once; the model does not pass bytes from the transport buffer on
  // to the multiplex buffer. The transport buffer takes the whole packet, the other only its
  // payload.
  c.mbFill += payload;
  c.tbFill += kTsPacketSize;
}

bool CVideoBufferManager::IsOverFlow(uint32_t pid, uint32_t, int64_t now, Overflow* times) const {
  *times = Overflow{};
  const uint32_t index = GetPIDIdx(pid);
  if (index == kNoContainer) return false;
  const Container& c = m_containers[index];
  // A profile and level without table entries give no rates: such a buffer never fills.
  if (c.rx == 0 || c.mbLeak == 0) return false;
  const bool tb = c.tbFill + kTsPacketSize > kTransportBufferSize;
  // Tests with a whole packet, as the payload of the coming one is not passed in.
  const bool mb = c.mbFill + kTsPacketSize > c.mbSize;
  if (mb) times->mbTime = FitTime(now, int64_t{c.mbFill} + kTsPacketSize - c.mbSize + 10, c.mbLeak);
  if (tb) {
    // 314 is 512 less a packet of 188 and 10 spare bytes. With a fill of 376 the excess is 62
    // bytes, which take 744 ticks at 2,250,000 bytes per second, so now + 745 is reported.
    const int64_t tbTime = FitTime(now, int64_t{c.tbFill} - 314, c.rx);
    // When both buffers overflow, the transport time is given only if it is not the earlier one;
    // the multiplex time is set in either case.
    if (!mb || tbTime >= times->mbTime) times->tbTime = tbTime;
  }
  return tb || mb;
}

void CVideoBufferManager::Refresh(int64_t time) {
  // A time not after the clock would make the elapsed time zero or negative, so it changes
  // nothing.
  if (time <= m_time) return;
  const int64_t elapsed = time - m_time;
  for (Container& c : m_containers) {
    c.tbFill = Drain(c.tbFill, Leaked(c.rx, elapsed));
    c.mbFill = Drain(c.mbFill, Leaked(c.mbLeak, elapsed));
  }
  m_time = time;
}

// ---- CAudioBufferManager ----

uint32_t CAudioBufferManager::GetPIDIdx(uint32_t pid) const { return ContainerOf(m_containers, pid); }

void CAudioBufferManager::SetData(uint32_t pid, uint32_t payloadLength, int64_t time, int64_t pts, uint8_t channels,
                                  uint32_t frameDuration, uint32_t pesHeaderLength, bool initial, uint8_t ac3) {
  m_time = time;
  if (IsSystemPID(pid)) m_systemFill += kTsPacketSize;
  uint32_t index = GetPIDIdx(pid);
  if (index == kNoContainer) {
    // Only a packet with a PTS opens a container, because its payload needs a removal time to
    // leave the buffer again.
    if (pts == 0 || pid == 0) return;
    m_containers.push_back(Container{});
    m_containers.back().pid = pid;
    m_containers.back().frameDuration = frameDuration;
    index = static_cast<uint32_t>(m_containers.size() - 1);
  }
  Container& c = m_containers[index];
  if (frameDuration != 0) c.frameDuration = frameDuration;
  if (pts != 0) {
    // Any PTS below the stored one counts as a wrap of the 33-bit counter.
    if (pts < static_cast<int64_t>(c.lastPts)) ++c.ptsWrapCount;
    // The factor 300 turns 90 kHz units into 27 MHz ticks: a PTS of 90,000 becomes 27,000,000.
    const int64_t removal = (static_cast<int64_t>(c.ptsWrapCount) * kPtsWrap + pts) * 300;
    c.lastPts = static_cast<uint32_t>(pts);
    const uint32_t size = payloadLength > pesHeaderLength ? payloadLength - pesHeaderLength : 0;
    if (channels != 255 && channels != c.channelConfiguration) {
      c.channelConfiguration = channels;
      AudioSizes(channels, ac3, &c.ebSize, &c.rx);
    }
    // A PES holding k frames: its single entry becomes k entries a frame duration apart.
    if (!c.frames.empty() && c.frameDuration != 0) {
      Frame& last = c.frames.back();
      const int64_t m = last.removal, o = c.frameDuration;
      // Splits only when the gap is a whole number of frame durations, at least two. With a gap of
      // three durations and 1,000 bytes, w is 333 less 30, so 303; two new entries get 303 each
      // and the first keeps 394. The sum stays 1,000, which is why ebFill needs no change here.
      if (m < removal && removal - m > o && (removal - m) % o == 0 && (removal - m) / o >= 2) {
        const int64_t k = (removal - m) / o;
        uint32_t w = static_cast<uint32_t>(last.size / k);
        if (w > 30) w -= 30;
        last.size -= static_cast<uint32_t>((k - 1) * w);
        for (int64_t i = 1; i < k; ++i) c.frames.push_back(Frame{m + i * o, w});
      }
    }
    c.frames.push_back(Frame{removal, size});
    c.ebFill += size;
  } else if (!c.frames.empty()) {
    // A continuation packet belongs to the newest frame. With no frame queued it is not counted,
    // since ebFill must stay the sum of the queued sizes and nothing would ever remove those
    // bytes.
    c.frames.back().size += payloadLength;
    c.ebFill += payloadLength;
  }
  if (!initial) c.tbFill += kTsPacketSize;
}

bool CAudioBufferManager::IsOverFlow(uint32_t pid, uint32_t payloadLength, int64_t now, Overflow* times) const {
  *times = Overflow{};
  // Checked for whatever PID is asked about, so an audio packet can also be reported as held up by
  // the system buffer.
  if (m_systemFill + kTsPacketSize >= kTransportBufferSize + 1) {
    times->system = true;
    times->systemTime = FitTime(now, int64_t{m_systemFill} - 314, kSystemLeakRate);
  }
  const uint32_t index = GetPIDIdx(pid);
  if (index != kNoContainer) {
    const Container& c = m_containers[index];
    times->eb = payloadLength + c.ebFill > c.ebSize;
    times->tb = c.tbFill + kTsPacketSize >= kTransportBufferSize + 1;
    if (times->tb) times->tbTime = FitTime(now, int64_t{c.tbFill} - 314, c.rx);
    if (times->eb && !c.frames.empty()) {
      // The elementary buffer only gets room when its oldest frame leaves, so the time is that
      // removal plus one 90 kHz unit. One removal may not free enough, so the caller has to ask
      // again then. Without a queued frame the flag is set but no time.
      const int64_t ebTime = c.frames.front().removal + 300;
      if (!times->tb || ebTime >= times->tbTime) times->ebTime = ebTime;
    }
  }
  return times->system || times->eb || times->tb;
}

void CAudioBufferManager::Refresh(int64_t time) {
  for (Container& c : m_containers) {
    // Runs before the clock test because removal times are absolute: a frame due now must leave
    // even when SetData has already moved the clock to this time. Stopping at the first later
    // frame relies on the queue being in removal order.
    while (!c.frames.empty() && c.frames.front().removal <= time) {
      c.ebFill = Drain(c.ebFill, c.frames.front().size);
      c.frames.pop_front();
    }
  }
  if (time <= m_time) return;
  const int64_t elapsed = time - m_time;
  for (Container& c : m_containers) c.tbFill = Drain(c.tbFill, Leaked(c.rx, elapsed));
  m_systemFill = Drain(m_systemFill, Leaked(kSystemLeakRate, elapsed));
  m_time = time;
}

}  // namespace BDAV_SP
