#include "disc-writer/bdav/seek/mpg_extension.h"

#include "disc-writer/bdav/seek/bit_operator.h"

namespace _BDAV_SEEK_LIB {

namespace {

// A cursor bounded by the descriptor's body.
struct Body {
  _QV_BIT_STREAM_STRUC c;
  Body(const uint8_t* body, uint8_t length) { CBitOperator::InitBitSearch(&c, body, length); }
  uint32_t bits(int n) { return CBitOperator::Getbits(&c, n, 1); }
};

template <typename T>
const T* find_pid(const std::vector<T>& list, uint16_t pid) {
  for (const T& d : list)
    if (d.PID == pid) return &d;
  return nullptr;
}

// A descriptor record of a stream with its tag and length filled.
template <typename T>
T head(uint16_t pid, uint8_t tag, uint8_t length) {
  T d;
  d.PID = pid;
  d.tag = tag;
  d.length = length;
  return d;
}

bool is_ac3_type(uint8_t t) { return t == 0x81 || t == 0x83 || t == 0x84 || t == 0xA1; }

}  // namespace

void CBDMpgExtension::HDMV_PMT_1stLoop(uint8_t tag, const uint8_t* body, uint8_t length) {
  if (tag == 0x05) {
    if (registration.tag != 0) return;  // the first registration counts
    Body b(body, length);
    registration.tag = tag;
    registration.length = length;
    registration.format_identifier = b.bits(32);
  } else if (tag == 0xFE) {
    ParseSystemManagementDescriptor(body, length);
  }
}

void CBDMpgExtension::ParseSystemManagementDescriptor(const uint8_t* body, uint8_t length) {
  if (system_management.tag != 0) return;
  Body b(body, length);
  system_management.tag = 0xFE;
  system_management.length = length;
  system_management.system_management_id = static_cast<uint16_t>(b.bits(16));
  system_management.broadcasting_flag = static_cast<uint8_t>(system_management.system_management_id >> 14);
  system_management.broadcasting_identifier = static_cast<uint8_t>((system_management.system_management_id >> 8) & 0x3F);
}

void CBDMpgExtension::HDMV_PMT_2ndLoop(uint8_t type, uint16_t pid, uint8_t tag, const uint8_t* body, uint8_t length) {
  if (tag == 0x05) {
    if (type == 0x02 || type == 0x1B) HDMV_Video_Registration_Descriptor(pid, body, length);
    else if (type == 0x80) HDMV_LPCM_Audio_Registration_Descriptor(pid, body, length);
    else if (is_ac3_type(type)) AC3_Registration_Descriptor(pid, body, length);
    else if (type == 0x03) SESF_MPEG1_Audio_Registration_Descriptor(pid, body, length);
    // Registrations on VC-1 (0xEA) carry nothing used here.
  } else if (tag == 0x81 && is_ac3_type(type)) {
    AC3_Audio_Descriptor(pid, body, length);
  } else if (tag == 0x86 && (type == 0x02 || type == 0x1B || type == 0xEA)) {
    Caption_Service_Descriptor(pid, body, length);
  }
  // AVC video (0x28) and AVC timing and HRD (0x2A) descriptors are skipped.
}

void CBDMpgExtension::HDMV_Video_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length) {
  Body b(body, length);
  const uint32_t format = b.bits(32);
  if (format == kFormatHDMV || format == kFormatSESF) {
    _HDMV_VIDEO_REG_DCPT d = head<_HDMV_VIDEO_REG_DCPT>(pid, 0x05, length);
    d.format_identifier = format;
    b.bits(8);
    d.stream_coding_type = static_cast<uint8_t>(b.bits(8));
    d.video_format = static_cast<uint8_t>(b.bits(4));
    d.frame_rate = static_cast<uint8_t>(b.bits(4));
    d.aspect_ratio = static_cast<uint8_t>(b.bits(4));
    (format == kFormatHDMV ? hdmv_video : sesf_video).push_back(d);
  } else if (format == kFormatPMSF) {
    _ISDB_TRANSCODE_MODE_DCPT d = head<_ISDB_TRANSCODE_MODE_DCPT>(pid, 0x05, length);
    d.format_identifier = format;
    d.value[0] = static_cast<uint8_t>(b.bits(8));
    d.value[1] = static_cast<uint8_t>(b.bits(8));
    if (d.value[1] == 0x01 || d.value[1] == 0x02 || d.value[1] == 0x1B)
      for (uint8_t& n : d.nibble) n = static_cast<uint8_t>(b.bits(4));
    transcode_mode.push_back(d);
  }
}

void CBDMpgExtension::HDMV_LPCM_Audio_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length) {
  Body b(body, length);
  _HDMV_LPCM_AUDIO_REG_DCPT d = head<_HDMV_LPCM_AUDIO_REG_DCPT>(pid, 0x05, length);
  d.format_identifier = b.bits(32);
  d.stream_coding_type = static_cast<uint8_t>(b.bits(8));
  d.audio_presentation_type = static_cast<uint8_t>(b.bits(4));
  d.sampling_frequency = static_cast<uint8_t>(b.bits(4));
  d.bits_per_sample = static_cast<uint8_t>(b.bits(2));
  lpcm.push_back(d);
}

void CBDMpgExtension::AC3_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length) {
  Body b(body, length);
  _AC3_REGISTRATION_DESCRIPTOR d = head<_AC3_REGISTRATION_DESCRIPTOR>(pid, 0x05, length);
  d.format_identifier = b.bits(32);
  ac3_registration.push_back(d);
}

void CBDMpgExtension::AC3_Audio_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length) {
  Body b(body, length);
  _AC3_AUDIO_DESCRIPTOR d = head<_AC3_AUDIO_DESCRIPTOR>(pid, 0x81, length);
  d.sample_rate_code = static_cast<uint8_t>(b.bits(3));
  d.bsid = static_cast<uint8_t>(b.bits(5));
  d.bit_rate_code = static_cast<uint8_t>(b.bits(6));
  d.surround_mode = static_cast<uint8_t>(b.bits(2));
  d.bsmod = static_cast<uint8_t>(b.bits(3));
  d.num_channels = static_cast<uint8_t>(b.bits(4));
  d.full_svc = static_cast<uint8_t>(b.bits(1));
  ac3_audio.push_back(d);
}

void CBDMpgExtension::Caption_Service_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length) {
  Body b(body, length);
  _CAPTION_SERVICE_DESCRIPTOR d = head<_CAPTION_SERVICE_DESCRIPTOR>(pid, 0x86, length);
  b.bits(3);
  d.number_of_services = static_cast<uint8_t>(b.bits(5));
  // Six bytes a service; a service that passes the descriptor's end ends the loop.
  for (int i = 0; i < d.number_of_services && 1 + (i + 1) * 6 <= length; ++i) {
    _CAPTION_SERVICE s;
    s.language = b.bits(24);
    s.digital_cc = static_cast<uint8_t>(b.bits(1));
    b.bits(1);
    if (s.digital_cc) {
      s.caption_service_number = static_cast<uint8_t>(b.bits(6));
    } else {
      b.bits(5);
      s.line21_field = static_cast<uint8_t>(b.bits(1));
    }
    s.easy_reader = static_cast<uint8_t>(b.bits(1));
    s.wide_aspect_ratio = static_cast<uint8_t>(b.bits(1));
    b.bits(14);
    d.services.push_back(s);
  }
  caption_service.push_back(std::move(d));
}

void CBDMpgExtension::SESF_MPEG1_Audio_Registration_Descriptor(uint16_t pid, const uint8_t* body, uint8_t length) {
  Body b(body, length);
  _SESF_MPEG1_AUDIO_REG_DCPT d = head<_SESF_MPEG1_AUDIO_REG_DCPT>(pid, 0x05, length);
  d.format_identifier = b.bits(32);
  b.bits(8);
  d.kept = static_cast<uint8_t>(b.bits(8));
  d.audio_presentation_type = static_cast<uint8_t>(b.bits(4));
  d.sampling_frequency = static_cast<uint8_t>(b.bits(4));
  mpeg1_audio = d;
}

void CBDMpgExtension::HDMV_SIT_1stLoop(uint8_t tag, const uint8_t* body, uint8_t length) {
  if (tag != 0x63) return;
  Body b(body, length);
  partial_ts.tag = tag;
  partial_ts.length = length;
  b.bits(2);
  partial_ts.peak_rate = b.bits(22);
  b.bits(2);
  partial_ts.minimum_overall_smoothing_rate = b.bits(22);
  b.bits(2);
  partial_ts.maximum_overall_smoothing_buffer = static_cast<uint16_t>(b.bits(14));
}

void CBDMpgExtension::HDMV_SIT_2ndLoop(uint8_t tag, const uint8_t* body, uint8_t length) {
  if (tag != 0x54) return;
  Body b(body, length);
  sit_content.tag = tag;
  sit_content.length = length;
  sit_content.nibble[0] = static_cast<uint8_t>(b.bits(4));
  sit_content.nibble[1] = static_cast<uint8_t>(b.bits(4));
  sit_content.value = static_cast<uint8_t>(b.bits(8));
}

const _HDMV_VIDEO_REG_DCPT* CBDMpgExtension::HdmvVideo(uint16_t pid) const { return find_pid(hdmv_video, pid); }
const _SESF_VIDEO_REG_DCPT* CBDMpgExtension::SesfVideo(uint16_t pid) const { return find_pid(sesf_video, pid); }
const _ISDB_TRANSCODE_MODE_DCPT* CBDMpgExtension::TranscodeMode(uint16_t pid) const {
  return find_pid(transcode_mode, pid);
}
const _HDMV_LPCM_AUDIO_REG_DCPT* CBDMpgExtension::Lpcm(uint16_t pid) const { return find_pid(lpcm, pid); }
const _AC3_AUDIO_DESCRIPTOR* CBDMpgExtension::Ac3Audio(uint16_t pid) const { return find_pid(ac3_audio, pid); }
bool CBDMpgExtension::HasCaptionService(uint16_t pid) const { return find_pid(caption_service, pid) != nullptr; }
const _SESF_MPEG1_AUDIO_REG_DCPT* CBDMpgExtension::Mpeg1Audio(uint16_t pid) const {
  return mpeg1_audio.tag && mpeg1_audio.PID == pid ? &mpeg1_audio : nullptr;
}

}  // namespace _BDAV_SEEK_LIB
