/*
 * Writes one line per call to a log file that is opened when the first line is due. The setting is
 * read once and kept with the file in a single DebugLog. Its mutex is held for the whole call, so
 * lines from several threads do not mix, and qv_dprintf_reset takes the same mutex.
 */
#include "disc-writer/base/stream/qv_dprintf.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "disc-writer/base/clock/clock.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"

namespace {

struct DebugLog {
  std::mutex lock;
  bool decided = false;
  bool enabled = false;
  FILE* file = nullptr;
};

DebugLog& debug_log() {
  static DebugLog log;
  return log;
}

std::string log_folder() {
  std::string home = quarn::paths::quarn_home();
  if (!home.empty()) return home;
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* env = std::getenv("HOME"); env && *env) return env;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

FILE* open_log() {
  const std::string path = quarn::paths::join(log_folder(), "QvMoveFilter_log.txt");
  // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, so the link's target is
  // not truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

extern "C" int qv_dprintf(const char* format, ...) {
  DebugLog& log = debug_log();
  std::lock_guard<std::mutex> hold(log.lock);
  if (!log.decided) {
    log.enabled = quarn::UserDefaults(tolva::kDefaultsDomain).boolean(tolva::kMoveFilterDebugLogKey);
    log.decided = true;
  }
  if (!log.enabled || !format) return 0;
  // A failed open leaves the file null, so the next call tries again.
  if (!log.file && !(log.file = open_log())) return 0;
  const auto now = tolva::wall_now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::fprintf(log.file, "%02d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(log.file, format, args);
  va_end(args);
  std::fputc('\n', log.file);
  // Flushed line by line, so the log is complete up to the last call if the process dies.
  std::fflush(log.file);
  return written < 0 ? 0 : written;
}

namespace tolva {

void qv_dprintf_reset() {
  DebugLog& log = debug_log();
  std::lock_guard<std::mutex> hold(log.lock);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  // The next qv_dprintf reads the setting anew and, when it is on, starts an empty log.
  log.decided = log.enabled = false;
}

}  // namespace tolva
