// Lookups several models share: searches in the channel scanner's service and channel lists
// and the live player's remote-key list of a broadcast wave (1 terrestrial, 2 BS, 3 CS), and
// the mapping of the configured broadcast area to the area codes of emergency warning
// broadcasts (ARIB STD-B10).
//
// Every list is taken through the scanner's and the player's get-and-release entries
// (model_peers.h) and released before returning, on every path; the addresses a search hands
// out stay valid only as long as the owning model keeps its list.
#pragma once

#include <cstdint>

inline constexpr uint32_t kModelSearchNotFound = 0xFFFFFFFFu;
inline constexpr uint32_t kModelListEntrySize = 36;  // service entries and channel records
inline constexpr uint32_t kRemoconKeys = 12;
inline constexpr uint16_t kRemoconKeyNone = 0xFFFF;
inline constexpr uint16_t kEwsAreaCommonCode = 845;
inline constexpr uint32_t kPrefAreaNumber = 2562;  // 16-bit; its low byte is the area number

// Channel index of the first service of the wave with that id, or 0xFFFFFFFF.
uint32_t DRTPF_Model_SearchChannelIndex(uint16_t serviceId, uint8_t wave);
// 0 with the addresses of the first matching service entry and of the channel record at its
// channel index; 0xFFFFFFFF when the service is absent or its index is beyond the channel list.
uint32_t DRTPF_Model_SearchServiceAndChannelInfo(uint16_t serviceId, uint8_t wave,
                                                 const uint8_t** serviceOut,
                                                 const uint8_t** channelOut);
// 0 when the wave holds the service (*keyOut: first one-touch key 1..12 carrying it, else 0),
// else 0xFFFFFFFF with *keyOut 0.
uint32_t DRTPF_Model_SearchRemoconNum(uint16_t serviceId, uint8_t wave, uint8_t* keyOut);
// 1 when the wave's service list holds the id, else 0. Note the argument order.
int DRTPF_Model_ServiceExists(uint8_t wave, uint16_t serviceId);

// Area number 1..62 to wide-area number (0 outside the wide areas).
uint8_t DRTPF_Model_GetWideAreaCodeFromAreaCode(uint8_t areaNumber);
// Area or wide-area number 1..62 to the 12-bit area code; 0 for others.
uint16_t AreaCodeToEWSAreaCode(uint8_t number);
// Both codes of the configured area (0 and 0 when the preference cannot be read).
void DRTPF_Model_GetAreaCodeForEWS(uint16_t* areaCodeOut, uint16_t* wideAreaCodeOut);
void DRTPF_Model_GetAreaCommonCodeForEWS(uint16_t* out);
