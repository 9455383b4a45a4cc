// The decoder buffer models of the BDAV source packetizer: the transport-stream system target
// decoder of ISO/IEC 13818-1 for the video streams (transport buffer TB and multiplex buffer
// MB per PID), the audio streams (TB and elementary buffer EB per PID) and the system data
// (one transport buffer for PAT, CAT and PMT). They answer how full each buffer is at a time,
// and from which time on a packet would fit again. Times are 27 MHz ticks, fills bytes, leak
// rates bytes per second.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace BDAV_SP {

class IPacketizerTrace;

constexpr uint32_t kNoContainer = 0xFFFFFFFFu;
constexpr int64_t kNoTime = -1;  // no overflow time reported
constexpr uint32_t kTransportBufferSize = 512;
constexpr uint32_t kSystemLeakRate = 125000;

class CVideoBufferManager {
 public:
  struct Container {
    uint32_t pid = 0;
    uint8_t row = 0, column = 0;
    uint32_t tbFill = 0, rx = 2250000;
    uint32_t mbFill = 0, mbSize = 10000, mbLeak = 1875000;
    uint8_t configured = 0;
  };
  // The overflow times of one packet, kNoTime when not reported.
  struct Overflow {
    int64_t tbTime = kNoTime;
    int64_t mbTime = kNoTime;
  };

  // Feeds one packet: `payload` bytes without the PES header. A video PES start of a PID
  // without a container opens one; the first packet with a profile and a level configures it
  // from the tables.
  void SetData(uint32_t pid, uint32_t payload, uint8_t profile, uint8_t level, uint8_t avc, int64_t time,
               uint8_t videoStart);
  // Whether this PID's next packet would overflow TB or MB at `now`, with the times from which
  // it would fit. A container whose profile and level select a zero rate never overflows.
  bool IsOverFlow(uint32_t pid, uint32_t unused, int64_t now, Overflow* times) const;
  void Refresh(int64_t time);
  void AllClear() { m_containers.clear(); }
  uint32_t GetPIDIdx(uint32_t pid) const;
  bool IsVideoPID(uint32_t pid) const { return GetPIDIdx(pid) != kNoContainer; }
  const std::vector<Container>& containers() const { return m_containers; }
  // Told of every container configured (null: nobody).
  void SetTrace(IPacketizerTrace* trace) { m_trace = trace; }

 private:
  int64_t m_time = 0;
  std::vector<Container> m_containers;
  IPacketizerTrace* m_trace = nullptr;
};

class CAudioBufferManager {
 public:
  struct Frame {
    int64_t removal;  // ticks
    uint32_t size;
  };
  struct Container {
    uint32_t pid = 0;
    uint8_t channelConfiguration = 255;  // none seen yet
    uint32_t ebFill = 0, ebSize = 3584;
    std::deque<Frame> frames;
    uint32_t tbFill = 0, rx = 250000;
    uint32_t lastPts = 0;  // low 32 bits
    uint32_t ptsWrapCount = 0;
    uint32_t frameDuration = 0;  // ticks, 0 = not known yet
  };
  struct Overflow {
    int64_t ebTime = kNoTime;
    int64_t tbTime = kNoTime;
    int64_t systemTime = kNoTime;
    bool eb = false, tb = false, system = false;  // which buffers overflow
  };

  // Feeds one packet. `pts` 0 = none, `channels` 255 = not known, `frameDuration` 0 = not
  // known; `initial` leaves the transport buffers out (packets before the first PCR).
  void SetData(uint32_t pid, uint32_t payloadLength, int64_t time, int64_t pts, uint8_t channels,
               uint32_t frameDuration, uint32_t pesHeaderLength, bool initial, uint8_t ac3);
  bool IsOverFlow(uint32_t pid, uint32_t payloadLength, int64_t now, Overflow* times) const;
  void Refresh(int64_t time);
  void AllClear() { m_containers.clear(); }
  uint32_t GetPIDIdx(uint32_t pid) const;
  bool IsAudioPID(uint32_t pid) const { return GetPIDIdx(pid) != kNoContainer; }
  void SetPMT_PID(uint32_t pid) { m_pmtPid = pid; }
  void SetPCR_PID(uint32_t pid) { m_pcrPid = pid; }
  uint32_t systemFill() const { return m_systemFill; }
  const std::vector<Container>& containers() const { return m_containers; }

 private:
  bool IsSystemPID(uint32_t pid) const { return pid == 0 || pid == 1 || pid == m_pmtPid; }

  int64_t m_time = 0;
  uint32_t m_systemFill = 0;
  uint32_t m_pmtPid = 0;
  uint32_t m_pcrPid = 0;
  std::vector<Container> m_containers;
};

}  // namespace BDAV_SP
