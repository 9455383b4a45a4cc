// The subscriptions as they go on the wire, to a test device in a private network namespace:
// the TIMEOUT that a first subscription asks for on 127.0.0.1 (the tunnel's 1000 s) and on any
// other address (65 s), the renewal of a granted subscription before it expires, and the
// resubscription after a refused renewal (65 s, also on 127.0.0.1).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/dev_finder.h"

namespace {

using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_CP_SUBSCRIBE_NETNS";

// The event URL of a test device: it records each request head and answers a SUBSCRIBE with a
// SID and the granted seconds, or a renewal (a SUBSCRIBE with a SID) with refuse_renewal's
// status when that is set.
class EventServer {
 public:
  explicit EventServer(int granted) : granted_(granted) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener_, 16);
    socklen_t len = sizeof sa;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~EventServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> g(lock_);
    return heads_;
  }
  std::atomic<bool> refuse_renewal{false};

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char b[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = read(c, b, sizeof b);
        if (n <= 0) break;
        head.append(b, static_cast<size_t>(n));
      }
      const bool renewal = head.find("\r\nSID:") != std::string::npos;
      std::string answer;
      if (renewal && refuse_renewal) {
        answer = "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n";
      } else {
        const int n = ++count_;
        answer = "HTTP/1.1 200 OK\r\nSERVER: test/1.0 UPnP/1.0 test/1.0\r\nSID: uuid:sub-" +
                 std::to_string(renewal ? 1 : n) + "\r\nTIMEOUT: Second-" + std::to_string(granted_) +
                 "\r\nContent-Length: 0\r\n\r\n";
      }
      {
        std::lock_guard<std::mutex> g(lock_);
        heads_.push_back(head);
      }
      (void)!write(c, answer.data(), answer.size());
      close(c);
    }
  }

  const int granted_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> heads_;
};

// The value of a header in a request head ("" when absent).
std::string header(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  size_t from = at + 3 + name.size();
  while (from < head.size() && head[from] == ' ') ++from;
  return head.substr(from, head.find("\r\n", from) - from);
}

struct Observer : IServiceEventObserver {
  std::atomic<int> resubscribes{0};
  void changedStateVariable(const char*, const std::string&, const std::string&) override {}
  void registerResubscribe() override { ++resubscribes; }
};

// A device with one service whose event URL is the server's, described to the finder.
std::string description(uint16_t port) {
  return "<root><device><modelName>NTX-M100</modelName><UDN>uuid:evented</UDN><serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><controlURL>/cds</controlURL>"
         "<eventSubURL>http://127.0.0.1:" + std::to_string(port) + "/cds/event</eventSubURL>"
         "<SCPDURL>/cds.xml</SCPDURL></service></serviceList></device></root>";
}

TEST(CpSubscribe, TheWireTimeoutsOfSubscriptionsRenewalsAndResubscriptions) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  struct Case {
    const char* bound;
    const char* first;  // the first subscription's TIMEOUT
  };
  // 127.0.0.2 stands for a LAN address: any bound address but 127.0.0.1.
  for (const Case& c : {Case{"127.0.0.1", "Second-1000"}, Case{"127.0.0.2", "Second-65"}}) {
    SCOPED_TRACE(c.bound);
    // 61 s granted: the control point renews 60 s before the end, after 1 s.
    EventServer server(61);
    const std::string text = description(server.port());
    DevFinder finder([&](const char*, IXML_Document** doc) {
      *doc = ixmlParseBuffer(text.c_str());
      return 0;
    });
    ASSERT_EQ(finder.initialize(nullptr, nullptr, c.bound, 0, false), 0);
    finder.addValidModelName("NTX-M100");
    ASSERT_EQ(finder.setDeviceLocation("http://127.0.0.1:1/description.xml"), 0);
    Observer observer;
    ASSERT_EQ(finder.subscribeStateVariables(&observer, "uuid:evented", nullptr), 0);
    ASSERT_TRUE(wait_for([&] { return server.heads().size() >= 2; }, 10));
    std::vector<std::string> heads = server.heads();
    EXPECT_EQ(heads[0].rfind("SUBSCRIBE /cds/event HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_EQ(header(heads[0], "TIMEOUT"), c.first) << heads[0];
    EXPECT_EQ(header(heads[0], "NT"), "upnp:event") << heads[0];
    EXPECT_NE(header(heads[0], "CALLBACK").find(std::string("http://") + c.bound + ":"), std::string::npos)
        << heads[0];
    // The renewal carries the SID and asks for what was granted.
    EXPECT_EQ(header(heads[1], "SID"), "uuid:sub-1") << heads[1];
    EXPECT_EQ(header(heads[1], "TIMEOUT"), "Second-61") << heads[1];
    EXPECT_EQ(header(heads[1], "CALLBACK"), "") << heads[1];

    // A refused renewal loses the subscription; the resubscription asks for the minimum.
    server.refuse_renewal = true;
    ASSERT_TRUE(wait_for([&] { return observer.resubscribes > 0; }, 10));
    server.refuse_renewal = false;
    const size_t before = server.heads().size();
    EXPECT_EQ(finder.resubscribe(), 0);
    heads = server.heads();
    ASSERT_GT(heads.size(), before);
    EXPECT_EQ(header(heads[before], "SID"), "") << heads[before];
    EXPECT_EQ(header(heads[before], "TIMEOUT"), "Second-65") << heads[before];
    finder.finish();
  }
}

}  // namespace
