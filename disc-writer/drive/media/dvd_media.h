// The DVD kinds: what every DVD shares (16-sector packets, DVD speeds, layer sizes, extra
// information, write protection), and how each kind prepares, writes and finishes a burn.
#pragma once

#include "disc-writer/drive/media/medium.h"

// Adapts the drive-backed CMedium to the DVD profiles by overriding the hooks that the shared code
// calls. CDVDMedium answers the questions asked while CMedium reads disc information and moves
// packets, and it offers the kinds below it protected helpers for fit checks and disc-at-once
// burns. The derived kinds replace steps around a burn, such as the condition check, the image
// filter, and the work before and after an image or a track. A hook that a kind leaves alone falls
// back to CDVDMedium or CMedium, so a change in a base reaches the kinds that do not override it.
class CDVDMedium : public CMedium {
 public:
  // The 0 turns m_bAutoReallocControl off, so CMedium::RawWritePacket leaves the drive's
  // reallocation setting alone unless a derived kind sets the field afterwards.
  CDVDMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
             ODFS_ERROR& err)
      : CMedium(drive, controller, lock, readOnly, 0, err) {}

  // RawReadPacket and RawWritePacket choose EccRead and EccWrite by this value, and
  // ReserveTrackRZoneLBA rounds up to a multiple of it.
  unsigned GetPacketLength() override { return 16; }
  unsigned char GetMediumTypeForDiscStructure() override { return 0; }
  // Tests the upper four bits of byte 1, counted from after the 4-byte structure header: 0x0F
  // still gives 12, while 0x10 gives 8.
  unsigned char GetPhysicalMediumSize(const unsigned char* physicalFormat) override {
    return physicalFormat[1] < 16 ? 12 : 8;
  }
  // Runs near the end of GetMediumInfoInternal, when the track number, layer count and format list
  // are already in *info; an error here fails the whole query, and GetMediumInfo then caches
  // nothing.
  ODFS_ERROR FillSizeInformation(ODFS_MEDIUM_INFO* info) override;
  // discInfo is the whole disc information reply, while physicalFormat starts after its 4-byte
  // header, so the two are indexed from different bases.
  ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                const unsigned char* physicalFormat) override;
  ODFS_ERROR GetCurrentWriteSpeed(unsigned* speedFlag) override;
  ODFS_ERROR SetWriteSpeed(unsigned speedFlags) override;
  // The write protection status structure (C0h) with the bits; the password is not used.
  ODFS_ERROR SetWriteProtectionStatus(unsigned char bits, const char* password) override;

 protected:
  // The default conditions, and an image that fits the capacity of that format.
  ODFS_ERROR CheckFitsFormat(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                             const ODFS_MEDIUM_INFO& info, ODFS_MEDIUM_FORMAT_TYPE format, const char* kind);
  // Disc at once: session-at-once recording, one track reserved for the whole image.
  ODFS_ERROR PrepareDiscAtOnce(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                               const ODFS_MEDIUM_BURNING_PARAMS& params);
  // Disc at once: the wait for the lead-out, then incremental recording again.
  ODFS_ERROR FinishDiscAtOnce(IProgressListener* listener);
};

class CDVDR : public CDVDMedium {
 public:
  CDVDR(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
        ODFS_ERROR& err);
  ODFS_ERROR Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) override;
  // ReserveTrackRZoneLBA calls this once the drive has accepted the reservation, with lba already
  // rounded up to a 16-sector boundary.
  ODFS_ERROR SplitTrackInfoByLBA(unsigned lba) override { return SplitTrackInfoByLBAInternal(lba, false); }
  // GetMediumInfoInternal passes the low two bits of disc information byte 2 as the status, and a
  // protection of 0 when that structure could not be read.
  unsigned char IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection) override;
  ODFS_ERROR CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                               const ODFS_MEDIUM_INFO& info, IImageStream** out) override;
  uint64_t GetActualWriteSize(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                              const ODFS_MEDIUM_BURNING_PARAMS& params) override;
  ODFS_ERROR PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                             const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  ODFS_ERROR PostBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                              const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  ODFS_ERROR PreBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params) override;
  ODFS_ERROR PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                              unsigned char isLast, uint64_t& written, uint64_t total,
                              IProgressListener* listener) override;

 private:
  unsigned m_uImageTrackCount = 0;
};

class CDVDRW : public CDVDMedium {
 public:
  CDVDRW(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
         ODFS_ERROR& err);
  // Table refreshes in CMedium reach this override once the object is built; while the CMedium
  // constructor runs, the base version is used instead.
  ODFS_ERROR ReadTrackRZoneInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) override;
  // WritePacket sends both its zero filling and the caller's data through here.
  ODFS_ERROR RawWritePacket(unsigned lba, const unsigned char* data, unsigned char writeFlags) override;
  ODFS_ERROR CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                               const ODFS_MEDIUM_INFO& info, IImageStream** out) override;
  uint64_t GetActualWriteSize(const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                              const ODFS_MEDIUM_BURNING_PARAMS& params) override;
  ODFS_ERROR CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                   const ODFS_MEDIUM_INFO& info) override;
  ODFS_ERROR PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                             const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  ODFS_ERROR PostBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                              const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  ODFS_ERROR PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                              unsigned char isLast, uint64_t& written, uint64_t total,
                              IProgressListener* listener) override;

 private:
  // CMedium::RawWritePacket turns the streaming flag into 0x80 of its flags10 argument, so a write
  // stripped of the flag goes out with that bit clear.
  std::atomic<unsigned char> m_bNoStreamingWrite{1};  // the streaming bit is taken out of every raw write
  unsigned char m_bLastRecordedFix = 0;                 // the drive's vendor is "SONY"
};

// Has no step of its own after a track, so CMedium::PostBurningTrack applies and ends a successful
// track with a cache flush and a fresh track table.
class CDVDPR : public CDVDMedium {
 public:
  CDVDPR(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
         ODFS_ERROR& err)
      : CDVDMedium(drive, controller, lock, readOnly, err) {}
  unsigned char IsWritable(ODFS_MEDIUM_STATUS status, unsigned char writeProtection) override;
  ODFS_ERROR PreBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params) override;
};

class CDVDPRW : public CDVDMedium {
 public:
  CDVDPRW(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
          ODFS_ERROR& err)
      : CDVDMedium(drive, controller, lock, readOnly, err) {}
  ODFS_ERROR CreateImageStreamFilterForBurning(IImageStream* image, const ODFS_MEDIUM_BURNING_PARAMS* params,
                                               const ODFS_MEDIUM_INFO& info, IImageStream** out) override;
  ODFS_ERROR CheckBurningCondition(IImageStream* stream, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                   const ODFS_MEDIUM_INFO& info) override;
  ODFS_ERROR PreBurningImage(IImageStream* stream, const ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks,
                             const ODFS_MEDIUM_BURNING_PARAMS& params, IProgressListener* listener) override;
  // Replaces the CDVDMedium version for this kind. GetMediumInfoInternal calls it last and returns
  // its result as that of the whole query.
  ODFS_ERROR GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char* discInfo,
                                const unsigned char* physicalFormat) override;
};

class CDVDRAM : public CDVDMedium {
 public:
  CDVDRAM(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, unsigned char readOnly,
          ODFS_ERROR& err)
      : CDVDMedium(drive, controller, lock, readOnly, err) {
    // Has to follow the base constructor, which sets the field to 0. With 1, RawWritePacket sets
    // the drive's reallocation before a packet: on normally, off for a write flagged
    // ODFS_WRITE_NO_REALLOCATION.
    m_bAutoReallocControl = 1;
  }
};

// Takes no readOnly argument and passes 1, so a caller cannot ask for a writable one.
class CDVDROM : public CDVDMedium {
 public:
  CDVDROM(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock, ODFS_ERROR& err)
      : CDVDMedium(drive, controller, lock, 1, err) {}
};
