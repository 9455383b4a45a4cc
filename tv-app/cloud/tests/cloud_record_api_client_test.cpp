// The cloud-recording sign-in client on seams run by hand: its two requests as sent, JSON
// objects kept and posted on the main queue whatever they say, other answers and failures
// changing nothing; and Base64Data's decoding rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/testing.h"
#include "tv-app/cloud/cloud_http.h"
#include "tv-app/cloud/cloud_record_api_client.h"
#include "tv-app/cloud/cloud_settings.h"
#include "tv-app/cloud/tests/manual_env.h"

namespace {

using mirsk::Base64Data;
using mirsk::CloudRecordApiClient;

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Base64Data, LengthsPaddingAndStrangers) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {"", ""},           {"QUJ", ""},        {"QUJDR", ""},     {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"}, {"QUJDREU=", "ABCDE"}, {"QUJDREVG", "ABCDEF"},
      // Outside the alphabet counts as 0: "A" and "!" both decode to 0 bits.
      {"!!!!", std::string(3, '\0')}, {"QU!D", std::string("A@\x03", 3)}};
  for (const Case& c : cases) EXPECT_EQ(Base64Data::dataFromBase64Data(bytes(c.text)), bytes(c.decoded)) << c.text;
}

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    mirsk::resetCloudNotConfiguredLog();
    observer = quarn::NotificationCenter::default_center().add_observer(
        "", nullptr, [this](const quarn::Notification& n) {
          if (n.name.rfind("CloudRecordApiClient", 0) == 0) posted.push_back(n);
        });
  }
  void TearDown() override { quarn::NotificationCenter::default_center().remove_observer(observer); }
  void configure() {
    defaults.set(mirsk::kCloudSignInBaseURLKey, quarn::Value(std::string("https://signin.example/")));
    defaults.set(mirsk::kCloudSignInClientIDKey, quarn::Value(std::string("0123abcdef")));
  }
  void answer(const std::string& body) {
    std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
    ASSERT_EQ(f.size(), 1u);
    f[0].done(bytes(body));
    env.drain();
  }

  quarn::UserDefaults defaults{"tavrel.Kelvane"};
  cloudtest::ManualEnv env;
  std::vector<quarn::Notification> posted;
  quarn::NotificationCenter::ObserverId observer = 0;
};

TEST_F(SignIn, NotConfiguredSendsNothing) {
  CloudRecordApiClient client(env.env(), &defaults);
  client.requestCloudStorageLoginDeviceCode();
  defaults.set(mirsk::kCloudSignInBaseURLKey, quarn::Value(std::string("https://signin.example")));
  client.requestCloudStorageLoginUserId("dc");
  EXPECT_TRUE(env.takeFetches().empty()) << "no client id";
}

TEST_F(SignIn, RequestsAsSentAndAnswersKeptAndPosted) {
  configure();
  CloudRecordApiClient client(env.env(), &defaults);
  client.requestCloudStorageLoginDeviceCode();
  std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].request.method, "POST");
  EXPECT_EQ(f[0].request.url, "https://signin.example/api/v2/DeviceCodes");
  EXPECT_TRUE(f[0].request.httpsOnly);
  EXPECT_EQ(f[0].request.headers, (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json"}));
  const std::string body(f[0].request.body.begin(), f[0].request.body.end());
  EXPECT_EQ(body, "{\n  \"ClientID\": \"0123abcdef\",\n  \"Data\": \"rmY5xWRaKbkyv0dfcbbjSq9=\"\n}\n");
  f[0].done(bytes(R"({"UserCode":"ABCD-1234","DeviceCode":"dev&ice"})"));
  EXPECT_FALSE(client.cloudStorageLoginDeviceCode()) << "set on the main queue";
  env.drain();
  ASSERT_TRUE(client.cloudStorageLoginDeviceCode());
  EXPECT_EQ(*client.cloudStorageLoginDeviceCode()->at("UserCode").string(), "ABCD-1234");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, mirsk::kCloudRecordApiClientDidReceiveCloudStorageLoginDeviceCodeNotification);
  EXPECT_EQ(posted[0].sender, &client);

  // The poll: the device code cannot add query keys; a body that is not JSON (not signed in
  // yet), a JSON array and a failure change nothing; a JSON error object is kept and posted.
  client.requestCloudStorageLoginUserId("dev&ice");
  f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].request.method, "GET");
  EXPECT_EQ(f[0].request.url, "https://signin.example/api/v2/DeviceCodes?clientID=0123abcdef&deviceCode=dev%26ice");
  f[0].done(bytes("authorization_pending"));
  env.drain();
  for (const char* text : {"", "[1]"}) {
    client.requestCloudStorageLoginUserId("d");
    answer(text);
  }
  client.requestCloudStorageLoginUserId("d");
  f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  f[0].failed(mirsk::QisDownloaderError{"NSURLErrorDomain", -1004, "cannot connect"});
  env.drain();
  EXPECT_FALSE(client.cloudStorageLoginUserId());
  EXPECT_EQ(posted.size(), 1u);
  client.requestCloudStorageLoginUserId("d");
  answer(R"({"Error":"expired_token"})");
  ASSERT_TRUE(client.cloudStorageLoginUserId());
  EXPECT_EQ(*client.cloudStorageLoginUserId()->at("Error").string(), "expired_token");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].name, mirsk::kCloudRecordApiClientDidReceiveCloudStorageLoginUserIdNotification);

  client.requestCloudStorageManagementDeviceCode("bWFuYWdl");
  f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(std::string(f[0].request.body.begin(), f[0].request.body.end()).find("\"Data\": \"bWFuYWdl\""),
            std::string::npos);
  f[0].done(bytes(R"({"UserCode":"M"})"));
  env.drain();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2].name, mirsk::kCloudRecordApiClientDidReceiveCloudStorageManagementDeviceCodeNotification);
}

// Against the fake sign-in service over TLS: codes, polls answered with a body that is not JSON
// until the user code is entered on its page, then the user id in "VerifyData".
TEST_F(SignIn, TheFakeServiceSignsInOnceTheCodeIsEntered) {
  quarn::testing::CloudFakes fakes("signin");
  ASSERT_TRUE(fakes.ok());
  ASSERT_TRUE(fakes.applySettings(defaults));
  mirsk::CloudEnv e = env.env();
  e.fetch = mirsk::CloudEnv::standard().fetch;
  CloudRecordApiClient client(e, &defaults);
  auto answered = [&](size_t count) {
    return quarn::testing::wait_for([&] {
      env.drain();
      return posted.size() >= count;
    }, 20);
  };
  client.requestCloudStorageLoginDeviceCode();
  ASSERT_TRUE(answered(1));
  const quarn::Dictionary codes = *client.cloudStorageLoginDeviceCode();
  const std::string device = *codes.at("DeviceCode").string();
  client.requestCloudStorageLoginUserId(device);
  // The pending answer posts nothing: wait until the fake has logged the poll.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return fakes.requests().size() >= 2; }, 20));
  env.drain();
  EXPECT_EQ(posted.size(), 1u);
  mirsk::CloudHttpRequest page;
  page.url = *defaults.string(mirsk::kCloudUserCodePageURLKey) + "/tv?usercode=" + *codes.at("UserCode").string();
  page.caFile = fakes.caFile();
  EXPECT_EQ(mirsk::cloudHttp(page).status, 200);
  client.requestCloudStorageLoginUserId(device);
  ASSERT_TRUE(answered(2));
  const std::string verify = *client.cloudStorageLoginUserId()->at("VerifyData").string();
  const std::vector<uint8_t> inner = Base64Data::dataFromBase64Data(bytes(verify));
  EXPECT_EQ(std::string(inner.begin(), inner.end()), "{\"uid\": \"qvs_signedin\"}");
}

}  // namespace
