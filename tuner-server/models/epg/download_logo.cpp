// The three logo lists (terrestrial, BS, CS): terrestrial logos from the SDT and the CDT, the
// BS/CS download announcement from the SDTT, the storing of downloaded logo modules, the
// stored forms and the get/release pair of the media server's virtual files.
#include <algorithm>
#include <cstring>
#include <new>

#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/epg/download_internal.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace download {

namespace {

constexpr const char* kTrSaved = "/data/Download_TR_LogoDataList.data";
constexpr const char* kBsSaved = "/data/Download_BS_LogoDataList.data";
constexpr const char* kCsSaved = "/data/Download_CS_LogoDataList.data";
constexpr const char* kBsResource = "defaultResource/logo_bs.res";
constexpr const char* kCsResource = "defaultResource/logo_cs.res";
constexpr uint32_t kTrHeader = offsetof(TrLogoList, image);
constexpr uint32_t kBsHeader = offsetof(BsLogoList, image);

// The wave that a get of -1 resolved, per calling thread, for the matching release.
thread_local int32_t t_resolved_wave = 0;

bool slot_of(uint32_t type, uint16_t* offset, uint32_t* room) {
    if (type == 2) {
        *offset = kLogoSlotType2;
        *room = kLogoSlotType2Size;
        return true;
    }
    if (type == 5) {
        *offset = kLogoSlotType5;
        *room = kLogoSlotType5Size;
        return true;
    }
    return false;
}

// Copies an image into its record's slot; an image longer than the slot is dropped.
bool put_image(LogoImage& rec, uint32_t type, const uint8_t* data, uint32_t size) {
    uint16_t offset = 0;
    uint32_t room = 0;
    if (!slot_of(type, &offset, &room)) return false;
    if (size > room) {
        DL_LOG("[WARN] logo_id = 0x%04X type %u: image of %u bytes does not fit its slot of %u\n",
               rec.logo_id, unsigned(type), unsigned(size), unsigned(room));
        return false;
    }
    rec.pair[type][0] = offset;
    rec.pair[type][1] = static_cast<uint16_t>(size);
    if (size) std::memcpy(rec.data + offset, data, size);
    return true;
}

void empty_tr(TrLogoList* l) {
    std::memset(l, 0, sizeof *l);
    for (LogoEntry& e : l->table) e.service_id = 0xFFFF;
}
void empty_bs(BsLogoList* l) {
    std::memset(l, 0, sizeof *l);
    for (LogoEntry& e : l->table) e.service_id = 0xFFFF;
}

// Open addressing from service_id & 0x1FF upward: the entry holding the service, or the first
// free one; -1 when all 512 are taken by others.
int32_t GetLogoIdTableIdx(const TrLogoList* l, uint16_t service_id, bool* found) {
    *found = false;
    // 0xFFFF marks a free entry: it names no service, and would otherwise match the first
    // free entry and its record 0.
    if (service_id == 0xFFFF) return -1;
    uint32_t at = service_id & 0x1FF;
    for (uint32_t probe = 0; probe < kTrTableEntries; ++probe, at = (at + 1) % kTrTableEntries) {
        if (l->table[at].service_id == service_id) {
            *found = true;
            return int32_t(at);
        }
        if (l->table[at].service_id == 0xFFFF) return int32_t(at);
    }
    DL_LOG("service_id = 0x%04X LogoメモリFULL\n", service_id);
    return -1;
}

// The record of (logo_id, network_id); with `make`, a new one when absent and room is left.
// Returns the index, kTrImages when there is none.
uint32_t GetTrLogoDataIdx(TrLogoList* l, uint16_t logo_id, uint16_t network_id, bool make, bool* found) {
    *found = false;
    const uint32_t n = std::min<uint32_t>(l->count, kTrImages);
    for (uint32_t i = 0; i < n; ++i) {
        if (l->image[i].logo_id == logo_id && l->image[i].network_id == network_id) {
            *found = true;
            return i;
        }
    }
    if (n >= kTrImages) {
        DL_LOG("logo_id = 0x%04X LogoDataFULL!!!\n", logo_id);
        return kTrImages;
    }
    if (!make) return kTrImages;
    LogoImage& rec = l->image[n];
    std::memset(&rec, 0, sizeof rec);
    rec.logo_id = logo_id;
    rec.network_id = network_id;
    rec.version = 0xFFFF;
    l->count = n + 1;
    return n;
}

void LoadInitialLogo(const char* resource, BsLogoList* list) {
    empty_bs(list);
    uint32_t size = 0;
    pd_resource_t r = DRTPF_PD_ResourceReader_open(resource, &size);
    if (!r) {
        DL_LOG("DRTPF_PD_ResourceReader_open(%s) failed\n", resource);
        return;
    }
    if (size > sizeof(BsLogoList)) {
        DL_LOG("invalid data length %u (> %u)\n", unsigned(size), unsigned(sizeof(BsLogoList)));
    } else if (size > 0) {
        std::memset(list, 0, sizeof *list);
        if (DRTPF_PD_ResourceReader_read(r, list, size) != int32_t(size)) {
            DL_LOG("DRTPF_PD_ResourceReader_read(%s) failed\n", resource);
            std::memset(list, 0, sizeof *list);
        }
    }
    DRTPF_PD_ResourceReader_close(r);
    if (list->count > kBsImages) {
        DL_LOG("[WARN] %s: %u image records, the list holds %u\n", resource, unsigned(list->count),
               unsigned(kBsImages));
        list->count = kBsImages;
    }
}

const char* saved_name(uint32_t wave) { return wave == 1 ? kTrSaved : wave == 2 ? kBsSaved : kCsSaved; }
uint32_t save_bit(uint32_t wave) { return wave == 1 ? kSaveTrLogo : wave == 2 ? kSaveBsLogo : kSaveCsLogo; }

}  // namespace

_pmo_rwl_t* LogoLock(uint32_t wave) {
    Model& m = model();
    switch (wave) {
        case 1: return &m.trLogoData_lock;
        case 2: return &m.bsLogoData_lock;
        case 3: return &m.csLogoData_lock;
        default: return nullptr;
    }
}
BsLogoList* BsCsList(uint32_t wave) { return wave == 2 ? model().bs : wave == 3 ? model().cs : nullptr; }

bool AllocLogoLists() {
    Model& m = model();
    if (!m.bs) m.bs = new (std::nothrow) BsLogoList;
    if (!m.cs) m.cs = new (std::nothrow) BsLogoList;
    if (!m.tr) m.tr = new (std::nothrow) TrLogoList;
    if (!m.bs || !m.cs || !m.tr) return false;
    EmptyLogoLists();
    return true;
}

// Each list goes under its write lock: a reader between get and release keeps its list.
void FreeLogoLists() {
    Model& m = model();
    pmo_rwl_write_lock(&m.trLogoData_lock);
    delete m.tr;
    m.tr = nullptr;
    pmo_rwl_write_unlock(&m.trLogoData_lock);
    pmo_rwl_write_lock(&m.bsLogoData_lock);
    delete m.bs;
    m.bs = nullptr;
    pmo_rwl_write_unlock(&m.bsLogoData_lock);
    pmo_rwl_write_lock(&m.csLogoData_lock);
    delete m.cs;
    m.cs = nullptr;
    pmo_rwl_write_unlock(&m.csLogoData_lock);
}

void EmptyLogoLists() {
    Model& m = model();
    for (uint32_t wave = 1; wave <= 3; ++wave) {
        if (!LogoLock(wave)) continue;
        pmo_rwl_write_lock(LogoLock(wave));
        if (wave == 1 && m.tr) empty_tr(m.tr);
        if (wave != 1 && BsCsList(wave)) empty_bs(BsCsList(wave));
        pmo_rwl_write_unlock(LogoLock(wave));
    }
}

void InitLogoDataOneMode(uint32_t wave) {
    Model& m = model();
    _pmo_rwl_t* lock = LogoLock(wave);
    if (!lock) return;
    pmo_rwl_write_lock(lock);
    if (wave == 1) {
        if (m.tr) empty_tr(m.tr);
    } else if (BsLogoList* l = BsCsList(wave)) {
        LoadInitialLogo(wave == 2 ? kBsResource : kCsResource, l);
    }
    pmo_rwl_write_unlock(lock);
}

void InitLogoData() {
    InitLogoDataOneMode(2);
    InitLogoDataOneMode(3);
    InitLogoDataOneMode(1);
}

void LoadLogoListOneMode(uint32_t wave) {
    Model& m = model();
    _pmo_rwl_t* lock = LogoLock(wave);
    if (!lock) {
        DL_LOG("引数不正\n");
        InitLogoData();
        return;
    }
    uint32_t length = 0;
    if (!MacPD_isExistSavedData(saved_name(wave), &length) || length == 0) {
        DL_LOG("Logoデータが見つからない [%d]\n", int(wave));
        InitLogoDataOneMode(wave);
        SendSubTaskRequest(save_bit(wave));
        return;
    }
    pmo_rwl_write_lock(lock);
    uint32_t got = 0;
    if (wave == 1) {
        empty_tr(m.tr);
        MacPD_LoadData(saved_name(wave), m.tr, sizeof(TrLogoList), &got);
        const uint32_t fit = got < kTrHeader ? 0 : (got - kTrHeader) / sizeof(LogoImage);
        if (got < kTrHeader || m.tr->count > std::min(fit, kTrImages)) {
            DL_LOG("[WARN] stored terrestrial list of %u bytes holds %u records\n", unsigned(got),
                   unsigned(m.tr->count));
            m.tr->count = std::min(fit, kTrImages);
        }
    } else {
        BsLogoList* l = BsCsList(wave);
        empty_bs(l);
        MacPD_LoadData(saved_name(wave), l, sizeof(BsLogoList), &got);
        const uint32_t fit = got < kBsHeader ? 0 : (got - kBsHeader) / sizeof(LogoImage);
        if (got < kBsHeader || l->count > std::min(fit, kBsImages)) {
            DL_LOG("[WARN] stored list %d of %u bytes holds %u records\n", int(wave), unsigned(got),
                   unsigned(l->count));
            l->count = std::min(fit, kBsImages);
        }
    }
    pmo_rwl_write_unlock(lock);
}

void SaveLogoListOneMode(uint32_t wave) {
    Model& m = model();
    _pmo_rwl_t* lock = LogoLock(wave);
    if (!lock) return;
    pmo_rwl_read_lock(lock);
    if (wave == 1) {
        const uint32_t n = std::min<uint32_t>(m.tr->count, kTrImages);
        MacPD_SaveData(kTrSaved, m.tr, kTrHeader + n * uint32_t(sizeof(LogoImage)));
    } else {
        const BsLogoList* l = BsCsList(wave);
        const uint32_t n = std::min<uint32_t>(l->count, kBsImages);
        MacPD_SaveData(saved_name(wave), l, kBsHeader + n * uint32_t(sizeof(LogoImage)));
    }
    pmo_rwl_read_unlock(lock);
}

void HandleSdt(const _event_t&) {
    Model& m = model();
    void* p = nullptr;
    if (Section_GetSection(0x11, 7, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] SDT取得失敗\n");
        return;
    }
    struct SdtLogo {
        uint16_t service_id, logo_id, logo_version, download_data_id;
        uint8_t logo_transmission_type;
    } list[SECTION_SERVICES_MAX];
    uint32_t n = 0;
    const sdt_t& sdt = *static_cast<const sdt_t*>(p);
    const uint16_t onid = sdt.original_network_id;
    for (uint32_t i = 0; i < sdt.numberOfServiceData && i < SECTION_SERVICES_MAX; ++i) {
        const logo_transmission_descriptor_t* d = sdt.serviceData[i].logoTransmission;
        if (!d) continue;
        SdtLogo& s = list[n++];
        s.service_id = sdt.serviceData[i].service_id;
        s.logo_id = d->logo_id;
        s.logo_transmission_type = d->logo_transmission_type;
        s.logo_version = d->logo_transmission_type == 1 ? d->logo_version : 0xFFFF;
        s.download_data_id = d->logo_transmission_type == 1 ? d->download_data_id : 0;
    }
    Section_ReleaseSection(0x11, 7);

    bool marked = false;
    pmo_rwl_write_lock(&m.trLogoData_lock);
    TrLogoList* l = m.tr;
    for (uint32_t i = 0; i < n; ++i) {
        const SdtLogo& s = list[i];
        if (s.logo_transmission_type != 1 && s.logo_transmission_type != 2) continue;
        bool in_table = false;
        const int32_t at = GetLogoIdTableIdx(l, s.service_id, &in_table);
        if (at < 0) continue;  // the table is full: the service is dropped (logged)
        LogoEntry& entry = l->table[at];
        bool point = false;
        if (!in_table) {
            entry.service_id = s.service_id;
            point = true;
        } else if (entry.logo_id != s.logo_id || entry.version != s.logo_version) {
            point = true;
        } else if (s.logo_transmission_type == 1) {
            bool found = false;
            const uint32_t idx = GetTrLogoDataIdx(l, s.logo_id, onid, false, &found);
            if (found && l->image[idx].version != entry.version)
                DL_LOG("保存しているロゴデータが古い\n");
            else if (!found)
                point = true;
        }
        if (!point) continue;
        entry.logo_id = s.logo_id;
        entry.version = s.logo_version;
        entry.network_id = onid;
        bool found = false;
        const uint32_t idx = GetTrLogoDataIdx(l, s.logo_id, onid, true, &found);
        entry.index = idx < kTrImages ? static_cast<uint16_t>(idx) : 0xFFFF;
        marked = true;
    }
    pmo_rwl_write_unlock(&m.trLogoData_lock);
    if (marked) m.isNeedSaveTrLogoList = true;
    const uint64_t cdt[] = {0x29, 23, 1200000, 1, 0};
    SendRequestEvent(DEMUX_REQUEST_START_FILTER, cdt, 5);
}

void HandleCdt(const _event_t& e) {
    Model& m = model();
    const uint16_t ext = static_cast<uint16_t>(e.params[4]);
    void* p = nullptr;
    bool stored = false;
    if (Section_GetSubTable(ext, 23, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] CDT取得失敗\n");
    } else {
        const cdt_t& cdt = *static_cast<const cdt_t*>(p);
        bool touched[kTrImages] = {};
        uint16_t version[kTrImages] = {};
        bool bad = false;
        pmo_rwl_write_lock(&m.trLogoData_lock);
        TrLogoList* l = m.tr;
        for (uint32_t s = 0; s < cdt.numberOfData && s < 256; ++s) {
            const cdtData_t* d = cdt.data[s];
            if (!d) {
                DL_LOG("取得CDTデータ不正\n");
                bad = true;
                break;
            }
            bool found = false;
            const uint32_t idx = GetTrLogoDataIdx(l, d->logo_id, d->original_network_id, false, &found);
            if (!found) {
                if (idx < kTrImages) DL_LOG("[WARN] CDTで、SDTに無いlogoIdを取得した\n");
                continue;
            }
            LogoImage& rec = l->image[idx];
            if (d->logo_version == rec.version) continue;
            if (d->logo_type != 2 && d->logo_type != 5) continue;
            if (!d->data && d->data_size) continue;
            if (put_image(rec, d->logo_type, d->data, d->data_size)) {
                touched[idx] = true;
                version[idx] = d->logo_version;
                stored = true;
            }
        }
        // Versions are set once every section is in: the other logo type of the same record
        // in a later section must not look stored already.
        for (uint32_t i = 0; i < kTrImages; ++i)
            if (touched[i]) l->image[i].version = version[i];
        pmo_rwl_write_unlock(&m.trLogoData_lock);
        Section_ReleaseSubTable(p, 23);
        if (stored && !bad) {
            m.isNeedSaveTrLogoList = true;
            const uint64_t result[] = {e.params[0]};
            SendNotifyEvent(M_NOTIFY_LOGO_UPDATED, result, 1);
        } else if (stored) {
            m.isNeedSaveTrLogoList = true;
        }
    }
    if (m.isNeedSaveTrLogoList) {
        SendSubTaskRequest(kSaveTrLogo);
        m.isNeedSaveTrLogoList = false;
    }
}

void HandleLogoSdtt(const _event_t& e) {
    const uint16_t ext = static_cast<uint16_t>(e.params[4]);
    void* p = nullptr;
    if (Section_GetSubTable(ext, 19, &p) != 0 || p == nullptr) {
        DL_LOG("[WARN] SDTT取得失敗\n");
        return;
    }
    const sdtt_t& t = *static_cast<const sdtt_t*>(p);
    const sdttContentsData_t* content = t.num_of_contents > 0 ? t.contents[0] : nullptr;
    const download_content_descriptor_t* dcd =
        content && content->numberOfDownloadContent > 0 && content->downloadContent ? content->downloadContent[0]
                                                                                    : nullptr;
    if (!dcd) {
        DL_LOG("[WARN]  SDTTに必要なdescriptorが無かった\n");
        Section_ReleaseSubTable(p, 19);
        return;
    }
    const uint32_t wave = t.model_id == 0xFE ? 2 : t.model_id == 0xFC ? 3 : 0;
    if (wave == 0) {
        DL_LOG("model_id 不正 [0x%04X]\n", t.model_id);
        Section_ReleaseSubTable(p, 19);
        return;
    }
    BsLogoList* l = BsCsList(wave);
    pmo_rwl_write_lock(LogoLock(wave));
    const bool change = l->list_version != content->new_version;
    if (change) {
        DL_LOG("version 0x%04X -> 0x%04X\n", l->list_version, content->new_version);
        l->info.network_id = t.original_network_id;
        l->info.ts_id = t.transport_stream_id;
        l->info.service_id = t.service_id;
        l->info.target_version = content->target_version;
        l->info.new_version = content->new_version;
        l->info.component_tag = dcd->component_tag;
        l->info.download_id = dcd->download_id;
        l->info.valid = 1;
    }
    pmo_rwl_write_unlock(LogoLock(wave));
    if (change)
        SendSubTaskRequest(save_bit(wave));
    else
        DL_LOG(" Logo NOT need update : [0x%04x]\n", content->new_version);
    Section_ReleaseSubTable(p, 19);
}

bool StoreLogoModule(BsLogoList* list, const uint8_t* module, uint32_t size) {
    // Every count and size comes from the air: each read is bounded by the module.
    uint32_t at = 0;
    auto has = [&](uint32_t n) { return at + n <= size; };
    auto u16 = [&](uint32_t pos) { return uint16_t((module[pos] << 8) | module[pos + 1]); };
    if (!has(3)) return false;
    const uint8_t type = module[0];
    const uint16_t logos = u16(1);
    at = 3;
    if (type != 2 && type != 5) return true;  // no slot for the other types
    const uint32_t wave = list == model().bs ? 2 : 3;
    pmo_rwl_write_lock(LogoLock(wave));
    bool ok = true;
    for (uint32_t i = 0; i < logos; ++i) {
        if (!has(3)) {
            ok = false;
            break;
        }
        const uint16_t logo_id = u16(at) & 0x1FF;
        const uint8_t services = module[at + 2];
        at += 3;
        if (!has(6u * services + 2)) {
            ok = false;
            break;
        }
        const uint32_t svc = at;
        at += 6u * services;
        const uint16_t data_size = u16(at);
        at += 2;
        if (!has(data_size)) {
            ok = false;
            break;
        }
        const uint8_t* data = module + at;
        at += data_size;
        if (services == 0) continue;
        const uint16_t onid = u16(svc);
        uint32_t idx = kBsImages;
        const uint32_t n = std::min<uint32_t>(list->count, kBsImages);
        for (uint32_t r = 0; r < n; ++r) {
            if (list->image[r].logo_id == logo_id && list->image[r].network_id == onid) {
                idx = r;
                break;
            }
        }
        if (idx == kBsImages) {
            if (n >= kBsImages) {
                DL_LOG("logo_id = 0x%04X LogoDataFULL!!!\n", logo_id);
                DL_LOG("Logoデータが一杯\n");
                continue;
            }
            idx = n;
            std::memset(&list->image[idx], 0, sizeof(LogoImage));
            list->count = n + 1;
        }
        LogoImage& rec = list->image[idx];
        rec.logo_id = logo_id;
        rec.network_id = onid;
        if (!put_image(rec, type, data, data_size)) continue;
        for (uint32_t s = 0; s < services; ++s) {
            const uint16_t s_onid = u16(svc + 6 * s);
            const uint16_t sid = u16(svc + 6 * s + 4);
            if (sid > 999) continue;
            list->table[sid] = {sid, s_onid, logo_id, list->info.new_version, static_cast<uint16_t>(idx), 0};
        }
    }
    pmo_rwl_write_unlock(LogoLock(wave));
    if (!ok) DL_LOG("[WARN] logo module of %u bytes ends inside a logo\n", unsigned(size));
    return ok;
}

void CompleteLogoDownload(BsLogoList* list) {
    const uint32_t wave = list == model().bs ? 2 : 3;
    pmo_rwl_write_lock(LogoLock(wave));
    list->info.valid = 0;
    list->list_version = list->info.new_version;
    pmo_rwl_write_unlock(LogoLock(wave));
    SendSubTaskRequest(save_bit(wave));
}

}  // namespace download

using namespace download;

uint32_t DRT_Model_Download_GetLogoDataOfAMode(uint16_t service_id, uint32_t type, const uint8_t** out_data,
                                               int32_t wave) {
    if (out_data) *out_data = nullptr;
    if (type != 2 && type != 5) {
        DL_LOG("引数不正 type [%d]\n", int(type));
        return 0;
    }
    _pmo_rwl_t* lock = wave >= 1 && wave <= 3 ? LogoLock(uint32_t(wave)) : nullptr;
    if (!lock) {
        DL_LOG("引数不正 mode [%d]\n", int(wave));
        return 0;
    }
    pmo_rwl_read_lock(lock);  // held on return, until the release
    Model& m = model();
    const LogoImage* rec = nullptr;
    if (wave == 1) {
        if (!m.tr) return 0;
        bool found = false;
        const int32_t at = GetLogoIdTableIdx(m.tr, service_id, &found);
        if (at < 0 || !found) return 0;
        const LogoEntry& e = m.tr->table[at];
        if (e.index >= std::min<uint32_t>(m.tr->count, kTrImages)) return 0;
        rec = &m.tr->image[e.index];
    } else {
        const BsLogoList* l = BsCsList(uint32_t(wave));
        if (!l) return 0;
        if (service_id > 999) {
            DL_LOG("引数不正 mode [%d]\n", int(wave));
            return 0;
        }
        // An entry counts only when it names this service and a record in use: the zero
        // entries of an all-zero initial list would otherwise all point at record 0 once a
        // download has filled it.
        const LogoEntry& e = l->table[service_id];
        if (e.service_id == 0xFFFF || e.service_id != service_id ||
            e.index >= std::min<uint32_t>(l->count, kBsImages))
            return 0;
        rec = &l->image[e.index];
    }
    if (rec->version == 0xFFFF) {
        DL_LOG("データが取得されていない\n");
        return 0;
    }
    const uint32_t offset = rec->pair[type][0], size = rec->pair[type][1];
    if (size == 0 || offset + size > kLogoDataArea) return 0;
    if (out_data) *out_data = rec->data + offset;
    return size;
}

uint32_t DRT_Model_Download_GetLogoData(uint16_t service_id, uint32_t type, const uint8_t** out_data,
                                        int32_t wave) {
    if (wave == -1) {
        wave = model_peer_input_source();
        // The release of -1 frees this wave, whatever the input source is by then.
        if (type == 2 || type == 5) t_resolved_wave = wave;
    }
    return DRT_Model_Download_GetLogoDataOfAMode(service_id, type, out_data, wave);
}

uint32_t DRT_Model_Download_ReleaseLogoDataOfAMode(int32_t wave) {
    _pmo_rwl_t* lock = wave >= 1 && wave <= 3 ? LogoLock(uint32_t(wave)) : nullptr;
    if (!lock) return 0;
    pmo_rwl_read_unlock(lock);
    return 1;
}

uint32_t DRT_Model_Download_ReleaseLogoData(int32_t wave) {
    if (wave == -1) {
        wave = t_resolved_wave;
        t_resolved_wave = 0;
    }
    return DRT_Model_Download_ReleaseLogoDataOfAMode(wave);
}

void PrintLogoListOneMode(uint32_t wave) {
    Model& m = model();
    _pmo_rwl_t* lock = LogoLock(wave);
    if (!lock) return;
    pmo_rwl_read_lock(lock);
    if (wave == 1 && m.tr) {
        pmo_printf("TR logo list: %u records\n", unsigned(m.tr->count));
        for (uint32_t i = 0; i < kTrTableEntries; ++i) {
            const LogoEntry& e = m.tr->table[i];
            if (e.service_id != 0xFFFF)
                pmo_printf("  service 0x%04x network 0x%04x logo 0x%03x version 0x%04x record %u\n",
                           e.service_id, e.network_id, e.logo_id, e.version, e.index);
        }
    } else if (const BsLogoList* l = BsCsList(wave)) {
        pmo_printf("%s logo list: version 0x%04x, %u records, download %s (ts 0x%04x id 0x%08x)\n",
                   wave == 2 ? "BS" : "CS", l->list_version, unsigned(l->count),
                   l->info.valid ? "wanted" : "none", l->info.ts_id, unsigned(l->info.download_id));
    }
    pmo_rwl_read_unlock(lock);
}
