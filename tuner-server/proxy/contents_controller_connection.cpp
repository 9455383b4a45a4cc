// The contents-controller connection (type 6): the media server opens live or recorded
// content and reads the stream chunk by chunk. The chunks do not travel through the socket:
// the first successful open creates a 4 MiB shared-memory segment whose descriptor goes back
// with the reply; each read copies the next chunk to offset 0 of that segment and answers with
// a 20-byte record. The segment's name is dropped as soon as it exists (the client only ever
// uses the descriptor), so no other process can open it by name.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/framing/shared_memory.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/proxy/proxy_connection_types.h"
#include "tuner-server/proxy/proxy_server.h"

namespace TunerIFProxy {
namespace {

constexpr uint32_t kRefused = 0xFFFFFFFFu;
constexpr const char* kSegmentPrefix = "/TunerIFProxySHMEM_";

template <typename T>
bool read_value(DataSerializer& in, T& v) {
  return in.Read(&v, sizeof(v));
}

template <size_t N>
bool read_words(DataSerializer& in, uint32_t (&w)[N]) {
  return in.Read(w, sizeof(w));
}

class ContentsControllerThread : public CommandTableThread<ContentsControllerThread> {
 public:
  using CommandTableThread::CommandTableThread;
  static const Command kCommands[];

  bool on_start() override {
    adaptor_ = ContentsControllerAdaptor_GetInterface();
    return adaptor_ != nullptr;
  }
  void on_end() override { segment_.UninitializeSharedMemory(); }
  // The stream read runs for every chunk.
  bool traced(uint32_t command) const override { return command != TUNER_IF_PROXY_CC_READ; }

  uint32_t can_open(DataSerializer& in, DataSerializer& out) {
    uint32_t w[3];
    if (!read_words(in, w)) {
      std::printf("read failed\n");
      return kRefused;
    }
    std::string url;
    if (!in.ReadCString(url)) {
      std::printf("read string failed\n");
      return kRefused;
    }
    uint8_t can_open = 0, can_yield = 0;
    int64_t time_stamp = static_cast<int64_t>(std::time(nullptr));
    uint32_t ret = adaptor_->CanOpenContents(nullptr, url.c_str(), w[2], &can_open, &can_yield,
                                             &time_stamp);
    if (ret == 0) {
      out.Write(&can_open, 1);
      out.Write(&can_yield, 1);
      out.Write(&time_stamp, sizeof(time_stamp));
    }
    return ret;
  }

  uint32_t open(DataSerializer& in, DataSerializer& out) {
    uint32_t w[7];
    std::string url;
    if (!read_words(in, w) || !in.ReadCString(url)) return kRefused;
    uint32_t handle = w[3];
    uint32_t ret = adaptor_->OpenContents(nullptr, url.c_str(), w[1], w[2], &handle,
                                          static_cast<int32_t>(w[4]),
                                          static_cast<int32_t>(w[5]), w[6]);
    if (ret != 0) return ret;
    // The content stays open when the segment cannot be made; the client closes it.
    if (!ensure_segment()) return kRefused;
    out.fd = segment_.descriptor();
    out.Write(&handle, sizeof(handle));
    return 0;
  }

  uint32_t seek(DataSerializer& in, DataSerializer& out) {
    uint32_t position = 0;
    if (!read_value(in, position)) return kRefused;
    uint32_t ret = adaptor_->SeekContents(nullptr, &position);
    if (ret == 0) out.Write(&position, sizeof(position));
    return ret;
  }

  uint32_t read(DataSerializer& in, DataSerializer& out) {
    if (!segment_.is_open()) return kRefused;
    uint32_t priority = 0;
    if (!read_value(in, priority)) return kRefused;
    TunerIFProxyChunk chunk{};
    uint32_t size = sizeof(chunk);
    uint32_t value = 0;
    TunerIFProxyStreamAttribute attribute{};
    uint32_t ret = adaptor_->ReadContents(nullptr, &chunk, &size, &value, &attribute, priority);
    if (ret != 0) return ret;
    TunerIFProxyReadReply reply{};
    if (size != 0) {
      // A chunk beyond the segment cannot be handed over whole; refuse it rather than cut it.
      if (chunk.length > SharedMemory::kSegmentSize || (chunk.length && !chunk.data))
        return kRefused;
      std::memcpy(segment_.address(), chunk.data, chunk.length);
      reply.available = 1;
      reply.length = chunk.length;
    }
    reply.value = value;
    reply.attribute1 = attribute.word1;
    reply.attribute2 = attribute.word2;
    out.Write(&reply, sizeof(reply));
    return 0;
  }

  uint32_t close(DataSerializer& in, DataSerializer&) {
    uint32_t w[2];
    if (!read_words(in, w)) return kRefused;
    return adaptor_->CloseContents(nullptr, w[0], w[1]);
  }

  uint32_t stall(DataSerializer&, DataSerializer&) { return adaptor_->StallTSIn(nullptr); }
  uint32_t resume(DataSerializer&, DataSerializer&) { return adaptor_->ResumeTSIn(nullptr); }

  uint32_t parse_url(DataSerializer& in, DataSerializer& out) {
    std::string url;
    if (!in.ReadCString(url)) return kRefused;
    uint8_t info[kUrlInformationSize] = {};
    uint32_t ret = adaptor_->ParseURL(nullptr, url.c_str(), info);
    if (ret == 0) out.Write(info, sizeof(info));
    return ret;
  }

  uint32_t try_lock(DataSerializer& in, DataSerializer& out) {
    uint32_t w[2];
    if (!read_words(in, w)) return kRefused;
    uint32_t value = w[1];
    uint32_t ret = adaptor_->TryLock(nullptr, (w[0] & 0xFF) != 0, &value);
    if (ret == 0) out.Write(&value, sizeof(value));
    return ret;
  }

 private:
  bool ensure_segment() {
    if (segment_.is_open()) return true;
    if (segment_.InitializeSharedMemory() != 0) return false;
    segment_.UnlinkName();
    return true;
  }

  const ContentsControllerAdaptorInterface* adaptor_ = nullptr;
  SharedMemoryServer segment_{kSegmentPrefix};
};

using T = ContentsControllerThread;
const T::Command T::kCommands[] = {
    {TUNER_IF_PROXY_CC_CAN_OPEN, &T::can_open},
    {TUNER_IF_PROXY_CC_OPEN, &T::open},
    {TUNER_IF_PROXY_CC_SEEK, &T::seek},
    {TUNER_IF_PROXY_CC_READ, &T::read},
    {TUNER_IF_PROXY_CC_CLOSE, &T::close},
    {TUNER_IF_PROXY_CC_STALL_TS_IN, &T::stall},
    {TUNER_IF_PROXY_CC_RESUME_TS_IN, &T::resume},
    {TUNER_IF_PROXY_CC_PARSE_URL, &T::parse_url},
    {TUNER_IF_PROXY_CC_TRY_LOCK, &T::try_lock},
};

std::unique_ptr<ProxyThread> create(uint64_t key, uint32_t type, int sock) {
  return std::make_unique<ContentsControllerThread>(key, type, sock);
}

}  // namespace

void RegisterContentsControllerConnection() {
  RegisterConnectionType(
      {TUNER_IF_PROXY_TYPE_CONTENTS_CONTROLLER, "ContentsControllerThread", create});
}

}  // namespace TunerIFProxy
