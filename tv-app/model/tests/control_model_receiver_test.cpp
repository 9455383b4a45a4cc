// ControlModel with a recording receiver engine, inside a private network namespace with no
// usable interface (so the search manager's start fails with reason 4 and nothing leaves the
// test): construction order and the tuner module, re-creation replaying the settings cache,
// termination, the receiving-status cautions, and the parental and volume settings.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/model/control_model.h"
#include "tv-app/network-tuner/native_transport_impl.h"

namespace {

using mirsk::ControlModel;
using quarn::testing::wait_for;

// Every test hands this one name to the namespace macro as its first statement, before a model
// exists, so that the model's networking starts inside the namespace.
constexpr const char* kInside = "QUARN_MODEL_RECEIVER_NETNS";

// The text log that the expectations compare. Both methods hold the lock, so entries may be added
// from a thread other than the test's.
struct Log {
  std::mutex lock;
  std::vector<std::string> ops;
  void add(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    ops.push_back(std::move(s));
  }
  // Swapping empties the log, so an expectation covers only the calls made since the previous
  // take(). Tests also call it just to drop the entries of construction.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(ops);
    return out;
  }
};

// Records each call with the fields the model fills; answers from a table by type id.
class RecordingReceiver : public IReceiverControl {
 public:
  // Both arguments are kept as references: an answer changed in the middle of a test applies at
  // once to the live receiver, and both objects must outlive it.
  RecordingReceiver(Log& log, std::map<int, uint32_t>& answers) : log_(log), answers_(answers) {}
  uint32_t init() override { return log("init"); }
  uint32_t term() override { return log("term"); }
  uint32_t addObserver(IVelmoraObserver* o) override {
    observer = o;
    return log("addObserver");
  }
  uint32_t removeObserver(IVelmoraObserver*) override { return log("removeObserver"); }
  // The output field is filled only when the table answers 0, so a refused read leaves the
  // parameter as the model made it. The values 1234 and 12 are fixed; a PIN or age set earlier is
  // not read back.
  uint32_t get(IReceiverParam* p) override {
    const uint32_t rc = answer(p->getType());
    if (rc == 0 && p->getType() == 209) static_cast<CReceiverParentalPin*>(p)->pin = 1234;
    if (rc == 0 && p->getType() == 210) static_cast<CReceiverParentalAge*>(p)->age = 12;
    log_.add("get " + std::to_string(p->getType()));
    return rc;
  }
  // Builds one line from the type id and the fields under test, for example "set 244 0.500000 2"
  // for volume 0.5 on player 2. The line is logged before the answer is looked up, so refused
  // calls appear in the log too.
  uint32_t set(IReceiverParam* p) override {
    std::string s = "set " + std::to_string(p->getType());
    switch (p->getType()) {
      // The pointer differs from run to run, so it is stored for a direct comparison and the
      // logged line stays a plain "set 243".
      case 243: transport = static_cast<CReceiverTunerModule*>(p)->transport; break;
      case 244: s += " " + std::to_string(static_cast<CReceiverVolume*>(p)->volume) + " " +
                     std::to_string(static_cast<CReceiverVolume*>(p)->player); break;
      case 235: s += " " + std::to_string(static_cast<CReceiverMute*>(p)->mute) + " " +
                     std::to_string(static_cast<CReceiverMute*>(p)->player); break;
      // Of the rectangles only the width of rects[1] is logged, so a test must give that one a
      // distinctive width.
      case 217: s += " kind " + std::to_string(static_cast<CReceiverSurface*>(p)->kind) + " w " +
                     std::to_string(static_cast<CReceiverSurface*>(p)->rects[1].width); break;
      case 209: s += " " + std::to_string(static_cast<CReceiverParentalPin*>(p)->pin) + " " +
                     std::to_string(static_cast<CReceiverParentalPin*>(p)->reevaluate); break;
      case 210: s += " " + std::to_string(static_cast<CReceiverParentalAge*>(p)->age); break;
      case 232: s += " " + std::to_string(static_cast<CReceiverSegmentChange*>(p)->state) + " " +
                     std::to_string(static_cast<CReceiverSegmentChange*>(p)->flag); break;
      case 206: s += " " + std::to_string(static_cast<CReceiverDualMono*>(p)->output); break;
      case 205: s += " " + std::to_string(static_cast<CReceiverAudioEs*>(p)->index); break;
      case 241: s += " " + std::to_string(static_cast<CReceiverFilePath*>(p)->kind) + " " +
                     static_cast<CReceiverFilePath*>(p)->path + " " +
                     std::to_string(static_cast<CReceiverFilePath*>(p)->size); break;
      case 246: s += " " + std::to_string(static_cast<CReceiverCloudRecPlayMode*>(p)->flag); break;
      default: break;
    }
    log_.add(s);
    return answer(p->getType());
  }
  uint32_t execute(IReceiverParam* p) override {
    log_.add("execute " + std::to_string(p->getType()));
    // Type 311 is decided by the PIN alone and bypasses the answer table. The accepted PIN is the
    // one that get() reports for type 209, so the two must change together.
    if (p->getType() == 311)
      return static_cast<CReceiverParentalUnlock*>(p)->pin == 1234 ? 0 : 0x80000000u;
    return answer(p->getType());
  }
  IVelmoraObserver* observer = nullptr;
  void* transport = nullptr;

 private:
  uint32_t log(const char* op) {
    log_.add(op);
    return 0;
  }
  // A type missing from the table counts as success, so tests enter only the refusals and erase an
  // entry to make the type succeed again.
  uint32_t answer(int type) {
    auto it = answers_.find(type);
    return it == answers_.end() ? 0 : it->second;
  }
  Log& log_;
  std::map<int, uint32_t>& answers_;
};

// State shared by successive receivers. As it outlives each of them, one log shows the old
// receiver's teardown followed by the new one's creation. The last pointer is valid only until
// destroyReceiver deletes that receiver.
struct Engine {
  Log log;
  std::map<int, uint32_t> answers;
  std::atomic<int> live{0};
  RecordingReceiver* last = nullptr;
};

// Creates receivers over one shared Engine. Ownership ends in destroyReceiver, which deletes the
// object, so live is the number of receivers created and not yet handed back.
class RecordingFactory : public mirsk::ReceiverFactory {
 public:
  explicit RecordingFactory(Engine& e) : e_(e) {}
  IReceiverControl* createReceiver(ReceiverCreateParam& p) override {
    // The line holds type, flag and standard in that order: a model of type 260 gives "create 260
    // 0 2", one of type 259 "create 259 0 0".
    e_.log.add("create " + std::to_string(p.type) + " " + std::to_string(p.flag) + " " +
               std::to_string(p.standard));
    ++e_.live;
    e_.last = new RecordingReceiver(e_.log, e_.answers);
    return e_.last;
  }
  void destroyReceiver(IReceiverControl* r) override {
    e_.log.add("destroy");
    --e_.live;
    delete r;
  }

 private:
  Engine& e_;
};

// Counts the delegate callbacks in atomics, so they can be read while another thread reports. The
// failure reason starts at -1 to tell "not called" from a reported reason.
struct Device : mirsk::DeviceDelegate {
  std::atomic<int> found{0}, timeOver{0}, disconnected{0}, uncommunicatable{0};
  std::atomic<int> failedReason{-1};
  void deviceFound() override { ++found; }
  void deviceSearchTimeOver() override { ++timeOver; }
  void deviceConnectionFailed(void*, int reason) override { failedReason = reason; }
  void deviceDisconnected(void*) override { ++disconnected; }
  void deviceUncommunicatable(void*) override { ++uncommunicatable; }
};

// The notifications of one name, as (user info) dictionaries.
struct Posts {
  // The registered callback captures this object's address, so a Posts must stay where it was
  // built for as long as it is registered.
  explicit Posts(const char* name) {
    id = quarn::NotificationCenter::default_center().add_observer(
        name, nullptr, [this](const quarn::Notification& n) {
          std::lock_guard<std::mutex> g(lock);
          const quarn::Dictionary* d = n.user_info.dictionary();
          // A notification without a dictionary is stored as an empty one, so count() equals the
          // number of posts whatever they carry.
          infos.push_back(d ? *d : quarn::Dictionary{});
        });
  }
  // Unregistering comes first, while the mutex and the vector that the callback uses still exist.
  ~Posts() { quarn::NotificationCenter::default_center().remove_observer(id); }
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return infos.size();
  }
  // Returns a copy, which the caller can read without the lock while further posts arrive.
  std::vector<quarn::Dictionary> get() {
    std::lock_guard<std::mutex> g(lock);
    return infos;
  }
  std::mutex lock;
  std::vector<quarn::Dictionary> infos;
  quarn::NotificationCenter::ObserverId id;
};

// The engine and the delegate are fixture members while the models are locals of the test body, so
// a model is destroyed before the objects it points to. GoogleTest builds a new fixture per test,
// so log and answers start empty.
class ModelReceiver : public ::testing::Test {
 protected:
  // The server always counts as ready here, which decides the type that recreateVelmora picks. The
  // factory function builds a new RecordingFactory per call, but all of them write to the same
  // engine_.
  std::unique_ptr<ControlModel> make(int32_t type = 260) {
    ControlModel::Options o;
    o.streamSourceType = type;
    o.deviceDelegate = &device_;
    o.isServerReady = [] { return true; };
    return ControlModel::create(o, [this] { return std::make_unique<RecordingFactory>(engine_); });
  }
  Engine engine_;
  Device device_;
};

TEST_F(ModelReceiver, ConstructionBindsTheTransportAsTunerModule) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto m = make(260);
  ASSERT_TRUE(m);
  // At construction the play mode (246) is sent before the tuner module (243). Re-creation
  // reverses this: the module comes right after addObserver and 246 ends the replay.
  EXPECT_EQ(engine_.log.take(), (std::vector<std::string>{"create 260 0 2", "init", "addObserver",
                                                          "set 246 0", "set 243"}));
  ASSERT_TRUE(engine_.last);
  // The receiver keeps a void pointer, so the cast to the interface matters: an interface
  // subobject may lie at another address than the whole transport object.
  EXPECT_EQ(engine_.last->transport, static_cast<INativeTransport*>(m->nativeTransport()));
  EXPECT_TRUE(engine_.last->observer);
  EXPECT_EQ(m->currentStreamSourceType(), 260);
  EXPECT_TRUE(m->getServiceProvider());
  EXPECT_EQ(device_.failedReason.load(), 4);  // no usable interface in this namespace
  // When the factory function yields null, create returns a null model, so callers have to test
  // the result.
  EXPECT_FALSE(ControlModel::create(ControlModel::Options{}, [] { return nullptr; }));
}

TEST_F(ModelReceiver, TunnelModeWithoutAPairedTunerConstructs) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  // Neither a delegate nor a server-ready function is set, so this also shows that construction
  // works without them.
  ControlModel::Options o;
  o.streamSourceType = 259;
  o.inLocal = false;
  o.upnpPort = 50001;
  auto m = ControlModel::create(o, [this] { return std::make_unique<RecordingFactory>(engine_); });
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->isLocal());
  EXPECT_FALSE(m->nativeTransport()->getIsLocal());
  EXPECT_EQ(m->nativeTransport()->getUpnpPort(), 50001);
  EXPECT_EQ(engine_.log.take().front(), "create 259 0 0");
}

// A stored "UDN" in tunnel mode: the paired tuner's identifier enters the device finder's
// table (with the description URL on the tunnelled UPnP port); local mode reads no "UDN".
TEST_F(ModelReceiver, TunnelModeWithAStoredUdnSetsTheServerInfo) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto& defaults = quarn::UserDefaults::standard();
  // The standard defaults are shared, and the identifier has to be stored before create() because
  // the model takes it from there while being built.
  defaults.set("UDN", std::string("uuid:paired-tuner"));
  ControlModel::Options o;
  o.streamSourceType = 259;
  o.inLocal = false;
  o.upnpPort = 50002;
  auto m = ControlModel::create(o, [this] { return std::make_unique<RecordingFactory>(engine_); });
  // The local model is built while "UDN" is still stored; only then does its absence from the
  // local finder show that the mode, not a missing key, makes the difference.
  auto local = make(260);
  // The key is removed before the first ASSERT, because a failing ASSERT leaves the function at
  // once and would keep the key for later tests.
  defaults.remove("UDN");
  ASSERT_TRUE(m);
  ASSERT_TRUE(local);
  std::shared_ptr<DevFinder> finder, localFinder;
  ASSERT_EQ(m->nativeTransport()->getDevFinder(finder), 0u);
  ASSERT_EQ(local->nativeTransport()->getDevFinder(localFinder), 0u);
  ASSERT_TRUE(finder && localFinder);
  DevFinder::DmsDevice device{};
  // getDevice answers 0 when the identifier is in the table and another value when it is not.
  EXPECT_EQ(finder->getDevice("uuid:paired-tuner", device), 0);
  EXPECT_NE(localFinder->getDevice("uuid:paired-tuner", device), 0);
}

TEST_F(ModelReceiver, RecreationReplaysTheCacheInOrder) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto m = make(260);
  ASSERT_TRUE(m);
  engine_.log.take();
  // Before any setting: the zeroed cache.
  ASSERT_TRUE(m->remakeReceiverControlWithStreamSourceType(259));
  // The old receiver is fully torn down before the new one is created, so two never exist
  // together. The module is bound before any cached setting is replayed. The replayed PIN carries
  // the flag 1, while a direct clearParentalPin sends 0.
  EXPECT_EQ(engine_.log.take(),
            (std::vector<std::string>{"removeObserver", "term", "destroy",
                                      "create 259 0 0", "init", "addObserver", "set 243",
                                      "set 232 13 1", "set 244 0.000000 2", "set 235 0 2",
                                      "set 217 kind 1 w 0", "set 217 kind 2 w 0",
                                      "set 217 kind 3 w 0", "set 205 0", "set 206 0", "set 207",
                                      "set 208", "set 209 0 1", "set 210 0", "set 246 0"}));
  EXPECT_EQ(m->segmentSelectMode(), 1);
  // The same type again: nothing.
  EXPECT_TRUE(m->remakeReceiverControlWithStreamSourceType(259));
  EXPECT_TRUE(engine_.log.take().empty());
  // Two creations and one destruction leave one receiver; the repeated request created none.
  EXPECT_EQ(engine_.live.load(), 1);

  // Volume and mute are set for player 1, yet the replay below sends both to player 2: the cache
  // keeps the value, not the player.
  m->setVolume(0.5f, 1);
  m->setMute(true, 1);
  // Only the middle rectangle is 640 wide, so "w 640" in the replay shows that rects[1] was filled
  // from it.
  m->setVideoOutputPosition(nullptr, {0, 0, 10, 10}, {0, 0, 640, 360}, {0, 0, 10, 10}, 0, true);
  m->setPlayEsIndexOnMultiAudioEs(2);
  m->clearParentalPin();
  EXPECT_EQ(m->setDualMonoMode(3), 0u);
  engine_.log.take();
  // recreateVelmora: an MPEG-2 original with the server ready wants 259 (current); else 260.
  EXPECT_TRUE(m->recreateVelmora(true));
  EXPECT_TRUE(engine_.log.take().empty());
  ASSERT_TRUE(m->recreateVelmora(false));
  const auto ops = engine_.log.take();
  // Three teardown calls (0 to 2), four creation calls (3 to 6) and thirteen replayed settings (7
  // to 19) make 20. A setting added to the replay shifts the indexes used below.
  ASSERT_EQ(ops.size(), 20u);
  EXPECT_EQ(ops[3], "create 260 0 2");
  EXPECT_EQ(ops[8], "set 244 0.500000 2");
  EXPECT_EQ(ops[9], "set 235 1 2");
  EXPECT_EQ(ops[10], "set 217 kind 1 w 640");  // a one-segment position replays as full segment
  EXPECT_EQ(ops[13], "set 205 2");
  EXPECT_EQ(ops[14], "set 206 3");
  EXPECT_EQ(ops[17], "set 209 -1 1");  // the cleared PIN, now with the notify flag
  EXPECT_EQ(m->currentStreamSourceType(), 260);
  EXPECT_EQ(m->nextSelectChannelDualMonoMode(), 3);
}

TEST_F(ModelReceiver, TermOnceThenNothingReachesTheEngine) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto m = make(260);
  ASSERT_TRUE(m);
  engine_.log.take();
  m->term();
  EXPECT_EQ(engine_.log.take(), (std::vector<std::string>{"removeObserver", "term", "destroy"}));
  EXPECT_EQ(engine_.live.load(), 0);
  EXPECT_TRUE(m->finalizing());
  // A second term() has to be harmless: the empty log at the end of the test covers this call and
  // all those after it.
  m->term();
  EXPECT_FALSE(m->remakeReceiverControlWithStreamSourceType(259));
  // The operations that call the receiver without testing for one answer -1 and call nothing.
  EXPECT_EQ(m->setVolume(1.0f, 2), 0xFFFFFFFFu);
  EXPECT_EQ(m->setMute(true, 2), 0xFFFFFFFFu);
  EXPECT_EQ(m->setSegmentChange(13, true), 0xFFFFFFFFu);
  EXPECT_EQ(m->setAudioDelay(5), 0xFFFFFFFFu);
  EXPECT_EQ(m->repaintVideo(), 0xFFFFFFFFu);
  EXPECT_EQ(m->setPlayEsIndexOnMultiVideoEs(1), 0xFFFFFFFFu);
  // The results after termination are not uniform: setAreaCode gives 0x80000000 instead of -1, and
  // setDualMonoMode still answers 0 with no receiver left.
  EXPECT_EQ(m->setAreaCode(23), 0x80000000u);
  EXPECT_EQ(m->setParentalPin(1), 0xFFFFFFFFu);
  EXPECT_EQ(m->setDualMonoMode(2), 0u);
  EXPECT_FALSE(m->setCloudRecPlayMode(true));
  uint64_t pcr = 7;
  EXPECT_EQ(m->getPcr(&pcr), -1);
  EXPECT_TRUE(engine_.log.take().empty());
  // Destroys the model here, in the terminated state, so the destructor is exercised after an
  // explicit term().
  m.reset();
}

TEST_F(ModelReceiver, ReceivingStatusesGiveTheirCautions) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  // Declared outside the loop, so posts add up over the cases and each case compares with its own
  // starting count.
  Posts cautions(mirsk::kVelmoraInformationCaution);
  // The expected caution per status. Lost and refused connections share main code 32 and differ
  // only in IsServerError; a busy tuner has code 512, no such key and no disconnection.
  struct Case {
    NativeTransportImpl::ReceivingStatusType_t type;
    int mainCode;
    int serverError;  // -1: no such key
    int disconnected;
  } cases[] = {{NativeTransportImpl::kTunerBusy, 512, -1, 0},
               {NativeTransportImpl::kConnectionLost, 32, 0, 1},
               {NativeTransportImpl::kStreamRefused, 32, 1, 1}};
  for (const Case& c : cases) {
    // The delegate outlives the models of the loop, so its counter is reset. The model is made
    // anew because a handled disconnection stops its transport.
    device_.disconnected = 0;
    auto m = make(260);
    ASSERT_TRUE(m);
    NativeTransportImpl& t = *m->nativeTransport();
    t.setPassDisconnect(true);  // the transport keeps its control point
    const size_t before = cautions.count();
    t.streamRecvError(c.type, NativeTransportImpl::kStreamReception);
    // The report may reach the observer later than the call returns, hence the wait. Asserting
    // here also guarantees that back() below has an element.
    ASSERT_TRUE(wait_for([&] { return cautions.count() == before + 1; }, 5)) << c.type;
    const quarn::Dictionary d = cautions.get().back();
    EXPECT_EQ(d.at("MainCode").to_integer(), c.mainCode);
    EXPECT_EQ(d.at("InfoType").to_integer(), 3);
    if (c.serverError < 0) EXPECT_EQ(d.count("IsServerError"), 0u);
    else EXPECT_EQ(d.at("IsServerError").to_bool(), c.serverError == 1);
    // Read without a further wait, so the delegate must have been told by the time the caution can
    // be seen.
    EXPECT_EQ(device_.disconnected.load(), c.disconnected) << c.type;
    if (c.disconnected) {
      // The handled disconnection stopped the transport: later reports reach nobody.
      t.streamRecvError(c.type, NativeTransportImpl::kStreamReception);
      // The absence of a post cannot be waited for as a condition, so the test gives a late one
      // 200 ms to show up.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(cautions.count(), before + 1);
    }
  }
}

TEST_F(ModelReceiver, PassedDisconnectionStillPostsButStopsNothing) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto m = make(260);
  ASSERT_TRUE(m);
  Posts cautions(mirsk::kVelmoraInformationCaution);
  m->setPassTunerDisconnect(true);
  // Called directly on the model, so the caution is expected on return, with no wait. With passing
  // switched on, the delegate is not told.
  m->Disconnected(true);
  EXPECT_EQ(cautions.count(), 1u);
  EXPECT_EQ(device_.disconnected.load(), 0);
  // The transport still reports (it was not stopped).
  m->nativeTransport()->streamRecvError(NativeTransportImpl::kTunerBusy,
                                        NativeTransportImpl::kStreamReception);
  EXPECT_TRUE(wait_for([&] { return cautions.count() == 2; }, 5));
}

TEST_F(ModelReceiver, ParentalAndVolumeSettings) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto m = make(260);
  ASSERT_TRUE(m);
  Posts volume(mirsk::kControlModelOutputVolumeDidChangeNotification);
  // Unlock: the right PIN sets the flag, a wrong one leaves it.
  EXPECT_EQ(m->unlockParental(1), 0x80000000u);
  EXPECT_FALSE(m->parentalUnlocked());
  EXPECT_EQ(m->unlockParental(1234), 0u);
  EXPECT_TRUE(m->parentalUnlocked());
  // Setting the age clears it even when the engine refuses.
  engine_.answers[210] = 0x80000001u;
  EXPECT_EQ(m->setParentalAge(30), 0x80000001u);
  EXPECT_FALSE(m->parentalUnlocked());
  // The cache takes the age even though the engine refused it, so a later re-creation would replay
  // 30.
  EXPECT_EQ(m->setValueCache().parentalAgeSetting, 30);
  // A failed read leaves the caller's value alone.
  uint8_t age = 99;
  EXPECT_EQ(m->getParentalAge(&age), 0x80000001u);
  EXPECT_EQ(age, 99);
  int16_t pin = 5;
  EXPECT_EQ(m->getParentalPin(&pin), 0u);
  EXPECT_EQ(pin, 1234);
  engine_.log.take();
  EXPECT_EQ(m->clearParentalPin(), 0u);
  EXPECT_EQ(engine_.log.take(), std::vector<std::string>{"set 209 -1 0"});
  EXPECT_EQ(m->setValueCache().parentalPinSetting, -1);
  // Volume: a refused value posts nothing but is cached; an accepted one posts.
  engine_.answers[244] = 0x80000001u;
  EXPECT_EQ(m->setVolume(0.25f, 2), 0x80000001u);
  EXPECT_EQ(volume.count(), 0u);
  // 0.25 is exactly representable in a float, so comparing for equality is sound here.
  EXPECT_EQ(m->setValueCache().volume, 0.25f);
  engine_.answers.erase(244);
  EXPECT_EQ(m->setVolume(0.75f, 2), 0u);
  EXPECT_EQ(m->setMute(true, 2), 0u);
  // One post comes from the accepted volume and one from the mute, which uses the same
  // notification; the refused 0.25 added none.
  EXPECT_EQ(volume.count(), 2u);
  // Kept for the interface only.
  EXPECT_EQ(m->deleteNvram(), 0x80000005u);
}

TEST_F(ModelReceiver, FilePathCloudModeAndTheInterfaceOnlySettings) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  auto m = make(260);
  ASSERT_TRUE(m);
  engine_.log.take();
  // The file path is passed whole and its result unchanged.
  engine_.answers[241] = 0x80000003u;
  EXPECT_EQ(m->setFilePath(2, "/tmp/x", 7), 0x80000003u);
  // The cloud-recording play mode is YES only for an engine answer of 0.
  EXPECT_TRUE(m->setCloudRecPlayMode(true));
  engine_.answers[246] = 0x80000001u;
  EXPECT_FALSE(m->setCloudRecPlayMode(false));
  EXPECT_EQ(engine_.log.take(), (std::vector<std::string>{"set 241 2 /tmp/x 7", "set 246 1", "set 246 0"}));
  // Kept for the interface: no call reaches the engine.
  EXPECT_EQ(m->setCaptionView(nullptr, 1), 0u);
  // Filled with 7 beforehand, so a write by the model would show in the element checked below.
  int32_t results[2] = {7, 7};
  const uint16_t networks[2] = {4, 6};
  EXPECT_EQ(m->executeBmlOperateRam(1, networks, results), 0x80000005u);
  EXPECT_EQ(results[0], 7);
  EXPECT_EQ(m->deleteNvram(1, networks), 0x80000005u);
  EXPECT_EQ(m->setBmlFirstRequiredInfo("m", "h", "ua", "uah", "imei", true), 0x80000005u);
  EXPECT_EQ(m->setBmlOutputPosition(nullptr, {}, {}, {}, 0, true), 0x80000005u);
  EXPECT_EQ(m->setStoragePath("/tmp/s", "/tmp/c"), 0x80000005u);
  EXPECT_TRUE(engine_.log.take().empty());
  m->term();
  // After term() this setter answers 0x80000000, not the -1 that setVolume and its like give.
  EXPECT_EQ(m->setFilePath(2, "/tmp/x", 7), 0x80000000u);
}

// With the real receiver engine: the engine has no cloud-recording play mode, so the model's
// set at creation and on request answers NO; the file path is accepted and ignored.
TEST(ModelWithEngine, CloudModeRefusedFilePathAccepted) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  ControlModel::Options o;
  o.streamSourceType = 260;
  // Asks for the mode already at creation. The refusal is not fatal: create() must still return a
  // model.
  o.isCloudRecPlayMode = true;
  o.isServerReady = [] { return true; };
  auto m = ControlModel::create(o);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->setCloudRecPlayMode(true));
  EXPECT_EQ(m->setFilePath(0, "/tmp/none", 0), 0u);
  m->term();
}

}  // namespace
