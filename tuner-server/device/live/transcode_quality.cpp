/*
 * Holds the transcoder presets as constant tables and works out the setting a stream is started
 * with. The recording quality lives in the preference block and indexes one table; the play
 * setting lives in memory behind g_play_mu, with a built-in default until one is set. Stream and
 * level requests share one path: pick a base setting, then lay the URL's overrides over it in
 * make_actual_setting. Bad arguments come back as kArgError.
 */
#include "tuner-server/device/live/transcode_quality.h"

#include <mutex>

#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

const char kSrc[] = "transcode_quality";
constexpr int32_t kArgError = int32_t(0x80000001u);

// Indexed by recording quality, so the order is tied to the stored preference. Quality 0 passes
// the stream through; the table needs TRANSCODE_QUALITY_MAX + 1 rows.
const trascode_setting_t_ kRecSetting[5] = {
    {0, 0, 0, 0, 0, 0, 0, 2, 0},
    {1, 1280, 720, 8000, 16000, 8000, 4000, 2, 0},
    {1, 1280, 720, 3800, 7600, 3800, 1900, 2, 0},
    {1, 1280, 720, 1500, 3000, 1500, 750, 2, 0},
    {1, 1280, 720, 1000, 2000, 1000, 500, 2, 0},
};

// Indexed by level, from the highest rate down; level 4 passes through. Each transcoding row has
// max at twice the bitrate and min at half: 2400 gives 4800 and 1200.
const trascode_setting_t_ kLevelSetting[5] = {
    {1, 1280, 720, 7200, 14400, 7200, 3600, 0, 0},
    {1, 1280, 720, 4800, 9600, 4800, 2400, 0, 0},
    {1, 1280, 720, 2400, 4800, 2400, 1200, 0, 0},
    {1, 1280, 720, 1200, 2400, 1200, 600, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 2, 0},
};

const trascode_setting_t_ kDefaultPlay = {1, 1280, 720, 7200, 7200, 6000, 3000, 0, 0};

std::mutex g_play_mu;
trascode_setting_t_ g_play{};
bool g_play_set = false;

// bitrate and ave must each lie within min..max but are not compared with each other: the default
// 7200, 7200, 6000, 3000 passes although ave is below bitrate.
bool valid_bitrates(int32_t bitrate, int32_t max, int32_t ave, int32_t min) {
    return bitrate > 0 && max > 0 && ave > 0 && min > 0 && min <= bitrate && bitrate <= max &&
           min <= ave && ave <= max;
}

// Merges URL overrides into base, field by field; forLocalMac is the caller's.
void make_actual_setting(const trascode_setting_t_ &base, const transcode_url_setting_t_ *url,
                         trascode_setting_t_ *out) {
    out->isTranscode = base.isTranscode;
    out->width = base.width;
    out->height = base.height;
    out->bitrate = base.bitrate;
    out->maxBitrate = base.maxBitrate;
    out->aveBitrate = base.aveBitrate;
    out->minBitrate = base.minBitrate;
    out->dualMono = base.dualMono;
    if (!url) return;
    if (url->transcodeGiven) out->isTranscode = url->isTranscode;
    if (url->pictureGiven) {
        out->width = url->width;
        out->height = url->height;
    }
    // The four rates are replaced together or not at all, so the result never mixes two sets. A
    // set that fails the check is dropped silently and the base's rates stay; with
    // url->isTranscode 0 no check is made.
    if (url->bitratesGiven &&
        (url->isTranscode == 0 ||
         valid_bitrates(url->bitrate, url->maxBitrate, url->aveBitrate, url->minBitrate))) {
        out->bitrate = url->bitrate;
        out->maxBitrate = url->maxBitrate;
        out->aveBitrate = url->aveBitrate;
        out->minBitrate = url->minBitrate;
    }
    if (url->dualMonoGiven) out->dualMono = url->dualMono;
}

}  // namespace

extern "C" {

int32_t TranscodeQuality_SetRecQuality(uint32_t quality) {
    const int32_t r = DRTPF_PD_Pref_SetData(DRTPF_PREF_OFFSET_DEFAULT_REC_QUALITY, &quality, 4);
    if (r != 0) {
        PMO_ERR(kSrc, "DRTPF_Model_Pref_SetData(DRTPF_PREF_OFFSET_DEFAULT_REC_QUALITY) 0x%08x", r);
        return r;
    }
    DRTPF_PD_Pref_Flush();
    return 0;
}

// Reports no error to the caller: an unreadable or out-of-range item becomes the default, so the
// result can index kRecSetting directly.
uint32_t TranscodeQuality_GetRecQuality(uint32_t *quality) {
    uint32_t q = TRANSCODE_QUALITY_DEFAULT;
    if (DRTPF_PD_Pref_GetData(DRTPF_PREF_OFFSET_DEFAULT_REC_QUALITY, &q, 4) != 0) {
        q = TRANSCODE_QUALITY_DEFAULT;
    } else if (q > TRANSCODE_QUALITY_MAX) {
        PMO_ERR(kSrc, "invalid recode mode %dn", int(q));
        q = TRANSCODE_QUALITY_DEFAULT;
    }
    if (quality) *quality = q;
    return q;
}

int32_t TranscodeQuality_GetRecTranscodeValue(uint32_t quality, trascode_setting_t_ *out) {
    if (!out || quality > TRANSCODE_QUALITY_MAX) return kArgError;
    *out = kRecSetting[quality];
    return 0;
}

int32_t TranscodeQuality_SetPlaySetting(const trascode_setting_t_ *s) {
    if (!s) return kArgError;
    // Rates matter only when transcoding, so a pass-through setting is accepted with zero rates.
    if (s->isTranscode && !valid_bitrates(s->bitrate, s->maxBitrate, s->aveBitrate, s->minBitrate)) {
        PMO_ERR(kSrc, "invalid bitrate(%d,%d,%d,%d)\n", s->bitrate, s->maxBitrate, s->aveBitrate,
                s->minBitrate);
        return kArgError;
    }
    // The struct and its flag change under one lock, so a reader cannot see half a setting.
    std::lock_guard<std::mutex> lk(g_play_mu);
    g_play = *s;
    g_play_set = true;
    return 0;
}

int32_t TranscodeQuality_GetPlaySetting(trascode_setting_t_ *out) {
    if (!out) return kArgError;
    std::lock_guard<std::mutex> lk(g_play_mu);
    *out = g_play_set ? g_play : kDefaultPlay;
    return 0;
}

int32_t TranscodeQuality_GetStreamTranscodeValue(const transcode_url_setting_t_ *url,
                                                 trascode_setting_t_ *out) {
    if (!out) return kArgError;
    trascode_setting_t_ base;
    TranscodeQuality_GetPlaySetting(&base);
    make_actual_setting(base, url, out);
    return 0;
}

int32_t TranscodeQuality_GetLevelTranscodeValue(uint32_t level_index,
                                                const transcode_url_setting_t_ *url,
                                                trascode_setting_t_ *out) {
    if (!out || level_index > 4) return kArgError;
    make_actual_setting(kLevelSetting[level_index], url, out);
    return 0;
}

void TranscodeQuality_ResetForTests(void) {
    std::lock_guard<std::mutex> lk(g_play_mu);
    g_play = trascode_setting_t_{};
    g_play_set = false;
}

}  // extern "C"
