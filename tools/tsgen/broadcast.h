// The broadcast the generator produces: transport streams with their services, the tables of
// each (PAT, PMT, NIT, SDT, EIT present/following and schedule, TOT, BIT, CDT logos, and on the
// satellite stream NBIT, SDTT and its download carousel), video and audio from ffmpeg, captions
// and superimposed text, muxed into one file per transport stream plus a channel map.
//
// Channel map (channels.json), read by the simulated tuner:
//   {
//     "format": 1,
//     "packet_size": 188 | 192,          // 192: 4-byte big-endian 27 MHz timestamp + packet
//     "seconds": 10,                      // length of every file
//     "jst_start": "2026-12-15T18:00:00+09:00",  // Japan time at the first packet
//     "transport_streams": [{
//       "file": "terrestrial-ch27.ts",   // beside channels.json
//       "wave": "terrestrial" | "bs",
//       "channel": 27,                    // UHF channel, or BS transponder number
//       "frequency_khz": 557143,
//       "transport_stream_id": 32737, "original_network_id": 32737, "network_id": 32737,
//       "network_name": "...", "ts_name": "...", "remote_control_key_id": 1,
//       "bitrate": 4200000,               // bit/s of the file
//       "services": [{
//         "service_id": 1024, "name": "...", "service_type": 1, "one_segment": false,
//         "pmt_pid": 496, "pcr_pid": 511, "video_pid": 257, "video_stream_type": 2,
//         "audio_pid": 258, "caption_pid": 259, "logo_id": 1
//       }]
//     }]
//   }
// A PID that a service lacks is 0. Names are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tsgen/bytes.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/media.h"

namespace quarn::tsgen {

enum class Wave { kTerrestrial, kBs, kCs };

struct ServiceSpec {
  uint16_t service_id = 0;
  std::string name;
  uint8_t service_type = 0x01;  // 0x01 digital TV, 0xC0 one-segment (data) service
  bool one_segment = false;
  uint16_t pmt_pid = 0, video_pid = 0, audio_pid = 0, caption_pid = 0;
  uint16_t superimpose_pid = 0;  // 0: none
  uint16_t carousel_pid = 0;     // 0: none; else the download carousel (component tag 0x79)
  uint16_t logo_id = 0;          // 0: no logo
  // SDT linkage to a replacement service of the same stream (0: none), with its message
  // (number 1, ARIB 8-unit text) when the text is not empty.
  uint16_t linkage_service_id = 0;
  std::string linkage_message;
  uint16_t second_audio_pid = 0;  // 0: none; else a second audio component (tag 0x11, same sound)
  uint8_t parental_rating = 0;    // 0: none; else a parental rating descriptor (JPN) in the PMT
  uint32_t logo_rgb = 0x336699;
  int tone_hz = 1000;
  // A full-segment service's video instead of MPEG-2 720x480 (its length follows the stream's;
  // H.264 is listed with stream type 0x1B).
  std::optional<VideoParams> video;
};

struct TransportStreamSpec {
  Wave wave = Wave::kTerrestrial;
  int channel = 0;
  uint32_t frequency_khz = 0;
  uint16_t transport_stream_id = 0, original_network_id = 0, network_id = 0;
  std::string network_name, ts_name, file_name;
  uint8_t remote_control_key_id = 0;
  uint16_t area_code = 0x5A5;  // terrestrial delivery area code
  uint8_t broadcaster_id = 1;
  std::string broadcaster_name;
  std::vector<ServiceSpec> services;
};

struct BroadcastSpec {
  int64_t now_utc = 0;  // seconds since the epoch at the first packet
  std::vector<TransportStreamSpec> streams;
};

// Two terrestrial streams (two full-segment and one one-segment service each), two BS streams
// and one CS stream: BS-1 (two services, download trigger and carousel), then BS-15 (TSID
// 0x40F1, one service), each BS NIT listing both and each SDT other (0x46) carrying the
// other's services; then CS (network 7, one service; its BIT names it the SI prime transport
// stream and it carries the bulletin board). BS-1 is stream 2, BS-15 stream 3, CS stream 4.
BroadcastSpec default_preset(int64_t now_utc);

struct Faults {
  std::string bad_crc_table;   // "pat", "pmt", "nit", "sdt", "eit", "tot", "bit", "cdt", "sdtt", "nbit", "dii", "ddb"
  std::string oversize_table;  // the same names: an over-long copy precedes every repetition
  std::string overrun_table;   // "pmt", "nit", "sdt", "tot", "bit": a copy (valid CRC) whose first
                               // descriptor runs past its loop precedes every repetition
  // The download carousel's blocks: "stale-version" (blocks of the module's previous version
  // with other data precede the current ones), "beyond-count" (a block numbered past the
  // module's blocks precedes them), "short-block" (block 0 shortened and the last block
  // lengthened by as much, so that their sizes still add up, precede them) or "adaptation"
  // (every block carries 4 adaptation bytes).
  std::string carousel_fault;
  bool discontinuity = false;  // one continuity counter skipped on the first service's video PID
  bool scrambled = false;      // one packet of that PID marked scrambled
  bool empty_pid = false;      // the first service lists an extra PID that never carries payload
};
// The broadcast downloads of GenerateOptions::downloads.
constexpr uint8_t kReceiverMakerId = 0x28;  // the simulated receiver's, as its initial settings give them
constexpr uint8_t kReceiverModelId = 0x00;
constexpr uint16_t kEngineeringServiceId = 0xFFF0;
constexpr uint16_t kEngineeringPmtPid = 0x1FC8, kEngineeringCarouselPid = 0x1FC9;
constexpr uint8_t kEngineeringTag = 0x40;
constexpr uint32_t kUpdateDownloadId = 0x00010001;
constexpr uint16_t kUpdateVersion = 0x0FFE;
constexpr uint16_t kLogoCarouselPid = 0x0121, kCsLogoCarouselPid = 0x0122;
constexpr uint8_t kLogoCarouselTag = 0x7A, kCsLogoCarouselTag = 0x7B;
constexpr uint32_t kBsLogoDownloadId = 0x00020001, kCsLogoDownloadId = 0x00030001;
constexpr uint16_t kDefaultAreaCode = 13;  // the area the frequency-change module names

// PID that the empty-PID fault adds to the first service of every stream.
constexpr uint16_t kEmptyFaultPid = 0x01FD;

constexpr double kMaxSeconds = 600;  // the media of a stream are held in memory while muxing

// An emergency warning broadcast: from `from` to `to` seconds after the first packet, every PMT
// of the first terrestrial stream carries an emergency information descriptor naming that
// stream's second service (start_end_flag 1) and the area code; the PMTs change version at
// both edges.
struct EmergencyWindow {
  bool on = false;
  double from = 0, to = 0;
  uint16_t area_code = 845;  // the common code of every receiver
};
// "FROM-TO[:AREA]" (seconds, area code 1..4095); false when it cannot be read.
bool parse_emergency(const std::string& text, EmergencyWindow* out);

// A temporary service (--temporary-service): the first terrestrial stream's NIT and SDT always
// name a temporary video service (service type 0xA1, kTemporaryServiceId); from `from` to `to`
// seconds after the first packet its PAT lists it too (PAT version 0 before the window, 1
// inside it, 2 after it), with a PMT of the first service's components.
struct TemporaryWindow {
  bool on = false;
  double from = 0, to = 0;
};
constexpr uint16_t kTemporaryServiceId = 0x0402, kTemporaryPmtPid = 0x01F3;
constexpr uint8_t kTemporaryServiceType = 0xA1;
// "FROM-TO" (seconds); false when it cannot be read.
bool parse_temporary(const std::string& text, TemporaryWindow* out);

// A programme that changes in the broadcast (--eit-change): from stream second `at` on, event
// `event_id` of service `service_id` starts at `start_jst` and lasts `duration` seconds (-1:
// its end is open), in present/following and in the schedule, each with a new version.
struct EitChange {
  uint16_t service_id = 0, event_id = 0;
  double at = 0;
  int64_t start_jst = 0, duration = 0;
};
// "SERVICE:EVENT@T=START+DURATION": ids decimal or 0x hex, T seconds, START a time as --time
// takes it, DURATION seconds or "open"; false when it cannot be read.
bool parse_eit_change(const std::string& text, EitChange* out);

struct Programme;
// The guide of a service at stream second t: the changes due by then applied (in the order
// given), sorted by start. `applied` receives how many were applied.
std::vector<Programme> guide_with_changes(const std::vector<Programme>& base, const std::vector<EitChange>& changes,
                                          uint16_t service_id, double t, size_t* applied);

// The video of the full-segment services (--video, --video-size, --interlaced, --hd); the
// one-segment services keep their H.264 320 x 180. By default MPEG-2 720 x 480 progressive at
// 1.5 Mb/s. `hd` gives the sizes broadcasts carry: 1440 x 1080 interlaced MPEG-2 at 16.8 Mb/s
// on terrestrial streams and 1920 x 1080 interlaced at 24 Mb/s on satellite ones, 16:9; a
// codec, size or interlacing given beside it wins.
struct VideoOptions {
  enum class Codec { kDefault, kMpeg2, kH264 };
  Codec codec = Codec::kDefault;
  int width = 0, height = 0;  // 0: the default (or --hd) size
  bool interlaced = false;
  bool hd = false;
  uint16_t still_service = 0;  // --still SID: that service shows a still picture (colour bars)
  bool pan_scan = false;       // H.264: a user-data and a pan-scan rectangle SEI in every access unit
};
// "WxH" (16 to 1920 by 16 to 1088, even); false when it cannot be read.
bool parse_video_size(const std::string& text, int* width, int* height);

struct GenerateOptions {
  double seconds = 10;   // at most kMaxSeconds
  int packet_size = 188;
  bool media = true;      // false: tables and captions only, no ffmpeg (video and audio PIDs stay silent)
  std::string cache_dir;  // where ffmpeg's output is kept between runs (required when media)
  size_t section_limit = 0;  // above 0: NIT, SDT, BIT and SDTT in sections of at most this many bytes
  int tot_offset_minutes = 0;  // the TOT's local time offset (Japan sends 0); negative: polarity 1
  Faults faults;
  EmergencyWindow emergency;
  TemporaryWindow temporary;
  // Broadcast downloads (see add_downloads): a software update announced for the simulated
  // receiver on the first terrestrial stream with its engineering service's carousel, a
  // frequency-change announcement for the default area, and BS/CS logo carousels on the BS
  // stream. Off by default, so that the default broadcast announces no update.
  bool downloads = false;
  std::vector<EitChange> eit_changes;  // programmes that move or change length in the broadcast
  // Above 0: the programme on air at the start lasts at least this many seconds more (see
  // hold_present). The stream loops with the present/following it was made with, so a
  // programme that ends while a test runs would stay "on air" in it after its end.
  int64_t hold_present_seconds = 0;
  // Tables the default broadcast leaves out, for the receiver library's parsers: a CAT naming
  // the EMM PID (CA_system_id 0x0005), on that PID an EMM message section with an individual
  // message and a common message section, and an LDT of the first service's descriptions.
  bool receiver_tables = false;
  // The SDT linkage of the default broadcast's one linked service (second service of the
  // first terrestrial stream) becomes a CA replacement (linkage type 3) instead of type 4.
  bool ca_alternative = false;
  // The CS stream's bulletin board lists 60 notices (the first with three key ids) instead of
  // two, for the receiver library's 50-entry tables.
  bool long_board = false;
  VideoOptions video;
  // The full-segment services' AAC as ARIB broadcasts carry it: MPEG-2 ADTS (ID 1) with CRC
  // (syncword FFF8) and a buffer fullness other than 0x7FF (tools/tsgen/adts.h). Off: ffmpeg's
  // ADTS as it writes it.
  bool adts_crc = false;
  // --surround: the full-segment services' AAC is 5.1 (six tones, 320 kbit/s) instead of stereo.
  bool surround = false;
};
// PIDs and ids of GenerateOptions::receiver_tables.
constexpr uint16_t kCatPid = 0x0001, kEmmPid = 0x0030, kLdtPid = 0x0025;
constexpr uint16_t kReceiverCaSystemId = 0x0005;
constexpr uint64_t kReceiverCardId = 0x0000123456789ABCull;

// One programme of the guide, as the EIT carries it.
struct Programme {
  uint16_t event_id = 0;
  int64_t start_jst = 0, duration = 0;
  std::string name, text, description, cast;
  Genre genre{};
};
// Eight days from the Japan-time midnight of `now_utc`, deterministic per service.
std::vector<Programme> programme_guide(int64_t now_utc, const ServiceSpec& service);
// When the programme on air at now_jst ends less than `seconds` after it, that programme is
// lengthened, and every later one moved, by the fewest whole half hours that make it last
// that long; the guide (sorted by start) is otherwise left as it is.
void hold_present(std::vector<Programme>* guide, int64_t now_jst, int64_t seconds);

struct GeneratedStream {
  Bytes data;
  uint64_t bitrate = 0;
  std::string error;  // empty on success
};
GeneratedStream generate_transport_stream(const BroadcastSpec& spec, size_t index, const GenerateOptions& options);
// Same, writing the packets to `path` as they are made (data stays empty).
GeneratedStream generate_transport_stream_file(const BroadcastSpec& spec, size_t index, const GenerateOptions& options,
                                               const std::string& path);

std::string channel_map_json(const BroadcastSpec& spec, const GenerateOptions& options,
                             const std::vector<uint64_t>& bitrates);

// Writes every stream and channels.json below `out_dir`; returns "" or the first error.
std::string write_broadcast(const BroadcastSpec& spec, const GenerateOptions& options, const std::string& out_dir);

// Text of "YYYY-MM-DDTHH:MM:SS" (Japan time), "...+09:00", "...Z" or "@<epoch seconds>";
// returns false when it cannot be read.
bool parse_time(const std::string& text, int64_t& utc_seconds);

}  // namespace quarn::tsgen
