// Media-server side of the contents-controller connection (type 6): opens content on a tuner
// server, maps the stream segment whose descriptor comes with the open's reply, and reads the
// stream chunk by chunk from it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/framing/shared_memory.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_records.h"

namespace TunerIFProxy {

class ContentsControllerClient {
 public:
  // Opens the link to an instance's proxy: 0, 1 or 2.
  int Connect(int instance = 0);
  void Disconnect();

  uint32_t CanOpen(const std::string& url, uint32_t priority, uint8_t* can_open,
                   uint8_t* can_yield, int64_t* time_stamp);
  // On 0 the segment is mapped (the first time) and *handle holds the controller's handle.
  uint32_t Open(const std::string& url, uint32_t contents_type, uint32_t priority,
                uint32_t* handle, int32_t w4 = 0, int32_t w5 = 0, uint32_t w6 = 0);
  uint32_t Seek(uint32_t* position_ms);
  // On 0, *reply says whether a chunk is there; *data points at its bytes in the segment,
  // valid until the next Read.
  uint32_t Read(uint32_t priority, TunerIFProxyReadReply* reply, const uint8_t** data);
  uint32_t Close(uint32_t handle, uint32_t priority);
  uint32_t StallTSIn();
  uint32_t ResumeTSIn();
  uint32_t ParseURL(const std::string& url, uint8_t info[kUrlInformationSize]);
  uint32_t TryLock(bool flag, uint32_t* value);

  bool segment_mapped() const { return segment_.is_open(); }

 private:
  uint32_t call(uint32_t command, DataSerializer& request, DataSerializer& reply,
                bool want_fd = false) {
    return link_.Call(command, request, reply, want_fd);
  }

  ProxyClientLink link_;
  SharedMemoryClient segment_;
};

}  // namespace TunerIFProxy
