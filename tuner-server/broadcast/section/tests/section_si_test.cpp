// The network and service tables of the stream being received: collection of several
// sections in any order and across a version change, unchanged tables, rejected tables, and
// the descriptors that the channel scanner and the models read.
#include <cstring>

#include "tuner-server/broadcast/section/tests/section_fixture.h"

namespace section_test {
namespace {

// Joins two byte strings in order, left one first, so that descriptors written as name + logo1
// stand in a loop in that order. Both operands are left unchanged, which lets the shared constants
// be used again.
Bytes operator+(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Overwrites the first byte, the table id, and leaves the last four bytes as they were. The
// SDT-other loops below also change byte 0 but cut those four bytes and call seal again.
Bytes with_table(Bytes s, uint8_t table_id) {
    s[0] = table_id;
    return s;
}

// Opens a read of the record stored for a filter id, or returns nullptr when Section_GetSection
// reports an error. A non-null result leaves the read open, so the caller must match it with
// Section_ReleaseSection(0, id); until then a clear of that store waits. The cast is unchecked, so
// T has to be the record type of that id.
template <typename T>
T *get(uint8_t id) {
    void *p = nullptr;
    if (Section_GetSection(0, id, &p) != 0) return nullptr;
    return static_cast<T *>(p);
}

// Tag 0x40, length 4, then four name bytes; the tests compare the stored name from offset 2 on.
const Bytes kName = {0x40, 0x04, 0x1B, 0x7C, 0x41, 0x42};  // network name descriptor
// Length 6 holds two entries of three bytes: service 0x0400 of type 1 and service 0x0408 of type
// 0xC0.
const Bytes kServiceList = {0x41, 0x06, 0x04, 0x00, 0x01, 0x04, 0x08, 0xC0};
// After tag and length, 0x12 0x3A packs three fields: the upper 12 bits are area code 0x123, and
// the last nibble 0xA (binary 1010) gives guard interval 2 and transmission mode 2. The remaining
// two bytes are one frequency, 0x1B58.
const Bytes kTerrestrial = {0xFA, 0x04, 0x12, 0x3A, 0x1B, 0x58};
// The 11 bytes begin with the frequency 0x01172748 and two bytes of orbital position. The flag
// byte 0x80 | 0x20 is binary 1010 0000: the top bit is west_east_flag 1, and the next two bits,
// 01, are polarization 1.
const Bytes kSatellite = {0x43, 0x0B, 0x01, 0x17, 0x27, 0x48, 0x01, 0x10, 0x80 | 0x20, 0x08, 0x02, 0x88, 0x63};

// Delivers section 1, section 1 again and then section 0, and checks that the record is built in
// section order and not in order of arrival. The second half repeats the table with section 0
// first.
TEST_F(SectionTest, NitCollectsItsSectionsInAnyOrderAndKeepsTheScannersFields) {
    const Bytes s0 = nit(0x7FE0, 1, 0, 1, kName, {{0x7FE0, 0x7FE0, kServiceList}});
    // An entry without descriptors stands beside one that has a satellite descriptor, so a pointer
    // set for the wrong stream would show up in the checks below.
    const Bytes s1 = nit(0x7FE0, 1, 1, 1, {}, {{0x7FE1, 0x7FE0, {}}, {0x4010, 4, kSatellite}});
    section_update_t u{};
    EXPECT_FALSE(deliver(DEMUX_FID_NIT_ACTUAL, s1, &u, 0, 0x10, 0, 200));  // incomplete: nothing posted
    EXPECT_FALSE(deliver(DEMUX_FID_NIT_ACTUAL, s1, &u, 0, 0x10, 0, 200));  // repeat: its copy freed
    ASSERT_TRUE(deliver(DEMUX_FID_NIT_ACTUAL, s0, &u, 0, 0x10));
    EXPECT_EQ(u.status, 0u);
    // The actual network has a single record, so its key is 0; the tables of other networks carry
    // their network id here.
    EXPECT_EQ(u.key, 0u);
    nit_t *n = get<nit_t>(DEMUX_FID_NIT_ACTUAL);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->network_id, 0x7FE0);
    EXPECT_EQ(n->version_number, 1);
    EXPECT_EQ(n->last_section_number, 1);
    ASSERT_NE(n->networkName, nullptr);
    EXPECT_EQ(n->networkName->length, 4);
    EXPECT_EQ(0, std::memcmp(n->networkName->network_name, kName.data() + 2, 4));
    const nitTsData_t *t = n->tsData;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transport_stream_id, 0x7FE0);  // section 0 first
    ASSERT_NE(t->serviceList, nullptr);
    EXPECT_EQ(t->serviceList->numberOfServiceData, 2);
    EXPECT_EQ(t->serviceList->serviceData[1].service_id, 0x0408);
    EXPECT_EQ(t->serviceList->serviceData[1].service_type, 0xC0);
    t = t->next;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->transport_stream_id, 0x7FE1);
    // Descriptor pointers stay null when the stream carries no such descriptor, so a reader must
    // test each one before using it.
    EXPECT_EQ(t->serviceList, nullptr);
    EXPECT_EQ(t->terrestrialDelivery, nullptr);
    EXPECT_EQ(t->satelliteDelivery, nullptr);
    t = t->next;
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->satelliteDelivery, nullptr);
    EXPECT_EQ(t->satelliteDelivery->frequency, 0x01172748u);
    EXPECT_EQ(t->satelliteDelivery->west_east_flag, 1);
    EXPECT_EQ(t->satelliteDelivery->polarization, 1);
    EXPECT_EQ(t->next, nullptr);
    Section_ReleaseSection(0, DEMUX_FID_NIT_ACTUAL);

    // The same table again: result 0 and the record is not rebuilt.
    EXPECT_FALSE(deliver(DEMUX_FID_NIT_ACTUAL, s0, &u, 0, 0, 0, 200));
    // An unchanged table is still announced once its last section is in, with status 0, so a
    // waiting client gets its answer.
    EXPECT_TRUE(deliver(DEMUX_FID_NIT_ACTUAL, s1, &u));
    EXPECT_EQ(u.status, 0u);
    // The same address as before shows that the stored record was kept. Here n serves just for
    // comparison, since its read was released above.
    EXPECT_EQ(get<nit_t>(DEMUX_FID_NIT_ACTUAL), n);
    Section_ReleaseSection(0, DEMUX_FID_NIT_ACTUAL);
}

// Stores version 2 first and then sends four faulty tables with versions 3 to 6. The versions must
// differ from the stored one, because an unchanged table would be reported with status 0 and its
// fault would go unnoticed.
TEST_F(SectionTest, NitTerrestrialDeliveryAndAFailingTableKeepThePreviousRecord) {
    EXPECT_EQ(status(DEMUX_FID_NIT_ACTUAL, nit(0x7FE0, 2, 0, 0, {}, {{0x7FE0, 0x7FE0, kTerrestrial}})), 0u);
    nit_t *n = get<nit_t>(DEMUX_FID_NIT_ACTUAL);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->tsData->terrestrialDelivery, nullptr);
    EXPECT_EQ(n->tsData->terrestrialDelivery->area_code, 0x123);
    EXPECT_EQ(n->tsData->terrestrialDelivery->guard_interval, 2);
    EXPECT_EQ(n->tsData->terrestrialDelivery->transmission_mode, 2);
    // The two bytes after the packed fields make one frequency: a length of 4 less 2 leaves 2
    // bytes, at 2 bytes for each frequency.
    ASSERT_EQ(n->tsData->terrestrialDelivery->numberOfFrequency, 1);
    EXPECT_EQ(n->tsData->terrestrialDelivery->frequency[0], 0x1B58);
    Section_ReleaseSection(0, DEMUX_FID_NIT_ACTUAL);
    // The length byte and the real size are raised together, from 11 to 12. The descriptor
    // therefore still fits its loop exactly, and its unexpected size is the one thing wrong with
    // it.
    Bytes bad_satellite = kSatellite;
    bad_satellite[1] = 12;
    bad_satellite.push_back(0);
    const struct {
        const char *name;
        Bytes section;
    } cases[] = {
        {"satellite delivery of length 12", nit(0x7FE0, 3, 0, 0, {}, {{1, 1, bad_satellite}})},
        {"network loop in section 1", nit(0x7FE0, 4, 1, 1, kName, {})},
        {"stray byte in the 2nd loop", nit(0x7FE0, 5, 0, 0, {}, {{1, 1, {0x41}}})},
        {"descriptor past its loop", nit(0x7FE0, 6, 0, 0, {0x40, 0x09, 0x00}, {})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        section_update_t u{};
        // Byte 6 is section_number, after the table id, two length bytes, two id bytes and the
        // version byte. The faulty section 1 brings no notice by itself; the refusal comes when
        // section 0 completes the table. That section 0 must have the same version 4 and last
        // number 1 to belong to the same collection.
        if (c.section[6] == 1) {  // needs its section 0 first
            ASSERT_FALSE(deliver(DEMUX_FID_NIT_ACTUAL, c.section, &u, 0, 0, 0, 200));
            ASSERT_TRUE(deliver(DEMUX_FID_NIT_ACTUAL, nit(0x7FE0, 4, 0, 1, {}, {}), &u));
        } else {
            ASSERT_TRUE(deliver(DEMUX_FID_NIT_ACTUAL, c.section, &u));
        }
        // A refused table is announced too, with its own status, so a client that waits for the
        // table is not left without an answer.
        EXPECT_EQ(u.status, kSectionUpdateRejected);
        nit_t *kept = get<nit_t>(DEMUX_FID_NIT_ACTUAL);
        ASSERT_NE(kept, nullptr);
        // The record of version 2 must survive each of the four refusals and stay readable.
        EXPECT_EQ(kept->version_number, 2);
        Section_ReleaseSection(0, DEMUX_FID_NIT_ACTUAL);
    }
}

// Follows one SDT through a restart caused by a new version, checks the fields unpacked from its
// descriptors, and then sends three faulty descriptors that must leave the record in place.
TEST_F(SectionTest, SdtCollectsAcrossAVersionChangeAndKeepsNamesLogosAndLinks) {
    // The 8 bytes are service type 1, provider name length 1, 'P', service name length 4 and the
    // four name bytes. The service name therefore starts at offset 6, where the comparison below
    // reads it.
    const Bytes name = {0x48, 0x08, 0x01, 0x01, 'P', 0x04, 0x1B, 0x7C, 0x41, 0x42};
    // Type 1 needs 7 bytes: the type, logo_id in the low 9 bits of 0xFE05 (0x005), logo_version in
    // the low 12 bits of 0xF003 (0x003) and download_data_id 0x0021.
    const Bytes logo1 = {0xCF, 0x07, 0x01, 0xFE, 0x05, 0xF0, 0x03, 0x00, 0x21};
    // Seven bytes are fixed: three ids of two bytes and the linkage type. A length of 9 thus
    // leaves 2 bytes of private data, 0xAA and 0xBB.
    const Bytes linkage = {0x4A, 0x09, 0x7F, 0xE1, 0x7F, 0xE0, 0x04, 0x10, 0x03, 0xAA, 0xBB};
    // Type 4 is accepted with 2 bytes, without the id fields that type 1 must have.
    const Bytes logo4 = {0xCF, 0x02, 0x04, 0x00};
    // CA contract info: system 0x0005, unit 1, one component, 3 bytes of verification info, no fee name.
    const Bytes contract1 = {0xCB, 0x09, 0x00, 0x05, 0x11, 0x30, 0x03, 0xA1, 0xA2, 0xA3, 0x00};
    // The byte 0x20 means unit 2 with no components, so the verification length follows at once.
    // Both that length and the fee name length are 0, and the entry must still be kept.
    const Bytes contract2 = {0xCB, 0x05, 0x00, 0x06, 0x20, 0x00, 0x00};
    section_update_t u{};
    // Version 0 half collected, then version 1 arrives: collection restarts.
    ASSERT_FALSE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(0x7FE0, 0, 0, 1, 0x7FE0, {{0x0400, 0x03, {}}}), &u, 0, 0, 0, 200));
    // If section 0 of version 0 were still held, this section 1 would complete a table mixed from
    // two versions. That no notice comes shows the old section was dropped.
    ASSERT_FALSE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(0x7FE0, 1, 1, 1, 0x7FE0, {{0x0410, 0x00, logo4}}), &u, 0, 0, 0, 200));
    ASSERT_TRUE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(0x7FE0, 1, 0, 1, 0x7FE0, {{0x0400, 0x13, name + logo1}, {0x0408, 0, linkage + contract1 + contract2}}), &u));
    EXPECT_EQ(u.status, 0u);
    sdt_t *s = get<sdt_t>(DEMUX_FID_SDT_ACTUAL);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->transport_stream_id, 0x7FE0);
    EXPECT_EQ(s->version_number, 1);
    EXPECT_EQ(s->original_network_id, 0x7FE0);
    // Two services come from section 0 and one from section 1, which arrived first.
    ASSERT_EQ(s->numberOfServiceData, 3);
    const sdtServiceData_t &a = s->serviceData[0];
    EXPECT_EQ(a.service_id, 0x0400);
    // The flag byte 0x13 is binary 1 0011: bit 4 is H_EIT_flag, bit 3 the clear M_EIT_flag, and
    // bits 1 and 0 are the schedule and present/following flags. Version 0 sent 0x03 for this
    // service, so a 1 here also proves that the newer section was used.
    EXPECT_EQ(a.H_EIT_flag, 1u);
    EXPECT_EQ(a.EIT_schedule_flag, 1u);
    EXPECT_EQ(a.EIT_present_following_flag, 1u);
    EXPECT_EQ(a.M_EIT_flag, 0u);
    ASSERT_NE(a.serviceDescriptor, nullptr);
    EXPECT_EQ(a.serviceDescriptor->service_type, 0x01);
    EXPECT_EQ(a.serviceDescriptor->service_name_length, 4);
    EXPECT_EQ(0, std::memcmp(a.serviceDescriptor->service_name, name.data() + 6, 4));
    ASSERT_NE(a.logoTransmission, nullptr);
    EXPECT_EQ(a.logoTransmission->logo_transmission_type, 1);
    EXPECT_EQ(a.logoTransmission->logo_id, 0x0005);
    EXPECT_EQ(a.logoTransmission->logo_version, 0x003);
    EXPECT_EQ(a.logoTransmission->download_data_id, 0x0021);
    const sdtServiceData_t &b = s->serviceData[1];
    EXPECT_EQ(b.serviceDescriptor, nullptr);
    ASSERT_NE(b.linkage, nullptr);
    EXPECT_EQ(b.linkage->transport_stream_id, 0x7FE1);
    EXPECT_EQ(b.linkage->service_id, 0x0410);
    EXPECT_EQ(b.linkage->privateDataLength, 2);
    EXPECT_EQ(b.linkage->private_data_byte[1], 0xBB);
    EXPECT_EQ(a.caContractInfo, nullptr);
    ASSERT_NE(b.caContractInfo, nullptr);
    // Both contract descriptors of the service are kept, in loop order, while the first service,
    // which has none, keeps a null pointer.
    ASSERT_EQ(b.caContractInfo->count, 2);
    EXPECT_EQ(b.caContractInfo->entry[0].CA_system_id, 0x0005);
    EXPECT_EQ(b.caContractInfo->entry[0].CA_unit_id, 1);
    ASSERT_EQ(b.caContractInfo->entry[0].contract_verification_info_length, 3);
    EXPECT_EQ(b.caContractInfo->entry[0].contract_verification_info[2], 0xA3);
    EXPECT_EQ(b.caContractInfo->entry[1].CA_system_id, 0x0006);
    EXPECT_EQ(b.caContractInfo->entry[1].contract_verification_info_length, 0);
    EXPECT_EQ(s->serviceData[2].service_id, 0x0410);  // section 1 after section 0
    ASSERT_NE(s->serviceData[2].logoTransmission, nullptr);
    EXPECT_EQ(s->serviceData[2].logoTransmission->logo_transmission_type, 4);
    Section_ReleaseSection(0, DEMUX_FID_SDT_ACTUAL);

    // A service descriptor whose name lengths do not add up fails the table; the record stays.
    Bytes bad = name;
    // With a provider length of 2 the provider name swallows the byte 0x04, and 0x1B is then read
    // as a service name length of 27 when three bytes are left.
    bad[3] = 2;
    EXPECT_EQ(status(DEMUX_FID_SDT_ACTUAL, sdt(0x7FE0, 2, 0, 0, 0x7FE0, {{0x0400, 0, bad}})), kSectionUpdateRejected);
    // Length 6 is one byte short of what type 1 needs, as download_data_id is cut in half.
    const Bytes logo_short = {0xCF, 0x06, 0x01, 0xFE, 0x05, 0xF0, 0x03, 0x00};
    EXPECT_EQ(status(DEMUX_FID_SDT_ACTUAL, sdt(0x7FE0, 3, 0, 0, 0x7FE0, {{0x0400, 0, logo_short}})), kSectionUpdateRejected);
    // The verification length says 9, but one byte remains in the descriptor.
    const Bytes contract_overrun = {0xCB, 0x05, 0x00, 0x05, 0x10, 0x09, 0x00};
    EXPECT_EQ(status(DEMUX_FID_SDT_ACTUAL, sdt(0x7FE0, 4, 0, 0, 0x7FE0, {{0x0400, 0, contract_overrun}})),
              kSectionUpdateRejected);
    // Three refusals later the store still holds the same record at the same address.
    EXPECT_EQ(get<sdt_t>(DEMUX_FID_SDT_ACTUAL), s);
    Section_ReleaseSection(0, DEMUX_FID_SDT_ACTUAL);
}

TEST_F(SectionTest, ASameVersionAnnouncingMoreSectionsRestartsTheCollectionAndStrandsNothing) {
    // Taken before the first delivery, so that the last check can compare the zone with its state
    // before any section arrived.
    const int32_t empty = Section_ZoneFreeBytes();
    section_update_t u{};
    // Sections 1 and 2 of a three-section version, then the same version says two sections.
    ASSERT_FALSE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(1, 0, 1, 2, 1, {{1, 0, {}}}), &u, 0, 0, 0, 200));
    ASSERT_FALSE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(1, 0, 2, 2, 1, {{2, 0, {}}}), &u, 0, 0, 0, 200));
    // The last section number falls from 2 to 1 while the version stays 0. Comparing versions
    // alone would treat this as a repeat of section 1 and keep the old one, which carries service
    // 1 and not service 3.
    ASSERT_FALSE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(1, 0, 1, 1, 1, {{3, 0, {}}}), &u, 0, 0, 0, 200));
    ASSERT_TRUE(deliver(DEMUX_FID_SDT_ACTUAL, sdt(1, 0, 0, 1, 1, {{4, 0, {}}}), &u));
    EXPECT_EQ(u.status, 0u);
    sdt_t *s = get<sdt_t>(DEMUX_FID_SDT_ACTUAL);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->numberOfServiceData, 2);
    EXPECT_EQ(s->serviceData[0].service_id, 4);
    EXPECT_EQ(s->serviceData[1].service_id, 3);  // not the stale section 1 of the first round
    Section_ReleaseSection(0, DEMUX_FID_SDT_ACTUAL);
    // The read must be released before this, because a clear waits for a reader. The zone then has
    // to be back at its first level, including the two sections dropped at the restart.
    Section_ClearAllSection();
    EXPECT_EQ(Section_ZoneFreeBytes(), empty);
}

// Builds a BIT section: the first descriptor loop, then an id and a loop of its own for each
// broadcaster. The original network id takes the place of the table id extension.
Bytes bit(uint16_t onid, uint8_t version, uint8_t number, uint8_t last, const Bytes &first,
          const std::vector<std::pair<uint8_t, Bytes>> &broadcasters) {
    Bytes body = loop(first);
    for (const auto &[id, descriptors] : broadcasters) {
        body.push_back(id);
        const Bytes d = loop(descriptors);
        body.insert(body.end(), d.begin(), d.end());
    }
    return long_section(0xC4, onid, version, number, last, body);
}

// Builds an SI parameter descriptor with three fixed bytes followed by three bytes for each table,
// with table ids counting up from 0x40. The length is filled in last: two tables give 3 + 6 = 9.
// It is one byte wide, so at most 84 tables fit.
Bytes si_parameter(uint16_t update_time, int tables) {
    Bytes d = {0xD7, 0, 0x01, uint8_t(update_time >> 8), uint8_t(update_time)};
    for (int i = 0; i < tables; i++) d = d + Bytes{uint8_t(0x40 + i), 0x01, uint8_t(i)};
    d[1] = uint8_t(d.size() - 2);
    return d;
}

// Checks how repeated descriptors and a broadcaster's own descriptors are stored, and that a BIT,
// unlike the NIT and SDT, is built anew when the same version comes round again.
TEST_F(SectionTest, BitKeepsBroadcastersAndParametersAndIsRebuiltEveryCycle) {
    const Bytes prime = {0xDA, 0x0A, 0x03, 0x11, 0x22, 0x00, 0x04, 0x40, 0x31, 0x42, 0x01, 0x07};
    const Bytes prime2 = {0xDA, 0x07, 0x03, 0x11, 0x22, 0x00, 0x05, 0x40, 0x32};
    // The upper nibble of 0x10 is broadcaster type 1, followed by id 0x1234. The byte 0x12 counts
    // 1 affiliation id (0x21) and 2 broadcasters of three bytes each.
    const Bytes extended1 = {0xCE, 0x0B, 0x10, 0x12, 0x34, 0x12, 0x21, 0x7F, 0xE0, 0x01, 0x7F, 0xE1, 0x02};
    // Type 2 with nothing after it is valid; its terrestrial_broadcaster_id must then read 0.
    const Bytes extended2 = {0xCE, 0x01, 0x20};
    const Bytes name = {0xD8, 0x03, 'N', 'H', 'K'};
    const Bytes first = si_parameter(0x1111, 2) + si_parameter(0x2222, 10) + prime + prime2;
    const Bytes s0 = bit(4, 1, 0, 1, first, {{1, kServiceList + extended1 + name}});
    // This SI parameter stands in the second broadcaster's loop, so it must be stored with that
    // broadcaster and not raise the table's own count above 2.
    const Bytes s1 = bit(4, 1, 1, 1, {}, {{2, extended2 + si_parameter(0x3333, 1)}});
    section_update_t u{};
    ASSERT_FALSE(deliver(DEMUX_FID_BIT, s1, &u, 0, 0, 0, 200));
    ASSERT_TRUE(deliver(DEMUX_FID_BIT, s0, &u));
    EXPECT_EQ(u.status, 0u);
    bit_t *b = get<bit_t>(DEMUX_FID_BIT);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->original_network_id, 4);
    ASSERT_EQ(b->numberOfSIParameter, 2);
    EXPECT_EQ(b->SIParameter[0]->update_time, 0x1111);
    EXPECT_EQ(b->SIParameter[0]->numberOfTable, 2);
    EXPECT_EQ(b->SIParameter[1]->update_time, 0x2222);
    EXPECT_EQ(b->SIParameter[1]->numberOfTable, SECTION_SI_TABLES_MAX);  // the tenth is left out
    EXPECT_EQ(b->SIParameter[1]->table[8].table_id, 0x48);
    ASSERT_NE(b->SIPrimeTs, nullptr);
    EXPECT_EQ(b->SIPrimeTs->SI_prime_ts_network_id, 0x0004);  // the first of two
    EXPECT_EQ(b->SIPrimeTs->SI_prime_transport_stream_id, 0x4031);
    EXPECT_EQ(b->SIPrimeTs->numberOfTable, 1);
    const bitBroadcasterData_t *one = b->broadcasters;
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->broadcaster_id, 1);
    ASSERT_NE(one->serviceList, nullptr);
    EXPECT_EQ(one->serviceList->numberOfServiceData, 2);
    ASSERT_NE(one->extendedBroadcaster, nullptr);
    EXPECT_EQ(one->extendedBroadcaster->broadcaster_type, 1);
    EXPECT_EQ(one->extendedBroadcaster->terrestrial_broadcaster_id, 0x1234);
    ASSERT_EQ(one->extendedBroadcaster->number_of_broadcaster_id_loop, 2);
    EXPECT_EQ(one->extendedBroadcaster->affiliation_id[0], 0x21);
    EXPECT_EQ(one->extendedBroadcaster->broadcaster[0].original_network_id, 0x7FE0);
    EXPECT_EQ(one->extendedBroadcaster->broadcaster[0].broadcaster_id, 1);
    EXPECT_EQ(one->extendedBroadcaster->broadcaster[1].original_network_id, 0x7FE1);
    EXPECT_EQ(one->extendedBroadcaster->broadcaster[1].broadcaster_id, 2);
    ASSERT_NE(one->broadcasterName, nullptr);
    EXPECT_EQ(one->broadcasterName->length, 3);
    const bitBroadcasterData_t *two = one->next;
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->broadcaster_id, 2);
    ASSERT_NE(two->extendedBroadcaster, nullptr);
    EXPECT_EQ(two->extendedBroadcaster->broadcaster_type, 2);
    EXPECT_EQ(two->extendedBroadcaster->terrestrial_broadcaster_id, 0);
    ASSERT_EQ(two->numberOfSIParameter, 1);
    EXPECT_EQ(two->SIParameter[0]->update_time, 0x3333);
    EXPECT_EQ(two->next, nullptr);
    Section_ReleaseSection(0, DEMUX_FID_BIT);

    // The same table again is parsed afresh; a broken one leaves the record readable.
    ASSERT_FALSE(deliver(DEMUX_FID_BIT, s0, &u, 0, 0, 0, 200));
    ASSERT_TRUE(deliver(DEMUX_FID_BIT, s1, &u));
    EXPECT_EQ(u.status, 0u);
    bit_t *again = get<bit_t>(DEMUX_FID_BIT);
    ASSERT_NE(again, nullptr);
    // The unchanged NIT kept its address; here a new record takes the place of the old one, so b
    // may be compared but no longer read.
    EXPECT_NE(again, b);
    EXPECT_EQ(again->broadcasters->broadcaster_id, 1);
    Section_ReleaseSection(0, DEMUX_FID_BIT);
    // The bytes are 8 of header, 2 of first loop length and the broadcaster id at 10, so the
    // length of its loop stands at 11 and 12. The new value claims 0x40 = 64 bytes where the four
    // bytes at the end are all that follows.
    Bytes overrun = bit(4, 2, 0, 0, {}, {{1, {}}});
    overrun[11] = 0xF0;
    overrun[12] = 0x40;  // broadcaster_descriptors_length past the section
    EXPECT_EQ(status(DEMUX_FID_BIT, overrun), kSectionUpdateRejected);
    // An SI parameter of 2 bytes cannot hold its three fixed bytes.
    EXPECT_EQ(status(DEMUX_FID_BIT, bit(4, 3, 0, 0, {0xD7, 0x02, 0, 0}, {})), kSectionUpdateRejected);
    EXPECT_EQ(get<bit_t>(DEMUX_FID_BIT), again);
    Section_ReleaseSection(0, DEMUX_FID_BIT);
}

// Checks that tables of other networks and streams are collected and stored separately by key,
// first with two interleaved NITs and then with more streams than the first pool holds.
TEST_F(SectionTest, OtherNetworksAndStreamsAreKeptPerKeyAndTheirNodesRecycled) {
    section_update_t u{};
    // Two networks' two-section tables, interleaved.
    ASSERT_FALSE(deliver(DEMUX_FID_NIT_OTHER, nit(0x0004, 1, 0, 1, kName, {{0x4010, 4, {}}}), &u, 0, 0, 0, 200));
    // This section falls between the two sections of network 4. It must open a collection of its
    // own and not restart the other.
    ASSERT_FALSE(deliver(DEMUX_FID_NIT_OTHER, nit(0x0006, 2, 1, 1, {}, {{0x6020, 6, {}}}), &u, 0, 0, 0, 200));
    ASSERT_TRUE(deliver(DEMUX_FID_NIT_OTHER, nit(0x0004, 1, 1, 1, {}, {{0x4011, 4, {}}}), &u));
    EXPECT_EQ(u.status, 0u);
    EXPECT_EQ(u.key, 0x0004u);
    void *p = nullptr;
    EXPECT_EQ(Section_GetOtherSection(0x0006, DEMUX_FID_NIT_OTHER, &p), DRTPF_ERR_WRONG_STATE);  // incomplete
    ASSERT_EQ(Section_GetOtherSection(0x0004, DEMUX_FID_NIT_OTHER, &p), 0u);
    EXPECT_EQ(static_cast<nit_t *>(p)->tsData->next->transport_stream_id, 0x4011);
    Section_ReleaseOtherSection(0x0004, DEMUX_FID_NIT_OTHER);
    ASSERT_TRUE(deliver(DEMUX_FID_NIT_OTHER, nit(0x0006, 2, 0, 1, {}, {{0x6010, 6, {}}}), &u));
    EXPECT_EQ(u.key, 0x0006u);
    ASSERT_EQ(Section_GetOtherSection(0x0006, DEMUX_FID_NIT_OTHER, &p), 0u);
    EXPECT_EQ(static_cast<nit_t *>(p)->tsData->transport_stream_id, 0x6010);
    Section_ReleaseOtherSection(0x0006, DEMUX_FID_NIT_OTHER);

    // Forty transport streams: the pool grows past its first 32 nodes; a clear gives them back.
    for (uint16_t tsid = 1; tsid <= 40; tsid++) {
        Bytes s = sdt(tsid, 0, 0, 0, 4, {{uint16_t(tsid * 8), 0, {}}});
        s[0] = 0x46;
        // Changing the table id makes the old checksum wrong, so the last four bytes are cut off
        // and seal is called again.
        s = seal(Bytes(s.begin(), s.end() - 4));
        ASSERT_TRUE(deliver(DEMUX_FID_SDT_OTHER, s, &u));
        EXPECT_EQ(u.key, tsid);
    }
    // Stream 33 is the first one that needs a node beyond the initial 32.
    ASSERT_EQ(Section_GetOtherSection(33, DEMUX_FID_SDT_OTHER, &p), 0u);
    EXPECT_EQ(static_cast<sdt_t *>(p)->serviceData[0].service_id, 33 * 8);
    Section_ReleaseOtherSection(33, DEMUX_FID_SDT_OTHER);
    Section_ClearAllSection();
    // Measured after the first clear and not before the loop, since cleared nodes go back to the
    // pool and the pool keeps the memory it grew by.
    const int32_t after_first = Section_ZoneFreeBytes();
    EXPECT_EQ(Section_GetOtherSection(33, DEMUX_FID_SDT_OTHER, &p), DRTPF_ERR_WRONG_STATE);
    for (uint16_t tsid = 1; tsid <= 40; tsid++) {
        Bytes s = sdt(tsid, 0, 0, 0, 4, {});
        s[0] = 0x46;
        ASSERT_TRUE(deliver(DEMUX_FID_SDT_OTHER, seal(Bytes(s.begin(), s.end() - 4)), &u));
    }
    Section_ClearAllSection();
    EXPECT_EQ(Section_ZoneFreeBytes(), after_first);  // the recycled nodes, no new ones
}

// Builds a CDT section that carries one logo. The logo id has 9 bits, the top one in the low bit
// of the byte 0xFE. size_error alters the data_size field alone and not the number of bytes sent,
// so a value of 1 claims one byte too many.
Bytes cdt(uint16_t ddid, uint8_t version, uint8_t number, uint8_t last, uint16_t logo_id, const Bytes &logo,
          const Bytes &descriptors = {}, int size_error = 0) {
    Bytes body = {0x00, 0x04, 0x01};  // original_network_id 4, data_type 1
    body = body + loop(descriptors);
    const uint16_t size = uint16_t(logo.size() + size_error);
    body = body + Bytes{0x05, uint8_t(0xFE | (logo_id >> 8)), uint8_t(logo_id), 0xF0, 0x02,
                        uint8_t(size >> 8), uint8_t(size)} + logo;
    return long_section(0xC8, ddid, version, number, last, body);
}

TEST_F(SectionTest, CdtKeepsOneLogoPerSectionForEachDownloadDataId) {
    section_update_t u{};
    ASSERT_FALSE(deliver(DEMUX_FID_CDT, cdt(0x21, 1, 2, 2, 3, {7, 8, 9}), &u, 0, 0, 0, 200));
    // The three descriptor bytes push the logo back, so a reader that ignored the loop length
    // would take them for the logo's header.
    ASSERT_FALSE(deliver(DEMUX_FID_CDT, cdt(0x21, 1, 0, 2, 1, {1}, {0x09, 0x01, 0x00}), &u, 0, 0, 0, 200));
    EXPECT_EQ(status(DEMUX_FID_CDT, cdt(0x22, 0, 0, 0, 5, {5, 5})), 0u);  // another id in between
    ASSERT_TRUE(deliver(DEMUX_FID_CDT, cdt(0x21, 1, 1, 2, 2, {4, 5}), &u));
    EXPECT_EQ(u.status, 0u);
    EXPECT_EQ(u.key, 0x21u);
    void *p = nullptr;
    ASSERT_EQ(Section_GetSubTable(0x21, DEMUX_FID_CDT, &p), 0u);
    const cdt_t *c = static_cast<cdt_t *>(p);
    EXPECT_EQ(c->download_data_id, 0x21);
    EXPECT_EQ(c->version_number, 1);
    ASSERT_EQ(c->numberOfData, 3);
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(c->data[i], nullptr);
        // Logos are placed by section number: sections 0, 1 and 2 carry ids 1, 2 and 3, although
        // they arrived as 2, 0, 1.
        EXPECT_EQ(c->data[i]->logo_id, i + 1);
        EXPECT_EQ(c->data[i]->original_network_id, 4);
        EXPECT_EQ(c->data[i]->logo_type, 5);
        EXPECT_EQ(c->data[i]->logo_version, 2);
    }
    ASSERT_EQ(c->data[2]->data_size, 3);
    EXPECT_EQ(c->data[2]->data[2], 9);
    // This release takes the record's pointer, while the NIT and SDT stores of other networks are
    // released by key.
    Section_ReleaseSubTable(p, DEMUX_FID_CDT);
    ASSERT_EQ(Section_GetSubTable(0x22, DEMUX_FID_CDT, &p), 0u);
    EXPECT_EQ(static_cast<cdt_t *>(p)->data[0]->logo_id, 5);
    Section_ReleaseSubTable(p, DEMUX_FID_CDT);
    EXPECT_EQ(Section_GetSubTable(0x23, DEMUX_FID_CDT, &p), DRTPF_ERR_WRONG_STATE);

    // A data_size one off, and an empty logo, fail their table; the logos stay readable.
    EXPECT_EQ(status(DEMUX_FID_CDT, cdt(0x22, 1, 0, 0, 5, {5, 5}, {}, 1)), kSectionUpdateRejected);
    // Here data_size 0 agrees with the bytes sent, so it is the missing logo itself that is
    // refused.
    EXPECT_EQ(status(DEMUX_FID_CDT, cdt(0x22, 2, 0, 0, 5, {})), kSectionUpdateRejected);
    EXPECT_EQ(status(DEMUX_FID_CDT, with_table(cdt(0x22, 3, 0, 0, 5, {1}), 0xC9)), kSectionUpdateRejected);
    ASSERT_EQ(Section_GetSubTable(0x22, DEMUX_FID_CDT, &p), 0u);
    EXPECT_EQ(static_cast<cdt_t *>(p)->version_number, 0);
    Section_ReleaseSubTable(p, DEMUX_FID_CDT);
}

// Builds a board descriptor with a title and a text, each behind a one-byte length. The extra zero
// bytes count in the descriptor's length but belong to neither field, so extra = 1 leaves one byte
// unexplained.
Bytes board_info(const Bytes &title, const Bytes &text, int extra = 0) {
    Bytes d = {0xDB, uint8_t(2 + title.size() + text.size() + extra), uint8_t(title.size())};
    d = d + title + Bytes{uint8_t(text.size())} + text + Bytes(size_t(extra), 0);
    return d;
}

// Builds a one-section NBIT with a single board. The upper nibble of 0x1F is information_type 1;
// then come the key count, the keys of two bytes each and the descriptor loop.
Bytes nbit(uint8_t table_id, uint16_t onid, uint8_t version, uint16_t information_id, const std::vector<uint16_t> &keys,
           const Bytes &descriptors) {
    Bytes body = {uint8_t(information_id >> 8), uint8_t(information_id), 0x1F, 0x00, uint8_t(keys.size())};
    for (uint16_t k : keys) body = body + Bytes{uint8_t(k >> 8), uint8_t(k)};
    body = body + loop(descriptors);
    return long_section(table_id, onid, version, 0, 0, body);
}

// Sends more keys, boards and title bytes than a record holds and expects the surplus to be
// dropped without the table being refused.
TEST_F(SectionTest, NbitKeepsTwoKeysTwoBoardsAndCutsALongTitle) {
    // The round brackets matter: they make 45 copies of 'T', while braces would make a vector of
    // two bytes.
    const Bytes title45(45, 'T');
    const Bytes descriptors =
        board_info(title45, {'x', 'y'}) + board_info({'b'}, {'c'}) + board_info({'d'}, {});
    EXPECT_EQ(status(DEMUX_FID_NBIT_REF, nbit(0xC6, 4, 1, 0x0101, {1, 2, 3, 4}, descriptors)), 0u);
    nbit_t *n = get<nbit_t>(DEMUX_FID_NBIT_REF);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->original_network_id, 4);
    ASSERT_EQ(n->numberOfBoardData, 1);
    const nbitBoardData_t &b = n->boards[0];
    EXPECT_EQ(b.information_id, 0x0101);
    EXPECT_EQ(b.information_type, 1);
    // Four keys were sent and two are kept. The reader must still step over the other two to find
    // the descriptor loop.
    EXPECT_EQ(b.number_of_keys, 2);
    EXPECT_EQ(b.key_id[1], 2);
    ASSERT_EQ(b.numberOfBoardInformationDescriptor, 2);
    EXPECT_EQ(b.boardInformation[0]->title_length, SECTION_BOARD_TITLE_MAX);
    ASSERT_EQ(b.boardInformation[0]->text_length, 2);
    EXPECT_EQ(b.boardInformation[0]->text[1], 'y');  // found after all 45 title bytes
    EXPECT_EQ(b.boardInformation[1]->title[0], 'b');
    Section_ReleaseSection(0, DEMUX_FID_NBIT_REF);
    // The message table lives in its own store; one byte over in a board fails its table.
    EXPECT_EQ(status(DEMUX_FID_NBIT_MSG, nbit(0xC5, 4, 1, 0x0101, {}, board_info({}, {'m'}))), 0u);
    EXPECT_EQ(status(DEMUX_FID_NBIT_MSG, nbit(0xC5, 4, 2, 0x0101, {}, board_info({}, {'m'}, 1))), kSectionUpdateRejected);
    nbit_t *m = get<nbit_t>(DEMUX_FID_NBIT_MSG);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->version_number, 1);
    EXPECT_EQ(m->boards[0].boardInformation[0]->text[0], 'm');
    Section_ReleaseSection(0, DEMUX_FID_NBIT_MSG);
    // Both tables used network 4 and the same information id, so this read shows that the message
    // table did not displace the reference table. It opens a read as well, which the next line
    // releases.
    EXPECT_NE(get<nbit_t>(DEMUX_FID_NBIT_REF), nullptr);
    Section_ReleaseSection(0, DEMUX_FID_NBIT_REF);
}

}  // namespace
}  // namespace section_test
