// Software-update schedule from the terrestrial SDTT and the kind-0 carousel download that
// writes the update file, on sections built by tsgen and stored by the section manager.
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/downloads.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/models/epg/tests/download_fixture.h"

namespace dltest {
namespace {

constexpr uint32_t kDownloadId = 0x00C0FFEE;
constexpr uint8_t kTag = 0x40;
constexpr uint16_t kCarouselPid = 0x0310;
constexpr uint16_t kPmtPid = 0x01F0;

class Schedule : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        maker = DRTPF_PD_GetMakerId();
        model_id = DRTPF_PD_GetModelId();
        Section_SetMakerId(maker);
        new_version = uint16_t((DRTPF_PD_GetContentsVersion() + 1) & 0xFFF);
        working();
    }
    void working() {
        download_model_handle_event(event(DOWNLOAD_REQUEST_START));
        ASSERT_EQ(download_state(), kDownloadWorking);
        drain();
    }
    tg::SdttContent content(std::vector<int64_t> starts, uint8_t shift, uint32_t download_id = kDownloadId,
                            std::string_view text = "ソフトウェア更新のお知らせ") {
        tg::SdttContent c;
        c.target_version = 0;
        c.new_version = new_version;
        c.version_indicator = 0;
        c.schedule_timeshift = shift;
        for (int64_t s : starts) c.schedules.push_back({s, 1800});
        const tg::DownloadModule modules[] = {{0x0001, 3000}};
        c.descriptors = tg::download_content_descriptor(true, 3000, download_id, 0xFFFFFFFF, 0, kTag, modules, text);
        return c;
    }
    // Delivers an SDTT_W and hands its notification to the model; what the model sent.
    std::vector<_event_t> sdtt_w(uint8_t version, std::vector<tg::SdttContent> contents, uint16_t tsid = 0xFFFC) {
        const tg::Section s = tg::sdtt(maker, model_id, version, tsid, 0x7FFF, 0xFFF0, contents);
        const _event_t n = deliver(DEMUX_FID_SDTT_WEAK, s, 0x23);
        EXPECT_EQ(n.header.type, kNotifySectionUpdateSection);
        EXPECT_EQ(n.params[0], 0u);
        download_model_handle_event(n);
        download_wait_save();
        return drain();
    }
    static std::vector<StoredEntry> stored() { return stored_schedule(); }
    static std::vector<_event_t> wakeups(const std::vector<_event_t>& sent) {
        return of_type(sent, M_SUBMICOM_REQUEST_TIMER);
    }

    uint8_t maker = 0, model_id = 0;
    uint16_t new_version = 1;
};

TEST_F(Schedule, SdttWeakGivesEntriesTheTimeShiftedCopyAWakeUpAndOneNotice) {
    const int64_t t = kJstNow + 3600;
    auto sent = sdtt_w(1, {content({t}, 3)});
    const std::vector<StoredEntry> want = {
        {uint32_t(t), 1800, kDownloadId, 0xFFF0, new_version, kTag},
        {uint32_t(t + 3 * 3600), 1800, kDownloadId, 0xFFF1, new_version, kTag},
    };
    EXPECT_EQ(stored(), want);
    auto w = wakeups(sent);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].params[0], 2u);
    EXPECT_EQ(w[0].params[1], uint64_t(t - 120));
    EXPECT_EQ(w[0].params[2], 1u);
    EXPECT_EQ(w[0].params[4], 3u);
    const auto stop = of_type(sent, DEMUX_REQUEST_STOP_FILTER);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].params[0], 0x23u);
    EXPECT_EQ(stop[0].params[1], 19u);
    auto notices = mails(2);
    ASSERT_EQ(notices.size(), 1u);
    const Bytes text = tg::arib("ソフトウェア更新のお知らせ");
    EXPECT_EQ(notices[0].first, 2);
    EXPECT_EQ(notices[0].second, std::string(text.begin(), text.end()) + std::string(1, '\0'));
    EXPECT_EQ(of_type(sent, M_NOTIFY_MAIL_RECEIVED).size(), 1u);

    // The same version again: nothing added, the filter still stopped, the wake-up renewed.
    sent = sdtt_w(1, {content({t + 600}, 0)});
    EXPECT_EQ(stored(), want);
    EXPECT_EQ(wakeups(sent).size(), 1u);
    EXPECT_EQ(of_type(sent, DEMUX_REQUEST_STOP_FILTER).size(), 1u);
    // A new version with the same download: entries, but no second notice.
    sent = sdtt_w(2, {content({t + 7200}, 0)});
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_EQ(mails(2).size(), 1u);
    // Another download: its notice.
    sdtt_w(3, {content({t + 9000}, 0, kDownloadId + 1, "別の更新")});
    EXPECT_EQ(mails(2).size(), 2u);
}

TEST_F(Schedule, OnlyStartsWithinTheNext48HoursAreKeptAndEqualStartsReplace) {
    // The window is judged on the stream's clock, which has run on from kJstNow by the time the
    // SDTT is read (seconds on a loaded machine): the start beyond it lies ten minutes past the
    // 48 hours, not at them.
    sdtt_w(1, {content({kJstNow - 60, kJstNow + 172800 + 600, kJstNow + 7200, kJstNow + 7200}, 0)});
    const auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start, uint32_t(kJstNow + 7200));
    // Wrong stream ids: nothing added.
    sdtt_w(2, {content({kJstNow + 3600}, 0)}, 0x4010);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(Schedule, TwentyFourEntriesRoundTripThroughARestart) {
    std::vector<int64_t> starts;
    for (int i = 0; i < 12; ++i) starts.push_back(kJstNow + 3600 + 60 * i);
    sdtt_w(1, {content(starts, 1)});
    const auto before = stored();
    ASSERT_EQ(before.size(), 24u);
    // A 25th has no entry left in the pool.
    sdtt_w(2, {content({kJstNow + 100000}, 0)});
    EXPECT_EQ(stored(), before);
    restart_model();
    EXPECT_EQ(stored(), before) << "loaded and stored again";
    ASSERT_EQ(wakeups(held.empty() ? std::vector<_event_t>{} : held).size(), 0u);
}

TEST_F(Schedule, PassedEntriesLeaveAtTheTick) {
    sdtt_w(1, {content({kJstNow + 3600, kJstNow + 7200}, 0)});
    ASSERT_EQ(stored().size(), 2u);
    pmo_clock_advance_ms(3601 * 1000);
    download_model_handle_event(event(0));
    download_wait_save();
    const auto s = stored();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start, uint32_t(kJstNow + 7200));
    auto w = wakeups(drain());
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().params[1], uint64_t(kJstNow + 7200 - 120));
}

// The module the test rebuilds from its own DDB sections: the block data of each, in order.
Bytes rebuild(const std::vector<tg::Section>& ddbs) {
    Bytes out;
    for (const tg::Section& s : ddbs) {
        const size_t adaptation = s[8 + 9];
        const size_t from = 8 + 12 + adaptation + 6;
        out.insert(out.end(), s.begin() + from, s.end() - 4);
    }
    return out;
}

TEST_F(Schedule, KindZeroWritesTheUpdateFileAndTheMarker) {
    sdtt_w(1, {content({kJstNow + 3600}, 0)});
    g_script.services = {{0xFFF0, 557, 30}};
    ASSERT_EQ(DRTPF_Model_Download_IsOadPhase(), 0);
    download_model_handle_event(event(DOWNLOAD_REQUEST_STOP));
    ASSERT_EQ(download_state(), kDownloadIdle);
    drain();
    download_model_handle_event(event(M_DOWNLOAD_REQUEST_START_DOWNLOAD, 0));
    auto sent = drain();
    ASSERT_EQ(of_type(sent, M_DOWNLOAD_REPLY_START_DOWNLOAD).size(), 1u);
    EXPECT_EQ(of_type(sent, M_DOWNLOAD_REPLY_START_DOWNLOAD)[0].params[0], 0u);
    ASSERT_EQ(of_type(sent, M_DTVPLAYER_REQUEST_SELECT_CHANNEL).size(), 1u);
    ASSERT_EQ(download_state(), kDownloadDownloading);

    download_model_handle_event(event(M_DTVPLAYER_REPLY_SELECT_CHANNEL, 0));
    sent = of_type(drain(), M_IO_REQUEST_SELECT_INPUT_SOURCE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params[0], 1u);
    download_model_handle_event(event(M_IO_REPLY_SELECT_INPUT_SOURCE, 0));
    sent = of_type(drain(), TUNER_REQUEST_START_TRANSFER);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params[0], 557u);
    EXPECT_EQ(sent[0].params[1], 0u);
    download_model_handle_event(event(TUNER_REPLY_START_TRANSFER, 0));
    sent = of_type(drain(), DEMUX_REQUEST_START_FILTER);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params[1], 2u) << "PAT";

    const tg::PatProgram programs[] = {{0, 0x10}, {0xFFF0, kPmtPid}};
    download_model_handle_event(deliver(DEMUX_FID_PAT, tg::pat(0x7FE0, 0, programs), 0));
    sent = of_type(drain(), DEMUX_REQUEST_START_FILTER);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params[0], kPmtPid);
    EXPECT_EQ(sent[0].params[4], 0xFFF0u);
    const tg::PmtStream streams[] = {{0x0D, kCarouselPid, tg::stream_identifier_descriptor(kTag)}};
    download_model_handle_event(deliver(DEMUX_FID_PMT, tg::pmt(0xFFF0, 0, 0x1FFF, {}, streams), kPmtPid));
    sent = of_type(drain(), DEMUX_REQUEST_START_FILTER);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].params[0], kCarouselPid);
    EXPECT_EQ(sent[0].params[1], 26u);
    EXPECT_EQ(sent[0].params[2], 1800u * 1000 + 300000) << "the entry's duration and five minutes";
    EXPECT_EQ(sent[1].params[1], 27u);

    tg::CarouselModule module{0x0001, 1, {}, {}};
    for (int i = 0; i < 2500; ++i) module.data.push_back(uint8_t(i * 7 + (i >> 8)));
    const tg::DiiCompatibility compat[] = {{0x0001, 0x0001}};
    download_model_handle_event(
        deliver(DEMUX_FID_DL_DII, tg::dii_compatible(2, kDownloadId, 1024, compat, {&module, 1}), kCarouselPid));
    const std::vector<tg::Section> ddbs = tg::ddb(kDownloadId, 1024, module);
    ASSERT_EQ(ddbs.size(), 3u);
    // The section manager tells of a module once its last block is in.
    for (size_t i = 0; i < ddbs.size(); ++i) {
        const _event_t n = deliver(DEMUX_FID_DL_DDB, ddbs[i], kCarouselPid, i + 1 < ddbs.size() ? 200 : 2000);
        if (n.header.type) download_model_handle_event(n);
    }
    download_wait_save();
    sent = drain();
    const auto progress = of_type(sent, M_NOTIFY_DOWNLOAD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].params[0], 4u);
    EXPECT_EQ(download_state(), kDownloadIdle);
    EXPECT_EQ(store_file("./flashDev/updatefile.zip"), rebuild(ddbs));
    EXPECT_EQ(rebuild(ddbs), module.data);
    EXPECT_EQ(store_file("./flashDev/oad.txt").size(), 28u);
    EXPECT_EQ(DRTPF_Model_Download_IsOadPhase(), 1);
    EXPECT_TRUE(stored().empty()) << "the downloaded entry is given back";

    EXPECT_EQ(DRTPF_Model_Download_ClearOadPhase(), 0u);
    EXPECT_EQ(DRTPF_Model_Download_IsOadPhase(), 0);
    EXPECT_TRUE(store_file("./flashDev/updatefile.zip").empty());
}

TEST_F(Schedule, KindZeroIsRefusedWithoutAnEntryOrPermission) {
    download_model_handle_event(event(DOWNLOAD_REQUEST_STOP));
    drain();
    download_model_handle_event(event(M_DOWNLOAD_REQUEST_START_DOWNLOAD, 0));
    auto r = of_type(drain(), M_DOWNLOAD_REPLY_START_DOWNLOAD);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].params[0], 2u);
    EXPECT_EQ(download_state(), kDownloadIdle);
}

TEST_F(Schedule, NoticesOfTheSystemModel) {
    DRTPF_Model_Download_SendDownloadFailedMail(1);
    DRTPF_Model_Download_SendDownloadFailedMail(2);
    DRTPF_Model_Download_SendDownloadFailedMail(3);
    DRTPF_Model_Download_SendSoftUpdateMail();
    const auto m = mails(2);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].first, 4);
    EXPECT_EQ(m[0].second.size(), 143u);
    EXPECT_EQ(m[1].first, 5);
    EXPECT_EQ(m[1].second.size(), 186u);
    EXPECT_EQ(m[2].first, 3);
    char version[256] = {};
    uint32_t len = 0;
    DRTPF_PD_GetVersionString(version, &len);
    EXPECT_EQ(m[2].second, std::string("新しいソフトウェアに更新しました\nソフトウェアが更新されました。\n"
                                       "新しいソフトウェアのバージョンは\n") +
                               std::string(version, len) + "\nです。\n");
}

}  // namespace
}  // namespace dltest
