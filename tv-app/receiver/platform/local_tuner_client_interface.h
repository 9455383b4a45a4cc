// The view of the tuner feeding the stream layer that the platform layer, the platform adapter
// and the device monitor use: tuning, lock state, signal level and reception details, antenna
// settings and the hand-over of the network transport object. Results are receiver-library
// codes (a failure has the top bit set).
#pragma once

#include <stdint.h>

// The same four words as the tuner source's tuner information.
struct TunerSignalLevel {
  int32_t cn;          // C/N; 127 means no measurement
  int32_t errorRate1;
  int32_t errorRate2;
  int32_t level;       // 0-100
};
static_assert(sizeof(TunerSignalLevel) == 16, "TunerSignalLevel layout");

constexpr int32_t kTunerNoCnMeasurement = 127;

// Built by the platform layer for SetChannel.
struct LocalTunerChannel {
  int32_t tunerKind;  // 1 terrestrial, 8 mobile multimedia, 2 BS, 4 CS
  int32_t frequency;  // Hz for terrestrial
  uint16_t id1;
  uint16_t id2;
};
static_assert(sizeof(LocalTunerChannel) == 12, "LocalTunerChannel layout");

typedef uint32_t RDefs_AntennaType;  // 0-3
typedef uint32_t RDefs_LNAMode;      // 0-2

class ILocalTunerClient {
 public:
  virtual ~ILocalTunerClient() = default;
  virtual uint32_t Init() = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t GetSyncState(bool& locked) = 0;
  virtual uint32_t GetSignalLevel(uint32_t& level) = 0;
  // On failure out is left alone.
  virtual uint32_t GetSignalLevel(TunerSignalLevel& out) = 0;
  virtual uint32_t SetChannel(bool mode, LocalTunerChannel& channel) = 0;
  virtual uint32_t GetAntennaLevelDetail(uint32_t max, char* text, uint32_t* length) = 0;
  virtual uint32_t SetRS(bool on) = 0;
  virtual uint32_t SetLog(bool on) = 0;
  virtual uint32_t SetAntenna(RDefs_AntennaType antenna) = 0;
  virtual uint32_t SetExtLNA(RDefs_LNAMode mode) = 0;
  virtual uint32_t GetAntenna(RDefs_AntennaType* antenna) = 0;
  virtual uint32_t GetExtLNA(RDefs_LNAMode* mode) = 0;
  virtual uint32_t GetExternalAntennaExisting(bool* exists) = 0;
  // The network transport object, passed down unchanged and not owned.
  virtual uint32_t SetTunerOptionalObject(void* object) = 0;
};
