// A UPnP MediaServer:1 root device on libupnp: SSDP advertisements, the device and service
// descriptions (served from memory under /dms/, nothing of the file system), SOAP actions of
// ContentDirectory:1 and ConnectionManager:1 handed to a handler, and GENA eventing. The
// owner's in-memory files (file_prefixes) are served on the device's port too.
//
// libupnp is one per process: at most one UpnpMediaServer runs at a time. Start and Stop come
// from one thread; the handler is called on libupnp's worker threads and must not call Stop.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/media-server/http_server.h"
#include "platform/media-server/upnp_gate.h"

namespace quarn::media_server {

inline constexpr const char* kContentDirectory = "ContentDirectory";
inline constexpr const char* kConnectionManager = "ConnectionManager";

// A service of the device beyond the two standard ones (the vendor's): its short name (the
// last part of its id, which the handler sees), type and id URNs and its description.
struct ExtraService {
  std::string name;
  std::string type;  // "urn:<domain>:service:<name>:1"
  std::string id;    // "urn:<domain>:serviceId:<name>"
  std::string scpd;
};

struct DeviceConfig {
  std::string address = "127.0.0.1";  // the interface address libupnp binds and advertises
  uint16_t port = 0;                   // 0: libupnp picks one
  std::string udn;                     // "uuid:..."
  std::string friendly_name;
  std::string manufacturer = "TAVREL";
  std::string model_name;
  std::string model_number;
  std::string firmware_version;  // also given as the model description's version
  std::vector<ExtraService> extra_services;
  // The limits of the gate in front of libupnp's port.
  GateLimits gate_limits;
  int max_subscriptions = 32;  // per service, in total
  // Files of the owner served on this port as well, by the rules of HttpFileServer (plain
  // names below these prefixes, handed to file_source; a failure answers 404): a control
  // point that reaches only this port, through a remote-viewing tunnel to it, fetches the
  // resources the content directory publishes on the owner's HTTP port here.
  std::vector<std::string> file_prefixes;
  HttpFileServer::Source file_source;
};

// The control point of an action: its address, the server's address it connected to (none
// when the request did not come through the gate), and whether it is on this host with its
// socket owned by the server's own user.
struct ControlPeer {
  sockaddr_storage address{};
  sockaddr_storage local{};
  bool loopback = false;
  bool same_user = false;
};

using ActionArgs = std::map<std::string, std::string>;
struct ActionResult {
  int error = 0;  // a UPnP error code (402, 501, 701, ...), 0 for success
  std::string error_text;
  std::vector<std::pair<std::string, std::string>> out;  // in the order the action lists them
};

class ActionHandler {
 public:
  virtual ~ActionHandler() = default;
  // service is kContentDirectory, kConnectionManager or an extra service's name.
  virtual ActionResult OnAction(const std::string& service, const std::string& action,
                                const ActionArgs& in, const ControlPeer& peer) = 0;
  // The evented variables of a service as a new subscriber first receives them.
  virtual std::vector<std::pair<std::string, std::string>> EventedState(
      const std::string& service) = 0;
};

class UpnpMediaServer {
 public:
  UpnpMediaServer() = default;
  ~UpnpMediaServer() { Stop(); }
  UpnpMediaServer(const UpnpMediaServer&) = delete;
  UpnpMediaServer& operator=(const UpnpMediaServer&) = delete;

  bool Start(const DeviceConfig& config, ActionHandler* handler, std::string* error);
  void Stop();
  bool running() const { return handle_ >= 0; }
  // Sends changed evented variables to every subscriber of the service.
  void Notify(const std::string& service, const std::vector<std::pair<std::string, std::string>>& vars);
  std::string description_url() const { return description_url_; }
  uint16_t port() const { return port_; }

  // libupnp's callbacks (public for its C entry points).
  int OnEvent(int type, const void* event);
  // A description, or an owner's file (then with its content type): false when neither.
  // libupnp asks for a file's length and then opens it: the body built for the first is kept
  // for the second (one at a time), so an owner's file is built once per request.
  bool FileInfo(const std::string& name, std::string* body, std::string* content_type);
  bool OpenFile(const std::string& name, std::string* body);

  static bool IsLoopback(const sockaddr_storage& peer);

 private:
  std::string service_id(const std::string& service) const;
  std::string service_type(const std::string& service) const;

  DeviceConfig config_;
  ActionHandler* handler_ = nullptr;
  int handle_ = -1;
  std::map<std::string, std::string> files_;  // /dms/<name> -> text
  bool ServeFile(const std::string& name, std::string* body, std::string* content_type) const;
  std::mutex pending_lock_;
  std::string pending_name_, pending_body_;  // the file last measured, until opened
  std::string description_url_;
  uint16_t port_ = 0;
  UpnpGate gate_;
};

}  // namespace quarn::media_server
