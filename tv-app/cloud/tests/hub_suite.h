// A suite of tests against one fake event hub (its certificates take a while to make): the
// settings that point at it in each test's defaults, the seams run by hand on the host's clock
// (the hub checks the tokens' expiry against its own), and what the hub received since the
// test began. Also a scope that puts the process in another time zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tv-app/cloud/tests/manual_env.h"

namespace cloudtest {

class HubSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fakes() = new quarn::testing::CloudFakes("eventhub"); }
  static void TearDownTestSuite() {
    delete fakes();
    fakes() = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fakes()->ok());
    ASSERT_TRUE(fakes()->applySettings(defaults));
    seen_ = fakes()->requests().size();
    env.clock = double(std::time(nullptr));
  }
  // What the hub received since the last call (since the test began, at first).
  std::vector<quarn::Dictionary> hubRequests() {
    const std::vector<quarn::Dictionary> all = fakes()->requests();
    std::vector<quarn::Dictionary> fresh(all.begin() + long(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  static quarn::testing::CloudFakes*& fakes() {
    static quarn::testing::CloudFakes* f = nullptr;
    return f;
  }

  quarn::UserDefaults defaults{"tavrel.Kelvane"};
  ManualEnv env;

 private:
  size_t seen_ = 0;
};

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* was = std::getenv("TZ");
    had_ = was != nullptr;
    if (was) saved_ = was;
    set(zone);
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace cloudtest
