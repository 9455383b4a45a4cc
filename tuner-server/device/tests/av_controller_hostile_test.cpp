// AV controller handles freed twice or while events arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tuner-server/device/av/pd_av.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

class AvControllerHostile : public ::testing::Test {
 protected:
    void SetUp() override {
        pmo_clock_inject(1767225600, 0);
        ASSERT_EQ(PD_Av_Initialize(), 0);
    }
    void TearDown() override {
        PD_Av_Finalize();
        pmo_clock_release();
    }
};

TEST_F(AvControllerHostile, AStaleHandleIsNeverFreedTwice) {
    for (uint8_t index : {uint8_t(PD_AV_INDEX_AUDIO), uint8_t(PD_AV_INDEX_VIDEO), uint8_t(PD_AV_INDEX_AAC)}) {
        pd_av_handle_t* h = nullptr;
        ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(index, &h), PD_AV_OK);
        EXPECT_EQ(DRTPF_PD_Av_FreeAvHandle(h), PD_AV_OK);
        EXPECT_EQ(DRTPF_PD_Av_FreeAvHandle(h), PD_AV_NO_OPERATION) << int(index);
        EXPECT_EQ(DRTPF_PD_Av_GetAvHandle(index), nullptr);
    }
}

TEST_F(AvControllerHostile, VideoEventsWhileTheHandleComesAndGoes) {
    // Under ThreadSanitizer: the display flag and the handle table are only touched under
    // their locks while events are taken on another thread.
    std::atomic<bool> done{false};
    std::thread events([&] {
        pd_av_handle_t* h = nullptr;
        uint8_t code = 0;
        uint64_t value = 0;
        while (!done) {
            DRTPF_PD_Av_GetNotification(&h, &code, &value, 0);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i) {
        pd_av_handle_t* v = nullptr;
        ASSERT_EQ(DRTPF_PD_Av_AllocAvHandle(PD_AV_INDEX_VIDEO, &v), PD_AV_OK);
        DRTPF_PD_Av_Start(v, 0x111, 0);
        uint32_t pos = 0;
        DRTPF_PD_Av_IsDisplayVideo(v, &pos);
        DRTPF_PD_Av_Stop(v);
        DRTPF_PD_Av_FreeAvHandle(v);
    }
    done = true;
    events.join();
}

}  // namespace
