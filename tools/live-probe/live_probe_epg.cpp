/*
 * Runs the two guide verbs: parsing fills an EpgVerb, then the run waits for the model's start-up
 * load and either exports a wave at once or first drives an update-all through the DTV queue.
 * Progress notices arrive by note_epg_event, which queues them under g_mu and wakes the run loop,
 * so the handler and the printing share only g_progress. The model has to be registered before the
 * harness starts, and note_epg_event has to be fed from the harness, or the update loop has
 * nothing to wait on but its deadline.
 */
#include "tools/live-probe/live_probe_epg.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "tools/probe-harness/probe_harness.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/epg/epg_model.h"
#include "tuner-server/models/epg/epg_persist.h"
#include "tuner-server/models/epg/epg_query.h"
#include "tuner-server/models/epg/epg_update_all.h"
#include "tuner-server/models/live/model/dtv/dtv_dispatcher.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace live_probe {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<_event_t> g_progress;

// Returns false when the model refuses the stream or the file can't be written. The file is opened
// only after the model has answered, so a refused export leaves an existing file as it was.
bool write_export(const EpgVerb& v, const std::function<void(const std::string&)>& print) {
    DRTPF_Model_EPG_LockEpgData();
    EpgStreamDescriptor d{};
    const uint32_t r =
        DRTPF_Model_EPG_GetStream1TS(&d, uint8_t(v.wave), uint16_t(v.tsid));
    // The bytes are copied while the guide lock is held, as d.buffer belongs to the model, and the
    // slower file write then runs without the lock. A successful call with no buffer gives an
    // empty vector, hence an empty file and "bytes":0.
    const std::vector<uint8_t> bytes =
        r == 0 && d.buffer ? std::vector<uint8_t>(d.buffer, d.buffer + d.length) : std::vector<uint8_t>();
    DRTPF_Model_EPG_UnLockEpgData();
    if (r != 0) {
        std::fprintf(stderr, "live-probe: the export was refused (0x%08x)\n", r);
        return false;
    }
    FILE* f = std::fopen(v.file.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may reach the disk only at the close, so a failing fclose fails the export
    // too.
    if (f && std::fclose(f) != 0) return false;
    if (!ok) {
        std::fprintf(stderr, "live-probe: can't write %s\n", v.file.c_str());
        return false;
    }
    print("{\"summary\":\"epg-export\",\"wave\":" + std::to_string(v.wave) + ",\"tsid\":" +
          std::to_string(v.tsid) + ",\"bytes\":" + std::to_string(bytes.size()) + "}");
    return true;
}

// Polls for up to 60 seconds, yielding to the runtime's other tasks between polls. The pending
// flag is tested before the clock, so a load that has ended counts as success even past the limit.
bool wait_start_up_load() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (epg::epg_load_pending())
        if (std::chrono::steady_clock::now() > until) return false;
        else pmo_task_yield();
    return true;
}

}  // namespace

bool is_epg_verb(const std::string& word) { return word == "epg"; }

bool parse_epg_verb(int argc, char** argv, int* i,
                    const std::function<bool(const std::string&)>& is_verb, EpgVerb* out,
                    std::string* why) {
    // The comma expression sets the message and then yields false, a form used for every refusal
    // in this parser.
    if (*i >= argc) return *why = "epg needs update-all or export", false;
    const std::string what = argv[(*i)++];
    if (what == "update-all")
        out->kind = EpgVerb::UpdateAll;
    else if (what == "export")
        out->kind = EpgVerb::Export;
    else
        return *why = "epg needs update-all or export", false;
    bool have_wave = false;
    // The options end at the next verb word, which is left in argv for the caller. An option's
    // value is taken together with its option and not tested as a verb.
    while (*i < argc && !is_verb(argv[*i])) {
        const std::string a = argv[*i];
        // A word without a dash is the export's file name, accepted once; update-all takes its
        // file through --export instead.
        if (a.empty() || a[0] != '-') {
            if (out->kind != EpgVerb::Export || !out->file.empty()) return *why = "unexpected " + a, false;
            out->file = a;
            ++*i;
            continue;
        }
        if (*i + 1 >= argc) return *why = "missing value for " + a, false;
        const std::string v = argv[*i + 1];
        *i += 2;
        if (a == "--wave") {
            // The range kept here, 1 to 3, and the 0xFFFF limit on --tsid let write_export narrow
            // both values without loss.
            if (!quarn::probe::parse_wave(v, &out->wave) || out->wave < 1 || out->wave > 3)
                return *why = "bad --wave", false;
            have_wave = true;
        } else if (a == "--tsid" && out->kind == EpgVerb::Export) {
            if (!quarn::probe::parse_number(v, &out->tsid) || out->tsid > 0xFFFF) return *why = "bad --tsid", false;
        } else if (a == "--export" && out->kind == EpgVerb::UpdateAll) {
            out->file = v;
        } else {
            return *why = "unknown option " + a, false;
        }
    }
    if (!have_wave) return *why = "epg needs --wave", false;
    if (out->kind == EpgVerb::Export && out->file.empty()) return *why = "epg export needs a file", false;
    return true;
}

void register_epg_model() {
    DtvDispatcher_RegisterModel(dtv_model_id::Epg,
                                {Epg_SendEvent, Epg_Initialize, Epg_Spawn, Epg_Finalize,
                                 epg::EPG_Clear, nullptr, Epg_Stop});
}

void finish_epg_model() { Epg_Finalize(); }

// Only progress notices are kept; the reply to the start request is picked up by wait_reply
// instead.
void note_epg_event(const _event_t& e) {
    if (e.header.type != M_NOTIFY_EPG_UPDATE_PROGRESS) return;
    std::lock_guard<std::mutex> lk(g_mu);
    g_progress.push_back(e);
    g_cv.notify_all();
}

int run_epg_verb(quarn::probe::LiveHarness& harness, const EpgVerb& v,
                 const std::function<void(const std::string&)>& print, uint16_t* txn) {
    if (!wait_start_up_load()) {
        std::fprintf(stderr, "live-probe: the guide's start-up load did not end\n");
        return 1;
    }
    if (v.kind == EpgVerb::Export) return write_export(v, print) ? 0 : 1;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Notices left from an earlier update-all go before the request is posted. Clearing any
        // later could drop notices of this run that arrive ahead of the reply.
        g_progress.clear();
    }
    _event_t start;
    drtpfevent_initialize(&start, M_EPG_REQUEST_START_UPDATE_ALL, ++*txn, uint16_t(harness.queue()),
                          epg::kEpgUpdateSelect1Wave, uint64_t(v.wave), 0, 0, 0);
    drtpfevent_post(gDtvQueue.load(), start);
    _event_t reply{};
    if (!harness.wait_reply(M_EPG_REPLY_START_UPDATE_ALL, &reply, 20000)) {
        std::fprintf(stderr, "live-probe: no reply to the update-all\n");
        return 1;
    }
    if (reply.params[0] != 0) {
        std::fprintf(stderr, "live-probe: the update-all was refused (0x%08x)\n", uint32_t(reply.params[0]));
        return 1;
    }
    // One deadline covers the whole update and does not restart with each notice.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    for (bool finished = false; !finished;) {
        std::unique_lock<std::mutex> lk(g_mu);
        if (!g_cv.wait_until(lk, until, [] { return !g_progress.empty(); })) {
            std::fprintf(stderr, "live-probe: the update-all did not finish\n");
            return 1;
        }
        const _event_t e = g_progress.front();
        g_progress.pop_front();
        // The lock is released before printing so that note_epg_event can go on queueing
        // meanwhile.
        lk.unlock();
        print("{\"summary\":\"epg-progress\",\"status\":" + std::to_string(e.params[0]) + ",\"done\":" +
              std::to_string(e.params[1]) + ",\"total\":" + std::to_string(e.params[2]) + ",\"tsid\":" +
              std::to_string(e.params[3]) + "}");
        // Tested after the print, so the final notice appears in the output as well.
        finished = e.params[0] == epg::kEpgUpdateStatusFinished;
    }
    if (v.file.empty()) return 0;
    // The update's closing save is staged; the export reads the store itself.
    return write_export(v, print) ? 0 : 1;
}

}  // namespace live_probe
