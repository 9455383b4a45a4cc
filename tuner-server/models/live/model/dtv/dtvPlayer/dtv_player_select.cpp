// The live player's selection requests: the parser of the nine selection types, the
// remote-control key lists with their automatic assignment, the up/down lists, and the saved
// record in store partition 41.
#include <algorithm>
#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/caAlternative/ca_alternative.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player_internal.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace dtv_player {

DPlayerSaveData g_saveData;
_pmo_rwl_t remoconKeyList_lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};
_pmo_rwl_t upDownList_lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};

namespace {

Player& g = g_player;

uint32_t (*g_epg_compare)(uint16_t, uint16_t, uint32_t*) = nullptr;

constexpr uint16_t kNoKey = 0xFFFF;
constexpr uint16_t kBsDefaultKeys[12] = {101, kNoKey, 103, 141, 151, 161,
                                         171, 181,    191, 200, 211, 222};

bool valid_wave(uint32_t wave) { return wave >= 1 && wave <= 3; }

// The first service of the wave's list with that id (the caller holds the service list).
const DtvServiceInfo* SearchServiceFromServiceId(uint16_t sid, const ServiceInfoList* list) {
    const uint32_t n = std::min(list->count, kServiceListCapacity);
    for (uint32_t i = 0; i < n; i++)
        if (list->services[i].service_id == sid) return &list->services[i];
    return nullptr;
}

// Network, transport stream and frequency of a channel slot; false when the slot is not in
// the wave's channel list.
bool take_channel(uint8_t wave, uint32_t slot) {
    const uint8_t* p = nullptr;
    if (DRTPF_Model_DtvScanner_GetChannelList(&p, wave) != 0) return false;
    const ChannelInfoList* channels = as_channel_list(p);
    const uint32_t count = std::min(channels->count, kChannelListCapacity);
    if (slot >= count) {
        DPLAYER_LOG(1, "チャンネルリストに指定されたインデックスが無い [%u] < [%u]\n", slot, count);
        DRT_Model_DtvScanner_ReleaseChannelList();
        return false;
    }
    const DtvChannelInfo& c = channels->channels[slot];
    BandInfo band{};
    g.selectTsId = c.tsid;
    g.selectNetworkId = c.nid;
    g.selectFrequency = static_cast<uint16_t>(DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&c, &band, wave));
    g.currentChannelInfoIndex = static_cast<uint16_t>(slot);
    DRT_Model_DtvScanner_ReleaseChannelList();
    return true;
}

uint8_t comparison_type(uint8_t t) {
    switch (t) {
        case 0xA1: case 0xA5: return 0x01;
        case 0xA2: case 0xA6: return 0x02;
        case 0xA3: case 0xA7: return 0xC0;
        default: return t;
    }
}
bool is_temporary(uint8_t t) { return t == 0xA1 || t == 0xA2 || t == 0xA3; }

// 1 when the temporary entry's transport stream is received now and the last PAT lacks it.
int CheckTempService(uint8_t wave, bool isTemporary, const DPlayerUpDownEntry& entry) {
    if (!isTemporary) return 0;
    const uint8_t* p = nullptr;
    if (DRTPF_Model_DtvScanner_GetChannelList(&p, wave) != 0) return 0;
    const ChannelInfoList* channels = as_channel_list(p);
    bool current = false;
    if (entry.channelInfoIndex < std::min(channels->count, kChannelListCapacity))
        current = channels->channels[entry.channelInfoIndex].tsid == g_currentEventInfo.transport_stream_id;
    DRT_Model_DtvScanner_ReleaseChannelList();
    if (!current) return 0;
    const uint32_t n = std::min<uint32_t>(g.patInfo.serviceNumber, kPatPrograms);
    for (uint32_t i = 0; i < n; i++)
        if (g.patInfo.services[i].serviceId == entry.service_id) return 0;
    return 1;
}

// Whether two services of one broadcaster show the same programme now.
bool same_programme(uint16_t a, uint16_t b) {
    uint32_t result = 1;
    if (!g_epg_compare) return false;
    return g_epg_compare(a, b, &result) == 0 && result == 0;
}

// Up (5) and down (6): the request becomes type 3 with the chosen service; false when the
// list is empty.
bool choose_up_down(_event_t* e, uint8_t wave, bool up) {
    g.chSelectDirection = up ? 1 : 2;
    const uint32_t w = wave == 1 ? 0 : wave == 2 ? 1 : 2;
    pmo_rwl_read_lock(&upDownList_lock);
    const DPlayerUpDownList& list = g_saveData.upDown[w];
    const uint32_t n = std::min(list.count, kDtvPlayerUpDownEntries);
    if (n == 0) {
        pmo_rwl_read_unlock(&upDownList_lock);
        DPLAYER_LOG(1, "チャンネルリストが存在しない\n");
        return false;
    }
    const uint32_t cur = g.currentUpDownListIdx < n ? g.currentUpDownListIdx : 0;
    const DPlayerUpDownEntry& current = list.entries[cur];
    const uint8_t curType = comparison_type(current.service_type);
    uint32_t chosen = cur;
    bool found = false;
    for (uint32_t step = 1; step < n && !found; step++) {
        const uint32_t i = up ? (cur + step) % n : (cur + n - step) % n;
        const DPlayerUpDownEntry& cand = list.entries[i];
        if (comparison_type(cand.service_type) != curType) continue;
        const bool temp = is_temporary(cand.service_type);
        if (temp && CheckTempService(wave, true, cand) == 1) continue;
        g.needAutoChSkip = temp;
        // The entry just before the candidate in list order.
        const DPlayerUpDownEntry& before = list.entries[(i + n - 1) % n];
        if (up) {
            if (before.channelInfoIndex != cand.channelInfoIndex) {
                DPLAYER_INF("放送局をまたいで選局\n");
                found = true;
            } else if (!same_programme(before.service_id, cand.service_id)) {
                DPLAYER_INF("放送局内で別番組が存在した\n");
                found = true;
            }
        } else {
            if (before.channelInfoIndex == cand.channelInfoIndex) {
                found = !same_programme(before.service_id, cand.service_id);
            } else if (cand.channelInfoIndex != current.channelInfoIndex) {
                found = true;
            } else {
                found = !same_programme(current.service_id, cand.service_id);
            }
        }
        if (found) chosen = i;
    }
    if (!found) DPLAYER_INF("同じタイプのチャンネルが存在しない\n");
    e->params[0] = DRTPF_DPLAYER_SERVICEIDSELECT;
    e->params[1] = list.entries[chosen].service_id;
    e->params[2] = list.entries[chosen].channelInfoIndex;
    pmo_rwl_read_unlock(&upDownList_lock);
    return true;
}

}  // namespace

uint8_t CurrentWave() { return model_peer_input_source(); }

void InitSelectionState() {
    g.selectType = 0;
    g.selectServiceId = 0xFFFF;
    g.selectFrequency = g.selectTsId = g.selectNetworkId = 0;
    g.currentChannelInfoIndex = 0;
    g.selectWave = 0;
    g.isStopPlayingRequest = false;
    g.autoSelectFlag = false;
    g.chSelectDirection = 0;
    g.needAutoChSkip = g.pmtReceived = false;
    g.lastRemoconKey = 0;
    g.currentUpDownListIdx = 0;
}

void SetCurrentUpDownIdx(uint16_t serviceId, uint8_t wave) {
    if (!valid_wave(wave)) {
        DPLAYER_ERR("入力源不正 [%d]\n", wave);
        return;
    }
    pmo_rwl_read_lock(&upDownList_lock);
    const DPlayerUpDownList& list = g_saveData.upDown[wave - 1];
    const uint32_t n = std::min(list.count, kDtvPlayerUpDownEntries);
    bool found = false;
    for (uint32_t i = 0; i < n; i++) {
        if (list.entries[i].service_id == serviceId) {
            g.currentUpDownListIdx = i;
            found = true;
            break;
        }
    }
    pmo_rwl_read_unlock(&upDownList_lock);
    if (!found) DPLAYER_WNG("UpDownListに選局チャンネルが見つからなかった\n");
}

bool ParseSelectChannelEvent(_event_t* e) {
    g.lastRemoconKey = 0;
    uint32_t type = static_cast<uint32_t>(e->params[0]);
    if (type == DRTPF_DPLAYER_STOPPLAY) {
        DPLAYER_INF("DRTPF_DPLAYER_STOPPLAY\n");
        g.selectType = type;
        g.currentChannelInfoIndex = 0;
        g.selectServiceId = 0xFFFF;
        g.selectFrequency = g.selectTsId = g.selectNetworkId = 0;
        g.isStopPlayingRequest = true;
        g.autoSelectFlag = false;
        flight_record_printf("DRTPF_DPLAYER_STOPPLAY\n");
        return true;
    }
    uint8_t wave = CurrentWave();
    g.chSelectDirection = 0;
    g.pmtReceived = false;
    g.needAutoChSkip = false;
    if (type == DRTPF_DPLAYER_CAALTERNATIVE) {
        // The replacement the SDT's linkage announced for the current service.
        uint16_t onid = 0, tsid = 0, sid = 0;
        const uint32_t ans = CaAlternative_GetAlternativeService(&onid, &tsid, &sid);
        if (ans != 0) {
            DPLAYER_LOG(1, "引数エラー ans [%d]\n", static_cast<int>(ans));
            return false;
        }
        const uint8_t altWave = (onid >= 0x7880 && onid <= 0x7FE8) ? 1 : (onid == 6 || onid == 7) ? 3 : onid == 4 ? 2 : 0;
        if (altWave == 0) {
            DPLAYER_LOG(1, "対象入力ソースエラー [%d]\n", onid);
            return false;
        }
        const uint8_t* p = nullptr;
        if (DRTPF_Model_DtvScanner_GetChannelList(&p, altWave) != 0) {
            DPLAYER_LOG(1, "invalid source %d\n", altWave);
            return false;
        }
        DtvChannelInfo* record = nullptr;
        uint32_t slot = 0;
        const uint32_t found = DtvScanner_GetChannelInfoFromChannelList(
            &record, const_cast<ChannelInfoList*>(as_channel_list(p)), tsid, &slot);
        DRT_Model_DtvScanner_ReleaseChannelList();
        if (found != 1) {
            DPLAYER_LOG(1, "TS IDがチャンネルリストから見つからなかった\n");
            return false;
        }
        if (altWave != wave) {
            // The system model switches the input and selects the service there.
            _event_t start;
            drtpfevent_initialize(&start, M_SYSTEM_REQUEST_START, 0, 0, altWave, 3, sid, slot, 0);
            drtpfevent_post(gModelQueue.load(), start);
            return true;
        }
        e->params[0] = DRTPF_DPLAYER_SERVICEIDSELECT;
        e->params[1] = sid;
        e->params[2] = slot;
        type = DRTPF_DPLAYER_SERVICEIDSELECT;
    }
    if (type == DRTPF_DPLAYER_UPSELLECT || type == DRTPF_DPLAYER_DOWNSELLECT) {
        if (!choose_up_down(e, wave, type == DRTPF_DPLAYER_UPSELLECT)) return false;
        type = DRTPF_DPLAYER_SERVICEIDSELECT;
    }
    // An automatic selection holds only for itself: every other request tunes again and looks
    // for its own service in the PAT.
    if (type != DRTPF_DPLAYER_AUTOSELECT) g.autoSelectFlag = false;
    switch (type) {
        case DRTPF_DPLAYER_DIRECTSELECT: {
            DPLAYER_INF("DRTPF_DPLAYER_DIRECTSELECT\n");
            const uint16_t four = static_cast<uint16_t>(static_cast<uint16_t>(e->params[2]) * 1000 +
                                                        static_cast<uint16_t>(e->params[1]));
            const uint8_t* p = nullptr;
            if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) != 0) return false;
            const ServiceInfoList* services = as_service_list(p);
            const DtvServiceInfo* hit = nullptr;
            for (uint32_t i = 0; i < std::min(services->count, kServiceListCapacity); i++)
                if (services->services[i].fourColumnNumber == four) {
                    hit = &services->services[i];
                    break;
                }
            const bool ok = hit && hit->service_type != 0xA4;
            uint16_t sid = 0, slot = 0;
            if (ok) {
                sid = hit->service_id;
                slot = hit->channelInfoIndex;
            }
            DRT_Model_DtvScanner_ReleaseServiceList();
            if (!ok) return false;
            g.selectServiceId = sid;
            if (!take_channel(wave, slot)) return false;
            SetCurrentUpDownIdx(sid, wave);
            break;
        }
        case DRTPF_DPLAYER_REMOCONSELECT: {
            DPLAYER_INF("DRTPF_DPLAYER_REMOCONSELECT\n");
            const uint64_t key = e->params[1];
            if (key < 1 || key > 12) return false;
            const uint16_t* keys = nullptr;
            if (DRTPF_Model_DtvPlayer_GetRemoconKeyList(&keys, wave) != 0) return false;
            const uint16_t sid = keys[key - 1];
            DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList();
            if (sid == kNoKey) return false;
            const uint8_t* p = nullptr;
            if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) != 0) return false;
            const DtvServiceInfo* hit = SearchServiceFromServiceId(sid, as_service_list(p));
            const uint16_t slot = hit ? hit->channelInfoIndex : 0;
            DRT_Model_DtvScanner_ReleaseServiceList();
            if (!hit) return false;
            g.lastRemoconKey = static_cast<int>(key);
            g.selectServiceId = sid;
            if (!take_channel(wave, slot)) return false;
            SetCurrentUpDownIdx(sid, wave);
            break;
        }
        case DRTPF_DPLAYER_SERVICEIDSELECT: {
            DPLAYER_INF("DRTPF_DPLAYER_SERVICEIDSELECT\n");
            const uint16_t sid = static_cast<uint16_t>(e->params[1]);
            if (!take_channel(wave, static_cast<uint32_t>(e->params[2]))) return false;
            g.selectServiceId = sid;
            SetCurrentUpDownIdx(sid, wave);
            break;
        }
        case DRTPF_DPLAYER_AUTOSELECT:
            DPLAYER_INF("receive AUTOSELECT\n");
            g.autoSelectFlag = true;
            g.isStopPlayingRequest = false;
            g.selectServiceId = static_cast<uint16_t>(e->params[1]);
            g.selectType = type;
            g.selectWave = wave;
            return true;
        case DRTPF_DPLAYER_EXPLICITSELECT: {
            wave = static_cast<uint8_t>(e->params[1]);
            g.selectServiceId = static_cast<uint16_t>(e->params[2]);
            const uint8_t* p = nullptr;
            bool known = false;
            uint16_t slot = 0;
            if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) == 0) {
                const DtvServiceInfo* hit = SearchServiceFromServiceId(g.selectServiceId, as_service_list(p));
                if (hit) {
                    known = true;
                    slot = hit->channelInfoIndex;
                }
                DRT_Model_DtvScanner_ReleaseServiceList();
            }
            if (!(known && take_channel(wave, slot))) {
                g.selectFrequency = static_cast<uint16_t>(e->params[3]);
                g.selectTsId = static_cast<uint16_t>(e->params[4]);
                g.selectNetworkId = wave == 3 ? static_cast<uint16_t>(g.selectTsId >> 12)
                                    : wave == 2 ? 4
                                                : g.selectTsId;
            }
            break;
        }
        default:
            DPLAYER_WNG("FALSE\n");
            return false;
    }
    g.selectType = type;
    g.selectWave = wave;
    g.isStopPlayingRequest = false;
    flight_record_printf("service_id=0x%04x, frequency=%d, ts_id=0x%04x, network_id=0x%04x\n",
                         g.selectServiceId, g.selectFrequency, g.selectTsId, g.selectNetworkId);
    return true;
}

int CheckTempServiceSkip() {
    if (g.pmtReceived || !g.needAutoChSkip || g.chSelectDirection == 0) return 1;
    _event_t e;
    drtpfevent_initialize(&e, M_SYSTEM_REQUEST_SELECT_CHANNEL, 0, 0, 2,
                          g.chSelectDirection == 1 ? 0 : 1, 0, 0, 0);
    drtpfevent_post(gModelQueue.load(), e);
    return 0;
}

// ---- remote keys ---------------------------------------------------------------------------

extern "C" uint32_t DRTPF_Model_DtvPlayer_GetRemoconKeyList(const uint16_t** list, uint32_t wave) {
    if (list) *list = nullptr;
    wave &= 0xFF;
    if (!list || !valid_wave(wave)) return DRTPF_ERR_BAD_ARGUMENT;
    pmo_rwl_read_lock(&remoconKeyList_lock);
    *list = g_saveData.remoconKey[wave - 1];
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_GetAllRemoconKeyList(const uint16_t** tr,
                                                               const uint16_t** bs,
                                                               const uint16_t** cs) {
    pmo_rwl_read_lock(&remoconKeyList_lock);
    if (tr) *tr = g_saveData.remoconKey[0];
    if (bs) *bs = g_saveData.remoconKey[1];
    if (cs) *cs = g_saveData.remoconKey[2];
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList(void) {
    pmo_rwl_read_unlock(&remoconKeyList_lock);
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_GetLastRemoconKey(int* key) {
    if (key) *key = g.lastRemoconKey >= 1 && g.lastRemoconKey <= 12 ? g.lastRemoconKey : 0;
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_GetUpDownList(const DPlayerUpDownList** list) {
    pmo_rwl_read_lock(&upDownList_lock);
    if (list) *list = g_saveData.upDown;
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_ReleaseUpDownList(void) {
    pmo_rwl_read_unlock(&upDownList_lock);
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvPlayer_ReloadSaveList(void) {
    LoadMTDSaveList();
    return 0;
}

void HandleSetRemoconKey(const _event_t& e) {
    DPLAYER_INF("Set RimoconKey List\n");
    uint32_t wave = static_cast<uint32_t>(e.params[2]);
    if (wave == 0) wave = CurrentWave();
    const uint64_t key = e.params[0];
    if (!valid_wave(wave) || key < 1 || key > 12) {
        DPLAYER_WNG("入力ソース引数不正 [0x%X]\n", wave);
        SendReplyEvent(e, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    pmo_rwl_write_lock(&remoconKeyList_lock);
    g_saveData.remoconKey[wave - 1][key - 1] = static_cast<uint16_t>(e.params[1]);
    pmo_rwl_write_unlock(&remoconKeyList_lock);
    SendReplyEvent(e, 0);
    DPLAYER_INF("source [%d]: remoconKey[%2d] = 0x%04X\n", wave, static_cast<int>(key),
                static_cast<uint16_t>(e.params[1]));
    SaveMTDList();
}

// Automatic terrestrial key assignment.
void DtvPlayer_SetRemocon() {
    DPLAYER_INF("ワンタッチボタンの自動設定\n");
    uint8_t area = 0, wideArea = 0;
    DRTPF_Model_DtvScanner_GetAreaCode(&area, &wideArea);
    struct Candidate {
        uint16_t sid;
        uint16_t area_code;
        uint8_t key;
        bool used;
    };
    std::vector<Candidate> cands;
    const uint8_t* cp = nullptr;
    const uint8_t* sp = nullptr;
    DRTPF_Model_DtvScanner_GetChannelList(&cp, kWaveTr);
    DRTPF_Model_DtvScanner_GetServiceList(&sp, kWaveTr);
    const ChannelInfoList* channels = as_channel_list(cp);
    const ServiceInfoList* services = as_service_list(sp);
    const uint32_t nch = std::min(channels->count, kChannelListCapacity);
    const uint32_t nsv = std::min(services->count, kServiceListCapacity);
    auto candidate_of = [&](uint32_t ch) {
        uint16_t sid = 0xFFFF;
        for (uint32_t i = 0; i < nsv; i++) {
            const DtvServiceInfo& s = services->services[i];
            if (s.channelInfoIndex == ch && s.service_type == 0x01 && s.service_id < sid) sid = s.service_id;
        }
        const DtvChannelInfo& c = channels->channels[ch];
        return Candidate{sid, c.area_code, c.remote_control_key_id, false};
    };
    auto in_area = [&](uint16_t code) { return code == area || code == wideArea; };
    if (nch <= 12) {
        for (uint32_t ch = 0; ch < nch; ch++) cands.push_back(candidate_of(ch));
        while (cands.size() < 12) cands.push_back({0xFFFF, 0xFFFF, 0, true});
    } else {
        for (uint32_t ch = 0; ch < nch && cands.size() < 12; ch++)
            if (in_area(channels->channels[ch].area_code)) cands.push_back(candidate_of(ch));
        int over = static_cast<int>(nch) - 12;
        for (uint32_t ch = 0; ch < nch && cands.size() < 12; ch++) {
            if (in_area(channels->channels[ch].area_code)) continue;
            const uint8_t id = channels->channels[ch].remote_control_key_id;
            bool held = false;
            for (const Candidate& c : cands) held = held || c.key == id;
            if (over > 0 && held) {
                DPLAYER_INF("didSet = TRUE channelinfo[%u].remo_con_id = %d\n", ch, id);
                over--;
                continue;
            }
            cands.push_back(candidate_of(ch));
        }
    }
    DRT_Model_DtvScanner_ReleaseServiceList();
    DRT_Model_DtvScanner_ReleaseChannelList();

    pmo_rwl_write_lock(&remoconKeyList_lock);
    uint16_t* keys = g_saveData.remoconKey[0];
    bool keyUsed[13] = {};
    for (uint32_t k = 0; k < 12; k++) keys[k] = 0xFFFF;
    auto assign = [&](Candidate& c, uint32_t k) {
        keys[k - 1] = c.sid;
        c.used = true;
        keyUsed[k] = true;
        DPLAYER_INF("remoconKey[%2u] = 0x%04X\n", k, c.sid);
    };
    // A: the receiver's own area on its broadcasters' key ids.
    for (Candidate& c : cands)
        if (!c.used && in_area(c.area_code) && c.key >= 1 && c.key <= 12 && !keyUsed[c.key]) assign(c, c.key);
    // B: other key ids, the smallest area code among candidates sharing one.
    for (size_t i = 0; i < cands.size(); i++) {
        Candidate& c = cands[i];
        if (c.used || c.key < 1 || c.key > 12 || keyUsed[c.key]) continue;
        size_t best = i;
        for (size_t j = i + 1; j < cands.size(); j++)
            if (!cands[j].used && cands[j].key == c.key && cands[j].area_code < cands[best].area_code) best = j;
        assign(cands[best], c.key);
    }
    // C: the keys left, in order, to the smallest area codes left.
    for (uint32_t k = 1; k <= 12; k++) {
        if (keyUsed[k]) continue;
        size_t best = cands.size();
        for (size_t j = 0; j < cands.size(); j++)
            if (!cands[j].used && cands[j].area_code < 0xFFFF &&
                (best == cands.size() || cands[j].area_code < cands[best].area_code))
                best = j;
        if (best == cands.size()) break;
        assign(cands[best], k);
    }
    pmo_rwl_write_unlock(&remoconKeyList_lock);
    SaveMTDList();
}

void DtvPlayer_InitBsCsRemoconList(uint8_t wave) {
    if (wave != kWaveBs && wave != kWaveCs) return;
    pmo_rwl_write_lock(&remoconKeyList_lock);
    // The channel list is read by count only; no write lock of the lists is held here.
    const uint8_t* p = nullptr;
    bool empty = false;
    if (DRTPF_Model_DtvScanner_GetChannelList(&p, wave) == 0) {
        empty = as_channel_list(p)->count == 0;
        DRT_Model_DtvScanner_ReleaseChannelList();
    }
    uint16_t* keys = g_saveData.remoconKey[wave - 1];
    for (uint32_t k = 0; k < 12; k++) keys[k] = kNoKey;
    if (!empty) {
        if (wave == kWaveBs) {
            DPLAYER_INF("BSリモコンキーせってい\n");
            std::memcpy(keys, kBsDefaultKeys, sizeof kBsDefaultKeys);
        } else {
            DPLAYER_INF("CSリモコンキーせってい\n");
            keys[0] = 100;
        }
    }
    pmo_rwl_write_unlock(&remoconKeyList_lock);
    SaveMTDList();
}

// ---- up/down lists -------------------------------------------------------------------------

uint32_t DtvPlayer_SetUpDownChannelList(uint8_t wave) {
    DPLAYER_INF("アップダウン選局リストの設定 source[%d]\n", wave);
    if (!valid_wave(wave)) return 0;
    struct Node {
        uint16_t number, four, sid, slot;
        uint8_t type;
    };
    std::list<Node> nodes;
    const uint8_t* p = nullptr;
    if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) != 0) return 0;
    const ServiceInfoList* services = as_service_list(p);
    const uint32_t n = std::min(services->count, kServiceListCapacity);
    try {
        // First pass: plain three-digit numbers, ordered by number.
        for (uint32_t i = 0; i < n; i++) {
            const DtvServiceInfo& s = services->services[i];
            if (s.service_type == 0xA4 || s.fourColumnNumber > 999) continue;
            const Node node{s.direct_selection_number, s.fourColumnNumber, s.service_id,
                            s.channelInfoIndex, s.service_type};
            auto it = std::find_if(nodes.begin(), nodes.end(),
                                   [&](const Node& x) { return x.number > node.number; });
            nodes.insert(it, node);
        }
        // Second pass: branch numbers, after the services of their number and stream.
        for (uint32_t i = 0; i < n; i++) {
            const DtvServiceInfo& s = services->services[i];
            if (s.service_type == 0xA4 || s.fourColumnNumber <= 999) continue;
            const Node node{s.direct_selection_number, s.fourColumnNumber, s.service_id,
                            s.channelInfoIndex, s.service_type};
            const uint16_t b = node.four / 1000;
            auto it = nodes.begin();
            for (; it != nodes.end(); ++it) {
                if (it->number > node.number) break;
                if (it->number != node.number) continue;
                DPLAYER_TRC("3桁番号が同じものが有った\n");
                auto last = it;
                while (true) {
                    auto q = std::next(last);
                    while (q != nodes.end() && q->slot == last->slot) {
                        last = q;
                        q = std::next(last);
                    }
                    if (q == nodes.end() || q->four <= 999 || q->four / 1000 > b) {
                        it = q;
                        break;
                    }
                    if (q->four / 1000 < b) {
                        last = q;
                        continue;
                    }
                    // Same branch: by number within it.
                    while (q != nodes.end() && q->four > 999 && q->four / 1000 == b &&
                           q->number <= node.number)
                        ++q;
                    it = q;
                    break;
                }
                break;
            }
            nodes.insert(it, node);
        }
    } catch (const std::bad_alloc&) {
        DPLAYER_ERR("メモリが確保できない\n");
        DRT_Model_DtvScanner_ReleaseServiceList();
        return 0;
    }
    DRT_Model_DtvScanner_ReleaseServiceList();
    pmo_rwl_write_lock(&upDownList_lock);
    DPlayerUpDownList& list = g_saveData.upDown[wave - 1];
    std::memset(&list, 0xFF, sizeof list);
    list.count = 0;
    for (const Node& node : nodes) {
        if (list.count >= kDtvPlayerUpDownEntries) break;
        DPlayerUpDownEntry& e = list.entries[list.count++];
        e.service_id = node.sid;
        e.channelInfoIndex = node.slot;
        e.service_type = node.type;
    }
    pmo_rwl_write_unlock(&upDownList_lock);
    SaveMTDList();
    return 1;
}

void PrintUpDownList(uint8_t wave) {
    if (model_log_level(kModelLogDtvPlayer) < 3 || !valid_wave(wave)) return;
    static const char* const kNames[3] = {"TR", "BS", "CS"};
    pmo_rwl_read_lock(&upDownList_lock);
    const DPlayerUpDownList& l = g_saveData.upDown[wave - 1];
    const uint32_t n = std::min(l.count, kDtvPlayerUpDownEntries);
    pmo_printf("------------------------------- %s UpDownList [%u] -------------------------------\n",
               kNames[wave - 1], n);
    for (uint32_t i = 0; i < n; i++)
        pmo_printf("|%2u|0x%04X : %2d :0x%02X%s", i, l.entries[i].service_id,
                   l.entries[i].channelInfoIndex, l.entries[i].service_type,
                   (i % 4 == 3 || i + 1 == n) ? "\n" : " ");
    pmo_rwl_read_unlock(&upDownList_lock);
}

// ---- saved record --------------------------------------------------------------------------

bool LoadMTDSaveList() {
    const int32_t h = pmo_mtd_open(0, kDtvPlayerSaveDataPartition, PMO_MTD_MODE_READ);
    DPLAYER_TRC("_mtdHdls[] = %d\n", h);
    if (h < 0) {
        DPLAYER_ERR("DPlayerSaveDataをオープン出来ない\n");
        return false;
    }
    bool ok = false;
    pmo_mtd_info_t info{};
    if (pmo_mtd_getInfo(static_cast<uint32_t>(h), &info) != 0) {
        DPLAYER_ERR("DPlayerSaveDataが壊れていた\n");
    } else if (info.size != sizeof(DPlayerSaveData)) {
        DPLAYER_ERR("DPlayerSaveDataが壊れていた seize = 0x%x\n", info.size);
    } else {
        DPlayerSaveData loaded;
        const int32_t r = pmo_mtd_read(static_cast<uint32_t>(h), 0, &loaded, sizeof loaded);
        if (r < 0) {
            DPLAYER_ERR("DPlayerSaveData 読み込みエラー [%d]\n", r);
        } else {
            // Counts beyond the list are cut to it, so no walk ever leaves the record.
            for (auto& l : loaded.upDown) l.count = std::min(l.count, kDtvPlayerUpDownEntries);
            pmo_rwl_write_lock(&upDownList_lock);
            pmo_rwl_write_lock(&remoconKeyList_lock);
            g_saveData = loaded;
            pmo_rwl_write_unlock(&remoconKeyList_lock);
            pmo_rwl_write_unlock(&upDownList_lock);
            ok = true;
        }
    }
    pmo_mtd_close(static_cast<uint32_t>(h));
    return ok;
}

int32_t SaveMTDList() {
    const int32_t h = pmo_mtd_open(0, kDtvPlayerSaveDataPartition, PMO_MTD_MODE_WRITE);
    if (h < 0) {
        DPLAYER_ERR("ans = 0x%x\n", static_cast<uint32_t>(h));
        return h;
    }
    DPLAYER_TRC("Save DPlayerSaveData\n");
    DPlayerSaveData copy;
    pmo_rwl_read_lock(&upDownList_lock);
    pmo_rwl_read_lock(&remoconKeyList_lock);
    copy = g_saveData;
    pmo_rwl_read_unlock(&remoconKeyList_lock);
    pmo_rwl_read_unlock(&upDownList_lock);
    const int32_t r = pmo_mtd_write(static_cast<uint32_t>(h), 0, &copy, sizeof copy);
    if (r < 0) DPLAYER_ERR("ans = 0x%x\n", static_cast<uint32_t>(r));
    return pmo_mtd_close(static_cast<uint32_t>(h));
}

void InitLists() {
    pmo_rwl_init(&remoconKeyList_lock);
    pmo_rwl_init(&upDownList_lock);
    std::memset(&g_saveData, 0, sizeof g_saveData);
    if (!LoadMTDSaveList()) {
        DtvPlayer_SetRemocon();
        DtvPlayer_InitBsCsRemoconList(kWaveBs);
        DtvPlayer_InitBsCsRemoconList(kWaveCs);
        for (uint8_t w = 1; w <= 3; w++) DtvPlayer_SetUpDownChannelList(w);
    } else {
        for (uint8_t w = 2; w <= 3; w++) {
            const bool noKey1 = g_saveData.remoconKey[w - 1][0] == kNoKey;
            if (noKey1 && g_saveData.upDown[w - 1].count == 0) DtvPlayer_SetUpDownChannelList(w);
        }
    }
    for (uint8_t w = 1; w <= 3; w++) PrintUpDownList(w);
}

}  // namespace dtv_player

void DtvPlayer_SetRemocon() { dtv_player::DtvPlayer_SetRemocon(); }
void DtvPlayer_InitBsCsRemoconList(uint8_t wave) { dtv_player::DtvPlayer_InitBsCsRemoconList(wave); }
uint32_t DtvPlayer_SetUpDownChannelList(uint8_t wave) {
    return dtv_player::DtvPlayer_SetUpDownChannelList(wave);
}
bool LoadMTDSaveList() { return dtv_player::LoadMTDSaveList(); }
int32_t SaveMTDList() { return dtv_player::SaveMTDList(); }
void PrintUpDownList(uint8_t wave) { dtv_player::PrintUpDownList(wave); }
void DtvPlayer_SetEpgCompare(uint32_t (*compare)(uint16_t, uint16_t, uint32_t*)) {
    dtv_player::g_epg_compare = compare;
}
