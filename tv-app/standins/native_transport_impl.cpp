// stands in for: tv-app/network-tuner/native_transport_impl.cpp
// The network-tuner transport: no tuner is reachable, so no tuning locks and nothing streams.
#include "tv-app/standins/receiver_standins.h"
#include "tv-app/stream/source/native_transport.h"

namespace mirsk::standins {
namespace {

// Answers the transport interface without a tuner: selecting, starting, stopping and preparing
// return 0, and the absence shows only in the state query, which reports no lock and a nonzero
// result. Callers still get a real queue, but nothing here writes to it.
class NoTunerTransport : public INativeTransport {
 public:
  uint32_t getStreamQueue(iTsQueueOut** out, void*) override {
    if (out == nullptr) return 0x80000002u;
    *out = &queue_;
    return 0;
  }
  uint32_t selectChannel(int32_t, bool, bool, bool) override { return 0; }
  uint32_t GetTunerState(bool* locked, int8_t* cn, int16_t* level, ErrorRate* e1, ErrorRate* e2, bool,
                         uint16_t) override {
    // These three outputs are required, and nothing is written if one is null; level and e2 may be
    // null.
    if (locked == nullptr || cn == nullptr || e1 == nullptr) return 0xE002u;
    *locked = false;
    *cn = 127;
    if (level != nullptr) *level = 0;
    *e1 = ErrorRate{0.0, 0};
    if (e2 != nullptr) *e2 = ErrorRate{0.0, 0};
    return 0xE001u;
  }
  int32_t GetPacketSize() override { return 188; }
  uint32_t StartStreaming() override { return 0; }
  uint32_t StopStreaming() override { return 0; }
  uint32_t PrepareToDecode(size_t) override { return 0; }

 private:
  // 3008 bytes hold 16 packets of the 188 bytes GetPacketSize reports.
  TsQueue queue_{3008, 16};
};

}  // namespace

INativeTransport* nativeTransport() {
  static NoTunerTransport transport;
  return &transport;
}

}  // namespace mirsk::standins
