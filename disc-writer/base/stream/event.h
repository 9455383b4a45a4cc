// The move engine's events in the style of Win32 event objects, and the handle records that
// threads, files and events are reached by.
//
// A handle record (QvHandle) has a kind and an object: 0 file (QvFileHandle), 1 thread
// (CThreadImpl), 2 a record that closing leaves alone, 3 event (CEvent). CloseHandle closes
// what the kind says and frees the record. (The Win32 emulation layer's file handles of
// win32/ are records of their own, closed by its CloseHandle(HANDLE).)
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr int32_t WAIT_TIMEOUT = 258;

enum QvHandleKind : int32_t { QV_HANDLE_FILE = 0, QV_HANDLE_THREAD = 1, QV_HANDLE_NONE = 2, QV_HANDLE_EVENT = 3 };

struct QvHandle {
  int32_t kind;
  void* object;
};

// The object of a file record: a buffered stream and a descriptor, each closed with it.
struct QvFileHandle {
  FILE* stream;
  int fd;
};

// An event: a mutex, a condition on the host's monotonic clock, the signalled flag and the
// manual-reset flag. Every operation runs under the event's own mutex.
struct CEvent {
  explicit CEvent(bool manualReset = false);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // Sets the flag and wakes one waiter; false (with the last error set) when a call failed.
  bool Signal();
  bool Reset();
  // Waits until the flag is set or `milliseconds` have passed (INFINITE: no limit); a wake-up
  // of the condition without the flag waits on. 0 when signalled (an auto-reset event is
  // cleared by the wait that consumes it), WAIT_TIMEOUT on time-out, -1 when the mutex
  // cannot be taken (its error becomes the thread's last error) or the wait fails otherwise.
  int32_t Wait(uint32_t milliseconds);

  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  uint8_t m_signalled = 0;
  uint8_t m_manualReset = 0;
};

// A kind-3 record with a new auto-reset, unsignalled event (the argument is not used); null
// when it cannot be had.
QvHandle* CreateEvent(int32_t unused);

typedef uint32_t (*QvThreadProc)(void* argument);

// The object behind a thread handle. It frees itself when both its thread has returned and its
// handle has been closed (Detach), whichever comes second. The thread can be joined before the
// handle is closed; a handle closed unjoined detaches the thread, so its resources go back.
class CThreadImpl {
 public:
  CThreadImpl(QvThreadProc proc, void* argument, QvHandle* owner);
  CThreadImpl(const CThreadImpl&) = delete;
  CThreadImpl& operator=(const CThreadImpl&) = delete;

  bool Start();
  // The thread's id, 0 once its function has returned.
  pthread_t ThreadId();
  // Waits for the thread's end (at once when it was joined already).
  void Join();
  // Gives up the handle's claim: called once, by CloseHandle.
  void Detach();

 private:
  friend QvHandle* CreateThread(QvThreadProc proc, void* argument, pthread_t* threadId);
  ~CThreadImpl() = default;
  static void* pthreadProc(void* self);

  pthread_t m_thread{};
  QvThreadProc m_proc;
  void* m_argument;
  std::mutex m_guard;
  QvHandle* m_owner;  // null once the handle is closed
  bool m_returned = false;
  bool m_joined = false;
  bool m_detached = false;
};

// Starts proc(argument) on a thread of its own: a kind-1 record owning a CThreadImpl; its id in
// *threadId (when given). Null, with the last error set to the system's error, when the thread
// cannot be made.
QvHandle* CreateThread(QvThreadProc proc, void* argument, pthread_t* threadId);

// Kind 0 closes the stream and the descriptor, kind 1 detaches the thread, kind 2 is left
// alone; every record but kind 2 is freed. Null is ignored.
int CloseHandle(QvHandle* record);

// A handle record and what it waits for: made with a kind-3 record of its own around a new
// CEvent, or taking over a record the move engine made (a thread's, from CreateThread), which
// its destructor closes as CloseHandle does.
class CAMEvent {
 public:
  CAMEvent();
  explicit CAMEvent(int32_t unused);
  explicit CAMEvent(QvHandle* handle);
  virtual ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  // Kind 3: true when the event was signalled in time; kind 1: joins the thread (the time is
  // not used), true; any other kind or no object: true at once.
  bool Wait(uint32_t milliseconds);
  bool Signal();
  bool Reset();
  QvHandle* Handle() const { return m_handle; }

 private:
  QvHandle* m_handle;
};
