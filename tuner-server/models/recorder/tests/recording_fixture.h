// A reservation recorded end to end in the live harness: the simulated tuner (the driver proxy
// in this process, paced), a tsgen broadcast of 40 s starting at the injected clock's time (so
// the present event covers the reservations made here and no recording spans a loop of its
// file), channel lists made from its map and a temporary recording volume.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/tuner-device/sim_tuner.h"
#include "platform/tuner-device/ts_stream.h"
#include "tools/testing/testing.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/live/tests/driver_fixture.h"
#include "tuner-server/device/services/mac_storage.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/tests/recorder_fixture.h"
#include "tuner-server/runtime/macpd/macpd_storage_manager.h"

namespace rec_test {

// The broadcast starts at the injected clock's time, so the present event covers the
// reservations made here; 40 s so that no recording spans a loop of its file.
inline std::string broadcast_map(std::string* error) {
  const std::string dir = quarn::testing::bin_dir() + "/../test-broadcasts/recorder-40s";
  const std::string map = dir + "/channels.json";
  if (access(map.c_str(), F_OK) == 0) return map;
  quarn::paths::make_dirs(quarn::testing::bin_dir() + "/../test-broadcasts");
  const std::string tmp = dir + ".tmp." + std::to_string(getpid());
  const std::string cmd = quarn::testing::bin_dir() + "/tsgen --preset default --seconds 40 --time @" +
                          std::to_string(kTestUtc) + " --cache '" + quarn::testing::bin_dir() + "/tsgen-cache' --out '" + tmp + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *error = "tsgen failed";
    return "";
  }
  if (rename(tmp.c_str(), dir.c_str()) != 0) quarn::testing::remove_tree(tmp);
  return map;
}

// The title's stream file (<id>.ts) anywhere below dir.
inline std::string find_file(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string p = dir + "/" + n;
    struct stat st{};
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) found = find_file(p, name);
    else if (n == name) found = p;
    if (!found.empty()) break;
  }
  closedir(d);
  return found;
}

// Calls visit(offset, pcr) for the PCRs (27 MHz) of the first PID that carries them in
// timestamped packets (192 bytes), in order, until visit answers false.
template <typename Visit>
void for_each_pcr(const uint8_t* bytes, size_t size, Visit visit) {
  int pid = -1;
  for (size_t at = 0; at + 192 <= size; at += 192) {
    const uint8_t* ts = bytes + at + 4;
    const int64_t pcr = quarn::tuner_device::packet_pcr(ts);
    if (pcr < 0) continue;
    if (pid < 0) pid = quarn::tuner_device::packet_pid(ts);
    if (quarn::tuner_device::packet_pid(ts) != pid) continue;
    if (!visit(at, pcr)) return;
  }
}

// Seconds of stream in a title file: the span of its PCRs.
inline double stream_seconds(const std::string& file) {
  const std::vector<uint8_t> bytes = quarn::testing::read_bytes(file);
  int64_t first = -1, last = -1;
  for_each_pcr(bytes.data(), bytes.size(), [&](size_t, int64_t pcr) {
    if (first < 0) first = pcr;
    last = pcr;
    return true;
  });
  return first < 0 ? 0 : double(last - first) / 27e6;
}

class RecorderRecording : public RecorderHarness {
 protected:
  void SetUp() override {
    RecorderHarness::SetUp();
    std::string err;
    const std::string map = broadcast_map(&err);
    ASSERT_FALSE(map.empty()) << err;
    ASSERT_TRUE(live_test::start_driver_with_map(map, &err)) << err;
    driver_ = true;
    // Paced, as a real tuner delivers.
    auto s = quarn::tuner_sim::settings();
    s.fast = false;
    quarn::tuner_sim::set_settings(s);
    ASSERT_TRUE(live_test::first_terrestrial(&channel_, &err)) << err;
    lists_wave() = 1;
    lists().set(channel_.tsid, channel_.tsid, channel_.mhz, 1,
                {{channel_.service_id, 1, "\x0e\x41"}});
    root_ = quarn::testing::make_temp_dir("volume");
    quarn::paths::make_dirs(root_ + "/proc/self");
    std::ofstream(root_ + "/proc/self/mountinfo") << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const bool full = full_volume_;
    MacPDStorageManager::setHost({root_, [full](const std::string&, uint64_t* t, uint64_t* f) {
                                    *t = 4000000000000ull;
                                    *f = full ? 1000000ull : 3000000000000ull;
                                    return true;
                                  }});
    ASSERT_EQ(DRTPF_PD_MACSTORAGE_Initialize(), 0u);
    // A full volume cannot be selected; the one selected before is measured as full as well.
    const uint32_t selected = DRTPF_PD_MACSTORAGE_SelectStorageWithStorageId(MacPDStorageManager::volumeIdForPath(root_));
    if (!full) ASSERT_EQ(selected, 0u);
    ASSERT_EQ(DRTPF_PD_Demux_Initialize(), 0);
    ASSERT_EQ(DRTPF_PD_Recorder_Initialize(), 0);
  }
  void TearDown() override {
    harness_.stop();
    DRTPF_PD_Recorder_Finalize();
    PD_Demux_Release();
    DRTPF_PD_MACSTORAGE_Finalize();
    if (driver_) live_test::stop_driver();
    MacPDStorageManager::resetForTests();
    RecorderHarness::TearDown();
    quarn::testing::remove_tree(root_);
  }
  // The stream file of a title, "" while there is none.
  std::string title_file(uint32_t uid) const {
    const std::string name = std::to_string(uid) + ".ts";
    const std::string file = find_file(root_, name);
    return file.empty() ? find_file(quarn::testing::home(), name) : file;
  }
  // Waits until the title being recorded (`uid`, else the recorder's first) holds `seconds` of
  // stream, reading its file every 50 ms (it grows at the stream's rate); false after 60 s.
  bool wait_recorded(double seconds, uint32_t uid = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      uint32_t id = uid;
      std::string file;
      if ((id != 0 || DRTPF_Model_RecContents_GetContentIdFromIndex(0, &id) == 0) &&
          !(file = title_file(id)).empty() && stream_seconds(file) >= seconds)
        return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // A timer reservation about 40 s ahead through the recorder's request path, recorded until
  // its title holds `seconds` of the (real-time) stream: answers the finished title's unique
  // id, 0 on failure. The runtime clock is moved to the recording's start (start - 5) and to
  // its stop (end + 2) at once, not waited on.
  uint32_t record_reserved(double seconds) {
    start_recorder();
    const int64_t start = now() + 40, end = start + 60;
    if (!reserve(start, end, "title")) return 0;
    pmo_clock_advance_ms((start - 5 - now()) * 1000);
    if (!wait_seen(M_NOTIFY_REC_STATUS_CHANGE, 3, 30000) || !wait_recorded(seconds)) return 0;
    pmo_clock_advance_ms((end + 2 - now()) * 1000);
    if (!wait_seen(NOTIFY_REC_FINALIZED, 1, 20000)) return 0;
    uint32_t uid = 0;
    if (DRTPF_Model_RecContents_GetContentIdFromIndex(0, &uid) != 0) return 0;
    return uid;
  }

  // A timer reservation of the channel's service through the recorder's request path: true
  // when the recorder took it.
  bool reserve(int64_t start, int64_t end, const char* title) {
    RecRequest* rr = DRTPF_Model_Recorder_AllocateRecRequest();
    if (rr == nullptr) return false;
    RecRequest_Initialize(rr, kReservationIdNone, 2, 1, channel_.service_id, -1, static_cast<int32_t>(start),
                          static_cast<int32_t>(end), 0, 0, 0, 0, title, uint8_t(std::strlen(title)), "", 0, 0, 0, 1,
                          nullptr, 0, 0);
    _event_t r{};
    const bool added = request(M_RECORDER_REQUEST_ADD_RESERVATION_EX, &r, reinterpret_cast<uintptr_t>(rr));
    DRTPF_Model_Recorder_FreeRecRequest(rr);
    return added && r.params[0] == 0;
  }

  live_test::MapChannel channel_;
  std::string root_;
  bool driver_ = false;
  bool full_volume_ = false;
};

class RecorderOnFullVolume : public RecorderRecording {
 protected:
  void SetUp() override {
    full_volume_ = true;
    RecorderRecording::SetUp();
  }
};

}  // namespace rec_test
