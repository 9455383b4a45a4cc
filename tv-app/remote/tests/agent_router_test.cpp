// The tunnel agent of type 0x400 on a home network of namespaces (lan, gateway, wan) whose
// router is miniupnpd (else fake-igd), with prosody and a peer engine on the lan: the agent's
// mapping is listed by miniupnpc's upnpc with the description "KLNi" and the lan interface's
// hardware address, the engine listens behind it (a connection from wan through the router
// reaches it, with miniupnpd), the agent's presence follows the mapping, and the mapping goes at
// the agent's end. Needs root; the agent runs in a second run of this test inside the lan.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/xmpp-test/xmpp_test.h"
#include "tv-app/remote/portmap/tests/home_router.h"
#include "tv-app/remote/portmap/tests/igd_lan.h"
#include "tv-app/remote/qvjf/tests/engine_end.h"
#include "tv-app/remote/qvjf_agent_core.h"

namespace {

using quarn::testing::command_output;
using quarn::testing::wait_for;

constexpr const char* kLanVar = "QUARN_AGENT_ROUTER_LAN";
constexpr const char* kWanVar = "QUARN_AGENT_ROUTER_WAN";
constexpr const char* kIgdVar = "QUARN_AGENT_ROUTER_IGD";

void NoReport(QvjfAgent*, void*, QVJF_TunnelEvent, QVJF_TunnelTrigger, const char*, QVJF_IpVersion, QVJF_IpProtocol,
              QVJF_TunnelEntry, const char*, int, const char*, int, QVJF_TunnelCrypto, QVJF_TunnelType) {}
void NoLogin(QvjfAgent*, void*, QVJF_LoginEvent, const char*, const char*) {}

// The agent's side, inside the lan.
void RunInside(const std::string& wan, bool miniupnpd) {
  portmap_test::use_libupnp_suppressions();
  quarn::testing::TempDir dir("agent-router");
  quarn::testing::XmppTestService service;
  ASSERT_TRUE(service.Start(dir.path() + "/service", std::string("--listen ") + portmap_test::kHomeLan +
                                                         " --listen 127.0.0.1 --account home:homepass "
                                                         "--param keep_alive=0"));
  const char seed[] = "agent router seed";
  ASSERT_EQ(QvjfAgent_Init(seed, sizeof seed, service.ca().c_str(), nullptr, nullptr), 0);
  std::string mac = quarn::testing::read_text("/sys/class/net/pml0/address");
  mac.erase(mac.find_last_not_of(" \n") + 1);
  const std::string description = "KLNi" + mac;
  {
    qvjf_test::EngineEnd tuner;
    ASSERT_TRUE(tuner.Login(service.c2s_port, "home@qvjf.test", "homepass", "tuner.0123456789abcdef"));
    QvjfAgent* agent = QvjfAgent_Create(NoReport, nullptr, NoLogin, nullptr, nullptr, portmap_test::kHomeLan,
                                        service.c2s_port, "home@qvjf.test", "homepass", "viewer.ABCDEFGH", 0x400, "",
                                        description.c_str(), "", 0, 0, 3600, nullptr, nullptr, 1, 0, 0);
    ASSERT_NE(agent, nullptr);
    std::string listed;
    int port = 0;
    const bool mapped = wait_for([&] {
      listed = command_output("upnpc -l 2>/dev/null");
      const size_t at = listed.find("->" + std::string(portmap_test::kHomeLan) + ":");
      if (at == std::string::npos || listed.find("'" + description + "'") == std::string::npos) return false;
      port = std::atoi(listed.c_str() + at + 3 + std::string(portmap_test::kHomeLan).size());
      return port > 0;
    }, 30);
    EXPECT_TRUE(mapped) << listed;
    EXPECT_GE(port, 49153);
    EXPECT_LE(port, 61000);
    EXPECT_GE(tuner.Wait([](const qvjf_test::Report& r) {
      return r.what == 'p' && r.event == QVJF_PRESENCE_CHAT && r.text.find("/viewer.") != std::string::npos;
    }, 10000), 0) << "the agent's presence, once its engine has the mapping";
    if (miniupnpd && mapped) {
      // From outside, through the router, to the engine's listening socket of the mapping.
      const std::string reach = command_output(
          "ip netns exec " + wan + " python3 -c 'import socket; socket.create_connection((\"" +
          portmap_test::kHomeExternal + "\", " + std::to_string(port) + "), 5); print(\"reached\")' 2>&1");
      EXPECT_NE(reach.find("reached"), std::string::npos) << reach;
    }
    QvjfAgent_Destroy(agent, 0);
  }
  const std::string after = command_output("upnpc -l 2>/dev/null");
  EXPECT_EQ(after.find("'" + description + "'"), std::string::npos) << "the mapping goes at the end\n" << after;
  QvjfAgent_Term();
}

TEST(AgentRouter, MappingIsListedReachesTheEngineAndGoes) {
  if (const char* wan = std::getenv(kWanVar)) {
    RunInside(wan, std::string(std::getenv(kIgdVar) ? std::getenv(kIgdVar) : "") == "miniupnpd");
    return;
  }
  if (geteuid() != 0 || !portmap_test::have("ip") || !portmap_test::have("upnpc"))
    GTEST_SKIP() << "named network namespaces need root, ip(8) and upnpc";
  portmap_test::use_libupnp_suppressions();
  portmap_test::HomeNetwork net;
  ASSERT_TRUE(net.ok()) << "the three namespaces could not be made";
  portmap_test::Router router(net);
  ASSERT_FALSE(router.name().empty()) << "neither miniupnpd nor fake-igd runs in the gateway namespace";
  std::printf("port mapping against %s\n", router.name().c_str());
  const std::string inside = std::string(kLanVar) + "=" + net.lan + " " + kWanVar + "=" + net.wan + " " + kIgdVar +
                             "=" + router.name() + " ip netns exec " + net.lan + " '" + quarn::testing::self_exe() +
                             "' --gtest_filter=AgentRouter.MappingIsListedReachesTheEngineAndGoes";
  const int status = std::system(inside.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the agent's side failed (output above)";
}

}  // namespace
