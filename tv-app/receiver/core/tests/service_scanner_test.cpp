// The service scanner: channel records from the NIT (service types, remote-control keys, the
// three-digit numbers of both standard formulas, TS names, satellite frequencies), names merged
// from the SDTs, broadcaster information from the BIT, and the order of the progress bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/descriptors.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_service_scanner.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

namespace tsgen = quarn::tsgen;
using core_test::Bytes;
using core_test::CoreRig;
using core_test::NoteRecorder;

namespace {

constexpr uint16_t kNitPid = 0x0010, kSdtPid = 0x0011, kBitPid = 0x0024;

struct Stream {
  uint16_t tsid, onid;
  std::vector<tsgen::ServiceEntry> services;
  Bytes extra;  // further descriptors of the entry (TS information, satellite delivery)
};

Bytes nit(uint8_t version, const std::vector<Stream>& streams, const Bytes& network = {}) {
  std::vector<tsgen::NitTransportStream> loop;
  for (const Stream& s : streams) {
    Bytes d = s.extra;
    if (!s.services.empty()) {
      const Bytes list = tsgen::service_list_descriptor(s.services);
      d.insert(d.end(), list.begin(), list.end());
    }
    loop.push_back({s.tsid, s.onid, d});
  }
  return tsgen::nit(true, streams.empty() ? 1 : streams[0].onid, version, network, loop)[0];
}

Bytes sdt(bool actual, uint16_t tsid, uint16_t onid, uint8_t version,
          const std::vector<std::pair<uint16_t, const char*>>& names) {
  std::vector<tsgen::SdtService> services;
  for (const auto& [sid, name] : names) {
    tsgen::SdtService s;
    s.service_id = sid;
    s.descriptors = tsgen::service_descriptor(0x01, "", name);
    services.push_back(s);
  }
  return tsgen::sdt(actual, tsid, onid, version, services)[0];
}

Bytes tsInfo(uint8_t key, const char* name) { return tsgen::ts_information_descriptor(key, name, {}); }

std::vector<CVantorChannel> snapshot(ICoreAribServiceScanner* scanner) {
  std::vector<CVantorChannel> out;
  scanner->lock();
  IUList* list = const_cast<IUList*>(scanner->list());
  for (IUIteratorHandle* it = list->createIterator(); it;) {
    out.push_back(*static_cast<CVantorChannel*>(list->getIteratorObject(it)));
    if (list->iteratorNext(&it) != 0) {
      list->disposeIterator(it);
      break;
    }
  }
  scanner->unlock();
  return out;
}

std::vector<uint32_t> values(NoteRecorder& notes, uint32_t type) {
  std::vector<uint32_t> out;
  for (const auto& n : notes.notes())
    if (n.type == type) out.push_back(n.value);
  return out;
}

struct Scan {
  explicit Scan(VantorStandard standard, VantorBroadcastType type) : rig(standard) {
    scanner = rig.get<ICoreAribServiceScanner>(3);
    notes = std::make_unique<NoteRecorder>(scanner->getNotificationCenter(), 2);
    EXPECT_EQ(0u, scanner->start(type));
  }
  ~Scan() { EXPECT_EQ(0u, scanner->stop()); }
  CoreRig rig;
  ICoreAribServiceScanner* scanner;
  std::unique_ptr<NoteRecorder> notes;
};

TEST(ServiceScanner, TerrestrialRecordsAndThreeDigitNumbersOfBothStandards) {
  struct Case { VantorStandard standard; int32_t numbers[3]; };
  const Case cases[] = {{0, {51, 52, 651}}, {1, {510, 511, 510}}, {2, {0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    Scan s(c.standard, 0);
    const Bytes info = tsInfo(5, "TSNAME-LONGER-THAN-TWENTY");
    s.rig.feed({{kNitPid, nit(1, {{0x7FE0, 0x7FE0, {{0x0408, 0x01}, {0x0409, 0xA1}, {0x0410, 0x03}, {0x0588, 0xC0}}, info},
                                  {0x7FE1, 0x7FE0, {{0x0600, 0x02}}, {}}})}});
    ASSERT_TRUE(s.notes->wait_for(0, 1));
    const auto list = snapshot(s.scanner);
    ASSERT_EQ(list.size(), 4u);  // the 0x03 service is not listed
    const Bytes name = tsgen::arib("TSNAME-LONGER-THAN-TWENTY");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(list[i].get3DigitalNumber(), c.numbers[i]);
      EXPECT_EQ(list[i].getRemoteControlNumber(), 5);
      EXPECT_EQ(list[i].getTsNameLength(), 20);
      EXPECT_EQ(0, std::memcmp(list[i].getTSName(), name.data(), 20));
      EXPECT_EQ(list[i].getBroadcasterID(), 0xFF);
      EXPECT_EQ(list[i].getTransportStreamID(), 0x7FE0);
    }
    EXPECT_EQ(list[0].getServiceType(), 0);
    EXPECT_EQ(list[1].getServiceType(), 3);
    EXPECT_EQ(list[2].getServiceType(), 2);
    EXPECT_EQ(list[2].getServiceID(), 0x0588);
    // The entry without TS information keeps the previous entry's key.
    EXPECT_EQ(list[3].getServiceType(), 1);
    EXPECT_EQ(list[3].getRemoteControlNumber(), 5);
    EXPECT_EQ(list[3].getTransportStreamID(), 0x7FE1);
  }
}

TEST(ServiceScanner, NamesBeforeTheNitAndBroadcasterAfterACompleteBit) {
  Scan s(0, 0);
  // SDT names first: nothing can be merged before the NIT's records exist.
  s.rig.feed({{kSdtPid, sdt(true, 0x7FE0, 0x7FE0, 1, {{0x0400, "ONE"}, {0x0401, "TWO"}})}});
  // A BIT whose entry has no service list: the BIT is not taken.
  s.rig.feed({{kBitPid, tsgen::bit(0x7FE0, 1, false, {}, std::vector<tsgen::BitBroadcaster>{{3, {}}})[0]}});
  s.rig.feed({{kNitPid, nit(1, {{0x7FE0, 0x7FE0, {{0x0400, 0x01}, {0x0401, 0x01}}, tsInfo(1, "T")}})}});
  ASSERT_TRUE(s.notes->wait_for(0, 2));
  EXPECT_EQ(values(*s.notes, 0), (std::vector<uint32_t>{1, 2}));
  auto list = snapshot(s.scanner);
  ASSERT_EQ(list.size(), 2u);
  const Bytes two = tsgen::arib("TWO");
  ASSERT_EQ(list[1].getServiceNameLength(), two.size());
  EXPECT_EQ(0, std::memcmp(list[1].getServiceName(), two.data(), two.size()));
  // The merge step the timer runs: still no BIT bit.
  dynamic_cast<CCoreAribServiceScanner*>(s.rig.factory->getCoreComponentAtIndex(3))->merge();
  EXPECT_EQ(values(*s.notes, 0), (std::vector<uint32_t>{1, 2}));

  const Bytes services = tsgen::service_list_descriptor(std::vector<tsgen::ServiceEntry>{{0x0401, 0x01}});
  const Bytes prime = tsgen::si_prime_ts_descriptor(1, 0, 0x7FE0, 0x7FE5, {});
  s.rig.feed({{kBitPid, tsgen::bit(0x7FE0, 2, false, prime, std::vector<tsgen::BitBroadcaster>{{3, services}})[0]}});
  ASSERT_TRUE(s.notes->wait_for(0, 3));
  EXPECT_EQ(values(*s.notes, 0), (std::vector<uint32_t>{1, 2, 8}));
  list = snapshot(s.scanner);
  EXPECT_EQ(list[0].getBroadcasterID(), 0xFF);
  EXPECT_EQ(list[1].getBroadcasterID(), 3);
  EXPECT_EQ(list[1].getSiPrimeTsID(), 0x7FE5);
  EXPECT_TRUE(values(*s.notes, 1).empty());
}

TEST(ServiceScanner, SatelliteFrequencyRemoconTableAndNamesFromEverySdt) {
  const RemoconTable table[] = {{7, 0x00CA}};
  Scan s(0, 2);
  s.scanner->setRemoconTable(table, 1);
  const Bytes delivery = tsgen::satellite_delivery_system_descriptor(0x01172748, 0x1100, true, 1, 8, 0x0288600, 2);
  s.rig.feed({{kNitPid, nit(1, {{0x4010, 4, {{0x0065, 0x01}, {0x00CA, 0x01}}, delivery}, {0x40F1, 4, {{0x00D3, 0xC0}}, {}}})}});
  s.rig.feed({{kSdtPid, sdt(true, 0x4010, 4, 1, {{0x0065, "A"}, {0x00CA, "B"}})}});
  ASSERT_TRUE(s.notes->wait_for(0, 2));
  // Names of the other stream complete the list: bit 4.
  s.rig.feed({{kSdtPid, sdt(false, 0x40F1, 4, 1, {{0x00D3, "C"}})}});
  ASSERT_TRUE(s.notes->wait_for(0, 3));
  EXPECT_EQ(values(*s.notes, 0), (std::vector<uint32_t>{1, 2, 4}));
  const auto list = snapshot(s.scanner);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].getPhysicalFrequency(),
            static_cast<int32_t>(CSatelliteDeliverySystemDescriptor::toFrequency(0x01172748, 0)));
  EXPECT_NE(list[0].getPhysicalFrequency(), 0);
  EXPECT_EQ(list[2].getPhysicalFrequency(), 0);
  EXPECT_EQ(list[0].getRemoteControlNumber(), 0);
  EXPECT_EQ(list[1].getRemoteControlNumber(), 7);
  EXPECT_EQ(list[1].get3DigitalNumber(), 0x00CA);
  EXPECT_EQ(list[2].getServiceType(), 2);
  EXPECT_EQ(list[0].getTsNameLength(), 0);
  for (const auto& c : list) EXPECT_GT(c.getServiceNameLength(), 0);
}

TEST(ServiceScanner, MobileMultimediaServiceRangeAndNitRejection) {
  Scan s(0, 1);
  s.rig.feed({{kNitPid, nit(1, {{0x0001, 0x0001, {{0xA000, 0x01}, {0x8001, 0x01}}, {}}})}});
  ASSERT_TRUE(s.notes->wait_for(0, 1));
  auto list = snapshot(s.scanner);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].getServiceID(), 0x8001);
  EXPECT_EQ(list[0].get3DigitalNumber(), 0x8001);
  // A system management descriptor of another broadcasting identifier rejects the NIT.
  const Bytes management = tsgen::descriptor(0xFE, Bytes{0x03, 0x01});  // flag 0, identifier 0
  s.rig.feed({{kNitPid, nit(2, {{0x0001, 0x0001, {{0x8001, 0x01}}, {}}}, management)}});
  ASSERT_TRUE(s.notes->wait_for(1, 1));
  EXPECT_EQ(values(*s.notes, 1), (std::vector<uint32_t>{kScannerNitRejected}));
  EXPECT_TRUE(snapshot(s.scanner).empty());
  // Broadcasting identifier 10 with flag 0 is accepted.
  const Bytes accepted = tsgen::descriptor(0xFE, Bytes{0x0A, 0x01});
  s.rig.feed({{kNitPid, nit(3, {{0x0001, 0x0001, {{0x8001, 0x01}}, {}}}, accepted)}});
  ASSERT_TRUE(s.notes->wait_for(0, 2));
  EXPECT_EQ(snapshot(s.scanner).size(), 1u);
}

TEST(ServiceScanner, StopWithoutStartAndRestart) {
  CoreRig rig;
  auto* scanner = rig.get<ICoreAribServiceScanner>(3);
  ASSERT_NE(scanner, nullptr);
  EXPECT_EQ(0u, scanner->stop());
  EXPECT_FALSE(scanner->isRunning());
  EXPECT_EQ(0u, scanner->start(0));
  EXPECT_TRUE(scanner->isRunning());
  EXPECT_EQ(0u, scanner->stop());
  EXPECT_EQ(0u, scanner->start(3));
  EXPECT_EQ(0u, scanner->stop());
  EXPECT_FALSE(scanner->isRunning());
}

}  // namespace
