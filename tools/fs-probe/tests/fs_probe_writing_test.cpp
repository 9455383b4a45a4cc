// fs-probe's formatting and fix-up from outside, each command a process of its own on
// QUARN_SIM_DRIVES with QUARN_SIM_DRIVES_ONLY=1 and LC_ALL=C.UTF-8: a blank DVD-R (drive 0)
// formatted for BDAV through the disc-at-once proxy with its staging folder named "一時" and
// burnt by the fix-up, or left staged without one; a blank BD-RE (drive 1) formatted and
// written at once; a blank DVD-RW (drive 2) quick formatted, written and closed while its track 1
// stays damaged, then once more after it heals, grown for more files, and blanked by the next
// format. 7zz reads the discs back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

namespace fsys = std::filesystem;
using quarn::Dictionary;

const Dictionary* sub(const Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.dictionary();
}
int64_t num(const Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? -12345 : it->second.to_integer();
}

class FsProbeWriting : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    drives_ = "dvd-r:" + home_ + "/r.img,bd-re:" + home_ + "/b.img,dvd-rw:" + home_ + "/w.img";
    tree_ = home_ + "/tree";
    fsys::create_directories(tree_ + "/DATA/SUB");
    std::string b(150000, 0);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 13 + (i >> 9));
    std::ofstream(tree_ + "/DATA/A.BIN", std::ios::binary) << b;
    std::ofstream(tree_ + "/DATA/SUB/B.TXT") << "second";
    fsys::create_directories(home_ + "/一時");
  }
  std::vector<Dictionary> probe(const std::string& args, int* status = nullptr) {
    int s = -1;
    auto out = quarn::testing::json_lines(quarn::testing::command_output(
        "LC_ALL=C.UTF-8 QUARN_SIM_DRIVES_ONLY=1 QUARN_SIM_LOG=1 QUARN_SIM_DRIVES='" + drives_ + "' QUARN_HOME='" + home_ +
            "' '" + quarn::testing::bin_dir() + "/fs-probe' " + args + " 2>>'" + home_ + "/probe.err'",
        &s));
    if (status) *status = s;
    return out;
  }
  // The tree as 7zz extracts it from an image equals the local one.
  void extracted_equal(const std::string& img) {
    const std::string x = home_ + "/x";
    fsys::remove_all(x);
    int status = -1;
    quarn::testing::command_output("7zz x -tUdf -y '-o" + x + "' '" + img + "' >/dev/null 2>&1", &status);
    for (const char* f : {"/DATA/A.BIN", "/DATA/SUB/B.TXT"})
      EXPECT_TRUE(quarn::testing::read_bytes(x + f) == quarn::testing::read_bytes(tree_ + f)) << f << " through 7zz";
  }
  // What a disc's saved state says, as text.
  std::string state_of(const std::string& img) {
    std::ifstream state(img + ".state");
    return std::string((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
  }
  std::string home_, drives_, tree_;
};

TEST_F(FsProbeWriting, BlankDvdRStagedAndBurntByTheFixup) {
  const std::string temp = home_ + "/一時";
  int status = -1;
  // Without a fix-up the staged files stay.
  probe("put 0 '" + tree_ + "' --selector 2 --format 1 --fixup none --temp '" + temp + "'", &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(fsys::exists(temp + "/ODFSTempDir/DATA/A.BIN"));
  const auto lines = probe("put 0 '" + tree_ + "' --selector 2 --format 1 --fixup 0 --temp '" + temp + "'", &status);
  ASSERT_EQ(status, 0);
  int64_t last201 = -1;
  for (const Dictionary& d : lines) {
    if (const Dictionary* f = sub(d, "format_medium")) EXPECT_EQ(num(*f, "result"), 0);
    if (const Dictionary* f = sub(d, "fixup")) EXPECT_EQ(num(*f, "result"), 0);
    if (num(d, "event") == 201) {
      EXPECT_GE(num(d, "p2"), last201);
      last201 = num(d, "p2");
    }
  }
  EXPECT_EQ(last201, 100);
  EXPECT_FALSE(fsys::exists(temp + "/ODFSTempDir"));
  // The disc is finished (disc status 2): a write-once selection no longer takes it.
  for (const Dictionary& d : probe("select 0 --selector 2"))
    if (const Dictionary* s = sub(d, "select")) EXPECT_EQ(num(*s, "mount_status"), 1);
  EXPECT_NE(state_of(home_ + "/r.img").find("\"finalized\": true"), std::string::npos);
  extracted_equal(home_ + "/r.img");
}

TEST_F(FsProbeWriting, BlankBdReFormattedThenWritten) {
  int status = -1;
  const auto lines = probe("put 1 '" + tree_ + "' --format 1 --fixup 4", &status);
  ASSERT_EQ(status, 0);
  bool e200 = false, e201 = false;
  for (const Dictionary& d : lines) {
    e200 |= num(d, "event") == 200;
    e201 |= num(d, "event") == 201;
    if (const Dictionary* f = sub(d, "format_medium")) EXPECT_GE(num(*f, "result"), 0);
  }
  EXPECT_TRUE(e200);
  EXPECT_TRUE(e201);
  for (const Dictionary& d : probe("select 1"))
    if (const Dictionary* s = sub(d, "select")) EXPECT_EQ(num(*s, "mount_status"), 0xFFFFFFFFll);
  extracted_equal(home_ + "/b.img");
}

// The front end's format asks the burn for one block of quick format: the DVD-RW grows as it is
// written and stays incomplete until closed. A close that leaves track 1 damaged is repaired and
// retried, three closes at most.
TEST_F(FsProbeWriting, BlankDvdRwWhoseTrackOneStaysDamaged) {
  const std::string img = home_ + "/w.img";
  std::ofstream(img + ".ctl") << R"({"damaged":1})" "\n" R"({"step":50})" "\n";
  int status = -1;
  const auto lines = probe("put 2 '" + tree_ + "' --selector 2 --format 1 --fixup 0", &status);
  EXPECT_EQ(status, 1);  // the fix-up failed
  bool e200 = false, fixed = false;
  int64_t last201 = -1;
  for (const Dictionary& d : lines) {
    e200 |= num(d, "event") == 200;
    if (num(d, "event") == 201) last201 = num(d, "p2");
    if (const Dictionary* f = sub(d, "format_medium")) EXPECT_EQ(num(*f, "result"), 0);
    if (const Dictionary* f = sub(d, "fixup")) {
      fixed = true;
      EXPECT_EQ(num(*f, "result"), static_cast<int64_t>(static_cast<int32_t>(0x80000008u)));
    }
    if (num(d, "kind") != -12345) EXPECT_EQ(num(d, "result"), 0);
  }
  EXPECT_TRUE(e200);
  EXPECT_EQ(last201, 100);
  EXPECT_TRUE(fixed);
  const auto count = [&img](const char* op) {
    std::ifstream log(img + ".cmdlog");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.find(std::string("\"op\":\"") + op + "\"") != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("5b"), 3);  // CLOSE TRACK/SESSION
  EXPECT_EQ(count("58"), 2);  // REPAIR TRACK
  EXPECT_NE(state_of(img).find("\"intermediate\": true"), std::string::npos);
  extracted_equal(img);
  // Healed, the next fix-up closes it once, at its written size.
  std::ofstream(img + ".ctl", std::ios::app) << R"({"damaged":0})" "\n";
  fsys::remove(img + ".cmdlog");
  probe("put 2 '" + tree_ + "' --selector 2 --fixup 0", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count("5b"), 1);
  EXPECT_NE(state_of(img).find("\"intermediate\": false"), std::string::npos);
  extracted_equal(img);
  // Prepared for writing, the closed disc is quick grown and takes more files.
  for (const Dictionary& d : probe("prepare 2 --selector 2"))
    if (const Dictionary* r = sub(d, "prepare")) EXPECT_EQ(num(*r, "result"), 0);
  EXPECT_NE(state_of(img).find("\"intermediate\": true"), std::string::npos);
  const std::string more = home_ + "/more";
  fsys::create_directories(more + "/NEW");
  std::ofstream(more + "/NEW/C.TXT") << "third";
  probe("put 2 '" + more + "' --selector 2 --fixup 0", &status);
  EXPECT_EQ(status, 0);
  extracted_equal(img);
  EXPECT_EQ(quarn::testing::read_bytes(home_ + "/x/NEW/C.TXT"), quarn::testing::read_bytes(more + "/NEW/C.TXT"));
  // Formatting the written disc blanks it first: blank progress is event 202.
  bool e202 = false;
  for (const Dictionary& d : probe("put 2 '" + tree_ + "' --selector 2 --format 1 --fixup 4", &status)) {
    e202 |= num(d, "event") == 202;
    if (const Dictionary* f = sub(d, "format_medium")) EXPECT_EQ(num(*f, "result"), 0);
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(e202);
  extracted_equal(img);
}

TEST_F(FsProbeWriting, TempPathLockEjectPrepare) {
  const auto set = probe("temp-path '" + home_ + "/一時'");
  ASSERT_FALSE(set.empty());
  const Dictionary* t = sub(set.back(), "temp_path");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(num(*t, "set"), 0);
  const auto bad = probe("temp-path '" + home_ + "/none'");
  EXPECT_EQ(num(*sub(bad.back(), "temp_path"), "set"), static_cast<int64_t>(static_cast<int32_t>(0x80000003u)));
  for (const char* args : {"lock 1 1", "lock 1 0", "prepare 1"}) {
    bool seen = false;
    for (const Dictionary& d : probe(args))
      for (const char* k : {"lock", "prepare"})
        if (const Dictionary* r = sub(d, k)) {
          seen = true;
          if (std::string(k) == "lock") EXPECT_EQ(num(*r, "result"), 0) << args;
        }
    EXPECT_TRUE(seen) << args;
  }
}

}  // namespace
