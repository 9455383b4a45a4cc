// The drive catalog with simulated drives: declaration, the drives reported at start, and
// removal and return reported by the monitor thread from a drive's control file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/scsi/drive_catalog.h"
#include "platform/scsi/tests/sim_commands.h"
#include "tools/testing/testing.h"

namespace quarn::scsi {
namespace {

TEST(DriveCatalog, DeclarationsNameAKindAndAPath) {
  std::vector<SimDeclaration> d;
  std::string error;
  ASSERT_TRUE(parse_sim_declaration("bd-re:/x/B,dvd-r:A,,dvd+rw:/c:d", &d, &error));
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].kind, SimKind::kBdRe);
  EXPECT_EQ(d[1].path, "A");
  EXPECT_EQ(d[2].path, "/c:d");
  EXPECT_EQ(d[0].blank_mib + d[2].blank_mib, 0u);
  for (const char* bad : {"cd-r:/x", "dvd-r:", "dvd-r", ":x"}) {
    EXPECT_FALSE(parse_sim_declaration(bad, &d, &error)) << bad;
    EXPECT_NE(error.find("kind:PATH"), std::string::npos);
  }
  // A last field of digits is the capacity of the drive's blank discs, in MiB.
  ASSERT_TRUE(parse_sim_declaration("bd-re:/x/B:160,dvd-r:/c:1d", &d, &error));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].path, "/x/B");
  EXPECT_EQ(d[0].blank_mib, 160u);
  EXPECT_EQ(d[1].path, "/c:1d");
  EXPECT_EQ(d[1].blank_mib, 0u);
  for (const char* bad : {"bd-re:/x:0", "bd-re:/x:1234567"}) {
    EXPECT_FALSE(parse_sim_declaration(bad, &d, &error)) << bad;
    EXPECT_NE(error.find("capacity"), std::string::npos) << bad;
  }
}

TEST(DriveCatalog, FeatureBitsComeFromTheProfileList) {
  // Header, profile list feature (code 0, 16 bytes of profiles).
  std::vector<uint8_t> answer = {0, 0, 0, 24, 0, 0, 0, 0x11, 0, 0, 3, 16,
                                 0x00, 0x43, 0, 0, 0x00, 0x14, 0, 0, 0x00, 0x11, 1, 0, 0x00, 0x09, 0, 0};
  uint32_t cd = 0, dvd = 0;
  features_from_configuration(answer.data(), answer.size(), &cd, &dvd);
  EXPECT_EQ(cd, kCdFeatureR);
  EXPECT_EQ(dvd, kDvdFeatureR | kDvdFeatureRw);
  answer[9] = 1;  // not the profile list
  features_from_configuration(answer.data(), answer.size(), &cd, &dvd);
  EXPECT_EQ(cd | dvd, 0u);
}

// What the handlers were told, for a test thread to wait on.
struct Reports {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;  // "+guid" / "-guid"
  DriveCatalog::Handlers handlers() {
    return {[this](const std::vector<DriveIdentity>& drives) {
              std::lock_guard<std::mutex> hold(lock);
              for (const DriveIdentity& d : drives) events.push_back("+" + d.guid);
              changed.notify_all();
            },
            [this](const std::vector<std::string>& guids) {
              std::lock_guard<std::mutex> hold(lock);
              for (const std::string& g : guids) events.push_back("-" + g);
              changed.notify_all();
            }};
  }
  bool wait_for_count(size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(20), [&] { return events.size() >= n; });
  }
};

TEST(DriveCatalog, SimulatedDrivesComeAndGoThroughTheirControlFiles) {
  const std::string home = quarn::testing::home();
  setenv("QUARN_SIM_DRIVES", ("dvd-r:" + home + "/A,bd-re:" + home + "/B,bd-r:/nonexistent/C").c_str(), 1);
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  Reports reports;
  DriveCatalog catalog;
  ASSERT_TRUE(catalog.start(reports.handlers()));
  const std::vector<std::shared_ptr<SimDrive>> sims = catalog.sim_drives();
  ASSERT_EQ(sims.size(), 2u);  // the drive whose image cannot be made is left out
  const std::string a = sims[0]->identity().serial, b = sims[1]->identity().serial;
  EXPECT_NE(a, b);
  ASSERT_TRUE(reports.wait_for_count(2));
  EXPECT_EQ(reports.events, (std::vector<std::string>{"+" + a, "+" + b}));
  ASSERT_TRUE(catalog.open(a));
  EXPECT_FALSE(catalog.open("nobody"));

  std::ofstream(home + "/B.ctl", std::ios::app) << R"({"detach":true})" "\n";
  ASSERT_TRUE(reports.wait_for_count(3));
  EXPECT_EQ(reports.events.back(), "-" + b);
  EXPECT_FALSE(catalog.open(b));
  std::ofstream(home + "/B.ctl", std::ios::app) << R"({"attach":true})" "\n";
  ASSERT_TRUE(reports.wait_for_count(4));
  EXPECT_EQ(reports.events.back(), "+" + b);  // the same identity comes back
  EXPECT_TRUE(catalog.open(b));
  // A detach and an attach in one go are both reported.
  sims[0]->apply(R"({"detach":true,"attach":true})");
  ASSERT_TRUE(reports.wait_for_count(6));
  EXPECT_EQ(std::vector<std::string>(reports.events.end() - 2, reports.events.end()),
            (std::vector<std::string>{"-" + a, "+" + a}));
  catalog.stop();
  unsetenv("QUARN_SIM_DRIVES");
  unsetenv("QUARN_SIM_DRIVES_ONLY");
}

}  // namespace
}  // namespace quarn::scsi
