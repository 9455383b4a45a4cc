// A disc-writer stand-in for the hand-off tests, installed as quarn-disc-writer in a test's
// libexec directory. It observes "tavrel.Kelvane.sendToContentsNotification" and appends each
// one's user information as one JSON line to $QUARN_HOME/disc-writer-peer.jsonl, then, as
// its main window is "shown", posts "tavrel.Tolva.didShowMainWindowNotification" and appends
// its pid to $QUARN_HOME/disc-writer-peer.started. It runs until SIGTERM or until the process
// that started it ends.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "platform/ipc/notifications.h"
#include "tv-app/shell/disc_writer.h"

namespace {

bool appendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const char* home = std::getenv("QUARN_HOME");
  if (!home || !*home) return 2;
  const std::string received = std::string(home) + "/disc-writer-peer.jsonl";
  const std::string started = std::string(home) + "/disc-writer-peer.started";
  quarn::RunLoop loop;
  quarn::ipc::DistributedNotificationCenter center(loop);
  std::string error;
  if (!center.add_observer(
          mirsk::kSendToContentsNotification, "",
          [&](const quarn::ipc::DistributedNotification& n) { appendLine(received, quarn::to_json(n.user_info)); },
          &error)) {
    fprintf(stderr, "disc_writer_peer: %s\n", error.c_str());
    return 1;
  }
  if (!appendLine(started, std::to_string(::getpid()))) return 1;
  if (center.post(mirsk::kDidShowMainWindowNotification, "", {}, &error) < 0) {
    fprintf(stderr, "disc_writer_peer: %s\n", error.c_str());
    return 1;
  }
  loop.run();
  return 0;
}
