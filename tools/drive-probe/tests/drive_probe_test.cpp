// drive-probe as a user runs it, on QUARN_SIM_DRIVES=dvd-r:A,bd-re:B with
// QUARN_SIM_DRIVES_ONLY=1: each command a process of its own, the discs kept in A and B.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

using quarn::Dictionary;

class DriveProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    setenv("QUARN_SIM_DRIVES", ("dvd-r:" + home_ + "/A,bd-re:" + home_ + "/B").c_str(), 1);
    setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  }
  void TearDown() override {
    unsetenv("QUARN_SIM_DRIVES");
    unsetenv("QUARN_SIM_DRIVES_ONLY");
  }
  // The JSON lines of one run; *status its exit status.
  std::vector<Dictionary> probe(const std::string& args, int* status = nullptr) {
    int s = -1;
    const std::string out = quarn::testing::command_output(
        "cd '" + home_ + "' && '" + quarn::testing::bin_dir() + "/drive-probe' " + args + " 2>>probe.err", &s);
    if (status) *status = s;
    else EXPECT_EQ(s, 0) << args << "\n" << out << quarn::testing::read_text(home_ + "/probe.err");
    return quarn::testing::json_lines(out);
  }
  Dictionary one(const std::string& args, int* status = nullptr) {
    const std::vector<Dictionary> lines = probe(args, status);
    EXPECT_EQ(lines.size(), 1u) << args;
    return lines.empty() ? Dictionary{} : lines.back();
  }
  static int64_t num(const Dictionary& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? -1 : it->second.to_integer();
  }
  std::string write_file(const char* name, size_t sectors, uint8_t seed) {
    std::string data(sectors * 2048, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(seed + i * 31 + i / 4096);
    std::ofstream(home_ + "/" + name, std::ios::binary) << data;
    return data;
  }
  std::string image_bytes(const char* image, uint64_t offset, size_t length) {
    std::ifstream in(home_ + "/" + image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(length, '\0');
    in.read(s.data(), static_cast<std::streamsize>(length));
    return s;
  }
  void control(const char* image, const std::string& line) {
    std::ofstream(home_ + "/" + image + ".ctl", std::ios::app) << line << "\n";
  }
  static void expect_failure(const Dictionary& d, int key, int asc, int ascq) {
    EXPECT_EQ(d.at("ok").to_bool(), false);
    EXPECT_EQ(num(d, "sense_key"), key);
    EXPECT_EQ(num(d, "asc"), asc);
    EXPECT_EQ(num(d, "ascq"), ascq);
  }
  std::string home_;
};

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
  bool listed = false;
  for (const quarn::Value& p : *bd.at("profiles").array())
    listed = listed || (p.dictionary()->at("profile").to_integer() == 0x43 && p.dictionary()->at("current").to_bool());
  EXPECT_TRUE(listed);
  EXPECT_EQ(*one("inquiry " + b).at("vendor_identification").string(), "QUARN   ");
  int status = 0;
  EXPECT_EQ(num(one("ready 0123", &status), "result"), 19);  // no such drive
  EXPECT_EQ(status, 1);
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
  expect_failure(one("write 0 64 --in in.bin", &status), 5, 0x21, 0x02);
  EXPECT_EQ(status, 1);
}

TEST_F(DriveProbe, TheBdReFormatsWithProgressThenTakesARandomWrite) {
  control("B", R"({"step":25})");  // four polls of 200 ms
  const std::vector<Dictionary> lines = probe("format 1 0x31");
  ASSERT_GE(lines.size(), 3u);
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
  for (int i = 0; i < 3; ++i) codes.push_back(num(one("ready 0"), "code"));
  EXPECT_EQ(codes, (std::vector<int64_t>{18, 17, 0}));
  EXPECT_EQ(num(one("disc-info 0"), "disc_status"), 0);
}

TEST_F(DriveProbe, AQueuedReadErrorFailsOneReadAndTheNextSucceeds) {
  write_file("in.bin", 16, 1);
  one("write 0 0 --in in.bin");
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
  EXPECT_EQ(num(one("lock 0 on", &status), "result"), 0x80000009);
  EXPECT_EQ(status, 1);
}

}  // namespace
