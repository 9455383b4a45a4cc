// LogWifi: a debug log that sends each line as one UDP datagram (UTF-8, no terminating zero)
// to a destination given by its creator, broadcasting allowed. Lines are queued under a mutex
// and sent by a thread of its own, which the destructor stops and joins. Nothing in the
// product creates one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace mirsk {

class LogWifi {
 public:
  // Destination as an IPv4 address text ("255.255.255.255" broadcasts) and a UDP port.
  LogWifi(std::string address, uint16_t port);
  ~LogWifi();
  LogWifi(const LogWifi&) = delete;
  LogWifi& operator=(const LogWifi&) = delete;

  void SendLog(const std::string& line);

 private:
  void LogWifiThread();
  void sendUDP(const std::string& line);

  const std::string address_;
  const uint16_t port_;
  std::mutex arrayLock_;
  std::condition_variable wake_;
  std::deque<std::string> logArray_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mirsk
