// The multiplexer's file layer: the C file functions, the library's own file functions, file
// references, file streams, the chunked writer and read-ahead reader, and the output pin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/dvd/mux/cfw.h"
#include "disc-writer/dvd/mux/custom_file.h"
#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/file_wrapper.h"
#include "disc-writer/dvd/mux/fs_spec.h"
#include "disc-writer/dvd/mux/mux_types.h"
#include "disc-writer/dvd/mux/output_pin.h"
#include "logging/scrivel.h"
#include "tools/testing/testing.h"

namespace {

// The byte at i is i * 13 + i / 257, cut to eight bits. The first term alone would repeat every
// 256 bytes; the second breaks the repeat, so data read from a wrong offset shows up in a
// comparison: byte 1 is 13, while byte 257 is 3341 + 1, which is 14 after the cut. The stream is a
// temporary, so the file is flushed and closed before the function returns.
std::string write_file(const std::string& path, size_t n) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 13 + i / 257);
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

// True for whatever stat can reach, directories and devices included; a stat that fails for
// another reason than a missing file also gives false.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(CFW, CreateOpensOrRefusesAndLogs) {
  const std::string home = quarn::testing::home();
  const std::string log = home + "/suite.log";
  LUAdd_("dw_dvd_mux_test");  // the C file layer logs to the writer named after the program
  LUSetPath_("dw_dvd_mux_test", log.c_str());
  EXPECT_EQ(CFWCreateFile((home + "/missing").c_str(), 1), nullptr);
  EXPECT_EQ(CFWCreateFile(nullptr, 1), nullptr);
  EXPECT_EQ(CFWCreateFile((home + "/x").c_str(), 4), nullptr);
  // The writer is removed before the log is read back, and the calls further down no longer have a
  // writer of this name.
  LURemove_("dw_dvd_mux_test");
  const std::string lines = quarn::testing::read_text(log);
  // Three refused calls leave four lines, so at least one refusal logs more than one. The count is
  // exact: another message in this path breaks the test.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
  EXPECT_NE(lines.find("CFWCreateFile file url or path not found."), std::string::npos) << lines;
  EXPECT_NE(lines.find("CFWCreateFile failed!!"), std::string::npos) << lines;
  // Mode 1 opens what is there; the refused call must not have left an empty file behind.
  EXPECT_FALSE(exists(home + "/missing"));

  // Write mode creates the file; update mode opens it again.
  CFWFileHandle h = CFWCreateFile((home + "/made").c_str(), 2);
  ASSERT_NE(h, nullptr);
  uint32_t n = 0;
  EXPECT_EQ(CFWWriteFile(h, "abcdef", 6, &n), 0);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(CFWCloseHandle(h), 0);
  h = CFWCreateFile((home + "/made").c_str(), 3);
  ASSERT_NE(h, nullptr);
  int64_t v = -1;
  // The last argument picks the origin: 1 counts from the start, 3 from the current offset. Here
  // the offset goes to 2, then the step of -1 takes it to 1.
  EXPECT_EQ(CFWSetFilePointer(h, 2, 1), 0);
  EXPECT_EQ(CFWGetFileSize(h, &v), 0);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(CFWGetFilePointer(h, &v), 0);
  EXPECT_EQ(v, 2);  // the size query keeps the offset
  EXPECT_EQ(CFWSetFilePointer(h, -1, 3), 0);
  // An unknown origin and a target before the start are both refused, and the offset stays at 1:
  // the read that follows gets "bc" from "abcdef" and ends at 3.
  EXPECT_EQ(CFWSetFilePointer(h, 0, 0), -1);
  EXPECT_EQ(CFWSetFilePointer(h, -10, 1), -1);
  char two[2];
  EXPECT_EQ(CFWReadFile(h, two, 2, &n), 0);
  EXPECT_EQ(std::string(two, 2), "bc");
  // The file is cut at the current offset, 3, so the order matters: the read just before decides
  // the new size.
  EXPECT_EQ(CFWSetEOF(h), 0);
  EXPECT_EQ(CFWGetFileSize(h, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(CFWReadFile(h, two, 2, &n), 0);  // at the end: a short read is no failure
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(CFWCloseHandle(h), 0);
  EXPECT_EQ(CFWCloseHandle(nullptr), -1);
  EXPECT_EQ(CFWReadFile(nullptr, two, 2, &n), -1);
  EXPECT_EQ(CFWGetFileSize(nullptr, &v), -1);
}

TEST(CFW, FilesCopiedMovedDeleted) {
  const std::string home = quarn::testing::home();
  const std::string a = home + "/a", b = home + "/b", c = home + "/c";
  const std::string data = write_file(a, 100000);
  EXPECT_EQ(CFWFileIsExist(a.c_str()), 1);
  EXPECT_EQ(CFWFileIsExist(b.c_str()), 0);
  EXPECT_EQ(CFWCopyFile(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(quarn::testing::read_text(b), data);
  EXPECT_EQ(CFWCopyFile(nullptr, b.c_str()), -1);
  EXPECT_EQ(CFWCopyFile((home + "/none").c_str(), c.c_str()), -1);
  EXPECT_EQ(CFWRenameFile(b.c_str(), c.c_str()), 0);
  EXPECT_EQ(CFWFileIsExist(b.c_str()), 0);
  EXPECT_EQ(CFWRenameFile(c.c_str(), nullptr), -1);
  // The delete call has its own results, unlike its neighbours' 0 and -1: 1 for a file deleted, 0
  // for a missing file or an empty path, 255 for a null path.
  EXPECT_EQ(CFWDeleteFile(c.c_str()), 1);
  EXPECT_EQ(CFWDeleteFile(c.c_str()), 0);  // missing
  EXPECT_EQ(CFWDeleteFile(""), 0);
  EXPECT_EQ(CFWDeleteFile(nullptr), 255);

  // The library's own functions: a copy refused onto an existing file leaves it alone.
  write_file(c, 10);
  // The third argument refuses an existing target. With false the 10 bytes are replaced by the
  // whole 100,000.
  EXPECT_EQ(CustomCopyFile(CFSSpec(a), CFSSpec(c), true), kMuxCopyRefused);
  EXPECT_EQ(quarn::testing::read_text(c).size(), 10u);
  EXPECT_EQ(CustomCopyFile(CFSSpec(a), CFSSpec(c), false), 0);
  EXPECT_EQ(quarn::testing::read_text(c), data);
  CFWFileHandle h = nullptr;
  EXPECT_EQ(CustomCreateFileHandle(CFSSpec(home + "/none"), 1, &h), kMuxInvalid);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(CustomCreateFileHandle(CFSSpec(), 3, &h), kMuxInvalid);
  EXPECT_EQ(CustomReadFile(nullptr, nullptr, 0, nullptr), -1);
  // Here 0 means deleted and -1 missing, so the result cannot be swapped for that of
  // CFWDeleteFile, where 0 is the missing file.
  EXPECT_EQ(CustomDeleteFile(CFSSpec(c)), 0);
  EXPECT_EQ(CustomDeleteFile(CFSSpec(c)), -1);
}

TEST(CFSSpec, EqualityAndAssignment) {
  const CFSSpec empty, also_empty, x("/tmp/x"), x2("/tmp/x"), y("/tmp/y");
  EXPECT_TRUE(empty == also_empty);
  EXPECT_TRUE(x == x2);
  EXPECT_FALSE(x == y);
  EXPECT_FALSE(empty == x);
  EXPECT_FALSE(x == empty);
  CFSSpec r = x;
  EXPECT_TRUE(r == x);
  // Assigning an empty reference drops the held path: Path() is then null and not an empty string,
  // so callers must test before using it.
  r = CFSSpec::Empty();
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_EQ(r.Path(), nullptr);
}

TEST(FileWrapper, FileStreamReadsAtOffsetsAndTruncates) {
  const std::string path = quarn::testing::home() + "/f";
  const std::string data = write_file(path, 5000);
  CFileWrapper f(CFSSpec(path), CFileWrapper::kReadWrite);
  EXPECT_FALSE(f.IsActive());
  int64_t size = 0, at = 0;
  ASSERT_EQ(f.FileSize(&size), 0);  // activates for the call
  EXPECT_EQ(size, 5000);
  EXPECT_FALSE(f.IsActive());
  uint8_t out[100];
  uint32_t n = 0;
  EXPECT_EQ(f.Read(out, 10, 0, &n), -1);  // not active
  ASSERT_EQ(f.Active(), 0);
  ASSERT_EQ(f.FilePointer(&at), 0);
  EXPECT_EQ(at, 5000);  // the write bit opens at the end
  // Arguments are the buffer, the count and the offset. 4,950 + 100 passes the end at 5,000, so 50
  // bytes come back with status 0; the count has to be looked at, not just the status.
  EXPECT_EQ(f.Read(out, 100, 4950, &n), 0);
  EXPECT_EQ(n, 50u);  // cut at the size
  EXPECT_EQ(std::memcmp(out, data.data() + 4950, 50), 0);
  EXPECT_EQ(f.FilePointer(&at), 0);
  EXPECT_EQ(at, 5000);  // the position is kept
  // Offset -1 writes at the current position. That is still 5,000, as the read put it back, so the
  // two bytes extend the file to 5,002.
  EXPECT_EQ(f.Write("zz", 2, &n, -1), 0);
  EXPECT_EQ(f.FileSize(&size), 0);
  EXPECT_EQ(size, 5002);
  EXPECT_EQ(f.RemoveBytesFromEOF(1002), 0);
  EXPECT_EQ(f.FileSize(&size), 0);
  EXPECT_EQ(size, 4000);
  // Cutting more than the 4,000 bytes left is refused as a whole, not clamped to zero; the size on
  // disc below is still 4,000.
  EXPECT_EQ(f.RemoveBytesFromEOF(4001), kMuxParamErr);
  EXPECT_EQ(f.Inactive(), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4000);
  EXPECT_EQ(f.DeleteFile(), 0);
  EXPECT_FALSE(exists(path));

  // A file opened for reading is never cut: its end moves for the stream alone.
  write_file(path, 300);
  CFileWrapper r(CFSSpec(path), CFileWrapper::kRead);
  ASSERT_EQ(r.Active(), 0);
  EXPECT_EQ(r.RemoveBytesFromEOF(100), 0);
  EXPECT_EQ(r.FileSize(&size), 0);
  EXPECT_EQ(size, 200);
  // The read follows the moved end: from 150 to 200 there are 50 bytes, though the file itself
  // holds 150 more.
  EXPECT_EQ(r.Read(out, 100, 150, &n), 0);
  EXPECT_EQ(n, 50u);
  r.Inactive();
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 300);
}

TEST(FileIo, WriterChunksAndDeletesAnEmptyFile) {
  const std::string home = quarn::testing::home();
  const std::string path = home + "/out";
  std::string expected;
  {
    // The wrapper is declared before the writer and so outlives it: the writer's destructor still
    // needs it to put out the staged bytes.
    CFileWrapper f(CFSSpec(path), CFileWrapper::kWrite);
    int32_t error = -1;
    CFileWriter w(&f, &error);
    ASSERT_EQ(error, 0);
    std::vector<uint8_t> block(50000);
    for (int i = 0; i < 6; ++i) {
      // Each block starts with another byte (0, 31, 62 and so on), so blocks written twice, lost
      // or out of order do not compare equal.
      for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<uint8_t>(i * 31 + k);
      ASSERT_EQ(w.Write(block.data(), static_cast<uint32_t>(block.size())), 0);
      expected.append(block.begin(), block.end());
    }
    // Two whole chunks are out, the rest is staged until the writer goes.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2 * int64_t{CFileWriter::kChunk});
    int64_t total = 0;
    w.GetFilePointer(&total);
    // The total counts staged bytes too: six blocks of 50,000, more than the file holds at this
    // point.
    EXPECT_EQ(total, 300000);
  }
  EXPECT_EQ(quarn::testing::read_text(path), expected);
  {
    CFileWrapper f(CFSSpec(home + "/empty"), CFileWrapper::kWrite);
    int32_t error = -1;
    CFileWriter w(&f, &error);
    ASSERT_EQ(error, 0);
    // The file is there as soon as the writer is built, before the first write.
    EXPECT_TRUE(exists(home + "/empty"));
  }
  EXPECT_FALSE(exists(home + "/empty"));  // nothing was written: the file goes
  // Refusals: no wrapper, or one not open for writing.
  int32_t error = 0;
  CFileWriter none(nullptr, &error);
  EXPECT_EQ(error, kMuxNullArgument);
  CFileWrapper reading(CFSSpec(path), CFileWrapper::kRead);
  CFileWriter refused(&reading, &error);
  EXPECT_EQ(error, kMuxParamErr);
}

TEST(FileIo, FullDiscIsAFailure) {
  // On Linux this device opens normally and fails each write with "no space left", which stands in
  // for a full disc.
  CFWFileHandle h = CFWCreateFile("/dev/full", 2);
  ASSERT_NE(h, nullptr);
  uint32_t n = 99;
  EXPECT_EQ(CFWWriteFile(h, "abc", 3, &n), -1);
  // The count starts at 99 to show that a failed write sets it to 0.
  EXPECT_EQ(n, 0u);
  CFWCloseHandle(h);

  {
    CFileWrapper f(CFSSpec("/dev/full"), CFileWrapper::kWrite);
    int32_t error = -1;
    CFileWriter w(&f, &error);
    ASSERT_EQ(error, 0);
    // One byte short of a chunk, so the first write touches no device and succeeds. Two more bytes
    // pass the chunk size and force the output, which is where the error surfaces: a write that
    // returned 0 may still fail later.
    std::vector<uint8_t> block(CFileWriter::kChunk - 1, 0x55);
    EXPECT_EQ(w.Write(block.data(), static_cast<uint32_t>(block.size())), 0);  // staged
    EXPECT_EQ(w.Write(block.data(), 2), -1);  // the first chunk does not go out
    EXPECT_EQ(w.Flush(), -1);
  }
  // The device reads as an empty file, but a writer deletes only an empty regular file.
  struct stat st {};
  ASSERT_EQ(lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FileIo, ReaderReadsAheadAndFollowsTheSize) {
  const std::string path = quarn::testing::home() + "/in";
  const std::string data = write_file(path, 300000);
  CFileWrapper f(CFSSpec(path), CFileWrapper::kRead);
  ASSERT_EQ(f.Active(), 0);
  int32_t error = -1;
  CFileReader r(&f, &error);
  ASSERT_EQ(error, 0);
  std::string got;
  std::vector<uint8_t> buf(200000);
  // The requests add up to 351,000 bytes, so the last one is cut to the 99,000 left. The buffer
  // fits the largest request.
  for (uint32_t want : {1000u, 200000u, 150000u}) {
    uint32_t n = 0;
    ASSERT_EQ(r.Read(buf.data(), want, &n), 0);
    got.append(buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(r.Position(), 300000);
  EXPECT_EQ(r.Remaining(), 0);
  r.SetFilePointer(299990);
  uint32_t n = 0;
  ASSERT_EQ(r.Read(buf.data(), 100, &n), 0);
  EXPECT_EQ(n, 10u);
  r.Reset();
  EXPECT_EQ(r.Remaining(), 300000);
  // The stream is shortened underneath the reader; Check then takes over the new size, and what
  // remains is counted from it.
  ASSERT_EQ(f.RemoveBytesFromEOF(100000), 0);
  ASSERT_EQ(r.Check(), 0);
  EXPECT_EQ(r.CheckedSize(), 200000);
  EXPECT_EQ(r.Remaining(), 200000);
}

TEST(OutputPin, DeliversAndReusesItsBlock) {
  int32_t status = -1;
  CPSMuxOutputPin pin(&status);
  ASSERT_EQ(status, 0);
  int32_t error = -1;
  CMuxCoreFileWriter core(pin.Stream(), &error);
  ASSERT_EQ(error, 0);
  const uint8_t* data = nullptr;
  uint32_t length = 99;
  // Delivering before anything was produced is no failure; the length of 99 is overwritten with 0.
  ASSERT_EQ(pin.DeliverBytes(&data, &length), 0);
  EXPECT_EQ(length, 0u);

  std::vector<uint8_t> pack(3000, 0x77);
  ASSERT_EQ(core.Write(pack.data(), 3000), 0);
  ASSERT_EQ(pin.DeliverBytes(&data, &length), 0);
  ASSERT_EQ(length, 3000u);
  EXPECT_EQ(data[2999], 0x77);
  EXPECT_EQ(pin.DeliveryCapacity(), 3000u);
  // The pin hands out its own block, so a delivered pointer shows other contents after the next
  // delivery: a caller has to use or copy the bytes before that.
  const uint8_t* first = data;

  ASSERT_EQ(core.Write(pack.data(), 2048), 0);
  ASSERT_EQ(pin.DeliverBytes(&data, &length), 0);
  EXPECT_EQ(length, 2048u);
  EXPECT_EQ(data, first);  // the same block, not grown
  EXPECT_EQ(pin.DeliveryCapacity(), 3000u);
  // A delivery empties the stream; without that the next one would repeat these bytes.
  EXPECT_EQ(pin.Stream()->Valid(), 0u);

  // Nothing produced: length 0 and the previous block zeroed.
  ASSERT_EQ(pin.DeliverBytes(&data, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[2047], 0);

  // SwapBuffer keeps the stream's running size in step.
  ASSERT_EQ(core.Write(pack.data(), 100), 0);
  const uint64_t before = pin.Stream()->WrittenTotal();
  ASSERT_EQ(pin.Stream()->SwapBuffer("xyz", 3), 0);
  // The 100 bytes held are replaced by 3, so the total falls by 97.
  EXPECT_EQ(pin.Stream()->WrittenTotal(), before - 100 + 3);
  EXPECT_EQ(pin.Stream()->Valid(), 3u);
  pin.FlushStream();
  EXPECT_EQ(pin.Stream()->Valid(), 0u);
  EXPECT_EQ(pin.HasNV_PCKorRDI_PCK(nullptr, 0), 1);
}

}  // namespace
