#include "tv-app/remote/qvjf_client.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/remote/fd_account_codec.h"
#include "tv-app/remote/qvjf_agent.h"
#include "tv-app/remote/shell_link.h"

namespace mirsk {

namespace {

constexpr const char* kAccountKeys[] = {"eXmppServer", "ePort", "eUsername", "ePasswd", "eResourceid"};
constexpr const char* kPlainKeys[] = {"XmppHost", "Port", "Name", "Password", "Id"};
// Tunnel type 11: UDP, STUN and TCP candidates, no router mapping.
constexpr int kTunnelType = 11;
constexpr int kKeepAliveMs = 250000;
constexpr int kLoginTimeoutMs = 60000;

enum TunnelState { kStopped = -1, kIdle = 0, kOpening = 1, kOpen = 2, kClosed = 3 };

struct TunnelRecord {
  const char* name;
  int entry = 0;
  int port = 0;
  int hostport = 0;
  int state = kIdle;
};

std::string Dotted(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

int PortOf(const quarn::Dictionary& map, const char* name, const char* which) {
  const auto it = map.find(name);
  if (it == map.end() || !it->second.dictionary()) return 0;
  const quarn::Value* v = it->second.find(which);
  return v ? static_cast<int>(v->to_integer()) : 0;
}

void Wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::mutex g_initLock;
bool g_initialized = false;

// The client's state and handlers, shared by the handle Control keeps and by the work scheduled
// on the main and global queues.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(const quarn::Dictionary& account, const quarn::Dictionary& portMap, QvjfClientDelegate* delegate,
       const std::set<uint32_t>& allowed, const QvjfClientOptions& options)
      : delegate_(delegate), options_(options) {
    account_ = qvjfClientDecodeAccount(account);
    for (uint32_t a : allowed) allowed_.insert(Dotted(a));
    records_[kRequest] = {kQvjfClientRequestTunnel, 0};
    records_[kStream] = {kQvjfClientStreamTunnel, 0};
    records_[kEventing] = {kQvkfClientEventingTunnel, 1};
    records_[kData] = {kQvjfClientDataTunnel, 0};
    for (TunnelRecord& r : records_) {
      r.port = PortOf(portMap, r.name, "Local");
      r.hostport = PortOf(portMap, r.name, "Remote");
    }
  }
  ~Core() {
    stop();
    if (account_)
      for (auto& [key, value] : *account_)
        if (value.string()) Wipe(const_cast<std::string&>(*value.string()));
  }

  // The handle goes: no delegate call from now on.
  void release() { released_ = true; }

  void login();
  int start();
  void dataTunnelStart();
  void stop();
  bool eventIgnore() const { return ignore_.load(); }
  void setEventIgnore(bool ignore) { ignore_ = ignore; }

 private:
  enum { kRequest = 0, kStream = 1, kEventing = 2, kData = 3 };

  // Agent callbacks, on the engine thread: the report's values copied to the main queue.
  static void OnTunnel(QvjfAgent*, void* user, QVJF_TunnelEvent event, QVJF_TunnelTrigger, const char*,
                       QVJF_IpVersion, QVJF_IpProtocol, QVJF_TunnelEntry entry, const char*, int port, const char*,
                       int hostport, QVJF_TunnelCrypto, QVJF_TunnelType) {
    if (auto self = static_cast<Core*>(user)->weak_from_this().lock())
      quarn::DispatchQueue::main().async(
          [self = std::move(self), event, entry, port, hostport] { self->tunnelEvent(event, entry, port, hostport); });
  }
  static void OnPresence(QvjfAgent*, void* user, QVJF_PresenceEvent event, const char* jid) {
    if (auto self = static_cast<Core*>(user)->weak_from_this().lock())
      quarn::DispatchQueue::main().async(
          [self = std::move(self), event, j = std::string(jid ? jid : "")] { self->presenceEvent(event, j); });
  }
  static void OnLogin(QvjfAgent*, void* user, QVJF_LoginEvent event, const char* local, const char* remote) {
    if (auto self = static_cast<Core*>(user)->weak_from_this().lock())
      quarn::DispatchQueue::main().async([self = std::move(self), event, l = std::string(local ? local : ""),
                                          r = std::string(remote ? remote : "")] { self->loginEvent(event, l); });
  }

  void loginFailed();
  // Main-thread handlers.
  void loginEvent(int event, const std::string& local);
  void presenceEvent(int event, const std::string& jid);
  void presenceTimeout(uint64_t generation);
  void tunnelEvent(int event, int entry, int port, int hostport);
  void startedIfAllTunnelOpened();

  // Under lock_.
  int openTunnel_locked(TunnelRecord& record, int crypto);
  std::string text_locked(const char* key) const {
    const quarn::Value* v = account_ ? &account_->at(key) : nullptr;
    return v && v->string() ? *v->string() : "";
  }

  bool delegating() const { return delegate_ && !released_.load(); }

  QvjfClientDelegate* const delegate_;
  const QvjfClientOptions options_;
  std::atomic<bool> released_{false};
  std::atomic<bool> ignore_{false};

  mutable std::mutex lock_;
  std::optional<quarn::Dictionary> account_;
  std::set<std::string> allowed_;
  TunnelRecord records_[4];
  QvjfAgent* agent_ = nullptr;
  bool loggedIn_ = false;
  bool dataTunnelStarted_ = false;
  uint64_t presenceGeneration_ = 0;  // a new one cancels the scheduled time-out
};

void Core::login() {
  std::unique_lock<std::mutex> g(lock_);
  if (agent_) return;
  if (!account_) {
    g.unlock();
    loginFailed();
    return;
  }
  uint8_t mac[6] = {};
  const std::shared_ptr<ShellLink> shell = shellLink();
  if (!shell || !shell->macAddress(mac)) std::memset(mac, 0, sizeof mac);
  char description[32];
  std::snprintf(description, sizeof description, "KLNi%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  std::vector<const char*> white;
  for (const std::string& a : allowed_) white.push_back(a.c_str());
  white.push_back(nullptr);
  const std::string resource = qvjfClientXmppId(shell ? shell->bundleVersion() : "");
  // The tuner's tunnels towards this computer are declined: the client opens its own.
  std::vector<std::string> options = {"decline-incoming", "1"};
  if (auto domain = quarn::UserDefaults::standard().string(kRemoteViewingServiceDomainSetting);
      domain && !domain->empty()) {
    options.push_back("service-domain");
    options.push_back(*domain);
  }
  std::vector<const char*> optionTexts;
  for (const std::string& o : options) optionTexts.push_back(o.c_str());
  optionTexts.push_back(nullptr);
  const std::string host = text_locked("XmppHost"), name = text_locked("Name");
  std::string password = text_locked("Password");
  const int port = static_cast<int>(account_->at("Port").to_integer());
  agent_ = options_.agent.create(OnTunnel, OnPresence, OnLogin, nullptr, this, host.c_str(), port, name.c_str(),
                                       password.c_str(), resource.c_str(), kTunnelType, "", description, "", 0, 0, 0,
                                       allowed_.empty() ? nullptr : white.data(), nullptr, 1, kKeepAliveMs,
                                       kLoginTimeoutMs, optionTexts.data());
  Wipe(password);
  if (!agent_) {
    g.unlock();
    loginFailed();
  }
}

void Core::loginFailed() {
  // No session can begin (the account does not decode, or no agent could be made): the login
  // is reported failed, as a refused one is.
  quarn::DispatchQueue::main().async([self = shared_from_this()] {
    if (!self->eventIgnore() && self->delegating()) self->delegate_->qvjfClientLoggedIn(false);
  });
}

void Core::loginEvent(int event, const std::string& local) {
  if (eventIgnore()) return;
  if (event == QVJF_LOGIN_EVENT_CONNECTED) {
    bool ok;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> g(lock_);
      ok = allowed_.count(local) != 0;
      loggedIn_ = ok;
      generation = ++presenceGeneration_;
    }
    if (delegating()) delegate_->qvjfClientLoggedIn(ok);
    if (ok) {
      std::weak_ptr<Core> weak = weak_from_this();
      quarn::DispatchQueue::main().after(options_.presenceTimeout, [weak, generation] {
        if (auto self = weak.lock()) self->presenceTimeout(generation);
      });
    }
  } else if (event == QVJF_LOGIN_EVENT_FAILED || event == QVJF_LOGIN_EVENT_TIMEOUT) {
    {
      std::lock_guard<std::mutex> g(lock_);
      loggedIn_ = false;
    }
    if (delegating()) delegate_->qvjfClientLoggedIn(false);
  } else if (event == QVJF_LOGIN_EVENT_DISCONNECTED) {
    if (delegating()) delegate_->qvjfClientDisconnected();
  }
}

void Core::presenceEvent(int event, const std::string& jid) {
  std::string name, id;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++presenceGeneration_;
    name = text_locked("Name");
    id = text_locked("Id");
  }
  if (eventIgnore()) return;
  if (event == QVJF_PRESENCE_UNAVAILABLE) {
    if (delegating()) delegate_->qvjfClientConfirmedPeerPresence(false);
  } else if (event == QVJF_PRESENCE_CHAT) {
    const bool ok = qvjfClientPeerConfirms(jid, name, id);
    if (delegating()) delegate_->qvjfClientConfirmedPeerPresence(ok);
  }
}

void Core::presenceTimeout(uint64_t generation) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (generation != presenceGeneration_) return;
  }
  if (eventIgnore()) return;
  if (delegating()) delegate_->qvjfClientConfirmedPeerPresence(false);
}

int Core::openTunnel_locked(TunnelRecord& r, int crypto) {
  if (!agent_) return -1;
  const std::string name = text_locked("Name"), id = text_locked("Id");
  const int rc = options_.agent.tunnel(agent_, name.c_str(), id.c_str(), 4, 6, r.entry, "127.0.0.1",
                                  r.entry == 1 ? -r.port : r.port, "127.0.0.1", r.hostport, crypto, 0);
  if (rc == 0) r.state = kOpening;
  return rc;
}

int Core::start() {
  std::lock_guard<std::mutex> g(lock_);
  if (!agent_ || !loggedIn_) return -1;
  dataTunnelStarted_ = false;
  for (TunnelRecord& r : records_) r.state = kIdle;
  const std::pair<int, int> order[] = {{kRequest, 3}, {kStream, 2}, {kEventing, 3}};
  for (const auto& [index, crypto] : order)
    if (const int rc = openTunnel_locked(records_[index], crypto); rc != 0) return rc;
  return 0;
}

void Core::dataTunnelStart() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (dataTunnelStarted_) return;
  }
  quarn::DispatchQueue::global().async([self = shared_from_this()] {
    int rc;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      if (self->dataTunnelStarted_) return;
      self->records_[kData].state = kIdle;
      self->dataTunnelStarted_ = true;
      rc = self->openTunnel_locked(self->records_[kData], 3);
    }
    if (rc != 0)
      quarn::DispatchQueue::main().async([self] {
        if (self->delegating()) self->delegate_->qvjfClientDisconnected();
      });
  });
}

void Core::tunnelEvent(int event, int entry, int port, int hostport) {
  if (event == QVJF_TUNNEL_EVENT_OPENED) {
    bool checkAll = false, dataOpen = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (entry == 1) {
        TunnelRecord& r = records_[kEventing];
        r.port = port;
        r.hostport = hostport;
        r.state = kOpen;
        checkAll = true;
      } else {
        for (int i : {kRequest, kStream, kEventing, kData}) {
          if (records_[i].port != port) continue;
          records_[i].state = kOpen;
          (i == kData ? dataOpen : checkAll) = true;
          break;
        }
      }
    }
    if (checkAll) startedIfAllTunnelOpened();
    if (dataOpen && delegating()) delegate_->qvjfClientStartedDataTunnel();
  } else if (event == QVJF_TUNNEL_EVENT_CLOSED) {
    bool failed = false;
    const char* closed = nullptr;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (const TunnelRecord& r : records_) failed = failed || r.state == kOpening;
      if (!failed) {
        // Only an open tunnel is reported closed: the peer's withdrawal and the engine both
        // report the end of one tunnel.
        if (entry == 1) {
          TunnelRecord& r = records_[kEventing];
          if (r.hostport == hostport && r.state == kOpen) {
            r.state = kClosed;
            closed = r.name;
          }
        } else {
          for (int i : {kRequest, kStream, kData}) {
            TunnelRecord& r = records_[i];
            if (r.port != port || r.state != kOpen) continue;
            r.state = kClosed;
            closed = r.name;
            break;
          }
        }
      }
    }
    if (failed && delegating()) delegate_->qvjfClientTunnelFailed();
    if (closed && delegating()) delegate_->qvjfClientTunnelClosed(closed);
  }
}

void Core::startedIfAllTunnelOpened() {
  uint32_t hostport = 0, port = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (int i : {kRequest, kStream, kEventing})
      if (records_[i].state != kOpen) return;
    hostport = static_cast<uint32_t>(records_[kEventing].hostport);
    port = static_cast<uint32_t>(records_[kEventing].port);
  }
  if (eventIgnore()) return;
  if (delegating()) delegate_->qvjfClientStartedWithHostPort(hostport, port);
}

void Core::stop() {
  QvjfAgent* agent;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!agent_) return;
    ignore_ = true;
    agent = agent_;
    agent_ = nullptr;
  }
  // Waits for the engine's disconnection; its reports meanwhile only queue work.
  options_.agent.destroy(agent, 0);
  std::lock_guard<std::mutex> g(lock_);
  dataTunnelStarted_ = false;
  loggedIn_ = false;
  for (TunnelRecord& r : records_) r.state = kStopped;
}

class Handle : public QvjfClient {
 public:
  explicit Handle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~Handle() override {
    core_->release();
    core_->stop();
  }
  void login() override { core_->login(); }
  void start() override { core_->start(); }
  void startDataTunnel() override { core_->dataTunnelStart(); }
  void stop() override { core_->stop(); }
  bool eventIgnore() const override { return core_->eventIgnore(); }
  void setEventIgnore(bool ignore) override { core_->setEventIgnore(ignore); }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

bool QvjfClientInitialize() {
  std::lock_guard<std::mutex> g(g_initLock);
  if (g_initialized) return true;
  uint8_t seed[256];
  size_t got = 0;
  while (got < sizeof seed) {
    const ssize_t n = getrandom(seed + got, sizeof seed - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  std::string ca = quarn::UserDefaults::standard().string(kRemoteViewingCAFileSetting).value_or("");
  if (ca.empty()) ca = quarn::install::resources_dir() + "/resources/cacert.pem";
  if (::access(ca.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "remote viewing: no CA file at %s; remote viewing is off\n", ca.c_str());
    explicit_bzero(seed, sizeof seed);
    return false;
  }
  const int rc = QvjfAgent_Init(seed, sizeof seed, ca.c_str(), nullptr, nullptr);
  explicit_bzero(seed, sizeof seed);
  g_initialized = rc == 0;
  return g_initialized;
}

std::unique_ptr<QvjfClient> makeQvjfClient(const quarn::Dictionary& account, const quarn::Dictionary& portMap,
                                           QvjfClientDelegate* delegate, const std::set<uint32_t>& allowedLocalIp) {
  return makeQvjfClient(account, portMap, delegate, allowedLocalIp, QvjfClientOptions());
}

std::unique_ptr<QvjfClient> makeQvjfClient(const quarn::Dictionary& account, const quarn::Dictionary& portMap,
                                           QvjfClientDelegate* delegate, const std::set<uint32_t>& allowedLocalIp,
                                           const QvjfClientOptions& options) {
  return std::make_unique<Handle>(std::make_shared<Core>(account, portMap, delegate, allowedLocalIp, options));
}

std::string qvjfClientXmppId(const std::string& version) {
  int parts[3] = {0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3 && at <= version.size(); ++i) {
    const size_t dot = version.find('.', at);
    parts[i] = std::atoi(version.substr(at, dot == std::string::npos ? std::string::npos : dot - at).c_str());
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  const int build = parts[2];
  const char b = build >= 0 && build <= 9 ? char('0' + build) : build >= 10 && build <= 35 ? char('a' + build - 10) : '0';
  char text[48];
  std::snprintf(text, sizeof text, "klnm%x%x%c.", static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]), b);
  return text;
}

std::optional<quarn::Dictionary> qvjfClientDecodeAccount(const quarn::Dictionary& account) {
  quarn::Dictionary out;
  for (size_t i = 0; i < 5; ++i) {
    const auto it = account.find(kAccountKeys[i]);
    if (it == account.end() || !it->second.data()) return std::nullopt;
    const quarn::Data& data = *it->second.data();
    // The text ends at its first NUL or at the data's end: a field the tuner sent without its
    // NUL is not read past its bytes.
    size_t length = 0;
    while (length < data.size() && data[length] != 0) ++length;
    const std::string hex(reinterpret_cast<const char*>(data.data()), length);
    std::vector<char> plain(length + 1, '\0');
    if (FdAccountCodec_decode(hex.c_str(), plain.data(), plain.size()) != 0) {
      explicit_bzero(plain.data(), plain.size());
      return std::nullopt;
    }
    std::string value(plain.data());
    explicit_bzero(plain.data(), plain.size());
    if (i == 1)
      out[kPlainKeys[i]] = quarn::Value(int64_t(std::strtol(value.c_str(), nullptr, 10)));
    else
      out[kPlainKeys[i]] = quarn::Value(std::move(value));
  }
  return out;
}

bool qvjfClientPeerConfirms(const std::string& fullJid, const std::string& name, const std::string& id) {
  const size_t slash = fullJid.find('/');
  if (slash == std::string::npos) return false;
  const std::string bare = fullJid.substr(0, slash);
  std::string resource = fullJid.substr(slash + 1);
  if (const size_t dot = resource.find('.'); dot != std::string::npos) resource.resize(dot);
  std::string prefix = id;
  if (const size_t star = id.find('*'); star != std::string::npos) prefix = id.substr(0, star == 0 ? 0 : star - 1);
  return bare == name && resource.find(prefix) != std::string::npos;
}

}  // namespace mirsk
