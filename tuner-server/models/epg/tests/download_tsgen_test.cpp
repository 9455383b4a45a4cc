// The download model on the tables of tsgen's --downloads broadcast: the BS stream's logo
// triggers and carousels, taken from the generated packets, fill the BS and CS lists with the
// broadcast's own logo images.
#include <set>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/png.h"
#include "tools/tsgen/tests/ts_reader.h"
#include "tuner-server/models/epg/tests/download_fixture.h"

namespace dltest {
namespace {

class TsgenDownloads : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        tg::GenerateOptions o;
        o.seconds = 6;
        o.media = false;
        o.downloads = true;
        spec = tg::default_preset(kUtcNow);
        g = tg::generate_transport_stream(spec, 2, o);  // the BS stream with the carousel
        ASSERT_EQ(g.error, "");
        ASSERT_TRUE(tg::testing::split_packets(g.data, 188, packets));
    }
    // Distinct sections of a PID, in first arrival order, of one table id.
    std::vector<Bytes> sections(uint16_t pid, uint8_t table_id) {
        std::vector<Bytes> out;
        std::set<Bytes> seen;
        for (auto& s : tg::testing::sections_of(packets, pid))
            if (s[0] == table_id && seen.insert(s).second) out.push_back(s);
        return out;
    }
    void handle_all(uint8_t filter, const std::vector<Bytes>& ss, uint16_t pid) {
        for (const Bytes& s : ss) {
            const _event_t n = deliver(filter, s, pid, 300);
            if (n.header.type) download_model_handle_event(n);
        }
    }
    // PAT, PMT, DII and DDB of one wave; the carousel PID the model asked for.
    uint64_t collect_wave() {
        download_model_handle_event(event(TUNER_REPLY_START_TRANSFER, 0));
        drain();
        handle_all(DEMUX_FID_PAT, sections(0x0000, 0x00), 0);
        auto req = of_type(drain(), DEMUX_REQUEST_START_FILTER);
        EXPECT_EQ(req.size(), 1u);
        if (req.empty()) return 0;
        const uint16_t pmt_pid = uint16_t(req[0].params[0]);
        handle_all(DEMUX_FID_PMT, sections(pmt_pid, 0x02), pmt_pid);
        req = of_type(drain(), DEMUX_REQUEST_START_FILTER);
        EXPECT_EQ(req.size(), 2u);
        if (req.empty()) return 0;
        const uint16_t pid = uint16_t(req[0].params[0]);
        handle_all(DEMUX_FID_DL_DII, sections(pid, 0x3B), pid);
        handle_all(DEMUX_FID_DL_DDB, sections(pid, 0x3C), pid);
        return pid;
    }
    static Bytes logo(uint16_t sid, uint32_t type, int32_t wave) {
        const uint8_t* p = nullptr;
        const uint32_t n = DRT_Model_Download_GetLogoData(sid, type, &p, wave);
        Bytes out = p ? Bytes(p, p + n) : Bytes{};
        DRT_Model_Download_ReleaseLogoData(wave);
        return out;
    }

    tg::BroadcastSpec spec;
    tg::GeneratedStream g;
    std::vector<tg::testing::Packet> packets;
};

TEST_F(TsgenDownloads, LogoCarouselsFillTheBsAndCsListsWithTheBroadcastsImages) {
    g_script.source = 2;
    g_script.ts = {{2, 4, 0x4010, 11727}};
    download_model_handle_event(event(DOWNLOAD_REQUEST_START));
    ASSERT_EQ(download_state(), kDownloadWorking);
    drain();
    handle_all(DEMUX_FID_SDTT_WEAK, sections(0x0023, 0xC3), 0x23);
    download_model_handle_event(event(DOWNLOAD_REQUEST_STOP));
    download_wait_save();  // a stop during the announcements' saves is answered at their end
    ASSERT_EQ(download_state(), kDownloadIdle);
    drain();
    download_model_handle_event(event(M_DOWNLOAD_REQUEST_START_DOWNLOAD, 1));
    auto r = of_type(drain(), M_DOWNLOAD_REPLY_START_DOWNLOAD);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].params[0], 0u) << "both waves announced";
    download_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0));
    download_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0));
    EXPECT_EQ(collect_wave(), tg::kLogoCarouselPid);
    EXPECT_EQ(collect_wave(), tg::kCsLogoCarouselPid);
    download_wait_save();
    // What the model sent while the test waited for section notifications is kept in held.
    std::vector<_event_t> sent = drain();
    sent.insert(sent.end(), held.begin(), held.end());
    const auto progress = of_type(sent, M_NOTIFY_DOWNLOAD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].params[0], 4u);

    for (const auto& ts : spec.streams) {
        if (ts.wave == tg::Wave::kTerrestrial) continue;
        const int32_t wave = ts.wave == tg::Wave::kBs ? 2 : 3;
        for (const auto& s : ts.services) {
            SCOPED_TRACE(s.service_id);
            EXPECT_EQ(logo(s.service_id, 2, wave), tg::logo_png(48, 27, s.logo_rgb));
            EXPECT_EQ(logo(s.service_id, 5, wave), tg::logo_png(64, 36, s.logo_rgb));
        }
    }
}

}  // namespace
}  // namespace dltest
