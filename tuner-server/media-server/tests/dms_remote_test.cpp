// quarn-dms as a tuner that can be viewed remotely, with the real programs in a private network
// namespace: X_GetXmppAccount hands out the five account settings of its domain, each
// enciphered under the codec key and vector of that domain (answering 602 while one is not
// set), and the remote setting that X_SetRemoteSetting stores is what X_GetRemoteSetting
// answers, a malformed rule refused with 402 and nothing stored. Listening on a LAN address,
// with the loopback ports sent on to it as for the tuner's end of a remote-viewing tunnel, a
// request on 127.0.0.1 from the tuner's own user is that user's (the streaming channel and the
// account taken, the cloud-recording storage account's id set), while another user of the host
// still gets 606.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "platform/account-codec/fd_account_codec.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tuner-server/media-server/tests/dms_process.h"

namespace {

constexpr const char* kInside = "QUARN_DMS_REMOTE_NETNS";
constexpr const char* kInsideWithUsers = "QUARN_DMS_REMOTE_USERS_NETNS";

// The text of the first <name> element of a SOAP answer; "" when there is none.
std::string element(const std::string& soap, const std::string& name) {
  const size_t at = soap.find("<" + name + ">");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 2;
  return soap.substr(from, soap.find("</" + name + ">", from) - from);
}

std::string decoded(const FdAccountCodecKey& key, const std::string& hex) {
  std::vector<char> out(hex.size() + 1);
  return FdAccountCodec_decodeWithKey(key, hex.c_str(), out.data(), out.size()) == 0 ? out.data() : "<undecodable>";
}

quarn::UserDefaults own() { return quarn::UserDefaults("tavrel.Kelvane-DMS", quarn::paths::defaults_dir()); }

TEST(DmsRemote, HandsOutTheAccountAndKeepsTheRemoteSetting) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  const struct {
    const char* setting;
    const char* argument;
    const char* value;
  } fields[] = {{"RemoteAccountServer", "Server", "xmpp.example.net"},
                {"RemoteAccountPort", "Port", "5222"},
                {"RemoteAccountUser", "Username", "home@example.net"},
                {"RemoteAccountPassword", "Password", "pass word & <7>"},
                {"RemoteAccountResourceId", "Id", "tuner.*"}};
  {
    quarn::UserDefaults d = own();
    for (const auto& f : fields) d.set(f.setting, quarn::Value(f.value));
    // A key and vector of the domain's own, not the defaults.
    d.set(kFdAccountCodecKeySetting, quarn::Value("00112233445566778899aabbccddeeff"));
    d.set(kFdAccountCodecIVSetting, quarn::Value("0123456789abcdef"));
    ASSERT_TRUE(d.synchronize());
  }
  LiveSet set;
  ASSERT_EQ(set.start(), "");
  const std::string text = set.log("dms.log");
  const size_t at = text.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string control = text.substr(at, text.find("/dms/", at) - at) + "/dms/X_BriscaControl/control";

  const FdAccountCodecKey key = FdAccountCodecKeyFromDefaults(own());
  const std::string account = vendor_soap(control, "X_GetXmppAccount", "");
  ASSERT_EQ(account.substr(account.size() - 3), "200") << account;
  for (const auto& f : fields) {
    SCOPED_TRACE(f.argument);
    const std::string hex = element(account, f.argument);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_EQ(decoded(key, hex), f.value);
  }
  EXPECT_EQ(text.find("pass word"), std::string::npos) << "the password is not logged";
  {
    quarn::UserDefaults d = own();
    d.remove("RemoteAccountPassword");
    ASSERT_TRUE(d.synchronize());
  }
  const std::string unset = vendor_soap(control, "X_GetXmppAccount", "");
  EXPECT_NE(unset.find("<errorCode>602</errorCode>"), std::string::npos) << unset;

  // The remote setting as the application's pane writes it, read back.
  auto setting = [&](const std::string& mask, const std::string& udp, const std::string& tcp) {
    return vendor_soap(control, "X_SetRemoteSetting",
                       "<TypeMask>" + mask + "</TypeMask><UdpStatic>" + udp + "</UdpStatic><TcpStatic>" + tcp +
                           "</TcpStatic>");
  };
  const struct {
    const char* mask;
    const char* udp;
    const char* tcp;
  } stored[] = {{"0", "", ""}, {"11", "", ""}, {"1035", "", ""}, {"4107", "40000:192.168.1.5:40001", "40000:192.168.1.5:40001"}};
  for (const auto& s : stored) {
    SCOPED_TRACE(s.mask);
    const std::string set_answer = setting(s.mask, s.udp, s.tcp);
    EXPECT_EQ(set_answer.substr(set_answer.size() - 3), "200") << set_answer;
    const std::string got = vendor_soap(control, "X_GetRemoteSetting", "");
    EXPECT_EQ(element(got, "TypeMask"), s.mask) << got;
    EXPECT_EQ(element(got, "UdpStatic"), s.udp) << got;
    EXPECT_EQ(element(got, "TcpStatic"), s.tcp) << got;
  }
  for (const auto& bad : {std::vector<std::string>{"4107", "", "1:192.168.1.5:70000"},
                          std::vector<std::string>{"4107", "x:192.168.1.5:40001", ""},
                          std::vector<std::string>{"-1", "", ""}}) {
    SCOPED_TRACE(bad[0] + " " + bad[1] + " " + bad[2]);
    const std::string refused = setting(bad[0], bad[1], bad[2]);
    EXPECT_NE(refused.find("<errorCode>402</errorCode>"), std::string::npos) << refused;
    const std::string got = vendor_soap(control, "X_GetRemoteSetting", "");
    EXPECT_EQ(element(got, "TcpStatic"), "40000:192.168.1.5:40001") << "nothing stored: " << got;
  }
}

TEST(DmsRemote, TheTunnelEndOnLoopbackIsTheTunersOwnUserAndNoOtherUserIs) {
  if (::geteuid() != 0 || std::system("command -v iptables >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "another user's requests and the redirection need root and iptables";
  QUARN_RUN_IN_NETWORK_NAMESPACE_WITH_HOST_USERS(kInsideWithUsers);
  // The tuner on a LAN address; what reaches its loopback ports goes on to that address, as a
  // tunnel's end on the tuner reaches servers that answer on every address.
  ASSERT_EQ(std::system("ip link add lan0 type veth peer name lan1 && ip addr add 192.168.77.2/24 dev lan0 && "
                        "ip link set lan0 up && ip link set lan1 up"), 0);
  {
    quarn::UserDefaults d = own();
    d.set("ListenAddress", quarn::Value("192.168.77.2"));
    for (const char* k : {"RemoteAccountServer", "RemoteAccountPort", "RemoteAccountUser", "RemoteAccountPassword",
                          "RemoteAccountResourceId"})
      d.set(k, quarn::Value("x"));
    ASSERT_TRUE(d.synchronize());
  }
  LiveSet set;
  ASSERT_EQ(set.start(), "");
  const std::string text = set.log("dms.log");
  const size_t at = text.find("http://192.168.77.2:");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string port = text.substr(at + 20, text.find('/', at + 20) - at - 20);
  ASSERT_EQ(std::system(("iptables -t nat -A OUTPUT -d 127.0.0.1 -p tcp --dport " + port +
                         " -j DNAT --to-destination 192.168.77.2").c_str()),
            0);
  const std::string control = "http://127.0.0.1:" + port + "/dms/X_BriscaControl/control";
  const std::string other = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string channel =
      "<BroadcastWave>tb</BroadcastWave><Frequency>557143</Frequency><TransportStreamID>32737</TransportStreamID>"
      "<ServiceID>1024</ServiceID>";
  for (const char* action : {"X_SetStreamingChannel", "X_GetXmppAccount", "X_SetBaiduStorageAccountUserID"}) {
    SCOPED_TRACE(action);
    const std::string args = std::string(action) == "X_SetStreamingChannel"            ? channel
                             : std::string(action) == "X_SetBaiduStorageAccountUserID" ? "<UserID>qvs_home</UserID>"
                                                                                       : "";
    const std::string refused = vendor_soap(control, action, args, other);
    EXPECT_NE(refused.find("<errorCode>606</errorCode>"), std::string::npos) << refused;
    std::string taken;
    quarn::testing::wait_for([&] {
      taken = vendor_soap(control, action, args);
      return taken.find("<errorCode>81") == std::string::npos;
    }, 30);
    EXPECT_EQ(taken.substr(taken.size() - 3), "200") << taken;
  }
  // The storage account's id set by the tuner's own user, not by the other one.
  const std::string id = vendor_soap(control, "X_GetBaiduStorageAccountUserID", "");
  EXPECT_EQ(element(id, "UserID"), "qvs_home") << id;
}

}  // namespace
