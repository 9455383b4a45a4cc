// Request and reply helpers of the media server's connections: fixed fields are read whole or
// not at all, text outputs are zero-filled buffers sent up to their first NUL.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/framing/data_serializer.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/proxy/proxy_server.h"

namespace TunerIFProxy::conn {

inline constexpr uint32_t kRefused = 0xFFFFFFFFu;

template <typename T>
bool read(DataSerializer& in, T& v) {
  return in.Read(&v, sizeof(v));
}

template <typename... S>
bool read_texts(DataSerializer& in, S&... texts) {
  return (in.ReadCString(texts) && ...);
}

template <typename T>
void write(DataSerializer& out, const T& v) {
  out.Write(&v, sizeof(v));
}

// A text output of size bytes: its bytes up to the first NUL (at most size - 1) and a NUL.
inline void write_text_out(DataSerializer& out, const char* buffer, size_t size) {
  size_t n = strnlen(buffer, size - 1);
  out.Write(buffer, n);
  out.Write("", 1);
}

// A zero-filled text output with room for a NUL beyond size, so that an operation filling
// all size bytes still leaves a terminated text.
template <size_t N>
struct TextOut {
  char buf[N + 1] = {};
  operator char*() { return buf; }
  void write_to(DataSerializer& out) const { write_text_out(out, buf, N); }
};

// Factory of a connection class for the connection-type table.
template <typename T>
std::unique_ptr<ProxyThread> make_connection(uint64_t key, uint32_t type, int sock) {
  return std::make_unique<T>(key, type, sock);
}

// Calls an operation of an adaptor table with a null context; a table entry the adaptor left
// empty answers "not available".
template <typename F, typename... A>
uint32_t call_op(F* op, A... args) {
  return op ? op(nullptr, args...) : kModelNotAvailable;
}

}  // namespace TunerIFProxy::conn
