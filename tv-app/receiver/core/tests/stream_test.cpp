// The service component, the TOT receiver and the EIT collector together on a tsgen broadcast
// through the section server's file-fed demuxer (paced, four seconds): service id 0 reaches
// Playing on the PAT's first full-segment programme, the TOT lies within the stream's time, and
// the present and following events follow tsgen's guide, also after a programme change
// (--eit-change).
#include <gtest/gtest.h>

#include <ctime>

#include "tools/receiver-probe/file_demuxer.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"
#include "tv-app/receiver/core/arib_eit_collector.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/tests/core_fixture.h"

namespace {

namespace tsgen = quarn::tsgen;

int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

int64_t local_seconds(const uint8_t* t) {
  const int64_t mjd = (t[0] << 8) | t[1];
  return (mjd - 40587) * 86400 + bcd(t[2]) * 3600 + bcd(t[3]) * 60 + bcd(t[4]);
}

int64_t bcd_duration(const uint8_t* d) { return bcd(d[0]) * 3600 + bcd(d[1]) * 60 + bcd(d[2]); }

class Nobody : public IEventObserver {
 public:
  uint32_t update(ISectionManager*, unsigned short, unsigned char) override { return 0; }
};

TEST(CoreOnTsgenStream, SelectionTimeAndGuideThroughAProgrammeChange) {
  // A broadcast whose first packet falls a minute into the present programme of the first
  // service, so that the programme does not end within the stream.
  tsgen::BroadcastSpec spec = tsgen::default_preset(static_cast<int64_t>(std::time(nullptr)));
  const tsgen::ServiceSpec service = spec.streams[0].services[0];
  ASSERT_FALSE(service.one_segment);
  const int64_t now_jst = tsgen::jst_seconds(spec.now_utc);
  const auto guide = tsgen::programme_guide(spec.now_utc, service);
  size_t k = 0;
  while (k + 2 < guide.size() && !(guide[k].start_jst <= now_jst && now_jst < guide[k + 1].start_jst)) ++k;
  ASSERT_LT(k + 2, guide.size());
  spec.now_utc = guide[k].start_jst - tsgen::kJstOffsetSeconds + 60;
  const int64_t start_jst = guide[k].start_jst + 60;
  // From second 2 on, the following programme lasts ten minutes longer.
  const tsgen::EitChange change{service.service_id, guide[k + 1].event_id, 2.0, guide[k + 1].start_jst,
                                guide[k + 1].duration + 600};
  tsgen::GenerateOptions options;
  options.seconds = 4;
  options.media = false;
  options.eit_changes = {change};
  const tsgen::GeneratedStream stream = tsgen::generate_transport_stream(spec, 0, options);
  ASSERT_EQ(stream.error, "");

  CCoreAribFactory* factory = CCoreAribFactory::create(0);
  ASSERT_EQ(factory->initialize(), 0u);
  // Paced: the PMT filter exists only once the dispatcher took the PAT, as in a live stream.
  quarn::receiver_probe::FileDemuxer::Options paced;
  paced.paced = true;
  quarn::receiver_probe::FileDemuxer layer(stream.data, paced);
  ASSERT_EQ(factory->setPDLayer(&layer), 0u);
  ICoreComponentBase* face = nullptr;
  factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 2, ""), &face);
  auto* svc = static_cast<ICoreAribService*>(face);
  factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 8, ""), &face);
  auto* eit = static_cast<ICoreAribEitCollector*>(face);
  factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, 10, ""), &face);
  auto* tot = static_cast<ICoreAribTotReceiver*>(face);
  {
    core_test::NoteRecorder eit_notes(eit->getNotificationCenter(), 2);
    CVantorChannel wanted;
    wanted.service_id = 0;
    ASSERT_EQ(svc->setService(&wanted, nullptr), 0u);
    ASSERT_EQ(svc->submit(), 0u);
    ASSERT_EQ(svc->start(), 0u);
    ASSERT_EQ(tot->startReceive(), 0u);
    ASSERT_EQ(eit->startCollection(service.service_id, false), 0u);
    layer.start();
    layer.wait_done();
    Nobody nobody;
    factory->sectionServer()->removeEventAtEventObserver(&nobody);

    EXPECT_EQ(svc->getCurrentState(), ICoreAribService::kPlaying);
    CVantorChannel current;
    ASSERT_TRUE(svc->getCurrentService(&current));
    EXPECT_EQ(current.service_id, service.service_id);
    EXPECT_EQ(svc->getPcrPid(), 0x01FF);

    CCoreAribDateTimeInformation* time = nullptr;
    ASSERT_EQ(tot->getLatestDateTimeInformation(&time), 0u);
    {
      CLLocker guard(tot->getLock());
      const int64_t t = local_seconds(time->bytes);
      EXPECT_GE(t, start_jst);
      EXPECT_LE(t, start_jst + 5);
    }

    CEPGEvent present, next;
    present.initialize();
    next.initialize();
    ASSERT_EQ(eit->createCurrentEventInformation(service.service_id, &present), 0u);
    EXPECT_EQ(present.eventId, guide[k].event_id);
    EXPECT_EQ(local_seconds(present.startTime), guide[k].start_jst);
    ASSERT_EQ(eit->createNextEventInformation(service.service_id, &next), 0u);
    EXPECT_EQ(next.eventId, guide[k + 1].event_id);
    EXPECT_EQ(bcd_duration(next.duration), guide[k + 1].duration + 600);  // the changed version
    // The change was announced as a renewal and collected again.
    const auto notes = eit_notes.notes();
    bool renewed_then_collected = false;
    for (size_t i = 0; i + 1 < notes.size(); ++i)
      if (notes[i].type == 1) renewed_then_collected = notes.back().type == 0;
    EXPECT_TRUE(renewed_then_collected);

    eit->stopCollection(service.service_id);
    tot->stopReceive();
    svc->stop();
    svc->unsubmit();
  }
  layer.stop();
  factory->unsetPDLayer();
  factory->finalize();
  factory->release();
}

}  // namespace
