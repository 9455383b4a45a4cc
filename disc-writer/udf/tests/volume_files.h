// Files of a mounted volume by path, for the volume tests: one written whole through a new
// file object, one read back whole, the names of a directory's live children.
#pragma once

#include <string>
#include <vector>

#include "disc-writer/udf/logical_volume.h"

namespace udf_test {

inline ODFS_ERROR write_file(IFileSystem* fs, const wchar_t* path, const std::vector<unsigned char>& data) {
  ODFS_ERROR err = fs->CreateNewFile(path, 0, 0);
  if (err) return err;
  IFileObject* f = nullptr;
  err = fs->GetFileObject(path, 1, &f);
  if (err) return err;
  unsigned done = 0;
  err = f->Write(data.data(), static_cast<unsigned>(data.size()), &done);
  f->Release();
  return err;
}

inline std::vector<unsigned char> read_file(IFileSystem* fs, const wchar_t* path) {
  IFileObject* f = nullptr;
  std::vector<unsigned char> out;
  if (fs->GetFileObject(path, 0, &f) != ODFS_SUCCESS) return out;
  out.resize(static_cast<size_t>(f->GetSize()));
  unsigned got = 0;
  f->Read(out.data(), static_cast<unsigned>(out.size()), &got);
  out.resize(got);
  f->Release();
  return out;
}

inline std::vector<std::wstring> list(IFileSystem* fs, const wchar_t* path) {
  std::vector<std::wstring> out;
  IDirObject* d = nullptr;
  if (fs->GetDirObject(path, &d) != ODFS_SUCCESS) return out;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  for (;;) {
    unsigned mask = ODFS_ATTR_NAME;
    if (d->GetNext(&a, &mask) != ODFS_SUCCESS) break;
    out.push_back(a.szName);
  }
  d->Release();
  return out;
}

}  // namespace udf_test
