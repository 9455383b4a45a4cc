/*
 * Feeds JSON text to parse_channel_map and checks what arrives in the ChannelMap: files, services,
 * optional signal values, or a refusal with an error text. A parsed map is then queried through
 * find, which matches wave and frequency within a tolerance and, for satellite, the transport
 * stream id. File paths are compared as text; no stream is read.
 */
#include "platform/tuner-device/channel_map.h"

#include <gtest/gtest.h>

namespace quarn::tuner_device {
namespace {

TEST(ChannelMap, ParsesEntriesAndResolvesRelativeFiles) {
  ChannelMap m;
  std::string err;
  ASSERT_TRUE(parse_channel_map(R"({"transport_streams": [
      {"wave": "terrestrial", "frequency": 557142857, "transport_stream_id": 32736, "network_id": 32736,
       "file": "gr1.ts", "services": [{"service_id": 1024, "name": "One"}, 1025]},
      {"wave": "BS", "frequency_khz": 11727480, "tsid": 16400, "file": "/abs/bs.ts"},
      {"wave": 2, "frequency": "0x10", "ts_id": 1, "path": "cs.ts"}]})",
                                "/maps", &m, &err))
      << err;
  ASSERT_EQ(m.streams.size(), 3u);
  EXPECT_EQ(m.streams[0].file, "/maps/gr1.ts");
  ASSERT_EQ(m.streams[0].services.size(), 2u);
  EXPECT_EQ(m.streams[0].services[0].name, "One");
  EXPECT_EQ(m.streams[0].services[1].service_id, 1025);
  EXPECT_EQ(m.streams[1].file, "/abs/bs.ts");
  // A number may come as a string with a hex prefix: "0x10" is 16.
  EXPECT_EQ(m.streams[2].frequency, 16u);
  // The kHz key is scaled by 1000: 11,727,480 kHz gives 11,727,480,000 Hz, more than 32 bits hold,
  // so the field has to be wider.
  EXPECT_EQ(m.streams[1].frequency, 11727480000u);
  EXPECT_EQ(m.find(1, 11727480000u, 16400), &m.streams[1]);
  // 480 kHz off still matches; the next line is 1,000 kHz off and does not.
  EXPECT_EQ(m.find(1, 11727000000u, 16400), &m.streams[1]);
  EXPECT_EQ(m.find(1, 11726480000u, 16400), nullptr) << "a whole MHz off";
  EXPECT_EQ(m.find(0, 11727480000u, 16400), nullptr);
  EXPECT_EQ(m.find(0, 557142000, 32736), &m.streams[0]);
  // Terrestrial tunings name no transport stream id: the carrier alone decides.
  EXPECT_EQ(m.find(0, 557142857, 0), &m.streams[0]);
  EXPECT_EQ(m.find(0, 557142857, 1), &m.streams[0]);
  // A satellite frequency after the 10,678 MHz converter: BS-1 arrives as 1,049 MHz.
  EXPECT_EQ(m.find(1, 1049000000u, 16400), &m.streams[1]);
  EXPECT_EQ(m.find(1, 1049000000u, 16401), nullptr) << "satellite carriers need their TSID";
  // 11,727.48 MHz less 10,678 MHz is 1,049.48 MHz. So 1,049 MHz is 0.48 MHz off and matches, while
  // 1,048 MHz is 1.48 MHz off and does not.
  EXPECT_EQ(m.find(1, 1048000000u, 16400), nullptr);
  // A bare list is a map too.
  ASSERT_TRUE(parse_channel_map(R"([{"wave": 0, "frequency": 1, "tsid": 2, "file": "x.ts"}])", "", &m, &err));
  EXPECT_EQ(m.streams[0].file, "x.ts");
}

TEST(ChannelMap, CarrierSignalReplacesOnlyTheFieldsItNames) {
  ChannelMap m;
  std::string err;
  ASSERT_TRUE(parse_channel_map(R"([
      {"wave": 0, "frequency": 1, "tsid": 2, "file": "a.ts", "signal": {"cn": 16, "ber": 0.39001}},
      {"wave": 0, "frequency": 2, "tsid": 3, "file": "b.ts", "signal": {"agc": 7}},
      {"wave": 0, "frequency": 3, "tsid": 4, "file": "c.ts"}])",
                                "", &m, &err))
      << err;
  ASSERT_EQ(m.streams.size(), 3u);
  EXPECT_TRUE(m.streams[0].signal.present && m.streams[0].signal.has_cn && m.streams[0].signal.has_ber);
  // A flag per field tells a value that was given from one that was left out, so the number alone
  // need not carry that meaning.
  EXPECT_FALSE(m.streams[0].signal.has_agc);
  EXPECT_EQ(m.streams[0].signal.cn, 16u);
  EXPECT_FLOAT_EQ(m.streams[0].signal.ber, 0.39001f);
  EXPECT_TRUE(m.streams[1].signal.has_agc && !m.streams[1].signal.has_cn);
  EXPECT_EQ(m.streams[1].signal.agc, 7u);
  EXPECT_FALSE(m.streams[2].signal.present);
}

TEST(ChannelMap, RejectsMalformedMaps) {
  // Apart from the texts that are no list of entries at all, a case spoils one point of a plain
  // entry, such as 65536 for a 16-bit id, so the refusal can be traced to that point.
  const char* bad[] = {
      "not json",
      R"({"nothing": []})",
      R"([{"wave": 3, "frequency": 1, "tsid": 2, "file": "x"}])",
      R"([{"wave": "uhf", "frequency": 1, "tsid": 2, "file": "x"}])",
      R"([{"wave": 0, "frequency": -1, "tsid": 2, "file": "x"}])",
      R"([{"wave": 0, "frequency": 1.5, "tsid": 2, "file": "x"}])",
      R"([{"wave": 0, "frequency": 1, "tsid": 65536, "file": "x"}])",
      R"([{"wave": 0, "frequency_khz": "fast", "tsid": 1, "file": "x"}])",
      R"([{"wave": 0, "frequency": 1, "tsid": 2}])",
      R"([{"wave": 0, "frequency": 1, "tsid": 2, "file": "x", "services": [70000]}])",
      R"([{"wave": 0, "frequency": 1, "tsid": 2, "file": "x", "services": 5}])",
      R"([7])",
      R"([{"wave": 0, "frequency": 1, "tsid": 2, "file": "x", "signal": 16}])",
      R"([{"wave": 0, "frequency": 1, "tsid": 2, "file": "x", "signal": {"cn": -1}}])",
      R"([{"wave": 0, "frequency": 1, "tsid": 2, "file": "x", "signal": {"ber": "high"}}])",
  };
  for (const char* json : bad) {
    // Fresh per case: an error text left over from the case before would satisfy the check below.
    ChannelMap m;
    std::string err;
    EXPECT_FALSE(parse_channel_map(json, "/d", &m, &err)) << json;
    EXPECT_FALSE(err.empty()) << json;
  }
}

}  // namespace
}  // namespace quarn::tuner_device
