// The drive object: the face of one optical drive to the file-system front end and to the
// medium objects. Its static operations count the drives and name them by unique id; an
// instance owns the drive's device controller (and through it the exclusive access), reports
// the drive's identity, capabilities and write speeds, controls the tray, switches automatic
// write reallocation, hands out a medium object for the disc, and polls the drive on a thread
// of its own, telling its listeners about tray changes, media coming and going, medium errors,
// the drive's removal and the condition code of every poll.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"

// A drive condition: ASC x 256 + ASCQ (3A00h no medium, 0401h becoming ready, 2800h medium may
// have changed).
typedef uint32_t ODFS_MMDRIVE_ALL_ERROR_CODE;

struct ODFS_MMDRIVE_ERROR_INFO {
  uint8_t byTaskStatus;
  uint8_t bySenseKey;
  uint16_t wAdditionalErrorCode;  // ASC x 256 + ASCQ
  uint32_t uLBA;                  // of the last failed sector command
};
static_assert(sizeof(ODFS_MMDRIVE_ERROR_INFO) == 8, "the error record is 8 bytes");

// Built when the drive object is created. Flags are bytes, 1 = yes; feature bytes count from
// the start of the feature descriptor; the capability bytes come from the capabilities page.
struct ODFS_MMDRIVE_INFO {
  char szUniqueID[64];
  char szVendor[9];
  char szProduct[17];
  char szRevision[5];
  uint8_t bCanLock;                     // page byte 6 bit 0
  uint8_t bCanEject;                    // page byte 6 bit 3
  uint8_t bLoadingMechanism;            // page byte 6 bits 7-5
  uint8_t bDVDRTestWrite;               // feature 002Fh byte 4 bit 2
  uint8_t bStreamWriting;               // feature 0107h byte 4 bit 0
  uint8_t bReadDVDROM;                  // page byte 2 bit 3
  uint8_t bReadDVDR;                    // page byte 2 bit 4
  uint8_t bWriteDVDR;                   // page byte 3 bit 4
  uint8_t bIncrementalStreamWritable;
  uint8_t bReserved1;
  uint8_t bWriteDVDRDualLayer;          // feature 002Fh byte 4 bit 3
  uint8_t bLayerJumpRecording;          // feature 0033h with an additional length of 5 or more
  uint8_t bReserved2;
  uint8_t bWriteDVDRW;                  // feature 002Fh byte 4 bit 1
  uint8_t bIncrementalStreamWritable2;
  uint8_t bRestrictedOverwriteIntermediate;  // feature 002Ch byte 4 bit 1
  uint8_t bDVDRWWriteOrBlank;           // feature 002Fh byte 4 bit 1, or 002Ch byte 4 bit 0
  uint16_t wReserved3;
  uint8_t bReadDVDRAM;                  // page byte 2 bit 5
  uint8_t bWriteDVDRAM;                 // page byte 3 bit 5
  uint8_t abReserved4[9];
  uint16_t awBDROMReadClasses[4];       // feature 0040h bytes 24-31
  uint16_t awBDRReadClasses[4];         // feature 0040h bytes 16-23
  uint16_t awBDRWriteClasses[4];        // feature 0041h bytes 16-23
  uint8_t bBDRPseudoOverwrite;          // feature 0038h
  uint8_t bBDRRandomRecording;          // feature 0023h byte 8 bit 0
  uint16_t awBDREReadClasses[4];        // feature 0040h bytes 8-15
  uint16_t awBDREWriteClasses[4];       // feature 0041h bytes 8-15
  uint8_t abHDDVDRRead[2];              // feature 0050h byte 4 bit 0
  uint8_t bHDDVDRWrite;                 // feature 0051h byte 4 bit 0
  uint8_t bHDDVDRAMRead;                // feature 0050h byte 6 bit 0
  uint8_t bHDDVDRAMWrite;               // feature 0051h byte 6 bit 0
  uint8_t abReserved5[3];
  uint16_t wBufferSize;                 // kilobytes
  uint8_t bDetailConstant;              // 32
};
static_assert(sizeof(ODFS_MMDRIVE_INFO) == 180, "the drive information keeps its layout");

// The listeners of a drive: the front end and every medium object. Calls come from the drive's
// polling thread (or whoever runs a poll), one at a time, without the drive's locks held; a
// listener may register or unregister listeners, and stop the polling, from inside a call.
class IMMDriveEventListener {
 public:
  virtual ~IMMDriveEventListener() {}
  virtual void OnTrayStatusChanged(unsigned char opened) = 0;
  virtual void OnDriveRemoved() = 0;
  virtual void OnCheckCondition(ODFS_MMDRIVE_ALL_ERROR_CODE code) = 0;
  virtual void OnMediumInserted(const ODFS_MEDIUM_INFO* info) = 0;
  virtual void OnMediumError(ODFS_MMDRIVE_ALL_ERROR_CODE code) = 0;
  virtual void OnMediumEjected() = 0;
};

class IMMDrive : public virtual IRefCount {
 public:
  virtual ODFS_ERROR GetDriveInfo(ODFS_MMDRIVE_INFO* info) = 0;
  // The write speeds (kilobytes per second) the drive offers for its disc: *count of them, the
  // first `capacity` into speeds (either pointer may be null, not both).
  virtual ODFS_ERROR GetAvailableWriteSpeeds(unsigned* speeds, unsigned capacity, unsigned* count) = 0;
  virtual unsigned GetEventPollingInterval() = 0;
  // Milliseconds between polls (0 or 0xFFFFFFFF: no polling); the previous interval.
  virtual unsigned SetEventPollingInterval(unsigned milliseconds) = 0;
  // ODFS_E_ALREADY_REGISTERED for a listener in the list.
  virtual ODFS_ERROR RegisterEventListener(IMMDriveEventListener* listener) = 0;
  // ODFS_E_INVALID_ARG for a listener not in the list. Called outside a notification, it waits
  // until a call to that listener in progress on another thread has returned, so that the
  // listener may be destroyed afterwards: the caller must then hold no lock that the listener's
  // calls take. Called from inside a notification it does not wait.
  virtual ODFS_ERROR UnregisterEventListener(IMMDriveEventListener* listener) = 0;
  virtual ODFS_ERROR StartEventThread() = 0;
  // Stops and joins the polling thread. On the polling thread itself (from a listener) it only
  // asks the thread to end; the thread object goes at the next call from another thread or with
  // the drive object.
  virtual ODFS_ERROR StopEventThread() = 0;
  virtual ODFS_ERROR IsEventThreadActive(unsigned char* active) = 0;
  virtual ODFS_ERROR SetEventThreadPriority(int priority) = 0;
  virtual ODFS_ERROR GetEventThreadPriority(int* priority) = 0;
  virtual ODFS_ERROR OpenTray(unsigned char open) = 0;
  virtual ODFS_ERROR IsTrayOpened(unsigned char* opened) = 0;
  virtual ODFS_ERROR LockTray(unsigned char lock) = 0;
  virtual ODFS_ERROR IsTrayLocked(unsigned char* locked) = 0;
  virtual ODFS_ERROR AcquireExclusiveAccess(unsigned char acquire) = 0;
  virtual ODFS_ERROR HasExclusiveAccess(unsigned char* has) = 0;
  virtual ODFS_ERROR SetAutomaticWriteReallocation(unsigned char enable) = 0;
  virtual ODFS_ERROR GetAutomaticWriteReallocation(unsigned char* enabled) = 0;
  // A medium object for the disc, with one reference for the caller.
  virtual ODFS_ERROR GetMedium(unsigned char readOnly, IMedium** medium) = 0;

  // The number of records of the drive list (removed drives included); 0xFFFFFFFF on failure.
  static unsigned GetDriveCount();
  static ODFS_ERROR GetDriveUniqueID(unsigned number, char* text, unsigned length);
  // A drive object for a unique id with one reference for the caller.
  static ODFS_ERROR CreateInstance(const char* id, IMMDrive** drive);
  static void FreeAllModules() {}
  static ODFS_ERROR SetDebugLogListener(IDebugLogListener* listener) { return CDebugLog::SetDebugLogListener(listener); }
  static ODFS_ERROR SetDebugLevel(ODFS_DEBUG_LEVEL level) { return CDebugLog::SetDebugLevel(level); }
  static ODFS_ERROR GetLastCommandError(ODFS_MMDRIVE_ERROR_INFO* info);
};

// The form the medium objects receive.
class IMMDriveInternal : public IMMDrive {
 public:
  // false stops the polls, true allows them again; calls nest.
  virtual ODFS_ERROR EnableEventPolling(unsigned char enable) = 0;
  // The controller lock, for a caller that issues several commands in a row.
  virtual ODFS_ERROR LockDeviceController() = 0;
  virtual ODFS_ERROR ReleaseDeviceController() = 0;
};
