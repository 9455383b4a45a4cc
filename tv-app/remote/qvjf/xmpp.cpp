#include "tv-app/remote/qvjf/xmpp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qvjf {

namespace {
constexpr int kMsgIqTimeout = 1;
constexpr int kMsgRelease = 2;
// The client whose connection libstrophe is setting up on this thread (its socket callback
// carries no user pointer).
thread_local XmppClient* t_client = nullptr;

void ErrorsOnly(void*, xmpp_log_level_t level, const char* area, const char* msg) {
  if (level >= XMPP_LEVEL_ERROR) std::fprintf(stderr, "qvjf xmpp %s: %s\n", area, msg);
}

// libstrophe calls this when the certificate does not verify: never connect anyway.
int RefuseCertificate(const xmpp_tlscert_t*, const char* const errormsg) {
  std::fprintf(stderr, "qvjf xmpp: the server's certificate is refused (%s)\n", errormsg ? errormsg : "");
  return 0;
}

bool valid_part(const std::string& s, bool domain) {
  if (s.size() > 1023) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c == 127) return false;
    if (domain && !(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 128)) return false;
    if (!domain && std::strchr("\"&'/:<>@", c)) return false;
  }
  return true;
}

std::string ip_of(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

struct IdData : MessageData {
  explicit IdData(std::string i) : id(std::move(i)) {}
  std::string id;
};
}  // namespace

Jid Jid::Parse(const std::string& text) {
  Jid j;
  std::string rest = text;
  if (const size_t slash = rest.find('/'); slash != std::string::npos) {
    j.resource = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
    if (j.resource.empty()) return j;
    for (unsigned char c : j.resource)
      if (c < 32 || c == 127) return j;
  }
  if (const size_t at = rest.find('@'); at != std::string::npos) {
    j.node = rest.substr(0, at);
    j.domain = rest.substr(at + 1);
    if (j.node.empty()) return j;
  } else {
    j.domain = rest;
  }
  j.valid = !j.domain.empty() && valid_part(j.node, false) && valid_part(j.domain, true);
  return j;
}

xmpp_stanza_t* NewElement(xmpp_ctx_t* ctx, const char* name, const char* ns) {
  xmpp_stanza_t* s = xmpp_stanza_new(ctx);
  xmpp_stanza_set_name(s, name);
  if (ns) xmpp_stanza_set_ns(s, ns);
  return s;
}

void AddText(xmpp_stanza_t* parent, const std::string& text) {
  xmpp_stanza_t* t = xmpp_stanza_new(xmpp_stanza_get_context(parent));
  xmpp_stanza_set_text(t, text.c_str());
  xmpp_stanza_add_child(parent, t);
  xmpp_stanza_release(t);
}

void AddChild(xmpp_stanza_t* parent, xmpp_stanza_t* child) {
  xmpp_stanza_add_child(parent, child);
  xmpp_stanza_release(child);
}

std::string Attribute(xmpp_stanza_t* s, const char* name) {
  const char* v = s ? xmpp_stanza_get_attribute(s, name) : nullptr;
  return v ? v : "";
}

std::string ChildText(xmpp_stanza_t* s) {
  if (!s) return "";
  char* t = xmpp_stanza_get_text(s);
  std::string out = t ? t : "";
  if (t) xmpp_free(xmpp_stanza_get_context(s), t);
  return out;
}

XmppClient::XmppClient(MessageThread* thread) : MessageHandler(thread) {
  log_.handler = ErrorsOnly;
  log_.userdata = nullptr;
  ctx_ = xmpp_ctx_new(nullptr, &log_);
  thread_->SetTurnHook([this] { Turn(); }, 100);
}

XmppClient::~XmppClient() {
  thread_->SetTurnHook({}, -1);
  if (watch_) thread_->Unwatch(watch_);
  if (conn_) xmpp_conn_release(conn_);
  conn_ = nullptr;
  xmpp_ctx_free(ctx_);
}

int XmppClient::SockoptCallback(xmpp_conn_t*, void* sock) {
  if (t_client) t_client->sock_ = *static_cast<int*>(sock);
  return 0;
}

bool XmppClient::Connect(const XmppSettings& settings) {
  settings_ = settings;
  conn_ = xmpp_conn_new(ctx_);
  if (!conn_) return false;
  long flags = XMPP_CONN_FLAG_DISABLE_SM;
  flags |= settings.tls ? XMPP_CONN_FLAG_MANDATORY_TLS : XMPP_CONN_FLAG_DISABLE_TLS;
  xmpp_conn_set_flags(conn_, flags);
  const std::string jid = settings.user + "@" + settings.host + (settings.resource.empty() ? "" : "/" + settings.resource);
  xmpp_conn_set_jid(conn_, jid.c_str());
  xmpp_conn_set_pass(conn_, settings.password.c_str());
  if (!settings.ca_file.empty()) xmpp_conn_set_cafile(conn_, settings.ca_file.c_str());
  xmpp_conn_set_certfail_handler(conn_, RefuseCertificate);
  xmpp_conn_set_sockopt_callback(conn_, SockoptCallback);
  xmpp_handler_add(conn_, StanzaHandler, nullptr, nullptr, nullptr, this);
  t_client = this;
  const int rc = xmpp_connect_client(conn_, settings.server.empty() ? nullptr : settings.server.c_str(),
                                     static_cast<unsigned short>(settings.port), ConnHandler, this);
  t_client = nullptr;
  if (rc != XMPP_EOK) {
    Closed();
    return false;
  }
  return true;
}

void XmppClient::Disconnect() {
  if (conn_ && !closed_reported_) xmpp_disconnect(conn_);
}

// The certificate must verify against the CA file alone (libstrophe also trusts the system's
// roots): checked as soon as TLS is up, before the login sends anything.
bool XmppClient::PeerTrusted() {
  if (settings_.ca_file.empty()) return false;
  xmpp_tlscert_t* cert = xmpp_conn_get_peer_cert(conn_);
  if (!cert) return false;
  const char* pem = xmpp_tlscert_get_pem(cert);
  bool ok = false;
  BIO* bio = pem ? BIO_new_mem_buf(pem, -1) : nullptr;
  X509* leaf = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* vctx = X509_STORE_CTX_new();
  if (leaf && store && vctx && X509_STORE_load_file(store, settings_.ca_file.c_str()) == 1 &&
      X509_STORE_CTX_init(vctx, store, leaf, nullptr) == 1) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(vctx);
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, settings_.host.c_str(), 0);
    ok = X509_verify_cert(vctx) == 1;
    if (!ok)
      std::fprintf(stderr, "qvjf xmpp: the server's certificate is not of the CA file (%s)\n",
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(vctx)));
  }
  if (vctx) X509_STORE_CTX_free(vctx);
  if (store) X509_STORE_free(store);
  if (leaf) X509_free(leaf);
  if (bio) BIO_free(bio);
  xmpp_tlscert_free(cert);
  return ok;
}

void XmppClient::Turn() {
  if (!conn_) return;
  // The loop wakes for the connection's socket: readable, and writable while connecting or
  // while libstrophe has data queued.
  if (sock_ >= 0 && !watch_) watch_ = thread_->Watch(sock_, POLLIN, [](short) {});
  t_client = this;
  xmpp_run_once(ctx_, 0);
  t_client = nullptr;
  if (watch_) {
    const bool out = conn_ && (xmpp_conn_is_connecting(conn_) || xmpp_conn_send_queue_len(conn_) > 0);
    thread_->ModifyWatch(watch_, static_cast<short>(POLLIN | (out ? POLLOUT : 0)));
  }
  if (conn_ && settings_.tls && !checked_peer_ && !closed_reported_ && xmpp_conn_is_secured(conn_)) {
    checked_peer_ = true;
    if (!PeerTrusted()) {
      // Nothing more is sent: the reopened stream still queued is dropped, then the socket goes.
      while (xmpp_conn_send_queue_len(conn_) > 0) {
        char* dropped = xmpp_conn_send_queue_drop_element(conn_, XMPP_QUEUE_YOUNGEST);
        if (!dropped) break;
        xmpp_free(ctx_, dropped);
      }
      xmpp_disconnect(conn_);
      Closed();
    }
  }
}

void XmppClient::ConnHandler(xmpp_conn_t*, xmpp_conn_event_t event, int, xmpp_stream_error_t*, void* user) {
  auto* self = static_cast<XmppClient*>(user);
  if (event == XMPP_CONN_CONNECT) {
    if (self->settings_.tls && !self->checked_peer_) {
      self->checked_peer_ = true;
      if (!self->PeerTrusted()) {
        xmpp_disconnect(self->conn_);
        self->Closed();
        return;
      }
    }
    const char* bound = xmpp_conn_get_bound_jid(self->conn_);
    self->jid_ = bound ? bound : "";
    sockaddr_in local{}, remote{};
    socklen_t len = sizeof local;
    if (self->sock_ >= 0 && ::getsockname(self->sock_, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      self->local_ip_ = ip_of(local);
    len = sizeof remote;
    if (self->sock_ >= 0 && ::getpeername(self->sock_, reinterpret_cast<sockaddr*>(&remote), &len) == 0)
      self->remote_ip_ = ip_of(remote);
    self->open_ = true;
    if (self->on_state) self->on_state(kOpen);
    return;
  }
  if (event == XMPP_CONN_DISCONNECT || event == XMPP_CONN_FAIL) self->Closed();
}

void XmppClient::Closed() {
  if (closed_reported_) return;
  closed_reported_ = true;
  open_ = false;
  // Answers still awaited end as errors.
  auto pending = std::move(pending_);
  pending_.clear();
  thread_->Clear(this, kMsgIqTimeout);
  for (auto& [id, cb] : pending) cb(nullptr, false);
  // The connection is released on a later turn, outside libstrophe's own calls.
  thread_->Post(this, kMsgRelease);
  if (on_state) on_state(kClosed);
}

int XmppClient::StanzaHandler(xmpp_conn_t*, xmpp_stanza_t* stanza, void* user) {
  auto* self = static_cast<XmppClient*>(user);
  const char* name = xmpp_stanza_get_name(stanza);
  if (!name) return 1;
  if (std::strcmp(name, "presence") == 0) {
    if (self->on_presence) self->on_presence(stanza);
  } else if (std::strcmp(name, "iq") == 0) {
    const std::string type = Attribute(stanza, "type");
    if (type == "result" || type == "error") {
      auto it = self->pending_.find(Attribute(stanza, "id"));
      if (it != self->pending_.end()) {
        auto cb = std::move(it->second);
        self->pending_.erase(it);
        cb(type == "result" ? stanza : nullptr, false);
      }
    } else if (type == "get" || type == "set") {
      if (!self->on_iq || !self->on_iq(stanza)) self->Reply(stanza, "service-unavailable");
    }
  }
  return 1;
}

void XmppClient::Send(xmpp_stanza_t* stanza) {
  if (conn_ && open_) xmpp_send(conn_, stanza);
}

void XmppClient::SendIq(xmpp_stanza_t* iq, int timeout_ms, IqCallback callback) {
  const std::string id = "qvjf" + std::to_string(next_id_++);
  xmpp_stanza_set_id(iq, id.c_str());
  if (!conn_ || !open_) {
    callback(nullptr, false);
    return;
  }
  pending_[id] = std::move(callback);
  xmpp_send(conn_, iq);
  thread_->Post(this, kMsgIqTimeout, std::make_unique<IdData>(id), timeout_ms);
}

void XmppClient::Reply(xmpp_stanza_t* iq, const char* condition) {
  xmpp_stanza_t* r;
  if (condition) {
    r = xmpp_stanza_reply_error(iq, "cancel", condition, nullptr);
  } else {
    // An empty result (xmpp_stanza_reply would copy the request's children).
    r = NewElement(ctx_, "iq");
    xmpp_stanza_set_type(r, "result");
    const std::string id = Attribute(iq, "id"), from = Attribute(iq, "from");
    if (!id.empty()) xmpp_stanza_set_id(r, id.c_str());
    if (!from.empty()) xmpp_stanza_set_to(r, from.c_str());
  }
  if (!r) return;
  Send(r);
  xmpp_stanza_release(r);
}

void XmppClient::OnMessage(int id, std::unique_ptr<MessageData> data) {
  if (id == kMsgIqTimeout && data) {
    auto it = pending_.find(static_cast<IdData*>(data.get())->id);
    if (it == pending_.end()) return;
    auto cb = std::move(it->second);
    pending_.erase(it);
    cb(nullptr, true);
  } else if (id == kMsgRelease) {
    if (watch_) thread_->Unwatch(watch_);
    watch_ = 0;
    if (conn_) xmpp_conn_release(conn_);
    conn_ = nullptr;
    sock_ = -1;
  }
}

}  // namespace qvjf
