// The BDAV database on the disc, reached through the disc's file system: the loader reads the
// database files that are there into a _BDAV_CREATED_DISC_INFO, the writer writes such a record
// back as files, the name tool converts between clip or playlist numbers and their five-digit
// file names, and two functions map character-set codes between the move API and the database.
//
// Paths: "\BDAV" (info.bdav, the index and picture files), "\BDAV\PLAYLIST", "\BDAV\CLIPINF";
// a file is "\TAG\NAME" or "\TAG\SUBTAG\NAME".
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/file_system.h"
#include "disc-writer/bdav/authoring/authoring_records.h"

class CBDAVNameTool {
 public:
  // Five decimal digits with leading zeros, the five-character extension and a zero byte into
  // an 11-byte destination: 1 and ".m2ts" give "00001.m2ts".
  static void From_ul_to_ISO646(char* destination, uint32_t number, const char* extension);
  // The first five characters as decimal digits; a character that is not a digit counts as 0.
  static uint32_t From_ISO646_to_ul(const char* name);
  // The name tests (a null name gives false): "info.bdav"; four characters and ".tidx";
  // four characters and ".tdt" and one more; five digits and ".rpls" or ".vpls"; five digits
  // and ".clpi".
  static bool IsInfoBdavFile(const char* name);
  static bool IsTidxFile(const char* name);
  static bool IsTdtFile(const char* name);
  static bool IsPlayListFile(const char* name);
  static bool IsClipFile(const char* name);
};

// Character-set codes: the move API's to the database's (1, 16 to 25 and 32 unchanged, 48 to
// 32, anything else 0, for which callers use 16), and back (anything else 0).
uint32_t TransFormCharSetForBDAV(uint32_t moveCode);
uint32_t TransFormCharSetForApp(uint32_t bdavCode);

// Reads the database on the disc. Results: 0; 0x8000FFFF for a null argument; 0x80000008 a
// failure; the file system's error where said.
class CBDAVDirectoryLoader : public _BDAV_CREATED_DISC_INFO {
 public:
  // How many entries of each directory one reading examines, and the index and picture files
  // it keeps.
  static constexpr uint32_t kBdavEntries = 11;
  static constexpr uint32_t kListEntries = 220;
  static constexpr uint32_t kIndexFiles = 2;
  static constexpr uint32_t kPictureFiles = 4;
  // A database file larger than this is refused before anything is allocated for it: the
  // clip information of a three-hour clip is under 1 MiB.
  static constexpr uint64_t kMaxFileBytes = 64ull << 20;

  // Empties the record and lists the names; when info.bdav exists, loads it, the index and
  // picture files and the playlists (not the clip information). Any failure: 0x80000008.
  // *out is the record itself.
  HRESULT GetBDAVInfoFileList(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out);
  // The same, loading only info.bdav's data (the other files are listed without data).
  HRESULT GetBDAVInfoFileListOnlyInfoBdav(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out);
  // Empties the record and lists the clip information names only; their error is passed on.
  HRESULT GetBDAVClipInfoFileNameList(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out);
  // The lowest clip number from 1 that no listed clip information file uses; 0 when its table
  // cannot be made.
  uint32_t GetEmptyClipID() const;

  // The steps. LoadInfoFileNames sets *found when info.bdav is listed (and then lists the
  // playlists and clip information too).
  HRESULT LoadInfoFileNames(IQvFileSystem* fileSystem, int32_t* found);
  HRESULT LoadPlayListNames(IQvFileSystem* fileSystem);
  HRESULT LoadClpiNames(IQvFileSystem* fileSystem);
  HRESULT LoadInfoFileData(IQvFileSystem* fileSystem, bool onlyInfo, bool noClips);
  // Opens an existing file and reads it whole into the entry: 0; 0 for null arguments;
  // 0x80000008 for a file over kMaxFileBytes or one that reads short; 0x80000002 without memory;
  // the file system's error.
  static HRESULT LoadOneInfoFileName(IQvFileSystem* fileSystem, const char* path, _BDAV_CREATED_INFO* entry);

  void ClearInfoFileList();
  static void ClearOneInfoFile(_BDAV_CREATED_INFO* entry);
  void ClearMem();

 private:
  HRESULT LoadList(IQvFileSystem* fileSystem, _BDAV_CREATED_DISC_INFO** out, bool onlyInfo);
};

class CBDAVDirectoryWriter {
 public:
  // Writes the record's files: the picture and index files under "\BDAV" (only when a picture
  // entry has data), the playlists under "\BDAV\PLAYLIST" and the clip information under
  // "\BDAV\CLIPINF" in the record's order, and info.bdav last, so that a write that fails on
  // the way leaves the disc's previous info.bdav, and the files it lists, whole. 0; 0x80000008
  // at the first file that fails; 0x8000FFFF for a null argument.
  static HRESULT WriteBDAVInfoFiles(IQvFileSystem* fileSystem, const _BDAV_CREATED_DISC_INFO* info);
  // Opens the file (creating it when absent), sizes it to the entry and writes the entry
  // whole: 0, or 0x80000008 when any step fails, the medium fills (a write that answers 1) or
  // fewer bytes are written than the entry holds.
  static HRESULT WriteOneInfoFile(IQvFileSystem* fileSystem, const char* path, const _BDAV_CREATED_INFO* entry);
};
