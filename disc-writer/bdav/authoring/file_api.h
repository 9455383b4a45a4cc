// CFileApi: the authoring library's file access over the C standard I/O, one file at a time
// (paths are UTF-8 bytes, as the system's). The destructor closes an open file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace _BDAV_AUTHORING_LIB {

class CFileApi {
 public:
  enum Mode { kRead = 0, kWrite = 1, kReadWrite = 2, kAppend = 3 };  // "rb", "wb", "wb+", "ab"

  CFileApi() = default;
  ~CFileApi() { CloseFile(); }
  CFileApi(const CFileApi&) = delete;
  CFileApi& operator=(const CFileApi&) = delete;

  // -20102 without a path, -28000 when the file does not open (or a file is open already).
  int32_t OpenFile(const char* path, int mode);
  int32_t CloseFile();
  // Seeks to the end, reads the position and rewinds.
  int32_t ObtainFileSize(uint64_t* size);
  // Exactly `length` bytes, else -28000.
  int32_t ReadFromFile(void* buffer, uint32_t length);
  int32_t WriteToFile(const void* buffer, uint32_t length);
  // Rewinds, then seeks to the position.
  int32_t SetFilePtr(uint64_t position);
  // *exists = 1 when the file opens for reading; 0.
  static int32_t IsFileExist(const char* path, uint8_t* exists);
  // mkdir with mode 0770: 0, or -1 when it fails (an existing directory included).
  static int32_t CreateNewDirectory(const char* path);

 private:
  std::FILE* m_file = nullptr;
};

}  // namespace _BDAV_AUTHORING_LIB
