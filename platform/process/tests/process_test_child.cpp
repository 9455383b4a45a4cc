// A stand-in background program for the supervisor's tests. Writes its arguments, one per
// line, to $QUARN_HOME/args-<pid>; with --shm NAME maps a shared-memory segment of that name;
// ends on the distributed notification named by --terminate unless --ignore is given, and
// then writes $QUARN_HOME/ended-<pid>. With --linger its main thread then leaves alone, and a
// second thread keeps the process until $QUARN_HOME/release-<pid> exists.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"

int main(int argc, char** argv) {
  const char* home = std::getenv("QUARN_HOME");
  if (home) {
    std::ofstream out(std::string(home) + "/args-" + std::to_string(getpid()));
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  std::string terminate = "test.terminateNotification";
  bool ignore = false, linger = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--terminate") && i + 1 < argc) terminate = argv[++i];
    else if (!std::strcmp(argv[i], "--ignore")) ignore = true;
    else if (!std::strcmp(argv[i], "--linger")) linger = true;
    else if (!std::strcmp(argv[i], "--shm") && i + 1 < argc) {
      int fd = shm_open(argv[++i], O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || ftruncate(fd, 4096) != 0) return 2;
      if (mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED) return 2;
      close(fd);
    }
  }
  quarn::RunLoop loop;
  quarn::ipc::DistributedNotificationCenter center(loop);
  if (!center.add_observer(terminate, "", [&](const auto&) {
        if (!ignore) loop.stop();
      }))
    return 1;
  if (home) {
    std::ofstream ready(std::string(home) + "/ready-" + std::to_string(getpid()));
  }
  loop.run();
  if (home) {
    std::ofstream ended(std::string(home) + "/ended-" + std::to_string(getpid()));
  }
  if (linger && home) {
    const std::string release = std::string(home) + "/release-" + std::to_string(getpid());
    std::thread([release] {
      while (access(release.c_str(), F_OK) != 0) usleep(10000);
      std::exit(0);
    }).detach();
    pthread_exit(nullptr);
  }
  return 0;
}
