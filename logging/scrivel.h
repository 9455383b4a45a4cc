/* Scrivel: the shared logging library (libScrivel.so).
 *
 * Each process keeps a registry of named log writers plus one nameless default writer. A writer
 * appends lines of the form "[name](yyyy/MM/dd HH:mm:ss.SSS)(Level): message\n" (local time) to
 * one file, drops lines whose level is below its threshold (levels compare as unsigned 32-bit
 * numbers) and can store every line with each byte inverted.
 *
 * Strings are NUL-terminated UTF-8. A null writer name selects the default writer, whose lines
 * carry "(null)" as their name. The C entry points may be called from any thread; the registry's
 * table is locked, so writers may be added and removed while other threads log.
 */
#ifndef QUARN_LOGGING_SCRIVEL_H
#define QUARN_LOGGING_SCRIVEL_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define SCRIVEL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the default writer's threshold to 0. */
SCRIVEL_API void LUInitialize_(void);
/* Drops the registry with all its writers (their files are closed); the next call starts afresh. */
SCRIVEL_API void LUFinalize_(void);
/* Adds a writer with the default writer's current threshold; nothing happens when it exists. */
SCRIVEL_API void LUAdd_(const char* name);
/* Removes the writer of that name. */
SCRIVEL_API void LURemove_(const char* name);
/* Sets the writer's level threshold. */
SCRIVEL_API void LUSetPriority_(const char* name, uint32_t level);
/* Gives the writer its log file: created when missing, appended to. A directory or a file that
 * cannot be opened for reading and writing leaves the previous file in use. */
SCRIVEL_API void LUSetPath_(const char* name, const char* path);
/* Turns byte inversion of the writer's lines on or off. */
SCRIVEL_API void LUSetEncryptFlag_(const char* name, bool on);
/* Writes the message at that level when the level is at least the writer's threshold. */
SCRIVEL_API void LUWrite_(const char* name, uint32_t level, const char* message);

/* Formats printf-style, with "%@" taking a UTF-8 string (null gives "(null)"), and writes the
 * text at level 0 to the writer named after the executable (base name of /proc/self/exe). A null
 * format writes "nil". The finished text is never used as a format again. */
SCRIVEL_API void SMLog(const char* format, ...);
/* As SMLog with plain printf formatting; the text is cut at 2,047 bytes, and text that is not
 * valid UTF-8 (such as a character cut at that limit) is written as "nil". */
SCRIVEL_API void SMLogChar(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}  /* extern "C" */

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace scrivel {

// One log file with its threshold and byte-inversion switch. Shared by the registry and any
// caller holding it; the file is closed when the last holder lets go.
class SCRIVEL_API LogWriter {
 public:
  explicit LogWriter(std::optional<std::string> name);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // "Debug", "Infomation", "Warning", "Error", "Fatal", else "Unknown".
  static const char* stringFromPriority(uint32_t level);

  void setPriority(int32_t level);
  int32_t priority() const { return priority_.load(std::memory_order_relaxed); }
  void setEncryptFlag(bool on);
  void setPath(const std::string& path);
  // Writes one line; below the threshold the bare message goes to syslog instead.
  void writeMessage(std::string_view message, uint32_t level);

  const std::optional<std::string>& name() const { return name_; }

 private:
  std::atomic<int32_t> priority_{0};
  const std::optional<std::string> name_;
  int file_ = -1;  // opened for reading and writing, appending
  std::mutex lock_;
  bool encrypt_ = false;
};

// The per-process registry of writers.
class SCRIVEL_API LogUtility {
 public:
  LogUtility();
  LogUtility(const LogUtility&) = delete;
  LogUtility& operator=(const LogUtility&) = delete;

  // The shared registry, created when there is none.
  static std::shared_ptr<LogUtility> sharedUtility();
  // Drops the shared registry; holders of it or of its writers keep them alive until they let go.
  static void finalize();

  // False when the name is null or taken (the existing writer stays unchanged).
  bool addWriter(const char* name);
  // False when no writer has that name.
  bool removeWriter(const char* name);
  // These always return true; a name no writer bears changes nothing.
  bool setPriority(int32_t level, const char* name);
  bool setLogEncrypt(bool on, const char* name);
  bool setFile(const std::string& path, const char* name);
  // False when no writer has that name; true otherwise, written or not.
  bool write(std::string_view message, const char* name, uint32_t level);

  // The named writer, the default writer for null, or null when no writer has the name.
  std::shared_ptr<LogWriter> writer(const char* name) const;

 private:
  mutable std::mutex table_lock_;  // guards writers_ only; never held while a line is written
  std::map<std::string, std::shared_ptr<LogWriter>, std::less<>> writers_;
  const std::shared_ptr<LogWriter> defaultWriter_;
};

}  // namespace scrivel
#endif /* __cplusplus */

#endif /* QUARN_LOGGING_SCRIVEL_H */
