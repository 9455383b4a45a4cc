// The cloud-recording pages on seams run by hand: the signing-in page's code requests, pages
// opened and polls (one each per appearance, the login button abandoning the earlier poll and
// its waiting retry, a poll 5 s after every answer that is not JSON until the page leaves,
// "VerifyData" giving the account and the logged-in page, the other answers ending the flow),
// and the cloud-recording setting window leading from page to page (no skip button there, the
// start button registering the default account first, the settings window's pane at the end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tv-app/cloud/cloud_record_api_client.h"
#include "tv-app/cloud/tests/manual_env.h"
#include "tv-app/ui/settings/cloud_rec_pages.h"
#include "tv-app/ui/settings/setup_pages.h"

namespace {

using mirsk::CloudRecLoggingInViewController;
using Sender = CloudRecLoggingInViewController::Sender;

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Finished : mirsk::FinishingDelegate {
  std::vector<std::string> next;
  void viewControllerDidFinish(mirsk::FinishingViewController* page) override {
    next.push_back(page->representedObject());
  }
};

class SigningIn : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults.set(mirsk::kCloudSignInBaseURLKey, quarn::Value(std::string("https://signin.example")));
    defaults.set(mirsk::kCloudSignInClientIDKey, quarn::Value(std::string("c1")));
    defaults.set(mirsk::kCloudUserCodePageURLKey, quarn::Value(std::string("https://page.example/")));
    context.openURL = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    context.setBaiduStorageAccountUserId = [this](const std::string& id) { accounts.push_back(id); };
    context.activateApplication = [this] { ++activations; };
  }
  std::unique_ptr<CloudRecLoggingInViewController> page() {
    auto p = std::make_unique<CloudRecLoggingInViewController>(context, env.env(), &defaults);
    p->setDelegate(&finished);
    return p;
  }
  // The one request sent since the last look.
  cloudtest::ManualEnv::Fetch one() {
    std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
    EXPECT_EQ(f.size(), 1u);
    return f.empty() ? cloudtest::ManualEnv::Fetch{} : f[0];
  }
  // Answers the code request with those codes; returns the poll it leads to.
  cloudtest::ManualEnv::Fetch codes(const std::string& user, const std::string& device) {
    cloudtest::ManualEnv::Fetch f = one();
    EXPECT_EQ(f.request.method, "POST");
    if (f.done) f.done(bytes(R"({"UserCode":")" + user + R"(","DeviceCode":")" + device + R"("})"));
    env.drain();
    return one();
  }
  static std::string verify(const std::string& inner) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < inner.size(); i += 3) {
      uint32_t n = uint8_t(inner[i]) << 16;
      if (i + 1 < inner.size()) n |= uint8_t(inner[i + 1]) << 8;
      if (i + 2 < inner.size()) n |= uint8_t(inner[i + 2]);
      out += a[n >> 18 & 63];
      out += a[n >> 12 & 63];
      out += i + 1 < inner.size() ? a[n >> 6 & 63] : '=';
      out += i + 2 < inner.size() ? a[n & 63] : '=';
    }
    return R"({"VerifyData":")" + out + R"("})";
  }

  quarn::UserDefaults defaults{"tavrel.Kelvane"};
  cloudtest::ManualEnv env;
  mirsk::SettingsContext context;
  Finished finished;
  std::vector<std::string> opened, accounts;
  int activations = 0;
};

TEST_F(SigningIn, OneRequestAndPagePerAppearancePollingEveryFiveSecondsUntilItLeaves) {
  auto p = page();
  EXPECT_TRUE(env.takeFetches().empty()) << "nothing before it appears";
  p->viewDidAppear();
  cloudtest::ManualEnv::Fetch poll = codes("AB 12&x=y", "dev1");
  // The user code cannot add query keys to the page's address.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://page.example/tv?usercode=AB%2012%26x%3Dy"}));
  EXPECT_EQ(poll.request.method, "GET");
  EXPECT_EQ(poll.request.url, "https://signin.example/api/v2/DeviceCodes?clientID=c1&deviceCode=dev1");
  for (int round = 0; round < 2; ++round) {
    poll.done(bytes("authorization_pending"));
    env.drain();
    env.advance(4.9);
    EXPECT_TRUE(env.takeFetches().empty()) << "not before 5 s";
    env.advance(0.1);
    poll = one();
    EXPECT_EQ(poll.request.url, "https://signin.example/api/v2/DeviceCodes?clientID=c1&deviceCode=dev1");
  }
  // Leaving: the answer in flight is ignored and nothing more is sent.
  p->viewDidDisappear();
  EXPECT_FALSE(p->isAppear());
  poll.done(bytes("authorization_pending"));
  env.advance(60);
  EXPECT_TRUE(env.takeFetches().empty());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(finished.next.empty());
  // Appearing again starts over with one new request.
  p->viewDidAppear();
  codes("C", "dev2");
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(SigningIn, TheLoginButtonAbandonsTheEarlierPollAndItsWaitingRetry) {
  auto p = page();
  p->viewDidAppear();
  cloudtest::ManualEnv::Fetch first = codes("U1", "dev1");
  first.done(bytes("pending"));
  env.drain();  // a retry of dev1 waits
  p->done(Sender::kLogin);
  cloudtest::ManualEnv::Fetch second = codes("U2", "dev2");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://page.example/tv?usercode=U1",
                                               "https://page.example/tv?usercode=U2"}));
  EXPECT_NE(second.request.url.find("deviceCode=dev2"), std::string::npos);
  env.advance(10);
  EXPECT_TRUE(env.takeFetches().empty()) << "dev1 is not polled again";
  // A late answer to a request of the earlier codes changes nothing.
  p->done(Sender::kLogin);
  cloudtest::ManualEnv::Fetch third = one();
  second.done(bytes(verify(R"({"uid":"qvs_old"})")));
  env.drain();
  EXPECT_TRUE(accounts.empty());
  EXPECT_TRUE(finished.next.empty());
  third.done(bytes(R"({"UserCode":"U3","DeviceCode":"dev3"})"));
  env.drain();
  EXPECT_NE(one().request.url.find("deviceCode=dev3"), std::string::npos);
}

TEST_F(SigningIn, VerifyDataSetsTheAccountAndShowsTheLoggedInPage) {
  auto p = page();
  p->viewDidAppear();
  codes("U", "dev").done(bytes(verify(R"({"uid":"qvs_user-1"})")));
  EXPECT_EQ(accounts, (std::vector<std::string>{"qvs_user-1"})) << "handed on from the answer's thread";
  EXPECT_TRUE(finished.next.empty()) << "the page changes on the main queue";
  env.drain();
  EXPECT_EQ(finished.next, (std::vector<std::string>{mirsk::kCloudRecLoggedInViewController}));
  EXPECT_EQ(activations, 1);
}

TEST_F(SigningIn, OtherAnswersAndFailuresEndTheFlow) {
  const std::vector<std::string> endings = {"[1]", "42", R"({"Error":"expired"})", verify("[\"uid\"]"),
                                            verify("not json"), verify(R"({"uid":""})")};
  for (const std::string& answer : endings) {
    auto p = page();
    p->viewDidAppear();
    codes("U", "dev").done(bytes(answer));
    env.advance(30);
    EXPECT_TRUE(env.takeFetches().empty()) << answer;
    EXPECT_TRUE(accounts.empty()) << answer;
    EXPECT_TRUE(finished.next.empty()) << answer;
  }
  // A failed poll, a code answer without a device code or not an object: nothing more either.
  auto p = page();
  p->viewDidAppear();
  codes("U", "dev").failed(mirsk::QisDownloaderError{"NSURLErrorDomain", -1004, "cannot connect"});
  env.advance(30);
  EXPECT_TRUE(env.takeFetches().empty());
  for (const char* body : {R"({"UserCode":"U"})", "\"text\""}) {
    p->done(Sender::kLogin);
    one().done(bytes(body));
    env.advance(30);
    EXPECT_TRUE(env.takeFetches().empty()) << body;
  }
  EXPECT_EQ(opened.size(), endings.size() + 1) << "no page without both codes";
}

TEST_F(SigningIn, BackSkipAndTheServiceNotConfigured) {
  auto p = page();
  p->done(Sender::kBack);
  p->setRepresentedObject("");
  p->done(Sender::kSkip);
  EXPECT_EQ(finished.next, (std::vector<std::string>{mirsk::kCloudRecIntroductionViewController, ""}));
  // Without a page setting (or an http one) the page is not opened; the poll still runs.
  defaults.set(mirsk::kCloudUserCodePageURLKey, quarn::Value(std::string("file:///etc/passwd")));
  p->viewDidAppear();
  codes("U", "dev");
  EXPECT_TRUE(opened.empty());
  p->viewDidDisappear();
  defaults.remove(mirsk::kCloudSignInClientIDKey);
  p->viewDidAppear();
  EXPECT_TRUE(env.takeFetches().empty());
}

// The window's pages made as the product makes them, sized alike.
struct WindowFixture {
  mirsk::SettingsContext context;
  std::vector<std::string> log;
  std::string account;
  bool settingsOpen = false;
  int closes = 0;
  std::unique_ptr<mirsk::CloudRecSettingWindowController> window;

  WindowFixture() {
    context.defaultUserAccount = [] { return std::string("qvx_default"); };
    context.baiduStorageAccountUserId = [this] { return account; };
    context.setBaiduStorageAccountUserId = [this](const std::string& id) {
      account = id;
      log.push_back("account " + id);
    };
    context.settingWindowVisibleWithoutSheet = [this] { return settingsOpen; };
    context.showSettingWindowWithIdentifier = [this](const std::string& id) { log.push_back("settings " + id); };
    window = std::make_unique<mirsk::CloudRecSettingWindowController>(
        context, 1000, 800, [this](const std::string& name) { return mirsk::makeCloudRecPage(name, context); },
        [](const mirsk::FinishingViewController&) { return quarn::ui::Rect{0, 0, 500, 300}; });
    window->on_page = [this] { log.push_back("page " + window->viewController()->className()); };
    window->close = [this] { ++closes; };
  }
  template <typename Page>
  Page* shown() {
    return dynamic_cast<Page*>(window->viewController());
  }
};

TEST(CloudRecSettingWindow, GuideWithoutSkipThenStartRegistersTheDefaultAccountFirst) {
  WindowFixture f;
  auto* guide = f.shown<mirsk::CloudRecGuideViewController>();
  ASSERT_NE(guide, nullptr);
  // 560 by 380 at ((1000 - 560) / 2, 800 * 0.6 - 190), fitted to the page keeping the top edge.
  EXPECT_EQ(f.window->frame().x, 220);
  EXPECT_EQ(f.window->frame().y + f.window->frame().height, 290 + 380);
  EXPECT_EQ(f.window->frame().width, 500);
  EXPECT_EQ(f.window->frame().height, 310);
  guide->viewWillAppear();
  EXPECT_TRUE(guide->skipButtonHidden());
  f.log.clear();
  guide->done(mirsk::CloudRecGuideViewController::Sender::kSetting);
  auto* intro = f.shown<mirsk::CloudRecIntroductionViewController>();
  ASSERT_NE(intro, nullptr);
  intro->done(mirsk::CloudRecIntroductionViewController::Sender::kStart);
  EXPECT_EQ(f.log, (std::vector<std::string>{"page CloudRecIntroductionViewController", "account qvx_default",
                                             "page CloudRecRegisteredViewController"}));
  // The last page: the settings window's pane when it is open and an account is set.
  f.settingsOpen = true;
  f.window->viewController()->done();
  EXPECT_EQ(f.log.back(), "settings CloudRecSetting");
  EXPECT_EQ(f.closes, 1);
}

TEST(CloudRecSettingWindow, LoginLeadsToSigningInAndTheEndJustClosesWhenSettingsAreShut) {
  WindowFixture f;
  f.shown<mirsk::CloudRecGuideViewController>()->done(mirsk::CloudRecGuideViewController::Sender::kSetting);
  f.shown<mirsk::CloudRecIntroductionViewController>()->done(mirsk::CloudRecIntroductionViewController::Sender::kLogin);
  ASSERT_NE(f.shown<CloudRecLoggingInViewController>(), nullptr);
  f.account = "qvs_someone";
  f.shown<CloudRecLoggingInViewController>()->done(Sender::kSkip);
  EXPECT_EQ(f.closes, 1);
  for (const std::string& line : f.log) EXPECT_EQ(line.rfind("settings", 0), std::string::npos) << line;
  // The guide's skip ends at once; the settings window open but no account: no pane.
  WindowFixture g;
  g.settingsOpen = true;
  g.shown<mirsk::CloudRecGuideViewController>()->done(mirsk::CloudRecGuideViewController::Sender::kSkip);
  EXPECT_EQ(g.closes, 1);
  EXPECT_TRUE(g.log.empty());
}

TEST(CloudRecSettingWindow, TheWizardsGuideKeepsItsSkipButton) {
  mirsk::CloudRecGuideViewController guide;
  mirsk::EasySettingWindowController wizard({}, 1000, 800, nullptr, nullptr);
  guide.setDelegate(&wizard);
  guide.viewWillAppear();
  EXPECT_FALSE(guide.skipButtonHidden());
  guide.setDelegate(nullptr);
}

}  // namespace
