// List building on hand-made records: the NIT entry's services and numbers, duplicate
// transport streams, branch numbers and the comparison of lists.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "tuner-server/models/live/model/dtv/dtvScanner/channel_list_building.h"

namespace {

// A working set of channels (tsid, key id, area code, C/N), each with `per` services.
struct Row { uint16_t tsid; uint8_t key; uint16_t area; uint32_t cn; };
// Lays out the channels in row order and appends `per` services for each, so channel i owns the
// services from i * per on. With per = 2 the row {0x20, 2, 0, 30} gives services 0x20 and 0x21
// with direct selection numbers 21 and 22. The set is cleared first because callers refill the
// same static one, and leftover counts would shift the slots.
void fill(ScanWorkingSet* w, std::initializer_list<Row> rows, uint32_t per = 1) {
    scan_clear(w);
    for (const Row& r : rows) {
        const uint32_t slot = w->channels.count++;
        DtvChannelInfo& c = w->channels.channels[slot];
        c.tsid = r.tsid;
        c.remote_control_key_id = r.key;
        c.area_code = r.area;
        c.numberOfServiceData = uint8_t(per);
        w->cn[slot] = r.cn;
        for (uint32_t k = 0; k < per; ++k) {
            DtvServiceInfo& s = w->services.services[w->services.count++];
            s.channelInfoIndex = uint16_t(slot);
            s.service_id = uint16_t(r.tsid + k);
            s.direct_selection_number = uint16_t(10 * r.key + 1 + k);
            s.service_type = 1;
        }
    }
}

TEST(ListBuilding, NitEntryKeepsAcceptedFullSegmentServicesWithTheirNumbers) {
    static ScanWorkingSet w;
    scan_clear(&w);
    service_list_descriptor_t list{};
    // Bits 7 and 8 of the id mark a one-segment service: (0x0588 >> 7) & 3 is 3, while 0x0408
    // gives 0. The accepted services are packed in NIT order, so the third and fifth entries land
    // in stream[1] and stream[2].
    const service_list_entry_t entries[] = {{0x0408, 0x01}, {0x0588, 0x01}, {0x0589, 0xA4}, {0x040A, 0x80}, {0x0409, 0xC0}};
    list.numberOfServiceData = 5;
    std::memcpy(list.serviceData, entries, sizeof entries);
    ts_information_descriptor_t info{};
    info.remote_control_key_id = 3;
    info.length_of_ts_name = 4;
    std::memcpy(info.ts_name, "ABCD", 4);
    terrestrial_delivery_system_descriptor_t delivery{};
    nitTsData_t e{};
    e.transport_stream_id = e.original_network_id = 0x7FE0;
    e.serviceList = &list;
    e.tsInformation = &info;
    e.terrestrialDelivery = &delivery;
    DtvChannelInfo rec{};
    scan_nit_entry(&w, &rec, 0, &e, kWaveTr);
    EXPECT_EQ(rec.numberOfServiceData, 3) << "one-segment 0x0588 and type 0x80 skipped";
    EXPECT_EQ(rec.remote_control_key_id, 3);
    EXPECT_EQ(rec.TsNameLen, 4);
    // The delivery descriptor is all zero, so the expected 1 can only come from the top six bits
    // of a service id: 0x0408 is 1032, and 1032 / 1024 is 1.
    EXPECT_EQ(rec.area_code, 0x0408 >> 10);
    EXPECT_EQ(w.stream[0].service_id, 0x0408);
    EXPECT_EQ(w.stream[0].direct_selection_number, 31);
    EXPECT_EQ(w.stream[1].service_id, 0x0589) << "a one-segment id of type 0xA4 is kept";
    // Key 3 gives the base 31, the low three bits of the id add 1 and the one-segment bits add 3 *
    // 200, which makes 632. For 0x0408 both additions are 0, hence the plain 31 above.
    EXPECT_EQ(w.stream[1].direct_selection_number, (0x0589 & 7) + 200 * ((0x0589 >> 7) & 3) + 31);
    EXPECT_EQ(w.stream[2].service_id, 0x0409);
    // Committed to the working list for channel slot 0; a name-only SDT entry is not.
    w.channels.count = 1;
    w.stream[3].service_id = 0x0555;  // named by the SDT, type 0
    // The commit sets the channel's service count to what it copied: three, although four stream
    // entries hold an id.
    scan_commit_stream(&w, 0);
    EXPECT_EQ(w.services.count, 3u);
    EXPECT_EQ(w.channels.channels[0].numberOfServiceData, 3);
}

TEST(ListBuilding, SatelliteFrequencyAfterTheConverter) {
    // The argument is packed decimal in steps of 10 kHz, so this one reads 11996.00 MHz; less
    // 10678 MHz for the converter that is 1318. For BS-1, 11727.48 - 10678 = 1049.48 and the
    // fraction is dropped.
    EXPECT_EQ(scan_satellite_mhz(0x01199600), 1318u);  // BS-15 at 11.99600 GHz
    EXPECT_EQ(scan_satellite_mhz(0x01172748), 1049u);  // BS-1 at 11.72748 GHz
}

TEST(ListBuilding, DuplicateStreamsKeepTheBetterCnAndTheirServicesFollow) {
    static ScanWorkingSet w;
    fill(&w, {{0x10, 1, 0, 20}, {0x20, 2, 0, 30}, {0x10, 1, 0, 25}}, 2);
    // Slot 0 loses to slot 2, so 0x20 moves down to slot 0 and the surviving 0x10 to slot 1. The
    // C/N values have to move with the channels, and the survivor's services change from index 2
    // to 1; left at 2 they would point past the end of the list.
    scan_remove_duplicates(&w);
    ASSERT_EQ(w.channels.count, 2u);
    EXPECT_EQ(w.channels.channels[0].tsid, 0x20);
    EXPECT_EQ(w.cn[1], 25u) << "C/N 25 stays over 20";
    ASSERT_EQ(w.services.count, 4u);
    EXPECT_EQ(w.services.services[2].channelInfoIndex, 1);
    EXPECT_EQ(w.services.services[3].channelInfoIndex, 1);
    fill(&w, {{0x10, 1, 0, 20}, {0x10, 1, 0, 20}});
    // Marks the second of two otherwise equal rows, so that the index left afterwards tells which
    // one survived.
    w.channels.channels[1].frequencyIndex = 9;
    scan_remove_duplicates(&w);
    ASSERT_EQ(w.channels.count, 1u);
    EXPECT_EQ(w.channels.channels[0].frequencyIndex, 0) << "a tie keeps the earlier";
}

TEST(ListBuilding, BranchNumbersPerRemoteControlKey) {
    static ScanWorkingSet w;
    const uint8_t area = 23, wide = 1;
    // Within one key the channel of the own area takes branch 0, the wide one takes the next free
    // number and the others follow, starting no lower than 1 even when they are alone. Numbers
    // stop at 9: the tenth and eleventh of the others share it, and the call returns true.
    struct Case {
        const char* what;
        std::initializer_list<Row> rows;
        std::vector<uint8_t> branches;
        bool overflow;
    } cases[] = {
        {"own, wide and two others", {{1, 3, 23, 0}, {2, 3, 1, 0}, {3, 3, 5, 0}, {4, 3, 6, 0}}, {0, 1, 2, 3}, false},
        {"wide and two others", {{2, 3, 1, 0}, {3, 3, 5, 0}, {4, 3, 6, 0}}, {0, 1, 2}, false},
        {"other keys apart", {{1, 3, 5, 0}, {2, 4, 5, 0}}, {1, 1}, false},
        {"eleven others", {{1, 3, 5, 0}, {2, 3, 5, 0}, {3, 3, 5, 0}, {4, 3, 5, 0}, {5, 3, 5, 0}, {6, 3, 5, 0},
                           {7, 3, 5, 0}, {8, 3, 5, 0}, {9, 3, 5, 0}, {10, 3, 5, 0}, {11, 3, 5, 0}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(&w, c.rows);
        EXPECT_EQ(scan_assign_branches(&w, area, wide), c.overflow);
        for (size_t i = 0; i < c.branches.size(); ++i) {
            EXPECT_EQ(w.channels.channels[i].branch_number, c.branches[i]) << i;
            // One service per channel here, so i indexes both lists. Key 3 has direct selection
            // number 31, and branch 2 turns it into 2031.
            EXPECT_EQ(w.services.services[i].fourColumnNumber,
                      c.branches[i] * 1000 + w.services.services[i].direct_selection_number);
        }
    }
}

TEST(ListBuilding, ComparisonOfListsInAndOutsideTheAutomaticUpdate) {
    static ScanWorkingSet w, other;
    fill(&w, {{1, 1, 0, 0}});
    fill(&other, {{1, 1, 0, 0}, {2, 2, 0, 0}});
    // The fourth argument is the automatic update, the fifth a satellite carrier that did not
    // lock. The extra channel counts as a change with or without the automatic update, but the
    // missing lock outranks it.
    EXPECT_EQ(IsUpdateList(w, &other.channels, &other.services, false, false, kWaveTr), 1u);
    EXPECT_EQ(IsUpdateList(w, &other.channels, &other.services, true, false, kWaveTr), 1u);
    EXPECT_EQ(IsUpdateList(w, &other.channels, &other.services, true, true, kWaveBs), 0u)
        << "a satellite carrier did not lock";
    static ScanWorkingSet empty;
    scan_clear(&empty);
    EXPECT_EQ(IsUpdateList(empty, &other.channels, &other.services, true, false, kWaveTr), 0u) << "nothing found";
    EXPECT_EQ(IsUpdateList(empty, &other.channels, &other.services, false, false, kWaveTr), 1u);
    fill(&other, {{1, 1, 0, 0}});
    EXPECT_EQ(IsUpdateList(w, &other.channels, &other.services, true, false, kWaveTr), 0u);
    // Ids and counts still agree, so this shows that the comparison reaches into the fields of the
    // service records.
    other.services.services[0].service_type = 2;
    EXPECT_EQ(IsUpdateList(w, &other.channels, &other.services, true, false, kWaveTr), 1u);
}

}  // namespace
