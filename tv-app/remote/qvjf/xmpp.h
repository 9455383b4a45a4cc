// The engine's XMPP client on libstrophe, run by the engine thread's loop (xmpp_run_once after
// every turn): one connection per login, TLS checked against the CA file alone with the JID's
// domain as the name, IQ exchanges with their own time-outs, and the received presence and
// requests handed to its owner. libstrophe's logger takes errors only and is never given a
// stanza: the login carries the password and the Jingle requests the tunnel secrets.
#pragma once

#include <strophe.h>

#include <functional>
#include <map>
#include <string>

#include "tv-app/remote/qvjf/message_thread.h"

namespace qvjf {

struct Jid {
  std::string node, domain, resource;
  bool valid = false;
  static Jid Parse(const std::string& text);
  std::string bare() const { return node.empty() ? domain : node + "@" + domain; }
  std::string full() const { return resource.empty() ? bare() : bare() + "/" + resource; }
};

struct XmppSettings {
  std::string user, host, resource, password;
  std::string server;  // where to connect; the certificate is checked for `host`
  int port = 5222;
  bool tls = true;     // required; without it, no TLS and plain authentication allowed
  std::string ca_file;
};

// Stanza building helpers (the caller releases what they return).
xmpp_stanza_t* NewElement(xmpp_ctx_t* ctx, const char* name, const char* ns = nullptr);
void AddText(xmpp_stanza_t* parent, const std::string& text);
void AddChild(xmpp_stanza_t* parent, xmpp_stanza_t* child);  // releases the child's reference
std::string Attribute(xmpp_stanza_t* s, const char* name);
std::string ChildText(xmpp_stanza_t* s);

class XmppClient : public MessageHandler {
 public:
  enum State { kClosed = 0, kOpen = 1 };
  explicit XmppClient(MessageThread* thread);
  ~XmppClient() override;

  // Starts a login; false when no connection could be started (the closed state follows).
  bool Connect(const XmppSettings& settings);
  void Disconnect();
  bool has_connection() const { return conn_ != nullptr; }
  bool open() const { return open_; }
  const std::string& jid() const { return jid_; }
  const std::string& local_ip() const { return local_ip_; }
  const std::string& remote_ip() const { return remote_ip_; }
  xmpp_ctx_t* ctx() const { return ctx_; }

  void Send(xmpp_stanza_t* stanza);
  // Sends an IQ (its id is set here); then callback(result, timed_out): the result stanza, or
  // null after an error answer (timed_out false) or timeout_ms without one (true).
  using IqCallback = std::function<void(xmpp_stanza_t*, bool)>;
  void SendIq(xmpp_stanza_t* iq, int timeout_ms, IqCallback callback);
  // Answers an IQ get or set with an empty result, or with an error of `condition`.
  void Reply(xmpp_stanza_t* iq, const char* condition = nullptr);

  std::function<void(State)> on_state;
  std::function<void(xmpp_stanza_t*)> on_presence;
  // IQ get and set; true when handled (else the client answers service-unavailable).
  std::function<bool(xmpp_stanza_t*)> on_iq;

  void OnMessage(int id, std::unique_ptr<MessageData> data) override;
  void Turn();

 private:
  static void ConnHandler(xmpp_conn_t* conn, xmpp_conn_event_t event, int error, xmpp_stream_error_t* stream_error,
                          void* user);
  static int StanzaHandler(xmpp_conn_t* conn, xmpp_stanza_t* stanza, void* user);
  static int SockoptCallback(xmpp_conn_t* conn, void* sock);
  bool PeerTrusted();
  void Closed();

  xmpp_log_t log_;
  xmpp_ctx_t* ctx_ = nullptr;
  xmpp_conn_t* conn_ = nullptr;
  XmppSettings settings_;
  int sock_ = -1;
  int watch_ = 0;
  bool open_ = false;
  bool closed_reported_ = false;
  bool checked_peer_ = false;
  std::string jid_, local_ip_, remote_ip_;
  int next_id_ = 1;
  std::map<std::string, IqCallback> pending_;
};

}  // namespace qvjf
