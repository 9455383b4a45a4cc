// ConnectionEstablishSession: the story the connection window tells while the application
// connects to its tuner, as an observable state with an error: 1 searching, 5 connected, 6
// failed (errors 5 connection, 6 pairing authentication, 7 no network), 7 search over. It
// starts Control, follows its "ControlDeviceNotification"s through a listener of the current
// attempt, and before declaring a network tuner connected checks the maker's firmware
// information (only from a "FirmwareInfoBaseURL" the user set) and offers an update.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"

namespace mirsk {

class QisDownloader;

inline constexpr const char* kEstablishSessionErrorDomain = "EstablishSessionErrorDomain";

// Versions compared as texts with digit runs compared as numbers: -1, 0 or 1.
int compareVersionNumeric(const std::string& a, const std::string& b);

class ConnectionEstablishSession {
 public:
  static ConnectionEstablishSession& sharedInstance();
  // Tests: drops the instance (its listener stops observing).
  static void resetForTesting();

  // Begins an attempt; what Control's start answers, or false when none is begun.
  bool start();
  void setState(int64_t state, int64_t errorCode);
  int64_t state() const { return state_.load(); }
  // The error code of state 6 (0 none); its domain is kEstablishSessionErrorDomain.
  int64_t errorCode() const { return errorCode_.load(); }
  bool hasSession() const;

  // Observers of "state", called on the thread that sets it.
  using StateObserver = std::function<void(int64_t state)>;
  int addStateObserver(StateObserver observer);
  void removeStateObserver(int token);

  // How the application ends after an update or a refused mandatory one (the shell's quit;
  // without one it is logged only).
  void setTerminate(std::function<void()> terminate);
  // The connected handling, the firmware decision and the update procedure (also for tests).
  void deviceConnected();
  // `attempt` (when given) is the alive flag of the attempt whose download answered: its
  // question is asked only while that attempt is still on.
  void firmwareInformationArrived(const std::vector<uint8_t>& data,
                                  std::shared_ptr<std::atomic<bool>> attempt = nullptr);
  void runUpdate(const std::string& url);

 private:
  struct Listener;
  ConnectionEstablishSession() = default;
  void terminate();

  mutable std::mutex lock_;
  std::shared_ptr<Listener> session_;
  std::atomic<int64_t> state_{0};
  std::atomic<int64_t> errorCode_{0};
  std::vector<std::pair<int, StateObserver>> observers_;
  int nextToken_ = 1;
  std::function<void()> terminate_;
};

}  // namespace mirsk
