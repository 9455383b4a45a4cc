/*
 * Converts Values to and from JSON text by way of a picojson tree, and holds the base64 codec used
 * for data. encode and decode are recursive mirrors: a tag added by one must be recognised by the
 * other, or a value changes kind on the round trip. to_json serializes the encoded tree; from_json
 * parses, decodes and only then assigns the result.
 */
#include "platform/foundation/value_json.h"

#include "platform/foundation/json_read.h"

#include <cmath>

namespace quarn {

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

picojson::value tagged(const char* tag, picojson::value inner) {
  picojson::object o;
  o.emplace(tag, std::move(inner));
  return picojson::value(std::move(o));
}

picojson::value encode(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return picojson::value();
    case Value::Kind::String: return picojson::value(*v.string());
    case Value::Kind::Integer: return picojson::value(v.to_integer());
    case Value::Kind::Real: {
      double d = v.to_real();
      if (!std::isfinite(d)) d = 0;  // JSON has no infinities
      double ip;
      // A whole real such as 2.0 could be written as plain 2 and read back as an integer, so it is
      // tagged; 0.1 needs no tag.
      if (std::modf(d, &ip) == 0) return tagged("$real", picojson::value(d));
      return picojson::value(d);
    }
    case Value::Kind::Bool: return picojson::value(v.to_bool());
    case Value::Kind::Date: return tagged("$date", picojson::value(v.date()->seconds));
    case Value::Kind::Data: return tagged("$data", picojson::value(base64_encode(*v.data())));
    case Value::Kind::Array: {
      picojson::array a;
      for (const auto& e : *v.array()) a.push_back(encode(e));
      return picojson::value(std::move(a));
    }
    case Value::Kind::Dictionary: {
      picojson::object o;
      for (const auto& [k, e] : *v.dictionary()) o.emplace(k, encode(e));
      // {"$date": "x"} becomes {"$dict": {"$date": "x"}}. Any one-key dictionary starting with '$'
      // is wrapped, not just the tags known here.
      bool looks_tagged = o.size() == 1 && !o.begin()->first.empty() && o.begin()->first[0] == '$';
      picojson::value out(std::move(o));
      return looks_tagged ? tagged("$dict", std::move(out)) : out;
    }
  }
  return picojson::value();
}

Value decode(const picojson::value& j) {
  if (j.is<picojson::null>()) return Value();
  if (j.is<bool>()) return Value(j.get<bool>());
  // Must come before the double test: picojson's is<double>() also accepts a number held as int64,
  // so integers would turn into reals.
  if (j.is<int64_t>()) return Value(j.get<int64_t>());
  if (j.is<double>()) return Value(j.get<double>());
  if (j.is<std::string>()) return Value(j.get<std::string>());
  if (j.is<picojson::array>()) {
    Array a;
    for (const auto& e : j.get<picojson::array>()) a.push_back(decode(e));
    return Value(std::move(a));
  }
  const auto& o = j.get<picojson::object>();
  if (o.size() == 1) {
    const auto& [tag, inner] = *o.begin();
    // Whole seconds parse as int64, which is<double>() accepts as well.
    if (tag == "$date" && inner.is<double>()) return Value(Date{inner.get<double>()});
    if (tag == "$real" && inner.is<double>()) return Value(inner.get<double>());
    if (tag == "$data" && inner.is<std::string>()) {
      Data d;
      // Data that is not valid base64 falls through and is kept as an ordinary dictionary.
      if (base64_decode(inner.get<std::string>(), &d)) return Value(std::move(d));
    }
    if (tag == "$dict" && inner.is<picojson::object>()) {
      Dictionary d;
      // Members are decoded one by one, but the inner object itself is not tested for tags; that
      // is what the wrapper is for.
      for (const auto& [k, e] : inner.get<picojson::object>()) d.emplace(k, decode(e));
      return Value(std::move(d));
    }
  }
  Dictionary d;
  for (const auto& [k, e] : o) d.emplace(k, decode(e));
  return Value(std::move(d));
}

}  // namespace

std::string to_json(const Value& v, bool pretty) { return encode(v).serialize(pretty); }

bool from_json(const std::string& text, Value* out, std::string* error) {
  picojson::value j;
  if (!json_parse(text, &j, error)) return false;
  // decode finishes before the assignment, so an exception from it leaves *out as it was.
  try {
    *out = decode(j);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

std::string base64_encode(const Data& d) {
  std::string s;
  // Each started group of three bytes takes four characters: 7 bytes give 9 / 3 * 4 = 12.
  s.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < d.size(); i += 3) {
    uint32_t n = d[i] << 16 | d[i + 1] << 8 | d[i + 2];
    s += kB64[n >> 18];
    s += kB64[(n >> 12) & 63];
    s += kB64[(n >> 6) & 63];
    s += kB64[n & 63];
  }
  if (i < d.size()) {
    // One or two bytes are left, and missing ones count as zero bits. A last byte of 7 gives n =
    // 0x070000, so the sextets are 1 and 48, written as "Bw==".
    uint32_t n = d[i] << 16 | (i + 1 < d.size() ? d[i + 1] << 8 : 0);
    s += kB64[n >> 18];
    s += kB64[(n >> 12) & 63];
    s += i + 1 < d.size() ? kB64[(n >> 6) & 63] : '=';
    s += '=';
  }
  return s;
}

bool base64_decode(const std::string& s, Data* out) {
  if (s.size() % 4 != 0) return false;
  Data d;
  d.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    uint32_t n = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      int v;
      // Padding is accepted only in the last two places of the final group. It adds zero bits, so
      // n still fills 24 bits.
      if (c == '=' && i + 4 == s.size() && k >= 2) {
        v = 0;
        ++pad;
      } else if (pad) {
        return false;
      } else {
        // strchr would match a zero character with the terminator of kB64 and give the index 64,
        // so zero is ruled out first.
        const char* p = c ? std::strchr(kB64, c) : nullptr;
        if (!p) return false;
        v = static_cast<int>(p - kB64);
      }
      n = n << 6 | static_cast<uint32_t>(v);
    }
    d.push_back(static_cast<uint8_t>(n >> 16));
    // One padding character means two bytes in the group, two mean a single byte.
    if (pad < 2) d.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) d.push_back(static_cast<uint8_t>(n));
  }
  *out = std::move(d);
  return true;
}

}  // namespace quarn
