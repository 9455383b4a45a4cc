// The stream side of ui-probe captions, in a file of its own: the stream layer's headers and the
// caption and receiver headers the overlay needs define their own MemoryResource each, so no
// file includes both. CaptionsStream plays one service of a transport-stream file through the
// stream layer (ProbePlayback in the main player's mode) and reads the player's PCR.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

class ProbePlayback;

class CaptionsStream {
 public:
  CaptionsStream(const std::string& ts, int packetSize, uint16_t serviceId);
  ~CaptionsStream();
  CaptionsStream(const CaptionsStream&) = delete;
  CaptionsStream& operator=(const CaptionsStream&) = delete;

  // The stream layer and its main player; false when one is missing.
  bool create();
  // Starts streaming without a video output; false when that fails.
  bool start();
  // One step of reading the PAT and the PMT; true once the service's PIDs are set.
  bool poll();
  // Stops streaming and releases the layer; readPcr answers false from then on.
  void stop();
  // The main player's previewing PCR (90 kHz); any thread. False before the first PCR.
  bool readPcr(uint64_t* pcr);

 private:
  std::unique_ptr<ProbePlayback> playback_;
  std::mutex lock_;  // the player against stop(), for readers on the caption threads
  bool playing_ = false;
};
