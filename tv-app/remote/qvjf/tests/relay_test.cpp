// The relay of one carried connection between two scripted streams (what a side may still read,
// whether it has ended, how much its writes take); the connection reports of a tunnel.
#include <gtest/gtest.h>

#include <string>

#include "tv-app/remote/qvjf/pump.h"
#include "tv-app/remote/qvjf/relay.h"

using namespace qvjf;

namespace {

class ScriptedStream : public StreamInterface {
 public:
  StreamState GetState() const override { return closed ? SS_CLOSED : SS_OPEN; }
  StreamResult Read(void* buffer, size_t length, size_t* read, int*) override {
    *read = 0;
    if (closed) return SR_EOS;
    if (input.empty()) return ended ? SR_EOS : SR_BLOCK;
    const size_t n = std::min(length, input.size());
    input.copy(static_cast<char*>(buffer), n);
    input.erase(0, n);
    *read = n;
    taken += n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t length, size_t* written, int*) override {
    *written = 0;
    if (closed || broken) return SR_EOS;
    if (room == 0) return SR_BLOCK;
    const size_t n = std::min(length, room);
    output.append(static_cast<const char*>(data), n);
    room -= n;
    *written = n;
    return SR_SUCCESS;
  }
  void Close() override { closed = true; }

  std::string input, output;
  size_t taken = 0;             // bytes read from it so far
  size_t room = std::string::npos;  // bytes its writes still take
  bool ended = false, broken = false, closed = false;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

struct Ends {
  ScriptedStream* local = new ScriptedStream;
  ScriptedStream* tunnel = new ScriptedStream;
  Relay relay{local, tunnel};
};

TEST(RelayTest, AStalledWriterFillsTheRingAndReadingResumesOnItsWriteEvent) {
  Ends e;
  const std::string data = Bytes(200000);
  e.local->input = data;
  e.tunnel->room = 0;
  EXPECT_FALSE(e.relay.OnEvent(0, SE_READ));
  EXPECT_EQ(e.local->taken, Relay::kRing);
  EXPECT_EQ(e.relay.buffered(0), Relay::kRing);
  EXPECT_FALSE(e.relay.OnEvent(0, SE_READ));
  EXPECT_EQ(e.local->taken, Relay::kRing) << "a full ring reads nothing more";

  e.tunnel->room = 1000;  // a partial write leaves the ring wrapped
  EXPECT_FALSE(e.relay.OnEvent(1, SE_WRITE));
  e.tunnel->room = std::string::npos;
  EXPECT_FALSE(e.relay.OnEvent(1, SE_WRITE));
  EXPECT_EQ(e.local->taken, data.size());
  EXPECT_EQ(e.relay.buffered(0), 0u);
  EXPECT_TRUE(e.tunnel->output == data);
}

TEST(RelayTest, DataReadBeforeALocalCloseReachesThePeerThenTheEndFollows) {
  Ends e;
  const std::string data = Bytes(5000);
  e.local->input = data;
  e.local->ended = true;
  e.tunnel->room = 0;
  EXPECT_FALSE(e.relay.OnEvent(0, SE_READ | SE_CLOSE));
  EXPECT_FALSE(e.tunnel->closed) << "its data is still buffered";
  e.tunnel->room = std::string::npos;
  // Once written, the end is passed on: both sides are closed and the relay is done.
  EXPECT_TRUE(e.relay.OnEvent(1, SE_WRITE));
  EXPECT_TRUE(e.tunnel->output == data);
  EXPECT_TRUE(e.local->closed);
  EXPECT_TRUE(e.tunnel->closed);
}

TEST(RelayTest, ASideThatCannotBeWrittenIsNoLongerRead) {
  Ends e;
  e.tunnel->broken = true;
  e.local->input = Bytes(1000);
  e.relay.OnEvent(0, SE_READ);
  const size_t first = e.local->taken;
  e.local->input += Bytes(1000);
  e.relay.OnEvent(0, SE_READ);
  EXPECT_EQ(e.local->taken, first);
  EXPECT_TRUE(e.tunnel->output.empty());
}

// The initiator takes the local kind, the responder the remote one; only single bits 1..256
// count, and a report for a tunnel that has a kind already is the type-changed event.
TEST(ConnectionKind, TheFirstReportSetsTheKindALaterOneChangesIt) {
  QvjfTunnel initiator("a@b/c", 4, 6, 0, "127.0.0.1", 5000, "127.0.0.1", 80, 3);
  QvjfTunnel responder("a@b/c", initiator.description());
  struct Report {
    int local, remote;
    bool initiator_changed;
    int initiator_kind;
    bool responder_changed;
    int responder_kind;
  } reports[] = {
      {3, 512, false, 0, false, 0},  // neither is a single bit in range: nothing
      {QVJF_CONNECTION_TCP, QVJF_CONNECTION_MAPPING, false, QVJF_CONNECTION_TCP, false, QVJF_CONNECTION_MAPPING},
      {QVJF_CONNECTION_HOST, 0, true, QVJF_CONNECTION_HOST, false, QVJF_CONNECTION_MAPPING},
      {512, QVJF_CONNECTION_SRFLX, false, QVJF_CONNECTION_HOST, true, QVJF_CONNECTION_SRFLX},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(std::to_string(r.local) + "/" + std::to_string(r.remote));
    EXPECT_EQ(TakeConnectionKind(&initiator, r.local, r.remote), r.initiator_changed);
    EXPECT_EQ(initiator.type(), r.initiator_kind);
    EXPECT_EQ(TakeConnectionKind(&responder, r.local, r.remote), r.responder_changed);
    EXPECT_EQ(responder.type(), r.responder_kind);
  }
}

}  // namespace
