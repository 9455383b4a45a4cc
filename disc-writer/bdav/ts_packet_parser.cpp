/*
 * Parses one transport packet at a time into m_info, which GetTSInfo clears and fills and which
 * the caller reads before the next call. The header and adaptation field give the PID, the PCR and
 * the bounds of the payload. At a unit start the payload goes to PATParser for PID 0 and otherwise
 * to PayloadParser, which picks the AAC, video or AC-3 reader by stream id. The last PCR, the wrap
 * count and the PMT and PCR PIDs outlast a packet, so packets must come in stream order for wraps
 * to be counted rightly.
 */
#include "disc-writer/bdav/ts_packet_parser.h"

#include <algorithm>
#include <cstring>

namespace BDAV_SP {
namespace {

// The elementary-stream readers look at no more than this many bytes after the PES header.
constexpr uint32_t kFrameInfoBytes = 100;

// Frame durations of 1,024 AAC samples in 90 kHz ticks, by sampling_frequency_index 3 to 8.
constexpr uint32_t kAacFrameDuration90k[] = {1920, 2090, 2880, 3840, 4180, 5760};

// The length is tested first, so a start code cut by the end is not read. Only three bytes are
// vouched for: a caller that reads the type byte at `at + 3` needs its own bound.
bool StartCode(const uint8_t* p, uint32_t at, uint32_t n) {
  return at + 3 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}

}  // namespace

void CEasyTSPacketParser::ClearInfo() { std::memset(&m_info, 0, sizeof m_info); }

CEasyTSPacketParser* CEasyTSPacketParser::GetTSInfo(const uint8_t* p, uint32_t length, int32_t mode, int32_t) {
  ClearInfo();
  if (!p || length != kTsPacketSize || p[0] != 0x47) return this;
  m_info.pid = static_cast<uint32_t>((p[1] & 0x1F) << 8 | p[2]);
  const uint8_t afc = (p[3] >> 4) & 3;
  m_info.adaptationFieldControl = afc;

  // A PCR needs an adaptation field of at least 7 bytes (flags and the six PCR bytes).
  if ((p[3] & 0x20) && p[4] >= 7) {
    m_info.pcrFlag = (p[5] >> 4) & 1;
    if (m_info.pcrFlag) {
      m_pcrPid = afc == 2 ? m_info.pid : 0;
      const int64_t pcr = CalcPCRField(p + 6);
      if (mode == kStampingMode) {
        // Any step back counts as a turn: after a PCR near the top of the range, one of 300 comes
        // out as kPcrWrapTicks + 300.
        if (pcr < m_lastPcr) ++m_pcrWrapCount;
        m_lastPcr = pcr;
        m_info.pcr = pcr + static_cast<int64_t>(m_pcrWrapCount) * kPcrWrapTicks;
      } else {
        // The same sum with a wrap that is not stored; m_lastPcr stays too, so scanning a packet
        // again gives the same PCR.
        const int64_t wraps = m_pcrWrapCount + (pcr < m_lastPcr ? 1 : 0);
        m_info.pcr = pcr + wraps * kPcrWrapTicks;
      }
    }
  }

  uint32_t header = 0;
  if (afc == 1) {
    header = 4;
  } else if (afc == 3) {
    header = 5u + p[4];
    // A field that reaches or passes the packet's end leaves no payload. Without this limit a
    // length byte of 200 would make the header 205 and the subtraction below would wrap.
    if (header > 187) header = kTsPacketSize;
  } else {
    header = kTsPacketSize;
  }
  m_info.payloadLength = kTsPacketSize - header;

  const bool unitStart = (p[1] & 0x40) != 0;
  if (unitStart && m_info.payloadLength > 1) {
    if (m_info.pid == 0)
      PATParser(p + header + 1, m_info.payloadLength - 1);  // behind the pointer byte
    else
      PayloadParser(p + header, m_info.payloadLength);
  }
  return this;
}

void CEasyTSPacketParser::PATParser(const uint8_t* s, uint32_t length) {
  // The first two programme entries end at section byte 15; a shorter section says nothing.
  if (length < 16) return;
  // From here on the old PID is given up: a section that is too short by its own length, or has
  // programme 0 in both entries, leaves 0.
  m_pmtPid = 0;
  const uint32_t sectionLength = static_cast<uint32_t>((s[1] & 0x0F) << 8 | s[2]);
  if (sectionLength < 13) return;
  if ((s[8] << 8 | s[9]) != 0)
    m_pmtPid = static_cast<uint32_t>((s[10] & 0x1F) << 8 | s[11]);
  else if ((s[12] << 8 | s[13]) != 0)
    m_pmtPid = static_cast<uint32_t>((s[14] & 0x1F) << 8 | s[15]);
}

void CEasyTSPacketParser::PayloadParser(const uint8_t* p, uint32_t length) {
  if (length < 14 || !StartCode(p, 0, length)) return;
  const uint8_t streamId = p[3];
  const uint32_t afterHeader = 9u + p[8];
  const bool ptsOnly = (p[7] >> 6) == 2;
  // PES_header_data_length comes from the packet and may point past its end. This test keeps
  // `length - afterHeader` from wrapping and gives the readers at least five bytes.
  const bool room = afterHeader + 4 < length;
  if (streamId >= 0xC0 && streamId <= 0xDF) {
    m_info.audioStart = 1;
    if (ptsOnly) m_info.pts = CalcPTSField(p + 9);
    if (room) GetAACFrameInfo(p + afterHeader, length - afterHeader);
    m_info.pesHeaderLength = 0;
  } else if (streamId >= 0xE0 && streamId <= 0xEF) {
    m_info.videoStart = 1;
    m_info.pesHeaderLength = afterHeader;
    if (room) GetVideoFrameInfo(p + afterHeader, length - afterHeader);
  } else if (streamId == 0xBD) {
    if (ptsOnly) m_info.pts = CalcPTSField(p + 9);
    if (room) GetAC3FrameInfo(p + afterHeader, length - afterHeader);
    m_info.pesHeaderLength = 0;
  }
}

void CEasyTSPacketParser::GetAACFrameInfo(const uint8_t* d, uint32_t length) {
  const uint32_t n = std::min(length, kFrameInfoBytes);
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (d[i] != 0xFF || d[i + 1] < 0xF0) continue;
    // ID 1, layer 0, protection_absent 0; the header's next two bytes hold the rate and channels.
    if ((d[i + 1] & 0x0F) != 8 || i + 3 >= n) return;
    const uint32_t rateIndex = (d[i + 2] >> 2) & 0x0F;
    if (rateIndex < 3 || rateIndex > 8) return;
    m_info.aacFrameDuration = kAacFrameDuration90k[rateIndex - 3] * 300;
    m_info.channelConfiguration = static_cast<uint8_t>((d[i + 2] & 1) << 2 | d[i + 3] >> 6);
    m_info.aacInfo = 1;
    return;
  }
}

void CEasyTSPacketParser::GetVideoFrameInfo(const uint8_t* d, uint32_t length) {
  const uint32_t n = std::min(length, kFrameInfoBytes);
  if (n >= 4 && StartCode(d, 0, n) && d[3] == 0xB3) {
    // The sequence extension: extension_start_code_identifier 1, then profile and level.
    for (uint32_t i = 4; i + 5 < n; ++i) {
      if (StartCode(d, i, n) && d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 1) {
        m_info.profile = d[i + 4] & 7;
        m_info.level = d[i + 5] >> 4;
        break;
      }
    }
    // Set even when no extension was found; profile and level are then still 0.
    m_info.videoInfo = 1;
    return;
  }
  uint32_t aud = 0;
  if (n >= 5 && StartCode(d, 0, n) && d[3] == 0x09)
    aud = 4;
  else if (n >= 6 && d[0] == 0 && StartCode(d, 1, n) && d[4] == 0x09)
    aud = 5;
  if (aud == 0 || d[aud] >= 0x20) return;
  m_info.avc = 1;
  for (uint32_t i = aud; i + 6 < n; ++i) {
    if (StartCode(d, i, n) && (d[i + 3] & 0x1F) == 7) {
      m_info.profile = d[i + 4];
      m_info.level = d[i + 6];
      break;
    }
  }
  m_info.videoInfo = 1;
}

void CEasyTSPacketParser::GetAC3FrameInfo(const uint8_t* d, uint32_t length) {
  const uint32_t n = std::min(length, kFrameInfoBytes);
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (d[i] == 0x0B && d[i + 1] == 0x77) {
      const uint32_t pid = m_info.pid;
      if (pid == 0x1031 || pid == 0x1032 || (pid >= 0x1100 && pid <= 0x1107)) {
        m_info.audioStart = 1;
        m_info.ac3 = 1;
        m_info.channelConfiguration = 0;
      }
      return;
    }
  }
  // Without a sync word the stream is not taken for AC-3, so the PTS that PayloadParser has
  // already stored is withdrawn.
  m_info.pts = 0;
}

int64_t CEasyTSPacketParser::CalcPTSField(const uint8_t* f) {
  return static_cast<int64_t>((f[0] >> 1) & 7) << 30 | static_cast<int64_t>(f[1]) << 22 |
         static_cast<int64_t>(f[2] >> 1) << 15 | static_cast<int64_t>(f[3]) << 7 | (f[4] >> 1);
}

int64_t CEasyTSPacketParser::CalcPCRField(const uint8_t* f) {
  const int64_t base = static_cast<int64_t>(f[0]) << 25 | static_cast<int64_t>(f[1]) << 17 |
                       static_cast<int64_t>(f[2]) << 9 | static_cast<int64_t>(f[3]) << 1 | (f[4] >> 7);
  const int64_t extension = (f[4] & 1) << 8 | f[5];
  return base * 300 + extension;
}

void CEasyTSPacketParser::SetPCRField(int64_t ticks, uint8_t* f) {
  // Unwrapped ticks may be passed: the mask drops whole turns, and the extension is not affected
  // because a turn is a multiple of 300.
  const int64_t base = (ticks / 300) & ((int64_t{1} << 33) - 1);
  const int64_t extension = ticks % 300;
  f[0] = static_cast<uint8_t>(base >> 25);
  f[1] = static_cast<uint8_t>(base >> 17);
  f[2] = static_cast<uint8_t>(base >> 9);
  f[3] = static_cast<uint8_t>(base >> 1);
  f[4] = static_cast<uint8_t>((base & 1) << 7 | (f[4] & 0x7E) | (extension >> 8));
  f[5] = static_cast<uint8_t>(extension);
}

}  // namespace BDAV_SP
