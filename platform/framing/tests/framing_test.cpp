/*
 * Tests the payload container, its wire form and the link procedures over real sockets. Payload
 * tests write and read in memory or send through a socketpair; link tests run an accepting side on
 * a thread behind a listening socket in the test's home directory. Sizes are chosen around the
 * 65536-byte block boundary, and outputs are often preset to a recognisable value to show whether
 * a failure touched them.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/framing/socket_wrapper.h"

using TunerIFProxy::DataSerializer;
using TunerIFProxy::SocketWrapper;

namespace {

// Owns both ends and closes them on destruction. A test that closes an end early must set it to
// -1, or the destructor would close that number a second time.
struct Pair {
  explicit Pair(int type = SOCK_STREAM) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
  int a, b;
};

// Starts 1, 8, 15 and repeats only after 256 bytes, so bytes lost or shifted by a small amount
// show up in a comparison.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// A listening socket in the test's home; accepts connections on a thread.
struct Listener {
  Listener() {
    path = quarn::testing::home() + "/l.sock";
    // A socket file left behind by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    unsigned len;
    EXPECT_TRUE(TunerIFProxy::MakeUnixAddress(path, &addr, &len));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Listening starts before any thread does, so a client can connect and wait in the backlog
    // until accept4 runs.
    EXPECT_EQ(listen(fd, 4), 0);
  }
  ~Listener() {
    // Joined before fd is closed, because the thread accepts on it. A test that has already joined
    // is skipped by joinable().
    if (thread.joinable()) thread.join();
    close(fd);
    unlink(path.c_str());
  }
  std::string path;
  int fd;
  std::thread thread;
};

}  // namespace

TEST(DataSerializer, WriteAndReadAcrossBlocks) {
  DataSerializer p;
  p.Write(nullptr, 0);
  EXPECT_TRUE(p.blocks.empty());
  // 131082 bytes: two full blocks and 10 bytes in a third.
  auto data = Pattern(65536 * 2 + 10);
  p.Write(data.data(), 65536);
  EXPECT_EQ(p.blocks.size(), 1u);
  p.Write(nullptr, 0);  // at a block boundary: still no new block
  EXPECT_EQ(p.blocks.size(), 1u);
  p.Write(data.data() + 65536, data.size() - 65536);
  EXPECT_EQ(p.blocks.size(), 3u);
  EXPECT_EQ(p.length, data.size());

  EXPECT_TRUE(p.Read(nullptr, 0));
  std::vector<uint8_t> out(65530);
  ASSERT_TRUE(p.Read(out.data(), out.size()));
  // 65553 bytes are requested while 65552 remain. After pop_back the read fits exactly and crosses
  // both block boundaries, at 65536 and 131072.
  std::vector<uint8_t> rest(data.size() - out.size() + 1);
  EXPECT_FALSE(p.Read(rest.data(), rest.size()));  // one byte too many: nothing moves
  EXPECT_EQ(p.position, out.size());
  rest.pop_back();
  ASSERT_TRUE(p.Read(rest.data(), rest.size()));
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, data);
  EXPECT_EQ(p.Remaining(), 0u);
  EXPECT_TRUE(p.Read(nullptr, 0));
}

TEST(DataSerializer, CStringsAndVectors) {
  DataSerializer p;
  // Leaves 6 bytes in the first block, so the 27 bytes of the text and its NUL continue in the
  // second.
  std::vector<uint8_t> pad(65530, 'x');
  p.Write(pad.data(), pad.size());
  p.WriteCString("crosses the block boundary");
  std::vector<uint32_t> ids = {7, 8, 9};
  p.Write(ids);
  p.Write("tail", 4);  // no NUL

  std::string s;
  p.position = static_cast<uint32_t>(pad.size());
  ASSERT_TRUE(p.ReadCString(s));
  EXPECT_EQ(s, "crosses the block boundary");
  std::vector<uint32_t> got;
  ASSERT_TRUE(p.Read(got));
  EXPECT_EQ(got, ids);
  // A failed ReadCString keeps the old text but moves the position to the end, unlike the vector
  // read, which restores it.
  s = "kept";
  EXPECT_FALSE(p.ReadCString(s));
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(p.position, p.length);
}

TEST(DataSerializer, VectorCountBeyondPayloadIsRefused) {
  DataSerializer p;
  uint32_t count = 1000;  // claims 1000 records, holds two
  p.Write(&count, 4);
  uint32_t two[2] = {1, 2};
  p.Write(two, sizeof(two));
  std::vector<uint32_t> got = {5};
  // 1000 records of 4 bytes need 4000 bytes and only 8 remain, so the read goes back over the
  // count word to position 0.
  EXPECT_FALSE(p.Read(got));
  EXPECT_EQ(got, std::vector<uint32_t>{5});
  EXPECT_EQ(p.position, 0u);
}

// Each send call is one record on a SOCK_SEQPACKET pair, which shows how a payload is cut.
TEST(DataSerializer, WireLayoutAndSendPieces) {
  struct Case {
    size_t size;
    std::vector<size_t> records;
  };
  // An empty payload is the length word alone; 65537 bytes need a second piece of one byte, since
  // each block is sent by its own call.
  const Case cases[] = {{0, {4}}, {65536, {4, 65536}}, {65537, {4, 65536, 1}}};
  for (const auto& c : cases) {
    Pair pair(SOCK_SEQPACKET);
    SocketWrapper w(pair.a);
    DataSerializer p;
    auto data = Pattern(c.size);
    p.Write(data.data(), data.size());
    ASSERT_EQ(p.Serialize(w), 0);
    std::vector<size_t> got;
    // Larger than the biggest record, because a SOCK_SEQPACKET receive discards whatever does not
    // fit.
    std::vector<uint8_t> buf(70000);
    std::vector<uint8_t> wire;
    for (size_t i = 0; i < c.records.size(); ++i) {
      ssize_t n = recv(pair.b, buf.data(), buf.size(), MSG_DONTWAIT);
      ASSERT_GT(n, 0);
      got.push_back(static_cast<size_t>(n));
      wire.insert(wire.end(), buf.begin(), buf.begin() + n);
    }
    // The pair is still open, so -1 means that no further record is queued.
    EXPECT_EQ(recv(pair.b, buf.data(), buf.size(), MSG_DONTWAIT), -1);
    EXPECT_EQ(got, c.records) << c.size;
    uint32_t len;
    std::memcpy(&len, wire.data(), 4);
    EXPECT_EQ(len, c.size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), wire.begin() + 4));
  }
}

TEST(DataSerializer, RoundTripOverStream) {
  Pair pair;
  SocketWrapper a(pair.a), b(pair.b);
  auto data = Pattern(200000);
  // Sent from a second thread because a payload this large may fill the socket buffer and block
  // until the other end reads.
  std::thread sender([&] {
    DataSerializer p;
    p.Write(data.data(), data.size());
    EXPECT_EQ(p.Serialize(a), 0);
  });
  DataSerializer r;
  ASSERT_EQ(r.Deserialize(b, false), 0);
  sender.join();
  EXPECT_EQ(r.Bytes(), data);
  // Three full blocks hold 196608 bytes; the remaining 3392 take a fourth.
  EXPECT_EQ(r.blocks.size(), 4u);
}

// A peer's length word is checked against the limit before anything is allocated, and a
// payload cut short fails and leaves the payload empty.
TEST(DataSerializer, RefusesOversizeAndShortPayloads) {
  struct Case {
    const char* what;
    std::vector<uint8_t> wire;  // written, then the sending end is closed
    uint32_t max_length;
  };
  const Case cases[] = {
      {"huge length word", {0xF0, 0xFF, 0xFF, 0xFF}, DataSerializer::kDefaultMaxLength},
      {"one above the limit", {11, 0, 0, 0}, 10},
      {"payload cut short", {10, 0, 0, 0, 'a', 'b', 'c'}, DataSerializer::kDefaultMaxLength},
      {"short length word", {1, 0}, DataSerializer::kDefaultMaxLength},
  };
  for (const auto& c : cases) {
    Pair pair;
    ASSERT_EQ(write(pair.a, c.wire.data(), c.wire.size()), static_cast<ssize_t>(c.wire.size()));
    // The close lets a receive that waits for missing bytes return short instead of blocking.
    close(pair.a);
    pair.a = -1;
    SocketWrapper b(pair.b);
    DataSerializer r;
    r.set_max_length(c.max_length);
    EXPECT_EQ(r.Deserialize(b, false), -1) << c.what;
    EXPECT_EQ(r.length, 0u) << c.what;
    EXPECT_TRUE(r.blocks.empty()) << c.what;
  }
}

TEST(DataSerializer, DescriptorTravelsWithPayload) {
  std::string file = quarn::testing::home() + "/fd.txt";
  int fd = open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat want{};
  fstat(fd, &want);
  {
    Pair pair;
    SocketWrapper a(pair.a), b(pair.b);
    DataSerializer p;
    p.Write("x", 1);
    p.fd = fd;
    ASSERT_EQ(p.Serialize(a), 0);
    DataSerializer r;
    ASSERT_EQ(r.Deserialize(b, true), 0);
    ASSERT_GE(r.fd, 0);
    // The kernel installs a new descriptor number for the receiver; the equal inode below shows
    // that it refers to the same file.
    EXPECT_NE(r.fd, fd);
    struct stat got{};
    fstat(r.fd, &got);
    EXPECT_EQ(got.st_ino, want.st_ino);
    // The payload does not close a received descriptor, so the test must.
    close(r.fd);
  }
  {
    Pair pair;
    SocketWrapper a(pair.a), b(pair.b);
    DataSerializer p;
    p.Write("x", 1);
    ASSERT_EQ(p.Serialize(a), 0);
    DataSerializer r;
    // The sender attached nothing, and a receive that asks for a descriptor fails without one even
    // though the bytes arrived.
    EXPECT_EQ(r.Deserialize(b, true), -1);
    EXPECT_EQ(r.fd, -1);
  }
  close(fd);
}

TEST(ProxyLink, ConnectFailures) {
  int err = 0;
  SocketWrapper none(quarn::testing::home() + "/nobody.sock", err);
  EXPECT_EQ(none.sock, -1);
  EXPECT_EQ(err, ENOENT);
  // A path that does not fit the 108-byte address field is refused, not cut short.
  SocketWrapper too_long("/" + std::string(107, 'a'), err);
  EXPECT_EQ(too_long.sock, -1);
  // The path has 108 characters, and its NUL makes 109.
  EXPECT_EQ(err, ENAMETOOLONG);
  // Preset to a plausible descriptor to show that failure overwrites it with -1.
  int sock = 5;
  int cerr = 0;
  EXPECT_EQ(TunerIFProxy::OpenClientLink(quarn::testing::home() + "/nobody.sock", 1, &sock, &cerr),
            TunerIFProxy::kLinkNoConnection);
  EXPECT_EQ(sock, -1);
  EXPECT_EQ(cerr, ENOENT);
}

// Hello and ping against an accepting side built from the same procedures, then one call and
// a command the connection does not handle.
TEST(ProxyLink, HelloPingAndCall) {
  Listener l;
  TunerIFProxy::Hello seen{};
  l.thread = std::thread([&] {
    int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    SocketWrapper w(c);
    ASSERT_TRUE(TunerIFProxy::ReceiveHello(w, &seen));
    uint32_t cmd;
    DataSerializer req;
    // The ping needs no case of its own: its command is not 10, so it gets kUnhandledResult and an
    // empty reply, which is the answer the client checks for.
    while (TunerIFProxy::ReceiveRequest(w, &cmd, req) == 1) {
      DataSerializer reply;
      uint32_t result = TunerIFProxy::kUnhandledResult;
      if (cmd == 10) {
        std::string s;
        req.ReadCString(s);
        reply.WriteCString(s + "!");
        result = 0;
      }
      if (TunerIFProxy::SendReply(w, result, reply) != 0) break;
    }
    close(c);
  });
  int sock = -1;
  ASSERT_EQ(TunerIFProxy::OpenClientLink(l.path, 6, &sock), TunerIFProxy::kLinkOpen);
  SocketWrapper link(sock);
  DataSerializer req, reply;
  req.WriteCString("hi");
  EXPECT_EQ(TunerIFProxy::CallCommand(link, 10, req, reply), 0u);
  std::string s;
  EXPECT_TRUE(reply.ReadCString(s));
  EXPECT_EQ(s, "hi!");
  DataSerializer empty;
  // The reply object still holds "hi!" from the first call; length 0 below shows that receiving
  // discards the old contents.
  EXPECT_EQ(TunerIFProxy::CallCommand(link, 99, empty, reply), 0xFFFFFFFFu);
  EXPECT_EQ(reply.length, 0u);
  // Must come before the join: the close makes ReceiveRequest return 0, which ends the thread's
  // loop. The join in turn comes before seen is read, since the thread writes it.
  close(sock);
  l.thread.join();
  EXPECT_EQ(seen.connection_type, 6u);
  EXPECT_EQ(seen.process_id, static_cast<uint32_t>(getpid()));
}

TEST(ProxyLink, WrongOrShortPingAnswerFails) {
  const std::vector<std::vector<uint8_t>> answers = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1},  // wrong second word
      {0, 0, 0, 0, 0, 0, 0, 0},              // wrong result
      {0xFF, 0xFF, 0xFF, 0xFF, 0, 0},        // short
  };
  for (const auto& answer : answers) {
    Listener l;
    l.thread = std::thread([&] {
      int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
      uint8_t buf[16];
      SocketWrapper w(c);
      // One receive gathers both 8-byte messages, because it waits for all 16 bytes.
      w.recv(buf, 16);  // hello and ping
      w.send(answer.data(), answer.size());
      // For the six-byte answer, this close ends the client's wait for eight bytes, so it sees a
      // short count.
      close(c);
    });
    int sock = 5;
    EXPECT_EQ(TunerIFProxy::OpenClientLink(l.path, 0, &sock), TunerIFProxy::kLinkHandshakeFailed);
    EXPECT_EQ(sock, -1);
  }
}
