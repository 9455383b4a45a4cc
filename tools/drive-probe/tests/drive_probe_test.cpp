// drive-probe's drive commands by drive number, from outside.
#include <gtest/gtest.h>

#include "tools/drive-probe/tests/drive_probe_fixture.h"

namespace drive_probe_test {
namespace {

// The list prints one line per drive and then a count line, hence three lines for two drives. The
// later commands name a drive either by its unique id or by its number, and both forms have to
// work.
TEST_F(DriveProbe, ListsBothDrivesByUniqueIdAndShowsTheirProfiles) {
  const std::vector<Dictionary> lines = probe("list");
  ASSERT_EQ(lines.size(), 3u);
  const std::string a = *lines[0].at("unique_id").string(), b = *lines[1].at("unique_id").string();
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(num(lines[2], "count"), 2);
  EXPECT_EQ(*lines[0].at("icon").string(), "DVD-RW.icns");
  EXPECT_EQ(num(one("config " + a), "current_profile"), 0x0011);
  const Dictionary bd = one("config 1");
  EXPECT_EQ(num(bd, "current_profile"), 0x0043);
  // Profile and current flag must match in the same entry; a 0x43 that is listed but not current
  // does not count.
  bool listed = false;
  for (const quarn::Value& p : *bd.at("profiles").array())
    listed = listed || (p.dictionary()->at("profile").to_integer() == 0x43 && p.dictionary()->at("current").to_bool());
  EXPECT_TRUE(listed);
  EXPECT_EQ(*one("inquiry " + b).at("vendor_identification").string(), "QUARN   ");
  int status = 0;
  EXPECT_EQ(num(one("ready 0123", &status), "result"), 19);  // no such drive
  EXPECT_EQ(status, 1);
  // The count of 16 is one whole block, but a start at 3 is not a multiple of 16, so the exit
  // status is 2, not the 1 of the unknown drive above.
  probe("read 0 3 16 --out x", &status);
  EXPECT_EQ(status, 2);  // not whole ECC blocks
}

TEST_F(DriveProbe, SectorsWrittenToTheDvdRReadBackAndLieInItsImage) {
  const std::string data = write_file("in.bin", 32, 7);
  EXPECT_EQ(num(one("write 0 0 --in in.bin"), "count"), 32);
  one("read 0 0 32 --out out.bin");
  EXPECT_EQ(quarn::testing::read_text(home_ + "/out.bin"), data);
  EXPECT_EQ(image_bytes("A", 0, data.size()), data);
  const Dictionary track = one("track 0 1");
  EXPECT_EQ(num(track, "next_writable_address"), 32);
  EXPECT_EQ(num(track, "next_writable_address_valid"), 1);
  int status = 0;
  // After 32 sectors from 0 the next writable one is 32. A write at 64 would skip 32 to 63, and it
  // is refused with sense 5/21/02.
  expect_failure(one("write 0 64 --in in.bin", &status), 5, 0x21, 0x02);
  EXPECT_EQ(status, 1);
}

TEST_F(DriveProbe, TheBdReFormatsWithProgressThenTakesARandomWrite) {
  control("B", R"({"step":25})");  // four polls of 200 ms
  const std::vector<Dictionary> lines = probe("format 1 0x31");
  ASSERT_GE(lines.size(), 3u);
  // Starting at -1 lets a first report of 0 % pass; each later one must be strictly higher. The
  // loop leaves out the last line, which carries the result.
  int64_t last = -1;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(*lines[i].at("event").string(), "progress");
    EXPECT_GT(num(lines[i], "percent"), last);
    last = num(lines[i], "percent");
  }
  EXPECT_TRUE(lines.back().at("ok").to_bool());
  EXPECT_EQ(num(one("capacities 1"), "descriptor_type"), 2);  // formatted
  const std::string data = write_file("c.bin", 32, 3);
  one("write 1 100000 --in c.bin");
  // Sector 100000 is 6250 blocks of 16, and starts at byte 204800000 of the image.
  EXPECT_EQ(image_bytes("B", 100000ull * 2048, data.size()), data);
}

TEST_F(DriveProbe, AnOpenTrayMeansNoMediumUntilItClosesAgain) {
  one("tray 0 open");
  EXPECT_EQ(num(one("ready 0"), "code"), 11);
  int status = 0;
  expect_failure(one("disc-info 0", &status), 2, 0x3A, 0x02);
  EXPECT_EQ(status, 1);
  one("tray 0 close");
  // Becoming ready, the medium change, then ready: each a run of its own.
  std::vector<int64_t> codes;
  // Each run uses up one state, so disc-info is asked only after the third has answered 0.
  for (int i = 0; i < 3; ++i) codes.push_back(num(one("ready 0"), "code"));
  EXPECT_EQ(codes, (std::vector<int64_t>{18, 17, 0}));
  EXPECT_EQ(num(one("disc-info 0"), "disc_status"), 0);
}

TEST_F(DriveProbe, AQueuedReadErrorFailsOneReadAndTheNextSucceeds) {
  write_file("in.bin", 16, 1);
  one("write 0 0 --in in.bin");
  // Queued after the write and for one READ(10) (opcode 28 hex): the first read uses the error up,
  // so the same read then succeeds.
  control("A", R"({"sense":"3/11/00","opcode":"28","times":1})");
  int status = 0;
  expect_failure(one("read 0 0 16 --out o.bin", &status), 3, 0x11, 0x00);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(one("read 0 0 16 --out o.bin").at("ok").to_bool());
}

TEST_F(DriveProbe, ADriveHeldElsewhereRefusesExclusiveUse) {
  EXPECT_TRUE(one("lock 0 on").at("ok").to_bool());
  control("A", R"({"exclusive":"held"})");
  int status = 0;
  // Compared as a positive 64-bit number; a sign-extended result would not match.
  EXPECT_EQ(num(one("lock 0 on", &status), "result"), 0x80000009);
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace drive_probe_test
