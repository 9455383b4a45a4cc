// The first start of a blank home, as the TV application's setup wizard makes it: once the set
// runs, the launcher finds its media server (an SSDP search sent to this host), runs the
// initial channel scan of each wave (terrestrial, BS, CS) once through the vendor action
// X_StartChannelScan, waits for each to end, and writes the home's marker file, so a later
// start keeps the lists; then it collects each wave's guide once (X_StartEpgScan). Then it logs
// the device description URL and one live URL.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

// The marker of a home whose initial scans ran (QUARN_HOME/first-start.done).
std::string first_start_marker();

// One HTTP/1.1 exchange with Connection: close: the status (0 when there was no answer within
// timeout_ms) and the body.
int http_exchange(const std::string& url, const std::string& method, const std::string& headers,
                  const std::string& body, std::string* out, int timeout_ms);

class FirstStart {
 public:
  // `stopping` is asked between steps and while waiting: true ends the run early.
  explicit FirstStart(std::function<bool()> stopping);

  // Finds the media server (for up to find_seconds), scans when the marker is missing and
  // takes a live URL: true when the media server answered and a live URL was found.
  bool run(int find_seconds = 120);

  const std::string& description_url() const { return description_; }
  const std::string& live_url() const { return live_; }

 private:
  bool find(int seconds);
  bool scan(const char* wave);
  // The guide collection of a wave (X_StartEpgScan) to its end: false when it did not start or
  // the run stops.
  bool collect_guide(const char* wave);
  using SoapArguments = std::vector<std::pair<std::string, std::string>>;
  // One scan of a wave through its vendor actions: started, waited for until the tuner-state
  // item of its progress type is no longer in progress (at most kScanSeconds), then stopped.
  // False when it did not start or the run stops.
  bool run_scan(const char* wave, const char* what, const char* start, const SoapArguments& arguments,
                const char* progress_type, const char* stop);
  // The progress state of the tuner-state container's item of that type ("CHANNEL_SCAN",
  // "EPG_SCAN"): "IN_PROGRESS" while it runs.
  std::string progress_state(const char* type);
  std::string browse(const char* id);
  // Waits up to ms, in steps, unless stopping: false when stopping.
  bool pause(int ms);

  std::function<bool()> stopping_;
  std::string description_, cds_control_, vendor_control_, vendor_type_, live_;
};

}  // namespace launcher
