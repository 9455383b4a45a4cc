// The QvjfAgent_ C functions, each forwarding to the agent (qvjf_agent_core.h).
#include <optional>
#include <string>
#include <vector>

#include "tv-app/remote/qvjf_agent_core.h"

namespace {

std::optional<std::vector<std::string>> List(const char* const* list) {
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (; *list; ++list) out.emplace_back(*list);
  return out;
}

}  // namespace

extern "C" {

int QvjfAgent_Init(const void* seed, int seed_length, const char* ca_file, const char* log_params,
                   const char* log_file) {
  return QVJF_Init(seed, seed_length, ca_file, log_params, log_file);
}

int QvjfAgent_Term(void) { return QVJF_Term(); }

QvjfAgent* QvjfAgent_CreateWithOptions(QvjfAgent_TunnelCallback tunnel, QvjfAgent_PresenceCallback presence,
                                       QvjfAgent_LoginCallback login, QvjfAgent_ParamsCallback params, void* user,
                                       const char* server, int port, const char* jid, const char* password,
                                       const char* resource, QVJF_TunnelType type, const char* router_address,
                                       const char* mapping_description, const char* global_address,
                                       int global_port, int local_port, int mapping_duration,
                                       const char* const* white_list, const char* const* black_list,
                                       QVJF_UseSSL use_ssl, int keep_alive_ms, int login_timeout_ms,
                                       const char* const* options) {
  if (!server || !jid || !password || !resource || !mapping_description || !global_address) return nullptr;
  QvjfAgent::Config c;
  c.tunnel = tunnel;
  c.presence = presence;
  c.login = login;
  c.params = params;
  c.user = user;
  c.server = server;
  c.port = port;
  c.jid = jid;
  c.password = password;
  c.resource = resource;
  c.type = type;
  if (router_address) c.router = router_address;
  c.description = mapping_description;
  c.global_address = global_address;
  c.global_port = global_port;
  c.local_port = local_port;
  c.mapping_duration = mapping_duration;
  c.white = List(white_list);
  c.black = List(black_list);
  c.use_ssl = use_ssl;
  c.keep_alive_ms = keep_alive_ms;
  c.login_timeout_ms = login_timeout_ms;
  for (const char* const* o = options; o && o[0] && o[1]; o += 2) c.options.emplace_back(o[0], o[1]);
  return QvjfAgent::Create(std::move(c));
}

QvjfAgent* QvjfAgent_Create(QvjfAgent_TunnelCallback tunnel, QvjfAgent_PresenceCallback presence,
                            QvjfAgent_LoginCallback login, QvjfAgent_ParamsCallback params, void* user,
                            const char* server, int port, const char* jid, const char* password,
                            const char* resource, QVJF_TunnelType type, const char* router_address,
                            const char* mapping_description, const char* global_address, int global_port,
                            int local_port, int mapping_duration, const char* const* white_list,
                            const char* const* black_list, QVJF_UseSSL use_ssl, int keep_alive_ms,
                            int login_timeout_ms) {
  return QvjfAgent_CreateWithOptions(tunnel, presence, login, params, user, server, port, jid, password, resource,
                                     type, router_address, mapping_description, global_address, global_port,
                                     local_port, mapping_duration, white_list, black_list, use_ssl, keep_alive_ms,
                                     login_timeout_ms, nullptr);
}

void QvjfAgent_Destroy(QvjfAgent* agent, int) { QvjfAgent::Destroy(agent); }

int QvjfAgent_Tunnel(QvjfAgent* agent, const char* jid, const char* resource, QVJF_IpVersion version,
                     QVJF_IpProtocol protocol, QVJF_TunnelEntry entry, const char* host, int port,
                     const char* hostaddress, int hostport, QVJF_TunnelCrypto crypto, int option) {
  if (!agent || !jid || !resource || !host || !hostaddress) return QVJF_ERROR_ARGUMENT;
  QvjfAgent::TunnelInfo t;
  t.version = version;
  t.protocol = protocol;
  t.entry = entry;
  t.host = host;
  t.port = port;
  t.hostaddress = hostaddress;
  t.hostport = hostport;
  t.crypto = crypto;
  t.option = option;
  return agent->Tunnel(jid, resource, t);
}

}  // extern "C"
