/*
 * Answers the list and thumbnail commands of one socket connection. process_command decodes the
 * request, cuts the peer's counts to the protocol's limits, calls the matching operation and
 * writes the reply; each operation fetches the manager from the device slot and forwards to it.
 * The buffers are local to one command, so nothing is carried over from one request to the next.
 */
#include "usb-driver-proxy/driver/contents_list.h"

#include <algorithm>
#include <vector>

#include "usb-driver-proxy/driver/device.h"
#include "platform/driver-protocol/protocol.h"

namespace usb_driver {

// The largest replies must stay within what a u32 payload length and the client's receive
// limit accept.
static_assert(uint64_t{kMaxListTitles} * sizeof(KQ730_ContentInfo_t) + sizeof(RecListReplyHeader) <=
              TunerIFProxy::DataSerializer::kDefaultMaxLength);
// The 4 bytes are the u32 count sent ahead of the dates.
static_assert(uint64_t{kMaxListDates} * sizeof(KQ730_RecDateInfo_t) + 4 <=
              TunerIFProxy::DataSerializer::kDefaultMaxLength);
// The 8 bytes are the u64 length sent ahead of the image.
static_assert(kMaxThumbnailBuffer + 8 <= TunerIFProxy::DataSerializer::kDefaultMaxLength);

ContentsListControlThread::ContentsListControlThread(uint64_t key, int sock, DeviceSlot& device)
    : ProxyThread(key, kContentsList, sock, device) {}

// The thread has to end here and not in the base destructor: by then the process_command override
// it calls would be gone.
ContentsListControlThread::~ContentsListControlThread() { StopAndJoin(); }

// Manager() creates the device object on first use, so this may wait for that creation; the same
// holds for the other operations.
int32_t ContentsListControlThread::GetRecList(KQ730_ContentInfo_t* records, uint32_t max,
                                              uint32_t* count, KQ730_RecDateInfo_t date) {
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->getRecInfoList(records, max, count, date) : kResultNoManager;
}

int32_t ContentsListControlThread::GetRecDateListCount(uint32_t* count) {
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->getRecDateListCount(count) : kResultNoManager;
}

int32_t ContentsListControlThread::GetRecDateList(KQ730_RecDateInfo_t* records, uint32_t* count) {
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->getRecDateList(records, count) : kResultNoManager;
}

int32_t ContentsListControlThread::SetThumbnailData(uint32_t idx, uint32_t uniqueId,
                                                    const uint8_t* data, uint32_t length) {
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->setThumbnailData(idx, uniqueId, data, length) : kResultNoManager;
}

int32_t ContentsListControlThread::GetThumbnailOfRecContent(uint32_t uniqueId, uint8_t* buffer,
                                                            uint64_t length,
                                                            uint64_t* out_length) {
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->getThumbnailOfRecContent(uniqueId, buffer, length, out_length)
             : kResultNoManager;
}

// Returns 0 with the reply written, or an error with the reply left untouched. kResultUnhandled
// covers an unknown command and a request too short for its struct.
int32_t ContentsListControlThread::process_command(uint32_t command,
                                                   TunerIFProxy::DataSerializer& request,
                                                   TunerIFProxy::DataSerializer& reply) {
  switch (command) {
    case kGetRecList: {
      RecListRequest q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      const uint32_t n = std::min(q.maxCount, kMaxListTitles);
      std::vector<KQ730_ContentInfo_t> titles(n);
      uint32_t filled = 0;
      const int32_t r = GetRecList(titles.data(), n, &filled, q.date);
      if (r != 0) return r;
      RecListReplyHeader h{std::min(filled, n), 0};
      reply.Write(&h, sizeof(h));
      // All n records are sent, not just the filled ones, so the reply's size follows from the
      // request: with maxCount 10 and 3 titles found, the header says 3 and 10 records follow. A
      // reader must go by the header's count.
      reply.Write(titles.data(), titles.size() * sizeof(KQ730_ContentInfo_t));
      return 0;
    }
    case kGetRecDateListCount: {
      uint32_t count = 0;
      const int32_t r = GetRecDateListCount(&count);
      if (r == 0) reply.Write(&count, sizeof(count));
      return r;
    }
    case kGetRecDateList: {
      DateListRequest q;
      // Unlike the title list, a date request for zero records is refused.
      if (!request.Read(&q, sizeof(q)) || q.maxCount == 0) return kResultUnhandled;
      const uint32_t n = std::min(q.maxCount, kMaxListDates);
      std::vector<KQ730_RecDateInfo_t> dates(n);
      // The library writes as many dates as the count allows, never more than n.
      uint32_t filled = n;
      const int32_t r = GetRecDateList(dates.data(), &filled);
      if (r != 0) return r;
      filled = std::min(filled, n);
      reply.Write(&filled, sizeof(filled));
      // As with the titles, n records follow whatever the count says; the unused ones keep their
      // initial value.
      reply.Write(dates.data(), dates.size() * sizeof(KQ730_RecDateInfo_t));
      return 0;
    }
    case kSetThumbnail: {
      SetThumbnailRequest q;
      // The length is checked against the bytes really received before it sizes the vector, so a
      // large number in a short request allocates nothing.
      if (!request.Read(&q, sizeof(q)) || q.length > request.Remaining()) return kResultUnhandled;
      std::vector<uint8_t> data(q.length);
      request.Read(data.data(), data.size());
      return SetThumbnailData(q.tunerIndex, q.uniqueId, data.data(), q.length);
    }
    case kGetThumbnail: {
      GetThumbnailRequest q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      const uint64_t b = std::min(q.bufferLength, kMaxThumbnailBuffer);
      std::vector<uint8_t> buffer(b);
      uint64_t length = 0;
      int32_t r = GetThumbnailOfRecContent(q.uniqueId, buffer.data(), b, &length);
      // A zero buffer asks for the length alone: the library's "buffer too small" is the
      // answer then.
      if (b == 0 && r == kq730::kErrBufferSmall) r = 0;
      if (r != 0) return r;
      reply.Write(&length, sizeof(length));
      // The whole buffer of b bytes goes out, even when length is smaller; with b at 0 the reply
      // is the length alone.
      reply.Write(buffer.data(), buffer.size());
      return 0;
    }
    default:
      return kResultUnhandled;
  }
}

}  // namespace usb_driver
