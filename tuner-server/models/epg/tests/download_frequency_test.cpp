// Frequency-change notices from the SDTT on PID 0x28: the periods of the receiver's area and
// wide area, the broadcast-mail notice, the update time for the channel scanner and the mark
// that the scanner may clear it.
#include "tools/tsgen/downloads.h"
#include "tuner-server/models/epg/tests/download_fixture.h"

namespace dltest {
namespace {

// Modified Julian day, the form in which the period lists carry their start days.
constexpr uint16_t kToday = 61390;  // 2026-12-16
constexpr uint32_t kDay = 86400;
// 40587 is the Julian day number of 1970-01-01 in the same count: (61390 - 40587) * 86400 =
// 1797379200. No zone shift is applied, so this equals kUtcNow and lies 32400 below kJstNow.
constexpr uint32_t kTodayStart = uint32_t((kToday - 40587) * 86400);

// Feeds SDTT sections to a started model and reads the outcome where it is kept: the stored list,
// the mails and the preference block.
class Frequency : public DownloadTest {
protected:
    void SetUp() override {
        // Must come first, because it resets g_script and would undo the area codes set below.
        DownloadTest::SetUp();
        g_script.area = 13;
        g_script.wide = 5;
        download_model_handle_event(event(DOWNLOAD_REQUEST_START));
        drain();
    }
    // Delivers one table and returns the events sent while it was handled. Callers raise
    // table_version for each delivery, while the version inside each area's module moves
    // independently.
    std::vector<_event_t> sdtt_s(uint8_t table_version, std::vector<tg::DownloadModuleInfo> modules,
                                 uint8_t model = 0xF8) {
        tg::SdttContent c;
        c.descriptors = tg::download_content_descriptor_info(0x100, 0x30, modules);
        const tg::Section s = tg::sdtt(0xFF, model, table_version, 0x7FE0, 0x7FE0, 0x0400, {&c, 1});
        const _event_t n = deliver(DEMUX_FID_SDTT_STRONG, s, 0x28);
        EXPECT_EQ(n.header.type, kNotifySectionUpdateSection);
        download_model_handle_event(n);
        // The saving runs in the sub task, so the stored list is read only after this wait.
        download_wait_save();
        return drain();
    }
    // An area travels as 64 + code: area 13 becomes 77 and wide area 5 becomes 69.
    static tg::DownloadModuleInfo area(uint16_t code, uint8_t version, std::vector<tg::FrequencyPeriodSpec> p) {
        return {uint16_t(64 + code), 0, tg::frequency_module_info(version, p)};
    }
    static uint8_t pref8(uint32_t offset) {
        // The filler differs from the expected 0 and 1, so a read that wrote nothing shows up.
        uint8_t v = 0xEE;
        DRTPF_Model_Pref_GetData(offset, &v, 1);
        return v;
    }
    static uint32_t pref32(uint32_t offset) {
        uint32_t v = 0xEEEEEEEE;
        DRTPF_Model_Pref_GetData(offset, &v, 4);
        return v;
    }
    // Reads (start, days) pairs from the head of the schedule file: a 4-byte count, then 8-byte
    // entries. Sixteen of them end at byte 132, ahead of the schedule entries at 168. Without a
    // file the zeroed buffer gives an empty list.
    static std::vector<std::pair<uint32_t, uint8_t>> stored_periods() {
        uint8_t buf[1200] = {};
        uint32_t got = 0;
        MacPD_LoadData("/data/Download_LogoScheduleList.data", buf, sizeof buf, &got);
        std::vector<std::pair<uint32_t, uint8_t>> out;
        uint32_t n = 0;
        std::memcpy(&n, buf, 4);
        for (uint32_t i = 0; i < n && i < 16; ++i) {
            uint32_t start = 0;
            std::memcpy(&start, buf + 4 + 8 * i, 4);
            out.emplace_back(start, buf[8 + 8 * i]);
        }
        return out;
    }
};

TEST_F(Frequency, AnEmptyTableAtStartUpLetsTheScannerClearTheUpdateTime) {
    EXPECT_EQ(pref8(129), 1);
}

TEST_F(Frequency, PeriodsOfTheAreaAndWideAreaGiveTheNoticeAndTheUpdateTime) {
    // Area 13: a one-day change tomorrow; wide area 5: the same day for two days and a
    // three-day change from the day after. Area 63 and above is not ours.
    auto sent = sdtt_s(1, {area(13, 3, {{kToday + 1, 1}}), area(5, 8, {{kToday + 2, 3}, {kToday + 1, 2}}),
                           area(63, 1, {{kToday + 5, 1}})});
    // Area 13 gives the 17th for 1 day and wide area 5 the 17th for 2, so one entry with the
    // longer length remains. The 18th for 3 days stays separate despite the overlap, and the list
    // is ordered by start although area 5 names the 18th first.
    const std::vector<std::pair<uint32_t, uint8_t>> want = {{kTodayStart + kDay, 2}, {kTodayStart + 2 * kDay, 3}};
    EXPECT_EQ(stored_periods(), want);
    const auto m = mails(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].first, 1);
    EXPECT_EQ(m[0].second,
              "チャンネル自動更新予告\n下記の期間に地上デジタル放送のチャンネルが変更される予定です。\n"
              "2026/12/17～2026/12/18\n 2026/12/18～2026/12/20\n ");
    EXPECT_EQ(of_type(sent, M_NOTIFY_MAIL_RECEIVED).size(), 1u);
    const auto stop = of_type(sent, DEMUX_REQUEST_STOP_FILTER);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].params[0], 0x28u);
    EXPECT_EQ(stop[0].params[1], 20u);
    // The earliest start in the list, here the 17th.
    EXPECT_EQ(pref32(132), kTodayStart + kDay) << "the scanner's update time";
    EXPECT_EQ(pref8(129), 0);
    uint16_t v13 = 0, v5 = 0;
    // Module versions are kept as 16-bit values at 2 + 2 * code: byte 28 for area 13, byte 12 for
    // area 5.
    DRTPF_Model_Pref_GetData(2 + 2 * 13, &v13, 2);
    DRTPF_Model_Pref_GetData(2 + 2 * 5, &v5, 2);
    EXPECT_EQ(v13, 3);
    EXPECT_EQ(v5, 8);

    // The same versions again: no second notice; the table and the time stay.
    sdtt_s(2, {area(13, 3, {{kToday + 1, 1}}), area(5, 8, {{kToday + 2, 3}, {kToday + 1, 2}})});
    EXPECT_EQ(mails(1).size(), 1u);
    EXPECT_EQ(stored_periods(), want);
    EXPECT_EQ(pref32(132), kTodayStart + kDay);

    // After the first period's end the quick stand-by check lets the scanner clear it.
    download_model_handle_event(event(DOWNLOAD_REQUEST_STOP));
    // This makes it the 20th, 09:00 in Japan. The period of the 17th and 18th is over while the
    // other is in its last day, so the mark is expected before the whole list has run out.
    pmo_clock_advance_ms(int64_t(4) * kDay * 1000);
    download_model_handle_event(event(M_NOTIFY_CHECK_FREQUENCY_LIST_UPDATE_TIME));
    download_wait_save();
    EXPECT_EQ(pref8(129), 1);
}

TEST_F(Frequency, AOneDayPeriodPrintsOneDate) {
    sdtt_s(1, {area(13, 4, {{kToday + 3, 1}})});
    const auto m = mails(1);
    ASSERT_EQ(m.size(), 1u);
    // 128 is the UTF-8 length of the two fixed lines, 34 + 94 bytes with their line ends, so it
    // must follow any change of that text.
    EXPECT_EQ(m[0].second.substr(128), "2026/12/19\n ");
}

TEST_F(Frequency, OtherModelsAndPastPeriodsSendNoNotice) {
    sdtt_s(1, {area(13, 4, {{kToday + 3, 1}})}, 0xF7);
    EXPECT_TRUE(mails(1).empty());
    EXPECT_TRUE(stored_periods().empty());
    // Two days from the 6th, so the change ended on the 7th.
    sdtt_s(2, {area(13, 4, {{kToday - 10, 2}})});
    EXPECT_TRUE(mails(1).empty()) << "a change that is over";
    EXPECT_EQ(pref32(132), 0u);
}

TEST_F(Frequency, TheSeventeenthPeriodIsDropped) {
    std::vector<tg::FrequencyPeriodSpec> many;
    // Each period starts on a different day, so none can merge with another and shorten the list.
    for (int i = 0; i < 20; ++i) many.push_back({uint16_t(kToday + 1 + i), 1});
    sdtt_s(1, {area(13, 1, many)});
    EXPECT_EQ(stored_periods().size(), 16u);
}

}  // namespace
}  // namespace dltest
