#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

#include "logging/scrivel.h"
#include "logging/utf8.h"

namespace scrivel {
namespace {

// Current local time as "yyyy/MM/dd HH:mm:ss.SSS". localtime_r keeps the formatting safe for
// several writers at once; the time zone is read once, at the first line of the process.
std::string format_now() {
  static std::once_flag tz_once;
  std::call_once(tz_once, tzset);
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   ts.tv_nsec / 1000000);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Writes all bytes at the end of the file. A failure (full disk, I/O error) drops the rest of
// the line: logging must never stop the caller, and the writer stays usable.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

LogWriter::LogWriter(std::optional<std::string> name) : name_(std::move(name)) {}

LogWriter::~LogWriter() {
  std::lock_guard<std::mutex> g(lock_);
  if (file_ >= 0) ::close(file_);
}

const char* LogWriter::stringFromPriority(uint32_t level) {
  static const char* const names[] = {"Debug", "Infomation", "Warning", "Error", "Fatal"};
  return level < sizeof names / sizeof names[0] ? names[level] : "Unknown";
}

void LogWriter::setPriority(int32_t level) {
  std::lock_guard<std::mutex> g(lock_);
  priority_.store(level, std::memory_order_relaxed);
}

void LogWriter::setEncryptFlag(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  encrypt_ = on;
}

void LogWriter::setPath(const std::string& path) {
  // One open creates a missing file empty, refuses a directory (EISDIR) and opens an existing
  // file for update; O_APPEND puts every line at the end, also when other processes append.
  // A new file is readable and writable by its owner only, whatever the umask.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return;  // the previous file stays in use
  std::lock_guard<std::mutex> g(lock_);
  if (file_ >= 0) ::close(file_);
  file_ = fd;
}

void LogWriter::writeMessage(std::string_view message, uint32_t level) {
  std::lock_guard<std::mutex> g(lock_);
  if (level < static_cast<uint32_t>(priority_.load(std::memory_order_relaxed))) {
    std::string text(message);
    syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
    return;
  }
  if (file_ < 0) return;

  std::string line;
  line.reserve(message.size() + 64);
  line += '[';
  append_utf8_lossy(line, name_ ? std::string_view(*name_) : std::string_view("(null)"));
  line += "](";
  line += format_now();
  line += ")(";
  line += stringFromPriority(level);
  line += "): ";
  append_utf8_lossy(line, message);
  line += '\n';
  if (encrypt_)
    for (char& c : line) c = static_cast<char>(~static_cast<unsigned char>(c));
  write_all(file_, line.data(), line.size());
}

}  // namespace scrivel
