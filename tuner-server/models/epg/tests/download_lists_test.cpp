// The channel-list lookups the start-up installs for the download and board models: a
// transport stream's frequency by wave and ids, the terrestrial channel of a service by its
// smallest four-digit number, the area codes, and the list locks left free on every answer.
#include "tuner-server/models/epg/tests/download_fixture.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"

namespace dltest {
namespace {

class Lists : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        ASSERT_EQ(DtvScannerLists_Initialize(), 0u);
        DtvScannerLists_WriteLockChannels();
        DtvScannerLists_WriteLockServices();
        ChannelInfoList* tr = DtvScannerLists_Channels(kWaveTr);
        tr->count = 2;
        tr->channels[0] = DtvChannelInfo{0x7FE0, 0x7FE0, 0, 77, 1, 0, 1, 0, 0, {}, 0};
        tr->channels[1] = DtvChannelInfo{0x7FE8, 0x7FE8, 0, 78, 2, 0, 1, 0, 0, {}, 0};
        ServiceInfoList* ts = DtvScannerLists_Services(kWaveTr);
        // Service 0x0400 twice: number 1011 on channel 0, 1021 on channel 1, then 0x0408
        // below 1000 on channel 1 after one of 1031 on channel 0.
        ts->count = 4;
        ts->services[0] = DtvServiceInfo{0, 0x0400, 11, 1021, 1, 0, 0, 0, {}, {}};
        ts->services[1] = DtvServiceInfo{1, 0x0400, 21, 1011, 1, 0, 0, 0, {}, {}};
        ts->services[2] = DtvServiceInfo{0, 0x0408, 31, 1031, 1, 0, 0, 0, {}, {}};
        ts->services[3] = DtvServiceInfo{1, 0x0408, 41, 41, 1, 0, 0, 0, {}, {}};
        ChannelInfoList* cs = DtvScannerLists_Channels(kWaveCs);
        cs->count = 2;
        cs->channels[0] = DtvChannelInfo{6, 0x6020, 0, 2, 0, 0, 0, 0, 0, {}, 1633};
        cs->channels[1] = DtvChannelInfo{7, 0x7040, 0, 3, 0, 0, 0, 0, 0, {}, 1653};
        DtvScannerLists_WriteUnlockServices();
        DtvScannerLists_WriteUnlockChannels();
        Download_SetNeighbours(download_channel_list_neighbours());
        uint8_t area = 13;
        DRTPF_Model_Pref_SetData(kPrefAreaNumber, &area, 1);
    }
    // The write locks can be taken again: every lookup gave its lists back.
    static void expect_locks_free() {
        DtvScannerLists_WriteLockChannels();
        DtvScannerLists_WriteLockServices();
        DtvScannerLists_WriteUnlockServices();
        DtvScannerLists_WriteUnlockChannels();
    }
};

TEST_F(Lists, FrequenciesComeFromTheChannelLists) {
    struct Case {
        uint8_t wave;
        uint16_t network, ts;
        uint32_t result, mhz;
    } cases[] = {
        {3, 7, 0x7040, 0, 1653},            // both ids
        {3, 0xFFFF, 0x6020, 0, 1633},       // any network
        {3, 6, 0x7040, 0x80000001u, 0},     // the ts of another network
        {2, 0xFFFF, 0x7040, 0x80000001u, 0},  // BS list empty
        {4, 0xFFFF, 0x7040, 0x80000001u, 0},  // no such wave
    };
    const download_neighbours_t& n = download_neighbours();
    for (const Case& c : cases) {
        uint32_t mhz = 99;
        EXPECT_EQ(n.find_ts_frequency(c.wave, c.network, c.ts, &mhz), c.result) << c.ts;
        EXPECT_EQ(mhz, c.mhz) << c.ts;
        expect_locks_free();
    }
    uint32_t mhz = 0, index = 0;
    // The smaller number wins; a number below 1000 wins at once.
    ASSERT_EQ(n.find_service_frequency(0x0400, &mhz, &index), 0u);
    EXPECT_EQ(index, 78u);
    BandInfo band{};
    EXPECT_EQ(mhz, DRTPF_Model_DtvScanner_GetBandInfo(78, &band, kWaveTr));
    EXPECT_GT(mhz, 0u);
    ASSERT_EQ(n.find_service_frequency(0x0408, &mhz, &index), 0u);
    EXPECT_EQ(index, 78u);
    EXPECT_EQ(n.find_service_frequency(0x0410, &mhz, &index), 0x80000001u);
    expect_locks_free();
    uint16_t area = 0, wide = 99;
    n.get_area_code(&area, &wide);
    EXPECT_EQ(area, 13u);
    EXPECT_EQ(wide, uint16_t(DRTPF_Model_GetWideAreaCodeFromAreaCode(13)));
}

}  // namespace
}  // namespace dltest
