#include "tuner-server/models/recorder/recGlue/rec_glue.h"

#include <atomic>
#include <cstdio>

#include "tuner-server/events/model_event.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"

namespace {

void send(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
          uint64_t p4 = 0) {
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, p3, p4);
  drtpfevent_post(gModelQueue.load(), e);
}

}  // namespace

void DRTPF_Model_RecGlue_RequestCaptionStart() { send(CAPTION_REQUEST_START, 1); }
void DRTPF_Model_RecGlue_RequestCaptionStop() { send(CAPTION_REQUEST_STOP); }
void DRTPF_Model_RecGlue_NotifyPesUpdate(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Laid out as the demux lays its PES notice: handle, PID, kind (0 captions, 1 superimposed
  // text), user word.
  send(NOTIFY_DEMUX_UPDATE_PES, a, b, c, d, 0);
}
void DRTPF_Model_RecGlue_NotifyCurrentComponentUpdate(uint32_t kind) {
  send(NOTIFY_UPDATE_CURRENT_COMPONENT, kind == 1 ? 16 : 1);
}
void DRTPF_Model_RecGlue_NotifyChangeVideoResolutionAspect(uint32_t flag) {
  send(NOTIFY_DEMUX_VIDEO_INFO_CHANGED, 0, 0, 0, 0, flag ? 1 : 0);
}

const char* DRTPF_Model_RecGlue_Pts2TimeStr(uint64_t t) {
  static char s_buffers[3][14];
  static std::atomic<uint32_t> s_next{0};
  char* out = s_buffers[s_next.fetch_add(1) % 3];
  const auto hours = static_cast<unsigned>(t / 162000000ull);
  const auto minutes = static_cast<unsigned>(t / 2700000ull % 60);
  const auto seconds = static_cast<unsigned>(t / 45000ull % 60);
  const auto frames = static_cast<unsigned>(t % 45000ull / 1501);
  std::snprintf(out, 14, "%uh%2um%2us(%2u)", hours, minutes, seconds, frames);
  return out;
}

namespace {
uint32_t glue_u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t glue_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Channel centres of the terrestrial frequency plan by scan index.
uint32_t terrestrial_mhz(uint32_t index) {
  if (index <= 2) return 6 * index + 93;
  if (index <= 12) return 6 * index + 93 + (index == 12 ? 2 : 0);
  if (index <= 21) return 6 * index + 93 + (index <= 16 ? 2 : 0);
  if (index <= 62) return 6 * index + 93;
  return 6 * index + 95;
}
}  // namespace

uint32_t DRTPF_Model_RecGlue_ChannelMHz(uint8_t source, const uint8_t* channel) {
  return source == 1 ? terrestrial_mhz(channel[6]) : glue_u32(channel + 32);
}

uint32_t DRTPF_Model_RecGlue_GetServiceInfo(uint8_t source, uint16_t service_id, uint32_t* frequency_mhz,
                                            uint16_t* ts_id, uint16_t* network_id) {
  const uint8_t* svc = nullptr;
  const uint8_t* ch = nullptr;
  if (DRTPF_Model_SearchServiceAndChannelInfo(service_id, source, &svc, &ch) != 0 || !svc || !ch)
    return 0x80000001u;
  if (svc[8] == 0xA4) return 0x80000001u;  // engineering service
  if (ts_id) *ts_id = static_cast<uint16_t>(glue_u16(ch + 2));
  if (network_id) *network_id = static_cast<uint16_t>(glue_u16(ch));
  const uint32_t mhz = DRTPF_Model_RecGlue_ChannelMHz(source, ch);
  std::printf("band_info.frequencyMHz = %d\n", static_cast<int>(mhz));
  if (frequency_mhz) *frequency_mhz = mhz;
  return 0;
}
