// The port-mapping C interface and its worker against fake-igd in a private network
// namespace: handle and finder rules, the search callbacks, the added mappings, the
// conversions of the router's texts, the order of answers, the idle sweep's pace and a handle
// closed during a job.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tv-app/network-tuner/upnp_library.h"
#include "tv-app/remote/portmap/qv_libupnp.h"
#include "tv-app/remote/portmap/qv_upnp_port_mapping.h"
#include "tv-app/remote/portmap/tests/igd_lan.h"

namespace {

using portmap_test::FakeIgd;
using portmap_test::Soap;
using quarn::testing::wait_for;

// Present in the environment only where the suite runs inside its namespace: SetUpTestSuite reads
// it to decide whether to bring up the LAN. The finder's suite has a name of its own, so the two
// do not take each other's setting for theirs.
constexpr const char* kInside = "QUARN_PORTMAP_API_NETNS";
const std::string kIp = "urn:upnp-org:serviceId:WANIPConn1";
const std::string kPpp = "urn:upnp-org:serviceId:WANPPPConn1";

// The answers a handle gave, in order, as text.
struct Answers {
  // Callbacks may run on another thread while a test polls, so each append takes the lock. The
  // callbacks that fill plain fields do so first and call Note last: a test that has seen the note
  // through the same mutex then also sees those fields.
  void Note(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    notes.push_back(s);
  }
  // Hands out a copy, so the caller can walk it or take back() while further callbacks append.
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> g(lock);
    return notes;
  }
  // Matches from the start of a note only: "added 0 " finds a reported service but not
  // "mapping-added 0 40005". A shorter prefix such as "status" matches whatever the code and value
  // are.
  bool Has(const std::string& prefix) {
    for (const auto& n : Notes())
      if (n.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::string> notes;
  std::string udn, serviceId;  // the first WAN IP service added
  uint32_t listed = 0;
  bool nullList = false;
  std::string firstDescription;
  uint32_t addedLease = 0;
  bool removedNullId = false;
  int32_t removedIdSize = 0;
};

// Wherever a callback can run, the user pointer is the test's Answers, so that object must outlive
// the handle's last callback. The tests declare it before the handle and close the handle before
// it goes out of scope.
Answers* of(void* user) { return static_cast<Answers*>(user); }
std::string r(long rc) { return std::to_string(rc); }

void on_complete(long rc, void* u) { of(u)->Note("complete " + r(rc)); }
void on_added(long rc, const QvUPnPPortMapping_ServiceInfo* s, void* u) {
  Answers* a = of(u);
  {
    std::lock_guard<std::mutex> g(a->lock);
    // The null check has to come first, since comparing a null char pointer with a std::string is
    // undefined. Only the first match is kept, so the strings that Service() points into do not
    // change afterwards.
    if (a->udn.empty() && s->ServiceID && s->ServiceID == kIp) a->udn = s->UDN, a->serviceId = s->ServiceID;
  }
  // Sizes in the records count the terminating zero: a UDN of 41 characters comes with the size
  // 42.
  EXPECT_EQ(s->UDNSize, static_cast<int32_t>(std::strlen(s->UDN) + 1));
  a->Note(std::string("added ") + r(rc) + " " + (s->ServiceID ? s->ServiceID : "null"));
}
// Notes the UDN alone and keeps the service id's state in fields, because the id may be null here
// and appending a null pointer to a string is undefined.
void on_removed(long rc, const QvUPnPPortMapping_ServiceInfo* s, void* u) {
  of(u)->removedNullId = s->ServiceID == nullptr;
  of(u)->removedIdSize = s->ServiceIDSize;
  of(u)->Note("removed " + r(rc) + " " + s->UDN);
}
void on_nat(long rc, const QvUPnPPortMapping_ServiceInfo*, QvUPnPPortMapping_NAT nat, void* u) {
  of(u)->Note("nat " + r(rc) + " " + std::to_string(nat));
}
void on_status(long rc, const QvUPnPPortMapping_ServiceInfo*, QvUPnPPortMapping_ConnectionStatus s, void* u) {
  of(u)->Note("status " + r(rc) + " " + std::to_string(s));
}
void on_external(long rc, const QvUPnPPortMapping_ServiceInfo*, const QvUPnPPortMapping_NAT_ExternalIP* a, void* u) {
  EXPECT_EQ(a->AddressSize, static_cast<int32_t>(std::strlen(a->Address) + 1));
  of(u)->Note("external " + r(rc) + " " + a->Address);
}
// The array pointer is read only when the count is above zero, because an empty list is delivered
// as a null pointer. The note carries the count, so "list 0 256" means code 0 with 256 entries.
void on_list(long rc, const QvUPnPPortMapping_ServiceInfo*, const QvUPnPPortMapping_PortInfo* const* e,
             uint32_t count, void* u) {
  of(u)->listed = count;
  of(u)->nullList = e == nullptr;
  if (count) of(u)->firstDescription = e[0]->Description;
  of(u)->Note("list " + r(rc) + " " + std::to_string(count));
}
// The record handed back describes the mapping asked for; its external port goes into the note to
// tell several pending additions apart, and its lease is kept for the order test.
void on_mapping_added(long rc, const QvUPnPPortMapping_ServiceInfo*, const QvUPnPPortMapping_PortInfo* q, void* u) {
  of(u)->addedLease = q->LeaseDuration;
  of(u)->Note("mapping-added " + r(rc) + " " + std::to_string(q->ExternalPort));
}
void on_mapping_deleted(long rc, const QvUPnPPortMapping_ServiceInfo*, QvUPnPPortMapping_RemoteHost_Flag,
                        const char*, uint16_t, uint16_t port, QvUPnPPortMapping_Protocol, void* u) {
  of(u)->Note("mapping-deleted " + r(rc) + " " + std::to_string(port));
}
void on_all_deleted(long rc, void* u) { of(u)->Note("all-deleted " + r(rc)); }

// A handle on the built-in finder (or `finder`), searching with the description (null: none),
// once it has reported the WAN IP service.
QvUPnPPortMapping_Handle Ready(Answers& a, const char* description, int deleteAtClose = 1,
                               QvLibUPnP* finder = nullptr) {
  // Failures here are EXPECTs and not ASSERTs, since a fatal assertion cannot be used in a
  // function that returns a value; the handle comes back even when no service was found.
  QvUPnPPortMapping_Handle h = nullptr;
  EXPECT_EQ(QvUPnPPortMapping_CreateHandle(&h), 0);
  EXPECT_EQ(QvUPnPPortMapping_Initialize(h, finder, deleteAtClose), 0);
  EXPECT_EQ(QvUPnPPortMapping_AsyncStartSearch(h, nullptr, 0, description, 0, on_complete, on_added, on_removed, &a), 0);
  // Waits for the PPP service, which is reported after the IP one. By then both "added" notes are
  // in, so a test can take the number of notes as its starting point, and Service() finds its
  // strings filled.
  EXPECT_TRUE(wait_for([&] { return a.Has("added 0 " + kPpp); }, 15)) << "no WAN service";
  return h;
}

// The record only borrows: its pointers lead into the strings of the Answers, which must stay
// alive and unchanged while the record is in use. Call it after Ready, as before that both strings
// are empty.
QvUPnPPortMapping_ServiceInfo Service(Answers& a) {
  return {a.udn.data(), static_cast<int32_t>(a.udn.size() + 1), a.serviceId.data(),
          static_cast<int32_t>(a.serviceId.size() + 1)};
}

// Client and description are borrowed too and are arrays of the calling test, because the record's
// fields take writable pointers. The client must not be null, as its length is taken; a null
// description gets size 0. Fields not set here stay zero.
QvUPnPPortMapping_PortInfo Mapping(uint16_t port, char* client, char* description, int32_t enabled = 1,
                                   uint32_t lease = 3600) {
  QvUPnPPortMapping_PortInfo m{};
  m.ExternalPort = port;
  m.InternalPort = port;
  m.Protocol = QvUPnPPortMapping_Protocol_TCP;
  m.InternalClient = client;
  m.InternalClientSize = static_cast<uint16_t>(std::strlen(client) + 1);
  m.Enabled = enabled;
  m.Description = description;
  m.DescriptionSize = description ? static_cast<uint32_t>(std::strlen(description) + 1) : 0;
  m.LeaseDuration = lease;
  return m;
}

class PortMappingApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    portmap_test::use_libupnp_suppressions();
    // Only the process inside the namespace configures addresses; anywhere else the machine's own
    // network is left as it is.
    if (std::getenv(kInside)) portmap_test::lan_up();
  }
};

// Follows two handles through the ownership of the single built-in finder: the first to initialise
// takes it, closing gives it back, and a client registration held elsewhere in the process keeps
// it from being made.
TEST_F(PortMappingApi, HandlesAndTheBuiltInFinder) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  // Null handles and records are refused before anything else.
  QvUPnPPortMapping_ServiceInfo s{};
  QvUPnPPortMapping_ServiceInfo** services = nullptr;
  int count = 0;
  EXPECT_EQ(QvUPnPPortMapping_CreateHandle(nullptr), -501);
  EXPECT_EQ(QvUPnPPortMapping_Initialize(nullptr, nullptr, 1), -501);
  EXPECT_EQ(QvUPnPPortMapping_StopSearch(nullptr), -501);
  EXPECT_EQ(QvUPnPPortMapping_AsyncIsNATEnable(nullptr, &s, on_nat, nullptr), -501);
  EXPECT_EQ(QvUPnPPortMapping_GetPortMappingService(nullptr, &services, &count), -501);
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(nullptr), -501);
  EXPECT_EQ(QvUPnPPortMapping_FreePortMappingServiceArray(&services, 1), -501);
  EXPECT_EQ(QvUPnPPortMapping_FreePortMappingService(nullptr), -501);

  QvUPnPPortMapping_Handle a = nullptr, b = nullptr;
  ASSERT_EQ(QvUPnPPortMapping_CreateHandle(&a), 0);
  ASSERT_EQ(QvUPnPPortMapping_CreateHandle(&b), 0);
  EXPECT_EQ(QvUPnPPortMapping_AsyncIsNATEnable(b, &s, on_nat, nullptr), -105);  // not initialised
  EXPECT_EQ(QvUPnPPortMapping_Initialize(a, nullptr, 1), 0);
  EXPECT_EQ(QvUPnPPortMapping_Initialize(a, nullptr, 1), -501);  // twice
  // This refusal leaves b uninitialised and still usable: the next Initialize, with a finder
  // passed in, succeeds. That differs from the -105 case at the end, after which a second try on
  // the same handle is refused.
  EXPECT_EQ(QvUPnPPortMapping_Initialize(b, nullptr, 1), -501);  // the built-in finder is a's
  QvLibUPnP own;
  EXPECT_EQ(QvUPnPPortMapping_Initialize(b, &own, 0), 0);     // with a finder of its own
  EXPECT_EQ(QvUPnPPortMapping_StopSearch(b), 0);              // no search: nothing to stop
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&a), 0);
  // Closing takes the address of the handle and sets it to null, so the variable can be used for
  // CreateHandle again.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&b), 0);
  // After closing, a new handle (wherever it lies) has the built-in finder again.
  ASSERT_EQ(QvUPnPPortMapping_CreateHandle(&a), 0);
  EXPECT_EQ(QvUPnPPortMapping_Initialize(a, nullptr, 1), 0);
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&a), 0);
  // Where another holds the process's client registration (the control point in quarn-tv),
  // there is no built-in finder; the failed handle stays registered.
  ASSERT_TRUE(upnp_library::claim_client());
  ASSERT_EQ(QvUPnPPortMapping_CreateHandle(&a), 0);
  EXPECT_EQ(QvUPnPPortMapping_Initialize(a, nullptr, 1), -105);
  // The code changes from -105 to -501 on the second try: the first failure already counts as this
  // handle's initialisation, so the handle can only be closed.
  EXPECT_EQ(QvUPnPPortMapping_Initialize(a, nullptr, 1), -501);
  // The claim belongs to the whole process. Left held, it would deny the built-in finder to any
  // later test running in the same process.
  upnp_library::release_client();
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&a), 0);
}

TEST_F(PortMappingApi, SearchWithoutTextsServiceListingAndRemoval) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd;
  Answers a;
  QvUPnPPortMapping_Handle h = Ready(a, nullptr);
  // One handle runs one search at a time; a second start while the first is under way is refused
  // with -115.
  EXPECT_EQ(QvUPnPPortMapping_AsyncStartSearch(h, nullptr, 0, nullptr, 0, on_complete, on_added, on_removed, &a), -115);
  QvUPnPPortMapping_ServiceInfo** services = nullptr;
  int count = 0;
  ASSERT_EQ(QvUPnPPortMapping_GetPortMappingService(h, &services, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(services[0]->ServiceID, kIp);  // WAN IP services first
  EXPECT_EQ(services[1]->ServiceID, kPpp);
  EXPECT_EQ(services[1]->ServiceIDSize, static_cast<int32_t>(kPpp.size() + 1));
  EXPECT_EQ(services[0]->UDN, igd.udn());
  QvUPnPPortMapping_ServiceInfo* one = services[1];
  // Takes the second entry out of the array so that it can be freed by itself. The slot is cleared
  // and the array then freed with a count of 1, so this entry is not freed twice.
  services[1] = nullptr;
  EXPECT_EQ(QvUPnPPortMapping_FreePortMappingService(&one), 0);
  EXPECT_EQ(one, nullptr);
  EXPECT_EQ(QvUPnPPortMapping_FreePortMappingServiceArray(&services, 1), 0);
  EXPECT_EQ(services, nullptr);
  // No description: the idle sweep never asks the router.
  sleep(3);
  // With a description the sweep reads about one entry a second, as the sweep test measures, so
  // three quiet seconds are long enough to tell that none is running.
  EXPECT_TRUE(igd.Actions("GetGenericPortMappingEntry").empty());
  // The bye-bye reaches the caller with the UDN and no service id.
  igd.Stop();
  ASSERT_TRUE(wait_for([&] { return a.Has("removed 0 "); }, 10));
  EXPECT_TRUE(a.removedNullId);
  // A null id still has size 1, the terminator alone. A caller therefore has to test the pointer
  // and cannot go by the size.
  EXPECT_EQ(a.removedIdSize, 1);
  EXPECT_EQ(QvUPnPPortMapping_StopSearch(h), 0);
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&h), 0);
}

TEST_F(PortMappingApi, AddedMappingsAreListedOnceAndDeletedAtClose) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  // The number after @ picks the call that fails: the first deletion gets 714 and the fourth
  // addition gets 725. The order in which the jobs are queued below therefore matters; m4 goes
  // before m3 so that port 40004 is the fourth addition.
  FakeIgd igd({"--fault", "DeletePortMapping=714@1", "--fault", "AddPortMapping=725@4"});
  char client[] = "10.131.0.1", ours[] = "KLNi02:00:00:00:00:01";
  Answers a;
  QvUPnPPortMapping_Handle h = Ready(a, nullptr);
  QvUPnPPortMapping_ServiceInfo s = Service(a);
  // The same mapping twice (the lease aside), one with enabled 2, one the router has already
  // lost (714 on its deletion), one the router refuses (725).
  auto m1 = Mapping(40001, client, ours), m1again = Mapping(40001, client, ours, 1, 60),
       m2 = Mapping(40002, client, ours, 2), m3 = Mapping(40003, client, ours), m4 = Mapping(40004, client, ours);
  // A return of 0 only says that the job was queued. The addition the router refuses also returns
  // 0 here, and its 725 arrives through the callback.
  ASSERT_EQ(QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m1, on_mapping_added, &a), 0);
  ASSERT_EQ(QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m1again, on_mapping_added, &a), 0);
  ASSERT_EQ(QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m2, on_mapping_added, &a), 0);
  ASSERT_EQ(QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m4, on_mapping_added, &a), 0);
  ASSERT_EQ(QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m3, on_mapping_added, &a), 0);
  ASSERT_EQ(QvUPnPPortMapping_AsyncDeletePortMapping(h, &s, QvUPnPPortMapping_RemoteHost_None, nullptr, 0, 40003,
                                                     QvUPnPPortMapping_Protocol_TCP, on_mapping_deleted, &a), 0);
  // The deletion was queued last and jobs are answered in order, so its note means that the five
  // additions have been answered too.
  ASSERT_TRUE(wait_for([&] { return a.Has("mapping-deleted"); }, 10));
  EXPECT_TRUE(a.Has("mapping-added 725 40004"));
  EXPECT_TRUE(a.Has("mapping-deleted 0 40003"));  // 714 is no error to the caller
  const auto adds = igd.Actions("AddPortMapping");
  // The repeated mapping is sent to the router again, with its new lease; only the handle's own
  // list of added mappings holds it once.
  ASSERT_EQ(adds.size(), 5u);
  // Index 2 is the mapping made with enabled 2: the router is sent "0" for it, so just any nonzero
  // value does not count as enabled.
  EXPECT_EQ(adds[2].arg("NewEnabled"), "0");
  EXPECT_EQ(adds[1].arg("NewLeaseDuration"), "60");
  // Deleting every added mapping leaves the list as it is: closing deletes them again.
  ASSERT_EQ(QvUPnPPortMapping_AsyncDeleteAddedPortMapping(h, on_all_deleted, &a), 0);
  ASSERT_TRUE(wait_for([&] { return a.Has("all-deleted 0"); }, 10));
  EXPECT_EQ(QvUPnPPortMapping_StopSearch(h), 0);
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&h), 0);
  std::vector<std::string> deleted;
  for (const Soap& d : igd.Actions("DeletePortMapping")) deleted.push_back(d.arg("NewExternalPort") + ":" + std::to_string(d.fault));
  // Port 40003 gets the injected 714 and leaves the list all the same. 40004 was refused and never
  // entered it. The request to delete all removes 40001 and 40002, and closing asks for both
  // again, now answered 714 because they are gone.
  EXPECT_EQ(deleted, (std::vector<std::string>{"40003:714", "40001:0", "40002:0", "40001:714", "40002:714"}));
}

// Each case starts a router with its own options and asks one question per expected answer. A text
// the router should not send gives -911 along with the same value as "Disconnected" or "0", while
// a fault code is passed on unchanged.
TEST_F(PortMappingApi, TheRoutersTextsAsTheCallbacksGetThem) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  struct Case {
    std::vector<std::string> igd;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {{"--status", "Up", "--nat", "1"}, {"status 0 3", "nat 0 1", "external 0 44.131.0.1", "list 0 0"}},
      {{"--status", "Disconnected", "--nat", "0"}, {"status 0 6", "nat 0 0"}},
      {{"--status", "Lost", "--nat", "yes"}, {"status -911 6", "nat -911 0"}},
      {{"--fault", "GetStatusInfo=501", "--fault", "GetExternalIPAddress=501"}, {"status 501 6", "external 501 "}},
      {{"--long-entry"}, {"list 0 0"}},  // a text over 1,024 bytes: the entry is left out
      {{"--endless-table"}, {"list 0 256"}},
  };
  for (const Case& c : cases) {
    // The modulo keeps the index valid for a case with a single option: 1 % 1 is 0, so that option
    // is printed twice, while with four options 1 % 4 picks the second.
    SCOPED_TRACE(c.igd[0] + " " + c.igd[1 % c.igd.size()]);
    FakeIgd igd(c.igd);
    Answers a;
    QvUPnPPortMapping_Handle h = Ready(a, nullptr);
    QvUPnPPortMapping_ServiceInfo s = Service(a);
    for (const std::string& want : c.answers) {
      const std::string kind = want.substr(0, want.find(' '));
      if (kind == "status") QvUPnPPortMapping_AsyncGetConnectionStatus(h, &s, on_status, &a);
      if (kind == "nat") QvUPnPPortMapping_AsyncIsNATEnable(h, &s, on_nat, &a);
      if (kind == "external") QvUPnPPortMapping_AsyncGetExternalIPAddress(h, &s, on_external, &a);
      if (kind == "list") QvUPnPPortMapping_AsyncGetPortMappingList(h, &s, on_list, &a);
      // Waits for any answer of the kind and compares afterwards, so a wrong value fails at once
      // and shows what came, without using up the 20 seconds.
      ASSERT_TRUE(wait_for([&] { return a.Has(kind + " "); }, 20)) << want;
      EXPECT_TRUE(a.Has(want)) << want << " among " << a.Notes().back();
    }
    if (a.Has("list 0 0")) EXPECT_TRUE(a.nullList);
    QvUPnPPortMapping_StopSearch(h);
    QvUPnPPortMapping_CloseHandle(&h);
  }
}

// Queues seven jobs without waiting between them. The list is asked for before and after the
// addition, and its count going from 0 to 1 shows that the jobs also take effect in order, not
// merely that their answers are sorted.
TEST_F(PortMappingApi, AnswersComeInTheOrderQueued) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd;
  char client[] = "10.131.0.1", ours[] = "ours";
  Answers a;
  QvUPnPPortMapping_Handle h = Ready(a, nullptr);
  QvUPnPPortMapping_ServiceInfo s = Service(a);
  // The notes of the search come first; from this index on there should be only the seven answers.
  const size_t before = a.Notes().size();
  auto m = Mapping(40005, client, ours);
  QvUPnPPortMapping_AsyncGetPortMappingList(h, &s, on_list, &a);
  QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m, on_mapping_added, &a);
  QvUPnPPortMapping_AsyncGetExternalIPAddress(h, &s, on_external, &a);
  QvUPnPPortMapping_AsyncIsNATEnable(h, &s, on_nat, &a);
  QvUPnPPortMapping_AsyncGetPortMappingList(h, &s, on_list, &a);
  QvUPnPPortMapping_AsyncDeletePortMapping(h, &s, QvUPnPPortMapping_RemoteHost_None, nullptr, 0, 40005,
                                           QvUPnPPortMapping_Protocol_TCP, on_mapping_deleted, &a);
  QvUPnPPortMapping_AsyncGetConnectionStatus(h, &s, on_status, &a);
  ASSERT_TRUE(wait_for([&] { return a.Has("status"); }, 20));
  const auto notes = a.Notes();
  EXPECT_EQ(std::vector<std::string>(notes.begin() + static_cast<long>(before), notes.end()),
            (std::vector<std::string>{"list 0 0", "mapping-added 0 40005", "external 0 44.131.0.1", "nat 0 1",
                                      "list 0 1", "mapping-deleted 0 40005", "status 0 3"}));
  EXPECT_EQ(a.addedLease, 3600u);
  QvUPnPPortMapping_StopSearch(h);
  QvUPnPPortMapping_CloseHandle(&h);
}

TEST_F(PortMappingApi, TheIdleSweepAsksOnceASecondThenNoMore) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd;
  char client[] = "10.131.0.1", ours[] = "KLNi02:00:00:00:00:01";
  {
    // An earlier run of the program left two mappings of its description.
    Answers earlier;
    // The 0 turns off deletion at close, so both mappings remain in the router when this handle
    // goes. With the default of 1 the sweep below would have nothing to find.
    QvUPnPPortMapping_Handle h = Ready(earlier, nullptr, 0);
    QvUPnPPortMapping_ServiceInfo s = Service(earlier);
    auto m1 = Mapping(40011, client, ours), m2 = Mapping(40012, client, ours);
    QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m1, on_mapping_added, &earlier);
    QvUPnPPortMapping_AsyncAddPortMapping(h, &s, &m2, on_mapping_added, &earlier);
    // Four notes are the two services from Ready and the two added mappings.
    ASSERT_TRUE(wait_for([&] { return earlier.Notes().size() >= 4; }, 10));
    QvUPnPPortMapping_StopSearch(h);
    QvUPnPPortMapping_CloseHandle(&h);
  }
  Answers a;
  QvUPnPPortMapping_Handle h = Ready(a, ours);
  // Two deletions, the end of the WAN IP table, the end of the WAN PPP table.
  ASSERT_TRUE(wait_for([&] { return igd.Actions("GetGenericPortMappingEntry").size() >= 4; }, 15));
  // At one read a second, a sweep that had not ended would add a fifth read, or more, during this
  // pause.
  sleep(3);
  const auto reads = igd.Actions("GetGenericPortMappingEntry");
  ASSERT_EQ(reads.size(), 4u);
  // The 900 ms leave a little room below the one-second pace for timing differences as the router
  // sees them.
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GE(reads[i].t_ms - reads[i - 1].t_ms, 900) << i;
  EXPECT_EQ(reads[3].service, kPpp);
  EXPECT_EQ(igd.Actions("DeletePortMapping").size(), 2u);
  QvUPnPPortMapping_StopSearch(h);
  QvUPnPPortMapping_CloseHandle(&h);
}

// Closing with one job at the router and another waiting has to let the first run out, drop the
// second and deliver neither answer.
TEST_F(PortMappingApi, AHandleClosedDuringAJobAnswersNothing) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  FakeIgd igd({"--delay", "GetStatusInfo=1500"});
  Answers a;
  QvUPnPPortMapping_Handle h = Ready(a, nullptr);
  QvUPnPPortMapping_ServiceInfo s = Service(a);
  const size_t before = a.Notes().size();
  ASSERT_EQ(QvUPnPPortMapping_AsyncGetConnectionStatus(h, &s, on_status, &a), 0);
  ASSERT_EQ(QvUPnPPortMapping_AsyncIsNATEnable(h, &s, on_nat, &a), 0);
  usleep(400 * 1000);  // the status request is with the router, which takes 1.5 s
  const auto start = std::chrono::steady_clock::now();
  QvUPnPPortMapping_StopSearch(h);
  EXPECT_EQ(QvUPnPPortMapping_CloseHandle(&h), 0);
  // About 1,100 ms of the router's 1,500 remain after the 400 ms pause; 500 is a loose lower bound
  // that still tells waiting from returning at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // the job ran out
  // Gives a late callback the time to show itself before the notes are counted.
  usleep(300 * 1000);
  EXPECT_EQ(a.Notes().size(), before);
  // The waiting NAT question was never sent, so it was dropped from the queue and not merely
  // answered in silence.
  EXPECT_TRUE(igd.Actions("GetNATRSIPStatus").empty());
}

}  // namespace
