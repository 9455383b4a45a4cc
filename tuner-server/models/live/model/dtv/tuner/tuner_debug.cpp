#include "tuner-server/models/live/model/dtv/tuner/tuner_debug.h"

#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

uint32_t u(const dbgsh_args_t& a, int i) { return static_cast<uint32_t>(a.n[i]); }
uint32_t unit() { return DRTPF_Model_Tuner_GetWatchUnitNo(); }

// The thresholds of the viewing unit; an argument of 0 leaves its threshold as it is.
int64_t set_threshold(const dbgsh_args_t& a) {
  return DRTPF_Model_Tuner_SetComparison(unit(), u(a, 0), u(a, 1), u(a, 2), u(a, 3), u(a, 4), 0, 0, 0, 0);
}
int64_t set_thresholdSat(const dbgsh_args_t& a) {
  return DRTPF_Model_Tuner_SetComparison(unit(), u(a, 0), 0, 0, 0, 0, u(a, 1), u(a, 2), u(a, 3), u(a, 4));
}

// The terrestrial C/N threshold is kept as a level L with C/N = (L + 10) / 3, the satellite
// one as L with C/N = L / 5.
int64_t debug_tuner_get_thr(const dbgsh_args_t&) {
  uint32_t ber = 0, level = 0, sat_ber = 0, sat_level = 0;
  DRTPF_Model_Tuner_GetComparison(&ber, &level, &sat_ber, &sat_level);
  pmo_printf("DTV   BER       : %5d \n", static_cast<int>(ber));
  pmo_printf("DTV   CN (Level): %2d (%3d) \n", static_cast<int>((level + 10) / 3), static_cast<int>(level));
  pmo_printf("BS/CS BER       : %5d \n", static_cast<int>(sat_ber));
  pmo_printf("BS/CS CN (Level): %2d (%3d) \n", static_cast<int>(sat_level / 5), static_cast<int>(sat_level));
  return 0;
}
int64_t debug_tunerT_set_cn_thr(const dbgsh_args_t& a) {
  return DRTPF_Model_Tuner_SetComparison(unit(), 0, 0, 3 * u(a, 0) - 10, 0, 0, 0, 0, 0, 0);
}
int64_t debug_tunerT_set_ber_thr(const dbgsh_args_t& a) {
  return DRTPF_Model_Tuner_SetComparison(unit(), 0, 0, 0, 0, u(a, 0), 0, 0, 0, 0);
}
int64_t debug_tunerS_set_cn_thr(const dbgsh_args_t& a) {
  return DRTPF_Model_Tuner_SetComparison(unit(), 0, 0, 0, 0, 0, 0, 5 * u(a, 0), 0, 0);
}
int64_t debug_tunerS_set_ber_thr(const dbgsh_args_t& a) {
  return DRTPF_Model_Tuner_SetComparison(unit(), 0, 0, 0, 0, 0, 0, 0, 0, u(a, 0));
}

// The interference canceller's word: bit 0 on/off, bits 1-3 the gain, bits 8-15 and 16-23 the
// in-guard and out-guard thresholds, bit 24 force-through.
int64_t Set_ISIC(const dbgsh_args_t& a) {
  const uint32_t value = (u(a, 0) & 1) | (u(a, 1) & 7) << 1;
  const uint32_t r = DRTPF_Model_Tuner_setISIC(unit(), value);
  if (r == 0) pmo_printf("%s() complete! \n", "Set_ISIC");
  else pmo_printf("%s() error! result=%d \n", "Set_ISIC", static_cast<int>(r));
  return 0;
}
int64_t Get_ISIC(const dbgsh_args_t&) {
  uint32_t v = 0;
  DRTPF_Model_Tuner_getISIC(unit(), &v);
  pmo_printf("isic.func_ena \t\t= %d \n", static_cast<int>(v & 1));
  pmo_printf("isic.gain \t\t    = %d \n", static_cast<int>((v >> 1) & 7));
  pmo_printf("isic.ingard_thre \t= %d \n", static_cast<int>((v >> 8) & 0xFF));
  pmo_printf("isic.outgard_thre \t= %d \n", static_cast<int>((v >> 16) & 0xFF));
  pmo_printf("isic.forcethrough \t= %d \n", static_cast<int>((v >> 24) & 1));
  return 0;
}

int64_t GetAttenuatorStatus(const dbgsh_args_t&) {
  uint32_t on = 0;
  DRTPF_Model_Tuner_GetAttenuatorStatus(&on);
  pmo_printf("Current ATT setting: %s \n", on ? "ON" : "OFF");
  return 0;
}
int64_t GetAttenuatorConfig(const dbgsh_args_t&) {
  tuner_attenuator_config_t c{};
  DRTPF_Model_Tuner_GetAttenuatorConfig(&c);
  pmo_printf("-- Read Attenuator -- \n");
  pmo_printf("   isValid:           %d \n", c.isValid);
  pmo_printf("   isOn:              %d \n", c.isOn);
  pmo_printf("   isLevelReverse:    %d \n", c.isLevelReverse);
  pmo_printf("   gpio_port_num:     %d \n", c.gpio_port_num);
  return 0;
}
int64_t SetAttenuator(const dbgsh_args_t&) { return DRTPF_Model_Tuner_SetAttenuator(); }

int64_t debug_tuner_getLNA(const dbgsh_args_t&) {
  uint32_t on = 0;
  DRTPF_Model_Tuner_GetLNA(&on);
  pmo_printf(" LNA = %c\n", on ? 'T' : 'F');
  return 0;
}
int64_t SetLNA_DBG(const dbgsh_args_t& a) { return DRTPF_Model_Tuner_SetLNA_DBG(u(a, 0), u(a, 1)); }

int64_t getInfo_current_watch_unit(const dbgsh_args_t&) {
  const uint32_t n = unit();
  if (n == 0) pmo_printf("視聴系統による視聴中。unit_no = %d\n", static_cast<int>(n));
  else if (n == 1) pmo_printf("録画系統による視聴中。unit_no = %d\n", static_cast<int>(n));
  else pmo_printf("エラー！系統番号間違い。unit_no = %d\n", static_cast<int>(n));
  return 0;
}

const shell_entry_t kRows[] = {
    {5, 0, "thres", set_threshold, nullptr, 0},
    {5, 0, "thresSat", set_thresholdSat, nullptr, 0},
    {0, 0, "getthr", debug_tuner_get_thr, nullptr, 0},
    {1, 0, "setcnD", debug_tunerT_set_cn_thr, nullptr, 0},
    {1, 0, "setberD", debug_tunerT_set_ber_thr, nullptr, 0},
    {1, 0, "setcnS", debug_tunerS_set_cn_thr, nullptr, 0},
    {1, 0, "setberS", debug_tunerS_set_ber_thr, nullptr, 0},
    {2, 0, "setisic", Set_ISIC, nullptr, 0},
    {0, 0, "getisic", Get_ISIC, nullptr, 0},
    {0, 0, "getatt", GetAttenuatorStatus, nullptr, 0},
    {0, 0, "getatt_conf", GetAttenuatorConfig, nullptr, 0},
    {0, 0, "getlna", debug_tuner_getLNA, nullptr, 0},
    {2, 0, "setlna", SetLNA_DBG, nullptr, 0},
    {1, 0, "setatt", SetAttenuator, nullptr, 0},
    {0, 0, "get_wru", getInfo_current_watch_unit, nullptr, 0},
};

}  // namespace

int32_t DbgSh_RegisterTunerRows() { return pmo_dbgsh_register(kRows, sizeof kRows / sizeof kRows[0]); }
