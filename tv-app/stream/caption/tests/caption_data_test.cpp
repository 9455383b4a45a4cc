// The caption structure readers over small hand-made groups, units and DRCS patterns.
#include <gtest/gtest.h>

#include <vector>

#include "platform/broadcast/crc.h"
#include "tv-app/stream/caption/caption_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A data group of `id` around `data`, its CRC-16 appended.
Bytes group(uint8_t id, const Bytes& data) {
  // Header of five bytes: the id sits above the two low bits, so 0x21 becomes 0x84, and the last
  // two bytes hold the data size, high byte first.
  Bytes g = {static_cast<uint8_t>(id << 2), 0, 0, static_cast<uint8_t>(data.size() >> 8),
             static_cast<uint8_t>(data.size())};
  g.insert(g.end(), data.begin(), data.end());
  // The CRC must be taken before its own bytes are appended, so it covers the header and data
  // only. It is then stored high byte first.
  const uint16_t crc = quarn::broadcast::crc16_xmodem(g.data(), g.size());
  g.push_back(static_cast<uint8_t>(crc >> 8));
  g.push_back(static_cast<uint8_t>(crc));
  return g;
}

// Wraps data in a data unit: 0x1F, the parameter, then a 24-bit size, high byte first. For
// example, parameter 0x20 with 0x41 0x42 gives the seven bytes 1F 20 00 00 02 41 42.
Bytes unit(uint8_t parameter, const Bytes& data) {
  Bytes u = {0x1F, parameter, static_cast<uint8_t>(data.size() >> 16), static_cast<uint8_t>(data.size() >> 8),
             static_cast<uint8_t>(data.size())};
  u.insert(u.end(), data.begin(), data.end());
  return u;
}

TEST(CaptionData, DataGroupValidityAndFields) {
  const Bytes g = group(0x21, {0x3F, 0x00, 0x00, 0x00});
  // Starts at 1, which is neither the valid result 0 nor the invalid result -1, so the check below
  // also proves that the reader wrote it.
  int32_t valid = 1;
  ASSERT_EQ(DataGroup_checkValidity(g.data(), static_cast<uint32_t>(g.size()), &valid), 0u);
  EXPECT_EQ(valid, 0);
  uint8_t id = 0;
  EXPECT_EQ(DataGroup_getDataGroupId(g.data(), static_cast<uint32_t>(g.size()), &id), 0u);
  EXPECT_EQ(id, 0x21);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(DataGroup_getDataGroupDataByte(g.data(), static_cast<uint32_t>(g.size()), &data, &size), 0u);
  EXPECT_EQ(size, 4u);
  // The returned pointer lies inside the caller's buffer, just past the five header bytes, so it
  // is usable only while that buffer lives.
  EXPECT_EQ(data, g.data() + 5);

  struct {
    const char* what;
    Bytes bytes;
  } invalid[] = {
      {"bad CRC", [&] { Bytes b = g; b.back() ^= 1; return b; }()},
      {"one byte short", Bytes(g.begin(), g.end() - 1)},
      {"below five bytes", Bytes(g.begin(), g.begin() + 4)},
  };
  for (const auto& c : invalid) {
    // Reset to the valid value each time, so a -1 left by the previous case cannot make this one
    // pass.
    valid = 0;
    // A malformed group is still a completed check: the return is 0 and the verdict is in valid.
    // Only an unusable argument, such as the null pointer below, makes the call itself fail.
    EXPECT_EQ(DataGroup_checkValidity(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &valid), 0u) << c.what;
    EXPECT_EQ(valid, -1) << c.what;
  }
  EXPECT_EQ(DataGroup_checkValidity(nullptr, 9, &valid), kCaptionReadFailed);
  EXPECT_EQ(DataGroup_getDataGroupDataByte(g.data(), 4, &data, &size), kCaptionReadFailed);
  const Bytes empty = group(0x00, {});
  // A group with no data has its own result, 1, distinct from the 0 of a normal read, and yields a
  // null pointer.
  EXPECT_EQ(DataGroup_getDataGroupDataByte(empty.data(), static_cast<uint32_t>(empty.size()), &data, &size), 1u);
  EXPECT_EQ(data, nullptr);
}

TEST(CaptionData, ManagementDataWithDmf1101AndOtm) {
  // TMD 10 with OTM, two languages: the first DMF 1101 (a DC byte follows), the second plain.
  Bytes m = {0x80, 1, 2, 3, 4, 5, 2,
             0x2D, 0x77, 'j', 'p', 'n', 0x93,  // tag 1, DMF 1101, DC, ISO, format 9 rollup 3
             0x40, 'e', 'n', 'g', 0x50};       // tag 2, DMF 0000
  // One data byte after a five-byte header makes six bytes, which is the loop length written in
  // the three bytes that follow.
  const Bytes units = unit(0x20, {0x41});
  m.push_back(0);
  m.push_back(0);
  m.push_back(static_cast<uint8_t>(units.size()));
  m.insert(m.end(), units.begin(), units.end());
  const uint32_t n = static_cast<uint32_t>(m.size());

  uint8_t count = 0;
  ASSERT_EQ(CaptionManagementData_getNumberOfLanguages(m.data(), n, &count), 0u);
  EXPECT_EQ(count, 2);
  const uint8_t* e = nullptr;
  uint32_t es = 0;
  ASSERT_EQ(CaptionManagementData_getLanguageData(m.data(), n, 0, &e, &es), 0u);
  uint8_t v = 0;
  uint32_t iso = 0;
  EXPECT_EQ(CaptionManagementData_getLanguageTag(e, es, &v), 0u);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(CaptionManagementData_getLanguageDMF(e, es, &v), 0u);
  // The low four bits of 0x2D are 1101, and its top three bits give the tag 1 checked above.
  EXPECT_EQ(v, 0x0D);
  EXPECT_EQ(CaptionManagementData_getLanguageISO639Code(e, es, &iso), 0u);
  // The three letters are packed with the first one highest: j, p, n are 0x6A, 0x70, 0x6E. Reading
  // them correctly requires skipping the DC byte 0x77.
  EXPECT_EQ(iso, 0x6A706Eu);
  EXPECT_EQ(CaptionManagementData_getLanguageFormat(e, es, &v), 0u);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(CaptionManagementData_getLanguageRollupMode(e, es, &v), 0u);
  EXPECT_EQ(v, 3);
  // The first entry takes six bytes because of its DC byte and this one takes five, so a fixed
  // stride would misplace the language code.
  ASSERT_EQ(CaptionManagementData_getLanguageData(m.data(), n, 1, &e, &es), 0u);
  EXPECT_EQ(CaptionManagementData_getLanguageISO639Code(e, es, &iso), 0u);
  EXPECT_EQ(iso, 0x656E67u);
  EXPECT_EQ(CaptionManagementData_getLanguageFormat(e, es, &v), 0u);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(CaptionManagementData_getLanguageData(m.data(), n, 2, &e, &es), kCaptionReadFailed);

  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(CaptionManagementData_getDataUnit(m.data(), n, &loop, &size), 0u);
  EXPECT_EQ(size, units.size());
  EXPECT_EQ(loop[0], 0x1F);
  // Dropping the last byte leaves five of the six declared loop bytes, and the read fails instead
  // of returning a shortened loop.
  EXPECT_EQ(CaptionManagementData_getDataUnit(m.data(), n - 1, &loop, &size), kCaptionReadFailed);
}

TEST(CaptionData, StatementDataUnits) {
  // The two units take 7 and 5 bytes, so the loop is 12 bytes long; the second has a header and no
  // data.
  const Bytes u1 = unit(0x20, {0x41, 0x42});
  const Bytes u2 = unit(0x30, {});
  Bytes d = {0x40, 1, 2, 3, 4, 5};  // TMD 01 with STM
  Bytes loop = u1;
  loop.insert(loop.end(), u2.begin(), u2.end());
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<uint8_t>(loop.size()));
  d.insert(d.end(), loop.begin(), loop.end());
  const uint32_t n = static_cast<uint32_t>(d.size());

  uint8_t tmd = 0;
  EXPECT_EQ(CaptionData_getTMD(d.data(), n, &tmd), 0u);
  EXPECT_EQ(tmd, 1);
  const uint8_t* stm = nullptr;
  EXPECT_EQ(CaptionData_getSTM(d.data(), n, &stm), 0u);
  EXPECT_EQ(stm, d.data() + 1);
  const uint8_t* units = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(CaptionData_getDataUnit(d.data(), n, &units, &size), 0u);
  uint32_t count = 0;
  ASSERT_EQ(CaptionData_getNumberOfDataUnitLoops(units, size, &count), 0u);
  EXPECT_EQ(count, 2u);
  const uint8_t* u = nullptr;
  uint32_t us = 0;
  ASSERT_EQ(CaptionData_getDataUnitData(units, size, 1, &u, &us), 0u);
  // The size covers the unit's header as well, so the empty unit measures 5, not 0.
  EXPECT_EQ(us, 5u);
  uint8_t parameter = 0;
  EXPECT_EQ(DataUnit_getDataUnitParameter(u, us, &parameter), 0u);
  EXPECT_EQ(parameter, 0x30);
  int32_t valid = 1;
  EXPECT_EQ(DataUnit_checkValidity(u1.data(), static_cast<uint32_t>(u1.size()), &valid), 0u);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(DataUnit_checkValidity(u1.data(), static_cast<uint32_t>(u1.size() - 1), &valid), 0u);
  EXPECT_EQ(valid, -1);
  // With 11 of 12 bytes the second header is incomplete. The count fails as a whole and doesn't
  // report the one intact unit.
  EXPECT_EQ(CaptionData_getNumberOfDataUnitLoops(units, size - 1, &count), kCaptionReadFailed);
  EXPECT_EQ(CaptionData_getDataUnitData(units, size, 2, &u, &us), kCaptionReadFailed);
  // TMD 00 has no STM and its loop starts at byte 1.
  const Bytes plain = {0x00, 0, 0, 0};
  EXPECT_EQ(CaptionData_getSTM(plain.data(), 4, &stm), kCaptionReadFailed);
  // An empty loop is a successful read with size 0, unlike an empty data group, which returns 1.
  EXPECT_EQ(CaptionData_getDataUnit(plain.data(), 4, &units, &size), 0u);
  EXPECT_EQ(size, 0u);
}

TEST(CaptionData, DrcsPatternsAndGeometricFonts) {
  // Code 1: a geometric font (mode 0010) then a 36 x 36 pattern of depth 2. Code 2: 16 x 16
  // depth 0.
  Bytes d = {2, 0x41, 0x21, 2, 0x02, 1, 2, 0, 3, 9, 9, 9, 0x11, 2, 36, 36};
  // 36 x 36 pixels at 2 bits each are 2592 bits, or 324 bytes. The differing fill values, 0xAA
  // here and 0x55 below, show which pattern a reader found.
  d.insert(d.end(), 324, 0xAA);
  d.insert(d.end(), {0x41, 0x22, 1, 0x00, 0, 16, 16});
  d.insert(d.end(), 32, 0x55);
  const uint32_t n = static_cast<uint32_t>(d.size());

  // These cases fit depth + 2 grey levels: 2, 4 and 16 levels need 1, 2 and 4 bits.
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(0), 1u);
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(2), 2u);
  EXPECT_EQ(DrcsDataStructure_convertDepthToBitsPixel(14), 4u);
  uint16_t code = 0;
  // Codes have no fixed size, so reaching index 1 means stepping over both fonts of the first
  // code, to byte 340.
  ASSERT_EQ(DrcsDataStructure_getCharacterCode(d.data(), n, 1, &code), 0u);
  EXPECT_EQ(code, 0x4122);
  EXPECT_EQ(DrcsDataStructure_getSetOfCharacterCode(code), 0x41);
  EXPECT_EQ(DrcsDataStructure_getValueOfCharacterCode(code), 0x22);
  uint8_t v = 0;
  EXPECT_EQ(DrcsDataStructure_getNumberOfFont(d.data(), n, 0, &v), 0u);
  EXPECT_EQ(v, 2);
  // Font 0 of the first code is geometric and carries no depth, so the reader must refuse it and
  // not return a byte of its data.
  EXPECT_EQ(DrcsDataStructure_getDepth(d.data(), n, 0, 0, &v), kCaptionReadFailed);  // geometric
  const uint8_t* pattern = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(DrcsDataStructure_getPatternData(d.data(), n, 0, 1, &pattern, &size), 0u);
  EXPECT_EQ(size, 324u);
  EXPECT_EQ(DrcsDataStructure_getWidth(d.data(), n, 0, 1, &v), 0u);
  EXPECT_EQ(v, 36);
  ASSERT_EQ(DrcsDataStructure_getPatternData(d.data(), n, 1, 0, &pattern, &size), 0u);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(pattern[0], 0x55);
  // One byte less leaves 31 of the 32 pattern bytes that 16 x 16 at 1 bit needs, so no partial
  // pattern is returned.
  EXPECT_EQ(DrcsDataStructure_getPatternData(d.data(), n - 1, 1, 0, &pattern, &size), kCaptionReadFailed);
  EXPECT_EQ(DrcsDataStructure_getCharacterCode(d.data(), n, 2, &code), kCaptionReadFailed);
}

}  // namespace
