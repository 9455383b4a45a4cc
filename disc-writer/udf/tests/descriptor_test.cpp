// The pieces every descriptor is made of: CRC, tags and their check, d-strings, entity
// identifiers, allocation descriptors, time stamps under real time zones and the packed date.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

// 0x31C3 is the published check value for "123456789" of the CRC with polynomial 0x1021 and start
// value 0. With no bytes the seed comes back unchanged, which is what makes continuing a CRC
// possible.
TEST(UdfCrc, CheckValueAndSeed) {
  const char* text = "123456789";
  EXPECT_EQ(udf_calc_crc(reinterpret_cast<const unsigned char*>(text), 9, 0), 0x31C3);
  EXPECT_EQ(udf_calc_crc(reinterpret_cast<const unsigned char*>(text), 0, 0xBEEF), 0xBEEF);
  // A CRC continued from a seed equals the CRC of the whole.
  const unsigned short head = udf_calc_crc(reinterpret_cast<const unsigned char*>(text), 4, 0);
  EXPECT_EQ(udf_calc_crc(reinterpret_cast<const unsigned char*>(text) + 4, 5, head), 0x31C3);
}

// A tagged 24-byte descriptor inside a larger buffer: only its 8 body bytes are under the CRC.
TEST(UdfTag, CrcCoversOnlyTheDescriptorAndTheChecksumCoversCrcAndLocation) {
  std::vector<unsigned char> buffer(64, 0);
  // Fills the bytes behind the descriptor as well, so a CRC that ran over the whole buffer would
  // give a different value.
  for (size_t i = 16; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 7);
  auto* tag = reinterpret_cast<udf_descriptor_tag*>(buffer.data());
  // The tag is made last, after the body is in place, because it stores the CRC of that body. The
  // length 24 includes the 16 tag bytes, which leaves 8 under the CRC.
  udf_set_desc_tag(*tag, 5, UDF_TAG_SBD, 24, 0x12345678, 0x0250);
  EXPECT_EQ(tag->descriptor_crc_length.get(), 8);
  EXPECT_EQ(tag->descriptor_crc.get(), udf_calc_crc(buffer.data() + 16, 8, 0));
  EXPECT_EQ(tag->descriptor_version.get(), 3);
  EXPECT_EQ(tag->tag_serial_number.get(), 5);
  EXPECT_EQ(buffer[12], 0x78);  // location little-endian
  EXPECT_EQ(buffer[15], 0x12);
  unsigned sum = 0;
  // The checksum is the sum of the tag bytes modulo 256, and byte 4 is left out because it holds
  // the checksum itself.
  for (int i = 0; i < 16; ++i) sum += i == 4 ? 0 : buffer[i];
  EXPECT_EQ(tag->tag_checksum, sum & 0xFF);
  ASSERT_TRUE(udf_check_descriptor_validity(tag, 64));

  // Each offset stands for one region: 16 and 23 are the edges of the CRC range, 24 and 63 lie
  // behind it, and the others are inside the tag, where the checksum catches the change.
  struct Case {
    size_t offset;
    bool stays_valid;
  } cases[] = {{24, true}, {63, true}, {16, false}, {23, false}, {8, false} /* CRC */, {12, false} /* location */,
               {4, false} /* checksum */, {0, false} /* identifier */};
  for (const Case& c : cases) {
    std::vector<unsigned char> changed = buffer;
    // Flipping one bit moves the byte sum by exactly one and changes a CRC, so neither test can
    // miss it by chance.
    changed[c.offset] ^= 0x01;
    EXPECT_EQ(udf_check_descriptor_validity(reinterpret_cast<udf_descriptor_tag*>(changed.data()), 64), c.stays_valid)
        << "byte " << c.offset;
  }
  // The buffer must hold the tag and the CRC length.
  EXPECT_FALSE(udf_check_descriptor_validity(tag, 15));
  // 23 bytes hold the tag but are one short of 16 + 8, so the check must refuse before reading the
  // body.
  EXPECT_FALSE(udf_check_descriptor_validity(tag, 23));
  EXPECT_TRUE(udf_check_descriptor_validity(tag, 24));
  // Revisions below 2.00 tag version 2.
  udf_set_desc_tag(*tag, 0, UDF_TAG_PD, 64, 0, 0x0102);
  EXPECT_EQ(tag->descriptor_version.get(), 2);
}

// A tag with no body under its CRC is valid as long as the stored CRC is zero too.
TEST(UdfTag, ZeroCrcLengthPassesWithZeroCrc) {
  unsigned char t[16] = {};
  t[0] = 8;
  t[4] = 8;  // checksum of the other bytes
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<udf_descriptor_tag*>(t), 16));
  t[8] = 1;
  // The checksum is corrected for the changed byte, 8 + 1 = 9, so the refusal can come only from
  // the CRC.
  t[4] = 9;
  EXPECT_FALSE(udf_check_descriptor_validity(reinterpret_cast<udf_descriptor_tag*>(t), 16));
}

std::wstring repeat(wchar_t c, size_t n) { return std::wstring(n, c); }

// A field gives one byte to the compression identifier and one to the length, so 16-bit text gets
// (32 - 2) / 2 = 15 or (128 - 2) / 2 = 63 characters. Longer text is cut at a whole character.
TEST(UdfDString, SixteenBitFieldsCutAtTheirCapacity) {
  struct Case {
    unsigned field;
    size_t chars;
    unsigned stored;
  } cases[] = {{32, 15, 15}, {32, 40, 15}, {128, 63, 63}, {128, 200, 63}, {32, 1, 1}};
  for (const Case& c : cases) {
    std::vector<unsigned char> f(c.field, 0xEE);
    udf_set_dstring(f.data(), c.field, repeat(L'\u3042', c.chars));
    EXPECT_EQ(f[0], 16);
    // The last byte counts the compression identifier and the stored bytes: 2 * 15 + 1 = 31 for a
    // full field of 32.
    EXPECT_EQ(f[c.field - 1], 2 * c.stored + 1) << c.field << "/" << c.chars;
    // Characters are stored high byte first, unlike the little-endian numbers of the descriptors.
    EXPECT_EQ(f[1], 0x30);
    EXPECT_EQ(f[2], 0x42);
    for (unsigned i = 2 * c.stored + 1; i < c.field - 1; ++i) ASSERT_EQ(f[i], 0) << i;
    std::wstring back;
    ASSERT_TRUE(udf_get_dstring(back, f.data(), c.field));
    EXPECT_EQ(back, repeat(L'\u3042', c.stored));
  }
}

TEST(UdfDString, EmptyIsAllZerosInBothForms) {
  // The fill shows that an empty string clears the whole field and does not just set a length of
  // 0.
  std::vector<unsigned char> f(32, 0xEE);
  udf_set_dstring(f.data(), 32, std::wstring());
  EXPECT_EQ(f, std::vector<unsigned char>(32, 0));
  std::fill(f.begin(), f.end(), 0xEE);
  udf_set_dstring(f.data(), 32, std::string());
  EXPECT_EQ(f, std::vector<unsigned char>(32, 0));
  std::wstring out = L"kept";
  // A failed read leaves the output as it was, both for a field of size 0 and for an unknown
  // compression identifier.
  EXPECT_FALSE(udf_get_dstring(out, f.data(), 0));
  EXPECT_EQ(out, L"kept");
  f[0] = 7;  // no compression identifier of UDF
  EXPECT_FALSE(udf_get_dstring(out, f.data(), 32));
  EXPECT_EQ(out, L"kept");
}

// Names that the writers keep in the 8-bit form read back as written, with no locale: every
// character from U+0001 to U+00FF, and a whole name such as "café" (in the 8-bit and in the
// deleted form).
TEST(UdfDString, EightBitNamesReadBackEqual) {
  for (unsigned c = 1; c < 0x100; ++c) {
    const std::wstring name(1, static_cast<wchar_t>(c));
    ASSERT_TRUE(udf_can_use_8bit_chars(name));
    unsigned char field[8] = {};
    // From 0x80 up the cast may give a negative char. The byte must still read back as U+0080 to
    // U+00FF, without sign extension.
    udf_set_dstring(field, sizeof field, std::string(1, static_cast<char>(c)));
    std::wstring back;
    // The size 2 covers just the compression identifier and the character, as in a file
    // identifier, where no length byte follows.
    ASSERT_TRUE(udf_get_dstring(back, field, 2));
    ASSERT_EQ(back, name) << c;
  }
  const std::wstring cafe = L"caf\u00e9";
  ASSERT_TRUE(udf_can_use_8bit_chars(cafe));
  const unsigned char fid[] = {8, 'c', 'a', 'f', 0xE9};
  // 254 marks the 8-bit form of a deleted name and 255 the 16-bit one; both are decoded like 8 and
  // 16.
  const unsigned char deleted[] = {254, 'c', 'a', 'f', 0xE9};
  std::wstring back;
  ASSERT_TRUE(udf_get_dstring(back, fid, sizeof fid));
  EXPECT_EQ(back, cafe);
  ASSERT_TRUE(udf_get_dstring(back, deleted, sizeof deleted));
  EXPECT_EQ(back, cafe);
  // One character from U+0100 up forces the 16-bit form for the whole name.
  EXPECT_FALSE(udf_can_use_8bit_chars(L"caf\u00e9\u3042"));
  EXPECT_TRUE(udf_can_use_8bit_chars(L""));
  const unsigned char wide[] = {255, 0x00, 'a', 0x30, 0x42};
  ASSERT_TRUE(udf_get_dstring(back, wide, sizeof wide));
  EXPECT_EQ(back, L"a\u3042");
}

TEST(UdfDString, EightBitFieldLengthByte) {
  unsigned char f[32];
  // Of 100 characters 30 fit between the compression identifier and the length byte, which then
  // holds 1 + 30 = 31.
  udf_set_dstring(f, 32, std::string(100, 'x'));
  EXPECT_EQ(f[0], 8);
  EXPECT_EQ(f[31], 31);  // 30 bytes kept
  EXPECT_EQ(f[30], 'x');
}

TEST(UdfEntityId, IdentifierCutAt23AndSuffixForms) {
  udf_entity_id id;
  // The 27 characters are cut to the 23 of the field: the asterisk and the letters A to V.
  udf_set_entity_id(id, 1, "*ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x0250);
  EXPECT_EQ(id.flags, 1);
  // A full identifier has no NUL behind it inside its field, so it is compared by length. Shorter
  // ones below can be compared as C strings.
  EXPECT_EQ(std::string(id.identifier, 23), "*ABCDEFGHIJKLMNOPQRSTUV");
  // The revision is stored low byte first in the suffix, followed by zeros; revision 0 makes the
  // whole suffix zero.
  const unsigned char suffix[8] = {0x50, 0x02, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(id.identifier_suffix, suffix, 8), 0);
  udf_set_entity_id(id, 0, UDF_IMPLEMENTATION_ID, 0);
  EXPECT_STREQ(id.identifier, "*Tavrel Corporation");
  EXPECT_EQ(std::memcmp(id.identifier_suffix, "\0\0\0\0\0\0\0\0", 8), 0);
  // The third suffix byte holds the domain flags, and of the 0xFF passed only bits 0 and 1 remain.
  udf_set_domain_id(id, 0x0201, 0xFF);
  EXPECT_STREQ(id.identifier, "*OSTA UDF Compliant");
  const unsigned char domain[8] = {0x01, 0x02, 0x03, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(id.identifier_suffix, domain, 8), 0);
}

TEST(UdfAllocationDescriptors, LengthFieldByType) {
  Extent e;
  e.m_location.m_uLBNumber = 0x01020304;
  e.m_location.m_wPRefNum = 2;
  // 5000 bytes do not fill their 3 blocks of 6144, so the test can tell an exact length from one
  // in whole blocks.
  e.m_uLength = 5000;
  e.m_uBlocks = 3;
  udf_short_ad s;
  udf_set_short_ad(s, e, ALLOCATE_TYPE_RECORDED);
  // A recorded extent keeps its exact byte length, with type 0 in the two top bits.
  EXPECT_EQ(s.extent_length.get(), 5000u);
  EXPECT_EQ(s.extent_position.get(), 0x01020304u);
  udf_set_short_ad(s, e, ALLOCATE_TYPE_NOT_RECORDED);
  // The other types store whole blocks, 3 * 2048 = 6144, with the type in bits 30 and 31.
  EXPECT_EQ(s.extent_length.get(), (3u << 11) | (1u << 30));
  udf_long_ad l;
  udf_set_long_ad(l, e, 0xA1B2C3D4, ALLOCATE_TYPE_NEXT_EXTENT);
  EXPECT_EQ(l.extent_length.get(), (3u << 11) | (3u << 30));
  EXPECT_EQ(l.partition_reference_number.get(), 2);
  // The 32-bit value goes into the last four of the six bytes, low byte first, and the first two
  // stay zero.
  const unsigned char iu[6] = {0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(l.implementation_use, iu, 6), 0);
  udf_ext_ad x;
  udf_set_ext_ad(x, e, ALLOCATE_TYPE_NOT_ALLOCATED);
  EXPECT_EQ(x.extent_length.get(), (3u << 11) | (2u << 30));
  // Only the extent length is rounded to blocks; the recorded and information lengths keep 5000.
  EXPECT_EQ(x.recorded_length.get(), 5000u);
  EXPECT_EQ(x.information_length.get(), 5000u);
  EXPECT_EQ(x.logical_block_number.get(), 0x01020304u);
}

// The zone offset of the local time of the disc writer's clock at a given UTC second.
class UdfTime : public ::testing::Test {
 protected:
  void TearDown() override {
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Gives the time stamp for a chosen zone and second. The fake clock is declared before the
  // object that installs it, so it outlives the installation.
  udf_timestamp now_in(const char* zone, time_t utc) {
    const char* old = getenv("TZ");
    if (old && !had_tz_) old_tz_ = old;
    had_tz_ = had_tz_ || old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value before the time is converted.
    tzset();
    tolva::FakeClock clock(std::chrono::system_clock::from_time_t(utc));
    tolva::ScopedClock installed(clock);
    return udfts_nowtime();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(UdfTime, ZoneOffsetFollowsSummerTime) {
  // The low twelve bits hold the offset in minutes as a signed number: 0xED4 is 3796, and 3796 -
  // 4096 = -300. New York appears in winter and in summer, so an offset fixed for the zone would
  // fail one of the two.
  struct Case {
    const char* zone;
    time_t utc;
    unsigned type_and_zone;
    int hour;
  } cases[] = {
      {"America/New_York", 1705320000 /* 2024-01-15 12:00 UTC */, 0x1ED4 /* -300 */, 7},
      {"America/New_York", 1720958400 /* 2024-07-14 12:00 UTC */, 0x1F10 /* -240 */, 8},
      {"Asia/Tokyo", 1720958400, 0x1000 | 540, 21},
      {"UTC", 1720958400, 0x1000, 12},
  };
  for (const Case& c : cases) {
    const udf_timestamp ts = now_in(c.zone, c.utc);
    EXPECT_EQ(ts.type_and_timezone, c.type_and_zone) << c.zone << " " << c.utc;
    EXPECT_EQ(ts.hour, c.hour) << c.zone;
    EXPECT_EQ(ts.year, 2024);
    EXPECT_EQ(ts.centiseconds + ts.hundreds_of_microseconds + ts.microseconds, 0);
  }
}

TEST(UdfPackedDate, FieldsInTheirBits) {
  udf_timestamp ts{};
  ts.year = 2024;
  ts.month = 5;
  ts.day = 6;
  ts.hour = 7;
  ts.minute = 8;
  ts.second = 10;
  // From the top: 7 bits of year since 2000, 4 of month, 5 of day, 5 of hour, 6 of minute and 5 of
  // seconds halved. So 24, 5, 6, 7, 8 and 5 give 0x30A63905.
  EXPECT_EQ(udfts_to_timeval(ts), 0x30A63905u);
  ts.minute = 16;
  ts.second = 59;
  const unsigned v = udfts_to_timeval(ts);
  EXPECT_EQ((v >> 5) & 0x3F, 16u);
  // An odd second is rounded down: 59 is stored as 29, the largest value for a normal minute.
  EXPECT_EQ(v & 0x1F, 29u);
  ts.year = 2130;  // (year - 2000) modulo 128
  // 2130 gives 130, which does not fit in 7 bits and wraps to 130 - 128 = 2.
  EXPECT_EQ(udfts_to_timeval(ts) >> 25, 2u);
}

TEST(UdfVolumeId, CopiedIntoTheCapacity) {
  unsigned char narrow[32] = {8, 'V', 'O', 'L', 'U', 'M', 'E'};
  char out[8];
  // The filler would make the comparison fail if the copy left out its terminating NUL.
  std::memset(out, 'z', sizeof out);
  udf_copy_volume_id(out, narrow, 0, 5);
  EXPECT_STREQ(out, "VOLU");  // four bytes and the NUL in five
  unsigned char wide[32] = {};
  udf_set_dstring(wide, 32, std::wstring(L"Disc\u00e9"));
  char text[32];
  udf_copy_volume_id(text, wide, 0, sizeof text);
  // The 16-bit name comes out as UTF-8, where the last character takes two bytes.
  EXPECT_STREQ(text, "Disc\xc3\xa9");
  udf_copy_volume_id(text, wide, 0, 5);  // four bytes of characters: two
  EXPECT_STREQ(text, "Di");
  wide[0] = 3;
  // An unknown compression identifier gives an empty string, so the "Di" of the previous call does
  // not linger.
  udf_copy_volume_id(text, wide, 0, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(UdfSafeSprintf, ZeroesTheRest) {
  char b[12];
  std::memset(b, 'x', sizeof b);
  // %c writes the byte 8 itself and %08X eight digits, which makes 9. This is the form in which
  // the volume set identifier begins.
  EXPECT_EQ(safe_sprintf(b, sizeof b, "%c%08X", 8, 0x30A63905u), 9);
  EXPECT_EQ(std::string(b, 9), "\b30A63905");
  // The three bytes behind the text must be zero, not only the first one as with an ordinary
  // terminator, so no filler can reach a fixed-size field on the disc.
  for (size_t i = 9; i < sizeof b; ++i) EXPECT_EQ(b[i], 0) << i;
}

}  // namespace
