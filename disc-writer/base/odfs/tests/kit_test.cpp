// The disc library's kit: reference counting, the containers, the worker thread, the result
// mapping and the debug log.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/odfs_thread.h"
#include "disc-writer/base/odfs/ref_count.h"

namespace {

class IThing : public virtual IRefCount {};

class Thing : public IThing, public CRefCountImpl {
 public:
  explicit Thing(int* deleted) : deleted_(deleted) {}
  ~Thing() override { ++*deleted_; }
  ODFS_REFCOUNT_FORWARDS

 private:
  int* deleted_;
};

TEST(OdfsRefCount, KeepAliveAndAutoRefPtr) {
  int deleted = 0;
  Thing* kept = new Thing(&deleted);
  kept->SetKeepAliveAtZeroReference(1);
  EXPECT_EQ(kept->AddRef(), 1);
  EXPECT_EQ(kept->Release(), 0);  // at zero, kept alive
  EXPECT_EQ(deleted, 0);
  kept->SetKeepAliveAtZeroReference(0);  // clearing alone deletes nothing
  EXPECT_EQ(deleted, 0);
  kept->AddRef();
  EXPECT_EQ(kept->Release(), 0);
  EXPECT_EQ(deleted, 1);

  Thing* shared = new Thing(&deleted);
  {
    CAutoRefPtr<IThing> a(shared);
    EXPECT_EQ(shared->RefCount(), 1);
    a = shared;  // the pointer it holds: neither added nor dropped
    EXPECT_EQ(shared->RefCount(), 1);
    a = a;
    EXPECT_EQ(shared->RefCount(), 1);
    CAutoRefPtr<IThing> b = a;
    EXPECT_EQ(shared->RefCount(), 2);
    b = nullptr;
    EXPECT_EQ(shared->RefCount(), 1);
  }
  EXPECT_EQ(deleted, 2);

  ODFS::CAutoPtr<int> owner(new int(5));
  ODFS::CAutoPtr<int> taker;
  taker = owner;  // ownership moves, the pointer stays readable
  EXPECT_TRUE(taker.owns());
  EXPECT_FALSE(owner.owns());
  EXPECT_EQ(owner.get(), taker.get());
}

// Refuses every allocation while `refuse` is set.
struct RefusingAllocator {
  static inline bool refuse = false;
  static void* Allocate(size_t bytes) { return refuse ? nullptr : std::malloc(bytes); }
  static void Free(void* p) { std::free(p); }
};

TEST(OdfsContainers, ArrayGrowsInStepsOfEightAndSurvivesARefusal) {
  ODFS::CMyArray<uint32_t, RefusingAllocator> array(13);
  EXPECT_EQ(array.GetSize(), 13u);
  EXPECT_EQ(array.GetCapacity(), 16u);
  for (uint32_t i = 0; i < 13; ++i) array[i] = i * 7;
  uint32_t* storage = array.GetData();
  array.Resize(16);
  EXPECT_EQ(array.GetData(), storage);
  array.Resize(17);
  EXPECT_EQ(array.GetCapacity(), 24u);
  EXPECT_NE(array.GetData(), storage);
  EXPECT_EQ(array[12], 84u);

  RefusingAllocator::refuse = true;
  storage = array.GetData();
  array.Resize(25);  // refused: size, capacity and contents as they were
  RefusingAllocator::refuse = false;
  EXPECT_EQ(array.GetSize(), 17u);
  EXPECT_EQ(array.GetCapacity(), 24u);
  EXPECT_EQ(array.GetData(), storage);
  EXPECT_EQ(array[12], 84u);

  ODFS::CMyArray<uint32_t, RefusingAllocator> big(40);
  RefusingAllocator::refuse = true;
  big = array;  // capacity 40 holds 17: no allocation needed
  EXPECT_EQ(big.GetSize(), 17u);
  ODFS::CMyArray<uint32_t, RefusingAllocator> small(1);
  small = big;  // needs new storage, refused: empty
  RefusingAllocator::refuse = false;
  EXPECT_EQ(small.GetSize(), 0u);
  EXPECT_EQ(small.GetCapacity(), 0u);
  EXPECT_EQ(small.GetData(), nullptr);
}

TEST(OdfsContainers, ListsAndMaps) {
  ODFS::CMyList<int> list;
  ODFS::POSITION two = list.AddTail(2);
  list.AddHead(1);
  list.InsertAfter(two, 4);
  list.InsertBefore(list.GetTailPosition(), 3);
  EXPECT_EQ(list.InsertAfter(nullptr, 9), nullptr);
  std::vector<int> seen;
  for (ODFS::POSITION p = list.GetHeadPosition(); p; p = list.GetNext(p)) seen.push_back(list.GetAt(p));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  ODFS::CMyList<int> copy;
  copy = list;
  copy = copy;
  EXPECT_EQ(copy.GetCount(), 4u);
  EXPECT_EQ(copy.RemoveTail(), 4);
  EXPECT_EQ(copy.RemoveHead(), 1);
  EXPECT_EQ(list.GetCount(), 4u);

  // Buckets: the empty key in 0, 'a' (97) in 6 and 'A' (65) in 0; a char above 0x7F counts
  // sign-extended (its set top nibble folds back), a wchar_t unsigned; a long key folds too.
  struct Case {
    std::string key;
    unsigned bucket;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 6}, Case{"A", 0}, Case{"ab", 12}, Case{"\xff", 9},
                        Case{"ODFS_DRIVE_LIST", 2}})
    EXPECT_EQ((ODFS::CStringHashMap<char, int>::Bucket(c.key)), c.bucket) << c.key;
  EXPECT_EQ((ODFS::CStringHashMap<wchar_t, int>::Bucket(std::wstring(1, L'\xff'))), 255u % 13);

  ODFS::CStringHashMap<char, int> names;
  EXPECT_TRUE(names.Set("a", 1));
  EXPECT_TRUE(names.Set("A", 2));  // case matters
  EXPECT_TRUE(names.Set("a", 3));  // an existing key keeps the count
  EXPECT_EQ(names.GetCount(), 2u);
  EXPECT_EQ(*names.Get("a"), 3);
  names.Delete("missing");
  EXPECT_EQ(names.GetCount(), 2u);
  names.Delete("A");
  EXPECT_EQ(names.Get("A"), nullptr);
  names.RemoveAll();
  EXPECT_EQ(names.GetCount(), 0u);

  ODFS::CMap<int> map;
  map.Set(1, 10);
  map.Set(14, 140);  // the same bucket as 1
  map.Set(2, 20);
  ODFS::CMap<int> copied(map);
  map.Delete(14);
  EXPECT_EQ(map.GetCount(), 2u);
  EXPECT_EQ(copied.GetCount(), 3u);
  std::vector<uint32_t> order;
  copied.ForEach([&](auto& element) { order.push_back(element.key); });
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 14, 2}));  // bucket 1 head to tail, then bucket 2
}

class Worker : public CThread {
 public:
  Worker() : CThread(nullptr) {}
  ~Worker() override {
    Stop();
    Join();
  }
  uint32_t ThreadProc() override {
    started = true;
    if (wait_for_stop)
      while (!IsTerminated()) {
      }
    return result;
  }
  std::atomic<bool> started{false};
  bool wait_for_stop = false;
  uint32_t result = 7;
};

TEST(OdfsThread, JoinStopResultAndRerun) {
  Worker worker;
  EXPECT_EQ(worker.GetResult(), -1);
  EXPECT_FALSE(worker.Join());  // idle
  EXPECT_FALSE(worker.Stop());
  ASSERT_TRUE(worker.Run());
  EXPECT_FALSE(worker.Run());  // already running
  EXPECT_TRUE(worker.Join());
  EXPECT_EQ(worker.GetResult(), 7);
  EXPECT_FALSE(worker.InMySelf());

  worker.result = 9;  // run again once joined
  ASSERT_TRUE(worker.Run());
  while (!worker.started) {
  }
  ASSERT_TRUE(worker.Join());
  EXPECT_TRUE(worker.Stop() == false);  // idle again
  EXPECT_EQ(worker.GetResult(), 9);

  Worker stopped;
  stopped.wait_for_stop = true;
  ASSERT_TRUE(stopped.Run());
  EXPECT_TRUE(stopped.Stop());
  EXPECT_TRUE(stopped.Join());
  EXPECT_TRUE(stopped.IsTerminated());  // never cleared
  EXPECT_EQ(stopped.GetResult(), 7);
}

TEST(OdfsError, DriveLayerCodesMapped) {
  struct Case {
    uint32_t in, out;
  };
  for (const Case& c : {Case{0, 0}, Case{0x80000002u, ODFS_E_NO_MEMORY}, Case{0x80000003u, ODFS_E_INVALID_ARG},
                        Case{0x80000007u, ODFS_E_ABORTED}, Case{0x80000009u, ODFS_E_ACCESS_DENIED},
                        Case{0x80070102u, ODFS_E_TIMEOUT}, Case{0x80000008u, 0x80000008u},
                        Case{0x87E20407u, 0x87E20407u}})
    EXPECT_EQ(HRESULT_TO_ODFS_ERROR(c.in), c.out) << std::hex << c.in;
}

class Recorder : public IDebugLogListener {
 public:
  void DebugLog(ODFS_DEBUG_LEVEL level, char const* text) override { lines.push_back({level, text}); }
  void DebugLog(ODFS_DEBUG_LEVEL level, wchar_t const* text) override { wide.push_back({level, text}); }
  std::vector<std::pair<int, std::string>> lines;
  std::vector<std::pair<int, std::wstring>> wide;
};

TEST(OdfsDebugLog, ListenerLevelAndCut) {
  CDebugLog::DebugLog(0, "nobody listens");
  Recorder first, second;
  CDebugLog::SetDebugLevel(99);
  ASSERT_EQ(CDebugLog::SetDebugLogListener(&first), ODFS_SUCCESS);
  EXPECT_EQ(CDebugLog::SetDebugLogListener(&second), ODFS_E_ALREADY_REGISTERED);
  ASSERT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(first.lines[0], (std::pair<int, std::string>{99, "Welcome to the Optical Disc FileSystem Library!!"}));

  CDebugLog::SetDebugLevel(0);
  CDebugLog::DebugLog(1, "No memory in %s!!", "CAllocator::CAllocator()");
  CDebugLog::DebugLog(0, "level %d", 0);
  ASSERT_EQ(first.lines.size(), 2u);  // only the level-0 line
  EXPECT_EQ(first.lines[1].second, "level 0");

  CDebugLog::SetDebugLevel(3);
  const std::string long_text(2000, 'x');
  CDebugLog::DebugLog(2, "%s", long_text.c_str());
  CDebugLog::DebugLog(3, L"%ls", std::wstring(2000, L'y').c_str());
  ASSERT_EQ(first.lines.size(), 3u);
  EXPECT_EQ(first.lines[2].second, std::string(1023, 'x'));
  ASSERT_EQ(first.wide.size(), 1u);
  EXPECT_EQ(first.wide[0].second, std::wstring(1023, L'y'));

  EXPECT_EQ(CDebugLog::SetDebugLogListener(nullptr), ODFS_SUCCESS);
  EXPECT_EQ(CDebugLog::SetDebugLogListener(&second), ODFS_SUCCESS);
  CDebugLog::SetDebugLogListener(nullptr);
  CDebugLog::SetDebugLevel(0);
}

}  // namespace
