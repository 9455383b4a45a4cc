// The UPnP device finder against fake-igd in a private network namespace: the searches on the
// wire and their end, devices added once, the address list, the device limit, bye-byes,
// descriptions of another UDN, actions' faults, and the hosts it agrees to talk to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tv-app/remote/portmap/qv_libupnp.h"
#include "tv-app/remote/portmap/tests/igd_lan.h"

namespace {

using portmap_test::FakeIgd;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_PORTMAP_FINDER_NETNS";
constexpr const char* kTarget = "urn:schemas-upnp-org:device:WANConnectionDevice:1";

// Steady time, unaffected by changes of the wall clock. The search watcher and the recorder both
// use it, so their times can be subtracted from each other and from a start taken in the test.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the finder told, by search id.
struct Recorder : IQvUPnPDeviceFinderCallback {
  // A copy of what the device said during the callback, except for the service pointer: that one
  // is borrowed from the finder and is good only while the finder keeps the device.
  struct Added {
    long id;
    std::string udn;
    std::vector<std::string> serviceIds, serviceUdns;
    IQvUPnPService* first = nullptr;
  };
  // Builds the whole record before taking the lock, so the mutex is held only for the append and
  // not during calls into the device.
  long DeviceAdded(long id, IQvUPnPDevice* device) override {
    Added a{id, device->UDN, {}, {}, nullptr};
    std::vector<IQvUPnPService*> services;
    device->GetServiceList(services);
    for (IQvUPnPService* s : services) {
      a.serviceIds.push_back(s->serviceId);
      // An unchecked cast: it relies on every service in the finder's list being a ServiceInfo,
      // which is where the UDN can be read.
      a.serviceUdns.push_back(static_cast<ServiceInfo*>(s)->deviceUDN_);
    }
    a.first = services.empty() ? nullptr : services[0];
    std::lock_guard<std::mutex> g(lock);
    added.push_back(a);
    return 0;
  }
  long DeviceRemoved(long id, const std::string& udn) override {
    std::lock_guard<std::mutex> g(lock);
    removed.emplace_back(id, udn);
    return 0;
  }
  long SearchComplete(long id) override {
    std::lock_guard<std::mutex> g(lock);
    // Stores the time of the report along with the id, which lets the test measure how long a
    // search lasted.
    complete.emplace_back(id, now_ms());
    return 0;
  }
  std::vector<Added> Adds() {
    std::lock_guard<std::mutex> g(lock);
    return added;
  }
  size_t Completions() {
    std::lock_guard<std::mutex> g(lock);
    return complete.size();
  }
  std::mutex lock;
  std::vector<Added> added;
  std::vector<std::pair<long, std::string>> removed;
  std::vector<std::pair<long, int64_t>> complete;
};

// The M-SEARCHes for WAN connection devices seen on the LAN, with their times.
class SearchWatch {
 public:
  SearchWatch() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    // Must come before bind. Port 1900 is the SSDP port, which the UPnP library and the router in
    // this namespace use as well, so the address has to be shared.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    // Joins the group on the LAN interface by its address, so the choice does not depend on the
    // routing table.
    inet_pton(AF_INET, portmap_test::kLanAddress, &group.imr_interface);
    setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short time-out bounds how long the thread can overlook the stop flag, so the
        // destructor waits about 50 ms at most for an idle thread.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[2048];
        // One byte less than the buffer is read, which leaves room for the terminator written
        // below even when a datagram fills it.
        const ssize_t n = recv(fd_, buf, sizeof buf - 1, 0);
        if (n <= 0) continue;
        buf[n] = 0;
        const std::string text(buf);
        // The port also receives advertisements and searches for other targets; only a message
        // that starts as a search and names this device type is counted.
        if (text.rfind("M-SEARCH", 0) == 0 && text.find(kTarget) != std::string::npos) {
          std::lock_guard<std::mutex> g(lock_);
          times_.push_back(now_ms());
        }
      }
    });
  }
  ~SearchWatch() {
    // Stops and joins before closing. With the descriptor closed first, the thread could go on
    // polling a number that has since been given to something else.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // The first packet's time of each burst (the library sends each search more than once).
  std::vector<int64_t> Searches() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<int64_t> out;
    // Compares with the start of the last burst and not with the previous packet: times 0, 100,
    // 200 and 5000 give 0 and 5000.
    for (int64_t t : times_)
      if (out.empty() || t - out.back() > 1000) out.push_back(t);
    return out;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  // Started in the constructor's body and not in an initialiser, so the lock and the list declared
  // after it already exist when the thread first uses them.
  std::thread thread_;
  std::mutex lock_;
  std::vector<int64_t> times_;
};

// A TCP listener that counts the connections made to it and answers each request with the
// body, when there is one (chunked or with its length).
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1", std::string body = "", bool chunked = false)
      : body_(std::move(body)), chunked_(chunked) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    // The port stays zero, so the system picks a free one; getsockname then reads it back for the
    // URLs. Several listeners can thus exist without agreeing on ports.
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 8);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    base_ = "http://" + std::string(address) + ":" + std::to_string(ntohs(sa.sin_port));
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        // Counted before anything is sent, so a client that has received its answer finds itself
        // in count() already. Without a body the connection is counted and closed with no answer.
        ++count_;
        if (!body_.empty()) Answer(c);
        close(c);
      }
    });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url(const char* path) const { return base_ + path; }
  int count() const { return count_; }

 private:
  // Reads up to the blank line that ends the request's head, which may arrive in pieces, and
  // expects no request body after it. Any failure just returns, and the caller closes the
  // connection.
  void Answer(int c) {
    std::string head;
    char b[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      // A client that connects and stays silent is given up after two seconds; otherwise the
      // accepting thread, and the destructor that joins it, would hang.
      if (poll(&q, 1, 2000) <= 0) return;
      const ssize_t n = read(c, b, sizeof b);
      if (n <= 0) return;
      head.append(b, static_cast<size_t>(n));
    }
    char size[32];
    // A chunk's length is written in hexadecimal: a body of 300 bytes is announced as 12c. The
    // body goes out as one chunk followed by the empty chunk that ends it.
    std::snprintf(size, sizeof size, "%zx", body_.size());
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n" +
        (chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body_ + "\r\n0\r\n\r\n"
                  : "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_);
    // A write may take only part of the data, so the loop goes on from where the last one stopped.
    for (size_t at = 0; at < answer.size();) {
      const ssize_t n = write(c, answer.data() + at, answer.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  const std::string body_;
  const bool chunked_;
  int fd_ = -1;
  std::string base_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// An advertisement of a WAN connection device with the location, from the address.
struct Alive {
  Alive(const std::string& udn, const std::string& location, int family, const char* address) {
    d = UpnpDiscovery_new();
    UpnpDiscovery_strcpy_DeviceID(d, udn.c_str());
    UpnpDiscovery_strcpy_DeviceType(d, kTarget);
    UpnpDiscovery_strcpy_Location(d, location.c_str());
    // Zeroed in full and large enough for either family; the family field set below is what tells
    // the finder how to read the source address.
    sockaddr_storage source{};
    if (family == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(source);
      v6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &v6.sin6_addr);
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(source);
      v4.sin_family = AF_INET;
      inet_pton(AF_INET, address, &v4.sin_addr);
    }
    UpnpDiscovery_set_DestAddr(d, &source);
  }
  ~Alive() { UpnpDiscovery_delete(d); }
  // Calls the finder's handler directly on the test's thread, with no packet on the network. The
  // tests look at the device count straight afterwards, so the description must have been fetched
  // and judged before this returns.
  void To(QvLibUPnP& finder) { QvLibUPnP::EventHandler(UPNP_DISCOVERY_ADVERTISEMENT_ALIVE, d, &finder); }
  UpnpDiscovery* d;
};

class Finder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portmap_test::use_libupnp_suppressions();
    if (std::getenv(kInside)) portmap_test::lan_up();
  }
};

// Runs a search of no length and one of 10 seconds on the same finder. The long one is made of two
// 5-second searches on the wire, although the router's repeated answers must still give a single
// device and a single report.
TEST_F(Finder, SearchesEndAfterTheirTimeAndFindADeviceOnce) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd({"--fault", "AddPortMapping=725"});
  SearchWatch watch;
  Recorder rec;
  QvLibUPnP finder;
  // An empty address list accepts a device from whatever address it answers.
  std::vector<std::string> any;
  long id = -1, idle = -1;
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, any, &id, 20, 10), 0);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, any, &idle, 20, 0), 0);
  EXPECT_EQ(idle, 1);
  // No search has the id 7, as ids are handed out from 0 upwards; starting or cancelling an
  // unknown one is refused.
  EXPECT_EQ(finder.StartAsyncFind(7), -501);
  EXPECT_EQ(finder.CancelAsyncFind(7), -501);
  // Search time 0: complete at once, on this thread, with nothing sent.
  ASSERT_EQ(finder.StartAsyncFind(idle), 0);
  EXPECT_EQ(rec.Completions(), 1u);
  usleep(300 * 1000);
  EXPECT_TRUE(watch.Searches().empty());

  const int64_t start = now_ms();
  ASSERT_EQ(finder.StartAsyncFind(id), 0);
  // Two completions, because the search of length 0 has already reported its own. For the same
  // reason the long search is found at index 1 below.
  ASSERT_TRUE(wait_for([&] { return rec.Completions() == 2; }, 20));
  const auto searches = watch.Searches();
  ASSERT_EQ(searches.size(), 2u);
  // The library's timer counts whole seconds of the wall clock: a 5 s time-out ends 4 to 5 s
  // later.
  EXPECT_GE(searches[1] - searches[0], 3900);
  // The bounds follow from a wait of 4 to 5 seconds: 3900 is 4 seconds less 100 ms, and for two
  // waits 7900 is 8 seconds less 100 ms. The upper bounds add room for a slow machine.
  EXPECT_LE(searches[1] - searches[0], 5800);
  EXPECT_GE(rec.complete[1].second - start, 7900);
  EXPECT_LE(rec.complete[1].second - start, 11500);
  EXPECT_EQ(rec.complete[1].first, id);
  // Answered twice (and more, for each copy of each search): added and reported once.
  const auto adds = rec.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].udn, igd.udn());
  EXPECT_EQ(finder.DeviceCount(), 1u);
  ASSERT_EQ(adds[0].serviceIds.size(), 2u);
  EXPECT_EQ(adds[0].serviceUdns[0], igd.udn());
  // The router's fault code comes back as it is.
  QvUPnPArguments in{{"NewRemoteHost", ""}, {"NewExternalPort", "40001"}, {"NewProtocol", "TCP"},
                     {"NewInternalPort", "40001"}, {"NewInternalClient", "10.131.0.1"}, {"NewEnabled", "1"},
                     {"NewPortMappingDescription", "d"}, {"NewLeaseDuration", "3600"}};
  QvUPnPArguments out, ignored;
  EXPECT_EQ(adds[0].first->InvokeAction("AddPortMapping", in, out, ignored), 725);
  // The caller names the outputs it wants. A value is replaced when the router's answer has that
  // name, and an unknown name keeps what was in it and causes no error.
  QvUPnPArguments status{{"NewConnectionStatus", "kept"}, {"NewNoSuchOut", "kept"}};
  QvUPnPArguments none;
  EXPECT_EQ(adds[0].first->InvokeAction("GetStatusInfo", none, status, ignored), 0);
  EXPECT_EQ(status[0].second, "Connected");
  EXPECT_EQ(status[1].second, "kept");
}

// Two searches share one finder and the second is cancelled without having been started.
// Cancelling matters: a search that was merely created still hears of devices, as the IPv6 source
// test relies on.
TEST_F(Finder, AByeByeRemovesTheDeviceAndTellsTheSearchesNotStopped) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd;
  Recorder running, cancelled;
  QvLibUPnP finder;
  std::vector<std::string> any;
  long a = -1, b = -1;
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &running, any, &a, 20, 30), 0);
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &cancelled, any, &b, 20, 30), 0);
  ASSERT_EQ(finder.StartAsyncFind(a), 0);
  ASSERT_TRUE(wait_for([&] { return running.Adds().size() == 1; }, 10));
  ASSERT_EQ(finder.CancelAsyncFind(b), 0);
  igd.Stop();
  ASSERT_TRUE(wait_for([&] { return finder.DeviceCount() == 0; }, 10));
  // The device may leave the count before the callbacks have run, so the pause lets the report,
  // and any unwanted second one, arrive.
  usleep(300 * 1000);
  // Held while the list is read directly. Recorder's own methods take the same mutex, which is not
  // recursive, so they must not be called on this recorder from here on.
  std::lock_guard<std::mutex> g(running.lock);
  ASSERT_EQ(running.removed.size(), 1u);
  EXPECT_EQ(running.removed[0], std::make_pair(a, igd.udn()));
  EXPECT_TRUE(cancelled.removed.empty());
}

// The first search lists an address no router has, the second the LAN's own. Both use one finder,
// so the second also shows that a device turned away once can still be added later.
TEST_F(Finder, TheAddressListKeepsOutADeviceOnAnotherAddress) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd;
  Recorder elsewhere, here;
  QvLibUPnP finder;
  std::vector<std::string> other{"10.131.0.99"}, lan{portmap_test::kLanAddress};
  long a = -1, b = -1;
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &elsewhere, other, &a, 20, 5), 0);
  ASSERT_EQ(finder.StartAsyncFind(a), 0);
  ASSERT_TRUE(wait_for([&] { return elsewhere.Completions() == 1; }, 10));
  EXPECT_TRUE(elsewhere.Adds().empty());
  // The device is not merely kept from the callback; the finder does not store it either.
  EXPECT_EQ(finder.DeviceCount(), 0u);
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &here, lan, &b, 20, 5), 0);
  ASSERT_EQ(finder.StartAsyncFind(b), 0);
  EXPECT_TRUE(wait_for([&] { return here.Adds().size() == 1; }, 10));
}

// The router announces 21 devices; the finder stops at 20, reports only those and says on standard
// error that the limit was reached.
TEST_F(Finder, TheTwentyFirstDeviceIsNotAdded) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd({"--devices", "21"});
  Recorder rec;
  QvLibUPnP finder;
  std::vector<std::string> any;
  long id = -1;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, any, &id, 20, 5), 0);
  ASSERT_EQ(finder.StartAsyncFind(id), 0);
  wait_for([&] { return rec.Completions() == 1; }, 10);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rec.Adds().size(), 20u);
  EXPECT_EQ(finder.DeviceCount(), 20u);
  EXPECT_NE(printed.find("limit number of device"), std::string::npos);
}

// The description carries a UDN that the SSDP answer did not announce. The device is then found in
// it by its type and keeps the announced UDN, while its services are left with an empty one.
TEST_F(Finder, ADescriptionOfAnotherUdnIsMatchedByTypeWithServicesOfNoUdn) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd({"--second-udn", "uuid:described-otherwise"});
  Recorder rec;
  QvLibUPnP finder;
  std::vector<std::string> any;
  long id = -1;
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, any, &id, 20, 30), 0);
  ASSERT_EQ(finder.StartAsyncFind(id), 0);
  ASSERT_TRUE(wait_for([&] { return rec.Adds().size() == 1; }, 10));
  const auto added = rec.Adds()[0];
  EXPECT_EQ(added.udn, igd.udn());  // the SSDP message's
  ASSERT_EQ(added.serviceUdns.size(), 2u);
  EXPECT_EQ(added.serviceUdns[0], "");
  EXPECT_EQ(added.serviceUdns[1], "");
}

// Two things point to a listener on the loopback: the location in one of the router's answers and
// a service's control URL. The first answer is dropped whole, the second costs only that service.
TEST_F(Finder, OnlyTheAnsweringHostIsAskedAndOnlyItsControlUrlsKept) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  // Comes before the router, whose options need its URLs. It has no body to send and serves only
  // to count connections.
  Listener local;  // a service of this computer's loopback
  FakeIgd igd({"--location", local.Url("/desc.xml"), "--foreign-control", local.Url("/ctl")});
  Recorder rec;
  QvLibUPnP finder;
  std::vector<std::string> any;
  long id = -1;
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, any, &id, 20, 5), 0);
  ASSERT_EQ(finder.StartAsyncFind(id), 0);
  ASSERT_TRUE(wait_for([&] { return rec.Completions() == 1; }, 10));
  const auto adds = rec.Adds();
  ASSERT_EQ(adds.size(), 1u);  // not the answer that named another host
  EXPECT_EQ(adds[0].udn, igd.udn());
  EXPECT_EQ(adds[0].serviceIds, std::vector<std::string>{"urn:upnp-org:serviceId:WANIPConn1"});
  // Zero connections show that the foreign location was turned down before it was contacted, not
  // after a failed download.
  EXPECT_EQ(local.count(), 0);
}

TEST_F(Finder, AnAnswerFromASourceThatIsNotIpv4MatchesNoListedAddress) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd;
  usleep(500 * 1000);  // its first advertisements are gone before the finder listens
  Recorder rec;
  QvLibUPnP finder;
  std::vector<std::string> lan{portmap_test::kLanAddress};
  long id = -1;
  // Created but never started, so the finder sends no search that the router could answer; the
  // advertisements handed over below are the only ones meant to count.
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, lan, &id, 20, 30), 0);  // not stopped
  // UDN and location are the router's real ones, so the source's address family is the one thing
  // that can keep the device out.
  Alive(igd.udn(), igd.location(), AF_INET6, "fe80::1").To(finder);
  EXPECT_EQ(finder.DeviceCount(), 0u);
  // The same advertisement from the listed IPv4 address is taken.
  Alive(igd.udn(), igd.location(), AF_INET, portmap_test::kLanAddress).To(finder);
  EXPECT_EQ(finder.DeviceCount(), 1u);
  EXPECT_EQ(rec.Adds().size(), 1u);
}

// Tries a description one byte over the bound in both ways HTTP can frame it, then one of exactly
// the bound.
TEST_F(Finder, ADescriptionOverItsBoundIsRefused) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  Recorder rec;
  QvLibUPnP finder;
  std::vector<std::string> any;
  long id = -1;
  ASSERT_EQ(finder.CreateAsyncFind(kTarget, 0, &rec, any, &id, 20, 30), 0);
  // A description of exactly the bound, padded with a comment.
  std::string description = std::string("<root><device><deviceType>") + kTarget +
                            "</deviceType><UDN>uuid:big</UDN><serviceList><service><serviceId>"
                            "urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl</controlURL>"
                            "</service></serviceList></device></root><!--";
  // The text so far ends in an open comment; the 3 are the bytes that close it. With a bound of
  // 1000 and 300 bytes of text, 697 letters are added: 300 + 697 + 3 = 1000.
  description += std::string(QvLibUPnP::kMaxDescriptionBytes - description.size() - 3, 'p') + "-->";
  ASSERT_EQ(description.size(), QvLibUPnP::kMaxDescriptionBytes);
  // The extra byte is a space after the comment, which leaves the XML valid, so only the size can
  // be the cause of a refusal.
  const std::string over = description + " ";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with its length");
    // Listens on the LAN address because a location is followed only on the host that sent the
    // answer. Chunked, no length is announced beforehand, so the excess shows only while reading.
    Listener server(portmap_test::kLanAddress, over, chunked);
    Alive("uuid:big", server.Url("/d.xml"), AF_INET, portmap_test::kLanAddress).To(finder);
    // One connection shows that the finder did ask for the description and refused it by its size,
    // not because of its host, and that it did not ask again.
    EXPECT_EQ(server.count(), 1);
    EXPECT_EQ(finder.DeviceCount(), 0u);
  }
  // The same UDN as in the refused rounds is accepted now, so a refusal leaves nothing behind that
  // would bar a later advertisement.
  Listener server(portmap_test::kLanAddress, description, true);
  Alive("uuid:big", server.Url("/d.xml"), AF_INET, portmap_test::kLanAddress).To(finder);
  EXPECT_EQ(finder.DeviceCount(), 1u);
}

}  // namespace
