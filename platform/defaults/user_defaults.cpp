#include "platform/defaults/user_defaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"

namespace quarn {

namespace {

constexpr int kFormat = 1;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

FileId file_id(const struct stat& st) {
  return FileId{st.st_dev, st.st_ino, st.st_size,
                int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

bool valid_domain(const std::string& d) {
  return !d.empty() && d != "." && d != ".." && d.find('/') == std::string::npos &&
         d.find('\0') == std::string::npos && d.size() < 200;
}

std::string unique_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          (uint64_t(getpid()) << 32)};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%d-%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

bool read_file(const std::string& path, std::string* out, struct stat* st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, st) == 0;
  out->clear();
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Writes bytes to a fresh file in the same directory, syncs it and renames it into place,
// so a reader (or a crash) sees the old file or the new one, never part of one.
bool write_atomically(const std::string& path, const void* bytes, size_t len) {
  std::string tmp = path + ".tmp." + unique_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(bytes);
  size_t left = len;
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The domain as stored: plain values, and the large data values with their blob files.
struct Stored {
  Dictionary values;
  std::map<std::string, std::string> blobs;  // key -> blob file name
  FileId id;                                 // of the JSON file; size -1 when absent
};

std::mutex g_standard_mutex;
std::unique_ptr<UserDefaults> g_standard;

}  // namespace

struct UserDefaults::Impl {
  mutable std::mutex mutex;
  bool valid = false;
  std::string lock_path;
  std::string blob_dir;
  Stored disk;                                          // last state read or written
  std::map<std::string, std::optional<Value>> pending;  // nullopt = removal
  Dictionary registered;

  enum class Read { Ok, Missing, Corrupt, Failed };

  // Reads the domain into *out, reusing blob contents already in `disk` when the same blob
  // file is named. Retries when a writer replaced the file while its blobs were read.
  Read read_disk(const std::string& path, Stored* out) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::string text;
      struct stat st;
      if (!read_file(path, &text, &st)) {
        if (errno == ENOENT) {
          *out = Stored{};
          return Read::Missing;
        }
        return Read::Failed;
      }
      Value root;
      const Dictionary* d;
      if (!from_json(text, &root) || !(d = root.dictionary())) return Read::Corrupt;
      Stored s;
      s.id = file_id(st);
      if (const Value* v = root.find("values"); v && v->dictionary()) s.values = *v->dictionary();
      bool lost_blob = false;
      if (const Value* b = root.find("blobs"); b && b->dictionary()) {
        for (const auto& [key, name] : *b->dictionary()) {
          const std::string* file = name.string();
          if (!file || file->find('/') != std::string::npos) continue;
          auto known = disk.blobs.find(key);
          if (known != disk.blobs.end() && known->second == *file) {
            auto v = disk.values.find(key);
            if (v != disk.values.end()) {
              s.values[key] = v->second;
              s.blobs[key] = *file;
              continue;
            }
          }
          std::string bytes;
          struct stat bst;
          if (!read_file(paths::join(blob_dir, *file), &bytes, &bst)) {
            lost_blob = true;
            continue;
          }
          s.values[key] = Value(Data(bytes.begin(), bytes.end()));
          s.blobs[key] = *file;
        }
      }
      // A blob goes missing when a writer replaced the file and removed the old blobs while
      // we read: then read the new file. When the file is unchanged the blob is truly gone;
      // its key reads as absent rather than making the whole domain unreadable.
      struct stat now;
      if (!lost_blob || (::stat(path.c_str(), &now) == 0 && file_id(now) == s.id)) {
        *out = std::move(s);
        return Read::Ok;
      }
    }
    return Read::Failed;
  }

  // Writes `next` (whose blob entries for changed keys are still empty) to disk.
  bool write_disk(const std::string& path, Stored* next) {
    Dictionary plain;
    Dictionary blob_refs;
    bool wrote_blob = false;
    for (const auto& [key, v] : next->values) {
      const Data* data = v.data();
      if (data && data->size() >= kBlobThreshold) {
        auto& name = next->blobs[key];
        if (name.empty()) {
          if (!paths::make_dirs(blob_dir, 0700)) return false;
          name = unique_suffix() + ".bin";
          if (!write_atomically(paths::join(blob_dir, name), data->data(), data->size())) {
            name.clear();
            return false;
          }
          wrote_blob = true;
        }
        blob_refs[key] = Value(name);
      } else {
        next->blobs.erase(key);
        plain[key] = v;
      }
    }
    Dictionary root{{"format", kFormat}, {"values", std::move(plain)}};
    if (!blob_refs.empty()) root["blobs"] = std::move(blob_refs);
    std::string text = to_json(Value(std::move(root)), true);
    if (wrote_blob) sync_dir(blob_dir);
    if (!write_atomically(path, text.data(), text.size())) return false;
    sync_dir(paths::join(path, ".."));
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) next->id = file_id(st);
    remove_unused_blobs(next->blobs);
    return true;
  }

  // Temporary files of this domain left by a writer that died before its rename. Only the
  // holder of the domain's lock writes them, so while we hold it every one is stale.
  void remove_stale_temps(const std::string& domain, const std::string& dir) {
    std::string prefix = domain + ".json.tmp.";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).rfind(prefix, 0) == 0) stale.push_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& n : stale) ::unlink(paths::join(dir, n).c_str());
  }

  // Deletes blob files that the domain no longer names (old versions, leftovers of a crash).
  void remove_unused_blobs(const std::map<std::string, std::string>& in_use) {
    DIR* d = ::opendir(blob_dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      bool used = false;
      for (const auto& [k, f] : in_use) used |= f == n;
      if (!used) names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) ::unlink(paths::join(blob_dir, n).c_str());
  }
};

UserDefaults::UserDefaults(std::string domain, std::string dir)
    : domain_(std::move(domain)), dir_(dir.empty() ? paths::defaults_dir() : std::move(dir)),
      impl_(std::make_unique<Impl>()) {
  impl_->valid = valid_domain(domain_);
  if (!impl_->valid) return;
  path_ = paths::join(dir_, domain_ + ".json");
  impl_->lock_path = paths::join(dir_, domain_ + ".lock");
  impl_->blob_dir = paths::join(dir_, domain_ + ".blobs");
  Stored s;
  if (impl_->read_disk(path_, &s) == Impl::Read::Ok) impl_->disk = std::move(s);
}

UserDefaults::~UserDefaults() {
  bool dirty;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    dirty = !impl_->pending.empty();
  }
  if (dirty) synchronize();
}

UserDefaults& UserDefaults::standard() {
  std::lock_guard<std::mutex> lock(g_standard_mutex);
  if (!g_standard) {
    const Bundle& b = Bundle::main();
    std::string domain = b.identifier();
    if (domain.empty()) domain = b.name();
    if (domain.empty()) domain = "quarn";
    g_standard = std::make_unique<UserDefaults>(domain);
  }
  return *g_standard;
}

void UserDefaults::reset_standard() {
  std::unique_ptr<UserDefaults> old;
  {
    std::lock_guard<std::mutex> lock(g_standard_mutex);
    old = std::move(g_standard);
  }
}

Value UserDefaults::object(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (auto p = impl_->pending.find(key); p != impl_->pending.end()) {
    if (p->second) return *p->second;
  } else if (auto v = impl_->disk.values.find(key); v != impl_->disk.values.end()) {
    return v->second;
  }
  if (auto r = impl_->registered.find(key); r != impl_->registered.end()) return r->second;
  return Value();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  return object(key).string_value();
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
  Value v = object(key);
  if (const Data* d = v.data()) return *d;
  return std::nullopt;
}

std::optional<Array> UserDefaults::array(const std::string& key) const {
  Value v = object(key);
  if (const Array* a = v.array()) return *a;
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionary(const std::string& key) const {
  Value v = object(key);
  if (const Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::string_array(const std::string& key) const {
  return object(key).string_list();
}

void UserDefaults::set(const std::string& key, Value value) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (value.is_null()) {
    impl_->pending[key] = std::nullopt;
  } else {
    impl_->pending[key] = std::move(value);
  }
}

void UserDefaults::remove(const std::string& key) { set(key, Value()); }

void UserDefaults::discard_changes() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->pending.clear();
}

void UserDefaults::register_defaults(const Dictionary& defaults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& [k, v] : defaults) impl_->registered[k] = v;
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->valid) return false;
  Impl& im = *impl_;
  if (im.pending.empty()) {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      im.disk = Stored{};
      return true;
    }
    if (file_id(st) == im.disk.id) return true;
    Stored s;
    auto r = im.read_disk(path_, &s);
    if (r != Impl::Read::Ok && r != Impl::Read::Missing) return false;
    im.disk = std::move(s);
    return true;
  }

  if (!paths::make_dirs(dir_, 0700)) return false;
  int lock_fd = ::open(im.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return false;
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock_fd);
      return false;
    }
  }
  im.remove_stale_temps(domain_, dir_);
  Stored next;
  auto r = im.read_disk(path_, &next);
  if (r == Impl::Read::Corrupt) {
    // Keep the unreadable file for a look rather than silently writing over it.
    std::string aside = path_ + ".corrupt";
    ::rename(path_.c_str(), aside.c_str());
    next = Stored{};
  }
  bool ok = r != Impl::Read::Failed;
  if (ok) {
    for (auto& [key, v] : im.pending) {
      next.blobs.erase(key);
      if (v) {
        next.values[key] = *v;
      } else {
        next.values.erase(key);
      }
    }
    ok = im.write_disk(path_, &next);
  }
  if (ok) {
    im.disk = std::move(next);
    im.pending.clear();
  }
  ::close(lock_fd);  // releases the flock
  return ok;
}

bool UserDefaults::remove_domain() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->pending.clear();
  impl_->disk = Stored{};
  if (!impl_->valid) return false;
  int lock_fd = ::open(impl_->lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (lock_fd >= 0) ::flock(lock_fd, LOCK_EX);
  bool ok = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  impl_->remove_unused_blobs({});
  ::rmdir(impl_->blob_dir.c_str());
  if (lock_fd >= 0) ::close(lock_fd);
  return ok;
}

std::vector<std::string> UserDefaults::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : persistent_values()) out.push_back(k);
  return out;
}

Dictionary UserDefaults::persistent_values() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  Dictionary d = impl_->disk.values;
  for (const auto& [k, v] : impl_->pending) {
    if (v) {
      d[k] = *v;
    } else {
      d.erase(k);
    }
  }
  return d;
}

}  // namespace quarn
