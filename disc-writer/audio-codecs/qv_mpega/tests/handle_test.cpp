// The MAF_ handle: its items, its detection, its buffering of encode calls, its decoder's
// sync search and its resample job, as the disc writer's audio filters call them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/mie_buffering.h"
#include "disc-writer/audio-codecs/qv_mpega/qv_mpega.h"
#include "disc-writer/audio-codecs/qv_mpega/tests/mpa_test_support.h"

namespace {

using mpa_test::Item;

// Drives the MAF_ handle through its life: create, set items, detect, convert, read counters,
// delete. Most tests let make_handle do the first three from a list of items, then pass blocks to
// MAF_convert and check its result code and output size. The detected job, encode, decode or
// resample, decides what a short, empty or oversized block means. The last two tests go below the
// handle to the buffering that turns blocks of differing lengths into pieces of the size asked
// for.
struct SetCase {
  unsigned long item;
  unsigned long value;
  int32_t result;
};

TEST(MpegAudioHandle, ItemsAcceptedAndRefused) {
  // Setting a rate does not judge it (12345 Hz is accepted); detection does that later. The wide
  // values need a 64-bit unsigned long: MAF_MODE takes 0x100000000, whose low 32 bits are 0, while
  // MAF_INPUT_CHANNEL refuses 0x100000001 although its low 32 bits are 1.
  const SetCase cases[] = {
      {MAF_INPUT_FREQ_HZ, 12345, 0},     {MAF_INPUT_CHANNEL, 2, 0},        {MAF_INPUT_CHANNEL, 3, 1},
      {MAF_INPUT_CHANNEL, 0, 1},         {MAF_INPUT_FORMAT, 2, 0},         {MAF_INPUT_FORMAT, 3, 1},
      {MAF_OUTPUT_FORMAT, 3, 1},         {MAF_EMPHASIS, 3, 0},             {MAF_EMPHASIS, 2, 1},
      {MAF_COPYRIGHT, 2, 1},             {MAF_ORIGINAL, 1, 0},             {MAF_ERROR_PROTECTION, 2, 1},
      {MAF_FRAME_COUNT, 0, 1},           {MAF_INPUT_DATA_SIZE, 0, 1},      {MAF_INPUT_DATA_SIZE, 0x7FFFFFFF, 0},
      {MAF_INPUT_DATA_SIZE, 0x80000000, 1}, {MAF_INPUT_8BIT, 2, 1},        {MAF_LOWPASS_FILTER, 7, 0},
      {MAF_LOWPASS_FILTER, 8, 1},        {MAF_SYNC_ERROR_COUNT, 0, 1},     {MAF_VERSION, 0, 1},
      {MAF_INPUT_BYTE_SWAP, 2, 1},       {MAF_MODE, 3, 0},                 {MAF_MODE, 4, 1},
      {MAF_MODE, 0x100000000ul, 0},      {19, 0, 1},                       {0, 0, 1},
      {MAF_INPUT_CHANNEL, 0x100000001ul, 1},
  };
  for (const SetCase& c : cases) {
    // A new handle for each row, so no row depends on items set before it.
    MafHandle* h = nullptr;
    ASSERT_EQ(MAF_createHandle(&h), 0);
    EXPECT_EQ(MAF_setConfigure(h, c.item, c.value, nullptr), c.result) << "item " << c.item << " value " << c.value;
    MAF_deleteHandle(h);
  }
  EXPECT_EQ(MAF_setConfigure(nullptr, MAF_INPUT_FREQ_HZ, 1, nullptr), 2);
  // Any item after detection is refused.
  MafHandle* h = mpa_test::make_handle({{MAF_INPUT_FORMAT, 1}});
  ASSERT_NE(h, nullptr);
  // The value itself is a valid one; the refusal comes from the handle's state.
  EXPECT_EQ(MAF_setConfigure(h, MAF_INPUT_FREQ_HZ, 48000, nullptr), 1);
  MAF_deleteHandle(h);
}

TEST(MpegAudioHandle, ReadsItems) {
  unsigned long v = 0, v2 = 0;
  // The version can be read without a handle; other items then give 9.
  EXPECT_EQ(MAF_getConfigure(nullptr, MAF_VERSION, &v, nullptr), 0);
  EXPECT_EQ(v, 0x9000303ul);
  EXPECT_EQ(MAF_getConfigure(nullptr, MAF_INPUT_FREQ_HZ, &v, nullptr), 9);
  MafHandle* h = nullptr;
  ASSERT_EQ(MAF_createHandle(&h), 0);
  // Before detection the handle answers 9 to reads and conversions alike, though it exists.
  EXPECT_EQ(MAF_getConfigure(h, MAF_INPUT_FREQ_HZ, &v, nullptr), 9) << "not yet detected";
  EXPECT_EQ(MAF_convert(h, nullptr, 0, nullptr, &v), 9);
  MAF_deleteHandle(h);
  h = mpa_test::make_handle({{MAF_INPUT_FORMAT, 1}, {MAF_EMPHASIS, 1}});
  ASSERT_NE(h, nullptr);
  // For this item the value passed in is an index, 0 for bytes skipped and 1 for sync losses, and
  // the count comes back through the second pointer. Index 2 does not exist.
  v = 2;
  EXPECT_EQ(MAF_getConfigure(h, MAF_SYNC_ERROR_COUNT, &v, &v2), 1);
  v = 1;
  EXPECT_EQ(MAF_getConfigure(h, MAF_SYNC_ERROR_COUNT, &v, &v2), 0);
  EXPECT_EQ(MAF_getConfigure(h, MAF_MODE, &v, nullptr), 1);
  EXPECT_EQ(MAF_getConfigure(h, MAF_INPUT_DATA_SIZE, &v, nullptr), 0);
  EXPECT_EQ(v, 8192u) << "raised for decoding";
  EXPECT_EQ(MAF_getConfigure(h, MAF_EMPHASIS, &v, nullptr), 0);
  EXPECT_EQ(v, 1u);
  // Release ends the configuration but not the handle: reads give 9 again, and MAF_deleteHandle
  // must still be called.
  EXPECT_EQ(MAF_releaseConfigure(h), 0);
  EXPECT_EQ(MAF_getConfigure(h, MAF_INPUT_DATA_SIZE, &v, nullptr), 9);
  EXPECT_EQ(MAF_deleteHandle(h), 0);
  // Null is an error to delete (9) but not to release (0).
  EXPECT_EQ(MAF_deleteHandle(nullptr), 9);
  EXPECT_EQ(MAF_releaseConfigure(nullptr), 0);
}

// One job to detect: the items to set, in order, and the code that detection must return.
struct DetectCase {
  const char* what;
  std::vector<Item> items;
  int32_t result;
};

TEST(MpegAudioHandle, DetectionRefusals) {
  const std::vector<Item> enc = {{MAF_INPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FORMAT, 2}};
  // Puts the row's items after the base ones, so a row may list an item twice: the 44.1 to 48 kHz
  // row has input rate 48000 and then 44100.
  auto with = [&](std::vector<Item> more) {
    std::vector<Item> v = enc;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const DetectCase cases[] = {
      {"two channels at 32 kbit/s", with({{MAF_INPUT_CHANNEL, 2}, {MAF_OUTPUT_RATE_KBPS, 32}}), 0},
      {"one channel at 224 kbit/s", with({{MAF_INPUT_CHANNEL, 1}, {MAF_OUTPUT_RATE_KBPS, 224}}), 1},
      {"one channel at 192 kbit/s", with({{MAF_INPUT_CHANNEL, 1}, {MAF_MODE, 3}, {MAF_OUTPUT_RATE_KBPS, 192}}), 0},
      {"joint stereo encode", with({{MAF_INPUT_CHANNEL, 2}, {MAF_MODE, 1}}), 1},
      {"mono mode with two channels", with({{MAF_INPUT_CHANNEL, 2}, {MAF_MODE, 3}}), 1},
      {"stereo mode with one channel", with({{MAF_INPUT_CHANNEL, 1}, {MAF_MODE, 0}}), 1},
      {"no input rate", {{MAF_OUTPUT_FORMAT, 2}}, 8},
      {"output rate 22050", with({{MAF_OUTPUT_FREQ_HZ, 22050}}), 8},
      {"resampled encode 44.1 to 48", with({{MAF_INPUT_FREQ_HZ, 44100}, {MAF_OUTPUT_FREQ_HZ, 48000}}), 0},
      {"resampled encode at twice the output rate",
       {{MAF_INPUT_FREQ_HZ, 96000}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FORMAT, 2}}, 1},
      {"resampled frame past the conversion area",
       {{MAF_INPUT_FREQ_HZ, 1000}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FORMAT, 2}}, 1},
      {"decode with another output rate", {{MAF_INPUT_FORMAT, 1}, {MAF_OUTPUT_FREQ_HZ, 48000}}, 4},
      {"formats 2 to 0", {{MAF_INPUT_FORMAT, 2}}, 4},
      {"formats 0 to 1", {{MAF_OUTPUT_FORMAT, 1}}, 4},
      {"resample from 3999 Hz", {{MAF_INPUT_FREQ_HZ, 3999}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_INPUT_CHANNEL, 1}}, 1},
      {"resample without channels", {{MAF_INPUT_FREQ_HZ, 44100}, {MAF_OUTPUT_FREQ_HZ, 48000}}, 1},
      {"resample to 0 Hz", {{MAF_INPUT_FREQ_HZ, 44100}, {MAF_INPUT_CHANNEL, 1}}, 1},
      {"copy at equal rates", {{MAF_INPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FREQ_HZ, 48000}}, 0},
  };
  for (const DetectCase& c : cases) {
    // Starts at -1, which no row expects, so a result that was not filled in shows up as a
    // failure.
    int32_t r = -1;
    MafHandle* h = mpa_test::make_handle(c.items, &r);
    EXPECT_EQ(r, c.result) << c.what;
    // A refused job may leave no handle to delete.
    if (h) MAF_deleteHandle(h);
  }
  // The bit rate unset gives 128 kbit/s frames (417/418 bytes at 44.1 kHz, 384 at 48 kHz).
  MafHandle* h = mpa_test::make_handle(enc);
  ASSERT_NE(h, nullptr);
  unsigned long kbps = 0, ch = 0, size = 0;
  MAF_getConfigure(h, MAF_OUTPUT_RATE_KBPS, &kbps, nullptr);
  MAF_getConfigure(h, MAF_INPUT_CHANNEL, &ch, nullptr);
  MAF_getConfigure(h, MAF_INPUT_DATA_SIZE, &size, nullptr);
  EXPECT_EQ(kbps, 128u);
  EXPECT_EQ(ch, 2u);
  // 1152 sample frames of two channels and 2 bytes: 4608 bytes.
  EXPECT_EQ(size, 4608u) << "raised to one input frame";
  const auto pcm = mpa_test::music_like(48000, 2, 1152, 1);
  const auto stream = mpa_test::encode_stream(h, pcm, 4608);
  // 144 * 128000 / 48000 = 384, one frame at the default rate.
  EXPECT_EQ(stream.size(), 384u);
  MAF_deleteHandle(h);
}

// Encode calls as the MPEG-1 audio filter makes them, and the end of a stream.
TEST(MpegAudioHandle, EncodeCallsAndStreamEnd) {
  MafHandle* h = mpa_test::encode_handle(48000, 2, 0, 192, 1);
  ASSERT_NE(h, nullptr);
  const auto pcm = mpa_test::music_like(48000, 2, 1152 * 4, 2);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  std::vector<uint8_t> area(11520);
  unsigned long out = 0, count = 0;
  for (int i = 0; i < 3; ++i) {
    // 4608 bytes are exactly one input frame, so nothing is carried over to the next call.
    ASSERT_EQ(MAF_convert(h, bytes + 4608 * i, 4608, area.data(), &out), 0);
    EXPECT_EQ(out, 576u) << "one frame per call at 192 kbit/s";
  }
  // A short call gives nothing and is kept; with the rest of the frame it gives one frame.
  ASSERT_EQ(MAF_convert(h, bytes + 4608 * 3, 1000, area.data(), &out), 0);
  EXPECT_EQ(out, 0u);
  // 1000 bytes kept and 3608 new ones make up 4608.
  ASSERT_EQ(MAF_convert(h, bytes + 4608 * 3 + 1000, 3608, area.data(), &out), 0);
  EXPECT_EQ(out, 576u);
  // Leaves 100 bytes in the handle for the end of the stream to flush.
  ASSERT_EQ(MAF_convert(h, bytes, 100, area.data(), &out), 0);
  // The end of the stream: the kept partial frame zero-padded, then nothing.
  ASSERT_EQ(MAF_convert(h, nullptr, 0, area.data(), &out), 0);
  EXPECT_EQ(out, 576u);
  ASSERT_EQ(MAF_convert(h, nullptr, 0, area.data(), &out), 0);
  EXPECT_EQ(out, 0u) << "the stream has ended";
  MAF_getConfigure(h, MAF_FRAME_COUNT, &count, nullptr);
  // Three whole calls, the frame joined from two calls and the padded last one.
  EXPECT_EQ(count, 5u);
  MAF_deleteHandle(h);

  // A stream that never held a whole frame.
  h = mpa_test::encode_handle(48000, 2, 0, 192, 1);
  ASSERT_EQ(MAF_convert(h, bytes, 100, area.data(), &out), 0);
  // 100 bytes alone are not padded out as they were above: with no whole frame before them, the
  // end of the stream returns 10 and writes nothing.
  EXPECT_EQ(MAF_convert(h, nullptr, 0, area.data(), &out), 10);
  EXPECT_EQ(out, 0u);
  // A block above the input data size.
  EXPECT_EQ(MAF_convert(h, bytes, 4609, area.data(), &out), 7);
  MAF_deleteHandle(h);

  // An exact end gives nothing more (the handle's empty block takes no piece).
  h = mpa_test::encode_handle(48000, 1, 3, 96, 1);
  // 2304 bytes are a whole input frame of one channel, so nothing is left to pad when the end
  // comes.
  ASSERT_EQ(MAF_convert(h, bytes, 2304, area.data(), &out), 0);
  EXPECT_EQ(out, 288u);
  ASSERT_EQ(MAF_convert(h, nullptr, 0, area.data(), &out), 0);
  EXPECT_EQ(out, 0u);
  MAF_deleteHandle(h);
}

// A resampled encode job (44.1 kHz PCM to 48 kHz frames) keeps the stream's length.
TEST(MpegAudioHandle, ResampledEncodeKeepsLength) {
  MafHandle* h = mpa_test::make_handle({{MAF_INPUT_FREQ_HZ, 44100}, {MAF_OUTPUT_FREQ_HZ, 48000},
                                        {MAF_INPUT_CHANNEL, 2}, {MAF_OUTPUT_FORMAT, 2},
                                        {MAF_OUTPUT_RATE_KBPS, 192}, {MAF_ERROR_PROTECTION, 1}});
  ASSERT_NE(h, nullptr);
  const int frames = 44100;  // one second
  const auto pcm = mpa_test::music_like(44100, 2, frames, 3);
  const auto stream = mpa_test::encode_stream(h, pcm, 4608);
  MAF_deleteHandle(h);
  const auto parsed = mpa_test::parse_layer2(stream);
  ASSERT_FALSE(parsed.empty());
  // 192 kbit/s at 48 kHz gives 576 bytes without padding, so a different total would mean a
  // partial frame or stray bytes.
  EXPECT_EQ(parsed.size() * 576, stream.size()) << "whole 48 kHz frames";
  const double seconds = parsed.size() * 1152.0 / 48000;
  // Frames are whole, so the length may miss one second by up to a frame, 24 ms. One second is
  // 48000 / 1152 = 41.67 frames; 42 of them last 1.008 s. The 1e-9 allows for floating-point error
  // at the limit.
  EXPECT_NEAR(seconds, 1.0, 1152.0 / 48000 + 1e-9);
}

// Frames for the decoder's sync tests: 48 kHz stereo at 192 and 256 kbit/s.
std::vector<uint8_t> frames_at(int kbps, int count) {
  return mpa_test::encode_pcm(mpa_test::music_like(48000, 2, 1152 * count, 4), 48000, 2, 0, kbps, 1);
}

TEST(MpegAudioHandle, DecoderSyncSearch) {
  const auto good = frames_at(192, 3);
  ASSERT_EQ(good.size(), 576u * 3);
  // A stream that begins with other bytes: the first four are one sync loss, the search then
  // takes byte by byte (counting the header it finds, not the four first refused).
  std::vector<uint8_t> s = {1, 2, 3, 4, 5, 6, 7};
  s.insert(s.end(), good.begin(), good.end());
  // Decodes in with one MAF_convert call for each entry of calls, where an entry is that call's
  // byte count. Returns the PCM bytes and hands back the two sync counters, which have to be read
  // before the handle is deleted.
  auto decode_counts = [](const std::vector<uint8_t>& in, unsigned long& skipped, unsigned long& losses,
                          std::vector<unsigned long> calls) {
    MafHandle* h = mpa_test::make_handle({{MAF_INPUT_FORMAT, 1}});
    std::vector<uint8_t> area(48 * (8192 + 1728));
    unsigned long total = 0, pos = 0, out = 0;
    for (unsigned long n : calls) {
      // Stray bytes are no error of the call: they show in the counters, and the result stays 0.
      EXPECT_EQ(MAF_convert(h, in.data() + pos, n, area.data(), &out), 0);
      total += out;
      pos += n;
    }
    unsigned long idx = 0;
    MAF_getConfigure(h, MAF_SYNC_ERROR_COUNT, &idx, &skipped);
    idx = 1;
    MAF_getConfigure(h, MAF_SYNC_ERROR_COUNT, &idx, &losses);
    MAF_deleteHandle(h);
    return total;
  };
  unsigned long skipped = 0, losses = 0;
  EXPECT_EQ(decode_counts(s, skipped, losses, {s.size()}), 3u * 1152 * 4);
  // The first four bytes are refused together and not counted. Then come 5, 6 and 7, and the four
  // header bytes that end the search: 3 + 4 = 7.
  EXPECT_EQ(skipped, 7u) << "bytes 5 to 7, then the header";
  EXPECT_EQ(losses, 1u);

  // After the first frame a candidate with another bit-rate index is passed over.
  const auto other = frames_at(256, 1);
  // The layout is a good frame, four stray bytes, a 768-byte frame at 256 kbit/s, then two more
  // good frames.
  std::vector<uint8_t> t(good.begin(), good.begin() + 576);
  t.insert(t.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  t.insert(t.end(), other.begin(), other.end());
  t.insert(t.end(), good.begin() + 576, good.end());
  EXPECT_EQ(decode_counts(t, skipped, losses, {t.size()}), 3u * 1152 * 4) << "the 256 kbit/s frame is skipped";
  EXPECT_EQ(losses, 1u);
  // The four stray bytes are the refused header and are not counted. The search then passes 768
  // bytes and the 4 of the next matching header, 772 in all.
  EXPECT_EQ(skipped, other.size() + 4u) << "every byte up to and with the next 192 kbit/s header";

  // A frame longer than the bytes at hand is finished by the next call, its header read once.
  unsigned long total = decode_counts(good, skipped, losses, {300, 600, 300, 528});
  EXPECT_EQ(total, 3u * 1152 * 4);
  EXPECT_EQ(losses, 0u);
  EXPECT_EQ(skipped, 0u);
}

TEST(MpegAudioHandle, ResampleJobBlocks) {
  MafHandle* h = mpa_test::make_handle({{MAF_INPUT_FREQ_HZ, 44100}, {MAF_OUTPUT_FREQ_HZ, 48000},
                                        {MAF_INPUT_CHANNEL, 1}, {MAF_INPUT_DATA_SIZE, 2048}});
  ASSERT_NE(h, nullptr);
  // A value that no conversion here gives, so an untouched output size can be told from one set to
  // 0.
  unsigned long out = 12345;
  uint8_t area[64];
  EXPECT_EQ(MAF_convert(h, area, 0, area, &out), 0);
  EXPECT_EQ(out, 12345u) << "an empty block leaves the output size untouched";
  // Any block length (the input data size plays no part).
  std::vector<int16_t> pcm = mpa_test::tone(44100, 20000, 1000, 8000);
  std::vector<uint8_t> big(30000 * 2);
  // 40000 bytes in one call, far above the input data size of 2048 set on this handle.
  ASSERT_EQ(MAF_convert(h, reinterpret_cast<uint8_t*>(pcm.data()), pcm.size() * 2, big.data(), &out), 0);
  // Output k sits at input position k * 44100 / 48000 and needs the input sample after it. With
  // 20000 samples the position must stay below 19999, so k runs from 0 to 21767: 21768 samples of
  // 2 bytes.
  EXPECT_EQ(out, 2u * 21768);
  MAF_deleteHandle(h);
  // Equal rates copy the block.
  h = mpa_test::make_handle({{MAF_INPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_INPUT_CHANNEL, 1}});
  ASSERT_EQ(MAF_convert(h, reinterpret_cast<uint8_t*>(pcm.data()), 200, big.data(), &out), 0);
  EXPECT_EQ(out, 200u);
  EXPECT_EQ(std::memcmp(big.data(), pcm.data(), 200), 0);
  MAF_deleteHandle(h);
}

TEST(MpegAudioHandle, EightBitInput) {
  // 8-bit input becomes (b * 256) ^ 0x8000; a low-pass filter saturates at the 16-bit range.
  MafHandle* h = mpa_test::make_handle({{MAF_INPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FREQ_HZ, 48000},
                                        {MAF_INPUT_CHANNEL, 1}, {MAF_INPUT_8BIT, 1}, {MAF_INPUT_DATA_SIZE, 100}});
  ASSERT_NE(h, nullptr);
  uint8_t in[3] = {0x00, 0x80, 0xFF};
  int16_t out[3];
  unsigned long size = 0;
  // 51 bytes widen to 102, over the limit of 100. The array holds 3 bytes, so the refusal has to
  // come before the input is read.
  EXPECT_EQ(MAF_convert(h, in, 51, reinterpret_cast<uint8_t*>(out), &size), 7) << "above half the input data size";
  ASSERT_EQ(MAF_convert(h, in, 3, reinterpret_cast<uint8_t*>(out), &size), 0);
  EXPECT_EQ(size, 6u);
  // 0x00 becomes 0x8000. Below it, 0x80 gives 0x8000 ^ 0x8000 = 0 and 0xFF gives 0xFF00 ^ 0x8000 =
  // 0x7F00 = 32512, so full scale is not quite reached upwards.
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 32512);
  MAF_deleteHandle(h);
  h = mpa_test::make_handle({{MAF_INPUT_FREQ_HZ, 48000}, {MAF_OUTPUT_FREQ_HZ, 48000}, {MAF_INPUT_CHANNEL, 1},
                             {MAF_INPUT_8BIT, 1}, {MAF_LOWPASS_FILTER, 1}, {MAF_INPUT_DATA_SIZE, 200}});
  std::vector<uint8_t> square(100);
  // Runs of 20 samples at the lowest and the highest value, so every edge is a step of 65280. The
  // 100 bytes are exactly half the input data size of 200.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 0xFF : 0x00;
  std::vector<int16_t> filtered(100);
  ASSERT_EQ(MAF_convert(h, square.data(), square.size(), reinterpret_cast<uint8_t*>(filtered.data()), &size), 0);
  bool clipped = false;
  for (int16_t v : filtered) clipped |= v == 32767 || v == -32768;
  EXPECT_TRUE(clipped) << "the overshoot of a full-scale step saturates instead of wrapping";
  // The filter spreads a step over several samples, which keeps neighbours within 40000, whereas a
  // wrapped value would jump by about 65536. The subtraction is done in int and cannot overflow.
  for (size_t i = 1; i < filtered.size(); ++i)
    EXPECT_LT(std::abs(filtered[i] - filtered[i - 1]), 40000) << "no wrap at " << i;
  MAF_deleteHandle(h);
}

// The buffering's contracts stop the program with the broken expression.
TEST(MpegAudioHandleDeathTest, BufferingContracts) {
  // The dying statements run in a child process, so the parent's buffering keeps its state from
  // one check to the next.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MieBuffering* b = nullptr;
  ASSERT_EQ(MIE_bufferingInit(&b, 16), 0);
  uint8_t block[16] = {};
  const uint8_t* p = nullptr;
  // No block is lent yet, and a piece can be taken only between lock and unlock.
  EXPECT_DEATH(MIE_bufferingGet(b, 4, &p), "id->inPtr");
  EXPECT_DEATH(MIE_bufferingLock(b, block, 17), "inSize <= id->maxSize");
  // This lock takes effect in the parent; the two checks below need a block that is still lent.
  MIE_bufferingLock(b, block, 8);
  EXPECT_DEATH(MIE_bufferingLock(b, block, 8), "!id->inPtr");
  // The limits differ: a block may be as long as the size given to init, here 16, but a piece must
  // be shorter, so 15 is the most that can be asked for.
  EXPECT_DEATH(MIE_bufferingGet(b, 16, &p), "outSize < id->maxSize");
  MIE_bufferingUnlock(b);
  MIE_bufferingTerm(b);
  // MAF_convert stops the program on a null handle, unlike MAF_getConfigure and MAF_deleteHandle,
  // which return 9.
  EXPECT_DEATH(MAF_convert(nullptr, block, 1, block, nullptr), "mpeg");
}

// Pieces inside the lent block are handed out in place; pieces across blocks from the store.
TEST(MpegAudioHandle, BufferingPieces) {
  MieBuffering* b = nullptr;
  ASSERT_EQ(MIE_bufferingInit(&b, 16), 0);
  uint8_t one[10], two[10];
  // Together the two blocks hold 0 to 19, so a byte's value is its position in the stream and a
  // lost or repeated one shows at once.
  for (int i = 0; i < 10; ++i) one[i] = static_cast<uint8_t>(i), two[i] = static_cast<uint8_t>(10 + i);
  const uint8_t* p = nullptr;
  MIE_bufferingLock(b, one, 10);
  EXPECT_EQ(MIE_bufferingGet(b, 4, &p), 4u);
  EXPECT_EQ(p, one) << "in place";
  EXPECT_EQ(MIE_bufferingGet(b, 4, &p), 4u);
  EXPECT_EQ(p, one + 4);
  MIE_bufferingUnlock(b);
  // Of the first block, 8 and 9 were not taken. They stay counted after the unlock and come first
  // in the next piece.
  EXPECT_EQ(MIE_bufferingGetSize(b), 2u);
  MIE_bufferingLock(b, two, 10);
  EXPECT_EQ(MIE_bufferingGet(b, 5, &p), 5u);
  // Two bytes kept from the first block and three from the second, joined into one run.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(MIE_bufferingGet(b, 15, &p), 7u) << "fewer than asked: all there is";
  // Of the 12 bytes on hand 5 are gone, so 13 to 19 remain and the seventh is 19.
  EXPECT_EQ(p[6], 19);
  MIE_bufferingUnlock(b);
  EXPECT_EQ(MIE_bufferingGetSize(b), 0u);
  MIE_bufferingTerm(b);
}

}  // namespace
