// live-probe: runs the live reception harness (model dispatcher, DTV dispatcher, tuner
// manager) against a running driver proxy and drives it with verbs, run in order:
//
//   live-probe [input SOURCE] tune --unit U --wave W --mhz F [--tsid T] [--seconds S] [tune ...]
//
// "input SOURCE" (an input code: 1 terrestrial, 2 BS, 3 CS, 5, 129 ...) first selects the input
// through the Io model as the system model does and prints
//   {"summary":"input","result":R,"input":I}
// with the reply's result and the input in force, which then serves as the system model's
// input source for the verbs that follow. --wave 0 leaves the source out of the start
// transfer, as the live player does: the tuner takes the source the input selection set.
//
// Tuning options as for si-probe (--wave 1|2|3|terrestrial|bs|cs, --mhz the carrier frequency
// as channels.json gives it; for BS and CS a value below 3,000 is taken as the frequency after
// the 10,678 MHz converter; numbers decimal or 0x hex). "tune" starts a transfer on the unit
// through DRTPF_Model_Tuner_StartTransfer, watches for S seconds (default 3), prints
//   {"summary":"tune","unit":U,"sync":0|1,"level":L,"cn":C,"ber":B}
// and stops the transfer. Every event the harness receives or observes is printed as it comes:
//   {"event":"<catalogue name>","type":<type word>,"p":[p0,p1,p2,p3,p4]}
// Every caption update the caption manager sends is printed as
//   {"caption":<kind 0 subtitle, 1 superimposed>,"update":<update kind>,"text":"<UTF-8>"}
// One JSON object per line on stdout. Exit 0; 1 when the driver or a tuner request fails;
// 2 for a bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/probe-harness/live_harness.h"
#include "tools/probe-harness/probe_harness.h"
#include "tuner-server/models/core/model_event_catalogue.h"
#include "tuner-server/models/core/model_queues.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

struct TuneVerb {
    uint32_t unit = 0;
    quarn::probe::Tuning tuning;
    uint32_t seconds = 3;
};

std::mutex g_out_mu;

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_out_mu);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// JSON string body of UTF-8 text.
std::string json_text(const std::string& s) {
    std::string out;
    for (const unsigned char c : s) {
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

void print_caption(uint32_t kind, const CaptionTransfer* t, void*) {
    print_line("{\"caption\":" + std::to_string(kind) + ",\"update\":" + std::to_string(t->updateKind) +
               ",\"text\":\"" + json_text(caption_transfer_text_utf8(t)) + "\"}");
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "live-probe: %s\nusage: live-probe [input SOURCE] tune --unit 0|1 --wave 0|1|2|3|terrestrial|bs|cs --mhz F "
                 "[--tsid T] [--seconds S] [tune ...]\n",
                 why.c_str());
    return 2;
}

// Parses the options of one "tune" verb from argv[i...], stopping at the next verb.
bool parse_tune(int argc, char** argv, int* i, TuneVerb* out, std::string* why) {
    bool have_unit = false, have_wave = false, have_mhz = false;
    while (*i < argc && std::string(argv[*i]) != "tune") {
        const std::string a = argv[*i];
        if (*i + 1 >= argc) {
            *why = "missing value for " + a;
            return false;
        }
        const std::string v = argv[*i + 1];
        *i += 2;
        uint32_t n = 0;
        if (a == "--unit") {
            if (!quarn::probe::parse_number(v, &n) || n > 1) return *why = "bad --unit", false;
            out->unit = n;
            have_unit = true;
        } else if (a == "--wave") {
            if (v == "0")
                out->tuning.wave = 0;
            else if (!quarn::probe::parse_wave(v, &out->tuning.wave))
                return *why = "bad --wave", false;
            have_wave = true;
        } else if (a == "--mhz") {
            if (!quarn::probe::parse_number(v, &out->tuning.mhz) || out->tuning.mhz == 0)
                return *why = "bad --mhz", false;
            have_mhz = true;
        } else if (a == "--tsid") {
            if (!quarn::probe::parse_number(v, &n) || n > 0xFFFF) return *why = "bad --tsid", false;
            out->tuning.tsid = uint16_t(n);
        } else if (a == "--seconds") {
            if (!quarn::probe::parse_number(v, &out->seconds) || out->seconds > 3600)
                return *why = "bad --seconds", false;
        } else {
            *why = "unknown option " + a;
            return false;
        }
    }
    if (!have_unit || !have_wave || !have_mhz) {
        *why = "tune needs --unit, --wave and --mhz";
        return false;
    }
    return true;
}

int run_tune(quarn::probe::LiveHarness& harness, const TuneVerb& v, uint16_t* txn) {
    if (v.tuning.wave != 0) quarn::probe::LiveHarness::set_input_source(uint8_t(v.tuning.wave));
    const uint32_t mhz = quarn::probe::device_mhz(v.tuning);
    DRTPF_Model_Tuner_StartTransfer(v.unit, uint32_t(v.tuning.wave), mhz, v.tuning.tsid, 0, ++*txn,
                                    uint16_t(harness.queue()));
    _event_t reply{};
    if (!harness.wait_reply(TUNER_REPLY_START_TRANSFER, &reply, 20000)) {
        std::fprintf(stderr, "live-probe: no reply to the start transfer\n");
        return 1;
    }
    int rc = reply.params[0] == 0 ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::seconds(v.seconds));
    uint32_t blocked = 0, level = 0, cn = 0, ber = 0;
    const uint32_t sync = DRTPF_Model_Tuner_GetSync_Stored(v.unit, &blocked);
    DRTPF_Model_Tuner_GetLevel(v.unit, &level);
    DRTPF_Model_Tuner_GetCN(v.unit, &cn);
    DRTPF_Model_Tuner_GetBER(v.unit, &ber);
    print_line("{\"summary\":\"tune\",\"unit\":" + std::to_string(v.unit) + ",\"sync\":" + std::to_string(sync) +
               ",\"level\":" + std::to_string(level) + ",\"cn\":" + std::to_string(cn) +
               ",\"ber\":" + std::to_string(ber) + "}");
    DRTPF_Model_Tuner_StopTransfer(v.unit, 0, ++*txn, uint16_t(harness.queue()));
    if (!harness.wait_reply(TUNER_REPLY_STOP_TRANSFER, &reply, 20000)) rc = 1;
    return rc;
}

}  // namespace

// "input SOURCE" ahead of the verbs: the input the Io model selects first (-1: none).
int parse_input_prefix(int argc, char** argv, int* first, int* source) {
    *source = -1;
    if (argc < 2 || std::string(argv[1]) != "input") return 0;
    uint32_t n = 0;
    if (argc < 3 || !quarn::probe::parse_number(argv[2], &n) || n > 255) return usage("bad input source");
    *source = int(n);
    *first = 3;
    return 0;
}

int run_input(quarn::probe::LiveHarness& harness, int source) {
    _event_t reply{};
    if (!harness.select_input(uint8_t(source), &reply, 20000)) {
        std::fprintf(stderr, "live-probe: no reply to the input selection\n");
        return 1;
    }
    print_line("{\"summary\":\"input\",\"result\":" + std::to_string(reply.params[0]) +
               ",\"input\":" + std::to_string(reply.params[1]) + "}");
    return reply.params[0] == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    int first = 1, input = -1;
    if (const int bad = parse_input_prefix(argc, argv, &first, &input)) return bad;
    std::vector<TuneVerb> verbs;
    for (int i = first; i < argc;) {
        const std::string verb = argv[i++];
        if (verb != "tune") return usage("unknown verb " + verb);
        TuneVerb v;
        std::string why;
        if (!parse_tune(argc, argv, &i, &v, &why)) return usage(why);
        verbs.push_back(v);
    }
    if (verbs.empty()) return usage("no verb");

    // stdout carries JSON lines only: the runtime's start-up lines go to stderr, and its
    // console is taken off stdout (unless LIVE_PROBE_CONSOLE is set).
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const int32_t started = pmo_libinit();
    if (!std::getenv("LIVE_PROBE_CONSOLE")) pmo_printf_delcon(PMO_CON_STDOUT);
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    if (started != 0) {
        std::fprintf(stderr, "live-probe: runtime start failed\n");
        return 1;
    }
    std::string err;
    if (!quarn::probe::connect_driver(&err)) {
        std::fprintf(stderr, "live-probe: %s\n", err.c_str());
        quarn::probe::disconnect_driver();
        return 1;
    }
    int rc = 0;
    {
        quarn::probe::LiveHarness harness;
        caption_set_update_observer(print_caption, nullptr);
        if (!harness.start([](const _event_t& e) { print_line(quarn::probe::event_json(e)); }, &err)) {
            std::fprintf(stderr, "live-probe: %s\n", err.c_str());
            rc = 1;
        } else {
            uint16_t txn = 0;
            if (input >= 0) rc = run_input(harness, input);
            if (rc == 0)
                for (const TuneVerb& v : verbs) rc |= run_tune(harness, v, &txn);
        }
        harness.stop();
        caption_set_update_observer(nullptr, nullptr);
    }
    quarn::probe::disconnect_driver();
    DRTPF_Model_ResetQueueIds();
    pmo_runtime_reset();
    return rc;
}
