/*
 * Parses masked client frames in place and builds unmasked server frames, with no state kept
 * between calls. parse_client_frame judges the header from its first bytes, asks for more input by
 * returning a default result, and unmasks only once the whole frame is there, so the same bytes
 * can be offered again with more behind them. Text must then pass valid_utf8. close_frame builds
 * on server_frame, and accept_key serves the handshake that comes before the frames.
 */
#include "platform/websocket/frame.h"

#include <openssl/sha.h>

#include "platform/foundation/value_json.h"

namespace quarn::ws {

namespace {

FrameResult fail(uint16_t code, const char* reason) {
  FrameResult r;
  r.kind = FrameResult::kFail;
  r.close_code = code;
  r.reason = reason;
  return r;
}

}  // namespace

FrameResult parse_client_frame(uint8_t* data, size_t size) {
  if (size < 2) return {};
  const bool fin = data[0] & 0x80;
  const uint8_t rsv = data[0] & 0x70;
  const uint8_t opcode = data[0] & 0x0F;
  const bool masked = data[1] & 0x80;
  const uint8_t len7 = data[1] & 0x7F;
  // Reserved bits mean an extension, and none was agreed.
  if (rsv) return fail(kCloseProtocolError, "reserved bits set");
  // Every client frame must be masked (RFC 6455 section 5.1).
  if (!masked) return fail(kCloseProtocolError, "unmasked client frame");
  const bool control = opcode & 0x8;
  switch (opcode) {
    case kOpText:
      if (!fin) return fail(kCloseUnsupported, "fragmented message");
      break;
    case kOpContinuation:
      return fail(kCloseUnsupported, "fragmented message");
    case kOpBinary:
      return fail(kCloseUnsupported, "binary message");
    case kOpClose:
    case kOpPing:
    case kOpPong:
      // Control frames are never fragmented and carry at most 125 bytes.
      if (!fin || len7 > kMaxControlPayload) return fail(kCloseProtocolError, "bad control frame");
      break;
    default:
      return fail(kCloseProtocolError, "unknown opcode");
  }
  size_t header = 2;
  uint64_t length = len7;
  // Control frames do not get here with 126 or 127, as both are over their limit of 125.
  if (len7 == 126) {
    if (size < 4) return {};
    // Bytes 0x01 0x00 give 256.
    length = (uint64_t{data[2]} << 8) | data[3];
    header = 4;
  } else if (len7 == 127) {
    if (size < 10) return {};
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | data[i];
    header = 10;
  }
  // Bounds the length before it is cast to size_t and added to the header; a declared 65,536 is
  // refused here, whatever part of the payload has arrived.
  if (!control && length > kMaxTextPayload) return fail(kCloseTooBig, "message too big");
  if (size < header + 4) return {};
  const uint8_t* mask = data + header;
  header += 4;
  if (size - header < length) return {};
  uint8_t* payload = data + header;
  // A second pass would mask the bytes again, so this waits for the complete frame. The payload
  // view points into this buffer and lasts only until the caller moves or overwrites those bytes.
  for (size_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
  FrameResult r;
  r.kind = FrameResult::kFrame;
  r.opcode = opcode;
  r.payload = std::string_view(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
  r.consumed = header + static_cast<size_t>(length);
  if (opcode == kOpText && !valid_utf8(r.payload)) return fail(kCloseInvalidPayload, "text is not UTF-8");
  return r;
}

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte first, 0xC0/0xC1 (overlong) or above 0xF4
    }
    // The lead byte and its extra bytes must all be there: with extra 2, three bytes must be left.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // E2 82 AC gives 2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;                               // surrogate
    if (cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

std::string server_frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  // The longest header is 10 bytes: the first byte, 127 and a 64-bit length.
  out.reserve(payload.size() + 10);
  out.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  const uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    // A payload of 300 bytes gives 126, 0x01, 0x2C.
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

std::string close_frame(uint16_t code) {
  // 1000 becomes 0x03 0xE8, so the whole frame is 88 02 03 E8.
  const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return server_frame(kOpClose, std::string_view(body, 2));
}

// The key goes in as the text the client sent, not decoded; the 20-byte digest becomes 28
// characters.
std::string accept_key(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string text(key);
  text.append(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_encode(Data(digest, digest + SHA_DIGEST_LENGTH));
}

}  // namespace quarn::ws
