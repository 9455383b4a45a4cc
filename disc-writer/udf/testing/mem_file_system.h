// The disc's file system in memory, for the tests and probes of the recording-format writers:
// IQvFileSystem, IQvFileObject and IQvDirObject over a tree of backslash paths
// ("\BDAV\PLAYLIST\00001.rpls"). Directories are made by mkdir (a file cannot be created in a
// missing one); GetFileObject takes flags 0 (open an existing file), 1 (create when absent) and
// 5 (create as a stream file). The free space is set by the test: SetSize(-1) grows a file to
// it, and a write past it stores what fits and answers 1 (medium full). Failures can be
// injected at the Nth open, write or size call. Every object handed out is counted until its
// last release, so that a test can check at its end that nothing was leaked. load_tree and
// save_tree copy a host folder to and from the tree. Single-threaded, as its callers are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc-writer/base/stream/file_system.h"

class MemFileSystem : public IQvFileSystem {
 public:
  static constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);

  // One operation's injected failure: the Nth call from now answers `result`.
  struct Failure {
    uint64_t at = 0;  // 0: none; 1: the next call
    HRESULT result = E_FAIL;
  };
  // The shared ground of the file system and the objects it handed out.
  struct State;

  MemFileSystem();
  ~MemFileSystem();
  MemFileSystem(const MemFileSystem&) = delete;
  MemFileSystem& operator=(const MemFileSystem&) = delete;

  // The tree. mkdir makes the missing directories of the path; it answers false for a path
  // that names a file.
  bool mkdir(const std::string& path);
  bool exists(const std::string& path) const;
  bool is_directory(const std::string& path) const;
  // A file's bytes (null when absent), and a file set whole (its directories made).
  const std::vector<uint8_t>* file(const std::string& path) const;
  void put_file(const std::string& path, std::vector<uint8_t> bytes);
  // Every file's path, in path order.
  std::vector<std::string> files() const;

  // Free space for the files to grow into (unlimited until set); what the files hold is not
  // counted against it.
  void set_free_space(uint64_t bytes);
  uint64_t free_space() const;
  // GetNext lists entries in the order they were made, or in the reverse order.
  void set_reverse_listing(bool reverse);
  // Injected failures of GetFileObject, of IQvFileObject::Write and of GetSize/SetSize.
  void fail_open(uint64_t nth, HRESULT result = E_FAIL);
  void fail_write(uint64_t nth, HRESULT result = E_FAIL);
  void fail_size(uint64_t nth, HRESULT result = E_FAIL);

  // The flags a path was last opened with (GetFileObject), or -1; the LockDrive calls so far.
  int64_t opened_with(const std::string& path) const;
  const std::vector<int32_t>& lock_calls() const;

  // File and directory objects handed out and not yet released; the file system's own count.
  int live_objects() const;
  ULONG reference_count() const;

  // Copies the files and folders under the host folder DIR into the tree (DIR\a\b is \a\b),
  // and the tree into DIR. false when a host file cannot be read or written.
  bool load_tree(const std::string& dir);
  bool save_tree(const std::string& dir) const;

  // IUnknown: QueryInterface answers IUnknown and IQvFileSystem. The test's reference is the
  // first; the object is not deleted by releases (it lives where the test put it).
  HRESULT QueryInterface(CFUUIDBytes iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetFileObject(const char* path, uint32_t flags, IQvFileObject** out) override;
  HRESULT GetDirObject(const char* path, uint32_t flags, IQvDirObject** out) override;
  HRESULT GetTotalSize(uint64_t* bytes) override;
  HRESULT GetFreeSize(uint64_t* bytes) override;
  HRESULT Rename(const char* path, const char* newPath) override;
  HRESULT Remove(const char* path) override;
  HRESULT GetFormatType(uint32_t* formatKind) override;  // 1: BDAV
  HRESULT LockDrive(int32_t lock) override;
  HRESULT PrepareWriting() override;
  HRESULT FinishWriting(uint32_t flags) override;
  HRESULT BeginStreamWriting() override;
  HRESULT EndStreamWriting() override;

  // The drive's operations, which a file system in memory does not have: kNotImplemented.
  HRESULT GetAvailableDrives(uint8_t, uint32_t*) override;
  HRESULT GetDriveName(uint8_t, uint32_t, char*, uint32_t) override;
  HRESULT SelectDrive(uint8_t, uint32_t, uint32_t, uint32_t*, uint32_t*) override;
  HRESULT SetEventSink(IQvBurningEvent*) override;
  HRESULT GetCurrentDiscInfo(uint32_t*, uint32_t*, uint32_t*, uint16_t*, uint8_t*) override;
  HRESULT CheckFormatStatus(int32_t*, int32_t*) override;
  HRESULT CheckAndPrepareDirectories(uint32_t) override;
  HRESULT GetAVFormatType(uint32_t*) override;
  HRESULT FormatMedium(uint32_t) override;
  HRESULT FixupVolume(uint32_t) override;
  HRESULT LoadEjectMedium(int32_t) override;
  HRESULT SetDrivePollingInterval(uint32_t) override;
  HRESULT SetEventThreadPriority(int32_t) override;
  HRESULT GetAvailableWriteSpeeds(uint32_t*) override;
  HRESULT GetWritingSpeedInfo(uint32_t, uint32_t*, uint32_t*, uint32_t*) override;
  HRESULT GetExtendedFileEntry(const char*, int32_t*) override;
  HRESULT RemountMedium(uint32_t*) override;
  HRESULT SetDiscCloseType(uint8_t) override;
  HRESULT SetDVDRTempPath(const char*) override;
  HRESULT GetDVDRTempPath(char*, uint32_t, uint32_t*) override;
  HRESULT GetCurrentDiscInfo3(uint32_t*, uint32_t*, uint32_t*) override;

 private:
  std::shared_ptr<State> state_;
  ULONG count_ = 1;
};
