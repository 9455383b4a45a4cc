/*
 * Builds a synthetic broadcast: default_preset describes the streams, and generate queues one
 * stream's tables, captions and media in a Muxer, which then writes packets to a sink. Table
 * sources are closures called with the stream time in seconds, so the present event, the clock and
 * the version changes follow that time, while fixed sections are built once beforehand.
 * with_faults wraps sources to damage the tables that an option names. ffmpeg's output is cached
 * and must be prepared before media is queued. write_broadcast runs this for every stream and adds
 * the channel map; the parse functions read option texts.
 */
#include "tools/tsgen/broadcast.h"

#include "tools/tsgen/downloads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/broadcast/civil_date.h"
#include "platform/foundation/paths.h"
#include "tools/tsgen/downloads.h"
#include "tools/tsgen/adts.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/jst.h"
#include "tools/tsgen/media.h"
#include "tools/tsgen/mux.h"
#include "tools/tsgen/png.h"
#include "tools/tsgen/pes.h"
#include "tools/tsgen/sections.h"

namespace quarn::tsgen {
namespace {

// Standard PIDs of the SI tables.
constexpr uint16_t kPatPid = 0x0000, kNitPid = 0x0010, kSdtPid = 0x0011, kEitPid = 0x0012, kTotPid = 0x0014,
                   kSdttPid = 0x0023, kBitPid = 0x0024, kNbitPid = 0x0025, kLeitPid = 0x0027, kCdtPid = 0x0029,
                   kPcrPid = 0x01FF;
// The component tag that ties the trigger to its data: the SDTT's download descriptor names this
// tag, and the PMT's stream identifier gives the same tag to the carousel's PID. Both must change
// together.
constexpr uint8_t kCarouselTag = 0x79;

// The PMT's stream type of a service's video: H.264 0x1B, MPEG-2 0x02.
constexpr uint32_t kDownloadId = 0x00000001;
// The DII and the DDBs of a carousel must be built with the same block size. A module of 10,000
// bytes makes three blocks: 4,066, 4,066 and 1,868 bytes.
constexpr uint16_t kModuleBlockSize = 4066;
// Written both in the SDT's logo descriptor and in the CDT's logo module, so the two agree on
// which logo is current.
constexpr uint16_t kLogoVersion = 1;
constexpr double kMediaStart = 0.7;  // first decoding time, so the first units have lead time

// UHF channel -> centre frequency in kHz (channel 13 at 473 + 1/7 MHz, 6 MHz apart).
uint32_t uhf_khz(int ch) { return static_cast<uint32_t>(std::lround((473.0 + (ch - 13) * 6 + 1.0 / 7) * 1000)); }

// The index spaces the PIDs of the services of one stream: index 0 gets PMT 0x01F0 and components
// 0x0101 to 0x0103, index 1 gets 0x01F1 and 0x0111 to 0x0113. The index must stay below 8, where
// the video PID would reach the one-segment service's 0x0181; at 15 the PMT would land on the
// PCR's PID.
ServiceSpec full_segment(uint16_t sid, std::string name, int index, uint16_t logo_id, uint32_t rgb, int tone) {
  ServiceSpec s;
  s.service_id = sid;
  s.name = std::move(name);
  s.pmt_pid = static_cast<uint16_t>(0x01F0 + index);
  s.video_pid = static_cast<uint16_t>(0x0100 + 0x10 * index + 1);
  s.audio_pid = static_cast<uint16_t>(0x0100 + 0x10 * index + 2);
  s.caption_pid = static_cast<uint16_t>(0x0100 + 0x10 * index + 3);
  s.logo_id = logo_id;
  s.logo_rgb = rgb;
  s.tone_hz = tone;
  return s;
}

// The PIDs are fixed rather than spaced by an index, so one stream can hold a single service of
// this kind.
ServiceSpec one_segment(uint16_t sid, std::string name, uint16_t logo_id, uint32_t rgb) {
  ServiceSpec s;
  s.service_id = sid;
  s.name = std::move(name);
  s.service_type = 0xC0;
  s.one_segment = true;
  s.pmt_pid = 0x1FC8;  // the partial-reception PMT PID
  s.video_pid = 0x0181;
  s.audio_pid = 0x0183;
  s.caption_pid = 0x0187;
  s.logo_id = logo_id;
  s.logo_rgb = rgb;
  s.tone_hz = 440;
  return s;
}

std::string two_digits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// One id serves as transport stream, original network and network id, because each terrestrial
// stream forms a network of its own. The satellite streams of the preset instead share a network
// id and differ in their transport stream id.
TransportStreamSpec terrestrial(int channel, uint16_t id, std::string name, std::string broadcaster, uint8_t key,
                                uint8_t broadcaster_id) {
  TransportStreamSpec ts;
  ts.channel = channel;
  ts.frequency_khz = uhf_khz(channel);
  ts.transport_stream_id = ts.original_network_id = ts.network_id = id;
  ts.network_name = ts.ts_name = std::move(name);
  ts.broadcaster_name = std::move(broadcaster);
  ts.remote_control_key_id = key;
  ts.broadcaster_id = broadcaster_id;
  ts.file_name = "terrestrial-ch" + std::to_string(channel) + ".ts";
  return ts;
}

}  // namespace

// The order of the streams matters. The first one also carries the engineering service and the
// receiver's software update when downloads are asked for, and the first terrestrial one carries
// the emergency and temporary windows.
BroadcastSpec default_preset(int64_t now_utc) {
  BroadcastSpec b;
  b.now_utc = now_utc;
  {
    TransportStreamSpec ts = terrestrial(27, 0x7FE1, "クアーン放送", "クアーン放送", 1, 1);
    ts.services.push_back(full_segment(0x0400, "クアーン総合", 0, 1, 0x2255AA, 1000));
    ts.services.push_back(full_segment(0x0401, "クアーン総合２", 1, 1, 0x2255AA, 1200));
    ts.services.push_back(one_segment(0x0598, "クアーンワンセグ", 2, 0x2255AA));
    // 0x0104 follows directly on the caption PID that full_segment gave index 0, so it is free in
    // this stream.
    ts.services[0].superimpose_pid = 0x0104;
    // The second service points viewers to the first: add_tables turns this id and the message
    // into a linkage descriptor in the SDT.
    ts.services[1].linkage_service_id = 0x0400;
    ts.services[1].linkage_message = "クアーン総合でご覧ください";
    b.streams.push_back(ts);
  }
  {
    TransportStreamSpec ts = terrestrial(25, 0x7FE2, "ミナトＴＶ", "ミナトテレビ", 4, 2);
    ts.services.push_back(full_segment(0x0408, "ミナトＴＶ", 0, 3, 0xCC3322, 800));
    ts.services.push_back(full_segment(0x0409, "ミナトＴＶ　サブ", 1, 3, 0xCC3322, 900));
    ts.services.push_back(one_segment(0x05A0, "ミナトＴＶワンセグ", 4, 0xCC3322));
    b.streams.push_back(ts);
  }
  {
    TransportStreamSpec ts;
    ts.wave = Wave::kBs;
    ts.channel = 1;
    ts.frequency_khz = 11727480;
    ts.transport_stream_id = 0x4010;
    ts.original_network_id = ts.network_id = 0x0004;
    ts.network_name = "ＢＳデジタル";
    ts.ts_name = "ＢＳクアーン";
    ts.broadcaster_name = "ＢＳクアーン";
    ts.broadcaster_id = 5;
    ts.file_name = "bs-01.ts";
    ts.services.push_back(full_segment(101, "ＢＳクアーン１", 0, 5, 0x229944, 700));
    ts.services.push_back(full_segment(102, "ＢＳクアーン２", 1, 6, 0x8844AA, 600));
    // This PID makes add_tables send an SDTT and a carousel for service 102. It also marks that
    // service as the carrier of the logo carousels when downloads are asked for.
    ts.services[1].carousel_pid = 0x0120;
    ts.services[0].second_audio_pid = 0x0105;  // BS 101: a second audio component (tag 0x11)
    ts.services[1].parental_rating = 0x0A;     // BS 102: rated (minimum age 13)
    b.streams.push_back(ts);
  }
  {
    // BS-15, the stream a satellite scan starts on: its NIT lists the whole network.
    TransportStreamSpec ts;
    ts.wave = Wave::kBs;
    ts.channel = 15;
    // BS channels lie 19.18 MHz apart from channel 1 at 11,727.48 MHz: 11,727.48 + 14 * 19.18 =
    // 11,996.00 MHz for channel 15.
    ts.frequency_khz = 11996000;
    ts.transport_stream_id = 0x40F1;
    ts.original_network_id = ts.network_id = 0x0004;
    ts.network_name = "ＢＳデジタル";
    ts.ts_name = "ＢＳミナト";
    ts.broadcaster_name = "ＢＳミナト";
    ts.broadcaster_id = 7;
    ts.file_name = "bs-15.ts";
    // Logo id 0 stands for no logo: the SDT gets no logo descriptor, and since this is the
    // stream's only service, no CDT is sent either.
    ts.services.push_back(full_segment(151, "ＢＳミナト", 0, 0, 0xCC3322, 500));
    b.streams.push_back(ts);
  }
  {
    TransportStreamSpec ts;
    ts.wave = Wave::kCs;
    ts.channel = 4;               // transponder 4, as its transport_stream_id says
    ts.frequency_khz = 12331000;  // 1,653 MHz at the tuner behind the 10,678 MHz converter
    ts.transport_stream_id = 0x7040;
    ts.original_network_id = ts.network_id = 0x0007;
    ts.network_name = "ＣＳデジタル";
    ts.ts_name = "ＣＳクアーン";
    ts.broadcaster_name = "ＣＳクアーン";
    ts.broadcaster_id = 6;
    ts.file_name = "cs-04.ts";
    ts.services.push_back(full_segment(300, "ＣＳクアーン", 0, 8, 0x22AAAA, 650));
    b.streams.push_back(ts);
  }
  return b;
}

// Fills eight days from the JST midnight before now by going round the titles without gaps. The
// guide depends only on the day and the service, so it can be built anew with the same event ids,
// which start from 0x1000. One round of the nine titles lasts ten hours, so the same title falls
// at other hours on the next day.
std::vector<Programme> programme_guide(int64_t now_utc, const ServiceSpec& service) {
  struct Title { const char* name; const char* text; Genre genre; };
  static constexpr Title kFull[] = {
      {"朝のニュース", "全国と地域のニュースをお伝えします。", {0x0, 0x0}},
      {"天気予報", "各地の天気と週間予報。", {0x0, 0x1}},
      {"連続ドラマ「宮﨑の街」\U0001F211", "春の港町を舞台に描く家族の物語。", {0x3, 0x0}},
      {"アニメ　ロボット探検隊\U0001F213", "ロボットたちが未知の惑星を探検する。", {0x7, 0x0}},
      {"プロ野球中継　東京×大阪", "今夜の注目カードを生中継。", {0x1, 0x1}},
      {"音楽の時間　クラシック名曲選", "オーケストラの名演をお届けします。", {0x4, 0x1}},
      {"ドキュメンタリー「深海の生きもの」", "深海に暮らす生きものの姿に迫る。", {0x8, 0x0}},
      {"映画「ＡＢＣ殺人事件」\U0001F211\U0001F216", "名探偵が連続事件の謎を解く。", {0x6, 0x0}},
      {"NEWS 24 ワールド", "World news in English and Japanese.", {0x0, 0x2}},
  };
  // The lengths run parallel to kFull, entry for entry. A title added to one array without the
  // other would pair titles with changing lengths from round to round.
  static constexpr int kMinutes[] = {60, 30, 60, 30, 120, 60, 90, 120, 30};
  std::vector<Programme> out;
  const int64_t now_jst = jst_seconds(now_utc);
  // The double remainder rounds down to midnight for times before 1970 too: for -1 the inner
  // remainder is -1, the outer one 86,399, and day0 becomes -86,400.
  const int64_t day0 = now_jst - (((now_jst % 86400) + 86400) % 86400);
  int64_t t = day0;
  // Services start at different titles: service 0x0400 is 1,024, whose remainder by 9 is 7, so its
  // day opens with the film; 0x0401 opens with the news after it.
  size_t k = service.service_id % std::size(kFull);
  uint16_t id = 0x1000;
  // The limit applies to the start, so the last programme may run past the end of the eighth day.
  while (t < day0 + 8 * 86400) {
    const Title& title = kFull[k % std::size(kFull)];
    Programme p;
    p.event_id = id++;
    p.start_jst = t;
    p.duration = int64_t{kMinutes[k % std::size(kMinutes)]} * 60;
    p.name = title.name;
    if (service.one_segment) p.name += "（ワンセグ）";
    const int64_t day = (t - day0) / 86400;
    p.text = std::string(title.text) + " 第" + std::to_string(day + 1) + "回";
    p.description = std::string(title.text) + "　" + two_digits(static_cast<int>((t % 86400) / 3600)) + "時からの放送です。";
    p.cast = "山田太郎，鈴木花子";
    p.genre = title.genre;
    out.push_back(p);
    t += p.duration;
    ++k;
  }
  return out;
}

// Makes the present programme last at least the given seconds from now, so that a test does not
// run into a programme change. The later programmes move by the same amount, which keeps the guide
// free of gaps and overlaps.
void hold_present(std::vector<Programme>* guide, int64_t now_jst, int64_t seconds) {
  if (!guide || seconds <= 0) return;
  for (size_t k = 0; k < guide->size(); ++k) {
    Programme& p = (*guide)[k];
    // A negative duration means an open end, which needs no lengthening.
    if (p.duration < 0 || now_jst < p.start_jst || now_jst >= p.start_jst + p.duration) continue;
    const int64_t left = p.start_jst + p.duration - now_jst;
    if (left >= seconds) return;
    constexpr int64_t kHalfHour = 1800;
    // Rounded up to whole half hours: with 600 s left and 3,600 s wanted, the missing 3,000 s
    // become 3,600 s, and 4,200 s are left.
    const int64_t longer = (seconds - left + kHalfHour - 1) / kHalfHour * kHalfHour;
    p.duration += longer;
    for (size_t later = k + 1; later < guide->size(); ++later) (*guide)[later].start_jst += longer;
    return;
  }
}

namespace {

bool table_named(const std::string& want, const char* name) { return want == name; }

// Over-long copy of a section: same header, body padded with 0xFF so that section_length
// exceeds the table's limit, CRC valid.
Section oversize(const Section& s) {
  // Too short to hold a long section header and a CRC, so there is nothing sensible to pad.
  if (s.size() < 12) return s;
  const uint8_t id = s[0];
  // These tables may have a section_length of up to 4,093; the others end at 1,021. The target
  // lengths below lie just beyond the respective limit, and 4,095 is also the largest value that
  // the 12-bit field can hold.
  const bool long_table = (id >= 0x4E && id <= 0x6F) || id == 0xC3 || id == 0xC5 || id == 0xC6 || id == 0xC8 ||
                          id == 0x3B || id == 0x3C;
  const size_t target_length = long_table ? 4095 : 1200;
  Section out(s.begin(), s.end() - 4);
  // A section is three bytes longer than its section_length. For 1,200 that is 1,203 bytes, of
  // which 1,199 come before the CRC; the four CRC bytes are added after the length has been
  // written, and reseal fills them.
  out.resize(target_length + 3 - 4, 0xFF);
  out[1] = static_cast<uint8_t>((out[1] & 0xF0) | ((target_length >> 8) & 0x0F));
  out[2] = static_cast<uint8_t>(target_length);
  out.resize(out.size() + 4);
  reseal(out);
  return out;
}

// Offset of the first descriptor loop's 12-bit length field and of its first descriptor, for
// the tables whose first loop follows a fixed header; 0 for the others.
std::pair<size_t, size_t> first_loop(const Section& s) {
  switch (s[0]) {
    case 0x02: return {10, 12};                       // PMT programme loop
    case 0x40: case 0x41: case 0x73: case 0xC4: return {8, 10};  // NIT, TOT, BIT
    // The SDT has 11 bytes before its first service, whose id and flags take three more; the loop
    // length follows at 14.
    case 0x42: case 0x46: return {14, 16};            // SDT: the first service's loop
    default: return {0, 0};
  }
}

// A copy whose first descriptor runs one byte past its loop, with a valid CRC_32; the section
// itself when its first loop holds no descriptor.
Section overrun(const Section& s) {
  const auto [length_at, first] = first_loop(s);
  if (length_at == 0 || s.size() < first + 2 + 4) return s;
  const size_t loop = static_cast<size_t>((s[length_at] & 0x0F) << 8 | s[length_at + 1]);
  // A loop below two bytes has no descriptor header to alter, and one that reaches into the CRC
  // does not match the fixed layout.
  if (loop < 2 || first + loop > s.size() - 4) return s;
  Section out = s;
  // The header takes two bytes of the loop. In a loop of 20 bytes a descriptor can hold 18, so a
  // length of 19 reaches one byte beyond it.
  out[first + 1] = static_cast<uint8_t>(std::min<size_t>(255, loop - 2 + 1));
  reseal(out);
  return out;
}

// Wraps a table source with the faults that name it.
TableSource with_faults(const char* name, TableSource source, const Faults& f) {
  // A table that no fault names keeps its source as it is. Otherwise the faults are applied at
  // every call, on the sections that the source has just returned, so sources whose content
  // changes with time are damaged in the same way.
  const bool bad_crc = table_named(f.bad_crc_table, name), big = table_named(f.oversize_table, name);
  const bool over = table_named(f.overrun_table, name);
  if (!bad_crc && !big && !over) return source;
  return [source = std::move(source), bad_crc, big, over](double t) {
    std::vector<Section> v = source(t);
    // The last byte belongs to the CRC_32, so a single flipped bit makes the check fail and leaves
    // the content intact.
    if (bad_crc)
      for (auto& s : v) s.back() ^= 0x01;
    // The damaged copy goes in front of the good sections, so a receiver meets it first and must
    // still take the good ones after it. With both this and the overrun fault on one table, the
    // overrun is made from the over-long copy, which is then at the front.
    if (big && !v.empty()) v.insert(v.begin(), oversize(v.front()));
    if (over && !v.empty()) v.insert(v.begin(), overrun(v.front()));
    return v;
  };
}

// The video of a service as the options make it, with what the tables say of it.
struct ServiceVideo {
  // The defaults below describe the standard picture, MPEG-2 in 480i; video_of changes only what
  // differs from it.
  VideoParams params;
  uint8_t stream_type = 0x02;     // PMT: 0x02 MPEG-2, 0x1B H.264
  uint8_t stream_content = 0x01;  // component descriptor: 0x01 MPEG-2, 0x05 H.264
  uint8_t component_type = 0x03;  // ARIB: resolution, scanning and aspect (16:9 without pan vectors)
  uint8_t encode_format = 0x4;    // video decode control descriptor: 0x1 1080i ... 0x4 480i
};

// The single source of a service's video description. The PMT, the event components, the channel
// map and the encoder's parameters are all derived from it, so the tables cannot drift from the
// coded picture.
ServiceVideo video_of(const TransportStreamSpec& ts, const ServiceSpec& s, const GenerateOptions& opt) {
  ServiceVideo v;
  VideoParams& p = v.params;
  // One-segment video has a fixed form and returns early, so the video options reach only the full
  // services.
  if (s.one_segment) {
    p.codec = VideoCodec::kH264;
    p.width = 320;
    p.height = 180;
    p.fps_num = 15000;
    p.bitrate_kbps = 200;
    v.stream_type = 0x1B;
    v.stream_content = 0x05;
    v.component_type = 0xE3;
    return v;
  }
  const VideoOptions& o = opt.video;
  if (s.video) {
    // A service of its own video (the recording fixtures): its parameters as given.
    p = *s.video;
  } else {
    // The options are applied in order, and later ones win: hd sets a complete broadcast format,
    // an explicit size then replaces its width and height, and the bit rate set by hd stays.
    if (o.hd) {
      const bool satellite = ts.wave != Wave::kTerrestrial;
      p.width = satellite ? 1920 : 1440;
      p.height = 1080;
      p.bitrate_kbps = satellite ? 24000 : 16800;
      p.interlaced = true;
      p.wide = true;
      p.constant_rate = true;
    }
    if (o.codec == VideoOptions::Codec::kH264) {
      p.codec = VideoCodec::kH264;
      p.h264_high = true;
    }
    if (o.width > 0) {
      p.width = o.width;
      p.height = o.height;
      // 1440 x 1080 is shown 16:9, as broadcasts carry it (MPEG-2 aspect code 3, H.264 SAR 4:3).
      if (p.width == 1440 && p.height == 1080) p.wide = true;
    }
    if (o.interlaced) p.interlaced = true;
    p.still = o.still_service != 0 && o.still_service == s.service_id;
    // Read after the codec has been settled, since the pan-scan option takes effect for H.264
    // alone.
    p.pan_scan = o.pan_scan && p.codec == VideoCodec::kH264;
  }
  // Checked again here for both branches, because a service with its own video can be H.264 as
  // well.
  if (p.codec == VideoCodec::kH264) {
    v.stream_type = 0x1B;
    v.stream_content = 0x05;
  }
  // The default picture keeps the types the broadcast always had (480i, 16:9).
  if (p.height >= 1080) {
    // The height picks the class, 1,080 lines or more here. Heights from 480 to 719 match none of
    // the branches and keep the 480i defaults.
    v.component_type = p.interlaced ? 0xB3 : 0xE3;
    v.encode_format = p.interlaced ? 0x1 : 0x0;
  } else if (p.height >= 720) {
    v.component_type = 0xC3;
    v.encode_format = 0x2;
  } else if (p.height < 480) {
    v.component_type = 0xD3;
    v.encode_format = 0x5;
  }
  return v;
}

// The two flags choose the descriptors: present/following asks for both kinds in one event, while
// the schedule puts the basic ones into tables from 0x50 on and the extended ones into tables from
// 0x58 on.
EitEvent to_event(const Programme& p, const ServiceSpec& s, const ServiceVideo& video, bool basic, bool extended,
                  int64_t now_jst) {
  EitEvent e;
  e.event_id = p.event_id;
  e.start_jst = p.start_jst;
  e.duration = p.duration;
  // Running status 4 is running and 1 is not running. A programme with an open end counts as
  // running from its start on.
  e.running_status = (now_jst >= p.start_jst && (p.duration < 0 || now_jst < p.start_jst + p.duration)) ? 4 : 1;
  ByteWriter d;
  if (basic) {
    d.bytes(short_event_descriptor(p.name, p.text));
    // The component tags here and in the next line, 0x81 and 0x83 for one-segment and 0x00 and
    // 0x10 otherwise, must equal the stream identifiers that add_tables writes into the PMT. They
    // connect an event's component with its PID.
    d.bytes(component_descriptor(video.stream_content, video.component_type, s.one_segment ? 0x81 : 0x00, "映像"));
    d.bytes(audio_component_descriptor(0x03, s.one_segment ? 0x83 : 0x10, 0x0F, true, 1, 7, "ステレオ"));
    const Genre g[] = {p.genre};
    d.bytes(content_descriptor(g));
  }
  if (extended) {
    const ExtendedItem items[] = {{"番組内容", p.description}, {"出演者", p.cast}};
    d.bytes(extended_event_descriptors(items));
  }
  e.descriptors = d.take();
  return e;
}

// What the table builders share. It holds references to generate's arguments and is used only
// during the set-up; the table sources copy what they need from it, as they run later.
struct Context {
  const BroadcastSpec& spec;
  const TransportStreamSpec& ts;
  const GenerateOptions& opt;
  int64_t now_jst;
  bool first_terrestrial = false;  // the first terrestrial stream of the broadcast
};

// `engineering`: the service list also names the engineering service (type 0xA4) of the
// broadcast downloads; `temporary`: the temporary service of --temporary-service.
Bytes nit_ts_descriptors(const TransportStreamSpec& ts, bool engineering = false, bool temporary = false) {
  ByteWriter d;
  std::vector<ServiceEntry> list;
  // A one-segment service belongs in the partial reception descriptor and in a transmission type
  // of its own, so the ids are parted here.
  std::vector<uint16_t> partial, full_ids;
  for (const auto& s : ts.services) {
    list.push_back({s.service_id, s.service_type});
    (s.one_segment ? partial : full_ids).push_back(s.service_id);
  }
  // The engineering service appears in the service list alone, not in the TS information
  // descriptor.
  if (engineering) list.push_back({kEngineeringServiceId, 0xA4});
  if (temporary) {
    list.push_back({kTemporaryServiceId, kTemporaryServiceType});
    full_ids.push_back(kTemporaryServiceId);
  }
  d.bytes(service_list_descriptor(list));
  if (ts.wave == Wave::kTerrestrial) {
    // The descriptor counts in units of 1/7 MHz. Channel 27 is 557,143 kHz, and 557,143 * 7 / 1000
    // rounds to 3,900; the rounding takes up the error that whole kilohertz bring in.
    const uint16_t freq[] = {static_cast<uint16_t>(std::lround(ts.frequency_khz * 7.0 / 1000))};
    d.bytes(terrestrial_delivery_system_descriptor(ts.area_code, 1 /* 1/8 */, 2 /* mode 3 */, freq));
    if (!partial.empty()) d.bytes(partial_reception_descriptor(partial));
    std::vector<TransmissionType> types{{0x0F, full_ids}};
    if (!partial.empty()) types.push_back({0xAF, partial});
    d.bytes(ts_information_descriptor(ts.remote_control_key_id, ts.ts_name, types));
  } else {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", ts.frequency_khz / 10);
    // Reading decimal digits as hexadecimal gives BCD: 11,727,480 kHz becomes the text 01172748
    // and then the value 0x01172748, which stands for 11.72748 GHz.
    const uint32_t bcd_freq = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    d.bytes(satellite_delivery_system_descriptor(bcd_freq, 0x1100, true, 3, 0x09, 0x0288610, 0xF));
    std::vector<TransmissionType> types{{0x0F, full_ids}};
    d.bytes(ts_information_descriptor(ts.remote_control_key_id, ts.ts_name, types));
  }
  return d.take();
}

// A carousel of the modules on `pid`: its DII (one compatibility entry) and every module's DDB.
// `model`: the model of the DII's compatibility descriptor (a common-data carousel names the
// model of its download trigger there).
void add_carousel(Muxer& mux, uint16_t pid, uint32_t download_id, uint16_t compat_version,
                  const std::vector<CarouselModule>& modules, uint16_t model = 0x0001) {
  // The DII lists the modules, and the DDBs carry their blocks under the same download id and
  // block size. The two go out as separate tables on one PID, each with its own repetition.
  const DiiCompatibility compat[] = {{model, compat_version}};
  Section info = dii_compatible(download_id, download_id, kModuleBlockSize, compat, modules);
  std::vector<Section> blocks;
  for (const auto& m : modules) {
    auto b = ddb(download_id, kModuleBlockSize, m);
    // The blocks of all modules are joined into one table, module after module, so they share a
    // single period.
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  mux.add_table(pid, 1.0, [=](double) { return std::vector<Section>{info}; });
  mux.add_table(pid, 1.0, [=](double) { return blocks; }, true);
}

// The broadcast downloads (GenerateOptions::downloads).
void add_downloads(Muxer& mux, const Context& c) {
  const TransportStreamSpec& ts = c.ts;
  // This compares addresses, not ids: the context's stream has to be an element of spec.streams
  // itself, as generate passes it. With a copy the test would fail and the update would be left
  // out.
  if (&ts == &c.spec.streams.front()) {
    // Software update for this receiver, an hour ahead, on the engineering service.
    CarouselModule update{0x0001, 1, {}, {}};
    // A repeating text of 12 letters makes 6,000 bytes that a test can check by position. They
    // travel in two blocks, 4,066 and 1,934 bytes.
    for (size_t k = 0; k < 6000; ++k) update.data.push_back(static_cast<uint8_t>("QUARN-UPDATE"[k % 12]));
    // The trigger announces the module's id and size before the carousel is read, so they are
    // taken from the module itself.
    const DownloadModule dm[] = {{update.module_id, static_cast<uint32_t>(update.data.size())}};
    SdttContent content;
    content.target_version = 0;
    content.new_version = kUpdateVersion;
    content.version_indicator = 0;
    content.schedule_timeshift = 3;  // a second broadcast of the update three hours later
    // The start is relative to the stream's clock, so the update stays in the future whatever time
    // the broadcast is generated for: it begins 3,600 s after the start and lasts 1,800 s.
    content.schedules.push_back({c.now_jst + 3600, 1800});
    content.descriptors = download_content_descriptor(true, static_cast<uint32_t>(update.data.size()), kUpdateDownloadId,
                                                      0xFFFFFFFF, 0, kEngineeringTag, dm, "ソフトウェア更新のお知らせ");
    const Section weak = sdtt(kReceiverMakerId, kReceiverModelId, 1, 0xFFFC, 0x7FFF, kEngineeringServiceId, {&content, 1});
    mux.add_table(kSdttPid, 3.0, [=](double) { return std::vector<Section>{weak}; }, true);
    const PmtStream streams[] = {{0x0D, kEngineeringCarouselPid, stream_identifier_descriptor(kEngineeringTag)}};
    // PCR PID 0x1FFF says that the service has no clock reference; it carries only the carousel.
    const Section engineering = pmt(kEngineeringServiceId, 0, 0x1FFF, {}, streams);
    // add_tables lists this PID in the PAT under the same conditions, downloads on and the first
    // stream. The two conditions have to stay alike, or the PAT would name a PMT that is not sent.
    mux.add_table(kEngineeringPmtPid, 0.1, [=](double) { return std::vector<Section>{engineering}; });
    add_carousel(mux, kEngineeringCarouselPid, kUpdateDownloadId, 0, {update});

    // Frequency change of the default area: one day, a week ahead.
    const FrequencyPeriodSpec periods[] = {{static_cast<uint16_t>(mjd_of(c.now_jst) + 7), 1}};
    const DownloadModuleInfo area[] = {{static_cast<uint16_t>(64 + kDefaultAreaCode), 0, frequency_module_info(1, periods)}};
    SdttContent freq;
    freq.descriptors = download_content_descriptor_info(0x00000100, 0x30, area);
    const Section standard = sdtt(0xFF, 0xF8, 1, ts.transport_stream_id, ts.original_network_id,
                                  ts.services.front().service_id, {&freq, 1});
    mux.add_table(0x0028, 3.0, [=](double) { return std::vector<Section>{standard}; }, true);
  }
  if (ts.wave == Wave::kBs) {
    // Logo carousels of service 102: BS (model 0xFE) and CS (model 0xFC), each with the
    // high-definition modules and one standard-definition module.
    const ServiceSpec* carrier = nullptr;
    // Without a service that has a carousel PID, the stream carries no logo carousels. In the
    // preset this ends the function for BS-15 and goes on for BS-1.
    for (const auto& s : ts.services)
      if (s.carousel_pid) carrier = &s;
    if (!carrier) return;
    // Every service of every stream of the wave.
    auto logos_of = [&](Wave wave, uint8_t type, int w, int h) {
      // The logos are gathered from every stream of the wave and not only from this one, as the
      // carousel supplies the logos of a whole network. Each entry names the network, stream and
      // service that the picture belongs to.
      std::vector<CarouselLogo> logos;
      for (const auto& wave_ts : c.spec.streams)
        if (wave_ts.wave == wave)
          for (const auto& s : wave_ts.services)
            logos.push_back({s.logo_id, {{wave_ts.original_network_id, wave_ts.transport_stream_id, s.service_id}},
                             logo_png(w, h, s.logo_rgb)});
      return logo_carousel_module(type, logos);
    };
    // Stays null in a broadcast without a CS stream, and the loop below then skips the CS
    // carousel.
    const TransportStreamSpec* cs = nullptr;
    for (const auto& t : c.spec.streams)
      if (t.wave == Wave::kCs) cs = &t;
    struct Wave_ { uint8_t model; uint16_t pid; uint8_t tag; uint32_t id; const TransportStreamSpec* of; const char* prefix; };
    const Wave_ waves[] = {{0xFE, kLogoCarouselPid, kLogoCarouselTag, kBsLogoDownloadId, &ts, ""},
                           {0xFC, kCsLogoCarouselPid, kCsLogoCarouselTag, kCsLogoDownloadId, cs, "CS_"}};
    for (const auto& w : waves) {
      if (!w.of) continue;
      const std::string p = w.prefix;
      // The three modules hold the same logos in different sizes. The number in each name repeats
      // the logo type: 48 x 27 is type 2, 64 x 36 type 5 and 48 x 24 type 0.
      std::vector<CarouselModule> modules = {
          {0x0001, 1, logos_of(w.of->wave, 0x02, 48, 27), module_name_info(p + "LOGO-02")},
          {0x0002, 1, logos_of(w.of->wave, 0x05, 64, 36), module_name_info(p + "LOGO-05")},
          {0x0003, 1, logos_of(w.of->wave, 0x00, 48, 24), module_name_info(p + "LOGO-00")},
      };
      // The trigger names each module of the carousel (module info: its name descriptor).
      std::vector<DownloadModuleInfo> named;
      // Ids, sizes and names are copied from the modules that add_carousel sends below, so the
      // trigger and the carousel describe the same content.
      for (const auto& m : modules) named.push_back({m.module_id, static_cast<uint32_t>(m.data.size()), m.info});
      SdttContent content;
      content.target_version = 0;
      content.new_version = 1;
      content.descriptors = download_content_descriptor_info(w.id, w.tag, named);
      const Section trigger = sdtt(0xFF, w.model, 1, ts.transport_stream_id, ts.original_network_id,
                                   carrier->service_id, {&content, 1});
      mux.add_table(kSdttPid, 3.0, [=](double) { return std::vector<Section>{trigger}; }, true);
      // The DII's model is the trigger's model with 0xFF in front: 0xFE becomes 0xFFFE and 0xFC
      // becomes 0xFFFC.
      add_carousel(mux, w.pid, w.id, 0, modules, static_cast<uint16_t>(0xFF00 | w.model));
    }
  }
}

// The tables of GenerateOptions::receiver_tables.
void add_receiver_tables(Muxer& mux, const Context& c) {
  const TransportStreamSpec& ts = c.ts;
  // The CAT names the PID of the EMMs, which is how a receiver finds the messages; the same
  // constant is used below to send them.
  const CaSystem systems[] = {{kReceiverCaSystemId, kEmmPid, Bytes{0x01}}};
  const Section ca = cat(0, systems);
  mux.add_table(kCatPid, 1.0, [=](double) { return std::vector<Section>{ca}; });
  EmmMessage personal;
  personal.card_id = kReceiverCardId;
  personal.protocol_number = 0x01;
  personal.ca_broadcaster_group_id = 0x02;
  personal.message_id = 0x03;
  personal.message_control = 0x04;
  personal.message = arib("受信機へのお知らせ");
  EmmCommonMessage common;
  common.ca_broadcaster_group_id = 0x02;
  common.displaying_duration1 = 10;
  common.format_number = 0x01;
  common.message = arib("全受信機へのお知らせ");
  // The message to one card and the message to all receivers go out together on the EMM PID.
  const std::vector<Section> emm{emm_individual(0, {&personal, 1}), emm_common(0, common)};
  mux.add_table(kEmmPid, 1.0, [=](double) { return emm; });
  if (!ts.services.empty()) {
    const ExtendedItem items[] = {{"出演", "クアーン出演者"}, {"内容", "共通の番組説明"}};
    // The first description carries both items and the second only the first of them, so a reader
    // of the table can tell which description it was given.
    const LdtDescription descriptions[] = {{0x0001, extended_event_descriptors(items)},
                                           {0x0002, extended_event_descriptors({items, 1})}};
    const Section linked = ldt(ts.services.front().service_id, ts.transport_stream_id, ts.original_network_id, 0,
                               descriptions);
    mux.add_table(kLdtPid, 2.0, [=](double) { return std::vector<Section>{linked}; });
  }
}

// Queues every table of one stream. The muxer calls the sources after this function has returned,
// so they capture by value or through shared pointers; a reference to a local variable would
// dangle by then.
void add_tables(Muxer& mux, const Context& c) {
  const TransportStreamSpec& ts = c.ts;
  const Faults& f = c.opt.faults;
  const uint16_t onid = ts.original_network_id, tsid = ts.transport_stream_id;

  // Programme number 0 is reserved in the PAT for the PID of the NIT.
  std::vector<PatProgram> programs{{0, kNitPid}};
  for (const auto& s : ts.services) programs.push_back({s.service_id, s.pmt_pid});
  if (c.opt.downloads && &ts == &c.spec.streams.front()) programs.push_back({kEngineeringServiceId, kEngineeringPmtPid});
  const TemporaryWindow temp = c.opt.temporary;
  // The temporary service needs a first service whose components it can show, hence the test for
  // an empty list.
  const bool temporary = temp.on && c.first_terrestrial && !ts.services.empty();
  if (temporary) {
    std::vector<PatProgram> with = programs;
    with.push_back({kTemporaryServiceId, kTemporaryPmtPid});
    mux.add_table(kPatPid, 0.1, with_faults("pat", [=](double t) {
      // The window includes its start and excludes its end. From 10 to 20, second 10 already has
      // version 1 and second 20 has version 2. The last version repeats the first content under a
      // new number, as a receiver reads a table again only when its version changes.
      const bool inside = t >= temp.from && t < temp.to;
      const uint8_t version = t < temp.from ? 0 : inside ? 1 : 2;
      return std::vector<Section>{pat(tsid, version, inside ? with : programs)};
    }, f));
  } else {
    mux.add_table(kPatPid, 0.1, with_faults("pat", [=](double) { return std::vector<Section>{pat(tsid, 0, programs)}; }, f));
  }

  for (size_t i = 0; i < ts.services.size(); ++i) {
    const ServiceSpec& s = ts.services[i];
    std::vector<PmtStream> streams;
    const uint8_t caption_info[] = {0x3D};
    if (s.one_segment) {
      streams.push_back({0x1B, s.video_pid, stream_identifier_descriptor(0x81)});
      streams.push_back({0x0F, s.audio_pid, stream_identifier_descriptor(0x83)});
    } else {
      const ServiceVideo video = video_of(ts, s, c.opt);
      ByteWriter v;
      v.bytes(stream_identifier_descriptor(0x00)).bytes(video_decode_control_descriptor(false, true, video.encode_format));
      streams.push_back({video.stream_type, s.video_pid, v.take()});
      streams.push_back({0x0F, s.audio_pid, stream_identifier_descriptor(0x10)});
      // Tag 0x11 is the next after the main audio's 0x10, so the two audio components of a service
      // can be told apart.
      if (s.second_audio_pid) streams.push_back({0x0F, s.second_audio_pid, stream_identifier_descriptor(0x11)});
    }
    ByteWriter cap;
    cap.bytes(stream_identifier_descriptor(s.one_segment ? 0x87 : 0x30)).bytes(data_component_descriptor(0x0008, caption_info));
    streams.push_back({0x06, s.caption_pid, cap.take()});
    if (s.superimpose_pid) {
      ByteWriter sup;
      sup.bytes(stream_identifier_descriptor(0x38)).bytes(data_component_descriptor(0x0008, caption_info));
      streams.push_back({0x06, s.superimpose_pid, sup.take()});
    }
    if (s.carousel_pid) streams.push_back({0x0D, s.carousel_pid, stream_identifier_descriptor(kCarouselTag)});
    // The PIDs of the logo carousels are announced in the PMT of the service that already has a
    // carousel; add_downloads sends the data on them.
    if (s.carousel_pid && c.opt.downloads) {
      streams.push_back({0x0D, kLogoCarouselPid, stream_identifier_descriptor(kLogoCarouselTag)});
      streams.push_back({0x0D, kCsLogoCarouselPid, stream_identifier_descriptor(kCsLogoCarouselTag)});
    }
    // Announces a component in the first service's PMT for the empty-PID fault. generate hands the
    // same PID to the muxer's faults.
    if (f.empty_pid && i == 0) streams.push_back({0x06, kEmptyFaultPid, stream_identifier_descriptor(0x31)});
    const uint16_t sid = s.service_id;
    // Without a rating the programme loop of the PMT stays empty.
    const Bytes info = s.parental_rating ? parental_rating_descriptor(s.parental_rating) : Bytes{};
    const EmergencyWindow em = c.opt.emergency;
    // The descriptor refers to the stream's second service, so a stream with fewer than two
    // services cannot carry it.
    if (em.on && c.first_terrestrial && ts.services.size() >= 2) {
      // Version 0 before the window, 1 inside it, 2 after it.
      Bytes warning = info;
      const Bytes emergency = emergency_information_descriptor(
          ts.services[1].service_id, true, false, std::vector<uint16_t>{em.area_code});
      // The emergency descriptor is added behind the service's usual descriptors, so a parental
      // rating stays in force during the window.
      warning.insert(warning.end(), emergency.begin(), emergency.end());
      mux.add_table(s.pmt_pid, 0.1, with_faults("pmt", [=](double t) {
        const bool inside = t >= em.from && t < em.to;
        const uint8_t version = t < em.from ? 0 : inside ? 1 : 2;
        return std::vector<Section>{pmt(sid, version, kPcrPid, inside ? std::span<const uint8_t>(warning)
                                                                      : std::span<const uint8_t>(info), streams)};
      }, f));
      continue;
    }
    mux.add_table(s.pmt_pid, 0.1, with_faults("pmt", [=](double) { return std::vector<Section>{pmt(sid, 0, kPcrPid, info, streams)}; }, f));
    if (temporary && i == 0) {
      // The temporary service shows the first service's components.
      mux.add_table(kTemporaryPmtPid, 0.1, with_faults("pmt", [=](double) {
        return std::vector<Section>{pmt(kTemporaryServiceId, 0, kPcrPid, info, streams)};
      }, f));
    }
  }

  {
    // A satellite NIT lists every stream of its network, its own first.
    const Bytes net = network_name_descriptor(ts.network_name);
    // Only the stream's own entry can name the engineering and the temporary service; the entries
    // of the other streams below are written without them.
    std::vector<NitTransportStream> list{
        {tsid, onid, nit_ts_descriptors(ts, c.opt.downloads && &ts == &c.spec.streams.front(), temporary)}};
    if (ts.wave == Wave::kBs)
      for (const auto& other : c.spec.streams)
        if (other.wave == Wave::kBs && other.network_id == ts.network_id && other.transport_stream_id != tsid)
          list.push_back({other.transport_stream_id, other.original_network_id, nit_ts_descriptors(other, false)});
    // The NIT is built once, and its source returns the same sections at every call. The section
    // limit decides how many sections the list is split into.
    auto sections = nit(true, ts.network_id, 0, net, list, c.opt.section_limit);
    mux.add_table(kNitPid, 1.0, with_faults("nit", [=](double) { return sections; }, f));
  }
  {
    // Used for this stream and for the others of its network, so a service is described in the
    // same way wherever its SDT appears. The reference capture is fine because the lambda is
    // called only within this block.
    auto services_of = [&c](const TransportStreamSpec& t) {
      std::vector<SdtService> services;
      for (const auto& s : t.services) {
        SdtService e;
        e.service_id = s.service_id;
        ByteWriter d;
        d.bytes(service_descriptor(s.service_type, t.broadcaster_name, s.name));
        // The CDT of a logo is the logo's own download_data_id (see the CDT below).
        if (s.logo_id) d.bytes(logo_transmission_descriptor_cdt(s.logo_id, kLogoVersion, s.logo_id));
        if (s.linkage_service_id) {
          Bytes priv;
          // The private data stays empty without a message; otherwise a message number comes
          // before the text.
          if (!s.linkage_message.empty()) {
            priv.push_back(0x01);  // message number
            const Bytes text = arib(s.linkage_message);
            priv.insert(priv.end(), text.begin(), text.end());
          }
          d.bytes(linkage_descriptor(t.transport_stream_id, t.original_network_id, s.linkage_service_id,
                                     c.opt.ca_alternative ? 0x03 : 0x04, priv));
        }
        e.descriptors = d.take();
        services.push_back(std::move(e));
      }
      return services;
    };
    std::vector<SdtService> own = services_of(ts);
    // The SDT lists the temporary service for the whole length of the stream, while the PAT names
    // it only inside the window.
    if (temporary) {
      SdtService e;
      e.service_id = kTemporaryServiceId;
      e.descriptors = service_descriptor(kTemporaryServiceType, ts.broadcaster_name, "臨時サービス");
      own.push_back(std::move(e));
    }
    auto sections = sdt(true, tsid, onid, 0, own, c.opt.section_limit);
    // A satellite stream also carries the SDT of the other streams of its network (0x46).
    if (ts.wave == Wave::kBs)
      for (const auto& other : c.spec.streams)
        if (other.wave == Wave::kBs && other.network_id == ts.network_id && other.transport_stream_id != tsid) {
          auto more = sdt(false, other.transport_stream_id, other.original_network_id, 0, services_of(other),
                          c.opt.section_limit);
          // The sections of the other streams join the same source, because they go out on the
          // SDT's PID with the same period.
          sections.insert(sections.end(), more.begin(), more.end());
        }
    mux.add_table(kSdtPid, 1.0, with_faults("sdt", [=](double) { return sections; }, f));
  }

  // Programme guide: present/following follow the stream time; the schedule is fixed.
  const int64_t now_jst = c.now_jst;
  // Must give the same midnight as programme_guide, since the schedule tables are laid out from
  // this day.
  const int64_t day0 = now_jst - (((now_jst % 86400) + 86400) % 86400);
  for (const auto& s : ts.services) {
    // Shared between the present/following source and the schedule source, which both outlive this
    // loop. It is not modified after hold_present.
    auto base = std::make_shared<std::vector<Programme>>(programme_guide(c.spec.now_utc, s));
    hold_present(base.get(), now_jst, c.opt.hold_present_seconds);
    const EitIds ids{s.service_id, tsid, onid};
    const ServiceSpec svc = s;
    const ServiceVideo video = video_of(ts, s, c.opt);
    const std::vector<EitChange> changes = c.opt.eit_changes;
    auto pf = [base, changes, ids, svc, video, now_jst](double t) {
      size_t applied = 0;
      // The guide is derived from the unchanged base at every call, so the result depends on the
      // time alone and not on how often or in what order the source was called.
      auto guide = std::make_shared<std::vector<Programme>>(guide_with_changes(*base, changes, svc.service_id, t, &applied));
      const int64_t at = now_jst + static_cast<int64_t>(t);
      const Programme* present = nullptr;
      const Programme* following = nullptr;
      uint8_t version = 0;  // a new present event, or a change of the guide, is a new version
      for (size_t k = 0; k < guide->size(); ++k) {
        // An open end lasts until the next programme starts.
        const int64_t end = (*guide)[k].duration >= 0 ? (*guide)[k].start_jst + (*guide)[k].duration
                            : k + 1 < guide->size() ? (*guide)[k + 1].start_jst
                                                    : INT64_MAX;
        if (at >= (*guide)[k].start_jst && at < end) {
          present = &(*guide)[k];
          if (k + 1 < guide->size()) following = &(*guide)[k + 1];
          // k moves on with each new programme, and a change adds 7 so that the version differs
          // even while the same programme goes on: programme 5 has version 5, and 12 after one
          // change. The mask keeps the field's five bits, so programme 30 after one change has
          // version 5.
          version = static_cast<uint8_t>((k + 7 * applied) & 0x1F);
        }
      }
      // The optionals own the events while the section is built; the pointers passed below are
      // valid only for that call, and a missing event is passed as null.
      std::optional<EitEvent> p, fo;
      if (present) p = to_event(*present, svc, video, true, true, at);
      if (following) fo = to_event(*following, svc, video, true, true, at);
      return eit_present_following(true, ids, version, p ? &*p : nullptr, fo ? &*fo : nullptr);
    };
    mux.add_table(kEitPid, 0.5, with_faults("eit", pf, f));
    // One-segment receivers read their guide from a PID of its own, so the same source is queued
    // there a second time.
    if (s.one_segment) mux.add_table(kLeitPid, 0.5, with_faults("eit", pf, f));
    // One schedule per number of changes applied; each change gives it a new version.
    std::vector<double> change_times;
    for (const auto& ch : changes)
      if (ch.service_id == s.service_id) change_times.push_back(ch.at);
    // Sorted because the changes may be given in any order, and each schedule below stands for one
    // more change in time.
    std::sort(change_times.begin(), change_times.end());
    auto schedules = std::make_shared<std::vector<std::vector<Section>>>();
    for (size_t n = 0; n <= change_times.size(); ++n) {
      size_t applied = 0;
      // -1 lies before the start of the stream, so the first entry is the guide without changes.
      // Two changes at 5 s and 9 s give three entries, built for -1, 5 and 9.
      const double when = n == 0 ? -1 : change_times[n - 1];
      const std::vector<Programme> guide = guide_with_changes(*base, changes, s.service_id, when, &applied);
      std::vector<EitEvent> basic, extended;
      for (const auto& p : guide) {
        // The running status in the schedule is worked out for the start of the stream and stays
        // fixed; only present/following follows the time.
        basic.push_back(to_event(p, s, video, true, false, now_jst));
        extended.push_back(to_event(p, s, video, false, true, now_jst));
      }
      const uint8_t version = static_cast<uint8_t>(applied & 0x1F);
      // The basic and extended tables share one version and are stored together, so a change
      // replaces both at once.
      std::vector<Section> schedule = eit_schedule(0x50, ids, version, day0, basic);
      std::vector<Section> ext = eit_schedule(0x58, ids, version, day0, extended);
      schedule.insert(schedule.end(), ext.begin(), ext.end());
      schedules->push_back(std::move(schedule));
    }
    auto schedule_at = [schedules, changes, base, id = s.service_id](double t) {
      size_t applied = 0;
      // Called only for the number of applied changes, which picks one of the prepared schedules;
      // building them for every call would repeat the work for eight days of events.
      guide_with_changes(*base, changes, id, t, &applied);
      // The limit keeps the index inside the list should more changes be counted than schedules
      // were prepared.
      return (*schedules)[std::min(applied, schedules->size() - 1)];
    };
    mux.add_table(kEitPid, 3.0, with_faults("eit", schedule_at, f), true);
  }

  const int tot_offset = c.opt.tot_offset_minutes;
  mux.add_table(kTotPid, 1.0, with_faults("tot", [now_jst, tot_offset](double t) {
    // The time of the next offset change is set 180 days ahead, so it does not fall within the
    // stream. Only the clock value in the next line moves with the stream time.
    const Bytes lto = local_time_offset_descriptor(now_jst + 180 * 86400, tot_offset);
    return std::vector<Section>{tot(now_jst + static_cast<int64_t>(t), lto)};
  }, f));

  {
    std::vector<ServiceEntry> list;
    for (const auto& s : ts.services) list.push_back({s.service_id, s.service_type});
    ByteWriter bd;
    bd.bytes(broadcaster_name_descriptor(ts.broadcaster_name)).bytes(service_list_descriptor(list));
    ByteWriter first;
    const uint8_t cycle[] = {0x01};
    const SiTableDescription params[] = {{0x40, Bytes{0x0A}}, {0x42, Bytes{0x02}}, {0x4E, Bytes(cycle, cycle + 1)}};
    first.bytes(si_parameter_descriptor(1, mjd_of(now_jst), params));
    // The waves differ in what follows the common part: terrestrial streams describe the
    // broadcaster's affiliation, satellite streams name themselves as the network's SI prime
    // stream.
    if (ts.wave == Wave::kTerrestrial) {
      const uint8_t affiliations[] = {0x01};
      const BroadcasterRef refs[] = {{onid, ts.broadcaster_id}};
      bd.bytes(extended_broadcaster_descriptor(tsid, affiliations, refs));
    } else {
      const SiTableDescription prime[] = {{0x50, Bytes{0x03}}};
      first.bytes(si_prime_ts_descriptor(1, mjd_of(now_jst), ts.network_id, tsid, prime));
    }
    std::vector<BitBroadcaster> broadcasters{{ts.broadcaster_id, bd.take()}};
    auto sections = bit(onid, 0, true, first.data(), broadcasters, c.opt.section_limit);
    mux.add_table(kBitPid, 2.0, with_faults("bit", [=](double) { return sections; }, f));
  }

  {
    // Logos: each logo under a download_data_id of its own (its logo_id), one section per logo
    // type 0-5 numbered by the type, as receivers keep one slot per type.
    std::vector<std::pair<uint16_t, uint32_t>> logos;
    // Services can share a logo, which is then sent once. In the preset's first stream the two
    // full services both have logo 1 and the one-segment service logo 2, so two logos of six types
    // make 12 sections.
    for (const auto& s : ts.services)
      if (s.logo_id && std::find_if(logos.begin(), logos.end(), [&](auto& l) { return l.first == s.logo_id; }) == logos.end())
        logos.push_back({s.logo_id, s.logo_rgb});
    struct Type { uint8_t type; int w, h; };
    static constexpr Type kTypes[] = {{0x00, 48, 24}, {0x01, 36, 24}, {0x02, 48, 27},
                                      {0x03, 72, 36}, {0x04, 54, 36}, {0x05, 64, 36}};
    std::vector<Section> sections;
    for (const auto& [id, rgb] : logos)
      for (const auto& t : kTypes)
        sections.push_back(cdt(id, onid, 0, t.type, 5, 0x01, {},
                               logo_data_module(t.type, id, kLogoVersion, logo_png(t.w, t.h, rgb))));
    // A stream whose services have no logo gets no CDT.
    if (!sections.empty()) mux.add_table(kCdtPid, 2.0, with_faults("cdt", [=](double) { return sections; }, f), true);
  }

  if (ts.wave == Wave::kCs) {
    std::vector<NbitInformation> info;
    const char* titles[] = {"受信機ソフトウェア更新のお知らせ", "放送休止のお知らせ"};
    const char* texts[] = {"１２月２０日未明にソフトウェアの更新を行います。", "設備点検のため早朝に放送を休止します。"};
    // titles and texts hold two entries each. The long board does not index them, so a higher
    // number of ordinary notices would need more entries first.
    const uint16_t notices = c.opt.long_board ? 60 : 2;
    for (uint16_t k = 0; k < notices; ++k) {
      NbitInformation i;
      i.information_id = static_cast<uint16_t>(k + 1);
      i.information_type = 0x2;
      i.keys = {static_cast<uint16_t>(0x0100 + k)};
      // The first notice of the long board has three keys instead of one, so that a notice with
      // several keys occurs too.
      if (c.opt.long_board && k == 0) i.keys = {0x0100, 0x0200, 0x0300};
      // The long board's notices are short, so that the joined table stays within one
      // section_length (4,095 bytes).
      const std::string number = std::to_string(k + 1);
      i.descriptors = c.opt.long_board ? board_information_descriptor("お知らせ" + number, "本文" + number)
                                       : board_information_descriptor(titles[k], texts[k]);
      info.push_back(std::move(i));
    }
    // The notices and the references to them are built from the same list, so their ids and keys
    // agree; both go out on one PID.
    auto sections = nbit(false, onid, 0, info);
    auto refs = nbit(true, onid, 0, info);
    sections.insert(sections.end(), refs.begin(), refs.end());
    mux.add_table(kNbitPid, 2.0, with_faults("nbit", [=](double) { return sections; }, f), true);
  }

  if (ts.wave == Wave::kBs) {
    for (const auto& s : ts.services) {
      if (!s.carousel_pid) continue;
      CarouselModule m{0x0001, 1, {}, {}};
      // A pattern of 21 letters fills 10,000 bytes. Its length does not divide the block size, so
      // blocks put together in the wrong order show up as broken text.
      for (size_t k = 0; k < 10000; ++k) m.data.push_back(static_cast<uint8_t>("QUARN-DOWNLOAD-MODULE"[k % 21]));
      const CarouselModule mods[] = {m};
      const DownloadModule dm[] = {{m.module_id, static_cast<uint32_t>(m.data.size())}};
      SdttContent content;
      content.schedules.push_back({now_jst + 3600, 3600});
      content.descriptors = download_content_descriptor(false, static_cast<uint32_t>(m.data.size()), kDownloadId, 0xFFFFFFFF,
                                                        0x0A0000, kCarouselTag, dm, "テスト更新");
      // Three contents (one per group of models), so that a section limit splits the table.
      std::vector<SdttContent> contents;
      for (uint8_t g = 0; g < 3; ++g) {
        SdttContent one = content;
        one.group = g;
        one.target_version = g;
        one.new_version = static_cast<uint16_t>(g + 1);
        contents.push_back(std::move(one));
      }
      std::vector<Section> trigger = sdtt_sections(0xFF, 0x00, 0, tsid, onid, s.service_id, contents, c.opt.section_limit);
      mux.add_table(kSdttPid, 3.0, with_faults("sdtt", [=](double) { return trigger; }, f), true);

      const std::string& fault = f.carousel_fault;
      // Adaptation bytes take room from the blocks, so that every DDB keeps its section limit.
      const uint8_t adaptation = fault == "adaptation" ? 4 : 0;
      // Four adaptation bytes lower the block size to 4,062. The DII below announces this reduced
      // size, as a receiver works out the number of blocks from it.
      const auto block_size = static_cast<uint16_t>(kModuleBlockSize - adaptation);
      Section info_section = dii(0x80000002, kDownloadId, block_size, mods);
      std::vector<Section> blocks = ddb(kDownloadId, block_size, m, adaptation);
      std::vector<Section> bad;
      // Block numbers start from 0: the three blocks of this module make the last number 2.
      const auto last = static_cast<uint8_t>(blocks.size() - 1);
      if (fault == "stale-version") {
        CarouselModule old = m;
        // The module is sent as version 1, so the stale blocks carry version 0. Their filler
        // differs from the real text, so a receiver that mixes the versions ends up with visibly
        // wrong data.
        old.version = static_cast<uint8_t>(m.version - 1);
        std::fill(old.data.begin(), old.data.end(), 0xEE);
        bad = ddb(kDownloadId, kModuleBlockSize, old);
        bad.pop_back();  // the current last block would complete the module
      } else if (fault == "beyond-count") {
        const Bytes filler(kModuleBlockSize, 0xBC);
        // With three blocks, numbers 0 to 2, the extra one has number 3, the first beyond the
        // count that the module's size gives.
        bad.push_back(ddb_block(kDownloadId, m.module_id, m.version, static_cast<uint16_t>(blocks.size()), last, filler));
      } else if (fault == "short-block") {
        // The two bad blocks add up to the right size: block 0 loses 100 bytes and has 3,966, and
        // the last one grows from 1,868 to 1,968. The module's total stays at 10,000, so a check
        // of the sum alone does not notice them.
        const size_t cut = 100, tail = m.data.size() - size_t{last} * kModuleBlockSize;
        bad.push_back(ddb_block(kDownloadId, m.module_id, m.version, 0, last,
                                std::span(m.data).subspan(0, kModuleBlockSize - cut)));
        const Bytes longer(tail + cut, 0x5B);
        bad.push_back(ddb_block(kDownloadId, m.module_id, m.version, last, last, longer));
      }
      // The bad blocks come first, so a receiver that accepts them has filled those places before
      // the good blocks arrive.
      blocks.insert(blocks.begin(), bad.begin(), bad.end());
      mux.add_table(s.carousel_pid, 1.0, with_faults("dii", [=](double) { return std::vector<Section>{info_section}; }, f));
      mux.add_table(s.carousel_pid, 1.0, with_faults("ddb", [=](double) { return blocks; }, f), true);
    }
  }
  if (c.opt.downloads) add_downloads(mux, c);
  if (c.opt.receiver_tables) add_receiver_tables(mux, c);
}

// Captions every three seconds (management data, then a statement), superimposed text once
// (after its management data).
void add_captions(Muxer& mux, const ServiceSpec& s, const GenerateOptions& opt) {
  std::vector<PesUnit> units;
  int n = 1;
  // Statements come at 1.5 s, 4.5 s, 7.5 s and so on; a stream of 10 s has three, and one of 1.5 s
  // or less has none.
  for (double t = 1.5; t < opt.seconds; t += 3.0, ++n) {
    // Every other statement comes in data group set B, as a new caption management would.
    const bool set_b = (n % 2) == 0;
    // The management data and its statement use the same data group set and lie 10 ms apart, in
    // this order, as a statement is read with the management data before it.
    units.push_back({t, caption_management_pes(mux.clock_90k(t), 0, set_b), false});
    const std::string text = "字幕テスト" + std::to_string(n) + "：" + s.name + "をご覧の皆さん、こんにちは。";
    units.push_back({t + 0.01, caption_text_pes(mux.clock_90k(t + 0.01), text, static_cast<uint8_t>(n & 1), set_b), false});
  }
  mux.add_pes(s.caption_pid, std::move(units));
  if (s.superimpose_pid) {
    // Management data first: a receiver presents statements only of an announced data group set.
    const double at = std::min(2.0, opt.seconds / 2);
    std::vector<PesUnit> sup{{at * 0.5, superimpose_management_pes(), false},
                             {at, superimpose_text_pes("お知らせ：これはテスト放送です。"), false}};
    mux.add_pes(s.superimpose_pid, std::move(sup));
  }
}

struct ServiceMedia { VideoParams video; AudioParams audio; };

// The parameters of both media kinds come from here, for prepare_streams as well as for add_media.
// If the two worked them out separately, the prepared files might not be the ones asked for later.
ServiceMedia media_of(const TransportStreamSpec& ts, const ServiceSpec& s, const GenerateOptions& opt) {
  ServiceMedia m;
  m.video = video_of(ts, s, opt).params;
  m.video.seconds = m.audio.seconds = opt.seconds + 1;  // the muxer cuts the tail
  m.audio.tone_hz = s.tone_hz;
  if (s.one_segment) m.audio.bitrate_kbps = 48;
  // Surround sound applies to the full services only; one-segment audio keeps its channels and its
  // low bit rate.
  if (opt.surround && !s.one_segment) {
    m.audio.channels = 6;
    m.audio.bitrate_kbps = 320;
  }
  return m;
}

// Has ffmpeg make, all at once, whatever the given streams need that the cache lacks.
std::string prepare_streams(const BroadcastSpec& spec, size_t first, size_t end, const GenerateOptions& opt) {
  // Without media there is nothing to prepare, and the empty text means success, as in the other
  // functions that return an error text.
  if (!opt.media) return {};
  std::vector<VideoParams> videos;
  std::vector<AudioParams> audios;
  // The end is cut to the number of streams, so a range that is too long is harmless.
  for (size_t i = first; i < end && i < spec.streams.size(); ++i)
    for (const auto& s : spec.streams[i].services) {
      const ServiceMedia m = media_of(spec.streams[i], s, opt);
      videos.push_back(m.video);
      audios.push_back(m.audio);
    }
  return prepare_media(videos, audios, opt.cache_dir);
}

// The units' ADTS frames with broadcast headers and CRC, one for one.
std::string protect_audio(std::vector<AccessUnit>* units) {
  // The frames are rewritten as one stream and then dealt back to the units in order, so the times
  // of the units stay as they were.
  Bytes es;
  for (const auto& u : *units) es.insert(es.end(), u.data.begin(), u.data.end());
  std::vector<Bytes> frames = broadcast_adts(std::move(es));
  // The way back relies on one frame per unit. An unequal count, which includes the empty result
  // for a broken stream, is reported before a unit has been changed.
  if (frames.size() != units->size()) return "ADTS frames the AAC parse does not take";
  for (size_t i = 0; i < frames.size(); ++i) (*units)[i].data = std::move(frames[i]);
  return {};
}

std::string add_media(Muxer& mux, const TransportStreamSpec& ts, const ServiceSpec& s, const GenerateOptions& opt) {
  const ServiceMedia m = media_of(ts, s, opt);
  const VideoParams& vp = m.video;
  const AudioParams& ap = m.audio;
  MediaResult v = make_video(vp, opt.cache_dir);
  if (!v.error.empty()) return v.error;
  MediaResult a = make_audio(ap, opt.cache_dir);
  if (!a.error.empty()) return a.error;
  // The CRC has to be added before the units are packed into PES packets below, as it makes the
  // frames longer.
  if (opt.adts_crc && !s.one_segment) {
    std::string failed = protect_audio(&a.units);
    if (!failed.empty()) return failed;
  }
  std::vector<PesUnit> vu, au;
  const uint8_t video_stream_id = 0xE0;
  for (const auto& u : v.units) {
    const double dts = kMediaStart + u.time;
    // The one time serves twice: it schedules the unit in the muxer and is written as its time
    // stamp. The key flag travels along for video; audio units pass false.
    vu.push_back({dts, pes_packet(video_stream_id, mux.clock_90k(dts), std::nullopt, u.data), u.key});
  }
  for (const auto& u : a.units) {
    const double dts = kMediaStart + u.time;
    au.push_back({dts, pes_packet(0xC0, mux.clock_90k(dts), std::nullopt, u.data), false});
  }
  mux.add_pes(s.video_pid, std::move(vu));
  // The second audio component is a copy of the first, so it must be queued before the list is
  // moved away in the next line.
  if (s.second_audio_pid) mux.add_pes(s.second_audio_pid, au);
  mux.add_pes(s.audio_pid, std::move(au));
  return {};
}

std::string json_escape(const std::string& s) {
  std::string o;
  for (char ch : s) {
    // Where char is signed, the bytes of UTF-8 text would be negative and count as control
    // characters below; unsigned, they pass through unchanged.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') { o += '\\'; o += ch; }
    else if (u < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", u); o += b; }
    else o += ch;
  }
  return o;
}

std::string iso_jst(int64_t utc) {
  const int64_t jst = jst_seconds(utc);
  const quarn::broadcast::CivilDateTime c = quarn::broadcast::split_seconds(jst);
  char b[128];
  std::snprintf(b, sizeof b, "%04lld-%02u-%02uT%02u:%02u:%02u+09:00", static_cast<long long>(c.date.year), c.date.month,
                c.date.day, c.hour, c.minute, c.second);
  return b;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) { return quarn::broadcast::days_from_civil(y, m, d); }

}  // namespace

namespace {

// Sets up the muxer of stream `index` and runs it into `sink`.
GeneratedStream generate(const BroadcastSpec& spec, size_t index, const GenerateOptions& opt, const Muxer::Sink& sink) {
  GeneratedStream out;
  if (index >= spec.streams.size()) { out.error = "no transport stream " + std::to_string(index); return out; }
  if (opt.packet_size != 188 && opt.packet_size != 192) { out.error = "packet size must be 188 or 192"; return out; }
  // Written as a negation so that a length that is not a number is refused too.
  if (!(opt.seconds > 0) || opt.seconds > kMaxSeconds) { out.error = "length must be above 0 and at most 600 s"; return out; }
  if (opt.media && opt.cache_dir.empty()) { out.error = "a cache directory is needed for the media"; return out; }
  // Finds the files in the cache when write_broadcast has prepared all streams beforehand, and
  // makes them here when a single stream is generated.
  if (std::string e = prepare_streams(spec, index, index + 1, opt); !e.empty()) { out.error = e; return out; }
  const TransportStreamSpec& ts = spec.streams[index];
  MuxConfig mc;
  mc.seconds = opt.seconds;
  mc.packet_size = opt.packet_size;
  Muxer mux(mc);
  Context c{spec, ts, opt, jst_seconds(spec.now_utc)};
  for (size_t i = 0; i < spec.streams.size(); ++i)
    if (spec.streams[i].wave == Wave::kTerrestrial) {
      // The search ends at the first terrestrial stream whatever the index, so at most one stream
      // of the broadcast gets the flag.
      c.first_terrestrial = i == index;
      break;
    }
  add_tables(mux, c);
  mux.add_pcr(kPcrPid);
  for (size_t i = 0; i < ts.services.size(); ++i) {
    add_captions(mux, ts.services[i], opt);
    if (opt.media)
      if (std::string e = add_media(mux, ts, ts.services[i], opt); !e.empty()) { out.error = e; return out; }
  }
  if (!ts.services.empty()) {
    const ServiceSpec& first = ts.services.front();
    MuxFaults mf;
    // Without media the video PID has no packets to damage, so the faults go to the first
    // service's PMT instead.
    const uint16_t target = opt.media ? first.video_pid : first.pmt_pid;
    if (opt.faults.discontinuity) { mf.discontinuity_pid = target; mf.discontinuity_at = opt.seconds / 2; }
    // Placed 0.1 s after the discontinuity, so that both faults can be seen one after the other on
    // the same PID.
    if (opt.faults.scrambled) { mf.scrambled_pid = target; mf.scrambled_at = opt.seconds / 2 + 0.1; }
    if (opt.faults.empty_pid) mf.empty_pid = kEmptyFaultPid;
    mux.set_faults(mf);
  }
  if (!mux.run(sink)) out.error = "cannot write the stream";
  // The bit rate is filled in even when the sink refused data; callers have to look at the error
  // first.
  out.bitrate = mux.bitrate();
  return out;
}

}  // namespace

GeneratedStream generate_transport_stream(const BroadcastSpec& spec, size_t index, const GenerateOptions& opt) {
  Bytes data;
  GeneratedStream out = generate(spec, index, opt, [&](const uint8_t* d, size_t n) {
    data.insert(data.end(), d, d + n);
    return true;
  });
  out.data = std::move(data);
  return out;
}

GeneratedStream generate_transport_stream_file(const BroadcastSpec& spec, size_t index, const GenerateOptions& opt,
                                               const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return {{}, 0, "cannot write " + path};
  GeneratedStream out = generate(spec, index, opt, [&](const uint8_t* d, size_t n) {
    f.write(reinterpret_cast<const char*>(d), static_cast<std::streamsize>(n));
    // The stream's state is the sink's answer, so a failed write, such as on a full disk, stops
    // the muxer early.
    return static_cast<bool>(f);
  });
  // Closed before the last check because the stream buffers its output, and the final part may
  // fail only when it is flushed.
  f.close();
  if (out.error.empty() && !f) out.error = "cannot write " + path;
  return out;
}

std::string channel_map_json(const BroadcastSpec& spec, const GenerateOptions& opt, const std::vector<uint64_t>& bitrates) {
  std::string j = "{\n  \"format\": 1,\n";
  j += "  \"packet_size\": " + std::to_string(opt.packet_size) + ",\n";
  // Rounded up to whole seconds: 9.5 s is written as 10.
  j += "  \"seconds\": " + std::to_string(static_cast<int64_t>(std::ceil(opt.seconds))) + ",\n";
  j += "  \"jst_start\": \"" + iso_jst(spec.now_utc) + "\",\n";
  j += "  \"transport_streams\": [";
  for (size_t i = 0; i < spec.streams.size(); ++i) {
    const auto& ts = spec.streams[i];
    // The separator is written before each entry except the first, which leaves no comma after the
    // last one, as JSON requires.
    j += i ? ",\n    {" : "\n    {";
    j += "\"file\": \"" + json_escape(ts.file_name) + "\", ";
    j += std::string("\"wave\": \"") + (ts.wave == Wave::kBs ? "bs" : ts.wave == Wave::kCs ? "cs" : "terrestrial") + "\", ";
    j += "\"channel\": " + std::to_string(ts.channel) + ", ";
    j += "\"frequency_khz\": " + std::to_string(ts.frequency_khz) + ",\n     ";
    j += "\"transport_stream_id\": " + std::to_string(ts.transport_stream_id) + ", ";
    j += "\"original_network_id\": " + std::to_string(ts.original_network_id) + ", ";
    j += "\"network_id\": " + std::to_string(ts.network_id) + ",\n     ";
    j += "\"network_name\": \"" + json_escape(ts.network_name) + "\", ";
    j += "\"ts_name\": \"" + json_escape(ts.ts_name) + "\", ";
    j += "\"remote_control_key_id\": " + std::to_string(ts.remote_control_key_id) + ", ";
    // The list runs parallel to the streams; a stream without an entry gets 0.
    j += "\"bitrate\": " + std::to_string(i < bitrates.size() ? bitrates[i] : 0) + ",\n     ";
    j += "\"services\": [";
    for (size_t k = 0; k < ts.services.size(); ++k) {
      const auto& s = ts.services[k];
      j += k ? ",\n       {" : "\n       {";
      j += "\"service_id\": " + std::to_string(s.service_id) + ", ";
      j += "\"name\": \"" + json_escape(s.name) + "\", ";
      j += "\"service_type\": " + std::to_string(s.service_type) + ", ";
      j += std::string("\"one_segment\": ") + (s.one_segment ? "true" : "false") + ",\n        ";
      j += "\"pmt_pid\": " + std::to_string(s.pmt_pid) + ", ";
      j += "\"pcr_pid\": " + std::to_string(kPcrPid) + ", ";
      j += "\"video_pid\": " + std::to_string(s.video_pid) + ", ";
      // Asked from the same function that the PMT uses, with the same options, so the map and the
      // stream name the same codec.
      j += "\"video_stream_type\": " + std::to_string(video_of(ts, s, opt).stream_type) + ", ";
      j += "\"audio_pid\": " + std::to_string(s.audio_pid) + ", ";
      j += "\"caption_pid\": " + std::to_string(s.caption_pid) + ", ";
      j += "\"logo_id\": " + std::to_string(s.logo_id) + "}";
    }
    j += "]}";
  }
  j += "\n  ]\n}\n";
  return j;
}

std::string write_broadcast(const BroadcastSpec& spec, const GenerateOptions& opt, const std::string& out_dir) {
  if (!paths::make_dirs(out_dir, 0755)) return "cannot create " + out_dir;
  // Prepares the media of all streams in one go, where ffmpeg can work on them together, instead
  // of stream by stream. A missing cache directory is not reported here but by generate.
  if (opt.media && !opt.cache_dir.empty())
    if (std::string e = prepare_streams(spec, 0, spec.streams.size(), opt); !e.empty()) return e;
  std::vector<uint64_t> rates;
  for (size_t i = 0; i < spec.streams.size(); ++i) {
    const std::string path = paths::join(out_dir, spec.streams[i].file_name);
    GeneratedStream g = generate_transport_stream_file(spec, i, opt, path);
    // The first failure ends the run: files written before it remain, and the channel map is not
    // written.
    if (!g.error.empty()) return spec.streams[i].file_name + ": " + g.error;
    // Appended in the order of the streams, which channel_map_json relies on.
    rates.push_back(g.bitrate);
  }
  const std::string map = paths::join(out_dir, "channels.json");
  std::ofstream f(map, std::ios::trunc);
  f << channel_map_json(spec, opt, rates);
  if (!f) return "cannot write " + map;
  return {};
}

// Reads FROM-TO with an optional :AREA. "10-20:5" gives a window from 10 s to 20 s for area 5;
// without the last part the default area stays. The caller's window is written only when the whole
// text is valid.
bool parse_emergency(const std::string& text, EmergencyWindow* out) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  const size_t colon = text.find(':', dash);
  const std::string from = text.substr(0, dash);
  const std::string to = text.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1);
  char* end = nullptr;
  EmergencyWindow w;
  w.on = true;
  w.from = std::strtod(from.c_str(), &end);
  // The dash is not the first character, so the start is not empty here. Anything left over after
  // the number fails, and the negated comparison also refuses a value that is not a number.
  if (*end != '\0' || !(w.from >= 0)) return false;
  w.to = std::strtod(to.c_str(), &end);
  // An empty end needs a test of its own: strtod then stops at the terminating zero, just as it
  // does after a complete number.
  if (to.empty() || *end != '\0' || !(w.to > w.from)) return false;
  if (colon != std::string::npos) {
    const std::string area = text.substr(colon + 1);
    const long a = std::strtol(area.c_str(), &end, 10);
    // The area code must fit the 12 bits that the upper limit shows.
    if (area.empty() || *end != '\0' || a < 1 || a > 0xFFF) return false;
    w.area_code = static_cast<uint16_t>(a);
  }
  *out = w;
  return true;
}

bool parse_video_size(const std::string& text, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  // The extra character detects trailing text: "1440x1080" fills two fields and passes,
  // "1440x1080p" fills three and is refused.
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
  // Odd sizes are refused because 4:2:0 video halves both dimensions for colour. The height may
  // reach 1,088, which is 1,080 rounded up to whole macroblocks of 16 lines.
  if (w < 16 || w > 1920 || h < 16 || h > 1088 || w % 2 || h % 2) return false;
  *width = w;
  *height = h;
  return true;
}

// The same FROM-TO form as in parse_emergency but without an area: "5-15" is taken, while "5-15:1"
// fails because text is left after the second number.
bool parse_temporary(const std::string& text, TemporaryWindow* out) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  const std::string from = text.substr(0, dash), to = text.substr(dash + 1);
  char* end = nullptr;
  TemporaryWindow w;
  w.on = true;
  w.from = std::strtod(from.c_str(), &end);
  if (*end != '\0' || !(w.from >= 0)) return false;
  w.to = std::strtod(to.c_str(), &end);
  if (to.empty() || *end != '\0' || !(w.to > w.from)) return false;
  *out = w;
  return true;
}

bool parse_time(const std::string& text, int64_t& utc) {
  if (!text.empty() && text[0] == '@') {
    try {
      size_t used = 0;
      long long v = std::stoll(text.substr(1), &used);
      // stoll counts from behind the @ sign, so one is added before comparing with the length of
      // the text. Text after the number fails here; a missing or overflowing number throws and
      // ends in the handler below.
      if (used + 1 != text.size()) return false;
      utc = v;
      return true;
    } catch (...) {
      return false;
    }
  }
  int y, mo, d, h, mi, s;
  char tail[16] = {};
  const int got = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &y, &mo, &d, &h, &mi, &s, tail);
  // Six fields are the full date and time; a seventh is the zone. Fewer than six means that the
  // text does not have the expected form.
  if (got < 6 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  const std::string zone = got == 7 ? tail : "";
  int64_t offset;
  // A time without a zone is taken as Japanese time.
  if (zone.empty() || zone == "+09:00") offset = kJstOffsetSeconds;
  else if (zone == "Z" || zone == "+00:00") offset = 0;
  else return false;
  // The fields are counted as if they were UTC, and the zone's offset is then taken off:
  // 1970-01-01T09:00:00 without a zone is 32,400 - 32,400 = 0.
  utc = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
  return true;
}

}  // namespace quarn::tsgen
