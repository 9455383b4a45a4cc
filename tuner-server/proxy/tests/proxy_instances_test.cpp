// Two tuner-server instances in two processes: a forked child serves as instance 0, the test
// process calls it as instance 1.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ipc/tests/child.h"
#include "tuner-server/proxy/eit_record.h"
#include "tuner-server/proxy/p2p_connection.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/tests/proxy_eit_sample.h"
#include "tuner-server/proxy/tests/proxy_fake_models.h"
#include "tuner-server/proxy/tests/proxy_instance0.h"

using proxy_test::Instance0;

namespace {

// Registration as the start-up does it; a test that went wrong gives up after a few seconds.
bool register_until_accepted() {
  std::atomic<bool> give_up{false};
  std::thread timer([&] {
    for (int i = 0; i < 100 && !give_up; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    give_up = true;
  });
  bool ok = TunerIFProxyClient_RegisterWithInstance0(1, &give_up);
  give_up = true;
  timer.join();
  return ok;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof(b), "%02x", c);
    s += b;
  }
  return s;
}

class ProxyInstances : public ::testing::Test {
 protected:
  void SetUp() override { TunerIFProxy_SetStartOptions(1, 1); }
  void TearDown() override { TunerIFProxyClient_Reset(); }
};

TEST_F(ProxyInstances, Instance1RegistersAndRegistersAgainAfterARestart) {
  auto first = std::make_unique<Instance0>();
  ASSERT_TRUE(first->ready());
  ASSERT_TRUE(register_until_accepted());
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 2u);
  first->kill();
  first.reset();

  // The old link is dead: the call over it fails and drops it...
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 0u);
  Instance0 second;
  ASSERT_TRUE(second.ready());
  // ...and the next one reaches the new instance 0, which starts counting afresh.
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 0u);
  ASSERT_TRUE(register_until_accepted());
  EXPECT_EQ(TunerIFProxyClient_GetBriscaNum(), 2u);
  EXPECT_EQ(second.stop(), "count=2");
}

TEST_F(ProxyInstances, ForwardedEitArrivesByteIdentical) {
  Instance0 instance0;
  ASSERT_TRUE(instance0.ready());
  ASSERT_TRUE(register_until_accepted());

  auto* sample = proxy_test::make_sample_eit();
  auto* empty = static_cast<_eit_t*>(std::calloc(1, sizeof(_eit_t)));
  empty->table_id = 0x50;
  for (_eit_t* eit : {sample, empty}) {
    TunerIFProxy::DataSerializer local;
    ASSERT_EQ(WriteDataSerializeByEitUpdate(eit, 2, &local), 0u);
    TunerIFProxyEitArg arg{2, eit};
    EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_EIT_UPDATE, 0, &arg, nullptr),
              0u);
    EXPECT_EQ(instance0.read_line(), hex(local.Bytes()));
    TunerIFProxy_FreeEitRecord(eit);
  }
  EXPECT_EQ(instance0.stop(), "count=2");
}

TEST_F(ProxyInstances, IdentityAndRecorderDescriptorsOfInstance0) {
  Instance0 instance0;
  ASSERT_TRUE(instance0.ready());
  // Instance 0 holds no saved server identity here: -1 and zeros.
  TunerIFProxyServerIdReply id{};
  id.result = 5;
  id.id[0] = 9;
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVER_UNIQUE_ID, 0,
                                         nullptr, &id),
            0u);
  EXPECT_EQ(id.result, -1);
  EXPECT_EQ(id.id[0], 0);

  // The title data's descriptor travels with the reply; the recording map has none, which
  // fails the call but not the link.
  int fd = -7;
  ASSERT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_TITLE_DATA_SM_FD, 0,
                                         nullptr, &fd),
            0u);
  ASSERT_GE(fd, 0);
  char text[11] = {};
  EXPECT_EQ(pread(fd, text, 10, 0), 10);
  EXPECT_STREQ(text, "title-data");
  close(fd);
  fd = -7;
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_MAP_REC_DATA_SM_FD, 0,
                                         nullptr, &fd),
            0xFFFFFFFFu);
  EXPECT_EQ(fd, -1);
  uint32_t count = 99;
  EXPECT_EQ(TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 0, nullptr,
                                         &count),
            0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(instance0.stop(), "count=0");
}

}  // namespace
