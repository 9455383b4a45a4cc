/*
 * Walks a program stream pack by pack, rewrites its RDI packs in place and collects one entry per
 * VOBU, the stream attributes, and the VOB's start and end times. AnalyzeParams binds the two
 * result objects first, AnalyzeVOB may then take the stream in several buffers of whole packs, and
 * SetLastEntry closes the last VOBU. Time is counted in tenths of a frame, 10 units per picture
 * and 5 per repeated field, and playback times and RDI times both derive from it. Counters and the
 * last video bytes stay in the object between calls.
 */
#include "disc-writer/dvd/vrlib/vro_analyzer.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kPack = 2048;
constexpr uint32_t kPackHeader = 14;
constexpr uint32_t kSystemHeader = 24;

bool StartCode(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

// MPEG audio bit rates in kbit/s by ID bit (0: MPEG-2 lower sampling rates, 1: MPEG-1), layer
// (I, II, III) and bit-rate index.
const uint16_t cKBitPerSec[2][3][15] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};

// The attribute code of an MPEG audio bit rate; 0 for a rate without one.
uint8_t MpegBitRateCode(uint16_t kbps) {
  static const uint16_t kRates[] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  for (uint8_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
    if (kRates[i] == kbps) return i + 1;
  return 0;
}

// AC-3 channel code by acmod (9: dual mono, otherwise channels - 1).
const uint8_t cChannels[8] = {9, 0, 1, 2, 2, 3, 3, 4};
// AC-3 bit-rate code by frame size code: below 64 kbit/s the rate itself, then 1 to 12 for 64
// to 448 kbit/s, then the low byte of 512, 576 and 640.
const uint8_t cBitRate[38] = {32, 32, 40, 40, 48, 48, 56, 56, 1,  1,  2,  2,  3,    3,    4,    4,    5,    5,    6,
                              6,  7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 0x00, 0x00, 0x40, 0x40, 0x80, 0x80};

}  // namespace

CVROAnalyzer* NewVROAnalyzer() { return new (std::nothrow) CVROAnalyzer(); }

int32_t CVROAnalyzer::AnalyzeParams(VOBU_ENT_mg* entries, stVOB_STI* sti) {
  entries_ = entries;
  sti_ = sti;
  if (!sti_) return 0;
  sti_->audio[0].application_flag = 0;
  sti_->audio[1].application_flag = 0;
  // Zero values are taken as not yet analysed. A caller that passes filled attributes keeps the
  // video ones, and with a non-zero bitrate its audio channels become the reference for the change
  // test.
  sequence_pending_ = sti_->video_compression_mode == 0 && sti_->video_resolution == 0;
  audio_pending_[0] = sti_->audio[0].bitrate == 0;
  audio_pending_[1] = sti_->audio[1].bitrate == 0;
  return 0;
}

// The declared length is clamped to the pack, so a packet never reaches into the next one. A
// length field of 0x07EC is 2028, plus the 6 bytes up to its end 2034, exactly what is left after
// a 14-byte pack header.
CVROAnalyzer::Packet CVROAnalyzer::PacketAt(uint8_t* pack, uint32_t offset) {
  const uint32_t room = kPack - offset;
  uint32_t length = room;
  if (room >= 6) {
    const uint32_t declared = 6u + (uint32_t{pack[offset + 4]} << 8 | pack[offset + 5]);
    if (declared < length) length = declared;
  }
  return {pack + offset, length};
}

// Gives the presentation time after the pictures counted so far. With 25 units and a start
// extension of 200 there are 2 whole frames and an odd field: x is 350, so the base grows by two
// frame durations, 1501 and a carry of 1, and the extension becomes 50.
_PTM_ CVROAnalyzer::TimeAtUnits() const {
  const uint64_t frames = vob_units_ / 10;
  const uint32_t odd = vob_units_ % 10 ? 1 : 0;  // an odd field: 1501.5 units of 90 kHz
  const uint32_t x = 150 * odd + start_extension_;
  const uint32_t base = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(start_base_)) +
                                              FrameDuration() * frames + 1501u * odd + x / 300);
  return {base, static_cast<uint16_t>(x % 300)};
}

int32_t CVROAnalyzer::AnalyzeVOB(uint8_t* data, uint32_t length) {
  if (!entries_ || !sti_) return kVroNotBound;
  const uint32_t packs = length / kPack;
  int32_t result = 0;
  // The sequence header opens the first video packet; its attributes are wanted before the
  // first RDI pack is converted.
  if (start_base_ == -1 && sequence_pending_) {
    for (uint32_t i = 0; i < packs && sequence_pending_; ++i) {
      uint8_t* pack = data + size_t{i} * kPack;
      if (!StartCode(pack, 0xBA)) break;
      uint32_t at = kPackHeader;
      if (StartCode(pack + at, 0xBB)) at += kSystemHeader;
      if (!StartCode(pack + at, 0xE0)) continue;
      const Packet v = PacketAt(pack, at);
      if (v.length >= 9 && 9u + v.p[8] <= v.length) AnalyzeSequence(v.p + 9 + v.p[8], v.length - 9 - v.p[8]);
      break;
    }
  }
  for (uint32_t i = 0; i < packs; ++i) {
    uint8_t* pack = data + size_t{i} * kPack;
    ++packs_;
    if (!StartCode(pack, 0xBA)) {
      result = kVroBadPack;
      break;
    }
    uint8_t* code = pack + kPackHeader;
    if (code[0] != 0 || code[1] != 0 || code[2] != 1) {
      result = kVroBadPack;
      break;
    }
    const uint8_t id = code[3];
    if (id == 0xBB) {
      // packs_ already counts the pack that opens the new VOBU, so the plain difference is the old
      // one's size. If VOBUs start at packs 1 and 12, the first has 12 - 1 = 11 packs;
      // SetLastEntry has no such extra pack and adds 1.
      if (vobu_ > 0) CloseVOBU(packs_ - vobu_first_pack_);
      ++vobu_;
      vobu_first_pack_ = packs_;
      vobu_units_ = 0;
      // 1 doubles as the mark for not measured yet: the second picture normally replaces it, and a
      // sequence end code does so only while it is still 1.
      first_ref_size_ = 1;
      progressive_sequence_ = false;
      const uint32_t at = kPackHeader + kSystemHeader;
      const Packet p = PacketAt(pack, at);
      if (StartCode(pack + at, 0xBF)) {
        ConvertRDI(p);
      } else {
        AnalyzeVideo(p);
        audio_packs_ = 0;
      }
    } else if (id == 0xE0) {
      AnalyzeVideo(PacketAt(pack, kPackHeader));
      audio_packs_ = 0;
    } else if (id == 0xBD) {
      AnalyzePrivateAudio(PacketAt(pack, kPackHeader));
      ++audio_packs_;
    } else if (id == 0xC0 || id == 0xD0) {
      AnalyzeMpegAudio(PacketAt(pack, kPackHeader), 0, id);
      if (sti_->AST_Ns != 2) sti_->AST_Ns = 1;
      ++audio_packs_;
    } else if (id == 0xC1 || id == 0xD1) {
      AnalyzeMpegAudio(PacketAt(pack, kPackHeader), 1, id);
      sti_->AST_Ns = 2;
      ++audio_packs_;
    } else {
      result = kVroBadPack;
      break;
    }
  }
  rdi_time_ = nullptr;  // the buffer is the caller's again
  return result;
}

void CVROAnalyzer::CloseVOBU(uint32_t size) {
  entries_->Set(vobu_, first_ref_size_, vobu_units_ / 5, size);
}

// Has to follow the last AnalyzeVOB, since no further system header comes to close the last VOBU.
// A second call adds no entry, because the list ignores a number that is not its count plus 1.
int32_t CVROAnalyzer::SetLastEntry() {
  if (!entries_) return 0;
  if (vobu_ > 0) CloseVOBU(packs_ - vobu_first_pack_ + 1);
  const _PTM_ end = TimeAtUnits();
  end_base_ = end.base;
  end_extension_ = end.extension;
  return 0;
}

void CVROAnalyzer::ConvertRDI(const Packet& rdi) {
  if (rdi.length != kPack - kPackHeader - kSystemHeader) return;
  uint8_t* p = rdi.p;
  p[6] = 0x50;
  const _PTM_ t = TimeAtUnits();
  p[9] = t.base >> 24;
  p[10] = (t.base >> 16) & 0xFF;
  p[11] = (t.base >> 8) & 0xFF;
  p[12] = t.base & 0xFF;
  p[13] = 0;
  p[14] = static_cast<uint8_t>(t.extension);
  std::memset(p + 18, 0xFF, 5);
  rdi_time_ = vobu_ == 1 ? p + 9 : nullptr;
}

void CVROAnalyzer::AddLeadingFields(uint32_t fields, uint16_t temporal_reference) {
  if (vobu_ != 1 || first_i_pts_ < 0 || (temporal_reference & 0xFF) >= first_i_tr_) return;
  leading_fields_ = static_cast<uint8_t>(leading_fields_ + fields);
  start_base_ = static_cast<uint32_t>(first_i_pts_ - (leading_fields_ / 2) * 3003 - (leading_fields_ % 2) * 1501);
  if (rdi_time_) {
    const uint32_t b = static_cast<uint32_t>(start_base_);
    rdi_time_[0] = b >> 24, rdi_time_[1] = (b >> 16) & 0xFF, rdi_time_[2] = (b >> 8) & 0xFF, rdi_time_[3] = b & 0xFF;
  }
}

void CVROAnalyzer::AnalyzeVideo(const Packet& v) {
  if (v.length < 9 || 9u + v.p[8] > v.length) return;
  uint8_t* payload = v.p + 9 + v.p[8];
  const uint32_t n = v.length - 9 - v.p[8];
  const int64_t t = GetVideoPTS(v.p, v.length);
  // Has to come before the rewrite below, because it sets the wide attribute from aspect code 3,
  // which the rewrite turns into 2 (a byte of 0x34 becomes 0x24).
  if (sequence_pending_) AnalyzeSequence(payload, n);
  // A 16:9 sequence header is written as 4:3 (the attributes keep 16:9).
  if (n >= 8 && StartCode(payload, 0xB3) && (payload[7] >> 4) == 3) payload[7] = (payload[7] & 0x0F) | 0x20;

  const size_t carried = carried_.size();
  carried_.insert(carried_.end(), payload, payload + n);
  if (carried_.size() <= 8) return;
  const size_t scan_end = carried_.size() - 8;  // 8 bytes after every start code stay readable
  // The last bytes scanned in the previous call may have been the beginning of a start code. The
  // saved state puts those prefix bytes back into the window, so that the first byte here can
  // complete it.
  uint32_t window = prefix_state_ == 3 ? 0xFF000001u : prefix_state_ == 2 ? 0xFFFF0000u
                    : prefix_state_ == 1 ? 0xFFFFFF00u : 0xFFFFFFFFu;
  bool header_in_carried = false;
  const uint8_t* b = carried_.data();
  for (size_t i = 0; i < scan_end; ++i) {
    window = window << 8 | b[i];
    if ((window & 0xFFFFFF00u) != 0x100u) continue;
    // The code's first byte was carried over, or is this payload's first byte.
    const bool in_carried = static_cast<int64_t>(i) - 3 <= static_cast<int64_t>(carried);
    const uint8_t code = b[i];
    if (code == 0x00) {
      const uint16_t tr = static_cast<uint16_t>(b[i + 1] << 2 | b[i + 2] >> 6);
      const uint8_t type = (b[i + 2] >> 3) & 7;
      last_temporal_reference_ = tr;
      if (type == 1 && t > 0 && vobu_ == 1) {
        start_base_ = t & 0xFFFFFFFF;
        first_i_tr_ = tr & 0xFF;
        first_i_pts_ = t;
        leading_fields_ = 0;
        if (rdi_time_) {
          const uint32_t s = static_cast<uint32_t>(t);
          rdi_time_[0] = s >> 24, rdi_time_[1] = (s >> 16) & 0xFF, rdi_time_[2] = (s >> 8) & 0xFF, rdi_time_[3] = s & 0xFF;
          rdi_time_[4] = rdi_time_[5] = 0;
        }
      } else if (t > 0 && vobu_ == 2) {
        rdi_time_ = nullptr;
        first_i_pts_ = -1;
      }
      vob_units_ += 10;
      vobu_units_ += 10;
      AddLeadingFields(2, tr);
      if (vobu_units_ >= 20 && vobu_units_ <= 29) {
        // The second picture of the VOBU: the packs up to here hold the first reference picture.
        int64_t size = int64_t{packs_} - vobu_first_pack_ + 1;
        // The new picture began in the carried bytes or at this payload's first byte, so neither
        // this pack nor the audio packs just before it hold any of the reference picture. In pack
        // 5 of a VOBU, after one audio pack, 5 becomes 3. AnalyzeVOB clears audio_packs_ only
        // after this method returns.
        if (in_carried) size = size - 1 - audio_packs_;
        if (header_in_carried) --size;
        first_ref_size_ = static_cast<uint8_t>(size);
      }
    } else if (code == 0xB5 && (b[i + 1] >> 4) == 8) {
      const bool top_field_first = b[i + 4] >> 7, repeat_first_field = (b[i + 4] >> 1) & 1;
      const bool progressive_frame = b[i + 5] >> 7;
      if (progressive_frame && repeat_first_field) {
        // Outside a progressive sequence one repeated field is half a picture: four pictures of
        // which two repeat a field give 40 + 10 = 50 units, or 10 fields.
        uint32_t units = 5, fields = 1;
        if (progressive_sequence_) {
          units = top_field_first ? 20 : 10;
          fields = top_field_first ? 4 : 2;
        }
        vob_units_ += units;
        vobu_units_ += units;
        AddLeadingFields(fields, last_temporal_reference_);
      }
    } else if (code == 0xB7) {
      if (first_ref_size_ == 1) first_ref_size_ = static_cast<uint8_t>(packs_ - vobu_first_pack_ + 1);
    }
    if (in_carried && (code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB8)) header_in_carried = true;
  }
  // After a picture start code the last byte is the 0x00 of the code itself, which must not be
  // taken as the first zero of another prefix.
  if (window == 0x00000100u) prefix_state_ = 0;
  else if ((window & 0xFFFFFF) == 1) prefix_state_ = 3;
  else if ((window & 0xFFFF) == 0) prefix_state_ = 2;
  else if ((window & 0xFF) == 0) prefix_state_ = 1;
  else prefix_state_ = 0;
  carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(scan_end));
}

// Steps from header to header by their known lengths and stops at the first bytes that are no
// start code. A payload that is too short or has no sequence header returns with sequence_pending_
// still set, so a later video packet is tried.
void CVROAnalyzer::AnalyzeSequence(uint8_t* s, uint32_t length) {
  if (length < 150) return;
  uint32_t width = 0, height = 0, display_width = 0;
  uint8_t aspect = 0;
  bool mpeg2 = false, sequence = false, display = false;
  uint32_t pos = 0;
  while (pos + 4 <= length && s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1) {
    const uint8_t code = s[pos + 3];
    const uint32_t left = length - pos;
    if (code == 0xB3) {
      if (left < 12) break;
      width = uint32_t{s[pos + 4]} << 4 | s[pos + 5] >> 4;
      height = (uint32_t{s[pos + 5]} & 0x0F) << 8 | s[pos + 6];
      aspect = s[pos + 7] >> 4;
      sequence = true;
      uint32_t step = 12;
      // Without an intra matrix the non-intra flag is bit 0 of byte 11, otherwise bit 0 of byte
      // 75. With both matrices the header takes 12 + 64 + 64 = 140 bytes.
      const bool intra = s[pos + 11] & 2;
      if (intra) {
        step += 64;
        if (left < step) break;
        if (s[pos + step - 1] & 1) step += 64;  // the non-intra matrix flag closes the intra matrix
      } else if (s[pos + 11] & 1) {
        step += 64;
      }
      pos += step;
    } else if (code == 0xB5) {
      if (left < 5) break;
      const uint8_t ext = s[pos + 4] >> 4;
      if (ext == 1) {
        if (left < 6) break;
        mpeg2 = true;
        progressive_sequence_ = s[pos + 5] & 0x08;
        pos += 10;
      } else if (ext == 2) {
        const bool colour = s[pos + 4] & 1;
        const uint32_t at = pos + (colour ? 8 : 5);
        if (at + 2 > length) break;
        display_width = uint32_t{s[at]} << 6 | s[at + 1] >> 2;
        display = true;
        pos += colour ? 12 : 9;
      } else {
        pos += ext == 8 ? 9 : 5;
      }
    } else if (code == 0xB2) {
      if (left >= 6 && s[pos + 4] == 'C' && s[pos + 5] == 'C') sti_->line21_switch_1 = sti_->line21_switch_2 = 1;
      pos += 4;
    } else if (code == 0xB8 || code == 0x00) {
      pos += 8;
    } else {
      pos += 4;
    }
  }
  if (!sequence) return;  // the attributes come from a sequence header only
  static const uint32_t kWide[][2] = {{352, 270}, {480, 360}, {544, 405}, {704, 540}, {720, 540}};
  bool wide = false;
  if (display)
    for (const auto& w : kWide) wide = wide || (w[0] == width && w[1] == display_width);
  if (mpeg2) {
    sti_->video_compression_mode = 1;
    // The width table counts before the aspect code: a 720-pixel picture with a display width of
    // 540 is wide even with aspect code 2.
    if (aspect == 3 || wide) sti_->aspect_ratio = 1;
    else if (aspect == 2) sti_->aspect_ratio = 0;
  } else {
    sti_->video_compression_mode = 0;
    if (aspect == 3 || aspect == 6) sti_->aspect_ratio = 1;
    else if (aspect == 8 || aspect == 12) sti_->aspect_ratio = 0;
  }
  if (height == 240 || height == 480) sti_->tv_system = 0;
  else if (height == 288 || height == 576) sti_->tv_system = 1;
  if (width == 720) sti_->video_resolution = 0;
  else if (width == 704) sti_->video_resolution = 1;
  else if (width == 352 && (height == 480 || height == 576)) sti_->video_resolution = 2;
  else if (width == 352 && (height == 240 || height == 288)) sti_->video_resolution = 3;
  else if (width == 544) sti_->video_resolution = 4;
  else if (width == 480) sti_->video_resolution = 5;
  sti_->video_application_flag = 1;
  sequence_pending_ = false;
}

void CVROAnalyzer::AnalyzeMpegAudio(const Packet& a, int stream, uint8_t stream_id) {
  if (a.length < 9 || 9u + a.p[8] + 4 > a.length) return;
  const uint8_t* p = a.p + 9 + a.p[8];
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return;
  stVOB_AUDIO_STI& s = sti_->audio[stream];
  const bool analysed = !audio_pending_[stream];
  const uint8_t channels_before = s.channels;
  s.coding_mode = stream == 0 && stream_id == 0xC0 ? 2 : 3;
  s.quantization_drc = 0;
  s.fs = 0;
  const uint8_t mode = p[3] >> 6;
  s.channels = mode == 2 ? 9 : mode == 3 ? 0 : 1;
  const uint8_t id = (p[1] >> 3) & 1, layer = (p[1] >> 1) & 3, index = p[2] >> 4;
  if (layer != 0 && index != 15) {
    const uint8_t code = MpegBitRateCode(cKBitPerSec[id][3 - layer][index]);
    if (code) s.bitrate = code;
  }
  audio_pending_[stream] = false;
  // Marks a channel code that differs from an earlier frame's or from the caller's; a first frame
  // without either only sets the value.
  if (analysed && s.channels != channels_before) s.application_flag = 1;
}

void CVROAnalyzer::AnalyzePrivateAudio(const Packet& a) {
  if (a.length < 10 || 9u + a.p[8] + 1 > a.length) return;
  const uint8_t* p = a.p + 9 + a.p[8];
  const uint32_t n = a.length - 9 - a.p[8];
  const uint8_t sub = p[0];
  const bool ac3 = sub == 0x80 || sub == 0x81, pcm = sub == 0xA0 || sub == 0xA1;
  if (!ac3 && !pcm) return;
  const int stream = sub & 1;
  // The stream count comes before the frame check below, because a packet that opens in mid-frame
  // still shows that the stream exists.
  if (stream == 0 && sti_->AST_Ns != 2) sti_->AST_Ns = 1;
  if (stream == 1) sti_->AST_Ns = 2;
  stVOB_AUDIO_STI& s = sti_->audio[stream];
  const bool analysed = !audio_pending_[stream];
  const uint8_t channels_before = s.channels;
  if (ac3) {
    // The frame's bytes 8 and 10 of the payload are read, and only from a packet whose
    // payload opens with a frame: bytes from the middle of a frame are not attributes.
    if (n < 11 || p[4] != 0x0B || p[5] != 0x77) return;
    s.coding_mode = 0;
    s.quantization_drc = 3;
    s.fs = 0;
    const uint8_t frmsizecod = p[8] % 64;
    if (frmsizecod < sizeof cBitRate) s.bitrate = cBitRate[frmsizecod];
    const uint8_t acmod = p[10] >> 5;
    s.channels = cChannels[acmod];
    if (stream == 0 && acmod == 7 && (p[10] & 1)) ++s.channels;  // lfeon follows cmixlev and surmixlev
  } else {
    if (n < 7) return;
    s.coding_mode = 4;
    s.quantization_drc = 0;
    s.fs = 0;
    s.channels = p[5] % 16;
    s.bitrate = s.channels == 0 ? 13 : 14;
  }
  audio_pending_[stream] = false;
  if (analysed && s.channels != channels_before) s.application_flag = 1;
}

// A missing PTS or a cleared marker bit gives a negative number, so AnalyzeVideo's tests for t > 0
// reject these, and a PTS of 0 as well. The 33 bits lie in groups of 3, 15 and 15: bytes 0x21 0x00
// 0x05 0xBF 0x21 give 65536 + 24448 + 16 = 90000.
int64_t CVROAnalyzer::GetVideoPTS(const uint8_t* packet, uint32_t length) {
  if (!packet || length < 14) return -1;
  if (!(packet[7] & 0x80)) return -10;
  if (!(packet[9] & 1)) return -1;
  if (!(packet[11] & 1)) return -2;
  if (!(packet[13] & 1)) return -3;
  return (int64_t{packet[9]} >> 1 & 7) << 30 | int64_t{packet[10]} << 22 | (int64_t{packet[11]} >> 1) << 15 |
         int64_t{packet[12]} << 7 | packet[13] >> 1;
}

int32_t CVROAnalyzer::AnalyzePictureHeader(const uint8_t* header, uint32_t length, uint8_t* type,
                                           uint16_t* temporal_reference) {
  if (!header || length < 2) return -1;
  if (temporal_reference) *temporal_reference = static_cast<uint16_t>(header[0] << 2 | header[1] >> 6);
  if (type) *type = (header[1] >> 3) & 7;
  return 0;
}

int32_t CVROAnalyzer::GetPacketTimeStamp(const uint8_t* packet, uint32_t length, int64_t* pts, int64_t* dts) {
  if (pts) *pts = -1;
  if (dts) *dts = -1;
  // 19 bytes are required, 9 + 5 + 5, even when the packet carries no DTS. Both results are
  // already -1 here, so an absent stamp shows as -1 with a return of 0.
  if (!packet || length < 19) return -100;
  auto stamp = [&](const uint8_t* s, int64_t* out) -> int32_t {
    if (!(s[0] & 1)) return -101;
    if (!(s[2] & 1)) return -102;
    if (!(s[4] & 1)) return -103;
    if (out)
      *out = (int64_t{s[0]} >> 1 & 7) << 30 | int64_t{s[1]} << 22 | (int64_t{s[2]} >> 1) << 15 | int64_t{s[3]} << 7 |
             s[4] >> 1;
    return 0;
  };
  int32_t r = 0;
  if (packet[7] & 0x80) r = stamp(packet + 9, pts);
  if (r == 0 && (packet[7] & 0x40)) r = stamp(packet + 14, dts);
  return r;
}
