// Control: the singleton's life cycle, the local and tunnel roads of a connection, the worker
// run loop and the callbacks of the model and of the tunnel client turned into notifications.
#include "tv-app/model/control.h"

#include <cstdio>
#include <random>
#include <utility>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/standard_defaults.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

// Holds the application's connection to its tuner. start either makes a ControlModel at once or
// logs a tunnel client in, whose started callback makes the model later; the model's callbacks
// then go out as notifications. Calls reach the model through a ModelRef counted under
// modelMutex_, which lets stop take the model out, wait for other threads' calls and then end it.
// lock_ serializes start, stop and the worker's queries, while qvjfClientLock_ guards the tunnel
// client. The alive flag and the channel list generation make delayed work that has been overtaken
// do nothing.
std::mutex& instanceLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Control>& instance() {
  static std::unique_ptr<Control> c;
  return c;
}

// The model references this thread holds now: a stop made inside a call that holds one cannot
// wait for it.
thread_local int t_modelRefs = 0;

// How long a stop waits for the calls of other threads to let the model go before it ends the
// model anyway (the references keep it allocated until then).
constexpr auto kModelCallsBound = std::chrono::seconds(10);

// A channel list that stays not ready is asked for every 0.1 s for at most 60 s.
constexpr auto kChannelListRetry = std::chrono::milliseconds(100);
constexpr int kChannelListAttempts = 600;

}  // namespace

// Raises this thread's count only. The shared modelCalls_ must already have been raised, as
// Control::controlModel does under modelMutex_ before it builds the reference.
ModelRef::ModelRef(const Control* owner, std::shared_ptr<ControlModel> model)
    : owner_(owner), model_(std::move(model)) {
  if (model_ && owner_) ++t_modelRefs;
}

// Without an owner neither count changes, so a stop does not wait for such a reference, and
// whoever hands in the pointer must keep the model alive.
ModelRef ModelRef::uncounted(ControlModel* model) {
  // Shares no ownership: the reference only points.
  return ModelRef(nullptr, std::shared_ptr<ControlModel>(std::shared_ptr<ControlModel>(), model));
}

// The source is left without owner and model, so its destructor releases nothing and the call
// stays counted once. The per-thread count does not move along: a reference has to be released on
// the thread that took it.
ModelRef::ModelRef(ModelRef&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), model_(std::move(other.model_)) {}

ModelRef& ModelRef::operator=(ModelRef&& other) noexcept {
  if (this != &other) {
    // What this reference held is given back first, otherwise its call would stay counted and a
    // stop would wait for it until the bound runs out. The self-move test keeps a reference from
    // releasing itself.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    model_ = std::move(other.model_);
  }
  return *this;
}

ModelRef::~ModelRef() { release(); }

// The count goes down before the reference: a stop that sees no call left may end the model
// while this thread still holds it, never the other way round.
void ModelRef::release() {
  // An empty, moved-from or already released reference stops here, so the counts go down once per
  // call.
  if (!model_) return;
  if (owner_) {
    --t_modelRefs;
    {
      std::lock_guard<std::mutex> g(owner_->modelMutex_);
      // Lowered under modelMutex_, which the waiting stop uses for its condition, so the change
      // cannot slip in between its check and its sleep.
      --owner_->modelCalls_;
    }
    owner_->modelIdle_.notify_all();
  }
  model_.reset();
  owner_ = nullptr;
}

ModelRef Control::controlModel() const {
  std::lock_guard<std::mutex> g(modelMutex_);
  if (!controlModel_) return {};
  // The count and the copied pointer belong to one locked step: a stop either sees this call
  // counted or has already taken the model, and then the call finds none.
  ++modelCalls_;
  return ModelRef(this, controlModel_);
}

ModelRef FunctionController::controlModel() const {
  ControlModel* handed = controlModel_.load();
  if (!handed) return {};
  const Control* owner = control();
  if (!owner) return ModelRef::uncounted(handed);
  // Counted first, then matched: Control hands its controllers null before it takes its model
  // out, so a controller that still holds the model once the call is counted holds it for the
  // whole call. A model it has not been handed (yet, or any more) is none to it.
  ModelRef m = owner->controlModel();
  // On a mismatch the counted reference is released as m goes out of scope, and the caller gets an
  // empty one.
  if (!m || m.get() != controlModel_.load()) return {};
  return m;
}

// Only installs the model. Callers make sure beforehand that none is present, and afterwards hand
// the bare pointer to the controllers themselves.
void Control::setModel(std::unique_ptr<ControlModel> model) {
  std::shared_ptr<ControlModel> shared(std::move(model));
  std::lock_guard<std::mutex> g(modelMutex_);
  controlModel_ = std::move(shared);
}

// Takes the model out (later calls find none) and waits until no other thread's call holds it.
std::shared_ptr<ControlModel> Control::takeModelAfterCalls() {
  std::unique_lock<std::mutex> g(modelMutex_);
  std::shared_ptr<ControlModel> model = std::move(controlModel_);
  if (!model) return model;
  // References held further up on this same thread cannot be released during the wait, so they are
  // allowed for. With one call here and one on another thread modelCalls_ is 2 and own is 1, and
  // the wait ends when the count reaches 1.
  const int own = t_modelRefs;
  if (!modelIdle_.wait_for(g, kModelCallsBound, [&] { return modelCalls_ <= own; }))
    fprintf(stderr, "control: %d calls still hold the model after %lld s; it ends beside them\n", modelCalls_ - own,
            static_cast<long long>(kModelCallsBound.count()));
  return model;
}

Control& Control::sharedInstance() {
  std::lock_guard<std::mutex> g(instanceLock());
  auto& c = instance();
  // The constructor runs with instanceLock held, and that mutex is not recursive: code called from
  // it must not ask for the shared instance. The controllers are given this instead.
  if (!c) c.reset(new Control());
  return *c;
}

// Tells whether a kept pointer still is the current instance, without creating one and without
// reading through the pointer.
bool Control::isSharedInstance(const Control* c) {
  std::lock_guard<std::mutex> g(instanceLock());
  return c && instance().get() == c;
}

void Control::resetForTesting() {
  std::unique_ptr<Control> old;
  {
    std::lock_guard<std::mutex> g(instanceLock());
    // Taken out under the lock but destroyed after it, so calls to isSharedInstance during the
    // teardown get their answer, which is false, instead of a deadlock.
    old = std::move(instance());
  }
  old.reset();
}

Control::Control() {
  initializedObserver_ = quarn::NotificationCenter::default_center().add_observer(
      "InitializedNotification", nullptr, [this](const quarn::Notification&) { initialized(); });
  isReconnect_ = false;
  // A new controller has to be added here, in functionControllers and in the destructor. One
  // missing from functionControllers would neither get the model nor be told to let it go.
  channelScanController_ = std::make_unique<ChannelScanController>(this);
  relayStationSearchController_ = std::make_unique<RelayStatioinSearchController>(this);
  networkSettingController_ = std::make_unique<NetworkSettingController>(this);
  affiliationSearchController_ = std::make_unique<AffiliationSearchController>(this);
  screenErrorController_ = std::make_unique<ScreenErrorController>(this);
  pairingController_ = std::make_unique<PairingController>(this);
  deviceSearchController_ = std::make_unique<DeviceSearchController>(this);
  videoOutputController_ = std::make_unique<VideoOutputController>(this);
  captionController_ = std::make_unique<CaptionController>(this);
  playController_ = std::make_unique<RecPlayController>(this);
  directRecordController_ = std::make_unique<DirectRecordController>(this);
  audioOutputController_ = std::make_unique<AudioOutputController>(this);
  mStreamSourceTypeForView = 0;
  // 55500 plus a number from 0 to 99.
  std::random_device rd;
  // The largest value, 55599, fits 16 bits. start uses the number as both the local and the remote
  // port of the eventing tunnel.
  eventingPortStart_ = static_cast<uint16_t>(55500 + rd() % 100);
  // Last, so that the thread finds the controllers and the port in place.
  startWorker();
}

Control::~Control() {
  auto& center = quarn::NotificationCenter::default_center();
  // The observers go first, so that no further notification is given to an object that is coming
  // apart.
  if (initializedObserver_) center.remove_observer(initializedObserver_);
  if (listObserver_) center.remove_observer(listObserver_);
  // Runs while the controllers still exist, because it may cancel a channel scan and hands them a
  // null model.
  stop();
  // Lowered after stop, which may just have queued the release of the tunnel client 5 s from now.
  // That delayed work now does nothing, and the client is released below without the delay.
  alive_->store(false);
  stopImageQueue();
  {
    std::lock_guard<std::recursive_mutex> g(qvjfClientLock_);
    if (qvjfClient_) {
      qvjfClient_->setEventIgnore(true);
      qvjfClient_->stop();
      qvjfClient_.reset();
    }
  }
  // The thread is joined before the controllers go, since a posted query could be using them.
  // lock_ is not held here: a query needs it to finish, and the join would wait for ever.
  stopWorker();
  // Released in creation order.
  channelScanController_.reset();
  relayStationSearchController_.reset();
  networkSettingController_.reset();
  affiliationSearchController_.reset();
  screenErrorController_.reset();
  pairingController_.reset();
  deviceSearchController_.reset();
  videoOutputController_.reset();
  captionController_.reset();
  playController_.reset();
  directRecordController_.reset();
  audioOutputController_.reset();
}

void Control::setHooks(Hooks hooks) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  hooks_ = std::move(hooks);
}

// Replaces this one hook and leaves the others as they are.
void Control::setSearchListenablePort(std::function<uint16_t(uint16_t, const std::vector<uint16_t>&)> search) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  hooks_.searchListenablePort = std::move(search);
}

void Control::setTunerConnectionStateQuery(std::function<int()> query) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  hooks_.tunerConnectionState = std::move(query);
}

// The worker: a run loop on a thread of its own, running until the object goes.
void Control::startWorker() {
  workerLoop_ = std::make_unique<quarn::RunLoop>();
  // The thread uses the loop through a bare pointer, so the loop must outlive it.
  worker_ = std::thread([loop = workerLoop_.get()] { loop->run(); });
}

void Control::stopWorker() {
  if (!workerLoop_) return;
  // The order matters: the loop is told to end, the thread is joined, and only then is the loop
  // destroyed.
  workerLoop_->stop();
  if (worker_.joinable()) worker_.join();
  workerLoop_.reset();
}

// Runs the query on the worker and then queues the result on the main queue, where it runs without
// lock_. Either may be empty. Once the worker is stopped, the work is dropped and no result comes.
void Control::postToWorker(std::function<void()> query, std::function<void()> result) {
  if (!workerLoop_) return;
  workerLoop_->post([this, query = std::move(query), result = std::move(result)] {
    if (query) {
      // Under the object's lock, so that stop cannot end the model a query is using.
      std::lock_guard<std::recursive_mutex> g(lock_);
      query();
    }
    if (result) quarn::DispatchQueue::main().async(result);
  });
}

void Control::runAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  // Held weakly and tested when the delay is over, so work that outlasts this object is skipped
  // instead of reaching a destroyed one.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  auto guarded = [alive, work = std::move(work)] {
    auto a = alive.lock();
    if (a && a->load()) work();
  };
  if (hooks_.after) {
    hooks_.after(delay, std::move(guarded));
  } else {
    quarn::DispatchQueue::main().after(delay, std::move(guarded));
  }
}

void Control::post(const char* type, quarn::Dictionary extra) {
  // Written last, so a type already present in extra is replaced.
  extra[kControlDeviceNotificationType] = std::string(type);
  quarn::NotificationCenter::default_center().post(kControlDeviceNotification, this, quarn::Value(std::move(extra)));
}

void Control::postQvjf(const char* type) {
  quarn::NotificationCenter::default_center().post(
      kQvjfClientNotification, this, quarn::Value(quarn::Dictionary{{kQvjfClientNotificationType, std::string(type)}}));
}

std::unique_ptr<ControlModel> Control::makeModel(const ControlModel::Options& options) {
  if (hooks_.makeModel) return hooks_.makeModel(options);
  return ControlModel::create(options);
}

ControlModel::Options Control::modelOptions() const {
  ControlModel::Options o;
  // Only view type 1 selects 260, any other value gives 259. currentStreamSourceType turns the
  // numbers back into 1 and 0.
  o.streamSourceType = mStreamSourceTypeForView == 1 ? 260 : 259;
  o.enableFullsegBML = false;
  o.deviceDelegate = const_cast<Control*>(this);
  o.isCloudRecPlayMode = getConnectionMode() == 3;
  o.tunerConnectionState = hooks_.tunerConnectionState;
  o.isServerReady = [] { return isTunerServerReady(); };
  return o;
}

bool Control::tunnelClientExists() {
  std::lock_guard<std::recursive_mutex> g(qvjfClientLock_);
  return qvjfClient_ != nullptr;
}

bool Control::start(int64_t streamSourceTypeForView) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // With a model present the call succeeds and the requested stream type is ignored.
  if (controlModel()) return true;
  mStreamSourceTypeForView = streamSourceTypeForView;
  {
    // A tunnel client still being released refuses the start and hears nothing more.
    std::lock_guard<std::recursive_mutex> q(qvjfClientLock_);
    if (qvjfClient_) {
      if (!qvjfClient_->eventIgnore()) qvjfClient_->setEventIgnore(true);
      return false;
    }
  }
  // On the local road the model is there when start returns. On the tunnel road true says only
  // that the login was begun; the model follows in startControlModelWithHostPort.
  if (!viaTunnel()) {
    ControlModel::Options o = modelOptions();
    o.inLocal = true;
    auto model = makeModel(o);
    if (!model) return false;
    // Kept because the move hands the ownership to setModel, while the controllers still need the
    // plain pointer.
    ControlModel* raw = model.get();
    setModel(std::move(model));
    loadSavedSetting();
    setControlModelToEachFunctionController(raw);
    hasStarted_ = true;
    loadThumbnail();
    return true;
  }
  const std::optional<quarn::Dictionary> account = accountInfo();
  auto search = [this](uint16_t first, const std::vector<uint16_t>& excluded) {
    return hooks_.searchListenablePort ? hooks_.searchListenablePort(first, excluded) : first;
  };
  // Each search excludes the ports already taken, so that no two of these tunnels listen on the
  // same one. Without the hook the first choices stand, 49152, 50125 and 49153, which differ
  // anyway.
  upnpPortLocal_ = search(49152, {});
  strmPortLocal_ = search(50125, {upnpPortLocal_});
  dataPortLocal_ = search(49153, {upnpPortLocal_, strmPortLocal_});
  auto entry = [](uint16_t local, uint16_t remote) {
    return quarn::Value(quarn::Dictionary{{"Local", int64_t{local}}, {"Remote", int64_t{remote}}});
  };
  portMap_ = quarn::Dictionary{
      {kQvjfClientRequestTunnel, entry(upnpPortLocal_, 49152)},
      {kQvjfClientStreamTunnel, entry(strmPortLocal_, 50125)},
      {kQvjfClientDataTunnel, entry(dataPortLocal_, 49152)},
      {kQvkfClientEventingTunnel, entry(eventingPortStart_, eventingPortStart_)},
  };
  // A set, so interfaces that share an address count once. Without an interface list it stays
  // empty.
  std::set<uint32_t> allowed;
  if (auto names = getLocalAreaNetworkInterface()) {
    for (const auto& name : *names) allowed.insert(getInterfaceIPAddress(name.c_str()));
  }
  isTunnelStarted_ = false;
  QvjfClient* client = nullptr;
  {
    std::lock_guard<std::recursive_mutex> q(qvjfClientLock_);
    const quarn::Dictionary acc = account.value_or(quarn::Dictionary{});
    qvjfClient_ = hooks_.makeTunnelClient ? hooks_.makeTunnelClient(acc, portMap_, this, allowed)
                                          : makeQvjfClient(acc, portMap_, this, allowed);
    client = qvjfClient_.get();
  }
  // Set although no model exists yet, because stop returns early without it and would leave the
  // tunnel client running.
  hasStarted_ = true;
  // Called after qvjfClientLock_ is let go, so an answer arriving on another thread can take that
  // lock in qvjfClientLoggedIn.
  if (client) client->login();
  loadThumbnail();
  return true;
}

void Control::startControlModelWithHostPort(uint16_t hostPort, uint16_t port) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The eventing ports are recorded even when a model already exists; that model is then kept as
  // it is.
  eventingPortLocal_ = port;
  eventingPortRemote_ = hostPort;
  if (controlModel()) return;
  ControlModel::Options o = modelOptions();
  o.inLocal = false;
  o.hostPort = hostPort;
  o.port = port;
  o.upnpPort = upnpPortLocal_;
  auto model = makeModel(o);
  if (!model) return;
  ControlModel* raw = model.get();
  setModel(std::move(model));
  loadSavedSetting();
  setControlModelToEachFunctionController(raw);
}

bool Control::stop() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Stopping what was not started counts as done, so the destructor and initialized may call this
  // at any time.
  if (!hasStarted_) return true;
  // A channel scan still running is cancelled on the tuner while the model can reach it: the
  // tuner keeps a scan its client left and refuses every later one until it is cancelled.
  if (channelScanController_ && channelScanController_->isChannelScanning()) channelScanController_->cancelScan();
  isTunerConnected_ = false;
  // Makes a waiting channel list retry obsolete, so it cannot announce a connection after the
  // stop.
  ++channelListGeneration_;
  // Must come before the model is taken out: FunctionController::controlModel relies on a
  // controller losing its pointer first.
  setControlModelToEachFunctionController(nullptr);
  // A bridge request or a worker query may be in a forward now: the model ends once they
  // are done, and goes with the last reference.
  if (std::shared_ptr<ControlModel> model = takeModelAfterCalls()) {
    // Saved before term, while the model is still running.
    model->saveTsInfo();
    model->term();
  }
  hasStarted_ = false;
  // Lets watchFirstDevice select a device again after the next start.
  deviceSelected_ = false;
  if (tunnelClientExists()) {
    // The tunnel client lives 5 s more; start refuses meanwhile.
    runAfter(std::chrono::milliseconds(5000), [this] {
      // start refuses for as long as qvjfClient_ is set: 3 s after the stop it returns false, and
      // once this has run it can build a new client.
      std::lock_guard<std::recursive_mutex> q(qvjfClientLock_);
      if (!qvjfClient_) return;
      qvjfClient_->stop();
      qvjfClient_.reset();
    });
  }
  return true;
}

bool Control::remakeReceiverControlWithStreamSourceTypeForView(int64_t type) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const ModelRef m = controlModel();
  if (!m) return false;
  // The model object stays and only its receiver control is made anew; the saved settings are then
  // loaded again. If the remake fails they are not touched.
  if (!m->remakeReceiverControlWithStreamSourceType(type == 1 ? 260 : 259)) return false;
  loadSavedSetting();
  return true;
}

std::vector<FunctionController*> Control::functionControllers() const {
  return {channelScanController_.get(), relayStationSearchController_.get(), networkSettingController_.get(),
          affiliationSearchController_.get(), screenErrorController_.get(), pairingController_.get(),
          deviceSearchController_.get(), videoOutputController_.get(), captionController_.get(),
          playController_.get(), directRecordController_.get(), audioOutputController_.get()};
}

void Control::setControlModelToEachFunctionController(ControlModel* model) {
  for (FunctionController* c : functionControllers()) c->setControlModel(model);
}

bool Control::connectLocal() {
  // Watching begins before the start, so a device reported right away is not missed.
  watchFirstDevice();
  const bool ok = start(1);
  if (!ok) fprintf(stderr, "control: the receiver model could not be created\n");
  return ok;
}

void Control::watchFirstDevice() {
  // The first tuner device added is selected, on the main thread as the manager requires.
  if (!listObserver_) {
    // Registered once: a later connectLocal finds the id set and keeps the observer, which stays
    // until the destructor removes it.
    listObserver_ = quarn::NotificationCenter::default_center().add_observer(
        kTunerDeviceListChangedNotification, nullptr, [this](const quarn::Notification& n) {
          const quarn::Dictionary* info = n.user_info.dictionary();
          // Only a change marked as an addition with a filled list goes on, and its first entry is
          // used.
          if (!info || !info->count("add") || !info->at("add").to_bool()) return;
          const quarn::Array* list = info->count("deviceList") ? info->at("deviceList").array() : nullptr;
          if (!list || list->empty() || !list->front().dictionary()) return;
          const quarn::Dictionary& d = *list->front().dictionary();
          auto text = [&](const char* key) {
            auto it = d.find(key);
            // A missing or non-text entry becomes an empty string, so the device is still built.
            return it != d.end() && it->second.string() ? *it->second.string() : std::string();
          };
          TunerDevice device(text("modelName"), text("serialNumber"), text("udn"), text("networkInterface"),
                             text("friendlyName"));
          std::weak_ptr<std::atomic<bool>> alive = alive_;
          quarn::DispatchQueue::main().async([this, alive, device] {
            auto a = alive.lock();
            // Checked again on the main queue: two additions may both be queued before the first
            // is handled, and the second then finds a device selected and does nothing.
            if (!a || !a->load() || deviceSelected_.load()) return;
            selectDevice(device);
          });
        });
  }
}

void Control::selectDevice(const TunerDevice& device) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const ModelRef m = controlModel();
  // Without a model the flag stays down, so a later addition can still be selected.
  if (!m) return;
  deviceSelected_ = true;
  {
    std::lock_guard<std::mutex> u(udnLock_);
    // Under its own lock, as deviceFound reads it without taking lock_.
    selectedUdn_ = device.udn();
  }
  fprintf(stderr, "control: selecting the tuner device %s (%s)\n", device.udn().c_str(), device.modelName().c_str());
  m->selectDevice(device);
}

// Forgets the pairing entries and the remembered next channel, clears the stored data and stops
// the connection. It runs on whichever thread delivers the notification.
void Control::initialized() {
  for (const char* key : {"Pair", "ServerID", "TermSpecVersion"}) defaults().remove(key);
  {
    std::lock_guard<std::mutex> g(nextChannelLock_);
    nextChannel_.reset();
  }
  ClearAllData();
  stop();
}

// --- The model's callbacks -------------------------------------------------------------------

void Control::deviceFound() {
  {
    std::lock_guard<std::mutex> u(udnLock_);
    fprintf(stderr, "control: tuner device found: %s\n", selectedUdn_.c_str());
  }
  pairingController_->doPairingAsync();
  post(kControlDeviceFound);
}

void Control::deviceSearchTimeOver() {
  fprintf(stderr, "control: the tuner search timed out\n");
  post(kControlDeviceSearchFinished);
}

void Control::deviceFoundWith(uint64_t index, int64_t status) {
  post(kControlDeviceFound, {{"deviceIndex", int64_t(index)}, {"ServerStatus", status}});
}

void Control::deviceConnectionSuccessed(uint64_t) {
  isTunerConnected_ = true;
  // The connection is not announced here. In modes other than 3 the channel list is fetched first,
  // and channelListAttempt posts the notification when it is done.
  if (getConnectionMode() != 3) updateChannelListAsyncWithConnectionNotify();
}

void Control::updateChannelListAsyncWithConnectionNotify() {
  // A new refresh cancels the delayed attempts of an earlier one.
  channelListAttempt(++channelListGeneration_, 0);
}

void Control::channelListAttempt(uint64_t generation, int attempt) {
  // If a retry of generation 4 is waiting when a new refresh or a stop raises the number to 5, it
  // ends here without posting anything.
  if (generation != channelListGeneration_.load()) return;
  const ModelRef model = controlModel();
  if (!model) return;
  ChannelArray list;
  const uint32_t rc = hooks_.getChannelList ? hooks_.getChannelList(*model, &list, true)
                                            : model->getChannelList(&list, true);
  if (rc == kChannelListNotReady) {
    // Attempts count from 0, so the one numbered 599 is the last: 600 tries with 599 pauses of 0.1
    // s between them, about 60 s.
    if (attempt + 1 >= kChannelListAttempts) {
      // Never ready within 60 s: the connection counts as failed.
      fprintf(stderr, "control: the channel list did not become ready\n");
      deviceConnectionFailed(nullptr, 5);
      return;
    }
    // The model reference ends with this call and is not held during the pause; the next attempt
    // fetches its own and gives up if the model is gone.
    runAfter(kChannelListRetry, [this, generation, attempt] { channelListAttempt(generation, attempt + 1); });
    return;
  }
  // A list that could not be read leaves the stored one as it is.
  if (rc == 0) {
    const uint8_t area = hooks_.getAreaCode ? hooks_.getAreaCode(*model) : model->getAreaCode();
    ChannelList::sharedInstance().setChannelList(list, area);
    setAreaCode(area);
  }
  fprintf(stderr, "control: the channel list has %zu channels (0x%08X)\n", list.size(), rc);
  // Reached after a read error as well: any result other than not ready still announces the
  // connection.
  const char* type = kControlDeviceConnected;
  fprintf(stderr, "control: connected\n");
  if (isReconnect_.load()) {
    type = kControlDeviceReconnected;
    // The stream went with the old connection: the next channel is tuned again before the
    // reconnection is announced.
    switchChannel();
    // Cleared here, so the next connection is announced as a plain one unless the flag is set
    // again.
    isReconnect_ = false;
  }
  post(type);
}

// A single try without retry or notification. Any nonzero result, not ready included, keeps the
// stored list and area code.
void Control::updateChannelList() {
  const ModelRef model = controlModel();
  if (!model) return;
  ChannelArray list;
  const uint32_t rc = hooks_.getChannelList ? hooks_.getChannelList(*model, &list, false)
                                            : model->getChannelList(&list, false);
  if (rc != 0) return;
  const uint8_t area = hooks_.getAreaCode ? hooks_.getAreaCode(*model) : model->getAreaCode();
  ChannelList::sharedInstance().setChannelList(list, area);
  setAreaCode(area);
}

void Control::deviceConnectionFailed(void*, int reason) {
  fprintf(stderr, "control: the connection failed: %d\n", reason);
  isTunerConnected_ = false;
  // Reason 4 alone is reported as a missing network, all others as a failed connection. The reason
  // passes through an unsigned 32-bit value, so -1 is sent as 4294967295.
  post(reason == 4 ? kControlDeviceNoNetwork : kControlDeviceConnectionFail,
       {{"deviceIndex", int64_t{0}}, {"Reason", int64_t(uint32_t(reason))}});
}

// Lowers the flag without posting anything; deviceUncommunicatable builds on this and adds the
// notification.
void Control::deviceDisconnected(void*) {
  fprintf(stderr, "control: the tuner was disconnected\n");
  isTunerConnected_ = false;
}

void Control::deviceUncommunicatable(void*) {
  deviceDisconnected(nullptr);
  // The flag is down at once, while the failure with reason 5 is announced 3 s later.
  runAfter(std::chrono::milliseconds(3000), [this] { deviceConnectionFailed(nullptr, 5); });
}

void Control::devicePairingAuthenticationSuccessed() { post(kControlDevicePairingAuthenticated); }
void Control::devicePairingAuthenticationFailed() { post(kControlDeviceParingAuthenticationFail); }

// --- The tunnel client's callbacks -----------------------------------------------------------

void Control::qvjfClientLoggedIn(bool ok) {
  if (!ok) {
    postQvjf("QvjfClientNotification_LoginFailed");
    return;
  }
  postQvjf("QvjfClientNotification_LoginSucceeded");
  std::lock_guard<std::recursive_mutex> q(qvjfClientLock_);
  // Tested again under the lock, since the client may have been released between the login and its
  // answer.
  if (qvjfClient_) qvjfClient_->start();
}

void Control::qvjfClientStartedWithHostPort(uint32_t hostPort, uint32_t port) {
  // The model is made before the notification goes out, so a receiver of it can already use the
  // model if it could be created.
  startControlModelWithHostPort(uint16_t(hostPort), uint16_t(port));
  postQvjf("QvjfClientNotification_JingleStarted");
}

void Control::qvjfClientStartedDataTunnel() { isTunnelStarted_ = true; }

void Control::qvjfClientConfirmedPeerPresence(bool ok) {
  postQvjf(ok ? "QvjfClientNotification_ConfirmedPeerPresence" : "QvjfClientNotification_PeerPresenceTimeout");
}

void Control::qvjfClientTunnelFailed() {
  postQvjf("QvjfClientNotification_TunnelFailed");
  isTunnelStarted_ = false;
}

void Control::qvjfClientDisconnected() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const ModelRef m = controlModel();
  // Code 0 reports the loss of the whole client; the codes 1 to 4 of qvjfClientTunnelClosed stand
  // for single tunnels.
  if (m) m->tunnelClosed(0);
}

void Control::qvjfClientTunnelClosed(const std::string& name) {
  // The data tunnel, like any name not listed, keeps code 4, and only that code lowers
  // isTunnelStarted_. Closing the stream tunnel gives 2 and leaves the flag alone.
  uint32_t code = 4;
  if (name == kQvjfClientRequestTunnel) code = 1;
  else if (name == kQvjfClientStreamTunnel) code = 2;
  else if (name == kQvkfClientEventingTunnel) code = 3;
  if (code == 4) isTunnelStarted_ = false;
  std::lock_guard<std::recursive_mutex> g(lock_);
  const ModelRef m = controlModel();
  if (m) m->tunnelClosed(code);
}

// --- Modes and state -------------------------------------------------------------------------

bool Control::viaTunnel() const { return defaults().boolean("viaTunnel"); }

bool Control::isRemoteReservation() const {
  return defaults().boolean("viaTunnel") && defaults().boolean("RemoteReservation");
}

bool Control::isPairedInLocalTuner() const { return defaults().boolean("UDKeyForPairedInLocalTuner"); }

// The first flag set wins. With viaTunnel and RemoteReservation both on the mode is 1, so 2 means
// a remote reservation without the tunnel, and -1 means that none of the four is set.
int64_t Control::getConnectionMode() const {
  if (defaults().boolean("LocalMode")) return 0;
  if (defaults().boolean("viaTunnel")) return 1;
  if (defaults().boolean("RemoteReservation")) return 2;
  if (defaults().boolean("CloudRecPlayMode")) return 3;
  return -1;
}

bool Control::isDataTunnelStart() const {
  // The flag alone is not enough: a connected model that is not remotable answers false even with
  // the tunnel up.
  return ProductNameManager::sharedInstance().connectedTunerRemotable() && isTunnelStarted_.load();
}

void Control::dataTunnelStart() {
  std::lock_guard<std::recursive_mutex> q(qvjfClientLock_);
  if (qvjfClient_) qvjfClient_->startDataTunnel();
}

std::optional<quarn::Dictionary> Control::accountInfo() const { return ControlModel::FdAccount(); }

// As in the other forwards, the reference lives to the end of the call, so a stop on another
// thread waits for the answer. Without a model the answer is false.
bool Control::isLocal() const { const ModelRef m = controlModel(); return m && m->isLocal(); }

bool Control::isEpgUpdateRunning() const { const ModelRef m = controlModel(); return m && m->isEpgUpdateRunning(); }

int64_t Control::currentStreamSourceType() const {
  const ModelRef m = controlModel();
  // Without a model the answer is 0, the same as for type 259.
  return m && m->currentStreamSourceType() == 260 ? 1 : 0;
}

void Control::setPassDisconnect(bool pass) {
  const ModelRef m = controlModel();
  if (m) m->setPassTunerDisconnect(pass);
}

// --- Forwarding accessors --------------------------------------------------------------------

std::optional<quarn::Dictionary> Control::tunerInfo() {
  const ModelRef m = controlModel();
  return m ? m->tunerInfo() : std::nullopt;
}
std::optional<quarn::Dictionary> Control::tunerInfoImmediately() {
  const ModelRef m = controlModel();
  return m ? m->tunerInfoImmediately() : std::nullopt;
}
int Control::refleshFdAccount() { const ModelRef m = controlModel(); return m ? m->refleshFdAccount() : 0; }
int Control::getFdAccount(std::optional<quarn::Dictionary>* account) {
  const ModelRef m = controlModel();
  // Without a model this returns 0 and leaves account as the caller passed it.
  return m ? m->getFdAccount(account) : 0;
}
int Control::setRemoteNetworkSetting(uint32_t mask, const std::optional<quarn::Dictionary>& udp,
                                     const std::optional<quarn::Dictionary>& tcp) {
  const ModelRef m = controlModel();
  return m ? m->setRemoteNetworkSetting(mask, udp, tcp) : 0;
}
int Control::getRemoteNetworkSetting(uint32_t* mask, quarn::Dictionary* udp, quarn::Dictionary* tcp) {
  const ModelRef m = controlModel();
  return m ? m->getRemoteNetworkSetting(mask, udp, tcp) : 0;
}
std::string Control::baiduStorageAccountUserId() {
  const ModelRef m = controlModel();
  return m ? m->baiduStorageAccountUserId() : std::string();
}
void Control::setBaiduStorageAccountUserId(const std::string& id) {
  const ModelRef m = controlModel();
  if (m) m->setBaiduStorageAccountUserId(id);
}
quarn::Dictionary Control::baiduStorageStorageQuota() {
  const ModelRef m = controlModel();
  return m ? m->baiduStorageStorageQuota() : quarn::Dictionary{};
}
quarn::Dictionary Control::baiduStorageDownloadQuota() {
  const ModelRef m = controlModel();
  return m ? m->baiduStorageDownloadQuota() : quarn::Dictionary{};
}
bool Control::lockBrisca(const std::string& id) { const ModelRef m = controlModel(); return m && m->lockBrisca(id); }
void Control::unlockBrisca(const std::string& id) {
  const ModelRef m = controlModel();
  if (m) m->unlockBrisca(id);
}
bool Control::checkLockBrisca() { const ModelRef m = controlModel(); return m && m->checkLockBrisca(); }
bool Control::lockBriscaForContent(const std::string& id, const std::string& res) {
  const ModelRef m = controlModel();
  return m && m->lockBriscaForContent(id, res);
}
void Control::unlockBriscaForContent(const std::string& id, const std::string& res) {
  const ModelRef m = controlModel();
  if (m) m->unlockBriscaForContent(id, res);
}
bool Control::checkLockBriscaForContent(const std::string& res) {
  const ModelRef m = controlModel();
  return m && m->checkLockBriscaForContent(res);
}

int Control::startFirmwareUpdate(const std::string& url) {
  const ModelRef m = controlModel();
  // Here a missing model is -1 instead of the 0 of the account and network calls, so that
  // ConnectionEstablishSession::runUpdate takes it for a failure.
  return m ? m->updateFirmware(url) : -1;
}
int Control::getFirmwareVersion(uint32_t* version) {
  const ModelRef m = controlModel();
  // On -1 for a missing model the version is not written, so the result has to be checked before
  // the version is used.
  return m ? m->getFirmwareVersion(version) : -1;
}

}  // namespace mirsk
