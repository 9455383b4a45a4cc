// The BD kinds: what every Blu-ray disc shares (32-sector clusters, BD speeds, the size of each
// layer from the disc definition structure, extra information, the disc write protect PAC), and
// BD-R's and BD-RE's burning preparation and defect lists.
#pragma once

#include <cstdint>

#include "disc-writer/drive/media/medium.h"

// The disc write protect PAC as READ/SEND DISC STRUCTURE (media type 1, format 30h) carry it:
// a 4-byte header (data length 430) and 428 bytes of PAC data. Offsets below are in the PAC
// data.
struct ODFS_BD_DWP_PAC {
  static constexpr unsigned kSize = 432;
  static constexpr unsigned kAddress = 0x44575000;  // "DWP" as the structure's address
  static constexpr unsigned kUpdateCount = 4, kUnknownRules = 8, kEntireDisc = 12, kMediumByte = 384,
                            kControl = 388, kPassword = 392, kPasswordLength = 32;
};

class CBDMedium : public CMedium {
 public:
  CBDMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
            ODFS_ERROR& err)
      : CMedium(drive, controller, lock, readOnly, 1, err) {}

  unsigned GetPacketLength() override { return 32; }
  unsigned char GetMediumTypeForDiscStructure() override { return 1; }
  unsigned char GetPhysicalMediumSize(const unsigned char* physicalFormat) override {
    return physicalFormat[11] < 64 ? 12 : 8;
  }
  ODFS_ERROR FillSizeInformation(ODFS_MEDIUM_INFO* info) override;
  ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                const unsigned char* physicalFormat) override;
  ODFS_ERROR GetCurrentWriteSpeed(unsigned* speedFlag) override;
  ODFS_ERROR SetWriteSpeed(unsigned speedFlags) override;
  // Writes the disc write protect PAC with the control bits (and the password, which is never
  // logged).
  ODFS_ERROR SetWriteProtectionStatus(unsigned char bits, const char* password) override;
  // The kind's bytes of a new PAC (pac is the PAC data); BD-ROM refuses.
  virtual ODFS_ERROR SetDWPPACHeader(unsigned char* pac, unsigned char bits) = 0;

  // The logical address of a defective physical sector, or false outside the user data of
  // every layer: layers, their sizes (layerSize[0..2] used) and the inner spare areas of
  // layers 0 and 1 in sectors.
  static bool DefectToLBA(uint32_t psn, unsigned layers, const uint32_t* layerSize, uint32_t isa0, uint32_t isa1,
                          uint32_t* lba);

 protected:
  // The spare area, disc definition and defect list header fields of the extra information.
  ODFS_ERROR GetBlockReplacementInformation(ODFS_MEDIUM_EXTRA_INFO_BD_RE* extra);
  // The PAC's control byte: 0 without a PAC, F8h when it cannot be read.
  ODFS_ERROR GetPACDWPControlByte(unsigned char* control);
  // The defect list in logical addresses: up to capacity entries stored, *count those found.
  ODFS_ERROR GetBDDFLEntriesInternal(ODFS_MEDIUM_BD_DFL_ENTRY* entries, unsigned capacity, unsigned* count);
  // The extra information's first four bytes.
  static void FillDiscInformationUnit(ODFS_MEDIUM_EXTRA_INFO_BD* bd, const unsigned char* physicalFormat);
  // Formats for a burn in the foreground (task 0).
  ODFS_ERROR FormatForBurning(ODFS_MEDIUM_FORMAT_TYPE type, unsigned size, IProgressListener* listener) {
    return PhysicalFormat(type, size, 0, listener, 0);
  }
};

class CBDR : public CBDMedium {
 public:
  CBDR(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
       ODFS_ERROR& err)
      : CBDMedium(drive, controller, lock, readOnly, err) {}
  ODFS_ERROR GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY* entries, unsigned capacity, unsigned* count) override {
    return GetBDDFLEntriesInternal(entries, capacity, count);
  }
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override;
  unsigned char IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection) override;
  ODFS_ERROR CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                   const ODFS_MEDIUM_INFO& info) override;
  ODFS_ERROR PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                             const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  ODFS_ERROR PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                              unsigned char isLast, uint64_t& written, uint64_t total,
                              IProgressListener* listener) override;
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                         unsigned char writeFlags) override;
  ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                const unsigned char* physicalFormat) override;
  ODFS_ERROR SetDWPPACHeader(unsigned char* pac, unsigned char bits) override;
  // Whether the disc is in pseudo-overwrite mode (the drive answers its resources request).
  virtual unsigned char IsBDRPOW();

 private:
  unsigned m_uImageTrackCount = 0;
};

class CBDRE : public CBDMedium {
 public:
  CBDRE(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
        ODFS_ERROR& err)
      : CBDMedium(drive, controller, lock, readOnly, err) {}
  ODFS_ERROR GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY* entries, unsigned capacity, unsigned* count) override {
    return GetBDDFLEntriesInternal(entries, capacity, count);
  }
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override;
  ODFS_ERROR CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                   const ODFS_MEDIUM_INFO& info) override;
  ODFS_ERROR PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                             const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                const unsigned char* physicalFormat) override;
  ODFS_ERROR SetDWPPACHeader(unsigned char* pac, unsigned char bits) override;
};

class CBDROM : public CBDMedium {
 public:
  CBDROM(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, ODFS_ERROR& err)
      : CBDMedium(drive, controller, lock, 1, err) {}
  ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                const unsigned char* physicalFormat) override;
  ODFS_ERROR SetDWPPACHeader(unsigned char* pac, unsigned char bits) override;
};
