// Input selection with the tuner manager on the simulated tuner (the driver proxy in this
// process, the live harness's models): a digital transition hands the wave to the tuner's watch
// unit, so a later start transfer that carries no source, as the live player sends it, tunes
// that wave.
#include <gtest/gtest.h>

#include "tools/probe-harness/live_harness.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

// BS-1 of the simulated tuner's default broadcast (tsgen --preset default).
constexpr uint32_t kBs1 = 1049;
constexpr uint32_t kBs1Service = (101u << 16) | 0x4010u;

class IoOnSim : public live_test::LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        DRTPF_PD_Tuner_SetLockPollIntervalMs(PD_TUNER_LOCK_POLL_MS);
        live_test::reset_models();
        io_model_reset_for_tests();
        std::string err;
        ASSERT_TRUE(harness_.start(nullptr, &err)) << err;
    }
    void TearDown() override {
        harness_.stop();
        io_model_reset_for_tests();
        DRTPF_PD_Tessim_ResetForTests();
        live_test::reset_models();
        pmo_runtime_reset();
    }
    quarn::probe::LiveHarness harness_;
};

TEST_F(IoOnSim, TrToBsThenASourcelessStartLocksOnBs1) {
    _event_t reply{};
    ASSERT_TRUE(harness_.select_input(1, &reply, 10000));
    EXPECT_EQ(reply.params[0], 0u);
    EXPECT_EQ(reply.params[1], 1u);
    ASSERT_TRUE(harness_.select_input(2, &reply, 10000));
    EXPECT_EQ(reply.params[0], 0u);
    EXPECT_EQ(reply.params[1], 2u) << "the input in force";
    uint8_t source = 0;
    DRTPF_PD_Tuner_GetSource(0, &source);
    EXPECT_EQ(source, 2) << "the watch unit's source";

    DRTPF_Model_Tuner_StartTransfer(0, 0, kBs1, kBs1Service, 0, 5, uint16_t(harness_.queue()));
    ASSERT_TRUE(harness_.wait_reply(TUNER_REPLY_START_TRANSFER, &reply, 15000));
    EXPECT_EQ(reply.params[0], 0u);
    EXPECT_TRUE(live_test::eventually([] { return tuner_manager_unit_view(0).sync == 1; }, 5000))
        << "locked on BS-1";
    int32_t wave = -1;
    uint16_t tsid = 0;
    DRTPF_PD_Tuner_GetPending(&wave, nullptr, &tsid, nullptr);
    EXPECT_EQ(wave, 1) << "BS";
    EXPECT_EQ(tsid, 0x4010);
    DRTPF_Model_Tuner_StopTransfer(0, 0, 6, uint16_t(harness_.queue()));
    EXPECT_TRUE(harness_.wait_reply(TUNER_REPLY_STOP_TRANSFER, &reply, 15000));
}

// Selecting the input in force, source 5, and going back from 5 to the wave the tuner keeps
// call no tuner function: the watch unit's source, moved aside by hand, stays where it is.
TEST_F(IoOnSim, SameInputAndSourceFiveLeaveTheTunerAlone) {
    _event_t reply{};
    ASSERT_TRUE(harness_.select_input(1, &reply, 10000));
    DRTPF_PD_Tuner_SetSource(0, 3);
    for (uint8_t input : {1, 5, 1}) {
        ASSERT_TRUE(harness_.select_input(input, &reply, 10000));
        EXPECT_EQ(reply.params[0], 0u);
        EXPECT_EQ(reply.params[1], input);
    }
    uint8_t source = 0;
    DRTPF_PD_Tuner_GetSource(0, &source);
    EXPECT_EQ(source, 3);
}

}  // namespace
