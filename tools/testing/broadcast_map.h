// The test broadcast's channel map (tsgen's channels.json) read the way the process checks need
// it: the full-segment television services, in the map's order, and the file of a service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/value_json.h"
#include "platform/foundation/value.h"
#include "tools/testing/testing.h"

namespace quarn::testing {

// The full-segment service ids of the map at that path, in its order; only those of that wave
// ("terrestrial", "bs", "cs") when one is named. Empty when the map cannot be read.
inline std::vector<int64_t> full_segment_services(const std::string& path, const std::string& wave = "") {
  std::vector<int64_t> ids;
  quarn::Value v;
  if (!quarn::from_json(read_text(path), &v) || !v.dictionary()) return ids;
  const quarn::Value* streams = v.find("transport_streams");
  if (!streams || !streams->array()) return ids;
  for (const quarn::Value& ts : *streams->array()) {
    const quarn::Value* w = ts.find("wave");
    if (!wave.empty() && (!w || !w->string() || *w->string() != wave)) continue;
    const quarn::Value* services = ts.find("services");
    if (!services || !services->array()) continue;
    for (const quarn::Value& s : *services->array()) {
      const quarn::Value* one_segment = s.find("one_segment");
      const quarn::Value* id = s.find("service_id");
      if (id && !(one_segment && one_segment->to_bool())) ids.push_back(id->to_integer());
    }
  }
  return ids;
}

// The transport stream file (beside the map) that carries the service, or "" when none does.
inline std::string service_file(const std::string& path, int64_t service_id) {
  quarn::Value v;
  if (!quarn::from_json(read_text(path), &v) || !v.dictionary()) return "";
  const quarn::Value* streams = v.find("transport_streams");
  if (!streams || !streams->array()) return "";
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  for (const quarn::Value& ts : *streams->array()) {
    const quarn::Value* services = ts.find("services");
    const quarn::Value* file = ts.find("file");
    if (!services || !services->array() || !file || !file->string()) continue;
    for (const quarn::Value& s : *services->array())
      if (const quarn::Value* id = s.find("service_id"); id && id->to_integer() == service_id) return dir + *file->string();
  }
  return "";
}

}  // namespace quarn::testing
