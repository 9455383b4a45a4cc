/*
 * Sends the contents-controller commands over link_: an operation packs its arguments in the order
 * the server side reads them, and reply fields are taken only after a result word of 0. Connect
 * has to come first, and a successful Open has to map segment_ before Read can succeed. Read gets
 * only a short record through the socket and hands out a pointer into segment_ for the bytes
 * themselves.
 */
#include "tuner-server/proxy/contents_controller_client.h"

#include <unistd.h>

namespace TunerIFProxy {
namespace {

void write_words(DataSerializer& ds, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) ds.Write(&w, sizeof(w));
}

}  // namespace

int ContentsControllerClient::Connect(int instance) {
  return link_.Open(instance, TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER);
}

// The mapping goes with the link because the server makes one segment per connection. If it stayed
// mapped, the first Open after a new Connect would close the new descriptor as a duplicate, and
// Read would go on showing the old memory.
void ContentsControllerClient::Disconnect() {
  link_.Close();
  segment_.UninitializeSharedMemory();
}

uint32_t ContentsControllerClient::CanOpen(const std::string& url, uint32_t priority,
                                           uint8_t* can_open, uint8_t* can_yield,
                                           int64_t* time_stamp) {
  DataSerializer req, rep;
  // The server reads three words and uses only the third, so the two zeros must stay to keep
  // priority and url in place.
  write_words(req, {0, 0, priority});
  req.WriteCString(url);
  uint32_t r = call(TUNER_IF_PROXY_CC_CAN_OPEN, req, rep);
  if (r == 0) {
    rep.Read(can_open, 1);
    rep.Read(can_yield, 1);
    rep.Read(time_stamp, sizeof(*time_stamp));
  }
  return r;
}

uint32_t ContentsControllerClient::Open(const std::string& url, uint32_t contents_type,
                                        uint32_t priority, uint32_t* handle, int32_t w4,
                                        int32_t w5, uint32_t w6) {
  DataSerializer req, rep;
  // *handle is an input too: it travels as the fourth word, so the caller must set it before the
  // call.
  write_words(req, {0, contents_type, priority, *handle, static_cast<uint32_t>(w4),
                    static_cast<uint32_t>(w5), w6});
  req.WriteCString(url);
  // Every successful open carries the segment's descriptor; a failed one carries none.
  uint32_t r = call(TUNER_IF_PROXY_CC_OPEN, req, rep, true);
  if (r != 0) {
    if (rep.fd >= 0) close(rep.fd);
    return r;
  }
  // Stored before the mapping is tried: the content is already open on the server, so the caller
  // can still Close it when mapping fails.
  rep.Read(handle, sizeof(*handle));
  if (segment_.is_open()) {
    close(rep.fd);  // the same segment again
  } else if (segment_.InitializeSharedMemory("", rep.fd) != 0) {
    return 0xFFFFFFFFu;
  }
  return 0;
}

uint32_t ContentsControllerClient::Seek(uint32_t* position_ms) {
  DataSerializer req, rep;
  write_words(req, {*position_ms});
  uint32_t r = call(TUNER_IF_PROXY_CC_SEEK, req, rep);
  if (r == 0) rep.Read(position_ms, sizeof(*position_ms));
  return r;
}

uint32_t ContentsControllerClient::Read(uint32_t priority, TunerIFProxyReadReply* reply,
                                        const uint8_t** data) {
  *reply = {};
  *data = nullptr;
  DataSerializer req, rep;
  write_words(req, {priority});
  uint32_t r = call(TUNER_IF_PROXY_CC_READ, req, rep);
  if (r != 0) return r;
  // A length equal to kSegmentSize still passes; anything longer would lead the caller past the
  // mapping.
  if (!rep.Read(reply, sizeof(*reply)) || !segment_.is_open() ||
      reply->length > SharedMemory::kSegmentSize) {
    *reply = {};
    return 0xFFFFFFFFu;
  }
  if (reply->available) *data = static_cast<const uint8_t*>(segment_.address());
  return 0;
}

uint32_t ContentsControllerClient::Close(uint32_t handle, uint32_t priority) {
  DataSerializer req, rep;
  write_words(req, {handle, priority});
  return call(TUNER_IF_PROXY_CC_CLOSE, req, rep);
}

uint32_t ContentsControllerClient::StallTSIn() {
  DataSerializer req, rep;
  return call(TUNER_IF_PROXY_CC_STALL_TS_IN, req, rep);
}

uint32_t ContentsControllerClient::ResumeTSIn() {
  DataSerializer req, rep;
  return call(TUNER_IF_PROXY_CC_RESUME_TS_IN, req, rep);
}

uint32_t ContentsControllerClient::ParseURL(const std::string& url,
                                            uint8_t info[kUrlInformationSize]) {
  DataSerializer req, rep;
  req.WriteCString(url);
  uint32_t r = call(TUNER_IF_PROXY_CC_PARSE_URL, req, rep);
  if (r == 0) rep.Read(info, kUrlInformationSize);
  return r;
}

uint32_t ContentsControllerClient::TryLock(bool flag, uint32_t* value) {
  DataSerializer req, rep;
  // *value goes out as the second word and is replaced only on success.
  write_words(req, {flag ? 1u : 0u, *value});
  uint32_t r = call(TUNER_IF_PROXY_CC_TRY_LOCK, req, rep);
  if (r == 0) rep.Read(value, sizeof(*value));
  return r;
}

}  // namespace TunerIFProxy
