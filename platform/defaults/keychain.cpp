#include "platform/defaults/keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/paths.h"

namespace quarn::keychain {

namespace {

// Service and account become one file name; a '/' or a leading dot could leave the folder or
// hide the file, so every byte outside [A-Za-z0-9._-] is written as %XX.
std::string file_name(const std::string& service, const std::string& account) {
  std::string out;
  for (const std::string* part : {&service, &account}) {
    if (!out.empty()) out += '+';
    for (const unsigned char c : *part) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-' || (c == '.' && !out.empty() && out.back() != '+');
      if (plain) {
        out += static_cast<char>(c);
      } else {
        static const char* hex = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  }
  return out;
}

std::string secrets_dir() { return paths::join(paths::data_dir(), "secrets"); }

}  // namespace

std::string item_path(const std::string& service, const std::string& account) {
  return paths::join(secrets_dir(), file_name(service, account));
}

std::optional<std::vector<uint8_t>> find_generic_password(const std::string& service, const std::string& account) {
  const int fd = ::open(item_path(service, account).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

bool set_generic_password(const std::string& service, const std::string& account, const std::vector<uint8_t>& secret) {
  if (!paths::make_dirs(secrets_dir(), 0700)) return false;
  const std::string path = item_path(service, account);
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < secret.size()) {
    const ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == secret.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool delete_generic_password(const std::string& service, const std::string& account) {
  return ::unlink(item_path(service, account).c_str()) == 0 || errno == ENOENT;
}

}  // namespace quarn::keychain
