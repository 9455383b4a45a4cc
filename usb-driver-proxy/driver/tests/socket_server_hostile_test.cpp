// The driver socket against peers that stay silent, leave, or come while the process is out
// of descriptors.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/driver-protocol/protocol.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"
#include "tools/testing/testing.h"
#include "usb-driver-proxy/driver/device.h"
#include "usb-driver-proxy/driver/socket_server.h"
#include "usb-driver-proxy/driver/tests/driver_test_util.h"

namespace usb_driver {
namespace {

using test::Link;

int connect_silently(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && TunerIFProxy::ConnectUnixStream(fd, path) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Served {
  Served() : device(nullptr, nullptr), server(device) {
    EXPECT_EQ(server.StartDaemon(path), 0);
  }
  ~Served() {
    server.StopDaemon();
    server.StopConnections();
  }
  const std::string path = DriverSocketPath();
  DeviceSlot device;
  DriverSocketServer server;
};

TEST(DriverSocketHostile, SilentClientsDoNotDelayAHello) {
  Served s;
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(connect_silently(s.path));
    ASSERT_GE(silent.back(), 0);
  }
  const auto start = std::chrono::steady_clock::now();
  Link l;
  ASSERT_TRUE(l.open(s.path, kStreamControl));
  // Served well inside one hello time-out, although six connections before it are silent.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(l.call_bytes(0xFFFFFFFF, nullptr, 0).result, 0xFFFFFFFFu);
  for (int fd : silent) close(fd);
}

TEST(DriverSocketHostile, EndedConnectionIsReapedWithoutANewAccept) {
  Served s;
  const int before = quarn::testing::open_descriptor_count();
  {
    Link l;
    ASSERT_TRUE(l.open(s.path, kContentsList));
  }
  // The server's end of the link is closed once its thread has been joined.
  EXPECT_TRUE(quarn::testing::wait_for(
      [&] { return quarn::testing::open_descriptor_count() <= before; }, 5));
}

TEST(DriverSocketHostile, AcceptBacksOffWhileOutOfDescriptorsAndRecovers) {
  Served s;
  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    quarn::testing::DescriptorExhaustion full;
    ASSERT_EQ(TunerIFProxy::ConnectUnixStream(client, s.path), 0);
    // The accept fails for want of a descriptor; it must not spin meanwhile.
    const double cpu = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(cpu_seconds() - cpu, 0.25);
  }
  TunerIFProxy::SocketWrapper link(client);
  ASSERT_TRUE(TunerIFProxy::SendHelloAndPing(link, kStreamControl));
  EXPECT_EQ(s.server.connection_count(), 1u);
  close(client);
}

}  // namespace
}  // namespace usb_driver
