// Field pictures bit-exact with FFmpeg's h264 decoder: CAVLC streams of field pairs written by
// esgen (libx264 writes none), with I_PCM and intra 16x16 fields, P fields referencing fields
// of the same and the previous frame, non-reference B fields with spatial and temporal direct,
// skip runs, every partition and sub-partition, several slices and the loop filter's modes.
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

TEST_P(PaffFields, BitExactAtOneAndSeveralWorkers) {
  const auto stream = esgen_fields(GetParam().options);
  ASSERT_FALSE(stream.empty());
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 3);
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
        FieldCase{"WiderPicture", "--seed 5 --frames 7 --size 352x192 --slices 2 --deblock 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
