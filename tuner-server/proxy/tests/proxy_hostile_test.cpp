// The tuner-interface proxy's accept side against silent clients, clients that declare
// another's process id, and a process out of descriptors.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "tools/testing/testing.h"
#include "tuner-server/proxy/p2p_connection.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"
#include "tuner-server/proxy/tests/proxy_fake_models.h"

using namespace TunerIFProxy;

namespace {

int connect_raw() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ConnectUnixStream(fd, ProxySocketPath(0)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends a hello declaring pid and the ping; true when the ping is answered.
bool hello_and_ping(int fd, uint32_t type, uint32_t pid) {
  SocketWrapper w(fd);
  Hello hello{type, pid};
  if (w.send(&hello, sizeof(hello)) != static_cast<ssize_t>(sizeof(hello))) return false;
  DataSerializer req, rep;
  bool delivered = false;
  CallCommand(w, kPingCommand, req, rep, false, &delivered);
  return delivered;
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class ProxyHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_fakes::reset();
    TunerIFProxy_SetStartOptions(0, 1);
    TunerIFProxy_ResetRegisteredInstanceCount();
    ASSERT_EQ(TunerIFProxyServer_StartDaemon(), 0);
  }
  void TearDown() override {
    TunerIFProxyClient_Reset();
    EXPECT_EQ(TunerIFProxyServer_StopDaemon(), 0);
    StopAllConnections();
  }
};

TEST_F(ProxyHostile, ConnectionsAreKeyedByTheKernelsPidNotTheDeclaredOne) {
  const int first = connect_raw();
  ASSERT_TRUE(hello_and_ping(first, TUNER_IF_PROXY_TYPE_P2P_BRISCA, 4242));
  // The same process declaring another pid does not get a second slot of the type.
  const int second = connect_raw();
  EXPECT_FALSE(hello_and_ping(second, TUNER_IF_PROXY_TYPE_P2P_BRISCA, 9999));
  EXPECT_EQ(ConnectionCount(), 1u);
  close(first);
  close(second);
}

TEST_F(ProxyHostile, SilentClientsDoNotDelayAHello) {
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(connect_raw());
    ASSERT_GE(silent.back(), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  const int fd = connect_raw();
  EXPECT_TRUE(hello_and_ping(fd, TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, uint32_t(getpid())));
  // Well inside one hello time-out, although six connections before it are silent.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  close(fd);
  for (int s : silent) close(s);
}

TEST_F(ProxyHostile, AcceptBacksOffWhileOutOfDescriptorsAndRecovers) {
  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    quarn::testing::DescriptorExhaustion full;
    ASSERT_EQ(ConnectUnixStream(client, ProxySocketPath(0)), 0);
    const double cpu = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(cpu_seconds() - cpu, 0.25);  // no spinning on the failing accept
  }
  EXPECT_TRUE(hello_and_ping(client, TUNER_IF_PROXY_TYPE_P2P_BRISCA, uint32_t(getpid())));
  close(client);
}

}  // namespace
