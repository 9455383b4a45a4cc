// The usage-event sender: its token against an independent computation, its time in Tokyo time
// whatever the computer's zone, the consent gate, and the envelope as the fake event hub
// receives it over TLS; the transport's bound on requests in flight.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/testing.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/event_hubs_sender.h"
#include "tv-app/cloud/tests/hub_suite.h"

namespace {

using mirsk::EventHubsSender;

// The token as Python computes it from the Shared Access Signature's description.
std::string pythonToken(const std::string& url, const std::string& key, uint64_t expiry) {
  const std::string script =
      "import base64, hashlib, hmac, sys, urllib.parse\n"
      "def enc(s):\n"
      "    out = urllib.parse.quote(s, safe='')\n"
      "    for c in '-._~': out = out.replace(c, '%%%02X' % ord(c))\n"
      "    return out\n"
      "url, key, se = sys.argv[1], sys.argv[2], sys.argv[3]\n"
      "sig = base64.b64encode(hmac.new(key.encode(), (enc(url) + '\\n' + se).encode(), hashlib.sha256).digest()).decode()\n"
      "print('SharedAccessSignature sr=' + enc(url) + '&sig=' + enc(sig) + '&se=' + se + '&skn=SendOnly', end='')\n";
  const std::string path = quarn::testing::make_temp_dir("sas") + "/token.py";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  return quarn::testing::command_output("/usr/bin/python3 " + path + " '" + url + "' '" + key + "' " + std::to_string(expiry));
}

TEST(EventHubsSender, TheTokenAgreesWithAnIndependentComputation) {
  const std::string url = "https://quarn-hub-01.events.example.net/syslog/messages";
  const std::string key = "k3y+/with=signs_and-more~0123456789abcdef";
  const double now = 1700000000.75;
  const std::string token = mirsk::GetSASToken(url, "SendOnly", key, now);
  EXPECT_EQ(token, pythonToken(url, key, 1700604800));
  const std::string sr = "sr=https%3A%2F%2Fquarn%2Dhub%2D01%2Eevents%2Eexample%2Enet%2Fsyslog%2Fmessages&";
  EXPECT_NE(token.find(sr), std::string::npos) << token;
  EXPECT_NE(token.find("&se=1700604800&skn=SendOnly"), std::string::npos) << token;
}

TEST(EventHubsSender, TimeIsTokyoTimeWithMillisecondsInAnyZone) {
  cloudtest::ZoneScope zone("UTC");
  // 2020-03-01 12:00:00.123 UTC.
  const double t = 1583064000.123;
  for (const char* tz : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    zone.set(tz);
    EXPECT_EQ(mirsk::nowString(t), "2020-03-01 21:00:00.123") << tz;
  }
  EXPECT_EQ(mirsk::nowString(1583074799.999), "2020-03-01 23:59:59.999");
  EXPECT_EQ(mirsk::nowString(1583074800), "2020-03-02 00:00:00.000");
}

class Sender : public cloudtest::HubSuite {
 protected:
  // Waits until the requests have ended; what the hub received.
  std::vector<quarn::Dictionary> received(EventHubsSender& s) {
    EXPECT_TRUE(s.transport().waitIdle(std::chrono::seconds(20)));
    return hubRequests();
  }

  bool consent = true;
};

TEST_F(Sender, WithoutConsentNothingIsBuiltOrSent) {
  consent = false;
  EventHubsSender sender(env.env(), &defaults, {[this] { return consent; }});
  sender.setUp();
  sender.sendActivate();
  sender.sendDeactivate();
  const picojson::object value{{"type", picojson::value("x")}};
  sender.sendLivePlay(value);
  EXPECT_EQ(sender.transport().submitted(), 0u);
  EXPECT_TRUE(received(sender).empty());
}

TEST_F(Sender, TheHubReceivesEachEventWithItsEnvelopeAndAValidToken) {
  env.clock += 0.5;
  EventHubsSender sender(env.env(), &defaults, {[this] { return consent; }});
  sender.setUp();
  sender.sendActivate();  // no tuner yet: "device" null
  picojson::object value{{"type", picojson::value("custom")}, {"extra", picojson::value("1")}};
  sender.sendFileStop();
  sender.sendRecStart(&value);
  const picojson::object none;
  sender.sendReservationAdded(none);
  const std::vector<quarn::Dictionary> got = received(sender);
  ASSERT_EQ(got.size(), 4u);
  std::multiset<std::string> types;
  for (const quarn::Dictionary& r : got) {
    EXPECT_EQ(*r.at("method").string(), "POST");
    EXPECT_EQ(*r.at("path").string(), "/syslog/messages");
    EXPECT_TRUE(r.at("sas_ok").to_bool()) << "each token checked on its own";
    const quarn::Value& body = r.at("body");
    ASSERT_TRUE(body.is_dictionary());
    types.insert(*body.find("type")->string());
    EXPECT_TRUE(body.find("device")->is_null());
    EXPECT_TRUE(body.find("user")->is_null()) << "the plain sender builds no user record";
    EXPECT_EQ(*body.find("time")->string(), mirsk::nowString(env.clock));
    const quarn::Value* app = body.find("application");
    ASSERT_TRUE(app && app->is_dictionary());
    EXPECT_EQ(*app->find("platform")->find("name")->string(), "Linux");
    EXPECT_EQ(*app->find("id")->string(), mirsk::cloudBundleIdentifier());
    if (*body.find("type")->string() == "custom") EXPECT_EQ(*body.find("extra")->string(), "1");
    if (*body.find("type")->string() == "reservation_added") EXPECT_EQ(body.dictionary()->size(), 5u);
  }
  EXPECT_EQ(types, (std::multiset<std::string>{"activate", "file_stop", "custom", "reservation_added"}))
      << "a value's \"type\" replaces the event's";
}

TEST_F(Sender, NotConfiguredSendsNothing) {
  defaults.remove("EventHubsKeyMaterial");
  EventHubsSender sender(env.env(), &defaults, {[] { return true; }});
  sender.setUp();
  sender.sendActivate();
  EXPECT_EQ(sender.transport().submitted(), 0u);
}

TEST(EventHubsTransport, AtMost32RequestsAreInFlight) {
  // A listener that never accepts: each connection waits in its backlog.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 64), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/syslog/messages";
  {
    mirsk::EventHubsTransport transport(std::chrono::milliseconds(0));
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(transport.submit(url, {})) << i;
    EXPECT_FALSE(transport.submit(url, {})) << "the 33rd is dropped";
    EXPECT_EQ(transport.inFlight(), 32u);
  }
  ::close(fd);
}

}  // namespace
