/*
 * Keeps a lookup from a service to its replacement service, fed by linkage descriptors in SDT
 * sections. start() subscribes one listener; its update leads to handleSdt(), which passes each
 * section to takeSdt() and then posts a notification. Callers query by channel through findCache()
 * and getCaAlternativeInfo(), which share a mutex with the section path. Message texts are stored
 * apart from the services and found by number. init() must come before start(), and fin() ends the
 * subscriptions before it frees the listener.
 */
#include "tv-app/receiver/core/arib_ca_alternative.h"

#include <string.h>

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_result.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/sections/table_views.h"

namespace {

class CCoreAribCaAlternativeInterface : public CCoreInterfaceOf<ICoreAribCaAlternative, CCoreAribCaAlternative> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t start(bool withOther) override { return component_->start(withOther); }
  uint32_t stop() override { return component_->stop(); }
  bool findCache(const CVantorChannel* channel) const override { return component_->findCache(channel); }
  uint32_t getCaAlternativeInfo(VantorCaAlternativeInfo* info, const CVantorChannel* channel) const override {
    return component_->getCaAlternativeInfo(info, channel);
  }
  IUNotificationCenter* getNotificationCenter() const override { return component_->getNotificationCenter(); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribCaAlternativeInterface(static_cast<CCoreAribCaAlternative*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

constexpr uint8_t kLinkageCaReplacement = 3;

}  // namespace

const CCoreComponentType CCoreAribCaAlternative::s_componentType_(0, 13, "CoreArib::CaAlternative");

CCoreComponentBase* CoreAribCreateCaAlternative(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribCaAlternative::create(factory, server);
}

CCoreComponentBase* CCoreAribCaAlternative::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribCaAlternative(factory, server);
}

CCoreAribCaAlternative::CCoreAribCaAlternative(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribCaAlternative::~CCoreAribCaAlternative() { destroyParts(); }

// Creates the parts in two stages and hands any failure to destroyParts(), which copes with parts
// that don't exist yet.
uint32_t CCoreAribCaAlternative::init() {
  listener_ = new (std::nothrow) CCoreAribSdtEventListener(this);
  center_ = new (std::nothrow) CUNotificationCenter();
  notification_ = new (std::nothrow) CUNotification(nullptr, 0, 0);
  // initialize() is reached only when center_ isn't null, because the tests stop at the first that
  // is true.
  if (!listener_ || !center_ || !notification_ || center_->initialize(1, 0) != 0) {
    destroyParts();
    return kCoreNoMemory;
  }
  cache_ = CUContainerFactory::createList();
  messages_ = new (std::nothrow) Message[kMessages];
  if (!cache_ || !messages_) {
    destroyParts();
    return kSectionNoMemory;
  }
  cache_->initialize(false);  // the component deletes the items
  const uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) {
    destroyParts();
    return result;
  }
  notification_->setSender(getInterface());
  return 0;
}

uint32_t CCoreAribCaAlternative::fin() {
  // A subscription left at the end would outlive the listener.
  if (started_) stop();
  CCoreComponentBase::fin();
  destroyParts();
  return 0;
}

void CCoreAribCaAlternative::destroyParts() {
  if (cache_) {
    // The list doesn't own its items, so deleting the list alone would leak them. Each one is
    // fetched, taken out of the list and only then deleted, so the list never holds a dangling
    // pointer.
    while (cache_->getSize() != 0) {
      auto* item = static_cast<CCacheItem*>(cache_->getFirstObject());
      cache_->removeFirstObject();
      delete item;
    }
  }
  delete cache_;
  // Pointers are set to null because the destructor calls this again after fin(); findCache() also
  // relies on a null cache_ to answer false.
  cache_ = nullptr;
  delete[] messages_;
  messages_ = nullptr;
  delete notification_;
  notification_ = nullptr;
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
  delete listener_;
  listener_ = nullptr;
}

uint32_t CCoreAribCaAlternative::start(bool withOther) {
  // Remembered so that stop() knows whether there is an SDT other subscription to end.
  with_other_ = withOther;
  uint32_t result = server_->subscribe(kSectionSdtActual, listener_, 0);
  if (withOther) result = server_->subscribe(kSectionSdtOther, listener_, 0);
  started_ = true;
  return result;
}

// Ends the subscriptions but leaves cache and messages alone, so what was collected can still be
// queried until fin().
uint32_t CCoreAribCaAlternative::stop() {
  uint32_t result = 0;
  if (with_other_) result = server_->unsubscribe(kSectionSdtOther, listener_, 0);
  result = server_->unsubscribe(kSectionSdtActual, listener_, 0);
  with_other_ = false;
  started_ = false;
  return result;
}

// Walks the list and compares all three ids, since a service id alone doesn't identify a service
// across networks and streams. Callers must hold mutex_, and the returned item is good only while
// they do.
CCoreAribCaAlternative::CCacheItem* CCoreAribCaAlternative::find(uint16_t onid, uint16_t tsid, uint16_t sid) const {
  CCacheItem* found = nullptr;
  IUIteratorHandle* it = cache_->createIterator();
  while (it != nullptr) {
    auto* item = static_cast<CCacheItem*>(cache_->getIteratorObject(it));
    if (item && item->network_id == onid && item->transport_stream_id == tsid && item->service_id == sid) {
      found = item;
      break;
    }
    if (cache_->iteratorNext(&it) != 0) break;
  }
  // Reached with a live iterator after a match, so it has to be released here and not just at the
  // end of the list.
  if (it) cache_->disposeIterator(it);
  return found;
}

bool CCoreAribCaAlternative::findCache(const CVantorChannel* channel) const {
  if (channel == nullptr || cache_ == nullptr) return false;
  // SDT handling changes the cache on the dispatcher thread.
  CLLocker guard(&mutex_);
  return find(channel->network_id, channel->transport_stream_id, channel->service_id) != nullptr;
}

uint32_t CCoreAribCaAlternative::getCaAlternativeInfo(VantorCaAlternativeInfo* info,
                                                      const CVantorChannel* channel) const {
  if (info == nullptr || channel == nullptr) return kCoreNotFound;
  CLLocker guard(&mutex_);
  const CCacheItem* item = find(channel->network_id, channel->transport_stream_id, channel->service_id);
  if (item == nullptr) return kCaAlternativeNoItem;
  info->original_network_id = item->alt_network_id;
  info->transport_stream_id = item->alt_transport_stream_id;
  info->service_id = item->alt_service_id;
  info->message_number = item->message_number;
  info->message_length = 0;
  // Numbers start at 1 and the array at 0: number 60 reads messages_[59]. For 0 or 61 the caller
  // still gets the alternative service and the number, with message_length 0.
  if (item->message_number >= 1 && item->message_number <= kMessages) {
    const Message& m = messages_[item->message_number - 1];
    info->message_length = m.length;
    memcpy(info->message, m.text, m.length);
  }
  return 0;
}

// Takes one SDT section into the cache; the caller holds mutex_. A failure ends the section early,
// but services handled before it stay cached.
uint32_t CCoreAribCaAlternative::takeSdt(const CSdt* sdt) {
  const uint32_t entries = sdt->getNumberOfServiceLoopEntities();
  for (uint32_t i = 0; i < entries; ++i) {
    LoopHandle handle = kLoopHandleUnset;
    uint32_t result = sdt->getServiceLoopHandle(i, &handle);
    if (core_failed(result)) return result;
    CLinkageDescriptor linkage;
    // Services with no readable linkage descriptor, or with one of another type, are passed over;
    // an item already cached for them is not removed.
    if (core_failed(sdt->getDescriptor(handle, &linkage)) || linkage.getLinkageType() != kLinkageCaReplacement) continue;
    const uint16_t onid = sdt->getOriginalNetworkId(), tsid = sdt->getTableIdExtension();
    const uint16_t sid = sdt->getServiceId(handle);
    CCacheItem* item = find(onid, tsid, sid);
    if (item != nullptr) {
      // Taken out here and put back at the front below, which keeps the list ordered by latest
      // update.
      cache_->removeObjectAt(item);
    } else if (cache_->getSize() >= kMaxItems) {
      // With 201 items cached, a new service takes over the object at the end, the one updated
      // longest ago. All its fields are overwritten below, so nothing of the old service remains
      // and the size stays at 201.
      item = static_cast<CCacheItem*>(cache_->getLastObject());
      cache_->removeLastObject();
    } else {
      item = new (std::nothrow) CCacheItem();
      if (item == nullptr) return kSectionNoMemory;
    }
    item->network_id = onid;
    item->transport_stream_id = tsid;
    item->service_id = sid;
    item->alt_network_id = linkage.getOriginalNetworkId();
    item->alt_transport_stream_id = linkage.getTransportStreamId();
    item->alt_service_id = linkage.getServiceId();
    uint32_t size = 0;
    const uint8_t* data = linkage.getPrivateDataByte(&size);
    // With size at 0 the later tests never touch data when it is null.
    if (data == nullptr) size = 0;
    item->message_number = size >= 1 ? data[0] : 0;
    result = cache_->addObjectAtFirst(item);
    if (core_failed(result)) {
      // The item is in no list at this point, whether new, moved or reused, so nobody else would
      // delete it.
      delete item;
      return result;
    }
    // The first private byte is the message number and the rest its text. With size 200 and number
    // 5, 199 text bytes are cut to 160 and stored in messages_[4]. With the number alone (size 1)
    // the stored text stays as it was. Services that share a number share the text, so a later one
    // replaces it for all of them.
    if (size >= 2 && data[0] >= 1 && data[0] <= kMessages) {
      // A longer text is cut to the 160 bytes a message holds.
      Message& m = messages_[data[0] - 1];
      m.length = static_cast<uint8_t>(size - 1 > kMessageBytes ? kMessageBytes : size - 1);
      memcpy(m.text, data + 1, m.length);
    }
  }
  return 0;
}

void CCoreAribCaAlternative::handleSdt(ISectionManager* manager) {
  const CSdt** sdts = nullptr;
  unsigned count = 0;
  if (manager == nullptr || core_failed(manager->getSection(&sdts, &count, 0, 0)) || sdts == nullptr) return;
  {
    CLLocker guard(&mutex_);
    for (unsigned i = 0; i < count; ++i) {
      // The first missing, empty or failing section ends the whole update without a notification,
      // though sections taken before it remain in the cache.
      if (sdts[i] == nullptr || sdts[i]->length() == 0 || core_failed(takeSdt(sdts[i]))) return;
      // 0x42 is the table id of the SDT actual. The value is overwritten for each section, so the
      // single post below carries that of the last one.
      notification_->setValue(sdts[i]->getTableId() == 0x42 ? 1 : 2);
    }
  }
  // Posted after the block above has released mutex_, so the lock isn't held by this method while
  // observers are told.
  center_->postNotification(notification_);
}

// Reports 0 whatever handleSdt() did, so a section that couldn't be taken isn't signalled to the
// caller.
uint32_t CCoreAribSdtEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  component_->handleSdt(manager);
  return 0;
}
