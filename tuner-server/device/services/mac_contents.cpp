// Recorded titles; see mac_contents.h.
#include "tuner-server/device/services/mac_contents.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "tuner-server/device/services/mac_storage.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/macpd/macpd_tuner.h"

namespace {

struct pd_mac_contents_local_t {
    std::map<uint32_t, ContentInfo_t> cache;
    KQ730_RecDateInfo_t* dates = nullptr;
    uint32_t date_count = 0;
    std::mutex lock;
};
pd_mac_contents_local_t g_pd_mac_contents;

constexpr uint32_t kBadIndex = 2;
constexpr uint32_t kNoOutput = 7;

// Platform text to title text: its bytes up to the NUL, NUL-terminated; answers the length.
template <size_t N, size_t M>
uint32_t text_out(char (&dst)[N], const char (&src)[M]) {
    size_t n = strnlen(src, std::min(M, N - 1));
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return static_cast<uint32_t>(n);
}

// Title text back: the bytes copied, NUL at the given length; answers the text's length as
// the platform counts it.
template <size_t M, size_t N>
uint32_t text_back(char (&dst)[M], const char (&src)[N], uint32_t length) {
    size_t n = std::min<size_t>({length, M - 1, N});
    std::memcpy(dst, src, std::min(M, N));
    std::memset(dst + n, 0, M - n);
    return MacPD_getUTF8Length(dst);
}

int32_t quality_out(int32_t q) {
    if (q >= 0 && q <= 4) return q;
    return q == 5 ? 6 : 1;
}
int32_t quality_back(int32_t q) {
    if (q >= 0 && q <= 4) return q;
    if (q == 5) return 1;
    return q == 6 ? 5 : 1;
}
int32_t wave_map(int32_t w) { return w == 1 || w == 2 ? w : 0; }

// The refresh, under the mutex.
uint32_t refresh_locked(uint32_t* count) {
    auto& s = g_pd_mac_contents;
    ContentInfo_t* list = nullptr;
    uint32_t n = 0;
    MacPDret_t ret = MacPD_getRecInfoList(&list, &n);
    if (ret != 0) return pd_mac_result_from_platform(ret);
    if (count) *count = n;
    s.cache.clear();
    for (uint32_t i = 0; list && i < n; i++) s.cache.emplace(list[i].uniqueId, list[i]);
    std::free(list);
    MacPD_closeRecDateList();
    s.dates = nullptr;
    s.date_count = 0;
    return pd_mac_result_from_platform(MacPD_getRecDateList(&s.dates, &s.date_count));
}

void update_cache_entry(uint32_t id) {
    auto& s = g_pd_mac_contents;
    std::lock_guard<std::mutex> lock(s.lock);
    auto it = s.cache.find(id);
    if (it == s.cache.end()) return;
    ContentInfo_t info{};
    if (MacPD_getContentInfo(id, &info) == 0) it->second = info;
}

}  // namespace

void pd_mac_contents_from_platform(const ContentInfo_t& in, pd_mac_contents_title_t* out) {
    std::memset(out, 0, sizeof *out);
    pd_rec_title_t& t = out->title;
    t.nameLength = static_cast<uint16_t>(text_out(t.name, in.name));
    t.recording = in.refreshFlag;
    t.protect = in.value4373;
    t.unviewed = in.value4374;
    t.startTime = static_cast<int32_t>(in.startTime + MacPD_getSystemTimeIntervalFromGMT());
    t.length = in.recordedSeconds;
    t.waveType = in.source;
    t.serviceId = in.serviceId;
    t.directSelectionNumber = in.value4396;
    t.branchNumber = in.value4400;
    t.componentType = in.value4404;
    t.audioComponentCount = in.value4405;
    t.audioComponentType[0] = in.values4406[0];
    t.audioComponentType[1] = in.values4406[1];
    t.recQuality = quality_out(in.quality);
    t.value4416 = static_cast<uint16_t>(in.value4416);
    t.uniqueId = in.uniqueId;
    t.titleLength = text_out(t.title, in.text4424);
    t.serviceNameLength = text_out(t.serviceName, in.text4592);
    t.scheduledStartTime = static_cast<int32_t>(in.value4640);
    t.scheduledEndTime = in.value4648;
    t.descriptionLength = text_out(t.description, in.text4652);
    t.extendedItemNum = in.itemCount;
    std::memcpy(t.items, in.items, sizeof t.items);
    for (uint32_t i = 0; i < std::min<uint32_t>(in.itemCount, 16); i++) {
        auto& e = t.items[i];
        e.first[sizeof e.first - 1] = '\0';
        e.second[sizeof e.second - 1] = '\0';
        e.firstLength = static_cast<uint16_t>(std::strlen(e.first));
        e.secondLength = static_cast<uint16_t>(std::strlen(e.second));
    }
    t.rating = in.values18390[0];
    t.captionInfo = in.values18390[1];
    std::memcpy(t.deviceBytes18392, in.values18390 + 2, sizeof t.deviceBytes18392);
    t.ttsPacketNum = in.value18396;
    t.labelLength = text_out(t.label, in.text18400);
    t.recordedState = in.value18568;
    t.startOffset = in.value18572;
    t.resumeOffset = in.value18576;
    t.thumbnailUriLength = text_out(t.thumbnailUri, in.text18580);
    t.thumbnail_count = in.value19612;
    t.thumbnail_interval = in.value19616;
    t.twitterHashTagLength = text_out(t.twitterHashTag, in.text19620);
    t.relationSiteUriLength = text_out(t.relationSiteUri, in.text20428);
    t.contentNibbleCount = in.value21460;
    std::memcpy(t.contentNibble, in.values21461, 3);
    std::memcpy(t.text81, in.text81, 80);
    t.text81Last = static_cast<uint8_t>(in.text81[80]);
    t.recOption = in.recFlag;
    out->wave = wave_map(in.wave);
}

void pd_mac_contents_to_platform(const pd_mac_contents_title_t& title, ContentInfo_t* out) {
    std::memset(out, 0, sizeof *out);
    const pd_rec_title_t& t = title.title;
    out->nameLength = static_cast<uint16_t>(text_back(out->name, t.name, t.nameLength));
    out->refreshFlag = t.recording;
    out->value4373 = t.protect;
    out->value4374 = t.unviewed;
    out->startTime = static_cast<uint32_t>(t.startTime - MacPD_getSystemTimeIntervalFromGMT());
    out->recordedSeconds = t.length;
    out->source = t.waveType;
    out->serviceId = t.serviceId;
    out->value4396 = t.directSelectionNumber;
    out->value4400 = t.branchNumber;
    out->value4404 = t.componentType;
    out->value4405 = t.audioComponentCount;
    out->values4406[0] = t.audioComponentType[0];
    out->values4406[1] = t.audioComponentType[1];
    out->quality = quality_back(t.recQuality);
    out->value4416 = t.value4416;
    out->text4424Length = text_back(out->text4424, t.title, t.titleLength);
    out->text4592Length = text_back(out->text4592, t.serviceName, t.serviceNameLength);
    out->value4640 = t.scheduledStartTime;
    out->value4648 = t.scheduledEndTime;
    out->text4652Length = text_back(out->text4652, t.description, t.descriptionLength);
    out->itemCount = t.extendedItemNum > 16 ? 0 : t.extendedItemNum;
    for (uint32_t i = 0; i < out->itemCount; i++) {
        const auto& src = t.items[i];
        auto& dst = out->items[i];
        dst.firstLength = static_cast<uint16_t>(text_back(dst.first, src.first, src.firstLength));
        dst.secondLength = static_cast<uint16_t>(text_back(dst.second, src.second, src.secondLength));
    }
    out->values18390[0] = t.rating;
    out->values18390[1] = t.captionInfo;
    std::memcpy(out->values18390 + 2, t.deviceBytes18392, sizeof t.deviceBytes18392);
    out->value18396 = t.ttsPacketNum;
    out->text18400Length = text_back(out->text18400, t.label, t.labelLength);
    out->value18568 = t.recordedState;
    out->value18572 = t.startOffset;
    out->value18576 = t.resumeOffset;
    out->text18580Length = text_back(out->text18580, t.thumbnailUri, t.thumbnailUriLength);
    out->value19612 = t.thumbnail_count;
    out->value19616 = t.thumbnail_interval;
    out->text19620Length = text_back(out->text19620, t.twitterHashTag, t.twitterHashTagLength);
    out->text20428Length = text_back(out->text20428, t.relationSiteUri, t.relationSiteUriLength);
    out->value21460 = t.contentNibbleCount;
    std::memcpy(out->values21461, t.contentNibble, 3);
    std::memcpy(out->text81, t.text81, 80);
    out->text81[80] = static_cast<char>(t.text81Last);
    out->wave = wave_map(title.wave);
}

uint32_t DRTPF_PD_MACCONTENTS_Initialize(void) {
    auto& s = g_pd_mac_contents;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.cache.clear();
        s.dates = nullptr;
        s.date_count = 0;
    }
    return DRTPF_PD_MACCONTENTS_GetRecInfoList(nullptr, nullptr);
}

uint32_t DRTPF_PD_MACCONTENTS_Finalize(void) { return 0; }

uint32_t DRTPF_PD_MACCONTENTS_GetRecInfoList(ContentInfo_t** list, uint32_t* count) {
    if (list) *list = nullptr;
    std::lock_guard<std::mutex> lock(g_pd_mac_contents.lock);
    return refresh_locked(count);
}

uint32_t DRTPF_PD_MACCONTENTS_GetContentCount(void) {
    uint32_t n = 0;
    if (MacPD_getRecInfoListCount(&n) != 0) n = 0;
    auto& s = g_pd_mac_contents;
    std::lock_guard<std::mutex> lock(s.lock);
    if (n != s.cache.size()) refresh_locked(nullptr);
    return static_cast<uint32_t>(s.cache.size());
}

uint32_t DRTPF_PD_MACCONTENTS_GetContentRecDateCount(void) {
    std::lock_guard<std::mutex> lock(g_pd_mac_contents.lock);
    return g_pd_mac_contents.date_count;
}

uint32_t DRTPF_PD_MACCONTENTS_GetRecDateFromIndex(uint32_t index, uint32_t* year, uint32_t* month,
                                                  uint32_t* day) {
    auto& s = g_pd_mac_contents;
    std::lock_guard<std::mutex> lock(s.lock);
    if (index >= s.date_count || !s.dates) return kBadIndex;
    if (year) *year = s.dates[index].year;
    if (month) *month = s.dates[index].month;
    if (day) *day = s.dates[index].day;
    return 0;
}

uint32_t DRTPF_PD_MACCONTENTS_GetContentIdFromIndex(uint32_t index, uint32_t* id) {
    pmo_printf("WARNING: This function should not be used\n");
    auto& s = g_pd_mac_contents;
    std::lock_guard<std::mutex> lock(s.lock);
    if (index >= s.cache.size()) return kBadIndex;
    auto it = s.cache.begin();
    std::advance(it, index);
    if (id) *id = it->first;
    return 0;
}

uint32_t DRTPF_PD_MACCONTENTS_GetIndexFromContentId(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_pd_mac_contents.lock);
    return g_pd_mac_contents.cache.count(id) ? 0 : kBadIndex;
}

uint32_t DRTPF_PD_MACCONTENTS_GetContentInfo(uint32_t id, pd_mac_contents_title_t* out) {
    if (!out) return kNoOutput;
    std::memset(out, 0, sizeof *out);
    auto* info = new ContentInfo_t{};
    auto& s = g_pd_mac_contents;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        auto it = s.cache.find(id);
        if (it != s.cache.end() && it->second.refreshFlag == 0) {
            *info = it->second;
        } else {
            MacPDret_t ret = MacPD_getContentInfo(id, info);
            if (ret != 0) {
                delete info;
                return pd_mac_result_from_platform(ret);
            }
            s.cache[id] = *info;
        }
    }
    pd_mac_contents_from_platform(*info, out);
    delete info;
    return 0;
}

uint32_t DRTPF_PD_MACCONTENTS_ModifyContentInfo(uint32_t id, pd_mac_contents_title_t title) {
    auto* info = new ContentInfo_t;
    pd_mac_contents_to_platform(title, info);
    MacPD_updateContentInfo(id, *info);
    delete info;
    update_cache_entry(id);
    return 0;
}

uint32_t DRTPF_PD_MACCONTENTS_RemoveContent(uint32_t id) {
    MacPDret_t ret = MacPD_deleteContent(id);
    if (ret != 0) return pd_mac_result_from_platform(ret);
    std::lock_guard<std::mutex> lock(g_pd_mac_contents.lock);
    g_pd_mac_contents.cache.erase(id);
    return 0;
}

uint32_t DRTPF_PD_MACCONTENTS_RemoveAllContents(void) {
    MacPDret_t ret = MacPD_deleteAllContent();
    if (ret != 0) return pd_mac_result_from_platform(ret);
    return DRTPF_PD_MACCONTENTS_GetRecInfoList(nullptr, nullptr);
}

uint32_t DRTPF_PD_MACCONTENTS_GetRecordStetus(pd_mac_contents_status_t* out) {
    TunerStatus_t status{};
    MacPDret_t ret = MacPD_getStatus(&status);
    if (ret == 0 && out) {
        out->isPreviewing = status.isPreviewing;
        out->recordingState = status.recordingState >= 3 ? 0 : status.recordingState;
        out->isPlaying = status.isPlaying;
        out->isTranscoding = status.isTranscoding;
    }
    return pd_mac_result_from_platform(ret);
}

uint32_t DRTPF_PD_MACCONTENTS_SetThumbnailData(uint32_t id, const uint8_t* bytes, uint32_t length) {
    MacPDret_t ret = MacPD_setThumbnailData(id, bytes, length);
    if (ret == 0) update_cache_entry(id);
    return pd_mac_result_from_platform(ret);
}

uint32_t DRTPF_PD_MACCONTENTS_GetThumbnailData(uint32_t id, uint8_t* buffer, uint32_t* out_length,
                                               uint32_t buffer_length) {
    uint64_t length = 0;
    MacPDret_t ret = MacPD_getThumbnailOfRecContent(id, buffer, buffer_length, &length);
    if (out_length) *out_length = ret == 0 ? static_cast<uint32_t>(length) : 0;
    return pd_mac_result_from_platform(ret);
}

uint32_t DRTPF_PD_MACCONTENTS_SaveThumbnailData(void) { return 0; }

uint32_t DRTPF_PD_MACCONTENTS_SetRecordingInfo(uint32_t* out_id, pd_mac_contents_rec_setting_t s,
                                               bool* out_flag) {
    int32_t dual = s.dualMono == 0 ? 0 : s.dualMono == 1 ? 1 : 2;
    MacPD_setRecInfo(out_id, s.isTranscode, s.isCABAC, s.bitrate, s.maxBitrate, s.aveBitrate,
                     s.minBitrate, dual, s.screenWidth, s.screenHeight, out_flag, s.recFlag);
    return 0;
}

uint32_t DRTPF_PD_MACCONTENTS_StartRecording(void) {
    MacPDret_t ret = MacPD_startRecord();
    DRTPF_PD_MACCONTENTS_GetRecInfoList(nullptr, nullptr);
    return pd_mac_result_from_platform(ret);
}

uint32_t DRTPF_PD_MACCONTENTS_StopRecording(void) {
    return pd_mac_result_from_platform(MacPD_stopRecord());
}

uint32_t DRTPF_PD_MACCONTENTS_SyncWithDB(uint32_t id) {
    update_cache_entry(id);
    return 0;
}
