// The process-wide set-up of libupnp 1.8 that the control point and the router's port mapping
// share: the library's start on a free port, the one client registration a process may hold,
// and URL resolution.
#pragma once

#include <cstdint>
#include <string>

namespace upnp_library {

// A TCP port at or above the library's lowest listening port (49152) that is free now on the
// address (null or "": any address), 0 when none is. The search starts at a random port of
// the range and wraps, so that programs starting together do not all pick the same one.
uint16_t free_port(const char* address);

// UpnpInit on the address (null: the library chooses the interface) and port. Port 0 takes a
// free port of ours: Debian's library, asked to choose, tries only 49152, taken where a media
// server runs on this host; another process may take our choice before the library binds it,
// so a port that cannot be had is chosen again, a few times. The library's result.
int init_on_free_port(const char* address, uint16_t port);

// libupnp 1.8 accepts one client registration a process (a second answers
// UPNP_E_ALREADY_REGISTERED). Whoever registers claims the slot first and releases it after
// unregistering, so that others can tell before they try: claim_client is false when the
// slot is held already.
bool claim_client();
void release_client();
bool client_claimed();

// Users of the library that share one start (the router's device finders): the first start
// initialises it on a free port; the last stop finishes it. A library that was running
// already (a control point started it) is used and never finished here. The result of the
// first start, or 0; *started tells whether this call initialised the library.
int acquire(bool* started = nullptr);
void release();

// relative resolved against base (UpnpResolveURL2); empty on failure.
std::string resolve(const std::string& base, const std::string& relative);

}  // namespace upnp_library
