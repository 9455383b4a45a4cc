// The drive floor's tests above the drive commands: the drive module over two simulated drives
// (0: a blank DVD-R, 1: a blank BD-RE) on the fake clock, the disc library's debug log
// collected, and counts of the commands the drives received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"

namespace drive_test {

// The debug log's lines (levels 1 to 3) while the object lives.
class LogLines : public IDebugLogListener {
 public:
  LogLines() {
    CDebugLog::SetDebugLevel(3);
    CDebugLog::SetDebugLogListener(this);
  }
  ~LogLines() override {
    CDebugLog::SetDebugLogListener(nullptr);
    CDebugLog::SetDebugLevel(0);
  }
  void DebugLog(ODFS_DEBUG_LEVEL level, char const* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back({level, text});
  }
  void DebugLog(ODFS_DEBUG_LEVEL, wchar_t const*) override {}
  // The lines of a level that begin with `start`.
  std::vector<std::string> starting(const std::string& start, int level = 1) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const auto& [l, text] : lines_)
      if (l == level && text.compare(0, start.size(), start) == 0) out.push_back(text);
    return out;
  }
  // The lines of a level that hold `part` anywhere.
  std::vector<std::string> containing(const std::string& part, int level = 1) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    for (const auto& [l, text] : lines_)
      if (l == level && text.find(part) != std::string::npos) out.push_back(text);
    return out;
  }
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.second == text; });
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, std::string>> lines_;
};

inline size_t count_op(const std::vector<SimDrive::Received>& got, uint8_t op) {
  return static_cast<size_t>(
      std::count_if(got.begin(), got.end(), [op](const SimDrive::Received& r) { return !r.cdb.empty() && r.cdb[0] == op; }));
}

// The opcodes in order.
inline std::vector<uint8_t> ops(const std::vector<SimDrive::Received>& got) {
  std::vector<uint8_t> out;
  for (const auto& r : got) out.push_back(r.cdb.empty() ? 0 : r.cdb[0]);
  return out;
}

namespace op {
inline constexpr uint8_t kTestUnitReady = 0x00, kInquiry = 0x12, kRead10 = 0x28, kSynchronizeCache = 0x35,
                         kReadDiscInformation = 0x51, kReadTrackInformation = 0x52, kWrite12 = 0xAA,
                         kGetConfiguration = 0x46, kModeSense = 0x5A, kModeSelect = 0x55, kStartStop = 0x1B;
}  // namespace op

class ControllerTest : public DriveModule {
 protected:
  std::string id(int drive) { return DevCtrl::GuidString(*DevCtrl::GetDeviceGuidData(drive)); }
  // A controller of the drive with one reference, its creation's commands taken.
  CDeviceController* create(int drive) {
    int hr = -1;
    CDeviceController* c = CDeviceController::CreateController(id(drive).c_str(), hr);
    EXPECT_EQ(hr, 0);
    sims_[static_cast<size_t>(drive)]->take_received();
    return c;
  }
  // Seconds slept on the fake clock since the last call.
  int64_t slept() {
    const auto now = clock_.slept();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - last_slept_).count();
    last_slept_ = now;
    return s;
  }
  void script(SimDrive& d, const std::string& line) { ASSERT_TRUE(d.apply(line)) << line; }

  tolva::FakeClock clock_;
  tolva::ScopedClock use_clock_{clock_};
  std::chrono::nanoseconds last_slept_{0};
};

}  // namespace drive_test
