// portmap-probe: the port-mapping service's C interface from the command line, on the home
// router's first WAN connection service.
//
//   portmap-probe [--router IP] [--description D] [--keep] [--trace] COMMAND
//     search [--seconds N] | status | nat | external | list
//     add --external P --internal P --client IP [--lease S] [--enabled E]
//     delete --external P | sweep --seconds N
//
// It creates a handle (its mappings deleted at close unless --keep), searches, and performs
// COMMAND on the first WAN connection service found. One JSON line per callback; --trace adds
// {"event":"soap","action","args","t_ms"} for every action sent. Exit status 0 when the
// command's answer is 0, 1 when it is not, 3 when no service is found.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tv-app/remote/portmap/qv_libupnp.h"
#include "tv-app/remote/portmap/qv_upnp_port_mapping.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::string g_udn, g_serviceId;  // the first WAN connection service
bool g_found = false, g_complete = false, g_answered = false;
long g_result = 0;

void print(const std::string& line) {
  std::lock_guard<std::mutex> g(g_lock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string json(const char* text) {
  if (!text) return "null";
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\', out += static_cast<char>(*p);
    else if (*p < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", *p);
      out += b;
    } else out += static_cast<char>(*p);
  }
  return out + "\"";
}
std::string json(const std::string& s) { return json(s.c_str()); }

uint64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void answered(long result, const std::string& line) {
  print(line);
  std::lock_guard<std::mutex> g(g_lock);
  g_result = result;
  g_answered = true;
  g_changed.notify_all();
}

void on_complete(long result, void*) {
  print("{\"event\":\"search-complete\",\"result\":" + std::to_string(result) + "}");
  std::lock_guard<std::mutex> g(g_lock);
  g_complete = true;
  g_changed.notify_all();
}

void on_added(long result, const QvUPnPPortMapping_ServiceInfo* s, void*) {
  print("{\"event\":\"device-added\",\"result\":" + std::to_string(result) + ",\"udn\":" + json(s->UDN) +
        ",\"service_id\":" + json(s->ServiceID) + "}");
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_found && result == 0) {
    g_found = true;
    g_udn = s->UDN ? s->UDN : "";
    g_serviceId = s->ServiceID ? s->ServiceID : "";
    g_changed.notify_all();
  }
}

void on_removed(long result, const QvUPnPPortMapping_ServiceInfo* s, void*) {
  print("{\"event\":\"device-removed\",\"result\":" + std::to_string(result) + ",\"udn\":" + json(s->UDN) + "}");
}

void on_nat(long result, const QvUPnPPortMapping_ServiceInfo*, QvUPnPPortMapping_NAT nat, void*) {
  answered(result, "{\"event\":\"nat\",\"result\":" + std::to_string(result) + ",\"nat\":" + std::to_string(nat) + "}");
}

void on_status(long result, const QvUPnPPortMapping_ServiceInfo*, QvUPnPPortMapping_ConnectionStatus status, void*) {
  answered(result, "{\"event\":\"status\",\"result\":" + std::to_string(result) + ",\"status\":" +
                       std::to_string(status) + "}");
}

void on_external(long result, const QvUPnPPortMapping_ServiceInfo*, const QvUPnPPortMapping_NAT_ExternalIP* a, void*) {
  answered(result, "{\"event\":\"external\",\"result\":" + std::to_string(result) + ",\"address\":" +
                       json(a ? a->Address : nullptr) + "}");
}

void on_list(long result, const QvUPnPPortMapping_ServiceInfo*, const QvUPnPPortMapping_PortInfo* const* e,
             uint32_t count, void*) {
  std::string list;
  for (uint32_t i = 0; i < count; ++i) {
    const QvUPnPPortMapping_PortInfo& m = *e[i];
    list += std::string(i ? "," : "") + "{\"remote_host\":" + json(m.RemoteHost) +
            ",\"external_port\":" + std::to_string(m.ExternalPort) +
            ",\"protocol\":" + (m.Protocol ? "\"TCP\"" : "\"UDP\"") +
            ",\"internal_port\":" + std::to_string(m.InternalPort) +
            ",\"internal_client\":" + json(m.InternalClient) + ",\"enabled\":" + std::to_string(m.Enabled) +
            ",\"description\":" + json(m.Description) + ",\"lease\":" + std::to_string(m.LeaseDuration) + "}";
  }
  answered(result, "{\"event\":\"mapping-list\",\"result\":" + std::to_string(result) + ",\"entries\":[" + list + "]}");
}

void on_mapping_added(long result, const QvUPnPPortMapping_ServiceInfo*, const QvUPnPPortMapping_PortInfo*, void*) {
  answered(result, "{\"event\":\"mapping-added\",\"result\":" + std::to_string(result) + "}");
}

void on_mapping_deleted(long result, const QvUPnPPortMapping_ServiceInfo*, QvUPnPPortMapping_RemoteHost_Flag,
                        const char*, uint16_t, uint16_t, QvUPnPPortMapping_Protocol, void*) {
  answered(result, "{\"event\":\"mapping-deleted\",\"result\":" + std::to_string(result) + "}");
}

int usage() {
  std::fprintf(stderr,
               "usage: portmap-probe [--router IP] [--description D] [--keep] [--trace] COMMAND\n"
               "  search [--seconds N] | status | nat | external | list\n"
               "  add --external P --internal P --client IP [--lease S] [--enabled E]\n"
               "  delete --external P | sweep --seconds N\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string router, description, command, client;
  bool keep = false, trace = false, hasRouter = false, hasDescription = false;
  long seconds = -1, external = -1, internal = -1, lease = 0, enabled = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--router") router = value(), hasRouter = true;
    else if (a == "--description") description = value(), hasDescription = true;
    else if (a == "--keep") keep = true;
    else if (a == "--trace") trace = true;
    else if (a == "--seconds") seconds = std::atol(value().c_str());
    else if (a == "--external") external = std::atol(value().c_str());
    else if (a == "--internal") internal = std::atol(value().c_str());
    else if (a == "--client") client = value();
    else if (a == "--lease") lease = std::atol(value().c_str());
    else if (a == "--enabled") enabled = std::atol(value().c_str());
    else if (command.empty() && a[0] != '-') command = a;
    else return usage();
  }
  const bool known = command == "search" || command == "status" || command == "nat" ||
                     command == "external" || command == "list" || command == "add" ||
                     command == "delete" || command == "sweep";
  if (!known || (command == "add" && (external < 0 || internal < 0 || client.empty())) ||
      (command == "delete" && external < 0) || (command == "sweep" && seconds < 0))
    return usage();

  // A finder of the probe's own, so that it can trace what the services send.
  QvLibUPnP finder;
  if (trace)
    finder.SetActionTrace([](const std::string& action, const QvUPnPArguments& in) {
      std::string args;
      for (size_t i = 0; i < in.size(); ++i) args += (i ? "," : "") + json(in[i].first) + ":" + json(in[i].second);
      print("{\"event\":\"soap\",\"action\":" + json(action) + ",\"args\":{" + args + "},\"t_ms\":" +
            std::to_string(now_ms()) + "}");
    });
  QvUPnPPortMapping_Handle handle = nullptr;
  long rc = QvUPnPPortMapping_CreateHandle(&handle);
  if (rc == 0) rc = QvUPnPPortMapping_Initialize(handle, &finder, keep ? 0 : 1);
  if (rc == 0)
    rc = QvUPnPPortMapping_AsyncStartSearch(handle, hasRouter ? router.c_str() : nullptr, router.size() + 1,
                                            hasDescription ? description.c_str() : nullptr,
                                            description.size() + 1, on_complete, on_added, on_removed, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "portmap-probe: the handle cannot search (%ld)\n", rc);
    if (handle) QvUPnPPortMapping_CloseHandle(&handle);
    return 1;
  }
  int status = 0;
  std::unique_lock<std::mutex> g(g_lock);
  if (command == "search") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 40 : seconds);
    g_changed.wait_until(g, until, [] { return g_complete; });
  } else if (!g_changed.wait_for(g, std::chrono::seconds(15), [] { return g_found || g_complete; }) || !g_found) {
    std::fprintf(stderr, "portmap-probe: no WAN connection service found\n");
    status = 3;
  } else {
    QvUPnPPortMapping_ServiceInfo s{g_udn.data(), static_cast<int32_t>(g_udn.size() + 1), g_serviceId.data(),
                                    static_cast<int32_t>(g_serviceId.size() + 1)};
    g.unlock();
    if (command == "status") rc = QvUPnPPortMapping_AsyncGetConnectionStatus(handle, &s, on_status, nullptr);
    else if (command == "nat") rc = QvUPnPPortMapping_AsyncIsNATEnable(handle, &s, on_nat, nullptr);
    else if (command == "external") rc = QvUPnPPortMapping_AsyncGetExternalIPAddress(handle, &s, on_external, nullptr);
    else if (command == "list") rc = QvUPnPPortMapping_AsyncGetPortMappingList(handle, &s, on_list, nullptr);
    else if (command == "add") {
      QvUPnPPortMapping_PortInfo m{};
      m.ExternalPort = static_cast<uint16_t>(external);
      m.InternalPort = static_cast<uint16_t>(internal);
      m.Protocol = QvUPnPPortMapping_Protocol_TCP;
      m.InternalClient = client.data();
      m.InternalClientSize = static_cast<uint16_t>(client.size() + 1);
      m.Enabled = static_cast<int32_t>(enabled);
      m.Description = hasDescription ? description.data() : nullptr;
      m.DescriptionSize = static_cast<uint32_t>(description.size() + 1);
      m.LeaseDuration = static_cast<uint32_t>(lease);
      rc = QvUPnPPortMapping_AsyncAddPortMapping(handle, &s, &m, on_mapping_added, nullptr);
    } else if (command == "delete") {
      rc = QvUPnPPortMapping_AsyncDeletePortMapping(handle, &s, QvUPnPPortMapping_RemoteHost_None, nullptr, 0,
                                                    static_cast<uint16_t>(external), QvUPnPPortMapping_Protocol_TCP,
                                                    on_mapping_deleted, nullptr);
    } else {  // sweep: the handle stays idle, its worker sweeps
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      rc = 0;
      g_answered = true;
    }
    g.lock();
    if (rc != 0) {
      std::fprintf(stderr, "portmap-probe: the request was refused (%ld)\n", rc);
      status = 1;
    } else if (!g_changed.wait_for(g, std::chrono::seconds(70), [] { return g_answered; })) {
      std::fprintf(stderr, "portmap-probe: no answer\n");
      status = 1;
    } else if (g_result != 0) {
      status = 1;
    }
  }
  g.unlock();
  QvUPnPPortMapping_StopSearch(handle);
  QvUPnPPortMapping_CloseHandle(&handle);
  return status;
}
