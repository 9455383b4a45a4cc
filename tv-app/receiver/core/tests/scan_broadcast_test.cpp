// The service scanner on the default tsgen broadcast (terrestrial, BS and CS streams through
// the file-fed demuxer): the channel list holds exactly the services the broadcast lists, with
// mapped service types, numbers, keys, TS names and merged service names, and the progress bits
// come in the order NIT, SDT names, BIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tools/tsgen/aribtext.h"
#include "tools/tsgen/broadcast.h"
#include "tv-app/receiver/core/arib_service_scanner.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

namespace {

namespace tsgen = quarn::tsgen;

class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

VantorServiceType mapped(uint8_t aribType) { return aribType == 0x01 ? 0 : aribType == 0xC0 ? 2 : -1; }

TEST(ServiceScannerOnBroadcast, ListsTheBroadcastServicesOfEachWave) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(static_cast<int64_t>(std::time(nullptr)));
  struct Case { size_t stream; VantorBroadcastType type; std::vector<uint32_t> bits; };
  const Case cases[] = {{0, 0, {1, 2, 8}}, {2, 2, {1, 2, 4, 8}}, {4, 3, {1, 2, 8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    const tsgen::TransportStreamSpec& ts = spec.streams[c.stream];
    tsgen::GenerateOptions options;
    options.seconds = 2;
    options.media = false;
    const tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, c.stream, options);
    ASSERT_EQ(stream.error, "");

    CCoreAribFactory* factory = CCoreAribFactory::create(0);
    ASSERT_EQ(factory->initialize(), 0u);
    quarn::receiver_probe::FileDemuxer layer(stream.data, {});
    ASSERT_EQ(factory->setPDLayer(&layer), 0u);
    ICoreComponentBase* face = nullptr;
    factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 3, ""), &face);
    auto* scanner = static_cast<ICoreAribServiceScanner*>(face);
    {
      core_test::NoteRecorder notes(scanner->getNotificationCenter(), 2);
      ASSERT_EQ(scanner->start(c.type), 0u);
      layer.start();
      layer.wait_done();
      Nobody nobody;
      factory->sectionServer()->removeEventAtEventObserver(&nobody);
      // The merge timer posts the remaining bits within a few periods.
      std::vector<uint32_t> bits;
      for (int i = 0; i < 100; ++i) {
        bits.clear();
        for (const auto& n : notes.notes())
          if (n.type == 0 && std::find(bits.begin(), bits.end(), n.value) == bits.end()) bits.push_back(n.value);
        if (bits.size() >= c.bits.size()) break;
        notes.wait_for(0, notes.notes().size() + 1, 100);
      }
      ASSERT_EQ(scanner->stop(), 0u);
      EXPECT_EQ(bits, c.bits);

      // The services of every stream of the network the NIT lists (both BS streams).
      std::vector<std::pair<const tsgen::TransportStreamSpec*, const tsgen::ServiceSpec*>> expected;
      for (const auto& other : spec.streams)
        if (&other == &ts || (c.type != 0 && other.wave == ts.wave && other.network_id == ts.network_id))
          for (const auto& s : other.services) expected.push_back({&other, &s});
      scanner->lock();
      std::vector<CVantorChannel> found;
      IUList* list = const_cast<IUList*>(scanner->list());
      for (IUIteratorHandle* it = list->createIterator(); it;) {
        found.push_back(*static_cast<CVantorChannel*>(list->getIteratorObject(it)));
        if (list->iteratorNext(&it) != 0) {
          list->disposeIterator(it);
          break;
        }
      }
      scanner->unlock();
      ASSERT_EQ(found.size(), expected.size());
      for (size_t i = 0; i < found.size(); ++i) {
        const auto& [t, s] = expected[i];
        const CVantorChannel& ch = found[i];
        SCOPED_TRACE(s->service_id);
        EXPECT_EQ(ch.getServiceID(), s->service_id);
        EXPECT_EQ(ch.getTransportStreamID(), t->transport_stream_id);
        EXPECT_EQ(ch.getNetworkID(), t->original_network_id);
        EXPECT_EQ(ch.getServiceType(), mapped(s->service_type));
        const tsgen::Bytes name = tsgen::arib(s->name);
        ASSERT_EQ(ch.getServiceNameLength(), std::min<size_t>(name.size(), 20));
        EXPECT_EQ(0, std::memcmp(ch.getServiceName(), name.data(), ch.getServiceNameLength()));
        if (c.type == 0) {
          const int sid = s->service_id;
          EXPECT_EQ(ch.getRemoteControlNumber(), t->remote_control_key_id);
          EXPECT_EQ(ch.get3DigitalNumber(),
                    t->remote_control_key_id * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200);
          const tsgen::Bytes ts_name = tsgen::arib(t->ts_name);
          ASSERT_EQ(ch.getTsNameLength(), std::min<size_t>(ts_name.size(), 20));
          EXPECT_EQ(0, std::memcmp(ch.getTSName(), ts_name.data(), ch.getTsNameLength()));
        } else {
          EXPECT_EQ(ch.get3DigitalNumber(), s->service_id);
          EXPECT_NE(ch.getPhysicalFrequency(), 0);
        }
        // Merged from the BIT: the terrestrial one names the broadcaster by an extended
        // broadcaster descriptor for every service, a satellite one lists its own services.
        if (c.type == 0) {
          EXPECT_EQ(ch.getBroadcasterID(), 0xFF);
          EXPECT_EQ(ch.getTerrestrialBroadcasterID(), ts.transport_stream_id);
          ASSERT_EQ(ch.getAffiliationIdNum(), 1);
          EXPECT_EQ(ch.getAffiliationId()[0], 1);
        } else if (t == &ts) {
          EXPECT_EQ(ch.getBroadcasterID(), ts.broadcaster_id);
          EXPECT_EQ(ch.getSiPrimeTsID(), ts.transport_stream_id);
        } else {
          EXPECT_EQ(ch.getBroadcasterID(), 0xFF);
        }
      }
    }
    factory->unsetPDLayer();
    factory->finalize();
    factory->release();
  }
}

}  // namespace
