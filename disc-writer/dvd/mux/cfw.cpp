/*
 * Wraps POSIX descriptors in heap-allocated handles and answers with small integer codes instead
 * of errno. A handle comes from CFWCreateFile, is passed to the read, write, seek and size calls,
 * and ends in CFWCloseHandle, which frees it. All calls on one handle share the descriptor's
 * single file offset, so reading, writing and seeking affect each other. The path functions at the
 * end (exist, copy, rename, delete) need no handle.
 */
#include "disc-writer/dvd/mux/cfw.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "logging/scrivel.h"

struct CFWFile {
  int fd;
};

namespace {

bool valid_url(const char* url) { return url != nullptr && url[0] != '\0'; }

// Copies the rest of in to out; false on a failed read or a short write.
bool copy_all(int in, int out) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(in, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the chunk is sent in pieces: of 65536 bytes with
    // 40000 taken, the next call starts at chunk + 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, chunk + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

CFWFileHandle CFWCreateFile(const char* url, int32_t mode) {
  if (!valid_url(url)) {
    SMLogChar("CFWCreateFile file url or path not found.");
    SMLogChar("CFWCreateFile failed!!");
    return nullptr;
  }
  // Neither writing mode has O_TRUNC: an existing file keeps its old bytes beyond what is written,
  // until CFWSetEOF cuts it at the current offset.
  int flags = 0;
  switch (mode) {
    case 1: flags = O_RDONLY; break;
    case 2: flags = O_WRONLY | O_CREAT; break;
    case 3: flags = O_RDWR | O_CREAT; break;
    default:
      SMLogChar("CFWCreateFile failed!!");
      return nullptr;
  }
  const int fd = open(url, flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    SMLogChar("CFWCreateFile failed!!");
    return nullptr;
  }
  auto* file = new (std::nothrow) CFWFile{fd};
  // Without a handle nobody could close the descriptor later, so it is closed here.
  if (!file) {
    close(fd);
    SMLogChar("CFWCreateFile failed!!");
  }
  return file;
}

int32_t CFWCloseHandle(CFWFileHandle handle) {
  if (!handle) return -1;
  // A descriptor that cannot be synchronised (a pipe, a character device) is still closed.
  const bool synced = fsync(handle->fd) == 0 || errno == EINVAL || errno == EROFS;
  // The close and the delete happen even after a failed sync, so the handle is gone whatever the
  // result; a caller must not retry with it.
  const bool closed = close(handle->fd) == 0;
  delete handle;
  return synced && closed ? 0 : -1;
}

int32_t CFWReadFile(CFWFileHandle handle, void* buffer, uint32_t length, uint32_t* read_count) {
  if (read_count) *read_count = 0;
  if (!handle) return -1;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = read(handle->fd, static_cast<char*>(buffer) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (read_count) *read_count = done;
      return -1;
    }
    // End of file is not an error: the call answers 0 with a count below length, or 0 when the
    // offset was already at the end.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (read_count) *read_count = done;
  return 0;
}

int32_t CFWWriteFile(CFWFileHandle handle, const void* data, uint32_t length, uint32_t* written) {
  if (written) *written = 0;
  if (!handle) return -1;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = write(handle->fd, static_cast<const char*>(data) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  // The count is given on failure too, so after a -1 the caller can tell how far the file offset
  // moved.
  if (written) *written = done;
  return done == length ? 0 : -1;
}

int32_t CFWGetFilePointer(CFWFileHandle handle, int64_t* offset) {
  if (offset) *offset = 0;
  if (!handle) return -1;
  const off_t at = lseek(handle->fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  if (offset) *offset = at;
  return 0;
}

int32_t CFWSetFilePointer(CFWFileHandle handle, int64_t offset, int32_t origin) {
  if (!handle) return -1;
  int whence = 0;
  switch (origin) {
    case 1: whence = SEEK_SET; break;
    case 2: whence = SEEK_END; break;
    case 3: whence = SEEK_CUR; break;
    default: return -1;
  }
  return lseek(handle->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int32_t CFWGetFileSize(CFWFileHandle handle, int64_t* size) {
  if (size) *size = 0;
  if (!handle) return -1;
  const off_t at = lseek(handle->fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  const off_t end = lseek(handle->fd, 0, SEEK_END);
  // The seek back runs before end is checked, so a failed seek to the end still leaves the offset
  // restored.
  if (lseek(handle->fd, at, SEEK_SET) < 0 || end < 0) return -1;
  if (size) *size = end;
  return 0;
}

int32_t CFWSetEOF(CFWFileHandle handle) {
  if (!handle) return -1;
  const off_t at = lseek(handle->fd, 0, SEEK_CUR);
  return at < 0 || ftruncate(handle->fd, at) != 0 ? -1 : 0;
}

int32_t CFWFileIsExist(const char* path) {
  struct stat st {};
  return valid_url(path) && stat(path, &st) == 0 ? 1 : 0;
}

int32_t CFWCopyFile(const char* source, const char* target) {
  if (!source || !target) return -1;
  const int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return -1;
  }
  const bool copied = copy_all(in, out);
  // The target's close counts towards the result because some file systems report a write error
  // only there; the source was only read, so its close is ignored.
  const bool closed = close(out) == 0;
  close(in);
  return copied && closed ? 0 : -1;
}

int32_t CFWRenameFile(const char* source, const char* target) {
  if (!source || !target) return -1;
  return rename(source, target) == 0 ? 0 : -1;
}

// Success is 1 here, unlike the 0 of the other calls. An empty path and a missing file both answer
// 0, the same as a failed unlink.
int32_t CFWDeleteFile(const char* url) {
  if (!url) return 255;
  if (!valid_url(url) || CFWFileIsExist(url) == 0) return 0;
  return unlink(url) == 0 ? 1 : 0;
}
