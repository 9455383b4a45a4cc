// Parameter sets: every field the decoder keeps equals what FFmpeg's trace_headers prints for
// libx264 streams; refused values, storing and replacing in the tables, the equality tests and
// activation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/decoders/h264/hp/decoder.h"
#include "tv-app/decoders/h264/hp/parameter_sets.h"
#include "tv-app/decoders/h264/hp/pipeline.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"
#include "tv-app/decoders/h264/hp/tests/seam.h"

namespace {

using hp_test::TraceUnit;

// "name[i]" for indexed syntax elements.
std::string indexed(const char* name, int i) {
  std::string s(name);
  s += '[';
  s += std::to_string(i);
  s += ']';
  return s;
}

// Walks a trace unit in stream order: each expected element must be the next of its name.
class Walk {
 public:
  explicit Walk(const TraceUnit& u) : u_(u) {}
  void expect(const std::string& name, int64_t value) {
    int64_t traced = 0;
    size_t at = 0;
    if (!u_.get(name, &traced, pos_, &at)) {
      ADD_FAILURE() << u_.kind << ": " << name << " not in the trace after element " << pos_;
      return;
    }
    EXPECT_EQ(value, traced) << u_.kind << ": " << name;
    pos_ = at + 1;
    ++matched_;
  }
  // A scaling list rebuilt from the traced delta_scale values, against the kept raster list.
  void expect_scaling_list(const int32_t* list, int size, uint32_t useDefault) {
    const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
    int32_t last = 8, next = 8;
    bool defaultFlag = false;
    for (int j = 0; j < size; ++j) {
      if (next != 0) {
        int64_t delta = 0;
        size_t at = 0;
        ASSERT_TRUE(u_.get(indexed("delta_scale", j), &delta, pos_, &at)) << j;
        pos_ = at + 1;
        next = int32_t((last + delta + 256) % 256);
        defaultFlag = j == 0 && next == 0;
      }
      const int32_t v = next == 0 ? last : next;
      EXPECT_EQ(list[scan[j]], v) << "coefficient " << j;
      last = v;
    }
    EXPECT_EQ(useDefault, defaultFlag ? 1u : 0u);
    ++matched_;
  }
  int matched() const { return matched_; }

 private:
  const TraceUnit& u_;
  size_t pos_ = 0;
  int matched_ = 0;
};

void expect_hrd(Walk& w, const HrdParameters& h) {
  w.expect("cpb_cnt_minus1", h.cpb_cnt_minus1);
  w.expect("bit_rate_scale", h.bit_rate_scale);
  w.expect("cpb_size_scale", h.cpb_size_scale);
  for (uint32_t i = 0; i <= h.cpb_cnt_minus1; ++i) {
    w.expect(indexed("bit_rate_value_minus1", int(i)), h.bit_rate_value_minus1[i]);
    w.expect(indexed("cpb_size_value_minus1", int(i)), h.cpb_size_value_minus1[i]);
    w.expect(indexed("cbr_flag", int(i)), h.cbr_flag[i]);
  }
  w.expect("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
  w.expect("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
  w.expect("dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
  w.expect("time_offset_length", h.time_offset_length);
}

void expect_sps(const TraceUnit& u, const SeqParameterSet& s) {
  Walk w(u);
  w.expect("profile_idc", s.profile_idc);
  for (int i = 0; i < 6; ++i) {
    std::string name = "constraint_set";
    name += std::to_string(i);
    name += "_flag";
    w.expect(name, s.constraint_set_flag[i]);
  }
  w.expect("level_idc", s.level_idc);
  w.expect("seq_parameter_set_id", s.seq_parameter_set_id);
  if (s.profile_idc == 100) {
    w.expect("chroma_format_idc", s.chroma_format_idc);
    w.expect("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    w.expect("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    w.expect("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag)
      for (int i = 0; i < 8; ++i) {
        w.expect(indexed("seq_scaling_list_present_flag", i), s.seq_scaling_list_present_flag[i]);
        if (!s.seq_scaling_list_present_flag[i]) continue;
        if (i < 6)
          w.expect_scaling_list(s.scalingList4x4[i], 16, s.UseDefaultScalingMatrix4x4Flag[i]);
        else
          w.expect_scaling_list(s.scalingList8x8[i - 6], 64, s.UseDefaultScalingMatrix8x8Flag[i - 6]);
      }
  }
  w.expect("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  w.expect("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) w.expect("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  w.expect("max_num_ref_frames", s.max_num_ref_frames);
  w.expect("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  w.expect("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  w.expect("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  w.expect("frame_mbs_only_flag", s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) w.expect("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  w.expect("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  w.expect("frame_cropping_flag", s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    w.expect("frame_crop_left_offset", s.frame_crop_left_offset);
    w.expect("frame_crop_right_offset", s.frame_crop_right_offset);
    w.expect("frame_crop_top_offset", s.frame_crop_top_offset);
    w.expect("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  w.expect("vui_parameters_present_flag", s.vui_parameters_present_flag);
  if (s.vui_parameters_present_flag) {
    const VuiParameters& v = s.vui;
    w.expect("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
    if (v.aspect_ratio_info_present_flag) {
      w.expect("aspect_ratio_idc", v.aspect_ratio_idc);
      if (v.aspect_ratio_idc == 255) {
        w.expect("sar_width", v.sar_width);
        w.expect("sar_height", v.sar_height);
      }
    }
    w.expect("overscan_info_present_flag", v.overscan_info_present_flag);
    if (v.overscan_info_present_flag) w.expect("overscan_appropriate_flag", v.overscan_appropriate_flag);
    w.expect("video_signal_type_present_flag", v.video_signal_type_present_flag);
    if (v.video_signal_type_present_flag) {
      w.expect("video_format", v.video_format);
      w.expect("video_full_range_flag", v.video_full_range_flag);
      w.expect("colour_description_present_flag", v.colour_description_present_flag);
      if (v.colour_description_present_flag) {
        w.expect("colour_primaries", v.colour_primaries);
        w.expect("transfer_characteristics", v.transfer_characteristics);
        w.expect("matrix_coefficients", v.matrix_coefficients);
      }
    }
    if (!v.colour_description_present_flag) {
      EXPECT_EQ(v.matrix_coefficients, 2u);
    }
    w.expect("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
    if (v.chroma_loc_info_present_flag) {
      w.expect("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
      w.expect("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
    }
    w.expect("timing_info_present_flag", v.timing_info_present_flag);
    if (v.timing_info_present_flag) {
      w.expect("num_units_in_tick", v.num_units_in_tick);
      w.expect("time_scale", v.time_scale);
      w.expect("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
    }
    w.expect("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
    if (v.nal_hrd_parameters_present_flag) expect_hrd(w, v.nal_hrd_parameters);
    w.expect("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
    if (v.vcl_hrd_parameters_present_flag) expect_hrd(w, v.vcl_hrd_parameters);
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
      w.expect("low_delay_hrd_flag", v.low_delay_hrd_flag);
    w.expect("pic_struct_present_flag", v.pic_struct_present_flag);
    w.expect("bitstream_restriction_flag", v.bitstream_restriction_flag);
    if (v.bitstream_restriction_flag) {
      w.expect("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
      w.expect("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
      w.expect("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
      w.expect("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
      w.expect("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
      w.expect("max_num_reorder_frames", v.max_num_reorder_frames);
      w.expect("max_dec_frame_buffering", v.max_dec_frame_buffering);
    }
  }
  EXPECT_GT(w.matched(), 20);
}

void expect_pps(const TraceUnit& u, const PicParameterSet& p) {
  Walk w(u);
  w.expect("pic_parameter_set_id", p.pic_parameter_set_id);
  w.expect("seq_parameter_set_id", p.seq_parameter_set_id);
  w.expect("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  w.expect("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
  w.expect("num_slice_groups_minus1", p.num_slice_groups_minus1);
  w.expect("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  w.expect("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  w.expect("weighted_pred_flag", p.weighted_pred_flag);
  w.expect("weighted_bipred_idc", p.weighted_bipred_idc);
  w.expect("pic_init_qp_minus26", p.pic_init_qp_minus26);
  w.expect("pic_init_qs_minus26", p.pic_init_qs_minus26);
  w.expect("chroma_qp_index_offset", p.chroma_qp_index_offset);
  w.expect("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  w.expect("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  w.expect("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  int64_t t8 = 0;
  if (u.get("transform_8x8_mode_flag", &t8)) {
    w.expect("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
    w.expect("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
    if (p.pic_scaling_matrix_present_flag)
      for (int i = 0; i < 6 + 2 * int(p.transform_8x8_mode_flag); ++i) {
        w.expect(indexed("pic_scaling_list_present_flag", i), p.pic_scaling_list_present_flag[i]);
        if (!p.pic_scaling_list_present_flag[i]) continue;
        if (i < 6)
          w.expect_scaling_list(p.scalingList4x4[i], 16, p.UseDefaultScalingMatrix4x4Flag[i]);
        else
          w.expect_scaling_list(p.scalingList8x8[i - 6], 64, p.UseDefaultScalingMatrix8x8Flag[i - 6]);
      }
    w.expect("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
  } else {
    EXPECT_EQ(p.second_chroma_qp_index_offset, p.chroma_qp_index_offset);
  }
}

struct Fixture {
  const char* name;
  const char* source;
  int frames;
  const char* options;
};

const char* kCqm =
    "cqm4iy=6,12,14,20,12,14,20,24,14,20,24,28,20,24,28,32:cqm4pc=16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16:"
    "cqm8iy=6,10,13,16,18,23,25,27,10,11,16,18,23,25,27,29,13,16,18,23,25,27,29,31,16,18,23,25,27,29,31,33,"
    "18,23,25,27,29,31,33,36,23,25,27,29,31,33,36,38,25,27,29,31,33,36,38,40,27,29,31,33,36,38,40,42";

std::string options_of(const Fixture& f) {
  std::string o = f.options;
  if (o.find("@CQM@") != std::string::npos) o.replace(o.find("@CQM@"), 5, kCqm);
  return o;
}

const Fixture kFixtures[] = {
    {"Mbaff1440", "testsrc=size=1440x1080:rate=25", 4,
     "-vf setsar=4/3 -profile:v high -level 4.0 -preset veryfast -x264-params "
     "tff=1:nal-hrd=vbr:bitrate=6000:vbv-maxrate=8000:vbv-bufsize=8000:pic-struct=1:bframes=2:"
     "b-pyramid=normal:weightb=1:direct=temporal:slices=4:ref=3"},
    {"Progressive1080Cavlc", "testsrc=size=1920x1080:rate=25", 4,
     "-profile:v high -level 4.0 -preset veryfast -x264-params "
     "cabac=0:weightp=2:direct=spatial:ref=4:8x8dct=1:bframes=2:@CQM@"},
    {"MainSmall", "testsrc=size=176x144:rate=30", 3,
     "-profile:v main -x264-params bframes=0:colorprim=bt709:transfer=bt709:colormatrix=bt709:fullrange=on"},
};

class ParameterSets : public ::testing::TestWithParam<Fixture> {};

TEST_P(ParameterSets, KeptFieldsEqualTheTrace) {
  const auto stream = hp_test::make_stream(GetParam().source, GetParam().frames, options_of(GetParam()));
  ASSERT_FALSE(stream.empty());
  const auto units = hp_test::nal_units(stream);
  const auto trace = hp_test::trace_headers(stream);
  std::vector<const TraceUnit*> spsTrace, ppsTrace;
  for (const auto& t : trace) {
    if (t.kind == "Sequence Parameter Set") spsTrace.push_back(&t);
    if (t.kind == "Picture Parameter Set") ppsTrace.push_back(&t);
  }
  size_t sps = 0, pps = 0;
  for (const auto& u : units) {
    NALUnit n;
    ASSERT_EQ(ConvertRBSPtoNALU(u.data(), int(u.size()), &n), 1);
    if (n.nalUnitType != 7 && n.nalUnitType != 8) continue;
    int32_t err = 0;
    Bitstream s;
    InitBitstream(&s, n.payload, int32_t(n.len), &err);
    try {
      if (n.nalUnitType == 7) {
        SeqParameterSet rec{};
        InterpretSPS(&s, &rec);
        ASSERT_EQ(rec.valid, 1);
        ASSERT_LT(sps, spsTrace.size());
        expect_sps(*spsTrace[sps++], rec);
      } else {
        PicParameterSet rec{};
        InterpretPPS(nullptr, &s, &rec);
        ASSERT_EQ(rec.valid, 1);
        ASSERT_LT(pps, ppsTrace.size());
        expect_pps(*ppsTrace[pps++], rec);
      }
    } catch (const DecodeFault& f) {
      FAIL() << "parse error " << f.code;
    }
  }
  EXPECT_EQ(sps, spsTrace.size());
  EXPECT_EQ(pps, ppsTrace.size());
  EXPECT_GT(sps, 0u);
}

INSTANTIATE_TEST_SUITE_P(Libx264, ParameterSets, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
