// The filter framework: the byte joiner's ranges and uncat, and the pin adaptors.
#include <gtest/gtest.h>

#include "disc-writer/move/dvd-graph/defect_remover.h"
#include "disc-writer/move/dvd-graph/filter.h"
#include "disc-writer/move/dvd-graph/mux_filters.h"
#include "disc-writer/move/dvd-graph/tests/graph_support.h"

namespace {

using dvdg::Bytes;

// Positions count through the kept bytes first and then the input, so here 0 to 3 are kept and 4
// to 8 are input. Only the range 2 to 6 crosses the border and needs a joined copy; the place
// check proves that the others point into the original storage.
TEST(BufferMangle, RangesComeFromInputKeptOrAJoinedCopy) {
  TCD::BufferMangle m;
  m.kept = {1, 2, 3, 4};
  const Bytes input = {5, 6, 7, 8, 9};
  m.set(input.data(), input.size());
  struct Case {
    uint64_t from, to;
    const uint8_t* place;  // where the range must lie without a copy; null: a copy
    Bytes want;
  } cases[] = {
      {4, 9, input.data(), {5, 6, 7, 8, 9}},
      {6, 8, input.data() + 2, {7, 8}},
      {0, 3, m.kept.data(), {1, 2, 3}},
      {2, 6, nullptr, {3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    const uint8_t* p = m.linializedBuf(c.from, c.to);
    if (c.place) {
      EXPECT_EQ(p, c.place) << c.from;
    }
    EXPECT_EQ(Bytes(p, p + (c.to - c.from)), c.want) << c.from;
  }
}

// The start is included and the end is not, over 4 kept and 3 input bytes. The range 1 to 5
// therefore keeps three old bytes and the first new one. The input pointer must be cleared too,
// since the caller's buffer need not outlive the call.
TEST(BufferMangle, UncatKeepsExactlyTheRange) {
  struct Case {
    uint64_t from, to;
    Bytes want;
  } cases[] = {
      {0, 7, {1, 2, 3, 4, 5, 6, 7}},  // nothing consumed: old kept, then the whole input
      {3, 3, {}},
      {4, 7, {5, 6, 7}},
      {1, 5, {2, 3, 4, 5}},
      {1, 3, {2, 3}},
  };
  for (const Case& c : cases) {
    TCD::BufferMangle m;
    m.kept = {1, 2, 3, 4};
    const Bytes input = {5, 6, 7};
    m.set(input.data(), input.size());
    EXPECT_EQ(m.uncat(c.from, c.to), 0);
    EXPECT_EQ(m.kept, c.want) << c.from << ".." << c.to;
    EXPECT_EQ(m.input, nullptr);
    EXPECT_EQ(m.inputLength, 0u);
  }
}

// The adaptor is called without a pin, so the recorded pin 1 can only come from its template
// argument.
TEST(Adaptor, PinOneAdaptorFlushesAndFeedsPinOne) {
  dvdg::Capture target;
  TCD::Multi2SingleAdoptor<1> adaptor(&target);
  adaptor.flush(TCD::IFilter::FLUSH_END);
  const uint8_t byte = 7;
  adaptor.receive(TCD::StreamData(5, &byte, 1));
  ASSERT_EQ(target.events.size(), 2u);
  EXPECT_EQ(target.events[0].kind, dvdg::Event::FLUSH);
  EXPECT_EQ(target.events[0].pin, 1u);
  EXPECT_EQ(target.events[0].flush, TCD::IFilter::FLUSH_END);
  EXPECT_EQ(target.events[1].pin, 1u);
}

// The refused chunk is a complete GOP start marked 0xB3, so the refusal can only be due to its
// pin.
TEST(Adaptor, PinTwoIsRefusedByEveryTwoPinFilter) {
  dvdg::Capture out;
  QV_STREAM_CONFIG config{};
  TCD::FilterDefectRemover remover(&out, &out, &config);
  TCD::FilterVOBDevider divider(&out, &out);
  TCD::FilterPSMuxer muxer(&out, 1);
  dvdg::Bytes chunk = dvdg::picture({.sequence = true, .gop = true});
  TCD::VideoStreamData data(0, chunk.data(), chunk.size(), 0xB3);
  for (TCD::IMultiInputFilter* f : std::initializer_list<TCD::IMultiInputFilter*>{&remover, &divider, &muxer})
    EXPECT_FALSE(f->receive(data, 2));
  // Nothing was held either: an end of data hands nothing on.
  divider.flush(TCD::IFilter::FLUSH_END, 0);
  remover.flush(TCD::IFilter::FLUSH_END, 0);
  // Divider and remover write to the same capture, so a picture stored in spite of the false
  // answer would show up here as a RECEIVE event.
  for (const dvdg::Event& e : out.events) EXPECT_EQ(e.kind, dvdg::Event::FLUSH);
}

}  // namespace
