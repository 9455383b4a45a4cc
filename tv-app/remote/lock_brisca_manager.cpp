#include "tv-app/remote/lock_brisca_manager.h"

#include <stdio.h>

#include <random>
#include <thread>

#include "platform/defaults/user_defaults.h"

namespace mirsk {

namespace {

constexpr int kUpnpInvalidAction = 401;
constexpr int kUpnpActionFailed = 501;

bool resultIsYes(const ActionArguments& out) {
  for (const auto& [name, value] : out)
    if (name == "result") return std::strtoull(value.c_str(), nullptr, 10) != 0;
  return false;
}

std::string newUuid() {
  std::random_device rd;
  uint8_t b[16];
  for (auto& x : b) x = static_cast<uint8_t>(rd());
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // variant 1
  char text[37];
  snprintf(text, sizeof text,
           "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
  return text;
}

std::mutex g_lockManagerLock;
std::unique_ptr<LockBriscaManager> g_lockManager;

}  // namespace

// ---- vendor actions ----

BriscaLockActions::BriscaLockActions(std::string serviceId, Invoke invoke, Pause pause)
    : serviceId_(std::move(serviceId)), invoke_(std::move(invoke)), pause_(std::move(pause)) {
  if (!pause_) pause_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

bool BriscaLockActions::lockWithRetries(const char* action, const ActionArguments& in,
                                        std::atomic<bool>& unknown, bool grantOn501) {
  if (unknown) return true;
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    if (attempt > 0) pause_(std::chrono::seconds(1));
    // The control point fills only the out-arguments named beforehand.
    ActionArguments out{{"result", ""}};
    const int rc = invoke_ ? invoke_(serviceId_.c_str(), action, in, out) : -1;
    if (rc == 0) return resultIsYes(out);
    if (rc == kUpnpInvalidAction) {
      unknown = true;
      return true;
    }
    if (attempt == 0 && grantOn501 && rc == kUpnpActionFailed) return true;
    fprintf(stderr, "tuner lock: %s failed (%d), attempt %d\n", action, rc, attempt + 1);
  }
  return false;
}

bool BriscaLockActions::check(const char* action, const ActionArguments& in) {
  ActionArguments out{{"result", ""}};
  const int rc = invoke_ ? invoke_(serviceId_.c_str(), action, in, out) : -1;
  if (rc != 0) {
    fprintf(stderr, "tuner lock: %s failed (%d)\n", action, rc);
    return false;
  }
  return resultIsYes(out);
}

bool BriscaLockActions::lockBrisca(const std::string& uniqueID) {
  return lockWithRetries("X_LockBrisca", {{"uniqueID", uniqueID}}, lockUnknown_, false);
}

void BriscaLockActions::unlockBrisca(const std::string& uniqueID) {
  ActionArguments out;
  const int rc = invoke_ ? invoke_(serviceId_.c_str(), "X_UnlockBrisca", {{"uniqueID", uniqueID}}, out) : -1;
  if (rc != 0) fprintf(stderr, "tuner lock: X_UnlockBrisca failed (%d)\n", rc);
}

bool BriscaLockActions::checkLockBrisca() { return check("X_CheckLockBrisca", {}); }

bool BriscaLockActions::lockBriscaForContent(const std::string& uniqueID,
                                             const std::string& contentRes) {
  return lockWithRetries("X_LockBriscaForContent",
                         {{"uniqueID", uniqueID}, {"contentRes", contentRes}}, contentLockUnknown_,
                         true);
}

void BriscaLockActions::unlockBriscaForContent(const std::string& uniqueID,
                                               const std::string& contentRes) {
  ActionArguments out;
  const int rc = invoke_ ? invoke_(serviceId_.c_str(), "X_UnlockBriscaForContent",
                                   {{"uniqueID", uniqueID}, {"contentRes", contentRes}}, out)
                         : -1;
  if (rc != 0) fprintf(stderr, "tuner lock: X_UnlockBriscaForContent failed (%d)\n", rc);
}

bool BriscaLockActions::checkLockBriscaForContent(const std::string& contentRes) {
  return check("X_CheckLockBriscaForContent", {{"contentRes", contentRes}});
}

void BriscaLockActions::forgetUnsupported() {
  lockUnknown_ = false;
  contentLockUnknown_ = false;
}

// ---- the manager ----

LockBriscaManager& LockBriscaManager::sharedInstance() {
  std::lock_guard<std::mutex> g(g_lockManagerLock);
  if (!g_lockManager) g_lockManager = std::make_unique<LockBriscaManager>(Options{});
  return *g_lockManager;
}

void LockBriscaManager::resetSharedInstance() {
  std::lock_guard<std::mutex> g(g_lockManagerLock);
  g_lockManager.reset();
}

LockBriscaManager::LockBriscaManager(Options options)
    : options_(options),
      loop_(options.loop ? *options.loop : quarn::RunLoop::main()),
      serial_(quarn::DispatchQueue::serial("tuner-lock")) {}

LockBriscaManager::~LockBriscaManager() {
  generation_++;
  contentGeneration_++;
  if (timer_) loop_.cancel_timer(timer_);
  if (timerForContent_) loop_.cancel_timer(timerForContent_);
  serial_.reset();  // joins after the work in flight
}

void LockBriscaManager::setTarget(std::shared_ptr<LockTarget> target) {
  std::lock_guard<std::mutex> g(lock_);
  target_ = std::move(target);
}

std::shared_ptr<LockTarget> LockBriscaManager::target() const {
  std::lock_guard<std::mutex> g(lock_);
  return target_;
}

int LockBriscaManager::lockMode() const {
  std::lock_guard<std::mutex> g(lock_);
  return lockMode_;
}

int LockBriscaManager::lockModeForContent() const {
  std::lock_guard<std::mutex> g(lock_);
  return lockModeForContent_;
}

std::string LockBriscaManager::lockBriscaUniqueID() {
  static std::mutex idLock;
  std::lock_guard<std::mutex> g(idLock);
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  if (auto id = defaults.string(kUDKeyForLockBriscaUniqueID)) return *id;
  const std::string id = newUuid();
  defaults.set(kUDKeyForLockBriscaUniqueID, quarn::Value(id));
  defaults.synchronize();
  return id;
}

void LockBriscaManager::startLockBriscaTimer() {
  if (!loop_.is_current()) {
    loop_.post([this] { startLockBriscaTimer(); });
    return;
  }
  if (timer_) loop_.cancel_timer(timer_);
  generation_++;
  timer_ = loop_.add_timer(options_.interval, options_.interval, [this] { updateTimer(); });
  updateTimer();
}

void LockBriscaManager::stopLockBriscaTimer() {
  if (!loop_.is_current()) {
    loop_.post([this] { stopLockBriscaTimer(); });
    return;
  }
  if (timer_) loop_.cancel_timer(timer_);
  timer_ = 0;
  generation_++;
  // Behind any renewal in flight, so the release is the last word to the tuner.
  serial_->sync([this] {
    if (auto t = target()) t->unlockBrisca(lockBriscaUniqueID());
  });
}

void LockBriscaManager::updateTimer() {
  const uint64_t generation = generation_.load();
  serial_->async([this, generation] {
    if (generation != generation_.load()) return;  // stopped or restarted since
    const bool granted = lockBrisca();
    std::lock_guard<std::mutex> g(lock_);
    lockMode_ = granted ? 1 : 2;
  });
}

void LockBriscaManager::startLockBriscaForContentTimer(const std::string& contentRes) {
  if (!loop_.is_current()) {
    loop_.post([this, contentRes] { startLockBriscaForContentTimer(contentRes); });
    return;
  }
  if (timerForContent_) loop_.cancel_timer(timerForContent_);
  contentGeneration_++;
  timerForContent_ = loop_.add_timer(options_.interval, options_.interval,
                                     [this, contentRes] { updateTimerForContent(contentRes); });
  updateTimerForContent(contentRes);
}

void LockBriscaManager::stopLockBriscaForContentTimer(const std::string& contentRes) {
  if (!loop_.is_current()) {
    loop_.post([this, contentRes] { stopLockBriscaForContentTimer(contentRes); });
    return;
  }
  if (timerForContent_) loop_.cancel_timer(timerForContent_);
  timerForContent_ = 0;
  contentGeneration_++;
  serial_->sync([this, &contentRes] {
    if (auto t = target()) t->unlockBriscaForContent(lockBriscaUniqueID(), contentRes);
  });
}

void LockBriscaManager::updateTimerForContent(const std::string& contentRes) {
  const uint64_t generation = contentGeneration_.load();
  serial_->async([this, generation, contentRes] {
    if (generation != contentGeneration_.load()) return;
    const bool granted = lockBriscaForContent(contentRes);
    std::lock_guard<std::mutex> g(lock_);
    lockModeForContent_ = granted ? 1 : 2;
  });
}

bool LockBriscaManager::lockBrisca() {
  auto t = target();
  return t && t->lockBrisca(lockBriscaUniqueID());
}

bool LockBriscaManager::checkLockBrisca() {
  auto t = target();
  return t && t->checkLockBrisca();
}

bool LockBriscaManager::lockBriscaForContent(const std::string& contentRes) {
  auto t = target();
  return t && t->lockBriscaForContent(lockBriscaUniqueID(), contentRes);
}

bool LockBriscaManager::checkLockBriscaForContent(const std::string& contentRes) {
  auto t = target();
  return t && t->checkLockBriscaForContent(contentRes);
}

void LockBriscaManager::drain() {
  serial_->sync([] {});
}

}  // namespace mirsk
