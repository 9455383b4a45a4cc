#include "platform/framing/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// Enough tries to step over any run of segments made in the same few milliseconds.
constexpr int kNameTries = 1000;

}  // namespace

uint32_t SharedMemoryMsecCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SharedMemory::UninitializeSharedMemory() {
  if (addr_) munmap(addr_, kSegmentSize);
  if (fd_ >= 0) close(fd_);
  if (linked_ && !name_.empty()) shm_unlink(name_.c_str());
  fd_ = -1;
  addr_ = nullptr;
  name_.clear();
  linked_ = false;
}

SharedMemory::~SharedMemory() = default;

int SharedMemory::UnlinkName() {
  if (!is_open()) return -1;
  if (linked_) shm_unlink(name_.c_str());
  linked_ = false;
  return 0;
}

SharedMemoryServer::~SharedMemoryServer() { UninitializeSharedMemory(); }

int SharedMemoryServer::InitializeSharedMemory() {
  if (is_open()) return 0;
  uint32_t number = SharedMemoryMsecCounter();
  int fd = -1;
  std::string name;
  for (int i = 0; i < kNameTries && fd < 0; ++i, ++number) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s%u", prefix_.c_str(), number);
    name = buf;
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  // The umask can only narrow the mode; set it exactly so the segment is never wider.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, kSegmentSize) != 0) {
    close(fd);
    shm_unlink(name.c_str());
    return -1;
  }
  void* addr = mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    close(fd);
    shm_unlink(name.c_str());
    return -1;
  }
  fd_ = fd;
  addr_ = addr;
  name_ = name;
  linked_ = true;
  return 0;
}

SharedMemoryClient::~SharedMemoryClient() { UninitializeSharedMemory(); }

int SharedMemoryClient::MapReadOnly(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      st.st_size < static_cast<off_t>(kSegmentSize))
    return -1;
  void* addr = mmap(nullptr, kSegmentSize, PROT_READ, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) return -1;
  addr_ = addr;
  fd_ = fd;
  return 0;
}

int SharedMemoryClient::InitializeSharedMemory(const std::string& name) {
  if (is_open()) return 0;
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (MapReadOnly(fd) != 0) {
    // The opening side drops the name of a segment it cannot map, as its creator would find
    // it useless too; the creator keeps its own mapping.
    close(fd);
    shm_unlink(name.c_str());
    return -1;
  }
  name_ = name;
  linked_ = true;
  return 0;
}

int SharedMemoryClient::InitializeSharedMemory(const std::string& name, int fd) {
  if (is_open()) {
    if (fd >= 0 && fd != fd_) close(fd);
    return 0;
  }
  if (fd < 0) return -1;
  if (MapReadOnly(fd) != 0) {
    close(fd);
    return -1;
  }
  name_ = name;
  linked_ = false;
  return 0;
}
