/*
 * Turns a medium, a recording format and a tree of virtual files into an image stream.
 * CreateInstance refuses pairs of format and medium it does not support, then builds a formatter
 * whose constructor derives the volume record, makes the root directory and adds the folders the
 * format needs. Callers then add, remove or attach data to nodes by path; these calls reach the
 * tree through Lookup or GetParentDir, which hand back nodes with a reference to release.
 * FixupImage comes last: it lays out the sector blocks, takes the image size from the closing
 * block, fills the in-memory sectors and wraps the result in a stream. The derived record in
 * m_volume steers both the folder skeleton and the placement rules, so it must be set before
 * either is used.
 */
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/image/image_helpers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/image_stream.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/volume_descriptors.h"

namespace {
using namespace image_detail;

bool in(unsigned m, std::initializer_list<unsigned> list) { return std::find(list.begin(), list.end(), m) != list.end(); }
bool dvd_all(unsigned m) { return m >= 17 && m <= 23; }
bool hd_dvd(unsigned m) { return in(m, {81, 82, 83, 88, 90}); }
bool bd(unsigned m) { return m == 65 || m == 67; }

// The limit belongs to the whole name: a single character outside the 8-bit form moves it to the
// shorter 16-bit limit. A 200-character name passes in 8-bit form and fails with one wider
// character in it.
bool name_fits_fid(const std::wstring& name) {
  return udf_can_use_8bit_chars(name) ? name.size() <= UDF_FID_MAX_8BIT_NAME : name.size() <= UDF_FID_MAX_16BIT_NAME;
}
}  // namespace

// Each refused format has its own number, which CreateInstance logs to tell the cases apart. The
// numbers do not follow the format codes: format 20 gives 9 while format 32 gives 6.
unsigned ImageFormatRefusal(ODFS_FILESYSTEM_FORMAT_TYPE format, ODFS_MEDIUM_TYPE m) {
  switch (format) {
    case 0: return (dvd_all(m) || dvd_plus(m) || bd(m) || hd_dvd(m)) ? 0 : 1;
    // Medium 18 is inside the dvd_all range but is left out here, so it is refused with 2, while
    // formats 17, 19 and 20 accept it.
    case 16: return ((dvd_all(m) && m != 18) || dvd_plus(m)) ? 0 : 2;
    case 17: return dvd_all(m) ? 0 : 3;
    case 18: return dvd_plus(m) ? 0 : 4;
    case 19: return (dvd_all(m) || dvd_plus(m)) ? 0 : 5;
    case 20: return dvd_all(m) ? 0 : 9;
    case 32: return bd(m) ? 0 : 6;
    case 33: return bd(m) ? 0 : 7;
    case 34: return bd(m) ? 0 : 8;
    case 49: return (dvd_all(m) || hd_dvd(m)) ? 0 : 10;
    case 50: return (dvd_all(m) || hd_dvd(m)) ? 0 : 11;
    default: return 12;
  }
}

// Starts from a zeroed record and copies just the format and the name. Revision, access type and
// flags come from the branch that matches, so a caller's values survive only where a branch names
// them or in the final fallback.
ODFS_FILESYSTEM_VOLUME_INFO DeriveImageVolumeInfo(const ODFS_FILESYSTEM_VOLUME_INFO& c, ODFS_MEDIUM_TYPE m) {
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  v.uFormatType = c.uFormatType;
  std::memcpy(v.wszVolumeName, c.wszVolumeName, sizeof v.wszVolumeName);
  // The caller's array may arrive full, without a terminator; this caps the name at 127
  // characters.
  v.wszVolumeName[127] = 0;
  v.uDirCount = 1;
  auto set = [&](unsigned short rev, unsigned access, unsigned flags, bool wofs) {
    v.wUDFRevision = rev;
    v.uAccessType = access;
    v.byLayoutFlags = static_cast<uint8_t>(flags);
    v.byWOFSFlags = wofs ? 1 : 0;
  };
  // Only bit 0 of the caller's byte counts, and the branches that pass false drop it even when it
  // was set.
  const bool wofs = (c.byWOFSFlags & 1) != 0;
  const unsigned f = c.uFormatType;
  // The first match wins, so the order of the tests is part of the rule. The flag values combine
  // the IMAGE_LAYOUT bits: 0x81 is read-only with ISO 9660, 0x14 is metadata with space bitmap.
  // Where a mask is applied, only those caller bits get through: format 17 on a dvd_rw medium with
  // caller flags 0x23 gives 0x0C | 0x22 = 0x2E, losing bit 0x01. Accepted pairs without a branch,
  // such as format 0, keep the caller's values.
  if (f == 16 || f == 18) {
    set(0x0102, 1, 0x81, false);
  } else if (f == 17 && dvd_r(m) && c.uAccessType == 2) {
    set(0x0200, 2, wofs ? 0x02 : 0xC0, wofs);
  } else if (f == 17 && dvd_r(m) && c.uAccessType == 1) {
    set(0x0200, 1, 0x80, false);
  } else if (f == 17 && m == 18) {
    set(0x0200, 4, 0x04, false);
  } else if (f == 17 && dvd_rw(m)) {
    set(0x0200, 3, 0x0C | (c.byLayoutFlags & 0x22), false);
  } else if (f == 19 && (dvd_rw(m) || m == 26 || m == 42)) {
    set(0x0250, 4, 0x14 | (c.byLayoutFlags & 0x02), false);
  } else if ((f == 19 || f == 20) && (dvd_r(m) || (f == 19 && (m == 27 || m == 43)))) {
    set(0x0250, 1, wofs ? 0x12 : 0x90, wofs);
  } else if ((f == 19 || f == 20) && m == 18) {
    set(0x0250, 4, 0x14, false);
  } else if (f == 20 && dvd_rw(m)) {
    set(0x0250, 4, 0x14 | (c.byLayoutFlags & 0x02), false);
  } else if ((f == 32 || f == 33 || f == 34) && m == 65) {
    set(0x0260, 0, 0x10, false);
  } else if ((f == 32 || f == 33 || f == 34) && m == 67) {
    set(0x0250, 4, 0x14, false);
  } else {
    set(c.wUDFRevision, c.uAccessType, c.byLayoutFlags, wofs);
  }
  return v;
}

// The output pointer is written only on success, so a caller must not read it after an error.
ODFS_ERROR IImageFormatter::CreateInstance(const ODFS_MEDIUM_INFO* medium, unsigned capacity,
                                           ODFS_MEDIUM_FORMAT_TYPE mediumFormat,
                                           const ODFS_FILESYSTEM_VOLUME_INFO* volume, IImageFormatter** out) {
  if (!medium || !volume || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in IImageFormatter::CreateInstance(0x%08x, 0x%08x, 0x%08x)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(medium)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(volume)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(out)));
    return ODFS_E_INVALID_ARG;
  }
  // Runs before anything is allocated; the later steps take the pair as accepted and do not test
  // it again.
  if (const unsigned n = ImageFormatRefusal(volume->uFormatType, medium->eMediumType)) {
    CDebugLog::DebugLog(1,
                        "Invalid Format in IImageFormatter::CreateInstance()(%u)!!: mediumType = 0x%02x, formatType = "
                        "0x%08x",
                        n, static_cast<unsigned>(medium->eMediumType), volume->uFormatType);
    return ODFS_E_INVALID_FORMAT;
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  CImageFormatter* f = new (std::nothrow) CImageFormatter(*medium, capacity, mediumFormat, *volume, err);
  if (!f) {
    CDebugLog::DebugLog(1, "No memory in IImageFormatter::CreateInstance()!!");
    return ODFS_E_NO_MEMORY;
  }
  // This reference becomes the caller's on success. On a constructor error it is the one Release
  // gives up, so the half-made object goes through the normal reference counting.
  f->AddRef();
  if (err) {
    f->Release();
    return err;
  }
  *out = f;
  return ODFS_SUCCESS;
}

// Needs no formatter or volume; the stream is returned with one reference that the caller must
// release.
ODFS_ERROR IImageFormatter::GetNullStream(unsigned imageSize, unsigned bufferSize, IImageStream** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in IImageFormatter::GetNullStream()!!");
    return ODFS_E_INVALID_ARG;
  }
  CNullStream* s = new (std::nothrow) CNullStream(imageSize, bufferSize);
  if (!s) {
    CDebugLog::DebugLog(1, "No memory in IImageFormatter::GetNullStream()!!");
    return ODFS_E_NO_MEMORY;
  }
  s->AddRef();
  *out = s;
  return ODFS_SUCCESS;
}

// A constructor cannot return a code, so failures come back through the error parameter, and the
// object must then be released without being used.
CImageFormatter::CImageFormatter(const ODFS_MEDIUM_INFO& medium, unsigned capacity,
                                 ODFS_MEDIUM_FORMAT_TYPE mediumFormat, const ODFS_FILESYSTEM_VOLUME_INFO& volume,
                                 ODFS_ERROR& error)
    : m_medium(medium) {
  const unsigned maximum = IMedium::GetMediumMaximumSize(&m_medium, mediumFormat);
  // Zero asks for the medium's maximum and larger requests are cut to it. With a maximum of 1000,
  // a request of 500 gives 500, while 0 and 2000 both give 1000.
  m_uCapacity = (capacity != 0 && capacity < maximum) ? capacity : maximum;
  // Must come before CreateSkeleton, which chooses its folders from the format in m_volume and may
  // add a layout flag to it.
  m_volume = DeriveImageVolumeInfo(volume, medium.eMediumType);
  ODFS_ERROR made = ODFS_SUCCESS;
  CVirtualDir* root = new (std::nothrow) CVirtualDir(nullptr, L"", made);
  if (!root) {
    CDebugLog::DebugLog(1, "No memory in CImageFormatter::CImageFormatter()!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  root->AddRef();
  // Ownership passes to the member before the result is tested, so a root that failed to
  // initialise is still released with the formatter.
  m_pRoot.Attach(root);
  if (made) {
    error = made;
    return;
  }
  error = CreateSkeleton();
}

// Each list names a parent before its children, because the path walk does not create missing
// directories: \BDMV\STREAM would fail if \BDMV came after it. Formats without a list succeed with
// an empty root.
ODFS_ERROR CImageFormatter::CreateSkeleton() {
  static const wchar_t* const kDVDVideo[] = {L"\\VIDEO_TS", nullptr};
  static const wchar_t* const kDVDVR[] = {L"\\DVD_RTAV", nullptr};
  static const wchar_t* const kDVDPlusVR[] = {L"\\VIDEO_RM", L"\\VIDEO_TS", nullptr};
  static const wchar_t* const kBDMVOnDVD[] = {L"\\BDMV", L"\\BDMV\\STREAM", L"\\BDMV\\PLAYLIST", L"\\BDMV\\CLIPINF",
                                              L"\\BDMV\\BACKUP", L"\\BDMV\\BACKUP\\PLAYLIST",
                                              L"\\BDMV\\BACKUP\\CLIPINF", nullptr};
  static const wchar_t* const kBDAV[] = {L"\\BDAV", L"\\BDAV\\STREAM", L"\\BDAV\\PLAYLIST", L"\\BDAV\\CLIPINF",
                                         L"\\BDAV\\BACKUP", L"\\BDAV\\BACKUP\\PLAYLIST", L"\\BDAV\\BACKUP\\CLIPINF",
                                         nullptr};
  static const wchar_t* const kBDMV[] = {
      L"\\BDMV", L"\\BDMV\\STREAM", L"\\BDMV\\PLAYLIST", L"\\BDMV\\CLIPINF", L"\\BDMV\\BDJO", L"\\BDMV\\AUXDATA",
      L"\\BDMV\\META", L"\\BDMV\\META\\ES", L"\\BDMV\\JAR", L"\\BDMV\\BACKUP", L"\\BDMV\\BACKUP\\PLAYLIST",
      L"\\BDMV\\BACKUP\\CLIPINF", L"\\BDMV\\BACKUP\\BDJO", L"\\CERTIFICATE", L"\\CERTIFICATE\\BACKUP", nullptr};
  const wchar_t* const* dirs = nullptr;
  switch (m_volume.uFormatType) {
    case 16: dirs = kDVDVideo; break;
    case 17: dirs = kDVDVR; break;
    case 18: dirs = kDVDPlusVR; break;
    case 19: dirs = kBDMVOnDVD; break;
    case 20:
    case 33: dirs = kBDAV; break;
    case 32:
    case 34: dirs = kBDMV; break;
    default: return ODFS_SUCCESS;
  }
  // The reserved file is added with no local file behind it, and the grow flag is set whether or
  // not the caller asked for it. The flag goes in only after the file is known to exist, so the
  // two stay in step.
  if (m_volume.uFormatType == 17 && dvd_rw(m_medium.eMediumType)) {
    const ODFS_ERROR err = CreateNewFile(L"\\.Sys-Reserved-RW-Bitmap.GROW", nullptr);
    if (err && err != ODFS_E_NODE_EXISTS && err != ODFS_E_FILE_EXISTS) return err;
    m_volume.byLayoutFlags |= IMAGE_LAYOUT_GROW_RESERVE;
  }
  for (; *dirs; ++dirs) {
    const ODFS_ERROR err = CreateNewDirectory(*dirs);
    // A directory that is already there is as good as a new one; any other error ends the creation
    // of the formatter.
    if (err && err != ODFS_E_NODE_EXISTS && err != ODFS_E_DIR_EXISTS) return err;
  }
  return ODFS_SUCCESS;
}

// Changes the name alone; the format and the layout derived at creation stay as they are.
ODFS_ERROR CImageFormatter::SetVolumeInfo(const wchar_t* name) {
  if (!name) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::SetVolumeInfo()!!");
    return ODFS_E_INVALID_ARG;
  }
  // Clearing the whole array first removes the rest of a longer old name and supplies the
  // terminator, since at most 127 characters are copied. Longer names are cut without an error.
  std::memset(m_volume.wszVolumeName, 0, sizeof m_volume.wszVolumeName);
  for (unsigned i = 0; i < 127 && name[i]; ++i) m_volume.wszVolumeName[i] = name[i];
  return ODFS_SUCCESS;
}

// Hands out the derived record, so revision, access type and flags can differ from those given to
// CreateInstance.
ODFS_ERROR CImageFormatter::GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::GetVolumeInfo()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_volume;
  return ODFS_SUCCESS;
}

// Walks the path one component at a time, holding one reference to the current node. A path
// without components gives the root itself, and a file in the middle of the path gives an
// invalid-argument error. On success the caller owns the reference to the node.
ODFS_ERROR CImageFormatter::Lookup(const std::wstring& path, CVirtualNode** out) {
  CImagePathParser parser(path);
  CVirtualNode* node = m_pRoot;
  // The root is referenced like any child, so the loop can release each node it leaves in the same
  // way.
  node->AddRef();
  ODFS::CMyList<std::wstring>& parts = parser.GetComponents();
  for (ODFS::POSITION p = parts.GetHeadPosition(); p; p = parts.GetNext(p)) {
    CVirtualNode* next = nullptr;
    const ODFS_ERROR err =
        node->IsDirectory() ? static_cast<CVirtualDir*>(node)->FindChild(parts.GetAt(p), &next) : ODFS_E_INVALID_ARG;
    // Released only after the child has been found, since the search runs on this node.
    node->Release();
    if (err) return err;
    node = next;
  }
  *out = node;
  return ODFS_SUCCESS;
}

// Gives the directory that holds the last component and that component's name, without checking
// whether it exists. For \BDMV\STREAM\a it walks BDMV and STREAM and returns STREAM with "a"; for
// \a the loop does not run and the root is returned. On success the caller must release the
// directory.
ODFS_ERROR CImageFormatter::GetParentDir(const std::wstring& path, CVirtualDir** dir, std::wstring* last) {
  CImagePathParser parser(path);
  ODFS::CMyList<std::wstring>& parts = parser.GetComponents();
  // The root has no parent. This code is a signal that AddNode and Remove each translate for their
  // own callers.
  if (parts.IsEmpty()) return ODFS_E_NODE_EXISTS;
  *last = parts.GetAt(parts.GetTailPosition());
  CVirtualNode* node = m_pRoot;
  node->AddRef();
  for (ODFS::POSITION p = parts.GetHeadPosition(); p != parts.GetTailPosition(); p = parts.GetNext(p)) {
    CVirtualNode* next = nullptr;
    ODFS_ERROR err = node->IsDirectory() ? static_cast<CVirtualDir*>(node)->FindChild(parts.GetAt(p), &next)
                                         : ODFS_E_INVALID_ARG;
    node->Release();
    // Each step must end on a directory, because the last node reached is cast to CVirtualDir
    // below without another test.
    if (!err && !next->IsDirectory()) {
      next->Release();
      err = ODFS_E_INVALID_ARG;
    }
    if (err) {
      CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::GetParentDir()!!");
      return ODFS_E_INVALID_ARG;
    }
    node = next;
  }
  *dir = static_cast<CVirtualDir*>(node);
  return ODFS_SUCCESS;
}

// Common path of both create calls; the flag selects the node kind, the log text and the error for
// the root.
ODFS_ERROR CImageFormatter::AddNode(const wchar_t* path, const wchar_t* localFile, bool directory) {
  const wchar_t* const where = directory ? L"CreateNewDirectory" : L"CreateNewFile";
  CVirtualDir* dir = nullptr;
  std::wstring name;
  ODFS_ERROR err = GetParentDir(path, &dir, &name);
  // Creating the root as a directory reports that it exists, whereas naming it as a file is an
  // invalid argument.
  if (err == ODFS_E_NODE_EXISTS) {
    if (directory) {
      CDebugLog::DebugLog(1, L"Node Already exists in CImageFormatter::CreateNewDirectory(%ls)!!", path);
      return err;
    }
    CDebugLog::DebugLog(1, L"Invalid Arg in CImageFormatter::CreateNewFile(%ls)(2)!!", path);
    return ODFS_E_INVALID_ARG;
  }
  if (err) return err;
  CAutoRefPtr<CVirtualDir> hold;
  // From here the parent's reference is dropped on every return, including the refusal of a long
  // name.
  hold.Attach(dir);
  // A file identifier holds at most 254 bytes of an 8-bit name or 127 16-bit characters.
  if (!name_fits_fid(name)) {
    CDebugLog::DebugLog(1, L"Invalid Arg in CImageFormatter::%ls(%ls): the name is too long!!", where, path);
    return ODFS_E_INVALID_ARG;
  }
  return directory ? dir->AddDir(name) : dir->AddFile(name, localFile ? localFile : L"");
}

ODFS_ERROR CImageFormatter::CreateNewDirectory(const wchar_t* path) {
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::CreateNewDirectory()!!");
    return ODFS_E_INVALID_ARG;
  }
  return AddNode(path, nullptr, true);
}

ODFS_ERROR CImageFormatter::CreateNewFile(const wchar_t* path, const wchar_t* localFile) {
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::CreateNewFile()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  return AddNode(path, localFile, false);
}

// The directory test is what lets callers cast the held node to CVirtualFile. The path must not be
// null, as it is converted to a string here. The holder owns the node even when a directory is
// refused.
ODFS_ERROR CImageFormatter::LookupFile(const wchar_t* path, const wchar_t* where, CAutoRefPtr<CVirtualNode>* hold) {
  CVirtualNode* node = nullptr;
  const ODFS_ERROR err = Lookup(path, &node);
  if (err) return err;
  hold->Attach(node);
  if (node->IsDirectory()) {
    CDebugLog::DebugLog(1, L"Directory is specified in CImageFormatter::%ls()!!", where);
    return ODFS_E_INVALID_ARG;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::GetAssociateLocalFile(const wchar_t* path, wchar_t* buffer, unsigned size) {
  if (!path || (size && !buffer)) return ODFS_E_INVALID_ARG;
  CAutoRefPtr<CVirtualNode> hold;
  const ODFS_ERROR err = LookupFile(path, L"GetAssociateLocalFile", &hold);
  if (err) return err;
  // A size of zero only asks whether a file is at the path. It must leave here, since size - 1
  // below would wrap to a huge count.
  if (size == 0) return ODFS_SUCCESS;
  const std::wstring& local = static_cast<CVirtualFile*>(hold.get())->GetAssociatedFile();
  // Zeroing the whole buffer provides the terminator. With size 5, a local name "abcdefg" comes
  // back as "abcd" and the cut is not reported.
  std::fill(buffer, buffer + size, L'\0');
  std::copy_n(local.c_str(), std::min<size_t>(local.size(), size - 1), buffer);
  return ODFS_SUCCESS;
}

ODFS_ERROR CImageFormatter::Remove(const wchar_t* path) {
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::Remove()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  CVirtualDir* dir = nullptr;
  std::wstring name;
  ODFS_ERROR err = GetParentDir(path, &dir, &name);
  // The root cannot be removed, so the signal from GetParentDir becomes an invalid argument.
  if (err == ODFS_E_NODE_EXISTS) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::Remove()(2)!!");
    return ODFS_E_INVALID_ARG;
  }
  if (err) return err;
  err = dir->Remove(name);
  // The parent is released whether or not the removal worked; err already holds the result.
  dir->Release();
  return err;
}

ODFS_ERROR CImageFormatter::GetDirEnumerator(const wchar_t* path, IImageDirEnumerator** out) {
  if (!path || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::GetDirEnumerator()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  CVirtualNode* node = nullptr;
  ODFS_ERROR err = Lookup(path, &node);
  if (err) return err;
  CAutoRefPtr<CVirtualNode> hold;
  hold.Attach(node);
  // Guards the cast below. The root passes, so a path without components lists the top level.
  if (!node->IsDirectory()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::GetDirEnumerator()(3)!!");
    return ODFS_E_INVALID_ARG;
  }
  return static_cast<CVirtualDir*>(node)->GetEnumerator(out);
}

ODFS_ERROR CImageFormatter::AttachFileDataSource(const wchar_t* path, IFileDataSource* source) {
  if (!path) return ODFS_E_INVALID_ARG;
  CAutoRefPtr<CVirtualNode> hold;
  const ODFS_ERROR err = LookupFile(path, L"AttachFileDataSource", &hold);
  // A null source is not refused here but passed on to the file as it is.
  return err ? err : static_cast<CVirtualFile*>(hold.get())->AttachFileDataSource(source);
}

ODFS_ERROR CImageFormatter::GetAttachedFileDataSource(const wchar_t* path, IFileDataSource** out) {
  if (!path || !out) return ODFS_E_INVALID_ARG;
  CAutoRefPtr<CVirtualNode> hold;
  const ODFS_ERROR err = LookupFile(path, L"GetAttachedFileDataSource", &hold);
  return err ? err : static_cast<CVirtualFile*>(hold.get())->GetAttachedFileDataSource(out);
}

// Files not matched below keep alignment 1 and unit 1. The comparisons are exact, including case,
// and the parent must be the stream folder itself, so files in deeper folders get no special
// placement. VR_MOVIE.VRO gets 16 for both values, the two VR_MANGR files are aligned to 16 but
// keep unit 1, and stream files get 32 for both.
void CImageFormatter::PlacementOf(CVirtualFile* file, unsigned* alignment, unsigned* unit) const {
  *alignment = 1;
  *unit = 1;
  const std::wstring path = file->GetFullPath();
  const std::wstring parent = file->GetParent() ? file->GetParent()->GetFullPath() : L"";
  const unsigned f = m_volume.uFormatType;
  if (f == 17 && path == L"\\DVD_RTAV\\VR_MOVIE.VRO") {
    *alignment = *unit = 16;
  } else if (f == 17 && (path == L"\\DVD_RTAV\\VR_MANGR.IFO" || path == L"\\DVD_RTAV\\VR_MANGR.BUP")) {
    *alignment = 16;
  } else if (((f == 20 || f == 33) && parent == L"\\BDAV\\STREAM") ||
             ((f == 32 || f == 34) && parent == L"\\BDMV\\STREAM")) {
    *alignment = *unit = 32;
  }
}

// Covers format 19 as well, which PlacementOf leaves out: its files in \BDMV\STREAM are real-time
// yet keep alignment and unit 1.
bool CImageFormatter::IsRealTime(CVirtualFile* file) const {
  const unsigned f = m_volume.uFormatType;
  const std::wstring parent = file->GetParent() ? file->GetParent()->GetFullPath() : L"";
  if (f == 17) return file->GetFullPath() == L"\\DVD_RTAV\\VR_MOVIE.VRO";
  if (f == 19 || f == 32 || f == 34) return parent == L"\\BDMV\\STREAM";
  if (f == 20 || f == 33) return parent == L"\\BDAV\\STREAM";
  return false;
}

// Can be called again after the tree has changed: each call builds a new block tree and resets the
// counters. The output is written only once everything has succeeded.
ODFS_ERROR CImageFormatter::FixupImage(unsigned fixupFlags, IImageStream** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CImageFormatter::FixupImage()!!");
    return ODFS_E_INVALID_ARG;
  }
  CSectorBlockContainer* volume = new (std::nothrow) CSectorBlockContainer(SBT_PHYSICAL_VOLUME, nullptr, 0, 0, 32, 32);
  if (!volume) {
    CDebugLog::DebugLog(1, "No memory in CImageFormatter::FixupImage()!!");
    return ODFS_E_NO_MEMORY;
  }
  volume->AddRef();
  // Drops the formatter's reference to the block tree of an earlier call. The members reset below
  // describe that layout and must not be carried into the new one.
  m_pVolume.Attach(volume);
  m_pSecondData = nullptr;
  m_pEmbeddedVAT = nullptr;
  m_lastICB = nullptr;
  m_qNextUniqueID = 0;
  m_uFiles = m_uDirs = 0;
  m_now = udfts_nowtime();
  // The stages depend on each other and run in this order, each only if the one before succeeded.
  ODFS_ERROR err = AddSectorsToPhysicalVolume();
  if (!err) err = AddSectorsToPartition(fixupFlags);
  if (!err) err = RellocateAfterPartition(fixupFlags);
  if (err) return err;
  // The block that closes the image depends on the layout: the WOFS volume descriptor, or
  // otherwise the last anchor. Without it the size cannot be known, so the call fails.
  CSectorBlock* last = Find(WOFS() ? SBT_WOFS_VOLUME_DESCRIPTOR : SBT_AVDP_LAST);
  if (!last) {
    CDebugLog::DebugLog(1, "Invalid Format in CImageFormatter::FixupImage()!!");
    return ODFS_E_INVALID_FORMAT;
  }
  // Addresses count from 0, so a closing block at 599,999 makes an image of 600,000 sectors. The
  // size is stored before the sectors are filled, so it is settled by then.
  m_uImageSize = last->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME) + 1;
  m_pVolume->SetContentCount(m_uImageSize);
  err = FillInMemSectors(fixupFlags);
  if (err) return err;
  // A WOFS volume gives the stream the metadata flag alone, whatever its record holds: flags 0x02
  // or 0x12 both become 0x10.
  const unsigned char streamFlags = WOFS() ? IMAGE_STREAM_METADATA : Flags();
  CImageStream* stream = new (std::nothrow) CImageStream(streamFlags, m_pVolume, m_medium, m_uCapacity, fixupFlags, err);
  if (!stream) {
    CDebugLog::DebugLog(1, "No memory in CImageFormatter::FixupImage()!!");
    return ODFS_E_NO_MEMORY;
  }
  stream->AddRef();
  // The stream's constructor reports through err as well; releasing the reference just taken
  // disposes of the failed stream.
  if (err) {
    stream->Release();
    return err;
  }
  // The stream reads the tree's files: it keeps the formatter alive.
  stream->SetOwner(this);
  *out = stream;
  return ODFS_SUCCESS;
}
