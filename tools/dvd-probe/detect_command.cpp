// dvd-probe detect FILE: the multiplexer's input type detection, one line
// {"category","format","input_kind"}. dvd-probe timemap FILE: one line per time-map record
// {"index","flags","distance","position","pts"}.
#include "disc-writer/dvd/mux/detect_file_type.h"
#include "disc-writer/dvd/mux/time_map.h"
#include "tools/dvd-probe/probe.h"

namespace dvd_probe {

int detect_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  int32_t status = 0;
  const CDetectFileType detected(CFSSpec(args[0]), &status);
  if (status != 0 && status != -1) return failed("detect", status);
  emit({{"category", int64_t{detected.Category()}},
        {"format", int64_t{detected.Format()}},
        {"input_kind", int64_t{static_cast<MPB_MPINPUT_TYPE>(detected)}}});
  return 0;
}

int timemap_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return 2;
  int32_t status = 0;
  // The map is only read: nothing is marked changed, so the file stays as it is.
  const CHandleTimeMap map(CFSSpec(args[0]), &status);
  if (status != 0) return failed("time map", status);
  for (uint32_t i = 0; i < map.NumItemsA(); ++i) {
    const _STRUCT_TIMEMAP_BASE& e = map.GetItemA(i);
    emit({{"index", int64_t{i}},
          {"flags", int64_t{e.flags}},
          {"distance", int64_t{e.DistanceFromNavi()}},
          {"position", e.position},
          {"pts", e.time_stamp}});
  }
  return 0;
}

}  // namespace dvd_probe
