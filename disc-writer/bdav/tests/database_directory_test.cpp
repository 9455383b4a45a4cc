// The BDAV database's reader and writer on the disc's file system in memory, and that file
// system itself: every test ends with no file or listing object left unreleased.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "disc-writer/bdav/database_directory.h"
#include "disc-writer/udf/testing/mem_file_system.h"
#include "tools/testing/testing.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

_BDAV_CREATED_INFO Entry(const char* name, std::vector<uint8_t> data) {
  _BDAV_CREATED_INFO e;
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.data = std::move(data);
  return e;
}

std::vector<std::string> Names(const std::vector<_BDAV_CREATED_INFO>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.emplace_back(e.name);
  return out;
}

std::string Five(uint32_t n, const char* ext) {
  char name[11];
  CBDAVNameTool::From_ul_to_ISO646(name, n, ext);
  return name;
}

// A disc's database: info.bdav, one index and picture file, a real and a user playlist and
// one clip information file.
void PutDisc(MemFileSystem& disc, uint8_t fill) {
  disc.mkdir("\\BDAV\\PLAYLIST");
  disc.mkdir("\\BDAV\\CLIPINF");
  disc.mkdir("\\BDAV\\STREAM");
  disc.put_file("\\BDAV\\info.bdav", Bytes(346, fill));
  disc.put_file("\\BDAV\\menu.tidx", Bytes(120, fill));
  disc.put_file("\\BDAV\\menu.tdt1", Bytes(16384, fill));
  disc.put_file("\\BDAV\\PLAYLIST\\00001.rpls", Bytes(500, fill));
  disc.put_file("\\BDAV\\PLAYLIST\\00002.vpls", Bytes(400, fill));
  disc.put_file("\\BDAV\\CLIPINF\\00001.clpi", Bytes(900, fill));
}

// The record a new database would be written from: every file of PutDisc, longer, in `fill`.
_BDAV_CREATED_DISC_INFO NewDatabase(uint8_t fill) {
  _BDAV_CREATED_DISC_INFO info;
  info.info_bdav = Entry("info.bdav", Bytes(356, fill));
  info.index_files.push_back(Entry("menu.tidx", Bytes(150, fill)));
  info.picture_files.push_back(Entry("menu.tdt1", Bytes(16384 * 2, fill)));
  info.playlist_files.push_back(Entry("00001.rpls", Bytes(500, fill)));
  info.playlist_files.push_back(Entry("00002.vpls", Bytes(400, fill)));
  info.playlist_files.push_back(Entry("00003.rpls", Bytes(600, fill)));
  info.clip_files.push_back(Entry("00001.clpi", Bytes(900, fill)));
  info.clip_files.push_back(Entry("00002.clpi", Bytes(1000, fill)));
  return info;
}

class DirectoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(disc.live_objects(), 0) << "a file or listing object was not released";
    EXPECT_EQ(disc.reference_count(), 1u);
  }
  MemFileSystem disc;
  CBDAVDirectoryLoader loader;
  _BDAV_CREATED_DISC_INFO* out = nullptr;
};

TEST(BdavNameTool, NumbersNamesAndCharacterSets) {
  EXPECT_EQ(Five(1, ".m2ts"), "00001.m2ts");
  EXPECT_EQ(Five(99999, ".clpi"), "99999.clpi");
  EXPECT_EQ(CBDAVNameTool::From_ISO646_to_ul("00042.rpls"), 42u);
  EXPECT_EQ(CBDAVNameTool::From_ISO646_to_ul("0a0x3.clpi"), 3u);  // a non-digit counts as 0
  EXPECT_EQ(CBDAVNameTool::From_ISO646_to_ul(nullptr), 0u);

  struct Case {
    const char* name;
    bool info, tidx, tdt, playlist, clip;
  } cases[] = {
      {"info.bdav", true, false, false, false, false},   {"info.bdax", false, false, false, false, false},
      {"menu.tidx", false, true, false, false, false},   {"mark.tdt2", false, false, true, false, false},
      {"mark.tdt", false, false, false, false, false},   {"00001.rpls", false, false, false, true, false},
      {"00002.vpls", false, false, false, true, false},  {"0000a.rpls", false, false, false, false, false},
      {"00003.clpi", false, false, false, false, true},  {"00003.m2ts", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CBDAVNameTool::IsInfoBdavFile(c.name), c.info);
    EXPECT_EQ(CBDAVNameTool::IsTidxFile(c.name), c.tidx);
    EXPECT_EQ(CBDAVNameTool::IsTdtFile(c.name), c.tdt);
    EXPECT_EQ(CBDAVNameTool::IsPlayListFile(c.name), c.playlist);
    EXPECT_EQ(CBDAVNameTool::IsClipFile(c.name), c.clip);
  }
  EXPECT_FALSE(CBDAVNameTool::IsInfoBdavFile(nullptr) || CBDAVNameTool::IsTidxFile(nullptr) ||
               CBDAVNameTool::IsTdtFile(nullptr) || CBDAVNameTool::IsPlayListFile(nullptr) ||
               CBDAVNameTool::IsClipFile(nullptr));

  // (move API code, database code) and (database code, move API code).
  const std::pair<uint32_t, uint32_t> toBdav[] = {{1, 1}, {16, 16}, {25, 25}, {32, 32}, {48, 32},
                                                  {0, 0}, {2, 0},   {15, 0},  {26, 0},  {33, 0}};
  for (auto [in, want] : toBdav) EXPECT_EQ(TransFormCharSetForBDAV(in), want) << in;
  const std::pair<uint32_t, uint32_t> toApp[] = {{1, 1}, {16, 16}, {25, 25}, {32, 32}, {48, 0}, {0, 0}, {26, 0}};
  for (auto [in, want] : toApp) EXPECT_EQ(TransFormCharSetForApp(in), want) << in;
}

TEST_F(DirectoryTest, EmptyClipNumber) {
  struct Case {
    std::vector<uint32_t> on_disc;
    uint32_t want;
  } cases[] = {{{1, 3}, 2}, {{1, 2, 3, 4, 5}, 6}, {{}, 1}, {{99999, 1, 2}, 3}, {{5, 4, 3, 2}, 1}};
  for (const Case& c : cases) {
    MemFileSystem fs;
    fs.mkdir("\\BDAV\\CLIPINF");
    for (uint32_t n : c.on_disc) fs.put_file("\\BDAV\\CLIPINF\\" + Five(n, ".clpi"), Bytes(4, 0));
    fs.put_file("\\BDAV\\CLIPINF\\00006.m2ts", Bytes(4, 0));  // not a clip information file
    CBDAVDirectoryLoader clips;
    ASSERT_EQ(clips.GetBDAVClipInfoFileNameList(&fs, &out), S_OK);
    EXPECT_EQ(out, &clips);
    EXPECT_EQ(clips.clip_files.size(), c.on_disc.size());
    EXPECT_EQ(clips.GetEmptyClipID(), c.want) << ::testing::PrintToString(c.on_disc);
    EXPECT_EQ(fs.live_objects(), 0);
  }
  // Without the directory the file system's error is passed on.
  EXPECT_LT(loader.GetBDAVClipInfoFileNameList(&disc, &out), 0);
}

TEST_F(DirectoryTest, LoadsTheDatabaseWithoutClipInformation) {
  PutDisc(disc, 0x11);
  ASSERT_EQ(loader.GetBDAVInfoFileList(&disc, &out), S_OK);
  EXPECT_EQ(out, &loader);
  EXPECT_STREQ(loader.info_bdav.name, "info.bdav");
  EXPECT_EQ(loader.info_bdav.data, Bytes(346, 0x11));
  EXPECT_EQ(Names(loader.index_files), std::vector<std::string>{"menu.tidx"});
  EXPECT_EQ(loader.index_files[0].data.size(), 120u);
  EXPECT_EQ(loader.picture_files[0].data.size(), 16384u);
  EXPECT_EQ(Names(loader.playlist_files), (std::vector<std::string>{"00001.rpls", "00002.vpls"}));
  EXPECT_EQ(loader.playlist_files[1].data, Bytes(400, 0x11));
  ASSERT_EQ(Names(loader.clip_files), std::vector<std::string>{"00001.clpi"});
  EXPECT_TRUE(loader.clip_files[0].data.empty());
  EXPECT_EQ(loader.GetEmptyClipID(), 2u);

  // Only info.bdav's data.
  CBDAVDirectoryLoader only;
  ASSERT_EQ(only.GetBDAVInfoFileListOnlyInfoBdav(&disc, &out), S_OK);
  EXPECT_EQ(only.info_bdav.data.size(), 346u);
  EXPECT_EQ(only.playlist_files.size(), 2u);
  EXPECT_TRUE(only.playlist_files[0].data.empty() && only.index_files[0].data.empty());

  // Loading again starts from an empty record; a playlist that cannot be read fails it all.
  disc.fail_open(3);  // info.bdav, the picture, the index, then the first playlist
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &out), E_FAIL);
  EXPECT_TRUE(loader.playlist_files.empty() && loader.info_bdav.data.empty());
}

TEST_F(DirectoryTest, NewDiscAndMissingPieces) {
  // No \BDAV: a failure and an empty record. A \BDAV without info.bdav: nothing loaded.
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &out), E_FAIL);
  EXPECT_TRUE(loader.playlist_files.empty());
  disc.mkdir("\\BDAV");
  disc.put_file("\\BDAV\\menu.tidx", Bytes(10, 1));
  ASSERT_EQ(loader.GetBDAVInfoFileList(&disc, &out), S_OK);
  EXPECT_EQ(loader.info_bdav.name[0], '\0');
  EXPECT_TRUE(loader.clip_files.empty() && loader.playlist_files.empty());
  // info.bdav without the playlist directory: the listing fails.
  disc.put_file("\\BDAV\\info.bdav", Bytes(10, 1));
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &out), E_FAIL);
  // A third index file fails the listing.
  disc.mkdir("\\BDAV\\PLAYLIST");
  disc.mkdir("\\BDAV\\CLIPINF");
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &out), S_OK);
  disc.put_file("\\BDAV\\mark.tidx", Bytes(10, 1));
  disc.put_file("\\BDAV\\abcd.tidx", Bytes(10, 1));
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &out), E_FAIL);
  // Null arguments.
  EXPECT_EQ(loader.GetBDAVInfoFileList(nullptr, &out), E_UNEXPECTED);
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, nullptr), E_UNEXPECTED);
  EXPECT_EQ(CBDAVDirectoryWriter::WriteBDAVInfoFiles(&disc, nullptr), E_UNEXPECTED);
}

TEST_F(DirectoryTest, EntryLimitsOfOneReading) {
  // \BDAV: 11 entries are examined; info.bdav as the twelfth is not seen, as the first it is.
  for (bool reverse : {false, true}) {
    MemFileSystem fs;
    fs.mkdir("\\BDAV\\PLAYLIST");
    fs.mkdir("\\BDAV\\CLIPINF");
    for (int i = 0; i < 9; ++i) fs.mkdir("\\BDAV\\D" + std::to_string(i));
    fs.put_file("\\BDAV\\info.bdav", Bytes(8, 2));
    fs.set_reverse_listing(reverse);
    CBDAVDirectoryLoader l;
    ASSERT_EQ(l.GetBDAVInfoFileList(&fs, &out), S_OK);
    EXPECT_EQ(l.info_bdav.data.size(), reverse ? 8u : 0u) << reverse;
  }
  // \BDAV\PLAYLIST and \BDAV\CLIPINF: 230 files, the first 220 read are listed.
  PutDisc(disc, 1);
  for (uint32_t n = 3; n <= 232; ++n) {
    disc.put_file("\\BDAV\\PLAYLIST\\" + Five(n, ".rpls"), Bytes(2, 3));
    disc.put_file("\\BDAV\\CLIPINF\\" + Five(n, ".clpi"), Bytes(2, 3));
  }
  ASSERT_EQ(loader.GetBDAVInfoFileList(&disc, &out), S_OK);
  ASSERT_EQ(loader.playlist_files.size(), 220u);
  EXPECT_STREQ(loader.playlist_files.back().name, "00220.rpls");
  EXPECT_EQ(loader.clip_files.size(), 220u);
  disc.set_reverse_listing(true);
  ASSERT_EQ(loader.GetBDAVInfoFileList(&disc, &out), S_OK);
  EXPECT_STREQ(loader.playlist_files.front().name, "00232.rpls");
}

TEST_F(DirectoryTest, RefusesAnOversizedDatabaseFile) {
  PutDisc(disc, 1);
  disc.put_file("\\BDAV\\info.bdav", Bytes(100u << 20, 0));
  EXPECT_EQ(loader.GetBDAVInfoFileList(&disc, &out), E_FAIL);
  _BDAV_CREATED_INFO entry;
  EXPECT_EQ(CBDAVDirectoryLoader::LoadOneInfoFileName(&disc, "\\BDAV\\info.bdav", &entry), E_FAIL);
  EXPECT_TRUE(entry.data.empty());
  disc.put_file("\\BDAV\\info.bdav", Bytes(CBDAVDirectoryLoader::kMaxFileBytes, 0));
  EXPECT_EQ(CBDAVDirectoryLoader::LoadOneInfoFileName(&disc, "\\BDAV\\info.bdav", &entry), S_OK);
  EXPECT_EQ(entry.data.size(), CBDAVDirectoryLoader::kMaxFileBytes);
}

TEST_F(DirectoryTest, WritesEveryFileAndInfoBdavLast) {
  PutDisc(disc, 0x11);
  disc.put_file("\\BDAV\\PLAYLIST\\00001.rpls", Bytes(5000, 0x11));  // longer than the new one
  const _BDAV_CREATED_DISC_INFO info = NewDatabase(0x22);
  ASSERT_EQ(CBDAVDirectoryWriter::WriteBDAVInfoFiles(&disc, &info), S_OK);
  for (const char* path : {"\\BDAV\\info.bdav", "\\BDAV\\menu.tidx", "\\BDAV\\menu.tdt1", "\\BDAV\\PLAYLIST\\00001.rpls",
                           "\\BDAV\\PLAYLIST\\00003.rpls", "\\BDAV\\CLIPINF\\00002.clpi"}) {
    ASSERT_NE(disc.file(path), nullptr) << path;
    EXPECT_EQ(disc.file(path)->back(), 0x22) << path;
  }
  EXPECT_EQ(*disc.file("\\BDAV\\PLAYLIST\\00001.rpls"), Bytes(500, 0x22));  // exactly the new size
  EXPECT_EQ(disc.file("\\BDAV\\info.bdav")->size(), 356u);

  // Picture entries all without data: neither picture nor index files are written.
  MemFileSystem fresh;
  fresh.mkdir("\\BDAV\\PLAYLIST");
  fresh.mkdir("\\BDAV\\CLIPINF");
  _BDAV_CREATED_DISC_INFO bare = NewDatabase(0x33);
  bare.picture_files[0].data.clear();
  ASSERT_EQ(CBDAVDirectoryWriter::WriteBDAVInfoFiles(&fresh, &bare), S_OK);
  EXPECT_FALSE(fresh.exists("\\BDAV\\menu.tdt1") || fresh.exists("\\BDAV\\menu.tidx"));
  EXPECT_EQ(fresh.files().size(), 6u);
  EXPECT_EQ(fresh.live_objects(), 0);
}

TEST_F(DirectoryTest, AFailedWriteLeavesThePreviousInfoBdav) {
  // The database has 8 files; info.bdav is the eighth written. A failure at any file before it
  // (open, size or write injected, the medium full, or a write of fewer bytes) fails the whole
  // write, and the previous info.bdav stays byte for byte.
  enum Kind { kOpen, kSize, kWrite, kFull };
  for (Kind kind : {kOpen, kSize, kWrite, kFull}) {
    for (uint64_t nth = 1; nth <= 7; ++nth) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " file " << nth);
      MemFileSystem fs;
      PutDisc(fs, 0x11);
      const _BDAV_CREATED_DISC_INFO info = NewDatabase(0x22);
      // The files in the order written, and their sizes on the disc before (0: new).
      const std::vector<const _BDAV_CREATED_INFO*> order = {
          &info.picture_files[0],  &info.index_files[0], &info.playlist_files[0], &info.playlist_files[1],
          &info.playlist_files[2], &info.clip_files[0],  &info.clip_files[1]};
      const uint64_t before[] = {16384, 120, 500, 400, 0, 900, 0};
      if (kind == kOpen) {
        // A new file is opened twice (open existing fails, then create): fail the create.
        if (before[nth - 1]) continue;
        uint64_t opens = 0;
        for (uint64_t i = 0; i < nth; ++i) opens += before[i] ? 1 : 2;
        fs.fail_open(opens);
      }
      if (kind == kWrite) fs.fail_write(nth);
      if (kind == kSize) fs.fail_size(nth);
      if (kind == kFull) {
        // Free space for the growth of the files before the nth and half of the nth's.
        if (order[nth - 1]->data.size() <= before[nth - 1]) continue;  // that file does not grow
        uint64_t growth = 0;
        for (uint64_t i = 0; i < nth; ++i) {
          const uint64_t need = order[i]->data.size() > before[i] ? order[i]->data.size() - before[i] : 0;
          growth += i + 1 == nth ? need / 2 : need;
        }
        fs.set_free_space(growth);
      }
      EXPECT_EQ(CBDAVDirectoryWriter::WriteBDAVInfoFiles(&fs, &info), E_FAIL);
      EXPECT_EQ(*fs.file("\\BDAV\\info.bdav"), Bytes(346, 0x11));
      EXPECT_EQ(fs.live_objects(), 0);
    }
  }
  // A file system whose writes move one byte less than asked, answering 0 or 1 (the medium is
  // full): the file fails, the sized file is not taken as written.
  struct ShortWrites : MemFileSystem {
    HRESULT answer = S_OK;
    struct File : IQvFileObject {
      IQvFileObject* inner;
      HRESULT answer;
      File(IQvFileObject* f, HRESULT a) : inner(f), answer(a) {}
      virtual ~File() = default;
      HRESULT QueryInterface(CFUUIDBytes iid, void** o) override { return inner->QueryInterface(iid, o); }
      ULONG AddRef() override { return inner->AddRef(); }
      ULONG Release() override {
        const ULONG left = inner->Release();
        if (!left) delete this;
        return left;
      }
      HRESULT GetSize(uint64_t* s) override { return inner->GetSize(s); }
      HRESULT SetSize(uint64_t s) override { return inner->SetSize(s); }
      HRESULT Read(uint8_t* b, uint32_t l, uint32_t* r) override { return inner->Read(b, l, r); }
      HRESULT Write(const uint8_t* b, uint32_t l, uint32_t* w) override {
        const HRESULT hr = inner->Write(b, l > 1 ? l - 1 : l, w);
        return hr == S_OK ? answer : hr;
      }
      HRESULT SetPosition(int64_t o, int32_t g, uint64_t* p) override { return inner->SetPosition(o, g, p); }
    };
    HRESULT GetFileObject(const char* path, uint32_t flags, IQvFileObject** o) override {
      const HRESULT hr = MemFileSystem::GetFileObject(path, flags, o);
      if (hr == S_OK) *o = new File(*o, answer);
      return hr;
    }
  };
  for (HRESULT answer : {S_OK, static_cast<HRESULT>(1)}) {
    ShortWrites shortWrites;
    shortWrites.answer = answer;
    PutDisc(shortWrites, 0x11);
    const _BDAV_CREATED_DISC_INFO info = NewDatabase(0x22);
    EXPECT_EQ(CBDAVDirectoryWriter::WriteOneInfoFile(&shortWrites, "\\BDAV\\PLAYLIST\\00003.rpls", &info.playlist_files[2]),
              E_FAIL);
    EXPECT_EQ(CBDAVDirectoryWriter::WriteBDAVInfoFiles(&shortWrites, &info), E_FAIL);
    EXPECT_EQ(*shortWrites.file("\\BDAV\\info.bdav"), Bytes(346, 0x11));
    EXPECT_EQ(shortWrites.live_objects(), 0);
  }
}

TEST_F(DirectoryTest, WrittenDatabaseLoadsBack) {
  disc.mkdir("\\BDAV\\PLAYLIST");
  disc.mkdir("\\BDAV\\CLIPINF");
  const _BDAV_CREATED_DISC_INFO info = NewDatabase(0x44);
  ASSERT_EQ(CBDAVDirectoryWriter::WriteBDAVInfoFiles(&disc, &info), S_OK);
  ASSERT_EQ(loader.GetBDAVInfoFileList(&disc, &out), S_OK);
  EXPECT_EQ(loader.info_bdav.data, info.info_bdav.data);
  EXPECT_EQ(Names(loader.playlist_files), Names(info.playlist_files));
  EXPECT_EQ(loader.playlist_files[2].data, info.playlist_files[2].data);
  EXPECT_EQ(Names(loader.clip_files), Names(info.clip_files));
  EXPECT_EQ(loader.GetEmptyClipID(), 3u);
}

// ---- the file system in memory ----

TEST(MemFileSystemTest, FilesDirectoriesAndFreeSpace) {
  MemFileSystem fs;
  IQvFileObject* file = nullptr;
  IQvDirObject* dir = nullptr;
  EXPECT_LT(fs.GetDirObject("\\BDAV", 0, &dir), 0);
  EXPECT_LT(fs.GetFileObject("\\BDAV\\x", QV_FILE_CREATE, &file), 0);  // no directory
  ASSERT_TRUE(fs.mkdir("\\BDAV\\STREAM"));
  EXPECT_LT(fs.GetFileObject("\\BDAV\\x", 0, &file), 0);  // flags 0: existing files only
  ASSERT_EQ(fs.GetFileObject("\\BDAV\\STREAM\\00001.m2ts", 5, &file), S_OK);
  EXPECT_EQ(fs.live_objects(), 1);

  fs.set_free_space(100);
  uint32_t written = 0;
  const std::vector<uint8_t> data(150, 7);
  EXPECT_EQ(file->Write(data.data(), 60, &written), S_OK);
  EXPECT_EQ(written, 60u);
  EXPECT_EQ(file->Write(data.data(), 60, &written), 1);  // what fits is stored
  EXPECT_EQ(written, 40u);
  EXPECT_EQ(fs.file("\\BDAV\\STREAM\\00001.m2ts")->size(), 100u);
  EXPECT_EQ(fs.free_space(), 0u);
  EXPECT_EQ(file->SetSize(10), S_OK);
  EXPECT_EQ(fs.free_space(), 90u);
  EXPECT_EQ(file->SetSize(std::numeric_limits<uint64_t>::max()), S_OK);  // -1: all free space
  uint64_t size = 0;
  EXPECT_EQ(file->GetSize(&size), S_OK);
  EXPECT_EQ(size, 100u);
  EXPECT_LT(file->SetSize(101), 0);
  uint64_t pos = 0;
  EXPECT_EQ(file->SetPosition(-500, QV_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  file->Release();
  EXPECT_EQ(fs.Remove("\\BDAV\\STREAM\\00001.m2ts"), S_OK);
  EXPECT_EQ(fs.free_space(), 100u);

  // Listings in insertion order, or reversed; names cut to the buffer.
  fs.put_file("\\BDAV\\b", {});
  fs.put_file("\\BDAV\\a_long_name", {});
  for (bool reverse : {false, true}) {
    fs.set_reverse_listing(reverse);
    ASSERT_EQ(fs.GetDirObject("\\BDAV", 0, &dir), S_OK);
    std::vector<std::string> names;
    char name[6];
    while (dir->GetNext(name, sizeof name) == S_OK) names.emplace_back(name);
    dir->Release();
    EXPECT_EQ(names, reverse ? std::vector<std::string>({"a_lon", "b", "STREA"})
                             : std::vector<std::string>({"STREA", "b", "a_lon"}));
  }
  EXPECT_EQ(fs.live_objects(), 0);
}

TEST(MemFileSystemTest, InjectedFailuresAndHostTrees) {
  MemFileSystem fs;
  fs.put_file("\\BDAV\\info.bdav", {1, 2, 3});
  IQvFileObject* file = nullptr;
  fs.fail_open(2, static_cast<HRESULT>(0x80000009u));
  ASSERT_EQ(fs.GetFileObject("\\BDAV\\info.bdav", 0, &file), S_OK);
  file->Release();
  EXPECT_EQ(fs.GetFileObject("\\BDAV\\info.bdav", 0, &file), static_cast<HRESULT>(0x80000009u));
  ASSERT_EQ(fs.GetFileObject("\\BDAV\\info.bdav", 0, &file), S_OK);  // only the Nth
  fs.fail_write(1);
  fs.fail_size(1);
  uint32_t written = 0;
  uint64_t size = 0;
  EXPECT_EQ(file->Write(reinterpret_cast<const uint8_t*>("x"), 1, &written), E_FAIL);
  EXPECT_EQ(file->GetSize(&size), E_FAIL);
  EXPECT_EQ(file->GetSize(&size), S_OK);
  file->Release();

  quarn::testing::TempDir dir("mem-fs");
  fs.put_file("\\BDAV\\PLAYLIST\\00001.rpls", {9, 9});
  fs.mkdir("\\BDAV\\STREAM");
  ASSERT_TRUE(fs.save_tree(dir.path()));
  MemFileSystem back;
  ASSERT_TRUE(back.load_tree(dir.path()));
  EXPECT_EQ(back.files(), fs.files());
  EXPECT_TRUE(back.is_directory("\\BDAV\\STREAM"));
  EXPECT_EQ(*back.file("\\BDAV\\PLAYLIST\\00001.rpls"), (std::vector<uint8_t>{9, 9}));
  EXPECT_FALSE(back.load_tree(dir.path() + "/missing"));
  EXPECT_EQ(fs.live_objects() + back.live_objects(), 0);
}

}  // namespace
