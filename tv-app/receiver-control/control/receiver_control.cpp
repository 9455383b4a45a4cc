#include "tv-app/receiver-control/control/receiver_control.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <new>
#include <vector>

#include "tv-app/receiver-control/clients/vantor_pd_layer.h"
#include "tv-app/receiver-control/control/vantor_client.h"
#include "tv-app/receiver-control/control/vantor_observer.h"
#include "tv-app/receiver-control/control/velmora_notes.h"
#include "tv-app/receiver-control/scanners/channel_scanner.h"
#include "tv-app/receiver-control/scanners/history_manager.h"
#include "tv-app/receiver-control/scanners/program_scanner.h"
#include "tv-app/receiver/platform/control_setting_loader.h"

// ---- ReceiverProperty ----

#define PROPERTY_GET(type, name, field) \
  type ReceiverProperty::name() {       \
    Lock hold(mutex_);                  \
    return field;                       \
  }
#define PROPERTY_SET(type, name, field) \
  void ReceiverProperty::name(type v) { \
    Lock hold(mutex_);                  \
    field = v;                          \
  }
PROPERTY_GET(uint8_t, videoIndex, video_)
PROPERTY_GET(uint8_t, audioIndex, audio_)
PROPERTY_GET(uint8_t, dualMono, dual_mono_)
PROPERTY_GET(uint8_t, subtitle, subtitle_)
PROPERTY_GET(uint8_t, textSuper, text_super_)
PROPERTY_GET(int16_t, pin, pin_)
PROPERTY_GET(int8_t, age, age_)
PROPERTY_GET(uint8_t, oneSeg, one_seg_)
PROPERTY_GET(uint16_t, serviceId, service_id_)
PROPERTY_GET(uint8_t, trickPlay, trick_play_)
PROPERTY_GET(uint8_t, isRecording, recording_)
PROPERTY_SET(uint8_t, setVideoIndex, video_)
PROPERTY_SET(uint8_t, setAudioIndex, audio_)
PROPERTY_SET(uint8_t, setSubtitle, subtitle_)
PROPERTY_SET(uint8_t, setTextSuper, text_super_)
PROPERTY_SET(int16_t, setPin, pin_)
PROPERTY_SET(uint8_t, setOneSeg, one_seg_)
PROPERTY_SET(uint16_t, setServiceId, service_id_)
PROPERTY_SET(uint8_t, setTrickPlay, trick_play_)
#undef PROPERTY_GET
#undef PROPERTY_SET

uint32_t ReceiverProperty::setDualMono(uint8_t v) {
  if (v < 1 || v > 3) return kReceiverInvalidArgument;
  Lock hold(mutex_);
  dual_mono_ = v;
  return kReceiverOk;
}

uint32_t ReceiverProperty::setAge(int8_t a) {
  if (a > 0 && (a < 4 || a > 20)) return kReceiverInvalidArgument;
  if (a < -1) a = -1;
  Lock hold(mutex_);
  age_ = a;
  return kReceiverOk;
}

void ReceiverProperty::setIsRecording(uint8_t recording, uint8_t fullseg) {
  Lock hold(mutex_);
  recording_ = recording;
  fullseg_recording_ = fullseg;
}

bool ReceiverProperty::getIsFullsegRecording() {
  Lock hold(mutex_);
  return recording_ != 0 && fullseg_recording_ != 0;
}

// ---- construction, init, term ----

ReceiverControl::ReceiverControl(ReceiverInitParam& param)
    : param_(param),
      vantor_observer_(new VantorObserver()),
      client_(new VantorClient(param)),
      pd_(new VantorPdLayer()),
      loader_(new ControlSettingLoader()) {}

ReceiverControl::~ReceiverControl() {
  for (Font& f : fonts_) delete[] f.data;
  for (DisplayNames& n : names_) delete[] n.entries;
  if (history_ != nullptr) destroyHistoryManager(history_);
  if (queue_ != nullptr) cmc_queue_destroy(queue_);
}

uint32_t ReceiverControl::init() {
  uint32_t r = pd_->init(param_, *loader_);
  if (r != 0) return r;
  r = pd_->addObserver(this);
  if (r != 0) return r;
  if (pd_->platformLayer() == nullptr) return kReceiverOk;
  r = client_->init(pd_->platformLayer(), this, use_, param_);
  if (r != 0) return r;
  r = vantor_observer_->addObserver(this, notify_property_);
  if (r != 0) return r;
  if (client_->liveStream() != nullptr) vantor_observer_->setLiveStream(client_->liveStream()->stream());
  r = client_->addObserver(&VantorObserver::staticReceiveNotify, vantor_observer_.get());
  if (r != 0) return r;
  if (history_ == nullptr) history_ = createHistoryManager();
  property_.setOneSeg(param_.isFullseg == 0 ? 1 : 0);
  {
    Lock hold(queue_lock_);
    queue_ = cmc_queue_create(sizeof(note_msg_t), kQueueMessages);
    if (queue_ == nullptr) return kReceiverResourceFailure;
  }
  if (!run(kPriorityDefault)) return kReceiverResourceFailure;
  return kReceiverOk;
}

uint32_t ReceiverControl::term() {
  if (property_.getIsFullsegRecording()) {
    RDefs_FSRecEndInfo end{};
    end.time = static_cast<int64_t>(::time(nullptr));
    property_.setIsRecording(0, 0);
    pd_->StopFSRecord(&end);
  }
  // The end message waits for room without limit (dropping it would leave the thread running),
  // but outside the queue lock: the task thread takes that lock when a handler posts.
  cmc_queue* q = enterQueue();
  if (q != nullptr) {
    const note_msg_t end{};
    cmc_queue_send(q, &end);
    leaveQueue();
  }
  terminate(0xFFFFFFFFu);
  // The adapter stops posting at once; its registrations with the library's notification
  // centre go with the layer in VantorClient::term. The centre takes no lock, and the section
  // dispatcher keeps posting (the stream clock) until the layer is finalised, so removing them
  // earlier would change the centre's lists under a running post.
  vantor_observer_->removeObserver(this);
  vantor_observer_->setLiveStream(nullptr);
  client_->term();
  pd_->removeObserver(this);
  const uint32_t r = pd_->term();
  if (history_ != nullptr) {
    destroyHistoryManager(history_);
    history_ = nullptr;
  }
  return r;
}

uint32_t ReceiverControl::addObserver(IVelmoraObserver* observer) {
  Lock hold(observer_lock_);
  if (observer == nullptr) return kReceiverInvalidArgument;
  if (velmora_observer_ != nullptr) return kReceiverBusy;
  velmora_observer_ = observer;
  return kReceiverOk;
}

uint32_t ReceiverControl::removeObserver(IVelmoraObserver* observer) {
  Lock hold(observer_lock_);
  if (observer == nullptr || observer != velmora_observer_) return kReceiverInvalidArgument;
  velmora_observer_ = nullptr;
  return kReceiverOk;
}

uint64_t ReceiverControl::droppedMessages() const {
  Lock hold(const_cast<Mutex&>(queue_lock_));
  return dropped_;
}

// The poster's buffer of a message, freed as its poster allocated it: the channel scanner
// hands arrays of library channel records, every other poster malloc'd words.
static void freePointer2(const note_msg_t& m) {
  if (m.pointer2 == nullptr) return;
  if (m.type == 2)
    delete[] static_cast<CVantorChannel*>(m.pointer2);
  else
    free(m.pointer2);
}

cmc_queue* ReceiverControl::enterQueue() {
  Lock hold(queue_lock_);
  if (queue_ != nullptr) ++senders_;
  return queue_;
}

void ReceiverControl::leaveQueue() {
  Lock hold(queue_lock_);
  --senders_;
}

uint32_t ReceiverControl::notify(const note_msg_t* message) {
  if (message == nullptr) {
    Lock hold(queue_lock_);
    return queue_ == nullptr ? kReceiverResourceFailure : kReceiverInvalidArgument;
  }
  // A poster waits for room outside the queue lock, so that neither a handler's own post on
  // the task thread nor term's end message queues up behind a poster of a full queue.
  cmc_queue* q = enterQueue();
  if (q == nullptr) return kReceiverResourceFailure;
  // The task thread is the queue's only reader: it never waits for room in its own queue.
  const unsigned wait = isSameContext() ? 0 : kPostWaitMs;
  const int rc = cmc_queue_send_timed(q, message, wait);
  leaveQueue();
  if (rc == CMC_TIMEOUT) {
    {
      Lock hold(queue_lock_);
      ++dropped_;
    }
    fprintf(stderr, "receiver %d: note queue full, message type %d dropped\n", param_.type, message->type);
    freePointer2(*message);
    return kReceiverFailed;
  }
  return rc == 0 ? kReceiverOk : kReceiverFailed;
}

uint32_t ReceiverControl::notifyVelmoraObserver(const IVelmoraNote* note) {
  Lock hold(observer_lock_);
  if (velmora_observer_ == nullptr) return kReceiverOk;
  return static_cast<uint32_t>(velmora_observer_->notify(note));
}

uint32_t ReceiverControl::post(int32_t type, uint32_t sub, uint32_t word1, uint32_t word2) {
  note_msg_t m{};
  m.type = type;
  m.sub = sub;
  m.word1 = word1;
  m.word2 = word2;
  return notify(&m);
}

unsigned ReceiverControl::task() {
  cmc_queue* q;
  {
    Lock hold(queue_lock_);
    q = queue_;
  }
  for (;;) {
    note_msg_t m{};
    if (cmc_queue_receive(q, &m, -1) != 0) break;
    if (m.type == 0) break;
    if (m.type >= 1 && m.type <= 43) dispatch(m);
  }
  // Later posts answer 0x80000004. Posters already inside the queue finish first (one blocked
  // on a full queue gets room from the drain); what they left is dropped with its buffer.
  for (;;) {
    bool idle;
    {
      Lock hold(queue_lock_);
      queue_ = nullptr;
      idle = senders_ == 0;
    }
    note_msg_t m{};
    while (cmc_queue_receive(q, &m, idle ? 0 : 10) == 0) freePointer2(m);
    if (idle) break;
  }
  cmc_queue_destroy(q);
  return 0;
}

uint32_t ReceiverControl::dispatch(const note_msg_t& m) {
  switch (m.type) {
    case 1: return notifyAribError(m);
    case 2: return notifyScanProgress(m);
    case 3: return notifyComponentUpdate(m);
    case 4: return notifyEventUpdate(m);
    case 5: return notifyParentalUpdate(m);
    case 7: return notifyCaAlternative(m);
    case 10: return notifyBoardState(m);
    case 11: return notifyEmmMail(m);
    case 12: return notifyFirmwareUpdate(m);
    case 14: return notifyContentUpdate(m);
    case 15: return notifyEpgProgress(m);
    case 16: return notifyChannel(m);
    case 17: return notifyEpg(m);
    case 18: return notifyReservation(m);
    case 19: return notifyContent(m);
    case 20: return notifyTunerError(m);
    case 21: return notifyStreamMassage(m);
    case 23: return notifyReceiverMessage(m);
    case 26: return notifyNit(m);
    case 34: return notifyCurrentPosition(m);
    case 37: return notifyTOT(m);
    case 38: return notifySegmentChange(m);
    case 40: return notifyBmlAuthorization(m);
    case 42: return notifySearchProgress(m);
    case 43: return notifyRequestDeleteNvram(m);
    default:
      // Data-broadcast messages are accepted and do nothing; their buffers are freed.
      freePointer2(m);
      return kReceiverOk;
  }
}

// ---- note handlers ----

namespace {
bool hasObserverLocked(Mutex& lock, IVelmoraObserver* const& observer) {
  Lock hold(lock);
  return observer != nullptr;
}
}  // namespace

uint32_t ReceiverControl::notifyAribError(const note_msg_t& m) {
  if (property_.trickPlay() != 0) return kReceiverOk;
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  if (m.sub != 100 && m.sub != 101) return kReceiverInvalidArgument;
  VelmoraInformation n;
  n.kind = 1;
  n.cleared = m.sub == 101 ? 1 : 0;
  n.code = static_cast<int32_t>(m.word1);
  n.subcode = static_cast<int32_t>(m.word2);
  n.isFullseg = param_.isFullseg;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyScanProgress(const note_msg_t& m) {
  auto* library = static_cast<CVantorChannel*>(m.pointer2);
  const uint32_t n = library != nullptr ? m.word3 : 0;
  std::unique_ptr<IReceiverParam::Channel[]> converted;
  if (n != 0) converted.reset(new (std::nothrow) IReceiverParam::Channel[n]());
  if (converted)
    for (uint32_t i = 0; i < n; ++i) channelToParam(library[i], IReceiverParam::kCharAribEightUnit, converted[i]);
  delete[] library;
  if (m.sub < 1 || m.sub > 3) return kReceiverInvalidArgument;
  const int32_t kind = static_cast<int32_t>(m.sub) - 1;
  if (kind == 2) pd_->SetTunningType(0);
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  VelmoraScan note;
  note.kind = kind;
  note.progress[0] = m.word1;
  note.progress[1] = m.word2;
  note.progress[2] = m.count;
  note.progress[3] = converted ? n : 0;
  note.channels = converted.get();
  return notifyVelmoraObserver(&note);
}

namespace {
bool tvVideo(uint8_t tag, bool fullseg) { return fullseg ? tag < 0x10 : (tag >= 0x81 && tag <= 0x82); }
bool tvAudio(uint8_t tag, bool fullseg) {
  return fullseg ? ((tag >= 0x10 && tag <= 0x2F) || tag == 0x85 || tag == 0x86)
                 : ((tag >= 0x83 && tag <= 0x86) || tag == 0x90 || tag == 0x91);
}
constexpr uint32_t kMaxComponents = 32;
}  // namespace

uint32_t ReceiverControl::notifyComponentUpdate(const note_msg_t& m) {
  LiveRecordStream* live = client_->liveStream();
  StoredStream* stored = client_->storedStream();
  const bool useLive = live != nullptr && live->isActive();
  const bool useStored = !useLive && stored != nullptr && stored->isActive();
  VelmoraComponentCount note;
  note.isFullseg = param_.isFullseg;
  note.kind = 2;
  if (useLive || useStored) {
    const bool fullseg = param_.isFullseg != 0;
    if (m.sub == 11 || m.sub == 12) {
      const bool video = m.sub == 11;
      VantorComponent list[kMaxComponents];
      uint32_t count = kMaxComponents;
      uint32_t r;
      if (useLive)
        r = video ? live->getVideoComponent(list, count) : live->getAudioComponent(list, count);
      else
        r = video ? stored->getVideoComponent(list, count) : stored->getAudioComponent(list, count);
      if (r != 0) count = 0;
      if (count > kMaxComponents) count = kMaxComponents;
      if (video)
        pd_->setVideoComopnent(list, count);
      else
        pd_->setAudioComopnent(list, count);
      std::vector<VantorComponent> tv;
      for (uint32_t i = 0; i < count; ++i)
        if (video ? tvVideo(list[i].componentTag, fullseg) : tvAudio(list[i].componentTag, fullseg)) tv.push_back(list[i]);
      const uint8_t index = video ? property_.videoIndex() : property_.audioIndex();
      if (!tv.empty() && index != 0) {
        const VantorComponent& pick = index <= tv.size() ? tv[index - 1] : tv[0];
        if (useLive)
          video ? live->setVideoComponent(pick) : live->setAudioComponent(pick);
        else
          video ? stored->setVideoComponent(pick) : stored->setAudioComponent(pick);
      }
      note.kind = video ? 0 : 1;
      note.count = static_cast<int32_t>(tv.size());
    } else if (m.sub == 13 || m.sub == 14) {
      const int k = m.sub == 13 ? 0 : 1;
      caption_component_[k] = m.word1;
      deliverCaptionPresence(k);
    } else {
      return kReceiverInvalidArgument;
    }
  }
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  return notifyVelmoraObserver(&note);
}

// Tells the observer when "both the component side and the stream side report captions"
// (k 0) or superimposed text (k 1) changes its truth value.
void ReceiverControl::deliverCaptionPresence(int k) {
  const bool now = caption_component_[k] != 0 && caption_stream_[k] != 0;
  if (now == caption_shown_[k]) return;
  caption_shown_[k] = now;
  VelmoraStreamMessage n;
  n.event = 14;
  n.cleared = 0;
  n.value = k;
  n.isFullseg = param_.isFullseg;
  n.count = 1;
  n.values = new (std::nothrow) int32_t[1];
  if (n.values == nullptr)
    n.count = 0;
  else
    n.values[0] = now ? 1 : 0;
  notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyEventUpdate(const note_msg_t& m) {
  const uint16_t serviceId = static_cast<uint16_t>(m.word1);
  updateEITServiceID(serviceId);
  LiveRecordStream* live = client_->liveStream();
  ProgramScanner* scanner = client_->programScanner();
  if (live != nullptr && scanner != nullptr) {
    std::unique_ptr<CEPGEvent> present(live->getEventInformation());
    std::unique_ptr<CEPGEvent> following(live->getNextEventInformation());
    if (present || following) scanner->setPFEvent(present.get(), following.get(), serviceId);
  }
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  VelmoraProgramUpdate n;
  n.serviceId = static_cast<int16_t>(serviceId);
  n.isFullseg = param_.isFullseg;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyParentalUpdate(const note_msg_t& m) {
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  const int32_t rating = static_cast<int32_t>(m.word1);
  const int32_t age = property_.age();
  VelmoraParentalLock n;
  // An ARIB rating r asks for a minimum age of r + 3.
  n.locked = (age >= 0 && rating != 0 && age < rating + 3) ? 1 : 0;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyCaAlternative(const note_msg_t& m) {
  VelmoraCaAlternative n;
  n.flag = m.word1 != 0 ? 1 : 0;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyBoardState(const note_msg_t& m) {
  if (m.sub != 3) return kReceiverInvalidArgument;
  VelmoraBoardState n;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyEmmMail(const note_msg_t&) {
  VelmoraBroadcastMail n;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyFirmwareUpdate(const note_msg_t& m) {
  if (m.sub < 1 || m.sub > 3) return kReceiverInvalidArgument;
  VelmoraFirmwareProgress n;
  n.kind = static_cast<int32_t>(m.sub) - 1;
  n.value = static_cast<int32_t>(m.word1);
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyContentUpdate(const note_msg_t& m) {
  if (m.sub < 200 || m.sub > 202) {
    freePointer2(m);
    return kReceiverFailed;
  }
  VelmoraContentUpdate n;
  n.kind = static_cast<int32_t>(m.sub) - 200;
  n.value = static_cast<int32_t>(m.word1);
  n.buffer = m.pointer2;
  const uint32_t r = notifyVelmoraObserver(&n);
  freePointer2(m);
  return r;
}

uint32_t ReceiverControl::notifyEpgProgress(const note_msg_t& m) {
  static const int32_t kStage[] = {1, 1, 2, 3};
  if (m.sub < 1 || m.sub > 4) return kReceiverFailed;
  VelmoraEpgProgress n;
  n.stage = kStage[m.sub - 1];
  n.value = (static_cast<uint64_t>(m.word2) << 32) | m.word1;
  n.waves = m.count == 1 ? 1 : m.count == 2 ? 2 : m.count == 3 ? 4 : 7;
  return notifyVelmoraObserver(&n);
}

bool ReceiverControl::lookUpCurrentChannel(CVantorChannel& out) {
  return vantor_observer_->getCurrentChannel(property_.serviceId(), property_.oneSeg() != 0, out);
}

uint32_t ReceiverControl::notifyChannel(const note_msg_t&) {
  CVantorChannel current;
  if (lookUpCurrentChannel(current)) {
    if (history_ != nullptr) history_->selected(&current, 0);
    vantor_observer_->setChannel(current);
  }
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  IReceiverParam::Channel channels[VantorObserver::kMaxChannels] = {};
  uint32_t count = 0;
  const CVantorChannel* table = vantor_observer_->getCurrentChannels(count);
  if (table == nullptr) count = 0;
  if (count > VantorObserver::kMaxChannels) count = VantorObserver::kMaxChannels;
  for (uint32_t i = 0; i < count; ++i) channelToParam(table[i], IReceiverParam::kCharAribEightUnit, channels[i]);
  vantor_observer_->unlockCurrentChannels();
  VelmoraChannel n;
  n.channels = channels;
  n.count = static_cast<int32_t>(count);
  n.isFullseg = param_.isFullseg;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyEpg(const note_msg_t& m) {
  VelmoraEpg n;
  n.wave = m.word1 == 3 ? 4 : m.word1 == 2 ? 2 : 1;
  if (m.word2 != 0) {
    CReceiverChannelList list;
    list.wave = static_cast<uint8_t>(n.wave);
    getChannelList(&list);
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < list.count; ++i)
      if (list.channels[i].transportStreamId == m.word2) ids.push_back(list.channels[i].serviceId);
    delete[] list.channels;
    if (!ids.empty()) {
      n.serviceIds = new (std::nothrow) uint16_t[ids.size()];
      if (n.serviceIds != nullptr) {
        memcpy(n.serviceIds, ids.data(), ids.size() * sizeof(uint16_t));
        n.count = static_cast<int32_t>(ids.size());
      }
    }
  }
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyReservation(const note_msg_t&) {
  VelmoraReservation n;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyContent(const note_msg_t&) {
  VelmoraContent n;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyTunerError(const note_msg_t& m) {
  VelmoraInformation n;
  n.kind = 3;
  n.isFullseg = param_.isFullseg;
  const auto* values = static_cast<const int32_t*>(m.pointer2);
  if (values != nullptr && m.word1 != 0) {
    n.values = new (std::nothrow) int32_t[m.word1];
    if (n.values != nullptr) {
      memcpy(n.values, values, m.word1 * sizeof(int32_t));
      n.count = static_cast<int32_t>(m.word1);
    }
  }
  freePointer2(m);
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyStreamMassage(const note_msg_t& m) {
  switch (m.word1) {
    case 0: pd_->SendFirstFrameDisplayed(); break;
    case 9: pd_->SendMBErrorNum(m.word2); break;
    case 10: {
      VelmoraBmlSound sound;
      sound.value = static_cast<int32_t>(m.word2);
      notifyVelmoraObserver(&sound);
      break;
    }
    case 11: freePointer2(m); return kReceiverOk;
    case 14: {
      const int k = (m.word2 == 1 || m.word2 >= 3) ? 1 : 0;
      const auto* values = static_cast<const int32_t*>(m.pointer2);
      caption_stream_[k] = values != nullptr ? static_cast<uint32_t>(values[0]) : 0;
      freePointer2(m);
      if (hasObserverLocked(observer_lock_, velmora_observer_)) deliverCaptionPresence(k);
      return kReceiverOk;
    }
    default: break;
  }
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) {
    freePointer2(m);
    return kReceiverOk;
  }
  if (m.sub != 100 && m.sub != 101) {
    freePointer2(m);
    return kReceiverInvalidArgument;
  }
  VelmoraStreamMessage n;
  n.event = static_cast<int32_t>(m.word1);
  n.cleared = m.sub == 101 ? 1 : 0;
  n.value = static_cast<int32_t>(m.word2);
  n.isFullseg = param_.isFullseg;
  const auto* values = static_cast<const int32_t*>(m.pointer2);
  if (values != nullptr && m.count != 0) {
    n.values = new (std::nothrow) int32_t[m.count];
    if (n.values != nullptr) {
      memcpy(n.values, values, m.count * sizeof(int32_t));
      n.count = static_cast<int32_t>(m.count);
    }
  }
  freePointer2(m);
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyReceiverMessage(const note_msg_t&) {
  VelmoraReceiverMessage n;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyNit(const note_msg_t&) {
  CVantorChannel current;
  if (lookUpCurrentChannel(current)) {
    LiveRecordStream* live = client_->liveStream();
    StoredStream* stored = client_->storedStream();
    if (live != nullptr)
      live->startReceiveCurrentNextEventInfo(current.getServiceID());
    else if (stored != nullptr)
      stored->startReceiveCurrentNextEventInfo(current.getServiceID());
    else
      return kReceiverBusy;
  }
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverOk;
  IReceiverParam::Channel channels[VantorObserver::kMaxChannels] = {};
  uint32_t count = 0;
  const CVantorChannel* table = vantor_observer_->getCurrentChannels(count);
  if (table == nullptr) count = 0;
  if (count > VantorObserver::kMaxChannels) count = VantorObserver::kMaxChannels;
  for (uint32_t i = 0; i < count; ++i) channelToParam(table[i], IReceiverParam::kCharAribEightUnit, channels[i]);
  vantor_observer_->unlockCurrentChannels();
  VelmoraNit n;
  n.channels = channels;
  n.count = static_cast<int32_t>(count);
  n.isFullseg = param_.isFullseg;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyTOT(const note_msg_t& m) {
  VelmoraTOT n;
  n.time = m.word1;
  notifyVelmoraObserver(&n);
  if (param_.isFullseg == 1) pd_->SetTOT(m.word1);
  ProgramScanner* scanner = client_->programScanner();
  return scanner != nullptr ? scanner->setTOT(m.word1) : kReceiverOk;
}

uint32_t ReceiverControl::notifySegmentChange(const note_msg_t& m) {
  if (!hasObserverLocked(observer_lock_, velmora_observer_)) return kReceiverResourceFailure;
  if (m.word1 < 1 || m.word1 > 4 || m.word2 < 1 || m.word2 > 4) return kReceiverInvalidArgument;
  VelmoraSegmentChange n;
  n.first = 14 - static_cast<int32_t>(m.word1);
  n.second = 14 - static_cast<int32_t>(m.word2);
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyBmlAuthorization(const note_msg_t&) {
  VelmoraBmlAuthorization n;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifySearchProgress(const note_msg_t& m) {
  if (m.sub < 1 || m.sub > 3) return kReceiverInvalidArgument;
  VelmoraSearch n;
  n.kind = static_cast<uint8_t>(m.sub - 1);
  if (n.kind == 2) pd_->SetTunningType(0);
  n.value = (static_cast<uint64_t>(m.word2) << 32) | m.word1;
  n.found = m.count != 0 ? 1 : 0;
  n.last = m.word3 != 0 ? 1 : 0;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyRequestDeleteNvram(const note_msg_t& m) {
  VelmoraRequestDeleteNvram n;
  n.flag = static_cast<uint8_t>(m.word1 & 0xFF);
  n.value = static_cast<int32_t>(m.word2);
  n.pointer = m.pointer1;
  return notifyVelmoraObserver(&n);
}

uint32_t ReceiverControl::notifyCurrentPosition(const note_msg_t&) { return kReceiverNotImplemented; }
