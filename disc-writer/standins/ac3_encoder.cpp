// stands in for: platform/ac3/ac3_encoder.cpp
// The AC-3 kit's stereo and 5.1 encoders: their items, states and results, with each
// 1536-sample frame written as a 768-byte frame that starts 0B 77 and carries the configured
// sample-rate code, bit-rate code, coding mode and LFE flag, the rest zero.
#include <cstring>
#include <new>
#include <vector>

#include "disc-writer/move/dvd-graph/ac3e.h"

struct Ac3eEncoder {
  bool fiveOne = false;
  bool detected = false;
  int32_t codingMode = 2;
  int32_t bitRateCode = 10;
  int32_t sampleRateCode = 0;
  int32_t channels = 0;  // 5.1: the input channel count
  int32_t lfe = 0;
  int32_t routing[6] = {0, 0, 0, 0, 0, 0};
  int32_t maxIn = 0;
  std::vector<uint8_t> held;
};

namespace {

constexpr uint32_t kFrameBytes = 768;

uint32_t inputChannels(const Ac3eEncoder* h) {
  if (h->fiveOne) return static_cast<uint32_t>(h->channels);
  return h->codingMode == 1 ? 1u : 2u;
}

int32_t create(AC3E_HANDLE* handle, bool fiveOne) {
  if (!handle) return AC3E_ERR_PARAM;
  *handle = new (std::nothrow) Ac3eEncoder();
  if (!*handle) return AC3E_ERR_MEMORY;
  (*handle)->fiveOne = fiveOne;
  if (fiveOne) (*handle)->codingMode = 7;
  return AC3E_OK;
}

int32_t set(AC3E_HANDLE h, int32_t item, int32_t value) {
  if (!h) return AC3E_ERR_PARAM;
  if (h->detected) return AC3E_ERR_STATE;
  if (h->fiveOne && item >= -6 && item <= -1) {
    h->routing[item + 6] = value;
    return AC3E_OK;
  }
  switch (item) {
    case AC3E_AUDIO_CODING_MODE:
      if (h->fiveOne ? value != 7 : (value < 0 || value > 2)) return AC3E_ERR_PARAM;
      h->codingMode = value;
      return AC3E_OK;
    case AC3E_BITRATE_CODE:
      if (value < 4 || value > 15) return AC3E_ERR_PARAM;
      h->bitRateCode = value;
      return AC3E_OK;
    case AC3E_SAMPLE_RATE_CODE:
      if (value != 0) return AC3E_ERR_PARAM;
      h->sampleRateCode = value;
      return AC3E_OK;
    case AC3E_MAX_IN_SIZE:
      if (value <= 0) return AC3E_ERR_PARAM;
      h->maxIn = value;
      return AC3E_OK;
    case AC3E_INPUT_CHANNEL_COUNT:
      if (!h->fiveOne || value < 5 || value > 6) return AC3E_ERR_PARAM;
      h->channels = value;
      return AC3E_OK;
    case AC3E_5_1_LFE_CHANNEL_PRESENT:
      if (!h->fiveOne) return AC3E_ERR_PARAM;
      h->lfe = value ? 1 : 0;
      return AC3E_OK;
    default: return AC3E_ERR_PARAM;
  }
}

int32_t detect(AC3E_HANDLE h) {
  if (!h) return AC3E_ERR_PARAM;
  if (h->detected) return AC3E_ERR_STATE;
  if (h->fiveOne) {
    // Every input channel feeds a speaker of its own; the LFE ('s') only when it is present.
    if (h->channels != 5 + h->lfe) return AC3E_ERR_PARAM;
    const char* speakers = h->lfe ? "LRCslr" : "LRClr";
    for (const char* c = speakers; *c; ++c) {
      int found = 0;
      for (int32_t i = 0; i < h->channels; ++i) found += h->routing[i] == *c;
      if (found != 1) return AC3E_ERR_PARAM;
    }
  }
  h->detected = true;
  return AC3E_OK;
}

int32_t get(AC3E_HANDLE h, int32_t item, int32_t* value) {
  if (!h || !value) return AC3E_ERR_PARAM;
  if (item != AC3E_MAX_OUT_SIZE) return AC3E_ERR_PARAM;
  if (!h->detected) return AC3E_ERR_STATE;
  const uint32_t frame = 1536 * 2 * inputChannels(h);
  *value = static_cast<int32_t>(kFrameBytes * (static_cast<uint32_t>(h->maxIn) / frame + 1));
  return AC3E_OK;
}

// Bits of an AC-3 syncinfo and bsi up to lfeon, most significant first.
struct Bits {
  uint8_t* p;
  uint32_t at = 0;
  void put(uint32_t n, uint32_t v) {
    for (uint32_t i = n; i-- > 0; ++at)
      if ((v >> i) & 1) p[at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
  }
};

void writeFrame(const Ac3eEncoder* h, uint8_t* out) {
  std::memset(out, 0, kFrameBytes);
  out[0] = 0x0B;
  out[1] = 0x77;
  Bits b{out};
  b.at = 32;  // after syncword and crc1
  b.put(2, static_cast<uint32_t>(h->sampleRateCode));
  b.put(6, static_cast<uint32_t>(h->bitRateCode) * 2);
  b.put(5, 8);  // bsid
  b.put(3, 0);  // bsmod
  const uint32_t acmod = h->fiveOne ? 7u : static_cast<uint32_t>(h->codingMode);
  b.put(3, acmod);
  if ((acmod & 1) && acmod != 1) b.put(2, 0);  // cmixlev
  if (acmod & 4) b.put(2, 0);                  // surmixlev
  if (acmod == 2) b.put(2, 0);                 // dsurmod
  b.put(1, static_cast<uint32_t>(h->lfe));
}

int32_t encode(AC3E_HANDLE h, const uint8_t* pcm, uint32_t length, uint8_t* out, uint32_t* outLength) {
  if (!h || !outLength || (length && !pcm) || !out) return AC3E_ERR_PARAM;
  *outLength = 0;
  if (!h->detected) return AC3E_ERR_STATE;
  h->held.insert(h->held.end(), pcm, pcm + length);
  const uint32_t frame = 1536 * 2 * inputChannels(h);
  uint32_t used = 0;
  while (h->held.size() - used >= frame) {
    writeFrame(h, out + *outLength);
    *outLength += kFrameBytes;
    used += frame;
  }
  h->held.erase(h->held.begin(), h->held.begin() + used);
  return AC3E_OK;
}

int32_t release(AC3E_HANDLE h, uint8_t*, uint32_t* outLength) {
  if (!h) return AC3E_ERR_PARAM;
  if (outLength) *outLength = 0;
  h->held.clear();
  h->detected = false;
  return AC3E_OK;
}

int32_t destroy(AC3E_HANDLE h) {
  if (!h) return AC3E_ERR_PARAM;
  delete h;
  return AC3E_OK;
}

}  // namespace

extern "C" {
int32_t AC3E_CreateHandle(AC3E_HANDLE* handle) { return create(handle, false); }
int32_t AC3E_SetConfigure(AC3E_HANDLE h, int32_t item, int32_t value) { return set(h, item, value); }
int32_t AC3E_DetectConfigure(AC3E_HANDLE h) { return detect(h); }
int32_t AC3E_GetConfigure(AC3E_HANDLE h, int32_t item, int32_t* value) { return get(h, item, value); }
int32_t AC3E_Encode(AC3E_HANDLE h, const uint8_t* pcm, uint32_t length, uint8_t* out, uint32_t* outLength) {
  return encode(h, pcm, length, out, outLength);
}
int32_t AC3E_ReleaseConfigure(AC3E_HANDLE h, uint8_t* out, uint32_t* outLength) { return release(h, out, outLength); }
int32_t AC3E_DeleteHandle(AC3E_HANDLE h) { return destroy(h); }

int32_t AC3E_5_1_CreateHandle(AC3E_HANDLE* handle) { return create(handle, true); }
int32_t AC3E_5_1_SetConfigure(AC3E_HANDLE h, int32_t item, int32_t value) { return set(h, item, value); }
int32_t AC3E_5_1_DetectConfigure(AC3E_HANDLE h) { return detect(h); }
int32_t AC3E_5_1_GetConfigure(AC3E_HANDLE h, int32_t item, int32_t* value) { return get(h, item, value); }
int32_t AC3E_5_1_Encode(AC3E_HANDLE h, const uint8_t* pcm, uint32_t length, uint8_t* out, uint32_t* outLength) {
  return encode(h, pcm, length, out, outLength);
}
int32_t AC3E_5_1_ReleaseConfigure(AC3E_HANDLE h, uint8_t* out, uint32_t* outLength) {
  return release(h, out, outLength);
}
int32_t AC3E_5_1_DeleteHandle(AC3E_HANDLE h) { return destroy(h); }
}
