// The full-segment/one-segment pair ended while each segment state holds (0, 10 and 11 with
// the one-segment receiver main, 12 with both streams and the full-segment one main): the
// receivers share the stream-layer builder and its players, and ending them must leave no
// client calling a player freed before it (AddressSanitizer sees one).
#include <chrono>

#include <gtest/gtest.h>

#include "tv-app/receiver-control/control/tests/stack_fixture.h"

namespace {

using namespace receiver_stack;

TEST_F(Stack, ThePairEndsInEverySegmentState) {
  for (const int32_t state : {0, 10, 11, 12}) {
    SCOPED_TRACE("segment state " + std::to_string(state));
    IReceiverControl* r = make(259);
    ASSERT_NE(r, nullptr);
    auto* pair = static_cast<ReceiverControlClient*>(r);
    CReceiverStreamTransfer start;
    start.action = 1;
    ASSERT_EQ(r->execute(&start), 0u);
    CReceiverSelectChannel select = byFrequency(kCh27, 1024);
    ASSERT_EQ(r->execute(&select), 0u);
    const size_t from = observer_.size();
    CReceiverSegmentChange change;
    change.state = static_cast<SegmentState>(state);
    ASSERT_EQ(r->set(&change), 0u);
    EXPECT_EQ(pair->segmentState(), state);
    // The one-segment stream runs in every one of these states: its picture shows.
    EXPECT_TRUE(observer_.waitFor(picture(0), 60s, from)) << observer_.describe();
    release(r);
  }
}

}  // namespace
