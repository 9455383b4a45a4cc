// The drive-independent medium: the rules of the long operations for every kind and status,
// close, reopen and blank around the drive, the track table's lookups and splits, the
// medium's image stream, the concatenating stream and the file systems' peer table.
#include <gtest/gtest.h>

#include "disc-writer/drive/media/concatenated_image_stream.h"
#include "disc-writer/drive/media/dvd_media.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/media/tests/media_fixture.h"

namespace media_test {
namespace {

// The tests run against simulated drives, so what a medium finds out about its disc comes from
// SCSI answers. report() alters those answers on their way back, which lets one simulated drive
// pass for many kinds of disc without loading another.
class MediumImpl : public MediaTest {
 protected:
  // The drive reports this profile, disc status and write protection; with `grow`, its first
  // format descriptor after the current one becomes a quick grow one (13h).
  void report(Kind k, uint16_t profile, uint8_t status, uint8_t protection, bool grow) {
    // The filter copies its captures because it runs after report() has returned. It stays
    // installed until it is replaced or cleared with nullptr.
    sim(k).set_answer_filter([=](const ScsiRequest& request, ScsiResult* result) {
      // A failed command keeps its answer as it is, since its buffer may hold no valid data to
      // patch.
      if (result->status != 0) return;
      uint8_t* data = static_cast<uint8_t*>(request.buffer);
      switch (request.cdb[0]) {
        case op::kGetConfiguration:
          // The current profile is big-endian in bytes 6 and 7 of the header: 0x1B becomes 00 1B.
          data[6] = static_cast<uint8_t>(profile >> 8);
          data[7] = static_cast<uint8_t>(profile);
          break;
        case op::kReadDiscInformation:
          // Only the standard disc information (data type 0) carries the status, in the low two
          // bits of byte 2. The upper bits are kept: 0x0E with status 1 becomes 0x0D.
          if ((request.cdb[1] & 7) == 0) data[2] = static_cast<uint8_t>((data[2] & ~3) | status);
          break;
        case op::kReadDiscStructure:
          // Format C0h asks for the write protection status, whose flags follow the 4-byte header.
          // Other structures pass through unchanged.
          if (request.cdb[7] == 0xC0) data[4] = protection;
          break;
        case op::kReadFormatCapacities:
          // The 4-byte list header and the 8-byte current descriptor put the next descriptor at
          // byte 12, with its type in the upper six bits of byte 16. A list length of at least 16
          // means that this second descriptor exists.
          if (grow && data[3] >= 16) data[4 + 8 + 4] = 0x13 << 2;
          break;
        default: break;
      }
    });
  }
};

// The three refusals differ: RO means the disc can't be written at all, OP that this kind never
// has the operation, ST that the kind has it but not in the present status. A blank DVD-R thus
// gives ST for closing but OP for blanking.
constexpr ODFS_ERROR OK = 0, RO = ODFS_E_READ_ONLY_MEDIUM, OP = ODFS_E_INVALID_MEDIUM_OPERATION,
                     ST = ODFS_E_INVALID_MEDIUM_STATUS;

TEST_F(MediumImpl, RulesOfEveryKindAndStatus) {
  const struct Row {
    Kind drive;
    uint16_t profile;
    uint8_t status;  // 0 blank, 1 incomplete, 2 complete
    uint8_t protection;
    // Reopening a DVD-RW depends on this offer: the complete 0x14 row with it answers OK, the
    // complete 0x13 row without it ST.
    bool grow;
    ODFS_ERROR burn, close, reopen, blank;
  } rows[] = {
      {kDvdRw, 0x10, 2, 0, false, RO, RO, RO, RO},  // DVD-ROM
      {kBdRe, 0x40, 2, 0, false, RO, RO, RO, RO},   // BD-ROM
      {kDvdRw, 0x11, 0, 0, false, OK, ST, OP, OP},  {kDvdRw, 0x11, 1, 0, false, ST, OK, OP, OP},
      {kDvdRw, 0x11, 2, 0, false, RO, RO, RO, RO},  {kDvdRw, 0x15, 0, 0, false, OK, ST, OP, OP},
      {kDvdRw, 0x16, 1, 0, false, ST, OK, OP, OP},  {kDvdRw, 0x11, 0, 1, false, RO, RO, RO, RO},
      {kDvdRw, 0x12, 0, 0, false, OK, OP, OP, OP},  {kDvdRw, 0x12, 2, 0, false, OK, OP, OP, OP},
      {kDvdRw, 0x12, 2, 2, false, RO, RO, RO, RO},
      {kDvdRw, 0x14, 0, 0, false, OK, ST, ST, ST},  {kDvdRw, 0x14, 1, 0, false, OK, OK, ST, OK},
      {kDvdRw, 0x14, 2, 0, true, OK, ST, OK, OK},   {kDvdRw, 0x13, 2, 0, false, OK, ST, ST, OK},
      {kDvdRw, 0x14, 1, 1, false, RO, RO, RO, RO},  // a write-protected DVD-RW
      {kDvdRw, 0x1A, 0, 0, false, OK, ST, OP, OP},  {kDvdRw, 0x1A, 1, 0, false, OK, OK, OP, OP},
      {kDvdRw, 0x2A, 2, 0, false, OK, ST, OP, OP},
      {kDvdRw, 0x1B, 0, 0, false, OK, ST, OP, OP},  {kDvdRw, 0x1B, 1, 0, false, ST, OK, OP, OP},  // DVD+R
      {kDvdRw, 0x2B, 2, 0, false, RO, RO, RO, RO},  // a complete DVD+R is not writable
      {kBdRe, 0x41, 0, 0, false, OK, ST, OP, OP},   {kBdRe, 0x41, 1, 0, false, ST, OK, OP, OP},
      {kBdRe, 0x41, 2, 0, false, RO, RO, RO, RO},   {kBdRe, 0x42, 0, 0, false, OP, OP, OP, OP},  // BD-R random
      {kBdRe, 0x42, 1, 0, false, OP, OP, OP, OP},   {kBdRe, 0x43, 0, 0, false, OK, OP, OP, OP},
      {kBdRe, 0x43, 2, 0, false, OK, OP, OP, OP},   {kBdRe, 0x43, 2, 1, false, RO, RO, RO, RO},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "profile " << std::hex << r.profile << " status " << int(r.status)
                                    << " protection " << int(r.protection));
    // The answers must be in place before GetMedium, which chooses the medium's class by the
    // reported profile.
    report(r.drive, r.profile, r.status, r.protection, r.grow);
    IMedium* m = nullptr;
    ASSERT_EQ(drive(r.drive)->GetMedium(0, &m), 0u);
    // The cast takes no reference of its own, so the single Release below is enough. It also
    // reaches CanBurn on read-only media, for which GetMediumBurning may refuse the interface.
    IMediumBurning* burning = dynamic_cast<IMediumBurning*>(m);
    EXPECT_EQ(burning->CanBurn(), r.burn);
    EXPECT_EQ(m->CanClose(), r.close);
    EXPECT_EQ(m->CanReopen(), r.reopen);
    EXPECT_EQ(m->CanBlank(), r.blank);
    m->Release();
    sim(r.drive).set_answer_filter(nullptr);
  }
  EXPECT_FALSE(log_.starting("Invalid Operation in CMediumImpl::CanBurn()!!").empty());
  EXPECT_FALSE(log_.starting("Invalid Status in CMediumImpl::CanReopen()!!").empty());
  // A medium taken read-only refuses every long operation.
  IMedium* ram = medium(kDvdRam, 1);
  // Profile 0x12 answers OK in the table when taken with flag 0, so here the refusal comes from
  // the flag 1 and not from the disc.
  EXPECT_EQ(dynamic_cast<IMediumBurning*>(ram)->CanBurn(), RO);
  IMediumBurning* burning = nullptr;
  EXPECT_EQ(ram->GetMediumBurning(&burning), RO);
}

TEST_F(MediumImpl, ReopenFormatsTheGrowFormatWithSize32AndBlankEmptiesTheDisc) {
  CMedium* rw = dynamic_cast<CMedium*>(medium(kDvdRw));
  // A quick format leaves a complete restricted-overwrite disc that offers a grow format.
  ASSERT_EQ(rw->PhysicalFormat(0x15, 0, 0, nullptr, 0), 0u);
  // Drops the commands recorded so far; otherwise the FORMAT UNIT of the quick format above would
  // be counted with that of Reopen.
  sim(kDvdRw).take_received();
  Events events;
  const ODFS_MEDIUM_REOPEN_PARAMS reopen{0xFFFFFFFFu};
  ASSERT_EQ(rw->Reopen(&reopen, &events), 0u);
  const auto formats = of(sim(kDvdRw).take_received(), op::kFormatUnit);
  ASSERT_EQ(formats.size(), 1u);
  // A 4-byte header and one 8-byte format descriptor make 12 bytes, which the two checks below
  // index into.
  ASSERT_GE(formats[0].data_out.size(), 12u);
  // Byte 8 holds the format type in its upper six bits, so 13h is sent as 0x4C. The four bytes
  // before it are the big-endian block count.
  EXPECT_EQ(formats[0].data_out[8] >> 2, 0x13);
  EXPECT_EQ(be32(formats[0].data_out.data() + 4), 32u);
  // The frame and the format both report the task's start and finish.
  int started = 0;
  for (const auto& e : events.all()) started += e.what == 's' && e.task == 5;
  EXPECT_EQ(started, 2);
  EXPECT_EQ(events.finished(5), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(rw->Reopen(nullptr, nullptr), ODFS_E_INVALID_ARG);

  // A written sequential DVD-RW is closed and blanked.
  CMedium* seq = dynamic_cast<CMedium*>(medium(kDvdRw));
  // The disc is still in restricted overwrite, where the rules table refuses Close with ST.
  // Blanking returns it to sequential recording, so the packet written next leaves an open track
  // to close.
  ASSERT_EQ(seq->BlankMedium(1, nullptr), 0u);
  std::vector<unsigned char> packet(16 * 2048, 1);
  ASSERT_EQ(seq->WritePacket(0, packet.data(), 0, 0), 0u);
  const ODFS_MEDIUM_CLOSE_PARAMS close{1, 1};
  EXPECT_EQ(seq->Close(&close, nullptr), 0u);
  // Looks at the simulated disc itself, so the check doesn't depend on what the medium believes.
  EXPECT_EQ(sim(kDvdRw).disc()->tracks[0].state, quarn::scsi::SimTrack::State::kClosed);
  Events blanking;
  const ODFS_MEDIUM_BLANK_PARAMS blank{1};
  ASSERT_EQ(seq->Blank(&blank, &blanking), 0u);
  EXPECT_EQ(sim(kDvdRw).disc()->disc_status(), 0);
  EXPECT_EQ(blanking.finished(4), (std::vector<uint32_t>{0, 0}));
  ODFS_MEDIUM_INFO info{};
  // The medium's own record must follow the disc after Blank and no longer show the status from
  // before it.
  ASSERT_EQ(seq->GetMediumInfo(&info), 0u);
  EXPECT_EQ(info.eStatus, ODFS_MEDIUM_STATUS_BLANK);
}

TEST_F(MediumImpl, TrackLookupsAndTheTwoFormsOfSplitting) {
  CMedium* dvdr = dynamic_cast<CMedium*>(medium(kDvdR));
  // Reserving 320 sectors on the blank disc makes track 1 cover 0 to 319 and track 2 start at 320.
  // The lookups below test both sides of that border.
  ASSERT_EQ(dvdr->ReserveTrackRZone(320), 0u);
  ODFS_MEDIUM_TRACK_INFO t{};
  ASSERT_EQ(dvdr->GetTrackInfoFromLBA(320, t), 0u);
  EXPECT_EQ(t.uTrackNumber, 2u);
  ASSERT_EQ(dvdr->GetTrackInfoFromLBA(319, t), 0u);
  EXPECT_EQ(t.uTrackNumber, 1u);
  EXPECT_EQ(dvdr->GetTrackInfoFromLBA(0x0FFFFFFF, t), ODFS_E_INVALID_MEDIUM_ADDRESS);
  EXPECT_TRUE(log_.has("Invalid Address in GetTrackInfoRecursive(0x0fffffff, ., 0)!!"));

  // One packet written on a blank BD-R and a blank DVD-R: the next writable address one packet
  // on, the last recorded address just before it.
  struct Row {
    const char* name;
    Kind kind;
    uint32_t lba;
    ODFS_ERROR err;
    // Rows with an error leave these at zero, and the loop moves on before it would compare them.
    uint32_t size, free, nwa, lra, state;  // of the old track
  };
  const uint32_t none = ODFS_INVALID_LBA;
  // On the BD-R, sectors 0 to 31 are written; a split at 96 leaves 96 - 32 = 64 free blocks in the
  // old track. The DVD-R has 0 to 15 written and needs a 16-sector link gap before the new track:
  // a split at 48 ends the old track at 32, with 16 blocks free. At 24 only 8 sectors lie between,
  // too few for the gap.
  const Row rows[] = {
      {"no gap, at the next writable address", kBdR, 32, 0, 32, 0, none, none, 1},
      {"no gap, later", kBdR, 96, 0, 96, 64, 32, 31, 5},
      {"no gap, before the next writable address", kBdR, 16, ODFS_E_INVALID_MEDIUM_ADDRESS},
      {"link gap, right after the data", kDvdR, 16, ODFS_E_INVALID_MEDIUM_ADDRESS},
      {"link gap, closer than 16 sectors", kDvdR, 24, ODFS_E_INVALID_MEDIUM_ADDRESS},
      {"link gap", kDvdR, 48, 0, 32, 16, 16, 15, 5},
  };
  std::map<Kind, CMedium*> written;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The reference is to the map's own slot, null on first use. Each kind is therefore written
    // once and shared by its later rows.
    CMedium*& m = written[r.kind];
    if (!m) {
      m = dynamic_cast<CMedium*>(medium(r.kind));
      std::vector<unsigned char> packet(m->GetPacketLength() * 2048u, 9);
      ASSERT_EQ(m->WritePacket(0, packet.data(), 0, 0), 0u);
    }
    // The table as the drive has it, before each split.
    ASSERT_EQ(m->UpdateTrackInfo(), 0u);
    ODFS_MEDIUM_TRACK_INFO before{};
    ASSERT_EQ(m->GetTrackInfoFromLBA(0, before), 0u);
    ASSERT_EQ(m->SplitTrackInfoByLBA(r.lba), r.err);
    if (r.err) continue;
    ODFS_MEDIUM_TRACK_INFO old{}, added{};
    ASSERT_EQ(m->GetTrackInfoFromLBA(0, old), 0u);
    ASSERT_EQ(m->GetTrackInfoFromLBA(r.lba, added), 0u);
    EXPECT_EQ(old.uTrackSize, r.size);
    EXPECT_EQ(old.uFreeBlocks, r.free);
    EXPECT_EQ(old.uNextWritableLBA, r.nwa);
    EXPECT_EQ(old.uLastRecordedLBA, r.lra);
    EXPECT_EQ(old.uTrackState, r.state);
    EXPECT_EQ(added.uTrackNumber, 2u);
    EXPECT_EQ(added.uStartLBA, r.lba);
    // The new track runs to the old track's former end. A link gap is taken from the old track and
    // belongs to neither.
    EXPECT_EQ(added.uTrackSize, before.uTrackSize - r.lba);
    EXPECT_EQ(added.uFreeBlocks, added.uTrackSize);
    EXPECT_EQ(added.uNextWritableLBA, r.lba);
    EXPECT_EQ(added.uLastRecordedLBA, none);
    EXPECT_EQ(added.uTrackState, 7u);
  }
}

TEST_F(MediumImpl, TheMediumsImageStreamReadsTheRecordedPackets) {
  CMedium* m = dynamic_cast<CMedium*>(medium(kDvdR));
  std::vector<unsigned char> packets(3 * 16 * 2048);
  // Each sector is filled with its number plus 1, so a wrong position shows in the data: sector 0
  // holds 1, sector 16 holds 17.
  for (size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<unsigned char>(i / 2048 + 1);
  for (unsigned p = 0; p < 3; ++p) ASSERT_EQ(m->WritePacket(p * 16, packets.data() + p * 16 * 2048, 0, 0), 0u);
  IImageStream* stream = nullptr;
  ASSERT_EQ(m->GetImageStream(&stream), 0u);
  EXPECT_EQ(stream->GetImageSize(), 48u);
  EXPECT_EQ(stream->GetTrackCount(), 1u);
  EXPECT_EQ(stream->GetBufferSize(), 16u);
  ODFS_MEDIUM_TRACK_INFO t{};
  EXPECT_EQ(stream->GetTrackInfo(1, &t), 0u);
  EXPECT_EQ(stream->GetTrackInfo(2, &t), ODFS_E_INVALID_ARG);
  std::vector<unsigned char> buffer(16 * 2048);
  unsigned got = 0;
  // One sector short of the 16-sector buffer size is refused. The refusal must not move the
  // position, as the loop below expects to start at sector 0.
  EXPECT_EQ(stream->GetImageData(buffer.data(), 15, &got), ODFS_E_INVALID_ARG);
  for (unsigned p = 0; p < 3; ++p) {
    ASSERT_EQ(stream->GetImageData(buffer.data(), 16, &got), 0u);
    EXPECT_EQ(got, 16u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), packets.begin() + p * 16 * 2048));
  }
  EXPECT_EQ(stream->GetImageData(buffer.data(), 16, &got), ODFS_E_END_OF_DATA);
  EXPECT_EQ(stream->SetCurrentLBA(49), ODFS_E_INVALID_ARG);
  ASSERT_EQ(stream->SetCurrentLBA(20), 0u);  // down to the packet at 16
  ASSERT_EQ(stream->GetImageData(buffer.data(), 16, &got), 0u);
  // Had the position stayed at 20, the first byte would be 21.
  EXPECT_EQ(buffer[0], 17);
  stream->Release();
}

TEST_F(MediumImpl, AConcatenatedStreamIsOneTrackWithZerosWhereNothingIsRecorded) {
  // The track arguments are number, start, size and free blocks. Track 1 is recorded from 0 to 799
  // and track 2 from 1000 to 2499, which leaves a hole of 200 sectors between them.
  CAutoRefPtr<MemoryImage> inner(new MemoryImage({MemoryImage::Track(1, 0, 1000, 200), MemoryImage::Track(2, 1000, 2000, 500)}));
  for (unsigned char dao : {1, 0}) {
    SCOPED_TRACE(int(dao));
    // Starting from a non-zero value proves that the constructor itself writes the success code.
    ODFS_ERROR err = 1;
    CAutoRefPtr<CConcatenatedImageStream> s(new CConcatenatedImageStream(inner, dao, err));
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(s->GetTrackCount(), 1u);
    EXPECT_EQ(s->GetImageSize(), 2500u);
    ODFS_MEDIUM_TRACK_INFO t{};
    ASSERT_EQ(s->GetTrackInfo(1, &t), 0u);
    EXPECT_EQ(t.uStartLBA, 0u);
    EXPECT_EQ(t.uTrackSize, 3000u);
    // Only the last track's free blocks count. The 200 free ones of track 1 lie inside the image
    // and are read as zeros, so 3000 - 500 gives the image size of 2500.
    EXPECT_EQ(t.uFreeBlocks, 500u);
    EXPECT_EQ(t.uLastRecordedLBA, 2499u);
    EXPECT_EQ(t.uNextWritableLBA, 2500u);
    EXPECT_EQ(t.uTrackState, dao ? 0u : 5u);
    EXPECT_EQ(s->GetTrackInfo(2, &t), ODFS_E_INVALID_ARG);
    std::vector<unsigned char> buffer(32 * 2048);
    unsigned got = 0;
    // The buffer has room for 32 sectors, so a request for 33 must be refused before anything is
    // copied.
    EXPECT_EQ(s->GetImageData(buffer.data(), 33, &got), ODFS_E_INVALID_ARG);
    ASSERT_EQ(s->SetCurrentLBA(0), 0u);
    for (uint32_t lba = 0; lba < 2500; lba += 16) {
      ASSERT_EQ(s->GetImageData(buffer.data(), 16, &got), 0u) << lba;
      // The read at 2496 has only 4 sectors left. The count is asserted first because the loop
      // below relies on it.
      ASSERT_EQ(got, std::min(16u, 2500 - lba));  // the last read is cut to the image
      for (uint32_t k = 0; k < got; ++k) {
        const bool hole = lba + k >= 800 && lba + k < 1000;
        ASSERT_EQ(buffer[k * 2048 + 5], hole ? 0 : MemoryImage::Byte(lba + k, 5)) << lba + k;
      }
    }
    EXPECT_EQ(s->GetImageData(buffer.data(), 16, &got), ODFS_E_END_OF_DATA);
    EXPECT_EQ(got, 0u);
    // The image's sectors end at 2499, so a position equal to the size is already out of range.
    EXPECT_EQ(s->SetCurrentLBA(2500), ODFS_E_INVALID_ARG);
  }
  // Nothing recorded: no track at all.
  ODFS_ERROR err = 1;
  CAutoRefPtr<MemoryImage> empty(new MemoryImage({MemoryImage::Track(1, 0, 64, 64)}));
  CAutoRefPtr<CConcatenatedImageStream> none(new CConcatenatedImageStream(empty, 1, err));
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(none->GetTrackCount(), 0u);
  EXPECT_EQ(none->GetImageSize(), 0u);
  // The constructor can't return an error, so it reports through err. The object exists all the
  // same and is released by its pointer.
  CAutoRefPtr<CConcatenatedImageStream> null(new CConcatenatedImageStream(nullptr, 1, err));
  EXPECT_EQ(err, ODFS_E_INVALID_ARG);
}

TEST_F(MediumImpl, FileSystemsComeFromThePeerTableOnceInstalled) {
  IMedium* m = medium(kBdRe);
  IFileSystem* fs = nullptr;
  // Any non-null address will do here: the peers below ignore the volume, and the earlier calls
  // end before a peer is reached.
  const ODFS_FILESYSTEM_VOLUME_INFO* volume = reinterpret_cast<const ODFS_FILESYSTEM_VOLUME_INFO*>(&fs);
  EXPECT_EQ(m->GetFileSystem(0, &fs), ODFS_E_NOT_IMPLEMENTED);
  EXPECT_EQ(m->GetFileSystemForDAO(L"/tmp/stage", volume, 0, &fs), ODFS_E_NOT_IMPLEMENTED);
  EXPECT_FALSE(log_.starting("Not Implemented in CMediumImpl::GetFileSystem()!!").empty());
  EXPECT_FALSE(log_.starting("Not Implemented in CMediumImpl::GetFileSystemForDAO()!!").empty());
  // Arguments are checked before the peer table: with no peers installed, a null still gives the
  // argument error and not the not-implemented one.
  EXPECT_EQ(m->GetFileSystem(0, nullptr), ODFS_E_INVALID_ARG);
  EXPECT_EQ(m->GetFileSystemForDAO(nullptr, volume, 0, &fs), ODFS_E_INVALID_ARG);

  // The peers are plain function pointers, so their lambdas can capture nothing and report through
  // static variables.
  static IMedium* seen = nullptr;
  static IMediumPacketAccess* seen_access = nullptr;
  static unsigned seen_flag = 0;
  const ODFS_MEDIUM_FILE_SYSTEM_PEERS peers{
      [](IMedium* medium, IMediumPacketAccess* access, unsigned char flag, IFileSystem**) -> ODFS_ERROR {
        seen = medium;
        seen_access = access;
        seen_flag = flag;
        // An error that the medium doesn't produce by itself here shows that the peer's result is
        // passed back unchanged.
        return ODFS_E_NON_UDF_VOLUME;
      },
      [](const wchar_t*, const ODFS_FILESYSTEM_VOLUME_INFO*, IMedium* medium, unsigned char flag,
         IFileSystem**) -> ODFS_ERROR {
        seen = medium;
        // The added 100 tells this peer from the other: flag 1 arrives as 101.
        seen_flag = flag + 100;
        return ODFS_E_TEMP_DIR;
      }};
  // The table is shared by all media and consulted at each call, so the medium created before this
  // line uses the peers too.
  SetMediumFileSystemPeers(&peers);
  EXPECT_EQ(m->GetFileSystem(3, &fs), ODFS_E_NON_UDF_VOLUME);
  EXPECT_EQ(seen, m);
  EXPECT_EQ(seen_access, dynamic_cast<IMediumPacketAccess*>(m));
  EXPECT_EQ(seen_flag, 3u);
  EXPECT_EQ(m->GetFileSystemForDAO(L"/tmp/stage", volume, 1, &fs), ODFS_E_TEMP_DIR);
  EXPECT_EQ(seen_flag, 101u);
  // The table outlives the test and the peers are local to it, so they must be taken out before
  // the test ends.
  SetMediumFileSystemPeers(nullptr);
  EXPECT_EQ(m->GetFileSystem(0, &fs), ODFS_E_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace media_test
