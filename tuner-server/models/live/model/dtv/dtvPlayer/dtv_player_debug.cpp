// The live player's rows of the debug console: the current-event record, the current service
// and its remote-control number (read through the player's current-event information, which is
// released after use), the remote-key list's set-up, and the disabled emergency injection.
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

int64_t show_service(const dbgsh_args_t&) {
  const DtvCurrentEventInfo* info = nullptr;
  if (DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info) != 0) return 0;
  if (info != nullptr) pmo_printf("%04x\n", info->service_id);
  DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
  return 0;
}

int64_t show_remocon(const dbgsh_args_t&) {
  const DtvCurrentEventInfo* info = nullptr;
  if (DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info) != 0) return 0;
  if (info != nullptr) pmo_printf("%d\n", info->remoconKey + 1);
  DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
  return 0;
}

int64_t print_current_event_info(const dbgsh_args_t&) {
  PrintCurrentEventInfo();
  return 0;
}
int64_t set_remocon(const dbgsh_args_t&) {
  DtvPlayer_SetRemocon();
  return 0;
}
// The emergency warning of the DTV side cannot be injected here.
int64_t injectdtvemerg(const dbgsh_args_t&) {
  pmo_printf("this function is disabled\n");
  return 0;
}

const shell_entry_t kRows[] = {
    {0, 0, "eventinfo", print_current_event_info, nullptr, 0},
    {0, 0, "service", show_service, nullptr, 0},
    {0, 0, "remocon", show_remocon, nullptr, 0},
    {0, 0, "setrc", set_remocon, nullptr, 0},
    {1, 0, "injectdtvemerg", injectdtvemerg, nullptr, 0},
};

}  // namespace

int32_t DbgSh_RegisterDtvPlayerRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
