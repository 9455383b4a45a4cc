/*
 * Turns an account text into lowercase hexadecimal Blowfish-CBC ciphertext and back, under a key
 * and vector assembled from built-in values and optional settings. Both directions go through Run,
 * which gives each call its own cipher context; the one thing calls share is the cipher object
 * that Blowfish fetches once. The helpers signal failure by false or an empty optional, and the
 * two entry points translate that into their integer codes.
 */
#include "platform/account-codec/fd_account_codec.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `bytes` bytes from exactly 2 * bytes hexadecimal digits.
bool FromHex(const std::string& text, uint8_t* out, size_t bytes) {
  if (text.size() != 2 * bytes) return false;
  for (size_t i = 0; i < bytes; ++i) {
    const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    // Bytes before the bad digit are already in out, so a caller that must keep its old value
    // passes a scratch buffer.
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Blowfish-CBC of the legacy provider in a library context of its own, made once.
const EVP_CIPHER* Blowfish() {
  static std::once_flag once;
  static EVP_CIPHER* cipher = nullptr;
  // A failed fetch is remembered too: cipher stays null and later calls do not try again. The
  // default provider is named as well because loading any provider explicitly turns off its
  // automatic loading in that context.
  std::call_once(once, [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (ctx && OSSL_PROVIDER_load(ctx, "legacy") && OSSL_PROVIDER_load(ctx, "default"))
      cipher = EVP_CIPHER_fetch(ctx, "BF-CBC", nullptr);
    if (!cipher)
      std::fprintf(stderr, "account codec: no Blowfish-CBC (OpenSSL's legacy provider did not load): "
                           "the remote-viewing account cannot be read or written\n");
  });
  return cipher;
}

struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// in[0..n) through the cipher into out (room for n + 8 bytes); the bytes written, or none.
std::optional<size_t> Run(const FdAccountCodecKey& key, bool encrypt, const uint8_t* in, size_t n, uint8_t* out) {
  const EVP_CIPHER* bf = Blowfish();
  CipherContext c;
  // EVP counts in int; the margin of 16 leaves room for the padding block, so part + last cannot
  // overflow.
  if (!bf || !c.ctx || n > static_cast<size_t>(INT32_MAX - 16)) return std::nullopt;
  // Blowfish takes keys of varying length, so the cipher is chosen first, then the length set, and
  // only then are the key and vector loaded.
  if (EVP_CipherInit_ex2(c.ctx, bf, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(c.ctx, sizeof key.key) != 1 ||
      EVP_CipherInit_ex2(c.ctx, nullptr, key.key, key.iv, encrypt ? 1 : 0, nullptr) != 1)
    return std::nullopt;
  int part = 0, last = 0;
  if (EVP_CipherUpdate(c.ctx, out, &part, in, static_cast<int>(n)) != 1) return std::nullopt;
  // Enciphering writes the padding block here; deciphering checks the padding and fails on input
  // that is not whole 8-byte blocks.
  if (EVP_CipherFinal_ex(c.ctx, out + part, &last) != 1) return std::nullopt;
  return static_cast<size_t>(part + last);
}

}  // namespace

FdAccountCodecKey FdAccountCodecKeyFromDefaults(const quarn::UserDefaults& domain) {
  FdAccountCodecKey k{};
  FromHex(kFdAccountCodecDefaultKey, k.key, sizeof k.key);
  FromHex(kFdAccountCodecDefaultIV, k.iv, sizeof k.iv);
  const struct {
    const char* name;
    uint8_t* out;
    size_t bytes;
  } settings[] = {{kFdAccountCodecKeySetting, k.key, sizeof k.key}, {kFdAccountCodecIVSetting, k.iv, sizeof k.iv}};
  for (const auto& s : settings) {
    const std::optional<std::string> text = domain.string(s.name);
    if (!text) continue;
    // Large enough for either setting. Copying only after a complete parse keeps the default whole
    // when the text is malformed.
    uint8_t value[16];
    if (FromHex(*text, value, s.bytes))
      std::memcpy(s.out, value, s.bytes);
    else
      std::fprintf(stderr, "account codec: the setting %s is not %zu hexadecimal digits; its default is used\n", s.name,
                   2 * s.bytes);
  }
  return k;
}

int FdAccountCodec_encodeWithKey(const FdAccountCodecKey& key, const char* text, char* out, size_t size) {
  if (!text || !out) return 1;
  const size_t n = std::strlen(text);
  // Exact in the worst case: 7 characters and the NUL fill one block, padding adds another, and
  // the 16 bytes become 32 digits plus a NUL, 33 = 2 * 7 + 19.
  if (size < 2 * n + 19) return 2;
  std::vector<uint8_t> cipher(n + 1 + 8);
  const std::optional<size_t> c =
      Run(key, true, reinterpret_cast<const uint8_t*>(text), n + 1, cipher.data());
  if (!c || *c == 0) return 3;
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < *c; ++i) {
    out[2 * i] = digits[cipher[i] >> 4];
    out[2 * i + 1] = digits[cipher[i] & 15];
  }
  out[2 * *c] = '\0';
  return 0;
}

int FdAccountCodec_decodeWithKey(const FdAccountCodecKey& key, const char* hex, char* out, size_t size) {
  if (!hex || !out) return 1;
  const size_t length = std::strlen(hex);
  if (size < length) return 2;
  if (length < 2) {
    // An empty text passes the size test even with a size of 0, so there may be no room for the
    // NUL.
    if (size > 0) out[0] = '\0';
    return 3;
  }
  // The bytes go to the buffer's second half and the plain text to its first: the text is
  // shorter than the bytes, so the two never overlap.
  const size_t pairs = length / 2;
  // Since pairs is at most size / 2, the bytes fit: 32 digits in a 33-byte buffer land at 16 to
  // 31. hex must not share this buffer, or the first byte written would replace a digit not yet
  // read.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out) + size / 2;
  for (size_t i = 0; i < pairs; ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      out[0] = '\0';
      return 3;
    }
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::vector<uint8_t> plain(pairs + 8);
  const std::optional<size_t> p = Run(key, false, bytes, pairs, plain.data());
  if (!p) {
    out[0] = '\0';
    return 3;
  }
  // What was enciphered ends with its NUL; a text enciphered without one still ends here.
  std::memcpy(out, plain.data(), *p);
  out[*p < size ? *p : size - 1] = '\0';
  return 0;
}
