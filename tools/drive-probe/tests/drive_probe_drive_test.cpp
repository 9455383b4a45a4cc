// drive-probe through the device controller and the drive object, from outside: the polling
// thread's events while the simulated drive's control file moves the tray and the discs, the
// drive information, write speeds and the medium, and one packet with the controller's retries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>

#include "tools/drive-probe/tests/drive_probe_fixture.h"

namespace drive_probe_test {
namespace {

class DriveProbeDrive : public DriveProbe {
 protected:
  void TearDown() override {
    unsetenv("QUARN_SIM_LOG");
    DriveProbe::TearDown();
  }
  // The JSON lines of the file so far (complete lines only).
  std::vector<Dictionary> lines_of(const std::string& name) {
    std::string text = quarn::testing::read_text(home_ + "/" + name);
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return quarn::testing::json_lines(text);
  }
  static std::string event(const Dictionary& d) {
    const auto it = d.find("event");
    if (it == d.end()) return "";
    std::string e = *it->second.string();
    if (e == "tray") e += " " + std::to_string(num(d, "opened"));
    if (e == "inserted") e += " " + std::to_string(num(d, "type"));
    return e;
  }
  // The opcodes in the drive's command log from the first command of `opcode` on.
  std::vector<std::string> log_from(const char* image, const std::string& opcode) {
    std::vector<std::string> ops;
    for (const Dictionary& d : quarn::testing::json_lines(quarn::testing::read_text(home_ + "/" + image + ".cmdlog")))
      if (!ops.empty() || *d.at("op").string() == opcode) ops.push_back(*d.at("op").string());
    return ops;
  }
};

TEST_F(DriveProbeDrive, WatchReportsTheTrayTheDiscsAndTheRemovalInOrder) {
  const std::string script = home_ + "/watch.sh";
  std::ofstream(script) << "cd '" << home_ << "' && exec '" << quarn::testing::bin_dir()
                        << "/drive-probe' watch 0 --seconds 12 --interval 100 --conditions >watch.out 2>watch.err\n";
  const pid_t probe = quarn::testing::spawn_program("/bin/sh", script.c_str());
  ASSERT_GT(probe, 0);
  const auto events = [&] {
    std::vector<std::string> out;
    for (const Dictionary& d : lines_of("watch.out"))
      if (event(d) != "condition" && !event(d).empty()) out.push_back(event(d));
    return out;
  };
  const auto conditions = [&] {
    size_t n = 0;
    for (const Dictionary& d : lines_of("watch.out")) n += event(d) == "condition";
    return n;
  };
  // Each change once the drive object polls, and the next once it was seen.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return conditions() > 0; }));
  control("A", R"({"tray":"open"})");
  ASSERT_TRUE(quarn::testing::wait_for([&] { return events().size() == 2; }));
  const size_t polls = conditions();
  control("A", R"({"eject":true})");
  ASSERT_TRUE(quarn::testing::wait_for([&] { return conditions() > polls + 2; }));
  control("A", R"({"tray":"close"})");
  ASSERT_TRUE(quarn::testing::wait_for([&] { return events().size() == 3; }));
  control("A", R"({"insert":"dvd-r"})");
  ASSERT_TRUE(quarn::testing::wait_for([&] { return events().size() == 4; }));
  control("A", R"({"detach":true})");
  const int status = quarn::testing::wait_program(probe, 20);
  ASSERT_TRUE(WIFEXITED(status)) << quarn::testing::read_text(home_ + "/watch.err");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"tray 1", "ejected", "tray 0", "inserted 17", "removed"}));
  const std::vector<Dictionary> all = lines_of("watch.out");
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().at("ok").to_bool());
}

TEST_F(DriveProbeDrive, TheDriveObjectsInformationSpeedsAndMedium) {
  EXPECT_EQ(num(one("medium 1"), "medium_type"), 0x43);
  const Dictionary dvd = one("medium 0");
  EXPECT_EQ(num(dvd, "medium_type"), 0x11);
  EXPECT_EQ(num(dvd, "status"), 0);  // blank
  const Dictionary info = one("drive-info 1");
  EXPECT_EQ(*info.at("unique_id").string(), *probe("list").at(1).at("unique_id").string());
  EXPECT_EQ(*info.at("vendor").string(), "QUARN   ");
  EXPECT_EQ(num(info, "can_eject"), 1);
  EXPECT_EQ(num(info, "detail_constant"), 32);
  const Dictionary speeds = one("speeds 0");
  EXPECT_EQ(num(speeds, "count"), 3);
  EXPECT_EQ(speeds.at("speeds").array()->front().to_integer(), 22160);
  control("A", R"({"tray":"open"})");
  int status = 0;
  EXPECT_EQ(num(one("medium 0", &status), "result"), 0x87F10002);  // no medium
  EXPECT_EQ(status, 1);
}

TEST_F(DriveProbeDrive, APacketThroughTheControllerFlushesOnlyForTheLongNotReadyDrive) {
  const std::string data = write_file("p.bin", 16, 9);
  EXPECT_EQ(num(one("cwrite 0 0 --in p.bin"), "count"), 16);
  one("cread 0 0 --out q.bin");
  EXPECT_EQ(quarn::testing::read_text(home_ + "/q.bin"), data);
  setenv("QUARN_SIM_LOG", "1", 1);
  // A drive whose vendor is "PIONEER": SYNCHRONIZE CACHE (and the wait for ready) before each
  // retry of a read answered "format in progress".
  control("A", R"({"inquiry":{"vendor":"PIONEER"}})");
  control("A", R"({"sense":"2/04/04","opcode":"28","times":2})");
  EXPECT_TRUE(one("cread 0 0").at("ok").to_bool());
  EXPECT_EQ(log_from("A", "28"), (std::vector<std::string>{"28", "35", "00", "28", "35", "00", "28"}));
  std::remove((home_ + "/A.cmdlog").c_str());
  // Any other drive only waits.
  control("A", R"({"inquiry":{"vendor":"QUARN"}})");
  control("A", R"({"sense":"2/04/04","opcode":"28","times":2})");
  EXPECT_TRUE(one("cread 0 0").at("ok").to_bool());
  EXPECT_EQ(log_from("A", "28"), (std::vector<std::string>{"28", "28", "28"}));
}

}  // namespace
}  // namespace drive_probe_test
