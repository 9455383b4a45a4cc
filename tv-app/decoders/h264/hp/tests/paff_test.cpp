// Field pictures bit-exact with FFmpeg's h264 decoder: CAVLC streams of field pairs written by
// esgen (libx264 writes none), with I_PCM and intra 16x16 fields, P fields referencing fields
// of the same and the previous frame, non-reference B fields with spatial and temporal direct,
// skip runs, every partition and sub-partition, several slices and the loop filter's modes;
// and streams mixing frame pictures (plain or MBAFF) with field pairs, whose B pictures take a
// co-located picture coded the other way (a field over a frame, a frame over a field pair) in
// both direct modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testing/testing.h"
#include "tv-app/decoders/h264/hp/tests/decode_compare.h"

namespace {

std::vector<uint8_t> esgen_fields(const std::string& options) {
  const std::string out = quarn::testing::home() + "/fields.264";
  int status = -1;
  const std::string cmd = "'" + quarn::testing::bin_dir() + "/esgen' h264-fields '" + out + "' " + options;
  quarn::testing::command_output(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;
  return quarn::testing::read_bytes(out);
}

struct FieldCase {
  const char* name;
  const char* options;
};

class PaffFields : public ::testing::TestWithParam<FieldCase> {};

// Every frame against FFmpeg's, in count and order. FFmpeg keeps its own timestamps
// (passthrough): a frame picture after field pairs would otherwise be duplicated by its
// constant-rate output.
void expect_matches_ffmpeg(const std::vector<uint8_t>& stream, uint32_t workers) {
  const std::vector<uint8_t> ref = hp_test::reference(stream, "-vsync passthrough");
  ASSERT_FALSE(ref.empty());
  const hp_test::Frames got = hp_test::decode(stream, workers);
  EXPECT_EQ(got.refused, 0);
  EXPECT_EQ(got.broken, 0);
  ASSERT_FALSE(got.frames.empty());
  const size_t frameSize = size_t(got.width) * size_t(got.height) * 3 / 2;
  ASSERT_EQ(ref.size(), frameSize * got.frames.size());
  for (size_t i = 0; i < got.frames.size(); ++i) {
    ASSERT_EQ(got.frames[i].size(), frameSize);
    size_t first = 0;
    while (first < frameSize && got.frames[i][first] == ref[i * frameSize + first]) ++first;
    EXPECT_EQ(first, frameSize) << "frame " << i << " differs first at byte " << first;
  }
}

TEST_P(PaffFields, BitExactAtOneAndSeveralWorkers) {
  const auto stream = esgen_fields(GetParam().options);
  ASSERT_FALSE(stream.empty());
  expect_matches_ffmpeg(stream, 1);
  expect_matches_ffmpeg(stream, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PaffFields,
    ::testing::Values(
        // An even frame count ends on a P frame after the last B frame.
        FieldCase{"OneSliceUnfiltered", "--seed 1 --frames 8 --deblock 1"},
        FieldCase{"OneSliceFiltered", "--seed 2 --frames 9 --deblock 0"},
        // Slice edges inside the fields: neighbours unavailable across them, filtered across
        // them or not (idc 2). With idc 2, FFmpeg 5.1 predicts field macroblocks from the
        // filtered top-left sample (it looks for that neighbour's slice in the other field's
        // rows), so that stream leaves out the plane modes, the only ones reading it.
        FieldCase{"ThreeSlicesFiltered", "--seed 3 --frames 9 --slices 3 --deblock 0"},
        FieldCase{"TwoSlicesNotAcrossEdges", "--seed 4 --frames 7 --slices 2 --deblock 2 --plane 0"},
        FieldCase{"WiderPicture", "--seed 5 --frames 7 --size 352x192 --slices 2 --deblock 0"},
        // Frame pictures among the field pairs: nine frames give the four B pictures that pair
        // field and frame coding with each direct mode; then more of them, with slices.
        FieldCase{"MixedFramesAndFields", "--mixed 1 --seed 1 --frames 9 --deblock 0"},
        FieldCase{"MixedSlicesLonger", "--mixed 1 --seed 6 --frames 13 --slices 2 --deblock 0 --size 320x224"},
        // The frame pictures as MBAFF frames: field pictures over their frame and field pairs,
        // MBAFF B frames over field pairs.
        FieldCase{"MixedMbaffFrames", "--mixed 2 --seed 2 --frames 13 --slices 2 --deblock 0"},
        // P field pairs shown bottom first: the frames over them take the second field, whose
        // blocks refer to the first field of the same pair, reached in list 0 through its frame.
        FieldCase{"MixedBottomFieldFirst", "--mixed 2 --bottom-first 1 --seed 3 --frames 13 --deblock 0"},
        FieldCase{"PlainFramesBottomFieldFirst", "--mixed 1 --bottom-first 1 --seed 4 --frames 13 --slices 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures large enough that one is still reconstructed band by band while those predicting
// from it run on other workers: fields waiting for the rows of fields (of the same frame and
// of earlier ones), of frames' field views and of frames made of two fields, and frames for
// the rows of fields, plain and MBAFF, at six workers.
TEST(PaffFieldsLarge, ReadWhileTheirReferencesAreReconstructed) {
  for (const char* options : {"--mixed 2 --seed 7 --frames 13 --size 720x576 --slices 2 --deblock 0",
                              "--mixed 1 --bottom-first 1 --seed 8 --frames 13 --size 720x576"}) {
    SCOPED_TRACE(options);
    const auto stream = esgen_fields(options);
    ASSERT_FALSE(stream.empty());
    expect_matches_ffmpeg(stream, 6);
  }
}

}  // namespace
