#include "tuner-server/host/instance_slots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brisca {

InstanceSlots::InstanceSlots(std::string runtime_dir) : dir_(std::move(runtime_dir)) {}

InstanceSlots::~InstanceSlots() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceSlots::path(int n) const {
  return dir_ + "/quarn-server.slot." + std::to_string(n);
}

int InstanceSlots::count_others() const {
  int held = 0;
  for (int n = 0; n < kSlots; ++n) {
    int fd = ::open(path(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    // A second open file description conflicts with every holder, ours included; count_others
    // is asked before this process holds a slot.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ++held;
    ::close(fd);
  }
  return held;
}

bool InstanceSlots::hold(int n) {
  if (n < 0 || n >= kSlots) return false;
  int fd = ::open(path(n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace brisca
