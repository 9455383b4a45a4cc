#include <mutex>

#include "logging/scrivel.h"

namespace scrivel {
namespace {

std::mutex g_shared_lock;
std::shared_ptr<LogUtility> g_shared;  // guarded by g_shared_lock

}  // namespace

LogUtility::LogUtility() : defaultWriter_(std::make_shared<LogWriter>(std::nullopt)) {}

std::shared_ptr<LogUtility> LogUtility::sharedUtility() {
  std::lock_guard<std::mutex> g(g_shared_lock);
  if (!g_shared) g_shared = std::make_shared<LogUtility>();
  return g_shared;
}

void LogUtility::finalize() {
  std::shared_ptr<LogUtility> old;
  {
    std::lock_guard<std::mutex> g(g_shared_lock);
    old.swap(g_shared);
  }
  // The old registry (and the writers only it held) goes here, outside the lock.
}

std::shared_ptr<LogWriter> LogUtility::writer(const char* name) const {
  if (!name) return defaultWriter_;
  std::lock_guard<std::mutex> g(table_lock_);
  auto it = writers_.find(std::string_view(name));
  return it == writers_.end() ? nullptr : it->second;
}

bool LogUtility::addWriter(const char* name) {
  if (!name) return false;
  auto w = std::make_shared<LogWriter>(std::string(name));
  w->setPriority(defaultWriter_->priority());
  std::lock_guard<std::mutex> g(table_lock_);
  return writers_.emplace(name, std::move(w)).second;
}

bool LogUtility::removeWriter(const char* name) {
  if (!name) return false;
  std::shared_ptr<LogWriter> removed;  // released after the table lock
  std::lock_guard<std::mutex> g(table_lock_);
  auto it = writers_.find(std::string_view(name));
  if (it == writers_.end()) return false;
  removed = std::move(it->second);
  writers_.erase(it);
  return true;
}

bool LogUtility::setPriority(int32_t level, const char* name) {
  if (auto w = writer(name)) w->setPriority(level);
  return true;
}

bool LogUtility::setLogEncrypt(bool on, const char* name) {
  if (auto w = writer(name)) w->setEncryptFlag(on);
  return true;
}

bool LogUtility::setFile(const std::string& path, const char* name) {
  if (auto w = writer(name)) w->setPath(path);
  return true;
}

bool LogUtility::write(std::string_view message, const char* name, uint32_t level) {
  auto w = writer(name);
  if (!w) return false;
  if (level >= static_cast<uint32_t>(w->priority())) w->writeMessage(message, level);
  return true;
}

}  // namespace scrivel
