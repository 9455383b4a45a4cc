// move-probe as a user runs it, each command a process of its own, on QUARN_SIM_DRIVES with
// QUARN_SIM_DRIVES_ONLY=1: drive 0 a blank BD-RE, drive 1 a blank DVD-RW.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

using quarn::Dictionary;

using quarn::testing::json_number;
using quarn::testing::json_object;
using quarn::testing::json_string;

class MoveProbe : public ::testing::Test {
 protected:
  void SetUp() override { home_ = quarn::testing::home(); }
  std::vector<Dictionary> probe(const std::string& args, int* status) {
    const std::string env = "LC_ALL=C.UTF-8 QUARN_SIM_DRIVES_ONLY=1 QUARN_SIM_DRIVES='bd-re:" + home_ + "/bd.img,dvd-rw:" +
                            home_ + "/rw.img' QUARN_HOME='" + home_ + "' ";
    return quarn::testing::json_lines(quarn::testing::command_output(
        env + "'" + quarn::testing::bin_dir() + "/move-probe' " + args + " 2>>'" + home_ + "/probe.err'", status));
  }
  // The result of the named call's last line.
  static std::string result(const std::vector<Dictionary>& lines, const char* call) {
    std::string r;
    for (const Dictionary& d : lines)
      if (json_string(d, "call") == call) r = json_string(d, "result");
    return r;
  }
  std::string home_;
};

TEST_F(MoveProbe, DrivesAndMedia) {
  int status = -1;
  auto lines = probe("drives --format 4", &status);
  EXPECT_EQ(status, 0);
  int named = 0;
  for (const Dictionary& d : lines) named += !json_string(d, "name").empty();
  EXPECT_EQ(named, 2);
  lines = probe("media 0 --format 4", &status);
  EXPECT_EQ(status, 0);
  const Dictionary* media = nullptr;
  for (const Dictionary& d : lines)
    if (const Dictionary* m = json_object(d, "media")) media = m;
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(json_number(*media, "disc_type"), 13);  // BD-RE
  EXPECT_EQ(json_number(*media, "needs_format"), 1);
  EXPECT_GT(json_number(*media, "free_bytes"), 0);
  for (const Dictionary& d : lines)
    if (d.count("t")) EXPECT_GE(json_number(d, "t"), 0);
}

// A DVD-VR move on a blank DVD-RW is refused at its start and leaves the disc as it was.
TEST_F(MoveProbe, DvdVrMoveOnABlankDvdRwIsRefused) {
  int status = -1;
  probe("media 1 --format 1", &status);  // makes the images
  const std::string image = home_ + "/rw.img";
  struct stat before {}, after {};
  ASSERT_EQ(stat(image.c_str(), &before), 0);
  const auto state = quarn::testing::read_bytes(image + ".state");
  {
    std::ofstream ts(home_ + "/in.ts", std::ios::binary);
    ts << std::string(188 * 100, '\0');
  }
  const auto lines = probe("move 1 --format 1 '" + home_ + "/in.ts'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(result(lines, "QVMC_StartMove"), "0x80004005");
  ASSERT_EQ(stat(image.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(quarn::testing::read_bytes(image + ".state"), state);
}

// Closing a blank BD-RE answers through event 151.
TEST_F(MoveProbe, CloseRaisesItsResult) {
  int status = -1;
  const auto lines = probe("close 0", &status);
  bool closed = false;
  for (const Dictionary& d : lines) closed = closed || json_number(d, "event") == 151;
  EXPECT_TRUE(closed);
  EXPECT_EQ(result(lines, "QVMC_CloseDisc"), "0x00000000");
}

}  // namespace
