// A medium over a sparse image file of 2048-byte sectors, for the tests of the UDF layers and
// udf-probe (never linked into the product): packet access (IMediumPacketAccess) and the medium
// information of IMedium, with what a test sets: the profile (which gives the packet length, 32
// on BD kinds, else 16), the status, the recorded and maximum size, the track table, read-only,
// and packets whose writes fail with ODFS_E_WRITE_ERROR. IMedium's other operations (but closing a
// track) answer ODFS_E_NOT_IMPLEMENTED (GetMediumPacketAccess hands out the medium itself). Unwritten sectors
// of the file read as zeros; on a sequential profile (DVD-R, DVD-RW sequential, DVD+R, BD-R)
// a packet at or past the track's next writable address cannot be read, and a packet is
// written only at that address, which then moves on. Not thread-safe.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"

namespace udf_testing {

// What a read of an unwritten packet of a sequential medium answers (sense 5/21/00).
constexpr ODFS_ERROR kUnwrittenRead = ODFS_E_DRIVE_SENSE + 0x2100;

class FileMedium : public CRefCountImpl, public IMediumInternal, public IMediumPacketAccess {
 public:
  // Opens (creates when `create`) the image, read-only when it cannot be written; error says
  // why it could not be opened. Both sizes start at the file's whole sectors, with one track
  // covering them.
  FileMedium(const std::string& path, bool create, ODFS_MEDIUM_TYPE profile, ODFS_ERROR& error);
  ~FileMedium() override;
  FileMedium(const FileMedium&) = delete;
  FileMedium& operator=(const FileMedium&) = delete;
  ODFS_REFCOUNT_FORWARDS

  // Settings. SetProfile also sets the packet length of the kind; SetSizes and SetProfile lay
  // one track and one recording layer over the maximum size again (next writable address at
  // the recorded size on sequential profiles, else none).
  void SetProfile(ODFS_MEDIUM_TYPE profile);
  void SetStatus(ODFS_MEDIUM_STATUS status) { m_info.eStatus = status; }
  void SetPacketLength(unsigned sectors) { m_packet = sectors; }
  void SetSizes(unsigned recorded, unsigned maximum);
  void SetTracks(const std::vector<ODFS_MEDIUM_TRACK_INFO>& tracks) { m_tracks = tracks; }
  // Recording layers of these sizes (at most 8), layer 0 first.
  void SetLayerSizes(const std::vector<unsigned>& sizes);
  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  void FailWritesAt(unsigned lba) { m_failing.insert(lba - lba % m_packet); }
  void ClearFailures() { m_failing.clear(); }
  // Injected defects: the first `count` packets written at or after `from` fail once each with
  // ODFS_E_WRITE_ERROR (nothing written); later writes to them succeed.
  void InjectDefects(unsigned count, unsigned from) {
    m_defectsLeft = count;
    m_defectsFrom = from;
  }
  // The packets the injected defects failed, in order.
  const std::vector<unsigned>& InjectedFailures() const { return m_injected; }
  void ClearWrites() { m_writes.clear(); }
  // A BD-R recorded with pseudo-overwrite: a track takes writes up to its next writable
  // address, which advances past what is written; a write below it is an overwrite.
  void SetPseudoOverwrite(bool on) { m_pseudoOverwrite = on; }
  // Packet writes made so far, in order (first sectors).
  const std::vector<unsigned>& Writes() const { return m_writes; }
  bool IsSequential() const;

  // IMedium
  ODFS_ERROR GetMediumInfo(ODFS_MEDIUM_INFO* info) override;
  ODFS_ERROR GetTrackInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) override;
  ODFS_ERROR GetBDDFLEntries(ODFS_MEDIUM_BD_DFL_ENTRY*, unsigned, unsigned*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetCurrentWriteSpeed(unsigned*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetWriteSpeed(unsigned) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CanClose() override { return ODFS_E_NOT_IMPLEMENTED; }
  // Close function 1 closes the numbered track at its next writable address (as
  // ReserveTrackLBA; a track with nothing recorded or none: ODFS_E_INVALID_MEDIUM_STATUS),
  // reporting task 3 from 0 to 100; other functions: ODFS_E_NOT_IMPLEMENTED.
  ODFS_ERROR Close(const ODFS_MEDIUM_CLOSE_PARAMS* params, IProgressListener* listener) override;
  // The tracks closed so far, in order.
  const std::vector<unsigned>& ClosedTracks() const { return m_closed; }
  ODFS_ERROR CanReopen() override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR Reopen(const ODFS_MEDIUM_REOPEN_PARAMS*, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR CanBlank() override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR Blank(const ODFS_MEDIUM_BLANK_PARAMS*, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR RepairTrack(unsigned, IProgressListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetWriteProtectionStatus(unsigned char, const char*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR SetMediumAccessListener(IMediumAccessListener*) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetMediumBurning(IMediumBurning**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetMediumRawAccess(IMediumRawAccess**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetImageStream(IImageStream**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetFileSystem(unsigned char, IFileSystem**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetFileSystemForDAO(const wchar_t*, const ODFS_FILESYSTEM_VOLUME_INFO*, unsigned char,
                                 IFileSystem**) override {
    return ODFS_E_NOT_IMPLEMENTED;
  }
  ODFS_ERROR GetMediumPacketAccess(IMediumPacketAccess** out) override;

  // IMediumPacketAccess
  unsigned GetPacketLength() override { return m_packet; }
  ODFS_ERROR ReadPacket(unsigned lba, unsigned char* data, unsigned accessMode) override;
  ODFS_ERROR WritePacket(unsigned lba, const unsigned char* data, unsigned accessMode,
                         unsigned char writeFlags) override;
  ODFS_ERROR GetTrackInfoFromLBA(unsigned lba, ODFS_MEDIUM_TRACK_INFO& info) override;
  ODFS_ERROR GetAllTrackInfo(ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO>& tracks) override;
  // Closes the track that holds lba at lba (no free blocks left in it) and opens a new one from
  // lba to the old track's end with lba as its next writable address.
  ODFS_ERROR ReserveTrackLBA(unsigned lba) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyArray<USB_SECTOR_BLOCK>& blocks) override;
  unsigned char IsReadOnlyMedium() override { return m_readOnly; }
  unsigned char IsModified() override { return 0; }
  unsigned char IsOverwritten() override { return m_overwritten; }
  void ClearOverwriteStatus() override { m_overwritten = 0; }
  ODFS_ERROR FlushMediumCache() override { return ODFS_SUCCESS; }

 private:
  ODFS_MEDIUM_TRACK_INFO* TrackOf(unsigned lba);
  void LayOneTrack();

  int m_fd = -1;
  unsigned m_packet = 16;
  bool m_readOnly = false;
  unsigned char m_overwritten = 0;
  ODFS_MEDIUM_INFO m_info{};
  std::vector<ODFS_MEDIUM_TRACK_INFO> m_tracks;
  std::set<unsigned> m_failing;
  std::vector<unsigned> m_writes;
  std::vector<unsigned> m_injected;
  std::vector<unsigned> m_closed;
  unsigned m_defectsLeft = 0;
  bool m_pseudoOverwrite = false;
  unsigned m_defectsFrom = 0;
};

// An image's size in whole sectors, 0 when it cannot be read.
unsigned ImageSectors(const std::string& path);

}  // namespace udf_testing
