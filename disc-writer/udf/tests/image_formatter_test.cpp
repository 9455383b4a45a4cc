// The disc-image formatter: which formats each medium takes, the volume record it derives, the
// folder skeletons, the sector layout per medium kind, the bytes of the structures it writes and
// the ISO 9660 bridge, over trees of sparse local files in the test's home.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/drive/media/medium_types.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/image/iso9660.h"
#include "disc-writer/udf/image_stream.h"
#include "disc-writer/udf/logical_volume.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "tools/testing/testing.h"

namespace {

constexpr unsigned kSector = 2048;
typedef std::vector<unsigned char> Bytes;

// Stands in for a drive's answer. Profile 18 gets 2,236,704 sectors a layer, 65 to 67 get
// 12,219,392 and every other profile 2,295,104. The maximum is the sum over the layers, and the
// single format entry repeats it. For example, blank(67, 2) reports 24,438,784 sectors. A new
// profile with its own size needs its own branch here, because many address checks below are
// computed from these figures.
ODFS_MEDIUM_INFO blank(unsigned profile, unsigned layers = 1) {
  ODFS_MEDIUM_INFO m{};
  m.eMediumType = static_cast<ODFS_MEDIUM_TYPE>(profile);
  m.uLayerCount = layers;
  const unsigned per = profile == 18 ? 2236704u : (profile >= 65 && profile <= 67) ? 12219392u : 2295104u;
  for (unsigned i = 0; i < layers; ++i) m.auLayerSize[i] = per;
  m.uMaximumSize = per * layers;
  m.uFormatCount = 1;
  m.aFormats[0].uBlocks = m.uMaximumSize;
  return m;
}

// Keeps the creation status beside the formatter, so that tests of refusals can read it without a
// working object. impl() gives a borrowed pointer with no check and no added reference: look at
// error first, and keep the Made alive while the pointer is in use.
struct Made {
  ODFS_ERROR error = ODFS_SUCCESS;
  CAutoRefPtr<IImageFormatter> f;
  CImageFormatter* impl() const { return static_cast<CImageFormatter*>(f.get()); }
};

// Fills a zeroed volume record and asks the factory for a formatter. The arguments are what the
// caller wishes for; many formats replace revision, access and flags with their own values, so a
// test must not assume that they survive. Capacity 0 means the medium's maximum.
Made make(unsigned profile, unsigned format, unsigned access = 0, unsigned short rev = 0x0250, unsigned flags = 0,
          bool wofs = false, unsigned layers = 1, unsigned capacity = 0, const wchar_t* name = L"VOL") {
  const ODFS_MEDIUM_INFO m = blank(profile, layers);
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  v.uFormatType = format;
  v.wUDFRevision = rev;
  v.uAccessType = access;
  v.byLayoutFlags = static_cast<uint8_t>(flags);
  v.byWOFSFlags = wofs ? 1 : 0;
  // Stops at 127 characters, so the zero from the initialisation remains as terminator for longer
  // names.
  for (unsigned i = 0; name[i] && i < 127; ++i) v.wszVolumeName[i] = name[i];
  Made out;
  IImageFormatter* f = nullptr;
  out.error = IImageFormatter::CreateInstance(&m, capacity, 255, &v, &f);
  out.f.Attach(f);
  return out;
}

// A sparse local file of `size` bytes whose last byte is `tail`.
std::wstring sparse(const std::string& name, unsigned long long size, unsigned char tail = 0x5A) {
  const std::string path = quarn::testing::home() + "/" + name;
  // O_TRUNC matters because several tests reuse a name such as "a" or "p" with another size.
  // Without it a longer earlier file would keep its length and its old last byte.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // For an empty file size - 1 would wrap to a huge offset, so nothing is written. Otherwise the
  // one byte at the end sets the length and the hole before it reads as zeros, which lets the
  // tests use files of gigabytes at almost no disk cost.
  if (size) {
    EXPECT_EQ(::pwrite(fd, &tail, 1, static_cast<off_t>(size - 1)), 1);
  }
  ::close(fd);
  return LFA_FromUTF8(path);
}

// Lays the image out and returns its stream. With an error pointer the status goes to the caller
// and nothing is expected of it; without one, any failure is a test failure. Tests of refused
// layouts must therefore pass the pointer.
CAutoRefPtr<IImageStream> fixup(IImageFormatter* f, unsigned flags, ODFS_ERROR* error = nullptr) {
  IImageStream* s = nullptr;
  const ODFS_ERROR err = f->FixupImage(flags, &s);
  if (error) *error = err;
  else EXPECT_EQ(err, ODFS_SUCCESS);
  CAutoRefPtr<IImageStream> out;
  out.Attach(s);
  return out;
}

// Reads whole sectors from an absolute address, moving the stream's current position as it does
// so. One call may deliver fewer sectors than asked for, so the loop continues from what has
// arrived. A call that delivers nothing ends it, and the rest of the buffer stays zero.
Bytes sectors(IImageStream* s, unsigned lba, unsigned count = 1) {
  Bytes b(static_cast<size_t>(count) * kSector);
  EXPECT_EQ(s->SetCurrentLBA(lba), ODFS_SUCCESS);
  unsigned done = 0;
  while (done < count) {
    unsigned got = 0;
    EXPECT_EQ(s->GetImageData(b.data() + static_cast<size_t>(done) * kSector, count - done, &got), ODFS_SUCCESS);
    if (!got) break;
    done += got;
  }
  return b;
}

// Absolute sector of the first block found with this type. A missing block gives 0xFFFFFFFF, which
// tests also use to prove that a structure is absent. Subtract the address of SBT_PARTITION to
// compare with addresses stored inside the partition.
unsigned lba(CImageFormatter* f, SECTOR_BLOCK_TYPE t) {
  CSectorBlock* b = f->GetPhysicalVolume()->FindFromDescendant(t);
  return b ? b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME) : 0xFFFFFFFFu;
}
// Sectors the block occupies, including any filling after its content; GetContentCount gives the
// content alone. A missing block gives 0, the same as an empty one, so use lba() to test for
// absence.
unsigned total(CImageFormatter* f, SECTOR_BLOCK_TYPE t) {
  CSectorBlock* b = f->GetPhysicalVolume()->FindFromDescendant(t);
  return b ? b->GetTotalCount() : 0;
}

// Walks the tree from the root, one path component at a time, and returns null at the first name
// not found. Every component except the last must be a directory, since the cast is not checked.
// The result carries no reference and lives only as long as the formatter's tree.
CVirtualNode* node(CImageFormatter* f, const std::wstring& path) {
  CVirtualNode* n = f->GetRoot();
  CImagePathParser parser(path);
  auto& parts = parser.GetComponents();
  // The GetNext of this list returns the following position. The GetNext of a CVirtualDir, used
  // further down, returns the node and moves its argument on, so the two loop forms can't be
  // exchanged.
  for (ODFS::POSITION p = parts.GetHeadPosition(); p; p = parts.GetNext(p)) {
    CVirtualNode* next = nullptr;
    if (static_cast<CVirtualDir*>(n)->FindChild(parts.GetAt(p), &next) != ODFS_SUCCESS) return nullptr;
    next->Release();  // the tree holds it
    n = next;
  }
  return n;
}

TEST(ImageFormatterCreation, FormatsAcceptedPerMediumWithTheirCaseNumbers) {
  // One format, the media it may be recorded on, and the case number expected for each medium left
  // out of that list.
  struct Row {
    unsigned format;
    std::vector<unsigned> media;
    unsigned refusal;
  };
  const std::vector<Row> rows = {
      {0, {17, 18, 19, 20, 21, 22, 23, 26, 27, 42, 43, 65, 67, 81, 82, 83, 88, 90}, 1},
      {16, {17, 19, 20, 21, 22, 23, 26, 27, 42, 43}, 2},
      {17, {17, 18, 19, 20, 21, 22, 23}, 3},
      {18, {26, 27, 42, 43}, 4},
      {19, {17, 18, 19, 20, 21, 22, 23, 26, 27, 42, 43}, 5},
      {20, {17, 18, 19, 20, 21, 22, 23}, 9},
      {32, {65, 67}, 6},
      {33, {65, 67}, 7},
      {34, {65, 67}, 8},
      {49, {17, 18, 19, 20, 21, 22, 23, 81, 82, 83, 88, 90}, 10},
      {50, {17, 18, 19, 20, 21, 22, 23, 81, 82, 83, 88, 90}, 11},
      {35, {}, 12},
  };
  // The accepted media of the rows above plus 66 and 8, which no row lists and which must
  // therefore be refused throughout. With 12 rows and 20 media the loops check 240 pairs.
  const unsigned media[] = {17, 18, 19, 20, 21, 22, 23, 26, 27, 42, 43, 65, 66, 67, 81, 82, 83, 88, 90, 8};
  for (const Row& r : rows)
    for (unsigned m : media) {
      // Zero means accepted. Format 18 on medium 26 gives 0, while on medium 17 it gives that
      // row's number, 4.
      const bool accepted = std::find(r.media.begin(), r.media.end(), m) != r.media.end();
      EXPECT_EQ(ImageFormatRefusal(r.format, static_cast<ODFS_MEDIUM_TYPE>(m)), accepted ? 0u : r.refusal)
          << "format " << r.format << " on " << m;
    }
  // The Part's own three, through CreateInstance.
  EXPECT_EQ(make(17, 18).error, ODFS_E_INVALID_FORMAT);
  EXPECT_EQ(make(18, 16).error, ODFS_E_INVALID_FORMAT);
  EXPECT_EQ(make(66, 33).error, ODFS_E_INVALID_FORMAT);
  IImageFormatter* out = nullptr;
  // A null medium and volume record must be reported as a bad argument and not as a bad format.
  // The null stream likewise needs somewhere to put its result.
  EXPECT_EQ(IImageFormatter::CreateInstance(nullptr, 0, 255, nullptr, &out), ODFS_E_INVALID_ARG);
  EXPECT_EQ(IImageFormatter::GetNullStream(4, 32, nullptr), ODFS_E_INVALID_ARG);
}

TEST(ImageFormatterCreation, VolumeRecordDerivedRowByRow) {
  // The first five fields are what the caller asks for and the want fields are what GetVolumeInfo
  // must then report. The requested revision is not a field, since it is 0x0201 in each row.
  struct Row {
    unsigned format, medium, access;
    bool wofs;
    unsigned flags;
    unsigned short wantRev;
    unsigned wantAccess, wantFlags;
    bool wantWofs;
  };
  // Read {18, 26, 4, true, ...} as format 18 on medium 26 with access 4 and the write-once flag:
  // the formatter turns access into 1, sets flags 0x81 and drops the write-once flag. In {20, 20,
  // ...} the caller's 0x03 becomes 0x16, so 0x02 survives and 0x01 does not.
  const Row rows[] = {
      {16, 17, 0, false, 0, 0x0102, 1, 0x81, false},  {18, 26, 4, true, 0, 0x0102, 1, 0x81, false},
      {17, 17, 2, true, 0, 0x0200, 2, 0x02, true},    {17, 21, 2, false, 0, 0x0200, 2, 0xC0, false},
      {17, 22, 1, false, 0, 0x0200, 1, 0x80, false},  {17, 18, 0, false, 0, 0x0200, 4, 0x04, false},
      {17, 19, 0, false, 0xFF, 0x0200, 3, 0x2E, false},  // 0x0C plus the caller's 0x22 (GROW reserve set too)
      {19, 26, 0, false, 0x02, 0x0250, 4, 0x16, false}, {19, 27, 0, true, 0, 0x0250, 1, 0x12, true},
      {20, 17, 0, false, 0, 0x0250, 1, 0x90, false},  {20, 18, 0, false, 0, 0x0250, 4, 0x14, false},
      {20, 20, 0, false, 0x03, 0x0250, 4, 0x16, false}, {33, 65, 4, false, 0, 0x0260, 0, 0x10, false},
      {32, 67, 0, false, 0, 0x0250, 4, 0x14, false},
      // Combinations that keep the caller's values.
      {17, 17, 4, false, 0x44, 0x0201, 4, 0x44, false}, {0, 67, 3, true, 0x06, 0x0201, 3, 0x06, true},
      {49, 81, 1, false, 0x01, 0x0201, 1, 0x01, false},
  };
  for (const Row& r : rows) {
    // No derived row wants 0x0201, so that revision coming back shows that the caller's value was
    // kept rather than derived by chance.
    Made m = make(r.medium, r.format, r.access, 0x0201, r.flags, r.wofs);
    ASSERT_EQ(m.error, ODFS_SUCCESS) << r.format << " on " << r.medium;
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    ASSERT_EQ(m.f->GetVolumeInfo(&v), ODFS_SUCCESS);
    EXPECT_EQ(v.wUDFRevision, r.wantRev) << r.format << " on " << r.medium;
    EXPECT_EQ(v.uAccessType, r.wantAccess) << r.format << " on " << r.medium;
    EXPECT_EQ(v.byLayoutFlags, r.wantFlags) << r.format << " on " << r.medium;
    EXPECT_EQ((v.byWOFSFlags & 1) != 0, r.wantWofs) << r.format << " on " << r.medium;
    // Stays at one even for format 17, although its skeleton already has folders below the root at
    // this point.
    EXPECT_EQ(v.uDirCount, 1u);
  }
}

TEST(ImageFormatterCreation, SkeletonsNamesAndPaths) {
  Made rw = make(19, 17);
  ASSERT_EQ(rw.error, ODFS_SUCCESS);
  CVirtualDir* root = rw.impl()->GetRoot();
  // Each GetNext below returns the child at p and advances p, so the two checks depend on each
  // other and on the order of the children: the reserve file has to come first.
  ODFS::POSITION p = root->GetHeadPosition();
  EXPECT_EQ(root->GetNext(p)->GetName(), L".Sys-Reserved-RW-Bitmap.GROW");
  EXPECT_EQ(root->GetNext(p)->GetName(), L"DVD_RTAV");
  Made ram = make(18, 17);
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  ram.f->GetVolumeInfo(&v);
  // With the same format, medium 18 has neither flag 0x20 nor the reserve file that medium 19
  // shows above. The flag and the file are checked together because they must agree.
  EXPECT_EQ(v.byLayoutFlags & 0x20, 0);
  EXPECT_EQ(node(ram.impl(), L"\\.Sys-Reserved-RW-Bitmap.GROW"), nullptr);
  Made bd = make(67, 32);
  // Finding the deepest folder also proves its parents, because node() stops at the first missing
  // component.
  for (const wchar_t* d : {L"\\BDMV\\META\\ES", L"\\BDMV\\BACKUP\\BDJO", L"\\CERTIFICATE\\BACKUP"})
    EXPECT_NE(node(bd.impl(), d), nullptr) << LFA_ToUTF8(d);

  IImageFormatter* f = bd.f;
  // The root counts as an existing directory, but as a file path it has no name and is invalid.
  // The calls after it show that missing parents are not created on the way and that a skeleton
  // folder can't be created twice.
  EXPECT_EQ(f->CreateNewDirectory(L"\\"), ODFS_E_NODE_EXISTS);
  EXPECT_EQ(f->CreateNewFile(L"\\", nullptr), ODFS_E_INVALID_ARG);
  EXPECT_EQ(f->CreateNewFile(L"\\NOPE\\x", nullptr), ODFS_E_INVALID_ARG);
  EXPECT_EQ(f->CreateNewDirectory(L"\\BDMV"), ODFS_E_NODE_EXISTS);
  // A file identifier holds 254 bytes of an 8-bit name, 127 characters of a 16-bit one.
  EXPECT_EQ(f->CreateNewFile((L"\\" + std::wstring(254, L'a')).c_str(), nullptr), ODFS_SUCCESS);
  EXPECT_EQ(f->CreateNewFile((L"\\" + std::wstring(255, L'b')).c_str(), nullptr), ODFS_E_INVALID_ARG);
  // 127 characters of two bytes are 254, and the compression byte makes 255, the most a one-byte
  // length field can hold. One character more needs 257. The refused names use a different letter,
  // so they can't be mistaken for duplicates.
  EXPECT_EQ(f->CreateNewDirectory((L"\\" + std::wstring(127, L'\u65e5')).c_str()), ODFS_SUCCESS);
  EXPECT_EQ(f->CreateNewDirectory((L"\\" + std::wstring(128, L'\u8a9e')).c_str()), ODFS_E_INVALID_ARG);
  // Starts with text in it, so that the empty string checked below proves that the call wrote the
  // terminator. A file without a local source is a success with an empty path, whereas a directory
  // is an invalid argument.
  wchar_t buffer[8] = {L'x', L'x'};
  EXPECT_EQ(f->CreateNewFile(L"\\pure", nullptr), ODFS_SUCCESS);
  EXPECT_EQ(f->GetAssociateLocalFile(L"\\pure", buffer, 8), ODFS_SUCCESS);
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(f->GetAssociateLocalFile(L"\\BDMV", buffer, 8), ODFS_E_INVALID_ARG);
  // A name that is too long is cut and still reported as success, unlike the file names above,
  // which are refused.
  EXPECT_EQ(f->SetVolumeInfo(std::wstring(200, L'N').c_str()), ODFS_SUCCESS);
  f->GetVolumeInfo(&v);
  EXPECT_EQ(std::wstring(v.wszVolumeName), std::wstring(127, L'N'));
  // Capacity: 0 and anything above the medium's maximum take the maximum.
  EXPECT_EQ(make(67, 33, 0, 0, 0, false, 1, 0).impl()->GetCapacity(), 12219392u);
  EXPECT_EQ(make(67, 33, 0, 0, 0, false, 1, 20000000).impl()->GetCapacity(), 12219392u);
  // The temporary Made lives to the end of the whole expression, so the borrowed pointer from
  // impl() is still good when GetCapacity runs.
  EXPECT_EQ(make(67, 33, 0, 0, 0, false, 1, 1000000).impl()->GetCapacity(), 1000000u);
}

TEST(ImageFormatterLayout, FixedAddressesPerMediumKind) {
  // DVD-Video, partition ending near 20,000: the last anchor at 599,999, or 65,535 with 0x10000.
  for (unsigned flags : {0u, IMAGE_FIXUP_SMALL_MINIMUM}) {
    Made dv = make(17, 16);
    ASSERT_EQ(dv.f->CreateNewFile(L"\\VIDEO_TS\\VIDEO_TS.IFO", sparse("v.ifo", 2048).c_str()), ODFS_SUCCESS);
    ASSERT_EQ(dv.f->CreateNewFile(L"\\VIDEO_TS\\VIDEO_TS.BUP", sparse("v.bup", 2048).c_str()), ODFS_SUCCESS);
    // The 19,000 sectors bring the end of the partition near 20,000, far below both minimum sizes,
    // so the flag alone decides where the image ends.
    ASSERT_EQ(dv.f->CreateNewFile(L"\\big", sparse("big", 19000ull * kSector).c_str()), ODFS_SUCCESS);
    CAutoRefPtr<IImageStream> s = fixup(dv.f, flags);
    // The anchors are counted back from the end: 600,000 gives 599,743 and 599,999, and 65,536
    // gives 65,279 and 65,535. The ISO area stays at 257 in both cases.
    const unsigned end = flags ? 65536 : 600000;
    EXPECT_EQ(s->GetImageSize(), end);
    EXPECT_EQ(lba(dv.impl(), SBT_AVDP_SECOND), end - 257);
    EXPECT_EQ(lba(dv.impl(), SBT_AVDP_LAST), end - 1);
    EXPECT_EQ(lba(dv.impl(), SBT_ISO9660_AREA), 257u);
  }
  // BD-RE: the partition reaches C - 288 whatever it holds.
  Made bd = make(67, 33);
  CAutoRefPtr<IImageStream> s = fixup(bd.f, IMAGE_FIXUP_SMALL_MINIMUM);
  const unsigned C = 12219392;
  // No file was added, so only the capacity can push the end of the partition to 12,219,392 - 288
  // = 12,219,104. The second anchor is then at 12,219,135 and the last at 12,219,391.
  EXPECT_EQ(lba(bd.impl(), SBT_PARTITION) + total(bd.impl(), SBT_PARTITION), C - 288);
  EXPECT_EQ(lba(bd.impl(), SBT_RESERVE_VDS), 64u);
  EXPECT_EQ(lba(bd.impl(), SBT_LVIS), 96u);
  EXPECT_EQ(lba(bd.impl(), SBT_AVDP_SECOND), C - 257);
  EXPECT_EQ(lba(bd.impl(), SBT_AVDP_LAST), C - 1);
  // DVD-RAM: integrity at 48, partition 288 .. C - 320, reserve sequence at C - 320.
  Made ram = make(18, 17);
  s = fixup(ram.f, IMAGE_FIXUP_SMALL_MINIMUM);
  const unsigned R = 2236704;
  EXPECT_EQ(lba(ram.impl(), SBT_LVIS), 48u);
  EXPECT_EQ(lba(ram.impl(), SBT_PARTITION), 288u);
  // From 288 up to 2,236,384 are 2,236,096 sectors, with the reserve sequence starting right
  // behind them. Changing one of these addresses means changing its neighbours too.
  EXPECT_EQ(total(ram.impl(), SBT_PARTITION), R - 320 - 288);
  EXPECT_EQ(lba(ram.impl(), SBT_RESERVE_VDS), R - 320);
  EXPECT_EQ(lba(ram.impl(), SBT_AVDP_SECOND), R - 257);
  EXPECT_EQ(lba(ram.impl(), SBT_AVDP_LAST), R - 1);
  // DVD-RW DVD-VR with sparing: partition at 8,576, tables at 288 and 8,528.
  Made rw = make(19, 17);
  s = fixup(rw.f, IMAGE_FIXUP_SMALL_MINIMUM);
  EXPECT_EQ(lba(rw.impl(), SBT_PARTITION), 8576u);
  EXPECT_EQ(lba(rw.impl(), SBT_SPARING_TABLE_1), 288u);
  EXPECT_EQ(lba(rw.impl(), SBT_SPARING_TABLE_2), 8528u);
  // HD DVD is accepted at creation and refused by the layout.
  Made hd = make(81, 0);
  // Passing err keeps fixup from treating the refusal as a test failure.
  ODFS_ERROR err = ODFS_SUCCESS;
  fixup(hd.f, 0, &err);
  EXPECT_EQ(err, ODFS_E_UNSUPPORTED_MEDIUM);
}

TEST(ImageFormatterLayout, WriteOnceLayoutAndDescriptor) {
  Made m = make(17, 20, 0, 0, 0, true, 1, 0, L"WOFS");
  ASSERT_EQ(m.f->CreateNewFile(L"\\BDAV\\STREAM\\00001.m2ts", sparse("w.m2ts", 5 * kSector).c_str()), ODFS_SUCCESS);
  CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* f = m.impl();
  EXPECT_EQ(lba(f, SBT_PARTITION), 288u);
  EXPECT_EQ(lba(f, SBT_WOFS_RESERVED), 288u);
  EXPECT_EQ(total(f, SBT_WOFS_RESERVED), 240u);
  // 0xFFFFFFFF is the answer of lba() for a block that isn't in the tree, so this layout must not
  // contain one.
  EXPECT_EQ(lba(f, SBT_VRS), 0xFFFFFFFFu);
  const unsigned A = lba(f, SBT_PARTITION) + total(f, SBT_PARTITION);
  // Rounds the end of the partition up to a multiple of 32: 1,000 becomes 1,024, and 1,024 stays.
  // The descriptor then takes the last sector of that unit and ends the image.
  const unsigned lvis = (A + 31) / 32 * 32;
  EXPECT_EQ(lba(f, SBT_LVIS), lvis);
  const unsigned d = lba(f, SBT_WOFS_VOLUME_DESCRIPTOR);
  EXPECT_EQ(d, lvis + 31);
  EXPECT_EQ(s->GetImageSize(), d + 1);
  const Bytes b = sectors(s, d);
  // The reading side's own check comes first, then single fields, so that writer and reader can't
  // drift apart together unnoticed.
  EXPECT_TRUE(CLogicalVolumeImpl::CheckWOFSVolumeDescriptor(b.data()));
  EXPECT_EQ(std::memcmp(b.data(), "WOFS_VOL", 8), 0);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(udf_get32(&b[12]), d);
  EXPECT_EQ(udf_get32(&b[16]), 288u);
  EXPECT_EQ(udf_get32(&b[20]), 2295104u - 288 - 272);
  // Made relative to the partition start because the fields at 24 and 28 count from there, whereas
  // those at 12, 16 and 36 hold absolute sectors.
  const unsigned icbs = lba(f, SBT_METADATA_FILE_ICBS) - 288;
  EXPECT_EQ(udf_get32(&b[24]), icbs);
  EXPECT_EQ(udf_get32(&b[28]), icbs + 2);
  EXPECT_EQ(udf_get32(&b[32]), 0u);
  EXPECT_EQ(udf_get32(&b[36]), lvis);
  EXPECT_EQ(std::memcmp(&b[169], "*Tavrel Corporation", 19), 0);
  // The caller passed revision 0; format 20 replaces it with 0x0250, and the descriptor must carry
  // the derived value.
  EXPECT_EQ(udf_get16(&b[192]), 0x0250);
  EXPECT_EQ(udf_get16(&b[200]), 6);
  EXPECT_EQ(udf_get16(&b[202]), 0x0250);
  EXPECT_EQ(b[204], 1);
  // The integrity descriptor's free space: C - image size - 272, less 16.
  const Bytes lv = sectors(s, lvis);
  EXPECT_EQ(udf_get32(&lv[80]), 2295104u - s->GetImageSize() - 272 - 16);
  EXPECT_EQ(s->GetTrackCount(), 3u);
}

TEST(ImageFormatterLayout, DualLayerMirrorSplitsFileDataAtTheLayerBoundary) {
  // Two layers cut down to 200,000 sectors each, so that a sparse file of 190,000 is enough to
  // reach the layer boundary.
  Made m = make(67, 33, 0, 0, 0, false, 2, 2 * 200000);
  ASSERT_EQ(m.error, ODFS_SUCCESS);
  // Enough data to reach the mirror, which lies just before the boundary.
  ASSERT_EQ(m.f->CreateNewFile(L"\\BDAV\\STREAM\\00001.m2ts", sparse("dl.m2ts", 190000ull * kSector, 0x77).c_str()),
            ODFS_SUCCESS);
  CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* f = m.impl();
  const unsigned P = lba(f, SBT_PARTITION);
  // The partition ends 288 before the capacity, so adding 288 and halving gives the boundary,
  // 400,000 / 2 = 200,000. Subtracting P makes it relative to the partition, like the mirror
  // address below.
  const unsigned B = (P + total(f, SBT_PARTITION) + 288) / 2 - P;
  const unsigned mirror = lba(f, SBT_METADATA_MIRROR) - P;
  // The mirror must end at or before the boundary, so its start is rounded down to a multiple of
  // 32: a difference of 1,000 would give 992.
  EXPECT_EQ(mirror, (B - total(f, SBT_METADATA_AREA)) / 32 * 32);
  CVirtualNode* file = node(f, L"\\BDAV\\STREAM\\00001.m2ts");
  ASSERT_NE(file, nullptr);
  auto& blocks = file->GetDataSectorBlocks();
  unsigned count = 0;
  for (ODFS::POSITION p = blocks.GetHeadPosition(); p; p = blocks.GetNext(p)) ++count;
  ASSERT_EQ(count, 2u);
  CSectorBlock* first = blocks.GetAt(blocks.GetHeadPosition());
  CSectorBlock* second = blocks.GetAt(blocks.GetTailPosition());
  // The first part runs right up to the mirror and the second resumes at the boundary, so the file
  // skips the mirror without overlapping it.
  EXPECT_EQ(first->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME) + first->GetTotalCount() - P, mirror);
  EXPECT_EQ(second->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME) - P, B);
  // The first part is counted in full and the second by content only, because filling after the
  // end of the file would otherwise be added to the 190,000.
  EXPECT_EQ(first->GetTotalCount() + second->GetContentCount(), 190000u);
  // The file's last byte is read from the second part.
  const Bytes last = sectors(s, second->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME) + second->GetContentCount() - 1);
  EXPECT_EQ(last[kSector - 1], 0x77);
}

TEST(ImageFormatterLayout, VatEmbeddedOrItsOwnBlockAndFidSizes) {
  // A number of files and whether the table that results still fits inside its own file entry.
  // More files mean more virtual addresses and so a longer table.
  struct Row {
    unsigned files;
    bool embedded;
  };
  for (const Row r : {Row{10, true}, Row{430, false}}) {
    Made m = make(17, 17, 2);
    for (unsigned i = 0; i < r.files; ++i)
      ASSERT_EQ(m.f->CreateNewFile((L"\\DVD_RTAV\\f" + std::to_wstring(i)).c_str(), nullptr), ODFS_SUCCESS);
    CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
    // The entry of the VAT has to be the last sector of the image, since that is where a reader of
    // this kind of volume looks for it.
    const Bytes icb = sectors(s, s->GetImageSize() - 1);
    EXPECT_EQ(udf_get16(&icb[0]), UDF_TAG_FE);
    // The descriptor tag takes the first 16 bytes and the ICB tag follows, with the file type at
    // its offset 11 and the flags at 18. The low three flag bits tell how the data is reached: 0
    // short descriptors, 1 long ones, 3 data embedded in the entry.
    EXPECT_EQ(icb[16 + 11], UDF_FILETYPE_VAT);
    EXPECT_EQ((udf_get16(&icb[16 + 18]) & 7) == 3, r.embedded) << r.files;
    EXPECT_EQ(m.impl()->GetPhysicalVolume()->FindFromDescendant(SBT_VAT) != nullptr, !r.embedded);
  }
  Made m = make(67, 33);
  m.f->CreateNewFile((L"\\" + std::wstring(10, L'\u6587')).c_str(), nullptr);
  m.f->CreateNewFile((L"\\" + std::wstring(100, L'x')).c_str(), nullptr);
  // The stream is dropped at once; the offsets read below were stored in the nodes by the layout
  // and stay there.
  fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CVirtualNode* a = node(m.impl(), L"\\" + std::wstring(10, L'\u6587'));
  CVirtualNode* b = node(m.impl(), L"\\" + std::wstring(100, L'x'));
  // An entry is 38 bytes plus the identifier, rounded up to four. Ten 16-bit characters take 1 +
  // 20 bytes, so 59 becomes 60. The second name takes 1 + 100, so 139 becomes 140, which is what
  // is left to the end of the directory.
  EXPECT_EQ(b->m_uFIDOffset - a->m_uFIDOffset, 60u);
  CSectorBlock* dir = m.impl()->GetRoot()->GetDataSectorBlocks().GetAt(m.impl()->GetRoot()->GetDataSectorBlocks().GetHeadPosition());
  EXPECT_EQ(static_cast<CInMemSectorBlock*>(dir)->GetContentSize() - b->m_uFIDOffset, 140u);
}

TEST(ImageFormatterContents, NamesExtentsAndFreeSpace) {
  Made m = make(67, 33);
  ASSERT_EQ(m.f->CreateNewFile(L"\\caf\u00e9", sparse("c", 4).c_str()), ODFS_SUCCESS);
  ASSERT_EQ(m.f->CreateNewFile(L"\\\u65e5\u672c\u8a9e", sparse("j", 4).c_str()), ODFS_SUCCESS);
  ASSERT_EQ(m.f->CreateNewFile(L"\\gib", sparse("gib", 1ull << 30).c_str()), ODFS_SUCCESS);
  CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* f = m.impl();
  CVirtualDir* root = f->GetRoot();
  const Bytes dir = sectors(s, root->GetDataSectorBlocks().GetAt(root->GetDataSectorBlocks().GetHeadPosition())->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME));
  const unsigned cafe = node(f, L"\\caf\u00e9")->m_uFIDOffset;
  EXPECT_EQ(dir[cafe + 19], 5);  // length: compression byte and four
  // The leading 8 marks one byte per character, enough for the accented letter. The Japanese name
  // needs 16, followed by two bytes per character with the high byte first.
  const unsigned char want[] = {8, 0x63, 0x61, 0x66, 0xE9};
  EXPECT_EQ(std::memcmp(&dir[cafe + 38], want, 5), 0);
  const unsigned jp = node(f, L"\\\u65e5\u672c\u8a9e")->m_uFIDOffset;
  const unsigned char wantJp[] = {16, 0x65, 0xE5, 0x67, 0x2C, 0x8A, 0x9E};
  EXPECT_EQ(std::memcmp(&dir[jp + 38], wantJp, 7), 0);
  // 1 GiB: two recorded extents of 0x7FFE0 and 32 sectors (long descriptors of an extended entry).
  const Bytes icb = sectors(s, node(f, L"\\gib")->m_pICBBlock->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME));
  // In an extended entry these are the lengths of the extended attributes and of the descriptors,
  // which begin at 216 plus the first length. A long descriptor has 16 bytes, so 32 means exactly
  // two.
  const unsigned lea = udf_get32(&icb[208]), lad = udf_get32(&icb[212]);
  ASSERT_EQ(lad, 32u);
  // The length field has 30 bits, so 1 GiB, which is 0x40000000, doesn't fit in one extent. The
  // first takes 524,256 sectors, a multiple of 32, and the remaining 32 of the 524,288 go to the
  // second.
  EXPECT_EQ(udf_get32(&icb[216 + lea]), 0x7FFE0u * kSector);
  EXPECT_EQ(udf_get32(&icb[216 + lea + 16]), 32u * kSector);
  // BD-RE: free space = partition total - allocated; the metadata partition's its free part.
  const Bytes lv = sectors(s, 96);
  // The integrity descriptor has one four-byte free count for each partition from offset 80, then
  // one size for each. With two partitions the free counts are at 80 and 84 and the first size is
  // at 88.
  EXPECT_EQ(udf_get32(&lv[80 + 4 * 2]), total(f, SBT_PARTITION));
  EXPECT_LT(udf_get32(&lv[80]), total(f, SBT_PARTITION));
  EXPECT_EQ(udf_get32(&lv[80 + 4]), total(f, SBT_METADATA_AREA) - f->GetPhysicalVolume()->FindFromDescendant(SBT_METADATA_AREA)->GetContentCount());

  // Free space by access type: 0 (BD-R) all ones, 1 (DVD-Video) zero.
  Made bdr = make(65, 33);
  s = fixup(bdr.f, IMAGE_FIXUP_SMALL_MINIMUM);
  const Bytes l0 = sectors(s, 96);
  // All ones is the standard's value for free space that is not specified, and it applies to both
  // partitions.
  EXPECT_EQ(udf_get32(&l0[80]), 0xFFFFFFFFu);
  EXPECT_EQ(udf_get32(&l0[84]), 0xFFFFFFFFu);
  // Access 2 with a VAT: C - P - allocated - 2; access 3 (DVD-RW): partition total - allocated.
  Made vat = make(17, 17, 2);
  s = fixup(vat.f, IMAGE_FIXUP_SMALL_MINIMUM);
  const unsigned metaContent = vat.impl()->GetPhysicalVolume()->FindFromDescendant(SBT_METADATA_AREA)->GetContentCount();
  // The address is taken inside a temporary buffer, which is allowed only because the value is
  // read before the expression ends. Don't store such a pointer.
  EXPECT_EQ(udf_get32(&sectors(s, 64)[80]), 2295104u - 288 - metaContent - 2);
  EXPECT_EQ(udf_get32(&sectors(s, 64)[80 + 4]), 0xFFFFFFFFu);
  Made rw3 = make(19, 17);
  s = fixup(rw3.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* r3 = rw3.impl();
  const unsigned allocated = total(r3, SBT_SPACE_BITMAP) +
                             r3->GetPhysicalVolume()->FindFromDescendant(SBT_METADATA_AREA)->GetContentCount();
  EXPECT_EQ(udf_get32(&sectors(s, 64)[80]), total(r3, SBT_PARTITION) - allocated);
  // A VRO of 100 sectors with allocation unit 16: 100 recorded, 12 allocated and not recorded.
  Made vr = make(18, 17);
  ASSERT_EQ(vr.f->CreateNewFile(L"\\DVD_RTAV\\VR_MOVIE.VRO", sparse("vro", 100 * kSector).c_str()), ODFS_SUCCESS);
  s = fixup(vr.f, IMAGE_FIXUP_SMALL_MINIMUM);
  const Bytes vicb = sectors(s, node(vr.impl(), L"\\DVD_RTAV\\VR_MOVIE.VRO")->m_pICBBlock->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME));
  EXPECT_EQ(vicb[16 + 11], UDF_FILETYPE_REALTIME);
  const unsigned vl = udf_get32(&vicb[168]);
  EXPECT_EQ(udf_get32(&vicb[172]), 16u);
  EXPECT_EQ(udf_get32(&vicb[176 + vl]), 100u * kSector);
  // The top two bits of a length give the extent type, and 01 means allocated but not recorded.
  // 100 sectors are filled up to 112, so 12 remain: 12 * 2,048 = 0x6000, stored as 0x40006000.
  EXPECT_EQ(udf_get32(&vicb[176 + vl + 8]), 0x40000000u | (12u * kSector));
}

TEST(ImageFormatterContents, VatCopyPatchesDirectoriesOfBothEntryForms) {
  // Caller-chosen: VAT with extended file entries (revision 2.50, plain format).
  for (unsigned short rev : {0x0200, 0x0250}) {
    Made m = make(17, 0, 2, rev, 0x40 | 0x02);
    ASSERT_EQ(m.f->CreateNewDirectory(L"\\d"), ODFS_SUCCESS);
    CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
    CImageFormatter* f = m.impl();
    const unsigned P = lba(f, SBT_PARTITION);
    const unsigned copy = lba(f, SBT_METADATA_COPY);
    CSectorBlock* icbBlock = node(f, L"\\d")->m_pICBBlock;
    // The copy keeps the inner order of the metadata area, so an entry five sectors into the area
    // is five sectors into the copy as well.
    const unsigned at = copy + icbBlock->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME) - lba(f, SBT_METADATA_AREA);
    const Bytes orig = sectors(s, icbBlock->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME));
    const Bytes patched = sectors(s, at);
    // The fixed part is 176 bytes in a file entry and 216 in an extended one. In both, the length
    // of the attributes is eight bytes before its end, so header - 8 serves the two forms.
    const unsigned header = udf_get16(&orig[0]) == UDF_TAG_FE ? 176 : 216;
    const unsigned lea = udf_get32(&orig[header - 8]);
    // The copied entry must point at the copied directory data, so its address grows by the
    // distance from the partition start to the copy. The check after this one shows that the tag
    // still validates once the address has changed.
    EXPECT_EQ(udf_get32(&patched[header + lea + 4]), udf_get32(&orig[header + lea + 4]) + (copy - P)) << rev;
    EXPECT_TRUE(udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(patched.data()), kSector));
  }
}

TEST(IsoBridge, LevelOneNamesAndCollisions) {
  struct Row {
    const wchar_t* name;
    bool dir;
    const char* want;
  };
  // Stems are cut to eight characters and extensions to three, in capitals, with other characters
  // turned into underscores. A file without an extension keeps a final dot. For a directory the
  // dot is an ordinary character, so "video.files" becomes VIDEO_FI.
  const Row rows[] = {{L"Movie Clip.mpeg", false, "MOVIE_CL.MPE"}, {L"video.files", true, "VIDEO_FI"},
                      {L"README", false, "README."},             {L"\u65e5\u672c\u8a9e.txt", false, "___.TXT"},
                      {L"caf\u00e9.txt", false, "CAF_.TXT"},      {L".profile", false, ".PRO"}};
  for (const Row& r : rows) EXPECT_EQ(iso9660_to_level1_string(r.name, r.dir), r.want) << LFA_ToUTF8(r.name);
  // The suffix has to fit within eight characters, so long stems give way: ABCDEFGH loses two for
  // "_0" and ABCDE loses four for "_199". A and AB are shorter than their suffixes and stay whole.
  EXPECT_EQ(iso9660_collision_name("ABCDEFGH.TXT", false, 0), "ABCDEF_0.TXT");
  EXPECT_EQ(iso9660_collision_name("A.TXT", false, 0), "A_0.TXT");
  EXPECT_EQ(iso9660_collision_name(".PRO", false, 3), "_3.PRO");
  EXPECT_EQ(iso9660_collision_name("ABCDE.TXT", false, 199), "A_199.TXT");
  EXPECT_EQ(iso9660_collision_name("AB", true, 12), "AB_12");
  const unsigned long long t = iso9660_gettime(1798761600);  // 2027-01-01
  // The lowest byte is the year counted from 1900, so 2027 gives 127.
  EXPECT_EQ(t & 0xFF, 127u);
  ODFS_FILESYSTEM_TIMESTAMP ts{};
  // The low 12 bits are a signed offset in minutes and ISO 9660 counts quarters of an hour: 540 /
  // 15 = 36. The negative case stores -300 as 0xED4 and must come back as -20, which fails if the
  // sign is lost.
  ts.wTypeAndTimezone = 0x1000 | 540;
  EXPECT_EQ(iso9660_from_odfs(ts).offset, 36);
  ts.wTypeAndTimezone = static_cast<uint16_t>(0x1000 | ((-300) & 0xFFF));
  EXPECT_EQ(iso9660_from_odfs(ts).offset, -20);

  // In one directory: "a.txt" beside "A.TXT", 200 names of one 8.3 form, two non-ASCII names.
  Made m = make(26, 18);
  ASSERT_EQ(m.f->CreateNewDirectory(L"\\d"), ODFS_SUCCESS);
  m.f->CreateNewFile(L"\\d\\a.txt", nullptr);
  m.f->CreateNewFile(L"\\d\\A.TXT", nullptr);
  m.f->CreateNewFile(L"\\d\\\u65e5\u672c\u8a9e.txt", nullptr);
  m.f->CreateNewFile(L"\\d\\\u9332\u753b.txt", nullptr);
  // All 200 shorten to LONGNAME.DAT. One- and two-digit suffixes give only 100 further names, so
  // this also forces suffixes of three digits.
  for (int i = 0; i < 200; ++i) m.f->CreateNewFile((L"\\d\\longname" + std::to_wstring(i) + L".dat").c_str(), nullptr);
  for (const wchar_t* v : {L"\\VIDEO_RM\\VIDEO_RM.DAT", L"\\VIDEO_RM\\VIDEO_RM.IFO", L"\\VIDEO_RM\\VIDEO_RM.BUP",
                           L"\\VIDEO_TS\\VIDEO_TS.IFO", L"\\VIDEO_TS\\VIDEO_TS.VOB", L"\\VIDEO_TS\\VIDEO_TS.BUP"})
    m.f->CreateNewFile(v, sparse("v" + std::to_string(reinterpret_cast<uintptr_t>(v) % 1000), 10).c_str());
  CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  std::vector<std::string> names;
  CVirtualDir* d = static_cast<CVirtualDir*>(node(m.impl(), L"\\d"));
  for (ODFS::POSITION p = d->GetHeadPosition(); p;) names.push_back(d->GetNext(p)->m_isoName);
  std::vector<std::string> sorted = names;
  // unique only finds equal neighbours, so the copy is sorted first; names itself keeps the
  // directory order that the checks by index need.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "every name is free";
  EXPECT_EQ(names[0], "A.TXT");
  EXPECT_EQ(names[1], "A_0.TXT");
  EXPECT_EQ(names[2], "___.TXT");
  EXPECT_EQ(names[3], "__.TXT");
  // A name without a dot would give npos and fail as well, so this checks both that there is a dot
  // and that the stem has at most eight characters.
  for (const std::string& n : names) EXPECT_LE(n.find('.'), 8u) << n;
}

TEST(IsoBridge, PathTableOrderDepthAndMultiExtentFiles) {
  Made m = make(26, 0, 1, 0x0102, 0x01 | 0x02);
  // B is created before A on purpose, to show that numbers follow the sorted names. The root is 1,
  // its children A and B are 2 and 3, and C on the next level is 4.
  for (const wchar_t* p : {L"\\B", L"\\A", L"\\A\\C"}) ASSERT_EQ(m.f->CreateNewDirectory(p), ODFS_SUCCESS);
  const unsigned long long big = (4ull << 30) + (1ull << 20);
  ASSERT_EQ(m.f->CreateNewFile(L"\\big.bin", sparse("big4g", big, 0x42).c_str()), ODFS_SUCCESS);
  CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* f = m.impl();
  EXPECT_EQ(static_cast<CVirtualDir*>(node(f, L"\\A"))->m_wISODirectoryNumber, 2);
  EXPECT_EQ(static_cast<CVirtualDir*>(node(f, L"\\B"))->m_wISODirectoryNumber, 3);
  EXPECT_EQ(static_cast<CVirtualDir*>(node(f, L"\\A\\C"))->m_wISODirectoryNumber, 4);
  const Bytes pvd = sectors(s, 16);
  EXPECT_EQ(std::memcmp(&pvd[1], "CD001", 5), 0);
  // Byte 140 of the volume descriptor is the sector of the little-endian path table. A record has
  // eight bytes before the name, plus one letter and a padding byte, hence the steps of 10 below.
  const Bytes table = sectors(s, udf_get32(&pvd[140]));
  // Records: root (10 bytes), A, B, C; C's parent is A (2).
  EXPECT_EQ(table[10 + 8], 'A');
  EXPECT_EQ(table[20 + 8], 'B');
  EXPECT_EQ(table[30 + 8], 'C');
  EXPECT_EQ(udf_get16(&table[30 + 6]), 2);
  // The root directory: ".", "..", A, B, then BIG.BIN in two sections.
  const Bytes root = sectors(s, udf_get32(&pvd[156 + 2]));
  unsigned off = 0;
  std::vector<std::pair<unsigned, unsigned>> sections;  // length, flags
  // A record length of zero marks the unused rest of the sector. Only the first sector is walked,
  // so the entries of this test have to fit in it.
  while (off < kSector && root[off]) {
    if (root[off + 32] == 9 && std::memcmp(&root[off + 33], "BIG.BIN;1", 9) == 0)
      sections.emplace_back(udf_get32(&root[off + 10]), root[off + 25]);
    off += root[off];
  }
  ASSERT_EQ(sections.size(), 2u);
  // The largest whole number of sectors that a 32-bit length can hold, 4,294,965,248 bytes. Of the
  // 4,296,015,872 bytes 1,050,624 remain, which is 0x100800. Flag 0x80 says that another section
  // follows, so the last one must not have it.
  EXPECT_EQ(sections[0].first, 0xFFFFF800u);
  EXPECT_EQ(sections[0].second, 0x80u);
  EXPECT_EQ(sections[1].first, 0x100800u);
  EXPECT_EQ(sections[1].second, 0u);

  // Nine levels (the root and eight directories) are one too many.
  Made deep = make(26, 0, 1, 0x0102, 0x01 | 0x02);
  std::wstring path;
  // Creating the folders succeeds at any of these depths; only the layout refuses the tree, which
  // is why the error is taken from fixup below.
  for (int i = 0; i < 8; ++i) {
    path += L"\\d";
    ASSERT_EQ(deep.f->CreateNewDirectory(path.c_str()), ODFS_SUCCESS);
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  fixup(deep.f, IMAGE_FIXUP_SMALL_MINIMUM, &err);
  EXPECT_EQ(err, ODFS_E_ISO9660_DEPTH);
}

TEST(ImageFormatterStream, HoldsItsFormatter) {
  CAutoRefPtr<IImageStream> s;
  {
    Made m = make(67, 33);
    m.f->CreateNewFile(L"\\BDAV\\STREAM\\1.m2ts", sparse("keep", 3 * kSector, 0x33).c_str());
    s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
  }
  // The caller's reference is gone; the stream still reads the tree's files.
  bool found = false;
  for (unsigned lba = 288; lba < 20000 && !found; lba += 32) {
    // The file is exactly three sectors long, so its last byte 0x33 is also the last byte of a
    // sector and looking there is enough. Reading 32 sectors per step of 32 leaves no gap.
    const Bytes b = sectors(s, lba, 32);
    for (unsigned i = 0; i < 32 && !found; ++i) found = b[i * kSector + kSector - 1] == 0x33;
  }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

TEST(ImageFormatterLayout, DualLayerDVDVideoMovesTheStraddlingTitleOntoLayerOne) {
  ODFS_MEDIUM_INFO m = blank(21, 2);
  // Shrunk by hand, which make() can't do. The maximum has to be set along with the layers, since
  // capacity 0 takes it.
  m.auLayerSize[0] = m.auLayerSize[1] = 100000;
  m.uMaximumSize = 200000;
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  v.uFormatType = 16;
  IImageFormatter* made = nullptr;
  ASSERT_EQ(IImageFormatter::CreateInstance(&m, 0, 255, &v, &made), ODFS_SUCCESS);
  CAutoRefPtr<IImageFormatter> f;
  f.Attach(made);
  struct F {
    const wchar_t* name;
    unsigned sectors;
  };
  // The files before the title add up to 85,003 sectors, so its 20,000 would run across sector
  // 100,000. It has to move as a whole to the start of the second layer.
  for (const F& x : {F{L"VIDEO_TS.IFO", 1}, F{L"VIDEO_TS.VOB", 85000}, F{L"VIDEO_TS.BUP", 1}, F{L"VTS_01_0.IFO", 1},
                     F{L"VTS_01_1.VOB", 20000}, F{L"VTS_01_0.BUP", 1}})
    ASSERT_EQ(f->CreateNewFile((std::wstring(L"\\VIDEO_TS\\") + x.name).c_str(),
                               sparse(LFA_ToUTF8(x.name), x.sectors * 2048ull).c_str()),
              ODFS_SUCCESS);
  CAutoRefPtr<IImageStream> s = fixup(f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* impl = static_cast<CImageFormatter*>(f.get());
  CVirtualNode* vob = node(impl, L"\\VIDEO_TS\\VTS_01_1.VOB");
  CSectorBlock* b = vob->GetDataSectorBlocks().GetAt(vob->GetDataSectorBlocks().GetHeadPosition());
  EXPECT_EQ(b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME), 100000u);
  // Its file entry and the ISO record point at the moved data.
  const Bytes icb = sectors(s, vob->m_pICBBlock->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME));
  // The short descriptor stores its address relative to the partition, four bytes after the
  // length, so the partition start is added before comparing.
  EXPECT_EQ(udf_get32(&icb[176 + udf_get32(&icb[168]) + 4]) + lba(impl, SBT_PARTITION), 100000u);
}

}  // namespace

namespace {

unsigned abs_lba(CSectorBlock* b) { return b->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME); }
// The node must have at least one data block, because the head position is passed on without a
// check.
CSectorBlock* first_block(CVirtualNode* n) { return n->GetDataSectorBlocks().GetAt(n->GetDataSectorBlocks().GetHeadPosition()); }

TEST(ImageFormatterLayout, PerFilePlacementRows) {
  struct Row {
    unsigned medium, format;
    const wchar_t* path;
    unsigned alignment, total;  // for a 3-sector file
    bool realTime;
  };
  // The columns are independent of each other: VR_MANGR.IFO is aligned to 16 but not filled up,
  // and the last row is real-time yet neither aligned nor filled.
  const Row rows[] = {
      {67, 33, L"\\BDAV\\STREAM\\00001.m2ts", 32, 32, true},
      {67, 33, L"\\BDAV\\PLAYLIST\\00001.rpls", 1, 3, false},
      {67, 32, L"\\BDMV\\STREAM\\00001.m2ts", 32, 32, true},
      {18, 17, L"\\DVD_RTAV\\VR_MOVIE.VRO", 16, 16, true},
      {18, 17, L"\\DVD_RTAV\\VR_MANGR.IFO", 16, 3, false},
      {19, 19, L"\\BDMV\\STREAM\\00001.m2ts", 1, 3, true},
  };
  for (const Row& r : rows) {
    Made m = make(r.medium, r.format);
    // A one-sector file first, so that an aligned file shows its gap.
    const std::wstring dir = std::wstring(r.path).substr(0, std::wstring(r.path).rfind(L'\\'));
    ASSERT_EQ(m.f->CreateNewFile((dir + L"\\a").c_str(), sparse("a", 2048).c_str()), ODFS_SUCCESS);
    ASSERT_EQ(m.f->CreateNewFile(r.path, sparse("p", 3 * 2048).c_str()), ODFS_SUCCESS);
    CAutoRefPtr<IImageStream> s = fixup(m.f, IMAGE_FIXUP_SMALL_MINIMUM);
    CImageFormatter* f = m.impl();
    CSectorBlock* a = first_block(node(f, dir + L"\\a"));
    CSectorBlock* b = first_block(node(f, r.path));
    const unsigned rel = abs_lba(b) - lba(f, SBT_PARTITION);
    EXPECT_EQ(rel % r.alignment, 0u) << LFA_ToUTF8(r.path);
    // A remainder by 1 is zero for any address, so the check above proves nothing here. The file
    // must instead follow the previous one without a gap.
    if (r.alignment == 1) {
      EXPECT_EQ(abs_lba(b), abs_lba(a) + a->GetTotalCount()) << LFA_ToUTF8(r.path);
    }
    EXPECT_EQ(b->GetTotalCount(), r.total) << LFA_ToUTF8(r.path);
    EXPECT_EQ(f->IsRealTime(static_cast<CVirtualFile*>(node(f, r.path))), r.realTime) << LFA_ToUTF8(r.path);
  }
}

TEST(ImageFormatterContents, StructuresPerRecordingFormat) {
  // DVD-Video: NSR02, file entries with short descriptors, no stream directory.
  Made dv = make(17, 16);
  dv.f->CreateNewFile(L"\\VIDEO_TS\\VIDEO_TS.IFO", sparse("i", 10).c_str());
  dv.f->CreateNewFile(L"\\VIDEO_TS\\VIDEO_TS.BUP", sparse("b", 10).c_str());
  CAutoRefPtr<IImageStream> s = fixup(dv.f, IMAGE_FIXUP_SMALL_MINIMUM);
  EXPECT_EQ(std::memcmp(&sectors(s, 16 + 2 + 1)[1], "NSR02", 5), 0);  // after the ISO PVD and terminator
  Bytes icb = sectors(s, abs_lba(node(dv.impl(), L"\\VIDEO_TS\\VIDEO_TS.IFO")->m_pICBBlock));
  EXPECT_EQ(udf_get16(&icb[0]), UDF_TAG_FE);
  EXPECT_EQ(udf_get16(&icb[16 + 18]) & 7, 0);
  EXPECT_EQ(dv.impl()->GetPhysicalVolume()->FindFromDescendant(SBT_STREAM_DIRECTORY_ICB), nullptr);
  EXPECT_EQ(udf_get32(&sectors(s, 64)[80]), 0u);  // read-only: no free space

  // BDAV on BD-R: NSR03, extended entries, long descriptors for files and short ones for
  // directories, a metadata map with flags 0.
  Made bd = make(65, 33);
  bd.f->CreateNewFile(L"\\BDAV\\info.bdav", sparse("x", 10).c_str());
  s = fixup(bd.f, IMAGE_FIXUP_SMALL_MINIMUM);
  // There are no ISO descriptors on this volume, so the recognition sequence starts at sector 16
  // and this is its second sector.
  EXPECT_EQ(std::memcmp(&sectors(s, 17)[1], "NSR03", 5), 0);
  icb = sectors(s, abs_lba(node(bd.impl(), L"\\BDAV\\info.bdav")->m_pICBBlock));
  EXPECT_EQ(udf_get16(&icb[0]), UDF_TAG_EFE);
  EXPECT_EQ(udf_get16(&icb[16 + 18]) & 7, 1);
  icb = sectors(s, abs_lba(node(bd.impl(), L"\\BDAV")->m_pICBBlock));
  EXPECT_EQ(udf_get16(&icb[16 + 18]) & 7, 0);
  const Bytes lvd = sectors(s, 35);
  // Two partition maps. They start at byte 440, and the first is a plain one of six bytes, so the
  // metadata map starts at 446 with its flags at offset 58.
  EXPECT_EQ(udf_get32(&lvd[268]), 2u);
  EXPECT_EQ(lvd[440 + 6 + 58], 0);  // the metadata map's flags

  // DVD-VR on DVD-RW: the stream directory with the non-allocatable space entry, a sparable
  // map, short descriptors in file entries; an empty directory of 40 bytes and link count 1.
  Made rw = make(19, 17);
  rw.f->CreateNewFile(L"\\DVD_RTAV\\VR_MANGR.IFO", sparse("m", 10).c_str());
  s = fixup(rw.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CImageFormatter* f = rw.impl();
  const Bytes sd = sectors(s, lba(f, SBT_STREAM_DIRECTORY_DATA));
  // The parent entry takes the first 40 bytes, 38 rounded up to a multiple of four, so the
  // stream's own entry starts here. Its name follows the compression byte at offset 38.
  EXPECT_EQ(udf_get16(&sd[40]), UDF_TAG_FID);
  EXPECT_EQ(sd[40 + 18], 0x10);
  EXPECT_EQ(std::memcmp(&sd[40 + 38 + 1], "*UDF Non-Allocatable Space", 26), 0);
  const Bytes rlvd = sectors(s, 35);
  EXPECT_EQ(rlvd[440], 2);  // a type 2 map: the sparable one
  EXPECT_EQ(std::memcmp(&rlvd[440 + 5], "*UDF Sparable Partition", 23), 0);
  icb = sectors(s, abs_lba(node(f, L"\\DVD_RTAV\\VR_MANGR.IFO")->m_pICBBlock));
  EXPECT_EQ(udf_get16(&icb[0]), UDF_TAG_FE);
  EXPECT_EQ(udf_get16(&icb[16 + 18]) & 7, 0);
  CVirtualNode* empty = node(f, L"\\DVD_RTAV");
  // The name takes 1 + 12 bytes after the fixed 38, and 51 is rounded up to 52.
  EXPECT_EQ(static_cast<CInMemSectorBlock*>(first_block(empty))->GetContentSize(), 40u + 52);  // parent + "VR_MANGR.IFO"
  EXPECT_EQ(rw.f->GetVolumeInfo(nullptr), ODFS_E_INVALID_ARG);
  Made plain = make(26, 0, 4, 0x0250, 0x02);
  plain.f->CreateNewDirectory(L"\\e");
  s = fixup(plain.f, IMAGE_FIXUP_SMALL_MINIMUM);
  CVirtualNode* e = node(plain.impl(), L"\\e");
  EXPECT_EQ(static_cast<CInMemSectorBlock*>(first_block(e))->GetContentSize(), 40u);
  icb = sectors(s, abs_lba(e->m_pICBBlock));
  EXPECT_EQ(udf_get16(&icb[48]), 1);  // link count (file entry and extended entry alike)
}

}  // namespace
