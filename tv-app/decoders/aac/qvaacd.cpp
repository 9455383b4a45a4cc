// The QVAACD_ interface: handle lifecycle, configuration items, format detection and the loop
// that finds, frames and counts the coded blocks of one decode call.
#include "tv-app/decoders/aac/qvaacd.h"

#include <cmath>
#include <cstring>
#include <new>

#include "tv-app/decoders/aac/aac_decoder.h"

namespace qvx_aac_dec {
namespace {

DecoderHandle* from(QVAACD_HANDLE h) { return static_cast<DecoderHandle*>(h); }

void prepare_tables(DecoderHandle* h) {
  for (int q = 0; q < 128; ++q) h->pow43[q] = static_cast<float>(std::pow(static_cast<double>(q), 4.0 / 3.0));
  for (int q = -127; q <= 127; ++q) h->pow43_signed[q + 127] = q < 0 ? -h->pow43[-q] : h->pow43[q];
  for (int sf = 0; sf < 256; ++sf) h->pow2q[sf] = static_cast<float>(std::pow(2.0, 0.25 * (sf - 100)));
  // b / (1 + m/128) rounded to 8 significant bits, and 2^-(e-127) for the variance exponents.
  for (int m = 0; m < 128; ++m) {
    float v = static_cast<float>(0.953125 / (1.0 + m / 128.0));
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    bits = (bits + 0x8000u) & 0xFFFF0000u;
    std::memcpy(&v, &bits, 4);
    h->pred_mant[m] = v;
  }
  for (int e = 0; e < 256; ++e) h->pred_exp[e] = e <= 127 ? 0.0f : static_cast<float>(std::ldexp(1.0, -(e - 127)));
}

// Stream initialisation on the first ADTS frame or the ADIF header.
void init_stream(DecoderHandle* h) {
  for (auto& cc : h->cc) {
    init_predictors(&cc.ch);
    std::memset(cc.gain, 0, sizeof(cc.gain));
    std::memset(cc.gain_present, 0, sizeof(cc.gain_present));
    cc.num_targets = 0;
  }
  for (auto& s : h->slot) init_predictors(&s);
}

void SearchSyncword(DecoderHandle* h) {
  Buffering* st = h->staging;
  bool first = true;
  for (;;) {
    uint32_t avail = BufferingGetLength(st);
    if (avail == 0) return;
    const bool last = avail <= 1024;
    const uint32_t win = last ? avail : 1024;
    const uint8_t* p = BufferingPeek(st, win);
    if (!p) return;
    for (uint32_t i = first ? 1 : 0; i + 1 < win; ++i) {
      if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) {
        BufferingGet(st, i);
        return;
      }
    }
    BufferingGet(st, win - 1);
    first = false;
    if (last) return;
  }
}

}  // namespace

void InitDecoder(DecoderHandle* h) {
  for (auto& s : h->slot) {
    std::memset(s.overlap, 0, sizeof(s.overlap));
    std::memset(s.time, 0, sizeof(s.time));
    s.shape_cur = s.shape_prev = 0;
  }
  std::memset(h->cc_overlap, 0, sizeof(h->cc_overlap));
  std::memset(h->cc_shape_prev, 0, sizeof(h->cc_shape_prev));
  h->frame_counter = 0;
  h->adif_mode = h->adif_header_read = h->adts_mode = h->stream_initialised = 0;
  h->sbr_active = h->sbr_initialised = h->sbr_present = h->sbr_doubled = 0;
  h->state = 0;
  std::memset(h->items, 0, sizeof(h->items));
  h->items[7] = 1;  // down-mix
  h->items[8] = 4;
  h->stereo_mode.store(0);
  h->sbr_bypass.store(0);
  h->max_output = 0;
  h->drc_on = 0;
  h->drc_cut = h->drc_boost = 0.0f;
  h->implicit_config = 1;
  h->selected_program = -1;
  h->pair_seen = 0;
  std::memset(&h->mc, 0, sizeof(h->mc));
  std::memset(&h->prog_config, 0, sizeof(h->prog_config));
  h->object_type = OBJ_MAIN;
  h->sampling_frequency_index = 3;
  h->mc.sampling_rate_idx = 3;
  h->short_block_start = 1;
  h->windows_built = 0;
  h->fft_built = 0;
  h->crc_on = 0;
  ssr_reset(h->ssr);
  BufferingClear(h->staging);
}

}  // namespace qvx_aac_dec

using namespace qvx_aac_dec;

extern "C" {

int32_t QVAACD_createHandle(QVAACD_HANDLE* handle) {
  if (!handle) return QVAACD_ERR_PARAM;
  *handle = nullptr;
  huffbookinit();
  auto* h = new (std::nothrow) DecoderHandle();
  if (!h) return QVAACD_ERR_MEMORY;
  h->staging = BufferingCreate(kStagingCapacity);
  h->ssr = ssr_create();
  bool ok = h->staging && h->ssr;
  for (auto& s : h->sbr) {
    s = openSBR();
    ok = ok && s;
  }
  if (!ok) {
    QVAACD_deleteHandle(h);
    return QVAACD_ERR_MEMORY;
  }
  prepare_tables(h);
  InitDecoder(h);
  *handle = h;
  return QVAACD_OK;
}

int32_t QVAACD_deleteHandle(QVAACD_HANDLE handle) {
  DecoderHandle* h = from(handle);
  if (!h) return QVAACD_OK;
  for (auto& s : h->sbr) closeSBR(s);
  BufferingDestroy(h->staging);
  ssr_destroy(h->ssr);
  delete h;
  return QVAACD_OK;
}

int32_t QVAACD_setConfigure(QVAACD_HANDLE handle, uint32_t item, uint64_t value, void* extra) {
  DecoderHandle* h = from(handle);
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(value));
  const uint32_t u = static_cast<uint32_t>(value);
  if (item == 18) {
    // A selection above 2 would write nothing while reporting a block's size.
    if (u > 2) return QVAACD_ERR_PARAM;
    h->stereo_mode.store(u);
    return QVAACD_OK;
  }
  if (item == 19) {
    h->sbr_bypass.store(u);
    return QVAACD_OK;
  }
  if (h->state != 0) return QVAACD_ERR_LOCKED;
  switch (item) {
    case 3:
      if (v < 0) return QVAACD_ERR_PARAM;
      h->items[3] = u;
      return QVAACD_OK;
    case 7:
      h->items[7] = u != 0;
      return QVAACD_OK;
    case 8:
      if (v < 1 || v > 4) return QVAACD_ERR_PARAM;
      h->items[8] = u;
      return QVAACD_OK;
    case 9: {
      const auto* cut = reinterpret_cast<const float*>(static_cast<uintptr_t>(value));
      const auto* boost = static_cast<const float*>(extra);
      if (!cut || !boost) return QVAACD_ERR_PARAM;
      if (!(*cut >= 0.0f && *cut <= 1.0f) || !(*boost >= 0.0f && *boost <= 1.0f)) return QVAACD_ERR_PARAM;
      h->drc_cut = *cut;
      h->drc_boost = *boost;
      h->drc_on = 1;
      return QVAACD_OK;
    }
    case 10:
      return u == 0 ? QVAACD_OK : QVAACD_ERR_PARAM;
    case 11:
      h->items[11] = u != 0;
      return QVAACD_OK;
    case 14:
      h->items[14] = u != 0;
      return QVAACD_OK;
    case 17:
      if (u > 2) return QVAACD_ERR_PARAM;
      h->items[17] = u;
      return QVAACD_OK;
    default:
      return QVAACD_ERR_UNKNOWN_ITEM;
  }
}

int32_t QVAACD_detectConfigure(QVAACD_HANDLE handle) {
  DecoderHandle* h = from(handle);
  h->max_output = 32u * h->items[3] + 196608u;
  h->state = 1;
  return QVAACD_OK;
}

int32_t QVAACD_getConfigure(QVAACD_HANDLE handle, uint32_t item, uint32_t* result, void*) {
  DecoderHandle* h = from(handle);
  if (h->state == 0) return QVAACD_ERR_NOT_DETECTED;
  const bool decoded = h->state == 2 || h->state == 3;
  uint32_t v;
  switch (item) {
    case 1:
      if (!decoded) return QVAACD_ERR_NOT_DECODED;
      v = static_cast<uint32_t>(h->mc.sampling_rate);
      break;
    case 2:
      if (!decoded) return QVAACD_ERR_NOT_DECODED;
      v = h->adts_mode ? h->adts.channel_configuration : static_cast<uint32_t>(h->mc.nch);
      break;
    case 4:
      v = h->max_output;
      break;
    case 5:
      v = static_cast<uint32_t>(h->frame_counter & 0xFFFFFFFF);
      break;
    case 6:
      if (!decoded) return QVAACD_ERR_NOT_DECODED;
      v = static_cast<uint32_t>(h->mc.nch);
      break;
    case 7:
      v = h->items[7] ? 1 : 0;
      break;
    case 10:
      v = 0;
      break;
    case 11:
      v = h->items[11] ? 1 : 0;
      break;
    case 12:
      if (!decoded) return QVAACD_ERR_NOT_DECODED;
      v = static_cast<uint32_t>(kSampRateInfo[h->sampling_frequency_index].samp_rate);
      break;
    case 13:
      if (!decoded) return QVAACD_ERR_NOT_DECODED;
      v = static_cast<uint32_t>(h->sbr_present);
      break;
    case 14:
      v = h->items[14] ? 1 : 0;
      break;
    case 17:
      v = h->items[17];
      break;
    case 18:
      v = h->stereo_mode.load();
      break;
    default:
      return QVAACD_ERR_UNKNOWN_ITEM;
  }
  if (result) *result = v;
  return QVAACD_OK;
}

int32_t QVAACD_releaseConfigure(QVAACD_HANDLE handle) {
  InitDecoder(from(handle));
  return QVAACD_OK;
}

int32_t QVAACD_flush(QVAACD_HANDLE handle) {
  BufferingClear(from(handle)->staging);
  return QVAACD_OK;
}

int32_t QVAACD_decode(QVAACD_HANDLE handle, const uint8_t* data, uint64_t length, uint8_t* output,
                      uint64_t* written) {
  DecoderHandle* h = from(handle);
  if (!h) return QVAACD_ERR_PARAM;
  if (written) *written = 0;
  Buffering* st = h->staging;
  const uint32_t len = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  if (BufferingLock(st, data, len) != 0) return QVAACD_ERR_NO_DATA;
  if (!h->adif_mode && !h->adts_mode) {
    if (data && len >= 4 && std::memcmp(data, "ADIF", 4) == 0) {
      h->adif_mode = 1;
      h->crc_on = 0;
    } else {
      h->adts_mode = 1;
    }
  }
  // PCM never passes the output bound the handle promises (item 4), however many blocks the
  // held and new bytes contain: a block that might pass it stays held for the next call.
  // The bound is computed exactly as item 4 reports it (32-bit), so a caller that sizes its
  // output from item 4 is never overrun, even where a huge item 3 wraps it.
  const uint64_t bound = static_cast<uint32_t>(32u * h->items[3] + 196608u);
  const uint64_t block_max = (h->items[7] ? 2ull : 6ull) * (h->items[11] ? 2048ull : 1024ull) * 2ull;
  uint64_t out_bytes = 0;
  int errors = 0;
  for (;;) {
    if (out_bytes + block_max > bound) break;
    if (h->adts_mode) {
      const uint8_t* p = BufferingPeek(st, 9);
      if (!p) break;
      if (get_adts_header(h, p) != 0) {
        SearchSyncword(h);
        continue;
      }
      uint32_t n = BufferingGetLength(st);
      if (n > kStagingCapacity) n = kStagingCapacity;
      if (h->adts.frame_length > n) n = h->adts.frame_length;
      p = BufferingPeek(st, n);
      if (!p) break;
      uint32_t header_len;
      if (h->adts.protection_absent) {
        header_len = 7;
        h->crc_on = 0;
      } else {
        header_len = 9;
        h->crc_on = 1;
        std::memcpy(h->adts_saved, p, 9);
      }
      if (h->adts.frame_length <= header_len) {
        SearchSyncword(h);
        continue;
      }
      BufferingGet(st, header_len);
      h->bs.set(p + header_len, n - header_len);
      if (!h->stream_initialised) {
        init_stream(h);
        h->stream_initialised = 1;
        if (h->adts.channel_configuration >= 7) {
          if (BufferingUnlock(st) != 0) BufferingClear(st);
          return QVAACD_ERR_CHANNELS;
        }
      }
    } else {
      uint32_t avail = BufferingGetLength(st);
      uint32_t n = (avail >= kStagingCapacity || len >= h->items[3]) ? kStagingCapacity : avail;
      if (n == 0) break;
      const uint8_t* p = BufferingPeek(st, n);
      if (!p) break;
      h->bs.set(p, n);
      h->crc_on = 0;
      if (!h->adif_header_read) {
        init_stream(h);
        std::memset(&h->mc, 0, sizeof(h->mc));
        h->implicit_config = 1;
        h->selected_program = -1;
        get_adif_header(h);
        h->bs.byte_align();
        BufferingGet(st, h->bs.consumed / 8);
        if (h->mc.nch >= 7) {
          if (BufferingUnlock(st) != 0) BufferingClear(st);
          return QVAACD_ERR_CHANNELS;
        }
        h->adif_header_read = 1;
        break;
      }
    }
    int32_t r = Decode1Frame(h);
    h->last_block_result = r;
    BufferingGet(st, h->bs.consumed / 8);
    if (r != 0 || h->bs.empty_reads) ++errors;
    if (errors > 11) break;
    if (r == 0 && h->frame_counter >= 2 && output) {
      uint32_t b = 0;
      ConvertPcm(h, output + out_bytes, &b);
      out_bytes += b;
    }
    h->frame_counter++;
  }
  if (out_bytes) {
    h->state = 2;
  } else if (len == 0) {
    h->state = 3;
  }
  if (written) *written = out_bytes;
  if (BufferingUnlock(st) != 0) {
    BufferingClear(st);
    h->adif_mode = h->adif_header_read = h->adts_mode = h->stream_initialised = 0;
    return QVAACD_ERR_OVERFLOW;
  }
  return errors > 0 ? QVAACD_ERR_DECODE : QVAACD_OK;
}

}  // extern "C"
