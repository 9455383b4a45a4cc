// A fixture recording packetized by `bdav-probe packetize`, as the move path packetizes it.
#pragma once

#include <string>

#include "disc-writer/bdav/testing/recording.h"
#include "tools/bdav-probe/tests/probe_run.h"
#include "tools/testing/testing.h"

namespace bdav_probe_test {

// The clip's path, or "" with the reason in *error.
inline std::string packetized(const bdav_testing::RecordingSpec& spec, const std::string& name, std::string* error) {
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  if (!r.error.empty()) return *error = r.error, "";
  const std::string ts = quarn::testing::home() + "/" + name + ".ts";
  if (!write_file(ts, r.packets)) return *error = "cannot write " + ts, "";
  const ProbeRun run = packetize(ts, "");
  if (run.status != 0) return *error = run.output, "";
  return run.clip;
}

}  // namespace bdav_probe_test
