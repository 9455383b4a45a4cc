// CBDMpgExtension: the descriptors that BDAV and HDMV streams carry in the PMT and the SIT, as
// met since InitMpgExtension. Every parser reads a descriptor's body through a cursor bounded
// by its own length: fields behind a short descriptor read as zeros.
#pragma once

#include <cstdint>
#include <vector>

namespace _BDAV_SEEK_LIB {

// Registration format identifiers.
constexpr uint32_t kFormatHDMV = 0x48444D56;  // "HDMV"
constexpr uint32_t kFormatHDPR = 0x48445052;  // "HDPR"
constexpr uint32_t kFormatSESF = 0x53455346;  // "SESF"
constexpr uint32_t kFormatTSHV = 0x54534856;  // "TSHV"
// The ISDB transcode-mode registration that the partial-transport-stream creator writes.
constexpr uint32_t kFormatPMSF = 0x504D5346;  // "PMSF"

struct _REGISTRATION_DCPT {
  uint8_t tag = 0, length = 0;
  uint32_t format_identifier = 0;
};

struct _SYSTEM_MANAGEMENT_DCPT {
  uint8_t tag = 0, length = 0;
  uint8_t broadcasting_flag = 0, broadcasting_identifier = 0;
  uint16_t system_management_id = 0;  // the whole 16-bit field
};

// HDMV and SESF video registrations share one layout.
struct _HDMV_VIDEO_REG_DCPT {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint32_t format_identifier = 0;
  uint8_t stream_coding_type = 0, video_format = 0, frame_rate = 0, aspect_ratio = 0;
};
using _SESF_VIDEO_REG_DCPT = _HDMV_VIDEO_REG_DCPT;

struct _ISDB_TRANSCODE_MODE_DCPT {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint32_t format_identifier = 0;
  uint8_t value[2] = {0, 0};   // the two 8-bit values (the second is a stream coding type)
  uint8_t nibble[4] = {0, 0, 0, 0};  // video format, aspect ratio, second video format, second aspect ratio
};

struct _HDMV_LPCM_AUDIO_REG_DCPT {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint32_t format_identifier = 0;
  uint8_t stream_coding_type = 0, audio_presentation_type = 0, sampling_frequency = 0, bits_per_sample = 0;
};

struct _AC3_REGISTRATION_DESCRIPTOR {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint32_t format_identifier = 0;
};

struct _AC3_AUDIO_DESCRIPTOR {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint8_t sample_rate_code = 0, bsid = 0, bit_rate_code = 0, surround_mode = 0, bsmod = 0, num_channels = 0,
          full_svc = 0;
};

struct _CAPTION_SERVICE {
  uint32_t language = 0;  // 24 bits
  uint8_t digital_cc = 0, caption_service_number = 0, line21_field = 0, easy_reader = 0, wide_aspect_ratio = 0;
};

struct _CAPTION_SERVICE_DESCRIPTOR {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint8_t number_of_services = 0;
  std::vector<_CAPTION_SERVICE> services;  // those that fit the descriptor
};

struct _SESF_MPEG1_AUDIO_REG_DCPT {
  uint16_t PID = 0;
  uint8_t tag = 0, length = 0;
  uint32_t format_identifier = 0;
  uint8_t kept = 0, audio_presentation_type = 0, sampling_frequency = 0;
};

struct _PARTIAL_TS_DCPT {
  uint8_t tag = 0, length = 0;
  uint32_t peak_rate = 0;                       // 22 bits, units of 400 bit/s
  uint32_t minimum_overall_smoothing_rate = 0;  // 22 bits
  uint16_t maximum_overall_smoothing_buffer = 0;  // 14 bits
};

// Tag 0x54 of the SIT's service loop.
struct _SIT_CONTENT_DCPT {
  uint8_t tag = 0, length = 0;
  uint8_t nibble[2] = {0, 0};
  uint8_t value = 0;  // the second body byte
};

class CBDMpgExtension {
 public:
  void InitMpgExtension() { *this = CBDMpgExtension(); }

  // A descriptor of the PMT's program loop.
  void HDMV_PMT_1stLoop(uint8_t tag, const uint8_t* body, uint8_t length);
  // A descriptor of the PMT's elementary-stream loop, of the stream (type, PID).
  void HDMV_PMT_2ndLoop(uint8_t stream_type, uint16_t pid, uint8_t tag, const uint8_t* body, uint8_t length);
  // A descriptor of the SIT's transmission loop and of its service loop.
  void HDMV_SIT_1stLoop(uint8_t tag, const uint8_t* body, uint8_t length);
  void HDMV_SIT_2ndLoop(uint8_t tag, const uint8_t* body, uint8_t length);
  // The system management descriptor (first one only), also from the NIT.
  void ParseSystemManagementDescriptor(const uint8_t* body, uint8_t length);

  // Lookups by PID (null when the stream has none).
  const _HDMV_VIDEO_REG_DCPT* HdmvVideo(uint16_t pid) const;
  const _SESF_VIDEO_REG_DCPT* SesfVideo(uint16_t pid) const;
  const _ISDB_TRANSCODE_MODE_DCPT* TranscodeMode(uint16_t pid) const;
  const _HDMV_LPCM_AUDIO_REG_DCPT* Lpcm(uint16_t pid) const;
  const _AC3_AUDIO_DESCRIPTOR* Ac3Audio(uint16_t pid) const;
  bool HasCaptionService(uint16_t pid) const;
  const _SESF_MPEG1_AUDIO_REG_DCPT* Mpeg1Audio(uint16_t pid) const;

  _REGISTRATION_DCPT registration;
  _SYSTEM_MANAGEMENT_DCPT system_management;
  std::vector<_HDMV_VIDEO_REG_DCPT> hdmv_video;
  std::vector<_SESF_VIDEO_REG_DCPT> sesf_video;
  std::vector<_ISDB_TRANSCODE_MODE_DCPT> transcode_mode;
  std::vector<_HDMV_LPCM_AUDIO_REG_DCPT> lpcm;
  std::vector<_AC3_REGISTRATION_DESCRIPTOR> ac3_registration;
  std::vector<_AC3_AUDIO_DESCRIPTOR> ac3_audio;
  std::vector<_CAPTION_SERVICE_DESCRIPTOR> caption_service;
  _SESF_MPEG1_AUDIO_REG_DCPT mpeg1_audio;
  _PARTIAL_TS_DCPT partial_ts;
  _SIT_CONTENT_DCPT sit_content;

 private:
  void HDMV_Video_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length);
  void HDMV_LPCM_Audio_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length);
  void AC3_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length);
  void AC3_Audio_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length);
  void Caption_Service_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length);
  void SESF_MPEG1_Audio_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length);
};

}  // namespace _BDAV_SEEK_LIB
