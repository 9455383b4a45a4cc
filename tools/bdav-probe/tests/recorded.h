// Titles that quarn-server records on the simulated tuner, for the probe's tests from outside:
// the recording as its 188-byte packets, and those packets packetized by `bdav-probe packetize`.
#pragma once

#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "tools/bdav-probe/tests/probe_run.h"
#include "tools/testing/testing.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace bdav_probe_test {

// A title recorded of the spec's broadcast, as its 188-byte packets.
inline bool record(const bdav_testing::RecordingSpec& spec, std::vector<uint8_t>* packets, std::string* error) {
  rec_test::ProcessRecorder p;
  if (!p.start(error, [&](const std::string& dir) { return bdav_testing::write_broadcast(spec, 12, dir); })) {
    *error += p.log();
    return false;
  }
  rec_test::ProcessTitle title;
  if (!rec_test::record_short_title(p, &title, error)) {
    *error += p.log();
    return false;
  }
  p.stop();
  const std::vector<uint8_t> stored = quarn::testing::read_bytes(title.file);
  if (stored.size() < 1000 * 192 || stored.size() % 192) return *error = "a short recording: " + title.file, false;
  packets->clear();
  for (size_t at = 0; at < stored.size(); at += 192) packets->insert(packets->end(), &stored[at + 4], &stored[at + 192]);
  return true;
}

// The packets as a clip of `bdav-probe packetize`: its path, or "" with the reason.
inline std::string packetize_packets(const std::vector<uint8_t>& packets, const std::string& name, std::string* error) {
  const std::string ts = quarn::testing::home() + "/" + name + ".ts";
  if (!write_file(ts, packets)) return *error = "cannot write " + ts, "";
  const ProbeRun run = packetize(ts, "");
  if (run.status != 0) return *error = run.output, "";
  return run.clip;
}

}  // namespace bdav_probe_test
