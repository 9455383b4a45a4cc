// Callback sockets of the scheduled-recording (type 5) and content-directory (type 7)
// connections: events and container updates reach the registered clients' sockets, only
// sockets of our own in the runtime directory are accepted, and a client that never
// acknowledges a container update is dropped after the time-out while the others go on.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"
#include "platform/framing/socket_wrapper.h"
#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/tests/proxyconn_test_util.h"

using namespace TunerIFProxy;
using Listener = dms::CallbackListener;

namespace {

constexpr uint32_t kType5 = TUNER_IF_PROXY_TYPE_X_SCHEDULED_RECORDING;
constexpr uint32_t kType7 = TUNER_IF_PROXY_TYPE_CONTENT_DIRECTORY_INFORMATION;

void fire_event(uint32_t type, const char* info) {
  ASSERT_NE(conn_fakes::fake().event_callback, nullptr);
  conn_fakes::fake().event_callback(type, info);
}

uint32_t container_update(const char* id) {
  EXPECT_NE(conn_fakes::fake().container_update, nullptr);
  return conn_fakes::fake().container_update(id);
}

using Callbacks = ProxyConnections;

TEST_F(Callbacks, EventsReachTheNewestSocketOfEachRegisteredClient) {
  Listener first(Listener::kEvents, "ev1.sock"), second(Listener::kEvents, "ev2.sock");
  ASSERT_TRUE(first.Start() && second.Start());
  dms::Connection& c = conn(kType5);
  ASSERT_EQ(dms::RegisterEventCallback(c, first.path()), 0u);
  fire_event(kScheduleStateChangeEvent, "17");
  auto got = first.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kScheduleStateChangeEvent);
  EXPECT_EQ(got[0].text, "17");

  // Registering again replaces the socket: the first one is closed, events go to the second.
  ASSERT_EQ(dms::RegisterEventCallback(c, second.path()), 0u);
  EXPECT_TRUE(first.WaitForClosed(1));
  fire_event(kScheduleStateChangeEvent, nullptr);  // no text: the type and a single NUL
  got = second.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "");
  EXPECT_EQ(first.messages().size(), 1u);

  // After unregistering nothing is sent.
  ASSERT_EQ(dms::UnregisterEventCallback(c), 0u);
  EXPECT_TRUE(second.WaitForClosed(1));
  fire_event(kScheduleStateChangeEvent, "18");
  EXPECT_EQ(second.messages().size(), 1u);
}

TEST_F(Callbacks, AClientThatEndsWithoutUnregisteringGetsNoMoreEvents) {
  Listener a(Listener::kEvents, "a.sock"), b(Listener::kEvents, "b.sock");
  ASSERT_TRUE(a.Start() && b.Start());
  dms::Connection ca, cb;
  ASSERT_EQ(ca.Open(kType5, 0, 1001), 0);
  ASSERT_EQ(cb.Open(kType5, 0, 1002), 0);
  ASSERT_EQ(dms::RegisterEventCallback(ca, a.path()), 0u);
  ASSERT_EQ(dms::RegisterEventCallback(cb, b.path()), 0u);
  ca.Close();
  EXPECT_TRUE(a.WaitForClosed(1));  // the connection's end closed its callback socket
  fire_event(kScheduleStateChangeEvent, "5");
  EXPECT_EQ(b.WaitFor(1).size(), 1u);
  EXPECT_TRUE(a.messages().empty());
}

// A listening socket at path (outside the runtime directory, for the refusals).
struct RawListener {
  explicit RawListener(const std::string& path) : path(path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    unsigned len = 0;
    MakeUnixAddress(path, &addr, &len);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 5) == 0;
  }
  ~RawListener() {
    close(fd);
    unlink(path.c_str());
  }
  // true when the tuner server connected to it.
  bool was_connected() {
    timeval tv{0, 0};
    fd_set s;
    FD_ZERO(&s);
    FD_SET(fd, &s);
    return select(fd + 1, &s, nullptr, nullptr, &tv) > 0;
  }
  std::string path;
  int fd = -1;
  bool bound = false;
};

TEST_F(Callbacks, OnlyOwnSocketsInsideTheRuntimeDirectoryAreAccepted) {
  std::string run = quarn::paths::runtime_dir();
  std::string outside_dir = quarn::testing::make_temp_dir("proxyconn-outside");
  RawListener outside(quarn::paths::join(outside_dir, "cb.sock"));
  RawListener home_sock(quarn::paths::join(quarn::testing::home(), "up.sock"));
  ASSERT_TRUE(outside.bound && home_sock.bound);
  std::string link = quarn::paths::join(run, "link.sock");
  ASSERT_EQ(symlink(outside.path.c_str(), link.c_str()), 0);
  std::string plain = quarn::paths::join(run, "plain.file");
  std::ofstream(plain) << "x";

  struct Refusal {
    const char* name;
    std::string path;
    uint32_t error;
  } cases[] = {
      {"outside", outside.path, EACCES},
      {"dot-dot out of the runtime directory", run + "/../up.sock", EACCES},
      {"symbolic link to an outside socket", link, EACCES},
      {"not a socket", plain, EACCES},
      {"relative", "cb.sock", EACCES},
      {"missing", quarn::paths::join(run, "none.sock"), ENOENT},
  };
  for (uint32_t type : {kType5, kType7}) {
    for (const Refusal& r : cases) {
      SCOPED_TRACE(std::string(r.name) + " type " + std::to_string(type));
      uint32_t result = type == kType5 ? dms::RegisterEventCallback(conn(type), r.path)
                                       : dms::SetContainerUpdateCallback(conn(type), r.path);
      EXPECT_EQ(result, r.error);
    }
  }
  EXPECT_FALSE(outside.was_connected());
  EXPECT_FALSE(home_sock.was_connected());
  // Nothing was registered: an event or update reaches nobody and returns at once.
  fire_event(kScheduleStateChangeEvent, "1");
  EXPECT_EQ(container_update("0"), 0u);
}

TEST_F(Callbacks, ASilentClientIsDroppedAfterTheTimeOutWhileOthersGoOn) {
  SetCallbackTimeoutMs(200);
  Listener silent(Listener::kContainerUpdates, "silent.sock");
  Listener good(Listener::kContainerUpdates, "good.sock");
  ASSERT_TRUE(silent.Start() && good.Start());
  silent.set_answer(false);
  good.set_answer(true, 0);
  dms::Connection cs, cg;
  ASSERT_EQ(cs.Open(kType7, 0, 2001), 0);
  ASSERT_EQ(cg.Open(kType7, 0, 2002), 0);
  ASSERT_EQ(dms::SetContainerUpdateCallback(cs, silent.path()), 0u);
  ASSERT_EQ(dms::SetContainerUpdateCallback(cg, good.path()), 0u);

  EXPECT_EQ(container_update("0/1"), 0u);  // returns after the silent client's time-out
  EXPECT_TRUE(silent.WaitForClosed(1));
  ASSERT_EQ(good.WaitFor(1).size(), 1u);
  EXPECT_EQ(good.messages()[0].text, "0/1");

  EXPECT_EQ(container_update("0/2"), 0u);
  ASSERT_EQ(good.WaitFor(2).size(), 2u);
  EXPECT_EQ(good.messages()[1].text, "0/2");
  EXPECT_EQ(silent.messages().size(), 1u);

  // The dropped client's connection still answers commands, and may register again.
  DataSerializer reply;
  EXPECT_EQ(cs.Call(kCdsParentalControlMethod, reply), 2u);
  silent.set_answer(true, 0);
  ASSERT_EQ(dms::SetContainerUpdateCallback(cs, silent.path()), 0u);
  EXPECT_EQ(container_update("0/3"), 0u);
  EXPECT_EQ(silent.WaitFor(2).size(), 2u);
}

TEST_F(Callbacks, AnEmptyPathUnregistersTheContainerUpdates) {
  Listener l(Listener::kContainerUpdates, "cds.sock");
  ASSERT_TRUE(l.Start());
  dms::Connection& c = conn(kType7);
  ASSERT_EQ(dms::SetContainerUpdateCallback(c, l.path()), 0u);
  EXPECT_EQ(container_update("a"), 0u);
  EXPECT_EQ(l.WaitFor(1).size(), 1u);
  ASSERT_EQ(dms::SetContainerUpdateCallback(c, ""), 0u);
  EXPECT_TRUE(l.WaitForClosed(1));
  EXPECT_EQ(container_update("b"), 0u);
  EXPECT_EQ(l.messages().size(), 1u);
}

}  // namespace
