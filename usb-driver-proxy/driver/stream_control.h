// Stream-control connection (type 0): starts, reads and stops the tuner's three streams,
// Sys1 (transcoded), Sys2 (pass-through) and Play (a title), each with its own 4 MiB
// segment. The segment's descriptor travels with the start reply and its name is dropped
// before that reply goes out, so only the client that started the stream can reach it. A plain
// read has the library copy the next stream bytes to the start of the segment and answers
// their count; a read-ahead read is answered from the half of the segment filled meanwhile
// (StreamReadAhead) and answers where its bytes start as well.
#pragma once

#include <functional>
#include <memory>

#include "platform/tuner-device/kq730_manager.h"
#include "platform/framing/shared_memory.h"
#include "usb-driver-proxy/driver/read_ahead.h"
#include "usb-driver-proxy/driver/socket_server.h"

namespace usb_driver {

class StreamControlThread : public ProxyThread {
 public:
  enum Stream { kSys1 = 0, kSys2 = 1, kPlay = 2 };

  StreamControlThread(uint64_t key, int sock, DeviceSlot& device);
  ~StreamControlThread() override;

  // The operations behind the commands; results as the commands answer them.
  int32_t StartSys1Recv(uint32_t idx, char* name);
  int32_t StartSys2Recv(uint32_t idx, int32_t sys, char* name);
  int32_t StartPlay(uint32_t idx, uint64_t offset90k, char* name);
  int32_t StopSys1Recv(uint32_t idx);
  int32_t StopSys2Recv(uint32_t idx);
  int32_t StopPlay(uint32_t idx);
  int32_t GetSys1Stream(uint32_t idx, uint64_t length, uint64_t* count, uint8_t flag);
  int32_t GetSys2Stream(uint32_t idx, uint64_t length, uint64_t* count, uint8_t flag);
  int32_t GetPlayStream(uint32_t idx, uint64_t length, uint64_t* count, uint8_t flag);

 protected:
  bool on_start() override;
  void on_end() override;
  int32_t process_command(uint32_t command, TunerIFProxy::DataSerializer& request,
                          TunerIFProxy::DataSerializer& reply) override;

 private:
  // A started stream's new segment: replaces the old one, fills name; -100 when it cannot be
  // made.
  int32_t NewSegment(Stream s, char* name);
  using ManagerOp = std::function<int32_t(KQ730ManagerImpl&)>;
  // Starts a stream with the library and gives it a new segment; a stream whose segment
  // cannot be made is stopped again.
  int32_t StartStream(Stream s, char* name, const ManagerOp& start, const ManagerOp& stop);
  int32_t Read(Stream s, uint32_t idx, uint64_t length, uint64_t* count, uint8_t flag);
  // A read-ahead read: *offset is where the *count bytes start in the segment.
  int32_t ReadAhead(Stream s, uint32_t idx, uint64_t length, uint64_t* offset, uint64_t* count,
                    uint8_t flag);
  // Ends the stream's read-ahead (its worker joined, its bytes dropped).
  void EndReadAhead(Stream s) { read_ahead_[s].reset(); }

  std::unique_ptr<SharedMemoryServer> segments_[3];
  // Declared after the segments: each fills its stream's segment, so it goes first.
  std::unique_ptr<StreamReadAhead> read_ahead_[3];
};

}  // namespace usb_driver
