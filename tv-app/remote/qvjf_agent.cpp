#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tv-app/remote/qvjf/message_thread.h"
#include "tv-app/remote/qvjf_agent_core.h"

namespace {

constexpr int kDefaultPolling = 600000;
constexpr int kMaxDuration = 604800;
constexpr int kFirstPort = 61000;
constexpr int kLowestPort = 49153;
constexpr int kMaxRetries = 100;
constexpr long kOnlyPermanentLeases = 725;
constexpr int kFatalOpen = 513;

std::vector<const char*> NullTerminated(const std::optional<std::vector<std::string>>& list) {
  std::vector<const char*> out;
  if (!list) return out;
  for (const std::string& s : *list) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Text(const char* s) { return s ? s : ""; }

// A service record over copies held by the caller.
QvUPnPPortMapping_ServiceInfo ServiceRecord(std::string& udn, std::string& id) {
  QvUPnPPortMapping_ServiceInfo s{};
  s.UDN = udn.data();
  s.UDNSize = static_cast<int32_t>(udn.size() + 1);
  s.ServiceID = id.data();
  s.ServiceIDSize = static_cast<int32_t>(id.size() + 1);
  return s;
}

void SearchDone(long, void*) {}
void DeviceGone(long, const QvUPnPPortMapping_ServiceInfo*, void*) {}

}  // namespace

// --- Rules ---------------------------------------------------------------------------------------

bool QvjfAgent::PatternMatch(const std::string& subject, const std::string& pattern) {
  // The pattern as tokens: a literal character, any one ('?'), any run ('*').
  struct Token {
    char kind;  // 'c', '?', '*'
    char c;
  };
  std::vector<Token> tokens;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size())
      tokens.push_back({'c', pattern[++i]});
    else if (c == '*' || c == '?')
      tokens.push_back({c, c});
    else
      tokens.push_back({'c', c});
  }
  // Greedy matching that returns to the last star: each star's run grows by one character at a
  // time, so no pattern makes it worse than subject length x pattern length.
  size_t s = 0, t = 0, starToken = std::string::npos, starSubject = 0;
  while (s < subject.size()) {
    if (t < tokens.size() && tokens[t].kind == '*') {
      starToken = t++;
      starSubject = s;
    } else if (t < tokens.size() && (tokens[t].kind == '?' || tokens[t].c == subject[s])) {
      ++t;
      ++s;
    } else if (starToken != std::string::npos) {
      t = starToken + 1;
      s = ++starSubject;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == '*') ++t;
  return t == tokens.size();
}

std::string QvjfAgent::StripJid(const std::string& fullJid) {
  if (!fullJid.empty() && fullJid.back() == '$') return fullJid;
  return fullJid.size() > 8 ? fullJid.substr(0, fullJid.size() - 8) : std::string();
}

void QvjfAgent::ApplyParameters(MappingTimes* t, int count, const char* const* names, const char* const* values) {
  const int previous = t->duration;
  for (int i = 0; i < count && names && values; ++i) {
    if (!names[i] || !values[i]) continue;
    const int v = static_cast<int>(std::strtol(values[i], nullptr, 10));
    if (std::strcmp(names[i], "mapping_duration") == 0) t->duration = v;
    else if (std::strcmp(names[i], "mapping_polling") == 0) t->polling_ms = v;
    else if (std::strcmp(names[i], "mapping_threshold") == 0) t->threshold = v;
  }
  if (t->duration < 0) t->duration = previous;
  if (t->polling_ms <= 0) t->polling_ms = kDefaultPolling;
  if (t->threshold < 0) t->threshold = t->duration * 3 / 100;
}

int QvjfAgent::NextMappingPort(int* next, const std::vector<std::pair<int, int>>& table) {
  int port = *next;
  if (port < kLowestPort || port > kFirstPort) return -1;
  auto used = [&](int p) {
    for (const auto& [external, internal] : table)
      if (external == p || internal == p) return true;
    return false;
  };
  while (used(port)) {
    if (--port < kLowestPort) return -1;
  }
  *next = port <= 50000 ? kFirstPort : port - 1;
  return port;
}

bool QvjfAgent::RefreshDue(const MappingTimes& t, int64_t elapsed) {
  if (t.duration > 0) return int64_t(t.threshold) * 1000 + elapsed >= int64_t(t.duration) * 1000;
  return t.threshold > 0 && elapsed >= int64_t(t.threshold) * 1000;
}

// --- Life ----------------------------------------------------------------------------------------

QvjfAgent::QvjfAgent(Config config) : config_(std::move(config)) {
  times_.duration = config_.mapping_duration;
  times_.polling_ms = kDefaultPolling;
  times_.threshold = config_.mapping_duration * 3 / 100;
  globalAddress_ = config_.global_address;
}

QvjfAgent::~QvjfAgent() = default;

QvjfAgent* QvjfAgent::Create(Config config) {
  if (!config.tunnel || !config.login) return nullptr;
  if (config.mapping_duration < 0 || config.mapping_duration > kMaxDuration) return nullptr;
  if ((config.type & 0x600) && !config.router) return nullptr;
  if (!config.now_ms) config.now_ms = SteadyMs;
  auto agent = std::unique_ptr<QvjfAgent>(new QvjfAgent(std::move(config)));
  if (!agent->Start()) {
    // No report reaches the caller of a creation that failed.
    {
      std::lock_guard<std::mutex> g(agent->lock_);
      agent->loginState_ = 3;
    }
    Destroy(agent.release());
    return nullptr;
  }
  return agent.release();
}

bool QvjfAgent::Start() {
  const std::vector<const char*> white = NullTerminated(config_.white), black = NullTerminated(config_.black);
  engine_ = QVJF_Create(OnLogin, OnParams, OnPresence, OnTunnel, this, config_.type,
                        config_.white ? white.data() : nullptr, config_.black ? black.data() : nullptr,
                        config_.use_ssl, config_.keep_alive_ms);
  if (!engine_) return true;  // no engine: created, not logged in
  for (const auto& [name, value] : config_.options)
    if (QVJF_SetOption(engine_, name.c_str(), value.c_str()) != 0) return false;
  // The state says "asked" before the engine can answer, so that its connection is not
  // overwritten by a late "asked".
  {
    std::lock_guard<std::mutex> g(lock_);
    loginState_ = 0;
  }
  const int rc = QVJF_Login(engine_, config_.server.c_str(), config_.port, config_.jid.c_str(),
                            config_.password.c_str(), config_.resource.c_str(), config_.login_timeout_ms);
  if (rc != 0) {
    std::lock_guard<std::mutex> g(lock_);
    if (loginState_ == 0) loginState_ = 2;
  }
  return true;
}

void QvjfAgent::Destroy(QvjfAgent* agent) {
  if (!agent) return;
  // The engine's callbacks run on its thread: waiting there for its disconnection would never end.
  assert(qvjf::MessageThread::Current() == nullptr && "QvjfAgent_Destroy on the engine thread");
  if (agent->engine_) {
    {
      std::lock_guard<std::mutex> g(agent->lock_);
      agent->disconnected_ = false;
    }
    if (QVJF_Logout(agent->engine_, 0) == 0) {
      // Every logout ends in the engine's disconnection event, also without a session.
      std::unique_lock<std::mutex> g(agent->lock_);
      agent->disconnectedCv_.wait(g, [agent] { return agent->disconnected_; });
      agent->disconnected_ = false;
    }
    {
      std::lock_guard<std::mutex> g(agent->lock_);
      agent->loginState_ = 3;
    }
  }
  // The mapping's threads end before the engine they hand the mapping to.
  agent->PortMappingStop();
  if (agent->engine_) QVJF_Destroy(agent->engine_);
  agent->engine_ = nullptr;
  delete agent;
}

// --- Engine callbacks ----------------------------------------------------------------------------

void QvjfAgent::OnLogin(Qvjf*, void* user, QVJF_LoginEvent event, const char*, const char* local, const char* remote) {
  static_cast<QvjfAgent*>(user)->LoginEvent(event, Text(local), Text(remote));
}

int QvjfAgent::OnParams(Qvjf*, void* user, int count, const char* const* names, const char* const* values) {
  return static_cast<QvjfAgent*>(user)->ParamsEvent(count, names, values);
}

void QvjfAgent::OnPresence(Qvjf*, void* user, QVJF_PresenceEvent event, const char* jid) {
  static_cast<QvjfAgent*>(user)->PresenceEvent(event, Text(jid));
}

void QvjfAgent::OnTunnel(Qvjf*, void* user, QVJF_TunnelEvent event, QVJF_TunnelTrigger trigger, const char* jid,
                         QVJF_IpVersion version, QVJF_IpProtocol protocol, QVJF_TunnelEntry entry, const char* host,
                         int port, const char* hostaddress, int hostport, QVJF_TunnelCrypto crypto,
                         QVJF_TunnelType type, QvjfTunnel* tunnel) {
  TunnelInfo f;
  f.version = version;
  f.protocol = protocol;
  f.entry = entry;
  f.host = Text(host);
  f.port = port;
  f.hostaddress = Text(hostaddress);
  f.hostport = hostport;
  f.crypto = crypto;
  f.trigger = trigger;
  f.kind = type;
  f.tunnel = tunnel;
  static_cast<QvjfAgent*>(user)->TunnelEvent(event, trigger, Text(jid), f);
}

void QvjfAgent::LoginEvent(QVJF_LoginEvent event, const std::string& local, const std::string& remote) {
  if (event == QVJF_LOGIN_EVENT_DISCONNECTED && MapsPort()) PortMappingStop();
  if (event == QVJF_LOGIN_EVENT_CONNECTED) {
    std::lock_guard<std::mutex> g(mappingLock_);
    localAddress_ = local;
  }
  int before;
  {
    std::lock_guard<std::mutex> g(lock_);
    before = loginState_;
    if (before != 3) {
      if (event == QVJF_LOGIN_EVENT_CONNECTED) {
        loginState_ = 1;
      } else if (event >= 1 && event <= 4) {
        loginState_ = 2;
        disconnected_ = true;
      } else if (event >= 5 && loginState_ == 2) {
        disconnected_ = true;
      }
    } else if (event >= 1 && event <= 4) {
      disconnected_ = true;
    }
  }
  disconnectedCv_.notify_all();
  if (before == 3) return;
  config_.login(this, config_.user, event, local.c_str(), remote.c_str());
}

int QvjfAgent::ParamsEvent(int count, const char* const* names, const char* const* values) {
  {
    std::lock_guard<std::mutex> g(mappingLock_);
    ApplyParameters(&times_, count, names, values);
  }
  if (MapsPort()) {
    if (const int r = PortMappingStart(); r != 0) return r;
  } else if (config_.type & 0x1800) {
    std::string global, local;
    {
      std::lock_guard<std::mutex> g(mappingLock_);
      global = globalAddress_;
      local = localAddress_;
    }
    QVJF_SetPortMappingInfo(engine_, global.c_str(), config_.global_port, local.c_str(), config_.local_port, 0,
                            nullptr, nullptr);
  }
  return config_.params ? config_.params(this, config_.user, count, names, values) : 0;
}

void QvjfAgent::PresenceEvent(QVJF_PresenceEvent event, const std::string& jid) {
  if (config_.presence) config_.presence(this, config_.user, event, jid.c_str());
  std::vector<Closed> closed;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (event == QVJF_PRESENCE_UNAVAILABLE || event == QVJF_PRESENCE_OFFLINE) {
      if (auto it = established_.find(jid); it != established_.end()) {
        for (const TunnelInfo& t : it->second) {
          QVJF_CloseTunnel(engine_, t.tunnel, 0);
          closed.push_back({jid, t});
        }
        established_.erase(it);
      }
      pending_.erase(jid);
      if (auto it = opening_.find(jid); it != opening_.end()) {
        QVJF_CloseTunnel(engine_, it->second.tunnel, 0);
        closed.push_back({jid, it->second});
        opening_.erase(it);
      }
      present_.erase(jid);
    } else if (event == QVJF_PRESENCE_CHAT) {
      // A peer that shows "chat" again while present keeps its tunnels: offering it every request
      // anew would open each of them a second time.
      if (present_.insert(jid).second) {
        const std::string stripped = StripJid(jid);
        bool matched = false;
        for (const auto& [pattern, records] : requests_) {
          if (!PatternMatch(stripped, pattern)) continue;
          pending_[jid] = records;
          matched = true;
        }
        if (matched) OpenTunnel_locked(jid);
      }
    }
  }
  for (const Closed& c : closed) Report(QVJF_TUNNEL_EVENT_CLOSED, c.jid, c.info);
}

void QvjfAgent::TunnelEvent(QVJF_TunnelEvent event, QVJF_TunnelTrigger trigger, const std::string& jid,
                            const TunnelInfo& f) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (event == QVJF_TUNNEL_EVENT_BIND_FAILED || event == 2 || event == QVJF_TUNNEL_EVENT_CLOSED) {
      CloseTunnel_locked(jid, f.tunnel);
    } else if (event == QVJF_TUNNEL_EVENT_OPENED && trigger == 1) {
      established_[jid].push_back(f);
    } else if (event == QVJF_TUNNEL_EVENT_OPENED) {
      auto it = opening_.find(jid);
      if (it != opening_.end() && it->second.tunnel == f.tunnel) {
        TunnelInfo record = it->second;
        record.kind = f.kind;
        opening_.erase(it);
        established_[jid].push_back(record);
        if (pending_.count(jid)) OpenTunnel_locked(jid);
      }
    }
  }
  Report(event, jid, f);
}

void QvjfAgent::Report(QVJF_TunnelEvent event, const std::string& jid, const TunnelInfo& t) {
  config_.tunnel(this, config_.user, event, t.trigger, jid.c_str(), t.version, t.protocol, t.entry, t.host.c_str(),
                 t.port, t.hostaddress.c_str(), t.hostport, t.crypto, t.kind);
}

// --- Tunnels -------------------------------------------------------------------------------------

int QvjfAgent::Tunnel(const std::string& jid, const std::string& resource, const TunnelInfo& request) {
  std::lock_guard<std::mutex> g(lock_);
  const std::string pattern = jid + "/" + resource;
  TunnelInfo record = request;
  record.trigger = 0;
  record.kind = 0;
  record.tunnel = nullptr;
  requests_[pattern].push_back(record);
  for (const std::string& peer : present_) {
    if (!PatternMatch(StripJid(peer), pattern)) continue;
    pending_[peer].push_back(record);
    if (!opening_.count(peer)) OpenTunnel_locked(peer);
  }
  return 0;
}

void QvjfAgent::OpenTunnel_locked(const std::string& peer) {
  // One tunnel at a time per peer: the next one opens when this one has.
  if (opening_.count(peer)) return;
  auto it = pending_.find(peer);
  if (it == pending_.end()) return;
  TunnelInfo record = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) pending_.erase(it);
  QvjfTunnel* tunnel = nullptr;
  const int rc = engine_ ? QVJF_OpenTunnel(engine_, peer.c_str(), record.version, record.protocol, record.entry,
                                           record.host.c_str(), record.port, record.hostaddress.c_str(),
                                           record.hostport, record.crypto, record.option, &tunnel)
                         : QVJF_ERROR_NO_THREAD;
  if (rc != 0) {
    std::printf("FATAL(%d) err=%d\n", kFatalOpen, rc);
    std::fflush(stdout);
    return;
  }
  record.tunnel = tunnel;
  opening_[peer] = record;
}

int QvjfAgent::CloseTunnel_locked(const std::string& peer, QvjfTunnel* tunnel) {
  if (auto it = established_.find(peer); it != established_.end()) {
    for (auto r = it->second.begin(); r != it->second.end(); ++r) {
      if (r->tunnel != tunnel) continue;
      QVJF_CloseTunnel(engine_, tunnel, 0);
      it->second.erase(r);
      if (it->second.empty()) established_.erase(it);
      return 0;
    }
  }
  if (auto it = opening_.find(peer); it != opening_.end() && it->second.tunnel == tunnel) {
    QVJF_CloseTunnel(engine_, tunnel, 0);
    opening_.erase(it);
    return 0;
  }
  return 1;
}

// --- Router mapping ------------------------------------------------------------------------------

int QvjfAgent::PortMappingStart() {
  QvUPnPPortMapping_Handle h = nullptr;
  {
    std::lock_guard<std::mutex> g(mappingLock_);
    if (handle_) return 0;
    long rc = QvUPnPPortMapping_CreateHandle(&h);
    if (rc == 0) rc = QvUPnPPortMapping_Initialize(h, nullptr, 1);
    if (rc != 0) {
      if (h) QvUPnPPortMapping_CloseHandle(&h);
      return static_cast<int>(rc);
    }
    handle_ = h;
  }
  const std::string& router = *config_.router;
  const long rc = QvUPnPPortMapping_AsyncStartSearch(
      h, router.empty() ? nullptr : router.c_str(), static_cast<uint32_t>(router.size() + 1),
      config_.description.empty() ? nullptr : config_.description.c_str(),
      static_cast<uint32_t>(config_.description.size() + 1), SearchDone, OnDeviceAdded, DeviceGone, this);
  if (rc != 0) {
    PortMappingStop();
    return static_cast<int>(rc);
  }
  return 0;
}

void QvjfAgent::PortMappingStop() {
  std::lock_guard<std::mutex> one(stopMutex_);
  QvUPnPPortMapping_Handle h = nullptr;
  {
    std::lock_guard<std::mutex> g(mappingLock_);
    h = handle_;
    handle_ = nullptr;
    table_.clear();
    current_.reset();
    mappedAt_ = 0;
  }
  if (!h) return;
  // The close also deletes the agent's mappings on the router. It runs even when the search
  // would not stop: the handle's threads, which call this agent, end only with it.
  QvUPnPPortMapping_StopSearch(h);
  QvUPnPPortMapping_CloseHandle(&h);
}

void QvjfAgent::OnDeviceAdded(long result, const QvUPnPPortMapping_ServiceInfo* service, void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (result != 0 || !service) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (a->handle_) QvUPnPPortMapping_AsyncIsNATEnable(a->handle_, service, OnNat, a);
}

void QvjfAgent::OnNat(long result, const QvUPnPPortMapping_ServiceInfo* service, QvUPnPPortMapping_NAT nat,
                      void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (result != 0 || nat != QvUPnPPortMapping_NAT_Enabled || !service) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (a->handle_) QvUPnPPortMapping_AsyncGetConnectionStatus(a->handle_, service, OnStatus, a);
}

void QvjfAgent::OnStatus(long result, const QvUPnPPortMapping_ServiceInfo* service,
                         QvUPnPPortMapping_ConnectionStatus status, void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (result != 0 || status != QvUPnPPortMapping_ConnectionStatus_Connected || !service) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (a->handle_) QvUPnPPortMapping_AsyncGetExternalIPAddress(a->handle_, service, OnExternalAddress, a);
}

void QvjfAgent::OnExternalAddress(long result, const QvUPnPPortMapping_ServiceInfo* service,
                                  const QvUPnPPortMapping_NAT_ExternalIP* address, void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (result != 0 || !service || !address || !address->Address) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (!a->handle_) return;
  a->globalAddress_ = address->Address;
  QvUPnPPortMapping_AsyncGetPortMappingList(a->handle_, service, OnMappingList, a);
}

void QvjfAgent::OnMappingList(long result, const QvUPnPPortMapping_ServiceInfo* service,
                              const QvUPnPPortMapping_PortInfo* const* entries, uint32_t count, void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (result != 0 || !service) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (!a->handle_) return;
  a->table_.clear();
  bool listed = false;
  for (uint32_t i = 0; i < count && entries; ++i) {
    const QvUPnPPortMapping_PortInfo* e = entries[i];
    if (!e) continue;
    a->table_.emplace_back(e->ExternalPort, e->InternalPort);
    if (!a->current_) continue;
    const Mapping& m = *a->current_;
    const std::string host = e->RemoteHostFlag && e->RemoteHost ? e->RemoteHost : "";
    if (host == m.remoteHost && e->ExternalPort == m.externalPort && e->Protocol == m.protocol &&
        e->InternalPort == m.internalPort && Text(e->InternalClient) == m.internalClient)
      listed = true;
  }
  if (listed) return;
  if (a->current_) {
    a->RefreshMapping_locked();
  } else {
    a->AddMapping_locked(Text(service->UDN), Text(service->ServiceID));
  }
}

void QvjfAgent::AddMapping_locked(const std::string& udn, const std::string& serviceId) {
  const int port = NextMappingPort(&nextPort_, table_);
  if (port < 0) return;
  std::string u = udn, id = serviceId;
  const QvUPnPPortMapping_ServiceInfo service = ServiceRecord(u, id);
  std::string client = localAddress_, description = config_.description;
  QvUPnPPortMapping_PortInfo request{};
  request.RemoteHostFlag = QvUPnPPortMapping_RemoteHost_None;
  request.ExternalPort = static_cast<uint16_t>(port);
  request.InternalPort = static_cast<uint16_t>(port);
  request.Protocol = QvUPnPPortMapping_Protocol_TCP;
  request.InternalClient = client.data();
  request.InternalClientSize = static_cast<uint16_t>(client.size() + 1);
  request.Enabled = 1;
  request.Description = description.empty() ? nullptr : description.data();
  request.DescriptionSize = static_cast<uint32_t>(description.size() + 1);
  request.LeaseDuration = static_cast<uint32_t>(times_.duration);
  QvUPnPPortMapping_AsyncAddPortMapping(handle_, &service, &request, OnAdded, this);
}

void QvjfAgent::OnAdded(long result, const QvUPnPPortMapping_ServiceInfo* service,
                        const QvUPnPPortMapping_PortInfo* request, void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (!service || !request) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (!a->handle_) return;
  if (result != 0) {
    if (result == kOnlyPermanentLeases) a->times_.duration = 0;
    if (a->retries_ < kMaxRetries) {
      ++a->retries_;
      a->AddMapping_locked(Text(service->UDN), Text(service->ServiceID));
    }
    return;
  }
  const int rc = QVJF_SetPortMappingInfo(a->engine_, a->globalAddress_.c_str(), request->ExternalPort,
                                         a->localAddress_.c_str(), request->InternalPort, a->times_.polling_ms,
                                         OnPoll, a);
  if (rc == QVJF_ERROR_MAPPING) {
    // No listening socket on that port here: the mapping goes, and its deletion's answer adds one
    // on the next port.
    QvUPnPPortMapping_AsyncDeletePortMapping(a->handle_, service, QvUPnPPortMapping_RemoteHost_None, nullptr, 0,
                                             request->ExternalPort, QvUPnPPortMapping_Protocol_TCP, OnDeleted, a);
    return;
  }
  if (rc != 0) return;
  std::optional<Mapping> previous = std::move(a->current_);
  Mapping m;
  m.service = {Text(service->UDN), Text(service->ServiceID)};
  m.remoteHost = request->RemoteHostFlag && request->RemoteHost ? request->RemoteHost : "";
  m.internalClient = Text(request->InternalClient);
  m.externalPort = request->ExternalPort;
  m.internalPort = request->InternalPort;
  m.protocol = request->Protocol;
  a->current_ = std::move(m);
  a->mappedAt_ = a->config_.now_ms();
  a->retries_ = 0;
  if (previous) {
    QvUPnPPortMapping_ServiceInfo s = ServiceRecord(previous->service.udn, previous->service.id);
    QvUPnPPortMapping_AsyncDeletePortMapping(a->handle_, &s, QvUPnPPortMapping_RemoteHost_None, nullptr, 0,
                                             previous->externalPort, previous->protocol, OnDeleted, a);
  }
}

void QvjfAgent::OnDeleted(long, const QvUPnPPortMapping_ServiceInfo* service, QvUPnPPortMapping_RemoteHost_Flag,
                          const char*, uint16_t, uint16_t, QvUPnPPortMapping_Protocol, void* user) {
  auto* a = static_cast<QvjfAgent*>(user);
  if (!service) return;
  std::lock_guard<std::mutex> g(a->mappingLock_);
  if (!a->handle_ || a->current_) return;
  ++a->retries_;
  a->AddMapping_locked(Text(service->UDN), Text(service->ServiceID));
}

void QvjfAgent::RefreshMapping_locked() {
  if (!current_) return;
  Mapping old = std::move(*current_);
  current_.reset();
  QvUPnPPortMapping_ServiceInfo s = ServiceRecord(old.service.udn, old.service.id);
  QvUPnPPortMapping_AsyncDeletePortMapping(handle_, &s, QvUPnPPortMapping_RemoteHost_None, nullptr, 0,
                                           old.externalPort, old.protocol, OnDeleted, this);
}

void QvjfAgent::OnPoll(Qvjf*, void* user) { static_cast<QvjfAgent*>(user)->Poll(); }

void QvjfAgent::Poll() {
  std::lock_guard<std::mutex> g(mappingLock_);
  if (!handle_ || !current_) return;
  if (RefreshDue(times_, config_.now_ms() - mappedAt_)) {
    RefreshMapping_locked();
    return;
  }
  QvUPnPPortMapping_ServiceInfo s = ServiceRecord(current_->service.udn, current_->service.id);
  QvUPnPPortMapping_AsyncGetPortMappingList(handle_, &s, OnMappingList, this);
}
