// The transfer of a recording into the local cache over a scripted download client: a whole
// transfer reports its PCRs and completes a cache the reader can stream; a failed one reports
// 3 and leaves no cache once closed; a close stops a held transfer at once with no status
// after it; a start closes a transfer still running first. And the fetch's progress from the
// PCRs.
#include "disc-writer/app/move/source_transfer.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "disc-writer/app/move/local_contents.h"
#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/move/tests/job_fakes.h"
#include "tools/testing/testing.h"

namespace fs = std::filesystem;

namespace tolva {
namespace {

using testing::DownloadScript;
using testing::ScriptedDownload;
using testing::tsPiece;

class SourceTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = quarn::testing::make_temp_dir("dw-transfer"); }
  void TearDown() override { quarn::testing::remove_tree(folder_); }

  std::unique_ptr<SourceTransfer> make() {
    return std::make_unique<SourceTransfer>(std::make_unique<ScriptedDownload>(shared_), [this](int s, uint64_t v) {
      std::lock_guard<std::mutex> lock(lock_);
      statuses_.push_back({s, v});
    });
  }
  std::vector<std::pair<int, uint64_t>> statuses() {
    std::lock_guard<std::mutex> lock(lock_);
    return statuses_;
  }
  void waitEnded() {
    std::unique_lock<std::mutex> lock(shared_.lock);
    shared_.changed.wait(lock, [this] { return shared_.running == 0; });
  }
  size_t filesInFolder() {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(folder_)) (void)e, ++n;
    return n;
  }

  std::string folder_;
  ScriptedDownload::Shared shared_;
  std::mutex lock_;
  std::vector<std::pair<int, uint64_t>> statuses_;
};

TEST_F(SourceTransferTest, AWholeTransferCompletesTheCache) {
  shared_.script.pieces = {tsPiece(16, 1000), tsPiece(16, std::nullopt), tsPiece(16, 200'000)};
  auto t = make();
  ASSERT_EQ(t->open("http://server/rec.ts"), 0);
  std::string index;
  ASSERT_EQ(t->start(folder_, &index), 0);
  EXPECT_EQ(index.rfind("/rec", 0), 0u);
  waitEnded();
  const auto s = statuses();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (std::pair<int, uint64_t>{kTransferData, 1000}));
  EXPECT_EQ(s[1], (std::pair<int, uint64_t>{kTransferData, 0})) << "a piece without a PCR";
  EXPECT_EQ(s[2], (std::pair<int, uint64_t>{kTransferData, 200'000}));
  EXPECT_EQ(s[3].first, kTransferComplete);
  t->close();
  EXPECT_EQ(shared_.urls, (std::vector<std::string>{"http://server/rec.ts"}));
  const std::string path = folder_ + index;
  LocalContentsParser parser(path.c_str(), path.size());
  ASSERT_EQ(parser.openStream(0), 0) << "the cache stays after a complete transfer's close";
  EXPECT_EQ(fs::file_size(parser.streamPath()), 3008u * 3) << "48 packets in whole blocks";
}

TEST_F(SourceTransferTest, AFailedTransferReportsThreeAndLeavesNoCache) {
  shared_.script.pieces = {tsPiece(4, 1000)};
  shared_.script.end = DMP_STATUS_NOT_FOUND;
  auto t = make();
  t->open("http://server/missing.ts");
  std::string index;
  ASSERT_EQ(t->start(folder_, &index), 0);
  waitEnded();
  EXPECT_EQ(statuses().back().first, kTransferFailed);
  t->close();
  EXPECT_EQ(filesInFolder(), 0u);
  // A client that does not start leaves nothing either.
  shared_.script.startCode = -1;
  EXPECT_EQ(t->start(folder_, &index), -1);
  EXPECT_EQ(filesInFolder(), 0u);
}

TEST_F(SourceTransferTest, CloseStopsAHeldTransferAndNoStatusFollows) {
  shared_.script.pieces = {tsPiece(4, 1000)};
  shared_.script.end = std::nullopt;  // the server keeps the transfer open
  auto t = make();
  t->open("http://server/slow.ts");
  std::string index;
  ASSERT_EQ(t->start(folder_, &index), 0);
  {
    std::unique_lock<std::mutex> lock(shared_.lock);
    shared_.changed.wait(lock, [this] { return shared_.held; });
  }
  t->close();
  EXPECT_EQ(shared_.running, 0) << "the I/O thread was joined";
  EXPECT_EQ(statuses().size(), 1u) << "the piece before the hold, nothing after the close";
  EXPECT_EQ(filesInFolder(), 0u) << "an unfinished cache is deleted";
  // A new start while one transfer is held: the first is closed before the new writer.
  ASSERT_EQ(t->start(folder_, &index), 0);
  {
    std::unique_lock<std::mutex> lock(shared_.lock);
    shared_.changed.wait(lock, [this] { return shared_.held; });
  }
  ASSERT_EQ(t->start(folder_, &index), 0);
  EXPECT_EQ(shared_.stopped, 2);
  t->close();
  EXPECT_EQ(shared_.stopped, 3);
  EXPECT_EQ(filesInFolder(), 0u);
}

TEST(FetchProgress, ReportsFromTheSecondPcrAtMostOncePerSecondAndAcrossTheWrap) {
  const TSRecordedFile halfHour({{"RecordStartTime", quarn::Date{1'700'000'000}},
                                 {"RecordEndTime", quarn::Date{1'700'001'800}}});
  EXPECT_EQ(totalPcrLength(halfHour), 162'000'000u);
  EXPECT_EQ(totalPcrLength(TSRecordedFile({{"FileBytes", 1000}})), 0u) << "no dates";
  FetchProgress p;
  p.begin(162'000'000);  // a recording of 30 minutes
  EXPECT_FALSE(p.update(1'000'000)) << "the first PCR";
  EXPECT_TRUE(p.update(1'000'000 + 90'000)) << "above 90,000 since the last report (none yet)";
  EXPECT_FALSE(p.update(1'090'000 + 90'000));
  const auto f = p.update(1'090'000 + 90'001);
  ASSERT_TRUE(f);
  EXPECT_NEAR(*f, 180'001.0 / 162'000'000, 1e-6);
  // Below 90,001 the second PCR is not reported.
  p.begin(1000);
  p.update(10);
  EXPECT_FALSE(p.update(90'000));
  // Across the 33-bit wrap: 0x10 after 0x1FFFFFF00 is 0x10F on.
  p.begin(0x10F * 2);
  p.update(0x1FFFFFF00);
  EXPECT_TRUE(p.update(0x1FFFFFF00 + 100'000));
  const auto wrapped = p.update(0x10);
  ASSERT_TRUE(wrapped);
  EXPECT_FLOAT_EQ(*wrapped, 0.5f);
  // Without the recording's length nothing is reported.
  p.begin(0);
  p.update(1000);
  EXPECT_FALSE(p.update(1'000'000));
}

}  // namespace
}  // namespace tolva
