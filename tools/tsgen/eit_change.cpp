// Programmes that change in the broadcast: the guide as it stands at a stream second.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tsgen/broadcast.h"

namespace quarn::tsgen {

namespace {

// Base 0 takes decimal, 0x hexadecimal and, after a leading zero, octal: 1024 and 0x400 are the
// same id. `out` is left alone on failure.
bool read_id(const std::string& text, uint16_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// Splits SERVICE:EVENT@T=START+DURATION at its marks, looking for each after the one before. The
// last plus is the one before the duration, since START can hold its own, as in +09:00. `out` is
// written only once every part has passed.
bool parse_eit_change(const std::string& text, EitChange* out) {
  const size_t colon = text.find(':');
  const size_t at = text.find('@', colon == std::string::npos ? 0 : colon);
  const size_t equals = text.find('=', at == std::string::npos ? 0 : at);
  const size_t plus = text.rfind('+');
  if (colon == std::string::npos || at == std::string::npos || equals == std::string::npos ||
      plus == std::string::npos || plus < equals)
    return false;
  EitChange c;
  if (!read_id(text.substr(0, colon), &c.service_id) || !read_id(text.substr(colon + 1, at - colon - 1), &c.event_id))
    return false;
  const std::string when = text.substr(at + 1, equals - at - 1);
  char* end = nullptr;
  c.at = std::strtod(when.c_str(), &end);
  // The negated comparison also refuses NaN, which strtod accepts as a number.
  if (when.empty() || *end != '\0' || !(c.at >= 0)) return false;
  int64_t utc = 0;
  if (!parse_time(text.substr(equals + 1, plus - equals - 1), utc)) return false;
  c.start_jst = utc + 32400;
  const std::string duration = text.substr(plus + 1);
  if (duration == "open") {
    c.duration = -1;
  } else {
    const long long d = std::strtoll(duration.c_str(), &end, 10);
    // The limit of 99 hours keeps the hours within the two BCD digits of put_bcd_duration(), which
    // writes the -1 of "open" as all ones.
    if (duration.empty() || *end != '\0' || d <= 0 || d > 99 * 3600) return false;
    c.duration = d;
  }
  *out = c;
  return true;
}

// Works on a copy and applies due changes in list order, so the later entry wins for the same
// event. `applied` counts due changes of the service, even when no programme has the event id.
std::vector<Programme> guide_with_changes(const std::vector<Programme>& base, const std::vector<EitChange>& changes,
                                          uint16_t service_id, double t, size_t* applied) {
  std::vector<Programme> guide = base;
  size_t n = 0;
  for (const EitChange& c : changes) {
    if (c.service_id != service_id || c.at > t) continue;
    for (Programme& p : guide)
      if (p.event_id == c.event_id) {
        p.start_jst = c.start_jst;
        p.duration = c.duration;
      }
    ++n;
  }
  if (n) std::stable_sort(guide.begin(), guide.end(),
                          [](const Programme& a, const Programme& b) { return a.start_jst < b.start_jst; });
  if (applied) *applied = n;
  return guide;
}

}  // namespace quarn::tsgen
