/*
 * Runs the RPC server on a run-loop thread inside the test process and drives it both through
 * Connection and through raw framed links. LoopServer supplies the methods and records each
 * disconnected peer, which lets a test wait until the server has noticed that a client is gone.
 * The raw links send requests that are malformed or oversized. Name registration is tested without
 * a running loop, and the uid check uses a forked child as the foreign client.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/server.h"
#include "platform/ipc/tests/child.h"
#include "platform/framing/proxy_link.h"

using namespace quarn;
using namespace quarn::ipc;

namespace {

// A server on its own run-loop thread in this process.
struct LoopServer {
  LoopServer() : server(loop) {
    server.add_method("echo", [](const Peer&, const Array& in, Array& out) {
      out = in;
      return true;
    });
    server.add_method("whoami", [](const Peer& p, const Array&, Array& out) {
      out = {Value(static_cast<int64_t>(p.pid)), Value(static_cast<int64_t>(p.uid))};
      return true;
    });
    server.add_method("add", [](const Peer&, const Array& in, Array& out) {
      // Returning false reaches the caller as Status::BadArguments. One argument, as in
      // add("two"), already fails the size test, so in[1] isn't touched.
      if (in.size() != 2 || !in[0].is_number() || !in[1].is_number()) return false;
      out = {Value(in[0].to_integer() + in[1].to_integer())};
      return true;
    });
    server.on_disconnect([this](const Peer& p) {
      // The list is filled while the server's loop runs on its own thread and is awaited from the
      // test's thread, hence the lock and the condition variable.
      std::lock_guard<std::mutex> lock(mutex);
      gone.push_back(p);
      cv.notify_all();
    });
  }
  void start(const std::string& name) {
    std::string error;
    // Registration comes before the thread starts, so a client can connect as soon as start
    // returns. On failure ASSERT_TRUE leaves only this function and no thread exists, which is why
    // the destructor checks joinable.
    ASSERT_TRUE(server.register_name(name, &error)) << error;
    thread = std::thread([this] { loop.run(); });
  }
  ~LoopServer() {
    // The loop must be told to stop before the join, or the join would wait for a run() that
    // doesn't return. Both come before the members that the thread uses are destroyed.
    loop.stop();
    if (thread.joinable()) thread.join();
  }
  bool wait_gone(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before sleeping, so a disconnect that came earlier isn't missed.
    // After 5 seconds without n entries the result is false.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return gone.size() >= n; });
  }
  // Must stay declared before server, whose constructor takes a reference to it; members are built
  // in this order and destroyed in reverse.
  RunLoop loop;
  Server server;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Peer> gone;
};

}  // namespace

TEST(IpcServer, CallsNamedMethodsAndReportsClientsGone) {
  LoopServer s;
  s.start("test.Local");
  Status st;
  auto c = Connection::connect("test.Local", &st);
  ASSERT_TRUE(c) << status_name(st);
  EXPECT_EQ(c->server_pid(), getpid());

  Array in = {Value("a"), Value(Data(300000, 7)), Value(Dictionary{{"x", Value(1)}})};
  Array out;
  EXPECT_EQ(c->call("echo", in, &out), Status::Ok);
  EXPECT_EQ(out, in);
  EXPECT_EQ(c->call("whoami", {}, &out), Status::Ok);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].to_integer(), getpid());
  EXPECT_EQ(out[1].to_integer(), geteuid());
  EXPECT_EQ(c->call("add", {Value(2), Value(40)}, &out), Status::Ok);
  EXPECT_EQ(out, Array{Value(42)});
  EXPECT_EQ(c->call("add", {Value("two")}, &out), Status::BadArguments);
  EXPECT_EQ(c->call("nothing", {}, &out), Status::NoSuchMethod);
  // Neither a refused argument list nor an unknown method ends the connection.
  EXPECT_TRUE(c->valid());

  // Dropping the handle closes the client's side, which the server then reports through
  // on_disconnect.
  c.reset();
  ASSERT_TRUE(s.wait_gone(1));
  EXPECT_EQ(s.gone[0].pid, getpid());
}

TEST(IpcServer, NameIsClaimedOnce) {
  RunLoop loop;
  Server first(loop), second(loop);
  std::string error;
  ASSERT_TRUE(first.register_name("test.Once", &error)) << error;
  struct stat st{};
  ASSERT_EQ(lstat(endpoint_path("test.Once").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(second.register_name("test.Once", &error));
  EXPECT_NE(error.find("registered"), std::string::npos);
  first.unregister();
  EXPECT_TRUE(second.register_name("test.Once", &error)) << error;
  // first has given up its name by now, so these refusals come from the names themselves: empty,
  // the parent directory, and one with a slash.
  for (const char* bad : {"", "..", "a/b"}) EXPECT_FALSE(first.register_name(bad));
  Status status;
  EXPECT_FALSE(Connection::connect("test.Nobody", &status));
  EXPECT_EQ(status, Status::NotFound);
}

// Requests too short for their fields are answered 0xFFFFFFFF; a length word above the limit
// ends the connection before anything is read or allocated for it.
TEST(IpcServer, RefusesShortAndOversizeRequests) {
  LoopServer s;
  s.start("test.Raw");
  std::string path = endpoint_path("test.Raw");
  int fd = -1;
  ASSERT_EQ(TunerIFProxy::OpenClientLink(path, kRpcConnectionType, &fd), TunerIFProxy::kLinkOpen);
  TunerIFProxy::SocketWrapper link(fd);
  TunerIFProxy::DataSerializer req, reply;
  req.Write("echo", 4);  // method name without its NUL
  EXPECT_EQ(TunerIFProxy::CallCommand(link, kRpcCall, req, reply), 0xFFFFFFFFu);
  TunerIFProxy::DataSerializer named;
  named.WriteCString("echo");  // no argument list
  EXPECT_EQ(TunerIFProxy::CallCommand(link, kRpcCall, named, reply), 0xFFFFFFFFu);
  TunerIFProxy::DataSerializer empty;
  // A command other than kRpcCall gets the same answer. All three bad requests use one link, so
  // none of them closes it.
  EXPECT_EQ(TunerIFProxy::CallCommand(link, 77, empty, reply), 0xFFFFFFFFu);
  EXPECT_EQ(reply.length, 0u);

  // Only the 8-byte header is sent: the command and a claimed length of 2147483647. The end of
  // stream below is therefore the answer to the length word alone.
  const uint32_t oversize[2] = {kRpcCall, 0x7FFFFFFF};
  ASSERT_EQ(link.send(oversize, sizeof(oversize)), 8);
  char b;
  EXPECT_EQ(link.recv(&b, 1), 0);  // closed by the server
  close(fd);
  EXPECT_TRUE(s.wait_gone(1));
}

// A process of another user reaches the socket (it keeps root's file access here) but the
// server's peer check drops it before the handshake completes.
TEST(IpcServer, RefusesPeerOfAnotherUid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another uid";
  std::string path = endpoint_path("test.Uid");
  // Forked before the server's thread starts, and held at a gate until it listens.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  // fork copies only the calling thread, so forking once the server thread ran could leave the
  // child with locks that no thread there would release.
  test::Child child([&](int) {
    char b;
    // 21 and 20 mark a broken gate and a failed identity change. Otherwise the exit status is the
    // result of OpenClientLink, which the parent compares with the expected handshake failure.
    if (::read(gate[0], &b, 1) != 1) return 21;
    if (!test::become_other_user()) return 20;
    int fd = -1;
    return TunerIFProxy::OpenClientLink(path, kRpcConnectionType, &fd);
  });
  LoopServer s;
  s.start("test.Uid");
  ASSERT_EQ(write(gate[1], "g", 1), 1);
  close(gate[0]);
  close(gate[1]);
  EXPECT_EQ(child.wait(), TunerIFProxy::kLinkHandshakeFailed);
  // The same handshake from our own uid succeeds.
  int fd = -1;
  // Shows that the path and handshake work, so the child's failure above can be put down to its
  // uid.
  EXPECT_EQ(TunerIFProxy::OpenClientLink(path, kRpcConnectionType, &fd), TunerIFProxy::kLinkOpen);
  close(fd);
  EXPECT_TRUE(s.wait_gone(1));
  EXPECT_EQ(s.gone.size(), 1u);  // only our own connection ever counted
}
