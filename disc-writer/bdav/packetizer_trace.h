// What the BDAV source packetizer and translator can tell an observer while they work: the
// configuration of each video buffer model, every packet that would overflow a decoder buffer
// and where it went, and each discontinuity time the translator counts. The calls come on the
// thread that packetizes; an observer must outlive its installation.
#pragma once

#include <cstdint>

namespace BDAV_SP {

// The buffer of an overflow, in the order in which their fit times are tried.
enum class BufferModel { kAudioEB, kAudioTB, kSystemTB, kVideoTB, kVideoMB };
const char* BufferModelName(BufferModel model);  // "audio_eb", "audio_tb", "system_tb", ...

class IPacketizerTrace {
 public:
  virtual ~IPacketizerTrace() = default;
  virtual void VideoConfigured(uint32_t pid, uint8_t profile, uint8_t level, uint8_t avc, uint32_t mbSize,
                               uint32_t mbLeak, uint32_t rx) = 0;
  // `packet`: the index of the source packet from the first the packetizer handed out;
  // `movedTo`: the packet time it was moved to (27 MHz ticks), or -1 when no fit time served
  // and it kept its time; `model`: the buffer whose fit time was taken, or the first that
  // overflows when none was.
  virtual void Overflow(uint64_t packet, uint32_t pid, BufferModel model, int64_t movedTo) = 0;
  virtual void Discontinuity(int64_t time) { (void)time; }
};

}  // namespace BDAV_SP
