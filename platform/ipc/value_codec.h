// Binary form of property-list values inside a framing payload, as the distributed objects and
// notifications carry them: one kind byte, then the value in host byte order (integers and
// reals 8 bytes, booleans 1, texts and data a u32 length and the bytes, arrays a u32 count and
// the items, dictionaries a u32 count and key/value pairs). Decoding checks every length and
// count against the bytes the payload still holds and limits nesting depth and the number of
// values (1 Mi); containers grow as their items arrive, never by the count a peer claims.
#pragma once

#include "platform/foundation/value.h"

namespace TunerIFProxy {
class DataSerializer;
}

namespace quarn::ipc {

void encode_value(const Value& v, TunerIFProxy::DataSerializer& out);
// false (out unspecified, payload position anywhere) on any malformed or truncated input.
bool decode_value(TunerIFProxy::DataSerializer& in, Value* out);

}  // namespace quarn::ipc
