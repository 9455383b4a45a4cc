#include "usb-driver-proxy/driver/stream_control.h"

#include <algorithm>
#include <cstring>

#include "usb-driver-proxy/driver/device.h"
#include "platform/driver-protocol/protocol.h"

namespace usb_driver {

StreamControlThread::StreamControlThread(uint64_t key, int sock, DeviceSlot& device)
    : ProxyThread(key, kStreamControl, sock, device) {}

StreamControlThread::~StreamControlThread() { StopAndJoin(); }

bool StreamControlThread::on_start() {
  for (auto& r : read_ahead_) r.reset();
  for (auto& s : segments_) s.reset();
  return true;
}

void StreamControlThread::on_end() {
  for (auto& r : read_ahead_) r.reset();
  for (auto& s : segments_) s.reset();
}

int32_t StreamControlThread::NewSegment(Stream s, char* name) {
  EndReadAhead(s);
  segments_[s].reset();
  auto seg = std::make_unique<SharedMemoryServer>();
  if (seg->InitializeSharedMemory() != 0) return kResultNoManager;
  std::strncpy(name, seg->name().c_str(), kSegmentNameSize - 1);
  segments_[s] = std::move(seg);
  return 0;
}

int32_t StreamControlThread::StartStream(Stream s, char* name, const ManagerOp& start,
                                         const ManagerOp& stop) {
  KQ730ManagerImpl* mgr = device_.Manager();
  if (!mgr) return kResultNoManager;
  int32_t r = start(*mgr);
  if (r != 0) return r;
  r = NewSegment(s, name);
  // A stream nobody can read must not run on.
  if (r != 0) stop(*mgr);
  return r;
}

int32_t StreamControlThread::StartSys1Recv(uint32_t idx, char* name) {
  return StartStream(
      kSys1, name, [&](KQ730ManagerImpl& m) { return m.startSys1Recv(idx); },
      [&](KQ730ManagerImpl& m) { return m.stopSys1Recv(idx); });
}

int32_t StreamControlThread::StartSys2Recv(uint32_t idx, int32_t sys, char* name) {
  return StartStream(
      kSys2, name, [&](KQ730ManagerImpl& m) { return m.startSys2Recv(idx, sys); },
      [&](KQ730ManagerImpl& m) { return m.stopSys2Recv(idx); });
}

int32_t StreamControlThread::StartPlay(uint32_t idx, uint64_t offset90k, char* name) {
  return StartStream(
      kPlay, name, [&](KQ730ManagerImpl& m) { return m.startPlay(idx, offset90k); },
      [&](KQ730ManagerImpl& m) { return m.stopPlay(idx); });
}

int32_t StreamControlThread::StopSys1Recv(uint32_t idx) {
  EndReadAhead(kSys1);  // nothing more is read ahead of a stopped stream
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->stopSys1Recv(idx) : kResultNoManager;
}

int32_t StreamControlThread::StopSys2Recv(uint32_t idx) {
  EndReadAhead(kSys2);  // nothing more is read ahead of a stopped stream
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->stopSys2Recv(idx) : kResultNoManager;
}

int32_t StreamControlThread::StopPlay(uint32_t idx) {
  EndReadAhead(kPlay);  // nothing more is read ahead of a stopped stream
  KQ730ManagerImpl* mgr = device_.Manager();
  return mgr ? mgr->stopPlay(idx) : kResultNoManager;
}

namespace {

int32_t LibraryRead(KQ730ManagerImpl* mgr, StreamControlThread::Stream s, uint32_t idx,
                    void* dst, uint64_t length, uint64_t* got, uint8_t flag) {
  switch (s) {
    case StreamControlThread::kSys1:
      return mgr->getSys1Stream(idx, dst, length, got, flag);
    case StreamControlThread::kSys2:
      return mgr->getSys2Stream(idx, dst, length, got, flag);
    default:
      return mgr->getPlayStream(idx, dst, length, got, flag);
  }
}

}  // namespace

int32_t StreamControlThread::Read(Stream s, uint32_t idx, uint64_t length, uint64_t* count,
                                  uint8_t flag) {
  *count = 0;
  KQ730ManagerImpl* mgr = device_.Manager();
  if (!mgr) return kResultNoManager;
  SharedMemoryServer* seg = segments_[s].get();
  if (!seg || !seg->is_open()) return kResultNoManager;  // never started, or no segment
  // The library writes from the start of the segment: never let it past the end.
  length = std::min<uint64_t>({length, kMaxReadLength, SharedMemory::kSegmentSize});
  if (read_ahead_[s]) {
    // The stream was read ahead: those bytes come first, so that none is lost or reordered.
    int32_t r = 0;
    if (read_ahead_[s]->TakeAtStart(length, count, &r)) return r;
    EndReadAhead(s);
  }
  uint64_t got = 0;
  const int32_t r = LibraryRead(mgr, s, idx, seg->address(), length, &got, flag);
  // The reader takes count bytes out of the segment; it must not be sent past its end.
  *count = std::min(got, length);
  return r;
}

int32_t StreamControlThread::ReadAhead(Stream s, uint32_t idx, uint64_t length, uint64_t* offset,
                                       uint64_t* count, uint8_t flag) {
  *offset = 0;
  *count = 0;
  KQ730ManagerImpl* mgr = device_.Manager();
  if (!mgr) return kResultNoManager;
  SharedMemoryServer* seg = segments_[s].get();
  if (!seg || !seg->is_open()) return kResultNoManager;
  static_assert(2 * kReadAheadHalfSize <= SharedMemory::kSegmentSize);
  if (!read_ahead_[s])
    read_ahead_[s] = std::make_unique<StreamReadAhead>(static_cast<uint8_t*>(seg->address()),
                                                       kReadAheadHalfSize);
  // The worker makes the library calls; the manager and the arguments are this read's.
  StreamReadAhead::Fill fill = [mgr, s, idx, flag](uint8_t* dst, uint64_t n, uint64_t* got) {
    return LibraryRead(mgr, s, idx, dst, n, got, flag);
  };
  return read_ahead_[s]->Read(fill, length, offset, count);
}

int32_t StreamControlThread::GetSys1Stream(uint32_t idx, uint64_t length, uint64_t* count,
                                           uint8_t flag) {
  return Read(kSys1, idx, length, count, flag);
}

int32_t StreamControlThread::GetSys2Stream(uint32_t idx, uint64_t length, uint64_t* count,
                                           uint8_t flag) {
  return Read(kSys2, idx, length, count, flag);
}

int32_t StreamControlThread::GetPlayStream(uint32_t idx, uint64_t length, uint64_t* count,
                                           uint8_t flag) {
  return Read(kPlay, idx, length, count, flag);
}

int32_t StreamControlThread::process_command(uint32_t command,
                                             TunerIFProxy::DataSerializer& request,
                                             TunerIFProxy::DataSerializer& reply) {
  // Start replies: the name whatever the result, and on 0 the segment's descriptor. The
  // name is dropped before the reply goes out: from then on only the descriptor reaches the
  // segment, so nobody else can open it.
  auto start_reply = [&](Stream s, int32_t result, const StartReply& name) {
    reply.Write(&name, sizeof(name));
    if (result == 0 && segments_[s]) {
      reply.fd = segments_[s]->descriptor();
      segments_[s]->UnlinkName();
    }
    return result;
  };
  auto read_reply = [&](int32_t result, uint64_t count) {
    ReadReply r{count};
    reply.Write(&r, sizeof(r));
    return result;
  };
  switch (command) {
    case kStartSys1: {
      TunerRequest q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      StartReply name{};
      return start_reply(kSys1, StartSys1Recv(q.tunerIndex, name.name), name);
    }
    case kStartSys2: {
      StartSys2Request q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      StartReply name{};
      return start_reply(kSys2, StartSys2Recv(q.tunerIndex, q.systemIndex, name.name), name);
    }
    case kStartPlay: {
      StartPlayRequest q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      StartReply name{};
      return start_reply(kPlay, StartPlay(q.tunerIndex, q.offset90k, name.name), name);
    }
    case kStopSys1:
    case kStopSys2:
    case kStopPlay: {
      TunerRequest q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      if (command == kStopSys1) return StopSys1Recv(q.tunerIndex);
      if (command == kStopSys2) return StopSys2Recv(q.tunerIndex);
      return StopPlay(q.tunerIndex);
    }
    case kReadSys1:
    case kReadSys2:
    case kReadPlay: {
      ReadRequest q;
      if (!request.Read(&q, sizeof(q))) return kResultUnhandled;
      const Stream s = command == kReadSys1 ? kSys1 : command == kReadSys2 ? kSys2 : kPlay;
      // The options follow only in a read-ahead request; a plain one ends here.
      uint32_t options[2] = {0, 0};
      static_assert(sizeof(options) == sizeof(ReadAheadRequest) - sizeof(ReadRequest));
      if (request.Read(options, sizeof(options)) && (options[0] & kReadAheadOption)) {
        ReadAheadReply a{0, 0};
        const int32_t r = ReadAhead(s, q.tunerIndex, q.bufferLength, &a.offset, &a.count, q.readFlag);
        reply.Write(&a, sizeof(a));
        return r;
      }
      uint64_t count = 0;
      const int32_t r = Read(s, q.tunerIndex, q.bufferLength, &count, q.readFlag);
      return read_reply(r, count);
    }
    default:
      return kResultUnhandled;
  }
}

}  // namespace usb_driver
