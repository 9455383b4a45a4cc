// The interfaces of a medium object, the disc in a drive at one moment: what the front end and
// the file systems see (IMedium), packet access for file systems, caches and the burning thread
// (IMediumPacketAccess), whole packets without caching (IMediumRawAccess), burning
// (IMediumBurning), and the hook that sees every raw read and write (IMediumAccessListener).
// Every interface but the hook is reference counted through IRefCount; factories hand out
// objects with one reference.
#pragma once

#include <cstdint>
#include <cwchar>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/image_stream.h"
#include "disc-writer/drive/media/medium_types.h"

// The file systems of a medium live on the floor above.
class IFileSystem;
struct ODFS_FILESYSTEM_VOLUME_INFO;

class IMediumAccessListener {
 public:
  virtual ~IMediumAccessListener() {}
  // After every successful raw packet read; its result becomes the read's.
  virtual ODFS_ERROR OnMediumRead(unsigned lba, const unsigned char* data, unsigned sectors) = 0;
  // Before every raw packet write: a non-zero result suppresses the write (the track's next
  // writable address moves on as if it had been made) and becomes the write's result.
  virtual ODFS_ERROR OnMediumWrite(unsigned lba, const unsigned char* data, unsigned sectors) = 0;
};

class IMediumRawAccess;
class IMediumPacketAccess;
class IMediumBurning;

class IMedium : public virtual IRefCount {
 public:
  virtual ODFS_ERROR GetMediumInfo(ODFS_MEDIUM_INFO* info) = 0;
  // Track information read afresh.
  virtual ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) = 0;
  // BD defect list; other kinds answer ODFS_E_INVALID_MEDIUM_OPERATION.
  virtual ODFS_ERROR GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY* entries, unsigned capacity, unsigned* count) = 0;
  virtual ODFS_ERROR GetCurrentWriteSpeed(unsigned* speedFlag) = 0;
  virtual ODFS_ERROR SetWriteSpeed(unsigned speedFlags) = 0;
  virtual ODFS_ERROR CanClose() = 0;
  virtual ODFS_ERROR Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) = 0;
  virtual ODFS_ERROR CanReopen() = 0;
  virtual ODFS_ERROR Reopen(const ODFS_MEDIUM_REOPEN_PARAMS* params, IProgressListener* listener) = 0;
  virtual ODFS_ERROR CanBlank() = 0;
  virtual ODFS_ERROR Blank(const ODFS_MEDIUM_BLANK_PARAMS* params, IProgressListener* listener) = 0;
  virtual ODFS_ERROR RepairTrack(unsigned number, IProgressListener* listener) = 0;
  virtual ODFS_ERROR SetWriteProtectionStatus(unsigned char bits, const char* password) = 0;
  virtual ODFS_ERROR SetMediumAccessListener(IMediumAccessListener* listener) = 0;
  virtual ODFS_ERROR GetMediumBurning(IMediumBurning** out) = 0;
  virtual ODFS_ERROR GetMediumRawAccess(IMediumRawAccess** out) = 0;
  virtual ODFS_ERROR GetImageStream(IImageStream** out) = 0;
  virtual ODFS_ERROR GetFileSystem(unsigned char flag, IFileSystem** out) = 0;
  virtual ODFS_ERROR GetFileSystemForDAO(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO* volume,
                                         unsigned char flag, IFileSystem** out) = 0;
  virtual ODFS_ERROR GetMediumPacketAccess(IMediumPacketAccess** out) = 0;

  // The user capacity the medium would have with that format type (0xFE: any, 0xFF: the
  // kind's default); 0x87F00001 for a null record.
  static unsigned GetMediumMaximumSize(const ODFS_MEDIUM_INFO* info, ODFS_MEDIUM_FORMAT_TYPE type);
  // Write speeds in kilobytes per second as speed flags; a speed below 1x or of 60x and more
  // sets none.
  static ODFS_ERROR GetSpeedFlagsFromSpeedList(ODFS_MEDIUM_TYPE type, unsigned* flags, const unsigned* speeds,
                                               unsigned count);
  static ODFS_ERROR GetVirtualMedium(const wchar_t* path, unsigned char flag, IMedium** out);
};

// The form the medium classes implement; one table with IMedium.
class IMediumInternal : public IMedium {};

class IMediumRawAccess : public virtual IRefCount {
 public:
  virtual unsigned GetPacketLength() = 0;
  virtual ODFS_ERROR RawReadPacket(unsigned lba, unsigned char* data) = 0;
  virtual ODFS_ERROR RawWritePacket(unsigned lba, const unsigned char* data, unsigned char writeFlags) = 0;
  virtual ODFS_ERROR FlushMediumCache() = 0;
};

// Access modes of ReadPacket and WritePacket (only the packet caches act on them).
constexpr unsigned ODFS_ACCESS_NORMAL = 0;
constexpr unsigned ODFS_ACCESS_WRITE_BACK = 1;  // through the single write-back slot
constexpr unsigned ODFS_ACCESS_DIRECT = 2;      // past every cache
// Write flags (the packet is written with WRITE(12)).
constexpr unsigned char ODFS_WRITE_STREAMING = 0x01;        // command byte 10 bit 7
constexpr unsigned char ODFS_WRITE_BYTE10_BIT6 = 0x02;
constexpr unsigned char ODFS_WRITE_FUA = 0x04;              // command byte 1 bit 3
constexpr unsigned char ODFS_WRITE_BYTE1_BIT2 = 0x08;
constexpr unsigned char ODFS_WRITE_NO_REALLOCATION = 0x40;  // BD kinds and DVD-RAM
constexpr unsigned char ODFS_WRITE_SKIPPABLE = 0x80;        // a failed packet may be skipped

class IMediumPacketAccess : public virtual IRefCount {
 public:
  virtual unsigned GetPacketLength() = 0;
  // lba is the first sector of a packet; data holds exactly one packet.
  virtual ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) = 0;
  virtual ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                                 unsigned char writeFlags) = 0;
  virtual ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) = 0;
  virtual ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) = 0;
  virtual ODFS_ERROR ReserveTrackLBA(unsigned lba) = 0;
  virtual ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) = 0;
  virtual unsigned char IsReadOnlyMedium() = 0;
  virtual unsigned char IsModified() = 0;
  // Whether a write landed before a track's next writable address since the last clear.
  virtual unsigned char IsOverwritten() = 0;
  virtual void ClearOverwriteStatus() = 0;
  virtual ODFS_ERROR FlushMediumCache() = 0;
};

class IMediumBurning : public virtual IRefCount {
 public:
  virtual ODFS_ERROR CanBurn() = 0;
  virtual ODFS_ERROR Burn(IImageStream* image, ODFS_MEDIUM_BURNING_PARAMS* params, IProgressListener* listener) = 0;
};
