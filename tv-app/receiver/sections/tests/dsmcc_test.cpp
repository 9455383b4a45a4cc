// The DSM-CC managers on tsgen's download carousel, on each of its carousel faults, and on
// hand-made carousels for a new module version and the refused module tables.
#include <gtest/gtest.h>

#include <string>

#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/sections/ddb_manager.h"
#include "tv-app/receiver/sections/tests/section_server_fixture.h"

using namespace sections_test;
namespace tsgen = quarn::tsgen;

namespace {

constexpr uint16_t kCarouselPid = 0x0120;

// Plays the carousel component: takes the module table of each DII to the section server
// and keeps each announced module's bytes, read from the block views in block order.
class Carousel {
 public:
  explicit Carousel(CSectionServer* server) : server_(server) {
    dii.inspect = [this](Event& e) {
      const CDsmccDii* view = nullptr;
      ASSERT_EQ(e.manager->getSection(&view), 0u);
      std::vector<DsmccModule> modules;
      for (uint32_t i = 0; i < view->getNumberOfModules(); ++i)
        modules.push_back({view->getModuleId(i), view->getModuleVersion(i), view->getModuleSize(i)});
      EXPECT_EQ(server_->setModuleInfo(kCarouselPid, modules.data(), static_cast<unsigned short>(modules.size()),
                                       view->getBlockSize()),
                0u);
    };
    ddb.inspect = [](Event& e) {
      const CDsmccDdb** views = nullptr;
      unsigned count = 0;
      ASSERT_EQ(e.manager->getSection(&views, &count, e.key, 0), 0u);
      e.count = count;
      e.version = views[0]->getModuleVersion();
      for (unsigned i = 0; i < count; ++i) {
        EXPECT_EQ(views[i]->getBlockNumber(), i);
        uint32_t size = 0;
        const uint8_t* data = views[i]->getBlockData(&size);
        ASSERT_NE(data, nullptr);
        e.data.insert(e.data.end(), data, data + size);
      }
    };
  }
  void subscribe() {
    ASSERT_EQ(server_->subscribe(kSectionDsmccDii, &dii, kCarouselPid), 0u);
    ASSERT_EQ(server_->subscribe(kSectionDsmccDdb, &ddb, kCarouselPid), 0u);
  }
  void unsubscribe() {
    server_->unsubscribe(kSectionDsmccDii, &dii, kCarouselPid);
    server_->unsubscribe(kSectionDsmccDdb, &ddb, kCarouselPid);
  }
  Recorder dii, ddb;

 private:
  CSectionServer* server_;
};

Bytes module_text(size_t n) {
  Bytes m;
  for (size_t k = 0; k < n; ++k) m.push_back(static_cast<uint8_t>("QUARN-DOWNLOAD-MODULE"[k % 21]));
  return m;
}

TEST(DsmccManagers, CollectTsgensCarouselOnceOnEveryFault) {
  const auto spec = tsgen::default_preset(1'800'000'000);
  const Bytes expected = module_text(10000);
  for (const char* fault : {"", "stale-version", "beyond-count", "short-block", "adaptation"}) {
    SCOPED_TRACE(fault);
    tsgen::GenerateOptions options;
    options.seconds = 8;
    options.media = false;
    options.faults.carousel_fault = fault;
    auto stream = tsgen::generate_transport_stream(spec, 2, options);  // BS-1 carries the carousel
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    Rig rig(Bytes{});
    Carousel carousel(&rig.server);
    carousel.subscribe();
    // In pieces of a second: the module table of a DII reaches the DDB manager (through the
    // dispatcher) before the blocks of later repetitions arrive, as at the broadcast's pace.
    rig.feed_stream(stream.data, 8, {&carousel.dii, &carousel.ddb});
    EXPECT_EQ(carousel.dii.count(CEventDispatcher::kUpdate), 1u);  // later DIIs repeat the transaction
    const auto events = carousel.ddb.events();
    ASSERT_EQ(events.size(), 1u);  // one announcement, however often the blocks come again
    EXPECT_EQ(events[0].count, 3u);
    EXPECT_EQ(events[0].data, expected);
    carousel.unsubscribe();
  }
}

std::vector<std::pair<uint16_t, Bytes>> carousel_sections(uint32_t transaction, const std::vector<tsgen::CarouselModule>& listed,
                                                          const std::vector<tsgen::CarouselModule>& sent, uint16_t block_size) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  out.push_back({kCarouselPid, tsgen::dii(transaction, 1, block_size, listed)});
  for (const auto& m : sent)
    for (auto& s : tsgen::ddb(1, block_size, m)) out.push_back({kCarouselPid, s});
  return out;
}

// Delivers the parts one after another, letting the dispatcher apply each DII first.
void deliver(CSectionServer& server, Carousel& c, const std::vector<std::vector<std::pair<uint16_t, Bytes>>>& parts,
             std::vector<std::unique_ptr<quarn::receiver_probe::FileDemuxer>>& keep) {
  for (const auto& part : parts) {
    server.unsetPDLayer();
    keep.push_back(std::make_unique<quarn::receiver_probe::FileDemuxer>(packetize(part),
                                                                        quarn::receiver_probe::FileDemuxer::Options{}));
    ASSERT_EQ(server.setPDLayer(keep.back().get()), 0u);
    keep.back()->start();
    keep.back()->wait_done();
    server.removeEventAtEventObserver(&c.dii);
    server.removeEventAtEventObserver(&c.ddb);
  }
}

TEST(DsmccManagers, ANewModuleVersionRestartsTheModule) {
  const tsgen::CarouselModule v1{7, 1, module_text(3000), {}}, v2{7, 2, Bytes(2500, 0x42), {}};
  Rig rig(Bytes{});
  Carousel c(&rig.server);
  c.subscribe();
  std::vector<std::unique_ptr<quarn::receiver_probe::FileDemuxer>> keep;
  auto info1 = carousel_sections(1, {v1}, {}, 1000), blocks1 = carousel_sections(1, {v1}, {v1}, 1000);
  auto info2 = carousel_sections(2, {v2}, {}, 1000), blocks2 = carousel_sections(2, {v2}, {v2}, 1000);
  deliver(rig.server, c, {info1, blocks1, blocks1, info2, blocks2}, keep);
  const auto events = c.ddb.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data, v1.data);
  EXPECT_EQ(events[0].version, 1);
  EXPECT_EQ(events[1].data, v2.data);
  EXPECT_EQ(events[1].version, 2);
  EXPECT_EQ(events[1].count, 3u);
  c.unsubscribe();
  rig.server.unsetPDLayer();
  rig.server.setPDLayer(rig.demux.get());
}

std::vector<std::string> g_log;
void capture(const char* line) { g_log.emplace_back(line); }

TEST(DsmccManagers, RefusesOversizedTablesAndModulesAndDropsUnlistedBlocks) {
  Rig rig(Bytes{});
  Carousel c(&rig.server);
  c.subscribe();
  ISectionManager* m = rig.server.proxy(kSectionDsmccDdb)->findManager(kCarouselPid);
  auto* ddb = static_cast<CDsmccDdbManager*>(m);
  std::vector<DsmccModule> many(257, DsmccModule{1, 1, 100});
  EXPECT_EQ(rig.server.setModuleInfo(kCarouselPid, many.data(), 257, 1000), kSectionNoSlot);
  EXPECT_EQ(m->setModuleInfo(many.data(), 257, 1000), kSectionNoSlot);

  g_log.clear();
  SectionLog_setSink(capture);
  const tsgen::CarouselModule small{1, 1, module_text(2500), {}}, huge{2, 1, module_text(1000), {}},
      big{3, 1, module_text(1000), {}}, stray{9, 1, module_text(1000), {}};
  // Module 2 claims 4 GiB (over a million blocks), module 3 twenty MiB (over the carousel's
  // memory): both refused, module 1 still collects, and blocks of module 9 (not listed) are dropped.
  DsmccModule table[] = {{1, 1, 2500}, {2, 1, 0xFFFFFFFFu}, {3, 1, 20u << 20}};
  std::vector<std::unique_ptr<quarn::receiver_probe::FileDemuxer>> keep;
  std::vector<std::pair<uint16_t, Bytes>> blocks;
  for (const auto* mod : {&huge, &big, &stray, &small})
    for (auto& s : tsgen::ddb(1, 1000, *mod)) blocks.push_back({kCarouselPid, s});
  ASSERT_EQ(m->setModuleInfo(table, 3, 1000), 0u);
  deliver(rig.server, c, {blocks}, keep);
  SectionLog_setSink(nullptr);
  auto events = c.ddb.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].key, 1);
  EXPECT_EQ(events[0].data, small.data);
  EXPECT_EQ(ddb->slotsInUse(), 1u);
  EXPECT_LE(ddb->bytesInUse(), CDsmccDdbManager::kMaxCarouselBytes);
  bool huge_logged = false, big_logged = false;
  for (const auto& l : g_log) {
    huge_logged = huge_logged || l.find("module 0x0002 refused") != std::string::npos;
    big_logged = big_logged || l.find("module 0x0003 refused") != std::string::npos;
  }
  EXPECT_TRUE(huge_logged);
  EXPECT_TRUE(big_logged);
  uint32_t n = 0;
  EXPECT_EQ(ddb->getNumberOfBlocks(&n, 1), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(ddb->getNumberOfBlocks(&n, 9), kSectionNotFound);

  // A block size of 0 is refused without dividing by it.
  DsmccModule zero[] = {{1, 2, 2500}};
  ASSERT_EQ(m->setModuleInfo(zero, 1, 0), 0u);
  const tsgen::CarouselModule small2{1, 2, module_text(2500), {}};
  std::vector<std::pair<uint16_t, Bytes>> blocks2;
  for (auto& s : tsgen::ddb(1, 1000, small2)) blocks2.push_back({kCarouselPid, s});
  deliver(rig.server, c, {blocks2}, keep);
  EXPECT_EQ(c.ddb.events().size(), 1u);
  m->release();
  c.unsubscribe();
  rig.server.unsetPDLayer();
  rig.server.setPDLayer(rig.demux.get());
}

}  // namespace
