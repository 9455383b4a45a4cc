// fs-probe as the README gives it, each command a process of its own, on QUARN_SIM_DRIVES with
// QUARN_SIM_DRIVES_ONLY=1 and LC_ALL=C.UTF-8: drive 0 a BD-RE and drive 1 a DVD-RW (packet
// 16), both holding UDF 2.50 metadata volumes made by udf-probe, drive 2 a blank DVD-R, drive
// 3 a blank BD-RE. The images are read back with 7zz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

namespace fsys = std::filesystem;
using quarn::Dictionary;

// A missing key gives -12345, a value no expectation here uses, so an absent field fails its check
// instead of passing as 0.
int64_t num(const Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? -12345 : it->second.to_integer();
}
// An absent key and a value that is not a string both give an empty string, so any output line can
// be asked for its "kind" or "path".
std::string text(const Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() || !it->second.string() ? std::string() : *it->second.string();
}
const Dictionary* sub(const Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.dictionary();
}

// The bytes depend only on n and seed, so a file can be made again exactly. The arithmetic wraps
// at 32 bits, and the top byte is taken because the low bits of such a generator repeat quickly:
// the lowest one just alternates.
void write(const std::string& path, size_t n, unsigned seed) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::string b(n, 0);
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : b) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream(path, std::ios::binary) << b;
}

class FsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    // Only the two formatted images are made here; r.img and b.img are merely named in drives_. A
    // failed assertion in SetUp also keeps the test body from running.
    for (const auto& [name, packet] : {std::pair{"bd.img", "32"}, std::pair{"rw.img", "16"}}) {
      int status = -1;
      quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/udf-probe' mkfixture '" + home_ + "/" + name +
                                         "' --kind metadata --blocks 8192 --rev 0x0250 --packet " + packet + " >/dev/null",
                                     &status);
      ASSERT_EQ(status, 0) << "udf-probe mkfixture " << name;
    }
    // The position in this list is the drive number the commands take, so reordering it changes
    // what "select 2" means.
    drives_ = "bd-re:" + home_ + "/bd.img,dvd-rw:" + home_ + "/rw.img,dvd-r:" + home_ + "/r.img,bd-re:" + home_ + "/b.img";
  }
  // Shell assignments placed before the command reach that child process only and leave the test's
  // own environment alone. The trailing space separates them from the program name.
  std::string env() const {
    return "LC_ALL=C.UTF-8 QUARN_SIM_DRIVES_ONLY=1 QUARN_SIM_DRIVES='" + drives_ + "' QUARN_HOME='" + home_ + "' ";
  }
  // Standard error is appended to probe.err, which leaves only standard output to be parsed as
  // JSON lines.
  std::vector<Dictionary> probe(const std::string& args, int* status = nullptr) {
    int s = -1;
    auto out = quarn::testing::json_lines(quarn::testing::command_output(
        env() + "'" + quarn::testing::bin_dir() + "/fs-probe' " + args + " 2>>'" + home_ + "/probe.err'", &s));
    if (status) *status = s;
    return out;
  }
  // The select line's mount status.
  int64_t mount_status(const std::string& args) {
    for (const Dictionary& d : probe(args))
      if (const Dictionary* s = sub(d, "select")) return num(*s, "mount_status");
    return -1;
  }
  std::string home_, drives_;
};

TEST_F(FsProbe, DrivesAndMountStatus) {
  int status = -1;
  const auto drives = probe("drives", &status);
  EXPECT_EQ(status, 0);
  // Fatal, because the checks below index drives[3] and drives[0].
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(num(drives[3], "index"), 3);
  EXPECT_FALSE(text(drives[0], "name").empty());
  struct Row {
    const char* args;
    int64_t status;
  };
  // The same disc answers differently by selector and flags: drive 2 gives 4 with selector 2, but
  // 1 once --flags 4 is added.
  for (const Row& row : {Row{"select 0", 0xFFFFFFFFll}, Row{"select 1 --selector 2", 0xFFFFFFFFll},
                         Row{"select 0 --selector 2", 1}, Row{"select 2 --selector 2", 4},
                         Row{"select 2 --selector 2 --flags 4", 1}, Row{"select 3", 4}})
    EXPECT_EQ(mount_status(row.args), row.status) << row.args;
  // The blank DVD-R must and may be formatted.
  for (const Dictionary& d : probe("select 2 --selector 2"))
    if (const Dictionary* f = sub(d, "format")) {
      EXPECT_EQ(num(*f, "required"), 1);
      EXPECT_EQ(num(*f, "allowed"), 1);
    }
  for (const Dictionary& d : probe("select 0"))
    if (const Dictionary* disc = sub(d, "disc")) {
      EXPECT_EQ(num(*disc, "disc_type"), 13);
      // The same revision SetUp passes to mkfixture as --rev.
      EXPECT_EQ(num(*disc, "udf_revision"), 0x0250);
    }
}

TEST_F(FsProbe, TreesPutInTwoMountsReadBack) {
  const std::string one = home_ + "/one", two = home_ + "/two";
  // With 2,048-byte sectors this size fills 1,220 and leaves 1,440 bytes over, so reading it back
  // also tests a partly filled last sector.
  write(one + "/BDAV/STREAM/00001.m2ts", 2500000, 1);
  write(one + "/BDAV/INFO.BDV", 120, 2);
  write(two + "/BDAV/STREAM/00002.m2ts", 70000, 3);
  // A hex escape runs on while hex digits follow; the dot ends this one after A9.
  write(two + "/caf\xC3\xA9.txt", 5, 4);
  write(two + "/OLD.TXT", 7, 5);
  for (const auto& [drive, selector, image] : {std::tuple{"0", "4", "bd.img"}, std::tuple{"1", "2", "rw.img"}}) {
    SCOPED_TRACE(image);
    const std::string sel = std::string(" --selector ") + selector;
    int status = -1;
    // The second put has to mount what the first one wrote and add to a /BDAV/STREAM that already
    // exists.
    for (const std::string& tree : {one, two}) {
      const auto lines = probe(std::string("put ") + drive + " '" + tree + "' --stream /BDAV/STREAM" + sel, &status);
      EXPECT_EQ(status, 0) << tree;
      for (const Dictionary& d : lines)
        if (d.count("path")) EXPECT_EQ(num(d, "result"), 0) << text(d, "path");
    }
    // Rename and removal follow both puts, since OLD.TXT comes from the second tree and INFO.BDV
    // from the first.
    probe(std::string("rename ") + drive + " /OLD.TXT /NEW.TXT" + sel, &status);
    EXPECT_EQ(status, 0);
    probe(std::string("rm ") + drive + " /BDAV/INFO.BDV" + sel, &status);
    EXPECT_EQ(status, 0);
    // A path with a byte that is not UTF-8 removes nothing.
    const auto bad = probe(std::string("rm ") + drive + " '/BDAV/\xFF'" + sel, &status);
    EXPECT_EQ(status, 1);
    bool refused = false;
    for (const Dictionary& d : bad)
      if (d.count("removed")) refused = num(d, "result") == static_cast<int32_t>(0x80000003u);
    EXPECT_TRUE(refused);
    // ls and the stream files through the front end.
    std::map<std::string, int64_t> listed;
    for (const Dictionary& d : probe(std::string("ls ") + drive + sel))
      if (text(d, "kind") == "file") listed[text(d, "path")] = num(d, "size");
    // Whole maps are compared, so a leftover OLD.TXT or INFO.BDV fails as surely as a missing
    // file, while the order of the listing does not matter.
    EXPECT_EQ(listed, (std::map<std::string, int64_t>{{"/BDAV/STREAM/00001.m2ts", 2500000},
                                                      {"/BDAV/STREAM/00002.m2ts", 70000},
                                                      {"/NEW.TXT", 7},
                                                      {"/caf\xC3\xA9.txt", 5}}));
    const std::string got = home_ + "/got";
    probe(std::string("get ") + drive + " /BDAV/STREAM/00001.m2ts --out '" + got + "'" + sel, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quarn::testing::read_text(got), quarn::testing::read_text(one + "/BDAV/STREAM/00001.m2ts"));
    // 7zz reads the plain files back byte-equal (it refuses the real-time stream files).
    const std::string x = home_ + "/x-" + image;
    // The exit status is not taken; the extracted files decide below.
    quarn::testing::command_output("7zz x -tUdf -y -o'" + x + "' '" + home_ + "/" + image + "' >/dev/null 2>&1");
    EXPECT_EQ(quarn::testing::read_text(x + "/NEW.TXT"), quarn::testing::read_text(two + "/OLD.TXT"));
    EXPECT_EQ(quarn::testing::read_text(x + "/caf\xC3\xA9.txt"), quarn::testing::read_text(two + "/caf\xC3\xA9.txt"));
    EXPECT_FALSE(fsys::exists(x + "/BDAV/INFO.BDV"));
    EXPECT_FALSE(fsys::exists(x + "/OLD.TXT"));
    // Only the presence of the stream file is checked here, not its content.
    EXPECT_TRUE(fsys::exists(x + "/BDAV/STREAM/00002.m2ts"));
  }
}

TEST_F(FsProbe, EventsOfTheBlankBdReDrive) {
  const std::string out = home_ + "/events.out", ctl = home_ + "/b.img.ctl";
  // The drive's image exists once the probe has opened it.
  const std::string command = env() + "'" + quarn::testing::bin_dir() + "/fs-probe' events 3 --seconds 30 >'" + out +
                              "' 2>>'" + home_ + "/probe.err'";
  std::thread runner([&] { quarn::testing::command_output(command); });
  const auto lines_now = [&] { return quarn::testing::json_lines(quarn::testing::read_text(out)); };
  // Polls up to 400 times, 25 ms apart, so about 10 seconds plus reading time. More lines than
  // asked for also count as success.
  const auto wait_lines = [&](size_t n) {
    for (int i = 0; i < 400 && lines_now().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return lines_now().size() >= n;
  };
  ASSERT_TRUE(wait_lines(1));
  // Each script line once the previous one's event (and its remount) arrived.
  const std::pair<const char*, size_t> steps[] = {{"{\"tray\":\"open\"}", 3}, {"{\"eject\":true}", 5},
                                                  {"{\"tray\":\"close\"}", 6}, {"{\"insert\":\"bd-re\"}", 7},
                                                  {"{\"detach\":true}", 9}};
  for (const auto& [script, lines] : steps) {
    // Appending keeps the earlier script lines, and the temporary stream is closed, hence flushed,
    // before the wait begins.
    std::ofstream(ctl, std::ios::app) << script << "\n";
    EXPECT_TRUE(wait_lines(lines)) << script;
  }
  // Joining first means the output is complete when it is read for the last time.
  runner.join();
  std::vector<int64_t> events, remounts;
  for (const Dictionary& d : lines_now()) {
    if (d.count("event")) events.push_back(num(d, "event"));
    if (const Dictionary* r = sub(d, "remount")) remounts.push_back(num(*r, "mount_status"));
  }
  EXPECT_EQ(events, (std::vector<int64_t>{101, 104, 102, 103, 107}));
  // Five events and three remounts, with the first line, make up the 9 lines awaited above. The
  // check is fatal because remounts[1] is read next.
  ASSERT_EQ(remounts.size(), 3u);
  EXPECT_EQ(remounts[1], 3);  // after the ejection: no disc
}

}  // namespace
