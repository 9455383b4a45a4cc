/*
 * Holds the channel and service lists of the three waves in memory and lends them to readers under
 * a read lock that the reader must release. Instance 0 loads and saves them in storage and sends
 * saved lists to the other instances, which fetch theirs from instance 0 when loading. A list
 * image is a 4-byte count followed by that many fixed-size records, and images from outside are
 * checked against this form. Writers needing both lists lock channels first. The rest answers band
 * and area queries, prints the lists and posts a mail notice.
 */
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"

#include <cstring>
#include <vector>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/models/core/debug_shell.h"
#include "tuner-server/models/core/mail_storage.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

// __func__ and __LINE__ expand where the macro is used, so the log names the calling function. The
// newline is added here, so formats carry none.
#define SCAN_LOG(level, tag, fmt, ...)                                                      \
    do {                                                                                    \
        if (model_log_level(DRTPF_MODULE_DTVSCANNER) >= (level))                            \
            pmo_printf("%s_%4d: [" tag "] " fmt "\n", __func__, __LINE__, ##__VA_ARGS__);   \
    } while (0)
#define SCAN_ERR(fmt, ...) SCAN_LOG(1, "ERR", fmt, ##__VA_ARGS__)
#define SCAN_WNG(fmt, ...) SCAN_LOG(2, "WNG", fmt, ##__VA_ARGS__)
#define SCAN_INF(fmt, ...) SCAN_LOG(3, "INF", fmt, ##__VA_ARGS__)

namespace {

constexpr uint32_t kBadArgument = 0x80000001u;

// What differs between the waves. The two list types travel with an image and have to match the
// decoding in DRTPF_Model_DtvScanner_SaveList, where an odd type means channels.
struct WaveNames {
    const char* channels;
    const char* services;
    const char* label;  // for the warnings of the other instances ("", "Bs", "Cs")
    uint32_t channelType, serviceType;
};
// Indexed by wave - 1 like g_channels and g_services, so the order has to stay terrestrial, BS,
// CS.
const WaveNames kNames[3] = {
    {"/data/TRChannelInfoList.dat", "/data/TRServiceInfoList.dat", "", kListTypeTrChannels,
     kListTypeTrServices},
    {"/data/BSChannelInfoList.dat", "/data/BSServiceInfoList.dat", "Bs", kListTypeBsChannels,
     kListTypeBsServices},
    {"/data/CSChannelInfoList.dat", "/data/CSServiceInfoList.dat", "Cs", kListTypeCsChannels,
     kListTypeCsServices},
};

// The six lists live for the whole process; only the locks are set up again by a reset.
ChannelInfoList g_channels[3];
ServiceInfoList g_services[3];
// Usable before the first Initialize (a reader that comes early finds empty lists).
_pmo_rwl_t channelList_lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};
_pmo_rwl_t serviceList_lock = {PTHREAD_COND_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};
// True from the start because the two locks above are statically initialised; the first init_locks
// therefore destroys them before setting them up again.
bool g_locks_ready = true;
void (*g_reset_hook)(uint8_t) = nullptr;

bool valid_wave(uint32_t wave) { return wave >= 1 && wave <= 3; }

// Replaces both locks, so no task may hold or wait for either of them during the call.
void init_locks() {
    if (g_locks_ready) {
        pmo_rwl_destroy(&channelList_lock);
        pmo_rwl_destroy(&serviceList_lock);
    }
    pmo_rwl_init(&channelList_lock);
    pmo_rwl_init(&serviceList_lock);
    g_locks_ready = true;
}

bool own_instance_zero() { return TunerIFProxy_OwnInstance() == 0; }

// Keeps the slots past the count zero, so a list never shows records of an older content.
template <typename List>
void clear_tail(List& list, uint32_t capacity) {
    // Skips the 4-byte count and the records in use, which needs one record size for channels and
    // services alike. With a count of 3 and a capacity of 113, slots 3 to 112 are zeroed; a count
    // at or above the capacity clears nothing. Searches that take a zero id as a free slot depend
    // on this.
    auto* first = reinterpret_cast<uint8_t*>(&list) + 4 + list.count * kChannelListRecordSize;
    auto* end = reinterpret_cast<uint8_t*>(&list) + 4 + capacity * kChannelListRecordSize;
    if (first < end) std::memset(first, 0, static_cast<size_t>(end - first));
}

// A list image (count, then the records) is acceptable only when it holds exactly count records
// and the count fits the list: a peer's or a file's bytes never run past the list.
bool image_fits(const void* image, uint32_t size, uint32_t capacity, uint32_t* count) {
    if (!image || size < 4) return false;
    uint32_t n = 0;
    std::memcpy(&n, image, 4);
    // Tested before the size is computed, so the product below stays small. The caller's count is
    // written only when the image is accepted.
    if (n > capacity) return false;
    if (size != 4 + n * kChannelListRecordSize) return false;
    *count = n;
    return true;
}

// Loads one saved item into a list's records; the count is what the stored length holds,
// bounded by the list's capacity.
template <typename List>
void load_item(const char* name, List& list, uint32_t capacity) {
    uint32_t length = 0;
    // A missing item leaves the list exactly as it was; it is not emptied here.
    if (!MacPD_isExistSavedData(name, &length)) return;
    // Saved data consists of records only, as SaveChannelList writes it, so the count comes from
    // the length. The division drops an incomplete last record.
    uint32_t count = length / kChannelListRecordSize;
    if (count > capacity) {
        SCAN_WNG("%s holds %u records; %u kept", name, count, capacity);
        count = capacity;
    }
    const uint32_t want = count * kChannelListRecordSize;
    uint32_t got = 0;
    list.count = count;
    MacPD_LoadData(name, reinterpret_cast<uint8_t*>(&list) + 4, want, &got);
    if (got < want) {
        SCAN_ERR("%s が壊れていた", name);
        flight_record_printf("[DSCAN : ERR] %s が壊れていた", name);
    }
    clear_tail(list, capacity);
}

void load_wave_instance0(uint8_t wave) {
    const WaveNames& n = kNames[wave - 1];
    pmo_rwl_write_lock(&channelList_lock);
    load_item(n.channels, g_channels[wave - 1], kChannelListCapacity);
    pmo_rwl_write_unlock(&channelList_lock);
    pmo_rwl_write_lock(&serviceList_lock);
    load_item(n.services, g_services[wave - 1], kServiceListCapacity);
    pmo_rwl_write_unlock(&serviceList_lock);
}

// Fetches one list image from instance 0 (API 2 channels, API 1 services) into list; the
// image is taken only when its length matches its count and the count fits.
template <typename List>
void fetch_list(int32_t api, uint8_t wave, List& list, uint32_t capacity) {
    // The reply goes into a buffer as large as the list, so a refused image never reaches the list
    // itself.
    std::vector<uint8_t> buffer(sizeof(List));
    TunerIFProxyListOut out{buffer.data(), static_cast<uint32_t>(buffer.size()), 0};
    // Set before the call, so that after a failure clear_tail empties the whole list and the
    // caller sees a count of 0.
    list.count = 0;
    // The wave travels by value inside the pointer argument; it is not an address.
    const uint32_t r = TunerIFProxyClient_InvokeAPI(
        api, 0, reinterpret_cast<const void*>(static_cast<uintptr_t>(wave)), &out);
    uint32_t count = 0;
    // A reply of just the 4-byte count is an empty list and raises no error. Anything longer has
    // to pass image_fits.
    if (r == 0 && out.length > 4 && image_fits(buffer.data(), out.length, capacity, &count)) {
        std::memcpy(&list, buffer.data(), out.length);
    } else if (r == 0 && out.length > 4) {
        SCAN_ERR("list image of %u bytes from instance 0 refused", out.length);
    }
    clear_tail(list, capacity);
}

// Services are fetched only if there are channels. If the services turn out empty, the channels
// are cleared too, so the wave does not offer channels without services.
void load_wave_other(uint8_t wave) {
    const WaveNames& n = kNames[wave - 1];
    ChannelInfoList& channels = g_channels[wave - 1];
    fetch_list(TUNER_IF_PROXY_P2P_BRISCA_GET_CHANNEL_LIST, wave, channels, kChannelListCapacity);
    if (channels.count == 0) {
        SCAN_WNG("%sChannelListが見つからなかった", n.label);
        std::memset(&channels, 0, sizeof channels);
        return;
    }
    ServiceInfoList& services = g_services[wave - 1];
    fetch_list(TUNER_IF_PROXY_P2P_BRISCA_GET_SERVICE_LIST, wave, services, kServiceListCapacity);
    if (services.count == 0) {
        SCAN_WNG("%sServiceListが見つからなかった", n.label);
        std::memset(&channels, 0, sizeof channels);
    }
}

void load_wave(uint8_t wave) {
    if (own_instance_zero())
        load_wave_instance0(wave);
    else
        load_wave_other(wave);
}

// A failed call is logged and the loop goes on, so one instance that does not answer properly does
// not keep the others from getting the list.
void push_to_others(const std::vector<uint8_t>& image, uint32_t type) {
    const int32_t own = TunerIFProxy_OwnInstance();
    const uint32_t instances = TunerIFProxyClient_GetBriscaNum();
    TunerIFProxySaveListArg arg{image.data(), static_cast<uint32_t>(image.size()), type};
    for (uint32_t i = 0; i < instances; i++) {
        if (static_cast<int32_t>(i) == own) continue;
        const uint32_t r = TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_SAVE_LIST,
                                                        static_cast<int32_t>(i), &arg, nullptr);
        if (r != 0) SCAN_WNG("list type %u to instance %u: 0x%x", type, i, r);
    }
}

template <typename List>
std::vector<uint8_t> image_of(const List& list, uint32_t capacity) {
    // The limited count is also the one written into the image, so the size and count agree, as
    // image_fits on the receiving side demands.
    const uint32_t count = list.count > capacity ? capacity : list.count;
    std::vector<uint8_t> image(4 + count * kChannelListRecordSize);
    std::memcpy(image.data(), &count, 4);
    std::memcpy(image.data() + 4, reinterpret_cast<const uint8_t*>(&list) + 4,
                count * kChannelListRecordSize);
    return image;
}

// Takes the whole partition as one list image and leaves the target untouched on failure. The
// partition size has to be exactly 4 + count * record size, or image_fits refuses it.
bool read_default_partition(uint32_t partition, void* list, uint32_t capacity) {
    const int32_t h = pmo_mtd_open(0, partition, PMO_MTD_MODE_READ);
    if (h < 0) {
        pmo_printf("fail to open %u\n", partition);
        return false;
    }
    pmo_mtd_info_t info{};
    if (pmo_mtd_getInfo(static_cast<uint32_t>(h), &info) != 0) {
        pmo_printf("fail to getInfo %u\n", partition);
        pmo_mtd_close(static_cast<uint32_t>(h));
        return false;
    }
    std::vector<uint8_t> image(info.size);
    const int32_t r = info.size ? pmo_mtd_read(static_cast<uint32_t>(h), 0, image.data(), info.size) : 0;
    // Closed before the content is checked, so the returns below cannot leave the handle open.
    pmo_mtd_close(static_cast<uint32_t>(h));
    uint32_t count = 0;
    if (r < 0 || !image_fits(image.data(), info.size, capacity, &count)) {
        SCAN_ERR("default list of partition %u refused (%u bytes)", partition, info.size);
        return false;
    }
    std::memcpy(list, image.data(), image.size());
    return true;
}

struct AreaName {
    uint8_t code;
    const char* name;
};
// The codes run from 10 to 62 without a gap; for any other code
// DRTPF_Model_DtvScanner_GetAreaCodeString returns an error.
const AreaName kAreaNames[] = {
    {10, "北海道(札幌)"}, {11, "北海道(函館)"}, {12, "北海道(旭川)"}, {13, "北海道(帯広)"},
    {14, "北海道(釧路)"}, {15, "北海道(北見)"}, {16, "北海道(室蘭)"}, {17, "宮城"},
    {18, "秋田"}, {19, "山形"}, {20, "岩手"}, {21, "福島"}, {22, "青森"}, {23, "東京"},
    {24, "神奈川"}, {25, "群馬"}, {26, "茨城"}, {27, "千葉"}, {28, "栃木"}, {29, "埼玉"},
    {30, "長野"}, {31, "新潟"}, {32, "山梨"}, {33, "愛知"}, {34, "石川"}, {35, "静岡"},
    {36, "福井"}, {37, "富山"}, {38, "三重"}, {39, "岐阜"}, {40, "大阪"}, {41, "京都"},
    {42, "兵庫"}, {43, "和歌山"}, {44, "奈良"}, {45, "滋賀"}, {46, "広島"}, {47, "岡山"},
    {48, "島根"}, {49, "鳥取"}, {50, "山口"}, {51, "愛媛"}, {52, "香川"}, {53, "徳島"},
    {54, "高知"}, {55, "福岡"}, {56, "熊本"}, {57, "長崎"}, {58, "鹿児島"}, {59, "宮崎"},
    {60, "大分"}, {61, "佐賀"}, {62, "沖縄"},
};

}  // namespace

// ---- Queries ---------------------------------------------------------------------------

extern "C" uint32_t DRTPF_Model_DtvScanner_GetServiceList(const uint8_t** list, uint8_t wave) {
    // On success the read lock stays held, and the content is stable only until
    // DRT_Model_DtvScanner_ReleaseServiceList; each success needs one release. On an error the
    // pointer is null and no lock is held, so nothing may be released.
    if (list) *list = nullptr;
    if (!list || !valid_wave(wave)) return kBadArgument;
    pmo_rwl_read_lock(&serviceList_lock);
    *list = reinterpret_cast<const uint8_t*>(&g_services[wave - 1]);
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvScanner_GetChannelList(const uint8_t** list, uint8_t wave) {
    // Same contract as the service query, ended by DRT_Model_DtvScanner_ReleaseChannelList. Code
    // that needs both lists asks for the channels first, as show_chlist_utf8 does.
    if (list) *list = nullptr;
    if (!list || !valid_wave(wave)) return kBadArgument;
    pmo_rwl_read_lock(&channelList_lock);
    *list = reinterpret_cast<const uint8_t*>(&g_channels[wave - 1]);
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvScanner_GetAllServiceLists(const uint8_t** tr,
                                                              const uint8_t** bs,
                                                              const uint8_t** cs) {
    // One read lock covers all three waves, so a single release ends the access however many
    // pointers were asked for. A null argument just skips that wave.
    pmo_rwl_read_lock(&serviceList_lock);
    if (tr) *tr = reinterpret_cast<const uint8_t*>(&g_services[0]);
    if (bs) *bs = reinterpret_cast<const uint8_t*>(&g_services[1]);
    if (cs) *cs = reinterpret_cast<const uint8_t*>(&g_services[2]);
    return 0;
}

extern "C" uint32_t DRTPF_Model_DtvScanner_GetAllChannelLists(const uint8_t** tr,
                                                              const uint8_t** bs,
                                                              const uint8_t** cs) {
    pmo_rwl_read_lock(&channelList_lock);
    if (tr) *tr = reinterpret_cast<const uint8_t*>(&g_channels[0]);
    if (bs) *bs = reinterpret_cast<const uint8_t*>(&g_channels[1]);
    if (cs) *cs = reinterpret_cast<const uint8_t*>(&g_channels[2]);
    return 0;
}

extern "C" void DRT_Model_DtvScanner_ReleaseServiceList(void) {
    pmo_rwl_read_unlock(&serviceList_lock);
}
extern "C" void DRT_Model_DtvScanner_ReleaseChannelList(void) {
    pmo_rwl_read_unlock(&channelList_lock);
}

// Returns 0 for an unknown service as well; the caller tells by *nameLength, which is then 0. The
// name is copied without a terminator and cut to the field size and to capacity.
extern "C" uint32_t DRTPF_Model_DtvScanner_GetServiceName(uint8_t wave, uint16_t service_id,
                                                          uint8_t* name, uint32_t* nameLength,
                                                          uint32_t capacity) {
    if (!name || !nameLength) return kBadArgument;
    *nameLength = 0;
    const uint8_t* p = nullptr;
    const uint32_t r = DRTPF_Model_DtvScanner_GetServiceList(&p, wave);
    if (r != 0) return r;
    const ServiceInfoList* list = as_service_list(p);
    const uint32_t count = list->count > kServiceListCapacity ? kServiceListCapacity : list->count;
    for (uint32_t i = 0; i < count; i++) {
        const DtvServiceInfo& s = list->services[i];
        if (s.service_id != service_id) continue;
        uint32_t n = s.service_name_length;
        if (n > sizeof s.service_name) n = sizeof s.service_name;
        if (n > capacity) n = capacity;
        std::memcpy(name, s.service_name, n);
        *nameLength = n;
    }
    // Reached with and without a match, so the lock taken by the query above is given back on both
    // paths.
    DRT_Model_DtvScanner_ReleaseServiceList();
    return 0;
}

// Returns 1 for a match, 2 for the first free slot and 0 for a full list without a match. It walks
// the slots, not the count, which works because unused slots are kept zero. No lock is taken here;
// UpdateTrChannelFromNIT, for instance, holds the channel lock while it uses the record.
extern "C" uint32_t DtvScanner_GetChannelInfoFromChannelList(DtvChannelInfo** record,
                                                             ChannelInfoList* records,
                                                             uint16_t tsid, uint32_t* slot) {
    if (!records) return 0;
    for (uint32_t i = 0; i < kChannelListCapacity; i++) {
        DtvChannelInfo& c = records->channels[i];
        if (c.tsid == tsid || c.tsid == 0) {
            if (record) *record = &c;
            if (slot) *slot = i;
            return c.tsid == tsid ? 1 : 2;
        }
    }
    return 0;
}

// Takes the thousands digit, which undoes the sum made by scan_assign_branches: 2011 / 1000 % 10
// gives 2. Only the low 16 bits of the number and the low byte of the wave count.
extern "C" uint32_t DRTPF_Model_DtvScanner_GetBranchNumberFromFourColumnNumber(
    uint32_t wave, uint32_t fourColumnNumber, uint8_t* branch) {
    if ((wave & 0xFF) != kWaveTr || !branch) return kBadArgument;
    *branch = static_cast<uint8_t>((fourColumnNumber % 65536) / 1000 % 10);
    return 0;
}

// An index above 112 on the terrestrial wave, or an unknown wave, leaves info unchanged, and the
// returned frequency is then whatever the caller had put there. Callers therefore pass a zeroed
// BandInfo.
extern "C" uint32_t DRTPF_Model_DtvScanner_GetBandInfo(uint32_t index, BandInfo* info,
                                                       uint8_t wave) {
    if (!info) return 0;
    switch (wave) {
        case kWaveTr: {
            if (index > 112) break;
            // Channels lie 6 MHz apart: index 0 is V1 at 93 MHz, and index 3 is C13 at 6 * 3 + 93
            // = 111.
            uint32_t mhz = 6 * index + 93;
            if (index <= 2) {
                *info = {static_cast<uint8_t>(index + 1), 'V', 0};
            } else if (index <= 12) {
                *info = {static_cast<uint8_t>(index + 10), 'C', 0};
                // Indexes 12 to 16 lie 2 MHz higher than the plain formula: C22 is 6 * 12 + 93 + 2
                // = 167 and V4 is 173, while V8 at index 17 is back on it with 195.
                if (index == 12) mhz += 2;
            } else if (index <= 21) {
                *info = {static_cast<uint8_t>(index - 9), 'V', 0};
                if (index <= 16) mhz += 2;
            } else if (index <= 62) {
                *info = {static_cast<uint8_t>(index + 1), 'C', 0};
            } else {
                *info = {static_cast<uint8_t>(index - 50), 'U', 0};
                // The U channels have their own offset: index 63 is U13 at 6 * 63 + 95 = 473 MHz,
                // and index 112 is U62 at 767.
                mhz = 6 * index + 95;
            }
            info->frequencyMHz = static_cast<uint16_t>(mhz);
            break;
        }
        // Index 1 gives (1918 + 103030) / 100 = 1049, the same value scan_satellite_mhz derives
        // from 11.72748 GHz.
        case kWaveBs:
            // 19.18 × index + 1030.3, truncated, in hundredths to stay exact.
            *info = {static_cast<uint8_t>(index), 'B',
                     static_cast<uint16_t>((1918 * index + 103030) / 100)};
            break;
        // Index 26 stands outside the 20 MHz steps: it is 1573, where the formula would give 2093.
        // Index 2 follows the formula with 1613.
        case kWaveCs:
            *info = {static_cast<uint8_t>(index), 'N',
                     static_cast<uint16_t>(index == 26 ? 1573 : 1573 + 20 * index)};
            break;
        default: break;
    }
    return info->frequencyMHz;
}

// Terrestrial values are computed from frequencyIndex. For satellite the frequency comes from the
// record, where scan_nit_entry stored it, so a record filled without delivery data shows 0 MHz.
extern "C" uint32_t DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(const DtvChannelInfo* channel,
                                                                 BandInfo* info, uint8_t wave) {
    if (!channel || !info) return 0;
    if (wave == kWaveTr) return DRTPF_Model_DtvScanner_GetBandInfo(channel->frequencyIndex, info, wave);
    if (wave == kWaveBs || wave == kWaveCs) {
        info->bandType = wave == kWaveBs ? 'B' : 'N';
        info->channelNumber = channel->frequencyIndex;
        info->frequencyMHz = static_cast<uint16_t>(channel->frequencyMHz & 0xFFFF);
    }
    return info->frequencyMHz;
}

extern "C" void DRTPF_Model_DtvScanner_GetAreaCode(uint8_t* area, uint8_t* wideArea) {
    uint8_t bytes[2] = {0, 0};
    uint8_t a = 0, w = 0;
    // If the preference cannot be read, both codes stay 0 and the failure goes to the log and the
    // flight record. The wide-area code is not read but derived from the area code.
    if (DRTPF_Model_Pref_GetData(kPrefAreaNumber, bytes, 2) == 0) {
        a = bytes[0];
        w = DRTPF_Model_GetWideAreaCodeFromAreaCode(a);
    } else {
        SCAN_ERR("Areacodeが壊れていた");
        flight_record_printf("[DSCAN : ERR] Areacodeが壊れていた");
    }
    if (area) *area = a;
    if (wideArea) *wideArea = w;
}

// No buffer size is passed: text has to hold the longest name with its zero, 18 bytes in UTF-8 for
// the Hokkaido entries. An unknown code leaves text untouched.
extern "C" uint32_t DRTPF_Model_DtvScanner_GetAreaCodeString(uint32_t code, char* text) {
    if (!text) return kBadArgument;
    for (const AreaName& a : kAreaNames) {
        if (a.code != code) continue;
        std::memcpy(text, a.name, std::strlen(a.name) + 1);
        return 0;
    }
    return kBadArgument;
}

// ---- Loading and saving ----------------------------------------------------------------

extern "C" void LoadChannelList(void) { load_wave(kWaveTr); }
extern "C" void LoadBsChannelList(void) { load_wave(kWaveBs); }
extern "C" void LoadCsChannelList(void) { load_wave(kWaveCs); }

extern "C" uint32_t DRTPF_Model_DtvScanner_ReloadChannelList(void) {
    LoadChannelList();
    LoadBsChannelList();
    LoadCsChannelList();
    return 0;
}

extern "C" void SaveChannelList(const ServiceInfoList* services, const ChannelInfoList* channels,
                                uint8_t wave) {
    // On the other instances a save does nothing, since their lists come from instance 0.
    if (!own_instance_zero() || !services || !channels) return;
    const WaveNames& n = kNames[wave == kWaveTr ? 0 : wave == kWaveBs ? 1 : 2];
    // Both locks, channel first: no reader sees a wave whose two lists come from different
    // saves. The images for the other instances are taken here and sent after release.
    pmo_rwl_write_lock(&channelList_lock);
    pmo_rwl_write_lock(&serviceList_lock);
    const std::vector<uint8_t> channelImage = image_of(*channels, kChannelListCapacity);
    const std::vector<uint8_t> serviceImage = image_of(*services, kServiceListCapacity);
    // The first 4 bytes, the count, are left out here and below; load_item recovers it from the
    // stored length.
    const bool savedChannels = MacPD_SaveData(n.channels, channelImage.data() + 4,
                                              static_cast<uint32_t>(channelImage.size() - 4));
    const bool savedServices = MacPD_SaveData(n.services, serviceImage.data() + 4,
                                              static_cast<uint32_t>(serviceImage.size() - 4));
    pmo_rwl_write_unlock(&serviceList_lock);
    pmo_rwl_write_unlock(&channelList_lock);
    if (!savedChannels || !savedServices) SCAN_ERR("saving %s failed", n.channels);
    // Runs even after a failed save, so a storage error does not keep the new lists from the other
    // instances.
    push_to_others(channelImage, n.channelType);
    push_to_others(serviceImage, n.serviceType);
}

extern "C" void SaveTrChannelList(void) { SaveChannelList(&g_services[0], &g_channels[0], kWaveTr); }
extern "C" void SaveBsChannelList(void) { SaveChannelList(&g_services[1], &g_channels[1], kWaveBs); }
extern "C" void SaveCsChannelList(void) { SaveChannelList(&g_services[2], &g_channels[2], kWaveCs); }

extern "C" uint32_t DRTPF_Model_DtvScanner_SaveList(const void* image, uint32_t size,
                                                    uint32_t type) {
    // A type past the last one is ignored with result 0, while an image that does not fit its list
    // gives an error. An accepted image changes the list in memory only; nothing is saved or sent
    // on.
    if (type > kListTypeCsChannels) return 0;
    // Type 3, for example, gives 3 / 2 = 1, the BS lists, and its odd bit selects the channels.
    const uint32_t wave = type / 2;  // 0-based
    const bool channels = (type & 1) != 0;
    const uint32_t capacity = channels ? kChannelListCapacity : kServiceListCapacity;
    uint32_t count = 0;
    if (!image_fits(image, size, capacity, &count)) {
        SCAN_ERR("list image type %u of %u bytes refused", type, size);
        return kBadArgument;
    }
    if (channels) {
        pmo_rwl_write_lock(&channelList_lock);
        // The copy includes the count. Records of a longer earlier list stay behind it until
        // clear_tail wipes them, still under the same lock.
        std::memcpy(&g_channels[wave], image, size);
        clear_tail(g_channels[wave], capacity);
        pmo_rwl_write_unlock(&channelList_lock);
    } else {
        pmo_rwl_write_lock(&serviceList_lock);
        std::memcpy(&g_services[wave], image, size);
        clear_tail(g_services[wave], capacity);
        pmo_rwl_write_unlock(&serviceList_lock);
    }
    return 0;
}

// ---- Mail and console ------------------------------------------------------------------

extern "C" void DtvScanner_SendMailChannelListUpdated(uint32_t kind) {
    static const char* const kText[3] = {
        "地上デジタル放送のチャンネルリストが更新されました。",
        "BSデジタル放送のチャンネルリストが更新されました。",
        "CSデジタル放送のチャンネルリストが更新されました。",
    };
    // 0 is terrestrial, 1 BS and 2 CS, one less than the wave number. Other values send nothing.
    if (kind > 2) return;
    DRTPF_MailDesc_t mail{};
    mail.message = reinterpret_cast<const uint8_t*>(kText[kind]);
    mail.message_length = static_cast<uint32_t>(std::strlen(kText[kind]) + 1);  // with its zero
    // The two fields after the message: 0xFF08 (16 bits, little-endian) and 0xFF.
    mail.mail_type = 0x08;
    mail.ident[0] = 0xFF;
    mail.ident[1] = 0xFF;
    uint32_t mailId = 0;
    const uint32_t ans = DRTPF_Model_Mail_Add(2, &mail, &mailId);
    SCAN_INF("ans = 0x%x, mailId = 0x%X", ans, mailId);
    DRTPF_Model_Mail_Commit(2);
    _event_t e;
    // Posted after the add and the commit have returned, so a receiver that looks for the mail is
    // not woken too early.
    drtpfevent_initialize(&e, M_NOTIFY_MAIL_RECEIVED, 0, 0, 2, 0, 0, 0, 0);
    pmo_msgq_write(gDtvQueue, &e);
}

namespace {
int64_t c_mailchlistupdate(const dbgsh_args_t& a) {
    DtvScanner_SendMailChannelListUpdated(uint32_t(a.n[0]));
    return 0;
}

// Display columns of UTF-8 text: one for ASCII and the half-width forms, two for the rest.
int display_columns(const char* text) {
    int columns = 0;
    // The lead byte gives the sequence length and the first payload bits, and each continuation
    // byte adds six more. An unexpected byte in between ends the decoding of that character.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
        uint32_t cp = *p;
        int n = 1;
        if (cp >= 0xF0) cp &= 0x07, n = 4;
        else if (cp >= 0xE0) cp &= 0x0F, n = 3;
        else if (cp >= 0xC0) cp &= 0x1F, n = 2;
        for (int i = 1; i < n && (p[i] & 0xC0) == 0x80; i++) cp = cp << 6 | (p[i] & 0x3F);
        // A kanji counts 2 and the half-width katakana U+FF71 counts 1, although both take three
        // bytes.
        columns += cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F) ? 1 : 2;
        // Stops at the zero byte, so a sequence cut off by the end of the text cannot carry p past
        // the terminator.
        for (int i = 0; i < n && *p != 0; i++) p++;
    }
    return columns;
}

// An 8-unit-code name in UTF-8, padded with spaces to 20 display columns.
void print_name_cell(const uint8_t* name, uint8_t length) {
    char text[128] = {0};
    EightUnitCodeToUTF8(text, sizeof text, name, length > 20 ? 20 : length);
    pmo_printf("|%s", text);
    // Pads by columns, not bytes: four kanji are 12 bytes but 8 columns, so 12 spaces follow.
    for (int c = display_columns(text); c < 20; c++) pmo_printf(" ");
}

// The channel list of one wave (0: the current input source) with its services.
void show_chlist_utf8(uint32_t wave) {
    if (wave == 0) {
        uint8_t source = 0;
        DRTPF_Model_System_GetInputSource(&source);
        wave = source;
    }
    if (wave < 1 || wave > 3) {
        pmo_printf("please select digital broadcast\n");
        return;
    }
    const uint8_t* channels = nullptr;
    const uint8_t* services = nullptr;
    const uint16_t* keys = nullptr;
    if (DRTPF_Model_DtvScanner_GetChannelList(&channels, static_cast<uint8_t>(wave)) != 0) return;
    // The channel lock is already held here, so a failing second query has to give it back before
    // returning.
    if (DRTPF_Model_DtvScanner_GetServiceList(&services, static_cast<uint8_t>(wave)) != 0) {
        DRT_Model_DtvScanner_ReleaseChannelList();
        return;
    }
    const bool have_keys = DRTPF_Model_DtvPlayer_GetRemoconKeyList(&keys, wave) == 0 && keys != nullptr;
    const ChannelInfoList& cl = *as_channel_list(channels);
    const ServiceInfoList& sl = *as_service_list(services);
    const uint32_t count = sl.count < kServiceListCapacity ? sl.count : kServiceListCapacity;
    static const char kHeader[] =
        "|rc|service name        |ts name             |direct|service|ts     |network|freq (ch)|type|4ntv|\n";
    pmo_printf("\n==================================================\n");
    pmo_printf("num of services %d\n", static_cast<int>(count));
    pmo_printf("%s", kHeader);
    pmo_printf("|--|--------------------|--------------------|------|-------|-------|-------|---------|----|----|\n");
    for (uint32_t i = 0; i < count; i++) {
        const DtvServiceInfo& sv = sl.services[i];
        // A service refers to its channel by index. An index out of range gives null, and the
        // channel columns then print blanks or zeros.
        const DtvChannelInfo* ch =
            sv.channelInfoIndex < kChannelListCapacity ? &cl.channels[sv.channelInfoIndex] : nullptr;
        int key = 0;
        // The key is the position of the service id in the twelve-entry key list plus one. The
        // first match ends the search, and 0 means the service is on no key.
        for (int k = 0; have_keys && k < 12 && key == 0; k++)
            if (keys[k] == sv.service_id) key = k + 1;
        if (key != 0) pmo_printf("|%02d", key);
        else pmo_printf("|  ");
        print_name_cell(sv.service_name, sv.service_name_length);
        print_name_cell(ch != nullptr ? ch->TsName : nullptr, ch != nullptr ? ch->TsNameLen : 0);
        BandInfo band{};
        if (ch != nullptr) DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(ch, &band, static_cast<uint8_t>(wave));
        pmo_printf("|%03d-%d ", static_cast<int>(sv.direct_selection_number),
                   ch != nullptr ? static_cast<int>(ch->branch_number) : 0);
        pmo_printf("|0x%04x ", sv.service_id);
        pmo_printf("|0x%04x ", ch != nullptr ? ch->tsid : 0);
        pmo_printf("|0x%04x ", ch != nullptr ? ch->nid : 0);
        pmo_printf("|%c%4d(%2d)", band.bandType != 0 ? band.bandType : ' ', static_cast<int>(band.frequencyMHz),
                   static_cast<int>(band.channelNumber));
        pmo_printf("|0x%02x", sv.service_type);
        pmo_printf("|%4d", static_cast<int>((sv.service_id >> 3) & 0x0F));
        pmo_printf("|\n");
    }
    // The key list is read in the loop above, so it is released only here, and only if it was
    // obtained. The lists then follow in the reverse order of locking.
    if (have_keys) DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList();
    DRT_Model_DtvScanner_ReleaseServiceList();
    DRT_Model_DtvScanner_ReleaseChannelList();
    uint8_t area[4] = {0, 0, 0, 0};
    DRTPF_Model_Pref_GetData(2560, area, 4);
    pmo_printf(" area code: %d\n", static_cast<int>(area[1]));
    pmo_printf(" wide area code: %d\n", static_cast<int>(area[0]));
    pmo_printf(" dtv area code: %d\n", static_cast<int>(area[2] | area[3] << 8));
}

int64_t c_ch(const dbgsh_args_t&) {
    show_chlist_utf8(0);
    return 0;
}
int64_t c_ch2(const dbgsh_args_t& a) {
    show_chlist_utf8(uint32_t(a.n[0]));
    return 0;
}

const shell_entry_t kListRows[] = {
    {1, 0, "mailchlistupdate", c_mailchlistupdate, nullptr, 0},
    {0, 0, "ch", c_ch, nullptr, 0},
    {1, 0, "ch2", c_ch2, nullptr, 0},
};
}  // namespace

int32_t DbgSh_RegisterChannelListRows() {
    return pmo_dbgsh_register(kListRows, sizeof kListRows / sizeof kListRows[0]);
}

extern "C" void PrintChannelList(void) {
    // Checked before locking, so readers and writers are not disturbed when nothing would be
    // printed.
    if (model_log_level(DRTPF_MODULE_DTVSCANNER) < 3) return;
    static const char* const kChannelHeader[3] = {"----ChannelList----", "----BsChannelList----",
                                                  "----CsChannelList----"};
    static const char* const kServiceHeader[3] = {"----ServiceList----", "----BsServiceList----",
                                                  "----CsServiceList----"};
    pmo_rwl_read_lock(&channelList_lock);
    for (uint8_t w = 0; w < 3; w++) {
        const ChannelInfoList& l = g_channels[w];
        pmo_printf("%s\ncount %u\n", kChannelHeader[w], l.count);
        for (uint32_t i = 0; i < l.count && i < kChannelListCapacity; i++) {
            const DtvChannelInfo& c = l.channels[i];
            BandInfo band{};
            // w counts from 0, while wave numbers start at 1.
            DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&c, &band, static_cast<uint8_t>(w + 1));
            char name[32] = {0};
            EightUnitCodeToUTF8(name, sizeof name, c.TsName, c.TsNameLen > 20 ? 20 : c.TsNameLen);
            pmo_printf("[%3u] nid %04x tsid %04x area %u %c%u %u MHz key %u branch %u services %u %s\n",
                       i, c.nid, c.tsid, c.area_code, band.bandType ? band.bandType : '-',
                       band.channelNumber, band.frequencyMHz, c.remote_control_key_id,
                       c.branch_number, c.numberOfServiceData, name);
        }
    }
    // The channel lock is released before the service lock is taken, so the two parts are separate
    // snapshots and a save may fall between them.
    pmo_rwl_read_unlock(&channelList_lock);
    pmo_rwl_read_lock(&serviceList_lock);
    for (uint8_t w = 0; w < 3; w++) {
        const ServiceInfoList& l = g_services[w];
        pmo_printf("%s\ncount %u\n", kServiceHeader[w], l.count);
        for (uint32_t i = 0; i < l.count && i < kServiceListCapacity; i++) {
            const DtvServiceInfo& s = l.services[i];
            char name[32] = {0};
            EightUnitCodeToUTF8(name, sizeof name, s.service_name,
                                s.service_name_length > 20 ? 20 : s.service_name_length);
            pmo_printf("[%3u] ch %u sid %04x number %u four %u type %02x bid %u %s\n", i,
                       s.channelInfoIndex, s.service_id, s.direct_selection_number,
                       s.fourColumnNumber, s.service_type, s.broadcaster_id, name);
        }
    }
    pmo_rwl_read_unlock(&serviceList_lock);
}

// ---- Lifecycle and writers -------------------------------------------------------------

uint32_t DtvScannerLists_Initialize() {
    init_locks();
    // Zeroed before loading because load_item does not touch a list that has no saved item; such a
    // wave then starts out empty.
    std::memset(g_channels, 0, sizeof g_channels);
    std::memset(g_services, 0, sizeof g_services);
    LoadCsChannelList();
    LoadBsChannelList();
    LoadChannelList();
    return 0;
}

// Empties the terrestrial lists and sets the satellite lists to the defaults from the partitions,
// or to empty where a partition is refused. As in DtvScannerLists_Initialize, the locks are set up
// anew, so no list may be in use.
uint32_t DtvScannerLists_Clear() {
    init_locks();
    std::memset(&g_channels[0], 0, sizeof g_channels[0]);
    std::memset(&g_services[0], 0, sizeof g_services[0]);
    SaveTrChannelList();
    for (uint8_t w = 1; w < 3; w++) {
        std::memset(&g_channels[w], 0, sizeof g_channels[w]);
        std::memset(&g_services[w], 0, sizeof g_services[w]);
    }
    // BS: channels 57, services 56; CS: channels 59, services 58.
    if (!read_default_partition(57, &g_channels[1], kChannelListCapacity))
        std::memset(&g_channels[1], 0, sizeof g_channels[1]);
    if (!read_default_partition(56, &g_services[1], kServiceListCapacity))
        std::memset(&g_services[1], 0, sizeof g_services[1]);
    if (!read_default_partition(59, &g_channels[2], kChannelListCapacity))
        std::memset(&g_channels[2], 0, sizeof g_channels[2]);
    if (!read_default_partition(58, &g_services[2], kServiceListCapacity))
        std::memset(&g_services[2], 0, sizeof g_services[2]);
    for (uint8_t w = 1; w < 3; w++) {
        clear_tail(g_channels[w], kChannelListCapacity);
        clear_tail(g_services[w], kServiceListCapacity);
    }
    // Runs before the satellite saves, so whatever the hook changes in the live lists is saved and
    // sent along.
    if (g_reset_hook) {
        g_reset_hook(kWaveBs);
        g_reset_hook(kWaveCs);
    }
    SaveBsChannelList();
    SaveCsChannelList();
    return 0;
}

// Null removes the hook. DtvScannerLists_Clear calls it for BS and then for CS.
void DtvScannerLists_SetResetHook(void (*hook)(uint8_t wave)) { g_reset_hook = hook; }

// Gives out the live list without locking; a caller that writes to it uses the lock functions
// below. A wave outside 1 to 3 gives null.
ChannelInfoList* DtvScannerLists_Channels(uint8_t wave) {
    return valid_wave(wave) ? &g_channels[wave - 1] : nullptr;
}
ServiceInfoList* DtvScannerLists_Services(uint8_t wave) {
    return valid_wave(wave) ? &g_services[wave - 1] : nullptr;
}
// Code that needs both locks takes this one before the service lock. Neither may be held when
// calling SaveChannelList or its per-wave forms, which lock both themselves.
void DtvScannerLists_WriteLockChannels() { pmo_rwl_write_lock(&channelList_lock); }
void DtvScannerLists_WriteUnlockChannels() { pmo_rwl_write_unlock(&channelList_lock); }
void DtvScannerLists_WriteLockServices() { pmo_rwl_write_lock(&serviceList_lock); }
void DtvScannerLists_WriteUnlockServices() { pmo_rwl_write_unlock(&serviceList_lock); }
