#include "tv-app/shell/daemon_access.h"

#include <unistd.h>

#include <algorithm>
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
  std::fprintf(stderr, "daemon access: the link is lost: ERR_DEVICE_DISCONNECTED (%s)\n",
               other_server ? "ERR_DEVICE_DISCONNECTED_INFO2" : "ERR_DEVICE_DISCONNECTED_INFO");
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

// One link: its connection (replaced when a call links again) and whether its loss has been
// handled.
struct DaemonAccess::Link {
  std::mutex call_mutex;  // one call at a time; guards `connection`
  std::shared_ptr<quarn::ipc::Connection> connection;
  std::atomic<quarn::ipc::Connection*> current{nullptr};  // the connection, for the death observer
  std::atomic<int> calling{0};    // calls in flight: a death during one is that call's to judge
  std::atomic<bool> rechecking{false};
  std::atomic<bool> lost{false};
};

struct DaemonAccess::Core : std::enable_shared_from_this<Core> {
  Options options;
  mutable std::mutex mutex;
  std::shared_ptr<Link> link;

  std::shared_ptr<Link> current() const {
    std::lock_guard<std::mutex> lock(mutex);
    return link;
  }
  bool serverRuns() const { return options.application_running(kQuarnServerBundleId); }

  void lose(const std::shared_ptr<Link>& l) {
    if (l->lost.exchange(true)) return;  // one reaction per link
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (link == l) link.reset();
    }
    // The connection may be reporting its death right now: it is released on the main queue,
    // after the report has returned.
    auto reaction = options.on_link_lost;
    quarn::DispatchQueue::main().async([l, reaction] { reaction(); });
  }

  // A new connection for the link, registered (call_mutex held); false when the server does
  // not answer within the bound.
  bool relink_locked(Link& l) {
    const auto bound = std::min(options.call_timeout, std::chrono::milliseconds(2000));
    std::shared_ptr<quarn::ipc::Connection> c = quarn::ipc::Connection::connect(options.name, nullptr, bound);
    if (!c) return false;
    c->watch(quarn::RunLoop::main());
    if (c->call("registerClient:", {client_id()}, nullptr, options.call_timeout) != quarn::ipc::Status::Ok) {
      c->invalidate();
      return false;
    }
    l.connection = std::move(c);
    l.current = l.connection.get();
    std::fprintf(stderr, "daemon access: linked to the server again\n");
    return true;
  }

  // The link's connection died outside a call. While the server application runs this changes
  // nothing (the next call links again); it is looked at again each interval until it is
  // linked again or the application has gone.
  void connectionDied(const std::shared_ptr<Link>& l) {
    if (l->lost.load()) return;
    if (!serverRuns()) {
      std::fprintf(stderr, "daemon access: the link to the server died and the server is gone\n");
      lose(l);
      return;
    }
    std::fprintf(stderr, "daemon access: the link's connection died; the server still runs\n");
    scheduleRecheck(l);
  }
  void scheduleRecheck(const std::shared_ptr<Link>& l) {
    if (l->rechecking.exchange(true)) return;
    std::weak_ptr<Core> weakCore = weak_from_this();
    std::weak_ptr<Link> weakLink = l;
    quarn::DispatchQueue::main().after(options.recheck_interval, [weakCore, weakLink] {
      auto core = weakCore.lock();
      auto link = weakLink.lock();
      if (!core || !link) return;
      link->rechecking = false;
      if (link->lost.load() || core->current() != link) return;
      quarn::ipc::Connection* c = link->current.load();
      if (c && c->valid()) return;  // linked again by a call
      if (!core->serverRuns()) {
        std::fprintf(stderr, "daemon access: the server is gone\n");
        core->lose(link);
        return;
      }
      core->scheduleRecheck(link);
    });
  }
};

DaemonAccess& DaemonAccess::sharedInstance() {
  static DaemonAccess* instance = new DaemonAccess(Options{});  // lives for the process
  return *instance;
}

DaemonAccess::DaemonAccess(Options options) : core_(std::make_shared<Core>()) {
  Options& o = core_->options;
  o = std::move(options);
  if (!o.steady_ms) o.steady_ms = [] { return quarn::test_clock::steady_ms(); };
  if (!o.sleep_ms) {
    o.sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  }
  if (!o.on_link_lost) o.on_link_lost = link_loss_reaction;
  if (!o.application_running) o.application_running = application_running;
  if (o.call_timeout.count() < 0) o.call_timeout = std::chrono::milliseconds(30000);
  // Only the death of our own link's connection counts, and only outside a call of it (a call
  // judges its own failure): other connections of the process may die while the server runs.
  std::weak_ptr<Core> weak = core_;
  observer_ = quarn::NotificationCenter::default_center().add_observer(
      quarn::ipc::kConnectionDidDieNotification, nullptr, [weak](const quarn::Notification& n) {
        std::shared_ptr<Core> core = weak.lock();
        std::shared_ptr<Link> link = core ? core->current() : nullptr;
        if (!link || n.sender != link->current.load() || link->calling.load() > 0) return;
        core->connectionDied(link);
      });
}

DaemonAccess::~DaemonAccess() {
  quarn::NotificationCenter::default_center().remove_observer(observer_);
  endDaemon();
}

bool DaemonAccess::startDaemon() {
  if (core_->current()) return true;
  const Options& o = core_->options;
  const int64_t deadline = o.steady_ms() + kLinkDeadlineMs;
  std::unique_ptr<quarn::ipc::Connection> connection;
  while (o.steady_ms() < deadline) {
    connection = quarn::ipc::Connection::connect(o.name, nullptr, std::chrono::milliseconds(2000));
    if (connection) break;
    // A quit asked meanwhile (SIGTERM) ends the retries: they run on the main thread, which
    // runs the quit sequence only after them.
    if (quarn::ui::Application::quitting()) break;
    o.sleep_ms(kRetryPauseMs);
  }
  if (!connection) return false;
  auto link = std::make_shared<Link>();
  link->connection = std::move(connection);
  link->current = link->connection.get();
  // The server's going away is noticed between calls too, on the main loop.
  link->connection->watch(quarn::RunLoop::main());
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->link = link;
  }
  bool failed = false;
  call("registerClient:", {client_id()}, &failed);
  return !failed;
}

bool DaemonAccess::endDaemon() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    link = std::move(core_->link);
  }
  if (!link) return true;
  link->lost = true;  // its death from here on is ours, not a loss
  std::lock_guard<std::mutex> calls(link->call_mutex);
  if (link->connection && link->connection->valid()) {
    link->connection->call("removeClient:", {client_id()}, nullptr,
                           std::min(core_->options.call_timeout, quarn::ipc::Connection::kDefaultTimeout));
    link->connection->invalidate();
  }
  return true;
}

bool DaemonAccess::isStarted() const { return core_->current() != nullptr; }

bool DaemonAccess::isDaemonExist() const { return core_->serverRuns(); }

bool DaemonAccess::isExistKelvaneServer() const {
  return core_->options.application_running(kKelvaneServerBundleId);
}

bool DaemonAccess::isServerReady() {
  return getTunerConnectionState() == 0 || Control::sharedInstance().isPairedInLocalTuner();
}

std::optional<Value> DaemonAccess::call(const std::string& method, Array args, bool* failed) {
  if (failed) *failed = false;
  std::shared_ptr<Link> link = core_->current();
  if (!link) return std::nullopt;
  Array results;
  quarn::ipc::Status status = quarn::ipc::Status::Ok;
  {
    std::lock_guard<std::mutex> lock(link->call_mutex);
    ++link->calling;
    // A connection that died (a timed-out call, a death while the server ran on) is made
    // anew first; a server that does not answer yet fails this call only.
    if (!link->connection || !link->connection->valid()) {
      if (!core_->relink_locked(*link)) status = quarn::ipc::Status::Timeout;
    }
    if (status == quarn::ipc::Status::Ok)
      status = link->connection->call(method, args, &results, core_->options.call_timeout);
    --link->calling;
  }
  if (status == quarn::ipc::Status::Ok) return results.empty() ? Value() : results[0];
  if (failed) *failed = true;
  // A time-out asks first whether the server still runs: a slow or stalled one is no lost link.
  if (status == quarn::ipc::Status::Timeout && core_->serverRuns()) {
    std::fprintf(stderr, "daemon access: %s timed out; the server still runs, the link stays\n", method.c_str());
    return std::nullopt;
  }
  // Which call ended the link, and how: the application quits after it.
  std::fprintf(stderr, "daemon access: %s failed (%s): the link to the server is lost\n", method.c_str(),
               quarn::ipc::status_name(status));
  core_->lose(link);
  return std::nullopt;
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
