// Transcoder presets of the tuner server: the recording quality chosen by the user (kept in the
// preference block), the preview setting of each quality, the play setting of stored titles
// played through the transcoder, and the preview settings for a network client with the
// stream URL's overrides.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Preview setting handed to the platform's preview set-up.
typedef struct _trascode_setting_t_ {
    uint8_t isTranscode;  // 1 transcode, 0 pass the tuner's stream through
    int32_t width;
    int32_t height;
    int32_t bitrate;
    int32_t maxBitrate;
    int32_t aveBitrate;
    int32_t minBitrate;
    int32_t dualMono;  // 1 or 2 select a channel, anything else none
    uint8_t forLocalMac;
} trascode_setting_t_;

// Overrides taken from a stream URL; each group counts only with its flag.
typedef struct _transcode_url_setting_t_ {
    uint8_t transcodeGiven;
    uint8_t isTranscode;
    uint8_t pictureGiven;
    int32_t width;
    int32_t height;
    uint8_t bitratesGiven;
    int32_t bitrate;
    int32_t maxBitrate;
    int32_t aveBitrate;
    int32_t minBitrate;
    uint8_t dualMonoGiven;
    int32_t dualMono;
} transcode_url_setting_t_;

#define TRANSCODE_QUALITY_DEFAULT 1
#define TRANSCODE_QUALITY_MAX 4

int32_t TranscodeQuality_SetRecQuality(uint32_t quality);
// The stored quality (also written to *quality when given); 1 when unreadable or above 4.
uint32_t TranscodeQuality_GetRecQuality(uint32_t *quality);
int32_t TranscodeQuality_GetRecTranscodeValue(uint32_t quality, trascode_setting_t_ *out);
int32_t TranscodeQuality_SetPlaySetting(const trascode_setting_t_ *setting);
int32_t TranscodeQuality_GetPlaySetting(trascode_setting_t_ *out);
int32_t TranscodeQuality_GetStreamTranscodeValue(const transcode_url_setting_t_ *url,
                                                 trascode_setting_t_ *out);
int32_t TranscodeQuality_GetLevelTranscodeValue(uint32_t level_index,
                                                const transcode_url_setting_t_ *url,
                                                trascode_setting_t_ *out);
// Forgets the play setting (tests).
void TranscodeQuality_ResetForTests(void);

#ifdef __cplusplus
}
#endif
