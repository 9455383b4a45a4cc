// The transport-stream packet parser of the BDAV source packetizer: the PID, payload size and
// PCR of one 188-byte packet, and the few elementary-stream facts (audio frame duration and
// channels, video profile and level) that size the decoder buffers of the buffer models.
//
// Every step reads only the bytes its packet holds: a PAT or a PES start behind a long
// adaptation field is read within the packet's 188 bytes, never into the bytes after it.
#pragma once

#include <cstdint>

namespace BDAV_SP {

constexpr uint32_t kTsPacketSize = 188;
constexpr int64_t kPcrWrapTicks = (int64_t{1} << 33) * 300;  // one turn of the 33-bit PCR base

class CEasyTSPacketParser {
 public:
  // Stamping mode counts PCR wraps; scan mode reads a PCR without changing what is kept.
  static constexpr int32_t kScanMode = 0;
  static constexpr int32_t kStampingMode = 1;

  // What one packet says; cleared at the start of every parse.
  struct Info {
    uint32_t pid;
    uint32_t payloadLength;  // 188 less the header and adaptation field
    uint8_t pcrFlag;
    int64_t pcr;              // 27 MHz ticks, unwrapped
    int64_t pts;              // 90 kHz, of an audio or private-stream PES start
    uint32_t pesHeaderLength;  // 9 + PES_header_data_length of a video PES start, else 0
    uint32_t aacFrameDuration;  // ticks
    uint8_t aacInfo;
    uint8_t audioStart;
    uint8_t channelConfiguration;
    uint8_t ac3;
    uint8_t videoStart;
    uint8_t avc;
    uint8_t videoInfo;
    uint8_t profile;
    uint8_t level;
    uint8_t adaptationFieldControl;
  };

  CEasyTSPacketParser() { ClearInfo(); }

  // Parses one packet (mode kStampingMode or kScanMode; the adjustment kind is 0 on every path)
  // and returns the parser. A packet of another length or without the sync byte leaves the
  // information cleared.
  CEasyTSPacketParser* GetTSInfo(const uint8_t* packet, uint32_t length, int32_t mode, int32_t adjustKind);
  const Info& info() const { return m_info; }

  // The PMT PID of the first programme of a PAT section of `length` bytes (at least 16 are
  // needed; fewer leave it as it was).
  void PATParser(const uint8_t* section, uint32_t length);
  // A PES start of `length` payload bytes.
  void PayloadParser(const uint8_t* payload, uint32_t length);
  // The readers of the first bytes of an elementary stream; each looks at most at 100 bytes.
  void GetAACFrameInfo(const uint8_t* data, uint32_t length);
  void GetVideoFrameInfo(const uint8_t* data, uint32_t length);
  void GetAC3FrameInfo(const uint8_t* data, uint32_t length);

  // A 33-bit PTS or DTS field of five bytes.
  static int64_t CalcPTSField(const uint8_t* field);
  // The PCR of six adaptation-field bytes in 27 MHz ticks (base × 300 + extension).
  static int64_t CalcPCRField(const uint8_t* field);
  // Writes a PCR back into six bytes, keeping their six reserved bits.
  static void SetPCRField(int64_t ticks, uint8_t* field);

  uint32_t GetPMT_PID() const { return m_pmtPid; }
  uint32_t GetPCR_PID() const { return m_pcrPid; }
  void SetAdjPCRVal(int64_t value) { m_adjustPcr = value; }

 private:
  void ClearInfo();

  Info m_info;
  int64_t m_lastPcr = 0;
  uint32_t m_pcrWrapCount = 0;
  uint32_t m_pmtPid = 0;
  uint32_t m_pcrPid = 0;
  int64_t m_adjustPcr = 0;
};

}  // namespace BDAV_SP
