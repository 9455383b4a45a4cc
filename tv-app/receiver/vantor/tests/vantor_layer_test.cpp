// The Vantor layer object over the real core factory: creation and teardown with a component
// missing, the queries, the platform layer set twice, and the busy status as the preference
// manager sees it.
#include <gtest/gtest.h>

#include <vector>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/core/standin_component.h"
#include "tv-app/receiver/core/tests/core_fixture.h"
#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/vantor/vantor_layer.h"
#include "tv-app/receiver/vantor/stream_information.h"
#include "tv-app/receiver/vantor/vantor_downloader.h"
#include "tv-app/receiver/vantor/vantor_preference_manager.h"
#include "tv-app/receiver/vantor/vantor_presentation.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace {

// Hands the caller a layer with one reference, to be given back with release(). The cast to the
// concrete class opens the methods the tests need beyond the interface, such as busyStatus and
// useCoreFactoryMaker.
CVantorLayer* newLayer() {
  IVantorLayer* layer = nullptr;
  EXPECT_EQ(VantorRoot::createVantorLayer(&layer), 0u);
  return static_cast<CVantorLayer*>(layer);
}

// A creation table whose service data storage slot makes a component of another kind, so the
// preference manager finds no storage.
CCoreComponentBase* makeNotStorage(CCoreAribFactory*, CSectionServer*) {
  return CCoreStandinComponent::create(99, "not the storage");
}
// At namespace scope, so the array is still there after factoryWithoutStorage has returned.
CoreComponentCreateFunc g_table[CCoreAribFactory::kSlotCount];
// Chooses which fault factoryWithoutStorage builds in. It is a global because the maker is a plain
// function that receives only the standard.
bool g_fail_creation = false;
CCoreComponentBase* makeNothing(CCoreAribFactory*, CSectionServer*) { return nullptr; }
ICoreFactory* factoryWithoutStorage(VantorStandard standard) {
  // Starts from the real creation functions on each call, so slot 4 is the only one that differs
  // and nothing is left from the run before.
  for (uint32_t i = 0; i < CCoreAribFactory::kSlotCount; ++i) g_table[i] = CCoreAribFactory::s_createFuncs_[i];
  g_table[4] = g_fail_creation ? makeNothing : makeNotStorage;
  CCoreAribFactory* f = CCoreAribFactory::create(standard);
  f->useCreationTable(g_table);
  return f;
}

// Each pointer starts as a non-null dummy, so the null check proves that the query wrote to it;
// one starting at null would pass even if the query left it alone. The dummies are never
// dereferenced.
void expectNoObjects(CVantorLayer* layer) {
  IVantorPreferenceManager* prefs = reinterpret_cast<IVantorPreferenceManager*>(1);
  EXPECT_EQ(layer->queryPreferenceManager(&prefs), 0xC0040003u);
  EXPECT_EQ(prefs, nullptr);
  IVantorChannelScanner* scanner = reinterpret_cast<IVantorChannelScanner*>(1);
  EXPECT_EQ(layer->queryChannelScannerInterface(&scanner), 0xC0040003u);
  EXPECT_EQ(scanner, nullptr);
  IVantorLiveStream* live = reinterpret_cast<IVantorLiveStream*>(1);
  EXPECT_EQ(layer->queryLiveStreamInterface(&live), 0xC0040003u);
  EXPECT_EQ(live, nullptr);
}

// The count goes 1, 2, 1, 0. The last release ends the layer, so nothing may use it afterwards.
TEST(VantorLayer, ReferenceCountsAndRootUseCount) {
  CVantorLayer* layer = newLayer();
  EXPECT_EQ(layer->getRefCount(), 1u);
  EXPECT_EQ(layer->addRef(), 2u);
  EXPECT_EQ(layer->release(), 1u);
  EXPECT_EQ(VantorRoot::initialize(nullptr), 0u);
  EXPECT_EQ(VantorRoot::finalize(), 0u);
  EXPECT_EQ(VantorRoot::createVantorLayer(nullptr), 0xC0040004u);
  EXPECT_EQ(layer->release(), 0u);
}

TEST(VantorLayer, InitializeFailsAndUnwindsWhenAComponentIsMissing) {
  for (bool failCreation : {false, true}) {
    SCOPED_TRACE(failCreation);
    g_fail_creation = failCreation;
    CVantorLayer* layer = newLayer();
    // Must come before initialize, which is where the maker is called to build the core factory.
    layer->useCoreFactoryMaker(factoryWithoutStorage);
    // A missing kind fails the live stream's component look-up (0xC004000A); a creation that
    // fails fails the factory's initialize. Either way nothing is left behind.
    EXPECT_EQ(layer->initialize(0), failCreation ? 0xC003000Au : 0xC004000Au);
    EXPECT_EQ(layer->getNotificationCenter(), nullptr);
    EXPECT_EQ(layer->coreFactory(), nullptr);
    expectNoObjects(layer);
    core_test::PartsLayer pd(100);
    // A platform layer is refused while there is no core factory to give it to.
    EXPECT_EQ(layer->setPDLayer(&pd), 0xC0040005u);
    // Finalizing after a failed initialize still answers 0, so a caller can use one teardown path
    // for both outcomes.
    EXPECT_EQ(layer->finalize(), 0u);
    layer->release();
  }
  // Put back to the default, so a later test that uses factoryWithoutStorage does not inherit the
  // failing creation.
  g_fail_creation = false;
}

TEST(VantorLayer, QueriesSetPDLayerTwiceAndFinalize) {
  CVantorLayer* layer = newLayer();
  ASSERT_EQ(layer->initialize(0), 0u);
  // The second call is refused and the layer stays usable, as the queries below show.
  EXPECT_EQ(layer->initialize(0), 0xC0040008u);
  ASSERT_NE(layer->getNotificationCenter(), nullptr);
  uint32_t type = 44;
  EXPECT_EQ(layer->getNotificationCenter()->addObserver([](void*, IUNotification*) {}, nullptr, type), 0u);
  // 44 was accepted above; 45 lies outside the types this center knows and is refused.
  type = 45;
  EXPECT_EQ(layer->getNotificationCenter()->addObserver([](void*, IUNotification*) {}, nullptr, type),
            kUNotificationNoType);

  EXPECT_EQ(layer->queryBoardScannerInterface(nullptr), 0xC0040004u);
  EXPECT_EQ(layer->queryPreferenceManager(nullptr), 0xC0040004u);
  IVantorPreferenceManager* prefs = nullptr;
  ASSERT_EQ(layer->queryPreferenceManager(&prefs), 0u);
  ASSERT_NE(prefs, nullptr);
  // One reference is the layer's and one the caller's, so after the caller's release the count is
  // 1 and the object lives on.
  EXPECT_EQ(prefs->getRefCount(), 2u);
  EXPECT_EQ(prefs->release(), 1u);
  // Every object the layer made is handed out with a counted reference.
  auto expectCounted = [](auto* object) {
    // An ASSERT in a lambda leaves only the lambda, not the test; here it keeps a null object from
    // being dereferenced on the next line.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getRefCount(), 2u);
    object->release();
  };
  IVantorDownloader* downloader = nullptr;
  ASSERT_EQ(layer->queryDownloaderInterface(&downloader), 0u);
  expectCounted(downloader);
  IVantorBoardScanner* board = nullptr;
  ASSERT_EQ(layer->queryBoardScannerInterface(&board), 0u);
  expectCounted(board);
  IVantorChannelScanner* channels = nullptr;
  ASSERT_EQ(layer->queryChannelScannerInterface(&channels), 0u);
  expectCounted(channels);
  IVantorLiveStream* live = nullptr;
  ASSERT_EQ(layer->queryLiveStreamInterface(&live), 0u);
  IVantorPresentation* presentation = nullptr;
  // The presentation and the stream information are reached through the live stream, not the
  // layer, so live is kept until both have been queried. Its own count is still 2 at the end, so
  // handing them out added no reference to it.
  ASSERT_EQ(live->queryPresentationInterface(&presentation), 0u);
  expectCounted(presentation);
  IVantorStreamInformation* information = nullptr;
  ASSERT_EQ(live->queryStreamInformationInterface(&information), 0u);
  ASSERT_NE(information, nullptr);
  information->release();
  expectCounted(live);

  core_test::PartsLayer first(100), second(100);
  EXPECT_EQ(layer->setPDLayer(nullptr), 0xC0040004u);
  EXPECT_EQ(layer->unsetPDLayer(), 0u);  // none set
  ASSERT_EQ(layer->setPDLayer(&first), 0u);
  // The answer is 0 although the second layer is ignored, so the return value does not tell which
  // one is in use; the factory's pointer below does. To change layers, call unsetPDLayer first.
  EXPECT_EQ(layer->setPDLayer(&second), 0u);  // kept the first
  auto* factory = static_cast<CCoreAribFactory*>(layer->coreFactory());
  EXPECT_EQ(factory->pdLayer(), &first);
  EXPECT_TRUE(layer->hasPDLayer());
  EXPECT_EQ(layer->unsetPDLayer(), 0u);
  EXPECT_FALSE(layer->hasPDLayer());
  // Unsetting has to clear the factory's pointer as well as the layer's own state, or the core
  // would keep using a platform layer that its owner may destroy.
  EXPECT_EQ(factory->pdLayer(), nullptr);

  EXPECT_EQ(layer->finalize(), 0u);
  // After finalize the queries answer as they do after a failed initialize, while the layer object
  // itself lives until the release below.
  expectNoObjects(layer);
  EXPECT_EQ(layer->release(), 0u);
}

CVantorChannel* channel(uint16_t sid) {
  auto* c = new CVantorChannel();
  c->service_id = sid;
  return c;
}

// Follows one list through refusal, storing, copying and clearing, then checks the three location
// codes and where the prefecture code is kept.
TEST(VantorPreferenceManager, ListsAreTheStoragesAndReplacingWaitsForTheBusyStatus) {
  CVantorLayer* layer = newLayer();
  ASSERT_EQ(layer->initialize(0), 0u);
  IVantorPreferenceManager* face = nullptr;
  ASSERT_EQ(layer->queryPreferenceManager(&face), 0u);
  auto* prefs = static_cast<CVantorPreferenceManager*>(face);

  CUList out;
  out.initialize(true);
  EXPECT_FALSE(prefs->hasChannelList(0));
  // A broadcast type the storage keeps no list for; an empty list copies nothing.
  EXPECT_EQ(prefs->copyChannelList(7, &out), 0xC0040007u);
  EXPECT_EQ(prefs->copyChannelList(0, &out), 0u);
  EXPECT_EQ(out.getSize(), 0u);

  CUList list;
  list.initialize(true);
  list.addObjectAtLast(channel(0x0400));
  list.addObjectAtLast(channel(0x0588));
  // An activity holds the status: the list is not replaced.
  ASSERT_EQ(layer->busyStatus()->setVantorStatusToStart(), 0u);
  // The status has a single holder and does not nest: a second start is refused with 0xC0040023,
  // and one stop frees it.
  EXPECT_EQ(layer->busyStatus()->setVantorStatusToStart(), 0xC0040023u);
  // The refusal here is 0xC0040008, not the 0xC0040023 of the status itself, so callers have to
  // check for a different code.
  EXPECT_EQ(prefs->setChannelList(0, &list), 0xC0040008u);
  EXPECT_FALSE(prefs->hasChannelList(0));
  layer->busyStatus()->setVantorStatusToStop();
  ASSERT_EQ(prefs->setChannelList(0, &list), 0u);
  EXPECT_TRUE(prefs->hasChannelList(0));

  IUList* stored = nullptr;
  // getChannelList hands out the storage's own list rather than a copy, so the lock is held while
  // the list is read.
  ASSERT_EQ(prefs->lockChannelList(0), 0u);
  ASSERT_EQ(prefs->getChannelList(0, &stored), 0u);
  ASSERT_NE(stored, nullptr);
  // The storage has a list object of its own, so the caller's list need not stay alive after
  // setChannelList.
  EXPECT_NE(stored, &list);
  EXPECT_EQ(stored->getSize(), 2u);
  EXPECT_EQ(prefs->unlockChannelList(0), 0u);

  ASSERT_EQ(prefs->copyChannelList(0, &out), 0u);
  // The earlier copies left out empty, so both records come from this call.
  ASSERT_EQ(out.getSize(), 2u);
  EXPECT_EQ(static_cast<CVantorChannel*>(out.getLastObject())->service_id, 0x0588);
  EXPECT_NE(out.getFirstObject(), stored->getFirstObject());  // copies, not the stored records

  EXPECT_EQ(prefs->clearChannelList(0), 0u);
  // A fresh list, because out already holds two records and could not show that nothing was
  // copied.
  CUList more;
  more.initialize(true);
  EXPECT_EQ(prefs->copyChannelList(0, &more), 0u);  // a list with nothing in it
  EXPECT_EQ(more.getSize(), 0u);

  eAreaCode area = 0;
  ASSERT_EQ(prefs->getAreaCode(&area), 0u);
  EXPECT_EQ(area, kAreaCodeUnset);
  ASSERT_EQ(prefs->setAreaCode(23), 0u);
  ASSERT_EQ(prefs->getAreaCode(&area), 0u);
  EXPECT_EQ(area, 23);
  EXPECT_EQ(prefs->getRegionCode(nullptr), 0xC0040004u);
  // Starts at -1 so that the 0 read back is known to come from the call; prefecture below does the
  // same.
  eRegionCode region = -1;
  EXPECT_EQ(prefs->getRegionCode(&region), 0u);
  EXPECT_EQ(region, 0);
  EXPECT_EQ(prefs->setRegionCode(5), 0u);
  EXPECT_EQ(prefs->getRegionCode(&region), 0u);
  EXPECT_EQ(region, 5);
  // The prefecture code is the superimposed-text handler's own.
  ePrefectureCode prefecture = -1;
  EXPECT_EQ(prefs->getPrefectureCode(&prefecture), 0u);
  EXPECT_EQ(prefecture, 0);
  EXPECT_EQ(prefs->setPrefectureCode(13), 0u);
  EXPECT_EQ(prefs->getPrefectureCode(&prefecture), 0u);
  EXPECT_EQ(prefecture, 13);
  // The null pointer is answered with 0xC0050005 here, while getRegionCode answers 0xC0040004.
  EXPECT_EQ(prefs->getPrefectureCode(nullptr), 0xC0050005u);
  ICoreComponentBase* found = nullptr;
  ASSERT_EQ(layer->coreFactory()->getCoreComponentInterfaceWithType(CTextSuperPesHandler::s_componentType_, &found),
            0u);
  ePrefectureCode held = 0;
  // The 13 set through the preference manager is read straight from the handler, so a value kept
  // only in the manager would fail here.
  ASSERT_EQ(static_cast<ICoreTextSuperPesHandler*>(found)->getPrefectureCode(&held), 0u);
  EXPECT_EQ(held, 13);

  // The caller's reference goes back before finalize takes the layer's objects down.
  prefs->release();
  layer->finalize();
  layer->release();
}

}  // namespace
