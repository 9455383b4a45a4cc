// One request or reply payload of the proxy framing: a byte string kept in zero-filled 64 KiB
// blocks (a payload of several megabytes needs no single large allocation), a read position,
// and at most one descriptor that travels with it. A payload belongs to one call; it does not
// own its descriptor (a received one belongs to the caller).
//
// On the wire a payload is a u32 length in host order followed by the bytes; the descriptor,
// if any, rides on the length word as SCM_RIGHTS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace TunerIFProxy {

class SocketWrapper;

class DataSerializer {
 public:
  static constexpr uint32_t kBlockSize = 65536;
  // Largest payload a receiver accepts unless told otherwise: far above the system's largest
  // lists, far below what a hostile length word could make it allocate.
  static constexpr uint32_t kDefaultMaxLength = 64u << 20;

  DataSerializer() = default;
  DataSerializer(const DataSerializer&) = delete;
  DataSerializer& operator=(const DataSerializer&) = delete;
  DataSerializer(DataSerializer&&) = default;
  DataSerializer& operator=(DataSerializer&&) = default;

  // Appends count bytes at offset length. Bytes beyond what a u32 length can express are
  // dropped and mark the payload as overflowed, which makes Serialize fail.
  void Write(const void* data, size_t count);
  // Vector form: u32 element count, then the elements' raw bytes.
  template <typename T>
  void Write(const std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>, "records travel as raw bytes");
    uint32_t n = static_cast<uint32_t>(items.size());
    Write(&n, sizeof(n));
    if (!items.empty()) Write(items.data(), items.size() * sizeof(T));
  }
  // Writes a text and its NUL.
  void WriteCString(const std::string& text);

  // Copies the next count bytes; false (nothing copied, position unchanged) when fewer remain.
  bool Read(void* dest, size_t count);
  // Vector form: reads a u32 element count and the elements, refusing a count whose bytes the
  // payload does not hold; false leaves position and items unchanged.
  template <typename T>
  bool Read(std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>, "records travel as raw bytes");
    uint32_t n = 0;
    uint32_t start = position;
    if (!Read(&n, sizeof(n))) return false;
    if (static_cast<uint64_t>(n) * sizeof(T) > Remaining()) {
      position = start;
      return false;
    }
    std::vector<T> out(n);
    if (n) Read(out.data(), static_cast<size_t>(n) * sizeof(T));
    items.swap(out);
    return true;
  }
  // The next NUL-terminated text (without its NUL); false, with position at the end of the
  // payload, when no NUL follows.
  bool ReadCString(std::string& text);

  // Sends the payload: 0, or -1 when any piece went out short (the stream is then out of step).
  int Serialize(SocketWrapper& socket);
  // Discards the contents and receives one payload; 0 or -1. A length word above the receive
  // limit is refused (-1) without reading further.
  int Deserialize(SocketWrapper& socket, bool want_fd);

  uint32_t Remaining() const { return length - position; }
  // Copies the whole payload out (tests, small payloads).
  std::vector<uint8_t> Bytes() const;
  void Clear();
  void set_max_length(uint32_t max) { max_length_ = max; }
  bool overflowed() const { return overflow_; }

  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint32_t length = 0;
  uint32_t position = 0;
  int fd = -1;

 private:
  uint32_t max_length_ = kDefaultMaxLength;
  bool overflow_ = false;
};

}  // namespace TunerIFProxy
