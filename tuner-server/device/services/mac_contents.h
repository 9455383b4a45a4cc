// Recorded titles as the recorder's contents and recording models see them: a cache of the
// platform layer's title records keyed by unique id, the list of recording dates, and the
// conversion of a platform record into the device layer's title record and back. Results
// are the device layer's small codes (pd_mac_result_from_platform, mac_storage.h); the
// module's own: 2 for an index outside the list, 7 for a missing output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tuner-server/runtime/macpd/macpd_contents.h"

// The recorder's own title record (`rec_event_t`, 17,272 bytes): one recorded title as the
// recorder's contents index and its callers see it. Texts are NUL-terminated UTF-8 except
// `name`, the event name in 8-unit code; times are local seconds since 1970.
struct pd_rec_title_t {
    char name[98];
    uint16_t nameLength;
    uint8_t recording;  // 1: created by the recorder for a recording
    uint8_t protect;
    uint8_t unviewed;
    int32_t startTime;
    int32_t length;     // recorded seconds
    uint32_t waveType;  // 1 terrestrial, 2 BS, 3 CS (network 6 or other), 4 CS (network 7), 0 other
    uint32_t serviceId;
    uint32_t directSelectionNumber;
    uint32_t branchNumber;  // 0xFF: none
    uint8_t componentType;
    uint8_t audioComponentCount;
    uint8_t audioComponentType[2];
    int32_t recQuality;  // 0..4 as set; 6 recorded untranscoded although transcoding was asked
    uint16_t value4416;  // the device's own
    uint32_t uniqueId;
    char title[164];
    uint32_t titleLength;
    char serviceName[44];
    uint32_t serviceNameLength;
    int32_t scheduledStartTime;
    int32_t scheduledEndTime;  // the programme's duration in seconds, 0 when undefined
    char description[324];
    uint32_t descriptionLength;
    uint8_t extendedItemNum;
    KQ730_ContentItem_t items[16];
    uint8_t rating;
    uint8_t captionInfo;
    uint8_t deviceBytes18392[4];
    uint8_t unused25[4];
    uint32_t ttsPacketNum;
    char label[164];
    uint32_t labelLength;
    uint32_t recordedState;  // error bits of the recording
    int32_t startOffset;
    uint32_t resumeOffset;
    char thumbnailUri[1028];
    uint32_t thumbnailUriLength;
    int32_t thumbnail_count;
    uint32_t thumbnail_interval;
    char twitterHashTag[804];
    uint32_t twitterHashTagLength;
    char relationSiteUri[1028];
    uint32_t relationSiteUriLength;
    uint8_t contentNibbleCount;
    uint8_t contentNibble[3];
    uint8_t text81[80];
    uint8_t text81Last;
    uint8_t unused40[3];
    uint8_t recOption;
};
using rec_event_t = pd_rec_title_t;
static_assert(sizeof(rec_event_t) == 17272, "the title record callers exchange");

struct pd_mac_contents_title_t {
    pd_rec_title_t title;
    uint8_t unused42[36];
    int32_t wave;
    uint8_t unused44[8];
};

struct pd_mac_contents_rec_setting_t {
    uint8_t unused[8];
    uint8_t isTranscode;
    uint8_t isCABAC;
    int32_t screenWidth;
    int32_t screenHeight;
    uint32_t bitrate;
    uint32_t maxBitrate;
    uint32_t aveBitrate;
    uint32_t minBitrate;
    int32_t dualMono;
    uint8_t recFlag;
};

struct pd_mac_contents_status_t {
    uint8_t isPreviewing;
    int32_t recordingState;
    uint8_t isPlaying;
    uint8_t isTranscoding;
};

uint32_t DRTPF_PD_MACCONTENTS_Initialize(void);
uint32_t DRTPF_PD_MACCONTENTS_Finalize(void);
// The list output receives nothing (the fetched list is freed by the refresh).
uint32_t DRTPF_PD_MACCONTENTS_GetRecInfoList(ContentInfo_t** list, uint32_t* count);
uint32_t DRTPF_PD_MACCONTENTS_GetContentCount(void);
uint32_t DRTPF_PD_MACCONTENTS_GetContentRecDateCount(void);
uint32_t DRTPF_PD_MACCONTENTS_GetRecDateFromIndex(uint32_t index, uint32_t* year, uint32_t* month,
                                                  uint32_t* day);
uint32_t DRTPF_PD_MACCONTENTS_GetContentIdFromIndex(uint32_t index, uint32_t* id);
uint32_t DRTPF_PD_MACCONTENTS_GetIndexFromContentId(uint32_t id);
uint32_t DRTPF_PD_MACCONTENTS_GetContentInfo(uint32_t id, pd_mac_contents_title_t* out);
uint32_t DRTPF_PD_MACCONTENTS_ModifyContentInfo(uint32_t id, pd_mac_contents_title_t title);
uint32_t DRTPF_PD_MACCONTENTS_RemoveContent(uint32_t id);
uint32_t DRTPF_PD_MACCONTENTS_RemoveAllContents(void);
uint32_t DRTPF_PD_MACCONTENTS_GetRecordStetus(pd_mac_contents_status_t* out);
uint32_t DRTPF_PD_MACCONTENTS_SetThumbnailData(uint32_t id, const uint8_t* bytes, uint32_t length);
uint32_t DRTPF_PD_MACCONTENTS_GetThumbnailData(uint32_t id, uint8_t* buffer, uint32_t* out_length,
                                               uint32_t buffer_length);
uint32_t DRTPF_PD_MACCONTENTS_SaveThumbnailData(void);
uint32_t DRTPF_PD_MACCONTENTS_SetRecordingInfo(uint32_t* out_id, pd_mac_contents_rec_setting_t setting,
                                               bool* out_flag);
uint32_t DRTPF_PD_MACCONTENTS_StartRecording(void);
uint32_t DRTPF_PD_MACCONTENTS_StopRecording(void);
uint32_t DRTPF_PD_MACCONTENTS_SyncWithDB(uint32_t id);

// The two conversions (exposed for tests).
void pd_mac_contents_from_platform(const ContentInfo_t& info, pd_mac_contents_title_t* out);
void pd_mac_contents_to_platform(const pd_mac_contents_title_t& title, ContentInfo_t* out);
