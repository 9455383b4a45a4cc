// The channel scanner's lookups that the download and board models tune by: the frequency of a
// transport stream of a wave's channel list, the frequency of the terrestrial channel that
// carries a service, and the receiver's area codes. Each lookup takes the list it reads and
// gives it back before returning; the channel list is taken before the service list, as the
// lists' writers take them.
#include <cstdint>

#include "tuner-server/models/epg/board_model.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"

namespace {

constexpr uint32_t kNotFound = 0x80000001u;

uint32_t list_ts_frequency(uint8_t wave, uint16_t network_id, uint16_t ts_id, uint32_t* mhz) {
    if (mhz) *mhz = 0;
    const uint8_t* p = nullptr;
    const uint32_t r = DRTPF_Model_DtvScanner_GetChannelList(&p, wave);
    if (r != 0) return r;
    const ChannelInfoList* list = as_channel_list(p);
    const uint32_t count = list->count > kChannelListCapacity ? kChannelListCapacity : list->count;
    uint32_t result = kNotFound;
    for (uint32_t i = 0; i < count; i++) {
        const DtvChannelInfo& c = list->channels[i];
        if (c.tsid != ts_id || (network_id != 0xFFFF && c.nid != network_id)) continue;
        BandInfo band{};
        const uint32_t f = DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&c, &band, wave);
        if (mhz) *mhz = f;
        result = 0;
        break;
    }
    DRT_Model_DtvScanner_ReleaseChannelList();
    return result;
}

// Among the terrestrial services with that id the one with the smallest four-digit number (a
// number below 1000 is taken at once); its channel gives the scan index and the frequency.
uint32_t list_service_frequency(uint16_t service_id, uint32_t* mhz, uint32_t* index) {
    if (mhz) *mhz = 0;
    if (index) *index = 0;
    const uint8_t* cp = nullptr;
    const uint8_t* sp = nullptr;
    uint32_t r = DRTPF_Model_DtvScanner_GetChannelList(&cp, kWaveTr);
    if (r != 0) return r;
    r = DRTPF_Model_DtvScanner_GetServiceList(&sp, kWaveTr);
    if (r != 0) {
        DRT_Model_DtvScanner_ReleaseChannelList();
        return r;
    }
    const ChannelInfoList* channels = as_channel_list(cp);
    const ServiceInfoList* services = as_service_list(sp);
    const uint32_t count =
        services->count > kServiceListCapacity ? kServiceListCapacity : services->count;
    const DtvServiceInfo* chosen = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        const DtvServiceInfo& s = services->services[i];
        if (s.service_id != service_id) continue;
        if (!chosen || s.fourColumnNumber < chosen->fourColumnNumber) chosen = &s;
        if (s.fourColumnNumber < 1000) break;
    }
    const uint32_t channel_count =
        channels->count > kChannelListCapacity ? kChannelListCapacity : channels->count;
    uint32_t result = kNotFound;
    if (chosen && chosen->channelInfoIndex < channel_count) {
        const DtvChannelInfo& c = channels->channels[chosen->channelInfoIndex];
        BandInfo band{};
        const uint32_t f = DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&c, &band, kWaveTr);
        if (mhz) *mhz = f;
        if (index) *index = c.frequencyIndex;
        result = 0;
    }
    DRT_Model_DtvScanner_ReleaseServiceList();
    DRT_Model_DtvScanner_ReleaseChannelList();
    return result;
}

void list_area_code(uint16_t* area, uint16_t* wide) {
    uint8_t a = 0, w = 0;
    DRTPF_Model_DtvScanner_GetAreaCode(&a, &w);
    if (area) *area = a;
    if (wide) *wide = w;
}

}  // namespace

download_neighbours_t download_channel_list_neighbours() {
    download_neighbours_t n{};
    n.find_ts_frequency = list_ts_frequency;
    n.find_service_frequency = list_service_frequency;
    n.get_area_code = list_area_code;
    return n;
}

void Download_RegisterModels() {
    DtvDispatcher_RegisterModel(dtv_model_id::Download,
                                {Download_SendEvent, Download_Initialize, Download_Spawn,
                                 Download_Finalize, Download_Clear, download_status_word,
                                 Download_Stop});
    DtvDispatcher_RegisterModel(dtv_model_id::Board,
                                {Board_SendEvent, Board_Initialize, Board_Spawn, Board_Finalize,
                                 Board_Clear, nullptr, Board_Stop});
    download_neighbours_t n = download_channel_list_neighbours();
    n.tuner_status = DRTPF_Model_Tuner_GetTunerStatus;
    n.watch_unit = DRTPF_Model_Tuner_GetWatchUnitNo;
    Download_SetNeighbours(n);
}
