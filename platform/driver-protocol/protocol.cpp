#include "platform/driver-protocol/protocol.h"

#include <unistd.h>

#include "platform/foundation/paths.h"
#include "platform/framing/proxy_link.h"

namespace usb_driver {

std::string DriverSocketPath(std::string* error, const std::string& runtime_dir) {
  std::string dir = runtime_dir.empty() ? quarn::paths::runtime_dir(error) : runtime_dir;
  if (dir.empty()) return "";
  return quarn::paths::join(dir, std::string(kSocketBaseName) + "_" +
                                     std::to_string(static_cast<unsigned>(geteuid())));
}

uint32_t CallDriverCommand(TunerIFProxy::SocketWrapper& link, uint32_t command,
                           TunerIFProxy::DataSerializer& request,
                           TunerIFProxy::DataSerializer& reply, bool descriptor_on_success,
                           bool* delivered) {
  if (delivered) *delivered = false;
  reply.fd = -1;
  if (link.send(&command, sizeof(command)) != static_cast<ssize_t>(sizeof(command)))
    return TunerIFProxy::kUnhandledResult;
  if (request.Serialize(link) != 0) return TunerIFProxy::kUnhandledResult;
  uint32_t result = TunerIFProxy::kUnhandledResult;
  if (link.recv(&result, sizeof(result)) != static_cast<ssize_t>(sizeof(result)))
    return TunerIFProxy::kUnhandledResult;
  if (reply.Deserialize(link, descriptor_on_success && result == 0) != 0)
    return TunerIFProxy::kUnhandledResult;
  if (delivered) *delivered = true;
  return result;
}

}  // namespace usb_driver
