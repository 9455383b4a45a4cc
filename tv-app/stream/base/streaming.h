// The streaming face every stream-layer component that moves samples shares, and the
// stream-layer mode numbers the components branch on.
#pragma once

#include <stdint.h>

#include "tv-app/stream/base/stream_result.h"

using StreamLayerMode = int32_t;

// 0: 188 bytes; 1: 192 with the 4-byte stamp after the packet; 2: 192 with it before; 3: 204.
enum TsPacketType : int32_t { kTsPacket188 = 0, kTsPacket192After = 1, kTsPacket192Before = 2, kTsPacket204 = 3 };

class Streaming {
 public:
  virtual StreamResult PauseStreaming() = 0;
  virtual StreamResult StartStreaming() = 0;
  virtual StreamResult PreprocessStreaming() = 0;
  virtual StreamResult StopStreaming() = 0;
  virtual StreamResult CancelPresent() = 0;
  virtual StreamResult ClearBuffers() = 0;

 protected:
  virtual ~Streaming() = default;
};
