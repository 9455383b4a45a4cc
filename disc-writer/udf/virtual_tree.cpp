/*
 * Builds and edits a disc image's tree by name, hands out the readers behind its files and puts a
 * directory's children into the order a video format asks for. Additions share one path: the name
 * is checked, the node is constructed with an error code, and Add appends or drops it. The child
 * and block lists own one reference per entry, so putting in or taking out is paired with AddRef
 * or Release. Sorting collects wanted names as picks, from which Reorder rebuilds the child list.
 * The last part queries the local file system through stat and statvfs.
 */
#include "disc-writer/udf/virtual_tree.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/udf_descriptor.h"

// The parent is kept as a plain pointer without a reference: a directory already holds its
// children, so a reference upwards would form a cycle that is never freed.
CVirtualNode::CVirtualNode(CVirtualNode* parent, const std::wstring& name, ODFS_ERROR& error)
    : m_pParent(parent), m_name(name) {
  error = ODFS_SUCCESS;
}

// Gives back the references that AddDataSectorBlock took.
CVirtualNode::~CVirtualNode() {
  while (!m_dataBlocks.IsEmpty()) m_dataBlocks.RemoveHead()->Release();
}

// Recurses up to the node without a parent, whose own name is left out: VTS_01_0.IFO in VIDEO_TS
// below the root gives "\VIDEO_TS\VTS_01_0.IFO". The sort methods choose their order by comparing
// these strings.
std::wstring CVirtualNode::GetFullPath() const {
  if (!m_pParent) return std::wstring();
  return m_pParent->GetFullPath() + L"\\" + m_name;
}

ODFS_ERROR CVirtualNode::AddDataSectorBlock(CSectorBlock* block) {
  if (!block) return ODFS_E_INVALID_ARG;
  // The reference is taken only once the append has succeeded, so a failure leaves the block's
  // count as it was. A block added twice is listed and held twice.
  if (!m_dataBlocks.AddTail(block)) return ODFS_E_NO_MEMORY;
  block->AddRef();
  return ODFS_SUCCESS;
}

// The reader is chosen once, by whether a local path was given, and the other methods forward to
// it. A failed allocation of the reader is the one error reported here.
CVirtualFile::CVirtualFile(CVirtualNode* parent, const std::wstring& name, const std::wstring& localFile,
                           ODFS_ERROR& error)
    : CVirtualNode(parent, name, error), m_localFile(localFile) {
  IVirtualFileReader* reader = nullptr;
  if (!localFile.empty()) {
    // The reader's own outcome does not fail the file: a file that cannot be opened is found
    // out when it is read.
    ODFS_ERROR made = ODFS_SUCCESS;
    CAssociatedFileDataReader* r = new (std::nothrow) CAssociatedFileDataReader(localFile.c_str(), made);
    reader = r;
  } else {
    reader = new (std::nothrow) CFileDataSourceReader(nullptr);
  }
  if (!reader) {
    CDebugLog::DebugLog(1, "No memory in CVirtualFile::CVirtualFile()!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  m_pReader = reader;
  error = ODFS_SUCCESS;
}

// The caller receives its own reference and must release it. Without a reader the call still
// succeeds and stores null, so the pointer needs checking as well as the code.
ODFS_ERROR CVirtualFile::GetReader(IVirtualFileReader** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVirtualFile::GetReader()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_pReader;
  if (m_pReader) m_pReader->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualFile::GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) {
  // m_pReader is empty only when its allocation failed in the constructor.
  if (!m_pReader) {
    CDebugLog::DebugLog(1, "CVirtualFile::GetAttributes() is invoked for pure virtual file!!");
    return ODFS_E_PURE_VIRTUAL_FILE;
  }
  return m_pReader->GetAttributes(attributes, mask);
}

ODFS_ERROR CVirtualFile::AttachFileDataSource(IFileDataSource* source) {
  if (!m_pReader) {
    CDebugLog::DebugLog(1, "Invalid Operation in CVirtualFile::AttachFileDataSource()!!");
    return ODFS_E_INVALID_OPERATION;
  }
  m_pReader->AttachFileDataSource(source);
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualFile::GetAttachedFileDataSource(IFileDataSource** out) {
  if (!m_pReader) {
    CDebugLog::DebugLog(1, "Invalid Operation in CVirtualFile::GetAttachedFileDataSource()!!");
    return ODFS_E_INVALID_OPERATION;
  }
  return m_pReader->GetAttachedFileDataSource(out);
}

CVirtualDir::CVirtualDir(CVirtualNode* parent, const std::wstring& name, ODFS_ERROR& error)
    : CVirtualNode(parent, name, error) {
  UDFTStoODFSTimeStamp(m_creationTime, udfts_nowtime());
}

CVirtualDir::~CVirtualDir() {
  while (!m_children.IsEmpty()) m_children.RemoveHead()->Release();
}

// Searches the list from its head and hands out the first match with a reference added for the
// caller, so the node outlives a later Remove. On failure the output is left unwritten.
ODFS_ERROR CVirtualDir::FindChild(const std::wstring& name, CVirtualNode** out) {
  if (!out) {
    CDebugLog::DebugLog(1, L"Invalid Arg in CVirtualDir::FindChild(%ls, .)(1)!!", name.c_str());
    return ODFS_E_INVALID_ARG;
  }
  for (ODFS::POSITION p = m_children.GetHeadPosition(); p; p = m_children.GetNext(p)) {
    CVirtualNode* child = m_children.GetAt(p);
    if (child->GetName() == name) {
      child->AddRef();
      *out = child;
      return ODFS_SUCCESS;
    }
  }
  // A miss returns the same code as a null output pointer. It is also an ordinary result here:
  // NameIsFree and the sort methods probe for names this way, so a successful add passes through
  // this log call too.
  CDebugLog::DebugLog(1, L"Invalid Arg in CVirtualDir::FindChild(%ls, .)(2)!!", name.c_str());
  return ODFS_E_INVALID_ARG;
}

bool CVirtualDir::NameIsFree(const std::wstring& name) {
  CVirtualNode* found = nullptr;
  if (FindChild(name, &found) != ODFS_SUCCESS) return true;
  // Only the existence matters, so the reference from FindChild goes back at once; keeping it
  // would leak the node.
  found->Release();
  CDebugLog::DebugLog(2, L"CVirtualDir::AddFile(%ls): same node already exists!!", name.c_str());
  return false;
}

ODFS_ERROR CVirtualDir::Add(CVirtualNode* node, ODFS_ERROR made, const char* where) {
  // This test comes before the one of made: when the allocation fails the constructor does not
  // run, and made still says success.
  if (!node) {
    CDebugLog::DebugLog(1, "No memory in CVirtualDir::%s()!!", where);
    return ODFS_E_NO_MEMORY;
  }
  // Gives up its reference on return. A node whose construction failed or that could not be
  // appended goes with it, while an appended one lives on through the list's own AddRef.
  CAutoRefPtr<CVirtualNode> hold(node);
  if (made) return made;
  if (!m_children.AddTail(node)) return ODFS_E_NO_MEMORY;
  node->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualDir::AddFile(const std::wstring& name, const std::wstring& localFile) {
  if (!NameIsFree(name)) return ODFS_E_NODE_EXISTS;
  ODFS_ERROR err = ODFS_SUCCESS;
  CVirtualFile* file = new (std::nothrow) CVirtualFile(this, name, localFile, err);
  return Add(file, err, "AddFile");
}

ODFS_ERROR CVirtualDir::AddDir(const std::wstring& name) {
  if (!NameIsFree(name)) return ODFS_E_NODE_EXISTS;
  ODFS_ERROR err = ODFS_SUCCESS;
  CVirtualDir* dir = new (std::nothrow) CVirtualDir(this, name, err);
  return Add(dir, err, "AddDir");
}

ODFS_ERROR CVirtualDir::Remove(const std::wstring& name) {
  for (ODFS::POSITION p = m_children.GetHeadPosition(); p; p = m_children.GetNext(p)) {
    CVirtualNode* child = m_children.GetAt(p);
    if (child->GetName() == name) {
      // The entry leaves the list before the reference is dropped, so the list never points to a
      // destroyed node. Removing a directory lets its whole subtree go unless someone else holds
      // parts of it.
      m_children.RemoveAt(p);
      child->Release();
      return ODFS_SUCCESS;
    }
  }
  CDebugLog::DebugLog(1, L"Invalid Arg in CVirtualDir::Remove(%ls)!!", name.c_str());
  return ODFS_E_INVALID_ARG;
}

// Returns the node at the position and moves the position on, to null after the last child. The
// node is borrowed: no reference is added.
CVirtualNode* CVirtualDir::GetNext(ODFS::POSITION& position) {
  if (!position) return nullptr;
  CVirtualNode* node = m_children.GetAt(position);
  position = m_children.GetNext(position);
  return node;
}

ODFS_ERROR CVirtualDir::GetEnumerator(IImageDirEnumerator** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVirtualDir::GetEnumerator()!!");
    return ODFS_E_INVALID_ARG;
  }
  CImageDirEnumerator* e = new (std::nothrow) CImageDirEnumerator(this);
  if (!e) {
    CDebugLog::DebugLog(1, "No memory in CVirtualDir::GetEnumerator()!!");
    return ODFS_E_NO_MEMORY;
  }
  e->AddRef();
  *out = e;
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualDir::SortChildren(ODFS_FILESYSTEM_FORMAT_TYPE format) {
  if (format == 16) return SortChildrenDVDVideo();
  if (format == 18) return SortChildrenDVDPlusVR();
  return ODFS_SUCCESS;
}

// Works in two phases. The new order is first built in a separate list that holds its own
// references; only then is m_children emptied and refilled. The error returns all lie in the first
// phase, so they leave the children as they were.
ODFS_ERROR CVirtualDir::Reorder(const ODFS::CMyList<Pick>& picks, bool keepOthers) {
  ODFS::CMyList<CVirtualNode*> ordered;
  // Drops the references collected so far and passes the error through.
  auto undo = [&](ODFS_ERROR e) {
    while (!ordered.IsEmpty()) ordered.RemoveHead()->Release();
    return e;
  };
  for (ODFS::POSITION p = picks.GetHeadPosition(); p; p = picks.GetNext(p)) {
    const Pick& pick = picks.GetAt(p);
    CVirtualNode* node = nullptr;
    const ODFS_ERROR err = FindChild(pick.name, &node);
    if (err) {
      if (pick.required) return undo(err);
      continue;
    }
    if (!ordered.AddTail(node)) {
      node->Release();
      return undo(ODFS_E_NO_MEMORY);
    }
  }
  // Children not picked follow in their old relative order: with A, VIDEO_TS, B and a pick of
  // VIDEO_TS the result is VIDEO_TS, A, B. Without keepOthers they leave the directory.
  if (keepOthers) {
    for (ODFS::POSITION p = m_children.GetHeadPosition(); p; p = m_children.GetNext(p)) {
      CVirtualNode* child = m_children.GetAt(p);
      bool picked = false;
      for (ODFS::POSITION q = ordered.GetHeadPosition(); q && !picked; q = ordered.GetNext(q))
        picked = ordered.GetAt(q) == child;
      if (picked) continue;
      child->AddRef();
      if (!ordered.AddTail(child)) {
        child->Release();
        return undo(ODFS_E_NO_MEMORY);
      }
    }
  }
  while (!m_children.IsEmpty()) m_children.RemoveHead()->Release();
  // The references held by the temporary list pass to m_children, so no AddRef is needed here.
  while (!ordered.IsEmpty()) {
    CVirtualNode* node = ordered.RemoveHead();
    if (!m_children.AddTail(node)) node->Release();
  }
  return ODFS_SUCCESS;
}

namespace {

// A format with a single conversion ignores b. The longest name made here, such as VTS_99_9.VOB,
// has 12 characters and fits the buffer.
std::wstring format_name(const wchar_t* format, unsigned a, unsigned b = 0) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, format, a, b);
  return buffer;
}

}  // namespace

ODFS_ERROR CVirtualDir::SortChildrenDVDVideo() {
  // Other directories are left untouched, and that counts as success.
  if (GetFullPath() != L"\\VIDEO_TS") return ODFS_SUCCESS;
  ODFS::CMyList<Pick> picks;
  auto has = [&](const std::wstring& name) {
    CVirtualNode* n = nullptr;
    if (FindChild(name, &n) != ODFS_SUCCESS) return false;
    n->Release();
    return true;
  };
  bool ok = picks.AddTail(Pick{L"VIDEO_TS.IFO", true}) && picks.AddTail(Pick{L"VIDEO_TS.VOB", false}) &&
            picks.AddTail(Pick{L"VIDEO_TS.BUP", true});
  // Numbers are probed from 1 upwards and the loop ends at the first gap: with the .IFO files of 1
  // and 3 but not 2, only set 1 is picked. Each set is listed whole, as .IFO, its .VOB parts, then
  // .BUP.
  for (unsigned n = 1; ok && n <= 99 && has(format_name(L"VTS_%02u_0.IFO", n)); ++n) {
    ok = picks.AddTail(Pick{format_name(L"VTS_%02u_0.IFO", n), true});
    for (unsigned m = 1; ok && m <= 9 && has(format_name(L"VTS_%02u_%u.VOB", n, m)); ++m)
      ok = picks.AddTail(Pick{format_name(L"VTS_%02u_%u.VOB", n, m), true});
    // Added without probing: a set with an .IFO but no .BUP makes Reorder fail and the old order
    // stays.
    ok = ok && picks.AddTail(Pick{format_name(L"VTS_%02u_0.BUP", n), true});
  }
  // A failed probe ends a loop with ok still true; ok turns false only when a pick could not be
  // stored.
  if (!ok) return ODFS_E_NO_MEMORY;
  return Reorder(picks, false);
}

ODFS_ERROR CVirtualDir::SortChildrenDVDPlusVR() {
  const std::wstring path = GetFullPath();
  ODFS::CMyList<Pick> picks;
  auto has = [&](const std::wstring& name) {
    CVirtualNode* n = nullptr;
    if (FindChild(name, &n) != ODFS_SUCCESS) return false;
    n->Release();
    return true;
  };
  bool ok = true;
  if (path == L"\\VIDEO_TS") {
    ok = picks.AddTail(Pick{L"VIDEO_TS.IFO", true}) && picks.AddTail(Pick{L"VIDEO_TS.VOB", true}) &&
         picks.AddTail(Pick{L"VIDEO_TS.BUP", true});
    for (unsigned n = 1; ok && n <= 3 && has(format_name(L"VTS_%02u_0.IFO", n)); ++n)
      ok = picks.AddTail(Pick{format_name(L"VTS_%02u_0.IFO", n), true});
    // Unlike the loops around it, this one goes on to the next set when a set has no .VOB parts.
    for (unsigned n = 1; ok && n <= 3; ++n)
      for (unsigned m = 1; ok && m <= 9 && has(format_name(L"VTS_%02u_%u.VOB", n, m)); ++m)
        ok = picks.AddTail(Pick{format_name(L"VTS_%02u_%u.VOB", n, m), true});
    for (unsigned n = 1; ok && n <= 3 && has(format_name(L"VTS_%02u_0.BUP", n)); ++n)
      ok = picks.AddTail(Pick{format_name(L"VTS_%02u_0.BUP", n), true});
    if (!ok) return ODFS_E_NO_MEMORY;
    return Reorder(picks, false);
  }
  if (path == L"\\VIDEO_RM") {
    ok = picks.AddTail(Pick{L"VIDEO_RM.DAT", true}) && picks.AddTail(Pick{L"VIDEO_RM.IFO", true}) &&
         picks.AddTail(Pick{L"VIDEO_RM.BUP", true});
    if (!ok) return ODFS_E_NO_MEMORY;
    return Reorder(picks, false);
  }
  // In the root both directories are optional and the remaining children are kept behind them.
  if (path.empty()) {
    ok = picks.AddTail(Pick{L"VIDEO_RM", false}) && picks.AddTail(Pick{L"VIDEO_TS", false});
    if (!ok) return ODFS_E_NO_MEMORY;
    return Reorder(picks, true);
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageDirEnumerator::GetNext(wchar_t* buffer, unsigned size) {
  if (!m_position) return ODFS_E_NO_MORE_NODES;
  CVirtualNode* node = m_pDir->GetNext(m_position);
  // The position has already moved, so a call without a buffer skips one child.
  if (!buffer || size == 0) return ODFS_SUCCESS;
  // The size counts characters, hence the multiplication. Zeroing first guarantees the terminator,
  // since wcsncpy adds none when it cuts: size 4 turns VIDEO_TS into "VID".
  std::memset(buffer, 0, sizeof(wchar_t) * size);
  std::wcsncpy(buffer, node->GetName().c_str(), size - 1);
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageDirEnumerator::Rewind() {
  m_position = m_pDir->GetHeadPosition();
  return ODFS_SUCCESS;
}

// Any failure of stat counts as nothing there, including a directory on the way that may not be
// searched. Links are followed, and isDirectory may be null.
bool CFileAttribute::check(const char* path, bool* isDirectory) {
  struct stat st {};
  if (!path || stat(path, &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

int CFileAttribute::operator()(const char* path) {
  bool directory = false;
  if (!check(path, &directory)) return 2;
  return directory ? 1 : 0;
}

unsigned long long CFileAttribute::GetDiscFreeSpace(const char* path) {
  struct statvfs fs {};
  if (!path || statvfs(path, &fs) != 0) return 0;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The cast widens
  // before multiplying: 1000 blocks of 4096 give 4096000. A failed query returns 0, the same as a
  // full volume.
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

namespace FileAttribute {
IFileAttribute* Create() { return new (std::nothrow) CFileAttribute(); }
// Clears the caller's pointer after deleting, so a second call does nothing.
void Delete(IFileAttribute** attribute) {
  if (!attribute) return;
  delete *attribute;
  *attribute = nullptr;
}
}  // namespace FileAttribute
