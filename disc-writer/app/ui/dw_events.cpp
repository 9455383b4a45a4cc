/*
 * One lock covers the opening, the single write call and the closing, so lines of two threads of
 * this process do not mix.
 */
#include "disc-writer/app/ui/dw_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/foundation/value_json.h"

namespace tolva {

namespace {
std::mutex gEventsLock;
}  // namespace

void dwEvent(const std::string& name, quarn::Dictionary fields) {
  const char* path = std::getenv("QUARN_DW_EVENTS");
  if (!path || !*path) return;
  // The name wins over a field that the caller itself called "event".
  fields["event"] = name;
  const std::string line = quarn::to_json(quarn::Value(std::move(fields))) + "\n";
  std::lock_guard lock(gEventsLock);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace tolva
