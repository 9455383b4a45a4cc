/*
 * Runs the cloud-recording pages and the window that hosts them. A page ends by storing the class
 * name of its successor as its represented object and calling done(); viewControllerDidFinish then
 * reads that name and either swaps the page or closes the window. The signing-in page fetches a
 * pair of codes, opens the user-code page and polls with the device code until an answer carries
 * the user id. Its transfers answer on other threads, so their callbacks hold the Shared block
 * instead of the page, and compare a generation number before acting and again on the main thread.
 */
#include "tv-app/ui/settings/cloud_rec_pages.h"

#include <optional>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tv-app/cloud/cloud_http.h"
#include "tv-app/cloud/cloud_json.h"
#include "tv-app/cloud/cloud_record_api_client.h"

namespace mirsk {

namespace {

bool isWebAddress(const std::string& url) {
  return (url.rfind("http://", 0) == 0 && url.size() > 7) || (url.rfind("https://", 0) == 0 && url.size() > 8);
}

// A value that is no dictionary, a missing key and a member that is no string all give "", so
// callers need only one test for empty.
std::string stringMember(const quarn::Value& v, const char* key) {
  const quarn::Value* m = v.is_dictionary() ? v.find(key) : nullptr;
  return m && m->string() ? *m->string() : std::string();
}

}  // namespace

// The host is recognised by the type of the delegate, so the delegate has to be set before this
// runs. With another host the cast gives null and the skip button stays.
void CloudRecGuideViewController::viewWillAppear() {
  skipHidden_ = dynamic_cast<CloudRecSettingWindowController*>(delegate()) != nullptr;
  changed();
}

// Skip leaves the represented object untouched; when it is empty the host ends the sequence. The
// base's done() is called by its qualified name because this overload hides it.
void CloudRecGuideViewController::done(Sender sender) {
  if (sender == Sender::kSetting) setRepresentedObject(kCloudRecIntroductionViewController);
  FinishingViewController::done();
}

void CloudRecIntroductionViewController::done(Sender sender) {
  if (sender == Sender::kLogin) {
    setRepresentedObject(kCloudRecLoggingInViewController);
  } else if (sender == Sender::kStart) {
    // The account is stored before the page finishes. Without a defaultUserAccount function an
    // empty id is stored.
    if (context_.setBaiduStorageAccountUserId)
      context_.setBaiduStorageAccountUserId(context_.defaultUserAccount ? context_.defaultUserAccount() : "");
    setRepresentedObject(kCloudRecRegisteredViewController);
  } else {
    // An empty name is what sends viewControllerDidFinish down its closing path.
    setRepresentedObject("");
  }
  FinishingViewController::done();
}

// What the transfers' threads share with the page: whether it is on screen, and which request
// is current (an answer to an earlier one is abandoned).
struct CloudRecLoggingInViewController::Shared {
  // Guards appear and generation, which the transfers' threads read through current(); mutable
  // because current() is const.
  mutable std::mutex lock;
  bool appear = false;
  // Goes up with a new request, when the page disappears and when it is destroyed. A callback
  // keeps the number it was started with: if a request runs as 3 and login is pressed again, the
  // number becomes 4 and the answer to 3 is dropped.
  uint64_t generation = 0;
  // Set and cleared on the main thread, where only it is read: main-queue work looks at it
  // before touching the page.
  CloudRecLoggingInViewController* page = nullptr;

  // The answer can be out of date as soon as the lock is released, so work passed on to the main
  // queue asks again there.
  bool current(uint64_t g) const {
    std::lock_guard<std::mutex> l(lock);
    return appear && generation == g;
  }
};

// The page starts as not on screen, so current() refuses every generation until viewDidAppear.
CloudRecLoggingInViewController::CloudRecLoggingInViewController(SettingsContext context, CloudEnv env,
                                                                 quarn::UserDefaults* defaults)
    : context_(std::move(context)), env_(std::move(env)), defaults_(defaults), shared_(std::make_shared<Shared>()) {
  shared_->page = this;
}

// Callbacks in flight may keep Shared alive longer than the page. Clearing the pointer and raising
// the generation makes them stop before they reach a destroyed object.
CloudRecLoggingInViewController::~CloudRecLoggingInViewController() {
  {
    std::lock_guard<std::mutex> l(shared_->lock);
    shared_->appear = false;
    ++shared_->generation;
    shared_->page = nullptr;
  }
  dropWait();
}

bool CloudRecLoggingInViewController::isAppear() const {
  std::lock_guard<std::mutex> l(shared_->lock);
  return shared_->appear;
}

std::string CloudRecLoggingInViewController::userCodePageURL(const std::string& pageBase,
                                                             const std::string& userCode) {
  if (!isWebAddress(pageBase)) return "";
  std::string base = pageBase;
  if (base.back() == '/') base.pop_back();
  return base + "/tv?usercode=" + cloudUrlEncode(userCode);
}

// The flag is set before the request, since current() turns answers away while it is false. The
// lock's block ends first because requestCodes() takes the same non-recursive mutex.
void CloudRecLoggingInViewController::viewDidAppear() {
  {
    std::lock_guard<std::mutex> l(shared_->lock);
    shared_->appear = true;
  }
  requestCodes();
}

void CloudRecLoggingInViewController::viewDidDisappear() {
  {
    std::lock_guard<std::mutex> l(shared_->lock);
    shared_->appear = false;
    // Clearing the flag alone is not enough: if the page appears again the flag is true once more,
    // and only the number tells an old answer from a new one.
    ++shared_->generation;
  }
  dropWait();
}

// Login keeps the page and starts over with fresh codes; back and skip finish it. Only back names
// a successor here.
void CloudRecLoggingInViewController::done(Sender sender) {
  switch (sender) {
    case Sender::kBack:
      setRepresentedObject(kCloudRecIntroductionViewController);
      FinishingViewController::done();
      return;
    case Sender::kLogin:
      requestCodes();
      return;
    case Sender::kSkip:
      FinishingViewController::done();
      return;
  }
}

// An id of 0 stands for no pending timer, so calling this again does nothing.
void CloudRecLoggingInViewController::dropWait() {
  if (wait_ && env_.cancel) env_.cancel(wait_);
  wait_ = 0;
}

void CloudRecLoggingInViewController::requestCodes() {
  quarn::UserDefaults& defaults = defaults_ ? *defaults_ : quarn::UserDefaults::standard();
  std::optional<QisRequest> request = cloudDeviceCodeRequest(defaults, kCloudSignInData);
  // Returning here leaves the generation and any pending wait as they were.
  if (!request || !env_.fetch) return;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> l(shared_->lock);
    // Raised before the transfer starts, so that answers to the earlier request or poll no longer
    // count as current.
    generation = ++shared_->generation;
  }
  dropWait();
  const std::string pageBase = defaults.string(kCloudUserCodePageURLKey).value_or("");
  // The callbacks get copies and do not capture this, because the page may be destroyed before the
  // answer arrives.
  std::shared_ptr<Shared> shared = shared_;
  CloudEnv env = env_;
  SettingsContext context = context_;
  env_.fetch(
      std::move(*request),
      [shared, env, context, pageBase, generation](const std::vector<uint8_t>& body) {
        // Checked on the transfer's thread first, which spares the parsing of an abandoned answer.
        if (!shared->current(generation)) return;
        const std::optional<quarn::Value> answer = cloudValueFromJson(body);
        if (!answer || !answer->is_dictionary()) return;
        const std::string userCode = stringMember(*answer, "UserCode");
        const std::string deviceCode = stringMember(*answer, "DeviceCode");
        // Without both codes there is nothing to enter or to poll for.
        if (userCode.empty() || deviceCode.empty()) return;
        env.onMain([shared, context, pageBase, userCode, deviceCode, generation] {
          // The page may have left, or asked for new codes, between the queueing of this work and
          // its run.
          if (!shared->current(generation)) return;
          const std::string url = userCodePageURL(pageBase, userCode);
          // A page setting that is no web address opens nothing, but polling begins all the same.
          if (!url.empty() && context.openURL) context.openURL(url);
          // The page is cleared on the main thread only, where this runs.
          if (CloudRecLoggingInViewController* page = shared->page) page->poll(deviceCode, generation);
        });
      },
      [](const QisDownloaderError&) {});
}

// Runs on the main thread, first straight after the codes arrive and then from the timer. The
// timer that led here is spent, so its id is forgotten first and dropWait() will not cancel it.
void CloudRecLoggingInViewController::poll(const std::string& deviceCode, uint64_t generation) {
  wait_ = 0;
  if (!shared_->current(generation)) return;
  quarn::UserDefaults& defaults = defaults_ ? *defaults_ : quarn::UserDefaults::standard();
  std::optional<QisRequest> request = cloudDeviceCodePoll(defaults, deviceCode);
  if (!request || !env_.fetch) return;
  std::shared_ptr<Shared> shared = shared_;
  CloudEnv env = env_;
  SettingsContext context = context_;
  env_.fetch(
      std::move(*request),
      [shared, env, context, deviceCode, generation](const std::vector<uint8_t>& body) {
        if (!shared->current(generation)) return;
        const std::optional<quarn::Value> answer = cloudValueFromJson(body);
        if (!answer) {
          // Not signed in yet: poll again after the interval, while the page is there.
          std::weak_ptr<Shared> weak = shared;
          // A weak reference, so that a waiting timer does not keep the shared state alive after
          // the page has gone.
          env.onMain([weak, env, deviceCode, generation] {
            std::shared_ptr<Shared> s = weak.lock();
            if (!s || !s->current(generation)) return;
            CloudRecLoggingInViewController* page = s->page;
            if (!page) return;
            // The id is stored in the page on the main thread, where dropWait() can cancel it when
            // the page leaves.
            page->wait_ = env.after(kPollInterval, [weak, deviceCode, generation] {
              std::shared_ptr<Shared> again = weak.lock();
              if (!again) return;
              // No generation check is needed here, as poll() makes it before sending anything.
              if (CloudRecLoggingInViewController* p = again->page) p->poll(deviceCode, generation);
            });
          });
          return;
        }
        const std::string verify = stringMember(*answer, "VerifyData");
        // Any other answer, an object without usable "VerifyData" included, ends the flow.
        if (verify.empty()) return;
        // "VerifyData" is base64 text around a second JSON object, and the user id is the "uid"
        // member of that inner object.
        const std::vector<uint8_t> inner =
            Base64Data::dataFromBase64Data(std::vector<uint8_t>(verify.begin(), verify.end()));
        const std::optional<quarn::Value> data = cloudValueFromJson(inner);
        if (!data || !data->is_dictionary()) return;
        const std::string uid = stringMember(*data, "uid");
        if (uid.empty()) return;
        // Called on the transfer's thread, before the page change is queued.
        if (context.setBaiduStorageAccountUserId) context.setBaiduStorageAccountUserId(uid);
        env.onMain([shared, context, generation] {
          if (!shared->current(generation)) return;
          CloudRecLoggingInViewController* page = shared->page;
          if (!page) return;
          // The successor is named before done(), because the host reads it during that call.
          // done() comes last, since it lets the host take this page out of the window.
          page->setRepresentedObject(kCloudRecLoggedInViewController);
          if (context.activateApplication) context.activateApplication();
          page->FinishingViewController::done();
        });
      },
      [](const QisDownloaderError&) {});
}

// Without a cloudEnv function the signing-in page gets the standard environment.
std::unique_ptr<FinishingViewController> makeCloudRecPage(const std::string& name, const SettingsContext& context) {
  if (name == kCloudRecGuideViewController) return std::make_unique<CloudRecGuideViewController>();
  if (name == kCloudRecIntroductionViewController) return std::make_unique<CloudRecIntroductionViewController>(context);
  if (name == kCloudRecRegisteredViewController) return std::make_unique<CloudRecRegisteredViewController>();
  if (name == kCloudRecLoggedInViewController) return std::make_unique<CloudRecLoggedInViewController>();
  if (name == kCloudRecLoggingInViewController)
    return std::make_unique<CloudRecLoggingInViewController>(
        context, context.cloudEnv ? context.cloudEnv() : CloudEnv::standard(), context.cloudDefaults);
  return nullptr;
}

CloudRecSettingWindowController::CloudRecSettingWindowController(SettingsContext context, double w, double h,
                                                                 PageMaker makePage, PageSize pageSize)
    : context_(std::move(context)), makePage_(std::move(makePage)), pageSize_(std::move(pageSize)) {
  // On a 1440 by 900 screen x is (1440 - 560) / 2 = 440 and y is 540 - 190 = 350, which puts the
  // centre at 0.6 of the height. Without a screen size the window is centred on the origin.
  frame_ = (w > 0 || h > 0) ? quarn::ui::Rect{(w - 560) * 0.5, h * 0.6 - 190, 560, 380}
                            : quarn::ui::Rect{-280, -190, 560, 380};
  // on_page is still empty during construction, so the owner has to read viewController() for the
  // first page.
  setGuideViewController(kCloudRecGuideViewController);
}

// Tells the page it has left, which makes the signing-in page drop its wait, and takes away its
// pointer to this delegate.
CloudRecSettingWindowController::~CloudRecSettingWindowController() {
  if (page_) {
    page_->viewDidDisappear();
    page_->setDelegate(nullptr);
  }
}

// The old page is told it disappears and loses its callbacks before the new one is made, so it can
// no longer report to this window.
void CloudRecSettingWindowController::setGuideViewController(const std::string& className) {
  if (page_) {
    page_->viewDidDisappear();
    page_->setDelegate(nullptr);
    page_->setOnChange(nullptr);
  }
  // The old page may be the one whose done() is running: it goes once that call returns.
  std::shared_ptr<FinishingViewController> old(page_.release());
  page_ = makePage_ ? makePage_(className) : nullptr;
  if (page_) {
    page_->setDelegate(this);
    fitWindow(*page_);
  }
  if (on_page) on_page();
  // This assignment destroys the page retired before. Going from guide to introduction keeps the
  // guide; going on to the signing-in page frees the guide and keeps the introduction.
  if (old) retired_ = std::move(old);
}

// The frame is 10 higher than the page: a page of 370 gives a window of 380. Without a size
// function the frame stays as it is.
void CloudRecSettingWindowController::fitWindow(const FinishingViewController& page) {
  if (!pageSize_) return;
  const quarn::ui::Rect size = pageSize_(page);
  frame_ = quarn::ui::keepTopEdge(frame_, size.width, size.height + 10);
}

void CloudRecSettingWindowController::viewControllerDidFinish(FinishingViewController* page) {
  // The name is copied out, because the call below replaces the page that holds it.
  const std::string next = page ? page->representedObject() : std::string();
  if (!next.empty()) {
    setGuideViewController(next);
    return;
  }
  const std::string account = context_.baiduStorageAccountUserId ? context_.baiduStorageAccountUserId() : "";
  if (flag(context_.settingWindowVisibleWithoutSheet) && !account.empty() && context_.showSettingWindowWithIdentifier)
    context_.showSettingWindowWithIdentifier("CloudRecSetting");
  // Comes last, so nothing of this window is touched once its owner has been told to close it.
  if (close) close();
}

}  // namespace mirsk
