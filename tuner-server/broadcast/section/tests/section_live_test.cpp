// The section manager on the live path: the default broadcast from the simulated tuner through
// the driver proxy, the device layer and the demux, with the DTV dispatcher's queues pumped in
// place of the dispatcher. The stored records must equal what the generator put in the stream,
// and what libdvbpsi decodes from the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
// clang-format off
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
// clang-format on
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/broadcast/civil_date.h"
#include "platform/tuner-device/sim_tuner.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/broadcast/section/tests/section_live_fixture.h"

namespace {

using namespace section_live;


// "YYYY-MM-DDTHH:MM:SS" of an MJD and BCD time, by arithmetic alone (no time zone involved).
std::string jst_text(const uint8_t t[5]) {
    const quarn::broadcast::CivilDate c =
        quarn::broadcast::civil_from_days(((t[0] << 8) | t[1]) - quarn::broadcast::kMjdOfUnixEpoch);
    char buf[64];
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(c.year), c.month, c.day, bcd(t[2]), bcd(t[3]),
                  bcd(t[4]));
    return buf;
}

// The same through the runtime's conversion: seconds of the broken-down date, broken down
// again.
std::string runtime_text(const uint8_t t[5]) {
    const quarn::broadcast::CivilDate c =
        quarn::broadcast::civil_from_days(((t[0] << 8) | t[1]) - quarn::broadcast::kMjdOfUnixEpoch);
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    _pmo_datetime_t in{int32_t(c.year), int32_t(c.month), int32_t(c.day), bcd(t[2]), bcd(t[3]), bcd(t[4]), 0};
    pmo_time_t seconds = 0;
    pmo_datetime_to_time(&in, &seconds);
    _pmo_datetime_t out{};
    pmo_time_to_datetime(seconds, &out);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", out.year, out.month, out.day, out.hour, out.minute,
                  out.second);
    return buf;
}

// What libdvbpsi decodes from the stream's file.
struct Decoded {
    std::map<uint16_t, uint16_t> pat;
    uint16_t pat_tsid = 0;
    std::map<uint16_t, std::pair<uint16_t, std::map<uint16_t, uint8_t>>> pmt;  // program -> PCR, pid -> type
    uint16_t nit_network_id = 0;
    std::set<uint16_t> nit_streams;
    uint16_t sdt_tsid = 0, sdt_onid = 0;
    std::set<uint16_t> sdt_services;
    std::set<uint64_t> tot_times;
};

void on_pat(void *d, dvbpsi_pat_t *pat) {
    auto *dec = static_cast<Decoded *>(d);
    dec->pat_tsid = pat->i_ts_id;
    for (auto *p = pat->p_first_program; p; p = p->p_next) dec->pat[p->i_number] = p->i_pid;
    dvbpsi_pat_delete(pat);
}
void on_pmt(void *d, dvbpsi_pmt_t *pmt) {
    auto &entry = static_cast<Decoded *>(d)->pmt[pmt->i_program_number];
    entry.first = pmt->i_pcr_pid;
    for (auto *es = pmt->p_first_es; es; es = es->p_next) entry.second[es->i_pid] = es->i_type;
    dvbpsi_pmt_delete(pmt);
}
void on_sdt(void *d, dvbpsi_sdt_t *sdt) {
    auto *dec = static_cast<Decoded *>(d);
    dec->sdt_tsid = sdt->i_extension;
    dec->sdt_onid = sdt->i_network_id;
    for (auto *s = sdt->p_first_service; s; s = s->p_next) dec->sdt_services.insert(s->i_service_id);
    dvbpsi_sdt_delete(sdt);
}
void on_nit(void *d, dvbpsi_nit_t *nit) {
    auto *dec = static_cast<Decoded *>(d);
    dec->nit_network_id = nit->i_network_id;
    for (auto *t = nit->p_first_ts; t; t = t->p_next) dec->nit_streams.insert(t->i_ts_id);
    dvbpsi_nit_delete(nit);
}
void on_tot(void *d, dvbpsi_tot_t *tot) {
    static_cast<Decoded *>(d)->tot_times.insert(tot->i_utc_time);
    dvbpsi_tot_delete(tot);
}
void on_new_table(dvbpsi_t *h, uint8_t table_id, uint16_t ext, void *d) {
    if (table_id == 0x42) dvbpsi_sdt_attach(h, table_id, ext, on_sdt, d);
    if (table_id == 0x40) dvbpsi_nit_attach(h, table_id, ext, on_nit, d);
    if (table_id == 0x73) dvbpsi_tot_attach(h, table_id, ext, on_tot, d);
}

Decoded decode_file(const std::string &path, uint16_t pmt_pid, uint16_t program) {
    Decoded d;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t size = ts.size() > 196 && ts[4] == 0x47 && ts[196] == 0x47 ? 192 : 188;
    const size_t skip = size - 188;
    std::map<uint16_t, dvbpsi_t *> h;
    for (uint16_t pid : {uint16_t(0), pmt_pid, uint16_t(0x10), uint16_t(0x11), uint16_t(0x14)})
        h[pid] = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_pat_attach(h[0], on_pat, &d);
    dvbpsi_pmt_attach(h[pmt_pid], program, on_pmt, &d);
    for (uint16_t pid : {0x10, 0x11, 0x14}) dvbpsi_AttachDemux(h[pid], on_new_table, &d);
    for (size_t at = skip; at + 188 <= ts.size(); at += size) {
        uint8_t *p = const_cast<uint8_t *>(&ts[at]);
        const uint16_t pid = uint16_t(((p[1] & 0x1F) << 8) | p[2]);
        auto it = h.find(pid);
        if (it != h.end()) dvbpsi_packet_push(it->second, p);
    }
    dvbpsi_pat_detach(h[0]);
    dvbpsi_pmt_detach(h[pmt_pid]);
    for (uint16_t pid : {0x10, 0x11, 0x14}) dvbpsi_DetachDemux(h[pid]);
    for (auto &[pid, handle] : h) dvbpsi_delete(handle);
    return d;
}

TEST_F(SectionLivePath, StoredTablesEqualTheGeneratedBroadcastAndLibdvbpsi) {
    const quarn::tsgen::BroadcastSpec preset = quarn::tsgen::default_preset(0);
    const quarn::tsgen::TransportStreamSpec *spec = nullptr;
    for (const auto &ts : preset.streams)
        if (ts.transport_stream_id == channel_.tsid) spec = &ts;
    ASSERT_NE(spec, nullptr);
    const quarn::tsgen::ServiceSpec &service = spec->services.front();
    ASSERT_EQ(service.service_id, channel_.service_id);

    ASSERT_EQ(start(DEMUX_FID_PAT, 0x0000), 0u);
    ASSERT_EQ(start(DEMUX_FID_PMT, service.pmt_pid, service.service_id), 0u);
    ASSERT_EQ(start(DEMUX_FID_NIT_ACTUAL, 0x0010), 0u);
    ASSERT_EQ(start(DEMUX_FID_SDT_ACTUAL, 0x0011), 0u);
    ASSERT_EQ(start(DEMUX_FID_TOT, 0x0014), 0u);
    ASSERT_EQ(start(DEMUX_FID_BIT, 0x0024), 0u);
    ASSERT_TRUE(stored({DEMUX_FID_PAT, DEMUX_FID_PMT, DEMUX_FID_NIT_ACTUAL, DEMUX_FID_SDT_ACTUAL, DEMUX_FID_TOT,
                        DEMUX_FID_BIT}));
    const Decoded dec = decode_file(channel_.file, service.pmt_pid, service.service_id);

    {
        SCOPED_TRACE("PAT");
        pat_t *pat = get<pat_t>(DEMUX_FID_PAT);
        ASSERT_NE(pat, nullptr);
        std::map<uint16_t, uint16_t> got;
        for (int i = 0; i < pat->numberOfPrograms; i++) got[pat->programs[i].program_number] = pat->programs[i].PID;
        EXPECT_EQ(pat->transport_stream_id, spec->transport_stream_id);
        EXPECT_EQ(pat->transport_stream_id, dec.pat_tsid);
        EXPECT_EQ(got[0], 0x0010);
        for (const auto &s : spec->services) EXPECT_EQ(got[s.service_id], s.pmt_pid) << s.service_id;
        EXPECT_EQ(got, dec.pat);
        Section_ReleaseSection(0, DEMUX_FID_PAT);
    }
    {
        SCOPED_TRACE("PMT");
        pmt_t *pmt = get<pmt_t>(DEMUX_FID_PMT);
        ASSERT_NE(pmt, nullptr);
        EXPECT_EQ(pmt->program_number, service.service_id);
        std::map<uint16_t, uint8_t> got;
        for (int i = 0; i < pmt->numberOfEs; i++) got[pmt->es[i].elementary_PID] = pmt->es[i].stream_type;
        EXPECT_TRUE(got.count(service.video_pid));
        EXPECT_TRUE(got.count(service.audio_pid));
        EXPECT_TRUE(got.count(service.caption_pid));
        ASSERT_TRUE(dec.pmt.count(service.service_id));
        EXPECT_EQ(pmt->PCR_PID, dec.pmt.at(service.service_id).first);
        EXPECT_EQ(got, dec.pmt.at(service.service_id).second);
        Section_ReleaseSection(0, DEMUX_FID_PMT);
    }
    {
        SCOPED_TRACE("NIT");
        nit_t *nit = get<nit_t>(DEMUX_FID_NIT_ACTUAL);
        ASSERT_NE(nit, nullptr);
        EXPECT_EQ(nit->network_id, spec->network_id);
        EXPECT_EQ(nit->network_id, dec.nit_network_id);
        ASSERT_NE(nit->networkName, nullptr);
        EXPECT_EQ(utf8(nit->networkName->network_name, nit->networkName->length), spec->network_name);
        std::set<uint16_t> streams;
        for (const nitTsData_t *t = nit->tsData; t != nullptr; t = t->next) streams.insert(t->transport_stream_id);
        EXPECT_EQ(streams, dec.nit_streams);
        ASSERT_NE(nit->tsData, nullptr);
        EXPECT_EQ(nit->tsData->transport_stream_id, spec->transport_stream_id);
        ASSERT_NE(nit->tsData->terrestrialDelivery, nullptr);
        EXPECT_EQ(nit->tsData->terrestrialDelivery->area_code, spec->area_code);
        ASSERT_NE(nit->tsData->tsInformation, nullptr);
        EXPECT_EQ(nit->tsData->tsInformation->remote_control_key_id, spec->remote_control_key_id);
        EXPECT_EQ(utf8(nit->tsData->tsInformation->ts_name, nit->tsData->tsInformation->length_of_ts_name), spec->ts_name);
        ASSERT_NE(nit->tsData->serviceList, nullptr);
        EXPECT_EQ(nit->tsData->serviceList->numberOfServiceData, spec->services.size());
        Section_ReleaseSection(0, DEMUX_FID_NIT_ACTUAL);
    }
    {
        SCOPED_TRACE("SDT");
        sdt_t *sdt = get<sdt_t>(DEMUX_FID_SDT_ACTUAL);
        ASSERT_NE(sdt, nullptr);
        EXPECT_EQ(sdt->transport_stream_id, spec->transport_stream_id);
        EXPECT_EQ(sdt->transport_stream_id, dec.sdt_tsid);
        EXPECT_EQ(sdt->original_network_id, spec->original_network_id);
        EXPECT_EQ(sdt->original_network_id, dec.sdt_onid);
        std::map<uint16_t, std::string> names;
        std::set<uint16_t> ids;
        for (int i = 0; i < sdt->numberOfServiceData; i++) {
            const sdtServiceData_t &sv = sdt->serviceData[i];
            ids.insert(sv.service_id);
            if (sv.serviceDescriptor != nullptr)
                names[sv.service_id] =
                    utf8(sv.serviceDescriptor->service_name, sv.serviceDescriptor->service_name_length);
        }
        for (const auto &s : spec->services) EXPECT_EQ(names[s.service_id], s.name) << s.service_id;
        EXPECT_EQ(ids, dec.sdt_services);
        Section_ReleaseSection(0, DEMUX_FID_SDT_ACTUAL);
    }
    {
        SCOPED_TRACE("CDT");
        sdt_t *sdt = get<sdt_t>(DEMUX_FID_SDT_ACTUAL);
        ASSERT_NE(sdt, nullptr);
        uint16_t ddid = 0, logo_id = 0;
        for (int i = 0; i < sdt->numberOfServiceData; i++) {
            const logo_transmission_descriptor_t *l = sdt->serviceData[i].logoTransmission;
            if (sdt->serviceData[i].service_id == service.service_id && l != nullptr && l->logo_transmission_type == 1) {
                ddid = l->download_data_id;
                logo_id = l->logo_id;
            }
        }
        Section_ReleaseSection(0, DEMUX_FID_SDT_ACTUAL);
        EXPECT_EQ(logo_id, service.logo_id);
        ASSERT_EQ(start(DEMUX_FID_CDT, 0x0029), 0u);
        ASSERT_TRUE(stored({DEMUX_FID_CDT}));
        void *p = nullptr;
        ASSERT_TRUE(quarn::testing::wait_for([&] {
            if (Section_GetSubTable(ddid, DEMUX_FID_CDT, &p) != 0) return false;
            Section_ReleaseSubTable(p, DEMUX_FID_CDT);
            return true;
        }, 30));
        ASSERT_EQ(Section_GetSubTable(ddid, DEMUX_FID_CDT, &p), 0u);
        const cdt_t *c = static_cast<cdt_t *>(p);
        std::set<uint16_t> logos;
        for (int i = 0; i < c->numberOfData; i++) {
            ASSERT_NE(c->data[i], nullptr);
            ASSERT_GT(c->data[i]->data_size, 8);
            EXPECT_EQ(0, std::memcmp(c->data[i]->data, "\x89PNG", 4));  // the logo as sent
            EXPECT_EQ(c->data[i]->original_network_id, spec->original_network_id);
            logos.insert(c->data[i]->logo_id);
        }
        EXPECT_TRUE(logos.count(service.logo_id));
        Section_ReleaseSubTable(p, DEMUX_FID_CDT);
    }
    {
        SCOPED_TRACE("BIT");
        bit_t *bit = get<bit_t>(DEMUX_FID_BIT);
        ASSERT_NE(bit, nullptr);
        EXPECT_EQ(bit->original_network_id, spec->original_network_id);
        EXPECT_EQ(bit->numberOfSIParameter, 1);
        const bitBroadcasterData_t *b = bit->broadcasters;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->broadcaster_id, spec->broadcaster_id);
        ASSERT_NE(b->broadcasterName, nullptr);
        EXPECT_EQ(utf8(b->broadcasterName->broadcaster_name, b->broadcasterName->length), spec->broadcaster_name);
        ASSERT_NE(b->serviceList, nullptr);
        std::set<uint16_t> listed, wanted;
        for (int i = 0; i < b->serviceList->numberOfServiceData; i++) listed.insert(b->serviceList->serviceData[i].service_id);
        for (const auto &sv : spec->services) wanted.insert(sv.service_id);
        EXPECT_EQ(listed, wanted);
        ASSERT_NE(b->extendedBroadcaster, nullptr);  // terrestrial
        EXPECT_EQ(b->extendedBroadcaster->terrestrial_broadcaster_id, spec->transport_stream_id);
        ASSERT_EQ(b->extendedBroadcaster->number_of_broadcaster_id_loop, 1);
        EXPECT_EQ(b->extendedBroadcaster->broadcaster[0].broadcaster_id, spec->broadcaster_id);
        Section_ReleaseSection(0, DEMUX_FID_BIT);
    }
    {
        SCOPED_TRACE("TOT");
        tot_t *tot = get<tot_t>(DEMUX_FID_TOT);
        ASSERT_NE(tot, nullptr);
        uint64_t raw = 0;
        for (int i = 0; i < 5; i++) raw = raw << 8 | tot->JST_time[i];
        EXPECT_TRUE(dec.tot_times.count(raw)) << std::hex << raw;
        ASSERT_NE(tot->localTimeOffset, nullptr);
        EXPECT_EQ(tot->localTimeOffset->local_time_offset_polarity, 0);
        EXPECT_EQ(tot->localTimeOffset->local_time_offset[0], 0);  // Japan time needs no offset
        EXPECT_EQ(tot->localTimeOffset->local_time_offset[1], 0);
        // Japan time as carried, whatever the local zone: the record's date and time through
        // the runtime's own conversion to seconds and back.
        const std::string text = jst_text(tot->JST_time);
        for (const char *tz : {"UTC", "America/New_York"}) {
            setenv("TZ", tz, 1);
            tzset();
            EXPECT_EQ(runtime_text(tot->JST_time), text) << tz;
        }
        unsetenv("TZ");
        tzset();
        std::string err;
        std::ifstream in(quarn::tuner_sim::channel_map_path(&err));
        std::stringstream body;
        body << in.rdbuf();
        picojson::value map;
        ASSERT_EQ(picojson::parse(map, body.str()), "");
        const std::string start = map.get("jst_start").get<std::string>();  // ...+09:00
        EXPECT_EQ(text.substr(0, 10), start.substr(0, 10));
        Section_ReleaseSection(0, DEMUX_FID_TOT);
    }
}

}  // namespace

namespace {

using namespace section_live;

// A broadcast whose every TOT is preceded by a copy (valid CRC_32) with a descriptor that runs
// past its loop.
class SectionLiveFaults : public SectionLivePath {
   protected:
    static void SetUpTestSuite() {
        const std::string dir = quarn::testing::home() + "/overrun";
        quarn::tsgen::GenerateOptions opt;
        opt.seconds = 4;
        opt.packet_size = 192;
        opt.media = false;
        opt.faults.overrun_table = "tot";
        const std::string werr = quarn::tsgen::write_broadcast(quarn::tsgen::default_preset(1797346780), opt, dir);
        if (!werr.empty()) {
            error_ = werr;
            return;
        }
        std::string err;
        ok_ = start_driver_with_map(dir + "/channels.json", &err) && first_terrestrial(&channel_, &err);
        error_ = err;
    }
    static void TearDownTestSuite() { stop_driver(); }
};

TEST_F(SectionLiveFaults, AnOverrunningDescriptorIsRefusedAndTheGoodTableStays) {
    ASSERT_EQ(start(DEMUX_FID_TOT, 0x0014), 0u);
    int stored = 0, rejected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((stored < 2 || rejected < 2) && std::chrono::steady_clock::now() < deadline) {
        _event_t e;
        if (!pump_.wait_main(kNotifySectionUpdateSection, &e, 500)) continue;
        const section_update_t u = section_notify_update(e);
        if (u.filterId != DEMUX_FID_TOT) continue;
        const uint32_t status = u.status & ~kSectionUpdateAfterTimeout;
        if (status == kSectionUpdateStored) stored++;
        if (status == kSectionUpdateRejected) rejected++;
    }
    EXPECT_GE(stored, 2);
    EXPECT_GE(rejected, 2);
    void *p = nullptr;
    ASSERT_EQ(Section_GetSection(0, DEMUX_FID_TOT, &p), 0u);
    ASSERT_NE(static_cast<tot_t *>(p)->localTimeOffset, nullptr);
    Section_ReleaseSection(0, DEMUX_FID_TOT);
}

}  // namespace

namespace {

using namespace section_live;

TEST_F(SectionLiveBs, MultiSectionTablesReachTheirRecords) {
    const quarn::tsgen::BroadcastSpec preset = quarn::tsgen::default_preset(kNow);
    const quarn::tsgen::TransportStreamSpec &spec = stream_of(preset, quarn::tsgen::Wave::kBs);
    ASSERT_EQ(spec.transport_stream_id, channel_.tsid);

    ASSERT_EQ(start(DEMUX_FID_NIT_ACTUAL, 0x0010), 0u);
    ASSERT_EQ(start(DEMUX_FID_SDT_ACTUAL, 0x0011), 0u);
    ASSERT_EQ(start(DEMUX_FID_BIT, 0x0024), 0u);
    ASSERT_TRUE(stored({DEMUX_FID_NIT_ACTUAL, DEMUX_FID_SDT_ACTUAL, DEMUX_FID_BIT}));
    {
        SCOPED_TRACE("NIT");
        nit_t *nit = get<nit_t>(DEMUX_FID_NIT_ACTUAL);
        ASSERT_NE(nit, nullptr);
        EXPECT_GE(nit->last_section_number, 1);
        EXPECT_EQ(nit->network_id, spec.network_id);
        ASSERT_NE(nit->networkName, nullptr);
        EXPECT_EQ(utf8(nit->networkName->network_name, nit->networkName->length), spec.network_name);
        ASSERT_NE(nit->tsData, nullptr);
        EXPECT_EQ(nit->tsData->transport_stream_id, spec.transport_stream_id);
        ASSERT_NE(nit->tsData->satelliteDelivery, nullptr);
        EXPECT_EQ(nit->tsData->satelliteDelivery->frequency, 0x01172748u);  // 11.72748 GHz in BCD
        ASSERT_NE(nit->tsData->serviceList, nullptr);
        EXPECT_EQ(nit->tsData->serviceList->numberOfServiceData, spec.services.size());
        Section_ReleaseSection(0, DEMUX_FID_NIT_ACTUAL);
    }
    {
        SCOPED_TRACE("SDT");
        sdt_t *sdt = get<sdt_t>(DEMUX_FID_SDT_ACTUAL);
        ASSERT_NE(sdt, nullptr);
        EXPECT_EQ(sdt->last_section_number, spec.services.size() - 1);  // one service per section
        std::map<uint16_t, std::string> names, wanted;
        for (int i = 0; i < sdt->numberOfServiceData; i++) {
            const sdtServiceData_t &sv = sdt->serviceData[i];
            ASSERT_NE(sv.serviceDescriptor, nullptr);
            names[sv.service_id] = utf8(sv.serviceDescriptor->service_name, sv.serviceDescriptor->service_name_length);
        }
        for (const auto &s : spec.services) wanted[s.service_id] = s.name;
        EXPECT_EQ(names, wanted);
        Section_ReleaseSection(0, DEMUX_FID_SDT_ACTUAL);
    }
    {
        SCOPED_TRACE("BIT");
        bit_t *bit = get<bit_t>(DEMUX_FID_BIT);
        ASSERT_NE(bit, nullptr);
        EXPECT_GE(bit->last_section_number, 1);
        EXPECT_EQ(bit->numberOfSIParameter, 1);
        EXPECT_NE(bit->SIPrimeTs, nullptr);  // satellite
        ASSERT_NE(bit->broadcasters, nullptr);
        EXPECT_EQ(bit->broadcasters->broadcaster_id, spec.broadcaster_id);
        ASSERT_NE(bit->broadcasters->broadcasterName, nullptr);
        EXPECT_EQ(utf8(bit->broadcasters->broadcasterName->broadcaster_name, bit->broadcasters->broadcasterName->length),
                  spec.broadcaster_name);
        Section_ReleaseSection(0, DEMUX_FID_BIT);
    }
}

// The generator's two boards, in both tables of the CS stream, whose BIT names it the SI
// prime transport stream.
TEST_F(SectionLiveCs, TheBulletinBoardReachesItsRecords) {
    const quarn::tsgen::BroadcastSpec preset = quarn::tsgen::default_preset(kNow);
    const quarn::tsgen::TransportStreamSpec &spec = stream_of(preset, quarn::tsgen::Wave::kCs);
    ASSERT_EQ(spec.transport_stream_id, channel_.tsid);
    ASSERT_EQ(start(DEMUX_FID_BIT, 0x0024), 0u);
    ASSERT_EQ(start(DEMUX_FID_NBIT_MSG, 0x0025), 0u);
    ASSERT_EQ(start(DEMUX_FID_NBIT_REF, 0x0025), 0u);
    ASSERT_TRUE(stored({DEMUX_FID_BIT, DEMUX_FID_NBIT_MSG, DEMUX_FID_NBIT_REF}));
    {
        bit_t *bit = get<bit_t>(DEMUX_FID_BIT);
        ASSERT_NE(bit, nullptr);
        ASSERT_NE(bit->SIPrimeTs, nullptr);
        EXPECT_EQ(bit->SIPrimeTs->SI_prime_ts_network_id, spec.network_id);
        EXPECT_EQ(bit->SIPrimeTs->SI_prime_transport_stream_id, spec.transport_stream_id);
        Section_ReleaseSection(0, DEMUX_FID_BIT);
    }
    const char *titles[] = {"受信機ソフトウェア更新のお知らせ", "放送休止のお知らせ"};
    const char *texts[] = {"１２月２０日未明にソフトウェアの更新を行います。", "設備点検のため早朝に放送を休止します。"};
    for (uint8_t id : {DEMUX_FID_NBIT_MSG, DEMUX_FID_NBIT_REF}) {
        SCOPED_TRACE(int(id));
        nbit_t *n = get<nbit_t>(id);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->original_network_id, spec.original_network_id);
        ASSERT_EQ(n->numberOfBoardData, 2);
        for (int k = 0; k < 2; k++) {
            const nbitBoardData_t &b = n->boards[k];
            EXPECT_EQ(b.information_id, k + 1);
            EXPECT_EQ(b.information_type, 2);
            ASSERT_EQ(b.number_of_keys, 1);
            EXPECT_EQ(b.key_id[0], 0x0100 + k);
            ASSERT_EQ(b.numberOfBoardInformationDescriptor, 1);
            const board_information_descriptor_t *d = b.boardInformation[0];
            EXPECT_EQ(utf8(d->title, d->title_length), titles[k]);
            EXPECT_EQ(utf8(d->text, d->text_length), texts[k]);
        }
        Section_ReleaseSection(0, id);
    }
}

}  // namespace

namespace {

using namespace section_live;

// The BS stream of the broadcast with downloads: PID 0x23 carries three announcements of
// maker 0xFF (models 0x00, 0xFE and 0xFC) on one SDTT filter.
class SectionLiveSdtt : public SectionLiveBs {
   protected:
    static void SetUpTestSuite() {
        quarn::tsgen::GenerateOptions opt;
        opt.downloads = true;
        start_bs(opt, "downloads");
    }
    static void TearDownTestSuite() { stop_driver(); }
    // Keys of the SDTT tables stored within the deadline, until every one of `wanted` came.
    std::set<uint32_t> stored_keys(const std::set<uint32_t> &wanted, int seconds = 30) {
        std::set<uint32_t> keys;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!std::includes(keys.begin(), keys.end(), wanted.begin(), wanted.end()) &&
               std::chrono::steady_clock::now() < deadline) {
            _event_t e;
            if (!pump_.wait_main(kNotifySectionUpdateSection, &e, 500)) continue;
            const section_update_t u = section_notify_update(e);
            if (u.filterId == DEMUX_FID_SDTT_WEAK && (u.status & ~kSectionUpdateAfterTimeout) == kSectionUpdateStored)
                keys.insert(u.key);
        }
        return keys;
    }
};

// Every announcement of the stream reaches its own record through the demux filter and the
// section manager, with a receiver maker id set that is not 0xFF.
TEST_F(SectionLiveSdtt, EveryMakerAnnouncementsOfOneFilterReachTheirRecords) {
    Section_SetMakerId(0x28);
    ASSERT_EQ(start(DEMUX_FID_SDTT_WEAK, 0x0023), 0u);
    const std::set<uint32_t> wanted = {0xFF00, 0xFFFE, 0xFFFC};
    EXPECT_EQ(stored_keys(wanted), wanted);
    const quarn::tsgen::BroadcastSpec preset = quarn::tsgen::default_preset(kNow);
    const quarn::tsgen::TransportStreamSpec &spec = stream_of(preset, quarn::tsgen::Wave::kBs);
    struct Case {
        uint16_t key;
        uint32_t download_id;
        uint8_t tag;
    } cases[] = {{0xFFFE, quarn::tsgen::kBsLogoDownloadId, quarn::tsgen::kLogoCarouselTag},
                 {0xFFFC, quarn::tsgen::kCsLogoDownloadId, quarn::tsgen::kCsLogoCarouselTag}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        void *p = nullptr;
        ASSERT_EQ(Section_GetSubTable(c.key, DEMUX_FID_SDTT_WEAK, &p), 0u);
        ASSERT_NE(p, nullptr);
        const sdtt_t &t = *static_cast<const sdtt_t *>(p);
        EXPECT_EQ(t.maker_id, 0xFF);
        EXPECT_EQ(t.model_id, c.key & 0xFF);
        EXPECT_EQ(t.transport_stream_id, spec.transport_stream_id);
        EXPECT_EQ(t.original_network_id, spec.original_network_id);
        ASSERT_EQ(t.num_of_contents, 1);
        const sdttContentsData_t *content = t.contents[0];
        ASSERT_EQ(content->numberOfDownloadContent, 1);
        EXPECT_EQ(content->downloadContent[0]->download_id, c.download_id);
        EXPECT_EQ(content->downloadContent[0]->component_tag, c.tag);
        Section_ReleaseSubTable(p, DEMUX_FID_SDTT_WEAK);
    }
}

}  // namespace
