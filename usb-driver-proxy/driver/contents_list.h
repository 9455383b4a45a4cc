// Contents-list connection (type 1): the title database's lists (dates, titles of a date)
// and the titles' thumbnails, too large for the distributed-objects service. Every count that
// comes from the peer is cut to what the reply may hold before anything is allocated.
#pragma once

#include <cstdint>

#include "usb-driver-proxy/driver/socket_server.h"
#include "platform/records/driver_records.h"

namespace usb_driver {

class ContentsListControlThread : public ProxyThread {
 public:
  ContentsListControlThread(uint64_t key, int sock, DeviceSlot& device);
  ~ContentsListControlThread() override;

  // The operations behind the commands; -100 without manager, else the library's result.
  int32_t GetRecList(KQ730_ContentInfo_t* records, uint32_t max, uint32_t* count,
                     KQ730_RecDateInfo_t date);
  int32_t GetRecDateListCount(uint32_t* count);
  // *count: the capacity on entry, the number written on return.
  int32_t GetRecDateList(KQ730_RecDateInfo_t* records, uint32_t* count);
  int32_t SetThumbnailData(uint32_t idx, uint32_t uniqueId, const uint8_t* data, uint32_t length);
  int32_t GetThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer, uint64_t length,
                                   uint64_t* out_length);

 protected:
  int32_t process_command(uint32_t command, TunerIFProxy::DataSerializer& request,
                          TunerIFProxy::DataSerializer& reply) override;
};

}  // namespace usb_driver
