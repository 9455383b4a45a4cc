// Property-list values: null, string, integer, real, boolean, date, data, array and
// dictionary. A Value owns its contents (arrays and dictionaries hold Values by value).
// Integers and reals are the two kinds of number: is_number() accepts both and the number
// readers convert between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarn {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;

// A point in time, held as seconds since the Unix epoch (UTC).
struct Date {
  double seconds = 0;
  bool operator==(const Date&) const = default;
  static Date now();
};

class Value {
 public:
  enum class Kind { Null, String, Integer, Real, Bool, Date, Data, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(uint64_t i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(double{f}) {}
  Value(bool b) : v_(b) {}
  Value(Date d) : v_(d) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Dictionary d) : v_(std::move(d)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Real; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_date() const { return kind() == Kind::Date; }
  bool is_data() const { return kind() == Kind::Data; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_dictionary() const { return kind() == Kind::Dictionary; }

  // Typed views; null when the value is of another kind.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  const Date* date() const { return std::get_if<Date>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }

  // Numeric readers in the manner of a defaults store: numbers and booleans convert; a
  // string converts when it begins with a number (leading blanks allowed), else 0; any
  // other kind gives 0 / false.
  int64_t to_integer() const;
  double to_real() const;
  bool to_bool() const;
  // A string as it stands, a number as its text; nullopt for other kinds.
  std::optional<std::string> to_text() const;

  // The string read of a defaults store: a string as it stands or a number's text.
  std::optional<std::string> string_value() const {
    return is_string() || is_number() ? to_text() : std::nullopt;
  }
  // An array of strings only, else nullopt.
  std::optional<std::vector<std::string>> string_list() const;

  // Member of a dictionary, or null when absent or not a dictionary.
  const Value* find(const std::string& key) const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, std::string, int64_t, double, bool, Date, Data, Array,
               Dictionary>
      v_;
};

}  // namespace quarn
