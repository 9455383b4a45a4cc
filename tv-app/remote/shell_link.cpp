/*
 * Holds the process's one shell link behind a mutex, built on first use.
 */
#include "tv-app/remote/shell_link.h"

#include <mutex>

namespace mirsk {

namespace {
std::mutex& linkLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ShellLink>& installed() {
  static std::shared_ptr<ShellLink> link;
  return link;
}
}  // namespace

void setShellLink(std::shared_ptr<ShellLink> link) {
  std::lock_guard<std::mutex> g(linkLock());
  installed() = std::move(link);
}

std::shared_ptr<ShellLink> shellLink() {
  std::lock_guard<std::mutex> g(linkLock());
  // The copy keeps this link alive for the caller even if another is installed meanwhile.
  return installed();
}

}  // namespace mirsk
