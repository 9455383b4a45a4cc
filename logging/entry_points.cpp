// The C entry points: thin forwards to the shared registry.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits.h>
#include <unistd.h>

#include "logging/scrivel.h"
#include "logging/utf8.h"

using scrivel::LogUtility;

namespace {

// The running program's name, the base name of /proc/self/exe; null when it cannot be read,
// which sends SMLog lines to the default writer.
const char* executable_name() {
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    std::string path(buf, static_cast<size_t>(n));
    // The kernel marks an executable replaced on disk since it started.
    const std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
      path.resize(path.size() - deleted.size());
    std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.empty()) return std::nullopt;
    return base;
  }();
  return name ? name->c_str() : nullptr;
}

// The printf format with every "%@" conversion (flags, width and precision kept) turned into
// "%s", which takes the UTF-8 string that stands for the object.
std::string objects_as_strings(const char* format) {
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    out += *p++;
    while (*p && std::string_view("0123456789$-+ #'.*hlLqjzt").find(*p) != std::string_view::npos)
      out += *p++;
    if (!*p) break;
    out += *p == '@' ? 's' : *p;
    ++p;
  }
  return out;
}

void write_text(const std::string& text) {
  LogUtility::sharedUtility()->write(text, executable_name(), 0);
}

}  // namespace

extern "C" {

void LUInitialize_(void) { LogUtility::sharedUtility()->setPriority(0, nullptr); }

void LUFinalize_(void) { LogUtility::finalize(); }

void LUAdd_(const char* name) { LogUtility::sharedUtility()->addWriter(name); }

void LURemove_(const char* name) { LogUtility::sharedUtility()->removeWriter(name); }

void LUSetPriority_(const char* name, uint32_t level) {
  LogUtility::sharedUtility()->setPriority(static_cast<int32_t>(level), name);
}

void LUSetPath_(const char* name, const char* path) {
  if (path) LogUtility::sharedUtility()->setFile(path, name);
}

void LUSetEncryptFlag_(const char* name, bool on) {
  LogUtility::sharedUtility()->setLogEncrypt(on, name);
}

void LUWrite_(const char* name, uint32_t level, const char* message) {
  LogUtility::sharedUtility()->write(message ? message : "(null)", name, level);
}

void SMLog(const char* format, ...) {
  std::string text = "nil";
  if (format) {
    std::string fmt = objects_as_strings(format);
    va_list ap, ap2;
    va_start(ap, format);
    va_copy(ap2, ap);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vsnprintf(nullptr, 0, fmt.c_str(), ap);
    if (n >= 0) {
      text.assign(static_cast<size_t>(n) + 1, '\0');
      vsnprintf(text.data(), text.size(), fmt.c_str(), ap2);
      text.resize(static_cast<size_t>(n));
    }
#pragma GCC diagnostic pop
    va_end(ap2);
    va_end(ap);
  }
  write_text(text);
}

void SMLogChar(const char* format, ...) {
  std::string text = "nil";
  if (format) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vsnprintf(buf, sizeof buf, format, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    // A longer text is cut at 2,047 bytes; a character cut there makes the text invalid.
    if (n >= 0) {
      std::string_view cut(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
      if (scrivel::utf8_valid(cut)) text.assign(cut);
    }
  }
  write_text(text);
}

}  // extern "C"
