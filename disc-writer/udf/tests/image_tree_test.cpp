// The virtual file tree of images, sector blocks and image streams, and the local file access
// with its data readers, over files in the test's home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/udf/image_stream.h"
#include "disc-writer/udf/local_file_access.h"
#include "disc-writer/udf/sector_block.h"
#include "disc-writer/udf/tests/udf_test_image.h"
#include "disc-writer/udf/virtual_tree.h"
#include "tools/testing/testing.h"

namespace {

using udf_test::Sector;

// The tree, the parser and the LFA functions take wide strings, while the tests build paths as
// UTF-8 bytes, so each such path passes through here first.
std::wstring wide(const std::string& s) { return LFA_FromUTF8(s); }

// Collects the children in their stored order, which lets the sort tests compare whole sequences.
// GetNext moves p along and returns null behind the last child, which ends the loop. Nothing is
// released here, unlike the nodes that FindChild hands out.
std::vector<std::wstring> names(CVirtualDir* dir) {
  std::vector<std::wstring> out;
  ODFS::POSITION p = dir->GetHeadPosition();
  while (CVirtualNode* n = dir->GetNext(p)) out.push_back(n->GetName());
  return out;
}

// Returns an empty pointer when the name is missing. Attach takes over the reference that
// FindChild handed out, so none is added or leaked. The cast is unchecked: the name must belong to
// a directory, not a file.
CAutoRefPtr<CVirtualDir> child_dir(CVirtualDir* parent, const std::wstring& name) {
  CVirtualNode* n = nullptr;
  CAutoRefPtr<CVirtualDir> out;
  if (parent->FindChild(name, &n) == ODFS_SUCCESS) out.Attach(static_cast<CVirtualDir*>(n));
  return out;
}

// The construction error is dropped here, so a failure would first show in the caller's own
// assertions.
CAutoRefPtr<CVirtualDir> new_root() {
  ODFS_ERROR err = ODFS_SUCCESS;
  return CAutoRefPtr<CVirtualDir>(new CVirtualDir(nullptr, L"", err));
}

TEST(ImageTree, NamesLookupsAndPaths) {
  CAutoRefPtr<CVirtualDir> root = new_root();
  ASSERT_EQ(root->AddDir(L"VIDEO_TS"), ODFS_SUCCESS);
  // One name space covers files and directories: neither a second directory nor a file may reuse
  // the name.
  EXPECT_EQ(root->AddDir(L"VIDEO_TS"), ODFS_E_NODE_EXISTS);
  EXPECT_EQ(root->AddFile(L"VIDEO_TS", L""), ODFS_E_NODE_EXISTS);
  CVirtualNode* n = nullptr;
  // Lookup is case-sensitive, and a miss gives the same error as a null output pointer.
  EXPECT_EQ(root->FindChild(L"video_ts", &n), ODFS_E_INVALID_ARG);
  EXPECT_EQ(root->FindChild(L"VIDEO_TS", nullptr), ODFS_E_INVALID_ARG);

  IImageDirEnumerator* raw = nullptr;
  ASSERT_EQ(root->GetEnumerator(&raw), ODFS_SUCCESS);
  CAutoRefPtr<IImageDirEnumerator> e;
  e.Attach(raw);
  wchar_t buffer[8];
  // The size counts characters including the terminator, so 4 leaves room for three letters and
  // the name is cut without an error.
  ASSERT_EQ(e->GetNext(buffer, 4), ODFS_SUCCESS);
  EXPECT_EQ(std::wstring(buffer), L"VID");
  // The cut read still used up the only entry, so a caller cannot ask again with a larger buffer
  // unless it rewinds.
  EXPECT_EQ(e->GetNext(buffer, 4), ODFS_E_NO_MORE_NODES);
  e->Rewind();
  // A null buffer of size 0 steps over the entry without copying its name.
  EXPECT_EQ(e->GetNext(nullptr, 0), ODFS_SUCCESS);

  ASSERT_EQ(root->AddDir(L"BDAV"), ODFS_SUCCESS);
  CAutoRefPtr<CVirtualDir> bdav = child_dir(root, L"BDAV");
  ASSERT_EQ(bdav->AddDir(L"STREAM"), ODFS_SUCCESS);
  CAutoRefPtr<CVirtualDir> stream = child_dir(bdav, L"STREAM");
  ASSERT_EQ(stream->AddFile(L"00001.m2ts", L""), ODFS_SUCCESS);
  ASSERT_EQ(stream->FindChild(L"00001.m2ts", &n), ODFS_SUCCESS);
  EXPECT_EQ(n->GetFullPath(), L"\\BDAV\\STREAM\\00001.m2ts");
  // FindChild gave this raw pointer a reference of its own, so it has to be released by hand;
  // child_dir leaves that to its smart pointer.
  n->Release();
  EXPECT_EQ(root->GetFullPath(), L"");

  // The separator at the start and one at the end yield no component, but a doubled one inside
  // does: \A\\B gives A, an empty component and B.
  struct Case {
    std::wstring path;
    std::vector<std::wstring> parts;
  } cases[] = {{L"\\", {}}, {L"", {}}, {L"\\BDAV\\STREAM", {L"BDAV", L"STREAM"}},
               {L"\\BDAV\\STREAM\\", {L"BDAV", L"STREAM"}}, {L"\\A\\\\B", {L"A", L"", L"B"}}};
  for (const Case& c : cases) {
    CImagePathParser parser(c.path);
    std::vector<std::wstring> got;
    // The component list's GetNext returns the following position, whereas the directory's GetNext
    // returns the node and moves the position it is passed.
    for (ODFS::POSITION p = parser.GetComponents().GetHeadPosition(); p; p = parser.GetComponents().GetNext(p))
      got.push_back(parser.GetComponents().GetAt(p));
    EXPECT_EQ(got, c.parts);
  }
}

TEST(ImageTree, DVDOrders) {
  CAutoRefPtr<CVirtualDir> root = new_root();
  ASSERT_EQ(root->AddDir(L"VIDEO_TS"), ODFS_SUCCESS);
  CAutoRefPtr<CVirtualDir> ts = child_dir(root, L"VIDEO_TS");
  for (const wchar_t* f : {L"NOTES.TXT", L"VTS_02_0.BUP", L"VTS_01_2.VOB", L"VTS_01_0.BUP", L"VIDEO_TS.BUP",
                           L"VTS_01_1.VOB", L"VTS_02_0.IFO", L"VTS_01_0.IFO", L"VIDEO_TS.IFO"})
    ASSERT_EQ(ts->AddFile(f, L""), ODFS_SUCCESS);
  // Nine files go in and eight come out: NOTES.TXT fits neither the VIDEO_TS pair nor a title set
  // and is gone after the sort. Within a title set the order is IFO, the VOBs by number, then BUP.
  ASSERT_EQ(ts->SortChildren(16), ODFS_SUCCESS);
  EXPECT_EQ(names(ts), (std::vector<std::wstring>{L"VIDEO_TS.IFO", L"VIDEO_TS.BUP", L"VTS_01_0.IFO", L"VTS_01_1.VOB",
                                                  L"VTS_01_2.VOB", L"VTS_01_0.BUP", L"VTS_02_0.IFO", L"VTS_02_0.BUP"}));
  // A title set without its backup ends the sort and leaves the order.
  ASSERT_EQ(ts->Remove(L"VTS_02_0.BUP"), ODFS_SUCCESS);
  EXPECT_EQ(ts->SortChildren(16), ODFS_E_INVALID_ARG);
  // The eight sorted files less the removed backup; the failed sort has dropped nothing.
  EXPECT_EQ(names(ts).size(), 7u);
  EXPECT_EQ(ts->Remove(L"VTS_02_0.BUP"), ODFS_E_INVALID_ARG);

  CAutoRefPtr<CVirtualDir> plus = new_root();
  for (const wchar_t* d : {L"DATA", L"VIDEO_TS", L"VIDEO_RM"}) ASSERT_EQ(plus->AddDir(d), ODFS_SUCCESS);
  // Unlike the sort of the title files, this one keeps a foreign entry: DATA moves behind the two
  // video directories instead of disappearing.
  ASSERT_EQ(plus->SortChildren(18), ODFS_SUCCESS);
  EXPECT_EQ(names(plus), (std::vector<std::wstring>{L"VIDEO_RM", L"VIDEO_TS", L"DATA"}));
  // Sorting with 0 succeeds and keeps the present order; it does not go back to the order of
  // insertion, which began with DATA.
  ASSERT_EQ(plus->SortChildren(0), ODFS_SUCCESS);
  EXPECT_EQ(names(plus), (std::vector<std::wstring>{L"VIDEO_RM", L"VIDEO_TS", L"DATA"}));
}

// A leaf of n sectors whose sector k holds the byte value seed + k.
CAutoRefPtr<CInMemSectorBlock> leaf(SECTOR_BLOCK_TYPE type, unsigned n, unsigned seed, unsigned alignment = 1) {
  ODFS_ERROR err = ODFS_SUCCESS;
  // A sector is 2048 bytes, so n sectors need n * 2048 bytes of data. With no parent and address
  // 0, the block gets its place later, from SetAddress or from the packing of its container.
  CAutoRefPtr<CInMemSectorBlock> b(new CInMemSectorBlock(type, nullptr, 0, n * 2048, n, alignment, 1, err));
  for (unsigned k = 0; k < n; ++k) std::memset(b->GetData() + k * 2048, static_cast<int>(seed + k), 2048);
  return b;
}

TEST(SectorBlocks, PackingCountsAndBits) {
  CAutoRefPtr<CSectorBlockContainer> c(new CSectorBlockContainer(SBT_PARTITION, nullptr, 0, 0, 1, 1));
  CAutoRefPtr<CInMemSectorBlock> a = leaf(SBT_ICB, 5, 1, 32), b = leaf(SBT_ICB, 3, 1, 1), d = leaf(SBT_ICB, 2, 1, 16);
  c->AddChild(a);
  c->AddChild(b);
  c->AddChild(d);
  // Children are packed in the order they were added, each start rounded up to its alignment: a
  // takes 0-4, b with alignment 1 takes 5-7, d with alignment 16 skips from 8 to 16 and ends at
  // 18. The content count of 18 therefore includes the gap.
  ASSERT_EQ(c->ReplaceChildrenAndResize(), ODFS_SUCCESS);
  EXPECT_EQ(a->GetAddress(), 0u);
  EXPECT_EQ(b->GetAddress(), 5u);
  EXPECT_EQ(d->GetAddress(), 16u);
  EXPECT_EQ(c->GetContentCount(), 18u);
  // All three children have this type; the first one added is found.
  EXPECT_EQ(c->FindFromDescendant(SBT_ICB), a.get());

  // The last argument is the unit in which the total count grows: 33 becomes 64, the next multiple
  // of 32, while 0 stays 0.
  CAutoRefPtr<CSectorBlockContainer> unit(new CSectorBlockContainer(SBT_FILE_DATA_AREA, nullptr, 0, 0, 1, 32));
  unit->SetTotalCount(33);
  EXPECT_EQ(unit->GetTotalCount(), 64u);
  unit->SetTotalCount(0);
  EXPECT_EQ(unit->GetTotalCount(), 0u);
  CAutoRefPtr<CSectorBlockContainer> volume(new CSectorBlockContainer(SBT_PHYSICAL_VOLUME, nullptr, 0, 0, 1, 1));
  CAutoRefPtr<CInMemSectorBlock> outside = leaf(SBT_AVDP_FIRST, 1, 0);
  volume->AddChild(outside);
  outside->SetAddress(256);
  // All ones means that no ancestor has the requested type; a caller must test for it before using
  // the result as an address.
  EXPECT_EQ(outside->GetRelativeAddressFrom(SBT_PARTITION), 0xFFFFFFFFu);
  EXPECT_EQ(outside->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME), 256u);

  unsigned char bits[3] = {0xFF, 0xFF, 0xFF};
  // Bits count from the lowest of each byte. Fourteen bits from bit 3 are bits 3 to 16: byte 0
  // keeps its lowest three (0x07), byte 1 is emptied, and byte 2 loses only its lowest (0xFE).
  ClearBits(bits, 3, 14);
  EXPECT_EQ(bits[0], 0x07);
  EXPECT_EQ(bits[1], 0x00);
  EXPECT_EQ(bits[2], 0xFE);
  // A null bitmap is tolerated and nothing is written.
  ClearBits(nullptr, 0, 8);
}

// A local file of n bytes: byte i is (i * 7 + seed) mod 256.
std::string local_file(const std::string& name, size_t n, unsigned seed = 0) {
  const std::string path = quarn::testing::home() + "/" + name;
  std::ofstream f(path, std::ios::binary);
  for (size_t i = 0; i < n; ++i) f.put(static_cast<char>(i * 7 + seed));
  // The stream closes when the function returns, so the bytes are on file before the caller opens
  // the path.
  return path;
}

TEST(ImageStreams, ReadsZerosGapsAndFileData) {
  const std::string path = local_file("stream-5000.bin", 5000, 3);
  CAutoRefPtr<CVirtualDir> root = new_root();
  ASSERT_EQ(root->AddFile(L"f", wide(path)), ODFS_SUCCESS);
  CVirtualNode* n = nullptr;
  ASSERT_EQ(root->FindChild(L"f", &n), ODFS_SUCCESS);
  CAutoRefPtr<CVirtualFile> file;
  file.Attach(static_cast<CVirtualFile*>(n));

  // The volume: an in-memory block at 20 (2 sectors), the file at 64 (3 sectors), an anchor
  // marking the end at 99.
  CAutoRefPtr<CSectorBlockContainer> volume(new CSectorBlockContainer(SBT_PHYSICAL_VOLUME, nullptr, 0, 100, 1, 1));
  CAutoRefPtr<CInMemSectorBlock> mem = leaf(SBT_FSD, 2, 0x40);
  ODFS_ERROR err = ODFS_SUCCESS;
  // The length ~0 stands for everything up to the end of the file: 5000 bytes fill two sectors and
  // part of a third, hence 3.
  CAutoRefPtr<CFileSectorBlock> data(new CFileSectorBlock(nullptr, 0, file, 0, ~0ull, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(data->GetContentCount(), 3u);
  CAutoRefPtr<CInMemSectorBlock> anchor = leaf(SBT_AVDP_LAST, 1, 0x90);
  volume->AddChild(mem);
  volume->AddChild(data);
  volume->AddChild(anchor);
  mem->SetAddress(20);
  data->SetAddress(64);
  anchor->SetAddress(99);
  ODFS_MEDIUM_INFO medium{};
  CAutoRefPtr<CImageStream> s(new CImageStream(IMAGE_STREAM_VAT, volume, medium, 0, 0, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  EXPECT_EQ(s->GetImageSize(), 100u);
  ASSERT_EQ(s->GetTrackCount(), 1u);
  ODFS_MEDIUM_TRACK_INFO t{};
  ASSERT_EQ(s->GetTrackInfo(1, &t), ODFS_SUCCESS);
  EXPECT_EQ(t.uTrackSize, 100u);
  // Track numbers start at 1, so with a single track both 0 and 2 are refused.
  EXPECT_EQ(s->GetTrackInfo(0, &t), ODFS_E_INVALID_ARG);
  EXPECT_EQ(s->GetTrackInfo(2, &t), ODFS_E_INVALID_ARG);

  // The 0xEE fill tells bytes the stream wrote as zero from bytes it never touched.
  Sector buffer(32 * 2048, 0xEE);
  unsigned got = 0;
  // This read succeeds with a count of 0, so a caller has to look at the count and not only at the
  // error.
  EXPECT_EQ(s->GetImageData(buffer.data(), 32, &got), ODFS_SUCCESS);  // before any SetCurrentLBA
  EXPECT_EQ(got, 0u);
  // 32 sectors from 10: zeros, the two sectors of the block, zeros.
  ASSERT_EQ(s->SetCurrentLBA(10), ODFS_SUCCESS);
  ASSERT_EQ(s->GetImageData(buffer.data(), 32, &got), ODFS_SUCCESS);
  EXPECT_EQ(got, 32u);
  // Buffer sector i holds image sector 10 + i, so the block at 20 appears at index 10 and its
  // second sector at 11, and index 12 is already the gap behind it.
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[9 * 2048 + 2047], 0);
  EXPECT_EQ(buffer[10 * 2048], 0x40);
  EXPECT_EQ(buffer[11 * 2048 + 5], 0x41);
  EXPECT_EQ(buffer[12 * 2048], 0);
  // In the middle of the file: its data from there on, zero behind its end.
  ASSERT_EQ(s->SetCurrentLBA(65), ODFS_SUCCESS);
  // Filled again, since zeros left from the previous read could pass for the padding behind the
  // file.
  buffer.assign(buffer.size(), 0xEE);
  ASSERT_EQ(s->GetImageData(buffer.data(), 2, &got), ODFS_SUCCESS);
  // Sector 65 is the file's second, so the read starts at file byte 2048 and runs to 6143. The
  // first 2952 bytes are file data up to byte 4999, the other 1144 are zero.
  for (size_t i = 0; i < 4096; ++i) {
    const size_t at = 2048 + i;
    const unsigned char want = at < 5000 ? static_cast<unsigned char>(at * 7 + 3) : 0;
    ASSERT_EQ(buffer[i], want) << at;
  }
  // The image has 100 sectors, so 99 is the last valid position.
  EXPECT_EQ(s->SetCurrentLBA(100), ODFS_E_INVALID_ARG);
  // The blocks are absolute from now on; once the stream is gone they point at no parent.
  s = nullptr;
  EXPECT_EQ(data->GetRelativeAddressFrom(SBT_PHYSICAL_VOLUME), 0xFFFFFFFFu);
}

// A volume laid as the image layout lays one: descriptors before the partition, a partition
// area holding a metadata area and a file data area, the reserve sequence and two anchors
// behind it.
TEST(ImageStreams, TrackListOfAPlainVolume) {
  auto container = [](SECTOR_BLOCK_TYPE type) {
    return CAutoRefPtr<CSectorBlockContainer>(new CSectorBlockContainer(type, nullptr, 0, 0, 1, 1));
  };
  CAutoRefPtr<CSectorBlockContainer> volume = container(SBT_PHYSICAL_VOLUME), partition = container(SBT_PARTITION),
                                     metadata = container(SBT_METADATA_AREA), files = container(SBT_FILE_DATA_AREA);
  CAutoRefPtr<CInMemSectorBlock> vds = leaf(SBT_MAIN_VDS, 16, 1), icb = leaf(SBT_ICB, 3, 2), data = leaf(SBT_ICB, 40, 3),
                                 reserve = leaf(SBT_RESERVE_VDS, 16, 4), second = leaf(SBT_AVDP_SECOND, 1, 5),
                                 last = leaf(SBT_AVDP_LAST, 1, 6);
  volume->AddChild(vds);
  volume->AddChild(partition);
  partition->AddChild(metadata);
  partition->AddChild(files);
  metadata->AddChild(icb);
  files->AddChild(data);
  volume->AddChild(reserve);
  volume->AddChild(second);
  volume->AddChild(last);
  vds->SetAddress(32);
  partition->SetAddress(288);
  // Addresses are relative to the parent: block 32 of a partition at 288 is image sector 320.
  files->SetAddress(32);  // the partition's blocks 32-71 hold file data
  partition->SetTotalCount(1024);
  metadata->ReplaceChildrenAndResize();
  files->ReplaceChildrenAndResize();
  // Directly behind the partition, 288 + 1024, so the middle track ends where this block starts.
  reserve->SetAddress(1312);
  second->SetAddress(1567);
  last->SetAddress(1599);
  volume->SetTotalCount(1600);
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CImageStream> s(new CImageStream(0, volume, ODFS_MEDIUM_INFO{}, 0, 0, err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  ASSERT_EQ(s->GetTrackCount(), 3u);
  ODFS_MEDIUM_TRACK_INFO t[3]{};
  // The array counts from 0, the tracks from 1.
  for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(s->GetTrackInfo(i + 1, &t[i]), ODFS_SUCCESS);
  EXPECT_EQ(t[0].uStartLBA, 0u);
  EXPECT_EQ(t[0].uTrackSize, 288u);
  EXPECT_EQ(t[0].uTrackState, 1u);
  // Data up to the file data's end (partition block 72), rounded up to 32 from the start.
  EXPECT_EQ(t[1].uStartLBA, 288u);
  EXPECT_EQ(t[1].uTrackSize, 1312u - 288);
  // The file data covers partition blocks 32 to 71. Its end, 72, rounds up to 96, so recording
  // ends at sector 383, the next write goes to 384, and 1024 - 96 = 928 blocks stay free.
  EXPECT_EQ(t[1].uNextWritableLBA, 288u + 96);
  EXPECT_EQ(t[1].uLastRecordedLBA, 288u + 95);
  EXPECT_EQ(t[1].uFreeBlocks, 1312u - 288 - 96);
  EXPECT_EQ(t[1].uTrackState, 5u);
  EXPECT_EQ(t[2].uStartLBA, 1312u);
  EXPECT_EQ(t[2].uTrackSize, 1600u - 1312);
  EXPECT_EQ(t[2].uTrackState, 1u);
  // The same without its last anchor is no volume.
  CAutoRefPtr<CSectorBlockContainer> bare = container(SBT_PHYSICAL_VOLUME);
  bare->SetTotalCount(10);
  // The constructor reports only through err; the pointer is set all the same, so err has to be
  // checked before the stream is used.
  CAutoRefPtr<CImageStream> none(new CImageStream(0, bare, ODFS_MEDIUM_INFO{}, 0, 0, err));
  EXPECT_EQ(err, ODFS_E_INVALID_FORMAT);
}

TEST(ImageStreams, NullStream) {
  CAutoRefPtr<CNullStream> s(new CNullStream(100, 32));
  ASSERT_EQ(s->SetCurrentLBA(97), ODFS_SUCCESS);  // rounded down to 96
  Sector buffer(32 * 2048, 0xEE);
  unsigned got = 0;
  ASSERT_EQ(s->GetImageData(buffer.data(), 32, &got), ODFS_SUCCESS);
  // Sectors 96 to 99 are all that is left of 100, so four of the 32 requested are delivered and
  // the rest of the buffer stays untouched.
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buffer[4 * 2048 - 1], 0);
  EXPECT_EQ(buffer[4 * 2048], 0xEE);
  EXPECT_EQ(s->SetCurrentLBA(101), ODFS_E_INVALID_ARG);
  ODFS_MEDIUM_TRACK_INFO t{};
  ASSERT_EQ(s->GetTrackInfo(1, &t), ODFS_SUCCESS);
  EXPECT_EQ(t.uTrackSize, 100u);
  EXPECT_EQ(t.uNextWritableLBA, 0xFFFFFFFFu);
  CAutoRefPtr<CNullStream> empty(new CNullStream(0, 16));
  EXPECT_EQ(empty->GetTrackCount(), 0u);
  // An empty stream answers a read with an error, not with success and a count of 0.
  EXPECT_EQ(empty->GetImageData(buffer.data(), 1, &got), ODFS_E_END_OF_DATA);
}

TEST(LocalFiles, CreateReadAndList) {
  const std::string dir = quarn::testing::home() + "/lfa";
  ASSERT_EQ(LFA_CreateNewDir(wide(dir).c_str()), ODFS_SUCCESS);
  // The two escaped bytes are one letter in UTF-8; the listing below expects it as the single wide
  // character U+00E9, so the name is converted in both directions.
  const std::string path = dir + "/caf\xc3\xa9.txt";
  ASSERT_EQ(LFA_CreateNewFile(wide(path).c_str()), ODFS_SUCCESS);
  { std::ofstream(path) << "keep"; }
  EXPECT_EQ(LFA_CreateNewFile(wide(path).c_str()), ODFS_E_FILE_EXISTS);
  CAutoRefPtr<CLocalFileAccess> f(new CLocalFileAccess(wide(path)));
  unsigned char buffer[8];
  unsigned n = 99;
  EXPECT_EQ(f->Read(0, buffer, 8, n), ODFS_E_LOCAL_FILE_OPEN);
  // Before Open this is no size at all, as the file holds 4 bytes; the result counts as a length
  // only once Open has succeeded.
  EXPECT_EQ(f->GetSize(), 0x87F40005ull);
  ASSERT_EQ(f->Open(0), ODFS_SUCCESS);
  EXPECT_EQ(f->GetSize(), 4u);  // left unchanged by the second create
  // Reading at the very end succeeds with 0 bytes, and a read across the end returns what is
  // there: 3 of 8 from offset 1.
  ASSERT_EQ(f->Read(4, buffer, 8, n), ODFS_SUCCESS);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(f->Read(1, buffer, 8, n), ODFS_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "eep");
  f->Close();

  ODFS_ERROR err = ODFS_SUCCESS;
  const std::string empty = dir + "/empty";
  ASSERT_EQ(LFA_CreateNewDir(wide(empty).c_str()), ODFS_SUCCESS);
  CAutoRefPtr<CLocalDirAccess> none(new CLocalDirAccess(wide(empty), err));
  EXPECT_EQ(err, ODFS_SUCCESS);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  // An empty directory opens without error and ends at the first GetNext; the entries for the
  // directory itself and its parent are not reported.
  EXPECT_EQ(none->GetNext(&a, nullptr), ODFS_E_NO_MORE_ENTRIES);
  CAutoRefPtr<CLocalDirAccess> listing(new CLocalDirAccess(wide(dir), err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  std::vector<std::wstring> seen;
  while (listing->GetNext(&a, nullptr) == ODFS_SUCCESS) seen.push_back(a.szName);
  // A directory lists its entries in no fixed order, so they are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"caf\u00e9.txt", L"empty"}));

  // A path beyond PATH_MAX is refused before anything is done with it.
  const std::wstring tooLong = wide(dir) + L"/" + std::wstring(5000, L'x');
  EXPECT_EQ(LFA_CreateNewFile(tooLong.c_str()), ODFS_E_INVALID_ARG);
  EXPECT_EQ(LFA_RemoveDir(tooLong.c_str()), ODFS_E_INVALID_ARG);
  EXPECT_EQ(CAutoRefPtr<CLocalFileAccess>(new CLocalFileAccess(tooLong))->Open(0), ODFS_E_INVALID_ARG);
  EXPECT_EQ(LFA_Rename(wide(path).c_str(), (wide(dir) + L"/renamed").c_str()), ODFS_SUCCESS);
  EXPECT_EQ(LFA_RemoveFile((wide(dir) + L"/renamed").c_str()), ODFS_SUCCESS);
  EXPECT_EQ(LFA_RemoveFile((wide(dir) + L"/renamed").c_str()), ODFS_E_FAIL);
  unsigned long long free = 0;
  EXPECT_EQ(LFA_GetAvailableSpaceForPath(wide(dir).c_str(), &free), ODFS_SUCCESS);
  EXPECT_GT(free, 0u);
  // The directory still holds its subdirectory "empty", so RemoveDir has to take the contents
  // along.
  EXPECT_EQ(LFA_RemoveDir(wide(dir).c_str()), ODFS_SUCCESS);
  struct stat st {};
  EXPECT_NE(stat(dir.c_str(), &st), 0);
}

// Sets TZ for the scope.
class Zone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
  // makes the C library take up the new zone.
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Nested zones unwind in reverse: when Tokyo and then Paris are set in one scope, Paris first
  // gives back Tokyo, then Tokyo gives back the value from before.
  ~Zone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  // Tells a TZ that was not set, which must be unset again, from one that was set but empty.
  bool had_ = false;
};

TEST(LocalFiles, PermissionsAndTimes) {
  // The result holds three groups of five bits, one per class of user. 0x7BDE is 0x1E in each
  // group, 0x6B5A is 0x1A, without the read bit 0x04. Mode 0040 gives the same as 0644, so read
  // permission for a single class is granted to all three.
  struct Case {
    mode_t mode;
    unsigned permissions;
  } cases[] = {{0644, 0x7BDE}, {0200, 0x6B5A}, {0040, 0x7BDE}};
  for (const Case& c : cases) {
    INodeInfo node;
    node.status.st_mode = S_IFREG | c.mode;
    node.name = L"/x/y.bin";
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = ODFS_ATTR_ALL;
    CopyAttributes(a, node, mask);
    EXPECT_EQ(a.uPermissions, c.permissions) << std::oct << c.mode;
    // The mask works both ways: it names the wanted attributes and comes back without those that
    // were not supplied.
    EXPECT_EQ(mask & (ODFS_ATTR_UID | ODFS_ATTR_GID | ODFS_ATTR_UNIQUE_ID), 0u);
    EXPECT_STREQ(a.szName, L"y.bin");
  }
  INodeInfo dir;
  dir.status.st_mode = S_IFDIR | 0755;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  // Only these two are requested, as the node has no name or other data set.
  unsigned mask = ODFS_ATTR_FLAGS | ODFS_ATTR_PERMISSIONS;
  CopyAttributes(a, dir, mask);
  EXPECT_EQ(a.uFlags, ODFS_NODE_DIRECTORY);
  // 0x1F in each group: a directory also gets the execute bit 0x01, which the files above lack.
  EXPECT_EQ(a.uPermissions, 0x7FFFu);

  Zone tokyo("Asia/Tokyo");
  const time_t t = 1710500000;  // 15 March 2024, 10:53:20 UTC
  ODFS_FILESYSTEM_TIMESTAMP ts{};
  FileTimeToODFSTimeStamp(ts, &t);
  EXPECT_EQ(ts.sYear, 2024);
  EXPECT_EQ(ts.byMonth, 3);
  EXPECT_EQ(ts.byDay, 15);
  EXPECT_EQ(ts.byHour, 19);
  // The upper four bits hold the type, 1, and the lower twelve the offset from UTC in minutes: 9 *
  // 60 = 540. The hour fits: 10 UTC becomes 19.
  EXPECT_EQ(ts.wTypeAndTimezone, 0x1000 | 540);  // local time, +9 h
  // This function counts in seconds, not in the minutes of the timestamp.
  EXPECT_EQ(timestamp_get_utcdiff(), 9 * 3600);
  Zone paris("Europe/Paris");
  FileTimeToODFSTimeStamp(ts, &t);
  EXPECT_EQ(ts.wTypeAndTimezone, 0x1000 | 60);  // winter time on that day
  const time_t summer = 1720000000;  // July 2024
  FileTimeToODFSTimeStamp(ts, &summer);
  // The offset follows the date being converted, not the present one: the same zone gives 60
  // minutes in March and 120 in July.
  EXPECT_EQ(ts.wTypeAndTimezone, 0x1000 | 120);
}

// A source that supplies only what the test asks of it.
class Source : public IFileDataSource {
 public:
  // With the default answer the source declines and the reader has to go elsewhere; set to
  // ODFS_SUCCESS, it fills the whole requested length with 'S' whatever the offset.
  ODFS_ERROR readAnswer = ODFS_E_NOT_IMPLEMENTED;
  ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES&, unsigned&) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR OnStarted(ODFS_IMAGE_FDS_START_TYPE) override { return ODFS_E_NOT_IMPLEMENTED; }
  void OnFinished() override {}
  ODFS_ERROR Read(unsigned long long, unsigned char* buffer, unsigned length, unsigned* read) override {
    if (readAnswer == ODFS_SUCCESS) {
      std::memset(buffer, 'S', length);
      if (read) *read = length;
    }
    return readAnswer;
  }
};

TEST(LocalFiles, ReadersFallBackToTheLocalFile) {
  const std::string path = local_file("reader.bin", 100, 0);
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CAssociatedFileDataReader> r(new CAssociatedFileDataReader(wide(path).c_str(), err));
  ASSERT_EQ(err, ODFS_SUCCESS);
  Source source;
  r->AttachFileDataSource(&source);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_LENGTH;
  // The source declines to give attributes, so the length comes from the local file.
  ASSERT_EQ(r->GetAttributes(a, mask), ODFS_SUCCESS);
  EXPECT_EQ(a.qInformationLength, 100u);
  ASSERT_EQ(r->OnStarted(ODFS_IMAGE_FDS_START_STREAMING), ODFS_SUCCESS);
  unsigned char buffer[4];
  unsigned n = 0;
  ASSERT_EQ(r->Read(1, buffer, 4, &n), ODFS_SUCCESS);
  EXPECT_EQ(buffer[0], 7);  // the local file's byte 1
  // The change takes effect at the next Read with nothing attached anew: the source is asked again
  // each time and goes before the local file.
  source.readAnswer = ODFS_SUCCESS;
  ASSERT_EQ(r->Read(1, buffer, 4, &n), ODFS_SUCCESS);
  EXPECT_EQ(buffer[0], 'S');
  r->OnFinished();

  // With neither a source nor a local file behind it there is nothing to fall back to, so
  // attributes and reads fail, each with its own error.
  CAutoRefPtr<CFileDataSourceReader> pure(new CFileDataSourceReader(nullptr));
  EXPECT_FALSE(pure->IsValid());
  EXPECT_EQ(pure->GetAttributes(a, mask), ODFS_E_PURE_VIRTUAL_FILE);
  EXPECT_EQ(pure->Read(0, buffer, 4, &n), ODFS_E_INVALID_OPERATION);
  // Starts as non-null to prove that the call overwrites it: having no source attached is a
  // success with a null result.
  IFileDataSource* got = &source;
  EXPECT_EQ(pure->GetAttachedFileDataSource(&got), ODFS_SUCCESS);
  EXPECT_EQ(got, nullptr);
}

}  // namespace
