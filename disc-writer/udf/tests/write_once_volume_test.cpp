// The write-once logical volume over the sequential test medium: a DVD-R that the disc-image
// formatter laid out in the write-once layout (its three tracks), mounted through the volume
// factory, written, fixed up, remounted; a fix-up that fails behind recorded metadata, after
// which the search back mounts the older descriptor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/tests/volume_files.h"
#include "disc-writer/udf/wofs_volume.h"
#include "disc-writer/udf/write_once_logical_volume.h"
#include "tools/testing/testing.h"

using udf_testing::FileMedium;
using udf_test::list;
using udf_test::read_file;
using udf_test::write_file;

namespace {

constexpr unsigned kCapacity = 2295104;

std::vector<unsigned char> bytes(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + seed + (i >> 11));
  return v;
}

// Progress events of task 6 as "S", percentages and "F<result>".
struct Progress : IProgressListener {
  std::vector<std::string> events;
  unsigned char OnStarted(ODFS_MEDIUM_TASK task, unsigned char) override {
    events.push_back("S" + std::to_string(task));
    return 1;
  }
  unsigned char OnProgressed(ODFS_MEDIUM_TASK task, unsigned percent, unsigned char) override {
    events.push_back(std::to_string(task) + ":" + std::to_string(percent));
    return 1;
  }
  void OnFinished(ODFS_MEDIUM_TASK task, ODFS_ERROR result) override {
    events.push_back("F" + std::to_string(task) + ":" + std::to_string(result));
  }
};

// A DVD-R formatted by the disc-image formatter in the write-once layout, with one file, as
// its stream lays it out: the image's sectors, and its tracks (the last one open).
struct WriteOnceDisc {
  std::string path;
  std::vector<ODFS_MEDIUM_TRACK_INFO> tracks;
  unsigned imageSize = 0;
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<IFileSystem> volume;

  explicit WriteOnceDisc(unsigned format = 20, const wchar_t* name = L"WRITE ONCE") {
    path = udf_test::image_path("write-once.img");
    const std::string local = quarn::testing::home() + "/wofs-src";
    quarn::testing::command_output("mkdir -p '" + local + "' && printf 'first file' > '" + local + "/FIRST.TXT'");
    ODFS_MEDIUM_INFO m{};
    m.eMediumType = ODFS_MEDIUM_TYPE_DVD_R;
    m.bDiscDiameter = 12;
    m.bWritable = 1;
    m.uLayerCount = 1;
    m.auLayerSize[0] = kCapacity;
    m.uMaximumSize = kCapacity;
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    v.uFormatType = format;
    v.uAccessType = format == 17 ? 2 : 0;
    v.byWOFSFlags = 1;
    for (size_t i = 0; name[i] && i < 127; ++i) v.wszVolumeName[i] = name[i];
    IImageFormatter* made = nullptr;
    EXPECT_EQ(IImageFormatter::CreateInstance(&m, 0, 255, &v, &made), ODFS_SUCCESS);
    if (!made) return;
    CAutoRefPtr<IImageFormatter> f;
    f.Attach(made);
    const std::wstring file(local.begin(), local.end());
    EXPECT_EQ(f->CreateNewFile(L"\\FIRST.TXT", (file + L"/FIRST.TXT").c_str()), ODFS_SUCCESS);
    IImageStream* s = nullptr;
    EXPECT_EQ(f->FixupImage(IMAGE_FIXUP_SMALL_MINIMUM, &s), ODFS_SUCCESS);
    if (!s) return;
    CAutoRefPtr<IImageStream> stream;
    stream.Attach(s);
    imageSize = stream->GetImageSize();
    std::remove(path.c_str());
    udf_test::make_image(path, 16);
    std::vector<unsigned char> all(static_cast<size_t>(imageSize) * 2048);
    unsigned at = 0;
    EXPECT_EQ(stream->SetCurrentLBA(0), ODFS_SUCCESS);
    while (at < imageSize) {
      unsigned got = 0;
      if (stream->GetImageData(all.data() + static_cast<size_t>(at) * 2048, imageSize - at, &got) || !got) break;
      at += got;
    }
    EXPECT_EQ(at, imageSize);
    udf_test::put(path, 0, all);
    for (unsigned t = 1; t <= stream->GetTrackCount(); ++t) {
      ODFS_MEDIUM_TRACK_INFO ti{};
      EXPECT_EQ(stream->GetTrackInfo(t, &ti), ODFS_SUCCESS);
      ti.uTrackNumber = t;
      ti.uSessionNumber = 1;
      ti.uLastRecordedLBA = ODFS_INVALID_LBA;
      tracks.push_back(ti);
    }
    ODFS_ERROR err = ODFS_SUCCESS;
    medium = new FileMedium(path, false, ODFS_MEDIUM_TYPE_DVD_R, err);
    EXPECT_EQ(err, ODFS_SUCCESS);
    medium->SetSizes(imageSize, kCapacity);
    medium->SetTracks(tracks);
    medium->SetStatus(ODFS_MEDIUM_STATUS_INCOMPLETE);
  }
  ~WriteOnceDisc() {
    volume = nullptr;
    medium = nullptr;
    std::remove(path.c_str());
  }
  ODFS_ERROR Mount(unsigned char readOnly = 0) {
    volume = nullptr;
    ODFS_ERROR err = ODFS_SUCCESS;
    CLogicalVolumeImpl* v = CLogicalVolumeImpl::CreateLogicalVolume(medium, medium, readOnly, err);
    volume = v;
    return v ? ODFS_SUCCESS : err;
  }
  CWriteOnceLogicalVolume* WriteOnce() const { return dynamic_cast<CWriteOnceLogicalVolume*>(volume.get()); }
  ODFS_MEDIUM_TRACK_INFO LastTrack() const {
    ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> all;
    medium->GetAllTrackInfo(all);
    return all[all.GetSize() - 1];
  }
};

TEST(WriteOnceVolume, MountsTheFormattersDisc) {
  WriteOnceDisc d;
  ASSERT_EQ(d.tracks.size(), 3u);
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  CWriteOnceLogicalVolume* w = d.WriteOnce();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetFoundDescriptor().uLBA, d.imageSize - 1);
  EXPECT_EQ(w->GetFoundDescriptor().eFoundBy, WOFS_FOUND_BY_LAST);

  ODFS_FILESYSTEM_VOLUME_INFO i{};
  ASSERT_EQ(d.volume->GetVolumeInfo(&i), ODFS_SUCCESS);
  EXPECT_EQ(i.wUDFRevision, 0x0250);
  EXPECT_EQ(i.byWOFSFlags, 1);
  // Metadata (revision 2.50) and a disc whose recorded size is not its maximum.
  EXPECT_EQ(i.byLayoutFlags, ODFS_LAYOUT_METADATA | ODFS_LAYOUT_DVDRW_PARTIAL);
  EXPECT_EQ(std::string(i.szVolumeSetID, 18), "TAVREL_PVD_VOLUME_");
  EXPECT_STREQ(i.szVolumeSetInfo, "TAVREL_WRITING_SDK");
  EXPECT_STREQ(i.szImplementationID, "*Tavrel Corporation");
  EXPECT_EQ(std::wstring(i.wszVolumeName), L"WRITE ONCE");
  EXPECT_EQ(i.uFileCount, 1u);
  // The free run behind the open track's next writable address, held to the partition.
  const LV_WOFS_VOLUME_INFO& wofs = w->GetWOFSInfo();
  EXPECT_EQ(wofs.uPartitionLength, kCapacity - wofs.uPartitionStart - 272);
  EXPECT_EQ(i.uFreeBlocks, wofs.uPartitionStart + wofs.uPartitionLength - d.tracks[2].uNextWritableLBA);

  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  ASSERT_EQ(d.volume->GetUDFVolumeMetadata(&md), ODFS_SUCCESS);
  EXPECT_EQ(md.uMainVDSLocation, 0xFFFFFFFFu);
  EXPECT_EQ(md.uReserveVDSLocation, 0xFFFFFFFFu);
  EXPECT_EQ(md.uVDSLength, 0u);
  EXPECT_EQ(md.uLVISLocation, wofs.uIntegrityDescriptor);
  EXPECT_EQ(md.uLVISLength, 1u);
  EXPECT_EQ(md.uPartitionStart, wofs.uPartitionStart);
  EXPECT_EQ(md.uUSBitmapLBN, 0xFFFFFFFFu);
  EXPECT_EQ(md.uFSDLBN, wofs.uFileSetDescriptor);
  EXPECT_EQ(d.volume->GetUDFVolumeMetadata(nullptr), ODFS_E_INVALID_ARG);

  const std::vector<std::wstring> names = list(d.volume, L"");
  EXPECT_NE(std::find(names.begin(), names.end(), L"FIRST.TXT"), names.end());
  const std::vector<unsigned char> first = read_file(d.volume, L"FIRST.TXT");
  EXPECT_EQ(std::string(first.begin(), first.end()), "first file");
}

TEST(WriteOnceVolume, NamesAndReadOnlyMounts) {
  WriteOnceDisc d;
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  const std::wstring longName(200, L'ä');
  ASSERT_EQ(d.volume->SetVolumeInfo(longName.c_str()), ODFS_SUCCESS);
  ODFS_FILESYSTEM_VOLUME_INFO i{};
  ASSERT_EQ(d.volume->GetVolumeInfo(&i), ODFS_SUCCESS);
  EXPECT_EQ(std::wstring(i.wszVolumeName), longName.substr(0, 127));

  ASSERT_EQ(d.Mount(1), ODFS_SUCCESS);
  EXPECT_EQ(d.volume->SetVolumeInfo(L"X"), ODFS_E_READ_ONLY_MEDIUM);
  ASSERT_EQ(d.volume->GetVolumeInfo(&i), ODFS_SUCCESS);
  EXPECT_TRUE(i.byLayoutFlags & ODFS_LAYOUT_READ_ONLY);
  EXPECT_EQ(d.volume->CreateNewFile(L"NEW.TXT", 0, 0), ODFS_E_READ_ONLY_MEDIUM);
  Progress p;
  EXPECT_EQ(d.volume->FixupVolume(0, &p), ODFS_SUCCESS);
  EXPECT_EQ(p.events, (std::vector<std::string>{"S6", "F6:0"}));
  EXPECT_TRUE(d.medium->Writes().empty());
}

TEST(WriteOnceVolume, FixupWithNothingChangedRecordsNothing) {
  WriteOnceDisc d;
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  Progress p;
  EXPECT_EQ(d.volume->FixupVolume(0, &p), ODFS_SUCCESS);
  EXPECT_EQ(p.events, (std::vector<std::string>{"S6", "6:0", "6:50", "6:100", "F6:0"}));
  EXPECT_TRUE(d.medium->Writes().empty());
  EXPECT_TRUE(d.medium->ClosedTracks().empty());
}

// Two sessions of files, each fixed up: the disc then ends with the integrity descriptor's
// packet and the write-once volume block naming it, the last track is closed, and a remount
// finds both sessions from the last recorded sector.
TEST(WriteOnceVolume, FixupAppendsIntegrityAndDescriptorAndClosesTheTrack) {
  WriteOnceDisc d;
  const auto one = bytes(300000, 1), two = bytes(5000, 2);
  for (int session = 0; session < 2; ++session) {
    ASSERT_EQ(d.Mount(), ODFS_SUCCESS) << session;
    const wchar_t* path = session ? L"TWO.BIN" : L"ONE.BIN";
    ASSERT_EQ(write_file(d.volume, path, session ? two : one), ODFS_SUCCESS);
    const unsigned track = d.LastTrack().uTrackNumber;
    Progress p;
    ASSERT_EQ(d.volume->FixupVolume(0, &p), ODFS_SUCCESS) << session;
    EXPECT_EQ(p.events, (std::vector<std::string>{"S6", "6:0", "6:10", "6:20", "6:30", "6:40", "6:50", "6:100",
                                                  "F6:0"}));
    ASSERT_FALSE(d.medium->ClosedTracks().empty());
    EXPECT_EQ(d.medium->ClosedTracks().back(), track);
    CWriteOnceLogicalVolume* w = d.WriteOnce();
    const unsigned descriptor = w->GetFoundDescriptor().uLBA;
    const unsigned integrity = w->GetWOFSInfo().uIntegrityDescriptor;
    // The descriptor ends the closed track, its integrity packet lies just before its block.
    EXPECT_EQ(descriptor % 16, 15u);
    EXPECT_EQ(integrity, descriptor - 31);
    const udf_test::Sector lvid = udf_test::get(d.path, integrity);
    EXPECT_EQ(udf_get16(lvid.data()), UDF_TAG_LVID);
    EXPECT_EQ(udf_get32(lvid.data() + 12), integrity);
    const udf_test::Sector s = udf_test::get(d.path, descriptor);
    LV_WOFS_VOLUME_INFO back;
    ASSERT_TRUE(CWOFSVolumeFormat::ParseDescriptor(s.data(), back));
    EXPECT_EQ(udf_get32(s.data() + 12), descriptor);
    EXPECT_EQ(back.uIntegrityDescriptor, integrity);
    ODFS_MEDIUM_INFO mi{};
    d.medium->GetMediumInfo(&mi);
    EXPECT_EQ(mi.uRecordedSize, descriptor + 1);
    // A second fix-up finds nothing to do and an empty last track.
    Progress again;
    d.medium->ClearWrites();
    EXPECT_EQ(d.volume->FixupVolume(0, &again), ODFS_SUCCESS);
    EXPECT_EQ(again.events, (std::vector<std::string>{"S6", "6:0", "6:50", "6:100", "F6:0"}));
    EXPECT_TRUE(d.medium->Writes().empty());
  }
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  EXPECT_EQ(d.WriteOnce()->GetFoundDescriptor().eFoundBy, WOFS_FOUND_BY_LAST);
  EXPECT_EQ(read_file(d.volume, L"ONE.BIN"), one);
  EXPECT_EQ(read_file(d.volume, L"TWO.BIN"), two);
  ODFS_FILESYSTEM_VOLUME_INFO i{};
  ASSERT_EQ(d.volume->GetVolumeInfo(&i), ODFS_SUCCESS);
  EXPECT_EQ(i.uFileCount, 3u);
}

TEST(WriteOnceVolume, ReleaseRunsTheFixup) {
  WriteOnceDisc d;
  const auto data = bytes(70000, 3);
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  ASSERT_EQ(write_file(d.volume, L"KEPT.BIN", data), ODFS_SUCCESS);
  d.volume = nullptr;
  ASSERT_EQ(d.medium->ClosedTracks().size(), 1u);
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  EXPECT_EQ(d.WriteOnce()->GetFoundDescriptor().eFoundBy, WOFS_FOUND_BY_LAST);
  EXPECT_EQ(read_file(d.volume, L"KEPT.BIN"), data);
}

// The volume block's write fails after the metadata and the integrity descriptor were
// recorded: the disc then ends in no descriptor, and the next mount takes the formatter's one
// (the end of the track before) with its file; the volume stays writable and its next fix-up
// holds.
TEST(WriteOnceVolume, AFailedBlockWriteMountsTheOlderDescriptor) {
  unsigned blockAt = 0;
  {
    WriteOnceDisc probe;
    ASSERT_EQ(probe.Mount(), ODFS_SUCCESS);
    ASSERT_EQ(write_file(probe.volume, L"LOST.BIN", bytes(40000, 4)), ODFS_SUCCESS);
    ASSERT_EQ(probe.volume->FixupVolume(0, nullptr), ODFS_SUCCESS);
    blockAt = probe.WriteOnce()->GetFoundDescriptor().uLBA - 15;
  }
  WriteOnceDisc d;
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  const unsigned formatted = d.WriteOnce()->GetFoundDescriptor().uLBA;
  ASSERT_EQ(write_file(d.volume, L"LOST.BIN", bytes(40000, 4)), ODFS_SUCCESS);
  d.medium->FailWritesAt(blockAt);
  Progress p;
  EXPECT_EQ(d.volume->FixupVolume(0, &p), ODFS_E_WRITE_ERROR);
  EXPECT_EQ(p.events.back(), "F6:" + std::to_string(ODFS_E_WRITE_ERROR));
  d.volume = nullptr;  // the release's fix-up fails at the same packet
  d.medium->ClearFailures();
  EXPECT_TRUE(d.medium->ClosedTracks().empty());

  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  CWriteOnceLogicalVolume* w = d.WriteOnce();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetFoundDescriptor().uLBA, formatted);
  EXPECT_EQ(w->GetFoundDescriptor().eFoundBy, WOFS_FOUND_BY_LAST);
  EXPECT_EQ(w->GetFoundDescriptor().uLostSectors, blockAt - 1 - formatted);
  const std::vector<std::wstring> names = list(d.volume, L"");
  EXPECT_EQ(std::find(names.begin(), names.end(), L"LOST.BIN"), names.end());
  const auto again = bytes(9000, 5);
  ASSERT_EQ(write_file(d.volume, L"AGAIN.BIN", again), ODFS_SUCCESS);
  ASSERT_EQ(d.volume->FixupVolume(0, nullptr), ODFS_SUCCESS);
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  EXPECT_EQ(d.WriteOnce()->GetFoundDescriptor().eFoundBy, WOFS_FOUND_BY_LAST);
  EXPECT_EQ(read_file(d.volume, L"AGAIN.BIN"), again);
  EXPECT_EQ(read_file(d.volume, L"FIRST.TXT").size(), 10u);
}

// The close as a plain UDF volume, in both forms: the first track gets the recognition
// sequence, both descriptor sequences, the integrity sequence and the anchor at 256; the tail
// an anchor at N' + 15 and, at N' + 271, the VAT's file entry (UDF 2.00 form) or a third
// anchor (metadata form); the integrity's tables, counts and revisions and the VAT's header and
// entries as each form records them. The logical volume then mounts the disc read-only with
// every file.
TEST(WriteOnceVolume, CloseAsUDFInBothForms) {
  struct Case {
    unsigned format;
    unsigned short revision;
    uint8_t layout;
    unsigned lastTag;
    unsigned dirs;  // the root, SUB and the format's folders (DVD_RTAV; BDAV and its six)
  } cases[] = {
      {17, 0x0200, ODFS_LAYOUT_VAT, UDF_TAG_FE, 3},
      {20, 0x0250, ODFS_LAYOUT_METADATA, UDF_TAG_AVDP, 9},
  };
  for (const Case& c : cases) {
    WriteOnceDisc d(c.format);
    const auto one = bytes(100000, 7), two = bytes(3000, 8);
    ASSERT_EQ(d.Mount(), ODFS_SUCCESS) << c.format;
    ASSERT_EQ(write_file(d.volume, L"ONE.BIN", one), ODFS_SUCCESS);
    ASSERT_EQ(d.volume->FixupVolume(0, nullptr), ODFS_SUCCESS);
    ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
    ASSERT_EQ(d.volume->CreateNewDir(L"SUB", 0, 0), ODFS_SUCCESS);
    ASSERT_EQ(write_file(d.volume, L"SUB\\TWO.BIN", two), ODFS_SUCCESS);
    const unsigned n = d.LastTrack().uNextWritableLBA;
    const unsigned metadataSize = d.WriteOnce()->GetFileSystemPartition()->GetTotalSize();
    Progress p;
    ASSERT_EQ(d.volume->FixupVolume(0x10, &p), ODFS_SUCCESS) << c.format;
    EXPECT_EQ(p.events.front(), "S6");
    EXPECT_EQ(p.events.back(), "F6:0");
    EXPECT_NE(std::find(p.events.begin(), p.events.end(), "6:45"), p.events.end());
    ODFS_FILESYSTEM_VOLUME_INFO i{};
    ASSERT_EQ(d.volume->GetVolumeInfo(&i), ODFS_SUCCESS);
    EXPECT_EQ(i.byWOFSFlags & 1, 0);
    EXPECT_TRUE(i.byLayoutFlags & ODFS_LAYOUT_READ_ONLY);
    EXPECT_EQ(d.volume->CreateNewFile(L"LATE.TXT", 0, 0), ODFS_E_READ_ONLY_MEDIUM);

    // The first track.
    const char* ids[] = {"BEA01", "NSR03", "TEA01"};
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(udf_test::get(d.path, 16 + k).data() + 1, ids[k], 5), 0);
    const unsigned tags[] = {UDF_TAG_PVD, UDF_TAG_IUVD, UDF_TAG_PD, UDF_TAG_LVD, UDF_TAG_USD, UDF_TAG_TD};
    for (unsigned a : {32u, 48u})
      for (unsigned k = 0; k < 6; ++k) {
        const udf_test::Sector s = udf_test::get(d.path, a + k);
        EXPECT_EQ(udf_get16(s.data()), tags[k]) << a + k;
        EXPECT_EQ(udf_get32(s.data() + 12), a + k);
        EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(s.data()), 2048));
      }
    ODFS_MEDIUM_INFO mi{};
    d.medium->GetMediumInfo(&mi);
    const unsigned lastSector = mi.uRecordedSize - 1;
    const udf_test::Sector pd = udf_test::get(d.path, 34);
    const unsigned start = udf_get32(pd.data() + 188), length = udf_get32(pd.data() + 192);
    // UDF 2.00: up to the capacity; metadata form: up to the tail, the metadata the close's
    // flush recorded behind n inside.
    EXPECT_EQ(start + length, c.format == 17 ? kCapacity : lastSector - 271);
    EXPECT_GT(lastSector - 271, n);
    const udf_test::Sector lvid = udf_test::get(d.path, 64);
    EXPECT_EQ(udf_get16(lvid.data()), UDF_TAG_LVID);
    EXPECT_EQ(udf_get32(lvid.data() + 28), c.format == 17 ? 0u : 1u);  // open, or closed
    // Two partitions: the free space table, then the size table.
    ASSERT_EQ(udf_get32(lvid.data() + 72), 2u);
    const unsigned freeSpace[2] = {udf_get32(lvid.data() + 80), udf_get32(lvid.data() + 84)};
    const unsigned sizes[2] = {udf_get32(lvid.data() + 88), udf_get32(lvid.data() + 92)};
    const unsigned tail = lastSector - 271;  // N': the last track's next writable address after the copies
    EXPECT_EQ(sizes[0], length);
    if (c.format == 17) {
      EXPECT_EQ(freeSpace[0], start + (length - 272) - tail - 16);
      EXPECT_EQ(freeSpace[1], 0xFFFFFFFFu);
      EXPECT_EQ(sizes[1], 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(freeSpace[0], 0u);
      EXPECT_EQ(freeSpace[1], 0u);
      EXPECT_EQ(sizes[1], metadataSize);
    }
    // The implementation use: its identifier, files, directories and the revisions.
    const unsigned char* use = lvid.data() + 96;
    EXPECT_EQ(udf_get32(lvid.data() + 76), 46u);
    EXPECT_EQ(udf_get32(use + 32), 3u);  // FIRST.TXT, ONE.BIN, TWO.BIN
    EXPECT_EQ(udf_get32(use + 36), c.dirs);
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(udf_get16(use + 40 + 2 * k), c.revision) << k;
    if (c.format == 17) {
      // The VAT's file entry: partition-relative location, the data embedded, one entry per
      // metadata block, and a unique id one below the integrity's.
      const udf_test::Sector fe = udf_test::get(d.path, lastSector);
      EXPECT_EQ(udf_get32(fe.data() + 12), lastSector - start);
      EXPECT_EQ(fe[16 + 11], 248);  // file type: VAT
      EXPECT_EQ(udf_get16(fe.data() + 16 + 18) & 7, 3);  // data in the entry
      const uint64_t vatLength = udf_get64(fe.data() + 56);
      EXPECT_EQ(vatLength, 152u + 4 * metadataSize);
      EXPECT_EQ(udf_get32(fe.data() + 172), vatLength);
      EXPECT_EQ(udf_get64(lvid.data() + 40), udf_get64(fe.data() + 160) + 1);
      const unsigned char* vat = fe.data() + 176 + udf_get32(fe.data() + 168);
      EXPECT_EQ(udf_get16(vat), 152u);
      EXPECT_EQ(udf_get16(vat + 2), 0u);
      EXPECT_EQ(udf_get32(vat + 132), 0xFFFFFFFFu);  // no previous VAT
      EXPECT_EQ(udf_get32(vat + 136), 3u);
      EXPECT_EQ(udf_get32(vat + 140), c.dirs);
      for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(udf_get16(vat + 144 + 2 * k), c.revision) << k;
      EXPECT_EQ(udf_get32(vat + 152), 0u);  // metadata block 0 copied to partition block 0
    }
    EXPECT_EQ(udf_get16(udf_test::get(d.path, 65).data()), UDF_TAG_TD);
    const udf_test::Sector avdp = udf_test::get(d.path, 256);
    EXPECT_EQ(udf_get16(avdp.data()), UDF_TAG_AVDP);
    EXPECT_EQ(udf_get32(avdp.data() + 20), 32u);
    EXPECT_EQ(udf_get32(avdp.data() + 28), 48u);
    // The tail: 256 sectors between its anchor and its last sector.
    EXPECT_EQ(udf_get16(udf_test::get(d.path, lastSector - 256).data()), UDF_TAG_AVDP);
    EXPECT_EQ(udf_get16(udf_test::get(d.path, lastSector).data()), c.lastTag);
    EXPECT_EQ(d.medium->ClosedTracks().size(), 2u);

    ASSERT_EQ(d.Mount(), ODFS_SUCCESS) << c.format;
    EXPECT_EQ(d.WriteOnce(), nullptr);
    ASSERT_EQ(d.volume->GetVolumeInfo(&i), ODFS_SUCCESS);
    EXPECT_EQ(i.wUDFRevision, c.revision);
    EXPECT_TRUE(i.byLayoutFlags & c.layout) << c.format;
    EXPECT_TRUE(i.byLayoutFlags & ODFS_LAYOUT_READ_ONLY);
    EXPECT_EQ(i.byWOFSFlags, 0);
    EXPECT_EQ(read_file(d.volume, L"ONE.BIN"), one);
    EXPECT_EQ(read_file(d.volume, L"SUB\\TWO.BIN"), two);
    EXPECT_EQ(read_file(d.volume, L"FIRST.TXT").size(), 10u);
  }
}

// A close refused for room records nothing (the checks come before the flushes that record
// metadata), so the disc mounts as before; the room counts what the flushes may record.
TEST(WriteOnceVolume, ARefusedCloseRecordsNothing) {
  for (bool enough : {false, true}) {
    WriteOnceDisc d(17);
    ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
    const unsigned metadata = d.WriteOnce()->GetFileSystemPartition()->GetTotalSize();
    const unsigned needed = 272 + (metadata + 31) / 32 * 32 + 64;
    ODFS_MEDIUM_TRACK_INFO& last = d.tracks.back();
    last.uFreeBlocks = last.uTrackSize = enough ? needed : needed - 1;
    d.medium->SetTracks(d.tracks);
    ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
    ASSERT_EQ(d.volume->CreateNewDir(L"NEW", 0, 0), ODFS_SUCCESS);
    d.medium->ClearWrites();
    const ODFS_ERROR err = d.volume->FixupVolume(0x10, nullptr);
    if (enough) {
      EXPECT_EQ(err, ODFS_SUCCESS);
      continue;
    }
    EXPECT_EQ(err, ODFS_E_CANNOT_GROW);
    EXPECT_TRUE(d.medium->Writes().empty());
    d.volume = nullptr;  // the release's write-once fix-up needs far less room
    ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
    ASSERT_NE(d.WriteOnce(), nullptr);
    EXPECT_EQ(d.WriteOnce()->GetFoundDescriptor().eFoundBy, WOFS_FOUND_BY_LAST);
    EXPECT_EQ(list(d.volume, L"NEW"), std::vector<std::wstring>{});
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = ODFS_ATTR_FLAGS;
    EXPECT_EQ(d.volume->GetNodeAttributes(L"NEW", &a, &mask), ODFS_SUCCESS);
  }
}

// The close fails at the VAT's file entry: the close's error comes back, the disc ends with a
// write-once block naming the newest metadata, and it mounts as a write-once volume with all
// its files.
TEST(WriteOnceVolume, ACloseFailingAtTheVATEndsWithAWriteOnceBlock) {
  const auto data = bytes(20000, 9);
  unsigned vatPacket = 0;
  {
    WriteOnceDisc probe(17);
    ASSERT_EQ(probe.Mount(), ODFS_SUCCESS);
    ASSERT_EQ(write_file(probe.volume, L"DATA.BIN", data), ODFS_SUCCESS);
    ASSERT_EQ(probe.volume->FixupVolume(0x10, nullptr), ODFS_SUCCESS);
    ODFS_MEDIUM_INFO mi{};
    probe.medium->GetMediumInfo(&mi);
    vatPacket = mi.uRecordedSize - 16;
  }
  WriteOnceDisc d(17);
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  ASSERT_EQ(write_file(d.volume, L"DATA.BIN", data), ODFS_SUCCESS);
  d.medium->InjectDefects(1, vatPacket);
  EXPECT_EQ(d.volume->FixupVolume(0x10, nullptr), ODFS_E_WRITE_ERROR);
  EXPECT_EQ(d.medium->InjectedFailures(), std::vector<unsigned>{vatPacket});
  ODFS_MEDIUM_INFO mi{};
  d.medium->GetMediumInfo(&mi);
  LV_WOFS_VOLUME_INFO info;
  ASSERT_TRUE(CWOFSVolumeFormat::ParseDescriptor(udf_test::get(d.path, mi.uRecordedSize - 1).data(), info));
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  ASSERT_NE(d.WriteOnce(), nullptr);
  EXPECT_EQ(d.WriteOnce()->GetFoundDescriptor().uLBA, mi.uRecordedSize - 1);
  EXPECT_EQ(read_file(d.volume, L"DATA.BIN"), data);
}

// The UDF 2.00 form's free space S + L - N - 16 when N lies at the end of the partition:
// recorded as 0, not wrapped to some four thousand million blocks.
TEST(WriteOnceVolume, UDF200FreeSpaceAtTheEndIsZero) {
  // How many sectors the close's flushes record, learnt on a disc with room.
  unsigned flushed = 0;
  {
    WriteOnceDisc probe(17);
    ASSERT_EQ(probe.Mount(), ODFS_SUCCESS);
    const unsigned before = probe.LastTrack().uNextWritableLBA;
    const LV_WOFS_VOLUME_INFO w = probe.WriteOnce()->GetWOFSInfo();
    ASSERT_EQ(probe.volume->CreateNewDir(L"NEW", 0, 0), ODFS_SUCCESS);
    ASSERT_EQ(probe.volume->FixupVolume(0x10, nullptr), ODFS_SUCCESS);
    const unsigned freeSpace = udf_get32(udf_test::get(probe.path, 64).data() + 80);
    flushed = w.uPartitionStart + w.uPartitionLength - 16 - freeSpace - before;
  }
  WriteOnceDisc d(17);
  const unsigned n = kCapacity - 272;  // the end of the partition
  ODFS_MEDIUM_TRACK_INFO& last = d.tracks.back();
  last.uStartLBA = last.uNextWritableLBA = n - flushed;
  last.uTrackSize = last.uFreeBlocks = kCapacity - last.uStartLBA;
  d.medium->SetTracks(d.tracks);
  ASSERT_EQ(d.Mount(), ODFS_SUCCESS);
  ASSERT_EQ(d.volume->CreateNewDir(L"NEW", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(d.volume->FixupVolume(0x10, nullptr), ODFS_SUCCESS) << flushed;
  const udf_test::Sector lvid = udf_test::get(d.path, 64);
  EXPECT_EQ(udf_get32(lvid.data() + 80), 0u);
  EXPECT_EQ(udf_get32(lvid.data() + 84), 0xFFFFFFFFu);
  ODFS_MEDIUM_INFO mi{};
  d.medium->GetMediumInfo(&mi);
  EXPECT_EQ(mi.uRecordedSize, kCapacity);
}

}  // namespace
