// The result records of the stream analysis (BDAVS_getProperty): one _BDAVS_ATC_STREAM_INFO per
// clip with its STC sequences, streams and entry points, read by the clip-information and
// playlist writers. The records and their lists belong to the analysis handle and stay valid
// until its next BDAVS_detectConfigure or BDAVS_deleteHandle.
#pragma once

#include <cstdint>
#include <vector>

struct _BDAVS_idTAG {
  uint16_t stream_type = 0;
  uint16_t PID = 0;
  bool operator==(const _BDAVS_idTAG& o) const { return stream_type == o.stream_type && PID == o.PID; }
};

struct _BDAVS_PTS_INFO {
  uint64_t index = 0;  // the entry point after which the PTS fell
  int64_t PTS = 0;     // the PTS it was compared with
};

// One entry point (random access point) of a video stream.
struct _BDAVS_ELEMENTARY_STREAM_NODE {
  uint8_t closed = 0;  // the end of the entry's I picture was recorded
  int64_t PTS = 0;     // 33 bits, 90 kHz
  int64_t DTS = 0;     // 0 when absent
  int64_t SPN = 0;     // the packet that starts the picture's PES packet
  uint32_t I_end_video = 0;  // bytes of the stream's own packets to the end of the I picture
  uint32_t I_end_all = 0;    // bytes of all packets to the end of the I picture
};

struct _BDAVS_TU_NOTE {
  uint32_t ATS = 0;  // 30 significant bits
  uint32_t SPN = 0;
};

struct _BDAVS_STC_TU_INFO {
  uint32_t first_ATS = 0, first_SPN = 0, max_ATS = 0, last_SPN = 0;
};

// Recording date and time of an H.264 stream's modified DV pack, as BCD digits.
struct _BDAVS_DV_PACK_TIME {
  uint8_t present = 0;
  uint8_t time_zone[5] = {};  // bit 7, bit 6, bit 5, bits 4 to 1, bit 0 of the time-zone byte
  uint8_t year[4] = {}, month[2] = {}, day[2] = {}, hour[2] = {}, minute[2] = {}, second[2] = {};
};

struct _BDAVS_VIDEO_STREAM_INFO {
  uint8_t PID_low = 0;
  uint8_t video_format = 0;  // 1 480i, 2 576i, 3 480p, 4 1080i, 5 720p, 6 1080p, 7 576p; 0 or 15 unknown
  uint16_t stream_coding_type = 0;
  uint16_t horizontal_size = 0;
  uint16_t vertical_size = 0;
  uint8_t frame_rate = 0;    // 1 23.976 ... 8 60
  uint8_t aspect_ratio = 0;  // 2 4:3, 3 16:9, 0 unknown (MPEG-2: as coded)
  uint8_t user_data = 0;
  uint8_t transcode_info = 0;
  uint8_t transcode_values[2] = {0, 0};
  uint16_t stream_type = 0;
  uint16_t PID = 0;
  std::vector<_BDAVS_ELEMENTARY_STREAM_NODE> entries;
  std::vector<_BDAVS_PTS_INFO> pts_breaks;
  uint32_t bit_rate = 0;
  uint8_t progressive = 0;
  // H.264 only.
  uint8_t profile_idc = 0, constraint_set0_flag = 0, constraint_set1_flag = 0, constraint_set2_flag = 0,
          constraint_set3_flag = 0, level_idc = 0;
  uint16_t coded_width = 0;
  uint8_t sps_video_format = 0, sps_aspect_ratio = 0, sps_progressive = 0;
  _BDAVS_DV_PACK_TIME recording_time;
};

struct _BDAVS_AUDIO_STREAM_INFO {
  uint16_t stream_coding_type = 0;
  uint16_t PID = 0;
  uint8_t component_tag = 0;
  uint8_t lpcm_channel_assignment = 0;
  uint32_t sampling_frequency = 0;  // Hz; HDMV LPCM: the descriptor's 4-bit code
  uint32_t aac_buffer = 0;          // channels x frequency x 6 (AAC)
  uint8_t channels = 0;             // 1 mono, 0 dual mono, 2 stereo, 3 or more multichannel
  std::vector<_BDAVS_PTS_INFO> pts_breaks;
};

struct _BDAVS_OTHER_STREAM_INFO {
  uint16_t stream_coding_type = 0;
  uint16_t PID = 0;
};

struct _BDAVS_STC_PMT_INFO {
  uint64_t position = 0;  // of the PMT packet that carried it
  std::vector<_BDAVS_idTAG> audio;
  std::vector<_BDAVS_idTAG> other;
  bool operator==(const _BDAVS_STC_PMT_INFO&) const;  // the same streams, in any order
};

struct _BDAVS_STC_STREAM_INFO {
  uint32_t stream_mode = 0;
  std::vector<_BDAVS_VIDEO_STREAM_INFO> video;
  std::vector<_BDAVS_AUDIO_STREAM_INFO> audio;
  std::vector<_BDAVS_OTHER_STREAM_INFO> other;
  int64_t start_position = 0;  // byte position of the first packet (source packet number x 192)
  int64_t end_position = 0;    // byte position behind the last packet
  int64_t reserved = 0;
  int64_t presentation_start = 0;  // 90 kHz
  int64_t presentation_end = 0;
  int64_t leading_gap = 0;
  int64_t trailing_gap = 0;
  uint16_t main_video_PID = 0;
  uint32_t recording_rate = 0;  // bytes per second
  uint16_t PCR_PID = 0;
  uint16_t PMT_PID = 0;
  uint16_t transport_stream_id = 0;
  uint16_t program_number = 0;
  std::vector<_BDAVS_STC_PMT_INFO> program_maps;
};

struct _BDAVS_ATC_STREAM_INFO {
  uint8_t reserved = 0;
  uint32_t packet_count = 0;
  uint8_t TSHV = 0;
  uint32_t first_ATS = 0, last_ATS = 0;
  std::vector<_BDAVS_STC_STREAM_INFO> stc;
  uint32_t tu_interval = 0;
  std::vector<_BDAVS_TU_NOTE> tu_notes;
  std::vector<_BDAVS_STC_TU_INFO> stc_tu;
  uint8_t* first_picture = nullptr;
  uint32_t first_picture_length = 0;
  uint8_t flag_3d = 0;
};

// Configuration record of item 1.
struct _BDAVS_CONFIGURE {
  uint32_t collection_mode = 0;  // 0 nothing more, 1 arrival times and time units, 2 first picture
  uint32_t stream_mode = 0;      // 0 broadcast, 1 with SESF aspect, 2 TSHV, 3 HDMV, 98 off
  uint32_t tu_interval = 0;      // 90 kHz ticks between time-unit notes (collection mode 1)
};
static_assert(sizeof(_BDAVS_CONFIGURE) == 12, "three 32-bit words");
