/*
 * Keeps one list of optical drives, real and simulated, and turns several event sources into
 * appeared and disappeared calls. start() builds the list, reports it and only then launches
 * run(), which waits in epoll on four descriptors: stop, wake, inotify and the udev monitor.
 * Control file changes arrive through inotify and are applied to the simulated drives, whose
 * presence listeners poke the wake eventfd, so the resulting changes are reported by a separate
 * pass of the loop. lock_ guards the list and the descriptors and is released before a handler is
 * called. stop() must join the thread before the descriptors are closed.
 */
#include "platform/scsi/drive_catalog.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/scsi/sg_io_transport.h"
#include "platform/scsi/udev_drives.h"

namespace quarn::scsi {

namespace {

// An unset variable matches no value, not even an empty one.
bool env_is(const char* name, const char* value) {
  const char* v = getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// A bare name gives ".", "/a" gives "/" and "/x/a" gives "/x", so the result can always be passed
// to inotify_add_watch().
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Inotify reports names relative to the watched folder, so handle_control_files() compares this
// last component and not the whole path.
std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Adds 1 to an eventfd, which makes it readable for epoll. Only an interrupted write is repeated;
// one refused because the counter is full leaves the descriptor readable anyway.
void poke(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The first read returns the whole counter and resets it; the next fails because the eventfd is
// non-blocking, which ends the loop.
void drain(int fd) {
  uint64_t n;
  while (read(fd, &n, sizeof n) > 0) {
  }
}

}  // namespace

void features_from_configuration(const uint8_t* data, size_t length, uint32_t* cd_features, uint32_t* dvd_features) {
  *cd_features = *dvd_features = 0;
  // Eight header bytes come first, then the feature code in bytes 8 and 9 (0 for the profile list)
  // and its additional length in byte 11.
  if (length < 12 || data[8] != 0 || data[9] != 0) return;  // not the profile list
  // Each profile takes four bytes from offset 12 on: with data[11] = 8 the end is 20 and the
  // entries at 12 and 16 are read. A shorter answer lowers the end, and an incomplete last entry
  // is ignored.
  const size_t end = std::min<size_t>(length, 12 + data[11]);
  for (size_t at = 12; at + 4 <= end; at += 4) {
    switch (data[at] << 8 | data[at + 1]) {
      case 0x0009: *cd_features |= kCdFeatureR; break;
      case 0x000A: *cd_features |= kCdFeatureRw; break;
      case 0x0011:
      case 0x0015:
      case 0x0016: *dvd_features |= kDvdFeatureR; break;
      case 0x0012: *dvd_features |= kDvdFeatureRam; break;
      case 0x0013:
      case 0x0014: *dvd_features |= kDvdFeatureRw; break;
      default: break;
    }
  }
}

void read_features(IScsiTransport& transport, uint32_t* cd_features, uint32_t* dvd_features) {
  uint8_t cdb[10] = {0x46, 0x02, 0, 0, 0, 0, 0, 0x04, 0x00, 0};  // the profile list, 1,024 bytes
  uint8_t answer[1024] = {};
  ScsiRequest request;
  request.cdb = cdb;
  request.cdb_length = sizeof cdb;
  request.direction = DataDirection::kFromDevice;
  request.buffer = answer;
  request.length = sizeof answer;
  request.timeout_ms = 5000;
  ScsiResult result;
  *cd_features = *dvd_features = 0;
  // The realized byte count bounds the parse, so a short answer yields only the profiles that
  // arrived.
  if (transport.execute(request, &result) && result.status == kStatusGood)
    features_from_configuration(answer, static_cast<size_t>(result.realized), cd_features, dvd_features);
}

bool parse_sim_declaration(const std::string& text, std::vector<SimDeclaration>* out, std::string* error) {
  out->clear();
  size_t at = 0;
  // After the last entry comma equals the text size and at becomes one more, which ends the loop.
  // Empty entries, as from a trailing comma, are skipped.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string entry = text.substr(at, comma - at);
    at = comma + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.find(':');
    const auto kind = colon == std::string::npos ? std::nullopt : kind_from_name(entry.substr(0, colon));
    // Without a colon kind is empty, so the test ends before colon + 1 is evaluated. On failure
    // *out keeps the entries parsed before the bad one.
    if (!kind || colon + 1 >= entry.size()) {
      if (error) *error = "not kind:PATH: " + entry;
      return false;
    }
    // A last field of digits is the capacity of the drive's blank discs (a path may hold colons).
    std::string path = entry.substr(colon + 1);
    uint32_t mib = 0;
    const size_t last = path.rfind(':');
    // For "dvd-r:/tmp/a.img:700" the path is first "/tmp/a.img:700", then "/tmp/a.img" with mib
    // 700. A colon at the very start or end of the path does not introduce a capacity.
    if (last != std::string::npos && last > 0 && last + 1 < path.size() &&
        path.find_first_not_of("0123456789", last + 1) == std::string::npos) {
      const std::string digits = path.substr(last + 1);
      // The digit count is tested first, so std::stoul never sees a number too large for it.
      if (digits.size() > 6 || std::stoul(digits) == 0) {
        if (error) *error = "capacity: 1 to 999999 MiB: " + entry;
        return false;
      }
      mib = static_cast<uint32_t>(std::stoul(digits));
      path.resize(last);
    }
    out->push_back({*kind, path, mib});
  }
  return true;
}

// An entry stays in the list when its drive goes away and only loses present. Real drives have a
// syspath and simulated ones a sim, which is then also their transport.
struct DriveCatalog::Drive {
  DriveIdentity identity;
  std::string syspath;  // real drives
  std::shared_ptr<SimDrive> sim;
  std::shared_ptr<IScsiTransport> transport;  // made when first opened
  bool present = false;
};

DriveCatalog::DriveCatalog() = default;

DriveCatalog::~DriveCatalog() { stop(); }

// Sends the drive a command to learn its features, so handle_presence() calls this without holding
// lock_.
DriveIdentity DriveCatalog::sim_identity(SimDrive& sim) {
  const SimIdentity id = sim.identity();
  DriveIdentity d;
  d.guid = id.serial;
  d.vendor = id.vendor;
  d.product = id.product;
  d.revision = id.revision;
  d.interconnect = "SIM";
  d.node = sim.node();
  read_features(sim, &d.cd_features, &d.dvd_features);
  return d;
}

bool DriveCatalog::start(Handlers handlers) {
  std::vector<DriveIdentity> found;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A joinable thread means the catalog is already running; nothing has been changed yet at this
    // point.
    if (monitor_.joinable()) return false;
    handlers_ = std::move(handlers);
    drives_.clear();
    watches_.clear();
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (stop_fd_ < 0 || wake_fd_ < 0 || inotify_fd_ < 0 || epoll_fd_ < 0) {
      // Descriptors that did open are closed and set back to -1, so a later start() begins afresh.
      for (int* fd : {&stop_fd_, &wake_fd_, &inotify_fd_, &epoll_fd_})
        if (*fd >= 0) close(std::exchange(*fd, -1));
      return false;
    }
    if (!env_is("QUARN_SIM_DRIVES_ONLY", "1")) {
      std::unique_ptr<UdevDrives> u = UdevDrives::create();
      // Without udev the catalog still starts, with simulated drives only.
      if (u) {
        for (const UdevDrive& ud : u->enumerate()) {
          auto d = std::make_shared<Drive>();
          d->syspath = ud.syspath;
          d->identity = {ud.guid, ud.vendor, ud.product, ud.revision, ud.bus, 0, 0, ud.devnode};
          d->transport = std::make_shared<SgIoTransport>(ud.devnode);
          read_features(*d->transport, &d->identity.cd_features, &d->identity.dvd_features);
          d->present = true;
          found.push_back(d->identity);
          drives_.push_back(d);
        }
        udev_ = std::move(u);
      }
    }
    const char* declared = getenv("QUARN_SIM_DRIVES");
    std::vector<SimDeclaration> sims;
    std::string error;
    if (declared && !parse_sim_declaration(declared, &sims, &error))
      std::fprintf(stderr, "QUARN_SIM_DRIVES: %s\n", error.c_str());
    // A malformed entry ends the parsing but not the start: the declarations before it are still
    // opened.
    for (const SimDeclaration& s : sims) {
      // The factor turns MiB into sectors; 0 stays 0 and keeps the kind's own capacity.
      std::shared_ptr<SimDrive> sim = SimDrive::open(s.kind, s.path, &error, s.blank_mib * (1024 * 1024 / kSectorSize));
      if (!sim) {
        std::fprintf(stderr, "QUARN_SIM_DRIVES: %s\n", error.c_str());
        continue;
      }
      const int wake = wake_fd_;
      // The listener holds a copy of the descriptor number and takes no lock, so it can run while
      // this thread holds lock_, as it may during the next call.
      sim->set_presence_listener([wake] { poke(wake); });
      sim->apply_control_file();
      // Changes made by the control file just applied are discarded here, because attached() below
      // already reflects them and the first report must not be repeated.
      sim->take_presence_changes();
      auto d = std::make_shared<Drive>();
      d->sim = sim;
      d->transport = sim;
      d->identity = sim_identity(*sim);
      d->present = sim->attached();
      if (d->present) found.push_back(d->identity);
      drives_.push_back(d);
      const std::string folder = folder_of(sim->control_path());
      bool watched = false;
      // Drives whose control files share a folder share one watch.
      for (const auto& w : watches_) watched = watched || w.second == folder;
      if (!watched) {
        // The folder is watched instead of the file, so a control file that is created later or
        // moved into place is noticed too.
        const int wd = inotify_add_watch(inotify_fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE);
        if (wd >= 0) watches_.emplace_back(wd, folder);
      }
    }
    for (int fd : {stop_fd_, wake_fd_, inotify_fd_, udev_ ? udev_->monitor_fd() : -1}) {
      if (fd < 0) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }
  }
  // Called before the thread exists, so this first report precedes every report of the monitor,
  // and without the lock, so the handler may call open().
  if (handlers_.appeared) handlers_.appeared(found);
  std::lock_guard<std::mutex> hold(lock_);
  monitor_ = std::thread([this] { run(); });
  return true;
}

void DriveCatalog::stop() {
  std::thread monitor;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!monitor_.joinable()) return;
    poke(stop_fd_);
    // Moving the thread out under the lock makes a later stop() return early. The join happens
    // unlocked because the monitor thread takes lock_ itself and could otherwise never finish.
    monitor = std::move(monitor_);
  }
  monitor.join();
  std::lock_guard<std::mutex> hold(lock_);
  for (int* fd : {&stop_fd_, &wake_fd_, &inotify_fd_, &epoll_fd_})
    if (*fd >= 0) close(std::exchange(*fd, -1));
  for (const auto& d : drives_)
    if (d->sim) d->sim->set_presence_listener(nullptr);
  udev_.reset();
  watches_.clear();
}

// Absent drives are passed over, so an old entry with the same guid does not hide the one that
// replaced it. The drives stay listed after stop() until the next start().
std::shared_ptr<IScsiTransport> DriveCatalog::open(const std::string& guid) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& d : drives_)
    if (d->present && d->identity.guid == guid) return d->transport;
  return nullptr;
}

std::vector<std::shared_ptr<SimDrive>> DriveCatalog::sim_drives() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<SimDrive>> out;
  for (const auto& d : drives_)
    if (d->sim) out.push_back(d->sim);
  return out;
}

void DriveCatalog::run() {
  int epoll_fd, stop_fd, wake_fd, inotify_fd, udev_fd;
  {
    std::lock_guard<std::mutex> hold(lock_);
    epoll_fd = epoll_fd_;
    stop_fd = stop_fd_;
    wake_fd = wake_fd_;
    inotify_fd = inotify_fd_;
    // With -1 no event matches, so handle_udev() is not called when udev is left out.
    udev_fd = udev_ ? udev_->monitor_fd() : -1;
  }
  for (;;) {
    epoll_event events[8];
    const int n = epoll_wait(epoll_fd, events, 8, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stop_fd) return;
      if (fd == udev_fd) handle_udev();
      if (fd == inotify_fd) {
        // The names of the files that changed; only control files matter (the images and
        // states of the drives change beside them all the time).
        std::vector<std::string> names;
        // The alignment lets the bytes be read as inotify_event in place.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(inotify_fd, buffer, sizeof buffer)) > 0;) {
          for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len) names.emplace_back(e->name);
            // The length includes the name's padding: a 16-byte header with len 16 advances 32
            // bytes to the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          }
        }
        handle_control_files(names);
      }
      if (fd == wake_fd) {
        // Drained before the changes are taken, so a poke that arrives during handling wakes the
        // loop again; the reverse order could lose it.
        drain(wake_fd);
        handle_presence();
      }
    }
  }
}

// Takes at most one event per call; epoll is level-triggered here, so events still queued on the
// descriptor wake the loop again.
void DriveCatalog::handle_udev() {
  std::vector<DriveIdentity> appeared;
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const std::optional<UdevEvent> e = udev_ ? udev_->receive() : std::nullopt;
    if (!e) return;
    std::shared_ptr<Drive> known;
    for (const auto& d : drives_)
      if (d->present && !d->syspath.empty() && d->syspath == e->drive.syspath) known = d;
    // An add event for a drive already listed as present is dropped. One that returns after
    // removal gets a new entry, since only present entries count as known.
    if (e->added && !known) {
      auto d = std::make_shared<Drive>();
      d->syspath = e->drive.syspath;
      d->identity = {e->drive.guid, e->drive.vendor, e->drive.product, e->drive.revision, e->drive.bus, 0, 0,
                     e->drive.devnode};
      d->transport = std::make_shared<SgIoTransport>(e->drive.devnode);
      read_features(*d->transport, &d->identity.cd_features, &d->identity.dvd_features);
      d->present = true;
      // Real drives come before the simulated ones.
      auto at = drives_.begin();
      while (at != drives_.end() && !(*at)->sim) ++at;
      drives_.insert(at, d);
      appeared.push_back(d->identity);
    } else if (!e->added && known) {
      known->present = false;
      gone.push_back(known->identity.guid);
    }
  }
  if (!appeared.empty() && handlers_.appeared) handlers_.appeared(appeared);
  if (!gone.empty() && handlers_.disappeared) handlers_.disappeared(gone);
}

void DriveCatalog::handle_control_files(const std::vector<std::string>& names) {
  // sim_drives() returns a copy, so the control files are applied without lock_.
  for (const auto& sim : sim_drives()) {
    const std::string name = name_of(sim->control_path());
    for (const std::string& changed : names) {
      if (changed != name) continue;
      sim->apply_control_file();  // a presence change wakes the loop again
      // One application covers the whole batch, however many events named the file.
      break;
    }
  }
}

void DriveCatalog::handle_presence() {
  std::vector<std::shared_ptr<Drive>> drives;
  {
    std::lock_guard<std::mutex> hold(lock_);
    drives = drives_;
  }
  for (const auto& d : drives) {
    if (!d->sim) continue;
    // Changes are replayed in order: for a present drive, false then true reports it as
    // disappeared and then as appeared. A change that matches the current state reports nothing.
    for (const bool attached : d->sim->take_presence_changes()) {
      std::vector<DriveIdentity> appeared;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (attached == d->present) continue;
        d->present = attached;
      }
      if (attached) {
        // The identity is read anew at each attach, so the report and open() use current values.
        DriveIdentity id = sim_identity(*d->sim);
        {
          std::lock_guard<std::mutex> hold(lock_);
          d->identity = id;
        }
        if (handlers_.appeared) handlers_.appeared({id});
      } else if (handlers_.disappeared) {
        // Read without the lock, since once the monitor runs only its own thread writes
        // identities.
        handlers_.disappeared({d->identity.guid});
      }
    }
  }
}

}  // namespace quarn::scsi
