/*
 * Fills the pool of packet buffers and runs the writer loop that takes each buffer from the fill
 * queue to the disc and back to the free queue. The loop ends on a stop request, and interrupting
 * the fill queue keeps that stop from waiting out a timeout.
 */
#include "disc-writer/drive/burn/burning_thread.h"

BURNING_THREAD_ARG::BURNING_THREAD_ARG(IMediumPacketAccess* access, unsigned length)
    : packetAccess(access), packetLength(length) {
  const uint64_t bytes = static_cast<uint64_t>(length) * ODFS_SECTOR_SIZE;
  // At 64 KiB a packet this gives 0x2000000 / 0x10000 = 512 buffers; a length of 0 gives none.
  const uint64_t wanted = bytes ? kPoolBytes / bytes : 0;
  for (uint64_t i = 0; i < wanted; ++i) {
    BURNING_BUFFER b;
    b.data.reset(new (std::nothrow) CSectorBuffer(length));
    if (!b.data || b.data->GetCount() != length) break;
    freeQueue.set(std::move(b));
    ++buffers;
  }
}

CBurningThread::~CBurningThread() { StopAndJoin(); }

void CBurningThread::StopAndJoin() {
  Stop();
  Arg().fillQueue.interrupt();
  Join();
}

uint32_t CBurningThread::ThreadProc() {
  BURNING_THREAD_ARG& arg = Arg();
  arg.state.store(BURNING_STATE_IDLE);
  while (!IsTerminated()) {
    BURNING_BUFFER b;
    if (!arg.fillQueue.get(b, kFillWaitMilliseconds, &arg.state)) continue;
    if (arg.result.load() == ODFS_SUCCESS) {
      const ODFS_ERROR err = arg.packetAccess->WritePacket(b.uLBA, b.data->GetData(), ODFS_ACCESS_DIRECT, 0);
      if (err != ODFS_SUCCESS) arg.result.store(err);
    }
    b.uLBA = 0xFFFFFFFFu;
    arg.freeQueue.set(std::move(b));
    arg.state.store(BURNING_STATE_IDLE);
  }
  arg.state.store(BURNING_STATE_ENDED);
  // Nobody waits for a buffer from a writer that has ended.
  arg.freeQueue.interrupt();
  return arg.result.load();
}
