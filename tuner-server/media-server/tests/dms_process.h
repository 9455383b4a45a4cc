// Process tests of quarn-dms: starting the programs with their output in a log, waiting for
// their end, and the set a live check runs against.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"

extern char** environ;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_exit(pid_t pid, int seconds) {
  int status = -1;
  bool ended = quarn::testing::wait_for([&] {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) != pid) return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }, seconds);
  return ended ? status : -1;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A SOAP action of the vendor service X_BriscaControl at its control URL: the body and, on its
// last line, the HTTP status. `runner` goes in front of curl (another user's setpriv, ...) and
// `curl_options` after it (--interface ADDRESS, ...).
[[maybe_unused]] std::string vendor_soap(const std::string& control, const std::string& action,
                                         const std::string& args, const std::string& runner = "",
                                         const std::string& curl_options = "") {
  const std::string type = "urn:schemas-tavrel-com:service:X_BriscaControl:1";
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action +
      " xmlns:u=\"" + type + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
  return quarn::testing::command_output(
      runner + "curl -s -m 60 " + curl_options + " -w '\\n%{http_code}' -H 'Content-Type: text/xml; "
      "charset=\"utf-8\"' -H 'SOAPACTION: \"" + type + "#" + action + "\"' --data '" + body + "' " + control);
}

// The set a live check runs against, inside the test's private network namespace: loopback
// up with multicast, a tsgen default broadcast below the test's home, the driver proxy on the
// simulated tuner, quarn-server "-p 0" and quarn-dms "-p 2", waited for until quarn-dms
// publishes its description. The destructor stops them, media server first.
class LiveSet {
 public:
  LiveSet() = default;
  LiveSet(const LiveSet&) = delete;
  LiveSet& operator=(const LiveSet&) = delete;
  ~LiveSet() {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0 && ::kill(p, SIGTERM) == 0) wait_exit(p, 20);
  }

  // tsgen_options: more of tsgen's options (another length, a time). Empty on success, else
  // what failed. The broadcast's media (what ffmpeg encodes, most of tsgen's time) are shared
  // with the other test programs of the build.
  std::string start(const std::string& tsgen_options = "--seconds 4") {
    using quarn::testing::bin_dir;
    if (std::system("ip link set lo up && ip link set lo multicast on") != 0) return "no loopback";
    home = quarn::testing::home();
    broadcast = home + "/broadcast";
    if (std::system((bin_dir() + "/tsgen --preset default " + tsgen_options + " --cache '" + bin_dir() +
                     "/tsgen-cache' --out " + broadcast + " > /dev/null 2>&1").c_str()) != 0)
      return "tsgen failed";
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const std::string socket = quarn::paths::runtime_dir() + "/usbdriver_if_proxy_private_socket_" +
                               std::to_string(::geteuid());
    driver_ = spawn({bin_dir() + "/UsbOstraDriver"}, home + "/driver.log");
    if (!quarn::testing::wait_for([&] { return exists(socket); })) return "the driver proxy did not start";
    server_ = spawn({bin_dir() + "/quarn-server", "-p 0"}, home + "/server.log");
    dms_ = spawn({bin_dir() + "/quarn-dms", "-p 2"}, home + "/dms.log");
    if (!quarn::testing::wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; }, 60))
      return "quarn-dms published no description: " + log("dms.log").substr(0, 20000);
    return "";
  }

  // Runs a check (its command line) with its output in home/<log_name>: its exit status, or -1
  // when it did not end within seconds.
  int run(const std::vector<std::string>& args, const std::string& log_name, int seconds) const {
    const pid_t p = spawn(args, home + "/" + log_name);
    return p > 0 ? wait_exit(p, seconds) : -1;
  }

  std::string log(const std::string& name) const { return quarn::testing::read_text(home + "/" + name); }

  std::string home, broadcast;

 private:
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

}  // namespace
