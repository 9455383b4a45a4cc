// The setup wizard and its first pages, without a toolkit: the usage-data agreement (whose
// consent flags a reset of the application's settings keeps), the guide page, and the wizard
// window that leads from page to page and sizes itself to each page keeping its top edge.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/geometry.h"
#include "tv-app/ui/settings/finishing_view_controller.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

inline constexpr const char* kDidShowAgreementKey = "Persistent+DidShowAgreementKey";
inline constexpr const char* kIsEnabledCollectLogKey = "Persistent+IsEnabledCollectLog";

class AgreementViewController : public FinishingViewController {
 public:
  // The agreement page must still be shown (the shown flag is not YES).
  static bool needsShowAgreement();
  // The user allows usage events to be sent.
  static bool isEnabledCollectLog();

  std::string className() const override { return "AgreementViewController"; }
  void awake();
  // The check box's action: stored at once once the agreement has been completed.
  void checkAgreement(bool on);
  // The next button: both flags stored, then the base's done.
  void done() override;

  bool checked() const { return checked_; }
  // The footer and the next button show on the first run only.
  bool firstRun() const { return firstRun_; }

 private:
  bool checked_ = true;
  bool firstRun_ = true;
};

class GuideViewController : public FinishingViewController {
 public:
  explicit GuideViewController(bool noteType) : picture_(noteType ? "bz_macbook" : "bz_imac") {}
  std::string className() const override { return "GuideViewController"; }
  const std::string& computerPicture() const { return picture_; }

 private:
  std::string picture_;
};

// Makes the pages the wizard shows, by class name; null for a class it does not know.
using PageMaker = std::function<std::unique_ptr<FinishingViewController>(const std::string& className)>;

class EasySettingWindowController : public FinishingDelegate {
 public:
  // The page's size in points (the layouts are ours), for fitting the window.
  using PageSize = std::function<quarn::ui::Rect(const FinishingViewController&)>;

  EasySettingWindowController(SettingsContext context, double screenWidth, double screenHeight, PageMaker makePage,
                              PageSize pageSize);
  ~EasySettingWindowController() override;

  // Shows page 0 to 3 (any other number: no page); the current number again does nothing.
  void setGuideIndex(int index);
  // Shows a cloud-recording page by its class; another class shows no page.
  void setGuideViewController(const std::string& className);
  void viewControllerDidFinish(FinishingViewController* page) override;

  int guideIndex() const { return guideIndex_; }
  FinishingViewController* viewController() const { return page_.get(); }
  const std::string& titleKey() const { return titleKey_; }
  // In bottom-left measures of the screen.
  quarn::ui::Rect frame() const { return frame_; }

  // The view's callbacks: a new page is shown, the window closes.
  std::function<void()> on_page;
  std::function<void()> close;

  static bool isCloudPage(const std::string& className);

 private:
  void show(std::unique_ptr<FinishingViewController> page);
  void fitWindow(const FinishingViewController& page);

  SettingsContext context_;
  PageMaker makePage_;
  PageSize pageSize_;
  std::unique_ptr<FinishingViewController> page_;
  // The page replaced last, kept until the next replacement (its done() may still be running).
  std::shared_ptr<FinishingViewController> retired_;
  int guideIndex_ = -1;
  std::string titleKey_ = "EasyConnectionSetting";
  quarn::ui::Rect frame_;
};

}  // namespace mirsk
