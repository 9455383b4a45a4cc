// The stream-layer client builder shared by the two receivers of a pair: their threads start,
// stop and change the segment mode at once (the root has no lock of its own: the builder's one
// lock covers every call of it), and a start the root refuses is answered as a failure and not
// counted, so that the next start reaches the root again.
#include <stdlib.h>

#include <atomic>
#include <ios>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/receiver-control/clients/sl_client_builder.h"
#include "tv-app/receiver/platform/local_tuner_client_interface.h"
#include "tv-app/stream/player/stream.h"
#include "tv-app/stream/source/tests/file_transport.h"

namespace {

std::vector<uint8_t> broadcast() {
  const std::string dir = quarn::testing::make_temp_dir("builder-ts");
  const std::string bin = quarn::testing::bin_dir();
  EXPECT_EQ(std::system((bin + "/tsgen --preset default --seconds 2 --out '" + dir + "' --cache '" + bin +
                         "/tsgen-cache' >/dev/null")
                            .c_str()),
            0);
  return quarn::testing::read_bytes(dir + "/terrestrial-ch27.ts");
}

class BuilderLifetimes : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_AUDIO_SINK", "null", 1);
    ReceiverInitParam first{259, 1, 0, 0, 0};
    ASSERT_EQ(SLClientBuilder::Initialize(first), 0u);
    builder = SLClientBuilder::getInstance();
  }
  void TearDown() override {
    if (tuner) delete tuner;
    SLClientBuilder::Terminate();
    unsetenv("QUARN_AUDIO_SINK");
  }
  SLClientBuilder* builder = nullptr;
  ILocalTunerClient* tuner = nullptr;
};

TEST_F(BuilderLifetimes, ARefusedStartIsAFailureAndTheNextStartReachesTheRoot) {
  auto* root = static_cast<Stream*>(builder->stream());
  FileTransport transport(broadcast());
  ASSERT_EQ(builder->CreateLocalTunerClient(&tuner), 0u);
  tuner->SetTunerOptionalObject(&transport);
  // A root that streams already (here started behind the builder's back) refuses a start.
  root->StartStreaming();
  ASSERT_TRUE(root->streaming());
  const uint32_t refused = builder->StartStreaming();
  EXPECT_EQ(refused & 0xFFFF0000u, 0xC0110000u) << std::hex << refused;
  EXPECT_EQ(builder->streamingCount(), 0);
  root->StopStreaming();
  ASSERT_FALSE(root->streaming());
  // Not counted: the next start reaches the root and starts it.
  EXPECT_EQ(builder->StartStreaming(), 0u);
  EXPECT_EQ(builder->streamingCount(), 1);
  EXPECT_TRUE(root->streaming());
  EXPECT_EQ(builder->StopStreaming(), 0u);
  EXPECT_FALSE(root->streaming());
}

TEST_F(BuilderLifetimes, TwoReceiversStartStopAndChangeTheSegmentModeAtOnce) {
  auto* root = static_cast<Stream*>(builder->stream());
  FileTransport transport(broadcast());
  ASSERT_EQ(builder->CreateLocalTunerClient(&tuner), 0u);
  tuner->SetTunerOptionalObject(&transport);
  std::atomic<int> failures{0};
  auto receiver = [&](int rounds, SegmentState a, SegmentState b) {
    for (int i = 0; i < rounds; ++i) {
      if (builder->StartStreaming() != 0) ++failures;
      if (builder->SetSegmentChangeMode(i % 2 ? a : b) != 0) ++failures;
      if (builder->StopStreaming() != 0) ++failures;
    }
  };
  auto both = [&](int rounds) {
    std::thread full(receiver, rounds, kSegmentJudgedFullseg, kSegmentJudgedFullsegBoth);
    std::thread one(receiver, rounds, kSegmentJudgedOneseg, kSegmentJudgedOnesegBoth);
    full.join();
    one.join();
  };
  // 100 rounds each while a third user keeps the root streaming (each segment change then
  // reaches the root's players), then rounds in which the two start and stop the root itself.
  // (The sanitizer sees an unlocked call of the root in the first rounds that overlap; under
  // ThreadSanitizer 1,000 rounds took a minute of waits on the players.)
  ASSERT_EQ(builder->StartStreaming(), 0u);
  both(100);
  EXPECT_EQ(builder->streamingCount(), 1);
  EXPECT_TRUE(root->streaming());
  EXPECT_EQ(builder->StopStreaming(), 0u);
  both(4);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(builder->streamingCount(), 0);
  EXPECT_FALSE(root->streaming());
}

}  // namespace
