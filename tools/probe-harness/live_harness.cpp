#include "tools/probe-harness/live_harness.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_recorder.h"
#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/entry/startup_registry.h"
#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/model_dispatcher.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/live_registration.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/models/live/model/dtv/communication/communication_manager.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/dtv_scanner.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/models/live/model/io/io_model.h"
#include "tuner-server/models/live/model/stillCapture/still_capture.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace quarn::probe {
namespace {

std::atomic<uint8_t> g_source{1};

uint32_t harness_input_source(uint8_t* source) {
    *source = g_source.load();
    return 0;
}
uint32_t harness_next_input_source(uint8_t* source) {
    *source = 255;  // no selection in progress
    return 0;
}
uint32_t harness_system_state(uint8_t* state) {
    *state = 4;  // playing: notifications go to the media-server back end
    return 0;
}

void observe(const _event_t& event, void* context) {
    auto* listener = static_cast<LiveHarness::Listener*>(context);
    if (*listener) (*listener)(event);
}

}  // namespace

std::string json_escape(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string event_json(const _event_t& e) {
    std::ostringstream o;
    o << "{\"event\":\"" << dbg_print_event_str(e.header.type) << "\",\"type\":" << e.header.type << ",\"p\":[";
    for (int i = 0; i < 5; ++i) o << (i ? "," : "") << e.params[i];
    o << "]}";
    return o.str();
}

void LiveHarness::set_input_source(uint8_t source) { g_source = source; }

bool LiveHarness::start(Listener listener, std::string* error) {
    return start_models(std::move(listener), error, false, Options{});
}
bool LiveHarness::start(Listener listener, std::string* error, const Options& options) {
    return start_models(std::move(listener), error, false, options);
}

bool LiveHarness::start_reception(Listener listener, std::string* error) {
    return start_models(std::move(listener), error, true, Options{});
}
bool LiveHarness::start_reception(Listener listener, std::string* error, const Options& options) {
    return start_models(std::move(listener), error, true, options);
}

bool LiveHarness::start_models(Listener listener, std::string* error, bool reception, const Options& options) {
    listener_ = std::move(listener);
    reception_ = reception || with_scanner_;
    stop_ = false;
    // The initial settings and the device's identity read from them, as the server's start-up
    // gives them: the section filters take only the SDTTs of this maker and model.
    DRTPF_PD_InitSet_Initialize();
    DRTPF_PD_LoadIdentity();
    model_peers_t peers{};
    peers.system_get_input_source = harness_input_source;
    peers.system_get_next_input_source = harness_next_input_source;
    peers.system_get_state = harness_system_state;
    DRTPF_Model_SetPeers(peers);
    // Fakes of the models that are not built yet, and the harness's own queue.
    gSystemQueue = pmo_msgq_create(kModelEventSize, 50, kSystemQueueName);
    if (!options.recorder) gRecorderQueue = pmo_msgq_create(kModelEventSize, 50, kRecorderQueueName);
    gDmsQueue = pmo_msgq_create(kModelEventSize, 50, kDmsQueueName);
    queue_ = pmo_msgq_create(kModelEventSize, 50, "LiveHarness");
    if (gSystemQueue <= 0 || (!options.recorder && gRecorderQueue <= 0) || gDmsQueue <= 0 || queue_ <= 0) {
        if (error) *error = "the runtime refused a queue";
        return false;
    }
    model_dispatcher_set_observer(observe, &listener_);
    // The scanner runs with the whole reception.
    if (reception || with_scanner_) {
        if (DRTPF_PD_Demux_Initialize() != 0 || DRTPF_PD_Player_Initialize() != 0) {
            if (error) *error = "the device layer's demux did not start";
            return false;
        }
        DRTPF_Model_Live_RegisterDtvModels();
        // The device recorder, as the server's device layer starts it before the models: the
        // recorded-contents index takes its section filters from it at its Initialize, and
        // without them no TOT or EIT of a recording reaches the title.
        if (options.recorder && options.recording) {
            if (DRTPF_PD_Recorder_Initialize() != 0) {
                if (error) *error = "the device recorder did not start";
                return false;
            }
            recorder_device_ = true;
        }
    } else {
        DtvDispatcher_RegisterModel(dtv_model_id::Tuner, {Tuner_SendEvent, Tuner_Initialize, Tuner_Spawn,
                                                          Tuner_Finalize, Tuner_Clear, nullptr, Tuner_Stop});
        DtvDispatcher_RegisterModel(dtv_model_id::Communication,
                                    {Communication_SendEvent, Communication_Initialize, Communication_Spawn,
                                     Communication_Finalize, Communication_Clear, nullptr, Communication_Stop});
    }
    // Instance 0's start-up sequence over the models built here, in its fixed orders.
    start_options_reset();
    Brisca_ResetRegistry();
    Brisca_RegisterModel({"Dispatcher", DRTPF_Model_Dispatcher_Initialize, DRTPF_Model_Dispatcher_Spawn,
                          DRTPF_Model_Dispatcher_Stop, DRTPF_Model_Dispatcher_Finalize, nullptr});
    Brisca_RegisterModel({"DtvDispatcher", DRTPF_Model_DtvDispatcher_Initialize,
                          DRTPF_Model_DtvDispatcher_Spawn, DRTPF_Model_DtvDispatcher_Stop,
                          DRTPF_Model_DtvDispatcher_Finalize, nullptr});
    Brisca_RegisterModel({"StillCapture", DRTPF_Model_StillCapture_Initialize,
                          DRTPF_Model_StillCapture_Spawn, DRTPF_Model_StillCapture_Stop,
                          DRTPF_Model_StillCapture_Finalize, nullptr});
    // The Io model selects the input (and the tuner's watch source) as for live viewing.
    Brisca_RegisterModel({"Io", DRTPF_Model_Io_Initialize, DRTPF_Model_Io_Spawn, DRTPF_Model_Io_Stop,
                          DRTPF_Model_Io_Finalize, nullptr});
    if (options.recorder) DRTPF_Model_Recorder_Register();
    if (DRTPF_Model_Initialize() != 0 || DRTPF_Model_Spawn() != 0) {
        if (error) *error = "the models' start failed";
        return false;
    }
    peers = model_peers_t{};
    peers.dtv_dispatcher_get_state = DRTPF_Model_DtvDispatcher_GetState;
    DRTPF_Model_SetPeers(peers);
    for (int32_t q : {gSystemQueue.load(), gRecorderQueue.load(), gDmsQueue.load()}) {
        if (options.recorder && q == gRecorderQueue.load()) continue;
        threads_.emplace_back([this, q] { run_fake(q); });
    }
    threads_.emplace_back([this] { run_own(); });
    pmo_taskset_setstat(0, 1);
    if (options.recorder) {
        _event_t date;
        drtpfevent_initialize(&date, NOTIFY_DATE_UPDATED_FOR_REC, 0, 0, 0, 0, 0, 0, 0);
        drtpfevent_post(gRecorderQueue.load(), date);
    }
    return true;
}

void LiveHarness::stop() {
    if (stop_.exchange(true)) return;
    Brisca_StopSpawnedModels();
    DRTPF_Model_Recorder_Finalize();
    if (recorder_device_) {
        DRTPF_PD_Recorder_Finalize();
        recorder_device_ = false;
    }
    Brisca_ResetRegistry();
    model_dispatcher_set_observer(nullptr, nullptr);
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    DtvDispatcher_ResetModels();
    if (reception_) {
        DRTPF_PD_Player_Finalize();
        PD_Demux_Release();
        reception_ = false;
    }
}

// A model not built yet: requests are answered with success, everything else is taken.
void LiveHarness::run_fake(int32_t queue) {
    while (!stop_.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(queue, &e, 50) != 1) continue;
        if (drtpfevent_kind(e.header.type) != kEventKindRequest) continue;
        _event_t reply;
        drtpfevent_make_reply(&reply, e, 0);
        if (model_queue_routable(reply.header.responseMsq)) drtpfevent_post(reply.header.responseMsq, reply);
    }
}

void LiveHarness::run_own() {
    while (!stop_.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(queue_, &e, 50) != 1) continue;
        if (listener_) listener_(e);
        std::lock_guard<std::mutex> lk(mu_);
        replies_.push_back(e);
    }
}

bool LiveHarness::select_input(uint8_t source, _event_t* reply, int ms) {
    _event_t request;
    drtpfevent_initialize(&request, M_IO_REQUEST_SELECT_INPUT_SOURCE, 1, uint16_t(queue_), source, 0, 0, 0, 0);
    if (gIoQueue.load() <= 0 || drtpfevent_post(gIoQueue.load(), request) != 0) return false;
    if (!wait_reply(M_IO_REPLY_SELECT_INPUT_SOURCE, reply, ms)) return false;
    set_input_source(uint8_t(reply->params[1]));
    return true;
}

bool LiveHarness::wait_reply(uint32_t type, _event_t* out, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            for (auto it = replies_.begin(); it != replies_.end(); ++it)
                if (it->header.type == type) {
                    *out = *it;
                    replies_.erase(it);
                    return true;
                }
            replies_.clear();
        }
        pmo_task_yield();
    }
    return false;
}

}  // namespace quarn::probe
