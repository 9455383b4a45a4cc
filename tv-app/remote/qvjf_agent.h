/* The tunnel agent's C interface: an agent logs in to the remote-viewing service at once, keeps
 * every tunnel asked for to peers named by a JID pattern, opens them to each matching peer as
 * soon as that peer shows its presence "chat" (one at a time per peer), reports them closed when
 * the peer withdraws its presence and, for tunnel types with bit 0x200 or 0x400, keeps a TCP
 * port mapping on the home router through the port-mapping service (QvUPnPPortMapping_) and
 * hands it to the engine. Every function answers an integer code (0 success) or an object;
 * reports arrive through the callbacks given at creation, on the engine thread, with the
 * caller's user pointer; texts handed to a callback are valid during the call only.
 *
 * QvjfAgent_Destroy waits until the engine has disconnected (every logout of the engine ends in
 * its disconnection event): it must not be called on the engine thread, that is from a
 * callback. */
#ifndef TV_APP_REMOTE_QVJF_AGENT_H
#define TV_APP_REMOTE_QVJF_AGENT_H

#include "tv-app/remote/qvjf/qvjf.h"

#ifdef __cplusplus
class QvjfAgent;
extern "C" {
#else
typedef struct QvjfAgent QvjfAgent;
#endif

/* type: the transport kind of the tunnel (QVJF_CONNECTION_...). */
typedef void (*QvjfAgent_TunnelCallback)(QvjfAgent* agent, void* user, QVJF_TunnelEvent event,
                                         QVJF_TunnelTrigger trigger, const char* jid, QVJF_IpVersion version,
                                         QVJF_IpProtocol protocol, QVJF_TunnelEntry entry, const char* host,
                                         int port, const char* hostaddress, int hostport,
                                         QVJF_TunnelCrypto crypto, QVJF_TunnelType type);
typedef void (*QvjfAgent_PresenceCallback)(QvjfAgent* agent, void* user, QVJF_PresenceEvent event, const char* jid);
/* local and remote: the XMPP connection's address texts for event 0, else empty. */
typedef void (*QvjfAgent_LoginCallback)(QvjfAgent* agent, void* user, QVJF_LoginEvent event, const char* local,
                                        const char* remote);
typedef int (*QvjfAgent_ParamsCallback)(QvjfAgent* agent, void* user, int count, const char* const* names,
                                        const char* const* values);

/* QVJF_Init and QVJF_Term. */
int QvjfAgent_Init(const void* seed, int seed_length, const char* ca_file, const char* log_params, const char* log_file);
int QvjfAgent_Term(void);

/* Null when the tunnel or login callback, the server, jid, password, resource, mapping
 * description or global address is null, when the mapping duration (seconds; 0 a permanent
 * lease) is outside 0..604800, or when the type has bit 0x200 or 0x400 and the router address
 * is null. white_list and black_list: null-terminated arrays of IPv4 address texts, or null. An
 * engine that cannot be made or whose login is refused leaves the agent not logged in. */
QvjfAgent* QvjfAgent_Create(QvjfAgent_TunnelCallback tunnel, QvjfAgent_PresenceCallback presence,
                            QvjfAgent_LoginCallback login, QvjfAgent_ParamsCallback params, void* user,
                            const char* server, int port, const char* jid, const char* password,
                            const char* resource, QVJF_TunnelType type, const char* router_address,
                            const char* mapping_description, const char* global_address, int global_port,
                            int local_port, int mapping_duration, const char* const* white_list,
                            const char* const* black_list, QVJF_UseSSL use_ssl, int keep_alive_ms,
                            int login_timeout_ms);
/* The same, with engine options (QVJF_SetOption) set before the login: a null-terminated array
 * of name and value texts, one after the other; an option the engine refuses fails the
 * creation. */
QvjfAgent* QvjfAgent_CreateWithOptions(QvjfAgent_TunnelCallback tunnel, QvjfAgent_PresenceCallback presence,
                                       QvjfAgent_LoginCallback login, QvjfAgent_ParamsCallback params, void* user,
                                       const char* server, int port, const char* jid, const char* password,
                                       const char* resource, QVJF_TunnelType type, const char* router_address,
                                       const char* mapping_description, const char* global_address,
                                       int global_port, int local_port, int mapping_duration,
                                       const char* const* white_list, const char* const* black_list,
                                       QVJF_UseSSL use_ssl, int keep_alive_ms, int login_timeout_ms,
                                       const char* const* options);
/* Null does nothing. Logs out, waits for the disconnection, ends the router mapping, destroys the
 * engine and the agent. The int is ignored. */
void QvjfAgent_Destroy(QvjfAgent* agent, int ignored);
/* Records a tunnel for every peer whose full JID (without its last 8 characters unless it ends
 * in "$") matches jid "/" resource: "*" any run of characters, "?" one character, "\" the next
 * one literally. Peers present now get it at once, later ones at their presence. 0; 3 for a null
 * agent or text. */
int QvjfAgent_Tunnel(QvjfAgent* agent, const char* jid, const char* resource, QVJF_IpVersion version,
                     QVJF_IpProtocol protocol, QVJF_TunnelEntry entry, const char* host, int port,
                     const char* hostaddress, int hostport, QVJF_TunnelCrypto crypto, int option);

#ifdef __cplusplus
}
#endif

#endif
