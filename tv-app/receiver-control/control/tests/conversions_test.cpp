// The receiver's text and record conversions: channel records of the default broadcast against
// its channel map, programme records of EPG events (under two host time zones), the private-use
// remapping, Shift_JIS against the C library's converter, and the char-code rules.
#include <gtest/gtest.h>
#include <iconv.h>
#include <picojson.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/broadcast/special_char.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/jst.h"
#include "tv-app/receiver-control/control/receiver_conversions.h"
#include "tv-app/receiver/vantor/epg_event.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace tsgen = quarn::tsgen;

// UTF-8 to UTF-16LE bytes with the decoder's two-byte terminator.
Bytes utf16le(const std::string& utf8) {
  Bytes out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = uint8_t(utf8[i]);
    // The lead byte tells how many continuation bytes follow, and 0x3F shifted right by that count
    // masks off the length bits: 0x1F, 0x0F or 0x07. For E3 83 86, extra is 2, cp starts at 3,
    // then becomes 0xC3 and 0x30C6. The input must be well-formed UTF-8, as the inner loop reads
    // the continuation bytes without checking them or the end of the string.
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
    i += extra + 1;
    auto put = [&](uint32_t u) {
      out.push_back(uint8_t(u));
      out.push_back(uint8_t(u >> 8));
    };
    // Code points above the 16-bit range become a surrogate pair. For U+1F600 the offset is
    // 0xF600, so the units are 0xD83D and 0xDE00, stored as 3D D8 00 DE.
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  // The terminator is part of the result because the converters count it in the lengths they
  // report. An empty string therefore gives two bytes, not none.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Shift_JIS through the C library (an independent converter), with the one-byte terminator.
Bytes iconv_sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning Bytes cannot do.
  EXPECT_NE(cd, iconv_t(-1));
  std::string in = utf8;
  // Large enough for any input: a character takes at least one byte in UTF-8 and at most two in
  // Shift_JIS.
  Bytes out(in.size() * 2 + 8);
  char* ip = in.data();
  char* op = reinterpret_cast<char*>(out.data());
  size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
  iconv_close(cd);
  // iconv lowers ol by what it writes, so the buffer size minus ol is the number of bytes
  // produced.
  out.resize(out.size() - ol);
  out.push_back(0);
  return out;
}

// Copies a record's field with the length the record itself reports, so one comparison checks
// length and content together. At least n bytes must be readable at p.
Bytes field(const uint8_t* p, uint32_t n) { return Bytes(p, p + n); }

// The channel map serves as the expected answer: each service in it is rebuilt as a library
// channel, converted to a record, compared with the map, and converted back.
TEST(ReceiverConversions, ChannelRecordsOfTheDefaultBroadcastCarryTheChannelMapNames) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(1800000000);
  const std::string json = tsgen::channel_map_json(spec, tsgen::GenerateOptions{},
                                                   std::vector<uint64_t>(spec.streams.size(), 4200000));
  picojson::value map;
  // picojson::parse returns an error text, empty on success. The test stops here on failure
  // because everything below reads from the parsed map.
  ASSERT_EQ(picojson::parse(map, json), "");
  int services = 0;
  for (const picojson::value& ts : map.get("transport_streams").get<picojson::array>()) {
    const std::string tsName = ts.get("ts_name").get<std::string>();
    const uint32_t hz = uint32_t(ts.get("frequency_khz").get<double>()) * 1000u;
    const bool terrestrial = ts.get("wave").get<std::string>() == "terrestrial";
    for (const picojson::value& s : ts.get("services").get<picojson::array>()) {
      const std::string name = s.get("name").get<std::string>();
      CVantorChannel channel;
      const Bytes aribName = tsgen::arib(name), aribTs = tsgen::arib(tsName);
      // The full names are compared later, so a name longer than the library field has to stop the
      // test rather than show up as a conversion error.
      ASSERT_LE(aribName.size(), CVantorChannel::kNameBytes) << name;
      ASSERT_LE(aribTs.size(), CVantorChannel::kNameBytes) << tsName;
      channel.setServiceName(aribName.data(), unsigned(aribName.size()));
      channel.setTsName(aribTs.data(), unsigned(aribTs.size()));
      channel.network_id = uint16_t(ts.get("original_network_id").get<double>());
      channel.transport_stream_id = uint16_t(ts.get("transport_stream_id").get<double>());
      channel.service_id = uint16_t(s.get("service_id").get<double>());
      // convertServiceType is a pair of overloads chosen by argument type. The uint8_t cast
      // selects broadcast code to library type; the record conversion goes the other way, so the
      // record must end up with the map's code again.
      channel.service_type = ReceiverConversions::convertServiceType(uint8_t(s.get("service_type").get<double>()));
      channel.physical_frequency = int32_t(hz);
      channel.remote_control_number = int32_t(ts.get("remote_control_key_id").get<double>());
      // From here on the values come from the test, not the map. They differ from each other, so a
      // record field filled from the wrong source fails its check.
      channel.three_digit_number = 11;
      channel.branch_number = 1;
      channel.affiliation_count = 2;
      channel.affiliation_ids[0] = 7;
      channel.affiliation_ids[1] = 9;
      channel.reception_level = 55;

      IReceiverParam::Channel record{};
      // The char code argument names the coding wanted for the names. Asking for the 8-unit code
      // does not hand the broadcast bytes on: the names are decoded and the record is marked
      // UTF-16LE.
      ReceiverConversions::convertChannel(record, channel, IReceiverParam::kCharAribEightUnit, false, 0);
      EXPECT_EQ(record.charCode, IReceiverParam::kCharUtf16Le);
      EXPECT_EQ(field(record.serviceName, record.serviceNameLength), utf16le(name)) << name;
      EXPECT_EQ(field(record.tsName, record.tsNameLength), utf16le(tsName)) << tsName;
      EXPECT_EQ(record.serviceType, uint8_t(s.get("service_type").get<double>()));
      EXPECT_EQ(record.networkId, channel.network_id);
      EXPECT_EQ(record.transportStreamId, channel.transport_stream_id);
      EXPECT_EQ(record.serviceId, channel.service_id);
      EXPECT_EQ(record.frequency, hz);
      // The library channel was never given a channel number, so the conversion has to derive the
      // record's number itself. The result is compared for terrestrial streams only.
      if (terrestrial) {
        EXPECT_EQ(record.channelNumber, int32_t(ts.get("channel").get<double>()));
      }
      EXPECT_EQ(record.remoteControlNumber, channel.remote_control_number);
      EXPECT_EQ(record.recordWord, 55);
      EXPECT_EQ(record.threeDigitNumber, 11);
      EXPECT_EQ(record.branchNumber, 1);
      ASSERT_EQ(record.affiliationIdCount, 2);
      EXPECT_EQ(record.affiliationIds[1], 9);
      EXPECT_EQ(ReceiverConversions::getBroadcastWave(channel),
                terrestrial ? IReceiverParam::kWaveTerrestrial
                            : ts.get("wave").get<std::string>() == "bs" ? IReceiverParam::kWaveBs
                                                                        : IReceiverParam::kWaveCs);

      // Back to a library channel: every number, no names, the record's char code handed back.
      CVantorChannel back;
      // An impossible starting value, so the check below proves that the conversion wrote the
      // code.
      int32_t listCode = -5;
      ReceiverConversions::convertChannel(back, listCode, record);
      EXPECT_EQ(listCode, IReceiverParam::kCharUtf16Le);
      EXPECT_EQ(back.service_type, channel.service_type);
      EXPECT_EQ(back.physical_frequency, channel.physical_frequency);
      EXPECT_EQ(back.reception_level, 55);
      EXPECT_EQ(back.service_name_length, 0);
      EXPECT_EQ(back.ts_name_length, 0);
      // Names do not travel back from a record. Once they are put back by hand, equality shows
      // that nothing else the comparison looks at was lost on the round trip.
      back.setServiceName(aribName.data(), unsigned(aribName.size()));
      back.setTsName(aribTs.data(), unsigned(aribTs.size()));
      EXPECT_TRUE(back == channel) << name;
      ++services;
    }
  }
  // Without a lower bound the test would pass on an empty channel map, having compared nothing.
  EXPECT_GE(services, 8);
}

TEST(ReceiverConversions, ChannelNamesByCharCode) {
  CVantorChannel channel;
  // 19 hiragana and a line break (two units): 22 units with the terminator, 44 bytes.
  Bytes tooLong(19, 0xA4);
  tooLong.push_back(0x0D);
  const Bytes fits(20, 0xA4);  // 20 units and the terminator: exactly 42 bytes
  // One channel carries both the name that is too long and the one that just fits, so the test
  // also shows that the first does not spoil the second.
  channel.setServiceName(tooLong.data(), unsigned(tooLong.size()));
  channel.setTsName(fits.data(), unsigned(fits.size()));
  IReceiverParam::Channel record{};
  ReceiverConversions::convertChannel(record, channel, IReceiverParam::kCharAribEightUnit, false, 0);
  // A name that does not fit is dropped whole, with length 0, and not cut short.
  EXPECT_EQ(record.serviceNameLength, 0);
  EXPECT_EQ(record.tsNameLength, 42);
  EXPECT_EQ(record.tsName[0], 0x44);  // U+3044
  EXPECT_EQ(record.tsName[1], 0x30);

  // For these codes the broadcast bytes are copied as they are, with no decoding and no
  // terminator. The service name that overflowed above is just 20 raw bytes and passes.
  for (int32_t code : {1, 2, 3}) {
    IReceiverParam::Channel copied{};
    ReceiverConversions::convertChannel(copied, channel, code, false, 0);
    EXPECT_EQ(copied.charCode, code);
    EXPECT_EQ(field(copied.serviceName, copied.serviceNameLength), tooLong);
    EXPECT_EQ(field(copied.tsName, copied.tsNameLength), fits);
  }
  IReceiverParam::Channel other{};
  // Values set beforehand show what an unknown code touches: both lengths are cleared, while the
  // record's char code stays at 77.
  other.charCode = 77;
  other.tsNameLength = other.serviceNameLength = 9;
  ReceiverConversions::convertChannel(other, channel, 4, false, 0);
  EXPECT_EQ(other.charCode, 77);
  EXPECT_EQ(other.tsNameLength, 0);
  EXPECT_EQ(other.serviceNameLength, 0);
  // A record char code outside 0-3 leaves the list's code alone.
  int32_t listCode = 1;
  ReceiverConversions::convertChannel(channel, listCode, other);
  EXPECT_EQ(listCode, 1);
}

TEST(ReceiverConversions, ServiceTypesBroadcastTypesAndWaves) {
  const struct {
    uint8_t arib;
    VantorServiceType library;
  } types[] = {{0x01, 0}, {0x02, 1}, {0xC0, 2}, {0xA1, 3}, {0xA5, 7}, {0xAA, 12}, {0xC2, 13},
               {0xAB, 14}, {0x00, 14}, {0xC1, 14}, {0xFF, 14}};
  for (const auto& t : types) EXPECT_EQ(ReceiverConversions::convertServiceType(t.arib), t.library) << int(t.arib);
  // The inner call turns a library type into its broadcast code and the outer call turns it back.
  // The range stops at 13 because 14 gathers every unlisted code and cannot be undone: 0xC1
  // becomes 14, and 14 becomes 0x01.
  for (VantorServiceType v = 0; v <= 13; ++v)
    EXPECT_EQ(ReceiverConversions::convertServiceType(ReceiverConversions::convertServiceType(v)), v);
  EXPECT_EQ(ReceiverConversions::convertServiceType(VantorServiceType(14)), 0x01);
  EXPECT_EQ(ReceiverConversions::convertServiceType(VantorServiceType(99)), 0x01);

  const struct {
    uint16_t nid;
    int32_t type;
  } networks[] = {{4, 2}, {6, 3}, {7, 3}, {0x200, 1}, {5, 0}, {0x7FE1, 0}, {1, 0}};
  // getBroadcastType takes either a network id, as here, or a wave, as below, and both give the
  // same numbering. Ids without a rule of their own, such as 5 and 1, fall to 0, the terrestrial
  // value.
  for (const auto& n : networks) EXPECT_EQ(ReceiverConversions::getBroadcastType(n.nid), n.type) << n.nid;
  EXPECT_EQ(ReceiverConversions::getBroadcastType(IReceiverParam::kWaveBs), 2);
  EXPECT_EQ(ReceiverConversions::getBroadcastType(IReceiverParam::kWaveCs), 3);
  EXPECT_EQ(ReceiverConversions::getBroadcastType(IReceiverParam::kWaveMobile), 1);
  EXPECT_EQ(ReceiverConversions::getBroadcastType(IReceiverParam::kWaveTerrestrial), 0);
  // A value that is not one single wave also falls back to 0.
  EXPECT_EQ(ReceiverConversions::getBroadcastType(IReceiverParam::BroadcastWave(3)), 0);
  CVantorChannel mobile;
  mobile.network_id = 0x200;
  EXPECT_EQ(ReceiverConversions::getBroadcastWave(mobile), IReceiverParam::kWaveMobile);
}

TEST(ReceiverConversions, PrivateUseRemappingTable) {
  const uint16_t table[][2] = {
      {0xE080, 0x3402}, {0xE082, 0x351F}, {0xE083, 0x8A79}, {0xE085, 0xFA11}, {0xE086, 0x37E2}, {0xE08F, 0x3EDA},
      {0xE090, 0x4093}, {0xE094, 0x4264}, {0xE2F0, 0x2049}, {0xE2FF, 0x3251}, {0xE380, 0x3252}, {0xE381, 0x3253},
      {0xE382, 0x3254}, {0xE39D, 0x3255}, {0xE39E, 0x3256}, {0xE39F, 0x3257}, {0xE3A0, 0x3258}, {0xE3A1, 0x3259},
      {0xE3A2, 0x325A}, {0xE3A3, 0x24EB}, {0xE3A4, 0x24EC}, {0xE3A5, 0x325B},
      // neighbours and ordinary characters stay
      {0xE081, 0xE081}, {0xE084, 0xE084}, {0xE3A6, 0xE3A6}, {0xE07F, 0xE07F}, {0x3042, 0x3042}, {0x0041, 0x0041}};
  Bytes units;
  // All table entries go into one buffer, low byte first, so a single call must remap some units
  // and pass over their neighbours. 0xE080 goes in as 80 E0 and must come out as 02 34.
  for (const auto& t : table) {
    units.push_back(uint8_t(t[0]));
    units.push_back(uint8_t(t[0] >> 8));
  }
  units.push_back(0x80);  // an odd trailing byte is not a unit
  // The conversion works in place. The length is in bytes, not units, which is why an odd length
  // can occur at all.
  ReceiverConversions::convertArib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter(units.data(),
                                                                                        uint32_t(units.size()));
  for (size_t i = 0; i < std::size(table); ++i)
    EXPECT_EQ(units[2 * i] | units[2 * i + 1] << 8, table[i][1]) << std::hex << table[i][0];
  EXPECT_EQ(units.back(), 0x80);
}

// Additional kanji 86/6 (8-unit bytes of G0 kanji): the plain converter gives U+4246, the JIS
// X 0213:2004-compatible one U+4264.
const Bytes kKanji86_6 = {0x76, 0x26};

TEST(ReceiverConversions, Utf16WithAndWithoutTheJisVariant) {
  const Bytes& symbol = kKanji86_6;
  uint8_t out[8];
  // The length argument works both ways: capacity going in, bytes written including the terminator
  // coming out. It has to be reset before every call, or the next one would see a capacity of 4.
  uint32_t n = sizeof out;
  ASSERT_TRUE(ReceiverConversions::toUtf16LE(symbol.data(), 2, out, n, true, 0));
  EXPECT_EQ(field(out, n), (Bytes{0x46, 0x42, 0, 0}));
  n = sizeof out;
  ASSERT_TRUE(ReceiverConversions::toUtf16LE(symbol.data(), 2, out, n, false, 0));
  EXPECT_EQ(field(out, n), (Bytes{0x64, 0x42, 0, 0}));
  // Variant off: what the compatible converter decodes, not remapped afterwards.
  uint8_t compatible[8];
  uint32_t nc = sizeof compatible;
  // The flag has the opposite sense here: psiSiCharDecode with true is expected to match toUtf16LE
  // with false.
  ASSERT_TRUE(ReceiverConversions::psiSiCharDecode(symbol.data(), 2, compatible, nc, true, 0));
  EXPECT_EQ(field(out, n), field(compatible, nc));

  // The exported function: the JIS variant on, nothing written when the text does not fit.
  const std::string text = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ABC";  // テスト ABC
  const Bytes arib = tsgen::arib(text);
  uint8_t buffer[64];
  memset(buffer, 0xAA, sizeof buffer);
  // The text is seven characters, 14 bytes plus a two-byte terminator, so 15 is one byte short.
  // The call must fail, leave the size at 15 and leave the 0xAA fill untouched.
  uint32_t size = uint32_t(utf16le(text).size()) - 1;
  EXPECT_EQ(convertToUtf16LE(arib.data(), uint32_t(arib.size()), buffer, &size), -1);
  EXPECT_EQ(size, utf16le(text).size() - 1);
  EXPECT_EQ(buffer[0], 0xAA);
  size = sizeof buffer;
  // The exported function answers 0 for success and -1 for failure, unlike the bool of toUtf16LE.
  ASSERT_EQ(convertToUtf16LE(arib.data(), uint32_t(arib.size()), buffer, &size), 0);
  EXPECT_EQ(field(buffer, size), utf16le(text));
  size = sizeof buffer;
  ASSERT_EQ(convertToUtf16LE(symbol.data(), 2, buffer, &size), 0);
  EXPECT_EQ(field(buffer, size), (Bytes{0x46, 0x42, 0, 0}));
  EXPECT_EQ(convertToUtf16LE(arib.data(), uint32_t(arib.size()), buffer, nullptr), -1);
}

TEST(ReceiverConversions, ShiftJisAgreesWithTheCLibrary) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(1800000000);
  std::vector<std::string> texts = {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE6\x94\xBE\xE9\x80\x81",  // テスト放送
                                    "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE6\xBC\xA2\xE5\xAD\x97"};  // あいう漢字
  for (const auto& ts : spec.streams)
    for (const auto& s : ts.services) texts.push_back(s.name);
  int compared = 0;
  for (const std::string& text : texts) {
    // Only texts whose every character has a two-byte code: ASCII letters are full width in
    // the broadcast but single bytes in the C library's input.
    if (std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) continue;
    const Bytes arib = tsgen::arib(text);
    uint8_t out[128];
    uint32_t n = sizeof out;
    ASSERT_TRUE(ReceiverConversions::toSjis(arib.data(), uint32_t(arib.size()), out, n, 0)) << text;
    EXPECT_EQ(field(out, n), iconv_sjis(text)) << text;
    // Through convertText with char code 1 (into the 8-bit buffer).
    uint8_t out8[128] = {}, out16[128] = {};
    uint32_t length = sizeof out8;
    ReceiverConversions::convertText(out8, out16, length, arib.data(), uint32_t(arib.size()),
                                     IReceiverParam::kCharShiftJis, false, 0);
    EXPECT_EQ(field(out8, length), iconv_sjis(text));
    EXPECT_EQ(out16[0], 0);
    ++compared;
  }
  // The two fixed texts are certain to be compared, so reaching three needs at least one service
  // name of the broadcast without single-byte characters.
  EXPECT_GE(compared, 3);
  // A capacity one byte short fails and leaves the output alone.
  const Bytes arib = tsgen::arib(texts[0]);
  uint8_t out[128];
  memset(out, 0x55, sizeof out);
  // Five two-byte characters and the terminator need 11 bytes. With 10, the text itself would fit
  // but not its terminator, and that must count as failure.
  uint32_t n = uint32_t(iconv_sjis(texts[0]).size()) - 1;
  EXPECT_FALSE(ReceiverConversions::toSjis(arib.data(), uint32_t(arib.size()), out, n, 0));
  EXPECT_EQ(out[0], 0x55);
}

TEST(ReceiverConversions, TextByCharCode) {
  const Bytes source = tsgen::arib("\xE3\x81\x82");  // あ
  // Each case gives the inputs, the length expected after the call, and which of the two output
  // buffers should have been written. A result that does not fit gives length 0, while an unknown
  // code leaves the length at the capacity passed in, so 16 there does not mean 16 bytes of text.
  struct Case {
    const char* what;
    int32_t code;
    uint32_t sourceLength, capacity;
    uint32_t length;  // after
    bool in8, in16;
  } cases[] = {
      {"unchanged", 0, uint32_t(source.size()), 16, uint32_t(source.size()), true, false},
      {"unchanged, empty source", 0, 0, 16, 0, false, false},
      {"unchanged, over capacity", 0, uint32_t(source.size()), uint32_t(source.size()) - 1, 0, false, false},
      {"UTF-16LE", 2, uint32_t(source.size()), 16, 4, false, true},
      {"UTF-16LE over capacity", 2, uint32_t(source.size()), 3, 0, false, false},
      {"Shift_JIS", 1, uint32_t(source.size()), 16, 3, true, false},
      {"unknown code", 3, uint32_t(source.size()), 16, 16, false, false},
      {"negative code", -1, uint32_t(source.size()), 16, 16, false, false},
  };
  for (const Case& c : cases) {
    uint8_t out8[16] = {}, out16[16] = {};
    uint32_t length = c.capacity;
    ReceiverConversions::convertText(out8, out16, length, source.data(), c.sourceLength, c.code, false, 0);
    EXPECT_EQ(length, c.length) << c.what;
    // A non-zero first byte stands for a written buffer. This works because the text begins with a
    // non-zero byte in all three codings.
    EXPECT_EQ(out8[0] != 0, c.in8) << c.what;
    EXPECT_EQ(out16[0] != 0, c.in16) << c.what;
  }
}

// Joins descriptors into one loop in the order given. That order matters: the checks on genres,
// audio components and extended items expect it in the record.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A library event filled from broadcast-coded fields and a descriptor loop. The member is public
// so that a test can overwrite fields afterwards, as the undefined-time case does.
struct Event {
  Event(int64_t jst, const Bytes& loop, uint16_t sid = 0x0400) {
    EXPECT_EQ(event.initialize(), 0u);
    tsgen::ByteWriter w;
    tsgen::put_mjd_time(w, jst);
    tsgen::put_bcd_duration(w, 5400);
    const Bytes fixed = w.take();
    // The writer holds eight bytes: five of start time (a two-byte day number and BCD hours,
    // minutes, seconds) and three of BCD duration. 5400 seconds is written as 01 30 00.
    std::copy(fixed.begin(), fixed.begin() + 5, event.startTime);
    std::copy(fixed.begin() + 5, fixed.end(), event.duration);
    event.serviceId = sid;
    event.eventId = 0x1234;
    event.status = 2;
    event.freeCaMode = 1;
    // Walks the loop by tag and length: the second byte counts the body, so a descriptor spans
    // that plus two. The group descriptor with its five-byte body advances by seven. The whole
    // descriptor, header included, goes to setDescriptor, and its length byte must not point past
    // the end of the loop.
    for (size_t at = 0; at + 2 <= loop.size();) {
      const size_t n = 2u + loop[at + 1];
      EXPECT_EQ(event.setDescriptor(loop.data() + at, uint32_t(n)), 0u);
      at += n;
    }
  }
  CEPGEvent event;
};

// Sets the process time zone for one scope and restores it on the way out, including when a fatal
// assertion returns early. The environment belongs to the whole process, so no other thread should
// depend on it meanwhile.
class HostZone {
 public:
  explicit HostZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // The text is copied because the pointer from getenv may no longer be valid after setenv.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed TZ at once.
    tzset();
  }
  ~HostZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Keeps an unset TZ apart from an empty one: unset means the system's default zone, empty means
  // UTC.
  bool had_ = false;
  std::string old_;
};

TEST(ReceiverConversions, ProgrammeRecordFromAnEvent) {
  const std::string title = "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9";  // ニュース
  const std::string text = "\xE4\xBB\x8A\xE6\x97\xA5";                            // 今日
  std::vector<std::string> names, values;
  // Eighteen items, two more than a record holds. Each name ends in a different character, from
  // U+3041 upwards, while the values are all alike, so the names reveal any item lost or out of
  // order.
  for (int i = 0; i < 18; ++i) {
    names.push_back(std::string("\xE9\xA0\x85\xE3\x81") + char(0x81 + i));  // 項 and a hiragana of its own
    values.push_back("\xE5\x80\xA4");                     // 値
  }
  std::vector<tsgen::ExtendedItem> items;
  for (int i = 0; i < 18; ++i) items.push_back({names[i], values[i]});
  const tsgen::Genre genres[] = {{0x0, 0x1}, {0x7, 0x3}};
  // In the last descriptor, 0x11 is group type 1 with one event; 04 01 and 00 01 are that event's
  // service and event ids.
  const Bytes loop = cat({tsgen::short_event_descriptor(title, text),
                          tsgen::component_descriptor(0x01, 0xB3, 0x00, ""),
                          tsgen::audio_component_descriptor(0x03, 0x10, 0x0F, true, 3, 7, ""),
                          tsgen::audio_component_descriptor(0x02, 0x11, 0x0F, false, 3, 7, ""),
                          tsgen::audio_component_descriptor(0x09, 0x12, 0x0F, false, 3, 7, ""),
                          tsgen::content_descriptor(genres), tsgen::extended_event_descriptors(items),
                          tsgen::descriptor(0xD6, Bytes{0x11, 0x04, 0x01, 0x00, 0x01})});
  // 2027-01-15 08:00:00 Japan time, as its broadcast fields read as if they were UTC.
  constexpr int64_t kJst = 1800000000;
  for (const char* zone : {"UTC", "America/New_York"}) {
    HostZone hostZone(zone);
    Event e(kJst, loop);
    IReceiverParam::Program record{};
    // convertProgram reads the wanted text coding from the record itself, so it must be set before
    // the call. convertChannel takes it as an argument instead.
    record.charCode = IReceiverParam::kCharUtf16Le;
    ReceiverConversions::convertProgram(record, e.event, false, 0);
    // The same number is expected in both zones. Going through the host's local time would shift
    // it by five hours, 18000 seconds, in New York.
    EXPECT_EQ(record.startTime, kJst) << zone;
    EXPECT_EQ(record.duration, 5400);
    EXPECT_EQ(record.statusFlag, 1);
    EXPECT_EQ(record.eventId, 0x1234);
    EXPECT_EQ(field(record.title, uint32_t(record.titleLength)), utf16le(title));
    EXPECT_EQ(field(record.description, uint32_t(record.descriptionLength)), utf16le(text));
    EXPECT_EQ(record.notShareSource, 1);  // the group names service 0x0401's event 1
    EXPECT_EQ(record.shareServiceId, 0x0401);
    EXPECT_EQ(record.shareEventId, 0x0001);
    EXPECT_EQ(record.componentFlag, 1);
    EXPECT_EQ(record.componentType, 0xB3);
    EXPECT_EQ(record.componentTag, 0x00);
    ASSERT_EQ(record.genreCount, 2);
    EXPECT_EQ(record.genres[1].contentNibbles, 0x73);
    // Whatever the field's name suggests, these bytes are the genres again: 0x01 and 0x73 from the
    // content descriptor, then 0xFF where there is no third genre.
    EXPECT_EQ(record.videoInfo[0], 0x01);
    EXPECT_EQ(record.videoInfo[1], 0x73);
    EXPECT_EQ(record.videoInfo[2], 0xFF);
    EXPECT_EQ(record.audioFlag, 1);
    EXPECT_EQ(record.audioCount, 2);  // the first two of three
    EXPECT_EQ(record.audio[0], 0x03);
    EXPECT_EQ(record.audio[1], 0x02);
    EXPECT_EQ(record.freeFlag, 1);
    EXPECT_EQ(record.extraByte, 0xFF);
    // Fatal because the loop below indexes sixteen items.
    ASSERT_EQ(record.extendedItemCount, 16);  // the first sixteen of eighteen
    for (int i = 0; i < 16; ++i) {
      const auto& item = record.extendedItems[i];
      EXPECT_EQ(field(item.name, uint32_t(item.nameLength)), utf16le(names[i])) << i;
      EXPECT_EQ(field(item.text, uint32_t(item.textLength)), utf16le(values[i])) << i;
    }
  }
}

TEST(ReceiverConversions, ProgrammeRecordEdges) {
  // Undefined start and duration, no descriptors but the short event, texts as broadcast.
  Event e(0, tsgen::short_event_descriptor("AB", ""));
  // All bits set is how the broadcast marks a start time or duration as undefined.
  std::fill(e.event.startTime, e.event.startTime + 5, 0xFF);
  std::fill(e.event.duration, e.event.duration + 3, 0xFF);
  IReceiverParam::Program record{};
  record.charCode = IReceiverParam::kCharAribEightUnit;
  // Preset so that the zeros expected below prove that the fields were written, not skipped.
  record.startTime = 77;
  record.duration = 77;
  ReceiverConversions::convertProgram(record, e.event, false, 0);
  EXPECT_EQ(record.startTime, 0);
  EXPECT_EQ(record.duration, 0);
  // In the 8-unit code the title is the broadcast bytes themselves, with no terminator counted.
  EXPECT_EQ(field(record.title, uint32_t(record.titleLength)), tsgen::arib("AB"));
  EXPECT_EQ(record.descriptionLength, 0);
  EXPECT_EQ(record.componentFlag, 0);
  EXPECT_EQ(record.componentType, 0);
  // Absence needs a value of its own, since 0x00 is a real component tag, as the full record above
  // shows. Missing audio entries are marked with -1 in the same way.
  EXPECT_EQ(record.componentTag, 0xFF);
  EXPECT_EQ(record.audioCount, 0);
  EXPECT_EQ(record.audio[0], -1);
  EXPECT_EQ(record.audio[1], -1);
  EXPECT_EQ(record.genreCount, 0);
  EXPECT_EQ(record.notShareSource, 0);
  EXPECT_EQ(record.extendedItemCount, 0);
}

}  // namespace
