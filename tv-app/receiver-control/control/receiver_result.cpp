#include "tv-app/receiver-control/control/receiver_result.h"

uint32_t receiverRecordStartRefused(bool fileSystem, uint32_t detail) {
  if (fileSystem) {
    if (detail >= 2 && detail <= 4) return kReceiverFsStartRefused2 + (detail - 2);
  } else if (detail >= 2 && detail <= 5) {
    return kReceiverSdStartRefused2 + (detail - 2);
  }
  return kReceiverFailed;
}

uint32_t receiverErrorFromVantorError(uint32_t vantorResult) {
  if ((vantorResult & 0xC0000000u) == 0) return kReceiverOk;
  switch (vantorResult & 0xFFFFu) {
    case 1: return kReceiverNotImplemented;
    case 2: return kReceiverNotSupported;
    case 4: return kReceiverInvalidArgument;
    case 8: return kReceiverNotAvailable;
    case 35: return kReceiverBusy;
    default: return kReceiverFailed;
  }
}

bool IsMainFullseg(int32_t s) { return s == 1 || s == 12 || s == 13; }
bool IsMainOneseg(int32_t s) { return s == 0 || s == 10 || s == 11; }
bool IsStreamingFullseg(int32_t s) { return s == 1 || s == 11 || s == 12 || s == 13; }
bool IsStreamingOneseg(int32_t s) { return s == 0 || s == 10 || s == 11 || s == 12; }

#include "tv-app/receiver-control/control/receiver_param.h"

int32_t receiverWaveToBroadcastType(int32_t wave) {
  switch (wave) {
    case IReceiverParam::kWaveBs: return 2;
    case IReceiverParam::kWaveCs: return 3;
    case IReceiverParam::kWaveMobile: return 1;
    default: return 0;
  }
}
