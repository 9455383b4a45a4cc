// JSON form of property-list values, used by the defaults domains and bundle resources.
// Strings, booleans, integers, arrays and dictionaries are plain JSON; the rest use a
// one-member tagged object: {"$date": seconds since the epoch}, {"$data": "base64"},
// {"$real": n} for a real with an integral value (so it stays a real), and {"$dict": {...}}
// for a dictionary whose only key begins with '$' (so it is not read as a tag). Null is null.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace quarn {

std::string to_json(const Value& v, bool pretty = false);
// Returns false and sets *error (when given) on malformed text; *out is then untouched.
bool from_json(const std::string& text, Value* out, std::string* error = nullptr);

std::string base64_encode(const Data& d);
bool base64_decode(const std::string& s, Data* out);

}  // namespace quarn
