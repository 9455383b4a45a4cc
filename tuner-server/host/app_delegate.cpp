#include "tuner-server/host/app_delegate.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "logging/scrivel.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/server.h"
#include "platform/power/power_notices.h"
#include "platform/power/wakeward.h"
#include "tuner-server/host/instance_slots.h"
#include "tuner-server/host/power_events.h"
#include "tuner-server/host/sm_server.h"
#include "tuner-server/host/startup.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/live/live_registration.h"
#include "tuner-server/runtime/macpd/macpd_result.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_server.h"

namespace brisca {

int parse_instance_argument(const std::vector<std::string>& args) {
  int proc = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    SMLogChar("%d=%s\n", static_cast<int>(i), args[i].c_str());
    std::vector<std::string> pieces;
    std::stringstream in(args[i]);
    std::string piece;
    while (std::getline(in, piece, ' ')) pieces.push_back(piece);
    if (pieces.size() < 2) continue;
    if (pieces[0].size() == 2 && pieces[0][0] == '-' && (pieces[0][1] == 'p' || pieces[0][1] == 'P'))
      proc = std::atoi(pieces[1].c_str());
  }
  return proc;
}

namespace {

double uptime_seconds() {
  std::ifstream in("/proc/uptime");
  double up = 0;
  in >> up;
  return up;
}

}  // namespace

struct AppDelegate::Impl {
  std::vector<std::string> args;
  quarn::RunLoop& loop = quarn::RunLoop::main();
  int proc_num = -1;
  int exit_code = kExitClean;
  std::unique_ptr<InstanceSlots> slots;
  std::unique_ptr<quarn::ipc::DistributedNotificationCenter> dnc;
  std::unique_ptr<quarn::power::Wakeward> wakeward;
  std::unique_ptr<quarn::UserDefaults> defaults;
  std::unique_ptr<PowerEvents> power;
  std::unique_ptr<SMServer> sm_server;
  std::unique_ptr<quarn::power::PowerNotices> notices;
  std::vector<quarn::NotificationCenter::ObserverId> local_observers;
  std::atomic<bool> schedule_change_pending{false};
  int signal_fd = -1;
  std::future<void> embedded;

  void terminate(const char* why) {
    SMLog("terminate: %@", why);
    loop.stop();
  }

  // The other processes learn that this server went away and the launcher restarts them.
  void disconnect_and_terminate(const char* why) {
    dnc->post(kDidDisconnectNotification);
    terminate(why);
  }

  bool launch();
  void observe();
  void start_embedded();
  void stop();
};

namespace {
// The running delegate, for the system model's final-state call (set while it runs).
std::atomic<void*> g_running{nullptr};
}  // namespace

// Called on the system model's task: the process ends. The host machine itself is never
// powered off or rebooted.
void AppDelegate::on_final_state(uint8_t kind) {
  auto* app = static_cast<AppDelegate::Impl*>(g_running.load());
  if (app == nullptr) return;
  const int code = exit_code_for_shutdown_kind(kind);
  app->loop.post([app, code, kind] {
    app->exit_code = code;
    SMLog("system shut-down kind %d", static_cast<int>(kind));
    app->terminate("system shut-down");
  });
}

bool AppDelegate::Impl::launch() {
  proc_num = parse_instance_argument(args);
  SMLogChar("proc_num (arg) = %d", proc_num);
  std::string error;
  std::string run_dir = quarn::paths::runtime_dir(&error);
  if (run_dir.empty()) {
    std::fprintf(stderr, "quarn-server: %s\n", error.c_str());
    return false;
  }
  slots = std::make_unique<InstanceSlots>(run_dir);
  if (proc_num < 0) {
    int running = slots->count_others() + 1;
    if (running == 1) proc_num = 0;
    else if (running == 2) proc_num = 1;
    else {
      SMLogChar("%d instances are running already", running - 1);
      return false;
    }
  }
  slots->hold(proc_num);
  SMLogChar("proc_num = %d", proc_num);
  SMLog("applicationDidFinishLaunching: %@", "launch");

  dnc = std::make_unique<quarn::ipc::DistributedNotificationCenter>(loop);
  defaults = std::make_unique<quarn::UserDefaults>(kServerName);
  if (proc_num == 0) {
    sm_server = std::make_unique<SMServer>(loop);
    if (!sm_server->register_name(kServerName, &error)) {
      std::fprintf(stderr, "quarn-server: cannot register %s: %s\n", kServerName, error.c_str());
      SMLog("cannot register %@", kServerName);
      return false;
    }
    wakeward = std::make_unique<quarn::power::Wakeward>("Quarn");
  }
  power = std::make_unique<PowerEvents>(wakeward.get(), *defaults);
  power->wakewardIsReady = wakeward && wakeward->setPasswordFromKeychain() == 0;
  if (sm_server) {
    sm_server->attach(power.get(), wakeward.get(),
                      [this] { disconnect_and_terminate("setIfName:"); });
  }
  observe();
  power->read_launch_markers(uptime_seconds());
  start_embedded();
  return true;
}

void AppDelegate::Impl::observe() {
  auto& center = quarn::NotificationCenter::default_center();
  local_observers.push_back(center.add_observer(
      MacPDWrapperDidDisconnectNotification, nullptr, [this](const quarn::Notification& n) {
        loop.post([this, name = n.name] {
          SMLog("macPDWrapperDidDisconnect: %@", name.c_str());
          disconnect_and_terminate("macPDWrapperDidDisconnect");
        });
      }));
  // Schedule changes are coalesced: one handling for the changes waiting at the loop's turn.
  local_observers.push_back(center.add_observer(
      kScheduleChangeNotification, nullptr, [this](const quarn::Notification&) {
        if (schedule_change_pending.exchange(true)) return;
        loop.post([this] {
          schedule_change_pending = false;
          power->scheduleChanged();
        });
      }));

  notices = std::make_unique<quarn::power::PowerNotices>(loop, [this](quarn::power::PowerNotice n) {
    switch (n) {
      case quarn::power::PowerNotice::WillSleep:
        power->systemWillSleep();
        notices->done();
        terminate("systemWillSleep");
        break;
      case quarn::power::PowerNotice::DidWake:
        power->systemDidAwake();
        break;
      case quarn::power::PowerNotice::WillShutdown:
        power->systemWillShutdown();
        notices->done();
        break;
    }
  });
  std::string error;
  if (!notices->start_logind(&error)) SMLog("no logind notices: %@", error.c_str());
  const char* inject = std::getenv("QUARN_POWER_INJECT");
  if (inject && std::string(inject) == "1") notices->start_injected(*dnc);

  dnc->add_observer(kTerminateNotification, "", [this](const quarn::ipc::DistributedNotification&) {
    terminate(kTerminateNotification);
  });
}

void AppDelegate::Impl::start_embedded() {
  auto done = std::make_shared<std::promise<void>>();
  embedded = done->get_future();
  int instance = proc_num;
  quarn::DispatchQueue::global().async([done, instance] {
    MacPD_InitTuner(instance == 0);
    // Every instance serves its own tuner-interface socket: instance 1 registers at instance
    // 0's, and instance 0 probes nothing. The media-server model's task starts the server.
    TunerIFProxy_SetStartOptions(instance, 1);
    std::string p = "-p " + std::to_string(instance);
    char empty[] = "";
    std::vector<char> option(p.begin(), p.end());
    option.push_back('\0');
    char* argv[] = {empty, option.data(), nullptr};
    // The debug console runs once the start-up released the tasks, on a terminal only.
    if (Cmain(2, argv) == 0) DbgSh_StartConsole();
    done->set_value();
  });
}

void AppDelegate::Impl::stop() {
  SMLog("applicationWillTerminate: %@", "stop");
  auto& center = quarn::NotificationCenter::default_center();
  for (auto id : local_observers) center.remove_observer(id);
  local_observers.clear();
  Brisca_RequestStop();
  // The start-up may be waiting for a tuner to set the amplifier (five 3 s waits while none is
  // connected, as a second instance without one is): the stop ends those waits.
  MacPD_cancelWaits();
  if (embedded.valid()) embedded.wait();
  DbgSh_StopConsole();
  TunerIFProxyServer_StopDaemon();
  TunerIFProxy::StopAllConnections();
  TunerIFProxyClient_Reset();
  Brisca_StopModels();
  MacPD_shutdownTuner();
  notices.reset();
  if (sm_server) sm_server->unregister();
  sm_server.reset();
  dnc.reset();
  if (defaults) defaults->synchronize();
  quarn::UserDefaults::standard().synchronize();
}

AppDelegate::AppDelegate(std::vector<std::string> args) : impl_(std::make_unique<Impl>()) {
  impl_->args = std::move(args);
}

AppDelegate::~AppDelegate() = default;

int AppDelegate::run() {
  // SIGTERM and SIGINT end the process like the terminate notification.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  impl_->signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (impl_->signal_fd >= 0) {
    impl_->loop.add_fd(impl_->signal_fd, EPOLLIN, [this](uint32_t) {
      struct signalfd_siginfo info {};
      while (read(impl_->signal_fd, &info, sizeof info) == sizeof info) {
      }
      impl_->terminate("signal");
    });
  }
  g_running = impl_.get();
  DRTPF_Model_System_SetFinalStateHandler(on_final_state);
  if (!impl_->launch()) {
    DRTPF_Model_System_SetFinalStateHandler(nullptr);
    g_running = nullptr;
    impl_->stop();
    return kExitRefused;
  }
  impl_->loop.run();
  impl_->stop();
  DRTPF_Model_System_SetFinalStateHandler(nullptr);
  g_running = nullptr;
  if (impl_->signal_fd >= 0) {
    impl_->loop.remove_fd(impl_->signal_fd);
    close(impl_->signal_fd);
  }
  return impl_->exit_code;
}

}  // namespace brisca

extern "C" int BriscaSystemGarro_Main(int argc, char** argv) {
  // The server's bundle names the process's defaults domain; its resources (the default
  // preference block) are the install's shared resources.
  if (quarn::Bundle::main().identifier().empty())
    quarn::Bundle::set_main(quarn::Bundle(brisca::kServerName, quarn::install::resources_dir()));
  Brisca_RegisterBuiltinModels();
  Brisca_RegisterDeviceLayer();
  DRTPF_Model_Live_Register();
  DRTPF_Model_Recorder_Register();
  std::vector<std::string> args(argv, argv + argc);
  int code;
  {
    brisca::AppDelegate app(std::move(args));
    code = app.run();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Shared queues and loops may still hold idle threads; the process ends without running
  // static destructors over them.
  _exit(code);
}
