// tunnel-probe: logs in to the remote-viewing service through the engine's C interface and
// prints one JSON line per report.
//   tunnel-probe login|serve|open [options]
//   common: --server HOST --port N --jid JID --password-file F (mode 0600; never printed)
//           --resource R --ca FILE --type T --keep-alive MS --seconds S (0: until a signal)
//           --insecure (no TLS, plain authentication allowed)
//           --mapping EXTERNAL_IP:EXTERNAL_PORT:LOCAL_PORT (a router mapping handed over at login)
//   open:   --peer FULLJID --entry L|R --host H --port P --hostport Q --crypto C
//           (waits for the peer's presence "chat", then opens the tunnel)
//   developer only: --relay HOST:PORT --relay-user U --relay-password-file F (a TURN server for
//           checks between symmetric NATs; both ends must give it)
// Lines: {"event":"login","code","jid","local","remote"}, {"event":"presence","show","jid"},
// {"event":"params","values"}, {"event":"tunnel","code","trigger","peer","entry","port",
// "hostport","crypto","kind"}, {"event":"carrier","local","remote"}.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tools/testing/json_text.h"
#include "tv-app/remote/qvjf/qvjf.h"
#include "tv-app/remote/qvjf/session.h"
#include "tv-app/remote/qvjf/tunnel.h"

namespace {

std::mutex g_out;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_connected{false};
std::atomic<bool> g_disconnected{false};
std::atomic<bool> g_peer_present{false};
std::string g_peer;
std::string g_local;  // the XMPP connection's local address

std::string Json(const std::string& s) { return quarn::testing::json_quote(s); }

void Line(const std::string& s) {
  std::lock_guard<std::mutex> lock(g_out);
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void OnLogin(Qvjf*, void*, QVJF_LoginEvent e, const char* text, const char* local, const char* remote) {
  if (e == QVJF_LOGIN_EVENT_CONNECTED) {
    std::lock_guard<std::mutex> lock(g_out);
    g_local = local;
  }
  if (e == QVJF_LOGIN_EVENT_CONNECTED) g_connected = true;
  if (e == QVJF_LOGIN_EVENT_DISCONNECTED) g_disconnected = true;
  Line("{\"event\":\"login\",\"code\":" + std::to_string(e) + ",\"jid\":" + Json(text) + ",\"local\":" + Json(local) +
       ",\"remote\":" + Json(remote) + "}");
}

int OnParams(Qvjf*, void*, int count, const char* const* names, const char* const* values) {
  std::string v = "{";
  for (int i = 0; i < count; ++i) v += (i ? "," : "") + Json(names[i]) + ":" + Json(values[i]);
  Line("{\"event\":\"params\",\"values\":" + v + "}}");
  return 0;
}

void OnPresence(Qvjf*, void*, QVJF_PresenceEvent show, const char* jid) {
  if (show == QVJF_PRESENCE_CHAT && g_peer == jid) g_peer_present = true;
  Line("{\"event\":\"presence\",\"show\":" + std::to_string(show) + ",\"jid\":" + Json(jid) + "}");
}

void OnTunnel(Qvjf*, void*, QVJF_TunnelEvent e, QVJF_TunnelTrigger trigger, const char* jid, QVJF_IpVersion,
              QVJF_IpProtocol, QVJF_TunnelEntry entry, const char*, int port, const char*, int hostport,
              QVJF_TunnelCrypto crypto, QVJF_TunnelType type, QvjfTunnel* tunnel) {
  Line("{\"event\":\"tunnel\",\"code\":" + std::to_string(e) + ",\"trigger\":" + std::to_string(trigger) +
       ",\"peer\":" + Json(jid) + ",\"entry\":\"" + (entry ? "R" : "L") + "\",\"port\":" + std::to_string(port) +
       ",\"hostport\":" + std::to_string(hostport) + ",\"crypto\":" + std::to_string(crypto) +
       ",\"kind\":" + std::to_string(type) + "}");
  if ((e == QVJF_TUNNEL_EVENT_OPENED || e == QVJF_TUNNEL_EVENT_TYPE_CHANGED) && tunnel)
    if (auto* c = dynamic_cast<qvjf::CarrierStream*>(tunnel->tunnel()))
      Line(std::string("{\"event\":\"carrier\",\"local\":\"") + qvjf::ConnectionKindName(c->local_kind()) +
           "\",\"remote\":\"" + qvjf::ConnectionKindName(c->remote_kind()) + "\"}");
}

// A secret file: the owner's alone (no group or other bits), its first line.
bool ReadSecret(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_mode & 077) || !S_ISREG(st.st_mode)) {
    ::close(fd);
    std::fprintf(stderr, "tunnel-probe: %s must be a file of mode 0600\n", path.c_str());
    return false;
  }
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n < 0) return false;
  std::string s(buf, static_cast<size_t>(n));
  if (const size_t nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  *out = s;
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: tunnel-probe login|serve|open --server HOST --port N --jid JID --password-file F "
                       "[--resource R] [--ca FILE] [--type T] [--keep-alive MS] [--seconds S] [--insecure] "
                       "[--mapping IP:PORT:LOCALPORT] [--peer JID --entry L|R --host H --port P --hostport Q "
                       "--crypto C] [--relay HOST:PORT --relay-user U --relay-password-file F]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command != "login" && command != "serve" && command != "open") return Usage();
  // Options after --peer are the tunnel's (its --port is the tunnel's, not the server's).
  std::map<std::string, std::string> o, t;
  bool insecure = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--insecure") {
      insecure = true;
      continue;
    }
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
    if (a == "--peer" || !t.empty())
      t[a.substr(2)] = argv[++i];
    else
      o[a.substr(2)] = argv[++i];
  }
  for (const char* need : {"server", "port", "jid", "password-file"})
    if (!o.count(need)) return Usage();
  std::string password;
  if (!ReadSecret(o["password-file"], &password)) return 2;
  std::string relay_password;
  if (o.count("relay-password-file") && !ReadSecret(o["relay-password-file"], &relay_password)) return 2;
  signal(SIGINT, [](int) { g_stop = true; });
  signal(SIGTERM, [](int) { g_stop = true; });

  unsigned char seed[32] = {};
  if (const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)!::read(fd, seed, sizeof seed);
    ::close(fd);
  }
  if (QVJF_Init(seed, sizeof seed, o.count("ca") ? o["ca"].c_str() : nullptr, nullptr, nullptr) != 0) return 1;
  const int type = o.count("type") ? static_cast<int>(std::strtol(o["type"].c_str(), nullptr, 0)) : 3;
  const int keep_alive = o.count("keep-alive") ? std::atoi(o["keep-alive"].c_str()) : 250000;
  Qvjf* engine = QVJF_Create(OnLogin, OnParams, OnPresence, OnTunnel, nullptr, type, nullptr, nullptr,
                             insecure ? 0 : 1, keep_alive);
  if (!engine) return 1;
  if (o.count("relay")) {
    QVJF_SetOption(engine, "relay-server", o["relay"].c_str());
    QVJF_SetOption(engine, "relay-user", o.count("relay-user") ? o["relay-user"].c_str() : "");
    QVJF_SetOption(engine, "relay-password", relay_password.c_str());
  }
  g_peer = t.count("peer") ? t["peer"] : "";
  const char* resource = o.count("resource") ? o["resource"].c_str() : nullptr;
  if (QVJF_Login(engine, o["server"].c_str(), std::atoi(o["port"].c_str()), o["jid"].c_str(), password.c_str(), resource,
                 60000) != 0) {
    QVJF_Destroy(engine);
    return 2;
  }
  std::fill(password.begin(), password.end(), '\0');
  const double seconds = o.count("seconds") ? std::atof(o["seconds"].c_str()) : (command == "login" ? 5 : 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  bool mapped = false, opened = false;
  while (!g_stop && !g_disconnected && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
    if (g_connected && !mapped && o.count("mapping")) {
      mapped = true;
      char ip[64] = "";
      int ext = 0, local = 0;
      if (std::sscanf(o["mapping"].c_str(), "%63[^:]:%d:%d", ip, &ext, &local) == 3) {
        std::string at;
        {
          std::lock_guard<std::mutex> lock(g_out);
          at = g_local;
        }
        const int rc = QVJF_SetPortMappingInfo(engine, ip, ext, at.c_str(), local, 0, nullptr, nullptr);
        if (rc) std::fprintf(stderr, "tunnel-probe: the mapping was refused (%d)\n", rc);
      }
    }
    if (command == "open" && !opened && g_peer_present) {
      opened = true;
      QvjfTunnel* tunnel = nullptr;
      const int rc = QVJF_OpenTunnel(engine, g_peer.c_str(), 4, 6, t["entry"] == "R" ? 1 : 0,
                                     t.count("host") ? t["host"].c_str() : "", std::atoi(t["port"].c_str()), "127.0.0.1",
                                     t.count("hostport") ? std::atoi(t["hostport"].c_str()) : -1,
                                     std::atoi(t.count("crypto") ? t["crypto"].c_str() : "3"), 0, &tunnel);
      if (rc) std::fprintf(stderr, "tunnel-probe: the tunnel was refused (%d)\n", rc);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool was_connected = g_connected;
  if (!g_disconnected) {
    QVJF_Logout(engine, 10000);
    for (int i = 0; i < 500 && !g_disconnected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  QVJF_Destroy(engine);
  QVJF_Term();
  return was_connected ? 0 : 1;
}
