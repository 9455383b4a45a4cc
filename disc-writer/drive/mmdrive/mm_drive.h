// The one implementation of the drive object, and its polling thread.
//
// Locks, in the order they are taken: the thread lock (the polling thread's object), the
// controller lock (the controller pointer and every command through it; shared with the drive's
// media), the listener lock (the listener list, the dispatch cursors and the calls in progress).
// The polling thread takes neither the thread lock nor the CThread operations that a joiner
// holds locked, so a stop from another thread never waits for a thread that waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_thread.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/mmdrive/mmdrive.h"

class CMMDrive;

class CDriveEventThread : public CThread {
 public:
  CDriveEventThread(CMMDrive* drive, ODFS_ERROR& err);
  ~CDriveEventThread() override;
  uint32_t ThreadProc() override;

  // Any thread, the polling thread included.
  void AskToStop() { m_stop.store(true); }
  bool Stopping() { return m_stop.load() || IsTerminated(); }
  bool IsRunning() const { return m_running.load(); }
  void MarkRunning() { m_running.store(true); }
  // Whether the calling thread is this one.
  bool IsCurrent() const { return m_threadId.load() == std::this_thread::get_id(); }

 private:
  std::string m_id;
  std::atomic<std::thread::id> m_threadId{};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
};

class CMMDrive : public CRefCountImpl, public IMMDriveInternal {
 public:
  enum MediumState : uint32_t { kNoMedium = 0, kMediumPresent = 1, kMediumChanging = 2 };
  // The wait between checks while polling is off.
  static constexpr unsigned kIdleCheckMilliseconds = 500;
  // GetMedium's wait for a changing medium: steps of half a second.
  static constexpr int kMediumWaitSteps = 59;

  CMMDrive(const char* id, ODFS_ERROR& err);
  ~CMMDrive() override;
  // The count changes under a lock of its own, and the object is destroyed once: when the count
  // first reaches 0 (a reference taken afterwards, by a poll still running, destroys nothing when
  // it goes). Released elsewhere, the last reference destroys the object there, after its polling
  // thread was stopped and joined. Released on the polling thread (by a listener, or with a medium
  // the poll made), the poll in progress still uses the object: the thread destroys it when the
  // poll is over, and ends.
  long AddRef() override;
  long Release() override;
  void SetKeepAliveAtZeroReference(unsigned char keep) override;

  ODFS_ERROR GetDriveInfo(ODFS_MMDRIVE_INFO* info) override;
  ODFS_ERROR GetAvailableWriteSpeeds(unsigned* speeds, unsigned capacity, unsigned* count) override;
  unsigned GetEventPollingInterval() override { return m_interval.load(); }
  unsigned SetEventPollingInterval(unsigned milliseconds) override;
  ODFS_ERROR RegisterEventListener(IMMDriveEventListener* listener) override;
  ODFS_ERROR UnregisterEventListener(IMMDriveEventListener* listener) override;
  ODFS_ERROR StartEventThread() override;
  ODFS_ERROR StopEventThread() override;
  ODFS_ERROR IsEventThreadActive(unsigned char* active) override;
  ODFS_ERROR SetEventThreadPriority(int) override { return ODFS_SUCCESS; }
  ODFS_ERROR GetEventThreadPriority(int*) override { return ODFS_SUCCESS; }
  ODFS_ERROR EnableEventPolling(unsigned char enable) override;
  ODFS_ERROR LockDeviceController() override;
  ODFS_ERROR ReleaseDeviceController() override;
  ODFS_ERROR OpenTray(unsigned char open) override;
  ODFS_ERROR IsTrayOpened(unsigned char* opened) override;
  ODFS_ERROR LockTray(unsigned char lock) override;
  ODFS_ERROR IsTrayLocked(unsigned char* locked) override;
  ODFS_ERROR AcquireExclusiveAccess(unsigned char acquire) override;
  ODFS_ERROR HasExclusiveAccess(unsigned char* has) override;
  ODFS_ERROR SetAutomaticWriteReallocation(unsigned char enable) override;
  ODFS_ERROR GetAutomaticWriteReallocation(unsigned char* enabled) override;
  ODFS_ERROR GetMedium(unsigned char readOnly, IMedium** medium) override;

  // One poll: the drive's condition, and the notifications it calls for. ODFS_E_DRIVE_INVALIDATED
  // once the drive is gone, which ends the polling thread.
  ODFS_ERROR OnTimerEvent();
  // The polling thread let go of the last reference during a poll: the thread destroys it.
  bool DestroyAfterPoll() const { return m_destroyAfterPoll.load(); }
  // A thread exists, the interval is neither 0 nor 0xFFFFFFFF and the polls are not disabled.
  bool IsPollingActivated();
  MediumState GetMediumState() const { return static_cast<MediumState>(m_mediumState.load()); }

  // The notification senders.
  void OnTrayStatusChanged(unsigned char opened);
  void OnDriveRemoved();
  void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE code);
  void OnMediumInserted(const ODFS_MEDIUM_INFO* info);
  void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE code);
  void OnMediumEjected();

  // The polling thread's part.
  void WaitForNextPoll(CDriveEventThread& thread, unsigned interval);
  const std::string& GetUniqueID() const { return m_id; }

 private:
  enum Kind { kTray, kRemoved, kCondition, kInserted, kError, kEjected, kKinds };
  struct Call {
    IMMDriveEventListener* listener;
    std::thread::id thread;
  };

  // Whether the caller is this drive's polling thread.
  bool OnPollingThread() const;
  ODFS_ERROR Poll();
  ODFS_ERROR GetDriveInfoInternal();
  ODFS_ERROR GetAutomaticWriteReallocationInternal(unsigned char* enabled);
  ODFS_ERROR Invalidated(const std::string& operation);
  void Failed(const std::string& operation, ODFS_ERROR err);
  template <class Notification>
  void Notify(Kind kind, Notification notification);
  void WakePoll();
  void EndThreadForDestruction();

  ODFS::CMyLock m_controllerLock;
  std::mutex m_listenerLock;
  std::condition_variable m_callReturned;
  ODFS::CMyLock m_threadLock;
  std::string m_id;
  CDeviceController* m_controller = nullptr;
  ODFS::CMyList<IMMDriveEventListener*> m_listeners;
  std::vector<Call> m_calls;  // calls in progress, on any thread
  SDeviceDetail m_detail{};
  SDeviceCondition m_previous{};
  std::unique_ptr<CDriveEventThread> m_thread;
  std::atomic<uint32_t> m_mediumState{kNoMedium};
  std::atomic<unsigned char> m_pollGate{1};
  std::atomic<unsigned char> m_awre{1};
  ODFS::POSITION m_cursors[kKinds] = {};
  ODFS_MMDRIVE_INFO m_info{};
  std::atomic<uint32_t> m_disableCount{0};
  std::atomic<uint32_t> m_interval{500};
  std::atomic<bool> m_destroyAfterPoll{false};
  std::mutex m_refLock;
  bool m_dying = false;       // the count reached 0 once
  unsigned char m_keepAlive = 0;
  // The wait between polls, ended early by a stop or a new interval.
  std::mutex m_pollLock;
  std::condition_variable m_pollWake;
  uint64_t m_pollGeneration = 0;
};
