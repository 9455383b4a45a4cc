// Fakes of the move job's tests: a volume table, the move window's figures, an alert service that answers from a script,
// a download client that delivers scripted pieces on an I/O thread of its own (and can hold
// the transfer until it is stopped), and transport-stream units with PCRs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/move/source_transfer.h"
#include "disc-writer/app/move/temp_folder.h"
#include "disc-writer/app/ui/alerts.h"

namespace tolva::testing {

// Mount points by path prefix (the longest wins), their file systems, removable and slow
// volumes, the free space and the data directory.
class FakeVolumes : public VolumeQueries {
 public:
  std::optional<std::string> mountPointOf(const std::string& path) override {
    std::optional<std::string> best;
    for (const auto& [mount, magic] : mounts) {
      const std::string prefix = mount == "/" ? "/" : mount + "/";
      if ((path == mount || path.rfind(prefix, 0) == 0) && (!best || mount.size() > best->size())) best = mount;
    }
    return best;
  }
  long fileSystemMagicAt(const std::string& path) override {
    auto m = mountPointOf(path);
    return m ? mounts[*m] : 0;
  }
  bool isRemovableAt(const std::string& path) override { return removable.count(mountPointOf(path).value_or("")) > 0; }
  bool isLowSpeedUSBAt(const std::string& path) override { return slow.count(mountPointOf(path).value_or("")) > 0; }
  uint64_t freeMegabytesAt(const std::string&) override { return freeMB; }
  std::string dataDirectory() override { return data; }

  std::map<std::string, long> mounts;
  std::set<std::string> removable, slow;
  uint64_t freeMB = 100'000;
  std::string data;
};

// The move window's figures as fields.
class FakeFigures : public MoveWindowFigures {
 public:
  int discType() override { return type; }
  int discStatus() override { return status; }
  bool isValidDisc() override { return valid; }
  uint64_t emptyDiscBytes() override { return empty; }
  uint64_t fullDiscBytes() override { return full; }
  uint64_t freeDiscBytes() override { return free; }
  int numberOfDiscPlaylist() override { return playlists; }
  uint64_t bytesWithFile(const TSRecordedFile& f, uint32_t, uint32_t) override { return f.etsFileBytes(); }
  int moveFormatType() override { return QVMC_FORMAT_BDAV_BD; }
  bool canAppendOne() override { return append; }
  std::string discTypeString() override { return "BD-RE"; }

  std::atomic<int> type{QVMC_DISC_BDRE};
  int status = 0;
  bool valid = true;
  uint64_t empty = 25'000'000'000, full = 25'000'000'000, free = 25'000'000'000;
  int playlists = 0;
  bool append = true;
};

// Answers alerts in order from `answers` (then with the first button), recording each.
class ScriptedAlerts : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override {
    std::lock_guard<std::mutex> lock(lock_);
    shown_.push_back(content);
    if (answers_.empty()) return quarn::ui::kAlertFirstButtonReturn;
    const int a = answers_.front();
    answers_.pop_front();
    return a;
  }
  void answer(int a) {
    std::lock_guard<std::mutex> lock(lock_);
    answers_.push_back(a);
  }
  std::vector<quarn::ui::AlertContent> shown() {
    std::lock_guard<std::mutex> lock(lock_);
    return shown_;
  }
  std::vector<std::string> informations() {
    std::vector<std::string> out;
    for (const auto& c : shown()) out.push_back(c.informative);
    return out;
  }

 private:
  std::mutex lock_;
  std::deque<int> answers_;
  std::vector<quarn::ui::AlertContent> shown_;
};

// 192-byte units (a 4-byte header and a packet of PID 0x100), the packet with a PCR when one
// is given.
inline std::vector<uint8_t> tsUnit(std::optional<uint64_t> pcrBase) {
  std::vector<uint8_t> u(192, 0xFF);
  uint8_t* p = u.data() + 4;
  u[0] = u[1] = u[2] = u[3] = 0;
  p[0] = 0x47;
  p[1] = 0x01;
  p[2] = 0x00;
  if (pcrBase) {
    p[3] = 0x30;  // adaptation field and payload
    p[4] = 7;
    p[5] = 0x10;  // PCR flag
    const uint64_t b = *pcrBase;
    p[6] = static_cast<uint8_t>(b >> 25);
    p[7] = static_cast<uint8_t>(b >> 17);
    p[8] = static_cast<uint8_t>(b >> 9);
    p[9] = static_cast<uint8_t>(b >> 1);
    p[10] = static_cast<uint8_t>(((b & 1) << 7) | 0x7E);
    p[11] = 0;
  } else {
    p[3] = 0x10;
  }
  return u;
}

// A piece of `units` units, the first with the PCR.
inline std::vector<uint8_t> tsPiece(size_t units, std::optional<uint64_t> pcrBase) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < units; ++i) {
    auto u = tsUnit(i == 0 ? pcrBase : std::nullopt);
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// The script of every download the factory makes.
struct DownloadScript {
  std::vector<std::vector<uint8_t>> pieces;
  // After the pieces: the status that ends the transfer (2 end of data, 13 not found, ...),
  // or none to hold the transfer open until it is stopped (a slow server).
  std::optional<uint32_t> end = DMP_STATUS_END_OF_SRC_DATA;
  int32_t startCode = 0;
};

class ScriptedDownload : public MoveDownloadClient {
 public:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    DownloadScript script;
    int started = 0, stopped = 0, running = 0;
    std::vector<std::string> urls;
    bool held = false;  // a transfer waits for its stop
  };
  explicit ScriptedDownload(Shared& shared) : shared_(shared) {}
  ~ScriptedDownload() override { stopDownload(); }
  void setParam(const std::string& url) override {
    std::lock_guard<std::mutex> lock(shared_.lock);
    shared_.urls.push_back(url);
  }
  void setCallback(DmpDownloadCallback callback, void* user) override {
    callback_ = callback;
    user_ = user;
  }
  int32_t startDownload() override {
    DownloadScript script;
    {
      std::lock_guard<std::mutex> lock(shared_.lock);
      script = shared_.script;
      if (script.startCode != 0) return script.startCode;
      ++shared_.started;
      ++shared_.running;
      stop_ = false;
    }
    thread_ = std::thread([this, script] {
      for (const auto& piece : script.pieces) {
        bool stopping;
        {
          std::lock_guard<std::mutex> lock(shared_.lock);
          stopping = stop_;
        }
        if (stopping) return finish();
        int32_t consumed = 0;
        callback_(user_, piece.data(), static_cast<uint32_t>(piece.size()), false, DMP_STATUS_DATA, &consumed);
      }
      if (script.end) {
        callback_(user_, nullptr, 0, false, *script.end, nullptr);
      } else {
        std::unique_lock<std::mutex> lock(shared_.lock);
        shared_.held = true;
        shared_.changed.notify_all();
        shared_.changed.wait(lock, [this] { return stop_; });
        shared_.held = false;
      }
      finish();
    });
    return 0;
  }
  int32_t stopDownload() override {
    {
      std::lock_guard<std::mutex> lock(shared_.lock);
      stop_ = true;
      shared_.changed.notify_all();
    }
    if (thread_.joinable()) {
      thread_.join();
      std::lock_guard<std::mutex> lock(shared_.lock);
      ++shared_.stopped;
    }
    return 0;
  }
  int32_t finalize() override { return 0; }

 private:
  void finish() {
    std::lock_guard<std::mutex> lock(shared_.lock);
    --shared_.running;
    shared_.changed.notify_all();
  }
  Shared& shared_;
  DmpDownloadCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::thread thread_;
  bool stop_ = false;  // under shared_.lock
};

}  // namespace tolva::testing
