/*
 * Collects channel records per broadcast type and hands them out as one list. An interface object
 * picks a delegate with setBroadcastType; then come setup, add for each record, and buildup. The
 * plain delegate keeps the first record of a service id. The terrestrial one prefers the higher
 * reception level and, in buildup, sorts channels into buckets by remote control key, numbers the
 * buckets, separates channels that share a three-digit number and finally numbers the engineering
 * services. The delegates belong to the component, so interfaces that pick the same type share one
 * list.
 */
#include "tv-app/receiver/core/arib_service_list_builder.h"

#include <stdlib.h>

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"

namespace {

// Visits the records in list order; a null list gives no visits. fn cannot stop the walk, so
// callers that are finished early use a flag. The callers here change records or other lists, not
// the membership of the list being walked.
template <class Fn>
void forEach(IUList* list, Fn fn) {
  if (list == nullptr) return;
  IUIteratorHandle* it = list->createIterator();
  while (it != nullptr) {
    IUContainerContent* object = list->getIteratorObject(it);
    if (object) fn(static_cast<CVantorChannel*>(object));
    if (list->iteratorNext(&it) != 0) break;
  }
  if (it) list->disposeIterator(it);
}

// The ordering value of a record: its reception level read unsigned (so -1 beats any other).
uint32_t orderOf(const CVantorChannel* c) { return static_cast<uint32_t>(c->reception_level); }

// Remembers the chosen delegate. Until setBroadcastType has succeeded, the other calls answer
// kCoreWrongState.
class CCoreAribServiceListBuilderInterface
    : public CCoreInterfaceOf<ICoreAribServiceListBuilder, CCoreAribServiceListBuilder> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t setBroadcastType(VantorBroadcastType type) override {
    if (type < 0 || type > 3) {
      // getObject leaves its output alone for an unknown type, so without this reset later calls
      // would still reach the delegate chosen before.
      current_ = nullptr;
      return kCoreNotFound;
    }
    return component_->getObject(type, &current_);
  }
  uint32_t setup(bool flag, eAreaCode area, eAreaCode wideArea) override {
    return current_ ? current_->setup(flag, area, wideArea) : kCoreWrongState;
  }
  uint32_t setup(bool flag) override { return current_ ? current_->setup(flag) : kCoreWrongState; }
  uint32_t buildup(IUList** out) override { return current_ ? current_->buildup(out) : kCoreWrongState; }
  uint32_t clear() override { return current_ ? current_->clear() : kCoreWrongState; }
  uint32_t add(CVantorChannel* channel) override { return current_ ? current_->add(channel) : kCoreWrongState; }

 private:
  CCoreAribServiceListBuilderDelegate* current_ = nullptr;
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribServiceListBuilderInterface(static_cast<CCoreAribServiceListBuilder*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

}  // namespace

// ---- the plain delegate

CCoreAribServiceListBuilderDelegate::~CCoreAribServiceListBuilderDelegate() { delete list_; }

// Can be repeated: an existing list is kept together with its records.
uint32_t CCoreAribServiceListBuilderDelegate::init() {
  CLLocker guard(&mutex_);
  if (list_ != nullptr) return 0;
  list_ = CUContainerFactory::createList();
  if (list_ == nullptr || core_failed(list_->initialize(true))) {
    delete list_;
    list_ = nullptr;
    return kCoreNoInterface;
  }
  return 0;
}

uint32_t CCoreAribServiceListBuilderDelegate::fin() {
  CLLocker guard(&mutex_);
  delete list_;  // an owning list deletes its records
  list_ = nullptr;
  return 0;
}

// Opens a round of collecting: add refuses records before this has run and again after buildup.
// With enable false nothing changes.
uint32_t CCoreAribServiceListBuilderDelegate::setup(bool enable, eAreaCode first, eAreaCode second) {
  if (!enable) return kCoreNoComponent;
  // Has to come first, because clear sets both area codes back to unset.
  clear();
  first_area_ = first;
  second_area_ = second;
  set_up_ = true;
  return 0;
}

uint32_t CCoreAribServiceListBuilderDelegate::setup(bool noBranching) {
  no_branching_ = noBranching;
  return 0;
}

// set_up_ is left as it is, so add still works after a clear within a round.
uint32_t CCoreAribServiceListBuilderDelegate::clear() {
  first_area_ = kAreaCodeUnset;
  second_area_ = kAreaCodeUnset;
  value_ = -1;
  CLLocker guard(&mutex_);
  if (list_) list_->clearAllObjects();
  return 0;
}

// Both add methods call this with mutex_ held. The result points into the list and is good only
// until that record is removed or the list cleared.
CVantorChannel* CCoreAribServiceListBuilderDelegate::findService(uint16_t serviceId) const {
  CVantorChannel* found = nullptr;
  forEach(list_, [&](CVantorChannel* c) {
    if (found == nullptr && c->service_id == serviceId) found = c;
  });
  return found;
}

// Stores a copy, so the caller keeps its own record. The null list and duplicates are dealt with
// in add.
uint32_t CCoreAribServiceListBuilderDelegate::append(const CVantorChannel* channel) {
  CVantorChannel* copy = new (std::nothrow) CVantorChannel(*channel);
  if (copy == nullptr) return kCoreNoInterface;
  if (core_failed(list_->addObjectAtLast(copy))) {
    delete copy;
    return kCoreNoInterface;
  }
  return 0;
}

uint32_t CCoreAribServiceListBuilderDelegate::add(CVantorChannel* channel) {
  if (channel == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  if (!set_up_) return kCoreNotFound;
  if (list_ == nullptr) return kCoreWrongState;
  // A repeated service id counts as success; the first record stays, whatever the levels.
  if (findService(channel->service_id) != nullptr) return 0;
  return append(channel);
}

// Closes the round and lends out the delegate's own list, not a copy. The caller must not delete
// it, and the next setup or clear empties it.
uint32_t CCoreAribServiceListBuilderDelegate::buildup(IUList** out) {
  if (out == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  set_up_ = false;
  *out = list_;
  return 0;
}

// ---- the terrestrial delegate

CCoreAribServiceListBuilderDelegateTR::~CCoreAribServiceListBuilderDelegateTR() {
  freeBuckets();
  freeNumbers();
}

// Adds a list for each pair of key and bucket. Existing ones are kept, so a repeated init leaks
// nothing.
uint32_t CCoreAribServiceListBuilderDelegateTR::init() {
  uint32_t result = CCoreAribServiceListBuilderDelegate::init();
  if (core_failed(result)) return result;
  for (uint32_t k = 0; k < kKeys; ++k) {
    for (uint32_t b = 0; b < kBuckets; ++b) {
      if (buckets_[k][b] != nullptr) continue;
      CUList* list = CUContainerFactory::createList();
      if (list == nullptr) {
        freeBuckets();
        return kCoreNoMemory;
      }
      result = list->initialize(false);  // the buckets point into the channel list
      if (core_failed(result)) {
        delete list;
        freeBuckets();
        return result;
      }
      buckets_[k][b] = list;
    }
  }
  freeNumbers();
  return 0;
}

// The buckets go first because they point to records that the base frees with the channel list.
uint32_t CCoreAribServiceListBuilderDelegateTR::fin() {
  freeNumbers();
  freeBuckets();
  return CCoreAribServiceListBuilderDelegate::fin();
}

void CCoreAribServiceListBuilderDelegateTR::freeBuckets() {
  for (auto& key : buckets_)
    for (CUList*& b : key) {
      delete b;
      b = nullptr;
    }
}

void CCoreAribServiceListBuilderDelegateTR::freeNumbers() {
  free(numbers_);
  numbers_ = nullptr;
  number_count_ = 0;
}

void CCoreAribServiceListBuilderDelegateTR::invalidateServicesWithRemoteControlKey() {
  for (auto& key : buckets_)
    for (CUList* b : key)
      if (b) b->clearAllObjects();
}

// Both areas must be set, which is tested even before enable. Either refusal leaves the earlier
// contents in place.
uint32_t CCoreAribServiceListBuilderDelegateTR::setup(bool enable, eAreaCode first, eAreaCode second) {
  if (first == kAreaCodeUnset || second == kAreaCodeUnset) return kCoreNotFound;
  if (!enable) return kCoreNoComponent;
  clear();
  first_area_ = first;
  second_area_ = second;
  set_up_ = true;
  invalidateServicesWithRemoteControlKey();
  return 0;
}

uint32_t CCoreAribServiceListBuilderDelegateTR::clear() {
  freeNumbers();
  // Must precede the base call, which frees the records these bare pointers lead to.
  invalidateServicesWithRemoteControlKey();
  return CCoreAribServiceListBuilderDelegate::clear();
}

// With branching on, one record per service id survives: the one with the larger orderOf value, or
// the older on a tie. Level 40 followed by 55 removes the first and appends the second at the end;
// 55 followed by 40 changes nothing. With no_branching_ set, repeated ids are all kept.
uint32_t CCoreAribServiceListBuilderDelegateTR::add(CVantorChannel* channel) {
  if (channel == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&mutex_);
  if (list_ == nullptr) return kCoreWrongState;
  if (!no_branching_) {
    CVantorChannel* old = findService(channel->service_id);
    if (old != nullptr) {
      if (orderOf(old) >= orderOf(channel)) return 0;
      list_->removeObjectAt(old);
    }
  }
  const uint32_t result = append(channel);
  if (core_failed(result)) return result;
  const uint32_t number = static_cast<uint32_t>(channel->three_digit_number);
  // numbers_ holds each three-digit number once, as the work list for rebranchServices. A number
  // whose channel was replaced may remain; it then simply matches no record.
  for (uint32_t i = 0; i < number_count_; ++i)
    if (numbers_[i] == number) return 0;
  // A failed realloc leaves the old array alive, so numbers_ is overwritten only after success.
  auto* grown = static_cast<uint32_t*>(realloc(numbers_, (number_count_ + 1) * sizeof(uint32_t)));
  if (grown == nullptr) return kCoreNoInterface;
  numbers_ = grown;
  numbers_[number_count_++] = number;
  return 0;
}

// Sorts the channels of one key: bucket 0 takes the second area, bucket 1 the first, and the rest
// are split by transport stream. Engineering services are left for branchEngineeringServices.
void CCoreAribServiceListBuilderDelegateTR::collectServiceWithRemoteControlKey(uint32_t key) {
  if (key < 1 || key > kKeys || bucket(key, 0) == nullptr) return;
  // A second buildup starts from empty buckets rather than listing each channel twice.
  for (uint32_t b = 0; b < kBuckets; ++b) bucket(key, b)->clearAllObjects();
  forEach(list_, [&](CVantorChannel* c) {
    if (c->service_type == kEngineeringService || c->remote_control_number != static_cast<int32_t>(key)) return;
    // The top six bits of the id give the area: 23608 >> 10 is 23. The second area is tested
    // first, so if both codes are equal, bucket 1 stays empty.
    const eAreaCode area = c->service_id >> 10;
    CUList* target = nullptr;
    if (area == second_area_) {
      target = bucket(key, 0);
    } else if (area == first_area_) {
      target = bucket(key, 1);
    } else {
      // Picks the first bucket that is empty or starts with the same stream, so buckets fill from
      // 2 upward without gaps. When none fits, the channel joins the last one, which may then mix
      // streams.
      for (uint32_t b = 2; b < kBuckets && target == nullptr; ++b) {
        CUList* candidate = bucket(key, b);
        auto* head = static_cast<CVantorChannel*>(candidate->getFirstObject());
        if (head == nullptr || head->transport_stream_id == c->transport_stream_id) target = candidate;
      }
      if (target == nullptr) target = bucket(key, kBuckets - 1);
    }
    target->addObjectAtLast(c);
  });
}

// Gives all channels of a bucket the same number. Bucket 0 gets 0, or bucket 1 does if bucket 0 is
// empty. With both filled, the buckets from 2 on get 2, 3 and so on; otherwise they start at 1,
// even if nobody has 0.
void CCoreAribServiceListBuilderDelegateTR::branchEachServicesWithRemoteControlKey(uint32_t key) {
  if (key < 1 || key > kKeys || bucket(key, 0) == nullptr) return;
  auto number = [](CUList* list, int32_t branch) {
    forEach(list, [&](CVantorChannel* c) { c->branch_number = branch; });
  };
  int32_t next = 1;
  if (bucket(key, 0)->getSize() != 0) {
    number(bucket(key, 0), 0);
    if (bucket(key, 1)->getSize() != 0) {
      number(bucket(key, 1), 1);
      next = 2;
    }
  } else {
    number(bucket(key, 1), 0);
  }
  for (uint32_t b = 2; b < kBuckets; ++b) {
    // There are no gaps from bucket 2 on, so the first empty one ends the loop.
    if (bucket(key, b)->getSize() == 0) break;
    number(bucket(key, b), next++);
  }
}

// Channels with the same three-digit number can share a branch number after the bucket pass; here
// they get distinct ones. Branches 0, 0 and 1 become 0, 1 and 2. Records with a negative branch
// number are left alone.
void CCoreAribServiceListBuilderDelegateTR::rebranchServices(uint32_t threeDigitNumber) {
  // Groups by current branch number; within a group the larger ordering values come first.
  struct Group {
    CVantorChannel** members = nullptr;
    uint32_t size = 0;
  };
  uint32_t capacity = 8;
  // Zeroed groups have null members and size 0, which the realloc and free calls below accept.
  Group* groups = static_cast<Group*>(calloc(capacity, sizeof(Group)));
  if (groups == nullptr) return;
  bool ok = true;
  forEach(list_, [&](CVantorChannel* c) {
    if (!ok || static_cast<uint32_t>(c->three_digit_number) != threeDigitNumber ||
        c->service_type == kEngineeringService || c->branch_number < 0)
      return;
    const uint32_t branch = static_cast<uint32_t>(c->branch_number);
    if (branch >= capacity) {
      // Doubles until branch is a valid index: with capacity 8, branch 9 leads to 16 and branch 20
      // to 32.
      uint32_t wanted = capacity;
      while (wanted <= branch) wanted *= 2;
      auto* grown = static_cast<Group*>(realloc(groups, wanted * sizeof(Group)));
      if (grown == nullptr) {
        // groups and capacity still describe the old block, so the final loop frees everything;
        // the flag makes the remaining visits return at once.
        ok = false;
        return;
      }
      // realloc leaves the added part unset, and both the code below and the final free loop read
      // it.
      for (uint32_t i = capacity; i < wanted; ++i) grown[i] = Group();
      groups = grown;
      capacity = wanted;
    }
    Group& g = groups[branch];
    auto* grown = static_cast<CVantorChannel**>(realloc(g.members, (g.size + 1) * sizeof(CVantorChannel*)));
    if (grown == nullptr) {
      ok = false;
      return;
    }
    g.members = grown;
    if (g.size != 0 && orderOf(c) >= orderOf(g.members[g.size - 1])) {
      g.members[g.size] = g.members[g.size - 1];
      g.members[g.size - 1] = c;
    } else {
      g.members[g.size] = c;
    }
    ++g.size;
  });
  // After a failed allocation no number is written, so the channels keep those of the bucket pass
  // instead of a partly changed set.
  if (ok) {
    int32_t base = 0;
    for (uint32_t b = 0; b < capacity; ++b) {
      if (groups[b].size == 0) {
        if (b == 0) ++base;  // a missing group 0 still takes one number
        continue;
      }
      // Numbers run on across the groups: sizes 2, 0, 1 give 0 and 1, then 2. If group 0 is empty
      // and group 1 has two members, they get 1 and 2.
      for (uint32_t i = 0; i < groups[b].size; ++i) groups[b].members[i]->branch_number = base + static_cast<int32_t>(i);
      base += static_cast<int32_t>(groups[b].size);
    }
  }
  for (uint32_t b = 0; b < capacity; ++b) free(groups[b].members);
  free(groups);
}

// Copies the branch number of a bucket's first channel if it has the same key and transport
// stream. If several buckets match, the last one counts; if none does, the number stays as it was.
void CCoreAribServiceListBuilderDelegateTR::branchEngineeringServices() {
  forEach(list_, [&](CVantorChannel* c) {
    if (c->service_type != kEngineeringService) return;
    const int32_t key = c->remote_control_number;
    if (key < 1 || key > static_cast<int32_t>(kKeys) || bucket(key, 0) == nullptr) return;
    for (uint32_t b = 0; b < kBuckets; ++b) {
      auto* head = static_cast<CVantorChannel*>(bucket(key, b)->getFirstObject());
      if (head != nullptr && head->transport_stream_id == c->transport_stream_id) c->branch_number = head->branch_number;
    }
  });
}

// The order matters: rebranchServices groups by the numbers of the bucket pass, and engineering
// services copy the final numbers, so they come last. With no_branching_ set, no branch number is
// changed.
uint32_t CCoreAribServiceListBuilderDelegateTR::buildup(IUList** out) {
  if (out == nullptr) return kCoreEmptyArgument;
  if (!no_branching_) {
    for (uint32_t key = 1; key <= kKeys; ++key) {
      collectServiceWithRemoteControlKey(key);
      branchEachServicesWithRemoteControlKey(key);
    }
    // A channel has one three-digit number and numbers_ has no duplicates, so the passes touch
    // separate sets and their order is free.
    for (uint32_t i = 0; i < number_count_; ++i) rebranchServices(numbers_[i]);
    branchEngineeringServices();
  }
  *out = list_;
  return 0;
}

// ---- the component

const CCoreComponentType CCoreAribServiceListBuilder::s_componentType_(0, 12, "CoreArib::ServiceListBuilder");

CCoreComponentBase* CoreAribCreateServiceListBuilder(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribServiceListBuilder::create(factory, server);
}

CCoreComponentBase* CCoreAribServiceListBuilder::create(CCoreAribFactory*, CSectionServer*) {
  return new (std::nothrow) CCoreAribServiceListBuilder();
}

CCoreAribServiceListBuilder::CCoreAribServiceListBuilder()
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface) {}

// If a delegate fails, fin runs over all four, including those not yet started; this works because
// their fin accepts null lists.
uint32_t CCoreAribServiceListBuilder::init() {
  uint32_t result = CCoreComponentBase::init();
  if (core_failed(result)) return result;
  CCoreAribServiceListBuilderDelegate* delegates[] = {&terrestrial_, &mobile_, &bs_, &cs_};
  for (CCoreAribServiceListBuilderDelegate* d : delegates) {
    result = d->init();
    if (core_failed(result)) {
      fin();
      return result;
    }
  }
  return 0;
}

uint32_t CCoreAribServiceListBuilder::fin() {
  CCoreAribServiceListBuilderDelegate* delegates[] = {&terrestrial_, &mobile_, &bs_, &cs_};
  for (CCoreAribServiceListBuilderDelegate* d : delegates) d->fin();
  return CCoreComponentBase::fin();
}

// Lends out a member of the component: the pointer lives as long as the component and must not be
// deleted.
uint32_t CCoreAribServiceListBuilder::getObject(VantorBroadcastType type, CCoreAribServiceListBuilderDelegate** out) {
  if (out == nullptr) return kCoreNotFound;
  switch (type) {
    case 0: *out = &terrestrial_; return 0;
    case 1: *out = &mobile_; return 0;
    case 2: *out = &bs_; return 0;
    case 3: *out = &cs_; return 0;
    default: return kCoreNotFound;
  }
}
