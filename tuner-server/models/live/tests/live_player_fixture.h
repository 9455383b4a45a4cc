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
#include "tuner-server/models/core/model_event_catalogue.h"
#include "tuner-server/models/core/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/macpd/macpd_host.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace live_test {

struct MapService {
    uint16_t sid, pmt, video, audio;
    uint8_t type;
};
struct MapStream {
    uint8_t wave;
    int channel;
    uint16_t tsid, onid;
    uint8_t key;
    std::vector<MapService> services;
};

inline std::vector<MapStream> read_map(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    picojson::value root;
    std::vector<MapStream> out;
    if (!picojson::parse(root, text.str()).empty()) return out;
    for (const picojson::value& ts : root.get("transport_streams").get<picojson::array>()) {
        MapStream s{};
        s.wave = ts.get("wave").get<std::string>() == "bs" ? 2 : 1;
        s.channel = int(ts.get("channel").get<double>());
        s.tsid = uint16_t(ts.get("transport_stream_id").get<double>());
        s.onid = uint16_t(ts.get("original_network_id").get<double>());
        s.key = uint8_t(ts.get("remote_control_key_id").get<double>());
        for (const picojson::value& sv : ts.get("services").get<picojson::array>())
            s.services.push_back({uint16_t(sv.get("service_id").get<double>()),
                                  uint16_t(sv.get("pmt_pid").get<double>()),
                                  uint16_t(sv.get("video_pid").get<double>()),
                                  uint16_t(sv.get("audio_pid").get<double>()),
                                  uint8_t(sv.get("service_type").get<double>())});
        out.push_back(s);
    }
    return out;
}

// The saved channel and service items of both waves, as a scan of the broadcast leaves them.
inline void save_lists(const std::vector<MapStream>& map) {
    for (uint8_t wave : {uint8_t(1), uint8_t(2)}) {
        std::vector<DtvChannelInfo> channels;
        std::vector<DtvServiceInfo> services;
        for (const MapStream& s : map) {
            if (s.wave != wave) continue;
            DtvChannelInfo c{};
            c.nid = s.onid;
            c.tsid = s.tsid;
            c.remote_control_key_id = wave == 1 ? s.key : 0;
            c.area_code = wave == 1 ? uint16_t(s.services.front().sid >> 10) : 0;
            // UHF channel n is scan index n + 50; a BS transponder is its own number.
            c.frequencyIndex = uint8_t(wave == 1 ? s.channel + 50 : s.channel);
            if (wave == 2) {
                BandInfo b{};
                c.frequencyMHz = DRTPF_Model_DtvScanner_GetBandInfo(uint32_t(s.channel), &b, 2);
            }
            c.numberOfServiceData = uint8_t(s.services.size());
            for (size_t n = 0; n < s.services.size(); n++) {
                const MapService& m = s.services[n];
                DtvServiceInfo v{};
                v.channelInfoIndex = uint16_t(channels.size());
                v.service_id = m.sid;
                v.service_type = m.type;
                // Terrestrial: the three-digit number is key × 10 + the service's place + 1.
                v.direct_selection_number = wave == 1 ? uint16_t(s.key * 10 + n + 1) : m.sid;
                v.fourColumnNumber = v.direct_selection_number;
                services.push_back(v);
            }
            channels.push_back(c);
        }
        const char* cn = wave == 1 ? "/data/TRChannelInfoList.dat" : "/data/BSChannelInfoList.dat";
        const char* sn = wave == 1 ? "/data/TRServiceInfoList.dat" : "/data/BSServiceInfoList.dat";
        MacPD_SaveData(cn, channels.data(), uint32_t(channels.size() * 36));
        MacPD_SaveData(sn, services.data(), uint32_t(services.size() * 36));
    }
}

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
