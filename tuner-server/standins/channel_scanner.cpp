// stands in for: tuner-server/models/live/channel_scanner.cpp
// The channel scanner's service and channel lists: none, "not available".
#include "tuner-server/proxy/models/model_services.h"

extern "C" {
uint32_t DRTPF_Model_DtvScanner_SaveList(const void*, uint32_t, uint32_t) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_DtvScanner_GetServiceList(const uint8_t** list, uint8_t) {
    *list = nullptr;
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_DtvScanner_GetChannelList(const uint8_t** list, uint8_t) {
    *list = nullptr;
    return kModelNotAvailable;
}
void DRT_Model_DtvScanner_ReleaseServiceList(void) {}
void DRT_Model_DtvScanner_ReleaseChannelList(void) {}
}
