// The programme guide on the live path, terrestrial and BS: present/following and eight days
// of schedule (basic and extended tables) reach the EIT records with their descriptors, equal
// to the generator's guide and to libdvbpsi's decode of the same file.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
// clang-format off
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/eit.h>
// clang-format on
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/tuner-device/sim_tuner.h"
#include "tools/tsgen/bytes.h"
#include "tools/tsgen/jst.h"
#include "tuner-server/broadcast/section/tests/section_live_fixture.h"

namespace {

using namespace section_live;
using Bytes = std::vector<uint8_t>;

// What libdvbpsi decodes of one service's events, by table id and event id.
struct DecodedEvent {
    uint64_t start = 0;
    uint32_t duration = 0;
    uint8_t running = 0;
    bool free_ca = false;
    std::vector<std::pair<uint8_t, Bytes>> descriptors;
};
struct DecodedGuide {
    uint16_t service_id = 0;
    std::map<std::pair<uint8_t, uint16_t>, DecodedEvent> events;
};

void on_eit(void *d, dvbpsi_eit_t *eit) {
    auto *g = static_cast<DecodedGuide *>(d);
    if (eit->i_extension == g->service_id) {
        for (auto *e = eit->p_first_event; e; e = e->p_next) {
            DecodedEvent &out = g->events[{eit->i_table_id, e->i_event_id}];
            out = {e->i_start_time, e->i_duration, e->i_running_status, e->b_free_ca, {}};
            for (auto *x = e->p_first_descriptor; x; x = x->p_next)
                out.descriptors.push_back({x->i_tag, Bytes(x->p_data, x->p_data + x->i_length)});
        }
    }
    dvbpsi_eit_delete(eit);
}
void on_new_eit(dvbpsi_t *h, uint8_t table_id, uint16_t ext, void *d) {
    if (table_id >= 0x4E && table_id <= 0x6F) dvbpsi_eit_attach(h, table_id, ext, on_eit, d);
}

DecodedGuide decode_guide(const std::string &path, uint16_t service_id) {
    DecodedGuide g;
    g.service_id = service_id;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t size = ts.size() > 196 && ts[4] == 0x47 && ts[196] == 0x47 ? 192 : 188;
    dvbpsi_t *h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    dvbpsi_AttachDemux(h, on_new_eit, &g);
    for (size_t at = size - 188; at + 188 <= ts.size(); at += size) {
        uint8_t *p = const_cast<uint8_t *>(&ts[at]);
        if ((((p[1] & 0x1F) << 8) | p[2]) == 0x0012) dvbpsi_packet_push(h, p);
    }
    dvbpsi_DetachDemux(h);
    dvbpsi_delete(h);
    return g;
}

uint64_t be_value(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}

// One stored event as the test compares it.
struct Stored {
    uint8_t table_id;
    uint16_t event_id;
    Bytes start, duration;
    uint8_t running, free_ca;
    std::string name, text;
    Bytes name_bytes, content;
    std::vector<std::pair<std::string, std::string>> items;
    int components = 0, audios = 0;
};

Stored stored_event(uint8_t table_id, const _eit_event_t &e) {
    Stored s{table_id, e.event_id, Bytes(e.start_time, e.start_time + 5), Bytes(e.duration, e.duration + 3),
             e.running_status, e.free_CA_mode, {}, {}, {}, {}, {}, e.count_c2, e.count_c3};
    if (auto *se = static_cast<const eit_short_event_t *>(e.blocks[EIT_BLOCK_SHORT_EVENT])) {
        s.name = utf8(se->event_name, se->event_name_length);
        s.text = utf8(se->text, se->text_length);
        s.name_bytes.assign(se->event_name, se->event_name + se->event_name_length);
    }
    if (auto *c = static_cast<const eit_content_t *>(e.blocks[EIT_BLOCK_CONTENT]))
        s.content.assign(&c->content[0][0], &c->content[0][0] + 2 * c->numberOfContent);
    auto *const *ext = static_cast<eit_extended_event_t *const *>(e.blocks[EIT_BLOCK_EXTENDED_EVENT]);
    for (int i = 0; i < e.count_c1; i++)
        for (int k = 0; k < ext[i]->numberOfItem; k++) {
            const itemInformation_t *it = ext[i]->items[k];
            s.items.push_back({utf8(it->item_description, it->item_description_length), utf8(it->item, it->item_length)});
        }
    return s;
}

template <typename Base>
class EitGuide : public Base {
   protected:
    // Waits until present/following and all 64 segments of the basic and extended schedule
    // of the service are stored, then gathers them.
    void collect(uint16_t sid, std::vector<Stored> *pf, std::vector<Stored> *schedule) {
        for (uint8_t id = DEMUX_FID_EIT_FIRST; id <= DEMUX_FID_EIT_FIRST + 4; id++) ASSERT_EQ(this->start(id, 0x0012), 0u);
        auto have = [&](uint8_t id, uint8_t number) {
            void *p = nullptr;
            if (Section_GetEventInformation(sid, number, id, &p) != 0) return false;
            Section_ReleaseEventInformation(p, number, id);
            return true;
        };
        ASSERT_TRUE(quarn::testing::wait_for([&] {
            // The notifications pile up in the pump; drop them as they come.
            _event_t e;
            while (this->pump_.wait_main(kNotifySectionUpdateSection, &e, 0)) {
            }
            for (uint8_t n = 0; n < 2; n++)
                if (!have(DEMUX_FID_EIT_FIRST, n)) return false;
            for (uint8_t id = DEMUX_FID_EIT_FIRST + 1; id <= DEMUX_FID_EIT_FIRST + 4; id++)
                for (int seg = 0; seg < 32; seg++)
                    if (!have(id, uint8_t(seg * 8))) return false;
            return true;
        }, 90));
        auto gather = [&](uint8_t id, uint8_t number, std::vector<Stored> *out) {
            void *p = nullptr;
            ASSERT_EQ(Section_GetEventInformation(sid, number, id, &p), 0u);
            const _eit_t &r = *static_cast<_eit_t *>(p);
            EXPECT_EQ(r.service_id, sid);
            for (int i = 0; i < r.event_count; i++) out->push_back(stored_event(r.table_id, *r.events[i]));
            Section_ReleaseEventInformation(p, number, id);
        };
        gather(DEMUX_FID_EIT_FIRST, 0, pf);
        gather(DEMUX_FID_EIT_FIRST, 1, pf);
        for (uint8_t id = DEMUX_FID_EIT_FIRST + 1; id <= DEMUX_FID_EIT_FIRST + 4; id++)
            for (int seg = 0; seg < 32; seg++) gather(id, uint8_t(seg * 8), schedule);
    }

    void check_guide(const quarn::tsgen::ServiceSpec &service, int64_t now_utc, const std::string &file) {
        std::vector<Stored> pf, schedule;
        collect(service.service_id, &pf, &schedule);
        if (::testing::Test::HasFatalFailure()) return;
        const std::vector<quarn::tsgen::Programme> guide = quarn::tsgen::programme_guide(now_utc, service);
        auto times = [](const quarn::tsgen::Programme &p) {
            quarn::tsgen::ByteWriter w;
            quarn::tsgen::put_mjd_time(w, p.start_jst);
            quarn::tsgen::put_bcd_duration(w, p.duration);
            return w.take();
        };
        // Every programme of the eight days, once in the basic and once in the extended tables.
        std::map<uint16_t, const Stored *> basic, extended;
        for (const Stored &s : schedule) (s.table_id < 0x58 ? basic : extended)[s.event_id] = &s;
        EXPECT_EQ(basic.size(), guide.size());
        EXPECT_EQ(extended.size(), guide.size());
        const int64_t now_jst = quarn::tsgen::jst_seconds(now_utc);
        for (const auto &p : guide) {
            SCOPED_TRACE(p.event_id);
            ASSERT_TRUE(basic.count(p.event_id));
            const Stored &b = *basic.at(p.event_id);
            const Bytes t = times(p);
            EXPECT_EQ(b.start, Bytes(t.begin(), t.begin() + 5));
            EXPECT_EQ(b.duration, Bytes(t.begin() + 5, t.end()));
            EXPECT_EQ(b.running, now_jst >= p.start_jst && now_jst < p.start_jst + p.duration ? 4 : 1);
            EXPECT_EQ(b.name, p.name);
            EXPECT_EQ(b.text, p.text);
            EXPECT_EQ(b.content, Bytes({uint8_t(p.genre.level1 << 4 | p.genre.level2), 0xFF}));
            EXPECT_EQ(b.components, 1);
            EXPECT_EQ(b.audios, 1);
            ASSERT_TRUE(extended.count(p.event_id));
            const std::vector<std::pair<std::string, std::string>> items = {{"番組内容", p.description}, {"出演者", p.cast}};
            EXPECT_EQ(extended.at(p.event_id)->items, items);
        }
        // Present/following: the programme on air during the stream and the next one.
        ASSERT_EQ(pf.size(), 2u);
        size_t k = 0;
        while (k + 1 < guide.size() && guide[k].event_id != pf[0].event_id) k++;
        ASSERT_LT(k + 1, guide.size());
        EXPECT_LE(guide[k].start_jst, now_jst + 30);
        EXPECT_GT(guide[k].start_jst + guide[k].duration, now_jst);
        EXPECT_EQ(pf[0].running, 4);
        EXPECT_EQ(pf[1].event_id, guide[k + 1].event_id);
        EXPECT_EQ(pf[0].name, guide[k].name);

        // libdvbpsi's decode of the file: ids, times, durations, running status, free CA mode
        // and the descriptor bytes that the records keep.
        const DecodedGuide dec = decode_guide(file, service.service_id);
        int compared = 0;
        for (const Stored &s : schedule) {
            SCOPED_TRACE(s.event_id);
            auto it = dec.events.find({s.table_id, s.event_id});
            if (it == dec.events.end()) continue;
            const DecodedEvent &d = it->second;
            compared++;
            EXPECT_EQ(d.start, be_value(s.start.data(), 5));
            EXPECT_EQ(d.duration, be_value(s.duration.data(), 3));
            EXPECT_EQ(d.running, s.running);
            EXPECT_EQ(d.free_ca, s.free_ca != 0);
            for (const auto &[tag, body] : d.descriptors) {
                if (tag == 0x4D) {
                    ASSERT_GE(body.size(), 4u);
                    EXPECT_EQ(Bytes(body.begin() + 4, body.begin() + 4 + body[3]), s.name_bytes);
                }
                if (tag == 0x54) {
                    EXPECT_EQ(body, s.content);
                }
            }
        }
        // libdvbpsi gathers a sub-table once all its sections are in: most segments.
        EXPECT_GT(compared, int(guide.size()));
    }
};

class SectionEitTerrestrial : public EitGuide<SectionLivePath> {};
class SectionEitBs : public EitGuide<SectionLiveBs> {};

TEST_F(SectionEitTerrestrial, GuideOfTheFirstServiceEqualsTheGeneratorAndLibdvbpsi) {
    std::string err;
    std::ifstream in(quarn::tuner_sim::channel_map_path(&err));
    std::stringstream body;
    body << in.rdbuf();
    picojson::value map;
    ASSERT_EQ(picojson::parse(map, body.str()), "");
    int64_t now_utc = 0;
    ASSERT_TRUE(quarn::tsgen::parse_time(map.get("jst_start").get<std::string>(), now_utc));
    const quarn::tsgen::BroadcastSpec preset = quarn::tsgen::default_preset(now_utc);
    for (const auto &ts : preset.streams)
        if (ts.transport_stream_id == channel_.tsid) check_guide(ts.services.front(), now_utc, channel_.file);
}

TEST_F(SectionEitBs, GuideOfTheFirstServiceEqualsTheGeneratorAndLibdvbpsi) {
    const quarn::tsgen::BroadcastSpec preset = quarn::tsgen::default_preset(kNow);
    const quarn::tsgen::TransportStreamSpec &bs = stream_of(preset, quarn::tsgen::Wave::kBs);
    ASSERT_EQ(bs.transport_stream_id, channel_.tsid);
    check_guide(bs.services.front(), kNow, channel_.file);
}

// The download trigger split into one section per content (a 48-byte limit) keeps all three.
TEST_F(SectionEitBs, AMultiSectionDownloadTriggerKeepsEveryContent) {
    ASSERT_EQ(start(DEMUX_FID_SDTT_WEAK, 0x0023), 0u);
    void *p = nullptr;
    ASSERT_TRUE(quarn::testing::wait_for([&] {
        _event_t e;
        while (pump_.wait_main(kNotifySectionUpdateSection, &e, 0)) {
        }
        if (Section_GetSubTable(0xFF00, DEMUX_FID_SDTT_WEAK, &p) != 0) return false;
        Section_ReleaseSubTable(p, DEMUX_FID_SDTT_WEAK);
        return true;
    }, 60));
    ASSERT_EQ(Section_GetSubTable(0xFF00, DEMUX_FID_SDTT_WEAK, &p), 0u);
    const sdtt_t &t = *static_cast<sdtt_t *>(p);
    EXPECT_GE(t.last_section_number, 2);
    EXPECT_EQ(t.transport_stream_id, channel_.tsid);
    ASSERT_EQ(t.num_of_contents, 3);
    for (uint8_t g = 0; g < 3; g++) {
        SCOPED_TRACE(int(g));
        EXPECT_EQ(t.contents[g]->group, g);
        EXPECT_EQ(t.contents[g]->new_version, g + 1);
        ASSERT_EQ(t.contents[g]->numberOfSchedule, 1);
        ASSERT_EQ(t.contents[g]->numberOfDownloadContent, 1);
        const download_content_descriptor_t &d = *t.contents[g]->downloadContent[0];
        EXPECT_EQ(d.download_id, 1u);
        EXPECT_EQ(d.component_tag, 0x79);
        ASSERT_EQ(d.num_of_modules, 1);
        EXPECT_EQ(d.modules[0]->module_size, 10000u);
        EXPECT_EQ(utf8(d.text, d.text_length), "テスト更新");
    }
    Section_ReleaseSubTable(p, DEMUX_FID_SDTT_WEAK);
}

// The download carousel of service 102 on the BS stream, plain and with each carousel fault:
// the 10,000-byte module is assembled equal to the generator's bytes.
const char *const kCarouselFaults[] = {"", "stale-version", "beyond-count", "short-block", "adaptation"};

template <int Fault>
class CarouselLive : public SectionLiveBs {
   protected:
    static void SetUpTestSuite() {
        quarn::tsgen::GenerateOptions opt;
        opt.faults.carousel_fault = kCarouselFaults[Fault];
        start_bs(opt, std::string("carousel") + kCarouselFaults[Fault]);
    }
    // The demux passes each block number of a module once, the first copy that comes, and
    // the carousel sends the faulty copies before the right ones in every loop (one a second).
    // So what reaches the section layer depends on where in the loop the filters start: from
    // before the faulty copies, each of them is refused and the right blocks of those numbers
    // never follow; from within them, the rest are refused and the module lacks a block; from
    // after them, the right blocks alone pass. Whatever the start, no faulty copy is stored: a
    // module with a refused block stays unreadable, and one without is read right.
    void faulty_blocks_are_refused() {
        ASSERT_EQ(start(DEMUX_FID_DL_DII, 0x0120), 0u);
        ASSERT_EQ(start(DEMUX_FID_DL_DDB, 0x0120), 0u);
        int refused = 0, events = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            _event_t e;
            if (!pump_.wait_main(kNotifySectionUpdateSection, &e, 200)) continue;
            const section_update_t u = section_notify_update(e);
            if (u.filterId != DEMUX_FID_DL_DDB) continue;
            // From the filter's first report on, three more loops of the carousel pass every
            // block number there is.
            if (events++ == 0) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            if ((u.status & ~kSectionUpdateAfterTimeout) == kSectionUpdateRejected) {
                EXPECT_EQ(u.key, 0x0001u);  // the module id
                refused++;
            }
        }
        ASSERT_GT(events, 0) << "the module's blocks did not come within 30 s";
        EXPECT_LE(refused, 2);  // the two faulty copies
        void *p = nullptr;
        if (refused > 0) {
            EXPECT_EQ(Section_GetModule(0x0001, DEMUX_FID_DL_DDB, &p), DRTPF_ERR_WRONG_STATE) << refused << " refused";
            return;
        }
        ASSERT_EQ(Section_GetModule(0x0001, DEMUX_FID_DL_DDB, &p), 0u) << "no block refused, and the module unreadable";
        EXPECT_EQ(module_bytes(*static_cast<module_t *>(p)), right_bytes());
        EXPECT_EQ(static_cast<module_t *>(p)->moduleVersion, 1);
        Section_ReleaseModule(p, DEMUX_FID_DL_DDB);
    }
    static std::vector<uint8_t> module_bytes(const module_t &m) {
        std::vector<uint8_t> bytes;
        for (uint32_t b = 0; b < m.blocksReceived; b++) {
            const uint32_t n = b + 1 < m.blocksReceived ? m.blockSize : m.moduleSize - b * m.blockSize;
            bytes.insert(bytes.end(), m.blockData[b], m.blockData[b] + n);
        }
        return bytes;
    }
    static std::vector<uint8_t> right_bytes() {
        std::vector<uint8_t> want;
        for (size_t k = 0; k < 10000; k++) want.push_back(uint8_t("QUARN-DOWNLOAD-MODULE"[k % 21]));
        return want;
    }
    void module_is_read_right() {
        ASSERT_EQ(start(DEMUX_FID_DL_DII, 0x0120), 0u);
        ASSERT_EQ(start(DEMUX_FID_DL_DDB, 0x0120), 0u);
        void *p = nullptr;
        ASSERT_TRUE(quarn::testing::wait_for([&] {
            _event_t e;
            while (pump_.wait_main(kNotifySectionUpdateSection, &e, 0)) {
            }
            if (Section_GetModule(0x0001, DEMUX_FID_DL_DDB, &p) != 0) return false;
            Section_ReleaseModule(p, DEMUX_FID_DL_DDB);
            return true;
        }, 60));
        ASSERT_EQ(Section_GetModule(0x0001, DEMUX_FID_DL_DDB, &p), 0u);
        const module_t &m = *static_cast<module_t *>(p);
        const std::vector<uint8_t> bytes = module_bytes(m);
        EXPECT_EQ(m.moduleVersion, 1);
        EXPECT_EQ(m.blocksReceived, 3u);
        Section_ReleaseModule(p, DEMUX_FID_DL_DDB);
        EXPECT_EQ(bytes, right_bytes());
        ASSERT_EQ(Section_GetSection(0, DEMUX_FID_DL_DII, &p), 0u);
        EXPECT_EQ(static_cast<diiData_t *>(p)->numberOfModules, 1);
        Section_ReleaseSection(0, DEMUX_FID_DL_DII);
    }
};

using CarouselPlain = CarouselLive<0>;
using CarouselStaleVersion = CarouselLive<1>;
using CarouselBeyondCount = CarouselLive<2>;
using CarouselShortBlock = CarouselLive<3>;
using CarouselAdaptation = CarouselLive<4>;
TEST_F(CarouselPlain, TheModuleIsAssembledEqualToItsBytes) { module_is_read_right(); }
TEST_F(CarouselStaleVersion, OldVersionBlocksAreRefused) { faulty_blocks_are_refused(); }
TEST_F(CarouselBeyondCount, ABlockPastTheCountIsRefused) { module_is_read_right(); }
TEST_F(CarouselShortBlock, BlocksOfTheWrongSizeAreRefused) { faulty_blocks_are_refused(); }
TEST_F(CarouselAdaptation, BlocksAfterAdaptationBytesAreReadRight) { module_is_read_right(); }

}  // namespace
