// Receiver result conversion, the segment-state predicates, the parameter objects' type ids
// and the wave conversion.
#include <gtest/gtest.h>

#include "tv-app/receiver-control/control/receiver_control.h"

namespace {

TEST(ReceiverResult, LibraryResultsMapByLowWord) {
  const struct {
    uint32_t in, out;
  } cases[] = {
      {0, 0},
      {0x3FFFFFFF, 0},              // both top bits clear: success
      {0x00010004, 0},
      {0x40000001, 0x80000006},     // a warning counts as failure
      {0x7FFF0002, 0x80000005},
      {0xC0010001, 0x80000006},
      {0xC0020002, 0x80000005},
      {0xC0030004, 0x80000001},
      {0xC0040008, 0x80000003},
      {0xC00E0023, 0x80000002},     // 35
      {0xC0010005, 0x80000000},
      {0xC001000A, 0x80000000},
      {0x80000000, 0x80000000},     // top bit alone is a failure too
  };
  for (const auto& c : cases) EXPECT_EQ(receiverErrorFromVantorError(c.in), c.out) << std::hex << c.in;
}

TEST(ReceiverResult, RecordStartRefusalsOverlapAndMediumDecides) {
  EXPECT_EQ(receiverRecordStartRefused(false, 2), 0x80000009u);
  EXPECT_EQ(receiverRecordStartRefused(false, 5), 0x8000000Cu);
  EXPECT_EQ(receiverRecordStartRefused(true, 2), 0x8000000Bu);
  EXPECT_EQ(receiverRecordStartRefused(true, 4), 0x8000000Du);
  EXPECT_EQ(receiverRecordStartRefused(false, 4), receiverRecordStartRefused(true, 2));
  EXPECT_EQ(receiverRecordStartRefused(true, 5), 0x80000000u);
  EXPECT_EQ(receiverRecordStartRefused(false, 1), 0x80000000u);
}

TEST(SegmentState, Predicates) {
  // state, main fullseg, main oneseg, streaming fullseg, streaming oneseg
  const struct {
    int32_t state;
    bool mainFull, mainOne, streamFull, streamOne;
  } cases[] = {
      {0, false, true, false, true},   {1, true, false, true, false},   {10, false, true, false, true},
      {11, false, true, true, true},   {12, true, false, true, true},   {13, true, false, true, false},
      {2, false, false, false, false}, {9, false, false, false, false}, {14, false, false, false, false},
      {-1, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMainFullseg(c.state), c.mainFull) << c.state;
    EXPECT_EQ(IsMainOneseg(c.state), c.mainOne) << c.state;
    EXPECT_EQ(IsStreamingFullseg(c.state), c.streamFull) << c.state;
    EXPECT_EQ(IsStreamingOneseg(c.state), c.streamOne) << c.state;
  }
}

TEST(ReceiverParam, TypeIdsThroughTheBase) {
  CReceiverChannel channel;
  CReceiverChannelTune tune;
  CReceiverSelectChannel select;
  CReceiverMultiplexChannelTune multiplex;
  CReceiverSubtitle subtitle;
  CReceiverTextSuper textSuper;
  CReceiverStreamTransfer transfer;
  CReceiverTunerModule module;
  CReceiverSegmentChange segment;
  CReceiverRepaintVideo repaint;
  const struct {
    const IReceiverParam* param;
    int type;
  } cases[] = {{&channel, 101},  {&tune, 307},     {&select, 309},    {&multiplex, 327}, {&subtitle, 207},
               {&textSuper, 208}, {&transfer, 308}, {&module, 243},    {&segment, 232},   {&repaint, 330}};
  for (const auto& c : cases) EXPECT_EQ(c.param->getType(), c.type);

  // The select-channel record is a tune record with a stream source.
  CReceiverChannelTune* asTune = &select;
  asTune->serviceId = 0x400;
  select.streamSource = "http://host/stream";
  EXPECT_EQ(select.serviceId, 0x400);
  IReceiverCaption* caption = &textSuper;
  caption->selection = 2;
  EXPECT_EQ(textSuper.selection, 2);
}

TEST(ReceiverParam, WaveToBroadcastType) {
  EXPECT_EQ(receiverWaveToBroadcastType(IReceiverParam::kWaveTerrestrial), 0);
  EXPECT_EQ(receiverWaveToBroadcastType(IReceiverParam::kWaveBs), 2);
  EXPECT_EQ(receiverWaveToBroadcastType(IReceiverParam::kWaveCs), 3);
  EXPECT_EQ(receiverWaveToBroadcastType(IReceiverParam::kWaveMobile), 1);
  EXPECT_EQ(receiverWaveToBroadcastType(16), 0);
  EXPECT_EQ(receiverWaveToBroadcastType(3), 0);
  EXPECT_EQ(receiverWaveToBroadcastType(0), 0);
}

}  // namespace
