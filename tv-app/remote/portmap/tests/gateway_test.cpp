// The Internet gateway access against devices and services of the test (no network): the WAN
// service rules, the lookups of actions, the reading of mapping tables, the stale-mapping
// sweep and the search states; the C records' conversions; the description reader.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/remote/portmap/internet_gateway_access.h"
#include "tv-app/remote/portmap/port_mapping_records.h"
#include "tv-app/remote/portmap/qv_upnp_description.h"

namespace {

using quarn::testing::wait_for;

// The finder's library starts inside a namespace of its own, so no test touches the host's
// network.
constexpr const char* kInside = "QUARN_PORTMAP_GATEWAY_NETNS";

// kIp and kPpp begin with the two WAN prefixes tested below, while kOther matches neither. It is
// the control that shows which operations leave a non-WAN service alone.
const std::string kIp = "urn:upnp-org:serviceId:WANIPConn1";
const std::string kPpp = "urn:upnp-org:serviceId:WANPPPConn1";
const std::string kOther = "urn:upnp-org:serviceId:L3Forwarding1";

// A router service: a mapping table, faults by action, and the requests it got.
class FakeService : public IQvUPnPService {
 public:
  explicit FakeService(const std::string& id) { serviceId = id; }
  // The comma operator adjusts the counter and then yields 0, the success code. The counter is
  // therefore registrations minus removals.
  long AddCallback(IQvUPnPServiceCallback*) override { return ++callbacks, 0; }
  long RemoveCallback(IQvUPnPServiceCallback*) override { return --callbacks, 0; }
  long QueryStateVariable(const std::string&, std::string&) override { return 0; }
  // Answers in a fixed order: record the request, apply a fault if one is set, then emulate the
  // table actions, then fall back to named answers. Recording comes first, so a request that fails
  // still counts in the tests' request totals.
  long InvokeAction(const std::string& action, QvUPnPArguments& in, QvUPnPArguments& out,
                    QvUPnPArguments&) override {
    std::lock_guard<std::mutex> g(lock);
    std::string request = action;
    // Values are joined by position with one space before each, without their names. An empty
    // remote host therefore shows as two spaces in a row, as in "DeletePortMapping  40001 TCP".
    for (const auto& [n, v] : in) request += " " + v;
    requests.push_back(request);
    // A fault wins over the table, so the action has no effect on it and the out arguments stay as
    // the caller passed them.
    if (faults.count(action)) return faults[action];
    if (action == "GetGenericPortMappingEntry") {
      const size_t i = std::stoul(in.at(0).second);
      // With three entries, index 3 is the first to get the end code. When endless is set, the
      // index check is skipped and any further index gets the filler entry built next.
      if (i >= table.size() && !endless) return end;
      const PortMappingInfo e = i < table.size() ? table[i] : PortMappingInfo{"", "1", "TCP", "1", "h", "1", "x", "0"};
      // The out arguments are filled by position and not by name, so this order must agree with
      // the order in which the gateway lists them.
      const std::string fields[] = {e.remoteHost, e.externalPort, e.protocol, e.internalPort,
                                    e.internalClient, e.enabled, e.description, e.leaseDuration};
      // Bounded by both the caller's argument count and the eight fields, so a shorter list
      // receives just its first values.
      for (size_t k = 0; k < out.size() && k < 8; ++k) out[k].second = fields[k];
      return 0;
    }
    if (action == "DeletePortMapping") {
      // A mapping is identified by remote host, external port and protocol together, read from the
      // first three in arguments.
      const auto it = std::find_if(table.begin(), table.end(), [&](const PortMappingInfo& e) {
        return e.remoteHost == in[0].second && e.externalPort == in[1].second && e.protocol == in[2].second;
      });
      if (it == table.end()) return 714;
      // Erasing shifts the later entries down by one. A caller walking by index must read the same
      // index again after a deletion, or it skips an entry.
      table.erase(it);
      return 0;
    }
    // For other actions each out argument is looked up by name. One without an answer is set to
    // empty text, overwriting what was there, and the action still succeeds.
    for (auto& [n, v] : out) v = answers.count(n) ? answers[n] : "";
    return 0;
  }
  // Returns a copy taken under the lock, so a test can compare it while the service may still be
  // called.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(lock);
    return requests;
  }

  // Held for the whole of InvokeAction, and by Requests while it copies. Tests change the table,
  // faults, answers and end without it, which relies on no action running at that moment.
  std::mutex lock;
  std::vector<PortMappingInfo> table;
  std::map<std::string, long> faults;
  std::map<std::string, std::string> answers;
  std::vector<std::string> requests;
  bool endless = false;
  long end = 713;  // the answer past the table's end
  std::atomic<int> callbacks{0};
};

// Share uses shared_from_this, so an instance must already be owned by a shared_ptr. That is why
// the tests create devices with make_shared and not on the stack.
class FakeDevice : public IQvUPnPDevice, public std::enable_shared_from_this<FakeDevice> {
 public:
  FakeDevice(const std::string& udn, const std::vector<std::string>& ids) {
    UDN = udn;
    deviceType = InternetGatewayAccess::kSearchTypeURI;
    for (const auto& id : ids) services.push_back(std::make_unique<FakeService>(id));
  }
  long IconURL(const std::string&, long, long, long, std::string&) override { return 0; }
  // Hands out raw pointers that the device keeps owning, so they are valid just as long as the
  // device is.
  void GetServiceList(std::vector<IQvUPnPService*>& out) override {
    for (auto& s : services) out.push_back(s.get());
  }
  long GetURL(sockaddr_in*) override { return 0; }
  std::shared_ptr<IQvUPnPDevice> Share() override { return shared_from_this(); }
  FakeService& service(size_t i) { return *services[i]; }
  // Held by pointer because a FakeService contains a mutex and an atomic and so can't be moved,
  // which a vector of values would need in order to grow. The addresses given out by
  // GetServiceList also stay put.
  std::vector<std::unique_ptr<FakeService>> services;
};

// A finder whose searches go nowhere: the test delivers the events.
class FakeFinder : public QvLibUPnP {
 public:
  // The search id is fixed at 0, so tests pass 0 to DeviceAdded, DeviceRemoved and SearchComplete
  // for events of the current search, and another number for a foreign one.
  long CreateAsyncFind(const std::string&, unsigned long, IQvUPnPDeviceFinderCallback*,
                       std::vector<std::string>&, long* id, unsigned, unsigned) override {
    *id = 0;
    return 0;
  }
  long StartAsyncFind(long) override { return ++starts, 0; }
  long CancelAsyncFind(long) override { return ++cancels, 0; }
  std::atomic<int> starts{0}, cancels{0};
};

// Turns callbacks into ordered text notes. The lock lets them arrive on another thread, and tests
// poll Notes with wait_for because a note need not be there when the event call returns.
struct Owner : IQvUPnPSearchDeviceCallback {
  void SearchCompleteCallback() override { Note("complete"); }
  void AddDeviceCallback(const std::string& udn, const std::string& id) override { Note("added " + udn + " " + id); }
  void DeviceRemovedCallback(const std::string& udn) override { Note("removed " + udn); }
  void Note(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    notes.push_back(s);
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> g(lock);
    return notes;
  }
  std::mutex lock;
  std::vector<std::string> notes;
};

class Gateway : public ::testing::Test {
 protected:
  // A gateway initialised and searching with the descriptions, holding one device.
  std::shared_ptr<FakeDevice> Searching(const std::vector<std::string>& descriptions,
                                        const std::vector<std::string>& ids = {kIp, kPpp, kOther},
                                        bool initialise = true) {
    // A second Initialize is refused with -105, so a test that has already initialised the gateway
    // passes false here.
    if (initialise) EXPECT_EQ(gateway.Initialize(&finder, &owner), 0);
    EXPECT_EQ(gateway.StartAsyncFind(nullptr, &descriptions), 0);
    auto device = std::make_shared<FakeDevice>("uuid:router", ids);
    gateway.DeviceAdded(0, device.get());
    // Expects one note per service and compares the total, so the owner must have no earlier notes
    // when this helper is called. With the default ids it waits for three.
    EXPECT_TRUE(wait_for([&] { return owner.Notes().size() == ids.size(); }, 5));
    return device;
  }
  FakeFinder finder;
  Owner owner;
  // Declared last and therefore destroyed first, while the finder and owner it was given still
  // exist.
  InternetGatewayAccess gateway;
};

TEST_F(Gateway, WanServicesAreThoseWhoseIdBeginsWithAPrefix) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  // The cases cover a bare prefix, a prefix with a number, one letter short ("WANIPCon"), the
  // wrong letter case, an unrelated service and an empty id.
  const std::pair<const char*, bool> cases[] = {
      {"urn:upnp-org:serviceId:WANIPConn", true},  {"urn:upnp-org:serviceId:WANIPConn1", true},
      {"urn:upnp-org:serviceId:WANPPPConn", true}, {"urn:upnp-org:serviceId:WANPPPConn2", true},
      {"urn:upnp-org:serviceId:WANIPCon", false},  {"urn:upnp-org:serviceId:wanipconn1", false},
      {"urn:upnp-org:serviceId:L3Forwarding1", false}, {"", false}};
  for (const auto& [id, wan] : cases) EXPECT_EQ(InternetGatewayAccess::IsWanService(id), wan) << id;
}

TEST_F(Gateway, ADeviceGivesAnEntryPerWanServiceAndAnOwnerCallbackPerService) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  auto device = Searching({"ours"});
  EXPECT_EQ(owner.Notes(), (std::vector<std::string>{"added uuid:router " + kIp, "added uuid:router " + kPpp,
                                                     "added uuid:router " + kOther}));
  // The gateway registers with all three services, including the non-WAN one. WAN filtering
  // applies to the sweep and not to event registration.
  for (auto& s : device->services) EXPECT_EQ(s->callbacks, 1) << s->serviceId;
  // The sweep walks the two WAN services only: each table is empty.
  bool finished = false;
  // Three calls are allowed for two services: one to meet the end of each table, then one that
  // finds nothing left and reports finished. The bound keeps a sweep that doesn't finish from
  // hanging the test.
  for (int i = 0; i < 3 && !finished; ++i) gateway.OneCheckAndDeletePortMapping({}, finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(device->service(0).Requests().size(), 1u);
  EXPECT_EQ(device->service(1).Requests().size(), 1u);
  EXPECT_TRUE(device->service(2).Requests().empty());
  std::vector<QvUPnPDeviceInfo> info;
  ASSERT_EQ(gateway.GetDeviceInfo(&info), 0);
  ASSERT_EQ(info.size(), 1u);
  // The device's listing keeps all its services in their original order, WAN or not.
  EXPECT_EQ(info[0].serviceIds, (std::vector<std::string>{kIp, kPpp, kOther}));
}

TEST_F(Gateway, ActionsFindTheirServiceExactly) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  QvUPnPArguments in, out;
  // Before Initialize the state error -105 comes first, ahead of any lookup of the device or
  // service.
  EXPECT_EQ(gateway.InvokeAction("uuid:router", kIp, "GetStatusInfo", in, out), -105);
  ASSERT_EQ(gateway.Initialize(&finder, &owner), 0);
  EXPECT_EQ(gateway.Initialize(&finder, &owner), -105);
  EXPECT_EQ(gateway.InvokeAction("uuid:router", kIp, "GetStatusInfo", in, out), -911);  // no device
  auto device = Searching({}, {kIp}, false);
  device->service(0).faults["AddPortMapping"] = 725;
  device->service(0).answers = {{"NewConnectionStatus", "Connected"}, {"NewUptime", "5"}};
  // Once a device is known, a failed match gives -501 and not -911. The UDN is compared with case,
  // the service id in full, and an empty action name is refused as well.
  EXPECT_EQ(gateway.InvokeAction("UUID:ROUTER", kIp, "GetStatusInfo", in, out), -501);
  EXPECT_EQ(gateway.InvokeAction("uuid:router", kIp + "x", "GetStatusInfo", in, out), -501);
  EXPECT_EQ(gateway.InvokeAction("uuid:router", kIp, "", in, out), -501);
  // Seeded with "kept" to tell a value that was written from one left alone. The service has no
  // answer for the error text, so it must come back empty and not as "kept".
  std::string status = "kept", error = "kept", uptime = "kept";
  EXPECT_EQ(gateway.GetStatusInfo("uuid:router", kIp, &status, &error, &uptime), 0);
  EXPECT_EQ(status, "Connected");
  EXPECT_EQ(error, "");
  EXPECT_EQ(uptime, "5");
  // The router's code comes back unchanged; no request is made without its required values.
  EXPECT_EQ(gateway.AddPortMapping("uuid:router", kIp, {"", "40001", "TCP", "40001", "10.0.0.2", "1", "d", "0"}), 725);
  // The request before this one also had an empty remote host yet reached the router, so that
  // field may be empty. The internal client here, and the external port in the deletion below, may
  // not.
  EXPECT_EQ(gateway.AddPortMapping("uuid:router", kIp, {"", "40001", "TCP", "40001", "", "1", "d", "0"}), -501);
  EXPECT_EQ(gateway.DeletePortMapping("uuid:router", kIp, "", "", "TCP"), -501);
  // The two are GetStatusInfo and the AddPortMapping that got 725. The -501 cases were turned away
  // before reaching the service.
  EXPECT_EQ(device->service(0).Requests().size(), 2u);
}

TEST_F(Gateway, ATableIsReadUntilItsEndOrItsBound) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  auto device = Searching({}, {kIp});
  FakeService& s = device->service(0);
  s.table = {{"", "1", "TCP", "1", "a", "1", "x", "0"}, {"", "2", "UDP", "2", "b", "0", "y", "60"},
             {"", "3", "TCP", "3", "c", "1", "z", "0"}};
  // Routers may signal the end of the table with either code, and both must give success. The
  // reader learns the size just by asking one index too far, hence four requests for three
  // entries.
  for (long end : {713L, 402L}) {
    SCOPED_TRACE(end);
    s.requests.clear();
    s.end = end;
    std::vector<PortMappingInfo> entries;
    ASSERT_EQ(gateway.GetGenericPortMappingEntry("uuid:router", kIp, &entries), 0);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].protocol, "UDP");
    EXPECT_EQ(entries[1].leaseDuration, "60");
    EXPECT_EQ(s.Requests(), (std::vector<std::string>{"GetGenericPortMappingEntry 0", "GetGenericPortMappingEntry 1",
                                                       "GetGenericPortMappingEntry 2", "GetGenericPortMappingEntry 3"}));
  }
  // Another error ends the reading with it; what was read stays.
  s.table.resize(1);
  // The fault applies from index 0, and 501 is not one of the end codes, so it is returned to the
  // caller.
  s.faults["GetGenericPortMappingEntry"] = 501;
  std::vector<PortMappingInfo> entries;
  EXPECT_EQ(gateway.GetGenericPortMappingEntry("uuid:router", kIp, &entries), 501);
  s.faults.clear();
  // A table that never ends: 256 entries, and the end there.
  s.endless = true;
  s.requests.clear();
  entries.clear();
  // One real entry and 255 filler entries make 256. Reaching the bound counts as success, and no
  // 257th request is sent to look for an end.
  EXPECT_EQ(gateway.GetGenericPortMappingEntry("uuid:router", kIp, &entries), 0);
  EXPECT_EQ(entries.size(), 256u);
  EXPECT_EQ(s.Requests().size(), 256u);
}

TEST_F(Gateway, TheSweepDeletesStaleMappingsOfOursOneRequestAtATime) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  auto device = Searching({"ours"}, {kIp});
  FakeService& s = device->service(0);
  // The three entries cover the sweep's choices: stale has our description and is not held by the
  // caller, theirs has a foreign description, and current has ours but is still held.
  const PortMappingInfo stale{"", "40001", "TCP", "40001", "10.0.0.2", "1", "ours", "0"};
  const PortMappingInfo theirs{"", "40002", "TCP", "40002", "10.0.0.3", "1", "theirs", "0"};
  const PortMappingInfo current{"", "40003", "TCP", "40003", "10.0.0.2", "0", "ours", "77"};
  s.table = {stale, theirs, current};
  // The caller's current mapping matches on host, ports, protocol and client only.
  PortMappingInfo held = current;
  held.enabled = "1";
  held.leaseDuration = "3600";
  held.description = "another";
  // The device and service names here differ from the swept ones, and current is still spared, so
  // the comparison doesn't involve them.
  const std::vector<AddPortMappingInfo> added{{"uuid:other", "any", held}};
  bool finished = false;
  // Call 1 reads index 0 and deletes stale. Call 2 reads index 0 again, where theirs has moved
  // down. Call 3 reads index 1, current. Call 4 reads index 2 and gets the end code, yet finished
  // is still false.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(gateway.OneCheckAndDeletePortMapping(added, finished), 0);
    EXPECT_FALSE(finished) << i;
  }
  EXPECT_EQ(s.Requests(), (std::vector<std::string>{
                              "GetGenericPortMappingEntry 0", "DeletePortMapping  40001 TCP",
                              "GetGenericPortMappingEntry 0", "GetGenericPortMappingEntry 1",
                              "GetGenericPortMappingEntry 2"}));
  // The fifth call finds no service left to sweep, so it reports finished without sending a
  // request.
  EXPECT_EQ(gateway.OneCheckAndDeletePortMapping(added, finished), 0);
  EXPECT_TRUE(finished);
  EXPECT_EQ(s.Requests().size(), 5u);
  EXPECT_EQ(s.table.size(), 2u);
  // A failed deletion ends that service's sweep with the router's error.
  InternetGatewayAccess second;
  FakeFinder finder2;
  Owner owner2;
  ASSERT_EQ(second.Initialize(&finder2, &owner2), 0);
  const std::vector<std::string> ours{"ours"};
  ASSERT_EQ(second.StartAsyncFind(nullptr, &ours), 0);
  auto other = std::make_shared<FakeDevice>("uuid:second", std::vector<std::string>{kIp});
  other->service(0).table = {stale};
  other->service(0).faults["DeletePortMapping"] = 606;
  second.DeviceAdded(0, other.get());
  ASSERT_TRUE(wait_for([&] { return owner2.Notes().size() == 1; }, 5));
  // This one call reads the stale entry and tries to delete it. The entry is still in the table
  // afterwards, so retrying would loop on it; the next call instead finishes with 0.
  EXPECT_EQ(second.OneCheckAndDeletePortMapping({}, finished), 606);
  EXPECT_EQ(second.OneCheckAndDeletePortMapping({}, finished), 0);
  EXPECT_TRUE(finished);
}

TEST_F(Gateway, WithoutDescriptionsTheSweepSendsNothing) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  auto device = Searching({}, {kIp});
  // The entry's description is empty on purpose: having no descriptions must not be treated as
  // matching an empty one.
  device->service(0).table = {{"", "1", "TCP", "1", "a", "1", "", "0"}};
  bool finished = false;
  EXPECT_EQ(gateway.OneCheckAndDeletePortMapping({}, finished), 0);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(device->service(0).Requests().empty());
}

TEST_F(Gateway, DeletingByDescriptionOnADevice) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  auto device = Searching({"ours"}, {kIp, kOther});
  device->service(0).table = {{"", "1", "TCP", "1", "a", "1", "ours", "0"},
                              {"", "2", "TCP", "2", "a", "1", "theirs", "0"},
                              {"", "3", "UDP", "3", "a", "1", "ours", "0"}};
  EXPECT_EQ(gateway.DeletePortMapping(device.get()), 0);
  // Both of our entries go, TCP and UDP alike, in a single call, unlike the stepwise sweep.
  EXPECT_EQ(device->service(0).table.size(), 1u);
  EXPECT_EQ(device->service(0).table[0].description, "theirs");
  EXPECT_TRUE(device->service(1).Requests().empty());
}

TEST_F(Gateway, SearchStates) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  // The order of checks matters here: not initialised gives -105, as does stopping without a
  // search, while starting a second search gives -115.
  EXPECT_EQ(gateway.StartAsyncFind(nullptr, nullptr), -105);
  ASSERT_EQ(gateway.Initialize(&finder, &owner), 0);
  EXPECT_EQ(gateway.StopAsyncFind(), -105);  // no search
  ASSERT_EQ(gateway.StartAsyncFind(nullptr, nullptr), 0);
  EXPECT_EQ(gateway.StartAsyncFind(nullptr, nullptr), -115);
  // If this foreign completion were passed on, there would be two notes and the wait for exactly
  // one could fail.
  gateway.SearchComplete(3);  // another search's: dropped
  gateway.SearchComplete(0);
  ASSERT_TRUE(wait_for([&] { return owner.Notes().size() == 1; }, 5));
  EXPECT_EQ(owner.Notes()[0], "complete");
  // Completion leaves the search in place, and devices may still come and go. StopAsyncFind is
  // what ends it.
  EXPECT_EQ(gateway.StartAsyncFind(nullptr, nullptr), -115);  // still its search
  // A removal is handled for the current search only; the removed device's records live until
  // the gateway has let go of them.
  auto device = std::make_shared<FakeDevice>("uuid:gone", std::vector<std::string>{kIp});
  // Watches the device without keeping it alive, so the test can see when the last owner lets go.
  std::weak_ptr<FakeDevice> watch = device;
  gateway.DeviceAdded(0, device.get());
  ASSERT_TRUE(wait_for([&] { return owner.Notes().size() == 2; }, 5));
  // Drops the test's own reference before the removal, so that any reference left belongs to the
  // gateway. Otherwise the watch could not expire.
  device.reset();
  // Search 1 is not the current one, so this leaves no note. The call after it, for search 0,
  // supplies the third.
  gateway.DeviceRemoved(1, "uuid:gone");
  gateway.DeviceRemoved(0, "uuid:gone");
  ASSERT_TRUE(wait_for([&] { return owner.Notes().size() == 3; }, 5));
  EXPECT_EQ(owner.Notes()[2], "removed uuid:gone");
  EXPECT_TRUE(wait_for([&] { return watch.expired(); }, 5));
  EXPECT_EQ(gateway.StopAsyncFind(), 0);
  // Just the successful stop reaches the finder. The earlier one, refused with -105, cancelled
  // nothing.
  EXPECT_EQ(finder.cancels, 1);
  EXPECT_EQ(gateway.StopAsyncFind(), -105);
}

// ---- the C records' conversions ------------------------------------------------------------

using namespace port_mapping_records;

TEST(PortMappingRecords, StatusAndNatTexts) {
  // Columns are the incoming code, the text, the expected status and the expected code afterwards.
  // A code that is already an error is kept and the text ignored, as with 501 and "Connected".
  // With code 0, unknown text gives Disconnected and -911, and matching is by exact case.
  const std::tuple<long, const char*, QvUPnPPortMapping_ConnectionStatus, long> status[] = {
      {0, "Unconfigured", QvUPnPPortMapping_ConnectionStatus_Unconfigured, 0},
      {0, "Authenticating", QvUPnPPortMapping_ConnectionStatus_Authenticating, 0},
      {0, "Connected", QvUPnPPortMapping_ConnectionStatus_Connected, 0},
      {0, "Up", QvUPnPPortMapping_ConnectionStatus_Connected, 0},
      {0, "PendingDisconnect", QvUPnPPortMapping_ConnectionStatus_PendingDisconnect, 0},
      {0, "Disconnected", QvUPnPPortMapping_ConnectionStatus_Disconnected, 0},
      {0, "connected", QvUPnPPortMapping_ConnectionStatus_Disconnected, -911},
      {0, "", QvUPnPPortMapping_ConnectionStatus_Disconnected, -911},
      {501, "Connected", QvUPnPPortMapping_ConnectionStatus_Disconnected, 501}};
  for (const auto& [rc, text, want, wantRc] : status) {
    // The conversion writes its result code through this argument, so it needs a copy and not the
    // constant from the table.
    long r = rc;
    EXPECT_EQ(ConnectionStatusOf(r, text), want) << text;
    EXPECT_EQ(r, wantRc) << text;
  }
  // Only "1" and "0" are recognised. "yes" turns a success into -911, and an earlier 402 is passed
  // through even though its text is valid.
  const std::tuple<long, const char*, QvUPnPPortMapping_NAT, long> nat[] = {
      {0, "1", QvUPnPPortMapping_NAT_Enabled, 0}, {0, "0", QvUPnPPortMapping_NAT_Disabled, 0},
      {0, "yes", QvUPnPPortMapping_NAT_Disabled, -911}, {402, "1", QvUPnPPortMapping_NAT_Disabled, 402}};
  for (const auto& [rc, text, want, wantRc] : nat) {
    long r = rc;
    EXPECT_EQ(NatOf(r, text), want) << text;
    EXPECT_EQ(r, wantRc) << text;
  }
}

TEST(PortMappingRecords, ListedEntries) {
  // One character over the 1024 limit passed below. The last entry's client has exactly 1024 and
  // must be accepted.
  const std::string longText(1025, 'x');
  const std::vector<PortMappingInfo> entries{
      {"", "40001", "TCP", "40001", "10.0.0.2", "1", "d", "abc"},
      {"1.2.3.4", "x", "UDP", "70000", "10.0.0.3", "0", "", ""},
      {"", "1", "TCP", "1", "10.0.0.4", "1", longText, "0"},          // dropped
      {"", "2", "TCP", "2", std::string(1024, 'c'), "1", "d", "4294967295"}};
  QvUPnPPortMapping_PortInfo** array = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(ListedArray(entries, 1024, &array, &count));
  // The entry that is too long is left out whole, not cut short, and the rest close up: array[2]
  // is the fourth input entry.
  ASSERT_EQ(count, 3u);
  // An unreadable lease becomes 1 and an empty one 0, so the two cases stay distinguishable.
  EXPECT_EQ(array[0]->LeaseDuration, 1u);  // not a number
  EXPECT_EQ(array[0]->Protocol, QvUPnPPortMapping_Protocol_TCP);
  EXPECT_EQ(array[0]->RemoteHostFlag, QvUPnPPortMapping_RemoteHost_None);
  // Sizes count the terminating null, so empty text has size 1 and the 1024-character client has
  // 1025.
  EXPECT_EQ(array[0]->RemoteHostSize, 1u);
  EXPECT_EQ(array[1]->LeaseDuration, 0u);  // empty
  EXPECT_EQ(array[1]->ExternalPort, 0u);
  // 70000 exceeds 65535 and becomes 0. Plain truncation to 16 bits would have given 4464, a valid
  // but wrong port.
  EXPECT_EQ(array[1]->InternalPort, 0u);  // beyond 16 bits
  EXPECT_EQ(array[1]->Protocol, QvUPnPPortMapping_Protocol_UDP);
  EXPECT_EQ(array[1]->Enabled, 0);
  EXPECT_EQ(array[1]->RemoteHostFlag, QvUPnPPortMapping_RemoteHost_Given);
  EXPECT_STREQ(array[1]->RemoteHost, "1.2.3.4");
  EXPECT_EQ(array[1]->DescriptionSize, 1u);
  EXPECT_EQ(array[2]->InternalClientSize, 1025u);
  EXPECT_EQ(array[2]->LeaseDuration, 4294967295u);
  // Takes the address of the pointer so that it can clear it as well as release the records.
  FreeArray(&array, count);
  EXPECT_EQ(array, nullptr);
  // An empty list is a success with no array. The count is still 3 from before, so this also shows
  // that it gets reset.
  ASSERT_TRUE(ListedArray({}, 1024, &array, &count));
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST(PortMappingRecords, Requests) {
  char client[] = "10.0.0.2";
  // Zeroed, so the remote host and description are unset. The mapping must carry them as empty
  // text.
  QvUPnPPortMapping_PortInfo q{};
  q.ExternalPort = 40001;
  q.InternalPort = 8080;
  q.Protocol = QvUPnPPortMapping_Protocol_TCP;
  q.InternalClient = client;
  q.Enabled = 2;
  q.LeaseDuration = 4294967295u;
  PortMappingInfo m;
  ASSERT_TRUE(MappingOf(q, &m));
  EXPECT_EQ(m.remoteHost, "");
  EXPECT_EQ(m.externalPort, "40001");
  EXPECT_EQ(m.protocol, "TCP");
  EXPECT_EQ(m.internalPort, "8080");
  EXPECT_EQ(m.enabled, "0");  // only 1 is enabled
  EXPECT_EQ(m.description, "");
  EXPECT_EQ(m.leaseDuration, "-1");  // read as a signed 32-bit number
  // Converting back must restore the same number: 4294967295 becomes "-1" and then 4294967295
  // again, although the text form is signed.
  const QvUPnPPortMapping_PortInfo back = RequestRecord(m);
  EXPECT_EQ(back.LeaseDuration, 4294967295u);
  EXPECT_EQ(back.Enabled, 0);
  EXPECT_EQ(back.ExternalPort, 40001);
}

// ---- the description reader -------------------------------------------------------------------

TEST(PortMappingDescription, TheDeviceElementItsIconsAndServices) {
  // The wanted device is nested in the root's deviceList, so the reader has to search below the
  // top level. The root has its own type and UDN, which must not be picked up.
  const char* text =
      "<root><URLBase>http://10.0.0.1:5000/</URLBase><device>"
      "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><UDN>uuid:root</UDN>"
      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
      "<friendlyName>conn</friendlyName><UDN>uuid:conn</UDN>"
      "<iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48</height>"
      "<depth>24</depth><url>/i.png</url></icon>"
      "<icon><mimetype>image/jpeg</mimetype><width></width><height>32</height></icon></iconList>"
      "<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/ip</controlURL>"
      "<eventSubURL>/evt/ip</eventSubURL></service></serviceList></device></deviceList></device></root>";
  IXML_Document* doc = ixmlParseBuffer(text);
  ASSERT_NE(doc, nullptr);
  const std::string type = "urn:schemas-upnp-org:device:WANConnectionDevice:1";
  DeviceInfo byUdn, byType, none;
  ASSERT_TRUE(QvReadDeviceElement(doc, "http://10.0.0.1:5000/", "uuid:conn", type, 7, byUdn));
  // The type matches but the UDN doesn't. A UDN that is given has to match, with no fallback to
  // the type.
  EXPECT_FALSE(QvReadDeviceElement(doc, "http://10.0.0.1:5000/", "uuid:other", type, 7, none));
  ASSERT_TRUE(QvReadDeviceElement(doc, "http://10.0.0.1:5000/", "", type, 7, byType));
  // Freed before the results are examined, so the records must own copies of their text and not
  // point into the document.
  ixmlDocument_free(doc);
  EXPECT_EQ(byUdn.friendlyName, "conn");
  ASSERT_EQ(byUdn.icons.size(), 2u);
  // The relative "/i.png" is resolved against the base URL passed in, as are the service URLs
  // further down.
  EXPECT_EQ(byUdn.icons[0].url, "http://10.0.0.1:5000/i.png");
  EXPECT_EQ(byUdn.icons[0].depth, 24);
  // An entry's reading stops at its first empty child: the second icon keeps its type only.
  EXPECT_EQ(byUdn.icons[1].mimetype, "image/jpeg");
  // The empty width stops the reading of this icon, so the height of 32 after it is not taken.
  EXPECT_EQ(byUdn.icons[1].height, 0);
  std::string url = "untouched";
  byUdn.IconURL("image/png", 48, 48, 24, url);
  EXPECT_EQ(url, "http://10.0.0.1:5000/i.png");
  url = "untouched";
  // Differs from the icon in depth alone, 8 against 24. There is no nearest match, and the output
  // is left as it was.
  byUdn.IconURL("image/png", 48, 48, 8, url);
  EXPECT_EQ(url, "untouched");
  ASSERT_EQ(byUdn.services.size(), 1u);
  EXPECT_EQ(byUdn.services[0]->controlURL, "http://10.0.0.1:5000/ctl/ip");
  EXPECT_EQ(byUdn.services[0]->deviceUDN_, "uuid:conn");
  EXPECT_EQ(byUdn.services[0]->clientHandle_, 7);
  ASSERT_EQ(byType.services.size(), 1u);
  // The service records the UDN that was asked for, not the "uuid:conn" found in the document, so
  // a search by type leaves it empty.
  EXPECT_EQ(byType.services[0]->deviceUDN_, "");  // matched by type alone
}

TEST(PortMappingDescription, HostsOfUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://10.0.0.1:5000/desc.xml", "10.0.0.1"}, {"http://10.0.0.1/x", "10.0.0.1"},
      {"http://Router.LAN:80", "router.lan"},        {"http://user@10.0.0.1:1/", "10.0.0.1"},
      {"http://[FE80::1]:5000/d", "fe80::1"},         {"/ctl/ip", ""},
      {"10.0.0.1:5000", ""},                          {"", ""}};
  for (const auto& [url, host] : cases) EXPECT_EQ(QvUrlHost(url), host) << url;
}

TEST(PortMappingFinder, UdnsAreLowerCaseVersion4Uuids) {
  std::string a, b;
  ASSERT_EQ(QvLibUPnP::CreateUDN(a), 0);
  QvLibUPnP::CreateUDN(b);
  EXPECT_NE(a, b);
  // 5 characters for "uuid:" and 36 for the UUID itself.
  ASSERT_EQ(a.size(), 41u);
  EXPECT_EQ(a.substr(0, 5), "uuid:");
  // The version digit follows "uuid:" (5), eight digits and a hyphen (9), and four digits and a
  // hyphen (5), which puts it at index 19.
  EXPECT_EQ(a[19], '4');
  for (char c : a.substr(5)) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
}

}  // namespace
