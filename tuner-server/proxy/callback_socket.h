// Callback sockets of the media server: a connection of type 5 or 7 names a socket of the
// client's own, on which the tuner server pushes events (type 5) or container updates that
// the client acknowledges (type 7). Only a socket in our runtime directory, owned by our uid
// and served by a process of our uid, is connected to: a client must not be able to make the
// tuner server connect to an arbitrary socket of the host.
//
// Each connection with a callback owns a CallbackSlot; a CallbackRegistry is the process-wide
// list of the slots that have a callback socket. Lock order: the registry's lock before a
// slot's mutex; registering takes the slot's mutex and releases it before the registry's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TunerIFProxy {

// Sends and answers on a callback socket wait at most this long (a client that stops reading
// or answering must not hold the other clients). Tests shorten it.
inline constexpr int kDefaultCallbackTimeoutMs = 3000;
void SetCallbackTimeoutMs(int ms);
int CallbackTimeoutMs();

// 0 when path names a socket inside the runtime directory that belongs to our uid, else the
// system error (EACCES for a path outside, a file that is not a socket, or another owner).
int CheckCallbackPath(const std::string& path);

// Checks the path, connects with the framing's connect procedure (no hello, no ping), checks
// the peer's uid and sets the send and receive time-outs. The descriptor, or -1 with *error.
int ConnectCallbackSocket(const std::string& path, int* error);

struct CallbackSlot {
  std::mutex mutex;  // guards sock
  int sock = -1;
};

class CallbackRegistry {
 public:
  // Connects the slot's new callback socket (replacing and closing an earlier one) and enters
  // the slot in the list. 0, or the connect's system error (the slot is then cleared and out
  // of the list).
  int Register(CallbackSlot& slot, const std::string& path);
  // Takes the slot out of the list, then closes and clears its socket. Harmless when the slot
  // is not registered.
  void Unregister(CallbackSlot& slot);
  // Calls fn for each listed slot in list order, under the list lock and the slot's mutex.
  // A slot for which fn returns false is dropped: taken out of the list, its socket closed.
  void ForEach(const std::function<bool(CallbackSlot&)>& fn);
  size_t size();

 private:
  void remove_locked(CallbackSlot* slot);

  std::mutex lock_;
  std::vector<CallbackSlot*> list_;
};

}  // namespace TunerIFProxy
