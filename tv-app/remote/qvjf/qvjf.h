/* The remote-viewing engine's C interface: one engine holds one XMPP session with the
 * remote-viewing service and the Jingle tunnel sessions over it, on a thread of its own. Every
 * function answers an integer code (0 success) or an object; every report arrives through the
 * callbacks given at creation, on the engine thread, with the caller's user pointer. Texts and
 * arrays handed to a callback are valid during the call only.
 *
 * Calling order: QVJF_Init once per process; QVJF_Create; QVJF_SetOption (optional);
 * QVJF_Login; tunnels and the router mapping while the session is open; QVJF_Logout; then
 * QVJF_Destroy once the disconnection was reported; QVJF_Term at the end of the process.
 * QVJF_Destroy must not be called on the engine thread (from a callback). */
#ifndef TV_APP_REMOTE_QVJF_QVJF_H
#define TV_APP_REMOTE_QVJF_QVJF_H

#ifdef __cplusplus
class Qvjf;
class QvjfTunnel;
extern "C" {
#else
typedef struct Qvjf Qvjf;
typedef struct QvjfTunnel QvjfTunnel;
#endif

typedef int QVJF_LoginEvent;
enum {
  QVJF_LOGIN_EVENT_CONNECTED = 0,    /* the XMPP session is open */
  QVJF_LOGIN_EVENT_FAILED = 1,       /* defined for callers; never raised */
  QVJF_LOGIN_EVENT_DUPLICATED = 2,   /* defined for callers; never raised */
  QVJF_LOGIN_EVENT_DISCONNECTED = 3, /* the session closed, also after a refused login */
  QVJF_LOGIN_EVENT_TIMEOUT = 5,      /* login or logout time-out */
  QVJF_LOGIN_EVENT_PING_TIMEOUT = 6, /* a keep-alive ping went unanswered */
  QVJF_LOGIN_EVENT_PRESENCE = 7      /* the engine announced its own presence */
};

/* The show value of a received presence. */
typedef int QVJF_PresenceEvent;
enum {
  QVJF_PRESENCE_UNAVAILABLE = 0,
  QVJF_PRESENCE_OFFLINE = 1,
  QVJF_PRESENCE_XA = 2,
  QVJF_PRESENCE_AWAY = 3,
  QVJF_PRESENCE_DND = 4,
  QVJF_PRESENCE_AVAILABLE = 5,
  QVJF_PRESENCE_CHAT = 6
};

typedef int QVJF_TunnelEvent;
enum {
  QVJF_TUNNEL_EVENT_OPENED = 0,
  QVJF_TUNNEL_EVENT_BIND_FAILED = 1,
  QVJF_TUNNEL_EVENT_CLOSED = 3,
  QVJF_TUNNEL_EVENT_TYPE_CHANGED = 5,
  QVJF_TUNNEL_EVENT_TIMEOUT = 6, /* defined; never raised */
  QVJF_TUNNEL_EVENT_INCOMING = 7
};

/* Which end initiated a tunnel: 0 this engine, 1 the peer. */
typedef int QVJF_TunnelTrigger;
typedef int QVJF_IpVersion;   /* 4 */
typedef int QVJF_IpProtocol;  /* 6 (TCP) */
typedef int QVJF_TunnelEntry; /* 0 "L": the initiator listens; 1 "R": the responder listens */
/* Bit 0 (1): the responder-to-initiator direction is encrypted; bit 1 (2): the
 * initiator-to-responder direction. */
typedef int QVJF_TunnelCrypto;

/* Given at creation, the candidate kinds gathered for tunnels: 1 or 2 UDP and STUN, 8 TCP,
 * 0x40 SSL-TCP, 0x400 or 0x1000 the TCP mapping candidate; 0 counts as all. Exactly 0x400
 * holds the presence back until QVJF_SetPortMappingInfo. A tunnel's own type is one of the
 * connection kinds below. */
typedef int QVJF_TunnelType;

/* Connection kinds: the candidate type of the pair that carries a tunnel, as tunnel events
 * report it (the initiator's local candidate's type). */
enum {
  QVJF_CONNECTION_HOST = 1,    /* host UDP candidate */
  QVJF_CONNECTION_SRFLX = 2,   /* server-reflexive UDP candidate (learnt through STUN) */
  QVJF_CONNECTION_PRFLX = 4,   /* peer-reflexive UDP candidate */
  QVJF_CONNECTION_TCP = 8,     /* an outgoing TCP connection to the peer's mapping candidate */
  QVJF_CONNECTION_RELAY = 16,  /* relayed candidate (developer option only) */
  QVJF_CONNECTION_MAPPING = 32 /* the router-mapped TCP candidate of this end */
};

/* Bit 0 set: TLS required; bit 0 clear: no TLS and plain authentication allowed; bit 1 set:
 * invalid (the login is refused). */
typedef int QVJF_UseSSL;

enum {
  QVJF_OK = 0,
  QVJF_ERROR_SECURITY = 2,  /* the security library could not be set up */
  QVJF_ERROR_ARGUMENT = 3,  /* invalid or missing argument */
  QVJF_ERROR_MAPPING = 8,   /* the listening socket of a router mapping could not be made */
  QVJF_ERROR_NO_THREAD = 10 /* the engine has no running thread */
};

/* text: the engine's own full JID for events 0, 3 and 7, else empty; local and remote: the
 * XMPP connection's IP address texts for event 0, else empty. */
typedef void (*QVJF_LoginCallback)(Qvjf* engine, void* user, QVJF_LoginEvent event, const char* text,
                                   const char* local, const char* remote);
/* count 0 with null arrays when the service sent no parameters. */
typedef int (*QVJF_ParamsCallback)(Qvjf* engine, void* user, int count, const char* const* names,
                                   const char* const* values);
typedef void (*QVJF_PresenceCallback)(Qvjf* engine, void* user, QVJF_PresenceEvent event, const char* jid);
typedef void (*QVJF_TunnelCallback)(Qvjf* engine, void* user, QVJF_TunnelEvent event,
                                    QVJF_TunnelTrigger trigger, const char* jid, QVJF_IpVersion version,
                                    QVJF_IpProtocol protocol, QVJF_TunnelEntry entry, const char* host,
                                    int port, const char* hostaddress, int hostport,
                                    QVJF_TunnelCrypto crypto, QVJF_TunnelType type, QvjfTunnel* tunnel);
typedef void (*QVJF_PollingCallback)(Qvjf* engine, void* user);

/* Seeds the random generator with the bytes and sets up the TLS library; the CA file becomes the
 * only trust store for the server's certificate. log_params and log_file are accepted and
 * unused: the engine keeps no log of the XMPP traffic. */
int QVJF_Init(const void* seed, int seed_length, const char* ca_file, const char* log_params,
              const char* log_file);
int QVJF_Term(void);

/* white_list and black_list: null-terminated arrays of IPv4 address texts, or null; they
 * restrict the local addresses used for tunnels. Null when a callback is missing. */
Qvjf* QVJF_Create(QVJF_LoginCallback login, QVJF_ParamsCallback params, QVJF_PresenceCallback presence,
                  QVJF_TunnelCallback tunnel, void* user, QVJF_TunnelType type, const char* const* white_list,
                  const char* const* black_list, QVJF_UseSSL use_ssl, int keep_alive_ms);
int QVJF_Destroy(Qvjf* engine);

/* Engine options, set before QVJF_Login:
 *   "service-domain"   the domain of the parameters command's node (default: the JID's domain)
 *   "decline-incoming" "1": every tunnel request of a peer is declined (default "0")
 * Developer options of the tunnel probe, never set by the application:
 *   "relay-server" HOST:PORT, "relay-user", "relay-password": a TURN server for relayed
 *   candidates, which also switches the connectivity checks to RFC 5245 (both ends must set it).
 * 3 for an unknown name or a bad value, 10 without a thread. */
int QVJF_SetOption(Qvjf* engine, const char* name, const char* value);

int QVJF_Login(Qvjf* engine, const char* server, int port, const char* jid, const char* password,
               const char* resource, int timeout_ms);
int QVJF_Logout(Qvjf* engine, int timeout_ms);

/* A negative port asks the listening side to search upward from its absolute value; a hostport
 * of -1 lets the listening side supply it. The new tunnel is stored through out_tunnel. */
int QVJF_OpenTunnel(Qvjf* engine, const char* jid, QVJF_IpVersion version, QVJF_IpProtocol protocol,
                    QVJF_TunnelEntry entry, const char* host, int port, const char* hostaddress, int hostport,
                    QVJF_TunnelCrypto crypto, int option, QvjfTunnel** out_tunnel);
int QVJF_CloseTunnel(Qvjf* engine, QvjfTunnel* tunnel, int option);

int QVJF_SetPortMappingInfo(Qvjf* engine, const char* external_address, int external_port,
                            const char* local_address, int local_port, int polling_ms,
                            QVJF_PollingCallback polling, void* polling_user);

#ifdef __cplusplus
}
#endif

#endif
