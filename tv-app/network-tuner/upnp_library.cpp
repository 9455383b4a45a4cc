/*
 * Guards the state that libupnp keeps once per process: a flag for the single client registration
 * and a user count for the shared start, both under one mutex. acquire() starts the library
 * through init_on_free_port(), which takes its port from free_port(), and the last release()
 * undoes that start. The client slot and the user count do not affect each other.
 */
#include "tv-app/network-tuner/upnp_library.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>

#include <upnp/upnp.h>
#include <upnp/upnptools.h>

namespace upnp_library {
namespace {

// The library raises any listening port below this one to it.
constexpr uint32_t kLowestListeningPort = 49152;

std::mutex g_lock;
bool g_client = false;    // the client slot, under g_lock
int g_users = 0;          // acquire() users, under g_lock
bool g_owned = false;     // the first acquire() initialised the library

}  // namespace

uint16_t free_port(const char* address) {
  // The zeroed address means any interface and stays in force when no address is given.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (address && *address) inet_pton(AF_INET, address, &sa.sin_addr);
  constexpr uint32_t kPorts = 65536 - kLowestListeningPort;
  const uint32_t start = std::random_device{}() % kPorts;
  for (uint32_t i = 0; i < kPorts; ++i) {
    // Wraps inside the range of 16384 ports: with start 16383 the first try is 65535 and the
    // second 49152.
    const uint32_t port = kLowestListeningPort + (start + i) % kPorts;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (free) return static_cast<uint16_t>(port);
  }
  return 0;
}

int init_on_free_port(const char* address, uint16_t port) {
  int rc = UPNP_E_SOCKET_BIND;
  for (int attempt = 0; attempt < 8 && (rc == UPNP_E_SOCKET_BIND || rc == UPNP_E_LISTEN);
       ++attempt) {
    const uint16_t listen = port ? port : free_port(address);
    rc = UpnpInit(address, listen);
    // A port the caller named is tried once; only ports picked here are retried.
    if (port) break;
  }
  return rc;
}

bool claim_client() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_client) return false;
  g_client = true;
  return true;
}

void release_client() {
  std::lock_guard<std::mutex> g(g_lock);
  g_client = false;
}

bool client_claimed() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_client;
}

int acquire(bool* started) {
  std::lock_guard<std::mutex> g(g_lock);
  if (started) *started = false;
  if (g_users++ > 0) return 0;
  // The lock is held during the start, so a second user waits until the library is up.
  const int rc = init_on_free_port(nullptr, 0);
  g_owned = rc == UPNP_E_SUCCESS;
  if (started) *started = g_owned;
  return rc == UPNP_E_INIT ? 0 : rc;
}

void release() {
  std::lock_guard<std::mutex> g(g_lock);
  // A release without a matching acquire is ignored, which keeps the count from going below zero.
  if (g_users == 0 || --g_users > 0) return;
  if (g_owned) UpnpFinish();
  g_owned = false;
}

std::string resolve(const std::string& base, const std::string& relative) {
  char* out = nullptr;
  if (UpnpResolveURL2(base.c_str(), relative.c_str(), &out) != UPNP_E_SUCCESS || !out) {
    free(out);
    return {};
  }
  std::string url(out);
  free(out);
  return url;
}

}  // namespace upnp_library
