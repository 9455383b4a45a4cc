// The core factory: creation order, look-up by kind, unwinding of a failed initialisation, the
// hand-down of the PD layer and its undo, and the teardown order against queued section events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/receiver-probe/file_demuxer.h"
#include "tools/tsgen/sections.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/sections/tests/section_server_fixture.h"

namespace {

// The component id expected in each slot. Ids have gaps and the last two are swapped, so an id is
// not a slot index: id 10 sits in slot 7, and id 21 in slot 18.
constexpr int32_t kSlotIds[CCoreAribFactory::kSlotCount] = {0, 1, 2, 3, 4, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 21};

TEST(CoreFactory, CreatesEveryKindInSlotOrderAndFindsThemByKind) {
  CCoreAribFactory* f = CCoreAribFactory::create(2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getVantorStandard(), 2);
  ASSERT_EQ(f->initialize(), 0u);
  EXPECT_EQ(f->initialize(), 0xC0030008u);  // a second initialize changes nothing
  for (uint32_t i = 0; i < CCoreAribFactory::kSlotCount; ++i) {
    CCoreComponentBase* c = f->getCoreComponentAtIndex(i);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->type().componentId, kSlotIds[i]) << i;
    EXPECT_EQ(c->type().coreType, 0);
    ASSERT_NE(c->getInterface(), nullptr);
    // The interface handed to callers must report the same kind as the component behind it,
    // because look-up by kind returns the interface.
    EXPECT_TRUE(c->getInterface()->type().sameKind(c->type()));
  }
  ICoreComponentBase* out = nullptr;
  // Id 21 sits in the last slot although it was created after 22; the name is not compared.
  ASSERT_EQ(f->getCoreComponentInterfaceWithType(CCoreComponentType(0, 21, "whatever"), &out), 0u);
  EXPECT_EQ(out, f->getCoreComponentAtIndex(18)->getInterface());
  EXPECT_STREQ(out->type().name, "CoreArib::PesHandler::Subtitle");
  ASSERT_EQ(f->getCoreComponentInterfaceWithType(CCoreComponentType(0, 10, ""), &out), 0u);
  EXPECT_STREQ(out->type().name, "CoreArib::TotReceiver");
  // The first kind has an id that no slot holds. The second has a known id but another core type,
  // so a match needs both numbers.
  for (const CCoreComponentType& t : {CCoreComponentType(0, 23, "x"), CCoreComponentType(1, 2, "CoreArib::Service")}) {
    // The pointer starts out non-null, so finding null afterwards proves that the failed look-up
    // wrote it.
    out = reinterpret_cast<ICoreComponentBase*>(1);
    EXPECT_EQ(f->getCoreComponentInterfaceWithType(t, &out), 0xC0030002u);
    EXPECT_EQ(out, nullptr);
  }
  // Finalising tears down the components and the section server but keeps the factory object,
  // which can still be queried until release.
  f->finalize();
  EXPECT_FALSE(f->initialized());
  EXPECT_EQ(f->sectionServer(), nullptr);
  f->release();
}

// Components that log what the factory does to them.
std::vector<std::string> g_log;
// The id whose creation function returns null; -1 matches none. It is shared by the tests, so a
// test sets it before it initialises a factory.
int g_fail_at = -1;

class Logged : public CCoreComponentBase {
 public:
  explicit Logged(int32_t id) : CCoreComponentBase(CCoreComponentType(0, id, "logged"), make, destroy) {}
  uint32_t init() override {
    g_log.push_back("init " + std::to_string(type().componentId));
    return CCoreComponentBase::init();
  }
  uint32_t fin() override {
    g_log.push_back("fin " + std::to_string(type().componentId));
    return CCoreComponentBase::fin();
  }
  void release() override {
    g_log.push_back("release " + std::to_string(type().componentId));
    // The object is gone after this, so the log entry has to be written first.
    delete this;
  }
  uint32_t setPDLayer(IPDLayer*) override {
    g_log.push_back("set " + std::to_string(type().componentId));
    return 0xC0030001u;  // refused: the factory goes on
  }
  uint32_t unsetPDLayer() override {
    g_log.push_back("unset " + std::to_string(type().componentId));
    return 0;
  }

 private:
  class Face : public CCoreInterfaceOf<ICoreComponentBase, Logged> {
    using CCoreInterfaceOf::CCoreInterfaceOf;
  };
  static ICoreComponentBase* make(CCoreComponentBase* c) { return new Face(static_cast<Logged*>(c)); }
  static uint32_t destroy(ICoreComponentBase* i) {
    delete i;
    return 0;
  }
};

// The creation table holds plain function pointers, which cannot carry an id. The id is therefore
// a template argument, giving one function per component.
template <int I>
CCoreComponentBase* create_logged(CCoreAribFactory*, CSectionServer* server) {
  // The section server must already exist when the first component is created.
  EXPECT_NE(server, nullptr);
  if (I == g_fail_at) return nullptr;
  return new Logged(I);
}

template <int... I>
std::vector<CoreComponentCreateFunc> logged_table(std::integer_sequence<int, I...>) {
  // Expands to one function per id, from 0 to 18, so in this table an id equals its slot index.
  return {create_logged<I>...};
}

TEST(CoreFactory, FailedCreationUnwindsAndALaterInitializeStartsAfresh) {
  auto table = logged_table(std::make_integer_sequence<int, CCoreAribFactory::kSlotCount>());
  CCoreAribFactory* f = CCoreAribFactory::create(0);
  f->useCreationTable(table.data());
  g_log.clear();
  g_fail_at = 2;
  EXPECT_EQ(f->initialize(), 0xC003000Au);
  // Components 0 and 1 were up when creation of 2 failed. They are undone in creation order, each
  // one finished and released before the next. Component 2 leaves no entry because it was never
  // constructed.
  EXPECT_EQ(g_log, (std::vector<std::string>{"init 0", "init 1", "fin 0", "release 0", "fin 1", "release 1"}));
  EXPECT_FALSE(f->initialized());
  EXPECT_EQ(f->sectionServer(), nullptr);
  EXPECT_EQ(f->getCoreComponentAtIndex(0), nullptr);

  g_log.clear();
  g_fail_at = -1;
  ASSERT_EQ(f->initialize(), 0u);
  // One init entry per slot and nothing else, so the second attempt carried no leftovers from the
  // failed one.
  EXPECT_EQ(g_log.size(), size_t{CCoreAribFactory::kSlotCount});
  EXPECT_NE(f->sectionServer(), nullptr);

  // Every component is asked although each refuses; the section server accepts the layer.
  quarn::receiver_probe::FileDemuxer layer({}, {});
  g_log.clear();
  EXPECT_EQ(f->setPDLayer(&layer), 0u);
  EXPECT_EQ(g_log.size(), size_t{CCoreAribFactory::kSlotCount});
  EXPECT_EQ(g_log.front(), "set 0");
  EXPECT_EQ(f->pdLayer(), &layer);
  g_log.clear();
  EXPECT_EQ(f->unsetPDLayer(), 0u);
  EXPECT_EQ(g_log.front(), "unset 0");
  EXPECT_EQ(f->pdLayer(), nullptr);
  f->finalize();
  f->release();
}

// A layer without a section demuxer: the section server refuses it.
class NoDemuxer : public quarn::receiver_probe::FileDemuxer {
 public:
  NoDemuxer() : FileDemuxer({}, {}) {}
  // Fails the one query that the section server depends on; the rest behaves like the file
  // demuxer.
  uint32_t queryIPDSectionDemuxer(IPDSectionDemuxer**) override { return 0xC0010002u; }
};

TEST(CoreFactory, ARefusedLayerIsUndoneInEveryComponent) {
  auto table = logged_table(std::make_integer_sequence<int, CCoreAribFactory::kSlotCount>());
  CCoreAribFactory* f = CCoreAribFactory::create(0);
  f->useCreationTable(table.data());
  g_fail_at = -1;
  ASSERT_EQ(f->initialize(), 0u);
  NoDemuxer layer;
  g_log.clear();
  // The layer's own error code comes back unchanged.
  EXPECT_EQ(f->setPDLayer(&layer), 0xC0010002u);
  // The log holds one entry per component and each is an unset. No component was offered the
  // layer, so the section server is asked before them, and the undo still reaches all of them.
  ASSERT_EQ(g_log.size(), size_t{CCoreAribFactory::kSlotCount});
  for (uint32_t i = 0; i < CCoreAribFactory::kSlotCount; ++i) EXPECT_EQ(g_log[i].substr(0, 6), "unset ");
  EXPECT_EQ(f->pdLayer(), nullptr);
  f->finalize();
  f->release();
}

// Events still queued for a component's listener when the factory is finalised are never
// delivered to the released component (AddressSanitizer and ThreadSanitizer watch this).
TEST(CoreFactory, FinalizeWithEventsStillQueued) {
  core_test::Part part;
  // The times are a second apart, so the 400 tables differ from one another.
  for (int i = 0; i < 400; ++i) part.push_back({0x0014, quarn::tsgen::tot(1700000000 + i, {})});
  const core_test::Bytes ts = sections_test::packetize(part);
  for (int round = 0; round < 3; ++round) {
    CCoreAribFactory* f = CCoreAribFactory::create(0);
    ASSERT_EQ(f->initialize(), 0u);
    quarn::receiver_probe::FileDemuxer layer(ts, {});
    ASSERT_EQ(f->setPDLayer(&layer), 0u);
    ICoreComponentBase* face = nullptr;
    ASSERT_EQ(f->getCoreComponentInterfaceWithType(CCoreComponentType(0, 10, ""), &face), 0u);
    auto* tot = static_cast<ICoreAribTotReceiver*>(face);
    int seen = 0;
    // The observer writes to a local of this round, so a note delivered after the round has ended
    // would touch a dead variable.
    tot->getNotificationCenter()->addObserver([](void* n, IUNotification*) { ++*static_cast<int*>(n); }, &seen, 0);
    ASSERT_EQ(tot->startReceive(), 0u);
    layer.start();
    // This waits for the layer to have played its stream, not for the listeners to have handled
    // the events.
    layer.wait_done();
    f->unsetPDLayer();
    f->finalize();  // while the dispatcher still has TOT events queued
    f->release();
    // The layer outlives the factory: it is detached first, then the factory goes, and only then
    // is the layer stopped.
    layer.stop();
  }
}

}  // namespace
