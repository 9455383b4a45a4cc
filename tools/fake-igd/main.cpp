// fake-igd: an Internet gateway device of ours on libupnp, for the port-mapping tests where
// no real router daemon can run. A WANConnectionDevice with WANIPConnection and
// WANPPPConnection services and a port-mapping table in memory, with switches for what a
// real router cannot be made to do.
//
//   fake-igd --interface IF --external IP [--status TEXT] [--nat 0|1] [--udn UDN]
//            [--devices N] [--fault ACTION=CODE[@N]]... [--delay ACTION=MS]... [--endless-table]
//            [--long-entry] [--no-ppp]
//            [--location URL] [--foreign-control URL] [--second-udn UDN]
//
// It prints {"event":"ready","location":...,"udn":...} once it serves, then one line
// {"event":"soap","service","action","args","t_ms"} (monotonic milliseconds) for every action
// it answers, and sends its bye-bye when SIGTERM or SIGINT ends it.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include "tv-app/network-tuner/upnp_library.h"

namespace {

// The virtual directory, the keys of g_files and the control, event and SCPD URLs share this
// prefix and have to agree: a request for "/igd/desc.xml" is looked up in g_files under that whole
// path.
constexpr const char* kDir = "/igd";
constexpr const char* kConnDevice = "urn:schemas-upnp-org:device:WANConnectionDevice:1";
constexpr const char* kIpType = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPppType = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// A mapping row, kept as the text the SOAP call carried, so a listing returns the same characters
// AddPortMapping received. The rows are built by position in braces, so the field order matters.
struct Entry {
  std::string remoteHost, externalPort, protocol, internalPort, internalClient, enabled,
      description, lease;
};

// One --fault switch. "DeletePortMapping=714@2" gives code 714 and only 2: the first call runs
// normally, the second is answered with 714, the third runs normally again.
struct Fault {
  std::string action;
  int code = 0;
  int only = 0;  // the Nth call only; 0 every call
};

struct Delay {
  std::string action;
  int ms = 0;
};

// main fills this before the library starts; the callbacks and the search thread then read it
// without a lock, so nothing may write to it once they can run.
struct Options {
  std::string interface, external = "203.0.113.1", status = "Connected", nat = "1", udn;
  int devices = 1;
  std::vector<Fault> faults;
  std::vector<Delay> delays;
  bool endless = false, longEntry = false;
  bool noPpp = false;  // the first connection device offers its WAN IP service alone
  // An empty string leaves the switch off. foreignControl and secondUdn alter the served
  // description, location starts the search thread.
  std::string location, foreignControl, secondUdn;
};

Options g_options;
std::atomic<bool> g_stop{false};
// libupnp serves requests from a thread pool, so file() and perform() can run at the same time as
// each other and as main's replacement of desc.xml.
std::mutex g_lock;  // the tables, the call counts, the served files
// A key is the device's UDN, a space and the service id, as device_callback joins them. The UDN is
// needed because the connection devices share the service id WANIPConn1.
std::map<std::string, std::vector<Entry>> g_tables;  // by service id + control path
// Counted by action name alone, over all devices and services, so "@2" means the second such call
// to the whole process.
std::map<std::string, int> g_calls;
std::map<std::string, std::string> g_files;
UpnpDevice_Handle g_handle = -1;

// 12 s and 345678901 ns give 12345. Differences between two log lines stay right even if the wall
// clock is set in between.
uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string json(const std::string& s) {
  std::string out = "\"";
  // Unsigned on purpose: where char is signed, bytes from 0x80 would be negative and fall into the
  // branch for control characters. Here they pass through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Enough for element text; quotes are left alone, so the result does not suit an attribute value.
std::string xml(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Gives the first IPv4 address listed for the interface, or an empty string when the list cannot
// be read or has none; main then ends with status 1.
std::string address_of(const std::string& interface) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string out;
  for (ifaddrs* a = list; a; a = a->ifa_next)
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && interface == a->ifa_name) {
      char b[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, b, sizeof b);
      out = b;
      break;
    }
  freeifaddrs(list);
  return out;
}

std::string service(const char* type, const std::string& id, const std::string& control,
                    const std::string& scpd) {
  // The control URL is escaped because it can come from --foreign-control; the other parts are
  // constants of this program.
  return std::string("<service><serviceType>") + type + "</serviceType><serviceId>" + id +
         "</serviceId><SCPDURL>" + scpd + "</SCPDURL><controlURL>" + xml(control) +
         "</controlURL><eventSubURL>" + kDir + "/event</eventSubURL></service>";
}

// With the UDN "uuid:x" the devices are "uuid:x", "uuid:x-2", "uuid:x-3". The first stays bare, so
// --udn names it exactly.
std::string connection_udn(int k) {
  return k == 1 ? g_options.udn : g_options.udn + "-" + std::to_string(k);
}

// The description; served: as the control points get it (the switches' variants), else as
// the library registers it.
std::string description(bool served) {
  const std::string d = kDir;
  // The suffixes "-root" and "-wan" keep the outer devices' UDNs distinct from that of connection
  // device 1, which has the bare one.
  std::string s =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
      "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
      "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
      "<friendlyName>fake-igd</friendlyName><manufacturer>quarn tests</manufacturer>"
      "<modelName>fake-igd</modelName><UDN>" + g_options.udn + "-root</UDN><serviceList>" +
      service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "urn:upnp-org:serviceId:L3Forwarding1",
              d + "/l3f", d + "/l3f.xml") +
      "</serviceList><deviceList><device>"
      "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
      "<friendlyName>fake-igd WAN</friendlyName><manufacturer>quarn tests</manufacturer>"
      "<modelName>fake-igd</modelName><UDN>" + g_options.udn + "-wan</UDN><serviceList>" +
      service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1",
              "urn:upnp-org:serviceId:WANCommonIFC1", d + "/wcic", d + "/wcic.xml") +
      "</serviceList><deviceList>";
  for (int k = 1; k <= g_options.devices; ++k) {
    // The library registers the copy made with served false, so it goes on knowing device 1 by
    // connection_udn(1), and that name is the one used in the g_tables key.
    const std::string udn = served && k == 1 && !g_options.secondUdn.empty() ? g_options.secondUdn
                                                                             : connection_udn(k);
    // The control path carries the number (ipconn1, ipconn2) because the service id is the same in
    // each connection device and cannot tell them apart.
    s += std::string("<device><deviceType>") + kConnDevice +
         "</deviceType><friendlyName>fake-igd connection " + std::to_string(k) +
         "</friendlyName><manufacturer>quarn tests</manufacturer><modelName>fake-igd</modelName>"
         "<UDN>" + udn + "</UDN><serviceList>" +
         service(kIpType, "urn:upnp-org:serviceId:WANIPConn1", d + "/ipconn" + std::to_string(k),
                 d + "/ipconn.xml");
    // With --devices 3 there are three WAN IP services but a single PPP one, on the first device.
    if (k == 1 && !g_options.noPpp) {
      const std::string ppp = served && !g_options.foreignControl.empty() ? g_options.foreignControl
                                                                          : d + "/pppconn1";
      s += service(kPppType, "urn:upnp-org:serviceId:WANPPPConn1", ppp, d + "/pppconn.xml");
    }
    s += "</serviceList></device>";
  }
  return s + "</deviceList></device></deviceList></device></root>";
}

std::string scpd() {
  return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><actionList/>"
         "<serviceStateTable><stateVariable sendEvents=\"no\"><name>X</name>"
         "<dataType>string</dataType></stateVariable></serviceStateTable></scpd>";
}

// ---- the web server's files ------------------------------------------------------------------

struct OpenFile {
  // A private copy made at open, so replacing desc.xml in g_files during a download does not
  // change what this handle delivers.
  std::string body;
  size_t position = 0;
};

// Copies the text out under the lock instead of returning a pointer, since main assigns a new text
// to desc.xml later. On a miss *body is left as it was.
bool file(const char* name, std::string* body) {
  std::lock_guard<std::mutex> g(g_lock);
  const auto it = g_files.find(name ? name : "");
  if (it == g_files.end()) return false;
  *body = it->second;
  return true;
}

int vd_get_info(const char* name, UpnpFileInfo* info, const void*) {
  std::string body;
  if (!file(name, &body)) return -1;
  UpnpFileInfo_set_FileLength(info, static_cast<off_t>(body.size()));
  UpnpFileInfo_set_LastModified(info, 0);
  UpnpFileInfo_set_IsDirectory(info, 0);
  UpnpFileInfo_set_IsReadable(info, 1);
  UpnpFileInfo_set_ContentType(info, "text/xml; charset=\"utf-8\"");
  return 0;
}
UpnpWebFileHandle vd_open(const char* name, enum UpnpOpenFileMode mode, const void*) {
  if (mode != UPNP_READ) return nullptr;
  auto* f = new OpenFile;
  // On a miss the handle has to be freed here: the library gets null and has nothing to pass to
  // vd_close.
  if (!file(name, &f->body)) {
    delete f;
    return nullptr;
  }
  return f;
}
// With a body of 100 bytes and len 64 the calls return 64, 36 and then 0, which marks the end.
// position must not exceed the body's size, or the subtraction would wrap round; vd_seek keeps to
// that.
int vd_read(UpnpWebFileHandle h, char* buf, size_t len, const void*) {
  auto* f = static_cast<OpenFile*>(h);
  const size_t n = std::min(len, f->body.size() - f->position);
  std::memcpy(buf, f->body.data() + f->position, n);
  f->position += n;
  return static_cast<int>(n);
}
int vd_write(UpnpWebFileHandle, char*, size_t, const void*) { return -1; }
int vd_seek(UpnpWebFileHandle h, off_t offset, int origin, const void*) {
  auto* f = static_cast<OpenFile*>(h);
  const off_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? off_t(f->position) : off_t(f->body.size());
  // For 100 bytes, SEEK_END with -10 moves to 90, and SEEK_SET with 101 is refused and leaves the
  // position alone. Exactly 100 is allowed; the next read then returns 0.
  if (base + offset < 0 || base + offset > off_t(f->body.size())) return -1;
  f->position = static_cast<size_t>(base + offset);
  return 0;
}
int vd_close(UpnpWebFileHandle h, const void*) {
  delete static_cast<OpenFile*>(h);
  return 0;
}

// ---- actions ---------------------------------------------------------------------------------

using Args = std::vector<std::pair<std::string, std::string>>;

// Takes the document's first child as the action element and its child elements as the arguments,
// in the order sent, which the log line keeps. A null request gives an empty list.
Args arguments(IXML_Document* request) {
  Args out;
  IXML_Node* action = request ? ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(request)) : nullptr;
  for (IXML_Node* n = action ? ixmlNode_getFirstChild(action) : nullptr; n; n = ixmlNode_getNextSibling(n)) {
    // White space between the elements arrives as text nodes, which are no arguments.
    if (ixmlNode_getNodeType(n) != eELEMENT_NODE) continue;
    IXML_Node* t = ixmlNode_getFirstChild(n);
    // An element without content has no text child, so its value becomes an empty string.
    const char* v = t ? ixmlNode_getNodeValue(t) : nullptr;
    out.emplace_back(ixmlNode_getNodeName(n), v ? v : "");
  }
  return out;
}

// A missing argument and an empty one look the same to the caller; of duplicates the first counts.
std::string arg(const Args& args, const char* name) {
  for (const auto& [n, v] : args)
    if (n == name) return v;
  return "";
}

// The answer's out-arguments, or a UPnP error code.
int perform(const std::string& table, const std::string& action, const Args& in, Args& out) {
  // The sleep comes before the lock is taken, so a delayed action holds up neither other actions
  // nor the served files. Several delays for one action add up.
  for (const Delay& d : g_options.delays)
    if (d.action == action) usleep(static_cast<useconds_t>(d.ms) * 1000);
  std::lock_guard<std::mutex> g(g_lock);
  // Calls answered with a fault count too, as do calls of unknown actions.
  const int call = ++g_calls[action];
  // The first match in command-line order wins. It returns before the table is touched, so a
  // faulted AddPortMapping stores nothing.
  for (const Fault& f : g_options.faults)
    if (f.action == action && (f.only == 0 || f.only == call)) return f.code;
  std::vector<Entry>& entries = g_tables[table];
  if (action == "GetStatusInfo") {
    out = {{"NewConnectionStatus", g_options.status}, {"NewLastConnectionError", "ERROR_NONE"},
           {"NewUptime", "1000"}};
  } else if (action == "GetNATRSIPStatus") {
    out = {{"NewRSIPAvailable", "0"}, {"NewNATEnabled", g_options.nat}};
  } else if (action == "GetExternalIPAddress") {
    out = {{"NewExternalIPAddress", g_options.external}};
  } else if (action == "GetGenericPortMappingEntry") {
    const std::string text = arg(in, "NewPortMappingIndex");
    char* end = nullptr;
    const long index = std::strtol(text.c_str(), &end, 10);
    // The whole text has to be a number from 0 up: "", "3x" and "-1" are answered with 402.
    if (text.empty() || *end || index < 0) return 402;
    Entry e;
    if (static_cast<size_t>(index) < entries.size()) {
      e = entries[static_cast<size_t>(index)];
    } else if (g_options.endless) {
      // Made-up rows follow the real ones. Index 5 gives port 20005 and so does index 40005, as
      // the remainder keeps the ports within 20000 to 59999.
      e = {"", std::to_string(20000 + index % 40000), "TCP", "80", "10.0.0.9", "1", "endless", "0"};
    } else {
      // A caller that counts up from 0 learns from this code that the table has ended; with the
      // endless table it does not come.
      return 713;
    }
    out = {{"NewRemoteHost", e.remoteHost},         {"NewExternalPort", e.externalPort},
           {"NewProtocol", e.protocol},             {"NewInternalPort", e.internalPort},
           {"NewInternalClient", e.internalClient}, {"NewEnabled", e.enabled},
           {"NewPortMappingDescription", e.description}, {"NewLeaseDuration", e.lease}};
  } else if (action == "AddPortMapping") {
    Entry e{arg(in, "NewRemoteHost"),  arg(in, "NewExternalPort"),   arg(in, "NewProtocol"),
            arg(in, "NewInternalPort"), arg(in, "NewInternalClient"), arg(in, "NewEnabled"),
            arg(in, "NewPortMappingDescription"), arg(in, "NewLeaseDuration")};
    if (e.externalPort.empty() || e.protocol.empty() || e.internalClient.empty()) return 402;
    // Remote host, external port and protocol together identify a mapping. Adding the same three
    // again overwrites the row in place, so it keeps its index and no duplicate arises.
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& o) {
      return o.remoteHost == e.remoteHost && o.externalPort == e.externalPort && o.protocol == e.protocol;
    });
    if (same != entries.end()) *same = e;
    else entries.push_back(e);
  } else if (action == "DeletePortMapping") {
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& o) {
      return o.remoteHost == arg(in, "NewRemoteHost") && o.externalPort == arg(in, "NewExternalPort") &&
             o.protocol == arg(in, "NewProtocol");
    });
    if (same == entries.end()) return 714;
    // One erase is enough because AddPortMapping keeps the three identifying fields unique. The
    // rows behind it move down by one index.
    entries.erase(same);
  } else {
    return 401;  // Invalid Action
  }
  return 0;
}

// Reads the request, lets perform() decide, logs, then fills in the answer. The line is flushed
// before the callback returns, so a test that holds the reply can already read it.
int device_callback(Upnp_EventType type, const void* event, void*) {
  if (type != UPNP_CONTROL_ACTION_REQUEST) return 0;
  // The event comes in as const, but the answer goes back through the same object.
  auto* a = const_cast<UpnpActionRequest*>(static_cast<const UpnpActionRequest*>(event));
  const std::string serviceId = UpnpActionRequest_get_ServiceID_cstr(a);
  const std::string udn = UpnpActionRequest_get_DevUDN_cstr(a);
  const std::string action = UpnpActionRequest_get_ActionName_cstr(a);
  const Args in = arguments(UpnpActionRequest_get_ActionRequest(a));
  Args out;
  const int code = perform(udn + " " + serviceId, action, in, out);
  // Built whole and written by one call, so lines from concurrent callbacks do not mix.
  std::string line = "{\"event\":\"soap\",\"udn\":" + json(udn) + ",\"service\":" + json(serviceId) +
                     ",\"action\":" + json(action) + ",\"args\":{";
  for (size_t i = 0; i < in.size(); ++i)
    line += (i ? "," : "") + json(in[i].first) + ":" + json(in[i].second);
  line += "},\"fault\":" + std::to_string(code) + ",\"t_ms\":" + std::to_string(now_ms()) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (code != 0) {
    UpnpActionRequest_set_ErrCode(a, code);
    UpnpString* text = UpnpString_new();
    UpnpString_set_String(text, "fake-igd fault");
    UpnpActionRequest_set_ErrStr(a, text);
    UpnpString_delete(text);
    return 0;
  }
  // The answer has to name the type of the service called. An id with "PPP" in it selects
  // WANPPPConnection, any other id WANIPConnection.
  const std::string type_urn = serviceId.find("PPP") != std::string::npos ? kPppType : kIpType;
  // Made without arguments first, so that actions with no output, such as AddPortMapping, still
  // get a response document; the loop appends to it.
  IXML_Document* answer = UpnpMakeActionResponse(action.c_str(), type_urn.c_str(), 0, nullptr);
  for (const auto& [n, v] : out)
    UpnpAddToActionResponse(&answer, action.c_str(), type_urn.c_str(), n.c_str(), v.c_str());
  UpnpActionRequest_set_ErrCode(a, UPNP_E_SUCCESS);
  // The library takes over the document and frees it after sending, so it must not be freed here.
  UpnpActionRequest_set_ActionResult(a, answer);
  return 0;
}

// ---- the answer with another host's LOCATION ------------------------------------------------

// Answers each M-SEARCH for WAN connection devices (or for all) with `location`, from the
// interface's address.
void answer_searches(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  // The library has its own SSDP socket on port 1900, so sharing has to be allowed, and before
  // bind, to have an effect.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(1900);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("fake-igd: bind 1900");
    close(fd);
    return;
  }
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
  // Joins the group on the chosen interface; otherwise the system would pick one by its routes.
  inet_pton(AF_INET, address.c_str(), &group.imr_interface);
  setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &self.sin_addr);
  // Port 0 lets the system choose one; the bound address makes the answers come from this
  // interface although LOCATION names another host.
  bind(out, reinterpret_cast<sockaddr*>(&self), sizeof self);
  const std::string usn = "uuid:fake-igd-foreign-location";
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    // The timeout brings the loop back to g_stop within 100 ms when no packet comes.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // One byte is held back for the terminator written at buf[n].
    const ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    buf[n] = 0;
    const std::string request(buf);
    if (request.rfind("M-SEARCH", 0) != 0) continue;
    // Looks through the whole request, not the ST header alone.
    if (request.find(kConnDevice) == std::string::npos && request.find("ssdp:all") == std::string::npos)
      continue;
    const std::string answer = std::string("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n") +
                               "LOCATION: " + g_options.location + "\r\nSERVER: Linux/1 UPnP/1.0 fake-igd/1\r\n" +
                               "ST: " + kConnDevice + "\r\nUSN: " + usn + "::" + kConnDevice + "\r\n\r\n";
    sendto(out, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  close(out);
  close(fd);
}

int usage() {
  std::fprintf(stderr,
               "usage: fake-igd --interface IF --external IP [--status TEXT] [--nat 0|1] [--udn UDN]\n"
               "       [--devices N] [--fault ACTION=CODE[@N]]... [--delay ACTION=MS]... [--endless-table]\n"
               "       [--long-entry]\n"
               "       [--location URL] [--foreign-control URL] [--second-udn UDN] [--no-ppp]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options& o = g_options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value it takes. A switch that comes last without one yields an empty
    // string, so a trailing --interface ends in usage().
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--interface") o.interface = value();
    else if (a == "--external") o.external = value();
    else if (a == "--status") o.status = value();
    else if (a == "--nat") o.nat = value();
    else if (a == "--udn") o.udn = value();
    else if (a == "--devices") o.devices = std::max(1, std::atoi(value().c_str()));
    else if (a == "--endless-table") o.endless = true;
    else if (a == "--long-entry") o.longEntry = true;
    else if (a == "--no-ppp") o.noPpp = true;
    else if (a == "--location") o.location = value();
    else if (a == "--foreign-control") o.foreignControl = value();
    else if (a == "--second-udn") o.secondUdn = value();
    else if (a == "--fault") {
      const std::string f = value();
      const size_t eq = f.find('=');
      if (eq == std::string::npos) return usage();
      // atoi stops at the "@", so "714@2" reads as 714. Without "@" the count stays 0 and the
      // fault applies to each call.
      Fault fault{f.substr(0, eq), std::atoi(f.c_str() + eq + 1), 0};
      if (const size_t at = f.find('@', eq); at != std::string::npos) fault.only = std::atoi(f.c_str() + at + 1);
      o.faults.push_back(fault);
    } else if (a == "--delay") {
      const std::string f = value();
      const size_t eq = f.find('=');
      if (eq == std::string::npos) return usage();
      o.delays.push_back({f.substr(0, eq), std::atoi(f.c_str() + eq + 1)});
    } else {
      return usage();
    }
  }
  if (o.interface.empty()) return usage();
  if (o.udn.empty()) o.udn = "uuid:fake-igd-" + std::to_string(getpid());
  const std::string address = address_of(o.interface);
  if (address.empty()) {
    std::fprintf(stderr, "fake-igd: %s has no IPv4 address\n", o.interface.c_str());
    return 1;
  }
  // Without this a reader that closes its end early would kill the process before the bye-bye.
  signal(SIGPIPE, SIG_IGN);
  // The handlers just set the flag; the shutdown itself runs in main, outside signal context.
  signal(SIGTERM, [](int) { g_stop = true; });
  signal(SIGINT, [](int) { g_stop = true; });

  int rc = upnp_library::init_on_free_port(address.c_str(), 0);
  if (rc != UPNP_E_SUCCESS) {
    std::fprintf(stderr, "fake-igd: UpnpInit: %s\n", UpnpGetErrorMessage(rc));
    return 1;
  }
  const std::string d = kDir;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Has to be in place before UpnpRegisterRootDevice, which fetches the description over HTTP
    // from this very server.
    g_files[d + "/desc.xml"] = description(false);
    for (const char* n : {"/l3f.xml", "/wcic.xml", "/ipconn.xml", "/pppconn.xml"}) g_files[d + n] = scpd();
    if (o.longEntry) {
      // Must match the key device_callback builds, or the row would sit in a table that no action
      // reads.
      const std::string table = connection_udn(1) + " urn:upnp-org:serviceId:WANIPConn1";
      g_tables[table].push_back({"", "40999", "TCP", "40999", address, "1", std::string(1025, 'L'), "0"});
    }
  }
  UpnpEnableWebserver(1);
  UpnpVirtualDir_set_GetInfoCallback(vd_get_info);
  UpnpVirtualDir_set_OpenCallback(vd_open);
  UpnpVirtualDir_set_ReadCallback(vd_read);
  UpnpVirtualDir_set_WriteCallback(vd_write);
  UpnpVirtualDir_set_SeekCallback(vd_seek);
  UpnpVirtualDir_set_CloseCallback(vd_close);
  // rc carries the first failure past the later steps to the one error exit below.
  rc = UpnpAddVirtualDir(kDir, nullptr, nullptr);
  const std::string location = "http://" + address + ":" + std::to_string(UpnpGetServerPort()) + d + "/desc.xml";
  if (rc == UPNP_E_SUCCESS) rc = UpnpRegisterRootDevice(location.c_str(), device_callback, nullptr, &g_handle);
  if (rc == UPNP_E_SUCCESS) {
    // From now on control points get the switches' variant of the description.
    {
      // Swapped before the advertisement, so a control point that follows it already finds the
      // variant. The scope ends the lock before the library is called again.
      std::lock_guard<std::mutex> g(g_lock);
      g_files[d + "/desc.xml"] = description(true);
    }
    rc = UpnpSendAdvertisement(g_handle, 1800);
  }
  if (rc != UPNP_E_SUCCESS) {
    std::fprintf(stderr, "fake-igd: device: %s\n", UpnpGetErrorMessage(rc));
    UpnpFinish();
    return 1;
  }
  std::thread foreign;
  if (!o.location.empty()) foreign = std::thread(answer_searches, address);
  std::printf("{\"event\":\"ready\",\"location\":%s,\"udn\":%s}\n", json(location).c_str(),
              json(connection_udn(1)).c_str());
  // Output to a pipe is buffered, and a test waiting for the ready line would otherwise not see
  // it.
  std::fflush(stdout);
  while (!g_stop) usleep(50 * 1000);
  // A std::thread still joinable when destroyed ends the program; without --location there is
  // nothing to join.
  if (foreign.joinable()) foreign.join();
  UpnpUnRegisterRootDevice(g_handle);  // its bye-bye
  UpnpFinish();
  return 0;
}
