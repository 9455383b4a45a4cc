/*
 * Wraps a single C stdio stream: OpenFile fills m_file, sizing, reading, writing and seeking fail
 * without it, and CloseFile clears it so the object can open another file. A short read or write
 * is reported as an error, though the stream has already moved by what was transferred.
 */
#include "disc-writer/bdav/authoring/file_api.h"

#include <sys/stat.h>

#include "disc-writer/bdav/authoring/authoring_codes.h"

namespace _BDAV_AUTHORING_LIB {

int32_t CFileApi::OpenFile(const char* path, int mode) {
  if (!path) return kBdavNoPath;
  static const char* const kModes[] = {"rb", "wb", "wb+", "ab"};
  // The mode indexes kModes, so the range check must come before the lookup.
  if (m_file || mode < kRead || mode > kAppend) return kBdavFileError;
  m_file = std::fopen(path, kModes[mode]);
  return m_file ? kBdavOk : kBdavFileError;
}

int32_t CFileApi::CloseFile() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  return kBdavOk;
}

int32_t CFileApi::ObtainFileSize(uint64_t* size) {
  if (!m_file || !size) return kBdavFileError;
  if (std::fseek(m_file, 0, SEEK_END) != 0) return kBdavFileError;
  const long end = std::ftell(m_file);
  std::rewind(m_file);
  // The rewind has already happened here, so the stream is back at its start even when the
  // position could not be read.
  if (end < 0) return kBdavFileError;
  *size = static_cast<uint64_t>(end);
  return kBdavOk;
}

int32_t CFileApi::ReadFromFile(void* buffer, uint32_t length) {
  if (!m_file || (!buffer && length)) return kBdavFileError;
  return std::fread(buffer, 1, length, m_file) == length ? kBdavOk : kBdavFileError;
}

int32_t CFileApi::WriteToFile(const void* buffer, uint32_t length) {
  if (!m_file || (!buffer && length)) return kBdavFileError;
  return std::fwrite(buffer, 1, length, m_file) == length ? kBdavOk : kBdavFileError;
}

int32_t CFileApi::SetFilePtr(uint64_t position) {
  if (!m_file) return kBdavFileError;
  std::rewind(m_file);
  return std::fseek(m_file, static_cast<long>(position), SEEK_SET) == 0 ? kBdavOk : kBdavFileError;
}

int32_t CFileApi::IsFileExist(const char* path, uint8_t* exists) {
  // Without a result pointer there is nothing to report, and the call still succeeds.
  if (!exists) return kBdavOk;
  *exists = 0;
  if (!path) return kBdavOk;
  if (std::FILE* f = std::fopen(path, "rb")) {
    *exists = 1;
    std::fclose(f);
  }
  return kBdavOk;
}

int32_t CFileApi::CreateNewDirectory(const char* path) { return path ? ::mkdir(path, 0770) : -1; }

}  // namespace _BDAV_AUTHORING_LIB
