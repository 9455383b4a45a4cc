/*
 * Passes lines from callers to one sending thread through logArray_, which arrayLock_ guards
 * together with stopping_. SendLog only queues and wakes; the thread takes lines in order and
 * sends each without holding the lock. Destruction lets it empty the queue first.
 */
#include "tv-app/shell/log_wifi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mirsk {

// thread_ is declared last, so the lock, queue and flag exist before the thread uses them.
LogWifi::LogWifi(std::string address, uint16_t port)
    : address_(std::move(address)), port_(port), thread_([this] { LogWifiThread(); }) {}

LogWifi::~LogWifi() {
  {
    std::lock_guard<std::mutex> lock(arrayLock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogWifi::SendLog(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(arrayLock_);
    logArray_.push_back(line);
  }
  wake_.notify_one();
}

void LogWifi::LogWifiThread() {
  std::unique_lock<std::mutex> lock(arrayLock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !logArray_.empty(); });
    if (logArray_.empty()) return;  // stopping with nothing left
    std::string line = std::move(logArray_.front());
    logArray_.pop_front();
    lock.unlock();
    sendUDP(line);
    lock.lock();
  }
}

// Best effort: without a socket, or when the address is not IPv4 text, the line is dropped
// silently.
void LogWifi::sendUDP(const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  if (::inet_pton(AF_INET, address_.c_str(), &to.sin_addr) == 1) {
    ::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

}  // namespace mirsk
