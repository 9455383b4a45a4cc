// The channel scanner's lists as a scan of BS would leave them: one channel (network 4,
// TS 0x4010, 1318 MHz) with service 0x0101 named "NHK BS1", written into the real lists.
#include <cstring>

#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"

void hdd_fill_scanner_lists() {
  DtvScannerLists_Initialize();
  DtvScannerLists_WriteLockChannels();
  DtvScannerLists_WriteLockServices();
  ServiceInfoList* s = DtvScannerLists_Services(kWaveBs);
  ChannelInfoList* c = DtvScannerLists_Channels(kWaveBs);
  *s = ServiceInfoList{};
  *c = ChannelInfoList{};
  s->count = 1;
  s->services[0].service_id = 0x0101;
  s->services[0].direct_selection_number = 0x0101;
  s->services[0].fourColumnNumber = 0x0101;
  s->services[0].service_type = 0x01;
  const char name[] = "\x0eNHK BS1";
  s->services[0].service_name_length = uint8_t(sizeof name - 1);
  std::memcpy(s->services[0].service_name, name, sizeof name - 1);
  c->count = 1;
  c->channels[0].nid = 4;
  c->channels[0].tsid = 0x4010;
  c->channels[0].frequencyMHz = 1318;
  DtvScannerLists_WriteUnlockServices();
  DtvScannerLists_WriteUnlockChannels();
}
