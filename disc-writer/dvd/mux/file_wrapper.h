// Streams of the multiplexer, read at absolute offsets: CFileWrapper is a file (through the
// file functions of custom_file.h) or a CBufferUtil in memory; CMemStreamWrapper is the memory
// stream that an input pin fills while the core reads it. Every memory-mode access holds the
// buffer's lock, so a feeder on another thread is safe; file mode takes no lock. The buffer of
// a memory stream is not owned and must outlive it.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/custom_file.h"
#include "disc-writer/dvd/mux/fs_spec.h"

class CFileWrapper {
 public:
  // Open modes; the write bit also means append: a non-empty file is opened at its end.
  enum : int32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

  // Memory mode 0 without a file: size unknown.
  CFileWrapper();
  // A file; a non-empty reference is opened once to read its size.
  CFileWrapper(const CFSSpec& file, int32_t mode = kReadWrite, OSType creator = kUnknownOSType,
               OSType type = kUnknownOSType);
  // Memory mode over buffer; size unknown, nothing consumed.
  explicit CFileWrapper(CBufferUtil* buffer);
  virtual ~CFileWrapper();
  CFileWrapper(const CFileWrapper&) = delete;
  CFileWrapper& operator=(const CFileWrapper&) = delete;

  // -1 when not active. Memory: -1 for an offset before the bytes consumed; the bytes when the
  // buffer holds all of them, else (with a known size) those up to the buffer's end, else none.
  // File: min(length, size - offset) bytes, the file position kept.
  virtual int32_t Read(void* destination, uint32_t length, int64_t offset, uint32_t* read);
  // -1 when not active. Memory: appended. File: at offset (-1 the end), the position kept; a
  // short write is -1.
  virtual int32_t Write(const void* source, uint32_t length, uint32_t* written, int64_t offset);
  // Memory: the size field. File: the file's size (activating for the call when needed).
  virtual int32_t FileSize(int64_t* size);
  // Empties the buffer (memory) or rewinds the file.
  virtual int32_t ClearStream();

  int32_t Active();
  int32_t Inactive();
  bool IsActive() const { return active_; }
  // Memory: consumes n bytes from the buffer's front; they count as consumed. File: 0.
  int32_t DisposeBuffer(uint32_t n);
  // Memory: the largest signed 64-bit value. File: the file position.
  int32_t FilePointer(int64_t* position);
  // File: truncates the last n bytes (-50 when the file is shorter); a file opened for reading
  // only is left as it is and ends n bytes earlier for this stream. Memory: 0.
  int32_t RemoveBytesFromEOF(int64_t n);
  // File: closes and deletes the file (a delete error is ignored). 0.
  int32_t DeleteFile();
  CFWFileHandle* FileHandle() { return &handle_; }

  bool IsMemory() const { return memory_mode_ == 1; }
  int32_t MemoryMode() const { return memory_mode_; }
  int32_t OpenMode() const { return mode_; }
  const CFSSpec& FileRef() const { return file_; }
  CBufferUtil* MemoryBuffer() const { return buffer_; }
  // Memory: the stream offset of the buffer's first byte.
  int64_t Consumed() const { return consumed_; }

 protected:
  bool IsInert() const { return memory_mode_ > 1; }

  CBufferUtil* buffer_ = nullptr;
  CFSSpec file_;
  int32_t mode_ = kReadWrite;
  OSType creator_ = kUnknownOSType;
  OSType type_ = kUnknownOSType;
  CFWFileHandle handle_ = nullptr;
  int32_t memory_mode_ = 0;
  bool active_ = false;
  int64_t size_ = INT64_MAX;
  int64_t consumed_ = 0;
  int64_t logical_end_ = INT64_MAX;  // a read-only file's end as this stream sees it
};

class CMemStreamWrapper : public CFileWrapper {
 public:
  explicit CMemStreamWrapper(CBufferUtil* buffer);

  // Appends under the lock (offset ignored); the written total grows.
  int32_t Write(const void* source, uint32_t length, uint32_t* written, int64_t offset) override;
  // -114 for a null out; the written total once the end is known, else the largest value.
  int32_t FileSize(int64_t* size) override;
  int32_t ClearStream() override;

  // The feeder's end of the stream: total bytes written in all.
  void NotifyEndOfStream(uint64_t total);
  // Drops every held byte; once ended, the written total loses their count.
  int32_t AwayCurrentCache();
  uint64_t WrittenTotal();
  bool Ended();

 protected:
  uint64_t written_total_ = 0;
  bool ended_ = false;
};
