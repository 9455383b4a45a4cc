// DRTPF_PD_Initialize and DRTPF_PD_Finalize call the device modules in their fixed order and
// answer the OR of their results. The modules outside this area are replaced here.
#include <string>
#include <vector>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/tests/services_fixture.h"

namespace {
std::vector<std::string> g_calls;
}  // namespace

extern "C" {
int32_t PD_WatchDog_Initialize(void) { g_calls.push_back("io"); return 0; }
int32_t DRTPF_PD_Demux_Initialize(void) { g_calls.push_back("demux"); return 0x1; }
int32_t DRTPF_PD_Player_Initialize(void) { g_calls.push_back("player"); return 0; }
int32_t DRTPF_PD_USB_Initialize(void) { g_calls.push_back("usb"); return 0x10; }
int32_t DRTPF_PD_JPEG_Initialize(void) { g_calls.push_back("jpeg"); return 0; }
int32_t DRTPF_PD_Recorder_Initialize(void) { g_calls.push_back("recorder"); return 0x100; }
int32_t DRTPF_PD_Demux_Finalize(void) { g_calls.push_back("demux"); return 0x2; }
int32_t DRTPF_PD_Player_Finalize(void) { g_calls.push_back("player"); return 0; }
int32_t DRTPF_PD_USB_Finalize(void) { g_calls.push_back("usb"); return 0; }
int32_t DRTPF_PD_Recorder_Finalize(void) { g_calls.push_back("recorder"); return 0x200; }
}

namespace {

// The Wi-Fi initialisation shows itself by reading the Wi-Fi mode.
int32_t recording_get(uint32_t offset, void* buf, uint32_t len) {
  if (offset == 2900) g_calls.push_back("wifi");
  std::memset(buf, 0, len);
  return 0;
}
int32_t ok_set(uint32_t, const void*, uint32_t) { return 0; }
int32_t ok_flush(void) { return 0; }

using Order = ServicesTest;

TEST_F(Order, ModulesStartAndStopInTheirOrderEachRegardlessOfTheOthers) {
  const pd_pref_access_t access{recording_get, ok_set, ok_flush};
  DRTPF_PD_SetPrefAccess(&access);
  g_calls.clear();
  uint32_t ret = 0;
  captured([&] { ret = DRTPF_PD_Initialize(); });
  EXPECT_EQ(ret, 0x111u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"io", "demux", "player", "wifi", "usb", "jpeg", "recorder"}));
  g_calls.clear();
  captured([&] { ret = DRTPF_PD_Finalize(); });
  EXPECT_EQ(ret & 0x202u, 0x202u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"demux", "player", "recorder", "usb"}));
}

}  // namespace
