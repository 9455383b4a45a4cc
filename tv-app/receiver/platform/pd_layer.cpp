/*
 * Puts the receiver library's device interfaces on top of the stream-layer, tuner and recording
 * clients that an installed factory makes. Device calls fetch a client from CPDLayer and forward
 * to it, many of them depending on the layer's streaming flag or one-segment mode. Sections take
 * the opposite way: a filter's notify copies them into the layer's work queue, and the layer's own
 * thread hands them to the filter's observer. Filters destroyed during streaming go through the
 * same queue, so their deletion runs on that thread too. Initialize has to succeed before the
 * queries are of use, and the clients are deleted last because filter destructors still call them.
 */
#include "tv-app/receiver/platform/pd_layer.h"

#include <string.h>

#include <new>

namespace {

// Atomic, so that a thread installing a factory and a layer reading it in Initialize need no lock.
std::atomic<IPDClientFactory*> g_factory{nullptr};

// Real transport-stream PIDs have 13 bits and end at 0x1FFF, so this value cannot collide with
// one.
constexpr uint16_t kNoPid = 0xFFFF;

}  // namespace

void PDClientFactory_install(IPDClientFactory* factory) { g_factory.store(factory); }
IPDClientFactory* PDClientFactory_get() { return g_factory.load(); }

// ---- CPDUnknown ----

uint32_t CPDUnknown::addRef() { return static_cast<uint32_t>(++count_); }

uint32_t CPDUnknown::release() {
  // The new count is kept in a local because count_ is gone once the object has deleted itself. A
  // return of 0 tells the caller that its pointer is dead.
  const int32_t left = --count_;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

// A snapshot: another thread may change the count before the caller looks at it.
uint32_t CPDUnknown::getRefCount() { return static_cast<uint32_t>(count_.load()); }

// ---- CPDSectionFilter ----

CPDSectionFilter::CPDSectionFilter(CPDLayer* layer, IPDFilterObserver* observer)
    : observer_(observer), layer_(layer) {}

// Unregisters first and purges the queue second. In the opposite order the stream layer could
// queue one more section after the purge, and the thread would later deliver it to a freed filter.
CPDSectionFilter::~CPDSectionFilter() {
  if (!layer_) return;
  IStreamLayerClient* client = nullptr;
  // A filter that was not started, or that was stopped while no stream ran, has no registration to
  // take back. One stopped during streaming still has started_ set and is unregistered here.
  if (started_ && layer_->getIStreamLayerClient(&client) == 0 && client) client->SetSectionFilter(this, false);
  // Unregistered: nothing new is queued for this filter; what is queued goes.
  layer_->forgetFilter(this);
}

// Copies the three arrays, so the caller may reuse its buffers at once. Nothing is registered yet;
// start does that.
uint32_t CPDSectionFilter::prepare(const unsigned char* filter, const unsigned char* mask, const unsigned char* mode,
                                   VantorSectionType type) {
  // The cast to unsigned catches negative types with the same comparison: -1 becomes 4294967295,
  // which is above 34, the last section type.
  if (static_cast<uint32_t>(type) > static_cast<uint32_t>(kSectionWEit) || !filter || !mask || !mode) {
    return kPDBadArgument;
  }
  memcpy(filter_, filter, kPDFilterBytes);
  memcpy(mask_, mask, kPDFilterBytes);
  memcpy(mode_, mode, kPDFilterBytes);
  type_ = type;
  return 0;
}

uint32_t CPDSectionFilter::start(unsigned short pid, bool /*flag*/) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  // Stored before the registration, because a section may arrive as soon as the client knows the
  // filter and notify compares its PID with this value.
  pid_.store(pid);
  const uint32_t result = client->SetSectionFilter(this, true);
  // Set whatever the client answered, so that the destructor takes the registration back in either
  // case.
  started_ = true;
  return result;
}

// Stops in one of two ways. Without a running stream the filter is unregistered at once; during
// streaming only its observer is cleared. start does not put the observer back, so a filter
// stopped during streaming delivers nothing more and is ready to be destroyed.
uint32_t CPDSectionFilter::stop() {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  if (layer_->getIsStreaming()) {
    // Soft stop: no further deliveries; the registration goes with the filter.
    observer_.store(nullptr);
    return 0;
  }
  const uint32_t result = client->SetSectionFilter(this, false);
  started_ = false;
  return result;
}

// Entry point for sections from the stream layer. It filters out what nobody wants and queues a
// copy, so the observer's work does not hold up the calling thread. A dropped section also answers
// 0.
uint32_t CPDSectionFilter::notify(unsigned short pid, const unsigned char* data, unsigned length) {
  if (pid != pid_.load() || !layer_ || !layer_->getIsStreaming() || !data || length == 0) return 0;
  if (!observer_.load()) return 0;
  layer_->queueSection(this, data, length);
  return 0;
}

// Runs on the layer's thread, some time after notify. Streaming and observer are tested again
// because either may have changed while the section was queued.
void CPDSectionFilter::deliver(const unsigned char* data, unsigned length) {
  if (!layer_ || !layer_->getIsStreaming()) return;
  // Loaded once into a local: a stop on another thread could clear observer_ between a test and a
  // second load.
  IPDFilterObserver* observer = observer_.load();
  if (observer) observer->update(this, data, length);
}

// ---- CPDSectionDemuxer ----

CPDSectionDemuxer::CPDSectionDemuxer(CPDLayer* layer, ControlSettingLoader* settings)
    : layer_(layer), settings_(settings) {}

uint32_t CPDSectionDemuxer::getCrcCheckCapability(bool* capable) {
  if (!capable) return kPDBadArgument;
  return kPDNotProvided;
}

// Makes a filter that is neither recorded in the table nor known to the stream layer; startFilter
// does both. On failure *out is left as it was and no filter remains.
uint32_t CPDSectionDemuxer::createFilter(IPDFilterObserver* observer, const unsigned char* value,
                                         const unsigned char* mask, const unsigned char* mode, VantorSectionType type,
                                         IPDSectionFilter** out) {
  if (!observer || !out) return kPDBadArgument;
  auto* filter = new (std::nothrow) CPDSectionFilter(layer_, observer);
  if (!filter) return 0xC001000Au;
  const uint32_t result = filter->prepare(value, mask, mode, type);
  if (result != 0) {
    delete filter;
    return result;
  }
  *out = filter;
  return 0;
}

// Ends the life of a filter; the handle must not be used afterwards, even though the object may
// exist a little longer in the work queue.
uint32_t CPDSectionDemuxer::destroyFilter(IPDSectionFilter* handle) {
  if (!handle) return kPDBadArgument;
  // The cast is unchecked, so the handle has to be one that createFilter made.
  auto* filter = static_cast<CPDSectionFilter*>(handle);
  {
    // A filter still recorded (destroyed without a stop) leaves the table.
    Lock hold(table_mutex_);
    for (auto& e : table_) {
      if (e.filter == filter) {
        e = Entry{};
        --count_;
      }
    }
  }
  // During streaming the caller may be inside this filter's own delivery, on the layer's thread.
  // Deleting here would free the filter while its deliver is still on the stack, so the deletion
  // is queued behind the work already waiting.
  if (layer_ && layer_->getIsStreaming()) {
    layer_->addFilterToDestroy(filter);
  } else {
    delete filter;
  }
  return 0;
}

uint32_t CPDSectionDemuxer::startFilter(IPDSectionFilter* handle, unsigned short pid, bool flag) {
  if (!handle) return kPDBadArgument;
  auto* filter = static_cast<CPDSectionFilter*>(handle);
  {
    // Held across both the count test and the recording, so that two threads starting the first
    // filter together do not both call CreateFilter.
    Lock hold(table_mutex_);
    // The client's filter set is created along with the first recorded filter; stopFilter ends it
    // when the count returns to 0.
    if (count_ == 0) {
      IStreamLayerClient* client = nullptr;
      if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
      const uint32_t r = client->CreateFilter();
      // A failure has both top bits set: 0xC0010002 is returned to the caller, while 0x40000000
      // would count as success. On failure the filter is not recorded.
      if ((r & 0xC0000000u) == 0xC0000000u) return r;
    }
    for (auto& e : table_) {
      if (!e.filter) {
        e.filter = filter;
        e.pid = pid;
        ++count_;
        break;
      }
    }
  }
  return filter->start(pid, flag);
}

uint32_t CPDSectionDemuxer::stopFilter(IPDSectionFilter* handle) {
  if (!handle) return kPDBadArgument;
  auto* filter = static_cast<CPDSectionFilter*>(handle);
  // Done before table_mutex_ is taken, because the client may wait here for a running delivery,
  // and that wait should not block other users of the table.
  const uint32_t result = filter->stop();
  Lock hold(table_mutex_);
  bool recorded = false;
  for (auto& e : table_) {
    if (e.filter == filter) {
      e = Entry{};
      --count_;
      recorded = true;
      break;
    }
  }
  // Only a stop that really removed the last entry ends the client's filter set; stopping an
  // unrecorded filter with an empty table does not. The answer is then that of TerminateFilter
  // instead of the filter's own.
  if (recorded && count_ == 0) {
    IStreamLayerClient* client = nullptr;
    if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
    return client->TerminateFilter();
  }
  return result;
}

uint32_t CPDSectionDemuxer::setPcrPid(unsigned short pid) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  // Without a stream a real PID is not forwarded, and 0 does not mean that the client has it.
  // Clearing with 0xFFFF goes through at any time.
  if (pid != kNoPid && !layer_->getIsStreaming()) return 0;
  return client->SetPcrPid(pid);
}

uint32_t CPDSectionDemuxer::getSectionTimeout(unsigned& ms) {
  // Works without a settings object too, answering the default of 7000 ms.
  ms = settings_ ? settings_->GetSectionTimeout() : ControlSettingLoader::kDefaultSectionTimeoutMs;
  return 0;
}

uint32_t CPDSectionDemuxer::recordedCount() {
  Lock hold(table_mutex_);
  return count_;
}

// ---- decoders and streamer ----

namespace {

// Common path of the video (kind 1) and audio (kind 0) decoders. Without a stream a real PID is
// accepted but neither passed on nor remembered, so it has to be set again once streaming has
// begun; 0xFFFF is passed on at any time.
uint32_t decoderSetPid(CPDLayer* layer, unsigned short pid, PidType kind) {
  IStreamLayerClient* client = nullptr;
  if (!layer || layer->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  if (!layer->getIsStreaming() && pid != kNoPid) return 0;
  // The elementary PID itself, also for the default component: the stream player filters the
  // PID it is given and knows no stand-in values for a default component (2 and 3 would be
  // taken as the reserved PIDs 0x0002 and 0x0003, and the default component would never play).
  return client->SetPesPid(kind, pid);
}

}  // namespace

uint32_t CPDVideoDecoder::setPid(uint16_t pid) { return decoderSetPid(layer_, pid, 1); }

uint32_t CPDAudioDecoder::setPid(uint16_t pid) { return decoderSetPid(layer_, pid, 0); }

uint32_t CPDStreamer::start() {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  const uint32_t result = client->StartStreaming();
  // Raised after the client call, so a section that notify receives before this point is dropped.
  layer_->setIsStreaming(true);
  return result;
}

uint32_t CPDStreamer::stop() {
  if (!layer_) return kPDNoClient;
  // Lowered before the client is stopped: from here on notify and deliver drop sections, and
  // filters are stopped and destroyed directly instead of through the thread.
  layer_->setIsStreaming(false);
  IStreamLayerClient* client = nullptr;
  if (layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  client->StopStreaming();
  return 0;
}

// ---- recorder ----

uint32_t CPDRecorder::forward(Kind kind, uint32_t count, uint16_t* pids) {
  if (count == 0 || !layer_) return 0;
  // Recording PIDs go to the SD-card client in one-segment mode and to the file-system client
  // otherwise. Initialize makes both for types 4097 and 4098: 4097 is one-segment and uses the
  // first, 4098 uses the second. For other types the client is absent and the answer is
  // kPDNoClient.
  if (layer_->isOnesegMode()) {
    ISdControlClient* sd = nullptr;
    if (layer_->getISdControlClient(&sd) != 0 || !sd) return kPDNoClient;
    switch (kind) {
      case kVideo: return sd->SetRecordVideoPIDs(count, pids);
      case kAudio: return sd->SetRecordAudioPIDs(count, pids);
      case kSubtitle: return sd->SetRecordSubtitlePIDs(count, pids);
      case kTextSuper: return sd->SetRecordTextSuperPIDs(count, pids);
      case kDsmcc: return sd->SetRecordDsmccPIDs(count, pids);
    }
    return 0;
  }
  IFSRecControlClient* fs = nullptr;
  if (layer_->getIFSRecControlClient(&fs) != 0 || !fs) return kPDNoClient;
  switch (kind) {
    case kVideo: return fs->SetRecordVideoPIDs(count, pids);
    case kAudio: return fs->SetRecordAudioPIDs(count, pids);
    case kSubtitle: return fs->SetRecordSubtitlePIDs(count, pids);
    case kTextSuper: return fs->SetRecordTextSuperPIDs(count, pids);
    case kDsmcc: return fs->SetRecordDsmccPIDs(count, pids);
  }
  return 0;
}

uint32_t CPDRecorder::setVideoPid(uint32_t count, uint16_t* pids) { return forward(kVideo, count, pids); }
uint32_t CPDRecorder::setAudioPid(uint32_t count, uint16_t* pids) { return forward(kAudio, count, pids); }
uint32_t CPDRecorder::setSubtitlePid(uint32_t count, uint16_t* pids) { return forward(kSubtitle, count, pids); }
uint32_t CPDRecorder::setTextSuperPid(uint32_t count, uint16_t* pids) { return forward(kTextSuper, count, pids); }
uint32_t CPDRecorder::setDsmccPid(uint32_t count, uint16_t* pids) { return forward(kDsmcc, count, pids); }

// ---- caption decoders ----

uint32_t CPDSubtitleDecoder::setPid(uint16_t pid) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  // The same rule as for video and audio: without a stream only the detaching value 0xFFFF reaches
  // the client.
  if (pid != kNoPid && !layer_->getIsStreaming()) return 0;
  return client->SetPesPid(2, pid);
}

uint32_t CPDSubtitleDecoder::setLanguage(uint8_t index) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  return client->SetSubtitleLanguage(index);
}

uint32_t CPDSubtitleDecoder::setNeedsDisplay(bool on) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  return client->EnableSubtitle(on);
}

uint32_t CPDTextSuperDecoder::setPid(uint16_t pid) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  if (pid != kNoPid && !layer_->getIsStreaming()) return 0;
  return client->SetPesPid(3, pid);
}

uint32_t CPDTextSuperDecoder::setLanguage(uint8_t index) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  // In one-segment mode the language is ignored and success reported, so callers need not know the
  // mode.
  if (layer_->isOnesegMode()) return 0;
  return client->SetTextSuperLanguage(index);
}

uint32_t CPDTextSuperDecoder::setNeedsDisplay(bool on) {
  IStreamLayerClient* client = nullptr;
  if (!layer_ || layer_->getIStreamLayerClient(&client) != 0 || !client) return kPDNoClient;
  // One-segment mode forces superimposed text off: a request to show it reaches the client as
  // false.
  return client->EnableTextSuper(on && !layer_->isOnesegMode());
}

// ---- tuner ----

CPDTuner::CPDTuner(CPDLayer* layer) : layer_(layer), brisca_(nullptr), local_(nullptr) {
  if (!layer_) return;
  // The answers can be ignored: an absent client leaves the pointer at the null set above, and the
  // methods below test for that. The layer must already have its clients when the tuner is built,
  // since they are not looked up again.
  layer_->getIBriscaClient(&brisca_);
  layer_->getILocalTunerClient(&local_);
}

uint32_t CPDTuner::setChannel(PdChannel* channel, bool flag) {
  if (!channel) return kPDBadArgument;
  // With a network-tuner client there is nothing to tune here, so the request succeeds without
  // effect.
  if (brisca_) return 0;
  if (!local_) return kPDBadArgument;
  // Keeps the index into the table below within 0 to 3. There 0 becomes 1 (terrestrial), 1 becomes
  // 8 (mobile multimedia), 2 stays 2 (BS) and 3 becomes 4 (CS).
  if (channel->broadcastType < 0 || channel->broadcastType > 3) return kPDBadArgument;
  // The secondary layer of a pair must not retune the tuner the main one drives; it reports
  // success and does nothing.
  if (!layer_->isMainMode()) return 0;
  static const int32_t kTunerKind[4] = {1, 8, 2, 4};
  LocalTunerChannel record{kTunerKind[channel->broadcastType], channel->frequency, channel->transportStreamId,
                           channel->serviceId};
  return local_->SetChannel(flag, record);
}

uint32_t CPDTuner::getSynchronous(bool& locked) {
  // The network tuner has no lock state to ask for and counts as locked; getIntensity likewise
  // reports full level for it.
  if (brisca_) {
    locked = true;
    return 0;
  }
  if (local_) return local_->GetSyncState(locked);
  return kPDNoTunerClient;
}

uint32_t CPDTuner::getIntensity(uint32_t* level) {
  if (!level) return kPDBadArgument;
  if (brisca_) {
    *level = 100;
    return 0;
  }
  if (!local_) return kPDNoTunerClient;
  uint32_t value = 0;
  const uint32_t result = local_->GetSignalLevel(value);
  // The caller's value is replaced only on success, so a failed reading leaves the previous level
  // in place.
  if ((result & 0xC0000000u) != 0xC0000000u) *level = value;
  return result;
}

// ---- output controls ----

namespace {

uint32_t setMaskBit(std::atomic<uint32_t>& mask, int32_t kind, bool allowed) {
  // A kind outside the mask's 32 bits would shift past its width.
  if (kind < 0 || kind > 31) return kPDBadArgument;
  // Kind 2, the parental permission, is bit 4: clearing it in a mask of 7 leaves 3, and allowing
  // it again gives 7. The atomic operations keep simultaneous changes to different kinds from
  // losing each other.
  const uint32_t bit = 1u << kind;
  if (allowed) {
    mask.fetch_or(bit);
  } else {
    mask.fetch_and(~bit);
  }
  return 0;
}

}  // namespace

uint32_t CPDVideoOutController::setNeedsDisplay(eControlType kind, bool allowed) {
  return setMaskBit(mask_, kind, allowed);
}

uint32_t CPDAudioOutController::setNeedsDisplay(eControlType kind, bool allowed) {
  return setMaskBit(mask_, kind, allowed);
}

// ---- CPDLayer ----

CPDLayer::CPDLayer() { run(kPriority4); }

// Tears down in dependency order: the thread, the queued work, the device objects, the clients,
// the builder. Components must have finished with their device objects by now, because those call
// back into this layer.
CPDLayer::~CPDLayer() {
  {
    // quitting_ is set under the mutex so that the thread cannot miss the change between testing
    // its condition and going to sleep.
    std::lock_guard<std::mutex> hold(filter_mutex_);
    quitting_ = true;
  }
  destroy_signal_.notify_all();
  terminate(0);
  // Work queued after the thread's last pass: the deletions are done, the sections dropped.
  drainOnQuit();
  for (CPDUnknown* c : std::initializer_list<CPDUnknown*>{streamer_, recorder_, video_decoder_, audio_decoder_,
                                                          subtitle_decoder_, text_super_decoder_, demuxer_, tuner_,
                                                          video_out_, audio_out_, mpeg_out_}) {
    // Gives back the layer's own reference; the null test covers a layer whose Initialize failed
    // or did not make every object.
    if (c) c->release();
  }
  delete sd_client_;
  delete fs_client_;
  delete brisca_client_;
  delete local_tuner_client_;
  delete stream_client_;
  int32_t secondary;
  {
    Lock hold(state_mutex_);
    secondary = secondary_;
  }
  // Of a full-segment/one-segment pair exactly one layer ends the shared builder.
  if (factory_ && secondary != 1) factory_->terminateBuilder();
}

// Sets up the builder, then the clients, then the device objects. After a failure the layer keeps
// what was made so far, and its destructor cleans that up.
uint32_t CPDLayer::Initialize(ComponentHolder& video, ComponentHolder& audio, ReceiverInitParam& param,
                              ControlSettingLoader& settings) {
  IPDClientFactory* factory = PDClientFactory_get();
  if (!factory) return kPDInitFailed;
  // The other receiver of a pair may make the builder in between: an existing one will do.
  if (!factory->builderAvailable() && factory->initializeBuilder(param) != 0 && !factory->builderAvailable()) {
    return kPDInitFailed;
  }
  // Kept only once a builder exists, since the destructor ends the builder through this pointer.
  // Installing another factory later does not affect this layer.
  factory_ = factory;
  IStreamLayerClient* client = nullptr;
  if (factory->createStreamLayerClient(&client, param) != 0 || !client) {
    delete client;
    return kPDInitFailed;
  }
  stream_client_ = client;
  {
    Lock hold(state_mutex_);
    receiver_type_ = param.type;
    fullseg_ = param.isFullseg;
    secondary_ = param.isSub;
  }
  // The receiver type decides which further clients are needed: a network tuner, a local tuner or
  // the two recording clients. Other types work with the stream-layer client alone.
  switch (param.type) {
    case 1:
      if (factory->createBriscaClient(&brisca_client_) != 0 || !brisca_client_) return kPDInitFailed;
      break;
    case 257: case 258: case 259: case 260: case 1284: case 20485:
      if (factory->createLocalTunerClient(&local_tuner_client_) != 0 || !local_tuner_client_) return kPDInitFailed;
      break;
    case 4097: case 4098:
      if (factory->createSdControlClient(&sd_client_, param) != 0 || !sd_client_) return kPDInitFailed;
      if (factory->createFSRecControlClient(&fs_client_) != 0 || !fs_client_) return kPDInitFailed;
      break;
    default:
      break;
  }
  // An object that cannot be allocated stays null, and its query then answers kPDAbsent.
  streamer_ = new (std::nothrow) CPDStreamer(this);
  recorder_ = new (std::nothrow) CPDRecorder(this);
  video_decoder_ = new (std::nothrow) CPDVideoDecoder(this, &video);
  audio_decoder_ = new (std::nothrow) CPDAudioDecoder(this, &audio);
  subtitle_decoder_ = new (std::nothrow) CPDSubtitleDecoder(this);
  // Type 260 has no superimposed-text decoder, so callers must be ready for kPDAbsent from that
  // query.
  if (param.type != 260) text_super_decoder_ = new (std::nothrow) CPDTextSuperDecoder(this);
  demuxer_ = new (std::nothrow) CPDSectionDemuxer(this, &settings);
  // Has to follow the client creation above, because the tuner's constructor picks up its clients.
  tuner_ = new (std::nothrow) CPDTuner(this);
  video_out_ = new (std::nothrow) CPDVideoOutController(this);
  audio_out_ = new (std::nothrow) CPDAudioOutController(this);
  mpeg_out_ = new (std::nothrow) CPDMpegOutController(this);
  return 0;
}

namespace {

// Shared by the device queries. The added reference belongs to the caller, who gives it back with
// release(); on failure *out is not written.
template <class Object, class Interface>
uint32_t hand_out(Object* object, Interface** out) {
  if (!out) return kPDBadArgument;
  if (!object) return kPDAbsent;
  object->addRef();
  *out = object;
  return 0;
}

}  // namespace

uint32_t CPDLayer::queryIPDStreamer(IPDStreamer** out) { return hand_out(streamer_, out); }
uint32_t CPDLayer::queryIPDRecorder(IPDRecorder** out) { return hand_out(recorder_, out); }
uint32_t CPDLayer::queryIPDVideoDecoder(VantorMediaType, IPDVideoDecoder** out) {
  return hand_out(video_decoder_, out);
}
uint32_t CPDLayer::queryIPDAudioDecoder(VantorMediaType, IPDAudioDecoder** out) {
  return hand_out(audio_decoder_, out);
}
uint32_t CPDLayer::queryIPDSubtitleDecoder(IPDSubtitleDecoder** out) { return hand_out(subtitle_decoder_, out); }
uint32_t CPDLayer::queryIPDTextSuperDecoder(IPDTextSuperDecoder** out) { return hand_out(text_super_decoder_, out); }
uint32_t CPDLayer::queryIPDSectionDemuxer(IPDSectionDemuxer** out) { return hand_out(demuxer_, out); }
uint32_t CPDLayer::queryIPDTuner(IPDTuner** out) { return hand_out(tuner_, out); }
uint32_t CPDLayer::queryIPDVideoOutControl(IPDVideoOutControl** out) { return hand_out(video_out_, out); }
uint32_t CPDLayer::queryIPDAudioOutControl(IPDAudioOutControl** out) { return hand_out(audio_out_, out); }
uint32_t CPDLayer::queryIPDMpegOutControl(IPDMpegOutControl** out) { return hand_out(mpeg_out_, out); }

namespace {

// The counterpart for clients: no reference is added, the layer remains the owner, and the pointer
// is good only as long as the layer lives.
template <class Client>
uint32_t lend(Client* client, Client** out) {
  if (!out) return kPDBadArgument;
  if (!client) return kPDAbsent;
  *out = client;
  return 0;
}

}  // namespace

uint32_t CPDLayer::getIStreamLayerClient(IStreamLayerClient** out) { return lend(stream_client_, out); }
uint32_t CPDLayer::getIBriscaClient(IBriscaClient** out) { return lend(brisca_client_, out); }
uint32_t CPDLayer::getILocalTunerClient(ILocalTunerClient** out) { return lend(local_tuner_client_, out); }
uint32_t CPDLayer::getISdControlClient(ISdControlClient** out) { return lend(sd_client_, out); }
uint32_t CPDLayer::getIFSRecControlClient(IFSRecControlClient** out) { return lend(fs_client_, out); }

bool CPDLayer::isOnesegMode() {
  Lock hold(state_mutex_);
  switch (receiver_type_) {
    case 257: case 1284: case 4097: return true;
    // Type 259 can be either half of a pair, so its full-segment flag decides.
    case 259: return fullseg_ == 0;
    default: return false;
  }
}

bool CPDLayer::isMainMode() {
  Lock hold(state_mutex_);
  return secondary_ == 0;
}

uint32_t CPDLayer::setSegmentState(SegmentStateValue state) {
  int32_t secondary;
  {
    Lock hold(state_mutex_);
    const bool onesegDrives = state == 0 || state == 10 || state == 11;
    // States 0, 10 and 11 make the one-segment layer the main one, other states the full-segment
    // layer. With state 10 a layer whose fullseg_ is 1 becomes secondary (1) and one with 0
    // becomes main (0); with state 5 it is the reverse.
    secondary_ = onesegDrives ? (fullseg_ != 0) : (fullseg_ != 1);
    secondary = secondary_;
  }
  if (!stream_client_) return kPDNoSegmentClient;
  // Only the layer that drives the tuner changes the pair's segment mode.
  return stream_client_->setSegmentState(state, secondary == 1);
}

bool CPDLayer::SetTunerOptionalObject(void* object) {
  if (!local_tuner_client_) return false;
  local_tuner_client_->SetTunerOptionalObject(object);
  // True says that a local tuner client exists, not that it accepted the object.
  return true;
}

void CPDLayer::addFilterToDestroy(CPDSectionFilter* filter) {
  if (!filter) return;
  {
    std::lock_guard<std::mutex> hold(filter_mutex_);
    try {
      work_.push_back(Work{filter, true, {}});
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  destroy_signal_.notify_all();
}

void CPDLayer::queueSection(CPDSectionFilter* filter, const unsigned char* data, unsigned length) {
  {
    std::lock_guard<std::mutex> hold(filter_mutex_);
    // The limit bounds memory when observers are slower than the stream: the newest section is
    // dropped. Queued deletions do not count towards it.
    if (quitting_ || queued_sections_ >= kMaxQueuedSections) return;
    try {
      // Copies the bytes, so the caller's buffer may be reused on return.
      work_.push_back(Work{filter, false, std::vector<unsigned char>(data, data + length)});
    } catch (const std::bad_alloc&) {
      return;
    }
    ++queued_sections_;
  }
  destroy_signal_.notify_all();
}

// After this returns, no queued section refers to the filter and no other thread is delivering to
// it, so its memory can go. The caller must not hold filter_mutex_, nor a lock that the filter's
// observer needs to finish.
void CPDLayer::forgetFilter(CPDSectionFilter* filter) {
  std::unique_lock<std::mutex> hold(filter_mutex_);
  for (auto it = work_.begin(); it != work_.end();) {
    if (it->filter == filter && !it->destroy) {
      it = work_.erase(it);
      --queued_sections_;
    } else {
      ++it;
    }
  }
  if (isSameContext()) return;  // deleted from its own delivery: the thread no longer touches it
  // Waits for a delivery already taken off the queue, which the erasing above cannot reach.
  delivered_.wait(hold, [&] { return delivering_ != filter; });
}

size_t CPDLayer::destroyQueueLength() {
  std::lock_guard<std::mutex> hold(filter_mutex_);
  // Counts deletions still waiting; one the thread has already taken is not included.
  size_t n = 0;
  for (const auto& w : work_) n += w.destroy ? 1 : 0;
  return n;
}

// Must not be called from an observer's update: the thread would wait for its own delivery to end.
void CPDLayer::waitForDeliveries() {
  std::unique_lock<std::mutex> hold(filter_mutex_);
  delivered_.wait(hold, [&] { return (work_.empty() && !delivering_) || quitting_; });
}

void CPDLayer::drainOnQuit() {
  for (;;) {
    Work w;
    {
      std::lock_guard<std::mutex> hold(filter_mutex_);
      if (work_.empty()) return;
      w = std::move(work_.front());
      work_.pop_front();
      if (!w.destroy) --queued_sections_;
    }
    // Deleted after the lock is released, because the filter's destructor takes the same
    // non-recursive mutex in forgetFilter.
    if (w.destroy) delete w.filter;
  }
}

unsigned CPDLayer::task() {
  std::unique_lock<std::mutex> hold(filter_mutex_);
  for (;;) {
    destroy_signal_.wait(hold, [&] { return quitting_ || !work_.empty(); });
    // Leaves even with work queued; the layer's destructor finishes that through drainOnQuit.
    if (quitting_) break;
    Work w = std::move(work_.front());
    work_.pop_front();
    if (!w.destroy) --queued_sections_;
    // Set under the same lock that took the entry off the queue, so forgetFilter sees the filter
    // either queued or in delivery, with no gap between.
    delivering_ = w.filter;
    // Released while the work runs, so that notify can go on queueing and a filter's destructor
    // can take the mutex.
    hold.unlock();
    if (w.destroy) {
      // The destructor unregisters the filter from the stream layer first.
      delete w.filter;
    } else {
      w.filter->deliver(w.section.data(), static_cast<unsigned>(w.section.size()));
    }
    hold.lock();
    // The filter may be deleted by now; delivering_ is only compared as a pointer, and clearing it
    // lets waiters in forgetFilter go on.
    delivering_ = nullptr;
    delivered_.notify_all();
  }
  // Wakes those in waitForDeliveries, whose condition also holds once quitting_ is set.
  delivered_.notify_all();
  return 0;
}
