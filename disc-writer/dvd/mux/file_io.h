// Writers and readers over the multiplexer's streams (file_wrapper.h). A file is written in
// 128 KiB chunks and read ahead in 128 KiB steps; a memory stream is written and read straight
// through. The wrapper is not owned and must outlive its writer or reader.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_wrapper.h"

class CMuxOutputFileWrapper;

class CFileWriter {
 public:
  static constexpr uint32_t kChunk = 131072;

  // *error: -114 without a wrapper, -50 for one not open for writing, else the result of
  // activating a file wrapper.
  CFileWriter(CFileWrapper* wrapper, int32_t* error);
  // Over a file: writes out the staged bytes, closes the file and deletes it when it is an empty
  // regular file.
  virtual ~CFileWriter();
  CFileWriter(const CFileWriter&) = delete;
  CFileWriter& operator=(const CFileWriter&) = delete;

  // Memory: written straight through (the wrapper's result). File: staged; every full chunk is
  // written out, and a chunk that does not go out whole is -1.
  int32_t Write(const void* data, uint32_t length);
  // Writes out the staged bytes of a file: 0, or -1 when they do not go out whole.
  int32_t Flush();
  // The bytes written in all.
  int32_t GetFilePointer(int64_t* position) const;
  CFileWrapper* Wrapper() const { return wrapper_; }

 private:
  int32_t WriteOut(uint32_t n);

  CFileWrapper* wrapper_;
  CBufferUtil staging_;
  int64_t total_ = 0;
};

// The core's writer: a CFileWriter over the output pin's stream.
class CMuxCoreFileWriter : public CFileWriter {
 public:
  CMuxCoreFileWriter(CMuxOutputFileWrapper* output, int32_t* error);
  CMuxOutputFileWrapper* Output() const { return output_; }

 private:
  CMuxOutputFileWrapper* output_;
};

class CFileReader {
 public:
  static constexpr uint32_t kStep = 131072;

  // *error: -114 without a wrapper, else the result of the size query.
  CFileReader(CFileWrapper* wrapper, int32_t* error);
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  // Memory: read at the read position; a short read notes the stream's size and leaves nothing
  // remaining. File: through the read-ahead buffer (a short file read is -1).
  int32_t Read(void* buffer, uint32_t length, uint32_t* read);
  int32_t SetFilePointer(int64_t position);
  // The wrapper drops n bytes (memory streams).
  int32_t Advance(uint32_t n);
  int32_t Reset();
  // Follows a change of the wrapper's size.
  int32_t Check();
  // Frees the read-ahead buffer.
  void ReleaseBuffer() { ahead_.Release(); }

  int64_t Position() const { return position_; }
  int64_t Remaining() const { return remaining_; }
  // The stream's size at the last check.
  int64_t CheckedSize() const { return size_; }

 private:
  CFileWrapper* wrapper_;
  int64_t remaining_ = 0;
  int64_t position_ = 0;
  int64_t size_ = 0;
  CBufferUtil ahead_;
  uint32_t step_ = kStep;
};
