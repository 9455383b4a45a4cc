// One engine of a test: a Qvjf whose callbacks record every report, and waits on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tv-app/remote/qvjf/qvjf.h"

namespace qvjf_test {

struct Report {
  Report(char w, int e, std::string t = "", std::string l = "", std::string r = "")
      : what(w), event(e), text(std::move(t)), local(std::move(l)), remote(std::move(r)) {}
  char what;  // 'l' login, 'p' presence, 't' tunnel, 'a' params
  int event;
  std::string text, local, remote;
  int trigger = 0, entry = 0, port = 0, hostport = 0, crypto = 0, type = 0;
  std::string host;
  QvjfTunnel* tunnel = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();  // when it came
};

class EngineEnd {
 public:
  explicit EngineEnd(QVJF_TunnelType type = 0, int keep_alive = 0, QVJF_UseSSL ssl = 1,
                     const char* const* white = nullptr) {
    engine = QVJF_Create(OnLogin, OnParams, OnPresence, OnTunnel, this, type, white, nullptr, ssl, keep_alive);
  }
  ~EngineEnd() {
    if (!engine) return;
    if (logged_in) {
      QVJF_Logout(engine, 0);
      Wait([](const Report& r) { return r.what == 'l' && r.event == QVJF_LOGIN_EVENT_DISCONNECTED; }, 10000);
    }
    QVJF_Destroy(engine);
  }
  EngineEnd(const EngineEnd&) = delete;
  EngineEnd& operator=(const EngineEnd&) = delete;

  // Waits for a report that pred accepts, from index `from` on; its index, or -1.
  template <typename Pred>
  int Wait(Pred pred, int ms, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (size_t i = from; i < reports_.size(); ++i)
        if (pred(reports_[i])) {
          found = static_cast<int>(i);
          return true;
        }
      return false;
    });
    return found;
  }
  int WaitLogin(int event, int ms = 10000, size_t from = 0) {
    return Wait([event](const Report& r) { return r.what == 'l' && r.event == event; }, ms, from);
  }
  int WaitTunnel(QvjfTunnel* t, int event, int ms = 15000, size_t from = 0) {
    return Wait([t, event](const Report& r) { return r.what == 't' && r.event == event && (!t || r.tunnel == t); }, ms,
                from);
  }
  // Logs in and waits for the announced presence (unless `wait_presence` is false).
  bool Login(int port, const std::string& jid, const std::string& password, const std::string& resource,
             bool wait_presence = true) {
    if (QVJF_Login(engine, "127.0.0.1", port, jid.c_str(), password.c_str(), resource.c_str(), 0) != 0) return false;
    if (WaitLogin(QVJF_LOGIN_EVENT_CONNECTED) < 0) return false;
    logged_in = true;
    return !wait_presence || WaitLogin(QVJF_LOGIN_EVENT_PRESENCE) >= 0;
  }
  Report At(int i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.at(static_cast<size_t>(i));
  }
  std::vector<Report> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }
  std::string jid() {
    const int i = WaitLogin(QVJF_LOGIN_EVENT_CONNECTED, 0);
    return i < 0 ? "" : At(i).text;
  }

  Qvjf* engine = nullptr;
  bool logged_in = false;

 private:
  void Add(Report r) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(r));
    }
    cv_.notify_all();
  }
  static void OnLogin(Qvjf*, void* user, QVJF_LoginEvent e, const char* text, const char* local, const char* remote) {
    Report r{'l', e, text ? text : "", local ? local : "", remote ? remote : ""};
    static_cast<EngineEnd*>(user)->Add(r);
  }
  static int OnParams(Qvjf*, void* user, int count, const char* const* names, const char* const* values) {
    Report r{'a', count};
    for (int i = 0; i < count; ++i) r.params.emplace_back(names[i], values[i]);
    static_cast<EngineEnd*>(user)->Add(r);
    return 0;
  }
  static void OnPresence(Qvjf*, void* user, QVJF_PresenceEvent e, const char* jid) {
    Report r{'p', e, jid ? jid : ""};
    static_cast<EngineEnd*>(user)->Add(r);
  }
  static void OnTunnel(Qvjf*, void* user, QVJF_TunnelEvent e, QVJF_TunnelTrigger trigger, const char* jid,
                       QVJF_IpVersion, QVJF_IpProtocol, QVJF_TunnelEntry entry, const char* host, int port,
                       const char*, int hostport, QVJF_TunnelCrypto crypto, QVJF_TunnelType type, QvjfTunnel* t) {
    Report r{'t', e, jid ? jid : ""};
    r.trigger = trigger;
    r.entry = entry;
    r.host = host ? host : "";
    r.port = port;
    r.hostport = hostport;
    r.crypto = crypto;
    r.type = type;
    r.tunnel = t;
    static_cast<EngineEnd*>(user)->Add(r);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

}  // namespace qvjf_test
