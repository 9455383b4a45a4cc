/*
 * Runs a live or a stored broadcast stream on the receiver's core components, which a factory
 * lends by id. A shared base starts and stops the section and PES parts; the live delegate adds
 * tuning, the stored channel lists, the time table and the programme scanner, and the stored
 * delegate works without tuner or channel list. A selection turns a request into a channel record
 * and hands it to the service component; the outcome comes back as a notification that is posted
 * on to the engine. Scanner notifications merge the services found into the stored list. Stream
 * state is guarded by a recursive mutex that is released before components are started or stopped
 * and before notes are posted. Initialize comes first, then start and stop, then finalize.
 */
#include "tv-app/receiver/vantor/vantor_stream.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "tv-app/receiver/core/arib_eit_collector.h"
#include "tv-app/receiver/core/arib_service_data_storage.h"
#include "tv-app/receiver/core/arib_service_scanner.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/core/core_pes_handler_base.h"
#include "tv-app/receiver/core/vantor_recorder.h"
#include "tv-app/receiver/core/arib_board.h"
#include "tv-app/receiver/vantor/stream_information.h"
#include "tv-app/receiver/vantor/vantor_presentation.h"
#include "tv-app/receiver/vantor/vantor_live_program_scanner.h"

namespace {

// These codes all have both top bits set, so failed() recognises them as failures.
constexpr uint32_t kNullArgument = 0xC0040004u;
constexpr uint32_t kNoObject = 0xC0040003u;
constexpr uint32_t kWrongState = 0xC0040008u;
constexpr uint32_t kNoMemory = 0xC004000Au;

// Both top bits must be set: 0xC0040008 is a failure, while 0x40000000 or 0x80000000 alone counts
// as success.
bool failed(uint32_t result) { return (result & 0xC0000000u) == 0xC0000000u; }

// Answers null both for a failed lookup and for a component the factory leaves null. Callers cast
// the result to the interface that belongs to the id, so id and cast must be changed together.
ICoreComponentBase* lookUp(ICoreFactory* factory, int32_t id) {
  ICoreComponentBase* out = nullptr;
  if (failed(factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, ""), &out))) return nullptr;
  return out;
}

// The records of a library list, in order.
template <class F>
void forEachChannel(const IUList* list, F&& f) {
  // A null list is walked as an empty one, which lets callers pass the answer of getChannelList or
  // list() unchecked.
  if (list == nullptr) return;
  IUList* walk = const_cast<IUList*>(list);
  IUIteratorHandle* it = walk->createIterator();
  while (it != nullptr) {
    auto* record = static_cast<CVantorChannel*>(walk->getIteratorObject(it));
    // The callback answers false to end the walk early. The iterator is then still open, which is
    // why it is disposed after the loop.
    if (record != nullptr && !f(record)) break;
    if (walk->iteratorNext(&it) != 0) break;
  }
  if (it) walk->disposeIterator(it);
}

// Answers the first record with the id, or null. The pointer leads into the list itself, so it may
// be used only while the lock of the list's owner is held.
CVantorChannel* findService(const IUList* list, uint16_t serviceId) {
  CVantorChannel* found = nullptr;
  forEachChannel(list, [&](CVantorChannel* c) {
    if (c->service_id != serviceId) return true;
    found = c;
    return false;
  });
  return found;
}

// Service types 3 to 5 count as temporary. Null answers false, so the result of findService can be
// passed straight in.
bool temporaryService(const CVantorChannel* c) {
  return c != nullptr && c->service_type >= 3 && c->service_type <= 5;
}

// The record's unset form: numeric fields all ones, broadcaster 255, service type 14.
void unsetChannel(CVantorChannel* c) {
  c->clear();
  c->network_id = c->transport_stream_id = c->service_id = 0xFFFF;
  c->service_type = 14;
  c->broadcaster_id = 255;
  c->terrestrial_broadcaster_id = 0xFFFF;
  c->three_digit_number = c->branch_number = c->remote_control_number = c->physical_frequency = -1;
}

}  // namespace

// ---- base stream ----

CVantorBaseStream::CVantorBaseStream() { unsetChannel(&channel_); }

// Removes no observers. The destructors of both delegates call finalize, which ends the
// registrations through finalizeBase before this runs.
CVantorBaseStream::~CVantorBaseStream() = default;

// Plain function given to the notification centre. The self pointer is the stream passed to
// addObserver, so the registration must be removed before the stream is destroyed.
void CVantorBaseStream::serviceNotification(void* self, IUNotification* note) {
  static_cast<CVantorBaseStream*>(self)->serviceNotification(note);
}

void CVantorBaseStream::serviceScannerNotification(void* self, IUNotification* note) {
  static_cast<CVantorBaseStream*>(self)->serviceScannerNotification(note);
}

// Components are borrowed from the factory: finalizeBase forgets them without releasing them. A
// failure returns at once and leaves what was already set; finalizeBase tests the service and
// scanner pointers and so can clean up after a partial run.
uint32_t CVantorBaseStream::initializeBase(CVantorStatus* status, ICoreFactory* factory, IUNotificationCenter* centre,
                                           IVantorPresentation* presentation, IVantorStreamInformation* information) {
  // A null factory or a missing required component is reported with the same code as a failed
  // allocation.
  if (factory == nullptr) return kNoMemory;
  factory_ = factory;
  status_ = status;
  stream_ = static_cast<ICoreAribStream*>(lookUp(factory, 0));
  if (stream_ == nullptr) return kNoMemory;
  service_ = static_cast<ICoreAribService*>(lookUp(factory, 2));
  if (service_ == nullptr || service_->getNotificationCenter() == nullptr) return kNoMemory;
  // The same function, self pointer and types 0 and 1 are used in finalizeBase to remove the
  // observers. A type added here has to be added there too.
  for (uint32_t type : {0u, 1u}) service_->getNotificationCenter()->addObserver(serviceNotification, this, type);
  scanner_ = static_cast<ICoreAribServiceScanner*>(lookUp(factory, 3));
  if (scanner_ == nullptr) return kNoMemory;
  if (scanner_->getNotificationCenter() != nullptr) {
    const uint32_t type = 0;
    scanner_->getNotificationCenter()->addObserver(serviceScannerNotification, this, type);
  }
  // The collector is optional: without it the two present/following calls answer kNoObject and the
  // rest of the stream works.
  eit_collector_ = static_cast<ICoreAribEitCollector*>(lookUp(factory, 8));
  const int32_t handlerIds[4] = {19, 20, 21, 22};
  for (int i = 0; i < 4; ++i) {
    ICoreComponentBase* c = lookUp(factory, handlerIds[i]);
    if (c == nullptr) return kNoMemory;
    // A kind whose module is not written yet is a stand-in without the handler operations.
    handlers_[i] = dynamic_cast<ICorePesHandler*>(c);
  }
  // Set last, after the required lookups. Until centre_ is set, the live delegate's post drops its
  // notes.
  presentation_ = presentation;
  information_ = information;
  centre_ = centre;
  return 0;
}

// The observers go first, because service_ and scanner_ are needed to reach their centres and are
// cleared just below. A second call finds null pointers and does nothing more.
uint32_t CVantorBaseStream::finalizeBase() {
  if (service_ != nullptr && service_->getNotificationCenter() != nullptr)
    for (uint32_t type : {0u, 1u}) service_->getNotificationCenter()->removeObserver(serviceNotification, this, type);
  if (scanner_ != nullptr && scanner_->getNotificationCenter() != nullptr) {
    const uint32_t type = 0;
    scanner_->getNotificationCenter()->removeObserver(serviceScannerNotification, this, type);
  }
  stream_ = nullptr;
  service_ = nullptr;
  scanner_ = nullptr;
  eit_collector_ = nullptr;
  for (ICorePesHandler*& h : handlers_) h = nullptr;
  presentation_ = nullptr;
  information_ = nullptr;
  centre_ = nullptr;
  factory_ = nullptr;
  return 0;
}

// Starts the consumers before the source: PES handlers, service, service scanner, and the stream
// last, so data finds its receivers running. The first failure skips the remaining steps and is
// the result returned.
uint32_t CVantorBaseStream::startStreamBase() {
  uint32_t result = 0;
  for (ICorePesHandler* h : handlers_)
    if (h != nullptr && failed(result = h->start())) break;
  if (!failed(result)) result = service_->submit();
  if (!failed(result)) result = service_->start();
  VantorBroadcastType type;
  {
    // The type is copied under the mutex and the scanner is started after it is released, since
    // notification handlers take the same mutex.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    type = broadcast_type_;
  }
  if (!failed(result)) result = scanner_->start(type);
  if (!failed(result)) result = stream_->start();
  if (failed(result)) {
    // Stops parts that may never have started, and the delegates' startStream calls stopStream
    // after this failure as well. The components' stop operations therefore have to accept being
    // called when nothing runs.
    stopStreamBase();
    return result;
  }
  return 0;
}

// Undoes startStreamBase in reverse order, handlers from 3 down to 0. Results are ignored so that
// one failing part does not keep the others running.
uint32_t CVantorBaseStream::stopStreamBase() {
  if (stream_ == nullptr) return kNoObject;
  stream_->stop();
  scanner_->stop();
  service_->stop();
  service_->unsubmit();
  for (int i = 3; i >= 0; --i)
    if (handlers_[i] != nullptr) handlers_[i]->stop();
  return 0;
}

// Returns a copy taken under the mutex, so a selection on another thread cannot change the record
// while the caller reads it.
CVantorChannel CVantorBaseStream::getChannel() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  return channel_;
}

uint32_t CVantorBaseStream::queryPresentationInterface(IVantorPresentation** out) {
  if (out == nullptr) return kNullArgument;
  *out = presentation_;
  if (presentation_ == nullptr) return kNoObject;
  // The added reference belongs to the caller, who has to release it.
  presentation_->addRef();
  return 0;
}

uint32_t CVantorBaseStream::queryStreamInformationInterface(IVantorStreamInformation** out) {
  if (out == nullptr) return kNullArgument;
  *out = information_;
  if (information_ == nullptr) return kNoObject;
  information_->addRef();
  return 0;
}

// The group of services whose present/following events are collected is the stream
// information's; the EIT collector collects them.
uint32_t CVantorBaseStream::startReceiveCurrentNextEventInfo(uint16_t serviceId, bool flag) {
  if (eit_collector_ == nullptr) return kNoObject;
  auto* info = static_cast<CVantorStreamInformation*>(information_);
  // A service already in the group is refused with kWrongState, so each service is started once in
  // the collector and one stop ends it.
  if (info != nullptr && info->containsServiceInServiceGroup(serviceId)) return kWrongState;
  const uint32_t result = eit_collector_->startCollection(serviceId, flag);
  if (failed(result)) return result;
  // Joined only after the collector accepted the service; a failed start leaves the group
  // unchanged and can be tried again.
  if (info != nullptr) info->addServiceToServiceGroup(serviceId);
  return 0;
}

uint32_t CVantorBaseStream::stopReceiveCurrentNextEventInfo(uint16_t serviceId) {
  if (eit_collector_ == nullptr) return kNoObject;
  auto* info = static_cast<CVantorStreamInformation*>(information_);
  if (info != nullptr && !info->containsServiceInServiceGroup(serviceId)) return kWrongState;
  // The service leaves the group before the collector is asked, so it can be started again even
  // when stopCollection answers a failure.
  if (info != nullptr) info->removeServiceFromServiceGroup(serviceId);
  return eit_collector_->stopCollection(serviceId);
}

// ---- live-stream delegate ----

CVantorLiveStreamDelegate::~CVantorLiveStreamDelegate() { finalize(); }

// Tuner, storage, TOT receiver and CA alternative are required; the board component may be
// missing. After a failure the objects made so far stay in the members, and finalize, which the
// destructor also calls, frees them.
uint32_t CVantorLiveStreamDelegate::initialize(CVantorStatus* status, ICoreFactory* factory, IUNotificationCenter* centre,
                                               IVantorPresentation* presentation,
                                               IVantorStreamInformation* information, IVantorUnknown* sender) {
  uint32_t result = initializeBase(status, factory, centre, presentation, information);
  if (failed(result)) return result;
  tuner_ = static_cast<ICoreAribTuner*>(lookUp(factory, 1));
  storage_ = static_cast<ICoreAribServiceDataStorage*>(lookUp(factory, 4));
  tot_ = static_cast<ICoreAribTotReceiver*>(lookUp(factory, 10));
  alternative_ = static_cast<ICoreAribCaAlternative*>(lookUp(factory, 13));
  board_ = lookUp(factory, 17);
  if (tuner_ == nullptr || storage_ == nullptr || tot_ == nullptr || alternative_ == nullptr) return kNoMemory;
  recorder_ = new (std::nothrow) CVantorRecorder(status);
  if (recorder_ == nullptr) return kNoMemory;
  result = recorder_->initialize(factory);
  if (failed(result)) return result;
  // One note object per kind is made here and reused for later posts, with post rewriting its type
  // and value. list_note_ serves updated, appeared and disappeared; special_note_ serves temporary
  // on and off.
  selected_note_ = new (std::nothrow) CUNotification(sender, kVantorNoteSelected);
  error_note_ = new (std::nothrow) CUNotification(sender, kVantorNoteSelectFailed);
  list_note_ = new (std::nothrow) CUNotification(sender, kVantorNoteUpdated);
  special_note_ = new (std::nothrow) CUNotification(sender, kVantorNoteTemporaryOn);
  info_note_ = new (std::nothrow) CUNotification(sender, kVantorNoteLiveChannelInfo);
  if (!selected_note_ || !error_note_ || !list_note_ || !special_note_ || !info_note_) return kNoMemory;
  auto* scanner = new (std::nothrow) CVantorLiveProgramScanner();
  if (scanner == nullptr) return kNoMemory;
  // Stored before it is initialized, so finalize deletes the scanner even when its initialize
  // fails.
  epg_scanner_ = scanner;
  return scanner->initialize(factory);
}

// May be called again, as the destructor does after an explicit call: each pointer is cleared once
// its object is dealt with.
uint32_t CVantorLiveStreamDelegate::finalize() {
  if (epg_scanner_ != nullptr) {
    epg_scanner_->finalize();
    delete epg_scanner_;
    epg_scanner_ = nullptr;
  }
  for (CUNotification** n : {&selected_note_, &error_note_, &list_note_, &special_note_, &info_note_}) {
    delete *n;
    *n = nullptr;
  }
  if (recorder_ != nullptr) {
    recorder_->finalize();
    // Released and not deleted, because queryRecorderInterface hands out counted references that
    // may still be held.
    recorder_->release();
    recorder_ = nullptr;
  }
  // stopStream makes no call to the tuner, so a tuner still running after the stream was stopped
  // is stopped here.
  if (tuner_ != nullptr && tuner_->isRunning()) tuner_->stop();
  tuner_ = nullptr;
  storage_ = nullptr;
  tot_ = nullptr;
  alternative_ = nullptr;
  board_ = nullptr;
  return finalizeBase();
}

// Takes ownership: the scanner is later deleted here or in finalize, so it must come from new and
// must not be the one already held. It is not initialized here. Null is accepted and leaves the
// stream without a programme scanner.
void CVantorLiveStreamDelegate::setEpgScanner(IVantorLiveEpgScanner* scanner) {
  if (epg_scanner_ != nullptr) {
    epg_scanner_->finalize();
    delete epg_scanner_;
  }
  epg_scanner_ = scanner;
}

void CVantorLiveStreamDelegate::post(CUNotification* note, uint32_t type, uint32_t value) {
  if (note == nullptr || centre_ == nullptr) return;
  // Held over the post as well as the two setters, because the note is shared: another thread
  // could otherwise change its type or value before it is posted. The mutex is not recursive, so
  // nothing that runs inside postNotification on this thread may post again.
  std::lock_guard<std::mutex> guard(post_mutex_);
  note->setType(type);
  note->setValue(value);
  centre_->postNotification(note);
}

uint32_t CVantorLiveStreamDelegate::startStream(bool autoUpdate, bool startEpg) {
  if (status_ == nullptr || service_ == nullptr) return kNoObject;
  // A started stream (or another activity holding the status) is left as it is.
  const uint32_t taken = status_->setVantorStatusToStart();
  if (failed(taken)) return taken;
  VantorBroadcastType type;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Set as soon as the status is taken, so that the stopStream call on any later failure gives
    // the status back.
    started_ = true;
    // With no remembered programmes, the first PAT of the run reports each temporary service in it
    // as switched on.
    pat_count_ = 0;
    type = broadcast_type_;
  }
  uint32_t result = 0;
  if (epg_scanner_ != nullptr) result = epg_scanner_->setBroadcastType(type);
  // The scan's result is not checked: the stream starts even when the programme scan does not. The
  // broadcast type has to be set before it.
  if (!failed(result) && startEpg) startEpgScan();
  if (!failed(result)) {
    tot_->startReceive();
    alternative_->start(false);
    if (auto* board = dynamic_cast<ICoreAribBoard*>(board_)) board->startBIT();
    {
      std::lock_guard<std::recursive_mutex> guard(mutex_);
      // Set before startStreamBase starts the service scanner, so its first notification is
      // already merged.
      auto_update_ = autoUpdate;
    }
    result = startStreamBase();
  }
  if (failed(result)) {
    stopStream();
    return result;
  }
  return 0;
}

uint32_t CVantorLiveStreamDelegate::stopStream() {
  bool epg;
  bool started;
  {
    // The flags are read and cleared in one locked step. Of two stops, only the first sees them
    // set, so the programme scanner is stopped and the status given back once.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    pat_count_ = 0;
    auto_update_ = false;
    epg = epg_scan_started_;
    epg_scan_started_ = false;
    started = started_;
    started_ = false;
  }
  // Outside the delegate mutex: the service's stop and unsubmit wait for the dispatcher, whose
  // notifications take the mutex.
  stopStreamBase();
  if (auto* board = dynamic_cast<ICoreAribBoard*>(board_)) board->stopBIT();
  if (alternative_ != nullptr) alternative_->stop();
  if (tot_ != nullptr) tot_->stopReceive();
  uint32_t result = 0;
  if (epg && epg_scanner_ != nullptr) result = epg_scanner_->stop();
  // Only the stream that took the busy status gives it back.
  if (started && status_ != nullptr) status_->setVantorStatusToStop();
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The flags gather over one run. Clearing them makes the next run wait for bit 0 again before
    // it merges anything.
    scanner_flags_ = 0;
  }
  // The result is that of the programme scanner's stop, or 0 when no scan was started; failures of
  // the other parts are not reported.
  return result;
}

// Works in steps: stop the running service, resolve the request to a channel, tune, then set the
// service. A failure returns at the step where it happens. The old service is already stopped by
// then and is not started again.
uint32_t CVantorLiveStreamDelegate::selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback callback,
                                                  void* userData) {
  if (service_ == nullptr) return kNoObject;
  const int32_t state = service_->getCurrentState();
  if (state == ICoreAribService::kInvalid) return kWrongState;
  if (state == ICoreAribService::kTuning || state == ICoreAribService::kPlaying) service_->stop();

  CVantorChannel channel;
  AdditionalChannelInformation additional;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    channel = channel_;
  }
  uint32_t result = determineServiceBy(info, &channel, &additional);
  if (failed(result)) return result;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    broadcast_type_ = info.broadcastType;
    // Kept; the outcome reaches the engine as notification 4 or 10.
    callback_ = callback;
    user_data_ = userData;
  }
  result = tuner_->setChannel(info.broadcastType, &channel, false);
  if (failed(result)) return result;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The current channel changes only after the tuner accepted the new one; a failed lookup or
    // tuning leaves the previous record in place.
    channel_ = channel;
  }
  result = service_->setService(&channel, &additional);
  if (failed(result)) return result;
  if (information_ != nullptr) static_cast<CVantorStreamInformation*>(information_)->channel = channel;
  return 0;
}

// Mode 3 builds the channel from the request alone. Modes 0 to 2 search the stored list by
// three-digit number and branch, by service id, or by frequency. The channel is filled in only on
// success, and other modes answer kVantorBadMode.
uint32_t CVantorLiveStreamDelegate::determineServiceBy(const VantorChannelSelectInfo& info, CVantorChannel* channel,
                                                       AdditionalChannelInformation* additional) {
  if (channel == nullptr || additional == nullptr) return kNullArgument;
  if (info.mode == 3) {
    channel->clear();
    channel->physical_frequency = static_cast<int32_t>(info.value);
    if (info.serviceId != 0) {
      channel->service_id = info.serviceId;
      channel->service_type = 14;
      // Within this range, bits 7 and 8 of the id choose the type: 0x0408 & 0x0180 is 0 and gives
      // type 0, while 0x0588 & 0x0180 is 0x0180 and gives type 2. An id outside it, such as
      // 0x0200, keeps type 14.
      if (info.serviceId >= 0x0400 && info.serviceId <= 0xFFEF)
        channel->service_type = (info.serviceId & 0x0180) == 0 ? 0 : 2;
    } else {
      channel->service_id = 0;
      channel->service_type = info.oneSegment;
    }
    channel->transport_stream_id = info.transportStreamId;
    additional->oneSegment = info.oneSegment;
    additional->pmtPid = 0;
    return 0;
  }
  // Mode 3 has already returned, so this also turns away modes 4 and 5, which belong to the stored
  // stream.
  if (info.mode < 0 || info.mode > 2) return kVantorBadMode;
  if (storage_ == nullptr) return kWrongState;
  const VantorStandard standard = factory_->getVantorStandard();
  // The record found below points into the stored list, so the lock is kept until its fields have
  // been copied. Each path from here on has to unlock.
  storage_->lock(info.broadcastType);
  const IUList* list = storage_->getChannelList(info.broadcastType);
  if (list == nullptr) {
    storage_->unlock(info.broadcastType);
    return kWrongState;
  }
  const CVantorChannel* found = nullptr;
  forEachChannel(list, [&](CVantorChannel* c) {
    // The first match ends the walk. Mode 1 uses the low 16 bits of the value, so 0x00010408 looks
    // for service 0x0408. Mode 2 passes over one-segment services, which can share the frequency
    // with the full service wanted.
    bool match = false;
    if (info.mode == 0)
      match = c->three_digit_number == static_cast<int32_t>(info.value) && c->branch_number == info.branch;
    else if (info.mode == 1)
      match = c->service_id == static_cast<uint16_t>(info.value & 0xFFFF);
    else
      match = c->physical_frequency == static_cast<int32_t>(info.value) && !c->isOneSegmentBroadcast(standard);
    if (match) found = c;
    return !match;
  });
  uint32_t result = 0;
  if (found != nullptr) {
    channel->broadcaster_id = found->broadcaster_id;
    channel->si_prime_ts_id = found->si_prime_ts_id;
    channel->network_id = found->network_id;
    channel->service_id = found->service_id;
    channel->service_type = found->service_type;
    channel->transport_stream_id = found->transport_stream_id;
    channel->three_digit_number = found->three_digit_number;
    channel->branch_number = found->branch_number;
    channel->remote_control_number = found->remote_control_number;
    channel->physical_frequency = found->physical_frequency;
    channel->selection_byte = found->selection_byte;
    channel->setTsName(found->ts_name, found->ts_name_length);
    channel->setServiceName(found->service_name, found->service_name_length);
    additional->oneSegment = found->isOneSegmentBroadcast(standard) ? 1 : 0;
    additional->pmtPid = 0;
  } else if (info.mode == 2) {
    // Only a one-segment service (or nothing) is stored on the frequency: the PAT decides.
    channel->clear();
    channel->physical_frequency = static_cast<int32_t>(info.value);
    channel->service_id = 0;
    channel->service_type = 14;
    channel->transport_stream_id = info.transportStreamId;
    additional->oneSegment = 0;
    additional->pmtPid = 0;
  } else {
    result = kVantorServiceNotStored;
  }
  storage_->unlock(info.broadcastType);
  return result;
}

uint32_t CVantorLiveStreamDelegate::getError() { return service_ ? service_->getError() : kNoObject; }

uint32_t CVantorLiveStreamDelegate::getCaAlternativeInfo(VantorCaAlternativeInfo* info) {
  if (info == nullptr) return kNullArgument;
  CVantorChannel current;
  // Without a current service, or with service id 0 (none determined yet), the answer is
  // kVantorBusy and the component is not asked.
  if (service_ == nullptr || !service_->getCurrentService(&current) || current.service_id == 0) return kVantorBusy;
  return alternative_->getCaAlternativeInfo(info, &current);
}

uint32_t CVantorLiveStreamDelegate::startEpgScan() {
  if (epg_scanner_ == nullptr) return kNoObject;
  uint16_t tsid;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // The scan starts on the transport stream of the current channel, so a channel has to be
    // selected before this for the id to be that of the wanted stream.
    tsid = channel_.transport_stream_id;
  }
  const uint32_t result = epg_scanner_->start(tsid);
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  // Set even when start failed, so stopStream calls the scanner's stop in either case.
  epg_scan_started_ = true;
  return result;
}

// The status only has to be readable; its value is not tested, so a table can be registered while
// the stream runs. Unregistering requires the stopped status.
uint32_t CVantorLiveStreamDelegate::registerProgramTable(IVantorProgramTable* table, bool otherStream) {
  eVantorStatus state;
  const uint32_t read = status_ ? status_->getVantorStatus(&state) : kNoObject;
  if (failed(read)) return read;
  return epg_scanner_ ? epg_scanner_->registerTable(table, otherStream) : kNoObject;
}

uint32_t CVantorLiveStreamDelegate::unregisterProgramTable(IVantorProgramTable* table) {
  eVantorStatus state;
  const uint32_t read = status_ ? status_->getVantorStatus(&state) : kNoObject;
  if (failed(read)) return read;
  if (state != kVantorStatusStopped) return kWrongState;
  return epg_scanner_ ? epg_scanner_->unregisterTable(table) : kNoObject;
}

uint32_t CVantorLiveStreamDelegate::queryRecorderInterface(IVantorRecorder** out) {
  if (out == nullptr) return kNullArgument;
  if (recorder_ == nullptr) {
    *out = nullptr;
    return kNoObject;
  }
  recorder_->addRef();
  *out = recorder_;
  return 0;
}

void CVantorLiveStreamDelegate::serviceNotification(IUNotification* note) {
  if (note == nullptr || service_ == nullptr) return;
  switch (note->getType()) {
    case 0:
      // The state is read from the service now and not from the note, so a late note is handled by
      // the state the service has reached since.
      serviceStateChanged(service_->getCurrentState(), note->getValue());
      break;
    case 1:
      updatePAT();
      break;
    case 2:
      updatePMT();
      break;
    default:
      break;
  }
}

void CVantorLiveStreamDelegate::serviceStateChanged(int32_t state, uint32_t value) {
  if (state == ICoreAribService::kPlaying) {
    post(selected_note_, kVantorNoteSelected, service_->getPcrPid());
  } else if (state == ICoreAribService::kNotFound) {
    bool locked = true;
    // When the service was not found and the tuner has no lock, the error value is replaced, which
    // tells a missing signal from a missing service. If the lock state cannot be read, the
    // service's own value is posted.
    if (tuner_ != nullptr && !failed(tuner_->getSyncState(locked)) && !locked) value = kVantorTunerNotLocked;
    post(error_note_, kVantorNoteSelectFailed, value);
  }
}

// Compares the programmes of the new PAT with those remembered from the last one and reports
// temporary services that came or went. Posts are collected under the locks and sent after both
// are released.
void CVantorLiveStreamDelegate::updatePAT() {
  uint16_t ids[kPatIds];
  // Goes in as the capacity and comes back as the number of programmes, which may be larger than
  // the array; it is cut to kPatIds before any id is read.
  uint32_t count = kPatIds;
  if (failed(service_->getServicesInPAT(ids, &count))) return;
  if (count > kPatIds) {
    fprintf(stderr, "Vantor live stream: a PAT of %u programmes; the first %u are followed\n", count, kPatIds);
    count = kPatIds;
  }
  std::vector<std::pair<uint32_t, uint16_t>> posts;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const VantorBroadcastType type = broadcast_type_;
    storage_->lock(type);
    const IUList* list = storage_->getChannelList(type);
    auto contains = [](const uint16_t* set, uint32_t n, uint16_t id) {
      for (uint32_t i = 0; i < n; ++i)
        if (set[i] == id) return true;
      return false;
    };
    // Example: with 0x0408 and 0x0440 remembered and only 0x0408 in the new PAT, 0x0440 is
    // reported off if its stored type is 3 to 5. An id not in the stored list is not reported.
    for (uint32_t i = 0; i < pat_count_; ++i)
      if (!contains(ids, count, pat_ids_[i]) && temporaryService(findService(list, pat_ids_[i])))
        posts.push_back({kVantorNoteTemporaryOff, pat_ids_[i]});
    for (uint32_t i = 0; i < count; ++i)
      if (!contains(pat_ids_, pat_count_, ids[i]) && temporaryService(findService(list, ids[i])))
        posts.push_back({kVantorNoteTemporaryOn, ids[i]});
    // Replaces the remembered set only after both comparisons, which need the old one.
    memcpy(pat_ids_, ids, count * sizeof ids[0]);
    pat_count_ = count;
    storage_->unlock(type);
  }
  for (const auto& [type, id] : posts) post(special_note_, type, id);
}

// Merges the service scanner's list into the stored list of the current broadcast type: changed
// records are updated in place, new ones added, vanished ones removed, and each change is posted.
// Notes go out last, when the storage already holds the result.
void CVantorLiveStreamDelegate::serviceScannerNotification(IUNotification* note) {
  if (note == nullptr || note->getType() != 0) return;
  const int32_t state = service_->getCurrentState();
  // Sent for each type 0 note while tuning or playing, even when automatic updating is off and the
  // merge below is skipped.
  if (state == ICoreAribService::kTuning || state == ICoreAribService::kPlaying)
    post(info_note_, kVantorNoteLiveChannelInfo, note->getValue());

  VantorBroadcastType type;
  int32_t frequency;
  uint32_t flags;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!auto_update_) return;
    // The bits add up over notifications: a note with value 1 followed by one with value 8 gives
    // 9, so the second merge also takes the broadcaster fields. Without bit 0 nothing is merged.
    scanner_flags_ |= note->getValue();
    flags = scanner_flags_;
    type = broadcast_type_;
    frequency = channel_.physical_frequency;
  }
  if ((flags & 1) == 0) return;

  std::vector<uint16_t> updated, appeared, disappeared;
  std::vector<CVantorChannel> added;
  unsigned dropped = 0;
  auto note_id = [&dropped](std::vector<uint16_t>& ids, uint16_t id) {
    if (ids.size() < kMergeIds)
      ids.push_back(id);
    else
      ++dropped;
  };
  // The storage is locked before the scanner and unlocked after it. Both locks cover the two
  // walks, because the records are compared and changed in place.
  storage_->lock(type);
  const IUList* stored = storage_->getChannelList(type);
  if (stored == nullptr) {
    storage_->unlock(type);
    return;
  }
  scanner_->lock();
  const IUList* found = scanner_->list();
  forEachChannel(found, [&](CVantorChannel* s) {
    // Written into the scanner's own record for types 0 and 1, so the frequency comparison further
    // down works with the tuned frequency.
    if (type == 0 || type == 1) s->physical_frequency = frequency;
    CVantorChannel* d = findService(stored, s->service_id);
    if (d == nullptr) {
      // Tests the same limit as note_id, and before it, so a service is added exactly when its id
      // is noted. One beyond the limit stays unstored and counts as new again in the next merge.
      if (appeared.size() < kMergeIds) added.push_back(*s);
      note_id(appeared, s->service_id);
      return true;
    }
    bool changed = false;
    // Assigns only on a difference, so a record equal to the scanned one causes no update note.
    auto copy = [&changed](auto& to, const auto& from) {
      if (to != from) {
        to = from;
        changed = true;
      }
    };
    copy(d->network_id, s->network_id);
    copy(d->transport_stream_id, s->transport_stream_id);
    copy(d->service_type, s->service_type);
    if (flags & 8) {
      copy(d->broadcaster_id, s->broadcaster_id);
      copy(d->terrestrial_broadcaster_id, s->terrestrial_broadcaster_id);
      // The scanned count is cut to the array size before it is used as a length for the
      // comparison and the copy.
      const uint8_t n = s->affiliation_count > CVantorChannel::kAffiliationBytes ? CVantorChannel::kAffiliationBytes
                                                                                : s->affiliation_count;
      if (d->affiliation_count != n || memcmp(d->affiliation_ids, s->affiliation_ids, n) != 0) {
        d->affiliation_count = n;
        memcpy(d->affiliation_ids, s->affiliation_ids, n);
        changed = true;
      }
      copy(d->si_prime_ts_id, s->si_prime_ts_id);
    }
    copy(d->three_digit_number, s->three_digit_number);
    if (type == 0) copy(d->remote_control_number, s->remote_control_number);
    copy(d->physical_frequency, s->physical_frequency);
    // The lengths are compared first, so the bytes are looked at only when both names are equally
    // long.
    if (d->ts_name_length != s->ts_name_length || memcmp(d->ts_name, s->ts_name, s->ts_name_length) != 0) {
      d->setTsName(s->ts_name, s->ts_name_length);
      changed = true;
    }
    // Names and contract data need bit 1, and for types from 2 up also bit 2: with type 2, flags 3
    // skip this block and flags 7 enter it.
    if ((flags & 2) && ((flags & 4) || type < 2)) {
      // An empty scanned name does not overwrite a stored one.
      if (s->service_name_length != 0 && (d->service_name_length != s->service_name_length ||
                                          memcmp(d->service_name, s->service_name, s->service_name_length) != 0)) {
        d->setServiceName(s->service_name, s->service_name_length);
        changed = true;
      }
      if (memcmp(d->copy_control, s->copy_control, sizeof d->copy_control) != 0) {
        memcpy(d->copy_control, s->copy_control, sizeof d->copy_control);
        changed = true;
      }
      // Byte 1 counts the bytes after the first two: a value of 6 compares 8 bytes. The sum is
      // limited to the array size, and a difference beyond it is not a change.
      const unsigned length = s->ca_contract[1] + 2u > CVantorChannel::kContractBytes ? CVantorChannel::kContractBytes
                                                                                     : s->ca_contract[1] + 2u;
      if (memcmp(d->ca_contract, s->ca_contract, length) != 0) {
        memcpy(d->ca_contract, s->ca_contract, sizeof d->ca_contract);
        changed = true;
      }
      // Ids or a message of zero from the scan leave the stored ones as they are.
      if (s->getCaAlternativeServiceIds() != 0 && d->getCaAlternativeServiceIds() != s->getCaAlternativeServiceIds()) {
        memcpy(d->ca_alternative_ids, s->ca_alternative_ids, sizeof d->ca_alternative_ids);
        changed = true;
      }
      if (s->ca_alternative_message != 0) copy(d->ca_alternative_message, s->ca_alternative_message);
    }
    if (changed) note_id(updated, s->service_id);
    return true;
  });
  // A stored record of the received network that the scan no longer lists has gone.
  forEachChannel(stored, [&](CVantorChannel* d) {
    bool listed = false, sameNetwork = true;
    // One scanned record with another network id is enough to keep the stored record, so services
    // of other networks in the same list are not removed.
    forEachChannel(found, [&](CVantorChannel* s) {
      if (s->service_id == d->service_id) listed = true;
      if (s->network_id != d->network_id) sameNetwork = false;
      return true;
    });
    if (!listed && sameNetwork) note_id(disappeared, d->service_id);
    return true;
  });
  scanner_->unlock();
  storage_->unlock(type);
  if (dropped != 0) fprintf(stderr, "Vantor live stream: %u service changes of one merge beyond %u per kind dropped\n", dropped, kMergeIds);

  // The storage's remove and add are called with the lock released. The record is looked up again
  // and copied under the lock, since a pointer into the list must not be used after unlocking.
  for (uint16_t id : disappeared) {
    storage_->lock(type);
    const CVantorChannel* d = findService(storage_->getChannelList(type), id);
    CVantorChannel copy;
    const bool there = d != nullptr;
    if (there) copy = *d;
    storage_->unlock(type);
    if (there) storage_->remove(type, &copy);
  }
  for (const CVantorChannel& c : added) storage_->add(type, &c);
  for (uint16_t id : updated) post(list_note_, kVantorNoteUpdated, id);
  for (uint16_t id : appeared) post(list_note_, kVantorNoteAppeared, id);
  for (uint16_t id : disappeared) post(list_note_, kVantorNoteDisappeared, id);
}

// The count goes in as the array's capacity and comes out as the number of services found. With
// room for 2 and 3 found, two are copied, count becomes 3 and the answer is kNullArgument. A null
// array has capacity 0 and so asks for the number alone.
uint32_t CVantorLiveStreamDelegate::getChannels(CVantorChannel* array, uint32_t& count) {
  if (scanner_ == nullptr) return kNoObject;
  VantorBroadcastType type;
  int32_t frequency;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    type = broadcast_type_;
    frequency = channel_.physical_frequency;
  }
  const uint32_t capacity = array ? count : 0;
  uint32_t n = 0;
  scanner_->lock();
  forEachChannel(scanner_->list(), [&](CVantorChannel* s) {
    if (n < capacity) {
      array[n] = *s;
      // The tuned frequency goes into the caller's copy; the scanner's record is not touched here.
      if (type == 0 || type == 1) array[n].physical_frequency = frequency;
    }
    ++n;
    return true;
  });
  scanner_->unlock();
  count = n;
  return n > capacity ? kNullArgument : 0;
}

// ---- stored-stream delegate ----

CVantorStoredStreamDelegate::~CVantorStoredStreamDelegate() { finalize(); }

uint32_t CVantorStoredStreamDelegate::initialize(CVantorStatus* status, ICoreFactory* factory,
                                                 IUNotificationCenter* centre, IVantorPresentation* presentation,
                                                 IVantorStreamInformation* information, IVantorUnknown* sender) {
  (void)sender;
  uint32_t result = initializeBase(status, factory, centre, presentation, information);
  if (failed(result)) return result;
  // Not checked here: without a TOT receiver initialize can succeed, and startStream then answers
  // kNoObject.
  tot_ = static_cast<ICoreAribTotReceiver*>(lookUp(factory, 10));
  recorder_ = new (std::nothrow) CVantorRecorder(status);
  if (recorder_ == nullptr) return kNoMemory;
  return recorder_->initialize(factory);
}

uint32_t CVantorStoredStreamDelegate::finalize() {
  const uint32_t result = finalizeBase();
  if (failed(result)) return result;
  // The recorder is released because callers may hold references from queryRecorderInterface.
  if (recorder_ != nullptr) {
    recorder_->finalize();
    recorder_->release();
    recorder_ = nullptr;
  }
  tot_ = nullptr;
  return 0;
}

uint32_t CVantorStoredStreamDelegate::startStream() {
  if (status_ == nullptr || service_ == nullptr) return kNoObject;
  const uint32_t taken = status_->setVantorStatusToStart();
  if (failed(taken)) return taken;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Marks the status as taken by this stream, so that stopStream, also when called for a failed
    // start below, gives it back.
    started_ = true;
  }
  uint32_t result = tot_ ? tot_->startReceive() : kNoObject;
  if (!failed(result)) result = startStreamBase();
  if (failed(result)) {
    stopStream();
    return result;
  }
  return 0;
}

uint32_t CVantorStoredStreamDelegate::stopStream() {
  stopStreamBase();
  if (tot_ != nullptr) tot_->stopReceive();
  bool started;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Read and cleared together, so a repeated stop, or one without a successful start, does not
    // give back a status held by another activity.
    started = started_;
    started_ = false;
  }
  if (started && status_ != nullptr) status_->setVantorStatusToStop();
  return 0;
}

// Mode 4 selects by service id and mode 5 by PMT PID. No tuner or stored list is involved: the
// current record gets the new id and type and keeps its other fields. The callback and its data
// are not used.
uint32_t CVantorStoredStreamDelegate::selectChannel(const VantorChannelSelectInfo& info, VantorSelectCallback,
                                                    void*) {
  if (service_ == nullptr) return kNoObject;
  if (info.mode != 4 && info.mode != 5) return kNullArgument;
  const int32_t state = service_->getCurrentState();
  if (state == ICoreAribService::kTuning || state == ICoreAribService::kPlaying) service_->stop();
  if (state == ICoreAribService::kInvalid) return kWrongState;
  CVantorChannel channel;
  AdditionalChannelInformation additional;
  {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (info.mode == 4) {
      const uint16_t sid = static_cast<uint16_t>(info.value & 0xFFFF);
      channel_.service_id = sid;
      channel_.service_type = info.serviceType;
      // One-segment needs bits 7 and 8 both set within the id range: 0x0588 & 0x0180 is 0x0180 and
      // gives 1, while 0x0480 leaves 0x0080 and gives 0.
      additional.oneSegment = sid >= 0x0400 && sid <= 0xFFEF && (sid & 0x0180) == 0x0180 ? 1 : 0;
      additional.pmtPid = 0;
    } else {
      // Service id 0 leaves the service open; the PMT PID from the low 16 bits of the value
      // identifies it instead.
      channel_.service_id = 0;
      channel_.service_type = info.serviceType;
      additional.oneSegment = info.oneSegment;
      additional.pmtPid = static_cast<uint16_t>(info.value & 0xFFFF);
    }
    // Copied under the mutex so that setService can run without holding it.
    channel = channel_;
  }
  return service_->setService(&channel, &additional);
}

uint32_t CVantorStoredStreamDelegate::setPcrPid(uint16_t pid) {
  return service_ ? service_->setPcrPid(pid) : kNoObject;
}

uint32_t CVantorStoredStreamDelegate::queryRecorderInterface(IVantorRecorder** out) {
  if (out == nullptr) return kNullArgument;
  if (recorder_ == nullptr) {
    *out = nullptr;
    return kNoObject;
  }
  // Adds a reference for the caller, who has to release it; the recorder can then outlive this
  // delegate's finalize.
  recorder_->addRef();
  *out = recorder_;
  return 0;
}
