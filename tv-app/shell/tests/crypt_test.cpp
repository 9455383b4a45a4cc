// Digests against the FIPS 180 vectors (SHA-0, SHA-1, SHA-224), AES-128-ECB against the
// openssl tool, the argument checks, and the UDP debug log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/model/crypt.h"
#include "tv-app/shell/log_wifi.h"

namespace {

// Holds each digest and cipher against an answer worked out elsewhere: fixed hex digests for the
// hashes, a run of the openssl command for AES. hex and bytes turn raw bytes into comparable text
// and text into input. openssl_ecb goes through the same two files in the test home directory on
// every call, so calls must not overlap. The log test binds a loopback UDP socket first, then
// compares the datagram it receives with the line sent.
std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

mirsk::Bytes bytes(const std::string& s) { return mirsk::Bytes(s.begin(), s.end()); }

const std::string kAbc = "abc";
// 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one over a 64-byte block, so
// the padding spills into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(DigestTest, FipsVectors) {
  // Exactly 15625 blocks of 64 bytes, so the padding fills a block of its own.
  const std::string million_a(1000000, 'a');
  struct Case {
    const std::string* text;
    const char* sha0;
    const char* sha1;
    const char* sha224;
  } cases[] = {
      {&kAbc, "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {&k448, "d2516ee1acfa5baf33dfc1c471e438449ef134c8", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {&million_a, "3232affa48628a26653b5aaa44541fd90d690603", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
  };
  for (const Case& c : cases) {
    uint8_t out0[20], out224[28];
    // This one is SHA-0, which differs from SHA-1 only by a rotation in the message schedule, so
    // the two columns must not be swapped.
    ASSERT_EQ(GetHashSHA(c.text->data(), c.text->size(), out0, sizeof out0), 0);
    EXPECT_EQ(hex(out0, 20), c.sha0) << c.text->size();
    auto s1 = mirsk::SHA1(bytes(*c.text));
    EXPECT_EQ(hex(s1.data(), 20), c.sha1) << c.text->size();
    ASSERT_EQ(GetHashSHA224(c.text->data(), c.text->size(), out224, sizeof out224), 0);
    EXPECT_EQ(hex(out224, 28), c.sha224) << c.text->size();
  }
}

TEST(DigestTest, Sha1DigestsTheWholeDataWhateverItsLength) {
  // Shorter than 20 bytes (no read past the end) and longer (every byte counts).
  EXPECT_EQ(hex(mirsk::SHA1(bytes("abc")).data(), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  std::string a(40, 'x'), b = a;
  // Index 39 lies past the first 20 bytes; a digest that stopped there would come out equal for
  // both strings.
  b[39] = 'y';
  EXPECT_NE(mirsk::SHA1(bytes(a)), mirsk::SHA1(bytes(b)));
}

TEST(DigestTest, ArgumentChecksLeaveTheOutputUntouched) {
  uint8_t out[32];
  memset(out, 0xAB, sizeof out);
  // The calls run while this table is being built, so the check of out below covers all of them.
  const struct {
    const char* what;
    int result;
  } cases[] = {
      {"SHA-224 into 32 bytes", GetHashSHA224("abc", 3, out, 32)},
      {"SHA-224 of nothing", GetHashSHA224("abc", 0, out, 28)},
      {"SHA-224 without data", GetHashSHA224(nullptr, 3, out, 28)},
      {"SHA-224 without output", GetHashSHA224("abc", 3, nullptr, 28)},
      {"SHA into 28 bytes", GetHashSHA("abc", 3, out, 28)},
      {"SHA of nothing", GetHashSHA("abc", 0, out, 20)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, -1) << c.what;
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
}

// What `openssl enc -aes-128-ecb` makes of the data with that key.
mirsk::Bytes openssl_ecb(const mirsk::Bytes& data, const std::string& key_hex, bool decrypt) {
  const std::string dir = quarn::testing::home();
  {
    // The inner scope closes the stream, so the data is flushed before openssl opens the file.
    std::ofstream in(dir + "/plain.bin", std::ios::binary);
    in.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // -K takes the key as hex, and without -nopad the tool adds or strips the PKCS#7 padding itself.
  const std::string cmd = "openssl enc -aes-128-ecb " + std::string(decrypt ? "-d " : "") + "-K " + key_hex +
                          " -in '" + dir + "/plain.bin' -out '" + dir + "/out.bin' 2>/dev/null";
  // ASSERT needs a function returning void, so a failed run is only recorded here.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return quarn::testing::read_bytes(dir + "/out.bin");
}

TEST(CipherTest, AesEcbMatchesTheOpensslTool) {
  const std::string key = "quarn-key";  // zero-padded to 16 bytes
  const std::string key_hex = hex(reinterpret_cast<const uint8_t*>("quarn-key\0\0\0\0\0\0\0"), 16);
  // Lengths on both sides of a block edge: 15 gives 16, 16 and 17 give 32, 1000 gives 1008.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    mirsk::Bytes data(length);
    // The pattern repeats only after 256 bytes, so neighbouring blocks differ and a swapped block
    // would show.
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    auto ours = mirsk::encryptWithKey(data, key);
    ASSERT_TRUE(ours) << length;
    EXPECT_EQ(ours->size(), (length / 16 + 1) * 16) << length;  // 16 bytes give 32
    EXPECT_EQ(*ours, openssl_ecb(data, key_hex, false)) << length;
    EXPECT_EQ(mirsk::decryptWithKey(*ours, key), data) << length;
  }
  std::array<uint8_t, 16> raw{};
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(0xF0 + i);
  const mirsk::Bytes data = bytes("sixteen bytes!!!");
  auto enc = mirsk::encryptWithByteKey(data, raw);
  ASSERT_TRUE(enc);
  // The opposite direction from above: the tool decrypts what encryptWithByteKey made.
  EXPECT_EQ(openssl_ecb(*enc, hex(raw.data(), 16), true), data);
  EXPECT_EQ(mirsk::decryptWithByteKey(*enc, raw), data);
}

TEST(CipherTest, WrongPaddingAndLongKeysGiveNone) {
  auto enc = mirsk::encryptWithKey(bytes("hello"), "k");
  ASSERT_TRUE(enc);
  mirsk::Bytes broken = *enc;
  // Changing one ciphertext byte scrambles the whole decrypted block, padding included.
  broken.back() ^= 0x55;
  EXPECT_FALSE(mirsk::decryptWithKey(broken, "k"));
  EXPECT_FALSE(mirsk::decryptWithKey(mirsk::Bytes(5, 1), "k"));  // no whole block
  EXPECT_FALSE(mirsk::encryptWithKey(bytes("x"), "seventeen bytes!!"));
  EXPECT_FALSE(mirsk::decryptWithKey(*enc, "seventeen bytes!!"));
  // Sixteen bytes is the longest key taken; the 17-byte one above is refused, not cut short.
  EXPECT_TRUE(mirsk::encryptWithKey(bytes("x"), "sixteen bytes!!!"));
}

TEST(LogWifiTest, ALineWithJapaneseTextArrivesWhole) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // The port was left at 0, so the system chose one at bind; it is read back for the sender.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  timeval tv{5, 0};
  // A lost datagram makes recv fail after 5 seconds instead of hanging the test.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string line = "録画を開始しました: 地上デジタル";
  {
    mirsk::LogWifi log("127.0.0.1", ntohs(addr.sin_port));
    log.SendLog(line);
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), line);
  }
  close(fd);
}

}  // namespace
