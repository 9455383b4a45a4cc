#include "tv-app/shell/daemon_access.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/test_clock.h"
#include "platform/ipc/connection.h"
#include "platform/process/supervisor.h"
#include "platform/ui/application.h"
#include "tv-app/model/control.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/quit.h"
#include "tv-app/shell/wd_alert.h"

using quarn::Array;
using quarn::Value;

namespace mirsk {

namespace {

constexpr int64_t kLinkDeadlineMs = 60000;
constexpr int kRetryPauseMs = 100;

// The client object the server keeps for us: our identity, so removeClient: finds it again.
Value client_id() { return Value("tavrel.Kelvane:" + std::to_string(::getpid())); }

bool application_running(const std::string& bundle_id) {
  quarn::process::Supervisor supervisor;
  supervisor.add_application(kQuarnServerBundleId, "quarn-server");
  return supervisor.count(bundle_id) > 0;
}

// The body of terminateApp: on the main thread.
void link_loss_reaction() {
  const bool other_server = DaemonAccess::sharedInstance().isExistKelvaneServer();
  runAlertMainWithAbortTimer(localizedString("ERR_DEVICE_DISCONNECTED"),
                             localizedString(other_server ? "ERR_DEVICE_DISCONNECTED_INFO2"
                                                          : "ERR_DEVICE_DISCONNECTED_INFO"),
                             localizedString("OK"), "", "", 10.0);
  quitApplication();
}

}  // namespace

std::string GetHelperPath() {
  quarn::process::Supervisor supervisor;
  return supervisor.program_path("quarn-helper");
}

std::string GetHelperUrl() {
  const std::string path = GetHelperPath();
  return path.empty() ? "" : "file://" + path;
}

void terminateApp() { quarn::DispatchQueue::main().async(link_loss_reaction); }

uint32_t helperVersionFromString(const std::string& version) {
  uint32_t out = 0;
  size_t start = 0;
  for (int shift = 24; shift >= 8 && start <= version.size(); shift -= 8) {
    size_t end = version.find('.', start);
    const std::string part = version.substr(start, end == std::string::npos ? std::string::npos : end - start);
    out |= (static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10)) & 0xFF) << shift;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// One link: the connection and whether its loss has been handled.
struct DaemonAccess::Link {
  std::shared_ptr<quarn::ipc::Connection> connection;
  std::atomic<bool> lost{false};
  std::mutex call_mutex;  // one call at a time, as the connection serialises them anyway
};

DaemonAccess& DaemonAccess::sharedInstance() {
  static DaemonAccess* instance = new DaemonAccess(Options{});  // lives for the process
  return *instance;
}

DaemonAccess::DaemonAccess(Options options) : options_(std::move(options)) {
  if (!options_.steady_ms) options_.steady_ms = [] { return quarn::test_clock::steady_ms(); };
  if (!options_.sleep_ms) {
    options_.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (!options_.on_link_lost) options_.on_link_lost = link_loss_reaction;
  if (!options_.application_running) options_.application_running = application_running;
  // Only the death of our own link counts: other connections of the process may die while
  // the server runs on.
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      quarn::ipc::kConnectionDidDieNotification, nullptr, [this](const quarn::Notification& n) {
        std::shared_ptr<Link> link = current();
        if (link && n.sender == link->connection.get()) {
          std::fprintf(stderr, "daemon access: the link to the server died\n");
          lose(link);
        }
      });
}

DaemonAccess::~DaemonAccess() {
  quarn::NotificationCenter::default_center().remove_observer(observer_);
  endDaemon();
}

std::shared_ptr<DaemonAccess::Link> DaemonAccess::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_;
}

void DaemonAccess::lose(const std::shared_ptr<Link>& link) {
  if (link->lost.exchange(true)) return;  // one reaction per link
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_ == link) link_.reset();
  }
  // The connection may be reporting its death right now: it is released on the main queue,
  // after the report has returned.
  auto reaction = options_.on_link_lost;
  quarn::DispatchQueue::main().async([link, reaction] { reaction(); });
}

bool DaemonAccess::startDaemon() {
  if (current()) return true;
  const int64_t deadline = options_.steady_ms() + kLinkDeadlineMs;
  std::unique_ptr<quarn::ipc::Connection> connection;
  while (options_.steady_ms() < deadline) {
    connection = quarn::ipc::Connection::connect(options_.name, nullptr,
                                                 std::chrono::milliseconds(2000));
    if (connection) break;
    // A quit asked meanwhile (SIGTERM) ends the retries: they run on the main thread, which
    // runs the quit sequence only after them.
    if (quarn::ui::Application::quitting()) break;
    options_.sleep_ms(kRetryPauseMs);
  }
  if (!connection) return false;
  auto link = std::make_shared<Link>();
  link->connection = std::move(connection);
  // The server's going away is noticed between calls too, on the main loop.
  link->connection->watch(quarn::RunLoop::main());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = link;
  }
  bool failed = false;
  call("registerClient:", {client_id()}, &failed);
  return !failed;
}

bool DaemonAccess::endDaemon() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = std::move(link_);
  }
  if (!link) return true;
  link->lost = true;  // its death from here on is ours, not a loss
  std::lock_guard<std::mutex> calls(link->call_mutex);
  const std::chrono::milliseconds bound = options_.call_timeout.count() < 0
                                               ? quarn::ipc::Connection::kDefaultTimeout
                                               : options_.call_timeout;
  link->connection->call("removeClient:", {client_id()}, nullptr, bound);
  link->connection->invalidate();
  return true;
}

bool DaemonAccess::isStarted() const { return current() != nullptr; }

bool DaemonAccess::isDaemonExist() const { return options_.application_running(kQuarnServerBundleId); }

bool DaemonAccess::isExistKelvaneServer() const {
  return options_.application_running(kKelvaneServerBundleId);
}

bool DaemonAccess::isServerReady() {
  return getTunerConnectionState() == 0 || Control::sharedInstance().isPairedInLocalTuner();
}

std::optional<Value> DaemonAccess::call(const std::string& method, Array args, bool* failed) {
  if (failed) *failed = false;
  std::shared_ptr<Link> link = current();
  if (!link) return std::nullopt;
  Array results;
  quarn::ipc::Status status;
  {
    std::lock_guard<std::mutex> lock(link->call_mutex);
    status = link->connection->call(method, args, &results, options_.call_timeout);
  }
  if (status != quarn::ipc::Status::Ok) {
    // Which call ended the link, and how: the application quits after it.
    std::fprintf(stderr, "daemon access: %s failed (%s): the link to the server is lost\n", method.c_str(),
                 quarn::ipc::status_name(status));
    if (failed) *failed = true;
    lose(link);
    return std::nullopt;
  }
  return results.empty() ? Value() : results[0];
}

int64_t DaemonAccess::getTunerConnectionState() {
  auto v = call("getTunerConnectionState", {}, nullptr);
  return v && v->is_number() ? v->to_integer() : 2;
}

bool DaemonAccess::wakewardIsReady() {
  auto v = call("wakewardIsReady", {}, nullptr);
  return v && v->to_bool();
}

int64_t DaemonAccess::setPassword(const std::string& password, const std::string& username) {
  bool failed = false;
  auto v = call("setPassword:andUsername:", {Value(password), Value(username)}, &failed);
  if (!v) return failed ? -1 : 0;
  return v->is_number() ? v->to_integer() : -1;
}

std::optional<std::string> DaemonAccess::serialNumber() {
  auto v = call("serialNumber", {}, nullptr);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

std::optional<std::string> DaemonAccess::shareName() {
  auto v = call("shareName", {}, nullptr);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

std::optional<std::string> DaemonAccess::recVolumePath() {
  auto v = call("recVolumePath", {}, nullptr);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

bool DaemonAccess::setRecVolumePath(const std::string& path) {
  auto v = call("setRecVolumePath:", {Value(path)}, nullptr);
  return v && v->to_bool();
}

void DaemonAccess::setIfName(const std::string& name) { call("setIfName:", {Value(name)}, nullptr); }

std::optional<std::string> DaemonAccess::ifName() {
  auto v = call("ifName", {}, nullptr);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

bool DaemonAccess::deleteAllContent() {
  auto v = call("deleteAllContent", {}, nullptr);
  return v && v->to_bool();
}

uint32_t DaemonAccess::getExpectedHelperVersion() const {
  auto bundle = quarn::Bundle::named("quarn-helper");
  if (!bundle) return 0;
  return helperVersionFromString(bundle->info_string("CFBundleShortVersionString"));
}

}  // namespace mirsk
