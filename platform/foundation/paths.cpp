#include "platform/foundation/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::paths {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string user_home() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_dir;
  return "/tmp";
}

}  // namespace

std::string quarn_home() { return env("QUARN_HOME"); }

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool as = a.back() == '/', bs = b.front() == '/';
  if (as && bs) return a + b.substr(1);
  if (as || bs) return a + b;
  return a + "/" + b;
}

bool make_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string runtime_dir(std::string* error) {
  std::string home = quarn_home();
  std::string dir = home.empty() ? "/var/tmp/quarn-" + std::to_string(geteuid()) : join(home, "run");
  auto fail = [&](const std::string& why) {
    if (error) *error = dir + ": " + why;
    return std::string();
  };
  if (!make_dirs(dir, 0700)) return fail(std::strerror(errno));
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  if (st.st_uid != geteuid()) return fail("owned by another user");
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return dir;
}

std::string data_dir() {
  std::string home = quarn_home();
  if (!home.empty()) return home;
  std::string xdg = env("XDG_DATA_HOME");
  return join(xdg.empty() ? join(user_home(), ".local/share") : xdg, "quarn");
}

std::string cache_dir() {
  std::string home = quarn_home();
  if (!home.empty()) return join(home, "cache");
  std::string xdg = env("XDG_CACHE_HOME");
  return join(xdg.empty() ? join(user_home(), ".cache") : xdg, "quarn");
}

bool write_file_atomically(const std::string& path, const void* data, size_t length) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == length && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
  // Into the reserved room while there is some, then through a block of its own (a file that
  // grew, or one without a size), so the vector grows only past what fstat gave.
  uint8_t block[65536];
  bool ok = true;
  for (;;) {
    const size_t room = out.capacity() - out.size();
    const size_t at = out.size();
    ssize_t n;
    if (room > 0) {
      out.resize(at + room);
      n = ::read(fd, out.data() + at, room);
      out.resize(at + size_t(n > 0 ? n : 0));
    } else {
      n = ::read(fd, block, sizeof block);
      if (n > 0) out.insert(out.end(), block, block + n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

std::string defaults_dir() {
  std::string home = quarn_home();
  if (!home.empty()) return join(home, "defaults");
  std::string xdg = env("XDG_CONFIG_HOME");
  return join(xdg.empty() ? join(user_home(), ".config") : xdg, "quarn");
}

std::string machine_defaults_dir() {
  std::string home = quarn_home();
  return home.empty() ? "/etc/quarn/defaults" : join(home, "machine/defaults");
}

std::string machine_data_dir() {
  std::string home = quarn_home();
  return home.empty() ? "/var/lib/quarn" : join(home, "machine/data");
}

std::string store_root() {
  std::string home = quarn_home();
  return home.empty() ? join(data_dir(), "store") : join(home, "store");
}

}  // namespace quarn::paths
