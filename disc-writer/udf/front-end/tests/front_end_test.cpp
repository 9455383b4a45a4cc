// The front end as the move engine meets it: CreateODFSInstance and IQvFileSystem over the
// drive module with simulated drives (0: a formatted BD-RE holding a UDF 2.50 metadata volume
// made by udf-probe, 1: a blank DVD-R, 2: a blank BD-RE). The drives do not poll on their own
// (interval 0): a test polls them through the drive object. The host's clock: on a clock that
// moves on at once the idle event thread and the drive's idle thread would spin; their waits
// end at once when the objects go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"
#include "disc-writer/drive/mmdrive/mm_drive.h"
#include "disc-writer/udf/front-end/od_file_system.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "tools/testing/testing.h"

namespace {

using drive_test::DriveModule;
using quarn::scsi::SimDrive;
using udf_testing::FileMedium;

// The events a sink received, with the thread each came on; a hook runs inside OnMoveEvent.
class Sink : public IQvBurningEvent {
 public:
  // The thread id tells a delivery on the event thread from one made on the caller's own thread;
  // the tests expect the first for drive events and the second for progress.
  struct Event {
    int32_t event;
    int64_t p1, p2;
    std::thread::id thread;
  };
  // Offers no interface at all and clears the caller's pointer, as COM asks of a refused query.
  HRESULT QueryInterface(CFUUIDBytes, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is only watched, never acted on: the sinks live on the tests' stacks, so Release at
  // 0 deletes nothing. It starts at 0, so 0 after the front end is gone means every reference it
  // took was given back.
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  // Records the event first, then wakes the waiters, then runs the hook. A test that waited for an
  // event may therefore find its hook still running.
  int32_t OnMoveEvent(int32_t event, int64_t p1, int64_t p2, int32_t*) override {
    std::function<void(int32_t)> call;
    {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back({event, p1, p2, std::this_thread::get_id()});
      // The hook is copied under the lock and called after it is dropped. A hook may block or call
      // back into the front end, and with the lock held every other delivery and every reader of
      // the events would wait for it.
      call = hook;
    }
    changed.notify_all();
    if (call) call(event);
    return 0;
  }
  void set_hook(std::function<void(int32_t)> h) {
    std::lock_guard<std::mutex> hold(lock);
    hook = std::move(h);
  }
  // Waits (in real time, at most 10 s) until `n` events came.
  bool wait_for(size_t n) {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate is checked before the first wait, so events that came earlier count and no
    // wake-up is lost. The result is false when the time runs out.
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
  std::vector<int32_t> numbers() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<int32_t> out;
    for (const Event& e : events) out.push_back(e.event);
    return out;
  }
  std::atomic<int> refs{0};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  std::function<void(int32_t)> hook;
};

// The caller owns the single reference that the instance starts with and must give it back with
// Release.
IQvFileSystem* create() {
  void* out = nullptr;
  EXPECT_EQ(CreateODFSInstance(nullptr, &out), S_OK);
  return static_cast<IQvFileSystem*>(out);
}

// Reaches the members behind the interface. The cast is unchecked and holds only for objects that
// came from create().
CODFileSystem* impl(IQvFileSystem* fs) { return static_cast<CODFileSystem*>(fs); }

class FrontEnd : public DriveModule {
 protected:
  void SetUp() override {
    // Set before the base class comes up because declare() builds the drive list from this path.
    metadata_ = quarn::testing::home() + "/C";
    int status = -1;
    quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/udf-probe' mkfixture '" + metadata_ +
                                       "' --kind metadata --blocks 8192 --rev 0x0250 " + fixture_options() + " >/dev/null",
                                   &status);
    ASSERT_EQ(status, 0) << "udf-probe mkfixture";
    // The block count must match the --blocks value given to mkfixture, or drive and image would
    // disagree on the formatted size. The stream is a temporary, so the file is closed and
    // complete at the end of this statement, before the drives are set up.
    std::ofstream(metadata_ + ".state") << "{\"drive\":{},\"disc\":{\"kind\":\"bd-re\",\"formatted\":true,"
                                           "\"format_type\":0,\"formatted_blocks\":8192}}";
    DriveModule::SetUp();
    InstallLogicalVolume();
  }
  // Goes in the reverse order of SetUp: the peers are cleared while the drive module is still up.
  void TearDown() override {
    SetMediumFileSystemPeers(nullptr);
    DriveModule::TearDown();
  }
  // More options of the volume's mkfixture.
  virtual std::string fixture_options() { return ""; }
  // The order of the entries gives the drive indices: 0 is the metadata volume, 1 the DVD-R, 2 the
  // second BD-RE. The tests use the same numbers for select() and sims_.
  std::string declare() override {
    const std::string home = quarn::testing::home();
    return "bd-re:" + metadata_ + ",dvd-r:" + home + "/A,bd-re:" + home + "/B";
  }
  // A front end with the drives listed for the selector and drive `index` selected (polling
  // off): the select result, the mount status in *status.
  HRESULT select(IQvFileSystem* fs, uint8_t selector, uint32_t index, uint32_t* status, uint32_t flags = 0) {
    uint32_t count = 0;
    EXPECT_EQ(fs->GetAvailableDrives(selector, &count), S_OK);
    // Has to come before SelectDrive, so that the drive is taken with polling already off.
    impl(fs)->m_pollingInterval = 0;
    // Starts at 7 so that the 0 expected below proves that SelectDrive wrote it.
    uint32_t reserved = 7;
    const HRESULT r = fs->SelectDrive(selector, flags, index, &reserved, status);
    EXPECT_EQ(reserved, 0u);
    return r;
  }
  // Stands in for the timer: each call of OnTimerEvent is one poll. A drive must be selected, and
  // it must really be a CMMDrive, since OnTimerEvent is reached through that class.
  void poll(IQvFileSystem* fs, int times = 1) {
    auto* d = dynamic_cast<CMMDrive*>(impl(fs)->m_drive.get());
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < times; ++i) d->OnTimerEvent();
  }
  std::string metadata_;
};

// ---- the object

TEST_F(FrontEnd, InstanceInterfacesAndModuleRelease) {
  EXPECT_EQ(CreateODFSInstance(nullptr, nullptr), E_POINTER);
  // The instance count is shared by the whole process, so this also shows that earlier tests left
  // no object behind.
  EXPECT_EQ(CODFileSystem::InstanceCount(), 0);
  IQvFileSystem* fs = create();
  ASSERT_NE(fs, nullptr);
  struct Row {
    GUID iid;
    bool nullOut;
    HRESULT want;
  };
  const GUID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  for (const Row& row : {Row{IID_IUnknown, false, S_OK}, Row{IID_IQvFileSystem, false, S_OK},
                         Row{other, false, E_NOINTERFACE}, Row{IID_IQvFileSystem, true, E_POINTER},
                         Row{IID_IUnknown, true, E_POINTER}}) {
    // A non-null start value makes the null expected after E_NOINTERFACE a proof that the call
    // cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(fs->QueryInterface(GUIDToBytes(row.iid), row.nullOut ? nullptr : &out), row.want);
    if (row.nullOut) continue;
    if (row.want == S_OK) {
      EXPECT_NE(out, nullptr);
      // A successful query adds a reference. Without this Release the final fs->Release() would
      // not return 0.
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  IQvFileSystem* second = create();
  EXPECT_EQ(CODFileSystem::InstanceCount(), 2);
  // Taken as a base because the counter keeps its value across tests. With two instances alive,
  // releasing one leaves it unchanged; only the release of the last one adds 1.
  const uint32_t freed = CODFileSystem::FreeAllModulesCount();
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(CODFileSystem::FreeAllModulesCount(), freed);
  EXPECT_EQ(fs->Release(), 0u);
  EXPECT_EQ(CODFileSystem::FreeAllModulesCount(), freed + 1);
  EXPECT_EQ(CODFileSystem::InstanceCount(), 0);
}

// Each thread creates and releases in a loop, so the instance count can fall to 0 and rise again
// many times while other threads are creating. The module setup and teardown tied to the last
// release must stand that.
TEST_F(FrontEnd, InstancesOnSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 5; ++i) {
        void* out = nullptr;
        ASSERT_EQ(CreateODFSInstance(nullptr, &out), S_OK);
        static_cast<IQvFileSystem*>(out)->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(CODFileSystem::InstanceCount(), 0);
}

// ---- events

TEST_F(FrontEnd, DriveEventsArriveOnceEachInOrderOnTheEventThread) {
  IQvFileSystem* fs = create();
  Sink sink;
  fs->SetEventSink(&sink);
  uint32_t status = 0;
  ASSERT_EQ(select(fs, 4, 2, &status), S_FALSE);
  EXPECT_EQ(status, ODFS_MOUNT_FORMAT);
  SimDrive& blank = *sims_[2];
  // A change to the simulated drive reaches the front end only through the polls that follow it. A
  // failed ASSERT leaves just this lambda, so the later steps still run.
  const auto step = [&](const std::string& line) {
    ASSERT_TRUE(blank.apply(line)) << line;
    poll(fs, 3);
  };
  step("{\"tray\":\"open\"}");
  step("{\"eject\":true}");
  step("{\"tray\":\"close\"}");
  step("{\"insert\":\"bd-re\"}");
  // These calls go straight to the front end's listener methods instead of through the simulated
  // drive, and land in the same event queue.
  impl(fs)->OnTrayLockChanged(1);
  impl(fs)->OnTrayLockChanged(0);
  impl(fs)->OnMediumError(0x3100);
  impl(fs)->OnCheckCondition(0x0401);  // no event
  impl(fs)->OnMediumInserted(nullptr);  // no event
  step("{\"detach\":true}");
  // Eight events from ten actions: tray open 101, eject 104, tray close 102, insert 103, lock 105,
  // unlock 106, medium error 108, detach 107. The check condition and the null medium give none,
  // and a repeated or stray event would shift the list.
  ASSERT_TRUE(sink.wait_for(8)) << ::testing::PrintToString(sink.numbers());
  EXPECT_EQ(sink.numbers(), (std::vector<int32_t>{101, 104, 102, 103, 105, 106, 108, 107}));
  for (const Sink::Event& e : sink.events) EXPECT_NE(e.thread, std::this_thread::get_id());
  // Index 6 is the 108 event, which carries the error code in its first parameter.
  EXPECT_EQ(sink.events[6].p1, 0x3100);
  fs->Release();
  // The front end has dropped its references by the time the last Release returns, so the sink may
  // leave the stack.
  EXPECT_EQ(sink.refs.load(), 0);
}

TEST_F(FrontEnd, EventsWithoutSinkAreDroppedAndQueuedOnesGoWithTheObject) {
  IQvFileSystem* fs = create();
  Sink sink;
  impl(fs)->OnTrayStatusChanged(1);  // no sink: dropped when taken
  // Wait until the event thread took it (the queue is empty again) and let it pass on.
  for (int i = 0; i < 5000 && impl(fs)->QueuedEvents() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The queue is already empty when the event has been taken but not yet handed on. If the sink
  // were set in that gap, 101 could still reach it and the list below would not be just 102.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs->SetEventSink(&sink);
  impl(fs)->OnTrayStatusChanged(0);
  ASSERT_TRUE(sink.wait_for(1));
  EXPECT_EQ(sink.numbers(), (std::vector<int32_t>{102}));
  // A sink that blocks the event thread: what is queued behind it goes with the object.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  // Blocks on 103 only, so that other events pass. The promise can be set once, so a second 103
  // would throw here.
  sink.set_hook([&](int32_t event) {
    if (event != 103) return;
    entered.set_value();
    released.wait();
  });
  // A null medium gives no event, so some non-null address is passed to get 103 queued.
  impl(fs)->OnMediumInserted(reinterpret_cast<const ODFS_MEDIUM_INFO*>(&sink));
  // From here on the event thread is known to sit inside the sink, so the next two events can only
  // queue up behind it.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  impl(fs)->OnMediumEjected();
  impl(fs)->OnDriveRemoved();
  // The release runs on its own thread because it may have to wait for the event thread, which is
  // blocked until release.set_value() below. Called here directly, it could keep this thread from
  // ever getting there.
  std::thread closer([&] { fs->Release(); });
  // Gives the closer time to get into Release before the sink is let go; otherwise the queued
  // events could be delivered before the object starts to close.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  closer.join();
  const std::vector<int32_t> got = sink.numbers();
  EXPECT_EQ(std::count(got.begin(), got.end(), 104), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), 107), 0);
}

TEST_F(FrontEnd, ProgressMapping) {
  IQvFileSystem* fs = create();
  Sink sink;
  fs->SetEventSink(&sink);
  CODFileSystem* f = impl(fs);
  struct Row {
    ODFS_MEDIUM_TASK task;
    unsigned percent;
    int32_t want;  // 0: no event
  };
  // The rows run in order on one object and build on each other. Tasks 6 and 7 give no event, yet
  // their percentage is remembered: after {7, 70} the row {5, 70} is dropped as unchanged, and {5,
  // 71} is reported again as 204.
  const Row rows[] = {{0, 0, 200}, {1, 10, 201}, {2, 20, 201}, {3, 30, 203}, {4, 40, 202}, {5, 50, 204},
                      {6, 60, 0},  {7, 70, 0},   {5, 70, 0},   {5, 71, 204}, {2, 100, 201}};
  for (const Row& row : rows) {
    const size_t before = sink.numbers().size();
    // The return value is 1 whether or not an event was sent.
    EXPECT_EQ(f->OnProgressed(row.task, row.percent, 1), 1);
    const std::vector<int32_t> got = sink.numbers();
    if (row.want) {
      ASSERT_EQ(got.size(), before + 1) << row.task << " " << row.percent;
      EXPECT_EQ(got.back(), row.want);
      EXPECT_EQ(sink.events.back().p2, row.percent);
      // Progress is delivered inside the call, on the caller's thread, which is why the sink can
      // be read here without waiting.
      EXPECT_EQ(sink.events.back().thread, std::this_thread::get_id());
    } else {
      EXPECT_EQ(got.size(), before) << row.task << " " << row.percent;
    }
  }
  // A burn ended at 100; a fix-up that starts again reports its first value.
  EXPECT_EQ(f->OnStarted(0, 1), 1);
  // This value equals no percentage, so the 0 that follows counts as a change and is reported.
  f->m_lastProgress.store(0xFFFFFFFFu);
  f->OnProgressed(0, 0, 1);
  EXPECT_EQ(sink.numbers().back(), 200);
  fs->Release();
}

// Three threads take part: this one holds the drive lock, the event thread sits in the sink and
// wants that lock for the remount, and a third reports progress. Progress must get through without
// the drive lock, or a burn and a remount would block each other.
TEST_F(FrontEnd, SinkRemountsWhileAnotherThreadHoldsTheDriveLockAndReportsProgress) {
  IQvFileSystem* fs = create();
  uint32_t status = 0;
  ASSERT_EQ(select(fs, 4, 0, &status), S_OK);
  ASSERT_EQ(status, ODFS_MOUNT_READY);
  Sink sink;
  std::promise<void> remounting;
  std::atomic<uint32_t> remounted{0};
  sink.set_hook([&](int32_t event) {
    // The progress event comes through this hook as well. It must neither remount nor set the
    // promise a second time.
    if (event != 101) return;
    // Set before the remount, since RemountMedium cannot finish while the test holds the drive
    // lock.
    remounting.set_value();
    uint32_t s = 0;
    fs->RemountMedium(&s);
    remounted = s;
  });
  fs->SetEventSink(&sink);
  CODFileSystem* f = impl(fs);
  f->m_driveLock.Lock();
  f->OnTrayStatusChanged(1);
  ASSERT_EQ(remounting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto progress = std::async(std::launch::async, [f] { return f->OnProgressed(1, 42, 1); });
  // EXPECT and not ASSERT: the future's destructor waits for the call to end, so the test has to
  // go on to Unlock even when progress got stuck.
  EXPECT_EQ(progress.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  f->m_driveLock.Unlock();
  // The two events are 101 from the tray and the one for progress, which may arrive while the
  // first is still being handled.
  ASSERT_TRUE(sink.wait_for(2));
  // The event count does not tell when the remount is done, because the sink records an event
  // before it runs the hook. So the stored status is polled, for up to 5 s.
  for (int i = 0; i < 1000 && remounted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(remounted.load(), ODFS_MOUNT_READY);
  fs->SetEventSink(nullptr);
  fs->Release();
}

// Here the event thread itself drops the last reference. It cannot wait for its own end, so
// Release must return without joining it.
TEST_F(FrontEnd, LastReleaseInsideOnMoveEvent) {
  IQvFileSystem* fs = create();
  Sink sink;
  std::promise<void> done;
  sink.set_hook([&](int32_t) {
    fs->Release();
    // Reached only if Release came back on the event thread; a self-join would stop it before this
    // and the wait below would time out.
    done.set_value();
  });
  fs->SetEventSink(&sink);
  impl(fs)->OnTrayStatusChanged(1);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The delivery drops its own reference on the sink once the sink has returned.
  for (int i = 0; i < 5000 && (CODFileSystem::InstanceCount() != 0 || sink.refs.load() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The hook signals before the delivery has fully unwound, so both counts are read only after the
  // loop above.
  EXPECT_EQ(CODFileSystem::InstanceCount(), 0);
  EXPECT_EQ(sink.refs.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the detached thread ends
}

// ---- selection and mounting

TEST_F(FrontEnd, SelectionAndMountStatus) {
  IQvFileSystem* fs = create();
  uint32_t count = 0;
  ASSERT_EQ(fs->GetAvailableDrives(4, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(fs->GetAvailableDrives(4, nullptr), E_POINTER);
  char name[64];
  ASSERT_EQ(fs->GetDriveName(4, 0, name, sizeof name), S_OK);
  EXPECT_STRNE(name, "");
  // Three drives are listed, so 3 is the first index out of range.
  EXPECT_EQ(fs->GetDriveName(4, 3, name, sizeof name), E_INVALIDARG);
  uint32_t disc = 0;
  // Nothing has been selected yet, so there is no disc to describe.
  EXPECT_EQ(fs->GetCurrentDiscInfo(&disc, nullptr, nullptr, nullptr, nullptr), E_UNEXPECTED);

  struct Row {
    uint8_t selector;
    uint32_t flags, index;
    HRESULT result;
    uint32_t status;
  };
  // Each row selects anew on the same front end, so a selection must replace the one before it.
  // The flag rows repeat the row above them with one bit set: 0x04 turns the blank DVD-R, and 0x10
  // the blank BD-RE, from format to unsupported.
  const Row rows[] = {
      {4, 0, 0, S_OK, ODFS_MOUNT_READY},         // the 2.50 BD-RE volume
      {2, 0, 0, S_FALSE, ODFS_MOUNT_UNSUPPORTED},  // a BD-RE for a DVD format
      {2, 0, 1, S_FALSE, ODFS_MOUNT_FORMAT},      // a blank DVD-R
      {2, 0x04, 1, S_FALSE, ODFS_MOUNT_UNSUPPORTED},
      {4, 0, 2, S_FALSE, ODFS_MOUNT_FORMAT},      // a blank BD-RE
      {4, 0x10, 2, S_FALSE, ODFS_MOUNT_UNSUPPORTED},
  };
  for (const Row& row : rows) {
    uint32_t status = 0;
    EXPECT_EQ(select(fs, row.selector, row.index, &status, row.flags), row.result) << int(row.selector) << " " << row.index;
    EXPECT_EQ(status, row.status) << int(row.selector) << " " << row.index << " " << row.flags;
  }
  // The blank BD-RE stays mounted without a file system: all of it is free.
  uint64_t total = 0, free = 0;
  // The status pointer is optional, also when the medium still has to be formatted.
  ASSERT_EQ(select(fs, 4, 2, nullptr), S_FALSE);
  ASSERT_EQ(fs->GetTotalSize(&total), S_OK);
  ASSERT_EQ(fs->GetFreeSize(&free), S_OK);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(free, total);
  // Both start at -1, which is neither yes nor no, so an output that was not written fails the
  // checks.
  int32_t required = -1, allowed = -1;
  EXPECT_EQ(fs->CheckFormatStatus(&required, &allowed), S_OK);
  EXPECT_EQ(required, 1);
  EXPECT_EQ(allowed, 1);
  uint32_t status = 0, layers = 0;
  // Starts at 1 so that the 0 below, the revision given when there is no file system, is known to
  // have been written.
  uint16_t rev = 1;
  EXPECT_EQ(fs->GetCurrentDiscInfo(&disc, &status, &layers, &rev, nullptr), S_OK);
  EXPECT_EQ(disc, 13u);
  EXPECT_EQ(rev, 0u);
  // Index out of range, then deselection.
  EXPECT_EQ(fs->SelectDrive(4, 0, 3, nullptr, &status), E_INVALIDARG);
  // A bad index is refused before the current selection is touched.
  EXPECT_NE(impl(fs)->m_drive.get(), nullptr);
  // Index 0xFFFFFFFF deselects. It succeeds although it is out of range for any drive list.
  EXPECT_EQ(fs->SelectDrive(4, 0, 0xFFFFFFFFu, nullptr, nullptr), S_OK);
  EXPECT_EQ(impl(fs)->m_drive.get(), nullptr);
  EXPECT_EQ(impl(fs)->m_lastSelectResult, 0);
  // With no drive selected a remount has nothing to do and still succeeds.
  EXPECT_EQ(fs->RemountMedium(&status), S_OK);
  fs->Release();
}

TEST_F(FrontEnd, MountedVolumeInformation) {
  IQvFileSystem* fs = create();
  uint32_t status = 0;
  ASSERT_EQ(select(fs, 4, 0, &status), S_OK);
  uint32_t disc = 0, discStatus = 9, layers = 0;
  uint16_t rev = 0;
  uint8_t diameter = 0;
  ASSERT_EQ(fs->GetCurrentDiscInfo(&disc, &discStatus, &layers, &rev, &diameter), S_OK);
  EXPECT_EQ(disc, 13u);
  EXPECT_EQ(rev, 0x0250);
  EXPECT_EQ(layers, 1u);
  // The newer call reports the same disc type and takes null for the outputs the caller does not
  // want.
  ASSERT_EQ(fs->GetCurrentDiscInfo3(&disc, nullptr, nullptr), S_OK);
  EXPECT_EQ(disc, 13u);
  int32_t required = -1, allowed = -1;
  ASSERT_EQ(fs->CheckFormatStatus(&required, &allowed), S_OK);
  EXPECT_EQ(required, 0);
  // A volume that needs no format may still be formatted, as the medium is rewritable.
  EXPECT_EQ(allowed, 1);
  uint32_t kind = 9, av = 9;
  ASSERT_EQ(fs->GetFormatType(&kind), S_OK);
  EXPECT_EQ(kind, 1u);  // plain at 2.50: BDAV
  ASSERT_EQ(fs->GetAVFormatType(&av), S_OK);
  EXPECT_EQ(av, 0u);
  uint64_t total = 0, free = 0;
  ASSERT_EQ(fs->GetTotalSize(&total), S_OK);
  ASSERT_EQ(fs->GetFreeSize(&free), S_OK);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  uint32_t flags = 0;
  EXPECT_EQ(fs->GetAvailableWriteSpeeds(&flags), S_OK);
  uint32_t multiplier = 0, kbit = 0;
  ASSERT_EQ(fs->GetWritingSpeedInfo(0x10, &disc, &multiplier, &kbit), S_OK);
  // Flag 0x10 is 6x, and the rate follows from the disc type: 6 * 35960 = 215760 kbit/s here,
  // where the DVD-R in SpeedRows gives 6 * 11080 = 66480.
  EXPECT_EQ(multiplier, 6u);
  EXPECT_EQ(kbit, 215760u);
  // Remounting keeps the selector: ready again.
  EXPECT_EQ(fs->RemountMedium(&status), S_OK);
  EXPECT_EQ(status, ODFS_MOUNT_READY);
  fs->Release();
}

// A 2.50 BD-RE volume whose partition is recorded as rewritable (access type 3), not
// overwritable: it must be formatted for BDAV.
class RewritableAccess : public FrontEnd {
 protected:
  // Called by FrontEnd::SetUp after construction, so the override is in effect when the image is
  // made.
  std::string fixture_options() override { return "--access 3"; }
};

TEST_F(RewritableAccess, MustBeFormatted) {
  IQvFileSystem* fs = create();
  uint32_t status = 0;
  EXPECT_EQ(select(fs, 4, 0, &status), S_FALSE);
  EXPECT_EQ(status, ODFS_MOUNT_FORMAT);
  fs->Release();
}

TEST_F(FrontEnd, SpeedRows) {
  IQvFileSystem* fs = create();
  uint32_t m = 0, k = 0, d = 0;
  // The rates depend on the disc type, so without a selected drive there is no answer.
  EXPECT_EQ(fs->GetWritingSpeedInfo(1, &d, &m, &k), E_UNEXPECTED);
  ASSERT_EQ(select(fs, 2, 1, nullptr), S_FALSE);  // the blank DVD-R stays mounted
  struct Row {
    uint32_t flag, multiplier, kbit;
  };
  for (const Row& row : {Row{0x80000000u, 2, 26592}, Row{0x1, 1, 11080}, Row{0x8, 4, 44320}, Row{0x10, 6, 66480},
                         Row{0x3, 0, 0}, Row{0, 0, 0}}) {
    // The multiplier is a whole number while the rate is exact: flag 0x80000000 gives 2, but 26592
    // is 2.4 * 11080. A flag is matched as a whole, so 0x3, two speeds at once, gives zeros just
    // as 0 does, and the call still succeeds.
    ASSERT_EQ(fs->GetWritingSpeedInfo(row.flag, &d, &m, &k), S_OK);
    EXPECT_EQ(d, 3u);
    EXPECT_EQ(m, row.multiplier) << row.flag;
    EXPECT_EQ(k, row.kbit) << row.flag;
  }
  fs->Release();
}

// A volume whose information the test sets.
class FakeVolume : public CRefCountImpl, public IFileSystem {
 public:
  ODFS_REFCOUNT_FORWARDS
  ODFS_FILESYSTEM_VOLUME_INFO info{};
  // Copies the current values at each call, so a test can change info between two calls without
  // mounting again.
  ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const override {
    *out = info;
    return ODFS_SUCCESS;
  }
  // From here on the methods only satisfy the interface. Their error makes a size call that relied
  // on one of them show up.
  ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA*) const override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetVolumeInfo(const wchar_t*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CreateNewFile(const wchar_t*, unsigned, unsigned) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CreateNewDir(const wchar_t*, unsigned, unsigned) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR Remove(const wchar_t*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetNodeAttributes(const wchar_t*, ODFS_FILESYSTEM_FILE_ATTRIBUTES*, unsigned*) const override {
    return ODFS_E_NOT_IMPLEMENTED;
  }
  ODFS_ERROR SetNodeAttributes(const wchar_t*, const ODFS_FILESYSTEM_FILE_ATTRIBUTES*, unsigned*) override {
    return ODFS_E_NOT_IMPLEMENTED;
  }
  ODFS_ERROR GetUDFNodeMetadata(const wchar_t*, ODFS_FILESYSTEM_FILE_METADATA*) const override {
    return ODFS_E_NOT_IMPLEMENTED;
  }
  ODFS_ERROR GetFileObject(const wchar_t*, unsigned, IFileObject**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetDirObject(const wchar_t*, IDirObject**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR FixupVolume(unsigned, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
};

TEST_F(FrontEnd, SizesSumInSixtyFourBits) {
  IQvFileSystem* fs = create();
  ODFS_ERROR err = ODFS_SUCCESS;
  const std::string image = quarn::testing::home() + "/sizes.img";
  // Seeks to the last byte and writes it, which gives 64 blocks of 2048 bytes, 131072 in all,
  // without writing the rest.
  std::ofstream(image).seekp(2048 * 64 - 1).put(0);
  CAutoRefPtr<FileMedium> medium(new FileMedium(image, false, ODFS_MEDIUM_TYPE_BD_RE, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  CAutoRefPtr<FakeVolume> volume(new FakeVolume);
  // Medium and volume are put in place directly, with no drive selected, so the sizes come from
  // the values set below and not from a disc.
  impl(fs)->m_medium = medium.get();
  impl(fs)->m_fileSystem = volume.get();
  struct Row {
    uint32_t maximum, total, free;
    uint64_t wantTotal, wantFree;
  };
  // A foreign volume that records more blocks than the medium's maximum allows gives 0.
  for (const Row& row : {Row{1000, 800, 100, 1000 * 2048ull, 300 * 2048ull}, Row{1000, 3000, 100, 1000 * 2048ull, 0},
                         Row{0xFFFFFFF0u, 0x10, 0x20, 0xFFFFFFF0ull * 2048, 0x100000000ull * 2048}}) {
    // Free space is maximum - total + free, in blocks. Row one: 1000 - 800 + 100 = 300. Row two:
    // 1000 - 3000 + 100 is below zero and gives 0 instead of wrapping. Row three: 0xFFFFFFF0 -
    // 0x10 + 0x20 = 0x100000000, one more than 32 bits hold.
    volume->info.uMaximumBlocks = row.maximum;
    volume->info.uTotalBlocks = row.total;
    volume->info.uFreeBlocks = row.free;
    // free starts at 1 so that the 0 of the second row cannot pass unwritten.
    uint64_t total = 0, free = 1;
    ASSERT_EQ(fs->GetTotalSize(&total), S_OK);
    ASSERT_EQ(fs->GetFreeSize(&free), S_OK);
    EXPECT_EQ(total, row.wantTotal);
    EXPECT_EQ(free, row.wantFree) << row.total;
  }
  // Taken out again before the release, so the object closes with nothing mounted.
  impl(fs)->m_fileSystem = nullptr;
  impl(fs)->m_medium = nullptr;
  fs->Release();
}

TEST(FrontEndRules, WritabilityTable) {
  struct Row {
    uint32_t type;
    uint8_t selector;
    uint32_t flags, discStatus;
    uint8_t erasable, protection;
    HRESULT want;
    uint32_t status;  // after the check (0: untouched)
  };
  // Result 0 means usable as it is and leaves the status alone; 1 means format first and comes
  // with status 4; E_FAIL comes with a reason. Type 0x43 shows it: disc status 0 gives 1, disc
  // status 2 gives 0, and the same with protection set fails with 5. Each flag bit shuts out one
  // type: 0x01 for 0x12, 0x02 for 0x13, 0x04 for 0x11, 0x10 for 0x43, 0x20 for 0x41.
  const Row rows[] = {
      {0x11, 2, 0, 0, 0, 0, 1, 4},       {0x11, 2, 0x04, 0, 0, 0, E_FAIL, 1}, {0x11, 2, 0, 1, 0, 0, E_FAIL, 1},
      {0x11, 4, 0, 0, 0, 0, E_FAIL, 1},  {0x15, 1, 0, 0, 0, 0, 1, 4},         {0x12, 3, 0, 2, 0, 0, 0, 0},
      {0x12, 3, 0, 2, 0, 1, E_FAIL, 5},  {0x12, 3, 0x01, 2, 0, 0, E_FAIL, 1}, {0x13, 1, 0, 2, 1, 0, 0, 0},
      {0x13, 1, 0, 2, 0, 0, E_FAIL, 2},  {0x13, 1, 0x02, 2, 1, 0, E_FAIL, 1}, {0x13, 1, 0, 2, 1, 2, E_FAIL, 5},
      {0x14, 2, 0, 1, 1, 0, 1, 4},       {0x14, 2, 0, 1, 0, 0, E_FAIL, 2},    {0x14, 4, 0, 1, 1, 0, E_FAIL, 1},
      {0x41, 4, 0, 0, 0, 0, 1, 4},       {0x41, 4, 0, 2, 0, 0, E_FAIL, 5},    {0x41, 4, 0, 1, 0, 0, 0, 0},
      {0x41, 4, 0, 1, 0, 1, E_FAIL, 5},  {0x41, 4, 0x20, 0, 0, 0, E_FAIL, 1}, {0x43, 4, 0, 0, 1, 0, 1, 4},
      {0x43, 4, 0, 2, 1, 0, 0, 0},       {0x43, 4, 0, 2, 1, 1, E_FAIL, 5},    {0x43, 2, 0, 2, 1, 0, E_FAIL, 1},
      {0x43, 4, 0x10, 2, 1, 0, E_FAIL, 1}, {0x1A, 2, 0, 2, 1, 0, E_FAIL, 1},
  };
  for (const Row& row : rows) {
    ODFS_MEDIUM_INFO info{};
    info.eMediumType = row.type;
    info.eStatus = row.discStatus;
    info.bErasable = row.erasable;
    info.bWriteProtection = row.protection;
    // Starts at 0 because a result of 0 must leave it untouched.
    uint32_t status = 0;
    EXPECT_EQ(CODFileSystem::IsWritableMedium(row.selector, row.flags, info, &status), row.want)
        << std::hex << row.type << " " << int(row.selector) << " " << row.flags;
    EXPECT_EQ(status, row.status) << std::hex << row.type << " " << int(row.selector) << " " << row.flags;
  }
}

TEST(FrontEndRules, UsableWithoutFormatTable) {
  struct Row {
    uint32_t type;
    uint8_t selector;
    uint16_t revision;
    uint32_t access;
    uint8_t layout;
    HRESULT want;
  };
  // The third outcome beside 0, usable, and 1, format first: the volume does not fit the selector
  // and a format is not offered either.
  const HRESULT X = E_UNEXPECTED;
  // The answer depends on all inputs together. For type 0x43 under selector 4, revision 0x0250
  // with access 4 is usable, while access 3 or revision 0x0260 needs a format. For 0x13 under
  // selector 3, revision 0x0200 is usable only with layout flag 0x20. Type 0x41 must have 0x0260
  // with access 0; its other rows give X, not 1.
  const Row rows[] = {
      {0x11, 1, 0x0102, 4, 0, 1},    {0x11, 4, 0x0102, 4, 0, X},    {0x12, 3, 0x0200, 4, 0, 0},
      {0x12, 3, 0x0250, 4, 0, 0},    {0x12, 3, 0x0102, 4, 0, 1},    {0x12, 2, 0x0250, 4, 0, 0},
      {0x12, 2, 0x0200, 4, 0, 1},    {0x12, 1, 0x0200, 4, 0, 0},    {0x12, 1, 0x0250, 4, 0, 1},
      {0x12, 4, 0x0250, 4, 0, X},    {0x13, 3, 0x0250, 4, 0, 0},    {0x13, 3, 0x0200, 4, 0x20, 0},
      {0x13, 3, 0x0200, 4, 0, 1},    {0x13, 2, 0x0250, 4, 0, 0},    {0x13, 2, 0x0200, 4, 0x20, 1},
      {0x13, 1, 0x0200, 4, 0x20, 0}, {0x13, 1, 0x0200, 4, 0, 1},    {0x13, 4, 0x0250, 4, 0, X},
      {0x14, 3, 0x0250, 4, 0, X},    {0x41, 4, 0x0260, 0, 0, 0},    {0x41, 4, 0x0250, 0, 0, X},
      {0x41, 4, 0x0260, 4, 0, X},    {0x43, 4, 0x0250, 4, 0, 0},    {0x43, 4, 0x0250, 3, 0, 1},
      {0x43, 4, 0x0260, 4, 0, 1},    {0x43, 2, 0x0250, 4, 0, X},    {0x1A, 2, 0x0250, 4, 0, X},
  };
  for (const Row& row : rows) {
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    v.wUDFRevision = row.revision;
    v.uAccessType = row.access;
    v.byLayoutFlags = row.layout;
    EXPECT_EQ(CODFileSystem::IsUsableWithoutFormat(row.selector, row.type, v), row.want)
        << std::hex << row.type << " " << int(row.selector) << " " << row.revision << " " << row.access;
  }
}

TEST(FrontEndRules, DiscTypesAndMediumErrors) {
  const std::pair<uint32_t, uint32_t> types[] = {
      {0, 16},   {0x08, 8},  {0x10, 8},  {0x40, 8},  {0x50, 8},  {0x09, 1},  {0x0A, 2},  {0x11, 3},
      {0x12, 7}, {0x13, 4},  {0x14, 4},  {0x17, 4},  {0x15, 9},  {0x16, 10}, {0x1A, 6},  {0x2A, 6},
      {0x1B, 5}, {0x2B, 11}, {0x41, 12}, {0x42, 12}, {0x43, 13}, {0x51, 14}, {0x58, 14}, {0x53, 15},
      {0x5A, 15}, {0x44, 0}, {0xFFFF, 0}};
  // Types missing from the mapping, such as 0x44 and 0xFFFF, give 0, whereas type 0 itself gives
  // 16.
  for (const auto& [type, disc] : types) EXPECT_EQ(odfs_front_end::DiscTypeOf(type), disc) << std::hex << type;
  using odfs_front_end::StatusOfMediumError;
  EXPECT_EQ(StatusOfMediumError(ODFS_E_NO_MEDIUM, true), ODFS_MOUNT_NO_DISC);
  EXPECT_EQ(StatusOfMediumError(ODFS_E_UNSUPPORTED_MEDIUM, true), ODFS_MOUNT_UNSUPPORTED);
  // WRITE PROTECTED (27h) under three sense keys and two qualifiers.
  for (uint32_t key : {2u, 5u, 7u}) {
    // The shift binds tighter than the or, so the sense key lands in bits 16 to 19: key 5 makes
    // 0x87E52700. Only the 27h in bits 8 to 15 decides; key and qualifier may vary.
    EXPECT_EQ(StatusOfMediumError(0x87E02700u | key << 16, true), ODFS_MOUNT_PROTECTED) << key;
    EXPECT_EQ(StatusOfMediumError(0x87E02701u | key << 16, true), ODFS_MOUNT_PROTECTED) << key;
    // The same code with false as the second argument is merely unreadable.
    EXPECT_EQ(StatusOfMediumError(0x87E02700u | key << 16, false), ODFS_MOUNT_UNREADABLE) << key;
  }
  // Key 5 again, but code 30h instead of 27h, so it is not taken for write protection.
  EXPECT_EQ(StatusOfMediumError(0x87E53000u, true), ODFS_MOUNT_UNREADABLE);
}

// ---- files and directories

class Files : public FrontEnd {
 protected:
  // Each test starts with the metadata volume mounted. The status is checked as well, because a
  // file call on an unmounted volume fails with E_UNEXPECTED and would hide the cause.
  void SetUp() override {
    FrontEnd::SetUp();
    fs_ = create();
    uint32_t status = 0;
    ASSERT_EQ(select(fs_, 4, 0, &status), S_OK);
    ASSERT_EQ(status, ODFS_MOUNT_READY);
  }
  void TearDown() override {
    // The front end goes before the drives it uses. fs_ is still null when SetUp failed before
    // creating it.
    if (fs_) fs_->Release();
    FrontEnd::TearDown();
  }
  // Opens, writes once and closes. An error from the open is handed back as it is, so tests can
  // compare it; the number of bytes written is not checked here.
  HRESULT put(const std::string& path, const std::string& data, uint32_t flags = QV_FILE_CREATE) {
    IQvFileObject* f = nullptr;
    const HRESULT r = fs_->GetFileObject(path.c_str(), flags, &f);
    if (r != S_OK) return r;
    uint32_t written = 0;
    const HRESULT w = f->Write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), &written);
    f->Release();
    return w;
  }
  std::string get(const std::string& path) {
    IQvFileObject* f = nullptr;
    if (fs_->GetFileObject(path.c_str(), 0, &f) != S_OK) return "<none>";
    uint64_t size = 0;
    f->GetSize(&size);
    std::string out(size, 0);
    uint32_t read = 0;
    f->Read(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(size), &read);
    f->Release();
    // Cut to what was really read, so a short read shows up as a shorter string and not as
    // trailing zeros.
    out.resize(read);
    return out;
  }
  std::vector<std::string> list(const std::string& path) {
    IQvDirObject* d = nullptr;
    std::vector<std::string> out;
    if (fs_->GetDirObject(path.c_str(), 0, &d) != S_OK) return {"<none>"};
    char name[512];
    while (d->GetNext(name, sizeof name) == S_OK) out.push_back(name);
    d->Release();
    std::sort(out.begin(), out.end());
    return out;
  }
  IQvFileSystem* fs_ = nullptr;
};

TEST_F(Files, FilesAndDirectoriesByPath) {
  IQvDirObject* d = nullptr;
  ASSERT_EQ(static_cast<uint32_t>(fs_->GetDirObject("\\BDAV", 0, &d)) >> 24, 0x87u);  // the file system's error
  // Flag 1 creates the directory that the same call with flag 0 has just failed to find.
  ASSERT_EQ(fs_->GetDirObject("\\BDAV", 1, &d), S_OK);
  d->Release();
  ASSERT_EQ(put("\\BDAV\\INFO.BDV", "info"), S_OK);
  EXPECT_EQ(get("\\BDAV\\INFO.BDV"), "info");
  IQvFileObject* f = nullptr;
  // The create flag does not help when the path names the other kind of node: a directory is not
  // opened as a file, nor a file as a directory.
  EXPECT_EQ(fs_->GetFileObject("\\BDAV", 1, &f), E_INVALIDARG);
  EXPECT_EQ(fs_->GetDirObject("\\BDAV\\INFO.BDV", 1, &d), E_INVALIDARG);
  EXPECT_EQ(static_cast<uint32_t>(fs_->GetFileObject("\\BDAV\\MISSING", 0, &f)) >> 24, 0x87u);
  EXPECT_EQ(fs_->GetFileObject(nullptr, 0, &f), E_POINTER);
  // Positions and sizes.
  ASSERT_EQ(fs_->GetFileObject("\\BDAV\\INFO.BDV", 0, &f), S_OK);
  uint64_t pos = 0;
  // The end of the four bytes of "info" is position 4.
  EXPECT_EQ(f->SetPosition(0, QV_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(f->SetPosition(0, QV_SEEK_SET, nullptr), E_POINTER);
  EXPECT_EQ(f->GetSize(nullptr), E_POINTER);
  f->Release();
  // A stream file, real-time.
  ASSERT_EQ(fs_->GetDirObject("\\BDAV\\STREAM", 1, &d), S_OK);
  d->Release();
  // 70000 bytes fill 34 blocks of 2048 and part of a 35th, so the data spans many blocks and ends
  // inside one.
  ASSERT_EQ(put("\\BDAV\\STREAM\\00001.m2ts", std::string(70000, 'x'), QV_FILE_CREATE | QV_FILE_WRITE | QV_FILE_REALTIME),
            S_OK);
  EXPECT_EQ(get("\\BDAV\\STREAM\\00001.m2ts").size(), 70000u);
  // The listing ends with 1 and starts again after Rewind.
  ASSERT_EQ(fs_->GetDirObject("\\BDAV", 0, &d), S_OK);
  char name[64];
  std::vector<std::string> names;
  while (d->GetNext(name, sizeof name) == S_OK) names.push_back(name);
  // The loop has already met the end once; asking again must give the same answer.
  EXPECT_EQ(d->GetNext(name, sizeof name), S_FALSE);
  EXPECT_EQ(d->Rewind(), S_OK);
  ASSERT_EQ(d->GetNext(name, sizeof name), S_OK);
  // Compared before the sort below, while the first element is still the first name the listing
  // gave.
  EXPECT_EQ(name, names.front());
  EXPECT_EQ(d->GetNext(nullptr, 4), E_POINTER);
  d->Release();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"INFO.BDV", "STREAM"}));
  // Removal, and the fix-up through FinishWriting.
  EXPECT_EQ(fs_->Remove("\\BDAV\\INFO.BDV"), S_OK);
  EXPECT_EQ(list("\\BDAV"), (std::vector<std::string>{"STREAM"}));
  EXPECT_EQ(fs_->FinishWriting(4), S_OK);
}

TEST_F(Files, PathsAreUtf8WithoutLocale) {
  // The test sets no locale, so the conversion has to decode UTF-8 by itself. The two names cover
  // two-byte and three-byte characters.
  ASSERT_EQ(put("\\caf\xC3\xA9", "1"), S_OK);
  ASSERT_EQ(put("\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "2"), S_OK);
  EXPECT_EQ(list("\\"), (std::vector<std::string>{"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}));
  EXPECT_EQ(get("\\caf\xC3\xA9"), "1");
  // A bad byte refuses the whole path: "\ONE" and its contents stay.
  IQvDirObject* d = nullptr;
  ASSERT_EQ(fs_->GetDirObject("\\ONE", 1, &d), S_OK);
  d->Release();
  ASSERT_EQ(put("\\ONE\\KEEP", "k"), S_OK);
  // If the path were cut at the bad byte, "\ONE\" would be left and the call could hit the
  // directory itself.
  EXPECT_EQ(fs_->Remove("\\ONE\\\xFF"), E_INVALIDARG);
  EXPECT_EQ(fs_->Rename("\\ONE\\\xFF", "\\ONE\\X"), E_INVALIDARG);
  EXPECT_EQ(list("\\ONE"), (std::vector<std::string>{"KEEP"}));
  // 1023 characters are a path; 1024 are refused before the file system is asked.
  std::wstring w;
  // The backslash counts: 1 + 1022 = 1023 characters pass, 1 + 1023 = 1024 do not.
  EXPECT_TRUE(odfs_front_end::PathToWide(("\\" + std::string(1022, 'a')).c_str(), w));
  EXPECT_EQ(w.size(), 1023u);
  EXPECT_FALSE(odfs_front_end::PathToWide(("\\" + std::string(1023, 'a')).c_str(), w));
  EXPECT_EQ(fs_->Remove(("\\" + std::string(1023, 'a')).c_str()), E_INVALIDARG);
  EXPECT_NE(fs_->Remove(("\\" + std::string(1022, 'a')).c_str()), E_INVALIDARG);  // the file system's answer
  // The replacement character is valid input, so the converter must not take it for the mark of a
  // decoding error.
  EXPECT_TRUE(odfs_front_end::PathToWide("\\\xEF\xBF\xBD", w));  // U+FFFD written as such
}

TEST_F(Files, NamesHandedBackAreTerminated) {
  ASSERT_EQ(put("\\ABCDE", "x"), S_OK);
  IQvDirObject* d = nullptr;
  ASSERT_EQ(fs_->GetDirObject("\\", 0, &d), S_OK);
  char name[8];
  // Filled with 'z' so that a missing terminator cannot be hidden by zeros already there.
  std::memset(name, 'z', sizeof name);
  EXPECT_EQ(d->GetNext(name, 5), E_INVALIDARG);  // fills it exactly: refused, empty
  EXPECT_EQ(name[0], 0);
  // Starts the listing over, so the next call gets the same name wherever the refused one left the
  // position.
  d->Rewind();
  std::memset(name, 'z', sizeof name);
  // Five characters and the terminator need exactly 6 bytes.
  EXPECT_EQ(d->GetNext(name, 6), S_OK);
  EXPECT_STREQ(name, "ABCDE");
  d->Release();
  char text[4];
  EXPECT_FALSE(odfs_front_end::WideToText(L"\x65E5", text, 3));  // three bytes need four
  EXPECT_TRUE(odfs_front_end::WideToText(L"\x65E5", text, 4));
  EXPECT_STREQ(text, "\xE6\x97\xA5");
}

TEST_F(Files, RenameKeepsTheDirectoryAndRefusesBadNames) {
  IQvDirObject* d = nullptr;
  ASSERT_EQ(fs_->GetDirObject("\\A", 1, &d), S_OK);
  d->Release();
  ASSERT_EQ(put("\\A\\OLD", "o"), S_OK);
  // The new name must be a path too; a bare name is refused. The next two fail on the last part of
  // the path: empty, then 300 characters long, although that path is well below the 1023 limit.
  EXPECT_EQ(fs_->Rename("\\A\\OLD", "NEW"), E_INVALIDARG);
  EXPECT_EQ(fs_->Rename("\\A\\OLD", "\\A\\"), E_INVALIDARG);
  EXPECT_EQ(fs_->Rename("\\A\\OLD", ("\\A\\" + std::string(300, 'n')).c_str()), E_INVALIDARG);
  EXPECT_EQ(fs_->Rename("\\A\\OLD", nullptr), E_POINTER);
  // None of the refused calls has touched the node.
  EXPECT_EQ(list("\\A"), (std::vector<std::string>{"OLD"}));
  // A new path in another directory renames the node inside its own.
  ASSERT_EQ(fs_->Rename("\\A\\OLD", "\\B\\NEW"), S_OK);
  EXPECT_EQ(list("\\A"), (std::vector<std::string>{"NEW"}));
  EXPECT_EQ(get("\\A\\NEW"), "o");
}

TEST_F(Files, NothingMountedIsUnexpected) {
  // Deselecting undoes the mount made by SetUp, while the front end itself stays alive for the
  // calls below and for TearDown.
  ASSERT_EQ(fs_->SelectDrive(4, 0, 0xFFFFFFFFu, nullptr, nullptr), S_OK);
  IQvFileObject* f = nullptr;
  IQvDirObject* d = nullptr;
  EXPECT_EQ(fs_->GetFileObject("\\X", 1, &f), E_UNEXPECTED);
  EXPECT_EQ(fs_->GetDirObject("\\X", 1, &d), E_UNEXPECTED);
  EXPECT_EQ(fs_->Rename("\\X", "\\Y"), E_UNEXPECTED);
  EXPECT_EQ(fs_->Remove("\\X"), E_UNEXPECTED);
  EXPECT_EQ(fs_->FinishWriting(4), E_UNEXPECTED);
  // Unlike FinishWriting, a fix-up with nothing mounted counts as done.
  EXPECT_EQ(fs_->FixupVolume(4), S_OK);
}

}  // namespace
