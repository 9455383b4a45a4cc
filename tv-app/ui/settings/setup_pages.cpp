/*
 * Leads the user through the setup pages and stores the usage-data consent. Each page reports its
 * end to the wizard as its delegate, and the wizard answers by moving to the next index, by
 * following the page's represented object to a cloud page, or by closing. Every change of page
 * goes through show, which detaches the old page, attaches and fits the new one, then tells the
 * view.
 */
#include "tv-app/ui/settings/setup_pages.h"

#include "platform/defaults/user_defaults.h"
#include "tv-app/shell/neighbours.h"

namespace mirsk {

namespace {

quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }

// The position is the guide index, so the order here is the order of the wizard; setGuideIndex
// checks for 0 to 3 before it reads the array.
const char* const kPageClasses[] = {"AgreementViewController", "GuideViewController", "ConnectionViewController",
                                    "ChannelScanViewController"};

}  // namespace

// What the shell asks before sending usage events at quit.
bool AgreementViewControllerNeedsShowAgreement() { return AgreementViewController::needsShowAgreement(); }
bool AgreementViewControllerIsEnabledCollectLog() { return AgreementViewController::isEnabledCollectLog(); }

bool AgreementViewController::needsShowAgreement() { return !defaults().boolean(kDidShowAgreementKey); }

bool AgreementViewController::isEnabledCollectLog() { return defaults().boolean(kIsEnabledCollectLogKey); }

void AgreementViewController::awake() {
  // A snapshot: it stays true after done has stored the shown flag, while needsShowAgreement then
  // turns false.
  firstRun_ = needsShowAgreement();
  // On the first run the box is on; later it shows the stored consent.
  checked_ = firstRun_ ? true : isEnabledCollectLog();
  changed();
}

void AgreementViewController::checkAgreement(bool on) {
  checked_ = on;
  // Until the agreement is completed a click changes only checked_, so leaving the page early
  // stores no consent.
  if (!needsShowAgreement()) {
    defaults().set(kIsEnabledCollectLogKey, quarn::Value(on));
    defaults().synchronize();
  }
  changed();
}

void AgreementViewController::done() {
  defaults().set(kIsEnabledCollectLogKey, quarn::Value(checked_));
  defaults().set(kDidShowAgreementKey, quarn::Value(true));
  defaults().synchronize();
  // Comes last because finishing can make the wizard replace this page; the flags must be stored
  // by then.
  FinishingViewController::done();
}

bool EasySettingWindowController::isCloudPage(const std::string& c) {
  return c == "CloudRecGuideViewController" || c == "CloudRecIntroductionViewController" ||
         c == "CloudRecRegisteredViewController" || c == "CloudRecLoggingInViewController" ||
         c == "CloudRecLoggedInViewController";
}

EasySettingWindowController::EasySettingWindowController(SettingsContext context, double w, double h,
                                                         PageMaker makePage, PageSize pageSize)
    : context_(std::move(context)), makePage_(std::move(makePage)), pageSize_(std::move(pageSize)) {
  // On a 1000 by 800 screen this gives x 220 and y 290, so the window's middle lies at 60% of the
  // height. Without a screen size it is centred on the origin.
  frame_ = (w > 0 || h > 0) ? quarn::ui::Rect{(w - 560) / 2, h * 0.6 - 190, 560, 380}
                            : quarn::ui::Rect{-280, -190, 560, 380};
  // on_page is still unset here, so the view must fetch the first page through viewController().
  setGuideIndex(AgreementViewController::needsShowAgreement() ? 0 : 1);
}

EasySettingWindowController::~EasySettingWindowController() {
  if (page_) {
    page_->viewDidDisappear();
    page_->setDelegate(nullptr);
  }
}

void EasySettingWindowController::setGuideIndex(int index) {
  // The same index without a page goes on, which lets a page that could not be made be tried
  // again.
  if (index == guideIndex_ && page_) return;
  guideIndex_ = index;
  std::unique_ptr<FinishingViewController> page;
  if (index >= 0 && index <= 3 && makePage_) {
    std::string name = kPageClasses[index];
    // A missing isServerReady counts as not ready, so the network page takes the place of the
    // guide.
    if (index == 1 && !(context_.isServerReady && context_.isServerReady())) name = "NetworkGuideViewController";
    page = makePage_(name);
  }
  show(std::move(page));
}

// guideIndex_ is left alone: it stays 3 while cloud pages follow the channel scan, so their end
// does not advance the index.
void EasySettingWindowController::setGuideViewController(const std::string& className) {
  show(isCloudPage(className) && makePage_ ? makePage_(className) : nullptr);
}

void EasySettingWindowController::show(std::unique_ptr<FinishingViewController> page) {
  if (page_) {
    page_->viewDidDisappear();
    page_->setDelegate(nullptr);
    page_->setOnChange(nullptr);
  }
  // The old page may be the one whose done() is running: it goes once that call returns.
  std::shared_ptr<FinishingViewController> old(page_.release());
  page_ = std::move(page);
  if (page_) {
    page_->setDelegate(this);
    fitWindow(*page_);
  }
  // Also called when no page is shown, with viewController() then null.
  if (on_page) on_page();
  if (old) retired_ = std::move(old);
}

void EasySettingWindowController::fitWindow(const FinishingViewController& page) {
  if (!pageSize_) return;
  const quarn::ui::Rect size = pageSize_(page);
  // A 500 by 300 page turns y 290, height 380 into y 360, height 310: the top edge stays at 670.
  frame_ = quarn::ui::keepTopEdge(frame_, size.width, size.height + 10);
}

void EasySettingWindowController::viewControllerDidFinish(FinishingViewController* page) {
  if (guideIndex_ >= 0 && guideIndex_ <= 2) {
    setGuideIndex(guideIndex_ + 1);
    return;
  }
  const bool cloud = context_.isCloudRecSupported && context_.isCloudRecSupported();
  // Read before the page is replaced, since the next page's name belongs to the one that is
  // finishing.
  const std::string next = page ? page->representedObject() : std::string();
  if (!cloud || !isCloudPage(next)) {
    if (close) close();
    return;
  }
  titleKey_ = "EasyConnectionSettingCloudRec";
  setGuideViewController(next);
  // The page maker may return null for a cloud class; the wizard then closes instead of staying
  // open empty.
  if (!page_ && close) close();
}

}  // namespace mirsk
