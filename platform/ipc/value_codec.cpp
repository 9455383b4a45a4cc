#include "platform/ipc/value_codec.h"

#include <cstring>

#include "platform/framing/data_serializer.h"

namespace quarn::ipc {

namespace {

constexpr int kMaxDepth = 64;
// Values one payload may decode to. An item costs a peer one byte and us a whole Value, so
// without a bound a payload of bare kind bytes would decode to many times its own size.
constexpr size_t kMaxItems = size_t(1) << 20;

void put_u32(TunerIFProxy::DataSerializer& out, size_t n) {
  uint32_t v = static_cast<uint32_t>(n);
  out.Write(&v, sizeof(v));
}

void put_bytes(TunerIFProxy::DataSerializer& out, const void* p, size_t n) {
  put_u32(out, n);
  if (n) out.Write(p, n);
}

// A length of bytes that must all still be in the payload.
bool get_length(TunerIFProxy::DataSerializer& in, uint32_t* n) {
  return in.Read(n, sizeof(*n)) && *n <= in.Remaining();
}

bool get_text(TunerIFProxy::DataSerializer& in, std::string* s) {
  uint32_t n;
  if (!get_length(in, &n)) return false;
  s->resize(n);
  return in.Read(s->data(), n);
}

bool decode(TunerIFProxy::DataSerializer& in, Value* out, int depth, size_t* items) {
  if (depth > kMaxDepth || ++*items > kMaxItems) return false;
  uint8_t kind;
  if (!in.Read(&kind, 1)) return false;
  switch (static_cast<Value::Kind>(kind)) {
    case Value::Kind::Null:
      *out = Value();
      return true;
    case Value::Kind::String: {
      std::string s;
      if (!get_text(in, &s)) return false;
      *out = Value(std::move(s));
      return true;
    }
    case Value::Kind::Integer: {
      int64_t i;
      if (!in.Read(&i, sizeof(i))) return false;
      *out = Value(i);
      return true;
    }
    case Value::Kind::Real: {
      double d;
      if (!in.Read(&d, sizeof(d))) return false;
      *out = Value(d);
      return true;
    }
    case Value::Kind::Bool: {
      uint8_t b;
      if (!in.Read(&b, 1) || b > 1) return false;
      *out = Value(b == 1);
      return true;
    }
    case Value::Kind::Date: {
      Date d;
      if (!in.Read(&d.seconds, sizeof(d.seconds))) return false;
      *out = Value(d);
      return true;
    }
    case Value::Kind::Data: {
      uint32_t n;
      if (!get_length(in, &n)) return false;
      Data d(n);
      if (n && !in.Read(d.data(), n)) return false;
      *out = Value(std::move(d));
      return true;
    }
    case Value::Kind::Array: {
      uint32_t n;
      // Every item takes at least its kind byte, so the count is bounded by what remains. The
      // array grows as items arrive: reserving the claimed count at every nesting level would
      // let a peer's few bytes claim memory many times the payload's size.
      if (!get_length(in, &n)) return false;
      Array a;
      for (uint32_t i = 0; i < n; ++i) {
        a.emplace_back();
        if (!decode(in, &a.back(), depth + 1, items)) return false;
      }
      *out = Value(std::move(a));
      return true;
    }
    case Value::Kind::Dictionary: {
      uint32_t n;
      if (!get_length(in, &n)) return false;
      Dictionary d;
      for (uint32_t i = 0; i < n; ++i) {
        std::string key;
        Value v;
        if (!get_text(in, &key) || !decode(in, &v, depth + 1, items)) return false;
        d[std::move(key)] = std::move(v);
      }
      *out = Value(std::move(d));
      return true;
    }
  }
  return false;
}

}  // namespace

void encode_value(const Value& v, TunerIFProxy::DataSerializer& out) {
  uint8_t kind = static_cast<uint8_t>(v.kind());
  out.Write(&kind, 1);
  switch (v.kind()) {
    case Value::Kind::Null:
      break;
    case Value::Kind::String:
      put_bytes(out, v.string()->data(), v.string()->size());
      break;
    case Value::Kind::Integer: {
      int64_t i = v.to_integer();
      out.Write(&i, sizeof(i));
      break;
    }
    case Value::Kind::Real: {
      double d = v.to_real();
      out.Write(&d, sizeof(d));
      break;
    }
    case Value::Kind::Bool: {
      uint8_t b = v.to_bool() ? 1 : 0;
      out.Write(&b, 1);
      break;
    }
    case Value::Kind::Date:
      out.Write(&v.date()->seconds, sizeof(double));
      break;
    case Value::Kind::Data:
      put_bytes(out, v.data()->data(), v.data()->size());
      break;
    case Value::Kind::Array:
      put_u32(out, v.array()->size());
      for (const auto& item : *v.array()) encode_value(item, out);
      break;
    case Value::Kind::Dictionary:
      put_u32(out, v.dictionary()->size());
      for (const auto& [key, item] : *v.dictionary()) {
        put_bytes(out, key.data(), key.size());
        encode_value(item, out);
      }
      break;
  }
}

bool decode_value(TunerIFProxy::DataSerializer& in, Value* out) {
  size_t items = 0;
  return decode(in, out, 0, &items);
}

}  // namespace quarn::ipc
