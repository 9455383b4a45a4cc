/*
 * Both cipher directions run through one OpenSSL helper and differ only in a flag. Unwrapping a
 * stored key builds on the decrypting side: 16 key bytes are gathered from the material by index,
 * used on the block, then overwritten whether or not deciphering worked. Failure travels as an
 * empty optional, not as a partial result. The hex reader stands apart and shares only the byte
 * type.
 */
#include "tv-app/cloud/tdac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <memory>

namespace mirsk {

namespace {

std::optional<CloudBytes> aesEcb(const CloudBytes& data, const uint8_t key[16], bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || !key) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
    return std::nullopt;
  // The output never exceeds the input plus one block.
  CloudBytes out(data.size() + 16);
  // EVP pads by default, so 16 bytes encrypt to 32 and an empty input to 16. When decrypting, the
  // padding is checked only in the final call, so the first call's success does not yet prove the
  // key right.
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    // Blocks deciphered before the failure may already lie in the buffer.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<CloudBytes> encryptWithKeyByte(const CloudBytes& data, const uint8_t key[16]) {
  return aesEcb(data, key, true);
}

std::optional<CloudBytes> decryptWithKeyByte(const CloudBytes& data, const uint8_t key[16]) {
  return aesEcb(data, key, false);
}

std::optional<std::string> decipherStoredCloudKey(const StoredCloudKey& stored) {
  uint8_t key[16];
  for (size_t i = 0; i < 16; ++i) {
    if (stored.indexes[i] >= stored.material.size()) {
      OPENSSL_cleanse(key, sizeof key);
      return std::nullopt;
    }
    key[i] = stored.material[stored.indexes[i]];
  }
  std::optional<CloudBytes> plain = decryptWithKeyByte(stored.block, key);
  OPENSSL_cleanse(key, sizeof key);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  OPENSSL_cleanse(plain->data(), plain->size());
  return text;
}

void wipeCloudSecret(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::optional<CloudBytes> cloudBytesFromHex(const std::string& text) {
  CloudBytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    // high is the pending first digit, or -1 between pairs: "4a" keeps 4, then pushes 4 << 4 | 10
    // = 74.
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

}  // namespace mirsk
