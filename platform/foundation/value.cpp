/*
 * Implements the converting readers and lookups of Value. Each reader switches on the kind held by
 * the variant and falls back to 0, false or nullopt for kinds that do not convert. Strings go
 * through leading_number when read as reals, as booleans, or as integers written with a fraction
 * or exponent, so those readings share one rule.
 */
#include "platform/foundation/value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cerrno>

namespace quarn {

Date Date::now() {
  using namespace std::chrono;
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

namespace {

// Leading number of a string, as a defaults store reads "12abc" as 12 and "abc" as 0.
double leading_number(const std::string& s) {
  const char* p = s.c_str();
  char* end = nullptr;
  double d = std::strtod(p, &end);
  // end == p means no number was found. strtod also accepts "inf" and "nan", which count as 0
  // here.
  if (end == p || !std::isfinite(d)) return 0;
  return d;
}

}  // namespace

int64_t Value::to_integer() const {
  switch (kind()) {
    case Kind::Integer: return std::get<int64_t>(v_);
    case Kind::Real: {
      double d = std::get<double>(v_);
      if (!std::isfinite(d)) return 0;
      // The bound is 2^63, one above INT64_MAX. Casting a double outside the int64_t range is
      // undefined, so such values are clamped before the cast: 1e300 gives INT64_MAX.
      if (d >= 9.2233720368547758e18) return INT64_MAX;
      if (d <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<int64_t>(d);
    }
    case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Kind::String: {
      const std::string& s = std::get<std::string>(v_);
      char* end = nullptr;
      errno = 0;
      // Plain digits are read as an integer to keep all 64 bits, which a double would round. Too
      // large a number is clamped by strtoll to the nearest limit.
      long long i = std::strtoll(s.c_str(), &end, 10);
      if (end == s.c_str()) return 0;
      // strtoll stopped inside a real number, so it is read again as one: "1e3" gave 1 and becomes
      // 1000, "3.75" becomes 3.
      if (*end == '.' || *end == 'e' || *end == 'E') {
        return Value(leading_number(s)).to_integer();
      }
      return i;
    }
    default: return 0;
  }
}

double Value::to_real() const {
  switch (kind()) {
    case Kind::Integer: return static_cast<double>(std::get<int64_t>(v_));
    case Kind::Real: return std::get<double>(v_);
    case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Kind::String: return leading_number(std::get<std::string>(v_));
    default: return 0;
  }
}

bool Value::to_bool() const {
  switch (kind()) {
    case Kind::Integer: return std::get<int64_t>(v_) != 0;
    case Kind::Real: return std::get<double>(v_) != 0;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::String: {
      const std::string& s = std::get<std::string>(v_);
      size_t i = s.find_first_not_of(" \t\n");
      if (i == std::string::npos) return false;
      // tolower is undefined for negative values, which a plain char may hold, hence the cast to
      // unsigned char.
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
      // The first letter alone decides, so "YES" and "true" are true; "no" falls through to the
      // number test and gives false.
      if (c == 'y' || c == 't') return true;
      return leading_number(s) != 0;
    }
    default: return false;
  }
}

std::optional<std::string> Value::to_text() const {
  switch (kind()) {
    case Kind::String: return std::get<std::string>(v_);
    case Kind::Integer: return std::to_string(std::get<int64_t>(v_));
    case Kind::Real: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v_));
      // Shortest text that reads back as the same number.
      for (int prec = 1; prec <= 17; ++prec) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", prec, std::get<double>(v_));
        if (std::strtod(shorter, nullptr) == std::get<double>(v_)) return std::string(shorter);
      }
      return std::string(buf);
    }
    case Kind::Bool: return std::string(std::get<bool>(v_) ? "1" : "0");
    default: return std::nullopt;
  }
}

std::optional<std::vector<std::string>> Value::string_list() const {
  const Array* a = array();
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *a) {
    // One element of another kind rejects the whole list, while an empty array gives an empty
    // list, not nullopt.
    if (!e.is_string()) return std::nullopt;
    out.push_back(*e.string());
  }
  return out;
}

const Value* Value::find(const std::string& key) const {
  const Dictionary* d = dictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  // The pointer leads into this Value's own dictionary, so it lasts only as long as that entry. A
  // member holding null gives a non-null pointer to a null Value.
  return it == d->end() ? nullptr : &it->second;
}

}  // namespace quarn
