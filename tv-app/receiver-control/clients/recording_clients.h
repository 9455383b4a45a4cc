// The SD-card and file-system recording clients: each wraps a stream-layer recording control
// object and the stream player's recording configuration (its IConfigRecTS face, which keeps
// the record PIDs). The builder gives the SD client no control object; the stream-layer root
// answers no file-system control, so only the record-PID operations reach the stream layer.
// Neither object is owned or released by a client; the root keeps both alive.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/platform/pd_clients.h"
#include "tv-app/stream/player/stream_player.h"

class SdControlClient : public ISdControlClient {
 public:
  SdControlClient(IBaseObject* control, StreamPlayer* config) : control_(control), config_(config) {}
  static uint32_t GetVantorErrorCode(int result);
  // Null PIDs: 0xC0010004; no configuration: 0xC0010005; else the configuration's answer, mapped.
  uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) override;

 private:
  IBaseObject* control_;
  StreamPlayer* config_;
};

class FSRecControlClient : public IFSRecControlClient {
 public:
  FSRecControlClient(IBaseObject* control, StreamPlayer* config) : control_(control), config_(config) {}
  static uint32_t GetVantorErrorCode(int result);
  uint32_t SetRecordVideoPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordAudioPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordSubtitlePIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordTextSuperPIDs(uint32_t count, uint16_t* pids) override;
  uint32_t SetRecordDsmccPIDs(uint32_t count, uint16_t* pids) override;

 private:
  IBaseObject* control_;
  StreamPlayer* config_;
};
