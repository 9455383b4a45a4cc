// quarn-dms: the media server, started by the helper launcher with the one argument "-p 2".
// It ends on SIGTERM, SIGINT and on the distributed notification
// "tavrel.Kelvane-DMS.terminateNotification", removing its sockets.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "tuner-server/media-server/dms/dms_app.h"
#include "tuner-server/media-server/dms_main.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

constexpr const char* kTerminateNotification = "tavrel.Kelvane-DMS.terminateNotification";
constexpr const char* kServerBundle = "tavrel.Quarn-Server";

quarn::dms_app::Settings load_settings() {
  quarn::dms_app::Settings s;
  // The settings the media-server model stored in the tuner server's saved data.
  uint32_t length = 0;
  if (MacPD_isExistSavedData(kDmsConfigSavedName, &length) && length > 0 && length < 65536) {
    std::string text(length, '\0');
    uint32_t got = 0;
    MacPD_LoadData(kDmsConfigSavedName, text.data(), length, &got);
    text.resize(std::min(got, length));
    quarn::dms_app::ParseConfigText(text, &s);
  }
  quarn::UserDefaults own(quarn::dms_app::kDmsDomain, quarn::paths::defaults_dir());
  if (auto a = own.string("ListenAddress"); a && !a->empty()) s.listen_address = *a;
  s.allow_remote_edits = own.boolean("AllowRemoteEdits");
  s.allow_remote_control = own.boolean("AllowRemoteControl");
  if (auto d = own.string("VendorDomain"); d && !d->empty()) s.vendor_domain = *d;
  if (auto m = own.string("ModelName"); m && !m->empty()) s.model_name = *m;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // "-p 2" as one argument (the launcher's form) or as two.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "-p", 2) != 0 && (i == 1 || std::strcmp(argv[i - 1], "-p") != 0))
      std::fprintf(stderr, "quarn-dms: ignoring argument %s\n", argv[i]);
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // The saved data read here is the tuner server's (instance 0's domain).
  quarn::Bundle::set_main(quarn::Bundle(kServerBundle, quarn::install::resources_dir()));
  std::atomic<bool> stop{false};

  quarn::RunLoop loop;
  std::thread loop_thread([&] { loop.run(); });
  auto dnc = std::make_unique<quarn::ipc::DistributedNotificationCenter>(loop);
  dnc->add_observer(kTerminateNotification, "", [&](const quarn::ipc::DistributedNotification&) {
    stop = true;
    kill(getpid(), SIGTERM);
  });

  // Signals are taken by this thread; the start below may wait for the tuner server.
  std::thread signals([&] {
    int sig = 0;
    sigwait(&set, &sig);
    stop = true;
  });

  quarn::dms_app::MediaServerApp app;
  std::string error;
  int rc = 0;
  if (!app.Start(load_settings, stop, &error)) {
    if (!stop) {
      std::fprintf(stderr, "quarn-dms: %s\n", error.c_str());
      rc = 1;
      stop = true;
      kill(getpid(), SIGTERM);
    }
  }
  signals.join();
  app.Stop();
  loop.stop();
  loop_thread.join();
  dnc.reset();  // the loop no longer runs
  return rc;
}
