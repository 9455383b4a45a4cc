#include "disc-writer/dvd/mux/mpeg_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kBlock = 16384;
// Blocks read for the time stamps at each end of the file, and their step.
constexpr uint32_t kStampBlock = 262140;
constexpr uint32_t kStampStep = 229369;
constexpr int64_t kWrap = int64_t{1} << 33;

uint32_t resolution_class(uint32_t h, uint32_t v) {
  const bool tall = v == 480 || v == 576;
  if (h == 720 && tall) return 0;
  if (h == 704 && tall) return 1;
  if (h == 352 && tall) return 2;
  if (h == 352 && (v == 240 || v == 288)) return 3;
  if (h == 544 && tall) return 4;
  if (h == 480 && tall) return 5;
  return 6;
}

uint32_t read_bits(const uint8_t* p, uint32_t bit, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i, ++bit) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
  return v;
}

}  // namespace

ETM_TVSYSTYP VIDEO_PARAMS::GetTvSystem() const {
  if (frame_rate_code == 1 || frame_rate_code == 4) return ETM_TVSYS_NTSC;
  if (frame_rate_code == 3) return ETM_TVSYS_PAL;
  return 0;
}

int32_t VIDEO_PARAMS::GetDVDTVSystem() const { return frame_rate_code == 4 ? 0 : frame_rate_code == 3 ? 1 : -1; }

CSystemStreamAnalyze::CSystemStreamAnalyze(CFWFileHandle file, int32_t* status, int64_t read_limit)
    : file_(file), read_limit_(read_limit) {
  const int32_t r = Analyze();
  if (status) *status = r;
}

int32_t CSystemStreamAnalyze::ReadAt(int64_t offset, CBufferUtil* into, uint32_t length) {
  int32_t r = CustomSetFilePointer(file_, offset, 1);
  if (r != kMuxOk) return r;
  const uint32_t held = into->Length();
  r = into->Expand(length);
  if (r != kMuxOk) return r;
  uint32_t got = 0;
  r = CustomReadFile(file_, into->Data() + held, length, &got);
  into->Truncate(held + got);
  return r;
}

int32_t CSystemStreamAnalyze::Analyze() {
  int64_t saved = 0;
  int32_t r = CustomGetFilePointer(file_, &saved);
  if (r != kMuxOk) return r;
  r = CustomGetFileSize(file_, &file_size_);
  if (r != kMuxOk) return r;
  if (file_size_ < 12) return kMuxParamErr;
  const auto restore = [&](int32_t result) {
    const int32_t back = CustomSetFilePointer(file_, saved, 1);
    return result != kMuxOk ? result : back;
  };
  CBufferUtil head;
  r = ReadAt(0, &head, 12);
  if (r != kMuxOk || head.Length() < 12) return restore(r != kMuxOk ? r : kMuxFailed);
  const uint8_t* h = head.Data();
  if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) kind_ = ETM_SYSSTRM_AVI;
  else if (std::memcmp(h + 4, "moov", 4) == 0) kind_ = ETM_SYSSTRM_QUICKTIME;
  else if (std::memcmp(h + 4, "free", 4) == 0) kind_ = ETM_SYSSTRM_QUICKTIME_REF;
  if (kind_ != ETM_SYSSTRM_ELEMENTARY) return restore(kMuxOk);

  r = CustomSetFilePointer(file_, 0, 1);
  if (r != kMuxOk) return restore(r);
  unread_ = file_size_;
  int64_t read_total = 0;
  bool first = true;
  while (unread_ > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kBlock, unread_));
    const uint32_t held = system_.Length();
    r = system_.Expand(n);
    if (r != kMuxOk) return restore(r);
    uint32_t got = 0;
    r = CustomReadFile(file_, system_.Data() + held, n, &got);
    system_.Truncate(held + got);
    if (r != kMuxOk) return restore(r);
    if (got == 0) break;
    unread_ -= got;
    read_total += got;
    r = ProcessSystem(first, true);
    if (r == kMuxOk) r = ProcessVideo();
    if (r == kMuxOk) r = ProcessAudio();
    if (r != kMuxOk) return restore(r);
    if (elementary_audio_) break;  // an elementary audio file is judged by its first block
    first = false;
    if ((video_seen_ && groups_ > 9) || read_total > read_limit_) break;
  }
  if (kind_ == ETM_SYSSTRM_MPEG1 || kind_ == ETM_SYSSTRM_MPEG2) {
    ReadTimeStamps();
    if (video_.bit_rate == -1 && duration_ > 0) {
      int64_t audio = 0;
      for (uint32_t i = 0; i < audio_count_; ++i) audio += int64_t{audio_[i].params.bit_rate} * 1000;
      const int64_t whole = static_cast<int64_t>(static_cast<__int128>(file_size_) * 720000 / duration_);
      video_.bit_rate = whole - audio - (kind_ == ETM_SYSSTRM_MPEG2 ? 280000 : 35271);
    }
  }
  if (counts_[2] == 0 && counts_[3] == 0) flags_ |= 2;
  return restore(kMuxOk);
}

CSystemStreamAnalyze::AudioEntry* CSystemStreamAnalyze::Entry(uint32_t stream_id, uint8_t sub_stream_id) {
  for (uint32_t i = 0; i < audio_count_; ++i)
    if (audio_[i].params.stream_id == stream_id && audio_[i].params.sub_stream_id == sub_stream_id) return &audio_[i];
  if (audio_count_ >= kMaxAudio) return nullptr;
  AudioEntry& e = audio_[audio_count_++];
  e.params.stream_id = stream_id;
  e.params.sub_stream_id = sub_stream_id;
  if (stream_id == 0x1BD) e.params.format.value = sub_stream_id >= 0xA0 ? ETM_AUDFMT_LPCM : ETM_AUDFMT_AC3;
  else e.params.format.value = ETM_AUDFMT_MPEG1;
  return &e;
}

void CSystemStreamAnalyze::Distribute(const uint8_t* packet, const MPEG_PACKET_DATA& pd, bool with_audio) {
  const uint32_t code = pd.stream_code;
  const uint8_t* payload = packet + pd.header_length;
  const uint32_t length = pd.packet_length - pd.header_length;
  if (code >= 0x1E0 && code <= 0x1EF) {
    if (video_id_ == 0) video_id_ = code;
    if (code == video_id_) video_window_.Add(payload, length);
    return;
  }
  if (!with_audio) return;
  if (code >= 0x1C0 && code <= 0x1DF) {
    if (AudioEntry* e = Entry(code, 0)) e->data.Add(payload, length);
    return;
  }
  if (code != kPrivateStream1Code) return;
  const uint8_t sub = pd.first_payload_byte;
  if (!((sub >= 0x80 && sub <= 0x87) || (sub >= 0xA0 && sub <= 0xA7))) return;
  AudioEntry* e = Entry(code, sub);
  if (!e) return;
  e->header.Reset();
  e->header.Add(pd.private_header, pd.private_header_length);
  e->data.Add(payload + pd.private_header_length, length - pd.private_header_length);
}

int32_t CSystemStreamAnalyze::ProcessSystem(bool first_block, bool with_audio) {
  const uint8_t* p = system_.Data();
  const uint32_t n = system_.Length();
  if (first_block && n >= 4 && !pack_seen_) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3) elementary_video_ = true;
    else if (p[0] == 0xFF && (p[1] & 0xF0) == 0xF0) {
      elementary_audio_ = true;
      Entry(0x1C0, 0);
    }
  }
  if (elementary_video_ || elementary_audio_) {
    if (elementary_video_) video_window_.Add(p, n);
    else if (with_audio) audio_[0].data.Add(p, n);
    system_.Reset();
    return kMuxOk;
  }
  uint32_t at = 0;
  SYSTEM_LAYER_ITEM item;
  while (NextSystemLayerItem(p, n, &at, &kind_, &pack_seen_, &item) == 0) {
    if (item.code == kPackStartCode) mux_rate_ = item.pack.mux_rate * 400;
    else if (item.code != kSystemHeaderStartCode) Distribute(p + item.offset, item.packet, with_audio);
  }
  system_.Advance(at);
  return kMuxOk;
}

void CSystemStreamAnalyze::UpdateSequence() {
  const SEQEXT_INFO& s = video_.sequence;
  video_.mpeg = s.version;
  video_.horizontal_size = s.horizontal_size;
  video_.vertical_size = s.vertical_size;
  video_.resolution_class = resolution_class(s.horizontal_size, s.vertical_size);
  video_.aspect_ratio_code = s.aspect_ratio_code;
  const uint32_t a = s.aspect_ratio_code;
  if (video_.mpeg == 2) video_.aspect_type = a == 1 ? 1 : a == 2 ? 2 : a == 3 ? 3 : 0;
  else video_.aspect_type = a == 1 ? 1 : (a == 3 || a == 6) ? 3 : (a == 8 || a == 12) ? 2 : 0;
  video_.aspect_type2 = video_.aspect_type == 2 ? 0 : video_.aspect_type == 3 ? 1 : 2;
  video_.frame_rate_code = s.frame_rate_code;
  video_.frame_rate = s.frame_rate;
  video_.picture_period = s.frame_rate > 0 ? static_cast<uint32_t>(90000 / s.frame_rate) : 0;
  video_.bit_rate = s.bit_rate == 0 ? -1 : int64_t{s.bit_rate} + int64_t{video_.bit_rate_extension} * (1 << 18) * 400;
  video_.constrained_parameters_flag = s.constrained_parameters_flag;
}

int32_t CSystemStreamAnalyze::ProcessVideo() {
  const uint8_t* p = video_window_.Data();
  const uint32_t n = video_window_.Length();
  const bool at_end = unread_ == 0;
  uint32_t i = 0;
  while (i < n) {
    const uint8_t* cursor = p + i;
    uint32_t rest = n - i;
    const uint32_t code = NextStartCode(&cursor, &rest);
    if (code == kNoStartCode) {
      i = n > 3 ? std::max(i, n - 3) : i;
      break;
    }
    i = static_cast<uint32_t>(cursor - p);
    const uint8_t* s = p + i;
    const uint32_t left = n - i;
    if (code == kPictureStartCode) {
      PICEXT_INFO picture{};
      const int32_t r = MPGVIDTOOLS::ParsePictureHeader(0, s, left, &picture);
      if (r == kMuxMoreData) break;
      if (r == 0 && picture.picture_coding_type <= 3) {
        counts_[picture.picture_coding_type] += 1;
        current_gop_ += 1;
        last_type_ = picture.picture_coding_type;
        video_.vbv_delay = picture.vbv_delay;
      }
      i += 4;
    } else if (code == kUserDataStartCode) {
      if (left < 10) break;
      if (std::memcmp(s + 4, "Tavrel", 6) == 0) flags_ |= 1;
      i += 4;
    } else if (code == kSequenceHeaderCode) {
      SEQEXT_INFO sequence{};
      const int32_t r = MPGVIDTOOLS::ParseSequenceHeader(s, left, &sequence, sizeof sequence);
      if (r == 0) {
        ++i;
        continue;
      }
      if (sequence.header_length == 0) {
        if (!at_end) break;
        i += 4;
        continue;
      }
      video_.sequence = sequence;
      video_.progressive_sequence = sequence.progressive_sequence;
      video_.chroma_format = sequence.chroma_format;
      video_.low_delay = sequence.low_delay;
      UpdateSequence();
      video_seen_ = true;
      ++sequences_;
      i += sequence.header_length;
    } else if (code == kExtensionStartCode) {
      if (left < 5) break;
      const uint32_t id = s[4] >> 4;
      if (id == 1) {
        if (left < 10) break;
        if (MPGVIDTOOLS::GetSequenceExtensionLen(s, left) == 10) {
          video_.profile_and_level_indication = read_bits(s, 36, 8);
          video_.progressive_sequence = read_bits(s, 44, 1);
          video_.chroma_format = read_bits(s, 45, 2);
          video_.horizontal_size_extension = read_bits(s, 47, 2);
          video_.vertical_size_extension = read_bits(s, 49, 2);
          video_.bit_rate_extension = read_bits(s, 51, 12);
          video_.vbv_buffer_size_extension = read_bits(s, 64, 8);
          video_.low_delay = read_bits(s, 72, 1);
          video_.frame_rate_extension_n = read_bits(s, 73, 2);
          video_.frame_rate_extension_d = read_bits(s, 75, 5);
          video_.sequence.version = 2;
          UpdateSequence();
        }
      } else if (id == 2) {
        const bool colour = s[4] & 1;
        const uint32_t need = 4 + 1 + (colour ? 3 : 0) + 4;
        if (left < need) break;
        MPEG_SEQ_DISP_EXT& d = video_.display;
        d.video_format = (s[4] >> 1) & 7;
        d.colour_description = colour;
        uint32_t bit = 40;
        if (colour) {
          d.colour_primaries = s[5];
          d.transfer_characteristics = s[6];
          d.matrix_coefficients = s[7];
          bit += 24;
        } else {
          d.colour_primaries = d.transfer_characteristics = d.matrix_coefficients = 0;
        }
        d.display_horizontal_size = read_bits(s, bit, 14);
        d.display_vertical_size = read_bits(s, bit + 15, 14);
        video_.display_extension = true;
      } else if (id == 8) {
        if (left < 9) break;
        video_.f_code[0][0] = s[4] & 0xF;
        video_.f_code[0][1] = s[5] >> 4;
        video_.f_code[1][0] = s[5] & 0xF;
        video_.f_code[1][1] = s[6] >> 4;
        video_.intra_dc_precision = (s[6] >> 2) & 3;
        video_.picture_structure = s[6] & 3;
        video_.top_field_first = s[7] >> 7;
        video_.frame_pred_frame_dct = (s[7] >> 6) & 1;
        video_.concealment_motion_vectors = (s[7] >> 5) & 1;
        video_.q_scale_type = (s[7] >> 4) & 1;
        video_.intra_vlc_format = (s[7] >> 3) & 1;
        video_.alternate_scan = (s[7] >> 2) & 1;
        video_.repeat_first_field = (s[7] >> 1) & 1;
        video_.chroma_420_type = s[7] & 1;
        video_.progressive_frame = s[8] >> 7;
        video_.composite_display_flag = (s[8] >> 6) & 1;
        // A field picture shows for half a frame, a repeated first field for half a frame more.
        if (video_.picture_structure != 3) {
          counts_[last_type_] -= 0.5;
          current_gop_ -= 0.5;
        }
        if (video_.repeat_first_field) {
          counts_[last_type_] += 0.5;
          current_gop_ += 0.5;
        }
      }
      i += 4;
    } else if (code == kGroupStartCode) {
      max_gop_ = std::max(max_gop_, current_gop_);
      current_gop_ = 0;
      ++groups_;
      i += 4;
    } else {
      i += 4;
    }
  }
  video_window_.Advance(std::min(i, n));
  return kMuxOk;
}

int32_t CSystemStreamAnalyze::ProcessAudio() {
  for (uint32_t k = 0; k < audio_count_; ++k) {
    AudioEntry& e = audio_[k];
    stAudioParams& a = e.params;
    const uint8_t* p = e.data.Data();
    const uint32_t n = e.data.Length();
    uint32_t i = 0;
    if (a.format.value == ETM_AUDFMT_LPCM) {
      if (e.header.Length() >= 7) {
        const uint8_t b = e.header.Data()[5];
        const uint32_t rate = (b >> 4) & 3;
        const uint32_t quantization = b >> 6;
        if (rate > 1 || quantization == 3) return kMuxInvalid;
        a.channel.channel.code = b & 7;
        a.fs = rate == 0 ? 48000 : 96000;
        a.sample_size = 16 + 4 * quantization;
        a.coded.pcm.block_align = static_cast<uint16_t>(a.channel.channel.num() * a.sample_size.bits() / 8);
        a.coded.pcm.byte_rate = a.fs * a.coded.pcm.block_align;
        a.bit_rate = a.coded.pcm.byte_rate * 8 / 1000;
        a.bit_rate_code = AudioBitRateCode(a.bit_rate);
        e.parsed = true;
      }
      i = n;
    } else if (a.format.value == ETM_AUDFMT_AC3) {
      while (i + 2 <= n) {
        if (p[i] != 0x0B || p[i + 1] != 0x77) {
          ++i;
          continue;
        }
        _MPB_ST_DOLBY_AC3_INFO info{};
        const int32_t r = info.SetFromStream(p + i, n - i);
        if (r == kMuxMoreData) break;
        if (r != 0) {
          ++i;
          continue;
        }
        a.coded.ac3 = info;
        a.fs = info.SamplingFrequency();
        a.channel.channel.code = info.ChannelCode();
        a.channel.lfe = info.lfeon;
        a.bit_rate = info.BitRate();
        a.bit_rate_code = AudioBitRateCode(a.bit_rate);
        e.parsed = true;
        if (n - i < info.FrameSize()) break;
        i += info.FrameSize();
      }
    } else {
      while (i + 1 < n) {
        if (p[i] != 0xFF || p[i + 1] < 0xF0) {
          ++i;
          continue;
        }
        aud_info fields{};
        const int32_t r = NS_MPEGAUDIO::ParseMpegAudioHeader(p + i, n - i, &fields);
        if (r == kMuxMoreData) break;
        if (r != 0) {
          // Before the first frame the data may begin inside one: look further. After it the
          // frames follow one another, and a bad header is a bad stream.
          if (!e.parsed) {
            ++i;
            continue;
          }
          return kMuxInvalid;
        }
        a.coded.mpeg = fields;
        a.fs = NS_MPEGAUDIO::SamplingFrequency(fields);
        a.channel.channel.code = fields.mode == 3 ? 0 : fields.mode == 2 ? 9 : 1;
        a.bit_rate = NS_MPEGAUDIO::BitRate(fields);
        a.bit_rate_code = AudioBitRateCode(a.bit_rate);
        a.layer = 4 - static_cast<uint32_t>(fields.layer);
        e.parsed = true;
        i += static_cast<uint32_t>(NS_MPEGAUDIO::GetMpegAudioFrameLength(fields));
      }
    }
    e.data.Advance(std::min(i, n));
  }
  return kMuxOk;
}

// The smallest (or largest) PTS of the packets of the block at offset, after its first pack.
bool CSystemStreamAnalyze::BlockPts(int64_t offset, bool smallest, int64_t* pts) {
  CBufferUtil block;
  const uint32_t length = static_cast<uint32_t>(std::min<int64_t>(kStampBlock, file_size_ - offset));
  if (ReadAt(offset, &block, length) != kMuxOk) return false;
  const uint8_t* p = block.Data();
  const uint32_t n = block.Length();
  // The block may begin inside a packet: its packets count from its first pack on.
  bool packed = false, found = false;
  ETM_SYSSTRMTYP kind = kind_;
  uint32_t at = 0;
  SYSTEM_LAYER_ITEM item;
  while (NextSystemLayerItem(p, n, &at, &kind, &packed, &item) == 0) {
    const MPEG_PACKET_DATA& pd = item.packet;
    if (item.code == kPackStartCode || item.code == kSystemHeaderStartCode || !pd.has_pts) continue;
    if (!found || (smallest ? pd.pts < *pts : pd.pts > *pts)) *pts = pd.pts;
    found = true;
  }
  return found;
}

void CSystemStreamAnalyze::ReadTimeStamps() {
  int64_t start = -1, end = -1;
  for (int64_t offset = 0; offset < file_size_; offset += kStampStep)
    if (BlockPts(offset, true, &start)) break;
  for (int64_t offset = std::max<int64_t>(0, file_size_ - kStampBlock);; offset -= kStampStep) {
    offset = std::max<int64_t>(0, offset);
    if (BlockPts(offset, false, &end) || offset == 0) break;
  }
  start_time_ = start;
  duration_ = 0;
  if (start >= 0 && end >= 0) {
    int64_t d = end - start;
    if (d < 0) d += kWrap;  // the 33-bit clock wrapped between the two
    duration_ = d;
  }
}

int64_t CSystemStreamAnalyze::CountVideoFrames(MpegFrameCountProgress progress, void* user) {
  if (kind_ != ETM_SYSSTRM_MPEG1 && kind_ != ETM_SYSSTRM_MPEG2) return 0;
  int64_t saved = 0;
  if (CustomGetFilePointer(file_, &saved) != kMuxOk || CustomSetFilePointer(file_, 0, 1) != kMuxOk) return 0;
  // Only the picture counts change: the rest of what the analysis found stays as it was.
  const VIDEO_PROPERTIES2 video = video_;
  const double current_gop = current_gop_, max_gop = max_gop_;
  const uint32_t groups = groups_, sequences = sequences_, last_type = last_type_, flags = flags_;
  std::fill(std::begin(counts_), std::end(counts_), 0.0);
  system_.Reset();
  video_window_.Reset();
  pack_seen_ = false;
  unread_ = file_size_;
  int64_t done = 0;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kBlock]);
  while (chunk && unread_ > 0) {
    uint32_t got = 0;
    if (CustomReadFile(file_, chunk.get(), kBlock, &got) != kMuxOk || got == 0) break;
    unread_ -= got;
    done += got;
    if (system_.Add(chunk.get(), got) != kMuxOk) break;
    ProcessSystem(false, false);
    ProcessVideo();
    if (progress) {
      uint64_t d = static_cast<uint64_t>(done), t = static_cast<uint64_t>(file_size_);
      while (t >= (uint64_t{1} << 31)) d >>= 1, t >>= 1;
      if (progress(static_cast<uint32_t>(d), static_cast<uint32_t>(t), user) == 1) break;
    }
  }
  CustomSetFilePointer(file_, saved, 1);
  video_ = video;
  current_gop_ = current_gop;
  max_gop_ = max_gop;
  groups_ = groups;
  sequences_ = sequences;
  last_type_ = last_type;
  flags_ = flags;
  int64_t frames = 0;
  for (double c : counts_) frames += static_cast<int64_t>(std::floor(c));
  return frames;
}

// ---- CSystemStreamAnalyzeF ----

CSystemStreamAnalyzeF::CSystemStreamAnalyzeF(CFWFileHandle file, int32_t* status)
    : CSystemStreamAnalyze(file, status, kDefaultReadLimit) {}

CSystemStreamAnalyzeF::~CSystemStreamAnalyzeF() { CustomCloseFileHandle(file_); }

CSystemStreamAnalyzeF* CSystemStreamAnalyzeF::CreateInstance(const CFSSpec& file, int32_t* status) {
  int32_t local = kMuxOk;
  if (!status) status = &local;
  CFWFileHandle handle = nullptr;
  *status = CustomCreateFileHandle(file, 1, &handle);
  if (*status != kMuxOk) return nullptr;
  auto* analysis = new (std::nothrow) CSystemStreamAnalyzeF(handle, status);
  if (!analysis) {
    CustomCloseFileHandle(handle);
    *status = kMuxNoMemory;
    return nullptr;
  }
  if (*status != kMuxOk) {
    delete analysis;
    return nullptr;
  }
  return analysis;
}
