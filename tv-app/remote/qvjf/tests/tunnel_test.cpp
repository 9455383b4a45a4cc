// The tunnel's frames, streams and encryption between an initiator and a responder over a
// socketpair carrier whose writes can be made to block at any byte; the cipher against
// python3-cryptography's AES-ECB key stream with a little-endian counter; hostile frames.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/remote/qvjf/tests/pair_carrier.h"
#include "tv-app/remote/qvjf/tunnel.h"

using namespace qvjf;

namespace {

// What a test records of one tunnel end: its control frames, the streams made for the peer's
// open frames (as the pump does), the carrier's close events.
struct End {
  std::unique_ptr<QvjfTunnel> tunnel;
  PairCarrier* carrier = nullptr;
  std::vector<std::pair<int, int>> controls;
  std::map<int, QvjfStream*> peer_streams;
  int carrier_closes = 0;
  std::vector<std::unique_ptr<QvjfStream>> owned;

  void Attach(PairCarrier* c) {
    carrier = c;
    tunnel->SignalControlFrame.connect(this, [this](QvjfTunnel* t, int kind, unsigned short port) {
      controls.emplace_back(kind, port);
      if (kind == kControlOpen) {
        QvjfStream* s = t->CreateStream(port, false);
        owned.emplace_back(s);
        peer_streams[port] = s;
      }
    });
    c->SignalEvent.connect(this, [this](StreamInterface*, int events, int error) {
      if (events & SE_CLOSE) ++carrier_closes;
      if (tunnel) tunnel->OnStreamEvent(events, error);
    });
    tunnel->SetTunnel(c);
    c->PostEvent(SE_OPEN | SE_READ | SE_WRITE, 0);
  }
  QvjfStream* Open(unsigned short port) {
    QvjfStream* s = tunnel->CreateStream(port, true);
    owned.emplace_back(s);
    return s;
  }
};

class TunnelTest : public ::testing::Test {
 protected:
  void Pair(int crypto, int entry = 0) {
    a.tunnel = std::make_unique<QvjfTunnel>("me@qvjf.test/a", 4, 6, entry, "", 5000, "127.0.0.1", 80, crypto);
    b.tunnel = std::make_unique<QvjfTunnel>("me@qvjf.test/b", a.tunnel->description());
    ASSERT_EQ(b.tunnel->role(), QvjfTunnel::kResponder);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    a.Attach(new PairCarrier(fds[0]));
    b.Attach(new PairCarrier(fds[1]));
  }
  bool Run(const std::function<bool()>& until, int ms = 5000) { return loop.RunUntil(until, ms); }
  void Settle() { loop.RunUntil([] { return false; }, 50); }

  // Writes all of data to s, turning the loop while it blocks.
  void WriteAll(QvjfStream* s, const std::string& data) {
    size_t off = 0;
    ASSERT_TRUE(Run([&] {
      while (off < data.size()) {
        size_t w = 0;
        const StreamResult r = s->Write(data.data() + off, data.size() - off, &w, nullptr);
        if (r == SR_SUCCESS) {
          off += w;
          continue;
        }
        EXPECT_EQ(r, SR_BLOCK);
        return false;
      }
      return true;
    })) << "wrote " << off << " of " << data.size();
  }
  std::string ReadN(QvjfStream* s, size_t n) {
    std::string got;
    Run([&] {
      char buf[4096];
      for (;;) {
        size_t r = 0;
        const StreamResult res = s->Read(buf, sizeof buf, &r, nullptr);
        if (res != SR_SUCCESS) break;
        got.append(buf, r);
      }
      return got.size() >= n;
    });
    return got;
  }

  MessageThread loop;
  MessageThread::Scope scope{&loop};
  End a, b;
};

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

bool Contains(const std::vector<uint8_t>& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(TunnelDescription, RoundTripsEveryField) {
  struct Case {
    int entry;
    const char* host;
    int port;
    int hostport;
    int crypto;
  } cases[] = {{0, "", -49152, -1, 3}, {1, "127.0.0.1", 8080, 80, 0}, {0, "127.0.0.1", 65535, 65535, 1}, {1, "", 0, -1, 2}};
  for (const Case& c : cases) {
    QvjfTunnel t("a@b.c/r", 4, 6, c.entry, c.host, c.port, "127.0.0.1", c.hostport, c.crypto);
    const std::string text = t.description();
    if (!*c.host) {
      EXPECT_NE(text.find(" - "), std::string::npos) << text;
    }
    QvjfTunnel r("a@b.c/s", text);
    EXPECT_EQ(r.role(), QvjfTunnel::kResponder) << text;
    EXPECT_EQ(r.entry(), c.entry);
    EXPECT_EQ(r.host(), c.host);
    EXPECT_EQ(r.port(), c.port);
    EXPECT_EQ(r.hostaddress(), "127.0.0.1");
    EXPECT_EQ(r.hostport(), c.hostport);
    EXPECT_EQ(r.protocol(), 6);
    EXPECT_EQ(r.version(), 4);
    EXPECT_EQ(r.crypto(), c.crypto);
    // The secret: the responder rebuilds the same description, secret included.
    EXPECT_EQ(r.description(), text);
  }
}

TEST(TunnelDescription, MalformedTextsAreInvalid) {
  const std::string secret = "00112233445566778899aabbccddeeff";
  const char* bad[] = {
      "2 0 L - 0 127.0.0.1 80 6 4 3 ",                      // first field not 1
      "1 1 L - 0 127.0.0.1 80 6 4 3 ",                      // second field not 0
      "1 0 L - 0 127.0.0.1 80 6 4 3",                       // no secret
      "1 0 L - 0 127.0.0.1 80 6 4",                         // a field missing
      "1 0 L - x 127.0.0.1 80 6 4 3 ",                      // not a number
      "",
  };
  for (const char* text : bad) {
    std::string t = text;
    if (!t.empty() && t.back() == ' ') t += secret;
    EXPECT_EQ(QvjfTunnel("a@b.c/r", t).role(), QvjfTunnel::kInvalid) << t;
  }
  EXPECT_EQ(QvjfTunnel("a@b.c/r", "1 0 L - 0 127.0.0.1 80 6 4 3 zz112233445566778899aabbccddeeff").role(),
            QvjfTunnel::kInvalid);
  EXPECT_EQ(QvjfTunnel("a@b.c/r", "1 0 L - 0 127.0.0.1 80 6 4 3 00112233").role(), QvjfTunnel::kInvalid);
  EXPECT_EQ(QvjfTunnel("a@b.c/r", "1 0 R - 0 127.0.0.1 80 6 4 3 " + secret).role(), QvjfTunnel::kResponder);
}

TEST(TunnelDescription, AcceptableChecksTheLocalRules) {
  TunnelDescription ok;
  ok.hostaddress = "127.0.0.1";
  EXPECT_TRUE(DescriptionAcceptable(ok));
  struct Case {
    const char* what;
    std::function<void(TunnelDescription&)> change;
  } cases[] = {
      {"entry 2", [](TunnelDescription& d) { d.entry = 2; }},
      {"version 6", [](TunnelDescription& d) { d.version = 6; }},
      {"protocol 17", [](TunnelDescription& d) { d.protocol = 17; }},
      {"host 0.0.0.0", [](TunnelDescription& d) { d.host = "0.0.0.0"; }},
      {"host 10.0.0.1", [](TunnelDescription& d) { d.host = "10.0.0.1"; }},
      {"host address 192.168.0.2", [](TunnelDescription& d) { d.hostaddress = "192.168.0.2"; }},
      {"port 70000", [](TunnelDescription& d) { d.port = 70000; }},
      {"hostport -2", [](TunnelDescription& d) { d.hostport = -2; }},
      {"hostport 65536", [](TunnelDescription& d) { d.hostport = 65536; }},
  };
  for (const Case& c : cases) {
    TunnelDescription d = ok;
    c.change(d);
    EXPECT_FALSE(DescriptionAcceptable(d)) << c.what;
  }
}

// The cipher's key stream for chosen keys and counters against AES-ECB of python3-cryptography
// over the same little-endian counters: the carry of 0xFF, the wrap of all 0xFF, a rewind.
TEST(TunnelCipherTest, MatchesAesEcbOverALittleEndianCounter) {
  struct Case {
    const char* counter_hex;
    size_t length;
  } cases[] = {{"fe000000000000000000000000000000", 70},   // byte 0 carries into byte 1
               {"ffff0000000000000000000000000000", 48},   // a carry over two bytes
               {"ffffffffffffffffffffffffffffffff", 40},   // all 0xFF wraps to zero
               {"0102030405060708090a0b0c0d0e0f10", 1500}};
  const std::string key_hex = "000102030405060708090a0b0c0d0e0f";
  auto unhex = [](const std::string& h) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < h.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
  };
  for (const Case& c : cases) {
    const std::string cmd =
        "python3 -c \"import sys\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "k=bytes.fromhex('" + key_hex + "'); c=int.from_bytes(bytes.fromhex('" + c.counter_hex + "'),'little')\n"
        "e=Cipher(algorithms.AES(k), modes.ECB()).encryptor(); out=b''\n"
        "while len(out) < " + std::to_string(c.length) + ":\n"
        "  out += e.update(c.to_bytes(16,'little')); c=(c+1)%(1<<128)\n"
        "print(out[:" + std::to_string(c.length) + "].hex())\"";
    int status = 0;
    std::string expected = quarn::testing::command_output(cmd, &status);
    ASSERT_EQ(status, 0) << "python3-cryptography: " << expected;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    const std::vector<uint8_t> want = unhex(expected);
    ASSERT_EQ(want.size(), c.length);

    const auto key = unhex(key_hex);
    const auto counter = unhex(c.counter_hex);
    // Whole, and in uneven pieces (the bulk path and the byte path must agree).
    TunnelCipher whole;
    ASSERT_TRUE(whole.InitKey(key.data(), counter.data()));
    std::vector<uint8_t> zeros(c.length, 0);
    whole.Process(zeros.data(), zeros.size());
    EXPECT_EQ(zeros, want) << c.counter_hex;

    TunnelCipher pieces;
    pieces.InitKey(key.data(), counter.data());
    std::vector<uint8_t> got(c.length, 0);
    for (size_t off = 0, step = 1; off < got.size(); off += step, step = step % 37 + 5)
      pieces.Process(got.data() + off, std::min(step, got.size() - off));
    EXPECT_EQ(got, want) << c.counter_hex;

    // A rewind across block boundaries gives back exactly the key stream it stepped over.
    for (size_t back : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33}}) {
      if (back > c.length) continue;
      TunnelCipher r;
      r.InitKey(key.data(), counter.data());
      std::vector<uint8_t> first(c.length, 0);
      r.Process(first.data(), first.size());
      r.Revert(back);
      std::vector<uint8_t> again(back, 0);
      r.Process(again.data(), again.size());
      EXPECT_TRUE(std::equal(again.begin(), again.end(), want.end() - static_cast<long>(back)))
          << c.counter_hex << " back " << back;
    }
  }
}

TEST_F(TunnelTest, DataTravelsBothWaysEncryptedAsCryptoSays) {
  for (int crypto : {0, 1, 2, 3}) {
    SCOPED_TRACE("crypto " + std::to_string(crypto));
    a = End();
    b = End();
    Pair(crypto);
    QvjfStream* sa = a.Open(7001);
    ASSERT_TRUE(Run([&] { return b.peer_streams.count(7001) > 0; }));
    QvjfStream* sb = b.peer_streams[7001];
    const std::string up = "initiator-to-responder " + Pattern(70000, 1);
    const std::string down = "responder-to-initiator " + Pattern(200000, 2);
    WriteAll(sa, up);
    WriteAll(sb, down);
    EXPECT_EQ(ReadN(sb, up.size()), up);
    EXPECT_EQ(ReadN(sa, down.size()), down);
    // Bit 1 encrypts what the initiator sends, bit 0 what the responder sends.
    EXPECT_EQ(Contains(a.carrier->sent, "initiator-to-responder"), !(crypto & 2));
    EXPECT_EQ(Contains(b.carrier->sent, "responder-to-initiator"), !(crypto & 1));
    // A key frame opens each encrypted direction.
    EXPECT_EQ(!a.carrier->sent.empty() && a.carrier->sent[1] == kFrameKey, (crypto & 2) != 0);
    EXPECT_EQ(!b.carrier->sent.empty() && b.carrier->sent[1] == kFrameKey, (crypto & 1) != 0);
    a.owned.clear();
    b.owned.clear();
  }
}

// Writes that block inside a header and inside a body (the encrypted copy is rewound) still
// deliver every byte in order.
TEST_F(TunnelTest, WritesBlockingMidHeaderAndMidBodyLoseNothing) {
  for (int crypto : {0, 3}) {
    SCOPED_TRACE("crypto " + std::to_string(crypto));
    a = End();
    b = End();
    Pair(crypto);
    QvjfStream* sa = a.Open(7002);
    ASSERT_TRUE(Run([&] { return b.peer_streams.count(7002) > 0; }));
    QvjfStream* sb = b.peer_streams[7002];
    const std::string data = Pattern(300000, 3);
    size_t off = 0;
    std::string got;
    // Let the carrier take an odd number of bytes at a time: 3 (inside the 8-byte header), then
    // pieces of a body.
    const size_t steps[] = {3, 2, 5, 1000, 7, 65536, 11};
    size_t k = 0;
    ASSERT_TRUE(Run([&] {
      if (a.carrier->limit == 0 || a.carrier->limit == SIZE_MAX) a.carrier->Allow(steps[k++ % 7]);
      while (off < data.size()) {
        size_t w = 0;
        const StreamResult r = sa->Write(data.data() + off, data.size() - off, &w, nullptr);
        if (r != SR_SUCCESS) break;
        off += w;
      }
      char buf[8192];
      for (;;) {
        size_t n = 0;
        if (sb->Read(buf, sizeof buf, &n, nullptr) != SR_SUCCESS) break;
        got.append(buf, n);
      }
      return got.size() == data.size();
    }, 20000));
    EXPECT_EQ(got, data);
    a.owned.clear();
    b.owned.clear();
  }
}

TEST_F(TunnelTest, ZeroLengthWriteAndSecondQueuedWrite) {
  Pair(0);
  a.carrier->Allow(0);  // nothing leaves: frames stay queued
  a.Open(7003);  // its open frame is the current one, blocked in its header
  size_t w = 99;
  QvjfStream* t = a.tunnel->CreateStream(7004, false);
  a.owned.emplace_back(t);
  EXPECT_EQ(t->Write("", 0, &w, nullptr), SR_SUCCESS);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(t->Write("abc", 3, &w, nullptr), SR_BLOCK) << "a data frame is queued";
  EXPECT_EQ(t->Write("abc", 3, &w, nullptr), SR_BLOCK) << "a second write waits for the first frame";
  a.carrier->Allow(SIZE_MAX);
  Settle();
  // The queued frames went out: the open frame, then one data frame of length 3.
  const std::vector<uint8_t> open = {0, kFrameOpen, 7003 >> 8, 7003 & 0xFF, 0, 0, 0, 0};
  ASSERT_GE(a.carrier->sent.size(), 16u);
  EXPECT_TRUE(std::equal(open.begin(), open.end(), a.carrier->sent.begin()));
  const std::vector<uint8_t> data = {0, kFrameData, 7004 >> 8, 7004 & 0xFF, 0, 0, 0, 3};
  EXPECT_TRUE(std::equal(data.begin(), data.end(), a.carrier->sent.begin() + 8));
}

TEST_F(TunnelTest, DataOfAnUnregisteredPortIsConsumedAlsoEncrypted) {
  for (int crypto : {0, 3}) {
    SCOPED_TRACE("crypto " + std::to_string(crypto));
    a = End();
    b = End();
    Pair(crypto);
    // A stream of a that b never hears of (unannounced), then an announced one.
    QvjfStream* ghost = a.tunnel->CreateStream(7010, false);
    a.owned.emplace_back(ghost);
    WriteAll(ghost, Pattern(5000, 4));
    QvjfStream* sa = a.Open(7011);
    ASSERT_TRUE(Run([&] { return b.peer_streams.count(7011) > 0; }));
    const std::string data = Pattern(9000, 5);
    WriteAll(sa, data);
    EXPECT_EQ(ReadN(b.peer_streams[7011], data.size()), data);
    EXPECT_EQ(b.carrier_closes, 0);
    a.owned.clear();
    b.owned.clear();
  }
}

TEST_F(TunnelTest, PeerCloseDuringOwnDataFrameWaitsForTheFrame) {
  Pair(0);
  QvjfStream* sa = a.Open(7020);
  ASSERT_TRUE(Run([&] { return b.peer_streams.count(7020) > 0; }));
  QvjfStream* sb = b.peer_streams[7020];
  bool sb_closed = false;
  sb->SignalEvent.connect(this, [&](StreamInterface*, int e, int) {
    if (e & SE_CLOSE) sb_closed = true;
  });
  // b's data frame header goes out, then its body blocks half way.
  b.carrier->Allow(8 + 100);
  const std::string data = Pattern(1000, 6);
  size_t off = 0;
  Run([&] {
    size_t w = 0;
    if (sb->Write(data.data() + off, data.size() - off, &w, nullptr) == SR_SUCCESS) off += w;
    return off >= 100;
  });
  ASSERT_EQ(off, 100u);
  sa->Close();  // a sends a close frame for the port
  Settle();
  EXPECT_FALSE(sb_closed) << "the close event waits for the frame being sent";
  EXPECT_EQ(sb->GetState(), SS_OPEN);
  b.carrier->Allow(SIZE_MAX);
  Run([&] {
    size_t w = 0;
    if (off < data.size() && sb->Write(data.data() + off, data.size() - off, &w, nullptr) == SR_SUCCESS) off += w;
    return sb_closed;
  });
  EXPECT_EQ(off, data.size());
  EXPECT_TRUE(sb_closed);
  EXPECT_EQ(sb->GetState(), SS_CLOSED);
  size_t w = 0;
  EXPECT_EQ(sb->Write("x", 1, &w, nullptr), SR_EOS);
}

TEST_F(TunnelTest, ClosingOneStreamLeavesAnothersDeliveryAlone) {
  Pair(3);
  QvjfStream* s1 = a.Open(7031);
  QvjfStream* s2 = a.Open(7032);
  ASSERT_TRUE(Run([&] { return b.peer_streams.size() == 2; }));
  const std::string data = Pattern(100000, 7);
  WriteAll(s1, data);
  // b reads part of s1's frame, then its other stream closes.
  std::string got;
  Run([&] {
    char buf[1000];
    size_t n = 0;
    if (b.peer_streams[7031]->Read(buf, sizeof buf, &n, nullptr) == SR_SUCCESS) got.append(buf, n);
    return got.size() >= 3000;
  });
  b.peer_streams[7032]->Close();
  s2->Close();
  got += ReadN(b.peer_streams[7031], data.size() - got.size());
  EXPECT_EQ(got, data);
}

TEST_F(TunnelTest, DuplicatePortStreamIsNotRegistered) {
  Pair(0);
  a.Open(7040);
  QvjfStream* dup = a.tunnel->CreateStream(7040, false);
  a.owned.emplace_back(dup);
  size_t n = 0;
  char buf[4];
  EXPECT_EQ(dup->Read(buf, sizeof buf, &n, nullptr), SR_EOS);
  EXPECT_EQ(dup->Write("ab", 2, &n, nullptr), SR_EOS);
  EXPECT_EQ(dup->GetState(), SS_CLOSED);
}

TEST_F(TunnelTest, DestroyingTheTunnelClosesItsStreams) {
  Pair(0);
  QvjfStream* s = a.Open(7050);
  QvjfStream* other = a.Open(7051);
  int closes = 0;
  for (QvjfStream* x : {s, other})
    x->SignalEvent.connect(this, [&](StreamInterface*, int e, int) {
      if (e & SE_CLOSE) ++closes;
    });
  a.tunnel.reset();
  Settle();
  EXPECT_EQ(closes, 2);
  size_t n = 0;
  char buf[4];
  EXPECT_EQ(s->Read(buf, sizeof buf, &n, nullptr), SR_EOS);
  EXPECT_EQ(s->Write("ab", 2, &n, nullptr), SR_EOS);
  EXPECT_EQ(s->GetState(), SS_CLOSED);
}

// Frames a peer may write that the tunnel must not trust: a control frame with a body (of any
// length the peer writes, 4 GiB among them), a key frame of another length than 32, data
// before the key of an encrypted direction: the tunnel closes (its carrier's close event).
// A frame of an unknown type is skipped, body and all, without allocation.
TEST_F(TunnelTest, HostileFramesCloseTheTunnelOrAreSkipped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    int crypto;
    bool closes;
  };
  auto header = [](uint8_t type, uint16_t port, uint32_t length) {
    return std::vector<uint8_t>{0, type, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                                static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  };
  auto with_body = [](std::vector<uint8_t> h, size_t n) {
    h.resize(h.size() + n, 0x5A);
    return h;
  };
  const Case cases[] = {
      {"open with a 4 GiB body", header(kFrameOpen, 1, 0xFFFFFFFFu), 0, true},
      {"close with a body", with_body(header(kFrameClose, 1, 4), 4), 0, true},
      {"port with a body", with_body(header(kFramePort, 1, 1), 1), 0, true},
      {"key of 31 bytes", with_body(header(kFrameKey, 0, 31), 31), 0, true},
      {"key of 33 bytes", with_body(header(kFrameKey, 0, 33), 33), 0, true},
      {"key of 4 GiB", header(kFrameKey, 0, 0xFFFFFFFFu), 0, true},
      {"data before the key", with_body(header(kFrameData, 1, 10), 10), 2, true},
      {"unknown type 9", with_body(header(9, 1, 5000), 5000), 0, false},
      {"unknown type 255, empty", header(255, 1, 0), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a = End();
    b = End();
    // a is the initiator; b's tunnel reads what a test writes on a's side of the pair.
    Pair(c.crypto);
    a.carrier->limit = 0;  // a's own tunnel sends nothing (no key frame either)
    Settle();
    a.carrier->limit = SIZE_MAX;
    std::vector<uint8_t> bytes = c.frame;
    const auto open = header(kFrameOpen, 4242, 0);
    bytes.insert(bytes.end(), open.begin(), open.end());
    // Raw bytes on a's carrier, past a's tunnel.
    size_t off = 0;
    while (off < bytes.size()) {
      size_t w = 0;
      ASSERT_EQ(a.carrier->Write(bytes.data() + off, bytes.size() - off, &w, nullptr), SR_SUCCESS);
      off += w;
    }
    a.carrier->limit = 0;
    Run([&] { return b.carrier_closes > 0 || b.peer_streams.count(4242) > 0; }, 3000);
    if (c.closes) {
      EXPECT_EQ(b.carrier_closes, 1);
      EXPECT_TRUE(b.tunnel->failed());
      EXPECT_EQ(b.peer_streams.count(4242), 0u) << "nothing after the hostile frame is read";
    } else {
      EXPECT_EQ(b.carrier_closes, 0);
      EXPECT_EQ(b.peer_streams.count(4242), 1u) << "the frame after the skipped one is read";
    }
  }
}

TEST_F(TunnelTest, ResponderOfAnRTunnelSendsItsPortFirst) {
  Pair(1, /*entry R*/ 1);
  Settle();
  ASSERT_FALSE(a.controls.empty());
  EXPECT_EQ(a.controls[0], std::make_pair(int{kControlPort}, 5000));
  EXPECT_EQ(a.tunnel->port(), 5000);
}

}  // namespace
