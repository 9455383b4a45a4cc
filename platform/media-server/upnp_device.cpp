/*
 * Runs a UPnP media server device on libupnp: it builds the device description, serves it and the
 * owner's files from memory, and hands SOAP actions and subscriptions to the ActionHandler.
 * libupnp calls plain functions, which find the running object through g_server; Start therefore
 * sets that pointer before anything can be requested, and Stop clears it only after UpnpFinish.
 * File requests go through the vd_ functions to FileInfo and OpenFile, which share one pending
 * body under pending_lock_. Control events go through device_callback to OnEvent, which asks the
 * gate who the peer behind a relayed request is.
 */
#include "platform/media-server/upnp_device.h"

#include <netinet/in.h>
#include <unistd.h>
#include <upnp/ActionRequest.h>
#include <upnp/FileInfo.h>
#include <upnp/SubscriptionRequest.h>
#include <upnp/ixml.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <cstdio>
#include <cstring>

#include "platform/media-server/didl.h"
#include "platform/media-server/peer_owner.h"

namespace quarn::media_server {

namespace {

// Without a trailing slash, as it is registered as a virtual directory; Start adds the slash to
// form the file names, such as "/dms/cds.xml".
constexpr const char* kDir = "/dms";
constexpr const char* kRootDescription = "/description.xml";
// Read without a lock by the vd_ functions and device_callback, so it may change only while
// libupnp makes no such calls: after UpnpInit in Start and after UpnpFinish in Stop.
UpnpMediaServer* g_server = nullptr;  // the one running device (libupnp is per process)

// Served as "/dms/cds.xml". Control points build their calls from this text, so the action and
// argument names must match what the handler reads from ActionArgs and returns. The variables with
// sendEvents "yes", here SystemUpdateID and ContainerUpdateIDs, are the ones that EventedState and
// Notify may report for this service.
const char* kCdsScpd =
    "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
    "<action><name>GetSearchCapabilities</name><argumentList><argument><name>SearchCaps</name>"
    "<direction>out</direction><relatedStateVariable>SearchCapabilities</relatedStateVariable>"
    "</argument></argumentList></action>"
    "<action><name>GetSortCapabilities</name><argumentList><argument><name>SortCaps</name>"
    "<direction>out</direction><relatedStateVariable>SortCapabilities</relatedStateVariable>"
    "</argument></argumentList></action>"
    "<action><name>GetSystemUpdateID</name><argumentList><argument><name>Id</name>"
    "<direction>out</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable>"
    "</argument></argumentList></action>"
    "<action><name>Browse</name><argumentList>"
    "<argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>"
    "<argument><name>BrowseFlag</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_BrowseFlag</relatedStateVariable></argument>"
    "<argument><name>Filter</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Filter</relatedStateVariable></argument>"
    "<argument><name>StartingIndex</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Index</relatedStateVariable></argument>"
    "<argument><name>RequestedCount</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>"
    "<argument><name>SortCriteria</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_SortCriteria</relatedStateVariable></argument>"
    "<argument><name>Result</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Result</relatedStateVariable></argument>"
    "<argument><name>NumberReturned</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>"
    "<argument><name>TotalMatches</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>"
    "<argument><name>UpdateID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_UpdateID</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>DestroyObject</name><argumentList>"
    "<argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>UpdateObject</name><argumentList>"
    "<argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>"
    "<argument><name>CurrentTagValue</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_TagValueList</relatedStateVariable></argument>"
    "<argument><name>NewTagValue</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_TagValueList</relatedStateVariable></argument>"
    "</argumentList></action>"
    "</actionList><serviceStateTable>"
    "<stateVariable sendEvents=\"no\"><name>SearchCapabilities</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>SortCapabilities</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>SystemUpdateID</name><dataType>ui4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>ContainerUpdateIDs</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ObjectID</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Result</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_BrowseFlag</name><dataType>string</dataType>"
    "<allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren</allowedValue></allowedValueList></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Filter</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_SortCriteria</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Index</name><dataType>ui4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Count</name><dataType>ui4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_UpdateID</name><dataType>ui4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_TagValueList</name><dataType>string</dataType></stateVariable>"
    "</serviceStateTable></scpd>";

// Served as "/dms/cm.xml" under the same rules as the text above; here the two protocol info lists
// and CurrentConnectionIDs are the evented variables.
const char* kCmScpd =
    "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
    "<action><name>GetProtocolInfo</name><argumentList>"
    "<argument><name>Source</name><direction>out</direction><relatedStateVariable>SourceProtocolInfo</relatedStateVariable></argument>"
    "<argument><name>Sink</name><direction>out</direction><relatedStateVariable>SinkProtocolInfo</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>GetCurrentConnectionIDs</name><argumentList>"
    "<argument><name>ConnectionIDs</name><direction>out</direction><relatedStateVariable>CurrentConnectionIDs</relatedStateVariable></argument>"
    "</argumentList></action>"
    "<action><name>GetCurrentConnectionInfo</name><argumentList>"
    "<argument><name>ConnectionID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>"
    "<argument><name>RcsID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_RcsID</relatedStateVariable></argument>"
    "<argument><name>AVTransportID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_AVTransportID</relatedStateVariable></argument>"
    "<argument><name>ProtocolInfo</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ProtocolInfo</relatedStateVariable></argument>"
    "<argument><name>PeerConnectionManager</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionManager</relatedStateVariable></argument>"
    "<argument><name>PeerConnectionID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>"
    "<argument><name>Direction</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Direction</relatedStateVariable></argument>"
    "<argument><name>Status</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionStatus</relatedStateVariable></argument>"
    "</argumentList></action>"
    "</actionList><serviceStateTable>"
    "<stateVariable sendEvents=\"yes\"><name>SourceProtocolInfo</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>SinkProtocolInfo</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"yes\"><name>CurrentConnectionIDs</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionStatus</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionManager</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Direction</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ProtocolInfo</name><dataType>string</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionID</name><dataType>i4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_AVTransportID</name><dataType>i4</dataType></stateVariable>"
    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_RcsID</name><dataType>i4</dataType></stateVariable>"
    "</serviceStateTable></scpd>";

// ---- The in-memory description files through libupnp's virtual directory ----

struct OpenFile {
  // Each open handle holds its own copy of the file, so a read in progress does not depend on
  // files_, the pending body or the owner's source.
  std::string body;
  // Stays between 0 and body.size(): vd_read moves it by no more than what is left and vd_seek
  // refuses anything outside. The subtraction in vd_read relies on this, as it is unsigned.
  size_t position = 0;
};

// The length is known only by building the whole file, so FileInfo keeps the body it built for the
// vd_open that follows. With -1 libupnp answers 404, whatever the reason for the failure was.
int vd_get_info(const char* filename, UpnpFileInfo* info, const void*) {
  std::string body, type;
  if (!g_server || !g_server->FileInfo(filename ? filename : "", &body, &type)) return -1;
  UpnpFileInfo_set_FileLength(info, static_cast<off_t>(body.size()));
  UpnpFileInfo_set_LastModified(info, 0);
  UpnpFileInfo_set_IsDirectory(info, 0);
  UpnpFileInfo_set_IsReadable(info, 1);
  UpnpFileInfo_set_ContentType(info, type.c_str());
  return 0;
}
// The returned object belongs to libupnp's handle until vd_close deletes it; on a failed lookup it
// is deleted here, as no close follows a null handle.
UpnpWebFileHandle vd_open(const char* filename, enum UpnpOpenFileMode mode, const void*) {
  if (mode != UPNP_READ) return nullptr;
  auto* f = new OpenFile;
  if (!g_server || !g_server->OpenFile(filename ? filename : "", &f->body)) {
    delete f;
    return nullptr;
  }
  return f;
}
// Copies at most what is left and returns 0 at the end of the body. With 10 bytes in the body,
// position 8 and len 4, it copies 2 and leaves position at 10.
int vd_read(UpnpWebFileHandle h, char* buf, size_t len, const void*) {
  auto* f = static_cast<OpenFile*>(h);
  size_t n = std::min(len, f->body.size() - f->position);
  std::memcpy(buf, f->body.data() + f->position, n);
  f->position += n;
  return static_cast<int>(n);
}
// The files are read-only; vd_open refuses every mode but UPNP_READ as well.
int vd_write(UpnpWebFileHandle, char*, size_t, const void*) { return -1; }
// An origin other than SEEK_SET or SEEK_CUR counts from the end. A target equal to the size is
// allowed and makes the next read return 0; one outside the body returns -1 and leaves the
// position as it was. For a body of 100 bytes, offset -10 from the end gives 90.
int vd_seek(UpnpWebFileHandle h, off_t offset, int origin, const void*) {
  auto* f = static_cast<OpenFile*>(h);
  off_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? off_t(f->position) : off_t(f->body.size());
  off_t to = base + offset;
  if (to < 0 || to > off_t(f->body.size())) return -1;
  f->position = static_cast<size_t>(to);
  return 0;
}
int vd_close(UpnpWebFileHandle h, const void*) {
  delete static_cast<OpenFile*>(h);
  return 0;
}

// Goes through g_server and ignores the cookie, so an event that comes while no server is set is
// dropped with 0.
int device_callback(Upnp_EventType type, const void* event, void*) {
  return g_server ? g_server->OnEvent(type, event) : 0;
}

// Looks at the first child only: an element with no child, or whose first child is not a text
// node, gives an empty string.
std::string text_of(IXML_Node* node) {
  IXML_Node* child = ixmlNode_getFirstChild(node);
  if (!child || ixmlNode_getNodeType(child) != eTEXT_NODE) return "";
  const char* v = ixmlNode_getNodeValue(child);
  return v ? v : "";
}

// The action's arguments: the children of the action element of the SOAP body.
ActionArgs arguments(IXML_Document* request) {
  // A missing document gives no arguments, which the handler must tell from an action that was
  // sent with them.
  ActionArgs args;
  if (!request) return args;
  // The document's first child is the action element itself, so its element children are the
  // arguments; other nodes, such as white space between them, are skipped.
  IXML_Node* action = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(request));
  for (IXML_Node* n = action ? ixmlNode_getFirstChild(action) : nullptr; n;
       n = ixmlNode_getNextSibling(n))
    if (ixmlNode_getNodeType(n) == eELEMENT_NODE) {
      // The local name drops a namespace prefix, so that the handler finds an argument under its
      // bare name, such as "ObjectID"; the node name stands in when there is no local name. An
      // empty element still makes an entry, with an empty value, and a repeated name keeps the
      // last value.
      const char* name = ixmlNode_getLocalName(n);
      if (!name) name = ixmlNode_getNodeName(n);
      if (name) args[name] = text_of(n);
    }
  return args;
}

}  // namespace

bool UpnpMediaServer::IsLoopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    // An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d, with the IPv4 address in bytes 12
    // to 15; byte 12 is then the one to compare with 127.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) return a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Turns a short service name into the full id under which libupnp knows it. Extra services are
// searched first; any other name gets the standard form, so "ConnectionManager" becomes
// "urn:upnp-org:serviceId:ConnectionManager". OnEvent goes the other way by taking what follows
// the last colon.
std::string UpnpMediaServer::service_id(const std::string& service) const {
  for (const ExtraService& e : config_.extra_services)
    if (e.name == service) return e.id;
  return "urn:upnp-org:serviceId:" + service;
}

// The type names the XML namespace of an action's answer, so it has to agree with the serviceType
// that the description announces for the same service.
std::string UpnpMediaServer::service_type(const std::string& service) const {
  for (const ExtraService& e : config_.extra_services)
    if (e.name == service) return e.type;
  return "urn:schemas-upnp-org:service:" + service + ":1";
}

// Looks among the generated descriptions first, then asks the owner's source. It reads files_
// without a lock: Start fills the map before the virtual directories exist, and Stop clears it
// after UpnpFinish.
bool UpnpMediaServer::ServeFile(const std::string& name, std::string* body,
                                std::string* content_type) const {
  auto it = files_.find(name);  // exact names only
  if (it != files_.end()) {
    *body = it->second;
    *content_type = "text/xml; charset=\"utf-8\"";
    return true;
  }
  // PlainPath comes before the source, so a name outside the prefixes or with ".." in it, such as
  // "/epg/../etc/passwd", never reaches the owner. The status the source sets is dropped, since
  // libupnp's callbacks only tell found from not found: a 501 from the source still ends as 404.
  std::string path;
  int status = 404;
  return config_.file_source && HttpFileServer::PlainPath(name, config_.file_prefixes, &path) &&
         config_.file_source(path, body, content_type, &status);
}

// Builds the file once for both its length and its bytes, since the source may do real work for
// each call. The file is built before the lock is taken, so a slow source does not hold up other
// requests.
bool UpnpMediaServer::FileInfo(const std::string& name, std::string* body, std::string* content_type) {
  if (!ServeFile(name, body, content_type)) return false;
  std::lock_guard<std::mutex> lock(pending_lock_);
  // There is one slot only: a request for another file replaces it, and the open for the earlier
  // file then builds its body again.
  pending_name_ = name;
  pending_body_ = *body;
  return true;
}

bool UpnpMediaServer::OpenFile(const std::string& name, std::string* body) {
  {
    std::lock_guard<std::mutex> lock(pending_lock_);
    // The body is moved out and the slot emptied, so it serves one open only; a second open of the
    // same name goes to ServeFile below, outside the lock.
    if (pending_name_ == name) {
      *body = std::move(pending_body_);
      pending_name_.clear();
      pending_body_.clear();
      return true;
    }
  }
  std::string type;
  return ServeFile(name, body, &type);
}

// Brings the device up in an order that matters: libupnp, the description files, the web server,
// the gate, the registration and last the advertisement. Once g_server is set, each failure goes
// through Stop, which undoes the steps taken so far.
bool UpnpMediaServer::Start(const DeviceConfig& config, ActionHandler* handler,
                            std::string* error) {
  // Either sign of a running device is enough to refuse, this object's or another's, because a
  // second UpnpInit would work on the same process-wide library state.
  if (handle_ >= 0 || g_server) {
    if (error) *error = "a media server already runs in this process";
    return false;
  }
  // Set before libupnp starts, because its callbacks read both. The handler is only pointed to, so
  // it must outlive the device until Stop has returned.
  config_ = config;
  handler_ = handler;
  int r = UpnpInit(config.address.c_str(), config.port);
  if (r != UPNP_E_SUCCESS) {
    if (error) *error = std::string("UpnpInit: ") + UpnpGetErrorMessage(r);
    return false;
  }
  g_server = this;
  // The port is read back from libupnp rather than taken from the config, as the description and
  // the gate need the one really in use.
  port_ = UpnpGetServerPort();
  const std::string base = std::string(kDir) + "/";
  // The configured texts are escaped, since a name with "&" in it would otherwise make the whole
  // description unreadable to control points.
  std::string desc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion>"
      "<URLBase>http://" + XmlEscape(config.address) + ":" + std::to_string(port_) + "/</URLBase><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
      "<friendlyName>" + XmlEscape(config.friendly_name) + "</friendlyName>"
      "<manufacturer>" + XmlEscape(config.manufacturer) + "</manufacturer>"
      "<modelName>" + XmlEscape(config.model_name) + "</modelName>"
      "<modelNumber>" + XmlEscape(config.model_number) + "</modelNumber>"
      "<firmwareVersion>" + XmlEscape(config.firmware_version) + "</firmwareVersion>"
      "<UDN>" + XmlEscape(config.udn) + "</UDN>"
      "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC><serviceList>";
  for (const char* s : {kContentDirectory, kConnectionManager}) {
    // The short form appears in the URLs only: ContentDirectory gets "/dms/cds.xml",
    // "/dms/cds/control" and "/dms/cds/event". The SCPD URL must equal the key in files_ below.
    std::string lower = s == std::string(kContentDirectory) ? "cds" : "cm";
    desc += "<service><serviceType>urn:schemas-upnp-org:service:" + std::string(s) +
            ":1</serviceType><serviceId>" + service_id(s) + "</serviceId><SCPDURL>" + base +
            lower + ".xml</SCPDURL><controlURL>" + base + lower +
            "/control</controlURL><eventSubURL>" + base + lower + "/event</eventSubURL></service>";
  }
  // The name of an extra service goes into its URLs and its files_ key as it stands, so it must be
  // plain text that fits both. It must also equal the part of the id after the last colon, because
  // OnEvent derives the name from the id and service_type then looks it up.
  for (const ExtraService& e : config.extra_services)
    desc += "<service><serviceType>" + XmlEscape(e.type) + "</serviceType><serviceId>" +
            XmlEscape(e.id) + "</serviceId><SCPDURL>" + base + e.name + ".xml</SCPDURL><controlURL>" +
            base + e.name + "/control</controlURL><eventSubURL>" + base + e.name +
            "/event</eventSubURL></service>";
  desc += "</serviceList></device></root>";
  // The description is also at the root, where an application reaching the tuner through its
  // remote-viewing tunnel asks for it (the tuner's loopback port, "/description.xml").
  files_ = {{base + "description.xml", desc}, {kRootDescription, desc}, {base + "cds.xml", kCdsScpd},
            {base + "cm.xml", kCmScpd}};
  for (const ExtraService& e : config.extra_services) files_[base + e.name + ".xml"] = e.scpd;

  UpnpEnableWebserver(1);
  // All the callbacks are in place before the first directory is added, so no request for one can
  // find them unset.
  UpnpVirtualDir_set_GetInfoCallback(vd_get_info);
  UpnpVirtualDir_set_OpenCallback(vd_open);
  UpnpVirtualDir_set_ReadCallback(vd_read);
  UpnpVirtualDir_set_WriteCallback(vd_write);
  UpnpVirtualDir_set_SeekCallback(vd_seek);
  UpnpVirtualDir_set_CloseCallback(vd_close);
  r = UpnpAddVirtualDir(kDir, nullptr, nullptr);
  // A single file, registered like a directory so that a request for it reaches the vd_ functions.
  // From here r keeps the first failure: each later step runs only while r is UPNP_E_SUCCESS, and
  // the check near the end reports it.
  if (r == UPNP_E_SUCCESS) r = UpnpAddVirtualDir(kRootDescription, nullptr, nullptr);
  for (const std::string& prefix : config.file_prefixes)
    if (r == UPNP_E_SUCCESS) r = UpnpAddVirtualDir(prefix.c_str(), nullptr, nullptr);
  description_url_ = "http://" + config.address + ":" + std::to_string(port_) + base +
                     "description.xml";
  // No SOAP body beyond the gate's own cap reaches the parser, whatever comes in.
  UpnpSetMaxContentLength(config.gate_limits.intake.body_bytes);
  // The gate comes before the registration, so that it already stands in front of libupnp when the
  // device becomes known. Its failure has its own text, not a libupnp code, and is therefore
  // reported here.
  if (r == UPNP_E_SUCCESS) {
    std::string gate_error;
    if (!gate_.Start(config.address, port_, UpnpGetServerPort6(), config.gate_limits,
                     &gate_error)) {
      if (error) *error = "UPnP gate: " + gate_error;
      Stop();
      return false;
    }
  }
  // libupnp downloads the description from this URL during the call, so g_server, files_, the
  // virtual directories and the gate must all be working by now.
  if (r == UPNP_E_SUCCESS)
    r = UpnpRegisterRootDevice(description_url_.c_str(), device_callback, this, &handle_);
  if (r == UPNP_E_SUCCESS) {
    // Both limits need the handle, so they follow the registration; they come before the
    // advertisement, which is what invites control points to subscribe.
    UpnpSetMaxSubscriptions(handle_, config.max_subscriptions);
    UpnpSetMaxSubscriptionTimeOut(handle_,
                                  static_cast<int>(config.gate_limits.subscription_window.count()));
    // The second argument is how long the advertisement stays valid, in seconds: half an hour.
    r = UpnpSendAdvertisement(handle_, 1800);
  }
  if (r != UPNP_E_SUCCESS) {
    // The handle may be valid by now, when only the advertisement failed; Stop then unregisters
    // it, and otherwise skips that step.
    if (error) *error = std::string("UPnP device: ") + UpnpGetErrorMessage(r);
    Stop();
    return false;
  }
  return true;
}

// Takes the device down in about the reverse order of Start. It also serves as the cleanup of a
// half-finished Start, so it must cope with a handle that was never registered and a gate that
// never ran.
void UpnpMediaServer::Stop() {
  // Makes a second call do nothing, and keeps an object that never started from shutting down
  // another one's device.
  if (g_server != this) return;
  // Unregistering comes first, while libupnp still runs and can tell the network that the device
  // is leaving.
  if (handle_ >= 0) UpnpUnRegisterRootDevice(handle_);
  handle_ = -1;
  gate_.Stop();
  UpnpRemoveAllVirtualDirs();
  UpnpFinish();
  // Only after UpnpFinish, since callbacks may use the pointer until then; files_ is cleared later
  // for the same reason.
  g_server = nullptr;
  files_.clear();
  std::lock_guard<std::mutex> lock(pending_lock_);
  pending_name_.clear();
  pending_body_.clear();
}

// Sends changed variables of a service, given by its short name, to its subscribers. It does
// nothing while no device is registered or when there is nothing to send; a libupnp error is only
// logged.
void UpnpMediaServer::Notify(const std::string& service,
                             const std::vector<std::pair<std::string, std::string>>& vars) {
  if (handle_ < 0 || vars.empty()) return;
  // These arrays point into the strings of vars, which must stay unchanged until UpnpNotify
  // returns.
  std::vector<const char*> names, values;
  for (const auto& v : vars) {
    names.push_back(v.first.c_str());
    values.push_back(v.second.c_str());
  }
  int r = UpnpNotify(handle_, config_.udn.c_str(), service_id(service).c_str(), names.data(),
                     values.data(), static_cast<int>(vars.size()));
  if (r != UPNP_E_SUCCESS) std::fprintf(stderr, "UpnpNotify: %s\n", UpnpGetErrorMessage(r));
}

// Handles subscription requests and actions and returns 0 in every case; an action's failure
// travels in the request object, not in the return value.
int UpnpMediaServer::OnEvent(int type, const void* event) {
  if (type == UPNP_EVENT_SUBSCRIPTION_REQUEST) {
    const auto* s = static_cast<const UpnpSubscriptionRequest*>(event);
    std::string sid = UpnpSubscriptionRequest_get_ServiceId_cstr(s);
    // Takes what follows the last colon: "urn:upnp-org:serviceId:ContentDirectory" gives
    // "ContentDirectory". An id without a colon is used whole, since npos + 1 is 0.
    std::string service = sid.substr(sid.rfind(':') + 1);
    // Held in a variable up to the end of the branch, because names and values point into its
    // strings.
    auto state = handler_->EventedState(service);
    std::vector<const char*> names, values;
    for (const auto& v : state) {
      names.push_back(v.first.c_str());
      values.push_back(v.second.c_str());
    }
    // The initial event waits for the answer to reach the control point (see the gate); a
    // subscription that did not come through the gate is accepted after the wait all the same.
    const std::string subscription = UpnpSubscriptionRequest_get_SID_cstr(s);
    // Blocks this callback for at most two seconds. The result is not needed, as the subscription
    // is accepted either way.
    gate_.AwaitSubscribeAnswer(subscription, std::chrono::seconds(2));
    int r = UpnpAcceptSubscription(handle_, UpnpSubscriptionRequest_get_UDN_cstr(s), sid.c_str(),
                           names.data(), values.data(), static_cast<int>(state.size()),
                           subscription.c_str());
    if (r != UPNP_E_SUCCESS)
      std::fprintf(stderr, "UpnpAcceptSubscription(%s): %s\n", sid.c_str(), UpnpGetErrorMessage(r));
    return 0;
  }
  if (type != UPNP_CONTROL_ACTION_REQUEST) return 0;
  // The event arrives as const, but the answer is written back into the same object, so the const
  // has to go.
  auto* a = const_cast<UpnpActionRequest*>(static_cast<const UpnpActionRequest*>(event));
  std::string sid = UpnpActionRequest_get_ServiceID_cstr(a);
  std::string service = sid.substr(sid.rfind(':') + 1);
  std::string action = UpnpActionRequest_get_ActionName_cstr(a);
  ActionArgs in = arguments(UpnpActionRequest_get_ActionRequest(a));
  // libupnp saw the gate; the gate knows who sent the request. A request that reached
  // libupnp's inner port some other way is a local peer of no known user.
  ControlPeer peer;
  sockaddr_storage local{};
  const sockaddr_storage* seen = UpnpActionRequest_get_CtrlPtIPAddr(a);
  // The address libupnp saw is that of the gate's own connection; RealPeer uses it to look up the
  // real peer and the address that peer connected to.
  if (seen && gate_.RealPeer(*seen, &peer.address, &local)) {
    peer.local = local;
    peer.loopback = IsLoopback(peer.address);
    uid_t owner = 0;
    // True only when the peer is on this machine, the owner of its socket could be found and that
    // owner is the user this process runs as. The order of the tests matters: owner starts as 0,
    // which is root's id, and is compared only after a successful lookup.
    peer.same_user = peer.loopback && PeerSocketOwner(peer.address, local, &owner) &&
                     owner == ::geteuid();
  } else {
    if (seen) peer.address = *seen;
    peer.loopback = true;
  }
  ActionResult result = handler_->OnAction(service, action, in, peer);
  // Any code but 0 becomes a UPnP error and result.out is ignored. An empty text is replaced, so
  // that the control point still gets a description; 401 with "Invalid Action" passes through
  // unchanged.
  if (result.error != 0) {
    UpnpActionRequest_set_ErrCode(a, result.error);
    UpnpString* text = UpnpString_new();
    UpnpString_set_String(text, result.error_text.empty() ? "Action failed"
                                                          : result.error_text.c_str());
    UpnpActionRequest_set_ErrStr(a, text);
    UpnpString_delete(text);
    return 0;
  }
  const std::string service_urn = service_type(service);
  // Made with no arguments first, so an action without results, such as DestroyObject, still gets
  // a valid empty answer. The arguments are then added in the order in which result.out gives
  // them.
  IXML_Document* response = UpnpMakeActionResponse(action.c_str(), service_urn.c_str(), 0, nullptr);
  for (const auto& o : result.out)
    UpnpAddToActionResponse(&response, action.c_str(), service_urn.c_str(), o.first.c_str(),
                            o.second.c_str());
  UpnpActionRequest_set_ErrCode(a, UPNP_E_SUCCESS);
  // The document passes to libupnp with the request and is released there, so it must not be freed
  // here.
  UpnpActionRequest_set_ActionResult(a, response);
  return 0;
}

}  // namespace quarn::media_server
