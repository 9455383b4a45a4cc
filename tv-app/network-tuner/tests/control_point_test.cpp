// The control point's device table, descriptions, acceptance rule, base URLs, event reading and
// the device finder's lists and error reporting, with descriptions served from memory.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/dmc.h"

namespace {

// withUrlBase is separate from urlBase because a missing URLBase element and its content are
// different cases. The two services come in a fixed order, which tests index as 0 and 1, and their
// addresses are relative.
std::string description(const std::string& model, const std::string& udn,
                        const std::string& urlBase = "", bool withUrlBase = false) {
  std::string d = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
  if (withUrlBase) d += "<URLBase>" + urlBase + "</URLBase>";
  d += "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
       "<friendlyName>Tuner</friendlyName><manufacturer>Maker</manufacturer>"
       "<modelName>" + model + "</modelName><modelNumber>1</modelNumber>"
       "<serialNumber>42</serialNumber><UDN>" + udn + "</UDN>"
       "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>"
       "<serviceList>"
       "<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
       "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>"
       "<SCPDURL>/cds.xml</SCPDURL><controlURL>/cds/control</controlURL>"
       "<eventSubURL>/cds/event</eventSubURL></service>"
       "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
       "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>"
       "<SCPDURL>/cm.xml</SCPDURL><controlURL>/cm/control</controlURL>"
       "<eventSubURL>/cm/event</eventSubURL></service>"
       "</serviceList></device></root>";
  return d;
}

// Descriptions by location; an unknown location fails as an unreachable host does.
struct Served {
  std::mutex lock;
  std::map<std::string, std::string> docs;
  std::map<std::string, int> fetches;
  // A clock in milliseconds that moves only when a test adds to it, so long retry waits take no
  // real time.
  std::atomic<uint64_t> now{1000};

  // The returned function keeps a pointer to this object, so a Served must outlive the manager or
  // finder using it. Each test declares it first for that reason. The lock is needed because
  // downloads may run on the device thread while the test adds documents or reads counts.
  DevManager::Downloader downloader() {
    return [this](const char* url, IXML_Document** doc) {
      std::lock_guard<std::mutex> g(lock);
      // Counted before the lookup, so failed attempts count too; the back-off test relies on that.
      ++fetches[url];
      auto it = docs.find(url);
      if (it == docs.end()) return -204;
      *doc = ixmlParseBuffer(it->second.c_str());
      // Success is reported only if the text parsed. The document then belongs to the caller.
      return *doc ? 0 : -1;
    };
  }
  DevManager::Clock clock() {
    return [this] { return now.load(); };
  }
  int fetched(const std::string& url) {
    std::lock_guard<std::mutex> g(lock);
    return fetches[url];
  }
  void serve(const std::string& url, const std::string& doc) {
    std::lock_guard<std::mutex> g(lock);
    docs[url] = doc;
  }
};

// Works on a copy of the table. 99 marks a key that is not in it, which the eviction test uses to
// see that an entry is gone.
uint32_t stateOf(DevManager& m, const std::string& key) {
  const auto table = m.copyTable();
  auto it = table.find(key);
  return it == table.end() ? 99u : it->second.state;
}

// Lets the device thread describe until the entry leaves the pending state (or 3 s pass).
uint32_t waitDescribed(DevManager& m, const std::string& key) {
  // A missing key yields 99, which is not kPending, so the loop ends at once instead of waiting
  // the full time.
  for (int i = 0; i < 300 && stateOf(m, key) == DevManager::kPending; ++i) cmc_time_sleep(10);
  return stateOf(m, key);
}

TEST(ControlPoint, AcceptanceRuleByModelName) {
  struct Case {
    std::vector<std::string> valid;
    std::string model;
    uint32_t state;
  };
  // With no names added, a built-in rule accepts NTX-C530 and refuses NTX-M100. Once a name is
  // added the list replaces that rule, so NTX-C530 is refused as well. The comparison covers the
  // whole name: NTX-D602X does not pass for NTX-D602.
  const Case cases[] = {
      {{}, "NTX-C530", DevManager::kAccepted},
      {{}, "NTX-M100", DevManager::kRejected},
      {{"NTX-D602"}, "NTX-D602", DevManager::kAccepted},
      {{"NTX-D602"}, "NTX-D602X", DevManager::kRejected},
      {{"NTX-D602"}, "NTX-C530", DevManager::kRejected},
      {{"NTX-D602", "NTX-M100"}, "NTX-M100", DevManager::kAccepted},
  };
  for (const Case& c : cases) {
    Served served;
    DevManager m(served.downloader(), served.clock());
    // The names go in before the device, because the device thread may describe and judge it as
    // soon as it is in the table.
    for (const auto& n : c.valid) ASSERT_EQ(m.addValidModelName(n.c_str()), 0);
    served.serve("http://192.168.1.9:80/d.xml", description(c.model, "uuid:a"));
    ASSERT_EQ(m.addDevice("uuid:a", "http://192.168.1.9:80/d.xml"), 0);
    EXPECT_EQ(waitDescribed(m, "uuid:a"), c.state) << c.model;
  }
}

TEST(ControlPoint, NameAddedAfterDescriptionLeavesDeviceRejected) {
  Served served;
  DevManager m(served.downloader(), served.clock());
  served.serve("http://h/d.xml", description("NTX-M100", "uuid:a"));
  m.addDevice("uuid:a", "http://h/d.xml");
  ASSERT_EQ(waitDescribed(m, "uuid:a"), DevManager::kRejected);
  m.addValidModelName("NTX-M100");
  // Real time for the device thread to make further passes. The single fetch checked below shows
  // that a rejected entry is not described again.
  cmc_time_sleep(250);
  EXPECT_EQ(stateOf(m, "uuid:a"), DevManager::kRejected);
  EXPECT_EQ(served.fetched("http://h/d.xml"), 1);
}

TEST(ControlPoint, DescriptionFieldsAndBaseUrlRules) {
  struct Case {
    std::string location;
    bool withUrlBase;
    std::string urlBase;
    std::string base;
  };
  // For a loopback location the base is the location's own origin, with or without a URLBase. For
  // any other location here it is the URLBase, and without one it stays empty rather than being
  // derived from the location.
  const Case cases[] = {
      // The tunnel's own address wins over what the description says.
      {"http://127.0.0.1:50125/desc.xml", true, "http://192.168.1.9:8080/", "http://127.0.0.1:50125/"},
      {"http://127.0.0.1:50125/desc.xml", false, "", "http://127.0.0.1:50125/"},
      {"http://192.168.1.9:55000/desc.xml", true, "http://192.168.1.9:8080/", "http://192.168.1.9:8080/"},
      {"http://192.168.1.9:55000/desc.xml", false, "", ""},
  };
  for (const Case& c : cases) {
    Served served;
    DevManager m(served.downloader(), served.clock());
    m.addValidModelName("NTX-M100");
    served.serve(c.location, description("NTX-M100", "uuid:dev", c.urlBase, c.withUrlBase));
    m.addDevice("uuid:dev", c.location.c_str());
    ASSERT_EQ(waitDescribed(m, "uuid:dev"), DevManager::kAccepted);
    UpnpRoot root;
    ASSERT_EQ(m.getDevice("uuid:dev", root), 0);
    EXPECT_EQ(root.baseURL, c.base) << c.location;
    EXPECT_EQ(root.device.modelName, "NTX-M100");
    EXPECT_EQ(root.device.friendlyName, "Tuner");
    EXPECT_EQ(root.device.dlnaDoc, "DMS-1.50");
    ASSERT_EQ(root.device.services.size(), 2u);
    EXPECT_EQ(root.device.services[0].serviceId, "urn:upnp-org:serviceId:ContentDirectory");
    EXPECT_EQ(root.device.services[0].controlURL, "/cds/control");
    EXPECT_EQ(root.device.services[1].eventSubURL, "/cm/event");
    // The subscription id is not part of the description; it stays empty while nobody has
    // subscribed.
    EXPECT_TRUE(root.device.services[1].SID.empty());
  }
}

TEST(ControlPoint, TableKeepsFirstLocationAndForgetsByeBye) {
  Served served;
  DevManager m(served.downloader(), served.clock());
  m.addDevice("uuid:a", "http://one/d.xml");
  // A repeated announcement with another location does not replace the first one.
  m.addDevice("uuid:a", "http://two/d.xml");
  EXPECT_EQ(m.copyTable().at("uuid:a").location, "http://one/d.xml");
  EXPECT_EQ(m.addDevice(nullptr, "http://x"), -1);
  m.removeDevice("uuid:a");
  EXPECT_TRUE(m.copyTable().empty());
}

// A device whose location never answers backs off (5 s, doubling to 60 s) instead of holding
// every later device undescribed.
TEST(ControlPoint, UnreachableDeviceBacksOffAndLetsTheNextOneBeDescribed) {
  Served served;
  DevManager m(served.downloader(), served.clock());
  m.addValidModelName("NTX-M100");
  served.serve("http://good/d.xml", description("NTX-M100", "uuid:b"));
  m.addDevice("uuid:a", "http://dead/d.xml");  // first in key order
  m.addDevice("uuid:b", "http://good/d.xml");
  EXPECT_EQ(waitDescribed(m, "uuid:b"), DevManager::kAccepted);
  // One attempt only, as the clock stands still. The failure leaves the entry pending, not
  // rejected, so it remains due for a retry.
  EXPECT_EQ(served.fetched("http://dead/d.xml"), 1);
  EXPECT_EQ(stateOf(m, "uuid:a"), DevManager::kPending);

  // The wait doubles from 5 s to 40 s and is then held at 60 s, where the next doubling would give
  // 80 s. The repeated last value shows that the limit stays.
  const uint32_t waits[] = {5000, 10000, 20000, 40000, 60000, 60000};
  int expected = 1;
  for (uint32_t wait : waits) {
    // Stops one millisecond short of the retry. The first failure is at 1000, so the clock reads
    // 5999 and nothing may be fetched; the added millisecond makes it 6000 and the retry is due.
    // The next wait counts from there.
    served.now += wait - 1;
    // The device thread runs in real time, so it needs a moment to look at the changed clock
    // before the count says anything.
    cmc_time_sleep(250);
    EXPECT_EQ(served.fetched("http://dead/d.xml"), expected) << "retried before " << wait;
    served.now += 1;
    ++expected;
    for (int i = 0; i < 300 && served.fetched("http://dead/d.xml") < expected; ++i)
      cmc_time_sleep(10);
    EXPECT_EQ(served.fetched("http://dead/d.xml"), expected) << "not retried after " << wait;
  }
}

// Made-up announcements cannot grow the table past 256 entries; rejected entries make room,
// pending and accepted ones stay.
TEST(ControlPoint, TableIsCappedAndEvictsRejectedEntriesFirst) {
  Served served;
  DevManager m(served.downloader(), served.clock());
  // Stops the device thread, so that entries change state only through the updateDevice calls
  // below. Two calls are made for two entries, and the made-up ones stay pending.
  m.term();  // describe by hand only
  m.addValidModelName("NTX-M100");
  served.serve("http://ok/d.xml", description("NTX-M100", "uuid:ok"));
  served.serve("http://other/d.xml", description("OTHER", "uuid:other"));
  ASSERT_EQ(m.addDevice("uuid:0-ok", "http://ok/d.xml"), 0);
  ASSERT_EQ(m.addDevice("uuid:1-other", "http://other/d.xml"), 0);
  m.updateDevice();
  m.updateDevice();
  ASSERT_EQ(stateOf(m, "uuid:0-ok"), DevManager::kAccepted);
  ASSERT_EQ(stateOf(m, "uuid:1-other"), DevManager::kRejected);
  // Together with the two entries above this makes 254 + 2 = 256, exactly the limit.
  for (int i = 0; i < 254; ++i) {
    const std::string id = "uuid:2-fake-" + std::to_string(i);
    ASSERT_EQ(m.addDevice(id.c_str(), "http://dead/d.xml"), 0);
  }
  ASSERT_EQ(m.copyTable().size(), DevManager::kMaxEntries);
  EXPECT_EQ(m.addDevice("uuid:3-new", "http://dead/d.xml"), 0);  // the rejected one gives way
  EXPECT_EQ(stateOf(m, "uuid:1-other"), 99u);
  // The table now holds one accepted entry and 255 pending ones. With no rejected entry left to
  // evict, the new one is refused.
  EXPECT_EQ(m.addDevice("uuid:4-more", "http://dead/d.xml"), -1);  // only pending and accepted
  EXPECT_EQ(m.copyTable().size(), DevManager::kMaxEntries);
  EXPECT_EQ(stateOf(m, "uuid:0-ok"), DevManager::kAccepted);
}

IXML_Document* parse(const char* text) { return ixmlParseBuffer(text); }

TEST(ControlPoint, EventPropertySetsAreReadInOrderWithTheirPrefix) {
  struct Case {
    const char* doc;
    ActionArguments expected;
  };
  // The variables keep document order, and an empty element gives an empty value rather than being
  // skipped. The last case uses the prefix p for the same namespace and yields nothing: the reader
  // goes by the literal prefix e, not by the namespace.
  const Case cases[] = {
      {"<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
       "<e:property><SystemUpdateID>7</SystemUpdateID></e:property>"
       "<e:property><ContainerUpdateIDs>11,3</ContainerUpdateIDs></e:property>"
       "</e:propertyset>",
       {{"SystemUpdateID", "7"}, {"ContainerUpdateIDs", "11,3"}}},
      {"<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
       "<e:property><X_Empty></X_Empty></e:property></e:propertyset>",
       {{"X_Empty", ""}}},
      {"<p:propertyset xmlns:p=\"urn:schemas-upnp-org:event-1-0\">"
       "<p:property><SystemUpdateID>7</SystemUpdateID></p:property></p:propertyset>",
       {}},
  };
  for (const Case& c : cases) {
    IXML_Document* doc = parse(c.doc);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(readChangedVariables(doc), c.expected) << c.doc;
    // Reading does not take over the document; the caller frees it.
    ixmlDocument_free(doc);
  }
  EXPECT_TRUE(readChangedVariables(nullptr).empty());
}


TEST(DeviceFinder, ListsOnlyAcceptedDevicesUpToTheCapacity) {
  Served served;
  DevFinder finder(served.downloader());
  finder.addValidModelName("NTX-M100");
  // This name has 38 characters, more than the list entry's field can show. The device is still
  // accepted, so the rule compares the full name and the cut to 31 happens only on output.
  finder.addValidModelName("NTX-M100-WITH-A-MODEL-NAME-OF-40-CHARS");
  for (const char* id : {"uuid:a", "uuid:b", "uuid:c"}) {
    const std::string url = std::string("http://h/") + id;
    served.serve(url, description("NTX-M100", id));
    // The form with four arguments leaves the description to the device thread, so the test has to
    // wait. The form with one argument describes before it returns and hands back the result, such
    // as the download error -204.
    finder.setDeviceLocation(id, 0, url.c_str(), 0);
  }
  served.serve("http://h/r", description("OTHER", "uuid:r"));
  finder.setDeviceLocation("uuid:r", 0, "http://h/r", 0);
  served.serve("http://h/long", description("NTX-M100-WITH-A-MODEL-NAME-OF-40-CHARS", "uuid:z"));
  ASSERT_EQ(finder.setDeviceLocation("http://h/long"), 0);  // described on this thread
  served.serve("http://h/p", description("NTX-M100", "uuid:p"));
  for (int i = 0; i < 300; ++i) {
    uint32_t n = 0;
    finder.getDeviceList(nullptr, 0, &n);
    DevFinder::DmsDevice r;
    // Waits for the four accepted devices and also for the rejected one's model name. Without the
    // second condition the later check of "OTHER" could run before that device was described.
    if (n == 4 && finder.getDevice("uuid:r", r) == 0 && strcmp(r.modelName, "OTHER") == 0) break;
    cmc_time_sleep(10);
  }
  DevFinder::DmsDevice list[2];
  uint32_t count = 0;
  ASSERT_EQ(finder.getDeviceList(list, 2, &count), 0);
  // The count is that of all accepted devices, not of the entries written: 4 here with room for 2.
  // A caller can ask with no list first and then size its array.
  EXPECT_EQ(count, 4u);
  EXPECT_STREQ(list[0].udn, "uuid:a");
  EXPECT_STREQ(list[1].udn, "uuid:b");
  DevFinder::DmsDevice all[4];
  finder.getDeviceList(all, 4, &count);
  EXPECT_STREQ(all[3].udn, "uuid:z");
  EXPECT_STREQ(all[3].modelName, "NTX-M100-WITH-A-MODEL-NAME-OF-4");  // 31 characters
  DevFinder::DmsDevice rejected;
  // A rejected device is left out of the list but can still be looked up by its id.
  EXPECT_EQ(finder.getDevice("uuid:r", rejected), 0);
  EXPECT_STREQ(rejected.modelName, "OTHER");
  EXPECT_EQ(finder.getDevice("uuid:none", rejected), -1);
  EXPECT_EQ(finder.setDeviceLocation("http://h/unreachable"), -204);
  EXPECT_EQ(finder.subscribeStateVariables(nullptr, nullptr, nullptr), -1);
}

// A description reached on a LAN address without URLBase has no base URL: it cannot be
// subscribed or invoked.
TEST(DeviceFinder, DeviceWithoutBaseUrlCannotBeSubscribedOrInvoked) {
  Served served;
  DevFinder finder(served.downloader());
  finder.addValidModelName("NTX-M100");
  served.serve("http://192.168.1.9/d.xml", description("NTX-M100", "uuid:n"));
  // The description itself succeeds without a base URL; only the later calls that need an address
  // fail.
  ASSERT_EQ(finder.setDeviceLocation("http://192.168.1.9/d.xml"), 0);
  EXPECT_EQ(finder.subscribeStateVariables(nullptr, "uuid:n", nullptr), -1);
  // Filled beforehand to show that a failed invoke leaves the caller's output as it was.
  ActionArguments out{{"Result", "kept"}};
  EXPECT_EQ(finder.invoke("uuid:n", DevFinder::kContentDirectory, "Browse", {}, out), -1);
  EXPECT_EQ(out[0].second, "kept");
  EXPECT_EQ(finder.invoke("uuid:unknown", DevFinder::kContentDirectory, "Browse", {}, out), -1);
}

// There is no lock: the codes are read straight after notifyError returns, so the callback is
// expected on the calling thread.
struct Calls {
  std::vector<int32_t> codes;
  static void record(void* self, int32_t code) { static_cast<Calls*>(self)->codes.push_back(code); }
};

TEST(DeviceFinder, NetworkFailuresAreReportedOnceThenActionsAreRefused) {
  struct Case {
    int32_t library;
    std::vector<int32_t> calls;
    bool refused;
  };
  // Each row gives the library's error, the codes passed to the callback, and whether later
  // actions are refused. -207 is reported as 33, -204 and -200 as 32. The other three cause
  // neither a report nor a refusal.
  const Case cases[] = {
      {-207, {33}, true}, {-204, {32}, true}, {-200, {32}, true}, {-206, {}, false},
      {701, {}, false},   {-101, {}, false},
  };
  for (const Case& c : cases) {
    Served served;
    DevFinder finder(served.downloader());
    Calls calls;
    finder.initialize(&Calls::record, &calls, "127.0.0.1", 0, false);
    finder.notifyError(c.library);
    EXPECT_EQ(calls.codes, c.calls) << c.library;
    ActionArguments out;
    // A null device id cannot succeed in any case, so the test only tells kRefused from other
    // failures.
    const int rc = finder.invoke(nullptr, DevFinder::kContentDirectory, "Browse", {}, out);
    EXPECT_EQ(rc == DevFinder::kRefused, c.refused) << c.library;
    EXPECT_EQ(calls.codes, c.calls) << "no second callback for " << c.library;
    // A new initialize lifts the refusal.
    finder.initialize(&Calls::record, &calls, "127.0.0.1", 0, false);
    EXPECT_NE(finder.invoke(nullptr, DevFinder::kContentDirectory, "Browse", {}, out),
              DevFinder::kRefused);
    // calls is destroyed before finder, so the finder is finished while the callback's target
    // still exists.
    finder.finish();
  }
}

TEST(DeviceFinder, VendorServiceIdsUseTheDefaultDomain) {
  DevFinder finder;
  EXPECT_EQ(finder.vendorServiceId("X_ScheduledRecording"),
            "urn:schemas-tavrel-com:serviceId:X_ScheduledRecording");
}

}  // namespace

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The file is checked before the clock, so one that already exists counts even with no time left.
// The steady clock keeps the limit independent of changes to the system time.
bool waitFor(const std::string& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

// Control points of several processes that start at the same moment on one host each get a
// listening port of their own: the search for a free port does not hand them all the same one.
// The test runs itself as twelve children (QUARN_HERD_DIR set), which start their control
// points together and keep them until every one has said how its start went.
TEST(DeviceFinder, ControlPointsStartedTogetherEachGetAPort) {
  constexpr int kChildren = 12;
  // Child branch. The parent sets both variables together, so the child number can be read without
  // a check of its own.
  if (const char* dir = std::getenv("QUARN_HERD_DIR")) {
    const std::string d = dir, me = std::getenv("QUARN_HERD_CHILD");
    // The child leaves by _exit, past the test main's clean-up: it removes its own home first.
    if (!waitFor(d + "/go", std::chrono::seconds(60))) {
      quarn::testing::remove_temp_dirs();
      // A code other than 0 makes the parent's exit status check fail.
      _exit(3);
    }
    DevFinder finder;
    const int rc = finder.initialize(nullptr, nullptr, "127.0.0.1", 0, false);
    // The result is written under a temporary name and then renamed. The unnamed stream closes at
    // the end of this statement, before the rename, so the parent cannot see a .rc file with half
    // its text.
    std::ofstream(d + "/" + me + ".tmp") << rc << "\n";
    std::rename((d + "/" + me + ".tmp").c_str(), (d + "/" + me + ".rc").c_str());
    // The port is held until all children have reported. If one finished early, its port would be
    // free again and another child could take it, hiding a clash.
    waitFor(d + "/done", std::chrono::seconds(60));
    finder.finish();
    quarn::testing::remove_temp_dirs();
    _exit(0);
  }
  const std::string dir = quarn::testing::home() + "/herd";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  char exe[PATH_MAX] = {};
  // readlink adds no terminator. The zeroed array and the size reduced by one provide it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // Limits each child to this one test. The string is not const because argv needs a writable
  // pointer.
  std::string filter = "--gtest_filter=DeviceFinder.ControlPointsStartedTogetherEachGetAPort";
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QUARN_HERD_DIR=" + dir);
    env.push_back("QUARN_HERD_CHILD=" + std::to_string(i));
    std::vector<char*> envp, argv{exe, filter.data(), nullptr};
    // Pointers are taken only after env is complete, since adding to the vector may move the
    // strings. env has to live until posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data()), 0);
    children.push_back(pid);
  }
  // Written after the last child was spawned, so that they all leave their wait at nearly the same
  // moment.
  std::ofstream(dir + "/go").close();
  for (int i = 0; i < kChildren; ++i) {
    const std::string rc = dir + "/" + std::to_string(i) + ".rc";
    if (!waitFor(rc, std::chrono::seconds(60))) {
      ADD_FAILURE() << "child " << i << " said nothing";
      // Goes on with the next child, so that the done file is still written and the children are
      // still collected below.
      continue;
    }
    EXPECT_EQ(quarn::testing::read_text(rc), "0\n") << "child " << i;
  }
  std::ofstream(dir + "/done").close();
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}
