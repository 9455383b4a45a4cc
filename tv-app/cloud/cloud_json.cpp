#include "tv-app/cloud/cloud_json.h"

#include <cmath>

#include "platform/foundation/value_json.h"

namespace mirsk {

std::optional<quarn::Value> cloudValueFromJson(const std::vector<uint8_t>& body) {
  picojson::value json;
  if (!quarn::json_parse(std::string(body.begin(), body.end()), &json)) return std::nullopt;
  return cloudValueOf(json);
}

quarn::Value cloudValueOf(const picojson::value& j) {
  if (j.is<picojson::null>()) return quarn::Value();
  if (j.is<bool>()) return quarn::Value(j.get<bool>());
  if (j.is<int64_t>()) return quarn::Value(j.get<int64_t>());
  if (j.is<double>()) return quarn::Value(j.get<double>());
  if (j.is<std::string>()) return quarn::Value(j.get<std::string>());
  if (j.is<picojson::array>()) {
    quarn::Array a;
    for (const picojson::value& e : j.get<picojson::array>()) a.push_back(cloudValueOf(e));
    return quarn::Value(std::move(a));
  }
  quarn::Dictionary d;
  for (const auto& [k, e] : j.get<picojson::object>()) d.emplace(k, cloudValueOf(e));
  return quarn::Value(std::move(d));
}

picojson::value cloudJsonOf(const quarn::Value& v) {
  switch (v.kind()) {
    case quarn::Value::Kind::Null: return picojson::value();
    case quarn::Value::Kind::String: return picojson::value(*v.string());
    case quarn::Value::Kind::Integer: return picojson::value(v.to_integer());
    case quarn::Value::Kind::Real: {
      const double d = v.to_real();
      return std::isfinite(d) ? picojson::value(d) : picojson::value();
    }
    case quarn::Value::Kind::Bool: return picojson::value(v.to_bool());
    case quarn::Value::Kind::Date: return picojson::value(v.date()->seconds);
    case quarn::Value::Kind::Data: return picojson::value(quarn::base64_encode(*v.data()));
    case quarn::Value::Kind::Array: {
      picojson::array a;
      for (const quarn::Value& e : *v.array()) a.push_back(cloudJsonOf(e));
      return picojson::value(std::move(a));
    }
    case quarn::Value::Kind::Dictionary: {
      picojson::object o;
      for (const auto& [k, e] : *v.dictionary()) o[k] = cloudJsonOf(e);
      return picojson::value(std::move(o));
    }
  }
  return picojson::value();
}

}  // namespace mirsk
