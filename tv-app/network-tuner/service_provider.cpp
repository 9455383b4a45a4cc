/*
 * Runs one event thread over a bounded queue of fixed-size messages and keeps the tuner's lists
 * cached for the application. State-variable changes become messages; the thread reads the named
 * container or the schedules again, stores them in the cache and raises an event through the
 * observer callback. The getters mostly convert cached text items into fixed-layout records on the
 * caller's thread, under the lock of the list they read. Scans run one wave at a time, moved on by
 * the progress items of the tuner-state container. setObserver() has to come before anything that
 * browses the tuner, and term() ends the helpers before the thread.
 */
#include "tv-app/network-tuner/service_provider.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <regex>

#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/guide/epg_store.h"
#include "tv-app/network-tuner/item_parser.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace {

// The answer of the channel refreshes when they end without a usable item or without asking the
// tuner: terminating, no device finder, a container outside 10 to 12, or a viewed channel that no
// longer matches.
constexpr uint32_t kAll = 0xFFFFFFFFu;
// The properties that updateChannel() asks for with a channel list. convertChannel() fills its
// records from the items this yields, so a property it newly reads has to be named here as well.
constexpr const char* kChannelFilter =
    "res,upnp:channelName,upnp:channelNr,upnp:icon,bz:networkID,bz:transportStreamID,"
    "bz:serviceID,bz:serviceType,bz:originalMpeg2,bz:epg,bz:onesegServiceID,bz:frequency,"
    "bz:transportStreamName,bz:affiliationID,bz:lastScanNotSynced";

void sleepMs(uint32_t ms) { usleep(useconds_t(ms) * 1000); }

// Milliseconds of the monotonic clock cut to 32 bits, which wrap after about 49.7 days. Compare
// differences, as getChannelList() does: the unsigned subtraction stays right across the wrap,
// while comparing two readings directly does not.
uint32_t nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint32_t(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000);
}

using vendor::copyBytes;
using vendor::copyUtf8;

// Takes the wave as a bit value (1, 2 or 4) and gives -1 for anything else, a combination such as
// 3 included. Callers have to test for the negative value before they use it as a container.
int waveToContainer(int wave) {
  return wave == 1 ? kCdsTerrestrial : wave == 2 ? kCdsBs : wave == 4 ? kCdsCs : -1;
}

// Scan slots number their waves 1, 2, 3, unlike the bit values 1, 2, 4 that waveToContainer()
// takes. Every value other than 1 and 2 gives "cs", so slot wave 3 comes out right.
const char* waveName(int wave) { return wave == 1 ? "tb" : wave == 2 ? "bs" : "cs"; }

// The digits × 1,000,000 in 64 bits; 0 when the result does not fit the record's field.
uint32_t megahertz(const std::string& digits) {
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would otherwise be taken for an overflow here.
  errno = 0;
  const unsigned long long v = strtoull(digits.c_str(), nullptr, 10);
  // The limit is 4294: "4294" gives 4,294,000,000, which still fits 32 bits, while "4295" gives 0.
  // Parsing stops at the first character that is not a digit, so a fraction is dropped, and a text
  // without digits gives 0 too.
  if (errno == ERANGE || v > 0xFFFFFFFFull / 1000000ull) return 0;
  return uint32_t(v * 1000000ull);
}

// Models whose channel containers updateChannel() browses by the bare number. The whole name has
// to match; an empty name, used when the device is not found, matches none and gets the prefixed
// id.
bool isModelWithPlainIds(const char* model) {
  static const char* const kModels[] = {"NTX-A410", "NTX-A411", "NTX-C530",
                                        "NTX-C540", "NTX-D602", "NTX-D603"};
  for (const char* m : kModels)
    if (strcmp(model, m) == 0) return true;
  return false;
}

// The text with the five XML entities replaced; any other '&' stays as it is.
std::string xmlUnescaped(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  // One pass over the input that does not look at its own output again, so "&amp;lt;" becomes
  // "&lt;" and not "<". Replacing one entity after the other over the whole text would unescape
  // such a title twice.
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [entity, c] : kEntities)
        if (text.compare(i, strlen(entity), entity) == 0) {
          out += c;
          i += strlen(entity);
          replaced = true;
          break;
        }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The titles of the board text the tuner answers to X_StopBoardScan, in its order.
std::vector<std::string> boardTitlesOf(const std::string& text) {
  static const std::string kOpen = "<title>", kClose = "</title>";
  std::vector<std::string> titles;
  // Each search resumes behind the last closing tag, so the order and repeated titles are kept. An
  // opening tag without its closing tag ends the walk, and the titles found before it are still
  // returned.
  for (size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
    at += kOpen.size();
    const size_t end = text.find(kClose, at);
    if (end == std::string::npos) break;
    titles.push_back(xmlUnescaped(text.substr(at, end - at)));
    at = end + kClose.size();
  }
  return titles;
}

}  // namespace

ServiceEventObserver::ServiceEventObserver() {
  memset(scanStates_, 0, sizeof scanStates_);
  eventQueue_ = cmc_queue_create(int(sizeof(ServiceEvent)), kQueueSlots);
  // No channel is viewed yet; -1 equals none of the broadcast containers 10 to 12, so their
  // changes skip the viewed-channel part of receiveCdsContainerUpdateID().
  viewContainer_ = -1;
  cmc_mutex_init(&flushMutex_);
  cmc_signal_init(&flushSignal_);
  // Started last: task() uses the queue, the flush mutex and the flush signal from its first turn
  // on, so they have to exist by now.
  run(kPriorityDefault);
}

ServiceEventObserver::~ServiceEventObserver() { term(); }

// ---------------------------------------------------------------------------------------------
// Queue and thread

void ServiceEventObserver::sendTo(int32_t type, const char* text, uint32_t value1,
                                  uint32_t value2, uint32_t value3, uint32_t value4) {
  ServiceEvent e;
  // The message travels through the queue as a block of fixed size. Zeroing it first leaves an
  // empty string where no text is given, and since at most one byte less than the field is copied,
  // a long text still ends in a zero.
  memset(&e, 0, sizeof e);
  e.type = type;
  if (text) copyBytes(e.text, text, sizeof e.text - 1);
  e.value1 = value1;
  e.value2 = value2;
  e.value3 = value3;
  e.value4 = value4;
  Lock l(stateLock_);
  // The event thread sets the queue to null when it ends, so a message sent after that is dropped
  // silently instead of reaching a destroyed queue.
  if (!eventQueue_) return;
  if (isSameContext()) {
    // The event thread is the only reader: it must never wait for room in its own queue.
    if (queued_.load() >= kQueueSlots) {
      fprintf(stderr, "service provider: queue full, follow-up %d dropped\n", type);
      return;
    }
  }
  // Counted before the send, because the event thread counts down as soon as it has received the
  // message. The other order could take the count below zero for a moment and upset the
  // comparisons with kQueueSlots.
  ++queued_;
  cmc_queue_send(eventQueue_, &e);
}

bool ServiceEventObserver::isCanceled() {
  Lock l(stateLock_);
  return terminating_ != 0;
}

// The event thread's loop. Stop and flush messages are answered here and do not reach the hook;
// every other message goes to the hook first and to dispatch() only if the hook does not claim it
// by returning true.
unsigned ServiceEventObserver::task() {
  // How long one receive waits. Running out of it just starts another turn after a look at the
  // terminating flag, so a quiet queue is no error. prepareTerminate() sends no message, so an
  // idle thread sees its flag at the end of this wait or with the next message.
  int timeout = 10000;
  ServiceEvent e;
  for (;;) {
    cmc_queue* q;
    {
      Lock l(stateLock_);
      q = eventQueue_;
    }
    if (!q) return 0;
    const int rc = cmc_queue_receive(q, &e, timeout);
    if (rc == 0) --queued_;
    // Tested before the message is looked at: once terminating is set, whatever is still queued is
    // discarded unanswered, flush messages included. flush() copes with this by watching for the
    // null queue.
    if (isCanceled()) break;
    if (rc == CMC_TIMEOUT) continue;
    if (rc != 0) continue;
    if (e.type == kStop) break;
    if (e.type == kFlush) {
      cmc_mutex_lock(&flushMutex_);
      ++flushesAnswered_;
      cmc_signal_send(&flushSignal_);
      cmc_mutex_unlock(&flushMutex_);
      timeout = 10000000;
      continue;
    }
    // The hook is copied under its lock and called without it, so a slow hook does not hold up
    // setMessageHook(). In return, a call already begun with the old hook may still be running
    // when setMessageHook() returns.
    MessageHook hook;
    {
      Lock l(hookLock_);
      hook = hook_;
    }
    if (hook && hook(e)) continue;
    dispatch(e);
  }
  // The thread destroys its own queue, under the state lock, so that sendTo() and flush() see
  // either a usable queue or null and not one that is being torn down.
  Lock l(stateLock_);
  cmc_queue_destroy(eventQueue_);
  eventQueue_ = nullptr;
  return 0;
}

void ServiceEventObserver::setMessageHook(MessageHook hook) {
  Lock l(hookLock_);
  hook_ = std::move(hook);
}

void ServiceEventObserver::dispatch(const ServiceEvent& e) {
  switch (e.type) {
    case kContainerChanged: receiveCdsContainerUpdateID(e); break;
    case kScheduleChanged: receiveXsrsStateChange(e); break;
    case kDownloadEpg:
      // Containers 10, 11 and 12 become the loader's broadcast types 1, 2 and 3; any other value
      // is ignored. The same offset of 9 turns a container into the wave number in the events
      // below.
      if (e.value1 >= 10 && e.value1 <= 12) contentLoader_.downloadEpg(ContentLoader::BroadcastType(e.value1 - 9), 0);
      break;
    case kUpdateChannel: updateChannel(int32_t(e.value1)); break;
    case kResubscribe: resubscribe(); break;
    case kRefreshViewed: updateChannelForcing(kCdsTerrestrial, false); break;
    default: break;
  }
}

// Takes a state variable reported by the tuner and only queues messages, so the browsing it leads
// to happens on the event thread and not on the caller's.
void ServiceEventObserver::changedStateVariable(const char* serviceId, const std::string& name,
                                                const std::string& value) {
  if (!serviceId) return;
  if (strcmp(serviceId, vendor::kContentDirectory) == 0) {
    if (name == "ContainerUpdateIDs") changedCdsContainerUpdateIDs(value);
    return;  // "SystemUpdateID" and the rest queue nothing
  }
  static const std::string kSuffix = std::string(":serviceId:") + vendor::kScheduledRecording;
  const size_t n = strlen(serviceId);
  // The scheduled-recording service is recognised by the end of its id, whatever stands in front.
  // The length is compared first, because for a shorter id the pointer sum would lie before the
  // start of the string.
  if (name == "StateChange" && n >= kSuffix.size() &&
      strcmp(serviceId + n - kSuffix.size(), kSuffix.c_str()) == 0)
    sendTo(kScheduleChanged, value.c_str(), 0);
}

// Splits "id,update,id,update" and queues one message for each pair: "10,5,33,12" gives container
// 10 with value 5 and container 33 with value 12. A pair with an empty id is skipped. If either
// text exceeds kPairTextMax the pair is dropped, but its commas still count, so the next pair is
// read from the right place.
void ServiceEventObserver::changedCdsContainerUpdateIDs(const std::string& value) {
  std::string id, update;
  bool inUpdate = false, overrun = false;
  auto complete = [&] {
    if (!overrun && !id.empty())
      sendTo(kContainerChanged, id.c_str(), uint32_t(strtoul(update.c_str(), nullptr, 10)));
    else if (overrun)
      fprintf(stderr, "service provider: container update pair longer than %zu dropped\n",
              kPairTextMax);
    id.clear();
    update.clear();
    inUpdate = false;
    overrun = false;
  };
  for (char c : value) {
    if (c == ',') {
      if (inUpdate) complete();
      else inUpdate = true;
      continue;
    }
    std::string& buffer = inUpdate ? update : id;
    if (buffer.size() >= kPairTextMax) overrun = true;
    else buffer += c;
  }
  if (inUpdate) complete();  // a trailing id without an update id is dropped
}

// Queued, so that the new subscriptions are made on the event thread. When they succeed,
// resubscribe() queues a further message that reads the viewed channel again.
void ServiceEventObserver::registerResubscribe() { sendTo(kResubscribe, nullptr, 0); }

void ServiceEventObserver::resubscribe() {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (isCanceled() || !devFinder) return;
  if (devFinder->resubscribe() == 0) sendTo(kRefreshViewed, nullptr, 0);
}

// Returns when the content finder, the loader and then every message queued before this call have
// been worked off. On the event thread it returns before the last part, since the thread would be
// waiting for itself.
void ServiceEventObserver::flush() {
  {
    Lock f(finderLock_);
    if (contentFinder_) contentFinder_->flush();
  }
  contentLoader_.flush();
  uint64_t target;
  {
    Lock l(stateLock_);
    if (!eventQueue_ || isSameContext()) return;
    // The number is taken and the message sent under one hold of the state lock, so that flushes
    // stand in the queue in the order of their numbers. Otherwise the answer to flush 2, sent
    // first, would raise the count to 1 and release flush 1 too early. sendTo() takes the same
    // lock again, so it has to be recursive.
    target = ++flushesSent_;
    sendTo(kFlush, nullptr, 0);
  }
  // Messages are answered in order: this flush is done once the count reaches its number. A
  // thread that ends meanwhile ends the wait too.
  cmc_mutex_lock(&flushMutex_);
  while (flushesAnswered_ < target) {
    {
      Lock l(stateLock_);
      if (!eventQueue_) break;
    }
    // The wait is limited because a thread that ends sends no signal; each round looks at the
    // queue again. The state lock is taken inside the flush mutex here, so code that holds the
    // state lock must not go on to take the flush mutex.
    cmc_signal_receive(&flushSignal_, &flushMutex_, 100);
  }
  cmc_mutex_unlock(&flushMutex_);
}

// Sets just the flag, so that long steps stop at their next isCanceled() test. The thread, the
// queue and the helpers stay until term().
void ServiceEventObserver::prepareTerminate() {
  Lock l(stateLock_);
  terminating_ = 1;
}

// The pointer is taken out under the lock, and the finder is ended and deleted without it. From
// then on no other thread can reach the object through contentFinder_, and a second call finds
// null and does nothing.
void ServiceEventObserver::termContentFinder() {
  ContentFinder* f;
  {
    Lock l(finderLock_);
    f = contentFinder_;
    contentFinder_ = nullptr;
  }
  if (f) {
    f->term();
    delete f;
  }
}

void ServiceEventObserver::term() {
  termContentFinder();
  contentLoader_.term();
  {
    Lock l(stateLock_);
    // term() is reached from stopDmsCache() and again from the destructor. The second pass ends
    // here, before it could end the thread, the signal and the mutex twice.
    if (termed_) return;
    termed_ = true;
    if (eventQueue_) {
      ServiceEvent e;
      memset(&e, 0, sizeof e);
      e.type = kStop;
      // The stop message must not wait behind a full queue: terminating ends the loop anyway.
      if (queued_.load() < kQueueSlots) {
        ++queued_;
        cmc_queue_send(eventQueue_, &e);
      }
    }
    terminating_ = 1;
  }
  // The state lock is free again by now, because task() needs it to destroy the queue on its way
  // out. The flush signal and mutex go after the thread, which uses them to answer a flush.
  terminate(0);
  cmc_signal_term(&flushSignal_);
  cmc_mutex_term(&flushMutex_);
}

// ---------------------------------------------------------------------------------------------
// Observer, cache start and the content finder

void ServiceEventObserver::setObserver(void* userData, ServiceEventCallback callback,
                                       std::shared_ptr<DevFinder> devFinder, bool isLocal,
                                       uint16_t port) {
  {
    // The event thread runs from the construction on and reads these.
    std::lock_guard<std::mutex> g(observerLock_);
    callback_ = callback;
    userData_ = userData;
    devFinder_ = devFinder;
  }
  // The loader receives pointers to the cache and to this object and reports back through the
  // handler, so it has to be ended before either goes away; term() does that early. Without a
  // device finder it is given no action lock.
  contentLoader_.init(&cache_, &ServiceEventObserver::contentLoaderEventHandler, this,
                      devFinder ? devFinder->actionLock() : nullptr, !isLocal, port);
}

// Hands out a shared copy, which keeps the device finder alive for the length of the caller's work
// even if setObserver() replaces it meanwhile.
std::shared_ptr<DevFinder> ServiceEventObserver::finder() const {
  std::lock_guard<std::mutex> g(observerLock_);
  return devFinder_;
}

// The callback and its context are copied as a pair and called with the observer lock free. That
// mutex is not recursive, so a callback that came back into setObserver() would otherwise block
// itself.
void ServiceEventObserver::raise(const _ServiceProviderEventArg& arg) {
  ServiceEventCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> g(observerLock_);
    callback = callback_;
    user = userData_;
  }
  if (callback) callback(user, arg);
}

// Queues the first reading of everything the cache holds, and the event thread answers in this
// order: tuner state, container 32, channels, guides, schedules, container 30. The 0 says that the
// messages were handed over, not that anything has been read.
uint32_t ServiceEventObserver::startDmsCache(const char* udn) {
  sendTo(kContainerChanged, "33", 0);
  sendTo(kContainerChanged, "32", 0);
  sendTo(kUpdateChannel, nullptr, kCdsTerrestrial);
  sendTo(kUpdateChannel, nullptr, kCdsBs);
  sendTo(kUpdateChannel, nullptr, kCdsCs);
  sendTo(kDownloadEpg, nullptr, kCdsTerrestrial);
  sendTo(kDownloadEpg, nullptr, kCdsBs);
  sendTo(kDownloadEpg, nullptr, kCdsCs);
  sendTo(kScheduleChanged, "StateChange", 0);
  sendTo(kContainerChanged, "30", 0);
  udn_ = udn ? udn : "";
  return 0;
}

void ServiceEventObserver::stopDmsCache() {
  termContentFinder();
  contentLoader_.term();
  term();
}

uint32_t ServiceEventObserver::updateEpgCache() {
  const std::shared_ptr<DevFinder> devFinder = finder();
  // The downloads follow the device finder's binding, which may have changed since setObserver.
  if (devFinder) contentLoader_.setIsViaTunnel(devFinder->isViaTunnel());
  sendTo(kDownloadEpg, nullptr, kCdsTerrestrial);
  sendTo(kDownloadEpg, nullptr, kCdsBs);
  sendTo(kDownloadEpg, nullptr, kCdsCs);
  return 0;
}

uint32_t ServiceEventObserver::updateDmsCache(CdsContainerType type, const char* result,
                                              const char* updateId, uint32_t numberReturned,
                                              bool force) {
  return cache_.update(type, result, updateId, numberReturned, force) ? 0 : kUnchanged;
}

void ServiceEventObserver::changeMultiDirRecMode(bool multiDirRec, bool cloudRecPlay) {
  {
    Lock l(finderLock_);
    // Nothing is done when a finder for this mode already runs, whatever cloudRecPlay says.
    // Without a finder the call goes on even if the flag already has the wanted value, which is
    // how the first finder comes to be.
    if (contentFinder_ && (multiDirRec_ != 0) == multiDirRec) return;
  }
  multiDirRec_ = multiDirRec ? 1 : 0;
  // The cache is switched before the new finder exists, because createContentFinder() queues a
  // reading at once and its results belong into the storage of the new mode.
  cache_.setMultiDirRecMode(multiDirRec);
  createContentFinder(multiDirRec, cloudRecPlay);
  contentLoader_.setIsCloudRecPlayMode(cloudRecPlay);
  {
    Lock l(finderLock_);
    if (contentFinder_) contentFinder_->setIsCloudRecPlayMode(cloudRecPlay);
  }
  cache_.setCloudRecPlayMode(cloudRecPlay);
}

// Replaces the content finder. The old one is ended first, so after a failure there is none until
// the next successful call. The cloud mode takes precedence over multiDirRec in the choice of the
// class.
uint32_t ServiceEventObserver::createContentFinder(bool multiDirRec, bool cloudRecPlay) {
  termContentFinder();
  {
    std::lock_guard<std::mutex> g(observerLock_);
    if (!callback_) return kNoObserver;
  }
  ContentFinder* f = cloudRecPlay ? new ContentFinderCrp
                     : multiDirRec ? static_cast<ContentFinder*>(new ContentFinderVosk)
                                   : new ContentFinder;
  // The finder becomes visible through contentFinder_ once its init has succeeded; one that fails
  // is ended and deleted here and is not seen by other threads.
  if (f->init(finder().get(), &cache_, &ServiceEventObserver::contentFinderEventHandler,
              this) != 0) {
    f->term();
    delete f;
    return kNoObserver;
  }
  {
    Lock l(finderLock_);
    contentFinder_ = f;
  }
  sendTo(kContainerChanged, multiDirRec ? "21" : "20", 0);
  return 0;
}

void ServiceEventObserver::contentFinderEventHandler(void* userData, int32_t) {
  if (userData) static_cast<ServiceEventObserver*>(userData)->notifyContents();
}

void ServiceEventObserver::contentLoaderEventHandler(void* userData, _ContentLoaderEventArg) {
  if (userData) static_cast<ServiceEventObserver*>(userData)->notifyEpg();
}

void ServiceEventObserver::notifyContents() {
  // The recorder and storage state follow the new recordings: the next getStateVarsatile
  // reads them again (read there, not here, where a channel list still missing would hold
  // this thread for seconds).
  invalidateStateVarsatile();
  _ServiceProviderEventArg a;
  a.type = 10;
  raise(a);
}

void ServiceEventObserver::notifyEpg() {
  _ServiceProviderEventArg a;
  a.type = 12;
  raise(a);
}

// ---------------------------------------------------------------------------------------------
// Container and schedule refreshes

void ServiceEventObserver::receiveCdsContainerUpdateID(const ServiceEvent& e) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (isCanceled()) return;
  const std::string c = e.text;
  static const int kKnown[] = {10, 11, 12, 20, 21, 30, 31, 32, 33};
  int type = -1;
  for (int k : kKnown)
    if (c == std::to_string(k)) type = k;
  const bool day = type < 0 && isMultiDirRec() && ItemParser::isDayString(c.c_str());
  if (type < 0 && !day) return;

  if (type >= 10 && type <= 12) {
    // The tuner announces a change of its guide (what it collects while a channel plays) with
    // its broadcast containers: the wave's guide is fetched again (a fetch already queued is
    // not queued twice), and its end reaches the application as the guide event.
    contentLoader_.downloadEpg(ContentLoader::BroadcastType(type - 9), 0);
    int32_t viewed;
    std::string id;
    {
      Lock l(viewLock_);
      viewed = viewContainer_;
      id = viewChannelId_;
    }
    // From here on it concerns the viewed channel, so a change of another wave stops after its
    // guide has been requested.
    if (type != viewed || !devFinder) return;
    ActionArguments out = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
    if (devFinder->browseMetadata(id.c_str(), out) != 0) return;
    BzVideoBroadcast old, fresh;
    CdsItemParser::getVideoBroadcast(vendor::valueOf(out, "Result").c_str(), fresh);
    {
      Lock l(viewLock_);
      old = viewChannelItem_;
      // The browse ran without the view lock, so another channel may have been chosen meanwhile.
      // Its item must not be overwritten with the answer for the former one.
      if (fresh.object_id == viewChannelId_) viewChannelItem_ = fresh;
    }
    // The channel list is renewed before the event goes out, so that an application that reads the
    // list on hearing event 9 finds the new one. Container 11, for example, is reported as wave 2.
    updateChannel(type);
    _ServiceProviderEventArg a;
    a.type = 9;
    a.param[1] = uint32_t(type - 9);
    raise(a);
    // Event 1 follows only when the viewed channel's item differs from the one held before; event
    // 9 above is raised either way.
    if (!(old == fresh)) {
      _ServiceProviderEventArg b;
      b.type = 1;
      b.param[1] = uint32_t(type - 9);
      raise(b);
    }
    return;
  }
  if (type == 20 || type == 21 || day) {
    // The lock is held across the update so that termContentFinder() cannot take the finder away
    // and delete it while it is in use.
    Lock l(finderLock_);
    if (contentFinder_) contentFinder_->update(c.c_str(), e.value1);
    return;
  }
  if (!devFinder) return;
  // True only when the browse succeeded and the cache took the result as a change. A failed read
  // and an unchanged container therefore both end without an event.
  auto refresh = [&] {
    ActionArguments out = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
    if (devFinder->browseDirectChildren(c.c_str(), 0, 0, "*", out) != 0) return false;
    const std::string result = vendor::valueOf(out, "Result");
    const std::string update = vendor::valueOf(out, "UpdateID");
    const uint32_t number = uint32_t(vendor::readDecimal(vendor::valueOf(out, "NumberReturned")));
    return cache_.update(CdsContainerType(type), result.c_str(), update.c_str(), number, false);
  };
  if (type == 33) {
    // The tuner-state container is read, stored and judged under the scan lock, so that no
    // scan step starts between the read and the judgement. A state read before a start but
    // judged after it still shows the last scan's end (or no scan at all) where the new step
    // should be: taken for that step's end, it started the next step while the tuner still ran
    // this one, and the tuner's refusal (814, board scan running) ended the scan as cancelled,
    // without its board.
    bool changed;
    {
      Lock l(scanLock_);
      changed = refresh();
      if (changed) notifyProgress();
    }
    if (changed) {
      notifyTunerState();
      notifyAutoMessage();
    }
    return;
  }
  // Containers 30, 31 and 32 are left here. A change of 30 raises event 8 and one of 31 raises
  // event 5, while 32 is stored without an event.
  if (!refresh()) return;
  _ServiceProviderEventArg a;
  switch (type) {
    case 30: a.type = 8; raise(a); break;
    case 31: a.type = 5; raise(a); break;
    default: break;
  }
}

// Reads all schedules page by page and replaces the cached list in one go at the end. With 120
// schedules the pages start at 0, 50 and 100. Any failure or a cancellation on the way returns
// early and leaves the cached list as it was.
void ServiceEventObserver::receiveXsrsStateChange(const ServiceEvent&) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (isCanceled() || !devFinder) return;
  uint32_t start = 0, pageSize = 50;
  std::vector<BzRecordSchedule> list;
  bool gotResult = false;
  uint32_t total = 0;
  std::string updateId;
  for (;;) {
    if (isCanceled()) return;
    ActionArguments out = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
    const int rc = devFinder->browseRecordSchedules(start, pageSize, out);
    if (rc == -506) {
      // On this answer the same start is asked again with a smaller page: 50, 40, 30, 20, then 10,
      // after which the refresh is given up. The reduced size is kept for the pages that follow.
      if (pageSize <= 10) return;
      pageSize -= 10;
      continue;
    }
    if (rc != 0) return;
    const uint32_t returned = uint32_t(vendor::readDecimal(vendor::valueOf(out, "NumberReturned")));
    total = uint32_t(vendor::readDecimal(vendor::valueOf(out, "TotalMatches")));
    updateId = vendor::valueOf(out, "UpdateID");
    const std::string result = vendor::valueOf(out, "Result");
    if (!result.empty()) gotResult = true;
    XsrsItemParser::getRecordSchedules(result.c_str(), list);
    if (returned == 0 && start < total) {
      // A page without schedules while more are announced would repeat forever.
      fprintf(stderr, "service provider: empty schedule page at %u of %u; refresh dropped\n",
              start, total);
      return;
    }
    start += returned;
    if (!(start < total || !gotResult)) break;
  }
  char text[16];
  snprintf(text, sizeof text, "%u", uint32_t(vendor::readDecimal(updateId)));
  if (cache_.updateRecordSchedules(list, text)) notifyReservation();
}

void ServiceEventObserver::notifyReservation() {
  // As for the recordings: read again by the next getStateVarsatile.
  invalidateStateVarsatile();
  _ServiceProviderEventArg a;
  a.type = 11;
  raise(a);
}

// Both ends of a range belong to it: 0x8002E232 lies in 0x8002E230 to 0x8002E234 and gives 0xE203,
// while 0x8002E235 has its own entry and gives 0xE200. The ranges do not overlap, so their order
// is free. An unlisted code gives 0, which notifyTunerState() leaves out.
uint32_t ServiceEventObserver::mapStateCode(uint32_t c) {
  struct Range {
    uint32_t from, to, mapped;
  };
  static const Range kTable[] = {
      {0x8002E200, 0x8002E200, 0xE200}, {0x8002E235, 0x8002E235, 0xE200},
      {0x8002E210, 0x8002E210, 0xE201}, {0x8002E220, 0x8002E220, 0xE202},
      {0x8002E230, 0x8002E234, 0xE203}, {0x8002E240, 0x8002E240, 0xE204},
      {0x8002E290, 0x8002E290, 0xE209}, {0x8002E2A0, 0x8002E2A0, 0xE210},
      {0x8002E400, 0x8002E400, 0xE400}, {0x8002E410, 0x8002E410, 0xE401},
      {0x8002E420, 0x8002E420, 0xE402}, {0x8002F000, 0x8002F000, 0x0010},
      {0x8002F001, 0x8002F001, 0xA1FF}, {0x8002F002, 0x8002F002, 0xA102},
      {0x8002F003, 0x8002F005, 0xECFF}, {0x8002F007, 0x8002F009, 0xECFF},
      {0x8002F00D, 0x8002F00D, 0xECFF}, {0x8002F006, 0x8002F006, 0xEC02},
      {0x8002F00A, 0x8002F00A, 0xA106}, {0x8002F00B, 0x8002F00B, 0xA107},
      {0x8002F00C, 0x8002F00C, 0xA105}, {0x8002F030, 0x8002F030, 0xEC21},
      {0x8002F031, 0x8002F031, 0xEC22}, {0x8002F032, 0x8002F032, 0xEC23},
  };
  for (const Range& r : kTable)
    if (c >= r.from && c <= r.to) return r.mapped;
  return 0;
}

// The codes are copied under the container's lock and reported without it. The event is raised
// even if no code is left; the count in param[0] is then 0.
void ServiceEventObserver::notifyTunerState() {
  TextList codes;
  {
    BzStateContainer& s = cache_.originalContainer().state;
    Lock l(s.lock);
    codes = s.tunerState.bz_stateCodes;
  }
  _ServiceProviderEventArg a;
  a.type = 6;
  for (const std::string& c : codes) {
    const uint32_t m = mapStateCode(uint32_t(vendor::readHex(c)));
    if (m != 0) a.codes.push_back(m);
  }
  a.param[0] = uint32_t(a.codes.size());
  raise(a);
}

void ServiceEventObserver::notifyAutoMessage() {
  BzAutoMessage m;
  {
    BzStateContainer& s = cache_.originalContainer().state;
    Lock l(s.lock);
    m = s.autoMessage;
  }
  _ServiceProviderEventArg a;
  a.type = 4;
  if (m.bz_display == "ERASE_DIRECTION") {
    a.subType = 5;
    raise(a);
    return;
  }
  if (m.bz_display == "FORCED_DISPLAY") a.subType = 6;
  else if (m.bz_display == "ERASABLE_DISPLEY") a.subType = 7;
  else return;
  if (!m.dc_description.empty()) {
    // The normalisation works in place on a zero-terminated buffer, so it runs on a copy. The
    // length in param[2] is that of the text before the normalisation.
    std::vector<unsigned char> copy(m.dc_description.begin(), m.dc_description.end());
    copy.push_back(0);
    convertArib_JisX0213_2004_Compatible_Utf8(copy.data(), copy.size());
    a.text = reinterpret_cast<const char*>(copy.data());
    a.param[2] = uint32_t(m.dc_description.size());
  }
  // Gives 0, 1 or 2 for the three known words in the order of the arguments, and 3 for anything
  // else, an absent position included.
  auto position = [](const std::string& v, const char* a0, const char* a1, const char* a2) {
    return v == a0 ? 0u : v == a1 ? 1u : v == a2 ? 2u : 3u;
  };
  a.param[0] = position(m.bz_horizontalPosition, "LEFT", "CENTER", "RIGHT");
  a.param[1] = position(m.bz_verticalPosition, "TOP", "CENTER", "BOTTOM");
  raise(a);
}

// ---------------------------------------------------------------------------------------------
// Scans

bool ServiceEventObserver::isScanning() {
  Lock l(scanLock_);
  return scanStates_[0].type != 0;
}

// Fills one slot for each requested wave and starts the first; notifyProgress() starts the others
// as each one ends. Waves 5 (1 and 4) give slot 0 with wave 1 and slot 1 with wave 3. At most
// three slots are filled, so the one behind the last stays zero and marks the end. A used slot 0
// means that a scan is still held.
uint32_t ServiceEventObserver::startScan(DMXParam::ScanType type, int32_t waves,
                                         uint8_t areaCode, bool rescan) {
  Lock l(scanLock_);
  if (scanStates_[0].type != 0) return kWrongState;
  int n = 0;
  static const int kBits[] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    if (!(waves & kBits[i])) continue;
    scanStates_[n++] = ScanState{type, i + 1, 0, areaCode, uint8_t(rescan ? 1 : 0)};
    // The update id "-1" marks the list as not read, so getChannelListCache() answers kNotCached
    // from here on instead of handing out the channels from before the scan.
    if (type == DMXParam::kScanChannel)
      cache_.update(CdsContainerType(kCdsTerrestrial + i), nullptr, "-1", 0, false);
  }
  if (n == 0) return kBadArgument;
  if (type == DMXParam::kScanBoard) boardTitles_.clear();
  // The tuner-state container is read again before the start, without events, so that the
  // progress items of an earlier scan are not taken for this one. Read after the start, it
  // could already hold the end of a scan that ended at once (a board scan without a channel
  // to tune ends within milliseconds): the container's event would then find nothing new and
  // the end would never be reported.
  updateTunerStateCache();
  // Up to ten tries with a second between them, so a busy tuner can keep this call, and with it
  // the scan lock, for about nine seconds. currentScan_ is set before the lock is released, so
  // notifyProgress() cannot see the filled slots with an old index.
  const uint32_t rc = tryStartAction(scanStates_[0], 10, 1000);
  if (rc != 0) resetScanState(scanStates_[0]);
  else currentScan_ = 0;
  return rc;
}

// Repeats the start only while the tuner answers busy; any other failure is returned at once.
// There is no wait after the last try.
uint32_t ServiceEventObserver::tryStartAction(ScanState& slot, int attempts, uint32_t delayMs) {
  uint32_t rc = doStartAction(slot);
  for (int i = 1; i < attempts && rc == kBusy; ++i) {
    sleepMs(delayMs);
    rc = doStartAction(slot);
  }
  return rc;
}

// Sorts the tuner's answers into those worth another try (kBusy), a scan that is already running
// (kScanRunning) and all other failures. tryStartAction() depends on this distinction.
uint32_t ServiceEventObserver::scanAction(const char* name, const ActionArguments& in,
                                          ActionArguments& out) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (!devFinder) return kActionFailed;
  const int rc = devFinder->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                    name, in, out);
  if (rc == 0) return 0;
  if (rc == vendor::kScanBusy1 || rc == vendor::kScanBusy2) return kBusy;
  if (rc == vendor::kScanRunningChannel || rc == vendor::kScanRunningEpg || rc == vendor::kScanRunningBoard)
    return kScanRunning;
  return kActionFailed;
}

uint32_t ServiceEventObserver::doStartAction(ScanState& slot) {
  // While terminating, the answer is 0 without any request, which also ends the tries in
  // tryStartAction(). The slot is then not marked as started.
  if (isCanceled()) return 0;
  ActionArguments in;
  const char* name;
  switch (slot.type) {
    case DMXParam::kScanBoard: name = "X_StartBoardScan"; break;
    case DMXParam::kScanEpg:
      name = "X_StartEpgScan";
      in = {{"BroadcastWave", waveName(slot.wave)}, {"Range", ""}, {"TransportStreamIDs", ""}};
      break;
    // The area code is sent as at most two digits: 113 becomes "13".
    case DMXParam::kScanChannel:
      name = "X_StartChannelScan";
      in = {{"BroadcastWave", waveName(slot.wave)},
            {"Range", ""},
            {"FrequencyList", ""},
            {"TransportStreamIDs", ""},
            {"ScanType", slot.rescan ? "rescan" : "initial"},
            {"AreaCode", std::to_string(slot.areaCode % 100)}};
      break;
    default: return kBadArgument;
  }
  ActionArguments out = vendor::outArguments({"ReportContainerID", "ScanID"});
  const uint32_t rc = scanAction(name, in, out);
  if (rc != 0) return rc;
  // Holds the id of the step started last, which the stop and cancel requests name. The slot is
  // marked started with it, since notifyProgress() accepts an end only for a slot in that state.
  scanId_ = vendor::valueOf(out, "ScanID");
  slot.started = 1;
  return 0;
}

uint32_t ServiceEventObserver::doStopAction(ScanState& slot) {
  if (isCanceled()) return 0;
  const char* name = slot.type == DMXParam::kScanChannel ? "X_StopChannelScan"
                     : slot.type == DMXParam::kScanEpg   ? "X_StopEpgScan"
                     : slot.type == DMXParam::kScanBoard ? "X_StopBoardScan"
                                                         : nullptr;
  if (!name) return kBadArgument;
  if (slot.type != DMXParam::kScanBoard) {
    ActionArguments out;
    return scanAction(name, {{"ScanID", scanId_}}, out);
  }
  ActionArguments out = vendor::outArguments({"Result", "Count"});
  const uint32_t rc = scanAction(name, {{"ScanID", scanId_}}, out);
  // The tuner hands over the board as the answer to this stop request, so the titles exist only
  // after stopScan(). A failed stop leaves an empty list, and startScan() clears it for the next
  // board scan.
  boardTitles_ = rc == 0 ? boardTitlesOf(vendor::valueOf(out, "Result")) : std::vector<std::string>();
  return rc;
}

uint32_t ServiceEventObserver::getBoardTitles(std::vector<std::string>* out) {
  if (!out) return kBadArgument;
  Lock l(scanLock_);
  *out = boardTitles_;
  return 0;
}

uint32_t ServiceEventObserver::doCancelAction(ScanState& slot) {
  if (isCanceled()) return 0;
  // Only a channel scan has a cancel request here. cancelScan() does not look at the answer and
  // clears the slots for the other kinds as well.
  if (slot.type != DMXParam::kScanChannel) return kBadArgument;
  ActionArguments out;
  return scanAction("X_CancelChannelScan", {{"ScanID", scanId_}}, out);
}

// Queues the readings that follow a scan and then clears all slots, not just the given one. The
// slot lies inside the cleared array, so its type and wave have to be read first. Waves 1 to 3
// become containers 10 to 12; all three channel lists are read again because startScan() may have
// marked them as not read.
void ServiceEventObserver::resetScanState(ScanState& slot) {
  if (slot.type == DMXParam::kScanEpg && slot.wave >= 1 && slot.wave <= 3)
    sendTo(kDownloadEpg, nullptr, uint32_t(slot.wave + 9));
  else if (slot.type == DMXParam::kScanChannel) {
    sendTo(kUpdateChannel, nullptr, kCdsTerrestrial);
    sendTo(kUpdateChannel, nullptr, kCdsBs);
    sendTo(kUpdateChannel, nullptr, kCdsCs);
  }
  memset(scanStates_, 0, sizeof scanStates_);
}

// The slot a stop or cancel refers to: the running one, or the last one used once all have ended.
// After two waves currentScan_ is 2 and slot 2 is empty, so slot 1 is given. That lets stopScan()
// close a scan that has already finished.
ServiceEventObserver::ScanState* ServiceEventObserver::endingSlot() {
  if (currentScan_ < 0 || currentScan_ > 3) return nullptr;
  if (scanStates_[currentScan_].type != 0) return &scanStates_[currentScan_];
  if (currentScan_ > 0) return &scanStates_[currentScan_ - 1];
  return nullptr;
}

uint32_t ServiceEventObserver::cancelScan(DMXParam::ScanType) {
  Lock l(scanLock_);
  if (scanStates_[0].type == 0) return 0;
  if (ScanState* s = endingSlot()) {
    doCancelAction(*s);
    resetScanState(*s);
  }
  return 0;
}

uint32_t ServiceEventObserver::stopScan(DMXParam::ScanType) {
  Lock l(scanLock_);
  if (scanStates_[0].type == 0) return 0;
  if (ScanState* s = endingSlot()) {
    // With wave 0, resetScanState() queues no guide download, so a programme scan whose stop
    // failed does not lead to a fetch.
    if (doStopAction(*s) != 0) s->wave = 0;
    resetScanState(*s);
  }
  return 0;
}

uint32_t ServiceEventObserver::startRelayStationSearch(uint8_t n) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  ActionArguments out;
  if (!devFinder) return kActionFailed;
  const int rc = devFinder->invoke(nullptr, vendor::serviceId(vendor::kBriscaControl).c_str(),
                                    "X_StartRelayStationSearch",
                                    {{"PauseSearchCn", std::to_string(n)}}, out);
  return rc == 0 ? 0 : kActionFailed;
}

void ServiceEventObserver::updateTunerStateCache() {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (!devFinder) return;
  ActionArguments out = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  if (devFinder->browseDirectChildren("33", 0, 0, "*", out) != 0) return;
  cache_.update(kCdsState, vendor::valueOf(out, "Result").c_str(),
                vendor::valueOf(out, "UpdateID").c_str(),
                uint32_t(vendor::readDecimal(vendor::valueOf(out, "NumberReturned"))), false);
}

// Moves the scan on from the progress items in the cache. It is called with the scan lock already
// held, so that lock has to be recursive, and the events go out while it is held. With waves 1 and
// 4, the first end starts slot 1 and the second finds slot 2 empty and reports the scan as
// finished.
void ServiceEventObserver::notifyProgress() {
  Lock l(scanLock_);
  std::vector<BzProgressInfo> items;
  {
    BzStateContainer& s = cache_.originalContainer().state;
    Lock sl(s.lock);
    items = s.progress;
  }
  for (const BzProgressInfo& p : items) {
    const int kind = p.bz_progressType == "CHANNEL_SCAN" ? 1
                     : p.bz_progressType == "EPG_SCAN"   ? 2
                     : p.bz_progressType == "BOARD_SCAN" ? 3
                                                         : 0;
    if (kind == 0) continue;
    const uint32_t eventType = kind == 1 ? 2 : kind == 2 ? 3 : 13;
    // Looked up anew for each item, because an earlier item in the same list may have moved
    // currentScan_ on.
    ScanState* cur = currentScan_ >= 0 && currentScan_ < 4 ? &scanStates_[currentScan_] : nullptr;
    auto progress = [&](uint32_t wave) {
      _ServiceProviderEventArg a;
      a.type = eventType;
      a.subType = 2;
      a.param[0] = uint32_t(vendor::readDecimal(p.bz_progressCurrent));
      a.param[1] = uint32_t(vendor::readDecimal(p.bz_progressTotal));
      if (kind == 2) a.param[2] = wave;
      raise(a);
    };
    // The scan's end: 1 cancelled, 3 finished.
    auto ended = [&](uint32_t subType) {
      _ServiceProviderEventArg a;
      a.type = eventType;
      a.subType = subType;
      raise(a);
    };
    // Reported without comparing the kind with the slot, so progress is passed on even when no
    // scan was started from here; the wave is then 0.
    if (p.bz_progressState == "IN_PROGRESS") {
      progress(cur ? uint32_t(cur->wave) : 0);
      continue;
    }
    if (p.bz_progressState == "CANCELED") {
      // A cancellation counts only for a scan of the same kind that is held here; the item of some
      // other scan is passed over.
      if (cur && cur->type == kind) {
        resetScanState(*cur);
        ended(1);
      }
      continue;
    }
    if (!cur || cur->type != kind) continue;
    // Every state other than running or cancelled counts as the end of the step, but only for a
    // slot whose start was accepted. The 2 set next keeps the same end from being counted a second
    // time.
    if (cur->started != 1) break;
    cur->started = 2;
    const uint32_t wave = uint32_t(cur->wave);
    if (kind == 2 && wave >= 1 && wave <= 3) sendTo(kDownloadEpg, nullptr, wave + 9);
    ++currentScan_;
    if (currentScan_ < 4 && scanStates_[currentScan_].type != 0) {
      // The next wave's start refused (the tuner still busy after the tries, or taken by a
      // live view) ends the scan as a cancel would: left unreported, the scan would wait for
      // progress of a wave that never started and never end.
      if (tryStartAction(scanStates_[currentScan_], 10, 100) != 0) {
        resetScanState(scanStates_[currentScan_]);
        ended(1);
      }
    } else {
      // A last progress event precedes the end. The slots stay filled after it, so isScanning()
      // remains true and startScan() is refused until stopScan() or cancelScan() clears them.
      progress(wave);
      ended(3);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Channel lists and the viewed channel

void ServiceEventObserver::convertChannel(DMXParam::Channel& r, const BzVideoBroadcast& item) {
  memset(&r, 0, sizeof r);
  r.charCode = 3;
  r.originalNetworkId = uint16_t(vendor::readHex(item.bz_networkID));
  if (!item.bz_frequency.empty()) {
    const uint32_t hz = megahertz(item.bz_frequency);
    // For network ids below 11 the whole megahertz are stored as they are; from 11 on 142,857 Hz
    // are added, so "473" becomes 473,142,857. A 0 stands for an unusable text and stays 0, and
    // the limit keeps the sum within 32 bits.
    if (r.originalNetworkId < 11) r.frequency = hz;
    else if (hz != 0 && hz <= 0xFFFFFFFFu - 142857u) r.frequency = hz + 142857u;
  } else {
    // Without a frequency property the number is taken from the stream address: a part like
    // "live.tb.473." gives 473 MHz. The address needs further characters on both sides of it,
    // otherwise the frequency stays 0. The pattern is static, so it is compiled once.
    static const std::regex kLive(".+live\\.\\w+\\.(\\d+)\\..+", std::regex::ECMAScript);
    std::smatch m;
    if (std::regex_match(item.res, m, kLive)) r.frequency = megahertz(m[1].str());
  }
  // The last digit is the branch and the three before it are the channel number: 1032 gives 103
  // and 2. Digits above the fourth are dropped, so 21011 gives 101 and 1.
  const unsigned long nr = vendor::readDecimal(item.upnp_channelNr);
  r.threeDigitNumber = uint16_t(nr % 10000 / 10);
  r.branchNumber = uint8_t(nr % 10);
  r.transportStreamId = uint16_t(vendor::readHex(item.bz_transportStreamID));
  r.serviceId = uint16_t(vendor::readHex(item.bz_serviceID));
  r.serviceType = uint8_t(vendor::readHex(item.bz_serviceType) & 0xFF);
  r.mediaType = 1;
  const size_t n = copyUtf8(r.serviceNameUtf8, item.upnp_channelName, 30);
  convertArib_JisX0213_2004_Compatible_Utf8(reinterpret_cast<unsigned char*>(r.serviceNameUtf8),
                                            n + 1);
  // Measured after the normalisation, which may change the text, and counted with the terminating
  // zero.
  r.serviceNameLength = uint8_t(strlen(r.serviceNameUtf8) + 1);
  unsigned oneseg = 0;
  if (sscanf(item.bz_onesegServiceID.c_str(), "0x%04x", &oneseg) == 1) r.oneSegServiceId = oneseg;
  copyBytes(r.url, item.res, 511);
  for (const std::string& id : item.bz_affiliationID) {
    // The record holds 16 affiliation ids and further ones are left out. An id that cannot be read
    // still takes its place, as 0.
    if (r.affiliationIdsLen >= 16) break;
    unsigned char v = 0;
    sscanf(id.c_str(), "0x%02hhx", &v);
    r.affiliationIds[r.affiliationIdsLen++] = v;
  }
  r.lastScanNotSynced = item.bz_lastScanNotSynced == "1";
  r.isOriginalMpeg2 = item.bz_channelOriginalMpeg2 == "1" || item.bz_originalMpeg2 == "1";
}

uint32_t ServiceEventObserver::getChannelListCache(CChannelList* list) {
  BzChannelGroupUnit* unit = cache_.channelUnit(waveToContainer(int(list->wave)));
  if (waveToContainer(int(list->wave)) < 0 || !unit) return kBadArgument;
  Lock l(unit->lock);
  if (unit->updateId == "-1") return kNotCached;
  // An empty list that has been read is a success, and the caller's record is left untouched, so
  // the caller has to start with a zeroed one. In the other case the array it held before is
  // released and replaced.
  if (unit->items.empty()) return 0;
  auto* array = new DMXParam::Channel[unit->items.size()]();
  for (size_t i = 0; i < unit->items.size(); ++i) convertChannel(array[i], unit->items[i]);
  delete[] list->channels;
  list->channels = array;
  list->count = uint32_t(unit->items.size());
  return 0;
}

// Waits for the event thread to bring a list that has not been read yet, looking every 100 ms.
// After more than five seconds it browses the tuner itself on the caller's thread. With cacheOnly
// it answers at once, kNotCached included.
uint32_t ServiceEventObserver::getChannelList(CChannelList& list, bool cacheOnly) {
  const uint32_t start = nowMs();
  uint32_t rc = getChannelListCache(&list);
  if (cacheOnly) return rc;
  while (rc == kNotCached) {
    if (nowMs() - start > 5000) {
      const int container = waveToContainer(int(list.wave));
      if (container < 0) return kBadArgument;
      if (updateChannel(container) != 0) return kActionFailed;
      return getChannelListCache(&list);
    }
    sleepMs(100);
    rc = getChannelListCache(&list);
  }
  return rc;
}

uint32_t ServiceEventObserver::updateChannel(int32_t container) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (isCanceled() || container < 10 || container > 12 || !devFinder) return kAll;
  DevFinder::DmsDevice device{};
  // A device that is not found counts as a model without a name and therefore gets the prefixed
  // id, such as "SHOWSHAREDEVENT/10" instead of "10".
  if (devFinder->getDevice(udn_.c_str(), device) != 0) device.modelName[0] = '\0';
  const std::string id = isModelWithPlainIds(device.modelName)
                             ? std::to_string(container)
                             : "SHOWSHAREDEVENT/" + std::to_string(container);
  ActionArguments out = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  const int rc = devFinder->browseDirectChildren(id.c_str(), 0, 0, kChannelFilter, out);
  if (rc != 0) return uint32_t(rc);
  cache_.update(CdsContainerType(container), vendor::valueOf(out, "Result").c_str(),
                vendor::valueOf(out, "UpdateID").c_str(),
                uint32_t(vendor::readDecimal(vendor::valueOf(out, "NumberReturned"))), false);
  return 0;
}

uint32_t ServiceEventObserver::getChannel(DMXParam::Channel& out, const char* itemId,
                                          DMXParam::BroadcastWave wave) {
  const int container = waveToContainer(wave);
  BzChannelGroupUnit* unit = container < 0 ? nullptr : cache_.channelUnit(container);
  if (!unit || !itemId) return kBadArgument;
  Lock l(unit->lock);
  // kNotCached says that the list has yet to be read and a later call may succeed; kBadArgument at
  // the end says that the list is there but has no such item.
  if (unit->updateId == "-1") return kNotCached;
  for (const BzVideoBroadcast& item : unit->items)
    if (item.object_id == itemId) {
      convertChannel(out, item);
      return 0;
    }
  return kBadArgument;
}

// Finds the viewed channel by its service id in the cached list. If several items share the id the
// last one counts. If none does, container -1 and an empty id are stored, which means that nothing
// is viewed. The list's lock is released before the view lock is taken, so the two are not nested.
uint32_t ServiceEventObserver::updateViewChannel(DMXParam::BroadcastWave wave, uint16_t sid) {
  std::string id;
  int32_t container = -1;
  const int c = waveToContainer(wave);
  if (BzChannelGroupUnit* unit = c < 0 ? nullptr : cache_.channelUnit(c)) {
    Lock l(unit->lock);
    for (const BzVideoBroadcast& item : unit->items)
      if (uint16_t(vendor::readHex(item.bz_serviceID)) == sid) {
        id = item.object_id;
        container = int32_t(strtol(item.parentID.c_str(), nullptr, 10));
      }
  }
  {
    Lock l(viewLock_);
    viewContainer_ = container;
    viewChannelId_ = id;
  }
  sendTo(kRefreshViewed, nullptr, 0);
  return 0;
}

// Reads the viewed channel's item again and raises event 1. The container only supplies the wave
// number in the event, 10 giving 1; the item is found by the stored id.
uint32_t ServiceEventObserver::updateChannelForcing(int32_t container, bool) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (isCanceled() || !devFinder) return kAll;
  std::string id;
  {
    Lock l(viewLock_);
    id = viewChannelId_;
  }
  ActionArguments out = vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
  if (devFinder->browseMetadata(id.c_str(), out) != 0) return 0;
  BzVideoBroadcast item;
  CdsItemParser::getVideoBroadcast(vendor::valueOf(out, "Result").c_str(), item);
  {
    Lock l(viewLock_);
    // Nothing parsed (no channel viewed), or the viewed channel changed meanwhile.
    if (item.object_id.empty() || item.object_id != viewChannelId_) return kAll;
    viewChannelItem_ = item;
  }
  _ServiceProviderEventArg a;
  a.type = 1;
  a.param[1] = uint32_t(container - 9);
  raise(a);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Contents, programme and images

namespace {

// Copies a text into a UTF-8 field of at most max bytes, runs the normalisation over it and
// gives the stored length plus one.
uint32_t normalisedText(char* dst, const std::string& text, size_t max) {
  const size_t n = copyUtf8(dst, text, max);
  convertArib_JisX0213_2004_Compatible_Utf8(reinterpret_cast<unsigned char*>(dst), n + 1);
  return uint32_t(n + 1);
}

}  // namespace

void ServiceEventObserver::convertProgram(DMXParam::Program& p, const BzVideoBroadcast& item) {
  fillProgram(p, item);
  // fillProgram() zeroes the whole record, so these fields have to be set after it. Without a
  // present event the texts are filled but exist stays 0.
  if (!item.bz_presentEventID.empty()) {
    p.exist = 1;
    p.eventId = uint16_t(vendor::readHex(item.bz_presentEventID));
  }
}

void ServiceEventObserver::fillProgram(DMXParam::Program& p, const BzVideoInfo& item) {
  memset(&p, 0, sizeof p);
  p.charCode = 3;
  p.eventNameLength = normalisedText(p.eventNameUtf8, item.dc_title, 240);
  p.startTime = ItemParser::toTime(item.upnp_scheduledStartTime.c_str());
  p.duration = int32_t(ItemParser::toTime(item.upnp_scheduledEndTime.c_str()) - p.startTime);
  p.eventDescriptionLength = normalisedText(p.eventDescriptionUtf8, item.dc_description, 480);
  if (!item.arib_videoComponentType.empty()) {
    p.component.videoCount = 1;
    p.component.video.type = int32_t(vendor::readDecimal(item.arib_videoComponentType[0]));
  }
  // The record has room for 8 audio entries and 16 extended items; the counts say what was
  // stored.
  for (const std::string& a : item.arib_audioComponentType) {
    if (p.component.audioCount >= 8) break;
    p.component.audio[p.component.audioCount++].type = int32_t(vendor::readDecimal(a));
  }
  p.component.subtitleCount = uint8_t(vendor::readDecimal(item.arib_captionInfo));
  p.component.subtitle.languageCount = 1;
  // An extended item is a name padded to 24 bytes with its text from byte 24 on. "CAST" and 20
  // spaces before the text give the name "CAST" with length 5. If the first space lies beyond byte
  // 24, or there is none, the length is 25. An item of 24 bytes or less gets an empty text with
  // length 1.
  for (const std::string& d : item.arib_longDescription) {
    if (p.itemCount >= 16) break;
    DMXParam::Program::Item& it = p.item[p.itemCount++];
    const size_t space = d.find(' ');
    const std::string name = d.substr(0, space == std::string::npos ? d.size() : space);
    const size_t n = copyUtf8(it.nameUtf8, name, 24);
    it.nameLength = space != std::string::npos && space <= 24 ? uint32_t(n + 1) : 25;
    convertArib_JisX0213_2004_Compatible_Utf8(reinterpret_cast<unsigned char*>(it.nameUtf8),
                                              n + 1);
    it.textLength = normalisedText(it.textUtf8, d.size() > 24 ? d.substr(24) : "", 1200);
  }
  // The lowest byte comes first: 0x030201 is stored as 0x01, 0x02, 0x03. Missing genres are 0
  // here, whereas getEvent() fills them with 0xFF.
  const unsigned long genre = vendor::readHex(item.bz_genreCode);
  p.genre[0] = uint8_t(genre & 0xFF);
  p.genre[1] = uint8_t(genre >> 8 & 0xFF);
  p.genre[2] = uint8_t(genre >> 16 & 0xFF);
  p.rating = uint8_t(vendor::readHex(item.upnp_rating));
}

void ServiceEventObserver::convertContent(DMXParam::DmsContent& c, const BzVideoItem& item) {
  memset(&c, 0, sizeof c);
  copyBytes(c.object_id, item.object_id, 511);
  copyUtf8(c.dc_title, item.dc_title, 511);
  copyBytes(c.res, item.res, 511);
  c.isOriginalMpeg2 = vendor::readFlag(item.bz_originalMpeg2);
  c.dc_date = ItemParser::toTime(item.dc_date.c_str());
  c.res_duration = ItemParser::toSeconds(item.res_duration.c_str());
  c.protection = vendor::readFlag(item.bz_protection);
  fillProgram(c.program, item);
  c.broadcastWave = item.arib_objectType == "ARIB_TB"   ? 1
                    : item.arib_objectType == "ARIB_BS" ? 2
                    : item.arib_objectType == "ARIB_CS" ? 4
                                                        : 0;
  c.serviceNameLength = uint8_t(normalisedText(c.serviceNameUtf8, item.upnp_channelName, 30));
  const unsigned long nr = vendor::readDecimal(item.upnp_channelNr);
  c.threeDigitNumber = uint16_t(nr % 10000 / 10);
  c.branchNumber = uint8_t(nr % 10);
  c.originalNetworkId = uint16_t(vendor::readHex(item.bz_networkID));
  c.transportStreamId = uint16_t(vendor::readHex(item.bz_transportStreamID));
  c.serviceId = uint16_t(vendor::readHex(item.bz_serviceID));
  copyUtf8(c.label, item.bz_label, 120);
  copyBytes(c.thumbnail.image.url, item.bz_thumbnail, 511);
  c.recordingState = vendor::readFlag(item.bz_recordingState);
  c.recordedState = int32_t(vendor::readHex(item.bz_recordedState));
  c.startOffset = uint32_t(vendor::readDecimal(item.bz_startOffset));
  c.resumeOffset = uint32_t(vendor::readDecimal(item.bz_resumeOffset));
  c.viewingState = item.bz_viewingState == "PLAYING" ? 1 : item.bz_viewingState == "PLAYED" ? 2 : 0;
  c.recordedSize = strtoull(item.bz_recordedSize.c_str(), nullptr, 10);
  c.recordedTotalSize = strtoull(item.bz_recordedTotalSize.c_str(), nullptr, 10);
  c.recordedFileSize = strtoull(item.bz_recordedFileSize.c_str(), nullptr, 10);
  static const char* const kQualities[] = {"DR", "AVC-HI-RES", "AVC-MID-RES", "AVC-LOW-RES",
                                           "AVC-LOWEST-RES", "DR(Fallback)"};
  // The position in the table is the stored value, so the order of the words must not change. An
  // unknown word leaves 0, the same value as "DR".
  for (int i = 0; i < 6; ++i)
    if (item.bz_recordedQuality == kQualities[i]) c.recordedQuality = i;
  c.detachable = item.bz_detachable == "1";
  c.canPlayContent = item.bz_canPlayContent == "1";
}

uint32_t ServiceEventObserver::getProgram(CProgram* out) {
  if (!out) return kBadArgument;
  Lock l(viewLock_);
  // After a change of the viewed channel the stored item still belongs to the former one until the
  // event thread has read the new one. Comparing the ids keeps the old programme from being given
  // out in between.
  if (viewChannelId_ != viewChannelItem_.object_id || viewChannelItem_.bz_presentEventID.empty())
    return kNotCached;
  convertProgram(out->program, viewChannelItem_);
  out->followingEventId = viewChannelItem_.bz_followingEventID.empty()
                              ? -1
                              : int32_t(vendor::readHex(viewChannelItem_.bz_followingEventID));
  return 0;
}

uint32_t ServiceEventObserver::getCurrentProgramInfo(DMXParam::BroadcastWave wave,
                                                     uint16_t networkId, uint16_t serviceId,
                                                     DMXParam::Program* out) {
  const int c = waveToContainer(wave);
  BzChannelGroupUnit* unit = c < 0 ? nullptr : cache_.channelUnit(c);
  if (!unit || !out) return kBadArgument;
  // Under the group's lock: the event thread may be replacing the list.
  Lock l(unit->lock);
  for (const BzVideoBroadcast& item : unit->items)
    if (uint16_t(vendor::readHex(item.bz_networkID)) == networkId &&
        uint16_t(vendor::readHex(item.bz_serviceID)) == serviceId) {
      convertProgram(*out, item);
      return 0;
    }
  // Also the answer when the list has not been read yet, since it then holds no matching item.
  return kNotCached;
}

// Collects the recordings as one array made with new[], which the caller then owns. An empty
// result answers 0 without touching the two outputs, so the caller has to preset them.
uint32_t ServiceEventObserver::getContentList(DMXParam::DmsContent** out, size_t* count) {
  if (!out || !count) return kBadArgument;
  std::vector<DMXParam::DmsContent> list;
  auto convertAll = [&list](const std::vector<BzVideoItem>& items) {
    for (const BzVideoItem& item : items) {
      list.emplace_back();
      convertContent(list.back(), item);
    }
  };
  if (isMultiDirRec()) {
    BzMultiDayStorageSystem& days = cache_.multiDayStorage();
    // The lock of the day list is held over the whole walk and each day's own lock is taken inside
    // it; other code that needs both has to keep this order. Days that have not been read yet are
    // left out, so the result may cover only part of the recordings.
    Lock dl(days.lock());
    for (const std::string& day : days.getRecDayList()) {
      BzRecContainer* c = days.getRecContainer(day.c_str());
      if (!c) continue;
      Lock l(c->lock);
      if (c->updateId != "-1") convertAll(c->items);
    }
  } else {
    BzRecContainer& c = cache_.storageSystem().recordings;
    Lock l(c.lock);
    if (c.updateId == "-1") return kNotCached;
    convertAll(c.items);
  }
  if (list.empty()) return 0;
  auto* array = new DMXParam::DmsContent[list.size()];
  // The records can be copied as bytes because they are plain data; convertContent() already
  // relies on that when it zeroes them.
  memcpy(static_cast<void*>(array), list.data(), list.size() * sizeof(DMXParam::DmsContent));
  *out = array;
  *count = list.size();
  return 0;
}

// Answers 0 whether or not the tuner removed the object. The cached list is not changed here; the
// recording disappears once the contents have been read again.
uint32_t ServiceEventObserver::removeContent(const char* objectId) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (!devFinder || !objectId) return 0;
  ActionArguments out;
  devFinder->invoke(nullptr, vendor::kContentDirectory, "DestroyObject",
                     {{"ObjectID", objectId}}, out);
  return 0;
}

uint32_t ServiceEventObserver::editContent(const char* objectId,
                                           const DMXParam::DmsContentEditable* current,
                                           const DMXParam::DmsContentEditable* edited) {
  const std::shared_ptr<DevFinder> devFinder = finder();
  if (!devFinder || !objectId || !current || !edited) return 0;
  // UpdateObject takes the old values beside the new ones, so current has to describe the object
  // as the tuner still holds it. As with removeContent(), the outcome of the request is not
  // returned.
  std::string cur, fresh;
  CdsItemParser::makeTagValues(current, cur);
  CdsItemParser::makeTagValues(edited, fresh);
  ActionArguments out;
  devFinder->invoke(nullptr, vendor::kContentDirectory, "UpdateObject",
                     {{"ObjectID", objectId}, {"CurrentTagValue", cur}, {"NewTagValue", fresh}},
                     out);
  return 0;
}

uint32_t ServiceEventObserver::getEvent(DMXParam::BroadcastWave wave, uint16_t serviceId,
                                        int64_t from, int64_t to, DMXParam::Program** out,
                                        int32_t* count) {
  if (!out || !count) return kBadArgument;
  int64_t start, end;
  // Without a start the range begins at the last multiple of 86,400 seconds, which is midnight
  // UTC, and covers 30 days: 1,700,000,000 becomes 1,699,920,000. An end that does not lie after
  // the start is replaced by twice the start, decades ahead for a present-day time.
  if (from <= 0) {
    start = int64_t(time(nullptr)) / 86400 * 86400;
    end = start + 2592000;
  } else {
    start = from;
    end = to > from ? to : from * 2;
  }
  const uint8_t source = wave == 1 ? 1 : wave == 2 ? 2 : wave == 4 ? 3 : 0;
  if (source == 0) return kBadArgument;
  NtEpgResult result{};
  if (NtEpg_DRTPF_Model_EPG_GetEpgEvent(source, 2, serviceId, 0, start, &result) != 0)
    return kBadArgument;
  std::vector<const NtEpgEvent*> events;
  if (const NtEpgEvent* first = result.event) {
    const NtEpgEvent* e = first;
    do {
      // The events may form a ring, so the walk ends when it is back at the first one, at a null
      // link, at a start earlier than the one before, or beyond the end of the range. The first
      // event is taken without these tests.
      if (!events.empty() && (e->start < events.back()->start || e->start > end)) break;
      events.push_back(e);
      e = e->next;
    } while (e && e != first);
  }
  if (!events.empty()) {
    auto* array = new DMXParam::Program[events.size()]();
    for (size_t i = 0; i < events.size(); ++i) {
      const NtEpgEvent& ev = *events[i];
      DMXParam::Program& p = array[i];
      p.charCode = 2;
      p.exist = ev.event_id_state == 2;
      p.eventId = ev.event_id;
      // An event whose group names its own service is not shared. Otherwise it refers to the last
      // entry: groups A, B give a reference to B, while A and the own service give none, because
      // the own entry clears what A had set.
      for (uint8_t g = 0; g < ev.group_count; ++g) {
        if (ev.groups[g].service_id == ev.service_id) {
          p.share = 0;
          p.refer.serviceId = 0;
          p.refer.eventId = 0;
          break;
        }
        p.share = 1;
        p.refer.serviceId = ev.groups[g].service_id;
        p.refer.eventId = ev.groups[g].event_id;
      }
      // Lengths are in bytes, and two are kept back for the UTF-16 terminator, which is already
      // there because the array was created zeroed. An empty text gets length 2, that of the
      // terminator alone.
      const size_t nameBytes = ev.name_length < sizeof p.eventNameUtf16 - 2 ? ev.name_length
                                                                           : sizeof p.eventNameUtf16 - 2;
      if (ev.name && nameBytes) memcpy(p.eventNameUtf16, ev.name, nameBytes);
      p.eventNameLength = nameBytes ? uint32_t(nameBytes) : 2;
      p.startTime = ev.start;
      p.duration = ev.duration;
      const size_t descBytes = ev.description_length < sizeof p.eventDescriptionUtf16 - 2
                                   ? ev.description_length
                                   : sizeof p.eventDescriptionUtf16 - 2;
      if (ev.description && descBytes) memcpy(p.eventDescriptionUtf16, ev.description, descBytes);
      p.eventDescriptionLength = descBytes ? uint32_t(descBytes) : 2;
      p.component.videoCount = ev.video_count;
      p.component.audioCount = ev.audio_count < 8 ? ev.audio_count : 8;
      p.component.subtitleCount = ev.subtitle_count;
      if (ev.video_count && ev.video) {
        p.component.video.type = ev.video[0];
        p.component.video.tag = ev.video[1];
      }
      for (uint8_t a = 0; a < p.component.audioCount && ev.audio; ++a) {
        p.component.audio[a].type = ev.audio[2 * a];
        p.component.audio[a].tag = ev.audio[2 * a + 1];
      }
      if (ev.subtitle_count && ev.subtitle) p.component.subtitle.languageCount = ev.subtitle[0];
      // Bytes with 0xE in the upper half are skipped, the others move to the front and 0xFF fills
      // the rest: 0xE1, 0x20, 0x75 become 0x20, 0x75, 0xFF.
      int g = 0;
      for (int b = 0; b < 3; ++b)
        if ((ev.extended[b] & 0xF0) != 0xE0) p.genre[g++] = ev.extended[b];
      while (g < 3) p.genre[g++] = 0xFF;
      p.rating = ev.rating ? ev.rating->rating : 0;
    }
    *out = array;
    *count = int32_t(events.size());
  }
  // Released only now, because the collected pointers lead into the guide's own data and the loop
  // above copies from it.
  NtEpg_DRTPF_Model_EPG_ReleaseEpgEvent(source, serviceId);
  NtEpg_clear_epg_data(source, serviceId);
  return 0;
}

uint32_t ServiceEventObserver::getLogo(uint8_t** out, uint32_t* size,
                                       DMXParam::BroadcastWave wave, uint16_t serviceId) {
  if (!out || !size) return kBadArgument;
  const uint32_t base = wave == 1 ? 0x10000 : wave == 2 ? 0x20000 : wave == 4 ? 0x30000 : 0;
  if (base == 0) return kBadArgument;
  // The service id has 16 bits, so the bases keep the waves apart: wave 2 with service 101 gives
  // 0x20065.
  const uint32_t key = base + serviceId;
  auto* buffer = new uint8_t[4096]();
  uint32_t n = 4096;
  const uint32_t rc = cache_.getLogo(key, buffer, n);
  if (rc == 0) {
    *out = buffer;
    *size = n;
    return 0;
  }
  delete[] buffer;
  // A logo that is not cached is requested from the loader and the caller still gets kNotCached,
  // so it has to ask again later. On success the caller owns the buffer, which was made with
  // new[].
  if (rc == kNotCached) contentLoader_.downloadLogo(key);
  return rc;
}

uint32_t ServiceEventObserver::getThumbnail(uint8_t** out, uint32_t* size,
                                            DMXParam::ThumbnailSource source,
                                            const char* contentId) {
  if (source == DMXParam::kThumbnailNone) return kNotSupported;
  if (source != DMXParam::kThumbnailContent || !out || !size || !contentId) return kBadArgument;
  if (strlen(contentId) < 2) return 0;
  // The first two characters of the id are skipped and the digits behind them form the key, so
  // "xx57" gives 57. Shorter ids were answered above with 0 and no image.
  const uint32_t key = uint32_t(strtoul(contentId + 2, nullptr, 10));
  uint32_t n = 0;
  // A first call without a buffer asks for the size and a second one copies the image. The image
  // may change or vanish between the two; then the buffer is released and the answer is still 0.
  // The caller therefore has to preset the pointer and test it, not just the result.
  const uint32_t rc = cache_.getThumbnail(key, nullptr, n);
  if (rc == kNotCached) {
    contentLoader_.downloadThumbnail(key);
    return kNotCached;
  }
  if (rc != 0 || n == 0) return 0;
  auto* buffer = new uint8_t[n]();
  if (cache_.getThumbnail(key, buffer, n) == 0) {
    *out = buffer;
    *size = n;
  } else {
    delete[] buffer;
  }
  return 0;
}
