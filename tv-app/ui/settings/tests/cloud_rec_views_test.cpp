// The cloud-recording setting window as a toolkit window, offscreen: its pages' buttons lead
// through the sign-in to the logged-in page (the code request sent when the signing-in page
// shows, the page opened through the context's opener), and closing the window on the
// signing-in page stops its polls.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/cloud/cloud_record_api_client.h"
#include "tv-app/cloud/tests/manual_env.h"
#include "tv-app/ui/settings/cloud_rec_pages.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tests/offscreen_app.h"

namespace cloud_rec_views {

// Fetch answers are handed over as bytes, so the tests write them as text and convert them here.
std::vector<uint8_t> body(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each test gets a visible window on its guide page, driven by real clicks; network answers and
// time come from `env`, and what the window asks of the application lands in the plain fields
// below.
class CloudRecViews : public ::testing::Test {
 protected:
  // The application object has to exist before any widget is made, and the context has to be
  // filled before the window is built from it. `will_close` is hooked up before the window shows,
  // so that `closes` counts from the start.
  void SetUp() override {
    mirsk::testing::offscreenApp();
    defaults.set(mirsk::kCloudSignInBaseURLKey, quarn::Value(std::string("https://signin.example")));
    defaults.set(mirsk::kCloudSignInClientIDKey, quarn::Value(std::string("c1")));
    defaults.set(mirsk::kCloudUserCodePageURLKey, quarn::Value(std::string("https://page.example")));
    context.cloudEnv = [this] { return env.env(); };
    context.cloudDefaults = &defaults;
    // Answering true reports the page as opened, while the address is merely kept for the test to
    // compare.
    context.openURL = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    context.baiduStorageAccountUserId = [this] { return account; };
    context.setBaiduStorageAccountUserId = [this](const std::string& id) { account = id; };
    context.settingWindowVisibleWithoutSheet = [] { return true; };
    context.showSettingWindowWithIdentifier = [this](const std::string& id) { shownPane = id; };
    window = mirsk::makeCloudRecSettingWindow(context);
    window->will_close = [this](mirsk::WindowController*) { ++closes; };
    window->showWindow();
    settle();
  }
  // The window goes while `env`, `defaults` and `context` still exist; the settling afterwards
  // runs what its destruction left queued.
  void TearDown() override {
    window.reset();
    settle();
  }
  // Work from one queue can post to another, for example a fetch answer that leads to a main-queue
  // task and then a Qt event. One pass could stop halfway, so three are made.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      env.drain();
      mirsk::testing::drainMain();
      QApplication::processEvents();
    }
  }
  // Looked up afresh on each call, because a closed window must no longer be found: the result is
  // null once it is hidden or gone.
  QWidget* top() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "CloudRecSettingWindowController" && w->isVisible()) return w;
    return nullptr;
  }
  // A Qt widget counts as visible only when its ancestors are too, so a page that exists but is
  // not the one showing gives null. That makes this the test for which page is current.
  QWidget* page(const char* name) {
    QWidget* w = top() ? top()->findChild<QWidget*>(name) : nullptr;
    return w && w->isVisible() ? w : nullptr;
  }
  // A failed ASSERT here leaves this helper, not the calling test, which then goes on to its next
  // line. The click is sent as a mouse event, so a disabled button would not react to it.
  void press(const char* pageName, const char* buttonName) {
    QWidget* p = page(pageName);
    ASSERT_NE(p, nullptr) << pageName;
    auto* b = p->findChild<QPushButton*>(buttonName);
    ASSERT_NE(b, nullptr) << buttonName;
    ASSERT_TRUE(b->isVisible()) << buttonName;
    QTest::mouseClick(b, Qt::LeftButton);
    settle();
  }

  quarn::UserDefaults defaults{"tavrel.Kelvane"};
  cloudtest::ManualEnv env;
  mirsk::SettingsContext context;
  // The fields declared after the window would be destroyed before it, yet its callbacks write to
  // them; this is why TearDown resets it explicitly.
  std::unique_ptr<mirsk::WindowController> window;
  std::vector<std::string> opened;
  std::string account, shownPane;
  int closes = 0;
};

TEST_F(CloudRecViews, TheButtonsLeadThroughTheSignInToTheLoggedInPage) {
  ASSERT_NE(page(mirsk::kCloudRecGuideViewController), nullptr);
  // The guide page has to own a `skipButton` even here, where it is hidden: the lookup's result is
  // used without a null check.
  EXPECT_FALSE(page(mirsk::kCloudRecGuideViewController)->findChild<QPushButton*>("skipButton")->isVisible());
  press(mirsk::kCloudRecGuideViewController, "settingButton");
  press(mirsk::kCloudRecIntroductionViewController, "loginButton");
  ASSERT_NE(page(mirsk::kCloudRecLoggingInViewController), nullptr);
  std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u) << "one code request as the page shows";
  // The space in the code is deliberate: it must come out as `%20` in the opened address.
  f[0].done(body(R"({"UserCode":"U 1","DeviceCode":"d"})"));
  settle();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://page.example/tv?usercode=U%201"}));
  f = env.takeFetches();
  // The code's answer leads to exactly one further request, the poll for the sign-in.
  ASSERT_EQ(f.size(), 1u);
  // {"uid":"qvs_u"}
  f[0].done(body(R"({"VerifyData":"eyJ1aWQiOiJxdnNfdSJ9"})"));
  settle();
  EXPECT_EQ(account, "qvs_u");
  press(mirsk::kCloudRecLoggedInViewController, "doneButton");
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(shownPane, "CloudRecSetting");
}

TEST_F(CloudRecViews, ClosingTheWindowOnTheSigningInPageStopsItsPolls) {
  press(mirsk::kCloudRecGuideViewController, "settingButton");
  press(mirsk::kCloudRecIntroductionViewController, "loginButton");
  std::vector<cloudtest::ManualEnv::Fetch> f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  f[0].done(body(R"({"UserCode":"U","DeviceCode":"d"})"));
  settle();
  // This poll is left unanswered while the window closes, so that its answer arrives late.
  f = env.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  top()->close();
  settle();
  EXPECT_EQ(closes, 1);
  // The late answer must neither reach the closed window nor start another poll; advancing the
  // clock gives a leftover timer the chance to fire.
  f[0].done(body("pending"));
  env.advance(30);
  EXPECT_TRUE(env.takeFetches().empty());
  // Unlike the done button, closing the window does not lead to the setting pane.
  EXPECT_TRUE(shownPane.empty());
}

}  // namespace cloud_rec_views
