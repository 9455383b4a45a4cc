// The tunnel agent behind the QvjfAgent_ C interface (qvjf_agent.h), and its rules as functions
// of their own (pattern, stripping, the service's parameters, the router port, the lease).
//
// An agent owns its engine. The five tables and the login state are guarded by one mutex;
// callbacks to the caller are made outside it (the presence callback before the lock is taken,
// the tunnel and login callbacks after it is released). The router mapping's fields are
// touched by the engine thread and the port-mapping service's threads, under a mutex of their
// own. Destroy waits for the engine's disconnection and for the port-mapping service's threads;
// it must not run on the engine thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tv-app/remote/portmap/qv_upnp_port_mapping.h"
#include "tv-app/remote/qvjf_agent.h"

class QvjfAgent {
 public:
  // One tunnel request or tunnel record.
  struct TunnelInfo {
    QVJF_IpVersion version = 4;
    QVJF_IpProtocol protocol = 6;
    QVJF_TunnelEntry entry = 0;
    std::string host;
    int port = 0;
    std::string hostaddress;
    int hostport = 0;
    QVJF_TunnelCrypto crypto = 0;
    int option = 0;  // handed to the engine as it stands
    QVJF_TunnelTrigger trigger = 0;  // 0 opened by the agent, 1 by the peer
    QVJF_TunnelType kind = 0;
    QvjfTunnel* tunnel = nullptr;  // none until opened
  };

  struct Config {
    QvjfAgent_TunnelCallback tunnel = nullptr;
    QvjfAgent_PresenceCallback presence = nullptr;
    QvjfAgent_LoginCallback login = nullptr;
    QvjfAgent_ParamsCallback params = nullptr;
    void* user = nullptr;
    std::string server;
    int port = 0;
    std::string jid, password, resource;
    QVJF_TunnelType type = 0;
    std::optional<std::string> router;  // none: not given
    std::string description, global_address;
    int global_port = 0, local_port = 0;
    int mapping_duration = 0;  // seconds, 0..604800; 0 a permanent lease
    std::optional<std::vector<std::string>> white, black;
    QVJF_UseSSL use_ssl = 1;
    int keep_alive_ms = 0, login_timeout_ms = 0;
    // Engine options set before the login.
    std::vector<std::pair<std::string, std::string>> options;
    // Milliseconds of a monotonic clock (default the steady clock): the mapping's age.
    std::function<int64_t()> now_ms;
  };

  // Null for the argument faults of the C interface (a missing callback, an empty text the C
  // side would have passed as null is accepted), or when an option is refused.
  static QvjfAgent* Create(Config config);
  // Logs out, waits for the disconnection, ends the mapping and deletes the agent.
  static void Destroy(QvjfAgent* agent);
  int Tunnel(const std::string& jid, const std::string& resource, const TunnelInfo& request);

  // "*" any run of characters (also none), "?" exactly one, "\" the next pattern character
  // literally; the whole subject must be matched. Linear in their lengths' product.
  static bool PatternMatch(const std::string& subject, const std::string& pattern);
  // A full JID without its last 8 characters, unless it ends in "$".
  static std::string StripJid(const std::string& fullJid);

  // The router mapping's times: duration (s), polling (ms), threshold (s).
  struct MappingTimes {
    int duration = 0;
    int polling_ms = 600000;
    int threshold = 0;
  };
  // The service's "mapping_duration", "mapping_polling" and "mapping_threshold" (decimal), other
  // names ignored; a negative duration keeps the previous one, a polling of 0 or less is
  // 600000, a negative threshold is duration * 3 / 100.
  static void ApplyParameters(MappingTimes* times, int count, const char* const* names, const char* const* values);
  // The external port of the next addition, moving down from *next past every port the table's
  // entries use (external, internal); -1 outside 49153..61000 or on reaching 49152. *next
  // becomes the port below it, or 61000 when it was 50000 or lower.
  static int NextMappingPort(int* next, const std::vector<std::pair<int, int>>& table);
  // Whether a mapping made elapsed_ms ago is to be renewed at this poll.
  static bool RefreshDue(const MappingTimes& times, int64_t elapsed_ms);

  ~QvjfAgent();
  QvjfAgent(const QvjfAgent&) = delete;
  QvjfAgent& operator=(const QvjfAgent&) = delete;

 private:
  explicit QvjfAgent(Config config);

  bool Start();
  // Engine callbacks.
  static void OnLogin(Qvjf*, void* user, QVJF_LoginEvent event, const char* text, const char* local,
                      const char* remote);
  static int OnParams(Qvjf*, void* user, int count, const char* const* names, const char* const* values);
  static void OnPresence(Qvjf*, void* user, QVJF_PresenceEvent event, const char* jid);
  static void OnTunnel(Qvjf*, void* user, QVJF_TunnelEvent event, QVJF_TunnelTrigger trigger, const char* jid,
                       QVJF_IpVersion version, QVJF_IpProtocol protocol, QVJF_TunnelEntry entry, const char* host,
                       int port, const char* hostaddress, int hostport, QVJF_TunnelCrypto crypto,
                       QVJF_TunnelType type, QvjfTunnel* tunnel);
  void LoginEvent(QVJF_LoginEvent event, const std::string& local, const std::string& remote);
  int ParamsEvent(int count, const char* const* names, const char* const* values);
  void PresenceEvent(QVJF_PresenceEvent event, const std::string& jid);
  void TunnelEvent(QVJF_TunnelEvent event, QVJF_TunnelTrigger trigger, const std::string& jid,
                   const TunnelInfo& fields);

  // A report of tunnel event 3 made outside the lock.
  struct Closed {
    std::string jid;
    TunnelInfo info;
  };
  void Report(QVJF_TunnelEvent event, const std::string& jid, const TunnelInfo& info);
  // Under lock_.
  void OpenTunnel_locked(const std::string& peer);
  int CloseTunnel_locked(const std::string& peer, QvjfTunnel* tunnel);

  // The router mapping (bits 0x200 and 0x400): a chain of requests answered on the port-mapping
  // service's threads.
  bool MapsPort() const { return (config_.type & 0x600) != 0; }
  int PortMappingStart();
  void PortMappingStop();
  void AddMapping_locked(const std::string& udn, const std::string& serviceId);
  void RefreshMapping_locked();
  void Poll();
  struct Service {
    std::string udn, id;
  };
  struct Mapping {
    Service service;
    std::string remoteHost, internalClient;
    uint16_t externalPort = 0, internalPort = 0;
    QvUPnPPortMapping_Protocol protocol = QvUPnPPortMapping_Protocol_TCP;
  };
  static void OnDeviceAdded(long result, const QvUPnPPortMapping_ServiceInfo* service, void* user);
  static void OnNat(long result, const QvUPnPPortMapping_ServiceInfo* service, QvUPnPPortMapping_NAT nat, void* user);
  static void OnStatus(long result, const QvUPnPPortMapping_ServiceInfo* service,
                       QvUPnPPortMapping_ConnectionStatus status, void* user);
  static void OnExternalAddress(long result, const QvUPnPPortMapping_ServiceInfo* service,
                                const QvUPnPPortMapping_NAT_ExternalIP* address, void* user);
  static void OnMappingList(long result, const QvUPnPPortMapping_ServiceInfo* service,
                            const QvUPnPPortMapping_PortInfo* const* entries, uint32_t count, void* user);
  static void OnAdded(long result, const QvUPnPPortMapping_ServiceInfo* service,
                      const QvUPnPPortMapping_PortInfo* request, void* user);
  static void OnDeleted(long result, const QvUPnPPortMapping_ServiceInfo* service,
                        QvUPnPPortMapping_RemoteHost_Flag flag, const char* remoteHost, uint16_t remoteHostSize,
                        uint16_t externalPort, QvUPnPPortMapping_Protocol protocol, void* user);
  static void OnPoll(Qvjf*, void* user);

  const Config config_;
  Qvjf* engine_ = nullptr;

  std::mutex lock_;
  int loginState_ = 2;  // 2 not logged in, 0 login asked, 1 connected, 3 being destroyed
  std::condition_variable disconnectedCv_;
  bool disconnected_ = false;  // the auto-reset disconnection event
  std::map<std::string, std::deque<TunnelInfo>> requests_;     // pattern -> every tunnel asked for
  std::map<std::string, std::deque<TunnelInfo>> pending_;      // peer -> still to open
  std::map<std::string, TunnelInfo> opening_;                  // peer -> being opened
  std::map<std::string, std::deque<TunnelInfo>> established_;  // peer -> open
  std::set<std::string> present_;

  // The router mapping, under mappingLock_; stopMutex_ makes one stop at a time.
  std::mutex mappingLock_;
  std::mutex stopMutex_;
  MappingTimes times_;
  std::string globalAddress_, localAddress_;
  QvUPnPPortMapping_Handle handle_ = nullptr;
  std::vector<std::pair<int, int>> table_;  // the router's entries as last read: (external, internal)
  std::optional<Mapping> current_;
  int64_t mappedAt_ = 0;
  int retries_ = 0;
  int nextPort_ = 61000;
};
