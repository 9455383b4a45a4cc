// One Jingle tunnel (QvjfTunnel) carrying any number of TCP connections (QvjfStream, keyed on a
// 16-bit port on both ends) over its carrier stream, in frames of an 8-byte header:
//   offset 0 reserved (0), 1 type, 2 port (big-endian), 4 body length (big-endian), 8 body
// with types 0 open, 1 close, 2 data, 3 port (the sender's listening port in the header), 4 key
// (32 random bytes). Either direction can be encrypted with AES-128 in a counter mode whose
// 128-bit counter is incremented as a little-endian number. The tunnel secret travels only in
// the one-line description that the initiator attaches to its request.
//
// Everything runs on one thread; the tunnel owns its carrier stream and listening socket, not
// its streams, which outlive it (a stream whose tunnel is gone is closed).
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "tv-app/remote/qvjf/qvjf.h"
#include "tv-app/remote/qvjf/stream.h"

namespace qvjf {

class QvjfStream;

// The frame header as it travels.
struct FrameHeader {
  uint8_t reserved;
  uint8_t type;
  uint8_t port[2];
  uint8_t length[4];
};
static_assert(sizeof(FrameHeader) == 8, "the frame header is 8 bytes on the wire");

enum FrameType : uint8_t { kFrameOpen = 0, kFrameClose = 1, kFrameData = 2, kFramePort = 3, kFrameKey = 4 };
enum ControlKind { kControlOpen = 0, kControlClose = 1, kControlPort = 3 };

// AES-128 as the block function of a counter mode with a little-endian counter.
class TunnelCipher {
 public:
  TunnelCipher() = default;
  ~TunnelCipher() { Term(); }
  TunnelCipher(const TunnelCipher&) = delete;
  TunnelCipher& operator=(const TunnelCipher&) = delete;
  // Key = MD5(R[16..31] + S), counter = MD5(R[0..15] + S).
  bool Init(const uint8_t random[32], const uint8_t secret[16]);
  bool InitKey(const uint8_t key[16], const uint8_t counter[16]);
  // XORs the key stream into data in place.
  void Process(uint8_t* data, size_t length);
  // Steps the key stream back over n bytes that were processed but not sent.
  void Revert(size_t n);
  void Term();
  bool active() const { return active_; }
  const uint8_t* counter() const { return counter_; }
  int position() const { return position_; }

 private:
  void Refill();
  bool active_ = false;
  EVP_CIPHER_CTX* ctx_ = nullptr;
  uint8_t counter_[16] = {};
  uint8_t block_[16] = {};
  int position_ = 0;
};

// The fields of a tunnel description.
struct TunnelDescription {
  QVJF_TunnelEntry entry = 0;
  std::string host;
  int port = 0;
  std::string hostaddress;
  int hostport = -1;
  QVJF_IpProtocol protocol = 6;
  QVJF_IpVersion version = 4;
  QVJF_TunnelCrypto crypto = 0;
  uint8_t secret[16] = {};
};
std::string FormatDescription(const TunnelDescription& d);
// False when the text does not yield all eleven fields with "1" and "0" first; fields read
// before the failure keep their values.
bool ParseDescription(const std::string& text, TunnelDescription* d);
// The checks a description must pass to be built here, local or received: entry 0 or 1, version
// 4, protocol 6, host empty or beginning "127.0.0.1", host address beginning "127.0.0.1", port
// in -65535..65535, hostport in -1..65535.
bool DescriptionAcceptable(const TunnelDescription& d);

// Random bytes of the secure generator (OpenSSL's RAND_bytes).
uint32_t CreateRandomId();

}  // namespace qvjf

class QvjfTunnel {
 public:
  enum Role { kInitiator = 0, kResponder = 1, kInvalid = 2 };

  // The initiator's tunnel: a fresh random secret, no carrier, both ciphers inactive.
  QvjfTunnel(const std::string& jid, QVJF_IpVersion version, QVJF_IpProtocol protocol, QVJF_TunnelEntry entry,
             const std::string& host, int port, const std::string& hostaddress, int hostport,
             QVJF_TunnelCrypto crypto);
  // The responder's tunnel from the peer's full JID and its description; role 2 when the
  // description does not parse.
  QvjfTunnel(const std::string& jid, const std::string& description);
  virtual ~QvjfTunnel();
  QvjfTunnel(const QvjfTunnel&) = delete;
  QvjfTunnel& operator=(const QvjfTunnel&) = delete;

  const std::string& description();
  void SetTunnel(qvjf::StreamInterface* carrier);
  void SetSocket(qvjf::TcpSocket* socket);
  void SetPort(int port) { port_ = port; }
  void SetHostport(int hostport) { hostport_ = hostport; }
  void SetType(QVJF_TunnelType type) { type_ = type; }
  qvjf::QvjfStream* CreateStream(unsigned short port, bool announce);
  // The carrier's events: read resumes receiving, write resumes sending, close is left to
  // the owner.
  void OnStreamEvent(int events, int error);
  void OnOpen(int) {}
  void OnClose(int) {}

  // (tunnel, kind 0 open / 1 close / 3 port, port) of frames received from the peer.
  qvjf::Signal<QvjfTunnel*, int, unsigned short> SignalControlFrame;

  int role() const { return role_; }
  const std::string& jid() const { return jid_; }
  QVJF_IpVersion version() const { return version_; }
  QVJF_IpProtocol protocol() const { return protocol_; }
  QVJF_TunnelEntry entry() const { return entry_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& hostaddress() const { return hostaddress_; }
  int hostport() const { return hostport_; }
  QVJF_TunnelCrypto crypto() const { return crypto_; }
  QVJF_TunnelType type() const { return type_; }
  qvjf::StreamInterface* tunnel() const { return carrier_; }
  qvjf::TcpSocket* socket() const { return socket_; }
  // True after a frame that closes the tunnel (a malformed control frame, data before the key of
  // an encrypted direction): the carrier is closed and its close event follows.
  bool failed() const { return failed_; }

  // The stream operations (QvjfStream forwards here).
  qvjf::StreamState GetState(qvjf::QvjfStream* stream) const;
  qvjf::StreamResult Read(qvjf::QvjfStream* stream, void* buffer, size_t length, size_t* read, int* error);
  qvjf::StreamResult Write(qvjf::QvjfStream* stream, const void* data, size_t length, size_t* written,
                           int* error);
  void Close(qvjf::QvjfStream* stream, bool active);

  static constexpr size_t kWriteBufferSize = 131072;
  static constexpr size_t kDiscardPiece = 1024;

 private:
  struct Context {
    uint8_t reserved = 0;
    uint8_t type = 0;
    uint16_t port = 0;
    uint32_t length = 0;
    uint8_t header[8] = {};
    size_t header_sent = 0;
    uint8_t* body = nullptr;  // heap block, freed once sent (key frames only)
    qvjf::QvjfStream* stream = nullptr;
    size_t body_sent = 0;
  };

  bool UsesReadCipher() const;
  bool UsesWriteCipher() const;
  Context makeContext(uint8_t type, uint16_t port, uint32_t length, uint8_t* body, qvjf::QvjfStream* stream);
  void Queue(Context c);
  void OnWrite();
  void OnRead();
  void ResetRead();
  void Fail();
  bool IsRegistered(qvjf::QvjfStream* s) const;
  friend class qvjf::QvjfStream;
  void Forget(qvjf::QvjfStream* stream);

  int role_;
  std::string jid_;
  QVJF_IpVersion version_ = 4;
  QVJF_IpProtocol protocol_ = 6;
  QVJF_TunnelEntry entry_ = 0;
  std::string host_;
  int port_ = 0;
  std::string hostaddress_;
  int hostport_ = -1;
  QVJF_TunnelCrypto crypto_ = 0;
  QVJF_TunnelType type_ = 0;
  qvjf::StreamInterface* carrier_ = nullptr;
  qvjf::TcpSocket* socket_ = nullptr;
  std::string description_;

  // Read state.
  size_t header_read_ = 0;
  uint8_t header_[8] = {};
  uint8_t read_type_ = 0;
  uint16_t read_port_ = 0;
  uint32_t read_length_ = 0;
  size_t body_read_ = 0;
  uint8_t key_body_[32] = {};
  qvjf::QvjfStream* read_stream_ = nullptr;

  bool has_current_ = false;
  Context current_;
  std::deque<Context> queue_;
  std::map<unsigned short, qvjf::QvjfStream*> streams_;
  std::set<qvjf::QvjfStream*> made_;  // every stream this tunnel made, registered or not
  uint8_t secret_[16] = {};
  qvjf::TunnelCipher read_cipher_;
  qvjf::TunnelCipher write_cipher_;
  bool failed_ = false;
  bool in_read_ = false;
  uint8_t write_buffer_[kWriteBufferSize];
};

namespace qvjf {

// One carried connection of a tunnel; every operation forwards to the tunnel.
class QvjfStream : public StreamInterface {
 public:
  QvjfStream(QvjfTunnel* tunnel, unsigned short port);
  ~QvjfStream() override;
  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t length, size_t* written, int* error) override;
  void Close() override;  // an active close: the peer is sent a close frame

  void signal(int events, int error) { PostEvent(events, error); }
  void forceClose();
  void passiveClose();
  bool passiveClosing() const { return closing_; }
  void setClosing() { closing_ = true; }
  unsigned short port() const { return port_; }
  QvjfTunnel* tunnel() const { return tunnel_; }

 private:
  friend class ::QvjfTunnel;
  QvjfTunnel* tunnel_;
  unsigned short port_;
  bool closing_ = false;
};

}  // namespace qvjf
