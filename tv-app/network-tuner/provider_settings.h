// The parameter records of the service provider's tuner, network and remote settings
// operations: plain records that the caller creates zeroed and owns, filled in place.
#pragma once

#include <stdint.h>

#include "tv-app/network-tuner/dmx_param.h"

namespace DMXParam {

enum RecordState : int32_t { kRecordReady = 0, kRecordRecording = 1, kRecordOther = 2 };

// One static port rule of remote access.
struct PortTransRule {
  int32_t internalPort = -1;  // -1 when absent
  char host[1024] = {};       // zero-terminated; all zero when absent
  int32_t externalPort = -1;  // -1 when absent
};
static_assert(sizeof(PortTransRule) == 1032, "port rule layout");

// The tuner's versatile state.
struct StateVarsatile {
  uint32_t recordState;    // RecordState of the recorder
  uint32_t broadcastWave;  // wave of the service being recorded (1, 2, 4; 0 none)
  uint16_t serviceId;
  uint32_t lastChannelWave;
  Channel lastChannel;
  uint8_t storageState;      // 0 not connected, 1 not initialised, 2 ready
  uint32_t firmwareVersion;  // major << 24 | minor << 16 | revision << 8
};
static_assert(sizeof(StateVarsatile) == 640, "versatile state layout");

}  // namespace DMXParam

struct CAntennaLevel {
  int32_t level = 0;
};

struct COfdmTunerInfo {
  uint8_t cn = 0;  // carrier-to-noise reading
  uint32_t frequency = 0;
  uint32_t ber = 0;  // bit-error reading
  uint32_t agc = 0;
  bool sync = false;
  bool needNetworkStationSearch = false;
};

// The tuner's Wi-Fi setting.
struct CWlanInfo {
  int32_t mode;  // 0 automatic, 1 stand-alone, 2 access point, 3 station
  uint8_t channel24;
  uint8_t channel5;
  uint8_t dhcp;  // 1 when the tuner takes its address by DHCP
  uint8_t reserved0;
  uint8_t ipAddress[4];  // first octet first
  uint8_t subnetMask[4];
  uint8_t gateway[4];
  uint8_t dns[4];
  char ssid[33];
  char passphrase[65];
  uint8_t band;  // 2 for 2.4 GHz, 5 for 5 GHz
  uint8_t reserved1;
};
static_assert(sizeof(CWlanInfo) == 124, "Wi-Fi setting record layout");

// The media-server information record that getDms writes whole.
struct CDmsInfo {
  char udn[180];
  char friendlyName[64];
  char modelName[32];
  char modelNumber[32];
  char serialNumber[64];
  char tunerDeviceName[32];
  char tunerSerialNumber[16];
  uint8_t firmwareVersion[3];  // major, minor, revision
  uint8_t wiredMacAddress[6];
  uint8_t wlan24MacAddress[6];
  uint8_t wlan5MacAddress[6];
  uint8_t connectionMode;  // 4 automatic, 1 access point, 2 station, 3 stand-alone, 0 unknown
  uint8_t wlan24Channel;
  uint8_t attenuator;
  uint8_t powerSupply;
  uint8_t storageState;  // 0 not connected, 1 not initialised, 2 ready
  uint32_t storageTotal;
  uint32_t storageUsed;
  uint32_t storageFree;
  double storageAssumedBitrate;
};
static_assert(sizeof(CDmsInfo) == 472, "media-server information layout");

struct CDms {
  bool forceRefresh = false;  // set by the caller
  CDmsInfo info{};
};
