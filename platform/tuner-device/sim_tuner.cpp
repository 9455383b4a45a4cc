#include "platform/tuner-device/sim_tuner.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/tuner-device/channel_map.h"
#include "platform/tuner-device/ts_stream.h"

extern char** environ;

namespace quarn::tuner_sim {
namespace {

using tuner_device::ChannelMap;
using tuner_device::DeviceInfo;
using tuner_device::DeviceListener;
using tuner_device::MappedStream;
using tuner_device::TsFileReader;
using tuner_device::TsSource;
using Clock = std::chrono::steady_clock;

constexpr int32_t kErrArgument = -202;
constexpr int32_t kErrNoDevice = -201;

Settings env_defaults() {
  Settings s;
  if (const char* f = std::getenv("QUARN_TUNER_FAST")) s.fast = *f && std::strcmp(f, "0") != 0;
  if (const char* d = std::getenv("QUARN_TUNER_LOCK_DELAY_MS"); d && *d) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(d, &end, 10);
    if (!*end && v <= 600000) s.lock_delay_ms = uint32_t(v);
  }
  if (const char* b = std::getenv("QUARN_TUNER_PLAY_READ_BYTES"); b && *b) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(b, &end, 10);
    if (!*end && v <= (1ul << 22)) s.play_read_bytes = uint32_t(v);
  }
  if (const char* p = std::getenv("QUARN_TUNER_PLAY_PACED")) s.play_paced = *p && std::strcmp(p, "0") != 0;
  return s;
}

std::mutex g_settings_mu;
Settings& settings_ref() {
  static Settings s = env_defaults();
  return s;
}

// The settings in force for one call: the flag file adds to signal_lost.
Settings settings_now() {
  Settings s = settings();
  struct stat st {};
  if (!s.signal_lost && ::stat(signal_lost_flag_path().c_str(), &st) == 0) s.signal_lost = true;
  return s;
}

// Default broadcast generation runs once per process at most.
std::mutex g_map_mu;

std::string find_map_in(const std::string& dir) {
  struct stat st {};
  for (const char* name : {"channel_map.json", "channels.json", "channel-map.json", "map.json"}) {
    const std::string p = paths::join(dir, name);
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
  }
  std::string found;
  if (DIR* d = ::opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    if (!names.empty()) found = paths::join(dir, names.front());
  }
  return found;
}

std::string tsgen_binary() {
  if (const char* t = std::getenv("QUARN_TSGEN"); t && *t) return t;
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string self(buf, size_t(n));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash) + "/tsgen";
}

bool run_tsgen(const std::string& exe, const std::string& out_dir, std::string* error) {
  std::vector<std::string> args = {exe, "--preset", "default", "--out", out_dir};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    if (error) *error = "cannot run " + exe;
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (error) *error = exe + " failed";
    return false;
  }
  return true;
}

void remove_tree(const std::string& dir) {
  ::nftw(
      dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

class SimTuner;
std::mutex g_registry_mu;
std::set<SimTuner*>& registry() {
  static std::set<SimTuner*> r;
  return r;
}

// A locked channel's stream: the mapped file, looped; it dies when the tuner is pulled out
// (a later plug-in is a new session and needs a new tuning).
class SimSource : public TsSource {
 public:
  SimSource(std::unique_ptr<TsFileReader> r, std::shared_ptr<std::atomic<uint64_t>> session)
      : reader_(std::move(r)), session_(std::move(session)), mine_(session_->load()) {}
  size_t read(uint8_t* dst, size_t max_bytes) override {
    return alive() ? reader_->read(dst, max_bytes) : 0;
  }
  uint64_t passes() const override { return reader_->passes(); }
  bool alive() const override { return session_->load() == mine_; }

 private:
  std::unique_ptr<TsFileReader> reader_;
  std::shared_ptr<std::atomic<uint64_t>> session_;
  const uint64_t mine_;
};

class SimTuner : public tuner_device::TunerBackend {
 public:
  SimTuner()
      : session_(std::make_shared<std::atomic<uint64_t>>(0)) {}
  ~SimTuner() override { stop(); }

  void start(DeviceListener* listener) override {
    // Both locks, in plug()'s order (the registry's, then mu_), so that the tuner is in the
    // registry before its thread can announce it: a plug() or unplug() made once its arrival
    // was seen finds it, and none comes between the registration and the first plug-in.
    std::lock_guard<std::mutex> rk(g_registry_mu);
    std::lock_guard<std::mutex> lk(mu_);
    if (thread_.joinable()) return;
    listener_ = listener;
    stopping_ = false;
    if (settings().plugged) queue_plug_locked(true);
    thread_ = std::thread([this] { run(); });
    registry().insert(this);
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> rk(g_registry_mu);
      registry().erase(this);
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Called with the registry lock held.
  bool set_plugged(bool in) {
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_ || plugged_ == in) return false;
    queue_plug_locked(in);
    cv_.notify_all();
    return true;
  }

  uint32_t device_count() override { return present_.load() ? 1 : 0; }

  bool device_info(uint32_t idx, DeviceInfo* out) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (idx != 0 || !present_.load()) return false;
    *out = info_;
    return true;
  }

  int32_t tune(uint32_t idx, int32_t sys, int32_t wave, uint64_t frequency, uint16_t ts_id) override {
    if (sys < 0 || sys > 1) return kErrArgument;
    if (idx != 0 || !present_.load()) return kErrNoDevice;
    // The map is looked up (and the default broadcast made, the first time) without holding
    // the tuner's lock, so the device calls and the callbacks go on meanwhile.
    std::unique_ptr<MappedStream> found;
    {
      std::lock_guard<std::mutex> ml(map_mu_);
      std::string error;
      if (const ChannelMap* map = channel_map_locked(&error))
        if (const MappedStream* s = map->find(wave, frequency, ts_id)) found = std::make_unique<MappedStream>(*s);
    }
    std::lock_guard<std::mutex> lk(mu_);
    if (!present_.load()) return kErrNoDevice;
    Tuning& t = tuning_[sys];
    t.tuned = true;
    t.at = Clock::now();
    t.stream = std::move(found);
    return 0;
  }

  void sleep(uint32_t idx) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (idx != 0) return;
    tuning_[0] = Tuning();
    tuning_[1] = Tuning();
  }

  bool signal_level(uint32_t idx, int32_t sys, SignalLevel_t* out) override {
    if (sys < 0 || sys > 1) return false;
    const Settings s = settings_now();
    std::lock_guard<std::mutex> lk(mu_);
    if (idx != 0 || !present_.load()) return false;
    const Tuning& t = tuning_[sys];
    if (locked_locked(t, s)) {
      *out = s.locked_level;
      const tuner_device::MappedSignal& own = t.stream->signal;
      if (own.has_cn) out->cn = own.cn;
      if (own.has_ber) out->ber = own.ber;
      if (own.has_agc) out->agcLevel = own.agc;
    } else if (t.tuned && t.stream && !s.signal_lost) *out = s.searching_level;
    else *out = s.unlocked_level;
    return true;
  }

  std::unique_ptr<TsSource> open_stream(uint32_t idx, int32_t sys) override {
    if (sys < 0 || sys > 1) return nullptr;
    const Settings s = settings_now();
    std::string file;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (idx != 0 || !present_.load() || !locked_locked(tuning_[sys], s)) return nullptr;
      file = tuning_[sys].stream->file;
    }
    auto reader = TsFileReader::open(file, /*loop=*/true, s.fast);
    if (!reader) return nullptr;
    return std::make_unique<SimSource>(std::move(reader), session_);
  }

  std::string service_name(uint32_t idx, int32_t sys, uint16_t service_id) override {
    if (sys < 0 || sys > 1 || idx != 0) return {};
    std::lock_guard<std::mutex> lk(mu_);
    if (!tuning_[sys].stream) return {};
    for (const auto& svc : tuning_[sys].stream->services)
      if (svc.service_id == service_id) return svc.name;
    return {};
  }

  bool supports_lna(uint32_t idx) override { return idx == 0 && settings().supports_lna; }
  int32_t set_lna(uint32_t idx, int32_t sys, int32_t, bool) override {
    if (sys < 0 || sys > 1) return kErrArgument;
    return idx == 0 && present_.load() ? 0 : kErrNoDevice;
  }
  bool fast_mode() override { return settings().fast; }
  uint32_t play_read_bytes() override { return settings().play_read_bytes; }
  bool play_paced() override { return settings().play_paced; }

 private:
  struct Tuning {
    bool tuned = false;
    Clock::time_point at;
    std::unique_ptr<MappedStream> stream;  // null: nothing to receive there
  };
  struct Event {
    bool arrived;
    DeviceInfo info;
  };

  static bool locked_locked(const Tuning& t, const Settings& s) {
    return t.tuned && t.stream && !s.signal_lost &&
           Clock::now() - t.at >= std::chrono::milliseconds(s.lock_delay_ms);
  }

  const ChannelMap* channel_map_locked(std::string* error) {
    const std::string path = channel_map_path(error);
    if (path.empty()) return nullptr;
    if (!map_ || map_path_ != path) {
      ChannelMap m;
      if (!tuner_device::load_channel_map(path, &m, error)) return nullptr;
      map_ = std::make_unique<ChannelMap>(std::move(m));
      map_path_ = path;
    }
    return map_.get();
  }

  void queue_plug_locked(bool in) {
    const Settings s = settings();
    if (in) info_ = DeviceInfo{s.serial, s.vendor_id, s.product_id};
    plugged_ = in;
    present_.store(in);
    session_->fetch_add(1);
    if (!in) {
      tuning_[0] = Tuning();
      tuning_[1] = Tuning();
    }
    events_.push_back(Event{in, info_});
  }

  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return stopping_ || !events_.empty(); });
      if (stopping_) return;
      Event e = std::move(events_.front());
      events_.pop_front();
      DeviceListener* l = listener_;
      lk.unlock();
      if (l) {
        if (e.arrived) l->device_arrived(0, e.info);
        else l->device_removed(0, e.info.serial);
      }
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stopping_ = false;
  DeviceListener* listener_ = nullptr;
  std::deque<Event> events_;
  bool plugged_ = false;
  std::atomic<bool> present_{false};
  std::shared_ptr<std::atomic<uint64_t>> session_;  // changes at every plug-in and removal
  DeviceInfo info_;
  Tuning tuning_[2];
  std::mutex map_mu_;  // guards map_ and map_path_; never taken while holding mu_
  std::unique_ptr<ChannelMap> map_;
  std::string map_path_;
};

bool set_plugged_all(bool in) {
  std::lock_guard<std::mutex> rk(g_registry_mu);
  bool changed = false;
  for (SimTuner* t : registry()) changed = t->set_plugged(in) || changed;
  return changed;
}

}  // namespace

Settings settings() {
  std::lock_guard<std::mutex> lk(g_settings_mu);
  return settings_ref();
}

void set_settings(const Settings& s) {
  std::lock_guard<std::mutex> lk(g_settings_mu);
  settings_ref() = s;
}

void reset() { set_settings(env_defaults()); }

bool plug() { return set_plugged_all(true); }
bool unplug() { return set_plugged_all(false); }

std::string signal_lost_flag_path() { return paths::join(paths::join(paths::data_dir(), "tuner-sim"), "signal-lost"); }

bool set_signal_lost_flag(bool lost) {
  const std::string path = signal_lost_flag_path();
  if (!lost) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (!paths::make_dirs(paths::join(paths::data_dir(), "tuner-sim"), 0700)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string channel_map_path(std::string* error) {
  std::string path = settings().map_path;
  if (path.empty())
    if (const char* m = std::getenv("QUARN_TUNER_MAP"); m && *m) path = m;
  if (!path.empty()) return path;

  std::lock_guard<std::mutex> lk(g_map_mu);
  const std::string root = paths::join(paths::data_dir(), "tuner-sim");
  const std::string dir = paths::join(root, "default");
  if (std::string found = find_map_in(dir); !found.empty()) return found;
  const std::string exe = tsgen_binary();
  if (exe.empty() || ::access(exe.c_str(), X_OK) != 0) {
    if (error) *error = "no channel map and no tsgen to make the default broadcast";
    return {};
  }
  if (!paths::make_dirs(root, 0700)) {
    if (error) *error = "cannot create " + root;
    return {};
  }
  // Generate beside the final place and move it there in one step, so a second process never
  // sees half a broadcast.
  const std::string tmp = dir + ".tmp-" + std::to_string(::getpid());
  remove_tree(tmp);  // left over from a run that died
  if (!paths::make_dirs(tmp, 0700) || !run_tsgen(exe, tmp, error)) {
    remove_tree(tmp);
    return {};
  }
  if (::rename(tmp.c_str(), dir.c_str()) != 0) {
    remove_tree(tmp);  // another process was quicker; its broadcast is as good
    if (find_map_in(dir).empty()) {
      if (error) *error = "cannot move the default broadcast to " + dir;
      return {};
    }
  }
  std::string found = find_map_in(dir);
  if (found.empty() && error) *error = "tsgen wrote no channel map";
  return found;
}

std::unique_ptr<tuner_device::TunerBackend> make_backend() { return std::make_unique<SimTuner>(); }

}  // namespace quarn::tuner_sim
