// The programmes that a recorded title may carry: those of its service on air at some second of
// the test broadcast, as tsgen's guide lays them out. Needs tools_tsgen linked.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"

namespace rec_test {

// The programmes of a service present at some second of [from_utc, to_utc] of the guide a
// broadcast generated at from_utc carries.
inline std::vector<quarn::tsgen::Programme> present_between(int64_t from_utc, int64_t to_utc, uint16_t service_id) {
  namespace tsgen = quarn::tsgen;
  tsgen::ServiceSpec spec;
  spec.service_id = service_id;
  std::vector<tsgen::Programme> out;
  for (const tsgen::Programme& p : tsgen::programme_guide(from_utc, spec)) {
    if (p.start_jst <= tsgen::jst_seconds(to_utc) && tsgen::jst_seconds(from_utc) < p.start_jst + p.duration)
      out.push_back(p);
  }
  return out;
}

}  // namespace rec_test
