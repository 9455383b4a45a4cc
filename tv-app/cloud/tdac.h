// The cloud services' ciphers (the TDAC data extension): AES-128 in ECB mode with PKCS#7
// padding and no initialisation vector, over byte buffers with a 16-byte key, and the stored
// keys of the maker's services, which are kept only enciphered: the key that deciphers one is
// picked byte by byte out of a table of key material at the positions a 16-entry index table
// lists, used once and then overwritten. Every function is re-entrant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

using CloudBytes = std::vector<uint8_t>;

// encryptWithKeyByte: / decryptWithKeyByte: (the output room is the input plus one block).
// Decryption answers none for a wrong padding or a length that is no whole number of blocks.
std::optional<CloudBytes> encryptWithKeyByte(const CloudBytes& data, const uint8_t key[16]);
std::optional<CloudBytes> decryptWithKeyByte(const CloudBytes& data, const uint8_t key[16]);

// A stored key: the enciphered block, the key material and the 16 positions in it.
struct StoredCloudKey {
  CloudBytes block;
  CloudBytes material;
  std::array<uint32_t, 16> indexes{};
};

// The deciphered key as UTF-8 text; none when an index lies outside the material or the block
// does not decipher. The deciphering key and the plain bytes are wiped before it returns.
std::optional<std::string> decipherStoredCloudKey(const StoredCloudKey& key);

// Overwrites a secret's bytes (OPENSSL_cleanse) and empties it.
void wipeCloudSecret(std::string& secret);

// Hexadecimal text (upper or lower case, an even number of digits, blanks ignored) as bytes;
// none for anything else.
std::optional<CloudBytes> cloudBytesFromHex(const std::string& text);

}  // namespace mirsk
