// ControlModel's receiver side: construction with its receiver, transport and connection
// manager, receiver re-creation with the settings cache replayed, termination, the
// connection manager's and the transport's callbacks, and the receiver settings.
#include <cstdio>
#include <cstring>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/epg_item.h"
#include "tv-app/model/recording_stores.h"
#include "tv-app/model/tuner_clients.h"
#include "tv-app/network-tuner/native_transport_impl.h"

namespace mirsk {

namespace {

// Two failure values are in use when no receiver is published: some setters answer this one and
// others answer kMinusOne. A caller testing for failure should compare with 0 and not with one of
// the two.
constexpr uint32_t kNoReceiver = 0x80000000u;
constexpr uint32_t kMinusOne = 0xFFFFFFFFu;  // -1 as the engine's 32-bit result
constexpr int32_t kTypeFullsegOnly = 260;

// Wraps the engine's table as a ReceiverFactory and takes ownership of it: the destructor destroys
// the table, so nobody else may. It is held by shared_ptr, and each receiver's deleter keeps a
// reference, so the table outlives the receivers made from it.
class ClientMainControlFactory : public ReceiverFactory {
 public:
  explicit ClientMainControlFactory(ClientMainControl* table) : table_(table) {}
  ~ClientMainControlFactory() override { ClientMainControl::destroy(table_); }
  IReceiverControl* createReceiver(ReceiverCreateParam& param) override {
    return table_->createReceiver(param);
  }
  void destroyReceiver(IReceiverControl* receiver) override { table_->destroyReceiver(receiver); }

 private:
  ClientMainControl* table_;
};

// Turns edges into origin and size: left 100, top 50, right 740, bottom 410 gives (100, 50, 640,
// 360).
CURect rectOf(const RectPoint& r) { return CURect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// One entry of the "deviceList" that DeviceListChanged posts. The keys are what observers look up,
// so renaming one here breaks them without a compile error.
quarn::Dictionary deviceInfo(const TunerDevice& d) {
  return {{"modelName", d.modelName()},
          {"serialNumber", d.serialNumber()},
          {"udn", d.udn()},
          {"networkInterface", d.networkInterface()},
          {"friendlyName", d.friendlyName()}};
}

}  // namespace

// Answers null when the engine gives no table, which ControlModel::create then treats as its own
// failure.
std::unique_ptr<ReceiverFactory> makeClientMainControl() {
  ClientMainControl* table = ClientMainControl::create();
  if (!table) return nullptr;
  return std::make_unique<ClientMainControlFactory>(table);
}

// The engine's observer: hands each note to the model on the calling (task) thread.
class VelmoraObserver : public IVelmoraObserver {
 public:
  explicit VelmoraObserver(ControlModel* model) : model_(model) {}
  int32_t notify(const IVelmoraNote* note) override {
    // Loaded once into a local, so a detach() between the test and the call cannot turn the
    // pointer null halfway. After detach the note is dropped and answered with 0.
    ControlModel* model = model_.load();
    return model ? model->notify(note) : 0;
  }
  // The model has ended: a receiver that outlived it reaches it no more.
  void detach() { model_.store(nullptr); }

 private:
  // Atomic because term() clears it on one thread while a receiver may be notifying on another.
  std::atomic<ControlModel*> model_;
};

ControlModel::ControlModel() = default;

// Works on collaborators handed in as raw pointers, which the model does not own. No factory,
// transport implementation or receiver is made here, so a setting sent through such a model gets a
// failure value until a receiver is published.
ControlModel::ControlModel(ConnectionManager* connectionManager, TunerSettingsClient* serviceProvider,
                           TunerTransportClient* transport)
    : connectionManager_(connectionManager), serviceProvider_(serviceProvider), transport_(transport) {}

// Builds the whole model in dependency order: factory, transport, receiver, clients over the
// transport, connection manager, then callbacks. It answers null if the factory is missing or
// fails, or if a saved UDN finds no service provider. A receiver that could not be made does not
// fail it; the model then exists without one.
std::unique_ptr<ControlModel> ControlModel::create(const Options& o, FactoryMaker factory) {
  std::unique_ptr<ControlModel> m(new ControlModel());
  m->mIsCloudRecPlayMode = o.isCloudRecPlayMode;
  m->clientMainControl_ = factory ? factory() : nullptr;
  if (!m->clientMainControl_) return nullptr;
  m->mNativeTransport = std::make_unique<NativeTransportImpl>();
  // Needs clientMainControl_ from above, and must come before setCloudRecPlayMode and
  // setTunerModule, which both act on the published receiver and quietly do nothing without one.
  m->publishReceiver(m->makeReceiver(o.streamSourceType, o.enableFullsegBML));
  m->deviceDelegate_ = o.deviceDelegate;
  m->isServerReady_ = o.isServerReady;
  m->setCloudRecPlayMode(m->mIsCloudRecPlayMode);

  NativeTransportImpl& t = *m->mNativeTransport;
  m->transportLink_ = std::make_unique<TransportLink>(t);
  m->settingsClient_ = std::make_unique<ProviderSettingsClient>(t);
  m->tunerClient_ = std::make_unique<TransportTunerClient>(t);
  // serviceProvider_, transport_ and connectionManager_ are plain aliases of the objects owned
  // here, the same members the other constructor fills from outside.
  m->serviceProvider_ = m->settingsClient_.get();
  m->transport_ = m->tunerClient_.get();
  m->mConnectionManager = BZSearchManager::create();
  m->connectionManager_ = m->mConnectionManager.get();
  m->mConnectionManager->setServiceObserverDelegate(m.get());
  m->mConnectionManager->setConnectionDelegate(m.get());
  const uint8_t id[16] = {};
  t.initialize(id, o.inLocal, o.hostPort);
  t.setUpnpPort(o.upnpPort);
  if (o.tunerConnectionState) t.setTunerConnectionStateQuery(o.tunerConnectionState);
  m->mConnectionManager->setNativeTransportImpl(m->transportLink_.get());
  m->mConnectionManager->setCloudRecPlayMode(m->mIsCloudRecPlayMode);
  // Set before setTunerModule, which prints this type in its log line.
  m->currentStreamSourceType_.store(o.streamSourceType);
  m->setTunerModule();
  // The model is passed as an opaque pointer and comes back as `self`, so the transport must stop
  // calling before the model goes; the destructor runs term() for that, before it frees the
  // transport.
  t.setTunerStatusCallBack(m.get(), [](void* self, const NativeTransportImpl::_TunerStatus& s) {
    onTunerStatus(self, &s);
  });
  t.setBatteryStatusCallBack(m.get(), [](void* self, int8_t charging, int32_t percent, int32_t milliVolt) {
    if (self) static_cast<ControlModel*>(self)->batteryStatusArrived(charging != 0, percent, milliVolt);
  });
  t.setReceivingStatusCallBack(m.get(), [](void* self, NativeTransportImpl::ReceivingStatusType_t type,
                                           NativeTransportImpl::CommandType_t command) {
    onReceivingStatus(self, type, command);
  });
  m->currentStreamSourceType_.store(o.streamSourceType);
  m->finalizing_ = false;
  m->storageState_ = 0;
  m->inLocal_ = o.inLocal;
  startRecordingStores();
  ReservationItemManager::sharedInstance();
  if (!o.inLocal) {
    const std::optional<std::string> udn = quarn::UserDefaults::standard().string("UDN");
    // A missing key and an empty string are treated alike: no server is announced and creation
    // goes on.
    if (const std::string* text = udn ? &*udn : nullptr; text && !text->empty()) {
      std::shared_ptr<IServiceProvider> provider = m->getServiceProvider();
      if (!provider) return nullptr;
      char location[64];
      // The port is the one given to setUpnpPort above, so the two must stay equal. The buffer
      // holds the longest int: 17 + 11 + 16 characters and the terminator make 45 of 64.
      snprintf(location, sizeof location, "http://127.0.0.1:%d/description.xml", int(o.upnpPort));
      provider->asServiceEventObserver()->setServerInfo(text->c_str(), location);
    }
  }
  m->parentalUnlocked_.store(false);
  return m;
}

ControlModel::~ControlModel() {
  term();
  // The manager goes before the transport it was handed.
  mConnectionManager.reset();
  // The link was built on a reference to the transport, so it has to go first.
  transportLink_.reset();
  mNativeTransport.reset();
}

// The receiver ends (its observer removed, term, destroyed by the factory, which the deleter
// keeps) when its last reference goes; `ended` is then set.
std::shared_ptr<IReceiverControl> ControlModel::makeReceiver(int32_t type, bool enableFullsegBML) {
  // The second field is a 0/1 flag for fullseg BML. The third is 2 for type 260 and 0 for any
  // other, so type 259 without BML gives {259, 0, 0}.
  ReceiverCreateParam param{type, uint8_t(enableFullsegBML ? 1 : 0), type == kTypeFullsegOnly ? 2 : 0};
  IReceiverControl* receiver = clientMainControl_->createReceiver(param);
  if (!receiver) {
    fprintf(stderr, "receiver model: no receiver of type %d\n", type);
    return nullptr;
  }
  fprintf(stderr, "receiver model: receiver init answers 0x%08X\n", receiver->init());
  // Made once and shared by later receivers; re-creation adds the same observer to the next
  // receiver.
  if (!velmoraObserver_) velmoraObserver_ = std::make_shared<VelmoraObserver>(this);
  receiver->addObserver(velmoraObserver_.get());
  // A fresh end marker for each receiver. Reusing one would leave `done` set from the receiver
  // before, and retireReceiver would no longer wait.
  auto ended = std::make_shared<ReceiverEnd>();
  receiverEnd_ = ended;
  std::shared_ptr<ReceiverFactory> factory = clientMainControl_;
  std::shared_ptr<VelmoraObserver> observer = velmoraObserver_;
  // The captures are what make a late end work: factory and observer stay alive although the model
  // may have dropped both in term(). The observer is removed before term, and destroyReceiver
  // comes last because r is still used until then.
  return std::shared_ptr<IReceiverControl>(receiver, [factory, observer, ended](IReceiverControl* r) {
    r->removeObserver(observer.get());
    fprintf(stderr, "receiver model: receiver term answers 0x%08X\n", r->term());
    factory->destroyReceiver(r);
    {
      // Set under the lock so that a waiter cannot test `done`, miss the change and then sleep
      // through the notification.
      std::lock_guard<std::mutex> g(ended->lock);
      ended->done = true;
    }
    ended->cv.notify_all();
  });
}

// Answers a copy taken under the lock, so the caller can use the receiver without holding it, and
// the receiver cannot end during the call. Keep the copy for one call only: retireReceiver waits
// for it. The result is null before creation, during a switch and after term.
std::shared_ptr<IReceiverControl> ControlModel::currentReceiver() const {
  std::lock_guard<std::mutex> g(receiverLock_);
  return receiverControl_;
}

// The slot should be empty when this is called. Overwriting a last reference would run the
// receiver's whole ending inside receiverLock_, and skip the wait in retireReceiver.
void ControlModel::publishReceiver(std::shared_ptr<IReceiverControl> receiver) {
  std::lock_guard<std::mutex> g(receiverLock_);
  receiverControl_ = std::move(receiver);
}

// Takes the receiver out (readers find none from now on) and waits until it has ended: the
// readers of other threads hold it for one call each, and the next receiver of the shared
// stream layer may be made only once this one is gone.
void ControlModel::retireReceiver() {
  std::shared_ptr<IReceiverControl> old;
  std::shared_ptr<ReceiverEnd> ended;
  {
    // Receiver and end marker leave together under one lock, so the wait below is for the receiver
    // just taken out.
    std::lock_guard<std::mutex> g(receiverLock_);
    old = std::move(receiverControl_);
    ended = std::move(receiverEnd_);
  }
  if (!old) return;
  // If this was the last reference, the deleter runs right here and the wait below returns at
  // once. Otherwise it runs on the thread that lets go last.
  old.reset();
  if (!ended) return;
  std::unique_lock<std::mutex> g(ended->lock);
  // The wait is bounded, so a call stuck in the engine delays the caller but cannot hang it. When
  // the bound passes, only a message is written and the caller goes on.
  if (!ended->cv.wait_for(g, kReceiverEndBound, [&] { return ended->done; }))
    fprintf(stderr, "receiver model: a call still holds the old receiver after %lld s\n",
            static_cast<long long>(kReceiverEndBound.count()));
}

// Hands the transport to the current receiver as its tuner. Each new receiver needs this again, so
// both create and the re-creation call it.
void ControlModel::setTunerModule() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return;
  CReceiverTunerModule module;
  module.transport = static_cast<INativeTransport*>(mNativeTransport.get());
  const uint32_t rc = receiver->set(&module);
  fprintf(stderr, "receiver model: receiver %d created through ClientMainControl; set 243 answered %u\n",
          currentStreamSourceType_.load(), rc);
}

// Stays null when there is no transport or the transport fills nothing in; callers must test it.
std::shared_ptr<IServiceProvider> ControlModel::getServiceProvider() {
  std::shared_ptr<IServiceProvider> provider;
  if (mNativeTransport) mNativeTransport->getServiceProvider(provider);
  return provider;
}

bool ControlModel::remakeReceiverControlWithStreamSourceType(int32_t type) {
  // One re-creation at a time: a switch on the main thread and the reconnection's switch on
  // Control's worker may both come here.
  std::lock_guard<std::mutex> remaking(remakeLock_);
  // The receiver is only tested here and not kept in a local. A named copy would hold the old
  // receiver through retireReceiver, and the wait would run to its full bound.
  if (finalizing_.load() || !currentReceiver()) return false;
  // The same type counts as success without touching the receiver, so this cannot be used to force
  // a fresh one.
  if (type == currentStreamSourceType_.load()) return true;
  retireReceiver();
  // Tested again because term() may have set finalizing_ during the wait. It sets the flag before
  // asking for remakeLock_, so the switch stops here instead of making a receiver that would be
  // ended at once.
  if (finalizing_.load() || !clientMainControl_) return false;
  publishReceiver(makeReceiver(type, false));
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  // When no receiver could be made the old one is already gone. The type is left unchanged, and
  // further calls end at the first check.
  if (!receiver) return false;
  // Stored before setTunerModule, whose log line prints it.
  currentStreamSourceType_.store(type);
  setTunerModule();
  // Besides telling the new receiver, this puts segmentSelectMode_ to 1.
  setSegmentChange(13, true);
  // The cache, each value once, results ignored.
  const SetValueCache c = setValueCache();
  CReceiverVolume volume;
  volume.volume = c.volume;
  volume.player = 2;
  receiver->set(&volume);
  CReceiverMute mute;
  mute.mute = c.mute ? 1 : 0;
  mute.player = 2;
  receiver->set(&mute);
  CReceiverSurface video;
  video.kind = 1;
  video.target = c.videoOutputPosition.surface;
  video.rects[0] = rectOf(c.videoOutputPosition.src_crop);
  video.rects[1] = rectOf(c.videoOutputPosition.dst_position);
  video.rects[2] = rectOf(c.videoOutputPosition.dst_crop);
  video.value = uint16_t(c.videoOutputPosition.angle);
  receiver->set(&video);
  // Kind 2 is the subtitle and 3 the text super, the same numbers their setters send. Captions use
  // only the first rectangle, the destination.
  for (int kind : {2, 3}) {
    const SurfaceFullsegCaption& s =
        kind == 2 ? c.fullsegSubtitleOutputPosition : c.fullsegTextSuperOutputPosition;
    CReceiverSurface caption;
    caption.kind = kind;
    caption.target = s.surface;
    caption.rects[0] = rectOf(s.dst_position);
    caption.captionLayout = s.layout;
    receiver->set(&caption);
  }
  CReceiverAudioEs audio;
  audio.index = uint8_t(c.playEsIndexOnMultiAudioEs);
  receiver->set(&audio);
  CReceiverDualMono dual;
  dual.output = c.dualMonoSetting;
  receiver->set(&dual);
  CReceiverSubtitle subtitle;
  subtitle.selection = uint8_t(c.subtitleSetting);
  receiver->set(&subtitle);
  CReceiverTextSuper textSuper;
  textSuper.selection = uint8_t(c.textSuperSetting);
  receiver->set(&textSuper);
  CReceiverParentalPin pin;
  pin.pin = c.parentalPinSetting;
  pin.reevaluate = 1;
  receiver->set(&pin);
  CReceiverParentalAge age;
  // The cache holds 255 for no limit, and the cast makes it the -1 that clearParentalAge sends.
  age.age = int8_t(c.parentalAgeSetting);
  receiver->set(&age);
  setCloudRecPlayMode(mIsCloudRecPlayMode);
  currentStreamSourceType_.store(type);
  return true;
}

// Picks 259 only when the stream is original MPEG-2 and the server query is set and says ready.
// MPEG-2 with a server that is not ready gets 260, like everything else.
bool ControlModel::recreateVelmora(bool isOriginalMpeg2) {
  const bool ready = isServerReady_ && isServerReady_();
  return remakeReceiverControlWithStreamSourceType(isOriginalMpeg2 && ready ? 259 : 260);
}

// Ends the model in a fixed order: background work, receiver, transport, connection manager. The
// exchange lets only the first call through, so an explicit term() followed by the destructor's is
// harmless.
void ControlModel::term() {
  if (finalizing_.exchange(true)) return;
  {
    // Closed under its lock, so whoever holds that lock finishes before the gate shuts.
    std::lock_guard<std::mutex> g(background_->lock);
    background_->open = false;
  }
  // Blocks that tunnelClosed has queued on the main queue test this flag and return before
  // touching the model.
  alive_->store(false);
  {
    // A re-creation running now finishes first (it finds the model finalizing afterwards).
    std::lock_guard<std::mutex> remaking(remakeLock_);
    retireReceiver();
    // If the wait ran out, the old receiver still has this observer through its deleter; from here
    // on its notes are answered with 0.
    if (velmoraObserver_) velmoraObserver_->detach();
    velmoraObserver_.reset();
    // Drops only the model's reference. A receiver still held elsewhere keeps the factory until it
    // has been destroyed.
    clientMainControl_.reset();
  }
  saveTsInfo();
  setTunerSIMManager(nullptr);
  if (mNativeTransport) {
    mNativeTransport->term();
    mNativeTransport->setStream(nullptr, nullptr);
  }
  if (mConnectionManager) {
    // Delegates are cleared before the manager's term, so nothing it reports while stopping
    // reaches a model that is ending.
    mConnectionManager->setServiceObserverDelegate(nullptr);
    mConnectionManager->setConnectionDelegate(nullptr);
    mConnectionManager->term();
    mConnectionManager.reset();
    // This alias would dangle after the reset; null makes selectDevice do nothing. A manager
    // handed in from outside is not touched, since mConnectionManager is null then.
    connectionManager_ = nullptr;
  }
}

void ControlModel::resetTsInfo() {
  if (mNativeTransport) mNativeTransport->ResetTsDict();
}

void ControlModel::selectDevice(const TunerDevice& device) {
  if (connectionManager_) connectionManager_->selectDevice(device);
}

// Kept in two places: Disconnected reads the model's copy, and the transport gets its own.
void ControlModel::setPassTunerDisconnect(bool pass) {
  passTunerDisconnect_.store(pass);
  if (mNativeTransport) mNativeTransport->setPassDisconnect(pass);
}

void ControlModel::setTunerSIMManager(std::shared_ptr<void> manager) {
  std::lock_guard<std::mutex> hold(simLock_);
  tunerSIMManager_ = std::move(manager);
}

std::shared_ptr<void> ControlModel::tunerSIMManager() {
  std::lock_guard<std::mutex> hold(simLock_);
  return tunerSIMManager_;
}

// ---- callbacks ----

void ControlModel::Connected() {
  // Made before the delegate hears of the device, so a delegate that turns to the guide from
  // within deviceFound comes after this step.
  makeGuideStore();
  fprintf(stderr, "receiver model: the tuner device is connected\n");
  if (deviceDelegate_) deviceDelegate_->deviceFound();
}

// Only reason 4 is passed on as it is; all others become 5, so reason 1 reaches the delegate as 5.
// No device is named.
void ControlModel::ConnectFailed(int reason) {
  if (deviceDelegate_) deviceDelegate_->deviceConnectionFailed(nullptr, reason == 4 ? 4 : 5);
}

void ControlModel::SearchFinished() {
  if (deviceDelegate_) deviceDelegate_->deviceSearchTimeOver();
}

// Posts the given devices as dictionaries with the model as sender. "add" is true for
// kDeviceListAdded alone, so an observer reads every other kind as false.
void ControlModel::DeviceListChanged(int kind, const std::vector<TunerDevice>& devices) {
  quarn::Array list;
  for (const TunerDevice& d : devices) list.emplace_back(deviceInfo(d));
  quarn::NotificationCenter::default_center().post(
      kTunerDeviceListChangedNotification, this,
      quarn::Dictionary{{"add", kind == kDeviceListAdded}, {"deviceList", std::move(list)}});
}


// The same transport steps as in term(), but the transport object and its callbacks stay in place,
// so the model itself goes on living.
void ControlModel::stopTransport() {
  setTunerSIMManager(nullptr);
  if (mNativeTransport) {
    mNativeTransport->term();
    mNativeTransport->setStream(nullptr, nullptr);
  }
}

namespace {
// The screen error of a stalled live stream: "The tuner does not answer."
constexpr uint32_t kStalledStreamCode = 0xE301;
}  // namespace

void ControlModel::postCaution(quarn::Dictionary info) {
  quarn::NotificationCenter::default_center().post(kVelmoraInformationCaution, this, std::move(info));
}

// With passTunerDisconnect_ on, the transport keeps running and the delegate is not told, but the
// caution is still posted. With it off, the transport is stopped before anybody hears of the loss.
void ControlModel::Disconnected(bool serverError) {
  if (!passTunerDisconnect_.load()) stopTransport();
  postCaution({{"InfoType", 3u}, {"MainCode", 32}, {"IsServerError", serverError}, {"Action", 0u}});
  if (!passTunerDisconnect_.load() && deviceDelegate_) deviceDelegate_->deviceDisconnected(nullptr);
}

// Unlike Disconnected, this stops the transport whatever passTunerDisconnect_ says, and posts no
// caution.
void ControlModel::Uncommunicatable() {
  stopTransport();
  if (deviceDelegate_) deviceDelegate_->deviceUncommunicatable(nullptr);
}

void ControlModel::tunnelClosed(uint32_t reason) {
  // The block holds its own reference to the flag, so the test stays valid even when the model has
  // been freed before the main queue gets to it.
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  quarn::DispatchQueue::main().async([this, alive, reason] {
    if (!alive->load()) return;  // the model has gone meanwhile
    VelmoraInformation note;
    note.kind = 1;
    note.code = 48;
    // The reason travels as the subcode: reason 7 arrives in notify as kind 1, code 48, subcode 7.
    note.subcode = int32_t(reason);
    note.isFullseg = 1;
    notify(&note);
  });
}


void ControlModel::onTunerStatus(void* self, const void* status) {
  if (!self || !status) return;
  // `status` is untyped and must point to a NativeTransportImpl::_TunerStatus, as the callback set
  // in create passes. It is converted before the model's own handler sees it.
  static_cast<ControlModel*>(self)->tunerStatusArrived(
      signalStatusOf(*static_cast<const NativeTransportImpl::_TunerStatus*>(status)));
}

void ControlModel::raiseTunerBusyNotification() { postCaution({{"InfoType", 3u}, {"MainCode", 512}, {"Action", 0u}}); }

void ControlModel::onReceivingStatus(void* self, int32_t type, int32_t) {
  auto* m = static_cast<ControlModel*>(self);
  if (!m) return;
  // Busy, stalled and flowing return early because the stream has not ended; falling through would
  // stop the transport through Disconnected.
  if (type == NativeTransportImpl::kTunerBusy) {
    m->raiseTunerBusyNotification();
    return;
  }
  // A stalled live stream is shown over the picture ("the tuner does not answer") while the
  // receiver opens it again, and goes when its bytes come back: no lost tuner.
  if (type == NativeTransportImpl::kStreamStalled || type == NativeTransportImpl::kStreamFlowing) {
    const bool stalled = type == NativeTransportImpl::kStreamStalled;
    std::fprintf(stderr, "app: the live stream %s\n", stalled ? "has stalled" : "flows again");
    // The same code is posted both times: Action 0 brings the message up and 1 takes it away.
    m->postCaution({{"InfoType", 3u}, {"MainCode", kStalledStreamCode}, {"Action", stalled ? 0u : 1u}});
    return;
  }
  // Each of these reads to the viewer as the tuner's loss; which one it was is said here.
  const char* what = type == NativeTransportImpl::kConnectionLost  ? "the connection was lost"
                     : type == NativeTransportImpl::kQueueOverflow ? "the player fell behind and its queue filled"
                                                                  : "the server refused it";
  std::fprintf(stderr, "app: the live stream ended: %s\n", what);
  // IsServerError becomes true only for a refused stream, not for a lost connection or a full
  // queue.
  m->Disconnected(type == NativeTransportImpl::kStreamRefused);
}

// ---- settings ----

uint32_t ControlModel::setOnReceiver(IReceiverParam& param) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  return receiver ? receiver->set(&param) : kMinusOne;
}

uint32_t ControlModel::setAreaCode(uint8_t code) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kNoReceiver;
  CReceiverAreaCode p;
  p.areaCode = code;
  return receiver->set(&p);
}

// segmentSelectMode_ is updated whatever the receiver answers, even without one. States 1, 12 and
// 13 give 1 and all others 0, so 13 gives 1 and 2 gives 0.
uint32_t ControlModel::setSegmentChange(int32_t state, bool isManual) {
  CReceiverSegmentChange p;
  p.state = SegmentState(state);
  p.flag = isManual ? 1 : 0;
  const uint32_t rc = setOnReceiver(p);
  segmentSelectMode_.store(state == 1 || state == 12 || state == 13 ? 1 : 0);
  return rc;
}

// The value is cached before it is sent, so a volume set while a switch has no receiver published
// is still replayed if it comes before the cache is read. The segment is not cached; the replay
// uses player 2.
uint32_t ControlModel::setVolume(float volume, int32_t segment) {
  updateSetValueCache([&](SetValueCache& c) { c.volume = volume; });
  CReceiverVolume p;
  p.volume = volume;
  p.player = uint32_t(segment);
  const uint32_t rc = setOnReceiver(p);
  // Observers are told only of a volume the receiver accepted. setMute posts the same
  // notification, so they must read both values again.
  if (rc == 0)
    quarn::NotificationCenter::default_center().post(kControlModelOutputVolumeDidChangeNotification, this);
  return rc;
}

uint32_t ControlModel::setMute(bool mute, int32_t segment) {
  updateSetValueCache([&](SetValueCache& c) { c.mute = mute; });
  CReceiverMute p;
  p.mute = mute ? 1 : 0;
  p.player = uint32_t(segment);
  const uint32_t rc = setOnReceiver(p);
  if (rc == 0)
    quarn::NotificationCenter::default_center().post(kControlModelOutputVolumeDidChangeNotification, this);
  return rc;
}

uint32_t ControlModel::setAudioDelay(int32_t delay) {
  CReceiverAudioDelay p;
  p.delay = delay;
  return setOnReceiver(p);
}

// Not cached, so a re-created receiver is not given the font by the replay. The same holds for
// setAreaCode and setFilePath.
uint32_t ControlModel::setFont(int32_t kind, const char* path) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kNoReceiver;
  CReceiverFont p;
  p.slot = kind;
  p.path = path;
  return receiver->set(&p);
}

uint32_t ControlModel::setFilePath(int32_t kind, const char* path, uint32_t size) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kNoReceiver;
  CReceiverFilePath p;
  p.kind = kind;
  p.path = path;
  p.size = size;
  return receiver->set(&p);
}

// Needs a receiver before anything is cached: a position refused with kMinusOne leaves the cached
// one as it was. The surface pointer stays in the cache and is sent again on re-creation, so it
// must still be valid then.
uint32_t ControlModel::setVideoOutputPosition(void* surface, RectPoint inCropRect, RectPoint dstPosition,
                                              RectPoint outCropRect, int32_t angle, bool isOneseg) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache(
      [&](SetValueCache& c) { c.videoOutputPosition = {surface, inCropRect, dstPosition, outCropRect, angle}; });
  CReceiverSurface p;
  p.kind = isOneseg ? 5 : 1;
  p.target = surface;
  p.rects[0] = rectOf(inCropRect);
  p.rects[1] = rectOf(dstPosition);
  p.rects[2] = rectOf(outCropRect);
  p.value = uint16_t(angle);
  return receiver->set(&p);
}

uint32_t ControlModel::setFullsegSubtitleOutputPosition(void* surface, RectPoint dstPosition, int32_t layout) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.fullsegSubtitleOutputPosition = {surface, dstPosition, layout}; });
  CReceiverSurface p;
  p.kind = 2;
  p.target = surface;
  p.rects[0] = rectOf(dstPosition);
  p.captionLayout = layout;
  return receiver->set(&p);
}

uint32_t ControlModel::setFullsegTextSuperOutputPosition(void* surface, RectPoint dstPosition,
                                                         int32_t layout) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.fullsegTextSuperOutputPosition = {surface, dstPosition, layout}; });
  CReceiverSurface p;
  p.kind = 3;
  p.target = surface;
  p.rects[0] = rectOf(dstPosition);
  p.captionLayout = layout;
  return receiver->set(&p);
}

uint32_t ControlModel::setOnesegSubtitleOutputPosition(void* surface, RectPoint dstPosition, int32_t layout,
                                                       uint32_t backgroundColor, uint32_t backgroundColorEmpty) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  CReceiverSurface p;
  p.kind = 6;
  p.target = surface;
  p.rects[0] = rectOf(dstPosition);
  p.captionLayout = layout;
  // The colours only change type, not bits: 0xFF000000 travels as -16777216.
  p.extra[0] = int32_t(backgroundColor);
  p.extra[1] = int32_t(backgroundColorEmpty);
  return receiver->set(&p);
}

uint32_t ControlModel::repaintVideo() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  CReceiverRepaintVideo p;
  return receiver->execute(&p);
}

uint32_t ControlModel::setParentalPin(int16_t pin) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.parentalPinSetting = pin; });
  CReceiverParentalPin p;
  p.pin = pin;
  p.reevaluate = 1;
  return receiver->set(&p);
}

// Writes *pin only when the receiver answers 0; on failure the caller's value is untouched. A null
// pin is refused like a missing receiver.
uint32_t ControlModel::getParentalPin(int16_t* pin) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver || !pin) return kMinusOne;
  CReceiverParentalPin p;
  p.pin = -1;
  p.reevaluate = 1;
  const uint32_t rc = receiver->get(&p);
  if (rc == 0) *pin = p.pin;
  return rc;
}

// Caches -1, the value for no PIN, so that a later re-creation does not bring the old PIN back.
uint32_t ControlModel::clearParentalPin() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.parentalPinSetting = -1; });
  CReceiverParentalPin p;
  p.pin = -1;
  p.reevaluate = 0;
  return receiver->set(&p);
}

uint32_t ControlModel::setParentalAge(uint8_t age) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kNoReceiver;
  updateSetValueCache([&](SetValueCache& c) { c.parentalAgeSetting = age; });
  // A new limit ends an earlier unlock, so the viewer has to enter the PIN again.
  parentalUnlocked_.store(false);
  CReceiverParentalAge p;
  p.age = int8_t(age);  // 255, no limit, is the engine's -1
  return receiver->set(&p);
}

uint32_t ControlModel::getParentalAge(uint8_t* age) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver || !age) return kNoReceiver;
  CReceiverParentalAge p;
  p.age = -1;
  const uint32_t rc = receiver->get(&p);
  // The reverse of the cast in setParentalAge: the engine's -1 comes back as 255, no limit.
  if (rc == 0) *age = uint8_t(p.age);
  return rc;
}

uint32_t ControlModel::clearParentalAge() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.parentalAgeSetting = 255; });
  parentalUnlocked_.store(false);
  CReceiverParentalAge p;
  p.age = -1;
  return receiver->set(&p);
}

// The flag is set only when the receiver accepts the PIN; a wrong one leaves it as it was. Setting
// or clearing the age resets it.
uint32_t ControlModel::unlockParental(int16_t pin) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kNoReceiver;
  CReceiverParentalUnlock p;
  p.pin = pin;
  const uint32_t rc = receiver->execute(&p);
  if (rc == 0) parentalUnlocked_.store(true);
  return rc;
}

uint32_t ControlModel::setPlayEsIndexOnMultiVideoEs(int32_t index) {
  updateSetValueCache([&](SetValueCache& c) { c.playEsIndexOnMultiVideoEs = index; });
  CReceiverVideoEs p;
  p.index = uint8_t(index);
  return setOnReceiver(p);
}

uint32_t ControlModel::setPlayEsIndexOnMultiAudioEs(int32_t index) {
  updateSetValueCache([&](SetValueCache& c) { c.playEsIndexOnMultiAudioEs = index; });
  CReceiverAudioEs p;
  // Only the low 8 bits reach the receiver while the cache keeps the full int, so the index should
  // stay within 0 to 255.
  p.index = uint8_t(index);
  return setOnReceiver(p);
}

// Answers 0 whatever the receiver said, because the mode is also kept in the cache and for the
// next channel selection, which work without a receiver.
uint32_t ControlModel::setDualMonoMode(int32_t mode) {
  updateSetValueCache([&](SetValueCache& c) { c.dualMonoSetting = mode; });
  CReceiverDualMono p;
  p.output = mode;
  setOnReceiver(p);
  nextSelectChannelDualMonoMode_.store(mode);
  return 0;
}

uint32_t ControlModel::setSubtitleSetting(int32_t setting) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.subtitleSetting = setting; });
  CReceiverSubtitle p;
  p.selection = uint8_t(setting);
  return receiver->set(&p);
}

uint32_t ControlModel::setTextSuperSetting(int32_t setting) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kMinusOne;
  updateSetValueCache([&](SetValueCache& c) { c.textSuperSetting = setting; });
  CReceiverTextSuper p;
  p.selection = uint8_t(setting);
  return receiver->set(&p);
}

uint32_t ControlModel::setFullhdRendering(bool on) {
  CReceiverFullhdRendering p;
  p.flag = on ? 1 : 0;
  return setOnReceiver(p);
}

// Answers true only if the receiver took the flag. It does not store it: mIsCloudRecPlayMode is
// what the re-creation sends again.
bool ControlModel::setCloudRecPlayMode(bool on) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return false;
  CReceiverCloudRecPlayMode p;
  p.flag = on ? 1 : 0;
  return receiver->set(&p) == 0;
}

// The caller's object is filled in by the receiver, and its concrete type decides what is asked.
// That is why the subtitle and text super queries can share this one body.
uint32_t ControlModel::getAutoMessage(IReceiverParam* param) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  return receiver && param ? receiver->get(param) : kMinusOne;
}
uint32_t ControlModel::getSubtitleInfo(IReceiverParam* param) { return getAutoMessage(param); }
uint32_t ControlModel::getTextSuperInfo(IReceiverParam* param) { return getAutoMessage(param); }
uint32_t ControlModel::setAudioStereoMode(IReceiverParam* param) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  return receiver && param ? receiver->set(param) : kMinusOne;
}
uint32_t ControlModel::setMovieQualityImprovement(IReceiverParam* param) {
  return setAudioStereoMode(param);
}

// Does not pass the engine's code on: any failure is -1 and success is 0, with *pcr written only
// on success.
int ControlModel::getPcr(uint64_t* pcr) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver || !pcr) return -1;
  CReceiverPCR p;
  p.pcr = 0;
  if (receiver->get(&p) != 0) return -1;
  *pcr = p.pcr;
  return 0;
}

}  // namespace mirsk
