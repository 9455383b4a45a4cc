/*
 * Turns JSON text into a list of streams and picks the one that answers a tuning. Loading reads
 * the file and takes the base directory from its path; parsing then checks the entries in order
 * and stops at the first bad one. The small value readers answer null or false for an absent or
 * unusable value, and the parser decides whether that is an error. The map is built aside and
 * handed over once complete, so a failed load leaves the caller's map untouched.
 */
#include "platform/tuner-device/channel_map.h"

#include "platform/foundation/json_read.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarn::tuner_device {
namespace {

constexpr uint64_t kMaxFrequency = uint64_t(1) << 53;  // exact in a JSON number

// The first name present wins, even if its value has the wrong type; later names are not tried
// then. The pointer refers into the object and lives no longer than it.
const picojson::value* member(const picojson::object& o, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    auto it = o.find(n);
    if (it != o.end()) return &it->second;
  }
  return nullptr;
}

bool as_uint(const picojson::value* v, uint64_t max, uint64_t* out) {
  if (!v) return false;
  double d = 0;
  if (v->is<double>()) {
    d = v->get<double>();
  } else if (v->is<std::string>()) {
    const std::string& s = v->get<std::string>();
    char* end = nullptr;
    // Base 0 takes "0x7fe8" as hexadecimal and "010" as octal 8. Overflow yields the largest
    // value, which the range check below rejects.
    const unsigned long long x = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end) return false;
    d = double(x);
  } else {
    return false;
  }
  // The range is tested before the cast, as converting an out-of-range double to an integer is
  // undefined. The negated comparison also rejects NaN, and the last test rejects fractions such
  // as 1.5.
  if (!(d >= 0) || d > double(max) || d != double(uint64_t(d))) return false;
  *out = uint64_t(d);
  return true;
}

bool as_wave(const picojson::value* v, int32_t* out) {
  if (!v) return false;
  if (v->is<std::string>()) {
    std::string s = v->get<std::string>();
    // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s == "terrestrial" || s == "gr" || s == "t") *out = 0;
    else if (s == "bs") *out = 1;
    else if (s == "cs") *out = 2;
    else return false;
    return true;
  }
  uint64_t w = 0;
  if (!as_uint(v, 2, &w)) return false;
  *out = int32_t(w);
  return true;
}

}  // namespace

// The result points into streams, so it is valid only until that vector changes. Null means no
// carrier matched.
const MappedStream* ChannelMap::find(int32_t wave, uint64_t frequency, uint16_t ts_id) const {
  const MappedStream* best = nullptr;
  uint64_t best_distance = kCaptureRangeHz;
  // 1,049 MHz becomes 11,727 MHz, 480 kHz from a carrier mapped at 11,727.48 MHz and so within
  // range.
  if (wave != 0 && frequency < kSatelliteIfLimitHz) frequency += kSatelliteConverterHz;
  for (const MappedStream& s : streams) {
    if (s.wave != wave || (wave != 0 && s.ts_id != ts_id)) continue;
    const uint64_t d = s.frequency > frequency ? s.frequency - frequency : frequency - s.frequency;
    // Strictly less: a carrier exactly 1 MHz away is not captured, and of two equally near the
    // earlier entry stays.
    if (d < best_distance) {
      best = &s;
      best_distance = d;
    }
  }
  return best;
}

bool parse_channel_map(const std::string& json, const std::string& base_dir, ChannelMap* out,
                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  picojson::value root;
  std::string perr;
  if (!quarn::json_parse(json, &root, &perr)) return fail("channel map: " + perr);
  const picojson::array* list = nullptr;
  if (root.is<picojson::array>()) {
    list = &root.get<picojson::array>();
  } else if (root.is<picojson::object>()) {
    const picojson::value* v =
        member(root.get<picojson::object>(), {"transport_streams", "streams", "channels"});
    if (v && v->is<picojson::array>()) list = &v->get<picojson::array>();
  }
  if (!list) return fail("channel map: no list of transport streams");
  ChannelMap map;
  for (const picojson::value& e : *list) {
    if (!e.is<picojson::object>()) return fail("channel map: entry is not an object");
    const picojson::object& o = e.get<picojson::object>();
    MappedStream s;
    uint64_t x = 0;
    if (!as_wave(member(o, {"wave"}), &s.wave)) return fail("channel map: bad wave");
    if (const picojson::value* khz = member(o, {"frequency_khz"})) {
      // The limit is divided by 1000 so that the product in Hz stays within kMaxFrequency.
      if (!as_uint(khz, kMaxFrequency / 1000, &s.frequency)) return fail("channel map: bad frequency");
      s.frequency *= 1000;
    } else if (!as_uint(member(o, {"frequency", "freq"}), kMaxFrequency, &s.frequency)) {
      return fail("channel map: bad frequency");
    }
    if (!as_uint(member(o, {"transport_stream_id", "tsid", "ts_id"}), 0xffff, &x))
      return fail("channel map: bad transport stream id");
    s.ts_id = uint16_t(x);
    // May be absent, leaving 0, but a value that is present and bad fails the whole map.
    if (const picojson::value* v = member(o, {"network_id", "original_network_id", "onid"})) {
      if (!as_uint(v, 0xffff, &x)) return fail("channel map: bad network id");
      s.network_id = uint16_t(x);
    }
    const picojson::value* f = member(o, {"file", "path", "ts_file"});
    if (!f || !f->is<std::string>() || f->get<std::string>().empty())
      return fail("channel map: entry without file");
    s.file = f->get<std::string>();
    if (s.file[0] != '/' && !base_dir.empty()) s.file = base_dir + "/" + s.file;
    if (const picojson::value* sv = member(o, {"services"})) {
      if (!sv->is<picojson::array>()) return fail("channel map: services is not a list");
      for (const picojson::value& se : sv->get<picojson::array>()) {
        MappedService ms;
        if (se.is<picojson::object>()) {
          const picojson::object& so = se.get<picojson::object>();
          if (!as_uint(member(so, {"service_id", "sid", "id"}), 0xffff, &x))
            return fail("channel map: bad service id");
          // A name that is not a string is ignored, leaving the service unnamed.
          if (const picojson::value* n = member(so, {"name"}); n && n->is<std::string>())
            ms.name = n->get<std::string>();
        } else if (!as_uint(&se, 0xffff, &x)) {
          return fail("channel map: bad service id");
        }
        ms.service_id = uint16_t(x);
        s.services.push_back(std::move(ms));
      }
    }
    if (const picojson::value* sg = member(o, {"signal"})) {
      if (!sg->is<picojson::object>()) return fail("channel map: signal is not an object");
      const picojson::object& so = sg->get<picojson::object>();
      // Set even for an empty object; the has_ flags tell which levels were given.
      s.signal.present = true;
      if (const picojson::value* v = member(so, {"cn"})) {
        if (!as_uint(v, 0xffffffffu, &x)) return fail("channel map: bad signal cn");
        s.signal.cn = uint32_t(x);
        s.signal.has_cn = true;
      }
      if (const picojson::value* v = member(so, {"agc"})) {
        if (!as_uint(v, 0xffffffffu, &x)) return fail("channel map: bad signal agc");
        s.signal.agc = uint32_t(x);
        s.signal.has_agc = true;
      }
      if (const picojson::value* v = member(so, {"ber"})) {
        // Read directly, since as_uint would refuse a fraction such as 0.39; a numeric string is
        // therefore not accepted here.
        if (!v->is<double>() || v->get<double>() < 0) return fail("channel map: bad signal ber");
        s.signal.ber = float(v->get<double>());
        s.signal.has_ber = true;
      }
    }
    map.streams.push_back(std::move(s));
  }
  *out = std::move(map);
  return true;
}

bool load_channel_map(const std::string& path, ChannelMap* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "channel map: cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  const size_t slash = path.rfind('/');
  // "maps/ch.json" gives "maps"; a bare file name gives the current directory.
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return parse_channel_map(ss.str(), dir, out, error);
}

}  // namespace quarn::tuner_device
