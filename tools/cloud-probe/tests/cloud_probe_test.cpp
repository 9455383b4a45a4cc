// cloud-probe and defaults-write as their command lines give them: the fakes' settings written
// with defaults-write, then one usage event sent by cloud-probe reaches the fake hub, signed,
// with the user's consent, and none without it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;

// Folds stderr into the captured text, so a failed check can show the tool's own message; the
// exact comparison of a --read below therefore also fails if the tool writes anything to stderr.
int run(const std::string& args, std::string* out = nullptr) {
  int status = -1;
  const std::string text = command_output(args + " 2>&1", &status);
  if (out) *out = text;
  return status;
}

TEST(CloudProbe, AnEventSentWithConsentReachesTheHubAndNoneWithout) {
  quarn::testing::CloudFakes fakes("eventhub");
  ASSERT_TRUE(fakes.ok());
  const std::string write = "'" + bin_dir() + "/defaults-write' ";
  std::istringstream lines(fakes.settingsText());
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream in(line);
    // Splits on tabs into domain, key, type and value, passed on as 'domain' 'key' --type 'value'.
    // getline yields no field after a trailing tab, so a line with an empty value gives three
    // fields and stops the test at the size check.
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    ASSERT_EQ(f.size(), 4u);
    ASSERT_EQ(run(write + "'" + f[0] + "' '" + f[1] + "' --" + f[2] + " '" + f[3] + "'"), 0) << line;
  }
  std::string out;
  EXPECT_EQ(run(write + "--read tavrel.Kelvane EventHubsBaseURL", &out), 0);
  EXPECT_EQ(out, fakes.base() + "\n");
  // An absent key exits with 1, a value that does not fit its type with 2.
  EXPECT_EQ(run(write + "--read tavrel.Kelvane NoSuchKey"), 1);
  EXPECT_EQ(run(write + "tavrel.Kelvane Flag --bool maybe"), 2);

  const std::string probe = "'" + bin_dir() + "/cloud-probe' event live_stop --value '{\"type\":\"probe_check\",\"n\":\"1\"}'";
  // Must run before the consent is written below, while the fake's request list is still empty.
  EXPECT_EQ(run(probe, &out), 1) << "no consent yet\n" << out;
  EXPECT_TRUE(fakes.requests().empty());
  ASSERT_EQ(run(write + "tavrel.Kelvane Persistent+IsEnabledCollectLog --bool true"), 0);
  EXPECT_EQ(run(probe, &out), 0) << out;
  EXPECT_NE(out.find("{\"event\":\"sent\",\"requests\":1}"), std::string::npos) << out;
  const std::vector<quarn::Dictionary> got = fakes.requests();
  // Exactly one request also shows that the event refused earlier was not kept and sent once
  // consent was given.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].at("sas_ok").to_bool());
  EXPECT_EQ(*got[0].at("body").find("type")->string(), "probe_check");
  EXPECT_EQ(*got[0].at("body").find("n")->string(), "1");
}

}  // namespace
