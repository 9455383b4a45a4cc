/*
 * Collects bulletin board data from broadcast sections and offers it to callers as finished
 * notices. The start methods subscribe listener objects at the section server; each listener
 * fetches the typed section and passes it to the board, which copies what it needs into its own
 * tables. References and messages arrive separately, so both update paths end in notify(), and
 * getBoardInformation() joins the two tables by information id on request. init() must succeed
 * before a start method is called, since it creates the listeners and tables, and fin()
 * unsubscribes before it frees them.
 */
#include "tv-app/receiver/core/arib_board.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"

namespace {

// Forwards each call to the board. Without a component the pointer getter gives null and the
// others kCoreEmptyArgument, so a caller sees an ordinary failure code.
class CCoreAribBoardInterface : public CCoreInterfaceOf<ICoreAribBoard, CCoreAribBoard> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  IUNotificationCenter* getNotificationCenter() override {
    return component_ ? component_->getNotificationCenter() : nullptr;
  }
  uint32_t startBIT() override { return component_ ? component_->startBIT() : kCoreEmptyArgument; }
  uint32_t stopBIT() override { return component_ ? component_->stopBIT() : kCoreEmptyArgument; }
  uint32_t startNBIT() override { return component_ ? component_->startNBIT() : kCoreEmptyArgument; }
  uint32_t stopNBIT() override { return component_ ? component_->stopNBIT() : kCoreEmptyArgument; }
  uint32_t getSIPrimeTSInfomation(uint16_t* networkId, uint16_t* tsId) override {
    return component_ ? component_->getSIPrimeTSInfomation(networkId, tsId) : kCoreEmptyArgument;
  }
  uint32_t getBoardInformation(IUList* list) override {
    return component_ ? component_->getBoardInformation(list) : kCoreEmptyArgument;
  }
};

// The cast relies on this function being passed to the base only by the CCoreAribBoard
// constructor.
ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribBoardInterface(static_cast<CCoreAribBoard*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

const CCoreComponentType CCoreAribBoard::s_componentType_(0, 17, "CoreArib::Board");

CCoreComponentBase* CoreAribCreateBoard(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribBoard::create(factory, server);
}

CCoreComponentBase* CCoreAribBoard::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribBoard(factory, server);
}

CCoreAribBoard::CCoreAribBoard(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribBoard::~CCoreAribBoard() { destroyParts(); }

// Either everything is created or nothing stays: each failure path goes through destroyParts(), so
// the board holds no half-built set of parts.
uint32_t CCoreAribBoard::init() {
  center_ = new (std::nothrow) CUNotificationCenter();
  note_ = new (std::nothrow) CUNotification(nullptr, 0, 0);
  bit_listener_ = new (std::nothrow) CCoreAribBoardBitListener(this);
  reference_listener_ = new (std::nothrow) CCoreAribBoardNbitListener();
  message_listener_ = new (std::nothrow) CCoreAribBoardNbitListener();
  references_ = new (std::nothrow) Reference[kEntries];
  messages_ = new (std::nothrow) Message[kEntries];
  // The order of the tests matters: center_ is checked for null first, so initialize() is reached
  // only with a valid object. A failing initialize() is reported as kCoreNoMemory too.
  if (!center_ || !note_ || !bit_listener_ || !reference_listener_ || !message_listener_ || !references_ ||
      !messages_ || center_->initialize(1, 0) != 0) {
    destroyParts();
    return kCoreNoMemory;
  }
  // Both NBIT listeners are of one class; the flag decides whether a section goes to
  // updateNbitRef() or updateNbitMsg(). Swapping the flags would put titles and texts in the wrong
  // tables.
  reference_listener_->init(this, true);
  message_listener_->init(this, false);
  const uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) {
    destroyParts();
    return result;
  }
  // The note was built with a null sender; the interface is filled in once the base init has
  // succeeded.
  note_->setSender(getInterface());
  return 0;
}

uint32_t CCoreAribBoard::fin() {
  // Subscriptions left at the end would outlive the listeners.
  if (running_.load()) stopBIT();
  // Has to come before destroyParts(), because unsubscribing passes the listener pointers that it
  // deletes.
  if (nbit_started_) stopNBIT();
  CCoreComponentBase::fin();
  destroyParts();
  return 0;
}

// Runs after a failed init(), from fin() and again from the destructor. Each pointer is therefore
// set to null after its delete, which makes a repeated call do nothing, and the counts drop to 0
// so that no reader walks a freed table.
void CCoreAribBoard::destroyParts() {
  delete[] references_;
  references_ = nullptr;
  delete[] messages_;
  messages_ = nullptr;
  reference_count_ = message_count_ = 0;
  delete bit_listener_;
  bit_listener_ = nullptr;
  delete reference_listener_;
  reference_listener_ = nullptr;
  delete message_listener_;
  message_listener_ = nullptr;
  delete note_;
  note_ = nullptr;
  if (center_) center_->finalize();
  delete center_;
  center_ = nullptr;
}

// ---------------------------------------------------------------- BIT

uint32_t CCoreAribBoard::startBIT() {
  if (running_.load()) return kCoreWrongState;
  const uint32_t result = server_->subscribe(kSectionBit, bit_listener_, 0);
  // running_ follows the subscription, so after a failed subscribe the caller can simply try
  // again.
  if (!core_failed(result)) running_ = true;
  return result;
}

uint32_t CCoreAribBoard::stopBIT() {
  if (!running_.load()) return kCoreWrongState;
  const uint32_t result = server_->unsubscribe(kSectionBit, bit_listener_, 0);
  // On failure the board still counts as running and keeps its ids, so stopBIT() can be repeated.
  // On success the ids go back to 0, which makes getSIPrimeTSInfomation() answer kBoardNoPrimeTs
  // instead of giving out old values.
  if (!core_failed(result)) {
    CLLocker guard(&mutex_);
    prime_network_id_ = prime_ts_id_ = 0;
    running_ = false;
  }
  return result;
}

uint32_t CCoreAribBoard::updateBit(const CBit* bit) {
  if (bit == nullptr) return kCoreEmptyArgument;
  CSiPrimeTsDescriptor prime;
  // A BIT from which the descriptor can't be read is no error: the ids from an earlier BIT stay in
  // place.
  if (core_failed(bit->getDescriptor(&prime))) return 0;
  CLLocker guard(&mutex_);
  prime_network_id_ = prime.getNetworkID();
  prime_ts_id_ = prime.getTSID();
  return 0;
}

uint32_t CCoreAribBoard::getSIPrimeTSInfomation(uint16_t* networkId, uint16_t* tsId) {
  if (networkId == nullptr || tsId == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  // 0 stands for an id not yet received, so one zero id is enough to refuse the pair. The outputs
  // are left untouched in that case.
  if (prime_network_id_ == 0 || prime_ts_id_ == 0) return kBoardNoPrimeTs;
  *networkId = prime_network_id_;
  *tsId = prime_ts_id_;
  return 0;
}

// ---------------------------------------------------------------- NBIT

uint32_t CCoreAribBoard::startNBIT() {
  uint32_t result = server_->subscribe(kSectionNbitReference, reference_listener_, 0);
  if (core_failed(result)) return result;
  result = server_->subscribe(kSectionNbitMessage, message_listener_, 0);
  if (core_failed(result)) {
    // Takes back the first subscription, so a failed start leaves no listener registered by this
    // call.
    server_->unsubscribe(kSectionNbitReference, reference_listener_, 0);
    return result;
  }
  nbit_started_ = true;
  return result;
}

// Undoes startNBIT() in reverse order. nbit_started_ is cleared only after both unsubscribes
// succeed, so after a failure fin() will still try again.
uint32_t CCoreAribBoard::stopNBIT() {
  uint32_t result = server_->unsubscribe(kSectionNbitMessage, message_listener_, 0);
  if (core_failed(result)) return result;
  result = server_->unsubscribe(kSectionNbitReference, reference_listener_, 0);
  if (core_failed(result)) return result;
  nbit_started_ = false;
  CLLocker guard(&mutex_);
  // Resetting the counts is enough to empty the tables; the arrays stay allocated for the next
  // start.
  reference_count_ = message_count_ = 0;
  return result;
}

uint32_t CCoreAribBoard::readKeys(const CNbit* nbit, LoopHandle entry, uint8_t* count, uint16_t* keys) {
  *count = nbit->getNumberOfKeys(entry);
  // Bounded by both the broadcast count and the room in keys. With 5 keys broadcast, keys[0] and
  // keys[1] are filled while *count stays 5, so a reader must not use the count alone as a bound
  // for the key array.
  for (uint32_t k = 0; k < *count && k < kKeys; ++k) {
    LoopHandle key = kLoopHandleUnset;
    const uint32_t r = nbit->getKeyLoopHandle(entry, k, &key);
    if (core_failed(r)) return r;
    keys[k] = nbit->getKeyId(entry, key);
  }
  if (*count > kKeys)
    fprintf(stderr, "CoreArib::Board: information %u lists %u key ids, keeping %u\n", nbit->getInformationId(entry),
            *count, kKeys);
  return 0;
}

// Rebuilds the reference table from scratch under the mutex. The count is raised only after an
// entry is complete, so readers never see a partly filled one. A failing loop or key read ends the
// update without notify().
uint32_t CCoreAribBoard::updateNbitRef(const CNbit* nbit) {
  if (nbit == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  reference_count_ = 0;
  const uint32_t entries = nbit->getNumberOfLoopEntities();
  if (entries > kEntries)
    fprintf(stderr, "CoreArib::Board: the reference table lists %u entries, keeping %u\n", entries, kEntries);
  for (uint32_t i = 0; i < entries && i < kEntries; ++i) {
    LoopHandle entry = kLoopHandleUnset;
    uint32_t r = nbit->getLoopHandle(i, &entry);
    if (core_failed(r)) return r;
    Reference& ref = references_[reference_count_];
    // Clears the slot because it may hold data from an earlier table or from an entry just
    // dropped, whose slot is used again.
    ref = Reference();
    ref.original_network_id = nbit->getOriginalNetworkId();
    ref.information_id = nbit->getInformationId(entry);
    ref.information_type = nbit->getInformationType(entry);
    r = readKeys(nbit, entry, &ref.key_count, ref.key_ids);
    if (core_failed(r)) return r;
    CBoardInformationDescriptor board;
    // An entry with no board descriptor is kept with title_length 0; only a descriptor with an
    // unusable title drops the entry.
    if (!core_failed(nbit->getDescriptor(entry, &board, 0))) {
      uint32_t size = 0;
      const uint8_t* title = board.getTitle(&size);
      // An entry without a title, or with one longer than the entry holds, is dropped.
      if (title == nullptr || size == 0 || size > kTitleBytes) continue;
      memcpy(ref.title, title, size);
      ref.title_length = static_cast<uint16_t>(size);
    }
    ++reference_count_;
  }
  notify();
  return 0;
}

// Works like updateNbitRef() for the message table, except that an entry without any text is kept
// with text_length 0.
uint32_t CCoreAribBoard::updateNbitMsg(const CNbit* nbit) {
  if (nbit == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  message_count_ = 0;
  const uint32_t entries = nbit->getNumberOfLoopEntities();
  if (entries > kEntries)
    fprintf(stderr, "CoreArib::Board: the message table lists %u entries, keeping %u\n", entries, kEntries);
  for (uint32_t i = 0; i < entries && i < kEntries; ++i) {
    LoopHandle entry = kLoopHandleUnset;
    uint32_t r = nbit->getLoopHandle(i, &entry);
    if (core_failed(r)) return r;
    Message& msg = messages_[message_count_];
    msg = Message();
    msg.information_id = nbit->getInformationId(entry);
    msg.information_type = nbit->getInformationType(entry);
    r = readKeys(nbit, entry, &msg.key_count, msg.key_ids);
    if (core_failed(r)) return r;
    // A text may be spread over two descriptors, which are joined in order. Each part is cut to
    // 200 bytes, so the sum can't pass the 400 bytes of msg.text: parts of 250 and 120 bytes give
    // 200 + 120 = 320. A missing descriptor ends the loop, while one without text is passed over.
    for (uint32_t d = 0; d < 2; ++d) {
      CBoardInformationDescriptor board;
      if (core_failed(nbit->getDescriptor(entry, &board, d))) break;
      uint32_t size = 0;
      const uint8_t* text = board.getText(&size);
      if (text == nullptr) continue;
      if (size > kTextPartBytes) size = kTextPartBytes;
      memcpy(msg.text + msg.text_length, text, size);
      msg.text_length = static_cast<uint16_t>(msg.text_length + size);
    }
    ++message_count_;
  }
  notify();
  return 0;
}

// Linear search in which the first of several equal ids wins. The result points into messages_, so
// it may be used only while the mutex is held; the next message table overwrites it.
const CCoreAribBoard::Message* CCoreAribBoard::findMessage(uint16_t informationId) const {
  for (uint32_t m = 0; m < message_count_; ++m)
    if (messages_[m].information_id == informationId) return &messages_[m];
  return nullptr;
}

void CCoreAribBoard::notify() {
  // The update methods already hold this mutex when they call, so the code depends on CLMutex
  // letting the same thread lock it again.
  CLLocker guard(&mutex_);
  // Equal, non-zero counts are the sign that both tables have arrived. With 3 references and 2
  // messages nothing is posted; the next table update tests again.
  if (reference_count_ == 0 || reference_count_ != message_count_) return;
  for (uint32_t r = 0; r < reference_count_; ++r) {
    if (findMessage(references_[r].information_id) != nullptr) {
      // One matching pair is enough, and the return keeps it to one post per update however many
      // pairs match.
      center_->postNotification(note_);
      return;
    }
  }
}

uint32_t CCoreAribBoard::getBoardInformation(IUList* list) {
  if (list == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  // Same test as in notify(). Until it holds the call succeeds with nothing appended, so a caller
  // has to look at the list, not the result, to see whether notices exist.
  if (reference_count_ == 0 || reference_count_ != message_count_) return 0;
  for (uint32_t r = 0; r < reference_count_; ++r) {
    const Reference& ref = references_[r];
    const Message* msg = findMessage(ref.information_id);
    if (msg == nullptr) continue;
    auto* info = new (std::nothrow) CVantorBoardInformation();
    // When memory runs out this notice is left out and the loop goes on; the result is still 0.
    if (info == nullptr) continue;
    info->original_network_id = ref.original_network_id;
    info->information_id = ref.information_id;
    info->information_type = ref.information_type;
    info->key_count = ref.key_count;
    memcpy(info->key_ids, ref.key_ids, sizeof info->key_ids);
    info->title_length = ref.title_length;
    // No length check is needed here, as the update methods limit titles to kTitleBytes and texts
    // to kTextBytes. The arrays in CVantorBoardInformation have the same 40 and 400 bytes and must
    // grow along with those constants.
    memcpy(info->title, ref.title, ref.title_length);
    info->text_length = msg->text_length;
    memcpy(info->text, msg->text, msg->text_length);
    // The list owns the notice once it has accepted it; a refused one still belongs to this method
    // and is deleted here.
    if (list->addObjectAtLast(info) != 0) delete info;
  }
  return 0;
}

// ---------------------------------------------------------------- listeners

uint32_t CCoreAribBoardBitListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  const CBit* bit = nullptr;
  // The tests run left to right, so getSection() is called only on a valid manager, and bit is
  // looked at only after the read succeeded.
  if (manager == nullptr || handler_ == nullptr || core_failed(manager->getSection(&bit)) || bit == nullptr)
    return kCoreEmptyArgument;
  return handler_->updateBit(bit);
}

uint32_t CCoreAribBoardNbitListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  const CNbit* nbit = nullptr;
  if (manager == nullptr || handler_ == nullptr || core_failed(manager->getSection(&nbit)) || nbit == nullptr)
    return kCoreEmptyArgument;
  return reference_ ? handler_->updateNbitRef(nbit) : handler_->updateNbitMsg(nbit);
}

uint32_t CCoreAribBoardNbitListener::partial(ISectionManager*, unsigned short, unsigned char) {
  // handler_ is null until init() of the listener has run.
  if (handler_ == nullptr) return kCoreEmptyArgument;
  return reference_ ? handler_->partialNbitRef() : handler_->partialNbitMsg();
}
