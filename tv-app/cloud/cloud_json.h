// JSON of the cloud services as property-list values and back, plainly: no tagged forms (an
// outside answer's "$date" member is a member like any other). Numbers keep their kind (an
// integer stays an integer); going out, a date becomes its seconds since 1970 and data its
// Base64 text, since JSON has neither.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "platform/foundation/value.h"

namespace mirsk {

// The body parsed as JSON (any value at the top, a fragment included); none when it is not.
std::optional<quarn::Value> cloudValueFromJson(const std::vector<uint8_t>& body);
quarn::Value cloudValueOf(const picojson::value& json);
picojson::value cloudJsonOf(const quarn::Value& value);

}  // namespace mirsk
