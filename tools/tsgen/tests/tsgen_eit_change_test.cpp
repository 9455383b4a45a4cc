/*
 * Checks that a programme change given as text is parsed, and that a generated stream shows such
 * changes from their second on. The second test makes nine seconds of tables with two changes to
 * the programme on air, then reads PID 0x12 twice: once for the length and version of the present
 * event, once for those of the schedule. Lengths are compared as the three BCD bytes sent, so
 * bcd_of must encode as the generator does.
 */
#include <set>
// --eit-change: a programme whose times change at a stream second, in present/following and in
// the schedule, with new versions; an open end is sent as all ones.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/tests/ts_reader.h"

namespace quarn::tsgen {
namespace {

constexpr int64_t kNowUtc = 1797325200;  // 2026-12-15 18:00:00 JST

struct EventFields {
  uint8_t version;
  uint16_t event_id;
  uint32_t duration_bcd;
};

// Section 0 (present) of the actual p/f of a service, in stream order.
std::vector<EventFields> present_events(const Bytes& ts, uint16_t service_id, uint8_t table_id) {
  std::vector<testing::Packet> packets;
  EXPECT_TRUE(testing::split_packets(ts, 188, packets));
  std::vector<EventFields> out;
  for (const auto& s : testing::sections_of(packets, 0x12)) {
    // An event starts at byte 14 with 12 fixed bytes, so the size test covers the reads up to
    // s[23]. A section without events is 14 + 4 = 18 bytes and is skipped.
    if (s.size() < 14 + 12 || s[0] != table_id || (s[3] << 8 | s[4]) != service_id) continue;
    if (table_id == 0x4E && s[6] != 0) continue;
    out.push_back({static_cast<uint8_t>((s[5] >> 1) & 0x1F), static_cast<uint16_t>(s[14] << 8 | s[15]),
                   static_cast<uint32_t>(s[21] << 16 | s[22] << 8 | s[23])});
  }
  return out;
}

// Hours, minutes and seconds take two BCD digits each: 1831 s is 0:30:31, so 0x003031. An open end
// (-1) has no such form and is compared as 0xFFFFFF.
uint32_t bcd_of(int64_t seconds) {
  auto b = [](int v) { return static_cast<uint32_t>((v / 10) << 4 | (v % 10)); };
  return b(static_cast<int>(seconds / 3600)) << 16 | b(static_cast<int>(seconds / 60 % 60)) << 8 | b(static_cast<int>(seconds % 60));
}

TEST(EitChange, ParsesItsFormAndRefusesOthers) {
  EitChange c;
  ASSERT_TRUE(parse_eit_change("0x400:0x10@30=2026-12-15T18:00:00+09:00+1831", &c));
  EXPECT_EQ(c.service_id, 0x400);
  EXPECT_EQ(c.event_id, 0x10);
  EXPECT_EQ(c.at, 30);
  EXPECT_EQ(c.start_jst, kNowUtc + 32400);
  EXPECT_EQ(c.duration, 1831);
  ASSERT_TRUE(parse_eit_change("1024:16@5=@1797325200+open", &c));
  EXPECT_EQ(c.duration, -1);
  // Refused are missing parts, a second that is no number, a length of 0, a service id over 16
  // bits and an unknown time form.
  for (const char* bad : {"", "1024:16", "1024:16@5", "1024:16@5=@1797325200", "1024:16@x=@1797325200+60",
                          "1024:16@5=@1797325200+0", "70000:16@5=@1797325200+60", "1024:16@5=tomorrow+60"})
    EXPECT_FALSE(parse_eit_change(bad, &c)) << bad;
}

// The present programme runs 31 s longer from second 3, then its end opens from second 6.
TEST(EitChange, PresentFollowingAndScheduleChangeWithNewVersions) {
  const BroadcastSpec spec = default_preset(kNowUtc);
  const ServiceSpec& svc = spec.streams[0].services[0];
  const std::vector<Programme> guide = programme_guide(kNowUtc, svc);
  const int64_t now_jst = kNowUtc + 32400;
  const Programme* present = nullptr;
  for (const auto& p : guide)
    if (p.start_jst <= now_jst && now_jst < p.start_jst + p.duration) present = &p;
  ASSERT_NE(present, nullptr);
  GenerateOptions o;
  o.media = false;
  o.seconds = 9;
  // Both entries hold the whole new state, not a difference. The stream thus has three seconds
  // each of the old length, 31 s more, and the open end.
  o.eit_changes = {{svc.service_id, present->event_id, 3, present->start_jst, present->duration + 31},
                   {svc.service_id, present->event_id, 6, present->start_jst, -1}};
  const GeneratedStream g = generate_transport_stream(spec, 0, o);
  ASSERT_TRUE(g.error.empty()) << g.error;

  const auto pf = present_events(g.data, svc.service_id, 0x4E);
  ASSERT_GE(pf.size(), 12u);
  std::vector<uint32_t> durations;
  std::vector<uint8_t> versions;
  for (const auto& e : pf) {
    EXPECT_EQ(e.event_id, present->event_id);
    // Repeats of a length are folded, keeping the version of the first section that had it. A
    // return to an earlier length would add a fourth entry and fail.
    if (durations.empty() || durations.back() != e.duration_bcd) {
      durations.push_back(e.duration_bcd);
      versions.push_back(e.version);
    }
  }
  EXPECT_EQ(durations, (std::vector<uint32_t>{bcd_of(present->duration), bcd_of(present->duration + 31), 0xFFFFFFu}));
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_NE(versions[0], versions[1]);
  EXPECT_NE(versions[1], versions[2]);

  // The schedule (basic, table 0x50) names the new length and changes version too.
  std::vector<testing::Packet> packets;
  ASSERT_TRUE(testing::split_packets(g.data, 188, packets));
  std::set<uint8_t> schedule_versions;
  bool longer = false;
  for (const auto& s : testing::sections_of(packets, 0x12)) {
    if (s[0] != 0x50 || (s[3] << 8 | s[4]) != svc.service_id) continue;
    schedule_versions.insert((s[5] >> 1) & 0x1F);
    for (size_t at = 14; at + 12 <= s.size() - 4;) {
      const uint16_t id = static_cast<uint16_t>(s[at] << 8 | s[at + 1]);
      const uint32_t d = static_cast<uint32_t>(s[at + 7] << 16 | s[at + 8] << 8 | s[at + 9]);
      if (id == present->event_id && d == bcd_of(present->duration + 31)) longer = true;
      // The step is the 12 fixed bytes plus the 12-bit descriptor length; the loop ends before the
      // CRC.
      at += 12 + ((s[at + 10] & 0x0F) << 8 | s[at + 11]);
    }
  }
  EXPECT_TRUE(longer);
  EXPECT_GE(schedule_versions.size(), 2u);
}

}  // namespace
}  // namespace quarn::tsgen
