// Shared state and layouts of the download model's parts: the frame (download_model.cpp), the
// schedule and notices (download_schedule.cpp), the frequency-change notices
// (download_frequency.cpp), the logo lists (download_logo.cpp) and the carousel download
// (download_carousel.cpp). Everything here is touched by the main task only, unless a lock
// is named.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/models/epg/download_model.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_time.h"

#define DL_LOG(fmt, ...)                                                           \
    do {                                                                           \
        if (model_log_level(kDownloadLogModule) >= 1)                              \
            pmo_printf("M_EPG %s[%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__);  \
    } while (0)

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the stored lists are images of little-endian memory");

namespace download {

// ---- Schedule list (stored form "/data/Download_LogoScheduleList.data") ----
struct ScheduleEntry {
    uint64_t next;  // link words: written for the loader's rule only
    uint64_t prev;
    uint32_t kind;
    uint32_t startTime;
    uint32_t duration;
    uint32_t download_id;
    uint16_t service_id;
    uint16_t new_version;
    uint8_t component_tag;
    uint8_t reserved[3];
};
static_assert(sizeof(ScheduleEntry) == 40);

struct FrequencyPeriod {
    uint32_t start;
    uint8_t days;
    uint8_t reserved[3];
};
struct FrequencyTable {
    uint32_t count;
    FrequencyPeriod period[16];
};
static_assert(sizeof(FrequencyTable) == 132);

inline constexpr uint32_t kScheduleEntries = 24;
inline constexpr uint32_t kScheduleHeader = 168;
inline constexpr uint32_t kScheduleStoredMax = 1128;
inline constexpr const char* kScheduleSaved = "/data/Download_LogoScheduleList.data";
inline constexpr const char* kUpdateFile = "./flashDev/updatefile.zip";
inline constexpr const char* kOadMarker = "./flashDev/oad.txt";

// The list in start-time order; the pool is the rest of the 24 entries.
struct ScheduleList {
    FrequencyTable frequency;
    uint32_t count;
    ScheduleEntry entry[kScheduleEntries];
};

// ---- Logo lists ----
inline constexpr uint32_t kLogoSlotType2 = 0;
inline constexpr uint32_t kLogoSlotType5 = 972;
inline constexpr uint32_t kLogoSlotType2Size = 972;
inline constexpr uint32_t kLogoSlotType5Size = 1152;
inline constexpr uint32_t kLogoDataArea = 2124;

struct LogoImage {
    uint16_t logo_id;
    uint16_t network_id;
    uint16_t version;
    uint16_t reserved;
    uint16_t pair[6][2];  // {data offset, data size} per logo type
    uint8_t data[kLogoDataArea];
};
static_assert(sizeof(LogoImage) == 2156);

struct LogoEntry {
    uint16_t service_id;  // 0xFFFF free
    uint16_t network_id;
    uint16_t logo_id;
    uint16_t version;  // terrestrial: logo_version; BS/CS: the download's new_version
    uint16_t index;
    uint16_t reserved;
};
static_assert(sizeof(LogoEntry) == 12);

inline constexpr uint32_t kTrTableEntries = 512;
inline constexpr uint32_t kTrImages = 180;
inline constexpr uint32_t kBsTableEntries = 1000;
inline constexpr uint32_t kBsImages = 300;

struct TrLogoList {
    uint32_t count;
    LogoEntry table[kTrTableEntries];
    LogoImage image[kTrImages];
};
static_assert(sizeof(TrLogoList) == 394228);
static_assert(offsetof(TrLogoList, image) == 6148);

struct LogoDlInfo {
    uint8_t valid;
    uint8_t component_tag;
    uint16_t reserved;
    uint16_t network_id;
    uint16_t ts_id;
    uint16_t service_id;
    uint16_t target_version;
    uint16_t new_version;
    uint16_t reserved2;
    uint32_t download_id;
};
static_assert(sizeof(LogoDlInfo) == 20);

struct BsLogoList {
    LogoDlInfo info;
    uint16_t list_version;
    uint16_t reserved;
    uint32_t count;
    LogoEntry table[kBsTableEntries];
    LogoImage image[kBsImages];
};
static_assert(sizeof(BsLogoList) == 658828);
static_assert(offsetof(BsLogoList, image) == 12028);

// ---- Model state ----
struct Model {
    std::atomic<int32_t> queue{0};
    int32_t main_task = -1;
    int32_t sub_task = -1;
    std::atomic<bool> stop{false};

    _pmo_rwl_t status_lock{};
    uint32_t status = kDownloadIdle;
    uint8_t savingFlag = 0;
    uint8_t stopRequestFlag = 0;
    _event_t currentEvent{};

    uint8_t startRequestFlag = 0;
    _pmo_rwl_t stopCount_lock{};
    int32_t stopCount = 0;
    uint8_t wantedSdttFlag = 0;
    uint8_t requestSDTTFlag = 0;
    uint8_t tunerSourceMode = 1;
    _pmo_stopwatch_t sdttTimerId{};

    std::mutex subtaskMessage_lock;
    std::condition_variable subtaskMessage_cond;
    std::atomic<uint32_t> subtaskMessage{0};

    uint32_t currentDLType = 0;
    std::mutex transaction_lock;
    uint16_t transaction = 1;
    bool locks_made = false;

    // Schedule and setting data.
    _pmo_rwl_t scheduleList_lock{};
    ScheduleList schedule{};
    uint8_t frequencyVersion[126]{};
    uint8_t trSdttWeakVersion = 0x20;
    uint8_t canClearAutoScanOn = 0;
    std::atomic<bool> clockSet{false};

    // Logo lists.
    _pmo_rwl_t trLogoData_lock{}, bsLogoData_lock{}, csLogoData_lock{};
    TrLogoList* tr = nullptr;
    BsLogoList* bs = nullptr;
    BsLogoList* cs = nullptr;
    bool isNeedSaveTrLogoList = false;
    // Wave each lock of a get of -1 resolved, for its release.
    std::mutex resolved_lock;
    int32_t resolved_wave = 0;

    // Carousel.
    ScheduleEntry nowDlSchedule{};
    BsLogoList* correntLogoDlInfo = nullptr;  // the wave's list being downloaded
    _pmo_stopwatch_t diiTimerId{};
    uint16_t dliNumberOfModules = 0;
    uint16_t dliBlockSize = 0;
    struct ModuleSlot {
        uint16_t module_id;
        uint16_t taken;
        uint32_t size;
    } dlDii[512]{};
    uint32_t remainModulesNumber = 0;
    uint32_t isGetDii = 0;
};
Model& model();

// Frame helpers (download_model.cpp).
void SendRequestEvent(uint32_t type, const uint64_t* params, uint32_t count);
void SendReplyEvent(const _event_t& request, uint32_t result);
void SendNotifyEvent(uint32_t type, const uint64_t* params, uint32_t count);
void SendSubTaskRequest(uint32_t bits);
void ChangeStatusWithoutLock(uint32_t state);
void ChangeStatus(uint32_t state);
void WaitSaveFinish();

// Schedule and notices (download_schedule.cpp).
void InitScheduleList();
void LoadScheduleList();
void SaveScheduleList();
void InsertScheduleList(const ScheduleEntry& entry);
void CheckSchedule();
void SetTopSchedule();
void SetNextSchedule();
void SetWakeupTimer(const ScheduleEntry& entry);
void HandleSdttWeak(const _event_t& e);
void SendMailForSoftUpdate(const uint8_t* text, uint32_t length);
void SendMailFailed(const uint8_t* text, uint32_t length, uint8_t kind);
void DeleteOadFiles();
bool ScheduleTop(ScheduleEntry* out);
uint32_t ScheduleCount();

// Frequency-change notices (download_frequency.cpp).
void LoadSettingData();
void SaveSettingData();
void HandleSdttStandard(const _event_t& e);
void CheckFrequencyListUpdateTime();
void SendMailForFrequencyUpdate(const FrequencyTable& table);

// Logo lists (download_logo.cpp).
bool AllocLogoLists();
void FreeLogoLists();
void EmptyLogoLists();
void InitLogoData();
void InitLogoDataOneMode(uint32_t wave);
void LoadLogoListOneMode(uint32_t wave);
void SaveLogoListOneMode(uint32_t wave);
void HandleSdt(const _event_t& e);
void HandleCdt(const _event_t& e);
void HandleLogoSdtt(const _event_t& e);
// Stores one assembled logo module into `list`; false when the module is malformed.
bool StoreLogoModule(BsLogoList* list, const uint8_t* module, uint32_t size);
void CompleteLogoDownload(BsLogoList* list);
_pmo_rwl_t* LogoLock(uint32_t wave);
BsLogoList* BsCsList(uint32_t wave);

// Carousel (download_carousel.cpp).
void FuncS00E03(const _event_t& e);
void FuncS02E00(const _event_t& e);
void FuncS02E04(const _event_t& e);
void FuncS02E05(const _event_t& e);
void FuncS02E06(const _event_t& e);
void FuncS02E07(const _event_t& e);
void FuncS02E08(const _event_t& e);
void FuncS02E11(const _event_t& e);
void ResetCarousel();

}  // namespace download
