// The disc-at-once proxy: a file system whose files and directories live in a staging folder
// on the local disk ("<folder>/ODFSTempDir"); its fix-up lays the staging tree out as one UDF
// image with the disc-image formatter and burns it onto the blank disc in one pass, then
// removes the staging folder. A staging folder whose burn did not succeed (or that was never
// burnt) is kept, its path logged, since it may hold the only copy of what was staged. Volume
// paths are checked: empty, "." and ".." components, "/" inside a component or a new name, and
// the root where a node is removed or renamed are refused with ODFS_E_INVALID_ARG. Optionally
// the two DVD-VR management files are held in memory until the fix-up. No lock of its own: its
// callers serialise it.
#pragma once

#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/logical_volume.h"

class IImageFormatter;

class CDAOFSProxy : public CRefCountImpl, public IFileSystem {
 public:
  struct InMemoryFile {
    explicit InMemoryFile(const wchar_t* path);
    void Create();
    void Drop();
    void Write(unsigned position, const unsigned char* data, unsigned length);
    ODFS_ERROR Dump(const std::wstring& folder) const;

    unsigned char bExists = 0;
    ODFS_FILESYSTEM_FILE_ATTRIBUTES attributes{};
    ODFS::CMyArray<unsigned char> content;
  };

  CDAOFSProxy(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO& volume, IMedium* medium,
              unsigned char inMemory, ODFS_ERROR& error);
  ~CDAOFSProxy() override;
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const override;
  ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const override;
  ODFS_ERROR SetVolumeInfo(const wchar_t* volumeName) override;
  ODFS_ERROR CreateNewFile(const wchar_t* path, unsigned flags, unsigned creation) override;
  ODFS_ERROR CreateNewDir(const wchar_t* path, unsigned flags, unsigned creation) override;
  ODFS_ERROR Remove(const wchar_t* path) override;
  ODFS_ERROR GetNodeAttributes(const wchar_t* path, ODFS_FILESYSTEM_FILE_ATTRIBUTES* out,
                               unsigned* mask) const override;
  ODFS_ERROR SetNodeAttributes(const wchar_t* path, const ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes,
                               unsigned* mask) override;
  ODFS_ERROR GetUDFNodeMetadata(const wchar_t* path, ODFS_FILESYSTEM_FILE_METADATA* out) const override;
  ODFS_ERROR GetFileObject(const wchar_t* path, unsigned mode, IFileObject** out) override;
  ODFS_ERROR GetDirObject(const wchar_t* path, IDirObject** out) override;
  // Lays the staging tree out and burns it; the staging folder goes only after a good burn.
  ODFS_ERROR FixupVolume(unsigned flags, IProgressListener* listener) override;

  // The staging folder and a volume path joined with one separator, backslashes made slashes.
  static std::wstring ConcatUDFPathToLocalDirPath(const std::wstring& local, const std::wstring& path);
  // Puts the local tree under localPath (ending in "/") into the image under imagePath (ending
  // in "\"); existing image directories are reused.
  static ODFS_ERROR AddPathRecursive(IImageFormatter* formatter, const std::wstring& imagePath,
                                     const std::wstring& localPath);
  // Whether a volume path stays inside the staging folder: no empty (but a last), "." or ".."
  // component and no "/"; allowRoot: whether the root itself is accepted.
  static bool IsSafePath(const wchar_t* path, bool allowRoot);

  const std::wstring& GetStagingFolder() const { return m_folder; }

 private:
  ODFS_ERROR Count(ODFS_FILESYSTEM_VOLUME_INFO& info) const;
  InMemoryFile* InMemory(const wchar_t* path);
  const InMemoryFile* InMemory(const wchar_t* path) const;
  std::wstring Local(const wchar_t* path) const { return ConcatUDFPathToLocalDirPath(m_folder, path); }

  std::wstring m_folder;
  mutable ODFS_FILESYSTEM_VOLUME_INFO m_info{};
  ODFS_FILESYSTEM_VOLUME_METADATA m_metadata{};
  CAutoRefPtr<IMedium> m_pMedium;
  unsigned char m_bInMemory = 0;
  InMemoryFile m_ifo;
  InMemoryFile m_bup;
  bool m_bBurnt = false;
  bool m_bMade = false;
};

// Puts the disc-at-once proxy into the medium layer's table of file systems
// (CMedium::GetFileSystemForDAO reaches it there); the logical volume's entry stays as it was.
void InstallDAOFileSystem();
