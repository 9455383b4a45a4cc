// The remote-viewing account's field encoding, shared by the tuner that hands out the account
// (quarn-dms) and the TV application that reads it: a text and its terminating NUL enciphered
// with Blowfish in CBC mode (16-byte key, PKCS#7 padding), written as lowercase hexadecimal with
// a terminating NUL; a text of n characters becomes 16 * ((n + 1) / 8 + 1) digits. Both sides
// take the key and the initialisation vector from settings of their own defaults domain, with
// the same defaults.
//
// Blowfish lives in OpenSSL 3's legacy provider, loaded once into a library context of this
// module's own (the rest of the process keeps OpenSSL's default set); a missing provider makes
// every call answer 3, said once on standard error. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {
class UserDefaults;
}

struct FdAccountCodecKey {
  uint8_t key[16];
  uint8_t iv[8];
};

// The settings, each a text of hexadecimal digits (32 for the key, 16 for the vector).
inline constexpr const char* kFdAccountCodecKeySetting = "FdAccountCodecKey";
inline constexpr const char* kFdAccountCodecIVSetting = "FdAccountCodecIV";
inline constexpr const char* kFdAccountCodecDefaultKey = "3b07c412d85e9a61f2c04d7e8139ab50";
inline constexpr const char* kFdAccountCodecDefaultIV = "9d2071af8e36c4b2";

// The domain's key and vector; a setting that is absent or not of its digits gives its default
// (a malformed one is said on standard error).
FdAccountCodecKey FdAccountCodecKeyFromDefaults(const quarn::UserDefaults& domain);

// 0 success; 1 a null text or buffer; 2 a size below 2 * n + 19; 3 the cipher produced nothing.
int FdAccountCodec_encodeWithKey(const FdAccountCodecKey& key, const char* text, char* out, size_t size);
// Reads the text's digit pairs (a last odd digit is ignored) and writes the plain text, NUL
// terminated, from the start of the buffer. 0 success; 1 a null text or buffer; 2 a size below
// the text's length; 3 fewer than 2 digits, a pair that is not hexadecimal, or data that does
// not decipher (the buffer then holds an empty text).
int FdAccountCodec_decodeWithKey(const FdAccountCodecKey& key, const char* hex, char* out, size_t size);
