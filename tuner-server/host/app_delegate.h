// The tuner server's host process: settles the instance number, makes instance 0 the
// administration server ("tavrel.Quarn-Server", methods of SMServer) and the owner of the
// power-management link, watches the notices that end the process, reads the wake-up and
// power-on markers and starts the embedded software on a background queue.
//
// Lives on the main run loop; run() returns when the process is to end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisca {

// Process exit codes.
inline constexpr int kExitClean = 0;
inline constexpr int kExitRefused = 1;  // third instance, or the name is taken
// The system model finalised for the reboot that follows the automatic EPG collection: the
// launcher starts the server again. Every other final shut-down kind ends with kExitClean.
inline constexpr int kExitRebootAfterEpg = 3;
// The exit code of a final shut-down kind (15 to 19).
constexpr int exit_code_for_shutdown_kind(uint8_t kind) {
  return kind == 19 ? kExitRebootAfterEpg : kExitClean;
}

inline constexpr const char* kServerName = "tavrel.Quarn-Server";
inline constexpr const char* kTerminateNotification = "tavrel.Kelvane-Server.terminateNotification";
inline constexpr const char* kDidDisconnectNotification = "Quarn ServerDidDisconnect";
inline constexpr const char* kScheduleChangeNotification = "DMS_X_SRS_EVENTING_TYPE_STATE_CHANGE";

// The instance number named by the arguments ("-p N" in one argument, any case), -1 when none.
int parse_instance_argument(const std::vector<std::string>& args);

class AppDelegate {
 public:
  explicit AppDelegate(std::vector<std::string> args);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Launches, runs the main loop until the process is told to end, then stops everything.
  // Returns the exit code.
  int run();

 private:
  struct Impl;
  // The system model wrote a final shut-down kind: ends the running delegate's loop.
  static void on_final_state(uint8_t kind);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisca

// The library's entry, called by the host executable's main().
extern "C" __attribute__((visibility("default"))) int BriscaSystemGarro_Main(int argc,
                                                                             char** argv);
