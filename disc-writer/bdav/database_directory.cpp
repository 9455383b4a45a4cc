/*
 * Reads the info files of a BDAV disc into a record in memory and writes such a record back.
 * Loading has two steps: the directories are listed and each name sorted by its form, then the
 * files are read by the names kept. The loader is itself the record it hands out, so the result
 * lives only as long as the loader and is emptied by its next load. The writer takes any such
 * record and stores info.bdav after the files it refers to.
 */
#include "disc-writer/bdav/database_directory.h"

#include "disc-writer/bdav/authoring/ume_utility.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// A directory entry's name is read with at most 11 characters.
constexpr uint32_t kNameChars = 11;

// A terminator is not a digit, so a short name ends the loop before anything behind it is read.
// The cast is needed because isdigit is undefined for negative char values.
bool Digits5(const char* name) {
  for (int i = 0; i < 5; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The name holds `text` at `offset` (a shorter name does not).
bool At(const char* name, size_t offset, const char* text) {
  const size_t n = std::strlen(text);
  // The length is tested first so that the comparison stays within the name. Characters after the
  // matched text are not looked at.
  return strnlen(name, offset + n) >= offset + n && std::memcmp(name + offset, text, n) == 0;
}

// Clearing the whole field first leaves no rest of a longer earlier name behind a shorter one.
void SetName(_BDAV_CREATED_INFO* entry, const char* name) {
  std::memset(entry->name, 0, sizeof entry->name);
  std::memcpy(entry->name, name, strnlen(name, kNameChars));
}

// The length is bounded by the field's size, so a name that fills its field needs no terminator.
// BDAV and info.bdav give \BDAV\info.bdav.
std::string Path(const char* tag, const char* name) {
  return std::string("\\") + tag + "\\" + std::string(name, strnlen(name, sizeof(_BDAV_CREATED_INFO::name)));
}
std::string Path(const char* tag, const char* subTag, const char* name) {
  return std::string("\\") + tag + "\\" + subTag + "\\" +
         std::string(name, strnlen(name, sizeof(_BDAV_CREATED_INFO::name)));
}

// Lists up to `limit` entries of a directory, handing each name to `take`; a name that `take`
// refuses ends the listing with that result.
template <class Take>
HRESULT List(IQvFileSystem* fileSystem, const std::string& path, uint32_t limit, Take take) {
  IQvDirObject* dir = nullptr;
  HRESULT hr = fileSystem->GetDirObject(path.c_str(), 0, &dir);
  // A success code without an object is turned into a failure, so the loop below can rely on the
  // pointer.
  if (hr < 0 || !dir) return hr < 0 ? hr : E_FAIL;
  char name[kNameChars + 1];
  HRESULT result = S_OK;
  // Reaching the limit is no error: the remaining entries are left out and the result is still
  // S_OK. Entries that the caller does not recognise count towards the limit too.
  for (uint32_t i = 0; i < limit; ++i) {
    std::memset(name, 0, sizeof name);
    const HRESULT next = dir->GetNext(name, sizeof name);
    // A result of 1 marks the end of the directory; any other result but S_OK fails the listing.
    if (next == 1) break;
    if (next != S_OK) {
      result = E_FAIL;
      break;
    }
    result = take(name);
    // Leaves the loop rather than returning, so that the directory object is released below.
    if (result != S_OK) break;
  }
  dir->Release();
  return result;
}

}  // namespace

// ---- CBDAVNameTool ----

void CBDAVNameTool::From_ul_to_ISO646(char* destination, uint32_t number, const char* extension) {
  if (destination) _BDAV_AUTHORING_LIB::CUMEUtility::CreateInfoNameISO646(destination, number, extension);
}

uint32_t CBDAVNameTool::From_ISO646_to_ul(const char* name) {
  return _BDAV_AUTHORING_LIB::CUMEUtility::Change_ISO646_to_ul(name);
}

bool CBDAVNameTool::IsInfoBdavFile(const char* name) {
  if (!name) return false;
  char padded[kNameChars] = {};
  std::memcpy(padded, name, strnlen(name, kNameChars));
  // The rest of the array is zero, so comparing all 11 bytes also requires the name to end there:
  // info.bdav matches, info.bdav1 does not.
  const char expected[kNameChars] = "info.bdav";
  return std::memcmp(padded, expected, kNameChars) == 0;
}

// The first four characters are free here and in the next test; only the extension behind them
// decides.
bool CBDAVNameTool::IsTidxFile(const char* name) { return name && At(name, 4, ".tidx"); }
// Needs at least nine characters, that is, one or more after the extension: menu.tdt1 passes,
// menu.tdt does not.
bool CBDAVNameTool::IsTdtFile(const char* name) { return name && At(name, 4, ".tdt") && strnlen(name, 9) == 9; }

bool CBDAVNameTool::IsPlayListFile(const char* name) {
  // The length test guards Digits5, and the comparison is case-sensitive: 00001.rpls passes,
  // 00001.RPLS does not.
  return name && strnlen(name, 5) == 5 && Digits5(name) && (At(name, 5, ".rpls") || At(name, 5, ".vpls"));
}

bool CBDAVNameTool::IsClipFile(const char* name) {
  return name && strnlen(name, 5) == 5 && Digits5(name) && At(name, 5, ".clpi");
}

uint32_t TransFormCharSetForBDAV(uint32_t moveCode) {
  if (moveCode == 1 || (moveCode >= 16 && moveCode <= 25) || moveCode == 32) return moveCode;
  // 48 is folded into 32, and TransFormCharSetForApp leaves 32 as it is, so a 48 does not survive
  // the way there and back. Codes outside the accepted set become 0.
  return moveCode == 48 ? 32 : 0;
}

uint32_t TransFormCharSetForApp(uint32_t bdavCode) {
  return bdavCode == 1 || (bdavCode >= 16 && bdavCode <= 25) || bdavCode == 32 ? bdavCode : 0;
}

// ---- CBDAVDirectoryLoader ----

HRESULT CBDAVDirectoryLoader::GetBDAVInfoFileList(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out) {
  return LoadList(fileSystem, out, false);
}

HRESULT CBDAVDirectoryLoader::GetBDAVInfoFileListOnlyInfoBdav(IQvFileSystem* fileSystem,
                                                              _BDAV_CREATED_DISC_INFO** out) {
  return LoadList(fileSystem, out, true);
}

HRESULT CBDAVDirectoryLoader::LoadList(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out, bool onlyInfo) {
  if (!fileSystem || !out) return E_UNEXPECTED;
  ClearInfoFileList();
  int32_t found = 0;
  // Without an info.bdav the load still succeeds, but no file data is read and no playlists or
  // clips are listed. The last argument leaves the clip files as names without data. Every failure
  // comes out as E_FAIL with the record emptied and the caller's pointer untouched.
  if (LoadInfoFileNames(fileSystem, &found) != S_OK || (found && LoadInfoFileData(fileSystem, onlyInfo, true) != S_OK)) {
    ClearInfoFileList();
    return E_FAIL;
  }
  *out = this;
  return S_OK;
}

HRESULT CBDAVDirectoryLoader::GetBDAVClipInfoFileNameList(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out) {
  if (!fileSystem || !out) return E_UNEXPECTED;
  ClearInfoFileList();
  const HRESULT hr = LoadClpiNames(fileSystem);
  // Passes on the listing's own result, where LoadList reduces it to E_FAIL; names taken before
  // the failure stay in the list.
  if (hr != S_OK) return hr;
  *out = this;
  return S_OK;
}

uint32_t CBDAVDirectoryLoader::GetEmptyClipID() const {
  // At most one slot per clip and slot 0 get marked, so with 20 slots more than clips a free one
  // is certain. With clips 1, 2 and 4 there are 23 slots and the answer is 3. The clip names must
  // have been loaded before, or 1 is returned whatever the disc holds.
  const size_t size = clip_files.size() + 20;
  std::vector<bool> used;
  try {
    used.assign(size, false);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Number 0 is reserved, as a result of 0 tells the caller that no number could be found.
  used[0] = true;
  for (const _BDAV_CREATED_INFO& clip : clip_files) {
    const uint32_t number = CBDAVNameTool::From_ISO646_to_ul(clip.name);
    // Numbers beyond the table are skipped: they cannot collide with a result, which is always
    // below its size.
    if (number < size) used[number] = true;
  }
  for (size_t i = 1; i < size; ++i)
    if (!used[i]) return static_cast<uint32_t>(i);
  return 0;
}

HRESULT CBDAVDirectoryLoader::LoadInfoFileNames(IQvFileSystem* fileSystem, int32_t* found) {
  if (!fileSystem || !found) return E_UNEXPECTED;
  *found = 0;
  // The tags are the record's defaults; the index and picture arrays are filled below.
  std::memcpy(directory_tag, "BDAV", 5);
  // The counts include the terminator.
  std::memcpy(playlist_tag, "PLAYLIST", 9);
  std::memcpy(clip_tag, "CLIPINF", 8);
  bool info = false;
  HRESULT hr = List(fileSystem, "\\BDAV", kBdavEntries, [&](const char* name) -> HRESULT {
    if (CBDAVNameTool::IsInfoBdavFile(name)) {
      SetName(&info_bdav, name);
      info = true;
    } else if (CBDAVNameTool::IsTidxFile(name)) {
      // One index or picture file too many ends the listing and fails the whole load, instead of
      // dropping the surplus.
      if (index_files.size() >= kIndexFiles) return E_FAIL;
      SetName(&index_files.emplace_back(), name);
    } else if (CBDAVNameTool::IsTdtFile(name)) {
      if (picture_files.size() >= kPictureFiles) return E_FAIL;
      SetName(&picture_files.emplace_back(), name);
    }
    return S_OK;
  });
  if (hr != S_OK) return hr;
  // Decided only after the whole listing, since info.bdav may stand anywhere among the entries.
  if (info) {
    if ((hr = LoadPlayListNames(fileSystem)) != S_OK) return hr;
    if ((hr = LoadClpiNames(fileSystem)) != S_OK) return hr;
    *found = 1;
  }
  return S_OK;
}

HRESULT CBDAVDirectoryLoader::LoadPlayListNames(IQvFileSystem* fileSystem) {
  if (!fileSystem) return E_UNEXPECTED;
  // Emptied first because the listing appends; a second call would otherwise double the names.
  playlist_files.clear();
  return List(fileSystem, "\\BDAV\\PLAYLIST", kListEntries, [&](const char* name) -> HRESULT {
    if (CBDAVNameTool::IsPlayListFile(name)) SetName(&playlist_files.emplace_back(), name);
    return S_OK;
  });
}

HRESULT CBDAVDirectoryLoader::LoadClpiNames(IQvFileSystem* fileSystem) {
  if (!fileSystem) return E_UNEXPECTED;
  clip_files.clear();
  return List(fileSystem, "\\BDAV\\CLIPINF", kListEntries, [&](const char* name) -> HRESULT {
    if (CBDAVNameTool::IsClipFile(name)) SetName(&clip_files.emplace_back(), name);
    return S_OK;
  });
}

HRESULT CBDAVDirectoryLoader::LoadInfoFileData(IQvFileSystem* fileSystem, bool onlyInfo, bool noClips) {
  if (!fileSystem) return E_UNEXPECTED;
  HRESULT hr = LoadOneInfoFileName(fileSystem, Path(directory_tag, info_bdav.name).c_str(), &info_bdav);
  // With onlyInfo the work ends here, and the other entries keep their names without data.
  if (hr != S_OK || onlyInfo) return hr;
  // A picture file that does not load stays listed without data.
  for (_BDAV_CREATED_INFO& picture : picture_files)
    if (LoadOneInfoFileName(fileSystem, Path(directory_tag, picture.name).c_str(), &picture) != S_OK)
      ClearOneInfoFile(&picture);
  // From here on a file that cannot be read ends the load, and LoadList then discards the whole
  // record.
  for (_BDAV_CREATED_INFO& index : index_files)
    if ((hr = LoadOneInfoFileName(fileSystem, Path(directory_tag, index.name).c_str(), &index)) != S_OK) return hr;
  for (_BDAV_CREATED_INFO& playlist : playlist_files)
    if ((hr = LoadOneInfoFileName(fileSystem, Path(directory_tag, playlist_tag, playlist.name).c_str(), &playlist)) !=
        S_OK)
      return hr;
  if (!noClips)
    for (_BDAV_CREATED_INFO& clip : clip_files)
      if ((hr = LoadOneInfoFileName(fileSystem, Path(directory_tag, clip_tag, clip.name).c_str(), &clip)) != S_OK)
        return hr;
  return S_OK;
}

HRESULT CBDAVDirectoryLoader::LoadOneInfoFileName(IQvFileSystem* fileSystem, const char* path,
                                                  _BDAV_CREATED_INFO* entry) {
  // A missing argument counts as nothing to load, not as an error.
  if (!fileSystem || !path || !entry) return S_OK;
  IQvFileObject* file = nullptr;
  HRESULT hr = fileSystem->GetFileObject(path, 0, &file);
  if (hr < 0 || !file) return hr < 0 ? hr : E_FAIL;
  uint64_t size = 0;
  hr = file->GetSize(&size);
  if (hr == S_OK && size > kMaxFileBytes) hr = E_FAIL;  // before anything is allocated for it
  std::vector<uint8_t> data;
  if (hr == S_OK) {
    try {
      data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  uint64_t position = 0;
  if (hr == S_OK) hr = file->SetPosition(0, QV_SEEK_SET, &position);
  size_t done = 0;
  // Read may deliver less than asked, so the rest is requested again: 5,000 bytes may come as
  // 2,048, 2,048 and 904. The cast of the remainder holds as long as kMaxFileBytes fits in 32
  // bits.
  while (hr == S_OK && done < data.size()) {
    uint32_t read = 0;
    hr = file->Read(data.data() + done, static_cast<uint32_t>(data.size() - done), &read);
    // Without this test a file shorter than its reported size would keep the loop running forever.
    if (hr == S_OK && read == 0) hr = E_FAIL;  // the file ends before its size
    done += read;
  }
  file->Release();
  // Positive codes other than S_OK become E_FAIL, so that a caller testing only for negative
  // values sees the failure too.
  if (hr != S_OK) return hr < 0 ? hr : E_FAIL;
  // The entry changes only once the file has been read in full; after a failure it still has its
  // former data.
  entry->data = std::move(data);
  return S_OK;
}

void CBDAVDirectoryLoader::ClearInfoFileList() { ClearMem(); }

void CBDAVDirectoryLoader::ClearOneInfoFile(_BDAV_CREATED_INFO* entry) {
  // The swap gives the memory back, which clear() would keep as capacity.
  if (entry) std::vector<uint8_t>().swap(entry->data);
}

void CBDAVDirectoryLoader::ClearMem() {
  // Assigns only the record part of the loader, which resets names, data and tags in one step,
  // including for anyone still holding the pointer handed out earlier.
  static_cast<_BDAV_CREATED_DISC_INFO&>(*this) = _BDAV_CREATED_DISC_INFO{};
}

// ---- CBDAVDirectoryWriter ----

HRESULT CBDAVDirectoryWriter::WriteBDAVInfoFiles(IQvFileSystem* fileSystem, const _BDAV_CREATED_DISC_INFO* info) {
  if (!fileSystem || !info) return E_UNEXPECTED;
  bool pictures = false;
  // One picture with data is enough to have all picture and index files written, those without
  // data included. If none has data, neither kind is touched and the disc keeps its own.
  for (const _BDAV_CREATED_INFO& picture : info->picture_files) pictures = pictures || !picture.data.empty();
  if (pictures) {
    for (const _BDAV_CREATED_INFO& picture : info->picture_files)
      if (WriteOneInfoFile(fileSystem, Path(info->directory_tag, picture.name).c_str(), &picture) != S_OK) return E_FAIL;
    for (const _BDAV_CREATED_INFO& index : info->index_files)
      if (WriteOneInfoFile(fileSystem, Path(info->directory_tag, index.name).c_str(), &index) != S_OK) return E_FAIL;
  }
  // The first failure ends the writing: files already stored stay, and info.bdav is not reached.
  for (const _BDAV_CREATED_INFO& playlist : info->playlist_files)
    if (WriteOneInfoFile(fileSystem, Path(info->directory_tag, info->playlist_tag, playlist.name).c_str(), &playlist) !=
        S_OK)
      return E_FAIL;
  for (const _BDAV_CREATED_INFO& clip : info->clip_files)
    if (WriteOneInfoFile(fileSystem, Path(info->directory_tag, info->clip_tag, clip.name).c_str(), &clip) != S_OK)
      return E_FAIL;
  // info.bdav last: until it is written the disc's previous one lists only files still whole.
  if (WriteOneInfoFile(fileSystem, Path(info->directory_tag, info->info_bdav.name).c_str(), &info->info_bdav) != S_OK)
    return E_FAIL;
  return S_OK;
}

HRESULT CBDAVDirectoryWriter::WriteOneInfoFile(IQvFileSystem* fileSystem, const char* path,
                                               const _BDAV_CREATED_INFO* entry) {
  if (!fileSystem || !path || !entry) return E_UNEXPECTED;
  // Write takes a 32-bit length, so a larger entry is refused before the file is opened or
  // resized.
  if (entry->data.size() > UINT32_MAX) return E_FAIL;
  const uint32_t length = static_cast<uint32_t>(entry->data.size());
  IQvFileObject* file = nullptr;
  HRESULT hr = fileSystem->GetFileObject(path, 0, &file);
  if (hr != S_OK || !file) {
    file = nullptr;
    // Creates the file only when opening an existing one did not work.
    hr = fileSystem->GetFileObject(path, QV_FILE_CREATE, &file);
    if (hr == S_OK && !file) hr = E_FAIL;
  }
  // Sized whichever way it was opened, so that a longer file of the same name never keeps its
  // tail.
  if (hr == S_OK) hr = file->SetSize(length);
  // An entry without data skips the write and leaves an empty file, as the size has already been
  // set to 0.
  if (hr == S_OK && length) {
    uint32_t written = 0;
    hr = file->Write(entry->data.data(), length, &written);
    // A full medium (1) or a short count leaves the file sized with zeros where its data
    // should be: that is a failure of the file, never a success.
    if (hr == S_OK && written != length) hr = E_FAIL;
  }
  // Reached on success and failure alike, so an opened file is released in both cases.
  if (file) file->Release();
  return hr == S_OK ? S_OK : E_FAIL;
}
