#include "disc-writer/base/qvlog/qvlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "disc-writer/base/win32/win32.h"
#include "platform/text/str_replace.h"

struct QVLOG {
  uint32_t tag;
  char* name;
  int32_t priority;
};

struct QVLOG_Mutex {
  void* user;
  QVLOG_MutexOperation lock;
  QVLOG_MutexOperation unlock;
  QVLOG_MutexOperation remove;
};

namespace {

constexpr size_t kBuckets = 1023;
constexpr size_t kTextLimit = 1023;  // characters of a format, a line, a name

struct Registry {
  QVLOG* root = nullptr;
  std::vector<QVLOG*> buckets[kBuckets];
  QVLOG* cached = nullptr;
  QVLOG_Mutex* lock = nullptr;
  FILE* out = nullptr;    // null: standard error
  FILE* owned = nullptr;  // the file QVLOG_SetOutputFile opened
};

Registry& registry() {
  static Registry r;
  return r;
}

FILE* output() { return registry().out ? registry().out : stderr; }

void set_output(FILE* stream) {
  Registry& r = registry();
  if (r.owned && r.owned != stream) std::fclose(r.owned);
  if (r.owned != stream) r.owned = nullptr;
  r.out = stream;
}

QVLOG* make_logger(const char* name, int32_t priority) {
  QVLOG* logger = new (std::nothrow) QVLOG{QV_hash("QVLOG_HANDLE"), nullptr, priority};
  if (!logger) return nullptr;
  const size_t length = std::strlen(name);
  logger->name = static_cast<char*>(std::malloc(length + 1));
  if (!logger->name) {
    delete logger;
    return nullptr;
  }
  std::memcpy(logger->name, name, length + 1);
  return logger;
}

void free_logger(QVLOG* logger) {
  if (!logger) return;
  std::free(logger->name);
  delete logger;
}

// The registered logger of that name, made and registered when missing (null when memory runs
// out).
QVLOG* get_instance(const char* name) {
  std::vector<QVLOG*>& bucket = registry().buckets[QV_hash(name) % kBuckets];
  for (QVLOG* logger : bucket)
    if (std::strcmp(logger->name, name) == 0) return logger;
  QVLOG* logger = make_logger(name, QVLOG_PRIORITY_INHERIT);
  if (!logger) return nullptr;
  try {
    bucket.push_back(logger);
  } catch (...) {
    free_logger(logger);
    return nullptr;
  }
  return logger;
}

// The priority a logger logs at: its own, or for INHERIT its parent's (the name up to its last
// '.', made on demand), the root's for a name without a '.'. The root has nothing to inherit
// from: an INHERIT root counts as WARNING.
int32_t effective_priority(QVLOG* logger) {
  if (!logger) return QVLOG_PRIORITY_NONE;
  if (logger->priority != QVLOG_PRIORITY_INHERIT) return logger->priority;
  if (logger == registry().root) return QVLOG_PRIORITY_WARNING;
  const char* dot = std::strrchr(logger->name, '.');
  if (!dot) return effective_priority(registry().root);
  const std::string parent(logger->name, static_cast<size_t>(dot - logger->name));
  return effective_priority(get_instance(parent.c_str()));
}

class Guard {
 public:
  Guard() : mutex_(registry().lock) {
    if (mutex_) QVLOG_Mutex_lock(mutex_);
  }
  ~Guard() {
    if (mutex_) QVLOG_Mutex_unlock(mutex_);
  }

 private:
  QVLOG_Mutex* mutex_;
};

size_t occurrences(const char* text, const char* what) {
  size_t n = 0;
  for (const char* at = std::strstr(text, what); at; at = std::strstr(at + std::strlen(what), what)) ++n;
  return n;
}

// `text` with every `from` replaced by `to`, in a buffer with room for the growth.
std::vector<char> replaced(const char* text, const char* from, const std::string& to) {
  std::vector<char> buffer(std::strlen(text) + occurrences(text, from) * to.size() + 1);
  std::memcpy(buffer.data(), text, std::strlen(text) + 1);
  quarn::text::str_replace(buffer.data(), from, to.c_str());
  return buffer;
}

void print_message(QVLOG* logger, int32_t level, const char* format, va_list args) {
  if (!format) return;
  try {
    const std::string cut(format, strnlen(format, kTextLimit));
    // The level names hold no '%' and begin with no 'C', so "%P" first can make no "%C".
    std::string name;
    for (const char* p = logger->name; *p; ++p) name += *p == '%' ? "%%" : std::string(1, *p);
    std::vector<char> text = replaced(replaced(cut.c_str(), "%P", QVLOG_PriorityToString(level)).data(), "%C", name);
    if (std::strlen(text.data()) > kTextLimit) {
      text[kTextLimit] = '\0';
      // A cut between the two characters of a doubled '%' would leave a conversion behind.
      size_t percents = 0;
      for (size_t i = kTextLimit; i > 0 && text[i - 1] == '%'; --i) ++percents;
      if (percents % 2) text[kTextLimit - 1] = '\0';
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vfprintf(output(), text.data(), args);
#pragma GCC diagnostic pop
    std::fflush(output());
  } catch (const std::bad_alloc&) {
  }
}

void log_at(QVLOG* logger, int32_t level, const char* format, va_list args) {
  Guard guard;
  if (logger && effective_priority(logger) <= level) print_message(logger, level, format, args);
}

int32_t level_of_word(const std::string& word) {
  static const char* const words[] = {"debug", "info", "warn", "error", "fatal", "none", "inherit"};
  for (int32_t i = 0; i < 7; ++i)
    if (word == words[i]) return i;
  return -1;
}

// The word at p after white space, cut at the first character that is no letter, digit, '_'
// or '.'.
std::string word_at(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  std::string word;
  while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.') word += *p++;
  return word;
}

}  // namespace

extern "C" {

void QVLOG_Init(void) {
  Registry& r = registry();
  if (r.root) {
    std::fputs("QVLOG: already initialized\n", stderr);
    return;
  }
  r.root = make_logger("", QVLOG_PRIORITY_WARNING);
  r.cached = nullptr;
  r.lock = nullptr;
  set_output(nullptr);
  for (const char* name : {"vantor_layer", "core_arib", "core_arib.service", "section_server", "cas", "bml",
                           "pes_handler", "download", "board", "epg", "trmp", "mmbi"})
    get_instance(name);
}

QVLOG* QVLOG_Create(const char* name) {
  return name ? make_logger(name, QVLOG_PRIORITY_INHERIT) : make_logger("", QVLOG_PRIORITY_WARNING);
}

QVLOG* QVLOG_GetRoot(void) { return registry().root; }

QVLOG* QVLOG_GetInstance(const char* name) {
  if (!name) return nullptr;
  Guard guard;
  Registry& r = registry();
  if (r.cached && std::strcmp(r.cached->name, name) == 0) return r.cached;
  r.cached = get_instance(name);
  return r.cached;
}

const char* QVLOG_GetName(QVLOG* logger) { return logger ? logger->name : nullptr; }

void QVLOG_SetMutex(QVLOG_Mutex* mutex) { registry().lock = mutex; }

void QVLOG_SetOutputStream(FILE* stream) { set_output(stream); }

int QVLOG_SetOutputFile(const char* path) {
  if (!path) return 0;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  FILE* file = fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return 0;
  }
  const int result = std::setvbuf(file, nullptr, _IONBF, 0);
  set_output(file);
  registry().owned = file;
  return result;
}

void QVLOG_Clear(void) {
  Guard guard;
  Registry& r = registry();
  if (!r.root) return;
  r.root->priority = QVLOG_PRIORITY_WARNING;
  for (auto& bucket : r.buckets)
    for (QVLOG* logger : bucket) logger->priority = QVLOG_PRIORITY_INHERIT;
}

void QVLOG_SetPriority(QVLOG* logger, int32_t priority) {
  if (logger) logger->priority = priority;
}

int32_t QVLOG_GetPriority(QVLOG* logger) { return logger ? logger->priority : QVLOG_PRIORITY_NONE; }

const char* QVLOG_PriorityToString(int32_t priority) {
  static const char* const names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "NONE", "INHERIT"};
  return priority >= 0 && priority < 7 ? names[priority] : "UNKNOWN";
}

#define QVLOG_OUTPUT(function, level)                 \
  void function(QVLOG* logger, const char* format, ...) { \
    va_list args;                                     \
    va_start(args, format);                           \
    log_at(logger, level, format, args);              \
    va_end(args);                                     \
  }
QVLOG_OUTPUT(QVLOG_Debug, QVLOG_PRIORITY_DEBUG)
QVLOG_OUTPUT(QVLOG_Info, QVLOG_PRIORITY_INFO)
QVLOG_OUTPUT(QVLOG_Warn, QVLOG_PRIORITY_WARNING)
QVLOG_OUTPUT(QVLOG_Error, QVLOG_PRIORITY_ERROR)
QVLOG_OUTPUT(QVLOG_Fatal, QVLOG_PRIORITY_FATAL)
#undef QVLOG_OUTPUT

void QVLOG_Destroy(void) {
  Registry& r = registry();
  for (auto& bucket : r.buckets) {
    for (QVLOG* logger : bucket) free_logger(logger);
    std::vector<QVLOG*>().swap(bucket);
  }
  free_logger(r.root);
  r.root = nullptr;
  if (r.lock) {
    QVLOG_Mutex_delete(r.lock);
    r.lock = nullptr;
  }
  r.cached = nullptr;
}

void QVLOG_Delete(QVLOG* logger) { free_logger(logger); }

int QVLOG_Load(const char* path) {
  FILE* file = path ? std::fopen(path, "r") : nullptr;
  if (!file) {
    std::fprintf(stderr, "QVLOG: cannot open file %s\n", path ? path : "(null)");
    return -1;
  }
  char line[kTextLimit + 1];
  while (std::fgets(line, sizeof line, file)) {
    const size_t length = std::strlen(line);
    if (length && line[length - 1] != '\n') {
      // A longer line is cut at 1,023 characters: the rest of it is passed over.
      for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
      }
    }
    if (line[0] == '#' || std::strspn(line, " \t\r\n") == length) continue;
    const char* colon = std::strchr(line, ':');
    if (!colon) {
      std::fputs("QVLOG: ':' not found\n", stderr);
      std::fclose(file);
      return -1;
    }
    const std::string category = word_at(line);
    const std::string level = word_at(colon + 1);
    if (level_of_word(level) < 0) {
      std::fprintf(stderr, "QVLOG: unknown log level %s\n", level.c_str());
      std::fclose(file);
      return -1;
    }
    std::fprintf(stderr, "QVLOG: category = [%s], level = [%s]\n", category.c_str(), level.c_str());
  }
  std::fclose(file);
  return 0;
}

QVLOG_Mutex* QVLOG_Mutex_create(void* user, QVLOG_MutexOperation lock, QVLOG_MutexOperation unlock,
                                QVLOG_MutexOperation remove) {
  return new (std::nothrow) QVLOG_Mutex{user, lock, unlock, remove};
}

intptr_t QVLOG_Mutex_lock(QVLOG_Mutex* mutex) { return mutex && mutex->lock ? mutex->lock(mutex->user) : 0; }
intptr_t QVLOG_Mutex_unlock(QVLOG_Mutex* mutex) { return mutex && mutex->unlock ? mutex->unlock(mutex->user) : 0; }
intptr_t QVLOG_Mutex_delete(QVLOG_Mutex* mutex) { return mutex && mutex->remove ? mutex->remove(mutex->user) : 0; }
void QVLOG_Mutex_deleteInternal(QVLOG_Mutex* mutex) { delete mutex; }

}  // extern "C"
