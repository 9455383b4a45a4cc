#include "disc-writer/move/partial-ts/partial_ts_creator.h"

#include <cstring>
#include <new>

namespace PARTS {
namespace {

constexpr uint32_t kTs = 188;
constexpr uint32_t kCarryStart = 2048;

uint8_t clamp(uint8_t v) { return v > 1 ? 0 : v; }

}  // namespace

int32_t CPartialTSCreator::InitCreator(const _PARTS_INIT_PARAMS* params) {
  if (!params) return kPartsNullHandle;
  params_ = *params;
  joined_.length = carry_.length = 0;
  if (!carry_.data && CUMEUtility::CheckAndCopyData(&carry_, kCarryStart, nullptr, CUMEUtility::kCreate) != 0)
    return kPartsNoMemory;
  packet_count_ = 0;
  packet_size_ = 0;
  trimmed_ = 0;
  route_ = {};
  last_chunk_ = false;
  mpeg_.ReleaseMpgHdr();
  mpeg_.InitParams();
  mpeg_.SetProgramMapPID(params_.pmt_pid);
  if (params_.pmt_pid == 0) mpeg_.SetRequestedService(params_.program_number);
  ResetRouting();
  rates_.clear();
  avc_.clear();
  tamper_.Reset();
  held_.length = 0;
  delete[] tmrd_.records;
  tmrd_ = {};
  if (params_.mode != 3 && params_.tmrd_count && params_.tmrd) {
    tmrd_.records = new (std::nothrow) _PARTS_TMRD_RECORD[params_.tmrd_count];
    if (!tmrd_.records) return kPartsNoMemory;
    tmrd_.count = params_.tmrd_count;
    std::memcpy(tmrd_.records, params_.tmrd, sizeof(_PARTS_TMRD_RECORD) * params_.tmrd_count);
  }
  params_.tmrd = nullptr;  // the caller's array is not kept
  params_.main_video_only = clamp(params_.main_video_only);
  params_.main_audio_only = clamp(params_.main_audio_only);
  params_.drop_cat_emm = clamp(params_.drop_cat_emm);
  params_.drop_data_carousel = clamp(params_.drop_data_carousel);
  params_.drop_low_layer = clamp(params_.drop_low_layer);
  params_.au_gate = clamp(params_.au_gate);
  const uint32_t mode = params_.mode;
  version_sensitive_ = mode == 3 || mode == 5 || mode == 6;
  mpeg_.SetModeFlags(mode == 4, version_sensitive_);
  if (mode == 4 && params_.pmt_pid == 0) return kPartsBadPmtPid;
  route_.gate_open = 0;
  return kPartsOk;
}

int32_t CPartialTSCreator::CreatePartailStream(const uint8_t* data, uint32_t length, uint8_t flag) {
  if (flag == kChunkLast) last_chunk_ = true;
  if (length == 0 || !data) return kPartsOk;
  const uint8_t* d = data;
  uint32_t n = length;
  if (carry_.length) {
    if (CUMEUtility::CheckAndCopyData(&joined_, carry_.length, carry_.data, CUMEUtility::kReplace) != 0 ||
        CUMEUtility::CheckAndCopyData(&joined_, length, data, CUMEUtility::kAppend) != 0)
      return kPartsNoMemory;
    carry_.length = 0;
    d = joined_.data;
    n = joined_.length;
  }
  if (flag == kChunkAfterDiscontinuity) {
    const int32_t r = WriteDIT();
    if (r != 0) return r;
  }
  const uint32_t mode = params_.mode;
  uint32_t pos = 0;
  for (;;) {
    if ((mode == 5 || mode == 6) && packet_count_ == 0 && packet_size_ != 192 && n >= 192) {
      bool all = true;
      for (uint32_t u = 0; u + 192 <= n && all; u += 192) all = d[u + 4] == 0x47;
      if (all) packet_size_ = 192;
    }
    uint32_t sync = packet_size_ == 192 ? pos + 4 : pos;
    while (sync < n && d[sync] != 0x47) ++sync;
    if (sync >= n || n - sync < kTs) {
      // Kept for the next chunk: from the sync byte's possible prefix, or only the last 4
      // bytes (a prefix's start) when no sync byte was found.
      uint32_t from = pos;
      if (sync >= n) {
        if (n - pos > 4) from = n - 4;
      } else if (sync >= pos + 4) {
        from = sync - 4;
      }
      // Bytes left behind still count into the first packet's offset, as if they were kept.
      trimmed_ += from - pos;
      if (n > from) {
        // The carry-over may lie in the joined input; copy through a temporary when it does.
        if (d == joined_.data) {
          std::memmove(joined_.data, joined_.data + from, n - from);
          joined_.length = n - from;
          if (CUMEUtility::CheckAndCopyData(&carry_, joined_.length, joined_.data, CUMEUtility::kReplace) != 0)
            return kPartsNoMemory;
        } else if (CUMEUtility::CheckAndCopyData(&carry_, n - from, d + from, CUMEUtility::kReplace) != 0) {
          return kPartsNoMemory;
        }
      }
      return kPartsOk;
    }
    const uint8_t* packet = d + sync;
    _QV_BIT_STREAM_STRUC bits;
    CBitOperator::InitBitSearch(&bits, packet + 1, kTs - 1);
    mpeg_.TSPacket(&bit_operator_, &bits, 1);
    const uint8_t afc = mpeg_.header.adaptation_field_control;
    uint32_t payload_at = 4;
    if (afc == 2 || afc == 3) {
      mpeg_.TS_AdaptationField(&bit_operator_, &bits, 1);
      payload_at = 5 + mpeg_.adaptation.adaptation_field_length;
    } else {
      mpeg_.adaptation = {};
    }
    bool routed = false;
    if ((afc == 1 || afc == 3) && payload_at < kTs)
      routed = true;
    else if (afc == 2 && payload_at == kTs)
      routed = true;
    if (routed) {
      bool pass = false;
      int32_t r = SeekTSPkt(packet, packet + payload_at, kTs - payload_at, &pass);
      if (r == 0) r = OutputStreamToBuf(packet, pass);
      if (r != 0) return r;
    }
    pos = sync + kTs;
    ++packet_count_;
    if (packet_count_ == 1) {
      const uint64_t size = trimmed_ + sync + kTs;
      packet_size_ = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    }
  }
}

void CPartialTSCreator::GetResult(uint8_t** data, uint32_t* length) {
  if (params_.mode == 5 && (output_.length || (last_chunk_ && held_.length))) {
    // The pan-scan rewrite holds back the packets of an unfinished access unit; the last chunk
    // releases them.
    CUMEUtility::CheckAndCopyData(&held_, output_.length, output_.data, CUMEUtility::kAppend);
    output_.length = 0;
    uint32_t keep_from = held_.length - held_.length % kTs;
    int last_answer = 0;
    int64_t last_began = -1;
    for (uint32_t k = 0; k + kTs <= held_.length; k += kTs) {
      uint8_t* packet = held_.data + k;
      _QV_BIT_STREAM_STRUC bits;
      CBitOperator::InitBitSearch(&bits, packet + 1, kTs - 1);
      held_parser_.TSPacket(&bit_operator_, &bits, 1);
      const auto& h = held_parser_.header;
      uint8_t af_length = 0;
      if (h.adaptation_field_control & 2) af_length = packet[4];
      uint8_t stream_type = 0;
      if (!mpeg_.IsElementaryPID_inPAR_PMT_DefaultAVC(h.PID, &stream_type) || stream_type != 0x1B) continue;
      last_answer = tamper_.TamperPanScanSEI(packet, h.transport_error_indicator, h.payload_unit_start_indicator,
                                             static_cast<uint16_t>(h.PID), h.adaptation_field_control, af_length,
                                             h.continuity_counter);
      if (last_answer == PARTS_TAMPER::kBeganUnfinished) last_began = k;
    }
    if (!last_chunk_ && (last_answer == 1 || last_answer == 2) && last_began >= 0) keep_from = static_cast<uint32_t>(last_began);
    CUMEUtility::CheckAndCopyData(&output_, keep_from, held_.data, CUMEUtility::kReplace);
    std::memmove(held_.data, held_.data + keep_from, held_.length - keep_from);
    held_.length -= keep_from;
    tamper_.Reset();
  }
  *data = output_.data;
  *length = output_.length;
  output_.length = 0;
}

void CPartialTSCreator::ReleaseMem() {
  CUMEUtility::DestroyBufManager(&joined_);
  CUMEUtility::DestroyBufManager(&carry_);
  CUMEUtility::DestroyBufManager(&output_);
  CUMEUtility::DestroyBufManager(&held_);
  mpeg_.ReleaseMpgHdr();
  rates_.clear();
  avc_.clear();
  delete[] tmrd_.records;
  tmrd_ = {};
  route_ = {};
  tamper_.Reset();
}

void CPartialTSCreator::ParseElementaryAVC(const uint8_t* payload, uint32_t length, uint16_t pid,
                                           uint8_t stream_type) {
  if (stream_type != 0x1B || !mpeg_.header.payload_unit_start_indicator || length < 9) return;
  for (const auto& a : avc_)
    if (a.PID == pid) return;
  _QV_BIT_STREAM_STRUC bits;
  CBitOperator::InitBitSearch(&bits, payload, static_cast<int32_t>(length));
  if ((CBitOperator::Getbits(&bits, 32, 1) & 0xFFFFFFF0u) != 0x000001E0u) return;
  CBitOperator::Getbits(&bits, 16, 1);  // PES_packet_length
  mpeg_.PacketHeader(&bit_operator_, &bits, 1);
  const uint32_t es_at = 6 + mpeg_.pes_header_size;
  if (mpeg_.PTS == 0 || bits.end_flag || es_at >= length) return;
  PARTS_PARSE_MP4AVC::CGetNalUnitInfo info;
  info.Parse(payload + es_at, length - es_at);
  for (const auto& unit : info.units()) {
    if (unit.nal_unit_type != 7) continue;
    const AvcCodes codes = AvcCodesOf(unit.sps);
    _avcPARAMETER a;
    a.PID = pid;
    a.video_format = codes.video_format;
    a.frame_rate = codes.frame_rate;
    a.aspect_ratio = codes.aspect_ratio;
    avc_.push_back(a);
    return;
  }
}

// ---- The C-style interface ----

int32_t CPartialTSCreatorLib::PARTS_createHandle(void** handle) {
  if (!handle) return kPartsNullHandle;
  *handle = nullptr;
  auto* c = new (std::nothrow) CPartialTSCreator();
  if (!c) return kPartsNoMemory;
  *handle = c;
  return kPartsOk;
}

int32_t CPartialTSCreatorLib::PARTS_initCreator(void* handle, const _PARTS_INIT_PARAMS* params) {
  if (!handle || !params) return kPartsNullHandle;
  return static_cast<CPartialTSCreator*>(handle)->InitCreator(params);
}

int32_t CPartialTSCreatorLib::PARTS_createStream(void* handle, const uint8_t* data, uint32_t length, uint8_t flag) {
  if (!handle) return kPartsNullHandle;
  return static_cast<CPartialTSCreator*>(handle)->CreatePartailStream(data, length, flag);
}

int32_t CPartialTSCreatorLib::PARTS_getStream(void* handle, uint8_t** data, uint32_t* length) {
  if (!handle || !data || !length) return kPartsNullHandle;
  static_cast<CPartialTSCreator*>(handle)->GetResult(data, length);
  return kPartsOk;
}

int32_t CPartialTSCreatorLib::PARTS_releaseCreator(void* handle) {
  if (!handle) return kPartsNullHandle;
  static_cast<CPartialTSCreator*>(handle)->ReleaseMem();
  return kPartsOk;
}

int32_t CPartialTSCreatorLib::PARTS_deleteCreator(void* handle) {
  delete static_cast<CPartialTSCreator*>(handle);
  return kPartsOk;
}

}  // namespace PARTS
