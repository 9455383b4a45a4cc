// The local-tuner client: the platform layer's, the platform adapter's and the device monitor's
// view of the stream root's tuner (ILocalTuner). It holds one reference of the tuner and
// translates the tuner's results into the receiver library's codes.
#pragma once

#include <stdint.h>

#include "tv-app/receiver/platform/local_tuner_client_interface.h"
#include "tv-app/stream/source/local_tuner_source.h"

class LocalTunerClient : public ILocalTunerClient {
 public:
  explicit LocalTunerClient(ILocalTuner* tuner);
  ~LocalTunerClient() override;
  LocalTunerClient(const LocalTunerClient&) = delete;
  LocalTunerClient& operator=(const LocalTunerClient&) = delete;

  static uint32_t GetVantorErrorCode(int result);

  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t GetSyncState(bool& locked) override;
  uint32_t GetSignalLevel(uint32_t& level) override;
  uint32_t GetSignalLevel(TunerSignalLevel& out) override;
  // Terrestrial (kind 1): the physical channel number from the frequency; a frequency outside
  // the table answers 0xC0010004 without a call.
  uint32_t SetChannel(bool mode, LocalTunerChannel& channel) override;
  uint32_t GetAntennaLevelDetail(uint32_t max, char* text, uint32_t* length) override;
  uint32_t SetRS(bool on) override;
  uint32_t SetLog(bool on) override;
  uint32_t SetAntenna(RDefs_AntennaType antenna) override;
  uint32_t SetExtLNA(RDefs_LNAMode mode) override;
  uint32_t GetAntenna(RDefs_AntennaType* antenna) override;
  uint32_t GetExtLNA(RDefs_LNAMode* mode) override;
  uint32_t GetExternalAntennaExisting(bool* exists) override;
  uint32_t SetTunerOptionalObject(void* object) override;

 private:
  ILocalTuner* tuner_;
};
