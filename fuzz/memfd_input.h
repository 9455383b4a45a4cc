// The fuzz input as an in-memory file: a memfd holding its bytes, opened by path through the
// multiplexer's file layer (or any opener of paths) as a file on disc would be.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The descriptor (close it when done) and its path; -1 when it could not be made.
inline int memfd_input(const uint8_t* data, size_t size, const char* name, std::string* path) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  *path = "/proc/self/fd/" + std::to_string(fd);
  return fd;
}

}  // namespace fuzz
