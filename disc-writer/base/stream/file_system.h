// The interfaces of the optical-disc file system's front end as the move engine and the
// recording-format writers call them (their slots in this order), and the move engine's event
// sink that the front end reports to. Declared here, on the bottom floor, because the move
// chain's stages take them; the file system implements them. Paths are 8-bit texts with the
// backslash as separator ("\BDAV\STREAM\00001.m2ts"). Every object handed out carries a
// reference its receiver releases.
#pragma once

#include <cstdint>

#include "disc-writer/base/stream/unknown.h"

constexpr GUID IID_IQvFileSystem = {0x6F6C3C63, 0x885B, 0x45B2, {0xBA, 0x8B, 0x0A, 0xFC, 0x76, 0x95, 0xAE, 0xC8}};
constexpr GUID IID_IQvBurningEvent = {0xE7E89DCE, 0x2BEF, 0x4619, {0x85, 0x37, 0x54, 0x00, 0x12, 0xB5, 0x81, 0xFD}};

// GetFileObject's flags: create the file when absent, open it for writing, create it as a
// real-time stream file.
constexpr uint32_t QV_FILE_CREATE = 0x1;
constexpr uint32_t QV_FILE_WRITE = 0x2;
constexpr uint32_t QV_FILE_REALTIME = 0x4;

// SetPosition's origins.
constexpr int32_t QV_SEEK_SET = 0;
constexpr int32_t QV_SEEK_CUR = 1;
constexpr int32_t QV_SEEK_END = 2;

class IQvBurningEvent : public IUnknown {
 public:
  virtual int32_t OnMoveEvent(int32_t event, int64_t param1, int64_t param2, int32_t* result) = 0;

 protected:
  ~IQvBurningEvent() = default;
};

class IQvFileObject : public IUnknown {
 public:
  virtual HRESULT GetSize(uint64_t* size) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;  // -1: as large as the free space allows
  virtual HRESULT Read(uint8_t* buffer, uint32_t length, uint32_t* read) = 0;
  // 0 written in full, 1 the medium took only *written bytes, negative failure.
  virtual HRESULT Write(const uint8_t* buffer, uint32_t length, uint32_t* written) = 0;
  virtual HRESULT SetPosition(int64_t offset, int32_t origin, uint64_t* position) = 0;

 protected:
  ~IQvFileObject() = default;
};

class IQvDirObject : public IUnknown {
 public:
  // The next entry's name (cut to nameSize): 0; 1 after the last entry.
  virtual HRESULT GetNext(char* name, uint32_t nameSize) = 0;
  virtual HRESULT Rewind() = 0;

 protected:
  ~IQvDirObject() = default;
};

class IQvFileSystem : public IUnknown {
 public:
  virtual HRESULT GetAvailableDrives(uint8_t formatSelector, uint32_t* count) = 0;
  virtual HRESULT GetDriveName(uint8_t formatSelector, uint32_t index, char* name, uint32_t nameSize) = 0;
  virtual HRESULT SelectDrive(uint8_t formatSelector, uint32_t flags, uint32_t index, uint32_t* reserved,
                              uint32_t* mountStatus) = 0;
  virtual HRESULT SetEventSink(IQvBurningEvent* sink) = 0;
  virtual HRESULT GetCurrentDiscInfo(uint32_t* discType, uint32_t* discStatus, uint32_t* layers,
                                     uint16_t* udfRevision, uint8_t* diameter) = 0;
  virtual HRESULT CheckFormatStatus(int32_t* formatRequired, int32_t* formatAllowed) = 0;
  virtual HRESULT GetFormatType(uint32_t* formatKind) = 0;
  virtual HRESULT CheckAndPrepareDirectories(uint32_t formatKind) = 0;
  virtual HRESULT GetAVFormatType(uint32_t* avFormat) = 0;
  virtual HRESULT GetFileObject(const char* path, uint32_t flags, IQvFileObject** out) = 0;
  virtual HRESULT GetDirObject(const char* path, uint32_t flags, IQvDirObject** out) = 0;
  virtual HRESULT GetTotalSize(uint64_t* bytes) = 0;
  virtual HRESULT GetFreeSize(uint64_t* bytes) = 0;
  virtual HRESULT FormatMedium(uint32_t formatKind) = 0;
  virtual HRESULT FixupVolume(uint32_t flags) = 0;
  virtual HRESULT LoadEjectMedium(int32_t eject) = 0;
  virtual HRESULT SetDrivePollingInterval(uint32_t milliseconds) = 0;
  virtual HRESULT Rename(const char* path, const char* newPath) = 0;
  virtual HRESULT Remove(const char* path) = 0;
  virtual HRESULT SetEventThreadPriority(int32_t priority) = 0;
  virtual HRESULT GetAvailableWriteSpeeds(uint32_t* speedFlags) = 0;
  virtual HRESULT GetWritingSpeedInfo(uint32_t speedFlag, uint32_t* discType, uint32_t* multiplier,
                                      uint32_t* kbitPerSecond) = 0;
  virtual HRESULT PrepareWriting() = 0;
  virtual HRESULT FinishWriting(uint32_t flags) = 0;
  virtual HRESULT BeginStreamWriting() = 0;
  virtual HRESULT EndStreamWriting() = 0;
  virtual HRESULT GetExtendedFileEntry(const char* path, int32_t* extended) = 0;
  virtual HRESULT LockDrive(int32_t lock) = 0;
  virtual HRESULT RemountMedium(uint32_t* mountStatus) = 0;
  virtual HRESULT SetDiscCloseType(uint8_t closeType) = 0;
  virtual HRESULT SetDVDRTempPath(const char* path) = 0;
  virtual HRESULT GetDVDRTempPath(char* buffer, uint32_t bufferSize, uint32_t* length) = 0;
  virtual HRESULT GetCurrentDiscInfo3(uint32_t* discType, uint32_t* discStatus, uint32_t* layers) = 0;

 protected:
  ~IQvFileSystem() = default;
};

// Holds the drive locked for the engine (LockDrive(1)) and a reference on the file system;
// at its end it unlocks (LockDrive(0)) unless told to keep the drive locked, then releases.
class CAutoLockDrive {
 public:
  explicit CAutoLockDrive(IQvFileSystem* fileSystem);
  ~CAutoLockDrive();
  CAutoLockDrive(const CAutoLockDrive&) = delete;
  CAutoLockDrive& operator=(const CAutoLockDrive&) = delete;

  // The move filter clears the flag to keep the drive locked for a running move.
  void SetUnlockOnExit(bool unlock) { m_unlockOnExit = unlock; }

 private:
  IQvFileSystem* m_fileSystem;
  bool m_unlockOnExit = true;
};
