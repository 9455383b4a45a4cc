// The disc-at-once proxy on simulated drives: files staged under a folder named "一時" and
// burnt onto a blank DVD-R in one pass (the staging folder then goes), kept after a failed burn
// and after a release without a burn; volume paths that would reach outside the staging folder
// refused; the growth limit of a staged file; the predicted node metadata.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "disc-writer/drive/media/tests/media_fixture.h"
#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/local_file_access.h"
#include "disc-writer/udf/logical_volume.h"

namespace {

using media_test::kDvdPlusRw;
using media_test::kDvdR;

// True for files and folders alike. Any failure of stat counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The fixture's folder name is not ASCII, so each test also takes the path through the conversion
// from UTF-8 to wide characters.
class DAOProxy : public media_test::MediaTest {
 protected:
  std::string folder() const { return home_ + "/一時"; }
  std::string staging() const { return folder() + "/ODFSTempDir"; }
  // Builds a proxy for the given medium and format. The result of the construction comes back in
  // err and the object is returned even when it failed, so a test must look at err before using
  // it.
  CAutoRefPtr<CDAOFSProxy> make(media_test::Kind kind, unsigned format, ODFS_ERROR& err) {
    ::mkdir(folder().c_str(), 0755);
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    v.uFormatType = format;
    // Only format 17 asks for revision 2.00. Format 20 passes 0x0102 as well, and the growth test
    // still expects an extended file entry there, so this value does not decide the form of the
    // entry.
    v.wUDFRevision = format == 17 ? 0x0200 : 0x0102;
    v.uAccessType = format == 17 ? 2 : 1;
    const wchar_t name[] = L"DAO";
    // Copies the three characters without a terminator; the string ends because v was zeroed
    // above.
    std::copy(name, name + 3, v.wszVolumeName);
    CAutoRefPtr<CDAOFSProxy> p(new CDAOFSProxy(LFA_FromUTF8(folder()).c_str(), v, medium(kind), 0, err));
    return p;
  }
  // Creates a file, opens it with the access value 1 and writes the data in one call. The first
  // error ends it and is returned.
  static ODFS_ERROR put(IFileSystem* fs, const wchar_t* path, const std::vector<unsigned char>& data) {
    ODFS_ERROR err = fs->CreateNewFile(path, 0, 0);
    if (err != ODFS_SUCCESS) return err;
    IFileObject* f = nullptr;
    err = fs->GetFileObject(path, 1, &f);
    if (err != ODFS_SUCCESS) return err;
    unsigned done = 0;
    err = f->Write(data.data(), static_cast<unsigned>(data.size()), &done);
    // The object is released whether or not the write succeeded, so no open file is left behind
    // when the test goes on to burn.
    f->Release();
    return err;
  }
};

TEST_F(DAOProxy, BurnsTheStagedTreeThenRemovesIt) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CDAOFSProxy> p = make(kDvdR, 17, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  // The test has created no folder yet, so the proxy itself must have laid out DVD_RTAV for this
  // format.
  EXPECT_TRUE(exists(staging() + "/DVD_RTAV"));
  std::vector<unsigned char> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
  ASSERT_EQ(put(p, L"\\DVD_RTAV\\VR_MOVIE.VRO", data), ODFS_SUCCESS);
  ASSERT_EQ(put(p, L"\\ONE.TXT", {'x'}), ODFS_SUCCESS);
  ODFS_FILESYSTEM_VOLUME_INFO i{};
  ASSERT_EQ(p->GetVolumeInfo(&i), ODFS_SUCCESS);
  EXPECT_EQ(i.uFileCount, 2u);
  // The root counts as a folder, next to DVD_RTAV.
  EXPECT_EQ(i.uDirCount, 2u);
  // 4 x 4 nodes rounded up to 64, 16 blocks for the 1-byte file, 49 -> 64 for the movie.
  EXPECT_EQ(i.uFreeBlocks, i.uMaximumBlocks - 64 - 16 - 64);
  ODFS_FILESYSTEM_FILE_METADATA md{};
  ASSERT_EQ(p->GetUDFNodeMetadata(L"\\DVD_RTAV\\VR_MOVIE.VRO", &md), ODFS_SUCCESS);
  // Tag 261 is the plain file entry. The type 249 belongs to the real-time movie file and is
  // predicted before anything is burnt.
  EXPECT_EQ(md.wTagID, 261);
  EXPECT_EQ(md.byFileType, 249);
  media_test::Events events;
  // This is the call that burns. The staging folder may go only after it succeeds, which the next
  // check confirms.
  ASSERT_EQ(p->FixupVolume(0, &events), ODFS_SUCCESS);
  EXPECT_FALSE(exists(staging()));
  ODFS_MEDIUM_INFO mi{};
  ASSERT_EQ(medium(kDvdR)->GetMediumInfo(&mi), ODFS_SUCCESS);
  EXPECT_EQ(mi.eStatus, ODFS_MEDIUM_STATUS_COMPLETE);
  // The burnt disc mounts as a closed UDF 2.00 volume holding the files.
  ODFS_ERROR mounted = ODFS_SUCCESS;
  IMediumPacketAccess* access = nullptr;
  IMedium* disc = medium(kDvdR, 1);
  ASSERT_EQ(disc->GetMediumPacketAccess(&access), ODFS_SUCCESS);
  CAutoRefPtr<IMediumPacketAccess> hold;
  // The pointer takes over the reference obtained above, which is why no Release follows for
  // access.
  hold.Attach(access);
  CAutoRefPtr<CLogicalVolumeImpl> v(CLogicalVolumeImpl::CreateLogicalVolume(disc, access, 1, mounted));
  ASSERT_EQ(mounted, ODFS_SUCCESS);
  IFileObject* f = nullptr;
  // The mounted volume is given the path without the leading backslash that the proxy's paths
  // carry.
  ASSERT_EQ(v->GetFileObject(L"DVD_RTAV\\VR_MOVIE.VRO", 0, &f), ODFS_SUCCESS);
  std::vector<unsigned char> back(data.size());
  unsigned got = 0;
  EXPECT_EQ(f->Read(back.data(), static_cast<unsigned>(back.size()), &got), ODFS_SUCCESS);
  f->Release();
  // Compares all 100000 bytes; the buffer started as zeros, so a short read would show up here.
  EXPECT_EQ(back, data);
}

// A burn that fails, and a proxy released without a burn, keep the staged files: for a move
// they may be the only copy.
TEST_F(DAOProxy, KeepsTheStagingFolderWithoutAGoodBurn) {
  ODFS_ERROR err = ODFS_SUCCESS;
  {
    CAutoRefPtr<CDAOFSProxy> p = make(kDvdR, 0, err);
    ASSERT_EQ(err, ODFS_SUCCESS);
    ASSERT_EQ(put(p, L"\\KEEP.BIN", std::vector<unsigned char>(5000, 3)), ODFS_SUCCESS);
    // 3/0C/00 is the SCSI sense for a write error on the medium. It is set for both WRITE(10),
    // opcode 2A, and WRITE(12), opcode AA, so the burn fails with either command.
    script(kDvdR, R"({"sense":"3/0C/00","opcode":"2a","times":-1})");
    script(kDvdR, R"({"sense":"3/0C/00","opcode":"aa","times":-1})");
    EXPECT_NE(p->FixupVolume(0, nullptr), ODFS_SUCCESS);
    EXPECT_TRUE(exists(staging() + "/KEEP.BIN"));
  }
  EXPECT_TRUE(exists(staging() + "/KEEP.BIN"));
}

TEST_F(DAOProxy, RefusesPathsOutsideTheStagingFolder) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CDAOFSProxy> p = make(kDvdR, 0, err);
  ASSERT_EQ(err, ODFS_SUCCESS);
  // A real folder beside the staging folder, the very target that "\..\x" would resolve to. If a
  // path got through, Remove would have something to delete.
  const std::string outside = folder() + "/x";
  ::mkdir(outside.c_str(), 0755);
  // IN has to exist, so that "\IN\..\..\x" is refused for its form and not because its first
  // folder is missing.
  ASSERT_EQ(p->CreateNewDir(L"\\IN", 0, 0), ODFS_SUCCESS);
  // Covers parent steps, a single dot, an empty component, a forward slash, the bare root and the
  // empty path. The root is refused here but may still be listed, as the end of the test shows.
  for (const wchar_t* path : {L"\\..\\x", L"\\IN\\..\\..\\x", L"\\.", L"\\IN\\\\A", L"\\a/b", L"\\", L""}) {
    EXPECT_EQ(p->Remove(path), ODFS_E_INVALID_ARG) << LFA_ToUTF8(path);
    EXPECT_EQ(p->CreateNewFile(path, 0, 0), ODFS_E_INVALID_ARG) << LFA_ToUTF8(path);
  }
  EXPECT_EQ(p->CreateNewDir(L"\\..\\y", 0, 0), ODFS_E_INVALID_ARG);
  IFileObject* f = nullptr;
  EXPECT_EQ(p->GetFileObject(L"\\..\\x", 1, &f), ODFS_E_INVALID_ARG);
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_NAME;
  std::wcscpy(a.szName, L"../../escaped");
  // A new name is checked like a path: one holding separators or parent steps is refused, although
  // the node being renamed is valid.
  EXPECT_EQ(p->SetNodeAttributes(L"\\IN", &a, &mask), ODFS_E_INVALID_ARG);
  std::wcscpy(a.szName, L"NEW");
  // The mask is set again before each call because SetNodeAttributes writes to it, as the flags
  // case below shows by finding it at 0.
  mask = ODFS_ATTR_NAME;
  EXPECT_EQ(p->SetNodeAttributes(L"\\", &a, &mask), ODFS_E_INVALID_ARG);
  mask = ODFS_ATTR_NAME;
  EXPECT_EQ(p->SetNodeAttributes(L"\\IN", &a, &mask), ODFS_SUCCESS);
  mask = ODFS_ATTR_FLAGS;
  EXPECT_EQ(p->SetNodeAttributes(L"\\NEW", &a, &mask), ODFS_SUCCESS);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(exists(outside));
  EXPECT_TRUE(exists(staging() + "/NEW"));
  // The root still lists.
  IDirObject* d = nullptr;
  ASSERT_EQ(p->GetDirObject(L"\\", &d), ODFS_SUCCESS);
  d->Release();
}

TEST_F(DAOProxy, GrowthLimitAndMediaRules) {
  ODFS_ERROR err = ODFS_SUCCESS;
  {
    CAutoRefPtr<CDAOFSProxy> p = make(kDvdR, 20, err);
    ASSERT_EQ(err, ODFS_SUCCESS);
    // No folder is created first, so BDAV and STREAM must come with the proxy for format 20.
    ASSERT_EQ(p->CreateNewFile(L"\\BDAV\\STREAM\\00001.m2ts", 0, 0), ODFS_SUCCESS);
    ODFS_FILESYSTEM_FILE_METADATA md{};
    ASSERT_EQ(p->GetUDFNodeMetadata(L"\\BDAV\\STREAM\\00001.m2ts", &md), ODFS_SUCCESS);
    // Tag 266 is the extended file entry. The stream file gets type 249, while info.bdav beside it
    // gets the ordinary type 5.
    EXPECT_EQ(md.wTagID, 266);
    EXPECT_EQ(md.byFileType, 249);
    ASSERT_EQ(p->CreateNewFile(L"\\BDAV\\info.bdav", 0, 0), ODFS_SUCCESS);
    ASSERT_EQ(p->GetUDFNodeMetadata(L"\\BDAV\\info.bdav", &md), ODFS_SUCCESS);
    EXPECT_EQ(md.byFileType, 5);
    IFileObject* raw = nullptr;
    ASSERT_EQ(p->GetFileObject(L"\\BDAV\\info.bdav", 1, &raw), ODFS_SUCCESS);
    CAutoRefPtr<IFileObject> f;
    f.Attach(raw);
    ODFS_FILESYSTEM_VOLUME_INFO i{};
    ASSERT_EQ(p->GetVolumeInfo(&i), ODFS_SUCCESS);
    // Widened before the multiplication, since 2097152 blocks of 2048 bytes already reach 2^32 and
    // would wrap in 32 bits.
    const long long limit = static_cast<long long>(i.uFreeBlocks) * 2048;
    // A position beyond the limit is not taken and 0 comes back, while one 10 bytes below it is
    // accepted.
    EXPECT_EQ(f->SetPosition(limit + 1, 0), 0);
    EXPECT_EQ(f->SetPosition(limit - 10, 0), limit - 10);
    unsigned char data[100] = {};
    unsigned written = 0;
    // Only 10 of the 100 bytes fit. The write stores those and reports success, so a caller must
    // compare the count; the error comes with the next write, when no byte fits.
    EXPECT_EQ(f->Write(data, sizeof data, &written), ODFS_SUCCESS);
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(f->Write(data, sizeof data, &written), ODFS_E_ALLOCATION_FAILURE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(f->SetSize(limit + 1), ODFS_E_ALLOCATION_FAILURE);
  }
  // A rewritable DVD+RW is turned down by the constructor, with the reason in err.
  CAutoRefPtr<CDAOFSProxy> other = make(kDvdPlusRw, 0, err);
  EXPECT_EQ(err, ODFS_E_UNSUPPORTED_MEDIUM);
}

}  // namespace
