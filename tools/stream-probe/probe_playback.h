// One service of a transport-stream file (or a stream URL) played through the stream layer as
// a client plays it: IStream::CreateInstance of a mode (1 the main player; 3 with the
// one-segment player), the probe transport under the root's local tuner, the main player from
// GetStreamPlayer, whose section filters read the PAT and then the PMT of the service (0: the
// PAT's first programme); its PIDs are set once the PMT is read. stream-probe play and
// ui-probe captions play through it.
//
// Everything runs on the thread that creates the playback: Poll() changes filters and PIDs
// there, never inside a section callback.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/stream-probe/probe_sections.h"
#include "tools/stream-probe/probe_transport.h"
#include "tv-app/stream/player/stream.h"

class ProbePlayback {
 public:
  // `loop`: a file played as the simulated tuner plays it (ProbeTransport).
  ProbePlayback(const std::string& input, int packetSize, uint16_t serviceId, bool loop = false);
  ~ProbePlayback();
  ProbePlayback(const ProbePlayback&) = delete;
  ProbePlayback& operator=(const ProbePlayback&) = delete;

  // The stream layer of the mode, its tuner on the transport and its main player; false (with
  // a message on standard error) when one is missing.
  bool Create(StreamLayerMode mode);
  ProbeTransport& transport() { return transport_; }
  // The PAT filter, the video output (surface 2, the headless OpenGL view) when `video`, then
  // StreamStart; false when one of them fails.
  bool Start(bool video);
  // One step: the PMT filter once the PAT is read, the service's PIDs a step after the PMT is
  // (captions and superimposed text included), when a held input has dropped what the player
  // had not taken; the input then plays from its first byte. True once the PIDs are set.
  bool Poll();
  // Stops streaming, ends the section filter and releases the layer. threadsLeft: the player's
  // run loop and workers still running after the stop; stopMs: how long the stop took.
  void Stop(int* threadsLeft, int64_t* stopMs);

  IStream* stream() const { return stream_; }
  StreamPlayer* player() const { return static_cast<StreamPlayer*>(player_); }
  // The service as read so far, and its number.
  Service service();
  uint16_t serviceId();

 private:
  std::string input_;
  ProbeTransport transport_;
  ServiceSections sections_;
  IStream* stream_ = nullptr;
  IStreamPlayer* player_ = nullptr;
  bool pmtFilter_ = false;
  bool dropAsked_ = false;
  bool pidsSet_ = false;
};
