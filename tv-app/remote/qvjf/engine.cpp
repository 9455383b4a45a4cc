// Qvjf, the remote-viewing engine behind the QVJF_ functions: the calls check their arguments and
// post messages 1 to 9 to the engine thread, where the pump, the allocator and the tunnel session
// client live from the session's opening to its close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <strophe.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tv-app/remote/qvjf/allocator.h"
#include "tv-app/remote/qvjf/pump.h"
#include "tv-app/remote/qvjf/qvjf.h"
#include "tv-app/remote/qvjf/session.h"

using namespace qvjf;

namespace {

std::mutex g_init_mutex;
std::string g_ca_file;
bool g_xmpp_initialized = false;

std::string CaFile() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  return g_ca_file;
}

enum Message {
  kLogin = 1,
  kLoginTimeout = 2,
  kLogout = 3,
  kDisconnectNow = 4,
  kLogoutTimeout = 5,
  kOpenTunnel = 6,
  kCloseTunnel = 7,
  kMapping = 8,
  kMappingPoll = 9,
  kOption = 100,
};

struct MappingInfo {
  SocketAddress global;
  int local_port = 0;
  int polling_ms = 0;
  QVJF_PollingCallback polling = nullptr;
  void* polling_user = nullptr;
  int fd = -1;
};

struct TunnelData : MessageData {
  explicit TunnelData(QvjfTunnel* t, bool owned) : tunnel(t), owned(owned) {}
  ~TunnelData() override {
    if (owned) delete tunnel;  // a tunnel whose open message never ran
  }
  QvjfTunnel* tunnel;
  bool owned;
};

struct MappingData : MessageData {
  explicit MappingData(MappingInfo m) : info(m) {}
  ~MappingData() override {
    if (info.fd >= 0) ::close(info.fd);
  }
  MappingInfo info;
};

std::vector<std::string> AddressList(const char* const* list) {
  std::vector<std::string> out;
  for (int i = 0; list && list[i]; ++i) {
    in_addr a;
    out.push_back(::inet_pton(AF_INET, list[i], &a) == 1 ? list[i] : "");
  }
  return out;
}

}  // namespace

// What lives on the engine thread; made on the caller's thread with its configuration, its
// objects set up on the engine thread.
class EngineCore : public MessageHandler {
 public:
  EngineCore(Qvjf* engine, MessageThread* thread) : MessageHandler(thread), engine_(engine) {}

  Qvjf* engine_;
  QVJF_LoginCallback login_cb = nullptr;
  QVJF_ParamsCallback params_cb = nullptr;
  QVJF_PresenceCallback presence_cb = nullptr;
  QVJF_TunnelCallback tunnel_cb = nullptr;
  void* user = nullptr;
  QVJF_TunnelType type = 0;
  int keep_alive = 0;
  std::vector<std::string> white, black;
  std::atomic<bool> factory{true};

  void Setup() {
    pump_ = std::make_unique<CustomXmppPump>(keep_alive);
    pump_->SignalLogin.connect(this, [this](int e, const std::string& text) { OnLoginEvent(e, text); });
    pump_->SignalParams.connect(this, [this](const Params& p) { OnParams(p); });
    pump_->SignalPresence.connect(this, [this](int show, const std::string& jid) {
      if (!destroying_) presence_cb(engine_, user, show, jid.c_str());
    });
    pump_->SignalTunnel.connect(this, [this](int e, QvjfTunnel* t) { OnTunnelEvent(e, t); });
    pump_->SignalPing.connect(this, [this] {
      if (!destroying_) login_cb(engine_, user, QVJF_LOGIN_EVENT_PING_TIMEOUT, "", "", "");
    });
    presence_hold_ = type == 0x400;
  }

  void Teardown() {
    destroying_ = true;
    sessions_.reset();
    allocator_.reset();
    pump_.reset();
    reserved_.reset();
  }

  void OnMessage(int id, std::unique_ptr<MessageData> data) override {
    switch (id) {
      case kOption: {
        auto* d = static_cast<TypedData<std::pair<std::string, std::string>>*>(data.get());
        SetOption(d->value.first, d->value.second);
        break;
      }
      case kLogin: {
        auto* d = static_cast<TypedData<XmppSettings>*>(data.get());
        own_jid_ = d->value.user + "@" + d->value.host + (d->value.resource.empty() ? "" : "/" + d->value.resource);
        pump_->DoLogin(d->value);
        break;
      }
      case kLoginTimeout:
      case kLogoutTimeout:
        login_cb(engine_, user, QVJF_LOGIN_EVENT_TIMEOUT, "", "", "");
        break;
      case kLogout:
        logged_in_ = false;
        pump_->CloseTunnelsWithCarrier();
        if (!pump_->client()->has_connection()) {
          // No session to close (a refused login, or none began): the disconnection is
          // reported at once, so that a caller waiting for it does not wait for ever.
          login_cb(engine_, user, QVJF_LOGIN_EVENT_DISCONNECTED, own_jid_.c_str(), "", "");
        } else if (session_count_ == 0) {
          thread_->Post(this, kDisconnectNow);
        }
        break;
      case kDisconnectNow:
        if (pump_->client()->has_connection()) pump_->DoDisconnect();
        break;
      case kOpenTunnel: {
        auto* d = static_cast<TunnelData*>(data.get());
        d->owned = false;
        pump_->OpenTunnel(d->tunnel);
        break;
      }
      case kCloseTunnel:
        pump_->CloseTunnel(static_cast<TunnelData*>(data.get())->tunnel);
        break;
      case kMapping: {
        auto* d = static_cast<MappingData*>(data.get());
        MappingInfo m = d->info;
        d->info.fd = -1;
        reserved_.reset();
        reserved_ = std::make_unique<ReservedSocket>(new TcpSocket(thread_, m.fd));
        mapping_ = m;
        have_mapping_ = true;
        ApplyMapping();
        thread_->Clear(this, kMappingPoll);
        if (m.polling_ms > 0 && m.polling) thread_->Post(this, kMappingPoll, nullptr, m.polling_ms);
        if (presence_hold_) {
          presence_hold_ = false;
          pump_->PresenceOut();
        }
        break;
      }
      case kMappingPoll:
        if (mapping_.polling_ms > 0 && mapping_.polling) {
          thread_->Post(this, kMappingPoll, nullptr, mapping_.polling_ms);
          mapping_.polling(engine_, mapping_.polling_user);
        }
        break;
    }
  }

 private:
  void SetOption(const std::string& name, const std::string& value) {
    if (name == "service-domain") pump_->service_domain = value;
    else if (name == "decline-incoming") pump_->decline_incoming = value == "1";
    else if (name == "relay-server") {
      const size_t colon = value.rfind(':');
      relay_.host = value.substr(0, colon);
      relay_.port = colon == std::string::npos ? 0 : std::atoi(value.c_str() + colon + 1);
    } else if (name == "relay-user") relay_.user = value;
    else if (name == "relay-password") relay_.password = value;
  }

  void ApplyMapping() {
    if (!allocator_ || !have_mapping_) return;
    allocator_->SetGlobaladdress(mapping_.global);
    allocator_->SetFixedport(mapping_.local_port);
    allocator_->SetReservedsocket(reserved_.get());
  }

  void OnLoginEvent(int event, const std::string& text) {
    if (destroying_) return;
    std::string local, remote;
    if (event == QVJF_LOGIN_EVENT_DISCONNECTED) {
      thread_->Clear(this, kLogoutTimeout);
      pump_->SetSessionClient(nullptr);
      pump_->more_iq = nullptr;
      sessions_.reset();
      allocator_.reset();
      session_count_ = 0;
    } else if (event == QVJF_LOGIN_EVENT_CONNECTED) {
      thread_->Clear(this, kLoginTimeout);
      XmppClient* client = pump_->client();
      local = client->local_ip();
      remote = client->remote_ip();
      own_jid_ = client->jid();
      allocator_ = std::make_unique<AutoPortAllocator>("qvjf", type);
      ApplyMapping();
      allocator_->SignalRelayInfo.connect(this, [this] { OnRelayInfo(); });
      sessions_ = std::make_unique<TunnelSessionClient>(client, allocator_.get(), white, black, relay_);
      sessions_->SignalIncomingTunnel.connect(
          this, [this](TunnelSessionClient* c, const std::string& caller, const std::string& desc, Session* s) {
            pump_->OnIncomingTunnel(c, caller, desc, s);
          });
      sessions_->SignalSessionCount.connect(this, [this](int n) { OnSessionCount(n); });
      pump_->SetSessionClient(sessions_.get());
      pump_->more_iq = [this](xmpp_stanza_t* iq) {
        return (allocator_ && allocator_->HandleIq(iq)) || (sessions_ && sessions_->HandleIq(iq));
      };
      pump_->SubscribePresence();
      logged_in_ = true;
      relay_info_seen_ = false;
      allocator_->SetXmppClient(client);
    }
    login_cb(engine_, user, event, text.c_str(), local.c_str(), remote.c_str());
    if (event == QVJF_LOGIN_EVENT_DISCONNECTED) {
      reserved_.reset();
      factory = false;
    }
  }

  void OnRelayInfo() {
    if (!logged_in_ || relay_info_seen_ || destroying_) return;
    relay_info_seen_ = true;
    if (!presence_hold_) pump_->PresenceOut();
    pump_->GetParams();
  }

  void OnParams(const Params& params) {
    if (destroying_) return;
    std::vector<const char*> names, values;
    for (const auto& [n, v] : params) {
      names.push_back(n.c_str());
      values.push_back(v.c_str());
    }
    params_cb(engine_, user, static_cast<int>(params.size()), params.empty() ? nullptr : names.data(),
              params.empty() ? nullptr : values.data());
  }

  void OnTunnelEvent(int event, QvjfTunnel* t) {
    if (destroying_) return;
    tunnel_cb(engine_, user, event, t->role() == QvjfTunnel::kInitiator ? 0 : 1, t->jid().c_str(), t->version(),
              t->protocol(), t->entry(), t->host().c_str(), t->port(), t->hostaddress().c_str(), t->hostport(),
              t->crypto(), t->type(), t);
  }

  void OnSessionCount(int n) {
    if (session_count_ > 0 && n == 0 && !logged_in_) thread_->Post(this, kDisconnectNow);
    session_count_ = n;
  }

  std::unique_ptr<CustomXmppPump> pump_;
  std::unique_ptr<AutoPortAllocator> allocator_;
  std::unique_ptr<TunnelSessionClient> sessions_;
  std::unique_ptr<ReservedSocket> reserved_;
  RelayOption relay_;
  MappingInfo mapping_;
  bool have_mapping_ = false;
  bool presence_hold_ = false;
  bool logged_in_ = false;
  bool relay_info_seen_ = false;
  bool destroying_ = false;
  int session_count_ = 0;
  std::string own_jid_;
};

class Qvjf {
 public:
  Qvjf() : thread(std::make_unique<MessageThread>()), core(std::make_unique<EngineCore>(this, thread.get())) {}
  ~Qvjf() {
    if (running) thread->Stop();
    core.reset();
    thread.reset();
  }
  std::unique_ptr<MessageThread> thread;
  std::unique_ptr<EngineCore> core;
  bool running = false;
  int use_ssl = 0;
};

extern "C" {

int QVJF_Init(const void* seed, int seed_length, const char* ca_file, const char*, const char*) {
  if (!seed || seed_length <= 0) return QVJF_ERROR_ARGUMENT;
  RAND_seed(seed, seed_length);
  if (OPENSSL_init_ssl(0, nullptr) != 1 || RAND_status() != 1) return QVJF_ERROR_SECURITY;
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!g_xmpp_initialized) xmpp_initialize();
  g_xmpp_initialized = true;
  g_ca_file = ca_file ? ca_file : "";
  return QVJF_OK;
}

int QVJF_Term(void) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (g_xmpp_initialized) xmpp_shutdown();
  g_xmpp_initialized = false;
  g_ca_file.clear();
  return QVJF_OK;
}

Qvjf* QVJF_Create(QVJF_LoginCallback login, QVJF_ParamsCallback params, QVJF_PresenceCallback presence,
                  QVJF_TunnelCallback tunnel, void* user, QVJF_TunnelType type, const char* const* white_list,
                  const char* const* black_list, QVJF_UseSSL use_ssl, int keep_alive_ms) {
  if (!login || !params || !presence || !tunnel) return nullptr;
  auto* e = new Qvjf();
  EngineCore* c = e->core.get();
  c->login_cb = login;
  c->params_cb = params;
  c->presence_cb = presence;
  c->tunnel_cb = tunnel;
  c->user = user;
  c->type = type;
  c->keep_alive = keep_alive_ms;
  c->white = AddressList(white_list);
  c->black = AddressList(black_list);
  e->use_ssl = use_ssl;
  e->running = e->thread->Start([c] { c->Setup(); }, [c] { c->Teardown(); });
  return e;
}

int QVJF_Destroy(Qvjf* engine) {
  if (!engine) return QVJF_ERROR_ARGUMENT;
  delete engine;
  return QVJF_OK;
}

int QVJF_SetOption(Qvjf* engine, const char* name, const char* value) {
  if (!engine || !name || !value) return QVJF_ERROR_ARGUMENT;
  if (!engine->running) return QVJF_ERROR_NO_THREAD;
  const std::string n = name, v = value;
  if (n != "service-domain" && n != "decline-incoming" && n != "relay-server" && n != "relay-user" &&
      n != "relay-password")
    return QVJF_ERROR_ARGUMENT;
  if (n == "decline-incoming" && v != "0" && v != "1") return QVJF_ERROR_ARGUMENT;
  engine->thread->Post(engine->core.get(), kOption,
                       std::make_unique<TypedData<std::pair<std::string, std::string>>>(std::make_pair(n, v)));
  return QVJF_OK;
}

int QVJF_Login(Qvjf* engine, const char* server, int port, const char* jid, const char* password,
               const char* resource, int timeout_ms) {
  if (!engine) return QVJF_ERROR_ARGUMENT;
  if (engine->use_ssl & 2) return QVJF_ERROR_ARGUMENT;
  if (!engine->running) return QVJF_ERROR_NO_THREAD;
  if (!jid || !password || !server) return QVJF_ERROR_ARGUMENT;
  const Jid j = Jid::Parse(jid);
  if (!j.valid || j.node.empty()) return QVJF_ERROR_ARGUMENT;
  XmppSettings s;
  s.user = j.node;
  s.host = j.domain;
  s.resource = resource ? resource : "";
  std::string pw = password;
  const auto blank = std::find_if(pw.begin(), pw.end(), [](unsigned char c) { return std::isspace(c); });
  s.password = std::string(pw.begin(), blank);
  s.server = server;
  s.port = port;
  s.tls = engine->use_ssl & 1;
  s.ca_file = CaFile();
  engine->thread->Post(engine->core.get(), kLogin, std::make_unique<TypedData<XmppSettings>>(s));
  if (timeout_ms != 0) engine->thread->Post(engine->core.get(), kLoginTimeout, nullptr, timeout_ms);
  return QVJF_OK;
}

int QVJF_Logout(Qvjf* engine, int timeout_ms) {
  if (!engine) return QVJF_ERROR_ARGUMENT;
  if (!engine->running) return QVJF_ERROR_NO_THREAD;
  engine->thread->Post(engine->core.get(), kLogout);
  if (timeout_ms > 0) engine->thread->Post(engine->core.get(), kLogoutTimeout, nullptr, timeout_ms);
  return QVJF_OK;
}

int QVJF_OpenTunnel(Qvjf* engine, const char* jid, QVJF_IpVersion version, QVJF_IpProtocol protocol,
                    QVJF_TunnelEntry entry, const char* host, int port, const char* hostaddress, int hostport,
                    QVJF_TunnelCrypto crypto, int, QvjfTunnel** out_tunnel) {
  if (!engine) return QVJF_ERROR_ARGUMENT;
  if (!engine->running) return QVJF_ERROR_NO_THREAD;
  if (!jid || !host || !hostaddress || !out_tunnel) return QVJF_ERROR_ARGUMENT;
  TunnelDescription d;
  d.entry = entry;
  d.version = version;
  d.protocol = protocol;
  d.host = host;
  d.port = port;
  d.hostaddress = hostaddress;
  d.hostport = hostport;
  if (!DescriptionAcceptable(d)) return QVJF_ERROR_ARGUMENT;
  auto* t = new QvjfTunnel(jid, version, protocol, entry, host, port, hostaddress, hostport, crypto);
  *out_tunnel = t;
  engine->thread->Post(engine->core.get(), kOpenTunnel, std::make_unique<TunnelData>(t, true));
  return QVJF_OK;
}

int QVJF_CloseTunnel(Qvjf* engine, QvjfTunnel* tunnel, int) {
  if (!engine) return QVJF_ERROR_ARGUMENT;
  if (!engine->running) return QVJF_ERROR_NO_THREAD;
  engine->thread->Post(engine->core.get(), kCloseTunnel, std::make_unique<TunnelData>(tunnel, false));
  return QVJF_OK;
}

int QVJF_SetPortMappingInfo(Qvjf* engine, const char* external_address, int external_port,
                            const char* local_address, int local_port, int polling_ms,
                            QVJF_PollingCallback polling, void* polling_user) {
  if (!engine) return QVJF_ERROR_ARGUMENT;
  if (!engine->running) return QVJF_ERROR_NO_THREAD;
  if (!engine->core->factory || !external_address || !local_address) return QVJF_ERROR_MAPPING;
  // The listening socket of the mapping, on that one port: SO_REUSEADDR only.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(local_port));
  if (local_port < 0 || local_port > 65535 || ::inet_pton(AF_INET, local_address, &addr.sin_addr) != 1)
    return QVJF_ERROR_MAPPING;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QVJF_ERROR_MAPPING;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 5) != 0) {
    ::close(fd);
    return QVJF_ERROR_MAPPING;
  }
  MappingInfo m;
  m.global.ip = external_address;
  m.global.port = external_port;
  m.local_port = local_port;
  m.polling_ms = polling_ms;
  m.polling = polling;
  m.polling_user = polling_user;
  m.fd = fd;
  engine->thread->Post(engine->core.get(), kMapping, std::make_unique<MappingData>(m));
  return QVJF_OK;
}

}  // extern "C"
