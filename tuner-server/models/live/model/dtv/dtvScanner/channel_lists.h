// The channel lists of the tuner server: for each wave (1 terrestrial, 2 BS, 3 CS) one list of
// channels (transport streams, at most 113) and one list of services (at most 300), records of
// 36 little-endian bytes, kept for the whole process and saved (on instance 0 only) as saved
// data. Instance 0 pushes every saved list to the other instances; those fetch instance 0's
// lists when they load.
//
// Readers take a list with a Get function and give it back with the Release function of the
// same kind (channel or service) after their last access to the returned pointer: the
// pointers are the live lists. Writers hold channelList_lock before serviceList_lock and
// release the service lock first. The locks are not recursive.
//
// The channel scanner model (its task and queue) lives beside these files; its Initialize and
// Clear call DtvScannerLists_Initialize and DtvScannerLists_Clear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuner-server/proxy/models/model_services.h"  // Get/Release/SaveList of the proxy

inline constexpr uint32_t kChannelListCapacity = 113;
inline constexpr uint32_t kServiceListCapacity = 300;
inline constexpr uint32_t kChannelListRecordSize = 36;
inline constexpr uint8_t kWaveTr = 1, kWaveBs = 2, kWaveCs = 3;

// One transport stream.
struct DtvChannelInfo {
    uint16_t nid;                   // original_network_id
    uint16_t tsid;                  // transport_stream_id
    uint16_t area_code;             // terrestrial: service_id >> 10 of the first service
    uint8_t frequencyIndex;         // terrestrial: scan index 0..112; BS/CS: transponder
    uint8_t remote_control_key_id;  // terrestrial
    uint8_t branch_number;          // terrestrial 0..9
    uint8_t numberOfServiceData;    // services of this stream in the service list
    uint8_t TsNameLen;
    uint8_t reserved0;
    uint8_t TsName[20];             // ARIB 8-unit code, not terminated
    uint32_t frequencyMHz;          // BS/CS: after the 10,678 MHz converter
};
static_assert(sizeof(DtvChannelInfo) == 36 && offsetof(DtvChannelInfo, TsName) == 12 &&
              offsetof(DtvChannelInfo, frequencyMHz) == 32);

// One service.
struct DtvServiceInfo {
    uint16_t channelInfoIndex;  // slot of its channel
    uint16_t service_id;
    uint16_t direct_selection_number;
    uint16_t fourColumnNumber;
    uint8_t service_type;
    uint8_t service_name_length;
    uint8_t broadcaster_id;
    uint8_t reserved0;
    uint8_t service_name[20];  // ARIB 8-unit code, not terminated
    uint8_t reserved1[4];
};
static_assert(sizeof(DtvServiceInfo) == 36 && offsetof(DtvServiceInfo, service_name) == 12);

// The list images: a 32-bit count, then the slots. The same bytes go to other instances.
struct ChannelInfoList {
    uint32_t count;
    DtvChannelInfo channels[kChannelListCapacity];
};
static_assert(sizeof(ChannelInfoList) == 4 + 36 * 113);
struct ServiceInfoList {
    uint32_t count;
    DtvServiceInfo services[kServiceListCapacity];
};
static_assert(sizeof(ServiceInfoList) == 4 + 36 * 300);

struct BandInfo {
    uint8_t channelNumber;
    char bandType;  // 'V' VHF, 'C' cable, 'U' UHF, 'B' BS, 'N' CS
    uint16_t frequencyMHz;
};
static_assert(sizeof(BandInfo) == 4);

// Types of DRTPF_Model_DtvScanner_SaveList: even numbers services, odd channels; wave type/2+1.
inline constexpr uint32_t kListTypeTrServices = 0, kListTypeTrChannels = 1;
inline constexpr uint32_t kListTypeBsServices = 2, kListTypeBsChannels = 3;
inline constexpr uint32_t kListTypeCsServices = 4, kListTypeCsChannels = 5;

// Typed views of what the Get functions hand out.
inline const ServiceInfoList* as_service_list(const uint8_t* p) {
    return reinterpret_cast<const ServiceInfoList*>(p);
}
inline const ChannelInfoList* as_channel_list(const uint8_t* p) {
    return reinterpret_cast<const ChannelInfoList*>(p);
}

extern "C" {
// Queries (any task). Get*: 0, or 0x80000001 for a wave outside 1..3 (no lock taken, *list
// null, the caller must not release). The proxy's declarations cover GetServiceList,
// GetChannelList, the releases and SaveList.
uint32_t DRTPF_Model_DtvScanner_GetAllServiceLists(const uint8_t** tr, const uint8_t** bs,
                                                   const uint8_t** cs);
uint32_t DRTPF_Model_DtvScanner_GetAllChannelLists(const uint8_t** tr, const uint8_t** bs,
                                                   const uint8_t** cs);
// Copies the last matching service's name (ARIB 8-unit code), at most capacity bytes.
uint32_t DRTPF_Model_DtvScanner_GetServiceName(uint8_t wave, uint16_t service_id, uint8_t* name,
                                               uint32_t* nameLength, uint32_t capacity);
// The caller holds the channel-list read lock. 1 with the slot of the first channel of that
// tsid, 2 with the first free slot (tsid 0), 0 when neither is among the 113 slots.
uint32_t DtvScanner_GetChannelInfoFromChannelList(DtvChannelInfo** record,
                                                  ChannelInfoList* records, uint16_t tsid,
                                                  uint32_t* slot);
uint32_t DRTPF_Model_DtvScanner_GetBranchNumberFromFourColumnNumber(uint32_t wave,
                                                                    uint32_t fourColumnNumber,
                                                                    uint8_t* branch);
// Band information of a scan index (terrestrial) or transponder (BS, CS); returns the
// frequency in MHz. A wave other than 1..3, or a terrestrial index beyond the plan, leaves
// the record as it was.
uint32_t DRTPF_Model_DtvScanner_GetBandInfo(uint32_t index, BandInfo* info, uint8_t wave);
uint32_t DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(const DtvChannelInfo* channel,
                                                      BandInfo* info, uint8_t wave);
void DRTPF_Model_DtvScanner_GetAreaCode(uint8_t* area, uint8_t* wideArea);
// The area's name (UTF-8, with its terminating zero; at most 32 bytes with it).
uint32_t DRTPF_Model_DtvScanner_GetAreaCodeString(uint32_t code, char* text);

// Maintenance.
uint32_t DRTPF_Model_DtvScanner_ReloadChannelList(void);
// Loads one wave: saved data on instance 0, instance 0's lists on the others.
void LoadChannelList(void);
void LoadBsChannelList(void);
void LoadCsChannelList(void);
// Saves one wave's lists (instance 0 only) and pushes them to the other instances.
void SaveTrChannelList(void);
void SaveBsChannelList(void);
void SaveCsChannelList(void);
// Saves the given lists under the names of the wave (1 terrestrial, 2 BS, other CS) and pushes
// them; the lists may be the live ones or a scanner's working copies.
void SaveChannelList(const ServiceInfoList* services, const ChannelInfoList* channels,
                     uint8_t wave);
// 0 terrestrial, 1 BS, 2 CS; other kinds do nothing.
void DtvScanner_SendMailChannelListUpdated(uint32_t kind);
// Enters "mailchlistupdate" in the console's table; the table's result.
int32_t DbgSh_RegisterChannelListRows();
void PrintChannelList(void);
}

// For the scanner model's lifecycle. Initialize: both locks, all six lists zeroed, then
// CS, BS and terrestrial loaded; 0. Clear: the reset to defaults (terrestrial emptied, BS and
// CS from their default partitions, the live player's BS/CS key lists rebuilt through the
// hook below, all saved); 0.
uint32_t DtvScannerLists_Initialize();
uint32_t DtvScannerLists_Clear();
// Called by the reset after the BS and CS lists are replaced (the live player's key lists);
// null: nothing.
void DtvScannerLists_SetResetHook(void (*hook)(uint8_t wave));

// The live lists for writers that hold the write locks (the scanner, the list building).
ChannelInfoList* DtvScannerLists_Channels(uint8_t wave);
ServiceInfoList* DtvScannerLists_Services(uint8_t wave);
void DtvScannerLists_WriteLockChannels();
void DtvScannerLists_WriteUnlockChannels();
void DtvScannerLists_WriteLockServices();
void DtvScannerLists_WriteUnlockServices();
