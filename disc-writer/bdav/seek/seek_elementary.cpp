// The elementary-stream side of CSeekStream: PES headers, entry points, I-picture ends and the
// coding properties of video and audio streams.
#include <algorithm>
#include <cstring>

#include "disc-writer/bdav/seek/seek_stream.h"

namespace _BDAV_SEEK_LIB {

namespace {

// Largest first picture kept for a thumbnail.
constexpr uint32_t kMaxFirstPicture = 8 * 1024 * 1024;

// The index of the next start code 0x00 0x00 0x01 xx in es[from, n) (its first byte), or n.
size_t next_start_code(const uint8_t* es, size_t n, size_t from) {
  for (size_t k = from; k + 3 < n;) {
    const void* one = std::memchr(es + k + 2, 0x01, n - k - 3);
    if (!one) return n;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(one) - es);
    if (es[at - 1] == 0 && es[at - 2] == 0) return at - 2;
    k = at - 1;
  }
  return n;
}

// Whether es ends inside a start code (0x00, 0x00 0x00 or 0x00 0x00 0x01), and how many bytes of it.
size_t cut_start_code(const uint8_t* es, size_t n) {
  if (n >= 3 && es[n - 3] == 0 && es[n - 2] == 0 && es[n - 1] == 1) return 3;
  if (n >= 2 && es[n - 2] == 0 && es[n - 1] == 0) return 2;
  if (n >= 1 && es[n - 1] == 0) return 1;
  return 0;
}

// BCD digits of one byte, most significant first.
void SetBCDValue(uint8_t value, uint8_t* digits) {
  digits[0] = value >> 4;
  digits[1] = value & 0x0F;
}

// Lines of the BD video_format codes 1 to 7.
int lines_of_format(uint8_t format) {
  static const int lines[8] = {0, 480, 576, 480, 1080, 720, 1080, 576};
  return format < 8 ? lines[format] : 0;
}

}  // namespace

// The bit rate of an H.264 level (kbit/s).
static uint32_t GetRbx1(uint8_t level_idc) {
  switch (level_idc) {
    case 30: return 12000;
    case 31: return 16800;
    case 32: return 24000;
    case 40: return 24000;
    case 41: return 40000;
    default: return 15000;
  }
}

void CSeekStream::KeepFragment(const VideoProp* v, const uint8_t* bytes, size_t length) {
  Fragment* f = PickupFragment(v->PID);
  if (!f) {
    fragments_.emplace_back();
    f = &fragments_.back();
  }
  f->in_use = true;
  f->stream_type = v->stream_type;
  f->PID = v->PID;
  f->length = static_cast<uint32_t>(std::min(length, sizeof(f->bytes)));
  std::memcpy(f->bytes, bytes, f->length);
  f->PTS = v->pes_pts;
  f->DTS = v->pes_dts;
  f->position = v->pes_position;
  f->packet_index = v->pes_packet_index;
  f->own_packets = v->pes_own_packets;
}

CSeekStream::Fragment* CSeekStream::PickupFragment(uint16_t pid) {
  for (Fragment& f : fragments_)
    if (f.in_use && f.PID == pid) return &f;
  return nullptr;
}

void CSeekStream::ParseBDAVElementary(const uint8_t* payload, size_t length, uint8_t type, uint16_t pid,
                                      bool unit_start, bool again) {
  if (!unit_start) {
    if (type == 0x02) {
      if (VideoProp* v = PickupVideoProp(type, pid)) MPEG2Continuation(v, payload, length);
    } else if (type == 0x1B) {
      VideoProp* v = PickupVideoProp(type, pid);
      PARSE_MP4AVC::CSeekMPEG4AVC* avc = avc_.GetSeekMPEG4AVCClass(pid);
      if (!v || !avc) return;
      avc->ParseForSPS(payload, length);
      if (CheckResolutionChange(v, avc)) return;
      avc->Parse(payload, length);
      AVCContinuation(v, avc, payload, length);
    }
    return;
  }
  switch (type) {
    case 0x02: case 0x03: case 0x04: case 0x0F: case 0x1B: case 0x80: case 0x81: break;
    default: return;
  }
  // A payload too short for a PES header is left alone.
  if (length < 9) return;
  _QV_BIT_STREAM_STRUC c;
  CBitOperator::InitBitSearch(&c, payload, static_cast<int32_t>(length));
  const uint32_t code = CBitOperator::Getbits(&c, 32, 1);
  const bool video_id = code >= 0x000001E0 && code <= 0x000001EF;
  const bool audio_id = code >= 0x000001C0 && code <= 0x000001DF;
  if (!video_id && !audio_id) return;
  CBitOperator::Getbits(&c, 16, 1);  // PES_packet_length
  _PES_HEADER pes;
  if (header_.PacketHeader(bits_, &c, 1, &pes) != 0 || !(pes.PTS_DTS_flags & 0x2)) return;
  const size_t at = static_cast<size_t>(CBitOperator::NextByte(&c));
  const uint8_t* es = payload + at;
  const size_t n = length - at;
  if (type == 0x02 || type == 0x1B) {
    VideoProp* v = PickupVideoProp(type, pid);
    if (!v) return;
    VideoCounter* counter = PickupVideoCount(pid);
    v->pes_pts = pes.PTS;
    v->pes_dts = pes.DTS;
    v->pes_position = position_;
    v->pes_packet_index = packet_index_;
    v->pes_own_packets = counter ? counter->own_total : 0;
    v->continuation = false;
    if (type == 0x02) {
      if (Fragment* f = PickupFragment(pid)) f->in_use = false;
      PickupMPEG2Video(v, es, n);
    } else {
      PARSE_MP4AVC::CSeekMPEG4AVC* avc = avc_.GetSeekMPEG4AVCClass(pid);
      if (!avc) return;
      avc->ResetForAnalyzeSPS();
      avc->ParseForSPS(es, n);
      if (!again && CheckResolutionChange(v, avc)) {
        // The packet opens the next sequence: read it again there.
        ParseBDAVElementary(payload, length, type, pid, unit_start, true);
        return;
      }
      avc->Parse(es, n);
      PickupVideoPropForMPEG4AVC(v, avc, es, n);
    }
    v->previous_pts = v->latest_pts;
    v->latest_pts = pes.PTS;
    if (pes.PTS > v->largest_pts) {
      v->largest_before = v->largest_pts;
      v->largest_pts = pes.PTS;
      v->largest_pts_position = position_;
    }
    if (pes.PTS > 0 && (v->smallest_positive_pts == 0 || pes.PTS < v->smallest_positive_pts))
      v->smallest_positive_pts = pes.PTS;
    v->saw_pts = true;
  } else if (type == 0x0F) {
    if (AudioProp* a = PickupAudioProp(type, pid)) PickupAACAudioProp(a, es, n);
  }
}

int CSeekStream::PickupPictureInfo(const uint8_t* es, size_t n, size_t at, uint16_t* temporal_reference) {
  if (n < at + 4 + 3) return 255;
  const uint8_t* p = es + at + 4;
  *temporal_reference = static_cast<uint16_t>(p[0] << 2 | p[1] >> 6);
  return (p[1] >> 3) & 0x07;
}

void CSeekStream::FindPictureExtension(VideoProp* v, const uint8_t* es, size_t n) {
  if (v->flags & 0x1) return;
  for (size_t k = next_start_code(es, n, 0); k < n; k = next_start_code(es, n, k + 3)) {
    if (es[k + 3] != 0xB5 || k + 4 >= n || (es[k + 4] >> 4) != 8) continue;
    // 32 bits from the extension's identifier on lies progressive_frame.
    if (k + 8 < n) {
      v->progressive = es[k + 8] >> 7;
      v->flags |= 0x1;
    }
    return;
  }
}

void CSeekStream::PickupMPEG2Video(VideoProp* v, const uint8_t* es, size_t n) {
  bool first = true, after_header = false, picture_done = false;
  for (size_t k = next_start_code(es, n, 0); k < n; k = next_start_code(es, n, k + 3), first = false) {
    const uint8_t code = es[k + 3];
    if (code == 0x00) {
      if (picture_done || !(first || after_header)) continue;
      picture_done = true;
      uint16_t tr = 0;
      const int type = PickupPictureInfo(es, n, k, &tr);
      if (type == 255) {
        // The picture header goes on in the next packet: keep it with this PES packet's timing.
        KeepFragment(v, es + k, n - k);
        return;
      }
      if (type == 1) SetPictureNode(v, v->pes_pts, v->pes_dts, v->pes_position, tr, v->pes_packet_index, v->pes_own_packets);
      else if (first) PickupNote(v->PID);
    } else if (code == 0xB3) {
      PickupNote(v->PID);
      after_header = true;
      if (k + 4 + 7 <= n) {
        _QV_BIT_STREAM_STRUC c;
        CBitOperator::InitBitSearch(&c, es + k + 4, 7);
        v->horizontal_size = static_cast<uint16_t>(CBitOperator::Getbits(&c, 12, 1));
        v->vertical_size = static_cast<uint16_t>(CBitOperator::Getbits(&c, 12, 1));
        v->aspect_ratio = static_cast<uint8_t>(CBitOperator::Getbits(&c, 4, 1));
        v->frame_rate = static_cast<uint8_t>(CBitOperator::Getbits(&c, 4, 1));
        v->bit_rate = CBitOperator::Getbits(&c, 18, 1) * 400;
        if (config_.stream_mode == 1) {
          const _SESF_VIDEO_REG_DCPT* d = header_.pmt().ext.SesfVideo(v->PID);
          if (d && d->aspect_ratio) v->aspect_ratio = d->aspect_ratio;
        }
      }
    } else if (code == 0xB8) {
      after_header = true;
    } else if (code == 0xB2) {
      v->user_data = 1;
    }
  }
  FindPictureExtension(v, es, n);
  if (!picture_done) {
    // The picture of this PES packet comes in a later packet; a start code cut by the end of
    // the payload is kept to be joined with the next one.
    v->continuation = true;
    if (const size_t cut = cut_start_code(es, n)) KeepFragment(v, es + n - cut, cut);
  }
}

void CSeekStream::MPEG2Continuation(VideoProp* v, const uint8_t* payload, size_t n) {
  if (Fragment* f = PickupFragment(v->PID)) {
    f->in_use = false;
    uint8_t joined[256];
    const size_t take = std::min<size_t>(n, sizeof(joined) - f->length);
    std::memcpy(joined, f->bytes, f->length);
    std::memcpy(joined + f->length, payload, take);
    const size_t len = f->length + take;
    const size_t k = next_start_code(joined, len, 0);
    if (k < len && joined[k + 3] == 0x00) {
      uint16_t tr = 0;
      const int type = PickupPictureInfo(joined, len, k, &tr);
      if (type == 1) SetPictureNode(v, f->PTS, f->DTS, f->position, tr, f->packet_index, f->own_packets);
      else if (type != 255) PickupNote(v->PID);
      v->continuation = false;
    }
    FindPictureExtension(v, joined, len);
    if (!v->continuation) return;
  }
  if (!(v->flags & 0x1)) FindPictureExtension(v, payload, n);
  if (!v->continuation) return;
  for (size_t k = next_start_code(payload, n, 0); k < n; k = next_start_code(payload, n, k + 3)) {
    const uint8_t code = payload[k + 3];
    if (code == 0x00) {
      uint16_t tr = 0;
      const int type = PickupPictureInfo(payload, n, k, &tr);
      if (type == 1) SetPictureNode(v, v->pes_pts, v->pes_dts, v->pes_position, tr, v->pes_packet_index, v->pes_own_packets);
      else if (type != 255) PickupNote(v->PID);
      v->continuation = false;
      return;
    }
    if (code >= 0x01 && code <= 0xAF) {  // a slice: the picture header was missed
      v->continuation = false;
      return;
    }
  }
}

void CSeekStream::SetPictureNode(VideoProp* v, int64_t pts, int64_t dts, int64_t position, uint16_t tr,
                                 uint64_t base_index, uint64_t own_base) {
  MapEntry* m = PickupESMItem(v->stream_type, v->PID);
  if (!m) return;
  if (m->entries.empty()) {
    v->first_temporal_reference = tr;
    v->flags |= 0x2;
  }
  if (config_.collection_mode == 1 && !m->entries.empty()) return;
  _BDAVS_ELEMENTARY_STREAM_NODE node;
  node.PTS = pts;
  node.DTS = dts;
  node.SPN = position / (packet_length_ ? packet_length_ : 192);
  if (config_.collection_mode != 1 && v->PID == 0x1011 && optional_state_ >= 1 && !optional_inserted_) {
    // Once, ahead of the first entry it precedes (the same access unit is not entered twice).
    if (optional_entry_.SPN < node.SPN) m->entries.push_back(optional_entry_);
    optional_inserted_ = true;
  }
  m->entries.push_back(node);
  if (VideoCounter* c = PickupVideoCount(v->PID)) {
    c->counting = true;
    c->all = packet_index_ - base_index;
    c->own = c->own_total - own_base;
  }
}

void CSeekStream::PickupNote(uint16_t pid) {
  VideoCounter* c = PickupVideoCount(pid);
  if (!c || !c->counting) return;
  c->counting = false;
  CloseEntry(c->stream_type, pid, c->own, c->all);
}

void CSeekStream::CloseEntry(uint16_t type, uint16_t pid, uint64_t own, uint64_t all) {
  MapEntry* m = PickupESMItem(type, pid);
  if (!m || m->entries.empty() || m->entries.back().closed) return;
  _BDAVS_ELEMENTARY_STREAM_NODE& e = m->entries.back();
  e.I_end_video = static_cast<uint32_t>(own * 192);
  e.I_end_all = static_cast<uint32_t>(all * 192 + 192);
  e.closed = 1;
}

void CSeekStream::PickupVideoPropForMPEG4AVC(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc, const uint8_t* es,
                                             size_t n) {
  bool sps_follows = false, cut = false;
  const int type = avc->GetAVCHDAUDelimiterInfo(es, n, &sps_follows, &cut);
  avc->counts_stored = false;
  if (cut) {
    // The delimiter or what follows it is cut: the running counts wait with the parser.
    if (VideoCounter* c = PickupVideoCount(v->PID); c && c->counting) {
      avc->counts_stored = true;
      avc->stored_own = c->own;
      avc->stored_all = c->all;
      c->counting = false;
    }
  } else if (type >= 0) {
    PickupNote(v->PID);
    if (type == 0 && sps_follows)
      SetPictureNode(v, v->pes_pts, v->pes_dts, v->pes_position, 0, v->pes_packet_index, v->pes_own_packets);
  }
  ApplyAVCResults(v, avc);
}

void CSeekStream::AVCContinuation(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc, const uint8_t* payload, size_t n) {
  if (avc->continuation()) {
    bool sps_follows = false;
    const int type = avc->GetAVCHDAUDelimiterInfoForMore(payload, n, &sps_follows);
    if (type >= 0) {
      if (avc->counts_stored) CloseEntry(v->stream_type, v->PID, avc->stored_own, avc->stored_all);
      if (type == 0 && sps_follows)
        SetPictureNode(v, v->pes_pts, v->pes_dts, v->pes_position, 0, v->pes_packet_index, v->pes_own_packets);
    }
    avc->counts_stored = false;
  }
  ApplyAVCResults(v, avc);
}

bool CSeekStream::CheckResolutionChange(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc) {
  if (avc->check_state() != 2 && !(resolution_pending_ && resolution_pid_ == v->PID)) return false;
  PARSE_MP4AVC::_stSPS sps;
  const bool changed = avc->IsChangeResolution(&sps);
  if (!changed && !(resolution_pending_ && resolution_pid_ == v->PID)) return false;
  if (!changed) sps = avc->current_sps();
  bool split = false;
  if (const _HDMV_VIDEO_REG_DCPT* d = header_.pmt().ext.HdmvVideo(v->PID)) {
    int height = (2 - sps.frame_mbs_only_flag) * 16 * static_cast<int>(sps.pic_height_in_map_units_minus1 + 1);
    if (height == 1088) height = 1080;
    if (lines_of_format(d->video_format) == height) {
      resolution_pending_ = false;
      split = result_.stc.size() < kMaxClosedSequences;
      if (split) Split(kSplitResolution, pmt_position_);
    } else {
      // The PMT does not tell the new size yet: wait for it.
      if (!resolution_pending_) {
        resolution_pending_ = true;
        resolution_pid_ = v->PID;
      }
      if (!resolution_pts_set_ && v->largest_before >= 0) {
        resolution_pts_set_ = true;
        resolution_pts_ = v->largest_before;
      }
    }
  } else {
    resolution_pending_ = false;
  }
  avc_.AllResetCheckResolution();
  return split;
}

void CSeekStream::ApplyAVCResults(VideoProp* v, PARSE_MP4AVC::CSeekMPEG4AVC* avc) {
  if (avc->sps_parsed() && !avc->properties_set) {
    SetHDMV_MPEG4AVCProp(v, avc->sps());
    avc->properties_set = true;
  }
  if (avc->dv_pack_found() && !avc->dv_pack_applied) {
    SetAVCHD_ModifierdDVPack(v, avc->dv_pack());
    avc->dv_pack_applied = true;
  }
}

void CSeekStream::SetHDMV_MPEG4AVCProp(VideoProp* v, const PARSE_MP4AVC::_stSPS& sps) {
  const CBDMpgExtension& ext = header_.pmt().ext;
  const uint32_t width = sps.chroma_format_idc > 3 ? 0 : (sps.pic_width_in_mbs_minus1 + 1) * 16;
  const uint32_t height = (2u - sps.frame_mbs_only_flag) * 16 * (sps.pic_height_in_map_units_minus1 + 1);
  const uint8_t progressive = sps.frame_mbs_only_flag;
  uint8_t format = 0;
  const uint32_t h = sps.pic_height_in_map_units_minus1;
  if (progressive) format = h == 67 ? 6 : h == 44 ? 5 : 0;
  else format = h == 33 ? 4 : h == 17 ? 2 : h == 14 ? 1 : 0;
  uint8_t aspect = 0;
  if (sps.vui_parameters_present_flag && sps.vui.aspect_ratio_info_present_flag) {
    const uint8_t idc = sps.vui.aspect_ratio_idc;
    if (idc == 1 || idc == 4 || idc == 5 || idc == 14 || idc == 15) aspect = 3;
    else if (idc == 2 || idc == 3) aspect = 2;
    else if (idc == 255) {
      const uint32_t sw = sps.vui.sar_width, sh = sps.vui.sar_height;
      if (sw * 9 == sh * 16 && sw) aspect = 3;
      else if (sw * 3 == sh * 4 && sw) aspect = sps.pic_width_in_mbs_minus1 == 89 ? 3 : 2;
    }
  }
  v->horizontal_size = static_cast<uint16_t>(width);
  v->vertical_size = static_cast<uint16_t>(height);
  if (const _HDMV_VIDEO_REG_DCPT* d = ext.HdmvVideo(v->PID)) {
    v->video_format = d->video_format;
    v->frame_rate = d->frame_rate;
    v->aspect_ratio = d->aspect_ratio;
    const uint8_t f = d->video_format;
    v->progressive = f == 3 || f == 5 || f == 6 || f == 7 ? 1 : 0;
    v->bit_rate = GetRbx1(sps.level_idc) * 1000;
  } else {
    v->progressive = progressive;
    v->video_format = format;
    v->aspect_ratio = aspect;
    uint8_t rate = 0;
    if (sps.vui_parameters_present_flag && sps.vui.timing_info_present_flag && sps.vui.num_units_in_tick) {
      const float fps = static_cast<float>(sps.vui.time_scale) * 0.5f / static_cast<float>(sps.vui.num_units_in_tick);
      if (fps > 23.975f && fps < 23.977f) rate = 1;
      else if (fps > 23.99f && fps < 24.01f) rate = 2;
      else if (fps > 24.99f && fps < 25.01f) rate = 3;
      else if (fps > 29.96f && fps < 29.98f) rate = 4;
      else if (fps > 29.99f && fps < 30.01f) rate = 5;
      else if (fps > 49.99f && fps < 50.01f) rate = 6;
      else if (fps > 59.93f && fps < 59.95f) rate = 7;
      else if (fps > 59.99f && fps < 60.01f) rate = 8;
    }
    v->frame_rate = rate;
    v->bit_rate = 15000000;
  }
  if (const _ISDB_TRANSCODE_MODE_DCPT* t = ext.TranscodeMode(v->PID); t && t->tag && t->length) {
    v->transcode_info = 1;
    v->transcode_values[0] = t->nibble[2];
    v->transcode_values[1] = t->nibble[3];
  }
  v->user_data = ext.HasCaptionService(v->PID) ? 1 : 0;
  v->coded_width = static_cast<uint16_t>(width);
  v->profile_idc = sps.profile_idc;
  v->constraint_set[0] = sps.constraint_set0_flag;
  v->constraint_set[1] = sps.constraint_set1_flag;
  v->constraint_set[2] = sps.constraint_set2_flag;
  v->constraint_set[3] = sps.constraint_set3_flag;
  v->level_idc = sps.level_idc;
  v->sps_video_format = format;
  v->sps_aspect_ratio = aspect;
  v->sps_progressive = progressive;
  v->flags |= 0x1;
}

void CSeekStream::SetAVCHD_ModifierdDVPack(VideoProp* v, const PARSE_MP4AVC::_stAVCHD_ModifierdDVPack& pack) {
  int tagged = 0;
  const PARSE_MP4AVC::_stAVCHD_ModifierdDVPackUnit *date = nullptr, *time = nullptr;
  for (const PARSE_MP4AVC::_stAVCHD_ModifierdDVPackUnit& u : pack.entries) {
    if (u.tag == 0x18) date = &u, ++tagged;
    else if (u.tag == 0x19) time = &u, ++tagged;
  }
  if (tagged < 2) return;
  _BDAVS_DV_PACK_TIME& t = v->recording_time;
  if (date) {
    const uint8_t zone = static_cast<uint8_t>(date->value >> 24);
    t.time_zone[0] = zone >> 7;
    t.time_zone[1] = (zone >> 6) & 1;
    t.time_zone[2] = (zone >> 5) & 1;
    t.time_zone[3] = (zone >> 1) & 0x0F;
    t.time_zone[4] = zone & 1;
    SetBCDValue(static_cast<uint8_t>(date->value >> 16), t.year);
    SetBCDValue(static_cast<uint8_t>(date->value >> 8), t.year + 2);
    SetBCDValue(static_cast<uint8_t>(date->value), t.month);
  }
  if (time) {
    SetBCDValue(static_cast<uint8_t>(time->value >> 24), t.day);
    SetBCDValue(static_cast<uint8_t>(time->value >> 16), t.hour);
    SetBCDValue(static_cast<uint8_t>(time->value >> 8), t.minute);
    SetBCDValue(static_cast<uint8_t>(time->value), t.second);
  }
  t.present = 1;
}

void CSeekStream::PickupAACAudioProp(AudioProp* a, const uint8_t* es, size_t n) {
  if (a->sampling_frequency != 0) {
    if (a->parse_count >= 201) return;
    ++a->parse_count;
  }
  static const uint32_t frequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                           16000, 12000, 11025, 8000,  0,     0,     0,     0};
  for (size_t i = 0; i + 4 <= n; ++i) {
    // ADTS: sync 0xFFF, ID 1 (MPEG-2 AAC), layer 0.
    if (es[i] != 0xFF || (es[i + 1] & 0xFE) != 0xF8) continue;
    const uint8_t sfi = (es[i + 2] >> 2) & 0x0F;
    const uint8_t configuration = static_cast<uint8_t>((es[i + 2] & 0x01) << 2 | es[i + 3] >> 6);
    const uint32_t channels = configuration == 7 ? 8 : configuration;
    a->sampling_frequency = frequencies[sfi];
    a->channels = static_cast<uint8_t>(channels);
    a->aac_buffer = channels * a->sampling_frequency * 6;
    return;
  }
}

void CSeekStream::SetHDMVAudioProp(AudioProp* a) {
  const CBDMpgExtension& ext = header_.pmt().ext;
  if (a->stream_type == 0x81) {
    if (const _AC3_AUDIO_DESCRIPTOR* d = ext.Ac3Audio(a->PID)) {
      static const uint32_t rates[3] = {48000, 44100, 32000};
      a->channels = d->num_channels;
      a->sampling_frequency = d->sample_rate_code < 3 ? rates[d->sample_rate_code] : 0;
    }
  } else if (a->stream_type == 0x80) {
    if (const _HDMV_LPCM_AUDIO_REG_DCPT* d = ext.Lpcm(a->PID)) {
      a->channels = d->audio_presentation_type;
      a->lpcm_channel_assignment = d->audio_presentation_type;
      a->sampling_frequency = d->sampling_frequency;
    }
  } else if (a->stream_type == 0x03) {
    if (const _SESF_MPEG1_AUDIO_REG_DCPT* d = ext.Mpeg1Audio(a->PID)) {
      a->channels = d->audio_presentation_type;
      a->sampling_frequency = d->sampling_frequency;
    }
  }
}

void CSeekStream::SetSESFAudioProp(AudioProp* a) {
  const CBDMpgExtension& ext = header_.pmt().ext;
  if (a->stream_type == 0x81) {
    if (const _AC3_AUDIO_DESCRIPTOR* d = ext.Ac3Audio(a->PID)) {
      a->channels = d->num_channels;
      a->sampling_frequency = d->sample_rate_code;
    }
  } else if (a->stream_type == 0x80) {
    if (const _HDMV_LPCM_AUDIO_REG_DCPT* d = ext.Lpcm(a->PID)) {
      a->channels = d->audio_presentation_type;
      a->lpcm_channel_assignment = d->audio_presentation_type;
      a->sampling_frequency = d->sampling_frequency;
    }
  } else if (a->stream_type == 0x03) {
    if (const _SESF_MPEG1_AUDIO_REG_DCPT* d = ext.Mpeg1Audio(a->PID)) {
      a->channels = d->audio_presentation_type == 1 ? 1 : 2;
      a->sampling_frequency = d->sampling_frequency;
    }
  }
}

void CSeekStream::FillAudioFromDescriptors() {
  if (audio_descriptors_ == kHdmvAudio) {
    for (AudioProp& a : audio_) SetHDMVAudioProp(&a);
  } else if (audio_descriptors_ == kSesfAudio) {
    for (AudioProp& a : audio_) SetSESFAudioProp(&a);
  } else if (!audio_.empty() && std::all_of(audio_.begin(), audio_.end(), [](const AudioProp& a) {
               return a.stream_type == 0x81 && a.sampling_frequency == 0;
             })) {
    for (AudioProp& a : audio_) SetHDMVAudioProp(&a);
  }
}

void CSeekStream::JudgeOptionalEPMapUnit(const uint8_t* payload, size_t length) {
  if (length < 9) return;
  _QV_BIT_STREAM_STRUC c;
  CBitOperator::InitBitSearch(&c, payload, static_cast<int32_t>(length));
  const uint32_t code = CBitOperator::Getbits(&c, 32, 1);
  if (code < 0x000001E0 || code > 0x000001EF) return;
  CBitOperator::Getbits(&c, 16, 1);
  _PES_HEADER pes;
  if (header_.PacketHeader(bits_, &c, 1, &pes) != 0) return;
  const size_t at = static_cast<size_t>(CBitOperator::NextByte(&c));
  if (length - at <= 4) return;
  bool sps_follows = false, cut = false;
  const int type = optional_parser_.GetAVCHDAUDelimiterInfo(payload + at, length - at, &sps_follows, &cut);
  if (optional_state_ == 0) {
    if (type != 0) return;
    optional_entry_ = _BDAVS_ELEMENTARY_STREAM_NODE();
    optional_entry_.PTS = pes.PTS;
    optional_entry_.DTS = pes.DTS;
    optional_entry_.SPN = static_cast<int64_t>(packet_index_);
    optional_packet_ = packet_index_;
    optional_earliest_pts_ = pes.PTS;
    optional_state_ = 1;
  } else if (type >= 0) {
    const uint32_t end = static_cast<uint32_t>((packet_index_ - optional_packet_) * 192 + 192);
    optional_entry_.I_end_video = optional_entry_.I_end_all = end;
    optional_entry_.closed = 1;
    if (pes.PTS > 0 && pes.PTS < optional_earliest_pts_) optional_earliest_pts_ = pes.PTS;
    optional_state_ = 2;
  }
}

void CSeekStream::InitThumMana() {
  const _esFIELDPROP* e = header_.pmt().stream(0x1011);
  thumb_selected_ = e && IsVideoStreamType(e->stream_type);
}

void CSeekStream::CopyVideoData(const uint8_t* payload, size_t length, bool unit_start) {
  if (!thumb_selected_ || thumb_done_ || header_.ts().PID != 0x1011) return;
  const _esFIELDPROP* e = header_.pmt().stream(0x1011);
  if (!e) return;
  if (const MapEntry* m = PickupESMItem(e->stream_type, 0x1011); m && !m->entries.empty() && m->entries[0].closed) {
    thumb_done_ = true;
    return;
  }
  const uint8_t* from = payload;
  size_t n = length;
  if (unit_start) {
    if (length < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1 || (payload[3] & 0xF0) != 0xE0) return;
    if (++thumb_pes_count_ != 1) return;
    const size_t header = 9u + payload[8];
    if (header > length) return;
    from = payload + header;
    n = length - header;
  } else if (thumb_pes_count_ != 1) {
    return;
  }
  if (thumb_.used + n > kMaxFirstPicture) {
    thumb_done_ = true;
    return;
  }
  if (CUMEUtility::CheckAndCopyData(&thumb_, static_cast<uint32_t>(n), from, CUMEUtility::kAppend) != 0)
    thumb_done_ = true;
}

}  // namespace _BDAV_SEEK_LIB
