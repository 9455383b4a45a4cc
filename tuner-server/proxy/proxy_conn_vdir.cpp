// The virtual-directory connection (type 9): programme-guide data, logos and thumbnails that
// exist only inside the tuner server, checked by name or fetched whole in one reply.
#include <algorithm>
#include <cstring>
#include <memory>

#include "tuner-server/proxy/conn_records.h"
#include "tuner-server/proxy/conn_util.h"
#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/proxy_conns.h"

namespace TunerIFProxy {
namespace {

using namespace conn;

class VirtualDirectoryThread : public CommandTableThread<VirtualDirectoryThread> {
 public:
  using CommandTableThread::CommandTableThread;
  static const Command kCommands[];

  bool on_start() override {
    std::memset(&ops_, 0, sizeof(ops_));
    VirtualDirectoryAdaptor_Initialize(&ops_);
    return true;
  }
  void on_end() override {}

  uint32_t is_valid(DataSerializer& in, DataSerializer&) {
    std::string name;
    if (!in.ReadCString(name)) return kRefused;
    return ops_.IsValid ? static_cast<uint32_t>(ops_.IsValid(name.c_str())) : 0;
  }
  // The file is read in 256 KiB pieces straight into the reply payload.
  uint32_t get_file(DataSerializer& in, DataSerializer& out) {
    std::string name;
    if (!in.ReadCString(name)) return kRefused;
    void* handle = ops_.Open && ops_.Read && ops_.Close ? ops_.Open(name.c_str()) : nullptr;
    if (!handle) return kRefused;
    auto buffer = std::make_unique<uint8_t[]>(kVirtualFileReadSize);
    for (;;) {
      uint32_t n = ops_.Read(handle, buffer.get(), kVirtualFileReadSize);
      if (n == 0) break;
      out.Write(buffer.get(), std::min(n, kVirtualFileReadSize));
      if (n < kVirtualFileReadSize) break;
    }
    ops_.Close(handle);
    return 0;
  }

 private:
  VirtualDirectoryAdaptorTable ops_{};
};

const VirtualDirectoryThread::Command VirtualDirectoryThread::kCommands[] = {
    {kVdIsValid, &VirtualDirectoryThread::is_valid},
    {kVdGetFile, &VirtualDirectoryThread::get_file},
};

}  // namespace

void RegisterVirtualDirectoryConnection() {
  RegisterConnectionType({TUNER_IF_PROXY_TYPE_VIRTUAL_DIRECTORY, "VirtualDirectoryThread",
                          make_connection<VirtualDirectoryThread>});
}

}  // namespace TunerIFProxy
