// The candidate allocator: its Jingle information reports, the candidate kinds of the tunnel
// types, and the mapping port over a reserved listening socket on loopback.
#include <strophe.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tv-app/remote/qvjf/allocator.h"

using namespace qvjf;

namespace {

JingleInfo Parse(const char* xml) {
  xmpp_initialize();
  xmpp_ctx_t* ctx = xmpp_ctx_new(nullptr, nullptr);
  xmpp_stanza_t* q = xmpp_stanza_new_from_string(ctx, xml);
  JingleInfo info;
  ParseJingleInfo(q, &info);
  xmpp_stanza_release(q);
  xmpp_ctx_free(ctx);
  return info;
}

TEST(AutoPortAllocator, EmptyListsKeepThePreviousOnesAndThePublicAddressHasNoPort) {
  AutoPortAllocator a("qvjf", 3);
  int reports = 0;
  a.SignalRelayInfo.connect(&reports, [&reports] { ++reports; });
  a.OnJingleInfo(Parse("<query xmlns='google:jingleinfo'><stun><server host='stun.test' udp='3478'/></stun>"
                       "<relay><token>first</token><server host='relay.test' udp='3479'/></relay></query>"));
  ASSERT_EQ(a.stun_hosts().size(), 1u);
  EXPECT_EQ(a.stun_hosts()[0].host, "stun.test");
  EXPECT_EQ(a.stun_hosts()[0].port, 3478);
  EXPECT_TRUE(a.globaladdress().IsNil());

  a.OnJingleInfo(Parse("<query xmlns='google:jingleinfo'><stun/><relay><token>second</token></relay>"
                       "<publicip ip='203.0.113.7'/></query>"));
  EXPECT_EQ(reports, 2);
  ASSERT_EQ(a.stun_hosts().size(), 1u);
  EXPECT_EQ(a.stun_hosts()[0].host, "stun.test");
  ASSERT_EQ(a.relay_hosts().size(), 1u);
  EXPECT_EQ(a.relay_hosts()[0].port, 3479);
  EXPECT_EQ(a.relay_token(), "second");
  EXPECT_EQ(a.globaladdress().ip, "203.0.113.7");
  EXPECT_EQ(a.globaladdress().port, 0);
  // An error or no answer counts as a report without news.
  a.OnJingleInfo(JingleInfo{});
  EXPECT_EQ(reports, 3);
  EXPECT_EQ(a.globaladdress().ip, "203.0.113.7");
}

class MappingTest : public ::testing::Test {
 protected:
  MappingTest() : scope_(&loop_) {
    auto* listener = new TcpSocket(&loop_);
    EXPECT_TRUE(listener->Bind("127.0.0.1", 0));
    EXPECT_TRUE(listener->Listen(5));
    reserved_ = std::make_unique<ReservedSocket>(listener);
  }
  // A connection to the reserved socket that sends the hello of `user`; its frames and close.
  struct Client {
    std::unique_ptr<FramedConnection> conn;
    std::string frames;
    bool closed = false;
  };
  std::unique_ptr<Client> Connect(const std::string& user) {
    auto c = std::make_unique<Client>();
    auto* socket = new TcpSocket(&loop_);
    EXPECT_TRUE(socket->Connect("127.0.0.1", reserved_->port()));
    c->conn = std::make_unique<FramedConnection>(socket);
    Client* raw = c.get();
    const std::string hello = std::string(kMappingHello) + user;
    raw->conn->on_connect = [raw, hello] { raw->conn->Send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()); };
    raw->conn->on_frame = [raw](const uint8_t* d, size_t n) { raw->frames.append(reinterpret_cast<const char*>(d), n); };
    raw->conn->on_close = [raw] { raw->closed = true; };
    return c;
  }

  MessageThread loop_;
  MessageThread::Scope scope_;
  std::unique_ptr<ReservedSocket> reserved_;
};

TEST_F(MappingTest, TheTunnelTypeChoosesTheCandidateKinds) {
  struct Case {
    QVJF_TunnelType type;
    bool udp, tcp, ssltcp, mapping;
  } cases[] = {{0, true, true, true, true},          {3, true, false, false, false},
               {8, false, true, false, false},       {0x40, false, false, true, false},
               {0x400, false, false, false, true},   {0x1000, false, false, false, true},
               {0x1003, true, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    AutoPortAllocator a("qvjf", c.type);
    EXPECT_EQ(a.GathersUdp(), c.udp);
    EXPECT_EQ(a.AsksTcp(), c.tcp);
    EXPECT_EQ(a.AsksSslTcp(), c.ssltcp);
    EXPECT_FALSE(a.OffersMapping()) << "no mapping handed over yet";
    a.SetGlobaladdress({"203.0.113.7", 40000});
    a.SetReservedsocket(reserved_.get());
    EXPECT_EQ(a.OffersMapping(), c.mapping);
  }
}

TEST_F(MappingTest, OffersTheGlobalAddressTakesOneConnectionAndLeavesTheSocketOpen) {
  EXPECT_EQ(TcpMappingPort::Create(nullptr, {"203.0.113.7", 40000}, 40001, "u", "p"), nullptr);
  EXPECT_EQ(TcpMappingPort::Create(reserved_.get(), {}, 40001, "u", "p"), nullptr);
  auto port = TcpMappingPort::Create(reserved_.get(), {"203.0.113.7", 40000}, 40001, "user1", "pass1");
  ASSERT_NE(port, nullptr);
  const Candidate c = port->PrepareAddress();
  EXPECT_EQ(c.ip, "203.0.113.7");
  EXPECT_EQ(c.port, 40000);
  EXPECT_EQ(c.protocol, "tcp");
  EXPECT_EQ(c.type, "local");
  EXPECT_DOUBLE_EQ(c.preference, 0.90);
  EXPECT_EQ(c.username, "user1");

  std::unique_ptr<FramedConnection> taken;
  port->on_connection = [&taken](std::unique_ptr<FramedConnection> conn) { taken = std::move(conn); };
  auto stranger = Connect("someone-else");
  auto first = Connect("user1");
  ASSERT_TRUE(loop_.RunUntil([&] { return taken && first->frames == kMappingWelcome && stranger->closed; }, 5000));
  EXPECT_FALSE(port->attached()) << "after the first connection the port no longer takes the socket's";
  auto second = Connect("user1");
  EXPECT_TRUE(loop_.RunUntil([&] { return second->closed; }, 5000));

  port.reset();
  EXPECT_TRUE(reserved_->listening()) << "the engine's socket outlives the port";
  auto later = Connect("user1");
  EXPECT_TRUE(loop_.RunUntil([&] { return later->conn->connected(); }, 5000));
}

}  // namespace
