// AV controller: pseudo decoder events in order for start, stop and restart, handles and the
// other-audio filters. The runtime test clock stands still and is moved by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

class AvController : public ::testing::Test {
 protected:
    void SetUp() override {
        pmo_clock_inject(1767225600, 0);
        ASSERT_EQ(PD_Av_Initialize(), 0);
    }
    void TearDown() override {
        PD_Av_Finalize();
        pmo_clock_release();
    }
    // Every event due now, as (handle index, code, value).
    std::vector<std::pair<int, int>> due_events(std::vector<pd_av_handle_t*>* handles = nullptr) {
        std::vector<std::pair<int, int>> out;
        pd_av_handle_t* h = nullptr;
        uint8_t code = 0;
        uint64_t value = 0;
        while (DRTPF_PD_Av_GetNotification(&h, &code, &value, 0) == PD_AV_OK) {
            out.push_back({code, static_cast<int>(value)});
            if (handles) handles->push_back(h);
        }
        return out;
    }
};

using Events = std::vector<std::pair<int, int>>;

}  // namespace

TEST_F(AvController, AudioEventsForStartStopAndRestart) {
    pd_av_handle_t* a = nullptr;
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_AUDIO, &a), PD_AV_OK);
    ASSERT_EQ(DRTPF_PD_Av_Start(a, 0x110, 0), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_GetStatus(a), 1);
    EXPECT_TRUE(due_events().empty());
    pmo_clock_advance_ms(7);
    std::vector<pd_av_handle_t*> hs;
    EXPECT_EQ(due_events(&hs), (Events{{9, 2}}));
    EXPECT_EQ(hs.at(0), a);
    pmo_clock_advance_ms(300);
    EXPECT_EQ(due_events(), (Events{{2, 0}, {1, 0}, {4, 1}}));

    // Stop before the events are due: only the stop event arrives.
    ASSERT_EQ(DRTPF_PD_Av_Start(a, 0x110, 0), PD_AV_OK);
    ASSERT_EQ(DRTPF_PD_Av_Stop(a), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_GetStatus(a), 0);
    pmo_clock_advance_ms(300);
    EXPECT_EQ(due_events(), (Events{{10, 0}}));

    // Restart: stop then start again; the stop event comes first.
    ASSERT_EQ(DRTPF_PD_Av_Start(a, 0x110, 0), PD_AV_OK);
    ASSERT_EQ(DRTPF_PD_Av_Stop(a), PD_AV_OK);
    ASSERT_EQ(DRTPF_PD_Av_Start(a, 0x111, 0), PD_AV_OK);
    pmo_clock_advance_ms(300);
    EXPECT_EQ(due_events(), (Events{{10, 0}, {9, 2}, {2, 0}, {1, 0}, {4, 1}}));

    // PID 8191: the first event alone.
    ASSERT_EQ(DRTPF_PD_Av_Start(a, 8191, 0), PD_AV_OK);
    pmo_clock_advance_ms(300);
    EXPECT_EQ(due_events(), (Events{{9, 2}}));
    EXPECT_EQ(DRTPF_PD_Av_Start(a, 8192, 0), PD_AV_BAD_ARGUMENT);
}

TEST_F(AvController, VideoSyncShowsVideoAndStopHidesIt) {
    pd_av_handle_t* v = nullptr;
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_VIDEO, &v), PD_AV_OK);
    uint32_t pos = 1234;
    ASSERT_EQ(DRTPF_PD_Av_Start(v, 0x100, 0), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_Pause(v), PD_AV_NOT_POSSIBLE);
    EXPECT_EQ(DRTPF_PD_Av_IsDisplayVideo(v, &pos), 0);
    EXPECT_EQ(pos, 1234u);
    pmo_clock_advance_ms(1153);
    EXPECT_EQ(due_events(), (Events{{1, 1}, {3, 0}}));
    EXPECT_EQ(DRTPF_PD_Av_IsDisplayVideo(v, &pos), 1);
    EXPECT_EQ(DRTPF_PD_Av_Pause(v), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_GetStatus(v), 2);
    ASSERT_EQ(DRTPF_PD_Av_Stop(v), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_IsDisplayVideo(v, &pos), 0);
}

TEST_F(AvController, QueueOrderOverflowAndTimeout) {
    pd_av_handle_t *a = nullptr, *v = nullptr;
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_AUDIO, &a), PD_AV_OK);
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_VIDEO, &v), PD_AV_OK);
    pd_av_handle_t* h = nullptr;
    uint8_t code = 0;
    uint64_t value = 0;
    EXPECT_EQ(DRTPF_PD_Av_GetNotification(&h, &code, &value, 0), PD_AV_TIMEOUT);
    // One video and four audio starts put 17 events in a queue of 16: the earliest goes.
    ASSERT_EQ(DRTPF_PD_Av_Start(v, 8191, 0), PD_AV_OK);  // (1, 1) after 1152
    for (int i = 0; i < 4; ++i) ASSERT_EQ(DRTPF_PD_Av_Start(a, 0x110, 0), PD_AV_OK);
    pmo_clock_advance_ms(2000);
    const Events got = due_events();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got.back(), (std::pair<int, int>{1, 1}));  // the video event, due last
    // The earliest entry, the first start's (9, 2), was dropped.
    EXPECT_EQ(std::count(got.begin(), got.end(), std::pair<int, int>{9, 2}), 3);
}

TEST_F(AvController, HandlesClipsAndOtherAudio) {
    pd_av_handle_t* sentinel = reinterpret_cast<pd_av_handle_t*>(0x1);
    pd_av_handle_t* out = sentinel;
    EXPECT_EQ(DRTPF_PD_Av_AllocAvHandle(5, &out), PD_AV_BAD_ARGUMENT);
    EXPECT_EQ(out, sentinel);
    pd_av_handle_t *a1 = nullptr, *a2 = nullptr;
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_AAC, &a1), PD_AV_OK);
    ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_AAC, &a2), PD_AV_OK);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(DRTPF_PD_Av_GetFilterHandle(a1), nullptr);
    EXPECT_EQ(DRTPF_PD_Av_Start(a1, 7, 0), PD_AV_BAD_ARGUMENT);
    void* data = reinterpret_cast<void*>(0x1);
    uint32_t id = 99;
    ASSERT_EQ(DRTPF_PD_Av_AddRamAudio(a1, &data, 100, &id), PD_AV_OK);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(DRTPF_PD_Av_Start(a1, id, 0), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_Pause(a1), PD_AV_NO_OPERATION);
    ASSERT_EQ(DRTPF_PD_Av_RemoveRamAudio(a1, id), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_Start(a1, id, 0), PD_AV_BAD_ARGUMENT);
    ASSERT_EQ(DRTPF_PD_Av_FreeAvHandle(a1), PD_AV_OK);
    EXPECT_EQ(DRTPF_PD_Av_GetAvHandle(PD_AV_INDEX_AAC), nullptr);

    const uint32_t three[] = {0x111, 0x112, 0x113};
    ASSERT_EQ(DRTPF_PD_Av_SetPidOtherAudioComponents(three, 3), PD_AV_OK);
    const uint32_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(DRTPF_PD_Av_SetPidOtherAudioComponents(eight, 8), PD_AV_BAD_ARGUMENT);
    EXPECT_EQ(PD_Av_GetPidOtherAudioComponent(2), 0x113);
    ASSERT_EQ(DRTPF_PD_Av_SetPidOtherAudioComponents(three, 2), PD_AV_OK);
    EXPECT_EQ(PD_Av_GetPidOtherAudioComponent(1), 0x112);
    EXPECT_EQ(PD_Av_GetPidOtherAudioComponent(2), 0);
}

TEST_F(AvController, DecoderPathTakesNoPlaybackData) {
    uint8_t* p = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(DRTPF_PD_Av_GetTTSDataFreeBuf(&p, &size), PD_AV_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 2096960u);
    EXPECT_EQ(DRTPF_PD_Av_GetTTSDataFreeBufNum(), 0);
    EXPECT_EQ(DRTPF_PD_Av_SendTTSData(p, 192), PD_AV_NOT_POSSIBLE);
    EXPECT_EQ(DRTPF_PD_Av_SendTTSData(p - 192, 192), PD_AV_BAD_ARGUMENT);
    EXPECT_EQ(DRTPF_PD_Av_SendTTSData(p + size, 192), PD_AV_BAD_ARGUMENT);
    pd_av_picture_info_t pic{};
    pic.reserved = 0x5A;
    ASSERT_EQ(DRTPF_PD_Av_GetPictureInfo(&pic), PD_AV_OK);
    EXPECT_EQ(pic.width, 1920u);
    EXPECT_EQ(pic.reserved, 0x5A);
}
