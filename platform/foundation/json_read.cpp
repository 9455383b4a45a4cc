#include "platform/foundation/json_read.h"

#include <exception>

namespace quarn {

bool json_parse(const std::string& text, picojson::value* out, std::string* error) {
  std::string err;
  try {
    err = picojson::parse(*out, text);
  } catch (const std::exception& e) {
    // picojson reports an out-of-range number by throwing from value(double).
    err = std::string("number out of range") + (e.what()[0] ? ": " : "") + e.what();
  }
  if (err.empty()) return true;
  if (error) *error = err;
  return false;
}

}  // namespace quarn
