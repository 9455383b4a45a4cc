// The recording finders against a scripted device on loopback that the UPnP library's control
// point describes, subscribes and browses: pages of 50, a -506 that shrinks the page to 30, a
// change during paging, an empty page, the 10 s poll, the day containers (new, gone,
// replaced, fetched from the end backwards) and the cloud list's failure path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/network-tuner/content_finder.h"

namespace {

using quarn::testing::wait_for;

struct Page {
  std::string didl;
  uint32_t returned = 0, total = 0;
  std::string updateId = "1";
  bool tooBig = false;  // answer past the control point's 409,600-byte limit
};
using Script = std::function<Page(const std::string& objectId, const std::string& flag,
                                  uint32_t start, uint32_t count)>;
using Call = std::tuple<std::string, std::string, uint32_t, uint32_t>;  // object, flag, start, count

std::string field(const std::string& body, const char* name) {
  const std::string open = std::string("<") + name + ">";
  const size_t a = body.find(open);
  if (a == std::string::npos) return "";
  const size_t b = body.find("</", a);
  return body.substr(a + open.size(), b - a - open.size());
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return out;
}

// A media server on loopback: its description, GENA subscriptions and Browse by the script.
class Device {
 public:
  Device() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Device() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void script(Script s) {
    std::lock_guard<std::mutex> g(lock_);
    script_ = std::move(s);
    calls_.clear();
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }

 private:
  std::string description() const {
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><URLBase>" + base() +
           "</URLBase><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
           "<friendlyName>Tuner</friendlyName><manufacturer>Maker</manufacturer><modelName>NTX-M100</modelName>"
           "<modelNumber>1</modelNumber><serialNumber>1</serialNumber><UDN>uuid:finder</UDN><serviceList>"
           "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/cds.xml</SCPDURL>"
           "<controlURL>/cds/control</controlURL><eventSubURL>/cds/event</eventSubURL></service>"
           "</serviceList></device></root>";
  }
  void reply(int c, const std::string& head, const std::string& body) {
    const std::string r = head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t at = 0; at < r.size();) {
      const ssize_t n = send(c, r.data() + at, r.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
  }
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[8192];
      size_t headEnd;
      while ((headEnd = req.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      if (headEnd == std::string::npos) {
        close(c);
        continue;
      }
      std::string lower = req.substr(0, headEnd);
      for (char& ch : lower) ch = char(tolower(ch));
      const size_t cl = lower.find("content-length:");
      const size_t length = cl == std::string::npos ? 0 : strtoul(lower.c_str() + cl + 15, nullptr, 10);
      while (req.size() < headEnd + 4 + length) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      const std::string body = req.substr(headEnd + 4);
      if (req.rfind("SUBSCRIBE", 0) == 0) {
        reply(c, "HTTP/1.1 200 OK\r\nSID: uuid:sub-1\r\nTIMEOUT: Second-1800", "");
      } else if (req.rfind("UNSUBSCRIBE", 0) == 0) {
        reply(c, "HTTP/1.1 200 OK", "");
      } else if (req.rfind("GET", 0) == 0) {
        reply(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml", description());
      } else {
        const std::string object = field(body, "ObjectID"), flag = field(body, "BrowseFlag");
        const uint32_t start = uint32_t(strtoul(field(body, "StartingIndex").c_str(), nullptr, 10));
        const uint32_t count = uint32_t(strtoul(field(body, "RequestedCount").c_str(), nullptr, 10));
        Page p;
        {
          std::lock_guard<std::mutex> g(lock_);
          calls_.emplace_back(object, flag, start, count);
          if (script_) p = script_(object, flag, start, count);
        }
        std::string result = escape(p.didl);
        if (p.tooBig) result += std::string(420000, ' ');
        reply(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"",
              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
              "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>" +
                  result + "</Result><NumberReturned>" + std::to_string(p.returned) +
                  "</NumberReturned><TotalMatches>" + std::to_string(p.total) + "</TotalMatches><UpdateID>" +
                  p.updateId + "</UpdateID></u:BrowseResponse></s:Body></s:Envelope>");
      }
      close(c);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  Script script_;
  std::vector<Call> calls_;
};

std::string didl(const std::string& body) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" + body + "</DIDL-Lite>";
}

// Recordings start..start+n-1 of a container ("RC" and the number), or day containers.
std::string recordings(uint32_t start, uint32_t n) {
  std::string b;
  for (uint32_t i = start; i < start + n; ++i) b += "<item id=\"RC" + std::to_string(i) + "\"><dc:title>t</dc:title></item>";
  return didl(b);
}
std::string days(const std::vector<std::string>& ids) {
  std::string b;
  for (const std::string& id : ids) b += "<container id=\"" + id + "\" parentID=\"21\"/>";
  return didl(b);
}

// A paged container of total recordings under an update id.
Script paged(uint32_t total, std::string updateId = "1") {
  return [=](const std::string&, const std::string&, uint32_t start, uint32_t count) {
    const uint32_t n = start >= total ? 0 : std::min(count, total - start);
    return Page{recordings(start, n), n, total, updateId};
  };
}

struct Observer : IServiceEventObserver {
  void changedStateVariable(const char*, const std::string&, const std::string&) override {}
  void registerResubscribe() override {}
};

struct Changes {
  std::atomic<int> count{0};
  static void record(void* self, int32_t kind) {
    if (kind == 1) ++static_cast<Changes*>(self)->count;
  }
};

template <class F>
struct Exposed : F {
  using F::confirmCdsHddRecUpdate;
  using F::updateCache;
};

// Reads driven by the test alone: its thread serves the queue without the 10 s poll, so that a
// slow run past the poll's time adds no read of its own between the test's.
struct Unpolled : Exposed<ContentFinder> {
  ~Unpolled() override { term(); }
  unsigned task() override { return serve(false); }
};

class Finders : public ::testing::Test {
 protected:
  void SetUp() override {
    finder_.addValidModelName("NTX-M100");
    ASSERT_EQ(finder_.initialize(nullptr, nullptr, "127.0.0.1", 0, false), 0);
    ASSERT_EQ(finder_.setDeviceLocation((device_.base() + "/description.xml").c_str()), 0);
    ASSERT_EQ(finder_.subscribeStateVariables(&observer_, "uuid:finder", nullptr), 0);
  }
  void TearDown() override { finder_.finish(); }
  size_t cached() {
    BzRecContainer& c = cache_.storageSystem().recordings;
    Lock l(c.lock);
    return c.items.size();
  }
  std::string cachedId() {
    BzRecContainer& c = cache_.storageSystem().recordings;
    Lock l(c.lock);
    return c.updateId;
  }

  Device device_;
  DevFinder finder_;
  Observer observer_;
  DmsCacheManager cache_;
  Changes changes_;
};

TEST_F(Finders, PagedReadsOfTheRecordingsContainer) {
  Unpolled f;
  ASSERT_EQ(f.init(&finder_, &cache_, &Changes::record, &changes_), 0);

  // Pages of 50: starts 0, 50, 100; stored under the event's update id.
  device_.script(paged(120));
  EXPECT_EQ(f.updateCache(1), 0u);
  EXPECT_EQ(device_.calls(), (std::vector<Call>{{"20", "BrowseDirectChildren", 0, 50},
                                                {"20", "BrowseDirectChildren", 50, 50},
                                                {"20", "BrowseDirectChildren", 100, 50}}));
  EXPECT_EQ(cached(), 120u);
  EXPECT_EQ(cachedId(), "1");
  EXPECT_EQ(changes_.count, 1);

  // Too big at 50 and 40: the rest of the update goes in pages of 30.
  const Script base = paged(70, "2");
  device_.script([&](const std::string& o, const std::string& fl, uint32_t s, uint32_t n) {
    Page p = base(o, fl, s, n);
    p.tooBig = n > 30;
    return p;
  });
  EXPECT_EQ(f.updateCache(2), 0u);
  std::vector<uint32_t> counts;
  for (const Call& c : device_.calls()) counts.push_back(std::get<3>(c));
  EXPECT_EQ(counts, (std::vector<uint32_t>{50, 40, 30, 30, 30}));
  EXPECT_EQ(cached(), 70u);

  // Too big even at 10: -506, cache untouched.
  device_.script([&](const std::string& o, const std::string& fl, uint32_t s, uint32_t n) {
    Page p = base(o, fl, s, n);
    p.tooBig = true;
    return p;
  });
  EXPECT_EQ(f.updateCache(3), uint32_t(-506));
  EXPECT_EQ(device_.calls().size(), 5u);

  // An event's id 5 while the server already reports 6: changed while reading.
  device_.script(paged(120, "6"));
  EXPECT_EQ(f.updateCache(5), ContentFinder::kChanged);
  // A server whose second page adds nothing: the read ends instead of asking for ever.
  const Script stuck = paged(120, "7");
  device_.script([&](const std::string& o, const std::string& fl, uint32_t s, uint32_t n) {
    return s == 0 ? stuck(o, fl, s, n) : Page{didl(""), 0, 120, "7"};
  });
  EXPECT_EQ(f.updateCache(7), ContentFinder::kFailed);
  EXPECT_EQ(device_.calls().size(), 2u);
  // A page that does not parse is no list.
  device_.script([](const std::string&, const std::string&, uint32_t, uint32_t) {
    return Page{"<DIDL-Lite><item id=\"x\">", 1, 1, "8"};
  });
  EXPECT_EQ(f.updateCache(8), ContentFinder::kFailed);
  EXPECT_EQ(cached(), 70u);
  EXPECT_EQ(cachedId(), "2");
  EXPECT_EQ(changes_.count, 2);
  f.term();
  EXPECT_EQ(f.update("20", 1), int(ContentFinder::kWrongState));
}

TEST_F(Finders, TheFirstUpdateStoresUnderZeroAndThePollReadsAgain) {
  ContentFinder f;
  device_.script(paged(3, "9"));
  ASSERT_EQ(f.init(&finder_, &cache_, &Changes::record, &changes_), 0);
  ASSERT_EQ(f.update("20", 0), 0);
  f.flush();
  EXPECT_EQ(cachedId(), "0");
  EXPECT_EQ(cached(), 3u);
  // Ten seconds on the poll sees the server's id and reads the container once more.
  EXPECT_TRUE(wait_for([&] { return cachedId() == "9"; }, 25));
  const auto calls = device_.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::get<1>(calls[1]), "BrowseMetadata");
  EXPECT_EQ(changes_.count, 2);
  // With the id unchanged the poll reports nothing.
  Exposed<ContentFinder> probe;
  probe.init(&finder_, &cache_, nullptr, nullptr);
  uint32_t id = 99;
  EXPECT_EQ(probe.confirmCdsHddRecUpdate(id), 0u);
  EXPECT_EQ(id, 0u);
  probe.term();
  f.term();
}

TEST_F(Finders, DayContainersAreFetchedFromTheEndAndKeptApart) {
  std::vector<std::string> root = {"20261215", "20261216", "20261217"};
  std::mutex rootLock;
  device_.script([&](const std::string& o, const std::string&, uint32_t, uint32_t) {
    if (o == "21") {
      std::lock_guard<std::mutex> g(rootLock);
      return Page{days(root), uint32_t(root.size()), uint32_t(root.size()), "1"};
    }
    const uint32_t n = uint32_t(o.back() - '0');  // a day of n recordings
    return Page{recordings(uint32_t(strtoul(o.c_str() + 4, nullptr, 10)) * 10, n), n, n, "1"};
  });
  ContentFinderVosk f;
  ASSERT_EQ(f.init(&finder_, &cache_, &Changes::record, &changes_), 0);
  BzMultiDayStorageSystem& store = cache_.multiDayStorage();
  auto fetched = [&] {
    std::vector<std::string> out;
    for (const Call& c : device_.calls())
      if (std::get<0>(c) != "21") out.push_back(std::get<0>(c));
    return out;
  };
  auto settle = [&] {
    // Each fetched day queues the next: flush until the store stops moving.
    for (int i = 0; i < 6; ++i) f.flush();
  };

  f.update("21", 1);
  settle();
  EXPECT_EQ(fetched(), (std::vector<std::string>{"20261217", "20261216", "20261215"}));
  EXPECT_EQ(store.getRecDayList(), root);
  {
    Lock l(store.lock());
    BzRecContainer* day = store.getRecContainer("20261217");
    ASSERT_NE(day, nullptr);
    Lock dl(day->lock);
    EXPECT_EQ(day->items.size(), 7u);
    EXPECT_EQ(day->updateId, "0");
  }

  auto reroot = [&](std::vector<std::string> ids, uint32_t updateId) {
    {
      std::lock_guard<std::mutex> g(rootLock);
      root = std::move(ids);
    }
    device_.script([&](const std::string& o, const std::string&, uint32_t, uint32_t) {
      if (o == "21") {
        std::lock_guard<std::mutex> g(rootLock);
        return Page{days(root), uint32_t(root.size()), uint32_t(root.size()), "1"};
      }
      const uint32_t n = uint32_t(o.back() - '0');
      return Page{recordings(uint32_t(strtoul(o.c_str() + 4, nullptr, 10)) * 10, n), n, n, "1"};
    });
    f.update("21", updateId);
    settle();
  };
  // A fourth day: only it is fetched.
  reroot({"20261215", "20261216", "20261217", "20261218"}, 2);
  EXPECT_EQ(fetched(), std::vector<std::string>{"20261218"});
  // One gone: deleted from the store, nothing fetched.
  reroot({"20261215", "20261216", "20261218"}, 3);
  EXPECT_TRUE(fetched().empty());
  EXPECT_EQ(store.getRecContainer("20261217"), nullptr);
  // Same length, one replaced: the vanished day goes, the new one waits for its own update.
  reroot({"20261215", "20261216", "20261219"}, 4);
  EXPECT_TRUE(fetched().empty());
  EXPECT_EQ(store.getRecContainer("20261218"), nullptr);
  EXPECT_NE(store.getRecContainer("20261216"), nullptr);
  EXPECT_EQ(store.getRecContainer("20261219"), nullptr);
  // Its own update fetches it; an empty day page at a non-zero total fails and stores nothing.
  f.update("20261219", 5);
  f.flush();
  EXPECT_NE(store.getRecContainer("20261219"), nullptr);
  device_.script([](const std::string&, const std::string&, uint32_t, uint32_t) {
    return Page{didl(""), 0, 4, "1"};
  });
  std::vector<BzVideoItem> none;
  EXPECT_EQ(f.listupVideoItemIn("20261214", none), ContentFinder::kFailed);
  EXPECT_EQ(f.updateCache("20261213", 1), ContentFinder::kFailed);
  EXPECT_EQ(store.getRecContainer("20261213"), nullptr);
  EXPECT_EQ(f.updateCache("22", 1), 0u);  // not the root, not a day: ignored
  f.term();
}

// More updates than the queue holds while each read is slow: the sender waits for room in the
// queue under the finder's lock while the reading thread asks whether it was cancelled, which
// must not need that lock.
TEST_F(Finders, AFullQueueDoesNotStopTheReadThatEmptiesIt) {
  const Script base = paged(120, "1");
  device_.script([&](const std::string& o, const std::string& fl, uint32_t s, uint32_t n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return base(o, fl, s, n);
  });
  ContentFinder f;
  ASSERT_EQ(f.init(&finder_, &cache_, &Changes::record, &changes_), 0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    for (int i = 0; i < 24; ++i) f.update("20", 1);
    sent = true;
  });
  EXPECT_TRUE(wait_for([&] { return sent.load(); }, 30)) << "the updates and the reads stopped each other";
  sender.join();
  f.flush();
  EXPECT_EQ(cached(), 120u);
  f.term();
}

TEST_F(Finders, ACloudListThatCannotBeHadClearsTheRecordings) {
  BzVideoItem item;
  item.object_id = "RC1";
  cache_.updateContent({item}, "3");
  ContentFinderCrp f;
  ASSERT_EQ(f.init(&finder_, &cache_, &Changes::record, &changes_), 0);
  f.update(nullptr, 4);
  f.flush();
  EXPECT_EQ(cached(), 0u);
  EXPECT_EQ(cachedId(), "4");
  EXPECT_EQ(changes_.count, 1);
  EXPECT_TRUE(device_.calls().empty());
  f.term();
}

}  // namespace
