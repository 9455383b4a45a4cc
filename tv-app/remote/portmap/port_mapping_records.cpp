#include "tv-app/remote/portmap/port_mapping_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace port_mapping_records {
namespace {

void free_record(QvUPnPPortMapping_PortInfo* r) {
  if (!r) return;
  std::free(r->RemoteHost);
  std::free(r->InternalClient);
  std::free(r->Description);
  std::free(r);
}

bool decimal(uint32_t value, std::string* text) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%u", value);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return false;
  *text = buf;
  return true;
}

}  // namespace

char* CopyText(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

bool ConvertStr2Num(const std::string& text, uint32_t* value) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xffffffffull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

QvUPnPPortMapping_ConnectionStatus ConnectionStatusOf(long& rc, const std::string& text) {
  if (rc != 0) return QvUPnPPortMapping_ConnectionStatus_Disconnected;
  static const std::pair<const char*, QvUPnPPortMapping_ConnectionStatus> kTable[] = {
      {"Unconfigured", QvUPnPPortMapping_ConnectionStatus_Unconfigured},
      {"Connecting", QvUPnPPortMapping_ConnectionStatus_Connecting},
      {"Authenticating", QvUPnPPortMapping_ConnectionStatus_Authenticating},
      {"Connected", QvUPnPPortMapping_ConnectionStatus_Connected},
      {"Up", QvUPnPPortMapping_ConnectionStatus_Connected},
      {"PendingDisconnect", QvUPnPPortMapping_ConnectionStatus_PendingDisconnect},
      {"Disconnecting", QvUPnPPortMapping_ConnectionStatus_Disconnecting},
      {"Disconnected", QvUPnPPortMapping_ConnectionStatus_Disconnected}};
  for (const auto& [name, status] : kTable)
    if (text == name) return status;
  rc = kQvPortMapInternal;
  return QvUPnPPortMapping_ConnectionStatus_Disconnected;
}

QvUPnPPortMapping_NAT NatOf(long& rc, const std::string& text) {
  if (rc != 0) return QvUPnPPortMapping_NAT_Disabled;
  if (text == "1") return QvUPnPPortMapping_NAT_Enabled;
  if (text != "0") rc = kQvPortMapInternal;
  return QvUPnPPortMapping_NAT_Disabled;
}

bool ListedArray(const std::vector<PortMappingInfo>& entries, size_t maxText,
                 QvUPnPPortMapping_PortInfo*** array, uint32_t* count) {
  *array = nullptr;
  *count = 0;
  std::vector<const PortMappingInfo*> kept;
  for (const PortMappingInfo& e : entries)
    if (e.remoteHost.size() <= maxText && e.internalClient.size() <= maxText &&
        e.description.size() <= maxText)
      kept.push_back(&e);
  if (kept.empty()) return true;
  auto** out = static_cast<QvUPnPPortMapping_PortInfo**>(std::calloc(kept.size(), sizeof(QvUPnPPortMapping_PortInfo*)));
  if (!out) return false;
  for (size_t i = 0; i < kept.size(); ++i) {
    const PortMappingInfo& e = *kept[i];
    auto* r = static_cast<QvUPnPPortMapping_PortInfo*>(std::calloc(1, sizeof(QvUPnPPortMapping_PortInfo)));
    if (r) {
      r->RemoteHost = CopyText(e.remoteHost);
      r->InternalClient = CopyText(e.internalClient);
      r->Description = CopyText(e.description);
    }
    if (!r || !r->RemoteHost || !r->InternalClient || !r->Description) {
      free_record(r);
      QvUPnPPortMapping_PortInfo** built = out;
      FreeArray(&built, static_cast<uint32_t>(i));
      return false;
    }
    r->RemoteHostFlag = e.remoteHost.empty() ? QvUPnPPortMapping_RemoteHost_None
                                             : QvUPnPPortMapping_RemoteHost_Given;
    r->RemoteHostSize = static_cast<uint16_t>(e.remoteHost.size() + 1);
    r->InternalClientSize = static_cast<uint16_t>(e.internalClient.size() + 1);
    r->DescriptionSize = static_cast<uint32_t>(e.description.size() + 1);
    uint32_t v = 0;
    r->ExternalPort = ConvertStr2Num(e.externalPort, &v) && v <= 65535 ? static_cast<uint16_t>(v) : 0;
    r->InternalPort = ConvertStr2Num(e.internalPort, &v) && v <= 65535 ? static_cast<uint16_t>(v) : 0;
    r->LeaseDuration = ConvertStr2Num(e.leaseDuration, &v) ? v : 1;
    // A protocol other than "TCP" and "UDP" is listed as UDP, an enabled text other than "1"
    // as disabled.
    r->Protocol = e.protocol == "TCP" ? QvUPnPPortMapping_Protocol_TCP : QvUPnPPortMapping_Protocol_UDP;
    r->Enabled = e.enabled == "1" ? 1 : 0;
    out[i] = r;
  }
  *array = out;
  *count = static_cast<uint32_t>(kept.size());
  return true;
}

void FreeArray(QvUPnPPortMapping_PortInfo*** array, uint32_t count) {
  if (!array || !*array) return;
  for (uint32_t i = 0; i < count; ++i) free_record((*array)[i]);
  std::free(*array);
  *array = nullptr;
}

QvUPnPPortMapping_PortInfo RequestRecord(const PortMappingInfo& m) {
  QvUPnPPortMapping_PortInfo r{};
  r.RemoteHostFlag = m.remoteHost.empty() ? QvUPnPPortMapping_RemoteHost_None
                                          : QvUPnPPortMapping_RemoteHost_Given;
  r.RemoteHost = const_cast<char*>(m.remoteHost.c_str());
  r.RemoteHostSize = static_cast<uint16_t>(m.remoteHost.size() + 1);
  r.InternalClient = const_cast<char*>(m.internalClient.c_str());
  r.InternalClientSize = static_cast<uint16_t>(m.internalClient.size() + 1);
  r.Description = const_cast<char*>(m.description.c_str());
  r.DescriptionSize = static_cast<uint32_t>(m.description.size() + 1);
  uint32_t v = 0;
  r.ExternalPort = ConvertStr2Num(m.externalPort, &v) && v <= 65535 ? static_cast<uint16_t>(v) : 0;
  r.InternalPort = ConvertStr2Num(m.internalPort, &v) && v <= 65535 ? static_cast<uint16_t>(v) : 0;
  // The lease was written from a signed 32-bit number; its bits come back as they were.
  if (!m.leaseDuration.empty() && m.leaseDuration[0] == '-')
    r.LeaseDuration = static_cast<uint32_t>(std::strtol(m.leaseDuration.c_str(), nullptr, 10));
  else
    r.LeaseDuration = ConvertStr2Num(m.leaseDuration, &v) ? v : 0;
  r.Protocol = m.protocol == "TCP" ? QvUPnPPortMapping_Protocol_TCP : QvUPnPPortMapping_Protocol_UDP;
  r.Enabled = m.enabled == "1" ? 1 : 0;
  return r;
}

bool MappingOf(const QvUPnPPortMapping_PortInfo& q, PortMappingInfo* m) {
  *m = PortMappingInfo();
  if (q.RemoteHostFlag != 0 && q.RemoteHost) m->remoteHost = q.RemoteHost;
  if (!decimal(q.ExternalPort, &m->externalPort)) return false;
  m->protocol = q.Protocol != 0 ? "TCP" : "UDP";
  if (!decimal(q.InternalPort, &m->internalPort)) return false;
  if (q.InternalClient) m->internalClient = q.InternalClient;
  m->enabled = q.Enabled == 1 ? "1" : "0";
  if (q.Description) m->description = q.Description;
  char lease[16];
  // The lease is written as a signed 32-bit number, as routers read it.
  const int n = std::snprintf(lease, sizeof lease, "%d", static_cast<int32_t>(q.LeaseDuration));
  if (n <= 0 || n >= static_cast<int>(sizeof lease)) return false;
  m->leaseDuration = lease;
  return true;
}

}  // namespace port_mapping_records
