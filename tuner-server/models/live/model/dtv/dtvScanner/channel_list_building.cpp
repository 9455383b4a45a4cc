/*
 * Turns NIT, SDT and BIT sections into channel and service records. A terrestrial stream is
 * gathered in the working set's stream part, where the NIT gives types and numbers and the SDT
 * gives names, and scan_commit_stream appends it to the service list; satellite entries go
 * straight into the working lists. The list-wide steps rely on one layout: services lie in channel
 * order, a channel's run is numberOfServiceData long, and unused slots have service id 0.
 * Background updates edit the live lists under the write locks and save them after release.
 */
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_list_building.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

// The prefix, tag and format are joined at compile time, so fmt has to be a string literal. The
// arguments are evaluated only when the level is high enough: at level 2, errors and warnings
// print and BLD_INF does not.
#define BLD_LOG(level, tag, fmt, ...)                                                            \
    do {                                                                                         \
        if (model_log_level(DRTPF_MODULE_DTVSCANNER) >= (level))                                 \
            pmo_printf("%s_%4d: " tag fmt, "channel_list_building.cpp", __LINE__, ##__VA_ARGS__); \
    } while (0)
#define BLD_ERR(fmt, ...) BLD_LOG(1, "[ERROR] ", fmt, ##__VA_ARGS__)
#define BLD_WNG(fmt, ...) BLD_LOG(2, "[WARNING] ", fmt, ##__VA_ARGS__)
#define BLD_INF(fmt, ...) BLD_LOG(3, "", fmt, ##__VA_ARGS__)

namespace {

constexpr uint16_t kNitPid = 0x10, kSdtPid = 0x11, kBitPid = 0x24;
constexpr uint32_t kServiceListEntries = 84;
constexpr uint32_t kNameMax = 20;

// Bits 7 and 8 must both be set: 0x0588 & 0x180 gives 0x180 and counts as one-segment, while
// 0x0408 gives 0 and does not.
bool is_one_segment(uint16_t sid) { return (sid & 0x180) == 0x180; }

// The record of that service id, or the first free one, among `n` records; null when full.
DtvServiceInfo* find_or_free(DtvServiceInfo* records, uint32_t n, uint16_t sid, bool* isNew) {
    // A free slot ends the search, so the records must be packed from the front; a match behind a
    // gap would not be found. The caller has to write service_id into a new slot, or the next call
    // hands out the same one again.
    for (uint32_t i = 0; i < n; ++i) {
        if (records[i].service_id == sid) {
            *isNew = false;
            return &records[i];
        }
        if (records[i].service_id == 0) {
            *isNew = true;
            return &records[i];
        }
    }
    return nullptr;
}

void lock_services(bool live) {
    if (live) DtvScannerLists_WriteLockServices();
}
void unlock_services(bool live) {
    if (live) DtvScannerLists_WriteUnlockServices();
}

}  // namespace

void scan_clear(ScanWorkingSet* w) { std::memset(w, 0, sizeof *w); }
// Needed between two terrestrial streams, since find_or_free would otherwise go on filling behind
// the services of the previous one.
void scan_clear_stream(ScanWorkingSet* w) { std::memset(w->stream, 0, sizeof w->stream); }

bool scan_service_type_accepted(uint8_t t) {
    return t == 0x01 || t == 0x02 || (t >= 0xA1 && t <= 0xA7) || t == 0xC0;
}

bool scan_nit_usable(const nit_t* nit, uint8_t wave) {
    // Only the first stream entry is checked. GetBSNITDataFromSectionData therefore tests each
    // entry again in its loop, while UpdateTrChannelFromNIT uses just the first.
    if (nit == nullptr || nit->networkName == nullptr || nit->tsData == nullptr) return false;
    const nitTsData_t* e = nit->tsData;
    if (e->serviceList == nullptr) return false;
    if (wave == kWaveTr) return e->tsInformation != nullptr && e->terrestrialDelivery != nullptr;
    return e->satelliteDelivery != nullptr;
}

uint32_t scan_satellite_mhz(uint32_t bcd) {
    // Digits d1..d8 of GHz with five decimals; d2..d6 are the MHz.
    auto digit = [&](int i) { return (bcd >> (4 * (7 - i))) & 0xF; };
    // For 0x01172748 (11.72748 GHz) the digits used are 1, 1, 7, 2, 7, giving 11727, and 11727 -
    // 10678 = 1049. The last two digits, below 1 MHz, are dropped. The subtraction is unsigned, so
    // the input has to be at least 10678 MHz.
    const uint32_t mhz = digit(1) * 10000 + digit(2) * 1000 + digit(3) * 100 + digit(4) * 10 + digit(5);
    return mhz - 10678;
}

// Resets the record first, so branch_number and, for terrestrial, both frequency fields end up 0;
// a caller that wants to keep them restores them, as UpdateTrChannelFromNIT does. Services already
// in the target are updated in place and new ones take the first free slot.
void scan_nit_entry(ScanWorkingSet* w, DtvChannelInfo* rec, uint32_t slot, const nitTsData_t* e,
                    uint8_t wave) {
    *rec = DtvChannelInfo{};
    rec->nid = e->original_network_id;
    rec->tsid = e->transport_stream_id;
    const bool tr = wave == kWaveTr;
    if (tr) {
        if (e->tsInformation) {
            rec->TsNameLen = static_cast<uint8_t>(std::min<uint32_t>(e->tsInformation->length_of_ts_name, kNameMax));
            std::memcpy(rec->TsName, e->tsInformation->ts_name, rec->TsNameLen);
            rec->remote_control_key_id = e->tsInformation->remote_control_key_id;
        }
    } else {
        // The index is bits 4 to 8 of the tsid: 0x40F1 >> 4 is 0x40F, and & 0x1F leaves 15.
        rec->frequencyIndex = static_cast<uint8_t>((rec->tsid >> 4) & 0x1F);
        if (e->satelliteDelivery) rec->frequencyMHz = scan_satellite_mhz(e->satelliteDelivery->frequency);
    }
    if (e->serviceList == nullptr) return;
    bool areaSet = false;
    const uint32_t n = std::min<uint32_t>(e->serviceList->numberOfServiceData, kServiceListEntries);
    for (uint32_t i = 0; i < n; ++i) {
        const service_list_entry_t& s = e->serviceList->serviceData[i];
        if (!scan_service_type_accepted(s.service_type)) {
            BLD_WNG("運用しないサービスがNITにあった\n");
            continue;
        }
        if (tr && is_one_segment(s.service_id) && s.service_type != 0xA4) {
            BLD_INF("１セグ放送は取得しない\n");
            continue;
        }
        bool isNew = false;
        DtvServiceInfo* r;
        if (tr) {
            r = find_or_free(w->stream, kScanStreamServices, s.service_id, &isNew);
        } else {
            // Satellite services join the working list directly, so its count has to grow with
            // each new slot. The terrestrial stream array has no count and ends at its first zero
            // id.
            r = find_or_free(w->services.services, kServiceListCapacity, s.service_id, &isNew);
            if (r && isNew) ++w->services.count;
        }
        if (r == nullptr) {
            BLD_WNG("サービスリスト不足\n");
            break;
        }
        r->channelInfoIndex = static_cast<uint16_t>(slot);
        r->service_id = s.service_id;
        r->service_type = s.service_type;
        if (tr) {
            // Service 0x0408 with key 1 gives 0 + 200 * 0 + 10 * 1 + 1 = 11, and 0x0409 gives 12.
            // Bits 7 and 8 choose the hundreds, so 0x0588 gives 600 + 11 = 611. The key must
            // already be in the record, so the TS information has to be read before this loop.
            r->direct_selection_number = static_cast<uint16_t>(
                (s.service_id & 7) + 200 * ((s.service_id >> 7) & 3) + 10 * rec->remote_control_key_id + 1);
            // The area is the top six bits of the first stored service whose type is not 0xA4:
            // 0x0408 >> 10 is 1. Later services do not change it.
            if (!areaSet && s.service_type != 0xA4) {
                rec->area_code = static_cast<uint16_t>(s.service_id >> 10);
                areaSet = true;
            }
        } else {
            r->direct_selection_number = s.service_id;
            r->fourColumnNumber = s.service_id;
        }
        ++rec->numberOfServiceData;
    }
}

// Appends behind what the working lists already hold. Once the section has been obtained, each way
// out releases it, and the release comes last because the entries are read from the section's own
// data.
uint32_t GetBSNITDataFromSectionData(ScanWorkingSet* w, uint8_t wave) {
    void* p = nullptr;
    if (Section_GetSection(kNitPid, DEMUX_FID_NIT_ACTUAL, &p) != 0 || p == nullptr) {
        BLD_WNG("NIT取得失敗\n");
        return 0;
    }
    const nit_t* nit = static_cast<const nit_t*>(p);
    if (!scan_nit_usable(nit, wave)) {
        BLD_WNG("必要なdescriptorを持っていないNITを取得した!!!\n");
        Section_ReleaseSection(kNitPid, DEMUX_FID_NIT_ACTUAL);
        return 0;
    }
    uint32_t appended = 0;
    for (const nitTsData_t* e = nit->tsData; e != nullptr; e = e->next) {
        // An entry without the descriptors a channel needs gives no channel.
        if (e->serviceList == nullptr || e->satelliteDelivery == nullptr) continue;
        if (w->channels.count >= kChannelListCapacity) {
            BLD_ERR("チャンネルリスト不足\n");
            break;
        }
        const uint32_t slot = w->channels.count++;
        scan_nit_entry(w, &w->channels.channels[slot], slot, e, wave);
        ++appended;
    }
    Section_ReleaseSection(kNitPid, DEMUX_FID_NIT_ACTUAL);
    return appended;
}

// Sets names by service id and leaves type and numbers alone, so it can run before or after the
// NIT pass. A service not yet in the stream array takes a free slot with service_type 0, by which
// scan_commit_stream skips it unless the NIT supplies a type.
void scan_stream_sdt(ScanWorkingSet* w, const sdt_t* sdt) {
    for (uint32_t i = 0; i < sdt->numberOfServiceData; ++i) {
        const sdtServiceData_t& s = sdt->serviceData[i];
        bool isNew = false;
        DtvServiceInfo* r = find_or_free(w->stream, kScanStreamServices, s.service_id, &isNew);
        if (r == nullptr) {
            BLD_WNG("サービスリスト不足\n");
            return;
        }
        r->service_id = s.service_id;
        if (s.serviceDescriptor) {
            r->service_name_length =
                static_cast<uint8_t>(std::min<uint32_t>(s.serviceDescriptor->service_name_length, kNameMax));
            std::memcpy(r->service_name, s.serviceDescriptor->service_name, r->service_name_length);
        }
    }
}

// Has to be called in channel order: the records are appended, and later steps find a channel's
// services by adding up the counts of the channels before it.
void scan_commit_stream(ScanWorkingSet* w, uint32_t slot) {
    DtvChannelInfo& ch = w->channels.channels[slot];
    uint32_t taken = 0;
    for (uint32_t i = 0; i < kScanStreamServices && w->stream[i].service_id != 0; ++i) {
        if (w->stream[i].service_type == 0) continue;  // named by the SDT, not listed by the NIT
        if (w->services.count >= kServiceListCapacity) {
            BLD_WNG("サービスリスト不足\n");
            break;
        }
        w->services.services[w->services.count++] = w->stream[i];
        ++taken;
    }
    // Replaces the count made by scan_nit_entry with the number really appended. If five services
    // are waiting and two slots are left, the channel gets 2, and offsets summed over the channels
    // stay right.
    ch.numberOfServiceData = static_cast<uint8_t>(taken);
}

// Only updates names; a service the list does not know is never added.
uint32_t CheckAndGetSDTData(ServiceInfoList* list, const sdt_t* sdt, bool live) {
    uint32_t changed = 0;
    for (uint32_t i = 0; i < sdt->numberOfServiceData; ++i) {
        const sdtServiceData_t& s = sdt->serviceData[i];
        DtvServiceInfo* r = nullptr;
        // Stays true only if all 300 slots are taken and none matches. The rest of the SDT is then
        // dropped, whereas an unknown service in a list with free slots is just skipped.
        bool full = true;
        for (uint32_t k = 0; k < kServiceListCapacity; ++k) {
            if (list->services[k].service_id == 0) {
                full = false;
                break;
            }
            if (list->services[k].service_id == s.service_id) {
                r = &list->services[k];
                full = false;
                break;
            }
        }
        if (full) {
            BLD_ERR("サービスリスト不足\n");
            break;
        }
        if (r == nullptr) {
            BLD_INF("サービスが見つからなかった [0x%04X]\n", s.service_id);
            continue;
        }
        if (s.serviceDescriptor == nullptr) continue;
        const uint8_t len = static_cast<uint8_t>(std::min<uint32_t>(s.serviceDescriptor->service_name_length, kNameMax));
        lock_services(live);
        // Compare and write happen under one lock, held for a single service at a time. Equal
        // names are left alone, so a repeated SDT does not make scan_background_update save again.
        if (r->service_name_length != len || std::memcmp(r->service_name, s.serviceDescriptor->service_name, len) != 0) {
            // Clears the whole field first, so a shorter name leaves no bytes of a longer one
            // behind it.
            std::memset(r->service_name, 0, sizeof r->service_name);
            std::memcpy(r->service_name, s.serviceDescriptor->service_name, len);
            r->service_name_length = len;
            changed = 1;
        }
        unlock_services(live);
    }
    return changed;
}

uint32_t GetSDTDataFromSectionData(ServiceInfoList* list, bool live) {
    void* p = nullptr;
    if (Section_GetSection(kSdtPid, DEMUX_FID_SDT_ACTUAL, &p) != 0 || p == nullptr) {
        BLD_WNG("SDT取得失敗\n");
        return 0;
    }
    const uint32_t r = CheckAndGetSDTData(list, static_cast<const sdt_t*>(p), live);
    Section_ReleaseSection(kSdtPid, DEMUX_FID_SDT_ACTUAL);
    return r;
}

uint32_t GetSDTOtherDataFromSectionData(ServiceInfoList* list, uint16_t tsid, bool live) {
    if (tsid == 0) return 0;
    void* p = nullptr;
    if (Section_GetOtherSection(tsid, DEMUX_FID_SDT_OTHER, &p) != 0 || p == nullptr) {
        BLD_WNG("SDT取得失敗\n");
        return 0;
    }
    const uint32_t r = CheckAndGetSDTData(list, static_cast<const sdt_t*>(p), live);
    Section_ReleaseOtherSection(tsid, DEMUX_FID_SDT_OTHER);
    return r;
}

uint32_t GetBITDataFromSectionDataToDerviceList(ServiceInfoList* list, bool live) {
    void* p = nullptr;
    // A missing BIT returns 0 without a log line, unlike the NIT and SDT readers.
    if (Section_GetSection(kBitPid, DEMUX_FID_BIT, &p) != 0 || p == nullptr) return 0;
    const bit_t* bit = static_cast<const bit_t*>(p);
    uint32_t changed = 0;
    for (const bitBroadcasterData_t* b = bit->broadcasters; b != nullptr; b = b->next) {
        if (b->serviceList == nullptr) continue;
        const uint32_t n = std::min<uint32_t>(b->serviceList->numberOfServiceData, kServiceListEntries);
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t sid = b->serviceList->serviceData[i].service_id;
            DtvServiceInfo* r = nullptr;
            for (uint32_t k = 0; k < kServiceListCapacity && list->services[k].service_id != 0; ++k)
                if (list->services[k].service_id == sid) {
                    r = &list->services[k];
                    break;
                }
            if (r == nullptr) {
                BLD_WNG("serviceId [0x%04X] の service が見つからなかった\n", sid);
                continue;
            }
            // The lock is taken for the write alone and only when the id differs, so an unchanged
            // BIT reports 0 and never locks.
            if (r->broadcaster_id != b->broadcaster_id) {
                lock_services(live);
                r->broadcaster_id = b->broadcaster_id;
                unlock_services(live);
                changed = 1;
            }
        }
    }
    Section_ReleaseSection(kBitPid, DEMUX_FID_BIT);
    return changed;
}

// A first pass decides which channels survive, a second copies them with their services into a
// fresh set whose lists then replace the old ones. Services are found by position, so they must be
// stored channel by channel and match each numberOfServiceData.
void scan_remove_duplicates(ScanWorkingSet* w) {
    const uint32_t n = std::min<uint32_t>(w->channels.count, kChannelListCapacity);
    bool valid[kChannelListCapacity];
    std::fill(valid, valid + kChannelListCapacity, true);
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!valid[i]) continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (!valid[j] || w->channels.channels[j].tsid != w->channels.channels[i].tsid) continue;
            any = true;
            // When a later copy has the better C/N, i is dropped and j is judged in its own turn.
            // With C/N 20, 25 and 22 for one tsid, slot 0 loses to slot 1, slot 1 beats slot 2,
            // and slot 1 remains.
            if (w->cn[i] < w->cn[j]) {
                valid[i] = false;
                break;
            }
            valid[j] = false;
        }
    }
    if (!any) return;
    // Being static and shared by all calls, it has to be cleared each time, and the function must
    // not run twice at once.
    static ScanWorkingSet out;
    scan_clear(&out);
    uint32_t firstService = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const DtvChannelInfo& ch = w->channels.channels[i];
        const uint32_t services = ch.numberOfServiceData;
        if (valid[i]) {
            const uint32_t slot = out.channels.count++;
            out.channels.channels[slot] = ch;
            out.cn[slot] = w->cn[i];
            out.ber[slot] = w->ber[i];
            for (uint32_t k = 0; k < services && firstService + k < w->services.count; ++k) {
                DtvServiceInfo s = w->services.services[firstService + k];
                // Slots close up when a channel is dropped, so each service must point at the new
                // slot. If slot 1 of three goes, the services of slot 2 change from 2 to 1.
                s.channelInfoIndex = static_cast<uint16_t>(slot);
                out.services.services[out.services.count++] = s;
            }
        }
        // Advances for dropped channels as well, otherwise the next kept channel would receive
        // their services.
        firstService += services;
    }
    w->channels = out.channels;
    w->services = out.services;
    std::memcpy(w->cn, out.cn, sizeof w->cn);
    std::memcpy(w->ber, out.ber, sizeof w->ber);
}

// Channels sharing a remote key are numbered together: own area 0, wide area next, then the others
// in list order. The others start at 2 if both own and wide exist, else at 1. Channels with a key
// outside 1 to 12 keep their branch number.
bool scan_assign_branches(ScanWorkingSet* w, uint8_t area, uint8_t wideArea) {
    bool overflow = false;
    const uint32_t n = std::min<uint32_t>(w->channels.count, kChannelListCapacity);
    for (uint8_t key = 1; key <= 12; ++key) {
        int32_t own = -1, wide = -1;
        uint32_t others[9];
        uint32_t nOthers = 0;
        for (uint32_t i = 0; i < n; ++i) {
            DtvChannelInfo& ch = w->channels.channels[i];
            if (ch.remote_control_key_id != key) continue;
            if (ch.area_code == area) own = int32_t(i);
            else if (ch.area_code == wideArea) wide = int32_t(i);
            else if (nOthers < 9) others[nOthers++] = i;
            else {
                ch.branch_number = 9;
                BLD_WNG("branch_number over 9!!!\n");
                overflow = true;
            }
        }
        if (own >= 0) w->channels.channels[own].branch_number = 0;
        if (wide >= 0) w->channels.channels[wide].branch_number = own >= 0 ? 1 : 0;
        uint32_t branch = (own >= 0 && wide >= 0) ? 2 : 1;
        for (uint32_t k = 0; k < nOthers; ++k, ++branch) {
            // A branch is a single digit. With own and wide present, nine others would need 2 to
            // 10, so the last is held at 9 and the overflow is reported.
            if (branch >= 10) {
                BLD_WNG("branch_number over 9!!!\n");
                overflow = true;
                w->channels.channels[others[k]].branch_number = 9;
            } else {
                w->channels.channels[others[k]].branch_number = static_cast<uint8_t>(branch);
            }
        }
    }
    for (uint32_t i = 0; i < w->services.count && i < kServiceListCapacity; ++i) {
        DtvServiceInfo& s = w->services.services[i];
        const uint8_t branch =
            s.channelInfoIndex < kChannelListCapacity ? w->channels.channels[s.channelInfoIndex].branch_number : 0;
        // Puts the branch in the thousands: branch 1 with number 11 gives 1011. This runs after
        // the loop over the keys because it reads the final branch numbers.
        s.fourColumnNumber = static_cast<uint16_t>(branch * 1000 + s.direct_selection_number);
    }
    return overflow;
}

uint32_t IsUpdateList(const ScanWorkingSet& w, const ChannelInfoList* channels,
                      const ServiceInfoList* services, bool mode3, bool syncFailed, uint8_t wave) {
    // Different counts mean an update unless mode3 is set; then an empty result, or a satellite
    // scan with a sync failure, leaves the existing list in place.
    if (w.channels.count != channels->count || w.services.count != services->count) {
        if (!mode3) return 1;
        if (w.channels.count == 0 || w.services.count == 0) {
            BLD_INF("no list -> not saved\n");
            return 0;
        }
        if (syncFailed && (wave == kWaveBs || wave == kWaveCs)) {
            BLD_INF("tuner sync failure occurred! (source=%d) -> not saved\n", wave);
            return 0;
        }
        return 1;
    }
    // The counts are equal here, so one index serves both lists. Entries are compared by position,
    // so another order counts as a change, while differing names, branch numbers or broadcaster
    // ids do not.
    for (uint32_t i = 0; i < w.channels.count && i < kChannelListCapacity; ++i)
        if (w.channels.channels[i].frequencyIndex != channels->channels[i].frequencyIndex ||
            w.channels.channels[i].numberOfServiceData != channels->channels[i].numberOfServiceData)
            return 1;
    for (uint32_t i = 0; i < w.services.count && i < kServiceListCapacity; ++i)
        if (w.services.services[i].service_id != services->services[i].service_id ||
            w.services.services[i].service_type != services->services[i].service_type)
            return 1;
    return 0;
}

void MergeSavedChannelList(ScanWorkingSet* w) {
    // Both locks are held throughout, channels before services as in SaveChannelList. The order
    // has to agree, or two tasks could wait for each other.
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    const ChannelInfoList* saved = DtvScannerLists_Channels(kWaveTr);
    const ServiceInfoList* savedServices = DtvScannerLists_Services(kWaveTr);
    uint32_t firstService = 0;
    const uint32_t n = std::min<uint32_t>(saved->count, kChannelListCapacity);
    for (uint32_t i = 0; i < n; ++i) {
        const DtvChannelInfo& old = saved->channels[i];
        const uint32_t services = old.numberOfServiceData;
        bool found = false;
        // The frequency index, not the tsid, identifies a channel here. A match keeps the newly
        // scanned data and takes over just the old branch number.
        for (uint32_t k = 0; k < w->channels.count; ++k)
            if (w->channels.channels[k].frequencyIndex == old.frequencyIndex) {
                w->channels.channels[k].branch_number = old.branch_number;
                BLD_INF("再スキャンでも取得されていた channel = %d\n", old.frequencyIndex);
                found = true;
                break;
            }
        if (!found) {
            BLD_INF("取得できていない周波数のサービスがあった channel = %d\n", old.frequencyIndex);
            if (w->channels.count >= kChannelListCapacity) {
                BLD_ERR("チャンネルリスト不足\n");
                break;
            }
            const uint32_t slot = w->channels.count++;
            DtvChannelInfo& added = w->channels.channels[slot];
            added = old;
            uint32_t taken = 0;
            for (uint32_t k = 0; k < services && firstService + k < savedServices->count; ++k) {
                if (w->services.count >= kServiceListCapacity) {
                    BLD_WNG("サービスリスト不足\n");
                    break;
                }
                DtvServiceInfo s = savedServices->services[firstService + k];
                s.channelInfoIndex = static_cast<uint16_t>(slot);
                w->services.services[w->services.count++] = s;
                ++taken;
            }
            // Holds the number really copied, so the count still matches the run if the service
            // list fills up. The merge then ends, as a further channel could not get its services.
            added.numberOfServiceData = static_cast<uint8_t>(taken);
            // With these values the kept channel loses to a copy of the same tsid with any C/N
            // above 0 if scan_remove_duplicates runs afterwards.
            w->cn[slot] = 0;
            w->ber[slot] = kScanBerMax;
            if (taken < services) break;
        }
        firstService += services;
    }
    DtvScannerLists_WriteUnlockServices();
    DtvScannerLists_WriteUnlockChannels();
}

namespace {

// Whether two TS names differ, each read up to its first zero byte.
bool ts_name_differs(const DtvChannelInfo& a, const DtvChannelInfo& b) {
    // Different lengths settle it at once; otherwise bytes behind the first zero are ignored.
    if (a.TsNameLen != b.TsNameLen) return true;
    const size_t na = strnlen(reinterpret_cast<const char*>(a.TsName), sizeof a.TsName);
    const size_t nb = strnlen(reinterpret_cast<const char*>(b.TsName), sizeof b.TsName);
    return na != nb || std::memcmp(a.TsName, b.TsName, na) != 0;
}

}  // namespace

uint32_t UpdateTrChannelFromNIT() {
    void* p = nullptr;
    if (Section_GetSection(kNitPid, DEMUX_FID_NIT_ACTUAL, &p) != 0 || p == nullptr) {
        BLD_WNG("NIT取得失敗\n");
        return 0;
    }
    const nit_t* nit = static_cast<const nit_t*>(p);
    if (!scan_nit_usable(nit, kWaveTr)) {
        BLD_WNG("必要なdescriptorを持っていないNITを取得した!\n");
        Section_ReleaseSection(kNitPid, DEMUX_FID_NIT_ACTUAL);
        return 0;
    }
    // Terrestrial networks give the stream the network's id as its tsid as well.
    const uint16_t tsid = nit->tsData->original_network_id;
    if (tsid == 0) {  // would match the first free slot
        Section_ReleaseSection(kNitPid, DEMUX_FID_NIT_ACTUAL);
        return 0;
    }
    // Only its stream part is used; the whole set is too large for a task's stack.
    const std::unique_ptr<ScanWorkingSet> set = std::make_unique<ScanWorkingSet>();
    ScanWorkingSet& w = *set;
    scan_clear(&w);
    uint32_t changed = 0;
    DtvScannerLists_WriteLockChannels();
    DtvScannerLists_WriteLockServices();
    ChannelInfoList* channels = DtvScannerLists_Channels(kWaveTr);
    ServiceInfoList* services = DtvScannerLists_Services(kWaveTr);
    DtvChannelInfo* old = nullptr;
    uint32_t slot = 0;
    const uint32_t found = DtvScanner_GetChannelInfoFromChannelList(&old, channels, tsid, &slot);
    // Result 2 is a free slot and 0 a full list without the tsid; in both cases nothing is added.
    // A slot at or past the count is refused too, since it is not part of the list.
    if (found != 1 || slot >= channels->count) {
        if (found != 0) BLD_INF("チャンネル情報が見つからなかった [0x%04X]\n", tsid);
        else BLD_ERR("チャンネルリスト不足\n");
    } else {
        DtvChannelInfo fresh;
        scan_nit_entry(&w, &fresh, slot, nit->tsData, kWaveTr);
        // scan_nit_entry has reset these three for a terrestrial channel, so the values already in
        // the list are carried over.
        fresh.frequencyIndex = old->frequencyIndex;
        fresh.branch_number = old->branch_number;
        fresh.frequencyMHz = old->frequencyMHz;

        // The channel's services sit together in the list; a channel without any takes its
        // new ones where the services of the following channels begin.
        const uint32_t count = std::min<uint32_t>(services->count, kServiceListCapacity);
        uint32_t first = count;
        // Relies on services being sorted by channelInfoIndex. For slot 2 and the indexes 0, 0, 1,
        // 3, 3 it stops at position 3, where the services of channel 2 belong.
        for (uint32_t i = 0; i < count; ++i)
            if (services->services[i].channelInfoIndex >= slot) {
                first = i;
                break;
            }
        uint32_t oldN = 0;
        while (first + oldN < count && services->services[first + oldN].channelInfoIndex == slot) ++oldN;
        uint32_t newN = 0;
        while (newN < kScanStreamServices && w.stream[newN].service_id != 0) ++newN;
        // Keep what fits in the list.
        const uint32_t room = kServiceListCapacity - (count - oldN);
        // The channel's old run may be reused: with 298 services, 2 of them from this channel,
        // room is 300 - 296 = 4, so a fifth new service is cut.
        if (newN > room) {
            BLD_WNG("サービスリスト不足\n");
            newN = room;
        }
        fresh.numberOfServiceData = static_cast<uint8_t>(newN);

        bool differs = newN != oldN;
        for (uint32_t i = 0; i < newN && !differs; ++i) {
            const DtvServiceInfo& a = w.stream[i];
            const DtvServiceInfo& b = services->services[first + i];
            differs = a.channelInfoIndex != b.channelInfoIndex || a.service_id != b.service_id ||
                      a.direct_selection_number != b.direct_selection_number || a.service_type != b.service_type;
        }
        if (newN > 0 && differs) {
            // Built completely before the list is moved, because names and broadcaster ids are
            // still read from the old run, which the moves below overwrite.
            DtvServiceInfo added[kScanStreamServices];
            for (uint32_t i = 0; i < newN; ++i) {
                added[i] = w.stream[i];
                added[i].fourColumnNumber =
                    static_cast<uint16_t>(fresh.branch_number * 1000 + added[i].direct_selection_number);
                // The NIT names no service: a service that stays keeps what the SDT and the
                // BIT gave it until they refine it again.
                for (uint32_t k = 0; k < oldN; ++k) {
                    const DtvServiceInfo& was = services->services[first + k];
                    if (was.service_id != added[i].service_id) continue;
                    added[i].service_name_length = was.service_name_length;
                    std::memcpy(added[i].service_name, was.service_name, sizeof was.service_name);
                    added[i].broadcaster_id = was.broadcaster_id;
                    break;
                }
            }
            // Widens or narrows the run to newN. With count 10, first 4, oldN 2 and newN 3, the
            // four records from position 6 move to 7 and total becomes 11. The ranges can overlap,
            // hence memmove.
            std::memmove(&services->services[first + newN], &services->services[first + oldN],
                         (count - first - oldN) * sizeof(DtvServiceInfo));
            std::memcpy(&services->services[first], added, newN * sizeof(DtvServiceInfo));
            const uint32_t total = count - oldN + newN;
            // After a run has shrunk, the freed slots at the end are zeroed, so searches that stop
            // at service id 0 still end at the right place.
            for (uint32_t i = total; i < count; ++i) services->services[i] = DtvServiceInfo{};
            services->count = total;
            changed = 1;
        }
        // With no service from the NIT the channel keeps its services and their count.
        if (newN == 0) fresh.numberOfServiceData = old->numberOfServiceData;
        if (fresh.numberOfServiceData != old->numberOfServiceData || ts_name_differs(fresh, *old)) {
            *old = fresh;
            changed = 1;
        }
    }
    DtvScannerLists_WriteUnlockServices();
    DtvScannerLists_WriteUnlockChannels();
    Section_ReleaseSection(kNitPid, DEMUX_FID_NIT_ACTUAL);
    // SaveTrChannelList takes both write locks itself, so it may run only after they are released.
    if (changed != 0) SaveTrChannelList();
    return changed;
}

bool scan_background_update(uint8_t wave, uint32_t filter, uint16_t tsid, bool autoChannelSwitch) {
    if (wave < kWaveTr || wave > kWaveCs) return false;
    // The terrestrial NIT update does its own saving and therefore returns before the save code
    // below.
    if (filter == DEMUX_FID_NIT_ACTUAL)
        return wave == kWaveTr && autoChannelSwitch && UpdateTrChannelFromNIT() != 0;
    ServiceInfoList* live = DtvScannerLists_Services(wave);
    uint32_t changed = 0;
    switch (filter) {
        case DEMUX_FID_BIT: changed = GetBITDataFromSectionDataToDerviceList(live, true); break;
        case DEMUX_FID_SDT_ACTUAL: changed = GetSDTDataFromSectionData(live, true); break;
        case DEMUX_FID_SDT_OTHER:
            if (wave != kWaveTr) changed = GetSDTOtherDataFromSectionData(live, tsid, true);
            break;
        default: return false;
    }
    if (changed == 0) return false;
    if (wave == kWaveTr) {
        SaveTrChannelList();
    } else if (filter == DEMUX_FID_BIT) {
        if (wave == kWaveBs) SaveBsChannelList();
        else SaveCsChannelList();
    } else if (wave == kWaveBs) {
        // After a name change the satellite lists are saved and then loaded again; a broadcaster
        // change above is only saved.
        SaveBsChannelList();
        LoadBsChannelList();
    } else {
        SaveCsChannelList();
        LoadCsChannelList();
    }
    return true;
}
