/*
 * Works out where the install's directories lie and loads bundle dictionaries from there. A
 * directory lookup tries the override set in code, then a non-empty environment variable, then a
 * path derived from the running executable. A Bundle reads Info.json once, in its constructor, so
 * later edits to the file go unseen. The overrides and the main bundle share g_mutex, which is not
 * recursive: the directory lookups lock it themselves, so a main bundle is built before the lock
 * that stores it is taken.
 */
#include "platform/foundation/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/foundation/paths.h"
#include "platform/foundation/value_json.h"

namespace quarn {

namespace {

std::mutex g_mutex;
std::string g_libexec_override;
std::string g_resources_override;
std::unique_ptr<Bundle> g_main;

std::string executable_path() {
  char buf[4096];
  // readlink() writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives
// ".".
std::string dirname_of(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace install {

// Drops the file name, then its directory: "/opt/q/bin/tool" gives "/opt/q/bin", then "/opt/q".
std::string prefix() { return dirname_of(dirname_of(executable_path())); }

std::string libexec_dir() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_libexec_override.empty()) return g_libexec_override;
  }
  return env_or("QUARN_LIBEXEC_DIR", paths::join(prefix(), "libexec/quarn"));
}

std::string resources_dir() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_resources_override.empty()) return g_resources_override;
  }
  return env_or("QUARN_RESOURCES_DIR", paths::join(prefix(), "share/quarn"));
}

void set_libexec_dir(std::string dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_libexec_override = std::move(dir);
}

void set_resources_dir(std::string dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_resources_override = std::move(dir);
}

}  // namespace install

Bundle::Bundle(std::string name, std::string resources_dir)
    : name_(std::move(name)), resources_dir_(std::move(resources_dir)) {
  std::ifstream in(paths::join(resources_dir_, "Info.json"));
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  Value v;
  // JSON that parses to something other than a dictionary also leaves info_ empty.
  if (from_json(ss.str(), &v) && v.dictionary()) info_ = *v.dictionary();
}

std::optional<Bundle> Bundle::named(const std::string& name) {
  // The name must be a single path component, which keeps the joined path directly below the
  // resources directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  std::string dir = paths::join(install::resources_dir(), name);
  if (!is_dir(dir)) return std::nullopt;
  return Bundle(name, dir);
}

const Bundle& Bundle::main() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_main) return *g_main;
  }
  std::string exe = executable_path();
  // Without a slash, npos + 1 wraps to 0 and the whole string is kept.
  std::string name = exe.substr(exe.rfind('/') + 1);
  auto made = std::make_unique<Bundle>(name, paths::join(install::resources_dir(), name));
  std::lock_guard<std::mutex> lock(g_mutex);
  // Another thread may have stored a main bundle while the lock was free; that one stays and this
  // one is dropped.
  if (!g_main) g_main = std::move(made);
  return *g_main;
}

void Bundle::set_main(const std::string& name) {
  Bundle b(name, paths::join(install::resources_dir(), name));
  set_main(std::move(b));
}

void Bundle::set_main(Bundle bundle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_main = std::make_unique<Bundle>(std::move(bundle));
}

void Bundle::reset_main() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_main.reset();
}

std::string Bundle::info_string(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return "";
  auto t = it->second.to_text();
  return t && it->second.is_string() ? *t : "";
}

std::string Bundle::path_for_resource(const std::string& name, const std::string& type) const {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  std::string p = paths::join(resources_dir_, type.empty() ? name : name + "." + type);
  struct stat st;
  // stat() follows symbolic links, so a link to a regular file passes while a directory does not.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return p;
}

}  // namespace quarn
