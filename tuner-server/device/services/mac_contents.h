// Recorded titles as the recorder's contents and recording models see them: a cache of the
// platform layer's title records keyed by unique id, the list of recording dates, and the
// conversion of a platform record into the device layer's title record and back. Results
// are the device layer's small codes (pd_mac_result_from_platform, mac_storage.h); the
// module's own: 2 for an index outside the list, 7 for a missing output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tuner-server/runtime/macpd/macpd_contents.h"

// The recorder's own title record.
struct pd_rec_title_t {
    char name[98];
    uint16_t nameLength;
    uint8_t refreshFlag;
    uint8_t value4373;
    uint8_t value4374;
    int32_t startTime;  // local seconds since 1970
    int32_t recordedSeconds;
    uint32_t source;
    uint32_t serviceId;
    uint32_t value4396;
    uint32_t value4400;
    uint8_t values4404[4];
    int32_t quality;
    uint16_t value4416;
    uint32_t uniqueId;
    char text4424[164];
    uint32_t text4424Length;
    char text4592[44];
    uint32_t text4592Length;
    int32_t value4640;
    int32_t value4648;
    char text4652[324];
    uint32_t text4652Length;
    uint8_t itemCount;
    KQ730_ContentItem_t items[16];
    uint8_t values18390[6];
    uint8_t unused25[4];
    uint32_t value18396;
    char text18400[164];
    uint32_t text18400Length;
    uint32_t value18568;
    uint32_t value18572;
    uint32_t value18576;
    char text18580[1028];
    uint32_t text18580Length;
    int32_t value19612;
    uint32_t value19616;
    char text19620[804];
    uint32_t text19620Length;
    char text20428[1028];
    uint32_t text20428Length;
    uint8_t values21460[4];
    uint8_t text81[80];
    uint8_t text81Last;
    uint8_t unused40[3];
    uint8_t recFlag;  // flag for the next recording
};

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
