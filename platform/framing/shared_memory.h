// Named POSIX shared-memory segments of 4 MiB that carry stream data between the USB driver
// proxy (the creating side, SharedMemoryServer) and a tuner server (the opening side,
// SharedMemoryClient). Each object belongs to one thread; the two processes never touch the
// same bytes at once because a block is read only after the read command's answer arrived.
//
// Segments are created 0600 and exclusively, so another user can neither open nor pre-plant
// one. The creating side may hand its descriptor over a socket (SCM_RIGHTS) and then drop the
// name at once (UnlinkName); the opening side then maps the received descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class SharedMemory {
 public:
  static constexpr size_t kSegmentSize = 4u << 20;

  SharedMemory() = default;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Unmaps, closes and (while this object still holds the name) unlinks; then closed.
  virtual void UninitializeSharedMemory();
  virtual ~SharedMemory();

  int descriptor() const { return fd_; }
  void* address() const { return addr_; }
  const std::string& name() const { return name_; }
  bool is_open() const { return addr_ != nullptr; }

  // Removes the name now, keeping descriptor and mapping: once the descriptor has been handed
  // over, nobody else can open the segment by name. 0, or -1 when not open.
  int UnlinkName();

 protected:
  int fd_ = -1;
  void* addr_ = nullptr;
  std::string name_;
  bool linked_ = false;  // the name still refers to our segment and is ours to unlink
};

class SharedMemoryServer : public SharedMemory {
 public:
  static constexpr const char* kDefaultPrefix = "/USBDriverSHMEM_";
  explicit SharedMemoryServer(std::string prefix = kDefaultPrefix) : prefix_(std::move(prefix)) {}
  ~SharedMemoryServer() override;

  // Creates "<prefix><millisecond counter>", 4 MiB, mapped read-write. A name already taken
  // (two segments in one millisecond, or a leftover) moves on to the next number. 0 or -1;
  // an open object answers 0 and keeps its name.
  int InitializeSharedMemory();

 private:
  std::string prefix_;
};

class SharedMemoryClient : public SharedMemory {
 public:
  ~SharedMemoryClient() override;

  // Opens the existing segment by name and maps 4 MiB read-only. 0 or -1; an open object
  // answers 0. A segment that is not ours or shorter than 4 MiB is refused (mapping it would
  // fault on the first read past its end).
  int InitializeSharedMemory(const std::string& name);
  // Adopts a descriptor received over a socket (the object closes it from now on, also on
  // failure) and maps it read-only; name is kept for reference only and never unlinked.
  int InitializeSharedMemory(const std::string& name, int fd);

 private:
  int MapReadOnly(int fd);
};

// The monotonic millisecond counter the segment names use: seconds × 1,000 plus milliseconds
// of CLOCK_MONOTONIC, wrapping at 32 bits (the same value as the runtime's millisecond clock).
uint32_t SharedMemoryMsecCounter();
