// The volume of an unfinished write-once disc kept in the write-once volume format: mounted from
// its write-once volume descriptor and fixed up so that it stays readable and appendable. Each
// write-once fix-up records the changed metadata, appends an integrity descriptor and a new
// write-once volume block, then closes the last track when it holds data.
#pragma once

#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/wofs_volume.h"
#include "disc-writer/udf/write_once_partition.h"

class CWriteOnceMetadataPartition;

class CWriteOnceLogicalVolume : public CLogicalVolumeImpl {
 public:
  // Mounts from the write-once volume descriptor at found.uLBA: the last recorded sector, or
  // the newest trusted one that the search back found behind it.
  CWriteOnceLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                          const ODFS_MEDIUM_INFO& mediumInfo, const WOFS_FOUND_DESCRIPTOR& found, ODFS_ERROR& error);
  ~CWriteOnceLogicalVolume() override;

  ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const override;
  ODFS_ERROR SetVolumeInfo(const wchar_t* volumeName) override;
  // Flag 0x10: close as a plain UDF volume; otherwise the write-once fix-up. Task 6.
  ODFS_ERROR FixupVolume(unsigned flags, IProgressListener* listener) override;

  // Each *out holds one reference when the result is 0.
  static ODFS_ERROR CreateWriteOnceVolumeIntegrity(IMediumPacketAccess* access, unsigned char readOnly,
                                                   const RawExtent& extent, unsigned endLimit,
                                                   IVolumeIntegrity** out);
  static ODFS_ERROR CreateWriteOncePartitionAccess(IMedium* medium, IMediumPacketAccess* access,
                                                   IVolumeIntegrity* integrity, unsigned char readOnly,
                                                   const LV_WOFS_VOLUME_INFO& info, IPartitionAccess** out);
  static ODFS_ERROR CreateWriteOnceMetadataPartitionAccess(IPartitionAccess* partition, IVolumeIntegrity* integrity,
                                                           unsigned char readOnly, unsigned metadataICB,
                                                           unsigned bitmapICB, CWriteOnceMetadataPartition** out);

  // The write-once volume information as mounted, and where its descriptor was found.
  const LV_WOFS_VOLUME_INFO& GetWOFSInfo() const { return m_wofs; }
  const WOFS_FOUND_DESCRIPTOR& GetFoundDescriptor() const { return m_found; }

 private:
  // force: record the integrity descriptor and the volume block even when nothing reports a
  // change (after a close that failed behind recorded metadata).
  ODFS_ERROR FixupVolumeAsWOFS(IProgressListener* listener, bool force = false);
  bool AnyModified() const;

  // The close as a plain UDF volume, in the first track and behind the data; the checks come
  // before anything is recorded, and a failure after that ends with a forced write-once fix-up.
  ODFS_ERROR FixupVolumeAsUDF(unsigned flags, IProgressListener* listener);
  // The first track's recognition sequence, descriptor and integrity sequences and anchor.
  ODFS_ERROR FixupFirstTrack(unsigned n, bool vat, IProgressListener* listener);
  ODFS_ERROR FixupVolumeWithVATPartition(unsigned n, IProgressListener* listener);
  ODFS_ERROR FixupVolumeWithoutVATPartition(unsigned n, IProgressListener* listener);
  ODFS_ERROR FixupVRSequence(unsigned lba);
  ODFS_ERROR FixupVDSequence(unsigned lba, unsigned n, const udf_timestamp& time, unsigned lvis, bool vat);
  ODFS_ERROR FixupLVISequence(unsigned lba, unsigned n, const udf_timestamp& time, bool vat);
  ODFS_ERROR FixupAVDP(unsigned lba, unsigned mainVDS, unsigned reserveVDS);
  ODFS_ERROR FixupMetadataForVAT(ODFS::CMyArray<unsigned char>& vat);
  ODFS_ERROR FixupVATICB(unsigned lba, const ODFS::CMyArray<unsigned char>& vat);
  ODFS_ERROR WritePackets(unsigned lba, const CSectorBuffer& buffer, const char* what);
  ODFS_ERROR NextWritable(unsigned& n);
  bool VATForm() const;

  LV_WOFS_VOLUME_INFO m_wofs;
  WOFS_FOUND_DESCRIPTOR m_found;
  // Partition 1 as its own type (m_pFSPartition holds the reference).
  CWriteOnceMetadataPartition* m_pMetadata = nullptr;
};
