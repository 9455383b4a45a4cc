// The update-all's rig on the simulated tuner, shared by its test and its benchmark: a tsgen
// broadcast made at a fixed time, the channel lists of that broadcast as saved items, and the
// live harness running the whole reception with the programme-guide model. The caller has the
// runtime initialised and the driver proxy running over the broadcast's channel map.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/testing/testing.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/system_model.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/epg/epg_update_all.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/tests/list_fixture.h"
#include "tuner-server/runtime/core/pmo.h"

namespace epg_rig {

// The default broadcast, `seconds` long and without media, its first packet at `utc`.
inline bool make_broadcast(const std::string& dir, int64_t utc, int seconds = 10) {
    const std::string gen = quarn::testing::bin_dir() + "/tsgen --preset default --seconds " +
                            std::to_string(seconds) + " --no-media --time @" +
                            std::to_string(utc) + " --out '" + dir + "' > /dev/null 2>&1";
    return std::system(gen.c_str()) == 0;
}

class UpdateAllRig {
public:
    // Lists from the simulated tuner's channel map, input `source`, the harness with the EPG.
    bool start(uint8_t source, std::string* error) {
        map = live_lists::read_map(quarn::tuner_sim::settings().map_path);
        if (map.empty()) {
            *error = "no channel map";
            return false;
        }
        live_lists::save_lists(map);
        system_model_set_state_for_test(0, source, 0);
        quarn::probe::LiveHarness::set_input_source(source);
        DtvDispatcher_RegisterModel(dtv_model_id::Epg,
                                    {Epg_SendEvent, Epg_Initialize, Epg_Spawn, Epg_Finalize,
                                     epg::EPG_Clear, nullptr, Epg_Stop});
        if (!harness.start_reception(
                [this](const _event_t& e) {
                    std::lock_guard<std::mutex> lk(mu_);
                    seen_.push_back(e);
                },
                error))
            return false;
        // The update starts after the model's start-up load, as the system model's scan does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (epg::epg_load_pending() && std::chrono::steady_clock::now() < until) pmo_task_yield();
        return !epg::epg_load_pending() || (*error = "the start-up load did not end", false);
    }
    void stop() {
        harness.stop();
        Epg_Finalize();  // the save task ends with the model's finalize
    }

    // Sends START_UPDATE_ALL {kind, wave}; its reply's result, or -1 without one.
    int64_t request(uint32_t kind, uint32_t wave) {
        _event_t start;
        drtpfevent_initialize(&start, M_EPG_REQUEST_START_UPDATE_ALL, ++txn_,
                              uint16_t(harness.queue()), kind, wave, 0, 0, 0);
        drtpfevent_post(gDtvQueue.load(), start);
        _event_t reply{};
        if (!harness.wait_reply(M_EPG_REPLY_START_UPDATE_ALL, &reply, 20000)) return -1;
        return int64_t(reply.params[0]);
    }
    // Waits (real time) for the final progress notice.
    bool wait_finished(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& p : progress())
                if (p[0] == epg::kEpgUpdateStatusFinished) return true;
            pmo_task_yield();
        }
        return false;
    }
    // The progress notices so far, as {status, done, total, transport_stream_id}.
    std::vector<std::vector<uint32_t>> progress() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::vector<uint32_t>> out;
        for (const _event_t& e : seen_)
            if (e.header.type == M_NOTIFY_EPG_UPDATE_PROGRESS)
                out.push_back({uint32_t(e.params[0]), uint32_t(e.params[1]),
                               uint32_t(e.params[2]), uint32_t(e.params[3])});
        return out;
    }
    void forget_events() {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.clear();
    }

    quarn::probe::LiveHarness harness;
    std::vector<live_lists::MapStream> map;

private:
    std::mutex mu_;
    std::vector<_event_t> seen_;
    uint16_t txn_ = 700;
};

}  // namespace epg_rig
