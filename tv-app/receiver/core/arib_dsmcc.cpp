/*
 * Follows DSM-CC data carousels and keeps copies of the PMT and, per PID, of the DII, the modules
 * and the descriptor list. updatePmt finds the carousel streams and records their tags;
 * startCollect follows them all, while subscribe follows a single PID. For each followed PID the
 * DII says which module versions are current and the DDB events bring the data, and a module is
 * normally announced once both agree. mutex_ guards this state but is released around calls that
 * subscribe, unsubscribe or pass module tables to the server, since those may wait for a delivery
 * that needs it. The free DDB functions at the top read fields from a raw message and share no
 * state with the component.
 */
#include "tv-app/receiver/core/arib_dsmcc.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/platform/pd_devices.h"
#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/sections/dsmcc_views.h"
#include "tv-app/receiver/sections/section_result.h"
#include "tv-app/receiver/sections/section_server.h"

// ---- DDB message fields ----

namespace {

// Reads the adaptation length (byte 9) and the message length (bytes 10 and 11) of the 12-byte
// header. On failure neither output is written, and the getters below rely on this check for null
// and short input.
bool ddbHeader(const uint8_t* m, uint32_t length, uint8_t* a, uint16_t* ml) {
  if (m == nullptr || length < 12) return false;
  *a = m[9];
  *ml = static_cast<uint16_t>(m[10] << 8 | m[11]);
  return true;
}

// Offset of a field after the adaptation header, when `size` bytes of it are in the buffer.
bool afterAdaptation(const uint8_t* m, uint32_t length, uint32_t offset, uint32_t size, uint32_t* at) {
  uint8_t a = 0;
  uint16_t ml = 0;
  if (!ddbHeader(m, length, &a, &ml)) return false;
  *at = 12u + a + offset;
  // With an adaptation length of 4, the field at offset 2 is at 12 + 4 + 2 = 18, so one byte of it
  // needs a buffer of at least 19. The position is written even when the check fails, so use it
  // only on true.
  return *at + size <= length;
}

}  // namespace

// The one function here that checks the message signature; the getters test bounds only and would
// read fields from another kind of message as well.
int32_t DDB_checkValidity(const uint8_t* m, uint32_t length) {
  uint8_t a = 0;
  uint16_t ml = 0;
  if (length < 1 || length > 4096 || !ddbHeader(m, length, &a, &ml)) return -1;
  if (m[0] != 0x11 || m[1] != 0x03 || m[2] != 0x10 || m[3] != 0x03) return -1;
  // The message length counts the adaptation bytes, six bytes of module and block fields and the
  // data, but not the 12-byte header. With no adaptation and 100 data bytes it is 106, and the
  // buffer must hold at least 118.
  if (uint32_t{a} + 6 > ml || uint32_t{ml} + 12 > length) return -1;
  return 0;
}

int32_t DDB_getAdaptationLength(const uint8_t* m, uint32_t length, uint8_t* out) {
  uint16_t ml = 0;
  return out != nullptr && ddbHeader(m, length, out, &ml) ? 0 : -1;
}

int32_t DDB_getMessageLength(const uint8_t* m, uint32_t length, uint16_t* out) {
  uint8_t a = 0;
  return out != nullptr && ddbHeader(m, length, &a, out) ? 0 : -1;
}

// Needs only 8 bytes, not the full header, because the id is in bytes 4 to 7, ahead of the
// adaptation length.
int32_t DDB_getDownloadId(const uint8_t* m, uint32_t length, uint32_t* out) {
  if (m == nullptr || out == nullptr || length < 8) return -1;
  *out = uint32_t{m[4]} << 24 | uint32_t{m[5]} << 16 | uint32_t{m[6]} << 8 | m[7];
  return 0;
}

int32_t DDB_getModuleId(const uint8_t* m, uint32_t length, uint16_t* out) {
  uint32_t at = 0;
  if (out == nullptr || !afterAdaptation(m, length, 0, 2, &at)) return -1;
  *out = static_cast<uint16_t>(m[at] << 8 | m[at + 1]);
  return 0;
}

int32_t DDB_getModuleVersion(const uint8_t* m, uint32_t length, uint8_t* out) {
  uint32_t at = 0;
  if (out == nullptr || !afterAdaptation(m, length, 2, 1, &at)) return -1;
  *out = m[at];
  return 0;
}

// The block number is at offset 4: the module id takes two bytes, the version one, and the byte at
// offset 3 is skipped.
int32_t DDB_getBlockNumber(const uint8_t* m, uint32_t length, uint16_t* out) {
  uint32_t at = 0;
  if (out == nullptr || !afterAdaptation(m, length, 4, 2, &at)) return -1;
  *out = static_cast<uint16_t>(m[at] << 8 | m[at + 1]);
  return 0;
}

// Gives a pointer into the caller's buffer and copies nothing, so the data is valid only as long
// as that buffer. A message without block data succeeds with a size of 0.
int32_t DDB_getBlockData(const uint8_t* m, uint32_t length, const uint8_t** data, uint32_t* size) {
  uint8_t a = 0;
  uint16_t ml = 0;
  if (data == nullptr || size == nullptr || !ddbHeader(m, length, &a, &ml)) return -1;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge size if the
  // message were shorter than its fixed fields.
  if (uint32_t{a} + 6 > ml) return -1;
  const uint32_t start = 18u + a, n = uint32_t{ml} - a - 6;
  if (start + n > length) return -1;
  *data = m + start;
  *size = n;
  return 0;
}

// ---- interface ----

namespace {

// The overloads differ only in the width of one argument: 16 bits mean a PID, 8 bits a component
// tag. Pass a variable of the exact type, as a plain int is ambiguous. Tag calls are turned into
// PID calls here or in the component.
class CCoreAribDsmccInterface : public CCoreInterfaceOf<ICoreAribDsmcc, CCoreAribDsmcc> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  IUNotificationCenter* getNotificationCenter() const override { return component_->getNotificationCenter(); }
  uint32_t start() override { return component_->start(); }
  uint32_t stop() override { return component_->stop(); }
  uint32_t startCollect() override { return component_->startCollect(); }
  uint32_t stopCollect() override { return component_->stopCollect(); }
  uint32_t subscribe(uint16_t pid) override { return component_->subscribe(pid); }
  uint32_t unsubscribe(uint16_t pid) override { return component_->unsubscribe(pid); }
  uint32_t subscribe(uint8_t tag) override { return component_->subscribeTag(tag); }
  uint32_t unsubscribe(uint8_t tag) override { return component_->unsubscribeTag(tag); }
  uint32_t getPmtSize(uint32_t* size, uint16_t key) const override { return component_->getPmtSize(size, key); }
  uint32_t getDsmccDiiSize(uint32_t* size, uint16_t pid) override { return component_->getDsmccDiiSize(size, pid); }
  uint32_t getDsmccDdbSize(uint32_t* size, uint16_t pid, uint16_t module) override {
    return component_->getDsmccDdbSize(size, pid, module);
  }
  uint32_t getDsmccDescriptorListSize(uint32_t* size, uint16_t pid) override {
    return component_->getDsmccDescriptorListSize(size, pid);
  }
  uint32_t copyPmtData(uint8_t* b, uint32_t* size, uint16_t key) override { return component_->copyPmtData(b, size, key); }
  uint32_t copyDsmccDiiData(uint8_t* b, uint32_t* size, uint16_t pid) override {
    return component_->copyDsmccDiiData(b, size, pid);
  }
  uint32_t copyDsmccDdbData(uint8_t* b, uint32_t* size, uint16_t pid, uint16_t module) override {
    return component_->copyDsmccDdbData(b, size, pid, module);
  }
  uint32_t copyDsmccDescriptorListData(uint8_t* b, uint32_t* size, uint16_t pid) override {
    return component_->copyDsmccDescriptorListData(b, size, pid);
  }
  // The size is cleared here because an unknown tag returns before the component could do it. That
  // case gives kDsmccNotRunning even while the component runs.
  uint32_t getDsmccDiiSize(uint32_t* size, uint8_t tag) override {
    if (size) *size = 0;
    uint16_t pid = 0;
    return component_->pidOfTag(tag, &pid) ? component_->getDsmccDiiSize(size, pid) : kDsmccNotRunning;
  }
  uint32_t getDsmccDdbSize(uint32_t* size, uint8_t tag, uint16_t module) override {
    if (size) *size = 0;
    uint16_t pid = 0;
    return component_->pidOfTag(tag, &pid) ? component_->getDsmccDdbSize(size, pid, module) : kDsmccNotRunning;
  }
  uint32_t copyDsmccDiiData(uint8_t* b, uint32_t* size, uint8_t tag) override {
    uint16_t pid = 0;
    return component_->pidOfTag(tag, &pid) ? component_->copyDsmccDiiData(b, size, pid) : kDsmccNotRunning;
  }
  uint32_t copyDsmccDdbData(uint8_t* b, uint32_t* size, uint8_t tag, uint16_t module) override {
    uint16_t pid = 0;
    return component_->pidOfTag(tag, &pid) ? component_->copyDsmccDdbData(b, size, pid, module) : kDsmccNotRunning;
  }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribDsmccInterface(static_cast<CCoreAribDsmcc*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

constexpr VantorSectionType kCarouselTypes[3] = {kSectionDsmccDii, kSectionDsmccDdb, kSectionDsmccDescriptorList};

bool carouselComponent(uint16_t id) { return id == 0x07 || id == 0x09 || id == 0x0B || id == 0x0C || id == 0x0D; }

}  // namespace

// ---- component ----

const CCoreComponentType CCoreAribDsmcc::s_componentType_(0, 15, "CoreArib::Dsmcc");

CCoreComponentBase* CoreAribCreateDsmcc(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribDsmcc::create(factory, server);
}

CCoreComponentBase* CCoreAribDsmcc::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribDsmcc(factory, server);
}

CCoreAribDsmcc::CCoreAribDsmcc(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

// After fin the parts are already gone and destroyParts finds nothing left to do. The recorder is
// different: fin keeps it, so it is released here if unsetPDLayer was not called.
CCoreAribDsmcc::~CCoreAribDsmcc() {
  unsetPDLayer();
  destroyParts();
}

// Holds at most one recorder; another layer is refused until unsetPDLayer has run. A layer that
// offers no recorder still gives 0, and the component then works without one.
uint32_t CCoreAribDsmcc::setPDLayer(IPDLayer* layer) {
  if (layer == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  if (recorder_ != nullptr) return kDsmccRecorderHeld;
  IPDRecorder* recorder = nullptr;
  if (!core_failed(layer->queryIPDRecorder(&recorder))) recorder_ = recorder;
  return 0;
}

uint32_t CCoreAribDsmcc::unsetPDLayer() {
  CLLocker guard(&mutex_);
  if (recorder_ != nullptr) recorder_->release();
  recorder_ = nullptr;
  return 0;
}

// Fills a new block before replacing the old, so when memory runs out the former content is kept.
// For n of 0 one byte is allocated, so bytes is never null after a success.
bool CCoreAribDsmcc::Buffer::assign(const uint8_t* data, uint32_t n) {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
  if (!copy) return false;
  if (n != 0) memcpy(copy.get(), data, n);
  bytes = std::move(copy);
  size = n;
  return true;
}

// The four listeners are of one class and differ only in the update method they are given. Earlier
// carousels and tags are dropped, so each init starts with empty lists.
uint32_t CCoreAribDsmcc::init() {
  CLLocker guard(&mutex_);
  uint32_t r = CCoreComponentBase::init();
  if (core_failed(r)) return r;
  carousels_.clear();
  tags_.clear();
  pmt_listener_.reset(new (std::nothrow) CCoreAribDsmccEventListener(this, &ICoreAribDsmccUpdate::updatePmt));
  dii_listener_.reset(new (std::nothrow) CCoreAribDsmccEventListener(this, &ICoreAribDsmccUpdate::updateDsmccDii));
  ddb_listener_.reset(new (std::nothrow) CCoreAribDsmccEventListener(this, &ICoreAribDsmccUpdate::updateDsmccDdb));
  list_listener_.reset(
      new (std::nothrow) CCoreAribDsmccEventListener(this, &ICoreAribDsmccUpdate::updateDsmccDescriptorList));
  notification_.reset(new (std::nothrow) CUNotification(getInterface(), 0, 0));
  center_.reset(new (std::nothrow) CUNotificationCenter());
  // A centre that fails to initialise is handled like a missing part: everything is taken down,
  // the base class is finished again, and the caller sees kCoreNoMemory.
  if (!pmt_listener_ || !dii_listener_ || !ddb_listener_ || !list_listener_ || !notification_ || !center_ ||
      center_->initialize(4, 0) != 0) {
    destroyParts();
    CCoreComponentBase::fin();
    return kCoreNoMemory;
  }
  return 0;
}

// stop must run before the lock is taken here, because it talks to the section server with mutex_
// released. It returns 0 when nothing is running, so no check is needed.
uint32_t CCoreAribDsmcc::fin() {
  stop();  // no manager may deliver to a listener once it is gone
  CLLocker guard(&mutex_);
  destroyParts();
  return CCoreComponentBase::fin();
}

void CCoreAribDsmcc::destroyParts() {
  if (center_) center_->finalize();
  center_.reset();
  notification_.reset();
  pmt_listener_.reset();
  dii_listener_.reset();
  ddb_listener_.reset();
  list_listener_.reset();
}

bool CCoreAribDsmcc::isRunning() {
  CLLocker guard(&mutex_);
  return running_;
}

// The caller must hold mutex_. The pointer goes into the vector itself, so it is invalid after an
// entry is added or erased, or once the lock has been released.
CCoreAribDsmcc::DsmccInfo* CCoreAribDsmcc::find(uint16_t pid) {
  for (auto& c : carousels_)
    if (c.pid == pid) return &c;
  return nullptr;
}

// Uses the tags of the latest PMT, first match first. The lock is released on return, so a new PMT
// may change the mapping before the caller uses the PID; the calls that follow look the PID up
// again.
bool CCoreAribDsmcc::pidOfTag(uint8_t tag, uint16_t* pid) {
  CLLocker guard(&mutex_);
  for (const Tag& t : tags_)
    if (t.tag == tag) {
      *pid = t.pid;
      return true;
    }
  return false;
}

// The callers in this component hold mutex_, which keeps another event from overwriting the shared
// notification between setting and posting it.
void CCoreAribDsmcc::post(uint32_t type, uint32_t value) {
  notification_->setType(type);
  notification_->setValue(value);
  center_->postNotification(notification_.get());
}

// Subscribes one PID to the three carousel section types and must be called without mutex_. If one
// fails, the PID is unsubscribed from all three, including those not reached, and the first error
// is returned.
uint32_t CCoreAribDsmcc::subscribePid(uint16_t pid) {
  for (VantorSectionType type : kCarouselTypes) {
    IEventObserver* listener = type == kSectionDsmccDii   ? dii_listener_.get()
                               : type == kSectionDsmccDdb ? ddb_listener_.get()
                                                          : list_listener_.get();
    const uint32_t r = server_->subscribe(type, listener, pid);
    if (core_failed(r)) {
      unsubscribePid(pid);
      return r;
    }
  }
  return 0;
}

// Tries all three whatever the outcome, but returns only the result for the descriptor list.
uint32_t CCoreAribDsmcc::unsubscribePid(uint16_t pid) {
  server_->unsubscribe(kSectionDsmccDii, dii_listener_.get(), pid);
  server_->unsubscribe(kSectionDsmccDdb, ddb_listener_.get(), pid);
  return server_->unsubscribe(kSectionDsmccDescriptorList, list_listener_.get(), pid);
}

uint32_t CCoreAribDsmcc::start() {
  {
    CLLocker guard(&mutex_);
    if (running_) return kDsmccRunning;
    // Set before subscribing, because updatePmt ignores events while it is false and a PMT may be
    // delivered during the call. A failed subscription takes it back.
    running_ = true;
    collecting_ = false;
  }
  const uint32_t r = server_->subscribe(kSectionPmt, pmt_listener_.get(), 0);
  if (core_failed(r)) {
    CLLocker guard(&mutex_);
    running_ = false;
  }
  return r;
}

// The state is emptied under the lock first, so a delivery that comes in during the
// unsubscriptions sees running_ false and returns. The PIDs are copied out beforehand because the
// list is cleared. The result is that of the last unsubscription made.
uint32_t CCoreAribDsmcc::stop() {
  std::vector<uint16_t> pids;
  {
    CLLocker guard(&mutex_);
    if (!running_) return 0;
    collecting_ = false;
    for (const auto& c : carousels_) pids.push_back(c.pid);
    carousels_.clear();
    tags_.clear();
    running_ = false;
    key_ = 0x1FFF;
    pmt_.clear();
  }
  uint32_t r = server_->unsubscribe(kSectionPmt, pmt_listener_.get(), 0);
  for (uint16_t pid : pids) r = unsubscribePid(pid);
  CLLocker guard(&mutex_);
  // Tells the recorder that there are no carousel PIDs any more, the counterpart of the list
  // updatePmt sends.
  if (recorder_ != nullptr) recorder_->setDsmccPid(0, nullptr);
  return r;
}

uint32_t CCoreAribDsmcc::startCollect() {
  std::vector<uint16_t> added;
  {
    CLLocker guard(&mutex_);
    if (!running_) return kDsmccNotRunning;
    for (const Tag& t : tags_) {
      // Skips PIDs already followed through subscribe, and also a PID that two tags share, since
      // the first tag has just added it.
      if (find(t.pid) != nullptr) continue;
      if (carousels_.size() >= kCarouselRoom) {
        // More streams than the carousel list has room for: not followed.
        SectionLog_write("DSM-CC: carousel list full, PID 0x%04X not followed", t.pid);
        continue;
      }
      // The entry is added before the PID is subscribed, so that the first delivery already finds
      // its carousel; updates for a PID without an entry are dropped.
      carousels_.push_back({});
      carousels_.back().pid = t.pid;
      added.push_back(t.pid);
    }
    // From here on updatePmt adds and removes carousels itself, and subscribe and unsubscribe for
    // single PIDs are refused.
    collecting_ = true;
  }
  uint32_t r = 0;
  for (uint16_t pid : added) r = subscribePid(pid);
  return r;
}

// Drops every followed PID, including those added by subscribe before collecting began. The PMT
// and the tags stay, so startCollect can begin again from them.
uint32_t CCoreAribDsmcc::stopCollect() {
  std::vector<uint16_t> pids;
  {
    CLLocker guard(&mutex_);
    if (!running_) return kDsmccNotRunning;
    collecting_ = false;
    for (const auto& c : carousels_) pids.push_back(c.pid);
    carousels_.clear();
  }
  uint32_t r = 0;
  for (uint16_t pid : pids) r = unsubscribePid(pid);
  return r;
}

// For following single streams; while collecting it answers kDsmccNotRunning, because updatePmt
// then owns the list. A PID already followed is a success without a second subscription.
uint32_t CCoreAribDsmcc::subscribe(uint16_t pid) {
  {
    CLLocker guard(&mutex_);
    if (!running_ || collecting_) return kDsmccNotRunning;
    if (find(pid) != nullptr) return 0;
    if (carousels_.size() >= kMaxStreams) return kCoreNotFound;
  }
  // Outside the lock: a subscription may wait for the dispatcher, which may be waiting for the
  // lock in a delivery.
  const uint32_t r = subscribePid(pid);
  if (core_failed(r)) return r;
  CLLocker guard(&mutex_);
  // Looked up a second time because the lock was free during the subscription and another thread
  // may have added the same PID.
  if (find(pid) == nullptr) {
    carousels_.push_back({});
    carousels_.back().pid = pid;
  }
  return r;
}

// The entry is erased only after the server call has succeeded, so after an error the PID still
// counts as followed and the call can be repeated.
uint32_t CCoreAribDsmcc::unsubscribe(uint16_t pid) {
  {
    CLLocker guard(&mutex_);
    if (!running_ || collecting_) return kDsmccNotRunning;
    if (find(pid) == nullptr) return kDsmccNotFollowed;
  }
  const uint32_t r = unsubscribePid(pid);
  if (core_failed(r)) return r;
  CLLocker guard(&mutex_);
  std::erase_if(carousels_, [&](const DsmccInfo& c) { return c.pid == pid; });
  return r;
}

uint32_t CCoreAribDsmcc::subscribeTag(uint8_t tag) {
  uint16_t pid = 0;
  return pidOfTag(tag, &pid) ? subscribe(pid) : kDsmccNotRunning;
}

uint32_t CCoreAribDsmcc::unsubscribeTag(uint8_t tag) {
  uint16_t pid = 0;
  return pidOfTag(tag, &pid) ? unsubscribe(pid) : kDsmccNotRunning;
}

// ---- size and copy ----

uint32_t CCoreAribDsmcc::sizeOf(const Buffer* data, uint32_t* size) {
  // Leaves the size alone when there is no data; the callers have set it to 0 already.
  if (data == nullptr || !data->present()) return kCoreNotFound;
  *size = data->size;
  return 0;
}

// The size is the buffer's room on entry and the data's size on return, even when the room is too
// small. With room 100 and 300 bytes of data the call fails but leaves 300, so the caller can
// retry. Missing data gives the same code with the size unchanged.
uint32_t CCoreAribDsmcc::copyOf(const Buffer* data, uint8_t* buffer, uint32_t* size) {
  if (data == nullptr || !data->present() || size == nullptr) return kCoreNotFound;
  const uint32_t room = *size;
  *size = data->size;
  if (data->size > room || (buffer == nullptr && data->size != 0)) return kCoreNotFound;
  if (data->size != 0) memcpy(buffer, data->bytes.get(), data->size);
  return 0;
}

// Returns a pointer into the carousel's module list, so the caller must hold mutex_ until it has
// finished with the data.
const CCoreAribDsmcc::Buffer* CCoreAribDsmcc::moduleData(uint16_t pid, uint16_t moduleId, uint32_t* size) {
  DsmccInfo* c = find(pid);
  if (c == nullptr) return nullptr;
  for (const DdbNode& n : c->modules)
    if (n.moduleId == moduleId) {
      if (size) *size = n.size;
      return &n.data;
    }
  return nullptr;
}

// The size is written before the key is compared, so a wrong key returns kCoreNotFound together
// with the size of the PMT held. While no PMT has come in yet the answer is kDsmccRunning.
uint32_t CCoreAribDsmcc::getPmtSize(uint32_t* size, uint16_t key) {
  if (size == nullptr) return kCoreEmptyArgument;
  *size = 0;
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  *size = pmt_.size;
  if (!pmt_.present()) return kDsmccRunning;
  return key != key_ ? kCoreNotFound : 0;
}

uint32_t CCoreAribDsmcc::getDsmccDiiSize(uint32_t* size, uint16_t pid) {
  if (size == nullptr) return kCoreEmptyArgument;
  *size = 0;
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  DsmccInfo* c = find(pid);
  return sizeOf(c != nullptr ? &c->dii : nullptr, size);
}

uint32_t CCoreAribDsmcc::getDsmccDdbSize(uint32_t* size, uint16_t pid, uint16_t moduleId) {
  if (size == nullptr) return kCoreEmptyArgument;
  *size = 0;
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  return sizeOf(moduleData(pid, moduleId, nullptr), size);
}

uint32_t CCoreAribDsmcc::getDsmccDescriptorListSize(uint32_t* size, uint16_t pid) {
  if (size == nullptr) return kCoreEmptyArgument;
  *size = 0;
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  DsmccInfo* c = find(pid);
  return sizeOf(c != nullptr ? &c->descriptorList : nullptr, size);
}

uint32_t CCoreAribDsmcc::copyPmtData(uint8_t* buffer, uint32_t* size, uint16_t key) {
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  // The key is the programme number of the PMT held now. After a change of service an old key is
  // refused, so the caller does not get another service's PMT.
  if (key != key_) return kCoreNotFound;
  return copyOf(&pmt_, buffer, size);
}

uint32_t CCoreAribDsmcc::copyDsmccDiiData(uint8_t* buffer, uint32_t* size, uint16_t pid) {
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  DsmccInfo* c = find(pid);
  return copyOf(c != nullptr ? &c->dii : nullptr, buffer, size);
}

uint32_t CCoreAribDsmcc::copyDsmccDdbData(uint8_t* buffer, uint32_t* size, uint16_t pid, uint16_t moduleId) {
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  return copyOf(moduleData(pid, moduleId, nullptr), buffer, size);
}

// Unlike copyOf, a success does not report the length: with room 500 and 300 bytes of data the
// size stays 500. The real length comes from getDsmccDescriptorListSize.
uint32_t CCoreAribDsmcc::copyDsmccDescriptorListData(uint8_t* buffer, uint32_t* size, uint16_t pid) {
  CLLocker guard(&mutex_);
  if (!running_) return kDsmccNotRunning;
  DsmccInfo* c = find(pid);
  const Buffer* data = c != nullptr ? &c->descriptorList : nullptr;
  if (data == nullptr || !data->present() || size == nullptr) return kCoreNotFound;
  // The caller's size stays unless it is too small.
  if (data->size > *size || (buffer == nullptr && data->size != 0)) {
    *size = data->size;
    return kCoreNotFound;
  }
  if (data->size != 0) memcpy(buffer, data->bytes.get(), data->size);
  return 0;
}

// ---- section events ----

uint32_t CCoreAribDsmcc::updatePmt(ISectionManager* manager, uint16_t) {
  // Changes to the subscriptions are only noted in these lists while the lock is held and are
  // carried out after it is released.
  std::vector<uint16_t> removed, added;
  {
    CLLocker guard(&mutex_);
    if (!running_ || manager == nullptr) return 0;
    const CPmt* pmt = nullptr;
    if (core_failed(manager->getSection(&pmt)) || pmt == nullptr || pmt->bytes() == nullptr) return 0;
    Buffer copy;
    // The copy is made before anything is changed, so when memory runs out the old key and the old
    // PMT stay together.
    if (!copy.assign(pmt->bytes(), pmt->length())) return kCoreNoMemory;
    // The PMT's key: the service's programme number.
    key_ = pmt->getProgramNumber();
    pmt_ = std::move(copy);
    std::vector<Tag> tags;
    const uint32_t n = pmt->getNumberOfLoopEntities();
    for (uint32_t i = 0; i < n && tags.size() < kMaxStreams; ++i) {
      LoopHandle h = kLoopHandleUnset;
      if (pmt->getEsLoopHandle(i, &h) != 0) break;
      if (pmt->getStreamType(h) != 0x0D) continue;
      CDataComponentDescriptor dc;
      // Drops a stream only if it has a data component descriptor with an id that
      // carouselComponent does not list. A stream without the descriptor is kept.
      if (pmt->getDescriptor(h, &dc) == 0 && !carouselComponent(dc.getDataComponentID())) continue;
      tags.push_back({pmt->getElementaryPID(h), pmt->getComponentTag(h)});
    }
    tags_ = tags;
    if (collecting_) {
      // Builds the new list from the old one. With 0x100 and 0x200 followed and a PMT naming 0x200
      // and 0x300, 0x200 moves over with its stored data, 0x300 is added and 0x100 is removed.
      // Without collecting, the PIDs followed singly are left alone.
      std::vector<DsmccInfo> next;
      for (const Tag& t : tags_) {
        if (next.size() >= kCarouselRoom) break;
        // Two tags may point to the same PID; it gets one carousel and one set of subscriptions.
        if (std::any_of(next.begin(), next.end(), [&](const DsmccInfo& c) { return c.pid == t.pid; })) continue;
        if (DsmccInfo* kept = find(t.pid)) {
          next.push_back(std::move(*kept));
          kept->pid = 0xFFFF;  // moved out
        } else {
          next.push_back({});
          next.back().pid = t.pid;
          added.push_back(t.pid);
        }
      }
      // Entries that were moved carry the 0xFFFF mark, so what still has a real PID is no longer
      // wanted or found no room in the new list.
      for (const auto& c : carousels_)
        if (c.pid != 0xFFFF) removed.push_back(c.pid);
      carousels_ = std::move(next);
    }
    post(0, key_);
    // The recorder gets the PIDs of all tags, whether or not they are being collected, and a null
    // pointer when there are none.
    if (recorder_ != nullptr) {
      std::vector<uint16_t> pids;
      for (const Tag& t : tags_) pids.push_back(t.pid);
      recorder_->setDsmccPid(static_cast<uint32_t>(pids.size()), pids.empty() ? nullptr : pids.data());
    }
  }
  // The results are not passed on: the PMT itself has been stored, so the event counts as handled.
  for (uint16_t pid : removed) unsubscribePid(pid);
  for (uint16_t pid : added) subscribePid(pid);
  return 0;
}

uint32_t CCoreAribDsmcc::updateDsmccDii(ISectionManager* manager, uint16_t) {
  // Runs in two locked parts with the server call between them. The module table and the PID are
  // copied to locals because nothing read under the first lock may be relied on after it.
  std::vector<DsmccModule> table;
  uint16_t pid = 0, blockSize = 0;
  {
    CLLocker guard(&mutex_);
    if (!running_ || manager == nullptr) return 0;
    pid = manager->key();
    DsmccInfo* c = find(pid);
    if (c == nullptr) return 0;
    const CDsmccDii* dii = nullptr;
    const bool handed = !core_failed(manager->getSection(&dii)) && dii != nullptr && dii->bytes() != nullptr;
    if (handed && !c->dii.assign(dii->bytes(), dii->length())) return kCoreNoMemory;
    // Posted even when the manager hands over no section; the DII stored earlier then stays as it
    // was.
    post(1, pid);
    if (!handed) return 0;
    const uint16_t count = dii->getNumberOfModules();
    c->diiModules = count;
    if (count > 256) return 0;  // stored and notified, its modules ignored
    for (uint16_t i = 0; i < count; ++i)
      table.push_back({dii->getModuleId(i), dii->getModuleVersion(i), dii->getModuleSize(i)});
    blockSize = dii->getBlockSize();
  }
  // The module table goes to the DDB manager outside the lock: setModuleInfo takes the
  // managers' locks, which a delivery may hold while it waits for this lock.
  const uint32_t r = server_->setModuleInfo(pid, table.data(), static_cast<unsigned short>(table.size()), blockSize);
  if (core_failed(r)) return r;
  CLLocker guard(&mutex_);
  // Looks the carousel up again, because stop or a new PMT may have removed or moved it while the
  // lock was free. The pointer from the first part must not be reused.
  DsmccInfo* c = running_ ? find(pid) : nullptr;
  if (c == nullptr) return 0;
  // Modules that the new DII no longer lists are dropped together with their data.
  std::erase_if(c->modules, [&](const DdbNode& n) {
    return std::none_of(table.begin(), table.end(), [&](const DsmccModule& m) { return m.module_id == n.moduleId; });
  });
  for (const DsmccModule& m : table) {
    auto node = std::find_if(c->modules.begin(), c->modules.end(),
                             [&](const DdbNode& n) { return n.moduleId == m.module_id; });
    if (node == c->modules.end()) {
      DdbNode fresh;
      fresh.moduleId = m.module_id;
      fresh.announced = m.module_version;
      // Any value other than the announced version would do here. For version 3 this is 4, so the
      // two differ until updateDsmccDdb stores blocks of version 3; 255 wraps to 0, which differs
      // as well.
      fresh.held = static_cast<uint8_t>(m.module_version + 1);  // not taken yet
      fresh.size = m.module_size;
      c->modules.push_back(std::move(fresh));
      continue;
    }
    // A repeated DII with the same version keeps the data and causes no second module
    // notification.
    if (node->announced == m.module_version) continue;
    node->announced = m.module_version;
    // The blocks of this version came before the DII that announces it, so the module is complete
    // only now and is posted here. Otherwise the data belongs to another version and is cleared
    // until new blocks arrive.
    if (node->held == m.module_version && node->data.present()) {
      post(2, uint32_t{pid} | uint32_t{m.module_id} << 16);
    } else {
      node->size = m.module_size;
      node->data.clear();
    }
  }
  return 0;
}

// Joins the blocks the manager holds for one module into a single buffer and posts it if its
// version is the announced one. The lock is held throughout, so the node stays valid.
uint32_t CCoreAribDsmcc::updateDsmccDdb(ISectionManager* manager, uint16_t moduleId) {
  CLLocker guard(&mutex_);
  if (!running_ || manager == nullptr) return 0;
  const uint16_t pid = manager->key();
  DsmccInfo* c = find(pid);
  if (c == nullptr) return 0;
  auto node = std::find_if(c->modules.begin(), c->modules.end(), [&](const DdbNode& n) { return n.moduleId == moduleId; });
  bool fresh = false;
  // Blocks can arrive before the DII has named the module. It then gets a provisional node, which
  // a later DII either confirms or removes.
  if (node == c->modules.end()) {
    DdbNode n;
    n.moduleId = moduleId;
    c->modules.push_back(std::move(n));
    // Adding to the vector invalidates iterators, so the node is taken again from the end.
    node = c->modules.end() - 1;
    fresh = true;
  }
  const CDsmccDdb** blocks = nullptr;
  unsigned count = 0;
  const uint32_t got = manager->getSection(&blocks, &count, moduleId, 0);
  // The PID is in the low half and the module id in the high half: PID 0x0100 and module 2 give
  // 0x00020100. updateDsmccDii uses the same layout.
  const uint32_t value = uint32_t{pid} | uint32_t{moduleId} << 16;
  // The event is passed on even without blocks, and data stored earlier for the module is not
  // touched.
  if (got != 0 || blocks == nullptr || count == 0) {
    post(2, value);
    return 0;
  }
  // Summed in 64 bits so that the total cannot wrap before it is compared with the 32-bit limit.
  // The copy loop below skips the same blocks as this one, otherwise it could write past the
  // buffer.
  uint64_t total = 0;
  for (unsigned i = 0; i < count; ++i)
    if (blocks[i] != nullptr && blocks[i]->bytes() != nullptr) total += blocks[i]->length();
  Buffer data;
  if (total > UINT32_MAX) return kCoreNoMemory;
  data.bytes.reset(new (std::nothrow) uint8_t[total == 0 ? 1 : total]);
  if (!data.bytes) return kCoreNoMemory;
  uint32_t at = 0;
  uint8_t version = 0;
  bool first = true;
  for (unsigned i = 0; i < count; ++i) {
    const CDsmccDdb* b = blocks[i];
    if (b == nullptr || b->bytes() == nullptr) continue;
    // The first usable block gives the version for the whole module; those of the later blocks are
    // not compared.
    if (first) version = b->getModuleVersion();
    first = false;
    // Appends what bytes() returns in the order the manager gave, with no header removed. A reader
    // of the module data has to split it into blocks itself.
    memcpy(data.bytes.get() + at, b->bytes(), b->length());
    at += b->length();
  }
  data.size = at;
  node->data = std::move(data);
  node->size = at;
  node->held = version;
  if (fresh) {
    // Keeps announced different from held, so the module stays unannounced until a DII names it.
    // For version 5 this is 4, and for version 0 it wraps to 255.
    node->announced = static_cast<uint8_t>(version - 1);
    return 0;
  }
  // The data is kept but not posted, as the DII names another version. If a later DII announces
  // this one, updateDsmccDii posts it.
  if (node->announced != node->held) return 0;
  post(2, value);
  return 0;
}

uint32_t CCoreAribDsmcc::updateDsmccDescriptorList(ISectionManager* manager, uint16_t) {
  CLLocker guard(&mutex_);
  if (!running_ || manager == nullptr) return 0;
  const uint16_t pid = manager->key();
  DsmccInfo* c = find(pid);
  if (c == nullptr) return 0;
  const CDsmccDescriptorList* list = nullptr;
  // Only a failed copy stops the event. If the manager hands over no list, the old one stays and
  // the notification is posted all the same.
  if (!core_failed(manager->getSection(&list)) && list != nullptr && list->bytes() != nullptr &&
      !c->descriptorList.assign(list->bytes(), list->length()))
    return kCoreNoMemory;
  post(3, pid);
  return 0;
}
