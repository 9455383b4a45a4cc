/*
 * Encrypts and decrypts byte blocks under a 16-byte key and computes digests. The string-key
 * functions first turn their text into such a key, then join the byte-key functions in one AES
 * helper. SHA-1 and SHA-224 go through OpenSSL, while GetHashSHA runs the compression loop written
 * out here. The C entry points check their arguments before any hashing and report failure as -1.
 * No state is kept between calls.
 */
#include "tv-app/model/crypt.h"

#include "tv-app/cloud/tdac.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace mirsk {

namespace {

// The cloud services' AES-128-ECB with PKCS#7 padding (one implementation for the application).
std::optional<Bytes> aes_ecb(const Bytes& data, const uint8_t* key, bool encrypt) {
  // The key travels as a bare pointer without a length, so it must point at 16 readable bytes; the
  // array types of the callers guarantee that.
  return encrypt ? encryptWithKeyByte(data, key) : decryptWithKeyByte(data, key);
}

std::optional<std::array<uint8_t, 16>> string_key(const std::string& key) {
  if (key.size() > 16) return std::nullopt;
  // The braces zero the array, which supplies the padding: "abc" gives its three bytes followed by
  // 13 zeros. Without them the tail would be indeterminate and the same text could give different
  // keys.
  std::array<uint8_t, 16> k{};
  std::memcpy(k.data(), key.data(), key.size());
  return k;
}

bool evp_digest(const EVP_MD* md, const void* data, size_t length, uint8_t* out) {
  unsigned int size = 0;
  // The digest length is not passed on, so out must have room for the chosen digest: 20 bytes for
  // SHA-1, 28 for SHA-224.
  return EVP_Digest(data, length, out, &size, md, nullptr) == 1;
}

// n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// FIPS 180 SHA: SHA-1's compression without the one-bit rotation of the message schedule.
void sha0(const uint8_t* data, size_t length, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  Bytes message(data, data + length);
  // Padding is a 0x80 byte, zeros up to 56 modulo 64, then the bit length in eight big-endian
  // bytes. Three input bytes fill one block of 64; 56 input bytes no longer leave room for the
  // length and take two.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<uint8_t>(bits >> (i * 8)));
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      const uint8_t* p = &message[block + t * 4];
      // Words are assembled byte by byte as big-endian, so the digest does not depend on the
      // machine's byte order.
      w[t] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // The sum is meant to wrap modulo 2^32, which unsigned arithmetic guarantees; a wider or
      // signed type would break the digest.
      const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = temp;
    }
    // The block's result is added to the running state, which makes each block depend on those
    // before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<uint8_t>(h[i] >> (24 - j * 8));
  }
}

}  // namespace

std::optional<Bytes> encryptWithKey(const Bytes& data, const std::string& key) {
  auto k = string_key(key);
  if (!k) return std::nullopt;
  return aes_ecb(data, k->data(), true);
}

std::optional<Bytes> decryptWithKey(const Bytes& data, const std::string& key) {
  auto k = string_key(key);
  if (!k) return std::nullopt;
  return aes_ecb(data, k->data(), false);
}

std::optional<Bytes> encryptWithByteKey(const Bytes& data, const std::array<uint8_t, 16>& key) {
  return aes_ecb(data, key.data(), true);
}

std::optional<Bytes> decryptWithByteKey(const Bytes& data, const std::array<uint8_t, 16>& key) {
  return aes_ecb(data, key.data(), false);
}

std::array<uint8_t, 20> SHA1(const Bytes& data) {
  std::array<uint8_t, 20> out{};
  evp_digest(EVP_sha1(), data.data(), data.size(), out.data());
  return out;
}

}  // namespace mirsk

extern "C" {

int GetHashSHA224(const void* data, size_t length, uint8_t* out, size_t out_length) {
  if (!data || !out || length == 0 || out_length != 28) return -1;
  // Hashing goes into a local buffer and is copied only on success, which is how a failure leaves
  // the caller's output unchanged.
  uint8_t digest[28];
  if (!mirsk::evp_digest(EVP_sha224(), data, length, digest)) return -1;
  std::memcpy(out, digest, sizeof digest);
  return 0;
}

int GetHashSHA(const void* data, size_t length, uint8_t* out, size_t out_length) {
  if (!data || !out || length == 0 || out_length != 20) return -1;
  mirsk::sha0(static_cast<const uint8_t*>(data), length, out);
  return 0;
}

void SMLog(const char*, ...) {}
void SMLogChar(const char*, ...) {}

}  // extern "C"
