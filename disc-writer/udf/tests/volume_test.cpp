// The logical volume over images of mkudffs and genisoimage on the file-backed test medium:
// recognition and mounting (with the damaged descriptors a foreign disc may carry), node
// operations by path, volume information and fix-up; the sparing table and spared access; the
// virtual partition's translation through the VAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/metadata_partition.h"
#include "disc-writer/udf/pseudo_overwritable_allocator.h"
#include "disc-writer/udf/sparing.h"
#include "disc-writer/udf/testing/file_medium.h"
#include "disc-writer/udf/testing/plain_partition.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/tests/volume_files.h"
#include "disc-writer/udf/virtual_partition.h"
#include "disc-writer/udf/volume_integrity.h"
#include "tools/testing/testing.h"

using udf_testing::FileMedium;
using udf_test::Sector;
using udf_test::list;
using udf_test::read_file;
using udf_test::write_file;

namespace {

// An image of `mb` MiB made by mkudffs with the given options, made once per name.
std::string mkudffs(const std::string& name, unsigned mb, const std::string& options) {
  const std::string path = udf_test::image_path(name.c_str());
  // The old file has to go first: truncate keeps the contents of a file that exists, and sectors
  // of an earlier run would show through wherever mkudffs writes nothing. Each call therefore
  // gives a fresh image, also for a name used before.
  std::remove(path.c_str());
  int status = -1;
  quarn::testing::command_output("truncate -s " + std::to_string(mb) + "M '" + path + "' && mkudffs " + options +
                                     " '" + path + "' >/dev/null 2>&1",
                                 &status);
  // The tool's output is thrown away, so the exit status is all there is to go by. As the function
  // returns a value it can't use ASSERT, and the caller goes on to mount whatever is at the path.
  EXPECT_EQ(status, 0) << "mkudffs (package udftools) " << options;
  return path;
}

// Mounts in its constructor and keeps the result in error; volume stays null when the medium could
// not be opened. Tests check error before using volume. Volume is declared after medium, so it is
// released first when the object goes.
struct Mounted {
  CAutoRefPtr<FileMedium> medium;
  CAutoRefPtr<CLogicalVolumeImpl> volume;
  ODFS_ERROR error = ODFS_SUCCESS;

  Mounted(const std::string& path, ODFS_MEDIUM_TYPE profile, unsigned char readOnly = 0,
          ODFS_MEDIUM_STATUS status = ODFS_MEDIUM_STATUS_COMPLETE, unsigned recorded = 0) {
    medium = new FileMedium(path, false, profile, error);
    if (error) return;
    medium->SetStatus(status);
    // 0 keeps the sizes the medium took from the file; any other value makes the medium look fully
    // recorded up to that sector.
    if (recorded) medium->SetSizes(recorded, recorded);
    volume = CLogicalVolumeImpl::CreateLogicalVolume(medium, medium, readOnly, error);
  }
  ODFS_FILESYSTEM_VOLUME_INFO Info() {
    ODFS_FILESYSTEM_VOLUME_INFO i{};
    EXPECT_EQ(volume->GetVolumeInfo(&i), ODFS_SUCCESS);
    return i;
  }
  // Volume first, then the medium under it. Tests call this before they change the image or mount
  // it again, so that a later mount works from the image and not from state still held here.
  void Unmount() {
    volume = nullptr;
    medium = nullptr;
  }
};

std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  // i * 13 alone repeats every 256 bytes, so all blocks of 2048 would be alike and a swapped block
  // would go unnoticed. Adding i >> 11, the block number, sets them apart: byte 0 is seed and byte
  // 2048 is seed + 1.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 13 + seed + (i >> 11));
  return v;
}

// The sector of the first descriptor with the tag in the main sequence of a mkudffs image.
unsigned find_in_main(const std::string& path, unsigned tag) {
  // The anchor at sector 256 gives the main sequence's address at byte 20 and the reserve's at
  // byte 28; later tests read both from there.
  const Sector avdp = udf_test::get(path, 256);
  const unsigned main = udf_get32(avdp.data() + 20);
  for (unsigned lba = main; lba < main + 16; ++lba)
    if (udf_get16(udf_test::get(path, lba).data()) == tag) return lba;
  // 0 means not found. Sector 0 is never in the sequence, and callers check for it before they
  // change a sector.
  return 0;
}

// Re-tags a descriptor in place after a change of its body.
void retag(Sector& s, unsigned length) {
  // Length counts the whole descriptor with its tag. Serial number, identifier and location are
  // taken from the old tag, so a descriptor that moves to another sector needs its location at
  // byte 12 changed first. Without a new tag, a changed body would be refused for its CRC and not
  // for the damage meant.
  auto* tag = reinterpret_cast<udf_descriptor_tag*>(s.data());
  udf_set_desc_tag(*tag, tag->tag_serial_number.get(), static_cast<UDF_DESC_TAG_ID>(tag->tag_identifier.get()),
                   static_cast<unsigned short>(length), tag->tag_location.get(), tag->descriptor_version.get() >= 3 ? 0x0201 : 0x0102);
}

// Declared ahead of its definition because tests above that use it. The default for more belongs
// to this declaration and may not be repeated at the definition.
std::string metadata_fixture(const char* name, const char* rev, bool duplicate, const char* more = "--blocks 8192");

class VolumeTest : public ::testing::Test {};

// ---- mounting

TEST_F(VolumeTest, MountsForeignImagesWithTheirLayoutFlags) {
  const std::string hd = mkudffs("vol-hd.img", 32, "--media-type=hd -b 2048 -r 0x0201 --label=HDVOL");
  const std::string rw = mkudffs("vol-rw.img", 32, "--media-type=dvdrw -r 0x0201");
  // The same hd image is mounted under two profiles: the DVD-R one adds the read-only flag,
  // although the mount itself did not ask for read-only. Flags are compared as a whole, so an
  // extra one fails too.
  struct Case {
    const std::string* path;
    ODFS_MEDIUM_TYPE profile;
    uint8_t flags;
  } cases[] = {
      {&hd, ODFS_MEDIUM_TYPE_BD_RE, ODFS_LAYOUT_US_BITMAP},
      {&hd, ODFS_MEDIUM_TYPE_DVD_R, ODFS_LAYOUT_US_BITMAP | ODFS_LAYOUT_READ_ONLY},
      {&rw, ODFS_MEDIUM_TYPE_DVD_RW_RO, ODFS_LAYOUT_US_BITMAP | ODFS_LAYOUT_SPARABLE},
  };
  for (const Case& c : cases) {
    Mounted m(*c.path, c.profile);
    ASSERT_EQ(m.error, ODFS_SUCCESS) << *c.path << " as 0x" << std::hex << c.profile;
    const ODFS_FILESYSTEM_VOLUME_INFO i = m.Info();
    EXPECT_EQ(i.byLayoutFlags, c.flags) << *c.path;
    EXPECT_EQ(i.wUDFRevision, 0x0201);
    EXPECT_EQ(i.uFormatType, 0u);
    EXPECT_EQ(i.uDirCount, 1u);
    // Free space is checked for the writable mounts alone. An image of 32 MiB has 16384 sectors,
    // so more than 10000 free blocks shows that the bitmap was really counted.
    if (!(c.flags & ODFS_LAYOUT_READ_ONLY)) {
      EXPECT_GT(i.uFreeBlocks, 10000u);
    }
  }
  Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
  EXPECT_EQ(std::wstring(m.Info().wszVolumeName), L"HDVOL");
  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  ASSERT_EQ(m.volume->GetUDFVolumeMetadata(&md), ODFS_SUCCESS);
  EXPECT_NE(md.uMainVDSLocation, md.uReserveVDSLocation);
  EXPECT_NE(md.uUSBitmapLBN, 0xFFFFFFFFu);
  // A read-only volume refuses every change; reading stays possible.
  Mounted ro(hd, ODFS_MEDIUM_TYPE_DVD_R);
  EXPECT_EQ(ro.volume->CreateNewDir(L"A", 0, 0), ODFS_E_READ_ONLY_MEDIUM);
  EXPECT_EQ(ro.volume->SetVolumeInfo(L"X"), ODFS_E_READ_ONLY_MEDIUM);
}

TEST_F(VolumeTest, RefusesWhatIsNoUdfVolume) {
  const std::string hd = mkudffs("vol-small.img", 32, "--media-type=hd -b 2048 -r 0x0201");
  // 527 recorded sectors: refused before any read.
  Mounted small(hd, ODFS_MEDIUM_TYPE_BD_RE, 0, ODFS_MEDIUM_STATUS_COMPLETE, 527);
  EXPECT_EQ(small.error, ODFS_E_NON_UDF_VOLUME);
  EXPECT_FALSE(small.volume);
  // No recognition sequence.
  udf_test::put(hd, 17, Sector(2048, 0));
  Mounted blank(hd, ODFS_MEDIUM_TYPE_BD_RE);
  EXPECT_EQ(blank.error, ODFS_E_NON_UDF_VOLUME);
}

TEST_F(VolumeTest, BrokenMainSequenceMountsFromTheReserve) {
  const std::string hd = mkudffs("vol-reserve.img", 32, "--media-type=hd -b 2048 -r 0x0201");
  // Damage goes to the main sequence only. The mount can then succeed only with the descriptors of
  // the reserve.
  const unsigned pvd = find_in_main(hd, UDF_TAG_PVD);
  ASSERT_NE(pvd, 0u);
  Sector s = udf_test::get(hd, pvd);
  s[100] ^= 0xFF;  // CRC no longer matches: the walk stops before any descriptor
  udf_test::put(hd, pvd, s);
  Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
  EXPECT_EQ(m.error, ODFS_SUCCESS);
}

TEST_F(VolumeTest, DamagedDescriptorsAreInconsistentNeverARunaway) {
  // Each damage function changes the main sequence; the loop below carries the result over to the
  // reserve. The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* what;
    void (*damage)(const std::string& path, unsigned lvd);
  } cases[] = {
      {"a partition map of length 0",
       [](const std::string& p, unsigned lvd) {
         // Maps start at byte 440 and the second byte of a map is its length. With length 0 a walk
         // never moves on, and a map count of 0xFFFFFFFF would keep it going for four billion
         // rounds. The table length at 264 stays right.
         Sector s = udf_test::get(p, lvd);
         s[441] = 0;
         udf_put32(s.data() + 268, 0xFFFFFFFFu);
         retag(s, 440 + udf_get32(s.data() + 264));
         udf_test::put(p, lvd, s);
       }},
      {"a map table longer than the sector",
       [](const std::string& p, unsigned lvd) {
         Sector s = udf_test::get(p, lvd);
         // 440 + 4000 runs far past the 2048 bytes of the sector. The tag covers just 446 bytes,
         // so its CRC holds and the descriptor is read as valid up to the point where the table
         // length is used.
         udf_put32(s.data() + 264, 4000);
         retag(s, 440 + 6);
         udf_test::put(p, lvd, s);
       }},
      {"a volume descriptor pointer to its own sequence",
       [](const std::string& p, unsigned lvd) {
         // A pointer descriptor, tag 3, naming an extent of 16 sectors at the sequence's own
         // start. It replaces the first sector, so a walk that follows it comes back to it without
         // end unless the number of jumps is bounded.
         Sector s(2048, 0);
         const Sector avdp = udf_test::get(p, 256);
         const unsigned main = udf_get32(avdp.data() + 20);
         udf_put32(s.data() + 20, 16 * 2048);
         udf_put32(s.data() + 24, main);
         udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s.data()), 1, static_cast<UDF_DESC_TAG_ID>(3), 512,
                          main, 0x0201);
         udf_test::put(p, main, s);
         (void)lvd;
       }},
  };
  for (const Case& c : cases) {
    // The image is made anew for each case, so the damage of one does not reach the next.
    const std::string hd = mkudffs("vol-damaged.img", 32, "--media-type=hd -b 2048 -r 0x0201");
    const unsigned lvd = find_in_main(hd, UDF_TAG_LVD);
    ASSERT_NE(lvd, 0u);
    // Both sequences carry the damage.
    const Sector avdp = udf_test::get(hd, 256);
    // Copies the main sequence over the reserve, one sector at a time. Leaving the reserve whole
    // would let the mount succeed from it, as it does when the main sequence alone is broken.
    const unsigned main = udf_get32(avdp.data() + 20), reserve = udf_get32(avdp.data() + 28);
    c.damage(hd, lvd);
    for (unsigned i = 0; i < 16; ++i) {
      Sector s = udf_test::get(hd, main + i);
      auto* tag = reinterpret_cast<udf_descriptor_tag*>(s.data());
      // Ends the copy at the first sector without a valid descriptor, before its length field is
      // relied on.
      if (!udf_check_descriptor_validity(tag, 2048) || udf_get16(s.data()) == 0) break;
      // The pointer must lead back to the sequence it stands in, so the copy gets the reserve's
      // address instead of the main one.
      if (tag->tag_identifier.get() == 3) udf_put32(s.data() + 24, reserve);
      // A descriptor is valid only with its own address in the tag, hence reserve + i. The stored
      // CRC length leaves out the tag, so 16 is added to get the full length back.
      udf_set_desc_tag(*tag, tag->tag_serial_number.get(), static_cast<UDF_DESC_TAG_ID>(tag->tag_identifier.get()),
                       static_cast<unsigned short>(tag->descriptor_crc_length.get() + 16), reserve + i, 0x0201);
      udf_test::put(hd, reserve + i, s);
    }
    Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
    EXPECT_EQ(m.error, ODFS_E_INCONSISTENT_VOLUME) << c.what;
  }
}

TEST_F(VolumeTest, ShortFileSetDescriptorExtentStillReadsOneBlock) {
  const std::string hd = mkudffs("vol-fsd.img", 32, "--media-type=hd -b 2048 -r 0x0201");
  const Sector avdp = udf_test::get(hd, 256);
  // Both sequences get the change, so the result does not depend on which one the mount reads.
  for (unsigned seq : {udf_get32(avdp.data() + 20), udf_get32(avdp.data() + 28)}) {
    for (unsigned lba = seq; lba < seq + 16; ++lba) {
      Sector s = udf_test::get(hd, lba);
      if (udf_get16(s.data()) != UDF_TAG_LVD) continue;
      // Byte 248 holds the length of the extent with the file set descriptor. 16 bytes is less
      // than the descriptor itself; the mount must still read a full block, not 16 bytes or none.
      udf_put32(s.data() + 248, 16);
      retag(s, 440 + udf_get32(s.data() + 264));
      udf_test::put(hd, lba, s);
    }
  }
  Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  // Creating a directory needs the root, which is reached through the file set descriptor, so this
  // shows that the descriptor was read in full.
  EXPECT_EQ(m.volume->CreateNewDir(L"D", 0, 0), ODFS_SUCCESS);
}

TEST_F(VolumeTest, IsoBridgeImageMountsReadOnly) {
  const std::string dir = quarn::testing::home() + "/iso-tree";
  // B.BIN of 2 MiB makes the image longer than the 527 sectors that are refused as too small.
  quarn::testing::command_output("mkdir -p '" + dir + "/SUB' && printf hello > '" + dir + "/SUB/A.TXT' && truncate -s 2M '" +
                                 dir + "/SUB/B.BIN'");
  const std::string iso = udf_test::image_path("vol-bridge.iso");
  int status = -1;
  quarn::testing::command_output("genisoimage -quiet -udf -o '" + iso + "' '" + dir + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << "genisoimage (package genisoimage)";
  // genisoimage leaves the image short of a packet multiple; the medium reads whole packets.
  quarn::testing::command_output("truncate -s %32768 '" + iso + "'");
  Mounted m(iso, ODFS_MEDIUM_TYPE_DVD_ROM);
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  // Masks out the two flags of interest, so others the mount may set do not matter.
  EXPECT_EQ(m.Info().byLayoutFlags & (ODFS_LAYOUT_ISO9660 | ODFS_LAYOUT_READ_ONLY),
            ODFS_LAYOUT_ISO9660 | ODFS_LAYOUT_READ_ONLY);
  EXPECT_EQ(list(m.volume, L""), std::vector<std::wstring>{L"SUB"});
  const std::vector<unsigned char> a = read_file(m.volume, L"SUB\\A.TXT");
  EXPECT_EQ(std::string(a.begin(), a.end()), "hello");
}

// ---- node operations, volume information, fix-up

struct CountingListener : IProgressListener {
  std::vector<std::string> events;
  unsigned char OnStarted(ODFS_MEDIUM_TASK t, unsigned char) override {
    events.push_back("started " + std::to_string(t));
    return 1;
  }
  unsigned char OnProgressed(ODFS_MEDIUM_TASK, unsigned, unsigned char) override { return 1; }
  void OnFinished(ODFS_MEDIUM_TASK t, ODFS_ERROR r) override {
    events.push_back("finished " + std::to_string(t) + " " + std::to_string(r));
  }
};

TEST_F(VolumeTest, NodeOperationsByPathAndRemount) {
  const std::string hd = mkudffs("vol-nodes.img", 32, "--media-type=hd -b 2048 -r 0x0201");
  // 300000 bytes are 146 full blocks and part of another, so the read after the remount also
  // checks that the file ends at the right byte.
  const std::vector<unsigned char> data = pattern(300000, 3);
  {
    Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    IFileSystem* fs = m.volume;
    ASSERT_EQ(fs->CreateNewDir(L"BDAV", 0, 0), ODFS_SUCCESS);
    ASSERT_EQ(fs->CreateNewDir(L"BDAV\\STREAM", 0, 0), ODFS_SUCCESS);
    ASSERT_EQ(write_file(fs, L"BDAV\\STREAM\\00001.m2ts", data), ODFS_SUCCESS);
    ASSERT_EQ(write_file(fs, L"README", pattern(10, 1)), ODFS_SUCCESS);
    // The root is the empty path: its attributes, never a target of a change.
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    // The mask selects the attributes asked for; some calls below pass null for it.
    unsigned mask = ODFS_ATTR_FLAGS;
    ASSERT_EQ(fs->GetNodeAttributes(L"", &a, &mask), ODFS_SUCCESS);
    EXPECT_TRUE(a.uFlags & 1);
    // The mask and attributes are those just read, so it is the empty path that is refused.
    EXPECT_EQ(fs->SetNodeAttributes(L"", &a, &mask), ODFS_E_INVALID_ARG);
    EXPECT_EQ(fs->Remove(L""), ODFS_E_INVALID_ARG);
    IFileObject* f = nullptr;
    EXPECT_EQ(fs->GetFileObject(L"", 0, &f), ODFS_E_INVALID_ARG);
    EXPECT_EQ(fs->CreateNewFile(nullptr, 0, 0), ODFS_E_INVALID_ARG);
    // A file as an inner component.
    EXPECT_EQ(fs->CreateNewFile(L"README\\X", 0, 0), ODFS_E_INVALID_ARG);
    EXPECT_EQ(fs->GetNodeAttributes(L"README\\X", &a, nullptr), ODFS_E_INVALID_ARG);
    ODFS_FILESYSTEM_FILE_METADATA md{};
    ASSERT_EQ(fs->GetUDFNodeMetadata(L"BDAV\\STREAM\\00001.m2ts", &md), ODFS_SUCCESS);
    EXPECT_EQ(md.byFileType, UDF_FILETYPE_FILE);
    EXPECT_EQ(fs->Remove(L"README"), ODFS_SUCCESS);
    // 200 characters: the first 127 are kept.
    const std::wstring longName(200, L'n');
    ASSERT_EQ(fs->SetVolumeInfo(longName.c_str()), ODFS_SUCCESS);
    EXPECT_EQ(std::wstring(m.Info().wszVolumeName), longName.substr(0, 127));
    CountingListener l;
    ASSERT_EQ(fs->FixupVolume(1, &l), ODFS_SUCCESS);
    EXPECT_EQ(l.events, (std::vector<std::string>{"started 6", "finished 6 0"}));
  }
  {
    Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    EXPECT_EQ(read_file(m.volume, L"BDAV\\STREAM\\00001.m2ts"), data);
    EXPECT_EQ(list(m.volume, L""), std::vector<std::wstring>{L"BDAV"});
    EXPECT_EQ(m.Info().uFileCount, 1u);
    EXPECT_EQ(m.Info().uFormatType, 0u);  // BDAV counts at 2.50 and later only
    // As much of the name as the descriptor's identifier field holds.
    const std::wstring kept(m.Info().wszVolumeName);
    // The identifier field has 128 bytes, less one for the character size and one for the length:
    // 126 bytes, or 63 characters of 16 bits. Stored as 8-bit characters more would fit, so 63 is
    // the lower bound.
    EXPECT_GE(kept.size(), 63u);
    EXPECT_EQ(kept, std::wstring(kept.size(), L'n'));
    // The fix-up's names on the disc.
    const Sector avdp = udf_test::get(hd, 256);
    // The descriptors are read straight from the image, since the volume information does not show
    // these names.
    const unsigned main = udf_get32(avdp.data() + 20);
    std::wstring pvdName, fsdName;
    for (unsigned lba = main; lba < main + 16; ++lba) {
      const Sector s = udf_test::get(hd, lba);
      if (udf_get16(s.data()) == UDF_TAG_PVD) udf_get_dstring(pvdName, s.data() + 24, 31);
    }
    ODFS_FILESYSTEM_VOLUME_METADATA vm{};
    ASSERT_EQ(m.volume->GetUDFVolumeMetadata(&vm), ODFS_SUCCESS);
    // The file set descriptor's address is relative to its partition, so the partition's start is
    // added to get the sector.
    const Sector fsd = udf_test::get(hd, vm.uPartitionStart + vm.uFSDLBN);
    udf_get_dstring(fsdName, fsd.data() + 304, 31);
    // The 32-byte field of 16-bit characters keeps the first 15.
    EXPECT_EQ(pvdName, std::wstring(L"TAVREL_PVD_VOLUME_ID").substr(0, pvdName.size()));
    EXPECT_GE(pvdName.size(), 15u);
    EXPECT_EQ(fsdName, L"TAVREL_FSD_ID");
    // A fix-up without changes writes nothing.
    m.medium->ClearWrites();
    CountingListener l;
    ASSERT_EQ(m.volume->FixupVolume(1, &l), ODFS_SUCCESS);
    EXPECT_EQ(l.events, (std::vector<std::string>{"started 6", "finished 6 0"}));
    EXPECT_TRUE(m.medium->Writes().empty());
  }
  {
    Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE, 1);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    IFileObject* f = nullptr;
    ASSERT_EQ(m.volume->GetFileObject(L"BDAV\\STREAM\\00001.m2ts", 0, &f), ODFS_SUCCESS);
    // GetFileObject hands out a reference that the caller has to release. Here it goes before the
    // next call stores into the same pointer.
    f->Release();
    EXPECT_EQ(m.volume->GetFileObject(L"BDAV\\STREAM\\00001.m2ts", 1, &f), ODFS_E_READ_ONLY_MEDIUM);
  }
}

TEST_F(VolumeTest, RecordingFormatFollowsRevisionAndMedium) {
  // Both directories are made and then found by a new mount. The function is static and takes type
  // and revision as arguments, so one image serves all the cases, whatever medium it is mounted
  // on.
  const std::string hd = mkudffs("vol-format.img", 32, "--media-type=hd -b 2048 -r 0x0201");
  {
    Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
    ASSERT_EQ(m.volume->CreateNewDir(L"DVD_RTAV", 0, 0), ODFS_SUCCESS);
    ASSERT_EQ(m.volume->CreateNewDir(L"BDAV", 0, 0), ODFS_SUCCESS);
  }
  Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
  CDirICB* root = m.volume->GetRootDirICB();
  // With both directories in the root, type and revision decide: the DVD-RW at 2.00 gives 17, and
  // BDAV at 2.50 gives 33 on BD but 20 on DVD. At 2.01 neither counts on a BD-RE, which gives 0,
  // and the type 8 gives 0xFFFFFFFF.
  struct Case {
    ODFS_MEDIUM_TYPE type;
    unsigned short rev;
    unsigned format;
  } cases[] = {{ODFS_MEDIUM_TYPE_DVD_RW_RO, 0x0200, 17},      {ODFS_MEDIUM_TYPE_BD_RE, 0x0250, 33},
               {ODFS_MEDIUM_TYPE_DVD_PLUS_RW, 0x0250, 20},    {ODFS_MEDIUM_TYPE_BD_RE, 0x0201, 0},
               {static_cast<ODFS_MEDIUM_TYPE>(8), 0x0250, 0xFFFFFFFFu}};
  for (const Case& c : cases)
    EXPECT_EQ(CLogicalVolumeImpl::DetermineRecordingFormat(c.type, c.rev, root), c.format)
        << std::hex << c.type << " " << c.rev;
}

TEST_F(VolumeTest, MountedFormatsReopenTheRootWithTheirEntryForm) {
  // "DVD_RTAV" at 2.00: DVD-VR, the root's new entries plain file entries.
  const std::string v200 = udf_test::image_path("vol-rtav.img");
  std::remove(v200.c_str());
  int status = -1;
  quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/udf-probe' mkfixture '" + v200 +
                                     "' --blocks 4096 --rev 0x0200 --packet 16 >/dev/null",
                                 &status);
  ASSERT_EQ(status, 0);
  {
    Mounted m(v200, ODFS_MEDIUM_TYPE_DVD_RW_RO);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    ASSERT_EQ(m.volume->CreateNewDir(L"DVD_RTAV", 0, 0), ODFS_SUCCESS);
  }
  // The directory was made under an earlier mount. The format is worked out while mounting, from
  // what the root holds then, so it takes a second mount to see it.
  Mounted vr(v200, ODFS_MEDIUM_TYPE_DVD_RW_RO);
  ASSERT_EQ(vr.error, ODFS_SUCCESS);
  EXPECT_EQ(vr.Info().uFormatType, 17u);
  EXPECT_EQ(vr.volume->GetRootDirICB()->GetNewEntryTag(), UDF_TAG_FE);
  // "BDAV" at 2.50: BDAV on BD (33) and on DVD (20), the root's new entries extended ones.
  const std::string v250 = metadata_fixture("vol-bdav.img", "0x0250", false);
  {
    Mounted m(v250, ODFS_MEDIUM_TYPE_BD_RE);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    ASSERT_EQ(m.volume->CreateNewDir(L"BDAV", 0, 0), ODFS_SUCCESS);
  }
  for (const auto& [type, format] : {std::pair<ODFS_MEDIUM_TYPE, unsigned>{ODFS_MEDIUM_TYPE_BD_RE, 33},
                                     {ODFS_MEDIUM_TYPE_DVD_PLUS_RW, 20}}) {
    // Mounted read-only, so the image stays the same for both profiles and the difference comes
    // from the medium type.
    Mounted m(v250, type, 1);
    ASSERT_EQ(m.error, ODFS_SUCCESS) << std::hex << type;
    EXPECT_EQ(m.Info().uFormatType, format) << std::hex << type;
    EXPECT_EQ(m.volume->GetRootDirICB()->GetNewEntryTag(), UDF_TAG_EFE);
  }
}

TEST_F(VolumeTest, DvdRwClosePreparationPlacesTheAnchors) {
  // C = 2,298,496 sectors with data to 100,000: E = 100,000 and anchors at 100,015 and 100,271.
  const std::string rw = mkudffs("vol-close.img", 196, "--media-type=dvdrw -r 0x0201");
  Mounted m(rw, ODFS_MEDIUM_TYPE_DVD_RW_RO, 0, static_cast<ODFS_MEDIUM_STATUS>(1));
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  // Set after the mount, which still saw the file's real size. The image of 196 MiB has 100352
  // sectors, enough for the anchor at 100,271, while the medium now claims the far larger capacity
  // of a disc.
  m.medium->SetSizes(100000, 2298496);
  ODFS_MEDIUM_TRACK_INFO t{};
  t.uTrackNumber = 1;
  t.uStartLBA = 0;
  t.uTrackSize = 2298496;
  // Must agree with the recorded size set above: the track goes on where the data ends, and its
  // free blocks are the rest.
  t.uNextWritableLBA = 100000;
  t.uFreeBlocks = 2298496 - 100000;
  m.medium->SetTracks({t});
  // Gives the fix-up a change to record.
  ASSERT_EQ(m.volume->CreateNewDir(L"D", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(m.volume->FixupVolume(1, nullptr), ODFS_SUCCESS);
  for (unsigned at : {100015u, 100271u}) {
    const Sector s = udf_test::get(rw, at);
    EXPECT_EQ(udf_get16(s.data()), UDF_TAG_AVDP) << at;
    EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(s.data()), 2048)) << at;
    // A tag names its own sector, so an anchor copied from elsewhere without a new tag would fail
    // here.
    EXPECT_EQ(udf_get32(s.data() + 12), at);
  }
}

TEST_F(VolumeTest, DvdRwClosePreparationToFullCapacityPadsWithZeros) {
  // Bit 1: E = C - 272 whatever was recorded, and zero packets from the recorded end R to E
  // (mkudffs lays the volume to end there already).
  constexpr unsigned C = 24576, R = 10000, E = C - 272;
  const std::string rw = mkudffs("vol-close-full.img", 48, "--media-type=dvdrw -r 0x0201");
  Mounted m(rw, ODFS_MEDIUM_TYPE_DVD_RW_RO, 0, static_cast<ODFS_MEDIUM_STATUS>(1));
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  m.medium->SetSizes(R, C);
  ODFS_MEDIUM_TRACK_INFO t{};
  t.uTrackNumber = 1;
  t.uTrackSize = C;
  t.uNextWritableLBA = R;
  t.uFreeBlocks = C - R;
  m.medium->SetTracks({t});
  ASSERT_EQ(m.volume->CreateNewDir(L"D", 0, 0), ODFS_SUCCESS);
  // 160 sectors past R is inside the range to be padded. A new image is zero there anyway, so
  // without this mark missing padding would not be seen.
  udf_test::put(rw, R + 160, Sector(2048, 0x77));  // to be overwritten by the padding
  m.medium->ClearWrites();
  // 3 sets bits 0 and 1: the close preparation as in the test above, now with the volume taken to
  // the full capacity.
  ASSERT_EQ(m.volume->FixupVolume(3, nullptr), ODFS_SUCCESS);
  for (unsigned at : {E + 15, E + 271}) {
    const Sector s = udf_test::get(rw, at);
    EXPECT_EQ(udf_get16(s.data()), UDF_TAG_AVDP) << at;
    EXPECT_EQ(udf_get32(s.data() + 12), at);
  }
  EXPECT_EQ(udf_test::get(rw, R + 160), Sector(2048, 0));
  const std::vector<unsigned>& w = m.medium->Writes();
  // The first and the last packet of the padding, at 10000 and 24288. Packets have 16 sectors, so
  // the last one ends right before E.
  EXPECT_NE(std::find(w.begin(), w.end(), R), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), E - 16), w.end());
  // The volume ends at E.
  ODFS_FILESYSTEM_VOLUME_METADATA md{};
  ASSERT_EQ(m.volume->GetUDFVolumeMetadata(&md), ODFS_SUCCESS);
  // The partition's start plus its size in blocks gives the first sector behind the volume.
  EXPECT_EQ(m.Info().uTotalBlocks + md.uPartitionStart, E);
}

TEST_F(VolumeTest, ConcurrentNodeOperationsOnOneVolume) {
  const std::string hd = mkudffs("vol-threads.img", 32, "--media-type=hd -b 2048 -r 0x0201");
  Mounted m(hd, ODFS_MEDIUM_TYPE_BD_RE);
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  // A plain pointer, shared by all the threads. It stays good because they are joined before
  // Unmount releases the volume.
  IFileSystem* fs = m.volume;
  // Directory and file exist before the threads start, so the writer opens a file that is there
  // and does not race with its creation.
  ASSERT_EQ(fs->CreateNewDir(L"W", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(write_file(fs, L"W\\big", {}), ODFS_SUCCESS);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([fs, t] {
      for (int i = 0; i < 20; ++i) {
        // The thread's number is part of the name, so the two threads never touch the same
        // directory. What they share is the root and the allocation of blocks.
        const std::wstring dir = L"T" + std::to_wstring(t) + L"_" + std::to_wstring(i);
        EXPECT_EQ(fs->CreateNewDir(dir.c_str(), 0, 0), ODFS_SUCCESS);
        ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
        EXPECT_EQ(fs->GetNodeAttributes(dir.c_str(), &a, nullptr), ODFS_SUCCESS);
        // Odd rounds remove what they made, so 10 of 20 directories stay per thread. Two threads
        // leave 20, and with W the root lists 21.
        if (i % 2) {
          EXPECT_EQ(fs->Remove(dir.c_str()), ODFS_SUCCESS);
        }
      }
    });
  threads.emplace_back([fs] {
    IFileObject* f = nullptr;
    // A failing ASSERT in a lambda leaves the lambda only, so the other threads run on and the
    // joins below are still reached.
    ASSERT_EQ(fs->GetFileObject(L"W\\big", 1, &f), ODFS_SUCCESS);
    const std::vector<unsigned char> chunk = pattern(65536, 9);
    for (int i = 0; i < 16; ++i) {
      unsigned done = 0;
      EXPECT_EQ(f->Write(chunk.data(), static_cast<unsigned>(chunk.size()), &done), ODFS_SUCCESS);
    }
    f->Release();
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(list(fs, L"").size(), 1u + 20u);
  ASSERT_EQ(fs->FixupVolume(1, nullptr), ODFS_SUCCESS);
  // Unmounted first, so that the size of 16 x 65536 bytes is read back from the image and not from
  // the volume that wrote it.
  m.Unmount();
  Mounted again(hd, ODFS_MEDIUM_TYPE_BD_RE);
  EXPECT_EQ(read_file(again.volume, L"W\\big").size(), 16u * 65536u);
}

// ---- metadata partition

// A metadata fixture of udf-probe (BD-RE, 8192 sectors): metadata file entry at physical block
// 32, mirror at 33, bitmap file at 34; the partition starts at 288.
std::string metadata_fixture(const char* name, const char* rev, bool duplicate, const char* more) {
  const std::string path = udf_test::image_path(name);
  std::remove(path.c_str());
  int status = -1;
  // more goes into the command without quotes, so it can carry several options, such as "--blocks
  // 32768 --pow".
  quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/udf-probe' mkfixture '" + path +
                                     "' --kind metadata --rev " + rev + (duplicate ? " --duplicate" : "") + " " + more +
                                     " >/dev/null",
                                 &status);
  EXPECT_EQ(status, 0) << "udf-probe mkfixture --kind metadata";
  return path;
}

TEST_F(VolumeTest, MetadataPartitionRecordsUnitsAndKeepsTheMirror) {
  const std::string path = metadata_fixture("vol-meta.img", "0x0250", false);
  Mounted m(path, ODFS_MEDIUM_TYPE_BD_RE);
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  EXPECT_EQ(m.Info().byLayoutFlags, ODFS_LAYOUT_US_BITMAP | ODFS_LAYOUT_METADATA);
  auto* meta = dynamic_cast<CMetadataPartition*>(m.volume->GetFileSystemPartition());
  ASSERT_NE(meta, nullptr);
  // Reference 1, because the metadata partition's map follows that of the physical partition it
  // lies on, which is 0.
  EXPECT_EQ(meta->GetPartitionReferenceNumber(), 1);
  ODFS::CMyList<USB_SECTOR_BLOCK> defects;
  EXPECT_EQ(meta->GetDefectiveBlocks(defects), ODFS_E_NOT_IMPLEMENTED);
  // Reads the list anew at each call, so it can be used again after every write. The comparisons
  // also fix the order in which units were added.
  auto units = [&] {
    std::vector<unsigned> out;
    for (ODFS::POSITION p = meta->GetModifiedUnits().GetHeadPosition(); p; p = meta->GetModifiedUnits().GetNext(p))
      out.push_back(meta->GetModifiedUnits().GetAt(p));
    return out;
  };
  ODFS::CMyList<CRegion> none;
  unsigned done = 0;
  const unsigned char two[2] = {1, 2};
  // One byte in block 31: unit 0; two bytes across blocks 31 and 32: units 0 and 32; the same
  // unit again: recorded once.
  ASSERT_EQ(meta->WriteToRegion(two, 1, &done, make_region(31, 1, 2048, 1), 100, 0, 0, none), ODFS_SUCCESS);
  EXPECT_EQ(units(), std::vector<unsigned>{0});
  // The region starts at block 31 and the offset 2047 is that block's last byte, so the second
  // byte lands on block 32. A unit is 32 blocks and is noted by its first one, hence 0 and 32.
  ASSERT_EQ(meta->WriteToRegion(two, 2, &done, make_region(31, 1, 4096, 2), 2047, 0, 0, none), ODFS_SUCCESS);
  EXPECT_EQ(units(), (std::vector<unsigned>{0, 32}));
  ASSERT_EQ(meta->WriteToRegion(two, 1, &done, make_region(5, 1, 2048, 1), 0, 0, 0, none), ODFS_SUCCESS);
  EXPECT_EQ(units(), (std::vector<unsigned>{0, 32}));
  // Files through the metadata partition, then a fix-up: the mirror's entry becomes a copy of
  // the metadata file's with its own type and place.
  ASSERT_EQ(m.volume->CreateNewDir(L"BDAV", 0, 0), ODFS_SUCCESS);
  ASSERT_EQ(write_file(m.volume, L"BDAV\\info.bdav", pattern(5000, 4)), ODFS_SUCCESS);
  ASSERT_EQ(m.volume->FixupVolume(1, nullptr), ODFS_SUCCESS);
  // Blocks count from the partition's start at 288, so the entries are at sectors 320 and 321. The
  // tag's location counts within the partition as well, which is why 33 is expected below and not
  // 321.
  const Sector main = udf_test::get(path, 288 + 32), mirror = udf_test::get(path, 288 + 33);
  EXPECT_EQ(udf_get16(mirror.data()), UDF_TAG_EFE);
  EXPECT_EQ(udf_get32(mirror.data() + 12), 33u);
  // The ICB tag follows the 16-byte descriptor tag, and its file type is 11 bytes in.
  EXPECT_EQ(mirror[16 + 11], UDF_FILETYPE_METADATA_MIRROR);
  EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(mirror.data()), 2048));
  // The two entries differ in type and place, but without duplication they share one set of data
  // blocks, so the allocation descriptors from byte 216 on must be equal.
  EXPECT_TRUE(std::equal(main.begin() + 216, main.begin() + 240, mirror.begin() + 216)) << "same allocation";
  m.Unmount();
  Mounted again(path, ODFS_MEDIUM_TYPE_BD_RE);
  ASSERT_EQ(again.error, ODFS_SUCCESS);
  EXPECT_EQ(read_file(again.volume, L"BDAV\\info.bdav"), pattern(5000, 4));
  EXPECT_EQ(again.Info().byLayoutFlags & ODFS_LAYOUT_READ_ONLY, 0);
  // Read-only: the metadata partition allocates nothing.
  Mounted ro(path, ODFS_MEDIUM_TYPE_BD_RE, 1);
  ASSERT_EQ(ro.error, ODFS_SUCCESS);
  // An allocator is still handed out on a read-only mount, so callers get a valid pointer; its
  // total size of 0 is what keeps them from allocating.
  IAllocator* a = nullptr;
  ASSERT_EQ(ro.volume->GetFileSystemPartition()->GetAllocator(&a), ODFS_SUCCESS);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetTotalSize(), 0u);
  a->Release();
}

TEST_F(VolumeTest, DuplicatedMetadataNeedsBothCopies) {
  const std::string path = metadata_fixture("vol-meta-dup.img", "0x0260", true);
  {
    Mounted m(path, ODFS_MEDIUM_TYPE_BD_RE);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    ASSERT_EQ(m.volume->CreateNewDir(L"D", 0, 0), ODFS_SUCCESS);
  }
  // The mirror's data (from block 128) now holds the new directory too.
  Mounted m(path, ODFS_MEDIUM_TYPE_BD_RE);
  // Success after a change shows that both copies were written, as this mount reads the disc
  // afresh.
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  m.Unmount();
  // Wipes the mirror's file entry and leaves the main one whole. With duplicated metadata the good
  // copy is not enough, and the mount is refused.
  udf_test::put(path, 288 + 33, Sector(2048, 0));
  Mounted broken(path, ODFS_MEDIUM_TYPE_BD_RE);
  EXPECT_NE(broken.error, ODFS_SUCCESS);
  EXPECT_FALSE(broken.volume);
}

TEST_F(VolumeTest, MetadataBitmapMaximumHoldsBeyondFourGigabytes) {
  const std::string path = metadata_fixture("vol-meta-big.img", "0x0250", false);
  Mounted m(path, ODFS_MEDIUM_TYPE_BD_RE);
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  // 3 M free blocks: 2048 x 3 M bytes pass 32 bits; the maximum is what a bitmap can count.
  ASSERT_EQ(m.volume->GetIntegrity()->SetFreeBlocks(3000000, 0), ODFS_SUCCESS);
  LBAddress at;
  // Block 34 is where the fixture keeps the metadata bitmap file.
  at.m_uLBNumber = 34;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CMetadataBitmapAccess> bits(
      new CMetadataBitmapAccess(m.volume->GetDataPartition(), m.volume->GetIntegrity(), at, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  // One bit for each block a 32-bit number can count, 536,870,911 bytes, after the 24 bytes of the
  // bitmap's header. It does not depend on the free space set above.
  EXPECT_EQ(bits->GetMaximumSize(), 24u + 0xFFFFFFFFu / 8);
  EXPECT_GE(bits->GetMaximumSize(), bits->GetTotalSize());
  bits = nullptr;
  // The metadata file (64 blocks) fills; files go on being created as it grows.
  for (int i = 0; i < 80; ++i)
    ASSERT_EQ(m.volume->CreateNewDir((L"d" + std::to_wstring(i)).c_str(), 0, 0), ODFS_SUCCESS) << i;
  EXPECT_GT(m.volume->GetFileSystemPartition()->GetTotalSize(), 64u);
}

TEST_F(VolumeTest, PseudoOverwriteMetadataHandsOutUnrecordedBlocks) {
  // A BD-R recorded with pseudo-overwrite: a first track up to the metadata file's end, of which
  // its first 4 blocks are recorded; an empty second track; the closed last track holds the
  // reserve sequence and the anchor.
  const std::string path = metadata_fixture("vol-pow.img", "0x0250", false, "--blocks 32768 --pow");
  ODFS_ERROR err = ODFS_SUCCESS;
  // Set up by hand and not through Mounted, because pseudo-overwrite and the tracks must be in
  // place before the volume is created: the mount picks its allocators by them.
  CAutoRefPtr<FileMedium> medium(new FileMedium(path, false, ODFS_MEDIUM_TYPE_BD_R_SRM, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  medium->SetPseudoOverwrite(true);
  // Ends are exclusive. A next writable address of 0xFFFFFFFF marks a closed track, with nothing
  // free and recorded to its end. One equal to the start marks an empty track, which has no last
  // recorded sector, so 0xFFFFFFFF is given for that.
  auto track = [](unsigned number, unsigned start, unsigned end, unsigned nwa) {
    ODFS_MEDIUM_TRACK_INFO t{};
    t.uTrackNumber = number;
    t.uStartLBA = start;
    t.uTrackSize = end - start;
    t.uNextWritableLBA = nwa;
    t.uFreeBlocks = nwa == 0xFFFFFFFFu ? 0 : end - nwa;
    t.uLastRecordedLBA = nwa == 0xFFFFFFFFu ? end - 1 : (nwa > start ? nwa - 1 : 0xFFFFFFFFu);
    return t;
  };
  // The metadata file's 64 blocks start at sector 288 + 64 and end at 416, the end of track 1.
  // With 4 of them recorded the next writable address is 356, which leaves the run of 60 from
  // block 4 expected below.
  medium->SetTracks({track(1, 0, 416, 288 + 64 + 4), track(2, 416, 32192, 416), track(3, 32192, 32768, 0xFFFFFFFFu)});
  CAutoRefPtr<CLogicalVolumeImpl> volume(CLogicalVolumeImpl::CreateLogicalVolume(medium, medium, 0, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  IAllocator* raw = nullptr;
  ASSERT_EQ(volume->GetFileSystemPartition()->GetAllocator(&raw), ODFS_SUCCESS);
  CAutoRefPtr<IAllocator> held;
  // Takes over the reference that GetAllocator gave, so there is no Release for raw in this test.
  held.Attach(raw);
  auto* a = dynamic_cast<CPseudoOverwritableMetadataAllocator*>(raw);
  ASSERT_NE(a, nullptr);
  auto free_runs = [&] {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (ODFS::POSITION p = a->GetFreeList().GetHeadPosition(); p; p = a->GetFreeList().GetNext(p))
      out.emplace_back(a->GetFreeList().GetAt(p).uStart, a->GetFreeList().GetAt(p).uCount);
    return out;
  };
  typedef std::vector<std::pair<unsigned, unsigned>> Runs;
  ASSERT_EQ(free_runs(), (Runs{{4, 60}}));
  // At position 10: the run goes on behind the block, the blocks before it are given up.
  ODFS::CMyList<CRegion> out;
  // Blocks 4 to 9 are lost, since a track is recorded only forwards. Behind block 10 the run goes
  // from 11 to the end at 64, which makes 53.
  ASSERT_EQ(a->Allocate(10, 2048, out, 0), ODFS_SUCCESS);
  EXPECT_EQ(free_runs(), (Runs{{11, 53}}));
  // Given back: recording there only advances, nothing returns.
  EXPECT_EQ(a->Deallocate(out), ODFS_SUCCESS);
  EXPECT_EQ(free_runs(), (Runs{{11, 53}}));
  // The rest taken, one more block grows the metadata file by 23680 blocks.
  out.RemoveAll();
  // Takes exactly the 53 blocks left, so the next request finds no free run and has to extend the
  // file.
  ASSERT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 53ull * 2048, out, 0), ODFS_SUCCESS);
  EXPECT_TRUE(free_runs().empty());
  ASSERT_EQ(a->Allocate(ALLOCATE_ANY_POSITION, 2048, out, 0), ODFS_SUCCESS);
  EXPECT_EQ(a->GetTotalSize(), 64u + 23680u);
  // The new run starts at 64 and its first block goes to the request itself: 65 on, 23679 left,
  // ending at 64 + 23680.
  EXPECT_EQ(free_runs(), (Runs{{65, 23679}}));
  // The physical allocator keeps file data out of the metadata file's areas.
  IAllocator* physical = nullptr;
  ASSERT_EQ(volume->GetDataPartition()->GetAllocator(&physical), ODFS_SUCCESS);
  auto* pow = dynamic_cast<CPseudoOverwritableAllocator*>(physical);
  ASSERT_NE(pow, nullptr);
  // The first metadata area takes up physical blocks 64 to 127, so no free run may start below
  // 128.
  const ODFS::CMyList<USB_SECTOR_BLOCK> physicalFree = pow->GetFreeBlockList();
  for (ODFS::POSITION p = physicalFree.GetHeadPosition(); p; p = physicalFree.GetNext(p))
    EXPECT_GE(physicalFree.GetAt(p).uStart, 128u);
  physical->Release();
}

// ---- virtual partition

// mkudffs's BD-R image (UDF 2.50, a VAT in an Extended File Entry at 319) cut to 1024 sectors
// with the VAT moved to the last one.
std::string vat_image(const char* name, bool vatAtEnd) {
  const std::string bdr = mkudffs("vol-bdr.img", 32, "--media-type=bdr");
  const std::string path = udf_test::image_path(name);
  std::remove(path.c_str());
  udf_test::make_image(path, 1024);
  // Takes everything the volume needs up to and with the VAT's entry at 319. The rest of the image
  // stays blank, so a VAT at the last sector is there only if it is copied.
  for (unsigned lba = 0; lba < 320; ++lba) udf_test::put(path, lba, udf_test::get(bdr, lba));
  // The VAT is looked for at the last recorded sector. Without this copy the entry at 319 still
  // exists but is not found.
  if (vatAtEnd) udf_test::put(path, 1023, udf_test::get(bdr, 319));
  return path;
}

TEST_F(VolumeTest, VatVolumesMountReadOnly) {
  {
    Mounted m(vat_image("vol-vat.img", true), ODFS_MEDIUM_TYPE_BD_R_SRM);
    ASSERT_EQ(m.error, ODFS_SUCCESS);
    EXPECT_EQ(m.Info().byLayoutFlags, ODFS_LAYOUT_VAT | ODFS_LAYOUT_READ_ONLY);
    EXPECT_EQ(m.volume->CreateNewDir(L"X", 0, 0), ODFS_E_READ_ONLY_MEDIUM);
    EXPECT_TRUE(list(m.volume, L"").empty());
  }
  // Anchors only at 512: found there because the last sector is the VAT's entry.
  const std::string at512 = vat_image("vol-vat512.img", true);
  Sector anchor = udf_test::get(at512, 256);
  // The location is changed before the new tag is made, because retag keeps the one it finds. An
  // anchor at 512 that still names 256 would not be valid.
  udf_put32(anchor.data() + 12, 512);
  retag(anchor, 512);
  udf_test::put(at512, 512, anchor);
  // With the anchor at 256 gone, the one at 512 is all that is left to mount from.
  udf_test::put(at512, 256, Sector(2048, 0));
  Mounted m512(at512, ODFS_MEDIUM_TYPE_BD_R_SRM);
  EXPECT_EQ(m512.error, ODFS_SUCCESS);
  // The check before it does not end the test, so the volume may be null here; 0 then fails the
  // comparison instead of crashing.
  EXPECT_EQ(m512.volume ? m512.Info().byLayoutFlags : 0, ODFS_LAYOUT_VAT | ODFS_LAYOUT_READ_ONLY);
  // Without the entry at N - 1: 512 is not looked at, and a virtual map is inconsistent.
  udf_test::put(at512, 1023, Sector(2048, 0));
  Mounted none(at512, ODFS_MEDIUM_TYPE_BD_R_SRM);
  EXPECT_EQ(none.error, ODFS_E_NON_UDF_VOLUME);
  // Here the anchor at 256 is in place, so the volume is recognised and fails later, when its
  // virtual map has no VAT to go with. That is why the error differs from the one before.
  Mounted noVat(vat_image("vol-novat.img", false), ODFS_MEDIUM_TYPE_BD_R_SRM);
  EXPECT_EQ(noVat.error, ODFS_E_INCONSISTENT_VOLUME);
}

TEST_F(VolumeTest, SparableMapWithoutPacketLengthIsRefused) {
  const std::string rw = mkudffs("vol-packet0.img", 32, "--media-type=dvdrw -r 0x0201");
  const Sector avdp = udf_test::get(rw, 256);
  // Both sequences are changed, since a good reserve would let the mount succeed.
  for (unsigned seq : {udf_get32(avdp.data() + 20), udf_get32(avdp.data() + 28)}) {
    for (unsigned lba = seq; lba < seq + 16; ++lba) {
      Sector s = udf_test::get(rw, lba);
      if (udf_get16(s.data()) != UDF_TAG_LVD) continue;
      // Steps from map to map by the length in a map's second byte, or by 64 if that is 0, so the
      // loop always ends. The sparable map is 64 bytes long, which the bound allows for; its
      // packet length is the 16-bit value at byte 40.
      for (unsigned at = 440; at + 64 <= 440 + udf_get32(s.data() + 264); at += s[at + 1] ? s[at + 1] : 64)
        if (s[at] == 2 && std::memcmp(s.data() + at + 5, "*UDF Sparable Partition", 23) == 0) udf_put16(s.data() + at + 40, 0);
      // Makes the tag match the changed body, so the refusal is for the packet length of 0 and not
      // for a wrong CRC.
      retag(s, 440 + udf_get32(s.data() + 264));
      udf_test::put(rw, lba, s);
    }
  }
  Mounted m(rw, ODFS_MEDIUM_TYPE_DVD_RW_RO);
  EXPECT_EQ(m.error, ODFS_E_INCONSISTENT_VOLUME);
}

}  // namespace
