// CBDMpgExtension of the partial-transport-stream creator: the contents of the descriptors that
// matter when a broadcast becomes a BDAV partial stream, handed over body by body while the
// table parser (or the section writer) reads PMT, NIT and SIT sections. Every decoder reads the
// body through a cursor bounded by the body's length: fields beyond it read as 0. The caller
// guarantees that the body's bytes exist (the parser never hands over a body that passes its
// section).
//
// The lists keep the newest kListLimit records: nothing reads older ones, and a recording
// repeats its PMT ten times a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "disc-writer/bdav/seek/bit_operator.h"

namespace PARTS {

constexpr uint32_t kFormatHDMV = 0x48444D56;  // "HDMV"

struct _PARTIAL_TRANSPORT_STREAM_DESCRIPTOR {
  uint8_t descriptor_tag = 0, descriptor_length = 0;
  uint32_t peak_rate = 0;                         // 22 bits
  uint32_t minimum_overall_smoothing_rate = 0;    // 22 bits
  uint16_t maximum_overall_smoothing_buffer = 0;  // 14 bits
};

struct _REGISTRATION_DESCRIPTOR {
  uint8_t descriptor_tag = 0, descriptor_length = 0;
  uint32_t format_identifier = 0;
};

struct _CA_DESCRIPTOR {
  uint8_t descriptor_tag = 0, descriptor_length = 0;
  uint16_t CA_system_ID = 0;
  uint16_t CA_PID = 0;  // 13 bits
};

struct _SYSTEM_MANAGEMENT_DESCRIPTOR {
  uint8_t descriptor_tag = 0, descriptor_length = 0;
  uint8_t broadcasting_flag = 0;        // 2 bits
  uint8_t broadcasting_identifier = 0;  // 6 bits
  uint8_t additional_broadcasting_identification = 0;
  uint8_t parsed = 0;  // the first one since InitMpgExtension is kept
};

struct _NETWORK_IDENTIFICATION_DESCRIPTOR {
  uint8_t descriptor_tag = 0, descriptor_length = 0;
  uint32_t country_code = 0;  // 24 bits
  uint16_t media_type = 0;
  uint16_t network_id = 0;
};

struct _HDMV_VIDEO_REGISTRATION_DESCRIPTOR {
  uint8_t descriptor_tag = 0;
  uint32_t format_identifier = 0;
  uint8_t stream_coding_type = 0;
  uint8_t video_format = 0, frame_rate = 0, aspect_ratio = 0;  // 4 bits each
};

struct _HDMV_LPCM_AUDIO_REGISTRATION_DESCRIPTOR {
  uint8_t descriptor_tag = 0;
  uint32_t format_identifier = 0;
  uint8_t stream_coding_type = 0;
  uint8_t audio_presentation_type = 0, sampling_frequency = 0;  // 4 bits each
  uint8_t bits_per_sample = 0;                                  // 2 bits
};

struct _AC3_REGISTRATION_DESCRIPTOR {
  uint8_t descriptor_tag = 0;
  uint32_t format_identifier = 0;
};

struct _AC3_AUDIO_DESCRIPTOR {
  uint8_t descriptor_tag = 0;
  uint8_t sample_rate_code = 0, bsid = 0, bit_rate_code = 0, surround_mode = 0, bsmod = 0, num_channels = 0,
          full_svc = 0, langcod = 0;
  uint8_t reserved[270] = {};
};

struct _SERVICE_PROP {
  uint8_t language[3] = {};
  uint8_t digital_cc = 0, line21_field = 0;
  uint8_t caption_service_number = 0;  // 6 bits
  uint8_t easy_reader = 0, wide_aspect_ratio = 0;
};

struct _CAPTION_SERVICE_DESCRIPTOR {
  uint8_t descriptor_tag = 0;
  uint8_t number_of_services = 0;  // 5 bits
  std::vector<_SERVICE_PROP> services;
};

class CBDMpgExtension {
 public:
  static constexpr size_t kListLimit = 20;

  CBDMpgExtension() = default;
  CBDMpgExtension(const CBDMpgExtension&) = delete;
  CBDMpgExtension& operator=(const CBDMpgExtension&) = delete;
  ~CBDMpgExtension() { ReleaseMember(0); }

  // Zeroes the single records and the system management descriptor's parsed mark; the lists
  // stay.
  void InitMpgExtension();
  // 0: empties every list and zeroes the program registration; 1: zeroes the partial transport
  // stream descriptor.
  void ReleaseMember(int kind);

  int32_t HDMV_PMT_1stLoop(const uint8_t* body, uint8_t length, uint8_t tag);
  int32_t HDMV_PMT_2ndLoop(const uint8_t* body, uint8_t length, uint8_t stream_type, uint8_t tag);
  int32_t ParseSystemManagementDescriptor(const uint8_t* body, uint8_t length, uint8_t tag);
  int32_t HDMV_SIT_1stLoop(const uint8_t* body, uint8_t length, uint8_t tag);

  _PARTIAL_TRANSPORT_STREAM_DESCRIPTOR partial_transport_stream;
  _REGISTRATION_DESCRIPTOR program_registration;
  _CA_DESCRIPTOR program_ca, es_ca;
  _SYSTEM_MANAGEMENT_DESCRIPTOR system_management;
  _NETWORK_IDENTIFICATION_DESCRIPTOR network_identification;

  std::vector<_HDMV_VIDEO_REGISTRATION_DESCRIPTOR> hdmv_video;
  std::vector<_HDMV_LPCM_AUDIO_REGISTRATION_DESCRIPTOR> hdmv_lpcm;
  std::vector<_AC3_REGISTRATION_DESCRIPTOR> ac3_registration;
  std::vector<_AC3_AUDIO_DESCRIPTOR> ac3_audio;
  std::vector<_CAPTION_SERVICE_DESCRIPTOR> caption_service;

 private:
  int32_t HDMV_Video_Registration_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length);
  int32_t HDMV_LPCM_Audio_Registration_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length);
  int32_t AC3_Registration_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length);
  int32_t AC3_Audio_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length);
  int32_t Caption_Service_Descriptor(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length);
  static void ReadCA(_QV_BIT_STREAM_STRUC* bits, uint8_t tag, uint8_t length, _CA_DESCRIPTOR* out);
};

}  // namespace PARTS
