#include "tv-app/remote/qvjf/tunnel.h"

#include <openssl/md5.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace qvjf {

namespace {
void increment(uint8_t c[16]) {
  for (int i = 0; i < 16; ++i)
    if (++c[i] != 0) break;
}
void decrement(uint8_t c[16]) {
  for (int i = 0; i < 16; ++i)
    if (c[i]-- != 0) break;
}
void md5_of(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, uint8_t out[16]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  EVP_DigestUpdate(ctx, a, a_len);
  EVP_DigestUpdate(ctx, b, b_len);
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
}
}  // namespace

bool TunnelCipher::Init(const uint8_t random[32], const uint8_t secret[16]) {
  uint8_t key[16];
  uint8_t counter[16];
  md5_of(random + 16, 16, secret, 16, key);
  md5_of(random, 16, secret, 16, counter);
  return InitKey(key, counter);
}

bool TunnelCipher::InitKey(const uint8_t key[16], const uint8_t counter[16]) {
  Term();
  ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_ || EVP_EncryptInit_ex(ctx_, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1) {
    Term();
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
  std::memcpy(counter_, counter, 16);
  Refill();
  position_ = 0;
  active_ = true;
  return true;
}

void TunnelCipher::Refill() {
  int out = 0;
  EVP_EncryptUpdate(ctx_, block_, &out, counter_, 16);
}

void TunnelCipher::Process(uint8_t* data, size_t length) {
  if (!active_) return;
  size_t i = 0;
  while (i < length && position_ != 0) {
    data[i++] ^= block_[position_++];
    if (position_ == 16) {
      increment(counter_);
      Refill();
      position_ = 0;
    }
  }
  // Whole blocks: the key stream of up to 64 counters in one call.
  constexpr size_t kBatch = 64;
  uint8_t counters[kBatch * 16];
  uint8_t stream[kBatch * 16];
  while (length - i >= 16) {
    const size_t blocks = std::min((length - i) / 16, kBatch);
    for (size_t b = 0; b < blocks; ++b) {
      std::memcpy(counters + 16 * b, counter_, 16);
      increment(counter_);
    }
    int out = 0;
    EVP_EncryptUpdate(ctx_, stream, &out, counters, static_cast<int>(blocks * 16));
    uint8_t* p = data + i;
    for (size_t k = 0; k < blocks * 16; ++k) p[k] ^= stream[k];
    i += blocks * 16;
    Refill();
  }
  while (i < length) data[i++] ^= block_[position_++];
}

void TunnelCipher::Revert(size_t n) {
  if (!active_ || n == 0) return;
  if (n <= static_cast<size_t>(position_)) {
    position_ -= static_cast<int>(n);
    return;
  }
  const size_t back = n - static_cast<size_t>(position_);
  for (size_t k = (back + 15) / 16; k > 0; --k) decrement(counter_);
  position_ = static_cast<int>((16 - back % 16) % 16);
  Refill();
}

void TunnelCipher::Term() {
  if (ctx_) EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
  std::memset(counter_, 0, sizeof counter_);
  std::memset(block_, 0, sizeof block_);
  position_ = 0;
  active_ = false;
}

uint32_t CreateRandomId() {
  uint32_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) v = 0;
  return v;
}

std::string FormatDescription(const TunnelDescription& d) {
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d.secret[i]);
  char line[256];
  std::snprintf(line, sizeof line, "1 0 %c %s %d %s %d %d %d %d %s", d.entry == 0 ? 'L' : 'R',
                d.host.empty() ? "-" : d.host.c_str(), d.port, d.hostaddress.c_str(), d.hostport, d.protocol,
                d.version, d.crypto, hex);
  return line;
}

bool ParseDescription(const std::string& text, TunnelDescription* d) {
  int one = 0, zero = 0, port = 0, hostport = 0, protocol = 0, version = 0, crypto = 0;
  char entry = 0;
  char host[16] = "", hostaddress[16] = "", secret[33] = "";
  const int n = std::sscanf(text.c_str(), "%d %d %c %15s %d %15s %d %d %d %d %32s", &one, &zero, &entry, host,
                            &port, hostaddress, &hostport, &protocol, &version, &crypto, secret);
  // Fields read before a failure keep their values, in order.
  if (n >= 3) d->entry = entry == 'L' ? 0 : 1;
  if (n >= 4) d->host = std::strcmp(host, "-") == 0 ? "" : host;
  if (n >= 5) d->port = port;
  if (n >= 6) d->hostaddress = hostaddress;
  if (n >= 7) d->hostport = hostport;
  if (n >= 8) d->protocol = protocol;
  if (n >= 9) d->version = version;
  if (n >= 10) d->crypto = crypto;
  if (n != 11 || one != 1 || zero != 0) return false;
  for (int i = 0; i < 16; ++i) {
    char pair[3] = {secret[2 * i], secret[2 * i] ? secret[2 * i + 1] : '\0', '\0'};
    unsigned int byte = 0;
    if (std::sscanf(pair, "%02x", &byte) != 1) return false;
    d->secret[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

bool DescriptionAcceptable(const TunnelDescription& d) {
  auto loopback = [](const std::string& s) { return s.rfind("127.0.0.1", 0) == 0; };
  return d.entry >= 0 && d.entry < 2 && d.version == 4 && d.protocol == 6 && (d.host.empty() || loopback(d.host)) &&
         loopback(d.hostaddress) && d.port >= -65535 && d.port <= 65535 && d.hostport >= -1 && d.hostport <= 65535;
}

}  // namespace qvjf

using namespace qvjf;

QvjfTunnel::QvjfTunnel(const std::string& jid, QVJF_IpVersion version, QVJF_IpProtocol protocol,
                       QVJF_TunnelEntry entry, const std::string& host, int port, const std::string& hostaddress,
                       int hostport, QVJF_TunnelCrypto crypto)
    : role_(kInitiator),
      jid_(jid),
      version_(version),
      protocol_(protocol),
      entry_(entry),
      host_(host),
      port_(port),
      hostaddress_(hostaddress),
      hostport_(hostport),
      crypto_(crypto) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t r = CreateRandomId();
    std::memcpy(secret_ + 4 * i, &r, 4);
  }
}

QvjfTunnel::QvjfTunnel(const std::string& jid, const std::string& description) : role_(kResponder), jid_(jid) {
  TunnelDescription d;
  const bool ok = ParseDescription(description, &d);
  entry_ = d.entry;
  host_ = d.host;
  port_ = d.port;
  hostaddress_ = d.hostaddress;
  hostport_ = d.hostport;
  protocol_ = d.protocol;
  version_ = d.version;
  crypto_ = d.crypto;
  std::memcpy(secret_, d.secret, 16);
  if (!ok) role_ = kInvalid;
}

QvjfTunnel::~QvjfTunnel() {
  for (auto& [port, s] : streams_) {
    s->tunnel_ = nullptr;
    s->PostEvent(SE_CLOSE, 0);
  }
  streams_.clear();
  for (QvjfStream* s : made_) s->tunnel_ = nullptr;
  made_.clear();
  if (carrier_) {
    carrier_->SignalEvent.disconnect_all();
    carrier_->Close();
    if (carrier_->thread())
      carrier_->thread()->Dispose(carrier_);
    else
      delete carrier_;
    carrier_ = nullptr;
  }
  if (has_current_) delete[] current_.body;
  for (Context& c : queue_) delete[] c.body;
  queue_.clear();
  read_cipher_.Term();
  write_cipher_.Term();
  delete socket_;
  std::memset(secret_, 0, sizeof secret_);
}

const std::string& QvjfTunnel::description() {
  TunnelDescription d;
  d.entry = entry_;
  d.host = host_;
  d.port = port_;
  d.hostaddress = hostaddress_;
  d.hostport = hostport_;
  d.protocol = protocol_;
  d.version = version_;
  d.crypto = crypto_;
  std::memcpy(d.secret, secret_, 16);
  description_ = FormatDescription(d);
  return description_;
}

bool QvjfTunnel::UsesReadCipher() const {
  return (role_ == kInitiator && (crypto_ & 1)) || (role_ == kResponder && (crypto_ & 2));
}

bool QvjfTunnel::UsesWriteCipher() const {
  return (role_ == kInitiator && (crypto_ & 2)) || (role_ == kResponder && (crypto_ & 1));
}

QvjfTunnel::Context QvjfTunnel::makeContext(uint8_t type, uint16_t port, uint32_t length, uint8_t* body,
                                            QvjfStream* stream) {
  Context c;
  c.type = type;
  c.port = port;
  c.length = length;
  c.header[0] = 0;
  c.header[1] = type;
  c.header[2] = static_cast<uint8_t>(port >> 8);
  c.header[3] = static_cast<uint8_t>(port);
  c.header[4] = static_cast<uint8_t>(length >> 24);
  c.header[5] = static_cast<uint8_t>(length >> 16);
  c.header[6] = static_cast<uint8_t>(length >> 8);
  c.header[7] = static_cast<uint8_t>(length);
  c.body = body;
  c.stream = stream;
  return c;
}

void QvjfTunnel::Queue(Context c) { queue_.push_back(c); }

void QvjfTunnel::SetTunnel(StreamInterface* carrier) {
  carrier_ = carrier;
  if (role_ == kResponder && entry_ == 1) Queue(makeContext(kFramePort, static_cast<uint16_t>(port_), 0, nullptr, nullptr));
  if (UsesWriteCipher()) {
    auto* random = new uint8_t[32];
    for (int i = 0; i < 8; ++i) {
      const uint32_t r = CreateRandomId();
      std::memcpy(random + 4 * i, &r, 4);
    }
    write_cipher_.Init(random, secret_);
    Queue(makeContext(kFrameKey, 0, 32, random, nullptr));
  }
}

void QvjfTunnel::SetSocket(TcpSocket* socket) {
  if (socket_ && socket_ != socket) delete socket_;
  socket_ = socket;
}

QvjfStream* QvjfTunnel::CreateStream(unsigned short port, bool announce) {
  auto* s = new QvjfStream(this, port);
  made_.insert(s);
  if (streams_.count(port)) return s;  // not registered: its reads and writes end at once
  streams_[port] = s;
  if (announce) {
    Queue(makeContext(kFrameOpen, port, 0, nullptr, s));
    OnWrite();
  }
  return s;
}

bool QvjfTunnel::IsRegistered(QvjfStream* s) const {
  auto it = streams_.find(s->port());
  return it != streams_.end() && it->second == s;
}

void QvjfTunnel::OnStreamEvent(int events, int) {
  if (events & SE_READ) OnRead();
  if (events & SE_WRITE) OnWrite();
}

void QvjfTunnel::Fail() {
  if (failed_) return;
  failed_ = true;
  if (carrier_) {
    carrier_->Close();
    carrier_->PostEvent(SE_CLOSE, 0);
  }
}

void QvjfTunnel::OnWrite() {
  if (!carrier_ || failed_) return;
  for (;;) {
    if (!has_current_) {
      if (queue_.empty()) return;
      current_ = queue_.front();
      queue_.pop_front();
      has_current_ = true;
    }
    while (current_.header_sent < 8) {
      size_t written = 0;
      if (carrier_->Write(current_.header + current_.header_sent, 8 - current_.header_sent, &written, nullptr) !=
          SR_SUCCESS)
        return;
      current_.header_sent += written;
    }
    if (current_.body) {
      while (current_.body_sent < current_.length) {
        size_t written = 0;
        if (carrier_->Write(current_.body + current_.body_sent, current_.length - current_.body_sent, &written,
                            nullptr) != SR_SUCCESS)
          return;
        current_.body_sent += written;
      }
      delete[] current_.body;
      current_.body = nullptr;
    }
    if ((current_.type == kFrameOpen || current_.type == kFrameData) && current_.stream)
      current_.stream->PostEvent(SE_WRITE, 0);
    if (current_.type == kFrameData) return;
    has_current_ = false;
  }
}

StreamResult QvjfTunnel::Write(QvjfStream* stream, const void* data, size_t length, size_t* written, int* error) {
  if (written) *written = 0;
  if (has_current_ && current_.stream == stream && current_.type == kFrameData) {
    if (current_.header_sent < 8) return SR_BLOCK;
    size_t n = std::min<size_t>(current_.length - current_.body_sent, length);
    const uint8_t* from = static_cast<const uint8_t*>(data);
    const bool cipher = UsesWriteCipher();
    if (cipher) {
      n = std::min(n, kWriteBufferSize);
      std::memcpy(write_buffer_, data, n);
      write_cipher_.Process(write_buffer_, n);
      from = write_buffer_;
    }
    size_t sent = 0;
    const StreamResult r = carrier_ ? carrier_->Write(from, n, &sent, error) : SR_EOS;
    if (r != SR_SUCCESS) sent = 0;
    current_.body_sent += sent;
    if (written) *written = sent;
    if (cipher && sent < n) write_cipher_.Revert(n - sent);
    if (current_.body_sent == current_.length) {
      if (!IsRegistered(stream) && stream->passiveClosing() && stream != read_stream_) stream->PostEvent(SE_CLOSE, 0);
      has_current_ = false;
      if (r == SR_SUCCESS) {
        OnWrite();
        return SR_SUCCESS;
      }
    }
    return r;
  }
  if (!IsRegistered(stream) || stream->passiveClosing()) return SR_EOS;
  if (std::any_of(queue_.begin(), queue_.end(), [&](const Context& c) { return c.port == stream->port(); }))
    return SR_BLOCK;
  if (length == 0) return SR_SUCCESS;
  Queue(makeContext(kFrameData, stream->port(), static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)), nullptr,
                    stream));
  OnWrite();
  return SR_BLOCK;
}

void QvjfTunnel::ResetRead() {
  header_read_ = 0;
  read_type_ = 0;
  read_port_ = 0;
  read_length_ = 0;
  body_read_ = 0;
  read_stream_ = nullptr;
}

void QvjfTunnel::OnRead() {
  if (!carrier_ || failed_) return;
  if (in_read_) return;  // a completed frame inside OnRead's own emission resumes the loop below
  in_read_ = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{in_read_};
  for (;;) {
    if (read_stream_) {
      if (IsRegistered(read_stream_)) {
        read_stream_->PostEvent(SE_READ, 0);
        return;
      }
      read_stream_ = nullptr;  // closed while its frame was current: the rest is discarded
    }
    while (header_read_ < 8) {
      size_t got = 0;
      if (carrier_->Read(header_ + header_read_, 8 - header_read_, &got, nullptr) != SR_SUCCESS) return;
      header_read_ += got;
      if (header_read_ == 8) {
        read_type_ = header_[1];
        read_port_ = static_cast<uint16_t>(header_[2] << 8 | header_[3]);
        read_length_ = static_cast<uint32_t>(header_[4]) << 24 | static_cast<uint32_t>(header_[5]) << 16 |
                       static_cast<uint32_t>(header_[6]) << 8 | header_[7];
        // Only the key frame has a body, of 32 bytes; any other body of a control frame is a
        // malformed frame, never allocated.
        const bool control = read_type_ == kFrameOpen || read_type_ == kFrameClose || read_type_ == kFramePort;
        if ((control && read_length_ != 0) || (read_type_ == kFrameKey && read_length_ != 32)) {
          Fail();
          return;
        }
        if (read_type_ == kFrameData && UsesReadCipher() && !read_cipher_.active()) {
          Fail();  // data of an encrypted direction before its key frame
          return;
        }
      }
    }
    if (read_type_ == kFrameKey) {
      while (body_read_ < 32) {
        size_t got = 0;
        if (carrier_->Read(key_body_ + body_read_, 32 - body_read_, &got, nullptr) != SR_SUCCESS) return;
        body_read_ += got;
      }
    }
    switch (read_type_) {
      case kFrameOpen: {
        const uint16_t port = read_port_;
        ResetRead();
        SignalControlFrame(this, kControlOpen, port);
        continue;
      }
      case kFrameClose: {
        const uint16_t port = read_port_;
        ResetRead();
        if (auto it = streams_.find(port); it != streams_.end() && it->second->tunnel()) {
          QvjfStream* s = it->second;
          s->setClosing();
          Close(s, false);
        }
        SignalControlFrame(this, kControlClose, port);
        continue;
      }
      case kFramePort: {
        const uint16_t port = read_port_;
        ResetRead();
        port_ = port;
        SignalControlFrame(this, kControlPort, port);
        continue;
      }
      case kFrameKey:
        read_cipher_.Init(key_body_, secret_);
        std::memset(key_body_, 0, sizeof key_body_);
        ResetRead();
        continue;
      case kFrameData:
        if (read_length_ == 0) {
          ResetRead();
          continue;
        }
        if (body_read_ == 0) {
          if (auto it = streams_.find(read_port_); it != streams_.end()) {
            read_stream_ = it->second;
            continue;
          }
        }
        [[fallthrough]];
      default: {
        // Discarded in pieces without allocation; data bodies pass the read cipher so that the
        // key stream stays in step.
        uint8_t piece[kDiscardPiece];
        while (body_read_ < read_length_) {
          const size_t want = std::min<size_t>(kDiscardPiece, read_length_ - body_read_);
          size_t got = 0;
          if (carrier_->Read(piece, want, &got, nullptr) != SR_SUCCESS) return;
          if (read_type_ == kFrameData && UsesReadCipher()) read_cipher_.Process(piece, got);
          body_read_ += got;
        }
        ResetRead();
        continue;
      }
    }
  }
}

StreamResult QvjfTunnel::Read(QvjfStream* stream, void* buffer, size_t length, size_t* read, int* error) {
  if (read) *read = 0;
  if (stream == read_stream_ && read_stream_ && carrier_ && !failed_) {
    const size_t want = std::min<size_t>(read_length_ - body_read_, length);
    size_t got = 0;
    const StreamResult r = carrier_->Read(buffer, want, &got, error);
    if (r == SR_SUCCESS) {
      if (UsesReadCipher()) read_cipher_.Process(static_cast<uint8_t*>(buffer), got);
      body_read_ += got;
      if (read) *read = got;
    }
    if (body_read_ == read_length_) {
      const bool writing = has_current_ && current_.stream == stream;
      if (!IsRegistered(stream) && stream->passiveClosing() && !writing) stream->PostEvent(SE_CLOSE, 0);
      ResetRead();
      if (r == SR_SUCCESS) {
        OnRead();
        return SR_SUCCESS;
      }
    }
    return r;
  }
  if (!IsRegistered(stream) || stream->passiveClosing()) return SR_EOS;
  return SR_BLOCK;
}

void QvjfTunnel::Close(QvjfStream* stream, bool active) {
  auto q = std::find_if(queue_.begin(), queue_.end(), [&](const Context& c) { return c.port == stream->port(); });
  if (q != queue_.end()) {
    delete[] q->body;
    queue_.erase(q);
  }
  const bool was_read = stream == read_stream_;
  if (was_read) read_stream_ = nullptr;
  if (!IsRegistered(stream)) return;
  if (active) {
    Queue(makeContext(kFrameClose, stream->port(), 0, nullptr, nullptr));
    OnWrite();
  } else if (!(has_current_ && current_.stream == stream && current_.type == kFrameData)) {
    stream->PostEvent(SE_CLOSE, 0);
  }
  streams_.erase(stream->port());
  if (was_read && active) OnRead();
}

StreamState QvjfTunnel::GetState(QvjfStream* stream) const {
  if (IsRegistered(stream) || stream == read_stream_ || (has_current_ && current_.stream == stream)) return SS_OPEN;
  return SS_CLOSED;
}

QvjfStream::QvjfStream(QvjfTunnel* tunnel, unsigned short port) : StreamInterface(nullptr), tunnel_(tunnel), port_(port) {}

void QvjfTunnel::Forget(QvjfStream* stream) {
  made_.erase(stream);
  if (IsRegistered(stream)) streams_.erase(stream->port());
  if (read_stream_ == stream) read_stream_ = nullptr;
  if (has_current_ && current_.stream == stream) current_.stream = nullptr;
  for (Context& c : queue_)
    if (c.stream == stream) c.stream = nullptr;
}

QvjfStream::~QvjfStream() {
  if (tunnel_) tunnel_->Forget(this);
}

StreamState QvjfStream::GetState() const { return tunnel_ ? tunnel_->GetState(const_cast<QvjfStream*>(this)) : SS_CLOSED; }

StreamResult QvjfStream::Read(void* buffer, size_t length, size_t* read, int* error) {
  if (read) *read = 0;
  return tunnel_ ? tunnel_->Read(this, buffer, length, read, error) : SR_EOS;
}

StreamResult QvjfStream::Write(const void* data, size_t length, size_t* written, int* error) {
  if (written) *written = 0;
  return tunnel_ ? tunnel_->Write(this, data, length, written, error) : SR_EOS;
}

void QvjfStream::Close() {
  if (tunnel_) tunnel_->Close(this, true);
}

void QvjfStream::forceClose() {
  if (tunnel_) tunnel_->Forget(this);
  tunnel_ = nullptr;
  PostEvent(SE_CLOSE, 0);
}

void QvjfStream::passiveClose() {
  closing_ = true;
  if (tunnel_) tunnel_->Close(this, false);
}
