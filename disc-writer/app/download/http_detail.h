// The parts of the HTTP client that carry decisions of their own: the body buffer, the two
// body receivers that cut it into deliveries of at most 1 MiB (a body of known length, a
// chunked body), and the stateless functions that read and write DLNA time values and check
// IPv4 addresses. The receivers run on the client's I/O thread; the buffer they are given must
// outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::http {

// The events passed to the owner's callback (32-bit values on the wire of the callback).
enum _ClientEvent : int32_t {
  CLIENT_EVENT_RECEIVE_START = 0,
  CLIENT_EVENT_RECEIVING = 1,
  CLIENT_EVENT_RECEIVE_COMPLETE = 2,
  CLIENT_EVENT_INVALID_DATA = 3,
  CLIENT_EVENT_CONNECT_FAILED = 4,
  CLIENT_EVENT_SEND_FAILED = 5,
  CLIENT_EVENT_INVALID_REPLY_HEADER = 6,
  CLIENT_EVENT_REPLY_BODY_FAILED = 7,
  CLIENT_EVENT_USER_CANCELLED = 8,
  CLIENT_EVENT_TIMEOUT = 9,
  CLIENT_EVENT_INTERNAL_ERROR = 10,
  CLIENT_EVENT_HEADER_ONLY = 11,
  CLIENT_EVENT_INVALID_STATUS_CODE = 12,
  CLIENT_EVENT_FIRST_DATA_TIMEOUT = 13,
};

// (data, length, event, status code) → whether the delivery was taken; only
// CLIENT_EVENT_RECEIVING carries data, and only its result counts.
using ClientCallback = std::function<bool(const uint8_t* data, uint64_t length, int32_t event, uint32_t status)>;

namespace detail {

// A growable byte buffer with a read position: the buffered bytes lie between the read
// position and the end of the data. Consumed bytes are dropped from the front when they are at
// least half the storage, so the buffer never holds more than twice what is still unread.
class BodyBuffer {
 public:
  const uint8_t* data() const { return bytes_.data() + read_; }
  size_t size() const { return bytes_.size() - read_; }
  void append(const uint8_t* data, size_t length) { bytes_.insert(bytes_.end(), data, data + length); }
  void consume(size_t length);
  void clear() {
    bytes_.clear();
    read_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t read_ = 0;
};

inline constexpr uint64_t kPieceSize = 1048576;
// The largest chunk size taken (2^48 - 1).
inline constexpr uint64_t kMaxChunkSize = 0xFFFFFFFFFFFFull;
// The bytes inspected for a chunk-size line, its CR LF included.
inline constexpr size_t kChunkSizeLineLimit = 17;

// A body of known length: delivers 1 MiB pieces, and the rest once it completes the body.
class RawReceivedDataPasser {
 public:
  RawReceivedDataPasser(ClientCallback callback, BodyBuffer& buffer);
  virtual ~RawReceivedDataPasser() = default;
  RawReceivedDataPasser(const RawReceivedDataPasser&) = delete;
  RawReceivedDataPasser& operator=(const RawReceivedDataPasser&) = delete;

  void ReceiveDataCallback();
  // At the end of a stream that ends short of the body: delivers everything still buffered.
  void DeliverRest();
  uint64_t delivered() const { return delivered_; }
  uint64_t total() const { return total_; }
  void set_total(uint64_t total) { total_ = total; }
  // Delivered plus buffered bytes make the whole body.
  bool complete() const { return delivered_ + buffer_.size() == total_; }

 private:
  ClientCallback callback_;
  BodyBuffer& buffer_;
  uint64_t delivered_ = 0;
  uint64_t total_ = ~0ull;
};

// A chunked body: reads the size lines, delivers each chunk in pieces of at most 1 MiB, and
// raises the final event itself (CLIENT_EVENT_RECEIVE_COMPLETE at the last chunk,
// CLIENT_EVENT_INVALID_DATA at a size it refuses).
class ChunkedReceivedDataPasser {
 public:
  ChunkedReceivedDataPasser(ClientCallback callback, BodyBuffer& buffer);
  virtual ~ChunkedReceivedDataPasser() = default;
  ChunkedReceivedDataPasser(const ChunkedReceivedDataPasser&) = delete;
  ChunkedReceivedDataPasser& operator=(const ChunkedReceivedDataPasser&) = delete;

  void ReceiveDataCallback();
  bool IsReceiveEnd() const { return stopped_; }
  // The chunk size of the line at the offset, all ones when no complete line is buffered yet;
  // the line's length with its CR LF in `line_length`.
  uint64_t ReadChunkSize(size_t offset, size_t& line_length) const;

 private:
  ClientCallback callback_;
  BodyBuffer& buffer_;
  bool stopped_ = false;
  uint64_t remaining_ = 0;
  uint64_t pendingSkip_ = 0;
};

// The values of a "TimeSeekRange.dlna.org" reply header; times in milliseconds.
struct TimeSeekRangeValues {
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  std::optional<int64_t> duration;
  std::optional<int64_t> firstByte;
  std::optional<int64_t> lastByte;
  std::optional<int64_t> instanceLength;
};

// The whole text must match "npt=START-[END][/DURATION|/*][ bytes=F-L/(LEN|*)]"; false leaves
// the values as they were. A digit run too long for 64 bits throws std::out_of_range.
bool timeSeekRangeParser(const std::string& text, TimeSeekRangeValues& values);
// Milliseconds as NPT seconds: "5", "1.5", "0.05", "12.345".
std::string MakeNptTimeString(uint64_t milliseconds);
// A fraction's digits as a value of `digits` decimal places ("5", 3 → 500); throws
// std::out_of_range on a run too long for 64 bits.
int64_t fractionalStrToInt(const std::string& text, int digits, int64_t& value);
// A dotted-decimal IPv4 address (four parts of 0 to 255).
bool IsValidIpAddr(const std::string& text);
// Loopback (127/8), private (10/8, 172.16/12, 192.168/16) and link-local (169.254/16) IPv4
// addresses: the home network's media servers. A host that is no dotted IPv4 address is not.
bool IsHomeNetworkAddr(const std::string& text);

}  // namespace detail
}  // namespace tavrel::http
