// The writer of one image track: a thread that takes filled packet buffers from the fill queue,
// writes each through the medium's packet access and gives it back to the free queue. After a
// failed write it writes nothing more but still gives the buffers back; its result is the
// first failure. The argument (queues, buffers, result and state) outlives the thread: the
// burn stops and joins the thread before it destroys them.
#pragma once

#include <atomic>
#include <cstdint>

#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/odfs_thread.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/burn/burning_queue.h"
#include "disc-writer/drive/media/medium_interfaces.h"

struct BURNING_THREAD_ARG {
  // 32 MiB of one-packet buffers in the free queue (fewer when memory runs out first).
  static constexpr uint64_t kPoolBytes = 0x2000000;

  BURNING_THREAD_ARG(IMediumPacketAccess* access, unsigned packetLength);

  CAutoRefPtr<IMediumPacketAccess> packetAccess;
  const unsigned packetLength;
  SharedBuffer<BURNING_BUFFER> freeQueue;
  SharedBuffer<BURNING_BUFFER> fillQueue;
  std::atomic<ODFS_ERROR> result{ODFS_SUCCESS};
  std::atomic<uint32_t> state{BURNING_STATE_ENDED};
  uint32_t buffers = 0;  // made into the free queue
};

class CBurningThread : public CThread {
 public:
  // How long the writer waits for data before it looks for a stop request again.
  static constexpr uint32_t kFillWaitMilliseconds = 100;

  explicit CBurningThread(BURNING_THREAD_ARG* arg) : CThread(arg) {}
  ~CBurningThread() override;
  uint32_t ThreadProc() override;
  // Asks the writer to end, ends its wait for data at once, and waits for it.
  void StopAndJoin();

 private:
  BURNING_THREAD_ARG& Arg() { return *static_cast<BURNING_THREAD_ARG*>(m_param); }
};
