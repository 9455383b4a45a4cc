// si-probe: tunes a running driver proxy's tuner through the device layer, runs the demux
// manager's section filters on the stream for a while and prints what each filter delivered:
//
//   si-probe --wave W --mhz M [--tsid T] [--seconds S] [--service SID]
//            [--filters pat,pmt,nit,sdt,eit,tot,bit,cdt,sdtt,nbit,dii,ddb]
//
// The section manager stores what the filters deliver; each table it reports stored prints
// one JSON line as it comes (names in UTF-8, "jst" as the TOT carries it):
//   {"table":"pat","programs":[{"program_number":N,"pid":P},...]}
//   {"table":"pmt","program_number":N,"pcr_pid":P,"streams":[{"pid":P,"stream_type":T,"component_tag":C},...]}
//   {"table":"sdt","services":[{"service_id":S,"name":"..."},...]}
//   {"table":"nit","network_id":N,"network_name":"..."}
//   {"table":"tot","jst":"YYYY-MM-DDTHH:MM:SS"}
//   {"table":"bit","original_network_id":N,"broadcasters":[{"broadcaster_id":B,"name":"..."},...]}
//   {"table":"cdt","download_data_id":D,"logos":[{"logo_id":L,"logo_type":T,"data_size":S},...]}
//   {"table":"nbit","kind":"msg"|"ref","boards":[{"information_id":I,"title":"...","text":"..."},...]}
//   {"table":"eit","filter":F,"service_id":S,"events":[{"event_id":E,"start":"YYYY-MM-DDTHH:MM:SS",
//    "duration":seconds,"name":"..."},...]}   (start in Japan time as carried; one line per
//    present/following section or schedule segment; "eit" runs filters 28 to 32)
//   {"table":"sdtt","maker_id":M,"model_id":N,"contents":<count of contents>}
//   {"table":"module","filter":F,"module_id":M,"size":S,"complete":true|false}   (on each DDB
//    the section manager reports, the module it names)
// ("component_tag" is null for a stream without a stream identifier). At the end, one JSON line
// per filter: {"filter":<filter id>,"pid":<PID>,"sections":<delivered>,
// "crc_dropped":<sections dropped for a bad CRC_32>}. The PMT followed is the --service
// programme's (default the PAT's first); dii and ddb follow the first DSM-CC stream of that
// PMT. Exit 0, 1 when the tuner or a filter cannot be started, 2 for a bad command line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/broadcast/civil_date.h"
#include "tools/probe-harness/probe_harness.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/broadcast/demux/demux.h"
#include "tuner-server/broadcast/section/section.h"
#include "tuner-server/broadcast/section/section_notify.h"
#include "tuner-server/device/demux/pd_demux.h"
#include "tuner-server/device/demux/pd_filter.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_lib.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

struct FilterSpec {
    const char *name;
    uint8_t id;
    uint16_t pid;  // 0xFFFF: found in the stream
};

const FilterSpec kFilters[] = {
    {"pat", DEMUX_FID_PAT, 0x0000},       {"pmt", DEMUX_FID_PMT, 0xFFFF},
    {"nit", DEMUX_FID_NIT_ACTUAL, 0x0010}, {"sdt", DEMUX_FID_SDT_ACTUAL, 0x0011},
    {"eit", DEMUX_FID_EIT_FIRST, 0x0012}, {"tot", DEMUX_FID_TOT, 0x0014},
    {"bit", DEMUX_FID_BIT, 0x0024},       {"cdt", DEMUX_FID_CDT, 0x0029},
    {"sdtt", DEMUX_FID_SDTT_WEAK, 0x0023}, {"nbit", DEMUX_FID_NBIT_MSG, 0x0025},
    {"dii", DEMUX_FID_DL_DII, 0xFFFF},    {"ddb", DEMUX_FID_DL_DDB, 0xFFFF},
};

struct State {
    std::mutex mu;
    std::vector<uint8_t> pat, pmt;
};

int usage(const char *why) {
    std::fprintf(stderr,
                 "si-probe: %s\nusage: si-probe --wave 1|2|3|terrestrial|bs|cs --mhz M [--tsid T] [--seconds S]\n"
                 "                [--service SID] [--filters pat,pmt,nit,sdt,eit,tot,bit,cdt,sdtt,nbit,dii,ddb]\n",
                 why);
    return 2;
}

uint16_t be16(const std::vector<uint8_t> &s, size_t i) { return uint16_t((s[i] << 8) | s[i + 1]); }

// The PMT PID and programme number for `service` (0: the first programme).
bool pmt_of(const std::vector<uint8_t> &pat, uint16_t service, uint16_t *pid, uint16_t *number) {
    for (size_t i = 8; i + 8 <= pat.size(); i += 4) {
        const uint16_t n = be16(pat, i);
        if (n == 0 || (service != 0 && n != service)) continue;
        *pid = be16(pat, i + 2) & 0x1FFF;
        *number = n;
        return true;
    }
    return false;
}

// The first DSM-CC stream (stream_type 0x0D) of a PMT section.
bool carousel_of(const std::vector<uint8_t> &pmt, uint16_t *pid) {
    if (pmt.size() < 16) return false;
    size_t i = 12 + (be16(pmt, 10) & 0x0FFF);
    while (i + 5 <= pmt.size() - 4) {
        const uint8_t type = pmt[i];
        const uint16_t es = be16(pmt, i + 1) & 0x1FFF;
        i += 5 + (be16(pmt, i + 3) & 0x0FFF);
        if (type == 0x0D) {
            *pid = es;
            return true;
        }
    }
    return false;
}

// Text as a JSON string: quotes, backslashes and control characters escaped.
std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string utf8(const uint8_t *text, int length) {
    char out[512] = {};
    const int n = EightUnitCodeToUTF8(out, sizeof out, text, length);
    return std::string(out, n > 0 ? size_t(n) : 0);
}

// "YYYY-MM-DDTHH:MM:SS" of a modified Julian date and BCD time, by arithmetic alone.
std::string mjd_text(const uint8_t t[5]) {
    const quarn::broadcast::CivilDate c =
        quarn::broadcast::civil_from_days(((t[0] << 8) | t[1]) - quarn::broadcast::kMjdOfUnixEpoch);
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(c.year), c.month, c.day, bcd(t[2]), bcd(t[3]),
                  bcd(t[4]));
    return buf;
}

// Seconds of a 3-byte BCD duration.
int bcd_seconds(const uint8_t d[3]) {
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return bcd(d[0]) * 3600 + bcd(d[1]) * 60 + bcd(d[2]);
}

// The JSON line of a stored table, or "" for a kind without one. `service` is the service_id
// of an EIT notification.
std::string table_line(uint8_t filter_id, uint32_t key, uint16_t service) {
    void *p = nullptr;
    std::ostringstream o;
    if (filter_id >= DEMUX_FID_EIT_FIRST && filter_id <= DEMUX_FID_EIT_LAST) {
        if (Section_GetEventInformation(service, uint8_t(key), filter_id, &p) != 0) return "";
        const auto *t = static_cast<const _eit_t *>(p);
        o << "{\"table\":\"eit\",\"filter\":" << int(filter_id) << ",\"service_id\":" << t->service_id << ",\"events\":[";
        for (int i = 0; i < t->event_count; i++) {
            const _eit_event_t *e = t->events[i];
            const auto *se = static_cast<const eit_short_event_t *>(e->blocks[EIT_BLOCK_SHORT_EVENT]);
            o << (i ? "," : "") << "{\"event_id\":" << e->event_id << ",\"start\":\"" << mjd_text(e->start_time)
              << "\",\"duration\":" << bcd_seconds(e->duration) << ",\"name\":"
              << json_string(se != nullptr ? utf8(se->event_name, se->event_name_length) : "") << "}";
        }
        o << "]}";
        Section_ReleaseEventInformation(p, uint8_t(key), filter_id);
        return o.str();
    }
    if (filter_id == DEMUX_FID_DL_DDB) {
        const bool complete = Section_GetModule(uint16_t(key), filter_id, &p) == 0;
        uint32_t size = 0;
        if (complete) {
            size = static_cast<const module_t *>(p)->moduleSize;
            Section_ReleaseModule(p, filter_id);
        }
        o << "{\"table\":\"module\",\"filter\":" << int(filter_id) << ",\"module_id\":" << key << ",\"size\":" << size
          << ",\"complete\":" << (complete ? "true" : "false") << "}";
        return o.str();
    }
    if (filter_id == DEMUX_FID_SDTT_WEAK || filter_id == DEMUX_FID_SDTT_STRONG) {
        if (Section_GetSubTable(uint16_t(key), filter_id, &p) != 0) return "";
        const auto *t = static_cast<const sdtt_t *>(p);
        o << "{\"table\":\"sdtt\",\"maker_id\":" << int(t->maker_id) << ",\"model_id\":" << int(t->model_id)
          << ",\"contents\":" << int(t->num_of_contents) << "}";
        Section_ReleaseSubTable(p, filter_id);
        return o.str();
    }
    if (filter_id == DEMUX_FID_CDT) {
        if (Section_GetSubTable(uint16_t(key), filter_id, &p) != 0) return "";
        const auto *t = static_cast<const cdt_t *>(p);
        o << "{\"table\":\"cdt\",\"download_data_id\":" << t->download_data_id << ",\"logos\":[";
        for (int i = 0; i < t->numberOfData; i++) {
            const cdtData_t *d = t->data[i];
            if (d == nullptr) continue;
            o << (i ? "," : "") << "{\"logo_id\":" << d->logo_id << ",\"logo_type\":" << int(d->logo_type)
              << ",\"data_size\":" << d->data_size << "}";
        }
        o << "]}";
        Section_ReleaseSubTable(p, filter_id);
        return o.str();
    }
    if (Section_GetSection(0, filter_id, &p) != 0) return "";
    if (filter_id == DEMUX_FID_PAT) {
        const auto *t = static_cast<const pat_t *>(p);
        o << "{\"table\":\"pat\",\"programs\":[";
        for (int i = 0; i < t->numberOfPrograms; i++)
            o << (i ? "," : "") << "{\"program_number\":" << t->programs[i].program_number
              << ",\"pid\":" << t->programs[i].PID << "}";
        o << "]}";
    } else if (filter_id == DEMUX_FID_PMT) {
        const auto *t = static_cast<const pmt_t *>(p);
        o << "{\"table\":\"pmt\",\"program_number\":" << t->program_number << ",\"pcr_pid\":" << t->PCR_PID
          << ",\"streams\":[";
        for (int i = 0; i < t->numberOfEs; i++) {
            const pmtEs_t &es = t->es[i];
            o << (i ? "," : "") << "{\"pid\":" << es.elementary_PID << ",\"stream_type\":" << int(es.stream_type)
              << ",\"component_tag\":";
            if (es.streamIdentifier != nullptr)
                o << int(es.streamIdentifier->component_tag);
            else
                o << "null";
            o << "}";
        }
        o << "]}";
    } else if (filter_id == DEMUX_FID_SDT_ACTUAL) {
        const auto *t = static_cast<const sdt_t *>(p);
        o << "{\"table\":\"sdt\",\"services\":[";
        for (int i = 0; i < t->numberOfServiceData; i++) {
            const sdtServiceData_t &sv = t->serviceData[i];
            const std::string name = sv.serviceDescriptor != nullptr
                                         ? utf8(sv.serviceDescriptor->service_name, sv.serviceDescriptor->service_name_length)
                                         : "";
            o << (i ? "," : "") << "{\"service_id\":" << sv.service_id << ",\"name\":" << json_string(name) << "}";
        }
        o << "]}";
    } else if (filter_id == DEMUX_FID_NIT_ACTUAL) {
        const auto *t = static_cast<const nit_t *>(p);
        const std::string name =
            t->networkName != nullptr ? utf8(t->networkName->network_name, t->networkName->length) : "";
        o << "{\"table\":\"nit\",\"network_id\":" << t->network_id << ",\"network_name\":" << json_string(name)
          << "}";
    } else if (filter_id == DEMUX_FID_BIT) {
        const auto *t = static_cast<const bit_t *>(p);
        o << "{\"table\":\"bit\",\"original_network_id\":" << t->original_network_id << ",\"broadcasters\":[";
        for (const bitBroadcasterData_t *b = t->broadcasters; b != nullptr; b = b->next) {
            const std::string name =
                b->broadcasterName != nullptr ? utf8(b->broadcasterName->broadcaster_name, b->broadcasterName->length) : "";
            o << (b != t->broadcasters ? "," : "") << "{\"broadcaster_id\":" << int(b->broadcaster_id)
              << ",\"name\":" << json_string(name) << "}";
        }
        o << "]}";
    } else if (filter_id == DEMUX_FID_NBIT_MSG || filter_id == DEMUX_FID_NBIT_REF) {
        const auto *t = static_cast<const nbit_t *>(p);
        o << "{\"table\":\"nbit\",\"kind\":\"" << (filter_id == DEMUX_FID_NBIT_MSG ? "msg" : "ref")
          << "\",\"boards\":[";
        for (int i = 0; i < t->numberOfBoardData; i++) {
            const nbitBoardData_t &b = t->boards[i];
            const board_information_descriptor_t *info = b.numberOfBoardInformationDescriptor > 0 ? b.boardInformation[0] : nullptr;
            o << (i ? "," : "") << "{\"information_id\":" << b.information_id << ",\"title\":"
              << json_string(info != nullptr ? utf8(info->title, info->title_length) : "") << ",\"text\":"
              << json_string(info != nullptr ? utf8(info->text, info->text_length) : "") << "}";
        }
        o << "]}";
    } else if (filter_id == DEMUX_FID_TOT) {
        const auto *t = static_cast<const tot_t *>(p);
        o << "{\"table\":\"tot\",\"jst\":\"" << mjd_text(t->JST_time) << "\"}";
    }
    Section_ReleaseSection(0, filter_id);
    return o.str();
}

bool start_filter(quarn::probe::DtvPump &pump, uint8_t id, uint16_t pid, uint32_t user, uint16_t tr) {
    _event_t e;
    drtpfevent_initialize(&e, 0x80220301u, tr, 0, pid, id, DEMUX_TIMEOUT_NEVER, 1, user);
    if (Demux_SendEvent(&e) != 0) return false;
    _event_t reply;
    return pump.wait_main(0x40220301u, &reply, 5000) && reply.params[0] == 0;
}

}  // namespace

int main(int argc, char **argv) {
    quarn::probe::Tuning tuning;
    uint32_t seconds = 10, service = 0;
    bool have_wave = false, have_mhz = false;
    std::string list = "pat,pmt,nit,sdt,eit,tot,bit,cdt,sdtt,nbit,dii,ddb";
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage(("missing value for " + a).c_str());
        const std::string v = argv[++i];
        uint32_t n = 0;
        if (a == "--wave") {
            if (!quarn::probe::parse_wave(v, &tuning.wave)) return usage("bad --wave");
            have_wave = true;
        } else if (a == "--mhz") {
            if (!quarn::probe::parse_number(v, &tuning.mhz)) return usage("bad --mhz");
            have_mhz = true;
        } else if (a == "--tsid") {
            if (!quarn::probe::parse_number(v, &n) || n > 0xFFFF) return usage("bad --tsid");
            tuning.tsid = uint16_t(n);
        } else if (a == "--seconds") {
            if (!quarn::probe::parse_number(v, &seconds) || seconds == 0 || seconds > 3600) return usage("bad --seconds");
        } else if (a == "--service") {
            if (!quarn::probe::parse_number(v, &service) || service > 0xFFFF) return usage("bad --service");
        } else if (a == "--filters") {
            list = v;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (!have_wave || !have_mhz) return usage("--wave and --mhz are required");
    std::vector<const FilterSpec *> wanted;
    std::stringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        const FilterSpec *found = nullptr;
        for (const FilterSpec &f : kFilters)
            if (name == f.name) found = &f;
        if (found == nullptr) return usage(("unknown filter " + name).c_str());
        wanted.push_back(found);
    }

    if (pmo_libinit() != 0) {
        std::fprintf(stderr, "si-probe: runtime start failed\n");
        return 1;
    }
    if (!std::getenv("SI_PROBE_CONSOLE")) pmo_printf_delcon(PMO_CON_STDOUT);  // stdout: JSON lines only
    std::string err;
    if (!quarn::probe::connect_driver(&err) || !quarn::probe::tune(tuning, uint16_t(service), &err)) {
        std::fprintf(stderr, "si-probe: %s\n", err.c_str());
        quarn::probe::disconnect_driver();
        return 1;
    }
    DRTPF_PD_Demux_Initialize();
    PD_Filter_Initialize();
    State st;
    quarn::probe::DtvPump pump;
    pump.start([&st](const _event_t &e) {
        const demux_receive_section_t n = section_notify_receive(e);
        uint8_t *p = nullptr;
        uint32_t len = 0;
        Demux_GetData(n.data, &p, &len);
        if (p != nullptr && (n.filterId == DEMUX_FID_PAT || n.filterId == DEMUX_FID_PMT)) {
            std::lock_guard<std::mutex> lk(st.mu);
            (n.filterId == DEMUX_FID_PAT ? st.pat : st.pmt).assign(p, p + len);
        }
        if (Section_SendEvent(&e) != 0) Demux_ReleaseData(n.data);
    });
    Demux_Initialize();
    Section_Initialize();
    Demux_Spawn();
    Section_Spawn();
    std::atomic<bool> printing{true};
    std::thread printer([&pump, &printing] {
        while (printing.load()) {
            _event_t e;
            if (!pump.wait_main(kNotifySectionUpdateSection, &e, 100)) continue;
            const section_update_t u = section_notify_update(e);
            if ((u.status & ~kSectionUpdateAfterTimeout) != kSectionUpdateStored) continue;
            const std::string line = table_line(u.filterId, u.key, u.pid);
            if (!line.empty()) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::map<uint8_t, uint16_t> pids;
    uint16_t tr = 1;
    int rc = 0;
    bool need_pat = false;
    for (const FilterSpec *f : wanted) need_pat |= f->pid == 0xFFFF;
    if (need_pat && !start_filter(pump, DEMUX_FID_PAT, 0, 0, tr++)) rc = 1;
    uint16_t pmt_pid = 0xFFFF, programme = 0, dsmcc = 0xFFFF;
    auto snapshot = [&](std::vector<uint8_t> &pat, std::vector<uint8_t> &pmt) {
        std::lock_guard<std::mutex> lk(st.mu);
        pat = st.pat;
        pmt = st.pmt;
    };
    // Filters on fixed PIDs first, so that none waits for the PMT of another.
    std::vector<const FilterSpec *> order = wanted;
    std::stable_partition(order.begin(), order.end(), [](const FilterSpec *f) { return f->pid != 0xFFFF; });
    for (const FilterSpec *f : order) {
        uint16_t pid = f->pid;
        std::vector<uint8_t> pat, pmt;
        if (f->id == DEMUX_FID_PMT || f->id == DEMUX_FID_DL_DII || f->id == DEMUX_FID_DL_DDB) {
            while (pmt_pid == 0xFFFF && std::chrono::steady_clock::now() < deadline) {
                snapshot(pat, pmt);
                if (!pat.empty()) pmt_of(pat, uint16_t(service), &pmt_pid, &programme);
                if (pmt_pid == 0xFFFF) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (pmt_pid != 0xFFFF && pids.count(DEMUX_FID_PMT) == 0) {
                if (!start_filter(pump, DEMUX_FID_PMT, pmt_pid, programme, tr++)) rc = 1;
                pids[DEMUX_FID_PMT] = pmt_pid;
            }
            if (f->id == DEMUX_FID_PMT) continue;
            while (dsmcc == 0xFFFF && std::chrono::steady_clock::now() < deadline) {
                snapshot(pat, pmt);
                if (pmt.empty() || !carousel_of(pmt, &dsmcc)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pid = dsmcc;
        }
        if (pid == 0xFFFF) {
            std::fprintf(stderr, "si-probe: no PID for %s\n", f->name);
            continue;
        }
        if (f->id == DEMUX_FID_PAT && need_pat) {
            pids[f->id] = pid;
            continue;
        }
        // The guide: present/following and the four schedule tables of the actual stream.
        const uint8_t last = f->id == DEMUX_FID_EIT_FIRST ? DEMUX_FID_EIT_FIRST + 4 : f->id;
        for (uint8_t id = f->id; id <= last; id++) {
            if (!start_filter(pump, id, pid, 0, tr++)) {
                std::fprintf(stderr, "si-probe: cannot start the %s filter\n", f->name);
                rc = 1;
            }
            pids[id] = pid;
        }
    }
    std::this_thread::sleep_until(deadline);
    printing = false;
    printer.join();
    for (const auto &[id, pid] : pids) {
        uint32_t delivered = 0, dropped = 0;
        Demux_GetFilterCounters(id, &delivered, &dropped);
        std::printf("{\"filter\":%u,\"pid\":%u,\"sections\":%u,\"crc_dropped\":%u}\n", id, pid, delivered, dropped);
    }
    std::fflush(stdout);
    Section_Shutdown();  // gives queued sections back to the demux, which still runs
    pump.drop_sections();
    Demux_Shutdown();
    pump.stop();
    PD_Filter_Finalize();
    PD_Demux_Release();
    quarn::probe::disconnect_driver();
    DRTPF_Model_ResetQueueIds();
    pmo_runtime_reset();
    return rc;
}
