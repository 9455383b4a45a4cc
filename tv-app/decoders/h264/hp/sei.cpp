#include "tv-app/decoders/h264/hp/sei.h"

#include <string.h>

#include "tv-app/decoders/h264/hp/parameter_sets.h"
#include "tv-app/decoders/h264/hp/slice_header.h"

namespace {

[[noreturn]] void refuse() { ErrorExit(-3); }

struct Reader {
  Bitstream s;
  Reader(const uint8_t* p, int32_t n, DecoderContext* c) { InitBitstream(&s, p, n, &c->errorCode); }
};

const HrdParameters* delay_hrd(const VuiParameters& v) {
  if (v.nal_hrd_parameters_present_flag) return &v.nal_hrd_parameters;
  if (v.vcl_hrd_parameters_present_flag) return &v.vcl_hrd_parameters;
  return nullptr;
}

// dec_ref_pic_marking_repetition: read into a list of its own; the context's marking stays.
void interpret_marking_repetition(const uint8_t* p, int32_t n, DecoderContext* c) {
  if (!c->activeSps) return;
  Reader r(p, n, c);
  const uint32_t originalIdr = u_1(&r.s);
  ue_v(&r.s);  // original_frame_num
  if (!c->activeSps->frame_mbs_only_flag && u_1(&r.s)) u_1(&r.s);
  // The marking syntax, with the slice's own marking fields saved around it.
  SliceHeaderState saved = c->header;
  c->header.decRefPicMarking = nullptr;
  const int32_t idr = c->idrFlag;
  c->idrFlag = static_cast<int32_t>(originalIdr);
  try {
    dec_ref_pic_marking(&r.s, c);
  } catch (...) {
    FreeDecRefPicMarking(&c->header.decRefPicMarking);
    c->header = saved;
    c->idrFlag = idr;
    throw;
  }
  FreeDecRefPicMarking(&c->header.decRefPicMarking);
  c->header = saved;
  c->idrFlag = idr;
}

void interpret_scene_information(const uint8_t* p, int32_t n, DecoderContext* c) {
  Reader r(p, n, c);
  if (u_1(&r.s)) {
    ue_v(&r.s);
    const uint32_t transition = ue_v(&r.s);
    if (transition > 3) ue_v(&r.s);
  }
}

void interpret_subsequence_info(const uint8_t* p, int32_t n, DecoderContext* c) {
  Reader r(p, n, c);
  ue_v(&r.s);
  ue_v(&r.s);
  u_1(&r.s);
  u_1(&r.s);
  if (u_1(&r.s)) ue_v(&r.s);
}

}  // namespace

uint32_t NumClockTsOf(uint32_t picStruct) {
  static const uint8_t table[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  return picStruct < 9 ? table[picStruct] : 0;
}

int interpret_buffering_period_info(H264HPDecHandler* handle, const uint8_t* p, int32_t n, DecoderContext* c) {
  Reader r(p, n, c);
  const uint32_t id = ue_v(&r.s);
  if (id >= 32) refuse();
  SeqParameterSet* sps = &c->seqParSet[id];
  if (!sps->valid) return 0;
  activate_sps(handle, sps);
  if (sps->vui_parameters_present_flag) {
    const VuiParameters& v = sps->vui;
    for (const HrdParameters* h : {v.nal_hrd_parameters_present_flag ? &v.nal_hrd_parameters : nullptr,
                                   v.vcl_hrd_parameters_present_flag ? &v.vcl_hrd_parameters : nullptr}) {
      if (!h) continue;
      const int bits = static_cast<int>(h->initial_cpb_removal_delay_length_minus1) + 1;
      for (uint32_t i = 0; i <= h->cpb_cnt_minus1; ++i) {
        u_v(bits, &r.s);
        u_v(bits, &r.s);
      }
    }
  }
  c->newTimingPeriod = 1;
  return 1;
}

int interpret_picture_timing_info(const uint8_t* p, int32_t n, DecoderContext* c) {
  const SeqParameterSet* sps = c->activeSps;
  if (!sps) return 0;
  PicTimingCopy t{};
  if (sps->vui_parameters_present_flag) {
    Reader r(p, n, c);
    const VuiParameters& v = sps->vui;
    if (const HrdParameters* h = delay_hrd(v)) {
      t.CpbDpbDelaysPresentFlag = 1;
      t.cpb_removal_delay = u_v(static_cast<int>(h->cpb_removal_delay_length_minus1) + 1, &r.s);
      t.dpb_output_delay = u_v(static_cast<int>(h->dpb_output_delay_length_minus1) + 1, &r.s);
    }
    t.pic_struct_present_flag = v.pic_struct_present_flag;
    if (v.pic_struct_present_flag) {
      t.pic_struct = u_v(4, &r.s);
      if (t.pic_struct > 8) refuse();
      t.NumClockTS = NumClockTsOf(t.pic_struct);
      int offsetBits = 24;
      if (v.vcl_hrd_parameters_present_flag)
        offsetBits = static_cast<int>(v.vcl_hrd_parameters.time_offset_length);
      else if (v.nal_hrd_parameters_present_flag)
        offsetBits = static_cast<int>(v.nal_hrd_parameters.time_offset_length);
      for (uint32_t i = 0; i < t.NumClockTS; ++i) {
        ClockTimestamp& k = t.clock[i];
        k.clock_timestamp_flag = u_1(&r.s);
        if (!k.clock_timestamp_flag) continue;
        k.ct_type = u_v(2, &r.s);
        k.nuit_field_based_flag = u_1(&r.s);
        k.counting_type = u_v(5, &r.s);
        k.full_timestamp_flag = u_1(&r.s);
        k.discontinuity_flag = u_1(&r.s);
        k.cnt_dropped_flag = u_1(&r.s);
        k.n_frames = u_v(8, &r.s);
        if (k.full_timestamp_flag) {
          k.seconds_flag = k.minutes_flag = k.hours_flag = 1;
          k.seconds_value = u_v(6, &r.s);
          k.minutes_value = u_v(6, &r.s);
          k.hours_value = u_v(5, &r.s);
        } else {
          k.seconds_flag = u_1(&r.s);
          if (k.seconds_flag) {
            k.seconds_value = u_v(6, &r.s);
            k.minutes_flag = u_1(&r.s);
            if (k.minutes_flag) {
              k.minutes_value = u_v(6, &r.s);
              k.hours_flag = u_1(&r.s);
              if (k.hours_flag) k.hours_value = u_v(5, &r.s);
            }
          }
        }
        if (offsetBits > 0) {
          const uint32_t raw = u_v(offsetBits, &r.s);
          // time_offset is a signed value of offsetBits bits.
          const int64_t sign = int64_t{1} << (offsetBits - 1);
          k.time_offset = static_cast<int32_t>((int64_t{raw} ^ sign) - sign);
        }
      }
    }
  }
  c->picTiming = t;
  c->picTimingSeen = 1;
  return 1;
}

void interpret_recovery_point_info(const uint8_t* p, int32_t n, DecoderContext* c) {
  Reader r(p, n, c);
  const uint32_t count = ue_v(&r.s);
  u_1(&r.s);   // exact_match_flag
  u_1(&r.s);   // broken_link_flag
  u_v(2, &r.s);  // changing_slice_group_idc
  c->recoveryPoint = 1;
  c->recoveryFrameCnt = count;
}

void interpret_pan_scan_rect_info(const uint8_t* p, int32_t n, DecoderContext* c) {
  Reader r(p, n, c);
  PanScanRect rect{};
  rect.pan_scan_rect_id = ue_v(&r.s);
  rect.pan_scan_rect_cancel_flag = u_1(&r.s);
  if (!rect.pan_scan_rect_cancel_flag) {
    const uint32_t cnt = ue_v(&r.s);
    if (cnt > 2) refuse();
    rect.pan_scan_cnt = cnt + 1;
    for (uint32_t i = 0; i <= cnt; ++i) {
      rect.pan_scan_rect_left_offset[i] = se_v(&r.s);
      rect.pan_scan_rect_right_offset[i] = se_v(&r.s);
      rect.pan_scan_rect_top_offset[i] = se_v(&r.s);
      rect.pan_scan_rect_bottom_offset[i] = se_v(&r.s);
    }
    rect.pan_scan_rect_repetition_period = ue_v(&r.s);
  }
  if (c->ignoreDisplaySei) return;
  if (rect.pan_scan_rect_cancel_flag) {
    c->panScanPending = 0;
  } else {
    c->panScanRect = rect;
    c->panScanPending = 1;
  }
}

void interpret_frame_packing_arrangement_info(const uint8_t* p, int32_t n, DecoderContext* c) {
  Reader r(p, n, c);
  FramePackingCopy f{};
  f.frame_packing_arrangement_id = ue_v(&r.s);
  f.frame_packing_arrangement_cancel_flag = u_1(&r.s);
  if (!f.frame_packing_arrangement_cancel_flag) {
    f.frame_packing_arrangement_type = u_v(7, &r.s);
    f.quincunx_sampling_flag = u_1(&r.s);
    f.content_interpretation_type = u_v(6, &r.s);
    f.spatial_flipping_flag = u_1(&r.s);
    f.frame0_flipped_flag = u_1(&r.s);
    f.field_views_flag = u_1(&r.s);
    f.current_frame_is_frame0_flag = u_1(&r.s);
    f.frame0_self_contained_flag = u_1(&r.s);
    f.frame1_self_contained_flag = u_1(&r.s);
    if (!f.quincunx_sampling_flag && f.frame_packing_arrangement_type != 5) {
      f.frame0_grid_position_x = u_v(4, &r.s);
      f.frame0_grid_position_y = u_v(4, &r.s);
      f.frame1_grid_position_x = u_v(4, &r.s);
      f.frame1_grid_position_y = u_v(4, &r.s);
    }
    f.frame_packing_arrangement_reserved_byte = u_v(8, &r.s);
    f.frame_packing_arrangement_repetition_period = ue_v(&r.s);
  }
  f.frame_packing_arrangement_extension_flag = u_1(&r.s);
  if (c->ignoreDisplaySei) return;
  c->framePacking = f;
  c->framePackingPresent = 1;
}

int InterpretSEIMessage(H264HPDecHandler* handle, const uint8_t* data, int32_t length, DecoderContext* c) {
  int32_t pos = 0;
  while (pos < length) {
    int64_t type = 0, size = 0;
    while (pos < length && data[pos] == 0xFF) type += data[pos++];
    if (pos >= length) return -2;
    type += data[pos++];
    while (pos < length && data[pos] == 0xFF) size += data[pos++];
    if (pos >= length) return -2;
    size += data[pos++];
    if (size > length - pos) return -2;
    const uint8_t* p = data + pos;
    const int32_t n = static_cast<int32_t>(size);
    switch (type) {
      case 0:
        if (!interpret_buffering_period_info(handle, p, n, c)) return -1;
        break;
      case 1:
        if (!interpret_picture_timing_info(p, n, c)) return -1;
        break;
      case 2:
        interpret_pan_scan_rect_info(p, n, c);
        break;
      case 6:
        interpret_recovery_point_info(p, n, c);
        break;
      case 7:
        interpret_marking_repetition(p, n, c);
        break;
      case 9:
        interpret_scene_information(p, n, c);
        break;
      case 10:
        interpret_subsequence_info(p, n, c);
        break;
      case 45:
        interpret_frame_packing_arrangement_info(p, n, c);
        break;
      default:
        // Filler, user data, freeze, snapshot, refinement, slice-group sets, film grain,
        // deblocking preference, stereo and reserved messages change nothing here.
        break;
    }
    pos += n;
    if (pos >= length) return -2;
    if (data[pos] == 0x80) return 1;
  }
  return -2;
}
