// The cloud services' ciphers against openssl's own AES-128-ECB, and the settings' forms: the
// stored keys and the base addresses.
#include <gtest/gtest.h>

#include <string>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/testing.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/tdac.h"
#include "tv-app/cloud/tests/cloud_keys.h"

namespace {

using mirsk::CloudBytes;
using quarn::testing::command_output;

// Both sides use this one key. Sixteen bytes is the key length of AES-128.
const uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// openssl enc over a file of the bytes, its output as bytes.
CloudBytes openssl(const CloudBytes& in, bool encrypt) {
  // A new directory for each call keeps one call's output from being read as another's.
  const std::string dir = quarn::testing::make_temp_dir("tdac");
  const std::string path = dir + "/in", out = dir + "/out";
  FILE* f = std::fopen(path.c_str(), "wb");
  // An empty vector's data() may be null, so nothing is written for it; the file still exists,
  // empty, for openssl to read.
  if (!in.empty()) std::fwrite(in.data(), 1, in.size(), f);
  std::fclose(f);
  int status = -1;
  // -K hands over the key itself in hex, so no password is stretched into one. openssl pads by
  // PKCS#7 unless told otherwise, which is the padding under test. Its messages go to the
  // command's output and never into the file of bytes.
  command_output("openssl enc -aes-128-ecb " + std::string(encrypt ? "" : "-d ") + "-nosalt -K " +
                     cloudtest::hexOf(CloudBytes(kKey, kKey + 16)) + " -in " + path + " -out " + out + " 2>&1",
                 &status);
  EXPECT_EQ(status, 0);
  return quarn::testing::read_bytes(out);
}

TEST(Tdac, AgreesWithOpensslBothWaysAtBlockEdges) {
  // Lengths on and beside the block edges: 15 bytes pad to 16, 16 to 32, 79 to 80 and 80 to 96.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 79u, 80u}) {
    CloudBytes plain(length);
    // 37 is odd, so within 256 positions no byte value repeats. Blocks swapped or repeated would
    // therefore show.
    for (size_t i = 0; i < length; ++i) plain[i] = uint8_t(i * 37 + 5);
    const std::optional<CloudBytes> ours = mirsk::encryptWithKeyByte(plain, kKey);
    ASSERT_TRUE(ours) << length;
    EXPECT_EQ(ours->size(), (length / 16 + 1) * 16) << "PKCS#7 pads a whole block onto a whole one";
    EXPECT_EQ(*ours, openssl(plain, true)) << length;
    EXPECT_EQ(mirsk::decryptWithKeyByte(openssl(plain, true), kKey), plain) << length;
    EXPECT_EQ(openssl(*ours, false), plain) << length;
  }
  // A length that is no whole number of blocks, or a wrong padding, does not decipher.
  EXPECT_FALSE(mirsk::decryptWithKeyByte(CloudBytes(15, 1), kKey));
  // Sixteen bytes encipher to two blocks, the second holding padding alone. Changing one bit of
  // its cipher text garbles that whole block, while the first, independent in ECB, still
  // deciphers. The refusal thus rests on the padding check.
  CloudBytes wrong = *mirsk::encryptWithKeyByte(CloudBytes(16, 1), kKey);
  wrong.back() ^= 1;
  EXPECT_FALSE(mirsk::decryptWithKeyByte(wrong, kKey));
}

TEST(CloudSettings, StoredKeysDecipherAndMalformedOnesAreNotConfigured) {
  quarn::UserDefaults d("tavrel.Kelvane");
  EXPECT_FALSE(mirsk::cloudStoredKey(d, mirsk::kTvProgramKeySettings)) << "no default";
  const std::string api(72, 'k');
  cloudtest::storeCloudKey(d, mirsk::kTvProgramKeySettings, api);
  std::optional<mirsk::StoredCloudKey> stored = mirsk::cloudStoredKey(d, mirsk::kTvProgramKeySettings);
  ASSERT_TRUE(stored);
  EXPECT_EQ(mirsk::decipherStoredCloudKey(*stored), api);
  // An index outside the material deciphers nothing.
  mirsk::StoredCloudKey outside = *stored;
  // Indexes count from 0 into the material, so its size is the first value out of range.
  outside.indexes[3] = uint32_t(outside.material.size());
  EXPECT_FALSE(mirsk::decipherStoredCloudKey(outside));
  // A block of another length, odd hex, or fifteen indexes.
  cloudtest::storeCloudKey(d, mirsk::kTvProgramKeySettings, std::string(80, 'k'));  // 96 bytes enciphered
  EXPECT_FALSE(mirsk::cloudStoredKey(d, mirsk::kTvProgramKeySettings));
  // A good key is stored again before each bad value, so each refusal comes from the one setting
  // changed after it.
  cloudtest::storeCloudKey(d, mirsk::kTvProgramKeySettings, api);
  d.set("TvProgramKeyMaterial", quarn::Value("abc"));
  EXPECT_FALSE(mirsk::cloudStoredKey(d, mirsk::kTvProgramKeySettings));
  cloudtest::storeCloudKey(d, mirsk::kTvProgramKeySettings, api);
  d.set("TvProgramKeyIndexes", quarn::Value("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"));
  EXPECT_FALSE(mirsk::cloudStoredKey(d, mirsk::kTvProgramKeySettings));
  // This checks the form alone. The indexes need not be those the key was enciphered with, as
  // nothing is deciphered here.
  d.set("TvProgramKeyIndexes",
        quarn::Value(quarn::Array{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(mirsk::cloudStoredKey(d, mirsk::kTvProgramKeySettings)) << "an array of numbers serves too";
}

TEST(CloudSettings, BaseAddressesMustBeHttps) {
  quarn::UserDefaults d("tavrel.Kelvane");
  // A trailing slash is dropped, so that paths can be joined on. The scheme is matched whatever
  // its case but kept as written, a port is kept, and an address without a host is refused.
  const struct {
    const char* value;
    std::optional<std::string> base;
  } cases[] = {{"https://tv.example/", "https://tv.example"},
               {"HTTPS://tv.example:8443", "HTTPS://tv.example:8443"},
               {"http://tv.example", std::nullopt},
               {"https:///path", std::nullopt},
               {"https://", std::nullopt},
               {"file:///etc/passwd", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) {
    d.set(mirsk::kTvProgramBaseURLKey, quarn::Value(c.value));
    EXPECT_EQ(mirsk::cloudBaseURL(d, mirsk::kTvProgramBaseURLKey), c.base) << c.value;
  }
  d.set(mirsk::kCloudCAFileKey, quarn::Value("/tmp/ca.pem"));
  // Every limit on a cloud request is set in one place: https alone, the CA file from the
  // settings, and the bound on the answer.
  const mirsk::QisRequest r = mirsk::cloudServiceRequest(d, "https://tv.example/x");
  EXPECT_TRUE(r.httpsOnly);
  EXPECT_EQ(r.caFile, "/tmp/ca.pem");
  EXPECT_EQ(r.maxBodyBytes, mirsk::kCloudAnswerMaxBytes);
}

}  // namespace
