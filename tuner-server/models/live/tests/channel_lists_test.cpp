// The channel lists: saved items and their reload, images from other instances, the queries,
// the band plan and the area names.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/live/model/dtv/dtvScanner/channel_lists.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

// The name is stored with its length and without a terminator, and a leading 0x0E counts as one
// byte of it. All three numbers take the service id, so a lookup by any of them finds the same
// record.
DtvServiceInfo service(uint16_t channel, uint16_t sid, const char* name) {
    DtvServiceInfo s{};
    s.channelInfoIndex = channel;
    s.service_id = sid;
    s.direct_selection_number = sid;
    s.fourColumnNumber = sid;
    s.service_type = 1;
    s.service_name_length = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(s.service_name, name, s.service_name_length);
    return s;
}

DtvChannelInfo channel(uint16_t tsid, uint8_t index, uint8_t services) {
    DtvChannelInfo c{};
    c.nid = 0x7FE0;
    c.tsid = tsid;
    c.frequencyIndex = index;
    c.numberOfServiceData = services;
    return c;
}

class ChannelLists : public live_test::LiveModels {
   protected:
    // The host state is reset before the lists are initialised because the initialisation reads
    // the saved items through it.
    void SetUp() override {
        LiveModels::SetUp();
        MacPD_resetHostState();
        ASSERT_EQ(DtvScannerLists_Initialize(), 0u);
    }
    // Two terrestrial channels, three services.
    static void fill_terrestrial() {
        // Both locks are held over the whole fill, because channelInfoIndex in the services refers
        // to slots of the channel list and a reader must not see one without the other. Channels
        // are locked before services and released in reverse; code that takes both should keep
        // that order, since the opposite one could deadlock.
        DtvScannerLists_WriteLockChannels();
        DtvScannerLists_WriteLockServices();
        ChannelInfoList* c = DtvScannerLists_Channels(kWaveTr);
        ServiceInfoList* s = DtvScannerLists_Services(kWaveTr);
        c->count = 2;
        c->channels[0] = channel(0x7FE0, 63, 2);
        c->channels[1] = channel(0x7FE1, 65, 1);
        s->count = 3;
        s->services[0] = service(0, 1024, "\x0e" "GR27 one");
        s->services[1] = service(0, 1025, "\x0e" "GR27 two");
        s->services[2] = service(1, 1032, "\x0e" "GR25");
        DtvScannerLists_WriteUnlockServices();
        DtvScannerLists_WriteUnlockChannels();
    }
    // Each successful get leaves the list read-locked until the matching release, so the count is
    // copied out before the release. Leaving out a release would block the next writer.
    static uint32_t count_of(uint8_t wave, bool channels) {
        const uint8_t* p = nullptr;
        if (channels) {
            EXPECT_EQ(DRTPF_Model_DtvScanner_GetChannelList(&p, wave), 0u);
            const uint32_t n = as_channel_list(p)->count;
            DRT_Model_DtvScanner_ReleaseChannelList();
            return n;
        }
        EXPECT_EQ(DRTPF_Model_DtvScanner_GetServiceList(&p, wave), 0u);
        const uint32_t n = as_service_list(p)->count;
        DRT_Model_DtvScanner_ReleaseServiceList();
        return n;
    }
};

TEST_F(ChannelLists, SavedListsAreLoadedAgainAfterARestart) {
    fill_terrestrial();
    SaveTrChannelList();
    uint32_t length = 0;
    ASSERT_TRUE(MacPD_isExistSavedData("/data/TRChannelInfoList.dat", &length));
    // A saved item is bare 36-byte records without a count in front, so the number of records has
    // to be worked out from the length when it is loaded.
    EXPECT_EQ(length, 2u * 36);
    ASSERT_TRUE(MacPD_isExistSavedData("/data/TRServiceInfoList.dat", &length));
    EXPECT_EQ(length, 3u * 36);
    // A new process: the host state read again from the saved data on disk.
    MacPD_resetHostState();
    ASSERT_EQ(DtvScannerLists_Initialize(), 0u);
    const uint8_t* p = nullptr;
    ASSERT_EQ(DRTPF_Model_DtvScanner_GetServiceList(&p, kWaveTr), 0u);
    const ServiceInfoList* s = as_service_list(p);
    ASSERT_EQ(s->count, 3u);
    EXPECT_EQ(s->services[2].service_id, 1032);
    // The link to the channel list survives the reload as well: service 1032 still points at slot
    // 1, whose tsid is checked below.
    EXPECT_EQ(s->services[2].channelInfoIndex, 1);
    DRT_Model_DtvScanner_ReleaseServiceList();
    ASSERT_EQ(DRTPF_Model_DtvScanner_GetChannelList(&p, kWaveTr), 0u);
    EXPECT_EQ(as_channel_list(p)->count, 2u);
    EXPECT_EQ(as_channel_list(p)->channels[1].tsid, 0x7FE1);
    DRT_Model_DtvScanner_ReleaseChannelList();
    // Only the terrestrial lists were saved, so the load must not put anything into the BS list.
    EXPECT_EQ(count_of(kWaveBs, true), 0u);
}

// Saved items whose length is not a whole number of records, or beyond the list's capacity.
TEST_F(ChannelLists, LoadedCountsComeFromTheStoredLengthWithinTheCapacity) {
    // The count is the length divided by 36, rounded down, then capped: 100 / 36 gives 2 with 28
    // bytes left over, 36 * 301 + 5 gives 301 and is cut to 300, and 35 bytes hold no whole
    // record.
    struct Case {
        const char* item;
        uint32_t bytes;
        bool channels;
        uint32_t count;
    } cases[] = {
        {"/data/TRChannelInfoList.dat", 100, true, 2},           // a partial third record
        {"/data/TRChannelInfoList.dat", 36 * 200, true, 113},    // capped at the capacity
        {"/data/TRServiceInfoList.dat", 36 * 301 + 5, false, 300},
        {"/data/TRServiceInfoList.dat", 35, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.bytes, 0x11);
        ASSERT_TRUE(MacPD_SaveData(c.item, bytes.data(), c.bytes));
        // Saved items are read only during initialisation, so the item has to be written before
        // this call.
        ASSERT_EQ(DtvScannerLists_Initialize(), 0u);
        EXPECT_EQ(count_of(kWaveTr, c.channels), c.count) << c.item << " " << c.bytes;
        // Removes the item so that the next case does not load this one's records.
        MacPD_removeSaveData(c.item);
    }
}

TEST_F(ChannelLists, ImagesFromAnotherInstanceAreTakenOnlyWhenWhole) {
    // Unlike a saved item, an image starts with a 4-byte count in host byte order. Count and
    // records are separate parameters so that a case can make them disagree.
    auto image = [](uint32_t count, uint32_t records) {
        std::vector<uint8_t> b(4 + 36 * records, 0x22);
        std::memcpy(b.data(), &count, 4);
        return b;
    };
    // An image is taken only if its size is exactly 4 + 36 * count and the count is within the
    // capacity. Three records make 112 bytes: a count of 5 would need 184 and a count of 2 only
    // 76, so both are refused.
    struct Case {
        uint32_t type;
        uint32_t count, records;
        int trim;  // bytes cut from the end
        bool taken;
    } cases[] = {
        {kListTypeBsChannels, 3, 3, 0, true},
        {kListTypeBsServices, 300, 300, 0, true},
        {kListTypeBsServices, 301, 301, 0, false},   // beyond the capacity
        {kListTypeBsChannels, 114, 114, 0, false},
        {kListTypeBsChannels, 5, 3, 0, false},       // count above what the image holds
        {kListTypeBsChannels, 2, 3, 0, false},       // bytes past the count
        {kListTypeBsChannels, 3, 3, 1, false},       // one byte short
        {kListTypeBsChannels, 0, 0, 2, false},       // shorter than the count
        {kListTypeCsChannels, 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        // Starts each case with empty BS and CS lists. Otherwise the three channels taken in the
        // first case would still be there when a later image is refused, and the expected 0 would
        // fail.
        DtvScannerLists_Initialize();
        std::vector<uint8_t> b = image(c.count, c.records);
        b.resize(b.size() - static_cast<size_t>(c.trim));
        const uint32_t r = DRTPF_Model_DtvScanner_SaveList(b.data(), static_cast<uint32_t>(b.size()), c.type);
        // Types come in pairs per wave, services on the even number and channels on the odd one:
        // type 3 gives wave 2 and channels.
        const uint8_t wave = static_cast<uint8_t>(c.type / 2 + 1);
        const bool channels = c.type & 1;
        EXPECT_EQ(r == 0, c.taken) << c.type << " " << c.count << "/" << c.records;
        EXPECT_EQ(count_of(wave, channels), c.taken ? c.count : 0u) << c.type << " " << c.count;
    }
    // A type outside 0..5 is ignored.
    std::vector<uint8_t> b = image(1, 1);
    // An unknown type still returns 0, so a caller cannot tell from the result that nothing was
    // stored; a null image does return an error.
    EXPECT_EQ(DRTPF_Model_DtvScanner_SaveList(b.data(), static_cast<uint32_t>(b.size()), 6), 0u);
    EXPECT_EQ(DRTPF_Model_DtvScanner_SaveList(nullptr, 40, 1), 0x80000001u);
}

TEST_F(ChannelLists, QueriesAnswerAndLeaveTheLocksFree) {
    fill_terrestrial();
    // A non-null start value, so the check below proves that a refused query clears the pointer.
    // Refused queries are not followed by a release and so must not keep the lock.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetServiceList(&p, 4), 0x80000001u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetChannelList(&p, 0), 0x80000001u);

    uint8_t name[32];
    uint32_t length = 99;
    // The stored name is longer than the 5 bytes allowed, so it is cut to 5, the leading 0x0E
    // included. An unknown service is no error: the call returns 0 with length 0.
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetServiceName(kWaveTr, 1025, name, &length, 5), 0u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(name, "\x0eGR27", 5), 0);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetServiceName(kWaveTr, 999, name, &length, 32), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetServiceName(kWaveTr, 1025, nullptr, &length, 5), 0x80000001u);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetServiceName(7, 1025, name, &length, 5), 0x80000001u);

    uint8_t branch = 0;
    // The branch is the thousands digit, 2031 / 1000 = 2, and is only given for terrestrial; the
    // same number is refused for wave 2.
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetBranchNumberFromFourColumnNumber(1, 2031, &branch), 0u);
    EXPECT_EQ(branch, 2);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetBranchNumberFromFourColumnNumber(2, 2031, &branch), 0x80000001u);

    ASSERT_EQ(DRTPF_Model_DtvScanner_GetChannelList(&p, kWaveTr), 0u);
    auto* list = const_cast<ChannelInfoList*>(as_channel_list(p));
    DtvChannelInfo* rec = nullptr;
    uint32_t slot = 0;
    // Returns 1 when the tsid is found and 2 when it is not. In the second case the slot is the
    // list's count, one past the last record, so it must not be used as an index without checking
    // the result.
    EXPECT_EQ(DtvScanner_GetChannelInfoFromChannelList(&rec, list, 0x7FE1, &slot), 1u);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(DtvScanner_GetChannelInfoFromChannelList(&rec, list, 0x1234, &slot), 2u);
    EXPECT_EQ(slot, 2u);
    DRT_Model_DtvScanner_ReleaseChannelList();

    // Every read lock was given back: writers get both locks from another thread.
    std::thread writer([] {
        DtvScannerLists_WriteLockChannels();
        DtvScannerLists_WriteLockServices();
        DtvScannerLists_WriteUnlockServices();
        DtvScannerLists_WriteUnlockChannels();
    });
    // A read lock left behind by a query above would show as a hang here, not as a failed
    // expectation.
    writer.join();
}

TEST_F(ChannelLists, BandPlan) {
    // Frequencies cannot be computed with one fixed step: UHF goes up by 6 MHz per channel (473 +
    // 49 * 6 = 767), but V7 to V8 is only 4 MHz, and N26 lies below N2.
    struct Case {
        uint8_t wave;
        uint32_t index;
        char band;
        uint8_t number;
        uint16_t mhz;
    } cases[] = {
        {1, 0, 'V', 1, 93},    {1, 2, 'V', 3, 105},   {1, 3, 'C', 13, 111}, {1, 12, 'C', 22, 167},
        {1, 13, 'V', 4, 173},  {1, 16, 'V', 7, 191},  {1, 17, 'V', 8, 195}, {1, 21, 'V', 12, 219},
        {1, 22, 'C', 23, 225}, {1, 62, 'C', 63, 465}, {1, 63, 'U', 13, 473}, {1, 112, 'U', 62, 767},
        {2, 1, 'B', 1, 1049},  {2, 15, 'B', 15, 1318}, {3, 2, 'N', 2, 1613}, {3, 26, 'N', 26, 1573},
        {3, 24, 'N', 24, 2053},
    };
    for (const Case& c : cases) {
        BandInfo b{};
        EXPECT_EQ(DRTPF_Model_DtvScanner_GetBandInfo(c.index, &b, c.wave), c.mhz) << int(c.wave) << " " << c.index;
        EXPECT_EQ(b.bandType, c.band) << int(c.wave) << " " << c.index;
        EXPECT_EQ(b.channelNumber, c.number) << int(c.wave) << " " << c.index;
    }
    // For an unknown wave or an index past 112 the structure is left as it was and its own
    // frequency is returned. The preset values make that visible; the result alone does not signal
    // a refusal.
    BandInfo kept{9, 'X', 1234};
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetBandInfo(5, &kept, 4), 1234u);
    EXPECT_EQ(kept.bandType, 'X');
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetBandInfo(113, &kept, 1), 1234u);

    DtvChannelInfo bs{};
    bs.frequencyIndex = 15;
    // The bit above the low 16 must not reach the result, which is 1318. The terrestrial record
    // further down has no frequency set, so its 473 has to come from index 63.
    bs.frequencyMHz = 0x10000 + 1318;
    BandInfo b{};
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&bs, &b, 2), 1318u);
    EXPECT_EQ(b.bandType, 'B');
    EXPECT_EQ(b.channelNumber, 15);
    DtvChannelInfo tr{};
    tr.frequencyIndex = 63;
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetBandInfoFromChInfo(&tr, &b, 1), 473u);
    EXPECT_EQ(b.bandType, 'U');
}

TEST_F(ChannelLists, AreaNames) {
    // The text is UTF-8 with a terminator; the Sapporo name needs 5 * 3 + 2 + 1 = 18 bytes.
    char text[32];
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetAreaCodeString(23, text), 0u);
    EXPECT_STREQ(text, "東京");
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetAreaCodeString(10, text), 0u);
    EXPECT_STREQ(text, "北海道(札幌)");
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetAreaCodeString(62, text), 0u);
    EXPECT_STREQ(text, "沖縄");
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetAreaCodeString(255, text), 0x80000001u);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetAreaCodeString(9, text), 0x80000001u);
    EXPECT_EQ(DRTPF_Model_DtvScanner_GetAreaCodeString(23, nullptr), 0x80000001u);
}

TEST_F(ChannelLists, UpdatedMailIsAnnouncedForTheThreeWavesOnly) {
    gDtvQueue = fake_queue("DtvDispatcher");
    // The refused value is sent first, while the queue is empty, so the event taken later can only
    // come from the second call. That call passes 1 and the event carries 2.
    DtvScanner_SendMailChannelListUpdated(3);
    EXPECT_EQ(pmo_msgq_count(gDtvQueue), 0);
    DtvScanner_SendMailChannelListUpdated(1);
    _event_t e;
    ASSERT_TRUE(take(gDtvQueue, &e, 1000));
    EXPECT_EQ(e.header.type, M_NOTIFY_MAIL_RECEIVED);
    EXPECT_EQ(e.params[0], 2u);
}

// The reset empties terrestrial and saves it; with no default partitions shipped, BS and CS
// come out empty too.
TEST_F(ChannelLists, ResetToDefaults) {
    fill_terrestrial();
    SaveTrChannelList();
    // One all-zero BS record behind a count of 1. It gives the reset something to remove, so the
    // empty BS list at the end is not just its starting state.
    std::vector<uint8_t> img(4 + 36, 0);
    img[0] = 1;
    ASSERT_EQ(DRTPF_Model_DtvScanner_SaveList(img.data(), 40, kListTypeBsChannels), 0u);
    // Static so that the lambda can reach it without a capture, and set to 0 separately because a
    // static keeps its value when the test is repeated in one process.
    static int hooks = 0;
    hooks = 0;
    DtvScannerLists_SetResetHook([](uint8_t) { hooks++; });
    EXPECT_EQ(DtvScannerLists_Clear(), 0u);
    // The hook is global to the lists, so it is taken out again before other tests can trigger it.
    DtvScannerLists_SetResetHook(nullptr);
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(count_of(kWaveTr, true), 0u);
    EXPECT_EQ(count_of(kWaveTr, false), 0u);
    EXPECT_EQ(count_of(kWaveBs, true), 0u);
    uint32_t length = 99;
    ASSERT_TRUE(MacPD_isExistSavedData("/data/TRChannelInfoList.dat", &length));
    // The reset writes an empty item and does not remove it: the item still exists, and the preset
    // 99 is replaced by 0.
    EXPECT_EQ(length, 0u);
}

}  // namespace
