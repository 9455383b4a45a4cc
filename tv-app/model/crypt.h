// Small cryptographic functions of the TV application: AES-128 in ECB mode with PKCS#7
// padding (no initialisation vector) over data blocks, SHA-1 and SHA-224 digests on OpenSSL's
// EVP interface, and SHA-0 (the first SHA of FIPS 180, which OpenSSL 3 no longer offers)
// written here. Every function is re-entrant.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

using Bytes = std::vector<uint8_t>;

// The key is the string's UTF-8 bytes padded with zeros to 16; a longer key answers none.
std::optional<Bytes> encryptWithKey(const Bytes& data, const std::string& key);
std::optional<Bytes> decryptWithKey(const Bytes& data, const std::string& key);
std::optional<Bytes> encryptWithByteKey(const Bytes& data, const std::array<uint8_t, 16>& key);
// None when the padding is wrong or the length no whole number of blocks.
std::optional<Bytes> decryptWithByteKey(const Bytes& data, const std::array<uint8_t, 16>& key);

// SHA-1 of the whole data.
std::array<uint8_t, 20> SHA1(const Bytes& data);

}  // namespace mirsk

extern "C" {
#endif

// SHA-224 of the data into the 28-byte output: 0, or -1 for a missing pointer, an empty
// input, an output length other than 28 or a failed digest (the output is then untouched).
int GetHashSHA224(const void* data, size_t length, uint8_t* out, size_t out_length);
// SHA-0 of the data into the 20-byte output, with the same checks (output length 20).
int GetHashSHA(const void* data, size_t length, uint8_t* out, size_t out_length);

// The application's own log entry points: they do nothing.
void SMLog(const char* format, ...);
void SMLogChar(const char* format, ...);

#ifdef __cplusplus
}
#endif
