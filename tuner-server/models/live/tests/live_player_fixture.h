// The live player on the simulated tuner, as its tests and its companions' tests drive it:
// the driver proxy runs in this process (the device layer's live-path fixture) and the live
// harness runs the model and DTV dispatchers with the whole reception (demux, section manager,
// tuner manager, channel lists, live player and its companions). The channel lists are
// written as saved items from the broadcast's channels.json before the models start, so the
// player finds them as it would after a scan.
#pragma once

#include <gtest/gtest.h>
#include <picojson.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>
#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/device/live/platform_tuner.h"
#include "tuner-server/device/live/tessim.h"
#include "tuner-server/device/live/tests/live_path_test.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/live/tests/list_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace live_test {

using live_lists::MapService;
using live_lists::MapStream;
using live_lists::read_map;
using live_lists::save_lists;

class LivePlayer : public live_test::LivePathTest {
   protected:
    void SetUp() override {
        ASSERT_EQ(pmo_libinit(), 0);
        reset_live_path();
        if (HasFatalFailure()) return;
        DRTPF_PD_Tuner_SetLockPollIntervalMs(PD_TUNER_LOCK_POLL_MS);
        live_test::reset_models();
        map_ = read_map(quarn::tuner_sim::settings().map_path);
        ASSERT_GE(map_.size(), 3u);
        save_lists(map_);
        quarn::probe::LiveHarness::set_input_source(1);
        std::string err;
        ASSERT_TRUE(harness_.start_reception(
            [this](const _event_t& e) {
                std::lock_guard<std::mutex> lk(mu_);
                seen_.push_back(e);
            },
            &err))
            << err;
    }
    void TearDown() override {
        harness_.stop();
        DRTPF_PD_Tessim_ResetForTests();
        live_test::reset_models();
        pmo_runtime_reset();
    }

    const MapStream& stream(uint8_t wave, int n = 0) {
        for (const MapStream& s : map_)
            if (s.wave == wave && n-- == 0) return s;
        return map_.front();
    }
    uint16_t txn_ = 100;
    uint16_t select(uint64_t type, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0, uint64_t p4 = 0) {
        _event_t e;
        drtpfevent_initialize(&e, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, ++txn_, uint16_t(harness_.queue()), type,
                              p1, p2, p3, p4);
        drtpfevent_post(gDtvQueue.load(), e);
        return txn_;
    }
    // The reply to a select request with that transaction id.
    bool reply(uint16_t txn, uint32_t* result, int ms = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lk(mu_);
                for (const _event_t& e : seen_)
                    if (e.header.type == M_DTVPLAYER_REPLY_SELECT_CHANNEL && e.header.transactionId == txn) {
                        *result = uint32_t(e.params[0]);
                        return true;
                    }
            }
            pmo_task_yield();
        }
        return false;
    }
    // A notification seen since `from` (an index into what was seen).
    bool seen(uint32_t type, uint64_t p0, size_t from = 0, int ms = 20000, int64_t p1 = -1) {
        return eventually(
            [&] {
                std::lock_guard<std::mutex> lk(mu_);
                for (size_t i = from; i < seen_.size(); i++)
                    if (seen_[i].header.type == type && seen_[i].params[0] == p0 &&
                        (p1 < 0 || seen_[i].params[1] == uint64_t(p1)))
                        return true;
                return false;
            },
            ms);
    }
    size_t mark() {
        std::lock_guard<std::mutex> lk(mu_);
        return seen_.size();
    }
    static uint32_t dtv_state() {
        uint32_t s = 0;
        DRTPF_Model_DtvDispatcher_GetState(&s);
        return s;
    }
    // Selects a service by id and slot and waits for the completion.
    void select_and_complete(uint16_t sid, uint16_t slot) {
        const size_t from = mark();
        uint32_t r = 1;
        ASSERT_TRUE(reply(select(3, sid, slot), &r));
        EXPECT_EQ(r, 0u);
        ASSERT_TRUE(seen(M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, sid, from)) << std::hex << sid;
        ASSERT_TRUE(eventually([] { return dtv_state() == DTV_VIEWING; }, 5000));
    }
    void expect_playing(const MapService& m) {
        const DtvCurrentEventInfo* info = nullptr;
        ASSERT_EQ(DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info), 0u);
        EXPECT_EQ(info->service_id, m.sid);
        const DtvComponentInfo& a = info->audio_component[info->current_audio_component_idx];
        const DtvComponentInfo& v = info->video_component[info->current_video_component_idx];
        EXPECT_EQ(a.pid, m.audio);
        EXPECT_EQ(v.pid, m.video);
        DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
        uint8_t as = 0, vs = 0, ps = 0;
        Demux_GetPlayStatus(&as, &vs, &ps);
        EXPECT_TRUE(as != 0 || vs != 0) << "decoding runs";
        uint32_t status = 0;
        DtvPlayer_GetStatus(&status);
        EXPECT_EQ(status & 0x0F, kDtvPlayerPhaseSelected);
    }

    quarn::probe::LiveHarness harness_;
    std::vector<MapStream> map_;
    std::mutex mu_;
    std::vector<_event_t> seen_;
};

}  // namespace live_test
