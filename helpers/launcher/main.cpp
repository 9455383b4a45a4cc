// quarn-helper: the helper launcher. Runs the watch until SIGTERM, SIGINT or SIGHUP (the end
// of the session), then stops the background processes and exits 0. `quarn-helper --version`
// prints the suite's version (the media server's firmware version) and exits.
#include <signal.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "helpers/launcher/app_delegate.h"
#include "platform/foundation/paths.h"
#include "platform/process/supervisor.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("quarn-helper %s\n", QUARN_VERSION);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "usage: quarn-helper [--version]\n");
    return 2;
  }
  openlog("quarn-helper", LOG_PID | LOG_PERROR, LOG_USER);
  syslog(LOG_INFO, "version %s", QUARN_VERSION);
  // Blocked before any thread starts, so only sigwait below sees them; children get a clean
  // mask from the supervisor.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
  // sigwait: the three get their default action back before they are blocked.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::string runtime = quarn::paths::runtime_dir(&error);
  if (runtime.empty()) {
    syslog(LOG_ERR, "runtime directory: %s", error.c_str());
    return 1;
  }
  quarn::process::Supervisor supervisor("", runtime);
  launcher::AppDelegate delegate(supervisor);
  delegate.applicationDidFinishLaunching();
  int sig = 0;
  sigwait(&set, &sig);
  syslog(LOG_INFO, "signal %d: stopping", sig);
  delegate.shutdown();
  closelog();
  return 0;
}
