// Recording quality, play setting and URL overrides of the transcoder presets.
#include <gtest/gtest.h>

#include "tuner-server/events/pd_pref_access.h"
#include "tuner-server/device/live/transcode_quality.h"

namespace {

class TranscodeQuality : public ::testing::Test {
 protected:
    void SetUp() override {
        DRTPF_PD_SetPrefAccess(nullptr);
        TranscodeQuality_ResetForTests();
    }
};

TEST_F(TranscodeQuality, RecordingQualityIsStoredAndBounded) {
    EXPECT_EQ(TranscodeQuality_SetRecQuality(3), 0);
    uint32_t q = 0;
    EXPECT_EQ(TranscodeQuality_GetRecQuality(&q), 3u);
    EXPECT_EQ(q, 3u);
    const uint32_t seven = 7;
    ASSERT_EQ(DRTPF_PD_Pref_SetData(DRTPF_PREF_OFFSET_DEFAULT_REC_QUALITY, &seven, 4), 0);
    EXPECT_EQ(TranscodeQuality_GetRecQuality(nullptr), 1u);
    // A preference block that cannot be read gives the default too.
    static const pd_pref_access_t failing = {
        [](uint32_t, void*, uint32_t) { return int32_t(0x80000001u); },
        [](uint32_t, const void*, uint32_t) { return int32_t(0x80000001u); }, nullptr};
    DRTPF_PD_SetPrefAccess(&failing);
    EXPECT_EQ(TranscodeQuality_GetRecQuality(nullptr), 1u);
    EXPECT_EQ(TranscodeQuality_SetRecQuality(2), int32_t(0x80000001u));
}

TEST_F(TranscodeQuality, DirectIsPassThroughAndPlaySettingHasItsDefault) {
    trascode_setting_t_ s{};
    ASSERT_EQ(TranscodeQuality_GetRecTranscodeValue(0, &s), 0);
    EXPECT_EQ(s.isTranscode, 0);
    EXPECT_EQ(s.dualMono, 2);
    ASSERT_EQ(TranscodeQuality_GetPlaySetting(&s), 0);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.bitrate, 7200);
    EXPECT_EQ(s.aveBitrate, 6000);
    EXPECT_EQ(s.minBitrate, 3000);
    trascode_setting_t_ bad = {1, 1280, 720, 5000, 4000, 3000, 2000, 0, 0};
    EXPECT_EQ(TranscodeQuality_SetPlaySetting(&bad), int32_t(0x80000001u));
    bad.isTranscode = 0;  // pass-through is stored unchecked
    EXPECT_EQ(TranscodeQuality_SetPlaySetting(&bad), 0);
    ASSERT_EQ(TranscodeQuality_GetPlaySetting(&s), 0);
    EXPECT_EQ(s.bitrate, 5000);
}

TEST_F(TranscodeQuality, OverridesMergeByTheirFlags) {
    struct Case {
        uint8_t isTranscode;
        int32_t want_bitrate;
    } cases[] = {{1, 7200}, {0, 5000}};  // invalid rates are only taken without transcoding
    for (const Case& c : cases) {
        transcode_url_setting_t_ url{};
        url.transcodeGiven = 1;
        url.isTranscode = c.isTranscode;
        url.bitratesGiven = 1;
        url.bitrate = 5000;
        url.maxBitrate = 4000;
        url.aveBitrate = 3000;
        url.minBitrate = 2000;
        trascode_setting_t_ out{};
        out.forLocalMac = 9;
        ASSERT_EQ(TranscodeQuality_GetLevelTranscodeValue(0, &url, &out), 0);
        EXPECT_EQ(out.bitrate, c.want_bitrate);
        EXPECT_EQ(out.isTranscode, c.isTranscode);
        EXPECT_EQ(out.forLocalMac, 9);  // the caller's
    }
    trascode_setting_t_ out{};
    ASSERT_EQ(TranscodeQuality_GetLevelTranscodeValue(4, nullptr, &out), 0);
    EXPECT_EQ(out.isTranscode, 0);
    EXPECT_EQ(out.dualMono, 2);
    transcode_url_setting_t_ pic{};
    pic.pictureGiven = 1;
    pic.width = 640;
    pic.height = 360;
    pic.dualMonoGiven = 1;
    pic.dualMono = 1;
    ASSERT_EQ(TranscodeQuality_GetStreamTranscodeValue(&pic, &out), 0);
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.dualMono, 1);
    EXPECT_EQ(out.bitrate, 7200);
    EXPECT_EQ(TranscodeQuality_GetLevelTranscodeValue(5, nullptr, &out), int32_t(0x80000001u));
}

}  // namespace
