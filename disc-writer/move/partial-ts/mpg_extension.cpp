#include "disc-writer/move/partial-ts/mpg_extension.h"

namespace PARTS {
namespace {

template <typename T>
void push_bounded(std::vector<T>& list, T record) {
  list.push_back(std::move(record));
  if (list.size() > CBDMpgExtension::kListLimit) list.erase(list.begin());
}

}  // namespace

void CBDMpgExtension::InitMpgExtension() {
  partial_transport_stream = {};
  program_registration = {};
  program_ca = {};
  es_ca = {};
  system_management = {};
  network_identification = {};
}

void CBDMpgExtension::ReleaseMember(int kind) {
  if (kind == 0) {
    hdmv_video.clear();
    hdmv_lpcm.clear();
    ac3_registration.clear();
    ac3_audio.clear();
    caption_service.clear();
    program_registration = {};
  } else if (kind == 1) {
    partial_transport_stream = {};
  }
}

void CBDMpgExtension::ReadCA(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length, _CA_DESCRIPTOR* out) {
  *out = {};
  out->descriptor_tag = tag;
  out->descriptor_length = length;
  out->CA_system_ID = static_cast<uint16_t>(CBitOperator::Getbits(bits, 16, 1));
  out->CA_PID = static_cast<uint16_t>(CBitOperator::Getbits(bits, 16, 1) & 0x1FFF);
}

int32_t CBDMpgExtension::HDMV_PMT_1stLoop(const uint8_t* body, uint8_t length, uint8_t tag) {
  _QV_BIT_STREAM_STRUC bits;
  CBitOperator::InitBitSearch(&bits, body, body ? length : 0);
  switch (tag) {
    case 0x05:
      program_registration = {};
      program_registration.descriptor_tag = tag;
      program_registration.descriptor_length = length;
      program_registration.format_identifier = CBitOperator::Getbits(&bits, 32, 1);
      break;
    case 0x09:
      ReadCA(&bits, tag, length, &program_ca);
      break;
    case 0xFE:
      ParseSystemManagementDescriptor(body, length, tag);
      break;
    default:
      break;
  }
  return 0;
}

int32_t CBDMpgExtension::ParseSystemManagementDescriptor(const uint8_t* body, uint8_t length, uint8_t tag) {
  if (tag != 0xFE || system_management.parsed) return 0;
  _QV_BIT_STREAM_STRUC bits;
  CBitOperator::InitBitSearch(&bits, body, body ? length : 0);
  system_management.descriptor_tag = tag;
  system_management.descriptor_length = length;
  const uint32_t v = CBitOperator::Getbits(&bits, 16, 1);
  system_management.broadcasting_flag = static_cast<uint8_t>((v >> 14) & 3);
  system_management.broadcasting_identifier = static_cast<uint8_t>((v >> 8) & 0x3F);
  system_management.additional_broadcasting_identification = static_cast<uint8_t>(v & 0xFF);
  system_management.parsed = 1;
  return 0;
}

int32_t CBDMpgExtension::HDMV_PMT_2ndLoop(const uint8_t* body, uint8_t length, uint8_t stream_type, uint8_t tag) {
  _QV_BIT_STREAM_STRUC bits;
  CBitOperator::InitBitSearch(&bits, body, body ? length : 0);
  const bool video = stream_type == 0x02 || stream_type == 0x1B;
  const bool ac3 = stream_type == 0x81 || stream_type == 0x83 || stream_type == 0x84 || stream_type == 0xA1;
  if (video && tag == 0x05) return HDMV_Video_Registration_Descriptor(&bits, tag, length);
  if (stream_type == 0xEA && tag == 0x05) return 0;
  if (stream_type == 0x80 && tag == 0x05) return HDMV_LPCM_Audio_Registration_Descriptor(&bits, tag, length);
  if (ac3 && tag == 0x05) return AC3_Registration_Descriptor(&bits, tag, length);
  if (ac3 && tag == 0x81) return AC3_Audio_Descriptor(&bits, tag, length);
  if ((video || stream_type == 0xEA) && tag == 0x86) return Caption_Service_Descriptor(&bits, tag, length);
  if (tag == 0x09) ReadCA(&bits, tag, length, &es_ca);
  return 0;
}

int32_t CBDMpgExtension::HDMV_SIT_1stLoop(const uint8_t* body, uint8_t length, uint8_t tag) {
  _QV_BIT_STREAM_STRUC bits;
  CBitOperator::InitBitSearch(&bits, body, body ? length : 0);
  if (tag == 0xC2) {
    network_identification = {};
    network_identification.descriptor_tag = tag;
    network_identification.descriptor_length = length;
    network_identification.country_code = CBitOperator::Getbits(&bits, 24, 1);
    const uint32_t v = CBitOperator::Getbits(&bits, 32, 1);
    network_identification.media_type = static_cast<uint16_t>(v >> 16);
    network_identification.network_id = static_cast<uint16_t>(v & 0xFFFF);
  } else if (tag == 0x63) {
    partial_transport_stream = {};
    partial_transport_stream.descriptor_tag = tag;
    partial_transport_stream.descriptor_length = length;
    partial_transport_stream.peak_rate = CBitOperator::Getbits(&bits, 24, 1) & 0x3FFFFF;
    partial_transport_stream.minimum_overall_smoothing_rate = CBitOperator::Getbits(&bits, 24, 1) & 0x3FFFFF;
    partial_transport_stream.maximum_overall_smoothing_buffer =
        static_cast<uint16_t>(CBitOperator::Getbits(&bits, 16, 1) & 0x3FFF);
  }
  return 0;
}

int32_t CBDMpgExtension::HDMV_Video_Registration_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t) {
  _HDMV_VIDEO_REGISTRATION_DESCRIPTOR r;
  r.descriptor_tag = tag;
  r.format_identifier = CBitOperator::Getbits(bits, 32, 1);
  if (r.format_identifier != kFormatHDMV) return 0;
  const uint32_t v = CBitOperator::Getbits(bits, 32, 1);
  r.stream_coding_type = static_cast<uint8_t>((v >> 16) & 0xFF);
  r.video_format = static_cast<uint8_t>((v >> 12) & 0xF);
  r.frame_rate = static_cast<uint8_t>((v >> 8) & 0xF);
  r.aspect_ratio = static_cast<uint8_t>((v >> 4) & 0xF);
  push_bounded(hdmv_video, r);
  return 0;
}

int32_t CBDMpgExtension::HDMV_LPCM_Audio_Registration_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag,
                                                                 uint8_t) {
  _HDMV_LPCM_AUDIO_REGISTRATION_DESCRIPTOR r;
  r.descriptor_tag = tag;
  r.format_identifier = CBitOperator::Getbits(bits, 32, 1);
  const uint32_t v = CBitOperator::Getbits(bits, 32, 1);
  r.stream_coding_type = static_cast<uint8_t>((v >> 16) & 0xFF);
  r.audio_presentation_type = static_cast<uint8_t>((v >> 12) & 0xF);
  r.sampling_frequency = static_cast<uint8_t>((v >> 8) & 0xF);
  r.bits_per_sample = static_cast<uint8_t>((v >> 6) & 0x3);
  push_bounded(hdmv_lpcm, r);
  return 0;
}

int32_t CBDMpgExtension::AC3_Registration_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t) {
  _AC3_REGISTRATION_DESCRIPTOR r;
  r.descriptor_tag = tag;
  r.format_identifier = CBitOperator::Getbits(bits, 32, 1);
  push_bounded(ac3_registration, r);
  return 0;
}

int32_t CBDMpgExtension::AC3_Audio_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t) {
  _AC3_AUDIO_DESCRIPTOR r;
  r.descriptor_tag = tag;
  const uint32_t v = CBitOperator::Getbits(bits, 32, 1);
  r.sample_rate_code = static_cast<uint8_t>((v >> 29) & 0x7);
  r.bsid = static_cast<uint8_t>((v >> 24) & 0x1F);
  r.bit_rate_code = static_cast<uint8_t>((v >> 18) & 0x3F);
  r.surround_mode = static_cast<uint8_t>((v >> 16) & 0x3);
  r.bsmod = static_cast<uint8_t>((v >> 13) & 0x7);
  r.num_channels = static_cast<uint8_t>((v >> 9) & 0xF);
  r.full_svc = static_cast<uint8_t>((v >> 8) & 0x1);
  r.langcod = static_cast<uint8_t>(v & 0xFF);
  push_bounded(ac3_audio, r);
  return 0;
}

int32_t CBDMpgExtension::Caption_Service_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t) {
  _CAPTION_SERVICE_DESCRIPTOR r;
  r.descriptor_tag = tag;
  r.number_of_services = static_cast<uint8_t>(CBitOperator::Getbits(bits, 8, 1) & 0x1F);
  for (uint8_t i = 0; i < r.number_of_services; ++i) {
    _SERVICE_PROP s;
    const uint32_t language = CBitOperator::Getbits(bits, 24, 1);
    s.language[0] = static_cast<uint8_t>(language >> 16);
    s.language[1] = static_cast<uint8_t>(language >> 8);
    s.language[2] = static_cast<uint8_t>(language);
    const uint32_t flags = CBitOperator::Getbits(bits, 8, 1);
    s.digital_cc = static_cast<uint8_t>(flags >> 7);
    if (s.digital_cc)
      s.caption_service_number = static_cast<uint8_t>(flags & 0x3F);
    else
      s.line21_field = static_cast<uint8_t>(flags & 1);
    const uint32_t more = CBitOperator::Getbits(bits, 16, 1);
    s.easy_reader = static_cast<uint8_t>((more >> 15) & 1);
    s.wide_aspect_ratio = static_cast<uint8_t>((more >> 14) & 1);
    r.services.push_back(s);
  }
  push_bounded(caption_service, std::move(r));
  return 0;
}

}  // namespace PARTS
