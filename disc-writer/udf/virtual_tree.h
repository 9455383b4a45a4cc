// The in-memory tree of the files and directories of a disc image under construction: virtual
// nodes with their names, parents and children, the readers that supply file data, and the
// places the layout records in them (ICB block, data blocks, FID offset). Also the parser of
// image paths, the enumerator of a directory's children, the DVD-Video and DVD+VR orderings,
// and the local file attributes used by local file access. Names compare exactly (no case
// folding). No locks: one thread builds and lays out the tree.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/file_object.h"
#include "disc-writer/udf/local_file_access.h"
#include "disc-writer/udf/sector_block.h"

// An image path split at its separators: a leading separator is skipped, two in a row give an
// empty component, a trailing one adds none. "\" and "" give no components (the root).
template <class C, C Separator>
class CPathNameParser {
 public:
  explicit CPathNameParser(const std::basic_string<C>& path) {
    size_t at = (!path.empty() && path[0] == Separator) ? 1 : 0;
    while (at < path.size()) {
      const size_t next = path.find(Separator, at);
      if (next == std::basic_string<C>::npos) {
        m_components.AddTail(path.substr(at));
        break;
      }
      m_components.AddTail(path.substr(at, next - at));
      at = next + 1;
    }
  }
  ODFS::CMyList<std::basic_string<C>>& GetComponents() { return m_components; }

 private:
  ODFS::CMyList<std::basic_string<C>> m_components;
};
typedef CPathNameParser<wchar_t, L'\\'> CImagePathParser;

class CVirtualNode : public CRefCountImpl {
 public:
  CVirtualNode(CVirtualNode* parent, const std::wstring& name, ODFS_ERROR& error);
  ~CVirtualNode() override;
  virtual bool IsDirectory() const = 0;

  CVirtualNode* GetParent() { return m_pParent; }
  CVirtualNode* GerParent() const { return m_pParent; }
  const std::wstring& GetName() const { return m_name; }
  // The parent's path, "\" and the name; the root's is empty.
  std::wstring GetFullPath() const;
  // Appends the block, holding it.
  ODFS_ERROR AddDataSectorBlock(CSectorBlock* block);
  ODFS::CMyList<CSectorBlock*>& GetDataSectorBlocks() { return m_dataBlocks; }

  // Set by the layout.
  std::string m_isoName;
  unsigned long long m_qUniqueID = 0;
  unsigned m_uFIDOffset = 0;
  unsigned m_uFIDImplementationUseLength = 0;
  CAutoRefPtr<CSectorBlock> m_pICBBlock;

 private:
  CVirtualNode* m_pParent;
  std::wstring m_name;
  ODFS::CMyList<CSectorBlock*> m_dataBlocks;  // each held
};

class CVirtualFile : public CVirtualNode {
 public:
  // localFile empty: the data comes from a source attached later.
  CVirtualFile(CVirtualNode* parent, const std::wstring& name, const std::wstring& localFile, ODFS_ERROR& error);
  bool IsDirectory() const override { return false; }

  const std::wstring& GetAssociatedFile() const { return m_localFile; }
  ODFS_ERROR GetReader(IVirtualFileReader** out);
  ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask);
  ODFS_ERROR AttachFileDataSource(IFileDataSource* source);
  ODFS_ERROR GetAttachedFileDataSource(IFileDataSource** out);

 private:
  std::wstring m_localFile;
  CAutoRefPtr<IVirtualFileReader> m_pReader;
};

class IImageDirEnumerator : public virtual IRefCount {
 public:
  // The next child's name: at most size - 1 characters, zero-terminated, the rest zeroed.
  virtual ODFS_ERROR GetNext(wchar_t* buffer, unsigned size) = 0;
  virtual ODFS_ERROR Rewind() = 0;
};

class CVirtualDir : public CVirtualNode {
 public:
  CVirtualDir(CVirtualNode* parent, const std::wstring& name, ODFS_ERROR& error);
  ~CVirtualDir() override;
  bool IsDirectory() const override { return true; }

  // With a reference; ODFS_E_INVALID_ARG when there is none.
  ODFS_ERROR FindChild(const std::wstring& name, CVirtualNode** out);
  // ODFS_E_NODE_EXISTS when the name is taken.
  ODFS_ERROR AddFile(const std::wstring& name, const std::wstring& localFile);
  ODFS_ERROR AddDir(const std::wstring& name);
  ODFS_ERROR Remove(const std::wstring& name);
  // 16: DVD-Video order, 18: DVD+VR order, else unchanged.
  ODFS_ERROR SortChildren(ODFS_FILESYSTEM_FORMAT_TYPE format);
  ODFS::POSITION GetHeadPosition() const { return m_children.GetHeadPosition(); }
  CVirtualNode* GetNext(ODFS::POSITION& position);
  ODFS_ERROR GetEnumerator(IImageDirEnumerator** out);
  const ODFS_FILESYSTEM_TIMESTAMP& GetCreationTime() const { return m_creationTime; }

  CAutoRefPtr<CSectorBlock> m_pISODirectoryBlock;
  unsigned short m_wISODirectoryNumber = 0;

 private:
  // Appends a node just made (null: no memory) whose construction gave `made`.
  ODFS_ERROR Add(CVirtualNode* node, ODFS_ERROR made, const char* where);
  bool NameIsFree(const std::wstring& name);
  // The children become exactly the named ones, in that order (a null name: none); a
  // required one missing ends it with the lookup's error.
  struct Pick {
    std::wstring name;
    bool required;
  };
  ODFS_ERROR Reorder(const ODFS::CMyList<Pick>& picks, bool keepOthers);
  ODFS_ERROR SortChildrenDVDVideo();
  ODFS_ERROR SortChildrenDVDPlusVR();

  ODFS::CMyList<CVirtualNode*> m_children;  // each held
  ODFS_FILESYSTEM_TIMESTAMP m_creationTime;
};

class CImageDirEnumerator : public CRefCountImpl, public IImageDirEnumerator {
 public:
  explicit CImageDirEnumerator(CVirtualDir* dir) : m_pDir(dir), m_position(dir->GetHeadPosition()) {}
  ODFS_REFCOUNT_FORWARDS
  ODFS_ERROR GetNext(wchar_t* buffer, unsigned size) override;
  ODFS_ERROR Rewind() override;

 private:
  CVirtualDir* m_pDir;
  ODFS::POSITION m_position;
};

// Local file attributes.
class IFileAttribute {
 public:
  virtual ~IFileAttribute() {}
  // 1 a directory at the UTF-8 path, 0 a file, 2 nothing.
  virtual int operator()(const char* path) = 0;
  // Free bytes of the volume holding the path.
  virtual unsigned long long GetDiscFreeSpace(const char* path) = 0;
};

class CFileAttribute : public IFileAttribute {
 public:
  int operator()(const char* path) override;
  unsigned long long GetDiscFreeSpace(const char* path) override;
  // Whether something exists at the path, and whether it is a directory.
  static bool check(const char* path, bool* isDirectory);
};

namespace FileAttribute {
IFileAttribute* Create();
void Delete(IFileAttribute** attribute);
}  // namespace FileAttribute
