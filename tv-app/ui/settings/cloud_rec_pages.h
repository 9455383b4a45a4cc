// The cloud-recording pages without a toolkit, in the order a user meets them: the guide (its
// setting button goes on, its skip button ends the sequence and is hidden in the cloud-recording
// setting window), the introduction (sign in to an account, or register the tuner's default
// account at once), the signing-in page (the device-code sign-in: one code request and one
// user-code page per appearance, polls 5 s after every answer that is not JSON until the page
// leaves, "VerifyData" giving the account's user id, handed to the paired tuner), and the
// registered and logged-in pages that end it. Beside them the cloud-recording setting window
// that hosts them one at a time, and the maker the setup wizard shares.
//
// Main thread, but for the sign-in's answers, which arrive on the transfers' threads and are
// checked there under the page's own lock before anything is handed on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/geometry.h"
#include "tv-app/cloud/cloud_env.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace quarn {
class UserDefaults;
}

namespace mirsk {

inline constexpr const char* kCloudRecGuideViewController = "CloudRecGuideViewController";
inline constexpr const char* kCloudRecIntroductionViewController = "CloudRecIntroductionViewController";
inline constexpr const char* kCloudRecRegisteredViewController = "CloudRecRegisteredViewController";
inline constexpr const char* kCloudRecLoggingInViewController = "CloudRecLoggingInViewController";
inline constexpr const char* kCloudRecLoggedInViewController = "CloudRecLoggedInViewController";

class CloudRecGuideViewController : public FinishingViewController {
 public:
  enum class Sender { kSetting, kSkip };
  std::string className() const override { return kCloudRecGuideViewController; }
  // Hides the skip button when the host is the cloud-recording setting window.
  void viewWillAppear();
  void done(Sender sender);
  bool skipButtonHidden() const { return skipHidden_; }

 private:
  bool skipHidden_ = false;
};

class CloudRecIntroductionViewController : public FinishingViewController {
 public:
  enum class Sender { kLogin, kStart, kOther };
  explicit CloudRecIntroductionViewController(SettingsContext context) : context_(std::move(context)) {}
  std::string className() const override { return kCloudRecIntroductionViewController; }
  // The login button goes to the signing-in page; the start button first stores the paired
  // tuner's default account as the storage account, then goes to the registered page.
  void done(Sender sender);

 private:
  SettingsContext context_;
};

class CloudRecRegisteredViewController : public FinishingViewController {
 public:
  std::string className() const override { return kCloudRecRegisteredViewController; }
};

class CloudRecLoggedInViewController : public FinishingViewController {
 public:
  std::string className() const override { return kCloudRecLoggedInViewController; }
};

class CloudRecLoggingInViewController : public FinishingViewController {
 public:
  enum class Sender { kBack, kLogin, kSkip };
  // Seconds between a poll's answer that is not JSON and the next poll.
  static constexpr double kPollInterval = 5;

  // env: the queues, timers and transfers; defaults: where the sign-in service's settings are
  // (null: the application's).
  CloudRecLoggingInViewController(SettingsContext context, CloudEnv env, quarn::UserDefaults* defaults = nullptr);
  ~CloudRecLoggingInViewController() override;
  std::string className() const override { return kCloudRecLoggingInViewController; }

  // On screen: a new code request. Off screen: later answers are ignored and the wait dropped.
  void viewDidAppear() override;
  void viewDidDisappear() override;
  // Back: the introduction; login: new codes, the earlier poll abandoned; skip: the end.
  void done(Sender sender);
  bool isAppear() const;

  // The user-code page's address for that code ("" when the page's setting is not an http or
  // https address): the setting, "/tv?usercode=" and the code percent-encoded.
  static std::string userCodePageURL(const std::string& pageBase, const std::string& userCode);

 private:
  struct Shared;
  void requestCodes();
  void poll(const std::string& deviceCode, uint64_t generation);
  void dropWait();

  SettingsContext context_;
  CloudEnv env_;
  quarn::UserDefaults* defaults_;
  std::shared_ptr<Shared> shared_;
  CloudEnv::TimerId wait_ = 0;
};

// The pages by class name (null for another class), for this window and the setup wizard.
std::unique_ptr<FinishingViewController> makeCloudRecPage(const std::string& className, const SettingsContext& context);

class CloudRecSettingWindowController : public FinishingDelegate {
 public:
  using PageMaker = std::function<std::unique_ptr<FinishingViewController>(const std::string& className)>;
  using PageSize = std::function<quarn::ui::Rect(const FinishingViewController&)>;

  // A 560 by 380 window placed on that screen, showing the guide page.
  CloudRecSettingWindowController(SettingsContext context, double screenWidth, double screenHeight,
                                  PageMaker makePage, PageSize pageSize);
  ~CloudRecSettingWindowController() override;
  CloudRecSettingWindowController(const CloudRecSettingWindowController&) = delete;
  CloudRecSettingWindowController& operator=(const CloudRecSettingWindowController&) = delete;

  // Shows the page of that class (another class: no page).
  void setGuideViewController(const std::string& className);
  // The page's represented class next; none: the settings window's cloud-recording pane when
  // it is open without a sheet and an account is now set, and this window closes.
  void viewControllerDidFinish(FinishingViewController* page) override;

  FinishingViewController* viewController() const { return page_.get(); }
  const char* titleKey() const { return "EasyConnectionSettingCloudRec"; }
  quarn::ui::Rect frame() const { return frame_; }

  // The view's callbacks: a new page is shown, the window closes.
  std::function<void()> on_page;
  std::function<void()> close;

 private:
  void fitWindow(const FinishingViewController& page);

  SettingsContext context_;
  PageMaker makePage_;
  PageSize pageSize_;
  std::unique_ptr<FinishingViewController> page_;
  // The page replaced last, kept until the next replacement (its done() may still be running).
  std::shared_ptr<FinishingViewController> retired_;
  quarn::ui::Rect frame_;
};

}  // namespace mirsk
