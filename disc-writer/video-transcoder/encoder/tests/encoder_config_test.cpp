// The encoder handle's configuration: the item table in every state (accepted and refused
// values), the parameter set each MPEG type derives at detection, the user-data texts, the
// refusals of detection, release and re-configuration, and two handles detecting at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "disc-writer/video-transcoder/encoder/dist_kernels.h"
#include "disc-writer/video-transcoder/encoder/mve_encoder.h"
#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "disc-writer/video-transcoder/encoder/tests/encoder_handle.h"

namespace {

using mve_test::Handle;

// Accepted and refused values of each settable item, with the result while created and while
// configured (fixed items: 6).
struct ItemCase {
  // Number of the configuration item, as passed to the handle's set call.
  uint64_t item;
  // The second value matters to items that take a pair, such as a width and height or a rate with
  // its maximum; elsewhere it is 0.
  int32_t value, second;
  // Expected return codes: 0 accepted, 1 value refused, 4 not an item that can be set, 6 fixed
  // once configured.
  int created, configured;
};

TEST(EncoderConfig, ItemTableInEveryState) {
  // The state is checked before the value: item 3 with 8 gives 1 on a fresh handle but 6 on a
  // configured one. Items that stay open while configured, such as 9 and 11, still refuse a bad
  // value with 1. Items 28 and 33 refuse a nonzero second value below the first. Items 21, 24, 26
  // and 27 give 4 here although they can be read.
  const ItemCase cases[] = {
      {3, 0, 0, 0, 6},       {3, 7, 0, 0, 6},         {3, 50, 0, 0, 6},       {3, 57, 0, 0, 6},
      {3, 8, 0, 1, 6},       {3, 49, 0, 1, 6},        {3, 58, 0, 1, 6},       {4, 1920, 1088, 0, 0},
      {5, 4000, 0, 0, 6},    {5, -1, 0, 1, 6},        {6, 16, 0, 0, 6},       {7, 3, 0, 0, 6},
      {7, 2, 0, 1, 6},       {8, 6, 0, 0, 6},         {8, 7, 0, 1, 6},        {8, -1, 0, 1, 6},
      {9, 1, 0, 0, 0},       {9, 2, 0, 1, 1},         {10, 262143, 0, 0, 6},  {10, 262144, 0, 1, 6},
      {10, -1, 0, 1, 6},
      {11, 4, 0, 0, 0},      {11, 5, 0, 1, 1},        {12, 0, 0, 4, 4},       {13, 0, 0, 4, 4},
      {14, 0, 0, 4, 4},      {15, 7, 0, 0, 6},        {15, 8, 0, 1, 6},       {15, -1, 0, 1, 6},
      {16, 9, 0, 0, 6},      {16, 10, 0, 1, 6},       {17, 4, 0, 0, 6},       {17, 5, 0, 1, 6},
      {18, 1, 0, 0, 6},      {18, 2, 0, 1, 6},        {19, 2, 0, 1, 6},       {21, 0, 0, 4, 4},
      {22, 2, 0, 0, 6},      {22, 3, 0, 1, 6},        {23, 2, 0, 0, 6},       {23, 3, 0, 1, 6},
      {24, 0, 0, 4, 4},      {25, 1, 0, 0, 0},        {25, -1, 0, 1, 1},      {26, 6, 0, 4, 4},
      {27, 6, 0, 4, 4},      {28, 5000, 0, 0, 6},     {28, 0, 0, 1, 6},       {28, 5000, 4000, 1, 6},
      {29, 0, 0, 0, 0},      {29, 2, 0, 1, 1},        {30, 1, 0, 0, 0},       {30, 2, 0, 1, 1},
      {31, 704, 480, 0, 0},  {32, 0, 0, 0, 6},        {32, 2, 0, 1, 6},       {33, 5000000, 0, 0, 6},
      {33, 5000000, 4000000, 1, 6}, {34, 6000000, 0, 0, 6}, {34, -1, 0, 1, 6}, {0, 0, 0, 4, 4},
      {35, 0, 0, 4, 4},      {1000, 0, 0, 4, 4},
  };
  // No result depends on an earlier accepted value, so one handle of each state takes them all.
  Handle created, configured;
  configured.set(3, 6);
  // Fatal on failure, because an unconfigured handle would make the whole second column
  // meaningless.
  ASSERT_EQ(configured.detect(), 0);
  for (const ItemCase& c : cases) {
    EXPECT_EQ(created.set(c.item, c.value, c.second), c.created) << "item " << c.item << " = " << c.value;
    EXPECT_EQ(configured.set(c.item, c.value, c.second), c.configured)
        << "configured: item " << c.item << " = " << c.value;
  }
  Handle f;
  // Float items go through their own setter; 3.0 is accepted for item 1 and 3.5 is not.
  EXPECT_EQ(f.setf(1, 3.0f), 0);
  EXPECT_EQ(f.setf(1, 3.5f), 1);
  EXPECT_EQ(f.setf(2, 0.0f), 1);
  float v = 0;
  // The refused 0.0 must not have been stored, so item 2 still reads its initial 1.4.
  EXPECT_EQ(MVE_getConfigure(f.h, 2, &v, nullptr), 0);
  EXPECT_FLOAT_EQ(v, 1.4f);
}

TEST(EncoderConfig, GettersAndTheirStates) {
  // This handle is never configured, so its reads show what is available beforehand.
  Handle e;
  int32_t a = 0, b = 0;
  EXPECT_EQ(e.get(24, &a), 0);
  EXPECT_EQ(a, 0x01051200);
  // For items 26 and 27 the first argument is an input and the answer arrives in the second, so it
  // is loaded again before each call. The 8 tried afterwards is refused, as it is for item 3.
  a = 6;
  EXPECT_EQ(e.get(26, &a, &b), 0);
  EXPECT_EQ(b, 9800);
  a = 6;
  EXPECT_EQ(e.get(27, &a, &b), 0);
  EXPECT_EQ(b, 2000);
  a = 8;
  EXPECT_EQ(e.get(26, &a, &b), 1);
  EXPECT_EQ(e.get(28, &a, &b), 5);  // not configured
  EXPECT_EQ(e.get(33, &a, &b), 5);
  // Before configuration item 31 answers 6, where items 28 and 33 answer 5.
  EXPECT_EQ(e.get(31, &a, &b), 6);
  EXPECT_EQ(MVE_getConfigure(e.h, 29, nullptr, nullptr), 1);
  // These items can be set but not read back.
  for (uint64_t item : {9u, 10u, 11u, 16u, 17u, 23u, 25u, 30u, 32u}) EXPECT_EQ(e.get(item, &a), 4) << item;
  // Items 7 and 15 read their defaults, since nothing has been set on this handle.
  EXPECT_EQ(e.get(7, &a), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(e.get(15, &a), 0);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(e.get(21, &a), 0);  // the sub-GOP engine is on by default, no GOP in progress
  EXPECT_EQ(a, 1);
  e.set(18, 0);
  // With item 18 at 0 the engine is off and item 21 answers 8 instead of a value.
  EXPECT_EQ(e.get(21, &a), 8);
  // Item 33 rounds down to multiples of 400; a maximum of 0 is the average.
  Handle r;
  r.set(3, 6);
  // 5000100 / 400 is 12500 with a remainder, so 12500 * 400 = 5000000 is expected back, for the
  // maximum as well.
  EXPECT_EQ(r.set(33, 5000100, 0), 0);
  ASSERT_EQ(r.detect(), 0);
  EXPECT_EQ(r.get(33, &a, &b), 0);
  EXPECT_EQ(a, 5000000);
  EXPECT_EQ(b, 5000000);
  // Item 28 reports the same rate in thousands, hence 5000.
  EXPECT_EQ(r.get(28, &a, &b), 0);
  EXPECT_EQ(a, 5000);
  EXPECT_EQ(r.get(31, &a, &b), 0);
  // The size comes from type 6, as no size was set.
  EXPECT_EQ(a, 720);
  EXPECT_EQ(b, 480);
  EXPECT_EQ(r.set(31, 704, 480), 0);  // at once while configured
  EXPECT_EQ(r.get(31, &a, &b), 0);
  EXPECT_EQ(a, 704);
  // Item 20 in the sub-GOP engine: the range of N.
  EXPECT_EQ(r.set(20, 0), 1);
  // 0 and 16 lie just outside the accepted range; 9 differs from the type's default of 15, so
  // reading it back proves that it was stored.
  EXPECT_EQ(r.set(20, 16), 1);
  EXPECT_EQ(r.set(20, 9), 0);
  EXPECT_EQ(r.get(20, &a), 0);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(r.release(), 0);
  // After release the handle is unconfigured again: item 20 needs a configured handle, and so does
  // a second release.
  EXPECT_EQ(r.set(20, 9), 5);
  EXPECT_EQ(r.release(), 5);
}

// The parameter set of each MPEG type detected with no item but the type.
struct TypeCase {
  // Types from 50 on are the PAL counterparts of the types 50 lower.
  int32_t type;
  // The aspect and frame rate columns hold the codes expected in the sequence header, not ratios
  // or rates.
  int32_t width, height, aspect, frameRateCode;
  // Bits per second. The values are whole numbers, which a double holds exactly, so the test can
  // compare for equality.
  double bitRate;
  int32_t vbv, N;
  int32_t mpeg1;
  // The complete user-data text, including its line end where there is one.
  const char* text;
};

TEST(EncoderConfig, EveryTypeDerivesItsParameterSet) {
  const TypeCase cases[] = {
      {0, 352, 240, 12, 4, 1151000, 40, 15, 1, "Tavrel MPEG-1 NTSC Sequence, 30 frames/sec\n"},
      {50, 352, 288, 8, 3, 1151000, 40, 12, 1, "Tavrel MPEG-1 PAL Sequence, 25 frames/sec\n"},
      {1, 720, 480, 2, 4, 4000000, 112, 15, 0, "Tavrel MPEG-2 Sequence, 29.97 frame/sec\n"},
      {51, 720, 576, 2, 3, 4000000, 112, 15, 0, "Tavrel MPEG-2 PAL Sequence, 25 frames/sec\n"},
      {2, 352, 240, 12, 4, 1151000, 23, 15, 1, "Tavrel MPEG-1 NTSC Sequence For VideoCD, 29.97 frames/sec\n"},
      {52, 352, 288, 8, 3, 1151000, 23, 12, 1, "Tavrel MPEG-1 PAL Sequence For VideoCD, 25 frames/sec\n"},
      {3, 352, 240, 12, 4, 11029000, 23, 1, 1, "Tavrel MPEG-1 NTSC Sequence VideoCD Still\n"},
      {53, 352, 288, 8, 3, 9200000, 23, 1, 1, "Tavrel MPEG-1 PAL Sequence VideoCD Still\n"},
      {4, 704, 480, 12, 4, 53706000, 110, 1, 1, "Tavrel MPEG-1 NTSC Sequence VideoCD Still High Rez\n"},
      {54, 704, 576, 8, 3, 44800000, 110, 1, 1, "Tavrel MPEG-1 PAL Sequence VideoCD Still High Rez\n"},
      {5, 352, 240, 12, 4, 1856000, 23, 15, 1, "Tavrel MPEG-1 DVD NTSC Sequence, 29.97 frames/sec\n"},
      {55, 352, 288, 8, 3, 1856000, 23, 15, 1, "Tavrel MPEG-1 DVD PAL Sequence, 25 frames/sec\n"},
      {6, 720, 480, 2, 4, 4000000, 112, 15, 0, "Tavrel MPEG-2 DVD NTSC Sequence, 29.97 frames/sec\n"},
      {56, 720, 576, 2, 3, 4000000, 112, 15, 0, "Tavrel MPEG-2 DVD PAL Sequence, 25 frames/sec\n"},
      {7, 720, 480, 2, 4, 9700000, 112, 1, 0, "Tavrel MPEG-2 DVD NTSC Sequence, Still\n"},
      {57, 720, 576, 2, 3, 9700000, 112, 1, 0, "Tavrel MPEG-2 DVD PAL Sequence, Still Picture"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    // A fresh handle per type keeps one type's derived values from reaching the next.
    Handle e;
    ASSERT_EQ(e.set(3, c.type), 0);
    ASSERT_EQ(e.detect(), 0);
    const stMpegVideoEncoder& h = *e.h;
    EXPECT_EQ(h.fix.horizontal_size, c.width);
    EXPECT_EQ(h.fix.vertical_size, c.height);
    EXPECT_EQ(h.aspect_ratio_information, c.aspect);
    EXPECT_EQ(h.frame_rate_code, c.frameRateCode);
    EXPECT_EQ(h.bit_rate, c.bitRate);
    EXPECT_EQ(h.vbv_buffer_size, c.vbv);
    EXPECT_EQ(h.N, c.N);
    // A group of one picture has no room for B pictures, so M is 1 where N is 1.
    EXPECT_EQ(h.M, c.N == 1 ? 1 : 3);
    EXPECT_EQ(h.fix.mpeg1, c.mpeg1);
    EXPECT_EQ(h.video_format, c.type >= 50 ? 1 : 2);
    // Types 6 and 7 alone expect 6; their PAL counterparts 56 and 57 expect 5 like the rest.
    EXPECT_EQ(h.colour_primaries, (c.type == 6 || c.type == 7) ? 6 : 5);
    EXPECT_EQ(std::string(h.fix.user_data), c.text);
    EXPECT_EQ(h.fix.mb_width, c.width / 16);
    // Each size in the table is a multiple of 16 both ways, so plain division is exact: 720x480
    // gives 45 * 30 = 1350 macroblocks.
    EXPECT_EQ(h.fix.mb_count, (c.width / 16) * (c.height / 16));
    if (!c.mpeg1) {
      // 0x48 is profile 4 with level 8, the MPEG-2 code for Main Profile at Main Level.
      EXPECT_EQ(h.profile * 16 + h.level, 0x48);
      EXPECT_EQ(h.constrained_parameters_flag, 0);
    }
  }
}

// Detection of item combinations: 0 or 4.
struct DetectCase {
  const char* name;
  // Item, value and second value, applied in this order. The list does not own its elements, so a
  // copy of a case must not outlive the table.
  std::initializer_list<std::tuple<uint64_t, int32_t, int32_t>> items;
  // Expected return of detect.
  int result;
};

TEST(EncoderConfig, DetectionAcceptsAndRefusesParameterSets) {
  // These sets fail or pass on how the values combine. With M at 3, an N of 16 leaves a remainder
  // while 18 does not. A height of 1080 is 67.5 macroblock rows and 1088 is 68. Interlaced frames
  // need an even number of rows: 480 gives 30 and passes, 464 gives 29 and fails.
  const DetectCase cases[] = {
      {"N not a multiple of M", {{3, 6, 0}, {6, 16, 0}}, 4},
      {"N above the largest of type 56", {{3, 56, 0}, {6, 18, 0}}, 4},
      {"N 18 with type 6", {{3, 6, 0}, {6, 18, 0}}, 0},
      {"type 6 at 720x576", {{3, 6, 0}, {4, 720, 576}}, 4},
      {"type 6 at 352x240", {{3, 6, 0}, {4, 352, 240}}, 0},
      {"type 1 at 25 Hz", {{3, 1, 0}, {11, 3, 0}}, 4},
      {"type 1 at 1920x1080 (not whole macroblocks)", {{3, 1, 0}, {4, 1920, 1080}}, 4},
      {"type 1 at 1920x1088", {{3, 1, 0}, {4, 1920, 1088}}, 0},
      {"variable rate with type 0", {{3, 0, 0}, {22, 1, 0}}, 4},
      {"interlaced frames with mode 2", {{3, 6, 0}, {23, 2, 0}}, 4},
      {"interlaced frames with mode 7, 30 rows", {{3, 6, 0}, {23, 2, 0}, {15, 7, 0}}, 0},
      {"interlaced frames with mode 7, 29 rows", {{3, 1, 0}, {4, 720, 464}, {23, 2, 0}, {15, 7, 0}}, 4},
      {"search level 1 with mode 2", {{3, 6, 0}, {17, 1, 0}}, 4},
      {"item 19 outside the sub-GOP engine", {{3, 6, 0}, {18, 0, 0}, {19, 1, 0}}, 4},
      {"mode 5 outside the sub-GOP engine", {{3, 6, 0}, {18, 0, 0}, {15, 5, 0}}, 4},
      {"type 0 bit rate above 7,000,000", {{3, 0, 0}, {34, 8000000, 0}}, 4},
      {"type 1 bit rate 1,000,000", {{3, 1, 0}, {34, 1000000, 0}}, 4},
      {"MPEG-1 VBV size above 1024", {{3, 0, 0}, {10, 1025, 0}}, 4},
  };
  for (const DetectCase& c : cases) {
    Handle e;
    // The results of set are not checked here, so a new case needs values that set accepts by
    // themselves; otherwise detection would judge a different combination.
    for (auto [item, a, b] : c.items) e.set(item, a, b);
    EXPECT_EQ(e.detect(), c.result) << c.name;
    if (c.result) EXPECT_EQ(e.h->state, 0) << c.name;  // a refused set leaves the handle unconfigured
  }
}

TEST(EncoderConfig, BitRatesOfTheDvdTypesAndLiveItems) {
  {
    Handle e;  // type 6, variable, no item 28/33, 6,000,000: the maximum becomes 8,000,000
    e.set(3, 6);
    e.set(22, 1);
    e.set(34, 6000000);
    ASSERT_EQ(e.detect(), 0);
    EXPECT_EQ(e.h->bit_rate, 6000000);
    EXPECT_EQ(e.h->max_bit_rate, 8000000);
  }
  for (int mode : {0, 1}) {
    Handle e;  // type 7: 9,700,000 constant, 8,000,000 variable, item 34 overwritten
    e.set(3, 7);
    e.set(22, mode);
    // A rate that neither expected result equals, so the check shows that the type's own rate
    // replaced it.
    e.set(34, 5000000);
    ASSERT_EQ(e.detect(), 0);
    EXPECT_EQ(e.h->bit_rate, mode ? 8000000 : 9700000);
  }
  {
    Handle e;  // as the front end sets them: type 1, variable, item 33 with the maximum 9,600,000
    e.set(3, 1);
    e.set(4, 720, 480);
    e.set(18, 0);
    e.set(8, 5);
    e.set(30, 1);
    e.set(23, 1);
    e.set(15, 7);
    e.set(22, 2);
    // Both rates are multiples of 400, so rounding leaves them as given.
    e.set(33, 6000000, 9600000);
    ASSERT_EQ(e.detect(), 0);
    EXPECT_EQ(e.h->bit_rate, 6000000);
    EXPECT_EQ(e.h->max_bit_rate, 9600000);
    EXPECT_EQ(e.h->progressive_sequence, 1);
    EXPECT_EQ(e.h->top_field_first, 0);
    // Items 9 and 11 while configured: aspect at once; frame_rate_code for the next headers,
    // the rate control's frame rate unchanged.
    EXPECT_EQ(e.set(9, 1), 0);
    // Item 9 takes the encoder's own numbering: value 1 becomes header code 3.
    EXPECT_EQ(e.h->aspect_ratio_information, 3);
    EXPECT_EQ(e.set(11, 1), 0);
    // Value 1 of item 11 maps to MPEG code 2, 24 frames per second, while frame_rate keeps the
    // 29.97 of the detected code 4.
    EXPECT_EQ(e.h->frame_rate_code, 2);
    EXPECT_DOUBLE_EQ(e.h->frame_rate, 30000.0 / 1001.0);
    // A configured handle refuses a second detection and must be released first.
    EXPECT_EQ(e.detect(), 6);
    // Both outputs start with values other than null and zero, so the checks below prove that
    // release wrote them.
    uint8_t* d = reinterpret_cast<uint8_t*>(1);
    uint32_t n = 1;
    EXPECT_EQ(MVE_releaseConfigure(e.h, &d, &n), 0);  // no picture: nothing to end
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(n, 0u);
    // Released: the defaults again, and the handle can be configured again.
    EXPECT_EQ(e.h->req.mpeg_type, 0);
    EXPECT_EQ(e.set(3, 6), 0);
    EXPECT_EQ(e.detect(), 0);
  }
  {
    Handle e;  // no item at all: MPEG-1 NTSC
    // The values match the row of type 0 above, because mpeg_type defaults to 0.
    ASSERT_EQ(e.detect(), 0);
    EXPECT_EQ(e.h->fix.horizontal_size, 352);
    EXPECT_EQ(e.h->fix.vertical_size, 240);
    EXPECT_EQ(e.h->aspect_ratio_information, 12);
    EXPECT_EQ(e.h->bit_rate, 1151000);
    EXPECT_EQ(e.h->vbv_buffer_size, 40);
  }
}

TEST(EncoderConfig, PelAspectRatiosAndSearchWindows) {
  // Sizes of exactly 4:3 give code 1, square samples; the two 352-wide sizes give the codes
  // expected for types 0 and 50.
  EXPECT_EQ(getPelAspectRatio(320, 240), 1);
  EXPECT_EQ(getPelAspectRatio(640, 480), 1);
  EXPECT_EQ(getPelAspectRatio(352, 240), 12);
  EXPECT_EQ(getPelAspectRatio(352, 288), 8);
  Handle e;
  e.set(3, 6);
  // 4 is the highest level that item 17 accepts.
  e.set(17, 4);
  ASSERT_EQ(e.detect(), 0);
  // In MPEG-2 an f_code of 15 marks a direction that uses no vectors.
  EXPECT_EQ(e.h->search[0].f_code_h, 15);
  EXPECT_EQ(e.h->search[1].range_h, 46);
  EXPECT_EQ(e.h->search[2].range_h, 55);
  EXPECT_EQ(e.h->search[4].range_h, 63);
  EXPECT_EQ(e.h->window[0].f_range_h, 63);  // distance 3, f_code 4: (4 << 4) - 1
  // The backward ranges shrink as the window index rises: 55 and 46 are the values of search[2]
  // and search[1].
  EXPECT_EQ(e.h->window[1].b_range_h, 55);
  EXPECT_EQ(e.h->window[2].b_range_h, 46);
}

TEST(EncoderConfig, TwoHandlesDetectingAtOnce) {
  Handle a, b;
  a.set(3, 6);
  b.set(3, 1);
  // Starting from -1 keeps a detection that never ran from passing as 0.
  int ra = -1, rb = -1;
  // ra is written on the other thread and read only after join, so it needs no lock.
  std::thread t([&] { ra = a.detect(); });
  rb = b.detect();
  t.join();
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  // The kernel table is global and shared by both handles, so it is the state that simultaneous
  // detections have in common; it must be filled afterwards.
  EXPECT_NE(mve_dist.dist1_00.load(), nullptr);
}

}  // namespace
