// Records of the parameter sets as the decoder keeps them: sequence, picture and subset
// sequence parameter sets with their VUI and HRD blocks. Syntax elements keep the standard's
// names; every count that sizes an array has been checked against its limit when it was read.
#pragma once

#include <stdint.h>

#include <vector>

struct HrdParameters {
  uint32_t cpb_cnt_minus1;
  uint32_t bit_rate_scale;
  uint32_t cpb_size_scale;
  uint32_t bit_rate_value_minus1[32];
  uint32_t cpb_size_value_minus1[32];
  uint32_t cbr_flag[32];
  uint32_t initial_cpb_removal_delay_length_minus1;
  uint32_t cpb_removal_delay_length_minus1;
  uint32_t dpb_output_delay_length_minus1;
  uint32_t time_offset_length;
};

struct VuiParameters {
  uint32_t aspect_ratio_info_present_flag, aspect_ratio_idc, sar_width, sar_height;
  uint32_t overscan_info_present_flag, overscan_appropriate_flag;
  uint32_t video_signal_type_present_flag, video_format, video_full_range_flag;
  uint32_t colour_description_present_flag, colour_primaries, transfer_characteristics, matrix_coefficients;
  uint32_t chroma_loc_info_present_flag, chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field;
  uint32_t timing_info_present_flag, num_units_in_tick, time_scale, fixed_frame_rate_flag;
  uint32_t nal_hrd_parameters_present_flag;
  HrdParameters nal_hrd_parameters;
  uint32_t vcl_hrd_parameters_present_flag;
  HrdParameters vcl_hrd_parameters;
  uint32_t low_delay_hrd_flag, pic_struct_present_flag;
  uint32_t bitstream_restriction_flag, motion_vectors_over_pic_boundaries_flag, max_bytes_per_pic_denom,
      max_bits_per_mb_denom, log2_max_mv_length_vertical, log2_max_mv_length_horizontal, max_num_reorder_frames,
      max_dec_frame_buffering;
};

struct SeqParameterSet {
  int32_t valid;
  uint32_t profile_idc;
  uint32_t constraint_set_flag[6];
  uint32_t level_idc;
  uint32_t seq_parameter_set_id;
  uint32_t chroma_format_idc;
  uint32_t seq_scaling_matrix_present_flag;
  uint32_t seq_scaling_list_present_flag[8];
  int32_t scalingList4x4[6][16];  // raster order
  int32_t scalingList8x8[2][64];
  uint32_t UseDefaultScalingMatrix4x4Flag[6];
  uint32_t UseDefaultScalingMatrix8x8Flag[2];
  uint32_t bit_depth_luma_minus8, bit_depth_chroma_minus8;
  uint32_t log2_max_frame_num_minus4;
  uint32_t pic_order_cnt_type;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  uint32_t max_num_ref_frames;
  uint32_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1, pic_height_in_map_units_minus1;
  uint32_t frame_mbs_only_flag, mb_adaptive_frame_field_flag, direct_8x8_inference_flag;
  uint32_t frame_cropping_flag;
  uint32_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  uint32_t vui_parameters_present_flag;
  VuiParameters vui;
};

struct PicParameterSet {
  int32_t valid;
  uint32_t pic_parameter_set_id;
  uint32_t seq_parameter_set_id;
  uint32_t entropy_coding_mode_flag;
  uint32_t transform_8x8_mode_flag;
  uint32_t pic_scaling_matrix_present_flag;
  uint32_t pic_scaling_list_present_flag[8];
  int32_t scalingList4x4[6][16];
  int32_t scalingList8x8[2][64];
  uint32_t UseDefaultScalingMatrix4x4Flag[6];
  uint32_t UseDefaultScalingMatrix8x8Flag[2];
  uint32_t bottom_field_pic_order_in_frame_present_flag;
  uint32_t num_slice_groups_minus1;  // always 0: slice groups are refused
  uint32_t num_ref_idx_l0_default_active_minus1, num_ref_idx_l1_default_active_minus1;
  uint32_t weighted_pred_flag, weighted_bipred_idc;
  int32_t pic_init_qp_minus26, pic_init_qs_minus26;
  int32_t chroma_qp_index_offset, second_chroma_qp_index_offset;
  uint32_t deblocking_filter_control_present_flag;
  uint32_t constrained_intra_pred_flag;
  uint32_t redundant_pic_cnt_present_flag;  // always 0
};

struct MvcOperationPoint {
  uint32_t vui_mvc_temporal_id;
  uint32_t vui_mvc_num_target_output_views_minus1;
  std::vector<uint32_t> vui_mvc_view_id;
  uint32_t vui_mvc_timing_info_present_flag, vui_mvc_num_units_in_tick, vui_mvc_time_scale,
      vui_mvc_fixed_frame_rate_flag;
  uint32_t vui_mvc_nal_hrd_parameters_present_flag;
  HrdParameters vui_mvc_nal_hrd_parameters;
  uint32_t vui_mvc_vcl_hrd_parameters_present_flag;
  HrdParameters vui_mvc_vcl_hrd_parameters;
  uint32_t vui_mvc_low_delay_hrd_flag, vui_mvc_pic_struct_present_flag;
};

struct MvcVuiParameters {
  uint32_t vui_mvc_num_ops_minus1;
  std::vector<MvcOperationPoint> ops;
};

struct MvcViewRefs {
  uint32_t view_id;
  std::vector<uint32_t> anchor_ref_l0, anchor_ref_l1, non_anchor_ref_l0, non_anchor_ref_l1;
};

struct MvcApplicableOp {
  uint32_t applicable_op_temporal_id;
  uint32_t applicable_op_num_target_views_minus1;
  std::vector<uint32_t> applicable_op_target_view_id;
  uint32_t applicable_op_num_views_minus1;
};

struct MvcLevel {
  uint32_t level_idc;
  uint32_t num_applicable_ops_minus1;
  std::vector<MvcApplicableOp> ops;
};

// The containers own their arrays; a record is copied deeply by assignment.
struct SubsetSeqParameterSet {
  SeqParameterSet sps{};
  uint32_t bit_equal_to_one = 0;
  uint32_t num_views_minus1 = 0;
  std::vector<MvcViewRefs> views;  // num_views_minus1 + 1 entries; entry 0 (base view) has no refs
  uint32_t num_level_values_signalled_minus1 = 0;
  std::vector<MvcLevel> levels;
  uint32_t mvc_vui_parameters_present_flag = 0;
  int32_t valid = 0;
  MvcVuiParameters mvcVui;
};
