#include "disc-writer/app/download/http_detail.h"

#include <arpa/inet.h>

#include <regex>

#include "disc-writer/base/stream/qv_dprintf.h"
#include "disc-writer/base/win32/win32.h"

namespace tavrel::http::detail {

void BodyBuffer::consume(size_t length) {
  read_ += std::min(length, size());
  if (read_ == bytes_.size()) {
    clear();
  } else if (read_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
  }
}

RawReceivedDataPasser::RawReceivedDataPasser(ClientCallback callback, BodyBuffer& buffer)
    : callback_(std::move(callback)), buffer_(buffer) {}

void RawReceivedDataPasser::ReceiveDataCallback() {
  for (;;) {
    uint64_t piece;
    if (buffer_.size() >= kPieceSize) {
      piece = kPieceSize;
    } else if (buffer_.size() > 0 && complete()) {
      piece = buffer_.size();
    } else {
      return;
    }
    if (!callback_(buffer_.data(), piece, CLIENT_EVENT_RECEIVING, 0)) {
      // A refused delivery drops everything buffered; later data is still delivered.
      buffer_.consume(buffer_.size());
      return;
    }
    buffer_.consume(piece);
    delivered_ += piece;
  }
}

void RawReceivedDataPasser::DeliverRest() {
  while (buffer_.size() > 0) {
    const uint64_t piece = std::min<uint64_t>(buffer_.size(), kPieceSize);
    if (!callback_(buffer_.data(), piece, CLIENT_EVENT_RECEIVING, 0)) {
      buffer_.consume(buffer_.size());
      return;
    }
    buffer_.consume(piece);
    delivered_ += piece;
  }
}

ChunkedReceivedDataPasser::ChunkedReceivedDataPasser(ClientCallback callback, BodyBuffer& buffer)
    : callback_(std::move(callback)), buffer_(buffer) {}

uint64_t ChunkedReceivedDataPasser::ReadChunkSize(size_t offset, size_t& line_length) const {
  if (offset >= buffer_.size()) return ~0ull;
  const size_t n = std::min(kChunkSizeLineLimit, buffer_.size() - offset);
  const char* text = reinterpret_cast<const char*>(buffer_.data() + offset);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') {
      const std::string line(text, i);
      line_length = i + 2;
      return _strtoui64(line.c_str(), nullptr, 16);
    }
  }
  return ~0ull;
}

void ChunkedReceivedDataPasser::ReceiveDataCallback() {
  for (;;) {
    if (stopped_) return;
    if (pendingSkip_ != 0) {
      if (buffer_.size() < pendingSkip_) return;
      buffer_.consume(pendingSkip_);
      pendingSkip_ = 0;
    }
    if (remaining_ == 0) {
      size_t line_length = 0;
      const uint64_t size = ReadChunkSize(0, line_length);
      if (size == ~0ull) {
        // A size line without its CR LF within the bytes inspected is never read: end the body
        // rather than buffer whatever the server keeps sending.
        if (buffer_.size() >= kChunkSizeLineLimit) {
          stopped_ = true;
          callback_(nullptr, 0, CLIENT_EVENT_INVALID_DATA, 0);
        }
        return;
      }
      qv_dprintf("%s: chunk size = %llu\n", __func__, static_cast<unsigned long long>(size));
      buffer_.consume(line_length);
      if (size == 0) {
        stopped_ = true;
        callback_(nullptr, 0, CLIENT_EVENT_RECEIVE_COMPLETE, 0);
        return;
      }
      if (size > kMaxChunkSize) {
        stopped_ = true;
        callback_(nullptr, 0, CLIENT_EVENT_INVALID_DATA, 0);
        return;
      }
      remaining_ = size;
    }
    const uint64_t piece = std::min(remaining_, kPieceSize);
    if (buffer_.size() < piece) return;
    if (!callback_(buffer_.data(), piece, CLIENT_EVENT_RECEIVING, 0)) {
      stopped_ = true;
      return;
    }
    buffer_.consume(piece);
    remaining_ -= piece;
    if (remaining_ == 0) {
      pendingSkip_ += 2;
      continue;
    }
    if (buffer_.size() < std::min(remaining_, kPieceSize) + pendingSkip_) return;
  }
}

namespace {

// A time of a time-seek range as milliseconds: seconds, or hours:minutes:seconds, each with an
// optional fraction of one to three digits.
int64_t nptMilliseconds(const std::string& text) {
  std::string whole = text;
  int64_t fraction = 0;
  if (const size_t dot = text.find('.'); dot != std::string::npos) {
    whole = text.substr(0, dot);
    fractionalStrToInt(text.substr(dot + 1), 3, fraction);
  }
  const size_t first = whole.find(':');
  if (first == std::string::npos) return std::stoll(whole) * 1000 + fraction;
  const size_t second = whole.find(':', first + 1);
  const int64_t hours = std::stoll(whole.substr(0, first));
  const int64_t minutes = std::stoll(whole.substr(first + 1, second - first - 1));
  const int64_t seconds = std::stoll(whole.substr(second + 1));
  return hours * 3600000 + minutes * 60000 + seconds * 1000 + fraction;
}

}  // namespace

bool timeSeekRangeParser(const std::string& text, TimeSeekRangeValues& values) {
  static const std::string kTime = R"(((?:\d+:[0-5]?\d:[0-5]?\d|\d+)(?:\.\d{1,3})?))";
  static const std::regex kRange("npt=" + kTime + "-" + kTime + "?(?:/(?:" + kTime +
                                 R"(|\*))?(?: bytes=(\d+)-(\d+)/(?:(\d+)|\*))?)");
  std::smatch m;
  if (!std::regex_match(text, m, kRange)) return false;
  TimeSeekRangeValues parsed;
  parsed.start = nptMilliseconds(m[1].str());
  if (m[2].matched) parsed.end = nptMilliseconds(m[2].str());
  if (m[3].matched) parsed.duration = nptMilliseconds(m[3].str());
  if (m[4].matched) parsed.firstByte = std::stoll(m[4].str());
  if (m[5].matched) parsed.lastByte = std::stoll(m[5].str());
  if (m[6].matched) parsed.instanceLength = std::stoll(m[6].str());
  values = parsed;
  return true;
}

std::string MakeNptTimeString(uint64_t milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000);
  std::string digits = std::to_string(milliseconds);
  if (digits.size() < 4) digits = std::string(4 - digits.size(), '0') + digits;
  std::string text = digits.substr(0, digits.size() - 3) + "." + digits.substr(digits.size() - 3);
  for (int i = 0; i < 2 && text.back() == '0'; ++i) text.pop_back();
  return text;
}

int64_t fractionalStrToInt(const std::string& text, int digits, int64_t& value) {
  value = 0;
  if (!text.empty()) {
    value = std::stoll(text);
    for (int i = static_cast<int>(text.size()); i < digits; ++i) value *= 10;
  }
  return value;
}

bool IsValidIpAddr(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsHomeNetworkAddr(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  const uint32_t a = ntohl(address.s_addr);
  return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
         (a >> 16) == ((169u << 8) | 254);
}

}  // namespace tavrel::http::detail
