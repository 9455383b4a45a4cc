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
// and stops the transfer.
//
//   live-probe input N scan --mode M
//
// With the input prefix above (1 terrestrial, 2 BS, 3 CS), "scan" scans that input with the channel scanner in mode M (0 all terrestrial
// frequencies, 1 UHF, 2 the whole range, 3 the automatic update), waits for
// M_NOTIFY_DTV_SCAN_COMPLETED and prints the wave's lists:
//   {"summary":"lists","wave":W,"result":R,"channels":[{"tsid":T,"nid":N,"frequency_mhz":F}],
//    "services":[{"service_id":S,"type":T,"name":"UTF-8","four_column":C}]}
// Every event the harness receives or observes is printed as it comes:
//   {"event":"<catalogue name>","type":<type word>,"p":[p0,p1,p2,p3,p4]}
//
//   live-probe [input SOURCE] select --type K [--wave W] [--service SID] [--slot N] [--number N]
//              [--branch B] [--key K] [--mhz F] [--tsid T] [--seconds S] [--capture SECONDS FILE]
//
// "select" runs the whole reception (demux, section manager, channel lists, live player) and
// sends one M_DTVPLAYER_REQUEST_SELECT_CHANNEL of type K: --service and --slot for type 3 and
// 7, --number and --branch for 1, --key for 2, --wave --service --mhz --tsid for 8 (the wave
// is also the input source for the other types when given). It waits for the reply and, unless
// the reply refused it, for M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED, prints
//   {"summary":"select","result":R,"completed":0|1,"service":SID}
// stays S seconds (default 0) printing what arrives, and with --capture reads the streaming
// device's live output for SECONDS as the media server's contents controller does, writing it
// to FILE as 188-byte packets and printing {"summary":"capture","bytes":N}.
// The recorder verbs (reserve, wait, titles, play) and --clock-rate run the recorder model in the
// harness with the whole reception: see live_probe_recorder.h. The download and board verbs
// (logos, board, download, oad) run the download and board models there: see
// live_probe_download.h. The programme-guide verbs (epg update-all, epg export) run the
// programme-guide model there: see live_probe_epg.h.
//
// Every caption update the caption manager sends is printed as
//   {"caption":<kind 0 subtitle, 1 superimposed>,"update":<update kind>,"text":"<UTF-8>"}
// One JSON object per line on stdout. Exit 0; 1 when the driver or a tuner request fails;
// 2 for a bad command line.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/live-probe/live_probe_download.h"
#include "tools/live-probe/live_probe_epg.h"
#include "tools/live-probe/live_probe_recorder.h"
#include "tools/probe-harness/live_harness.h"
#include "tools/probe-harness/probe_harness.h"
#include "tools/probe-harness/stream_capture.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/model/dtv/caption/caption_manager.h"
#include "tuner-server/models/live/model/dtv/tuner/tuner_manager.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

struct TuneVerb {
    uint32_t unit = 0;
    quarn::probe::Tuning tuning;
    uint32_t seconds = 3;
};

// "scan --mode M": a scan of the input in force.
struct ScanVerb {
    uint32_t mode = 0;
};

struct SelectVerb {
    uint32_t type = 0;
    int wave = 0;  // 0: the input source in force
    uint32_t service = 0, slot = 0, number = 0, branch = 0, key = 0, mhz = 0, tsid = 0;
    uint32_t seconds = 0;
    double capture_seconds = 0;
    std::string capture_file;
};

// One verb of the command line, run in order.
struct Verb {
    enum Kind { Tune, Select, Recorder, Scan, Download, Epg } kind = Tune;
    TuneVerb tune;
    SelectVerb sel;
    live_probe::RecorderVerb rec;
    ScanVerb scan;
    live_probe::DownloadVerb dl;
    live_probe::EpgVerb epg;
};

std::atomic<int32_t> g_scan_result{-1};

std::mutex g_out_mu;
// The service of the last M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED seen, and how many were seen.
std::atomic<uint32_t> g_completed{0};
std::atomic<uint32_t> g_completed_service{0};

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_out_mu);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void print_caption(uint32_t kind, const CaptionTransfer* t, void*) {
    print_line("{\"caption\":" + std::to_string(kind) + ",\"update\":" + std::to_string(t->updateKind) +
               ",\"text\":\"" + quarn::probe::json_escape(caption_transfer_text_utf8(t)) + "\"}");
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "live-probe: %s\nusage: live-probe [input SOURCE] tune --unit 0|1 --wave 0|1|2|3|terrestrial|bs|cs --mhz F "
                 "[--tsid T] [--seconds S] [tune ...]\n"
                 "       live-probe [input SOURCE] select --type K [--wave W] [--service SID] [--slot N] [--number N] "
                 "[--branch B] [--key K] [--mhz F] [--tsid T] [--seconds S] [--capture SECONDS FILE]\n"
                 "       live-probe [--clock-rate R] reserve --class C --wave W --service S [--event E] --start T "
                 "--end T | wait EVENT [--seconds S] | titles | play UID --out FILE [--seconds S] ...\n"
                 "       live-probe input 1|2|3 scan --mode 0|1|2|3\n"
                 "       live-probe epg update-all --wave W [--export FILE] | epg export --wave W [--tsid T] FILE\n"
                 "       before the verbs: --clock-at UTC starts the clock at that UTC second\n",
                 why.c_str());
    return 2;
}

// Parses the options of one "tune" verb from argv[i...], stopping at the next verb.
bool parse_tune(int argc, char** argv, int* i, TuneVerb* out, std::string* why) {
    bool have_unit = false, have_wave = false, have_mhz = false;
    while (*i < argc && std::string(argv[*i]) != "tune" && std::string(argv[*i]) != "select" &&
           std::string(argv[*i]) != "scan" && !live_probe::is_recorder_verb(argv[*i])) {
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

// Parses the options of one "select" verb from argv[i...], stopping at the next verb.
bool parse_select(int argc, char** argv, int* i, SelectVerb* out, std::string* why) {
    bool have_type = false;
    while (*i < argc && std::string(argv[*i]) != "tune" && std::string(argv[*i]) != "select" &&
           !live_probe::is_recorder_verb(argv[*i]) && !live_probe::is_download_verb(argv[*i])) {
        const std::string a = argv[*i];
        if (a == "--capture") {
            if (*i + 2 >= argc) return *why = "--capture needs SECONDS and FILE", false;
            char* end = nullptr;
            out->capture_seconds = std::strtod(argv[*i + 1], &end);
            if (*end != '\0' || !(out->capture_seconds > 0) || out->capture_seconds > 600)
                return *why = "bad --capture seconds", false;
            out->capture_file = argv[*i + 2];
            *i += 3;
            continue;
        }
        if (*i + 1 >= argc) return *why = "missing value for " + a, false;
        const std::string v = argv[*i + 1];
        *i += 2;
        uint32_t n = 0;
        if (!quarn::probe::parse_number(v, &n) && a != "--wave") return *why = "bad " + a, false;
        if (a == "--type") {
            out->type = n;
            have_type = true;
        } else if (a == "--wave") {
            if (v == "0") out->wave = 0;
            else if (!quarn::probe::parse_wave(v, &out->wave)) return *why = "bad --wave", false;
        } else if (a == "--service") {
            if (n > 0xFFFF) return *why = "bad --service", false;
            out->service = n;
        } else if (a == "--slot") {
            out->slot = n;
        } else if (a == "--number") {
            out->number = n;
        } else if (a == "--branch") {
            out->branch = n;
        } else if (a == "--key") {
            out->key = n;
        } else if (a == "--mhz") {
            out->mhz = n;
        } else if (a == "--tsid") {
            if (n > 0xFFFF) return *why = "bad --tsid", false;
            out->tsid = n;
        } else if (a == "--seconds") {
            if (n > 3600) return *why = "bad --seconds", false;
            out->seconds = n;
        } else {
            return *why = "unknown option " + a, false;
        }
    }
    if (!have_type) return *why = "select needs --type", false;
    return true;
}

int run_select(quarn::probe::LiveHarness& harness, const SelectVerb& v, uint16_t* txn) {
    if (v.wave != 0 && v.type != 8) quarn::probe::LiveHarness::set_input_source(uint8_t(v.wave));
    uint64_t p[5] = {v.type, 0, 0, 0, 0};
    switch (v.type) {
        case 1: p[1] = v.number, p[2] = v.branch; break;
        case 2: p[1] = v.key; break;
        case 3: p[1] = v.service, p[2] = v.slot; break;
        case 7: p[1] = v.service; break;
        case 8: {
            // The frequency as the channel lists keep it: BS and CS after the converter.
            quarn::probe::Tuning t{v.wave, v.mhz, uint16_t(v.tsid)};
            p[1] = uint64_t(v.wave), p[2] = v.service, p[3] = quarn::probe::device_mhz(t), p[4] = v.tsid;
            break;
        }
        default: break;
    }
    const uint32_t before = g_completed.load();
    _event_t e;
    drtpfevent_initialize(&e, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, ++*txn, uint16_t(harness.queue()), p[0], p[1],
                          p[2], p[3], p[4]);
    drtpfevent_post(gDtvQueue.load(), e);
    _event_t reply{};
    if (!harness.wait_reply(M_DTVPLAYER_REPLY_SELECT_CHANNEL, &reply, 20000)) {
        std::fprintf(stderr, "live-probe: no reply to the select request\n");
        return 1;
    }
    const uint32_t result = uint32_t(reply.params[0]);
    bool completed = false;
    if (result == 0 && v.type != 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(completed = g_completed.load() != before) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    print_line("{\"summary\":\"select\",\"result\":" + std::to_string(result) + ",\"completed\":" +
               std::to_string(completed ? 1 : 0) + ",\"service\":" + std::to_string(g_completed_service.load()) + "}");
    std::this_thread::sleep_for(std::chrono::seconds(v.seconds));
    int rc = result == 0 && (completed || v.type == 0) ? 0 : 1;
    if (!v.capture_file.empty()) {
        uint8_t source = 0;
        drtpf_model_peers().system_get_input_source(&source);
        uint64_t bytes = 0;
        std::string err;
        if (!quarn::probe::capture_live_stream(source, uint16_t(g_completed_service.load()), v.capture_seconds,
                                               v.capture_file, &bytes, &err)) {
            std::fprintf(stderr, "live-probe: %s\n", err.c_str());
            rc = 1;
        }
        print_line("{\"summary\":\"capture\",\"bytes\":" + std::to_string(bytes) + "}");
    }
    return rc;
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

std::string utf8_of(const uint8_t* text, uint8_t length) {
    char out[128] = {};
    const int n = EightUnitCodeToUTF8(out, sizeof out, text, length);
    return n > 0 ? std::string(out, size_t(n)) : std::string();
}

// Scans the input in force and prints its lists.
int run_scan(quarn::probe::LiveHarness& harness, const ScanVerb& v, uint8_t wave, uint16_t* txn) {
    g_scan_result = -1;
    _event_t e;
    drtpfevent_initialize(&e, M_DTVSCANNER_REQUEST_START_SCAN, ++*txn, uint16_t(harness.queue()), v.mode, 0, 0,
                          0, 0);
    drtpfevent_post(gDtvQueue, e);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (g_scan_result.load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_scan_result.load() < 0) {
        std::fprintf(stderr, "live-probe: the scan did not complete\n");
        return 1;
    }
    std::string line = "{\"summary\":\"lists\",\"wave\":" + std::to_string(wave) +
                       ",\"result\":" + std::to_string(g_scan_result.load()) + ",\"channels\":[";
    const uint8_t* p = nullptr;
    if (DRTPF_Model_DtvScanner_GetChannelList(&p, wave) == 0) {
        const ChannelInfoList* l = as_channel_list(p);
        for (uint32_t i = 0; i < l->count && i < kChannelListCapacity; ++i) {
            const DtvChannelInfo& c = l->channels[i];
            BandInfo band{};
            const uint32_t mhz = DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&c, &band, wave);
            line += std::string(i ? "," : "") + "{\"tsid\":" + std::to_string(c.tsid) + ",\"nid\":" +
                    std::to_string(c.nid) + ",\"frequency_mhz\":" + std::to_string(mhz) + "}";
        }
        DRT_Model_DtvScanner_ReleaseChannelList();
    }
    line += "],\"services\":[";
    if (DRTPF_Model_DtvScanner_GetServiceList(&p, wave) == 0) {
        const ServiceInfoList* l = as_service_list(p);
        for (uint32_t i = 0; i < l->count && i < kServiceListCapacity; ++i) {
            const DtvServiceInfo& s = l->services[i];
            line += std::string(i ? "," : "") + "{\"service_id\":" + std::to_string(s.service_id) +
                    ",\"type\":" + std::to_string(s.service_type) + ",\"name\":\"" +
                    quarn::probe::json_escape(utf8_of(s.service_name, s.service_name_length)) + "\",\"four_column\":" +
                    std::to_string(s.fourColumnNumber) + "}";
        }
        DRT_Model_DtvScanner_ReleaseServiceList();
    }
    print_line(line + "]}");
    return g_scan_result.load() == 0 || g_scan_result.load() == 6 ? 0 : 1;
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
    // --clock-rate runs the runtime clock faster (the recorder verbs); --clock-at starts it at a
    // given UTC second, so that processes working on one generated broadcast share its day.
    uint32_t clock_rate = 0, clock_at = 0;
    while (first + 1 < argc) {
        const std::string option = argv[first];
        if (option == "--clock-rate") {
            if (!quarn::probe::parse_number(argv[first + 1], &clock_rate) || clock_rate == 0 || clock_rate > 1000)
                return usage("bad --clock-rate");
        } else if (option == "--clock-at") {
            if (!quarn::probe::parse_number(argv[first + 1], &clock_at) || clock_at == 0)
                return usage("bad --clock-at");
        } else {
            break;
        }
        first += 2;
    }
    std::vector<Verb> verbs;
    bool recorder = clock_rate != 0;
    bool recording = false;  // a recorder verb: the device recorder runs as well
    bool reception = false;
    bool downloads = false;
    bool epg = false;
    const auto is_verb = [](const std::string& w) {
        return w == "tune" || w == "select" || w == "scan" || live_probe::is_recorder_verb(w) ||
               live_probe::is_download_verb(w) || live_probe::is_epg_verb(w);
    };
    for (int i = first; i < argc;) {
        const std::string verb = argv[i++];
        Verb v;
        std::string why;
        if (live_probe::is_recorder_verb(verb)) {
            v.kind = Verb::Recorder;
            recorder = recording = true;
            if (!live_probe::parse_recorder_verb(verb, argc, argv, &i, is_verb, &v.rec, &why)) return usage(why);
        } else if (live_probe::is_download_verb(verb)) {
            v.kind = Verb::Download;
            reception = downloads = true;
            if (!live_probe::parse_download_verb(verb, argc, argv, &i, is_verb, &v.dl, &why)) return usage(why);
        } else if (live_probe::is_epg_verb(verb)) {
            v.kind = Verb::Epg;
            reception = epg = true;
            if (!live_probe::parse_epg_verb(argc, argv, &i, is_verb, &v.epg, &why)) return usage(why);
        } else if (verb == "tune") {
            if (!parse_tune(argc, argv, &i, &v.tune, &why)) return usage(why);
        } else if (verb == "scan") {
            uint32_t n = 0;
            if (i + 1 >= argc || std::string(argv[i]) != "--mode" || !quarn::probe::parse_number(argv[i + 1], &n) ||
                n > 3)
                return usage("scan needs --mode 0..3");
            i += 2;
            v.kind = Verb::Scan;
            v.scan.mode = n;
            reception = true;
        } else if (verb == "select") {
            v.kind = Verb::Select;
            reception = true;
            if (!parse_select(argc, argv, &i, &v.sel, &why)) return usage(why);
        } else {
            return usage("unknown verb " + verb);
        }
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
    if (clock_rate != 0 || clock_at != 0)
        pmo_clock_inject(clock_at != 0 ? int64_t(clock_at) : static_cast<int64_t>(std::time(nullptr)),
                         clock_rate != 0 ? clock_rate : 1);
    std::string err;
    if (!quarn::probe::connect_driver(&err)) {
        std::fprintf(stderr, "live-probe: %s\n", err.c_str());
        quarn::probe::disconnect_driver();
        return 1;
    }
    int rc = 0;
    if (rc == 0) {
        quarn::probe::LiveHarness harness;
        caption_set_update_observer(print_caption, nullptr);
        auto listener = [](const _event_t& e) {
            if (e.header.type == M_NOTIFY_DTV_SELECT_CHANNEL_COMPLETED) {
                g_completed_service = uint32_t(e.params[0]);
                g_completed++;
            }
            live_probe::note_event(e);
            live_probe::note_download_event(e);
            live_probe::note_epg_event(e);
            print_line(quarn::probe::event_json(e));
            if (e.header.type == M_NOTIFY_DTV_SCAN_COMPLETED) g_scan_result = int32_t(e.params[0]);
        };
        if (downloads) live_probe::register_download_models();
        if (epg) live_probe::register_epg_model();
        quarn::probe::LiveHarness::Options options;
        options.recorder = recorder;
        options.recording = recording;
        const bool up = recorder || reception ? harness.start_reception(listener, &err, options)
                                              : harness.start(listener, &err);
        if (!up) {
            std::fprintf(stderr, "live-probe: %s\n", err.c_str());
            rc = 1;
        } else {
            uint16_t txn = 0;
            // The input prefix is selected through the Io model; a scan scans the input in force.
            if (input >= 0) rc = run_input(harness, input);
            const uint8_t wave = input >= 1 && input <= 3 ? uint8_t(input) : 1;
            if (rc == 0)
                for (const Verb& v : verbs)
                    rc |= v.kind == Verb::Download ? live_probe::run_download_verb(harness, v.dl, print_line, &txn)
                          : v.kind == Verb::Select ? run_select(harness, v.sel, &txn)
                          : v.kind == Verb::Scan ? run_scan(harness, v.scan, wave, &txn)
                          : v.kind == Verb::Epg ? live_probe::run_epg_verb(harness, v.epg, print_line, &txn)
                          : v.kind == Verb::Recorder
                              ? live_probe::run_recorder_verb(harness, v.rec, print_line, &txn)
                              : run_tune(harness, v.tune, &txn);
        }
        harness.stop();
        if (epg) live_probe::finish_epg_model();
        caption_set_update_observer(nullptr, nullptr);
    }
    quarn::probe::disconnect_driver();
    DRTPF_Model_ResetQueueIds();
    pmo_runtime_reset();
    return rc;
}
