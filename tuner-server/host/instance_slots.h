// Instance slots: each running tuner server holds an flock on <runtime>/quarn-server.slot.<n>
// for its instance number, so a server started without -p can count the running ones. The
// lock ends with the process, however it ends.
#pragma once

#include <string>

namespace brisca {

class InstanceSlots {
 public:
  static constexpr int kSlots = 2;
  explicit InstanceSlots(std::string runtime_dir);
  ~InstanceSlots();
  InstanceSlots(const InstanceSlots&) = delete;
  InstanceSlots& operator=(const InstanceSlots&) = delete;

  // Number of slots held by other processes.
  int count_others() const;
  // Takes slot n; false when another process holds it.
  bool hold(int n);

 private:
  std::string path(int n) const;
  std::string dir_;
  int fd_ = -1;
};

}  // namespace brisca
