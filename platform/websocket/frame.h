// RFC 6455 frames as the local web-socket server reads and writes them: client frames are
// parsed one at a time from the front of a buffer (masked, unfragmented text at most
// kMaxTextPayload bytes, control frames as the RFC allows them), server frames are built
// unmasked, one per message. Plain functions, no allocation in the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::ws {

// Close codes the server sends (RFC 6455 section 7.4.1).
enum CloseCode : uint16_t {
  kCloseNormal = 1000,
  kCloseGoingAway = 1001,
  kCloseProtocolError = 1002,
  kCloseUnsupported = 1003,
  kCloseInvalidPayload = 1007,
  kClosePolicy = 1008,
  kCloseTooBig = 1009,
};

enum Opcode : uint8_t {
  kOpContinuation = 0x0,
  kOpText = 0x1,
  kOpBinary = 0x2,
  kOpClose = 0x8,
  kOpPing = 0x9,
  kOpPong = 0xA,
};

// The largest text payload a page may send.
inline constexpr size_t kMaxTextPayload = 65535;
// A control frame's payload limit (RFC 6455 section 5.5).
inline constexpr size_t kMaxControlPayload = 125;

struct FrameResult {
  enum Kind { kNeedMore, kFrame, kFail } kind = kNeedMore;
  // kFrame: the opcode and the unmasked payload (written over the buffer's masked bytes);
  // `consumed` bytes of the buffer make up the frame.
  uint8_t opcode = 0;
  std::string_view payload;
  size_t consumed = 0;
  // kFail: the code to close with and why.
  uint16_t close_code = 0;
  const char* reason = "";
};

// Parses the first frame of data[0, size). Fails as soon as the header shows a frame that is
// refused (unmasked, reserved bits, unknown opcode, a fragment or continuation, binary, a
// control frame too long or fragmented, a text payload over kMaxTextPayload), without waiting
// for its payload. A text payload that is not valid UTF-8 fails with 1007. Unmasks in place.
FrameResult parse_client_frame(uint8_t* data, size_t size);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
bool valid_utf8(std::string_view text);

// One unfragmented, unmasked server frame: first byte 0x80 | opcode, then the length in 7
// bits, or 126 and 16 bits, or 127 and 64 bits, big-endian.
std::string server_frame(uint8_t opcode, std::string_view payload);
// A close frame with the code (and no reason text).
std::string close_frame(uint16_t code);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of the key and the RFC's
// GUID.
std::string accept_key(std::string_view key);

}  // namespace quarn::ws
