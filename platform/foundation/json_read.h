// The one way outside JSON text is read. picojson throws on numbers it cannot hold (1e999)
// and on a get<>() of the wrong type; a reader of files or peers' bytes must turn both into its
// own error path instead of letting them unwind out of the process.
#pragma once

#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>

#include <string>

namespace quarn {

// Parses the whole of text into *out. False with *error (when given) for malformed text, a
// number out of range, or nesting deeper than picojson's bound; *out is then unspecified.
bool json_parse(const std::string& text, picojson::value* out, std::string* error = nullptr);

}  // namespace quarn
