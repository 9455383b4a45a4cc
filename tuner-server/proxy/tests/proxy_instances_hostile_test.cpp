// A hung instance 0: instance 1's calls fail within their bound and work again once it runs.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/tests/proxy_instance0.h"

namespace {

using Clock = std::chrono::steady_clock;

// True once the process shows as stopped: a stop signal takes effect asynchronously.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

class ProxyInstancesHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    TunerIFProxy_SetStartOptions(1, 1);
    TunerIFProxyClient_SetCallTimeoutMs(300);
  }
  void TearDown() override { TunerIFProxyClient_Reset(); }
};

TEST_F(ProxyInstancesHostile, StoppedInstance0FailsCallsWithinTheBoundAndRecovers) {
  proxy_test::Instance0 instance0;
  ASSERT_TRUE(instance0.ready());
  ASSERT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_REGISTER, 0,
                                         reinterpret_cast<const void*>(uintptr_t(1)), nullptr),
            0u);
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 2u);

  ASSERT_EQ(kill(instance0.pid(), SIGSTOP), 0);
  for (int i = 0; i < 200 && !stopped(instance0.pid()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(stopped(instance0.pid()));
  // The call over the open link, then a call that must open a new one: each fails within a
  // small multiple of the bound instead of waiting for the hung peer.
  for (int i = 0; i < 2; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 0u) << i;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << i;
  }
  ASSERT_EQ(kill(instance0.pid(), SIGCONT), 0);
  // Once it runs again, a call reopens the link (the stale one may take a moment to go).
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    back = TunerIFProxyClient_GetBriscaNum() == 2u;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(back);
  EXPECT_EQ(instance0.stop(), "count=2");
}

}  // namespace
