// Lists, vectors and the notification centre, with a content class that counts deletions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/receiver/runtime/ucontainer.h"
#include "tv-app/receiver/runtime/unotification.h"

namespace {

class Item : public IUContainerContent {
 public:
  Item(int v, int* deleted = nullptr, bool ordered = true) : value(v), deleted_(deleted), ordered_(ordered) {}
  ~Item() override {
    if (deleted_) ++*deleted_;
  }
  bool operator==(const IUContainerContent& o) const override {
    const auto* i = dynamic_cast<const Item*>(&o);
    return i && i->value == value;
  }
  bool operator<(const IUContainerContent& o) const override {
    const auto* i = dynamic_cast<const Item*>(&o);
    return ordered_ && i && value < i->value;
  }
  bool operator>(const IUContainerContent& o) const override {
    const auto* i = dynamic_cast<const Item*>(&o);
    return ordered_ && i && value > i->value;
  }
  int value;
  int id = 0;

 private:
  int* deleted_;
  bool ordered_;
};

std::vector<int> values(IUIterator& c, bool reverse = false) {
  std::vector<int> out;
  IUIteratorHandle* h = reverse ? c.createReverseIterator() : c.createIterator();
  if (!h) return out;
  do {
    auto* item = static_cast<Item*>(c.getIteratorObject(h));
    out.push_back(item ? item->value : -1);
  } while (c.iteratorNext(&h) == 0);
  c.disposeIterator(h);
  return out;
}

TEST(ReceiverList, EmptyAddRemoveAndEnds) {
  CUList* list = CUContainerFactory::createList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->getSize(), 0u);
  EXPECT_EQ(list->getFirstObject(), nullptr);
  EXPECT_EQ(list->getLastObject(), nullptr);
  EXPECT_EQ(list->createIterator(), nullptr);
  EXPECT_TRUE(list->isOwner());
  EXPECT_EQ(list->removeLastObject(), kUContainerNothing);
  EXPECT_EQ(list->removeFirstObject(), kUContainerNothing);

  int deleted = 0;
  auto* one = new Item(1, &deleted);
  ASSERT_EQ(list->addObjectAtLast(one), 0u);
  list->removeObject(one);
  EXPECT_EQ(deleted, 1);  // owning: removed means deleted
  EXPECT_EQ(list->getFirstObject(), nullptr);
  EXPECT_EQ(list->getLastObject(), nullptr);

  auto* a = new Item(1, &deleted);
  auto* b = new Item(2, &deleted);
  list->addObjectAtLast(a);
  list->addObjectAtLast(b);
  EXPECT_EQ(list->removeFirstObject(), 0u);
  EXPECT_EQ(list->getFirstObject(), b);
  EXPECT_EQ(list->getLastObject(), b);
  delete list;
  EXPECT_EQ(deleted, 3);
}

TEST(ReceiverList, InsertFindIterateBothWays) {
  CUList list;
  list.initialize(false);
  Item i1(1), i2(2), i3(3), i9(9);
  EXPECT_EQ(list.addObjectAt(&i9, &i2), 0xFFFFFFFFu);  // `after` absent: nothing added
  EXPECT_EQ(list.getSize(), 0u);
  list.addObjectAtLast(&i3);
  list.addObjectAt(nullptr, &i1);  // null: at the front
  Item equal_to_1(1);
  EXPECT_EQ(list.addObjectAt(&equal_to_1, &i2), 0u);  // behind the node equal to `after`
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values(list, true), (std::vector<int>{3, 2, 1}));
  EXPECT_TRUE(list.findObject(&equal_to_1));
  EXPECT_FALSE(list.findObject(&i9));

  IUIteratorHandle* h = list.createIterator();
  int steps = 0;
  uint32_t rc = 0;
  while ((rc = list.iteratorNext(&h)) == 0) ++steps;
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(rc, kUContainerNothing);  // the fourth element does not exist
  EXPECT_EQ(list.getIteratorObject(h), &i3);  // left on the last element visited
  list.disposeIterator(h);
  IUIteratorHandle* missing = nullptr;
  EXPECT_EQ(list.iteratorNext(&missing), kUContainerNoHandle);
  list.disposeIterator(nullptr);

  list.removeObjectAt(&equal_to_1);  // not that pointer: nothing removed
  EXPECT_EQ(list.getSize(), 3u);
  list.removeObject(&equal_to_1);  // equal: removed, and not deleted (not owning)
  EXPECT_EQ(values(list), (std::vector<int>{2, 3}));
  EXPECT_EQ(list.clearAllObjects(), 0u);
  EXPECT_EQ(list.getSize(), 0u);
}

TEST(ReceiverVector, GrowReplaceFindRemove) {
  int deleted = 0;
  CUVector* v = CUContainerFactory::createVector();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->initialize(true, 1), 0u);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(v->addObjectAtLast(new Item(i, &deleted)), 0u);  // 1 -> 2 -> 4 -> 8
  EXPECT_EQ(values(*v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(values(*v, true), (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(v->getObject(8), nullptr);
  Item probe(5), absent(50);
  EXPECT_EQ(v->findObject(&probe), 5u);
  EXPECT_EQ(v->findObject(&absent), kUVectorNotFound);
  v->replaceObject(new Item(55, &deleted), 5);
  EXPECT_EQ(deleted, 1);  // the replaced object, owned
  EXPECT_EQ(v->removeLastObject(), 0u);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(v->getSize(), 7u);
  v->clearAllObjects();
  EXPECT_EQ(deleted, 9);  // the seven left
  EXPECT_EQ(v->removeLastObject(), kUContainerNothing);
  EXPECT_EQ(v->findObject(&probe), kUVectorNotFound);
  EXPECT_EQ(v->createIterator(), nullptr);
  delete v;
}

TEST(ReceiverVector, ReplaceBeyondTheEndFillsWithNullAndIterationEndsWithOne) {
  CUVector v;
  ASSERT_EQ(v.initialize(false, 8), 0u);
  Item x(5);
  ASSERT_EQ(v.replaceObject(&x, 5), 0u);
  EXPECT_EQ(v.getSize(), 6u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(v.getObject(i), nullptr);
  EXPECT_EQ(v.getObject(5), &x);
  IUIteratorHandle* h = v.createIterator();
  while (v.iteratorNext(&h) == 0) {
  }
  EXPECT_EQ(v.iteratorNext(&h), 1u);
  v.disposeIterator(h);
}

TEST(ReceiverContainers, SortTable) {
  struct Case {
    const char* name;
    std::vector<int> in;
    Order order;
    bool ordered;
    std::vector<int> out;
  } cases[] = {
      {"ascending", {3, 1, 2, 5, 4}, kOrderBefore, true, {1, 2, 3, 4, 5}},
      {"descending", {3, 1, 2, 5, 4}, kOrderAfter, true, {5, 4, 3, 2, 1}},
      {"duplicates", {2, 1, 2, 1}, kOrderBefore, true, {1, 1, 2, 2}},
      {"no order kept", {3, 1, 2}, kOrderBefore, false, {3, 1, 2}},
      {"one", {7}, kOrderBefore, true, {7}},
  };
  for (const Case& c : cases) {
    CUList list;
    CUVector vec;
    vec.initialize(true, 1);
    for (int v : c.in) {
      list.addObjectAtLast(new Item(v, nullptr, c.ordered));
      vec.addObjectAtLast(new Item(v, nullptr, c.ordered));
    }
    EXPECT_EQ(list.sort(c.order, CUDefaultComparator::sharedComparator(), nullptr), 0u);
    EXPECT_EQ(vec.sort(c.order, CUDefaultComparator::sharedComparator(), nullptr), 0u);
    EXPECT_EQ(values(list), c.out) << c.name;
    EXPECT_EQ(values(vec), c.out) << c.name;
  }
}

TEST(ReceiverContainers, ListsOfListsNeverCompare) {
  CUList a, b;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(static_cast<IUContainerContent&>(a) == static_cast<IUContainerContent&>(a));
  CUVector outer;
  outer.initialize(true, 1);
  outer.addObjectAtLast(new CUList);
  EXPECT_EQ(outer.findObject(&a), kUVectorNotFound);
}

struct Seen {
  std::vector<std::string> calls;
};

void observer_a(void* user, IUNotification* n) {
  static_cast<Seen*>(user)->calls.push_back("a:" + std::to_string(n->getType()) + "=" + std::to_string(n->getValue()));
}

void observer_b(void* user, IUNotification* n) {
  static_cast<Seen*>(user)->calls.push_back("b:" + std::to_string(n->getValue()));
}

TEST(ReceiverNotificationCenter, RegistrationTable) {
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(45, 0), 0u);
  Seen seen, other;
  const uint32_t t4 = 4, t44 = 44, t45 = 45;
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t4), 0u);
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t4), 0u);  // the same pair registers once
  EXPECT_TRUE(centre.hasObserver(observer_a, &seen, t4));
  EXPECT_FALSE(centre.hasObserver(observer_a, &other, t4));
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t45), kUNotificationNoType);
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t44), 0u);
  EXPECT_EQ(centre.removeObserver(observer_a, &seen, t4), 0u);
  EXPECT_FALSE(centre.hasObserver(observer_a, &seen, t4));
  EXPECT_EQ(centre.removeObserver(observer_a, &seen, t4), 0u);  // none registered
  EXPECT_EQ(centre.removeObserver(observer_a, &seen, t45), kUNotificationNoType);

  CUNotification n45(&centre, 45, 1);
  EXPECT_EQ(centre.postNotification(&n45), kUNotificationNoType);
  EXPECT_EQ(centre.postNotification(nullptr), kUNotificationNoType);
  CUNotification n4(&centre, 4, 1);
  EXPECT_EQ(centre.postNotification(&n4), 0u);  // empty list
  EXPECT_TRUE(seen.calls.empty());
}

TEST(ReceiverNotificationCenter, OrderValuesAndBaseKey) {
  CUNotificationCenter centre;
  ASSERT_EQ(centre.initialize(2, 10), 0u);  // types 10 and 11
  Seen seen;
  const uint32_t t10 = 10, t9 = 9, t12 = 12;
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t9), kUNotificationNoType);
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t12), kUNotificationNoType);
  centre.addObserver(observer_b, &seen, t10);
  centre.addObserver(observer_a, &seen, t10);
  CUNotification n(&seen, 10, 0);
  EXPECT_EQ(n.getSender(), &seen);
  n.setValue(7);
  centre.postNotification(&n);
  n.setValue(8);
  centre.postNotification(&n);
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"b:7", "a:10=7", "b:8", "a:10=8"}));
  CUNotification twin(&seen, 10, 8);
  EXPECT_FALSE(n == twin);  // a list of notifications cannot find one by value
  EXPECT_FALSE(n == n);

  centre.finalize();
  EXPECT_EQ(centre.addObserver(observer_a, &seen, t10), kUNotificationNoType);
  EXPECT_EQ(centre.postNotification(&n), kUNotificationNoType);
  EXPECT_FALSE(centre.hasObserver(observer_b, &seen, t10));
}

}  // namespace
