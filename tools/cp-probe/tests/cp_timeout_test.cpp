// An action to a device that accepts connections and never answers, in a private network
// namespace: the library's time-out reaches the owner once as code 33, and the next action is
// refused (-911) without a connection.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tv-app/network-tuner/dev_finder.h"

namespace {

constexpr const char* kInside = "QUARN_CP_TIMEOUT_NETNS";

void loopback_up() { ASSERT_EQ(std::system("ip link set lo up"), 0); }

struct Calls {
  std::vector<int32_t> codes;
  static void record(void* self, int32_t code) { static_cast<Calls*>(self)->codes.push_back(code); }
};

// A device that accepts connections and never answers: the action times out, the owner hears
// of it once, and the next action is refused without a connection.
TEST(CpTimeout, AnActionToADeviceThatNeverAnswersTimesOutOnce) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  loopback_up();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  const std::string description =
      "<root><device><modelName>NTX-M100</modelName><UDN>uuid:silent</UDN><serviceList><service>"
      "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><controlURL>/cds</controlURL>"
      "<eventSubURL>/cds/event</eventSubURL><SCPDURL>/cds.xml</SCPDURL></service></serviceList>"
      "</device></root>";
  DevFinder finder([&](const char*, IXML_Document** doc) {
    *doc = ixmlParseBuffer(description.c_str());
    return 0;
  });
  Calls calls;
  ASSERT_EQ(finder.initialize(&Calls::record, &calls, "127.0.0.1", 0, false), 0);
  finder.addValidModelName("NTX-M100");
  ASSERT_EQ(finder.setDeviceLocation((base + "/description.xml").c_str()), 0);
  ActionArguments out{{"Result", ""}};
  const ActionArguments in{{"ObjectID", "0"}};
  EXPECT_EQ(finder.invoke("uuid:silent", DevFinder::kContentDirectory, "Browse", in, out), -207);
  EXPECT_EQ(calls.codes, std::vector<int32_t>{33});
  // The first action's connection is taken and dropped; the next action makes none.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) close(c);
  EXPECT_EQ(finder.invoke("uuid:silent", DevFinder::kContentDirectory, "Browse", in, out),
            DevFinder::kRefused);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(calls.codes, std::vector<int32_t>{33});
  finder.finish();
  close(listener);
}


}  // namespace
