// The BDAV source packetizer: turns a 188-byte transport stream into 192-byte source packets
// (a 4-byte TP_extra_header with a 30-bit arrival time stamp, then the packet) in aligned
// units of 32 source packets (6,144 bytes). The arrival times follow the PCR: the packets
// between two PCRs are spaced evenly below their average spacing, and a packet that would
// overflow a decoder buffer of the models is delayed to where it fits. Input that already
// consists of source packets passes with its arrival times. The packetizer also measures the
// progress time of its output (the sum of its arrival-time steps, 27 MHz ticks) and finds the
// discontinuity points where a Discontinuity Information Table begins.
//
// CBDAVSourcePacketizer is the front, CAlignUnitManager cuts the input into whole units,
// CArrivalTimeCounter stamps them. None of them starts a thread or takes a lock.
#pragma once

#include <cstdint>
#include <vector>

#include "disc-writer/base/stream/unknown.h"
#include "disc-writer/bdav/buffer_models.h"
#include "disc-writer/bdav/ts_packet_parser.h"

namespace BDAV_SP {

class IPacketizerTrace;

constexpr uint32_t kSourcePacketSize = 192;
constexpr uint32_t kPacketsPerUnit = 32;
constexpr uint32_t kAlignedUnitSize = kSourcePacketSize * kPacketsPerUnit;  // 6,144
constexpr uint32_t kArrivalTimeWrap = 1u << 30;
constexpr uint16_t kDitPid = 0x001E;

class CAlignUnitManager {
 public:
  // Enables the manager for units of packetsPerUnit packets of packetSize bytes (0: disabled).
  void InitManager(uint32_t packetSize, uint32_t packetsPerUnit);
  // This call's whole units: the carry and the leading input bytes that complete the last
  // whole unit; the rest of the input is the new carry. Without a whole unit the input joins
  // the carry. False when the manager is not set up or memory runs out.
  bool SetData(const uint8_t* data, uint32_t length);
  // Adds every whole packet of the carry to this call's units (a partial packet is dropped).
  bool GetLastData();
  const std::vector<uint8_t>& GetAlignData() const { return m_output; }
  bool enabled() const { return m_enabled != 0; }
  uint32_t packetSize() const { return m_packetSize; }

 private:
  uint8_t m_enabled = 0;
  uint32_t m_unitSize = 0;
  uint32_t m_packetSize = 0;
  uint32_t m_packetsPerUnit = kPacketsPerUnit;
  std::vector<uint8_t> m_carry;
  std::vector<uint8_t> m_output;
};

class CArrivalTimeCounter {
 public:
  // Stamps the zero-headed source packets of `work` after those still pending; `final` hands
  // out everything. S_OK, or E_FAIL when memory runs out (the stores keep what they held).
  HRESULT SetData(const uint8_t* work, uint32_t length, bool final);
  // The packets handed out by the last SetData.
  const std::vector<uint8_t>& GetData() const { return m_output; }
  // Writes `time` modulo 2^30 into the packet's header (the two leading bits 0) and clears the
  // transport_scrambling_control bits of its TS header.
  static void SetArrivalTimeStamp(int64_t time, uint8_t* packet);
  void SetTrace(IPacketizerTrace* trace);

 private:
  struct PcrPoint {
    uint64_t index;  // of the pending packet
    int64_t pcr;     // ticks, unwrapped
    uint32_t burst;  // 6: no audio run measured
  };
  uint8_t* Packet(uint64_t index) { return m_pending.data() + index * kSourcePacketSize; }
  void StampSegment(const PcrPoint& from, const PcrPoint& to);
  // The audio burst of a segment: the longest run of consecutive packets of one audio PID that
  // the audio model knows when the segment is stamped (a run counts from 2; none, or more
  // than 6, counts 6). Measured then, not when the PCRs are found, so that it does not hang on
  // how the stream was cut into chunks.
  uint32_t AudioBurst(uint64_t from, uint64_t to);
  void Feed(const CEasyTSPacketParser& parser, int64_t time, bool initial);
  bool HandOut(uint64_t packets);

  CEasyTSPacketParser m_parser;         // the scan and the stamping
  CEasyTSPacketParser m_initialParser;  // the packets before the first PCR
  CAudioBufferManager m_audio;
  CVideoBufferManager m_video;
  std::vector<uint8_t> m_pending;
  std::vector<uint8_t> m_output;
  std::vector<PcrPoint> m_points;  // working record of one call
  uint8_t m_started = 0;
  int64_t m_arrival = 0;  // ticks, not wrapped
  uint64_t m_scanPos = 0;
  uint64_t m_handedOut = 0;  // packets handed out so far
  IPacketizerTrace* m_trace = nullptr;
};

class CBDAVSourcePacketizer {
 public:
  CBDAVSourcePacketizer();
  CBDAVSourcePacketizer(const CBDAVSourcePacketizer&) = delete;
  CBDAVSourcePacketizer& operator=(const CBDAVSourcePacketizer&) = delete;

  // Packetizes one chunk; `final` (the last call, without input or with it) hands out
  // everything held, padded with null packets to a whole aligned unit. The output stays the
  // packetizer's and is valid until the next call; *progress receives the new progress time.
  // S_OK, or E_FAIL for a 188-byte input that is no whole number of packets, a unit manager
  // not set up or memory running out. After the final call every call gives no output.
  HRESULT PacketizeData(const uint8_t* input, uint32_t length, uint8_t** output, uint32_t* outputLength,
                        int64_t* progress, uint8_t final);
  int64_t GetProgressTime() const { return m_progress; }
  void ResetProgressTime() { m_progress = 0; }
  // The progress time at the last discontinuity point found (0 when none).
  int64_t GetDITTime() const { return m_ditTime; }
  // The arrival-time span of a run of source packets (clearing their two leading header bits);
  // it also finds the discontinuity points.
  int64_t GetArrivalTimeInterval(uint8_t* data, uint32_t length);
  void SetTrace(IPacketizerTrace* trace) { m_counter.SetTrace(trace); }

  static bool Is188ByteTS(const uint8_t* data, uint32_t length);
  static uint32_t GetArrivalTimeVal(const uint8_t* data, uint32_t length);
  static bool IsDIT1stPacketFor192TSPkt(const uint8_t* data, uint32_t length);

 private:
  uint8_t m_input188 = 0;
  uint8_t m_finished = 0;
  uint32_t m_packetsOut = 0;
  std::vector<uint8_t> m_work;
  uint8_t m_nullPacket[kSourcePacketSize];
  CAlignUnitManager m_units;
  CArrivalTimeCounter m_counter;
  int64_t m_progress = 0;
  uint32_t m_lastArrival = 0;
  bool m_anyArrival = false;  // a packet was measured: the next step is taken from it
  uint32_t m_sinceDit = 100;
  int64_t m_ditTime = 0;
};

}  // namespace BDAV_SP
