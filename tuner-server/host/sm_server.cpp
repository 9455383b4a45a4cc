/*
 * Publishes the administration methods on a distributed-objects server and keeps the list of
 * registered clients. The constructor fills the method table once; after that each request runs a
 * handler that checks its arguments, calls the MacPD functions or the attached power objects, and
 * appends any answer to the output array. Returning false refuses the call for bad arguments,
 * whereas an operation that fails, such as selecting an unknown volume, is still an accepted call
 * and reports the failure in its answer. The handlers share clients_ without a lock because they
 * run one at a time on the main loop. The power objects arrive later through attach, so handlers
 * test those pointers before use.
 */
#include "tuner-server/host/sm_server.h"

#include <cstring>

#include "logging/scrivel.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/server.h"
#include "platform/power/wakeward.h"
#include "tuner-server/host/power_events.h"
#include "tuner-server/runtime/macpd/macpd_contents.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_storage_manager.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"
#include "tuner-server/runtime/macpd/macpd_wrapper.h"
#include "tuner-server/runtime/macpd/ud_access.h"

using quarn::Array;
using quarn::Value;
using quarn::ipc::Peer;

namespace brisca {

namespace {

// Null covers both a missing argument and one that is not a string, so a handler needs a single
// test for either.
const std::string* string_arg(const Array& args, size_t i) {
  return i < args.size() ? args[i].string() : nullptr;
}

}  // namespace

SMServer::SMServer(quarn::RunLoop& loop)
    : loop_(loop), server_(std::make_unique<quarn::ipc::Server>(loop)) {
  add_methods();
  // Without this, a client that goes away without calling removeClient: would stay in clients_.
  server_->on_disconnect([this](const Peer& peer) { removeInvalidConnection(peer.connection); });
}

// Defined here because the header only forward-declares quarn::ipc::Server, and unique_ptr needs
// the complete type to delete it.
SMServer::~SMServer() = default;

bool SMServer::register_name(const std::string& name, std::string* error) {
  return server_->register_name(name, error);
}

void SMServer::unregister() { server_->unregister(); }

// Before this call, or with null pointers, wakewardIsReady answers false and
// setPassword:andUsername: answers -1.
void SMServer::attach(PowerEvents* power, quarn::power::Wakeward* wakeward,
                      std::function<void()> on_if_name_set) {
  power_ = power;
  wakeward_ = wakeward;
  on_if_name_set_ = std::move(on_if_name_set);
}

void SMServer::removeInvalidConnection(uint64_t connection) {
  SMLogChar("removeInvalidConnection: %llu", static_cast<unsigned long long>(connection));
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->connection != connection) continue;
    SMLog("Client is deaded.");
    clients_.erase(it);
    // The erase has invalidated the iterator, so the loop must not advance it again.
    return;
  }
}

void SMServer::add_methods() {
  auto& s = *server_;
  // Every method runs on the main loop, one request at a time.
  s.add_method("registerClient:", [this](const Peer& peer, const Array& args, Array&) {
    if (args.size() != 1) return false;
    SMLog("registerClient:");
    clients_.push_back({peer.connection, args[0]});
    // Clears needsSleep and needsShutdown and removes a scheduled sleep, while a scheduled
    // power-on stays.
    if (power_) power_->clientRegistered();
    return true;
  });
  // Same bookkeeping as registerClient:, but the power events are not told, so a pending sleep or
  // shutdown stays in force.
  s.add_method("registerClientForServer:", [this](const Peer& peer, const Array& args, Array&) {
    if (args.size() != 1) return false;
    SMLog("registerClientForServer:");
    clients_.push_back({peer.connection, args[0]});
    return true;
  });
  s.add_method("removeClient:", [this](const Peer& peer, const Array& args, Array&) {
    if (args.size() != 1) return false;
    SMLog("removeClient:");
    // Connection and proxy must both match, so an equal proxy value from another connection is
    // left alone. Finding no match still counts as success.
    std::erase_if(clients_, [&](const Client& c) {
      return c.connection == peer.connection && c.proxy == args[0];
    });
    return true;
  });
  s.add_method("getTunerConnectionState", [](const Peer&, const Array&, Array& out) {
    out.push_back(Value(int64_t{MacPD_getTunerConnectionState()}));
    return true;
  });
  s.add_method("wakewardIsReady", [this](const Peer&, const Array&, Array& out) {
    bool ready = power_ && power_->wakewardIsReady;
    SMLogChar("wakewardIsReady: %d", ready ? 1 : 0);
    out.push_back(Value(ready));
    return true;
  });
  s.add_method("setPassword:andUsername:", [this](const Peer&, const Array& args, Array& out) {
    const std::string* password = string_arg(args, 0);
    const std::string* user = string_arg(args, 1);
    if (!password || !user || args.size() != 2) return false;
    // Stays -1 when no framework is attached, which also makes the readiness below false.
    int64_t err = -1;
    if (wakeward_) err = wakeward_->setUsernameAndPassword(*user, *password, true);
    // Readiness follows the latest attempt: a refused user name after an accepted one turns it
    // back to false.
    if (power_) power_->wakewardIsReady = err == 0;
    SMLog("andUsername: %@", user->c_str());
    SMLogChar("err: %ld", static_cast<long>(err));
    out.push_back(Value(err));
    return true;
  });
  s.add_method("serialNumber", [](const Peer&, const Array&, Array& out) {
    SMLog("serialNumber");
    char serial[112] = {0};
    if (MacPDRet_isSuccess(MacPD_getSerialStr(serial, sizeof serial))) {
      SMLog("serialStr: %@", serial);
      out.push_back(Value(std::string(serial)));
    } else {
      SMLog("serialStr: %@", nullptr);
      // A null value, not an empty string, tells the caller that the serial number could not be
      // read.
      out.push_back(Value());
    }
    return true;
  });
  s.add_method("shareName", [](const Peer&, const Array&, Array& out) {
    SMLog("shareName");
    char name[4096] = {0};
    MacPD_getShareName(name, sizeof name);
    SMLog("shareNameStr: %@", name);
    out.push_back(Value(std::string(name)));
    return true;
  });
  s.add_method("recVolumePath", [](const Peer&, const Array&, Array& out) {
    std::optional<std::string> path = UDString("RecVolumePath");
    out.push_back(path ? Value(*path) : Value());
    return true;
  });
  s.add_method("setRecVolumePath:", [](const Peer&, const Array& args, Array& out) {
    const std::string* path = string_arg(args, 0);
    if (!path) return false;
    MacPD_updateVolumesInfo();
    // An unknown path is not caught here; selecting the resulting id fails, and that becomes the
    // answer false.
    uint32_t id = MacPDStorageManager::volumeIdForPath(*path);
    out.push_back(Value(MacPDRet_isSuccess(MacPD_selectVolume(id))));
    return true;
  });
  s.add_method("setIfName:", [this](const Peer&, const Array& args, Array&) {
    const std::string* name = string_arg(args, 0);
    if (!name) return false;
    SMLog("I/F name: %@", name->c_str());
    // Has to happen before the restart is posted, because the restarted process reports the stored
    // name.
    MacPD_SetIfName(name->c_str());
    // Ends the process after this reply went out; the launcher restarts every process.
    if (on_if_name_set_) loop_.post(on_if_name_set_);
    return true;
  });
  s.add_method("ifName", [](const Peer&, const Array&, Array& out) {
    SMLog("ifName");
    char name[256] = {0};
    uint32_t length = 0;
    MacPD_GetIfName(name, sizeof name, &length);
    if (length == 0) {
      SMLog("I/F name not exist");
      out.push_back(Value());
    } else {
      SMLog("ifNameStr: %@", name);
      out.push_back(Value(std::string(name)));
    }
    return true;
  });
  s.add_method("deleteAllContent", [](const Peer&, const Array&, Array& out) {
    out.push_back(Value(MacPDRet_isSuccess(MacPD_deleteAllContent())));
    return true;
  });
  s.add_method("isSupportLNA", [](const Peer&, const Array&, Array& out) {
    uint8_t flag = 0;
    bool ok = MacPDRet_isSuccess(MacPD_isSupportLNA(&flag));
    // flag counts only if the query succeeded, so false can mean either unsupported or not known.
    out.push_back(Value(ok && flag != 0));
    return true;
  });
}

}  // namespace brisca
